// The injection programs dispatched directly on small grids: emission in
// replace and add modes, the shape-stack walker's winner and shape motion,
// the combustion model against a CPU reference, symmetry, the bounds mask,
// the coloured-smoke mixing, the upscaled pass and degenerate inputs.

#include "gpu_fixture.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "pyrelith_simulator/solver/advection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace injection_gpu_test {

using F = Internal_Texture_Format;
using A = Texture_Addressing_Mode;

Distance_Op sphere(f32x3 pos, float radius) {
    Distance_Op op{};
    op.rot = {0, 0, 0, 1};
    op.previous_rot = op.rot;
    op.pos = op.previous_pos = pos;
    op.scale = op.previous_scale = 1;
    op.type = 0;
    op.params[0] = radius;
    return op;
}

Distance_Op blend(int type, float k = 0) {
    Distance_Op op{};
    op.rot = op.previous_rot = {0, 0, 0, 1};
    op.scale = op.previous_scale = 1;
    op.type = type;
    op.params[0] = k;
    return op;
}

Force point_force(f32x3 pos, float strength) {
    Force f{};
    f.rot = {0, 0, 0, 1};
    f.pos = pos;
    f.scale = 0;  // no divergence
    f.type = 0;
    f.params[0] = strength;
    f.params[3] = 1;  // inner value
    f.params[4] = 1;  // outer value
    f.params[5] = 1;  // inverse exponent
    f.params[6] = 1;  // width
    // Half floats, low half first: no smoke or temperature weight, constant
    // weight 1, smoke and temperature ranges -65504 .. 65504.
    f.weighting_params = {0u, 0x3c000000u, 0x7bfffbffu, 0x7bfffbffu};
    return f;
}

// A fresh emitter that emits nothing until the test says so.
Uniforms_Advect_Emitter quiet_emitter() {
    Uniforms_Advect_Emitter e{};
    e.emit_active = 1;
    e.emit_pulse_active = 1;
    e.smoke_max = e.temperature_max = e.fuel_max = 1e6f;
    return e;
}

// Identity solver constants: nothing dissipates, cools, burns or moves.
Uniforms_Advect_Simulation identity_sim(int n, float dt) {
    Uniforms_Advect_Simulation s{};
    s.num_voxels = {n, n, n};
    s.dt = dt;
    s.temperature_cooling = 1;
    s.force_dissipation_rate = 1;
    s.fuel_dissipation_rate = s.smoke_dissipation_rate = s.flames_dissipation_rate = 1;
    s.combustion_ignition_temperature = 1e9f;
    s.extinction_smoke_temperature = -1;
    s.overall_gravity = 1;
    return s;
}

struct Inject : pyr_test::Simulator_Test {
    int n = 16;
    int voxel_n = 16;
    Uniforms_Advect adv{};
    std::vector<Distance_Op> ops;
    std::vector<Force> forces;
    GLuint buffers[3] = {};
    f32x3 pressure_offset{0, 0, 0};

    void SetUp() override {
        Simulator_Test::SetUp();
        glCreateBuffers(3, buffers);
        const GLsizeiptr sizes[3] = {32768, 4608, 65536};
        for (int b = 0; b < 3; ++b) glNamedBufferStorage(buffers[b], sizes[b], nullptr, GL_DYNAMIC_STORAGE_BIT);
        for (int b = 0; b < 3; ++b) glClearNamedBufferData(buffers[b], GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        make_grid(16, 1);
    }
    void TearDown() override {
        glDeleteBuffers(3, buffers);
        Simulator_Test::TearDown();
    }
    Texture_Swap_Chain& chain(Texture_Name t) { return ctx->textures[static_cast<size_t>(t)]; }

    // Velocity and extra divergence at n³, voxel data at (n · upscale)³, all
    // zero; 32-bit storage so the checks see the programs' arithmetic, or the
    // simulator's half floats (which the variant without emitters requires).
    void make_grid(int size, int upscale, bool half = false) {
        const F rgba = half ? F::RGBA16F : F::RGBA32F;
        for (Texture_Name t : {Texture_Name::Velocity, Texture_Name::Advection, Texture_Name::Advection_Upscaled,
                               Texture_Name::Extra_Divergence, Texture_Name::Vector_Field})
            if (chain(t).current_handle) delete_texture_chain(&chain(t));
        n = size;
        voxel_n = size * upscale;
        chain(Texture_Name::Velocity) =
            make_texture_chain(Texture_Name::Velocity, rgba, n, n, n, true, A::Clamp, false, Swap_Chain_Size::Double);
        chain(Texture_Name::Advection) =
            make_texture_chain(Texture_Name::Advection, rgba, n, n, n, true, A::Border, false, Swap_Chain_Size::Double);
        chain(Texture_Name::Advection_Upscaled) =
            make_texture_chain(Texture_Name::Advection_Upscaled, rgba, voxel_n, voxel_n, voxel_n, true, A::Border, false,
                               Swap_Chain_Size::Double);
        chain(Texture_Name::Extra_Divergence) =
            make_texture_chain(Texture_Name::Extra_Divergence, half ? F::R16F : F::R32F, n, n, n, true, A::Clamp, false,
                               Swap_Chain_Size::Single);
        chain(Texture_Name::Vector_Field) = make_texture_chain(Texture_Name::Vector_Field, F::RGBA32F, 1, 1, 1, true,
                                                               A::Border, false, Swap_Chain_Size::Single);
        for (Texture_Name t : {Texture_Name::Velocity, Texture_Name::Advection, Texture_Name::Advection_Upscaled,
                               Texture_Name::Extra_Divergence, Texture_Name::Vector_Field})
            for (Handle h : chain_handles(chain(t))) glClearTexImage(static_cast<GLuint>(h), 0, GL_RGBA, GL_FLOAT, nullptr);
        adv = {};
        adv.sim = identity_sim(n, 1.0f / 60.0f);
    }

    static size_t index(int size, int x, int y, int z) {
        return static_cast<size_t>((z * size + y) * size + x);
    }
    std::vector<f32x4> read(Texture_Name t) {
        const int s = t == Texture_Name::Advection_Upscaled ? voxel_n : n;
        std::vector<f32x4> out(static_cast<size_t>(s * s * s));
        glGetTextureImage(static_cast<GLuint>(chain(t).current_handle), 0, GL_RGBA, GL_FLOAT,
                          static_cast<GLsizei>(out.size() * sizeof(f32x4)), out.data());
        return out;
    }
    std::vector<float> read_divergence() {
        std::vector<float> out(static_cast<size_t>(n * n * n));
        glGetTextureImage(static_cast<GLuint>(chain(Texture_Name::Extra_Divergence).current_handle), 0, GL_RED,
                          GL_FLOAT, static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
        return out;
    }
    void fill(Texture_Name t, f32x4 v) {
        glClearTexImage(static_cast<GLuint>(chain(t).current_handle), 0, GL_RGBA, GL_FLOAT, v.data());
    }

    // One injection dispatch as the solver issues it: mode 3 over the
    // velocity grid, mode 2 over the upscaled voxel grid.
    void inject(Program_Type p, float time = 0, int mode = 3) {
        set_uniform_f32(*ctx, p, "time_in_seconds", time);
        set_uniform_i32(*ctx, p, "advectionMode", mode);
        set_uniform_f32x3(*ctx, p, "pressure_offset", pressure_offset);
        set_uniform_bool(*ctx, p, "u_colored_smoke_mode", p >= Program_Type::Inject_Colored_Smoke_2);
        do_update_uniforms_advect(*ctx, p, adv);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffers[0]);
        if (!ops.empty()) glNamedBufferSubData(buffers[0], 0, GLsizeiptr(ops.size() * sizeof(Distance_Op)), ops.data());
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, buffers[1]);
        if (!forces.empty()) glNamedBufferSubData(buffers[1], 0, GLsizeiptr(forces.size() * sizeof(Force)), forces.data());
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, buffers[2]);
        const Texture_Name voxels = mode == 2 ? Texture_Name::Advection_Upscaled : Texture_Name::Advection;
        const Texture_Binding units[] = {{Texture_Name::Velocity, 0}, {voxels, 0}, {Texture_Name::Vector_Field, 0}};
        const Texture_Binding images[] = {{Texture_Name::Velocity, 0}, {voxels, 0}, {Texture_Name::Extra_Divergence, 0}};
        bind_textures(*ctx, units, images);
        texture_bind_image_read_only(*ctx, Texture_Name::Velocity, 3, 0);
        texture_bind_image_read_only(*ctx, voxels, 4, 0);
        const uint32_t size = static_cast<uint32_t>(mode == 2 ? voxel_n : n);
        execute_compute(*ctx, p, size, size, size, true);
        glFinish();
    }
    // Every voxel of `t` from `texel(x, y, z)`.
    template <class Texel>
    void upload(Texture_Name t, Texel&& texel) {
        const int s = t == Texture_Name::Advection_Upscaled ? voxel_n : n;
        std::vector<f32x4> data(static_cast<size_t>(s * s * s));
        for (int z = 0; z < s; ++z)
            for (int y = 0; y < s; ++y)
                for (int x = 0; x < s; ++x) data[index(s, x, y, z)] = texel(x, y, z);
        glTextureSubImage3D(static_cast<GLuint>(chain(t).current_handle), 0, 0, 0, 0, s, s, s, GL_RGBA, GL_FLOAT,
                            data.data());
    }
    // The bits of velocity, voxel data (of the grid `mode` writes) and extra
    // divergence: signed zeros count.
    std::array<std::vector<uint32_t>, 3> bits(int mode = 3) {
        std::array<std::vector<uint32_t>, 3> out;
        const auto words = [](const auto& texels, std::vector<uint32_t>& to) {
            to.resize(texels.size() * sizeof(texels[0]) / 4);
            std::memcpy(to.data(), texels.data(), to.size() * 4);
        };
        words(read(Texture_Name::Velocity), out[0]);
        words(read(mode == 2 ? Texture_Name::Advection_Upscaled : Texture_Name::Advection), out[1]);
        words(read_divergence(), out[2]);
        return out;
    }
    Uniforms_Advect_Emitter& add_emitter(int start_shapes, int num_shapes) {
        Uniforms_Advect_Emitter& e = adv.emitter[static_cast<size_t>(adv.emitterCount++)];
        e = quiet_emitter();
        e.start_shapes = start_shapes;
        e.num_shapes = num_shapes;
        return e;
    }
};

