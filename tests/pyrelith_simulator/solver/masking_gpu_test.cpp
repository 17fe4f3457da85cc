// Masking: the density remap, the border mask and modulations written to
// the voxel chain's next texture, the stack tiers, and the upscaled pass.

#include "gpu_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/solver/masking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {
namespace {
namespace masking_gpu_test {

constexpr int32_t grid = 32;

// One modulation slot at full strength, unmasked, its source range 0 .. 1
// mapped through the identity curve onto 0 .. 1.
void one_full_modulation(Uniforms_Masking& m, int32_t source, int32_t target) {
    m.modulation_count = 1;
    m.modulation_source_combustion = {source, 0, 0, 0};
    m.modulation_mask_source = {0, 0, 0, 0};
    m.modulation_target_combustion = {target, 0, 0, 0};
    m.modulation_source_min = {0, 0, 0, 0};
    m.modulation_source_max = {1, 1, 1, 1};
    m.modulation_min_intensity = {0, 0, 0, 0};
    m.modulation_max_intensity = {1, 1, 1, 1};
    m.modulation_target_mask_min = {1, 1, 1, 1};
    m.modulation_target_mask_max = {1, 1, 1, 1};
}

struct MaskGpu : pyr_test::Simulator_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    std::vector<float> input;
    GLuint buffers[2] = {};

    void SetUp() override {
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        using F = Internal_Texture_Format;
        chains->make(Texture_Name::Advection, F::RGBA16F, {grid, grid, grid}, 2, true);
        chains->make(Texture_Name::Velocity, F::RGBA16F, {grid, grid, grid}, 2, true);
        chains->make_model_placeholders();
        // Curve table: every row the identity ramp.
        auto& curves = ctx->textures[static_cast<size_t>(Texture_Name::Curve_Array_Texture)];
        curves = make_texture_chain(Texture_Name::Curve_Array_Texture, F::R32F, 256, 64, 0, true,
                                    Texture_Addressing_Mode::Clamp, true, Swap_Chain_Size::Single);
        chains->made.push_back(Texture_Name::Curve_Array_Texture);
        std::vector<float> ramp(256 * 64);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 256) / 255.0f;
        glTextureSubImage2D(static_cast<GLuint>(curves.current_handle), 0, 0, 0, 256, 64, GL_RED, GL_FLOAT, ramp.data());

        // A field with negative values and values above the clamp.
        input.resize(4 * grid * grid * grid);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(static_cast<int>((i * 2654435761u) % 2001u) - 500) / 250.0f;
        chains->put_rgba(Texture_Name::Advection, 0, input);
        chains->put_rgba(Texture_Name::Advection, 1, std::vector<float>(input.size(), -7.0f));
        chains->put_rgba(Texture_Name::Velocity, 0, std::vector<float>(input.size(), 0.0f));

        glCreateBuffers(2, buffers);
        glNamedBufferData(buffers[0], 32768, nullptr, GL_DYNAMIC_DRAW);
        glNamedBufferData(buffers[1], 65536, nullptr, GL_DYNAMIC_DRAW);
        Simulation_Context& s = ctx->sim_ctx;
        s.ssbo_distance_fields_masks = buffers[0];
        s.ssbo_particles = buffers[1];
        s.timestep = 30.0f;
        s.simulation_mode = Simulation_Mode::Combustion;
        s.upscaling = Upscaler_Setting::None;
        s.masking_uniforms.show_sim = 1;
        s.masking_uniforms.border_mask_ramp = 1.0f;
        s.uniforms_raymarch.element_fuel_level = 1.0f;
        s.uniforms_raymarch.element_flames_level = 1.0f;
        s.smoke_density_scale = 150.0f, s.smoke_density_min = 20.0f, s.smoke_density_clamp = 250.0f;
        s.fuel_density_scale = 50.0f, s.fuel_density_min = 10.0f;
        s.flames_density_scale = 200.0f, s.flames_density_min = 30.0f;
    }
    void TearDown() override {
        glDeleteBuffers(2, buffers);
        chains.reset();
        Simulator_Test::TearDown();
    }

