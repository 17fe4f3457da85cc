/*
 * Draws the particle pool as blended triangle strips into an off-screen framebuffer and sizes the
 * targets and storage this needs. The entry point for a frame attaches the target and the optional
 * occlusion textures, derives the settings from the capture type and calls the draw. The draw
 * sorts the pool first, because its blending depends on order, and takes its vertex and instance
 * counts from a buffer on the GPU, so the CPU never reads them back. The sort takes its keys from
 * `ssbo_limited`, so passes that write keys must run earlier. Resizing allocates full-size targets
 * only for hybrid rendering with particles present.
 */
#include "pyrelith_simulator/particles/particles_render.hpp"

#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pyrelith_simulator {

// Starts from the export program and lets the capture type adjust it, then overrides most of the
// result when no capture is running. Cases that leave a flag alone rely on the defaults of the
// settings type.
Particles_Render_Settings particles_render_settings(Capture_Type capture, bool is_capture, bool hq) {
    using C = Capture_Type;
    Particles_Render_Settings s;
    const Program_Type viewport = hq ? Program_Type::Particles_Render_HQ : Program_Type::Particles_Render_LQ;
    s.program = Program_Type::Particles_Render_Export_HQ;
    // "advanced_mode" follows the capture type even in the viewport; only
    // the export program reads it.
    switch (capture) {
        case C::Render_Viewport:
        case C::Render_All: s.advanced_mode = 0; s.program = viewport; break;
        // Smoke shares mode 18 with Smoke_Mask but switches to the viewport program, whereas the
        // mask stays on the export program.
        case C::Smoke: s.advanced_mode = 18; s.program = viewport; s.do_render_emissive = false; break;
        case C::Emissive_Scattering: s.advanced_mode = 5; break;
        case C::Emissive: s.advanced_mode = 3; s.do_render_lit = false; break;
        case C::Scattering: s.advanced_mode = 4; s.do_render_emissive = false; break;
        case C::Direct_Light: s.advanced_mode = 1; s.do_render_emissive = false; break;
        case C::Ambient_Light: s.advanced_mode = 2; s.do_render_emissive = false; break;
        case C::Alpha: s.advanced_mode = 6; s.do_render_emissive = false; s.do_render_alpha_only = true; break;
        case C::Depth: s.advanced_mode = 17; s.do_render_emissive = false; break;
        case C::Motion_Vector: s.advanced_mode = 15; s.do_render_emissive = false; break;
        case C::Sixpoint_TLR: s.advanced_mode = 23; s.do_render_emissive = false; break;
        case C::Sixpoint_BBF: s.advanced_mode = 24; s.do_render_emissive = false; break;
        case C::Sixpoint_Normal_Map: s.advanced_mode = 21; s.do_render_emissive = false; break;
        case C::Gradient_Normal_Map: s.advanced_mode = 22; s.do_render_emissive = false; break;
        case C::Albedo: s.advanced_mode = 16; s.do_render_emissive = false; break;
        case C::Smoke_Mask: s.advanced_mode = 18; s.do_render_emissive = false; break;
        case C::Flames_Mask: s.advanced_mode = 20; s.do_render_emissive = false; break;
        case C::Temperature: s.advanced_mode = 19; s.do_render_emissive = false; break;
        default:  // the shape layers draw no particles
            s.do_render = false;
            s.do_render_emissive = false;
            break;
    }
    // Outside a capture the flags set by the switch are undone: a Depth layer keeps mode 17, yet
    // lit and emissive parts are both drawn with the viewport program. This block has to stay
    // after the switch.
    if (!is_capture) {
        s.program = viewport;
        s.do_render = s.do_render_lit = s.do_render_emissive = true;
        s.do_render_alpha_only = false;
    }
    return s;
}

