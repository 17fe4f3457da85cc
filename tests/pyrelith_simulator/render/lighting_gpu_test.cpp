// The volume lighting on llvmpipe: a directional light over a uniform slab
// against a CPU reference of the same march, shadows behind a blob, the
// shortcuts (no octaves, no density nearby, the initial-only pass), the
// occlusion cache, a spot without penumbra, the separable blur against a CPU
// blur, and the particle colours packed into the accumulation grid.

#include "particles_pool_fixture.hpp"
#include "render_gpu_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/frame/simulation_driver.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "pyrelith_simulator/render/lighting.hpp"
#include "pyrelith_simulator/render/lighting_mips.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace lighting_gpu_test {

using T = Texture_Name;
using F = Internal_Texture_Format;
using A = Texture_Addressing_Mode;
using v3 = std::array<float, 3>;

// A scalar volume of edge `n` read the way the lighting program samples:
// texels outside read as zero, and a position p of the full grid (edge
// `full`) is filtered linearly at p / full of this level.
struct Level {
    int n = 0;
    std::vector<float> v;
    float at(int x, int y, int z) const {
        if (x < 0 || y < 0 || z < 0 || x >= n || y >= n || z >= n) return 0.0f;
        return v[static_cast<size_t>((z * n + y) * n + x)];
    }
    float sample(v3 p, int full) const {
        float u[3];
        int i0[3];
        for (int a = 0; a < 3; ++a) {
            u[a] = p[a] / static_cast<float>(full) * static_cast<float>(n) - 0.5f;
            i0[a] = static_cast<int>(std::floor(u[a]));
            u[a] -= static_cast<float>(i0[a]);
        }
        float sum = 0.0f;
        for (int k = 0; k < 8; ++k) {
            const int dx = k & 1, dy = (k >> 1) & 1, dz = (k >> 2) & 1;
            const float w = (dx ? u[0] : 1 - u[0]) * (dy ? u[1] : 1 - u[1]) * (dz ? u[2] : 1 - u[2]);
            sum += w * at(i0[0] + dx, i0[1] + dy, i0[2] + dz);
        }
        return sum;
    }
    Level half() const {
        Level h{n / 2, std::vector<float>(static_cast<size_t>(n / 2) * (n / 2) * (n / 2))};
        for (int z = 0; z < h.n; ++z)
            for (int y = 0; y < h.n; ++y)
                for (int x = 0; x < h.n; ++x) {
                    float s = 0;
                    for (int k = 0; k < 8; ++k) s += at(2 * x + (k & 1), 2 * y + ((k >> 1) & 1), 2 * z + ((k >> 2) & 1));
                    h.v[static_cast<size_t>((z * h.n + y) * h.n + x)] = s / 8.0f;
                }
        return h;
    }
};

float smoothstep(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

struct Lighting_Gpu : pyr_test::Simulator_Test {
    static constexpr int n = 32;
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    Level density;
    std::array<Level, 4> mips;  // n/2 .. n/16

    void make(T name, F f, std::array<int32_t, 3> s, int count, A a) {
        ctx->textures[static_cast<size_t>(name)] =
            make_texture_chain(name, f, s[0], s[1], s[2], true, a, false, static_cast<Swap_Chain_Size>(count));
        chains->made.push_back(name);
    }
    void fill(T name, int64_t offset, float value) {
        const float v[4] = {value, value, value, value};
        glClearTexImage(chains->handle(name, offset), 0, GL_RGBA, GL_FLOAT, v);
    }

    void SetUp() override {
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        make(T::Advection, F::RGBA16F, {n, n, n}, 2, A::Border);
        const std::array<T, 4> mip_names{T::Mip0, T::Mip1, T::Mip2, T::Mip3};
        for (int k = 0; k < 4; ++k) make(mip_names[k], F::RGBA16F, {n >> (k + 1), n >> (k + 1), n >> (k + 1)}, 2, A::Border);
        make(T::Shadow, F::RGBA16F, {n, n, n}, 1, A::Clamp);
        make(T::Velocity, F::RGBA16F, {n, n, n}, 2, A::Clamp);
        ctx->textures[static_cast<size_t>(T::Render_Sky_Palette)] = make_texture_chain(
            T::Render_Sky_Palette, F::RGBA32F, 16, 16, 0, false, A::Clamp, false, Swap_Chain_Size::Single);
        chains->made.push_back(T::Render_Sky_Palette);
        const float zero[4] = {0, 0, 0, 0};
        glClearTexImage(chains->handle(T::Render_Sky_Palette), 0, GL_RGBA, GL_FLOAT, zero);
        for (T t : {T::Shadow, T::Velocity}) fill(t, 0, 0.0f);
        fill(T::Velocity, 1, 0.0f);
        set_density([](int, int, int) { return 0.0f; });

        Simulation_Context& s = ctx->sim_ctx;
        s.num_voxels = {n, n, n};
        s.voxel_size = 0.1f;
        s.lighting_quality_multiplier = 1;
        s.cam_f = {0, 0, 0};  // occupancy lattices centred on the voxel
        s.cam_pos = {0, 0, 100};
        Shading_Context& sh = ctx->shading_ctx;
        sh.shadowing_intensity = 100;
        sh.shapes_shadowing_intensity = 0;
        sh.shadow_softness = 0;
        sh.max_shadow_density = 10;
        sh.extinction_color = {0, 0, 0};
        sh.powder_intensity = 0;
        sh.mopf_attenuation = 50;
        sh.mopf_contribution = 50;
        sh.mopf_phase_attenuation = 50;
        sh.mopf_phase_excentricity = 0;
        sh.mopf_octaves = 1;
        sh.masking_low_freq = sh.masking_med_freq = sh.masking_hi_freq = 100;
        sh.shadowing_scattering = 0;
    }
    void TearDown() override {
        chains.reset();
        Simulator_Test::TearDown();
    }

    // Density in channel x of the voxel data and the mips built from it.
    void set_density(const std::function<float(int, int, int)>& d) {
        density = {n, std::vector<float>(static_cast<size_t>(n) * n * n)};
        std::vector<float> rgba(static_cast<size_t>(n) * n * n * 4, 0.0f);
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const auto i = static_cast<size_t>((z * n + y) * n + x);
                    density.v[i] = rgba[4 * i] = d(x, y, z);
                }
        chains->put_rgba(T::Advection, 1, rgba);
        const std::array<T, 4> mip_names{T::Mip0, T::Mip1, T::Mip2, T::Mip3};
        Level prev = density;
        for (int k = 0; k < 4; ++k) {
            mips[k] = prev.half();
            prev = mips[k];
            std::vector<float> m(mips[k].v.size() * 4, 0.0f);
            for (size_t i = 0; i < mips[k].v.size(); ++i) m[4 * i] = mips[k].v[i];
            chains->put_rgba(mip_names[k], 0, m);
        }
    }

    std::vector<float> shadow() {
        glFinish();
        return chains->get_rgba(T::Shadow);
    }
    static size_t texel(int x, int y, int z) { return 4 * static_cast<size_t>((z * n + y) * n + x); }

    // `view` is the camera's forward direction: the lattice leans a quarter
    // of its spacing towards it.
    float occupancy(v3 index, int k, v3 view = {0, 0, 0}) const {
        const float r = static_cast<float>(2 << k);
        float sum = 0;
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const v3 p{index[0] + 0.5f + view[0] * r * 0.25f + dx * r,
                               index[1] + 0.5f + view[1] * r * 0.25f + dy * r,
                               index[2] + 0.5f + view[2] * r * 0.25f + dz * r};
                    sum += std::clamp(4.0f * density.sample(p, n), 0.0f, 1.0f);
                }
        return smoothstep(0.2f, 1.0f, sum / 27.0f);
    }

    // The directional light's march and scattering for one voxel, with the
    // fixture's settings (no shapes, no powder, view from viewpos).
    v3 reference_directional(std::array<int, 3> voxel, v3 dir, v3 colour) const {
        const Lighting_Common_Uniforms u = lighting_common_uniforms(ctx->sim_ctx, ctx->shading_ctx);
        const float maxD = u.max_shadow_density;
        v3 pos{float(voxel[0]), float(voxel[1]), float(voxel[2])};
        const v3 index = pos;
        v3 step_dir{2 * dir[0], 2 * dir[1], 2 * dir[2]};
        float multiplier = 2;
        float t_near = -1e30f, t_far = 1e30f;
        for (int a = 0; a < 3; ++a) {
            const float o = pos[a] - n / 2.0f, h = (n + 1) / 2.0f;
            float t1 = -999999.0f, t2 = 999999.0f;
            if (std::abs(dir[a]) >= 1e-12f) {
                t1 = (-h - o) / dir[a];
                t2 = (h - o) / dir[a];
            }
            t_near = std::max(t_near, std::min(t1, t2));
            t_far = std::min(t_far, std::max(t1, t2));
        }
        const float distance = t_near > 0 ? t_near : t_far;
        float step_length = std::max(std::hypot(step_dir[0], step_dir[1], step_dir[2]), 0.01f);
        float stepped = step_length * 4;
        const float range = 0.35f * n + (0.075f * n - 0.35f * n) * (u.spread / 2.5f);
        float integrated = 0.25f * occupancy(index, 2);
        for (int a = 0; a < 3; ++a) pos[a] -= step_dir[a];
        float old = 0;
        for (int stage = 0; stage < 5; ++stage) {
            const float limit = stage == 4 ? 1000.0f : range * float(1 << stage);
            const float offset = stage == 0 ? 0.5f : float(1 << (stage - 1));
            while (stepped < std::min(limit, distance) + step_length) {
                const v3 p{pos[0] + offset, pos[1] + offset, pos[2] + offset};
                const float d = stage == 0 ? density.sample(p, n) : mips[stage - 1].sample(p, n);
                const float s = std::min(maxD, d) * u.shadowing_intensity * multiplier;
                integrated += (old + s) / 2;
                old = s;
                for (int a = 0; a < 3; ++a) {
                    pos[a] += step_dir[a];
                    step_dir[a] *= 1.05f;
                }
                stepped += step_length;
                step_length *= 1.05f;
                multiplier *= 1.05f;
            }
        }
        v3 view{};
        float len = 0;
        for (int a = 0; a < 3; ++a) {
            view[a] = u.viewpos[a] - pos[a];
            len += view[a] * view[a];
        }
        float cos_theta = 0;
        for (int a = 0; a < 3; ++a) cos_theta += -view[a] / std::sqrt(len) * dir[a];
        v3 light{};
        float oa = 1, ob = 1, oc = 1;
        for (int k = 0; k < u.mopf_octaves; ++k) {
            const float g = u.mopf_phase_excentricity * oc;
            const float t = std::pow(std::clamp(cos_theta, 0.0f, 1.0f), 1.5f);
            const float hg = 0.7853982f * (1 - g * g) / (1 + g * g - 2 * g * t);
            for (int a = 0; a < 3; ++a)
                light[a] += ob * colour[a] * hg * std::exp(-integrated * oa * u.extinction_color[a]);
            oa *= u.mopf_attenuation;
            ob *= u.mopf_contribution;
            oc *= 1 - u.mopf_phase_attenuation;
        }
        return light;
    }
};

