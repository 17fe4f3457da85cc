#include "qam/fbx/context.hpp"

#include "qam/fbx/binary.hpp"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/metadata.h>
#include <assimp/scene.h>

namespace fbx {

void Scene_Deleter::operator()(aiScene* scene) const { delete scene; }

Context::Context(const FBX_Logger_Interface* logger_interface, void* logger_context,
                 const FBX_Stream_Interface* stream_interface, void* stream_context)
    : m_logger(logger_interface, logger_context), m_stream(stream_interface, stream_context) {}

Context::~Context() = default;

void Context::set_options(uint64_t flags) {
    bool* options[] = {&m_import_models,          &m_import_model_colors,  &m_import_model_normals,
                       &m_import_model_tangents,  &m_import_model_uvs,     &m_import_model_skeleton,
                       &m_import_spot_lights,     &m_import_point_lights,  &m_import_directional_lights,
                       &m_import_cameras,         &m_import_animations,    &m_import_strict};
    for (int i = 0; i < 12; ++i) *options[i] = (flags >> i) & 1;
}

// ---------------------------------------------------------------- names

Optional<String> Context::unique_name(int kind, const char* text) {
    return unique_name(kind, std::string_view(text ? text : ""));
}

Optional<String> Context::unique_name(int kind, const String& text) { return unique_name(kind, text.view()); }

Optional<String> Context::unique_name(int kind, std::string_view text) {
    Optional<String> result;
    if (kind < 0 || kind >= FBX_NAME_COUNT) return result;
    try {
        std::string s(text.empty() ? std::string_view("Unnamed") : text);
        // A name from the file never looks like a generated one.
        if (s.back() == ')') {
            const size_t open = s.rfind('(', s.size() - 1);
            if (open != std::string::npos) {
                s[open] = '[';
                s.back() = ']';
            }
        }
        String entered;
        if (!entered.assign(s.data(), s.size())) return result;
        auto [it, fresh] = m_unique_names[kind].try_emplace(s, 0);
        if (fresh) return Logger::format("%s", entered);
        ++it->second;
        return Logger::format("%s (%zu)", entered, uint64_t(it->second));
    } catch (const std::bad_alloc&) {
        return result;
    }
}

// ---------------------------------------------------------------- transforms

aiMatrix4x4 Context::node_geometry_transform(const aiNode*) const {
    // assimp folds the geometric translation, rotation and scaling of the
    // source pivot set into the node transforms (pivots are not preserved,
    // see `rd`), so nothing is left for the geometry itself.
    return aiMatrix4x4();
}

aiMatrix4x4 Context::node_global_transform(const aiNode* node) const {
    aiMatrix4x4 m;
    for (const aiNode* n = node; n; n = n->mParent) m = n->mTransformation * m;
    return m * node_geometry_transform(node);
}

Math::Transform Context::convert(const aiMatrix4x4& matrix) {
    aiVector3D s, t;
    aiQuaternion q;
    matrix.Decompose(s, q, t);
    Math::Transform r;
    r.translation = {float(t.x), float(t.y), float(t.z), 1};
    r.rotation = Math::normalized(Math::Quaternion{float(q.x), float(q.y), float(q.z), float(q.w)});
    r.scale = {float(s.x), float(s.y), float(s.z), 1};
    return r;
}

// ---------------------------------------------------------------- node search

Attribute_Type Context::node_attribute(const aiNode* node) const {
    if (!node) return Attribute_Type::None;
    if (m_scene) {
        for (unsigned i = 0; i < m_scene->mNumCameras; ++i)
            if (m_scene->mCameras[i]->mName == node->mName) return Attribute_Type::Camera;
        for (unsigned i = 0; i < m_scene->mNumLights; ++i)
            if (m_scene->mLights[i]->mName == node->mName) return Attribute_Type::Light;
    }
    return node->mNumMeshes > 0 ? Attribute_Type::Mesh : Attribute_Type::None;
}

bool Context::find_all_nodes_by_type_recursive(const aiNode* node, Attribute_Type type,
                                               Vector<const aiNode*>& out) const {
    if (!node) return false;
    if (type != Attribute_Type::None && node_attribute(node) == type) {
        out.push_back(node);  // a list that cannot grow loses the node; still found
        return true;
    }
    bool found = false;
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        found = find_all_nodes_by_type_recursive(node->mChildren[i], type, out) || found;
    return found;
}

// ---------------------------------------------------------------- import and export

namespace {

// The file's length unit in metres: FBX states it in centimetres.
float unit_scale(const aiScene& scene) {
    if (scene.mMetaData) {
        double d = 0;
        float f = 0;
        if (scene.mMetaData->Get("UnitScaleFactor", d) && d > 0) return float(d / 100.0);
        if (scene.mMetaData->Get("UnitScaleFactor", f) && f > 0) return f / 100.0f;
    }
    return 0.01f;
}

}  // namespace

bool Context::rd(uint64_t flags, Scene& scene) {
    set_options(flags);
    scene.head.system_unit = FBX_UNIT_METRE;
    scene.head.ref_count = 0;

    m_importer = std::make_unique<Assimp::Importer>();
    m_stream.rd(*m_importer);
    if (m_stream.GetReaderID() == -1)
        return m_logger.error(FBX_HERE("rd"), "Failed to initialize FBX importer: %s", "no FBX reader");
    m_importer->SetIOHandler(new IO_System(m_stream));  // the importer owns it
    m_importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    if (!m_importer->ReadFile(IO_System::STREAM_NAME, 0))
        return m_logger.error(FBX_HERE("rd"), "Failed to import FBX: %s", m_importer->GetErrorString());
    m_scene.reset(m_importer->GetOrphanedScene());
    m_scale = unit_scale(*m_scene);

    // One model holds every mesh; the readers that fill it are the next issue.
    if (!scene.models.emplace_back()) {
        m_logger.error(FBX_HERE("rd"), "Out of memory");
        return false;
    }
    return true;
}

bool Context::wr(Scene& scene) {
    scene.unexpose();
    m_exporter = std::make_unique<Assimp::Exporter>();
    m_stream.wr(*m_exporter);
    if (m_stream.GetWriterID() == -1)
        return m_logger.error(FBX_HERE("wr"), "Failed to initialize FBX exporter: %s", "no FBX writer");

    // The scene's frame: a root node. The meshes, lights and cameras are
    // written by the export proper (the next issue).
    m_scene.reset(new aiScene());
    m_scene->mRootNode = new aiNode("RootNode");
    const aiExportFormatDesc* format = m_exporter->GetExportFormatDescription(size_t(m_stream.GetWriterID()));
    const aiExportDataBlob* blob = m_exporter->ExportToBlob(m_scene.get(), format->id);
    if (!blob) return m_logger.error(FBX_HERE("wr"), "Failed to export FBX: %s", m_exporter->GetErrorString());
    // assimp's binary files lack their null records (binary.hpp).
    std::vector<uint8_t> bytes;
    if (!seal_binary_fbx(static_cast<const uint8_t*>(blob->data), blob->size, bytes))
        return m_logger.error(FBX_HERE("wr"), "Failed to export FBX: %s", "the exporter wrote no binary FBX");
    m_stream.Open(nullptr);
    for (uint64_t done = 0; done < bytes.size();) {
        const uint64_t n = m_stream.Write(bytes.data() + done, bytes.size() - done);
        if (n == 0) return m_logger.error(FBX_HERE("wr"), "Failed to export FBX: %s", "the stream took no bytes");
        done += n;
    }
    return true;
}

}  // namespace fbx
