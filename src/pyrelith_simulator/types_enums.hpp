#pragma once
// The simulator's enumerations: the choices node parameters offer and that
// the settings records, the uniform blocks and the shaders carry. A value in a
// record, a uniform or the GPU is the enumerator's number, so the numbers are
// fixed (declaration order from 0); project files store the enumerator's name
// (qse::enum_name / qse::enum_from_name).
//
// Enumerations the scene node types declared first are the same types here,
// not copies.

#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/parameter_types.hpp"
#include "qse/enum_names.hpp"

#include <cstdint>
#include <span>
#include <type_traits>

namespace pyrelith_simulator {

// Grid, solver and looping
using nodes::Advection_Accuracy;
using nodes::Advection_Mode;
using nodes::Blending_Curve;
using nodes::Blending_Mode;
using nodes::Mask_Shape;
using nodes::Simulation_Looping_Mode;
using nodes::Simulation_Mode;
using nodes::Upscaler_Setting;
using nodes::Zero_Positioning;
QSE_ENUM(Projection_Iteration_Type, uint8_t, Corner, Vertex)
QSE_ENUM(Master_Scale, uint8_t, X_0_0001, X_0_001, X_0_01, X_0_1, X_1, X_10, X_100, X_1000, X_10000)
QSE_ENUM(Quality_Level, uint8_t, Low, Medium, High, Ultra, Custom)
QSE_ENUM(Bounds_Type, uint8_t, Soft_Bounds, Hard_Lower, Hard_Upper, Hard_Both)

// Volume colouring and ray-marching
using nodes::Flames_Coloring_Type;
using nodes::Smoke_Coloring_Type;
using nodes::Swizzle_Components;
// The only signed 32-bit enumeration: it travels as an int uniform.
QSE_ENUM(Render_Layer, int32_t, Render_Combined, Render_Key, Render_Ambient, Render_Emissive, Render_Scattering,
         Render_Emissive_Scattering, Render_Alpha, Shapes_Combined, Shapes_Key, Shapes_Ambient, Shapes_Emissive,
         Shapes_Scattering, Shapes_Emissive_Scattering, Shapes_Shadow, Shapes_Alpha, Motion_Vector, Albedo, Depth,
         Smoke_mask, Temperature, Flames_mask, Normal, Derivative_Normal, SixPoints1, SixPoints2, Shapes_Shadow_RGB)
QSE_ENUM(SDF_Aa_Mode, uint8_t, None, FXAA)
QSE_ENUM(SOIT_Quality, uint8_t, Low, High)
QSE_ENUM(Volume_Post_Process_Type, uint8_t, None, Motion_Blur, Sharpen, Dilate)
QSE_ENUM(MotionBlur_Style, uint8_t, None, Box, Gaussian, Maximum)
QSE_ENUM(GradientMapMode, uint8_t, Density, Temperature)
QSE_ENUM(Draw_Mode, uint8_t, Raytracer, Preview, Debug, No_Render)
QSE_ENUM(Debug_Slice_Axis, uint8_t, X, Y, Z)

// Sky, ground and lights
QSE_ENUM(Background_Style, uint8_t, None, Uniform_Color, Atmosphere, Shade)
QSE_ENUM(Ground_Style, uint8_t, None, Grid, Checkerboard, Noise, Uniform_Color)
QSE_ENUM(Light_Mode, uint8_t, Directional, Point)

// Capture, compositing and image style
QSE_ENUM(Capture_Type, uint8_t, Render_Viewport, Render_All, Smoke, Emissive_Scattering, Emissive, Scattering,
         Direct_Light, Ambient_Light, Alpha, Depth, Motion_Vector, Sixpoint_TLR, Sixpoint_BBF, Sixpoint_Normal_Map,
         Gradient_Normal_Map, Albedo, Smoke_Mask, Flames_Mask, Temperature, Shapes_All, Shapes_Direct_Light,
         Shapes_Ambient_Light, Shapes_Emissive, Shapes_Scattering, Shapes_Emissive_Scattering, Shapes_Shadow_RGB,
         Shapes_Alpha)
QSE_ENUM(Blend_Mode, uint8_t, Premultiplied_Alpha, Straight_Alpha)
QSE_ENUM(Shape_Rendering_Mode, uint8_t, Ignore, Regular_lit, Regular_unlit, Regular_black, Holdout)
QSE_ENUM(Shape_Masking_Mode, uint8_t, No_masking, Mask_RGB, Mask_RGBA)
QSE_ENUM(Emissive_Alpha_Mode, uint8_t, None, Black_To_Alpha, Luminance)
QSE_ENUM(Export_Component_Mode, uint8_t, R, RG, RGB, RGBA)
using nodes::Color_Remap_Dither_type;
using nodes::Color_Remap_Style;
using nodes::Dither_Mode;
using nodes::Edge_Detect_Style;
using nodes::Rendering_Style;
using nodes::Tonemapping_Mode;

// Export and files
QSE_ENUM(VDB_Grid_Class, uint8_t, Unknown, Level_Set, Fog_Volume, Staggered)
QSE_ENUM(CoordinateSystem, uint8_t, Y_Up_Left_Handed, Y_Up_Right_Handed, Z_Up_Left_Handed, Z_Up_Right_Handed)
QSE_ENUM(Length_Units, uint8_t, Millimeters, Centimeters, Inches, Feet, Meters)
QSE_ENUM(Axis_Conversion_Type, uint8_t, None, Y_Up_To_Z_Up)

// Shapes, emitters and forces
QSE_ENUM(Emit_Type, uint8_t, Sphere, Box, Rounded_Box, Capsule, Torus, Cylinder, Rounded_Cylinder, Tube, Cone,
         Rounded_Cone, Ellipsoid, Hemisphere, Spiral, Particle_System, Particle_System_Capsule, Noise,
         RT_Voxelized_Mesh, Particle_System_Impact)
QSE_ENUM(Primitive_Emit_Type, uint8_t, Sphere, Box, Rounded_Box, Capsule, Torus, Cylinder, Rounded_Cylinder, Tube,
         Cone, Rounded_Cone, Ellipsoid, Hemisphere, Spiral)
QSE_ENUM(Blend_Type, uint8_t, Union, Smooth_Union, Subtraction, Smooth_Subtraction, Intersection,
         Smooth_Intersection, Add, Morph)
QSE_ENUM(Modifier_Type, uint8_t, Rounding, Golf_Ball, Invert, Shell)
QSE_ENUM(Shell_Alignment_Mode, uint8_t, Inward, Centered, Outward)
QSE_ENUM(Warp_Type, uint8_t, Twist, Bend, Repeat, Kifs)
QSE_ENUM(Component_Emission_Type, uint8_t, No_Emission, Add, Add_Clamped, Replace)
QSE_ENUM(Force_Blend_Type, uint8_t, Add, Multiply, Scale, Cross)
QSE_ENUM(Falloff_Type, uint8_t, None, Linear, Quadratic, Cubic, Custom)
QSE_ENUM(Bitmap_Mask_Channels, uint8_t, Channel_None, Channel_R, Channel_G, Channel_B, Channel_A)
QSE_ENUM(Bitmap_Mask_Channels_Extended, uint8_t, Channel_None, Channel_R, Channel_G, Channel_B, Channel_A, Texture_U,
         Texture_V)
QSE_ENUM(Swizzle_Component, uint8_t, R, G, B, A)
QSE_ENUM(UVW_Coordinates_Type, uint8_t, Flow_style_UVW, Advected_UVW)

// Vorticles
QSE_ENUM(Vorticles_Position_Type, uint8_t, FillVolume, Box, Sphere, Line, Spiral)
QSE_ENUM(Vorticles_Orientation_Type, uint8_t, Constant, ShapeAligned, PointToCenter, Random)
QSE_ENUM(Vorticles_Orientation_Axis, uint8_t, Primary, Secondary, Tertiary)
QSE_ENUM(Vorticles_Min_Max_Use, uint8_t, Random, RampUp, RampDown, RampUpDown, RampDownUp)

// Masking and modulation
QSE_ENUM(Modulation_Source_Elements_Combustion, uint8_t, Smoke, Temperature, Fuel, Flames, Velocity, Vorticity,
         Height, Post_processed_smoke, Post_processed_temperature, Post_processed_fuel, Post_processed_flames,
         Pre_processed_smoke, Pre_processed_temperature, Pre_processed_fuel, Pre_processed_flames, Masking_shapes_SDF,
         Noise, Constant)
QSE_ENUM(Masking_Source_Elements_Combustion, uint8_t, None, Smoke, Temperature, Fuel, Flames, Velocity, Vorticity,
         Height, Post_processed_smoke, Post_processed_temperature, Post_processed_fuel, Post_processed_flames,
         Pre_processed_smoke, Pre_processed_temperature, Pre_processed_fuel, Pre_processed_flames, Masking_shapes_SDF,
         Noise)
QSE_ENUM(Modulation_Target_Elements_Combustion, uint8_t, Smoke, Temperature, Flames, Fuel, Smoke_and_flames,
         All_Components)
QSE_ENUM(Modulation_Operator_Combustion, uint8_t, Replace, Add_Sub, Min, Max, Multiply)
QSE_ENUM(Modulation_Elements_simple, uint8_t, Smoke, Temperature)
QSE_ENUM(Modulation_Elements_colored, uint8_t, Smoke, ColorR, ColorG, ColorB)

// Particles
QSE_ENUM(Main_Rendering_Mode, uint8_t, Volumetric, Volumetric_Inject, Particles_Experimental, Hybrid_Experimental)
QSE_ENUM(Particle_Type, uint8_t, Lit, Emissive)
QSE_ENUM(Particle_Blend_Type, uint8_t, Translucent, Additive, Translucent_Additive)
QSE_ENUM(Particle_Emission_Type, uint8_t, Point, Box, Sphere, Ellipsoid, Hemisphere, Cylinder, Spiral, Torus,
         From_Polygons, Not_Allowed, Rounded_Box, Tube, Capsule, Rounded_Cylinder, Cone, Rounded_Cone)
QSE_ENUM(Particle_Emission_Style, uint8_t, Regular, Entangled, Clumped)
QSE_ENUM(Particle_Emission_Condition, uint8_t, Always, Velocity_Higher_Than, Velocity_Lower_Than,
         Inside_Masking_Shape, Outside_Masking_Shape)
QSE_ENUM(Particle_Initial_Color_Type, uint8_t, Uniform_Color, Random_Per_Particle, Per_Particle_Matching_Size,
         Per_Particle_Matching_Lifetime, Position_Based, Cycle_With_Time, Ping_Pong_With_Time, Velocity_Based)
QSE_ENUM(Particle_Initial_Temperature_Type, uint8_t, Uniform_Temperature, Random_Per_Particle,
         Per_Particle_Matching_Size, Per_Particle_Matching_Lifetime, Position_Based, Cycle_With_Time,
         Ping_Pong_With_Time, Velocity_Based)
QSE_ENUM(Particle_Color_Filter_Type, uint8_t, Uniform_Color_Modulation, Modulation_Over_Life, Modulation_Over_Size,
         Modulation_Over_Speed)
QSE_ENUM(Particles_Initial_Velocity_Type, uint8_t, Velocity_None, Velocity_Range, Velocity_Cone,
         Velocity_From_Position)
QSE_ENUM(Particles_Initial_Speed_Type, uint8_t, Velocity_Range, Velocity_Cone, Velocity_From_Position)
QSE_ENUM(Particles_Initial_Position_Type, uint8_t, Center_Position, Range, Sphere)
QSE_ENUM(Particles_Spawn_Type, uint8_t, Single_Burst, Multi_Burst, Continuous)
QSE_ENUM(Particle_Render_Type, uint8_t, Camera_Aligned, Camera_Aligned_Fixed_Size, Velocity_Aligned,
         Velocity_Aligned_Fixed_Size)
QSE_ENUM(Particle_Blur_Type, uint8_t, Uniform, Symmetric, Assymmetric, Reverse_Assymmetric)
QSE_ENUM(Particle_OOB_Type, uint8_t, Ignore, Kill, Stop, Bounce)
QSE_ENUM(Particles_Collision_Type, uint8_t, Ignore, Kill, Kill_and_Generate_Impacts, Collide,
         Collide_and_Generate_Impacts)
using nodes::Particles_Trail_Folding;
using nodes::Particles_Trail_Size;
using nodes::Particles_Trail_Type;
QSE_ENUM(Burst_Trigger_Order, uint8_t, Evenly_distributed, Random, Center_To_Outside, Outside_To_Center,
         X_Axis_Upward, X_Axis_Downward, Y_Axis_Upward, Y_Axis_Downward, Z_Axis_Upward, Z_Axis_Downward, Simultaneous)
QSE_ENUM(Burst_Shape_Type, uint8_t, Sphere, Cylinder, Ring, Hollow_Sphere, Spike)
QSE_ENUM(Burst_Emission_Type, uint8_t, Single_Burst, Repeated_Bursts)
QSE_ENUM(Burst_Distribution_Shape, uint8_t, Box_Random, Box_Evenly_distributed_on_X, Box_Evenly_distributed_on_Y,
         Box_Evenly_distributed_on_Z, Ellipsoid_Random, Ellipsoid_Evenly_Distributed)
QSE_ENUM(Burst_Size_Distribution_Type, uint8_t, Evenly_distributed, Random, Center_To_Outside, Outside_To_Center,
         X_Axis_Upward, X_Axis_Downward, Y_Axis_Upward, Y_Axis_Downward, Z_Axis_Upward, Z_Axis_Downward)

// Models, vector grid, camera and editing
QSE_ENUM(Model_Mask_Mode, uint8_t, Meshes, Bones)
using nodes::Vector_Grid_Vis_Arrow_Color;
using nodes::Vector_Grid_Vis_Arrow_Type;
using nodes::Vector_Grid_Vis_Axis;
using nodes::Vector_Grid_Vis_Mode;
QSE_ENUM(Camera_Projection, uint8_t, Perspective, Orthographic)
QSE_ENUM(Lock_Mode, uint8_t, None, Lock_Position, Lock_Orientation, Lock_Pivot)

// Flag sets: each enumerator is a bit number of a 32-bit word that the
// shaders test bit by bit.
QSE_ENUM(Advect_Collider_Flags, uint32_t, SHOW_COLLIDER, SHADOW_CASTER, COLLIDER_EMIT_LIGHT, DO_COLLISIONS,
         VOLUME_COLLIDER, PARTICLE_COLLIDER)
QSE_ENUM(Advect_Emitter_Flags, uint32_t, SHOW_EMITTER, SHADOW_CASTER)
// All three are retired; the word is still uploaded.
QSE_ENUM(Advect_Simulation_Flags, uint32_t, _ADVECT_BFECC_VELOCITY_DEPRECATED, _SMOKE_DIFFUSION_BY_TEMP_DEPRECATED,
         _DISABLE_STICKY_COLLIDERS_DEPRECATED)

template <class E>
concept Flag_Bit = std::is_same_v<E, Advect_Collider_Flags> || std::is_same_v<E, Advect_Emitter_Flags> ||
                   std::is_same_v<E, Advect_Simulation_Flags>;

// The word with exactly the bits of `bits` set.
template <Flag_Bit E, class... More>
constexpr uint32_t flag_word(E bit, More... more) {
    return (uint32_t{1} << static_cast<uint32_t>(bit)) | (uint32_t{0} | ... | flag_word(more));
}

template <Flag_Bit E>
constexpr bool has_flag(uint32_t word, E bit) {
    return (word & flag_word(bit)) != 0;
}

// The colour-gradient word `Uniforms_Gradients::gradient_flags`. Unlike the
// flag sets above these enumerators are masks, not bit numbers.
enum class Uniforms_Gradients_Flags : uint32_t { SMOKE = 1, FIRE = 2 };
QSE_ENUM_NAMES(Uniforms_Gradients_Flags, SMOKE, FIRE)

// At most this many particle gradients have bits in the word.
inline constexpr int max_particle_gradients = 5;

// The bit enabling the current-colour gradient of particle gradient `index`
// (bits 2 to 6); 0 for an index that has no bit.
constexpr uint32_t gradient_flag_particle_current(int index) {
    return index >= 0 && index < max_particle_gradients ? uint32_t{1} << (2 + index) : 0;
}

// The bit enabling the initial-colour gradient of particle gradient `index`
// (bits 7 to 11); 0 for an index that has no bit.
constexpr uint32_t gradient_flag_particle_initial(int index) {
    return index >= 0 && index < max_particle_gradients ? uint32_t{1} << (7 + index) : 0;
}

// Every enumeration above, in the order of this file (for checks over all of
// them, such as the name round trip of the project file).
std::span<const qse::Enum_Info* const> all_enumerations();

}  // namespace pyrelith_simulator
