/*
 * Checks how node parameters of many types are read, written, labelled, copied, hashed and
 * randomized through one index-based interface. The first group tests the pure mapping between
 * real values and normalized 0 to 1 positions, which the component access, the automation keys and
 * the bounds overrides build on. The fixture then registers a node type that has a parameter of
 * each kind, so that one node can be driven through all the conversions. The remaining tests cover
 * name formatting and the enumeration tables. Most cases are tables of exact numbers, which
 * together define the expected mapping.
 */
#include "graph/parameters.hpp"

#include "qse/bytes.hpp"
#include "sample_nodes.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace sample;
using graph::Range;

// When the bounds straddle zero, zero sits at -lower / (upper - lower) and each side is scaled by
// itself with the root 1 / power. For -1..3, zero is at 0.25 and 1.5 lies halfway up the rest:
// 0.25 + 0.75 * 0.5 = 0.625. For -4..4 with power 2, the value 1 gives 0.5 + 0.5 * sqrt(1/4) =
// 0.75. Bounds on one side of zero are measured from the lower bound.
TEST(GraphNormalize, TableOfCases) {
    struct Case {
        Range bounds;
        double power;
        double value;
        double normalized;
    } cases[] = {
        // Linear, split at zero.
        {{-100, 100}, 1, 0, 0.5},
        {{-100, 100}, 1, -100, 0},
        {{-100, 100}, 1, 100, 1},
        {{-100, 100}, 1, -50, 0.25},
        // Power 2: finer steps near the lower bound.
        {{0, 4}, 2, 1, 0.5},
        {{0, 4}, 2, 4, 1},
        {{0, 4}, 2, 0, 0},
        // Uneven split: zero sits at a quarter.
        {{-1, 3}, 1, 0, 0.25},
        {{-1, 3}, 1, -1, 0},
        {{-1, 3}, 1, 3, 1},
        {{-1, 3}, 1, 1.5, 0.625},
        // Power through zero: finer near zero on both sides.
        {{-4, 4}, 2, -1, 0.25},
        {{-4, 4}, 2, 1, 0.75},
        // A stored power of 0 counts as 1.
        {{0, 10}, 0, 2.5, 0.25},
        // Positive range not starting at zero.
        {{2, 6}, 1, 3, 0.25},
        // Both bounds negative.
        {{-10, -5}, 1, -10, 0},
        {{-10, -5}, 1, -5, 1},
        {{-10, -5}, 1, -7.5, 0.5},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(graph::normalize_f64(c.value, c.bounds, c.power), c.normalized, 1e-12)
            << c.bounds.lower << ".." << c.bounds.upper << " p" << c.power << " v" << c.value;
        // The inverse must bring back the same value, so every row is checked in both directions.
        EXPECT_NEAR(graph::unnormalize_f64(c.normalized, c.bounds, c.power), c.value, 1e-12)
            << c.bounds.lower << ".." << c.bounds.upper << " p" << c.power << " n" << c.normalized;
    }
}

TEST(GraphNormalize, OutsideTheRange) {
    // Normalizing does not clamp; the inverse clamps (a NaN counts as 0).
    EXPECT_NEAR(graph::normalize_f64(150, {-100, 100}, 1), 1.25, 1e-12);
    // Results outside 0..1 show that a value lies beyond its bounds: -1 in 0..4 is a quarter of
    // the range below the start.
    EXPECT_NEAR(graph::normalize_f64(-1, {0, 4}, 1), -0.25, 1e-12);
    EXPECT_EQ(graph::unnormalize_f64(1.3, {-100, 100}, 1), 100);
    EXPECT_EQ(graph::unnormalize_f64(-0.3, {-100, 100}, 1), -100);
    // A NaN lands on the lower bound, whether or not the range crosses zero.
    EXPECT_EQ(graph::unnormalize_f64(std::nan(""), {2, 6}, 1), 2);
    EXPECT_EQ(graph::unnormalize_f64(std::nan(""), {-1, 3}, 2), -1);
}

