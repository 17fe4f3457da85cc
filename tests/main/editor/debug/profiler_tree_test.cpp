// The profiler window's bar trees over headless frames: where bars land,
// which bar a click picks, and the Up Parent button of a focused tree.
#include <gtest/gtest.h>

#include <string_view>

#include "main/editor/debug/profiler_tree.hpp"
#include "main/editor/debug/profiler_tree_layout.hpp"
#include "qui/shortcuts.hpp"
#include "widget_fixture.hpp"

namespace qp = quorvax_profiler;
using namespace pyrelith;

namespace {
namespace profiler_tree_test {

// A block built by hand with its CPU times only; a test that needs GPU times sets them itself.
// Nodes link to each other by plain pointers, so they must outlive the drawing.
struct Tree_Node : qp::Profile_Node {
    Tree_Node(std::string_view name, bool gpu_block, int64_t b, int64_t e, uint64_t id) {
        gpu = gpu_block;
        event.kind = gpu_block ? qp::Event_Kind::Begin_OpenGL_Block : qp::Event_Kind::Begin_Block;
        // The length travels beside the buffer, as the copy adds no terminator; the name has to
        // fit in the buffer.
        event.name_size = static_cast<uint32_t>(name.size());
        std::copy(name.begin(), name.end(), event.name_buf);
        begin = b, end = e, duration = e - b;
        // The two ids differ so that tests can tell them apart: a click yields the instance hash,
        // while the bar's colour comes from the hash.
        hash = id * 7919;
        instance_hash = id;
    }
    // Appends at the end, so siblings keep the order of the calls. A plain thread root has no such
    // method, which is why the tests link its children by hand.
    void adopt(Tree_Node& c) {
        c.parent = this;
        if (last_child)
            last_child->next = &c;
        else
            first_child = &c;
        last_child = &c;
    }
};

class Profiler_Tree : public qui_test::Widget_Test {
protected:
    Profiler_Ui_State state;
    uint64_t clicked = 0;

