/*
 * Holds the settings and run-time state of the force nodes as flat structs, and declares the
 * listings, row groups and info functions that describe them to the graph. Field groups that recur
 * are macros expanded inside the structs, so each setting is a direct member that can be reflected
 * under its plain name. A GRAPH_REFLECT list after each struct names its settings; run-time
 * members such as the transform and the control pin stay out of it. A new setting therefore needs
 * a field, an entry in that list and a row with the same path in the node's parameter table.
 */
#pragma once
// The six force node types. Point, Line and Toroidal act around a point, a
// line (or a segment of it) and a circle; Noise is a fractal or curl noise
// field; Vector Field a field read from a file, fitted into a box; Vorticles
// emits force particles carried by the flow. Their "Force" output feeds the
// Simulation's or an Emitter: Volume's "Forces" input.

#include "graph/node.hpp"
#include "graph/rows.hpp"
#include "graph/values.hpp"
#include "nodes/parameter_types.hpp"
#include "nodes/transform_control.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nodes {

// The listings test for two of these values: None hides the other falloff settings, and Custom
// adds the exponent. The curves in between share one set of controls.
QSE_ENUM(Falloff_Type, uint8_t, None, Linear, Quadratic, Cubic, Custom)
QSE_ENUM(Vorticles_Position_Type, uint8_t, FillVolume, Box, Sphere, Line, Spiral)
QSE_ENUM(Vorticles_Orientation_Type, uint8_t, Constant, ShapeAligned, PointToCenter, Random)
QSE_ENUM(Vorticles_Orientation_Axis, uint8_t, Primary, Secondary, Tertiary)
QSE_ENUM(Vorticles_Min_Max_Use, uint8_t, Random, RampUp, RampDown, RampUpDown, RampDownUp)

using Vec3d = std::array<double, 3>;
using Bool3 = std::array<bool, 3>;

// The vector-field gizmo settings every force has (`visual_voxels_per_arrow`
// is kept per type: Vector Field has none).
#define PYR_FORCE_VISUAL_FIELDS                                                                                \
    bool visual_enable;                                                                                        \
    Vector_Grid_Vis_Mode visual_mode;                                                                          \
    Vector_Grid_Vis_Arrow_Type visual_arrow_type;                                                              \
    Vector_Grid_Vis_Arrow_Color visual_arrow_color;                                                            \
    double visual_arrow_thiccness, visual_density;

// Kept apart from the first field group so that types with visual_voxels_per_arrow can declare it
// between the two; Vector Field expands them back to back.
#define PYR_FORCE_VISUAL_TAIL                                                                                  \
    double visual_min_size, visual_size, visual_offset_x, visual_offset_y, visual_offset_z;                    \
    bool visual_heatmap;                                                                                       \
    Vector_Grid_Vis_Axis visual_axis;                                                                          \
    bool visual_limit;

// Names the fields of both groups above, so a field added to either belongs here too. There is no
// trailing comma, which lets the macro end a reflection list or be followed by a comma and further
// names. The voxel count is absent and must be listed by each type that has it.
#define PYR_FORCE_VISUAL_NAMES                                                                                 \
    visual_enable, visual_mode, visual_arrow_type, visual_arrow_color, visual_arrow_thiccness, visual_density, \
        visual_min_size, visual_size, visual_offset_x, visual_offset_y, visual_offset_z, visual_heatmap,       \
        visual_axis, visual_limit