bool all_finite(const std::vector<f32x4>& v) {
    return std::all_of(v.begin(), v.end(), [](const f32x4& t) {
        return std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]) && std::isfinite(t[3]);
    });
}

// The emission mask the walker gives a single sphere with smoothness 0: 1 at
// least half a voxel inside, 0 beyond half a voxel outside.
float sphere_mask(float dist, float smoothness = 0) {
    const float w = 1 + smoothness;
    const float c = std::clamp((dist - w / 2) / -w, 0.0f, 1.0f);
    return c * c * (3 - 2 * c);
}

TEST_F(Inject, ReplaceModeReachesTheStrengthInOneStep) {
    ops = {sphere({8, 8, 8}, 4)};
    Uniforms_Advect_Emitter& e = add_emitter(0, 1);
    e.smoke_strength = 2, e.temperature_strength = 300, e.fuel_strength = 0.5f;
    e.smoke_tightness = e.temperature_tightness = e.fuel_tightness = 1;
    // Old data above and below the strengths: replace mode sets both.
    fill(Texture_Name::Advection, {3.0f, 100.0f, 0.0f, 0.0f});
    inject(Program_Type::Inject_Combustion_2);
    const auto d = read(Texture_Name::Advection);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float dist = std::hypot(x + 0.5f - 8, y + 0.5f - 8, z + 0.5f - 8) - 4;
                const f32x4& v = d[index(n, x, y, z)];
                if (dist <= -0.5f) {
                    EXPECT_NEAR(v[0], 2, 1e-5) << x << y << z;
                    EXPECT_NEAR(v[1], 300, 1e-3);
                    EXPECT_NEAR(v[2], 0.5, 1e-6);
                } else if (dist >= 0.5f) {
                    EXPECT_EQ(v, (f32x4{3, 100, 0, 0})) << "outside untouched " << x << y << z;
                } else {
                    // The edge moves the old value part of the way: m (s - old).
                    const float m = sphere_mask(dist);
                    EXPECT_NEAR(v[0], 3 + m * (2 - 3), 1e-4) << x << y << z;
                }
            }
}

TEST_F(Inject, AddModeAddsRateTimesDtUpToTheMaximum) {
    adv.sim.dt = 0.01f;
    ops = {sphere({8, 8, 8}, 5)};
    Uniforms_Advect_Emitter& e = add_emitter(0, 1);
    e.smoke_rate = 10, e.smoke_max = 0.25f;
    e.fuel_rate = 20, e.fuel_max = 1;
    const float expected_smoke[] = {0.1f, 0.2f, 0.25f, 0.25f};
    for (int step = 0; step < 4; ++step) {
        inject(Program_Type::Inject_Combustion_4);
        const f32x4 centre = read(Texture_Name::Advection)[index(n, 8, 8, 8)];
        EXPECT_NEAR(centre[0], expected_smoke[step], 1e-6) << step;
        EXPECT_NEAR(centre[2], 0.2f * float(step + 1), 1e-5) << step;
        EXPECT_EQ(centre[1], 0) << "no temperature rate";
        EXPECT_EQ(read(Texture_Name::Advection)[index(n, 0, 0, 0)][0], 0) << "outside";
    }
}

TEST_F(Inject, PulseAndActivityGateTheEmission) {
    ops = {sphere({8, 8, 8}, 5)};
    Uniforms_Advect_Emitter& e = add_emitter(0, 1);
    e.smoke_strength = 1, e.smoke_tightness = 1;
    e.emit_pulse_cycle = 2, e.emit_pulse_active = 0.25f;
    struct Case {
        float time, active, expected;
    };
    // Time 2.25 is a quarter into the second cycle, still on; 2.75 is off.
    for (Case c : {Case{0.1f, 1, 1}, Case{2.25f, 1, 1}, Case{2.75f, 1, 0}, Case{0.1f, 0, 0}}) {
        fill(Texture_Name::Advection, {0, 0, 0, 0});
        adv.emitter[0].emit_active = c.active;
        inject(Program_Type::Inject_Combustion_2, c.time);
        EXPECT_NEAR(read(Texture_Name::Advection)[index(n, 8, 8, 8)][0], c.expected, 1e-6) << c.time << " " << c.active;
    }
}

TEST_F(Inject, NoEmittersLeavesTheDataAndDivergenceAlone) {
    ops = {sphere({8, 8, 8}, 5)};
    add_emitter(0, 1).smoke_strength = 5;
    adv.emitter[0].smoke_tightness = 1;
    adv.emitter[0].divergence_rate = 3;
    adv.emitterCount = 0;  // the record stays, the count hides it
    fill(Texture_Name::Advection, {0.5f, 20, 0.25f, 0.125f});
    fill(Texture_Name::Velocity, {0.1f, -0.2f, 0.3f, 0});
    inject(Program_Type::Inject_Combustion_2);
    for (const f32x4& v : read(Texture_Name::Advection)) ASSERT_EQ(v, (f32x4{0.5f, 20, 0.25f, 0.125f}));
    for (const f32x4& v : read(Texture_Name::Velocity)) ASSERT_EQ(v, (f32x4{0.1f, -0.2f, 0.3f, 0}));
    for (float e : read_divergence()) ASSERT_EQ(e, 0);
}

TEST_F(Inject, DivergenceRateLandsInExtraDivergence) {
    adv.sim.dt = 0.02f;
    ops = {sphere({8, 8, 8}, 5)};
    add_emitter(0, 1).divergence_rate = 3;
    inject(Program_Type::Inject_Combustion_2);
    const auto e = read_divergence();
    EXPECT_NEAR(e[index(n, 8, 8, 8)], 3 * 0.02 * 60, 1e-5);
    EXPECT_EQ(e[index(n, 0, 0, 0)], 0);
}

