// Color: Constant, Color: Gradient and Color Selector.

#include "graph/color_nodes.hpp"

#include "signal_fixture.hpp"

#include "qse/qse.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace sample;
using ::color_gradient::Color_Space;
using Key = ::color_gradient::Key;

// Fixture for colour sources: a target node whose parameters receive the colours, and helpers that
// build a gradient and link an output to a parameter. Results are read from the target's fields
// after a graph update.
class Color_Nodes : public Signal_Test {
protected:
    void SetUp() override {
        Signal_Test::SetUp();
        t = add<Node_Target>("T");
    }
    // Exposes a parameter and links an output to it.
    void expose(graph::Node* source, graph::Node* node, int64_t index) {
        // The pin is created only if it is missing, so a parameter can be exposed again without a
        // second pin.
        if (!node->parameter_pins.contains(index)) graph::add_parameter_pin(*node, index);
        link(out(source), node->parameter_pins.at(index));
    }
    // The keys are stored in the order given, without sorting. The round-trip tests rely on this
    // to see whether the order survives.
    graph::Node_Color_Gradient* gradient(std::vector<Key> keys, Color_Space space = Color_Space::RGB) {
        auto* g = add<graph::Node_Color_Gradient>("Gradient");
        g->color_gradient.color_space = space;
        g->color_gradient.keys = std::move(keys);
        return g;
    }
    Node_Target* t = nullptr;
};

TEST_F(Color_Nodes, ConstantWritesItsColourIntoLinkedParameters) {
    auto* color = add<graph::Node_Color>("Color");
    EXPECT_EQ(color->RGBA, (graph::Color_Rgba{1, 1, 1, 1}));
    expose(color, t, T_Rgba);
    graph::update_graph(context, 0);
    EXPECT_EQ(t->rgba, (graph::Color_Rgba{1, 1, 1, 1}));

    color->RGBA = {0.25, 0.5, 0.75, 0.125};
    expose(color, t, T_Gradient);  // a colour-gradient pin: red, green, blue
    graph::update_graph(context, 0);
    EXPECT_EQ(t->rgba, (graph::Color_Rgba{0.25, 0.5, 0.75, 0.125}));
    EXPECT_EQ(t->gradient, (graph::Color_Rgb_Gradient{0.25, 0.5, 0.75}));

    // Components are positions between the parameter's bounds.
    graph::add_parameter_pin(*t, T_Value);
    graph::link_pin(out(color), t->parameter_pins.at(T_Value));  // the link rules would refuse it
    graph::add_parameter_pin(*t, T_Vec4);
    graph::link_pin(out(color), t->parameter_pins.at(T_Vec4));
    // The override replaces the bounds of T_Vec4 with 0..4, so 0.25, 0.5, 0.75 and 0.125 become 1,
    // 2, 3 and 0.5.
    graph::set_parameter_bounds_override(*t, T_Vec4, false, 0, 4);
    graph::update_graph(context, 0);
    EXPECT_DOUBLE_EQ(t->value, 2.5);  // red 0.25 of 0..10
    EXPECT_EQ(t->vec4, (std::array<double, 4>{1, 2, 3, 0.5}));

    // Parameters without a normalized form take nothing.
    graph::add_parameter_pin(*t, T_Two_Flags);
    link(out(color), t->parameter_pins.at(T_Two_Flags));
    // Unequal flags make a stray write visible, whether it would set both or clear both.
    t->two_flags = {true, false};
    graph::update_graph(context, 0);
    EXPECT_EQ(t->two_flags, (std::array<bool, 2>{true, false}));
}

