#pragma once
// The simulator's settings records: `Simulation_Context` (everything one
// solver step and one render need), `Shading_Context` (lighting, sky, ground
// and lights), the particle emitter record and the GPU storage-buffer records
// that the passes copy into buffers as whole blocks.
//
// The set-up refills the settings every frame from the node graph; the frame
// step folds them into its change hash field by field through the field lists
// of record_fields.hpp (`for_each_field`), leaving out the fields marked
// `no_hash` there.

#include "pyrelith_simulator/gpu/settings_lists.hpp"
#include "pyrelith_simulator/gpu/types_enums.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace qam {
struct Context;
}

namespace pyrelith_simulator {

using f32x4x4 = std::array<float, 16>;  // column-major
using i64x2 = std::array<int64_t, 2>;
using i64x3 = std::array<int64_t, 3>;

// Described with the imported models; the settings only point at them.
struct Model;
struct Asset;

// ---- Shading and lights -------------------------------------------------

// A sun or a directional light.
struct Directional_Light_Data {
    float azimuth, elevation, intensity;
    f32x3 color;
    float inherit_sun;  // how much the light takes over the sky's sun
};

struct Point_Light_Data {
    f32x3 position;
    float intensity;
    float bulb_size;  // radius of the emitting sphere
    f32x3 color;
};

struct Ambient_Light_Data {
    float light_intensity;
    f32x3 color;
    float shadowing;
    f32x3 occlusion_color;
    float inherit_sky;
};

struct Spot_Light_Data {
    f32x3 position;
    float azimuth, elevation;
    float cone_angle, penumbra_ramp, penumbra_angle;
    float intensity;
    float bulb_size;
    f32x3 color;
};

using Light_Data = std::variant<Point_Light_Data, Directional_Light_Data, Ambient_Light_Data, Spot_Light_Data>;

struct Skybox_Data {
    bool has_sun;
    Directional_Light_Data sun_light_data;
    Background_Style background_style;
    f32x3 background_color;
    f32x3 background_secondary_color;
    float background_intensity;
    float background_atm_MIE;
    float background_atm_RAYLEIGH;
    f32x3 background_atm_color;
    float background_shade_min, background_shade_max;
};

struct Ground_Data {
    Ground_Style ground_style;
    float ground_distance, ground_scale, ground_lit_radius, ground_shadow;
    f32x3 ground_grid_color;
    f32x3 ground_primary, ground_secondary;
    f32x3 ground_major_grid, ground_minor_grid;
    f32x3 ground_axis_x, ground_axis_y;
    float ground_axis_thickness, ground_major_thickness, ground_minor_thickness;
    float ground_grid_smoothing;
};

struct Shading_Context {
    bool has_shading;  // filled for this frame; while false the shape-injection lighting does nothing
    f32x3 extinction_color;
    float max_shadow_density;
    float shadow_softness;
    float scattering_radius;  // in voxels of each mip level
    float scattering_occlusion;
    float scattering_intensity;
    float scattering_intensity_shapes;
    float scattering_intensity_ground;
    float scattering_attenuation;
    f32x3 scattering_tinting;
    float shadowing_intensity;  // percent
    float shadowing_scattering;
    float shapes_shadowing_intensity;  // percent
    float powder_intensity;
    float mopf_attenuation, mopf_contribution, mopf_phase_attenuation, mopf_phase_excentricity;
    int64_t mopf_octaves;
    float masking_low_freq, masking_med_freq, masking_hi_freq;
    f32x3 color_fuel;
    f32x4 color_dense_smoke;
    f32x4 color_thin_smoke;
    float blackbody_intensity;
    bool has_skybox;
    Skybox_Data skybox_data;
    bool has_ground;
    Ground_Data ground_data;
    std::vector<Light_Data> lights_data;  // every light of the scene, in graph order
};

// ---- Particle emitters --------------------------------------------------

inline constexpr int color_gradient_samples = 256;

// A colour gradient sampled at 256 evenly spaced positions from 0 to 1, RGBA.
struct Color_Gradient_Data {
    std::array<f32x4, color_gradient_samples> colors;
};

// One particle emitter as the simulator needs it. Ranges are (minimum,
// maximum) pairs from which each particle draws its value.
struct Particles_Emitter_Data {
    f32x3 position, rotation;
    f32x3 previous_position, previous_rotation;
    f32x3 penultimate_position, penultimate_rotation;
    f32x4 rotation_q, previous_rotation_q, penultimate_rotation_q;
    bool has_initial_color_gradient;
    bool has_color_over_life_gradient;
    Color_Gradient_Data initial_color_gradient_data;
    Color_Gradient_Data color_over_life_gradient_data;
    float part_emission_rate;
    bool part_emitter_active;
    float part_emission_burst_size;
    bool part_emitter_burst;
    Particle_Blend_Type part_blend_type;
    Particle_Type part_type;
    Particle_Emission_Type part_emission_type;
    int64_t part_polygons_model_index;
    int64_t part_polygons_emission_mask;
    Particle_Emission_Style part_emission_style;
    Particle_Emission_Condition part_emission_cond;
    float part_emission_density;
    int32_t part_style_entangled_count;
    int32_t part_style_clumped_count;
    float part_style_clumped_size;
    float part_emission_cluster_size;
    float particles_min_size, particles_max_size;
    float particles_min_mass, particles_max_mass;
    float particles_min_physics, particles_max_physics;
    float particles_min_lifetime, particles_max_lifetime;
    Particle_Initial_Color_Type particles_initial_color_type;
    Particle_Initial_Temperature_Type particles_initial_temperature_type;
    Particle_Color_Filter_Type particles_color_filter_type;
    double part_emission_velocity_ref;
    f32x3 part_emission_box_size;
    float part_emission_box_bevel;
    float part_emission_sphere_radius;
    f32x3 part_emission_ellipsoid_size;
    float part_emission_cylinder_height, part_emission_cylinder_radius;
    float part_emission_tube_thickness;
    float part_emission_spiral_radius;
    float part_emission_torus_minor_radius, part_emission_torus_major_radius;
    float part_emission_spiral_revolutions, part_emission_spiral_height, part_emission_spiral_pinching;
    bool part_emission_surface;
    float part_emission_jitter;
    int32_t part_trail_group;
    int32_t part_trail_folding;
    Particles_Initial_Velocity_Type part_initial_velocity_type;
    f32x3 part_cone_direction;
    f32x3 pos_force_offset;
    f32x3 part_min_speed, part_max_speed;
    bool part_extreme_speed;
    bool part_cone_inherited;
    float part_cone_spread, part_cone_filled, part_cone_rounding;
    float part_emit_min, part_emit_max;
    float part_speed_scale;
    float part_inject_smoke, part_inject_flames, part_inject_fuel;
    int32_t part_inject_temperature_ramp;
    float part_inject_temperature_min, part_inject_temperature_max;
    float part_inject_velocity;
    float particles_velocity_transfer;
    float part_colliders_repulsion_distance, part_colliders_repulsion_intensity;
    float particles_force_rnd_coherent;
    float particles_bounciness_min, particles_bounciness_max;
    float particles_friction_min, particles_friction_max;
    float particles_occlusion;
    bool particles_color_filter_flip;
    float particles_filter_min, particles_filter_max;
    f32x4 particles_initial_color;
    f32x4 particles_modulation_color;
    float part_display_scale;
    float particles_color_boost;
    float particles_alpha;
    float particles_alpha_att, particles_color_att;
    int32_t particles_size_curve;
    float particles_time_rnd;
    float particles_cycle_duration;
    float particles_max_speed;
    float particles_noise_frequency, particles_noise_speed;
    float particles_fading_rate;
    float part_smoke_fading_rate, part_flames_fading_rate, part_temperature_fading_rate, part_fuel_fading_rate,
        part_velocity_fading_rate;
    float part_bounce_randomization;
    float part_tightness;
    float part_gravity_intensity;
    float part_velocity_damping;
    float particles_fading_probability;
    float particles_velocity_scale;
    Particle_Render_Type particles_render_type;
    Particle_Blur_Type particles_blur_type;
    float particles_velocity_limit;
    float particles_sharpness, particles_roundness;
    bool part_emission_frozen;
    bool part_injection;
    Particle_OOB_Type part_bound_type, part_ground_type;
    bool part_render;
    bool part_inject_light;
    bool part_inject_occlusion;  // only for Lit particles
    float part_unfreeze_min_simulation_force, part_unfreeze_min_particles_force;
    bool part_unfreeze_with_collision, part_unfreeze_with_mask;
    bool part_pause_until_unfreeze;
    int32_t part_curve_fade;
    int32_t seed;
    int32_t flags;
    int32_t start_shape, num_shapes;  // shape stack in uniforms_distance_ops_particles
};

// ---- GPU storage-buffer records (std430, little-endian) -----------------

// One force node.
struct Force {
    f32x4 rot;  // quaternion x, y, z, w
    f32x3 pos;
    float scale;
    int32_t type;
    std::array<float, 12> params;
    std::array<float, 7> chaos_params;
    std::array<uint32_t, 4> weighting_params;  // two half floats per word, low half first
    int32_t start_shapes, num_shapes;
    b32 curl_noise;
    b32 should_display;
};

// One signed-distance operation of a shape stack (a run of consecutive
// records that owners refer to by first index and count).
struct Distance_Op {
    f32x4 rot;
    f32x3 pos;
    float scale;
    f32x4 previous_rot;
    f32x3 previous_pos;
    float previous_scale;
    int32_t type;
    std::array<float, 7> params;
    std::array<int32_t, 2> reserved;  // 0
    int32_t particles_info;
    b32 is_moving;
};

// One shape particle.
struct Particle_GPU {
    f32x3 position;
    float size;
    f32x3 velocity;
    float current_life;
    f32x4 rotational_speed;  // quaternion
    f32x3 impact_position;
    float impact_size;
};

// The compact per-emitter record of the GPU particle system.
struct GPU_Particle_Emitter {
    float fading_rate, velocity_scale, alpha_att, particles_occlusion, roundness;
    int32_t blur_type;
    float velocity_limit, sharpness, tightness_att, fixed_size;
    int32_t particles_color_filter_type;
    float part_smoke_fading_rate, particles_filter_min, particles_filter_max, part_flames_fading_rate,
        part_temperature_fading_rate, part_fuel_fading_rate, part_velocity_fading_rate, part_bounce_randomization,
        part_tightness;
    f32x4 particles_modulation_color;
    float part_display_scale, part_gravity_intensity, part_velocity_damping, color_att,
        part_colliders_repulsion_distance, part_colliders_repulsion_intensity;
    int32_t part_blend_type, flags, part_bound_type, part_ground_type;
    float particles_color_boost;
    int32_t curve_fade_id, size_curve, start_shape, num_shapes, seed;
    float part_unfreeze_min_simulation_force, part_unfreeze_min_particles_force;
    float dummy2, dummy3;
};

// The shader-side structures of the same names read these byte for byte.
#define PYS_AT(T, f, off) static_assert(offsetof(T, f) == (off), #T "." #f " must sit at byte " #off);
static_assert(sizeof(Force) == 144 && alignof(Force) == 4);
PYS_AT(Force, rot, 0) PYS_AT(Force, pos, 16) PYS_AT(Force, scale, 28) PYS_AT(Force, type, 32)
PYS_AT(Force, params, 36) PYS_AT(Force, chaos_params, 84) PYS_AT(Force, weighting_params, 112)
PYS_AT(Force, start_shapes, 128) PYS_AT(Force, num_shapes, 132) PYS_AT(Force, curl_noise, 136)
PYS_AT(Force, should_display, 140)
static_assert(sizeof(Distance_Op) == 112 && alignof(Distance_Op) == 4);
PYS_AT(Distance_Op, rot, 0) PYS_AT(Distance_Op, pos, 16) PYS_AT(Distance_Op, scale, 28)
PYS_AT(Distance_Op, previous_rot, 32) PYS_AT(Distance_Op, previous_pos, 48) PYS_AT(Distance_Op, previous_scale, 60)
PYS_AT(Distance_Op, type, 64) PYS_AT(Distance_Op, params, 68) PYS_AT(Distance_Op, reserved, 96)
PYS_AT(Distance_Op, particles_info, 104) PYS_AT(Distance_Op, is_moving, 108)
static_assert(sizeof(Particle_GPU) == 64 && alignof(Particle_GPU) == 4);
PYS_AT(Particle_GPU, position, 0) PYS_AT(Particle_GPU, size, 12) PYS_AT(Particle_GPU, velocity, 16)
PYS_AT(Particle_GPU, current_life, 28) PYS_AT(Particle_GPU, rotational_speed, 32)
PYS_AT(Particle_GPU, impact_position, 48) PYS_AT(Particle_GPU, impact_size, 60)
static_assert(sizeof(GPU_Particle_Emitter) == 176 && alignof(GPU_Particle_Emitter) == 4);
PYS_AT(GPU_Particle_Emitter, blur_type, 20) PYS_AT(GPU_Particle_Emitter, fixed_size, 36)
PYS_AT(GPU_Particle_Emitter, particles_color_filter_type, 40) PYS_AT(GPU_Particle_Emitter, part_tightness, 76)
PYS_AT(GPU_Particle_Emitter, particles_modulation_color, 80) PYS_AT(GPU_Particle_Emitter, part_display_scale, 96)
PYS_AT(GPU_Particle_Emitter, part_colliders_repulsion_intensity, 116)
PYS_AT(GPU_Particle_Emitter, part_blend_type, 120) PYS_AT(GPU_Particle_Emitter, part_ground_type, 132)
PYS_AT(GPU_Particle_Emitter, particles_color_boost, 136) PYS_AT(GPU_Particle_Emitter, curve_fade_id, 140)
PYS_AT(GPU_Particle_Emitter, seed, 156) PYS_AT(GPU_Particle_Emitter, part_unfreeze_min_simulation_force, 160)
PYS_AT(GPU_Particle_Emitter, dummy2, 168) PYS_AT(GPU_Particle_Emitter, dummy3, 172)
#undef PYS_AT
static_assert(std::is_trivially_copyable_v<Force> && std::is_trivially_copyable_v<Distance_Op> &&
              std::is_trivially_copyable_v<Particle_GPU> && std::is_trivially_copyable_v<GPU_Particle_Emitter>);

// The two half floats of a weighting word, low half first.
uint32_t pack_half2(float low, float high);
std::array<float, 2> unpack_half2(uint32_t word);

// ---- Sub-records of the simulation settings -----------------------------

// One line of a projection recipe.
struct Multigrid_Node {
    int64_t level;  // 0 is the full grid
    Projection_Iteration_Type type;
    int64_t iterations;
    double weight;
};

// One entry of the model-buffer book.
struct Arena_Region {
    uint64_t offset;
    uint64_t size;
    b32 free;
};

// The book of byte ranges in use in the model buffer.
struct Arena {
    std::vector<Arena_Region> regions;
};

// Global particle settings.
struct Particles_Data {
    Main_Rendering_Mode main_rendering_mode;
    bool has_particles;
    int64_t part_particle_pool_M;
    bool part_HQ_rendering;
    float part_display_scale;
    float part_simulation_connected;
    int64_t part_trail_group;
    int64_t part_trail_folding;
    float part_trail_color_attenuation;
    float part_trail_sphere_radius;
    float part_trail_sphere_stretch;
    float part_trail_inertia;
    float part_trail_inverted_ramp;
    Particles_Trail_Type part_trail_type;
};

// What a capture or export render produces.
struct Capture_Data {
    Capture_Type capture_type;
    Blend_Mode blend_mode;
    f32x3 preview_background_color;
    bool invert_render_alpha;
    bool invert_shapes_alpha;
    Shape_Rendering_Mode shapes_rendering;
    Shape_Masking_Mode shapes_masking;
    bool volume_occludes_particles;
    bool particles_occlude_volume;
    bool volume_rendered;
    bool particles_rendered;
    float outer_blur_radius, inner_blur_radius;
    float temperature_range_min, temperature_range_max;
    float smoke_range_min_pc, smoke_range_max_pc;
    float flames_range_min_pc, flames_range_max_pc;
    float normal_global_att_pc;
    float normal_density_boost;
    float normal_intensity;
    bool normal_normalize;
    float derivative_normal_low, derivative_normal_med, derivative_normal_high;
    float depth_min, depth_max;
    bool shapes_cast_shadows;
    bool ground_receives_shadows;
    bool ground_receives_scattering;
    float alpha_range_min, alpha_range_max;
    bool six_points_per_direction_params;
    float six_points_global_att_pc;
    float six_points_global_att_pc_up, six_points_global_att_pc_dn, six_points_global_att_pc_rg,
        six_points_global_att_pc_lt, six_points_global_att_pc_bk, six_points_global_att_pc_fr;
    bool six_points_world_space;
    bool six_points_black_background;
    float six_points_density_boost;
    bool six_points_flames_mask;
    float six_points_exposure, six_points_gamma, six_points_blacks, six_points_whites;
};

struct Debug_Data {
    bool show_vorticles;
    bool show_masking;
    bool in_debugger;
};

struct Scene_Data {
    Rendering_Style rendering_style;
};

// The backplate image or image sequence.
struct Backplate {
    bool active;
    bool animated;  // a numbered sequence; `current_frame` selects the image
    int64_t frame_rate;
    int64_t first_frame;
    int64_t current_frame;  // 0 = the file named by `filename`
    Blend_Mode blend_mode;
    std::string filename;
    std::string last_filepath;  // the image held in the backplate texture; empty before the first load
    std::string failed_filepath;  // the last image that could not be loaded: not read again until the path changes
    std::string missing_filepath;  // the name last reported as missing: reported again only once it changes
    float pixel_aspect_ratio = 1;  // of the image held: a pixel's width over its height
};

// Identity of the imported vector field.
struct Vector_Field_Data {
    uint64_t vectors_hash;
    uint64_t filename_hash;
};

// Diffusion accumulated over steps per channel.
struct Diffusion_State {
    float cumulative_smoke_variance, cumulative_temperature_variance, cumulative_fuel_variance,
        cumulative_flames_variance, cumulative_color_variance, cumulative_viscosity_variance;
};

inline constexpr int max_models = 4;

// ---- The simulation settings --------------------------------------------

struct Simulation_Context {
    // Frame, camera matrices and step flags
    qam::Context* qam_ctx;  // no_hash
    i64x2 render_size;
    i64x2 output_size;
    float cam_aspect;
    float viewport_aspect;
    f32x4x4 model_mat;
    f32x4x4 pvm_mat;
    bool is_frozen;
    bool should_capture_loop;
    bool should_reset_loop;
    bool should_step_loop;
    bool should_blend_loop;
    bool should_hard_reset;
    bool should_soft_reset;
    bool should_step;
    bool should_display_first_interval;
    bool should_display_static_blend;
    bool vol_connect, part_connect, sim_connect;

