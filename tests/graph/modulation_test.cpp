/*
 * Runs modulation end to end on small graphs and checks what each update writes into the driven
 * parameters. Modulator outputs, nominally -1 to 1, are summed per component, turned into a
 * normalized 0 to 1 position and then mapped into the parameter's bounds. The tests pair the
 * resulting values with call counters and an event log, because how often and in what order nodes
 * are evaluated matters as much as the numbers. The later tests cover the neighbouring features
 * that share a parameter with modulation: automation, input pins, randomization and the comparison
 * of one graph with another.
 */
#include "graph/modulation.hpp"

#include "graph_nodes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace sample;

class Modulation : public Graph_Test {
protected:
    void SetUp() override {
        Graph_Test::SetUp();
        // The target is added before any modulator, so it comes first in node order; the event
        // list in UpdateOrder relies on this.
        t = add<Node_Target>("T");
    }
    Node_Target* t = nullptr;
};

// The expected values follow (output + 1) / 2, held to 0..1 and scaled to the parameter's 0..10.
// Output 0.5 gives 0.75 and so 7.5, output 3 is held at 10, and a NaN ends at the lower bound
// instead of reaching the parameter.
TEST_F(Modulation, OneModulatorMapsItsOutputIntoTheBounds) {
    Node_Source* m = add_source("M", {});
    drive(m, t, T_Value);
    struct Case {
        double output;
        double value;
    } cases[] = {{0, 5}, {-1, 0}, {1, 10}, {3, 10}, {-7, 0}, {0.5, 7.5}, {std::nan(""), 0}};
    for (const Case& c : cases) {
        m->offset = {c.output, c.output, c.output};
        graph::update_graph(context, 0);
        EXPECT_DOUBLE_EQ(t->value, c.value) << c.output;
    }
    // Modulation bounds narrow the range: output 1 writes their upper end.
    graph::set_component_modulation_bounds(*t, T_Value, 0, 0.2, 0.4);
    // The normalized position 1 now lands on 0.4, the upper modulation bound, and 0.4 of 0..10 is
    // 4.
    m->offset = {1, 1, 1};
    graph::update_graph(context, 0);
    EXPECT_DOUBLE_EQ(t->value, 4);
}

TEST_F(Modulation, SeveralModulatorsAddBeforeTheMapping) {
    Node_Source* m1 = add_source("M1", {0.5, 0.5, 0.5});
    Node_Source* m2 = add_source("M2", {0.5, 0.5, 0.5});
    drive(m1, t, T_Value);
    drive(m2, t, T_Value);
    graph::update_graph(context, 0);
    // The sum 0.5 + 0.5 = 1 is mapped once, to 10. Mapping each output by itself would give 7.5
    // twice.
    EXPECT_DOUBLE_EQ(t->value, 10);
    m2->offset = {-0.5, -0.5, -0.5};
    graph::update_graph(context, 0);
    EXPECT_DOUBLE_EQ(t->value, 5);

    // A disabled or switched-off modulator adds nothing.
    m2->disabled = true;
    // With m2 out of the sum only 0.5 is left, which maps to 7.5.
    graph::update_graph(context, 0);
    EXPECT_DOUBLE_EQ(t->value, 7.5);
    m1->on = false;
    // With no active modulator left the parameter must not be written at all. A sum of zero would
    // be mapped to 5 and overwrite the 3.
    t->value = 3;  // the user's value stays
    graph::update_graph(context, 0);
    EXPECT_DOUBLE_EQ(t->value, 3);
    // The counters show that an inactive modulator is not even evaluated: m1 took part in three
    // updates, m2 in two.
    EXPECT_EQ(m1->output_calls, 3);
    EXPECT_EQ(m2->output_calls, 2);
}

