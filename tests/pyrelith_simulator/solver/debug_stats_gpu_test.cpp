// The debug window's whole-grid statistics on llvmpipe, against a CPU
// reference computed here from the uploaded texels.

#include "volume_chains.hpp"

#include "pyrelith_simulator/solver/debug_stats.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace debug_stats_gpu_test {

using N = Texture_Name;
using F = Internal_Texture_Format;
using S = Debug_Stat;
using P = Debug_Plain_Stat;

constexpr double two24 = 16777216.0;
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan_ = std::numeric_limits<float>::quiet_NaN();

// What the statistics should be, from the texels as the GPU holds them.
struct Reference {
    std::array<double, 13> sums{};  // in buffer order
    std::array<double, 7> squares{};
    std::array<float, 7> maxima;
    std::array<int, 6> region{};  // -min x, -min y, -min z, max x, y, z
    std::array<std::array<uint32_t, 40>, 7> sure_bins{};
    // Voxels whose value lies so close to a bin edge that float rounding may
    // put them either side: they may add to either of the two bins.
    std::array<std::array<uint32_t, 40>, 7> edge_bins{};
    size_t voxels = 0;

    Reference() {
        maxima.fill(-inf);
        region = {std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), std::numeric_limits<int>::min(),
                  std::numeric_limits<int>::min(), std::numeric_limits<int>::min(), std::numeric_limits<int>::min()};
    }
};

int bin_of(double v) {
    if (!(v > 0)) return 0;
    return static_cast<int>(std::clamp(std::log2(v) + 24.0, 0.0, 39.0));
}

Reference reference(std::array<int32_t, 3> n, const std::vector<float>& adv, const std::vector<float>& vel,
                    const std::vector<uint8_t>& collision) {
    Reference r;
    auto at = [&](int x, int y, int z) { return (static_cast<size_t>(z) * n[1] + y) * n[0] + x; };
    for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
            for (int x = 0; x < n[0]; ++x) {
                const size_t i = at(x, y, z);
                ++r.voxels;
                const double* u = nullptr;
                double uv[3] = {vel[4 * i], vel[4 * i + 1], vel[4 * i + 2]};
                u = uv;
                double curl[3] = {0, 0, 0}, div = 0;
                if (x > 0 && y > 0 && z > 0 && (collision[i] & 1)) {
                    double d[3][3] = {};  // d[axis][component]
                    for (int k = 0; k < 8; ++k) {
                        const int o[3] = {k & 1, (k >> 1) & 1, k >> 2};
                        const size_t j = at(x - 1 + o[0], y - 1 + o[1], z - 1 + o[2]);
                        for (int a = 0; a < 3; ++a)
                            for (int c = 0; c < 3; ++c) d[a][c] += (o[a] ? 1 : -1) * 0.25 * vel[4 * j + c];
                    }
                    curl[0] = d[1][2] - d[2][1];
                    curl[1] = d[2][0] - d[0][2];
                    curl[2] = d[0][1] - d[1][0];
                    div = std::abs(d[0][0] + d[1][1] + d[2][2]);
                }
                const double speed = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
                const double vort = std::sqrt(curl[0] * curl[0] + curl[1] * curl[1] + curl[2] * curl[2]);
                const double q[7] = {adv[4 * i], adv[4 * i + 1] / 1000.0, adv[4 * i + 2], adv[4 * i + 3],
                                     speed, div, vort};
                const double plain[6] = {u[0], u[1], u[2], curl[0], curl[1], curl[2]};
                auto add = [](double& s, double v) {
                    if (std::isfinite(v)) s += v;
                };
                for (int k = 0; k < 4; ++k) add(r.sums[k], q[k]);
                for (int k = 0; k < 6; ++k) add(r.sums[4 + k], plain[k]);
                for (int k = 4; k < 7; ++k) add(r.sums[6 + k], q[k]);
                for (int k = 0; k < 7; ++k) {
                    add(r.squares[k], q[k] * q[k]);
                    const float qf = static_cast<float>(q[k]);
                    if (std::isnan(qf) || std::isnan(r.maxima[k])) r.maxima[k] = nan_;
                    else r.maxima[k] = std::max(r.maxima[k], qf);
                    const int lo = bin_of(q[k] * (1 - 1e-5)), hi = bin_of(q[k] * (1 + 1e-5));
                    if (lo == hi) ++r.sure_bins[k][lo];
                    else ++r.edge_bins[k][lo], ++r.edge_bins[k][hi];
                }
                if (adv[4 * i] + adv[4 * i + 2] + adv[4 * i + 3] > 0) {
                    const int p[3] = {x, y, z};
                    for (int a = 0; a < 3; ++a) {
                        r.region[a] = std::max(r.region[a], -p[a]);
                        r.region[3 + a] = std::max(r.region[3 + a], p[a]);
                    }
                }
            }
    return r;
}

