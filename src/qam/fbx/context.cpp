/*
 * Holds the state-dependent helpers of a conversion: option flags, unique names, node
 * classification and search, and node transforms at rest or under an animation clip.
 * Classification and clip evaluation take the scene from `ai_scene`, so they work for whichever
 * side owns it. Global matrices come from walking the parent chain up to the root and putting
 * `m_axis` in front. Clip evaluation also needs `m_channels` filled beforehand; without an entry
 * for the clip it yields the rest pose. Name counters live as long as the context, so the order of
 * requests decides who gets a suffix.
 */
#include "qam/fbx/context.hpp"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/config.h>
#include <assimp/metadata.h>
#include <assimp/scene.h>

namespace fbx {

// Defined here because the header only forward-declares `aiScene`; `delete` needs the complete
// type to run its destructor.
void Scene_Deleter::operator()(aiScene* scene) const { delete scene; }

// Only the two adapters take arguments. The rest keeps its in-class defaults, so each import
// option is off until `set_options` runs.
Context::Context(const FBX_Logger_Interface* logger_interface, void* logger_context,
                 const FBX_Stream_Interface* stream_interface, void* stream_context)
    : m_logger(logger_interface, logger_context), m_stream(stream_interface, stream_context) {}

// Defaulted here, where the importer and exporter types are complete, as their `unique_ptr`
// members require.
Context::~Context() = default;

void Context::set_options(uint64_t flags) {
    // The position in this array is the bit number, so reordering it changes the meaning of the
    // flags. For example, 0x801 sets bits 0 and 11: `m_import_models` and `m_import_strict`, with
    // the other ten cleared.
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
    // `kind` indexes `m_unique_names`, so it must be checked before the lookup.
    if (kind < 0 || kind >= FBX_NAME_COUNT) return result;
    try {
        std::string s(text.empty() ? std::string_view("Unnamed") : text);
        // A name from the file never looks like a generated one.
        if (s.back() == ')') {
            // Only the last bracket pair changes: "Cube (2)" becomes "Cube [2]". A final ')' with
            // no '(' before it stays.
            const size_t open = s.rfind('(', s.size() - 1);
            if (open != std::string::npos) {
                s[open] = '[';
                s.back() = ']';
            }
        }
        String entered;
        // Copied before the map is touched, so a failure here uses up no name.
        if (!entered.assign(s.data(), s.size())) return result;
        // The map is keyed by the rewritten text and counts repeats: three requests for "Cube"
        // give "Cube", "Cube (1)" and "Cube (2)".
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
    // Each parent multiplies from the left, giving root * ... * parent * node. A null node leaves
    // the identity, so the result is then `m_axis` alone.
    for (const aiNode* n = node; n; n = n->mParent) m = n->mTransformation * m;
    return m_axis * m * node_geometry_transform(node);
}

Math::Transform Context::convert(const aiMatrix4x4& matrix) {
    aiVector3D s, t;
    aiQuaternion q;
    matrix.Decompose(s, q, t);
    Math::Transform r;
    r.translation = {float(t.x), float(t.y), float(t.z), 1};
    // Normalized so that the result holds a unit rotation whatever rounding the decomposition
    // leaves.
    r.rotation = Math::normalized(Math::Quaternion{float(q.x), float(q.y), float(q.z), float(q.w)});
    r.scale = {float(s.x), float(s.y), float(s.z), 1};
    return r;
}

// ---------------------------------------------------------------- node search

Attribute_Type Context::node_attribute(const aiNode* node) const {
    if (!node) return Attribute_Type::None;
    if (const aiScene* scene = ai_scene()) {
        // Cameras are tested before lights and both before meshes, so a node that carries meshes
        // but shares a camera's name counts as a camera.
        for (unsigned i = 0; i < scene->mNumCameras; ++i)
            if (scene->mCameras[i]->mName == node->mName) return Attribute_Type::Camera;
        for (unsigned i = 0; i < scene->mNumLights; ++i)
            if (scene->mLights[i]->mName == node->mName) return Attribute_Type::Light;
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

// ---------------------------------------------------------------- evaluation

const aiScene* Context::ai_scene() const {
    // The context's own scene takes precedence over the importer's; with neither, the result is
    // null and callers must allow for it.
    if (m_scene) return m_scene.get();
    return m_importer ? m_importer->GetScene() : nullptr;
}

Math::Transform Context::in_metres(Math::Transform t) const {
    t.translation = t.translation * m_scale;
    t.scale = t.scale * m_scale;
    return t;
}

namespace {

// The key pair around `ticks` and the blend between them (clamped at the ends).
template <class Key>
std::pair<const Key*, const Key*> around(const Key* keys, unsigned count, double ticks, double& blend) {
    // Needs at least one key, in ascending time order. With keys at 0, 10 and 20, tick 15 stops at
    // i = 2 and returns the second and third keys with blend (15 - 10) / 10 = 0.5. At tick 20 or
    // later the last key is returned twice with blend 0.
    blend = 0;
    if (ticks <= keys[0].mTime || count == 1) return {keys, keys};
    for (unsigned i = 1; i < count; ++i) {
        if (ticks < keys[i].mTime) {
            const double span = keys[i].mTime - keys[i - 1].mTime;
            blend = span > 0 ? (ticks - keys[i - 1].mTime) / span : 0;
            return {keys + i - 1, keys + i};
        }
    }
    return {keys + count - 1, keys + count - 1};
}

aiVector3D lerp(const aiVectorKey* keys, unsigned count, double ticks, const aiVector3D& rest) {
    // A track may lack keys for one component; the node's rest value then stands in, and `around`
    // is never called with an empty array.
    if (count == 0) return rest;
    double blend;
    auto [a, b] = around(keys, count, ticks, blend);
    return a->mValue + (b->mValue - a->mValue) * ai_real(blend);
}

aiQuaternion slerp(const aiQuatKey* keys, unsigned count, double ticks, const aiQuaternion& rest) {
    if (count == 0) return rest;
    double blend;
    auto [a, b] = around(keys, count, ticks, blend);
    aiQuaternion q;
    aiQuaternion::Interpolate(q, a->mValue, b->mValue, ai_real(blend));
    return q.Normalize();
}

// Translation, rotation and scale as one matrix, scale first: the inverse of
// `Decompose`. (assimp's constructor from the three scales the rows, that is
// along the parent's axes: a rotated node with a non-uniform scale would
// stretch along the wrong axes.)
aiMatrix4x4 compose(const aiVector3D& s, const aiQuaternion& q, const aiVector3D& t) {
    const aiMatrix3x3 r = q.GetMatrix();
    aiMatrix4x4 m(r);
    for (unsigned row = 0; row < 3; ++row) {
        // Scales the columns, which are the node's own axes, so the product is rotation * scale.
        m[row][0] *= s.x;
        m[row][1] *= s.y;
        m[row][2] *= s.z;
    }
    m.a4 = t.x;
    m.b4 = t.y;
    m.c4 = t.z;
    return m;
}

}  // namespace

aiMatrix4x4 Context::evaluate_global(const aiNode* node, uint64_t animation, double seconds) const {
    const aiScene* scene = ai_scene();
    // Both bounds matter, since the index is used on the scene's clips and on `m_channels`. If
    // either fails, `clip` is null and the nodes keep their rest transforms.
    const aiAnimation* clip =
        scene && animation < scene->mNumAnimations && animation < m_channels.size() ? scene->mAnimations[animation] : nullptr;
    // Key times are in ticks: 2 seconds at 24 ticks per second is tick 48. A rate of zero or less
    // counts as one tick per second.
    const double ticks = clip ? seconds * (clip->mTicksPerSecond > 0 ? clip->mTicksPerSecond : 1) : 0;
    aiMatrix4x4 m;
    for (const aiNode* n = node; n; n = n->mParent) {
        aiMatrix4x4 local = n->mTransformation;
        if (clip) {
            const auto it = m_channels[animation].find(n->mName.C_Str());
            if (it != m_channels[animation].end()) {
                const aiNodeAnim& track = *it->second;
                aiVector3D s, t;
                aiQuaternion q;
                // Splits the rest transform to supply the fallback for components without keys;
                // nodes without a track skip this and keep their matrix exactly.
                local.Decompose(s, q, t);
                local = compose(lerp(track.mScalingKeys, track.mNumScalingKeys, ticks, s),
                                slerp(track.mRotationKeys, track.mNumRotationKeys, ticks, q),
                                lerp(track.mPositionKeys, track.mNumPositionKeys, ticks, t));
            }
        }
        // Same order as `node_global_transform`, so an unanimated chain gives the same matrix in
        // both.
        m = local * m;
    }
    return m_axis * m * node_geometry_transform(node);
}

}  // namespace fbx
