/*
 * Fills and shows searchable lists of commands, of the graph's nodes with their parameters, and of
 * recent projects. A list is built again on each frame in which its window is open and handed to
 * `palette_window`; the value of the chosen item then leads back to a table row, a node and
 * parameter, or a path. The command and project lists share `items`, so each must be filled and
 * shown before the next one clears it. Items hold views, so the strings behind them must stay in
 * place until `palette_window` returns.
 */
#include "main/editor/main_window/secondary_windows.hpp"

#include "graph/context.hpp"
#include "main/editor/editor_operations.hpp"
#include "main/editor/node_details/parameters_options.hpp"
#include "main/project/preferences.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/shortcuts.hpp"
#include "qui/window.hpp"

#include <algorithm>

namespace pyrelith {

namespace {

// Whether the palette's window exists and is open; lists are built only then.
bool palette_open(qui::Context& ctx, std::string_view title) {
    // The title is hashed with the current id seed, so this must run at the same id level as the
    // `palette_window` call it guards. NO_CREATE makes the lookup give null, not a new window, for
    // a palette that was not shown yet.
    const qui::Window* w = qui::get_window_by_id(ctx, qui::hash_label(title, qui::id_seed(ctx)), qui::NO_CREATE);
    return w && w->open;
}

// Stores a string made on the spot and returns a view of the stored copy. The view holds until
// `clear_items`, provided that `texts` does not move its strings as it grows.
std::string_view keep(Secondary_Windows_State& s, std::string text) { return s.texts.emplace_back(std::move(text)); }

// Items may view strings in `texts`, so the two are emptied together.
void clear_items(Secondary_Windows_State& s) {
    s.items.clear();
    s.texts.clear();
}

// Every command of the default key-binding table once, at its first row,
// except the palette's own; the value is the row.
void command_palette(qui::Context& ctx, Secondary_Windows_State& s) {
    constexpr std::string_view title = "Command Palette";
    if (!palette_open(ctx, title)) return;
    clear_items(s);
    s.listed.clear();
    const std::span<const Default_Shortcut> table = default_shortcuts();
    for (size_t row = 0; row < table.size(); ++row) {
        const std::string_view id = table[row].command;
        if (id == "open-command-palette") continue;
        // A command bound in several rows is listed once: rows "undo", "undo", "redo" give two
        // items with the values 0 and 2. An item's position is therefore not its row, and the
        // choice must be looked up by value.
        if (std::find(s.listed.begin(), s.listed.end(), id) != s.listed.end()) continue;
        s.listed.push_back(id);
        // The user's current binding, which may differ from the table's.
        std::string_view hint;
        for (const qui::Shortcut_Item& b : ctx.io.shortcuts.registered) {
            if (b.command != id) continue;
            hint = keep(s, qui::key_stroke_to_string(b.key_stroke));
            break;
        }
        s.items.push_back({keep(s, qui::get_command_label(ctx, id)), hint, uint64_t(row)});
    }
    const qui::Searchable_List_Result r = qui_palette::palette_window(ctx, title, s.items);
    if (r.chosen && r.item.value < table.size()) qui::perform_shortcut(ctx, table[size_t(r.item.value)].command);
}

// Every node, then its parameters tab by tab; the value indexes the list's
// {node, parameter} side table.
void parameter_palette(qui::Context& ctx, const Palettes_View& view) {
    constexpr std::string_view title = "Parameter Palette";
    // Without a graph there is nothing to list, even when the window is open.
    if (!palette_open(ctx, title) || !view.graph) return;
    Secondary_Windows_State& s = view.state;
    graph::Graph_Context& graph = *view.graph;
    qui_palette::Palette_Items& list = s.parameters;
    list.clear();
    for (graph::Node* node : graph.nodes) {
        s.tabs.clear();
        if (node->vtable && node->vtable->get_tabs) node->vtable->get_tabs(node, s.tabs);
        list.add(std::string(qui_palette::node_display_label(*node)), {}, {node, -1});
        // A node without tabs has its parameters added under an empty tab name; the loop after
        // this then has nothing to go through.
        if (s.tabs.empty()) qui_palette::parameter_palette_window::add_parameters(list, *node, {});
        for (std::string_view tab : s.tabs) qui_palette::parameter_palette_window::add_parameters(list, *node, tab);
    }
    const qui::Searchable_List_Result r = qui_palette::palette_window(ctx, title, list.items);
    const qui_palette::Palette_Parameter_Payload* chosen = r.chosen ? qui_palette::payload_of(list, r.item) : nullptr;
    if (!chosen || !chosen->node) return;
    graph::Node& node = *chosen->node;
    qui::perform_shortcut(ctx, "switch-tab-to-parameters");
    graph.active_node_id = node.id;
    // Raises the node above the others unless it already holds the highest z. With the counter at
    // 7, a node at 4 gets 8 and the counter becomes 8; choosing it again changes neither.
    if (node.z_index != graph.z_counter) node.z_index = ++graph.z_counter;
    // The node's own entry carries -1 and just makes the node active; an index from 0 up also asks
    // the parameters panel to scroll to that parameter.
    if (chosen->param_idx >= 0) {
        node_details::Parameter_Focus& focus = view.parameter_focus;
        focus.scroll = true;
        focus.param_idx = chosen->param_idx;
        focus.time = ctx.current_time;
    }
}

// The recent projects, newest first; the value indexes this frame's copy of
// their paths (opening one rewrites the recent list).
void project_palette(qui::Context& ctx, const Palettes_View& view) {
    constexpr std::string_view title = "Project Palette";
    if (!palette_open(ctx, title)) return;
    Secondary_Windows_State& s = view.state;
    clear_items(s);
    const std::vector<std::string>& recent = view.recent_projects;
    s.paths.assign(recent.rbegin(), recent.rend());
    // Labels depend on the whole list, since names alike must be told apart, so one changed path
    // remakes them all. While the list stays the same, the labels of earlier frames are used
    // again.
    if (s.labelled_paths != s.paths) {
        s.labelled_paths = s.paths;
        std::vector<std::string_view> paths, names;
        for (const std::string& path : s.paths) {
            paths.push_back(path);
            names.push_back(recent_project_label(path));
        }
        s.labels = recent_labels(paths, names);
    }
    // Labels point into `labels`, which no longer changes this frame.
    for (size_t i = 0; i < s.labels.size(); ++i) s.items.push_back({s.labels[i], {}, uint64_t(i)});
    const qui::Searchable_List_Result r = qui_palette::palette_window(ctx, title, s.items);
    if (r.chosen && r.item.value < s.paths.size()) {
        const std::string path = s.paths[size_t(r.item.value)];
        view.ops.open_project(path);
    }
}

}  // namespace

// The last part of a path, with trailing slashes ignored: "a/b/" gives "b", "///" gives "/", and
// an empty path gives ".". Except for those two fixed results it is a view into `path`, which must
// outlive it.
std::string_view recent_project_label(std::string_view path) {
    if (path.empty()) return ".";
    const size_t end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    path = path.substr(0, end + 1);
    const size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void ui_palettes(qui::Context& ctx, const Palettes_View& view) {
    command_palette(ctx, view.state);
    parameter_palette(ctx, view);
    project_palette(ctx, view);
}

}  // namespace pyrelith
