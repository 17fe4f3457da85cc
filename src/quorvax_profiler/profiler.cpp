/*
 * Collects timed block events from threads and turns them, once per frame, into a tree of nodes
 * per thread with optional GPU times. record_event claims slots without a lock in the active half
 * of g_table; end_frame swaps the halves, waits for late writers and feeds the finished half to
 * process_event, which builds the trees in a ring of frames in g_state. A marker recorded after
 * the swap closes each frame, so its tree is complete one end_frame call later. GPU timestamps are
 * pooled and return to a free list once read or dropped. Apart from its atomic flags, g_state has
 * no locking, so its users must not overlap end_frame.
 */
#include "quorvax_profiler/profiler.hpp"

#include "qts/log.hpp"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace quorvax_profiler {

Event_Table g_table;
State g_state;

namespace {

// The counter packs two values: the top bit names the buffer and the low 31 bits count its claimed
// slots, so 0x80000005 means buffer 1 with five slots taken.
constexpr uint32_t counter_count_mask = ~counter_buffer_bit;
constexpr uint64_t fnv_offset_basis = 0xcbf29ce484222325ULL;
constexpr uint64_t fnv_prime = 0x100000001b3ULL;

// The id is fetched once per thread, which spares record_event a system call for each event.
uint32_t current_thread_id() {
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}

uint64_t fnv1a(uint64_t h, const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= fnv_prime;
    }
    return h;
}

// Content, not addresses: the same location spelled in two translation units
// must hash the same.
uint64_t location_hash(const std::source_location& loc) {
    const std::string_view file = loc.file_name(), function = loc.function_name();
    const uint64_t words[4] = {XXH3_64bits(file.data(), file.size()), XXH3_64bits(function.data(), function.size()),
                               loc.line(), loc.column()};
    return XXH3_64bits(words, sizeof words);
}

// Copies an event without touching the unused tail of the name buffer.
void copy_event(Event& dst, const Event& src) {
    dst.kind = src.kind;
    dst.duration = src.duration;
    dst.clock = src.clock;
    dst.location = src.location;
    dst.id = src.id;
    dst.thread_id = src.thread_id;
    dst.core_index = src.core_index;
    dst.name_size = src.name_size;
    std::memcpy(dst.name_buf, src.name_buf, src.name_size);
    // The copy carries no value: a timestamp pointer has one owner, and process_event moves it
    // into the node's own fields instead.
    dst.value = std::monostate{};
}

// Keeps hashes between 1 and 2^63 - 1, so 0 is never a hash. An input of 0x8000000000000000 loses
// its top bit, becomes 0 and comes out as 1.
uint64_t finish_hash(uint64_t h) {
    h &= ~(uint64_t{1} << 63);
    return h ? h : 1;
}

// A positive answer is cached in the flags, so the backend is not asked again until
// opengl_timestamp_create clears them for reuse.
bool timestamp_available(OpenGL_Timestamp* t) {
    if (t->flags & timestamp_ready) return true;
    if (!g_state.gpu.result_available(g_state.gpu.data, t->query)) return false;
    t->flags |= timestamp_ready;
    return true;
}

// Call this only after timestamp_available returned true; with OpenGL, reading an unfinished query
// blocks.
int64_t timestamp_result(const OpenGL_Timestamp* t) {
    return static_cast<int64_t>(g_state.gpu.result(g_state.gpu.data, t->query));
}

// Returns a timestamp held in `slot` to the free list and clears the slot, so
// that no stale pointer can later reach a recycled timestamp.
void expire_and_clear(OpenGL_Timestamp*& slot) {
    if (slot) opengl_timestamp_expire(slot);
    slot = nullptr;
}

// An event's timestamp that no node takes is returned at once rather than
// lost to the free list for good.
void expire_value(Event_Value& value) {
    if (auto* t = std::get_if<OpenGL_Timestamp*>(&value)) opengl_timestamp_expire(*t);
    value = std::monostate{};
}

