// Translucent particles on the GPU: the bucketed depth sort against
// std::sort, and a still image of particles in front of and behind a slab.

#include "gpu_fixture.hpp"

#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "pyrelith_simulator/particles/particles_render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace pyrelith_simulator {
namespace {
namespace particles_render_gpu_test {

// Runs the particle sort and the translucent draw on a GL context: each test fills buffers by
// hand, runs one pass and reads the results back. The fixture owns four sort buffers and puts
// their names in the shared context, so make_sort_buffers has to run before a pass is called. Keys
// go in through the first buffer, sorted pool indices come out in the second and the draw
// arguments in the fourth. The image tests build on the same buffers, add a pool, emitters and a
// two-image render chain, and then compare pixels.
struct PRenderSort : pyr_test::Simulator_Test {
    GLuint buffers[4] = {};

    // Room for two 4-byte keys per pool entry, a 256-word head followed by one index per entry,
    // another 256 words, and four words of draw arguments. A pool of 7 gets 56, 1052, 1024 and 16
    // bytes. Names already in the array are overwritten, not deleted, so a caller that loops has
    // to delete them first.
    void make_sort_buffers(int64_t pool) {
        glCreateBuffers(4, buffers);
        glNamedBufferData(buffers[0], pool * 8, nullptr, GL_DYNAMIC_DRAW);
        glNamedBufferData(buffers[1], pool * 4 + 1024, nullptr, GL_DYNAMIC_DRAW);
        glNamedBufferData(buffers[2], 1024, nullptr, GL_DYNAMIC_DRAW);
        glNamedBufferData(buffers[3], 16, nullptr, GL_DYNAMIC_DRAW);
        GPU_Particles_Context& p = ctx->gpu_particles_ctx;
        p.pool_size = pool;
        p.ssbo_limited = buffers[0];
        p.ssbo_indices = buffers[1];
        p.ssbo_indices2 = buffers[2];
        p.ssbo_indirect = buffers[3];
    }
    // Deletes before the base teardown, since GL calls need a current context. glDeleteBuffers
    // skips names that are 0, so a test may have deleted and zeroed the buffers already.
    void TearDown() override {
        glDeleteBuffers(4, buffers);
        Simulator_Test::TearDown();
    }
    // `first` counts elements of T, not bytes: for 4-byte words, first = 256 starts reading at
    // byte 1024.
    template <class T>
    std::vector<T> read(GLuint buffer, size_t count, size_t first = 0) {
        std::vector<T> out(count);
        glGetNamedBufferSubData(buffer, static_cast<GLintptr>(first * sizeof(T)), static_cast<GLsizeiptr>(count * sizeof(T)),
                                out.data());
        return out;
    }
};

// The three pools cover two full blocks and a rest (5000 = 2 * 2048 + 904), exactly one block, and
// far less than one.
TEST_F(PRenderSort, BucketOrderMatchesStdSort) {
    // A pool that is not a whole number of 2048-key blocks, a third of it not drawn.
    for (int64_t pool : {int64_t{5000}, int64_t{2048}, int64_t{7}}) {
        SCOPED_TRACE(pool);
        make_sort_buffers(pool);
        std::mt19937 rng(static_cast<uint32_t>(pool));
        std::vector<int32_t> keys(static_cast<size_t>(pool));
        // Drawn entries get keys from 1 to 255, and -1 marks an entry that must not be drawn. The
        // generator is seeded with the pool size, so a failure can be repeated.
        for (auto& k : keys) k = rng() % 3 == 0 ? -1 : static_cast<int32_t>(1 + rng() % 255);
        // Entries past the pool hold keys the sort must not see.
        std::vector<int32_t> upload = keys;
        upload.resize(static_cast<size_t>(pool) * 2, 7);
        glNamedBufferSubData(buffers[0], 0, static_cast<GLsizeiptr>(upload.size() * 4), upload.data());
        // Stale values in the outputs.
        std::vector<uint32_t> junk(static_cast<size_t>(pool) + 256, 0xDEADu);
        // The junk is pool + 256 words, exactly the size of the index buffer. A pass that relied
        // on zeroed counters or left an index unwritten would show up as 0xDEAD or a wrong count.
        glNamedBufferSubData(buffers[1], 0, static_cast<GLsizeiptr>(junk.size() * 4), junk.data());
        glNamedBufferSubData(buffers[2], 0, 1024, junk.data());

        do_GPU_particles_sort(*ctx);

        std::vector<int32_t> live;
        for (int32_t k : keys)
            if (k >= 1) live.push_back(k);
        // The reference is the sorted list of keys, not of indices. Many entries share a key, and
        // comparing keys leaves the order within a bucket free.
        std::sort(live.begin(), live.end());
        const auto indirect = read<uint32_t>(buffers[3], 4);
        // These are the four words of an indirect array draw: 4 vertices per sprite, one instance
        // per drawn entry, then first vertex and base instance, both 0.
        EXPECT_EQ(indirect, (std::vector<uint32_t>{4, static_cast<uint32_t>(live.size()), 0, 0}));
        // The sorted indices start after the 256-word head. Only live.size() of them are read, as
        // the rest of the buffer has no defined content for this check.
        const auto sorted = read<uint32_t>(buffers[1], live.size(), 256);
        std::vector<int32_t> sorted_keys;
        std::vector<bool> seen(keys.size(), false);
        for (uint32_t index : sorted) {
            ASSERT_LT(index, keys.size());
            // Equal keys could hide an entry written twice in place of another one, so each index
            // may appear once only. Together with the key comparison this makes the output a true
            // reordering of the drawn entries.
            ASSERT_FALSE(seen[index]) << "pool entry " << index << " sorted twice";
            seen[index] = true;
            sorted_keys.push_back(keys[index]);
        }
        EXPECT_EQ(sorted_keys, live);
        glDeleteBuffers(4, buffers);
        // The next round stores new names here, and after the last round TearDown deletes the
        // array again. Zeroing keeps it from deleting names that are already gone.
        std::fill(std::begin(buffers), std::end(buffers), 0u);
    }
}

// With no drawn key the instance count has to be written as 0, not left as it was, or the indirect
// draw would use stale data.
TEST_F(PRenderSort, NoLivingParticleDrawsNothing) {
    make_sort_buffers(4096);
    std::vector<int32_t> keys(4096, -1);
    glNamedBufferSubData(buffers[0], 0, 4096 * 4, keys.data());
    do_GPU_particles_sort(*ctx);
    EXPECT_EQ(read<uint32_t>(buffers[3], 4), (std::vector<uint32_t>{4, 0, 0, 0}));
}

// A still image: two overlapping particles drawn far to near whatever their
// pool order, and a signed-distance slab (the shapes image's depth) hiding
// the particle behind it but not the one in front.
struct PRender : PRenderSort {
    // Image side in pixels and also the width of the viewed square in voxels, so a particle at x =
    // 8 lands at pixel column 8.
    static constexpr int32_t size = 32;
    GLuint pool = 0, emitters = 0, soit = 0, fbo = 0, vao = 0;