// The settings carry no initializers; their defaults are given by the rows in the parameter table.
// Only the control pin is initialized at its declaration. Unlike the other forces, this one has
// neither a rotation nor a rotation offset.
struct Node_Force_Point : graph::Node {
    bool force_active, tether_shape;
    // Chooses between the volume, the particles or both as the target; the row's default is both.
    Volume_Particle_Mode mode;
    Vec3d position;
    // Starts the group of transform control settings, which goes on to the inherit flags.
    bool parent_control;
    Vec3d position_offset;
    // Each of these holds three flags, one per component. The rotation flags are present even
    // though the node has no rotation of its own.
    Bool3 position_inherit, rotation_inherit, scale_inherit;
    double repel_strength, divergence_rate;
    // Decides which of the falloff fields below are shown; their values are kept while hidden, so
    // changing the type and back loses nothing.
    Falloff_Type falloff_type;
    bool falloff_inverse;
    double falloff_percent, falloff_distance, falloff_start, falloff_exponent;
    // The seed is stored as a double like its neighbours, unlike the seed of Noise, which is a
    // graph::Integer.
    double chaos_scale, chaos_speed, chaos_intensity, chaos_seed;
    double weighting_velocity, weighting_temperature, weighting_smoke, weighting_constant;
    // Each range is a single value holding both ends, so one row edits the minimum and the maximum
    // together.
    graph::Min_Max_Float temperature_range, smoke_range;
    bool show_mask;
    PYR_FORCE_VISUAL_FIELDS
    double visual_voxels_per_arrow;
    // Every macro of this kind ends in its own semicolon, so none is written after the expansion.
    PYR_FORCE_VISUAL_TAIL
    Node_Transform transform;  // rotation stays zero
    // A raw pointer that starts as null, so a reader has to allow for a node without a control
    // pin. It is run-time state and is not reflected.
    graph::Input_Pin* control_pin = nullptr;
};
// The order here is not that of the declarations: the voxel count comes before the visual names,
// though it is declared in the middle of those fields.
GRAPH_REFLECT(Node_Force_Point, force_active, tether_shape, mode, position, parent_control, position_offset,
              position_inherit, rotation_inherit, scale_inherit, repel_strength, divergence_rate, falloff_type,
              falloff_inverse, falloff_percent, falloff_distance, falloff_start, falloff_exponent, chaos_scale,
              chaos_speed, chaos_intensity, chaos_seed, weighting_velocity, weighting_temperature, weighting_smoke,
              weighting_constant, temperature_range, smoke_range, show_mask, visual_voxels_per_arrow,
              PYR_FORCE_VISUAL_NAMES)

// Line and Toroidal share their layout but for the segment or radius.
#define PYR_FORCE_AXIAL_HEAD                                                                                   \
    bool force_active, tether_shape;                                                                           \
    Volume_Particle_Mode mode;                                                                                 \
    Vec3d position, rotation;                                                                                  \
    bool parent_control;                                                                                       \
    Vec3d position_offset, rotation_offset;                                                                    \
    Bool3 position_inherit, rotation_inherit, scale_inherit;                                                   \
    double push_strength, twist_strength, repel_strength, divergence_rate;                                     \
    Falloff_Type falloff_type;                                                                                 \
    bool falloff_inverse;                                                                                      \
    double falloff_percent, falloff_distance, falloff_start, falloff_exponent;

#define PYR_FORCE_AXIAL_TAIL                                                                                   \
    double chaos_scale, chaos_speed, chaos_intensity, chaos_seed;                                              \
    double weighting_velocity, weighting_temperature, weighting_smoke, weighting_constant;                     \
    graph::Min_Max_Float temperature_range, smoke_range;                                                       \
    bool show_mask;                                                                                            \
    PYR_FORCE_VISUAL_FIELDS                                                                                    \
    double visual_voxels_per_arrow;                                                                            \
    PYR_FORCE_VISUAL_TAIL                                                                                      \
    Node_Transform transform;                                                                                  \
    graph::Input_Pin* control_pin = nullptr;

#define PYR_FORCE_AXIAL_NAMES                                                                                  \
    force_active, tether_shape, mode, position, rotation, parent_control, position_offset, rotation_offset,    \
        position_inherit, rotation_inherit, scale_inherit, push_strength, twist_strength, repel_strength,      \
        divergence_rate, falloff_type, falloff_inverse, falloff_percent, falloff_distance, falloff_start,      \
        falloff_exponent, chaos_scale, chaos_speed, chaos_intensity, chaos_seed, weighting_velocity,           \
        weighting_temperature, weighting_smoke, weighting_constant, temperature_range, smoke_range, show_mask, \
        visual_voxels_per_arrow, PYR_FORCE_VISUAL_NAMES

struct Node_Force_Line : graph::Node {
    // The shared layout is cut in two after the falloff fields, so that a type's own fields can
    // stand between the halves. That is also where axial_force_rows places the rows for them.
    PYR_FORCE_AXIAL_HEAD
    bool use_segment;
    // Shown only while use_segment is on and a falloff is chosen, but kept in the node either way.
    double segment_length;
    // Supplies the remaining settings and also the transform and control pin, so these must not be
    // declared again in the struct.
    PYR_FORCE_AXIAL_TAIL
};
// The type's own names come after the shared ones, because the macro covers only what Line and
// Toroidal have in common.
GRAPH_REFLECT(Node_Force_Line, PYR_FORCE_AXIAL_NAMES, use_segment, segment_length)

