// Auto-arrange, align and autolink over the application's shape nodes, with
// node rectangles given by the test as the editor's rect cache would.

#include "main/editor/graph_editor/arrange.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/registry.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_types.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {
namespace arrange_test {

namespace gg = qui_graph_graph;
using Pos = std::array<double, 2>;

// Fixture for the arrange, align and autolink tests. Positions live in the nodes in graph units,
// while sizes reach the code under test only through `rects`, in window pixels. A test adds nodes,
// links them, runs one gg function and reads the positions or links back from the same nodes.
class Arrange : public ::testing::Test {
protected:
    void SetUp() override {
        nodes::registry_init(registry);
        graph = std::make_unique<graph::Graph_Context>(&registry);
        // The lookup runs at each call, so a rectangle changed later in a test is seen without
        // setting the geometry up again. The pointer handed out points into a std::map and stays
        // valid while other nodes are added. A node that was never drawn yields null.
        geometry.cached_rect = [this](const graph::Node* n) -> const qui::Rect* {
            auto it = rects.find(n);
            return it == rects.end() ? nullptr : &it->second;
        };
        geometry.scale = scale;
    }
    // The graph was given a pointer to `registry`, so it is torn down here while the registry and
    // the rectangles still exist.
    void TearDown() override { graph.reset(); }

    // A node at `pos` drawn `size` graph units large (its rectangle is in
    // window pixels at the fixture's scale).
    template <class T>
    T* add(Pos pos, Pos size = {100, 40}) {
        T* n = graph::new_node<T>(registry);
        n->pos = pos;
        graph::add_node_without_selecting(*graph, n);
        draw(n, size);
        return n;
    }
    // The rectangle is computed from the position at the time of the call and does not follow the
    // node afterwards. After an arrange its x and y are stale, but its width and height still give
    // the right size.
    void draw(graph::Node* n, Pos size) {
        rects[n] = {int32_t(n->pos[0] * scale), int32_t(n->pos[1] * scale), int32_t(size[0] * scale),
                    int32_t(size[1] * scale)};
    }
    // A fatal assertion in a helper returns only from the helper: a refused link marks the test as
    // failed, but the test body runs on.
    void link(graph::Node* from, graph::Node* to, size_t input = 0) {
        ASSERT_TRUE(graph::try_link_pin(registry, from->outputs[0].get(), to->inputs[input].get(), false).can_link);
    }
    static bool linked(const graph::Node* from, const graph::Node* to, size_t input = 0) {
        const auto& links = from->outputs[0]->raw_links;
        return std::ranges::count(links, to->inputs[input].get()) > 0;
    }
    // Averages the nodes' `pos` corners, not the middles of their rectangles, so the "same centre"
    // these tests check is the mean corner. The list must not be empty, or the division gives NaN.
    static Pos mean(std::span<graph::Node* const> nodes) {
        Pos c{0, 0};
        for (const graph::Node* n : nodes) c = {c[0] + n->pos[0], c[1] + n->pos[1]};
        return {c[0] / double(nodes.size()), c[1] / double(nodes.size())};
    }
    // Measured through the same geometry the gg functions receive, in graph units: a node drawn
    // {100, 40} has a 200 x 80 pixel rectangle and comes back as 100 x 40.
    Pos size(const graph::Node* n) const { return gg::get_node_size(geometry, n); }
    double right(const graph::Node* n) const { return n->pos[0] + size(n)[0]; }
    double centre_y(const graph::Node* n) const { return n->pos[1] + 0.5 * size(n)[1]; }
    // Takes the list by value, but its pointers lead to the test's own nodes, so the new positions
    // show there. No groups are passed, hence the null callback.
    void arrange(std::vector<graph::Node*> nodes) { gg::auto_arrange(nodes, {}, geometry, nullptr, 20); }

