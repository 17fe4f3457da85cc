// Project files built to hurt: very deep chains of modulators, and bounds and
// values that are not finite. They load and update without exhausting the
// stack and without putting inf or NaN into a field.

#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include "built_in_graph.hpp"

#include "expr_lang/expr_lang.hpp"
#include "graph/color_nodes.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_types.hpp"
#include "support/bare_node_image.hpp"
#include "support/log_capture.hpp"

#include "qse/bytes.hpp"
#include "qse/qse.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <cmath>
#include <limits>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class Hostile_Graph : public serialize_test::Built_In_Graph {
protected:

    template <class T>
    T* add(graph::Graph_Context& ctx) {
        T* n = graph::new_node<T>(registry);
        graph::add_node_without_selecting(ctx, n);
        return n;
    }

    std::unique_ptr<graph::Graph_Context> round_trip(const graph::Graph_Context& ctx) {
        const auto bytes = serialize::write_graph_context_to_bytes(ctx, false);
        EXPECT_TRUE(bytes);
        if (!bytes) return nullptr;
        serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry, nullptr);
        EXPECT_EQ(read.error, serialize::Reader_Error::None);
        return std::move(read.context);
    }

    template <class T>
    static T* first(graph::Graph_Context& ctx) {
        for (graph::Node* n : ctx.nodes)
            if (auto* t = graph::node_cast<T>(n)) return t;
        return nullptr;
    }
};

TEST_F(Hostile_Graph, ADeepChainIntoAParameterPinSavesLoadsAndUpdates) {
    // A constant at the bottom of a chain of Combines that drives a Color
    // Selector's position. Built in code, saved, loaded and updated: the
    // walks over 10,000 links use no call stack per link, and the signal
    // stops at the depth limit (what lies deeper contributes nothing, and
    // the position sits at the middle of its range).
    struct Case {
        int depth;
        double position;
    };
    for (Case c : {Case{graph::max_signal_depth - 2, 75}, Case{10000, 50}}) {
        SCOPED_TRACE(c.depth);
        graph::Graph_Context ctx(&registry);
        auto* constant = add<graph::Node_Constant>(ctx);
        constant->value = {50, 50, 50};
        graph::Node* below = constant;
        for (int i = 0; i < c.depth; ++i) {
            auto* combine = add<graph::Node_Combine>(ctx);
            graph::link_pin(below->outputs[0].get(), combine->inputs[0].get());
            below = combine;
        }
        auto* selector = add<graph::Node_Color_Selector>(ctx);
        graph::link_pin(below->outputs[0].get(), graph::add_parameter_pin(*selector, 0));

        pyr_test::Log_Capture logs;
        std::unique_ptr<graph::Graph_Context> back = round_trip(ctx);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->nodes.size(), ctx.nodes.size());
        auto* loaded = first<graph::Node_Color_Selector>(*back);
        ASSERT_TRUE(loaded);
        ASSERT_EQ(loaded->parameter_pins.size(), 1u);
        ASSERT_EQ(loaded->parameter_pins.at(0)->raw_links.size(), 1u);  // every link came back

        graph::update_graph(*back, 0);
        EXPECT_DOUBLE_EQ(loaded->position, c.position);
        graph::update_graph(ctx, 0);
        EXPECT_DOUBLE_EQ(selector->position, c.position);

        // The walks over links reach the bottom of the chain.
        EXPECT_EQ(graph::find_first_node_recursive<graph::Node_Constant>(loaded), first<graph::Node_Constant>(*back));
        std::vector<graph::Node*> upstream;
        graph::get_all_connected_graph_nodes_no_duplicate(loaded, graph::Direction::Upstream, upstream, false);
        EXPECT_EQ(upstream.size(), back->nodes.size());
        EXPECT_TRUE(graph::is_pin_connected_to_node(*first<graph::Node_Constant>(*back)->outputs[0], *loaded));
        EXPECT_EQ(graph::get_modulated_parameters(*first<graph::Node_Constant>(*back)).size(), 1u);
        EXPECT_EQ(logs.has("deeper than"), c.depth > graph::max_signal_depth);
    }
}

TEST_F(Hostile_Graph, LinksRestoredInAnyOrderStillRefuseCycles) {
    // A chain linked from its top down, as a file may list it; closing it
    // into a ring is refused, a shortcut along it is not.
    std::vector<graph::Node_Combine*> chain;
    for (int i = 0; i < 2000; ++i) chain.push_back(add<graph::Node_Combine>(*context));
    for (size_t i = chain.size() - 1; i > 0; --i)
        ASSERT_TRUE(graph::try_link_pin(registry, chain[i - 1]->outputs[0].get(), chain[i]->inputs[0].get(), true)
                        .can_link);
    EXPECT_EQ(graph::try_link_pin(registry, chain.back()->outputs[0].get(), chain.front()->inputs[1].get(), true).reason,
              "Connection would result in a cycle");
    EXPECT_TRUE(
        graph::try_link_pin(registry, chain.front()->outputs[0].get(), chain.back()->inputs[1].get(), true).can_link);
}