TEST_F(Modulation, ComponentsBooleansAndEnumerations) {
    Node_Source* m = add_source("M", {0.5, -0.5, 1});
    for (int64_t index : {T_Rgba, T_Vec4, T_Rgb, T_Count}) drive(m, t, index);
    // Starts the vector away from the expected result, so the 0 in its fourth component must have
    // been written. The source supplies three components, and the missing one does not simply keep
    // its old value.
    t->vec4 = {1, 1, 1, 1};
    graph::update_graph(context, 0);
    EXPECT_EQ(t->rgba, (graph::Color_Rgba{0.75, 0.25, 1, 1}));  // alpha opaque
    EXPECT_EQ(t->vec4, (std::array<double, 4>{0.75, 0.25, 1, 0}));  // fourth at its lower bound
    EXPECT_EQ(t->rgb, (graph::Color_Rgb{0.75, 0.25, 1}));
    EXPECT_DOUBLE_EQ(t->count.value, 7.5);  // no rounding

    Node_Source* b = add_source("B", {-0.2, 0, 0});
    drive(b, t, T_Flag);
    drive(b, t, T_Mode);
    // A boolean turns true from the normalized middle upwards: -0.2 maps to 0.4 and is false, 0
    // maps to 0.5 and is true. For the enumeration the top of the range selects Circle and the
    // bottom Star.
    struct Case {
        double output;
        bool flag;
        Shape_Mode mode;
    } cases[] = {{-0.2, false, Shape_Mode::Square}, {0, true, Shape_Mode::Square}, {1, true, Shape_Mode::Circle},
                 {-1, false, Shape_Mode::Star}};
    for (const Case& c : cases) {
        b->offset[0] = c.output;
        graph::update_graph(context, 0);
        EXPECT_EQ(t->flag, c.flag) << c.output;
        EXPECT_EQ(t->mode, c.mode) << c.output;
    }
}

TEST_F(Modulation, OneOutputPerModulatorPerUpdate) {
    Node_Source* m = add_source("M", {0.1, 0.2, 0.3});
    Node_Target* u = add<Node_Target>("U");
    // Five links to one target and a sixth to another must share a single evaluation within an
    // update; the next update evaluates afresh.
    for (int64_t index : {T_Value, T_Flag, T_Mode, T_Count, T_Vec4}) drive(m, t, index);
    drive(m, u, T_Value);
    graph::update_graph(context, 0);
    EXPECT_EQ(m->output_calls, 1);
    graph::update_graph(context, 1);
    EXPECT_EQ(m->output_calls, 2);
}

// The order of one update: automation, then modulation (a modulator's own
// inputs before its output), then update and update_from_time of every
// node in node order, disabled and switched-off ones too.
TEST_F(Modulation, UpdateOrder) {
    Node_Source* m1 = add_source("M1", {}, 0.1);
    Node_Source* m2 = add_source("M2", {0.2, 0, 0}, 0);
    Node_Target* off = add<Node_Target>("Off");
    off->on = false;
    drive(m1, t, T_Value);
    // Parameter 0 of a source is its frequency, so M2 feeds M1, which in turn feeds T.
    drive(m2, m1, 0);
    // M2's automated frequency shows that automation comes first.
    graph::add_parameter_automation(*m2, 0);
    m2->frequency = 4;
    // Stores the 4 in the automation. The field is then reset to 0, so an output logged with f=4
    // proves that the automation was applied before M2 was evaluated.
    graph::commit_current_parameter_value_to_automation(*m2, 0, 0, 0);
    m2->frequency = 0;
    // Drops whatever the setup logged, so the list below holds this one update only.
    events().clear();

    graph::update_graph(context, 0.5);
    // M2 outputs 0.2 -> normalized 0.6 -> M1's frequency 6 -> M1 outputs 0.6.
    EXPECT_DOUBLE_EQ(m1->frequency, 6);
    // M1's 0.6 maps to 0.8, and so to 8 in T's 0..10.
    EXPECT_DOUBLE_EQ(t->value, 8);
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "output M2 f=4.000000 t=0.500000",
                            "output M1 f=6.000000 t=0.500000",
                            "update T",
                            "update_from_time T t=0.500000",
                            "update M1",
                            "update_from_time M1 t=0.500000",
                            "update M2",
                            "update_from_time M2 t=0.500000",
                            "update Off",
                            "update_from_time Off t=0.500000",
                        }));

    // The result follows chains: M2 reaches T only through M1, yet T's value is reported as well.
    std::set<std::pair<graph::Node*, int64_t>> driven = graph::get_modulated_parameters(*m2);
    EXPECT_EQ(driven, (std::set<std::pair<graph::Node*, int64_t>>{{m1, 0}, {t, T_Value}}));
    EXPECT_EQ(graph::get_modulated_parameters(*m1), (std::set<std::pair<graph::Node*, int64_t>>{{t, T_Value}}));
}

