// The import driver: the file through assimp's importer, its frame (unit and
// axes), then clips, meshes, skeleton animation, lights and cameras in that
// order, every sampling loop depending on the clips read first.

#include "qam/fbx/accounting.hpp"
#include "qam/fbx/attributes.hpp"
#include "qam/fbx/binary.hpp"
#include "qam/fbx/context.hpp"

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/LogStream.hpp>
#include <assimp/config.h>
#include <assimp/metadata.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fbx {
namespace {

template <class T>
T metadata(const aiScene& scene, const char* key, T fallback) {
    T value{};
    return scene.mMetaData && scene.mMetaData->Get(key, value) ? value : fallback;
}

// The file's length unit in metres: FBX states it in centimetres.
float unit_scale(const aiScene& scene) {
    const double d = metadata(scene, "UnitScaleFactor", 0.0);
    if (d > 0) return float(d / 100.0);
    const float f = metadata(scene, "UnitScaleFactor", 0.0f);
    return f > 0 ? f / 100.0f : 0.01f;
}

// The rotation from the file's axis system to Z up, front -Y, X right
// (right-handed). A file already in that system, or one whose axes do not
// make a basis, keeps the identity.
aiMatrix4x4 axis_conversion(const aiScene& scene) {
    const int up = metadata(scene, "UpAxis", 1), up_sign = metadata(scene, "UpAxisSign", 1);
    const int front = metadata(scene, "FrontAxis", 2), front_sign = metadata(scene, "FrontAxisSign", 1);
    const int coord = metadata(scene, "CoordAxis", 0), coord_sign = metadata(scene, "CoordAxisSign", 1);
    aiMatrix4x4 m;
    if (up < 0 || up > 2 || front < 0 || front > 2 || coord < 0 || coord > 2 || up == front || up == coord ||
        front == coord)
        return m;
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) m[r][c] = 0;
    // Column `coord` maps to +-X, `up` to +-Z, `front` to -+Y.
    m[0][coord] = coord_sign < 0 ? -1.0f : 1.0f;
    m[2][up] = up_sign < 0 ? -1.0f : 1.0f;
    m[1][front] = front_sign < 0 ? 1.0f : -1.0f;
    return m;
}

bool visible(const aiNode* node) {
    if (!node || !node->mMetaData) return true;
    double d = 1;
    float f = 1;
    bool b = true;
    if (node->mMetaData->Get("Visibility", d)) return d != 0;
    if (node->mMetaData->Get("Visibility", f)) return f != 0;
    if (node->mMetaData->Get("Visibility", b)) return b;
    return true;
}

unsigned polygon_count(const aiMesh* mesh) {
    unsigned n = 0;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) n += mesh->mFaces[f].mNumIndices >= 3;
    return n;
}

// Each distinct mesh once, ordered by its index in the scene, with the first
// node (pre-order) that places it.
void find_meshes(const aiScene& scene, const aiNode* node, std::map<unsigned, const aiNode*>& out) {
    if (!node) return;
    for (unsigned a = 0; a < node->mNumMeshes; ++a)
        if (node->mMeshes[a] < scene.mNumMeshes) out.try_emplace(node->mMeshes[a], node);
    for (unsigned c = 0; c < node->mNumChildren; ++c) find_meshes(scene, node->mChildren[c], out);
}

// assimp's error lines while a file is read on this thread. assimp logs
// through one process-wide logger; it is made once, and its stream hands
// each line to the thread that is reading, if any (imports run one at a
// time, exports log nowhere).
thread_local std::vector<std::string>* reader_errors_sink = nullptr;

struct Error_Stream : Assimp::LogStream {
    void write(const char* message) override {
        std::vector<std::string>* sink = reader_errors_sink;
        if (!sink || !message || sink->size() >= 64) return;
        std::string_view text(message);
        // "Error, T0: FBX-Parser ... \n": the words after the thread tag.
        if (const size_t tag = text.find(": "); tag != std::string_view::npos && text.starts_with("Error, T"))
            text.remove_prefix(tag + 2);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        try {
            sink->emplace_back(text);
        } catch (const std::bad_alloc&) {
        }
    }
};

