/*
 * Draws the Node Details section: a header with search, tabs and buttons, the view of the chosen
 * tab, and a popup that resets or randomizes parameters. Shortcuts and a change of active node are
 * settled first, because they pick the tab that the header then shows. Header presses are applied
 * before the view is drawn, so the view already sees their result. The plain parameters view
 * leaves its item list in the section state, and the popup, drawn last, uses that list for its tab
 * operations. What persists between frames lives in the editor's panel state, while the options
 * record is rebuilt each time.
 */
#include "main/editor/node_details/parameters_section.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/editor/main_window/panel_layout.hpp"
#include "main/editor/main_window/secondary_windows.hpp"
#include "main/editor/main_window/sections.hpp"
#include "main/editor/node_details/node_view.hpp"
#include "main/editor/node_details/parameter_row.hpp"
#include "main/editor/node_details/parameter_views.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/editor/main_window/app_operations.hpp"
#include "main/editor/node_details/tags/tag_handler.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/window.hpp"

#include <array>

namespace pyrelith::node_details {

using qui::Rect;
using qui::Unit;

namespace {

// The popup is opened, looked up and drawn by this one label, so the three calls must keep sharing
// it.
constexpr std::string_view more_menu_label = "#node_details_auxillary_menu";

// Every performance of `command` this frame is consumed; whether there was one.
bool consume_all(qui::Context& ctx, std::string_view command) {
    // Loops until nothing is left, so two performances in one frame count as one and none remains
    // for a later reader.
    bool any = false;
    while (qui::performed_shortcut(ctx, command)) any = true;
    return any;
}

// None means no menu item was chosen this frame, and then no parameter is touched.
enum class Menu_Scope { None, Node, Tab };
enum class Menu_Operation { Reset, Randomize };

// Needs a node with non-null info, which the caller checks. An index outside the node's parameters
// is ignored: with 5 parameters, 0 to 4 pass.
void apply_to_parameters(graph::Node& node, int64_t index, Menu_Operation operation) {
    if (index < 0 || index >= node.info->parameter_count) return;
    if (operation == Menu_Operation::Reset)
        graph::set_parameter_to_default(node, index);
    else
        // Texts keep their value; so do parameters without a normalised form
        // (bool arrays, four integers, flag sets), which a random draw cannot
        // express.
        random_click(node, index);
}

// Runs in two steps: the items only record a scope and an operation, and the change is applied
// after all of them are drawn. It must follow the view, which fills s.tab_items.
void additional_operations_menu(qui::Context& ctx, Parameters_Section_State& s, graph::Node* node, Rect body) {
    // The menu keeps the x it was opened at; its top edge meets the body's.
    if (qui::Window* w = qui::get_window_by_id(ctx, qui::get_id_string(ctx, more_menu_label), qui::NO_CREATE);
        w && w->open)
        w->rect.y = body.y;
    constexpr qui::Window_Flags flags = qui::NO_TITLE | qui::AUTO_SIZE | qui::NO_PADDING | qui::NO_CREATE | qui::POPUP;
    // A closed menu returns here, before any size is pushed, so the pushes and pops below stay
    // balanced.
    if (!qui::begin_window(ctx, more_menu_label, {0, 0}, {0, 0}, flags)) return;
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(0));
    qui::layout(ctx, {Unit(qui::Size_Id::Width)}, {Unit(qui::Size_Id::Menu_Item_Height)}, true);
    constexpr qui::Widget_Flags item = qui::HAND_CURSOR | qui::SQUARE;
    auto chosen = [](qui::Widget_Result r) { return (r & qui::SUBMITTED) != 0; };
    Menu_Scope scope = Menu_Scope::None;
    // Reset is the starting value, so the two reset items set only the scope and the randomize
    // items set both.
    Menu_Operation operation = Menu_Operation::Reset;
    if (chosen(qui::menu_item(ctx, "Reset Node", {}, "value_reset", item))) scope = Menu_Scope::Node;
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(1));
    if (chosen(qui::menu_item(ctx, "Randomize Node", {}, "value_random", item))) {
        scope = Menu_Scope::Node;
        operation = Menu_Operation::Randomize;
    }
    qui::pop_size(ctx);
    if (chosen(qui::menu_item(ctx, "Reset Tab", {}, "value_reset", item))) scope = Menu_Scope::Tab;
    if (chosen(qui::menu_item(ctx, "Randomize Tab", {}, "value_random", item))) {
        scope = Menu_Scope::Tab;
        operation = Menu_Operation::Randomize;
    }
    qui::pop_size(ctx);