// Three dispatches pass data along through buffers: keys to `ssbo_indices2`, from there to
// `ssbo_indices`, and last the keys again together with `ssbo_indices`. Each reads what the one
// before wrote, so neither the order nor the barriers between them can change.
void do_GPU_particles_sort(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Particles: Sort");
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    // The keys the sort reads: never more than the pool or the key buffer holds.
    const auto pool = static_cast<uint32_t>(std::clamp<int64_t>(p.pool_size, 0, INT32_MAX));
    {
        BEGIN_OPENGL_BLOCK("Particles: Pre sort Radix");
        const uint32_t zero = 0;
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, p.ssbo_indices2);
        // The intermediate buffer is zeroed on each sort, so nothing is left over from the
        // previous frame.
        glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo_limited);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_indices2);
        // Makes the keys written by earlier compute passes visible to this dispatch.
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        set_uniform_i32(ctx, Program_Type::Particles_Presort_Radix, "particles_count", static_cast<int32_t>(pool));
        // One invocation per block of 2048 keys; a partial last block counts too.
        execute_compute(ctx, Program_Type::Particles_Presort_Radix, (pool + 2047) / 2048, 1, 1, false);
    }
    {
        BEGIN_OPENGL_BLOCK("Particles: Sort Radix");
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo_indices2);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_indices);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, p.ssbo_indirect);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        // The size is fixed at 256 and does not depend on the pool. This stage also has the
        // indirect draw buffer bound.
        execute_compute(ctx, Program_Type::Particles_Radix_Sum_Indices, 256, 1, 1, false);
        // Binding 0 goes back to the keys, because the stage before had the intermediate buffer
        // there.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo_limited);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_indices);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        set_uniform_i32(ctx, Program_Type::Particles_Sort_Radix, "particles_count", static_cast<int32_t>(pool));
        execute_compute(ctx, Program_Type::Particles_Sort_Radix, pool, 1, 1, false);
        // The command bit is needed because the draw takes its arguments from `ssbo_indirect`; the
        // storage bit alone covers only shader reads, such as those of the sorted indices.
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
    }
}

namespace {

// Acts on the framebuffer bound at the time of the call. A handle of 0 detaches whatever was at
// that attachment.
void attach_color(uint32_t attachment, Handle texture) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + attachment, GL_TEXTURE_2D,
                           static_cast<GLuint>(texture), 0);
}

std::array<float, 3> normalized(std::array<float, 3> v) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector is returned unchanged, since dividing by its length would give NaN.
    return l > 0 ? std::array<float, 3>{v[0] / l, v[1] / l, v[2] / l} : v;
}

// The result is at least 1 x 1, so viewport and depth storage never get an empty or negative size.
std::array<int32_t, 2> render_size(const Context& ctx) {
    const auto& r = ctx.sim_ctx.render_size;
    return {static_cast<int32_t>(std::clamp<int64_t>(r[0], 1, INT32_MAX)),
            static_cast<int32_t>(std::clamp<int64_t>(r[1], 1, INT32_MAX))};
}

// The shared depth renderbuffer limits the framebuffer's drawable area: it
// must be at least as large as the target.
void ensure_depth_size(Context& ctx, std::array<int32_t, 2> size) {
    if (ctx.depthbuffer == 0) return;
    GLint w = 0, h = 0;
    glGetNamedRenderbufferParameteriv(ctx.depthbuffer, GL_RENDERBUFFER_WIDTH, &w);
    glGetNamedRenderbufferParameteriv(ctx.depthbuffer, GL_RENDERBUFFER_HEIGHT, &h);
    // Storage that is already large enough is kept, so switching between a small and a large view
    // does not reallocate each time.
    if (w >= size[0] && h >= size[1]) return;
    // Each side grows on its own: a 1920 x 1080 buffer asked for 1080 x 1920 becomes 1920 x 1920.
    // The old depth contents are lost.
    glNamedRenderbufferStorage(ctx.depthbuffer, GL_DEPTH_COMPONENT32F, std::max(w, size[0]), std::max(h, size[1]));
}

}  // namespace