TEST_F(Modulation, ChainsAreEvaluatedOncePerNode) {
    // Forty layers of two modulators, each driven by both of the layer
    // before: followed link by link that is 2^40 evaluations.
    std::vector<Node_Source*> layer = {add_source("L0a", {0.1, 0, 0}), add_source("L0b", {-0.1, 0, 0})};
    // Keeps every modulator of every layer, 80 in all, for the count at the end; layer itself
    // holds only the newest two.
    std::vector<Node_Source*> all = layer;
    for (int k = 1; k < 40; ++k) {
        std::vector<Node_Source*> next = {add_source("a", {}, 0.1), add_source("b", {}, -0.1)};
        for (Node_Source* n : next)
            for (Node_Source* p : layer) drive(p, n, 0);
        all.insert(all.end(), next.begin(), next.end());
        layer = next;
    }
    drive(layer[0], t, T_Value);
    drive(layer[1], t, T_Value);
    graph::update_graph(context, 0);
    for (Node_Source* n : all) EXPECT_EQ(n->output_calls, 1) << n->label;
}

// Cycles cannot be linked, but a damaged file can hold them: the update
// must end, with every modulator evaluated once.
TEST_F(Modulation, CyclesOfModulatorsFromAFileEnd) {
    Node_Source* m1 = add_source("M1", {0.2, 0, 0}, 0.01);
    Node_Source* m2 = add_source("M2", {0.3, 0, 0}, 0.01);
    Node_Source* self = add_source("S", {0.4, 0, 0}, 0.01);
    // Links the pins directly, so m1 and m2 drive each other and the third source drives itself.
    graph::link_pin(out(m2), graph::add_parameter_pin(*m1, 0));
    graph::link_pin(out(m1), graph::add_parameter_pin(*m2, 0));
    graph::link_pin(out(self), graph::add_parameter_pin(*self, 0));
    drive(m1, t, T_Value);
    graph::update_graph(context, 0);
    EXPECT_EQ(m1->output_calls, 1);
    EXPECT_EQ(m2->output_calls, 1);
    // This source is not connected to the target. It is evaluated because its own frequency is
    // modulated, by itself.
    EXPECT_EQ(self->output_calls, 1);
    // Only a lower limit is checked, since the exact value depends on where the cycle is cut. An
    // output of 0 would give 5, and m1's offset of 0.2 already lifts the result above that.
    EXPECT_GT(t->value, 5);
    // Following the driven parameters must end on a cycle too.
    EXPECT_FALSE(graph::get_modulated_parameters(*m1).empty());
}

TEST_F(Modulation, PinsOfHiddenParametersAreRemoved) {
    Node_Source* m = add_source("M", {});
    drive(m, t, T_Extra);
    drive(m, t, T_Value);  // listed as "#attention value with a note"
    drive(m, t, T_Text);   // a text pin from a file: kept, and left alone
    graph::update_graph(context, 0);
    EXPECT_EQ(t->parameter_pins.size(), 3u);
    EXPECT_EQ(t->text, "words");

    t->mode = Shape_Mode::Star;  // hides "extra"
    graph::update_graph(context, 0);
    EXPECT_FALSE(t->parameter_pins.contains(T_Extra));
    EXPECT_TRUE(t->parameter_pins.contains(T_Value));
    // Removing the pin also takes it out of the node's input list, leaving the target's two own
    // inputs and the two remaining parameter pins.
    EXPECT_EQ(t->inputs.size(), 4u);
    // The modulator's output must drop its link to the removed pin as well, or it would keep
    // referring to an input that is gone.
    EXPECT_EQ(out(m)->raw_links.size(), 2u);
}

