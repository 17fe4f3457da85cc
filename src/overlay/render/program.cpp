/*
 * Builds the overlay's GL programs, rebuilds them when their shader files change, finds their
 * uniforms, and makes the textures and framebuffer they draw into. render_program_create starts
 * from the embedded texts and prefers differing files on disk when hot reload is on. Callers then
 * run render_program_update before drawing, which compares file times first and content hashes
 * second, so an unchanged program costs two stat calls. A failed rebuild keeps the previous GL
 * program. The uniform location cache belongs to one linked program and is emptied when build
 * replaces it.
 */
#include "overlay/render/program.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "qse/fatal.hpp"
#include "qts/log.hpp"
#include "qts/utf8.hpp"

#include <epoxy/gl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace overlay {

// 64-bit FNV-1: multiply first, then xor, so the values differ from FNV-1a. An empty text hashes
// to the start value.
uint64_t fnv1(std::string_view text) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        h *= 0x100000001b3ull;
        h ^= c;
    }
    return h;
}

// Deleting a GL program needs a current context, so the object must be destroyed while one still
// exists.
Render_Program::~Render_Program() {
    if (program) glDeleteProgram(program);
}

namespace {

// The file's modification time in nanoseconds, or nothing.
bool modification_time(const std::string& path, int64_t& out) {
    struct stat st {};
    // On failure out is left untouched, and callers give up before using it.
    if (stat(path.c_str(), &st) != 0) return false;
    // Seconds and nanoseconds are joined so that two saves within one second still differ: 2 s and
    // 5 ns become 2000000005.
    out = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + int64_t(st.st_mtim.tv_nsec);
    return true;
}

// A file that cannot be opened yields an empty string, not an error.
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // GLSL knows no byte order mark; an editor may have saved one.
    return std::string(qts::without_byte_order_mark(s.view()));
}

std::string info_log(GLuint object, bool is_program) {
    GLint n = 0;
    if (is_program) glGetProgramiv(object, GL_INFO_LOG_LENGTH, &n);
    else glGetShaderiv(object, GL_INFO_LOG_LENGTH, &n);
    // GL's reported length includes the terminating zero, so the loop below strips it along with
    // trailing newlines. A length of 0 gives an empty log.
    std::string log(size_t(std::max(n, 0)), '\0');
    if (n > 0) {
        if (is_program) glGetProgramInfoLog(object, n, nullptr, log.data());
        else glGetShaderInfoLog(object, n, nullptr, log.data());
    }
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    return log;
}

// Builds the program's current texts; on success replaces `program` (and
// forgets the locations of the old one), otherwise logs and keeps it.
void build(Render_Program& p) {
    // Holds the log of the last stage that failed; when only linking fails it stays empty and the
    // program log below explains the error.
    std::string shader_log;
    bool ok = true;
    auto stage = [&](GLenum kind, std::string_view text) {
        const GLuint s = glCreateShader(kind);
        const char* src = text.data();
        // The length is passed explicitly because a string_view need not end in a zero.
        const GLint len = GLint(text.size());
        glShaderSource(s, 1, &src, &len);
        glCompileShader(s);
        GLint status = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &status);
        if (!status) {
            ok = false;
            shader_log = info_log(s, false);
        }
        return s;
    };
    const GLuint vs = stage(GL_VERTEX_SHADER, p.vertex_source);
    const GLuint fs = stage(GL_FRAGMENT_SHADER, p.fragment_source);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // While attached, the shaders are only marked for deletion; GL frees them together with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!ok || !linked) {
        qts::log_error("Failed to compile program {} {}", p.vertex_path, p.fragment_path);
        qts::log_error("{}", shader_log);
        qts::log_error("{}", info_log(program, true));
        glDeleteProgram(program);
        // p.program and its cached locations are both untouched here, so they still match each
        // other.
        return;
    }
    if (p.program) glDeleteProgram(p.program);
    p.program = program;
    // A new link may number the uniforms differently, so old locations must not be reused.
    p.uniform_locations.clear();
}

// "items[2].size" becomes "items". Without a bracket or dot, find_first_of returns npos and substr
// keeps the whole name.
std::string_view uniform_base_name(std::string_view name) { return name.substr(0, name.find_first_of("[.")); }

