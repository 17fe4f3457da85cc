/*
 * Finds a node's colour, icon id, label and pop-out window title, mostly from a map keyed by node
 * type, with fallbacks for nodes that have no info or no entry.
 */
#include "main/editor/graph_editor/node_look.hpp"


namespace qui_graph_nodes {

qui_renderer::Color get_node_color(const qui::Context& ctx, const Node_Ui_Map& registry, const graph::Node& node) {
    // A node without info is treated like an unregistered type and gets the text colour.
    const auto it = node.info ? registry.find(node.info->type) : registry.end();
    return ctx.style.color(it == registry.end() ? qui::Color_Id::Text : it->second.color);
}

std::string get_node_icon_id_from_string(std::string_view name, bool large) {
    std::string out(name);
    out += large ? "_large" : "_small";
    return out;
}

std::string get_node_icon_id_from_info(const Node_Ui_Map& registry, const graph::Node_Info_Base* info, bool large) {
    // An unknown type leaves the name empty, so the result is just the size suffix.
    const auto it = info ? registry.find(info->type) : registry.end();
    return get_node_icon_id_from_string(it == registry.end() ? std::string_view() : std::string_view(it->second.icon),
                                        large);
}

void node_icon_id(const pyrelith::Node_Ui_Registry& registry, const graph::Node& node, bool large, std::string& out) {
    // The registry's own callback goes first; an empty answer falls back to the icon of the node's
    // type.
    std::string_view base = registry.get_icon ? registry.get_icon(registry, node) : std::string_view();
    if (base.empty() && node.info) {
        const auto it = registry.node_ui_info.find(node.info->type);
        if (it != registry.node_ui_info.end()) base = it->second.icon;
    }
    out.assign(base);
    out += large ? "_large" : "_small";
}

std::string get_node_popout_window_title(const graph::Node& node) {
    std::string title(node_label(node));
    // The id keeps titles apart when labels are equal: a node labelled Blur with id 7 gives
    // "Blur###parameters:7".
    title += "###parameters:";
    title += std::to_string(node.id);
    return title;
}

std::string_view node_label(const graph::Node& node) {
    // The node's own label wins over its type's. The result is a view, to be used only while the
    // text behind it lives unchanged.
    if (!node.label.empty() || !node.info) return node.label;
    return node.info->label;
}

}  // namespace qui_graph_nodes