    // Time and looping
    double loop_time_sim;
    double invocation_time_sim;
    i64x2 loop_bounds;
    int64_t steps;
    int64_t looped_progress_steps;
    int64_t looped_cycles_count;
    int64_t looped_absolute_steps;
    float looped_progress_fraction;
    int64_t frameID;
    int64_t frame_oddness;
    bool reset_at_loop;
    double simulation_time;  // uploaded as time_in_seconds
    double simulation_time_secondary;
    double simulation_time_first_interval;
    double simulation_time_second_interval;

    // The Simulation node's settings, in the solver's units (the lists of
    // nodes/solver_settings.hpp).
    PYS_SETTING_FIELDS(NODES_GRID_SETTINGS)
    PYS_SETTING_FIELDS(NODES_TIME_SETTINGS)
    PYS_SETTING_FIELDS(NODES_ADVECTION_SETTINGS)
    PYS_SETTING_FIELDS(NODES_BOUNDARY_SETTINGS)
    PYS_SETTING_FIELDS(NODES_VORTICITY_SETTINGS)
    PYS_SETTING_FIELDS(NODES_PROJECTION_SETTINGS)
    PYS_SETTING_FIELDS(NODES_PROJECTION_CONTROLS)
    f32x3 zero_position_in_units;
    std::vector<std::vector<Multigrid_Node>> projection_recipe;  // no_hash