// Empties a ring slot for reuse. Nodes go to the shared free list, but roots are spliced in front
// of this slot's own free list, which has to be carried across the assignment of Frame{}.
void release_frame(Frame& frame) {
    uint32_t freed = 0;
    Profile_Root* last = nullptr;
    for (Profile_Root* root = frame.roots; root; root = root->next) {
        // The thread's outermost blocks hang below the node embedded in the root. That node is
        // recycled with its root and must not enter the node free list.
        for (Profile_Node* child = root->node.first_child; child;) {
            Profile_Node* next = child->next;
            free_profile_node(child, freed);
            child = next;
        }
        expire_and_clear(root->node.gpu_begin_timestamp);
        expire_and_clear(root->node.gpu_end_timestamp);
        last = root;
    }
    Profile_Root* free_roots = frame.free_roots;
    if (last) {
        last->next = free_roots;
        free_roots = frame.roots;
    }
    frame = Frame{};
    frame.free_roots = free_roots;
}

void reset_state() {
    g_state.initialised = false;
    g_state.flags.store(0);
    g_state.gpu = Gpu_Backend{};
    g_state.frame_counter = 0;
    g_state.view_frame = g_state.last_frame = g_state.oldest_frame = g_state.current_frame = 0;
    g_state.frames.fill(Frame{});
    g_state.frame_offset = 0;
    g_state.thread_count = 0;
    g_state.threads = g_state.free_threads = nullptr;
    g_state.frame_start = g_state.frame_end = 0;
    g_state.free_nodes = nullptr;
    g_state.timestamps.clear();
    g_state.free_timestamps.clear();
    g_state.delayed_queries.clear();
    g_state.node_pool.clear();
    g_state.root_pool.clear();
    g_state.thread_pool.clear();
    g_table.active.store(0);
    g_table.counter.store(0);
    for (auto& p : g_table.published) p.store(0);
    for (auto& buffer : g_table.events)
        for (Event& e : buffer) e.value = std::monostate{};
}

// Events must arrive in slot order: they carry no parent, and nesting comes only from
// root->current, the innermost open block of the thread.
void process_event(Event& ev) {
    Frame& frame = g_state.frames[g_state.current_frame];
    if (ev.kind == Event_Kind::Frame_Marker) {
        frame.end = ev.clock;
        const int64_t* duration = std::get_if<int64_t>(&ev.value);
        frame.duration = duration ? *duration : 0;
        ev.value = std::monostate{};
        if (!has_flag(PAUSED)) {
            g_state.last_frame = g_state.current_frame;
            // When the ring reaches its oldest frame, that tree is released and oldest_frame moves
            // on. In a ring of 4, stepping from slot 3 to oldest slot 0 frees slot 0 and makes
            // slot 1 the oldest.
            g_state.current_frame = (g_state.current_frame + 1) % frame_ring;
            if (g_state.current_frame == g_state.oldest_frame) {
                release_frame(g_state.frames[g_state.current_frame]);
                g_state.oldest_frame = (g_state.current_frame + 1) % frame_ring;
            }
        } else {
            // While paused the ring stands still: the frame just closed is discarded and its slot
            // used again, so the kept frames are not overwritten.
            release_frame(frame);
        }
        Frame& next = g_state.frames[g_state.current_frame];
        next.number = g_state.frame_counter++;
        // The marker's clock both ends one frame and starts the next, leaving no gap between them.
        next.start = ev.clock;
        return;
    }

    Profile_Thread* thread = get_thread(ev.thread_id);
    Profile_Root* root = get_root_from_thread(frame, thread);
    switch (ev.kind) {
    case Event_Kind::Begin_Block:
    case Event_Kind::Begin_OpenGL_Block: {
        ++frame.block_count;
        const bool gpu = ev.kind == Event_Kind::Begin_OpenGL_Block;
        Profile_Node* node = add_profile_node(gpu, ev, root);
        // Clearing the value after the move keeps expire_value below from returning a timestamp
        // that the node now holds.
        if (node && gpu)
            if (auto* t = std::get_if<OpenGL_Timestamp*>(&ev.value)) node->gpu_begin_timestamp = *t, ev.value = {};
        expire_value(ev.value);
        root->current = node;
        break;
    }
    case Event_Kind::End_Block:
    case Event_Kind::End_OpenGL_Block: {
        // current starts at the root's own node, whose parent is null. An end without a begin
        // closes that node and leaves current null, after which the thread's blocks are not added
        // until it gets a root in another frame.
        if (Profile_Node* node = root->current) {
            node->end = ev.clock;
            node->duration = node->end - node->begin;
            if (ev.kind == Event_Kind::End_OpenGL_Block)
                if (auto* t = std::get_if<OpenGL_Timestamp*>(&ev.value)) {
                    expire_and_clear(node->gpu_end_timestamp);
                    node->gpu_end_timestamp = *t, ev.value = {};
                }
            root->current = node->parent;
        }
        expire_value(ev.value);
        break;
    }
    default: expire_value(ev.value); break;
    }
}

