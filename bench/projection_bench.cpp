// One pressure projection (Balanced preset, one iteration, collision
// preparation included) on llvmpipe at 64³ and 128³, against a plain copy
// kernel moving the same number of bytes. The ratio of the two times is the
// figure to drive down; the bytes follow a model of texels read and written
// per pass (the collider path's extra reads are not counted).

#include "pyrelith_simulator/gpu_fixture.hpp"
#include "pyrelith_simulator/volume_chains.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/shader_programs.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/setup/projection_recipe.hpp"
#include "pyrelith_simulator/setup/simulation_context.hpp"
#include "pyrelith_simulator/solver/projection.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace pyrelith_simulator;
using F = Internal_Texture_Format;
using T = Texture_Name;

constexpr int64_t cycles = 2, solve = 28, sor = 8, correction = 3;

// Bytes the projection reads and writes under the model (half floats: 2 bytes
// a scalar, 8 a velocity; collision masks 1 byte).
double projection_bytes(int n) {
    auto texels = [n](int level) { return double(n >> level) * double(n >> level) * double(n >> level); };
    const int64_t depth = multigrid_depth({n, n, n});
    auto sweep = [&](int level, int64_t count) { return count * texels(level) * (2 + 2 + 2); };
    double bytes = texels(0) * (8 + 2 + 1 + 2 + 2);  // divergence
    for (int64_t c = 0; c < cycles; ++c) {
        for (int level = 0; level < depth; ++level) {
            bytes += sweep(level, level == 0 ? 1 : 2);
            bytes += texels(level) * 6;                        // residual
            bytes += texels(level) * 2 + texels(level + 1) * 4;  // restriction
        }
        bytes += sweep(static_cast<int>(depth), solve);
        for (int level = static_cast<int>(depth); level >= 1; --level) {
            bytes += texels(level) * 2 + texels(level - 1) * 4;  // prolongation
            bytes += sweep(level - 1, level - 1 == 0 ? 1 : 2);
        }
    }
    bytes += sweep(0, sor) + sweep(0, correction);
    bytes += texels(0) * (8 + 2 + 1 + 8);  // gradient
    bytes += texels(0) * (8 + 1 + 8);      // collision preparation, roughly a pass over velocity and masks
    return bytes;
}

struct Bench_Context {
    std::unique_ptr<Context> ctx = std::make_unique<Context>();
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    GLuint buffers[2] = {};

    explicit Bench_Context(int n) {
        ctx->options.compile_all_programs = false;
        ctx->options.sources = shader_sources;
        for (size_t i = 0; i < program_type_count; ++i) ctx->programs[i] = make_program(default_program_mapping[i]);
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        auto cube = [](int s) { return std::array<int32_t, 3>{s, s, s}; };
        chains->make(T::Velocity, F::RGBA16F, cube(n), 2, true);
        chains->make(T::Divergence, F::R16F, cube(n), 1, true);
        chains->make(T::Extra_Divergence, F::R16F, cube(n), 1, true);
        chains->make(T::Pressure, F::R16F, cube(n), 2, true);
        // Full size, so the preset table can also run two projection iterations.
        chains->make(T::Pressure_Accumulate, F::R16F, cube(n), 1, true);
        const T collision[5] = {T::Collision0, T::Collision1, T::Collision2, T::Collision3, T::Collision4};
        const T xs[4] = {T::X1, T::X2, T::X3, T::X4}, bs[4] = {T::B1, T::B2, T::B3, T::B4};
        for (int level = 0; level < 5; ++level) chains->make(collision[level], F::R8UI, cube(n >> level), 1);
        for (int level = 1; level < 5; ++level) {
            chains->make(xs[level - 1], F::R16F, cube(n >> level), 2, true);
            chains->make(bs[level - 1], F::R16F, cube(n >> level), 1, true);
        }
        chains->make(T::Workgroup_Mask_8, F::R32UI, cube(n / 8), 1);
        chains->make(T::Workgroup_Mask_16, F::R32UI, cube(n / 16), 1);
        chains->make(T::JFA_8x8x8_Combined_Collision_Mask, F::R8, cube(n / 8), 1, true);
        texture_chain_clear(&ctx->textures[static_cast<size_t>(T::JFA_8x8x8_Combined_Collision_Mask)], 0);
        for (size_t i = 0; i < 4; ++i) {
            chains->make(animation_sdf_velocity_textures[i], F::RGBA16F, {1, 1, 1}, 1, true);
            chains->make(animation_mask_textures[i], F::RGBA8, {1, 1, 1}, 1, true);
        }
        chains->make(T::Debug, F::RGBA16F, cube(n), 1, true);
        std::vector<float> v(4 * chains->texels(T::Velocity));
        for (size_t i = 0; i < v.size(); ++i) v[i] = float((i * 2654435761u) % 1000) / 500.0f - 1.0f;
        chains->put_rgba(T::Velocity, 0, v);

        glCreateBuffers(2, buffers);
        glNamedBufferData(buffers[0], 32768, nullptr, GL_DYNAMIC_DRAW);
        glNamedBufferData(buffers[1], 65536, nullptr, GL_DYNAMIC_DRAW);
        Simulation_Context& s = ctx->sim_ctx;
        s.ssbo_distance_fields_collider = buffers[0];
        s.ssbo_particles = buffers[1];
        s.timestep = 100.0f;
        s.num_voxels = {n, n, n};
        s.projection_iterations = 1;
        s.multigrid_iterations = cycles, s.solve_iterations = solve, s.sor_iterations = sor;
        s.correction_iterations = correction;
        s.smooth_omega = 1.2f, s.solve_omega = 1.7f, s.sor_omega = 1.8f;
    }
    ~Bench_Context() {
        glDeleteBuffers(2, buffers);
        chains.reset();
    }

