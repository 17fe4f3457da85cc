/*
 * Tests how parameter values of a node become curve keys and how those keys drive the parameters
 * again. A typical test adds automation to a parameter, sets the field on the node, commits it at
 * a time, then evaluates at other times and reads the field back. Keys hold positions between the
 * parameter's bounds, not real values, so the assertions on keys and on fields use different
 * scales. Automation must be added before a lane is read or a key is committed. Curve presets are
 * covered as well, since they fill the same kind of key list.
 */
#include "graph/automation.hpp"

#include "graph_nodes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace sample;

// Fixture with one target node whose parameters the tests automate. Its helpers shorten the two
// frequent steps, reaching a lane and committing a key to T_Value.
class Automation : public Graph_Test {
protected:
    void SetUp() override {
        Graph_Test::SetUp();
        t = add<Node_Target>("T");
    }
    // The lookup uses at, which throws if the parameter has no automation, so
    // add_parameter_automation has to come first. The result is a reference into the node's own
    // data, and changes made through it take effect there.
    graph::Lane& lane(int64_t index, int component) {
        return t->parameter_automation.at(index).lanes[static_cast<size_t>(component)];
    }
    // Commits `value` into the value parameter at time `at`.
    curve::Key* key_value(double at, double value) {
        // The commit takes no value argument but reads the node's current one, so the field must
        // be set first. As a side effect the field keeps the committed value until something
        // evaluates the automation.
        t->value = value;
        return graph::commit_current_parameter_value_to_automation(*t, T_Value, 0, at);
    }
    Node_Target* t = nullptr;
};

TEST_F(Automation, CommitOverwritesAKeyWithinAHundredTwentiethOfASecond) {
    graph::add_parameter_automation(*t, T_Value);
    key_value(1.995, 1);
    key_value(2.004, 2);  // 0.009 s apart: a second key
    ASSERT_EQ(lane(T_Value, 0).keys.size(), 2u);

    // Both lie within 1/120 s of 2.0: the later in list order takes the value.
    curve::Key* hit = key_value(2.0, 5);
    // The distances are 0.005 s to 1.995 and 0.004 s to 2.004, both under 1/120 s (about 0.0083
    // s). No third key appears.
    ASSERT_EQ(lane(T_Value, 0).keys.size(), 2u);
    // An overwritten key keeps its own position and does not move to the commit time. Its value
    // becomes 0.5 because 5 lies halfway between the bounds 0 and 10, while the other key still
    // holds 1 as 0.1.
    EXPECT_EQ(hit->position, 2.004);
    EXPECT_DOUBLE_EQ(hit->value, 0.5);
    EXPECT_DOUBLE_EQ(lane(T_Value, 0).keys[0]->value, 0.1);

    // 2.02 is 0.016 s after the nearest key, beyond the 1/120 s window, so this commit inserts a
    // key.
    key_value(2.02, 7);
    EXPECT_EQ(lane(T_Value, 0).keys.size(), 3u);
}

TEST_F(Automation, CommitEveryComponentOfAColour) {
    graph::add_parameter_automation(*t, T_Rgb);
    // Automation alone does not make a component visible. The same call gives true further down,
    // once the component has a key.
    EXPECT_FALSE(graph::is_component_visible(*t, T_Rgb, 0));
    t->rgb = {0.25, 0.5, 0.75};
    // Component -1 commits the colour's components together, one key in each of their lanes, and
    // returns the key of the last one.
    curve::Key* last = graph::commit_current_parameter_value_to_automation(*t, T_Rgb, -1, 0.5);
    for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(lane(T_Rgb, c).keys.size(), 1u) << c;
        EXPECT_TRUE(graph::is_component_visible(*t, T_Rgb, c));
        EXPECT_EQ(lane(T_Rgb, c).keys[0]->position, 0.5);
        // The expression gives 0.25, 0.5 and 0.75 for the three components, the same numbers as
        // the colour.
        EXPECT_DOUBLE_EQ(lane(T_Rgb, c).keys[0]->value, 0.25 * (c + 1));
    }
    EXPECT_EQ(last, lane(T_Rgb, 2).keys[0].get());
    // An Rgb parameter has a fourth lane too, but nothing is committed to it, and asking about its
    // visibility gives false.
    EXPECT_TRUE(lane(T_Rgb, 3).keys.empty());
    EXPECT_FALSE(graph::is_component_visible(*t, T_Rgb, 3));
    // T_Value has no automation yet at this point. The query answers false here, where a commit
    // would stop the program.
    EXPECT_FALSE(graph::is_component_visible(*t, T_Value, 0));

    std::vector<curve::Key*> keys;
    graph::get_all_keys(*t, T_Rgb, keys);
    EXPECT_EQ(keys.size(), 3u);
    graph::add_parameter_automation(*t, T_Value);
    key_value(1, 3);
    keys.clear();
    // Index -1 collects over the node's automated parameters: three colour keys and one of T_Value
    // make four. A parameter without automation, such as T_Flag below, contributes none.
    graph::get_all_keys(*t, -1, keys);
    EXPECT_EQ(keys.size(), 4u);
    keys.clear();
    graph::get_all_keys(*t, T_Flag, keys);
    EXPECT_TRUE(keys.empty());
}