TEST_F(Lighting_Gpu, DirectionalLightOverASlabMatchesTheReferenceMarch) {
    // The upper half holds density; the light shines down from +z, so light
    // fades with depth into the slab.
    set_density([](int, int, int z) { return z >= n / 2 ? 0.125f : 0.0f; });
    ctx->sim_ctx.particles_data.has_particles = true;  // march every voxel
    Shading_Context& sh = ctx->shading_ctx;
    sh.mopf_octaves = 2;
    sh.mopf_phase_excentricity = 40;
    sh.extinction_color = {0.0f, 0.25f, 0.5f};
    const Directional_Light_Data light{0.0f, 90.0f, 1.0f, {1.0f, 0.5f, 2.0f}, 0.0f};
    sh.lights_data = {light};
    do_lighting(*ctx, {});
    const std::vector<float> s = shadow();

    const v3 dir = light_direction(0.0f, 90.0f);
    for (int z = 0; z < n; ++z) {
        for (std::array<int, 2> xy : {std::array<int, 2>{16, 16}, std::array<int, 2>{3, 28}}) {
            const v3 want = reference_directional({xy[0], xy[1], z}, dir, light.color);
            for (int c = 0; c < 3; ++c) {
                const float got = s[texel(xy[0], xy[1], z) + c];
                EXPECT_NEAR(got, want[c], 0.02f * want[c] + 2e-3f) << "z " << z << " channel " << c;
            }
        }
    }
    // The profile itself: deeper into the slab is darker (the march steps
    // two voxels at a time, so neighbouring layers can tie or swap).
    for (int z = n / 2 + 4; z < n - 4; ++z) EXPECT_LT(s[texel(16, 16, z - 4)], s[texel(16, 16, z)]) << z;
    EXPECT_LT(s[texel(16, 16, n / 2)], 0.5f * s[texel(16, 16, n - 1)]);
}

TEST_F(Lighting_Gpu, ShadowsDarkenTheFarSideOfABlob) {
    const float c = n / 2.0f - 0.5f;
    set_density([c](int x, int y, int z) {
        const float r = std::hypot(x - c, y - c, z - c);
        return r < 7.0f ? 0.5f : 0.0f;
    });
    ctx->shading_ctx.lights_data = {Directional_Light_Data{90.0f, 0.0f, 1.0f, {1, 1, 1}, 0.0f}};  // from +x
    do_lighting(*ctx, {});
    const std::vector<float> s = shadow();
    for (int d : {3, 5}) {
        const float lit = s[texel(n / 2 + d, n / 2, n / 2)], far = s[texel(n / 2 - 1 - d, n / 2, n / 2)];
        EXPECT_GT(lit, 0.0f);
        EXPECT_LT(far, 0.5f * lit) << d;
    }
    for (float v : s) ASSERT_TRUE(std::isfinite(v));
}

