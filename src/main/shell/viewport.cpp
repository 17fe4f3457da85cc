/*
 * Owns the off-screen target behind the viewport panel and draws into it either the composited
 * simulator image or one slice of a 3D texture. `create_viewport_objects` builds the target and
 * the overlay context once, and `destroy_viewport_objects` takes them down; both need a current GL
 * context. The overloads taking an `App` check that the needed objects exist, pick the image or
 * texture chain and pass it to the overloads that draw. Both drawing paths share one framebuffer
 * whose attachments change with use, so a path attaches what it needs before drawing.
 */
#include "main/shell/viewport.hpp"

#include "main/shell/app.hpp"
#include "overlay/gizmo_buffers.hpp"
#include "overlay/overlay_context.hpp"
#include "overlay/render/program.hpp"
#include "overlay/vertex_shapes.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qse/fatal.hpp"
#include "qts/qts.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <SDL2/SDL_video.h>
#include <epoxy/gl.h>

#include <algorithm>

namespace pyrelith {

using pyrelith_simulator::Texture_Name;

// The two axes are maximised independently, so the result may match no single display: 2560 x 1440
// beside 1080 x 1920 gives 2560 x 1920. With an empty list both maxima are 0, the comparison is
// false and the portrait minimum applies.
std::array<int32_t, 2> viewport_target_size(std::span<const std::array<int32_t, 2>> display_sizes) {
    std::array<int32_t, 2> largest{0, 0};
    for (const auto& d : display_sizes) largest = {std::max(largest[0], d[0]), std::max(largest[1], d[1])};
    const std::array<int32_t, 2> least = largest[0] > largest[1] ? std::array<int32_t, 2>{1920, 1080}
                                                                 : std::array<int32_t, 2>{1080, 1920};
    return {std::max(largest[0], least[0]), std::max(largest[1], least[1])};
}

std::vector<std::array<int32_t, 2>> display_mode_sizes() {
    std::vector<std::array<int32_t, 2>> sizes;
    // SDL returns a negative count on failure, so the loop does not run and the list stays empty,
    // which `viewport_target_size` accepts. A display whose mode cannot be read is left out, so
    // positions in the list are not display indices.
    const int count = SDL_GetNumVideoDisplays();
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode{};
        if (SDL_GetCurrentDisplayMode(i, &mode) == 0) sizes.push_back({mode.w, mode.h});
    }
    return sizes;
}

void set_viewer_defaults(Viewport_Render_State& s) {
    s.color_range_min.fill(0);
    s.color_range_max.fill(1);
    s.color_scale.fill(1);
    s.swizzle_r.fill(0);
    s.swizzle_g.fill(1);
    s.swizzle_b.fill(2);
    struct Exception {
        Texture_Name name;
        double min, max, scale;
        int64_t r, g, b;
    };
    // These rows overwrite the general defaults, so they must be applied after the fills above.
    // Divergence and Pressure use channel 0 for red, green and blue alike.
    const Exception exceptions[] = {
        {Texture_Name::Shadow, 0, 1, 3, 0, 1, 2},
        {Texture_Name::Collision0, 0.254, 0.255, 1000, 0, 1, 2},
        {Texture_Name::Collision1, 0.254, 0.255, 1000, 0, 1, 2},
        {Texture_Name::Collision2, 0.254, 0.255, 1000, 0, 1, 2},
        {Texture_Name::Collision3, 0.254, 0.255, 1000, 0, 1, 2},
        {Texture_Name::Collision4, 0.254, 0.255, 1000, 0, 1, 2},
        {Texture_Name::Velocity, -1, 1, 1, 0, 1, 2},
        {Texture_Name::Divergence, -1, 1, 1, 0, 0, 0},
        {Texture_Name::Pressure, -1, 1, 0.1, 0, 0, 0},
    };
    for (const Exception& e : exceptions) {
        // The settings arrays are indexed by the numeric value of the texture name, the same index
        // `render_volume_viewer` derives from `active_texture`.
        const auto i = static_cast<size_t>(e.name);
        s.color_range_min[i] = e.min;
        s.color_range_max[i] = e.max;
        s.color_scale[i] = e.scale;
        s.swizzle_r[i] = e.r;
        s.swizzle_g[i] = e.g;
        s.swizzle_b[i] = e.b;
    }
}

