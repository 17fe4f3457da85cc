// The table of the nineteen programs: embedded texts and hot-reload files.

#include "overlay/render/embedded_shaders.hpp"
#include "overlay/render/program.hpp"

#include "qse/fatal.hpp"

#include <epoxy/gl.h>

namespace overlay {

namespace {

std::string_view embedded(std::string_view name) {
    for (const Embedded_Shader& s : embedded_shader_texts)
        if (s.name == name) return s.text;
    qse::fatal("The overlay shader {} is not embedded", name);
}

struct Row {
    const char* vertex_text;  // embedded file names
    const char* fragment_text;
    const char* vertex_path;
    const char* fragment_path;
};

// Spot light shares the directional light's fragment text, the 3D line
// arrows the 2D ones', and both full-screen programs one vertex text; each
// program still reloads from files of its own.
constexpr Row rows[PROGRAM_COUNT] = {
    {"overlay_move_vs.glsl", "overlay_move_fs.glsl", "shaders/overlay_move_vs.glsl", "shaders/overlay_move_fs.glsl"},
    {"overlay_rotate_vs.glsl", "overlay_rotate_fs.glsl", "shaders/overlay_rotate_vs.glsl",
     "shaders/overlay_rotate_fs.glsl"},
    {"overlay_scale_vs.glsl", "overlay_scale_fs.glsl", "shaders/overlay_scale_vs.glsl",
     "shaders/overlay_scale_fs.glsl"},
    {"overlay_manipdot_vs.glsl", "overlay_manipdot_fs.glsl", "shaders/overlay_manipdot_vs.glsl",
     "shaders/overlay_manipdot_fs.glsl"},
    {"overlay_point_light_vs.glsl", "overlay_point_light_fs.glsl", "shaders/overlay_point_light_vs.glsl",
     "shaders/overlay_point_light_fs.glsl"},
    {"overlay_dir_light_vs.glsl", "overlay_dir_light_fs.glsl", "shaders/overlay_dir_light_vs.glsl",
     "shaders/overlay_dir_light_fs.glsl"},
    {"overlay_ambient_light_vs.glsl", "overlay_ambient_light_fs.glsl", "shaders/overlay_ambient_light_vs.glsl",
     "shaders/overlay_ambient_light_fs.glsl"},
    {"overlay_spot_light_vs.glsl", "overlay_dir_light_fs.glsl", "shaders/overlay_spot_light_vs.glsl",
     "shaders/overlay_spot_light_fs.glsl"},
    {"overlay_point_force_vs.glsl", "overlay_point_force_fs.glsl", "shaders/overlay_point_force_vs.glsl",
     "shaders/overlay_point_force_fs.glsl"},
    {"overlay_line_force_vs.glsl", "overlay_line_force_fs.glsl", "shaders/overlay_line_force_vs.glsl",
     "shaders/overlay_line_force_fs.glsl"},
    {"overlay_torus_force_vs.glsl", "overlay_torus_force_fs.glsl", "shaders/overlay_torus_force_vs.glsl",
     "shaders/overlay_torus_force_fs.glsl"},
    {"overlay_vector_force_vs.glsl", "overlay_vector_force_fs.glsl", "shaders/overlay_vector_force_vs.glsl",
     "shaders/overlay_vector_force_fs.glsl"},
    {"overlay_vector_force_arrow_vs.glsl", "overlay_vector_force_arrow_fs.glsl",
     "shaders/overlay_vector_force_arrow_vs.glsl", "shaders/overlay_vector_force_arrow_fs.glsl"},
    {"overlay_vector_force_2d_vs.glsl", "overlay_vector_force_2d_fs.glsl", "shaders/overlay_vector_force_2d_vs.glsl",
     "shaders/overlay_vector_force_2d_fs.glsl"},
    {"overlay_vector_force_3d_vs.glsl", "overlay_vector_force_2d_fs.glsl", "shaders/overlay_vector_force_3d_vs.glsl",
     "shaders/overlay_vector_force_3d_fs.glsl"},
    {"overlay_bbox_vs.glsl", "overlay_bbox_fs.glsl", "shaders/overlay_bbox_vs.glsl", "shaders/overlay_bbox_fs.glsl"},
    {"overlay_shape_vs.glsl", "overlay_shape_fs.glsl", "shaders/overlay_shape_vs.glsl",
     "shaders/overlay_shape_fs.glsl"},
    {"overlay_fullscreen_vs.glsl", "overlay_composite_fs.glsl", "placeholder_vs.glsl", "placeholder_fs.glsl"},
    {"overlay_fullscreen_vs.glsl", "overlay_accum_fs.glsl", "overlay_accum_vs.glsl", "overlay_accum_fs.glsl"},
};

std::array<Program_Source, PROGRAM_COUNT> make_sources() {
    std::array<Program_Source, PROGRAM_COUNT> out{};
    for (size_t i = 0; i < PROGRAM_COUNT; ++i)
        out[i] = {embedded(rows[i].vertex_text), embedded(rows[i].fragment_text), rows[i].vertex_path,
                  rows[i].fragment_path};
    return out;
}

// The context's program pointers in table order.
std::array<Render_Program**, 17> slots(Overlay_Context& c) {
    return {&c.move_program,         &c.rotate_program,      &c.scale_program,
            &c.manipdot_program,     &c.point_light_program, &c.dir_light_program,
            &c.ambient_light_program, &c.spot_light_program, &c.point_force_program,
            &c.line_force_program,   &c.torus_force_program, &c.vector_force_program,
            &c.vector_force_arrow_program, &c.vector_force_2d_program, &c.vector_force_3d_program,
            &c.bbox_program,         &c.shape_program};
}

}  // namespace

const Program_Source& program_source(Program_Id id) {
    static const std::array<Program_Source, PROGRAM_COUNT> sources = make_sources();
    return sources[id];
}

void create_overlay_programs(Overlay_Context& ctx, const Program_Options& options) {
    const auto s = slots(ctx);
    for (size_t i = 0; i < s.size(); ++i) {
        const Program_Source& src = program_source(Program_Id(i));
        *s[i] = render_program_create(src.vertex_text, src.fragment_text, src.vertex_path, src.fragment_path, options)
                    .release();
    }
}

void destroy_overlay_programs(Overlay_Context& ctx) {
    for (Render_Program** p : slots(ctx)) {
        delete *p;
        *p = nullptr;
    }
}

Render_Program* overlay_program(Overlay_Context& ctx, Program_Id id) { return *slots(ctx)[id]; }

}  // namespace overlay
