// The particle pool on llvmpipe: the reset, moving the pool into a buffer of
// another size, and spawning particles from emitters.

#include "volume_chains.hpp"

#include "support/log_capture.hpp"

#include "pyrelith_simulator/particles/gpu_particles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace gpu_particles_gpu_test {

// Runs the particle pool's reset, accumulation buffer and spawning against real GL buffers and
// checks the records read back from them. The first fixture creates the buffers and stores the
// matching sizes in the context, since the code under test takes both from there. The second adds
// textures and emitter settings, then resets the pool so that each spawn test starts with dead
// slots. A test changes the context, calls one entry point and compares buffer contents, buffer
// sizes and counters. Slots are handed out in emitter order, which lets the checks tell from a
// slot number which emitter filled it.
std::vector<GPU_Particle> read_particles(uint32_t buffer, int64_t count) {
    std::vector<GPU_Particle> out(static_cast<size_t>(count));
    glGetNamedBufferSubData(buffer, 0, static_cast<GLsizeiptr>(count * gpu_particle_bytes), out.data());
    return out;
}

// Some record fields share one 32-bit word as two half floats; these pick the first and the
// second, so a test can check one half while the other must stay untouched.
float lo(uint32_t word) { return unpack_half2(word)[0]; }
float hi(uint32_t word) { return unpack_half2(word)[1]; }

class PPool : public pyr_test::Simulator_Test {
public:
    // The pool's buffers as the context makes them, for a pool of `pool`
    // slots (the scratch block on top).
    void make_pool(int64_t pool) {
        GPU_Particles_Context& p = ctx->gpu_particles_ctx;
        p.pool_size = pool;
        p.compact_actual_block_size = gpu_particles_initial_block_size;
        p.emitter_cnt = gpu_particles_initial_emitter_capacity;
        // Records above the pool belong to the scratch block. With 1000 slots and a block of 65536
        // the buffer holds 66536 records, so a test may write and read past slot 999 without
        // leaving the buffer.
        p.ssbo = make_storage_buffer(*ctx, (pool + p.compact_actual_block_size) * gpu_particle_bytes, "ssbo");
        p.ssbo_ids = make_storage_buffer(*ctx, (pool + p.compact_actual_block_size) * 8, "ssbo_ids");
        p.ssbo_tmp = make_storage_buffer(*ctx, 4, "ssbo_tmp");
        p.ssbo_limited = make_storage_buffer(*ctx, pool * 8, "ssbo_limited");
        p.ssbo_display = make_storage_buffer(*ctx, pool * 48, "ssbo_display");
        p.ssbo_indices = make_storage_buffer(*ctx, pool * 4 + 1024, "ssbo_indices");
        p.ssbo_indices2 = make_storage_buffer(*ctx, 1024, "ssbo_indices2");
        p.ssbo_compact = make_storage_buffer(*ctx, p.compact_actual_block_size * 4, "ssbo_compact");
        p.ssbo_emitter = make_storage_buffer(*ctx, p.emitter_cnt * gpu_particle_emitter_bytes, "ssbo_emitter");
        p.ssbo_counters_emission = make_storage_buffer(*ctx, p.emitter_cnt * 4, "ssbo_counters_emission");
        Simulation_Context& s = ctx->sim_ctx;
        s.ssbo_distance_fields_particles = make_storage_buffer(*ctx, 32768, "ssbo_distance_fields_particles");
        s.ssbo_particles = make_storage_buffer(*ctx, 65536, "ssbo_particles");
        s.ssbo_transformed_vertices = make_storage_buffer(*ctx, 16, "ssbo_transformed_vertices");
    }
    // Every word of slot i set to a pattern of its own.
    void fill_pattern(int64_t slots) {
        // A record is 20 words, 80 bytes. The buffer has to be created first and hold at least
        // `slots` records, or GL rejects the upload.
        std::vector<uint32_t> words(static_cast<size_t>(slots) * 20);
        // The upper 16 bits stay 0x3C00 while the lower ones count up. For 1100 slots the count
        // ends at 21999 (0x55EF), so neither half is a NaN or infinity and kept halves can be
        // compared as floats. From slot 1587 on, the lower half would reach 0x7C00 and that would
        // no longer hold.
        for (size_t w = 0; w < words.size(); ++w) words[w] = 0x3C000000u + static_cast<uint32_t>(w);
        glNamedBufferSubData(ctx->gpu_particles_ctx.ssbo, 0, static_cast<GLsizeiptr>(words.size() * 4), words.data());
    }
    // Must stay the same formula as in fill_pattern: slot 2, word 5 gives 0x3C000000 + 45.
    static uint32_t pattern(int64_t slot, int word) { return 0x3C000000u + static_cast<uint32_t>(slot * 20 + word); }
};