struct Reader_Errors {
    explicit Reader_Errors(std::vector<std::string>& sink) {
        static std::once_flag made;
        std::call_once(made, [] {
            Assimp::DefaultLogger::create("", Assimp::Logger::NORMAL, 0);
            Assimp::DefaultLogger::get()->attachStream(new Error_Stream, Assimp::Logger::Err);
        });
        reader_errors_sink = &sink;
    }
    ~Reader_Errors() { reader_errors_sink = nullptr; }
    Reader_Errors(const Reader_Errors&) = delete;
    Reader_Errors& operator=(const Reader_Errors&) = delete;
};

}  // namespace

bool Context::check_meshes_read(const File_Meshes& file, const std::vector<std::string>& errors) {
    const aiScene* ai = ai_scene();
    if (!ai) return true;
    const std::string lost = lost_geometries(file, *ai, errors);
    return lost.empty() || m_logger.error(FBX_HERE("check_meshes_read"), "%s", lost.c_str());
}

bool Context::rd(uint64_t flags, Scene& scene) {
    m_importer = std::make_unique<Assimp::Importer>();
    m_stream.rd(*m_importer);
    if (m_stream.GetReaderID() == -1)
        return m_logger.error(FBX_HERE("rd"), "Failed to initialize FBX importer: %s", "no FBX reader");
    // assimp's reader drops an object whose array does not read (a mesh's
    // vertices) and reads on without a word: a binary file with such an
    // array is refused here, naming the part that would be lost, and what
    // the file declares is noted, so that any mesh lost all the same is
    // named after the read.
    File_Meshes declared;
    {
        std::vector<uint8_t> bytes(size_t(m_stream.size()));
        if (!bytes.empty() &&
            m_stream.m_interface->read_at(m_stream.m_context, bytes.data(), bytes.size(), m_stream.m_origin) ==
                bytes.size()) {
            const uint64_t memory_mib = flags >> FBX_IMPORT_MEMORY_SHIFT;
            const uint64_t memory_limit = memory_mib > (UINT64_MAX >> 20) ? 0 : memory_mib << 20;
            if (const std::optional<File_Fault> fault = check_binary_fbx(bytes.data(), bytes.size(), memory_limit)) {
                m_logger.error(FBX_HERE("rd"), "%s cannot be read: %s", fault->object.c_str(), fault->reason.c_str());
                // Said as an allocation that failed is said: the file needs
                // more memory than the import may use.
                return fault->memory ? m_logger.error(FBX_HERE("rd"), "Out of memory") : Failure{};
            }
            read_file_meshes(bytes, declared);  // what it found, if not all
            if (!declared.fault.empty()) return m_logger.error(FBX_HERE("rd"), "%s", declared.fault.c_str());
        }
    }
    m_importer->SetIOHandler(new IO_System(m_stream));  // the importer owns it
    // Pivots folded into the node transforms: no helper nodes.
    m_importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_PRESERVE_PIVOTS, false);
    // A material layer assimp would split polygons by although it holds no
    // index per polygon would have its converter walk past the polygons
    // (or drop some): the meshes are read whole, without materials, which
    // the scene does not carry anyway.
    if (!declared.misread_materials.empty()) {
        m_logger.warning(FBX_HERE("rd"), "%s; the file is read without its material assignments",
                         declared.misread_materials.c_str());
        m_importer->SetPropertyBool(AI_CONFIG_IMPORT_FBX_READ_MATERIALS, false);
    }
    std::vector<std::string> reader_errors;
    {
        const Reader_Errors capture(reader_errors);
        if (!m_importer->ReadFile(IO_System::STREAM_NAME, 0))
            return m_logger.error(FBX_HERE("rd"), "Failed to import FBX: %s", m_importer->GetErrorString());
    }
    if ((flags & FBX_IMPORT_MODELS) && !check_meshes_read(declared, reader_errors)) return false;
    // Files older than FBX 7.1 are refused by assimp's reader, with its reason.
    const aiScene& ai = *ai_scene();

    m_axis = axis_conversion(ai);
    scene.head.ref_count = 0;
    m_scale = unit_scale(ai);
    scene.head.system_unit = FBX_UNIT_METRE;
    set_options(flags);

    if (!rd_animations(scene)) return false;
    Model* model = scene.models.emplace_back();
    if (!model) return m_logger.error(FBX_HERE("rd"), "Out of memory");
    if (!rd_all_meshes(*model, scene, true)) return false;
    if (!rd_skeletal_animations(*model, scene)) return false;
    rd_file_attributes();
    if (!rd_lights(scene)) return false;
    if (!rd_cameras(scene)) return false;
    // A sound file of lines, points or geometry no model places gives no
    // mesh: it is refused as what it holds, not loaded as an empty model
    // (a file of cameras alone still gives its cameras).
    if (m_import_models && model->meshes.size() == 0 && scene.cameras.size() == 0)
        return m_logger.error(FBX_HERE("rd"), "%s", no_mesh_words(declared).c_str());
    // Geometry that gives no mesh and that assimp passes over without a
    // word is named as what the import leaves out, as lines and points are.
    if (m_import_models)
        for (const std::string& words : geometries_left_out(declared))
            m_logger.left_out(FBX_HERE("rd"), "%s", words.c_str());
    return true;
}

