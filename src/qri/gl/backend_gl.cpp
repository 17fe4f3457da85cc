// The "qri-gl" backend: start-up on the caller's window, frame begin
// (timers, program builds, deferred downloads), command replay and present.
// Every GL call goes through the entry-point table resolved at start-up.

#include "qri/gl/gl_state.hpp"

#include "qio/qio.hpp"
#include "qio/zip.hpp"
#include "qri/heap.hpp"
#include "qri/pool.hpp"
#include "qri/shaders/directive.hpp"
#include "qri/shaders/program.hpp"
#include "qri/staging.hpp"

#include <SDL.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace qri {

// ---------------------------------------------------------------- start-up helpers

std::string_view gl_debugger_name(GL_Debugger d) {
    switch (d) {
        case GL_Debugger::APITRACE: return "APITRACE";
        case GL_Debugger::RENDERDOC: return "RENDERDOC";
        case GL_Debugger::NSIGHT: return "NSIGHT";
        default: return "NONE";
    }
}

namespace {

// Base prefix at `text` ("0b", "0o", "0d", "0z", "0x"); 10 and no skip when absent.
int base_of(std::string_view& text) {
    // Only a prefix listed here is removed from the view: "0x1F" leaves "1F" in base 16, while
    // "017" matches none and stays decimal. The size test comes first because text[1] is read
    // below.
    if (text.size() >= 2 && text[0] == '0') {
        static constexpr std::pair<char, int> PREFIXES[] = {{'b', 2}, {'o', 8}, {'d', 10}, {'z', 12}, {'x', 16}};
        for (auto [c, base] : PREFIXES)
            if (text[1] == c) {
                text.remove_prefix(2);
                return base;
            }
    }
    return 10;
}

int digit_of(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

}  // namespace

std::optional<uint64_t> parse_option(std::string_view text) {
    // Underscores may separate digits ("1_000"); the number itself is read
    // like a directive's literal.
    std::string digits;
    digits.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '_') {
            digits.push_back(text[i]);
            continue;
        }
        // A separator counts only with a digit below 16 on each side. "1_000" becomes "1000",
        // while "_1", "1_" and "1__0" are refused because one neighbour is the end of the text or
        // another underscore.
        const bool between = i > 0 && i + 1 < text.size() && digit_of(text[i - 1]) < 16 && digit_of(text[i + 1]) < 16;
        if (!between) return std::nullopt;
    }
    return parse_unsigned(digits);
}

// Reads as many digits as it can and ignores what follows, unlike parse_option, which can refuse a
// text. "46.0" gives 46, "-0x1F" gives -31 through base_of, and a text without a leading digit
// gives 0.
int64_t parse_leading_signed(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const int base = base_of(text);
    int64_t value = 0;
    for (char c : text) {
        if (c == '_') continue;
        const int d = digit_of(c);
        if (d >= base) break;
        value = value * base + d;
    }
    return negative ? -value : value;
}

uint64_t read_or(std::string_view key, uint64_t fallback, const std::map<std::string, std::string>& options) {
    const auto it = options.find(std::string(key));
    if (it == options.end()) return fallback;
    return parse_option(it->second).value_or(fallback);
}

GL_Debugger detect_debugger(const std::function<bool(const char*)>& env_set, const std::set<std::string>& extensions) {
    // The order decides when several signs are present: the environment variables win over the
    // extensions. GL_KHR_debug and GL_ARB_debug_output are common in ordinary drivers, so APITRACE
    // needs the whole list, and one missing name gives NONE.
    if (env_set("NVTX_INJECTION64_PATH") || env_set("NSIGHT_LAUNCHED")) return GL_Debugger::NSIGHT;
    if (extensions.count("GL_EXT_debug_tool")) return GL_Debugger::RENDERDOC;
    static constexpr const char* APITRACE[] = {"GL_GREMEDY_string_marker", "GL_GREMEDY_frame_terminator",
                                               "GL_ARB_debug_output",      "GL_AMD_debug_output",
                                               "GL_KHR_debug",             "GL_EXT_debug_marker",
                                               "GL_EXT_debug_label",       "GL_VMWX_map_buffer_debug"};
    for (const char* e : APITRACE)
        if (!extensions.count(e)) return GL_Debugger::NONE;
    return GL_Debugger::APITRACE;
}

std::optional<std::string> zink_library(std::string_view directory, const std::vector<Directory_Entry>& entries) {
    // The first match in listing order wins, so with several matches the result depends on how the
    // directory was listed. For "/opt/app/zink" and an entry "libGL.so.1" the result is
    // "/opt/app/zink/libGL.so.1".
    for (const Directory_Entry& e : entries)
        if (e.is_file && e.name.size() >= 8 && e.name.starts_with("libGL.so"))
            return fmt::format("{}/{}", directory, e.name);
    return std::nullopt;
}

// Fills the table with one load per listed entry point and leaves at the first one that cannot be
// found, so a false result means a partly filled table. The debug entry points are loaded only on
// request; gl_init asks for them in a second call, which repeats the required ones.
bool gl_functions_load(GL_Functions& gl, GL_Proc_Loader load, bool debug) {
#define QRI_GL_LOAD(name, stem)                                               \
    gl.name = reinterpret_cast<PFN##stem##PROC>(load(#name));                 \
    if (!gl.name) return false;
    QRI_GL_REQUIRED(QRI_GL_LOAD)
    if (debug) {
        QRI_GL_DEBUG(QRI_GL_LOAD)
    }
#undef QRI_GL_LOAD
    return true;
}

// These accessors read the backend's part of each object as the type that gl_sizes reports for it.
// The casts are unchecked, so the object must be of the named kind, and its part holds usable GL
// names only after do_initialize has run for it.
GL_Texture& gl_texture(Texture* t) { return *static_cast<GL_Texture*>(backend_part(t)); }
GL_Target& gl_target(Target* t) { return *static_cast<GL_Target*>(backend_part(t)); }
GL_Heap& gl_heap(Heap* h) { return *static_cast<GL_Heap*>(backend_part(h)); }
GL_Program& gl_program(Program* p) { return *static_cast<GL_Program*>(backend_part(p)); }
GL_Timer& gl_timer(Timer* t) { return *static_cast<GL_Timer*>(backend_part(t)); }
GL_Stream& gl_stream(Recorder* r) { return *static_cast<GL_Stream*>(backend_part(r)); }
GL_Stream& gl_stream(Replayer* r) { return *static_cast<GL_Stream*>(backend_part(r)); }
uint32_t framebuffer_of(const GL_State& s, Target* t) {
    // The swapchain target has no framebuffer object of its own, as initialize_target skips it; it
    // stands for the framebuffer that was bound when gl_init ran. The context is tested first
    // because gl_submit is what sets that pointer.
    return s.context && t == s.context->swapchain_target ? s.default_framebuffer : gl_target(t).framebuffer;
}

GL_Format convert_texture_format(Texture_Format f) {
    // The row is picked by the numeric value of Texture_Format, so the rows have to stay in the
    // order of that enum. Each row gives the storage format, then the channel layout and component
    // type used for transfers. A value beyond the table is treated as the first row.
    static constexpr GL_Format TABLE[] = {
        {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE},
        {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT},
        {GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE},
        {GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT},
        {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT},
        {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT},
        {GL_RGBA32F, GL_RGBA, GL_FLOAT},
        {GL_RG8, GL_RG, GL_UNSIGNED_BYTE},
        {GL_RG16, GL_RG, GL_UNSIGNED_SHORT},
        {GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE},
        {GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT},
        {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT},
        {GL_RG16F, GL_RG, GL_HALF_FLOAT},
        {GL_RG32F, GL_RG, GL_FLOAT},
        {GL_R8, GL_RED, GL_UNSIGNED_BYTE},
        {GL_R16, GL_RED, GL_UNSIGNED_SHORT},
        {GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE},
        {GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT},
        {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT},
        {GL_R16F, GL_RED, GL_HALF_FLOAT},
        {GL_R32F, GL_RED, GL_FLOAT},
        {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8},
        {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT},
    };
    const auto i = static_cast<size_t>(f);
    return i < std::size(TABLE) ? TABLE[i] : TABLE[0];
}

// ---------------------------------------------------------------- debug output and frame debugger

void debug_message_callback(GLenum, GLenum type, GLuint, GLenum, GLsizei, const GLchar* message, const void* user) {
    auto& s = *static_cast<GL_State*>(const_cast<void*>(user));
    // Once a failure is recorded further messages are dropped, so the log ends with the first one
    // and its commands and not with a flood that follows from it.
    if (s.failed.load()) return;
    if (type == GL_DEBUG_TYPE_ERROR) {
        qts::log_error("{}", message ? message : "");
    } else {
        qts::log_warn("{}", message ? message : "");
        // Errors and undefined behaviour go on to the command dump and mark the backend as failed;
        // the other types are logged as warnings and end here.
        if (type != GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR) return;
    }
    qts::log_info("Most recent commands leading up to error:");
    {
        auto lock = qts::mutex_guard(s.recent_lock);
        // Walks from the newest command back to the oldest one since gl_begin cleared the list, so
        // the likely cause comes first. DEBUG and PROFILE records are left out, as they only mark
        // groups and times.
        for (auto it = s.recent_commands.rbegin(); it != s.recent_commands.rend(); ++it) {
            const auto kind = command_kind(it->data());
            if (kind == Command_Kind::DEBUG || kind == Command_Kind::PROFILE) continue;
            const Location where = command_location(it->data());
            qts::log_info("    {} from {}:{}:{}: {}", command_kind_padded_name(kind), where.file, where.line,
                          where.column, where.procedure);
        }
    }
    // gl_submit and gl_present return the negation of this flag, which is how an error reported by
    // the driver reaches the caller.
    s.failed.exchange(true);
}