// The walker keeps the record index of the shape that wins each blend and
// gives the fluid that shape's motion.
TEST_F(Inject, WinningShapeSuppliesItsMotion) {
    adv.sim.dt = 0.1f;
    Distance_Op moving = sphere({5, 8, 8}, 3);
    moving.previous_pos = {4, 8, 8};  // moved one voxel along +x since the last step
    Distance_Op still = sphere({11, 8, 8}, 3);
    ops = {moving, still, blend(200)};
    Uniforms_Advect_Emitter& e = add_emitter(0, 3);
    e.velocity_transfer = 1;
    inject(Program_Type::Inject_Combustion_4);
    const auto v = read(Texture_Name::Velocity);
    // Inside the moving sphere: its one-voxel motion times dt; inside the
    // still one nothing.
    EXPECT_NEAR(v[index(n, 5, 8, 8)][0], 0.1, 1e-5);
    EXPECT_NEAR(v[index(n, 5, 8, 8)][1], 0, 1e-6);
    EXPECT_NEAR(v[index(n, 11, 8, 8)][0], 0, 1e-6);

    // Overlapping spheres, the moving one (centre 5) nearer at x = 4.5: a
    // union takes the lower entry's motion there, an intersection the upper's.
    struct Case {
        int blend_type;
        float vx;
    };
    for (Case c : {Case{200, 0.1f}, Case{204, 0.0f}}) {
        ops = {moving, sphere({6, 8, 8}, 3), blend(c.blend_type)};
        fill(Texture_Name::Velocity, {0, 0, 0, 0});
        inject(Program_Type::Inject_Combustion_4);
        EXPECT_NEAR(read(Texture_Name::Velocity)[index(n, 4, 8, 8)][0], c.vx, 1e-5) << c.blend_type;
    }
}

TEST_F(Inject, DeepestStackOfTheTopTierIsWalkedWhole) {
    // 21 small spheres pushed first, then 20 unions: the stack is 21 deep.
    ops.clear();
    for (int k = 0; k < 21; ++k) ops.push_back(sphere({1.5f + 0.6f * float(k), 8.5f, 8.5f}, 0.9f));
    for (int k = 0; k < 20; ++k) ops.push_back(blend(200));
    Uniforms_Advect_Emitter& e = add_emitter(0, static_cast<int>(ops.size()));
    e.smoke_strength = 1, e.smoke_tightness = 1;
    inject(Program_Type::Inject_Combustion_16);
    const auto d = read(Texture_Name::Advection);
    // The first and the last sphere both emit: every one reached the union.
    EXPECT_NEAR(d[index(n, 1, 8, 8)][0], 1, 1e-6);
    EXPECT_NEAR(d[index(n, 13, 8, 8)][0], 1, 1e-6);
    EXPECT_EQ(d[index(n, 1, 2, 8)][0], 0);
}

TEST_F(Inject, WindThenForceDissipation) {
    adv.sim.dt = 0.01f;
    adv.sim.wind_direction = {1, 0, 0}, adv.sim.wind_speed = 2;  // no chaos, no randomisation: a steady push
    adv.sim.force_dissipation_rate = 0.5f;
    fill(Texture_Name::Velocity, {0.1f, 0.2f, 0, 0});
    inject(Program_Type::Inject_Combustion_2, 3.0f);
    for (const f32x4& v : read(Texture_Name::Velocity)) {
        ASSERT_NEAR(v[0], (0.1f + 2 * 0.01f) * 0.5f, 1e-6);
        ASSERT_NEAR(v[1], 0.1f, 1e-6);
    }
}

// Global forces add G · dt at tightness 0 and replace the velocity by G at 1.
TEST_F(Inject, GlobalForceTightnessBlendsAddingAndReplacing) {
    adv.sim.dt = 0.01f;
    forces = {point_force({8.5f, 8.5f, 8.5f}, 3)};
    adv.sim.start_forces = 0, adv.sim.num_forces = 1;
    for (float tightness : {0.0f, 1.0f}) {
        adv.sim.force_tightness = tightness;
        fill(Texture_Name::Velocity, {0.5f, 0, 0, 0});
        inject(Program_Type::Inject_Combustion_2);
        // Voxel (12, 8, 8) lies 4 voxels along +x from the force: a push of 3 along +x.
        const f32x4 v = read(Texture_Name::Velocity)[index(n, 12, 8, 8)];
        EXPECT_NEAR(v[0], tightness == 0 ? 0.5f + 3 * 0.01f : 3.0f, 1e-5) << tightness;
        EXPECT_NEAR(v[1], 0, 1e-5);
    }
}

// ---- Combustion against a CPU reference ----------------------------------

struct Combustion_Reference {
    f32x4 voxel;
    float gas;
};

Combustion_Reference combustion_reference(const Uniforms_Advect_Simulation& s, f32x4 d, float dt) {
    double fuel = std::max(0.0, double(d[2]) * s.fuel_dissipation_rate - s.fuel_dissipation);
    double flames = std::max(0.0, double(d[3]) * s.flames_dissipation_rate - s.flames_dissipation);
    double T = double(d[1]) * s.temperature_cooling;
    double smoke = std::max(0.0, double(d[0]) * s.smoke_dissipation_rate - s.smoke_dissipation);
    const double oxygen =
        std::clamp(1 - fuel - smoke - s.flames_oxygen_weight * flames + fuel * s.fuel_OIF, 0.0, 1.0);
    const double a = T / s.extinction_smoke_temperature;
    const double hard_ext = T <= s.extinction_smoke_temperature ? 1 : 0;
    const double X = (hard_ext + (std::exp(-a * a) - hard_ext) * s.combustion_prog_extinction) * flames * dt * 60;
    flames -= s.extinction_flames_loss * X;
    smoke += s.extinction_smoke_gain * X;
    flames = std::max(flames, 0.0);
    const double ign = s.combustion_ignition_temperature;
    const double hard_ign = T >= ign ? 1 : 0;
    const double C = (hard_ign + (std::exp(-ign / std::max(T, 0.01)) - hard_ign) * s.combustion_prog_combustion) *
                     (fuel >= 0.0001 ? 1 : 0) * std::max(0.0, std::min(fuel, oxygen)) * dt * 60;
    fuel -= s.combustion_fuel_loss * C;
    flames += s.combustion_flames_gain * C;
    T += s.combustion_temperature_gain * C;
    return {{float(std::max(smoke, 0.0)), float(std::max(T, 0.0)), float(std::max(fuel, 0.0)),
             float(std::max(flames, 0.0))},
            float(s.combustion_gas_release * C)};
}