// Bounds of zero width would divide by zero, and so would an upper bound of 0 when the positive
// side is scaled. Values at or below equal bounds give 0 and values above them 1, and the way back
// always ends on the single possible value. For -2..0, a value of 0 or more gives 1.
TEST(GraphNormalize, DegenerateBoundsGiveNumbers) {
    struct Case {
        Range bounds;
        double power;
        double value;
        double normalized;
        double back;  // unnormalize(normalized)
    } cases[] = {
        {{5, 5}, 1, 5, 0, 5},
        {{5, 5}, 2, 7, 1, 5},
        {{5, 5}, 1, 3, 0, 5},
        {{0, 0}, 1, 0, 0, 0},
        {{-2, -2}, 3, -2, 0, -2},
        {{-2, 0}, 1, 0, 1, 0},
        {{-2, 0}, 2, 3, 1, 0},
        {{-2, 0}, 1, -2, 0, -2},
        {{-2, 0}, 1, -1, 0.5, -1},
    };
    for (const Case& c : cases) {
        double n = graph::normalize_f64(c.value, c.bounds, c.power);
        EXPECT_EQ(n, c.normalized) << c.bounds.lower << ".." << c.bounds.upper << " v" << c.value;
        // Feeds the computed position back in, so 7 in the range 5..5 becomes 1 and returns as 5:
        // the round trip ends inside the bounds, not at the input.
        EXPECT_EQ(graph::unnormalize_f64(n, c.bounds, c.power), c.back)
            << c.bounds.lower << ".." << c.bounds.upper << " v" << c.value;
    }
    // No position may turn into a NaN here, not even a NaN itself.
    for (Range b : {Range{5, 5}, Range{-2, 0}, Range{0, 0}})
        for (double n : {0.0, 0.3, 1.0, std::nan("")})
            EXPECT_FALSE(std::isnan(graph::unnormalize_f64(n, b, 2)));
}

// Gives each test two fresh nodes of the same type, with every parameter at its default. Most
// tests use only the first; the second serves as the partner for copies and hashes.
class Parameters_Test : public ::testing::Test {
protected:
    void SetUp() override {
        graph::registry_init(registry);
        info = everything_info();
        // The type has to be registered before nodes of it can be made from the registry.
        graph::registry_add_node<Node_Everything>(registry, info);
        node = make_node<Node_Everything>(registry);
        other = make_node<Node_Everything>(registry);
    }
    void TearDown() override {
        // The nodes are freed through the registry, which as a member outlives TearDown.
        free_node(registry, node);
        free_node(registry, other);
    }

    graph::Registry registry;
    graph::Node_Info info;
    Node_Everything* node = nullptr;
    Node_Everything* other = nullptr;
};

TEST_F(Parameters_Test, DefaultsAreApplied) {
    EXPECT_EQ(node->powered, 1.0);
    EXPECT_EQ(node->count.value, 3);
    EXPECT_EQ(node->vec3[2], 0.3);
    EXPECT_EQ(node->rgb, (graph::Color_Rgb{1, 0.5, 0}));
    EXPECT_EQ(node->dims.width.value, 1920);
    EXPECT_TRUE(node->flag);
    EXPECT_EQ(node->four, Four::Second);
    EXPECT_EQ(node->wide, Wide::Gamma);
    EXPECT_EQ(node->signed_mode, Signed_Mode::Minus);
    EXPECT_EQ(node->huge, Huge::Large_Value);
    EXPECT_EQ(node->text, "a.x");
    EXPECT_EQ(node->modes[2], Four::Fourth);
    EXPECT_EQ(node->modes[1], Four::First);
    EXPECT_EQ(node->render.depth.depth_min, 0.5);
    EXPECT_EQ(node->captures.bits, 5u);
    EXPECT_TRUE(node->captures.has(Capture::Normals));
    // Ties the two sides together: what a new node holds is what the comparison with the defaults
    // accepts, for every registered parameter.
    for (int64_t i = 0; i < info.parameter_count; ++i) EXPECT_TRUE(graph::parameter_is_default(*node, i)) << i;
}

