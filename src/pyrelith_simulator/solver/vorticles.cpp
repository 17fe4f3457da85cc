/*
 * Draws the vorticle pool as instanced glyphs into the opaque colour texture, depth tested against
 * the context's depth buffer. do_render_vorticles attaches the targets and clears them if no
 * earlier pass has, then draw_vorticles sets the state and uniforms and issues one draw. The
 * caller carries `opaque_cleared` from pass to pass, so that later passes keep what is already
 * drawn.
 */
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/solver/vorticity.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <cmath>

namespace pyrelith_simulator {

namespace {

f32x3 normalized(const f32x3& v) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector comes back unchanged, since dividing by its length would give NaN.
    if (l == 0) return v;
    return {v[0] / l, v[1] / l, v[2] / l};
}

void draw_vorticles(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Partiles: Vorticles Render");
    const Simulation_Context& s = ctx.sim_ctx;
    constexpr Program_Type p = Program_Type::Vorticles_Render;
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // One and zero make the source replace the destination, so the distance stored in alpha is not
    // mixed with what lies behind.
    glBlendFunc(GL_ONE, GL_ZERO);
    glEnable(GL_DEPTH_TEST);
    use_program(ctx, p);
    set_uniform_f32x4x4(ctx, p, "M", s.model_mat);
    set_uniform_f32x4x4(ctx, p, "PVM", s.pvm_mat);
    set_uniform_f32x3(ctx, p, "cam_f", normalized(s.cam_f));
    set_uniform_f32x3(ctx, p, "cam_u", normalized(s.cam_u));
    set_uniform_f32x3(ctx, p, "cam_r", normalized(s.cam_r));
    // From voxels around the grid's centre to world units: position 10, voxel size 0.1, 64 voxels
    // and a zero position of 3.2 give 1 + 3.2 - 3.2 = 1.
    f32x3 cam_pos{};
    for (size_t k = 0; k < 3; ++k)
        cam_pos[k] = s.cam_pos[k] * s.voxel_size + static_cast<float>(s.num_voxels[k]) * s.voxel_size * 0.5f -
                     s.zero_position_in_units[k];
    set_uniform_f32x3(ctx, p, "cam_pos", cam_pos);
    set_uniform_f32(ctx, p, "display_scale", 1.0f);
    set_uniform_i32(ctx, p, "particles_count", s.vorticles_count);
    set_uniform_f32(ctx, p, "to_voxel_scale", 1.0f / s.voxel_size);
    set_uniform_f32(ctx, p, "voxel_size", s.voxel_size);
    set_uniform_f32x3(ctx, p, "center_pos", s.zero_position_in_units);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.ssbo_vorticles);
    glBindVertexArray(ctx.vao);
    // Six triangles per pool record, with one instance for each record.
    glDrawArraysInstanced(GL_TRIANGLES, 0, 18, static_cast<GLsizei>(s.vorticles_pool_size));
}

}  // namespace

void do_render_vorticles(Context& ctx, bool& opaque_cleared) {
    BEGIN_OPENGL_BLOCK("Render: Show Vorticles");
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
    // glClear obeys the scissor rectangle, so one left enabled would clear only part of the
    // target.
    glDisable(GL_SCISSOR_TEST);
    const Texture_Swap_Chain& opaque = ctx.textures[static_cast<size_t>(Texture_Name::Render_Opaque)];
    glBindFramebuffer(GL_FRAMEBUFFER, ctx.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           static_cast<GLuint>(opaque.current_handle), 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ctx.depthbuffer);
    glViewport(0, 0, opaque.size[0], opaque.size[1]);
    if (!opaque_cleared) {
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        opaque_cleared = true;
    }
    draw_vorticles(ctx);
    // Blending and the depth test stay on for the passes that follow.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace pyrelith_simulator