TEST_F(Automation, CommittingAValueOutsideTheBoundsWidensThem) {
    graph::add_parameter_automation(*t, T_Value);
    key_value(0, 5);
    // 20 lies above the upper bound of 10, so the range grows to 0..20 and the new key sits at its
    // top, 1.0. The first key must be rescaled from 0.5 to 0.25, since 0.25 of 20 is still 5.
    curve::Key* key = key_value(1, 20);
    EXPECT_EQ(graph::get_parameter_bounds(*t, T_Value), (graph::Range{0, 20}));
    EXPECT_DOUBLE_EQ(key->value, 1.0);
    // The earlier key keeps its real value.
    EXPECT_DOUBLE_EQ(lane(T_Value, 0).keys[0]->value, 0.25);
}

TEST_F(Automation, BooleanAndEnumerationKeysStep) {
    graph::add_parameter_automation(*t, T_Flag);
    graph::add_parameter_automation(*t, T_Mode);
    t->flag = false;
    t->mode = Shape_Mode::Circle;
    graph::check_and_commit_current_parameter_value_to_automation(*t, T_Flag, 0);
    graph::check_and_commit_current_parameter_value_to_automation(*t, T_Mode, 0);
    t->flag = true;
    t->mode = Shape_Mode::Star;
    graph::check_and_commit_current_parameter_value_to_automation(*t, T_Flag, 2);
    graph::check_and_commit_current_parameter_value_to_automation(*t, T_Mode, 2);
    // Constant on the outgoing side holds a key's value until the next key. Blending would pass
    // through values that a flag or an enumeration cannot take.
    for (const auto& key : lane(T_Flag, 0).keys) EXPECT_EQ(key->tangents[1].mode, curve::Tangent_Mode::Constant);

    struct Case {
        double at;
        bool flag;
        Shape_Mode mode;
    } cases[] = {{0, false, Shape_Mode::Circle}, {1.99, false, Shape_Mode::Circle}, {2, true, Shape_Mode::Star},
                 {5, true, Shape_Mode::Star}};
    // 1.99 still shows the key at 0, and the switch happens at exactly 2. After the last key its
    // value stays.
    for (const Case& c : cases) {
        graph::update_all_node_parameters_from_automation(context, c.at);
        EXPECT_EQ(t->flag, c.flag) << c.at;
        EXPECT_EQ(t->mode, c.mode) << c.at;
    }
}