TEST_F(PPool, ResetKillsTheLivePoolOnly) {
    make_pool(1000);
    // Covers the 1000 pool slots and the first 100 of the scratch block, so a reset that runs past
    // the pool's end shows up as a changed pattern.
    fill_pattern(1100);
    // Leftovers of an earlier run; starting from zero and an empty list, the checks below could
    // pass without the reset doing anything.
    ctx->gpu_particles_ctx.compact_new_particles = 77;
    ctx->sim_ctx.particles_emitters_remaining = {0.5};
    ctx->sim_ctx.particles_data.has_particles = false;  // the pool keeps its size
    init_GPU_particles_pool(*ctx);
    EXPECT_EQ(ctx->gpu_particles_ctx.pool_size, 1000);
    EXPECT_EQ(ctx->gpu_particles_ctx.compact_new_particles, 0);
    // The flag is raised even though the pool size did not change.
    EXPECT_TRUE(ctx->gpu_particles_ctx.compact_resize_happened);
    EXPECT_TRUE(ctx->sim_ctx.particles_emitters_remaining.empty());

    const auto records = read_particles(ctx->gpu_particles_ctx.ssbo, 1100);
    for (int64_t i = 0; i < 1100; ++i) {
        const GPU_Particle& r = records[static_cast<size_t>(i)];
        uint32_t words[20];
        std::memcpy(words, &r, sizeof words);
        if (i >= 1000) {
            for (int w = 0; w < 20; ++w) ASSERT_EQ(words[w], pattern(i, w)) << "slot " << i << " word " << w;
            continue;
        }
        // A negative lifetime marks a dead slot; the spawn tests rely on the same value to tell
        // unused slots from live ones.
        ASSERT_EQ(r.lifetime, -1.0f) << i;
        ASSERT_EQ(r.current_lifetime, 1.0f) << i;
        ASSERT_EQ(r.position, (f32x3{0, 0, 0})) << i;
        ASSERT_EQ(lo(r.size_timeoffset), 1.0f) << i;
        ASSERT_EQ(hi(r.size_timeoffset), hi(pattern(i, 3))) << "time offset kept " << i;
        ASSERT_EQ(lo(r.color_xy) + hi(r.color_xy) + lo(r.color_zw) + hi(r.color_zw), 4.0f) << i;
        ASSERT_EQ(r.velocity_xy, 0u) << i;
        ASSERT_EQ(lo(r.velocityz_fuel), 0.0f) << i;
        ASSERT_EQ(hi(r.velocityz_fuel), hi(pattern(i, 5))) << "fuel kept " << i;
        // The second half of the record is left alone by the reset, so code that reuses a slot
        // must not expect zeros there.
        for (int w : {10, 11, 12, 13, 14, 15, 16, 17, 18, 19}) ASSERT_EQ(words[w], pattern(i, w)) << i << " " << w;
    }
}

// The accumulation buffer holds 12 bytes per voxel and is bound as one
// storage block: a grid whose buffer would exceed the device's block limit
// gets no buffer (the particle passes then skip it) and one error message,
// and a smaller grid gets its buffer again.
TEST_F(PPool, AccumulationGridBeyondOneStorageBlockIsRefused) {
    GPU_Particles_Context& p = ctx->gpu_particles_ctx;
    // At 12 bytes per voxel this limit of 262144 bytes lies between the two grids used here:
    // 393216 bytes are refused, 196608 fit.
    ctx->limits.max_storage_block_bytes = 256 * 1024;
    ctx->sim_ctx.num_voxels = {32, 32, 32};  // 384 KiB
    pyr_test::Log_Capture log;
    adjust_accumulation_buffer(p, *ctx);
    EXPECT_EQ(p.ssbo_accumulation, 0u);
    EXPECT_EQ(p.ssbo_accumulation_size, (std::array<int32_t, 3>{0, 0, 0}));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.has("32x32x32 voxels is too large for particles")) << log.lines[0];
    adjust_accumulation_buffer(p, *ctx);  // reported once
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(p.ssbo_accumulation, 0u);

    ctx->sim_ctx.num_voxels = {32, 32, 16};  // 192 KiB
    adjust_accumulation_buffer(p, *ctx);
    ASSERT_NE(p.ssbo_accumulation, 0u);
    EXPECT_EQ(p.ssbo_accumulation_size, (std::array<int32_t, 3>{32, 32, 16}));
    GLint64 bytes = 0;
    glGetNamedBufferParameteri64v(p.ssbo_accumulation, GL_BUFFER_SIZE, &bytes);
    EXPECT_EQ(bytes, 32 * 32 * 16 * 12);
    glDeleteBuffers(1, &p.ssbo_accumulation);
}

