// Skinning (assimp's bones of a mesh: one bone per cluster, with its
// inverse bind pose, bind-time placement, parent and weights) and the
// skeleton's animation sampled per clip. assimp reads every skin as linear
// with normalised links; the skinning type and link mode do not reach it.

#include "qam/fbx/context.hpp"

#include <assimp/metadata.h>
#include <assimp/scene.h>

#include <algorithm>

namespace fbx {
namespace {

// Bounds the slot index used when the blend arrays are filled, since every list is cut to this
// length first.
constexpr size_t FBX_MAX_BONE_INFLUENCES = 4;

// True only when the node has metadata holding a true bool under this key; a node without it
// counts as an ordinary node.
bool is_null_node(const aiNode* node) {
    bool null = false;
    return node->mMetaData && node->mMetaData->Get("IsNull", null) && null;
}

}  // namespace

// Appends one bone per cluster to the model's shared skeleton, then writes blend indices and
// weights into the mesh. The mesh's positions and the mapping, which lists the output vertices of
// each control point, must already be filled.
bool Context::rd_mesh_skinning_data(const aiMesh* source, Model& model, Mesh& mesh,
                                    Vector<Vector<uint32_t>>& control_point_mapping) {
    const aiScene* ai = ai_scene();
    if (source->mNumBones == 0) {
        if (m_import_strict)
            return m_logger.error(FBX_HERE("rd_mesh_skinning_data"), "No skinning data found for mesh \"%s\"", mesh.name);
        return true;
    }
    m_logger.info(FBX_HERE("rd_mesh_skinning_data"), "Reading skinning data for mesh \"%s\".", mesh.name);
    // Filled on the first skin that gets here and reused after it. It holds the bone names of
    // every mesh in the scene, so the parent walk also stops at joints of skins not read yet.
    if (m_skeleton_nodes.empty()) {
        for (unsigned m = 0; m < ai->mNumMeshes; ++m)
            for (unsigned b = 0; b < ai->mMeshes[m]->mNumBones; ++b)
                m_skeleton_nodes.insert(ai->mMeshes[m]->mBones[b]->mName.C_Str());
    }

    if (!model.skeleton.has_value()) model.skeleton.emplace();
    Skeleton& skeleton = *model.skeleton;
    // Bones of skins read earlier come first: with 20 already present, cluster 3 of this skin
    // becomes bone 23. Blend indices and parents are stored with this offset included.
    const uint64_t offset = skeleton.bones.size();
    const uint64_t n = mesh.vertices.positions.size();
    const Control_Points& points = m_control_points[source];
    std::vector<std::vector<std::pair<uint32_t, float>>> influences(n);
    std::unordered_map<const aiNode*, uint64_t> bone_of;
    // Per control point, the last bone that weighted it; the start value stands for no bone yet.
    std::vector<uint32_t> last_bone(control_point_mapping.size(), UINT32_MAX);
    const aiMatrix4x4 mesh_global = node_global_transform(m_first_node[source]);

    for (unsigned c = 0; c < source->mNumBones; ++c) {
        const aiBone* cluster = source->mBones[c];
        const aiNode* joint = ai->mRootNode->FindNode(cluster->mName);
        if (!joint)
            return m_logger.error(FBX_HERE("rd_mesh_skinning_data"), "No node is linked to cluster \"%s\"",
                                  cluster->mName);
        const uint32_t index = uint32_t(offset + c);
        Bone* bone = skeleton.bones.emplace_back();
        if (!bone) return m_logger.error(FBX_HERE("rd_mesh_skinning_data"), "Out of memory");
        Optional<String> name = unique_name(FBX_NAME_BONE, cluster->mName.C_Str());
        if (!name.has_value() || !bone->name.assign(*name))
            return m_logger.error(FBX_HERE("rd_mesh_skinning_data"), "Out of memory");
        bone->head.parent = -1;
        // The offset matrix takes the mesh's bind space to the joint's; the
        // joint's bind-time placement is the mesh's placement undone by it.
        bone->head.inv_bind_pose = Math::to_c(convert(cluster->mOffsetMatrix));
        // Inverse works in place, so it is applied to a copy. With no rotation, a mesh at x = 10
        // and an offset matrix moving by -5 give a link of +5 and the joint at x = 15.
        aiMatrix4x4 link = cluster->mOffsetMatrix;
        link.Inverse();
        bone->head.global_transform = Math::to_c(in_metres(convert(mesh_global * link)));

        // assimp spreads a control point's weight over all its vertices:
        // each control point is taken once per cluster.
        for (unsigned w = 0; w < cluster->mNumWeights; ++w) {
            const float weight = float(cluster->mWeights[w].mWeight);
            const unsigned vertex = cluster->mWeights[w].mVertexId;
            // The negated test also drops a NaN weight, and the range check protects the lookup in
            // of_vertex.
            if (!(weight > 0) || vertex >= source->mNumVertices) continue;
            const uint32_t control = points.of_vertex[vertex];
            // A control point split over three vertices brings three weights from one cluster; the
            // first is kept, or the bone would count three times.
            if (last_bone[control] == index) continue;
            last_bone[control] = index;
            for (uint32_t e : control_point_mapping[control]) influences[e].emplace_back(index, weight);
        }
        // If two clusters name the same joint, the first keeps the entry, and children of that
        // joint take it as their parent.
        bone_of.try_emplace(joint, index);
        // Pushed in step with the skeleton's bones, so one index serves both; the parent walk and
        // the animation sampling rely on that.
        if (!m_bone_to_node.push_back(joint)) return m_logger.error(FBX_HERE("rd_mesh_skinning_data"), "Out of memory");
    }

    // Parents: up from each joint to the first joint of this skin; a Null
    // node, or a joint another skin binds to, ends the walk as a root.
    for (unsigned c = 0; c < source->mNumBones; ++c) {
        // A second pass, because a parent's cluster may come later in the list than its child's.
        // For the same reason a parent index can be higher than the child's.
        const aiNode* joint = m_bone_to_node[offset + c];
        for (const aiNode* up = joint->mParent; up; up = up->mParent) {
            // Tested before the Null check, so a Null node that is itself a joint of this skin
            // still becomes the parent. Nodes that are neither are stepped over; if the walk finds
            // no joint, the parent stays -1.
            if (const auto it = bone_of.find(up); it != bone_of.end()) {
                skeleton.bones[offset + c].head.parent = int32_t(it->second);
                break;
            }
            if (is_null_node(up) || m_skeleton_nodes.count(up->mName.C_Str())) break;
        }
    }

    // At most four influences, the smallest weights dropped first, then
    // normalised.
    uint64_t largest = 0;
    bool reduced = false;
    for (auto& list : influences) {
        // Taken before the list is cut, so the warning reports the original count.
        largest = std::max<uint64_t>(largest, list.size());
        // Weights 0.4, 0.3, 0.15, 0.1 and 0.05 lose the 0.05; the rest sum to 0.95, and 0.4
        // becomes about 0.421. Among equal smallest weights the earliest in the list goes.
        while (list.size() > FBX_MAX_BONE_INFLUENCES) {
            auto smallest = std::min_element(list.begin(), list.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
            list.erase(smallest);
            reduced = true;
        }
        float sum = 0;
        for (const auto& i : list) sum += i.second;
        if (!list.empty())
            for (auto& i : list) i.second *= 1.0f / sum;
    }
    if (reduced)
        m_logger.warning(FBX_HERE("rd_mesh_skinning_data"),
                         "Too many skinning influences (%zu) per bone in mesh \"%s\". Continuing but influences have "
                         "been reduced to a maximum of %d vertices per bone.",
                         largest, mesh.name, int32_t(FBX_MAX_BONE_INFLUENCES));

    if (!mesh.vertices.blend_indices.resize(n) || !mesh.vertices.blend_weights.resize(n))
        return m_logger.error(FBX_HERE("rd_mesh_skinning_data"), "Out of memory");
    for (uint64_t v = 0; v < n; ++v) {
        for (size_t i = 0; i < influences[v].size(); ++i) {
            mesh.vertices.blend_indices[v].i[i] = influences[v][i].first;
            mesh.vertices.blend_weights[v].w[i] = influences[v][i].second;
        }
    }
    mesh.head.skinned = 1;
    return true;
}

// Samples every clip for every bone of the skeleton. It runs after the clips and meshes are read,
// as it takes its frame counts from the former and its bones from the latter.
bool Context::rd_skeletal_animations(Model& model, Scene& scene) {
    if (!m_import_animations) return true;
    if (ai_scene()->mNumAnimations == 0 && m_import_strict)
        return m_logger.error(FBX_HERE("rd_skeletal_animations"), "Scene contains no animations");
    if (!model.skeleton.has_value()) {
        if (m_import_strict)
            return m_logger.error(FBX_HERE("rd_skeletal_animations"),
                                  "Model does not contain a skeleton. Continuing but ignoring model for skinning.");
        return true;
    }
    Skeleton& skeleton = *model.skeleton;
    const uint64_t bones = skeleton.bones.size();
    for (uint64_t a = 0; a < scene.animations.size(); ++a) {
        const FBX_Animation& clip = scene.animations[a].head;
        Keyframe_Animation* track = skeleton.animations.emplace_back();
        // Frames are stored one whole pose after another: with 3 bones, bone 1 of frame 2 sits at
        // 2 * 3 + 1 = 7.
        if (!track || !track->frames.resize(uint64_t(clip.frame_count) * bones))
            return m_logger.error(FBX_HERE("rd_skeletal_animations"), "Out of memory");
        track->head.id = a;
        const float step = 1.0f / clip.frame_rate;
        for (uint64_t b = 0; b < bones; ++b) {
            // Time restarts at the clip's beginning for each bone, so all bones are sampled at the
            // same instants.
            float t = clip.time_range.beg;
            for (uint32_t f = 0; f < clip.frame_count; ++f, t += step)
                track->frames[f * bones + b] = in_metres(convert(evaluate_global(m_bone_to_node[b], a, double(t))));
        }
    }
    return true;
}

}  // namespace fbx
