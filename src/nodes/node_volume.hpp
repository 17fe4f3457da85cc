#pragma once
// The Volume Processing node: post-processes the simulated volume before it
// is rendered or exported. One post-process of the grids (motion blur,
// sharpening or dilation), up to four modulations that remap one grid
// component from another (or from noise or a constant) with optional
// masking, and a slicing mask that fades the volume out towards the walls,
// the ground and the roof of the domain. A graph holds at most one.

#include "graph/node.hpp"
#include "graph/values.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace nodes {

QSE_ENUM(Volume_Post_Process_Type, uint8_t, None, Motion_Blur, Sharpen, Dilate)
QSE_ENUM(MotionBlur_Style, uint8_t, None, Box, Gaussian, Maximum)
QSE_ENUM(Modulation_Source_Elements_Combustion, uint8_t, Smoke, Temperature, Fuel, Flames, Velocity, Vorticity,
         Height, Post_processed_smoke, Post_processed_temperature, Post_processed_fuel, Post_processed_flames,
         Pre_processed_smoke, Pre_processed_temperature, Pre_processed_fuel, Pre_processed_flames,
         Masking_shapes_SDF, Noise, Constant)
QSE_ENUM(Modulation_Target_Elements_Combustion, uint8_t, Smoke, Temperature, Flames, Fuel, Smoke_and_flames,
         All_Components)
QSE_ENUM(Modulation_Operator_Combustion, uint8_t, Replace, Add_Sub, Min, Max, Multiply)
QSE_ENUM(Masking_Source_Elements_Combustion, uint8_t, None, Smoke, Temperature, Fuel, Flames, Velocity, Vorticity,
         Height, Post_processed_smoke, Post_processed_temperature, Post_processed_fuel, Post_processed_flames,
         Pre_processed_smoke, Pre_processed_temperature, Pre_processed_fuel, Pre_processed_flames,
         Masking_shapes_SDF, Noise)

// One remapping of a grid component. Modulation i owns the node's curves
// 3i (per octave), 3i + 1 (remapping) and 3i + 2 (masking).
struct Node_Volume_Modulation {
    bool active;
    Modulation_Source_Elements_Combustion source_combustion;
    Modulation_Target_Elements_Combustion target_combustion;
    Modulation_Operator_Combustion operator_combustion;
    graph::Min_Max_Float source_range, target_range;
    Masking_Source_Elements_Combustion mask_source;
    graph::Min_Max_Float mask_source_range, mask_target_range;
    std::array<double, 3> noise_position;
    double noise_adv, noise_size, noise_speed;
    graph::Integer noise_octaves, noise_seed;
    double noise_lacunarity, noise_gain, constant_amplitude;
};
GRAPH_REFLECT(Node_Volume_Modulation, active, source_combustion, target_combustion, operator_combustion,
              source_range, target_range, mask_source, mask_source_range, mask_target_range, noise_position,
              noise_adv, noise_size, noise_speed, noise_octaves, noise_seed, noise_lacunarity, noise_gain,
              constant_amplitude)

struct Node_Volume : graph::Node {
    double x_minus_border, x_plus_border, y_minus_border, y_plus_border, z_minus_border, z_plus_border;
    double x_minus_width, x_plus_width, y_minus_width, y_plus_width, z_minus_width, z_plus_width;
    double border_mask_ramp;
    bool toggle_sharpening_technique;
    double motionblur_intensity;
    double motionblur_min_intensity;  // not a parameter
    MotionBlur_Style smoke_mb_style, temperature_mb_style, fuel_mb_style, flames_mb_style, colored_smoke_mb_style;
    double sharpen_smoke_intensity, sharpen_fuel_intensity, sharpen_flames_intensity, sharpen_temperature_intensity,
        sharpen_colored_smoke_intensity;
    double dilate_smoke, dilate_temperature, dilate_flames, dilate_fuel, dilate_colored_smoke;
    Volume_Post_Process_Type volume_post_process;
    double dilate_softness;
    std::array<Node_Volume_Modulation, 4> modulations;
};
GRAPH_REFLECT(Node_Volume, x_minus_border, x_plus_border, y_minus_border, y_plus_border, z_minus_border,
              z_plus_border, x_minus_width, x_plus_width, y_minus_width, y_plus_width, z_minus_width, z_plus_width,
              border_mask_ramp, toggle_sharpening_technique, motionblur_intensity, smoke_mb_style,
              temperature_mb_style, fuel_mb_style, flames_mb_style, colored_smoke_mb_style, sharpen_smoke_intensity,
              sharpen_fuel_intensity, sharpen_flames_intensity, sharpen_temperature_intensity,
              sharpen_colored_smoke_intensity, dilate_smoke, dilate_temperature, dilate_flames, dilate_fuel,
              dilate_colored_smoke, volume_post_process, dilate_softness, modulations)

// Adds the three curves of each modulation.
void volume_init(Node_Volume& node);
// "Post Process", the tab of every active modulation and of the one after
// it (so the next can be switched on), "Slicing Mask".
void volume_get_tabs(Node_Volume& node, graph::Text_List& result);
// The post-process items follow the mode of the Simulation node upstream
// (combustion when there is none).
void volume_get_parameters(Node_Volume& node, std::string_view tab, graph::Text_List& result);

graph::Node_Info node_volume_info();

}  // namespace nodes
