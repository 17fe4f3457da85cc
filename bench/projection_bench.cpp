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
#include "pyrelith_simulator/solver/projection.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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
        chains->make(T::Pressure_Accumulate, F::R16F, cube(8), 1, true);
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

void BM_Projection(benchmark::State& state) {
    std::string error;
    if (!pyr_test::gl_make_current(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int n = static_cast<int>(state.range(0));
    Bench_Context b(n);
    for (int i = 0; i < 3; ++i) do_projection(*b.ctx);  // warm-up, programs built
    for (auto _ : state) {
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        do_projection(*b.ctx);
        glFinish();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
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

}  // namespace
