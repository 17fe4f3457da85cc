#pragma once
// The render-interface context: fixed pools of GPU resources, GPU heaps and
// staging memory, promises, and one recorded command stream that a backend
// carries out once per frame (`execute`). The backend is a table of nine
// procedures chosen by name; "qri-debug" logs what it is given and
// "qri-null" drops it.
//
// `init` builds the context in caller storage that is zero; `fini` releases
// what exists and leaves the storage zero again, so it is also the clean-up
// of a start-up that failed half-way.
//
// Threads: init, fini and execute run on the thread that owns the window's
// GPU context. Recording may happen on other threads: every record is
// appended under `record_lock`, which also guards staging and the taking of
// promises. Lock order: the reload event's mutex, then `record_lock`.

#include "qri/command.hpp"
#include "qri/debug.hpp"
#include "qri/device.hpp"
#include "qri/device_info.hpp"
#include "qri/heap.hpp"
#include "qri/pool.hpp"
#include "qri/promise.hpp"
#include "qri/resource.hpp"
#include "qri/shaders/maps.hpp"
#include "qri/staging.hpp"
#include "qri/statistics.hpp"
#include "qri/texture.hpp"
#include "qri/timer.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qts {
struct Context;
}
namespace qio {
struct Context;
struct Mount;
}  // namespace qio

namespace qri {

// The window system's side of the GL backend: context creation on the
// window, entry points by name, buffer swaps. Null in the descriptor means
// SDL's; a headless caller passes its own (its context already current).
struct GL_Platform {
    void* (*create_context)(void* window) = nullptr;  // made current; null on failure
    void (*delete_context)(void* context) = nullptr;
    void* (*get_proc_address)(const char* name) = nullptr;
    void (*swap_window)(void* window) = nullptr;
    void (*window_size)(void* window, int* width, int* height) = nullptr;
    // Replacing the GL library (optional): load a path (null: the default).
    bool (*load_library)(const char* path) = nullptr;
    void (*unload_library)() = nullptr;
    const char* (*error)() = nullptr;
};

struct Descriptor {
    bool debug = false;  // passed on to the backend
    void* window = nullptr;  // SDL_Window*
    qts::Context* task_system = nullptr;
    qio::Context* file_system = nullptr;
    std::map<std::string, std::string> options;  // read by the GL backend only
    const GL_Platform* gl_platform = nullptr;    // "qri-gl" only; null: SDL
    // The directory whose "programs" folder is mounted as "qri" (and
    // "../pyrelith2/programs" as "qri-product"). Empty: developer builds use
    // the source tree they were built from; other builds mount no
    // directories and run no hot reload.
    std::string source_directory;
};

struct Resource_Sizes {
    uint32_t state = 0, texture = 0, timer = 0, target = 0, heap = 0, program = 0, recorder = 0, replayer = 0;
};

struct Api {
    std::string_view name;
    int64_t major = 0;
    int64_t minor = 0;
};

// An empty slot is never called; the context skips the call.
struct Backend {
    bool (*init)(void* state, const Descriptor& descriptor) = nullptr;
    void (*fini)(void* state) = nullptr;
    bool (*begin)(void* state) = nullptr;
    bool (*submit)(void* state, Command_Buffer& commands, Context& ctx) = nullptr;
    bool (*present)(void* state) = nullptr;
    Resource_Sizes (*query_resource_sizes)() = nullptr;
    Device (*query_device)(void* state) = nullptr;
    Api (*query_api)(void* state) = nullptr;
    void* (*query_belt)(void* state) = nullptr;
};

extern const Backend BACKEND_NULL;
extern const Backend BACKEND_DEBUG;
extern const Backend BACKEND_GL;

// Records of pooled kinds whose procedures come with the GL backend; the
// pools are sized for them already. `Program` is in "qri/shaders/program.hpp".
struct Timer {
    Resource_Info info;
    std::vector<Frame_Sample> history;  // arrival order
    std::vector<Frame_Sample> sorted;   // by duration
    double smoothed = 0;
    double smoothing = 0;
    uint8_t active = 0;
};
// A recorder reads one frame a RECORD from a texture level or a target's
// colour attachment into a ring of pixel buffers and hands each frame to
// `deliver` once the GPU has long finished it (ring size - 1 records later).
// A replayer asks `fill` for one frame a REPLAY and uploads the frames it
// filled, a ring's length later, into a texture level. Both callbacks run
// inside the backend's submit, with the recording lock held: they must not
// record.
struct Recorder {
    Resource_Info info;
    int64_t frame_size = 0;  // bytes of one frame
    Resource source;         // a texture, or a target
    uint64_t level = 0;      // a texture's mip level; a target's colour attachment
    void (*deliver)(void* user, const uint8_t* bytes, int64_t size, Context& ctx) = nullptr;
    void* user = nullptr;
};
struct Replayer {
    Resource_Info info;
    int64_t frame_size = 0;
    Resource destination;  // a 1D, 2D or 3D texture (others are not uploaded)
    uint64_t level = 0;
    // Fills `bytes`; false leaves the frame out. `wrapped` once the ring has
    // gone round.
    bool (*fill)(void* user, uint8_t* bytes, int64_t size, bool wrapped, Context& ctx) = nullptr;
    void* user = nullptr;
};

enum Pool_Index : int {
    POOL_TEXTURE_1D,
    POOL_TEXTURE_2D,
    POOL_TEXTURE_3D,
    POOL_TEXTURE_CM,
    POOL_TIMER,
    POOL_TARGET,
    POOL_HEAP,
    POOL_PROGRAM,
    POOL_PROMISE,
    POOL_TRANSFER,
    POOL_BUFFER,
    POOL_RECORDER,
    POOL_REPLAYER,
    POOL_LABEL,
    POOL_COUNT,
};

inline constexpr uint64_t BELT_SIZE = 201'326'592;  // 192 MiB, three thirds of 64 MiB

struct Context {
    std::array<Pool, POOL_COUNT> pools{};
    Target* swapchain_target = nullptr;
    Texture* swapchain_texture = nullptr;

