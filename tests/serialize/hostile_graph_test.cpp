// Project files built to hurt: very deep chains of modulators, and bounds and
// values that are not finite. They load and update without exhausting the
// stack and without putting inf or NaN into a field.

#include "serialize/reader.hpp"
#include "serialize/writer.hpp"

#include "expr_lang/expr_lang.hpp"
#include "graph/color_nodes.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_types.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class Hostile_Graph : public ::testing::Test {
protected:
    graph::Registry registry;
    std::unique_ptr<graph::Graph_Context> context;

    void SetUp() override {
        expr_lang::init_function_maps();
        nodes::registry_init(registry);
        context = std::make_unique<graph::Graph_Context>(&registry);
    }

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

}  // namespace