    // The popup can still be open after its node stopped being active, so the node is checked
    // again here.
    if (node && node->info) {
        if (scope == Menu_Scope::Node) {
            for (int64_t i = 0; i < node->info->parameter_count; ++i) apply_to_parameters(*node, i, operation);
        } else if (scope == Menu_Scope::Tab) {
            // The list also carries "#..." tag items and may be empty when another view was drawn;
            // names missing from the map are skipped.
            for (std::string_view item_name : s.tab_items) {
                auto it = node->info->parameter_name_map.find(item_name);
                if (it != node->info->parameter_name_map.end()) apply_to_parameters(*node, it->second, operation);
            }
        }
    }
    qui::end_window(ctx);
}

}  // namespace

// The record borrows raw pointers into the app and owns nothing, so it must not outlive the
// project or be kept across frames. Without a project, the graph and project are null and the time
// is 0.
Parameters_Options build_parameters_options(App& app) {
    Parameters_Options options;
    pyrelith::Project* project = app.session.project.get();
    options.graph = project ? project->graph.get() : nullptr;
    options.viewport_widget_id = app.editor.viewport_widget_id;
    options.image_dimension_presets = &app.preferences.image_dimension_presets;
    options.color_picker = &app.preferences.color_presets;
    options.time = project ? project->play_position : 0;
    options.focus = &app.editor.panels->parameter_focus;
    options.selected_node_ids = &app.editor.selected_node_ids;
    options.onboarding = &app.editor.tour_anchors;
    options.dialog = &app.editor.dialog_box;
    // Autokey is held back during playback only; with no project open it follows the preference
    // alone.
    options.autokey = app.preferences.timeline_autokey && !(project && project->playing);
    options.node_ui_registry = &app.services.node_ui_registry;
    options.add_key_on_timeline_override = app.preferences.add_key_on_timeline_override;
    options.enable_midi_support = app.preferences.enable_midi_support;
    options.param_tag = ui_parameters_param_tag;
    options.ops = &editor_operations(app);
    options.project = project;
    options.preferences = &app.preferences;
    options.files = &app.services.files;
    options.assets = &app.services.assets;
    options.simulator = app.gpu.simulator.get();
    return options;
}

