/*
 * Turns one frame's nodes and quality settings into colour and curve tables and the uniform blocks
 * used for rendering. do_render_setup drives the work: tables pass through upload_row into array
 * textures and are folded into ctx.hashes[0], while settings are converted to fractions, linear
 * colours and voxel units inside ctx.sim_ctx. The blocks persist between frames, so a branch that
 * writes nothing leaves earlier values in force. Order matters twice: frame numbers come before
 * the blocks that copy them, and the masking block reads curve rows before curve_tables hands out
 * new ones.
 */
#include "pyrelith_simulator/setup/setup_render.hpp"

#include "curve/curve.hpp"
#include "graph/links.hpp"
#include "nodes/node_lights.hpp"
#include "pyrelith_simulator/gpu/setting_units.hpp"
#include "pyrelith_simulator/gpu/settings_hash.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/setup/setup_curves.hpp"
#include "qse/bytes.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

namespace {

using Color_Row = std::array<f32x4, 256>;

using setting_units::guarded_reciprocal;
using setting_units::percent;
using setting_units::rounded;

float f(double v) { return static_cast<float>(v); }
// Raises an encoded channel to the power 2.2: 0.5 becomes about 0.218, while 0 and 1 stay put.
// gradient_row keeps alpha out of it.
float linear(float c) { return std::pow(c, 2.2f); }
f32x3 rgb(const graph::Color_Rgb& c) { return setting_units::to_f32x3(c); }

// Writes row `row` (256 texels) of an array texture, when the texture exists
// and has that row.
void upload_row(Context& ctx, Texture_Name name, int64_t row, const void* data) {
    Texture_Swap_Chain& chain = ctx.textures[static_cast<size_t>(name)];
    // A missing texture or a row outside its height turns the upload into a silent no-op, so
    // callers need no check of their own. size[1] counts rows: with 35 of them, the last one
    // accepted is 34.
    if (chain.current_handle == 0 || row < 0 || row >= chain.size[1]) return;
    texture_chain_update_data(ctx, &chain, row, 256, 1, 1, data);
}

// The 256 linear colours of the gradient node behind `pin` (or of the
// fallback colour for any other node); false without a resolvable link.
bool gradient_row(const graph::Node& node, std::string_view pin_label, const graph::Color_Rgba_Gradient& fallback,
                  Color_Row& out) {
    const graph::Input_Pin* pin = graph::find_input_pin_by_label(node, pin_label);
    const graph::Pin* linked = pin ? graph::resolve_first_input_pin_link(*pin) : nullptr;
    // Tested before `out` is touched. On false the caller's row has not been written, so it must
    // be neither uploaded nor hashed.
    if (!linked || !linked->parent) return false;
    // Storage handed to the callee, which returns a reference to a table. It is declared at
    // function scope so that the reference stays usable through the copy below.
    Gradient_Table scratch;
    const Gradient_Table& table =
        calculate_gradient_colors(linked->parent, {fallback.r, fallback.g, fallback.b, fallback.a}, scratch);
    // Red, green and blue are made linear one by one; alpha is copied as it is.
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = {linear(f(table[k][0])), linear(f(table[k][1])), linear(f(table[k][2])), f(table[k][3])};
    return true;
}

// A colour table of the shading node: the colours in `row`, their running
// sums in `sums_row`, the flag set; or the flag cleared (and both rows left
// as they are) without a linked pin.
void colour_table(Context& ctx, const nodes::Node_Shading& shading, std::string_view pin_label,
                  const graph::Color_Rgba_Gradient& fallback, uint32_t flag, int32_t row, int32_t sums_row) {
    uint32_t& flags = ctx.sim_ctx.uniforms_gradients.gradient_flags;
    Color_Row colours;
    if (!gradient_row(shading, pin_label, fallback, colours)) {
        // The flags outlive the frame, so unlinking a gradient has to clear its bit here. The bit
        // of the other table is left alone.
        flags &= ~flag;
        return;
    }
    flags |= flag;
    Color_Row sums;
    // Entry k of the sums includes colour k itself, so the total over texels a + 1 to b is sums[b]
    // - sums[a]. Reds of 0.1, 0.2 and 0.3 give 0.1, 0.3 and 0.6. The sums are not normalised: a
    // row of ones ends at 256. Alpha is summed like the colours.
    f32x4 running{};
    for (size_t k = 0; k < colours.size(); ++k) {
        for (size_t c = 0; c < 4; ++c) running[c] += colours[k][c];
        sums[k] = running;
    }
    upload_row(ctx, Texture_Name::Gradient_Array_Texture, row, colours.data());
    upload_row(ctx, Texture_Name::Gradient_Array_Texture, sums_row, sums.data());
    // Hashed even where upload_row skipped the write, so the hash follows the node settings and
    // not which textures happen to exist.
    fnv1_fold_bytes(ctx.hashes[0], colours.data(), sizeof colours);
    fnv1_fold_bytes(ctx.hashes[0], sums.data(), sizeof sums);
}

// The scene's colour ramp ("Color ramp" pin) into its row.
void scene_ramp(Context& ctx, const nodes::Node_Scene& scene, const nodes::Node_Shading& shading) {
    Color_Row colours;
    // No flag goes with this row. Without a link the texture keeps the ramp it already had and
    // nothing is folded into the hash.
    if (!gradient_row(scene, "Color ramp", shading.flames_Ramp_color, colours)) return;
    upload_row(ctx, Texture_Name::Gradient_Array_Texture, gradient_row_scene_ramp, colours.data());
    fnv1_fold_bytes(ctx.hashes[0], colours.data(), sizeof colours);
}

// Every curve parameter of the scene's nodes gets the next row of the curve
// texture, in list order; the rows are rewritten every frame.
void curve_tables(Context& ctx, std::span<graph::Node* const> upstream) {
    // Numbering runs on across nodes: if the first node has three curves it takes rows 0 to 2 and
    // the next node starts at 3. Adding, removing or reordering a node therefore shifts the rows
    // after it, which is why even an unchanged curve is uploaded again.
    int64_t row = 0;
    for (graph::Node* node : upstream) {
        if (!node) continue;
        for (graph::Curve_Data& curve : node->curve_datas) {
            // curve_row reads this id back when the modulation slots are filled, so it must name
            // the same row as the upload below.
            curve.unique_id = row;
            // Has to precede the upload and the hash, which both read `values`. For unchanged keys
            // it returns after comparing hashes, so calling it each frame costs little.
            bake_curve_data(curve);
            upload_row(ctx, Texture_Name::Curve_Array_Texture, row, curve.values.data());
            fnv1_fold_bytes(ctx.hashes[0], curve.values.data(), sizeof curve.values);
            ++row;
        }
    }
}

// A later ground replaces an earlier one, so the result depends on the order of `upstream`. A
// result of 0 means either no ground or a ground at distance zero.
float render_ground_distance(std::span<graph::Node* const> upstream) {
    const nodes::Node_Ground* ground = nullptr;
    for (graph::Node* node : upstream)
        if (const auto* g = graph::node_cast<nodes::Node_Ground>(node)) ground = g;
    return ground ? f(ground->ground_distance) : 0.0f;
}

// Gives the render resolution per axis as a share of the upscaled grid's: X4 gives 0.25. A setting
// without a case of its own leaves the scale at 1.
float upscale_factor(Upscaler_Setting upscaling) {
    switch (upscaling) {
    case Upscaler_Setting::X2: return 0.5f;
    case Upscaler_Setting::X3: return 1.0f / 3.0f;
    case Upscaler_Setting::X4: return 0.25f;
    default: return 1.0f;
    }
}

// An index past the node's curves gives 0 instead of reading out of bounds. Otherwise the id is
// the one curve_tables stored last.
int64_t curve_row(const graph::Node& node, size_t index) {
    return index < node.curve_datas.size() ? node.curve_datas[index].unique_id : 0;
}

}  // namespace