struct Debug_Stats_Gpu : pyr_test::Simulator_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    std::array<int32_t, 3> n{};
    std::vector<float> adv, vel;
    std::vector<uint8_t> collision;

    void SetUp() override {
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
    }
    void TearDown() override {
        if (ctx->sim_ctx.ssbo_stats != 0) glDeleteBuffers(1, &ctx->sim_ctx.ssbo_stats);
        chains.reset();
        Simulator_Test::TearDown();
    }
    size_t count() const { return static_cast<size_t>(n[0]) * n[1] * n[2]; }

    // Makes the three textures and uploads the fields; keeps the texels as
    // the textures hold them (half floats) for the reference.
    void upload(std::array<int32_t, 3> size, const std::vector<float>& a, const std::vector<float>& v,
                const std::vector<uint8_t>& c) {
        n = size;
        chains->make(N::Advection, F::RGBA16F, n, 2, true);
        chains->make(N::Velocity, F::RGBA16F, n, 2, true);
        chains->make(N::Collision0, F::R8UI, n, 1, false);
        chains->put_rgba(N::Advection, 0, a);
        chains->put_rgba(N::Velocity, 0, v);
        chains->put_bytes(N::Collision0, c);
        adv = chains->get_rgba(N::Advection);
        vel = chains->get_rgba(N::Velocity);
        collision = chains->get_bytes(N::Collision0);
    }

    Debug_Stats_Buffer run() {
        do_debug_stats(*ctx);
        return read_debug_stats(*ctx);
    }

    static void expect_near(double got, double want, double tolerance, const char* what, int k) {
        EXPECT_NEAR(got, want, tolerance) << what << " " << k;
    }

    void expect_matches(const Debug_Stats_Buffer& b, const Reference& r, bool exact_inputs) {
        const double tol = 2e-6 * static_cast<double>(r.voxels) * 4 + 1e-6;
        for (uint32_t k = 0; k < 7; ++k) {
            const S s = static_cast<S>(k);
            const double sum = debug_stats_fixed_to_double(b.sum(s));
            const double sq = debug_stats_fixed_to_double(b.sum_of_squares(s));
            const int slot = k < 4 ? static_cast<int>(k) : static_cast<int>(k) + 6;
            // The texels of the direct inputs are multiples of 2^-6, which the
            // fixed point holds exactly.
            if (exact_inputs && (s == S::Smoke || s == S::Fuel || s == S::Flames)) {
                EXPECT_EQ(b.sum(s), static_cast<int64_t>(r.sums[slot] * two24)) << "sum " << k;
                EXPECT_EQ(b.sum_of_squares(s), static_cast<int64_t>(r.squares[k] * two24)) << "square " << k;
            } else {
                expect_near(sum, r.sums[slot], tol * std::max(1.0, std::abs(r.sums[slot]) / r.voxels), "sum", k);
                expect_near(sq, r.squares[k], tol * std::max(1.0, r.squares[k] / r.voxels), "square", k);
            }
            const float m = debug_stats_decode_max(b.encoded_max(s));
            if (std::isnan(r.maxima[k])) {
                EXPECT_TRUE(std::isnan(m)) << "max " << k;
            } else if (std::isinf(r.maxima[k])) {
                EXPECT_EQ(m, r.maxima[k]) << "max " << k;
            } else {
                EXPECT_NEAR(m, r.maxima[k], 1e-5 * std::max(1.0f, std::abs(r.maxima[k]))) << "max " << k;
            }

            const uint32_t* h = b.histogram(s);
            uint64_t total = 0;
            for (uint32_t bin = 0; bin < 40; ++bin) {
                total += h[bin];
                EXPECT_GE(h[bin], r.sure_bins[k][bin]) << "histogram " << k << " bin " << bin;
                EXPECT_LE(h[bin], r.sure_bins[k][bin] + r.edge_bins[k][bin]) << "histogram " << k << " bin " << bin;
            }
            EXPECT_EQ(total, r.voxels) << "histogram " << k << " counts every voxel once";
        }
        for (uint32_t k = 0; k < 6; ++k) {
            const double sum = debug_stats_fixed_to_double(b.sum(static_cast<P>(k)));
            if (exact_inputs && k < 3) {
                EXPECT_EQ(b.sum(static_cast<P>(k)), static_cast<int64_t>(r.sums[4 + k] * two24)) << "velocity " << k;
            } else {
                expect_near(sum, r.sums[4 + k], tol * std::max(1.0, std::abs(r.sums[4 + k]) / r.voxels), "plain", k);
            }
        }
    }
};