// The generic type decides which code handles a parameter. Numbers and groups of numbers, integers
// and structures included, are seen as one or more f64; enumerations of any width share one marker
// type. Everything else keeps its own type and counts as one component, even the array of two
// booleans.
TEST_F(Parameters_Test, GenericTypesAndComponents) {
    struct Case {
        int64_t index;
        graph::Type_Id generic;
        int components;
    } cases[] = {
        {P_Scalar, graph::type_of<double>(), 1},
        {P_Count, graph::type_of<double>(), 1},
        {P_Vec3, graph::type_of<std::array<double, 3>>(), 3},
        {P_Ivec3, graph::type_of<std::array<double, 3>>(), 3},
        {P_Vec4, graph::type_of<std::array<double, 4>>(), 4},
        {P_Rgb, graph::type_of<std::array<double, 3>>(), 3},
        {P_Rgba, graph::type_of<std::array<double, 4>>(), 4},
        {P_Range, graph::type_of<std::array<double, 2>>(), 2},
        {P_Dims, graph::type_of<std::array<double, 2>>(), 2},
        {P_Ivec2, graph::type_of<std::array<double, 2>>(), 2},
        {P_Flag, graph::type_of<bool>(), 1},
        {P_Four, graph::type_of<graph::Parameter_Enum>(), 1},
        {P_Huge, graph::type_of<graph::Parameter_Enum>(), 1},
        {P_Text, graph::type_of<std::string>(), 1},
        {P_Captures, graph::type_of<graph::Bit_Set<Capture>>(), 1},
        {P_Two_Flags, graph::type_of<std::array<bool, 2>>(), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graph::get_parameter_generic_typeid(*node, c.index), c.generic) << c.index;
        EXPECT_EQ(graph::get_parameter_component_count(*node, c.index), c.components) << c.index;
    }
}

TEST_F(Parameters_Test, NormalizedAccessByComponent) {
    node->scalar = 0;
    EXPECT_EQ(graph::get_component_as_normalized_f64(*node, P_Scalar, 0), 0.5);
    graph::set_component_from_normalized_f64(*node, P_Scalar, 0, 0.25);
    // The scalar runs from -100 to 100, so 0.25 is a quarter of the way up: -50.
    EXPECT_EQ(node->scalar, -50);
    node->scalar = 150;
    EXPECT_NEAR(graph::get_component_as_normalized_f64(*node, P_Scalar, 0), 1.25, 1e-12);
    // Writing clamps although reading does not: 1.3 ends at the upper bound, and the NaN below at
    // the lower one.
    graph::set_component_from_normalized_f64(*node, P_Scalar, 0, 1.3);
    EXPECT_EQ(node->scalar, 100);
    graph::set_component_from_normalized_f64(*node, P_Scalar, 0, std::nan(""));
    EXPECT_EQ(node->scalar, -100);

    node->powered = 1;
    EXPECT_EQ(graph::get_component_as_normalized_f64(*node, P_Powered, 0), 0.5);
    graph::set_component_from_normalized_f64(*node, P_Split, 0, 0.625);
    // The same numbers as in the -1..3 row of the table above, here reached through the node's own
    // bounds.
    EXPECT_EQ(node->split, 1.5);

    // No rounding into an Integer.
    graph::set_component_from_normalized_f64(*node, P_Count, 0, 0.33);
    EXPECT_NEAR(node->count.value, 3.3, 1e-12);

    // Vector components address their own f64.
    graph::set_component_from_normalized_f64(*node, P_Rgba, 3, 0.5);
    EXPECT_EQ(node->rgba.a, 0.5);
    EXPECT_EQ(node->rgba.b, 1.0);
    graph::set_component_from_normalized_f64(*node, P_Dims, 1, 1.0);
    EXPECT_EQ(node->dims.height.value, 4096);
    // Writing the height must not touch the width stored next to it.
    EXPECT_EQ(node->dims.width.value, 1920);
    node->range = {0.2, 0.6};
    EXPECT_NEAR(graph::get_component_as_normalized_f64(*node, P_Range, 1), 0.6, 1e-12);

    // Booleans.
    node->flag = false;
    EXPECT_EQ(graph::get_component_as_normalized_f64(*node, P_Flag, 0), 0.0);
    // The threshold belongs to true: 0.5 switches on, 0.4999 switches off, and a NaN counts as
    // off.
    graph::set_component_from_normalized_f64(*node, P_Flag, 0, 0.5);
    EXPECT_TRUE(node->flag);
    EXPECT_EQ(graph::get_component_as_normalized_f64(*node, P_Flag, 0), 1.0);
    graph::set_component_from_normalized_f64(*node, P_Flag, 0, 0.4999);
    EXPECT_FALSE(node->flag);
    graph::set_component_from_normalized_f64(*node, P_Flag, 0, std::nan(""));
    EXPECT_FALSE(node->flag);

    // A parameter reached through a path.
    graph::set_component_from_normalized_f64(*node, P_Depth_Min, 0, 0.5);
    EXPECT_EQ(node->render.depth.depth_min, 5);
    graph::set_component_from_normalized_f64(*node, P_Mod_Active, 0, 1);
    EXPECT_TRUE(node->modulations[1].active);
    // The path names one array element, so its neighbour must stay unchanged.
    EXPECT_FALSE(node->modulations[0].active);
}