TEST_F(Lighting_Gpu, ZeroOctavesAddNoLight) {
    set_density([](int, int, int z) { return z >= n / 2 ? 0.25f : 0.0f; });
    ctx->shading_ctx.mopf_octaves = 0;
    Spot_Light_Data spot{};
    spot.position = {1.6f, 1.6f, 3.0f};
    spot.elevation = 90.0f;
    spot.cone_angle = 60;
    spot.penumbra_angle = 10;
    spot.penumbra_ramp = 1;
    spot.intensity = 1;
    spot.color = {1, 1, 1};
    const Light_Data lights[] = {Directional_Light_Data{0, 90, 1, {1, 1, 1}, 0},
                                 Point_Light_Data{{1.6f, 1.6f, 3.0f}, 1, 0.1f, {1, 1, 1}}, spot};
    for (const Light_Data& l : lights) {
        ctx->shading_ctx.lights_data = {l};
        do_lighting(*ctx, {});
        const std::vector<float> s = shadow();
        float max_rgb = 0, max_a = 0;
        for (size_t i = 0; i < s.size(); i += 4) {
            max_rgb = std::max({max_rgb, std::abs(s[i]), std::abs(s[i + 1]), std::abs(s[i + 2])});
            max_a = std::max(max_a, s[i + 3]);
        }
        EXPECT_EQ(max_rgb, 0.0f) << "light " << l.index();
        EXPECT_GT(max_a, 0.0f);  // the occlusion density is still written
    }
}

TEST_F(Lighting_Gpu, NoDensityNearbyIsOpticalDepthTen) {
    // An empty volume: nothing is marched, every voxel sits behind depth 10.
    // The light is the sky's sun, so its colour comes from the palette.
    Shading_Context& sh = ctx->shading_ctx;
    sh.extinction_color = {0.9f, 0.9f, 0.9f};  // extinction 0.1: exp(-1)
    const Directional_Light_Data sun{20.0f, 40.0f, 2.0f, {1.0f, 0.5f, 0.25f}, 100.0f};
    sh.skybox_data.has_sun = true;
    sh.skybox_data.sun_light_data = sun;
    sh.lights_data = {sun};
    const float palette[4] = {0.5f, 2.0f, 4.0f, 1.0f};
    glTextureSubImage2D(chains->handle(T::Render_Sky_Palette), 0, 0, 0, 1, 1, GL_RGBA, GL_FLOAT, palette);
    fill(T::Shadow, 0, 50.0f);
    do_lighting(*ctx, {});
    const std::vector<float> s = shadow();
    const float k = 0.7853982f * std::exp(-1.0f) * 2.0f;
    const v3 want{0.5f * k, 1.0f * k, 1.0f * k};
    for (std::array<int, 3> v : {std::array<int, 3>{0, 0, 0}, {16, 7, 30}, {31, 31, 31}})
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(s[texel(v[0], v[1], v[2]) + c], want[c], 4e-3f * want[c]) << c;
}

TEST_F(Lighting_Gpu, OcclusionCacheHoldsTheLargestShadowOverLights) {
    const float c = n / 2.0f - 0.5f;
    set_density([c](int x, int y, int z) { return std::hypot(x - c, y - c, z - c) < 8.0f ? 0.5f : 0.0f; });
    Shading_Context& sh = ctx->shading_ctx;
    const Light_Data from_x = Directional_Light_Data{90, 0, 1, {1, 1, 1}, 0};
    const Light_Data from_y = Directional_Light_Data{0, 30, 1, {1, 1, 1}, 0};
    const Light_Data ambient = Ambient_Light_Data{1, {1, 1, 1}, 50, {1, 1, 1}, 0};
    const Lighting_Options cache{.occlusion_cache = true};
    auto run = [&](std::vector<Light_Data> lights) {
        fill(T::Shadow, 0, 50.0f);  // nothing of this may survive
        sh.lights_data = std::move(lights);
        do_lighting(*ctx, cache);
        return shadow();
    };
    const std::vector<float> a = run({from_x}), b = run({from_y});
    const std::vector<float> both = run({ambient, from_x, ambient, from_y});
    size_t differ = 0;
    for (size_t i = 0; i < both.size(); i += 4) {
        const float want = std::max(a[i], b[i]);
        differ += std::abs(a[i] - b[i]) > 0.05f;
        for (size_t ch = 0; ch < 4; ++ch) ASSERT_NEAR(both[i + ch], want, 1e-3f * want + 1e-4f) << i / 4;
        ASSERT_LT(both[i], 10.0f);
    }
    EXPECT_GT(differ, 100u);  // the two lights shadow different voxels
}

TEST_F(Lighting_Gpu, InitialOnlyPassWhenEveryLightIsSkipped) {
    const float c = n / 2.0f - 0.5f;
    set_density([c](int x, int y, int z) { return std::hypot(x - c, y - c, z - c) < 6.0f ? 1.0f : 0.0f; });
    auto run = [&](std::vector<Light_Data> lights, Lighting_Options options) {
        fill(T::Shadow, 0, 50.0f);
        ctx->shading_ctx.lights_data = std::move(lights);
        do_lighting(*ctx, options);
        return shadow();
    };
    const std::vector<float> none = run({}, {});
    const std::vector<float> skipped =
        run({Directional_Light_Data{0, 90, 1, {1, 1, 1}, 0}, Point_Light_Data{{1, 1, 1}, 1, 0, {1, 1, 1}}},
            {.skip_direct = true});
    const float norm = 1.0f / 3.001f;
    for (std::array<int, 3> v : {std::array<int, 3>{16, 16, 16}, {22, 16, 16}, {16, 10, 20}, {2, 2, 2}}) {
        const size_t i = texel(v[0], v[1], v[2]);
        const v3 index{float(v[0]), float(v[1]), float(v[2])};
        const float alpha = (occupancy(index, 2) + occupancy(index, 1) + occupancy(index, 0)) * norm;
        for (const auto* s : {&none, &skipped}) {
            EXPECT_EQ((*s)[i], 0.0f);
            EXPECT_EQ((*s)[i + 1], 0.0f);
            EXPECT_EQ((*s)[i + 2], 0.0f);
            EXPECT_NEAR((*s)[i + 3], alpha, 2e-3f) << v[0] << " " << v[1] << " " << v[2];
        }
    }
    EXPECT_GT(none[texel(16, 16, 16) + 3], 0.3f);
    EXPECT_EQ(none[texel(2, 2, 2) + 3], 0.0f);
    EXPECT_EQ(none, skipped);
}