// Polls the pending pairs without waiting on the GPU. Unfinished ones are moved to the front in
// their old order: if entries 0 and 2 of three are unfinished, they end up at 0 and 1, and
// resize(2) cuts the rest.
void resolve_delayed_queries() {
    for (auto& [name, stats] : g_state.delayed_queries) {
        auto& pending = stats.pending;
        size_t kept = 0;
        for (size_t i = 0; i < pending.size(); ++i) {
            Delayed_Query& q = pending[i];
            if (!q.begin || !q.end || !timestamp_available(q.begin) || !timestamp_available(q.end)) {
                pending[kept++] = q;
                continue;
            }
            // Both results are read before the timestamps are returned, since a returned one may
            // be reissued with a new time.
            const int64_t begin = timestamp_result(q.begin), end = timestamp_result(q.end);
            opengl_timestamp_expire(q.begin);
            opengl_timestamp_expire(q.end);
            stats.durations[stats.next] = end - begin;
            stats.next = (stats.next + 1) % delayed_history;
            stats.count = std::min(stats.count + 1, delayed_history);
        }
        pending.resize(kept);
    }
}

}  // namespace

// Returns null, dropping the event, when the active half is full. The slot already counts as
// published when the caller gets it, so a caller that then sets its value must not run at the same
// time as end_frame.
Event* record_event(Event_Kind kind, std::string_view name, const std::source_location& location) {
    uint32_t c = g_table.counter.load(std::memory_order_relaxed);
    // A plain add would keep counting past a full buffer, toward the buffer bit; the
    // compare-exchange stops at events_per_buffer. A failed exchange reloads c, so after a swap by
    // end_frame the event goes to the other half.
    do {
        if ((c & counter_count_mask) >= events_per_buffer) return nullptr;
    } while (!g_table.counter.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_relaxed));

    Event& e = g_table.events[c >> 31][c & counter_count_mask];
    e.kind = kind;
    e.duration = 0;
    e.clock = qts::monotonic_raw_ns();
    e.location = location;
    e.id = c;
    e.thread_id = current_thread_id();
    e.core_index = 0;
    // Longer names are cut at name_capacity bytes. No terminator is written, so readers must go by
    // name_size.
    e.name_size = static_cast<uint32_t>(std::min(name.size(), name_capacity));
    std::memcpy(e.name_buf, name.data(), e.name_size);
    e.value = std::monostate{};
    // Release: end_frame reads the event only after seeing this count.
    g_table.published[c >> 31].fetch_add(1, std::memory_order_release);
    return &e;
}

