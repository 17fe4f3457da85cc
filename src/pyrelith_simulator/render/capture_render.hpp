#pragma once
// Capture renders: one layer of an image export (beauty, light components,
// masks, data layers, shape layers) or the capture preview, rendered with
// the viewport's passes under per-capture settings and composed for export;
// and the six-point lighting maps, one white directional light per direction
// packed into one image or turned into a normal map.

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/models/model_render.hpp"
#include "pyrelith_simulator/render/lighting.hpp"
#include "pyrelith_simulator/render/render_status.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace pyrelith_simulator {

// Renders one capture into `output` (at least three textures); the result is
// at offset 0. Six-point types are not accepted here (a programming error
// that stops the process). Every uniform the capture changes is restored
// before it returns, whatever the status.
Render_Status render_image(Context& ctx, Texture_Name output, Capture_Type capture_type, Blend_Mode blend_mode,
                           bool hdr, uint8_t emissive_alpha_mode, std::array<float, 3> background_color,
                           std::array<float, 2> image_size, std::array<float, 2> camera_pixel_offset,
                           std::array<int32_t, 2> output_size);

// Renders a six-point map into `output` (at least seven textures: offset 0
// the assembled image, offsets 1 to 6 the six directions). The lighting is
// built and read at full resolution (quality multiplier 1) for the whole
// render; the caller's multiplier is restored afterwards.
Render_Status render_sixpoint_image(Context& ctx, Texture_Name output, std::array<int32_t, 2> output_size,
                                    bool normal_map, bool bbf, std::array<float, 2> image_size,
                                    std::array<float, 2> camera_pixel_offset);

// ---- The per-capture-type settings ----------------------------------------

// Which shape rendering mode picks the shape program: the node's, or a fixed one.
enum class Capture_Shapes : uint8_t { Node, Regular_lit, Regular_unlit, Regular_black };

struct Capture_Row {
    Capture_Type type;
    Render_Layer layer;
    Lighting_Options lighting;   // the parts of the light this capture leaves out
    bool keep_flames;            // false: flames and fuel are not drawn and do not scatter
    bool full_volume;            // the full volume program, else the light-weight one
    bool soit_allowed;           // the volume may share its transparency data with the particles
    float render_emissive;       // of the shape pass
    float render_scattering;     // of the shape pass
    Capture_Shapes shapes;
    bool shapes_follow_node;     // false: shapes are always drawn
    bool no_particles;
};

// The row of a capture type; nullptr for the three six-point types.
const Capture_Row* find_capture_row(Capture_Type type);
// The row of a capture type; stops the process for a six-point type.
const Capture_Row& capture_row(Capture_Type type);

// Types 19 ... 26: the shape layers.
bool is_shape_capture(Capture_Type type);

// Whether the volume and the particles share transparency data in this capture.
bool capture_soit(const Simulation_Context& sim, const Capture_Row& row, int64_t compact_particle_count);

// The volume program: the full or light-weight one of the simulation mode,
// in its SOIT form when `soit`.
Program_Type capture_volume_program(Simulation_Mode mode, bool soit, bool full_volume);

// Shapes in the node's Holdout mode cut the volume out of the image (every
// type but the viewport preview and the shapes' coloured shadows).
bool capture_holdout(Capture_Type type, Shape_Rendering_Mode node);

// The shape rendering mode that picks the shape program's shading level.
Shape_Rendering_Mode capture_shapes_mode(const Capture_Row& row, Shape_Rendering_Mode node);
// Shading level of the shape program: 0 lit, 1 unlit, 2 any other mode.
int capture_shape_level(Shape_Rendering_Mode mode);
// The shape program for the mode and the current stacks; nullopt when the
// stacks are too deep for every program.
std::optional<Program_Type> capture_shape_program(const Simulation_Context& sim, Shape_Rendering_Mode mode);

// The switches of the imported-geometry pass (`node` the node's shape mode).
Geometry_Render_Options capture_geometry_options(Capture_Type type, Shape_Rendering_Mode node, bool holdout);

// 1 when the capture's alpha is to be inverted (Alpha and Shapes_Alpha), else 0.
float capture_invert_alpha(Capture_Type type, const Capture_Data& capture);

// The compositing values of the volume ray march.
struct Capture_Volume_Values {
    float enforce_blank_alpha = 1.0f;
    float composite_background = 0.0f;
    float invert_alpha = 0.0f;
    std::array<float, 4> default_background{};
    float sdf_alpha = 1.0f;
    float show_volumetric = 1.0f;
    bool show_masking = false;
    float volumetric_mask_rgb = 1.0f;
    float volumetric_mask_a = 0.0f;
    bool operator==(const Capture_Volume_Values&) const = default;
};
Capture_Volume_Values capture_volume_values(const Capture_Row& row, bool holdout, float invert_alpha,
                                            Shape_Masking_Mode masking, bool show_masking);

// The ground's shadow pass for the types that draw a background.
int32_t capture_ground_shadow_pass(Capture_Type type, const Capture_Data& capture);

// Whether the capture gets bloom and the post-process chain (not in hdr, not
// for the data layers).
bool capture_full_postprocess(Capture_Type type, bool hdr);

// The output offset that holds the raw result before it is copied to offset 0.
int64_t capture_raw_source_offset(Capture_Type type);

// What a capture borrows from the shared settings (the ray-march and
// post-process blocks, the flames' scattering contribution, the lighting
// quality multiplier), put back on every way out of the render so the next
// viewport frame renders with its own settings.
class Borrowed_Render_Uniforms {
public:
    explicit Borrowed_Render_Uniforms(Simulation_Context& sim);
    ~Borrowed_Render_Uniforms();
    Borrowed_Render_Uniforms(const Borrowed_Render_Uniforms&) = delete;
    Borrowed_Render_Uniforms& operator=(const Borrowed_Render_Uniforms&) = delete;

private:
    Simulation_Context& sim_;
    Uniforms_Raymarch raymarch_;
    Uniforms_Postprocess postprocess_;
    float flames_;
    int32_t multiplier_;
};

// ---- Six-point maps ----------------------------------------------------------

// The light direction of six-point direction `index` (0 right, 1 left, 2 up,
// 3 down, 4 forward, 5 back): the normalised camera axes of the ray-march
// block, or the world axes when `world_space`.
std::array<float, 3> sixpoint_light_direction(int index, const Uniforms_Raymarch& block, bool world_space);

// The shadowing attenuation of direction `index` (a fraction, not percent).
float sixpoint_attenuation(int index, const Capture_Data& capture, bool normal_map);

// The directions a map needs: [first, last] inclusive.
struct Sixpoint_Directions {
    int first = 0;
    int last = 5;
    bool operator==(const Sixpoint_Directions&) const = default;
};
Sixpoint_Directions sixpoint_directions(bool normal_map, bool bbf);

}  // namespace pyrelith_simulator
