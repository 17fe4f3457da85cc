/*
 * Turns the sky, light and ground settings into shader values and runs the sky and ground programs
 * with them. The conversion functions scale percentages to fractions, angles to directions or
 * cosines and lengths to voxels, and replace NaNs and infinities with 0; the upload helpers then
 * send the results. The ground is drawn by one first pass and then one pass per light, each with
 * the image so far bound as input. It can be limited to the rows where a camera ray can meet the
 * plane. The sky program also has a small run that refreshes just the palette, which the ground
 * passes read.
 */
#include "pyrelith_simulator/render/sky_ground.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>
#include <type_traits>

namespace pyrelith_simulator {

namespace {

// Settings arrive from the user's nodes: a NaN or an infinity must not reach
// a shader, where it would spread over the whole image.
float finite(float v) { return std::isfinite(v) ? v : 0.0f; }
f32x3 finite(f32x3 v) { return {finite(v[0]), finite(v[1]), finite(v[2])}; }
// The check comes after the multiplication, so a product that overflows is caught too: 1e30 times
// 1e30 gives 0, not infinity.
f32x3 scaled(f32x3 v, float k) { return finite(f32x3{v[0] * k, v[1] * k, v[2] * k}); }

float radians(float degrees) { return degrees * std::numbers::pi_v<float> / 180.0f; }

// Unit direction from azimuth and elevation in degrees (azimuth 0 along +y).
f32x3 direction_from_angles(float azimuth, float elevation) {
    // Azimuth 90 with elevation 0 gives (1, 0, 0), and elevation 90 gives (0, 0, 1) up to
    // rounding.
    const float az = radians(azimuth), el = radians(elevation);
    return finite(f32x3{std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)});
}

// The assertion guards the byte comparison: a new field, or padding, would stop the build here.
// Comparing bytes also means that 0 and -0 count as different, while identical NaNs count as
// equal.
bool same_light(const Directional_Light_Data& a, const Directional_Light_Data& b) {
    static_assert(sizeof(Directional_Light_Data) == 7 * sizeof(float), "compared bytewise: no padding");
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void upload_sky(Context& ctx, Program_Type program, const Sky_Uniforms& s) {
    set_uniform_bool(ctx, program, "hasSun", s.has_sun);
    // Without a sun the angles are not sent and the program keeps its earlier ones, so they mean
    // something only while hasSun is true.
    if (s.has_sun) {
        set_uniform_f32(ctx, program, "light_azimuth", s.light_azimuth);
        set_uniform_f32(ctx, program, "light_elevation", s.light_elevation);
    }
    set_uniform_i32(ctx, program, "background_style", s.background_style);
    set_uniform_f32x3(ctx, program, "background_color", s.background_color);
    set_uniform_f32x3(ctx, program, "background_atm_color", s.background_atm_color);
    set_uniform_f32(ctx, program, "background_intensity", s.background_intensity);
    set_uniform_f32(ctx, program, "background_atm_RAYLEIGH", s.background_atm_RAYLEIGH);
    set_uniform_f32(ctx, program, "background_atm_MIE", s.background_atm_MIE);
    set_uniform_f32x3(ctx, program, "background_secondary_color", s.background_secondary_color);
    set_uniform_f32(ctx, program, "background_shade_min", s.background_shade_min);
    set_uniform_f32(ctx, program, "background_shade_max", s.background_shade_max);
}

// Sends just the values that belong to the light's mode; the others keep what an earlier light
// left in the program. A mode that starts to read another value therefore has to send it here as
// well.
void upload_light(Context& ctx, Program_Type program, const Ground_Light_Uniforms& l) {
    set_uniform_i32(ctx, program, "light_mode", l.light_mode);
    switch (l.light_mode) {
        case Ground_Light_Point:
        case Ground_Light_Spot:
            set_uniform_f32x3(ctx, program, "light_position", l.light_position);
            set_uniform_f32x3(ctx, program, "light_color", l.light_color);
            set_uniform_f32(ctx, program, "light_bulb_size", l.light_bulb_size);
            // A spot light is a point light with a cone, so it shares the values above and adds
            // its own.
            if (l.light_mode == Ground_Light_Spot) {
                set_uniform_f32(ctx, program, "light_cone_ramp", l.light_cone_ramp);
                set_uniform_f32(ctx, program, "opening_angle", l.opening_angle);
                set_uniform_f32(ctx, program, "opening_angle_pen", l.opening_angle_pen);
                set_uniform_f32x3(ctx, program, "light_dir", l.light_dir);
            }
            break;
        case Ground_Light_Directional:
            set_uniform_f32x3(ctx, program, "light_color", l.light_color);
            set_uniform_f32x3(ctx, program, "light_dir", l.light_dir);
            break;
        case Ground_Light_Ambient:
            set_uniform_f32x3(ctx, program, "ambient_color", l.ambient_color);
            set_uniform_f32(ctx, program, "ambient_shadowing", l.ambient_shadowing);
            set_uniform_f32x3(ctx, program, "ambient_occlusion_color", l.ambient_occlusion_color);
            set_uniform_f32(ctx, program, "ambient_inherit_sky", l.ambient_inherit_sky);
            break;
        default: break;
    }
    // Sent for every mode, so the sun share of one directional light does not carry over to the
    // next light.
    set_uniform_f32(ctx, program, "light_inherit_sun", l.light_inherit_sun);
}

// The block every sky and ground dispatch starts from. The shader's column
// doubling follows the dispatch's halving, whatever the block says.
void upload_common(Context& ctx, Program_Type program, bool checkerboard) {
    // One set for the sky and the ground programs, each declaring what it reads.
    const Shared_Uniforms shared;
    const Simulation_Context& sim = ctx.sim_ctx;
    do_update_uniforms_raymarch(ctx, program, sim.uniforms_raymarch);
    set_uniform_u32(ctx, program, "gradient_flags", sim.uniforms_gradients.gradient_flags);
    do_update_uniforms_colliders(ctx, program, sim.collision_uniforms);
    // Has to come after the ray-march block, so that this value is the one that stays.
    set_uniform_bool(ctx, program, "checkerboard_rendering", checkerboard);
}

struct Dispatch_Size {
    uint32_t width, height;
};

// A negative size gives 0, and the upper clamp keeps later casts to int32_t in range. The
// checkerboard half rounds up so that an odd width keeps its last column: 1921 gives 961.
Dispatch_Size dispatch_size(const Simulation_Context& sim, bool checkerboard) {
    const auto w = static_cast<uint32_t>(std::clamp<int64_t>(sim.render_size[0], 0, INT32_MAX));
    const auto h = static_cast<uint32_t>(std::clamp<int64_t>(sim.render_size[1], 0, INT32_MAX));
    return {checkerboard ? (w + 1) / 2 : w, h};
}

}  // namespace

// Percentages become fractions, 50 giving 0.5, and each value is checked after scaling. Without a
// sun the two angles keep the defaults of the struct.
Sky_Uniforms sky_uniforms(const Skybox_Data& sky) {
    Sky_Uniforms s;
    s.has_sun = sky.has_sun;
    if (sky.has_sun) {
        s.light_azimuth = finite(sky.sun_light_data.azimuth);
        s.light_elevation = finite(sky.sun_light_data.elevation);
    }
    s.background_style = static_cast<int32_t>(sky.background_style);
    s.background_color = finite(sky.background_color);
    s.background_atm_color = finite(sky.background_atm_color);
    s.background_secondary_color = finite(sky.background_secondary_color);
    s.background_intensity = finite(sky.background_intensity * 0.01f);
    s.background_atm_RAYLEIGH = finite(sky.background_atm_RAYLEIGH * 0.01f);
    s.background_atm_MIE = finite(sky.background_atm_MIE * 0.01f);
    s.background_shade_min = finite(sky.background_shade_min * 0.01f);
    s.background_shade_max = finite(sky.background_shade_max * 0.01f);
    return s;
}

// Fills just the fields of the light's kind; the rest keep the defaults of Ground_Light_Uniforms.
// The sun and sky shares stay at their defaults unless the conditions further down hold.
Ground_Light_Uniforms ground_light_uniforms(const Light_Data& light, const Shading_Context& shading, float voxel_size,
                                           f32x3 zero_position_in_units) {
    Ground_Light_Uniforms u;
    const Skybox_Data& sky = shading.skybox_data;
    const bool sky_has_sun = shading.has_skybox && sky.has_sun;
    // Moves a position from scene units to voxels: 1 with a zero position of 2 and a voxel size of
    // 0.1 gives 30. A voxel size of 0 produces an infinity or a NaN, which becomes 0.
    const auto grid_position = [&](f32x3 position) {
        f32x3 p;
        for (size_t a = 0; a < 3; ++a) p[a] = finite((position[a] + zero_position_in_units[a]) / voxel_size);
        return p;
    };
    if (const auto* point = std::get_if<Point_Light_Data>(&light)) {
        u.light_mode = Ground_Light_Point;
        u.light_position = grid_position(point->position);
        u.light_color = scaled(point->color, point->intensity);
        u.light_bulb_size = finite(point->bulb_size);
    } else if (const auto* dir = std::get_if<Directional_Light_Data>(&light)) {
        u.light_mode = Ground_Light_Directional;
        u.light_color = scaled(dir->color, dir->intensity);
        u.light_dir = direction_from_angles(dir->azimuth, dir->elevation);
        // A directional light takes a share of the sun only when its settings equal those of the
        // skybox's sun bit for bit. The match is by value, so a second light with identical
        // settings gets the share too.
        if (sky_has_sun && same_light(*dir, sky.sun_light_data)) u.light_inherit_sun = finite(dir->inherit_sun * 0.01f);
    } else if (const auto* ambient = std::get_if<Ambient_Light_Data>(&light)) {
        u.light_mode = Ground_Light_Ambient;
        u.ambient_color = scaled(ambient->color, ambient->light_intensity);
        u.ambient_shadowing = finite(ambient->shadowing * 0.01f);
        // The occlusion colour is tinted by the light's own colour and strength: 0.5 * 0.8 * 2
        // gives 0.8. The whole product is checked, so an overflow along the way also ends as 0.
        for (size_t a = 0; a < 3; ++a)
            u.ambient_occlusion_color[a] =
                finite(ambient->occlusion_color[a] * ambient->color[a] * ambient->light_intensity);
        // The sky share needs both a sun and a drawn background; otherwise it keeps its default.
        if (sky_has_sun && sky.background_style != Background_Style::None)
            u.ambient_inherit_sky = finite(ambient->inherit_sky * 0.01f);
    } else if (const auto* spot = std::get_if<Spot_Light_Data>(&light)) {
        u.light_mode = Ground_Light_Spot;
        u.light_position = grid_position(spot->position);
        u.light_color = scaled(spot->color, spot->intensity);
        u.light_bulb_size = finite(spot->bulb_size);
        u.light_cone_ramp = finite(spot->penumbra_ramp);
        // A penumbra of 0 makes both cosines equal; the shader then draws a
        // hard cone edge instead of dividing by their zero difference.
        u.opening_angle = finite(std::cos(radians(spot->cone_angle) * 0.5f));
        // Despite their names, both values are cosines of half angles. A cone of 60 with a
        // penumbra of 20 gives cos 30 = 0.866 and cos 20 = 0.940, so the second is never the
        // smaller one for a penumbra of 0 or more and a cone up to 360. A penumbra wider than the
        // cone is held at an angle of 0, cosine 1.
        u.opening_angle_pen = finite(std::cos(radians(std::max(spot->cone_angle - spot->penumbra_angle, 0.0f)) * 0.5f));
        u.light_dir = direction_from_angles(spot->azimuth, spot->elevation);
    }
    return u;
}

namespace {
// The sky program's values for one run: the sky pixels, or only the palette.
void upload_skybox_program(Context& ctx, bool checkerboard, bool palette_only) {
    constexpr Program_Type program = Program_Type::Raytrace_Raymarch_Skybox;
    const Simulation_Context& sim = ctx.sim_ctx;
    upload_common(ctx, program, checkerboard);
    set_uniform_f32(ctx, program, "time_in_seconds", static_cast<float>(sim.simulation_time));
    set_uniform_bool(ctx, program, "render_volume",
                     sim.particles_data.main_rendering_mode != Main_Rendering_Mode::Particles_Experimental);
    upload_sky(ctx, program, sky_uniforms(ctx.shading_ctx.skybox_data));
    set_uniform_i32x2(ctx, program, "pixel_offset", {0, 0});
    // Both runs use the same program, so this has to be set each time: a value left over from a
    // palette run would keep the next sky run from drawing.
    set_uniform_bool(ctx, program, "palette_only", palette_only);
}
}  // namespace

void do_raymarch_skybox(Context& ctx, Texture_Name output, int64_t image_offset, bool checkerboard) {
    BEGIN_OPENGL_BLOCK("Render: Viewport Raymarch Skybox");
    constexpr Program_Type program = Program_Type::Raytrace_Raymarch_Skybox;
    const Simulation_Context& sim = ctx.sim_ctx;

    const Texture_Binding textures[] = {{Texture_Name::Render_Sky_Palette, 0}};
    // The palette is bound as an image too, in the second slot, which the palette run also fills
    // with it.
    const Texture_Binding images[] = {{output, image_offset}, {Texture_Name::Render_Sky_Palette, 0}};
    bind_textures(ctx, textures, images);

    upload_skybox_program(ctx, checkerboard, false);

    // Makes earlier image writes visible to the texture fetches of this dispatch, such as the
    // palette written by do_update_sky_palette.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    const Dispatch_Size size = dispatch_size(sim, checkerboard);
    execute_compute(ctx, program, size.width, size.height, 1, true);
}

void do_update_sky_palette(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Render: Sky Palette");
    constexpr Program_Type program = Program_Type::Raytrace_Raymarch_Skybox;

    // The palette-only run writes no sky pixel; image unit 0 is bound to the
    // palette as well so the program's declared set is complete.
    const Texture_Binding textures[] = {{Texture_Name::Render_Sky_Palette, 0}};
    const Texture_Binding images[] = {{Texture_Name::Render_Sky_Palette, 0}, {Texture_Name::Render_Sky_Palette, 0}};
    bind_textures(ctx, textures, images);

    upload_skybox_program(ctx, false, true);

    // The palette is bound both as a texture and as an image, so earlier writes have to be visible
    // to both kinds of access.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    // A single invocation is enough, as no sky pixel is written.
    execute_compute(ctx, program, 1, 1, 1, true);
}

// Draws every row, so the other overload has none to copy, and uses the same image both as the one
// under the ground and as the one the light passes build on.
void do_raymarch_ground(Context& ctx, Texture_Name output, int64_t texture_offset, int64_t image_offset,
                        bool checkerboard, int32_t shadow_pass) {
    const auto height = static_cast<int32_t>(std::clamp<int64_t>(ctx.sim_ctx.render_size[1], 0, INT32_MAX));
    do_raymarch_ground(ctx, {output, texture_offset}, {output, texture_offset}, {output, image_offset}, checkerboard,
                       shadow_pass, {0, height});
}

// Packs the switches into one number: the style in bits 0 to 2, the light in bits 3 to 5, the
// shadow pass from bit 6 and unlit in bit 9. Style 2, the first pass (light 4), shadow pass 1 and
// unlit give 2 + 32 + 64 + 512 = 610. The fields must not outgrow their bits, or two states would
// share a number. An unknown value gives -1, which selects the generic build.
int64_t ground_state(int32_t ground_style, int32_t light_mode, int32_t shadow_pass, bool unlit) {
    // The first pass keeps this 4, so no light mode may take that value.
    int64_t light = 4;
    switch (light_mode) {
        case Ground_Light_Directional:
        case Ground_Light_Point:
        case Ground_Light_Spot:
        case Ground_Light_Ambient: light = light_mode; break;
        case Ground_First_Pass: break;
        default: return -1;
    }
    // Values the program knows no branch for are left to the generic build,
    // which draws them as it always has.
    if (ground_style < 0 || ground_style > 4 || shadow_pass < Ground_Normal || shadow_pass > Ground_Emission_Only)
        return -1;
    return int64_t{ground_style} | light << 3 | int64_t{shadow_pass} << 6 | (unlit ? int64_t{512} : 0);
}

// Returns the half-open range of rows in which a ray can reach the plane. Where it is unsure it
// returns more rows rather than fewer, because a row left out gets no ground at all.
Row_Range ground_rows(const Uniforms_Raymarch& camera, std::array<int32_t, 2> size, float plane_z) {
    const int32_t w = std::max(size[0], 0), h = std::max(size[1], 0);
    const Row_Range all{0, h};
    const auto& f = camera.cam_f;
    const auto& r = camera.cam_r;
    const auto& u = camera.cam_u;
    // A NaN would fail the comparisons below and end as an empty range, so non-finite input asks
    // for every row instead.
    for (float v : {f[2], r[2], u[2], camera.cam_pos[2], plane_z, camera.orthographic_width})
        if (!std::isfinite(v)) return all;
    if (w == 0 || h == 0) return {0, 0};
    // An orthographic ray meets the plane wherever it points down.
    if (camera.use_orthographic) return f[2] < 0.0f ? all : Row_Range{0, 0};
    // A perspective ray meets it ahead of the camera only from above.
    const double scale = std::fabs(f[2]) + std::fabs(r[2]) + std::fabs(u[2]) + 1e-30;
    // Positive when the plane lies above the camera. With the plane at 0 and the camera at -5 this
    // is 5, far over the limit of 0.0006, and no row is drawn. The limit grows with the heights,
    // so a camera that is level with the plane within rounding still counts as above it.
    const double above = static_cast<double>(plane_z) - camera.cam_pos[2];
    if (above > 1e-4 * (std::fabs(plane_z) + std::fabs(camera.cam_pos[2]) + 1.0)) return {0, 0};
    // The ray's height grows linearly across the image: along a row it is
    // lowest at one of the outer pixel centres.
    const double x0 = 1.0 / w - 1.0, x1 = 1.0 - 1.0 / w;
    // The outer pixel centres of a row 4 pixels wide are at -0.75 and 0.75. Which of them is lower
    // depends on the sign of r[2], so both are tried.
    const double lowest_x = std::min(r[2] * x0, r[2] * x1);
    int32_t first = h, end = 0;
    for (int32_t y = 0; y < h; ++y) {
        // Row centres mapped to -1 to 1: with 4 rows, row 0 is at -0.75 and row 3 at 0.75.
        const double ndc_y = 2.0 * (y + 0.5) / h - 1.0;
        // The limit is slightly above zero, so rows right at the horizon are kept despite
        // rounding. The tiny term in scale keeps it positive even when all three axes have no
        // height.
        if (f[2] + lowest_x + u[2] * ndc_y < 1e-4 * scale) {
            // The height changes linearly from row to row, so the rows that pass are contiguous
            // and a first and an end describe them all.
            first = std::min(first, y);
            end = y + 1;
        }
    }
    if (first >= end) return {0, 0};
    // Widens the range outward to multiples of four without leaving the image: rows 10 to 21 of 22
    // become 8 to 22.
    return {first / 4 * 4, std::min(h, (end + 3) / 4 * 4)};
}

// The box is centred on the origin, so its floor lies half its height below 0 and the ground a
// further distance under that. With 64 voxels at scaling 1, a distance of 1 and a voxel size of
// 0.1 the plane is at -32 - 10 = -42.
float ground_plane_height(const Context& ctx) {
    const Simulation_Context& sim = ctx.sim_ctx;
    const bool upscaled = sim.upscaling != Upscaler_Setting::None;
    const Texture_Swap_Chain& voxels =
        ctx.textures[static_cast<size_t>(upscaled ? Texture_Name::Advection_Upscaled : Texture_Name::Advection)];
    // A scaling that is zero, negative or NaN fails the test and counts as 1.
    const float scaling = sim.uniforms_raymarch.scaling > 0.0f ? sim.uniforms_raymarch.scaling : 1.0f;
    const float box_z = static_cast<float>(std::max(voxels.size[2], 0)) * scaling;
    return -0.5f * box_z - finite(ctx.shading_ctx.ground_data.ground_distance / sim.voxel_size);
}

// The first pass draws over `under` and each light pass reads `previous`, all of them writing to
// `output`. The rows are a half-open range in render pixels, and rows outside it are filled from
// `under`.
void do_raymarch_ground(Context& ctx, Texture_Binding under, Texture_Binding previous, Texture_Binding output,
                        bool checkerboard, int32_t shadow_pass, Row_Range rows) {
    BEGIN_OPENGL_BLOCK("Render: Raymarch Ground Pass");
    constexpr Program_Type program = Program_Type::Raytrace_Raymarch_Ground;
    const Simulation_Context& sim = ctx.sim_ctx;
    const Shading_Context& shading = ctx.shading_ctx;
    const Ground_Data& g = shading.ground_data;
    Dispatch_Size size = dispatch_size(sim, checkerboard);
    const auto height = static_cast<int32_t>(size.height);
    rows = {std::clamp(rows[0], 0, height), std::clamp(rows[1], 0, height)};
    // A reversed range becomes an empty one; without this the subtraction below would turn
    // negative and wrap to a huge unsigned height.
    if (rows[1] < rows[0]) rows[1] = rows[0];
    size.height = static_cast<uint32_t>(rows[1] - rows[0]);
    // The dispatch itself starts at row 0, so the shader needs the first row as an offset: a range
    // of 8 to 22 dispatches 14 rows that belong at rows 8 to 21.
    const std::array<int32_t, 2> pixel_offset{0, rows[0]};
    // The rows left out keep the image under the ground.
    const auto width = static_cast<int32_t>(std::clamp<int64_t>(sim.render_size[0], 0, INT32_MAX));
    // While a reuse is being recorded, the rows are added to it as a value and nothing is copied.
    if (Pass_Reuse* r = ctx.recording_reuse()) {
        r->add_value(rows);
    } else if (rows[0] > 0 || rows[1] < height) {
        const Texture_Swap_Chain& from = ctx.textures[static_cast<size_t>(under.name)];
        const Texture_Swap_Chain& to = ctx.textures[static_cast<size_t>(output.name)];
        // The width is the smallest of the three, because glCopyImageSubData raises an error for a
        // region that reaches outside either image. It also needs the two images to have
        // compatible formats.
        const auto copy_rows = [&](int32_t y0, int32_t y1) {
            if (y1 <= y0 || width == 0) return;
            glCopyImageSubData(static_cast<GLuint>(chain_handle_at(from, under.offset)), GL_TEXTURE_2D, 0, 0, y0, 0,
                               static_cast<GLuint>(chain_handle_at(to, output.offset)), GL_TEXTURE_2D, 0, 0, y0, 0,
                               std::min(width, std::min(from.size[0], to.size[0])), y1 - y0, 1);
        };
        // Earlier shader writes have to land before the copy, and the barrier after it makes the
        // copied rows visible to the passes below.
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
        // For rows 8 to 22 of a 24-row image, this copies rows 0 to 7 and the next call copies
        // rows 22 and 23.
        copy_rows(0, rows[0]);
        copy_rows(rows[1], height);
        glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    }

    const bool upscaled = sim.upscaling != Upscaler_Setting::None;
    const Texture_Binding first_textures[] = {
        {upscaled ? Texture_Name::Advection_Upscaled : Texture_Name::Advection, 1},
        {Texture_Name::Mip0, 0},
        {Texture_Name::Mip1, 0},
        under,
        {Texture_Name::Render_Sky_Palette, 0},
    };
    Texture_Binding textures[std::size(first_textures)];
    std::copy(std::begin(first_textures), std::end(first_textures), textures);
    // Slot 3 holds the image a pass builds on, and it is the one entry in which the light passes
    // differ from the first pass.
    textures[3] = previous;
    const Texture_Binding images[] = {output};

    const float voxel = sim.voxel_size;
    const float shadowing = finite(shading.shadowing_intensity * 0.01f);
    // Shapes that are set to cast no shadow get an intensity of 0 here, whatever the slider says.
    const float shapes_shadowing =
        sim.capture_data.shapes_cast_shadows ? finite(shading.shapes_shadowing_intensity * 0.01f) : 0.0f;
    const auto style = static_cast<int32_t>(g.ground_style);
    // Each pass may draw with its own build of the program, whose uniforms
    // are its own: every pass picks its build first, then sets the ground's
    // values on it.
    const auto begin_pass = [&](int32_t light_mode) {
        // With specialised programs off the state is -1, the same value ground_state gives for
        // combinations it does not know, so both cases use the generic build.
        const int64_t state[] = {ctx.options.specialised_programs
                                     ? ground_state(style, light_mode, shadow_pass, sim.unlit_mode)
                                     : -1};
        select_program_consts(ctx, program, state);
        upload_common(ctx, program, checkerboard);
        // Lengths such as this one and the lit radius are divided by the voxel size, while the
        // scale below is multiplied by it: at a voxel size of 0.1, a distance of 2 becomes 20 and
        // a scale of 2 becomes 0.2.
        set_uniform_f32(ctx, program, "ground_distance", finite(g.ground_distance / voxel));
        set_uniform_f32(ctx, program, "ground_scale", finite(g.ground_scale * voxel));
        set_uniform_f32x3(ctx, program, "ground_grid_color", finite(g.ground_grid_color));
        set_uniform_f32x3(ctx, program, "ground_primary", finite(g.ground_primary));
        set_uniform_f32x3(ctx, program, "ground_secondary", finite(g.ground_secondary));
        set_uniform_f32x3(ctx, program, "ground_major_grid", finite(g.ground_major_grid));
        set_uniform_f32x3(ctx, program, "ground_minor_grid", finite(g.ground_minor_grid));
        set_uniform_f32x3(ctx, program, "ground_axis_x", finite(g.ground_axis_x));
        set_uniform_f32x3(ctx, program, "ground_axis_y", finite(g.ground_axis_y));
        set_uniform_f32(ctx, program, "ground_axis_thickness", finite(g.ground_axis_thickness));
        set_uniform_f32(ctx, program, "ground_major_thickness", finite(g.ground_major_thickness));
        set_uniform_f32(ctx, program, "ground_minor_thickness", finite(g.ground_minor_thickness));
        set_uniform_f32(ctx, program, "ground_grid_smoothing", finite(g.ground_grid_smoothing));
        // Unlit mode draws the ground without shadow, so the setting is overridden with 0.
        set_uniform_f32(ctx, program, "ground_shadow", sim.unlit_mode ? 0.0f : finite(g.ground_shadow * 0.01f));
        set_uniform_i32(ctx, program, "ground_style", style);
        set_uniform_f32(ctx, program, "ground_lit_radius", finite(g.ground_lit_radius / voxel));
        set_uniform_f32(ctx, program, "shadowing_intensity", shadowing);
        set_uniform_f32(ctx, program, "shapes_shadowing_intensity", shapes_shadowing);
        set_uniform_bool(ctx, program, "unlit", sim.unlit_mode);
        set_uniform_i32(ctx, program, "shadow_pass", shadow_pass);
        set_uniform_i32x2(ctx, program, "pixel_offset", pixel_offset);
    };
    {
        BEGIN_OPENGL_BLOCK("Render: Raymarch Ground");
        bind_textures(ctx, first_textures, images);
        begin_pass(Ground_First_Pass);
        // Set by hand because the first pass has no light and does not go through upload_light.
        set_uniform_i32(ctx, program, "light_mode", Ground_First_Pass);
        set_uniform_bool(ctx, program, "last_pass", false);
        execute_compute(ctx, program, size.width, size.height, 1, true);
    }

    // The shadow marches tap the coarse density at every unit step through
    // the box. The software rasteriser filters every channel of a tap, so
    // they read a copy holding the density alone: the same values under the
    // same filter, a quarter of the channels to filter.
    const size_t count = shading.lights_data.size();
    // The density copy is needed just for passes that trace shadows toward a light: two of the
    // shadow passes do not, and neither does a scene whose lights are all ambient.
    const bool marches =
        shadow_pass != Ground_Transparent && shadow_pass != Ground_Emission_Only &&
        std::any_of(shading.lights_data.begin(), shading.lights_data.end(), [](const Light_Data& l) {
            return !std::holds_alternative<Ambient_Light_Data>(l);
        });
    // Made once before the loop and shared by all the lights, as the density does not change
    // between them.
    if (marches)
        copy_first_channel(ctx, ctx.textures[static_cast<size_t>(Texture_Name::Mip1)], 0, Texture_Name::Mip1,
                           ctx.ground_shadow_density);

    // Converted once for all lights; without a skybox the defaults of Sky_Uniforms are sent.
    const Sky_Uniforms sky = shading.has_skybox ? sky_uniforms(shading.skybox_data) : Sky_Uniforms{};
    // Formatted in place: the label changes per light and the frame loop
    // must not allocate.
    char label[48];
    for (size_t i = 0; i < count; ++i) {
        // The output is cut at 47 characters, and the returned end gives the view its length, so
        // no terminating zero is needed.
        const auto end = fmt::format_to_n(label, sizeof label - 1, "Render: Raymarch Ground Light {}", i).out;
        BEGIN_OPENGL_BLOCK(std::string_view(label, static_cast<size_t>(end - label)));
        bind_textures(ctx, textures, images);
        // Replaces Mip1 in unit 2 with the density copy, so it has to come after bind_textures,
        // which has just bound Mip1 there.
        if (marches) texture_chain_bind_texture(ctx, &ctx.ground_shadow_density, 2, 0);
        const Ground_Light_Uniforms light =
            ground_light_uniforms(shading.lights_data[i], shading, voxel, sim.zero_position_in_units);
        begin_pass(light.light_mode);
        // True for the last light in the list only, so the order of the lights decides which pass
        // finishes the image.
        set_uniform_bool(ctx, program, "last_pass", i + 1 == count);
        // Sent again for each light, because lights of different modes may run different builds,
        // and each build holds its own uniforms.
        upload_sky(ctx, program, sky);
        upload_light(ctx, program, light);
        set_uniform_f32(ctx, program, "composite_background", 1.0f);
        set_uniform_f32(ctx, program, "sdf_alpha", 1.0f);
        set_uniform_f32(ctx, program, "show_volumetric", 1.0f);
        execute_compute(ctx, program, size.width, size.height, 1, true);
    }
}

}  // namespace pyrelith_simulator