    // Since this is not 1, a mix-up of pixels and graph units changes the numbers the tests
    // expect. Positions and sizes that are multiples of one half convert to whole pixels without
    // loss.
    static constexpr double scale = 2;
    graph::Registry registry;
    std::unique_ptr<graph::Graph_Context> graph;
    std::map<const graph::Node*, qui::Rect> rects;
    gg::Node_Geometry geometry;
};

using Transform = nodes::Node_Shape_Transform;

// With a feeding b and b feeding c, c ends up rightmost. From a's left edge, b starts at 100 + 28
// = 128 and c at 128 + 120 + 28 = 276, although a began furthest right. The list is passed out of
// chain order, so the links must decide the columns.
TEST_F(Arrange, AChainBecomesColumnsRightToLeftAroundTheSameCentre) {
    auto* a = add<Transform>({500, 300}, {100, 40});
    auto* b = add<Transform>({-80, 10}, {120, 60});
    auto* c = add<Transform>({40, -200}, {80, 50});
    link(a, b);
    link(b, c);
    std::vector<graph::Node*> s = {b, c, a};
    const Pos c0 = mean(s);
    arrange(s);

    EXPECT_DOUBLE_EQ(c->pos[0] - right(b), 28);
    EXPECT_DOUBLE_EQ(b->pos[0] - right(a), 28);
    // Each column is centred on the node it feeds.
    EXPECT_DOUBLE_EQ(centre_y(b), centre_y(c));
    EXPECT_DOUBLE_EQ(centre_y(a), centre_y(b));
    const Pos c1 = mean(s);
    EXPECT_NEAR(c1[0], c0[0], 1e-9);
    EXPECT_NEAR(c1[1], c0[1], 1e-9);
}

// The order of the inputs beats the vertical order at the start: q ends on top. The stack is 50 +
// 16 + 30 = 96 units tall, so its middle lies 48 below q's top, and that is where the blend's
// centre must be. Both left edges line up, so p's width of 110, not q's 90, determines the gap.
TEST_F(Arrange, NodesFeedingOneNodeAreStackedByTheInputTheyFeed) {
    auto* blend = add<nodes::Node_Shape_Blend>({400, 100}, {150, 90});
    // p feeds the second input and starts above q, which feeds the first.
    auto* p = add<nodes::Node_Shape_Primitive>({0, -50}, {110, 30});
    auto* q = add<nodes::Node_Shape_Primitive>({10, 300}, {90, 50});
    link(p, blend, 1);
    link(q, blend, 0);
    arrange({p, blend, q});

    EXPECT_DOUBLE_EQ(q->pos[0], p->pos[0]);
    EXPECT_DOUBLE_EQ(blend->pos[0] - (p->pos[0] + 110), 28);  // the wider one sets the gap
    EXPECT_DOUBLE_EQ(p->pos[1] - (q->pos[1] + 50), 16);
    // The stack (q, gap, p) is centred on the blend's centre.
    EXPECT_DOUBLE_EQ(0.5 * (q->pos[1] + p->pos[1] + 30), centre_y(blend));
}

// The paths from a to c have one and two links. The longer one counts, which puts a two columns
// left of c; by the shorter one a would share b's column. Both links into c go to the same input,
// which accepts more than one.
TEST_F(Arrange, ANodeIsPlacedByItsLongestPath) {
    // a feeds c directly and through b.
    auto* a = add<Transform>({0, 0});
    auto* b = add<Transform>({0, 100});
    auto* c = add<Transform>({0, 200});
    link(a, b);
    link(a, c);
    link(b, c);
    arrange({a, b, c});
    EXPECT_DOUBLE_EQ(c->pos[0] - right(b), 28);
    EXPECT_DOUBLE_EQ(b->pos[0] - right(a), 28);
}

// By starting height the order is b (-40), a (90), c (400). From b's top, a starts at 30 + 16 = 46
// and c at 46 + 40 + 16 = 102. The mean corner stays at y = 150, so b lands near 100.67.
TEST_F(Arrange, UnlinkedNodesFormOneColumnInTheirVerticalOrder) {
    auto* a = add<nodes::Node_Shape_Primitive>({300, 90}, {100, 40});
    auto* b = add<nodes::Node_Shape_Primitive>({-20, -40}, {140, 30});
    auto* c = add<nodes::Node_Shape_Primitive>({70, 400}, {60, 20});
    std::vector<graph::Node*> s = {a, b, c};
    const Pos c0 = mean(s);
    arrange(s);
    EXPECT_EQ(a->pos[0], b->pos[0]);
    EXPECT_EQ(c->pos[0], b->pos[0]);
    EXPECT_DOUBLE_EQ(a->pos[1] - (b->pos[1] + 30), 16);
    EXPECT_DOUBLE_EQ(c->pos[1] - (a->pos[1] + 40), 16);
    const Pos c1 = mean(s);
    EXPECT_NEAR(c1[0], c0[0], 1e-9);
    EXPECT_NEAR(c1[1], c0[1], 1e-9);
}

// Group contents have to be collected before nodes move, since a moved node may no longer lie
// inside its old group. A group that held nothing keeps its place and size, and nodes outside the
// selection stay put.
TEST_F(Arrange, SelectedGroupsAreRefittedAroundWhatTheyHeld) {
    auto* a = add<Transform>({0, 0}, {100, 40});
    auto* b = add<Transform>({30, 200}, {80, 60});
    auto* outside = add<Transform>({900, 900});
    link(a, b);
    graph::Group* group = graph::add_group(*graph);
    group->pos = {-50, -80};
    group->size = {300, 400};
    graph::Group* empty = graph::add_group(*graph);
    empty->pos = {5000, 5000};
    empty->size = {10, 10};
    std::vector<graph::Group*> groups = {group, empty};
    int asked = 0;
    // Stands in for the editor's lookup of a group's nodes and counts its calls. The count limits
    // the position check to the first arrange, one call for each of the two groups; by the second
    // arrange a has already moved.
    auto held = [&](const graph::Group* g) -> std::vector<graph::Node*> {
        // Asked before anything moved.
        if (++asked <= 2) {
            EXPECT_EQ(a->pos, (Pos{0, 0}));
        }
        if (g == group) return {a, b};
        return {};
    };
    std::vector<graph::Node*> s = {a, b};
    gg::auto_arrange(s, groups, geometry, held, 20);
    EXPECT_EQ(asked, 2);
    const double left = std::min(a->pos[0], b->pos[0]), top = std::min(a->pos[1], b->pos[1]);
    const double r = std::max(right(a), right(b)), bottom = std::max(a->pos[1] + 40, b->pos[1] + 60);
    // The fitted box leaves 12 units on each side, 24 in total, plus 20 above the topmost node.
    // Here b starts 128 right of a and is 80 wide, so the width is 208 + 24 = 232; the height is
    // 60 + 20 + 24 = 104.
    EXPECT_DOUBLE_EQ(group->pos[0], left - 12);
    EXPECT_DOUBLE_EQ(group->pos[1], top - 20 - 12);
    EXPECT_DOUBLE_EQ(group->size[0], r - left + 24);
    EXPECT_DOUBLE_EQ(group->size[1], bottom - (top - 20) + 24);
    EXPECT_EQ(empty->pos, (Pos{5000, 5000}));
    EXPECT_EQ(outside->pos, (Pos{900, 900}));

    // Without selected nodes only the groups are refitted.
    b->pos = {1000, 1000};
    // b's cached rectangle still has its old origin, but only its size is used: the right edge is
    // the new position 1000 plus the width 80.
    gg::auto_arrange({}, groups, geometry, held, 20);
    EXPECT_EQ(b->pos, (Pos{1000, 1000}));
    EXPECT_DOUBLE_EQ(group->size[0], 1000 + 80 - a->pos[0] + 24);
}

TEST_F(Arrange, AlignPutsOneEdgeOfEveryNodeOnTheOutermostOne) {
    struct Case {
        gg::Align_Side side;
        double offset;  // added to every position: alignment does not depend on where the nodes are
    };
    // The far offsets oppose the direction of the search: Top and Left look for a minimum and get
    // +3e6, Right and Bottom a maximum and get -3e6. A search that started from 0 instead of a
    // node's own edge would pass the first four cases and fail these.
    const Case cases[] = {{gg::Align_Side::Top, 0},    {gg::Align_Side::Right, 0},  {gg::Align_Side::Bottom, 0},
                          {gg::Align_Side::Left, 0},   {gg::Align_Side::Top, 3e6},  {gg::Align_Side::Right, -3e6},
                          {gg::Align_Side::Bottom, -3e6}, {gg::Align_Side::Left, 3e6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.side) << " at " << c.offset);
        // The rectangles are keyed by node address, so entries of the previous case's nodes are
        // dropped along with their graph.
        rects.clear();
        graph = std::make_unique<graph::Graph_Context>(&registry);
        const double o = c.offset;
        auto* a = add<Transform>({o + 10, o + 50}, {100, 40});
        auto* b = add<Transform>({o - 30, o + 120}, {160, 80});
        // d holds the topmost edge at -5 and b the leftmost at -30 and the lowest at 120 + 80 =
        // 200. The right edge is a tie, -30 + 160 and 70 + 60 both giving 130.
        auto* d = add<Transform>({o + 70, o - 5}, {60, 30});
        std::vector<graph::Node*> s = {a, b, d};
        gg::align_nodes(s, c.side, geometry);
        for (graph::Node* n : s) {
            switch (c.side) {
            case gg::Align_Side::Top: EXPECT_EQ(n->pos[1], o - 5); break;
            case gg::Align_Side::Left: EXPECT_EQ(n->pos[0], o - 30); break;
            case gg::Align_Side::Right: EXPECT_DOUBLE_EQ(right(n), o + 130); break;
            case gg::Align_Side::Bottom: EXPECT_DOUBLE_EQ(n->pos[1] + size(n)[1], o + 200); break;
            }
        }
    }
    gg::align_nodes({}, gg::Align_Side::Top, geometry);  // nothing to align
}

