#pragma once
// CPU and GPU profiler. Code opens named scopes (BEGIN_BLOCK, and
// BEGIN_OPENGL_BLOCK for GPU work); each scope boundary is one fixed-size event
// in the active half of a double-buffered event table. Once per frame
// end_frame() swaps the halves and turns the finished one into a tree of
// profile nodes per thread, kept in a ring of the last 128 frames. GPU scopes
// carry timestamp queries whose results are read later, when available.
// Independently, named delayed GPU queries keep the last 32 durations per name.
//
// CPU scopes may be recorded from any thread: an event counts as recorded
// only once its writer has published it, and end_frame waits for every event
// reserved in the finished half to be published before it reads them.
// Everything else (end_frame, the tree, GPU scopes and queries) belongs to
// the thread that owns the OpenGL context.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quorvax_profiler {

enum class Event_Kind : int64_t {
    Unknown = 0,
    Frame_Marker = 1,
    Begin_Block = 2,
    End_Block = 3,
    Begin_OpenGL_Block = 4,
    End_OpenGL_Block = 5,
};

struct Event;
struct OpenGL_Timestamp;

// None, an event (never produced here), a timestamp, or a duration in ns.
using Event_Value = std::variant<std::monostate, Event*, OpenGL_Timestamp*, int64_t>;

inline constexpr size_t name_capacity = 256;

struct Event {
    Event_Kind kind = Event_Kind::Unknown;
    int64_t duration = 0;  // left 0 by recording
    int64_t clock = 0;     // monotonic raw ns when recorded
    std::source_location location;
    uint64_t id = 0;  // the counter value that reserved the slot, buffer bit included
    uint32_t thread_id = 0;
    uint32_t core_index = 0;
    uint32_t name_size = 0;
    char name_buf[name_capacity] = {};  // the name, cut to its first 256 bytes
    Event_Value value;

    std::string_view name() const { return {name_buf, name_size}; }
};

inline constexpr uint32_t events_per_buffer = 16384;
inline constexpr uint32_t counter_buffer_bit = 0x8000'0000u;

struct Event_Table {
    std::atomic<uint32_t> active{0};  // index of the buffer being filled
    // Top bit: the buffer being filled; low 31 bits: events reserved in it.
    std::atomic<uint32_t> counter{0};
    // Per half: events whose writer has finished filling them.
    std::array<std::atomic<uint32_t>, 2> published{};
    std::array<std::array<Event, events_per_buffer>, 2> events{};
};
extern Event_Table g_table;

// OpenGL_Timestamp::flags bits.
inline constexpr uint32_t timestamp_ready = 1u << 0;    // the result is available
inline constexpr uint32_t timestamp_expired = 1u << 1;  // back on the free list

struct OpenGL_Timestamp {
    int64_t frame_index = 0;  // the frame counter when issued
    int64_t cpu = 0;          // monotonic raw ns when issued
    int64_t gpu = 0;
    uint32_t query = 0;  // query object, created on first use and reused
    uint32_t flags = 0;
    int64_t expire_frames = 0;
};

struct Profile_Root;

struct Profile_Node {
    bool gpu = false;
    uint64_t instance_hash = 0;  // identifies the node within its frame
    uint64_t hash = 0;           // identifies the scope by location and name
    Event event;                 // copy of the begin event; name in its own buffer
    Profile_Node* parent = nullptr;
    Profile_Node* next = nullptr;
    Profile_Node* first_child = nullptr;
    Profile_Node* last_child = nullptr;
    Profile_Node* free_next = nullptr;
    Profile_Root* root = nullptr;
    int64_t begin = 0, end = 0, duration = 0;  // CPU ns
    OpenGL_Timestamp* gpu_begin_timestamp = nullptr;
    OpenGL_Timestamp* gpu_end_timestamp = nullptr;
    int64_t gpu_begin = 0, gpu_end = 0, gpu_duration = 0;  // GPU ns
};

struct Profile_Thread {
    Profile_Thread* next = nullptr;
    uint32_t thread_id = 0;
    uint32_t index = 0;  // order of first appearance
};

// One per thread per frame.
struct Profile_Root {
    Profile_Root* next = nullptr;
    Profile_Thread* thread = nullptr;
    Profile_Node node;  // root of the thread's tree; begin = the frame's start
    Profile_Node* current = nullptr;  // innermost open node
};