TEST_F(Automation, ValuesAtKeyPositionsAndLoopModes) {
    graph::add_parameter_automation(*t, T_Value);
    key_value(0, 0);
    key_value(1, 10);
    key_value(2, 4);
    // At the keys: exactly their values.
    for (auto [at, expected] : {std::pair{0.0, 0.0}, {1.0, 10.0}, {2.0, 4.0}}) {
        graph::update_graph(context, at);
        EXPECT_NEAR(t->value, expected, 1e-12) << at;
    }
    graph::update_graph(context, 0.5);
    // The exact shape between keys is left open and only checked to lie between its neighbours.
    // The sampled numbers then serve as expected values for the repeated passes below.
    double at_half = t->value;
    graph::update_graph(context, 1.5);
    double at_one_and_a_half = t->value;
    EXPECT_GT(at_half, 0);
    EXPECT_LT(at_half, 10);

    // The keys span 2 s, so Loop maps 4.5 to 0.5, 5 to 1 and 3.5 to 1.5. Ping_Pong runs 2..4
    // backwards, which maps 3.5 to 4 - 3.5 = 0.5, and 4..6 forwards, which maps 4.5 to 0.5 and 6
    // to the last key. Times before the first key give its value, even with Loop.
    struct Case {
        curve::Key_Loop_Mode loop;
        double at;
        double expected;
    } cases[] = {
        {curve::Key_Loop_Mode::None, -3, 0},
        {curve::Key_Loop_Mode::Loop, -3, 0},
        {curve::Key_Loop_Mode::None, 7, 4},
        {curve::Key_Loop_Mode::Loop, 4.5, at_half},
        {curve::Key_Loop_Mode::Loop, 5, 10},
        {curve::Key_Loop_Mode::Loop, 3.5, at_one_and_a_half},
        {curve::Key_Loop_Mode::Ping_Pong, 3.5, at_half},  // the second pass runs backwards
        {curve::Key_Loop_Mode::Ping_Pong, 4.5, at_half},
        {curve::Key_Loop_Mode::Ping_Pong, 6, 4},
    };
    for (const Case& c : cases) {
        lane(T_Value, 0).loop_mode = c.loop;
        graph::update_graph(context, c.at);
        EXPECT_NEAR(t->value, c.expected, 1e-9) << static_cast<int>(c.loop) << " at " << c.at;
    }
}

TEST_F(Automation, DisabledAndRemovedAutomation) {
    graph::add_parameter_automation(*t, T_Value);
    key_value(0, 8);
    // Disabling keeps the keys but turns off both directions: the graph update leaves the field at
    // 3, and the checked commit records no key.
    t->parameter_automation.at(T_Value).disabled = true;
    t->value = 3;
    graph::update_graph(context, 0);
    EXPECT_EQ(t->value, 3);  // not applied
    graph::check_and_commit_current_parameter_value_to_automation(*t, T_Value, 4);
    EXPECT_EQ(lane(T_Value, 0).keys.size(), 1u);  // nothing recorded

    // Evaluating the parameter at another time applies it all the same.
    graph::update_parameter_automation_and_modulation(*t, T_Value, 0);
    EXPECT_DOUBLE_EQ(t->value, 8);

    graph::remove_parameter_automation(*t, T_Value);
    EXPECT_FALSE(t->parameter_automation.contains(T_Value));
    graph::add_parameter_automation(*t, T_Flag);
    graph::add_parameter_automation(*t, T_Count);
    graph::remove_all_automation(*t);
    EXPECT_TRUE(t->parameter_automation.empty());
    // Without automation a commit check does nothing.
    graph::check_and_commit_current_parameter_value_to_automation(*t, T_Value, 0);
    EXPECT_TRUE(t->parameter_automation.empty());
}

TEST_F(Automation, AutomaticTangentsAfterEditing) {
    graph::add_parameter_automation(*t, T_Value);
    key_value(0, 0);
    key_value(1, 5);
    key_value(2, 10);
    // Keys are held by pointer in the list, so this address stays good while the test changes a
    // value without adding or removing keys.
    curve::Key* middle = lane(T_Value, 0).keys[1].get();
    double slope_before = middle->tangents[1].delta_value / middle->tangents[1].delta_time;
    // Writing the value directly does not touch the neighbours' tangents. They are stale until
    // auto_clamp_all_required_keys recomputes them.
    lane(T_Value, 0).keys[2]->value = 0;  // the timeline moved a key
    graph::auto_clamp_all_required_keys(context);
    double slope_after = middle->tangents[1].delta_value / middle->tangents[1].delta_time;
    // The stored values 0, 0.5 and 1 over 2 s give the middle key a slope of 0.5 per second. With
    // the last value at 0 the middle key becomes a peak, and its automatic tangent must be flat to
    // avoid overshooting.
    EXPECT_NEAR(slope_before, 0.5, 1e-12);
    EXPECT_NEAR(slope_after, 0.0, 1e-12);
}

