// The palette window over the headless frame driver: centred at its fixed
// size, typed letters filter the list, Enter chooses; and the Parameter
// Palette's items made from a node's parameters.

#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "qui/palette/palette.hpp"
#include "qui/style.hpp"
#include "widget_fixture.hpp"

namespace {
namespace palette_test {

using qui_palette::Palette_Items;
using qui_palette::parameter_palette_window::add_parameters;

// An emitter: tab "Emission" lists a tag item and two parameters; once
// `damaged` is set it also lists a name the type does not know (as a stale
// list might).
struct Node_Emitter : graph::Node {
    double rate;
    double size;
    bool damaged;
};
GRAPH_REFLECT(Node_Emitter, rate, size)

void emitter_tabs(graph::Node*, graph::Text_List& out) { out.push("Emission"); }
void emitter_parameters(graph::Node* node, std::string_view, graph::Text_List& out) {
    out.push("#preview");
    out.push("rate");
    if (static_cast<Node_Emitter*>(node)->damaged) out.push("no_such_parameter");
    out.push("size");
}

graph::Node_Info emitter_info() {
    graph::Node_Info info;
    info.label = "Emitter";
    info.tabs = {"Emission"};
    info.vtable.get_tabs = emitter_tabs;
    info.vtable.get_parameters = emitter_parameters;
    info.parameters = {
        graph::Parameter_Info{.name = "rate", .default_value = graph::value(1.0)},
        graph::Parameter_Info{.name = "size", .label = "Particle Size", .default_value = graph::value(1.0)},
    };
    return info;
}

class Palette : public qui_test::Widget_Test {
protected:
    Palette() {
        graph::registry_init(registry);
        const graph::Node_Info& info = graph::registry_add_node<Node_Emitter>(registry, emitter_info());
        node.info = &info;
        node.vtable = &info.vtable;
    }
    ~Palette() override { graph::registry_fini(registry); }

    void open(std::string_view title) {
        qui::Window* w = qui::get_window_by_id(d.ui(), qui::hash_label(title, qui::id_seed(d.ui())), 0);
        w->open = true;
        w->z_index = ++d.ui().top_z_index;
        w->open_time = d.ui().current_time;
    }
    qui::Searchable_List_Result show(std::string_view title, std::span<const qui::Searchable_List_Item> items) {
        qui::Searchable_List_Result result;
        d.frame([&](qui::Context& ctx) { result = qui_palette::palette_window(ctx, title, items); });
        d.advance(0.05);
        return result;
    }
    const qui::Window* window(std::string_view title) {
        return qui::get_window_by_id(d.ui(), qui::hash_label(title, qui::id_seed(d.ui())), qui::NO_CREATE);
    }

    graph::Registry registry;
    Node_Emitter node{};
};

std::vector<std::string> labels(const Palette_Items& items) {
    std::vector<std::string> out;
    for (const auto& i : items.items) out.emplace_back(i.label);
    return out;
}

TEST_F(Palette, ParameterItemsNameNodeSectionAndParameter) {
    Palette_Items items;
    node.label = "Smoke";
    add_parameters(items, node, "Emission");
    add_parameters(items, node, "");
    EXPECT_EQ(labels(items), (std::vector<std::string>{"Smoke › Emission › Rate", "Smoke › Emission › Particle Size",
                                                       "Smoke › Rate", "Smoke › Particle Size"}));
    for (const auto& i : items.items) EXPECT_TRUE(i.hint.empty());
    const auto* payload = qui_palette::payload_of(items, items.items[1]);
    EXPECT_EQ(payload->node, &node);
    EXPECT_EQ(payload->param_idx, 1);

    // Without a label the type's; the user's label override; names the type
    // does not know are left out.
    items.clear();
    node.label.clear();
    node.damaged = true;
    node.parameter_label_overrides[0] = "Flow";
    add_parameters(items, node, "");
    EXPECT_EQ(labels(items), (std::vector<std::string>{"Emitter › Flow", "Emitter › Particle Size"}));
    EXPECT_EQ(qui_palette::payload_of(items, items.items[0])->param_idx, 0);
}

TEST_F(Palette, TypedLettersFilterAndEnterChooses) {
    Palette_Items items;
    node.label = "Smoke";
    items.add("Smoke", {}, {&node, -1});
    add_parameters(items, node, "");

    // Closed: nothing drawn, nothing chosen.
    EXPECT_FALSE(show("Parameter Palette", items.items).chosen);
    EXPECT_EQ(window("Parameter Palette"), nullptr);

    open("Parameter Palette");
    show("Parameter Palette", items.items);
    show("Parameter Palette", items.items);
    const qui::Window* w = window("Parameter Palette");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->rect.w, 600);
    EXPECT_EQ(w->rect.h, 500);
    EXPECT_EQ(w->rect.x, (800 - 600) / 2);
    EXPECT_EQ(w->rect.y, (600 - 500) / 2);