struct Node_Force_Toroidal : graph::Node {
    // Same first half as Line; the radius takes the place of the two segment fields.
    PYR_FORCE_AXIAL_HEAD
    double radius;
    PYR_FORCE_AXIAL_TAIL
};
// The macro lists every setting from the head and tail but leaves out the transform and control
// pin, so a field added to either half is reflected only once its name is added there as well.
GRAPH_REFLECT(Node_Force_Toroidal, PYR_FORCE_AXIAL_NAMES, radius)

#define PYR_FORCE_TRANSFORM_FIELDS                                                                             \
    Vec3d position, rotation;                                                                                  \
    bool parent_control;                                                                                       \
    Vec3d position_offset, rotation_offset;                                                                    \
    Bool3 position_inherit, rotation_inherit, scale_inherit;

#define PYR_FORCE_TRANSFORM_NAMES                                                                              \
    position, rotation, parent_control, position_offset, rotation_offset, position_inherit, rotation_inherit,  \
        scale_inherit

struct Node_Force_Noise : graph::Node {
    // Noise has no falloff and no chaos settings, so the Chaos listing and the falloff rows have
    // no fields to refer to here.
    bool force_active, tether_shape;
    Volume_Particle_Mode mode;
    PYR_FORCE_TRANSFORM_FIELDS
    double scale;
    // These two are whole numbers by type, whereas the settings around them are doubles.
    graph::Integer seed, octaves;
    double lacunarity, gain, amplitude;
    // One value per component, in contrast to the single amplitude.
    Vec3d bias;
    double animation_speed;
    bool curl_noise;
    double weighting_velocity, weighting_temperature, weighting_smoke, weighting_constant;
    graph::Min_Max_Float temperature_range, smoke_range;
    PYR_FORCE_VISUAL_FIELDS
    double visual_voxels_per_arrow;
    // Closes the visual settings. What follows mixes run-time state with one more setting,
    // show_mask, so position in the struct does not tell which members are reflected.
    PYR_FORCE_VISUAL_TAIL
    int64_t active_part = 0;
    // Declared after the visual fields here, but before them in Point, Line and Toroidal. Both the
    // declaration and the reflected name are easy to miss when the types are edited together.
    bool show_mask;
    Node_Transform transform;
    graph::Input_Pin* control_pin = nullptr;
};
// active_part, transform and control_pin are absent because they are run-time state and not
// settings.
GRAPH_REFLECT(Node_Force_Noise, force_active, tether_shape, mode, PYR_FORCE_TRANSFORM_NAMES, scale, seed, octaves,
              lacunarity, gain, amplitude, bias, animation_speed, curl_noise, weighting_velocity,
              weighting_temperature, weighting_smoke, weighting_constant, temperature_range, smoke_range,
              visual_voxels_per_arrow, PYR_FORCE_VISUAL_NAMES, show_mask)

// One grid point of a vector field: x, y, z and w (1 for loaded files).
using Field_Vector = std::array<float, 4>;