    // Viewport render switches
    bool vp_checkerboard_rendering;
    bool vp_disable_checkerboard_part;
    bool raymarch_accelerator;
    bool raymarch_accelerator_mip;
    bool raymarch_accelerator_fullres;
    float bloom_intensity;

    // Vorticles
    bool vorticles_active;
    int32_t vorticles_count;
    int32_t vorticles_seed;
    float vorticles_min_size, vorticles_max_size;
    float vorticles_ramp;
    float vorticles_min_velocity, vorticles_max_velocity;
    float vorticles_min_push_velocity, vorticles_max_push_velocity;
    float vorticles_min_life, vorticles_max_life;
    float vorticles_advection;
    float vorticles_damping;
    int32_t vorticles_spawn_position_type;  // Vorticles_Position_Type
    int32_t vorticles_spawn_rotation_type;  // Vorticles_Orientation_Type
    float vorticles_param0, vorticles_param1, vorticles_param2, vorticles_param3, vorticles_param4, vorticles_param5,
        vorticles_param6, vorticles_param7;
    f32x3 vorticles_orientation_const;
    int32_t vorticles_spawn_rotation_axis;  // Vorticles_Orientation_Axis
    bool vorticles_invert_rotation_axis;
    bool vorticles_randomize_rotation_axis;
    f32x3 vorticles_randomize_position;
    float vorticles_randomize_orientation;
    int32_t vorticles_size_spreading;  // Vorticles_Min_Max_Use
    f32x3 vorticles_position;
    f32x4 vorticles_rotation;  // quaternion
    bool vorticles_surface;

