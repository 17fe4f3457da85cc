#include "graph/links.hpp"

#include "graph_nodes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sample;
using graph::Input_Pin;
using graph::Output_Pin;

class Links : public Graph_Test {
protected:
    std::string reason(Output_Pin* o, Input_Pin* i, bool replacing) {
        graph::Link_Check check = graph::can_link_pin_reason(registry, *o, *i, replacing);
        return check.can_link ? "ok" : check.reason;
    }
};

const graph::Pin* checked_output = nullptr;
graph::Link_Check record_output(const Output_Pin& out, const Input_Pin&) {
    checked_output = &out;
    return {true, {}};
}

graph::Link_Check refuse_into_input_b(const Output_Pin&, const Input_Pin& in) {
    if (in.info->label == "Input B") return {false, "Output pin is not compatible with node"};
    return {true, {}};
}

TEST_F(Links, EveryRefusalReason) {
    Node_Target* a = add<Node_Target>("A");
    Node_Target* b = add<Node_Target>("B");
    Node_Target* c = add<Node_Target>("C");
    Node_Target* d = add<Node_Target>("D");
    Node_Source* m = add_source("M", {});
    Node_Paint* paint = add<Node_Paint>("P");
    Node_Paint* paint2 = add<Node_Paint>("P2");
    graph::link_pin(out(a), in(b));
    graph::link_pin(out(b), in(c));
    graph::link_pin(out(a, 1), in(d, 1));  // a single-link output and a single-link input, both used
    Input_Pin* gradient = graph::add_parameter_pin(*c, T_Gradient);
    Input_Pin* paint2_color = graph::add_parameter_pin(*paint2, 0);

    struct Case {
        const char* what;
        Output_Pin* o;
        Input_Pin* i;
        bool replacing;
        std::string expected;
    } cases[] = {
        {"same link again", out(a), in(b), false, "Connection already exists"},
        {"same link again, replacing", out(a), in(b), true, "Connection already exists"},
        {"A reaches C through B", out(a), in(c), false, "Effective connection already exists"},
        {"A to C replacing", out(a), in(c), true, "ok"},
        {"own input", out(a), in(a), false, "Pins share the same parent"},
        {"used single-link input", out(b), in(d, 1), false, "Input can only have one connection"},
        {"used single-link input, replacing", out(b), in(d, 1), true, "ok"},
        {"used single-link output", out(a, 1), in(c, 0), false, "Output can only have one connection"},
        {"target on a gradient pin", out(d), gradient, false, "Node is not compatible with input pin"},
        {"modulator on a gradient pin", out(m), gradient, false, "ok"},
        {"paint reaches targets only", out(paint), paint2_color, false, "Output pin is not compatible with node"},
        {"back from C to A", out(c), in(a), false, "Connection would result in a cycle"},
        {"back from C to A, replacing", out(c), in(a), true, "Connection would result in a cycle"},
    };
    for (const Case& k : cases) EXPECT_EQ(reason(k.o, k.i, k.replacing), k.expected) << k.what;

    // The application's rule is asked last.
    registry.check_pin_compatibility = refuse_into_input_b;
    EXPECT_EQ(reason(out(c), in(d, 1), true), "Output pin is not compatible with node");
    EXPECT_EQ(reason(out(c), in(d, 0), false), "ok");
    EXPECT_EQ(reason(out(c), in(a), false), "Connection would result in a cycle");
}

TEST_F(Links, ReplacingASingleLinkInput) {
    Node_Target* a = add<Node_Target>("A");
    Node_Target* b = add<Node_Target>("B");
    Node_Target* c = add<Node_Target>("C");
    graph::link_pin(out(a), in(c, 1));
    graph::Link_Check check = graph::try_link_pin(registry, out(b), in(c, 1), true);
    EXPECT_TRUE(check.can_link);
    ASSERT_EQ(in(c, 1)->raw_links.size(), 1u);
    EXPECT_EQ(in(c, 1)->raw_links[0], out(b));
    EXPECT_TRUE(out(a)->raw_links.empty());
    EXPECT_EQ(out(b)->raw_links, std::vector<graph::Pin*>{in(c, 1)});
}

