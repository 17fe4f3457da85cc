// Real timestamp queries on the headless OpenGL context.

#include "quorvax_profiler/profiler.hpp"

#include "qts/log.hpp"
#include "support/gl_harness.hpp"

#include <epoxy/gl.h>

namespace {

namespace qp = quorvax_profiler;

using ProfilerGpu = pyr_test::Gl_Test;

// Times the same work twice, by the scope's own timestamps and by a delayed query nested inside
// it, so that one result can bound the other. The 256 rounds of sin per element keep the dispatch
// busy long enough for durations above zero.
TEST_F(ProfilerGpu, TimestampQueriesMeasureAComputeDispatch) {
    const GLuint program = pyr_test::gl_compute_program(R"(#version 450 core
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Data { float v[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    float x = float(i);
    for (int k = 0; k < 256; ++k) x = sin(x) + 1.0;
    v[i] = x;
}
)");
    ASSERT_NE(program, 0u);
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    // 1 << 18 bytes hold 65536 floats, one for each invocation of the 1024 groups of 64 dispatched
    // below.
    glNamedBufferData(buffer, 1 << 18, nullptr, GL_DYNAMIC_DRAW);

    qp::init(qp::flag_bit(qp::RECORDING) | qp::flag_bit(qp::DEBUG_GROUPS), qp::gl_backend());
    qp::g_state.frame_start = qts::monotonic_raw_ns();
    {
        BEGIN_OPENGL_BLOCK("dispatch");
        qp::Delayed_Query q = qp::begin_delayed_gpu_query("Simulator: Step");
        glUseProgram(program);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
        glDispatchCompute((1 << 16) / 64, 1, 1);
        qp::end_delayed_gpu_query(q);
    }
    qp::end_frame();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    qp::Profile_Root* root = qp::g_state.frames[qp::g_state.current_frame].roots;
    ASSERT_NE(root, nullptr);
    qp::Profile_Node* node = root->node.first_child;
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->event.name(), "dispatch");
    ASSERT_TRUE(node->gpu);

    // Bounded wait for the results; each round lets the driver finish.
    for (int round = 0; round < 200 && (node->gpu_begin_timestamp || qp::get_delayed_gpu_timestamp_mean("Simulator: Step") == 0); ++round) {
        // The two kinds of result arrive by different calls: update_profile_node retries this
        // scope's timestamps, while end_frame collects finished delayed queries.
        glFinish();
        qp::update_profile_node(node);
        qp::end_frame();
    }
    EXPECT_EQ(node->gpu_begin_timestamp, nullptr) << "results never became available";
    EXPECT_GT(node->gpu_begin, 0);
    EXPECT_GT(node->gpu_duration, 0);
    EXPECT_EQ(node->gpu_duration, node->gpu_end - node->gpu_begin);
    const int64_t mean = qp::get_delayed_gpu_timestamp_mean("Simulator: Step");
    EXPECT_GT(mean, 0);
    EXPECT_LE(mean, node->gpu_duration);  // the delayed query sits inside the scope
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Needs the GL context still current, since the queries are deleted through it; the error
    // check that follows covers those deletions.
    qp::fini();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteBuffers(1, &buffer);
    // The program is still in use here, so GL just marks it for deletion and frees it once
    // glUseProgram(0) lets go of it.
    glDeleteProgram(program);
    glUseProgram(0);
}

}  // namespace
