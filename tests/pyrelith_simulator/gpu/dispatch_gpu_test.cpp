#include "gpu_fixture.hpp"

#include "support/log_capture.hpp"

#include <gtest/gtest.h>

namespace pyrelith_simulator {
namespace {
namespace dispatch_gpu_test {

// Counts its invocations and records the largest global position reached.
constexpr std::string_view counting_source = R"(#version 440 core
layout(local_size_x = 4, local_size_y = 2, local_size_z = 2) in;
layout(std430, binding = 0) buffer Counts { uint invocations; uint max_x; uint max_y; uint max_z; };
uniform uvec3 group_offset;
void main() {
    atomicAdd(invocations, 1u);
    uvec3 p = (gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID;
    atomicMax(max_x, p.x);
    atomicMax(max_y, p.y);
    atomicMax(max_z, p.z);
}
)";

struct Dispatch : pyr_test::Simulator_Test {
    GLuint counts = 0;
    void SetUp() override {
        Simulator_Test::SetUp();
        use_sources({{"shaders/Utils/cs_debug_stats.glsl", counting_source}});
        glGenBuffers(1, &counts);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, counts);
    }
    void TearDown() override {
        glDeleteBuffers(1, &counts);
        Simulator_Test::TearDown();
    }
    std::array<uint32_t, 4> run(uint32_t x, uint32_t y, uint32_t z) {
        std::array<uint32_t, 4> zero{};
        glNamedBufferData(counts, sizeof zero, zero.data(), GL_DYNAMIC_READ);
        execute_compute(*ctx, Program_Type::Debug_Stats, x, y, z, true);
        std::array<uint32_t, 4> out{};
        glGetNamedBufferSubData(counts, 0, sizeof out, out.data());
        return out;
    }
};

// Whole work groups run: every invocation count is rounded up to the group
// size, and a zero count dispatches nothing at all.
TEST_F(Dispatch, InvocationsFollowTheGroupArithmetic) {
    struct Case {
        std::array<uint32_t, 3> count;
        std::array<uint32_t, 4> expect;  // invocations, max x, max y, max z
    };
    const Case cases[] = {
        {{4, 2, 2}, {16, 3, 1, 1}},
        {{5, 2, 2}, {32, 7, 1, 1}},
        {{10, 3, 1}, {96, 11, 3, 1}},
        {{1, 1, 1}, {16, 3, 1, 1}},
        {{0, 5, 5}, {0, 0, 0, 0}},
        {{5, 5, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.count[0], c.count[1], c.count[2]), c.expect)
            << c.count[0] << " x " << c.count[1] << " x " << c.count[2];
    }
    const auto& program = std::get<Program_Compute>(ctx->programs[static_cast<size_t>(Program_Type::Debug_Stats)]);
    EXPECT_EQ(program.local_size, (std::array<uint32_t, 3>{4, 2, 2}));
}

// More groups than the device dispatches at once are issued in parts that
// together cover the grid once.
TEST_F(Dispatch, LargeDispatchesAreSplit) {
    ctx->limits.max_work_group_count = {3, 2, 65535};
    EXPECT_EQ(run(40, 9, 3), (std::array<uint32_t, 4>{10 * 5 * 2 * 16, 39, 9, 3}));
    // The device's own limit (65,535 groups on llvmpipe): 65,537 groups in x.
    GLint limit = 0;
    glGetIntegeri_v(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &limit);
    ctx->limits.max_work_group_count = {static_cast<uint32_t>(limit), 65535, 65535};
    uint32_t x = (static_cast<uint32_t>(limit) + 2) * 4;
    EXPECT_EQ(run(x, 1, 1), (std::array<uint32_t, 4>{(static_cast<uint32_t>(limit) + 2) * 16, x - 1, 1, 1}));
}

TEST_F(Dispatch, NotAComputeProgramStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(execute_compute(*ctx, Program_Type::Model_Render, 1, 1, 1, false), "Model_Render is not a compute program");
    EXPECT_DEATH(execute_compute(*ctx, Program_Type::Invalid, 1, 1, 1, false), "Invalid is not a compute program");
}

// Every setter reaches the driver; with the name checks off, names the
// program lacks are ignored, and the program is made current through the
// one-entry cache.
constexpr std::string_view uniforms_source = R"(#version 440 core
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Out { float o[]; };
uniform float f; uniform vec2 f2; uniform vec3 f3; uniform vec4 f4; uniform mat4 m;
uniform int i; uniform ivec2 i2; uniform ivec3 i3; uniform ivec4 i4;
uniform uint u; uniform uvec3 u3; uniform uvec4 init_value; uniform bool b; uniform ivec3 size;
void main() {
    o[0] = f + f2.y + f3.z + f4.w + m[3][1] + float(i + i2.y + i3.z + i4.w) + float(u + u3.z + init_value.w)
         + (b ? 1.0 : 0.0) + float(size.x);
}
)";

TEST_F(Dispatch, UniformSettersRoundTrip) {
    use_sources({{"shaders/Utils/cs_histograms.glsl", uniforms_source}});
    const bool checks = uniform_name_checks();
    set_uniform_name_checks(false);
    const auto t = Program_Type::Histograms;
    set_uniform_f32(*ctx, t, "f", 1.5f);
    GLuint handle = static_cast<GLuint>(ctx->current_bound_program);
    ASSERT_NE(handle, 0u);
    set_uniform_f32x2(*ctx, t, "f2", {1, 2});
    set_uniform_f32x3(*ctx, t, "f3", {1, 2, 3});
    set_uniform_f32x4(*ctx, t, "f4", {1, 2, 3, 4});
    std::array<float, 16> mat{};
    for (size_t k = 0; k < 16; ++k) mat[k] = static_cast<float>(k);
    set_uniform_f32x4x4(*ctx, t, "m", mat);
    set_uniform_i32(*ctx, t, "i", -7);
    set_uniform_i32x2(*ctx, t, "i2", {1, -2});
    set_uniform_i32x3(*ctx, t, "i3", {1, 2, -3});
    set_uniform_i32x4(*ctx, t, "i4", {1, 2, 3, -4});
    set_uniform_u32(*ctx, t, "u", 4000000000u);
    set_uniform_u32x3(*ctx, t, "u3", {1, 2, 3});
    set_uniform_u32x4(*ctx, t, {5, 6, 7, 8});
    set_uniform_bool(*ctx, t, "b", true);
    set_uniform_i32x3_from_u32x3(*ctx, t, {128, 64, 32});
    set_uniform_f32(*ctx, t, "not_declared", 9.0f);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const auto& map = program_uniforms(ctx->programs[static_cast<size_t>(t)]);
    auto loc = [&](const char* n) { return map.at(n).location; };
    float fv[16] = {};
    glGetUniformfv(handle, loc("f"), fv);
    EXPECT_EQ(fv[0], 1.5f);
    glGetUniformfv(handle, loc("f4"), fv);
    EXPECT_EQ((std::array<float, 4>{fv[0], fv[1], fv[2], fv[3]}), (std::array<float, 4>{1, 2, 3, 4}));
    glGetUniformfv(handle, loc("m"), fv);
    EXPECT_EQ(fv[13], 13.0f) << "column-major, not transposed";
    GLint iv[4] = {};
    glGetUniformiv(handle, loc("i"), iv);
    EXPECT_EQ(iv[0], -7);
    glGetUniformiv(handle, loc("i4"), iv);
    EXPECT_EQ(iv[3], -4);
    glGetUniformiv(handle, loc("b"), iv);
    EXPECT_EQ(iv[0], 1);
    glGetUniformiv(handle, loc("size"), iv);
    EXPECT_EQ((std::array<GLint, 3>{iv[0], iv[1], iv[2]}), (std::array<GLint, 3>{128, 64, 32}));
    GLuint uv[4] = {};
    glGetUniformuiv(handle, loc("u"), uv);
    EXPECT_EQ(uv[0], 4000000000u);
    glGetUniformuiv(handle, loc("init_value"), uv);
    EXPECT_EQ((std::array<GLuint, 4>{uv[0], uv[1], uv[2], uv[3]}), (std::array<GLuint, 4>{5, 6, 7, 8}));
    EXPECT_EQ(map.count("not_declared"), 0u);
    EXPECT_EQ(map.at("m").kind, static_cast<uint32_t>(GL_FLOAT_MAT4));

    // The cache: a program already current is not made current again, so a
    // switch made behind the cache's back stays until the cache is cleared.
    glUseProgram(0);
    set_uniform_f32(*ctx, t, "not_declared", 2.0f);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    reset_bind_caches(*ctx);
    set_uniform_f32(*ctx, t, "not_declared", 2.0f);
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), handle) << "made current even for a missing name";
    // A type without a program sets nothing and leaves no program current.
    set_uniform_f32(*ctx, Program_Type::Invalid, "f", 1.0f);
    EXPECT_EQ(ctx->current_bound_program, 0u);
    set_uniform_name_checks(checks);
}