// Holds two kinds of data: settings edited through parameters, and a loaded field with its derived
// values. The field members depend on one another, so the count, the records, the hash and the
// maximum have to change together.
struct Node_Force_Vector_Field : graph::Node {
    // Normally the path of the field in vectors. During a load it already names the new file while
    // vectors still holds the old one, and held_filename bridges that gap.
    std::string filename;
    bool force_active, tether_shape;
    Volume_Particle_Mode mode;
    PYR_FORCE_TRANSFORM_FIELDS
    double scale, strength;
    // Three extents, separate from the uniform scale.
    Vec3d size;
    // Grid points along each axis. Counts of 2, 3 and 4 call for 2 * 3 * 4 = 24 records in
    // vectors, so changing a count without replacing the records breaks the match.
    std::array<graph::Integer, 3> num;
    Vec3d min_bounds, max_bounds;
    // With four 4-byte floats to a record, 24 records make 384 bytes for the hash to run over.
    // Replace the contents through force_vector_field_set_vectors; a direct assignment would leave
    // the hash and the maximum describing the old records.
    std::vector<Field_Vector> vectors;  // num.x * num.y * num.z records, in file order
    uint64_t vectors_hash = 0;          // FNV-1a of the records' little-endian bytes
    // Including w raises the result: a record of 2, 2, 0 with w = 1 has length sqrt(4 + 4 + 0 + 1)
    // = 3, where x, y and z alone would give about 2.83. Code that scales by this value must use
    // the same definition.
    double max_magnitude = 0;           // largest record length, w included
    // Run time, not saved. While a newly chosen file is read, the path of
    // the field `vectors` still holds (the box shows the new one; a project
    // saved meanwhile holds this path, so it never pairs one file's path with
    // another's vectors); and why the file last chosen could not be read, as
    // "\"path\": why" whole and with the path's last component only for the
    // node's Status row, empty once a file loads. A file that cannot be read
    // leaves the field as it was and `filename` back at its path.
    std::optional<std::string> held_filename;
    // Two forms of one message that are set and cleared together. For a file fields/wind the first
    // names fields/wind and the second only wind.
    std::string load_error, load_status;
    double chaos_scale, chaos_speed, chaos_intensity, chaos_seed;
    double weighting_velocity, weighting_temperature, weighting_smoke, weighting_constant;
    graph::Min_Max_Float temperature_range, smoke_range;
    PYR_FORCE_VISUAL_FIELDS
    PYR_FORCE_VISUAL_TAIL
    int64_t active_part = 0;
    // A reflected setting among run-time members, as in Noise.
    bool show_mask;
    Node_Transform transform;
    graph::Input_Pin* control_pin = nullptr;
};
// The records, their hash and maximum, the load messages and held_filename are left out, since
// none of them is a parameter. The voxel count is missing because this type has no such field.
GRAPH_REFLECT(Node_Force_Vector_Field, filename, force_active, tether_shape, mode, PYR_FORCE_TRANSFORM_NAMES, scale,
              strength, size, num, min_bounds, max_bounds, chaos_scale, chaos_speed, chaos_intensity, chaos_seed,
              weighting_velocity, weighting_temperature, weighting_smoke, weighting_constant, temperature_range,
              smoke_range, PYR_FORCE_VISUAL_NAMES, show_mask)

struct Node_Force_Vorticles : graph::Node {
    // Takes the place of force_active, which is why force_activity_row accepts a path. The struct
    // also has no tether, mask display, chaos, weighting or range fields, so the shared rows for
    // those do not fit it.
    bool vorticles_active;
    Volume_Particle_Mode mode;
    bool vorticles_view;
    PYR_FORCE_TRANSFORM_FIELDS
    graph::Integer vorticles_seed, vorticles_count;
    // Size, velocity, push velocity and lifetime each come as a minimum and a maximum in separate
    // doubles, unlike the Min_Max_Float ranges of the other forces.
    double vorticles_min_size, vorticles_max_size, vorticles_ramp, vorticles_min_velocity, vorticles_max_velocity,
        vorticles_min_push_velocity, vorticles_max_push_velocity, vorticles_min_life, vorticles_max_life,
        vorticles_advection, vorticles_damping;
    // The dimensions of the different shapes below are separate fields and share no storage, so
    // switching the type keeps the values entered for the others.
    Vorticles_Position_Type vorticles_spawn_position_type;
    Vec3d vorticles_box_size;
    // The spiral takes four values, while the sphere and the line need one each.
    double vorticles_sphere_radius, vorticles_line_length, vorticles_spiral_radius, vorticles_spiral_revolutions,
        vorticles_spiral_height, vorticles_spiral_pinching;
    bool vorticles_surface;
    // As with the position type, the constant vector and the axis below keep their values
    // whichever orientation is chosen.
    Vorticles_Orientation_Type vorticles_spawn_rotation_type;
    Vec3d vorticles_orientation_const;
    Vorticles_Orientation_Axis vorticles_spawn_rotation_axis;
    bool vorticles_invert_rotation_axis, vorticles_randomize_rotation_axis;
    // Position has a separate amount for each component, whereas orientation has a single one.
    Vec3d vorticles_randomize_position;
    double vorticles_randomize_orientation;
    // Applies to size alone; the struct has no such choice for the velocity or lifetime pairs.
    Vorticles_Min_Max_Use vorticles_size_spreading;
    PYR_FORCE_VISUAL_FIELDS
    double visual_voxels_per_arrow;
    // This type has no active_part and no show_mask, so only the transform and the control pin
    // follow the visual settings.
    PYR_FORCE_VISUAL_TAIL
    Node_Transform transform;
    graph::Input_Pin* control_pin = nullptr;
};
// PYR_FORCE_TRANSFORM_NAMES has to match PYR_FORCE_TRANSFORM_FIELDS name for name, here and in
// Noise and Vector Field, which share the pair.
GRAPH_REFLECT(Node_Force_Vorticles, vorticles_active, mode, vorticles_view, PYR_FORCE_TRANSFORM_NAMES,
              vorticles_seed, vorticles_count, vorticles_min_size, vorticles_max_size, vorticles_ramp,
              vorticles_min_velocity, vorticles_max_velocity, vorticles_min_push_velocity,
              vorticles_max_push_velocity, vorticles_min_life, vorticles_max_life, vorticles_advection,
              vorticles_damping, vorticles_spawn_position_type, vorticles_box_size, vorticles_sphere_radius,
              vorticles_line_length, vorticles_spiral_radius, vorticles_spiral_revolutions, vorticles_spiral_height,
              vorticles_spiral_pinching, vorticles_surface, vorticles_spawn_rotation_type,
              vorticles_orientation_const, vorticles_spawn_rotation_axis, vorticles_invert_rotation_axis,
              vorticles_randomize_rotation_axis, vorticles_randomize_position, vorticles_randomize_orientation,
              vorticles_size_spreading, visual_voxels_per_arrow, PYR_FORCE_VISUAL_NAMES)

