// The export: every mesh of every model as an FBX mesh under its own node
// below the root, baked to world space, with per-control-point normals,
// colours and up to four UV sets, written as binary FBX 7.4. assimp's binary
// writer leaves out the null records that close nested nodes, so its output
// is sealed (and re-encoded with the 32-bit offsets of 7.4) before it is
// written: other readers, and assimp's own, read it back.

#include "qam/fbx/binary.hpp"
#include "qam/fbx/context.hpp"

#include <assimp/Exporter.hpp>
#include <assimp/metadata.h>
#include <assimp/scene.h>

#include <string>
#include <vector>

namespace fbx {
namespace {

// The unit the file declares, in centimetres (FBX's UnitScaleFactor).
double unit_scale_factor(int32_t system_unit) {
    switch (system_unit) {
    case FBX_UNIT_MILLIMETRE: return 0.1;
    case FBX_UNIT_CENTIMETRE: return 1;
    case FBX_UNIT_KILOMETRE: return 100000;
    case FBX_UNIT_INCH: return 2.54;
    case FBX_UNIT_FOOT: return 30.48;
    default: return 100;  // metres, also for unknown units
    }
}

template <class T>
T** array_of_pointers(const std::vector<T*>& items) {
    T** out = new T*[items.size()];
    for (size_t i = 0; i < items.size(); ++i) out[i] = items[i];
    return out;
}

}  // namespace

bool Context::wr(Scene& scene) {
    m_exporter = std::make_unique<Assimp::Exporter>();
    m_stream.wr(*m_exporter);
    if (m_stream.GetWriterID() == -1)
        return m_logger.error(FBX_HERE("wr"), "Failed to initialize FBX exporter: %s", "no FBX writer");

    m_scene.reset(new aiScene());
    aiScene& out = *m_scene;
    out.mRootNode = new aiNode("RootNode");
    out.mMaterials = new aiMaterial*[1]{new aiMaterial()};
    out.mNumMaterials = 1;
    scene.unexpose();
    // Z up, front -Y, X right, in the scene's unit.
    out.mMetaData = aiMetadata::Alloc(7);
    out.mMetaData->Set(0, "UnitScaleFactor", unit_scale_factor(scene.head.system_unit));
    out.mMetaData->Set(1, "UpAxis", int32_t(2));
    out.mMetaData->Set(2, "UpAxisSign", int32_t(1));
    out.mMetaData->Set(3, "FrontAxis", int32_t(1));
    out.mMetaData->Set(4, "FrontAxisSign", int32_t(-1));
    out.mMetaData->Set(5, "CoordAxis", int32_t(0));
    out.mMetaData->Set(6, "CoordAxisSign", int32_t(1));

    std::vector<aiMesh*> meshes;
    std::vector<aiNode*> nodes;
    // Whatever is not handed to the scene yet is freed on every exit.
    struct Pending {
        std::vector<aiMesh*>& meshes;
        std::vector<aiNode*>& nodes;
        ~Pending() {
            for (aiMesh* m : meshes) delete m;
            for (aiNode* n : nodes) delete n;
        }
    } pending{meshes, nodes};

    for (Model& model : scene.models) {
        for (Mesh& mesh : model.meshes) {
            const Vertices& v = mesh.vertices;
            const uint64_t n = v.positions.size();
            if (mesh.elements.empty() || n == 0) continue;
            Optional<String> name = unique_name(FBX_NAME_MESH, mesh.name);
            if (!name.has_value()) return m_logger.error(FBX_HERE("wr"), "Out of memory");

            // Every stream the mesh has must cover its positions, and every
            // element name one of them: nothing is read past an array.
            auto short_of = [&](uint64_t size) { return size != 0 && size < n; };
            bool broken = short_of(v.normals.size()) || short_of(v.colors.size());
            for (const auto& channel : v.uv_channels) broken = broken || short_of(channel.size());
            const uint64_t triangles = mesh.elements.size() / 3;
            for (uint64_t e = 0; e < 3 * triangles; ++e) broken = broken || mesh.elements[e] >= n;
            if (broken)
                return m_logger.error(FBX_HERE("wr"),
                                      "Mesh \"%s\" has an attribute stream or element beyond its %zu positions and "
                                      "cannot be exported",
                                      *name, n);

            const Math::Transform global = Math::to_math(mesh.head.global_transform);
            auto* m = new aiMesh();
            meshes.push_back(m);
            m->mName = aiString(std::string(name->view()));
            m->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
            m->mNumVertices = unsigned(n);
            m->mVertices = new aiVector3D[n];
            for (uint64_t i = 0; i < n; ++i) {
                const Math::Vector p = global * v.positions[i];
                m->mVertices[i] = aiVector3D(p.x, p.y, p.z);
            }
            if (!v.normals.empty()) {
                // The inverse transpose of rotation and scale: the rotation of
                // the normal divided by the scale.
                const Math::Vector inverse_scale = {1 / global.scale.x, 1 / global.scale.y, 1 / global.scale.z, 0};
                m->mNormals = new aiVector3D[n];
                for (uint64_t i = 0; i < n; ++i) {
                    const Math::Vector normal = v.normals[i];
                    const Math::Vector r = Math::normalized3(
                        Math::rotate(global.rotation, Math::Vector{normal.x, normal.y, normal.z, 0} * inverse_scale));
                    m->mNormals[i] = aiVector3D(r.x, r.y, r.z);
                }
            }
            if (!v.colors.empty()) {
                m->mColors[0] = new aiColor4D[n];
                for (uint64_t i = 0; i < n; ++i) m->mColors[0][i] = aiColor4D(v.colors[i].x, v.colors[i].y, v.colors[i].z, v.colors[i].w);
            }
            unsigned set = 0;
            for (const auto& channel : v.uv_channels) {
                if (channel.empty()) continue;
                m->mNumUVComponents[set] = 2;
                m->mTextureCoords[set] = new aiVector3D[n];
                // V flipped back as the import flips it.
                for (uint64_t i = 0; i < n; ++i) m->mTextureCoords[set][i] = aiVector3D(channel[i].u, 1 - channel[i].v, 0);
                ++set;
            }
            m->mNumFaces = unsigned(triangles);
            m->mFaces = new aiFace[triangles];
            for (uint64_t k = 0; k < triangles; ++k) {
                m->mFaces[k].mNumIndices = 3;
                m->mFaces[k].mIndices =
                    new unsigned[3]{mesh.elements[3 * k], mesh.elements[3 * k + 1], mesh.elements[3 * k + 2]};
            }
            auto* node = new aiNode(std::string(name->view()));
            nodes.push_back(node);
            node->mNumMeshes = 1;
            node->mMeshes = new unsigned[1]{unsigned(meshes.size() - 1)};
            node->mParent = out.mRootNode;
        }
    }
    out.mNumMeshes = unsigned(meshes.size());
    out.mMeshes = meshes.empty() ? nullptr : array_of_pointers(meshes);
    meshes.clear();
    out.mRootNode->mNumChildren = unsigned(nodes.size());
    out.mRootNode->mChildren = nodes.empty() ? nullptr : array_of_pointers(nodes);
    nodes.clear();

    const aiExportFormatDesc* format = m_exporter->GetExportFormatDescription(size_t(m_stream.GetWriterID()));
    const aiExportDataBlob* blob = m_exporter->ExportToBlob(&out, format->id);
    if (!blob) return m_logger.error(FBX_HERE("wr"), "Failed to export FBX: %s", m_exporter->GetErrorString());
    std::vector<uint8_t> bytes;
    try {
        if (!seal_binary_fbx(static_cast<const uint8_t*>(blob->data), blob->size, bytes, 7400))
            return m_logger.error(FBX_HERE("wr"), "Failed to export FBX: %s", "the writer's output is malformed");
    } catch (const std::bad_alloc&) {
        return m_logger.error(FBX_HERE("wr"), "Out of memory");
    }
    m_stream.Open(nullptr);
    for (uint64_t done = 0; done < bytes.size();) {
        const uint64_t n = m_stream.Write(bytes.data() + done, bytes.size() - done);
        if (n == 0) return m_logger.error(FBX_HERE("wr"), "Failed to export FBX: %s", "the stream took no bytes");
        done += n;
    }
    return true;
}

}  // namespace fbx
