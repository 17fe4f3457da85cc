#pragma once
// One `Context` per fbx_read or fbx_write call: the logger and
// stream adapters, assimp's objects (its importer or exporter stands for
// the scene manager, its scene for the scene), the import options, the
// unit scale, the lists that tie assimp objects to the bridge's own and the
// maps that make names unique.

#include "qam/fbx/logger.hpp"
#include "qam/fbx/model.hpp"
#include "qam/fbx/stream.hpp"

#include <assimp/matrix4x4.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct aiNode;
struct aiMesh;
struct aiScene;

namespace Assimp {
class Importer;
class Exporter;
}  // namespace Assimp

namespace fbx {

// The name kinds of `unique_name`, each with its own map.
enum FBX_Name : int {
    FBX_NAME_ANIM = 0,
    FBX_NAME_MESH = 1,
    FBX_NAME_BONE = 2,
    FBX_NAME_LIGHT = 3,
    FBX_NAME_CAMERA = 4,
    FBX_NAME_TEMP_MESH = 5,
    FBX_NAME_MODEL = 6,
    FBX_NAME_COUNT = 7,
};

// The node attribute types the node search looks for. assimp keeps no
// attribute on a node: a node is a camera or a light when the scene has one
// of its name, else a mesh node when it holds meshes.
enum class Attribute_Type { None, Mesh, Light, Camera };

struct Scene_Deleter {
    void operator()(aiScene* scene) const;
};

class Context {
public:
    Logger m_logger;
    Stream m_stream;
    std::unique_ptr<Assimp::Importer> m_importer;  // the scene manager of an import
    std::unique_ptr<Assimp::Exporter> m_exporter;  // the scene manager of an export
    std::unique_ptr<aiScene, Scene_Deleter> m_scene;
    Vector<const aiNode*> m_bone_to_node;
    Vector<const aiMesh*> m_meshes;
    std::unordered_map<const aiMesh*, uint64_t> m_mesh_map;
    std::unordered_map<std::string, uint64_t> m_unique_names[FBX_NAME_COUNT];
    float m_scale = 1;
    bool m_import_models = false;
    bool m_import_model_colors = false;
    bool m_import_model_normals = false;
    bool m_import_model_tangents = false;
    bool m_import_model_uvs = false;
    bool m_import_model_skeleton = false;
    bool m_import_spot_lights = false;
    bool m_import_point_lights = false;
    bool m_import_directional_lights = false;
    bool m_import_cameras = false;
    bool m_import_animations = false;
    bool m_import_strict = false;

    Context(const FBX_Logger_Interface* logger_interface, void* logger_context,
            const FBX_Stream_Interface* stream_interface, void* stream_context);
    // Frees the name maps, the mesh map and lists, then assimp's scene, last
    // the scene manager (the members' reverse order).
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Bit i of the flags word sets the i-th option; bits 12 and up are ignored.
    void set_options(uint64_t flags);

    // Unique within this context and kind: empty text becomes "Unnamed", a
    // final "(...)" becomes "[...]", repeats get " (n)". Empty result: the
    // formatting failed (callers report "Out of memory").
    Optional<String> unique_name(int kind, const char* text);
    Optional<String> unique_name(int kind, const String& text);
    Optional<String> unique_name(int kind, std::string_view text);

    aiMatrix4x4 node_geometry_transform(const aiNode* node) const;
    aiMatrix4x4 node_global_transform(const aiNode* node) const;
    static Math::Transform convert(const aiMatrix4x4& matrix);

    Attribute_Type node_attribute(const aiNode* node) const;
    // Appends the first nodes of the type on every path from `node` down
    // (nothing below a match is searched); false when none was found.
    bool find_all_nodes_by_type_recursive(const aiNode* node, Attribute_Type type, Vector<const aiNode*>& out) const;

    // The import into `scene` and the export of `scene`
    //. The import and export logic proper is the next issue:
    // here the import reads the file into assimp and yields one empty model,
    // and the export writes the scene's frame.
    bool rd(uint64_t flags, Scene& scene);
    bool wr(Scene& scene);
};

}  // namespace fbx
