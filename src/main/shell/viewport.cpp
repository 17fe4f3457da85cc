#include "main/shell/viewport.hpp"

#include "main/shell/app.hpp"
#include "overlay/gizmo_buffers.hpp"
#include "overlay/overlay_context.hpp"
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

// One triangle over the whole screen from three vertices without vertex data:
// texture coordinates 0 to 1 over the visible part.
constexpr const char* fullscreen_vs = R"(#version 450 core
out vec2 uv;
void main() {
    vec2 c = 3.0 * vec2(gl_VertexID % 2, gl_VertexID / 2);
    uv = c;
    gl_Position = vec4(c * 2.0 - 1.0, 0.0, 1.0);
}
)";

// A quarter of the overlay texel: four jittered overlay renders drawn with
// additive blending average into the accumulation texture.
constexpr const char* accumulation_fs = R"(#version 450 core
in vec2 uv;
out vec4 color;
uniform sampler2D overlay_sampler;
uniform float pixel_ratio;
void main() {
    ivec2 p = ivec2(uv * vec2(textureSize(overlay_sampler, 0)) * pixel_ratio);
    color = texelFetch(overlay_sampler, p, 0) * 0.25;
}
)";

// The viewport image with the overlay composited over it in linear light, or
// a slice of a 3D texture for the texture viewer.
constexpr const char* display_fs = R"(#version 450 core
in vec2 uv;
out vec4 color;
uniform bool render_viewport;
uniform sampler2D image_sampler;
uniform bool render_overlay;
uniform sampler2D overlay_sampler;
uniform vec2 pixel_ratio;
uniform sampler3D volume_sampler;
uniform usampler3D volume_uint_sampler;
uniform bool as_uint;
uniform float slice;
uniform int slice_direction;
uniform bool show_nan;
uniform bool show_inf;
uniform bool show_clipped;
uniform bool log_colors;
uniform vec3 nan_color;
uniform vec3 inf_color;
uniform vec3 clipped_color;
uniform float scale;
uniform float min_range;
uniform float max_range;
uniform ivec3 swizzles;

// One band per decade from 1e-7: red, green, blue, yellow, magenta, cyan,
// orange, white, each whitening towards the next decade.
vec3 log_color(float v) {
    float l = log(abs(v)) / log(10.0);
    float band = floor(l + 7.0);
    float i = floor(255.0 * ((l + 7.0) - band));
    if (band < 0.0) return vec3(0.0);
    if (band >= 8.0) return vec3(1.0);
    const vec3 bands[8] = vec3[8](vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 1, 0), vec3(1, 0, 1),
                                  vec3(0, 1, 1), vec3(1, 0.5, 0), vec3(1, 1, 1));
    return mix(bands[int(band)], vec3(1.0), pow(i / 255.0, 2.2));
}

void main() {
    if (render_viewport) {
        vec3 c = pow(texture(image_sampler, uv).rgb, vec3(2.2));
        if (render_overlay) {
            vec4 o = texelFetch(overlay_sampler, ivec2(uv * vec2(textureSize(overlay_sampler, 0)) * pixel_ratio), 0);
            c = c * (1.0 - o.a) + o.rgb;
        }
        color = vec4(pow(c, vec3(1.0 / 2.2)), 1.0);
        return;
    }
    vec3 p = vec3(uv, slice);
    if (slice_direction == 0) p = vec3(slice, uv.x, uv.y);
    else if (slice_direction == 1) p = vec3(uv.x, slice, uv.y);
    vec4 s = as_uint ? vec4(texture(volume_uint_sampler, p)) : texture(volume_sampler, p);
    if (show_nan && any(isnan(s))) {
        color = vec4(nan_color, 1.0);
        return;
    }
    if (show_inf && any(isinf(s))) {
        color = vec4(inf_color, 1.0);
        return;
    }
    vec3 rgb;
    if (!log_colors) {
        vec4 v = (s / scale - min_range) / (max_range - min_range);
        rgb = vec3(v[swizzles.x], v[swizzles.y], v[swizzles.z]);
    } else {
        vec3 raw = vec3(s[swizzles.x], s[swizzles.y], s[swizzles.z]);
        rgb = log_color(length(raw / scale));
    }
    if (show_clipped && (any(lessThan(rgb, vec3(0.0))) || any(greaterThan(rgb, vec3(1.0))))) rgb = clipped_color;
    color = vec4(rgb, 1.0);
}
)";

// Stops the program with the object's info log unless its `status` is set:
// the programs are built in, so a failure is a programming error.
void require(GLuint object, GLenum status, decltype(glGetShaderiv) get, decltype(glGetShaderInfoLog) get_log,
             const char* what) {
    GLint ok = 0;
    get(object, status, &ok);
    if (ok) return;
    char log[2048] = {};
    get_log(object, sizeof log, nullptr, log);
    qse::fatal("The {} program does not build: {}", what, log);
}

GLuint compile_stage(GLenum kind, const char* source, const char* what) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    require(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, what);
    return shader;
}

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

}  // namespace

