// The panel tree: edits, layout strings and their checks, the per-frame walk
// and the splitter.

#include "color_gradient/base64.hpp"
#include "color_gradient/half.hpp"
#include "frame_driver.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {
namespace panel_tree_test {

namespace pt = qui_panel_tree;
using qui::Rect;
using qui_test::Frame_Driver;

const pt::Id viewport = pt::panel_id("viewport"), graph = pt::panel_id("graph"),
             timeline = pt::panel_id("timeline"), parameters = pt::panel_id("parameters");
const std::array<pt::Id, 4> default_ids = {viewport, graph, timeline, parameters};

std::string b64(const std::vector<uint8_t>& bytes) { return color_gradient::base64_encode(bytes); }

// A double click at (x, y), each step one frame of `frame`.
void double_click(Frame_Driver& d, int32_t x, int32_t y, const std::function<void()>& frame) {
    d.move(x, y);
    frame();
    d.ui().io.click_count = 2;
    d.click();
    frame();
    d.ui().io.click_count = 0;
    frame();
}

TEST(Panel_Tree, TheDefaultLayoutAndItsStringRoundTrip) {
    const pt::Tree t = pt::default_tree();
    EXPECT_EQ(pt::panel_id(""), 0x811c9dc5u);
    EXPECT_EQ(pt::panel_id("a"), 0x050c5d7eu);  // FNV-1, multiply then xor
    // Root split: viewport column | graph column; each column split top/bottom.
    const pt::Node_View root = pt::node(t, pt::root(t));
    ASSERT_EQ(root.kind, pt::Kind::Horizontal_Split);
    EXPECT_EQ(root.split, 0x3800);
    const pt::Node_View left = pt::node(t, root.first), right = pt::node(t, root.second);
    ASSERT_EQ(left.kind, pt::Kind::Vertical_Split);
    ASSERT_EQ(right.kind, pt::Kind::Vertical_Split);
    EXPECT_EQ(pt::node(t, left.first).id, viewport);
    EXPECT_EQ(pt::node(t, left.second).id, timeline);
    EXPECT_EQ(pt::node(t, right.first).id, graph);
    EXPECT_EQ(pt::node(t, right.second).id, parameters);

    const std::string s = pt::dump_string(t);
    const auto bytes = color_gradient::base64_decode(s);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 41u) << "bytes up to the kind of node 7, the last";
    pt::Tree back;
    ASSERT_TRUE(pt::load_string(back, s, default_ids));
    EXPECT_EQ(back, t);
    EXPECT_EQ(pt::load_string_or_default(s), t);

    // An empty tree is written whole.
    EXPECT_EQ(pt::dump_string(pt::Tree{}), b64(std::vector<uint8_t>(321, 0)));
}

TEST(Panel_Tree, SplitAndRemoveKeepHandlesValid) {
    pt::Tree t;
    t.bytes[0] = 1;
    ASSERT_TRUE(pt::split_leaf_from_id(t, 0, 0, 5) == false);
    t.bytes[5 * 1 + 1 + 4] = 3;  // node 1: leaf id 0
    t.bytes[5 * 1 + 1] = 9;      // id 9
    ASSERT_TRUE(pt::split_leaf_from_id(t, 1, 2, 10));
    pt::Node_View n = pt::node(t, 1);
    EXPECT_EQ(n.kind, pt::Kind::Horizontal_Split);
    EXPECT_EQ(pt::node(t, n.first).id, 9u) << "the old leaf keeps its id in a new node";
    EXPECT_EQ(pt::node(t, n.second).id, 10u) << "new leaf on the right";
    EXPECT_EQ(n.second, 2);
    EXPECT_EQ(n.first, 3);
    EXPECT_EQ(pt::find_parent(t, 1, 3), 1);
    EXPECT_EQ(pt::find_parent(t, 1, 1), 0);

    ASSERT_TRUE(pt::remove_leaf(t, 2));
    EXPECT_EQ(pt::node(t, 1).kind, pt::Kind::Leaf);
    EXPECT_EQ(pt::node(t, 1).id, 9u);
    EXPECT_EQ(pt::node(t, 2).kind, pt::Kind::Empty);
    EXPECT_EQ(pt::node(t, 3).kind, pt::Kind::Empty);
    EXPECT_FALSE(pt::remove_leaf(t, 1)) << "the root has no parent";

    // A full tree refuses a split instead of overwriting nodes.
    pt::Tree full;
    full.bytes[0] = 1;
    for (int h = 1; h <= 63; ++h) full.bytes[size_t(5 * h + 1 + 4)] = 3;
    const pt::Tree before = full;
    EXPECT_FALSE(pt::split_leaf_from_id(full, 1, 0, 99));
    EXPECT_EQ(full, before);
}

