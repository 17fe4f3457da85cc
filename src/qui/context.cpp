/*
 * Builds a window's UI context and implements what widgets lean on between frames: the default
 * style, a bump arena, id hashing and per-id state. An id is hashed from a label, number or
 * address, seeded with the top of the id stack, and left in `last_id`. Such an id keys
 * `basic_state`, where persistent objects are held as pointers into the arena. Finalizers receive
 * those pointers, so they have to run while the arena still exists.
 */
#include "qui/context.hpp"

#include "qse/fatal.hpp"
#include "qui/test_state.hpp"

#include <cstring>
#include <new>

namespace qui {
namespace {

using qui_renderer::rgba;

// The tables are positional: entry n belongs to the enum value n, so a new id needs its value at
// the same place here.
Style make_default_style() {
    Style s;
    const int32_t sizes[size_id_count] = {8, 8, 8, 8, 1, 24, 24, 4, 8, 22, 26, 62, 32,
                                          16, 145, 100, 160, 125, 90, 120, 0, 17, 13, 4, 6, 36};
    for (size_t i = 0; i < size_id_count; ++i) s.sizes[i] = sizes[i];
    s.scale = 1.0;
    s.line_height = 1.4;
    const int64_t font_sizes[font_id_count] = {12, 12, 14, 14, 11, 11, 18, 18, 24, 24, 12};
    for (size_t i = 0; i < font_id_count; ++i) s.font_sizes[i] = font_sizes[i];
    const uint32_t colors[color_id_count] = {
        0xffffffbe, 0xffffffff, 0xffffff60, 0x70bfffff, 0xffffff30, 0x252829ff, 0x202223ff, 0x1c1e20ff,
        0x0e0f0fff, 0x1a1b1dff, 0x00000000, 0x1f2122ff, 0x36393aff, 0x00000000, 0x111112ff, 0x00000000,
        0x000000b4, 0x00000028, 0x70bfff96, 0xffffff12, 0x181a1cff, 0x323435ff, 0x1d1f21ff, 0xffffff12,
        0xffffff1c, 0x143752ff, 0x000000b4, 0x00000000, 0x2c2e2fff, 0x2f3233ff, 0x0078d7ff, 0xe271c2ff,
        0x8992974d, 0xf4c355ff, 0x37a7ffff, 0xf0928fff, 0xff5555ff, 0xfec545ff, 0x63c270ff, 0xffffffff,
        0x000000ff, 0xff0f00ff, 0x00e600ff, 0x0089ffff, 0x899297ff, 0xdde6ebff, 0x89929780, 0xe3e3e3ff,
        0x00aaecff, 0x1b77f2ff, 0xec5a53ff, 0x347db6ff, 0x5865f2ff, 0xe17878ff, 0x899297ff, 0xff9766ff,
        0xff6796ff, 0x73c0feff, 0x8ce2ebff, 0xe25151ff, 0x63c16fff, 0x4588e5ff, 0xffe4a7ff, 0x6c6c6cff,
        0xc4c4c4ff, 0x85c45eff, 0x00000000, 0x59ffc8ff, 0x59ffc8ff, 0x8b8b90ff, 0x8b8b90ff, 0xff7ea6ff,
        0xd68e66ff, 0x2ecdffff, 0xe271c2ff, 0x8e9fffff, 0x808080ff, 0x2dbeebff, 0x8e9ffdff,
        // Node_Grey_Color to Node_Warp
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    for (size_t i = 0; i < color_id_count; ++i) s.colors[i] = rgba(colors[i]);
    return s;
}

// Ties each count to its enum's last value, so an id added at the end without raising the count
// stops the build. A table with too few values still compiles and is filled up with zeros.
static_assert(static_cast<size_t>(Color_Id::Node_Warp) + 1 == color_id_count);
static_assert(static_cast<size_t>(Size_Id::Tool_Button_Size) + 1 == size_id_count);
static_assert(static_cast<size_t>(Font_Id::Font_Mono) + 1 == font_id_count);
static_assert(static_cast<size_t>(Key::Down) + 1 == key_count);
// Pins four positions inside `Key`, so a key inserted before them stops the build instead of
// shifting their numbers.
static_assert(static_cast<size_t>(Key::A) == 30 && static_cast<size_t>(Key::Key_1) == 56 &&
              static_cast<size_t>(Key::Kp_0) == 66 && static_cast<size_t>(Key::F1) == 82);

}  // namespace

const Style& default_style() {
    static const Style s = make_default_style();
    return s;
}

void* arena_alloc(Arena& arena, size_t size, size_t alignment) {
    // With 0 the mask below would become 0 and wipe out the address.
    if (alignment == 0) alignment = 1;
    const uintptr_t base = reinterpret_cast<uintptr_t>(arena.data.get());
    // Rounds up the address rather than the offset, since the block itself may be less aligned
    // than asked; the mask needs a power of two. With base 0x1000, offset 13 and alignment 8,
    // 0x100D + 7 = 0x1014 is masked to 0x1010, so `start` is 16.
    const uintptr_t at = (base + arena.offset + alignment - 1) & ~uintptr_t(alignment - 1);
    const size_t start = at - base;
    // Comparing with the space left, once `start` is known to fit, keeps a huge `size` from
    // wrapping a sum. A block that could not be allocated is also caught here, at the first
    // request.
    if (!arena.data || start > arena.size || size > arena.size - start)
        qse::fatal("UI state arena exhausted: {} bytes requested, {} of {} bytes in use", size, arena.offset,
                   arena.size);
    arena.offset = start + size;
    arena.peak_used = std::max(arena.peak_used, arena.offset);
    void* p = arena.data.get() + start;
    std::memset(p, 0, size);
    return p;
}

void null_set_clipboard(void*, std::string_view) {}
std::string null_get_clipboard(void*) { return {}; }

std::unique_ptr<Context> create_context(const Context_Options& options) {
    auto ctx = std::make_unique<Context>();
    ctx->style = options.style ? *options.style : default_style();
    ctx->default_style = ctx->style;
    ctx->qts_ctx = options.qts_ctx;
    ctx->qio_ctx = options.qio_ctx;
    ctx->qam_ctx = options.qam_ctx;
    ctx->arena.data.reset(new (std::nothrow) uint8_t[arena_bytes]);
    ctx->arena.size = ctx->arena.data ? arena_bytes : 0;
    ctx->layout_stack.reserve(64);
    // Callers can use the clipboard callbacks without a null test before a platform sets its own.
    ctx->io.set_clipboard = null_set_clipboard;
    ctx->io.get_clipboard = null_get_clipboard;
    ctx->io.drag_protection_delta = 5;
    // The back pointer stays good when the `unique_ptr` is moved, because the context itself stays
    // where it is on the heap.
    ctx->text_edit_state.ctx = ctx.get();
    return ctx;
}

void run_finalizers(Context& ctx) {
    // A finalizer may register another; run them by index.
    for (size_t i = 0; i < ctx.finalizers.size(); ++i) {
        // Copied, since a registration during the call can reallocate the vector.
        const Finalizer f = ctx.finalizers[i];
        if (f.fn) f.fn(&ctx, f.udata);
    }
    ctx.finalizers.clear();
}

// --- ids ---------------------------------------------------------------------

uint64_t id_seed(const Context& ctx) { return ctx.id_stack.empty() ? fnv1a64_offset_basis : ctx.id_stack.back(); }

// "Save###x" gets the same id as "###x", so the shown words can change while the widget keeps its
// state. The restart happens on the character after the marker, so a label that ends in "###"
// hashes whole. Empty text gives the seed itself.
uint64_t hash_label(std::string_view text, uint64_t seed) {
    uint64_t h = seed;
    for (size_t i = 0; i < text.size(); ++i) {
        // Only what follows the last "###" counts.
        if (i >= 3 && text[i - 1] == '#' && text[i - 2] == '#' && text[i - 3] == '#') h = seed;
        h = (h ^ uint8_t(text[i])) * 0x100000001b3ull;
    }
    return h;
}

uint64_t hash_u64(uint64_t n, uint64_t seed) {
    uint64_t h = seed;
    for (int i = 0; i < 8; ++i) h = (h ^ ((n >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
    return h;
}

void push_id_raw(Context& ctx, uint64_t id) {
    ctx.last_id = id;
    ctx.id_stack.push_back(id);
}

void push_id_string(Context& ctx, std::string_view text) {
    const uint64_t id = hash_label(text, id_seed(ctx));
    if (ctx.test_state) [[unlikely]]
        test_state_label(ctx, id, text);
    push_id_raw(ctx, id);
}

namespace {
// The address of a local of this very frame: everything between it and the
// application's start-up frame is stack memory, which dies with its frame.
[[gnu::noinline]] bool points_into_stack(const Context& ctx, const void* pointer) {
    // Without a recorded base the check is off.
    if (!ctx.stack_base_ptr) return false;
    volatile char here = 0;
    const uintptr_t a = reinterpret_cast<uintptr_t>(&here), b = reinterpret_cast<uintptr_t>(ctx.stack_base_ptr);
    const uintptr_t p = reinterpret_cast<uintptr_t>(pointer);
    // Ordering the two ends makes the test work whichever way the stack grows.
    return p >= std::min(a, b) && p <= std::max(a, b);
}
}  // namespace

void push_id_ptr(Context& ctx, const void* pointer) {
    if (points_into_stack(ctx, pointer)) qse::fatal("Tried to use stack pointer with push_id_ptr()");
    push_id_raw(ctx, hash_u64(reinterpret_cast<uintptr_t>(pointer), id_seed(ctx)));
}

uint64_t get_id_ptr(Context& ctx, const void* pointer) {
    if (points_into_stack(ctx, pointer)) qse::fatal("Tried to use stack pointer with get_id_ptr()");
    ctx.last_id = hash_u64(reinterpret_cast<uintptr_t>(pointer), id_seed(ctx));
    return ctx.last_id;
}

// `last_id` keeps its value; only the seed for later ids changes.
void pop_id(Context& ctx) {
    if (ctx.id_stack.empty()) qse::fatal("pop_id() without a matching push");
    ctx.id_stack.pop_back();
}

uint64_t get_id_string(Context& ctx, std::string_view text) {
    ctx.last_id = hash_label(text, id_seed(ctx));
    if (ctx.test_state) [[unlikely]]
        test_state_label(ctx, ctx.last_id, text);
    return ctx.last_id;
}

uint64_t get_id_int(Context& ctx, uint64_t n) {
    ctx.last_id = hash_u64(n, id_seed(ctx));
    return ctx.last_id;
}

// "Save##2" is cut at 4. In "Save###x" the last "##" starts at 5, and the "#" before it moves the
// cut back to 4, so both show "Save".
std::string_view label_text(std::string_view label) {
    const size_t at = label.rfind("##");
    if (at == std::string_view::npos) return label;
    size_t end = at;
    if (end > 0 && label[end - 1] == '#') --end;
    return label.substr(0, end);
}

// --- per-id state --------------------------------------------------------------

Basic get_state(const Context& ctx, uint64_t id, Basic fallback) {
    auto it = ctx.basic_state.find(id);
    return it == ctx.basic_state.end() ? fallback : it->second;
}

void set_state(Context& ctx, uint64_t id, Basic value) { ctx.basic_state[id] = value; }

// `size` and `alignment` count only when the object is created; later calls return the stored
// pointer without comparing them, so an id must keep to one type.
State_Object get_state_object_raw(Context& ctx, uint64_t id, size_t size, size_t alignment, Finalizer_Func finalizer) {
    // The null fallback sends an id never seen down the same path as a stored null pointer: both
    // get a new object.
    const Basic stored = get_state(ctx, id, Basic::of_pointer(nullptr));
    if (stored.tag != Basic::Tag::Pointer)
        qse::fatal("get_state_object_by_id(): id {:#x} holds a scalar, not an object", id);
    if (stored.p) return {stored.p, true};
    void* object = arena_alloc(ctx.arena, size, alignment);
    set_state(ctx, id, Basic::of_pointer(object));
    // Reached only on creation, so later lookups do not register the finalizer again.
    if (finalizer) ctx.finalizers.push_back({finalizer, object});
    return {object, false};
}

}  // namespace qui