// Returns a reference into `in`, which must outlive its use.
const Render_Quality& quality_in_force(const Render_Setup_Inputs& in, Draw_Mode mode) {
    return mode == Draw_Mode::Raytracer ? in.viewport_quality : in.export_quality;
}

void bake_curve_data(graph::Curve_Data& curve) {
    // Each key's hash seeds the next one, so the final number depends on the keys' order as well
    // as their content.
    uint64_t hash = fnv1_offset_basis;
    std::array<uint8_t, curve::key_image_size> image;
    for (const auto& key : curve.keys) {
        curve::encode_key_image(*key, image);
        hash = qse::fnv1a_64(image, hash);
    }
    // Hash and table are updated together, so a match means `values` still belongs to these keys.
    // Code that writes `values` by another route would break that.
    if (hash == curve.values_hash) return;
    curve.values_hash = hash;

    // The keys must be in rising order of position: the first and last are taken as the outer
    // ends, and the segment search stops at the first key beyond t. With an empty list, v stays 0
    // for the whole table.
    const curve::Key_List& keys = curve.keys;
    for (size_t k = 0; k < curve.values.size(); ++k) {
        // Dividing by 255 and not 256 puts the last entry exactly at t = 1, so a key placed there
        // is represented.
        const double t = static_cast<double>(k) / 255.0;
        double v = 0;
        // A lone key is caught here, whatever t is, because the interpolation below needs two
        // keys.
        if (keys.size() == 1 || (!keys.empty() && t <= keys.front()->position)) {
            v = keys.front()->value;
        } else if (!keys.empty() && t >= keys.back()->position) {
            v = keys.back()->value;
        } else if (!keys.empty()) {
            // The segment holding t: its left key is the last one at or before t,
            // so the segment is never of zero length.
            size_t i = 0;
            while (i + 2 < keys.size() && keys[i + 1]->position <= t) ++i;
            // The search stops at the last segment at the latest, so keys[i + 1] exists. With keys
            // at 0, 0.1 and 0.6, entry 51 has t = 0.2: i moves to 1, and the position inside the
            // segment is (0.2 - 0.1) / 0.5 = 0.2.
            const double p0 = keys[i]->position, p1 = keys[i + 1]->position;
            v = p1 > p0 ? curve::get_interpolated_key_value(keys, i, (t - p0) / (p1 - p0)) : keys[i + 1]->value;
        }
        curve.values[k] = f(v);
    }
}