// Each hostile string is refused and gives the default layout.
TEST(Panel_Tree, HostileLayoutStringsFallBackToTheDefault) {
    const pt::Tree good = pt::default_tree();
    const auto raw = [&] { return std::vector<uint8_t>(good.bytes.begin(), good.bytes.end()); };
    const auto with = [&](std::initializer_list<std::pair<size_t, uint8_t>> edits) {
        std::vector<uint8_t> b = raw();
        for (auto [i, v] : edits) b[i] = v;
        return b64(b);
    };
    const size_t n1 = 5 * 1 + 1;  // root node
    const std::string full = pt::dump_string(good);
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not base64", "@@@@"},
        {"truncated base64", full.substr(0, full.size() - 3)},
        {"too long", b64(std::vector<uint8_t>(322, 0))},
        {"root handle 0", with({{0, 0}})},
        {"root handle 64", with({{0, 64}})},
        {"child handle 0", with({{n1 + 0, 0}})},
        {"child handle 64", with({{n1 + 1, 64}})},
        {"self-referencing split", with({{n1 + 0, 1}})},
        {"cycle through a child", with({{5 * 3 + 1 + 1, 1}})},
        {"two parents", with({{n1 + 1, 3}})},
        {"unknown kind", with({{5 * 2 + 1 + 4, 7}})},
        {"child is an empty node", with({{n1 + 1, 40}})},
        {"missing leaf", [&] {
             pt::Tree t = good;
             pt::remove_leaf(t, pt::node(t, pt::node(t, 1).second).second);
             return pt::dump_string(t);
         }()},
        {"unknown leaf", with({{5 * 4 + 1, 0x55}})},
        {"duplicate leaf", [&] {
             pt::Tree t = good;
             const pt::Handle h = pt::node(t, pt::node(t, 1).second).second;
             pt::split_leaf_from_id(t, h, 0, viewport);
             return pt::dump_string(t);
         }()},
        {"orphan node", with({{5 * 20 + 1 + 4, 3}})},
        {"not-a-number ratio", with({{n1 + 2, 0x00}, {n1 + 3, 0x7E}})},
    };
    for (const Case& c : cases) {
        pt::Tree t = pt::Tree{};
        t.bytes[0] = 42;
        EXPECT_FALSE(pt::load_string(t, c.text, default_ids)) << c.what;
        EXPECT_EQ(t.bytes[0], 42) << c.what << ": a refused string leaves the tree";
        pyr_test::Log_Capture logs;
        EXPECT_EQ(pt::load_string_or_default(c.text), good) << c.what;
    }
    // A root that is a leaf is fine when it is the only expected panel.
    pt::Tree single;
    const std::array<pt::Id, 1> one = {viewport};
    single.bytes[0] = 1;
    single.bytes[6 + 4] = 3;
    for (int i = 0; i < 4; ++i) single.bytes[size_t(6 + i)] = uint8_t(viewport >> (8 * i));
    pt::Tree back;
    EXPECT_TRUE(pt::load_string(back, pt::dump_string(single), one));
}

struct Tree_Run {
    Frame_Driver& d;
    pt::Tree tree = pt::default_tree();
    pt::State state;
    void frame() {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 0, 800, 600});
            pt::begin(ctx, tree, state);
            qui::pop_layout(ctx);
        });
    }
    Rect rect_of(pt::Id id) const { return state.rects[state.handle_of(id)]; }
};

TEST(Panel_Tree, TheWalkGivesEveryVisibleLeafItsRectangle) {
    Frame_Driver d;
    Tree_Run r{d};
    r.frame();
    // Ratio 0.5 of 800: the divider (1 px) ends the left part at 399.
    EXPECT_EQ(r.rect_of(viewport), (Rect{0, 0, 399, 299}));
    EXPECT_EQ(r.rect_of(timeline), (Rect{0, 300, 399, 300}));
    EXPECT_EQ(r.rect_of(graph), (Rect{400, 0, 400, 299}));
    EXPECT_EQ(r.rect_of(parameters), (Rect{400, 300, 400, 300}));
    d.move(500, 400);
    r.frame();
    EXPECT_EQ(r.state.hovered, r.state.handle_of(parameters));

    // Hiding the timeline gives the viewport the whole left column.
    r.state.set_hidden(timeline, true);
    r.frame();
    EXPECT_EQ(r.rect_of(viewport), (Rect{0, 0, 399, 600}));
    EXPECT_EQ(r.state.handle_of(timeline), 0);
    // Hiding both of a column's leaves hides the column.
    r.state.set_hidden(viewport, true);
    r.frame();
    EXPECT_EQ(r.rect_of(graph), (Rect{0, 0, 800, 299}));
}