// Returns null before init. Callers keep the pointer, so entries of timestamps must not move. A
// recycled timestamp keeps its query object; only a fresh entry, whose query is 0, asks the
// backend for one.
OpenGL_Timestamp* opengl_timestamp_create() {
    if (!g_state.initialised) return nullptr;
    OpenGL_Timestamp* t = nullptr;
    if (!g_state.free_timestamps.empty()) {
        t = g_state.free_timestamps.back();
        g_state.free_timestamps.pop_back();
    } else {
        t = &g_state.timestamps.emplace_back();
    }
    t->frame_index = static_cast<int64_t>(g_state.frame_counter);
    t->cpu = qts::monotonic_raw_ns();
    // Drops the ready and expired marks of the previous use; a stale ready mark would let the old
    // result pass for the new one.
    t->flags = 0;
    t->expire_frames = 120;
    if (t->query == 0) t->query = g_state.gpu.create_query(g_state.gpu.data);
    g_state.gpu.query_timestamp(g_state.gpu.data, t->query);
    return t;
}

// The expired flag turns a second call into a no-op. Without it the same timestamp would enter the
// free list twice and be handed to two owners.
void opengl_timestamp_expire(OpenGL_Timestamp* timestamp) {
    if (!timestamp || (timestamp->flags & timestamp_expired)) return;
    g_state.free_timestamps.push_back(timestamp);
    timestamp->flags |= timestamp_expired;
}

void begin_opengl_block(std::string_view name, const std::source_location& location) {
    const uint32_t flags = g_state.flags.load(std::memory_order_relaxed);
    // The event is claimed before the timestamp is created, so a full buffer uses up no timestamp.
    if (flags & flag_bit(RECORDING))
        if (Event* e = record_event(Event_Kind::Begin_OpenGL_Block, name, location))
            if (OpenGL_Timestamp* t = opengl_timestamp_create()) e->value = t;
    if ((flags & flag_bit(DEBUG_GROUPS)) && g_state.initialised)
        g_state.gpu.push_debug_group(g_state.gpu.data, name);
}

void end_opengl_block(std::string_view name, const std::source_location& location) {
    const uint32_t flags = g_state.flags.load(std::memory_order_relaxed);
    // The pop comes before the end timestamp, mirroring begin_opengl_block, where the push follows
    // the begin timestamp; both timestamps lie outside the debug group.
    if ((flags & flag_bit(DEBUG_GROUPS)) && g_state.initialised) g_state.gpu.pop_debug_group(g_state.gpu.data);
    if (flags & flag_bit(RECORDING))
        if (Event* e = record_event(Event_Kind::End_OpenGL_Block, name, location))
            if (OpenGL_Timestamp* t = opengl_timestamp_create()) e->value = t;
}

// The timestamp taken here goes back to the pool by way of end_delayed_gpu_query, so each begin
// needs its end.
Delayed_Query begin_delayed_gpu_query(std::string_view name) { return {name, opengl_timestamp_create(), nullptr}; }

void end_delayed_gpu_query(Delayed_Query& query) {
    query.end = opengl_timestamp_create();
    if (!query.begin || !query.end) {
        // Before init there is no GPU to ask; a query that can never resolve
        // is not filed.
        opengl_timestamp_expire(query.begin);
        opengl_timestamp_expire(query.end);
        return;
    }
    auto it = g_state.delayed_queries.find(query.name);
    if (it == g_state.delayed_queries.end()) it = g_state.delayed_queries.emplace(std::string(query.name), Delayed_Query_Stats{}).first;
    // The filed query refers to the map's own key, so the caller's name need not outlive this
    // call.
    it->second.pending.push_back({it->first, query.begin, query.end});
}