bool Context::rd_all_meshes(Model& model, Scene& scene, bool skeletal) {
    if (!m_import_models) return true;
    if (!collect_meshes()) return false;
    m_logger.info(FBX_HERE("rd_all_meshes"), "Detected %zu meshes", uint64_t(m_meshes.size()));

    Vector<Mesh> prepared;
    for (const aiMesh* source : m_meshes) {
        Mesh* mesh = prepared.emplace_back();
        if (!mesh) return m_logger.error(FBX_HERE("rd_all_meshes"), "Out of memory");
        Optional<String> name = unique_name(FBX_NAME_TEMP_MESH, m_first_node[source]->mName.C_Str());
        if (!name.has_value()) return m_logger.error(FBX_HERE("rd_all_meshes"), "Out of memory");
        mesh->name = std::move(*name);
        m_logger.info(FBX_HERE("rd_all_meshes"), "  %s", mesh->name);
    }

    Vector<Vector<uint32_t>> mapping;
    for (uint64_t i = 0; i < m_meshes.size(); ++i) {
        const aiMesh* source = m_meshes[i];
        mapping.clear();
        if (!mapping.resize(m_control_points[source].first_vertex.size()))
            return m_logger.error(FBX_HERE("rd_all_meshes"), "Out of memory");
        if (!rd_mesh_data(source, prepared[i], mapping)) return false;
        if (skeletal && !rd_mesh_skinning_data(source, model, prepared[i], mapping)) return false;
        if (!rd_mesh_vertex_animations(source, model, prepared[i], scene)) return false;
    }

    if (!rd_mesh_node(ai_scene()->mRootNode, model, scene, prepared))
        return m_logger.error(FBX_HERE("rd_all_meshes"), "Failed to create mesh instances");
    if (m_import_strict && !model.skeleton.has_value())
        return m_logger.error(FBX_HERE("rd_all_meshes"), "Model doesn't contain a skeleton");
    return true;
}

