/*
 * Checks the harness itself: first what the context reports about itself, then a full round trip
 * in which a compute shader fills a texture that is read back and compared on the CPU. Both tests
 * rely on the fixture to make the context current.
 */
#include "support/gl_harness.hpp"

#include <vector>

namespace pyr_test {
namespace {

using Gl_Harness = Gl_Test;

TEST_F(Gl_Harness, OffersCoreProfileWithCompute) {
    EXPECT_GE(gl_info().major * 10 + gl_info().minor, 45) << gl_info().version;
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    GLint invocations = 0;
    glGetIntegerv(GL_MAX_COMPUTE_WORK_GROUP_INVOCATIONS, &invocations);
    EXPECT_GE(invocations, 512);
}

// A "#version 450 core" compute shader writes a known function of the voxel
// coordinate into a 3D image; every voxel read back must hold it exactly.
TEST_F(Gl_Harness, ComputeShaderFillsA3DImage) {
    constexpr int N = 16;
    // The raw string starts directly with #version, which must precede all other GLSL statements.
    // Its factors 16 and 256 are N and N * N written out, so they must change along with N.
    const GLuint program = gl_compute_program(R"(#version 450 core
layout(local_size_x = 4, local_size_y = 4, local_size_z = 4) in;
layout(r32f, binding = 0) uniform writeonly image3D dst;
uniform float scale;
void main() {
    ivec3 p = ivec3(gl_GlobalInvocationID);
    imageStore(dst, p, vec4(scale * float(p.x + 16 * p.y + 256 * p.z)));
}
)");
    ASSERT_NE(program, 0u);

    GLuint tex = 0;
    glCreateTextures(GL_TEXTURE_3D, 1, &tex);
    glTextureStorage3D(tex, 1, GL_R32F, N, N, N);
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "scale"), 0.5f);
    // GL_TRUE binds all layers of the 3D texture; otherwise the shader would reach a single slice.
    glBindImageTexture(0, tex, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R32F);
    // Four groups of four invocations cover the 16 voxels of an axis, so N must be a multiple of
    // 4.
    glDispatchCompute(N / 4, N / 4, N / 4);
    // Makes the shader's image writes visible to the texture read below.
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);

    // The shader writes no negative value, so a voxel the read leaves untouched counts as wrong.
    std::vector<float> data(N * N * N, -1.0f);
    glGetTextureImage(tex, 0, GL_RED, GL_FLOAT, static_cast<GLsizei>(data.size() * sizeof(float)), data.data());
    int wrong = 0;
    for (int z = 0; z < N; ++z)
        for (int y = 0; y < N; ++y)
            for (int x = 0; x < N; ++x)
                if (data[x + N * (y + N * z)] != 0.5f * static_cast<float>(x + 16 * y + 256 * z)) ++wrong;
    EXPECT_EQ(wrong, 0);

    glDeleteTextures(1, &tex);
    glDeleteProgram(program);
    // The program is still in use when deleted; unbinding it lets GL free it.
    glUseProgram(0);
}

}  // namespace
}  // namespace pyr_test