TEST(Panel_Tree, ATreeCorruptedInMemoryIsWalkedToAnEnd) {
    Frame_Driver d;
    Tree_Run r{d};
    r.tree.bytes[5 * 1 + 1 + 0] = 1;  // the root split is its own first child
    r.tree.bytes[5 * 3 + 1 + 1] = 3;  // and node 3 its own second
    r.frame();
    r.frame();
    EXPECT_LE(r.state.handle_count, 63u);
    EXPECT_TRUE(pt::find_parent(r.tree, 1, 99) == 0);
}

TEST(Panel_Tree, DraggingADividerStoresTheRatioAndADoubleClickRestoresIt) {
    Frame_Driver d;
    Tree_Run r{d};
    r.frame();
    d.move(399, 100);  // on the vertical divider between the columns
    r.frame();
    EXPECT_EQ(d.ui().io.mouse_cursor, qui::Mouse_Cursor::Horizontal_Resize);
    d.press();
    r.frame();
    d.move(-400, 100);  // far beyond the left edge
    r.frame();
    d.release();
    r.frame();
    const double stored = color_gradient::half_to_f64(pt::node(r.tree, 1).split);
    EXPECT_NEAR(stored, 0.05, 1e-3) << "released past its limit, it keeps the limit";
    r.frame();
    EXPECT_EQ(r.rect_of(viewport).w, int32_t(0.05 * 800) - 1) << "drawn at 5 %";
    // Dragged back, it follows the pointer from where it is drawn: no dead zone.
    const int32_t x = r.rect_of(viewport).w;
    d.move(x, 100);
    r.frame();
    d.press();
    r.frame();
    d.move(x + 100, 100);
    r.frame();
    d.release();
    r.frame();
    r.frame();
    EXPECT_NEAR(r.rect_of(viewport).w, x + 100, 2) << "the divider ends under the pointer";
    // A double click on it restores 0.5.
    double_click(d, r.rect_of(viewport).w, 100, [&] { r.frame(); });
    EXPECT_EQ(pt::node(r.tree, 1).split, 0x3800);
}

// A divider's grab zone reaches a few pixels past its line into the panels
// beside it, which are drawn after it: what they draw there takes the
// pointer and the press (a node, a pin, a check box at the panel's edge),
// the zone only what is left, and the line itself.
TEST(Panel_Tree, WhatThePanelsDrawBesideADividerTakesThePointerFromItsGrabZone) {
    Frame_Driver d;
    Tree_Run r{d};
    // The viewport's and the graph's edge widgets, touching the line at 399.
    const Rect left{380, 90, 19, 20}, right{400, 130, 30, 20};
    qui::Widget_Result left_result = 0;
    const auto frame = [&] {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 0, 800, 600});
            pt::begin(ctx, r.tree, r.state);
            qui::pop_layout(ctx);
            left_result = qui::update_widget(ctx, 1, left, 0);
            qui::update_widget(ctx, 2, right, 0);
        });
    };
    frame();
    const uint64_t divider = [&] {
        d.move(399, 300 - 20);
        frame();
        frame();
        return d.ui().hover_id;
    }();
    ASSERT_NE(divider, 0u);
    EXPECT_TRUE(qui::priority_hovered(d.ui())) << "a press there is the divider's";
    struct Case {
        int32_t x, y;
        uint64_t hovered;
    };
    for (const Case& c : {Case{396, 100, 1}, Case{398, 100, 1}, Case{399, 100, divider}, Case{401, 140, 2},
                          Case{402, 100, divider}, Case{396, 120, divider}}) {
        d.move(c.x, c.y);
        frame();
        frame();
        EXPECT_EQ(d.ui().hover_id, c.hovered) << c.x << "," << c.y;
        EXPECT_EQ(qui::priority_hovered(d.ui()), c.hovered == divider) << c.x << "," << c.y;
    }
    // A press on the viewport's widget beside the line presses it and
    // leaves the divider where it is.
    d.move(397, 100);
    frame();
    d.press();
    frame();
    EXPECT_TRUE(left_result & qui::ACTIVATED);
    d.move(300, 100);
    frame();
    d.release();
    frame();
    EXPECT_EQ(pt::node(r.tree, 1).split, 0x3800);
    EXPECT_EQ(r.rect_of(viewport).w, 399);
}

