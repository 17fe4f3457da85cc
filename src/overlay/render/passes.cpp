/*
 * Renders the gizmos four times with shifted projections and sums the results, then lays the sum
 * over the simulator's image. One framebuffer is pointed at each target texture in turn.
 * overlay_texture serves twice: it holds each pass until overlay_accum has added it to
 * accum_texture, and later receives the finished viewport image. In a frame that shows the
 * overlay, render_overlay_passes therefore has to run before render_viewport_texture.
 */
#include "overlay/manip_hover.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "overlay/render/overlay_render.hpp"
#include "overlay/render/uniforms.hpp"

#include <algorithm>

namespace overlay {

// Only pv depends on the pass number. The camera and size are filled in first because side_normals
// and pass_offset take them as input.
Pass_View pass_view(const Overlay_Context& ctx, int32_t width, int32_t height, uint32_t pass) {
    Pass_View v;
    v.camera = camera_of(ctx);
    v.width = double(width);
    v.height = double(height);
    v.pv = jittered(ctx.view_projection, pass_offset(pass, v.width, v.height));
    v.normals = side_normals(v.camera, v.width, v.height);
    return v;
}

Viewport_Renderer viewport_renderer_create(std::array<int32_t, 2> size, const Program_Options& options) {
    Viewport_Renderer r;
    r.framebuffer = framebuffer_create();
    glCreateVertexArrays(1, &r.vertex_array);
    r.overlay_texture = texture_create(size[0], size[1], GL_RGBA8, true);
    r.accum_texture = texture_create(size[0], size[1], GL_RGBA8, true);
    r.depth_texture = texture_create(size[0], size[1], GL_DEPTH_COMPONENT, true);
    // release() hands each program to a raw pointer owned by the record, so
    // viewport_renderer_destroy must delete it.
    for (auto [id, slot] : {std::pair{PROGRAM_COMPOSITE, &r.composite_program}, {PROGRAM_ACCUM, &r.accum_program}}) {
        const Program_Source& s = program_source(id);
        *slot = render_program_create(s.vertex_text, s.fragment_text, s.vertex_path, s.fragment_path, options).release();
    }
    return r;
}

void viewport_renderer_destroy(Viewport_Renderer& r) {
    delete r.composite_program;
    delete r.accum_program;
    texture_delete(r.overlay_texture);
    texture_delete(r.accum_texture);
    texture_delete(r.depth_texture);
    if (r.framebuffer) glDeleteFramebuffers(1, &r.framebuffer);
    if (r.vertex_array) glDeleteVertexArrays(1, &r.vertex_array);
    // Clearing the handles and pointers makes a second destroy do nothing.
    r = {};
}

void render_overlay(Viewport_Renderer& target, Overlay_Context* ctx, const Viewport_Rect& rect, double style_scale,
                    uint32_t pass) {
    BEGIN_OPENGL_BLOCK("UI: Render Overlay");
    framebuffer_bind_texture(target.framebuffer, target.overlay_texture, &target.depth_texture);
    if (ctx) {
        for (Render_Program* p : {ctx->move_program, ctx->rotate_program, ctx->scale_program, ctx->manipdot_program})
            if (p) render_program_update(*p);
        // The target is never resized, so a view larger than it is limited to the target's size,
        // while the gizmo code below still gets the full rect.
        const int32_t w = std::min(target.overlay_texture.width, rect.width);
        const int32_t h = std::min(target.overlay_texture.height, rect.height);
        glViewport(0, 0, w, h);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        // Binding 0 holds the shape vertices and binding 1 the line vertices; both stay bound for
        // all gizmo draws of the pass.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, ctx->vertex_buffer);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, ctx->line_buffer);
        glBindVertexArray(ctx->vertex_array);
        apply_manip_scale(*ctx, {rect.width, rect.height}, style_scale);
        render_manip_specific(*ctx, rect, pass);
        // Emptying depth but not colour lets the generic gizmo cover the node-specific ones
        // whatever their distance, while its own parts still hide each other.
        glClear(GL_DEPTH_BUFFER_BIT);
        if (ctx->gizmo_mode != GIZMO_HIDDEN) render_manip(*ctx, rect, pass);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void overlay_accum(Viewport_Renderer& target, int32_t width, int32_t height, bool clear) {
    Render_Program& p = *target.accum_program;
    render_program_update(p);
    const int32_t w = std::min(target.accum_texture.width, width);
    const int32_t h = std::min(target.accum_texture.height, height);
    // No depth texture is attached, so the depth bit of the clear below has nothing to act on.
    framebuffer_bind_texture(target.framebuffer, target.accum_texture, nullptr);
    glBlendEquation(GL_FUNC_ADD);
    // Both factors are 1, so the blend adds the program's output unscaled; the quarter weight has
    // to be in that output already.
    glBlendFunc(GL_ONE, GL_ONE);
    // The sum needs blending whether or not a gizmo pass left it on.
    glEnable(GL_BLEND);
    glViewport(0, 0, w, h);
    if (clear) {
        glClearColor(0, 0, 0, 0);
        // The viewport does not limit glClear, so texels outside w x h are emptied too.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(p.program);
    glBindTextureUnit(0, target.overlay_texture.handle);
    // The share of the texture that the view fills: a 960 x 540 view in a 1920 x 1080 target gives
    // 0.5, 0.5.
    glUniform2f(get_loc(p, "pixel_ratio"), float(w) / float(target.overlay_texture.width),
                float(h) / float(target.overlay_texture.height));
    glBindVertexArray(target.vertex_array);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void render_overlay_passes(Viewport_Renderer& target, Overlay_Context* ctx, const Viewport_Rect& rect,
                           double style_scale) {
    BEGIN_OPENGL_BLOCK("Render Overlay");
    for (uint32_t pass = 0; pass < 4; ++pass) {
        render_overlay(target, ctx, rect, style_scale, pass);
        // Each pass must be added before the next render_overlay clears overlay_texture. Pass 0
        // also clears the sum, so nothing carries over from the previous frame.
        overlay_accum(target, rect.width, rect.height, pass == 0);
    }
}

void render_viewport_texture(Viewport_Renderer& target, uint32_t image, std::array<int32_t, 2> output_size,
                             bool with_overlay) {
    BEGIN_OPENGL_BLOCK("UI: Render Viewport Texture");
    Render_Program& p = *target.composite_program;
    render_program_update(p);
    // Overwriting overlay_texture is fine here because its last pass is already in accum_texture,
    // which is only read below.
    framebuffer_bind_texture(target.framebuffer, target.overlay_texture, nullptr);
    glViewport(0, 0, output_size[0], output_size[1]);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    {
        BEGIN_OPENGL_BLOCK("UI: Render Simulator Texture");
        glBlendEquation(GL_FUNC_ADD);
        // Blending may still be enabled from the accumulation; factors one and zero make the draw
        // replace the pixels instead of adding to them.
        glBlendFunc(GL_ONE, GL_ZERO);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glUseProgram(p.program);
        glBindTextureUnit(0, image);
        glBindTextureUnit(1, target.accum_texture.handle);
        glUniform1i(get_loc(p, "render_viewport"), 1);
        glUniform2f(get_loc(p, "pixel_ratio"), float(output_size[0]) / float(target.accum_texture.width),
                    float(output_size[1]) / float(target.accum_texture.height));
        // accum_texture is bound either way; this flag tells the program whether the overlay is
        // wanted.
        glUniform1i(get_loc(p, "render_overlay"), with_overlay ? 1 : 0);
        glBindVertexArray(target.vertex_array);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace overlay