TEST_F(Color_Nodes, ConstantWritesOnlyWhereItIsTheFirstLink) {
    auto* first = add<graph::Node_Color>("First");
    auto* second = add<graph::Node_Color>("Second");
    first->RGBA = {1, 0, 0, 1};
    second->RGBA = {0, 1, 0, 1};
    expose(first, t, T_Rgb);
    graph::link_pin(out(second), t->parameter_pins.at(T_Rgb));  // a second link on the same pin
    // Grey matches neither source, so the red seen below must have been written by this update.
    // Green would mean that the second link had won.
    t->rgb = {0.5, 0.5, 0.5};
    graph::update_graph(context, 0);
    EXPECT_EQ(t->rgb, (graph::Color_Rgb{1, 0, 0}));

    // Linked to nothing, a colour node writes nothing.
    auto* lonely = add<graph::Node_Color>("Lonely");
    // Update is called directly, without a graph pass, to show that a node with no links gets
    // through it and leaves the target alone.
    lonely->vtable->update(lonely);
    auto* selector = add<graph::Node_Color_Selector>("Selector");
    selector->vtable->update(selector);
    EXPECT_EQ(t->rgb, (graph::Color_Rgb{1, 0, 0}));
}

TEST_F(Color_Nodes, SelectorPicksFromTheLinkedGradient) {
    auto* g = gradient({Key{{0, 0, 0, 1}, 0}, Key{{1, 1, 1, 1}, 1}}, Color_Space::sRGB);
    auto* selector = add<graph::Node_Color_Selector>("Selector");
    // With nothing linked the result has alpha 0 as well, which sets it apart from the opaque
    // black at the start of this gradient.
    EXPECT_EQ(graph::get_color_selector_color(*selector), (std::array<double, 4>{0, 0, 0, 0}));
    link(out(g), in(selector));

    // The position is a percentage, so 50 samples the gradient at 0.5.
    selector->position = 50;
    std::array<double, 4> c = graph::get_color_selector_color(*selector);
    // In sRGB the stored components are blended as they are, giving 0.5 halfway between black and
    // white.
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(c[k], 0.5, 1e-12);
    EXPECT_EQ(c[3], 1);

    // In the gradient's colour space: linear-light RGB blends to 0.5^(1/2.2).
    g->color_gradient.color_space = Color_Space::RGB;
    // The result is about 0.73, clearly brighter than the 0.5 of the sRGB blend, so the two spaces
    // cannot be confused.
    EXPECT_NEAR(graph::get_color_selector_color(*selector)[0], std::pow(0.5, 1 / 2.2), 1e-12);

    expose(selector, t, T_Rgba);
    graph::update_graph(context, 0);
    EXPECT_NEAR(t->rgba.r, std::pow(0.5, 1 / 2.2), 1e-12);
    EXPECT_EQ(t->rgba.a, 1);

    // Copied as they are: no bounds applied.
    g->color_gradient.keys[1] = Key{{3, -1, 0.5, 2}, 0.9};
    // 95 samples at 0.95, past the last key at 0.9. The colour is therefore that key's own, with
    // no blending, and can be compared exactly.
    selector->position = 95;
    expose(selector, t, T_Rgb);
    graph::update_graph(context, 0);
    EXPECT_EQ(t->rgba, (graph::Color_Rgba{3, -1, 0.5, 2}));
    EXPECT_EQ(t->rgb, (graph::Color_Rgb{3, -1, 0.5}));

    // An empty gradient is the grey ramp.
    g->color_gradient.keys.clear();
    selector->position = 25;
    // The ramp takes the position itself as grey level, 25 percent giving 0.25, with alpha 1. The
    // gradient's RGB space plays no part, unlike in the blend above.
    EXPECT_EQ(graph::get_color_selector_color(*selector), (std::array<double, 4>{0.25, 0.25, 0.25, 1}));

    // Without a gradient the selector writes transparent black.
    graph::unlink_pin(out(g), in(selector));
    // The links from the selector to the target still exist, so the update overwrites the old
    // colour instead of leaving the last one standing.
    graph::update_graph(context, 0);
    EXPECT_EQ(t->rgba, (graph::Color_Rgba{0, 0, 0, 0}));
}