    // The base SetUp comes first because it provides ctx. The pool of 8 matches the eight 80-byte
    // particle records allocated below.
    void SetUp() override {
        PRenderSort::SetUp();
        make_sort_buffers(8);
        glCreateBuffers(1, &pool);
        glNamedBufferData(pool, 8 * 80, nullptr, GL_DYNAMIC_DRAW);
        glCreateBuffers(1, &emitters);
        glNamedBufferData(emitters, 8 * 176, nullptr, GL_DYNAMIC_DRAW);
        glCreateBuffers(1, &soit);
        // At 8 bytes per SOIT entry this is room for eight entries against the 1024 pixels of the
        // image, so a test that draws has to keep do_soit off.
        glNamedBufferData(soit, 64, nullptr, GL_DYNAMIC_DRAW);
        glCreateFramebuffers(1, &fbo);
        // Fragment outputs 0 to 4 go to the colour attachments of the same number. Without this
        // call a new framebuffer object writes attachment 0 only.
        const GLenum five[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3,
                               GL_COLOR_ATTACHMENT4};
        glNamedFramebufferDrawBuffers(fbo, 5, five);
        glCreateVertexArrays(1, &vao);
        ctx->framebuffer5 = fbo;
        ctx->vao = vao;
        GPU_Particles_Context& p = ctx->gpu_particles_ctx;
        p.ssbo = pool;
        p.ssbo_emitter = emitters;
        p.emitter_cnt = 8;
        using F = Internal_Texture_Format;
        auto& render = ctx->textures[static_cast<size_t>(Texture_Name::Render)];
        // Two images in one chain: offset 0 serves as the target and offset 1 as the shapes image.
        render = make_texture_chain(Texture_Name::Render, F::RGBA32F, size, size, 0, false,
                                    Texture_Addressing_Mode::Clamp, false, static_cast<Swap_Chain_Size>(2));
        auto& curves = ctx->textures[static_cast<size_t>(Texture_Name::Curve_Array_Texture)];
        curves = make_texture_chain(Texture_Name::Curve_Array_Texture, F::R32F, 256, 4, 0, true,
                                    Texture_Addressing_Mode::Clamp, true, static_cast<Swap_Chain_Size>(1));

        Simulation_Context& s = ctx->sim_ctx;
        s.ssbo_soit_volume = soit;
        s.render_size = {size, size};
        s.particles_data.main_rendering_mode = Main_Rendering_Mode::Particles_Experimental;
        s.particles_data.has_particles = true;
        s.particles_data.part_HQ_rendering = false;
        // An orthographic view along +z of the 32 x 32 voxel square.
        s.model_mat = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Stored by columns, with the translation last. x = 8 gives 8 / 16 - 1 = -0.5, a quarter
        // of the way across the image, and z = 50 gives depth 0.05.
        s.pvm_mat = {1.0f / 16, 0, 0, 0, 0, 1.0f / 16, 0, 0, 0, 0, 0.001f, 0, -1, -1, 0, 1};
        s.cam_f = {0, 0, 1};
        s.cam_r = {1, 0, 0};
        s.cam_u = {0, 1, 0};
        // Camera distances follow from z: about 110 for particles at z = 10 and 150 for those at z
        // = 50. The slab's 130 lies between the two.
        s.cam_pos = {16, 16, -100};
        Particles_Emitter_Data e{};
        e.flags = 1 | 64;  // rendered, emissive
        e.part_display_scale = 1;
        e.particles_sharpness = 90;
        e.particles_roundness = 0;
        s.particles_emitters_data = {e};
    }
    // Releases this fixture's objects first and leaves the sort buffers and the base fixture to
    // the parent, the reverse of SetUp.
    void TearDown() override {
        delete_texture_chain(&ctx->textures[static_cast<size_t>(Texture_Name::Render)]);
        delete_texture_chain(&ctx->textures[static_cast<size_t>(Texture_Name::Curve_Array_Texture)]);
        glDeleteBuffers(1, &pool);
        glDeleteBuffers(1, &emitters);
        glDeleteBuffers(1, &soit);
        glDeleteFramebuffers(1, &fbo);
        glDeleteVertexArrays(1, &vao);
        PRenderSort::TearDown();
    }