TEST_F(Hostile_Graph, BoundsAndValuesThatAreNotFiniteAreDropped) {
    auto* shift = add<graph::Node_Time_Shift>(*context);
    auto* math = add<graph::Node_Math>(*context);
    const int64_t offset = 0, scale = 1;

    // Overrides that are not a finite range change nothing.
    for (graph::Range r : {graph::Range{0, inf}, graph::Range{nan, 1}, graph::Range{-inf, inf}}) {
        shift->scale = 150;
        const graph::Range kept = graph::set_parameter_bounds_override(*shift, scale, true, r.lower, r.upper);
        EXPECT_EQ(kept, (graph::Range{0, 300}));
        EXPECT_EQ(shift->scale, 150);
        EXPECT_FALSE(shift->bounds_overrides.contains(scale));
    }
    // Normalisation over such a range stays finite.
    EXPECT_EQ(graph::normalize_f64(5, {0, inf}, 1), 1);
    EXPECT_EQ(graph::unnormalize_f64(0.25, {nan, 1}, 2), 0.25);

    // A file may still carry them: bounds that are not finite are ignored
    // and widening skips values that are not finite.
    shift->bounds_overrides[scale] = {0, inf};
    shift->offset = nan;
    math->ins[1] = {inf, 0.5, -inf};
    EXPECT_EQ(graph::get_parameter_bounds(*shift, scale), (graph::Range{0, 300}));
    graph::check_and_update_bounds_overrides(*shift);
    EXPECT_FALSE(shift->bounds_overrides.contains(offset));
    EXPECT_TRUE(std::isfinite(graph::get_component_as_normalized_f64(*shift, scale, 0)));

    pyr_test::Log_Capture logs;
    std::unique_ptr<graph::Graph_Context> back = round_trip(*context);
    ASSERT_TRUE(back);
    auto* shift_back = first<graph::Node_Time_Shift>(*back);
    auto* math_back = first<graph::Node_Math>(*back);
    EXPECT_FALSE(shift_back->bounds_overrides.contains(scale));
    EXPECT_EQ(shift_back->offset, 0);  // the default
    EXPECT_EQ(math_back->ins[1], (std::array<double, 3>{0, 0.5, 0}));
    for (const auto& [index, range] : shift_back->bounds_overrides)
        EXPECT_TRUE(std::isfinite(range.lower) && std::isfinite(range.upper));
    EXPECT_TRUE(logs.has("not finite"));
}

TEST_F(Hostile_Graph, ALongChainLinkedAgainstNodeOrderRoundTrips) {
    // Each node feeds the one before it, so every link record joins a new
    // node to the far end of what is already linked: restoring it link by
    // link with a cycle walk each was quadratic (and deep). 100,000 nodes
    // read back with every link, and the image they write is the same.
    constexpr int n = 100000;
    std::vector<graph::Node_Combine*> chain;
    chain.reserve(n);
    for (int i = 0; i < n; ++i) chain.push_back(add<graph::Node_Combine>(*context));
    for (int i = 0; i + 1 < n; ++i) graph::link_pin(chain[i + 1]->outputs[0].get(), chain[i]->inputs[0].get());

    const auto bytes = serialize::write_graph_context_to_bytes(*context, false);
    ASSERT_TRUE(bytes);
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry);
    ASSERT_EQ(read.error, serialize::Reader_Error::None);
    ASSERT_EQ(read.context->nodes.size(), size_t{n});
    size_t links = 0;
    for (graph::Node* node : read.context->nodes) links += node->outputs[0]->raw_links.size();
    EXPECT_EQ(links, size_t{n - 1});
    EXPECT_EQ(serialize::write_graph_context_to_bytes(*read.context, false), bytes);
}

TEST_F(Hostile_Graph, LinksThatCloseACycleInAFileAreDropped) {
    // Rings written straight into a graph (as a crafted file holds them):
    // after reading, exactly one link of each ring is gone, the rest stay,
    // and nothing is upstream of itself.
    for (int size : {2, 3, 5000}) {
        SCOPED_TRACE(size);
        graph::Graph_Context ctx(&registry);
        std::vector<graph::Node_Combine*> ring;
        for (int i = 0; i < size; ++i) ring.push_back(add<graph::Node_Combine>(ctx));
        for (int i = 0; i < size; ++i)
            graph::link_pin(ring[i]->outputs[0].get(), ring[(i + 1) % size]->inputs[0].get());
        const auto bytes = serialize::write_graph_context_to_bytes(ctx, false);
        ASSERT_TRUE(bytes);
        serialize::Read_Result read = serialize::read_graph_context_from_bytes(*bytes, registry);
        ASSERT_TRUE(read.context);
        size_t links = 0;
        for (graph::Node* node : read.context->nodes) links += node->outputs[0]->raw_links.size();
        EXPECT_EQ(links, size_t(size - 1));
        std::vector<graph::Node*> all(read.context->nodes.begin(), read.context->nodes.end());
        EXPECT_EQ(graph::unlink_cycles(all), 0u);  // nothing left to break
    }
}