// With has_particles set, the reset also returns to the starting sizes and recreates the buffers,
// where the test without particles keeps its 1000 slots.
TEST_F(PPool, ResetWithParticlesRestoresStartSizesAndBlock) {
    make_pool(1 << 20);
    GPU_Particles_Context& p = ctx->gpu_particles_ctx;
    p.compact_actual_block_size = 262144;  // as a large pool had it
    ctx->sim_ctx.particles_data.has_particles = true;
    init_GPU_particles_pool(*ctx);
    EXPECT_EQ(p.pool_size, gpu_particles_initial_pool_size);
    EXPECT_EQ(p.compact_actual_block_size, gpu_particles_initial_block_size);
    GLint64 size = 0;
    glGetNamedBufferParameteri64v(p.ssbo_compact, GL_BUFFER_SIZE, &size);
    // Bytes, not slots: 65536 block entries of 4 bytes. The equal number set as block size above
    // is a coincidence; had that block survived, the buffer would be 1048576 bytes.
    EXPECT_EQ(size, 262144);
    glGetNamedBufferParameteri64v(p.ssbo, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 20971520);
    glGetNamedBufferParameteri64v(p.ssbo_display, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 6291456);
}

class PSpawn : public PPool {
public:
    Particles_Emitter_Data sphere_emitter() {
        Particles_Emitter_Data e{};
        // All three positions agree, so the emitter stands still and every particle of the step is
        // measured from the same centre.
        e.position = e.previous_position = e.penultimate_position = {5, 6, 7};
        e.rotation_q = e.previous_rotation_q = e.penultimate_rotation_q = {0, 0, 0, 1};
        e.part_emission_type = Particle_Emission_Type::Sphere;
        e.part_emission_sphere_radius = 2;
        e.part_emitter_active = true;
        e.part_emitter_burst = true;
        e.part_emission_burst_size = 100;
        // Equal minimum and maximum take the randomness out of a property, so its exact value can
        // be checked; only the size keeps a real range.
        e.particles_min_lifetime = e.particles_max_lifetime = 2;
        e.particles_min_size = 0.5f;
        e.particles_max_size = 1.5f;
        e.particles_min_mass = e.particles_max_mass = 1;
        e.particles_min_physics = e.particles_max_physics = 1;
        e.particles_initial_color = {0.25f, 0.5f, 0.75f, 0.5f};
        // A percentage that scales the colour's fourth component: 0.5 at 50 percent gives the 0.25
        // expected in the records.
        e.particles_alpha = 50;
        e.part_inject_smoke = 2;  // held to 1
        e.part_injection = true;
        e.seed = 3;
        return e;
    }
    // The order matters: the base set-up comes before anything that uses ctx, and the buffers and
    // has_particles are in place before the reset, which picks the starting sizes by that flag.
    void SetUp() override {
        PPool::SetUp();
        chains = std::make_unique<pyr_test::Volume_Chains>(*ctx);
        chains->make(Texture_Name::Velocity, Internal_Texture_Format::RGBA32F, {8, 8, 8}, 1, true);
        chains->make_model_placeholders();
        for (Texture_Name n : {Texture_Name::Gradient_Array_Texture, Texture_Name::Curve_Array_Texture}) {
            ctx->textures[static_cast<size_t>(n)] =
                make_texture_chain(n, Internal_Texture_Format::RGBA32F, 256, 64, 0, true,
                                   Texture_Addressing_Mode::Clamp, true, Swap_Chain_Size::Single);
            chains->made.push_back(n);
        }
        make_pool(gpu_particles_initial_pool_size);
        Simulation_Context& s = ctx->sim_ctx;
        s.particles_data.has_particles = true;
        s.particles_data.part_trail_group = 1;
        s.simulation_time = 1.0;
        s.voxel_size = 0.5f;
        s.num_voxels = {32, 32, 32};
        s.zero_position_in_units = {0, 0, 0};
        init_GPU_particles_pool(*ctx);
    }
    // The chains were built on *ctx, so they are released before the base teardown runs.
    void TearDown() override {
        chains.reset();
        PPool::TearDown();
    }
    std::unique_ptr<pyr_test::Volume_Chains> chains;
};

