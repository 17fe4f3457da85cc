/*
 * Links the owning fields of the scene tree with the C heads in both directions, and makes deep
 * copies of the geometry and animation parts. The expose methods walk down from the scene, writing
 * each head from its owner's storage without copying elements. The unexpose methods walk the same
 * way over records whose tails hold no objects yet, so they construct each field in place before
 * using it, and a parent adopts its array before its children are visited. The copy methods return
 * an empty Optional as soon as one part fails.
 */
#include "qam/fbx/model.hpp"

namespace fbx {
namespace {

// The slice borrows the vector's storage, so it goes stale once that storage is reallocated or
// released. The element type comes from the slice's own data pointer; the cast requires T and that
// type to share one layout, since the length counts elements, not bytes.
template <class Slice, class T>
Slice slice_of(Vector<T>& v) {
    using E = std::remove_pointer_t<decltype(Slice::data)>;
    return {reinterpret_cast<E*>(v.m_data), int64_t(v.m_size)};
}

template <class T, class Slice>
void adopt(Vector<T>& v, const Slice& s) {
    // The memory holds no Vector yet, and assigning to it would treat stray bytes as an old array.
    // Construction therefore comes first. It also means that a live vector must not be passed in:
    // its contents would be dropped without being destroyed.
    new (&v) Vector<T>();
    v.adopt(reinterpret_cast<T*>(s.data), s.len);
}

}  // namespace

// ---------------------------------------------------------------- Vertices

FBX_Vertices* Vertices::expose() {
    head.positions = slice_of<FBX_Vector_Slice>(positions);
    head.tangents = slice_of<FBX_Vector_Slice>(tangents);
    head.normals = slice_of<FBX_Vector_Slice>(normals);
    head.colors = slice_of<FBX_Vector_Slice>(colors);
    for (int i = 0; i < 4; ++i) head.uv_channels[i] = slice_of<FBX_Channel_Slice>(uv_channels[i]);
    head.blend_weights = slice_of<FBX_Blend_Weights_Slice>(blend_weights);
    head.blend_indices = slice_of<FBX_Blend_Indices_Slice>(blend_indices);
    return &head;
}

void Vertices::unexpose(const FBX_Vertices& from) {
    // The whole head is taken over, blend slices included, while the owning blend vectors below
    // start empty.
    head = from;
    adopt(positions, from.positions);
    adopt(tangents, from.tangents);
    adopt(normals, from.normals);
    adopt(colors, from.colors);
    for (int i = 0; i < 4; ++i) adopt(uv_channels[i], from.uv_channels[i]);
    new (&blend_weights) Vector<FBX_Blend_Weights>();
    new (&blend_indices) Vector<FBX_Blend_Indices>();
}

Optional<Vertices> Vertices::copy() const {
    Optional<Vertices> result;
    Vertices v;
    // Moves one copied array into place, or reports failure so that the caller can return the
    // still empty result.
    auto take = [](auto& dst, const auto& src) {
        auto c = src.copy();
        if (!c.has_value()) return false;
        dst = std::move(*c);
        return true;
    };
    if (!take(v.positions, positions) || !take(v.tangents, tangents) || !take(v.normals, normals) ||
        !take(v.colors, colors))
        return result;
    for (int i = 0; i < 4; ++i)
        if (!take(v.uv_channels[i], uv_channels[i])) return result;
    if (!take(v.blend_weights, blend_weights) || !take(v.blend_indices, blend_indices)) return result;
    result.set(std::move(v));
    return result;
}

// ---------------------------------------------------------------- animations

FBX_Keyframe_Animation* Keyframe_Animation::expose() {
    head.frames = slice_of<FBX_Transform_Slice>(frames);
    return &head;
}

void Keyframe_Animation::unexpose() { adopt(frames, head.frames); }

Optional<Keyframe_Animation> Keyframe_Animation::copy() const {
    Optional<Keyframe_Animation> result;
    Keyframe_Animation k;
    if (!k.frames.resize(frames.size())) return result;  // identity transforms,
    // The size test keeps memcpy from being called with the data pointer of an empty vector, which
    // may be null.
    if (frames.size()) std::memcpy(static_cast<void*>(k.frames.data()), frames.data(), frames.size() * sizeof(Math::Transform));  // then the source's bytes
    // The id has no owning field to be derived from, so it is carried over by hand; expose then
    // fills in the frames slice.
    k.head.id = head.id;
    k.expose();
    result.set(std::move(k));
    return result;
}

FBX_Vertex_Animation* Vertex_Animation::expose() {
    head.frames = slice_of<FBX_Vertices_Slice>(frames);
    // Each frame is a full Vertices with its own head, so the slice above is usable only once
    // these heads are filled too. Exposing a frame rewrites its head in place and does not move
    // the frames.
    for (Vertices& v : frames) v.expose();
    return &head;
}

void Vertex_Animation::unexpose() { adopt(frames, head.frames); }

Optional<Vertex_Animation> Vertex_Animation::copy() const {
    Optional<Vertex_Animation> result;
    auto f = frames.copy();
    if (!f.has_value()) return result;
    Vertex_Animation a;
    a.frames = std::move(*f);
    // Vertices::copy leaves a zero head, so the copied frames need exposing before the C side can
    // read them.
    for (Vertices& v : a.frames) v.expose();
    a.head.frames = slice_of<FBX_Vertices_Slice>(a.frames);
    a.head.id = head.id;
    result.set(std::move(a));
    return result;
}

FBX_Animation* Animation::expose() {
    head.name = name.expose();
    return &head;
}

void Animation::unexpose() {
    // The String must exist before unexpose is called on it, for the same reason as in adopt.
    new (&name) String();
    name.unexpose(head.name);
}

// ---------------------------------------------------------------- meshes

FBX_Mesh* Mesh::expose() {
    head.name = name.expose();
    head.material = material.expose();
    head.elements = slice_of<FBX_U32_Slice>(elements);
    head.keyframe_animations = slice_of<FBX_Keyframe_Animation_Slice>(keyframe_animations);
    head.vertex_animations = slice_of<FBX_Vertex_Animation_Slice>(vertex_animations);
    vertices.expose();
    // This is the address of a member inside this Mesh, not of separate storage. It changes
    // whenever the Mesh is moved, so expose has to run again after a move. The cast relies on head
    // being the first member of Vertices.
    head.vertices = reinterpret_cast<FBX_Vertices_Record*>(&vertices);
    for (Keyframe_Animation& k : keyframe_animations) k.expose();
    for (Vertex_Animation& v : vertex_animations) v.expose();
    return &head;
}

// Expects a record whose head is filled in and whose tail is raw memory. Run it once per record: a
// second run would construct new fields over live ones.
void Mesh::unexpose() {
    new (&name) String();
    name.unexpose(head.name);
    new (&material) String();
    material.unexpose(head.material);
    adopt(elements, head.elements);
    adopt(keyframe_animations, head.keyframe_animations);
    // The adopted elements are records with raw tails as well, so each needs its own unexpose
    // before its frames can be used.
    for (Keyframe_Animation& k : keyframe_animations) k.unexpose();
    adopt(vertex_animations, head.vertex_animations);
    for (Vertex_Animation& v : vertex_animations) v.unexpose();
    // Stands in when the head has no vertices: its null slices of length 0 give empty arrays, so
    // the owning fields are constructed either way.
    static const FBX_Vertices none{};
    vertices.unexpose(head.vertices ? head.vertices->head : none);
    // Starts empty, but has to be constructed so that the Mesh holds a valid map.
    new (&control_index_to_welded_element) std::unordered_map<int32_t, uint32_t>();
}

Optional<Mesh> Mesh::copy() const {
    Optional<Mesh> result;
    Mesh m;
    auto n = name.copy();
    if (!n.has_value()) return result;
    m.name = std::move(*n);
    auto mat = material.copy();
    if (!mat.has_value()) return result;
    m.material = std::move(*mat);
    auto e = elements.copy();
    if (!e.has_value()) return result;
    m.elements = std::move(*e);
    auto k = keyframe_animations.copy();
    if (!k.has_value()) return result;
    m.keyframe_animations = std::move(*k);
    auto va = vertex_animations.copy();
    if (!va.has_value()) return result;
    m.vertex_animations = std::move(*va);
    auto v = vertices.copy();
    if (!v.has_value()) return result;
    m.vertices = std::move(*v);
    // These two are plain values in the head. The slices and pointers are not copied, as they
    // would refer to the source's storage; m.expose() derives them from the new arrays.
    m.head.global_transform = head.global_transform;
    m.head.skinned = head.skinned;
    m.expose();
    result.set(std::move(m));  // FBX_Mesh.vertices now points at the moved-from place
    return result;
}

// ---------------------------------------------------------------- skeletons, lights, cameras

FBX_Bone* Bone::expose() {
    head.name = name.expose();
    return &head;
}

FBX_Skeleton* Skeleton::expose() {
    head.bones = slice_of<FBX_Bone_Slice>(bones);
    for (Bone& b : bones) b.expose();
    head.animations = slice_of<FBX_Keyframe_Animation_Slice>(animations);
    for (Keyframe_Animation& k : animations) k.expose();
    return &head;
}

FBX_Light* Light::expose() {
    head.name = name.expose();
    head.animations = slice_of<FBX_Keyframe_Animation_Slice>(animations);
    for (Keyframe_Animation& k : animations) k.expose();
    return &head;
}

FBX_Camera* Camera::expose() {
    head.name = name.expose();
    head.animations = slice_of<FBX_Keyframe_Animation_Slice>(animations);
    for (Keyframe_Animation& k : animations) k.expose();
    return &head;
}

// ---------------------------------------------------------------- models and scenes

FBX_Model* Model::expose() {
    head.meshes = slice_of<FBX_Mesh_Slice>(meshes);
    if (skeleton.has_value()) {
        skeleton->expose();
        head.skeleton = reinterpret_cast<FBX_Skeleton_Record*>(skeleton.get());
    } else {
        // Clears any earlier pointer, so the head never keeps a skeleton that the owner does not
        // have.
        head.skeleton = nullptr;
    }
    for (Mesh& m : meshes) m.expose();
    return &head;
}

void Model::unexpose() {
    adopt(meshes, head.meshes);
    for (Mesh& m : meshes) m.unexpose();
    // Left empty even if head.skeleton is set. Calling expose afterwards would therefore reset
    // that pointer to null.
    new (&skeleton) Optional<Skeleton>();
}

FBX_Scene* Scene::expose() {
    head.models = slice_of<FBX_Model_Slice>(models);
    head.lights = slice_of<FBX_Light_Slice>(lights);
    head.cameras = slice_of<FBX_Camera_Slice>(cameras);
    head.animations = slice_of<FBX_Animation_Slice>(animations);
    // The order of these loops is free: each child writes to its own subtree, and the slices set
    // above stay valid because no array is resized.
    for (Model& m : models) m.expose();
    for (Light& l : lights) l.expose();
    for (Camera& c : cameras) c.expose();
    for (Animation& a : animations) a.expose();
    return &head;
}

void Scene::unexpose() {
    adopt(models, head.models);
    for (Model& m : models) m.unexpose();
    // Constructed empty while the head keeps its slices for these three. A later expose would
    // overwrite those slices with empty ones.
    new (&lights) Vector<Light>();
    new (&cameras) Vector<Camera>();
    new (&animations) Vector<Animation>();
}

}  // namespace fbx