// A program that declares a plain uniform, one the compiler drops (unused),
// several on one line with an initialiser and an array size, a struct array,
// and mentions a name in comments only.
constexpr std::string_view declared_source = R"(#version 440 core
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Out { float o[]; };
struct Shape { vec3 position; float radius; };
uniform float used;
uniform float unused;  // optimised out
uniform int first = 2, second[4];
uniform Shape shapes[8];
// uniform float in_a_comment;
/* uniform float in_a_block_comment; */
void main() { o[0] = used + float(first + second[1]) + shapes[1].radius; }
)";

// With the checks on, a name the program's source does not declare stops
// the process naming the uniform and the program; declared names pass,
// whether the driver kept them or optimised them out, and so do elements and
// fields of a declared array.
TEST_F(Dispatch, UndeclaredUniformNamesStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_sources({{"shaders/Utils/cs_histograms.glsl", declared_source}});
    const auto t = Program_Type::Histograms;
    const bool checks = uniform_name_checks();
    set_uniform_name_checks(true);
    set_uniform_f32(*ctx, t, "used", 1.0f);
    set_uniform_f32(*ctx, t, "unused", 1.0f);
    set_uniform_i32(*ctx, t, "first", 1);
    set_uniform_i32(*ctx, t, "second[3]", 1);
    set_uniform_f32(*ctx, t, "shapes[5].radius", 1.0f);
    set_uniform_f32x3(*ctx, t, "shapes[0].position", {1, 2, 3});
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const auto& map = program_uniforms(ctx->programs[static_cast<size_t>(t)]);
    EXPECT_EQ(map.count("unused"), 0u) << "the driver keeps a uniform nothing reads";
    EXPECT_TRUE(program_declares_uniform(*ctx, t, "unused"));
    EXPECT_FALSE(program_declares_uniform(*ctx, t, "in_a_comment"));
    EXPECT_FALSE(program_declares_uniform(*ctx, t, "in_a_block_comment"));
    EXPECT_FALSE(program_declares_uniform(*ctx, t, "Shape"));

    EXPECT_DEATH(set_uniform_f32(*ctx, t, "usde", 1.0f),
                 "Uniform \"usde\" set on program Histograms, whose source does not declare it");
    EXPECT_DEATH(set_uniform_f32(*ctx, t, "shape[0].radius", 1.0f), "Uniform \"shape.0..radius\"");
    EXPECT_DEATH(set_uniform_f32(*ctx, t, "in_a_comment", 1.0f), "in_a_comment");
    // Off, the same name is skipped.
    set_uniform_name_checks(false);
    set_uniform_f32(*ctx, t, "usde", 1.0f);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    set_uniform_name_checks(checks);
}


