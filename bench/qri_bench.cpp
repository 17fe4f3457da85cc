// The render interface's per-frame costs on the "qri-null" backend: recording
// a UI-sized frame (uploads and draws) and executing it, taking and freeing
// slots of a large pool, and arena churn in a heap-sized space. None of them
// should allocate in steady state.

#include "qio/qio.hpp"
#include "qri/context.hpp"
#include "qts/qts.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Running {
    qts::Context tasks;
    qio::Context files;
    std::unique_ptr<qri::Context> ctx = std::make_unique<qri::Context>();
    Running() {
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
        files.mem_mount = qio::mount_unlocked(files, "mem", rw, qio::MOUNT_MEM, {});
        qri::Descriptor d;
        d.task_system = &tasks;
        d.file_system = &files;
        qri::init(*ctx, "qri-null", d);
    }
    ~Running() {
        qri::fini(*ctx);
        qio::fini(files);
        qts::fini(tasks);
    }
};

// One UI frame: two staged uploads with their promises and `draws` draws.
void BM_RecordAndExecuteFrame(benchmark::State& state) {
    Running r;
    qri::Context& ctx = *r.ctx;
    qri::Buffer* vertices = qri::create_buffer(ctx, 0, 4 << 20);
    qri::Buffer* primitives = qri::create_buffer(ctx, 0, 4 << 20);
    qri::Promise_Group group;
    qri::promise_group_init(group);
    qri::Draw draw;
    draw.target = ctx.swapchain_target;
    draw.count = 6;
    for (auto _ : state) {
        qri::promise_group_poll(group);
        for (qri::Buffer* b : {vertices, primitives}) {
            qri::Staged s = qri::stage_buffer(*b);
            qri::promise_group_add(group, qri::record_upload(ctx, *s.transfer, qri::resource_of(b->heap),
                                                             qri::Heap_Subregion{b->offset, 0, 1024}));
        }
        for (int64_t i = 0; i < state.range(0); ++i) qri::record_draw(ctx, draw, {});
        benchmark::DoNotOptimize(qri::execute(ctx));
    }
    qri::promise_group_fini(group);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RecordAndExecuteFrame)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

// Taking and freeing in the "Label" pool with `used` slots already taken.
void BM_PoolTakeFree(benchmark::State& state) {
    qri::Pool pool;
    qri::pool_init(pool, 40, 524288, "Label");
    for (int64_t i = 0; i < state.range(0); ++i) qri::pool_take(pool);
    for (auto _ : state) {
        void* s = qri::pool_take(pool);
        benchmark::DoNotOptimize(s);
        qri::pool_free(pool, s);
    }
    qri::pool_fini(pool);
}
BENCHMARK(BM_PoolTakeFree)->Arg(0)->Arg(500'000);

// Allocating and freeing buffer-sized ranges in a 2 GiB arena holding `live` blocks.
void BM_ArenaChurn(benchmark::State& state) {
    qri::Arena arena;
    qri::arena_init(arena, uint64_t{1} << 31);
    for (int64_t i = 0; i < state.range(0); ++i) qri::arena_allocate(arena, 4096);
    for (auto _ : state) {
        const auto at = qri::arena_allocate(arena, 4096);
        qri::arena_deallocate(arena, *at);
    }
    qri::arena_fini(arena);
}
BENCHMARK(BM_ArenaChurn)->Arg(16)->Arg(1024);

}  // namespace
