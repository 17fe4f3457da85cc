/*
 * Lets GPU tests set up a particle pool, run a pass over it and inspect the outcome on the CPU.
 * The buffers are created straight into the context's particle state, where the passes look for
 * them, so make_pool has to come before any write, pass or read. Records travel as plain 80-byte
 * blocks, and positions in the pool are given in records, not bytes. Teardown releases whatever
 * handles the context holds by then, before the base fixture's own teardown.
 */
#pragma once
// A small particle pool on llvmpipe for the tests of the passes that run
// over it: the pool's buffers made at test sizes, records written and read
// back as raw 20-word records.

#include "gpu_fixture.hpp"
#include "volume_chains.hpp"

#include "pyrelith_simulator/gpu/context.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pyr_test {

// Its size must stay at 80 bytes, the stride used in the buffer offsets below, because vectors of
// it are copied to and from the GPU whole. Floats go through memcpy since the words are stored as
// integers, and reading them through a float pointer would be undefined behaviour.
struct Particle_Words {
    std::array<uint32_t, 20> w{};
    float f(size_t i) const {
        float v;
        std::memcpy(&v, &w[i], 4);
        return v;
    }
    void set(size_t i, float v) { std::memcpy(&w[i], &v, 4); }
    float lifetime() const { return f(7); }
};

// The baked-curve rows (256 x 64, all zero) for programs that sample them.
inline void make_curve_rows(Volume_Chains& chains) {
    using namespace pyrelith_simulator;
    auto& c = chains.ctx.textures[static_cast<size_t>(Texture_Name::Curve_Array_Texture)];
    c = make_texture_chain(Texture_Name::Curve_Array_Texture, Internal_Texture_Format::R32F, 256, 64, 0, true,
                           Texture_Addressing_Mode::Clamp, true, static_cast<Swap_Chain_Size>(1));
    chains.made.push_back(Texture_Name::Curve_Array_Texture);
}

struct Particle_Pool_Test : Simulator_Test {
    // Makes the pool's buffers for `pool` slots and blocks of `block` slots.
    void make_pool(int64_t pool, int64_t block) {
        using namespace pyrelith_simulator;
        GPU_Particles_Context& p = ctx->gpu_particles_ctx;
        p.pool_size = pool;
        p.compact_actual_block_size = block;
        // The pool has one block of slots more than pool_size. With 1000 slots and blocks of 100,
        // this is 1100 x 80 = 88000 bytes.
        p.ssbo = make_storage_buffer(*ctx, (pool + block) * 80, "ssbo");
        p.ssbo_ids = make_storage_buffer(*ctx, (pool + block) * 8, "ssbo_ids");
        p.ssbo_limited = make_storage_buffer(*ctx, pool * 8, "ssbo_limited");
        p.ssbo_compact = make_storage_buffer(*ctx, block * 4, "ssbo_compact");
        const GLbitfield flags = GL_MAP_READ_BIT | GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
        glCreateBuffers(1, &p.ssbo_counter);
        // Three 32-bit counters. A persistent mapping needs immutable storage created with the
        // same map flags, and lets the pointer stay valid while the GPU uses the buffer.
        glNamedBufferStorage(p.ssbo_counter, 12, nullptr, flags);
        p.ssbo_counter_ptr = static_cast<uint32_t*>(glMapNamedBufferRange(p.ssbo_counter, 0, 12, flags));
        glCreateBuffers(1, &p.atomic_counter_compact);
        glNamedBufferData(p.atomic_counter_compact, 4, nullptr, GL_DYNAMIC_DRAW);
    }
    void TearDown() override {
        using namespace pyrelith_simulator;
        GPU_Particles_Context& p = ctx->gpu_particles_ctx;
        // The fence and buffers are released before the base teardown, since the calls need a live
        // GL context.
        if (p.compact_counter_fence) glDeleteSync(static_cast<GLsync>(p.compact_counter_fence));
        p.compact_counter_fence = nullptr;
        // A test that never called make_pool has no buffer here, and unmapping name 0 would be a
        // GL error.
        if (p.ssbo_counter) glUnmapNamedBuffer(p.ssbo_counter);
        // The last two buffers are not created by make_pool; they are deleted only if something
        // else has set them.
        for (uint32_t b : {p.ssbo, p.ssbo_ids, p.ssbo_limited, p.ssbo_compact, p.ssbo_counter, p.atomic_counter_compact,
                           p.ssbo_emitter, p.ssbo_accumulation})
            if (b) glDeleteBuffers(1, &b);
        Simulator_Test::TearDown();
    }
    void write_records(const std::vector<Particle_Words>& records, int64_t first = 0) {
        glNamedBufferSubData(ctx->gpu_particles_ctx.ssbo, static_cast<GLintptr>(first * 80),
                             static_cast<GLsizeiptr>(records.size() * 80), records.data());
    }
    std::vector<Particle_Words> read_records(int64_t count, int64_t first = 0) {
        // Waits for the GPU work issued so far before the copy.
        glFinish();
        std::vector<Particle_Words> out(static_cast<size_t>(count));
        glGetNamedBufferSubData(ctx->gpu_particles_ctx.ssbo, static_cast<GLintptr>(first * 80),
                                static_cast<GLsizeiptr>(count * 80), out.data());
        return out;
    }
    // T is filled by a raw byte copy, so it must be trivially copyable and match the buffer's
    // layout.
    template <class T>
    std::vector<T> read_buffer(uint32_t buffer, size_t count) {
        glFinish();
        std::vector<T> out(count);
        glGetNamedBufferSubData(buffer, 0, static_cast<GLsizeiptr>(count * sizeof(T)), out.data());
        return out;
    }
};

}  // namespace pyr_test