    // The density remap of one texel (combustion, all elements shown).
    static std::array<float, 4> remap(const float* v) {
        std::array<float, 4> r{};
        for (size_t c = 0; c < 4; ++c) r[c] = std::max(0.0f, v[c]);
        r[0] = std::clamp(r[0] * 1.5f - 0.2f, 0.0f, 2.5f);
        r[2] = std::max(0.0f, r[2] * 0.5f - 0.1f);
        r[3] = std::max(0.0f, r[3] * 2.0f - 0.3f);
        return r;
    }
    // Half-float texels from the input, as the GPU sees them.
    std::vector<float> stored_input() const { return chains->get_rgba(Texture_Name::Advection, 0); }

    void expect_state_untouched(const std::vector<float>& before) {
        EXPECT_EQ(ctx->textures[static_cast<size_t>(Texture_Name::Advection)].current_index, 0);
        EXPECT_EQ(chains->get_rgba(Texture_Name::Advection, 0), before) << "the simulation state must not change";
    }
};

TEST_F(MaskGpu, MinimalRemapsDensitiesIntoTheNextTexture) {
    const auto before = stored_input();
    do_mask(*ctx, false, 0.0f, 0.0f);
    const auto out = chains->get_rgba(Texture_Name::Advection, 1);
    int wrong = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
        auto e = remap(&before[i]);
        for (size_t c = 0; c < 4; ++c)
            if (std::abs(out[i + c] - e[c]) > 4e-3f * std::max(1.0f, e[c]) && wrong++ < 5)
                ADD_FAILURE() << "texel " << i / 4 << " channel " << c << ": " << out[i + c] << " vs " << e[c];
    }
    EXPECT_EQ(wrong, 0);
    expect_state_untouched(before);
}

// The full program with no shapes, modulations or post-process: the remap
// times the border mask, temperature unmasked in combustion and masked in
// coloured smoke.
TEST_F(MaskGpu, BorderMaskMultipliesTheRemappedValue) {
    auto& m = ctx->sim_ctx.masking_uniforms;
    m.x_minus_border = 0.1f, m.x_minus_width = 0.2f;
    m.z_plus_border = 0.05f, m.z_plus_width = 0.3f;
    m.border_mask_ramp = 2.0f;
    auto lin = [](float a, float b, float x) { return std::clamp((x - a) / (b - a), 0.0f, 1.0f); };
    for (bool colored : {false, true}) {
        SCOPED_TRACE(colored ? "coloured smoke" : "combustion");
        ctx->sim_ctx.simulation_mode = colored ? Simulation_Mode::Colored_Smoke : Simulation_Mode::Combustion;
        const auto before = stored_input();
        do_mask(*ctx, true, 0.0f, 0.0f);
        const auto out = chains->get_rgba(Texture_Name::Advection, 1);
        int wrong = 0, masked = 0;
        for (int z = 0; z < grid; ++z)
            for (int y = 0; y < grid; ++y)
                for (int x = 0; x < grid; ++x) {
                    size_t i = 4 * static_cast<size_t>(x + grid * (y + grid * z));
                    float u = (x + 0.5f) / grid, w = (z + 0.5f) / grid, v = (y + 0.5f) / grid;
                    float mm = lin(0.1f, 0.31f, u) * lin(u, u + 0.01f, 1.0f) * lin(0.0f, 0.01f, v) * lin(v, v + 0.01f, 1.0f) *
                               lin(0.0f, 0.01f, w) * lin(w, w + 0.31f, 0.95f);
                    mm = std::pow(mm, 2.0f);
                    std::array<float, 4> e{};
                    for (size_t c = 0; c < 4; ++c) e[c] = std::max(0.0f, before[i + c]);
                    if (!colored) {
                        e = remap(&before[i]);
                    } else {
                        e[0] = std::clamp(e[0] * 1.5f - 0.2f, 0.0f, 2.5f);
                    }
                    for (size_t c = 0; c < 4; ++c) {
                        float mask = (!colored && c == 1) ? 1.0f : mm;
                        float expect = std::max(0.0f, e[c] * mask);
                        if (mask < 1.0f && e[c] > 0.0f) ++masked;
                        if (std::abs(out[i + c] - expect) > 5e-3f * std::max(1.0f, expect) && wrong++ < 5)
                            ADD_FAILURE() << x << "," << y << "," << z << " channel " << c << ": " << out[i + c]
                                          << " vs " << expect;
                    }
                }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(masked, 1000);
        expect_state_untouched(before);
    }
}

