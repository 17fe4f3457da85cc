#pragma once
// The Import node's rows in Node Details: the model file box with its load
// status, the animation choice, playback facts, the bones and meshes that
// get output pins, and the fit and pivot buttons.

#include <cstdint>
#include <string>
#include <string_view>

namespace qui {
struct Context;
}
namespace nodes {
struct Node_Import;
}

namespace pyrelith::node_details {

struct Parameters_Options;

// What the rows show of the node's loaded model comes from
// viewport/gpu_previews.hpp (import_model_info and its parts).

// Loads the node's file again: the old asset goes at once and the frame's
// Import-node update starts the read on the task system. A path that is not
// a regular file (missing, a FIFO, a device, a folder) is refused before any
// read: the node counts as failed and says why.
void import_node_reimport(const Parameters_Options& options, nodes::Node_Import& node);

// The Status row of a failed node: its error without the file name it
// begins with, as a sentence ("Not a regular file", "The file is empty",
// "Could not be read: the file is damaged or cut short"); "Unsupported
// file" when nothing said why.
std::string import_status_text(std::string_view error);

// "#import_file": the file box ("Open Mesh") and the load status. Without
// the options' application parts only the box's label and status are drawn.
void import_file_row(qui::Context& ctx, Parameters_Options* options, nodes::Node_Import& node);
// "#animations": the clip dropdown.
void import_animations_row(qui::Context& ctx, nodes::Node_Import& node);
// "#playback_info": frame, original rate, frame count and duration of the
// clip at `play_position` (seconds).
void import_playback_info_row(qui::Context& ctx, const nodes::Node_Import& node, double play_position);
// "#control": which bones and meshes have output pins.
void import_control_row(qui::Context& ctx, nodes::Node_Import& node);
// "#scale_and_center_to_fit_and_auto_pivot": the two layout buttons.
void import_scale_and_center_row(qui::Context& ctx, nodes::Node_Import& node);

}  // namespace pyrelith::node_details