// A pseudo-random but fixed pattern: integers in [lo, hi] from the index.
int pattern(size_t i, int salt, int lo, int hi) {
    uint32_t h = static_cast<uint32_t>(i) * 2654435761u + static_cast<uint32_t>(salt) * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return lo + static_cast<int>(h % static_cast<uint32_t>(hi - lo + 1));
}

// Smoke, fuel and flames inside a box, temperature everywhere, a signed
// velocity and a collision field with bit 0 clear in places (and values 2 and
// 3 to show only bit 0 counts). Sizes of 16k + 1 along an axis check that the
// last layer is covered.
TEST_F(Debug_Stats_Gpu, MixedFieldMatchesTheReference) {
    const std::array<std::array<int32_t, 3>, 4> sizes{{{16, 8, 4}, {17, 9, 3}, {33, 5, 17}, {32, 32, 32}}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << "x" << size[2]);
        const size_t voxels = static_cast<size_t>(size[0]) * size[1] * size[2];
        std::vector<float> a(4 * voxels), v(4 * voxels);
        std::vector<uint8_t> c(voxels);
        for (size_t i = 0; i < voxels; ++i) {
            const int x = static_cast<int>(i % size[0]), y = static_cast<int>(i / size[0] % size[1]),
                      z = static_cast<int>(i / (size[0] * size[1]));
            const bool inside = x >= 3 && x <= size[0] - 2 && y >= 1 && y <= 4 && z >= 1 && z <= size[2] - 1;
            a[4 * i + 0] = inside ? pattern(i, 1, 1, 128) / 64.0f : 0.0f;
            a[4 * i + 1] = static_cast<float>(pattern(i, 2, 0, 1500));
            a[4 * i + 2] = inside ? pattern(i, 3, 0, 96) / 64.0f : 0.0f;
            a[4 * i + 3] = inside ? pattern(i, 4, 0, 64) / 64.0f : 0.0f;
            for (int k = 0; k < 3; ++k) v[4 * i + k] = pattern(i, 5 + k, -192, 192) / 64.0f;
            const int cell = pattern(i, 9, 0, 9);
            c[i] = static_cast<uint8_t>(cell == 0 ? 0 : cell == 1 ? 2 : cell == 2 ? 3 : 1);
        }
        upload(size, a, v, c);
        const Reference r = reference(n, adv, vel, collision);
        const Debug_Stats_Buffer b = run();
        expect_matches(b, r, true);
        for (uint32_t k = 0; k < 6; ++k)
            EXPECT_EQ(debug_stats_decode_max(b.encoded_region(k)), static_cast<float>(r.region[k])) << "region " << k;
        chains.reset();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
    }
}

// Everything negative: the maxima are the negative values closest to zero,
// sums go below zero, and every voxel lands in bin 0; no voxel is occupied.
TEST_F(Debug_Stats_Gpu, NegativeValuesKeepTheirSignInSumsAndMaxima) {
    const std::array<int32_t, 3> size{16, 8, 4};
    const size_t voxels = 16 * 8 * 4;
    std::vector<float> a(4 * voxels), v(4 * voxels, 0.0f);
    std::vector<uint8_t> c(voxels, 1);
    for (size_t i = 0; i < voxels; ++i) {
        a[4 * i + 0] = -pattern(i, 1, 8, 64) / 64.0f;
        a[4 * i + 1] = -static_cast<float>(pattern(i, 2, 10, 900));
        a[4 * i + 2] = -pattern(i, 3, 1, 64) / 64.0f;
        a[4 * i + 3] = -pattern(i, 4, 1, 64) / 64.0f;
    }
    upload(size, a, v, c);
    const Reference r = reference(n, adv, vel, collision);
    const Debug_Stats_Buffer b = run();
    expect_matches(b, r, true);
    EXPECT_LT(b.sum(S::Smoke), 0);
    EXPECT_LT(debug_stats_decode_max(b.encoded_max(S::Smoke)), 0.0f);
    EXPECT_FLOAT_EQ(debug_stats_decode_max(b.encoded_max(S::Smoke)), -8.0f / 64.0f);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(b.histogram(static_cast<S>(k))[0], voxels);
    // No voxel is occupied: the region keeps its cleared words.
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(b.encoded_region(k), 0u);
}