void do_GPU_particles_render(Context& ctx, const Particles_Render_Settings& settings, Texture_Name shapes,
                             int64_t shapes_offset, const Particles_Render_Switches& sw) {
    // One set for every render program (`settings.program`), each declaring
    // what its quality reads.
    const Shared_Uniforms shared;
    BEGIN_OPENGL_BLOCK("Particles: Render");
    Simulation_Context& sim = ctx.sim_ctx;
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    const Program_Type program = settings.program;
    update_per_emitter_parameters(ctx);
    do_update_uniforms_raymarch(ctx, program, sim.uniforms_raymarch);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glDisable(GL_DEPTH_TEST);
    // The blend expects colours already multiplied by alpha: a source of 0.3 with alpha 0.4 over
    // 0.5 gives 0.3 + 0.5 x 0.6 = 0.6. Particles drawn in another order would give another result,
    // hence the sort. The blend state stays set on return.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    const uint32_t zero = 0;
    // Zeroed draw arguments mean zero vertices and instances, so if the sort below is skipped the
    // indirect draw emits nothing instead of repeating the last frame's count. The clear must come
    // before the sort, which has this buffer bound.
    glClearNamedBufferData(p.ssbo_indirect, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);

    if (sim.particles_data.main_rendering_mode != Main_Rendering_Mode::Volumetric && sim.particles_data.has_particles)
        do_GPU_particles_sort(ctx);

    // The sort runs compute programs of its own, so the render program is made current after it.
    use_program(ctx, program);
    const Uniforms_Raymarch& rm = sim.uniforms_raymarch;
    set_uniform_f32x4x4(ctx, program, "M", sim.model_mat);
    set_uniform_f32x4x4(ctx, program, "PVM", sim.pvm_mat);
    set_uniform_f32x3(ctx, program, "cam_f_p", normalized(sim.cam_f));
    set_uniform_f32x3(ctx, program, "cam_u_p", normalized(sim.cam_u));
    set_uniform_f32x3(ctx, program, "cam_r_p", normalized(sim.cam_r));
    set_uniform_f32x3(ctx, program, "cam_pos_p", sim.cam_pos);
    set_uniform_f32(ctx, program, "temperature_range_min", rm.temperature_range_min);
    set_uniform_f32(ctx, program, "temperature_range_max", rm.temperature_range_max);
    set_uniform_i32x2(ctx, program, "image_size", render_size(ctx));
    set_uniform_i32(ctx, program, "advanced_mode", settings.advanced_mode);
    // Clamped just as in the sort, so the draw and the sorted indices agree on the number of
    // particles.
    set_uniform_i32(ctx, program, "particles_count", static_cast<int32_t>(std::clamp<int64_t>(p.pool_size, 0, INT32_MAX)));
    set_uniform_i32(ctx, program, "render_layer", static_cast<int32_t>(rm.render_layer));
    set_uniform_bool(ctx, program, "hide_sdf", !sw.shapes_shown);
    set_uniform_bool(ctx, program, "do_soit", sw.do_soit);
    set_uniform_bool(ctx, program, "soit_occluded", sw.soit_occluded);
    set_uniform_bool(ctx, program, "render_volume", sw.render_volume);
    set_uniform_bool(ctx, program, "render_particles", sw.render_particles);
    set_uniform_bool(ctx, program, "write_soit", sw.do_soit);
    set_uniform_bool(ctx, program, "do_render", settings.do_render);
    set_uniform_bool(ctx, program, "lowres_soit", sw.lowres_soit);
    set_uniform_i32(ctx, program, "lowres_soit_cooldown", static_cast<int32_t>(p.soit_cooldown));
    set_uniform_bool(ctx, program, "do_render_lit", settings.do_render_lit);
    set_uniform_bool(ctx, program, "do_render_emissive", settings.do_render_emissive);
    set_uniform_bool(ctx, program, "do_render_alpha_only", settings.do_render_alpha_only);
    set_uniform_f32(ctx, program, "depth_min", rm.depth_min);
    set_uniform_f32(ctx, program, "depth_max", rm.depth_max);
    set_uniform_bool(ctx, program, "rendering_depth", rm.render_layer == Render_Layer::Depth);
    const Texture_Name volume =
        sim.upscaling != Upscaler_Setting::None ? Texture_Name::Advection_Upscaled : Texture_Name::Advection;
    // The size is read from the texture itself, so it follows the upscaled volume when upscaling
    // is on.
    const auto& vs = ctx.textures[static_cast<size_t>(volume)].size;
    set_uniform_i32x3(ctx, program, "volume_size", {vs[0], vs[1], vs[2]});
    texture_bind_texture(ctx, shapes, 0, shapes_offset);
    texture_bind_texture(ctx, Texture_Name::Curve_Array_Texture, 10, 0);
    // These bindings have to follow the sort, which uses points 0 to 2 for its own buffers.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_emitter);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, p.ssbo_indices);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, sim.ssbo_soit_volume);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, p.ssbo_indirect);
    {
        BEGIN_OPENGL_BLOCK("Particles: Only Render");
        // The core profile draws nothing without a vertex array, even one
        // without attributes; a headless export may draw particles before
        // anything else made it.
        if (ctx.vao == 0) glCreateVertexArrays(1, &ctx.vao);
        glBindVertexArray(ctx.vao);
        glBindBuffer(GL_DRAW_INDIRECT_BUFFER, p.ssbo_indirect);
        // With a buffer bound to the indirect target, the null pointer means byte offset 0 in that
        // buffer.
        glDrawArraysIndirect(GL_TRIANGLE_STRIP, nullptr);
        glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    }
}

