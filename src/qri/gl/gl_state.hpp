#pragma once
// The "qri-gl" backend's state and the procedures its parts share. The GL
// backend never asks GL what is bound or enabled: it keeps caches of what it
// set and calls GL only when a cache differs. Internal to the backend and
// its tests.

#include "qri/command.hpp"
#include "qri/context.hpp"
#include "qri/gl/gl_functions.hpp"
#include "qri/pipeline_state.hpp"
#include "qri/shaders/file.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qri {

struct Program;
struct Shader;

enum class GL_Debugger : uint8_t { NONE = 0, APITRACE = 1, RENDERDOC = 2, NSIGHT = 3 };
std::string_view gl_debugger_name(GL_Debugger debugger);

// A least-recently-used map of at most `capacity` entries; the evicted value
// goes to `evict`. Entries are few (at most 64), so a linear scan is the
// cheapest lookup.
template <class Key>
struct Lru_Cache {
    struct Entry {
        Key key;
        uint32_t value = 0;
        uint64_t used = 0;
    };
    std::vector<Entry> entries;
    size_t capacity = 0;
    uint64_t clock = 0;
    void (*evict)(uint32_t value, void* user) = nullptr;
    void* user = nullptr;

    void init(size_t cap, void (*on_evict)(uint32_t, void*), void* u) {
        entries.clear();
        entries.reserve(cap);
        capacity = cap;
        evict = on_evict;
        user = u;
    }
    std::optional<uint32_t> find(const Key& key) {
        for (Entry& e : entries)
            if (e.key == key) {
                e.used = ++clock;
                return e.value;
            }
        return std::nullopt;
    }
    void insert(const Key& key, uint32_t value) {
        if (capacity == 0) return;
        if (entries.size() >= capacity) {
            size_t oldest = 0;
            for (size_t i = 1; i < entries.size(); ++i)
                if (entries[i].used < entries[oldest].used) oldest = i;
            const uint32_t v = entries[oldest].value;
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(oldest));
            if (evict) evict(v, user);
        }
        entries.push_back({key, value, ++clock});
    }
    void clear() {
        std::vector<Entry> old;
        old.swap(entries);
        for (const Entry& e : old)
            if (evict) evict(e.value, user);
        entries.reserve(capacity);
    }
};

// The sampler description of a texture binding (its bytes 8-95).
using Sampler_Key = std::array<uint8_t, 88>;
// The vertex and element inputs of a DRAW (payload bytes 296-679).
using Vertex_Array_Key = std::array<uint8_t, 384>;

struct Byte_Range {
    uint64_t begin = 0, end = 0;
};
enum Heap_Barrier : int64_t { UPDATE = 0, COMMAND = 1, VERTEX = 2, ELEMENT = 3, STORAGE = 4 };
inline constexpr int HEAP_BARRIER_COUNT = 5;

// Backend parts of the pooled records (the bytes right behind each record).
struct GL_Texture {
    uint32_t texture = 0;
    uint32_t srgb_view = 0;
    uint8_t access = 0;  // bit 0 read, bit 1 image-written since the last barrier
};
struct GL_Timer_Slot {
    uint32_t begin = 0, end = 0;
    uint64_t ready = 0;
};
struct GL_Timer {
    uint64_t in_flight = 0;
    std::array<GL_Timer_Slot, 4> slots{};
    Timer* timer = nullptr;
};
struct GL_Target {
    uint32_t framebuffer = 0;
    std::array<uint32_t, 8> draw_buffers{};
    uint32_t draw_buffer_count = 0;
    uint32_t read_buffer = 0;
    uint32_t srgb_mask = 0;
};
struct GL_Heap {
    uint32_t buffer = 0;
    std::array<std::vector<Byte_Range>, HEAP_BARRIER_COUNT> barriers;
    Heap* heap = nullptr;
};
struct GL_Program {
    uint32_t program = 0;
};
// A recorder's or replayer's ring of pixel buffers (RECORDER_PBOS or
// REPLAYER_PBOS of them, at most 8) and its frame counters.
struct GL_Stream {
    std::array<uint32_t, 8> pbos{};
    uint64_t read = 0, write = 0;
};

struct Pending_Stage {
    uint32_t kind = 0;
    std::string source;
    uint32_t shader = 0;
};
struct Pending_Program {
    Program* program = nullptr;
    std::array<Pending_Stage, 2> stages;
    uint8_t state = 0;  // 0 compiling, 1 linking
    u128 key = 0;
    Promise* promise = nullptr;
    bool cached = false;
};

struct Pending_Download {
    Resource resource;
    Resource_Region region;
    Transfer* transfer = nullptr;
    uint32_t buffer = 0;
    int64_t countdown = 0;
};