TEST_F(Automation, CurvePresets) {
    graph::add_curve(*t, "shape", "Shape", graph::Curve_Preset::All_on);
    struct Case {
        graph::Curve_Preset preset;
        std::array<double, 5> at_quarters;  // positions 0, 0.25, 0.5, 0.75, 1
        size_t keys;
    } cases[] = {
        {graph::Curve_Preset::All_on, {1, 1, 1, 1, 1}, 2},
        {graph::Curve_Preset::All_off, {0, 0, 0, 0, 0}, 2},
        {graph::Curve_Preset::Ramp_up, {0, 0.25, 0.5, 0.75, 1}, 2},
        {graph::Curve_Preset::Ramp_down, {1, 0.75, 0.5, 0.25, 0}, 2},
        {graph::Curve_Preset::Ramp_up_down, {0, 0.5, 1, 0.5, 0}, 3},
        {graph::Curve_Preset::Ramp_down_up, {1, 0.5, 0, 0.5, 1}, 3},
    };
    for (const Case& c : cases) {
        // Each call replaces the keys of the same curve, so a case that left old keys behind would
        // fail the count that follows.
        graph::modify_curve_preset(*t, 0, c.preset);
        const curve::Key_List& keys = t->curve_datas[0].keys;
        ASSERT_EQ(keys.size(), c.keys);
        for (const auto& key : keys) EXPECT_EQ(key->tangents[1].mode, curve::Tangent_Mode::Bezier);
        // Checking the quarters as well as the ends shows that the Bezier segments of the ramps
        // run straight.
        for (int q = 0; q <= 4; ++q)
            EXPECT_NEAR(curve::get_key_value_at_position(keys, curve::Key_Loop_Mode::None, q * 0.25, 0),
                        c.at_quarters[static_cast<size_t>(q)], 1e-9)
                << static_cast<int>(c.preset) << " at " << q * 0.25;
    }
    // Ramps have free handles along the line.
    graph::modify_curve_preset(*t, 0, graph::Curve_Preset::Ramp_up);
    const curve::Key& first = *t->curve_datas[0].keys[0];
    EXPECT_EQ(first.handle_type, curve::Tangent_Handle_Type::Free);
    // The handle goes a quarter along and a quarter up, which is slope 1, the slope of the ramp
    // from 0 to 1 itself.
    EXPECT_EQ(first.tangents[1].delta_time, 0.25);
    EXPECT_EQ(first.tangents[1].delta_value, 0.25);
    // The number matches no preset. The old keys are removed and none take their place.
    graph::modify_curve_preset(*t, 0, static_cast<graph::Curve_Preset>(9));
    EXPECT_TRUE(t->curve_datas[0].keys.empty());
}

// A project file may carry automation on a parameter that has no
// normalized form; applying and committing it must leave it alone.
TEST_F(Automation, ParametersWithoutANormalizedFormAreLeftAlone) {
    graph::add_parameter_automation(*t, T_Text);
    // The key goes straight into the lane, because the checked commit stores none for a text
    // parameter, as the unchanged count at the end shows.
    curve::add_key_to_array(lane(T_Text, 0).keys, false, 0, 0.5);
    graph::add_parameter_automation(*t, T_Two_Flags);
    curve::add_key_to_array(lane(T_Two_Flags, 0).keys, false, 0, 1);
    graph::update_graph(context, 0);
    graph::check_and_commit_current_parameter_value_to_automation(*t, T_Text, 1);
    EXPECT_EQ(t->text, "words");
    EXPECT_EQ(t->two_flags, (std::array<bool, 2>{false, false}));
    EXPECT_EQ(lane(T_Text, 0).keys.size(), 1u);
}

TEST_F(Automation, MissingAutomationStopsTheProgram) {
    // A death test runs its statement in a child process, so the node here is unchanged
    // afterwards. The message names the parameter by index, and T_Value is 0.
    EXPECT_DEATH(graph::remove_parameter_automation(*t, T_Value), "parameter 0 has no automation");
    EXPECT_DEATH(graph::commit_current_parameter_value_to_automation(*t, T_Value, 0, 0), "has no automation");
}

}  // namespace
