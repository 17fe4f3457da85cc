#pragma once
// What the node types read of a model that an Import node loaded: the
// simulator's asset of the file (time, clips, chosen clip, model slot) and
// the model in that slot (meshes, bones and their animation). The simulator
// fills these when it uploads a model; the node types only read them.

#include "nodes/xform.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nodes {

struct Imported_Mesh {
    std::string name;
    Mat4f global_transform = mat4_identity();
    std::vector<std::vector<Xform>> keyframe_animations;  // per clip, one key per frame
    int64_t keyframe_anim_index = -1;                     // the track of the current clip, -1 for none
};

struct Imported_Bone {
    std::string name;
    Mat4f global_transform = mat4_identity();
};

struct Imported_Model {
    bool uploaded = false;
    std::vector<Imported_Mesh> meshes;
    std::vector<Imported_Bone> bones;
    int64_t skeleton_frames = 0;
    std::vector<Mat4f> bone_xforms;  // frame-major: frame f, bone i at f * bones.size() + i
};

struct Import_Asset {
    double timeline_time = 0;  // seconds
    std::vector<Animation_Clip> animations;
    int64_t curr_anim_index = -1;
    int64_t model_index = -1;  // slot in the model table, -1 for none
    // Why the file was not taken over (unreadable, malformed, too large for
    // the device), the status the Import node shows; empty while loading or
    // after success.
    std::string error;
};

// The simulator's loaded models, by slot. Main thread only; the table must
// outlive its use (the simulator sets it when it creates its context and
// clears it when it destroys it).
void set_imported_models(std::span<const Imported_Model> models);
const Imported_Model* find_imported_model(int64_t index);

}  // namespace nodes
