// Translucent particles on the GPU: the bucketed depth sort against
// std::sort, and a still image of particles in front of and behind a slab.

#include "gpu_fixture.hpp"

#include "pyrelith_simulator/particles_render.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace pyrelith_simulator {
namespace {

// Supplies the sort with just the four buffers it works on. The array owns them; the context only
// holds the same handles, so they are deleted through the array alone.
struct PRenderSort : pyr_test::Simulator_Test {
    GLuint buffers[4] = {};

    void make_sort_buffers(int64_t pool) {
        glCreateBuffers(4, buffers);
        glNamedBufferData(buffers[0], pool * 8, nullptr, GL_DYNAMIC_DRAW);
        // 256 words come before one index per pool slot, which is why the tests read the sorted
        // indices from element 256. For a pool of 5000 this is 21024 bytes.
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
    void TearDown() override {
        // Deleting name 0 is ignored by GL, so this also works when the array was zeroed or never
        // filled.
        glDeleteBuffers(4, buffers);
        Simulator_Test::TearDown();
    }
    template <class T>
    std::vector<T> read(GLuint buffer, size_t count, size_t first = 0) {
        std::vector<T> out(count);
        glGetNamedBufferSubData(buffer, static_cast<GLintptr>(first * sizeof(T)), static_cast<GLsizeiptr>(count * sizeof(T)),
                                out.data());
        return out;
    }
};

// The sizes cover two full blocks plus 904 keys, exactly one block, and less than one block.
TEST_F(PRenderSort, BucketOrderMatchesStdSort) {
    // A pool that is not a whole number of 2048-key blocks, a third of it not drawn.
    for (int64_t pool : {int64_t{5000}, int64_t{2048}, int64_t{7}}) {
        SCOPED_TRACE(pool);
        make_sort_buffers(pool);
        // Seeding with the pool size gives the same keys on every run, so a failure can be
        // repeated.
        std::mt19937 rng(static_cast<uint32_t>(pool));
        std::vector<int32_t> keys(static_cast<size_t>(pool));
        for (auto& k : keys) k = rng() % 3 == 0 ? -1 : static_cast<int32_t>(1 + rng() % 255);
        // Entries past the pool hold keys the sort must not see.
        std::vector<int32_t> upload = keys;
        // The filler 7 is a valid living key, so if the sort read past the pool, the count of
        // drawn particles would come out too high.
        upload.resize(static_cast<size_t>(pool) * 2, 7);
        glNamedBufferSubData(buffers[0], 0, static_cast<GLsizeiptr>(upload.size() * 4), upload.data());
        // Stale values in the outputs.
        std::vector<uint32_t> junk(static_cast<size_t>(pool) + 256, 0xDEADu);
        glNamedBufferSubData(buffers[1], 0, static_cast<GLsizeiptr>(junk.size() * 4), junk.data());
        glNamedBufferSubData(buffers[2], 0, 1024, junk.data());

        do_GPU_particles_sort(*ctx);

        std::vector<int32_t> live;
        for (int32_t k : keys)
            if (k >= 1) live.push_back(k);
        std::sort(live.begin(), live.end());
        const auto indirect = read<uint32_t>(buffers[3], 4);
        // These are the words of an indirect draw: four vertices per instance, one instance per
        // living particle, and zero for the first vertex and base instance.
        EXPECT_EQ(indirect, (std::vector<uint32_t>{4, static_cast<uint32_t>(live.size()), 0, 0}));
        const auto sorted = read<uint32_t>(buffers[1], live.size(), 256);
        std::vector<int32_t> sorted_keys;
        std::vector<bool> seen(keys.size(), false);
        // Equal keys may come out in any order, so the keys are compared, not the indices. The
        // seen list closes the gap this leaves: one entry listed twice in place of another with
        // the same key.
        for (uint32_t index : sorted) {
            ASSERT_LT(index, keys.size());
            ASSERT_FALSE(seen[index]) << "pool entry " << index << " sorted twice";
            seen[index] = true;
            sorted_keys.push_back(keys[index]);
        }
        EXPECT_EQ(sorted_keys, live);
        glDeleteBuffers(4, buffers);
        // GL may hand out a deleted name again, so the old handles must not reach TearDown.
        std::fill(std::begin(buffers), std::end(buffers), 0u);
    }
}

TEST_F(PRenderSort, NoLivingParticleDrawsNothing) {
    make_sort_buffers(4096);
    std::vector<int32_t> keys(4096, -1);
    glNamedBufferSubData(buffers[0], 0, 4096 * 4, keys.data());
    do_GPU_particles_sort(*ctx);
    // The vertex count stays 4; the instance count of 0 is what makes the draw empty.
    EXPECT_EQ(read<uint32_t>(buffers[3], 4), (std::vector<uint32_t>{4, 0, 0, 0}));
}

}  // namespace
}  // namespace pyrelith_simulator