// The occupancy densities of the first pass (its alpha) at every lit voxel
// against the CPU lattice, at each quality multiplier: the lattices lean
// towards an oblique view, and the uneven volume reaches the box walls and
// corners, where the lattices leave the grid. At q = 1 the widest lattice and
// at q = 4 the finest are too large for a group to share; the others come
// from the group's shared taps.
TEST_F(Lighting_Gpu, OccupancyOfEveryLitVoxelMatchesTheLatticeAtEachQuality) {
    set_density([](int x, int y, int z) {
        const float wave = 0.5f + 0.5f * std::sin(0.7f * x + 0.3f * y) * std::cos(0.45f * z - 0.2f * x);
        const float lump = std::max(0.0f, 1.0f - std::hypot(x - 9.0f, y - 20.0f, z - 6.0f) / 8.0f);
        const bool wall = x == 0 || y == n - 1 || z == 0;
        return (x + 2 * y + 3 * z) % 7 == 0 || wall ? 0.6f * wave : 2.0f * lump * wave + 0.1f * wave;
    });
    const v3 view{0.48f, -0.6f, 0.64f};
    ctx->sim_ctx.cam_f = view;
    const float norm = 1.0f / 3.001f;
    for (int q : {1, 2, 4}) {
        ctx->sim_ctx.lighting_quality_multiplier = q;
        fill(T::Shadow, 0, 50.0f);
        ctx->shading_ctx.lights_data = {};
        do_lighting(*ctx, {});
        const std::vector<float> s = shadow();
        float largest = 0, peak = 0;
        const int lit = n / q;
        for (int z = 0; z < lit; ++z)
            for (int y = 0; y < lit; ++y)
                for (int x = 0; x < lit; ++x) {
                    const v3 index{float(x * q), float(y * q), float(z * q)};
                    const float want =
                        (occupancy(index, 2, view) + occupancy(index, 1, view) + occupancy(index, 0, view)) * norm;
                    const float got = s[texel(x, y, z) + 3];
                    largest = std::max(largest, std::abs(got - want));
                    peak = std::max(peak, want);
                    ASSERT_NEAR(got, want, 2e-3f) << "q " << q << " at " << x << " " << y << " " << z;
                }
        // The scene is not trivially empty or full at any lattice size.
        EXPECT_GT(peak, 0.5f) << q;
        std::printf("q %d: largest occupancy difference %g\n", q, largest);
    }
}

TEST_F(Lighting_Gpu, SpotWithoutPenumbraStaysFinite) {
    // A spot exactly at a voxel, no bulb, no penumbra: both divisions the
    // program guards are met at once.
    ctx->sim_ctx.particles_data.has_particles = true;
    Spot_Light_Data spot{};
    spot.position = {1.6f, 1.6f, 1.6f};  // voxel (16, 16, 16)
    spot.elevation = 90.0f;              // "dir" points up: the lit cone is below the light
    spot.cone_angle = 60;
    spot.penumbra_angle = 0;
    spot.penumbra_ramp = 2;
    spot.intensity = 1;
    spot.color = {1, 1, 1};
    ctx->shading_ctx.lights_data = {spot};
    do_lighting(*ctx, {});
    const std::vector<float> s = shadow();
    size_t lit = 0, dark = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        ASSERT_TRUE(std::isfinite(s[i])) << i;
        if (i % 4 == 0) (s[i] > 0 ? lit : dark) += 1;
    }
    EXPECT_GT(s[texel(16, 16, 6)], 0.0f);  // on the axis, inside the cone
    EXPECT_EQ(s[texel(26, 16, 15)], 0.0f);  // beside the light, outside
    EXPECT_GT(lit, 100u);
    EXPECT_GT(dark, 100u);
}

TEST_F(Lighting_Gpu, NonFiniteDensityLightsNothing) {
    // A NaN voxel in the middle of a slab: every ray through it integrates
    // NaN, and those voxels are stored as 0 instead of poisoning the render.
    set_density([](int x, int y, int z) {
        return x == 16 && y == 16 && z == 20 ? std::numeric_limits<float>::quiet_NaN() : z >= 16 ? 0.25f : 0.0f;
    });
    ctx->shading_ctx.lights_data = {Directional_Light_Data{0, 90, 1, {1, 1, 1}, 0}};
    do_lighting(*ctx, {});
    const std::vector<float> s = shadow();
    for (size_t i = 0; i < s.size(); ++i) ASSERT_FALSE(std::isnan(s[i])) << i / 4;
    EXPECT_EQ(s[texel(16, 16, 18)], 0.0f);  // below the NaN voxel
    EXPECT_GT(s[texel(4, 4, 18)], 0.0f);    // away from it
}

TEST_F(Lighting_Gpu, BlurOfTheLitCornerMatchesACpuBlur) {
    const float c = n / 2.0f - 0.5f;
    set_density([c](int x, int y, int z) { return std::hypot(x - c, y - c, z - c) < 9.0f ? 0.5f : 0.0f; });
    ctx->shading_ctx.lights_data = {Directional_Light_Data{90, 20, 1, {1, 1, 1}, 0}};
    // A lit corner (which ends the blur in the lighting volume through Mip0's
    // second texture) and the whole volume (which goes through Velocity's
    // second texture and is copied back); radius 3 both times.
    struct Case {
        int q;
        float scattering;
    };
    for (const Case k : {Case{2, 0.6f}, Case{1, 0.3f}}) {
        SCOPED_TRACE(k.q);
        ctx->sim_ctx.lighting_quality_multiplier = k.q;
        ctx->shading_ctx.shadowing_scattering = 0;
        fill(T::Shadow, 0, 7.0f);
        do_lighting(*ctx, {});
        const std::vector<float> sharp = shadow();

        ctx->shading_ctx.shadowing_scattering = k.scattering;  // radius scattering / (q x 0.1) = 3
        fill(T::Shadow, 0, 7.0f);
        // The blur's scratch volumes hold what the solver and the last
        // scattering left in them.
        fill(T::Velocity, 1, 9.0f);
        fill(T::Mip0, 1, 9.0f);
        do_lighting(*ctx, {});
        const std::vector<float> blurred = shadow();

        const int m = n / k.q, r = 3;
        std::vector<float> ref(sharp);
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<float> out(ref.size(), 0.0f);
            for (int z = 0; z < m; ++z)
                for (int y = 0; y < m; ++y)
                    for (int x = 0; x < m; ++x)
                        for (int ch = 0; ch < 4; ++ch) {
                            float sum = 0, weights = 0;
                            for (int i = -r; i <= r; ++i) {
                                std::array<int, 3> p{x, y, z};
                                p[axis] += i;
                                const float w = std::pow(1.0f - std::abs(i) / float(r + 1), 3.0f);
                                weights += w;
                                if (p[axis] >= 0 && p[axis] < m) sum += w * ref[texel(p[0], p[1], p[2]) + ch];
                            }
                            out[texel(x, y, z) + ch] = sum / weights;
                        }
            ref = out;
        }
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    for (int ch = 0; ch < 4; ++ch) {
                        const size_t i = texel(x, y, z) + ch;
                        ASSERT_NEAR(blurred[i], ref[i], 0.01f * std::abs(ref[i]) + 1e-3f) << x << " " << y << " " << z;
                    }
        if (k.q > 1) {
            // Outside the lit corner everything is cleared.
            EXPECT_EQ(blurred[texel(m, 0, 0)], 0.0f);
            EXPECT_EQ(blurred[texel(n - 1, n - 1, n - 1) + 3], 0.0f);
        }
    }
}

TEST_F(Lighting_Gpu, BlurRadiusBelowHalfCopiesAndHugeRadiiStayBounded) {
    std::vector<float> v(static_cast<size_t>(n) * n * n * 4);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>((i * 37) % 101) / 8.0f;
    chains->put_rgba(T::Shadow, 0, v);
    const std::vector<float> input = chains->get_rgba(T::Shadow);
    for (float radius : {0.4f, std::numeric_limits<float>::quiet_NaN(), 1e30f}) {
        set_uniform_f32(*ctx, Program_Type::Lighting_X_Blur, "radius", radius);
        const Texture_Binding to[] = {{T::Velocity, 1}};
        bind_textures(*ctx, {}, to);
        texture_bind_image_read_only(*ctx, T::Shadow, 1, 0);
        execute_compute(*ctx, Program_Type::Lighting_X_Blur, n, n, n, true);
        const std::vector<float> out = chains->get_rgba(T::Velocity, 1);
        if (radius < 1.0f || std::isnan(radius)) {
            EXPECT_EQ(out, input) << radius;
        } else {
            // Radius 64 over 32 texels: every texel of a row becomes a
            // weighted mean of its row, finite and within the row's range.
            for (float x : out) ASSERT_TRUE(std::isfinite(x) && x >= 0.0f && x <= 12.5f);
        }
    }
}