namespace {

// The frame debugger's in-application API as it publishes it: a getter for
// a table of entry points, version 1.6.0. Only capture start and end (the
// 20th and 22nd entries) are used.
using Get_Api = int (*)(int version, void** table);
constexpr int FRAME_DEBUGGER_API_VERSION = 10600;
using Capture_Fn = void (*)(void* device, void* window);

}  // namespace

const Frame_Debugger_Api* frame_debugger_get_api() {
    // Attached only when the debugger injected itself into this process:
    // never loaded from the library path or the working directory.
    void* library = dlopen("librenderdoc.so", RTLD_NOW | RTLD_NOLOAD);
    if (!library) return nullptr;
    auto get = reinterpret_cast<Get_Api>(dlsym(library, "RENDERDOC_GetAPI"));
    void* table = nullptr;
    if (!get || get(FRAME_DEBUGGER_API_VERSION, &table) == 0 || !table) return nullptr;
    auto** entries = static_cast<void**>(table);
    static Frame_Debugger_Api api;
    // Indices count from zero, so the 20th and 22nd entries are 19 and 21. The copy is static,
    // which keeps the returned pointer valid for as long as the program runs.
    api.start_capture = reinterpret_cast<Capture_Fn>(entries[19]);
    api.end_capture = reinterpret_cast<Capture_Fn>(entries[21]);
    return &api;
}

// ---------------------------------------------------------------- default window system

namespace {

const GL_Platform SDL_PLATFORM = {
    .create_context = [](void* window) -> void* { return SDL_GL_CreateContext(static_cast<SDL_Window*>(window)); },
    .delete_context = [](void* context) { SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context)); },
    .get_proc_address = [](const char* name) -> void* { return SDL_GL_GetProcAddress(name); },
    .swap_window = [](void* window) { SDL_GL_SwapWindow(static_cast<SDL_Window*>(window)); },
    .window_size = [](void* window, int* w, int* h) { SDL_GetWindowSize(static_cast<SDL_Window*>(window), w, h); },
    .load_library = [](const char* path) { return SDL_GL_LoadLibrary(path) == 0; },
    .unload_library = [] { SDL_GL_UnloadLibrary(); },
    .error = [] { return SDL_GetError(); },
};

GL_State& state_of(void* slot) { return **static_cast<GL_State**>(slot); }

const char* gl_text(GL_State& s, GLenum name) {
    const GLubyte* t = s.gl.glGetString(name);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// The replacement GL library, looked for in the executable's directory or
// in the directory an explicit option names; never in the working directory.
void load_zink(GL_State& s, const Descriptor& d) {
    if (!s.file_system || !s.platform.load_library || !s.platform.unload_library) return;
    const auto option = d.options.find("ZINK_DIRECTORY");
    std::string directory;
    std::string listing;
    if (option != d.options.end() && !option->second.empty()) {
        directory = option->second;
        listing = directory;
    } else {
        char exe[4096];
        // readlink writes no terminator, so the path is taken with the returned length. The last
        // component is then replaced: "/opt/app/game" gives "/opt/app/zink".
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) return;
        std::string_view path(exe, static_cast<size_t>(n));
        directory = fmt::format("{}/zink", path.substr(0, path.rfind('/')));
        listing = directory;
    }
    const auto entries = qio::list(*s.file_system, listing);
    if (!entries) return;
    std::vector<Directory_Entry> names;
    for (const auto& e : *entries) names.push_back({e.name, e.kind == qio::Ent_Kind::FILE});
    const auto library = zink_library(directory, names);
    if (!library) return;
    // The library in use is let go before another is loaded, and the environment is set in between
    // because Mesa's loader reads these variables when it starts. All of this has to precede
    // create_context in gl_init, which would otherwise use the earlier library.
    s.platform.unload_library();
    static std::string drivers;  // putenv keeps the pointer
    drivers = "LIBGL_DRIVERS_PATH=" + directory;
    putenv(drivers.data());
    putenv(const_cast<char*>("MESA_LOADER_DRIVER_OVERRIDE=zink"));
    if (!s.platform.load_library(library->c_str())) {
        qts::log_error("Could not initialize Zink: {}", s.platform.error ? s.platform.error() : "");
        // With SDL a null path asks for the default GL library, so start-up can go on without the
        // replacement.
        s.platform.load_library(nullptr);
    }
}

bool gl_init(void* slot, const Descriptor& d) {
    // The state is stored in the slot before anything can fail, so after a false return gl_fini
    // can still find it and free it.
    auto* s = new GL_State();
    *static_cast<GL_State**>(slot) = s;
    s->platform = d.gl_platform ? *d.gl_platform : SDL_PLATFORM;
    s->window = d.window;
    s->file_system = d.file_system;
    load_zink(*s, d);
    s->gl_context = s->platform.create_context(s->window);
    if (!s->gl_context) {
        qts::log_error("Could not initialize OpenGL: {}", s->platform.error ? s->platform.error() : "");
        return false;
    }
    if (!gl_functions_load(s->gl, s->platform.get_proc_address, false)) return false;
    GLint value = 0;
    // The window system's framebuffer is not assumed to be 0. Whatever is bound now becomes the
    // default that framebuffer_of gives for the swapchain target and that gl_present returns to.
    s->gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
    s->default_framebuffer = static_cast<uint32_t>(value);
    s->draw_framebuffer = s->read_framebuffer = s->default_framebuffer;
    // Clip-space depth runs from 0 to 1 instead of GL's usual -1 to 1, with the origin kept at the
    // lower left, so projection matrices and depth values must follow that range.
    s->gl.glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    s->gl.glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    s->gl.glEnable(GL_PROGRAM_POINT_SIZE);
    if (d.debug && !gl_functions_load(s->gl, s->platform.get_proc_address, true)) return false;

    const std::string vendor = gl_text(*s, GL_VENDOR), renderer = gl_text(*s, GL_RENDERER),
                      version = gl_text(*s, GL_VERSION);
    qts::log_info("VENDOR: {}", vendor);
    qts::log_info("RENDERER: {}", renderer);
    qts::log_info("VERSION: {}", version);
    s->device.vendor = vendor_from_string(vendor);
    s->model = parse_model(s->device.vendor, renderer);
    s->device.model = s->model;
    s->device.driver = parse_driver(version);
    s->gl.glGetIntegerv(GL_MAJOR_VERSION, &value);
    s->api_major = value;
    s->gl.glGetIntegerv(GL_MINOR_VERSION, &value);
    s->api_minor = value;

    std::set<std::string> extensions;
    GLint count = 0;
    s->gl.glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (const GLubyte* e = s->gl.glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)))
            extensions.insert(reinterpret_cast<const char*>(e));
    s->debugger = detect_debugger([](const char* name) { return std::getenv(name) != nullptr; }, extensions);
    if (s->debugger != GL_Debugger::NONE) qts::log_info("Running inside {}", gl_debugger_name(s->debugger));
    probe_subgroups(*s, extensions);

    // GL's initial state as the caches know it; then only viewport 0 and
    // the pixel-store alignments reach GL.
    s->pipeline = PIPELINE_STATE_DEFAULT;
    Pipeline_State first = PIPELINE_STATE_DEFAULT;
    int w = 0, h = 0;
    if (s->platform.window_size) s->platform.window_size(s->window, &w, &h);
    first.viewports[0][2] = static_cast<float>(w);
    first.viewports[0][3] = static_cast<float>(h);
    apply_state_delta(*s, first, 0);
    s->unpack_alignment = s->pack_alignment = 4;  // GL's initial alignment
    apply_pixel_unpack(*s, 0, 0);
    apply_pixel_pack(*s, 0, 0);

    if (read_or("PARALLEL_SHADER_COMPILE", 1, d.options) != 0 && extensions.count("GL_ARB_parallel_shader_compile")) {
        s->gl.glMaxShaderCompilerThreadsARB = reinterpret_cast<PFNGLMAXSHADERCOMPILERTHREADSARBPROC>(
            s->platform.get_proc_address("glMaxShaderCompilerThreadsARB"));
        if (s->gl.glMaxShaderCompilerThreadsARB) {
            s->gl.glMaxShaderCompilerThreadsARB(0xFFFFFFFF);
            qts::log_info("Using GL_ARB_parallel_shader_compile");
            s->parallel_compile = true;
        }
    }
    if (extensions.count("GL_NV_shader_thread_group"))
        qts::log_info("Using GL_NV_shader_thread_group");
    else if (extensions.count("GL_KHR_shader_subgroup"))
        qts::log_info("Using GL_KHR_shader_subgroup");
    if (d.debug) {
        if (extensions.count("GL_GREMEDY_frame_terminator")) {
            s->gl.glFrameTerminatorGREMEDY = reinterpret_cast<PFNGLFRAMETERMINATORGREMEDYPROC>(
                s->platform.get_proc_address("glFrameTerminatorGREMEDY"));
            if (s->gl.glFrameTerminatorGREMEDY) qts::log_info("Using GL_GREMEDY_frame_terminator");
        }
        s->gl.glEnable(GL_DEBUG_OUTPUT);
        s->gl.glDebugMessageCallback(debug_message_callback, s);
        static constexpr GLenum OFF[6][3] = {
            {GL_DEBUG_SOURCE_THIRD_PARTY, GL_DONT_CARE, GL_DONT_CARE},
            {GL_DEBUG_SOURCE_APPLICATION, GL_DONT_CARE, GL_DONT_CARE},
            {GL_DEBUG_SOURCE_OTHER, GL_DONT_CARE, GL_DONT_CARE},
            {GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION},
            {GL_DONT_CARE, GL_DEBUG_TYPE_PUSH_GROUP, GL_DONT_CARE},
            {GL_DONT_CARE, GL_DEBUG_TYPE_POP_GROUP, GL_DONT_CARE},
        };
        // Each row switches off one class of messages, with GL_DONT_CARE as the wildcard for its
        // other fields. The push and pop rows matter because replayed DEBUG commands open and
        // close groups, which would otherwise be reported as messages too.
        for (const auto& o : OFF) s->gl.glDebugMessageControl(o[0], o[1], o[2], 0, nullptr, GL_FALSE);
        s->debug = true;
    }
    // The callback may have set the flag while start-up was still running. Such messages are
    // logged, but they do not make the first gl_submit fail.
    s->failed.store(false);

    GLint formats = 0;
    s->gl.glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
    if (formats > 0 && read_or("USE_BINARY_PROGRAMS", 1, d.options) != 0 && s->debugger == GL_Debugger::NONE) {
        s->binary_formats.resize(static_cast<size_t>(formats));
        s->gl.glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, s->binary_formats.data());
    }
    // Requests are pulled into the range 16 to 64: 8 becomes 16 and 100 becomes 64. The state goes
    // along as the user pointer of the eviction callback.
    const uint64_t samplers = std::clamp<uint64_t>(read_or("SAMPLER_CACHE_SIZE", 16, d.options), 16, 64);
    qts::log_info("Using SAMPLER_CACHE_SIZE = {}", samplers);
    s->samplers.init(samplers, sampler_evict, s);
    const uint64_t arrays = std::clamp<uint64_t>(read_or("VERTEX_ARRAY_CACHE_SIZE", 16, d.options), 1, 64);
    qts::log_info("Using VERTEX_ARRAY_CACHE_SIZE = {}", arrays);
    s->vertex_arrays.init(arrays, vertex_array_evict, s);
    // A ring needs two buffers so that one can be filled while another is read, and eight is also
    // the limit in initialize_stream and delete_stream. A longer ring gives the GPU more time but
    // adds delay: 3 buffers mean a lag of 2 frames.
    s->replayer_pbos = static_cast<int64_t>(std::clamp<uint64_t>(read_or("REPLAYER_PBOS", 3, d.options), 2, 8));
    s->recorder_pbos = static_cast<int64_t>(std::clamp<uint64_t>(read_or("RECORDER_PBOS", 3, d.options), 2, 8));

    if (s->file_system) {
        using F = qio::File_Flag;
        // An existing archive is opened first, and CREATE is added only when that fails. If both
        // attempts fail, start-up still succeeds with caching off.
        s->cache_mount = qio::mount_zip_from_path(*s->file_system, "home://gl-cache.zip", "gl", {F::READ, F::WRITE});
        if (!s->cache_mount)
            s->cache_mount =
                qio::mount_zip_from_path(*s->file_system, "home://gl-cache.zip", "gl", {F::READ, F::WRITE, F::CREATE});
        if (!s->cache_mount) qts::log_error("Could not create GL cache, caching has been disabled.");
    }
    s->frame_debugger = frame_debugger_get_api();
    s->recent_commands.reserve(64);
    return true;
}

