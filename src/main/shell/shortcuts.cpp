/*
 * Merges a table of default key bindings with the user's own in `ui.io.shortcuts.registered`, and
 * picks the camera for captures. At start `register_shortcuts` enters the user's bindings, then
 * `init_shortcuts` gives the key strokes still free their defaults. In the other direction
 * `kept_shortcuts` turns the registered list into the form to be saved. An entry with an empty
 * command marks a default key the user freed; it is needed in the saved form and during the merge,
 * and is erased at the end of it. Bindings are matched by key stroke, not by command.
 */
#include "main/shell/shortcuts.hpp"

#include "graph/context.hpp"
#include "main/project/project.hpp"
#include "main/shell/callbacks.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"
#include "qui/shortcuts.hpp"

#include <algorithm>
#include <array>

namespace pyrelith {

namespace {

// Several keys may lead to one command, as `ctrl+=` and `ctrl+keypad_add` do. The array size must
// be changed along with the rows: too many rows do not compile, while too few leave blank entries
// at the end, which the loops below would also visit.
constexpr std::array<Default_Shortcut, 108> defaults{{
    {"ctrl+q", "quit"},
    {"ctrl+=", "zoom-in"},
    {"ctrl+keypad_add", "zoom-in"},
    {"ctrl+-", "zoom-out"},
    {"ctrl+keypad_subtract", "zoom-out"},
    {"ctrl+0", "reset-zoom"},
    {"shift+0", "reset-graph-zoom"},
    {"ctrl+shift+g", "center-graph"},
    {"ctrl+shift+h", "center-graph-on-selection"},
    {"ctrl+x", "cut"},
    {"shift+delete", "cut"},
    {"ctrl+c", "copy"},
    {"ctrl+insert", "copy"},
    {"ctrl+v", "paste"},
    {"shift+insert", "paste"},
    {"ctrl+d", "duplicate"},
    {"ctrl+a", "select-all"},
    {"ctrl+u", "select-upstream"},
    {"ctrl+shift+u", "select-downstream"},
    {"ctrl+e", "edit-parameters"},
    {"alt+e", "toggle-selected-nodes"},
    {"ctrl+z", "undo"},
    {"ctrl+shift+z", "redo"},
    {"ctrl+y", "redo"},
    {"ctrl+f", "search"},
    {"ctrl+g", "create-comment"},
    {"c", "create-comment"},
    {"h", "create-note"},
    {"d", "toggle-timeline-sync"},
    {"delete", "delete"},
    {"backspace", "delete"},
    {"f2", "rename"},
    {"space", "pause"},
    {"r", "reset"},
    {"ctrl+r", "hard-reset"},
    {"shift+t", "toggle-node-graph-tree"},
    {"`", "toggle-curve-editor"},
    {"l", "toggle-loop"},
    {"g", "reset-camera"},
    {"z", "step-once"},
    {"ctrl+,", "open-preferences"},
    {"ctrl+shift+,", "open-project-settings"},
    {"alt+a", "auto-arrange"},
    {"ctrl+l", "autolink"},
    {"ctrl+shift+l", "unlink"},
    {"tab", "switch-to-previous-node"},
    {"right", "go-to-next-key"},
    {"left", "go-to-previous-key"},
    {"ctrl+return", "open-command-palette"},
    {"ctrl+p", "open-parameter-palette"},
    {"ctrl+shift+o", "open-project-palette"},
    {"ctrl+shift+i", "import-file"},
    {"f", "toggle-follow-playhead"},
    {"a", "toggle-timeline-autokey"},
    {"shift+f", "toggle-timeline-frame-units"},
    {"ctrl+shift+v", "toggle-floating-viewport"},
    {"ctrl+space", "toggle-fullscreen-under-mouse"},
    {"alt+1", "toggle-fullscreen-viewport"},
    {"alt+2", "toggle-fullscreen-graph"},
    {"alt+3", "toggle-fullscreen-timeline"},
    {"alt+4", "toggle-fullscreen-node-details"},
    {"ctrl+f1", "switch-to-layout-1"},
    {"ctrl+f2", "switch-to-layout-2"},
    {"ctrl+f3", "switch-to-layout-3"},
    {"ctrl+f4", "switch-to-layout-4"},
    {"ctrl+1", "set-viewport-quality-low"},
    {"ctrl+2", "set-viewport-quality-medium"},
    {"ctrl+3", "set-viewport-quality-high"},
    {"b", "toggle-viewport-bounding-box"},
    {"u", "toggle-viewport-unlit-mode"},
    {"ctrl+m", "toggle-viewport-simulation"},
    {"alt+s", "toggle-viewport-settings"},
    {"shift+s", "toggle-viewport-stats"},
    {"ctrl+h", "toggle-viewport-shapes"},
    {"shift+b", "toggle-viewport-backplates"},
    {"shift+q", "toggle-viewport-manipulators"},
    {"ctrl+n", "project-new"},
    {"ctrl+s", "project-save"},
    {"ctrl+shift+s", "project-save-as"},
    {"alt+shift+s", "project-increment-and-save"},
    {"ctrl+o", "project-open"},
    {"ctrl+shift+e", "export-selected"},
    {"ctrl+shift+[", "previous-capture-type"},
    {"ctrl+shift+]", "next-capture-type"},
    {"q", "switch-to-manipulator-move"},
    {"w", "switch-to-manipulator-rotate"},
    {"e", "switch-to-manipulator-scale"},
    {",", "previous-export-frame"},
    {".", "next-export-frame"},
    {"shift+,", "first-export-frame"},
    {"shift+.", "last-export-frame"},
    {"t", "focus-camera-on-active"},
    {"keypad_1", "camera-front"},
    {"keypad_2", "camera-orbit-down"},
    {"keypad_3", "camera-right"},
    {"keypad_4", "camera-orbit-left"},
    {"keypad_6", "camera-orbit-right"},
    {"keypad_7", "camera-top"},
    {"keypad_8", "camera-orbit-up"},
    {"keypad_9", "camera-roll-right"},
    {"keypad_add", "camera-zoom-in"},
    {"keypad_subtract", "camera-zoom-out"},
    {"shift+keypad_4", "camera-roll-ccw"},
    {"shift+keypad_6", "camera-roll-cw"},
    {"ctrl+keypad_2", "camera-pan-down"},
    {"ctrl+keypad_4", "camera-pan-left"},
    {"ctrl+keypad_6", "camera-pan-right"},
    {"ctrl+keypad_8", "camera-pan-up"},
}};

}  // namespace

// The span points into the constant table, so it stays valid for the whole run.
std::span<const Default_Shortcut> default_shortcuts() { return defaults; }

void init_shortcuts(qui::Context& ui) {
    for (const Default_Shortcut& d : defaults) {
        // The registered list holds parsed strokes, so the table's text is parsed before
        // comparing.
        const std::optional<qui::Key_Stroke> stroke = qui::string_to_key_stroke(d.key);
        // Only the stroke decides. If the user put another command on `space`, the default `pause`
        // is skipped here; if `pause` was merely added to another key, `space` gets it too. A key
        // text that does not parse skips this test and goes on to `add_shortcut`.
        if (stroke && std::any_of(ui.io.shortcuts.registered.begin(), ui.io.shortcuts.registered.end(),
                                  [&](const qui::Shortcut_Item& s) { return s.key_stroke == *stroke; }))
            continue;
        qui::add_shortcut(ui, d.key, d.command);
    }
}

// If the user freed `space`, the result ends with `space` and an empty command. At the next start
// `register_shortcuts` enters that blank, `init_shortcuts` finds the key taken, and the blank is
// then erased, leaving `space` without a command.
std::vector<qui::Shortcut_Item> kept_shortcuts(const qui::Context& ui) {
    const std::vector<qui::Shortcut_Item>& registered = ui.io.shortcuts.registered;
    std::vector<qui::Shortcut_Item> kept;
    kept.reserve(registered.size());
    // Blank entries are left out here, so they do not count as holding a key; the loop over the
    // defaults adds them again where a default key is concerned.
    for (const qui::Shortcut_Item& s : registered)
        if (!s.command.empty()) kept.push_back(s);
    // Searches `kept` as it grows, so a stroke is not given a second blank entry.
    const auto holds = [&](const qui::Key_Stroke& k) {
        return std::any_of(kept.begin(), kept.end(), [&](const qui::Shortcut_Item& s) { return s.key_stroke == k; });
    };
    for (const Default_Shortcut& d : defaults) {
        const std::optional<qui::Key_Stroke> stroke = qui::string_to_key_stroke(d.key);
        // A default that does not parse has no stroke to keep free and is passed over.
        if (stroke && !holds(*stroke)) kept.push_back({*stroke, std::string()});
    }
    return kept;
}

// The order of the three steps matters: the given bindings first, blanks included, then the
// defaults, then the removal of the blanks.
void register_shortcuts(qui::Context& ui, std::span<const qui::Shortcut_Item> kept) {
    std::vector<qui::Shortcut_Item>& registered = ui.io.shortcuts.registered;
    for (const qui::Shortcut_Item& s : kept) {
        // A stroke already registered keeps its place in the list and takes the new command, so
        // when `kept` names a stroke twice the later entry wins.
        const auto same = std::find_if(registered.begin(), registered.end(),
                                       [&](const qui::Shortcut_Item& r) { return r.key_stroke == s.key_stroke; });
        if (same != registered.end())
            same->command = s.command;
        else
            registered.push_back(s);
    }
    // The blanks must still be in the list here, since they are what stops `init_shortcuts` from
    // restoring the defaults the user freed.
    init_shortcuts(ui);
    std::erase_if(registered, [](const qui::Shortcut_Item& s) { return s.command.empty(); });
}

// The callbacks capture `app` and `ui` by reference, so both must outlive the sequences registered
// in `ui.io.cheat_code`.
void register_developer_key_sequences(qui::Context& ui, App& app) {
    using K = qui::Key;
    // Static storage keeps the key arrays valid after this function returns.
    static constexpr K shake[] = {K::Up, K::Up, K::Down, K::Down, K::Left, K::Right, K::Left, K::Right, K::B, K::A};
    static constexpr K green[] = {K::G, K::R, K::E, K::E, K::N, K::S, K::C, K::R, K::E, K::E, K::N};
    static constexpr K feedback[] = {K::I, K::N, K::P, K::U, K::T};
    static constexpr K cursor[] = {K::S, K::O, K::F, K::T, K::C, K::U, K::R, K::S, K::O, K::R, K::S};
    qui::register_cheat_code(ui.io.cheat_code, shake, [&app] { toggle_input_flash(app); });
    qui::register_cheat_code(ui.io.cheat_code, green, [&ui] { tint_style_green(ui.style); });
    qui::register_cheat_code(ui.io.cheat_code, feedback, [&app] { toggle_input_feedback(app); });
    qui::register_cheat_code(ui.io.cheat_code, cursor, [&app] { toggle_software_cursor(app); });
}

graph::Node* get_capture_current_camera(Project& project, graph::Node* active) {
    // Tested before the graph, so an active Camera node is returned even when the project has no
    // graph.
    if (graph::node_is<nodes::Node_Camera>(active)) return active;
    if (!project.graph) return nullptr;
    graph::Node* candidate = nullptr;
    // There is no early exit, so the last Render node that is on and not disabled remains as the
    // fallback.
    for (graph::Node* n : project.graph->nodes)
        if (graph::node_is<nodes::Node_Render>(n) && !n->disabled && n->on) candidate = n;
    // A match here replaces the fallback, even if that node is disabled or off. With enabled
    // Render nodes 3 and 7, in that order, and a disabled 9, a current id of 9 selects 9, while an
    // id no node has leaves 7.
    for (graph::Node* n : project.graph->nodes)
        if (n->id == project.current_render_node_id && graph::node_is<nodes::Node_Render>(n)) candidate = n;
    if (!candidate) return nullptr;
    // Only the chosen Render node is searched from; when no Camera is found there, the other
    // Render nodes are not tried.
    return graph::find_first_node_recursive<nodes::Node_Camera>(candidate);
}

}  // namespace pyrelith