TEST_F(Lighting_Gpu, PointFalloffAndAmbientAddUp) {
    // An empty volume marched anyway: no optical depth, so the light is the
    // colour times the phase (pi / 4 with no excentricity) times the falloff.
    ctx->sim_ctx.particles_data.has_particles = true;
    const Point_Light_Data point{{1.6f, 1.6f, 1.6f}, 1.0f, 0.0f, {1.0f, 0.5f, 0.25f}};  // at voxel (16, 16, 16)
    Point_Light_Data bulb = point;
    bulb.bulb_size = 2.0f;
    const Ambient_Light_Data ambient{2.0f, {1.0f, 0.5f, 0.25f}, 50.0f, {0, 0, 0}, 0.0f};
    const float phase = 0.7853982f;
    // Ambient without density around: no gradient, so half way between the
    // ambient and the (black) occlusion colour, at twice the intensity.
    const float amb = 2.0f * (1.0f - std::acos(0.0f) / 3.1415f);
    const float falloff0 = 2000.0f / (100.0f + 10.0f * 10.0f);                          // 10 voxels away
    const float falloff2 = 2000.0f / (68.0f + 8.0f * std::sqrt(68.0f));                 // 8 from the bulb
    struct Case {
        std::vector<Light_Data> lights;
        float point_gain, ambient_gain;
    };
    const Case cases[] = {
        {{point}, phase * falloff0, 0.0f},
        {{bulb}, phase * falloff2, 0.0f},
        {{ambient}, 0.0f, amb},
        {{point, ambient}, phase * falloff0, amb},  // lights add up
    };
    for (const Case& k : cases) {
        ctx->shading_ctx.lights_data = k.lights;
        do_lighting(*ctx, {});
        const std::vector<float> s = shadow();
        const v3 colour{1.0f, 0.5f, 0.25f};
        for (int c = 0; c < 3; ++c) {
            const float want = colour[c] * k.point_gain + 2.0f * colour[c] * k.ambient_gain;
            EXPECT_NEAR(s[texel(26, 16, 16) + c], want, 3e-3f * want) << k.lights.size() << " " << c;
        }
    }
}

TEST_F(Lighting_Gpu, OcclusionCacheApplication) {
    std::vector<float> light(static_cast<size_t>(n) * n * n * 4), cache(light.size());
    for (size_t i = 0; i < light.size(); ++i) {
        light[i] = static_cast<float>(i % 13) * 0.25f;
        cache[i] = static_cast<float>(i / 4 % 5) * 0.25f;
    }
    chains->put_rgba(T::Shadow, 0, light);
    chains->put_rgba(T::Velocity, 1, cache);
    const Texture_Binding textures[] = {{T::Shadow, 0}, {T::Velocity, 1}}, images[] = {{T::Velocity, 0}};
    bind_textures(*ctx, textures, images);
    execute_compute(*ctx, Program_Type::Lighting_Apply_Shadow_Cache, n, n, n, true);
    const std::vector<float> out = chains->get_rgba(T::Velocity, 0);
    for (size_t i = 0; i < out.size(); ++i) {
        const float want = i % 4 == 3 ? light[i] : light[i] * cache[i - i % 4];
        ASSERT_NEAR(out[i], want, 1e-3f * want) << i;
    }
}

TEST_F(Lighting_Gpu, Mip3IsTheTwoByTwoMeanOfMip2) {
    make(T::Mip0_Adv, F::R8, {n / 2, n / 2, n / 2}, 2, A::Border);
    std::vector<float> mip2(static_cast<size_t>(n / 8) * (n / 8) * (n / 8) * 4);
    for (size_t i = 0; i < mip2.size(); ++i) mip2[i] = static_cast<float>((i * 7 + 2) % 17) * 0.125f;
    chains->put_rgba(T::Mip2, 0, mip2);
    do_mip3(*ctx);
    const std::vector<float> got = chains->get_rgba(T::Mip3);
    const int e = n / 16, in_edge = n / 8;
    for (int z = 0; z < e; ++z)
        for (int y = 0; y < e; ++y)
            for (int x = 0; x < e; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    float sum = 0;
                    for (int k = 0; k < 8; ++k) {
                        const int ix = 2 * x + (k & 1), iy = 2 * y + ((k >> 1) & 1), iz = 2 * z + (k >> 2);
                        sum += mip2[4 * static_cast<size_t>((iz * in_edge + iy) * in_edge + ix) + ch];
                    }
                    EXPECT_NEAR(got[4 * static_cast<size_t>((z * e + y) * e + x) + ch], sum / 8, 2e-3f);
                }
}