struct Frame {
    uint64_t number = 0;
    int64_t start = 0, end = 0;
    int64_t duration = 0;  // carried by the closing frame marker
    uint32_t node_count = 0;
    uint32_t block_count = 0;
    Profile_Root* roots = nullptr;
    Profile_Root* free_roots = nullptr;
};

struct Delayed_Query {
    std::string_view name;
    OpenGL_Timestamp* begin = nullptr;
    OpenGL_Timestamp* end = nullptr;
};

inline constexpr uint32_t delayed_history = 32;

struct Delayed_Query_Stats {
    std::vector<Delayed_Query> pending;  // oldest first
    std::array<int64_t, delayed_history> durations{};
    uint32_t next = 0;
    uint32_t count = 0;
};

// The GPU side as a table, so that tests and headless runs can use the null
// backend instead of OpenGL.
struct Gpu_Backend {
    void* data = nullptr;
    uint32_t (*create_query)(void* data) = nullptr;
    void (*delete_query)(void* data, uint32_t query) = nullptr;
    void (*query_timestamp)(void* data, uint32_t query) = nullptr;
    bool (*result_available)(void* data, uint32_t query) = nullptr;
    uint64_t (*result)(void* data, uint32_t query) = nullptr;  // ns
    void (*push_debug_group)(void* data, std::string_view name) = nullptr;
    void (*pop_debug_group)(void* data) = nullptr;
};

// glQueryCounter with GL_TIMESTAMP, glGetQueryObject*, KHR_debug groups; needs
// a current OpenGL context when used.
Gpu_Backend gl_backend();

// A GPU that does nothing: a timestamp records `clock`, which then advances by
// `tick`. While `hold` is set, newly issued queries stay unavailable until
// release().
struct Null_Gpu {
    int64_t clock = 0;
    int64_t tick = 1000;
    bool hold = false;

    struct Query {
        int64_t time = 0;
        bool available = false;
        bool live = false;
    };
    std::vector<Query> queries;  // query id - 1
    std::vector<std::string> debug_groups;  // open debug groups, innermost last
    uint64_t debug_groups_pushed = 0;

    void release();
    size_t live_queries() const;
};
Gpu_Backend null_backend(Null_Gpu& gpu);

// State::flags bit numbers.
enum Flag : uint32_t {
    DEBUG_GROUPS = 0,  // emit OpenGL debug groups around GPU scopes
    RECORDING = 1,     // record events
    PAUSED = 2,        // keep re-using the current frame slot
};
constexpr uint32_t flag_bit(Flag f) { return 1u << f; }

inline constexpr uint32_t frame_ring = 128;

struct State {
    bool initialised = false;
    std::atomic<uint32_t> flags{0};
    Gpu_Backend gpu;
    uint64_t frame_counter = 0;
    uint32_t view_frame = 0, last_frame = 0, oldest_frame = 0, current_frame = 0;
    std::array<Frame, frame_ring> frames{};
    uint32_t frame_offset = 0;  // owned by the profiler window
    uint32_t thread_count = 0;
    Profile_Thread* threads = nullptr;
    Profile_Thread* free_threads = nullptr;
    int64_t frame_start = 0, frame_end = 0;  // monotonic raw ns
    Profile_Node* free_nodes = nullptr;
    std::deque<OpenGL_Timestamp> timestamps;  // every timestamp ever allocated
    std::vector<OpenGL_Timestamp*> free_timestamps;
    std::map<std::string, Delayed_Query_Stats, std::less<>> delayed_queries;

    // Storage of nodes, roots and threads; addresses stay stable as it grows.
    std::deque<Profile_Node> node_pool;
    std::deque<Profile_Root> root_pool;
    std::deque<Profile_Thread> thread_pool;
};
extern State g_state;

inline bool has_flag(Flag f) { return (g_state.flags.load(std::memory_order_relaxed) & flag_bit(f)) != 0; }
inline void set_flag(Flag f, bool on) {
    if (on)
        g_state.flags.fetch_or(flag_bit(f));
    else
        g_state.flags.fetch_and(~flag_bit(f));
}

// Called once after the OpenGL context exists; `flags` is a set of flag_bit().
void init(uint32_t flags, Gpu_Backend gpu = gl_backend());
// Called once per frame after the post-frame work; the frame loop stores the
// monotonic raw time into g_state.frame_start at the start of every pass.
void end_frame(std::source_location location = std::source_location::current());
// Called at shutdown while the OpenGL context still exists; resets everything.
void fini();