// Whether the texts in use declare `name` (a plain name, "name[2]" or
// "name[2].field").
bool declares_uniform(Render_Program& p, std::string_view name) {
    // The texts are scanned on first need and the result is kept until render_program_update
    // installs new ones.
    if (!p.declared_uniforms_read) {
        std::string text(p.vertex_source);
        // The newline keeps the last line of one text from running into the first line of the
        // other.
        text += '\n';
        text += p.fragment_source;
        p.declared_uniforms = pyrelith_simulator::declared_uniform_names(text);
        p.declared_uniforms_read = true;
    }
    // Binary search relies on declared_uniform_names returning its names sorted.
    return std::binary_search(p.declared_uniforms.begin(), p.declared_uniforms.end(), uniform_base_name(name));
}

int shared_uniforms = 0;  // live Shared_Uniforms scopes

// Whether any of the nineteen programs' embedded texts declares `name`.
bool any_program_declares(std::string_view name) {
    // Built once, on the first call, and not refreshed by later hot reloads.
    static const std::vector<std::string> names = [] {
        std::string text;
        for (size_t i = 0; i < PROGRAM_COUNT; ++i) {
            const Program_Source& s = program_source(Program_Id(i));
            text.append(s.vertex_text).append("\n").append(s.fragment_text).append("\n");
        }
        return pyrelith_simulator::declared_uniform_names(text);
    }();
    return std::binary_search(names.begin(), names.end(), uniform_base_name(name));
}

}  // namespace

std::unique_ptr<Render_Program> render_program_create(std::string_view vertex_text, std::string_view fragment_text,
                                                       std::string_view vertex_path, std::string_view fragment_path,
                                                       const Program_Options& options) {
    auto p = std::make_unique<Render_Program>();
    p->vertex_source = vertex_text;
    p->fragment_source = fragment_text;
    p->vertex_path = vertex_path;
    p->fragment_path = fragment_path;
    p->content_hashes = {fnv1(vertex_text), fnv1(fragment_text)};
    std::array<int64_t, 2> times{};
    // files_present is not set on this path, nor on the failed one below; only a program whose two
    // files were both found is watched.
    if (!options.hot_reload) {
        build(*p);
        return p;
    }
    if (!modification_time(p->vertex_path, times[0]) || !modification_time(p->fragment_path, times[1])) {
        qts::log_error("Timestamp [{}, {}] cannot be read.", p->vertex_path, p->fragment_path);
        build(*p);
        return p;
    }
    p->files_present = true;
    p->modification_times = times;
    std::string v = read_whole(p->vertex_path), f = read_whole(p->fragment_path);
    const std::array<uint64_t, 2> hashes = {fnv1(v), fnv1(f)};
    // The hashes still describe the embedded texts here, so a difference means that the files were
    // edited after the build, and the disk version wins.
    if (hashes != p->content_hashes) {
        qts::log_info("Timestamp [{}, {}] changed, and content changed.", p->vertex_path, p->fragment_path);
        p->disk_vertex = std::move(v);
        p->disk_fragment = std::move(f);
        p->vertex_source = p->disk_vertex;
        p->fragment_source = p->disk_fragment;
        p->content_hashes = hashes;
    } else {
        qts::log_info("Timestamp [{}, {}] changed, but content the same.", p->vertex_path, p->fragment_path);
    }
    build(*p);
    return p;
}