TEST_F(Hostile_Graph, UnlinkCyclesLeavesAnAcyclicGraph) {
    // Two rings sharing a node, plus links into them from outside: the walk
    // drops one link per independent cycle and keeps the rest.
    graph::Graph_Context ctx(&registry);
    std::vector<graph::Node_Combine*> n;
    for (int i = 0; i < 6; ++i) n.push_back(add<graph::Node_Combine>(ctx));
    auto link = [&](int a, int b, size_t in) { graph::link_pin(n[a]->outputs[0].get(), n[b]->inputs[in].get()); };
    link(0, 1, 0);
    link(1, 2, 0);
    link(2, 0, 0);  // ring 0-1-2
    link(2, 3, 0);
    link(3, 0, 1);  // ring 0-1-2-3
    link(4, 1, 1);  // from outside
    link(1, 5, 0);  // to outside
    std::vector<graph::Node*> all(ctx.nodes.begin(), ctx.nodes.end());
    EXPECT_EQ(graph::unlink_cycles(all), 2u);
    EXPECT_EQ(graph::unlink_cycles(all), 0u);
    for (graph::Node* node : all) {
        std::vector<graph::Node*> down;
        graph::get_all_connected_graph_nodes_no_duplicate(node, graph::Direction::Downstream, down, true);
        // The node itself comes first; a cycle would bring it back.
        EXPECT_EQ(std::count(down.begin(), down.end(), node), 1);
        for (size_t i = 1; i < down.size(); ++i)
            for (const auto& out : down[i]->outputs)
                for (graph::Pin* p : out->raw_links) EXPECT_NE(p->parent, node);
    }
    EXPECT_EQ(n[4]->outputs[0]->raw_links.size(), 1u);
    EXPECT_EQ(n[5]->inputs[0]->raw_links.size(), 1u);
}

TEST_F(Hostile_Graph, AnImageOfManyBareNodesIsRefusedWithinTheBudget) {
    // 100,000 records of 56 bytes would make gigabytes of nodes; the read
    // charges every node it creates and gives up with an error. A few
    // thousand bare records (well inside the budget) still load.
    {
        pyr_test::Log_Capture logs;
        const auto image = pyr_test::bare_node_image("Node_Color_Gradient", 100000);
        serialize::Read_Result read = serialize::read_graph_context_from_bytes(image, registry);
        EXPECT_EQ(read.error, serialize::Reader_Error::Invalid_Data);
        EXPECT_FALSE(read.context);
        EXPECT_TRUE(logs.has("more nodes than it can hold"));
    }
    {
        // A Color: Gradient node holds its baked table of 256 colours
        // (8 KiB) in its own struct: 12,000 of them take about 106 MB, more
        // than the budget of their 0.7 MB image (about 78 MB). The charge
        // per node must cover that, or such an image loads at twice its
        // budget.
        pyr_test::Log_Capture logs;
        const auto image = pyr_test::bare_node_image("Node_Color_Gradient", 12000);
        ASSERT_GT(12000 * sizeof(graph::Node_Color_Gradient), 16 * image.size() + (size_t{64} << 20));
        serialize::Read_Result read = serialize::read_graph_context_from_bytes(image, registry);
        EXPECT_EQ(read.error, serialize::Reader_Error::Invalid_Data);
        EXPECT_TRUE(logs.has("more nodes than it can hold"));
    }
    const auto image = pyr_test::bare_node_image("Node_Color_Gradient", 2000);
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(image, registry);
    EXPECT_EQ(read.error, serialize::Reader_Error::None);
    ASSERT_TRUE(read.context);
    EXPECT_EQ(read.context->nodes.size(), 2000u);
}

TEST_F(Hostile_Graph, EachKindOfSkipIsLoggedOnceWithACount) {
    // Every entry of the first node's parameter list points at the second
    // node's records: one line for the lot, naming the first and counting
    // the rest.
    auto* a = add<graph::Node_Midi>(*context);
    add<graph::Node_Midi>(*context);
    const int64_t parameters = a->info->parameter_count;
    ASSERT_GT(parameters, 1);
    auto bytes = serialize::write_graph_context_to_bytes(*context, false);
    ASSERT_TRUE(bytes);
    std::vector<uint8_t>& b = *bytes;
    const uint32_t nodes = qse::load_le<uint32_t>(b.data() + 28);
    std::memcpy(b.data() + nodes + 56 + 24, b.data() + nodes + 112 + 24, 8);
    qse::store_le<uint32_t>(b.data() + 24, 0);

    pyr_test::Log_Capture logs;
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(b, registry);
    ASSERT_TRUE(read.context);
    const auto matched = std::count_if(logs.lines.begin(), logs.lines.end(), [](const std::string& l) {
        return l.find("unable to match parameter to node") != std::string::npos;
    });
    EXPECT_EQ(matched, 1);
    EXPECT_TRUE(logs.has(fmt::format("(and {} more like it)", parameters - 1)));
    // The caller learns how many records were left out, in words for the user.
    EXPECT_EQ(read.dropped, uint64_t(parameters));
    EXPECT_EQ(read.dropped_text,
              fmt::format("{} parameter values did not belong to their nodes and were dropped.\n", parameters));
}

}  // namespace