void do_render_translucent_particles(Capture_Type capture, Context& ctx, Texture_Name shapes, Texture_Name target,
                                     int64_t shapes_offset, int64_t target_offset, const Particles_Render_Switches& sw) {
    BEGIN_OPENGL_BLOCK("Render: Translucent Particles");
    const Simulation_Context& sim = ctx.sim_ctx;
    // Leaves before any GL state is touched, so the framebuffer binding of the caller survives.
    if (sim.particles_data.main_rendering_mode == Main_Rendering_Mode::Volumetric) return;
    const std::array<int32_t, 2> size = render_size(ctx);
    // An active scissor box would cut off both the clear and the particles.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, ctx.framebuffer5);
    ensure_depth_size(ctx, size);
    attach_color(0, chain_handle_at(ctx.textures[static_cast<size_t>(target)], target_offset));
    const Texture_Swap_Chain& occlusion = ctx.textures[static_cast<size_t>(Texture_Name::Render_Particles_Occl)];
    // Without the exchange the occlusion targets are left out: what the
    // program writes there goes nowhere, and a stale target of another size
    // cannot shrink the drawable area.
    for (uint32_t k = 0; k < 4; ++k)
        attach_color(1 + k, sw.do_soit ? chain_handle_at(occlusion, static_cast<int64_t>(k)) : 0);
    glViewport(0, 0, size[0], size[1]);
    // Without the exchange nothing is cleared, and the particles are blended over what the target
    // already holds.
    if (sw.do_soit) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The clear above does not depend on this test, so with the exchange on and no particles the
    // layer ends up empty, not stale.
    if (sim.particles_data.has_particles) {
        const bool hq = sim.particles_data.part_HQ_rendering || sw.force_hq;
        do_GPU_particles_render(ctx, particles_render_settings(capture, sw.is_capture, hq), shapes, shapes_offset,
                                sw);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}


int64_t soit_storage_bytes(int32_t w, int32_t h) {
    // The cast comes before the product, so large sizes are multiplied in 64 bits. Negative sides
    // count as 0.
    const int64_t pixels = static_cast<int64_t>(std::max(w, 0)) * std::max(h, 0);
    const int64_t n = 32 * pixels / 64;
    // The entries a render of this size addresses: one 8-byte entry per pixel
    // and one per cell of the 1/8 grid (at least one cell).
    const int64_t cells = static_cast<int64_t>(std::max(w / 8, 1)) * std::max(h / 8, 1);
    const int64_t addressed = 8 * (pixels + cells);
    // At 1920 x 1080 n is 1036800, so the first term is 70502400 bytes against 16848000 addressed.
    // At 1 x 1 n rounds down to 0 and the second term wins with 16 bytes, so the size is never
    // zero.
    return std::max(64 * n + 4 * n, addressed);
}

void resize_SOIT_textures(Context& ctx, int32_t width, int32_t height) {
    Simulation_Context& sim = ctx.sim_ctx;
    const bool hybrid = sim.particles_data.has_particles &&
                        sim.particles_data.main_rendering_mode == Main_Rendering_Mode::Hybrid_Experimental &&
                        ctx.gpu_particles_ctx.compact_particle_count != 0;
    // When the hybrid mode is off or no particles are counted, the targets shrink to 4 x 4, which
    // frees memory while keeping valid textures to bind.
    const int32_t w = hybrid ? std::max(width, 4) : 4, h = hybrid ? std::max(height, 4) : 4;
    const Texture_Swap_Chain& current = ctx.textures[static_cast<size_t>(Texture_Name::Render_Particles)];
    // Checking one texture is enough because both are resized together below. The buffer test
    // forces the first allocation even if the size already matches.
    if (current.size[0] == w && current.size[1] == h && sim.ssbo_soit_volume != 0) return;
    texture_change_size(ctx, Texture_Name::Render_Particles, w, h, 0);
    texture_change_size(ctx, Texture_Name::Render_Particles_Occl, w, h, 0);
    if (sim.ssbo_soit_volume == 0) glCreateBuffers(1, &sim.ssbo_soit_volume);
    glNamedBufferData(sim.ssbo_soit_volume, soit_storage_bytes(w, h), nullptr, GL_STATIC_DRAW);
    const uint32_t zero = 0;
    // Allocating with a null pointer leaves the contents undefined, so the buffer is zeroed before
    // a shader can read it.
    glClearNamedBufferData(sim.ssbo_soit_volume, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
}

}  // namespace pyrelith_simulator