TEST_F(Inject, CombustionOnAUniformGridMatchesTheReference) {
    struct Case {
        const char* what;
        f32x4 voxel;
        float ignition, prog_combustion, extinction, prog_extinction;
    };
    const Case cases[] = {
        {"hard ignition above the ignition temperature", {0.3f, 900, 0.6f, 0.2f}, 500, 0, 1200, 0},
        {"gradual ignition below it", {0.3f, 400, 0.6f, 0.2f}, 500, 1, 300, 0},
        {"blended ignition and Gaussian extinction", {0.1f, 700, 0.4f, 0.5f}, 650, 0.5f, 800, 0.6f},
        {"fuel too little to burn", {0.2f, 900, 0.00005f, 0.3f}, 500, 0, 1000, 1},
        {"cold flames go out into smoke", {0.0f, 100, 0.0f, 0.8f}, 500, 0, 300, 0},
    };
    make_grid(8, 1);
    for (const Case& c : cases) {
        Uniforms_Advect_Simulation& s = adv.sim;
        s = identity_sim(8, 1.0f / 60.0f);
        s.fuel_dissipation_rate = 0.98f, s.fuel_dissipation = 0.001f;
        s.flames_dissipation_rate = 0.95f, s.flames_dissipation = 0.002f;
        s.smoke_dissipation_rate = 0.99f, s.smoke_dissipation = 0.0005f;
        s.temperature_cooling = 0.97f;
        s.fuel_OIF = 0.3f, s.flames_oxygen_weight = 0.5f;
        s.extinction_smoke_temperature = c.extinction, s.extinction_flames_loss = 0.4f, s.extinction_smoke_gain = 0.7f;
        s.combustion_ignition_temperature = c.ignition, s.combustion_prog_combustion = c.prog_combustion;
        s.combustion_prog_extinction = c.prog_extinction;
        s.combustion_fuel_loss = 0.5f, s.combustion_flames_gain = 1.5f, s.combustion_temperature_gain = 800;
        s.combustion_gas_release = 2;
        s.buoyancy = 1.5f, s.smoke_weight = 0.3f, s.fuel_weight = 0.6f, s.overall_gravity = 0.8f;
        fill(Texture_Name::Advection, c.voxel);
        fill(Texture_Name::Velocity, {0, 0, 0, 0});
        inject(Program_Type::Inject_Combustion_2);

        const Combustion_Reference ref = combustion_reference(s, c.voxel, s.dt);
        const f32x4& r = ref.voxel;
        const float minus = s.smoke_weight * r[0] +
                            (s.fuel_weight * r[2] - s.smoke_weight * r[0]) * (r[2] / std::max(0.00001f, r[2] + r[0] + r[3]));
        const float plus = r[1] / 1000 * s.buoyancy;
        const float vz = (std::max(0.0f, plus) - minus) * 60 * s.overall_gravity * s.dt;
        const auto d = read(Texture_Name::Advection);
        const auto v = read(Texture_Name::Velocity);
        const auto e = read_divergence();
        for (size_t k = 0; k < d.size(); ++k) {
            for (int ch = 0; ch < 4; ++ch)
                ASSERT_NEAR(d[k][ch], r[ch], 1e-4f * std::max(1.0f, std::abs(r[ch]))) << c.what << " channel " << ch;
            ASSERT_NEAR(v[k][2], vz, 1e-5) << c.what;
            ASSERT_NEAR(e[k], ref.gas * s.dt * 60, 1e-5) << c.what;
        }
    }
}

TEST_F(Inject, ShreddingStretchesBelowAndSquashesAboveTheBand) {
    make_grid(8, 1);
    adv.sim.shredding_intensity = 2;
    adv.sim.shredding_temp_threshold = 500, adv.sim.shredding_threshold_width = 100;
    struct Case {
        float temperature, factor;
    };
    // Flames 1 saturate the flame term: k = 2 · 0.05 = 0.1.
    for (Case c : {Case{300, 0.9f}, Case{800, 1.1f}, Case{500, 1.0f}}) {
        fill(Texture_Name::Advection, {0, c.temperature, 0, 1});
        fill(Texture_Name::Velocity, {1, 1, 0, 0});
        inject(Program_Type::Inject_Combustion_2);
        const f32x4 v = read(Texture_Name::Velocity)[index(n, 3, 3, 3)];
        EXPECT_NEAR(v[0], c.factor, 1e-6) << c.temperature;
    }
}

TEST_F(Inject, CentredEmitterWithBuoyancyStaysMirrorSymmetric) {
    adv.sim.dt = 0.05f;
    adv.sim.buoyancy = 2;
    adv.sim.smoke_weight = 0.1f;
    ops = {sphere({8, 8, 6}, 3.3f)};
    Uniforms_Advect_Emitter& e = add_emitter(0, 1);
    e.temperature_rate = 4000, e.smoke_rate = 5, e.divergence_rate = 0.5f;
    e.emission_smoothness = 1.5f;
    e.start_forces = 0, e.num_forces = 1;
    forces = {point_force({8, 8, 6}, 0.7f)};  // radial push: velocity with x and y parts
    for (int step = 0; step < 3; ++step) inject(Program_Type::Inject_Combustion_2, 0.1f * float(step));
    const auto d = read(Texture_Name::Advection);
    const auto v = read(Texture_Name::Velocity);
    float max_vx = 0;
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const size_t k = index(n, x, y, z), mx = index(n, n - 1 - x, y, z), my = index(n, x, n - 1 - y, z);
                for (int ch = 0; ch < 4; ++ch) {
                    ASSERT_NEAR(d[k][ch], d[mx][ch], 1e-4 * std::max(1.0f, d[k][ch])) << x << " " << y << " " << z;
                    ASSERT_NEAR(d[k][ch], d[my][ch], 1e-4 * std::max(1.0f, d[k][ch]));
                }
                ASSERT_NEAR(v[k][0], -v[mx][0], 1e-5);
                ASSERT_NEAR(v[k][1], v[mx][1], 1e-5);
                ASSERT_NEAR(v[k][2], v[mx][2], 1e-5);
                ASSERT_NEAR(v[k][1], -v[my][1], 1e-5);
                ASSERT_NEAR(v[k][2], v[my][2], 1e-5);
                max_vx = std::max(max_vx, std::abs(v[k][0]));
            }
    EXPECT_GT(max_vx, 1e-3) << "the force did push sideways";
    EXPECT_GT(v[index(n, 8, 8, 6)][2], 0) << "hot gas rises";
    EXPECT_GT(d[index(n, 8, 8, 6)][1], 0);
}

// ---- The bounds mask -------------------------------------------------------

float bounds_scale_reference(int shape, float intensity, float distance, float dt, int n, int x, int y, int z) {
    const float q[3] = {(x + 0.5f) / float(n) - 0.5f, (y + 0.5f) / float(n) - 0.5f, (z + 0.5f) / float(n) - 0.5f};
    float d = 1;
    if (shape == 0) d = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) - 0.5f;
    if (shape == 1) {
        float b[3], outside = 0, inside = -1e9f;
        for (int a = 0; a < 3; ++a) b[a] = std::abs(q[a]) - 0.5f, outside += std::pow(std::max(b[a], 0.0f), 2.0f),
                                   inside = std::max(inside, b[a]);
        d = std::sqrt(outside) + std::min(inside, 0.0f);
    }
    if (shape == 2) {
        const float c0 = std::hypot(q[0], q[1]) - 0.5f, c1 = std::abs(q[2]) - 0.5f;
        d = std::min(std::max(c0, c1), 0.0f) + std::hypot(std::max(c0, 0.0f), std::max(c1, 0.0f));
    }
    const float c = std::clamp(-d / (0.5f * distance), 0.0f, 1.0f);
    const float mask = c * c * (3 - 2 * c);
    const float k = 1 - intensity * 60 * dt;
    return k + (1 - k) * std::pow(mask, 0.1f);
}

TEST_F(Inject, BoundsMaskScalesOutsideAndKeepsTheCentre) {
    adv.sim.dt = 0.01f;
    for (int shape : {0, 1, 2}) {
        for (float intensity : {0.0f, 0.5f}) {
            adv.sim.mask_shape = shape, adv.sim.mask_intensity = intensity, adv.sim.mask_distance = 0.5f;
            fill(Texture_Name::Advection, {1, 2, 3, 4});
            inject(Program_Type::Inject_Combustion_2);
            const auto d = read(Texture_Name::Advection);
            for (int z = 0; z < n; ++z)
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        const float k =
                            intensity > 0 ? bounds_scale_reference(shape, intensity, 0.5f, 0.01f, n, x, y, z) : 1.0f;
                        ASSERT_NEAR(d[index(n, x, y, z)][0], k, 1e-5) << shape << " " << x << y << z;
                        ASSERT_NEAR(d[index(n, x, y, z)][3], 4 * k, 4e-5);
                    }
            EXPECT_EQ(d[index(n, 8, 8, 8)][0], 1) << "centre unscaled";
            if (intensity > 0 && shape != 1) {
                EXPECT_NEAR(d[index(n, 0, 0, 0)][0], 1 - 0.5f * 60 * 0.01f, 1e-6) << "corner outside " << shape;
            }
        }
    }
}

// ---- Coloured smoke, the upscaled pass -------------------------------------

