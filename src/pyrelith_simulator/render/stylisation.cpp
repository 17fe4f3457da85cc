/*
 * Restyles the rendered picture with one of several compute-shader filters, chosen by the
 * rendering style. The picture is read from offset 1 of the image chain and the result ends up
 * there again, with the scratch chain holding the steps between. Simple styles need a single pass,
 * while the painterly ones first derive a smoothed flow field into scratch offset 1 and then
 * filter along it. A small sector table lives in the context, uploaded once and blurred again when
 * the sharpness changes. Passes share scratch textures and program uniforms, so their order
 * matters.
 */
#include "pyrelith_simulator/render/stylisation.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pyrelith_simulator {

namespace {

using P = Program_Type;

// Bounds of the filter parameters: the loops of the programs grow with them,
// and a value from a damaged project must not stall the GPU.
constexpr float max_blur_sigma = 32.0f;
constexpr float max_flow_sigma = 64.0f;
constexpr float max_radius = 16.0f;
constexpr int32_t max_iterations = 256;

// Infinities and NaN give `lo`, not the nearer bound: an infinite radius bounded to 1..16 becomes
// 1, the cheapest value.
float bounded(float v, float lo, float hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : lo; }

// Holds the chains by reference, so it must not outlive the call that builds it. `w` and `h` size
// both the dispatches and the copy back.
struct Pass {
    Context& ctx;
    const Texture_Swap_Chain& image;
    const Texture_Swap_Chain& scratch;
    uint32_t w, h;

