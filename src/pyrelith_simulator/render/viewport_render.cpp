/*
 * Turns the simulation state into one frame: the 2-D targets are brought to the render size, then
 * the draw mode picks the full viewport, the capture preview or the lighting alone. The viewport
 * path lights the scene, then takes the background, the shapes, the volume and the particles
 * through the `Render` chain, with `Render_Particles` beside it in the SOIT sequence, and ends in
 * `Render_Final`. Small functions without GL calls decide sizes, background, refreshes and
 * shortcuts, and the passes follow those decisions. Textures, uniforms and the state kept between
 * frames live in the context, so the order of the passes matters. An early return hands back a
 * status and leaves the later passes undone.
 */
#include "pyrelith_simulator/render/viewport_render.hpp"

#include "pyrelith_simulator/models/model_render.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"
#include "pyrelith_simulator/particles/particles_render.hpp"
#include "pyrelith_simulator/render/backplate.hpp"
#include "pyrelith_simulator/render/bloom.hpp"
#include "pyrelith_simulator/render/capture_render.hpp"
#include "pyrelith_simulator/render/lighting.hpp"
#include "pyrelith_simulator/render/postprocess.hpp"
#include "pyrelith_simulator/render/raymarch.hpp"
#include "pyrelith_simulator/render/shape_display.hpp"
#include "pyrelith_simulator/render/sky_ground.hpp"
#include "pyrelith_simulator/render/stylisation.hpp"
#include "pyrelith_simulator/render/viewport_background.hpp"
#include "pyrelith_simulator/solver/vorticity.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>