TEST_F(Links, CyclesAcrossPassthroughPins) {
    Node_Target* a = add<Node_Target>("A");
    Node_Reroute* r = add<Node_Reroute>("R");
    Node_Target* b = add<Node_Target>("B");
    ASSERT_EQ(out(r)->passthrough, in(r));
    // A -> R -> B: B's input is effectively fed by A.
    graph::link_pin(out(a), in(r));
    graph::link_pin(out(r), in(b));
    EXPECT_EQ(graph::resolve_first_input_pin_link(*in(b)), out(a));
    EXPECT_EQ(graph::resolve_links(*in(b)), std::vector<graph::Pin*>{out(a)});

    EXPECT_EQ(reason(out(b), in(a), true), "Connection would result in a cycle");
    EXPECT_EQ(reason(out(b), in(r), true), "Connection would result in a cycle");
    // The reroute's output stands for A's output.
    EXPECT_EQ(reason(out(r), in(a), true), "Pins share the same parent");
    EXPECT_EQ(reason(out(a), in(b), false), "Effective connection already exists");

    // The application's rule sees the pins the reroute stands for.
    Node_Target* x = add<Node_Target>("X");
    registry.check_pin_compatibility = record_output;
    EXPECT_EQ(reason(out(r), in(x), false), "ok");
    EXPECT_EQ(checked_output, out(a));
    registry.check_pin_compatibility = nullptr;

    // Drawing A -> B directly replaces the link through the reroute.
    EXPECT_TRUE(graph::try_link_pin(registry, out(a), in(b), true).can_link);
    EXPECT_EQ(in(b)->raw_links, std::vector<graph::Pin*>{out(a)});
    EXPECT_TRUE(out(r)->raw_links.empty());
    EXPECT_EQ(out(a)->raw_links.size(), 2u);
}

TEST_F(Links, UnfedPassthroughSkipsTheTypeTests) {
    Node_Reroute* r = add<Node_Reroute>("R");
    Node_Target* t = add<Node_Target>("T");
    Input_Pin* gradient = graph::add_parameter_pin(*t, T_Gradient);
    EXPECT_EQ(graph::resolve_link(out(r), true), out(r));
    EXPECT_EQ(graph::resolve_link(out(r), false), nullptr);
    EXPECT_EQ(reason(out(r), gradient, false), "ok");
    EXPECT_TRUE(graph::resolve_links(*in(r)).empty());

    // Fed by a target, the reroute's output is refused like the target's.
    Node_Target* feed = add<Node_Target>("F");
    graph::link_pin(out(feed), in(r));
    EXPECT_EQ(reason(out(r), gradient, false), "Node is not compatible with input pin");
}

TEST_F(Links, UnlinkMovesTheLastLinkIntoTheGap) {
    Node_Target* a = add<Node_Target>("A");
    Node_Target* b = add<Node_Target>("B");
    Node_Target* c = add<Node_Target>("C");
    Node_Target* d = add<Node_Target>("D");
    graph::link_pin(out(a), in(b));
    graph::link_pin(out(a), in(c));
    graph::link_pin(out(a), in(d));
    graph::unlink_pin(out(a), in(b));
    EXPECT_EQ(out(a)->raw_links, (std::vector<graph::Pin*>{in(d), in(c)}));
    EXPECT_TRUE(in(b)->raw_links.empty());
}