    // Returns the id of the bar picked by a click at this point, or 0 if none was.
    uint64_t click(int32_t x, int32_t y, const std::function<uint64_t(qui::Context&)>& draw) {
        clicked = 0;
        click_at(x, y, [&](qui::Context& ctx) {
            // Only a nonzero result is kept, so a frame that draws without a pick cannot wipe out
            // one from an earlier frame of the same click.
            if (const uint64_t c = draw(ctx)) clicked = c;
        });
        return clicked;
    }
    // Finds a bar by exact colour, alpha included, so it takes the node's hash and not the id a
    // click returns. A negative answer means something only while nothing else drawn shares that
    // colour.
    bool bar_drawn(uint64_t own_id) {
        const qui_renderer::Color c = profiler_node_color(own_id);
        for (const auto& p : prims())
            if (p.color.r == c.r && p.color.g == c.g && p.color.b == c.b && p.color.a == c.a) return true;
        return false;
    }
};

TEST_F(Profiler_Tree, CpuTreePlacesChildrenByTheirShareAndAClickPicksThatBar) {
    qp::Profile_Node root;  // thread root spanning [0, 1000]
    root.begin = 0, root.end = 1000;
    Tree_Node a("a", false, 0, 500, 11), b("b", false, 500, 1000, 12), c("c", true, 500, 750, 13);
    root.first_child = &a, a.next = &b, root.last_child = &b;
    b.adopt(c);
    // The span of 1000 covers 380 pixels from x 10: a takes 10 to 200, b 200 to 390, and c, a
    // quarter of the span, 200 to 295.
    const qui::Rect top{10, 100, 380, 20};
    const auto draw = [&](qui::Context& ctx) {
        return ui_profiler_draw_profile_node_cpu(ctx, state, &root, top, -1, 0, 1000);
    };
    const int32_t divider = d.ui().style.size(qui::Size_Id::Divider);
    // Each row is 20 high with a divider's gap below it; the added 10 aims at the middle of the
    // row.
    const int32_t row1 = 100 + 20 + divider + 10, row2 = row1 + 20 + divider;
    struct Case {
        const char* what;
        int32_t x, y;
        uint64_t want;
    };
    const Case cases[] = {
        {"left half of the first row", 100, row1, 11},
        {"right half of the first row", 300, row1, 12},
        {"the GPU child under b, first quarter of b", 240, row2, 13},
        {"under a, where nothing is drawn", 100, row2, 0},
        {"the root's own row draws no bar", 100, 110, 0},
    };
    for (const Case& k : cases) EXPECT_EQ(click(k.x, k.y, draw), k.want) << k.what;
    EXPECT_TRUE(bar_drawn(a.hash));
    EXPECT_TRUE(bar_drawn(c.hash));
}

TEST_F(Profiler_Tree, GpuTreeLiftsGpuBlocksOverCpuOnlyParents) {
    qp::Profile_Node root;
    // The CPU times differ from the GPU times below, so bars placed by the wrong clock would not
    // fill the halves that are clicked.
    Tree_Node cpu_only("cpu only", false, 0, 900, 21), g("g", true, 0, 100, 22), g2("g2", true, 100, 200, 23);
    g.gpu_begin = 100, g.gpu_end = 300, g.gpu_duration = 200;
    g2.gpu_begin = 300, g2.gpu_end = 500, g2.gpu_duration = 200;
    root.first_child = &cpu_only, cpu_only.next = &g2, root.last_child = &g2;
    cpu_only.adopt(g);
    // The CPU-only block adds nothing to the span, which runs from g's start at 100 to g2's end at
    // 500. Over 380 pixels g gets x 10 to 200 and g2 200 to 390.
    const Clock_Range span = ui_profiler_gpu_clock_ranges(&root);
    ASSERT_EQ(span.begin, 100);
    ASSERT_EQ(span.end, 500);
    const auto draw = [&](qui::Context& ctx) {
        return ui_profiler_draw_profile_node_gpu(ctx, state, &root, {10, 100, 380, 20}, -1, span.begin, span.end);
    };
    const int32_t row1 = 100 + 20 + d.ui().style.size(qui::Size_Id::Divider) + 10;
    EXPECT_EQ(click(100, row1, draw), 22u) << "g sits on the top row, though its parent is a CPU block";
    EXPECT_EQ(click(300, row1, draw), 23u);
    EXPECT_FALSE(bar_drawn(cpu_only.hash)) << "a CPU block has no bar in the GPU tree";
    EXPECT_TRUE(bar_drawn(g.hash));
}

TEST_F(Profiler_Tree, FocusedTreeDrawsItsRootWithUpParent) {
    Tree_Node focus("focus", false, 0, 1000, 31), child("child", false, 0, 1000, 32);
    focus.adopt(child);
    // The bar starts at x 40 to leave room on its left for the button. Passing 0 where the thread
    // roots above pass -1 goes with a root that has a bar of its own.
    const auto draw = [&](qui::Context& ctx) {
        return ui_profiler_draw_profile_node_cpu(ctx, state, &focus, {40, 100, 340, 20}, 0, 0, 1000);
    };
    // Without a focus there is no Up Parent button.
    EXPECT_EQ(click(30, 110, draw), 0u);
    EXPECT_FALSE(qui::performed_shortcut(d.ui(), "ui-profiler-up-parent"));

    state.curr_node_id = 31;
    EXPECT_EQ(click(200, 110, draw), 31u) << "the focused block is the top bar";
    // The button is no bar, so the click returns 0 and the press shows up as a performed shortcut
    // instead.
    EXPECT_EQ(click(30, 110, draw), 0u);  // x = 40 - 20 - 4 .. 36
    EXPECT_TRUE(qui::performed_shortcut(d.ui(), "ui-profiler-up-parent"));
}

TEST_F(Profiler_Tree, TreeKindsAndTheFocusTrackHideTheOtherTree) {
    qp::Profile_Node root;
    Tree_Node a("a", false, 0, 500, 41);
    root.first_child = root.last_child = &a;
    bool drew = false;
    frame([&](qui::Context& ctx) {
        EXPECT_EQ(ui_profiler_draw_stuff_kind(ctx, state, &root, 7, 2, -1, false), 0u) << "no third kind";
    });
    EXPECT_FALSE(bar_drawn(a.hash));
    // The focus id matches no node here; the CPU tree has to stay hidden because the focus was
    // picked in the GPU tree.
    state.curr_node_id = 99, state.node_track_kind = profiler_tree_gpu;
    frame([&](qui::Context& ctx) { ui_profiler_draw_stuff_kind(ctx, state, &root, 7, profiler_tree_cpu, -1, false); });
    EXPECT_FALSE(bar_drawn(a.hash)) << "a GPU-picked focus hides the CPU tree";
    // Only the id is cleared and the track kind still says GPU, so the kind counts only while a
    // focus is set. The bar drawn now also shows that the earlier absences were not due to the
    // tree itself.
    state.curr_node_id = 0;
    frame([&](qui::Context& ctx) {
        ui_profiler_draw_stuff_kind(ctx, state, &root, 7, profiler_tree_cpu, -1, false);
        drew = true;
    });
    EXPECT_TRUE(drew);
    EXPECT_TRUE(bar_drawn(a.hash));
}

}  // namespace profiler_tree_test
}  // namespace