    // Volume colouring
    bool unlit_mode;
    float fuel_density_scale, fuel_density_min;
    float smoke_density_scale, smoke_density_min;
    float smoke_density_clamp;
    float flames_density_scale, flames_density_min;
    f32x4 color_thin_smoke;
    f32x4 color_dense_smoke;
    int32_t smoke_coloring_source;  // Smoke_Coloring_Type
    float smoke_remap_offset, smoke_remap_scale, smoke_remap_ramp;
    float smoke_remap_offset_temp, smoke_remap_scale_temp;
    bool smoke_remap_by_temp;
    float smoke_R_ramp, smoke_G_ramp, smoke_B_ramp;
    bool element_fuel_level;
    bool element_smoke_level;

    // Camera
    float cam_fov;
    f32x3 cam_f, cam_r, cam_u;
    f32x3 cam_pos;
    bool use_orthographic;
    float orthographic_width;

    // Shape, force and particle lists (uploaded into storage buffers)
    std::vector<Force> uniforms_forces;
    std::vector<Force> uniforms_particles_forces;
    std::vector<Distance_Op> uniforms_distance_ops;
    std::vector<Distance_Op> uniforms_distance_ops_colliders;
    std::vector<Distance_Op> uniforms_distance_ops_particles;
    std::vector<Distance_Op> uniforms_distance_ops_masks;
    std::vector<Particle_GPU> uniforms_particles;
    std::vector<GPU_Particle_Emitter> gpu_particles_emitters_data;
    int64_t uniforms_distance_ops_max_depth;
    int64_t uniforms_distance_ops_colliders_max_depth;
    int64_t uniforms_distance_ops_particles_max_depth;
    int64_t uniforms_distance_ops_masks_max_depth;
    int64_t sdf_stack_depth;