// A zero field: sums 0, maxima 0, every voxel in bin 0.
TEST_F(Debug_Stats_Gpu, ZeroFieldPutsEveryVoxelInBinZero) {
    const std::array<int32_t, 3> size{16, 16, 16};
    const size_t voxels = 16 * 16 * 16;
    upload(size, std::vector<float>(4 * voxels, 0.0f), std::vector<float>(4 * voxels, 0.0f),
           std::vector<uint8_t>(voxels, 1));
    const Debug_Stats_Buffer b = run();
    for (uint32_t k = 0; k < 7; ++k) {
        const S s = static_cast<S>(k);
        EXPECT_EQ(b.sum(s), 0);
        EXPECT_EQ(b.sum_of_squares(s), 0);
        EXPECT_EQ(debug_stats_decode_max(b.encoded_max(s)), 0.0f);
        EXPECT_EQ(b.histogram(s)[0], voxels);
    }
    // A second run starts from a cleared buffer.
    const Debug_Stats_Buffer again = run();
    EXPECT_EQ(again.histogram(S::Smoke)[0], voxels);
}

// Values that are not finite: they add nothing to the sums, show in the
// maxima (NaN wins, +Inf beats every finite value) and count in bin 0 (NaN,
// -Inf) or the last bin (+Inf).
TEST_F(Debug_Stats_Gpu, NanAndInfinityShowInMaximaAndBinsButNotSums) {
    const std::array<int32_t, 3> size{16, 8, 4};
    const size_t voxels = 16 * 8 * 4;
    std::vector<float> a(4 * voxels), v(4 * voxels, 0.0f);
    std::vector<uint8_t> c(voxels, 1);
    for (size_t i = 0; i < voxels; ++i) {
        a[4 * i + 0] = pattern(i, 1, 1, 64) / 64.0f;
        a[4 * i + 1] = 300.0f;
        a[4 * i + 2] = pattern(i, 3, 1, 64) / 64.0f;
        a[4 * i + 3] = pattern(i, 4, 1, 64) / 64.0f;
    }
    a[4 * 17 + 2] = nan_;    // fuel
    a[4 * 40 + 3] = inf;     // flames
    a[4 * 41 + 0] = -inf;    // smoke
    a[4 * 300 + 0] = inf;    // smoke
    upload(size, a, v, c);
    const Reference r = reference(n, adv, vel, collision);
    const Debug_Stats_Buffer b = run();
    expect_matches(b, r, true);
    EXPECT_TRUE(std::isnan(debug_stats_decode_max(b.encoded_max(S::Fuel))));
    EXPECT_EQ(debug_stats_decode_max(b.encoded_max(S::Flames)), inf);
    EXPECT_EQ(debug_stats_decode_max(b.encoded_max(S::Smoke)), inf);
    EXPECT_EQ(b.histogram(S::Flames)[39], 1u);
    EXPECT_EQ(b.histogram(S::Smoke)[39], 1u);
    EXPECT_EQ(b.histogram(S::Smoke)[0], 1u);  // -Inf
    EXPECT_EQ(b.histogram(S::Fuel)[0], 1u);   // NaN
}

// The encoding keeps order across signs, zeros and infinities and decodes
// back to the same value.
TEST(Debug_Stats_Encoding, MaximaEncodingPreservesOrderAndRoundTrips) {
    const float values[] = {-inf, -1e30f, -2.5f, -1.0f, -1e-30f, -0.0f, 0.0f, 1e-30f, 0.75f, 1.0f, 3e38f, inf};
    for (size_t i = 0; i < std::size(values); ++i) {
        const uint32_t e = debug_stats_encode_max(values[i]);
        EXPECT_EQ(std::bit_cast<uint32_t>(debug_stats_decode_max(e)), std::bit_cast<uint32_t>(values[i])) << values[i];
        if (i > 0) {
            EXPECT_LT(debug_stats_encode_max(values[i - 1]), e) << values[i - 1] << " < " << values[i];
        }
    }
    EXPECT_GT(debug_stats_encode_max(nan_), debug_stats_encode_max(inf));
    // Fixed point: low word first, two's complement, 24 fractional bits.
    Debug_Stats_Buffer b;
    b.words[0] = 0xFF800000u;  // -0.5 * 2^24 as a 64-bit integer
    b.words[1] = 0xFFFFFFFFu;
    EXPECT_EQ(debug_stats_fixed_to_double(b.sum(S::Smoke)), -0.5);
    b.words[20] = 0u;  // speed's sum: 2^32 / 2^24 = 256
    b.words[21] = 1u;
    EXPECT_EQ(debug_stats_fixed_to_double(b.sum(S::Speed)), 256.0);
}

}  // namespace debug_stats_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