    // A copy of the velocity volume: 16 bytes per texel.
    void copy_once() {
        const Texture_Binding units[] = {{T::Velocity, 0}};
        const Texture_Binding images[] = {{T::Debug, 0}};
        bind_textures(*ctx, units, images);
        auto s = ctx->textures[static_cast<size_t>(T::Velocity)].size;
        execute_compute(*ctx, Program_Type::Copy, uint32_t(s[0]), uint32_t(s[1]), uint32_t(s[2]), true);
    }
};

template <typename Fn>
double median_seconds(Fn&& fn, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        fn();
        glFinish();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The headless context, or the benchmark skipped with the reason.
bool make_current(benchmark::State& state) {
    std::string error;
    if (pyr_test::gl_make_current(&error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

// The benchmark's iterations: one projection each, timed to its last GPU
// command.
void time_projections(benchmark::State& state, Context& ctx) {
    for (auto _ : state) {
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        do_projection(ctx);
        glFinish();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_Projection(benchmark::State& state) {
    if (!make_current(state)) return;
    const int n = static_cast<int>(state.range(0));
    Bench_Context b(n);
    for (int i = 0; i < 3; ++i) do_projection(*b.ctx);  // warm-up, programs built
    time_projections(state, *b.ctx);
    const double bytes = projection_bytes(n);
    const double projection = median_seconds([&] { do_projection(*b.ctx); }, 5);
    const double copies = bytes / (16.0 * double(n) * n * n);
    const int whole = std::max(1, static_cast<int>(copies + 0.5));
    const double copy = median_seconds([&] {
        for (int i = 0; i < whole; ++i) b.copy_once();
    }, 5) * copies / whole;
    state.counters["bytes"] = bytes;
    state.counters["GB/s"] = bytes / projection * 1e-9;
    state.counters["copy_GB/s"] = bytes / copy * 1e-9;
    state.counters["ratio_to_copy"] = projection / copy;
    std::printf("projection %d^3: %.2f ms, %.1f MB, %.2f GB/s; copy of the same bytes %.2f ms; ratio %.2f\n", n,
                projection * 1e3, bytes * 1e-6, bytes / projection * 1e-9, copy * 1e3, projection / copy);
}
BENCHMARK(BM_Projection)->Arg(64)->Arg(128)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// One projection with every count at the most a node may ask for (a typed
// or stored 10^9 or 1e308 is held to it when the set-up copies the node),
// against the same with every count at its slider's end: the worst a step's
// projection can cost over what the sliders reach, at 16³ (the driven runs'
// grid) and 64³.
void BM_ProjectionAtTheCountLimits(benchmark::State& state) {
    if (!make_current(state)) return;
    const int n = static_cast<int>(state.range(0));
    const bool limits = state.range(1) != 0;
    Bench_Context b(n);
    nodes::Node_Simulation node{};
    nodes::Projection_Controls& p = node.projection_controls;
    p.projection_iterations.value = limits ? 1e9 : 4;
    p.multigrid_iterations.value = limits ? 1e308 : 4;
    p.solve_iterations.value = limits ? 1e9 : 64;
    p.sor_iterations.value = limits ? 1e308 : 20;
    p.correction_iterations.value = limits ? 1e9 : 5;
    Simulation_Context held{};
    copy_simulation_node(held, node);
    Simulation_Context& s = b.ctx->sim_ctx;
    s.projection_iterations = held.projection_iterations;
    s.multigrid_iterations = held.multigrid_iterations;
    s.solve_iterations = held.solve_iterations;
    s.sor_iterations = held.sor_iterations;
    s.correction_iterations = held.correction_iterations;
    do_projection(*b.ctx);  // programs built
    time_projections(state, *b.ctx);
    state.counters["passes"] = double(projection_pass_count(s));
    state.SetLabel(limits ? "held limits" : "slider ends");
}
BENCHMARK(BM_ProjectionAtTheCountLimits)
    ->ArgsProduct({{16, 64}, {0, 1}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The projection quality presets side by side: the relative divergence each
// leaves (root mean square after over before, as the debugger shows it) on a
// smooth and a rough field, and its cost against Balanced's. A preset that
// costs more should leave less.
struct Preset_Row {
    const char* name;
    int64_t projections, cycles, solve, sor, correction;
};
constexpr Preset_Row preset_rows[] = {
    {"Fast", 1, 1, 24, 4, 2},
    {"Balanced", 1, 2, 28, 8, 3},
    {"Accurate", 1, 3, 32, 16, 4},
    {"Extreme", 1, 4, 36, 32, 4},
    {"Balanced x2 projections", 2, 2, 28, 8, 3},
};

std::vector<float> smooth_field(int n) {
    const float k = 2.0f * 3.14159265f / float(n);
    std::vector<float> v(size_t(n) * n * n * 4);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const float fx = (x + 0.5f) * k, fy = (y + 0.5f) * k, fz = (z + 0.5f) * k;
                float* t = &v[4 * (size_t(x) + size_t(n) * (size_t(y) + size_t(n) * size_t(z)))];
                t[0] = std::cos(fx) * std::sin(fy) + 0.3f * std::sin(fz);
                t[1] = std::sin(fx) * std::cos(fy) * std::sin(0.5f * fz);
                t[2] = 0.5f * std::sin(fx + fy) * std::cos(fz) + 0.2f;
            }
    return v;
}
std::vector<float> rough_field(int n) {
    std::vector<float> v(size_t(n) * n * n * 4);
    uint32_t h = 12345u;
    for (float& f : v) {
        h = h * 1664525u + 1013904223u;
        f = float(h >> 8) / float(1u << 24) * 2.0f - 1.0f;
    }
    return v;
}

double divergence_rms(Bench_Context& b) {
    do_divergence(*b.ctx, false, false);
    glFinish();
    const auto& c = b.ctx->textures[static_cast<size_t>(T::Divergence)];
    std::vector<float> d(size_t(c.size[0]) * c.size[1] * c.size[2]);
    glGetTextureImage(static_cast<GLuint>(chain_handle_at(c, 0)), 0, GL_RED, GL_FLOAT,
                      static_cast<GLsizei>(d.size() * sizeof(float)), d.data());
    double sum = 0;
    for (float x : d) sum += double(x) * x;
    return std::sqrt(sum / double(d.size()));
}

void BM_ProjectionPresets(benchmark::State& state) {
    if (!make_current(state)) return;
    const int n = static_cast<int>(state.range(0));
    Bench_Context b(n);
    do_projection(*b.ctx);  // programs built, collision masks prepared
    const std::vector<float> fields[2] = {smooth_field(n), rough_field(n)};
    auto use = [&](const Preset_Row& r) {
        Simulation_Context& s = b.ctx->sim_ctx;
        s.projection_iterations = r.projections, s.multigrid_iterations = r.cycles, s.solve_iterations = r.solve;
        s.sor_iterations = r.sor, s.correction_iterations = r.correction;
    };
    double residual[std::size(preset_rows)][2] = {}, ms[std::size(preset_rows)] = {};
    for (auto _ : state) {
        for (size_t p = 0; p < std::size(preset_rows); ++p) {
            use(preset_rows[p]);
            for (int f = 0; f < 2; ++f) {
                b.chains->put_rgba(T::Velocity, 0, fields[f]);
                const double before = divergence_rms(b);
                do_projection(*b.ctx);
                residual[p][f] = divergence_rms(b) / before;
            }
        }
        // Timed round-robin, so a change in the machine's load falls on every
        // preset alike; the median of each preset's runs.
        constexpr int runs = 9;
        std::vector<double> t[std::size(preset_rows)];
        b.chains->put_rgba(T::Velocity, 0, fields[1]);
        for (int run = 0; run < runs; ++run)
            for (size_t p = 0; p < std::size(preset_rows); ++p) {
                use(preset_rows[p]);
                t[p].push_back(median_seconds([&] { do_projection(*b.ctx); }, 1));
            }
        for (size_t p = 0; p < std::size(preset_rows); ++p) {
            std::sort(t[p].begin(), t[p].end());
            ms[p] = t[p][runs / 2] * 1e3;
        }
    }
    const size_t balanced = 1;
    std::printf("projection presets at %d^3: divergence left (rms after / before), cost\n", n);
    std::printf("  %-24s %6s %9s %9s %9s %6s\n", "preset", "passes", "smooth %", "rough %", "ms", "xBal");
    for (size_t p = 0; p < std::size(preset_rows); ++p) {
        use(preset_rows[p]);
        std::printf("  %-24s %6lld %9.3f %9.3f %9.1f %6.2f\n", preset_rows[p].name,
                    static_cast<long long>(projection_pass_count(b.ctx->sim_ctx)), 100 * residual[p][0],
                    100 * residual[p][1], ms[p], ms[p] / ms[balanced]);
    }
}
BENCHMARK(BM_ProjectionPresets)->Arg(32)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);


}  // namespace