TEST_F(PSpawn, BurstSpawnsLiveParticlesInsideTheShape) {
    GPU_Particles_Context& p = ctx->gpu_particles_ctx;
    // A live record far up the pool, to see that moving the pool keeps it.
    GPU_Particle keep{};
    keep.lifetime = 7;
    keep.position = {1, 2, 3};
    // Written after the set-up's reset, which would have killed it. Slot 5000 lies below the 65536
    // slots that remain after the shrink, so the record has to survive the move.
    glNamedBufferSubData(p.ssbo, 5000 * gpu_particle_bytes, sizeof keep, &keep);

    Particles_Emitter_Data cone = sphere_emitter();
    cone.part_emission_burst_size = 10;
    cone.part_initial_velocity_type = Particles_Initial_Velocity_Type::Velocity_Cone;
    cone.part_cone_direction = {0, 0, 0};  // no axis: every particle discarded
    ctx->sim_ctx.particles_emitters_data = {sphere_emitter(), cone};
    do_GPU_particles_spawn(*ctx);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    EXPECT_EQ(p.pool_size, 65536);  // 110 in use: the pool shrank to one block
    // Discarded particles still use up their slots: 100 from the sphere and 10 from the cone,
    // although only 100 come out alive.
    EXPECT_EQ(p.compact_new_particles, 110);

    const auto records = read_particles(p.ssbo, p.pool_size);
    EXPECT_EQ(records[5000].lifetime, 7.0f);
    EXPECT_EQ(records[5000].position, (f32x3{1, 2, 3}));
    int live = 0;
    for (int64_t i = 0; i < p.pool_size; ++i) {
        const GPU_Particle& r = records[static_cast<size_t>(i)];
        if (i == 5000) continue;
        if (i >= 100 && i < 110) {
            EXPECT_EQ(r.lifetime, -1.0f) << "cone without an axis discards, slot " << i;
            // The emitter index is written even for a discarded particle; the cone is the second
            // emitter, hence 1.
            EXPECT_EQ(r.packed_bounciness_sliding & gpu_particle_emitter_mask, 1u);
            continue;
        }
        if (i >= 110) {
            ASSERT_EQ(r.lifetime, -1.0f) << i;
            continue;
        }
        ++live;
        EXPECT_FLOAT_EQ(r.lifetime, 2.0f);
        EXPECT_EQ(r.current_lifetime, 0.0f);
        const float dx = r.position[0] - 5, dy = r.position[1] - 6, dz = r.position[2] - 7;
        EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), 2.0f + 1e-4f) << i;
        EXPECT_EQ(r.position, r.previous_position);
        const float size = lo(r.size_timeoffset);
        EXPECT_GE(size, 0.5f - 1e-3f);
        EXPECT_LE(size, 1.5f + 1e-3f);
        // The 100 births are spread evenly over the step by slot, so slot 25 has an offset of
        // 0.25.
        EXPECT_NEAR(hi(r.size_timeoffset), static_cast<float>(i) / 100.0f, 1e-3f) << "birth along the step";
        EXPECT_NEAR(lo(r.color_xy), 0.25f, 1e-3f);
        EXPECT_NEAR(hi(r.color_xy), 0.5f, 1e-3f);
        EXPECT_NEAR(lo(r.color_zw), 0.75f, 1e-3f);
        EXPECT_NEAR(hi(r.color_zw), 0.25f, 1e-3f);
        EXPECT_EQ(lo(r.smoke_flames), 1.0f);
        EXPECT_EQ(r.packed_bounciness_sliding & 0xFFFFu,
                  gpu_particle_active_bit | gpu_particle_inject_bit);
    }
    EXPECT_EQ(live, 100);

    // The positions differ from particle to particle but the same step
    // replays identically.
    EXPECT_NE(records[0].position, records[1].position);
    const auto first = read_particles(p.ssbo, 100);
    init_GPU_particles_pool(*ctx);
    // A burst fires only when its switch goes from off to on. Both emitters still have it on, so
    // the remembered states are set back to off to let the same burst fire again.
    p.burst_status.assign(2, false);
    do_GPU_particles_spawn(*ctx);
    const auto again = read_particles(p.ssbo, 100);
    // Compares whole records bit for bit; seed and simulation time are unchanged, so the random
    // values must repeat as well.
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(std::memcmp(&first[i], &again[i], sizeof(GPU_Particle)), 0) << i;
}

TEST_F(PSpawn, RateSpreadsOverStepsAndSlotsFollowOn) {
    Particles_Emitter_Data e = sphere_emitter();
    e.part_emitter_burst = false;
    e.part_emission_rate = 90;
    ctx->sim_ctx.particles_emitters_data = {e};
    GPU_Particles_Context& p = ctx->gpu_particles_ctx;
    std::vector<int64_t> in_use;
    for (int step = 0; step < 4; ++step) {
        do_GPU_particles_spawn(*ctx);
        in_use.push_back(p.compact_new_particles);
    }
    // Running totals, not counts per step. A rate of 90 makes 1.5 particles per step, and the
    // fraction is carried over: 1 (0.5 left), 2, 1 (0.5 left), 2, which adds up to 1, 3, 4, 6.
    EXPECT_EQ(in_use, (std::vector<int64_t>{1, 3, 4, 6}));
    const auto records = read_particles(p.ssbo, 8);
    // Each step continues at the slot after the last one used, so the six particles fill slots 0
    // to 5 without gaps or overwriting, and slots 6 and 7 are still dead.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(records[static_cast<size_t>(i)].lifetime > 0, i < 6) << i;
}

}  // namespace gpu_particles_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
