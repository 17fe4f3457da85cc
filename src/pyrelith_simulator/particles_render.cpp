/*
 * Sorts the GPU particles by key with a radix sort in three compute passes, and picks the low or
 * high quality render program. The passes must keep their order, because each shares a buffer with
 * the one before it, and a barrier precedes each dispatch so that earlier shader writes are
 * visible to it.
 */
#include "pyrelith_simulator/particles_render.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>

namespace pyrelith_simulator {

// Only `hq` affects the result; the other settings keep their defaults.
Particles_Render_Settings particles_render_settings(Capture_Type, bool, bool hq) {
    Particles_Render_Settings s;
    s.program = hq ? Program_Type::Particles_Render_HQ : Program_Type::Particles_Render_LQ;
    return s;
}

void do_GPU_particles_sort(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Particles: Sort");
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    // The keys the sort reads: never more than the pool or the key buffer holds.
    const auto pool = static_cast<uint32_t>(std::clamp<int64_t>(p.pool_size, 0, INT32_MAX));
    {
        BEGIN_OPENGL_BLOCK("Particles: Pre sort Radix");
        const uint32_t zero = 0;
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, p.ssbo_indices2);
        glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo_limited);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_indices2);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        // The clamp to INT32_MAX keeps this signed cast from going negative and `pool + 2047`
        // below from wrapping in 32 bits. A pool of 2049 gives 4096 / 2048 = 2 blocks, an empty
        // one 2047 / 2048 = 0.
        set_uniform_i32(ctx, Program_Type::Particles_Presort_Radix, "particles_count", static_cast<int32_t>(pool));
        // One invocation per block of 2048 keys; a partial last block counts too.
        execute_compute(ctx, Program_Type::Particles_Presort_Radix, (pool + 2047) / 2048, 1, 1, false);
    }
    {
        BEGIN_OPENGL_BLOCK("Particles: Sort Radix");
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo_indices2);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_indices);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, p.ssbo_indirect);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        execute_compute(ctx, Program_Type::Particles_Radix_Sum_Indices, 256, 1, 1, false);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo_limited);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_indices);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        set_uniform_i32(ctx, Program_Type::Particles_Sort_Radix, "particles_count", static_cast<int32_t>(pool));
        execute_compute(ctx, Program_Type::Particles_Sort_Radix, pool, 1, 1, false);
        // The command bit covers indirect draws or dispatches that take their arguments from
        // buffers written here.
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
    }
}

void do_GPU_particles_render(Context&, const Particles_Render_Settings&, Texture_Name, int64_t,
                             const Particles_Render_Switches&) {}

void do_render_translucent_particles(Capture_Type, Context&, Texture_Name, Texture_Name, int64_t, int64_t,
                                     const Particles_Render_Switches&) {}

int64_t soit_storage_bytes(int32_t w, int32_t h) {
    // The cast makes the product 64-bit before it can overflow. At 1920 x 1080, n is 1036800 and
    // the result 70502400 bytes.
    const int64_t n = 32 * static_cast<int64_t>(w) * h / 64;
    return 64 * n + 4 * n;
}

void resize_SOIT_textures(Context&, int32_t, int32_t) {}

}  // namespace pyrelith_simulator
