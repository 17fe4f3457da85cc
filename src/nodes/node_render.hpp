#pragma once
// The Render node: one image export. Its rows each map a capture image of the
// renderer onto an output image, channel by channel; its parameters hold the
// render settings used while capturing, the frame range, the image and
// flipbook sizes and the output path template. The rows and their channel
// links travel as node metadata.

#include "graph/node.hpp"
#include "graph/values.hpp"
#include "nodes/export_path.hpp"
#include "nodes/parameter_types.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nodes {

QSE_ENUM(Capture_Type, uint8_t, Render_Viewport, Render_All, Smoke, Emissive_Scattering, Emissive, Scattering,
         Direct_Light, Ambient_Light, Alpha, Depth, Motion_Vector, Sixpoint_TLR, Sixpoint_BBF, Sixpoint_Normal_Map,
         Gradient_Normal_Map, Albedo, Smoke_Mask, Flames_Mask, Temperature, Shapes_All, Shapes_Direct_Light,
         Shapes_Ambient_Light, Shapes_Emissive, Shapes_Scattering, Shapes_Emissive_Scattering, Shapes_Shadow_RGB,
         Shapes_Alpha)
QSE_ENUM(Export_Image_Mode, uint8_t, Flipbook, Sequence)
QSE_ENUM(Exported_Image_File_Type, uint8_t, Png, Tga, Exr)
QSE_ENUM(EXR_Type, uint8_t, Single_Layer, Multi_Layer, Multi_Part)
QSE_ENUM(Emissive_Alpha_Mode, uint8_t, None, Black_To_Alpha, Luminance)
QSE_ENUM(Shape_Rendering_Mode, uint8_t, Ignore, Regular_lit, Regular_unlit, Regular_black, Holdout)
QSE_ENUM(Shape_Masking_Mode, uint8_t, No_masking, Mask_RGB, Mask_RGBA)
QSE_ENUM(Node_Render_Channel_Type, int64_t, R, G, B, A)
QSE_ENUM(Node_Render_Channel_Mode, int64_t, R, RG, RGB, RGBA)

inline constexpr int capture_type_count = 27;

// The display label of each capture type (a new row's output name).
std::string_view node_render_capture_type_string(Capture_Type type);
// The names of a capture image's output channels; empty names are unnamed
// channels. The count is how many source channels a row of the type offers.
std::span<const std::string_view> node_render_outputs(Capture_Type type);
// The render settings a capture type uses (empty for most).
std::span<const std::string_view> node_render_render_parameter_names(Capture_Type type);
// Values 0 to 7 and 19 to 25.
bool is_color_capture_type(Capture_Type type);

// The most columns or rows a flipbook sheet may have, typed or read from a
// file: 65,536 frames in one sheet, each at least 64 pixels wide in the
// largest sheet (16384), and a preview grid whose cells stay countable.
inline constexpr double max_flipbook_cells_per_side = 256;

struct Node_Export2_Image_Sizes {
    std::array<graph::Integer, 2> flipbook_col_row;  // columns, rows
    graph::Image_Dimensions sprite_size;
    graph::Image_Dimensions flipbook_size;
};
GRAPH_REFLECT(Node_Export2_Image_Sizes, flipbook_col_row, sprite_size, flipbook_size)

struct Node_Render_Common {
    Blend_Mode blend_mode;
    Emissive_Alpha_Mode emissive_alpha_mode;
    bool invert_render_alpha, invert_shapes_alpha;
    Shape_Rendering_Mode shapes_rendering;
    Shape_Masking_Mode shapes_masking;
    bool volume_occludes_particles, particles_occlude_volume, render_volume, render_particles;
};
GRAPH_REFLECT(Node_Render_Common, blend_mode, emissive_alpha_mode, invert_render_alpha, invert_shapes_alpha,
              shapes_rendering, shapes_masking, volume_occludes_particles, particles_occlude_volume, render_volume,
              render_particles)
struct Node_Render_Motion_Vector {
    double outer_blur_radius, inner_blur_radius;
};
GRAPH_REFLECT(Node_Render_Motion_Vector, outer_blur_radius, inner_blur_radius)
struct Node_Render_Temperature {
    double temperature_range_min, temperature_range_max;
};
GRAPH_REFLECT(Node_Render_Temperature, temperature_range_min, temperature_range_max)
struct Node_Render_Smoke {
    double smoke_range_min_pc, smoke_range_max_pc;
};
GRAPH_REFLECT(Node_Render_Smoke, smoke_range_min_pc, smoke_range_max_pc)
struct Node_Render_Flames {
    double flames_range_min_pc, flames_range_max_pc;
};
GRAPH_REFLECT(Node_Render_Flames, flames_range_min_pc, flames_range_max_pc)
struct Node_Render_Normal {
    double normal_global_att_pc, normal_density_boost, normal_intensity;
    bool normal_normalize;
};
GRAPH_REFLECT(Node_Render_Normal, normal_global_att_pc, normal_density_boost, normal_intensity, normal_normalize)
struct Node_Render_Derivative_Normal {
    double derivative_normal_low, derivative_normal_med, derivative_normal_high;
};
GRAPH_REFLECT(Node_Render_Derivative_Normal, derivative_normal_low, derivative_normal_med, derivative_normal_high)
struct Node_Render_Depth {
    double depth_min, depth_max;
};
GRAPH_REFLECT(Node_Render_Depth, depth_min, depth_max)
struct Node_Render_Shapes_Shadow {
    bool shapes_cast_shadows, ground_receives_shadows;
};
GRAPH_REFLECT(Node_Render_Shapes_Shadow, shapes_cast_shadows, ground_receives_shadows)
struct Node_Render_Shapes_Scattering {
    bool ground_receives_scattering;
};
GRAPH_REFLECT(Node_Render_Shapes_Scattering, ground_receives_scattering)
struct Node_Render_Six_Point {
    bool six_points_world_space, six_points_black_background;
    double six_points_density_boost, six_points_exposure, six_points_gamma, six_points_blacks, six_points_whites;
    bool six_points_per_direction_params;
    double six_points_global_att_pc, six_points_global_att_pc_up, six_points_global_att_pc_dn,
        six_points_global_att_pc_rg, six_points_global_att_pc_lt, six_points_global_att_pc_bk,
        six_points_global_att_pc_fr;
};
GRAPH_REFLECT(Node_Render_Six_Point, six_points_world_space, six_points_black_background, six_points_density_boost,
              six_points_exposure, six_points_gamma, six_points_blacks, six_points_whites,
              six_points_per_direction_params, six_points_global_att_pc, six_points_global_att_pc_up,
              six_points_global_att_pc_dn, six_points_global_att_pc_rg, six_points_global_att_pc_lt,
              six_points_global_att_pc_bk, six_points_global_att_pc_fr)

