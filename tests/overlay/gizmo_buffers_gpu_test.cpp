// Uploading the gizmo geometry on llvmpipe: buffers of the expected sizes,
// holding the built bytes, and no GL error reported through KHR_debug.

#include "overlay/gizmo_buffers.hpp"
#include "overlay/vertex_shapes.hpp"

#include "gl_debug_test.hpp"

#include <cstring>
#include <string>
#include <vector>

namespace {

using Gizmo_Buffers_Test = overlay_test::Gl_Debug_Test;

// Copies the first bytes of a buffer back to the CPU. Asking for more than the buffer holds is a
// GL error and leaves the result zeroed, so the sizes are checked before this is used.
std::vector<uint8_t> read_back(GLuint buffer, size_t bytes) {
    std::vector<uint8_t> out(bytes);
    glGetNamedBufferSubData(buffer, 0, GLsizeiptr(bytes), out.data());
    return out;
}

TEST_F(Gizmo_Buffers_Test, UploadsBothArraysOnce) {
    overlay::Overlay_Context ctx;
    // The shapes must be built before either upload. The line vertices are returned and handed
    // over explicitly, whereas the other upload takes only the context.
    const std::vector<overlay::Overlay_Vertex> lines = overlay::generate_vertex_shapes(ctx);
    overlay::upload_line_vertices(ctx, lines);
    overlay::upload_vertex_buffer(ctx);

    ASSERT_NE(ctx.line_buffer, 0u);
    ASSERT_NE(ctx.vertex_buffer, 0u);
    EXPECT_NE(ctx.vertex_array, 0u);
    EXPECT_EQ(ctx.line_buffer_size, 61376);
    EXPECT_EQ(ctx.vertex_buffer_size, 27642 * 16);
    GLint64 size = 0;
    glGetNamedBufferParameteri64v(ctx.line_buffer, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 61376);
    GLint usage = 0;
    glGetNamedBufferParameteriv(ctx.line_buffer, GL_BUFFER_USAGE, &usage);
    // A store made with glNamedBufferStorage would report GL_DYNAMIC_DRAW, so this also pins how
    // the buffer is allocated.
    EXPECT_EQ(usage, GL_STATIC_DRAW);
    glGetNamedBufferParameteri64v(ctx.vertex_buffer, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 27642 * 16);
    EXPECT_EQ(std::memcmp(read_back(ctx.line_buffer, 61376).data(), lines.data(), 61376), 0);
    EXPECT_EQ(std::memcmp(read_back(ctx.vertex_buffer, 27642 * 16).data(), ctx.vertices.data(), 27642 * 16), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // The streamed text is evaluated only on failure, when the list has a front element.
    EXPECT_TRUE(messages().empty()) << messages().front();

    glDeleteBuffers(1, &ctx.line_buffer);
    glDeleteBuffers(1, &ctx.vertex_buffer);
    glDeleteVertexArrays(1, &ctx.vertex_array);
}

}  // namespace