TEST_F(Color_Nodes, SelectorAcceptsOnlyGradients) {
    auto* selector = add<graph::Node_Color_Selector>("Selector");
    auto* color = add<graph::Node_Color>("Color");
    // These calls only ask whether a link would be allowed and create none. A colour output is
    // refused as firmly as an oscillator's, although both nodes deal in values a colour could use.
    EXPECT_FALSE(graph::can_link_pin_reason(registry, *out(color), *in(selector), false).can_link);
    auto* osc = add<graph::Node_Oscillator>("Osc");
    EXPECT_FALSE(graph::can_link_pin_reason(registry, *out(osc), *in(selector), false).can_link);
    // A node of another type behind the input reads as no gradient.
    graph::link_pin(out(color), in(selector));
    EXPECT_EQ(graph::get_color_selector_color(*selector), (std::array<double, 4>{0, 0, 0, 0}));
}

TEST_F(Color_Nodes, SelectorStopsOnAParameterItCannotColour) {
    auto* selector = add<graph::Node_Color_Selector>("Selector");
    graph::add_parameter_pin(*t, T_Two_Flags);
    // The link itself is accepted, so the failure comes at the update. The constant colour node
    // passes over the same parameter, whereas the selector stops the program and names the target
    // type and parameter index 9.
    link(out(selector), t->parameter_pins.at(T_Two_Flags));
    EXPECT_DEATH(graph::update_graph(context, 0), "bad generic type for parameter Target:9");
}

TEST_F(Color_Nodes, TabItems) {
    auto* color = add<graph::Node_Color>("Color");
    auto* g = gradient({});
    auto* selector = add<graph::Node_Color_Selector>("Selector");
    // Whole lists are compared, so the order of the items counts too. For the selector, the
    // position stands between the two previews.
    EXPECT_EQ(items(color, ""), (std::vector<std::string>{"RGBA"}));
    EXPECT_EQ(items(g, ""), (std::vector<std::string>{"color_gradient.color_space", "#color_gradient"}));
    EXPECT_EQ(items(selector, ""), (std::vector<std::string>{"#gradient_preview", "position", "#color_preview"}));
}

TEST_F(Color_Nodes, GradientColourSpaceIsAParameter) {
    auto* g = add<graph::Node_Color_Gradient>("Gradient");
    EXPECT_EQ(g->color_gradient.color_space, Color_Space::RGB);
    // The parameter belongs to a nested struct, and its registered name is the dotted path to the
    // member.
    const int64_t index = g->info->parameter_name_map.at("color_gradient.color_space");
    graph::set_parameter_int(*g, index, static_cast<int64_t>(Color_Space::OKLab));
    EXPECT_EQ(g->color_gradient.color_space, Color_Space::OKLab);
    // The strings follow the numbers of the enumeration, so Constant is 3. The tagged stream test
    // below reads the space by that number.
    EXPECT_EQ(graph::get_parameter_enum_strings(*g, index),
              (std::vector<std::string>{"SRGB", "RGB", "HSV", "Constant", "OKLab"}));
}