// The first value sits at the top of the range. With four values each takes a quarter, and reading
// gives the middle of it: 1 - (index + 0.5) / 4, so Second is 1 - 1.5 / 4 = 0.625.
TEST_F(Parameters_Test, EnumerationPositions) {
    struct Read {
        Four value;
        double normalized;
    } reads[] = {{Four::First, 0.875}, {Four::Second, 0.625}, {Four::Third, 0.375}, {Four::Fourth, 0.125}};
    for (const Read& r : reads) {
        node->four = r.value;
        EXPECT_EQ(graph::get_component_as_normalized_f64(*node, P_Four, 0), r.normalized);
    }
    // Writing picks the quarter that holds the position, (1 - n) * 4 rounded down: 0.74 gives 1.04
    // and so Second, 0.76 gives 0.96 and so First. Position 0 would give index 4 and is held at
    // the last value. The huge inputs need the limit before the conversion, since converting a
    // double that does not fit an integer is undefined in C++.
    struct Write {
        double normalized;
        Four value;
    } writes[] = {{1.0, Four::First}, {0.0, Four::Fourth}, {0.5, Four::Third}, {0.76, Four::First},
                  {0.74, Four::Second}, {2.0, Four::First}, {-1.0, Four::Fourth}, {std::nan(""), Four::Fourth},
                  {-1e300, Four::Fourth}, {1e300, Four::First}};
    for (const Write& w : writes) {
        // Starts from a fixed value, so that a write that does nothing shows up in the rows that
        // expect another one.
        node->four = Four::Second;
        graph::set_component_from_normalized_f64(*node, P_Four, 0, w.normalized);
        EXPECT_EQ(node->four, w.value) << w.normalized;
    }
    // An element of an array of enumerations.
    graph::set_component_from_normalized_f64(*node, P_Mode_2, 0, 1.0);
    EXPECT_EQ(node->modes[2], Four::First);
    // Signed backing types read their sign.
    node->signed_mode = Signed_Mode::Minus;
    EXPECT_EQ(graph::get_parameter_int(*node, P_Signed), -1);
}

TEST_F(Parameters_Test, IntegersAreStoredWithTheEnumerationsWidth) {
    // Known bytes in the canary field reveal a write that is wider than the enumeration.
    std::fill(std::begin(node->canary), std::end(node->canary), 0xCC);
    graph::set_parameter_int(*node, P_Four, 0x0102);
    // Only the low byte of 0x0102 fits, so 0x02 is stored and the 0x01 must not spill into the
    // neighbouring memory.
    EXPECT_EQ(static_cast<int>(node->four), 0x02);
    EXPECT_TRUE(std::all_of(std::begin(node->canary), std::end(node->canary), [](uint8_t b) { return b == 0xCC; }));

    graph::set_parameter_int(*node, P_Wide, 0x10002);
    // The same cut for a wider type: 0x10002 loses its bit 16 and leaves 2.
    EXPECT_EQ(static_cast<int>(node->wide), 2);
    graph::set_parameter_int(*node, P_Signed, 1);
    EXPECT_EQ(node->signed_mode, Signed_Mode::Plus);
    graph::set_parameter_int(*node, P_Huge, 0);
    EXPECT_EQ(node->huge, Huge::Small_Value);
    EXPECT_EQ(graph::get_parameter_int(*node, P_Wide), 2);

    // Fields that are not enumerations are left unchanged.
    node->scalar = 7;
    graph::set_parameter_int(*node, P_Scalar, 3);
    EXPECT_EQ(node->scalar, 7);
}

