// Particle lighting from the volume and the merge of the particle layer on
// llvmpipe: shadowed particles are darker, emissive particles go black in
// light-only captures, and the merge follows its two compositing modes.

#include "particles_pool_fixture.hpp"

#include "pyrelith_simulator/gpu/types_structs.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"

#include <gtest/gtest.h>

namespace pyrelith_simulator {
namespace {
namespace particles_lighting_test {

using pyr_test::Particle_Words;
using F = Internal_Texture_Format;

// Runs the particle lighting and merge passes on small hand-made inputs and compares what they
// write with values worked out by hand. PLightGpu prepares a shadow volume, three emitters and a
// pool of 256 slots; its tests write records, call do_GPU_particles_lighting and read the records
// back. PLightMerge needs no pool: it uploads two images of two pixels and reads the third, which
// do_GPU_particles_merge fills. Settings on ctx persist between passes within a test, so each case
// sets what it depends on.
constexpr int32_t flag_inject_light = 2, flag_lit = 32, flag_emissive = 64;

// Builds a live record with its own colour (0.8, 0.6, 0.4, 1) in words 8 and 9. Words 10 and 11,
// where display_color() looks for the lit result, are not set here. Word 12 carries the index into
// the emitter list from SetUp.
Particle_Words coloured_particle(std::array<float, 3> position, uint32_t emitter) {
    Particle_Words p;
    for (size_t a = 0; a < 3; ++a) p.set(a, position[a]);
    p.set(6, 0.1f);
    p.set(7, 10.0f);
    p.w[8] = pack_half2(0.8f, 0.6f);
    p.w[9] = pack_half2(0.4f, 1.0f);
    p.w[12] = emitter;
    return p;
}

std::array<float, 4> display_color(const Particle_Words& p) {
    const auto rg = unpack_half2(p.w[10]);
    const auto ba = unpack_half2(p.w[11]);
    return {rg[0], rg[1], ba[0], ba[1]};
}

struct PLightGpu : pyr_test::Particle_Pool_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;