// The ring fills from index 0, so the first count entries are valid even before it is full. The
// result is 0 both for an unknown name and for one without a finished query, where the divisor is
// raised to 1.
int64_t get_delayed_gpu_timestamp_mean(std::string_view name) {
    const auto it = g_state.delayed_queries.find(name);
    if (it == g_state.delayed_queries.end()) return 0;
    const Delayed_Query_Stats& s = it->second;
    double sum = 0;
    for (uint32_t i = 0; i < s.count; ++i) sum += static_cast<double>(s.durations[i]);
    return static_cast<int64_t>(sum / std::max<uint32_t>(s.count, 1));
}

Profile_Thread* get_thread(uint32_t thread_id) {
    for (Profile_Thread* t = g_state.threads; t; t = t->next)
        if (t->thread_id == thread_id) return t;
    Profile_Thread* t = g_state.free_threads;
    if (t)
        g_state.free_threads = t->next;
    else
        t = &g_state.thread_pool.emplace_back();
    *t = Profile_Thread{};
    t->thread_id = thread_id;
    // Threads are numbered from 0 in the order in which their first event is processed.
    t->index = g_state.thread_count++;
    t->next = g_state.threads;
    g_state.threads = t;
    return t;
}

// Roots are made on demand, so a thread without events in a frame has no root there.
Profile_Root* get_root_from_thread(Frame& frame, Profile_Thread* thread) {
    for (Profile_Root* r = frame.roots; r; r = r->next)
        if (r->thread == thread) return r;
    Profile_Root* r = frame.free_roots;
    if (r)
        frame.free_roots = r->next;
    else
        r = &g_state.root_pool.emplace_back();
    *r = Profile_Root{};
    r->thread = thread;
    // This points into the root itself, so a root must not be copied or moved while in use.
    r->current = &r->node;
    r->node.begin = frame.start;
    r->node.root = r;
    r->next = frame.roots;
    frame.roots = r;
    return r;
}

// Appends a node under the innermost open block, or returns null when the thread has none. Nodes
// are counted in the current frame, so root must belong to that frame.
Profile_Node* add_profile_node(bool gpu, const Event& event, Profile_Root* root) {
    Profile_Node* parent = root->current;
    if (!parent) return nullptr;
    Frame& frame = g_state.frames[g_state.current_frame];
    ++frame.node_count;

    Profile_Node* node = g_state.free_nodes;
    if (node)
        g_state.free_nodes = node->free_next;
    else
        node = &g_state.node_pool.emplace_back();
    // Field by field: clearing the whole node would also clear its 256-byte
    // name buffer, which the copy overwrites anyway.
    node->gpu = gpu;
    copy_event(node->event, event);  // the name goes into the node's own buffer
    node->parent = parent;
    node->next = node->first_child = node->last_child = node->free_next = nullptr;
    node->root = root;
    node->begin = event.clock;
    node->end = node->duration = 0;
    node->gpu_begin_timestamp = node->gpu_end_timestamp = nullptr;
    node->gpu_begin = node->gpu_end = node->gpu_duration = 0;

    const std::string_view name = event.name();
    // The same location and name give the same hash in every frame. instance_hash also mixes in
    // the node's ordinal within the frame, which tells apart repeated runs of one block, as in a
    // loop.
    node->hash = finish_hash(fnv1a(location_hash(event.location) + fnv_offset_basis, name.data(), name.size()));
    unsigned char bytes[8];
    // Shifting out the bytes keeps the hash independent of the machine's byte order.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(node->hash >> (8 * i));
    node->instance_hash = finish_hash(fnv1a(fnv_offset_basis + frame.node_count, bytes, sizeof bytes));

    if (parent->last_child)
        parent->last_child->next = node;
    else
        parent->first_child = node;
    parent->last_child = node;
    return node;
}

