// Bar placement and colours of the profiler window's trees.
#include <gtest/gtest.h>

#include <limits>

#include "main/editor/debug/profiler_tree_layout.hpp"

using namespace pyrelith;

// A child's offset into the span and its duration each become a share of the parent's width: an
// offset of 250 in 1000 over 200 pixels gives x 150, and a duration of 250 gives width 50. The row
// follows from the parent's bottom plus the last argument: 10 + 20 + 2 = 32.
TEST(Profiler_Tree_Layout, ChildBarsAreClampedToTheirParent) {
    const qui::Rect parent{100, 10, 200, 20};
    struct Case {
        const char* what;
        int64_t span_begin, span_end, child_begin, child_duration;
        qui::Rect want;
    };
    // Start and width are limited separately: a child from 900 lasting 500 starts at x 100 but
    // keeps the 100 pixels of its whole duration. In a span without length, a positive offset or
    // duration counts as the full 200 pixels.
    const Case cases[] = {
        {"second quarter", 1000, 2000, 1250, 250, {150, 32, 50, 20}},
        {"began before the parent", 1000, 2000, 900, 500, {100, 32, 100, 20}},
        {"longer than the parent", 1000, 2000, 1500, 5000, {200, 32, 200, 20}},
        {"zero duration", 1000, 2000, 1500, 0, {200, 32, 0, 20}},
        {"parent of zero duration", 1000, 1000, 1000, 0, {100, 32, 0, 20}},
        {"after a zero-duration parent", 1000, 1000, 1001, 0, {300, 32, 0, 20}},
        {"empty span of a tree without blocks", std::numeric_limits<int64_t>::max(),
         std::numeric_limits<int64_t>::min(), 5, 5, {100, 32, 200, 20}},
    };
    for (const Case& c : cases) {
        const qui::Rect r = profiler_child_rect(parent, c.span_begin, c.span_end, c.child_begin, c.child_duration, 2);
        EXPECT_EQ(r, c.want) << c.what << ": got " << r.x << "," << r.y << " " << r.w << "x" << r.h;
    }
}

TEST(Profiler_Tree_Layout, ColoursBlendNeighbouringTableEntries) {
    struct Case {
        uint64_t id;
        qui_renderer::Color want;
    };
    // The rows fit an entry of id modulo 17 and a blend share of the low 16 bits over 65536:
    // 0x8002 is 32770, remainder 11, share one half.
    const Case cases[] = {
        {0, {0x78, 0x90, 0x9C, 0x66}},              // entry 0 unblended
        {16, {0xEF, 0x53, 0x50, 0x66}},             // the last entry, its neighbour wraps to 0
        {0x8002, {79, 136, 218, 0x66}},             // entries 11 and 12 half and half
        {0xC00F, {0xFF, 0xC1, 0x27, 0x66}},             // entries 3 and 4 at three quarters
    };
    for (const Case& c : cases) {
        const qui_renderer::Color got = profiler_node_color(c.id);
        EXPECT_EQ(got, c.want) << c.id << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b);
    }
}
