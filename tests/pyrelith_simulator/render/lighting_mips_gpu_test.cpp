// The lighting mip passes on a 16³ volume, each checked against a CPU
// evaluation of what it computes: the first mip in its occlusion and scatter
// forms, the accelerator mask, the reductions, the shape and particle
// injection, the one-axis scattering blurs and the level mixing, the fill.

#include "gpu_fixture.hpp"
#include "sdf_kernel_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "pyrelith_simulator/render/lighting_mips.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pyrelith_simulator {
namespace {
namespace lighting_mips_gpu_test {

using F = Internal_Texture_Format;
using N = Texture_Name;

// The sizes 4, 2 and 1 of the later mips and the shape centre at voxel 8 are written out as
// numbers elsewhere, so a change of this size means changing those too. One texel of the first mip
// spans two voxels per axis.
constexpr int32_t grid = 16;
constexpr int32_t half = grid / 2;

// One texel. In the advection volume the channels are smoke, temperature, fuel and flames. In the
// scatter form of the mip x is the density and y, z, w are red, green and blue light.
struct Vec4 {
    float x, y, z, w;
};

// A read outside the volume gives zero instead of failing, so the references can place taps beyond
// an edge. Such a tap adds nothing to a sum, but a fixed divisor still counts it.
Vec4 at(const std::vector<float>& v, std::array<int32_t, 3> size, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= size[0] || y >= size[1] || z >= size[2]) return {0, 0, 0, 0};
    const size_t i = 4 * (static_cast<size_t>(x) + static_cast<size_t>(size[0]) * (y + static_cast<size_t>(size[1]) * z));
    return {v[i], v[i + 1], v[i + 2], v[i + 3]};
}

// Gives the position of a texel's first channel; adding 1 to 3 picks the others. x runs fastest,
// then y, then z, so texel (4,4,4) of an 8³ volume starts at 4 * (4 + 8 * (4 + 8 * 4)) = 1168.
// There is no bounds check here, unlike in at().
size_t index4(std::array<int32_t, 3> size, int x, int y, int z) {
    return 4 * (static_cast<size_t>(x) + static_cast<size_t>(size[0]) * (y + static_cast<size_t>(size[1]) * z));
}

// Half-float storage of the mips.
void expect_near_half(float got, float want, const char* what, int x, int y, int z) {
    // The relative part covers half-float rounding, the absolute part keeps values near zero from
    // needing an exact match. A wanted 300 may be off by 0.602, a wanted 0 by 0.002.
    EXPECT_NEAR(got, want, 2e-3f * std::abs(want) + 2e-3f) << what << " at " << x << "," << y << "," << z;
}

// Builds the textures, buffers and context settings the lighting passes read, anew for each test.
// The tests then change only the settings they are about, run a pass and compare the texture read
// back with a CPU result.
struct LMipGpu : pyr_test::Simulator_Test {
    // Made in SetUp once the context exists, and released in TearDown before the context goes.
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    // In order: the emitters' shape data, the colliders' shape data, the particles and the
    // particle accumulation grid. The context holds only their names; the fixture deletes them.
    GLuint buffers[4] = {};
    std::vector<float> volume;  // Advection offset 1: smoke, temperature, fuel, flames

    void SetUp() override {
        // The base class comes first because everything below is built on its context.
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        const std::array<int32_t, 3> n{grid, grid, grid}, h{half, half, half};
        chains->make_zeroed(N::Advection, F::RGBA32F, n, 2, true);
        chains->make_zeroed(N::Shadow, F::RGBA16F, n, 1, true);
        chains->make_zeroed(N::Mip0, F::RGBA16F, h, 2, true);
        chains->make_zeroed(N::Mip1, F::RGBA16F, {4, 4, 4}, 2, true);
        chains->make_zeroed(N::Mip2, F::RGBA16F, {2, 2, 2}, 2, true);
        chains->make_zeroed(N::Mip3, F::RGBA16F, {1, 1, 1}, 2, true);
        chains->make_zeroed(N::Mip0_Adv, F::R8, h, 2, true);
        chains->make_zeroed(N::Mip0_Ext, F::R16F, h, 1, true);
        chains->make_model_placeholders();
        auto& g = ctx->textures[static_cast<size_t>(N::Gradient_Array_Texture)];
        // Made directly and not through make_zeroed, so it is entered by hand in the list of made
        // chains two lines down.
        g = make_texture_chain(N::Gradient_Array_Texture, F::RGBA32F, 256, 64, 0, true, Texture_Addressing_Mode::Clamp,
                               true, Swap_Chain_Size::Single);
        chains->made.push_back(N::Gradient_Array_Texture);

        glCreateBuffers(4, buffers);
        // Null data leaves the contents of these three buffers undefined. The fourth buffer is
        // filled with zeros instead, since its words are read as colours and counts and must add
        // nothing until a test writes some.
        for (int i = 0; i < 3; ++i) glNamedBufferData(buffers[i], 65536, nullptr, GL_DYNAMIC_DRAW);
        // The particle accumulation grid: three sections of one word per cell.
        std::vector<uint32_t> zero(3 * grid * grid * grid, 0u);
        glNamedBufferData(buffers[3], static_cast<GLsizeiptr>(zero.size() * 4), zero.data(), GL_DYNAMIC_DRAW);
        ctx->gpu_particles_ctx.ssbo_accumulation = buffers[3];
        ctx->gpu_particles_ctx.ssbo_accumulation_size = {grid, grid, grid};

        Simulation_Context& s = ctx->sim_ctx;
        s.ssbo_distance_fields = buffers[0];
        s.ssbo_distance_fields_collider = buffers[1];
        s.ssbo_particles = buffers[2];
        s.num_voxels = {grid, grid, grid};
        s.lighting_quality_multiplier = 1;
        // Without upscaling the accelerator pass writes Mip0_Adv. The upscaling test changes this
        // and expects another target.
        s.upscaling = Upscaler_Setting::None;
        s.simulation_mode = Simulation_Mode::Combustion;

        // A field with structure on every axis and some negative smoke.
        volume.resize(4 * grid * grid * grid);
        // Each channel weighs x, y and z differently, so a pass that swaps two axes or reads the
        // wrong voxel gives other numbers. The values are also kept on the CPU, where the
        // references read them.
        for (int z = 0; z < grid; ++z)
            for (int y = 0; y < grid; ++y)
                for (int x = 0; x < grid; ++x) {
                    const size_t i = index4(n, x, y, z);
                    // Smoke reaches at most 0.9 at z = 0 and lies between -0.65 and 0.15 at z =
                    // 15. The negative part tells apart a pass that clamps each tap, one that
                    // clamps the mean and one that does not clamp.
                    volume[i] = 0.5f + 0.4f * std::sin(0.7f * x + 0.3f * y) - 0.05f * z;
                    volume[i + 1] = 0.01f * (x + 2 * y + 3 * z);
                    volume[i + 2] = 0.1f * static_cast<float>((x * 7 + y * 3 + z) % 5);
                    volume[i + 3] = 0.05f * static_cast<float>((x + y * 5 + z * 3) % 4);
                }
        // The passes under test read offset 1 of the advection chain, so the field goes there and
        // not to offset 0.
        chains->put_rgba(N::Advection, 1, volume);
    }
    void TearDown() override {
        // The buffers and the chains need the live context to be released, so the base class is
        // torn down last.
        glDeleteBuffers(4, buffers);
        chains.reset();
        Simulator_Test::TearDown();
    }

    // Reads the CPU copy from SetUp. A test that uploads another advection field does not change
    // this copy and must not use it for its wanted values.
    Vec4 voxel(int x, int y, int z) const { return at(volume, {grid, grid, grid}, x, y, z); }

