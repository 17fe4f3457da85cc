#pragma once
// The Import node: a model file (FBX, Alembic, OBJ) in the scene. Six fixed
// outputs (geometry, four masks, transform) and, at run time, one output per
// camera of the file and per bone or sub-mesh the user picks. Its mask
// choices, run-time pins and chosen animation travel as node metadata.

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/imported_model.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nodes {

QSE_ENUM(Master_Scale, uint8_t, X_0_0001, X_0_001, X_0_01, X_0_1, X_1, X_10, X_100, X_1000, X_10000)
QSE_ENUM(Model_Mask_Mode, uint8_t, Meshes, Bones)

struct Node_Import_Transform {
    std::array<double, 3> pivot{};
    std::array<double, 3> position{};
    std::array<double, 3> rotation{};  // degrees
    Master_Scale master_scale = Master_Scale::X_1;
    double scale = 100;  // percent
};
GRAPH_REFLECT(Node_Import_Transform, pivot, position, rotation, master_scale, scale)

struct Node_Import : graph::Node {
    Node_Import_Transform curr_xform;
    Node_Import_Transform prev_xform;  // the previous frame's placement, kept by the simulation step
    bool loop_animation, override_fps;
    double fps, frame_offset, duration_offset, thickness_emission, thickness_collision;
    graph::Color_Rgb albedo;
    bool volumetric_shading;
    double lighting_bias;
    std::string filename;
    std::array<Model_Mask_Mode, 4> mask_modes;
    std::array<std::array<bool, 4>, 4> mask_colors;
    std::array<std::array<double, 4>, 4> mask_refs;
    std::array<std::map<uint64_t, bool>, 4> mask_meshes;
    std::array<std::map<uint64_t, bool>, 4> mask_bones;
    bool render_all;
    std::array<bool, 4> rendered_masks;
    bool animated;
    int64_t animation_index = 0;
    // Run-time outputs in the order they were added; `mesh_indices` and
    // `bone_indices` run parallel to `mesh_pins` and `bone_pins`.
    std::vector<graph::Output_Pin*> camera_pins, bone_pins, mesh_pins;
    std::vector<int64_t> mesh_indices, bone_indices;
    const Import_Asset* asset = nullptr;  // the loaded model, none while nothing is loaded
    bool failed = false;                  // the file could not be read
    std::string error;                    // why, when the reader or the upload said so
};
GRAPH_REFLECT(Node_Import, curr_xform, loop_animation, override_fps, fps, frame_offset, duration_offset,
              thickness_emission, thickness_collision, albedo, volumetric_shading, lighting_bias, filename,
              mask_modes, mask_colors, mask_refs, render_all, rendered_masks, animated)

// The multiplier of a master scale: 10^(value - 4).
double master_scale_factor(Master_Scale scale);

// Run-time outputs. An empty name takes the kind's fallback ("Unnamed camera",
// "(unnamed)"). Among the node's outputs they follow the fixed ones grouped by
// kind (cameras, bones, meshes), each kind in the order of its list: the
// order a project file restores them in.
graph::Output_Pin* node_import_add_camera_pin(Node_Import& node, std::string_view camera_name);
graph::Output_Pin* node_import_add_bone_pin(Node_Import& node, int64_t bone, std::string_view bone_name);
graph::Output_Pin* node_import_add_mesh_pin(Node_Import& node, int64_t mesh, std::string_view mesh_name);
// Removes the pin at `position` of `bone_pins` (`mesh_pins`) with its links;
// the later pins and their numbers move down by one.
void node_import_remove_bone_pin(Node_Import& node, size_t position);
void node_import_remove_mesh_pin(Node_Import& node, size_t position);

void import_get_parameters(Node_Import& node, std::string_view tab, graph::Text_List& result);
void import_read_metadata(Node_Import& node, graph::Metadata_Handler* handler);
void import_write_metadata(Node_Import& node, graph::Metadata_Handler* handler);

// Run-time pins a project may restore per kind; further entries are dropped.
inline constexpr int64_t max_import_metadata_pins = 1024;

graph::Node_Info node_import_info();

}  // namespace nodes