    void source(uint32_t unit, const Texture_Swap_Chain& chain, int64_t offset) {
        texture_chain_bind_texture(ctx, &chain, unit, offset);
    }
    // Dispatches at once, so the program's uniforms and its `source` bindings have to be set
    // before this call. The target must not be a texture that the same pass samples.
    void run(P program, const Texture_Swap_Chain& target, int64_t offset) {
        texture_chain_bind_image(ctx, &target, 0, offset);
        execute_compute(ctx, program, w, h, 1, true);
    }
    // The filtered result back into the image the next pass reads.
    void copy_back(int64_t scratch_offset) {
        // A raw texel copy without conversion: the two textures need compatible formats, and both
        // must be at least `w` by `h`.
        glCopyImageSubData(static_cast<GLuint>(chain_handle_at(scratch, scratch_offset)), GL_TEXTURE_2D, 0, 0, 0, 0,
                           static_cast<GLuint>(chain_handle_at(image, 1)), GL_TEXTURE_2D, 0, 0, 0, 0,
                           static_cast<GLsizei>(w), static_cast<GLsizei>(h), 1);
        glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    }
};

// The sector table and its blurred copies (offset 2 after both blurs).
void prepare_sector_table(Context& ctx, float sharpness) {
    Texture_Swap_Chain& k0 = ctx.textures[static_cast<size_t>(Texture_Name::K0_Texture)];
    // Offset 0 keeps the unblurred table, so a new sharpness starts from the original and blurs do
    // not pile up.
    if (!ctx.k0_texture_loaded) {
        const std::vector<float> table = kuwahara_sector_table();
        texture_chain_update_data(ctx, &k0, 0, 32, 32, 0, table.data());
        ctx.k0_texture_loaded = true;
    }
    // The blurs are skipped while the sharpness stays the same. NaN never equals itself, so it
    // would blur on each call.
    if (sharpness == ctx.last_k0_sharpness) return;
    ctx.last_k0_sharpness = sharpness;
    // Sharpness 1 gives sigma 0, 0.8 gives 0.2 * 7.75 = 1.55 and 0 gives 7.75; above 1 the
    // negative result is raised to 0.
    const float sigma = bounded((1.0f - sharpness) * 7.75f, 0.0f, max_blur_sigma);
    for (P program : {P::Raytrace_Postprocess_Filter_GAU_H, P::Raytrace_Postprocess_Filter_GAU_V}) {
        set_uniform_f32(ctx, program, "sigma", sigma);
        // The table's fourth sector is stored in alpha, so alpha has to go through the blur as
        // data.
        set_uniform_bool(ctx, program, "force_alpha_one", false);
    }
    texture_chain_bind_texture(ctx, &k0, 0, 0);
    texture_chain_bind_image(ctx, &k0, 0, 1);
    execute_compute(ctx, P::Raytrace_Postprocess_Filter_GAU_H, 32, 32, 1, true);
    texture_chain_bind_texture(ctx, &k0, 0, 1);
    texture_chain_bind_image(ctx, &k0, 0, 2);
    execute_compute(ctx, P::Raytrace_Postprocess_Filter_GAU_V, 32, 32, 1, true);
}

// One radius drives both `radius` and `q`. Anisotropy is inverted, so 0.25 is uploaded as an
// `alpha` of 0.75.
void set_akf_uniforms(Context& ctx, const Uniforms_Postprocess_Secondary& u) {
    constexpr P akf = P::Raytrace_Postprocess_Filter_AKF;
    const float radius = bounded(u.post_proc_extra_AKF_radius, 0.0f, max_radius);
    set_uniform_f32(ctx, akf, "radius", radius);
    set_uniform_f32(ctx, akf, "q", radius);
    set_uniform_f32(ctx, akf, "alpha", 1.0f - u.post_proc_extra_AKF_anisotropy);
}

// Expects the flow field in scratch offset 1 and leaves it intact for later passes. Offset 0 is
// overwritten with the intermediate image, and the result lands in offset 2.
void run_fxdog(Pass& pass, const Uniforms_Postprocess_Secondary& u) {
    Context& ctx = pass.ctx;
    constexpr P pfx = P::Raytrace_Postprocess_Filter_P_FXDoG, fx = P::Raytrace_Postprocess_Filter_FXDoG;
    set_uniform_f32(ctx, pfx, "sigma", bounded(u.post_proc_extra_P_FXDOG_sigma, 0.0f, max_blur_sigma));
    set_uniform_f32(ctx, pfx, "k", bounded(u.post_proc_extra_P_FXDOG_k, 0.0f, 16.0f));
    set_uniform_f32(ctx, pfx, "p", u.post_proc_extra_P_FXDOG_p);
    pass.source(0, pass.image, 1);
    pass.source(1, pass.scratch, 1);
    pass.run(pfx, pass.scratch, 0);
    set_uniform_f32(ctx, fx, "sigma_m", bounded(u.post_proc_extra_FXDOG_sigma_m, 0.0f, max_flow_sigma));
    set_uniform_f32(ctx, fx, "phi", u.post_proc_extra_FXDOG_contrast);
    // Higher luminosity lowers the threshold: 0.4 gives 0.6 * 150 = 90, and 1 gives 0.
    set_uniform_f32(ctx, fx, "epsilon", (1.0f - u.post_proc_extra_FXDOG_luminosity) * 150.0f);
    pass.source(0, pass.scratch, 0);
    pass.source(1, pass.scratch, 1);
    pass.run(fx, pass.scratch, 2);
}

}  // namespace

// Builds 32 x 32 texels of four floats, where channel k marks a wedge one eighth of a turn wide,
// centred at -k/8 turn. Only four of the eight wedges of a full disc are stored.
std::vector<float> kuwahara_sector_table() {
    std::vector<float> table(32 * 32 * 4, 0.0f);
    for (int k = 0; k < 4; ++k)
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                // The centre lies between the four middle texels, so the radius is never 0 and the
                // angle is always defined.
                const double X = x - 15.5, Y = y - 15.5;
                const double r = std::sqrt(X * X + Y * Y);
                double t = std::atan2(Y, X) / (2.0 * std::numbers::pi) + k / 8.0;
                if (t > 0.5) t -= 1.0;
                if (t < -0.5) t += 1.0;
                // Texel (31, 15) has X = 15.5, Y = -0.5, so r is about 15.51 and t about -0.005:
                // channel 0 gets 1. For k = 1, t is about 0.12, beyond 1/16, so channel 1 gets 0.
                // The corner (31, 31) has r of about 21.9 and is 0 in every channel.
                table[static_cast<size_t>((y * 32 + x) * 4 + k)] = std::abs(t) <= 1.0 / 16.0 && r < 16.0 ? 1.0f : 0.0f;
            }
    return table;
}

