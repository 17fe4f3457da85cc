#pragma once
// The Timeline panel: its one state record, the view it is handed each
// frame, and the procedures its parts hand to each other in a frame.
//
//   ui_timeline (timeline_panel.cpp)      transport, search, toggles, scroll bar, ruler, loop region
//     ui_timeline_main (lanes_area.cpp)   node, parameter and special rows
//       ui_timeline_lane (key_lane.cpp)           one component's lane
//         ui_timeline_key_extra (key_details.cpp) one key button, its tooltip and menu
//       ui_timeline_curve_export_node (export_lanes.cpp)  frame-region rows
//       timeline_keys_area_begin / _input (key_editing.cpp)  selection, drags, commands, view
//       ui_timeline_curve_editor (curve_view.cpp) curve-editor mode
//       ui_timeline_playhead (playhead.cpp)       loop shading, markers, playhead, scrub
//   then every lane's keys are put back into time order.
//
// The panel sees no application state: its section builds a Timeline_View
// (build_timeline_view, main_window/sections.hpp) every frame, and the
// project's play state and loop change only through project_edits.hpp.
//
// Times are seconds everywhere; frames only appear on screen. Time t is
// drawn at x = keys.x + t * pixels_per_second * style scale - scroll_x.
//
// Main thread only.

#include "main/editor/timeline/key_clipboard.hpp"
#include "qui/text_util.hpp"
#include "qui/types.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qui {
struct Context;
}
namespace nodes {
struct Node_Simulation;
}
namespace qui_onboarding {
struct Anchors;
}
namespace qui_status_bar {
class Status_Bar;
}
namespace pyrelith::node_details {
struct Parameter_Focus;
}