namespace {

uint32_t make_texture(GLenum internal_format, std::array<int32_t, 2> size) {
    GLuint t = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &t);
    // The storage is immutable and has one mip level, so another size needs a new texture. The
    // linear minifying filter set below matters, because GL's default one expects a full mip chain
    // and would leave the texture incomplete.
    glTextureStorage2D(t, 1, internal_format, size[0], size[1]);
    glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(t, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(t, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

overlay::Render_Texture render_texture(uint32_t handle, std::array<int32_t, 2> size, uint32_t format) {
    return {handle, size[0], size[1], true, format, 1};
}

}  // namespace

overlay::Render_Program* create_fullscreen_program(overlay::Program_Id id) {
    const overlay::Program_Source& s = overlay::program_source(id);
    auto p = overlay::render_program_create(s.vertex_text, s.fragment_text, s.vertex_path, s.fragment_path, {});
    // The texts are built in, so a failure is a programming error.
    if (!p->program) qse::fatal("The program {} does not build", s.fragment_path);
    // Ownership passes to the caller as a raw pointer; for the viewport's programs
    // `destroy_viewport_target` deletes it.
    return p.release();
}

// The result only copies handles and program pointers and owns none of them, so it must not be
// used after `destroy_viewport_target`. The values are matched to the members by position, so
// their order has to follow the struct.
overlay::Viewport_Renderer viewport_renderer(const Viewport_Render_State& s) {
    return {s.framebuffer,
            render_texture(s.overlay_texture, s.size, GL_RGBA8),
            render_texture(s.accumulation_texture, s.size, GL_RGBA8),
            render_texture(s.depth_texture, s.size, GL_DEPTH_COMPONENT32F),
            s.display_program,
            s.accumulation_program,
            s.vertex_array};
}

std::unique_ptr<Viewport_Render_State> create_viewport_target(std::array<int32_t, 2> target_size) {
    auto state = std::make_unique<Viewport_Render_State>();
    state->size = target_size;
    // The framebuffer starts without attachments; `bind_viewport_texture` sets them when the
    // volume viewer draws.
    glCreateFramebuffers(1, &state->framebuffer);
    state->viewport_texture = make_texture(GL_RGBA8, target_size);
    state->overlay_texture = make_texture(GL_RGBA8, target_size);
    state->accumulation_texture = make_texture(GL_RGBA8, target_size);
    state->depth_texture = make_texture(GL_DEPTH_COMPONENT32F, target_size);
    state->display_program = create_fullscreen_program(overlay::PROGRAM_COMPOSITE);
    state->accumulation_program = create_fullscreen_program(overlay::PROGRAM_ACCUM);
    // A core profile refuses to draw without a bound vertex array, even when the vertices have no
    // attributes.
    glCreateVertexArrays(1, &state->vertex_array);
    set_viewer_defaults(*state);
    return state;
}

void destroy_viewport_target(Viewport_Render_State& s) {
    const GLuint textures[] = {s.viewport_texture, s.overlay_texture, s.accumulation_texture, s.depth_texture};
    // GL ignores the name 0 here, and `delete` accepts a null pointer, so a target that was only
    // partly created can be destroyed too.
    glDeleteTextures(4, textures);
    if (s.framebuffer) glDeleteFramebuffers(1, &s.framebuffer);
    delete s.display_program;
    delete s.accumulation_program;
    if (s.vertex_array) glDeleteVertexArrays(1, &s.vertex_array);
    // Clearing the handles and pointers makes a second call harmless. It also puts the viewer
    // settings back to their member initialisers, not to the values of `set_viewer_defaults`.
    s = Viewport_Render_State{};
}

void render_viewport_textures(Viewport_Render_State& s, uint32_t image, std::array<int32_t, 2> output_size,
                              bool overlay) {
    // The overlay's composite writes its renderer's `overlay_texture`: here
    // the viewport texture, so the overlay's own pass texture stays as drawn.
    overlay::Viewport_Renderer target = viewport_renderer(s);
    target.overlay_texture = render_texture(s.viewport_texture, s.size, GL_RGBA8);
    glClearColor(0, 0, 0, 0);
    overlay::render_viewport_texture(target, image, output_size, overlay);
}

namespace {

void bind_viewport_texture(Viewport_Render_State& s) {
    // Attached again on each call, because the texel read-back in `render_volume_viewer` leaves a
    // layer of the volume on this attachment. The depth attachment is removed, as the slice is
    // drawn without a depth test. An incomplete framebuffer is only logged and the caller carries
    // on.
    glNamedFramebufferTexture(s.framebuffer, GL_COLOR_ATTACHMENT0, s.viewport_texture, 0);
    glNamedFramebufferTexture(s.framebuffer, GL_DEPTH_ATTACHMENT, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
    if (glCheckNamedFramebufferStatus(s.framebuffer, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        qts::log_error("The viewport framebuffer is incomplete");
}

}  // namespace

// `chain` has to be the chain of `s.active_texture`, since the colour range, scale and swizzles
// are looked up under that name.
void render_volume_viewer(Viewport_Render_State& s, const pyrelith_simulator::Texture_Swap_Chain& chain) {
    using pyrelith_simulator::Internal_Texture_Format;
    BEGIN_OPENGL_BLOCK("UI: Render Viewport Texture");
    overlay::Render_Program& p = *s.display_program;
    overlay::render_program_update(p);
    bind_viewport_texture(s);
    // Clamping to 1 keeps a viewer size of 0 from dividing by zero.
    const float aspect = float(std::max(s.viewer_size[0], 1)) / float(std::max(s.viewer_size[1], 1));
    const float tw = float(s.size[0]), th = float(s.size[1]);
    // Fits the largest area of the viewer's aspect into the target, starting at the lower left
    // corner. In a target of 1920 x 1080, a viewer of 800 x 400 has aspect 2, above 1.78, and gets
    // 1920 x 960; one of 400 x 400 gets 1080 x 1080.
    if (aspect > tw / th)
        glViewport(0, 0, s.size[0], static_cast<GLsizei>(tw / aspect));
    else
        glViewport(0, 0, static_cast<GLsizei>(th * aspect), s.size[1]);
    glClearColor(0, 0, 0, 0);
    // `glClear` is not limited by the viewport, so remains of an earlier image with another aspect
    // disappear as well.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    {
        BEGIN_OPENGL_BLOCK("UI: Render Volume Viewer");
        const bool as_uint =
            chain.internal == Internal_Texture_Format::R8UI || chain.internal == Internal_Texture_Format::R32UI;
        const auto texture = static_cast<GLuint>(chain.current_handle);
        const auto i = static_cast<size_t>(s.active_texture);
        glBlendEquation(GL_FUNC_ADD);
        // One and zero replace the target's content with the slice, whether blending is enabled or
        // not.
        glBlendFunc(GL_ONE, GL_ZERO);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glUseProgram(p.program);
        // The composite program's float and unsigned volume samplers (units
        // 2 and 3): the one `as_uint` selects reads the texture.
        glBindTextureUnit(2, texture);
        glBindTextureUnit(3, texture);
        // Filters are stored in the texture, which belongs to the simulator, so they are saved
        // here and restored after the draw. Nearest filtering shows texels unmixed, and integer
        // textures need it: with a linear filter they are incomplete.
        GLint min_filter = 0, mag_filter = 0;
        glGetTextureParameteriv(texture, GL_TEXTURE_MIN_FILTER, &min_filter);
        glGetTextureParameteriv(texture, GL_TEXTURE_MAG_FILTER, &mag_filter);
        glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Switches the shared composite program from compositing the viewport to drawing the
        // volume slice.
        glUniform1i(overlay::get_loc(p, "render_viewport"), 0);
        glUniform1f(overlay::get_loc(p, "slice"), static_cast<float>(s.slice_position));
        glUniform1i(overlay::get_loc(p, "slice_direction"), static_cast<GLint>(s.slice_direction));
        glUniform1f(overlay::get_loc(p, "min_range"), static_cast<float>(s.color_range_min[i]));
        glUniform1f(overlay::get_loc(p, "max_range"), static_cast<float>(s.color_range_max[i]));
        glUniform1f(overlay::get_loc(p, "scale"), static_cast<float>(s.color_scale[i]));
        glUniform3i(overlay::get_loc(p, "swizzles"), GLint(s.swizzle_r[i]), GLint(s.swizzle_g[i]),
                    GLint(s.swizzle_b[i]));
        glUniform1i(overlay::get_loc(p, "as_uint"), as_uint ? 1 : 0);
        glUniform1i(overlay::get_loc(p, "show_clipped"), s.show_clipped ? 1 : 0);
        glUniform1i(overlay::get_loc(p, "show_nan"), s.show_nan ? 1 : 0);
        glUniform1i(overlay::get_loc(p, "show_inf"), s.show_inf ? 1 : 0);
        glUniform1i(overlay::get_loc(p, "log_colors"), s.log_colors ? 1 : 0);
        const auto vec3 = [&p](const char* name, const std::array<double, 3>& v) {
            glUniform3f(overlay::get_loc(p, name), float(v[0]), float(v[1]), float(v[2]));
        };
        vec3("clipped_color", s.clipped_color);
        vec3("nan_color", s.nan_color);
        vec3("inf_color", s.inf_color);
        glBindVertexArray(s.vertex_array);
        // One triangle covers the whole viewport. The vertex array is empty, so the vertex shader
        // has to work out the corners itself.
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, mag_filter);
        glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, min_filter);

        // Nothing to read back until the viewer picks a texel: a read at -1
        // would read outside the layer.
        const std::array<int64_t, 3>& pick = s.read_voxel;
        // A pick outside the texture, for example one left over from a larger texture, is skipped
        // and `picked_value` keeps its last content. The depth counts as at least 1, so layer 0
        // stays valid when the stored depth is 0.
        if (pick[0] >= 0 && pick[1] >= 0 && pick[2] >= 0 && pick[0] < chain.size[0] && pick[1] < chain.size[1] &&
            pick[2] < std::max(chain.size[2], 1)) {
            // This replaces the viewport texture on the attachment, so it must come after the
            // draw. The framebuffer is bound for reading as well as drawing, which is why
            // `glReadPixels` reads this layer.
            glNamedFramebufferTextureLayer(s.framebuffer, GL_COLOR_ATTACHMENT0, texture, 0, GLint(pick[2]));
            glNamedFramebufferReadBuffer(s.framebuffer, GL_COLOR_ATTACHMENT0);
            // Integer textures can only be read with an integer format; a plain `GL_RGBA` read
            // would raise a GL error. The conversion to float is exact up to 16,777,216, and
            // larger values may be rounded. Both reads make the CPU wait until the GPU has
            // finished the texture.
            if (as_uint) {
                std::array<uint32_t, 4> v{};
                glReadPixels(GLint(pick[0]), GLint(pick[1]), 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, v.data());
                for (size_t c = 0; c < 4; ++c) s.picked_value[c] = static_cast<float>(v[c]);
            } else {
                glReadPixels(GLint(pick[0]), GLint(pick[1]), 1, 1, GL_RGBA, GL_FLOAT, s.picked_value.data());
            }
        }
    }
    // Returns to the window's framebuffer, so that later drawing does not land in the volume layer
    // or the viewport texture.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void render_viewport_textures(App& app) {
    if (!app.gpu.simulator || !app.gpu.viewport_render_state) return;
    const pyrelith_simulator::Context& sim = *app.gpu.simulator;
    const pyrelith_simulator::Texture_Swap_Chain& final_image =
        sim.textures[static_cast<size_t>(pyrelith_simulator::Texture_Name::Render_Final)];
    // Without a final image nothing is drawn, and the viewport texture keeps its previous content.
    if (!final_image.current_handle) return;
    const std::array<int32_t, 2> output{static_cast<int32_t>(sim.sim_ctx.output_size[0]),
                                        static_cast<int32_t>(sim.sim_ctx.output_size[1])};
    // With no project open the overlay is left out, the same as on the other tabs.
    const bool scene = app.session.project && app.session.project->viewport_tab == 0;
    render_viewport_textures(*app.gpu.viewport_render_state, static_cast<uint32_t>(final_image.current_handle), output,
                             scene);
}

void render_volume_viewer(App& app) {
    if (!app.gpu.simulator || !app.gpu.viewport_render_state) return;
    Viewport_Render_State& s = *app.gpu.viewport_render_state;
    // Taking the chain by `active_texture` keeps it in step with the settings the drawing overload
    // looks up.
    const pyrelith_simulator::Texture_Swap_Chain& chain =
        app.gpu.simulator->textures[static_cast<size_t>(s.active_texture)];
    if (!chain.current_handle) return;
    render_volume_viewer(s, chain);
}

void create_viewport_objects(App& app, std::array<int32_t, 2> target_size) {
    // Assigning over an existing record would lose its GL names, because the struct has no
    // destructor that deletes them. Call `destroy_viewport_objects` before creating a second time.
    app.gpu.viewport_render_state = create_viewport_target(target_size);

    auto ov = std::make_unique<overlay::Overlay_Context>();
    // The shapes have to be generated before the uploads: the line vertices are returned here and
    // handed to `upload_line_vertices`, while the other upload works from the context alone.
    const std::vector<overlay::Overlay_Vertex> lines = overlay::generate_vertex_shapes(*ov);
    overlay::upload_vertex_buffer(*ov);
    overlay::upload_line_vertices(*ov, lines);
    ov->overlay_size = target_size;
    overlay::create_overlay_programs(*ov, {});
    // The context is handed to the application last, once its buffers and programs are set up.
    app.gpu.overlay = std::move(ov);
}

void destroy_viewport_objects(App& app) {
    if (app.gpu.overlay) {
        overlay::Overlay_Context& ov = *app.gpu.overlay;
        if (ov.vertex_array) glDeleteVertexArrays(1, &ov.vertex_array);
        const GLuint buffers[] = {ov.vertex_buffer, ov.line_buffer};
        for (GLuint b : buffers)
            if (b) glDeleteBuffers(1, &b);
        // Must run before the reset, while the context that holds the programs still exists.
        overlay::destroy_overlay_programs(ov);
        app.gpu.overlay.reset();
    }
    if (Viewport_Render_State* s = app.gpu.viewport_render_state.get()) {
        destroy_viewport_target(*s);
        // The GL objects are already deleted at this point, so only the record is freed. With both
        // pointers null, a further call does nothing.
        app.gpu.viewport_render_state.reset();
    }
}

}  // namespace pyrelith