// `scratch` must offer three textures, at offsets 0 to 2, besides the picture in `image`. A style
// outside the list returns before any GL state is touched.
void do_raymarch_postprocess_extra(Context& ctx, const Texture_Swap_Chain& image, const Texture_Swap_Chain& scratch) {
    const Uniforms_Postprocess_Secondary& u = ctx.sim_ctx.uniforms_postprocess_secondary;
    // Out-of-range values are not narrowed onto a real style.
    if (u.rendering_style <= 0 || u.rendering_style > static_cast<int32_t>(Rendering_Style::Colored_thick_strokes))
        return;
    const auto style = static_cast<Rendering_Style>(u.rendering_style);
    BEGIN_OPENGL_BLOCK("Render: Raymarch Extra Postprocess");
    const auto& rs = ctx.sim_ctx.render_size;
    // Negative sizes become 0 before the unsigned cast, which would otherwise turn -1 into
    // 4294967295.
    Pass pass{ctx, image, scratch, static_cast<uint32_t>(std::max<int64_t>(0, rs[0])),
              static_cast<uint32_t>(std::max<int64_t>(0, rs[1]))};

    // Single-pass styles finish and return inside this switch; those that break out go on to build
    // the flow field.
    switch (style) {
        case Rendering_Style::Edge_detect_filter: {
            constexpr P program = P::Raytrace_Postprocess_Filter_EdgeDetect;
            set_uniform_f32x3(ctx, program, "edge_detect_color", u.edge_detect_color);
            set_uniform_f32(ctx, program, "edge_detect_ramp", u.edge_detect_ramp);
            set_uniform_i32(ctx, program, "edge_detect_style", u.edge_detect_style);
            set_uniform_f32(ctx, program, "edge_detect_base", u.edge_detect_base);
            pass.source(0, image, 1);
            pass.run(program, scratch, 0);
            pass.copy_back(0);
            return;
        }
        case Rendering_Style::Chromatic_abberation: {
            constexpr P program = P::Raytrace_Postprocess_Filter_ChromaticAbberations;
            set_uniform_f32(ctx, program, "chromatic_abb_distort", u.chromatic_abb_distort);
            set_uniform_i32(ctx, program, "chromatic_abb_iterations",
                            std::clamp(u.chromatic_abb_iterations, 0, max_iterations));
            pass.source(0, image, 1);
            pass.run(program, scratch, 0);
            pass.copy_back(0);
            return;
        }
        case Rendering_Style::Kuwahara: {
            constexpr P program = P::Raytrace_Postprocess_Filter_Kuwahara;
            set_uniform_f32(ctx, program, "kuwahara_intensity", u.kuwahara_intensity);
            // Shares the radius setting of the anisotropic filter, but with a lower bound of 1
            // instead of 0.
            set_uniform_f32(ctx, program, "kuwahara_radius", bounded(u.post_proc_extra_AKF_radius, 1.0f, max_radius));
            pass.source(0, image, 1);
            pass.run(program, scratch, 0);
            pass.copy_back(0);
            return;
        }
        case Rendering_Style::Anisotropic_Kuwahara:
        case Rendering_Style::Colored_thin_strokes:
        case Rendering_Style::Thick_strokes:
        case Rendering_Style::High_contrast_strokes:
        case Rendering_Style::Colored_thick_strokes: break;
        default: return;  // Pixelized and unknown styles: no filter
    }

    // The flow field: structure tensor, smoothed, then its eigenvectors (B1).
    prepare_sector_table(ctx, u.post_proc_extra_AKF_sharpness);
    // Must follow the table preparation, which sets the same two programs' uniforms: set earlier,
    // these values would be replaced whenever the sharpness changed, and the tensor blurred with
    // the table's sigma.
    const float gau_sigma = bounded(u.post_proc_extra_GAU_sigma, 0.0f, max_blur_sigma);
    for (P program : {P::Raytrace_Postprocess_Filter_GAU_H, P::Raytrace_Postprocess_Filter_GAU_V}) {
        set_uniform_f32(ctx, program, "sigma", gau_sigma);
        set_uniform_bool(ctx, program, "force_alpha_one", true);
    }
    // Offsets 0 and 1 alternate so that no pass writes what it reads: tensor into 0, horizontal
    // blur into 1, vertical blur into 0, flow field into 1. From here on offset 1 must stay
    // untouched, while 0 and 2 are free.
    pass.source(0, image, 1);
    pass.run(P::Raytrace_Postprocess_Filter_SST, scratch, 0);
    pass.source(0, scratch, 0);
    pass.run(P::Raytrace_Postprocess_Filter_GAU_H, scratch, 1);
    pass.source(0, scratch, 1);
    pass.run(P::Raytrace_Postprocess_Filter_GAU_V, scratch, 0);
    pass.source(0, scratch, 0);
    pass.run(P::Raytrace_Postprocess_Filter_TFM, scratch, 1);

    const Texture_Swap_Chain& k0 = ctx.textures[static_cast<size_t>(Texture_Name::K0_Texture)];
    switch (style) {
        case Rendering_Style::Anisotropic_Kuwahara:
            set_akf_uniforms(ctx, u);
            pass.source(0, image, 1);
            pass.source(1, scratch, 1);
            pass.source(2, k0, 2);
            pass.run(P::Raytrace_Postprocess_Filter_AKF, scratch, 0);
            pass.copy_back(0);
            break;
        case Rendering_Style::Colored_thin_strokes:
            set_uniform_f32(ctx, P::Raytrace_Postprocess_Filter_LIC, "sigma",
                            bounded(u.post_proc_extra_LIC_sigma, 0.0f, max_flow_sigma));
            pass.source(0, image, 1);
            pass.source(1, scratch, 1);
            pass.run(P::Raytrace_Postprocess_Filter_LIC, scratch, 0);
            pass.copy_back(0);
            break;
        case Rendering_Style::Thick_strokes:
            run_fxdog(pass, u);
            pass.copy_back(2);
            break;
        case Rendering_Style::High_contrast_strokes: {
            constexpr P pf = P::Raytrace_Postprocess_Filter_P_FDoG, f = P::Raytrace_Postprocess_Filter_FDoG;
            // The first pass leaves its result in scratch offset 0; the second reads that along
            // the flow field and writes offset 2, which is the one copied back.
            set_uniform_f32(ctx, pf, "sigma_e", bounded(u.post_proc_extra_P_FDOG_sigma_e, 0.0f, max_blur_sigma));
            set_uniform_f32(ctx, pf, "sigma_r", bounded(u.post_proc_extra_P_FDOG_sigma_r, 0.0f, max_blur_sigma));
            set_uniform_f32(ctx, pf, "tau", u.post_proc_extra_P_FDOG_tau);
            pass.source(0, image, 1);
            pass.source(1, scratch, 1);
            pass.run(pf, scratch, 0);
            set_uniform_f32(ctx, f, "sigma_m", bounded(u.post_proc_extra_FDOG_sigma_m, 0.0f, max_flow_sigma));
            set_uniform_f32(ctx, f, "phi", u.post_proc_extra_FDOG_phi);
            pass.source(0, scratch, 0);
            pass.source(1, scratch, 1);
            pass.run(f, scratch, 2);
            pass.copy_back(2);
            break;
        }
        case Rendering_Style::Colored_thick_strokes:
            // Has to run before the AKF pass, which reuses scratch offset 0. The lines wait in
            // offset 2 while the smoothed colours replace the intermediate image.
            run_fxdog(pass, u);
            set_akf_uniforms(ctx, u);
            pass.source(0, image, 1);
            pass.source(1, scratch, 1);
            pass.source(2, k0, 0);
            pass.run(P::Raytrace_Postprocess_Filter_AKF, scratch, 0);
            pass.source(0, scratch, 0);
            pass.source(1, scratch, 2);
            // Combines the colours in offset 0 with the lines in offset 2. It reads only scratch
            // textures, so it can write straight into the picture and needs no copy back.
            pass.run(P::Raytrace_Postprocess_Filter_Abstraction, image, 1);
            break;
        default: break;
    }
}

}  // namespace pyrelith_simulator
