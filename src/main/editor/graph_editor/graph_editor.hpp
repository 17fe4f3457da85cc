#pragma once
// The node graph editor: one immediate-mode widget the graph section calls
// once per frame. It draws the project graph on a pannable, zoomable canvas
// (nodes with their pins, links, comment groups and notes) and carries out
// the edits made there: selecting, moving, linking, renaming, dropping files.
// What the caller must do in turn (export, import a dropped file, make a node
// current) comes back as one `Graph_Action`.
//
// Graph items keep positions in graph units; a position p is drawn at the
// canvas origin + trunc(p × scale), scale = style scale × zoom. The pan is the
// canvas panel's scroll offset. Every rectangle the frame needs comes from
// the rect cache, measured once per frame with the zoomed style's fonts.
//
// The editor keeps pointers into the graph from frame to frame (the
// selection, pins being dragged, the node being renamed ...). Whatever is no
// longer in the graph is forgotten before it is used, and everything is
// forgotten when the graph is replaced (a new generation: undo, load).

#include "graph/node.hpp"
#include "main/project/preferences.hpp"
#include "main/shell/node_ui_registry.hpp"
#include "qui/composite/selection.hpp"
#include "qui/composite/status_bar.hpp"
#include "qui/context.hpp"
#include "qui/onboarding/tour.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qui_graph_graph {

using Grid_Type = pyrelith::Grid_Type;

enum class Graph_Action_Kind : int64_t { None = 0, Export = 1, Cancel_Export = 2, Import_File = 3, Set_Current = 4 };

// The one thing the caller does after the editor's frame.
struct Graph_Action {
    Graph_Action_Kind kind = Graph_Action_Kind::None;
    graph::Type_Id node_type = nullptr;  // Set_Current: the type whose current node changes
    std::vector<graph::Node*> nodes;     // Export: the nodes; Set_Current: the node, or null to unset
    uint64_t node_id = 0;                // Import_File: the node that takes the dropped file
};

// A change to the graph's structure: a node added or removed, a link made
// or removed. It names items by node id and pin index, never by address, so
// when it runs later it finds them again, or does nothing if they are gone.
using Structure_Edit = std::function<void(graph::Graph_Context& graph)>;

struct Minimap_Options {
    bool* show_minimap = nullptr;
    double* minimap_scale = nullptr;
    pyrelith::Anchor* minimap_location = nullptr;
};

// Built by the caller every frame.
struct Graph_Options {
    // Node types with a "current" node (camera, Render node): type -> that node.
    std::map<graph::Type_Id, graph::Node*>* current_nodes = nullptr;
    // Rewritten at the end of every frame with the selected nodes' ids.
    std::vector<uint64_t>* selected_node_ids = nullptr;
    qui_status_bar::Status_Bar* status_bar = nullptr;
    bool* show_graph_tree = nullptr;
    double* graph_tree_split = nullptr;
    Grid_Type* grid_type = nullptr;
    qui_onboarding::Anchors* tour_anchors = nullptr;
    std::string* pending_window = nullptr;
    Minimap_Options minimap;
    const pyrelith::Node_Ui_Registry* node_ui_registry = nullptr;
    Graph_Action action;
    // The project's graph generation: when it changes, the editor forgets
    // every pointer into the graph it kept.
    uint64_t graph_generation = 0;
    // Set while the simulation step holds pointers into the graph (a frame
    // nested inside the step): every structural edit made by the mouse goes
    // to `defer_structure_edit`, which must carry the edits out in the order
    // given once the step is over. Keyboard commands that change the
    // structure wait, unconsumed, for a frame outside the step.
    bool hold_structure = false;
    std::function<void(Structure_Edit)> defer_structure_edit;
    // While set, the editor fits every node into its view (the first view of
    // a new or opened project) and clears it once it has: the rectangles are
    // known only once a frame has measured them with the zoom in force.
    bool* fit_view = nullptr;
};

// A link near the mouse; empty when `output` is null.
struct Link_Hit {
    graph::Output_Pin* output = nullptr;
    graph::Input_Pin* input = nullptr;
    int32_t distance = 0;
};

struct Pending_Link {
    graph::Output_Pin* output = nullptr;
    graph::Input_Pin* input = nullptr;
};

struct Graph_Editor_State;