// The list is passed as c, a, b, so the drawn positions must set the order. c also lies right of
// a, yet a links only to its nearest follower. The second run must neither duplicate a link nor
// add a to c.
TEST_F(Arrange, AutolinkLinksLeftToRightInChainOrder) {
    // Drawn left to right, each the next one's width apart.
    auto* a = add<Transform>({0, 0}, {150, 40});
    auto* b = add<Transform>({200, 30}, {150, 40});
    auto* c = add<Transform>({400, -20}, {150, 40});
    std::vector<graph::Node*> s = {c, a, b};
    gg::autolink_nodes(registry, s, geometry);
    EXPECT_TRUE(linked(a, b));
    EXPECT_TRUE(linked(b, c));
    EXPECT_FALSE(linked(a, c));
    // A second run changes nothing.
    gg::autolink_nodes(registry, s, geometry);
    EXPECT_EQ(a->outputs[0]->raw_links.size(), 1u);
    EXPECT_EQ(b->outputs[0]->raw_links.size(), 1u);
    EXPECT_EQ(c->outputs[0]->raw_links.size(), 0u);
}

TEST_F(Arrange, AutolinkTakesOnlyNodesRightOfSeventyPercentOfTheWidth) {
    // The next node's rectangle starts at `start` window pixels; a is 100
    // graph units (200 pixels) wide, so 70 % of it ends at pixel 140.
    struct Case {
        int32_t start;
        bool linked;
    };
    for (const Case& c : {Case{139, false}, Case{140, false}, Case{141, true}, Case{-300, false}}) {
        SCOPED_TRACE(c.start);
        graph = std::make_unique<graph::Graph_Context>(&registry);
        rects.clear();
        auto* a = add<Transform>({0, 0}, {100, 40});
        auto* b = add<Transform>({0, 50}, {100, 40});
        // The pixel edge is set directly to hit the limit exactly, and `pos` is changed to match
        // so that the two agree. The limit itself does not count as right of it: 140 gives no
        // link, 141 does.
        rects[b].x = c.start;
        b->pos[0] = c.start / scale;
        std::vector<graph::Node*> s = {a, b};
        gg::autolink_nodes(registry, s, geometry);
        EXPECT_EQ(linked(a, b), c.linked);
    }
}