// Copies frameID and frame_oddness from `sim`, so both must already be advanced for this frame.
void fill_uniforms_postprocess(Simulation_Context& sim, const nodes::Node_Scene& scene) {
    Uniforms_Postprocess& u = sim.uniforms_postprocess;
    u.frame_count = static_cast<int32_t>(sim.frameID);
    PYS_COPY_SETTINGS(NODES_POSTPROCESS_SETTINGS, u, scene);
    u.checkerboard_rendering = sim.vp_checkerboard_rendering;
    u.frame_oddness = static_cast<int32_t>(sim.frame_oddness);
}

void fill_uniforms_postprocess_secondary(Uniforms_Postprocess_Secondary& u, const nodes::Node_Scene& s) {
    PYS_COPY_SETTINGS(NODES_STYLISATION_SETTINGS, u, s);
}

void fill_uniforms_raymarch(Simulation_Context& sim, const Render_Setup_Nodes& nodes, const Render_Setup_Inputs& in,
                            Draw_Mode mode, float ground_distance) {
    // The shading, scene and simulation nodes are dereferenced without a test, so the caller must
    // supply them. The Volume node and the upstream list are not used here.
    const nodes::Node_Shading& s = *nodes.shading;
    const nodes::Node_Scene& scene = *nodes.scene;
    // The scattering_intensity and ao_ settings exist in two sets, one for each state of adv_mode.
    // They must be read through `b`, or the values of the inactive set would reach the shader.
    const nodes::Node_Shading_adv_parameters& b = s.adv_mode ? s.adv_parameters : s.remap_parameters;
    const Render_Quality& q = quality_in_force(in, mode);
    const bool shown = in.show_simulation;
    Uniforms_Raymarch& u = sim.uniforms_raymarch;

    u.smoke_R_ramp = f(s.smoke_R_ramp);
    u.smoke_G_ramp = f(s.smoke_G_ramp);
    u.smoke_B_ramp = f(s.smoke_B_ramp);
    u.smoke_coloring_source = static_cast<int32_t>(s.smoke_coloring_source);
    const Remap smoke = remap_from_range(f(s.smoke_remap_range.min), f(s.smoke_remap_range.max));
    u.smoke_remap_offset = smoke.offset;
    u.smoke_remap_scale = smoke.scale;
    u.smoke_remap_ramp = f(s.smoke_remap_ramp);
    u.smoke_remap_by_temp = s.smoke_remap_by_temp;
    const Remap temp = remap_from_range(f(s.smoke_remap_range_temp.min), f(s.smoke_remap_range_temp.max));
    u.smoke_remap_offset_temp = temp.offset;
    u.smoke_remap_scale_temp = temp.scale;
    u.color_thin_smoke = linear_color({f(s.color_thin_smoke.r), f(s.color_thin_smoke.g), f(s.color_thin_smoke.b),
                                       f(s.color_thin_smoke.a)});
    const bool single = s.smoke_coloring_source == nodes::Smoke_Coloring_Type::Single_Color;
    // With single-colour smoke the dense-smoke field carries that colour, so a reader of the block
    // finds it in the same place in either case. The thin colour is filled regardless.
    u.color_dense_smoke =
        single ? linear_color({f(s.color_single_smoke.r), f(s.color_single_smoke.g), f(s.color_single_smoke.b),
                               f(s.color_single_smoke.a)})
               : linear_color({f(s.color_dense_smoke.r), f(s.color_dense_smoke.g), f(s.color_dense_smoke.b),
                               f(s.color_dense_smoke.a)});
    u.smoke_density_scale = percent(s.smoke_density_scale);
    u.flames_density_scale = percent(s.flames_density_scale);
    u.rendering_style = static_cast<int32_t>(scene.rendering_style);
    u.simulation_mode = static_cast<int32_t>(nodes.simulation->simulation_mode);
    u.render_layer = Render_Layer::Render_Combined;
    u.checkerboard_rendering = sim.vp_checkerboard_rendering;
    PYS_COPY_SETTINGS(NODES_MARCH_SCENE_SETTINGS, u, scene);
    // A factor of 0 or 1: the element's own switch and the project's must both be on. The flames
    // and fuel levels follow the same rule.
    u.element_smoke_level = s.element_smoke_level && shown ? 1.0f : 0.0f;
    u.element_flames_level = s.element_flames_level && shown ? 1.0f : 0.0f;
    u.raymarch_sharpening = s.raymarch_sharpening;
    u.raymarch_tricubic = q.raymarch_tricubic;
    u.raymarch_accelerator = sim.raymarch_accelerator;
    u.scattering_intensity = scattering_intensity_from_percent(f(b.scattering_intensity));
    u.scattering_intensity_shapes = scattering_intensity_from_percent(f(b.scattering_intensity_shapes));
    // Outside the viewport render the box stays hidden, even with the project setting on.
    u.show_bbox = in.show_bbox && mode == Draw_Mode::Raytracer;
    u.raymarch_tricubic_intensity = f(q.raymarch_tricubic_intensity);
    u.raymarch_sharpening_intensityS = percent(s.raymarch_sharpening_intensityS);
    u.raymarch_sharpening_intensityF = percent(s.raymarch_sharpening_intensityF);
    u.raymarch_sharpening_intensityT = percent(s.raymarch_sharpening_intensityT);
    u.raymarch_tricubic_smoke = q.raymarch_tricubic_smoke;
    u.color_fuel = rgb(s.color_fuel);
    u.fuel_density_scale = percent(s.fuel_density_scale);
    u.fuel_density_min = percent(s.fuel_density_min);
    u.flames_density_min = percent(s.flames_density_min);
    u.smoke_density_min = percent(s.smoke_density_min);
    u.raymarch_tricubic_shadows = q.raymarch_tricubic_shadows;
    u.raymarch_step_len = f(q.raymarch_step_len);
    u.raymarch_dithering = q.raymarch_dithering;
    u.raymarch_dithering_intensity = f(q.raymarch_dithering_intensity);
    u.element_fuel_level = s.element_fuel_level && shown ? 1.0f : 0.0f;
    u.smoke_density_clamp = percent(s.smoke_density_clamp);
    u.masking_intensity = percent(s.masking_intensity);
    u.show_shapes = in.show_shapes;
    u.raymarch_tricubic_ambient = q.raymarch_tricubic_ambient;
    u.raymarch_accelerator_mip = sim.raymarch_accelerator_mip;
    u.raymarch_HQgradients = q.raymarch_HQgradients;
    u.frame_count = static_cast<int32_t>(sim.frameID);
    // A ground far below the box scatters less light back into it.
    const float e = std::exp(std::min(-0.1f * ground_distance, 0.0f));
    // `e` is 1 for a distance of zero or less and shrinks as the distance grows: at 10 it is
    // exp(-1), about 0.37. It scales the user's percentage before the conversion, not the
    // converted result.
    u.scattering_intensity_ground = scattering_intensity_from_percent(e * f(b.scattering_intensity_ground));
    // Written at each fill because the block persists. Code that wants the precomputed direction
    // has to switch it on after this call.
    u.use_precomputed_light_dir = false;
    u.flames_alpha = percent(s.flames_alpha);
    const Remap flames = remap_from_range(f(s.flames_remap_range.min), f(s.flames_remap_range.max));
    u.flames_remap_offset = flames.offset;
    u.flames_remap_scale = flames.scale;
    u.flames_remap_ramp = f(s.flames_remap_ramp);
    u.flames_remap_clamp = s.flames_remap_clamp;
    u.flames_Ramp_color = {f(s.flames_Ramp_color.r), f(s.flames_Ramp_color.g), f(s.flames_Ramp_color.b),
                           f(s.flames_Ramp_color.a)};
    u.flames_masking_by_flames = percent(s.flames_masking_by_flames);
    u.flames_masking_by_density = percent(s.flames_masking_by_density);
    u.flames_R_ramp = f(s.flames_R_ramp);
    u.flames_G_ramp = f(s.flames_G_ramp);
    u.flames_B_ramp = f(s.flames_B_ramp);
    u.blackbody_scale = percent(s.blackbody_scale);
    u.masking_active = s.masking_active;
    u.masking_ramp = f(s.masking_ramp);
    u.masking_reference = f(s.masking_reference);
    u.masking_width = f(s.masking_width);
    const Remap translucency =
        translucency_ramp(s.flames_translucency_active, f(s.flames_translucency_level), f(s.flames_translucency_width));
    u.translucency_min = translucency.offset;
    u.translucency_scale = translucency.scale;
    u.flames_coloring_source = static_cast<int32_t>(s.flames_coloring_source);
    u.frame_oddness = static_cast<int32_t>(sim.frame_oddness);
    // Two percentages are multiplied below, so both factors of 0.01 are taken here at once: 50
    // times 200 times 0.0001 gives 1.
    const float ao = f(b.ao_intensity) * 0.0001f;
    for (size_t c = 0; c < 3; ++c) {
        // Extinction works per channel, and a higher value leaves less: 0.25 keeps 0.75 of the
        // intensity in that channel.
        const float kept = 1.0f - rgb(b.ao_extinction)[c];
        u.ao_intensity_em[c] = kept * (ao * f(b.ao_intensity_em));
        u.ao_intensity_dl[c] = kept * (ao * f(b.ao_intensity_dl));
    }
    u.ao_max_attenuation_em = percent(b.ao_max_attenuation_em);
    u.ao_active = b.ao_active;
    u.ao_radius = f(b.ao_radius);
    u.ao_max_attenuation_dl = percent(b.ao_max_attenuation_dl);

    // How much the flames, the direct light and the particles feed the
    // scattered light.
    const bool flames_scatter =
        (s.flames_scattering_contribution || s.element_flames_level) && shown && sim.vol_connect;
    // Zero unless the simulation is shown, vol_connect is set, and either the contribution switch
    // or the flames element is on. The stored percentage alone has no effect.
    sim.flames_contribution_to_scattering = flames_scatter ? percent(s.flames_scattering_contribution_intensity) : 0.0f;
    sim.direct_contribution_to_scattering = percent(s.direct_scattering_contribution);
    sim.particles_contribution_to_scattering = percent(s.particles_scattering_contribution);

    // Quality switches: a stored value outside the known modes keeps the last one.
    const auto known_aa = [](SDF_Aa_Mode m) { return static_cast<uint8_t>(m) <= 1; };
    // Comparing as an unsigned byte rejects both sides of the range in one test, since a stored -1
    // becomes 255.
    const auto known_soit = [](SOIT_Quality m) { return static_cast<uint8_t>(m) <= 1; };
    if (known_aa(in.viewport_quality.SDF_aa)) sim.viewport_SDF_aa = in.viewport_quality.SDF_aa;
    if (known_soit(in.viewport_quality.SOIT_quality)) sim.viewport_SOIT_quality = in.viewport_quality.SOIT_quality;
    // The export switches follow the quality in force, so a viewport render sets them from the
    // viewport's settings and an export sets them from its own. The viewport switches above read
    // the viewport's settings in either mode.
    if (known_aa(q.SDF_aa)) sim.export_SDF_aa = q.SDF_aa;
    if (known_soit(q.SOIT_quality)) sim.export_SOIT_quality = q.SOIT_quality;
}