// Reserves a slot in the active buffer and fills it; nullptr when the buffer
// is full (the event is dropped).
Event* record_event(Event_Kind kind, std::string_view name, const std::source_location& location);

// A timestamp with its GPU timestamp query issued (nullptr before init).
OpenGL_Timestamp* opengl_timestamp_create();
void opengl_timestamp_expire(OpenGL_Timestamp* timestamp);

Delayed_Query begin_delayed_gpu_query(std::string_view name);
void end_delayed_gpu_query(Delayed_Query& query);
// Mean of the stored durations in ns; 0 for a name without a record.
int64_t get_delayed_gpu_timestamp_mean(std::string_view name);

Profile_Thread* get_thread(uint32_t thread_id);
Profile_Root* get_root_from_thread(Frame& frame, Profile_Thread* thread);
Profile_Node* add_profile_node(bool gpu, const Event& event, Profile_Root* root);
void free_profile_node(Profile_Node* node, uint32_t& counter);
// Reads a GPU node's timestamps once both results are available.
void update_profile_node(Profile_Node* node);

// Scope boundaries. BEGIN_BLOCK / BEGIN_OPENGL_BLOCK below call these and
// close the scope with the matching end on every exit.
inline void begin_block(std::string_view name, const std::source_location& location) {
    if (has_flag(RECORDING)) record_event(Event_Kind::Begin_Block, name, location);
}
inline void end_block(std::string_view name, const std::source_location& location) {
    if (has_flag(RECORDING)) record_event(Event_Kind::End_Block, name, location);
}
void begin_opengl_block(std::string_view name, const std::source_location& location);
void end_opengl_block(std::string_view name, const std::source_location& location);

class Block_Scope {
public:
    explicit Block_Scope(std::string_view name, std::source_location location = std::source_location::current())
        : name_(name), location_(location) {
        begin_block(name_, location_);
    }
    ~Block_Scope() { end_block(name_, location_); }
    Block_Scope(const Block_Scope&) = delete;
    Block_Scope& operator=(const Block_Scope&) = delete;

private:
    std::string_view name_;
    std::source_location location_;
};

class OpenGL_Block_Scope {
public:
    explicit OpenGL_Block_Scope(std::string_view name,
                                std::source_location location = std::source_location::current())
        : name_(name), location_(location) {
        begin_opengl_block(name_, location_);
    }
    ~OpenGL_Block_Scope() { end_opengl_block(name_, location_); }
    OpenGL_Block_Scope(const OpenGL_Block_Scope&) = delete;
    OpenGL_Block_Scope& operator=(const OpenGL_Block_Scope&) = delete;

private:
    std::string_view name_;
    std::source_location location_;
};

// A named delayed GPU query over the rest of the enclosing C++ scope; its
// duration reaches get_delayed_gpu_timestamp_mean a few frames later. The
// name must outlive the run (a literal).
class Delayed_Gpu_Query_Scope {
public:
    explicit Delayed_Gpu_Query_Scope(std::string_view name) : query_(begin_delayed_gpu_query(name)) {}
    ~Delayed_Gpu_Query_Scope() { end_delayed_gpu_query(query_); }
    Delayed_Gpu_Query_Scope(const Delayed_Gpu_Query_Scope&) = delete;
    Delayed_Gpu_Query_Scope& operator=(const Delayed_Gpu_Query_Scope&) = delete;

private:
    Delayed_Query query_;
};

}  // namespace quorvax_profiler

#define QVZ_PROFILER_CONCAT2(a, b) a##b
#define QVZ_PROFILER_CONCAT(a, b) QVZ_PROFILER_CONCAT2(a, b)
// Measures the rest of the enclosing C++ scope under `name`.
#define BEGIN_BLOCK(name) ::quorvax_profiler::Block_Scope QVZ_PROFILER_CONCAT(qvz_block_, __LINE__)(name)
// As BEGIN_BLOCK, with GPU timestamps (and a debug group when enabled).
#define BEGIN_OPENGL_BLOCK(name) \
    ::quorvax_profiler::OpenGL_Block_Scope QVZ_PROFILER_CONCAT(qvz_gl_block_, __LINE__)(name)
