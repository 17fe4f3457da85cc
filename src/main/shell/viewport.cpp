#include "main/shell/viewport.hpp"

#include "main/shell/app.hpp"
#include "overlay/gizmo_buffers.hpp"
#include "overlay/overlay_context.hpp"
#include "overlay/render/program.hpp"
#include "overlay/vertex_shapes.hpp"
#include "qse/fatal.hpp"

#include <SDL2/SDL_video.h>
#include <epoxy/gl.h>

#include <algorithm>

namespace pyrelith {

using pyrelith_simulator::Texture_Name;

std::array<int32_t, 2> viewport_target_size(std::span<const std::array<int32_t, 2>> display_sizes) {
    std::array<int32_t, 2> largest{0, 0};
    for (const auto& d : display_sizes) largest = {std::max(largest[0], d[0]), std::max(largest[1], d[1])};
    const std::array<int32_t, 2> least = largest[0] > largest[1] ? std::array<int32_t, 2>{1920, 1080}
                                                                 : std::array<int32_t, 2>{1080, 1920};
    return {std::max(largest[0], least[0]), std::max(largest[1], least[1])};
}

std::vector<std::array<int32_t, 2>> display_mode_sizes() {
    std::vector<std::array<int32_t, 2>> sizes;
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
    return p.release();
}

overlay::Viewport_Renderer viewport_renderer(const Viewport_Render_State& s) {
    return {s.framebuffer,
            render_texture(s.overlay_texture, s.size, GL_RGBA8),
            render_texture(s.accumulation_texture, s.size, GL_RGBA8),
            render_texture(s.depth_texture, s.size, GL_DEPTH_COMPONENT32F),
            s.display_program,
            s.accumulation_program,
            s.vertex_array};
}

void create_viewport_objects(App& app, std::array<int32_t, 2> target_size) {
    auto state = std::make_unique<Viewport_Render_State>();
    state->size = target_size;
    glCreateFramebuffers(1, &state->framebuffer);
    state->overlay_texture = make_texture(GL_RGBA8, target_size);
    state->accumulation_texture = make_texture(GL_RGBA8, target_size);
    state->depth_texture = make_texture(GL_DEPTH_COMPONENT32F, target_size);
    state->display_program = create_fullscreen_program(overlay::PROGRAM_COMPOSITE);
    state->accumulation_program = create_fullscreen_program(overlay::PROGRAM_ACCUM);
    glCreateVertexArrays(1, &state->vertex_array);
    set_viewer_defaults(*state);
    app.viewport_render_state = std::move(state);

    auto ov = std::make_unique<overlay::Overlay_Context>();
    const std::vector<overlay::Overlay_Vertex> lines = overlay::generate_vertex_shapes(*ov);
    overlay::upload_vertex_buffer(*ov);
    overlay::upload_line_vertices(*ov, lines);
    ov->overlay_size = target_size;
    overlay::create_overlay_programs(*ov, {});
    app.overlay = std::move(ov);
}

void destroy_viewport_objects(App& app) {
    if (app.overlay) {
        overlay::Overlay_Context& ov = *app.overlay;
        if (ov.vertex_array) glDeleteVertexArrays(1, &ov.vertex_array);
        const GLuint buffers[] = {ov.vertex_buffer, ov.line_buffer};
        for (GLuint b : buffers)
            if (b) glDeleteBuffers(1, &b);
        overlay::destroy_overlay_programs(ov);
        app.overlay.reset();
    }
    if (Viewport_Render_State* s = app.viewport_render_state.get()) {
        const GLuint textures[] = {s->overlay_texture, s->accumulation_texture, s->depth_texture};
        glDeleteTextures(3, textures);
        if (s->framebuffer) glDeleteFramebuffers(1, &s->framebuffer);
        delete s->display_program;
        delete s->accumulation_program;
        if (s->vertex_array) glDeleteVertexArrays(1, &s->vertex_array);
        app.viewport_render_state.reset();
    }
}

}  // namespace pyrelith
