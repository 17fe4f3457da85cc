#pragma once
// The simulator's enumerations: the choices node parameters offer and that
// the settings records, the uniform blocks and the shaders carry. A value in a
// record, a uniform or the GPU is the enumerator's number, so the numbers are
// fixed (declaration order from 0); project files store the enumerator's name
// (qse::enum_name / qse::enum_from_name).
//
// Enumerations the scene node types declared first are the same types here,
// not copies.

#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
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
using nodes::Master_Scale;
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
using nodes::Volume_Post_Process_Type;
using nodes::MotionBlur_Style;
QSE_ENUM(GradientMapMode, uint8_t, Density, Temperature)
QSE_ENUM(Draw_Mode, uint8_t, Raytracer, Preview, Debug, No_Render)
QSE_ENUM(Debug_Slice_Axis, uint8_t, X, Y, Z)

// Sky, ground and lights
using nodes::Background_Style;
using nodes::Ground_Style;
QSE_ENUM(Light_Mode, uint8_t, Directional, Point)

// Capture, compositing and image style
using nodes::Capture_Type;
using nodes::Blend_Mode;
using nodes::Shape_Rendering_Mode;
using nodes::Shape_Masking_Mode;
using nodes::Emissive_Alpha_Mode;
QSE_ENUM(Export_Component_Mode, uint8_t, R, RG, RGB, RGBA)
using nodes::Color_Remap_Dither_type;
using nodes::Color_Remap_Style;
using nodes::Dither_Mode;
using nodes::Edge_Detect_Style;
using nodes::Rendering_Style;
using nodes::Tonemapping_Mode;

// Export and files
using nodes::VDB_Grid_Class;
using nodes::CoordinateSystem;
using nodes::Length_Units;
QSE_ENUM(Axis_Conversion_Type, uint8_t, None, Y_Up_To_Z_Up)

// Shapes, emitters and forces
QSE_ENUM(Emit_Type, uint8_t, Sphere, Box, Rounded_Box, Capsule, Torus, Cylinder, Rounded_Cylinder, Tube, Cone,
         Rounded_Cone, Ellipsoid, Hemisphere, Spiral, Particle_System, Particle_System_Capsule, Noise,
         RT_Voxelized_Mesh, Particle_System_Impact)
using nodes::Primitive_Emit_Type;
using nodes::Blend_Type;
using nodes::Modifier_Type;
using nodes::Shell_Alignment_Mode;
QSE_ENUM(Warp_Type, uint8_t, Twist, Bend, Repeat, Kifs)
using nodes::Component_Emission_Type;
QSE_ENUM(Force_Blend_Type, uint8_t, Add, Multiply, Scale, Cross)
using nodes::Falloff_Type;
using nodes::Bitmap_Mask_Channels;
using nodes::Bitmap_Mask_Channels_Extended;
QSE_ENUM(Swizzle_Component, uint8_t, R, G, B, A)
QSE_ENUM(UVW_Coordinates_Type, uint8_t, Flow_style_UVW, Advected_UVW)

// Vorticles
using nodes::Vorticles_Position_Type;
using nodes::Vorticles_Orientation_Type;
using nodes::Vorticles_Orientation_Axis;
using nodes::Vorticles_Min_Max_Use;

// Masking and modulation
using nodes::Modulation_Source_Elements_Combustion;
using nodes::Masking_Source_Elements_Combustion;
using nodes::Modulation_Target_Elements_Combustion;
using nodes::Modulation_Operator_Combustion;
QSE_ENUM(Modulation_Elements_simple, uint8_t, Smoke, Temperature)
QSE_ENUM(Modulation_Elements_colored, uint8_t, Smoke, ColorR, ColorG, ColorB)

// Particles
QSE_ENUM(Main_Rendering_Mode, uint8_t, Volumetric, Volumetric_Inject, Particles_Experimental, Hybrid_Experimental)
using nodes::Particle_Type;
using nodes::Particle_Blend_Type;
using nodes::Particle_Emission_Type;
using nodes::Particle_Emission_Style;
using nodes::Particle_Emission_Condition;
using nodes::Particle_Initial_Color_Type;
using nodes::Particle_Initial_Temperature_Type;
using nodes::Particle_Color_Filter_Type;
using nodes::Particles_Initial_Velocity_Type;
using nodes::Particles_Initial_Speed_Type;
using nodes::Particles_Initial_Position_Type;
using nodes::Particles_Spawn_Type;
using nodes::Particle_Render_Type;
using nodes::Particle_Blur_Type;
using nodes::Particle_OOB_Type;
using nodes::Particles_Collision_Type;
using nodes::Particles_Trail_Folding;
using nodes::Particles_Trail_Size;
using nodes::Particles_Trail_Type;
using nodes::Burst_Trigger_Order;
using nodes::Burst_Shape_Type;
using nodes::Burst_Emission_Type;
using nodes::Burst_Distribution_Shape;
using nodes::Burst_Size_Distribution_Type;

// Models, vector grid, camera and editing
using nodes::Model_Mask_Mode;
using nodes::Vector_Grid_Vis_Arrow_Color;
using nodes::Vector_Grid_Vis_Arrow_Type;
using nodes::Vector_Grid_Vis_Axis;
using nodes::Vector_Grid_Vis_Mode;
using nodes::Camera_Projection;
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