namespace pyrelith_simulator {

namespace {

using N = Texture_Name;

Texture_Swap_Chain& chain(Context& ctx, Texture_Name name) { return ctx.textures[static_cast<size_t>(name)]; }

// The low 32 bits of the stored render size.
std::array<int32_t, 2> render_wh(const Simulation_Context& sim) {
    // Going through uint32_t drops the high bits first: a stored 4294967298 gives 2. With bit 31
    // set the result is negative, which viewport_target_sizes raises to its minimum.
    return {static_cast<int32_t>(static_cast<uint32_t>(sim.render_size[0])),
            static_cast<int32_t>(static_cast<uint32_t>(sim.render_size[1]))};
}

// Looks at width and height alone; a chain's depth plays no part in the 2-D size checks.
bool differs(const Texture_Swap_Chain& c, std::array<int32_t, 2> wh) { return c.size[0] != wh[0] || c.size[1] != wh[1]; }

std::array<float, 2> as_floats(std::array<int32_t, 2> v) { return {static_cast<float>(v[0]), static_cast<float>(v[1])}; }

constexpr std::array<float, 2> pixel_centre{0.5f, 0.5f};

// Render_Final offset 0 into offset 1, as the anti-aliasing pass leaves it
// where it finds no edge (the alpha aside).
void copy_final_image(Context& ctx, const Texture_Swap_Chain& final_chain) {
    BEGIN_OPENGL_BLOCK("Render: Copy Final Image");
    // The copy does not go through a compute pass, so the context is told here that offset 1 is
    // about to be written.
    ctx.written_outside(chain_handle_at(final_chain, 1));
    // Shader image writes are not ordered against a texture copy by themselves. Without this
    // barrier the copy could read offset 0 before the post-process has finished writing it.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    // The copy moves texels without converting them, which works because both textures belong to
    // the same chain.
    glCopyImageSubData(static_cast<GLuint>(chain_handle_at(final_chain, 0)), GL_TEXTURE_2D, 0, 0, 0, 0,
                       static_cast<GLuint>(chain_handle_at(final_chain, 1)), GL_TEXTURE_2D, 0, 0, 0, 0,
                       final_chain.size[0], final_chain.size[1], 1);
    // Whatever samples offset 1 or opens it as an image next, such as the stylisation filters, has
    // to see the copied texels.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

// One volume ray-march of the viewport: everything but what changes between
// the calls of a frame.
void viewport_raymarch(Context& ctx, Program_Type program, int32_t column_shift, bool enable_rendering, bool lowres,
                       bool volume_and_particles) {
    // The SOIT sequence can come here twice in a frame: first with enable_rendering off for the
    // occlusion pre-pass, then with it on for the visible march. The other sequence makes the
    // second kind of call alone.
    Texture_Swap_Chain& render = chain(ctx, N::Render);
    const std::array<float, 2> size{static_cast<float>(render.size[0]), static_cast<float>(render.size[1])};
    do_raymarch_volume(ctx, program, &render, 1, 0, column_shift, size, pixel_centre, 0.0f, 1.0f, 0.0f, {0, 0, 0, 0},
                       1.0f, 1.0f, ctx.sim_ctx.debug_data.show_masking, 1.0f, 0.0f, false, enable_rendering, lowres,
                       volume_and_particles);
}

}  // namespace

// ---- Render targets ----

Viewport_Target_Sizes viewport_target_sizes(int32_t w, int32_t h) {
    // A collapsed viewport (0 pixels) still gets a valid opaque target.
    return {{std::max(w, 4), std::max(h, 4)}, {std::max(w / 4, 4), std::max(h / 4, 4)}, {std::max(w, 1), std::max(h, 1)}};
}

// Each target is compared with the size it must have, so a render below
// 4 x 4 does not reallocate every frame.
void resize_render_final_texture(Context& ctx) {
    const auto wh = render_wh(ctx.sim_ctx);
    const Viewport_Target_Sizes s = viewport_target_sizes(wh[0], wh[1]);
    // Render_Extra is not tested itself: it is resized together with Render_Final and relies on
    // that test, so the two must keep changing together.
    if (differs(chain(ctx, N::Render_Final), s.image)) {
        texture_change_size(ctx, N::Render_Final, s.image[0], s.image[1], 0);
        texture_change_size(ctx, N::Render_Extra, s.image[0], s.image[1], 0);
    }
}

void resize_render_opaque_texture(Context& ctx) {
    const auto wh = render_wh(ctx.sim_ctx);
    const std::array<int32_t, 2> opaque = viewport_target_sizes(wh[0], wh[1]).opaque;
    // The colour target's size stands for the depth buffer's too. Both are allocated below from
    // the same numbers, so a match here means neither needs work.
    if (!differs(chain(ctx, N::Render_Opaque), opaque)) return;
    texture_change_size(ctx, N::Render_Opaque, opaque[0], opaque[1], 0);
    // Zero means not created yet, as GL does not hand out 0 as a name. Later resizes give the same
    // renderbuffer new storage.
    if (ctx.depthbuffer == 0) glGenRenderbuffers(1, &ctx.depthbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, ctx.depthbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, opaque[0], opaque[1]);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
}

void resize_image_textures(Context& ctx) {
    const auto wh = render_wh(ctx.sim_ctx);
    const Viewport_Target_Sizes s = viewport_target_sizes(wh[0], wh[1]);
    // The accelerator follows Render's test. A 1920 x 1080 render gives it 480 x 270; a 10 x 10
    // render would give 2 x 2, which is raised to 4 x 4.
    if (differs(chain(ctx, N::Render), s.image)) {
        texture_change_size(ctx, N::Render, s.image[0], s.image[1], 0);
        texture_change_size(ctx, N::Render_Accelerator, s.accelerator[0], s.accelerator[1], 0);
    }
    // The background has a test of its own, so it is brought to size even when Render already
    // matches.
    if (differs(chain(ctx, N::Render_Background), s.image))
        texture_change_size(ctx, N::Render_Background, s.image[0], s.image[1], 0);
}

// ---- Decisions ----

Viewport_Background viewport_background(bool backplate_shown, bool vp_checkerboard, bool has_skybox, bool has_ground,
                                        bool show_masking, bool soit) {
    Viewport_Background b;
    b.backplate_shown = backplate_shown;
    // A shown backplate turns the checkerboard off, so that frame traces every column.
    b.checkerboard = vp_checkerboard && !b.backplate_shown;
    // The backplate replaces both sky and ground. Returning here leaves sky_now, sky_deferred and
    // ground_now false, and ground_done keeps the SOIT sequence from adding the ground later.
    if (b.backplate_shown) {
        b.no_backplate = false;
        b.clear_render = true;
        b.ground_done = true;
        return b;
    }
    b.no_backplate = true;
    // A sky drawn now supplies the background from its own texture, so Render needs no clear. In
    // the other cases Render is cleared. With a skybox and SOIT, for example, clear_render and
    // sky_deferred are true and sky_now is false.
    if (has_skybox && !show_masking) {
        b.clear_render = soit;
        b.sky_now = !soit;
        b.sky_deferred = soit;
    } else {
        b.clear_render = true;
    }
    if (has_ground) {
        b.ground_now = !show_masking && !soit;
        // False in one case: SOIT without the masking view, where the ground still has to be drawn
        // into Render_Particles. The masking view counts as done because it shows no ground at
        // all.
        b.ground_done = show_masking || b.ground_now;
    } else {
        b.ground_done = true;
    }
    return b;
}

// A view change sets the cooldown to 10 and refreshes at once. With a still view the following
// frames count 9, 8 and so on down to 1 and still refresh; the one that reaches 0 stops. One
// change therefore gives ten refreshed frames.
Soit_Refresh soit_refresh(int64_t cooldown, bool view_changed, SOIT_Quality quality) {
    Soit_Refresh r;
    if (view_changed) {
        r.cooldown = soit_cooldown_frames;
        r.refresh = true;
    } else {
        // The floor of 0 keeps the counter from running negative while the view stays still.
        r.cooldown = std::max<int64_t>(cooldown - 1, 0);
        r.refresh = r.cooldown > 0;
    }
    // High quality runs the pre-pass on every SOIT frame, even when the cooldown has run out.
    r.prepass = r.refresh || quality == SOIT_Quality::High;
    return r;
}

bool soit_view_changed(const f32x4x4& previous_pvm, double previous_time, const f32x4x4& pvm, double time) {
    // The matrices are compared as bytes, so 0.0 against -0.0 counts as a change while a NaN with
    // the same bits does not. The time is compared by value, without a tolerance.
    return std::memcmp(previous_pvm.data(), pvm.data(), sizeof(f32x4x4)) != 0 || previous_time != time;
}

std::optional<Program_Type> viewport_sdf_program(const Simulation_Context& sim) { return shape_display_program(sim, 0); }

// render_viewport passes no_backplate as `opaque_result`, so a shown backplate keeps the
// anti-aliasing pass and the alpha it leaves.
bool viewport_copies_past_shape_antialiasing(const Simulation_Context& sim, bool soit, bool opaque_result) {
    // Any uploaded model counts, shown or not: the test stays on the safe side.
    const bool models = std::any_of(sim.models.begin(), sim.models.end(),
                                    [](const Model* m) { return m != nullptr && m->uploaded; });
    return !soit && opaque_result && !shapes_displayed(sim) && !models && !sim.debug_data.show_vorticles;
}

// ---- Passes ----

void do_preraymarch_volume(Context& ctx) {
    // Runs before the volume march, with one invocation for each accelerator pixel.
    BEGIN_OPENGL_BLOCK("Render: Viewport Pre Raymarch");
    const Simulation_Context& sim = ctx.sim_ctx;
    constexpr Program_Type program = Program_Type::Raytrace_Pre_Raymarch;
    do_update_uniforms_raymarch(ctx, program, sim.uniforms_raymarch);

    const bool upscaled = sim.upscaling != Upscaler_Setting::None;
    // The texture bound here and the volume size below are picked by the same flag. They must stay
    // paired, or the program would march one grid with the dimensions of the other.
    const Texture_Binding textures[] = {{upscaled ? N::Mip_Adv_Upscale : N::Mip0_Adv, 0}};
    const Texture_Binding images[] = {{N::Render_Accelerator, 0}};
    bind_textures(ctx, textures, images);

    // Stays at 1 when no upscaling is set, matching the plain volume chosen by the flag above.
    float upscale = 1.0f;
    switch (sim.upscaling) {
        case Upscaler_Setting::X2: upscale = 2.0f; break;
        case Upscaler_Setting::X3: upscale = 3.0f; break;
        case Upscaler_Setting::X4: upscale = 4.0f; break;
        default: break;
    }
    const Texture_Swap_Chain& acc = chain(ctx, N::Render_Accelerator);
    const Texture_Swap_Chain& volume = chain(ctx, upscaled ? N::Advection_Upscaled : N::Advection);
    set_uniform_f32(ctx, program, "time_in_seconds", static_cast<float>(sim.simulation_time));
    set_uniform_bool(ctx, program, "render_volume",
                     sim.particles_data.main_rendering_mode != Main_Rendering_Mode::Particles_Experimental);
    set_uniform_f32(ctx, program, "upscale", upscale);
    // This is the size of the accelerator, not of the render, since the program traces one ray for
    // each of its smaller pixels.
    set_uniform_f32x2(ctx, program, "image_size", {static_cast<float>(acc.size[0]), static_cast<float>(acc.size[1])});
    set_uniform_f32x3(ctx, program, "volume_size",
                      {static_cast<float>(volume.size[0]), static_cast<float>(volume.size[1]),
                       static_cast<float>(volume.size[2])});
    set_uniform_f32x2(ctx, program, "camera_pixel_offset", pixel_centre);
    // A 2-D image has no depth: one layer of work groups.
    execute_compute(ctx, program, static_cast<uint32_t>(std::max(acc.size[0], 0)),
                    static_cast<uint32_t>(std::max(acc.size[1], 0)), static_cast<uint32_t>(std::max(acc.size[2], 1)),
                    false);
    // Makes the distances written as an image visible to later passes that sample them as a
    // texture.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

// The host's frames may run between the render's large passes, as they do
// between the solver's: on a slow device a viewport render takes long
// enough that the window would otherwise stop answering while it plays. Only
// whole compute passes lie on either side: each binds what it uses.
// Asked to stop there, the render leaves the rest undone.
static bool yield_between_passes(Context& ctx) { return yield_to_host(ctx); }

Render_Status render_viewport(Context& ctx) {
    Simulation_Context& sim = ctx.sim_ctx;
    // Checked before any pass runs, so a bad camera changes neither the targets nor the state kept
    // for the next frame.
    if (am_i_going_to_crash(&sim)) return Render_Status::Camera_Not_Finite;
    BEGIN_OPENGL_BLOCK("Render: Viewport");
    GPU_Particles_Context& particles = ctx.gpu_particles_ctx;

    const auto wh = render_wh(sim);
    // Decided once for the frame: the volume program, the background and the pass sequence below
    // must all agree on it.
    const bool soit = raymarch_soit_active(sim, particles.compact_particle_count);

    if (sim.particles_data.has_particles) do_GPU_particles_lighting(ctx, Capture_Type::Render_Viewport);
    do_lighting_and_scattering(ctx, {});
    if (!yield_between_passes(ctx)) return Render_Status::Stopped;

    const Program_Type volume_program = viewport_raymarch_program(sim, soit);
    const Viewport_Background bg =
        viewport_background(backplate_ready(ctx), sim.vp_checkerboard_rendering, ctx.shading_ctx.has_skybox,
                            ctx.shading_ctx.has_ground, sim.debug_data.show_masking, soit);
    // Must come before the passes that use these uniforms: the pre-march uploads them, the
    // background reads the frame's column parity from them, and the post-process copies its
    // checkerboard flag from them.
    raymarch_overrides_for_frame(sim.uniforms_raymarch, sim.vp_checkerboard_rendering, bg.backplate_shown);
    // The post-process fills in the columns the march left for the next
    // frame; where this frame traces every column (a backplate shown, the
    // checkerboard switched off since the set-up) it has none to fill in, and
    // its repair would swap traced pixels for their neighbours' mean.
    sim.uniforms_postprocess.checkerboard_rendering = sim.uniforms_raymarch.checkerboard_rendering;

    if (sim.raymarch_accelerator) do_preraymarch_volume(ctx);
    do_preraymarch_sdf(ctx);

    // The clear has to precede the background. A ground without a sky is drawn over Render, and
    // with neither drawn Render itself is returned as the background.
    if (bg.clear_render) texture_chain_clear(&chain(ctx, N::Render), 0);
    const Texture_Binding background = draw_viewport_background(ctx, bg);

    // The vortex and model passes share this flag. Its final value decides whether the shape
    // display mixes geometry in; if neither pass sets it, the mixing stays off.
    bool opaque_cleared = false;
    if (sim.debug_data.show_vorticles) do_render_vorticles(ctx, opaque_cleared);
    Geometry_Render_Options geometry;
    geometry.lit = true;
    do_render_geometry(ctx, geometry, &opaque_cleared);

    const std::optional<Program_Type> sdf_program = viewport_sdf_program(sim);
    // Leaves before any post-process has been given Render_Final, so the previous image stays
    // there.
    if (!sdf_program) return Render_Status::Shape_Stack_Too_Deep;
    Raymarch_SDF_Options sdf;
    sdf.checkerboard = bg.checkerboard;
    sdf.render_emissive = sdf.render_scattering = 1.0f;
    sdf.mix_geometry = opaque_cleared;
    sdf.neutral_shapes = false;
    sdf.background = background;
    // Runs even without a shape to show, because this pass brings the background into Render.
    do_raymarch_sdf(ctx, *sdf_program, N::Render, 0, 1, sdf);
    if (!yield_between_passes(ctx)) return Render_Status::Stopped;

    // Has to be worked out before the next two lines overwrite the previous matrix and time.
    const bool changed =
        soit && soit_view_changed(particles.prev_pvm_mat, particles.prev_simulation_time, sim.pvm_mat, sim.simulation_time);
    // Stored on frames without SOIT too. A frame stopped earlier does not get here, so its view
    // change is still noticed by the next frame that does.
    particles.prev_pvm_mat = sim.pvm_mat;
    particles.prev_simulation_time = sim.simulation_time;

    const int32_t column_shift = bg.checkerboard ? 1 : 0;
    const std::array<float, 2> final_size = as_floats(wh);
    Texture_Swap_Chain& render = chain(ctx, N::Render);
    Texture_Swap_Chain& render_particles = chain(ctx, N::Render_Particles);
    Texture_Swap_Chain& render_final = chain(ctx, N::Render_Final);
    const bool copies_past_antialiasing = viewport_copies_past_shape_antialiasing(sim, soit, bg.no_backplate);
    // With nothing to run between them, the main pass applies the secondary
    // one itself.
    const Secondary_Postprocess_Fold secondary{copies_past_antialiasing && secondary_postprocess_folds(ctx),
                                               bg.no_backplate};
    // The SOIT sequence: an occlusion pre-pass when due, the particles, the visible volume march
    // and a first merge. Then the sky and ground held back earlier are drawn into
    // Render_Particles, and a second merge joins them with the result before bloom and
    // post-process.
    if (soit) {
        const Soit_Refresh r = soit_refresh(particles.soit_cooldown, changed, sim.viewport_SOIT_quality);
        particles.soit_cooldown = r.cooldown;
        // Passes a column shift of 0 even on checkerboard frames, unlike the visible march below.
        // At High quality without a refresh it runs with lowres off.
        if (r.prepass) viewport_raymarch(ctx, volume_program, 0, false, r.refresh, true);
        Particles_Render_Switches sw;
        sw.is_capture = false;
        sw.shapes_shown = true;
        sw.do_soit = true;
        sw.lowres_soit = r.refresh;
        sw.force_hq = false;
        sw.soit_occluded = sw.render_volume = sw.render_particles = true;
        do_render_translucent_particles(sim.capture_data.capture_type, ctx, N::Render, N::Render_Particles, 1, 0, sw);
        viewport_raymarch(ctx, volume_program, column_shift, true, false, true);
        do_GPU_particles_merge(ctx, true, N::Render, N::Render_Particles, 0, 1);
        // Offset 0 now becomes the deferred background, sky first and ground after it. When
        // neither is drawn it enters the second merge cleared.
        texture_chain_clear(&render_particles, 0);
        if (bg.sky_deferred) do_raymarch_skybox(ctx, N::Render_Particles, 0, bg.checkerboard);
        if (!bg.ground_done) do_raymarch_ground(ctx, N::Render_Particles, 0, 0, bg.checkerboard, Ground_Normal);
        do_GPU_particles_merge(ctx, false, N::Render_Particles, N::Render_Particles, 1, 1);
        do_bloom(ctx, render_particles, 1, postprocess_bloom_levels(ctx));
        do_raymarch_postprocess(ctx, render_particles, 1, render_final, true, final_size, pixel_centre, secondary);
    } else {
        // Without SOIT everything stays in Render: the volume, then the particles, then bloom, and
        // the post-process reads offset 0.
        viewport_raymarch(ctx, volume_program, column_shift, true, false, false);
        if (!yield_between_passes(ctx)) return Render_Status::Stopped;
        if (sim.particles_data.has_particles) {
            Particles_Render_Switches sw;
            sw.is_capture = false;
            sw.shapes_shown = true;
            sw.do_soit = sw.lowres_soit = sw.force_hq = false;
            sw.soit_occluded = sw.render_volume = sw.render_particles = true;
            do_render_translucent_particles(sim.capture_data.capture_type, ctx, N::Render, N::Render, 1, 0, sw);
        }
        do_bloom(ctx, render, 0, postprocess_bloom_levels(ctx));
        do_raymarch_postprocess(ctx, render, 0, render_final, false, final_size, pixel_centre, secondary);
    }
    // When the main pass has already applied the secondary one, the steps in this block are
    // skipped together.
    if (!secondary.apply) {
        // The anti-aliasing pass would find no shape edge and only copy,
        // taking the alpha's magnitude, which the opaque result drops.
        if (copies_past_antialiasing)
            copy_final_image(ctx, render_final);
        else
            do_raymarch_sdf_postprocess(ctx, render_final, 0, 1, false, false);
        // The filters work on offset 1, so both branches above must leave the image there.
        do_raymarch_postprocess_extra(ctx, render_final, chain(ctx, N::Render_Extra));
        do_raymarch_postprocess_secondary(ctx, render_final, bg.no_backplate);
    }
    // Comes last, over the finished image. A shown backplate also rules out the folded secondary
    // pass, so the block above has run by now.
    if (bg.backplate_shown) backplate_composite(ctx, N::Render_Final);
    return Render_Status::Rendered;
}

Render_Status render_preview(Context& ctx) {
    const Simulation_Context& sim = ctx.sim_ctx;
    const auto wh = render_wh(sim);
    resize_SOIT_textures(ctx, wh[0], wh[1]);
    // One test serves both capture textures, which are resized together whichever of them this
    // capture uses.
    if (differs(chain(ctx, N::Render_Flipbook), wh)) {
        texture_change_size(ctx, N::Render_Flipbook, wh[0], wh[1], 0);
        texture_change_size(ctx, N::Render_Flipbook_Lightdir, wh[0], wh[1], 0);
    }

    const Capture_Type type = sim.capture_data.capture_type;
    const std::array<float, 2> size = as_floats(wh);
    Render_Status status;
    Texture_Name source;
    // The three six-point types share one texture and differ by two flags: the normal map sets the
    // first, BBF the second, and TLR neither. Other capture types go through render_image.
    if (type == Capture_Type::Sixpoint_TLR || type == Capture_Type::Sixpoint_BBF ||
        type == Capture_Type::Sixpoint_Normal_Map) {
        status = render_sixpoint_image(ctx, N::Render_Flipbook_Lightdir, wh, type == Capture_Type::Sixpoint_Normal_Map,
                                       type == Capture_Type::Sixpoint_BBF, size, pixel_centre);
        source = N::Render_Flipbook_Lightdir;
    } else {
        status = render_image(ctx, N::Render_Flipbook, type, Blend_Mode::Premultiplied_Alpha, false, 0, {0, 0, 0}, size,
                              pixel_centre, wh);
        source = N::Render_Flipbook;
    }
    // A capture that drew nothing leaves the last preview in place.
    if (status != Render_Status::Rendered) return status;

    // The capture images are half floats and Render_Final is full floats,
    // so the copy converts through a read framebuffer.
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_UPDATE_BARRIER_BIT);
    // Created on first use and kept in the context, with 0 meaning not created yet.
    if (ctx.preview_copy_framebuffer == 0) glCreateFramebuffers(1, &ctx.preview_copy_framebuffer);
    // Attached again on each call, because the source changes with the capture type and a resize
    // may have replaced its texture.
    glNamedFramebufferTexture(ctx.preview_copy_framebuffer, GL_COLOR_ATTACHMENT0,
                              static_cast<GLuint>(chain_handle_at(chain(ctx, source), 0)), 0);
    glNamedFramebufferReadBuffer(ctx.preview_copy_framebuffer, GL_COLOR_ATTACHMENT0);
    GLint previous_read = 0;
    // The copy below reads from whatever framebuffer is bound for reading, so the caller's binding
    // is saved here and put back afterwards.
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous_read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, ctx.preview_copy_framebuffer);
    const Texture_Swap_Chain& final_chain = chain(ctx, N::Render_Final);
    // The smaller of the two sizes keeps the copy inside both images. A 2 x 2 render has a 4 x 4
    // Render_Final, so 2 x 2 pixels are copied and the rest keep their old content.
    glCopyTextureSubImage2D(static_cast<GLuint>(chain_handle_at(final_chain, 0)), 0, 0, 0, 0, 0,
                            std::min(wh[0], final_chain.size[0]), std::min(wh[1], final_chain.size[1]));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous_read));
    return Render_Status::Rendered;
}

