// The node-type interface registry start-up builds: one row for each of the
// 43 node types, icons that exist in both sizes in the built-in icon set, and
// the per-node icon override.

#include "main/shell/node_ui_registry.hpp"

#include "graph/context.hpp"
#include "graph/registry.hpp"
#include "graph/signal_nodes.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_types.hpp"
#include "qui/icons.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {
namespace node_ui_registry_test {

using namespace pyrelith;

// Checks the table that gives node types their icon and colour, built from a graph registry that
// nodes::registry_init has filled. Each test sets up its own registry, builds the table from it
// and shuts the registry down last, after deleting any nodes it made. The first test looks at the
// table as data, the other two ask node_icon about live nodes, whose label or kind can change the
// answer. Icon names carry no size: the icon set stores them with "_large" or "_small" appended,
// so the tests add the suffix before looking a name up.
TEST(NodeUiRegistry, EveryNodeTypeHasItsIconAndColour) {
    graph::Registry registry;
    nodes::registry_init(registry);
    const Node_Ui_Registry ui = build_node_ui_registry(registry);
    EXPECT_EQ(ui.node_ui_info.size(), 43u) << "every row names a registered type";
    EXPECT_EQ(ui.node_ui_info.size(), registry.node_string_type_map.size()) << "every registered type has a row";
    EXPECT_FALSE(ui.menu_organization.empty());

    struct Case {
        std::string_view type, icon;
        qui::Color_Id color;
    };
    for (const Case& c : {Case{"Node_Render", "render_node", qui::Color_Id::Node_Export},
                          Case{"Node_Scene", "scene_node", qui::Color_Id::Node_Render},
                          Case{"Node_Camera_Utility_Look_At", "camera_node", qui::Color_Id::Node_Camera},
                          Case{"Node_Midi", "midi_keyboard_node", qui::Color_Id::Node_Primitive3},
                          Case{"Node_Color", "color_node", qui::Color_Id::Node_Gradient}}) {
        const auto it = registry.node_string_type_map.find(c.type);
        // Stops the test here for an unknown name, since the next line dereferences the iterator.
        ASSERT_NE(it, registry.node_string_type_map.end()) << c.type;
        // The table is keyed by the registered type, not by its name, hence the lookup in two
        // steps; at() throws if the type has no row.
        const Node_Ui_Info& info = ui.node_ui_info.at(it->second);
        EXPECT_EQ(info.icon, c.icon) << c.type;
        EXPECT_EQ(info.color, c.color) << c.type;
    }

    qui::Icons icons;
    qui::init_icons(icons, qui::builtin_icon_files());
    std::set<std::string> names;
    // Names from all scales go into one set, so a name counts as present if any scale has it.
    for (const auto& scale : icons.png_data)
        for (const auto& [name, png] : scale) names.insert(name);
    // A row with icon "render_node" needs both "render_node_large" and "render_node_small".
    for (const Node_Ui_Row& row : node_ui_rows())
        for (const char* size : {"_large", "_small"})
            EXPECT_TRUE(names.contains(std::string(row.icon) + size)) << row.icon << size;
    graph::registry_fini(registry);
}

TEST(NodeUiRegistry, PerNodeIconComesFirst) {
    graph::Registry registry;
    nodes::registry_init(registry);
    Node_Ui_Registry ui = build_node_ui_registry(registry);
    nodes::Node_Render* render = graph::new_node<nodes::Node_Render>(registry);
    EXPECT_EQ(node_icon(ui, *render), "render_node");
    // An empty result means no override, so node_icon falls back to the type's own icon. The
    // returned views point at string literals and so outlive the call.
    ui.get_icon = [](const Node_Ui_Registry&, const graph::Node& n) {
        return n.label == "special" ? std::string_view("import_node") : std::string_view();
    };
    // The hook is installed but the label is not "special" yet: this is the fallback case.
    EXPECT_EQ(node_icon(ui, *render), "render_node");
    render->label = "special";
    EXPECT_EQ(node_icon(ui, *render), "import_node");
    graph::delete_node(render);
    graph::registry_fini(registry);
}

TEST(NodeUiRegistry, ShapesBlendsAndMidiShowTheirKind) {
    graph::Registry registry;
    nodes::registry_init(registry);
    const Node_Ui_Registry ui = build_node_ui_registry(registry);
    qui::Icons icons;
    qui::init_icons(icons, qui::builtin_icon_files());
    std::set<std::string> names;
    for (const auto& scale : icons.png_data)
        for (const auto& [name, png] : scale) names.insert(name);

    auto* primitive = graph::new_node<nodes::Node_Shape_Primitive>(registry);
    auto* blend = graph::new_node<nodes::Node_Shape_Blend>(registry);
    auto* midi = graph::new_node<graph::Node_Midi>(registry);
    auto* render = graph::new_node<nodes::Node_Render>(registry);
    using P = nodes::Primitive_Emit_Type;
    using B = nodes::Blend_Type;
    using M = graph::Midi_Control_Type;
    struct Case {
        // Run just before the icon is asked for, so one node can serve several cases in turn.
        std::function<void()> set;
        graph::Node* node;
        std::string_view icon;
    };
    // The lambdas capture the node pointers by reference and each overwrites the kind left by the
    // case before. The value 200, cast from a plain number, expects the general "primitive_node";
    // the Render node has nothing to set and keeps its type's icon.
    const Case cases[] = {
        {[&] { primitive->type = P::Sphere; }, primitive, "sphere_node"},
        {[&] { primitive->type = P::Rounded_Box; }, primitive, "cube_node"},
        {[&] { primitive->type = P::Rounded_Cone; }, primitive, "cone_node"},
        {[&] { primitive->type = P::Spiral; }, primitive, "spiral_node"},
        {[&] { primitive->type = static_cast<P>(200); }, primitive, "primitive_node"},
        {[&] { blend->type = B::Smooth_Subtraction; }, blend, "subtract_node"},
        {[&] { blend->type = B::Intersection; }, blend, "intersect_node"},
        {[&] { blend->type = B::Morph; }, blend, "blend_morph_node"},
        {[&] { midi->control_type = M::Note_Trigger; }, midi, "midi_keyboard_node"},
        {[&] { midi->control_type = M::Control_Change; }, midi, "midi_knob_node"},
        {[] {}, render, "render_node"},
    };
    for (const Case& c : cases) {
        c.set();
        // Copied into a string so that the size suffixes can be appended below.
        const std::string icon = node_icon(ui, *c.node);
        EXPECT_EQ(icon, c.icon);
        EXPECT_TRUE(names.contains(icon + "_small") && names.contains(icon + "_large")) << icon;
    }
    // The casts give the braced list a single element type, without which the loop would not
    // compile.
    for (graph::Node* n : {static_cast<graph::Node*>(primitive), static_cast<graph::Node*>(blend),
                           static_cast<graph::Node*>(midi), static_cast<graph::Node*>(render)})
        graph::delete_node(n);
    graph::registry_fini(registry);
}

}  // namespace node_ui_registry_test
}  // namespace