void gl_fini(void* slot) {
    GL_State* s = *static_cast<GL_State**>(slot);
    if (!s) return;
    if (s->gl_context) {
        // The context may outlive this state (a caller's own context).
        if (s->debug) s->gl.glDebugMessageCallback(nullptr, nullptr);
        // Objects that belong to the context are deleted while it still exists, since GL calls
        // need a current context to act on. Shaders of programs still being built are reached
        // through the pending list.
        s->samplers.clear();
        s->vertex_arrays.clear();
        for (Pending_Program& pp : s->pending_programs)
            for (Pending_Stage& st : pp.stages)
                if (st.shader) s->gl.glDeleteShader(st.shader);
        s->platform.delete_context(s->gl_context);
    }
    if (s->cache_mount && s->file_system) {
        qts::recursive_mutex_lock(s->file_system->mount_mutex);
        qio::unmount_unlocked(*s->file_system, *s->cache_mount);
        qts::recursive_mutex_unlock(s->file_system->mount_mutex);
    }
    delete s;
    *static_cast<GL_State**>(slot) = nullptr;
}

// Forgets a buffer name in the cached bindings. GL drops the current context's bindings of a
// deleted buffer and may hand the same name out again, so a stale entry could make a new buffer
// look as if it were already bound.
void reset_buffer_bindings(GL_State& s, uint32_t buffer) {
    for (uint32_t& b : s.buffer_targets)
        if (b == buffer) b = 0;
}