TEST_F(Links, ParameterPins) {
    Node_Target* t = add<Node_Target>("T");
    Input_Pin* p5 = graph::add_parameter_pin(*t, 5);
    Input_Pin* p2 = graph::add_parameter_pin(*t, 2);
    ASSERT_EQ(t->inputs.size(), 4u);
    EXPECT_EQ(t->inputs[0]->info->label, "Input A");
    EXPECT_EQ(t->inputs[1]->info->label, "Input B");
    EXPECT_EQ(t->inputs[2].get(), p2);
    EXPECT_EQ(t->inputs[3].get(), p5);
    EXPECT_EQ(t->parameter_pins.at(2), p2);
    EXPECT_EQ(graph::get_parameter_override(*t, 2), graph::Parameter_Override::Pin);

    // The description follows the parameter's type.
    struct Case {
        int64_t index;
        const std::vector<graph::Type_Id>* types;
        bool singleton;
    } cases[] = {
        {T_Value, &registry.compatible_types_modulator, false},
        {T_Flag, &registry.compatible_types_modulator, false},
        {T_Mode, &registry.compatible_types_modulator, false},
        {T_Count, &registry.compatible_types_modulator, false},
        {T_Vec4, &registry.compatible_types_modulator, false},
        {T_Rgba, &registry.compatible_types_color, false},
        {T_Rgb, &registry.compatible_types_color, false},
        {T_Gradient, &registry.compatible_types_color_gradient, true},
        {T_Text, nullptr, false},
        {T_Two_Flags, nullptr, false},
    };
    for (const Case& k : cases) {
        if (!t->parameter_pins.contains(k.index)) graph::add_parameter_pin(*t, k.index);
        const graph::Pin_Info_Base& info = *t->parameter_pins.at(k.index)->info;
        EXPECT_EQ(info.label, target.parameters[static_cast<size_t>(k.index)].label) << k.index;
        EXPECT_EQ(info.description, "Parameter override");
        EXPECT_EQ(info.param_idx, k.index + 1);
        EXPECT_TRUE(info.unique);
        EXPECT_EQ(info.singleton, k.singleton) << k.index;
        EXPECT_EQ(info.compatible_types, k.types ? *k.types : std::vector<graph::Type_Id>{}) << k.index;
    }
    // Still in parameter order behind the own inputs.
    for (size_t i = 3; i < t->inputs.size(); ++i)
        EXPECT_LT(t->inputs[i - 1]->info->param_idx, t->inputs[i]->info->param_idx);

    // Removing a parameter pin takes its links along.
    Node_Source* m = add_source("M", {});
    drive(m, t, 2);
    graph::remove_parameter_pin(*t, 2);
    EXPECT_FALSE(t->parameter_pins.contains(2));
    EXPECT_TRUE(out(m)->raw_links.empty());
    EXPECT_EQ(std::count_if(t->inputs.begin(), t->inputs.end(), [&](const auto& p) { return p.get() == p2; }), 0);
}

TEST_F(Links, LinkAllCompatibleNodes) {
    Node_Target* sink = add<Node_Target>("Sink");
    Node_Target* a = add<Node_Target>("A");
    Node_Target* b = add<Node_Target>("B");
    // Into the single-link input: the first compatible output only.
    std::vector<graph::Node*> feeders = {a, b};
    graph::link_all_compatible_nodes(registry, graph::Any_Pin_Ptr::input(in(sink, 1)), feeders);
    EXPECT_EQ(in(sink, 1)->raw_links, std::vector<graph::Pin*>{out(a, 0)});

    // From an output: every input that allows it (not the used single input).
    Node_Target* src = add<Node_Target>("Src");
    std::vector<graph::Node*> sinks = {sink, a};
    graph::link_all_compatible_nodes(registry, graph::Any_Pin_Ptr::output(out(src)), sinks);
    EXPECT_EQ(out(src)->raw_links, (std::vector<graph::Pin*>{in(sink, 0), in(a, 0), in(a, 1)}));
}

TEST_F(Links, Queries) {
    Node_Target* a = add<Node_Target>("A");
    Node_Target* b = add<Node_Target>("B");
    Node_Reroute* r = add<Node_Reroute>("R");
    Node_Target* c = add<Node_Target>("C");
    Node_Target* d = add<Node_Target>("D");
    graph::link_pin(out(a), in(b));
    graph::link_pin(out(b), in(r));
    graph::link_pin(out(r), in(c));
    graph::link_pin(out(a), in(c, 1));
    graph::link_pin(out(c), in(d));

    EXPECT_EQ(graph::find_input_pin_by_label(*c, "Input B"), in(c, 1));
    EXPECT_EQ(graph::find_input_pin_by_label(*c, "input b"), nullptr);

    // C's input is fed by B through the reroute; B's output goes to the
    // reroute's input, which stands for nothing else.
    EXPECT_TRUE(graph::are_nodes_directly_connected(*c, *b));
    EXPECT_FALSE(graph::are_nodes_directly_connected(*b, *c));
    EXPECT_FALSE(graph::are_nodes_directly_connected(*b, *d));

    EXPECT_TRUE(graph::is_pin_connected_to_node(*out(a), *d));
    EXPECT_TRUE(graph::is_pin_connected_to_node(*out(b), *d));
    EXPECT_FALSE(graph::is_pin_connected_to_node(*out(d), *a));

    std::vector<graph::Node*> down;
    graph::get_all_connected_graph_nodes_no_duplicate(a, graph::Direction::Downstream, down, false);
    // C is reached twice (through the reroute and directly) and listed once.
    EXPECT_EQ(down, (std::vector<graph::Node*>{a, b, r, c, d}));

    b->on = false;
    std::vector<graph::Node*> up;
    graph::get_all_connected_graph_nodes_no_duplicate(d, graph::Direction::Upstream, up, false);
    // Upstream the reroute's output resolves to B's: passed through, not listed.
    EXPECT_EQ(up, (std::vector<graph::Node*>{d, c, a}));
    up.clear();
    graph::get_all_connected_graph_nodes_no_duplicate(d, graph::Direction::Upstream, up, true);
    EXPECT_EQ(up, (std::vector<graph::Node*>{d, c, b, a}));
}

