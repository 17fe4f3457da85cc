#pragma once
// The thumbnail capture: one mapping row of a Render node in Flipbook mode
// exported through the ordinary export machinery, but written as a JPG into
// the in-memory file system. When the export ends, the first file's bytes
// become the project's thumbnail (a flipbook of the node's grid, marked as
// chosen, so the automatic thumbnail leaves it alone), and teardown then
// removes the in-memory files.

#include "main/export/export_session.hpp"

#include <cstdint>
#include <string_view>

namespace nodes {
struct Node_Render;
}

namespace pyrelith {

struct Export_Session;

// Starts the capture of row `row_index` (clamped to the node's rows); a node
// without frames does nothing. Unlike an ordinary export, the capture loops
// the project over the node's range in both looping modes.
Export_Report export_init_thumbnail(Export_Session& session, nodes::Node_Render& node, int64_t row_index,
                                    bool apply_loop_fix, double start_time);
// The images of a thumbnail export: JPG files in "mem://", listed in the
// read-back queue's `thumbnail_files`.
bool write_thumbnail_images(Export_Session& session, Export_Group& group, int64_t frame_index);
// End of a thumbnail export, before teardown: the first file's bytes become
// the project's thumbnail, or the report says "Failed to update thumbnail".
Export_Report finish_thumbnail_export(Export_Session& session);
// Installs the file's bytes as the project's thumbnail; false when the file
// cannot be read.
bool export_update_thumbnail(Export_Session& session, std::string_view path);

}  // namespace pyrelith