// x is not selected, but its link already occupies the blend's first input. Autolink has to leave
// that link alone and use the next free input for a.
TEST_F(Arrange, AutolinkNeverRelinksAnInputThatTakesOneLink) {
    auto* x = add<nodes::Node_Shape_Primitive>({-1000, 0});
    auto* a = add<nodes::Node_Shape_Primitive>({0, 0});
    auto* blend = add<nodes::Node_Shape_Blend>({300, 0});
    link(x, blend, 0);
    std::vector<graph::Node*> s = {a, blend};
    gg::autolink_nodes(registry, s, geometry);
    EXPECT_TRUE(linked(x, blend, 0));
    EXPECT_TRUE(linked(a, blend, 1));
    EXPECT_EQ(blend->inputs[0]->raw_links.size(), 1u);
}

// The depth walk as the editor first described it: every path from every
// root, again and again. Exponential, so only for small graphs.
void naive_set_depth(std::map<const graph::Node*, int64_t>& depth, const graph::Node* n, int64_t d,
                     const std::set<const graph::Node*>& selected) {
    // The first visit creates the entry at 0, and later visits can only raise it, so the longest
    // path wins whatever the order of the walk.
    int64_t& slot = depth[n];
    slot = std::max(slot, d);
    // The recursion goes on even when the depth did not rise, which is what makes this a walk of
    // every path. Nothing marks visited nodes, so the selected nodes must not form a cycle.
    for (const auto& in : n->inputs)
        for (const graph::Pin* out : in->raw_links)
            if (selected.contains(out->parent)) naive_set_depth(depth, out->parent, d + 1, selected);
}

