#pragma once
// The record every Node Details procedure receives, rebuilt each frame by the
// main window's parameters section and by the root frame for pop-out
// parameter windows, and handed on to the tag procedure that draws a node's
// custom rows. Also the application's request to reveal a parameter, and the
// small cells that line tag rows up with ordinary parameter rows.

#include "qui/context.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Graph_Context;
struct Node;
}  // namespace graph
namespace qui {
struct Color_Presets;
}
namespace qui_dialog {
struct Dialog;
}
namespace qui_onboarding {
struct Anchors;
}
namespace qio {
struct Context;
}
namespace qam {
struct Context;
}
namespace pyrelith_simulator {
struct Context;
}
namespace pyrelith {
class Editor_Operations;
struct Image_Dimension_Preset;
struct Node_Ui_Registry;
struct Preferences;
struct Project;
}  // namespace pyrelith

namespace pyrelith::node_details {

// A request to reveal something in the node view. Other panels write it at any
// time of the frame; the next node view consumes `tab` and `scroll` and keeps
// `param_idx` and `time` (the flash fades over 2 s from `time`).
struct Parameter_Focus {
    std::string tab;        // a node tab to open and scroll to; empty for none
    bool scroll = false;    // scroll the row of `param_idx` into view
    int64_t param_idx = 0;  // the parameter to flash
    double time = 0;        // toolkit time of the request; 0 shows no flash
};

struct Parameters_Options;

// Draws one tag item ("#..." item of a parameter list, passed whole) of the
// node into the current layout; returns whether it knew the tag.
using Parameter_Tag_Proc = bool (*)(qui::Context* ctx, Parameters_Options* options, graph::Node* node,
                                    std::string_view tag);

struct Parameters_Options {
    graph::Graph_Context* graph = nullptr;
    // The viewport image widget's id: while it is the active widget, value
    // widgets stop clamping so values dragged in the viewport stay as set.
    uint64_t viewport_widget_id = 0;
    std::vector<pyrelith::Image_Dimension_Preset>* image_dimension_presets = nullptr;
    qui::Color_Presets* color_picker = nullptr;
    double time = 0;  // play position, seconds
    Parameter_Focus* focus = nullptr;
    std::vector<uint64_t>* selected_node_ids = nullptr;
    qui_onboarding::Anchors* onboarding = nullptr;
    qui_dialog::Dialog* dialog = nullptr;
    Parameter_Tag_Proc param_tag = nullptr;
    bool autokey = false;  // timeline autokey is on and the project is not playing
    // A window floating over the view (the floating viewport over the
    // fullscreen section): the node's title row and tabs end left of it
    // where it reaches down to them. Empty: nothing floats over the view.
    qui::Rect floating_over;
    pyrelith::Node_Ui_Registry* node_ui_registry = nullptr;
    bool add_key_on_timeline_override = false;
    bool enable_midi_support = false;
    // What the tag rows and the cycler reach beyond the graph, all set
    // together by the section (null when a test draws the panel alone: the
    // rows that need them draw their label only). Confirmation dialogs are
    // asked through `ops` and their answers find their nodes again by id.
    pyrelith::Editor_Operations* ops = nullptr;
    pyrelith::Project* project = nullptr;          // null before the start project is open
    pyrelith::Preferences* preferences = nullptr;  // last dialog folders, saved gradients
    qio::Context* files = nullptr;
    qam::Context* assets = nullptr;
    // The simulator the histogram and noise previews run their passes on
    // (viewport/gpu_previews.hpp); none without one.
    pyrelith_simulator::Context* simulator = nullptr;
};

// ---------------------------------------------------------------- tag-row cells

// Start a tag row in the four-column layout of parameter rows. The first
// draws `text` as a dotted label (widget "#label", so a tooltip attached next
// belongs to it); the second leaves the label empty. Both return the spacer
// cell; the caller's next cell is the value column.
qui::Rect parameter_label(qui::Context& ctx, std::string_view text);
qui::Rect skip_label_space(qui::Context& ctx);
// The label column's width in pixels for the current layout: 184 scaled
// pixels, narrower (down to a name's least) where the row needs the room,
// as the parameter rows' labels (so both line up).
int32_t tag_label_width(qui::Context& ctx);
// Begins the scrolled panel "#parameters" of a Node Details view's rows over
// the next cell and keeps the rows inside it: a cell that would reach past
// the panel's edge narrows down to a value's least, else goes on the next
// line (`qui::layout_keep_inside`); the panel never scrolls sideways. Its
// side margins give way first (`qui::shrink_margins`, down to a spacing)
// where the panel is narrower than a row's first line at its least: the
// cycler, a name at its least and the row's buttons (`rows_least_width`).
void begin_parameter_rows(qui::Context& ctx, qui::Window_Flags flags);
int32_t rows_least_width(const qui::Context& ctx);
// A tag row's value cell of `width` scaled pixels after its label, holding
// `values` texts side by side (a group of buttons): on the next line where
// the rest of the row cannot give each its least.
void tag_value_cell(qui::Context& ctx, int32_t width, int values);

// When `text` begins with `prefix`: an empty label and the rest of the text in
// the value column in `color`; returns true. Otherwise draws nothing.
bool label_message(qui::Context& ctx, std::string_view prefix, std::string_view text, qui::Color_Id color);

// A secondary text centred in the next cell, widened by two Spacing_X each side.
void sublabel(qui::Context& ctx, std::string_view text);

// A full-width section header band that toggles on click; open by default,
// per id. `forced` opens it for good but reports the state before the call.
bool collapsable_header(qui::Context& ctx, std::string_view text, bool forced);

// The empty-state block (icon over wrapped text) in the rest of the layout.
void parameters_empty(qui::Context& ctx, std::string_view icon, std::string_view text);

// The empty state of a search without matches, with "Clear Search", which
// empties `search`.
void no_search_results(qui::Context& ctx, std::string& search);

}  // namespace pyrelith::node_details