void fill_masking_uniforms(Simulation_Context& sim, const nodes::Node_Volume& v, bool show_simulation,
                           float ground_distance) {
    Uniforms_Masking& m = sim.masking_uniforms;
    m.show_sim = show_simulation ? 1u : 0u;
    m.border_mask_ramp = f(v.border_mask_ramp);
    m.toggle_sharpening_technique = v.toggle_sharpening_technique ? 1u : 0u;
    m.x_minus_border = percent(v.x_minus_border);
    m.x_plus_border = percent(v.x_plus_border);
    m.y_minus_border = percent(v.y_minus_border);
    m.y_plus_border = percent(v.y_plus_border);
    m.z_plus_border = percent(v.z_plus_border);
    // A ground below the box origin widens the lower border, in box heights.
    const float voxel = sim.voxel_size > 0 ? sim.voxel_size : 1.0f;
    // Like the voxel size above, a height that is not positive is replaced by 1, so the division
    // below stays finite before the grid has a size.
    const float height = sim.num_voxels[2] > 0 ? static_cast<float>(sim.num_voxels[2]) : 1.0f;
    // World distance to voxels, then to a share of the box height. A distance of -2 with voxels of
    // 0.1 and a height of 100 gives -20 voxels, so g = -0.2.
    const float g = ground_distance / voxel / height;
    // Subtracting the negative g widens the border: 0.05 becomes 0.25 for g = -0.2. A positive g
    // is cut to 0 and changes nothing.
    m.z_minus_border = percent(v.z_minus_border) - std::min(g, 0.0f);
    m.x_minus_width = percent(v.x_minus_width);
    m.x_plus_width = percent(v.x_plus_width);
    m.y_minus_width = percent(v.y_minus_width);
    m.y_plus_width = percent(v.y_plus_width);
    m.z_minus_width = percent(v.z_minus_width);
    m.z_plus_width = percent(v.z_plus_width);
    m.motionblur_intensity = percent(v.motionblur_intensity);
    m.motionblur_min_intensity = percent(v.motionblur_min_intensity);
    m.smoke_mb_style = static_cast<int32_t>(v.smoke_mb_style);
    m.temperature_mb_style = static_cast<int32_t>(v.temperature_mb_style);
    m.fuel_mb_style = static_cast<int32_t>(v.fuel_mb_style);
    m.flames_mb_style = static_cast<int32_t>(v.flames_mb_style);
    m.colored_smoke_mb_style = static_cast<int32_t>(v.colored_smoke_mb_style);
    m.sharpen_smoke_intensity = percent(v.sharpen_smoke_intensity);
    m.sharpen_fuel_intensity = percent(v.sharpen_fuel_intensity);
    m.sharpen_flames_intensity = percent(v.sharpen_flames_intensity);
    m.sharpen_temperature_intensity = percent(v.sharpen_temperature_intensity);
    m.sharpen_colored_smoke_intensity = percent(v.sharpen_colored_smoke_intensity);
    m.dilate_smoke = percent(v.dilate_smoke);
    m.dilate_temperature = percent(v.dilate_temperature);
    m.dilate_flames = percent(v.dilate_flames);
    m.dilate_fuel = percent(v.dilate_fuel);
    m.dilate_colored_smoke = percent(v.dilate_colored_smoke);
    m.dilate_softness = percent(v.dilate_softness);

    // Active modulations are packed from slot 0. Each keeps its own three
    // curves (3i per octave, 3i + 1 remapping, 3i + 2 masking), whichever
    // slot it lands in.
    size_t k = 0;
    // `i` counts the node's modulations and `k` the packed slots. With modulations 0 and 2 active,
    // they land in slots 0 and 1, and the second still reads curves 6, 7 and 8.
    for (size_t i = 0; i < v.modulations.size(); ++i) {
        const nodes::Node_Volume_Modulation& mod = v.modulations[i];
        if (!mod.active) continue;
        m.modulation_noise_position[k] = {f(mod.noise_position[0] / voxel), f(mod.noise_position[1] / voxel),
                                          f(mod.noise_position[2] / voxel), 0.0f};
        m.modulation_noise_size[k] = guarded_reciprocal(f(mod.noise_size));
        m.modulation_noise_adv[k] = 0.0f;
        m.modulation_noise_speed[k] = f(mod.noise_speed);
        m.modulation_noise_octaves[k] = rounded(mod.noise_octaves);
        m.modulation_noise_seed[k] = rounded(mod.noise_seed);
        m.modulation_noise_lacunarity[k] = f(mod.noise_lacunarity);
        m.modulation_noise_gain[k] = f(mod.noise_gain);
        m.modulation_constant_amplitude[k] = f(mod.constant_amplitude);
        m.modulation_source_combustion[k] = static_cast<int32_t>(mod.source_combustion);
        m.modulation_mask_source[k] = static_cast<int32_t>(mod.mask_source);
        // Two choices share one integer: the units digit is the target and the tens are the
        // operator, so target 3 with operator 2 gives 23. This can be taken apart only while
        // targets stay below 10.
        m.modulation_target_combustion[k] =
            static_cast<int32_t>(mod.target_combustion) + 10 * static_cast<int32_t>(mod.operator_combustion);
        m.modulation_source_min[k] = percent(mod.source_range.min);
        m.modulation_source_max[k] = percent(mod.source_range.max);
        m.modulation_min_intensity[k] = percent(mod.target_range.min);
        m.modulation_max_intensity[k] = percent(mod.target_range.max);
        m.modulation_mask_min[k] = percent(mod.mask_source_range.min);
        m.modulation_mask_max[k] = percent(mod.mask_source_range.max);
        m.modulation_target_mask_min[k] = percent(mod.mask_target_range.min);
        m.modulation_target_mask_max[k] = percent(mod.mask_target_range.max);
        // The row ids come from the last run of curve_tables, which do_render_setup calls after
        // this function. They match the rows in the texture as it stands at this moment.
        m.modulation_per_octave_ramp[k] = static_cast<int32_t>(curve_row(v, 3 * i));
        m.modulation_source_ramp[k] = static_cast<int32_t>(curve_row(v, 3 * i + 1));
        m.modulation_mask_ramp[k] = static_cast<int32_t>(curve_row(v, 3 * i + 2));
        ++k;
    }
    // Slots from `k` upward are not cleared and may hold settings of modulations since switched
    // off. This count is what tells current slots from old ones.
    m.modulation_count = static_cast<int32_t>(k);
}