bool gl_begin(void* slot) {
    GL_State& s = state_of(slot);
    if (!s.gl_context) return false;
    // Timer queries go round four slots. Frame 5 comes back to the slot that frame 1 used and
    // collects its results, so the GPU has had several frames to finish them and waiting is
    // unlikely.
    s.frame_slot = (s.frame_slot + 1) % 4;
    for (GL_Timer* t : s.timers) {
        // The bit is set by a PROFILE command when a timer starts, so timers that were not used in
        // that frame are skipped and their queries are not asked for a result.
        if (!(t->in_flight >> s.frame_slot & 1)) continue;
        GL_Timer_Slot& slot_ = t->slots[s.frame_slot];
        // Bit 0 of `ready` stands for the begin query and bit 1 for the end query. The loop ends
        // at 3, when both results are available, and asks only for those still missing.
        while (slot_.ready != 3) {
            GLuint available = 0;
            if (!(slot_.ready & 1)) {
                s.gl.glGetQueryObjectuiv(slot_.begin, GL_QUERY_RESULT_AVAILABLE, &available);
                if (available == 1) slot_.ready |= 1;
            }
            if (!(slot_.ready & 2)) {
                s.gl.glGetQueryObjectuiv(slot_.end, GL_QUERY_RESULT_AVAILABLE, &available);
                if (available == 1) slot_.ready |= 2;
            }
        }
        GLuint64 begin = 0, end = 0;
        s.gl.glGetQueryObjectui64v(slot_.begin, GL_QUERY_RESULT, &begin);
        s.gl.glGetQueryObjectui64v(slot_.end, GL_QUERY_RESULT, &end);
        // GPU timestamps are in nanoseconds, and 1e-6 turns them into milliseconds: a difference
        // of 2,500,000 gives 2.5.
        const double duration = std::max(0.0, static_cast<double>(end - begin) * 1e-6);
        t->in_flight &= ~(uint64_t{1} << s.frame_slot);
        const double time = static_cast<double>(SDL_GetPerformanceCounter()) *
                            (1.0 / static_cast<double>(SDL_GetPerformanceFrequency()));
        if (Timer* timer = t->timer) {
            samples_add(timer->history, timer->sorted, {time, duration});
            // Each sample moves the smoothed value by a fixed share of the gap. With smoothed 4,
            // duration 6 and smoothing 0.25 the result is 4.5.
            timer->smoothed += (duration - timer->smoothed) * timer->smoothing;
        }
        slot_.ready = 0;
    }
    update_pending_programs(s);
    for (size_t i = 0; i < s.downloads.size();) {
        Pending_Download& d = s.downloads[i];
        Promise_State result = Promise_State::FAILED;
        if (d.transfer->length != 0) {
            // The countdown starts at 4 in replay_download, so four calls only lower it to 0 and
            // the fifth maps the buffer. The wait gives the GPU time to finish, since mapping
            // earlier could stall the CPU. `i` moves on only for an entry that stays, because an
            // erase shifts the next one into its place.
            if (--d.countdown >= 0) {
                ++i;
                continue;
            }
            // If the map fails, the result remains FAILED and the promise is completed with it, so
            // a waiter still gets an answer. Deleting the buffer below also unmaps it.
            if (const void* map = s.gl.glMapNamedBuffer(d.buffer, GL_READ_ONLY)) {
                result = Promise_State::RESOLVED;
                if (d.resource.tag == Resource_Tag::TEXTURE) {
                    auto* t = static_cast<Texture*>(d.resource.handle);
                    const Texture_Level& level = t->levels[std::get<Texture_Region>(d.region).level];
                    std::memcpy(d.transfer->data() + level.offset, map, level.size);
                }
            }
        }
        s.gl.glDeleteBuffers(1, &d.buffer);
        reset_buffer_bindings(s, d.buffer);
        if (d.transfer->promise) promise_complete(*d.transfer->promise, result);
        s.downloads.erase(s.downloads.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (s.debug) {
        auto lock = qts::mutex_guard(s.recent_lock);
        s.recent_commands.clear();
    }
    return true;
}

bool gl_present(void* slot) {
    GL_State& s = state_of(slot);
    if (s.draw_framebuffer != s.default_framebuffer) {
        s.gl.glBindFramebuffer(GL_FRAMEBUFFER, s.default_framebuffer);
        s.draw_framebuffer = s.read_framebuffer = s.default_framebuffer;
    }
    if (s.platform.swap_window) s.platform.swap_window(s.window);
    return !s.failed.load();
}

// Reports the size of the backend's part of each object. The first entry is only a pointer, as
// gl_init allocates the state itself and stores its address in the slot. Recorder and replayer
// share GL_Stream, hence the same size twice at the end.
Resource_Sizes gl_sizes() {
    return {sizeof(GL_State*), sizeof(GL_Texture), sizeof(GL_Timer),  sizeof(GL_Target),
            sizeof(GL_Heap),   sizeof(GL_Program), sizeof(GL_Stream), sizeof(GL_Stream)};
}
Device gl_device(void* slot) { return state_of(slot).device; }
Api gl_api(void* slot) {
    const GL_State& s = state_of(slot);
    return {"OpenGL", s.api_major, s.api_minor};
}
// The pointer comes from the persistent mapping made in initialize_heap and is set back to null
// when that heap is destroyed, so it must not be used past that point.
void* gl_belt(void* slot) { return state_of(slot).belt_mapping; }

}  // namespace

// ---------------------------------------------------------------- resource initialisation

namespace {

// Indexed by Texture_Kind, whose values must follow this order. The users mask the index with 3 to
// stay inside the four entries.
constexpr GLenum TEXTURE_TARGETS[] = {GL_TEXTURE_1D, GL_TEXTURE_2D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP};

void label(GL_State& s, GLenum identifier, GLuint name, const Resource_Info& info) {
    if (!s.debug || !info.label || !s.gl.glObjectLabel) return;
    const std::string_view text = info.label->view();
    s.gl.glObjectLabel(identifier, name, static_cast<GLsizei>(text.size()), text.data());
}

void initialize_texture(GL_State& s, Texture* t) {
    GL_Texture& part = gl_texture(t);
    part = {};
    const GLenum target = TEXTURE_TARGETS[static_cast<size_t>(t->kind) & 3];
    s.gl.glCreateTextures(target, 1, &part.texture);
    label(s, GL_TEXTURE, part.texture, t->info);
    // The storage is immutable, so the level count is fixed here and is at least 1.
    // GL_TEXTURE_MAX_LEVEL is an index, hence `levels - 1`: with 5 levels sampling stops at level
    // 4.
    const auto levels = static_cast<GLsizei>(std::max<uint64_t>(t->level_count, 1));
    s.gl.glTextureParameteri(part.texture, GL_TEXTURE_BASE_LEVEL, 0);
    s.gl.glTextureParameteri(part.texture, GL_TEXTURE_MAX_LEVEL, levels - 1);
    const GLenum internal = convert_texture_format(t->format).internal;
    const auto w = static_cast<GLsizei>(t->size[0]), h = static_cast<GLsizei>(t->size[1]),
               d = static_cast<GLsizei>(t->size[2]);
    switch (t->kind) {
        case Texture_Kind::TEXTURE_1D: s.gl.glTextureStorage1D(part.texture, levels, internal, w); break;
        case Texture_Kind::TEXTURE_3D: s.gl.glTextureStorage3D(part.texture, levels, internal, w, h, d); break;
        default: s.gl.glTextureStorage2D(part.texture, levels, internal, w, h); break;
    }
    if (t->format == Texture_Format::RGBA_UNORM8) {
        // glTextureView wants a name that has no texture object yet, so the name comes from
        // glGenTextures and not from glCreateTextures. The view shares the texture's storage and
        // only interprets it as sRGB. A cube map needs six layers for its faces, the other kinds
        // one.
        s.gl.glGenTextures(1, &part.srgb_view);
        s.gl.glTextureView(part.srgb_view, target, part.texture, GL_SRGB8_ALPHA8, 0, static_cast<GLuint>(levels), 0,
                           t->kind == Texture_Kind::TEXTURE_CM ? 6 : 1);
        label(s, GL_TEXTURE, part.srgb_view, t->info);
    }
}

void initialize_target(GL_State& s, Target* t) {
    if (s.context && t == s.context->swapchain_target) return;
    GL_Target& part = gl_target(t);
    part = {};
    s.gl.glCreateFramebuffers(1, &part.framebuffer);
    label(s, GL_FRAMEBUFFER, part.framebuffer, t->info);
    if (t->depth) {
        const GLenum at = t->stencil == t->depth ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        s.gl.glNamedFramebufferTexture(part.framebuffer, at, gl_texture(t->depth).texture, 0);
    } else if (t->stencil) {
        s.gl.glNamedFramebufferTexture(part.framebuffer, GL_STENCIL_ATTACHMENT, gl_texture(t->stencil).texture, 0);
    }
    for (uint64_t i = 0; i < std::min<uint64_t>(t->color_count, 8); ++i) {
        const Target_Attachment& a = t->colors[i];
        // An empty slot is skipped but keeps its number, so a texture in slot 2 stays at
        // GL_COLOR_ATTACHMENT2 even if slot 1 is empty. Textures must be initialised before the
        // target, since their GL names are read here.
        if (!a.texture) continue;
        const auto attachment = static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i);
        if (a.layer)
            s.gl.glNamedFramebufferTextureLayer(part.framebuffer, attachment, gl_texture(a.texture).texture,
                                                static_cast<GLint>(a.level), static_cast<GLint>(*a.layer));
        else
            s.gl.glNamedFramebufferTexture(part.framebuffer, attachment, gl_texture(a.texture).texture,
                                           static_cast<GLint>(a.level));
    }
}

void initialize_heap(GL_State& s, Heap* h) {
    // The part is built in place in memory that belongs to the heap object, so replay_destroy
    // calls its destructor by hand and does not delete it.
    auto* part = new (backend_part(h)) GL_Heap();
    part->heap = h;
    for (int k = 0; k < HEAP_BARRIER_COUNT; ++k) heap_barrier_clear(*part, static_cast<Heap_Barrier>(k));
    s.gl.glCreateBuffers(1, &part->buffer);
    label(s, GL_BUFFER, part->buffer, h->info);
    const bool belt = s.context && h == s.context->belt_heap;
    // GL_DYNAMIC_STORAGE_BIT is what lets replay_upload write to immutable storage with
    // glNamedBufferSubData. The belt heap also stays mapped until it is destroyed, and coherent
    // mapping makes the CPU's writes visible without explicit flushes; the fences in replay_belt
    // tell when the GPU is done with a range.
    GLbitfield flags = GL_DYNAMIC_STORAGE_BIT;
    if (belt) flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT | GL_DYNAMIC_STORAGE_BIT;
    if (!belt && (h->kind & 2)) flags |= GL_CLIENT_STORAGE_BIT;
    s.gl.glNamedBufferStorage(part->buffer, static_cast<GLsizeiptr>(h->size), nullptr, flags);
    if (belt) {
        // The mask removes GL_DYNAMIC_STORAGE_BIT, which is valid for creating storage but not for
        // mapping it, and keeps the write, persistent and coherent bits.
        s.belt_mapping = s.gl.glMapNamedBufferRange(part->buffer, 0, static_cast<GLsizeiptr>(h->size), flags & 0x2C2);
        s.belt_heap = h;
    }
    s.heaps.push_back(part);
}

// The ring of a recorder (read back: GL_MAP_READ_BIT) or a replayer
// (written by the CPU: GL_MAP_WRITE_BIT), one frame per buffer.
void initialize_stream(GL_State& s, GL_Stream& part, int64_t count, int64_t frame_size, GLbitfield flags) {
    part = {};
    // delete_stream clamps the count in the same way, so it deletes as many buffers as were made
    // here. That relies on the counts set in gl_init staying the same while a stream exists.
    const auto n = static_cast<GLsizei>(std::clamp<int64_t>(count, 1, 8));
    s.gl.glCreateBuffers(n, part.pbos.data());
    for (GLsizei i = 0; i < n; ++i)
        s.gl.glNamedBufferStorage(part.pbos[static_cast<size_t>(i)], static_cast<GLsizeiptr>(frame_size), nullptr,
                                  flags);
}

void initialize_timer(GL_State& s, Timer* t) {
    GL_Timer& part = gl_timer(t);
    part = {};
    part.timer = t;
    // Each slot gets a begin and an end query, one pair for each frame in the round. The list in
    // the state keeps a pointer to this part, so the timer must stay where it is until
    // replay_destroy takes it out.
    for (GL_Timer_Slot& slot : part.slots) {
        GLuint q[2] = {};
        s.gl.glCreateQueries(GL_TIMESTAMP, 2, q);
        slot.begin = q[0];
        slot.end = q[1];
    }
    s.timers.push_back(&part);
}

}  // namespace

void initialize_program(GL_State& s, Program* p, Promise* promise);

void do_initialize(GL_State& s, const uint8_t* payload) {
    const Resource r = decode_resource(payload);
    if (!r.handle) return;
    switch (r.tag) {
        case Resource_Tag::TEXTURE: initialize_texture(s, static_cast<Texture*>(r.handle)); break;
        case Resource_Tag::TIMER: initialize_timer(s, static_cast<Timer*>(r.handle)); break;
        case Resource_Tag::TARGET: initialize_target(s, static_cast<Target*>(r.handle)); break;
        case Resource_Tag::HEAP: initialize_heap(s, static_cast<Heap*>(r.handle)); break;
        case Resource_Tag::PROGRAM:
            initialize_program(s, static_cast<Program*>(r.handle), get_ptr<Promise>(payload + 24));
            break;
        case Resource_Tag::RECORDER: {
            auto* recorder = static_cast<Recorder*>(r.handle);
            initialize_stream(s, gl_stream(recorder), s.recorder_pbos, recorder->frame_size, GL_MAP_READ_BIT);
            break;
        }
        case Resource_Tag::REPLAYER: {
            auto* replayer = static_cast<Replayer*>(r.handle);
            initialize_stream(s, gl_stream(replayer), s.replayer_pbos, replayer->frame_size, GL_MAP_WRITE_BIT);
            break;
        }
        default: break;
    }
}

// ---------------------------------------------------------------- replay