TEST_F(MaskGpu, TemperatureReplaceWritesTheScaledModulation) {
    auto& m = ctx->sim_ctx.masking_uniforms;
    one_full_modulation(m, 17, 1);  // the constant replaces temperature
    m.modulation_constant_amplitude = {0.25f, 0, 0, 0};
    do_mask(*ctx, true, 0.0f, 0.0f);
    const auto out = chains->get_rgba(Texture_Name::Advection, 1);
    const size_t centre = 4 * static_cast<size_t>(16 + grid * (16 + grid * 16));
    EXPECT_NEAR(out[centre + 1], 0.25f * 4400.0f, 1.0f);
}

// A mask shape multiplies smoke through a modulation: 1 deep inside the
// sphere, 0 ten voxels outside it, linear between.
TEST_F(MaskGpu, ShapeMaskModulatesSmoke) {
    Distance_Op sphere{};
    sphere.rot = sphere.previous_rot = {0, 0, 0, 1};
    sphere.pos = sphere.previous_pos = {16.0f, 16.0f, 16.0f};
    sphere.scale = sphere.previous_scale = 1.0f;
    sphere.params[0] = 4.0f;
    Simulation_Context& s = ctx->sim_ctx;
    s.uniforms_distance_ops_masks = {sphere};
    s.uniforms_distance_ops_masks_max_depth = 1;
    auto& m = s.masking_uniforms;
    m.start_shapes = 0, m.num_shapes = 1;
    one_full_modulation(m, 15, 40);  // the shape mask multiplies smoke
    std::vector<float> ones(4 * grid * grid * grid, 1.0f);
    chains->put_rgba(Texture_Name::Advection, 0, ones);
    s.smoke_density_scale = 100.0f, s.smoke_density_min = 0.0f, s.smoke_density_clamp = 1000.0f;
    do_mask(*ctx, true, 0.0f, 0.0f);
    const auto out = chains->get_rgba(Texture_Name::Advection, 1);
    for (int x = 2; x < grid - 2; ++x) {
        size_t i = 4 * static_cast<size_t>(x + grid * (16 + grid * 16));
        float d = std::abs(x - 16.0f) - 4.0f;
        float shape = std::clamp((d - 10.0f) / -20.0f, 0.0f, 1.0f);
        EXPECT_NEAR(out[i], shape, 2e-3f) << x;
    }
}

