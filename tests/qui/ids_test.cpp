/*
 * Checks how ids are hashed from strings, integers and pointers, and how state stored under an id
 * lives in the context's arena. An id is seeded with its parent's id from the stack, or with a
 * fixed basis while the stack is empty, so the same label differs from parent to parent. The
 * expected hashes are computed here independently of the library. Each test that needs a context
 * creates its own, so ids, state and finalizers do not carry over. The death tests cover misuse
 * that has to stop the program.
 */
#include "qui/context.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace ids_test {

// The 64-bit FNV-1a offset basis, which is also the id in effect while the stack is empty.
constexpr uint64_t basis = 0xcbf29ce484222325ull;

// Passing a parent's hash as `h` continues that hash, so "OK" under "Window" equals the hash of
// "WindowOK". The bytes are read as unsigned: a sign-extended byte from 0x80 up would also flip
// the high bits of `h`.
uint64_t plain_fnv1a(std::string_view s, uint64_t h = basis) {
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

TEST(Ids, StringIdsFollowTheHashRules) {
    auto ctx = qui::create_context();
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"Save###save", "Speichern###save", true},  // only the part after "###" counts
        {"Save##one", "Save##two", false},          // "##" does not cut the id
        {"Save", "Save##", false},
        {"a###b###c", "x###c", true},               // the last "###" wins
        {"abc###", "abc###", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qui::get_id_string(*ctx, c.a) == qui::get_id_string(*ctx, c.b), c.same) << c.a << " vs " << c.b;

    // With an empty stack the id is the plain FNV-1a-64 hash; a text ending in
    // "###" keeps its ordinary hash.
    EXPECT_EQ(qui::get_id_string(*ctx, "Button"), plain_fnv1a("Button"));
    EXPECT_EQ(qui::get_id_string(*ctx, "abc###"), plain_fnv1a("abc###"));
    EXPECT_EQ(qui::get_id_string(*ctx, "Save###save"), plain_fnv1a("save"));
    // The empty label is its parent.
    EXPECT_EQ(qui::get_id_string(*ctx, ""), basis);
    qui::push_id_string(*ctx, "Window");
    const uint64_t parent = plain_fnv1a("Window");
    EXPECT_EQ(ctx->last_id, parent);
    EXPECT_EQ(qui::get_id_string(*ctx, ""), parent);
    EXPECT_EQ(qui::get_id_string(*ctx, "OK"), plain_fnv1a("OK", parent));
    // get_id_string records its result as well, so last_id has moved on to the child although
    // nothing was pushed.
    EXPECT_EQ(ctx->last_id, plain_fnv1a("OK", parent));
    qui::pop_id(*ctx);
    EXPECT_TRUE(ctx->id_stack.empty());
}