TEST_F(Parameters_Test, BoundsOverridesWiden) {
    EXPECT_EQ(graph::get_parameter_bounds(*node, P_Vec3), (Range{0, 1}));
    node->vec3 = {5, -2, 1};
    graph::check_and_update_bounds_overrides(*node);
    // All components share one range, so the override runs from the smallest to the largest of
    // them: -2 from the second and 5 from the first.
    EXPECT_EQ(graph::get_parameter_bounds(*node, P_Vec3), (Range{-2, 5}));
    // Values inside their bounds get no override; the scalar's range is never narrowed.
    EXPECT_FALSE(node->bounds_overrides.contains(P_Rgb));
    node->scalar = -300;
    graph::check_and_update_bounds_overrides(*node);
    // Only the lower end moves; the upper bound stays at 100 although the value is far below it.
    EXPECT_EQ(graph::get_parameter_bounds(*node, P_Scalar), (Range{-300, 100}));
    // Enumerations and booleans are skipped whatever they hold.
    EXPECT_FALSE(node->bounds_overrides.contains(P_Four));
    EXPECT_FALSE(node->bounds_overrides.contains(P_Flag));
}

// Puts keys into the first lane at times 0, 1, 2 and so on. The values are normalized positions,
// not real ones, and indexing the map creates the automation if the parameter has none.
void add_keys(graph::Node& node, int64_t index, std::initializer_list<double> values) {
    graph::Automation& a = node.parameter_automation[index];
    double t = 0;
    for (double v : values) curve::add_key_to_array(a.lanes[0].keys, false, t++, v);
}

TEST_F(Parameters_Test, BoundsOverrideWithAutomation) {
    // Scalar bounds -100..100; keys at real values -100, 0 and 60.
    add_keys(*node, P_Scalar, {0.0, 0.5, 0.8});
    // Lies outside the range asked for below and also above the highest key, so the result shows
    // which of the two counts.
    node->scalar = 80;

    // Without clamping the override widens to the outermost key, and the
    // keys keep their real values.
    Range stored = graph::set_parameter_bounds_override(*node, P_Scalar, false, -10, 10);
    // The request was -10..10, but the keys at -100 and 60 push it out to -100..60. The
    // parameter's own 80 does not widen it and is left alone.
    EXPECT_EQ(stored.lower, -100);
    EXPECT_NEAR(stored.upper, 60, 1e-9);
    EXPECT_EQ(graph::get_parameter_bounds(*node, P_Scalar), stored);
    const auto& keys = node->parameter_automation[P_Scalar].lanes[0].keys;
    // Keys store positions, so a change of bounds has to recompute them. The key at 0 moves from
    // position 0.5 in -100..100 to 100 / 160 = 0.625 in -100..60 and still means 0.
    EXPECT_NEAR(graph::unnormalize_parameter_f64(*node, P_Scalar, keys[0]->value), -100, 1e-9);
    EXPECT_NEAR(graph::unnormalize_parameter_f64(*node, P_Scalar, keys[1]->value), 0, 1e-9);
    EXPECT_NEAR(graph::unnormalize_parameter_f64(*node, P_Scalar, keys[2]->value), 60, 1e-9);
    EXPECT_EQ(node->scalar, 80);

    // With clamping the value and every key end inside the new range.
    stored = graph::set_parameter_bounds_override(*node, P_Scalar, true, -10, 10);
    EXPECT_EQ(stored, (Range{-10, 10}));
    // The value 80 is pulled to the bound itself, unlike the keys, which stop just short of it.
    EXPECT_EQ(node->scalar, 10);
    // The tolerance of 1e-9 is finer than the 1e-7 inset, so a key placed exactly on the bound
    // would fail here.
    EXPECT_NEAR(graph::unnormalize_parameter_f64(*node, P_Scalar, keys[0]->value), -10 + 1e-7, 1e-9);
    EXPECT_NEAR(graph::unnormalize_parameter_f64(*node, P_Scalar, keys[1]->value), 0, 1e-9);
    EXPECT_NEAR(graph::unnormalize_parameter_f64(*node, P_Scalar, keys[2]->value), 10 - 1e-7, 1e-9);
    for (const auto& k : keys) {
        // Thanks to the inset no key sits at exactly 0 or 1.
        EXPECT_GT(k->value, 0);
        EXPECT_LT(k->value, 1);
    }
}

