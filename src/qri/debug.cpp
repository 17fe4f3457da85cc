/*
 * Counts NaN and infinite texels of float textures on the GPU and logs the textures that hold
 * some. debug_init caches the scan programs and makes the item pool and counter buffer. debug_scan
 * gives an item a counter slot, then records a clear, a dispatch and a download for it, in that
 * order. debug_update polls the promises in later calls, reports resolved ones through
 * debug_handle and gives the items back. The slot number ties this together: it picks the bitmap
 * bit and the bytes in both the counter buffer and the transfer.
 */
#include "qri/debug.hpp"

#include "qri/command.hpp"
#include "qri/context.hpp"
#include "qri/heap.hpp"
#include "qri/promise.hpp"
#include "qri/shaders/program.hpp"
#include "qri/shaders/registry.hpp"
#include "qri/shaders/technique.hpp"
#include "qri/staging.hpp"
#include "qts/log.hpp"
#include "qts/sync.hpp"

#include <bit>
#include <cstring>
#include <memory>

namespace qri {

namespace {

// Indexed by the numeric value of Texture_Kind, like SCAN_LOCAL_SIZE and the first dimension of
// Debug_State::programs, so all three must keep the same order.
constexpr const char* SCAN_TECHNIQUES[4] = {"debug_texture_1d", "debug_texture_2d", "debug_texture_3d",
                                            "debug_texture_cm"};
// Work-group sizes of the scan techniques, by texture kind.
constexpr std::array<std::array<uint32_t, 3>, 4> SCAN_LOCAL_SIZE = {{{512, 1, 1}, {16, 16, 1}, {8, 8, 8}, {16, 16, 1}}};

// Slot 131 is bit 3 of word 2. The caller keeps the slot below DEBUG_ITEM_CAPACITY.
void slot_set(Debug_State& s, uint64_t slot, bool on) {
    const uint64_t bit = uint64_t{1} << (slot % 64);
    if (on)
        s.slots[slot / 64] |= bit;
    else
        s.slots[slot / 64] &= ~bit;
}

// Takes the lowest free slot. In the first word that is not full, the number of trailing ones is
// the index of the lowest clear bit: 0b0111 in word 1 gives slot 64 + 3 = 67. Empty when every
// slot is owned.
std::optional<uint64_t> slot_take(Debug_State& s) {
    for (uint64_t w = 0; w < s.slots.size(); ++w)
        if (~s.slots[w] != 0) {
            const uint64_t slot = w * 64 + static_cast<uint64_t>(std::countr_one(s.slots[w]));
            slot_set(s, slot, true);
            return slot;
        }
    return std::nullopt;
}

// The item's note, slot and pool slot go back; the list is the caller's.
void item_release(Debug_State& s, Debug_Item* item) {
    // Note and slot number must be used before the item is reset: the reset nulls the pointer and
    // turns the slot into 0, which may belong to another item.
    free_text(item->note);
    slot_set(s, item->slot, false);
    *item = {};
    pool_free(s.items, item);
}

// The last element of a path: "." for an empty one, "/" for one made only
// of slashes.
std::string_view last_path_element(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view kind_name(Texture_Kind kind) {
    switch (kind) {
        case Texture_Kind::TEXTURE_1D: return "1D";
        case Texture_Kind::TEXTURE_2D: return "2D";
        default: return "3D";  // cube maps too
    }
}

// Reports the counts of an item whose read-back has arrived; a slot that
// counted anything is cleared for its next owner.
void debug_handle(Debug_State& s, const Debug_Item& item) {
    Context& ctx = *s.context;
    int32_t counts[2] = {};
    // The download keeps the slot's offset from the start of the counters, so slot 5 is read at
    // byte 80. Only the first two words are copied, NaN count first.
    std::memcpy(counts, item.transfer->data() + item.slot * DEBUG_SLOT_BYTES, sizeof counts);
    const Texture& t = *item.texture;
    const std::string_view label = t.info.label ? t.info.label->view() : std::string_view{};
    const std::string_view file = last_path_element(item.location.file);
    const std::string_view note = item.note ? std::string_view(item.note) : std::string_view{};
    if (counts[0] != 0)
        qts::log_warn("{} texture \"{}\" level {} written by {} at {}:{} ({}) on frame {} contains {} NaN(s)\n",
                      kind_name(t.kind), label, item.level, item.writer, file, item.location.line, note, item.frame,
                      counts[0]);
    if (counts[1] != 0)
        qts::log_warn("{} texture \"{}\" level {} written by {} at {}:{} ({}) on frame {} contains {} Inf(s)\n",
                      kind_name(t.kind), label, item.level, item.writer, file, item.location.line, note, item.frame,
                      counts[1]);
    if (counts[0] == 0 && counts[1] == 0) return;
    const Clear_Value zero{{}, CLEAR_VALUE_U8};
    auto lock = qts::mutex_guard(ctx.record_lock);
    (void)record_clear_locked(ctx, resource_of(s.counters->heap),
                              Heap_Subregion{s.counters->offset + item.slot * DEBUG_SLOT_BYTES, 0, DEBUG_SLOT_BYTES},
                              zero, Location::here());
}

}  // namespace

bool debug_load_texture_programs(Debug_State& state, Texture_Kind kind, Technique& technique) {
    static constexpr const char* WIDTHS[2] = {"FOR_F16", "FOR_F32"};
    for (int w = 0; w < 2; ++w) {
        Technique_Configuration* c = technique.configurations.find(WIDTHS[w]);
        if (!c) return false;
        for (int k = 0; k < 3; ++k) {
            // The loop indices double as Debug_Width and Debug_Channels values: w = 1, k = 2
            // stores the FOR_F32 program for RGBA. The pointers are borrowed; debug_fini drops
            // them without freeing.
            Technique_Program* tp = technique_configuration_select(*c, static_cast<u128>(k));
            if (!tp) return false;
            state.programs[static_cast<size_t>(kind)][static_cast<size_t>(w)][static_cast<size_t>(k)] = tp;
        }
    }
    return true;
}

bool debug_init(Debug_State& state, Context& ctx) {
    state.context = &ctx;
    std::array<Technique*, 4> techniques{};
    for (size_t i = 0; i < techniques.size(); ++i) {
        techniques[i] = find_technique(ctx, SCAN_TECHNIQUES[i]);
        if (!techniques[i]) {
            debug_fini(state);
            return false;
        }
    }
    for (size_t i = 0; i < techniques.size(); ++i)
        if (!debug_load_texture_programs(state, static_cast<Texture_Kind>(i), *techniques[i])) {
            debug_fini(state);
            return false;
        }
    if (!pool_init(state.items, sizeof(Debug_Item), DEBUG_ITEM_CAPACITY, "Debug Items")) {
        debug_fini(state);
        return false;
    }
    state.slots.assign(DEBUG_ITEM_CAPACITY / 64, 0);
    state.counters = create_buffer(ctx, DEBUG_COUNTER_HEAP_KIND, DEBUG_COUNTER_BYTES);
    if (!state.counters) {
        debug_fini(state);
        return false;
    }
    state.list.reserve(16);
    // Set last, because debug_scan refuses to work until it is true; a failed start leaves
    // scanning off.
    state.initialized = true;
    return true;
}

void debug_fini(Debug_State& state) {
    // Items go back first, while the pool and bitmap they return to still exist. After a failed
    // debug_init the list is empty and the buffer may be null, hence the check below.
    for (Debug_Item* item : state.list) item_release(state, item);
    pool_fini(state.items);
    if (state.counters) destroy_buffer(*state.counters);
    state = Debug_State{};
}

void debug_item_fini(Debug_State& state, size_t index) {
    item_release(state, state.list[index]);
    // Later items move down by one and the list stays oldest first, so a caller walking it by
    // index must not advance after this.
    state.list.erase(state.list.begin() + static_cast<std::ptrdiff_t>(index));
}

void debug_update(Debug_State& state) {
    // The scan programs are evaluated only while items are in flight: a
    // context that never scans never builds them.
    if (!state.context || state.list.empty()) return;
    for (auto& kind : state.programs)
        for (auto& width : kind)
            for (Technique_Program* tp : width)
                if (!technique_program_evaluate(*state.context, *tp).ready) return;
    for (size_t i = 0; i < state.list.size();) {
        Debug_Item* item = state.list[i];
        if (!item->promise) {
            ++i;
            continue;
        }
        // The exchange succeeds only from the expected state and leaves RELEASED behind, so a
        // finished download is reported once. The counts are read before debug_item_fini resets
        // the item.
        Promise_State expected = Promise_State::RESOLVED;
        if (item->promise->state.compare_exchange_strong(expected, Promise_State::RELEASED)) {
            debug_handle(state, *item);
            debug_item_fini(state, i);
            continue;
        }
        // The failed exchange wrote the state it found into expected, so it must be set again. A
        // failed download has no counts to report; in any other state the item waits for a later
        // call.
        expected = Promise_State::FAILED;
        if (item->promise->state.compare_exchange_strong(expected, Promise_State::RELEASED)) {
            debug_item_fini(state, i);
            continue;
        }
        ++i;
    }
}

bool debug_scan_selector(Texture_Format format, Debug_Width& width, Debug_Channels& channels) {
    switch (format) {
        case Texture_Format::R_F16: width = DEBUG_F16, channels = DEBUG_R; return true;
        case Texture_Format::RG_F16: width = DEBUG_F16, channels = DEBUG_RG; return true;
        case Texture_Format::RGBA_F16: width = DEBUG_F16, channels = DEBUG_RGBA; return true;
        case Texture_Format::R_F32: width = DEBUG_F32, channels = DEBUG_R; return true;
        case Texture_Format::RG_F32: width = DEBUG_F32, channels = DEBUG_RG; return true;
        case Texture_Format::RGBA_F32: width = DEBUG_F32, channels = DEBUG_RGBA; return true;
        default: return false;
    }
}

bool debug_scan(Debug_State& state, Texture& texture, uint64_t level, std::string_view writer, std::string_view note,
                const Location& location) {
    if (!state.initialized || level >= texture.level_count) return false;
    Debug_Width width{};
    Debug_Channels channels{};
    if (!debug_scan_selector(texture.format, width, channels)) return false;
    Context& ctx = *state.context;
    const auto kind = static_cast<size_t>(texture.kind) & 3;
    Technique_Program* tp = state.programs[kind][static_cast<size_t>(width)][static_cast<size_t>(channels)];
    // Evaluated before anything is taken, so a program still being built leaves nothing to undo.
    const Evaluation e = technique_program_evaluate(ctx, *tp, location);
    if (!e.ready) return false;

    auto* item = static_cast<Debug_Item*>(pool_take(state.items));
    if (!item) return false;
    std::construct_at(item);
    const std::optional<uint64_t> slot = slot_take(state);
    if (!slot) {
        // Not item_release: the item's slot field is still 0, and releasing it would free slot 0
        // under its owner.
        pool_free(state.items, item);
        return false;
    }
    item->slot = *slot;
    const auto fail = [&] {
        item_release(state, item);
        return false;
    };
    // The read-back lands at byte slot x 16 of the transfer, where the
    // report reads it.
    const uint64_t slot_offset = *slot * DEBUG_SLOT_BYTES;
    {
        auto lock = qts::mutex_guard(ctx.record_lock);
        item->transfer = pool_allocate<Transfer>(ctx.pools[POOL_TRANSFER]);
        if (!item->transfer) return fail();
        // Sized to reach just past the item's slot: slot 5 needs 80 + 16 = 96 bytes.
        if (!transfer_init(*item->transfer, slot_offset + DEBUG_SLOT_BYTES, ctx, location)) {
            pool_free(ctx.pools[POOL_TRANSFER], item->transfer);
            item->transfer = nullptr;
            return fail();
        }
    }
    // A transfer that is never recorded goes back through the frame's
    // transfer sweep, which frees any transfer whose length is 0.
    const auto drop_transfer = [&] {
        {
            auto lock = qts::mutex_guard(ctx.record_lock);
            item->transfer->length = 0;
        }
        item->transfer = nullptr;
        return fail();
    };

    Heap* heap = state.counters->heap;
    const uint64_t at = state.counters->offset + slot_offset;
    // Recorded ahead of the dispatch so that counting starts from zero, whatever the slot's last
    // owner left.
    if (!record_clear(ctx, resource_of(heap), Heap_Subregion{at, 0, DEBUG_SLOT_BYTES}, Clear_Value{{}, CLEAR_VALUE_U8},
                      location))
        return drop_transfer();
    const std::array<uint32_t, 3> extent = texture.levels[level].extent;
    const std::array<uint32_t, 3>& local = SCAN_LOCAL_SIZE[kind];
    const Image_Binding image{&texture, level, 1};
    const Storage_Binding counts{{heap, state.counters->offset, state.counters->length}, 3, slot_offset,
                                 DEBUG_SLOT_BYTES};
    Dispatch d;
    d.program = e.program;
    d.images = {&image, 1};
    d.storage = {&counts, 1};
    // Rounds up so that partial groups cover the edges: a 100 x 50 2D level gets (100 + 15) / 16 =
    // 7 by (50 + 15) / 16 = 4 groups. An extent of 0 counts as 1.
    for (size_t i = 0; i < 3; ++i) d.groups[i] = (std::max<uint32_t>(extent[i], 1) + local[i] - 1) / local[i];
    // The cube map work group is one deep, so six groups in z give one layer per face.
    if (texture.kind == Texture_Kind::TEXTURE_CM) d.groups[2] = 6;
    if (!record_dispatch(ctx, d, {}, location)) return drop_transfer();
    item->promise = record_download(ctx, *item->transfer, resource_of(heap),
                                    Heap_Subregion{at, slot_offset, DEBUG_SLOT_BYTES}, location);
    if (!item->promise) return drop_transfer();

    // The item joins the list only once its download is recorded. The texture is held by pointer
    // and writer as a view, so both must outlive the item; debug_handle reads them in a later
    // call.
    item->texture = &texture;
    item->level = level;
    item->frame = ctx.frame_timer.frame_count;
    item->writer = writer;
    item->note = copy_text(note);
    item->location = location;
    state.list.push_back(item);
    return true;
}

}  // namespace qri
