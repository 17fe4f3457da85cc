#pragma once
// Building sparse grids from the simulation's dense textures: the scalar
// channels as half floats, velocity in the format of its grids (the export
// makes them 32-bit, so that no velocity in any length unit is clipped).
//
// Input: the read-back scalar texture (four halves per voxel: density,
// temperature, fuel, flames) and velocity texture (x, y, z and an unused
// half), both x fastest, with one mask byte per 8x8x8 block each (scalar:
// bit 0 density, 1 temperature, 2 fuel, 3 flames; velocity: non-zero when
// occupied). The scalar texture has `up` times the velocity texture's voxels
// per axis. Leaves exist only where the masks say so; each is filled by one
// task-system task, and the calling thread links them into the grids after
// all tasks are done, so the trees need no lock.
//
// The texture's axes are permuted (and y mirrored) into the exported
// coordinate system; velocity vectors are permuted and mirrored with them, so
// they keep their world direction in every coordinate system.

#include "qam/volume.hpp"
#include "qts/qts.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qam {

QSE_ENUM(Coordinate_System, uint8_t, Y_Up_Left_Handed, Y_Up_Right_Handed, Z_Up_Left_Handed, Z_Up_Right_Handed)

// Exported axis k takes texture axis axes[k]; `flip` mirrors texture y.
// Both permutations are their own inverse.
struct Axis_Mapping {
    std::array<uint32_t, 3> axes{0, 1, 2};
    bool flip = false;
};
Axis_Mapping axis_mapping(Coordinate_System cs);

// Grid slots of a build, in the order the export adds them.
enum Build_Grid : int {
    BUILD_DENSITY = 0,
    BUILD_TEMPERATURE,
    BUILD_FUEL,
    BUILD_FLAMES,
    BUILD_VELOCITY,    // one vector grid (Vec3s or Vec3s_Half)
    BUILD_VELOCITY_X,  // or three scalar grids (Float or Float_Half)
    BUILD_VELOCITY_Y,
    BUILD_VELOCITY_Z,
};

struct Tree_Build_Context;

struct Leaf_Work {
    Tree_Build_Context* context = nullptr;
    std::array<int64_t, 3> origin{};  // texture voxels, multiples of 8, y not mirrored
    int64_t component = 0;            // scalar channel, or 0 (vector) / 0-2 (components)
    Grid* grid = nullptr;             // the grid the leaf goes into
    std::unique_ptr<Leaf_Node> leaf;  // set by the task; null when memory ran out
};

struct Value_Range {
    double min = 0;
    double max = 1;
};

struct Tree_Build_Context {
    std::array<int64_t, 3> scalar_size{};
    std::array<int64_t, 3> velocity_size{};
    std::span<const uint64_t> scalar_texels;
    std::span<const uint64_t> velocity_texels;
    int64_t up = 1;  // scalar voxels per velocity voxel along each axis
    Axis_Mapping mapping;
    std::array<uint16_t, 4> thresholds{};  // halves: activity threshold and offset per channel
    std::array<uint16_t, 4> scales{0x3C00, 0x3C00, 0x3C00, 0x3C00};  // halves: multiplier per channel
    // Multiplies every velocity component (the length unit's factor). A
    // 32-bit grid stores the product as it is; a half grid holds a product
    // beyond the half range at the largest finite half.
    double velocity_scale = 1;
    std::array<Grid*, 8> grids{};  // by Build_Grid; null when not exported
    qts::Task_Group group;
    // Kept between frames so that a running export reuses their memory.
    std::vector<Leaf_Work> scalar_work;
    std::vector<Leaf_Work> velocity_work;
};

// Without remapping every threshold is `threshold` and every scale 1; with
// it channel c is offset by ranges[c].min and scaled by 1 / (max - min). A
// range of zero width scales by 1, and a scale beyond the half range is held
// at the largest finite half, so no stored value turns infinite.
void tree_build_set_thresholds(Tree_Build_Context& ctx, bool remap, double threshold,
                               const std::array<Value_Range, 4>& ranges);

// The three phases (the export times them apart). `enumerate` lists the
// leaves the masks call for and fails when a mask or texture is smaller than
// its size says; `fill` runs one task per leaf and waits, running tasks
// itself meanwhile; `insert` links the leaves into the grids.
bool tree_build_enumerate(Tree_Build_Context& ctx, std::span<const uint8_t> scalar_mask,
                          std::span<const uint8_t> velocity_mask, bool export_velocity, bool single_velocity_grid);
void tree_build_fill(qts::Context& tasks, Tree_Build_Context& ctx);
void tree_build_insert(Tree_Build_Context& ctx);

// One whole build.
bool tree_build(qts::Context& tasks, Tree_Build_Context& ctx, std::span<const uint8_t> scalar_mask,
                std::span<const uint8_t> velocity_mask, bool export_velocity, bool single_velocity_grid);

// What places the export's grids in the world. Matrices are 4x4 f64 with
// column vectors, stored column by column; that storage is also OpenVDB's
// row-vector map row by row, so grids take them unchanged.
struct Export_Transform_Input {
    double voxel_size = 1;                    // of the velocity grid, metres
    std::array<float, 3> zero_position{};     // simulation origin offset, metres (texture axes)
    std::array<int64_t, 3> num_voxels{};      // velocity grid voxels (texture axes)
    double units = 1;                         // length unit factor: 1 metres, 100 centimetres ...
    Axis_Mapping mapping;
    int64_t up = 1;
    std::optional<Matrix4> import_transform;  // model matrix of a linked Import node
};
struct Export_Transforms {
    Matrix4 scalar;
    Matrix4 velocity;
};
// Empty when the import transform cannot be inverted.
std::optional<Export_Transforms> export_grid_transforms(const Export_Transform_Input& in);

Matrix4 matrix_multiply(const Matrix4& a, const Matrix4& b);
std::optional<Matrix4> matrix_inverse(const Matrix4& m);

}  // namespace qam