TEST_F(Inject, ColoredSmokeMixesTheEmittersColours) {
    ops = {sphere({8, 8, 8}, 5), sphere({8, 8, 8}, 5)};
    Uniforms_Advect_Emitter& red = add_emitter(0, 1);
    red.smoke_strength = 2, red.smoke_tightness = 1, red.smoke_primary_color = {1, 0, 0};
    Uniforms_Advect_Emitter& blue = add_emitter(1, 1);
    blue.smoke_strength = 2, blue.smoke_tightness = 1, blue.smoke_primary_color = {0, 0, 1};
    adv.sim.buoyancy = 1, adv.sim.dt = 0.01f;
    // Old smoke 2 of green: the new smoke (2) weighs half against the old.
    fill(Texture_Name::Advection, {2, 0, 1, 0});
    inject(Program_Type::Inject_Colored_Smoke_2);
    // Each emitter pulls to 2 from 2: no source at all; the old stays.
    EXPECT_EQ(read(Texture_Name::Advection)[index(n, 8, 8, 8)], (f32x4{2, 0, 1, 0}));

    fill(Texture_Name::Advection, {0, 0, 1, 0});
    fill(Texture_Name::Velocity, {0, 0, 0, 0});
    inject(Program_Type::Inject_Colored_Smoke_2);
    const f32x4 c = read(Texture_Name::Advection)[index(n, 8, 8, 8)];
    EXPECT_NEAR(c[0], 2, 1e-6);
    EXPECT_NEAR(c[1], 0.5, 1e-6);
    EXPECT_NEAR(c[2], 0, 1e-6);
    EXPECT_NEAR(c[3], 0.5, 1e-6);
    // Buoyancy by smoke in this mode.
    EXPECT_NEAR(read(Texture_Name::Velocity)[index(n, 8, 8, 8)][2], 2 * 1 * 60 * 0.01, 1e-5);
}

TEST_F(Inject, UpscaledPassWritesOnlyTheVoxelData) {
    make_grid(8, 2);
    ops = {sphere({4, 4, 4}, 2)};
    Uniforms_Advect_Emitter& e = add_emitter(0, 1);
    e.smoke_strength = 1, e.smoke_tightness = 1, e.divergence_rate = 1;
    adv.sim.buoyancy = 1;
    fill(Texture_Name::Advection_Upscaled, {0, 500, 0, 0});
    inject(Program_Type::Inject_Combustion_2, 0, 2);
    for (const f32x4& v : read(Texture_Name::Velocity)) ASSERT_EQ(v, (f32x4{0, 0, 0, 0}));
    for (float x : read_divergence()) ASSERT_EQ(x, 0);
    const auto d = read(Texture_Name::Advection_Upscaled);
    // Voxel 7 of the fine grid is at 3.75 coarse voxels: inside, emits; voxel
    // 1 (0.75) is outside.
    EXPECT_NEAR(d[index(16, 7, 7, 7)][0], 1, 1e-6);
    EXPECT_EQ(d[index(16, 1, 7, 7)][0], 0);
    // The emission follows the fine positions: the mask of the sphere at
    // (o + 0.5) / 2, which a coarse pass would give in steps of two.
    const float dist = std::hypot(5.75f - 4, 3.75f - 4, 3.75f - 4) - 2;  // fine voxel (11, 7, 7)
    const float m = sphere_mask(dist);
    ASSERT_GT(m, 0.2f);
    ASSERT_LT(m, 0.99f);
    EXPECT_NEAR(d[index(16, 11, 7, 7)][0], m, 1e-4);
}

// ---- Variants against the full program --------------------------------------

// Velocity and voxel data that exercise every part of the arithmetic: signed
// zeros in every channel, gas above and below the ignition and extinction
// temperatures, fuel with and without flames.
f32x4 mixed_texel(int x, int y, int z, int channel_shift) {
    static constexpr float values[] = {-0.0f, 0.0f, 0.75f, -1.5f, 3e-5f, 450.0f, 0.2f, -0.0f, 1200.0f, 0.05f, 2.5f};
    constexpr int count = static_cast<int>(std::size(values));
    const int k = x * 7 + y * 5 + z * 3 + channel_shift;
    return {values[k % count], values[(k + 3) % count], values[(k + 5) % count], values[(k + 8) % count]};
}

// Burning, cooling, dissipating, buoyant gas.
void burning_gas(Uniforms_Advect_Simulation& s) {
    s.dt = 1.0f / 30.0f;
    s.buoyancy = 2, s.smoke_weight = 0.1f, s.fuel_weight = 0.2f;
    s.smoke_dissipation_rate = 0.95f, s.fuel_dissipation_rate = 0.9f, s.flames_dissipation_rate = 0.8f;
    s.smoke_dissipation = 1e-3f, s.fuel_dissipation = 2e-3f, s.flames_dissipation = 1e-2f;
    s.temperature_cooling = 0.97f, s.force_dissipation_rate = 0.99f;
    s.combustion_ignition_temperature = 400, s.combustion_prog_combustion = 0.5f;
    s.extinction_smoke_temperature = 500, s.combustion_prog_extinction = 0.5f;
    s.combustion_temperature_gain = 100, s.combustion_fuel_loss = 0.5f, s.combustion_flames_gain = 1;
    s.combustion_gas_release = 0.3f, s.extinction_flames_loss = 1, s.extinction_smoke_gain = 0.5f;
    s.fuel_OIF = 0.3f, s.flames_oxygen_weight = 0.5f;
}

// A variant against the full program it stands for, with the features the
// variant has code for switched on.
struct Variant_Case {
    Program_Type full, variant;
    bool forces, effects;
};

// Fresh settings of burning gas, with the global force and the field effects
// when the case has their code.
void set_up_burning_gas(Inject& t, const Variant_Case& c) {
    t.adv = {};
    t.adv.sim = identity_sim(t.n, 1.0f / 30.0f);
    burning_gas(t.adv.sim);
    if (c.forces) t.adv.sim.num_forces = 1;
    if (c.effects) {
        Uniforms_Advect_Simulation& s = t.adv.sim;
        s.wind_speed = 0.5f, s.wind_chaos = 0.25f, s.wind_direction = {0.6f, 0.0f, 0.8f};
        s.shredding_intensity = 2, s.shredding_temp_threshold = 450, s.shredding_threshold_width = 100;
        s.mask_intensity = 0.5f, s.mask_distance = 0.3f;
    }
}

// Runs the full program and the variant on the same mixed data in `mode`
// and asserts that they write the same bits.
void expect_same_bits(Inject& t, const Variant_Case& c, int mode) {
    const Texture_Name voxels = mode == 2 ? Texture_Name::Advection_Upscaled : Texture_Name::Advection;
    std::array<std::vector<uint32_t>, 3> out[2];
    for (int k = 0; k < 2; ++k) {
        t.upload(Texture_Name::Velocity, [](int x, int y, int z) { return mixed_texel(x, y, z, 0); });
        t.upload(voxels, [](int x, int y, int z) { return mixed_texel(x, y, z, 4); });
        t.fill(Texture_Name::Extra_Divergence, {-0.0f, 0, 0, 0});
        t.inject(k == 0 ? c.full : c.variant, 1.25f, mode);
        out[k] = t.bits(mode);
    }
    for (size_t f = 0; f < 3; ++f)
        for (size_t i = 0; i < out[0][f].size(); ++i)
            ASSERT_EQ(out[1][f][i], out[0][f][i]) << "field " << f << " word " << i;
}

