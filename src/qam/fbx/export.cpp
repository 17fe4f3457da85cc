// The export: every mesh of every model as an FBX mesh under its own node
// below the root, baked to world space, with per-control-point normals,
// colours and up to four UV sets, written by assimp's text FBX writer. Text,
// because assimp cannot read back the binary FBX it writes, and every
// export must re-import.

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

// assimp writes FBX 7.5 text; its text is 7.4's, only the version differs.
void declare_version_7400(std::string& text) {
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        if (at != std::string::npos) text.replace(at, from.size(), to);
    };
    replace("; FBX 7.5.0 project file", "; FBX 7.4.0 project file");
    replace("FBXVersion: 7500", "FBXVersion: 7400");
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
    std::string text(static_cast<const char*>(blob->data), blob->size);
    declare_version_7400(text);
    // Without a mesh there is no connection, and assimp's writer leaves the
    // connections' scope open: closed here, so the file reads back.
    if (text.ends_with("{\n")) text += "}\n";
    m_stream.Open(nullptr);
    for (uint64_t done = 0; done < text.size();) {
        const uint64_t n = m_stream.Write(text.data() + done, text.size() - done);
        if (n == 0) return m_logger.error(FBX_HERE("wr"), "Failed to export FBX: %s", "the stream took no bytes");
        done += n;
    }
    return true;
}

}  // namespace fbx