// Reference result for gg::set_depth, in the order of the given nodes. Walks start at the roots,
// the nodes that feed no selected node, and go against the links. A node no root reaches gets -1,
// which cannot happen without a cycle.
std::vector<int64_t> naive_depths(std::span<graph::Node* const> nodes) {
    const std::set<const graph::Node*> selected(nodes.begin(), nodes.end());
    std::map<const graph::Node*, int64_t> depth;
    for (const graph::Node* n : nodes) {
        bool root = true;
        for (const auto& out : n->outputs)
            for (const graph::Pin* in : out->raw_links) root = root && !selected.contains(in->parent);
        if (root) naive_set_depth(depth, n, 0, selected);
    }
    std::vector<int64_t> result;
    for (const graph::Node* n : nodes) result.push_back(depth.contains(n) ? depth[n] : -1);
    return result;
}

// Layers of two nodes, each feeding both nodes of the next layer: 2^layers
// paths from the first layer to the last.
std::vector<graph::Node*> diamond(graph::Graph_Context& g, const graph::Registry& registry, int layers) {
    // Node k of layer l sits at index 2 * l + k, which the linking below and the callers rely on.
    // For l = 2, the feeding nodes are at 2 and 3.
    std::vector<graph::Node*> made;
    for (int l = 0; l < layers; ++l)
        for (int k = 0; k < 2; ++k) {
            graph::Node* n = graph::new_node<Transform>(registry);
            n->pos = {l * 200.0, k * 100.0};
            graph::add_node_without_selecting(g, n);
            made.push_back(n);
            if (l > 0)
                for (int j = 0; j < 2; ++j) graph::link_pin(made[size_t(2 * (l - 1) + j)]->outputs[0].get(), n->inputs[0].get());
        }
    return made;
}

