#pragma once
// The overlay's GL programs and targets: a program built from embedded GLSL
// that a developer can replace from "shaders/overlay_*.glsl" while the
// application runs, with its cache of uniform locations; the colour and depth
// textures of the overlay target; the framebuffer they are attached to.

#include "overlay/overlay_context.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace overlay {

// 64-bit FNV-1 (multiply, then XOR each byte).
uint64_t fnv1(std::string_view text);

struct Render_Program {
    uint32_t program = 0;  // 0 until a build succeeds
    std::string_view vertex_source, fragment_source;  // the texts in use
    std::string vertex_path, fragment_path;
    std::array<int64_t, 2> modification_times{};  // nanoseconds
    std::array<uint64_t, 2> content_hashes{};
    bool files_present = false;  // checked for changes only while set
    // Uniform locations by name, -1 included. Keys are the callers' literals.
    std::unordered_map<std::string_view, int32_t> uniform_locations;
    // The names the texts in use declare, sorted; read on the first name the
    // program lacks, and again after the texts change.
    std::vector<std::string> declared_uniforms;
    bool declared_uniforms_read = false;

    // Texts read from disk once they replaced the embedded ones.
    std::string disk_vertex, disk_fragment;

    Render_Program() = default;
    Render_Program(const Render_Program&) = delete;
    Render_Program& operator=(const Render_Program&) = delete;
    ~Render_Program();
};

// Whether programs look for their source files at all: a developer option,
// off by default, so a shipped build never reads GLSL from the working
// directory.
struct Program_Options {
    bool hot_reload = false;
};

// Builds the embedded texts, or the files' texts when hot reload is on and
// both files exist with other content. The record is returned also when no
// program could be built (`program` stays 0).
std::unique_ptr<Render_Program> render_program_create(std::string_view vertex_text, std::string_view fragment_text,
                                                       std::string_view vertex_path, std::string_view fragment_path,
                                                       const Program_Options& options);
// Rebuilds the program when its files changed since the last look. A build
// that fails keeps the previous program; one that succeeds deletes it and
// forgets the cached uniform locations.
void render_program_update(Render_Program& p);
// The location of uniform `name` (a literal: the cache keeps the pointer),
// -1 when the program does not have it. A uniform the compiler optimised out
// is not an error, nor an element or field of a declared array
// ("normals[2]"); a name the program's texts do not declare at all is a
// mistake the driver would ignore: with uniform name checks on (debug
// builds, and every test run) it stops the process naming the program and
// the uniform.
int32_t get_loc(Render_Program& p, const char* name);

// While one lives, the name checks of `get_loc` accept a name that any of the
// nineteen programs declares: the uploads that hand one set of uniforms to
// programs each reading its part (the camera frame, the vector-field arrows)
// open one, so only a name no program knows stops them.
class Shared_Uniforms {
public:
    Shared_Uniforms();
    ~Shared_Uniforms();
    Shared_Uniforms(const Shared_Uniforms&) = delete;
    Shared_Uniforms& operator=(const Shared_Uniforms&) = delete;
};

// ---- the nineteen programs

enum Program_Id : size_t {
    PROGRAM_MOVE,
    PROGRAM_ROTATE,
    PROGRAM_SCALE,
    PROGRAM_MANIPDOT,
    PROGRAM_POINT_LIGHT,
    PROGRAM_DIR_LIGHT,
    PROGRAM_AMBIENT_LIGHT,
    PROGRAM_SPOT_LIGHT,
    PROGRAM_POINT_FORCE,
    PROGRAM_LINE_FORCE,
    PROGRAM_TORUS_FORCE,
    PROGRAM_VECTOR_FORCE,
    PROGRAM_VECTOR_FORCE_ARROW,
    PROGRAM_VECTOR_FORCE_2D,
    PROGRAM_VECTOR_FORCE_3D,
    PROGRAM_BBOX,
    PROGRAM_SHAPE,
    PROGRAM_COMPOSITE,
    PROGRAM_ACCUM,
    PROGRAM_COUNT
};

struct Program_Source {
    std::string_view vertex_text, fragment_text;
    std::string_view vertex_path, fragment_path;
};
// The embedded texts and the hot-reload file names of each program.
const Program_Source& program_source(Program_Id id);

// The seventeen overlay programs of the context, in table order.
void create_overlay_programs(Overlay_Context& ctx, const Program_Options& options);
void destroy_overlay_programs(Overlay_Context& ctx);
Render_Program* overlay_program(Overlay_Context& ctx, Program_Id id);

// ---- targets

struct Render_Texture {
    uint32_t handle = 0;
    int32_t width = 0, height = 0;
    bool created = false;
    uint32_t internal_format = 0;
    uint32_t samples = 1;
};

// A 2D texture of the size and format, no data. With `linear` both filters
// are linear; otherwise nearest, since a texture sampled with the default
// mipmapped minification filter and one level is incomplete.
Render_Texture texture_create(int32_t width, int32_t height, uint32_t internal_format, bool linear);
void texture_delete(Render_Texture& t);
// One framebuffer drawing to its first colour attachment.
uint32_t framebuffer_create();
// Binds the framebuffer with the colour texture and the depth texture (or no
// depth) attached; an incomplete result is logged and left bound.
void framebuffer_bind_texture(uint32_t framebuffer, const Render_Texture& colour, const Render_Texture* depth);

}  // namespace overlay