struct Subgroup_Flags {
    bool khr_listed = false, khr_basic = false, khr_vote = false, khr_arithmetic = false, khr_ballot = false,
         khr_shuffle = false, nv_thread_group = false, nv_thread_shuffle = false, nv_gpu_shader5 = false,
         amd_ballot = false, arb_ballot = false, arb_group_vote = false;
};

struct Image_Unit {
    uint32_t texture = 0, level = 0, access = 0, format = 0;
    bool operator==(const Image_Unit&) const = default;
};
struct Storage_Unit {
    uint32_t buffer = 0;
    uint64_t offset = 0, size = 0;
};

// The frame-debugger's in-application API: of its table only the start and
// end of a frame capture are called.
struct Frame_Debugger_Api {
    void (*start_capture)(void* device, void* window) = nullptr;
    void (*end_capture)(void* device, void* window) = nullptr;
};

enum Buffer_Target : int { DISPATCH_INDIRECT_TARGET = 0, DRAW_INDIRECT_TARGET = 1, PIXEL_PACK_TARGET = 2, PIXEL_UNPACK_TARGET = 3 };

struct GL_State {
    GL_Platform platform;
    void* gl_context = nullptr;
    void* window = nullptr;
    GL_Functions gl;
    Context* context = nullptr;  // the owning context, known from the first submit

    // Caches of what GL has.
    Pipeline_State pipeline;
    int32_t unpack_alignment = 0, unpack_row_length = 0, unpack_image_height = 0;
    int32_t pack_alignment = 0, pack_row_length = 0, pack_image_height = 0;
    std::array<uint32_t, 4> buffer_targets{};
    uint32_t current_program = 0;
    uint32_t vertex_array = 0;
    uint32_t draw_framebuffer = 0, read_framebuffer = 0;
    std::array<uint32_t, 16> texture_units{};
    std::array<std::array<uint32_t, 4>, 16> texture_kind_units{};
    std::array<uint32_t, 16> sampler_units{};
    std::array<Image_Unit, 16> image_units{};
    std::array<Storage_Unit, 16> storage_units{};
    bool framebuffer_srgb = false;

    uint32_t default_framebuffer = 0;
    bool parallel_compile = false;
    std::vector<int32_t> binary_formats;
    Subgroup_Flags subgroups;
    std::vector<Pending_Program> pending_programs;
    Device device;
    std::string model;  // `device.model` views it
    int64_t api_major = 0, api_minor = 0;
    Lru_Cache<Sampler_Key> samplers;
    Lru_Cache<Vertex_Array_Key> vertex_arrays;
    std::vector<GL_Heap*> heaps;
    std::vector<GL_Timer*> timers;
    uint64_t frame_slot = 0;
    std::vector<Pending_Download> downloads;
    std::set<GL_Texture*> read_set, written_set;
    bool debug = false;
    std::atomic<bool> failed{false};
    qts::Mutex recent_lock;
    std::vector<std::array<uint8_t, 64>> recent_commands;
    GL_Debugger debugger = GL_Debugger::NONE;
    int64_t replayer_pbos = 3, recorder_pbos = 3;
    qio::Context* file_system = nullptr;
    qio::Mount* cache_mount = nullptr;
    struct Belt_Fence {
        uint64_t begin = 0, end = 0;
        GLsync sync = nullptr;
    };
    std::vector<Belt_Fence> belt_fences;
    void* belt_mapping = nullptr;
    Heap* belt_heap = nullptr;
    const Frame_Debugger_Api* frame_debugger = nullptr;
};

// ---- start-up helpers (pure, tested on tables)
// The option's value when its whole text is an unsigned 64-bit number
// ("+", base prefixes 0b 0o 0d 0z 0x, underscores between digits); else
// `fallback`.
uint64_t read_or(std::string_view key, uint64_t fallback, const std::map<std::string, std::string>& options);
std::optional<uint64_t> parse_option(std::string_view text);
// The leading signed number of `text` (optional sign and base prefix); 0
// when no digit follows.
int64_t parse_leading_signed(std::string_view text);
GL_Debugger detect_debugger(const std::function<bool(const char*)>& env_set, const std::set<std::string>& extensions);
struct Directory_Entry {
    std::string name;
    bool is_file = false;
};
// The replacement GL library in `directory`: the first file, in listing
// order, whose name starts with "libGL.so".
std::optional<std::string> zink_library(std::string_view directory, const std::vector<Directory_Entry>& entries);