uint32_t build_fullscreen_program(Fullscreen_Program which) {
    const bool display = which == Fullscreen_Program::Display;
    const char* what = display ? "viewport display" : "overlay accumulation";
    const GLuint vs = compile_stage(GL_VERTEX_SHADER, fullscreen_vs, what);
    const GLuint fs = compile_stage(GL_FRAGMENT_SHADER, display ? display_fs : accumulation_fs, what);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    require(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, what);
    // Samplers of different kinds may not share a unit.
    const char* samplers[] = {"image_sampler", "overlay_sampler", "volume_sampler", "volume_uint_sampler"};
    for (GLint unit = 0; unit < 4; ++unit)
        glProgramUniform1i(program, glGetUniformLocation(program, samplers[unit]), unit);
    return program;
}

std::unique_ptr<Viewport_Render_State> create_viewport_target(std::array<int32_t, 2> target_size) {
    auto state = std::make_unique<Viewport_Render_State>();
    state->size = target_size;
    glCreateFramebuffers(1, &state->framebuffer);
    state->viewport_texture = make_texture(GL_RGBA8, target_size);
    state->overlay_texture = make_texture(GL_RGBA8, target_size);
    state->accumulation_texture = make_texture(GL_RGBA8, target_size);
    state->depth_texture = make_texture(GL_DEPTH_COMPONENT32F, target_size);
    state->display_program = build_fullscreen_program(Fullscreen_Program::Display);
    state->accumulation_program = build_fullscreen_program(Fullscreen_Program::Accumulation);
    glCreateVertexArrays(1, &state->vertex_array);
    set_viewer_defaults(*state);
    return state;
}

void destroy_viewport_target(Viewport_Render_State& s) {
    const GLuint textures[] = {s.viewport_texture, s.overlay_texture, s.accumulation_texture, s.depth_texture};
    glDeleteTextures(4, textures);
    if (s.framebuffer) glDeleteFramebuffers(1, &s.framebuffer);
    if (s.display_program) glDeleteProgram(s.display_program);
    if (s.accumulation_program) glDeleteProgram(s.accumulation_program);
    if (s.vertex_array) glDeleteVertexArrays(1, &s.vertex_array);
    s = Viewport_Render_State{};
}