// The editor's one tooltip of a frame, shown after the canvas with the
// unzoomed style. Set anew (or not) every frame; cleared when the next
// frame starts.
struct Deferred_Tooltip {
    uint64_t id = 0;
    qui::Rect rect;
    std::string text;
    std::string_view icon;  // a static name
    void (*procedure)(qui::Context& ctx, Graph_Editor_State& state) = nullptr;
    bool forced = false;
    bool empty() const { return id == 0 && rect == qui::Rect{} && text.empty() && !procedure; }
    void clear() {
        id = 0;
        rect = {};
        text.clear();
        icon = {};
        procedure = nullptr;
        forced = false;
    }
};

// Screen rectangles of this frame's nodes, pins, groups and notes by address;
// a missing address reads as an all-zero rectangle.
struct Rect_Cache {
    std::vector<std::pair<const void*, qui::Rect>> entries;  // sorted by address once filled
    qui::Rect get(const void* item) const;
    bool contains(const void* item) const;
};

enum class Item_Kind : uint8_t { Node = 1, Group = 2, Note = 3 };

struct Graph_Editor_State {
    graph::Graph_Context* graph = nullptr;
    Graph_Options* options = nullptr;
    qui_selection::Selection<graph::Entity_Ptr> selection;
    uint64_t last_active_node_id = 0;
    graph::Output_Pin* dragged_output_pin = nullptr;
    graph::Input_Pin* dragged_input_pin = nullptr;
    graph::Input_Pin* target_input_pin = nullptr;
    graph::Output_Pin* target_output_pin = nullptr;
    graph::Output_Pin* dropped_output_pin = nullptr;
    graph::Input_Pin* dropped_input_pin = nullptr;
    graph::Pin* menu_pin = nullptr;
    Link_Hit hovered_link;
    Pending_Link pending_link;
    Link_Hit grabbed_link;
    bool output_pin_menu_requested = false;
    bool input_pin_menu_requested = false;
    graph::Group* comment_group = nullptr;
    qui_selection::Key_Set<graph::Entity_Ptr> dragged_items;
    std::string comment_text;
    bool edit_comment_request = false;
    int64_t create_kind = 0;
    bool creating = false;
    bool create_rect_active = false;
    qui::Rect create_rect;
    graph::Note* edited_note = nullptr;
    bool edit_note_request = false;
    bool rename_focus_pending = false;
    graph::Node* renaming_node = nullptr;
    std::string add_node_search;
    int64_t add_node_search_selected = 0;
    bool focus_add_node_search = false;
    std::array<int32_t, 2> release_position{};
    double zoom = 1.0;
    double scale = 1.0;
    std::array<int32_t, 2> last_canvas_size{};
    int32_t fit_view_frames = 0;  // frames spent fitting the view so far
    std::array<int32_t, 2> measured_scroll{};  // the canvas's scroll when the rect cache was measured
    double last_ui_scale = 1.0;
    double press_fade = 0;
    Deferred_Tooltip deferred_tooltip;
    graph::Group* hovered_comment_group = nullptr;
    graph::Group* pressed_group = nullptr;
    Rect_Cache rects_cache;
    // Nodes added while the structure was held, not in the graph yet (graph
    // units: x, y, w, h): new ones are placed clear of them too. Emptied by
    // the first frame that holds nothing.
    std::vector<std::array<double, 4>> held_node_boxes;
    // Each node's row count (by id, sorted) as last drawn: a node that gains
    // rows (an Import node whose file loaded) pushes the nodes below it down
    // instead of growing over them. Forgotten with the graph.
    std::vector<std::pair<uint64_t, size_t>> node_rows;

    // ---- the frame's own bookkeeping
    uint64_t graph_generation = 0;  // of `graph` as last seen
    qui::Panel* canvas_panel = nullptr;
    qui::Rect canvas_rect;  // the canvas panel's rectangle
    qui::Rect canvas_clip;  // its clip rectangle
    std::array<int32_t, 2> origin{};  // where graph position (0, 0) is drawn
    qui::Style unzoomed_style;
    graph::Node* hovered_node = nullptr;  // the node under the mouse in this frame's node pass
    graph::Node* tooltip_node = nullptr;  // the node whose description the tooltip shows
    Link_Hit link_candidate;  // the nearest link found by this frame's link pass
    std::string_view search_text;  // the graph section's search, for this frame
    uint64_t rename_box_id = 0;    // the text box of the node being renamed
    bool was_dragging = false;     // the selection's drag flag at the start of this frame's end of pass
    bool search_hovered_links = false;
    // Working lists kept so a frame allocates nothing once they have grown.
    std::vector<graph::Node*> nodes_by_z;
    std::vector<std::pair<int32_t, size_t>> z_order_scratch;
    std::vector<int32_t> input_label_widths, output_label_widths;
    std::vector<const void*> live_items;  // this frame's nodes, pins, groups and notes, sorted
    std::vector<std::pair<const void*, qui::Rect>> layout_scratch;  // one node's rectangles
    std::vector<graph::Entity_Ptr> selected_scratch;
    std::vector<graph::Group*> groups_scratch;
    std::vector<std::pair<uint64_t, size_t>> node_rows_scratch;
    std::vector<std::array<double, 4>> node_boxes_scratch;  // graph units: x, y, w, h
    std::vector<size_t> node_order_scratch;
    std::string icon_scratch;
    // Onboarding anchor names ("graph/nodes/<type label>") by type label:
    // the anchor list keeps views, so the names live here.
    std::map<std::string, std::string, std::less<>> anchor_names;
};