TEST_F(Modulation, AnotherTimeUsesAFreshEvaluation) {
    Node_Source* m = add_source("M", {1, 1, 1});
    drive(m, t, T_Value);
    graph::update_graph(context, 0);
    events().clear();
    t->value = 0;
    // Evaluates a single parameter at a time other than that of the last update. The output cached
    // for time 0 must not be reused, which the logged t=2.500000 shows.
    graph::update_parameter_automation_and_modulation(*t, T_Value, 2.5);
    EXPECT_DOUBLE_EQ(t->value, 10);
    EXPECT_EQ(events(), std::vector<std::string>{"output M f=1.000000 t=2.500000"});
    graph::update_parameter_automation_and_modulation(*t, T_Flag, 2.5);  // no override: nothing
    EXPECT_EQ(events().size(), 1u);

    // Two calls that share one cache at the same time cost one evaluation, so the log grows from
    // one entry to two.
    graph::Modulation_Cache cache;
    graph::update_parameter_modulation(*t, T_Value, &cache, 3);
    graph::update_parameter_modulation(*t, T_Value, &cache, 3);
    EXPECT_EQ(events().size(), 2u);
    ASSERT_NE(cache.find(m), nullptr);
    EXPECT_EQ((*cache.find(m))[0], 1);
    // The target is no modulator, so the cache has no entry for it.
    EXPECT_EQ(cache.find(t), nullptr);
}

TEST_F(Modulation, OverrideCycle) {
    using graph::Parameter_Override;
    auto current = [&] { return graph::get_parameter_override(*t, T_Value); };
    graph::cycle_parameter_override(*t, T_Value, false);
    EXPECT_EQ(current(), Parameter_Override::Automation);
    graph::cycle_parameter_override(*t, T_Value, false);
    EXPECT_EQ(current(), Parameter_Override::Pin);
    // Each step removes the previous override: moving on to Pin drops the automation entry.
    EXPECT_FALSE(t->parameter_automation.contains(T_Value));
    graph::cycle_parameter_override(*t, T_Value, false);
    EXPECT_EQ(current(), Parameter_Override::None);
    // The parameter's pin is gone from the inputs, leaving the two the node has by itself.
    EXPECT_EQ(t->inputs.size(), 2u);

    graph::cycle_parameter_override(*t, T_Value, true);  // straight to Pin
    EXPECT_EQ(current(), Parameter_Override::Pin);
    EXPECT_TRUE(t->parameter_automation.empty());
    graph::cycle_parameter_override(*t, T_Value, false);

    // Randomization is not a stop in the cycle, but cycling from it leads back to None.
    graph::add_parameter_randomization(*t, T_Value);
    EXPECT_EQ(current(), Parameter_Override::Randomization);
    graph::cycle_parameter_override(*t, T_Value, false);
    EXPECT_EQ(current(), Parameter_Override::None);
}