// Where no emitter reaches, the variants without the emitter loop write the
// full program's bits, signed zeros included (the full program adds its
// empty sums at run time, and -0 + 0 is +0), whatever the emitter count: none,
// emitters whose shapes lie far outside, or a count below 0. The grid is not
// a multiple of the work group, in the simulator's half floats (the variants
// read them as such), and each feature set is switched on for the variant
// that has its code.
TEST_F(Inject, WithoutEmittersVariantsGiveTheFullProgramsBits) {
    make_grid(12, 1, true);
    using P = Program_Type;
    const Variant_Case cases[] = {
        {P::Inject_Combustion_2, P::Inject_Combustion_Without_Emitters, true, true},
        {P::Inject_Combustion_2, P::Inject_Combustion_Without_Emitters_No_Forces, false, true},
        {P::Inject_Combustion_2, P::Inject_Combustion_Without_Emitters_No_Forces_No_Effects, false, false},
        {P::Inject_Colored_Smoke_2, P::Inject_Colored_Smoke_Without_Emitters, true, true},
        {P::Inject_Colored_Smoke_2, P::Inject_Colored_Smoke_Without_Emitters_No_Forces, false, true},
        {P::Inject_Colored_Smoke_2, P::Inject_Colored_Smoke_Without_Emitters_No_Forces_No_Effects, false, false},
    };
    ops = {sphere({60, 60, 60}, 2), sphere({-40, 5, 5}, 3)};
    forces = {point_force({6, 6, 6}, 2.0f)};
    for (const Variant_Case& c : cases) {
        for (int emitters : {0, 2, -1}) {
            SCOPED_TRACE(testing::Message() << program_type_name(c.variant) << ", emitter count " << emitters);
            set_up_burning_gas(*this, c);
            for (int e = 0; e < std::max(emitters, 0); ++e) {
                Uniforms_Advect_Emitter& em = add_emitter(e, 1);
                em.smoke_strength = 2, em.smoke_tightness = 1, em.divergence_rate = 1, em.temperature_rate = 50;
            }
            if (emitters < 0) adv.emitterCount = emitters;
            expect_same_bits(*this, c, 3);
        }
    }
}

// Without voxelised meshes among the emitters' shapes, the variants built
// without the mesh sampling write the full program's bits, over the
// simulation grid and over the upscaled voxel data: a moving, speed-giving
// sphere, a turned box and a capsule in a smooth union, on a grid that is not
// a multiple of the work group.
TEST_F(Inject, NoModelsVariantsGiveTheFullProgramsBits) {
    using P = Program_Type;
    Distance_Op moving = sphere({4.0f, 5.0f, 6.0f}, 3.0f);
    moving.previous_pos = {3.0f, 5.5f, 5.0f};
    Distance_Op box = sphere({8.0f, 6.0f, 5.0f}, 0.0f);
    box.type = 1;
    box.params[0] = 4, box.params[1] = 2, box.params[2] = 3;
    box.rot = box.previous_rot = {0.0f, 0.38268343f, 0.0f, 0.92387953f};
    Distance_Op capsule = sphere({6.0f, 8.0f, 7.0f}, 0.0f);
    capsule.type = 3;
    capsule.params[0] = 4, capsule.params[1] = 1.5f;
    ops = {moving, box, blend(200), capsule, blend(201, 1.5f)};
    forces = {point_force({6, 6, 6}, 2.0f)};
    const Variant_Case cases[] = {
        {P::Inject_Combustion_4, P::Inject_Combustion_4_No_Models, true, true},
        {P::Inject_Combustion_4, P::Inject_Combustion_4_No_Forces_No_Models, false, true},
        {P::Inject_Combustion_4, P::Inject_Combustion_4_No_Forces_No_Effects_No_Models, false, false},
        {P::Inject_Colored_Smoke_4, P::Inject_Colored_Smoke_4_No_Models, true, true},
        {P::Inject_Colored_Smoke_4, P::Inject_Colored_Smoke_4_No_Forces_No_Models, false, true},
        {P::Inject_Colored_Smoke_4, P::Inject_Colored_Smoke_4_No_Forces_No_Effects_No_Models, false, false},
    };
    for (const int upscale : {1, 2}) {
        make_grid(12, upscale);
        const int mode = upscale == 1 ? 3 : 2;
        for (const Variant_Case& c : cases) {
            SCOPED_TRACE(testing::Message() << program_type_name(c.variant) << ", mode " << mode);
            set_up_burning_gas(*this, c);
            Uniforms_Advect_Emitter& e = add_emitter(0, 5);
            e.smoke_strength = 2, e.smoke_tightness = 0.5f, e.temperature_rate = 300, e.fuel_rate = 2;
            e.divergence_rate = 1, e.velocity_transfer = 1, e.emission_smoothness = 0.5f;
            e.smoke_primary_color = {0.2f, 0.5f, 1.0f};
            if (c.forces) e.num_forces = 1;
            if (c.effects) e.divergence_rnd_intensity = 0.5f, e.divergence_rnd_scale = 0.3f;
            expect_same_bits(*this, c, mode);
            // The emitter reached the data.
            const std::vector<f32x4> d = read(mode == 2 ? Texture_Name::Advection_Upscaled : Texture_Name::Advection);
            const int s = n * upscale;
            EXPECT_GT(d[index(s, 4 * upscale, 5 * upscale, 6 * upscale)][0], 0.1f);
        }
    }
}

// ---- Degenerate inputs -----------------------------------------------------

TEST_F(Inject, DegenerateInputsGiveNoNaN) {
    ops = {sphere({8, 8, 8}, 5), sphere({8, 8, 8}, 4), blend(201, 0)};  // smooth union of smoothness 0
    Uniforms_Advect_Emitter& e = add_emitter(0, 3);
    e.emit_pulse_cycle = 0, e.emit_pulse_active = 0;  // no burst set: continuous
    e.emission_smoothness = 0;
    e.smoke_rate = 1, e.fuel_rate = 1;
    e.divergence_rnd_intensity = 1, e.divergence_rnd_scale = 0, e.divergence_rnd_speed = 0;
    Uniforms_Advect_Simulation& s = adv.sim;
    s.extinction_smoke_temperature = 0, s.combustion_prog_extinction = 1;  // T / 0
    s.combustion_ignition_temperature = 0, s.combustion_prog_combustion = 1;
    s.fuel_weight = 1, s.smoke_weight = 1;  // fuel + smoke + flames = 0 outside
    s.mask_intensity = 1, s.mask_distance = 0;  // zero-width mask ramp
    s.shredding_intensity = 1, s.shredding_threshold_width = 0;
    for (Program_Type p : {Program_Type::Inject_Combustion_4, Program_Type::Inject_Colored_Smoke_4}) {
        fill(Texture_Name::Advection, {0, 0, 0, 0});
        fill(Texture_Name::Velocity, {0, 0, 0, 0});
        inject(p, 0.5f);
        const auto d = read(Texture_Name::Advection);
        EXPECT_TRUE(all_finite(d)) << int(p);
        EXPECT_TRUE(all_finite(read(Texture_Name::Velocity))) << int(p);
        for (float x : read_divergence()) ASSERT_TRUE(std::isfinite(x));
        EXPECT_GT(d[index(n, 8, 8, 8)][0], 0) << "a zero pulse cycle emits continuously";
    }
}

// ---- Whole steps through the advection pass ---------------------------------

