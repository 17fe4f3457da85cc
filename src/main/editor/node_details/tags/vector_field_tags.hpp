#pragma once
// The Force: Vector Field node's rows in Node Details: "#open_file", the
// FGA file box that loads the chosen file into the node, and "#vf_stats",
// the facts of the loaded field. A load starts only when the box reports a
// chosen or submitted path, only for a regular file, and reads on the task
// system; the rows poll it on later frames, so the frame never waits for
// the disk (a typed FIFO or device is refused before any read). A file
// that cannot be read, or a path that names no file, leaves the field the
// node holds and the box at its path, and is said with why in the node's
// Status row (and its tooltip) and the log.

#include "main/editor/node_details/parameters_options.hpp"

#include <array>
#include <cstdint>
#include <span>

namespace qam {
struct FGA;
}
namespace nodes {
struct Node_Force_Vector_Field;
}

namespace pyrelith::node_details {

// Whether a grid of num[0] x num[1] x num[2] cells matches `component_count`
// floats, four per vector: every count at least 1, the product computed
// without overflow and equal to the vector count.
bool fga_grid_matches(const std::array<int64_t, 3>& num, size_t component_count);

// Puts a read field into the node (grid, bounds, vectors, hash, largest
// magnitude) when its grid matches its vectors; otherwise, and for no field,
// leaves the node as it is. Returns whether the field was taken. `filename`
// is only for the log line.
bool vector_field_apply_fga(nodes::Node_Force_Vector_Field& node, const qam::FGA* fga, std::string_view filename);

// The two rows. The options give the file system, the asset library and
// the last dialog folders; without them the file row draws the label only.
void ui_vector_field_open_file(qui::Context& ctx, Parameters_Options* options, nodes::Node_Force_Vector_Field& node);
void ui_vector_field_stats(qui::Context& ctx, Parameters_Options* options, nodes::Node_Force_Vector_Field& node);

// Whether a read started by the file row for this node has not been taken
// into the node yet.
bool vector_field_load_pending(qui::Context& ctx, const nodes::Node_Force_Vector_Field& node);

}  // namespace pyrelith::node_details