TEST_F(Modulation, Randomization) {
    graph::seed_random(7);
    graph::add_parameter_randomization(*t, T_Value);
    // A range of zero width makes the draw predictable: 0.3 of 0..10 is 3, whatever the random
    // numbers are.
    t->parameter_randomization.at(T_Value)[0] = {0.3, 0.3};
    for (int i = 0; i < 5; ++i) {
        graph::randomize_value_for_parameter_randomization(*t, T_Value, 0);
        EXPECT_DOUBLE_EQ(t->value, 3);
    }
    graph::add_parameter_randomization(*t, T_Value);  // replaces: (0, 1) again
    EXPECT_EQ(t->parameter_randomization.at(T_Value)[0], (graph::Range{0, 1}));

    graph::add_parameter_randomization(*t, T_Rgba);
    t->parameter_randomization.at(T_Rgba)[1] = {0.5, 0.6};
    // Values outside the 0..1 bounds show afterwards which components were written.
    t->rgba = {-1, -1, -1, -1};
    // Component -1 stands for all components, each drawn from its own range; only green was
    // narrowed to 0.5..0.6.
    graph::randomize_value_for_parameter_randomization(*t, T_Rgba, -1);
    EXPECT_GE(t->rgba.r, 0);
    EXPECT_GE(t->rgba.g, 0.5);
    EXPECT_LT(t->rgba.g, 0.6);
    EXPECT_GE(t->rgba.a, 0);

    graph::add_parameter_randomization(*t, T_Rgb);
    t->rgb = {-1, -1, -1};
    // With a component index of 1 only green is drawn, and red and blue keep their -1.
    graph::randomize_value_for_parameter_randomization(*t, T_Rgb, 1);
    EXPECT_EQ(t->rgb.r, -1);
    EXPECT_GE(t->rgb.g, 0);
    EXPECT_EQ(t->rgb.b, -1);

    graph::remove_parameter_randomization(*t, T_Rgb);
    // Removing an entry that is not there stops the program, so callers must know that one exists.
    EXPECT_DEATH(graph::remove_parameter_randomization(*t, T_Rgb),
                 "Tried to remove randomization mapping that doesn't exist");
}

TEST_F(Modulation, ChangedParameters) {
    graph::Graph_Context reference(&registry);
    Node_Target* r = graph::new_node<Node_Target>(registry);
    r->id = t->id;
    graph::add_node_without_selecting(reference, r);
    t->text = "other";
    t->count = {9};
    // "value" is listed on its tab through an "#attention" item, which the
    // comparison skips like every tag.
    t->value = 4;
    graph::add_parameter_automation(*t, T_Flag);  // an override: never listed
    t->flag = true;

    // Matched by id: the differing parameters in tab order.
    std::vector<graph::Changed_Parameter> changed = graph::get_all_changed_parameters(context, reference);
    EXPECT_EQ(changed, (std::vector<graph::Changed_Parameter>{{t, T_Text}, {t, T_Count}}));

    // Without a counterpart: every non-default parameter without override.
    r->id = t->id + 1;
    // With a different id and a position too far away, no node in the reference matches the target
    // any more.
    r->pos = {100, 100};
    changed = graph::get_all_changed_parameters(context, reference);
    EXPECT_EQ(changed, (std::vector<graph::Changed_Parameter>{{t, T_Value}, {t, T_Text}, {t, T_Count}}));

    // Near enough by position: matched again.
    r->pos = {4, -5};
    // Makes the counts equal, so a match by position leaves only the text as a difference.
    r->count = {9};
    changed = graph::get_all_changed_parameters(context, reference);
    EXPECT_EQ(changed, (std::vector<graph::Changed_Parameter>{{t, T_Text}}));

    // A type with one instance is matched by type whatever the id and place.
    auto* solo_a = add<Node_Solo>("S");
    auto* solo_b = graph::new_node<Node_Solo>(registry);
    // Equal levels give no difference if the two nodes are matched, although their ids and
    // positions disagree.
    solo_a->level = solo_b->level = 0.9;
    solo_b->pos = {1000, 0};
    graph::add_node_without_selecting(reference, solo_b);
    changed = graph::get_all_changed_parameters(context, reference);
    EXPECT_EQ(changed, (std::vector<graph::Changed_Parameter>{{t, T_Text}}));
    solo_b->id = solo_a->id;
    solo_b->level = 0.5;
    changed = graph::get_all_changed_parameters(context, reference);
    EXPECT_EQ(changed, (std::vector<graph::Changed_Parameter>{{t, T_Text}, {solo_a, 0}}));

    // An existing favorite must survive: the changed parameters are added to the map and do not
    // replace it.
    t->parameter_favorites[T_Mode] = true;
    graph::favorite_all_changed_parameters(context, reference);
    EXPECT_EQ(t->parameter_favorites, (std::map<int64_t, bool>{{T_Mode, true}, {T_Text, true}}));
    EXPECT_EQ(solo_a->parameter_favorites, (std::map<int64_t, bool>{{0, true}}));
}

}  // namespace
