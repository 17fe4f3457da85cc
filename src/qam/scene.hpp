#pragma once
// The shared scene model: what mesh importers produce (OBJ here; FBX and
// Alembic scenes use the same records) and what the simulator's model import
// and the mesh writers consume. A scene holds models, a model meshes, a mesh
// its triangles (three vertex indices each) over one set of vertex streams.

#include "qam/asset_kind.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qam {

struct alignas(16) FBX_Vector {
    float x = 0, y = 0, z = 0, w = 0;
    friend bool operator==(const FBX_Vector&, const FBX_Vector&) = default;
};

struct FBX_Channel {
    float u = 0, v = 0;
    friend bool operator==(const FBX_Channel&, const FBX_Channel&) = default;
};

// Rotation is a quaternion (x, y, z, w); an all-zero rotation leaves points
// unchanged.
struct FBX_Transform {
    FBX_Vector translation;
    FBX_Vector rotation;
    FBX_Vector scale{1, 1, 1, 0};
};

// Every stream that is not empty has one entry per vertex.
struct FBX_Vertices {
    std::vector<FBX_Vector> positions;
    std::vector<FBX_Vector> tangents;
    std::vector<FBX_Vector> normals;
    std::vector<FBX_Vector> colors;
    std::array<std::vector<FBX_Channel>, 4> uv_channels;
    std::vector<std::array<float, 4>> blend_weights;
    std::vector<std::array<uint32_t, 4>> blend_indices;
};

struct FBX_Keyframe_Animation {
    std::vector<FBX_Transform> frames;
    int64_t id = 0;  // the animation clip
};

struct FBX_Vertex_Animation {
    std::vector<FBX_Vertices> frames;
    int64_t id = 0;
    // Per frame, which of the mesh's topologies it has (frames of one number
    // share their faces, so their corners correspond); empty when every
    // frame has one. Frames of a changing topology are padded to one length
    // with triangles collapsed onto a point, and are not blended into each
    // other.
    std::vector<uint32_t> topology;
};

struct FBX_Mesh {
    FBX_Transform global_transform;
    std::string name;
    std::string material;
    std::vector<uint32_t> elements;  // three per triangle
    std::vector<FBX_Keyframe_Animation> keyframe_animations;
    std::vector<FBX_Vertex_Animation> vertex_animations;
    std::unique_ptr<FBX_Vertices> vertices;
    uint32_t skinned = 0;
};

struct FBX_Bone {
    std::string name;
    // Row-major, for row vectors: rows 0 to 2 the scaled axes, row 3 the
    // translation.
    std::array<float, 16> inv_bind_pose{};
    FBX_Transform global_transform;
    int32_t parent = -1;  // index into the skeleton's bones, -1 for a root
};

struct FBX_Skeleton {
    std::vector<FBX_Bone> bones;
    std::vector<FBX_Keyframe_Animation> animations;
};

struct FBX_Model {
    std::vector<FBX_Mesh> meshes;
    std::unique_ptr<FBX_Skeleton> skeleton;
};

// A point light sits at the translation, a directional light points along
// the rotation, a spot light has both and its two cone angles.
struct FBX_Light {
    std::string name;
    FBX_Transform global_transform;
    int32_t type = 0;  // 0 point, 1 directional, 2 spot
    FBX_Vector color{1, 1, 1, 0};
    float intensity = 1;
    float inner_angle = 0;
    float outer_angle = 0;
    std::vector<FBX_Keyframe_Animation> animations;
};

struct FBX_Camera {
    std::string name;
    std::array<float, 2> film_dimensions{};
    float fov = 0;
    float near_plane = 0;
    float far_plane = 0;
    FBX_Transform global_transform;
    std::vector<FBX_Keyframe_Animation> animations;
};

struct FBX_Animation {
    std::string name;
    float frame_rate = 0;
    int64_t frame_count = 0;
    std::array<float, 2> time_range{};
    float duration = 0;
};

struct FBX_Scene {
    std::vector<FBX_Model> models;
    std::vector<FBX_Light> lights;
    std::vector<FBX_Camera> cameras;
    std::vector<FBX_Animation> animations;
    int32_t system_unit = 0;
    // What the import says of the file beside its meshes, with the file's
    // name once it loads: the objects it left out ("Curve "/hair" is left
    // out: curves are not imported"; warnings, the first `left_out` of
    // `left_out_count`, which the import's summary counts), and how it took
    // others ("SubD "/body" is imported as its control mesh ...").
    std::vector<std::string> left_out, remarks;
    uint64_t left_out_count = 0;
    // What the summary counts them as: objects of a scene, or, in a text
    // of statements (OBJ), parts of the text, each a kind of statement in
    // one section.
    std::string_view left_out_unit = "object";
    // Queued writes sharing the scene; raised on the submitting thread and
    // lowered on workers.
    std::atomic<int32_t> ref_count{0};
};
template <>
inline constexpr Asset_Kind asset_kind_of<FBX_Scene> = Asset_Kind::SCENE;

}  // namespace qam