struct Node_Render_Settings {
    Node_Render_Common common;
    Node_Render_Motion_Vector motion_vector;
    Node_Render_Temperature temperature;
    Node_Render_Smoke smoke;
    Node_Render_Flames flames;
    Node_Render_Normal normal;
    Node_Render_Derivative_Normal derivative_normal;
    Node_Render_Depth depth;
    Node_Render_Shapes_Shadow shapes_shadow;
    Node_Render_Shapes_Scattering shapes_scattering;
    Node_Render_Six_Point six_point;
};
GRAPH_REFLECT(Node_Render_Settings, common, motion_vector, temperature, smoke, flames, normal, derivative_normal,
              depth, shapes_shadow, shapes_scattering, six_point)

// One end of a channel mapping. A source channel lists every destination
// channel it feeds; a destination channel holds at most one source.
struct Node_Render_Channel {
    std::vector<Node_Render_Channel*> links;
};

struct Node_Render_Source {
    Capture_Type type = Capture_Type::Render_Viewport;
    std::array<Node_Render_Channel, 4> channels;  // R, G, B, A
    std::array<double, 3> background_color{};
    bool hdr = false;
};

struct Node_Render_Destination {
    std::string name;  // "$(name)" in file names
    std::array<Node_Render_Channel, 4> channels;
    int64_t channel_count = 3;  // 1 to 4
};

struct Node_Render_Row {
    Node_Render_Source src;
    Node_Render_Destination dst;
};

struct Node_Render : graph::Node {
    Capture_Type preview_capture_type = Capture_Type::Render_Viewport;
    Node_Export2_Image_Sizes cached_sizes{};
    bool scale_to_fit = false;
    double display_scale_multiplier = 0;
    int64_t export_preview_idx = 0;
    std::vector<std::unique_ptr<Node_Render_Row>> rows;
    bool expanded;
    Export_Image_Mode export_mode;
    Node_Export2_Image_Sizes sizes;
    bool auto_frames;
    graph::Integer first_frame, unbounded_num_frames, stride_frames;
    bool absolute_frames;
    std::string directory, filename;
    Exported_Image_File_Type file_type;
    EXR_Type exr_type;
    Node_Render_Settings render;
    // State of a running export, kept by the export pipeline.
    bool ready_for_export = false;
    int64_t num_exported_frames = 0;
    // Run-time, never saved: `directory` is used as given (set by the command-line export).
    bool literal_directory = false;
    // Run-time, never saved: a destination fed only by Depth sources is
    // written as a 16-bit PNG over the depths its frame holds instead of the
    // node's Depth Min / Depth Max (set by the command-line export).
    bool depth_over_frame_range = false;
};
GRAPH_REFLECT(Node_Render, expanded, export_mode, sizes, auto_frames, first_frame, unbounded_num_frames,
              stride_frames, absolute_frames, directory, filename, file_type, exr_type, render)

// "row.%d.%s".
std::string row_prefix(int64_t index, std::string_view suffix);

// The first and last timeline frame of the export.
std::pair<double, double> node_render_get_frame_range(const Node_Render& node);
// The row and the position (0 to 3) of a channel of the node's rows; a
// channel of no row stops the program.
std::pair<int64_t, int64_t> node_render_channel_to_indices(const Node_Render& node,
                                                           const Node_Render_Channel* channel);
// The path of one output image: `name` is a row's destination name (or null
// for none), `variables` the project-wide and user variables.
Export_Path node_render_get_filename(const Node_Render& node, const std::string* name, int64_t frame,
                                     const Path_Variables& variables);

void node_render_link_channels(Node_Render_Channel& source, Node_Render_Channel& destination);
void node_render_unlink_all_channels(Node_Render_Channel& channel);
Node_Render_Row& node_render_add_row(Node_Render& node, Capture_Type type, bool at_front);
void node_render_remove_row(Node_Render& node, Node_Render_Row* row);

void render_init(Node_Render& node);
void render_update(Node_Render& node);
void render_get_parameters(Node_Render& node, std::string_view tab, graph::Text_List& result);
void render_read_metadata(Node_Render& node, graph::Metadata_Handler* handler);
void render_write_metadata(Node_Render& node, graph::Metadata_Handler* handler);

// Rows a project may hold.
inline constexpr int64_t max_render_rows = 1001;

graph::Node_Info node_render_info();

}  // namespace nodes
