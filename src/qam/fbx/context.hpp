#pragma once
// One `Context` per fbx_read or fbx_write call: the logger and
// stream adapters, assimp's objects (its importer or exporter stands for
// the scene manager, its scene for the scene), the import options, the
// unit scale, the lists that tie assimp objects to the bridge's own and the
// maps that make names unique.

#include "qam/fbx/attributes.hpp"
#include "qam/fbx/logger.hpp"
#include "qam/fbx/model.hpp"
#include "qam/fbx/stream.hpp"

#include <assimp/matrix4x4.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct aiNode;
struct aiMesh;
struct aiScene;
struct aiLight;
struct aiCamera;
struct aiNodeAnim;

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
    // assimp keeps no control points: a control point is identified by its
    // position, per mesh (`of_vertex`: assimp vertex to control point;
    // `first_vertex`: control point to its first assimp vertex).
    struct Control_Points {
        std::vector<uint32_t> of_vertex;
        std::vector<uint32_t> first_vertex;
    };
    std::unordered_map<const aiMesh*, Control_Points> m_control_points;
    std::unordered_map<const aiMesh*, const aiNode*> m_first_node;  // a mesh's first node in pre-order
    std::vector<std::unordered_map<std::string, const aiNodeAnim*>> m_channels;  // per clip: node name to track
    std::unordered_set<std::string> m_skeleton_nodes;  // nodes some skin binds to
    // The light and camera attributes as the file states them, and per model
    // name how many of them the import has taken (a name may repeat).
    File_Attributes m_file_attributes;
    std::unordered_map<std::string, size_t> m_attributes_taken[2];
    // The file's axes to Z up, front -Y, right-handed; applied above the
    // root of every global transform.
    aiMatrix4x4 m_axis;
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

    // Bit i of the flags word sets the i-th option; bits 12 to 31 are ignored
    // (32 and up: the memory limit, which `rd` reads).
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

    // The scene being read or written: assimp's importer holds it while
    // the import runs, the context once it is made for the export.
    const aiScene* ai_scene() const;
    // The node's global matrix under clip `animation` at `seconds` (its
    // tracks interpolated between keys; untracked nodes at rest).
    aiMatrix4x4 evaluate_global(const aiNode* node, uint64_t animation, double seconds) const;
    // Translation and scale times m_scale, all four components.
    Math::Transform in_metres(Math::Transform t) const;

    // The import into `scene` and the export of `scene`.
    bool rd(uint64_t flags, Scene& scene);
    bool wr(Scene& scene);

    // The import's steps, in the order `rd` runs them.
    // After assimp's read: false (naming each, with assimp's reason) when a
    // mesh the file declares did not come back.
    bool check_meshes_read(const File_Meshes& file, const std::vector<std::string>& reader_errors);
    bool rd_animations(Scene& scene);
    bool rd_keyframe_animations(const aiNode* node, Scene& scene, Vector<Keyframe_Animation>& animations);
    bool rd_all_meshes(Model& model, Scene& scene, bool skeletal);
    bool collect_meshes();
    bool rd_mesh_prep(const aiMesh* mesh, unsigned& post_processing);
    bool rd_mesh_node(const aiNode* node, Model& model, Scene& scene, Vector<Mesh>& meshes);
    bool rd_mesh_data(const aiMesh* source, Mesh& mesh, Vector<Vector<uint32_t>>& control_point_mapping);
    bool rd_mesh_skinning_data(const aiMesh* source, Model& model, Mesh& mesh,
                               Vector<Vector<uint32_t>>& control_point_mapping);
    bool rd_mesh_vertex_animations(const aiMesh* source, Model& model, Mesh& mesh, Scene& scene);
    bool rd_skeletal_animations(Model& model, Scene& scene);
    // Reads `m_file_attributes` from the stream when lights or cameras are
    // imported; nothing is read otherwise, and a file that cannot be read
    // leaves them empty.
    void rd_file_attributes();
    // The next attribute of the light or camera node; null when the file has
    // none left for its name.
    const Property_Values* take_attribute(const aiNode* node, bool light);
    bool rd_lights(Scene& scene);
    bool rd_light(const aiNode* node, const aiLight& source, Scene& scene, Light& light);
    bool rd_cameras(Scene& scene);
    bool rd_camera(const aiNode* node, const aiCamera& source, Scene& scene, Camera& camera);
};

}  // namespace fbx