    // A motionless, opaque particle: both positions are equal and alpha is 1. Colour and size are
    // each written to two fields, so the simulated and the displayed values agree.
    static GPU_Particle particle(std::array<float, 3> pos, std::array<float, 3> rgb, float half_size) {
        GPU_Particle g{};
        g.position = g.previous_position = pos;
        g.lifetime = 10;
        g.current_lifetime = 1;
        g.display_color_xy = pack_half2(rgb[0], rgb[1]);
        g.display_color_zw = pack_half2(rgb[2], 1.0f);
        g.color_xy = g.display_color_xy;
        g.color_zw = g.display_color_zw;
        g.occlusion_displaysize = pack_half2(0.0f, half_size);
        g.size_timeoffset = pack_half2(half_size, 0.0f);
        return g;
    }

    // Reads level 0 of the chain image at `offset` as 32 * 32 * 4 = 4096 floats, row by row.
    std::vector<float> image(int64_t offset) {
        std::vector<float> out(size * size * 4);
        glGetTextureImage(static_cast<GLuint>(chain_handle_at(ctx->textures[static_cast<size_t>(Texture_Name::Render)],
                                                              offset)),
                          0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(out.size() * sizeof(float)), out.data());
        return out;
    }
    // `rgba` must hold at least 4096 floats, because GL reads that many from the pointer without
    // knowing the vector's length.
    void put(int64_t offset, const std::vector<float>& rgba) {
        glTextureSubImage2D(static_cast<GLuint>(chain_handle_at(ctx->textures[static_cast<size_t>(Texture_Name::Render)],
                                                                offset)),
                            0, 0, 0, size, size, GL_RGBA, GL_FLOAT, rgba.data());
    }
    // Four floats per pixel, rows of 32: (24, 16) starts at 4 * (24 + 32 * 16) = 2144.
    std::array<float, 4> pixel(const std::vector<float>& img, int x, int y) {
        const size_t i = 4 * static_cast<size_t>(x + size * y);
        return {img[i], img[i + 1], img[i + 2], img[i + 3]};
    }
};

TEST_F(PRender, StillImageDrawsFarToNearAndBehindTheSlabFades) {
    // Pool order near-first: an unsorted draw would leave the far one on top.
    const std::vector<GPU_Particle> particles{
        particle({8, 16, 10}, {1, 0, 0}, 3),   // red, near
        particle({8, 16, 50}, {0, 0, 1}, 3),   // blue, far, behind red
        particle({24, 16, 50}, {0, 1, 0}, 3),  // green, behind the slab
        particle({24, 6, 10}, {1, 1, 1}, 3),   // white, in front of the slab
    };
    std::vector<GPU_Particle> pool_data(8);
    std::copy(particles.begin(), particles.end(), pool_data.begin());
    pool_data[4].lifetime = -1;  // dead slots
    glNamedBufferSubData(pool, 0, 8 * 80, pool_data.data());
    // The keys are set by hand since no physics pass runs here: 10 for the two near particles, 200
    // for the two far ones. The -1 entries keep slots 4 to 7 out of the draw.
    const std::vector<int32_t> keys{10, 200, 200, 10, -1, -1, -1, -1};
    glNamedBufferSubData(buffers[0], 0, 8 * 4, keys.data());

    // The target: a grey slab over the right half, black elsewhere; the
    // shapes image holds the slab's camera distance (130) on the right, the
    // empty 1e9 on the left.
    std::vector<float> target(size * size * 4, 0.0f), shapes(size * size * 4, 0.0f);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const size_t i = 4 * static_cast<size_t>(x + size * y);
            if (x >= 16) target[i] = target[i + 1] = target[i + 2] = 0.5f, target[i + 3] = 1.0f;
            shapes[i + 3] = x >= 16 ? 130.0f : 1e9f;
        }
    put(0, target);
    put(1, shapes);
    // Reading the error here also clears it, so the check after the pass reports errors of the
    // pass alone.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    Particles_Render_Switches sw;
    sw.do_soit = false;
    // Both texture names are Render, so only the offsets 1 and 0 tell the shapes image from the
    // target.
    do_render_translucent_particles(Capture_Type::Render_Viewport, *ctx, Texture_Name::Render, Texture_Name::Render, 1,
                                    0, sw);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The test never calls the sort itself, so these arguments show that the render call did. The
    // green particle is counted too: the slab hides it per pixel, not by removing its instance.
    EXPECT_EQ(read<uint32_t>(buffers[3], 4), (std::vector<uint32_t>{4, 4, 0, 0}));