    d.type(U"psize");
    show("Parameter Palette", items.items);
    d.tap(qui::Key::Return);
    const qui::Searchable_List_Result r = show("Parameter Palette", items.items);
    ASSERT_TRUE(r.chosen);
    EXPECT_EQ(r.item.label, "Smoke › Particle Size");
    EXPECT_EQ(qui_palette::payload_of(items, r.item)->param_idx, 1);
    // The choice closes the palette.
    EXPECT_FALSE(show("Parameter Palette", items.items).chosen);
    EXPECT_FALSE(window("Parameter Palette")->open);
}

TEST_F(Palette, SizeFollowsTheUiScaleAndStaysCentred) {
    qui::scale_style(d.ui().style, 1.5);
    d.ui().io.window_size = {1200, 1000};
    const qui::Searchable_List_Item items[] = {{"Open Preferences", "Ctrl+,", 1}, {"Toggle Debug", {}, 2}};
    open("Command Palette");
    show("Command Palette", items);
    show("Command Palette", items);
    const qui::Window* w = window("Command Palette");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->rect.w, 900);
    EXPECT_EQ(w->rect.h, 750);
    EXPECT_EQ(w->rect.x + w->rect.w / 2, d.ui().io.window_size[0] / 2);
    EXPECT_EQ(w->rect.y + w->rect.h / 2, d.ui().io.window_size[1] / 2);
}

// An item's word is the index of its payload in the list it came from: the
// same item value means the same entry of every list built alike, and a word
// that names no entry of the list gives no payload (no address is read out
// of it).
TEST_F(Palette, ItemValuesAreIndicesIntoTheirList) {
    Palette_Items items;
    node.label = "Smoke";
    items.add("Smoke", {}, {&node, -1});
    add_parameters(items, node, "Emission");
    ASSERT_EQ(items.items.size(), 3u);
    for (size_t i = 0; i < items.items.size(); ++i) EXPECT_EQ(items.items[i].value, i);
    EXPECT_EQ(qui_palette::payload_of(items, items.items[0])->param_idx, -1);
    EXPECT_EQ(qui_palette::payload_of(items, items.items[2])->node, &node);

    const qui::Searchable_List_Item stale{"Smoke › Emission › Particle Size", {}, 3};
    EXPECT_EQ(qui_palette::payload_of(items, stale), nullptr);
    const qui::Searchable_List_Item address{"x", {}, uint64_t(reinterpret_cast<uintptr_t>(&items.payloads[0]))};
    EXPECT_EQ(qui_palette::payload_of(items, address), nullptr);

    // Rebuilt for the next frame: the same words again, from zero.
    items.clear();
    items.add("Smoke", {}, {&node, -1});
    EXPECT_EQ(items.items[0].value, 0u);
    EXPECT_EQ(qui_palette::payload_of(items, items.items[0])->param_idx, -1);
}

}  // namespace palette_test
}  // namespace
