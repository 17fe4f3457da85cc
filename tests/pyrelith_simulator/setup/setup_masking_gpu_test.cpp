// The shared masking uniforms as a masking program receives them.

#include "gpu_fixture.hpp"

#include "pyrelith_simulator/setup/setup_masking.hpp"

#include <gtest/gtest.h>

namespace pyrelith_simulator {
namespace {
namespace setup_masking_gpu_test {

// Copies the uniforms under test into a buffer.
constexpr std::string_view probe_source = R"(#version 440 core
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer Probe { vec4 v[4]; ivec4 targets; };
uniform float smoke_density_scale, fuel_density_scale, flames_density_scale, flames_density_min;
uniform float dt, upscale;
uniform int num_shapes;
uniform bool coloredSmokeMode;
uniform vec4 weight_gaussian;
uniform ivec4 modulation_target_combustion;
uniform mat4 modulation_noise_position;
void main() {
    v[0] = vec4(smoke_density_scale, fuel_density_scale, flames_density_scale, flames_density_min);
    v[1] = vec4(dt, upscale, float(num_shapes), coloredSmokeMode ? 1.0 : 0.0);
    v[2] = weight_gaussian;
    v[3] = modulation_noise_position * vec4(1.0, 0.0, 0.0, 0.0);
    targets = modulation_target_combustion;
}
)";

// This struct mirrors the probe's std430 block byte for byte: four vec4 and one ivec4 take 64 + 16
// = 80 bytes without padding. A member added or moved here needs the same change in the shader
// text, or the read-back lands in the wrong fields.
struct Probe_Data {
    std::array<f32x4, 4> v;
    std::array<int32_t, 4> targets;
};

// Compares with EXPECT_FLOAT_EQ, which allows a few units in the last place, because values such
// as 0.04 come out of a division. The component index is streamed so that a failure names it.
void expect_near(const f32x4& actual, const f32x4& expected) {
    for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(actual[i], expected[i]) << i;
}

struct Masking_Uniforms : pyr_test::Simulator_Test {
    GLuint buffer = 0;
    void SetUp() override {
        Simulator_Test::SetUp();
        // The probe text takes the place of the masking shader, so the dispatch in run() copies
        // the uniforms out instead of masking.
        use_sources({{"shaders/Rendering/cs_masking.glsl", probe_source}});
        glGenBuffers(1, &buffer);
        // Index 0 matches the binding of the probe's block. The buffer has no storage until run()
        // gives it some.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
        Simulation_Context& s = ctx->sim_ctx;
        // 25 steps per second reach the shader as dt = 1/25 = 0.04.
        s.timestep = 25;
        s.smoke_density_scale = 80, s.fuel_density_scale = 60, s.flames_density_scale = 40;
        s.flames_density_min = 10;
        s.uniforms_raymarch.element_fuel_level = 1;
        s.uniforms_raymarch.element_flames_level = 1;
        s.masking_uniforms.num_shapes = 3;
        s.masking_uniforms.smoke_mb_style = 2;
        // Slot k's noise position is row k.
        for (size_t k = 0; k < 4; ++k) s.masking_uniforms.modulation_noise_position[k] = {float(k), 0, 0, 0};
    }
    // The buffer is deleted before the base tears down, while there is still a context to delete
    // it in.
    void TearDown() override {
        glDeleteBuffers(1, &buffer);
        Simulator_Test::TearDown();
    }
    Probe_Data run(float density_offset) {
        Probe_Data zero{};
        // Allocating with zeros on each call keeps the results of an earlier run from passing for
        // those of this one.
        glNamedBufferData(buffer, sizeof zero, &zero, GL_DYNAMIC_READ);
        set_common_mask_uniforms(*ctx, Program_Type::Masking_2, 1.5f, density_offset);
        execute_compute(*ctx, Program_Type::Masking_2, 1, 1, 1, true);
        // Makes the shader's writes visible to the buffer read that follows; without it the read
        // could still return the zeros.
        glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        Probe_Data out{};
        glGetNamedBufferSubData(buffer, 0, sizeof out, &out);
        return out;
    }
};

TEST_F(Masking_Uniforms, CombustionDensitiesFollowTheShownElements) {
    Simulation_Context& s = ctx->sim_ctx;
    s.simulation_mode = Simulation_Mode::Combustion;
    s.masking_uniforms.show_sim = 1;
    Probe_Data p = run(20);
    EXPECT_FLOAT_EQ(p.v[0][0], 1.0f);  // (20 + 80) %
    EXPECT_FLOAT_EQ(p.v[0][1], 0.6f);
    EXPECT_FLOAT_EQ(p.v[0][2], 0.4f);
    EXPECT_FLOAT_EQ(p.v[0][3], 0.1f);
    expect_near(p.v[1], {0.04f, 1, 3, 0});
    EXPECT_EQ(p.v[2], (f32x4{1, 0, 0, 0}));
    // Multiplying by (1, 0, 0, 0) picks the matrix's first column. That is 0, 1, 2, 3 only if slot
    // k arrives as row k; an upload without the transpose would give slot 0 itself, all zeros.
    EXPECT_EQ(p.v[3], (f32x4{0, 1, 2, 3}));

    // Hidden simulation: the scales vanish, the minima stay.
    s.masking_uniforms.show_sim = 0;
    // The offset is 0 this time as well, so nothing is left to lift the smoke scale above zero.
    p = run(0);
    expect_near(p.v[0], {0, 0, 0, 0.1f});
}

TEST_F(Masking_Uniforms, ColoredSmokeKeepsOnlySmokeModulations) {
    Simulation_Context& s = ctx->sim_ctx;
    s.simulation_mode = Simulation_Mode::Colored_Smoke;
    s.masking_uniforms.show_sim = 1;
    // A target is an element plus ten times an operator: 10 and 0 end in element 0, smoke, and are
    // kept, while 21 and 44 name other elements and become 1000.
    s.masking_uniforms.modulation_target_combustion = {10, 21, 0, 44};
    const Probe_Data p = run(0);
    // Only smoke keeps its percentage. Fuel and flames are fixed at 1 and the flames minimum at 0,
    // whatever the 60, 40 and 10 of SetUp say.
    expect_near(p.v[0], {0.8f, 1, 1, 0});
    EXPECT_EQ(p.v[1][3], 1.0f);
    EXPECT_EQ(p.targets, (std::array<int32_t, 4>{10, 1000, 0, 1000}));
    // Written back until the next set-up.
    EXPECT_EQ(s.masking_uniforms.modulation_target_combustion, (std::array<int32_t, 4>{10, 1000, 0, 1000}));
}

}  // namespace setup_masking_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