bool Context::collect_meshes() {
    const aiScene* scene = ai_scene();
    if (!scene) return true;
    std::map<unsigned, const aiNode*> found;
    find_meshes(*scene, scene->mRootNode, found);

    // Preparation: what the meshes need is noted per mesh and done for the
    // whole scene by assimp's post-processing (triangulation in place).
    unsigned post_processing = 0;
    for (const auto& [index, node] : found) {
        const aiMesh* mesh = scene->mMeshes[index];
        if (!visible(node)) {
            m_logger.info(FBX_HERE("collect_meshes"),
                          "Mesh \"%s\" is disabled in the scene. Continuing but mesh is being ignored.", node->mName);
        } else if (polygon_count(mesh) == 0) {
            m_logger.info(FBX_HERE("collect_meshes"),
                          "Mesh \"%s\" contains no polygons. Continuing but mesh is being ignored.", node->mName);
            // Lines and points beside the meshes are what the import leaves
            // out: said by the model that places them and what they are.
            // (Vertices without any face are points, as the words for a
            // file of nothing else say them.)
            bool lines = false, points = mesh->mNumFaces == 0;
            for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
                lines = lines || mesh->mFaces[f].mNumIndices == 2;
                points = points || mesh->mFaces[f].mNumIndices < 2;
            }
            const char* held = lines && points ? "lines and points, which are"
                               : lines         ? "lines, which are"
                                               : "points, which are";
            m_logger.left_out(FBX_HERE("collect_meshes"), "Model \"%s\" is left out: it holds %s not imported",
                              node->mName, held);
        } else {
            m_first_node[mesh] = node;
            if (!rd_mesh_prep(mesh, post_processing)) return false;
        }
    }
    if (post_processing && !m_importer->ApplyPostProcessing(post_processing))
        return m_logger.error(FBX_HERE("rd_mesh_prep"), "Failed to import FBX: %s", m_importer->GetErrorString());
    scene = ai_scene();

    for (const auto& [index, node] : found) {
        const aiMesh* mesh = scene->mMeshes[index];
        if (!visible(node) || polygon_count(mesh) == 0) continue;
        m_first_node[mesh] = node;
        m_mesh_map.try_emplace(mesh, m_meshes.size());
        if (!m_meshes.push_back(mesh)) return false;

        // Control points by position, numbered as first met.
        Control_Points& points = m_control_points[mesh];
        points.of_vertex.resize(mesh->mNumVertices);
        std::unordered_map<std::string_view, uint32_t> by_position;
        for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
            const std::string_view key(reinterpret_cast<const char*>(&mesh->mVertices[v]), sizeof(aiVector3D));
            const auto [it, fresh] = by_position.try_emplace(key, uint32_t(points.first_vertex.size()));
            if (fresh) points.first_vertex.push_back(v);
            points.of_vertex[v] = it->second;
        }
    }
    return true;
}

bool Context::rd_mesh_prep(const aiMesh* mesh, unsigned& post_processing) {
    const aiString& name = m_first_node[mesh]->mName;
    if (const unsigned bad = mesh->mNumFaces - polygon_count(mesh))
        m_logger.warning(FBX_HERE("rd_mesh_prep"),
                         "Mesh \"%s\" contains %d bad polygon(s). Continuing but ignoring the bad polygons.", name,
                         int32_t(bad));
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        if (mesh->mFaces[f].mNumIndices > 3) {
            m_logger.info(FBX_HERE("rd_mesh_prep"), "Triangulating mesh \"%s\"", name);
            post_processing |= aiProcess_Triangulate;
            break;
        }
    }
    if (m_import_model_normals && !mesh->mNormals) {
        m_logger.info(FBX_HERE("rd_mesh_prep"), "Generating normals for mesh \"%s\"", name);
        post_processing |= aiProcess_GenNormals;
    }
    return true;
}

bool Context::rd_mesh_node(const aiNode* node, Model& model, Scene& scene, Vector<Mesh>& meshes) {
    const aiScene* ai = ai_scene();
    const Math::Transform global = convert(node_global_transform(node));
    for (unsigned a = 0; a < node->mNumMeshes; ++a) {
        if (node->mMeshes[a] >= ai->mNumMeshes) continue;
        // A geometry linked to its model twice places its meshes once.
        if (std::find(node->mMeshes, node->mMeshes + a, node->mMeshes[a]) != node->mMeshes + a) continue;
        const auto it = m_mesh_map.find(ai->mMeshes[node->mMeshes[a]]);
        if (it == m_mesh_map.end()) continue;
        Optional<Mesh> copy = meshes[it->second].copy();
        if (!copy.has_value()) return m_logger.error(FBX_HERE("rd_mesh_node"), "Out of memory");
        Optional<String> name = unique_name(FBX_NAME_MESH, node->mName.C_Str());
        if (!name.has_value()) return m_logger.error(FBX_HERE("rd_mesh_node"), "Out of memory");
        copy->name = std::move(*name);
        copy->head.global_transform = Math::to_c(in_metres(global));
        if (!rd_keyframe_animations(node, scene, copy->keyframe_animations)) return false;
        if (!model.meshes.push_back(std::move(*copy))) return m_logger.error(FBX_HERE("rd_mesh_node"), "Out of memory");
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        if (!rd_mesh_node(node->mChildren[c], model, scene, meshes)) return false;
    return true;
}

}  // namespace fbx
