#pragma once
// Uploading the gizmo geometry once a GL context exists: the line-vertex
// storage buffer (binding 1) and the shape-vertex storage buffer (binding 0)
// with the attribute-less vertex array every overlay draw binds.

#include "overlay/overlay_context.hpp"

#include <span>

namespace overlay {

// Creates `line_buffer` and stores the line vertices with static usage;
// `line_buffer_size` is then 16 x their count.
void upload_line_vertices(Overlay_Context& ctx, std::span<const Overlay_Vertex> lines);
// Creates `vertex_buffer` holding `ctx.vertices` and `vertex_array`.
void upload_vertex_buffer(Overlay_Context& ctx);

}  // namespace overlay