    const auto img = image(0);
    const auto red = pixel(img, 8, 16);
    EXPECT_NEAR(red[0], 1.0f, 1e-3f);
    EXPECT_NEAR(red[2], 0.0f, 1e-3f);
    EXPECT_NEAR(red[3], 1.0f, 1e-3f);
    // Blue shows around the red one only where red's sprite has faded: at
    // the centre the near particle covers it completely.
    const auto behind_slab = pixel(img, 24, 16);
    // An opaque green sprite would have turned this pixel to (0, 1, 0), so unchanged grey means
    // the slab hid it.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(behind_slab[c], 0.5f, 1e-3f) << c;
    const auto white = pixel(img, 24, 6);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(white[c], 1.0f, 1e-3f) << c;
    const auto empty = pixel(img, 2, 2);
    // No sprite reaches this corner, so the cleared zeros must come back exactly.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(empty[c], 0.0f) << c;
    // The shapes image is read, never written.
    EXPECT_EQ(pixel(image(1), 24, 16)[3], 130.0f);
}

TEST_F(PRender, VolumetricModeLeavesTheTargetAlone) {
    ctx->sim_ctx.particles_data.main_rendering_mode = Main_Rendering_Mode::Volumetric;
    std::vector<float> target(size * size * 4, 0.25f);
    put(0, target);
    do_render_translucent_particles(Capture_Type::Render_Viewport, *ctx, Texture_Name::Render, Texture_Name::Render, 1,
                                    0, Particles_Render_Switches{});
    EXPECT_EQ(image(0), target);
}

}  // namespace particles_render_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