// The started context's chains and buffers, resized to 16³, stepped with
// do_advect: advection and injection together, with the storage formats the
// simulator uses.
struct Inject_Step : pyr_test::Simulator_Test {
    static constexpr int n = 16;
    void SetUp() override {
        Simulator_Test::SetUp();
        Context_Options options = ctx->options;
        options.max_buffer_bytes = 1 << 20;
        init_context(*ctx, nullptr, options);
        for (Texture_Name t : {Texture_Name::Velocity, Texture_Name::Advection, Texture_Name::Collision0,
                               Texture_Name::Extra_Divergence})
            texture_change_size(*ctx, t, n, n, n);
        texture_change_size(*ctx, Texture_Name::Workgroup_Mask_8, n / 8, n / 8, n / 8);
        const uint8_t open = 255;
        for (Handle h : chain_handles(ctx->textures[static_cast<size_t>(Texture_Name::Collision0)]))
            glClearTexImage(static_cast<GLuint>(h), 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, &open);
        for (Texture_Name t : {Texture_Name::Velocity, Texture_Name::Advection, Texture_Name::Extra_Divergence,
                               Texture_Name::Workgroup_Mask_8})
            for (Handle h : chain_handles(ctx->textures[static_cast<size_t>(t)]))
                glClearTexImage(static_cast<GLuint>(h), 0, t == Texture_Name::Workgroup_Mask_8 ? GL_RED_INTEGER : GL_RGBA,
                                t == Texture_Name::Workgroup_Mask_8 ? GL_UNSIGNED_INT : GL_FLOAT, nullptr);

        Simulation_Context& s = ctx->sim_ctx;
        s.simulation_mode = Simulation_Mode::Combustion;
        s.upscaling = Upscaler_Setting::None;
        s.velocity_advection_mode = s.voxel_advection_mode = Advection_Mode::Linear;
        s.advection_accuracy = Advection_Accuracy::Second_Order;
        s.voxel_size = 1;
        s.num_voxels = {n, n, n};
        s.collision_fudge = 1;
        s.advection_uniforms = {};
        s.advection_uniforms.sim = identity_sim(n, 1.0f / 60.0f);
    }
    std::vector<f32x4> read(Texture_Name t) {
        std::vector<f32x4> out(static_cast<size_t>(n * n * n));
        glGetTextureImage(static_cast<GLuint>(ctx->textures[static_cast<size_t>(t)].current_handle), 0, GL_RGBA,
                          GL_FLOAT, static_cast<GLsizei>(out.size() * sizeof(f32x4)), out.data());
        return out;
    }
    // Buoyant, dissipating gas and one emitter of one shape that heats,
    // smokes and expands; returns the emitter.
    Uniforms_Advect_Emitter& heating_emitter() {
        Uniforms_Advect& adv = ctx->sim_ctx.advection_uniforms;
        adv.sim.buoyancy = 3, adv.sim.smoke_weight = 0.05f;
        adv.sim.smoke_dissipation_rate = 0.9f, adv.sim.temperature_cooling = 0.95f;
        adv.emitterCount = 1;
        Uniforms_Advect_Emitter& e = adv.emitter[0];
        e = quiet_emitter();
        e.num_shapes = 1;
        e.temperature_strength = 800, e.temperature_tightness = 1;
        e.smoke_rate = 2, e.divergence_rate = 0.5f;
        return e;
    }
    // Three steps from smoke, heat and a slow flow everywhere (so that every
    // voxel changes): voxel data, velocity and extra divergence.
    std::array<std::vector<f32x4>, 3> three_steps() {
        const std::array<f32x4, 3> start{{{0.1f, 0.0f, 0.2f, 0.0f}, {0.5f, 300.0f, 0.2f, 0.0f}, {}}};
        const std::array<Texture_Name, 3> fields{Texture_Name::Velocity, Texture_Name::Advection,
                                                 Texture_Name::Extra_Divergence};
        for (size_t f = 0; f < fields.size(); ++f)
            for (Handle h : chain_handles(ctx->textures[static_cast<size_t>(fields[f])]))
                glClearTexImage(static_cast<GLuint>(h), 0, GL_RGBA, GL_FLOAT, start[f].data());
        for (int step = 0; step < 3; ++step) do_advect(*ctx, float(step) / 60.0f);
        glFinish();
        return {read(Texture_Name::Advection), read(Texture_Name::Velocity), read(Texture_Name::Extra_Divergence)};
    }
};

TEST_F(Inject_Step, CentredEmitterWithBuoyancyStaysMirrorSymmetric) {
    Simulation_Context& s = ctx->sim_ctx;
    Uniforms_Advect& adv = s.advection_uniforms;
    adv.sim.buoyancy = 3, adv.sim.smoke_weight = 0.05f;
    adv.sim.combustion_ignition_temperature = 300, adv.sim.combustion_temperature_gain = 200;
    adv.sim.combustion_flames_gain = 1, adv.sim.combustion_fuel_loss = 0.5f;
    s.uniforms_distance_ops = {sphere({8, 8, 4}, 3)};
    s.uniforms_distance_ops_max_depth = 1;
    adv.emitterCount = 1;
    Uniforms_Advect_Emitter& e = adv.emitter[0];
    e = quiet_emitter();
    e.num_shapes = 1;
    e.temperature_strength = 800, e.temperature_tightness = 1;
    e.fuel_rate = 3, e.smoke_rate = 2, e.divergence_rate = 0.5f;
    for (int step = 0; step < 6; ++step) do_advect(*ctx, float(step) / 60.0f);
    glFinish();

    const auto d = read(Texture_Name::Advection);
    const auto v = read(Texture_Name::Velocity);
    auto at = [](int x, int y, int z) { return static_cast<size_t>((z * n + y) * n + x); };
    // Half-float storage rounds mirrored values alike, so the match is close.
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const size_t k = at(x, y, z), mx = at(n - 1 - x, y, z), my = at(x, n - 1 - y, z);
                for (int ch = 0; ch < 4; ++ch) {
                    const float tol = 2e-3f * std::max(1.0f, std::abs(d[k][ch]));
                    ASSERT_NEAR(d[k][ch], d[mx][ch], tol) << ch << " at " << x << " " << y << " " << z;
                    ASSERT_NEAR(d[k][ch], d[my][ch], tol) << ch << " at " << x << " " << y << " " << z;
                }
                ASSERT_NEAR(v[k][0], -v[mx][0], 1e-3);
                ASSERT_NEAR(v[k][1], -v[my][1], 1e-3);
                ASSERT_NEAR(v[k][2], v[mx][2], 1e-3 * std::max(1.0f, std::abs(v[k][2])));
                ASSERT_NEAR(v[k][2], v[my][2], 1e-3 * std::max(1.0f, std::abs(v[k][2])));
            }
    // The hot gas rises and burns (without a projection the flow stays
    // where the buoyancy acts).
    EXPECT_GT(v[at(8, 8, 6)][2], 0.1f);
    EXPECT_GT(d[at(8, 8, 4)][1], 300.0f);
    EXPECT_GT(d[at(8, 8, 4)][3], 0.0f) << "flames";
    EXPECT_GT(read(Texture_Name::Extra_Divergence)[at(8, 8, 4)][0], 0.0f);
}

