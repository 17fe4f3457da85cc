#pragma once
// The gizmo overlay's one state record (`Overlay_Context`), the record of one
// gizmo in its two lists (`Manipulator`) and the vertex model every gizmo
// shape is stored in.
//
// All gizmo geometry lives in one array of 16-byte `Overlay_Vertex` values,
// cut into numbered shapes by `shapes`, plus a second array of line vertices
// (the points of every polyline, colour packed into w) that the overlay
// programs read to draw lines as screen-space stripes. Both are built once at
// start-up and uploaded once; per frame only uniforms and masks change.
//
// Names the overlay renderer and the viewport set-up use for the
// Manipulator's fields, and the field each one is:
//   part_x, part_y, part_z        parts[PART_X], parts[PART_Y], parts[PART_Z]
//   part_center, part_all         center
//   screen_scale                  scale
//   drag_angle                    angle
//   drag_angle_start              angle_start
//   show_whole_x/_y/_z            show_whole[0..2]
//   axis_scale, size_scale        scale_factor
//   direction_angle               ring_yaw (field views: the arrow thickness)
//   orientation_matrix, matrix    model_matrix
//   twist_hover_index             handle_quarters[0]
//   repel_hover_index             handle_quarters[1]
//   torus angle, repel, push      handle_values[0], [1], [2]
//   values                        handle_values
//   start_position                drag_start_position
//   orientation                   start_rotation
//   two_d                         slice_handles
//   length                        segment_length
//   option_flag                   infinite
//   grid_texture                  distance_texture
//   size                          start_scale (generic gizmo), box_size (node-specific)
//   source_position               handle_positions[0]
//   target_position               handle_positions[1]
//   aim_position                  target
//   handle_dragging               changed
//   axis_point (generic gizmo)    drag_offset
//   angle (lights, camera, views) ring_yaw
// and for the context's fields:
//   horizontal_fov                fov
//   camera_moved_by_input         camera_moving
//   camera_orthographic_width     orthographic_width
//   orthographic_scale            ortho_ndc_multiplier
//   grid_origin                   ground_position
//   sim_voxel_size                voxel_size

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace overlay {

// One element of the overlay's storage buffers (std430 vec4). A shape vertex
// holds a position and, in w, the part mask the programs test against their
// hover mask (shape 22 holds the float 1.0 there). A stripe vertex holds in z
// the bit pattern of its segment's first line-vertex index. A line vertex
// holds a position and the colour packed as r | g << 8 | b << 16 | a << 24.
struct Overlay_Vertex {
    float x = 0, y = 0, z = 0;
    uint32_t w = 0;
    friend bool operator==(const Overlay_Vertex&, const Overlay_Vertex&) = default;
};
static_assert(sizeof(Overlay_Vertex) == 16);

// A range of `Overlay_Context::vertices`, in vertices.
struct Vertex_Shape {
    int64_t offset = 0;
    int64_t count = 0;
    friend bool operator==(const Vertex_Shape&, const Vertex_Shape&) = default;
};

inline constexpr size_t shape_count = 40;

// Shape ids: the only entries of the shape table that are ever placed.
enum Shape_Id : size_t {
    SHAPE_ARROW_NORMALS = 5,
    SHAPE_PLANE = 22,
    SHAPE_BBOX = 26,
    SHAPE_SHAPES = 27,
    SHAPE_MOVE = 28,
    SHAPE_ROTATE = 29,
    SHAPE_SCALE = 30,
    SHAPE_POINT_LIGHT = 31,
    SHAPE_DIR_LIGHT = 32,
    SHAPE_AMBIENT_LIGHT = 33,
    SHAPE_SPOT_LIGHT = 34,
    SHAPE_POINT_FORCE = 35,
    SHAPE_LINE_FORCE = 36,
    SHAPE_TORUS_FORCE = 37,
    SHAPE_VECTOR_FORCE = 38,
    SHAPE_VECTOR_FORCE_LINE = 39,
};

// Which generic gizmo is shown; 3 shows none (node-specific gizmos still are).
enum Gizmo_Mode : int64_t { GIZMO_MOVE = 0, GIZMO_ROTATE = 1, GIZMO_SCALE = 2, GIZMO_HIDDEN = 3 };

inline constexpr size_t PART_X = 0, PART_Y = 1, PART_Z = 2;

// Manipulator kinds.
enum Manipulator_Kind : int64_t {
    KIND_ORDINARY = 0,
    KIND_POINT_LIGHT = 1,
    KIND_DIR_LIGHT = 2,
    KIND_AMBIENT_LIGHT = 3,
    KIND_SPOT_LIGHT = 4,
    KIND_POINT_FORCE = 5,
    KIND_LINE_FORCE = 6,
    KIND_TORUS_FORCE = 7,
    KIND_VECTOR_FIELD_VIEW = 8,
    KIND_NOISE_VIEW = 9,
    KIND_POINT_FORCE_VIEW = 10,
    KIND_LINE_FORCE_VIEW = 11,
    KIND_TOROIDAL_VIEW = 12,
    KIND_VORTICLES_VIEW = 13,
    KIND_SIMULATION_VIEW = 14,
    KIND_CAMERA = 15,
    KIND_BBOX = 16,
    KIND_SHAPE = 17,
};

using Vec3d = std::array<double, 3>;
using Quatd = std::array<double, 4>;  // x, y, z, w: real part last
using Mat4d = std::array<double, 16>;  // column-major

inline constexpr Mat4d mat4d_identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// One gizmo. The groups of fields serve different kinds of gizmo (generic,
// torus force, field views) and are never used by the same one.
struct Manipulator {
    Vec3d position{};  // gizmo centre, world units
    double scale = 0;  // world length of one gizmo unit this frame
    std::array<bool, 3> parts{};  // hovered or grabbed axis, ring or handle; two set: a plane handle
    std::array<int64_t, 3> handle_quarters{};  // torus: ring quarter of each hovered handle, -1 twist
    bool center = false;  // the centre part: free move, uniform scale
    bool changed = false;  // torus: a handle drag changed the values this frame
    bool hovered = false;
    bool snap = false;  // exactly Shift is held
    bool dragging = false;
    std::array<double, 2> drag_mouse{};
    std::array<double, 2> drag_delta{};
    Vec3d drag_start_position{};
    Vec3d drag_offset{};
    Quatd start_rotation{0, 0, 0, 1};  // also the gizmo's orientation for hover tests
    Quatd rotation{0, 0, 0, 1};
    std::array<double, 2> grab_tangent{};
    double angle = 0;  // rotate drag: radians swept
    std::array<double, 3> handle_values{};  // torus: push, repel, twist; field views: slice x, y, z
    double angle_start = 0;  // rotate drag: angle of the grab point on the ring
    std::array<double, 3> handle_start_values{};
    std::array<bool, 3> show_whole{};  // rotate: the ring faces the camera
    Vec3d start_scale{};
    Vec3d box_size{};
    Vec3d scale_factor{1, 1, 1};
    double ring_radius = 0;
    int64_t kind = KIND_ORDINARY;
    int64_t active_part = 0;  // two-handle gizmos: 0 the light, 1 its target
    std::array<Vec3d, 2> handle_positions{};
    Mat4d model_matrix = mat4d_identity;
    double ring_yaw = 0;  // radians about world z
    int64_t slice_handles = 0;
    int64_t slice_axis = 0;

    // Display values only the overlay renderer reads.
    Vec3d inner_radius{};
    Vec3d outer_radius{};
    Vec3d target{};
    Vec3d cone_end{};
    Vec3d axis_point{};
    double segment_length = 0;
    bool infinite = false;
    int64_t shape_mode = 0;
    int64_t arrow_type = 0;
    int64_t axis = 0;
    int64_t color_mode = 0;
    int64_t max_index = -1;
    uint32_t distance_texture = 0;
};

// World frames in which a node acts (node_xform.hpp): positions and Euler
// rotations in degrees, entry i of both belonging to one place.
struct Placements {
    std::vector<Vec3d> positions;
    std::vector<Vec3d> rotations;
    void clear() {
        positions.clear();
        rotations.clear();
    }
    size_t size() const { return positions.size(); }
};

// A hot-reloadable overlay program; the renderer owns its definition.
struct Render_Program;

struct Overlay_Context {
    uint32_t vertex_array = 0;
    uint32_t vertex_buffer = 0;
    int64_t vertex_buffer_size = 0;
    uint32_t line_buffer = 0;
    int64_t line_buffer_size = 0;
    Render_Program* move_program = nullptr;
    Render_Program* rotate_program = nullptr;
    Render_Program* scale_program = nullptr;
    Render_Program* manipdot_program = nullptr;
    Render_Program* point_light_program = nullptr;
    Render_Program* dir_light_program = nullptr;
    Render_Program* ambient_light_program = nullptr;
    Render_Program* spot_light_program = nullptr;
    Render_Program* point_force_program = nullptr;
    Render_Program* line_force_program = nullptr;
    Render_Program* torus_force_program = nullptr;
    Render_Program* vector_force_program = nullptr;
    Render_Program* vector_force_arrow_program = nullptr;
    Render_Program* vector_force_2d_program = nullptr;
    Render_Program* vector_force_3d_program = nullptr;
    Render_Program* bbox_program = nullptr;
    Render_Program* shape_program = nullptr;
    std::vector<Manipulator> manipulators;  // the generic gizmo of the active node
    std::vector<Manipulator> specific_manipulators;
    int64_t gizmo_mode = GIZMO_MOVE;
    Mat4d view_projection{};  // projection x view
    Vec3d camera_position{};
    Vec3d camera_forward{};
    Vec3d camera_right{};
    Vec3d camera_up{};
    double fov = 0;  // horizontal, degrees
    bool camera_moving = false;
    bool orthographic = false;
    double orthographic_width = 0;
    std::array<double, 2> ortho_ndc_multiplier{1, 1};
    std::array<float, 3> ground_position{};
    double gizmo_size = 0;  // the gizmo-size preference x 0.01
    double voxel_size = 0;
    uint32_t vector_grid_buffer = 0;
    bool engaged = false;
    bool hover_any = false;
    std::array<int32_t, 2> overlay_size{};
    std::vector<Overlay_Vertex> vertices;
    std::array<Vertex_Shape, shape_count> shapes{};

    // Scratch of the move-mode hover filter, one entry per generic
    // manipulator; grown when the list grows and reused every frame.
    std::vector<double> dists;
    // Scratch of the viewport set-up's placement walks, reused every frame.
    Placements placements;

    // The view's width over its height, written by the viewport set-up.
    double aspect = 1;
};

// The overlay render-target size: the component-wise maximum of every
// display's mode size and 1920 x 1080; when that is not wider than high, the
// maximum of the displays and 1080 x 1920 instead.
std::array<int32_t, 2> overlay_target_size(std::span<const std::array<int32_t, 2>> display_sizes);

}  // namespace overlay
