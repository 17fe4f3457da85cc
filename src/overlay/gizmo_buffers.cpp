#include "overlay/gizmo_buffers.hpp"

#include <epoxy/gl.h>

namespace overlay {

namespace {

// Generates a buffer name, binds it as a storage buffer and stores the data
// unless the size is already right and there is nothing to store.
void store(uint32_t& name, int64_t& size, std::span<const Overlay_Vertex> data) {
    glGenBuffers(1, &name);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, name);
    const int64_t bytes = int64_t(data.size_bytes());
    if (size != bytes || data.data() != nullptr) {
        glBufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(bytes), data.data(), GL_STATIC_DRAW);
        size = bytes;
    }
}

}  // namespace

void upload_line_vertices(Overlay_Context& ctx, std::span<const Overlay_Vertex> lines) {
    store(ctx.line_buffer, ctx.line_buffer_size, lines);
}

void upload_vertex_buffer(Overlay_Context& ctx) {
    store(ctx.vertex_buffer, ctx.vertex_buffer_size, ctx.vertices);
    glGenVertexArrays(1, &ctx.vertex_array);
}

}  // namespace overlay