TEST_F(Arrange, DepthsMatchTheWalkOfEveryPath) {
    // Diamonds small enough for the walk of every path.
    for (int layers : {1, 2, 5, 12}) {
        // Twelve layers cost the naive walk 2^12 - 1 = 4095 calls from each of the two roots,
        // still cheap; each further layer doubles that.
        SCOPED_TRACE(layers);
        graph::Graph_Context g(&registry);
        std::vector<graph::Node*> d = diamond(g, registry, layers);
        EXPECT_EQ(gg::set_depth(d), naive_depths(d));
    }
    // Random graphs linked the way the editor links, and random selections
    // of them (links to unselected nodes do not count).
    std::mt19937 rng(77);
    // The seed is fixed and std::mt19937's sequence is standardized, so a round that fails can be
    // repeated. Each round has 4 to 15 nodes.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        graph::Graph_Context g(&registry);
        std::vector<graph::Node*> all;
        const int count = 4 + int(rng() % 12);
        for (int i = 0; i < count; ++i) {
            graph::Node* n = graph::new_node<Transform>(registry);
            graph::add_node_without_selecting(g, n);
            all.push_back(n);
        }
        for (int e = 0; e < count * 2; ++e) {
            graph::Node* from = all[rng() % all.size()];
            graph::Node* to = all[rng() % all.size()];
            // The result is ignored on purpose: the two ends are drawn at random and may even be
            // the same node, and a refused pair just leaves the graph with fewer links.
            graph::try_link_pin(registry, from->outputs[0].get(), to->inputs[0].get(), false);
        }
        std::vector<graph::Node*> s;
        for (graph::Node* n : all)
            if (rng() % 4 != 0) s.push_back(n);
        // About a quarter of the nodes are left out. If a feeds c only through an unselected node,
        // that path is cut and a counts as a root with depth 0.
        EXPECT_EQ(gg::set_depth(s), naive_depths(s));
    }
}

TEST_F(Arrange, ATallDiamondArrangesByItsLongestPaths) {
    graph::Graph_Context g(&registry);
    std::vector<graph::Node*> d = diamond(g, registry, 24);
    for (graph::Node* n : d) rects[n] = {0, 0, 200, 80};
    const std::vector<int64_t> depth = gg::set_depth(d);
    // The integer division turns an index into its layer: nodes 0 and 1 have depth 23, nodes 46
    // and 47 depth 0. Walking every path here would take about 33.5 million calls, so the expected
    // depths come from this formula instead of naive_depths.
    for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(depth[i], 23 - int64_t(i / 2)) << i;
    arrange(d);
    // Layer l sits one column (100 units + 28) left of layer l + 1.
    for (size_t i = 0; i + 2 < d.size(); ++i) EXPECT_DOUBLE_EQ(d[i + 2]->pos[0] - d[i]->pos[0], 128) << i;
}

TEST_F(Arrange, ACycleAmongTheNodesEndsTheWalk) {
    // Links closing a cycle can only come from outside the editor's checks;
    // the walk still ends, and nodes off the cycle keep their depths.
    auto* a = add<Transform>({0, 0});
    auto* b = add<Transform>({0, 100});
    auto* c = add<Transform>({0, 200});
    auto* root = add<Transform>({0, 300});
    // link_pin is used directly because the fixture's `link` goes through try_link_pin and its
    // checks. a and b feed each other, and b also leads out through c to root, so the walk from
    // root does enter the cycle.
    graph::link_pin(a->outputs[0].get(), b->inputs[0].get());
    graph::link_pin(b->outputs[0].get(), a->inputs[0].get());
    graph::link_pin(b->outputs[0].get(), c->inputs[0].get());
    graph::link_pin(c->outputs[0].get(), root->inputs[0].get());
    std::vector<graph::Node*> s = {a, b, c, root};
    const std::vector<int64_t> depth = gg::set_depth(s);
    // Only root and c are checked for exact depths. A longest path through a and b has no end, so
    // for them the test asks just that arranging gives finite positions.
    EXPECT_EQ(depth[3], 0);
    EXPECT_EQ(depth[2], 1);
    arrange(s);
    for (graph::Node* n : s) EXPECT_TRUE(std::isfinite(n->pos[0]) && std::isfinite(n->pos[1]));
}

}  // namespace arrange_test
}  // namespace
