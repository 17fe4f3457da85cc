/*
 * Holds the steps of two guided tutorials and the action that brings the editor to the node a step
 * is about. A jump looks a node type up by name, raises the first usable node of that type, makes
 * it the active and sole selected node, requests centring on it and can also request focus on one
 * parameter. The state it changes is reached through the Onboarding_Jump_View it is given, and
 * nothing mutable is kept here. The tables are constants whose order matters: jumps and clicks
 * come before the items that describe what they bring up.
 */
#include "main/editor/onboarding.hpp"

#include "graph/context.hpp"
#include "main/editor/node_details/parameters_options.hpp"
#include "qui/shortcuts.hpp"

namespace pyrelith {

// Returns the node it raised, or null when there is no registry, the type name is not registered
// or no usable node of that type exists. In those null cases the graph is left untouched. A
// returned node has a non-null info, which onboarding_jump relies on.
graph::Node* onboarding_raise_first_node(graph::Graph_Context& graph, std::string_view type_name) {
    if (!graph.registry) return nullptr;
    // The name is resolved to a type value once, so the loop compares types instead of strings.
    auto type = graph.registry->node_string_type_map.find(type_name);
    if (type == graph.registry->node_string_type_map.end()) return nullptr;
    // "First" means first in the order of graph.nodes, not the topmost or the nearest one. With
    // several nodes of the type, repeated jumps pick the same one as long as that order and the
    // disabled flags stay the same.
    for (graph::Node* node : graph.nodes) {
        // The info test must come before the type comparison, which dereferences it.
        if (node->disabled || !node->info || node->info->type != type->second) continue;
        // Raising takes the next value of the graph's counter, so with z_counter at 7 a node at 3
        // moves to 8 and the counter becomes 8. Jumping again finds 8 equal to 8 and changes
        // nothing, so repeated jumps to a node already on top don't use up counter values.
        if (node->z_index != graph.z_counter) node->z_index = ++graph.z_counter;
        return node;
    }
    return nullptr;
}

// The view is taken as const, yet the selection and the parameter focus are written through it, so
// callers should expect their editor state to change. Without a graph or a matching node it
// returns before writing any of it, and the previous selection stays.
void onboarding_jump(const Onboarding_Jump_View& view, std::string_view type_name, std::string_view parameter) {
    if (!view.graph) return;
    graph::Node* node = onboarding_raise_first_node(*view.graph, type_name);
    if (!node) return;
    // The active node and the selection are set together so that they agree on the same node.
    view.graph->active_node_id = node->id;
    // Replaces the whole selection with this one id, however many nodes were selected before.
    view.selected_node_ids.assign(1, node->id);
    // Runs after the selection is replaced, because centring on the selection before that would go
    // to the old nodes. Without a UI context the centring is skipped, but the selection and focus
    // changes still apply.
    if (view.ui) qui::perform_shortcut(*view.ui, "center-graph-on-selection");
    // A jump that names no parameter leaves any earlier focus request as it was.
    if (parameter.empty()) return;
    // No null check is needed on info, since onboarding_raise_first_node skips nodes without one.
    const auto& names = node->info->parameter_name_map;
    auto it = names.find(parameter);
    // A name missing from the map falls back to index 0, so a misspelt or renamed parameter gives
    // no error and the focus goes to index 0 instead. The request is assigned as a whole,
    // replacing the tab, scroll flag and time of an earlier one.
    view.parameter_focus = {.tab = {}, .scroll = true, .param_idx = it != names.end() ? it->second : 0, .time = 0};
}

namespace detail {
// The names are template arguments because the signature has room for nothing but the untyped view
// pointer. Each pair of names gives its own plain function, which needs no captured state and
// whose address is a constant.
template <Fixed_String Type, Fixed_String Parameter>
void onboarding_jump_proc(void* view) {
    // A null view makes the call do nothing. Otherwise the pointer must really refer to an
    // Onboarding_Jump_View, as static_cast cannot check it.
    if (view) onboarding_jump(*static_cast<const Onboarding_Jump_View*>(view), Type.view(), Parameter.view());
}
}  // namespace detail

namespace {

using qui_onboarding::Click;
using qui_onboarding::Entry;
using qui_onboarding::Item;

// The entry order carries meaning: the Click on the Ground node stands before the Node Details
// items because that panel shows the selected node's parameters, among them ground_scale. Being
// constinit, the table must be built from constant expressions, and PYRELITH_DOCUMENTATION_LINK
// has to be a string literal to join with its neighbours.
constinit const Entry basic_overview[] = {
    Item{"", "Basic Overview",
         "Welcome to Pyrelith! This tutorial aims to give you a brief introduction to the user interface. "
         "Press $b{Start} to continue or $b{Skip Tutorial} at any point to skip the tutorial."},
    Item{"viewport", "Viewport",
         "This is the $b{Viewport} — it's where you can view your simulations, shapes, forces or anything "
         "that's in the scene."},
    Item{"viewport", "Camera Control",
         "You can move the camera around by holding down left mouse button in the viewport and holding "
         "$b{Alt} to pan, $b{Ctrl} to zoom and $b{Shift} to tilt.\n\nIf you are used to another control "
         "scheme, in the top menu bar go to $b{Settings > Preferences} then in the $b{Camera} section you "
         "can change the $b{Control Mapping} to your liking."},
    Item{"viewport/tabs", "Viewport Tabs",
         "On the top of the viewport, you will find some tabs and dropdown menus:\n\n$b{Scene} is the "
         "default tab where you can view and manipulate everything.\n\n$b{Render} is the tab where you can "
         "preview what will be exported.\n\n$b{Export} is the tab where the exported images can be viewed."},
    Item{"viewport/dropdown_menus", "Viewport Menus",
         "Right next to the export tab is a dropdown menu to select the $b{camera} you want to look "
         "through.\n\nThe $b{View} dropdown menu will give you a list of things to show or hide in the "
         "viewport — if you are missing or annoyed by something in the viewport this is the first place to "
         "look!"},
    Item{"timeline", "Timeline",
         "The $b{Timeline} is where time is visualized from left to right."},
    Item{"timeline/play_pause", "Play / Pause",
         "You can $b{play} or $b{pause} the simulation using the play button or by pressing $b{Space}"},
    Item{"timeline/reset", "Reset",
         "You can $b{reset} the simulation (revert to the beginning of the timeline) using the reset button "
         "or $b{R.}"},
    Item{"timeline/transport_controls", "Transport Shortcuts",
         "If you forget a shortcut you can hover your mouse over a button to see its shortcut key. Or go to "
         "the Shortcuts section in $b{Settings > Preferences.}"},
    Item{"timeline/play_position", "Current Time",
         "The numbers next to the buttons show the current time in frames and seconds. When clicking on the "
         "left one of these, the timeline will toggle from showing frames or showing seconds."},
    Item{"timeline", "Timeline Overview",
         "When playing from the start you can see a blue line moving. This indicates what the current time "
         "on the timeline is.\n\nNote that a simulation always calculates from one frame to the next. This "
         "means you can't play it backward or scrub through it."},
    Item{"graph", "Node Graph",
         "The $b{Node Graph} is where the building blocks to create the simulation are managed."},
    Item{"graph/nodes/Simulation", "Nodes",
         "The separate modules you see are called nodes. You can think of these as little machines with "
         "their own unique tasks. The machines combined are the factory that produces the end "
         "product.\n\nThe nodes are connected with wires passing data from one node to another."},
    Item{"graph", "Navigating The Node Graph",
         "To navigate around the Node Graph hold $b{the middle mouse button} and drag. You can use the "
         "$b{scroll wheel} to zoom in and out."},
    Item{"graph/nodes/Ground", "Selecting A Node",
         "A node can be selected by clicking on it. When a single node is selected it becomes the $b{active "
         "node} and its parameters are displayed in the $b{Node Details} panel.\n\nYou can perform "
         "additional operations on the node through it's $b{right click} menu."},
    Click{"graph/nodes/Ground"},
    Item{"parameters", "Node Details",
         "The $b{Node Details} panel is where the settings are for the selected node. (Or multiple nodes "
         "when selecting nodes of the same type.)"},
    Item{"node_details/parameters/ground_scale", "Node Parameter",
         "You can change a parameter by either using left mouse button on the value, typing in a new value, "
         "and pressing Enter or clicking and dragging the value slider.\n\nYou can also apply math within "
         "these text boxes. For example, typing $b{2+2} and pressing enter will set the parameter's value to "
         "$b{4.}"},
    Item{"node_details/first_parameter_name", "Parameter Descriptions",
         "Hovering over a parameter's name will display additional information about that parameter."},
    Item{"node_details/first_reset_icon", "Reset To Default",
         "A parameter's value can be reset to its default by clicking the $b{Reset} button to the right"},
    Item{"node_details/first_cycle_button", "Parameter Override",
         "You can enable the parameter override by clicking the $b{cycle} button to the left of the "
         "parameter's name. The parameter can be exposed to the timeline or the node graph — When exposed to "
         "the node graph it can be controlled by modulator nodes such as the $b{Oscillator.}"},
    Item{"", "Conclusion",
         "This concludes the $b{First Steps} tutorial. Be sure to check out the " "$link=" PYRELITH_DOCUMENTATION_LINK
         "{documentation} for more information on how to use Pyrelith!"},
};

// Each jump precedes the items that depend on it. The one to first_frame, for instance, comes
// right before the item whose target ends in first_frame. The jump to Node_Render is repeated
// before Export Mode, which selects the node again if the user has picked something else
// meanwhile. Renaming a parameter means changing both the jump's name and the target path.
constinit const Entry image_export[] = {
    Item{"", "Image Export",
         "This tutorial will run you through the steps required to export from Pyrelith."},
    onboarding_jump_to_node<"Node_Render">(),
    Item{"graph/nodes/Render", "Render Node",
         "This is the $b{Render Node}. This node is used for exporting flipbooks and image sequences from Pyrelith"},
    Item{"node_details/parameters/#capture_types", "Render Passes",
         "You can select render passes you want to export from inside the render node. A single render node "
         "can export to multiple files (or multiple layers in the case of EXR). The nodes on the left are "
         "render passes 'sources', the nodes on the right are 'destination' files (or layers in the case of "
         "EXR)."},
    Item{"node_details/parameters/#add_capture", "Adding Render Passes",
         "New render passes can be added using by using the ${Add Render Pass} button"},
    Item{"node_details/parameters/#first_source", "Source Node",
         "Source nodes are on the left of the mapping — this defines the render pass used for this mapping "
         "(HDR can also be toggled here)"},
    Item{"node_details/parameters/#first_destination", "Destination Node",
         "Destination nodes are on the right of the mapping — this defines an editable name used by the "
         "filepath/layer (the background color can also be changed here)"},
    Click{"node_details/parameters/#expand_collapse"},
    Item{"node_details/parameters/#expand_collapse", "Custom Routing",
         "The source/destination rows can be expanded by pressing this button allowing you to reroute the "
         "capture components to arbitrary channels. Destination nodes with no components connected will "
         "result in no file being outputted."},
    onboarding_jump_to_node<"Node_Render">(),
    Item{"node_details/parameters/export_mode", "Export Mode",
         "The export mode should be set depending on whether you want to export a ${Flipbook} or ${Image Sequence.}"},
    onboarding_jump_to_parameter<"Node_Render", "first_frame">(),
    Item{"node_details/parameters/first_frame", "First Frame",
         "The $b{First Frame} can used to specify on which frame of the simulation the image export should start."},
    Item{"node_details/parameters/unbounded_num_frames", "Number of Frames",
         "The $b{Number of Frames} specifies the total number of frames that should be exported."},
    Item{"timeline/first_export_image_region", "Export Region",
         "The blue $b{Export Region} on the timeline can also be used to set the first frame and number of frames."},
    onboarding_jump_to_parameter<"Node_Render", "sizes.flipbook_col_row">(),
    Item{"node_details/parameters/#export_now", "Exporting",
         "To finally export your file, select a filepath and click the $b{Export Now} button!"},
    Item{"graph/nodes/Render", "Export All",
         "If you want to export multiple nodes at a time you can highlight them, right click and select "
         "$b{Export All.}"},
    Item{"", "Conclusion",
         "This concludes the $b{Image Export} tutorial. Check out the " "$link=" PYRELITH_DOCUMENTATION_LINK
         "{documentation} for more information on how to use Pyrelith!"},
};

}  // namespace

// The tables have internal linkage, so other files reach the tutorials through these two
// sequences. They are constant-initialized like the tables, so they can be used during the
// start-up of other files without depending on initialization order.
constinit const qui_onboarding::Sequence onboarding_basic_overview_sequence{basic_overview};
constinit const qui_onboarding::Sequence onboarding_image_export_sequence{image_export};

}  // namespace pyrelith
