#pragma once
// Node Details: the panel that edits the parameters of the active node (or of
// several selected nodes of one type). One of the editor's four sections
// (placed by main_window/panel_layout.cpp); node pop-out windows
// (main_window/floating_windows.cpp) draw its node view too.
//
//   ui_parameters_section (parameters_section.cpp)   header: search, tabs, key-parameter toggle, "more" menu
//     parameters (parameters_entry.cpp)              the first tab: export button, multi-edit, empty state, node view
//       parameters_multiedit (multi_edit.cpp)        several nodes of one type, "Multi" where their values differ
//       parameters_node (node_view.cpp)              title row, tabs, one collapsible section per tab
//         param_row (parameter_row.cpp)              one parameter: label menu, copy/paste, reset, favourite
//           cycler_button (override_cycler.cpp)      what drives the value: nothing, keys, a pin, a variation
//           param_widget (value_widgets.cpp)         the value widget chosen by the parameter's type
//           set_bounds_window (bounds_window.cpp)    "Set Parameter Bounds"
//         "#..." items go to Parameters_Options::param_tag, the tag handler below
//     parameters_filtered / _timeline_only / _favorites / _timeline / _randomized (parameter_views.cpp)
//       the search, key-parameter, Favorites, Timeline and Randomized views, over parameter_lists.cpp
//   Parameters_Options (parameters_options.cpp)      the record every procedure gets, and the shared cells;
//                                                    built each frame by build_parameters_options
//                                                    (parameters_section.hpp)
//
//   tags/: the rows of "#..." items
//     ui_parameters_param_tag (tag_handler.cpp)      every tag: the generic layer first, then the node type's
//                                                    table (tag_row) and one case of draw_row per row; the
//                                                    Simulation's resolution, loop and projection rows, the
//                                                    Camera's "Activate / Copy", the histogram rows and
//                                                    "Export to file" are drawn here
//     parameter_tag (parameter_tag.cpp)              any type: "#warning ", "#label ", "#space", "#locked ",
//                                                    "#attention ", "#text "
//     curve_data_tags.cpp                            any type: "#curve_data<i>", "#modulator_output"
//     signal_tags.cpp                                ADSR, Oscillator, MIDI and Color Selector rows
//     export_paths.cpp, file_browse.cpp              "#filepath" and "#export_now" of the export nodes
//     ui_parameters_render_node.cpp                  Render: "#capture_types", "#flipbook_col_row"
//     import_tags.cpp, node_selector.cpp             Import: file, animations, playback, control, "#mask0".."#mask3"
//     small_rows.cpp, shader_preview.cpp             inherit toggles, "#current_size", noise previews, backplate rows
//     vector_field_tags.cpp                          Force: Vector Field: "#open_file", "#vf_stats"
//     life_curve_rows.cpp                            Shape: Particles: the five "#..._scale_life" curves
//     histograms.cpp, color_ramps.cpp                the histogram images and Shading's ramp previews
//     color_gradient_editor.cpp                      the Color Gradient node's editor
//
// Main thread only.
//
// This file: what the panel shows each frame: an export button over the
// corner when only exporter nodes are selected, the multi-node editor when
// several nodes of one type are selected, the empty state without an active
// node, else the active node's view.

#include "graph/node.hpp"
#include "main/editor/node_details/parameters_options.hpp"

#include <string>
#include <vector>

namespace pyrelith::node_details {

// Draws the panel into the current layout cell. `result` (when given)
// receives the node view's items of the section at the top, and is left
// empty when no node view was drawn.
void parameters(qui::Context& ctx, Parameters_Options* options, graph::Text_List* result = nullptr);

// Selected ids mapped to nodes in list order; ids without a node skipped.
void selected_nodes(const Parameters_Options& options, std::vector<graph::Node*>& out);

}  // namespace pyrelith::node_details