    // The last frame's present was called and failed (a frame with nothing
    // pending presents nothing and has not failed).
    bool present_failed = false;

    uint64_t belt_size = 0;
    uint64_t belt_frame = 0;   // 0 to 2
    uint64_t belt_offset = 0;  // of the current frame's third
    Heap* belt_heap = nullptr;
    Buffer* belt_buffer = nullptr;
    void* belt_mapping = nullptr;

    std::vector<Resource> destroy_list;  // released after the frame's submit
    // What this frame's submit carried out: taken from `destroy_list` under
    // the recording lock right after the submit, so a DESTROY recorded later
    // (by another thread) waits for the next frame.
    std::vector<Resource> releasing;
    Backend backend;
    Command_Buffer commands;
    qts::Mutex record_lock;
    Statistics statistics;
    void* backend_state = nullptr;
    Resource_Sizes sizes;
    Device device;
    Api api;
    Frame_Timer frame_timer;
    std::unique_ptr<Label_Map> labels;
    Staging_Heap staging;
    qio::Context* file_system = nullptr;
    qts::Context* task_system = nullptr;
    std::vector<qio::Mount*> mounts;  // in the order made
    // Registered by name; the records are owned, guarded by the reload
    // event's mutex. Made at start-up (an empty context stays all zero).
    std::unique_ptr<Module_Map> modules;
    std::unique_ptr<Technique_Map> techniques;
    Device_Info device_info;
    Debug_State debug;  // the texture scans; made last at start-up

    // The hot-reload job's flags; the event's mutex guards them. The job
    // runs only where a directory mount can change (`reload_mounts`).
    bool reload_running = false;
    bool reload_enabled = false;
    bool reload_mounts = false;
    qts::Event reload_event;
};

Pool& texture_pool(Context& ctx, Texture_Kind kind);

inline Resource resource_of(Recorder* r) { return {Resource_Tag::RECORDER, r, 0}; }
inline Resource resource_of(Replayer* r) { return {Resource_Tag::REPLAYER, r, 0}; }

// Makes a recorder or replayer and records its INITIALIZE; null for a frame
// size that is not positive, a full pool or label pool, or a full command
// buffer. Released with `record_destroy`, which first delivers a recorder's
// frames still in flight.
Recorder* create_recorder(Context& ctx, Resource source, uint64_t level, int64_t frame_size,
                          void (*deliver)(void*, const uint8_t*, int64_t, Context&), void* user, std::string_view name,
                          const Location& location = Location::here());
Replayer* create_replayer(Context& ctx, Resource destination, uint64_t level, int64_t frame_size,
                          bool (*fill)(void*, uint8_t*, int64_t, bool, Context&), void* user, std::string_view name,
                          const Location& location = Location::here());
// One frame read back (RECORD) or handed over (REPLAY).
bool record_record(Context& ctx, Recorder& recorder, const Location& location = Location::here());
bool record_replay(Context& ctx, Replayer& replayer, const Location& location = Location::here());

// Builds the context in `ctx` (which must be zero) on the named backend.
bool init(Context& ctx, std::string_view backend, const Descriptor& descriptor);
// Releases everything and leaves `ctx` zero; does nothing to a zero context.
void fini(Context* ctx);
inline void fini(Context& ctx) { fini(&ctx); }
// Runs one frame; the result is the backend's `present` result, false when
// no promise was pending (then present is not called). `present_failed`
// tells the two falses apart.
bool execute(Context& ctx);

// A directory mount of the shader sources in the tree the program was built
// from (developer builds). The directory is never created: a missing one
// mounts and lists nothing.
qio::Mount* mount_source_directory(qio::Context& fs, std::string_view name, const std::string& path);

}  // namespace qri