TEST_F(Parameters_Test, ModulationBounds) {
    EXPECT_EQ(graph::get_component_modulation_bounds(*node, P_Vec3, 1), (Range{0, 1}));
    graph::set_component_modulation_bounds(*node, P_Vec3, 1, 0.2, 0.4);
    EXPECT_EQ(graph::get_component_modulation_bounds(*node, P_Vec3, 1), (Range{0.2, 0.4}));
    EXPECT_EQ(graph::get_component_modulation_bounds(*node, P_Vec3, 0), (Range{0, 1}));
    // Index 3 is past the three components of the vector and gives the full range, like a
    // component without bounds of its own.
    EXPECT_EQ(graph::get_component_modulation_bounds(*node, P_Vec3, 3), (Range{0, 1}));
}

TEST_F(Parameters_Test, Texts) {
    EXPECT_EQ(graph::get_parameter_label(*node, P_Text), "Expression");
    EXPECT_EQ(graph::get_parameter_label(*node, P_Scalar), "Scalar");
    node->parameter_label_overrides[P_Scalar] = "Strength";
    // A label override on the node wins over the label the parameter has by its type.
    EXPECT_EQ(graph::get_parameter_label(*node, P_Scalar), "Strength");

    graph::init_sublabels();  // start-up builds the table
    // The table has to be built before any sublabel is looked up.
    EXPECT_EQ(graph::sublabels.size(), 10u);
    auto labels = [&](int64_t index) {
        auto s = graph::get_parameter_sublabels(*node, index);
        return std::vector<std::string>(s.begin(), s.end());
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(labels(P_Ivec3), (V{"X", "Y", "Z"}));
    EXPECT_EQ(labels(P_Vec3), (V{"X", "Y", "Z"}));
    // A plain four-component vector has no sublabels, while a colour of the same size does: the
    // lookup goes by the declared type, not by the number of components.
    EXPECT_EQ(labels(P_Vec4), V{});
    EXPECT_EQ(labels(P_Rgb), (V{"R", "G", "B"}));
    EXPECT_EQ(labels(P_Rgba), (V{"R", "G", "B", "A"}));
    EXPECT_EQ(labels(P_Range), (V{"Min", "Max"}));
    EXPECT_EQ(labels(P_Dims), (V{"W", "H"}));
    EXPECT_EQ(labels(P_Ivec2), (V{"U", "V"}));
    EXPECT_EQ(labels(P_Scalar), V{});

    EXPECT_EQ(graph::get_parameter_enum_strings(*node, P_Four), (V{"First", "Number two", "Third", "Fourth"}));
    EXPECT_EQ(graph::get_parameter_enum_strings(*node, P_Huge), (V{"Small Value", "Large Value"}));
    EXPECT_EQ(graph::get_parameter_enum_string(*node, P_Four, 1), "Number two");
    EXPECT_EQ(graph::get_parameter_enum_string(*node, P_Four, 3), "Fourth");
    // An index past the last value gives an empty text, and a parameter that is no enumeration an
    // empty list.
    EXPECT_EQ(graph::get_parameter_enum_string(*node, P_Four, 9), "");
    EXPECT_TRUE(graph::get_parameter_enum_strings(*node, P_Scalar).empty());
}

// After a leading #hidden or #attention the next word is the name and the rest is a note: "#hidden
// \t  x y" gives "x". With no word left the name is empty. Other text is returned as it is, an
// unknown tag and surrounding spaces included.
TEST(GraphNames, RealParameterNames) {
    struct Case {
        const char* item;
        const char* name;
    } cases[] = {
        {"#hidden frequency", "frequency"},
        {"#attention expressions.0 failed binary value calculation", "expressions.0"},
        {"#attention", ""},
        {"#hidden", ""},
        {"#attention   ", ""},
        {"#hidden \t  x y", "x"},
        {"mix", "mix"},
        {"#modulator_output", "#modulator_output"},
        {" mix ", " mix "},
    };
    for (const Case& c : cases) EXPECT_EQ(graph::get_real_parameter_name(c.item), c.name) << c.item;
}

// Leading underscores are dropped, each other one becomes a space, and the first letter of every
// word is capitalized while the rest keeps its case, so "sRGB" becomes "SRGB". The no-break space
// literals are written in two pieces because C++ hex escapes take every hex digit that follows:
// "\xA0b" would be read as a single escape.
TEST(GraphNames, Prettify) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"_3D_Grid", "3D Grid"},
        {"X_0_0001", "X 0 0001"},
        {"Ping_Pong", "Ping Pong"},
        {"sRGB", "SRGB"},
        {"attack_time", "Attack Time"},
        {"decay_rate", "Decay Rate"},
        {"a__b", "A  B"},
        {"__x", "X"},
        {"trailing_", "Trailing "},
        {"two words", "Two Words"},
        {"\xC3\xA9t\xC3\xA9_\xCE\xB1", "\xC3\x89t\xC3\xA9 \xCE\x91"},  // été_α -> Été Α
        {"a\xC2\xA0" "b", "A\xC2\xA0" "B"},                            // no-break space starts a word
        {"\xFF" "x", "\xEF\xBF\xBD" "x"},                              // invalid UTF-8 -> U+FFFD
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(graph::prettify_name(c.in), c.out) << c.in;
}