    // Vector-grid display
    bool vector_grid_do;
    uint64_t vector_grid_hash;
    float vector_grid_density;
    int64_t vector_grid_mode;  // Vector_Grid_Vis_Mode
    float vector_grid_offset;
    int64_t vector_grid_axis;  // Vector_Grid_Vis_Axis
    int64_t vector_grid_type;  // Vector_Grid_Vis_Arrow_Type
    int64_t vector_grid_id;
    i32x3 vector_grid_size;
    int64_t vector_grid_max_index;
    uint32_t vector_grid_render_handle;
    int32_t curve_fade_id;

    // Uniform blocks
    Uniforms_Masking masking_uniforms;
    Uniforms_Colliders collision_uniforms;
    Uniforms_Gradients uniforms_gradients;
    Uniforms_Postprocess uniforms_postprocess;
    Uniforms_Postprocess_Secondary uniforms_postprocess_secondary;
    Uniforms_Raymarch uniforms_raymarch;
    Uniforms_Advect advection_uniforms;
    Uniforms_Advect_Limited advection_uniforms_limited;  // the lighting passes' emitters

    // Scattering contributions
    float flames_contribution_to_scattering;
    float direct_contribution_to_scattering;
    float particles_contribution_to_scattering;

    // Storage buffers (GPU buffer names; 0 when not created)
    uint32_t ssbo_stats;
    uint32_t ssbo_debug;
    uint32_t ssbo_particles;
    uint32_t ssbo_particles_feedback;
    uint32_t ssbo_distance_fields;
    uint32_t ssbo_distance_fields_collider;
    uint32_t ssbo_distance_fields_particles;
    uint32_t ssbo_distance_fields_masks;
    uint32_t ssbo_forces;
    uint32_t ssbo_voxelization_vertices;
    uint32_t ssbo_vorticles;
    Arena model_arena;
    int64_t ssbo_model_size;
    uint32_t ssbo_model;
    int64_t ssbo_transformed_vertices_size;
    uint32_t ssbo_transformed_vertices;
    uint32_t ssbo_soit_volume;
    uint32_t ssbo_vector_grid;
    int64_t ssbo_vector_grid_size;
    // Per-work-group trace bounds of the cubic advection, and their bytes.
    uint32_t ssbo_advect_group_bounds;
    int64_t ssbo_advect_group_bounds_size;
    // The blocks the collider extrapolation fills, listed on the GPU with
    // the counts of their indirect dispatch, and the buffer's bytes.
    uint32_t ssbo_extrapolation_blocks;
    int64_t ssbo_extrapolation_blocks_size;
    uint32_t limited_triangles_count;