    // Gives every texel of one texture in a chain the same value. The texel count comes from the
    // chain, so it works for any level. Tests also use it to plant a marker value that shows
    // whether a pass wrote the texture.
    void fill(N name, int64_t offset, Vec4 v) {
        const size_t count = chains->texels(name);
        std::vector<float> data(4 * count);
        for (size_t i = 0; i < count; ++i) {
            data[4 * i] = v.x;
            data[4 * i + 1] = v.y;
            data[4 * i + 2] = v.z;
            data[4 * i + 3] = v.w;
        }
        chains->put_rgba(name, offset, data);
    }

    // Sets up one shape and one collider that owns it. The shape list, its stack depth, the
    // collider count and the collider's shape range have to agree. Emitters are left as they were,
    // so a test that wants the collider alone must call this before it sets up an emitter.
    void one_shadow_sphere(float radius) {
        Simulation_Context& s = ctx->sim_ctx;
        s.uniforms_distance_ops_colliders = {pyr_test::make_op(0, {radius}, {8, 8, 8})};
        s.uniforms_distance_ops_colliders_max_depth = 1;
        s.collision_uniforms.colliderCount = 1;
        auto& c = s.collision_uniforms.collider[0];
        // Clearing the entry drops flags and emissive colour left by an earlier step.
        c = {};
        c.start_shapes = 0;
        c.num_shapes = 1;
        c.flags = flag_word(Advect_Collider_Flags::SHADOW_CASTER);
    }