    void SetUp() override {
        Particle_Pool_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        // Light arrives from -x; a dense slab from x = 8 on leaves a tenth.
        chains->make(Texture_Name::Shadow, F::RGBA16F, {16, 16, 16}, 1, true);
        std::vector<float> shadow(16 * 16 * 16 * 4);
        for (size_t i = 0; i < shadow.size() / 4; ++i) {
            // x runs fastest in the array, so i % 16 is the x voxel. At 0.1 per voxel the slab
            // starts at 0.8, between the test particles at 0.4 and 1.2.
            const float s = (i % 16) < 8 ? 1.0f : 0.1f;
            shadow[4 * i] = shadow[4 * i + 1] = shadow[4 * i + 2] = s;
            shadow[4 * i + 3] = 1.0f;
        }
        chains->put_rgba(Texture_Name::Shadow, 0, shadow);
        chains->make(Texture_Name::Mip0, F::RGBA16F, {16, 16, 16}, 1, true);
        chains->put_rgba(Texture_Name::Mip0, 0, std::vector<float>(16 * 16 * 16 * 4, 0.0f));
        auto& g = ctx->textures[static_cast<size_t>(Texture_Name::Gradient_Array_Texture)];
        g = make_texture_chain(Texture_Name::Gradient_Array_Texture, F::RGBA32F, 256, 64, 0, true,
                               Texture_Addressing_Mode::Clamp, true, Swap_Chain_Size::Single);
        chains->made.push_back(Texture_Name::Gradient_Array_Texture);

        Simulation_Context& sim = ctx->sim_ctx;
        sim.num_voxels = {16, 16, 16};
        sim.voxel_size = 0.1f;
        // Given in voxels: -20 x 0.1 puts the camera at x = -2, level with the particles at y = z
        // = 0.8.
        sim.cam_pos = {-20, 8, 8};
        sim.lighting_quality_multiplier = 1;
        // The global particle tint is left as the context starts it: nothing
        // in a scene sets it, so it must not darken anything.
        sim.particles_data.has_particles = true;
        sim.particles_data.main_rendering_mode = Main_Rendering_Mode::Hybrid_Experimental;
        sim.particles_data.part_trail_group = 1;
        make_pool(256, 65536);
        ctx->gpu_particles_ctx.ssbo_emitter = make_storage_buffer(*ctx, 8 * 176, "ssbo_emitter");

        GPU_Particle_Emitter lit{}, emissive{}, dark{};
        lit.particles_modulation_color = emissive.particles_modulation_color = dark.particles_modulation_color = {1, 1, 1, 1};
        lit.flags = flag_lit | flag_inject_light;
        lit.particles_occlusion = 0.5f;
        emissive.flags = flag_emissive | flag_inject_light;
        dark.flags = flag_lit;  // gives no light to the volume
        // The order matters, as particles name their emitter by position: 0 is lit, 1 emissive, 2
        // dark.
        sim.gpu_particles_emitters_data = {lit, emissive, dark};
    }
    void TearDown() override {
        // The chains were built on the context, so they go before the base class tears it down.
        chains.reset();
        Particle_Pool_Test::TearDown();
    }
};

TEST_F(PLightGpu, ParticleBehindDenseSlabIsDarkerThanInFront) {
    std::vector<Particle_Words> pool(256);
    for (auto& r : pool) r.set(7, -1.0f);
    pool[0] = coloured_particle({0.4f, 0.8f, 0.8f}, 0);   // in front of the slab
    pool[1] = coloured_particle({1.2f, 0.8f, 0.8f}, 0);   // behind it
    pool[2] = coloured_particle({5.0f, 0.8f, 0.8f}, 0);   // outside the grid: fully lit
    pool[3] = coloured_particle({1.2f, 0.8f, 0.8f}, 2);   // lit, but no light given to the volume
    write_records(pool);
    do_GPU_particles_lighting(*ctx, Capture_Type::Render_Viewport);
    const auto after = read_records(4);
    const auto front = display_color(after[0]), behind = display_color(after[1]), outside = display_color(after[2]);
    EXPECT_NEAR(front[0], 0.8f, 2e-3f);
    // The slab leaves a tenth of the light: 0.8 x 0.1 = 0.08.
    EXPECT_NEAR(behind[0], 0.08f, 2e-3f);
    EXPECT_NEAR(outside[0], 0.8f, 2e-3f);
    EXPECT_NEAR(front[3], 1.0f, 1e-3f);  // alpha is not shadowed
    // Negative channels mark a particle whose emitter gives no light to the volume, so the sign
    // has to survive packing.
    for (float c : display_color(after[3])) EXPECT_LT(c, 0.0f);
    EXPECT_NEAR(unpack_half2(after[0].w[15])[0], 0.5f, 1e-3f);  // the emitter's occlusion

    const auto keys = read_buffer<int32_t>(ctx->gpu_particles_ctx.ssbo_limited, 5);
    // The keys grow with distance from the camera, here 2.4 against 3.2. Slot 4 is dead and gets
    // -1.
    EXPECT_LT(keys[0], keys[1]);  // nearer the camera at x = -2 world units
    EXPECT_EQ(keys[4], -1);
}

TEST_F(PLightGpu, LightOnlyCapturesRenderEmissiveParticlesBlack) {
    std::vector<Particle_Words> pool(256);
    for (auto& r : pool) r.set(7, -1.0f);
    pool[0] = coloured_particle({0.4f, 0.8f, 0.8f}, 1);
    write_records(pool);
    for (Capture_Type capture : {Capture_Type::Direct_Light, Capture_Type::Ambient_Light, Capture_Type::Render_All}) {
        // Lighting writes its result into the records, so the pool is restored to keep one
        // capture's colour out of the next.
        write_records(pool);
        do_GPU_particles_lighting(*ctx, capture);
        const auto c = display_color(read_records(1)[0]);
        const bool black = capture != Capture_Type::Render_All;
        EXPECT_EQ(c[0] == 0.0f, black) << static_cast<int>(capture);
    }
}

TEST_F(PLightGpu, TooDeepShapeStackLightsNothing) {
    std::vector<Particle_Words> pool(256);
    for (auto& r : pool) r.set(7, -1.0f);
    pool[0] = coloured_particle({0.4f, 0.8f, 0.8f}, 0);
    write_records(pool);
    ctx->sim_ctx.uniforms_distance_ops_particles_max_depth = 22;
    do_GPU_particles_lighting(*ctx, Capture_Type::Render_Viewport);
    // The same particle comes out at 0.8 in the slab test, so the depth alone accounts for the
    // zero. Word 10 packs red and green, and one comparison covers both.
    EXPECT_EQ(read_records(1)[0].w[10], 0u);
}

struct PLightMerge : pyr_test::Simulator_Test {
    std::unique_ptr<pyr_test::Volume_Chains> chains;
    void SetUp() override {
        Simulator_Test::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        for (Texture_Name n : {Texture_Name::Render, Texture_Name::Render_Particles, Texture_Name::Render_Final}) {
            auto& c = ctx->textures[static_cast<size_t>(n)];
            c = make_texture_chain(n, F::RGBA32F, 2, 1, 0, false, Texture_Addressing_Mode::Clamp, false,
                                   Swap_Chain_Size::Single);
            chains->made.push_back(n);
        }
        ctx->sim_ctx.render_size = {2, 1};
    }
    void TearDown() override {
        chains.reset();
        Simulator_Test::TearDown();
    }
    void put(Texture_Name n, const std::vector<float>& v) {
        glTextureSubImage2D(chains->handle(n), 0, 0, 0, 2, 1, GL_RGBA, GL_FLOAT, v.data());
    }
    std::vector<float> result() {
        // Without the barrier the read could miss what the shader wrote to the image. The 32
        // passed below is the size of v in bytes, 8 floats of 4.
        glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
        std::vector<float> v(8);
        glGetTextureImage(chains->handle(Texture_Name::Render_Final), 0, GL_RGBA, GL_FLOAT, 32, v.data());
        return v;
    }
};

TEST_F(PLightMerge, CompositingModes) {
    // Pixel 0: fluid half opaque; pixel 1: fluid alpha carries a negative sign.
    put(Texture_Name::Render, {0.2f, 0.3f, 0.4f, 0.5f, 0.1f, 0.1f, 0.1f, -0.25f});
    put(Texture_Name::Render_Particles, {0.5f, 0.1f, 0.0f, 0.5f, 0.2f, 0.2f, 0.2f, 1.0f});

    do_GPU_particles_merge(*ctx, true, Texture_Name::Render, Texture_Name::Render_Final, 0, 0);
    auto r = result();
    // Over the fluid the colours add, 0.2 + 0.5 = 0.7, and the alphas combine as 1 - (1 - 0.5) x
    // (1 - 0.5) = 0.75. Pixel 1 is computed with |alpha| and gets its sign back at the end.
    const std::vector<float> over_fluid{0.7f, 0.4f, 0.4f, 0.75f, 0.3f, 0.3f, 0.3f, -1.0f};
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(r[i], over_fluid[i], 1e-6f) << i;

    ctx->sim_ctx.uniforms_raymarch.render_layer = Render_Layer::Depth;
    do_GPU_particles_merge(*ctx, true, Texture_Name::Render, Texture_Name::Render_Final, 0, 0);
    r = result();
    // The depth layer takes the larger value per channel instead of the sum: red from the
    // particles, green and blue from the fluid.
    const std::vector<float> depth{0.5f, 0.3f, 0.4f, 0.75f, 0.2f, 0.2f, 0.2f, -1.0f};
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(r[i], depth[i], 1e-6f) << i;

    ctx->sim_ctx.uniforms_raymarch.render_layer = Render_Layer::Render_Combined;
    do_GPU_particles_merge(*ctx, false, Texture_Name::Render, Texture_Name::Render_Final, 0, 0);
    r = result();
    // As a background, particles are weighted by what the fluid lets through: 0.2 + 0.5 x (1 -
    // 0.5) = 0.45, and 0.1 + 0.2 x (1 - 0.25) = 0.25 for pixel 1. The fluid's alpha stays.
    const std::vector<float> background{0.45f, 0.35f, 0.4f, 0.5f, 0.25f, 0.25f, 0.25f, -0.25f};
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(r[i], background[i], 1e-6f) << i;

    // A capture whose image must be opaque: the background still shows
    // where the fluid is thin, and the alpha becomes 1 with its sign kept.
    do_GPU_particles_merge(*ctx, false, Texture_Name::Render, Texture_Name::Render_Final, 0, 0, 1.0f);
    r = result();
    // The colours match the previous case because the weight uses the alpha from before it is
    // raised; with 1 the particles would vanish and red would be 0.2.
    const std::vector<float> opaque{0.45f, 0.35f, 0.4f, 1.0f, 0.25f, 0.25f, 0.25f, -1.0f};
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(r[i], opaque[i], 1e-6f) << i;
}

}  // namespace particles_lighting_test
}  // namespace
}  // namespace pyrelith_simulator
