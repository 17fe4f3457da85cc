#pragma once
// The bridge's scene tree. Every owner object begins with the
// C head of the same name (`Mesh` with an `FBX_Mesh`) and continues with the
// fields that own the storage; its size and alignment are those of the
// record table (fbx.h), checked below. The import fills the owning fields;
// `expose` points every slice and pointer of the heads at that storage (the
// heads are derived data, valid until the tree changes). The export goes the
// other way: `unexpose` makes the owning fields alias the arrays of a scene
// the application built, in that scene's record tails.

#include "qam/fbx/containers.hpp"
#include "qam/fbx/math.hpp"

#include <unordered_map>

namespace fbx {

struct Vertices {
    FBX_Vertices head{};
    Vector<Math::Vector> positions;
    Vector<Math::Vector> tangents;
    Vector<Math::Vector> normals;
    Vector<Math::Vector> colors;
    Vector<FBX_Channel> uv_channels[4];
    Vector<FBX_Blend_Weights> blend_weights;
    Vector<FBX_Blend_Indices> blend_indices;

    Vertices() = default;
    Vertices(Vertices&&) noexcept = default;
    Vertices& operator=(Vertices&&) noexcept = default;  // releases the target's ten arrays first

    FBX_Vertices* expose();
    // Adopts positions, tangents, normals, colours and the UV channels of
    // `from` (blend data is not adopted). The fields are constructed in place:
    // the record's tail held no object before.
    void unexpose(const FBX_Vertices& from);
    // Copies the ten arrays; the new head is zero (not exposed).
    Optional<Vertices> copy() const;
};

struct Keyframe_Animation {
    FBX_Keyframe_Animation head{};
    Vector<Math::Transform> frames;

    Keyframe_Animation() = default;
    Keyframe_Animation(Keyframe_Animation&&) noexcept = default;
    Keyframe_Animation& operator=(Keyframe_Animation&&) noexcept = default;

    FBX_Keyframe_Animation* expose();
    void unexpose();
    Optional<Keyframe_Animation> copy() const;
};

struct Vertex_Animation {
    FBX_Vertex_Animation head{};
    Vector<Vertices> frames;

    Vertex_Animation() = default;
    Vertex_Animation(Vertex_Animation&&) noexcept = default;
    Vertex_Animation& operator=(Vertex_Animation&&) noexcept = default;

    FBX_Vertex_Animation* expose();
    void unexpose();
    Optional<Vertex_Animation> copy() const;
};

struct Mesh {
    FBX_Mesh head{};
    String name;
    String material;
    Vector<uint32_t> elements;
    Vector<Keyframe_Animation> keyframe_animations;
    Vector<Vertex_Animation> vertex_animations;
    Vertices vertices;
    // Control-point index to welded vertex index, while the mesh is read.
    std::unordered_map<int32_t, uint32_t> control_index_to_welded_element;

    Mesh() { head.global_transform = Math::to_c(Math::Transform{}); }
    Mesh(Mesh&&) noexcept = default;
    Mesh& operator=(Mesh&&) noexcept = default;

    FBX_Mesh* expose();
    void unexpose();
    Optional<Mesh> copy() const;
};

struct Bone {
    FBX_Bone head{};
    Short_String name;

    Bone() {
        head.inv_bind_pose = head.global_transform = Math::to_c(Math::Transform{});
        head.parent = -1;
    }
    Bone(Bone&&) noexcept = default;
    Bone& operator=(Bone&&) noexcept = default;

    FBX_Bone* expose();
};

struct Skeleton {
    FBX_Skeleton head{};
    Vector<Bone> bones;
    Vector<Keyframe_Animation> animations;

    Skeleton() = default;
    Skeleton(Skeleton&&) noexcept = default;
    Skeleton& operator=(Skeleton&&) noexcept = default;

    FBX_Skeleton* expose();
};

struct Model {
    FBX_Model head{};
    Vector<Mesh> meshes;
    Optional<Skeleton> skeleton;

    Model() = default;
    Model(Model&&) noexcept = default;
    Model& operator=(Model&&) noexcept = default;

    FBX_Model* expose();
    void unexpose();
};

struct Light {
    FBX_Light head{};
    String name;
    Vector<Keyframe_Animation> animations;

    Light() = default;
    Light(Light&&) noexcept = default;
    Light& operator=(Light&&) noexcept = default;

    FBX_Light* expose();
};

struct Camera {
    FBX_Camera head{};
    String name;
    Vector<Keyframe_Animation> animations;

    Camera() { head.global_transform = Math::to_c(Math::Transform{}); }
    Camera(Camera&&) noexcept = default;
    Camera& operator=(Camera&&) noexcept = default;

    FBX_Camera* expose();
};

struct Animation {
    FBX_Animation head{};
    String name;

    Animation() = default;
    Animation(Animation&&) noexcept = default;
    Animation& operator=(Animation&&) noexcept = default;

    FBX_Animation* expose();
    void unexpose();
};

struct Scene {
    FBX_Scene head{};
    Vector<Model> models;
    Vector<Light> lights;
    Vector<Camera> cameras;
    Vector<Animation> animations;

    Scene() = default;
    Scene(Scene&&) noexcept = default;
    Scene& operator=(Scene&&) noexcept = default;

    // Points every slice and pointer of the tree at the owner storage;
    // system_unit and ref_count are left alone.
    FBX_Scene* expose();
    // Adopts the models (and through them the meshes) of a scene the
    // application built; lights, cameras and animations are not adopted.
    void unexpose();

    // The record behind a head made by the bridge or by the application.
    static Scene* of(FBX_Scene* head) { return reinterpret_cast<Scene*>(head); }
};

// The record table of the C layouts, as the owners implement it.
template <class Owner, class Head>
constexpr FBX_Trait trait_of() {
    return {sizeof(Owner), alignof(Owner), sizeof(Owner) - sizeof(Head)};
}

#define FBX_CHECK_OWNER(Owner, NAME)                                                          \
    static_assert(sizeof(Owner) == NAME##_SIZE, #Owner " record size");                      \
    static_assert(alignof(Owner) == NAME##_ALIGN, #Owner " record alignment");                \
    static_assert(sizeof(Owner) - sizeof(decltype(Owner::head)) == NAME##_PADDING, #Owner " tail")

FBX_CHECK_OWNER(Animation, FBX_ANIMATION);
FBX_CHECK_OWNER(Keyframe_Animation, FBX_KEYFRAME_ANIMATION);
FBX_CHECK_OWNER(Vertex_Animation, FBX_VERTEX_ANIMATION);
FBX_CHECK_OWNER(Camera, FBX_CAMERA);
FBX_CHECK_OWNER(Light, FBX_LIGHT);
FBX_CHECK_OWNER(Mesh, FBX_MESH);
FBX_CHECK_OWNER(Model, FBX_MODEL);
FBX_CHECK_OWNER(Scene, FBX_SCENE);
FBX_CHECK_OWNER(Bone, FBX_BONE);
FBX_CHECK_OWNER(Skeleton, FBX_SKELETON);
FBX_CHECK_OWNER(Vertices, FBX_VERTICES);

}  // namespace fbx