// Draws and edits the graph for one frame in the rest of the current layout.
// `search_text` is the graph section's search field, `search_active` whether
// that field is being typed in this frame.
void graph(qui::Context& ctx, graph::Graph_Context& graph, Graph_Options& options, std::string_view search_text,
           bool search_active);

// The editor state under "#graph_ctx" in the current id scope, if the editor
// was drawn there.
Graph_Editor_State* find_graph_editor_state(qui::Context& ctx);

// The selected items of one kind, in the selection's order.
void get_selected_items_of_type(const Graph_Editor_State& state, Item_Kind kind, std::vector<graph::Entity_Ptr>& out);
std::vector<graph::Node*> get_selected_nodes(const Graph_Editor_State& state);

// Drops every pointer the state keeps that names nothing in the graph any
// more (the selection, pins, links, groups, notes, the renamed node); for
// whoever deletes items between the editor's frames.
void forget_deleted_items(Graph_Editor_State& state, const graph::Graph_Context& graph);
// Forgets every pointer into the graph (a new graph or generation).
void forget_all_items(Graph_Editor_State& state);

// True when the node's header holds a toggle: its type is toggleable or has
// a current node.
bool node_has_icon_at_top_right(const Graph_Editor_State& state, const graph::Node& node);

// Recomputes `rects_cache` for the frame (zoomed style in force).
void update_rects_cache(qui::Context& ctx, Graph_Editor_State& state, const graph::Graph_Context& graph);

// The nodes, other groups or notes whose cached rectangles lie inside the
// group's, in graph order.
std::vector<graph::Node*> get_nodes_in_group(const graph::Graph_Context& graph, const Graph_Editor_State& state,
                                             const graph::Group& group);
std::vector<graph::Group*> get_groups_in_group(const graph::Graph_Context& graph, const Graph_Editor_State& state,
                                               const graph::Group& group);
std::vector<graph::Note*> get_notes_in_group(const graph::Graph_Context& graph, const Graph_Editor_State& state,
                                             const graph::Group& group);

// Places the window `label` over the group's header (below it when there is
// no room above), inside `canvas`; returns its width and whether it is below.
std::pair<int32_t, bool> position_and_size_node_comment_window(qui::Context& ctx, Graph_Editor_State& state,
                                                               qui::Rect canvas, std::string_view label,
                                                               const graph::Group& group, bool display);

// A group's colour: palette entries 1 to 9, else the style's Group_Header.
qui_renderer::Color group_color(const qui::Context& ctx, int64_t color_idx);

// Removes the link when it exists; false (and nothing changed) otherwise.
bool unlink_if_linked(graph::Output_Pin* output, graph::Input_Pin* input);

// The wheel zoom step: zoom to `new_zoom` (clamped to 0.25 .. 2, or to the
// zoom in force when a fitted view is below 0.25) keeping the graph point at
// `focus` (window pixels) in place.
void zoom_at(Graph_Editor_State& state, double new_zoom, std::array<int32_t, 2> focus);

inline constexpr double min_zoom = 0.25, max_zoom = 2.0;

// The smallest zoom a fitted view takes at a UI scale: nodes never smaller
// than at the smallest zoom at 100 %, or than the smallest zoom.
constexpr double fit_min_zoom(double ui_scale) { return ui_scale > 1 ? min_zoom / ui_scale : min_zoom; }

// One step of fitting the nodes into the view with this frame's rectangles:
// zooms (to at most 1, at least `fit_min_zoom`) so that their bounding box
// fits inside the canvas with a margin, and centres it. True once they fit at
// the zoom in force (or cannot fit at the smallest zoom) and the box is
// centred; false when the zoom changed, so the next frame's rectangles,
// measured at the new zoom, must be looked at again.
bool fit_view_on_nodes(Graph_Editor_State& state, std::span<graph::Node* const> nodes);

}  // namespace qui_graph_graph