// Every tier of the four variants builds on this device.
// A modulation whose source or masking range is empty (min == max) is a hard
// step at that value, not 0 / 0: smoke at the bound gets the full modulation,
// smoke below it none, and nothing turns NaN.
TEST_F(MaskGpu, EmptyModulationRangesStepInsteadOfDividingByZero) {
    Simulation_Context& s = ctx->sim_ctx;
    s.smoke_density_scale = 100.0f, s.smoke_density_min = 0.0f, s.smoke_density_clamp = 1000.0f;
    auto& m = s.masking_uniforms;
    one_full_modulation(m, 0, 0);  // smoke replaces smoke
    m.modulation_min_intensity = {0.25f, 0, 0, 0};
    m.modulation_max_intensity = {0.75f, 0, 0, 0};
    m.modulation_source_min = m.modulation_source_max = {1, 1, 1, 1};
    m.modulation_mask_source = {1, 0, 0, 0};  // masked by smoke too, over the same empty range
    m.modulation_mask_min = m.modulation_mask_max = {1, 1, 1, 1};
    m.modulation_target_mask_min = {0, 0, 0, 0};
    m.modulation_target_mask_max = {1, 1, 1, 1};
    // Smoke 1 (on the bound) in the lower half, 0.5 (below it) in the upper.
    std::vector<float> field(4 * grid * grid * grid, 0.0f);
    for (size_t i = 0; i < field.size(); i += 4) field[i] = i / 4 < field.size() / 8 ? 1.0f : 0.5f;
    chains->put_rgba(Texture_Name::Advection, 0, field);
    do_mask(*ctx, true, 0.0f, 0.0f);
    const auto out = chains->get_rgba(Texture_Name::Advection, 1);
    int wrong = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
        const float expect = field[i] == 1.0f ? 0.75f : 0.5f;
        if (!(std::abs(out[i] - expect) < 2e-3f) && wrong++ < 5)
            ADD_FAILURE() << "texel " << i / 4 << ": " << out[i] << " vs " << expect;
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(MaskGpu, EveryVariantBuilds) {
    for (int p = static_cast<int>(Program_Type::Masking_2); p <= static_cast<int>(Program_Type::Masking_Upscaled_Minimal_16); ++p)
        ensure_program(*ctx, static_cast<Program_Type>(p));
}

// A record list longer than its buffer is cut to what fits instead of
// failing the whole write; an empty list writes nothing.
TEST_F(MaskGpu, RecordUploadsStayInsideTheBuffer) {
    GLuint small = 0;
    glCreateBuffers(1, &small);
    glNamedBufferData(small, 2 * sizeof(Distance_Op) + 10, nullptr, GL_DYNAMIC_DRAW);
    std::vector<Distance_Op> ops(3);
    for (size_t i = 0; i < ops.size(); ++i) ops[i].type = static_cast<int32_t>(100 + i);
    while (glGetError() != GL_NO_ERROR) {}
    EXPECT_EQ(upload_storage_records(0, small, ops.data(), ops.size(), sizeof(Distance_Op)), 2);
    EXPECT_EQ(upload_storage_records(0, small, ops.data(), 0, sizeof(Distance_Op)), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    Distance_Op back{};
    glGetNamedBufferSubData(small, sizeof(Distance_Op), sizeof back, &back);
    EXPECT_EQ(back.type, 101);
    glDeleteBuffers(1, &small);
}

TEST_F(MaskGpu, TooDeepAMaskStackWritesNothing) {
    ctx->sim_ctx.uniforms_distance_ops_masks_max_depth = 22;
    do_mask(*ctx, true, 0.0f, 0.0f);
    const auto out = chains->get_rgba(Texture_Name::Advection, 1);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -7.0f; }));
}

// With the fast upscaler the upscaled field is the cubic B-spline of the
// simulation field, which reproduces a linear ramp exactly inside the grid.
TEST_F(MaskGpu, FastUpscalerSamplesTheSimulationGrid) {
    chains->make(Texture_Name::Advection_Upscaled, Internal_Texture_Format::RGBA16F, {2 * grid, 2 * grid, 2 * grid}, 2, true);
    std::vector<float> ramp(4 * grid * grid * grid);
    for (size_t i = 0; i < ramp.size(); i += 4) {
        ramp[i] = static_cast<float>((i / 4) % grid) * 0.0625f;  // smoke grows along x
        ramp[i + 1] = 1.0f;
    }
    chains->put_rgba(Texture_Name::Advection, 0, ramp);
    Simulation_Context& s = ctx->sim_ctx;
    s.smoke_density_scale = 100.0f, s.smoke_density_min = 0.0f, s.smoke_density_clamp = 1000.0f;
    s.upscaling = Upscaler_Setting::X2;
    s.fast_upscaler = true;
    do_mask(*ctx, false, 0.0f, 0.0f);
    const auto out = chains->get_rgba(Texture_Name::Advection_Upscaled, 1);
    const int n = 2 * grid;
    for (int x = 4; x < n - 6; ++x) {
        size_t i = 4 * static_cast<size_t>(x + n * (n / 2 + n * (n / 2)));
        EXPECT_NEAR(out[i], 0.0625f * x / 2.0f, 2e-3f) << x;
        EXPECT_NEAR(out[i + 1], 1.0f, 1e-3f) << x;
    }
}

}  // namespace masking_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