TEST(Panel_Tree, FixedSplitsTakeTheirSizeFromEitherEdge) {
    Frame_Driver d;
    const auto split = [&](bool far_side, double size) {
        std::pair<Rect, Rect> parts;
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 0, 800, 600});
            pt::hvsplit(ctx, "bar", far_side, nullptr, true, size);
            parts.first = qui::layout_next(ctx, true);
            parts.second = qui::layout_next(ctx, true);
            qui::pop_layout(ctx);
        });
        return parts;
    };
    auto [top, rest] = split(false, 38);
    EXPECT_EQ(top, (Rect{0, 0, 800, 38}));
    EXPECT_EQ(rest, (Rect{0, 39, 800, 561}));
    auto [body, bottom] = split(true, 38);
    EXPECT_EQ(body, (Rect{0, 0, 800, 562}));
    EXPECT_EQ(bottom, (Rect{0, 563, 800, 37})) << "38 pixels minus the divider";
    d.ui().style.scale = 2.0;
    EXPECT_EQ(split(false, 38).first.h, 76);
    EXPECT_EQ(split(false, -38).first.h, 38) << "negative sizes are unscaled";
}

}  // namespace panel_tree_test
}  // namespace

namespace {
namespace panel_tree_test {

// A draggable fixed split across an 800 x 600 cell: its two parts this frame.
struct Sized_Run {
    Frame_Driver& d;
    bool far_side = false;
    pt::Sized_Split split{160, 120, 240};
    std::pair<Rect, Rect> parts;
    int32_t pos = 0;
    void frame() {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 0, 800, 600});
            pos = pt::hvsplit_sized(ctx, "#split", far_side, false, split);
            parts.first = qui::layout_next(ctx, true);
            parts.second = qui::layout_next(ctx, true);
            qui::pop_layout(ctx);
        });
    }
    // Presses at x on the divider's row, moves to `to` and lets go.
    void drag(int32_t from, int32_t to) {
        d.move(from, 300);
        frame();
        d.press();
        frame();
        d.move(to, 300);
        frame();
        d.release();
        frame();
        frame();
    }
};

TEST(Panel_Tree, AFixedSplitCanBeDraggedWithinBothMinimums) {
    Frame_Driver d;
    Sized_Run r{d};
    r.frame();
    EXPECT_EQ(r.parts.first, (Rect{0, 0, 160, 600}));
    EXPECT_EQ(r.parts.second, (Rect{161, 0, 639, 600}));
    EXPECT_EQ(r.pos, 160);
    d.move(160, 300);
    r.frame();
    EXPECT_EQ(d.ui().io.mouse_cursor, qui::Mouse_Cursor::Horizontal_Resize);

    // The pixel size follows the pointer.
    r.drag(160, 250);
    EXPECT_EQ(r.parts.first.w, 250);
    EXPECT_EQ(r.parts.second.x, 251);
    // Far past either end it stops where the other part keeps its minimum:
    // 800 - 1 - 240 on the right, 120 on the left.
    r.drag(250, 790);
    EXPECT_EQ(r.parts.first.w, 559);
    EXPECT_EQ(r.parts.second.w, 240);
    r.drag(559, -300);
    EXPECT_EQ(r.parts.first.w, 120);
    // Dragged back from the limit, it moves with the pointer at once.
    r.drag(120, 150);
    EXPECT_EQ(r.parts.first.w, 150);

    // A double click restores the designed size.
    double_click(d, 150, 300, [&] { r.frame(); });
    EXPECT_EQ(r.parts.first.w, 160);
}

TEST(Panel_Tree, AFixedSplitKeepsItsSizeAtScaleOneAndFromTheFarEdge) {
    Frame_Driver d;
    Sized_Run r{d};
    // From the far edge: a drag to the left widens the far part.
    r.far_side = true;
    r.split = {200, 100, 100};
    r.frame();
    EXPECT_EQ(r.parts.first.w, 600);
    EXPECT_EQ(r.parts.second.w, 199) << "the size less the divider, as fixed far splits are";
    r.drag(600, 500);
    EXPECT_EQ(r.parts.first.w, 500);
    // At scale 2 the same size covers twice the pixels (dividers scale too).
    d.ui().style.scale = 2;
    r.frame();
    EXPECT_EQ(r.parts.first.w, 800 - 600);
    d.ui().style.scale = 1;

    // A cell too small for both minimums: the first part keeps its own,
    // neither part leaves the cell.
    r.far_side = false;
    r.split = {300, 500, 500};
    r.frame();
    EXPECT_EQ(r.parts.first.w, 500);
    EXPECT_EQ(r.parts.second.w, 299);
    r.split = {300, 1000, 0};
    r.frame();
    EXPECT_EQ(r.parts.first.w, 799);
    EXPECT_EQ(r.parts.second.w, 0);
}

}  // namespace panel_tree_test
}  // namespace