// The whole pass on a context made by init_context, its volumes sized for a
// 32³ grid by the frame driver.
struct Lighting_Pass_Gpu : pyr_test::Full_Context_Test {
    static constexpr int n = 32;
    void SetUp() override {
        Full_Context_Test::SetUp();
        Simulation_Context& s = ctx->sim_ctx;
        s.num_voxels = {n, n, n};
        s.voxel_size = 0.1f;
        s.lighting_quality_multiplier = 1;
        s.upscaling = Upscaler_Setting::None;
        s.simulation_mode = Simulation_Mode::Combustion;
        Simulation_Passes passes;
        passes.resize_volume_textures(*ctx);
        Shading_Context& sh = ctx->shading_ctx;
        sh.shadowing_intensity = 100;
        sh.max_shadow_density = 10;
        sh.mopf_octaves = 1;
        sh.mopf_contribution = sh.mopf_attenuation = 50;
        sh.masking_low_freq = sh.masking_med_freq = sh.masking_hi_freq = 100;
        sh.lights_data = {Directional_Light_Data{90, 0, 1, {1, 1, 1}, 0}};
        std::vector<float> blob(static_cast<size_t>(n) * n * n * 4, 0.0f);
        const float c = n / 2.0f - 0.5f;
        for (int z = 0; z < n; ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    if (std::hypot(x - c, y - c, z - c) < 8.0f) blob[4 * static_cast<size_t>((z * n + y) * n + x)] = 0.5f;
        const Texture_Swap_Chain& adv = ctx->textures[static_cast<size_t>(T::Advection)];
        glTextureSubImage3D(static_cast<GLuint>(chain_handle_at(adv, 1)), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT,
                            blob.data());
    }
    void fill(T name, int64_t offset, float v) {
        const float rgba[4] = {v, v, v, v};
        glClearTexImage(static_cast<GLuint>(chain_handle_at(ctx->textures[static_cast<size_t>(name)], offset)), 0,
                        GL_RGBA, GL_FLOAT, rgba);
    }
    std::vector<float> read(T name) {
        glFinish();
        return pyr_test::read_volume_rgba(*ctx, name);
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        Full_Context_Test::TearDown();
    }
};

TEST_F(Lighting_Pass_Gpu, LitFromItsLightAndMipsRebuilt) {
    fill(T::Shadow, 0, 50.0f);
    fill(T::Mip3, 0, 50.0f);
    do_lighting_and_scattering(*ctx);
    const std::vector<float> s = read(T::Shadow);
    for (float v : s) ASSERT_TRUE(std::isfinite(v) && v < 50.0f);
    const auto at = [&](int x, int y, int z) { return s[4 * static_cast<size_t>((z * n + y) * n + x)]; };
    EXPECT_LT(at(n / 2 - 6, n / 2, n / 2), 0.5f * at(n / 2 + 5, n / 2, n / 2));  // light from +x
    EXPECT_GT(s[4 * static_cast<size_t>((16 * n + 16) * n + 16) + 3], 0.3f);     // occlusion density
    for (float v : read(T::Mip3)) ASSERT_LT(v, 50.0f);
}

TEST_F(Lighting_Pass_Gpu, UnlitFillsShadowWithFive) {
    ctx->sim_ctx.unlit_mode = true;
    do_lighting_and_scattering(*ctx);
    for (float v : read(T::Shadow)) ASSERT_EQ(v, 5.0f);
}

TEST_F(Lighting_Pass_Gpu, ScatteringOnlyKeepsTheLightingAndTheCoarseMips) {
    fill(T::Shadow, 0, 3.0f);
    for (T t : {T::Mip1, T::Mip2, T::Mip3}) fill(t, 0, 2.0f);
    do_lighting_and_scattering(*ctx, {.scattering_only = true});
    for (float v : read(T::Shadow)) ASSERT_EQ(v, 3.0f);
    for (T t : {T::Mip1, T::Mip2, T::Mip3})
        for (float v : read(t)) ASSERT_EQ(v, 2.0f) << texture_name_text(t);
}

// The lighting runs again only when something it reads changed. Each change
// below is followed by a render with reuse on, whose lighting volume and
// scattering mip must be bit for bit those of a render that recomputes
// everything; a render with nothing changed must take the stored volumes
// instead of running the passes.
TEST_F(Lighting_Pass_Gpu, UnchangedInputsKeepTheLightingAndEveryChangeRelights) {
    Pass_Reuse& reuse = ctx->lighting_reuse;
    const auto volumes = [&] {
        std::vector<float> v = read(T::Shadow);
        const std::vector<float> m = read(T::Mip0);
        v.insert(v.end(), m.begin(), m.end());
        return v;
    };
    const auto fresh = [&] {
        reuse.enabled = false;
        do_lighting_and_scattering(*ctx);
        reuse.enabled = true;
        return volumes();
    };
    const std::vector<float> first = fresh();
    do_lighting_and_scattering(*ctx);
    EXPECT_EQ(volumes(), first);
    const int64_t computed = reuse.computed;
    do_lighting_and_scattering(*ctx);
    do_lighting_and_scattering(*ctx);
    EXPECT_EQ(reuse.computed, computed);
    EXPECT_EQ(reuse.reused, 2);
    EXPECT_EQ(volumes(), first);

    const Texture_Swap_Chain& adv = ctx->textures[static_cast<size_t>(T::Advection)];
    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"one voxel of the density",
         [&] {
             const float dense[4] = {2.0f, 0.0f, 0.0f, 0.0f};
             glTextureSubImage3D(static_cast<GLuint>(chain_handle_at(adv, 1)), 0, 20, 16, 16, 1, 1, 1, GL_RGBA,
                                 GL_FLOAT, dense);
         }},
        {"the light's direction",
         [&] { std::get<Directional_Light_Data>(ctx->shading_ctx.lights_data[0]).azimuth = 45; }},
        {"a second light", [&] { ctx->shading_ctx.lights_data.push_back(Ambient_Light_Data{}); }},
        {"the smoke's shadowing", [&] { ctx->shading_ctx.shadowing_intensity = 60; }},
        {"the camera", [&] { ctx->sim_ctx.cam_f = {0.0f, 1.0f, 0.0f}; }},
        {"another pass writing the lighting volume", [&] { do_set_value(*ctx, T::Shadow, 0, 7.0f); }},
        {"another pass writing the scattering mip", [&] { do_set_value(*ctx, T::Mip0, 0, 7.0f); }},
    };
    for (const Change& c : changes) {
        c.apply();
        const int64_t before = reuse.computed;
        do_lighting_and_scattering(*ctx);
        EXPECT_EQ(reuse.computed, before + 1) << c.what;
        const std::vector<float> reused = volumes();
        EXPECT_EQ(reused, fresh()) << c.what;
        // The recomputing render leaves no stored key: the next render runs
        // the passes once more, and the one after it keeps their result.
        do_lighting_and_scattering(*ctx);
        do_lighting_and_scattering(*ctx);
        EXPECT_EQ(reuse.computed, before + 2) << c.what;
        EXPECT_EQ(volumes(), reused) << c.what;
    }
    EXPECT_NE(volumes(), first);
}

// The whole lighting of an uneven two-lump volume under a directional, a
// point, a spot and an ambient light, at full and at reduced smoke shadowing,
// against the volumes the same scene produced before the passes were reworked
// for speed: the lighting volume and the scattering mip, each texel as
// v / (1 + v) in 8 bits, within 2/255.
TEST_F(Lighting_Pass_Gpu, LitVolumeMatchesTheStoredVolume) {
    std::vector<float> volume(static_cast<size_t>(n) * n * n * 4, 0.0f);
    const auto lump = [](float x, float y, float z, float cx, float cy, float cz, float r) {
        const float t = std::max(0.0f, 1.0f - std::hypot(x - cx, y - cy, z - cz) / r);
        return t * t;
    };
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                float* v = &volume[4 * static_cast<size_t>((z * n + y) * n + x)];
                v[0] = 1.5f * lump(x, y, z, 13, 15, 11, 9) + 0.8f * lump(x, y, z, 20, 17, 21, 6);
                v[2] = 0.6f * lump(x, y, z, 13, 15, 8, 4);
                v[3] = v[2];
            }
    const Texture_Swap_Chain& adv = ctx->textures[static_cast<size_t>(T::Advection)];
    glTextureSubImage3D(static_cast<GLuint>(chain_handle_at(adv, 1)), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT,
                        volume.data());
    Shading_Context& sh = ctx->shading_ctx;
    sh.mopf_octaves = 3;
    sh.powder_intensity = 30;
    sh.lights_data = {
        Directional_Light_Data{30, 40, 1.5f, {1.0f, 0.9f, 0.8f}, 0},
        Point_Light_Data{{0.4f, 2.6f, 2.2f}, 0.8f, 0.3f, {0.6f, 0.7f, 1.0f}},
        Spot_Light_Data{{2.8f, 1.2f, 0.5f}, 200, 35, 50, 1, 10, 1.2f, 0.2f, {1.0f, 0.6f, 0.3f}},
        Ambient_Light_Data{0.5f, {0.4f, 0.5f, 0.7f}, 50, {0.1f, 0.1f, 0.1f}, 0},
    };
    std::vector<uint8_t> now;
    for (float shadowing : {100.0f, 70.0f}) {
        sh.shadowing_intensity = shadowing;
        do_lighting_and_scattering(*ctx);
        for (T t : {T::Shadow, T::Mip0})
            for (float v : read(t)) {
                ASSERT_TRUE(std::isfinite(v)) << texture_name_text(t);
                const float m = std::max(v, 0.0f);
                now.push_back(static_cast<uint8_t>(std::lround(255.0f * m / (1.0f + m))));
            }
    }
    const std::string stored = std::string(PYR_TEST_DATA) + "/lighting_fixture_reference.bin";
    if (const char* regenerate = std::getenv("PYR_WRITE_LIGHTING_REFERENCE"); regenerate && regenerate[0] == '1') {
        std::FILE* file = std::fopen(stored.c_str(), "wb");
        ASSERT_NE(file, nullptr) << stored;
        std::fwrite(now.data(), 1, now.size(), file);
        std::fclose(file);
        GTEST_SKIP() << "wrote " << stored;
    }
    std::vector<uint8_t> before(now.size() + 1);
    std::FILE* file = std::fopen(stored.c_str(), "rb");
    ASSERT_NE(file, nullptr) << stored;
    const size_t got = std::fread(before.data(), 1, before.size(), file);
    std::fclose(file);
    ASSERT_EQ(got, now.size());
    int largest = 0, differing = 0;
    for (size_t i = 0; i < now.size(); ++i) {
        const int d = std::abs(static_cast<int>(now[i]) - static_cast<int>(before[i]));
        largest = std::max(largest, d);
        differing += d > 0;
    }
    std::printf("lit volume: largest difference %d/255, %d of %zu values differ\n", largest, differing, now.size());
    EXPECT_LE(largest, 2);
    // The scene is lit unevenly: the stored values span a range.
    EXPECT_GT(*std::max_element(now.begin(), now.end()), 100);
}