TEST_F(Color_Nodes, GradientMetadataRoundTrip) {
    // The positions 0.75, 0.25 and 1 are out of order on purpose: the round trip must return the
    // list as it was, not sorted.
    const std::vector<Key> keys{Key{{0.1, 0.2, 0.3, 0.4}, 0.75}, Key{{1, 0, 0.5, 1}, 0.25}, Key{{0, 0, 0, 0}, 1}};
    auto* g = gradient(keys);
    std::vector<graph::Metadata_Entry> entries;
    // One handler serves both directions. Writing fills the entries vector it points to, and
    // reading takes from the same vector, so changes to that vector below alter what is read next.
    graph::Metadata_Handler handler{nullptr, &entries, nullptr};
    g->vtable->write_metadata(g, &handler);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "key_positions");
    // Three positions at 8 bytes each make 24. The colours need four doubles per key, 3 * 4 * 8 =
    // 96.
    EXPECT_EQ(std::get<std::vector<uint8_t>>(entries[0].value).size(), 24u);
    EXPECT_EQ(entries[1].key, "key_colors");
    EXPECT_EQ(std::get<std::vector<uint8_t>>(entries[1].value).size(), 96u);

    // The copy starts with a key of its own, which reading must replace and not extend.
    auto* copy = gradient({Key{{9, 9, 9, 9}, 9}});
    copy->vtable->read_metadata(copy, &handler);
    EXPECT_EQ(copy->color_gradient.keys, keys);

    // In the other order, and with an entry that is no byte string.
    std::swap(entries[0], entries[1]);
    // The extra entry repeats a valid key name but holds a number. It comes last, so a reader that
    // let it override the earlier bytes would lose the colours.
    entries.push_back({"key_colors", 3.0});
    auto* other = gradient({});
    other->vtable->read_metadata(other, &handler);
    EXPECT_EQ(other->color_gradient.keys, keys);

    // An empty gradient writes two empty byte strings and reads back empty.
    auto* empty = gradient({});
    // The handler still points at this vector, so the entries of the first gradient have to go
    // before the empty one is written.
    entries.clear();
    empty->vtable->write_metadata(empty, &handler);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(std::get<std::vector<uint8_t>>(entries[0].value).empty());
    EXPECT_TRUE(std::get<std::vector<uint8_t>>(entries[1].value).empty());
    // The copy holds three keys from the first read. Empty byte strings must clear them and not be
    // taken for missing data.
    copy->vtable->read_metadata(copy, &handler);
    EXPECT_TRUE(copy->color_gradient.keys.empty());
}

TEST_F(Color_Nodes, GradientInTheTaggedStream) {
    const std::vector<Key> keys{Key{{0.1, 0.2, 0.3, 0.4}, 0.75}, Key{{1, 0, 0.5, 1}, 0.25}};
    auto* g = gradient(keys, Color_Space::HSV);
    qse::Writer writer;
    // The node writes its members into an object that the caller has already opened, so the caller
    // must also close it.
    writer.begin_object();
    g->vtable->write_data(g, writer);
    writer.end();

    auto* copy = gradient({Key{{9, 9, 9, 9}, 9}});
    qse::Reader reader(writer.data());
    qse::Value top = reader.read();
    // get_if gives a null pointer for a value of another type. The dereference holds because the
    // writer produced an object at the top.
    copy->vtable->read_data(copy, reader, *top.get_if<qse::Object>());
    EXPECT_EQ(copy->color_gradient, g->color_gradient);

    // Older spellings and odd values: "value" for the colour, a missing
    // position (0), the colour space by number, elements that are no objects.
    qse::Writer odd;
    odd.begin_object();
    odd.write("color_gradient");
    odd.begin_object();
    odd.write("keys");
    odd.begin_array();
    odd.begin_object();
    odd.write("value");
    odd.write(qse::Float4{0.5, 0.5, 0.5, 1});
    // An unknown member with a nested array must be skipped as a whole, or the reader would lose
    // its place before the next element.
    odd.write("extra");
    odd.begin_array();
    odd.write(1.0);
    odd.end();
    odd.end();
    // This element is a number, not an object, and yields no key. Three elements therefore give
    // two keys.
    odd.write(int64_t{4});
    odd.begin_object();
    odd.write("position");
    odd.write(0.5);
    odd.write("color");
    // A string cannot be read as a colour, so the components stay 0 while the position of the same
    // key is still taken.
    odd.write("not a colour");
    odd.end();
    odd.end();
    odd.write("color_space");
    odd.write(int64_t{3});
    odd.end();
    odd.end();
    qse::Reader odd_reader(odd.data());
    top = odd_reader.read();
    copy->vtable->read_data(copy, odd_reader, *top.get_if<qse::Object>());
    EXPECT_EQ(copy->color_gradient.color_space, Color_Space::Constant);
    EXPECT_EQ(copy->color_gradient.keys, (std::vector<Key>{Key{{0.5, 0.5, 0.5, 1}, 0}, Key{{0, 0, 0, 0}, 0.5}}));
}

}  // namespace
