// The CPU side of a frame a Particles Export node takes, after the pool's
// read-back: decoding the copy of the pool (80-byte records, every other one
// alive) into the node's sample, and writing that sample into a particle
// cache on disk. Both reuse their memory from frame to frame, so the time
// should grow with the pool and nothing else. The argument is the pool's
// record count (131,072 is the pool a simulation starts with).

#include "main/export/particles_export.hpp"

#include "nodes/node_export.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

std::vector<uint32_t> pool(int64_t records) {
    std::vector<uint32_t> w(size_t(records) * pyrelith::particle_record_words);
    for (int64_t i = 0; i < records; ++i) {
        uint32_t* r = w.data() + size_t(i) * pyrelith::particle_record_words;
        const float p[3] = {float(i % 97), float(i % 89) * 0.5f, float(i % 83) * 0.25f};
        std::memcpy(r, p, 12);
        r[3] = 0x3C003000;  // size 0.125
        r[4] = 0x3C003800;  // velocity 0.5, 1
        r[5] = 0x3C00B800;  // velocity -0.5
        const float life = i % 2 ? 2.5f : -1.0f;
        std::memcpy(r + 7, &life, 4);
        r[8] = r[9] = 0x3C003800;
    }
    return w;
}

void BM_DecodePool(benchmark::State& state) {
    const std::vector<uint32_t> words = pool(state.range(0));
    const std::vector<uint64_t> ids(size_t(state.range(0)), 1);
    alembic::Particles_Sample s;
    s.properties = alembic::PARTICLES_ALL;
    for (auto _ : state) {
        pyrelith::particles_decode_pool(words, ids, uint8_t(nodes::CoordinateSystem::Z_Up_Right_Handed), s);
        benchmark::DoNotOptimize(s.positions.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecodePool)->Arg(131072)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// One frame's sample added to a single archive of 64 frames, begun anew
// whenever it is full (the begin and finish are outside the timing).
void BM_AddFrameToCache(benchmark::State& state) {
    qts::Context tasks;
    qio::Context files;
    qts::init(tasks, {});
    files.qts_ctx = &tasks;
    const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
    char name[] = "/tmp/particles_bench_XXXXXX";
    const std::string dir = ::mkdtemp(name);
    const std::string path = dir + "/cache.abc";
    {
        const std::vector<uint32_t> words = pool(state.range(0));
        const std::vector<uint64_t> ids(size_t(state.range(0)), 1);
        alembic::Particles_Sample s;
        s.properties = alembic::PARTICLES_ALL;
        pyrelith::particles_decode_pool(words, ids, 3, s);
        alembic::Particle_Cache cache;
        for (auto _ : state) {
            if (!cache.is_open() || cache.frames_written() == cache.frame_count()) {
                state.PauseTiming();
                cache.finish();
                cache.begin(files, path, 60, 64, s.properties, "particles");
                state.ResumeTiming();
            }
            if (cache.add_frame(s) != alembic::Particle_Cache_Status::Ok) state.SkipWithError("write failed");
        }
        cache.finish();
    }
    std::filesystem::remove_all(dir);
    qio::fini(files);
    qts::fini(tasks);
    state.SetItemsProcessed(state.iterations() * state.range(0) / 2);
}
BENCHMARK(BM_AddFrameToCache)->Arg(131072)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