namespace {

bool same_resource(const Resource& a, const Resource& b) {
    if (a.tag != b.tag) return false;
    if (a.tag == Resource_Tag::STRING)
        return a.length == b.length && std::memcmp(a.handle, b.handle, a.length) == 0;
    return a.handle == b.handle;
}

void destroy_texture_object(GL_State& s, uint32_t& name) {
    if (!name) return;
    // The cached texture units have to forget the name before it is deleted, because GL may reuse
    // it for another texture. Setting the name to 0 makes a second call do nothing.
    invalidate_texture_units(s, name);
    s.gl.glDeleteTextures(1, &name);
    name = 0;
}

// Uploads a whole level of a 1D, 2D or 3D texture from `data` (an offset
// into the bound pixel-unpack buffer, or client memory); false for a cube
// map, which is left to the caller (with the pixel store set for it).
bool upload_whole_level(GL_State& s, Texture& t, uint64_t level_index, const void* data) {
    // Zero row length and zero image height tell GL that the rows follow each other tightly, as
    // they do in a whole level. This comes before the cube map check because replay_upload relies
    // on it when it sends the faces.
    apply_pixel_unpack(s, 0, 0);
    if (t.kind == Texture_Kind::TEXTURE_CM) return false;
    const GL_Format f = convert_texture_format(t.format);
    const Texture_Level& L = t.levels[level_index];
    const auto level = static_cast<GLint>(level_index);
    const GLuint name = gl_texture(&t).texture;
    const auto w = static_cast<GLsizei>(L.extent[0]), h = static_cast<GLsizei>(L.extent[1]),
               d = static_cast<GLsizei>(L.extent[2]);
    if (t.kind == Texture_Kind::TEXTURE_1D)
        s.gl.glTextureSubImage1D(name, level, 0, w, f.format, f.type, data);
    else if (t.kind == Texture_Kind::TEXTURE_2D)
        s.gl.glTextureSubImage2D(name, level, 0, 0, w, h, f.format, f.type, data);
    else
        s.gl.glTextureSubImage3D(name, level, 0, 0, 0, w, h, d, f.format, f.type, data);
    return true;
}

// The read and write positions of a stream count up without wrapping, and the remainder picks the
// buffer: with 3 buffers, position 7 lies in buffer 1.
size_t ring_slot(uint64_t index, int64_t count) { return static_cast<size_t>(index % static_cast<uint64_t>(count)); }

// Hands the frame in the buffer at the read index to the recorder's
// callback; false when the buffer cannot be mapped.
bool deliver_frame(GL_State& s, Recorder& recorder, GL_Stream& part) {
    const GLuint buffer = part.pbos[ring_slot(part.read, s.recorder_pbos)];
    const void* bytes = s.gl.glMapNamedBuffer(buffer, GL_READ_ONLY);
    if (!bytes) return false;
    if (recorder.deliver && s.context)
        recorder.deliver(recorder.user, static_cast<const uint8_t*>(bytes), std::max<int64_t>(recorder.frame_size, 0),
                         *s.context);
    s.gl.glUnmapNamedBuffer(buffer);
    return true;
}

void delete_stream(GL_State& s, GL_Stream& part, int64_t count) {
    const auto n = static_cast<size_t>(std::clamp<int64_t>(count, 1, 8));
    for (size_t i = 0; i < n; ++i) reset_buffer_bindings(s, part.pbos[i]);
    s.gl.glDeleteBuffers(static_cast<GLsizei>(n), part.pbos.data());
    part = {};
}

// RECORD: this frame is read into the next buffer of the ring; the frame
// read a ring's length minus one records ago is delivered.
void replay_record(GL_State& s, const uint8_t* p) {
    auto* recorder = get_ptr<Recorder>(p);
    if (!recorder) return;
    GL_Stream& part = gl_stream(recorder);
    const int64_t n = s.recorder_pbos;
    // With this buffer bound to the pack target, the null pointers in the read calls below mean
    // offset 0 in it. The copy is queued for the GPU and the CPU does not have to wait for the
    // pixels.
    use_buffer_handle(s, part.pbos[ring_slot(part.write, n)], PIXEL_PACK_TARGET);
    ++part.write;
    apply_pixel_pack(s, 0, 0);
    const Resource& source = recorder->source;
    if (source.tag == Resource_Tag::TEXTURE && source.handle) {
        auto* t = static_cast<Texture*>(source.handle);
        const GL_Format f = convert_texture_format(t->format);
        s.gl.glGetTextureImage(gl_texture(t).texture, static_cast<GLint>(recorder->level), f.format, f.type,
                               static_cast<GLsizei>(recorder->frame_size), nullptr);
    } else if (source.tag == Resource_Tag::TARGET && source.handle) {
        auto* target = static_cast<Target*>(source.handle);
        const Texture* t = recorder->level < std::min<uint64_t>(target->color_count, 8)
                               ? target->colors[recorder->level].texture
                               : nullptr;
        if (t) {
            const GLuint framebuffer = framebuffer_of(s, target);
            if (s.read_framebuffer != framebuffer) {
                s.gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
                s.read_framebuffer = framebuffer;
            }
            const GL_Format f = convert_texture_format(t->format);
            s.gl.glReadPixels(0, 0, static_cast<GLsizei>(t->size[0]), static_cast<GLsizei>(t->size[1]), f.format,
                              f.type, nullptr);
        }
    }
    // With 3 buffers the first two records only fill the ring. The third writes buffer 2 and
    // delivers buffer 0, which the fourth record can then reuse.
    if (part.write >= static_cast<uint64_t>(n) && deliver_frame(s, *recorder, part)) ++part.read;
}

// REPLAY: the replayer fills the next buffer of the ring; the buffer filled
// a ring's length minus one frames ago is uploaded into the texture level.
void replay_replay(GL_State& s, const uint8_t* p) {
    auto* replayer = get_ptr<Replayer>(p);
    if (!replayer || !s.context) return;
    GL_Stream& part = gl_stream(replayer);
    const int64_t n = s.replayer_pbos;
    const uint64_t w = part.write;
    const GLuint mapped = part.pbos[ring_slot(w, n)];
    void* bytes = s.gl.glMapNamedBuffer(mapped, GL_WRITE_ONLY);
    if (!bytes) return;
    // The callback writes straight into the mapped buffer. When it returns false, `write` does not
    // move, so the next REPLAY offers the same buffer again and nothing is uploaded this time.
    const bool filled = replayer->fill && replayer->fill(replayer->user, static_cast<uint8_t*>(bytes),
                                                         std::max<int64_t>(replayer->frame_size, 0),
                                                         w > static_cast<uint64_t>(n), *s.context);
    if (filled) {
        part.write = w + 1;
        // The delay is the same as in replay_record: with 3 buffers the third fill goes to buffer
        // 2 while buffer 0 is uploaded. `read` moves on even if the destination cannot take the
        // frame, which keeps the two counters a fixed distance apart.
        if (part.write >= static_cast<uint64_t>(n)) {
            // Never the buffer still mapped: that one is a ring's length ahead.
            use_buffer_handle(s, part.pbos[ring_slot(part.read, n)], PIXEL_UNPACK_TARGET);
            ++part.read;
            const Resource& d = replayer->destination;
            auto* t = d.tag == Resource_Tag::TEXTURE ? static_cast<Texture*>(d.handle) : nullptr;
            // Cube maps are not uploaded.
            if (t && replayer->level < t->level_count) (void)upload_whole_level(s, *t, replayer->level, nullptr);
        }
    }
    s.gl.glUnmapNamedBuffer(mapped);
}

void replay_destroy(GL_State& s, const uint8_t* p) {
    const Resource r = decode_resource(p);
    // Downloads that still wait for this resource are dropped first, because gl_begin would
    // otherwise follow the handle of a destroyed texture when their countdown ends.
    for (size_t i = 0; i < s.downloads.size();) {
        if (!same_resource(s.downloads[i].resource, r)) {
            ++i;
            continue;
        }
        s.gl.glDeleteBuffers(1, &s.downloads[i].buffer);
        reset_buffer_bindings(s, s.downloads[i].buffer);
        s.downloads.erase(s.downloads.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!r.handle) return;
    switch (r.tag) {
        case Resource_Tag::TEXTURE: {
            GL_Texture& t = gl_texture(static_cast<Texture*>(r.handle));
            s.read_set.erase(&t);
            s.written_set.erase(&t);
            destroy_texture_object(s, t.srgb_view);
            destroy_texture_object(s, t.texture);
            break;
        }
        case Resource_Tag::TIMER: {
            GL_Timer& t = gl_timer(static_cast<Timer*>(r.handle));
            for (GL_Timer_Slot& slot : t.slots) {
                const GLuint q[2] = {slot.begin, slot.end};
                s.gl.glDeleteQueries(2, q);
            }
            std::erase(s.timers, &t);
            break;
        }
        case Resource_Tag::TARGET: {
            GL_Target& t = gl_target(static_cast<Target*>(r.handle));
            if (t.framebuffer) s.gl.glDeleteFramebuffers(1, &t.framebuffer);
            // GL falls back to framebuffer 0 when a bound framebuffer is deleted, and the cached
            // bindings have to follow it.
            if (s.draw_framebuffer == t.framebuffer) s.draw_framebuffer = 0;
            if (s.read_framebuffer == t.framebuffer) s.read_framebuffer = 0;
            break;
        }
        case Resource_Tag::HEAP: {
            auto* h = static_cast<Heap*>(r.handle);
            GL_Heap& part = gl_heap(h);
            reset_buffer_bindings(s, part.buffer);
            for (Storage_Unit& u : s.storage_units)
                if (u.buffer == part.buffer) u = {};
            // The fences guard ranges of this heap, so they are deleted with it. Clearing the
            // mapping makes gl_belt return null from here on.
            if (h == s.belt_heap) {
                s.gl.glUnmapNamedBuffer(part.buffer);
                for (const auto& f : s.belt_fences) s.gl.glDeleteSync(f.sync);
                s.belt_fences.clear();
                s.belt_mapping = nullptr;
                s.belt_heap = nullptr;
            }
            s.gl.glDeleteBuffers(1, &part.buffer);
            std::erase(s.heaps, &part);
            part.~GL_Heap();
            // Cached vertex arrays may refer to the deleted buffer by name, so the whole cache is
            // emptied and not searched for the ones concerned. The current vertex array is
            // forgotten with it.
            s.vertex_arrays.clear();
            s.vertex_array = 0;
            break;
        }
        case Resource_Tag::PROGRAM: {
            auto* program = static_cast<Program*>(r.handle);
            GL_Program& part = gl_program(program);
            if (s.current_program == part.program) s.current_program = 0;
            cancel_pending_programs(s, program);
            if (part.program) s.gl.glDeleteProgram(part.program);
            part.program = 0;
            break;
        }
        case Resource_Tag::RECORDER: {
            auto* recorder = static_cast<Recorder*>(r.handle);
            GL_Stream& part = gl_stream(recorder);
            // Frames still in flight are delivered, each buffer once.
            while (part.read != part.write) {
                // The result is ignored on purpose of the loop's end: `read` advances even when
                // the buffer cannot be mapped, so it reaches `write` after at most the frames in
                // flight.
                deliver_frame(s, *recorder, part);
                ++part.read;
            }
            delete_stream(s, part, s.recorder_pbos);
            break;
        }
        case Resource_Tag::REPLAYER: delete_stream(s, gl_stream(static_cast<Replayer*>(r.handle)), s.replayer_pbos); break;
        default: break;
    }
}

// The transfer of an UPLOAD or DOWNLOAD; null, with its promise failed,
// when nothing was staged.
Transfer* staged_transfer(const uint8_t* p) {
    auto* transfer = get_ptr<Transfer>(p);
    if (transfer && transfer->length != 0) return transfer;
    if (transfer && transfer->promise) promise_complete(*transfer->promise, Promise_State::FAILED);
    return nullptr;
}

void replay_upload(GL_State& s, const uint8_t* p) {
    Transfer* transfer = staged_transfer(p);
    if (!transfer) return;
    const Resource r = decode_resource(p + 8);
    const Resource_Region region = decode_region(p + 32);
    // With a buffer bound to the unpack target, GL would take `source` as an offset into that
    // buffer. Unbinding it makes the pointer mean client memory.
    use_buffer_handle(s, 0, PIXEL_UNPACK_TARGET);
    const uint8_t* source = transfer->data();
    if (r.tag == Resource_Tag::HEAP) {
        const GL_Heap& h = gl_heap(static_cast<Heap*>(r.handle));
        if (std::holds_alternative<Heap_Region>(region)) {
            s.gl.glNamedBufferSubData(h.buffer, 0, static_cast<GLsizeiptr>(transfer->length), source);
        } else if (const auto* sub = std::get_if<Heap_Subregion>(&region)) {
            s.gl.glNamedBufferSubData(h.buffer, static_cast<GLintptr>(sub->offset),
                                      static_cast<GLsizeiptr>(sub->length), source + sub->suboffset);
        }
    } else if (r.tag == Resource_Tag::TEXTURE) {
        auto* t = static_cast<Texture*>(r.handle);
        const GLuint name = gl_texture(t).texture;
        const GL_Format f = convert_texture_format(t->format);
        const uint64_t bpp = texture_format_bits_per_pixel(t->format);
        if (const auto* whole = std::get_if<Texture_Region>(&region)) {
            const Texture_Level& L = t->levels[whole->level];
            const uint8_t* data = source + L.offset;
            if (!upload_whole_level(s, *t, whole->level, data)) {
                // A cube map's faces follow each other in the level's bytes.
                const auto level = static_cast<GLint>(whole->level);
                const auto w = static_cast<GLsizei>(L.extent[0]), h = static_cast<GLsizei>(L.extent[1]);
                // Faces are addressed as layers through the 3D call, each with a depth of 1. In a
                // level of 24,576 bytes a face takes 4,096 bytes, so face 2 starts 8,192 bytes in.
                for (GLint face = 0; face < 6; ++face)
                    s.gl.glTextureSubImage3D(name, level, 0, 0, face, w, h, 1, f.format, f.type,
                                             data + static_cast<uint64_t>(face) * (L.size / 6));
            }
        } else if (const auto* sub = std::get_if<Texture_Subregion>(&region)) {
            const Texture_Level& L = t->levels[sub->level];
            const uint64_t W = L.extent[0], H = L.extent[1];
            const auto [x, y, z] = sub->offset;
            const auto [w, h, d] = sub->size;
            const auto level = static_cast<GLint>(sub->level);
            switch (t->kind) {
                case Texture_Kind::TEXTURE_1D:
                    apply_pixel_unpack(s, 0, 0);
                    s.gl.glTextureSubImage1D(name, level, static_cast<GLint>(x), static_cast<GLsizei>(w), f.format,
                                             f.type, source + L.offset + x * bpp / 8);
                    break;
                case Texture_Kind::TEXTURE_2D:
                    // The region lies inside a full-size copy of the level, so the row length is
                    // the level's width and not the region's. The source starts at the region's
                    // first pixel: for W = 256, x = 4, y = 2 and 32 bits per pixel that is 32 * (2
                    // * 256 + 4) / 8 = 2064 bytes past the level's offset.
                    apply_pixel_unpack(s, static_cast<int32_t>(W), 0);
                    s.gl.glTextureSubImage2D(name, level, static_cast<GLint>(x), static_cast<GLint>(y),
                                             static_cast<GLsizei>(w), static_cast<GLsizei>(h), f.format, f.type,
                                             source + L.offset + bpp * (y * W + x) / 8);
                    break;
                case Texture_Kind::TEXTURE_3D:
                    // The image height is set too, since GL must step over whole slices of the
                    // level between the slices of the region. The start is counted in the same
                    // way: z slices of H rows, y rows of W pixels, then x pixels.
                    apply_pixel_unpack(s, static_cast<int32_t>(W), static_cast<int32_t>(H));
                    s.gl.glTextureSubImage3D(name, level, static_cast<GLint>(x), static_cast<GLint>(y),
                                             static_cast<GLint>(z), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                                             static_cast<GLsizei>(d), f.format, f.type,
                                             source + L.offset + bpp * ((z * H + y) * W + x) / 8);
                    break;
                case Texture_Kind::TEXTURE_CM: {
                    const auto face = static_cast<uint64_t>(sub->face);
                    apply_pixel_unpack(s, static_cast<int32_t>(W), 0);
                    s.gl.glTextureSubImage3D(name, level, static_cast<GLint>(x), static_cast<GLint>(y),
                                             static_cast<GLint>(face), static_cast<GLsizei>(w),
                                             static_cast<GLsizei>(h), 1, f.format, f.type,
                                             source + face * (L.size / 6) + L.offset + bpp * (y * W + x) / 8);
                    break;
                }
            }
        }
    }
    // The GL calls above have taken the bytes from client memory by the time they return, so the
    // promise can be resolved at once.
    if (transfer->promise) promise_complete(*transfer->promise, Promise_State::RESOLVED);
}

void replay_download(GL_State& s, const uint8_t* p) {
    Transfer* transfer = staged_transfer(p);
    if (!transfer) return;
    const Resource r = decode_resource(p + 8);
    const Resource_Region region = decode_region(p + 32);
    uint8_t* destination = transfer->data();
    if (r.tag == Resource_Tag::HEAP) {
        auto* heap = static_cast<Heap*>(r.handle);
        const GL_Heap& h = gl_heap(heap);
        const auto* sub = std::get_if<Heap_Subregion>(&region);
        // Data that shaders wrote to the heap has to be visible before it is read back. The item
        // names the range to be read; when apply_buffer_barriers returns no bits no barrier is
        // issued, and otherwise reset_heap_barriers is told which bits were.
        const Transfer_Item item = sub ? Transfer_Item{heap, sub->offset, sub->length} : Transfer_Item{heap, 0, heap->size};
        if (const uint32_t bits = apply_buffer_barriers(nullptr, 0, nullptr, 0, &item, 1, nullptr, nullptr)) {
            s.gl.glMemoryBarrier(bits);
            reset_heap_barriers(s, bits);
        }
        if (sub)
            s.gl.glGetNamedBufferSubData(h.buffer, static_cast<GLintptr>(sub->offset),
                                         static_cast<GLsizeiptr>(sub->length), destination + sub->suboffset);
        else
            s.gl.glGetNamedBufferSubData(h.buffer, 0, static_cast<GLsizeiptr>(heap->size), destination);
        if (transfer->promise) promise_complete(*transfer->promise, Promise_State::RESOLVED);
        return;
    }
    if (r.tag != Resource_Tag::TEXTURE) return;
    auto* t = static_cast<Texture*>(r.handle);
    const GLuint name = gl_texture(t).texture;
    const GL_Format f = convert_texture_format(t->format);
    if (const auto* whole = std::get_if<Texture_Region>(&region)) {
        const Texture_Level& L = t->levels[whole->level];
        // A whole level is copied into a temporary buffer so that the CPU does not wait for it.
        // gl_begin later maps the buffer, copies the bytes out, deletes it and completes the
        // promise.
        GLuint buffer = 0;
        s.gl.glCreateBuffers(1, &buffer);
        s.gl.glNamedBufferStorage(buffer, static_cast<GLsizeiptr>(L.size), nullptr, GL_MAP_READ_BIT);
        use_buffer_handle(s, buffer, PIXEL_PACK_TARGET);
        s.downloads.push_back({r, region, transfer, buffer, 4});
        apply_pixel_pack(s, 0, 0);
        s.gl.glGetTextureImage(name, static_cast<GLint>(whole->level), f.format, f.type,
                               static_cast<GLsizei>(L.size), nullptr);
    } else if (const auto* sub = std::get_if<Texture_Subregion>(&region)) {
        // A region is read straight into client memory instead, which needs the pack target
        // unbound and makes the call wait for the GPU, so its promise is resolved here.
        use_buffer_handle(s, 0, PIXEL_PACK_TARGET);
        const Texture_Level& L = t->levels[sub->level];
        const uint64_t W = L.extent[0], H = L.extent[1], bpp = texture_format_bits_per_pixel(t->format);
        const bool is3d = t->kind == Texture_Kind::TEXTURE_3D;
        // Row length and image height are those of the level, so the region lands at its place in
        // a full-size copy. A 1D texture has a single row and needs neither.
        apply_pixel_pack(s, t->kind == Texture_Kind::TEXTURE_1D ? 0 : static_cast<int32_t>(W),
                         is3d ? static_cast<int32_t>(H) : 0);
        const auto [x, y, z] = sub->offset;
        const auto [w, h, d] = sub->size;
        s.gl.glGetTextureSubImage(name, static_cast<GLint>(sub->level), static_cast<GLint>(x), static_cast<GLint>(y),
                                  static_cast<GLint>(z), static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                                  static_cast<GLsizei>(d), f.format, f.type, static_cast<GLsizei>(transfer->length),
                                  destination + L.offset + bpp * ((z * H + y) * W + x) / 8);
        if (transfer->promise) promise_complete(*transfer->promise, Promise_State::RESOLVED);
    }
}

struct Clear_Formats {
    GLenum internal, format, type;
};

Clear_Formats clear_formats(uint32_t variant) {
    if (variant == 41) return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
    if (variant < 1 || variant > 40) variant = 1;
    // Variants 1 to 40 are four groups of ten: the group gives the number of channels and the
    // remainder the component type. Variant 12 gives group 1 and kind 1, so GL_RG16 with GL_RG and
    // GL_UNSIGNED_SHORT. Kinds from 4 on are integers and need the integer formats, as in variant
    // 38, which gives GL_RGBA8UI.
    const uint32_t group = (variant - 1) / 10, kind = (variant - 1) % 10;
    static constexpr GLenum FORMATS[4] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    static constexpr GLenum INTEGER_FORMATS[4] = {GL_RED_INTEGER, GL_RG_INTEGER, GL_RGB_INTEGER, GL_RGBA_INTEGER};
    static constexpr GLenum TYPES[10] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_HALF_FLOAT, GL_FLOAT,
                                         GL_BYTE,          GL_SHORT,          GL_INT,        GL_UNSIGNED_BYTE,
                                         GL_UNSIGNED_SHORT, GL_UNSIGNED_INT};
    static constexpr GLenum INTERNAL[10][4] = {
        {GL_R8, GL_RG8, GL_RGB8, GL_RGBA8},           {GL_R16, GL_RG16, GL_RGB16, GL_RGBA16},
        {GL_R16F, GL_RG16F, GL_RGB16F, GL_RGBA16F},   {GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F},
        {GL_R8I, GL_RG8I, GL_RGB8I, GL_RGBA8I},       {GL_R16I, GL_RG16I, GL_RGB16I, GL_RGBA16I},
        {GL_R32I, GL_RG32I, GL_RGB32I, GL_RGBA32I},   {GL_R8UI, GL_RG8UI, GL_RGB8UI, GL_RGBA8UI},
        {GL_R16UI, GL_RG16UI, GL_RGB16UI, GL_RGBA16UI}, {GL_R32UI, GL_RG32UI, GL_RGB32UI, GL_RGBA32UI},
    };
    return {INTERNAL[kind][group], kind < 4 ? FORMATS[group] : INTEGER_FORMATS[group], TYPES[kind]};
}

void replay_clear(GL_State& s, const uint8_t* p) {
    const Resource r = decode_resource(p);
    const Resource_Region region = decode_region(p + 24);
    // The value follows the 24-byte resource and the 48-byte region. For a heap or a texture it
    // takes 16 bytes, with the variant after it at 88. For a target eight such values stand in a
    // row up to 200, where depth, stencil and the mask of attachments to clear follow.
    const uint8_t* value = p + 72;
    if (r.tag == Resource_Tag::HEAP) {
        const Clear_Formats c = clear_formats(get<uint32_t>(p + 88));
        const GLuint buffer = gl_heap(static_cast<Heap*>(r.handle)).buffer;
        if (const auto* sub = std::get_if<Heap_Subregion>(&region))
            s.gl.glClearNamedBufferSubData(buffer, c.internal, static_cast<GLintptr>(sub->offset),
                                           static_cast<GLsizeiptr>(sub->length), c.format, c.type, value);
        else
            s.gl.glClearNamedBufferData(buffer, c.internal, c.format, c.type, value);
        return;
    }
    if (r.tag == Resource_Tag::TEXTURE) {
        const Clear_Formats c = clear_formats(get<uint32_t>(p + 88));
        const GLuint name = gl_texture(static_cast<Texture*>(r.handle)).texture;
        if (const auto* whole = std::get_if<Texture_Region>(&region))
            s.gl.glClearTexImage(name, static_cast<GLint>(whole->level), c.format, c.type, value);
        else if (const auto* sub = std::get_if<Texture_Subregion>(&region))
            s.gl.glClearTexSubImage(name, static_cast<GLint>(sub->level), static_cast<GLint>(sub->offset[0]),
                                    static_cast<GLint>(sub->offset[1]), static_cast<GLint>(sub->offset[2]),
                                    static_cast<GLsizei>(sub->size[0]), static_cast<GLsizei>(sub->size[1]),
                                    static_cast<GLsizei>(sub->size[2]), c.format, c.type, value);
        return;
    }
    if (r.tag != Resource_Tag::TARGET) return;
    auto* target = static_cast<Target*>(r.handle);
    const auto* tr = std::get_if<Target_Region>(&region);
    if (!tr) return;
    const uint32_t clears = get<uint32_t>(p + 208);
    const auto bit = [&](Target_Attachment_Kind k) { return (clears >> static_cast<uint32_t>(k) & 1) != 0; };
    // GL clears obey the write masks, so state left by the last draw could hold back a clear. The
    // state is built from the defaults, and the masks that this clear needs are opened below.
    Pipeline_State state = PIPELINE_STATE_DEFAULT;
    if (bit(Target_Attachment_Kind::DEPTH)) {
        state.depth_test = 1;
        state.depth_write = 1;
        state.depth_function = 7;
    }
    if (bit(Target_Attachment_Kind::STENCIL)) {
        state.stencil_test = 1;
        state.stencil_front.write_mask = 0xFFFF;
        state.stencil_front.function = 7;
    }
    int64_t targets = 0;
    const auto count = static_cast<size_t>(std::clamp<int64_t>(tr->count, 0, 8));
    for (size_t n = 0; n < 8; ++n) {
        // Colour slot n is bit 2 + n of the mask. A slot beyond the region's count is ignored even
        // when its bit is set.
        if (!(clears >> (2 + n) & 1) || n >= count) continue;
        const uint32_t b = tr->buffers[n] & 7;
        // The rest of the buffer's colour state is taken from the cache, so at most its write mask
        // differs from what GL has. `targets` ends as the highest buffer plus one: buffers 0 and 2
        // give 3.
        state.colors[b] = s.pipeline.colors[b];
        state.colors[b].write_mask = 0xF;
        targets = std::max<int64_t>(targets, b + 1);
    }
    // The viewport block is left as the cache has it: a clear is not a draw.
    state.viewports = s.pipeline.viewports;
    apply_state_delta(s, state, targets);
    const GLuint framebuffer = framebuffer_of(s, target);
    use_target_draw_buffers(s, *target, tr->buffers.data(), tr->count, 0);
    for (size_t n = 0; n < 8; ++n) {
        if (!(clears >> (2 + n) & 1) || n >= count) continue;
        s.gl.glClearNamedFramebufferfv(framebuffer, GL_COLOR, static_cast<GLint>(tr->buffers[n]),
                                       reinterpret_cast<const GLfloat*>(p + 72 + 16 * n));
    }
    const float depth = get<float>(p + 200);
    const GLint stencil = get<int16_t>(p + 204);
    const bool depth_bit = bit(Target_Attachment_Kind::DEPTH), stencil_bit = bit(Target_Attachment_Kind::STENCIL);
    if (target->depth && depth_bit && stencil_bit && target->depth == target->stencil)
        s.gl.glClearNamedFramebufferfi(framebuffer, GL_DEPTH_STENCIL, 0, depth, stencil);
    else if (depth_bit)
        s.gl.glClearNamedFramebufferfv(framebuffer, GL_DEPTH, 0, &depth);
    else if (stencil_bit)
        s.gl.glClearNamedFramebufferiv(framebuffer, GL_STENCIL, 0, &stencil);
}

void replay_blit(GL_State& s, const uint8_t* p) {
    const Resource src = decode_resource(p), dst = decode_resource(p + 24);
    const Resource_Region sr = decode_region(p + 48), dr = decode_region(p + 96);
    if (dst.tag == Resource_Tag::HEAP && src.tag == Resource_Tag::HEAP) {
        const auto* a = std::get_if<Heap_Subregion>(&sr);
        const auto* b = std::get_if<Heap_Subregion>(&dr);
        if (!a || !b) return;
        // Both ranges go in, the one read and the one written, so that earlier shader writes to
        // either heap can be ordered before the copy. The length copied is that of the source
        // region.
        const Transfer_Item items[2] = {{static_cast<Heap*>(src.handle), a->offset, a->length},
                                        {static_cast<Heap*>(dst.handle), b->offset, b->length}};
        if (const uint32_t bits = apply_buffer_barriers(nullptr, 0, nullptr, 0, items, 2, nullptr, nullptr)) {
            s.gl.glMemoryBarrier(bits);
            reset_heap_barriers(s, bits);
        }
        s.gl.glCopyNamedBufferSubData(gl_heap(static_cast<Heap*>(src.handle)).buffer,
                                      gl_heap(static_cast<Heap*>(dst.handle)).buffer,
                                      static_cast<GLintptr>(a->offset), static_cast<GLintptr>(b->offset),
                                      static_cast<GLsizeiptr>(a->length));
    } else if (dst.tag == Resource_Tag::TEXTURE && src.tag == Resource_Tag::TEXTURE) {
        const auto* a = std::get_if<Texture_Subregion>(&sr);
        const auto* b = std::get_if<Texture_Subregion>(&dr);
        if (!a || !b) return;
        auto* ts = static_cast<Texture*>(src.handle);
        auto* td = static_cast<Texture*>(dst.handle);
        // The texels are copied as raw bits without scaling or conversion, so the two formats must
        // be compatible. The size of the source region is used for both sides.
        s.gl.glCopyImageSubData(gl_texture(ts).texture, TEXTURE_TARGETS[static_cast<size_t>(ts->kind) & 3],
                                static_cast<GLint>(a->level), static_cast<GLint>(a->offset[0]),
                                static_cast<GLint>(a->offset[1]), static_cast<GLint>(a->offset[2]),
                                gl_texture(td).texture, TEXTURE_TARGETS[static_cast<size_t>(td->kind) & 3],
                                static_cast<GLint>(b->level), static_cast<GLint>(b->offset[0]),
                                static_cast<GLint>(b->offset[1]), static_cast<GLint>(b->offset[2]),
                                static_cast<GLsizei>(a->size[0]), static_cast<GLsizei>(a->size[1]),
                                static_cast<GLsizei>(a->size[2]));
    } else if (dst.tag == Resource_Tag::TARGET && src.tag == Resource_Tag::TARGET) {
        const auto* a = std::get_if<Target_Region>(&sr);
        const auto* b = std::get_if<Target_Region>(&dr);
        if (!a || !b) return;
        auto* ts = static_cast<Target*>(src.handle);
        auto* td = static_cast<Target*>(dst.handle);
        const uint32_t attachments = get<uint32_t>(p + 144);
        // Bit 0 stands for depth, bit 1 for stencil and bit 2 + n for colour slot n. GL has a
        // single colour bit for a blit, so one requested slot is enough to set it.
        GLbitfield mask = 0;
        if (attachments & 1) mask |= GL_DEPTH_BUFFER_BIT;
        if (attachments & 2) mask |= GL_STENCIL_BUFFER_BIT;
        for (int64_t n = 0; n < std::min<int64_t>(b->count, 8); ++n)
            if (attachments >> (2 + n) & 1) mask |= GL_COLOR_BUFFER_BIT;
        use_target_draw_buffers(s, *td, b->buffers.data(), b->count, 0);
        GL_Target& gs = gl_target(ts);
        if (a->count > 0 && a->buffers[0] != gs.read_buffer) {
            s.gl.glNamedFramebufferReadBuffer(gs.framebuffer, GL_COLOR_ATTACHMENT0 + a->buffers[0]);
            gs.read_buffer = a->buffers[0];
        }
        // The whole source is scaled to the whole destination. GL_NEAREST is the only filter GL
        // accepts when depth or stencil is in the mask.
        s.gl.glBlitNamedFramebuffer(gs.framebuffer, gl_target(td).framebuffer, 0, 0,
                                    static_cast<GLint>(ts->size[0]), static_cast<GLint>(ts->size[1]), 0, 0,
                                    static_cast<GLint>(td->size[0]), static_cast<GLint>(td->size[1]), mask,
                                    GL_NEAREST);
    }
}

void replay_belt(GL_State& s, const uint8_t* p) {
    const bool wait = p[0] != 0;
    const uint64_t start = get<uint64_t>(p + 8), length = get<uint64_t>(p + 16);
    const bool host = p[24] != 0;
    if (!wait) {
        // The fence is signalled when the commands issued so far have completed, so it covers the
        // ones that used this range. The stored end is one past the last byte.
        s.belt_fences.push_back({start, start + length, s.gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)});
        return;
    }
    std::erase_if(s.belt_fences, [&](const GL_State::Belt_Fence& f) {
        // The ranges are half open and must truly overlap. A fence for 0 to 256 is kept when the
        // wait covers 256 to 320, since 256 < 256 is false. Overlapping fences are waited for,
        // deleted and removed from the list.
        if (!(f.begin < start + length && start < f.end)) return false;
        if (host) {
            // The first call has a zero timeout and only asks whether the fence has passed. If
            // not, the later calls flush, since a fence that was not flushed might not be
            // signalled, and each waits up to one second before trying again.
            GLenum result = s.gl.glClientWaitSync(f.sync, 0, 0);
            while (result == GL_TIMEOUT_EXPIRED)
                result = s.gl.glClientWaitSync(f.sync, GL_SYNC_FLUSH_COMMANDS_BIT, 1'000'000'000);
            if (result == GL_WAIT_FAILED) s.failed.store(true);
        } else {
            // Here the GPU waits and not the CPU: later commands are held back until the fence
            // passes, while this call returns at once.
            s.gl.glWaitSync(f.sync, 0, GL_TIMEOUT_IGNORED);
        }
        s.gl.glDeleteSync(f.sync);
        return true;
    });
}

bool gl_submit(void* slot, Command_Buffer& commands, Context& ctx) {
    GL_State& s = state_of(slot);
    // The helpers find the swapchain target, the belt heap and the context for stream callbacks
    // through this pointer, so it is set before the first command is replayed.
    s.context = &ctx;
    for (const uint8_t* r = command_buffer_next(commands, nullptr); r; r = command_buffer_next(commands, r)) {
        if (s.debug) {
            auto lock = qts::mutex_guard(s.recent_lock);
            std::array<uint8_t, 64> header;
            // The header is stored before the command runs, so a failing command is itself in the
            // list. The lock is released again before the replay below, because the driver may
            // call debug_message_callback from inside a GL call and that takes the same lock.
            std::memcpy(header.data(), r, header.size());
            s.recent_commands.push_back(header);
        }
        const uint8_t* p = command_payload(r);
        switch (command_kind(r)) {
            case Command_Kind::INITIALIZE: do_initialize(s, p); break;
            case Command_Kind::DESTROY: replay_destroy(s, p); break;
            case Command_Kind::UPLOAD: replay_upload(s, p); break;
            case Command_Kind::DOWNLOAD: replay_download(s, p); break;
            case Command_Kind::DEBUG:
                if (s.debug) {
                    const uint32_t id = get<uint32_t>(p);
                    // A nonzero id opens a group with the text given by the payload's pointer and
                    // length. An id of 0 closes the most recent group, so the two must come in
                    // pairs.
                    if (id != 0)
                        s.gl.glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, id, static_cast<GLsizei>(get<int64_t>(p + 16)),
                                              get_ptr<const char>(p + 8));
                    else
                        s.gl.glPopDebugGroup();
                }
                break;
            case Command_Kind::PROFILE: {
                auto* timer = get_ptr<Timer>(p + 8);
                if (!timer) break;
                GL_Timer& t = gl_timer(timer);
                GL_Timer_Slot& ts = t.slots[s.frame_slot];
                if (get<uint32_t>(p) != 0) {
                    s.gl.glQueryCounter(ts.begin, GL_TIMESTAMP);
                    // Marks the slot for gl_begin to collect when it comes round again. gl_begin
                    // then waits for both timestamps, so a start needs its end within the same
                    // frame.
                    t.in_flight |= uint64_t{1} << s.frame_slot;
                } else {
                    s.gl.glQueryCounter(ts.end, GL_TIMESTAMP);
                }
                break;
            }
            case Command_Kind::CAPTURE:
                if (s.frame_debugger) {
                    if (p[0])
                        s.frame_debugger->start_capture(nullptr, nullptr);
                    else
                        s.frame_debugger->end_capture(nullptr, nullptr);
                }
                break;
            case Command_Kind::DISPATCH:
            case Command_Kind::DISPATCH_INDIRECT: {
                const bool indirect = command_kind(r) == Command_Kind::DISPATCH_INDIRECT;
                // These fields are decoded in either case but used only for an indirect dispatch.
                // A direct one keeps its three group counts in the same bytes, at 2736, 2740 and
                // 2744.
                const Buffer_Range range{get_ptr<Heap>(p + 2736), get<uint64_t>(p + 2744), get<uint64_t>(p + 2752)};
                do_command_dispatch_common(s, p, indirect ? &range : nullptr);
                if (auto* program = get_ptr<Program>(p))
                    do_update_uniforms(s, *program, get<uint64_t>(p + 8), get<uint64_t>(p + 16),
                                       p + (indirect ? PAYLOAD_DISPATCH_INDIRECT : PAYLOAD_DISPATCH));
                if (indirect)
                    s.gl.glDispatchComputeIndirect(static_cast<GLintptr>(range.offset + get<uint64_t>(p + 2760)));
                else
                    s.gl.glDispatchCompute(get<uint32_t>(p + 2736), get<uint32_t>(p + 2740), get<uint32_t>(p + 2744));
                break;
            }
            case Command_Kind::DRAW:
            case Command_Kind::DRAW_INDIRECT: {
                const bool indirect = command_kind(r) == Command_Kind::DRAW_INDIRECT;
                const Buffer_Range range{get_ptr<Heap>(p + 3440), get<uint64_t>(p + 3448), get<uint64_t>(p + 3456)};
                do_draw_common(s, p, indirect ? &range : nullptr);
                if (auto* program = get_ptr<Program>(p + 264))
                    do_update_uniforms(s, *program, get<uint64_t>(p + 272), get<uint64_t>(p + 280), p + PAYLOAD_DRAW);
                if (!indirect) {
                    do_direct_draw(s, p);
                } else {
                    const GLenum modes[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_LINES, GL_POINTS};
                    // GL takes a byte offset into the bound indirect buffer here, passed as a
                    // pointer because that is the parameter's type. The command's own offset is
                    // added to that of the range: 1024 and 40 give 1064.
                    const auto offset = reinterpret_cast<const void*>(
                        static_cast<uintptr_t>(range.offset + get<uint64_t>(p + 3464)));
                    if (get_ptr<Heap>(p + 648))
                        s.gl.glDrawElementsIndirect(modes[p[680] & 3], p[672] ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT,
                                                    offset);
                    else
                        s.gl.glDrawArraysIndirect(modes[p[680] & 3], offset);
                }
                break;
            }
            case Command_Kind::BLIT: replay_blit(s, p); break;
            case Command_Kind::CLEAR: replay_clear(s, p); break;
            case Command_Kind::BELT: replay_belt(s, p); break;
            case Command_Kind::GENERATE_MIPMAPS:
                if (auto* t = get_ptr<Texture>(p)) s.gl.glGenerateTextureMipmap(gl_texture(t).texture);
                break;
            case Command_Kind::RECORD: replay_record(s, p); break;
            case Command_Kind::REPLAY: replay_replay(s, p); break;
            default: break;
        }
    }
    // A failure does not stop the loop: the remaining commands are still replayed, and the result
    // is reported once at the end.
    return !s.failed.load();
}

}  // namespace

// The slot passed to these functions is the pointer-sized area that gl_sizes asks for. init has to
// come first, a frame then goes through begin, submit and present, and fini comes last.
const Backend BACKEND_GL = {
    .init = gl_init,
    .fini = gl_fini,
    .begin = gl_begin,
    .submit = gl_submit,
    .present = gl_present,
    .query_resource_sizes = gl_sizes,
    .query_device = gl_device,
    .query_api = gl_api,
    .query_belt = gl_belt,
};

}  // namespace qri