// Each work group records which tile the spread gives it.
constexpr std::string_view spread_source = R"(#version 440 core
layout(local_size_x = 2, local_size_y = 2, local_size_z = 2) in;
#include "shaders/Common/spread_groups.glinc"
layout(std430, binding = 0) buffer Visits { uint visits[]; };
layout(std430, binding = 1) buffer Order { uint tile_of_group[]; };
uniform bool three_d;
uniform uint host_stride;  // 0: the program searches for the stride itself
void main() {
    if (any(notEqual(gl_LocalInvocationID, uvec3(0)))) return;
    uvec3 g = gl_NumWorkGroups;
    uvec2 flat_tile = host_stride != 0u ? spread_work_group_2d_by(host_stride) : spread_work_group_2d();
    uvec3 t = three_d ? spread_work_group_3d() : uvec3(flat_tile, gl_WorkGroupID.z);
    uint tile = (t.z * g.y + t.y) * g.x + t.x;
    atomicAdd(visits[tile], 1u);
    tile_of_group[(gl_WorkGroupID.z * g.y + gl_WorkGroupID.y) * g.x + gl_WorkGroupID.x] = tile;
}
)";

// Passes whose cost varies over the image take their tiles in a spread
// order, because the software rasteriser gives each thread one contiguous
// run of work groups: every tile must still be drawn exactly once, and each
// quarter of the groups (one thread's run on four threads) must reach every
// quarter of the grid. Grids past 65,535 groups keep their order. A pass that
// hands in the stride the host finds (work_group_spread_stride) draws the
// tiles in the order the program's own search gives.
TEST_F(Dispatch, SpreadGroupsDrawEveryTileOnceAndEachRunCoversTheGrid) {
    use_sources({{"shaders/Utils/cs_debug_stats.glsl", spread_source}});
    const auto t = Program_Type::Debug_Stats;
    GLuint order = 0;
    glGenBuffers(1, &order);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, order);
    struct Case {
        std::array<uint32_t, 3> groups;
        bool three_d;
    };
    const Case cases[] = {
        {{1, 1, 1}, false},   {{2, 1, 1}, false},   {{7, 5, 1}, false},   {{8, 16, 1}, false},
        {{16, 8, 1}, false},  {{9, 6, 1}, false},   {{255, 257, 1}, false}, {{256, 257, 1}, false},
        {{3, 1, 1}, true},    {{5, 4, 3}, true},    {{8, 8, 8}, true},    {{6, 10, 4}, true},
    };
    for (const Case& c : cases) {
        const uint32_t n = c.groups[0] * c.groups[1] * c.groups[2];
        SCOPED_TRACE(::testing::Message() << c.groups[0] << " x " << c.groups[1] << " x " << c.groups[2]);
        std::vector<uint32_t> visits(n, 0), tiles(n, ~0u);
        glNamedBufferData(counts, n * 4, visits.data(), GL_DYNAMIC_READ);
        glNamedBufferData(order, n * 4, tiles.data(), GL_DYNAMIC_READ);
        set_uniform_bool(*ctx, t, "three_d", c.three_d);
        set_uniform_u32(*ctx, t, "host_stride", 0);
        execute_compute(*ctx, t, c.groups[0] * 2, c.groups[1] * 2, c.groups[2] * 2, true);
        glGetNamedBufferSubData(counts, 0, n * 4, visits.data());
        glGetNamedBufferSubData(order, 0, n * 4, tiles.data());
        if (!c.three_d && c.groups[2] == 1) {
            std::vector<uint32_t> by_host(n, ~0u);
            glNamedBufferData(order, n * 4, by_host.data(), GL_DYNAMIC_READ);
            set_uniform_u32(*ctx, t, "host_stride", work_group_spread_stride(n));
            execute_compute(*ctx, t, c.groups[0] * 2, c.groups[1] * 2, 2, true);
            glGetNamedBufferSubData(order, 0, n * 4, by_host.data());
            EXPECT_EQ(by_host, tiles) << "stride " << work_group_spread_stride(n);
        }
        EXPECT_EQ(std::count(visits.begin(), visits.end(), 1u), static_cast<std::ptrdiff_t>(n));
        if (n > 65535) {
            for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(tiles[k], k);
            continue;
        }
        if (n < 64) continue;
        // Each quarter of the groups, in dispatch order, reaches every
        // quarter of the tiles (bands of rows, or of slices in 3D).
        for (uint32_t run = 0; run < 4; ++run) {
            std::array<bool, 4> reached{};
            for (uint32_t k = run * n / 4; k < (run + 1) * n / 4; ++k) reached[tiles[k] * 4 / n] = true;
            EXPECT_EQ(std::count(reached.begin(), reached.end(), true), 4) << "run " << run;
        }
    }
    glDeleteBuffers(1, &order);
}

}  // namespace dispatch_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