// Letters become lower case, "&" and "+" become "and", and a run of other characters becomes one
// underscore: " #" in " Render #2" leaves a single one. Underscores at the start are dropped but
// one at the end stays, and the two bytes of an accented letter count as one character.
TEST(GraphNames, SafeNames) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Smoke & Fire", "smoke_and_fire"}, {" Render #2", "render_2"}, {"A+B", "aandb"},
        {"Cam 1 ", "cam_1_"},               {"caf\xC3\xA9", "caf_"},    {"__x", "x"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(graph::safe_name(c.in), c.out) << c.in;
}

TEST_F(Parameters_Test, DefaultsCopiesAndHashes) {
    node->text = "b.y";
    node->vec3 = {1, 1, 1};
    node->four = Four::Third;
    EXPECT_FALSE(graph::parameter_is_default(*node, P_Text));
    EXPECT_FALSE(graph::parameter_is_default(*node, P_Vec3));
    // Resets all parameters, not just the three changed above, so the defaults of every type are
    // written and compared once.
    for (int64_t i = 0; i < info.parameter_count; ++i) {
        graph::set_parameter_to_default(*node, i);
        EXPECT_TRUE(graph::parameter_is_default(*node, i)) << i;
    }

    other->text = "copied";
    other->dims = {{64}, {32}};
    graph::copy_parameter(*other, *node, P_Text);
    graph::copy_parameter(*other, *node, P_Dims);
    EXPECT_EQ(node->text, "copied");
    EXPECT_EQ(node->dims, other->dims);
    // Copying a parameter onto itself must leave the text intact.
    graph::copy_parameter(*node, *node, P_Text);
    EXPECT_EQ(node->text, "copied");

    const std::string_view names[] = {"dims", "vec3", "four"};
    // With no names nothing is mixed in, and the hash is the FNV starting value.
    EXPECT_EQ(graph::hash_parameter_values(*node, {}), qse::fnv64_offset_basis);
    // The dims were already copied the other way, so after these two copies all three listed
    // parameters agree and the hashes must match.
    graph::copy_parameter(*node, *other, P_Vec3);
    graph::copy_parameter(*node, *other, P_Four);
    EXPECT_EQ(graph::hash_parameter_values(*node, names), graph::hash_parameter_values(*other, names));
    // One differing parameter in the list is enough to change the hash.
    other->four = Four::First;
    EXPECT_NE(graph::hash_parameter_values(*node, names), graph::hash_parameter_values(*other, names));
    // The hash covers the values' bytes in list order.
    uint8_t four = static_cast<uint8_t>(node->four);
    // Only the enumeration's single byte is hashed, so the width of the stored type matters for
    // the result.
    EXPECT_EQ(graph::hash_parameter_values(*node, std::vector<std::string_view>{"four"}),
              qse::fnv1_64(std::span<const uint8_t>(&four, 1)));
    // An unknown name stands for parameter 0.
    EXPECT_EQ(graph::hash_parameter_values(*node, std::vector<std::string_view>{"nope"}),
              graph::hash_parameter_values(*node, std::vector<std::string_view>{"scalar"}));
}