// The light programs built for one kind of light read each voxel's density
// occupancy from the lattice the frame builds once; `Lighting_Simple`, which
// decides everything at run time, still filters its own 81 taps. Both must
// light every voxel alike, for every kind of light, at every quality
// multiplier (the lattice's step and extent follow it) and under an oblique
// view (the lattice is shifted towards the viewer by a fraction of a voxel).
// do_lighting leaves `Lighting_Simple` with the uniforms of the pass it ran,
// so the same pass dispatched through it gives the reference.
TEST_F(Lighting_Pass_Gpu, LatticeVariantsLightLikeTheProgramThatTakesItsOwnTaps) {
    std::vector<float> volume(static_cast<size_t>(n) * n * n * 4, 0.0f);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                float* v = &volume[4 * static_cast<size_t>((z * n + y) * n + x)];
                const float lump = std::max(0.0f, 1.0f - std::hypot(x - 11.0f, y - 19.0f, z - 14.0f) / 10.0f);
                // Uneven down to single voxels, and dense up to the volume's faces.
                v[0] = 1.2f * lump + 0.05f * static_cast<float>((x * 7 + y * 13 + z * 5) % 11) + (x == 0 ? 0.7f : 0.0f);
                v[2] = 0.3f * lump * lump;
            }
    const Texture_Swap_Chain& adv = ctx->textures[static_cast<size_t>(T::Advection)];
    glTextureSubImage3D(static_cast<GLuint>(chain_handle_at(adv, 1)), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT,
                        volume.data());
    Shading_Context& sh = ctx->shading_ctx;
    sh.shadowing_scattering = 0;  // no blur: the volume is what the pass stored
    sh.mopf_octaves = 2;
    ctx->sim_ctx.cam_f = {0.37f, -0.52f, 0.77f};
    const Light_Data lights[] = {
        Directional_Light_Data{30, 40, 1.5f, {1.0f, 0.9f, 0.8f}, 0},
        Point_Light_Data{{0.4f, 2.6f, 2.2f}, 0.8f, 0.3f, {0.6f, 0.7f, 1.0f}},
        Spot_Light_Data{{2.8f, 1.2f, 0.5f}, 200, 35, 50, 1, 10, 1.2f, 0.2f, {1.0f, 0.6f, 0.3f}},
        Ambient_Light_Data{0.5f, {0.4f, 0.5f, 0.7f}, 50, {0.1f, 0.1f, 0.1f}, 0},
    };
    // The variants are built with or without the shape tap of the march near
    // the voxel, which reads the shapes' shadow from Mip0's y: shapes casting
    // no shadow; a caster (its shadow already in Mip0); shapes casting
    // shadows but none a caster, Mip0's y left 0 as the occlusion mip builds
    // it then.
    struct Shapes {
        bool cast_shadows, caster;
        float mip0;
    };
    sh.shapes_shadowing_intensity = 100;
    for (const Shapes shapes : {Shapes{false, false, 0.3f}, Shapes{true, true, 0.3f}, Shapes{true, false, 0.0f}}) {
        ctx->sim_ctx.capture_data.shapes_cast_shadows = shapes.cast_shadows;
        Uniforms_Colliders& colliders = ctx->sim_ctx.collision_uniforms;
        colliders.colliderCount = shapes.caster ? 1 : 0;
        colliders.collider[0].flags = shapes.caster ? flag_word(Advect_Collider_Flags::SHADOW_CASTER) : 0u;
        fill(T::Mip0, 0, shapes.mip0);
        for (int q : {1, 2, 4}) {
            ctx->sim_ctx.lighting_quality_multiplier = q;
            for (const Light_Data& light : lights) {
                SCOPED_TRACE(testing::Message() << "shapes " << shapes.cast_shadows << shapes.caster << ", q " << q << ", light kind " << light.index());
                sh.lights_data = {light};
                fill(T::Shadow, 0, -1.0f);
                do_lighting(*ctx, {});
                const std::vector<float> lattice = read(T::Shadow);
                fill(T::Shadow, 0, -1.0f);
                const Texture_Binding textures[] = {{T::Advection, 1}, {T::Mip0, 0},   {T::Mip1, 0},   {T::Mip2, 0},
                                                    {T::Mip3, 0},      {T::Advection, 1}, {T::Shadow, 0}, {T::Render_Sky_Palette, 0}};
                const Texture_Binding images[] = {{T::Shadow, 0}};
                bind_textures(*ctx, textures, images);
                execute_compute(*ctx, Program_Type::Lighting_Simple, n / q, n / q, n / q, true);
                const std::vector<float> taps = read(T::Shadow);
                ASSERT_EQ(lattice.size(), taps.size());
                int differing = 0, lit = 0;
                for (size_t i = 0; i < taps.size(); ++i) {
                    differing += lattice[i] != taps[i];
                    lit += taps[i] > 0.0f;
                }
                EXPECT_EQ(differing, 0);
                EXPECT_GT(lit, 0);
            }
        }
    }
}