TEST(Ids, IntegerIdsBelow256AreOneMultiplication) {
    auto ctx = qui::create_context();
    qui::push_id_raw(*ctx, 0x1234'5678'9abc'def0ull);
    // The product wraps at 64 bits. The factor is odd, so the multiplication can be undone and
    // different integers under one parent never share an id. 255 is the last value on this short
    // path.
    for (uint64_t n : {0ull, 1ull, 2ull, 3ull, 200ull, 255ull})
        EXPECT_EQ(qui::get_id_int(*ctx, n), (0x1234'5678'9abc'def0ull ^ n) * 0x1efac7090aef4a21ull) << n;
    // Above 255 every byte is mixed in.
    const uint64_t n = 0x0102;
    uint64_t h = 0x1234'5678'9abc'def0ull;
    // The low byte goes first: 0x02, 0x01 and then six zero bytes, which still multiply the hash.
    for (int i = 0; i < 8; ++i) h = (h ^ ((n >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    EXPECT_EQ(qui::get_id_int(*ctx, n), h);
}

TEST(Ids, ShownLabelTextEndsAtTheLastDoubleHash) {
    EXPECT_EQ(qui::label_text("Save"), "Save");
    EXPECT_EQ(qui::label_text("Save##file"), "Save");
    // The last "##" here starts at index 5, and a cut there would show "Save#"; the whole run of
    // three has to go.
    EXPECT_EQ(qui::label_text("Save###file"), "Save");
    EXPECT_EQ(qui::label_text("a##b##c"), "a##b");
}

struct Widget_State {
    int32_t clicks;
    double value;
};

int g_finalized = 0;
void count_finalizer(qui::Context*, void* udata) {
    ++g_finalized;
    // Leaves a mark in the object, so the test can tell that the finalizer was given this very
    // object.
    static_cast<Widget_State*>(udata)->clicks = -1;
}

TEST(State, ObjectsPersistPerIdAndFinalizeOnce) {
    auto ctx = qui::create_context();
    // The counter is global and would keep its value if the test were repeated in one process.
    g_finalized = 0;
    auto [a, existed_a] = qui::get_state_object_by_id<Widget_State>(*ctx, 42, count_finalizer);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(existed_a);
    EXPECT_EQ(a->clicks, 0);
    a->clicks = 7;
    auto [b, existed_b] = qui::get_state_object_by_id<Widget_State>(*ctx, 42, count_finalizer);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(existed_b);
    EXPECT_EQ(b->clicks, 7);
    // Asking again with the same finalizer must not register it a second time, or it would run
    // twice.
    EXPECT_EQ(ctx->finalizers.size(), 1u);

    qui::set_state(*ctx, 7, qui::Basic::of_f64(2.5));
    EXPECT_EQ(qui::get_state(*ctx, 7, {}).tag, qui::Basic::Tag::F64);
    EXPECT_EQ(qui::get_state(*ctx, 7, {}).f, 2.5);
    EXPECT_EQ(qui::get_state(*ctx, 8, qui::Basic::of_i64(3)).i, 3);

    qui::run_finalizers(*ctx);
    EXPECT_EQ(g_finalized, 1);
    // `a` can still be read here: running the finalizers does not release the object's memory.
    EXPECT_EQ(a->clicks, -1);
    EXPECT_TRUE(ctx->finalizers.empty());
}

TEST(State, WindowsAndPanelsCanLiveInTheArena) {
    auto ctx = qui::create_context();
    auto [w, existed] = qui::get_state_object_by_id<qui::Window>(*ctx, 5);
    EXPECT_FALSE(existed);
    EXPECT_EQ(w->z_index, 0);
    EXPECT_FALSE(w->open);
    EXPECT_EQ(w->panel.focus_counter, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % alignof(qui::Window), 0u);
}

TEST(StateDeathTest, ScalarUnderAnObjectIdStops) {
    auto ctx = qui::create_context();
    qui::set_state(*ctx, 9, qui::Basic::of_bool(true));
    EXPECT_DEATH(qui::get_state_object_by_id<Widget_State>(*ctx, 9), "holds a scalar");
}

TEST(StateDeathTest, ExhaustedArenaStopsWithAMessage) {
    auto ctx = qui::create_context();
    struct Big {
        // 4 MiB. Two must fit and a third must not, so this test depends on an arena of at least 8
        // MiB that is too small for 12.
        char bytes[4 << 20];
    };
    qui::get_state_object_by_id<Big>(*ctx, 1);
    qui::get_state_object_by_id<Big>(*ctx, 2);
    EXPECT_DEATH(qui::get_state_object_by_id<Big>(*ctx, 3), "arena exhausted");
}

// Has static storage, so its address lies outside the stack and push_id_ptr accepts it.
int g_heap_object = 0;

// A local of a frame below the one that set the stack base.
[[gnu::noinline]] void push_local(qui::Context& ctx) {
    // volatile together with noinline gives the variable a real address in a deeper frame.
    // Inlined, it could land in the test's own frame, on either side of base_marker.
    volatile int local = 0;
    qui::push_id_ptr(ctx, const_cast<int*>(&local));
}

TEST(IdsDeathTest, StackPointersAreRefused) {
    auto ctx = qui::create_context();
    int base_marker = 0;
    ctx->stack_base_ptr = &base_marker;
    auto heap = std::make_unique<int>(1);
    qui::push_id_ptr(*ctx, heap.get());
    qui::push_id_ptr(*ctx, &g_heap_object);
    EXPECT_EQ(ctx->id_stack.size(), 2u);
    EXPECT_DEATH(push_local(*ctx), "Tried to use stack pointer with push_id_ptr\\(\\)");
}

TEST(Ids, PointerIdsHashThePointerBytes) {
    auto ctx = qui::create_context();
    const uintptr_t p = reinterpret_cast<uintptr_t>(&g_heap_object);
    qui::push_id_ptr(*ctx, &g_heap_object);
    uint64_t h = basis;
    // Low byte first is the order of the bytes in memory on a little-endian machine. Widening to
    // 64 bits keeps the shift by 56 valid even where pointers are narrower.
    for (int i = 0; i < 8; ++i) h = (h ^ ((uint64_t(p) >> (8 * i)) & 0xff)) * 0x100000001b3ull;
    EXPECT_EQ(ctx->id_stack.back(), h);
}

TEST(Context, NewContextDefaults) {
    auto ctx = qui::create_context();
    EXPECT_EQ(ctx->io.drag_protection_delta, 5);
    EXPECT_EQ(ctx->io.get_clipboard(ctx->io.udata), "");
    // The default clipboard callbacks must be callable without a platform behind them.
    ctx->io.set_clipboard(ctx->io.udata, "ignored");
    EXPECT_EQ(ctx->arena.size, qui::arena_bytes);
    EXPECT_GE(ctx->layout_stack.capacity(), 64u);
    const qui::Style& s = ctx->style;
    EXPECT_EQ(s.size(qui::Size_Id::Height), 22);
    EXPECT_EQ(s.size(qui::Size_Id::Tool_Button_Size), 36);
    EXPECT_EQ(s.size(qui::Size_Id::Param_Width2), 0);
    EXPECT_EQ(s.color(qui::Color_Id::Background), (qui_renderer::Color{0x25, 0x28, 0x29, 0xff}));
    EXPECT_EQ(s.color(qui::Color_Id::Node_Export), (qui_renderer::Color{0x8e, 0x9f, 0xfd, 0xff}));
    EXPECT_EQ(s.color(qui::Color_Id::Node_Warp), (qui_renderer::Color{0, 0, 0, 0}));
    EXPECT_EQ(s.font_sizes[size_t(qui::Font_Id::Font_Huge_Bold)], 24);
    EXPECT_DOUBLE_EQ(s.line_height, 1.4);
}

}  // namespace ids_test
}  // namespace
