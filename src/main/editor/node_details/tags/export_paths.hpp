#pragma once
// Where an export node's output goes, as Node Details shows it: the
// directory row with a folder chooser, the file-name row with the path
// variables offered as templates and a preview of the expanded path, the
// Render node's file-type and EXR-type selectors, and the row with the
// Export Now and Open Folder buttons. One instance per export node type
// (Render, VDB Export, Particles Export); they edit the node in place.

#include "qui/types.hpp"
#include "qui/widgets/textbox.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace graph {
struct Node;
}
namespace nodes {
struct Node_Render;
struct Node_Export_VDB;
struct Node_Export_Particles;
}  // namespace nodes
namespace qui {
struct Context;
}

namespace pyrelith::node_details {

struct Parameters_Options;

// The directory row, the file-name row with its preview and, for a Render
// node writing EXR, the EXR-type row.
void ui_parameters_export_filepath(qui::Context& ctx, const Parameters_Options& options, nodes::Node_Render& node);
void ui_parameters_export_filepath(qui::Context& ctx, const Parameters_Options& options, nodes::Node_Export_VDB& node);
void ui_parameters_export_filepath(qui::Context& ctx, const Parameters_Options& options,
                                   nodes::Node_Export_Particles& node);

// The Export Now and Open Folder row; the result is Export Now's interaction
// bits (the caller starts the export). Open Folder shows the folder of the
// expanded output path.
qui::Widget_Result ui_parameters_export_now_button(qui::Context& ctx, const Parameters_Options& options,
                                                   nodes::Node_Render& node);
qui::Widget_Result ui_parameters_export_now_button(qui::Context& ctx, const Parameters_Options& options,
                                                   nodes::Node_Export_VDB& node);
qui::Widget_Result ui_parameters_export_now_button(qui::Context& ctx, const Parameters_Options& options,
                                                   nodes::Node_Export_Particles& node);

// The templates the path boxes offer for `node` (an export node), in menu
// order; `file_name_box` adds the frame-number entries where the node's
// type and mode have frame numbers.
std::vector<qui::Text_Template> export_path_templates(const Parameters_Options& options, const graph::Node& node,
                                                      bool file_name_box);

// The file-name template a Render node starts with: "$(project)" for an EXR
// with several layers or parts ("multi"), else "$(project)_$(safename)".
std::string_view export_default_filename(bool multi);
// After a file-type or EXR-type change: a file name that is still the
// default of before becomes the default of after; any other name (one the
// user typed, an empty one) stays.
void follow_default_filename(std::string& filename, bool multi_before, bool multi_after);

// The preview line: the node's whole expanded output path for frame 1 (the
// first destination of a Render node; no frame number for a single-file
// particle cache), folders included, so that a "/" or ".." that a variable
// or template produced stays visible. Empty when no preview is shown (no
// file name; a Render node without rows).
std::string export_path_preview(const Parameters_Options& options, const graph::Node& node);

}  // namespace pyrelith::node_details