    // Quality
    int32_t lighting_quality_multiplier;  // simulation resolution / shadow-volume resolution
    int64_t viewport_lighting_quality;
    int64_t export_lighting_quality;
    SDF_Aa_Mode viewport_SDF_aa;
    SOIT_Quality viewport_SOIT_quality;
    SDF_Aa_Mode export_SDF_aa;
    SOIT_Quality export_SOIT_quality;
    Volume_Post_Process_Type volume_post_process;

    // Particles, models and the rest
    Particles_Data particles_data;
    float part_velocity_damping;
    // A tint over every GPU particle's colour and alpha that nothing in the
    // scene sets: it must stay neutral, or every particle draws transparent.
    f32x4 particles_modulation_color{1, 1, 1, 1};
    std::vector<Particles_Emitter_Data> particles_emitters_data;
    std::vector<Particles_Emitter_Data> particles_emitters_sim_data;
    std::vector<double> particles_emitters_remaining;
    std::array<Model*, max_models> models;
    std::vector<Asset*> assets;  // no_hash
    Capture_Data capture_data;
    Debug_Data debug_data;
    Scene_Data scene_data;
    Backplate backplate;
    Vector_Field_Data vf_data;
    Diffusion_State diffusion_state;
    int64_t vorticles_pool_size;
};

// The frame's alternation: flips `frame_oddness` (new = 1 - old) and stores
// the new value in the ray-march and post-process blocks.
void advance_frame_oddness(Simulation_Context& sim);

// The program tier of a pass that evaluates shape stacks, by the deepest
// stack it reads: 2, 4, 8 or 16 (compiled with capacities 2, 4, 8 and 21);
// 0 when the stack is too deep for every tier and the pass must be skipped.
constexpr int shape_stack_tier(int64_t depth) {
    if (depth < 3) return 2;
    if (depth < 5) return 4;
    if (depth < 9) return 8;
    if (depth < 22) return 16;
    return 0;
}

}  // namespace pyrelith_simulator