// Walks the subtree through its parent links instead of recursing, so an
// unbalanced run of begins (up to a whole buffer deep) cannot exhaust the stack.
void free_profile_node(Profile_Node* top, uint32_t& counter) {
    Profile_Node* n = top;
    while (n) {
        ++counter;
        // Only free_next is overwritten. The walk still needs first_child, next and parent of
        // nodes already on the free list, so these links must stay intact here.
        n->free_next = g_state.free_nodes;
        g_state.free_nodes = n;
        expire_and_clear(n->gpu_begin_timestamp);
        expire_and_clear(n->gpu_end_timestamp);
        if (n->first_child) {
            n = n->first_child;
            continue;
        }
        while (n != top && !n->next) n = n->parent;
        // Climbing stops at top, whose siblings are not part of the subtree. If top has children A
        // and B, and A holds C, the order is top, A, C, B, then back up to top and out.
        n = n == top ? nullptr : n->next;
    }
}

// Fills in the GPU times once both results have arrived; until then the node is left for a later
// call. Afterwards both pointers are null, so further calls return at once and keep the stored
// times.
void update_profile_node(Profile_Node* node) {
    OpenGL_Timestamp*& b = node->gpu_begin_timestamp;
    OpenGL_Timestamp*& e = node->gpu_end_timestamp;
    if (!b || !e) return;
    // An expired timestamp may already be waiting for a new owner, so its result is not read. The
    // pair is dropped and the GPU times stay 0.
    if ((b->flags | e->flags) & timestamp_expired) {
        expire_and_clear(b);
        expire_and_clear(e);
        return;
    }
    const bool begin_ready = timestamp_available(b);
    const bool end_ready = timestamp_available(e);
    if (!begin_ready || !end_ready) return;
    node->gpu_begin = timestamp_result(b);
    node->gpu_end = timestamp_result(e);
    node->gpu_duration = node->gpu_end - node->gpu_begin;
    expire_and_clear(b);
    expire_and_clear(e);
}

// A second call without fini in between is ignored, along with its flags and backend.
void init(uint32_t flags, Gpu_Backend gpu) {
    if (g_state.initialised) return;
    g_state.gpu = gpu;
    g_state.timestamps.clear();
    g_state.free_timestamps.reserve(16);
    g_state.flags.store(flags);
    g_state.initialised = true;
}

void end_frame(std::source_location location) {
    const uint32_t active = g_table.active.load(std::memory_order_relaxed) ^ 1u;
    g_table.active.store(active, std::memory_order_relaxed);
    // One exchange both opens the new half at count 0 and fetches the final count of the old one.
    // A counter of 7 becomes 0x80000000, with finished 0 and count 7.
    const uint32_t previous = g_table.counter.exchange(active << 31, std::memory_order_acq_rel);
    const uint32_t finished = previous >> 31;
    const uint32_t count = std::min(previous & counter_count_mask, events_per_buffer);
    // Threads that reserved a slot before the swap may still be filling it;
    // they never block in between, so this wait is short.
    while (g_table.published[finished].load(std::memory_order_acquire) < count) std::this_thread::yield();

    // Set before this call's events are processed, so the view shows a frame completed during an
    // earlier call.
    if (!has_flag(PAUSED)) g_state.view_frame = g_state.last_frame;

    if (g_state.initialised)
        for (uint32_t i = 0; i < count; ++i) process_event(g_table.events[finished][i]);

    // Nothing writes to the finished half until the next swap makes it active.
    g_table.published[finished].store(0, std::memory_order_relaxed);

    g_state.frame_end = qts::monotonic_raw_ns();
    if (has_flag(RECORDING))
        if (Event* marker = record_event(Event_Kind::Frame_Marker, "Frame Marker", location))
            marker->value = g_state.frame_end - g_state.frame_start;

    resolve_delayed_queries();
}

// The queries are deleted while g_state still holds the backend. Threads must have stopped
// recording, as reset_state rewrites the event table without waiting for them.
void fini() {
    if (!g_state.initialised) return;
    for (OpenGL_Timestamp& t : g_state.timestamps)
        if (t.query) g_state.gpu.delete_query(g_state.gpu.data, t.query);
    reset_state();
}

}  // namespace quorvax_profiler