namespace pyrelith {

struct Project;
struct Preferences;
struct Node_Ui_Registry;
class Editor_Operations;

// One lane: a component of an automated parameter of a node.
struct Timeline_Lane_Ref {
    const graph::Node* node = nullptr;
    int64_t param_idx = 0;
    int64_t component = 0;
    friend auto operator<=>(const Timeline_Lane_Ref&, const Timeline_Lane_Ref&) = default;
};

struct Curve_Editor_Lane {
    graph::Node* node = nullptr;
    int64_t param_idx = 0;
    int64_t component = 0;
    graph::Lane* lane = nullptr;
};

// "Remove From Timeline" of one parameter, or of all of a node's automation
// (param_idx -1).
struct Timeline_Removal {
    uint64_t node_id = 0;
    int64_t param_idx = -1;
};

inline constexpr double timeline_default_pixels_per_second = 140;
// The view's zoom stays where every drawn coordinate is a representable
// pixel: at most 10^7 pixels per second (a thousand per frame at the
// fastest simulation clock), and the curve editor's value zoom within
// 10^-3 .. 10^4 of the lane height.
inline constexpr double timeline_max_pixels_per_second = 1e7;
inline constexpr double curve_editor_min_zoom_y = 1e-3, curve_editor_max_zoom_y = 1e4;
// The width of the name column left of the lanes, at style scale 1, until
// the user drags the panel's divider.
inline constexpr int32_t timeline_name_column_width = 316;
// The height of the box above the name column, at style scale 1.
inline constexpr int32_t timeline_header_height = 68;

// Working lists of the lanes area, emptied and refilled every frame; kept
// here so that their storage is reused and a frame allocates nothing once
// they have grown.
struct Timeline_Lanes_Scratch {
    std::vector<int64_t> params;                  // the listed parameters of the node being drawn
    std::vector<size_t> range_ends;               // per listed parameter: end of its matches in `ranges`
    std::vector<qui::Search_Range> ranges;        // search matches of the listed parameters' labels
    std::vector<std::string_view> sublabels;      // component labels of the vector being drawn
    std::vector<curve::Key*> lane_keys;           // selected keys of the lane being drawn
    std::vector<std::string> menu_texts;          // the "Multi" menu's items so far
    std::string text;                             // one formatted label
    std::string icon;                             // the node icon's id
};

// The panel's state: one for the whole run, kept by the editor, never saved.
struct Timeline_Context {
    bool initialized = false;  // the panel sets the view on its first frame
    std::string search_text;
    bool panning = false;
    double scroll_x = 0;           // pixels; >= -Padding_X after each lanes-area pass
    double scroll_y = 0;           // curve editor, normalised value units
    double pixels_per_second = timeline_default_pixels_per_second;  // at style scale 1; 1 .. max
    double zoom_y = 1;             // curve editor; min .. max
    // The name column's width this frame, at style scale 1: where the user
    // left the divider beside the ruler. The lanes, the keys area and the
    // ruler share it.
    double name_column_width = timeline_name_column_width;
    Key_Selection selection;
    qui_selection::Key_Set<Key_Id> selection_snapshot;  // the selection at the end of the last lanes pass
    bool was_playing = false;      // saved while a scrub runs
    bool curve_editor_mode = false;
    std::vector<curve::Key*> shown_keys;                 // drawn this frame
    std::vector<Curve_Editor_Lane> curve_editor_lanes;   // to draw in curve-editor mode this frame
    qui_selection::Key_Set<Timeline_Lane_Ref> selected_key_lanes;       // drew a selected key this frame
    qui_selection::Key_Set<Timeline_Lane_Ref> selected_key_lanes_prev;  // ... last frame
    bool scaling_keys = false;
    bool ruler_pressed = false;
    // The panel's cell this frame: the playhead's marks reach up into the
    // ruler but stay inside the panel.
    qui::Rect panel_rect;
    // Removals asked for during a pass. The frame's lists (shown keys, curve
    // lanes) still point into the automation, so the lanes area applies them
    // after the playhead pass (`timeline_apply_pending_removals`).
    std::vector<Timeline_Removal> pending_removals;
    bool pending_delete_selected_keys = false;
    // The graph generation the selection was made in; a replaced graph
    // (undo, open, variation swap) empties the selection.
    uint64_t selection_graph_generation = 0;
    // The parameter whose values label the curve editor's axis.
    const graph::Node* curve_editor_axis_node = nullptr;
    int64_t curve_editor_axis_param = -1;
    Timeline_Lanes_Scratch lanes_scratch;
};

// What the panel reads and changes in one frame. Its section builds it every
// frame from the application (build_timeline_view) and never keeps it.
struct Timeline_View {
    Project& project;  // the open project; it has a graph
    // Frame units, autokey, timeline-to-simulation sync, modulator rows.
    Preferences& preferences;
    Timeline_Context& timeline;
    bool& follow_playhead;
    qui_onboarding::Anchors& tour_anchors;
    qui_status_bar::Status_Bar& status_bar;
    // "Show Parameter" and "Time Controls" reveal a parameter or a tab in
    // Node Details.
    node_details::Parameter_Focus& parameter_focus;
    const Node_Ui_Registry& node_ui_registry;
    // Seconds of simulated time this frame; not a number without a simulator.
    double simulation_time;
    Editor_Operations& ops;
};

// ---------------------------------------------------------------- shared (timeline_common.cpp)

// The sole Simulation node is `single_enabled_simulation` (project/project.hpp).

// A key's stored value (normalised to the parameter's bounds) as the
// parameter's own value: a number, 0/1 for a bool, an enumeration index.
double key_value_to_parameter_value(const graph::Node& node, int64_t param_idx, double normalized);
// The inverse, for a value typed or chosen in terms of the parameter.
double parameter_value_to_key_value(const graph::Node& node, int64_t param_idx, double value);

// Applies the queued removals: selected keys deleted, then automation
// removed (its keys leave the selection first). Nodes are found by id, so a
// node deleted meanwhile is skipped.
void timeline_apply_pending_removals(graph::Graph_Context& graph, Timeline_Context& tc);

// ---------------------------------------------------------------- panel (timeline_panel.cpp)

// The whole panel in the current layout cell; once per frame.
void ui_timeline(qui::Context& ctx, Timeline_View& view);

// A time entry box: the time is kept in seconds and shown (and typed) in
// frames when the frame units are on and the sole Simulation node exists.
qui::Widget_Result ui_time_number_box(qui::Context& ctx, const Timeline_View& view, std::string_view label,
                                      double* seconds, bool adaptive_precision, qui::Widget_Flags flags);

// Pushes Accent := Node_Simulation when the simulation, not the project,
// owns the loop; returns whether it pushed (the caller pops).
bool ui_timeline_push_loop_region_color(qui::Context& ctx, const Project& project);

// ---------------------------------------------------------------- lanes area (lanes_area.cpp)

// Everything below the ruler, in the next layout cell.
void ui_timeline_main(qui::Context& ctx, Timeline_View& view);

// ---------------------------------------------------------------- one lane (key_lane.cpp)

// The key lane's part of a row: right of the name column of the clip rect.
qui::Rect get_lane_rect(const qui::Context& ctx, const Timeline_Context& tc, qui::Rect row);

void ui_timeline_lane(qui::Context& ctx, Timeline_View& view, graph::Node& node, int64_t param_idx,
                      int64_t component, std::span<const std::string_view> component_labels,
                      std::span<const qui::Search_Range> label_match);

// ---------------------------------------------------------------- frame-region rows (export_lanes.cpp)

// Three frame counts of a node, by address, and how many frames will really
// be written (0: all).
struct Export_Frame_Region {
    double* first_frame = nullptr;
    double* num_frames = nullptr;
    double* stride = nullptr;
    double frame_limit = 0;
};

// One frame-region row; returns qui::CHANGED when a field changed.
qui::Widget_Result ui_timeline_curve_export_node(qui::Context& ctx, Timeline_View& view,
                                                 const nodes::Node_Simulation* simulation, Export_Frame_Region region);

// ---------------------------------------------------------------- keys area (key_editing.cpp)

// After the rows: swaps the selected-lane sets, draws the divider and
// returns the keys area (right of the name column) of the lanes area `area`.
qui::Rect timeline_keys_area_begin(qui::Context& ctx, Timeline_Context& tc, qui::Rect area, bool content_overflows);

// Wheel, pan, follow, clamps, key drags, rubber band, the empty-space menu
// and the timeline's commands.
void timeline_keys_area_input(qui::Context& ctx, Timeline_View& view, qui::Rect keys);

// ---------------------------------------------------------------- curve editor (curve_view.cpp)

void ui_timeline_curve_editor(qui::Context& ctx, Timeline_View& view, qui::Rect keys);

// ---------------------------------------------------------------- playhead (playhead.cpp)

// Loop shading, repeat marker, simulation-time line, playhead and scrub;
// ends with the selection snapshot.
void ui_timeline_playhead(qui::Context& ctx, Timeline_View& view, qui::Rect keys);

// ---------------------------------------------------------------- one key (key_details.cpp)

// One key button in the next layout cell; `area` is the curve editor's
// area for a key drawn there, all zero for a key in a lane.
void ui_timeline_key_extra(qui::Context& ctx, Timeline_View& view, graph::Node& node, int64_t param_idx,
                           int64_t component, curve::Key& key, qui::Rect area);

// Shows (with qui::NO_BACKGROUND) or edits the key's
// value in terms of the parameter.
qui::Widget_Result ui_timeline_key_value_widget(qui::Context& ctx, graph::Node& node, int64_t param_idx,
                                                int64_t component, curve::Key& key, qui::Widget_Flags flags);

}  // namespace pyrelith
