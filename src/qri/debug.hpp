#pragma once
// Debug items: checks of float textures for NaN and infinite texels on the
// GPU. A scan program per texture kind, float width and channel count
// counts the texels of one level into the item's 16-byte slot of a counter
// buffer (NaN count, infinity count, two words left alone); the slot is
// read back through a transfer, and `execute` reports what the finished
// items found and releases them.
//
// The 24 scan programs are built on first use: when an item is made, and
// by `execute` once the list holds items. A context that never scans costs
// one 2 MiB read-back buffer and nothing per frame.

#include "qri/location.hpp"
#include "qri/pool.hpp"
#include "qri/texture.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qri {

struct Buffer;
struct Context;
struct Promise;
struct Technique;
struct Technique_Program;
struct Transfer;

struct Debug_Item {
    Texture* texture = nullptr;
    uint64_t level = 0;
    uint64_t frame = 0;       // at which the texture was written
    std::string_view writer;  // static text naming what wrote it
    char* note = nullptr;     // owned
    Location location;        // of the writing command
    Transfer* transfer = nullptr;
    Promise* promise = nullptr;
    uint64_t slot = 0;  // its 16 bytes in `counters`
};

inline constexpr uint64_t DEBUG_ITEM_CAPACITY = 131'072;
inline constexpr uint64_t DEBUG_SLOT_BYTES = 16;
inline constexpr uint64_t DEBUG_COUNTER_BYTES = DEBUG_ITEM_CAPACITY * DEBUG_SLOT_BYTES;  // 2 MiB
inline constexpr uint8_t DEBUG_COUNTER_HEAP_KIND = 2;

enum Debug_Width : int { DEBUG_F16 = 0, DEBUG_F32 = 1 };
enum Debug_Channels : int { DEBUG_R = 0, DEBUG_RG = 1, DEBUG_RGBA = 2 };

struct Debug_State {
    Context* context = nullptr;  // null while not initialised
    Pool items;
    std::vector<uint64_t> slots;  // bit i set while counter slot i belongs to an item
    Buffer* counters = nullptr;
    // [texture kind][float width][channels]
    std::array<std::array<std::array<Technique_Program*, 3>, 2>, 4> programs{};
    std::vector<Debug_Item*> list;  // in flight, oldest first
    bool initialized = false;
};

// Called at the end of start-up; false (after releasing what it made) when
// a scan technique is missing or the pool or the buffer cannot be made.
bool debug_init(Debug_State& state, Context& ctx);
bool debug_load_texture_programs(Debug_State& state, Texture_Kind kind, Technique& technique);
// Releases every item still in flight, the pool and the buffer; the state
// is zero afterwards.
void debug_fini(Debug_State& state);
// Once per frame, first thing in `execute`: reports and releases the items
// whose counts have arrived, drops the failed ones.
void debug_update(Debug_State& state);
// Gives the item at `index` of the list back (its note, slot and pool slot).
void debug_item_fini(Debug_State& state, size_t index);

// The scan program of a texture format: width and channels of the 16- and
// 32-bit float formats; false for any other format.
bool debug_scan_selector(Texture_Format format, Debug_Width& width, Debug_Channels& channels);

// Scans one level of a float texture that the commands recorded so far have
// written: clears a counter slot, dispatches the scan over the level and
// reads the slot back; `execute` reports the counts once they arrive. False
// (nothing recorded) for a texture that is not a float texture, while its
// scan program is still being built (try again in a later frame), or when a
// pool, the staging memory or the command buffer is full.
// The item carries the context's current frame number, `writer` (a static
// text), a copy of `note` and the writing command's `location`.
bool debug_scan(Debug_State& state, Texture& texture, uint64_t level, std::string_view writer, std::string_view note,
                const Location& location = Location::here());

}  // namespace qri