// ---- pipeline state and pixel store
void apply_state_delta(GL_State& s, const Pipeline_State& next, int64_t color_target_count);
void apply_pixel_unpack(GL_State& s, int32_t row_length, int32_t image_height);
void apply_pixel_pack(GL_State& s, int32_t row_length, int32_t image_height);

// ---- bindings and barriers
struct Texture_Binding_View {
    Texture* texture = nullptr;
    const uint8_t* bytes = nullptr;  // the 96-byte binding
};
struct Transfer_Item {
    Heap* heap = nullptr;
    uint64_t offset = 0, length = 0;
};
void use_buffer_handle(GL_State& s, uint32_t buffer, int target);
void use_target_draw_buffers(GL_State& s, Target& target, const uint32_t* buffers, int64_t count, uint32_t srgb_mask);
void invalidate_texture_units(GL_State& s, uint32_t texture);
void bind_textures(GL_State& s, const uint8_t* bindings, int64_t count);
void bind_images(GL_State& s, const uint8_t* bindings, int64_t count);
void bind_storage_buffers(GL_State& s, const uint8_t* bindings, int64_t count);
uint32_t apply_texture_barriers(GL_State& s, const uint8_t* textures, int64_t texture_count, const uint8_t* images,
                                int64_t image_count);
uint32_t apply_buffer_barriers(const uint8_t* storage, int64_t storage_count, const uint8_t* vertex_inputs,
                               int64_t vertex_input_count, const Transfer_Item* items, int64_t item_count,
                               const Buffer_Range* indirect, const Buffer_Range* elements);
void update_heap_barriers(GL_State& s, const uint8_t* storage, int64_t storage_count, uint32_t issued);
void reset_heap_barriers(GL_State& s, uint32_t issued);
void heap_barrier_clear(GL_Heap& heap, Heap_Barrier barrier);
void heap_barrier_add(GL_Heap& heap, Byte_Range range);
bool heap_barrier_overlaps(const std::vector<Byte_Range>& list, Byte_Range range);
void sampler_evict(uint32_t sampler, void* state);
void vertex_array_evict(uint32_t vertex_array, void* state);

// ---- draws, dispatches, uniforms
void do_command_dispatch_common(GL_State& s, const uint8_t* payload, const Buffer_Range* indirect);
void do_draw_common(GL_State& s, const uint8_t* payload, const Buffer_Range* indirect);
void do_update_uniforms(GL_State& s, const Program& program, uint64_t mask_low, uint64_t mask_high,
                        const uint8_t* values);
void do_direct_draw(GL_State& s, const uint8_t* payload);

// ---- resources and programs
struct GL_Format {
    uint32_t internal, format, type;
};
GL_Format convert_texture_format(Texture_Format format);
void do_initialize(GL_State& s, const uint8_t* payload);
void update_pending_programs(GL_State& s);
void cancel_pending_programs(GL_State& s, Program* program);
bool has_glsl_extension(GL_State& s, const char* name);
void probe_subgroups(GL_State& s, const std::set<std::string>& extensions);
// The prelude of one program; nothing when a feature it asks for has no path.
std::optional<std::string> generate_shader_prelude(const Subgroup_Flags& flags, const Program& program);
// The stage text around the prelude.
std::string assemble_stage(std::string_view prelude, const Shader& shader);
u128 program_cache_key(std::string_view prelude, std::string_view stage0, std::string_view stage1);
std::vector<uint8_t> program_cache_entry(int64_t format, std::span<const uint8_t> binary);
struct Cache_Entry_View {
    int64_t format = 0;
    std::span<const uint8_t> binary;
};
std::optional<Cache_Entry_View> parse_program_cache_entry(std::span<const uint8_t> bytes);
// The error report of a failed stage: header, log and numbered listing.
std::string shader_error_report(Device_Vendor vendor, std::string_view label, std::string_view log,
                                std::string_view source);

// ---- debug output
void debug_message_callback(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                            const GLchar* message, const void* user);
const Frame_Debugger_Api* frame_debugger_get_api();

// Reading record payloads, which are packed and unaligned.
template <class T>
T get(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
template <class T>
T* get_ptr(const uint8_t* at) {
    return reinterpret_cast<T*>(get<uint64_t>(at));
}
GL_Texture& gl_texture(Texture* t);
// The target's framebuffer; the swap-chain target is the framebuffer that
// was bound when the backend started (the window's, or a caller's).
uint32_t framebuffer_of(const GL_State& s, Target* t);
GL_Target& gl_target(Target* t);
GL_Heap& gl_heap(Heap* h);
GL_Program& gl_program(Program* p);
GL_Timer& gl_timer(Timer* t);
GL_Stream& gl_stream(Recorder* r);
GL_Stream& gl_stream(Replayer* r);

}  // namespace qri
