/*
 * Compacts the particle pool on the GPU, one block per call when the pool is larger than a block.
 * do_particles_compaction asks next_compaction_block for a range, and compact_part runs four
 * dispatches over it and leaves a fence behind. Once the last block of a cycle has been issued,
 * do_particles_cycle_bookkeeping waits on that fence and turns the counter into particle counts.
 * Progress lives in GPU_Particles_Context, so the bookkeeping has to run after the last block and
 * before the next compaction call, which restarts the cycle.
 */
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/particles/particles_passes.hpp"

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

namespace {

// Scales the sizes of the write and copy dispatches: a list of 1000 particles gives a copy size of
// 20000.
constexpr uint32_t record_words = 20;
constexpr int64_t compact_threads_per_group = 256;
constexpr int64_t max_blocks_per_cycle = 64;

// Waits for the GPU to finish the compaction that wrote the mapped counters;
// a coherent mapping shows the writes only once the commands completed.
void wait_for_counters(GPU_Particles_Context& p) {
    if (p.compact_counter_fence == nullptr) return;
    auto fence = static_cast<GLsync>(p.compact_counter_fence);
    // The flush bit submits pending commands, including the fence itself; without it the wait
    // could be for a fence the GPU has not yet received. The timeout is in nanoseconds, which
    // makes ten seconds.
    glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64{10'000'000'000});
    glDeleteSync(fence);
    p.compact_counter_fence = nullptr;
}

// Only the newest fence is kept. It signals after all commands issued before it, so it covers
// earlier blocks too, and the replaced one is deleted to avoid leaking it.
void fence_counters(GPU_Particles_Context& p) {
    if (p.compact_counter_fence != nullptr) glDeleteSync(static_cast<GLsync>(p.compact_counter_fence));
    p.compact_counter_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
}

// Clamping turns a negative size into 0; a plain cast would wrap it into a huge dispatch.
uint32_t to_u32(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); }
int32_t to_i32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

bool compaction_uses_subgroups(int64_t subgroup_size, bool subgroup_arithmetic) {
    // A group of 256 threads with subgroups of 16 leaves 16 partial values, which fit in one
    // subgroup (16 * 16 = 256). Subgroups of 8 leave 32 values for 8 places, so they are refused.
    if (!subgroup_arithmetic || subgroup_size <= 0) return false;
    // The second reduction runs inside one subgroup over one value per subgroup.
    return subgroup_size * subgroup_size >= compact_threads_per_group;
}

// Acts only between cycles of a pool that spans several blocks. The counter counts groups, so 500
// with a group size of 4 gives 2000 particles, and compact_new_particles becomes one block more
// than that.
void compaction_cycle_bookkeeping(GPU_Particles_Context& p, uint32_t counter_word1) {
    if (p.pool_size <= p.compact_actual_block_size) return;
    if (p.compact_blocks_cnt > p.compact_blocks_current) return;
    // The product is 32-bit on the GPU side; keep its wrap and sign.
    const auto groups = static_cast<int32_t>(counter_word1 * static_cast<uint32_t>(p.compact_group_size));
    p.compact_particle_count = groups;
    p.compact_new_particles = p.compact_actual_block_size + p.compact_particle_count;
}

Compaction_Block next_compaction_block(GPU_Particles_Context& p, int64_t trail_group) {
    const int64_t pool = p.pool_size;
    const int64_t block = p.compact_actual_block_size;
    // A pool that fits in one block is handled whole on each call. Marking the cycle as finished
    // makes a pool that later outgrows the block start again from block 0.
    if (block >= pool) {
        p.compact_blocks_current = p.compact_blocks_cnt;
        p.compact_group_size = trail_group;
        return {0, 0, pool};
    }
    // A cycle restarts when it has finished, after a resize, or when the trail group size changes,
    // because blocks compacted with different group sizes cannot belong to one cycle.
    if (trail_group != p.compact_group_size || p.compact_resize_happened ||
        p.compact_blocks_current >= p.compact_blocks_cnt) {
        p.compact_resize_happened = false;
        p.compact_blocks_current = 0;
        const float blocks = std::ceil(static_cast<float>(pool) / static_cast<float>(block));
        // For a pool of 1000 and blocks of 300 the ceiling gives 4 blocks: three full ones and a
        // last one of 100, cut short by the minimum below.
        p.compact_blocks_cnt = std::min(static_cast<int64_t>(blocks), max_blocks_per_cycle);
        p.compact_group_size = trail_group;
    }
    const int64_t b = p.compact_blocks_current;
    const int64_t start = b * block;
    const Compaction_Block out{b, start, std::min(pool - start, block)};
    // Raises the mark to the end of this block but never lowers it, so a larger value left by the
    // bookkeeping is kept.
    p.compact_new_particles = std::max((b + 1) * block, p.compact_new_particles);
    p.compact_blocks_current += 1;
    return out;
}

void compact_part(Context& ctx, int64_t id, int64_t start, int64_t list_capacity) {
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    const int64_t g = std::max<int64_t>(p.compact_group_size, 1);
    // Only whole groups are listed: a capacity of 10 with groups of 4 gives 2. The floor of 1 on g
    // prevents a division by zero.
    const int64_t n = list_capacity / g;
    {
        BEGIN_OPENGL_BLOCK("Particles: Compact");
        constexpr Program_Type program = Program_Type::Particles_Compact;
        glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, p.atomic_counter_compact);
        // Invalidating tells the driver that the old contents are not needed, and the clear then
        // starts this block's count from zero. The clear works on the bound target, hence the bind
        // before it.
        glInvalidateBufferData(p.atomic_counter_compact);
        const uint32_t zero = 0;
        glClearBufferData(GL_ATOMIC_COUNTER_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_compact);
        glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, p.atomic_counter_compact);
        // A driver without atomic counter operations gets the addition on the
        // same buffer through a storage block.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, p.atomic_counter_compact);
        set_uniform_i32(ctx, program, "start", to_i32(start));
        set_uniform_i32(ctx, program, "list_capacity", to_i32(list_capacity));
        set_uniform_i32(ctx, program, "group_size", to_i32(g));
        set_uniform_bool(ctx, program, "use_subgroups",
                         compaction_uses_subgroups(ctx.limits.subgroup_size, ctx.limits.subgroup_arithmetic));
        // Each thread takes four group slots of its work group.
        execute_compute(ctx, program, to_u32((n + 3) / 4), 1, 1, true);
    }
    {
        BEGIN_OPENGL_BLOCK("Particles: Deatomize compact counter");
        constexpr Program_Type program = Program_Type::Particles_Deatomize_Counter;
        glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 0, p.atomic_counter_compact);
        // Binding 2 changes from the atomic buffer to ssbo_counter here, and the two passes that
        // follow bind that same counter buffer, so this dispatch must precede them.
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, p.ssbo_counter);
        set_uniform_i32(ctx, program, "id", to_i32(id));
        execute_compute(ctx, program, 1, 1, 1, true);
    }
    {
        BEGIN_OPENGL_BLOCK("Particles: Write compacted");
        constexpr Program_Type program = Program_Type::Particles_Write_Compacted;
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, p.ssbo_ids);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, p.ssbo_compact);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, p.ssbo_counter);
        set_uniform_u32(ctx, program, "pool_size", to_u32(p.pool_size));
        set_uniform_i32(ctx, program, "id", to_i32(id));
        set_uniform_i32(ctx, program, "group_size", to_i32(g));
        set_uniform_i32(ctx, program, "list_count", to_i32(n));
        execute_compute(ctx, program, to_u32(n * record_words), 1, 1, true);
    }
    {
        BEGIN_OPENGL_BLOCK("Particles: Compacted copy");
        constexpr Program_Type program = Program_Type::Particles_Compacted_Copy;
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, p.ssbo);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, p.ssbo_ids);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, p.ssbo_counter);
        set_uniform_u32(ctx, program, "pool_size", to_u32(p.pool_size));
        set_uniform_u32(ctx, program, "start", to_u32(start));
        set_uniform_i32(ctx, program, "id", to_i32(id));
        set_uniform_i32(ctx, program, "group_size", to_i32(g));
        set_uniform_i32(ctx, program, "list_capacity", to_i32(list_capacity));
        execute_compute(ctx, program, to_u32(list_capacity * record_words), 1, 1, true);
    }
    // Placed after the fourth dispatch, so that a signalled fence means the whole sequence has
    // completed.
    fence_counters(p);
}

void do_particles_cycle_bookkeeping(Context& ctx) {
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    // Repeats the tests of compaction_cycle_bookkeeping so that calls in the middle of a cycle
    // return before the wait and do not stall the CPU.
    if (p.pool_size <= p.compact_actual_block_size || p.compact_blocks_cnt > p.compact_blocks_current) return;
    if (p.ssbo_counter_ptr == nullptr) return;
    wait_for_counters(p);
    compaction_cycle_bookkeeping(p, p.ssbo_counter_ptr[1]);
}

void do_particles_compaction(Context& ctx) {
    GPU_Particles_Context& p = ctx.gpu_particles_ctx;
    if (p.pool_size <= 0 || p.ssbo == 0) return;
    // Trails are compacted as units of this many particles; at least 1, so that particles without
    // trails count singly.
    const int64_t trail = std::max<int64_t>(ctx.sim_ctx.particles_data.part_trail_group, 1);
    const Compaction_Block b = next_compaction_block(p, trail);
    compact_part(ctx, b.id, b.start, b.count);
}

}  // namespace pyrelith_simulator