// The scattering blur takes all four mip levels along an axis in one
// dispatch, its work groups one list across the levels. Every level must come
// out of the three axes as the one-level program of each axis leaves it: a
// group placed in the wrong level or at the wrong tile would show. At 32³ the
// first level spans eight work groups and the last is 2³.
TEST_F(Lighting_Pass_Gpu, BloomOfAllLevelsInOneDispatchMatchesTheOneLevelBlur) {
    Shading_Context& sh = ctx->shading_ctx;
    sh.scattering_radius = 2.6f;
    sh.scattering_attenuation = 0.2f;
    sh.scattering_occlusion = 0.7f;
    sh.scattering_tinting = {0.1f, 0.3f, 0.5f};
    const T levels[] = {T::Mip0, T::Mip1, T::Mip2, T::Mip3};
    const auto handle = [&](T name, int64_t offset) {
        return static_cast<GLuint>(chain_handle_at(ctx->textures[static_cast<size_t>(name)], offset));
    };
    const auto texels = [&](T name) {
        const auto& z = ctx->textures[static_cast<size_t>(name)].size;
        return static_cast<size_t>(z[0]) * static_cast<size_t>(z[1]) * static_cast<size_t>(z[2]);
    };
    const auto get = [&](T name, int64_t offset) {
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        std::vector<float> v(4 * texels(name));
        glGetTextureImage(handle(name, offset), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(v.size() * sizeof(float)),
                          v.data());
        return v;
    };
    std::vector<std::vector<float>> start;
    for (size_t l = 0; l < 4; ++l) {
        std::vector<float> v(4 * texels(levels[l]));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>((i * 29 + l * 7) % 23) / (i % 4 == 0 ? 22.0f : 3.0f);
        start.push_back(v);
        const auto& z = ctx->textures[static_cast<size_t>(levels[l])].size;
        glTextureSubImage3D(handle(levels[l], 0), 0, 0, 0, 0, z[0], z[1], z[2], GL_RGBA, GL_FLOAT, v.data());
    }
    std::vector<float> ambient(texels(T::Mip0_Ext));
    for (size_t i = 0; i < ambient.size(); ++i) ambient[i] = static_cast<float>(i % 13) * 0.05f;
    const auto& e = ctx->textures[static_cast<size_t>(T::Mip0_Ext)].size;
    glTextureSubImage3D(handle(T::Mip0_Ext, 0), 0, 0, 0, 0, e[0], e[1], e[2], GL_RED, GL_FLOAT, ambient.data());

    do_mip_bloom(*ctx);
    std::vector<std::vector<float>> fused;
    for (T level : levels) fused.push_back(get(level, 1));

    const Program_Type axes[] = {Program_Type::Mip_X_Blur, Program_Type::Mip_Y_Blur, Program_Type::Mip_Z_Blur};
    for (Program_Type p : axes) {
        set_uniform_f32(*ctx, p, "radius", scattering_blur_radius(sh.scattering_radius));
        set_uniform_f32(*ctx, p, "distance_attenuation", 1.0f - sh.scattering_attenuation);
        set_uniform_f32x3(*ctx, p, "occlusion",
                          {(1.0f - sh.scattering_tinting[0]) * sh.scattering_occlusion,
                           (1.0f - sh.scattering_tinting[1]) * sh.scattering_occlusion,
                           (1.0f - sh.scattering_tinting[2]) * sh.scattering_occlusion});
    }
    for (size_t l = 0; l < 4; ++l) {
        const T level = levels[l];
        const auto& z = ctx->textures[static_cast<size_t>(level)].size;
        glTextureSubImage3D(handle(level, 0), 0, 0, 0, 0, z[0], z[1], z[2], GL_RGBA, GL_FLOAT, start[l].data());
        const int64_t from[] = {0, 1, 0}, to[] = {1, 0, 1};
        for (size_t a = 0; a < 3; ++a) {
            const Texture_Binding images[] = {{level, to[a]}};
            bind_textures(*ctx, {}, images);
            texture_bind_image_read_only(*ctx, level, 1, from[a]);
            texture_bind_texture(*ctx, T::Mip0_Ext, 2, 0);
            execute_compute(*ctx, axes[a], static_cast<uint32_t>(z[0]), static_cast<uint32_t>(z[1]),
                            static_cast<uint32_t>(z[2]), true);
        }
        const std::vector<float> one = get(level, 1);
        ASSERT_EQ(one.size(), fused[l].size());
        int differing = 0;
        for (size_t i = 0; i < one.size(); ++i) differing += one[i] != fused[l][i];
        EXPECT_EQ(differing, 0) << texture_name_text(level);
        // The light moved: the blur did something.
        EXPECT_NE(one, start[l]) << texture_name_text(level);
    }
}

// Particle colours into the accumulation grid.
struct Lighting_Particles_Gpu : pyr_test::Particle_Pool_Test {
    static constexpr int n = 8;
    void SetUp() override {
        Particle_Pool_Test::SetUp();
        Simulation_Context& sim = ctx->sim_ctx;
        sim.num_voxels = {n, n, n};
        sim.voxel_size = 0.1f;  // the box runs from 0 to 0.8
        sim.particles_data.has_particles = true;
        make_pool(64, 64);
    }
};

pyr_test::Particle_Words coloured(v3 position, v3 rgb, float lifetime = 10.0f) {
    pyr_test::Particle_Words p;
    for (size_t a = 0; a < 3; ++a) {
        p.set(a, position[a]);
        p.set(16 + a, position[a]);
    }
    p.set(7, lifetime);
    p.w[10] = pack_half2(rgb[0], rgb[1]);
    p.w[11] = pack_half2(rgb[2], 1.0f);
    return p;
}

TEST_F(Lighting_Particles_Gpu, ColoursPackIntoTheirVoxels) {
    std::vector<pyr_test::Particle_Words> records(64, coloured({0.4f, 0.4f, 0.4f}, {1, 1, 1}, -1.0f));
    records[0] = coloured({0.8f, 0.8f, 0.8f}, {2.0f, 0.0f, 0.0f});     // upper face: the last voxel
    records[1] = coloured({0.05f, 0.05f, 0.05f}, {0.2f, 0.4f, 0.4f});  // dim: kept as it is
    records[2] = coloured({0.45f, 0.45f, 0.45f}, {1, 1, 1}, 0.0f);     // not alive
    records[3] = coloured({-1.0f, -1.0f, 0.4f}, {1, 1, 1});            // outside on two axes
    write_records(records);
    GPU_Particles_Context& p = ctx->gpu_particles_ctx;
    adjust_accumulation_buffer(p, *ctx);
    constexpr size_t voxels = n * n * n;
    const std::vector<uint32_t> garbage(3 * voxels, 0xDEADBEEFu);
    glNamedBufferSubData(p.ssbo_accumulation, 0, static_cast<GLsizeiptr>(garbage.size() * 4), garbage.data());

    do_inject_particles_color(*ctx);
    const std::vector<uint32_t> acc = read_buffer<uint32_t>(p.ssbo_accumulation, 3 * voxels);
    const auto pack = [](uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; };
    EXPECT_EQ(acc[voxels - 1], pack(255, 0, 0, 8));  // (1, 0, 0, 2 / 64)
    EXPECT_EQ(acc[0], pack(51, 102, 102, 4));        // (0.2, 0.4, 0.4, 1 / 64)
    for (size_t i = 1; i < 2 * voxels; ++i) {
        if (i == voxels - 1) continue;
        ASSERT_EQ(acc[i], 0u) << i;  // cleared, nothing else written
    }
    for (size_t i = 2 * voxels; i < 3 * voxels; ++i) ASSERT_EQ(acc[i], 0xDEADBEEFu);  // the occlusion block is not ours
}

}  // namespace lighting_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