Render_Status do_render(Context& ctx, Draw_Mode mode) {
    // Leaves before the resizes, so the targets and the last image stay as they are. The status is
    // still Rendered, as nothing failed.
    if (mode == Draw_Mode::No_Render) return Render_Status::Rendered;
    const auto wh = render_wh(ctx.sim_ctx);
    resize_render_final_texture(ctx);
    resize_bloom_textures(ctx);
    resize_render_opaque_texture(ctx);
    // The preview is left out because render_preview makes this call itself.
    if (mode == Draw_Mode::Raytracer) resize_SOIT_textures(ctx, wh[0], wh[1]);
    // The preview's captures draw into Render too.
    if (mode == Draw_Mode::Raytracer || mode == Draw_Mode::Preview) resize_image_textures(ctx);

    BEGIN_OPENGL_BLOCK("Simulator: Render");
    // The viewport statistics' "Render Time" reads this measurement.
    const quorvax_profiler::Delayed_Gpu_Query_Scope render_time("Simulator: Render");
    // The targets must have their sizes by now, since the passes take their dimensions from the
    // chains. Debug updates the lighting without drawing into Render_Final, yet also reports
    // Rendered.
    switch (mode) {
        case Draw_Mode::Raytracer: return render_viewport(ctx);
        case Draw_Mode::Preview: return render_preview(ctx);
        case Draw_Mode::Debug: do_lighting_and_scattering(ctx, {}); return Render_Status::Rendered;
        case Draw_Mode::No_Render: break;
    }
    return Render_Status::Rendered;
}

}  // namespace pyrelith_simulator