// Does nothing for a program without watched files.
void render_program_update(Render_Program& p) {
    if (!p.files_present) return;
    std::array<int64_t, 2> times{};
    if (!modification_time(p.vertex_path, times[0]) || !modification_time(p.fragment_path, times[1])) {
        // One missing file ends the watching for good, since only render_program_create sets this
        // flag; the program built last stays in use.
        p.files_present = false;
        return;
    }
    // Any difference counts, so restoring an older file also triggers a reload.
    if (times == p.modification_times) return;
    // Stored before the content check, so a file that was saved without edits is read and hashed
    // once, not on every call.
    p.modification_times = times;
    std::string v = read_whole(p.vertex_path), f = read_whole(p.fragment_path);
    const std::array<uint64_t, 2> hashes = {fnv1(v), fnv1(f)};
    if (hashes == p.content_hashes) {
        qts::log_info("Timestamp [{}, {}] changed, but content the same.", p.vertex_path, p.fragment_path);
        return;
    }
    qts::log_info("Timestamp [{}, {}] changed, and content changed.", p.vertex_path, p.fragment_path);
    // Installed before the build, so a broken text is not retried until the
    // files change again.
    p.disk_vertex = std::move(v);
    p.disk_fragment = std::move(f);
    p.vertex_source = p.disk_vertex;
    p.fragment_source = p.disk_fragment;
    p.content_hashes = hashes;
    // The kept list of names describes the old texts; the next check must scan the new ones.
    p.declared_uniforms_read = false;
    build(p);
}

// Counting lets scopes nest. While at least one lives, get_loc accepts a name that any of the
// programs declares, which lets shared code set uniforms that the current program lacks.
Shared_Uniforms::Shared_Uniforms() { ++shared_uniforms; }
Shared_Uniforms::~Shared_Uniforms() { --shared_uniforms; }

int32_t get_loc(Render_Program& p, const char* name) {
    const std::string_view key(name);
    if (auto it = p.uniform_locations.find(key); it != p.uniform_locations.end()) return it->second;
    // Without a linked program the location is -1, which the glUniform calls silently ignore.
    const int32_t loc = p.program ? glGetUniformLocation(p.program, name) : -1;
    // GL also returns -1 for a uniform that is declared but optimised away, so the source text
    // decides whether the name is really unknown.
    if (loc < 0 && pyrelith_simulator::uniform_name_checks() &&
        !(shared_uniforms > 0 ? any_program_declares(key) : declares_uniform(p, key)))
        qse::fatal("Uniform \"{}\" set on program [{}, {}], whose source does not declare it", key, p.vertex_path,
                   p.fragment_path);
    // Misses are cached as well, so the check runs once per name until a rebuild empties the map.
    p.uniform_locations.emplace(key, loc);
    return loc;
}

// ---- targets

Render_Texture texture_create(int32_t width, int32_t height, uint32_t internal_format, bool linear) {
    Render_Texture t;
    glGenTextures(1, &t.handle);
    glBindTexture(GL_TEXTURE_2D, t.handle);
    t.width = width;
    t.height = height;
    t.internal_format = internal_format;
    t.created = true;
    t.samples = 1;
    // Neither filter uses mipmaps, so the texture is complete with level 0 alone; GL's default
    // minifying filter would need the others.
    const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // GL rejects a depth format paired with a colour pixel format, even when no data is uploaded.
    const bool depth = internal_format == GL_DEPTH_COMPONENT || internal_format == GL_DEPTH_COMPONENT16 ||
                       internal_format == GL_DEPTH_COMPONENT24 || internal_format == GL_DEPTH_COMPONENT32F;
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), width, height, 0, depth ? GL_DEPTH_COMPONENT : GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    return t;
}

// Resetting the record makes a repeated delete harmless.
void texture_delete(Render_Texture& t) {
    if (t.handle) glDeleteTextures(1, &t.handle);
    t = {};
}

uint32_t framebuffer_create() {
    GLuint fb = 0;
    glGenFramebuffers(1, &fb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0};
    // The draw buffer choice is stored in the framebuffer object, so setting it once is enough.
    glDrawBuffers(1, buffers);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return fb;
}

// Leaves the framebuffer bound for the caller, who unbinds it after drawing.
void framebuffer_bind_texture(uint32_t framebuffer, const Render_Texture& colour, const Render_Texture* depth) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    const GLenum target = colour.samples == 1 ? GL_TEXTURE_2D : GL_TEXTURE_2D_MULTISAMPLE;
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, colour.handle, 0);
    // With no depth texture, 0 detaches the one left by an earlier call; the same framebuffer
    // serves targets with and without depth.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, depth ? depth->handle : 0, 0);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // An incomplete framebuffer is logged but does not stop the caller.
    if (status != GL_FRAMEBUFFER_COMPLETE) qts::log_error("Failed to bind framebuffer: {}", status);
}

}  // namespace overlay