void do_render_setup(Context& ctx, const Render_Setup_Nodes& nodes, const Render_Setup_Inputs& in, Draw_Mode mode) {
    Simulation_Context& sim = ctx.sim_ctx;
    const nodes::Node_Shading& shading = *nodes.shading;

    // 1. The render ground: the last one upstream.
    const float ground_distance = render_ground_distance(nodes.upstream);

    // 2-3. Colour tables.
    scene_ramp(ctx, *nodes.scene, shading);
    // The colour passed here is the fallback for a linked node that is not a gradient. With no
    // link at all, the flag is cleared and the shading node's own colour settings apply.
    colour_table(ctx, shading, "Smoke color", shading.color_single_smoke, gradient_flag_smoke, gradient_row_smoke,
                 gradient_row_smoke_sums);
    colour_table(ctx, shading, "Fire color", shading.flames_Ramp_color, gradient_flag_fire, gradient_row_fire,
                 gradient_row_fire_sums);

    // 4. Frame numbers, 60 per simulated second.
    sim.frameID = static_cast<int64_t>(sim.simulation_time * 60.0);
    // Has to come before the blocks below, which copy frameID and frame_oddness. frameID is cut
    // and not rounded: 1.99 simulated seconds give frame 119.
    advance_frame_oddness(sim);

    // 5-6. Post-process, stylisation and ray-march blocks.
    fill_uniforms_postprocess(sim, *nodes.scene);
    fill_uniforms_postprocess_secondary(sim.uniforms_postprocess_secondary, *nodes.scene);
    fill_uniforms_raymarch(sim, nodes, in, mode, ground_distance);

    // 7. Masking, with the curve rows the tables got last frame. The project's
    // switch that hides the simulation holds with or without a Volume node:
    // the masking pass scales the densities by it, so a scene without one
    // would otherwise render no smoke at all.
    sim.masking_uniforms.show_sim = in.show_simulation ? 1u : 0u;
    // Writes show_sim again with the same value. Without a Volume node, the rest of the masking
    // block keeps what an earlier frame put there.
    if (nodes.volume) fill_masking_uniforms(sim, *nodes.volume, in.show_simulation, ground_distance);

    // 8. Curve tables.
    curve_tables(ctx, nodes.upstream);

    // 10. Volume post-process and render scaling.
    if (nodes.volume) sim.masking_uniforms.volume_post_process = static_cast<int32_t>(nodes.volume->volume_post_process);
    // Set apart from fill_uniforms_raymarch, so a caller that uses that function alone must set
    // the scaling itself.
    sim.uniforms_raymarch.scaling = in.view_upscale ? upscale_factor(nodes.simulation->upscaling) : 1.0f;
}

}  // namespace pyrelith_simulator