// The shared listings of the Chaos, Masking and Visual tabs.
template <class T>
void force_chaos_items(const T&, graph::Text_List& result) {
    // Reads nothing from the node, so any node type can be passed. The four names follow the order
    // of force_chaos_rows, and the definition sits in the header because every file that uses the
    // template must see it.
    for (const char* item : {"chaos_scale", "chaos_speed", "chaos_intensity", "chaos_seed"}) result.push(item);
}
// Appends to the result without clearing it, as the other listings do, so a caller can put items
// of its own before or after.
void force_masking_items(graph::Text_List& result);
// Pass the node's visual_enable and visual_mode; a caller has to ask again after either changes,
// since the list depends on both.
void force_visual_items(bool enabled, Vector_Grid_Vis_Mode mode, graph::Text_List& result);

// The shared row groups, in table order.
std::vector<graph::Parameter_Info> force_chaos_rows();
// The rows refer to the four weighting fields by path, so the group suits only nodes that declare
// all of them.
std::vector<graph::Parameter_Info> force_weighting_rows();
// Needs both temperature_range and smoke_range in the node.
std::vector<graph::Parameter_Info> force_range_rows();
// Pass true for a node with visual_voxels_per_arrow and false for Vector Field, which has none.
std::vector<graph::Parameter_Info> force_visual_rows(bool voxels_per_arrow);
// The path must name a bool field of the node that will hold the row.
graph::Row force_activity_row(const char* path);
graph::Row force_mode_row();
// Only for nodes with a tether_shape field, which Vorticles does not have.
graph::Row force_tether_row();
graph::Row force_show_mask_row();
// Returns one row, not a group; rows accepts both in the same list.
graph::Row force_position_row();
graph::Row force_rotation_row();
std::vector<graph::Pin_Info> force_mask_inputs();
// The default argument belongs on this declaration only, since repeating it at the definition is
// an error in C++. force_record relies on it by calling without an argument.
std::vector<graph::Pin_Info> force_outputs(const char* description = "Represents force data.");

// Replaces the vectors of a Vector Field and derives their hash and maximum
// magnitude.
void force_vector_field_set_vectors(Node_Force_Vector_Field& node, std::vector<Field_Vector> vectors);
void force_vector_field_read_metadata(Node_Force_Vector_Field& node, graph::Metadata_Handler* handler);
void force_vector_field_write_metadata(Node_Force_Vector_Field& node, graph::Metadata_Handler* handler);
void force_vector_field_update(Node_Force_Vector_Field& node);
// While a newly chosen file is read: the path of the field the node holds,
// for the "filename" parameter; else null.
const std::string* force_vector_field_saved_text(const graph::Node* node, int64_t index);

// Builds and returns a new record by value, so a caller may change its copy without affecting
// later calls.
graph::Node_Info node_force_point_info();
graph::Node_Info node_force_line_info();
graph::Node_Info node_force_toroidal_info();
graph::Node_Info node_force_noise_info();
graph::Node_Info node_force_vector_field_info();
graph::Node_Info node_force_vorticles_info();

}  // namespace nodes