    // The same sphere as the one emitter, casting shadows, in place of the collider.
    void one_shadow_emitter(float radius) {
        Simulation_Context& s = ctx->sim_ctx;
        // The collider is removed entirely, list, depth and count, so a shadow seen afterwards can
        // come from the emitter only.
        s.uniforms_distance_ops_colliders.clear();
        s.uniforms_distance_ops_colliders_max_depth = 0;
        s.collision_uniforms.colliderCount = 0;
        s.uniforms_distance_ops = {pyr_test::make_op(0, {radius}, {8, 8, 8})};
        s.uniforms_distance_ops_max_depth = 1;
        s.advection_uniforms_limited.emitterCount = 1;
        auto& e = s.advection_uniforms_limited.emitter[0];
        e = {};
        e.start_shapes = 0;
        e.num_shapes = 1;
        e.flags = flag_word(Advect_Emitter_Flags::SHADOW_CASTER);
    }
};

TEST_F(LMipGpu, OcclusionMipAveragesTwentySevenTexelsAndShadowsCollidersAndEmitters) {
    // The collider goes first because only the emitter helper removes the other shape. In the
    // reverse order both would cast a shadow in the second round.
    for (bool emitter : {false, true}) {
        SCOPED_TRACE(emitter ? "emitter" : "collider");
        if (emitter) one_shadow_emitter(3.0f);
        else one_shadow_sphere(3.0f);
        // The first switch picks the occlusion form over the scatter form, the second the six-tap
        // ambient pattern, and the third turns flame light off.
        do_mip0(*ctx, true, false, false);
        const auto mip = chains->get_rgba(N::Mip0, 0);
        for (int z = 0; z < half; ++z)
            for (int y = 0; y < half; ++y)
                for (int x = 0; x < half; ++x) {
                    double sum = 0;
                    // The base-3 digits of k give the three offsets, each -1, 0 or 1, in steps of
                    // two voxels. k = 5 has digits 2, 1, 0 and so reads (+2, 0, -2); k = 13 is the
                    // centre.
                    for (int k = 0; k < 27; ++k) {
                        const Vec4 t = voxel(2 * x + 2 * (k % 3 - 1), 2 * y + 2 * ((k / 3) % 3 - 1), 2 * z + 2 * (k / 9 - 1));
                        // Smoke, fuel and flames count towards density, temperature does not.
                        // Negative smoke is summed as it is.
                        sum += t.x + t.z + t.w;
                    }
                    // The divisor stays 27 at the borders. For texel (0,0,0) only 8 of the taps
                    // lie inside the volume, so the density falls off there.
                    const float density = static_cast<float>(sum / 27.0);
                    const float dx = 2.0f * x - 8, dy = 2.0f * y - 8, dz = 2.0f * z - 8;
                    // Distance to the sphere's surface plus one voxel, measured from voxel 2x and
                    // not from the middle of the 2x2x2 block.
                    const float d = std::sqrt(dx * dx + dy * dy + dz * dz) - 3.0f + 1.0f;
                    // A linear ramp that is full at d = -0.5 and gone at d = 1.25. Texel (5,4,4)
                    // lies 2 voxels from the centre, so d = 0 and the shadow is 1.25 / 1.75 =
                    // 0.714. Texel (6,4,4) has d = 2 and gets none.
                    const float shadow = std::clamp((d - 1.25f) / (-0.5f - 1.25f), 0.0f, 1.0f);
                    const size_t i = index4({half, half, half}, x, y, z);
                    expect_near_half(mip[i], density, "density", x, y, z);
                    EXPECT_NEAR(mip[i + 1], shadow, 0.01f) << x << "," << y << "," << z;
                    EXPECT_EQ(mip[i + 2], 0.0f);
                    expect_near_half(mip[i + 3], density + shadow, "x + y", x, y, z);
                }
        // The sphere's centre is shadowed fully, a far corner not at all.
        EXPECT_NEAR(mip[index4({half, half, half}, 4, 4, 4) + 1], 1.0f, 1e-3f);
        // Exact zero is expected, since the clamp cuts the ramp off well before the corner.
        EXPECT_EQ(mip[index4({half, half, half}, 0, 0, 0) + 1], 0.0f);
    }
}

// A collider and an emitter at once, each casting a shadow or not: only the
// casters shade the occlusion mip, and with neither the mip holds no shadow
// at all while its density stays as it was.
TEST_F(LMipGpu, OcclusionMipShadowsOnlyWhereACasterIs) {
    Simulation_Context& s = ctx->sim_ctx;
    s.uniforms_distance_ops_colliders = {pyr_test::make_op(0, {3.0f}, {8, 8, 8})};
    s.uniforms_distance_ops_colliders_max_depth = 1;
    s.collision_uniforms.colliderCount = 1;
    // The two spheres lie about 9.4 voxels apart, while their shadows end 3.25 and 2.25 voxels
    // from their centres. They never overlap, so each probe below sees one shape only.
    s.uniforms_distance_ops = {pyr_test::make_op(0, {2.0f}, {2, 2, 12})};
    s.uniforms_distance_ops_max_depth = 1;
    s.advection_uniforms_limited.emitterCount = 1;
    // References into the context: the flags set through them in the loop are what the next pass
    // reads. Clearing the entries also leaves start_shapes at 0, the first shape of each list.
    auto& c = s.collision_uniforms.collider[0];
    auto& e = s.advection_uniforms_limited.emitter[0];
    c = {};
    c.num_shapes = 1;
    e = {};
    e.num_shapes = 1;
    // The probed texels sit on the two centres: (4,4,4) is voxel (8,8,8) and (1,1,6) is voxel
    // (2,2,12).
    const size_t at_collider = index4({half, half, half}, 4, 4, 4), at_emitter = index4({half, half, half}, 1, 1, 6);
    std::vector<float> reference;
    for (const auto& [collider_casts, emitter_casts] : {std::pair{true, false}, {false, true}, {false, false}}) {
        SCOPED_TRACE(::testing::Message() << "collider " << collider_casts << ", emitter " << emitter_casts);
        c.flags = collider_casts ? flag_word(Advect_Collider_Flags::SHADOW_CASTER) : 0u;
        e.flags = emitter_casts ? flag_word(Advect_Emitter_Flags::SHADOW_CASTER) : 0u;
        // The CPU-side query must agree with what the pass draws, for a caster of either kind.
        EXPECT_EQ(shadow_casters_present(s), collider_casts || emitter_casts);
        do_mip0(*ctx, true, false, false);
        const auto mip = chains->get_rgba(N::Mip0, 0);
        EXPECT_NEAR(mip[at_collider + 1], collider_casts ? 1.0f : 0.0f, 1e-3f);
        EXPECT_NEAR(mip[at_emitter + 1], emitter_casts ? 1.0f : 0.0f, 1e-3f);
        float shadow = 0;
        // The shadow is clamped to 0 and above, so values cannot cancel out and a zero sum means
        // that no texel holds any.
        for (size_t i = 0; i < mip.size(); i += 4) shadow += mip[i + 1];
        if (!collider_casts && !emitter_casts) {
            EXPECT_EQ(shadow, 0.0f);
        }
        // The density (x) does not depend on the shapes.
        std::vector<float> density;
        for (size_t i = 0; i < mip.size(); i += 4) density.push_back(mip[i]);
        // The first round's density becomes the reference, and the later rounds must repeat it bit
        // for bit whatever the flags are.
        if (reference.empty()) reference = density;
        EXPECT_EQ(density, reference);
    }
}

TEST_F(LMipGpu, OcclusionMipAddsLitParticleOcclusionOnlyForLitEmitters) {
    // Occlusion counts in 16.16 fixed point in the third section.
    std::vector<uint32_t> words(3 * grid * grid * grid, 0u);
    const size_t cells = static_cast<size_t>(grid) * grid * grid;
    // The third section starts at word 2 * 4096. Its cells cycle through 0, 32768 and 65536, that
    // is 0, 0.5 and 1 in 16.16 fixed point.
    for (size_t c = 0; c < cells; ++c) words[2 * cells + c] = static_cast<uint32_t>((c % 3) * 65536 / 2);
    glNamedBufferSubData(buffers[3], 0, static_cast<GLsizeiptr>(words.size() * 4), words.data());
    // Mean over the 2x2x2 cells under a mip texel, with the bits of k as the x, y and z offsets.
    // For texel (0,0,0) the cell numbers modulo 3 are 0, 1, 1, 2, 1, 2, 2, 0, which sum to 9
    // halves, so the mean is 4.5 / 8 = 0.5625.
    auto particle_occlusion = [&](int x, int y, int z) {
        double sum = 0;
        for (int k = 0; k < 8; ++k) {
            const size_t c = static_cast<size_t>(2 * x + (k & 1)) + grid * (2 * y + ((k >> 1) & 1)) +
                             static_cast<size_t>(grid) * grid * (2 * z + (k >> 2));
            sum += words[2 * cells + c];
        }
        return static_cast<float>(sum * 0.125 / 65536.0);
    };

    // This emitter also asks for occlusion injection, so the case with it alone shows that the
    // flag is not enough without the lit type.
    Particles_Emitter_Data emissive{};
    emissive.part_type = Particle_Type::Emissive;
    emissive.part_inject_occlusion = true;
    Particles_Emitter_Data lit{};
    lit.part_type = Particle_Type::Lit;
    lit.part_inject_occlusion = true;
    struct Case {
        std::vector<Particles_Emitter_Data> emitters;
        bool injects;
    };
    const Case cases[] = {{{}, false}, {{emissive}, false}, {{emissive, lit}, true}};
    for (const Case& c : cases) {
        // The occlusion words stay in the buffer for all three cases, so a zero result comes from
        // the emitter list and not from an empty grid.
        ctx->sim_ctx.particles_emitters_data = c.emitters;
        do_mip0(*ctx, true, false, false);
        const auto mip = chains->get_rgba(N::Mip0, 0);
        for (int z = 0; z < half; z += 3)
            for (int y = 0; y < half; y += 3)
                for (int x = 0; x < half; ++x) {
                    const float want = c.injects ? particle_occlusion(x, y, z) : 0.0f;
                    // No shape is set up in this test, so the shadow channel holds the particle
                    // occlusion alone.
                    expect_near_half(mip[index4({half, half, half}, x, y, z) + 1], want, "particle occlusion", x, y, z);
                }
    }
}

// Checks smoke, direct light and the two ambient tap patterns with flame light off, then turns
// flames on and compares with a mode in which they give no light.
TEST_F(LMipGpu, ScatterMipsTakeSmokeDirectLightAndAmbientTaps) {
    Simulation_Context& s = ctx->sim_ctx;
    s.direct_contribution_to_scattering = 2.0f;
    s.flames_contribution_to_scattering = 5.0f;
    s.lighting_quality_multiplier = 2;
    // The reduced shadow layout: the lit data fills the lower half per axis.
    std::vector<float> shadow(4 * grid * grid * grid, 0.0f);
    for (int z = 0; z < grid; ++z)
        for (int y = 0; y < grid; ++y)
            for (int x = 0; x < grid; ++x) {
                const size_t i = index4({grid, grid, grid}, x, y, z);
                // Red grows with x to show which shadow texel is read. In the reduced layout mip
                // texel x reads shadow texel x and not 2x, so at x = 4 the wanted red is 0.1 * 2 *
                // 0.25 * 4 = 0.2.
                shadow[i] = 0.25f * x;
                shadow[i + 1] = 0.5f;
                shadow[i + 2] = -1.0f;  // negative light is dropped
                shadow[i + 3] = 9.0f;   // ambient occlusion density, not light
            }
    chains->put_rgba(N::Shadow, 0, shadow);

    struct Tap {
        int x, y, z;
    };
    // Offsets are in mip texels and are doubled to voxels below. Only the first three taps, 2, 4
    // and 12 voxels up, can land inside a volume 16 voxels high; the others lie 24 or 32 voxels up
    // and must read as zero.
    const std::vector<Tap> above{{0, 0, 1}, {0, 0, 2}, {0, 0, 6}, {0, 0, 16}, {6, 6, 12}, {6, -6, 12}, {-6, 6, 12}, {-6, -6, 12}};
    // Six taps 10 voxels away along the axes, used when the six-point switch is on.
    const std::vector<Tap> axes{{0, 0, 5}, {0, 0, -5}, {0, 5, 0}, {0, -5, 0}, {5, 0, 0}, {-5, 0, 0}};
    for (bool six_point : {false, true}) {
        // No flame light: the light is the direct term alone.
        do_mip0(*ctx, false, six_point, true);
        const auto mip = chains->get_rgba(N::Mip0, 0);
        const auto ext = chains->get_rgba(N::Mip0_Ext, 0);
        for (int z = 0; z < half; ++z)
            for (int y = 0; y < half; ++y)
                for (int x = 0; x < half; ++x) {
                    const int sx = 2 * x, sy = 2 * y, sz = 2 * z;
                    float smoke = voxel(sx, sy, sz).x;
                    // Together with the centre this makes a seven-voxel cross with its arms one
                    // voxel long, hence the division by 7 below.
                    for (int e : {-1, 1})
                        smoke += voxel(sx + e, sy, sz).x + voxel(sx, sy + e, sz).x + voxel(sx, sy, sz + e).x;
                    float ambient = 0;
                    // Each ambient tap is clamped at zero before it is added. The smoke above is
                    // clamped only after averaging, so there negative voxels still cancel positive
                    // ones.
                    for (const Tap& t : six_point ? axes : above)
                        ambient += std::max(voxel(sx + 2 * t.x, sy + 2 * t.y, sz + 2 * t.z).x, 0.0f);
                    const size_t i = index4({half, half, half}, x, y, z);
                    expect_near_half(mip[i], std::max(smoke / 7.0f, 0.0f), "smoke", x, y, z);
                    expect_near_half(mip[i + 1], 0.1f * 2.0f * 0.25f * x, "red", x, y, z);
                    expect_near_half(mip[i + 2], 0.1f * 2.0f * 0.5f, "green", x, y, z);
                    // The shadow texture's blue is -1 everywhere, so the result must be exactly
                    // zero and not a small negative value.
                    EXPECT_EQ(mip[i + 3], 0.0f);
                    expect_near_half(ext[i], 0.5f * ambient, "ambient", x, y, z);
                }
    }

    // Flames add light; coloured smoke has none, nor does the no-flame switch.
    s.uniforms_raymarch.flames_coloring_source = 1;
    s.uniforms_raymarch.flames_Ramp_color = {1, 1, 1, 1};
    s.uniforms_raymarch.flames_remap_scale = 1.0f;
    s.uniforms_raymarch.flames_remap_ramp = 1.0f;
    // A white ramp in all three colour channels lets the flames light each channel, green
    // included, which is the one compared below.
    s.uniforms_raymarch.flames_R_ramp = s.uniforms_raymarch.flames_G_ramp = s.uniforms_raymarch.flames_B_ramp = 1.0f;
    s.uniforms_raymarch.translucency_min = 1e4f;
    s.uniforms_raymarch.translucency_scale = 1.0f;
    s.uniforms_raymarch.flames_masking_by_flames = 1.0f;
    // The third switch is off here, which lets flames add their light. The same call in coloured
    // smoke mode gives the baseline without them.
    do_mip0(*ctx, false, false, false);
    const auto flaming = chains->get_rgba(N::Mip0, 0);
    s.simulation_mode = Simulation_Mode::Colored_Smoke;
    do_mip0(*ctx, false, false, false);
    const auto smoke_mode = chains->get_rgba(N::Mip0, 0);
    float extra = 0;
    for (size_t i = 0; i < flaming.size(); i += 4) {
        extra += flaming[i + 2] - smoke_mode[i + 2];
        // Green is compared because its direct part is the same in each texel: 0.1 * 2 * 0.5 =
        // 0.1.
        EXPECT_NEAR(smoke_mode[i + 2], 0.1f, 1e-3f);
    }
    // A sum over 512 texels, so an average gain of about 0.002 per texel is enough. It shows that
    // flames add light, not how much they should add.
    EXPECT_GT(extra, 1.0f);
}

TEST_F(LMipGpu, StackTierPicksVariantOrSkipsTheShapePasses) {
    Simulation_Context& s = ctx->sim_ctx;
    // Without a shading node the injection would do nothing anyway, and the check that a deep
    // stack skips it would prove nothing.
    ctx->shading_ctx.has_shading = true;
    ctx->shading_ctx.shadowing_intensity = 100.0f;
    // 3 serves as a marker. The density of this field cannot exceed 0.9 + 0.4 + 0.15 = 1.45, so a
    // texel that still holds 3 was not written.
    fill(N::Mip0, 0, {3, 3, 3, 3});
    // Depth 21 still fits the deepest programs (built with 21 stack slots).
    s.uniforms_distance_ops_colliders_max_depth = 21;
    do_mip0(*ctx, true, false, false);
    EXPECT_NE(chains->get_rgba(N::Mip0, 0)[0], 3.0f);

    fill(N::Mip0, 0, {3, 3, 3, 3});
    // One more than the programs have slots. Only the emitters' depth is raised while the
    // colliders' stays at 21, so one list that is too deep is enough to skip the passes.
    s.uniforms_distance_ops_max_depth = 22;
    do_mip0(*ctx, true, false, false);
    do_mip0(*ctx, false, false, false);
    // At this intensity an injection that did run would halve the marker from 3 to 1.5.
    ctx->shading_ctx.shadowing_intensity = 50.0f;
    do_mip_inject_colliders(*ctx, false, false, ctx->gpu_particles_ctx);
    for (float v : chains->get_rgba(N::Mip0, 0)) ASSERT_EQ(v, 3.0f);
    // The other passes still run.
    do_mip1(*ctx);
    for (float v : chains->get_rgba(N::Mip1, 0)) ASSERT_EQ(v, 3.0f);
}

TEST_F(LMipGpu, InjectionNeedsAShadingNodeThenScalesShadowAndAddsLight) {
    std::vector<float> mip(4 * half * half * half);
    // The values run from 0.25 to 1 in steps of 1/8, which half floats hold exactly. That allows
    // the exact comparison after the call that must do nothing.
    for (size_t i = 0; i < mip.size(); ++i) mip[i] = 0.25f + 0.125f * static_cast<float>(i % 7);
    chains->put_rgba(N::Mip0, 0, mip);
    ctx->shading_ctx.has_shading = false;
    do_mip_inject_colliders(*ctx, false, false, ctx->gpu_particles_ctx);
    EXPECT_EQ(chains->get_rgba(N::Mip0, 0), mip);

    // A shading node, no shapes: the density is scaled by the shadowing
    // intensity and the particle colours of the 8 cells add their light.
    ctx->shading_ctx.has_shading = true;
    // A percentage: 50 scales the density by 0.5.
    ctx->shading_ctx.shadowing_intensity = 50.0f;
    ctx->sim_ctx.particles_data.has_particles = true;
    ctx->sim_ctx.particles_contribution_to_scattering = 0.5f;
    std::vector<uint32_t> words(3 * grid * grid * grid, 0u);
    words[0] = 0xFF0000FFu;  // cell (0,0,0): red, opaque
    words[1] = 0x8000FF00u;  // cell (1,0,0): green, alpha 128
    glNamedBufferSubData(buffers[3], 0, static_cast<GLsizeiptr>(words.size() * 4), words.data());
    do_mip_inject_colliders(*ctx, false, false, ctx->gpu_particles_ctx);
    const auto got = chains->get_rgba(N::Mip0, 0);
    for (size_t i = 0; i < got.size(); i += 4) {
        float r = 0, g = 0;
        // Both coloured cells lie in the 2x2x2 block of texel 0, so no other texel gains light.
        // Red gains 64 * 0.5 = 32. Green is weighted by its alpha as well and gains 128 / 255 *
        // 32, about 16.06.
        if (i == 0) r = 64.0f * 0.5f, g = 128.0f / 255.0f * 64.0f * 0.5f;
        // The flat texel number is passed as x, so a failure message names the texel by that
        // number and not by its coordinates.
        expect_near_half(got[i], 0.5f * mip[i], "density", static_cast<int>(i / 4), 0, 0);
        expect_near_half(got[i + 1], mip[i + 1] + r, "red", static_cast<int>(i / 4), 0, 0);
        expect_near_half(got[i + 2], mip[i + 2] + g, "green", static_cast<int>(i / 4), 0, 0);
        expect_near_half(got[i + 3], mip[i + 3], "blue", static_cast<int>(i / 4), 0, 0);
    }
}

// Works through a dark collider, an emissive collider and a shadow-casting emitter in turn, each
// on a mip that holds zeros, so what is read back is the injected amount itself.
TEST_F(LMipGpu, InjectionAddsEmissiveCollidersAndDarkShadowCasters) {
    // A sphere of radius 3 at the centre; mip texel (4,4,4) covers voxels 8, 9.
    one_shadow_sphere(3.0f);
    Simulation_Context& s = ctx->sim_ctx;
    s.capture_data.shapes_cast_shadows = true;
    ctx->shading_ctx.has_shading = true;
    ctx->shading_ctx.shadowing_intensity = 100.0f;
    // Also a percentage. The mip starts at zero, so the 0.8 found at the centre is the shape's own
    // density.
    ctx->shading_ctx.shapes_shadowing_intensity = 80.0f;
    do_mip_inject_colliders(*ctx, false, false, ctx->gpu_particles_ctx);
    auto got = chains->get_rgba(N::Mip0, 0);
    EXPECT_NEAR(got[index4({half, half, half}, 4, 4, 4)], 0.8f, 1e-3f);
    EXPECT_EQ(got[index4({half, half, half}, 0, 0, 0)], 0.0f);

    // Lit brightly, it casts no shadow and, flagged, emits (unless emission is off).
    auto& c = s.collision_uniforms.collider[0];
    c.collider_emissive = {1.0f, 2.0f, 0.0f};
    // The flag is added to the shadow caster flag, which stays set. The zero density checked below
    // therefore comes from the emissive colour.
    c.flags |= flag_word(Advect_Collider_Flags::COLLIDER_EMIT_LIGHT);
    for (bool no_emission : {false, true}) {
        // Injection adds to what the mip holds, so light from the previous round would be counted
        // again without this reset.
        chains->put_rgba(N::Mip0, 0, std::vector<float>(4 * half * half * half, 0.0f));
        do_mip_inject_colliders(*ctx, no_emission, false, ctx->gpu_particles_ctx);
        got = chains->get_rgba(N::Mip0, 0);
        const size_t i = index4({half, half, half}, 4, 4, 4);
        EXPECT_EQ(got[i], 0.0f);
        EXPECT_NEAR(got[i + 1], no_emission ? 0.0f : 1.0f, 1e-3f);
        EXPECT_NEAR(got[i + 2], no_emission ? 0.0f : 2.0f, 1e-3f);
    }

    // An emitter always adds its emissive colour, and a shadow-casting one
    // shadows whatever its colour.
    one_shadow_emitter(3.0f);
    s.advection_uniforms_limited.emitter[0].emitter_emissive = {0.0f, 0.5f, 3.0f};
    chains->put_rgba(N::Mip0, 0, std::vector<float>(4 * half * half * half, 0.0f));
    // Emission is switched off here too, and the emitter's light is still expected: the switch
    // applies to colliders only.
    do_mip_inject_colliders(*ctx, true, false, ctx->gpu_particles_ctx);
    got = chains->get_rgba(N::Mip0, 0);
    const size_t i = index4({half, half, half}, 4, 4, 4);
    EXPECT_NEAR(got[i], 0.8f, 1e-3f);
    EXPECT_NEAR(got[i + 2], 0.5f, 1e-3f);
    EXPECT_NEAR(got[i + 3], 3.0f, 1e-2f);
}

TEST_F(LMipGpu, AcceleratorMarksSmokeFuelOrFlamesAboveThreshold) {
    // A uniform volume samples the same value everywhere; temperature alone
    // marks nothing.
    struct Case {
        Vec4 value;
        float want;
    };
    // Smoke is tested on both sides of a threshold between 5e-26 and 2e-25. Values this small need
    // the 32-bit advection texture, as half floats would round them to zero. The last case shows
    // that negative amounts do not mark a block.
    const Case cases[] = {
        {{2e-25f, 0, 0, 0}, 1.0f}, {{5e-26f, 0, 0, 0}, 0.0f}, {{0, 0, 1e-3f, 0}, 1.0f},
        {{0, 0, 0, 1e-3f}, 1.0f},  {{0, 100, 0, 0}, 0.0f},    {{-1, 0, -1, -1}, 0.0f},
    };
    for (const Case& c : cases) {
        fill(N::Advection, 1, c.value);
        do_mip_fill_accelerator(*ctx);
        const auto mask = chains->get_rgba(N::Mip0_Adv, 0);
        // The mask has one channel but is read back as four floats per texel, so only the first of
        // each four is checked.
        for (size_t i = 0; i < mask.size(); i += 4)
            ASSERT_EQ(mask[i], c.want) << c.value.x << " " << c.value.y << " " << c.value.z << " " << c.value.w;
    }

    // One smoke texel marks the blocks whose neighbourhood reaches it.
    fill(N::Advection, 1, {0, 0, 0, 0});
    std::vector<float> one(4 * grid * grid * grid, 0.0f);
    one[index4({grid, grid, grid}, 6, 6, 6)] = 1.0f;
    chains->put_rgba(N::Advection, 1, one);
    do_mip_fill_accelerator(*ctx);
    const auto mask = chains->get_rgba(N::Mip0_Adv, 0);
    for (int z = 0; z < half; ++z)
        for (int y = 0; y < half; ++y)
            for (int x = 0; x < half; ++x) {
                // Block v covers voxels 2v-1 .. 2v+2.
                auto near = [](int v) { return 2 * v - 1 <= 6 && 6 <= 2 * v + 2; };
                const float want = near(x) && near(y) && near(z) ? 1.0f : 0.0f;
                ASSERT_EQ(mask[index4({half, half, half}, x, y, z)], want) << x << "," << y << "," << z;
            }
}

TEST_F(LMipGpu, UpscaledAcceleratorWritesItsOwnVolumeOnly) {
    chains->make_zeroed(N::Advection_Upscaled, F::RGBA16F, {2 * grid, 2 * grid, 2 * grid}, 2, true);
    // The upscaled mask keeps the two-to-one ratio: 16 blocks per axis for 32 voxels.
    chains->make_zeroed(N::Mip_Adv_Upscale, F::R8, {grid, grid, grid}, 2, true);
    fill(N::Advection_Upscaled, 1, {0.5f, 0, 0, 0});
    fill(N::Mip0_Adv, 0, {0.2f, 0.2f, 0.2f, 0.2f});
    // Read back after the fill, so that the value as stored in 8 bits is compared and not the 0.2
    // that was asked for.
    const auto before = chains->get_rgba(N::Mip0_Adv, 0);
    ctx->sim_ctx.upscaling = Upscaler_Setting::X2;
    do_mip_fill_accelerator(*ctx);
    const auto mask = chains->get_rgba(N::Mip_Adv_Upscale, 0);
    for (size_t i = 0; i < mask.size(); i += 4) ASSERT_EQ(mask[i], 1.0f);
    EXPECT_EQ(chains->get_rgba(N::Mip0_Adv, 0), before);
}

// The occlusion mip and the empty-space mask built in one pass hold what the
// two passes leave, bit for bit; with a shape stack too deep for the mip the
// mask is still filled.
TEST_F(LMipGpu, OcclusionMipWithTheMaskMatchesTheTwoPasses) {
    std::vector<float> v(4 * grid * grid * grid, 0.0f);
    for (int z = 0; z < grid; ++z)
        for (int y = 0; y < grid; ++y)
            for (int x = 0; x < grid; ++x) {
                float* t = &v[index4({grid, grid, grid}, x, y, z)];
                // A residue from 0 to 12 that scatters the cases below over the volume. Outside
                // the dense slab x < 5 only residues 1 and 2 hold smoke, just above and just below
                // the mask's threshold.
                const int k = (x * 5 + y * 3 + z * 7) % 13;
                // Dense, near the threshold, below it, negative and empty.
                t[0] = x < 5 ? 0.7f * static_cast<float>(k) : k == 1 ? 2e-25f : k == 2 ? 5e-26f : 0.0f;
                // High everywhere, so a pass that counted temperature would mark the whole mask.
                t[1] = 300.0f + static_cast<float>(k);
                t[2] = z > 11 && k < 4 ? 0.2f : 0.0f;
                t[3] = y > 12 ? -0.1f * static_cast<float>(k) : 0.0f;
            }
    chains->put_rgba(N::Advection, 1, v);
    // Depth 0 lets both outputs be written. Depth 22 exceeds the shape stack, so the mip must keep
    // its marker in both ways while the mask is still filled.
    for (const int64_t depth : {int64_t{0}, int64_t{22}}) {
        SCOPED_TRACE(depth);
        ctx->sim_ctx.uniforms_distance_ops_max_depth = depth;
        fill(N::Mip0, 0, {5, 5, 5, 5});
        fill(N::Mip0_Adv, 0, {0.5f, 0.5f, 0.5f, 0.5f});
        do_mip0(*ctx, true, false, false);
        do_mip_fill_accelerator(*ctx);
        const auto mip0 = chains->get_rgba(N::Mip0, 0), mask = chains->get_rgba(N::Mip0_Adv, 0);
        // Both ways start from the same contents. A texel that neither writes then compares equal,
        // while one that only a single way writes shows up.
        fill(N::Mip0, 0, {5, 5, 5, 5});
        fill(N::Mip0_Adv, 0, {0.5f, 0.5f, 0.5f, 0.5f});
        do_mip0_with_accelerator(*ctx, false);
        EXPECT_EQ(chains->get_rgba(N::Mip0, 0), mip0);
        EXPECT_EQ(chains->get_rgba(N::Mip0_Adv, 0), mask);
        // The mask marks some blocks and leaves others.
        EXPECT_NE(std::count(mask.begin(), mask.end(), 1.0f), 0);
        EXPECT_NE(std::count(mask.begin(), mask.end(), 0.0f), 0);
    }
}

TEST_F(LMipGpu, ReductionsAverageTwoByTwoByTwoAndDropNaN) {
    std::vector<float> mip0(4 * half * half * half);
    // The values spread over -1 to 3 and differ between neighbours and channels, so a wrong texel
    // or channel in the mean is noticed.
    for (size_t i = 0; i < mip0.size(); ++i) mip0[i] = static_cast<float>((i * 37) % 101) / 25.0f - 1.0f;
    // This texel feeds texel (3,3,3) of the next level, where the blue channel's mean becomes
    // zero. The level after that averages this zero like any other value.
    mip0[index4({half, half, half}, 7, 7, 7) + 2] = std::numeric_limits<float>::quiet_NaN();
    chains->put_rgba(N::Mip0, 0, mip0);
    const auto stored = chains->get_rgba(N::Mip0, 0);  // as rounded to half floats
    do_mip1(*ctx);
    do_mip2(*ctx);
    const auto mip1 = chains->get_rgba(N::Mip1, 0);
    const auto mip2 = chains->get_rgba(N::Mip2, 0);
    // Compares one level with the means of the level above as read back from the GPU, so rounding
    // does not add up from level to level.
    auto check = [](const std::vector<float>& in, int in_size, const std::vector<float>& out, int out_size) {
        for (int z = 0; z < out_size; ++z)
            for (int y = 0; y < out_size; ++y)
                for (int x = 0; x < out_size; ++x)
                    for (int c = 0; c < 4; ++c) {
                        const std::array<int32_t, 3> is{in_size, in_size, in_size};
                        float sum = 0;
                        bool nan = false;
                        for (int k = 0; k < 8; ++k) {
                            const float v = in[index4(is, 2 * x + (k & 1), 2 * y + ((k >> 1) & 1), 2 * z + (k >> 2)) + c];
                            nan = nan || std::isnan(v);
                            sum += v;
                        }
                        const float got = out[index4({out_size, out_size, out_size}, x, y, z) + c];
                        // A single NaN among the eight drops that channel's whole mean to zero;
                        // the seven good values are not averaged on their own. The other channels
                        // are unaffected.
                        if (nan) ASSERT_EQ(got, 0.0f);
                        else expect_near_half(got, sum / 8.0f, "mean", x, y, z);
                    }
    };
    check(stored, half, mip1, 4);
    check(mip1, 4, mip2, 2);
}

TEST_F(LMipGpu, SetValueFillsOneTextureOfTheChain) {
    do_set_value(*ctx, N::Mip0, 1, 5.0f);
    for (float v : chains->get_rgba(N::Mip0, 1)) ASSERT_EQ(v, 5.0f);
    // The other texture of the chain must still hold the zeros from SetUp.
    for (float v : chains->get_rgba(N::Mip0, 0)) ASSERT_EQ(v, 0.0f);
}

// CPU form of the one-axis blur at texel v of a level of `size` texels per axis.
Vec4 blur_reference(const std::vector<float>& level, int size, std::array<int, 3> v, int axis, float radius,
                    float attenuation, std::array<float, 3> occlusion) {
    const std::array<int32_t, 3> s{size, size, size};
    const Vec4 centre = at(level, s, v[0], v[1], v[2]);
    // Rounded to the nearest whole step and capped, so a radius of 2.6 gives three steps to each
    // side.
    const int R = static_cast<int>(std::lround(std::min(radius, max_scattering_blur_radius)));
    double sum[3] = {0, 0, 0}, weights = 0;
    for (int dir : {1, -1}) {
        double a = 0;
        // The centre is taken in the positive direction only, so that it counts once. Its density
        // therefore dims the light from the positive side but does not enter the sum of the
        // negative side, which starts afresh at the first neighbour.
        for (int i = dir > 0 ? 0 : 1; i <= R; ++i) {
            std::array<int, 3> p = v;
            p[static_cast<size_t>(axis)] += dir * i;
            // Steps beyond the edge add neither light nor weight, so texels at the border are not
            // darkened by missing neighbours.
            if (p[static_cast<size_t>(axis)] < 0 || p[static_cast<size_t>(axis)] >= size) break;
            const Vec4 t = at(level, s, p[0], p[1], p[2]);
            // Density seen so far, with the older part fading by the attenuation at each step.
            // With 0.8 the second step holds 0.64 of the first density, 0.8 of the next and all of
            // its own.
            a = a * attenuation + t.x;
            // u is 1 - i / (radius + 1), so the weight ends just past the radius. With radius 2.6,
            // step 1 has u = 0.722 and the smooth curve gives 0.811; step 3 has u = 0.167 and
            // gives 0.074.
            const double u = std::clamp((i - (radius + 1.0)) / (0.0 - (radius + 1.0)), 0.0, 1.0);
            const double w = u * u * (3 - 2 * u) * radius;
            const float light[3] = {t.y, t.z, t.w};
            for (int c = 0; c < 3; ++c) sum[c] += w * light[c] * std::exp(-a * occlusion[static_cast<size_t>(c)] / radius);
            weights += w;
        }
    }
    // Dividing by the summed weights keeps uniform light unchanged where there is no density. The
    // density itself is passed on without blur.
    return {centre.x, static_cast<float>(sum[0] / weights), static_cast<float>(sum[1] / weights),
            static_cast<float>(sum[2] / weights)};
}

TEST_F(LMipGpu, OneAxisBlurSpreadsABrightTexelAsTheFormulaGives) {
    // Light in one texel, a density gradient along every axis.
    std::vector<float> level(4 * half * half * half);
    for (int z = 0; z < half; ++z)
        for (int y = 0; y < half; ++y)
            for (int x = 0; x < half; ++x) {
                const size_t i = index4({half, half, half}, x, y, z);
                level[i] = 0.1f * (x + y + z);
            }
    // The three channels start from different amounts and meet different occlusion factors, so a
    // mix-up of channels shows.
    level[index4({half, half, half}, 3, 4, 2) + 1] = 8.0f;
    level[index4({half, half, half}, 3, 4, 2) + 2] = 4.0f;
    level[index4({half, half, half}, 3, 4, 2) + 3] = 2.0f;
    std::vector<float> ambient(half * half * half);
    for (size_t i = 0; i < ambient.size(); ++i) ambient[i] = 0.01f * static_cast<float>(i % 50);
    glTextureSubImage3D(chains->handle(N::Mip0_Ext), 0, 0, 0, 0, half, half, half, GL_RED, GL_FLOAT, ambient.data());

    const float radius = 2.6f, attenuation = 0.8f;
    const std::array<float, 3> occlusion{0.5f, 1.0f, 2.0f};
    const Program_Type programs[3] = {Program_Type::Mip_X_Blur, Program_Type::Mip_Y_Blur, Program_Type::Mip_Z_Blur};
    for (int axis = 0; axis < 3; ++axis) {
        chains->put_rgba(N::Mip0, 0, level);
        // The reference works on the values read back, so rounding at upload is not mistaken for a
        // blur error.
        const auto stored = chains->get_rgba(N::Mip0, 0);
        const auto stored_ambient = chains->get_rgba(N::Mip0_Ext, 0);
        const Program_Type p = programs[axis];
        set_uniform_f32(*ctx, p, "radius", radius);
        set_uniform_f32(*ctx, p, "distance_attenuation", attenuation);
        set_uniform_f32x3(*ctx, p, "occlusion", occlusion);
        // The program reads offset 0 of the chain and writes offset 1; the result is read from
        // offset 1 below.
        const Texture_Binding images[] = {{N::Mip0, 1}};
        bind_textures(*ctx, {}, images);
        texture_bind_image_read_only(*ctx, N::Mip0, 1, 0);
        texture_bind_texture(*ctx, N::Mip0_Ext, 2, 0);
        execute_compute(*ctx, p, half, half, half, true);
        const auto got = chains->get_rgba(N::Mip0, 1);
        for (int z = 0; z < half; ++z)
            for (int y = 0; y < half; ++y)
                for (int x = 0; x < half; ++x) {
                    const Vec4 want = blur_reference(stored, half, {x, y, z}, axis, radius, attenuation, occlusion);
                    const size_t i = index4({half, half, half}, x, y, z);
                    // The z pass puts the ambient term in the first channel, while the x and y
                    // passes keep the density. It has to run last for that reason, as the other
                    // two still need the density to dim the light.
                    const float density = axis == 2 ? stored_ambient[i] : want.x;
                    expect_near_half(got[i], density, "density", x, y, z);
                    expect_near_half(got[i + 1], want.y, "red", x, y, z);
                    expect_near_half(got[i + 2], want.z, "green", x, y, z);
                    expect_near_half(got[i + 3], want.w, "blue", x, y, z);
                }
        // The light moved along the axis only.
        std::array<int, 3> off{3, 4, 2};
        // A step to the side on the next axis, (3,5,2) for the x blur. That row never held light,
        // so the result is exactly zero.
        off[static_cast<size_t>((axis + 1) % 3)] += 1;
        EXPECT_EQ(got[index4({half, half, half}, off[0], off[1], off[2]) + 1], 0.0f);
    }
}

TEST_F(LMipGpu, BloomWithoutRadiusMixesLevelsByWeight) {
    // Radius 0 leaves every level's light as it is (no division by zero):
    // uniform levels then mix to 0.4 L0 + 0.3 L1 + 0.2 L2 + 0.1 L3, and the
    // first channel becomes the ambient term.
    ctx->shading_ctx.scattering_radius = 0.0f;
    ctx->shading_ctx.scattering_occlusion = 1.0f;
    fill(N::Mip0, 0, {0.9f, 1.0f, 10.0f, 100.0f});
    fill(N::Mip1, 0, {0.9f, 2.0f, 20.0f, 200.0f});
    fill(N::Mip2, 0, {0.9f, 3.0f, 30.0f, 300.0f});
    fill(N::Mip3, 0, {0.9f, 4.0f, 40.0f, 400.0f});
    const std::vector<float> ambient(half * half * half, 0.375f);
    glTextureSubImage3D(chains->handle(N::Mip0_Ext), 0, 0, 0, 0, half, half, half, GL_RED, GL_FLOAT, ambient.data());
    do_mip_bloom(*ctx);
    const auto got = chains->get_rgba(N::Mip0, 0);
    // 0.4 + 0.6 + 0.6 + 0.4 = 2, so the three colours come out as 2, 20 and 200. The density of
    // 0.9 must not appear, since the ambient 0.375 replaces it.
    const float mixed = 0.4f * 1 + 0.3f * 2 + 0.2f * 3 + 0.1f * 4;
    for (size_t i = 0; i < got.size(); i += 4) {
        ASSERT_NEAR(got[i], 0.375f, 1e-3f);
        ASSERT_NEAR(got[i + 1], mixed, 2e-3f * mixed);
        ASSERT_NEAR(got[i + 2], 10 * mixed, 2e-2f * mixed);
        ASSERT_NEAR(got[i + 3], 100 * mixed, 2e-1f * mixed);
    }
}

// With radius 0 the blur leaves the light alone, so the mixing alone shapes
// it: the first level is filtered by the cubic B-spline at each texel's centre,
// 4/6 on the texel and 1/6 on each neighbour per axis. Beyond the edge the
// level reads as its addressing says: the edge texel again (a corner texel
// keeps 5/6 per axis) or the zero border the simulator's mips have (4/6).
// One bright texel inside (in y) and one in a corner (in z), coarser levels
// dark: 0.4 x the spline's weights around each.
TEST_F(LMipGpu, MixingFiltersTheFirstLevelWithTheCubicSplineAtTexelCentres) {
    ctx->shading_ctx.scattering_radius = 0.0f;
    ctx->shading_ctx.scattering_occlusion = 1.0f;
    const std::array<int32_t, 3> h{half, half, half};
    std::vector<float> level0(4 * half * half * half, 0.0f);
    // 216 is 6³, which cancels the sixths of the spline. The bright texel keeps 0.4 * 64 = 25.6
    // and a direct neighbour gets 0.4 * 16 = 6.4. The corner texel keeps 0.4 * 125 = 50 when the
    // edge repeats and 25.6 with a zero border.
    level0[index4(h, 4, 3, 5) + 1] = 216.0f;
    level0[index4(h, 0, 0, 0) + 2] = 216.0f;
    const auto inside = [](int d) { return d == 0 ? 4.0f / 6.0f : std::abs(d) == 1 ? 1.0f / 6.0f : 0.0f; };
    for (const auto addressing : {Texture_Addressing_Mode::Clamp, Texture_Addressing_Mode::Border}) {
        const bool repeats = addressing == Texture_Addressing_Mode::Clamp;
        SCOPED_TRACE(repeats ? "edge repeats" : "zero border");
        auto& mip0 = ctx->textures[static_cast<size_t>(N::Mip0)];
        // The addressing mode is given when the chain is made, so the chain is deleted and made
        // again in the same slot. The new texture has to be filled before use.
        delete_texture_chain(&mip0);
        mip0 = make_texture_chain(N::Mip0, F::RGBA16F, half, half, half, true, addressing, false, Swap_Chain_Size::Double);
        chains->put_rgba(N::Mip0, 0, level0);
        for (N n : {N::Mip1, N::Mip2, N::Mip3}) fill(n, 0, {0, 0, 0, 0});
        do_mip_bloom(*ctx);
        const auto got = chains->get_rgba(N::Mip0, 0);
        // With a repeated edge the missing neighbour of texel 0 reads as texel 0 itself, which
        // turns 4/6 into 5/6. Texel 1 gets 1/6 in both modes.
        const auto corner = [&](int x) { return x == 0 ? (repeats ? 5.0f : 4.0f) / 6.0f : x == 1 ? 1.0f / 6.0f : 0.0f; };
        for (int z = 0; z < half; ++z)
            for (int y = 0; y < half; ++y)
                for (int x = 0; x < half; ++x) {
                    const size_t i = index4(h, x, y, z);
                    expect_near_half(got[i + 1], 0.4f * 216.0f * inside(x - 4) * inside(y - 3) * inside(z - 5), "inside",
                                     x, y, z);
                    expect_near_half(got[i + 2], 0.4f * 216.0f * corner(x) * corner(y) * corner(z), "corner", x, y, z);
                    expect_near_half(got[i + 3], 0.0f, "dark", x, y, z);
                }
    }
}

// A coarser level is sampled between its texels: one bright texel of the
// second level (4³ under the first's 8³) reaches texel x of the first with
// 0.3 x B(g - 1) per axis, g = (x + 1/2) / 2 - 1/2 its coordinate in that
// level and B the cubic B-spline kernel.
TEST_F(LMipGpu, MixingFiltersCoarserLevelsWithTheCubicSpline) {
    ctx->shading_ctx.scattering_radius = 0.0f;
    ctx->shading_ctx.scattering_occlusion = 1.0f;
    fill(N::Mip0, 0, {0, 0, 0, 0});
    fill(N::Mip2, 0, {0, 0, 0, 0});
    fill(N::Mip3, 0, {0, 0, 0, 0});
    std::vector<float> level1(4 * 4 * 4 * 4, 0.0f);
    // Off the middle and with a y that differs from x and z, so swapped axes would move the peak.
    level1[index4({4, 4, 4}, 1, 2, 1) + 1] = 1000.0f;
    chains->put_rgba(N::Mip1, 0, level1);
    do_mip_bloom(*ctx);
    const auto got = chains->get_rgba(N::Mip0, 0);
    // The kernel reaches two texels of the coarse level to each side and is zero beyond.
    const auto spline = [](float t) {
        t = std::abs(t);
        return t < 1.0f ? 2.0f / 3.0f - t * t + 0.5f * t * t * t : t < 2.0f ? (2.0f - t) * (2.0f - t) * (2.0f - t) / 6.0f : 0.0f;
    };
    const auto g = [](int x) { return (x + 0.5f) / 2.0f - 0.5f; };
    for (int z = 0; z < half; ++z)
        for (int y = 0; y < half; ++y)
            for (int x = 0; x < half; ++x) {
                // At x = 2, g is 0.75, a quarter texel from the source, and the spline gives
                // 0.612. With the same distance in y and z the peak is 300 * 0.612³, about 69.
                const float want = 0.3f * 1000.0f * spline(g(x) - 1) * spline(g(y) - 2) * spline(g(z) - 1);
                expect_near_half(got[index4({half, half, half}, x, y, z) + 1], want, "light", x, y, z);
            }
}

// Where every coarser level is at most half the first's size, the mixing
// sums the coarser levels' rows once per work group: it writes what the
// program taking every texel itself writes, over several work groups, sizes
// that are no multiple of the group and both edge modes, after a real blur.
TEST_F(LMipGpu, MixingWithSharedRowsMatchesTheDirectLookups) {
    ctx->shading_ctx.scattering_radius = 2.0f;
    ctx->shading_ctx.scattering_occlusion = 0.5f;
    ctx->shading_ctx.scattering_attenuation = 0.2f;
    const N names[] = {N::Mip0, N::Mip1, N::Mip2, N::Mip3};
    // Each level is half the one before, rounded down (18, 9, 4, 2), which meets the condition for
    // the shared-row program and also brings in ratios that are not exactly two.
    const std::array<int32_t, 3> sizes[] = {{20, 24, 18}, {10, 12, 9}, {5, 6, 4}, {2, 3, 2}};
    for (const auto addressing : {Texture_Addressing_Mode::Clamp, Texture_Addressing_Mode::Border}) {
        SCOPED_TRACE(addressing == Texture_Addressing_Mode::Clamp ? "edge repeats" : "zero border");
        for (size_t l = 0; l < 4; ++l) {
            auto& c = ctx->textures[static_cast<size_t>(names[l])];
            delete_texture_chain(&c);
            const auto& n = sizes[l];
            c = make_texture_chain(names[l], F::RGBA16F, n[0], n[1], n[2], true, addressing, false,
                                   Swap_Chain_Size::Double);
            std::vector<float> texels(4 * static_cast<size_t>(n[0]) * n[1] * n[2]);
            for (size_t i = 0; i < texels.size(); ++i)
                texels[i] = 0.5f + 0.5f * std::sin(0.61f * static_cast<float>(i) + static_cast<float>(l));
            chains->put_rgba(names[l], 0, texels);
        }
        do_mip_bloom(*ctx);
        // Must be read before the direct program runs, because that one writes over the same
        // texture.
        const std::vector<float> shared = chains->get_rgba(N::Mip0, 0);

        // The direct program over the same blurred levels.
        std::array<int32_t, 4> repeats{};
        // One flag per level; it must match the addressing the levels were made with, or the two
        // programs would differ at the edges.
        repeats.fill(addressing == Texture_Addressing_Mode::Clamp ? 1 : 0);
        // The blurred levels are at offset 1 once the bloom is done, so the direct program mixes
        // the same input without running the blur again.
        for (uint32_t l = 0; l < 4; ++l) texture_bind_image_read_only(*ctx, names[l], 1 + l, 1);
        set_uniform_i32x4(*ctx, Program_Type::Mip_Mixing, "level_edge_repeats", repeats);
        texture_bind_image(*ctx, N::Mip0, 0, 0);
        execute_compute(*ctx, Program_Type::Mip_Mixing, 20, 24, 18, true);
        const std::vector<float> direct = chains->get_rgba(N::Mip0, 0);
        // The two programs sum in a different order, so a difference in the last bits is accepted.
        EXPECT_EQ(pyr_test::differ_beyond_last_bits(shared, direct), 0);
        const auto lit = std::count_if(direct.begin(), direct.end(), [](float v) { return v > 0.01f; });
        // Guards against two nearly dark results agreeing: more than half of the values must be
        // clearly above zero.
        EXPECT_GT(lit, static_cast<std::ptrdiff_t>(direct.size() / 2));
    }
}

TEST_F(LMipGpu, HugeOrNaNRadiusStaysBoundedAndFinite) {
    // None of these can serve as a step count or a divisor as they are: the first two are far
    // beyond the blur's cap, and the NaN fails every comparison.
    for (float radius : {1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        ctx->shading_ctx.scattering_radius = radius;
        ctx->shading_ctx.scattering_occlusion = 1.0f;
        // The bloom writes its result back into this texture, so each radius starts from fresh
        // levels and cannot inherit a bad value from the one before.
        fill(N::Mip0, 0, {0.5f, 1.0f, 1.0f, 1.0f});
        fill(N::Mip1, 0, {0.5f, 1.0f, 1.0f, 1.0f});
        fill(N::Mip2, 0, {0.5f, 1.0f, 1.0f, 1.0f});
        fill(N::Mip3, 0, {0.5f, 1.0f, 1.0f, 1.0f});
        do_mip_bloom(*ctx);
        for (float v : chains->get_rgba(N::Mip0, 0)) ASSERT_TRUE(std::isfinite(v)) << radius;
    }
}

}  // namespace lighting_mips_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