namespace {

void uniform_bool(GLuint program, const char* name, bool v) {
    glProgramUniform1i(program, glGetUniformLocation(program, name), v ? 1 : 0);
}
void uniform_f32(GLuint program, const char* name, double v) {
    glProgramUniform1f(program, glGetUniformLocation(program, name), static_cast<float>(v));
}
void uniform_vec3(GLuint program, const char* name, const std::array<double, 3>& v) {
    glProgramUniform3f(program, glGetUniformLocation(program, name), float(v[0]), float(v[1]), float(v[2]));
}

void bind_viewport_texture(Viewport_Render_State& s) {
    glNamedFramebufferTexture(s.framebuffer, GL_COLOR_ATTACHMENT0, s.viewport_texture, 0);
    glNamedFramebufferTexture(s.framebuffer, GL_DEPTH_ATTACHMENT, 0, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
    if (glCheckNamedFramebufferStatus(s.framebuffer, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        qts::log_error("The viewport framebuffer is incomplete");
}

}  // namespace

void render_viewport_textures(Viewport_Render_State& s, uint32_t image, std::array<int32_t, 2> output_size,
                              bool overlay) {
    BEGIN_OPENGL_BLOCK("UI: Render Viewport Texture");
    bind_viewport_texture(s);
    glViewport(0, 0, output_size[0], output_size[1]);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    {
        BEGIN_OPENGL_BLOCK("UI: Render Simulator Texture");
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ZERO);
        glUseProgram(s.display_program);
        glBindTextureUnit(0, image);
        glBindTextureUnit(1, s.accumulation_texture);
        uniform_bool(s.display_program, "render_viewport", true);
        glProgramUniform2f(s.display_program, glGetUniformLocation(s.display_program, "pixel_ratio"),
                           float(output_size[0]) / float(s.size[0]), float(output_size[1]) / float(s.size[1]));
        uniform_bool(s.display_program, "render_overlay", overlay);
        glBindVertexArray(s.vertex_array);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void render_volume_viewer(Viewport_Render_State& s, const pyrelith_simulator::Texture_Swap_Chain& chain) {
    using pyrelith_simulator::Internal_Texture_Format;
    BEGIN_OPENGL_BLOCK("UI: Render Viewport Texture");
    bind_viewport_texture(s);
    const float aspect = float(std::max(s.viewer_size[0], 1)) / float(std::max(s.viewer_size[1], 1));
    const float tw = float(s.size[0]), th = float(s.size[1]);
    if (aspect > tw / th)
        glViewport(0, 0, s.size[0], static_cast<GLsizei>(tw / aspect));
    else
        glViewport(0, 0, static_cast<GLsizei>(th * aspect), s.size[1]);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    {
        BEGIN_OPENGL_BLOCK("UI: Render Volume Viewer");
        const bool as_uint =
            chain.internal == Internal_Texture_Format::R8UI || chain.internal == Internal_Texture_Format::R32UI;
        const auto texture = static_cast<GLuint>(chain.current_handle);
        const GLuint p = s.display_program;
        const auto i = static_cast<size_t>(s.active_texture);
        glUseProgram(p);
        glBindTextureUnit(3, texture);
        glBindTextureUnit(2, texture);
        GLint min_filter = 0, mag_filter = 0;
        glGetTextureParameteriv(texture, GL_TEXTURE_MIN_FILTER, &min_filter);
        glGetTextureParameteriv(texture, GL_TEXTURE_MAG_FILTER, &mag_filter);
        glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        uniform_bool(p, "render_viewport", false);
        uniform_f32(p, "slice", s.slice_position);
        glProgramUniform1i(p, glGetUniformLocation(p, "slice_direction"), static_cast<GLint>(s.slice_direction));
        uniform_f32(p, "min_range", s.color_range_min[i]);
        uniform_f32(p, "max_range", s.color_range_max[i]);
        uniform_f32(p, "scale", s.color_scale[i]);
        glProgramUniform3i(p, glGetUniformLocation(p, "swizzles"), GLint(s.swizzle_r[i]), GLint(s.swizzle_g[i]),
                           GLint(s.swizzle_b[i]));
        uniform_bool(p, "as_uint", as_uint);
        uniform_bool(p, "show_clipped", s.show_clipped);
        uniform_bool(p, "show_nan", s.show_nan);
        uniform_bool(p, "show_inf", s.show_inf);
        uniform_bool(p, "log_colors", s.log_colors);
        uniform_vec3(p, "clipped_color", s.clipped_color);
        uniform_vec3(p, "nan_color", s.nan_color);
        uniform_vec3(p, "inf_color", s.inf_color);
        glBindVertexArray(s.vertex_array);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, mag_filter);
        glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, min_filter);

        // Nothing to read back until the viewer picks a texel: a read at -1
        // would read outside the layer.
        const std::array<int64_t, 3>& pick = s.read_voxel;
        if (pick[0] >= 0 && pick[1] >= 0 && pick[2] >= 0 && pick[0] < chain.size[0] && pick[1] < chain.size[1] &&
            pick[2] < std::max(chain.size[2], 1)) {
            glNamedFramebufferTextureLayer(s.framebuffer, GL_COLOR_ATTACHMENT0, texture, 0, GLint(pick[2]));
            glNamedFramebufferReadBuffer(s.framebuffer, GL_COLOR_ATTACHMENT0);
            if (as_uint) {
                std::array<uint32_t, 4> v{};
                glReadPixels(GLint(pick[0]), GLint(pick[1]), 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, v.data());
                for (size_t c = 0; c < 4; ++c) s.picked_value[c] = static_cast<float>(v[c]);
            } else {
                glReadPixels(GLint(pick[0]), GLint(pick[1]), 1, 1, GL_RGBA, GL_FLOAT, s.picked_value.data());
            }
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void render_viewport_textures(App& app) {
    if (!app.simulator || !app.viewport_render_state) return;
    const pyrelith_simulator::Context& sim = *app.simulator;
    const pyrelith_simulator::Texture_Swap_Chain& final_image =
        sim.textures[static_cast<size_t>(pyrelith_simulator::Texture_Name::Render_Final)];
    if (!final_image.current_handle) return;
    const std::array<int32_t, 2> output{static_cast<int32_t>(sim.sim_ctx.output_size[0]),
                                        static_cast<int32_t>(sim.sim_ctx.output_size[1])};
    const bool scene = app.project && app.project->viewport_tab == 0;
    render_viewport_textures(*app.viewport_render_state, static_cast<uint32_t>(final_image.current_handle), output,
                             scene);
}

void render_volume_viewer(App& app) {
    if (!app.simulator || !app.viewport_render_state) return;
    Viewport_Render_State& s = *app.viewport_render_state;
    const pyrelith_simulator::Texture_Swap_Chain& chain =
        app.simulator->textures[static_cast<size_t>(s.active_texture)];
    if (!chain.current_handle) return;
    render_volume_viewer(s, chain);
}

void create_viewport_objects(App& app, std::array<int32_t, 2> target_size) {
    app.viewport_render_state = create_viewport_target(target_size);

    auto ov = std::make_unique<overlay::Overlay_Context>();
    const std::vector<overlay::Overlay_Vertex> lines = overlay::generate_vertex_shapes(*ov);
    overlay::upload_vertex_buffer(*ov);
    overlay::upload_line_vertices(*ov, lines);
    ov->overlay_size = target_size;
    app.overlay = std::move(ov);
}

void destroy_viewport_objects(App& app) {
    if (app.overlay) {
        overlay::Overlay_Context& ov = *app.overlay;
        if (ov.vertex_array) glDeleteVertexArrays(1, &ov.vertex_array);
        const GLuint buffers[] = {ov.vertex_buffer, ov.line_buffer};
        for (GLuint b : buffers)
            if (b) glDeleteBuffers(1, &b);
        app.overlay.reset();
    }
    if (Viewport_Render_State* s = app.viewport_render_state.get()) {
        destroy_viewport_target(*s);
        app.viewport_render_state.reset();
    }
}

}  // namespace pyrelith