TEST_F(Parameters_Test, RandomValues) {
    graph::seed_random(7);
    bool seen_flag[2] = {};
    bool seen_four[4] = {};
    // With four equally likely values, the chance that 400 draws miss one of them is negligible.
    for (int i = 0; i < 400; ++i) {
        graph::randomize_parameter_value(*node, P_Range);
        // The two ends are drawn at random but must come out in order.
        EXPECT_LE(node->range.min, node->range.max);
        EXPECT_GE(node->range.min, 0);
        EXPECT_LE(node->range.max, 1);
        graph::randomize_parameter_value(*node, P_Four);
        seen_four[static_cast<int>(node->four)] = true;
        graph::randomize_parameter_value(*node, P_Flag);
        seen_flag[node->flag] = true;
        graph::randomize_parameter_value(*node, P_Rgb);
        EXPECT_GE(node->rgb.b, 0);
        EXPECT_LE(node->rgb.b, 1);
        double r = graph::random_f64();
        EXPECT_GE(r, 0);
        // The upper end is excluded, so scaling the number by a count and rounding down cannot
        // reach the count.
        EXPECT_LT(r, 1);
    }
    EXPECT_TRUE(seen_flag[0] && seen_flag[1]);
    EXPECT_TRUE(seen_four[0] && seen_four[1] && seen_four[2] && seen_four[3]);
}

// The entries are added without removing the earlier ones, so each step also shows the precedence:
// a pin wins over automation, and automation over randomization.
TEST_F(Parameters_Test, OverrideKinds) {
    EXPECT_EQ(graph::get_parameter_override(*node, P_Scalar), graph::Parameter_Override::None);
    node->parameter_randomization[P_Scalar] = {};
    EXPECT_EQ(graph::get_parameter_override(*node, P_Scalar), graph::Parameter_Override::Randomization);
    // Indexing alone inserts an empty automation, and its presence is enough to count as an
    // override.
    node->parameter_automation[P_Scalar];
    EXPECT_EQ(graph::get_parameter_override(*node, P_Scalar), graph::Parameter_Override::Automation);
    graph::Input_Pin pin;
    node->parameter_pins[P_Scalar] = &pin;
    EXPECT_EQ(graph::get_parameter_override(*node, P_Scalar), graph::Parameter_Override::Pin);
    // The pin lives on this function's stack, and TearDown frees the node after the function has
    // returned, so the map must not keep the pointer.
    node->parameter_pins.clear();
}

// Component access handles only numbers, booleans and enumerations; any other type ends the
// program with a message that names it. The calls run in a child process, so the node here is
// unaffected. The expected texts are regular expressions, which is why the brackets are escaped.
TEST_F(Parameters_Test, UnhandledTypesStopTheProgram) {
    EXPECT_DEATH(graph::get_component_as_normalized_f64(*node, P_Text, 0), "unhandled generic type string");
    EXPECT_DEATH(graph::set_component_from_normalized_f64(*node, P_Captures, 0, 0.5),
                 "unhandled generic type bit_set\\[Capture\\]");
    EXPECT_DEATH(graph::set_component_from_normalized_f64(*node, P_Two_Flags, 0, 0.5),
                 "unhandled generic type \\[2\\]bool");
}

// Pins down each enumeration's size in bytes as well as the order of its names. A value must equal
// its position in the list, starting at 0 without gaps, and the lookup has to work from name to
// value and back.
TEST(GraphEnums, NamesValuesAndWidths) {
    struct Enum {
        const qse::Enum_Info* info;
        int size;
        std::vector<std::string_view> names;
    };
    const Enum all[] = {
        {&qse::enum_info<graph::Bounds_Mode>(), 8, {"Soft", "Hard", "Hard_Upper", "Hard_Lower"}},
        {&qse::enum_info<graph::Parameter_Override>(), 4, {"None", "Automation", "Pin", "Randomization"}},
        {&qse::enum_info<graph::Curve_Preset>(),
         1,
         {"All_on", "All_off", "Ramp_up", "Ramp_down", "Ramp_up_down", "Ramp_down_up"}},
        {&qse::enum_info<graph::Curve_Interpolation>(), 1, {"Constant", "Linear", "Cosine", "Cubic"}},
    };
    for (const Enum& e : all) {
        EXPECT_EQ(e.info->size, e.size) << e.info->type_name;
        ASSERT_EQ(e.info->count(), static_cast<int64_t>(e.names.size()));
        for (size_t i = 0; i < e.names.size(); ++i) {
            auto v = e.info->value_of(e.names[i]);
            // Stops the test here, because the result is dereferenced next and must not be empty.
            ASSERT_TRUE(v) << e.names[i];
            EXPECT_EQ(*v, static_cast<int64_t>(i));
            EXPECT_EQ(e.info->name_of(*v), e.names[i]);
        }
    }
}

}  // namespace