// A graph read from a damaged file may hold cycles and self-links that the
// link rules would have refused; every walk must still end.
TEST_F(Links, CyclesAndSelfLinksFromAFileDoNotHangTheWalks) {
    Node_Target* a = add<Node_Target>("A");
    Node_Target* b = add<Node_Target>("B");
    graph::link_pin(out(a), in(b));
    graph::link_pin(out(b), in(a));
    graph::link_pin(out(a), in(a, 1));  // self-link

    EXPECT_EQ(graph::find_first_node_recursive<Node_Source>(a), nullptr);
    EXPECT_EQ(graph::find_first_node_recursive<Node_Source>(a, graph::Direction::Downstream), nullptr);
    std::vector<graph::Node*> all;
    graph::get_all_connected_graph_nodes_no_duplicate(a, graph::Direction::Upstream, all, true);
    EXPECT_EQ(all, (std::vector<graph::Node*>{a, b}));
    Node_Target* x = add<Node_Target>("X");
    EXPECT_FALSE(graph::is_pin_connected_to_node(*out(x), *a));
    EXPECT_EQ(reason(out(x), in(a), false), "ok");
    EXPECT_EQ(reason(out(a), in(x), false), "ok");
    EXPECT_EQ(reason(out(a), in(b, 1), false), "Connection would result in a cycle");

    // Two reroutes feeding each other: nothing to resolve.
    Node_Reroute* r1 = add<Node_Reroute>("R1");
    Node_Reroute* r2 = add<Node_Reroute>("R2");
    graph::link_pin(out(r1), in(r2));
    graph::link_pin(out(r2), in(r1));
    EXPECT_EQ(graph::resolve_link(out(r1), false), nullptr);
    EXPECT_EQ(graph::resolve_link(out(r1), true), out(r1));
    EXPECT_EQ(reason(out(r1), in(b), false), "ok");

    // The loader's entry point refuses what the rules refuse.
    Node_Target* e = add<Node_Target>("E");
    Node_Target* f = add<Node_Target>("F");
    graph::link_pin(out(e), in(f));
    EXPECT_EQ(graph::try_link_pin(registry, out(f), in(e), true).reason, "Connection would result in a cycle");
    EXPECT_EQ(graph::try_link_pin(registry, out(e), in(e), true).reason, "Pins share the same parent");
    EXPECT_EQ(graph::try_link_pin(registry, out(e), in(f), true).reason, "Connection already exists");
    EXPECT_TRUE(in(e)->raw_links.empty());
    EXPECT_EQ(in(f)->raw_links.size(), 1u);

    // Deleting a node with a self-link leaves no link behind.
    context.nodes.erase(std::find(context.nodes.begin(), context.nodes.end(), a));
    graph::delete_node(a);
    EXPECT_TRUE(in(b)->raw_links.empty());
    EXPECT_TRUE(out(b)->raw_links.empty());
}

TEST(GraphLinksDeathTest, ProgrammingErrorsStop) {
    auto unlinked = [] {
        graph::Output_Pin o;
        graph::Input_Pin i;
        graph::unlink_pin(&o, &i);
    };
    EXPECT_DEATH(unlinked(), "not linked");
}

}  // namespace