void ui_parameters_section(qui::Context& ctx, App& app, bool with_tree) {
    BEGIN_BLOCK("UI: Parameters Section");
    Parameters_Section_State& s = app.editor.panels->parameters_section;
    Main_Window_State& mw = app.editor.panels->main_window;
    qui::Io& io = ctx.io;

    const qui_panel_tree::Handle leaf = push_panel_tree_layout(ctx, app, with_tree, "parameters");
    handle_toggle_fullscreen_under_mouse(ctx, app, Fullscreen_Panel::Parameters);
    qui::begin_panel(ctx, "#parameters-panel",
                     qui::SQUARE | qui::NO_PADDING | qui::NO_HORIZONTAL_SCROLLBAR | qui::NO_VERTICAL_SCROLLBAR);

    // A press inside the panel gives it the keys; then "search" opens the
    // section's own search box.
    qui::Panel* panel = ctx.panel_stack.back();
    // The innermost clip rectangle is tested, so presses on parts of the panel that are clipped
    // away do not count.
    if (!ctx.clip_stack.empty() && qui::is_mouse_over(ctx, ctx.clip_stack.back()) && qui::any_button_pressed(io))
        io.shortcuts.active_panel = panel;
    // First link of a chain: "search" becomes "search-node-details", which further down becomes
    // "search-section". Performing the middle command directly skips the active-panel condition.
    if (io.shortcuts.active_panel == panel && consume_all(ctx, "search"))
        qui::perform_shortcut(ctx, "search-node-details");

    // The tab to force: a command, or the Node Details tab once when another
    // node becomes active.
    graph::Graph_Context* graph = app.session.project ? app.session.project->graph.get() : nullptr;
    const uint64_t active_id = graph ? graph->active_node_id : 0;
    const uint64_t last_id = s.last_active_node_id;
    // Stored at once so that a switch forces the tab for a single frame: going from 5 to 7
    // requests tab 0 now, and the next frame compares 7 with 7 and requests nothing. Id 0 means no
    // active node and forces nothing.
    s.last_active_node_id = active_id;
    // Both commands are consumed before either is acted on, so neither lingers; when both arrive,
    // favorites wins.
    const bool to_favorites = consume_all(ctx, "switch-tab-to-favorites");
    const bool to_parameters = consume_all(ctx, "switch-tab-to-parameters");
    int64_t requested = -1;
    if (to_favorites)
        requested = 1;
    else if (to_parameters || (active_id != 0 && active_id != last_id))
        requested = 0;

    if (consume_all(ctx, "search-node-details")) qui::perform_shortcut(ctx, "search-section");

    graph::Node* node = graph ? find_node(*graph, active_id) : nullptr;

    // The header's buttons follow the tab shown in the previous frame.
    const bool fullscreen = mw.fullscreen_panel == Fullscreen_Panel::Parameters;
    std::array<qui::Section_Button, 3> buttons{};
    size_t button_count = 0;
    // -2 marks a button that is not shown. It cannot be -1, which a press on the header itself
    // reports.
    int64_t toggle_button = -2, more_button = -2;
    if (s.last_tab_idx == 0) {
        toggle_button = int64_t(button_count);
        buttons[button_count++] = {s.show_key_parameters ? "keyframe_solid" : "keyframe_outline",
                                   "Show timeline controlled parameters only"};
        if (node) {
            more_button = int64_t(button_count);
            buttons[button_count++] = {"more", "Additional Parameter Operations"};
        }
    }
    // The index depends on what came before it: 2 with both other buttons, 1 on the first tab
    // without a node, 0 on other tabs.
    const int64_t fullscreen_button = int64_t(button_count);
    buttons[button_count++] = {fullscreen ? "exit_fullscreen" : "enter_fullscreen", "Toggle panel fullscreen"};

    const qui::Section_Press press = qui::begin_section(ctx, "#parameters", &s.search_text,
                                                        std::span<const qui::Section_Button>(buttons.data(), button_count));
    const auto [tab_result, tab] = qui::section_tab_group(ctx, "#parameters", parameters_section_tabs, requested);
    // Kept for the next frame's buttons, which are built before the tab group reports its choice.
    s.last_tab_idx = tab;
    const Rect body = qui::layout_next(ctx, true);
    qui::push_layout(ctx, body);

    if (press.pressed) {
        // A press on the header outside its buttons starts dragging the panel, if it has a handle
        // in the panel tree.
        if (press.index == -1) {
            if (leaf != 0) app.editor.panel_tree_state.dragged = leaf;
        } else if (press.index == toggle_button) {
            s.show_key_parameters = !s.show_key_parameters;
        } else if (press.index == more_button) {
            qui::Window* w = qui::open_popup(ctx, more_menu_label);
            // The popup window is reused, so a scroll offset from its last use is cleared.
            w->panel.scroll = {0, 0};
        } else if (press.index == fullscreen_button) {
            mw.fullscreen_panel = fullscreen ? Fullscreen_Panel::None : Fullscreen_Panel::Parameters;
        }
    }
    // A tab the user chose starts without a search; one a command chose keeps it.
    if (tab_result & qui::CHANGED) std::string().swap(s.search_text);

    Parameters_Options options = build_parameters_options(app);
    // Read after the presses above, so a fullscreen toggle made this frame already counts.
    options.floating_over = floating_viewport_rect(ctx, app.preferences.show_floating_viewport, mw.fullscreen_panel);
    // Only the plain parameters view refills this list; clearing it here keeps the tab operations
    // from acting on items of a view no longer shown.
    s.tab_items.clear();
    qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);  // each view fills the body
    switch (tab) {
    case 3: parameters_randomized(ctx, &options); break;
    case 2: parameters_timeline(ctx, &options, s.search_text); break;
    case 1: parameters_favorites(ctx, &options, s.search_text); break;
    default:
        // The key-parameter toggle comes before the search test, and its view receives the search
        // text itself.
        if (s.show_key_parameters)
            parameters_timeline_only(ctx, &options, s.search_text);
        else if (s.search_text.empty())
            parameters(ctx, &options, &s.tab_items);
        else
            parameters_filtered(ctx, &options, s.search_text);
        break;
    }

    // Drawn after the view so that the tab items are this frame's; values it changes appear in the
    // view from the next frame.
    additional_operations_menu(ctx, s, node, body);

    // Matches the push of the body's layout and has to come before the panel ends.
    qui::pop_layout(ctx);
    qui::end_panel(ctx, qui::SQUARE | qui::NO_PADDING | qui::NO_HORIZONTAL_SCROLLBAR | qui::NO_VERTICAL_SCROLLBAR);
}

}  // namespace pyrelith::node_details
