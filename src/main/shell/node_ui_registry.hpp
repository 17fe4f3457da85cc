#pragma once
// What every panel that draws nodes needs of a node type: its icon (a base
// name; panels append "_large" or "_small") and its header colour. Start-up
// builds it once from the registered node types.

#include "graph/node.hpp"
#include "qui/types.hpp"

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace pyrelith {

// A category of the Add Node menu (editor/menu_organization.hpp).
struct Menu_Category;

struct Node_Ui_Info {
    std::string icon;
    qui::Color_Id color = qui::Color_Id::Node_Primitive1;
};

// One row of the built-in table: a node type by its registry name.
struct Node_Ui_Row {
    std::string_view type_name;
    std::string_view icon;
    qui::Color_Id color;
};
std::span<const Node_Ui_Row> node_ui_rows();

struct Node_Ui_Registry {
    std::map<graph::Type_Id, Node_Ui_Info> node_ui_info;
    std::span<const Menu_Category> menu_organization;  // the Add Node menu, for panels that create nodes
    // A per-node icon in place of its type's; empty: the type's row applies.
    // Returns a static name, so that panels drawing every node each frame
    // build no string.
    std::string_view (*get_icon)(const Node_Ui_Registry& registry, const graph::Node& node) = nullptr;
};

// The rows of the node types the registry knows.
Node_Ui_Registry build_node_ui_registry(const graph::Registry& registry);
// The node's icon base name: the per-node override, else its type's; empty
// for an unknown type.
std::string node_icon(const Node_Ui_Registry& registry, const graph::Node& node);
// The same name as a view into the registry's storage (or a static name),
// for panels that draw it every frame.
std::string_view node_icon_name(const Node_Ui_Registry& registry, const graph::Node& node);

}  // namespace pyrelith