// Where no emitter reaches, the injection takes its variant without the
// emitter loop. The split leaves every field as the whole-grid program does,
// for every shape the bounds understand: the same stack with a rounding of 0
// (the same distances, but not a stack the bounds understand) runs the full
// program everywhere.
TEST_F(Inject_Step, EmitterReachSplitMatchesTheWholeGrid) {
    Simulation_Context& s = ctx->sim_ctx;
    Uniforms_Advect_Emitter& e = heating_emitter();
    e.divergence_rnd_intensity = 0.75f, e.divergence_rnd_scale = 0.3f;
    e.emission_smoothness = 0.5f;
    const Distance_Op rounding = blend(100, 0.0f);
    auto run = [&](std::vector<Distance_Op> stack) {
        e.num_shapes = static_cast<int32_t>(stack.size());
        s.uniforms_distance_ops = std::move(stack);
        s.uniforms_distance_ops_max_depth = 2;
        return three_steps();
    };
    // Shapes reaching from x = 5 to past the work groups' border at 8, their
    // long axes along x (a quarter turn about y), close to the bottom in y
    // and z: a bound that missed the shape's far end would show there.
    auto shape = [](int type, std::array<float, 4> params, bool turned = true) {
        Distance_Op op = sphere({5.0f, 2.0f, 2.0f}, 0);
        op.type = type;
        for (size_t k = 0; k < params.size(); ++k) op.params[k] = params[k];
        if (turned) op.rot = op.previous_rot = {0.0f, 0.70710678f, 0.0f, 0.70710678f};
        return op;
    };
    Distance_Op traced = sphere({6.6f, 3.0f, 3.0f}, 1.0f);
    traced.previous_pos = {6.0f, 2.6f, 2.5f};
    traced.params[1] = std::bit_cast<float>(2u);  // swept as a capsule
    struct Case {
        const char* what;
        Distance_Op op;
    };
    const Case cases[] = {
        {"traced sphere", traced},
        {"box", shape(1, {1.0f, 1.0f, 7.0f, 0.0f})},
        {"rounded box", shape(2, {1.0f, 1.0f, 7.0f, 0.3f})},
        {"capsule", shape(3, {5.6f, 0.6f, 0.0f, 0.0f})},
        {"torus", shape(4, {2.8f, 0.6f, 0.0f, 0.0f}, false)},
        {"cylinder", shape(5, {0.6f, 3.4f, 0.0f, 0.0f})},
        {"rounded cylinder", shape(6, {0.8f, 3.4f, 0.0f, 0.3f})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.uniforms_distance_ops = {c.op};
        e.num_shapes = 1;
        const Voxel_Box reach = emitter_reach(s);
        ASSERT_FALSE(reach.empty());
        ASSERT_LE(reach.hi[1], n / 2) << "the split is not exercised";
        ASSERT_LE(reach.hi[2], n / 2) << "the split is not exercised";
        const auto split = run({c.op});
        const auto whole = run({c.op, rounding});
        ASSERT_EQ(emitter_reach(s).hi, (std::array<int32_t, 3>{n, n, n}));
        for (size_t f = 0; f < split.size(); ++f)
            for (size_t k = 0; k < split[f].size(); ++k)
                ASSERT_EQ(split[f][k], whole[f][k]) << "field " << f << " voxel " << k;
        // The emitter heated its shape (the gas started at 300 K and cools).
        const size_t probe = c.op.type == 0 ? (3 * n + 3) * n + 6 : (2 * n + 2) * n + 7;
        EXPECT_GT(split[0][probe][1], 300.0f);
    }
}

// Features the settings switch off are compiled out of the injection. A
// force record of no known type adds nothing, and neither does shredding
// without flames: switched on that way, the forces and the field effects
// select the full program, which must give the variants' bits everywhere,
// inside the emitter's reach (a moving, velocity-transferring sphere) and
// outside it. The emitter's own force and divergence noise switch on the
// features inside its reach only.
TEST_F(Inject_Step, VariantsWithoutSwitchedOffFeaturesMatchTheFullProgram) {
    Simulation_Context& s = ctx->sim_ctx;
    Uniforms_Advect& adv = s.advection_uniforms;
    Uniforms_Advect_Emitter& e = heating_emitter();
    e.velocity_transfer = 1;
    Distance_Op moving = sphere({6.0f, 5.0f, 4.0f}, 2.0f);
    moving.previous_pos = {5.0f, 5.5f, 3.5f};
    s.uniforms_distance_ops = {moving};
    s.uniforms_distance_ops_max_depth = 1;
    Force nothing{};
    nothing.rot = {0, 0, 0, 1};
    nothing.type = 99;
    s.uniforms_forces = {nothing};

    struct Case {
        const char* what;
        bool wind, emitter_features;
        Injection_Features near, far;
    };
    const Case cases[] = {{"no wind", false, false, {false, false}, {false, false}},
                          {"wind", true, false, {false, true}, {false, true}},
                          {"the emitter's force and noise", false, true, {true, true}, {false, false}}};
    // `noop`: the zero force (global and the emitter's) and flameless shredding.
    auto run = [&](bool noop, const Case& c) {
        adv.sim.num_forces = noop ? 1 : 0;
        e.num_forces = noop || c.emitter_features ? 1 : 0;
        e.divergence_rnd_intensity = c.emitter_features ? 0.5f : 0.0f;
        adv.sim.start_forces = e.start_forces = 0;
        adv.sim.shredding_intensity = noop ? 50.0f : 0.0f;
        adv.sim.wind_speed = c.wind ? 0.5f : 0.0f;
        adv.sim.wind_direction = {1.0f, 0.0f, 0.0f};
        return three_steps();
    };
    ASSERT_FALSE(emitter_reach(s).empty());
    ASSERT_LE(emitter_reach(s).hi[2], n / 2) << "the split is not exercised";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto variant = run(false, c);
        for (const auto& [pass, want] : {std::pair{Injection_Pass::Emitters, c.near},
                                         std::pair{Injection_Pass::Without_Emitters, c.far}}) {
            const Injection_Features f = injection_features(s, pass);
            EXPECT_EQ(f.forces, want.forces) << static_cast<int>(pass);
            EXPECT_EQ(f.field_effects, want.field_effects) << static_cast<int>(pass);
        }
        const auto full = run(true, c);
        ASSERT_TRUE(injection_features(s, Injection_Pass::Without_Emitters).forces);
        for (size_t k = 0; k < variant.size(); ++k)
            for (size_t i = 0; i < variant[k].size(); ++i)
                ASSERT_EQ(variant[k][i], full[k][i]) << "field " << k << " voxel " << i;
        // The emitter injected and moved the gas.
        EXPECT_GT(variant[0][static_cast<size_t>((5 * n + 5) * n + 6)][1], 100.0f);
    }
}

// The bounds: empty without shapes, around spheres (traced ones from their
// previous position, widened by the edge ramp and smooth unions), the whole
// grid for a stack they do not understand.
TEST_F(Inject_Step, EmitterReachBounds) {
    Simulation_Context& s = ctx->sim_ctx;
    Uniforms_Advect& adv = s.advection_uniforms;
    const std::array<int32_t, 3> all{n, n, n};
    auto reach_of = [&](std::vector<Distance_Op> stack, float smoothness) {
        adv.emitterCount = 1;
        adv.emitter[0] = quiet_emitter();
        adv.emitter[0].num_shapes = static_cast<int32_t>(stack.size());
        adv.emitter[0].emission_smoothness = smoothness;
        s.uniforms_distance_ops = std::move(stack);
        return emitter_reach(s);
    };
    EXPECT_TRUE(reach_of({}, 0).empty());
    adv.emitterCount = 0;
    EXPECT_TRUE(emitter_reach(s).empty());

    // Sphere at 8 of radius 2: voxel centres o + 0.5 within 2.5 of it.
    Voxel_Box b = reach_of({sphere({8, 8, 8}, 2)}, 0);
    for (size_t a = 0; a < 3; ++a) {
        EXPECT_LE(b.lo[a], 5);
        EXPECT_GE(b.hi[a], 11);
        EXPECT_GE(b.lo[a], 3);
        EXPECT_LE(b.hi[a], 13);
    }
    // Smoothness and smooth unions widen it; a traced sphere covers its path.
    const Voxel_Box wide = reach_of({sphere({8, 8, 8}, 2), sphere({8, 8, 9}, 1), blend(201, 3.0f)}, 2.0f);
    EXPECT_LE(wide.lo[0], b.lo[0] - 4);
    Distance_Op traced = sphere({12, 8, 8}, 1);
    traced.previous_pos = {3, 8, 8};
    traced.params[1] = std::bit_cast<float>(2u);
    b = reach_of({traced}, 0);
    EXPECT_LE(b.lo[0], 1);
    EXPECT_GE(b.hi[0], 14);
    // Other primitives by a ball around their centre: a box of sizes 4, 2, 2
    // reaches sqrt(6) from it, however it is turned.
    Distance_Op box = sphere({8, 8, 8}, 0);
    box.type = 1;
    box.params[0] = 4, box.params[1] = 2, box.params[2] = 2;
    b = reach_of({box}, 0);
    for (size_t a = 0; a < 3; ++a) {
        EXPECT_LE(b.lo[a], 5);
        EXPECT_GE(b.hi[a], 11);
        EXPECT_GE(b.lo[a], 3);
        EXPECT_LE(b.hi[a], 13);
    }
    // Anything else: the whole grid.
    Distance_Op cone = sphere({8, 8, 8}, 2);
    cone.type = 8;
    for (const auto& stack : {std::vector<Distance_Op>{cone}, std::vector<Distance_Op>{sphere({8, 8, 8}, 2), blend(100)},
                              std::vector<Distance_Op>{sphere({8, 8, 8}, 2), sphere({9, 8, 8}, 2), blend(202)}}) {
        b = reach_of(stack, 0);
        EXPECT_EQ(b.lo, (std::array<int32_t, 3>{}));
        EXPECT_EQ(b.hi, all);
    }
    adv.emitterCount = 0;
}

}  // namespace injection_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
