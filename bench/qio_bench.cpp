// Page-cache throughput: readers that fetch single bytes or small headers
// should cost one backend read per 4096-byte page, not one per value.

#include "qio/qio.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Gives each benchmark its own qio context and a temporary file of `size` pseudo-random bytes,
// written through that context. The fixed seed makes the contents the same on every run. Streams
// are declared after this object, so they are destroyed before it.
struct Bench_Fs {
    qio::Context ctx;
    std::string path;
    Bench_Fs(size_t size) {
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        ctx.sys_mount = qio::mount_unlocked(ctx, "sys", rw, qio::MOUNT_SYS, {});
        char name[] = "/tmp/qio_bench_XXXXXX";
        const int fd = mkstemp(name);
        // mkstemp has already created the file and filled in the X's of `name`; only the path is
        // needed from here on, as qio opens the file itself.
        if (fd >= 0) ::close(fd);
        path = name;
        std::vector<uint8_t> bytes(size);
        std::mt19937 rng(1);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        qio::write_entire_file(ctx, path, bytes);
    }
    ~Bench_Fs() {
        std::remove(path.c_str());
        qio::fini(ctx);
    }
};

void BM_ByteWiseSequentialRead(benchmark::State& state) {
    Bench_Fs fs(4 << 20);
    for (auto _ : state) {
        // Opened inside the loop, so each pass starts at offset 0 and its time includes the open.
        qio::Stream_Ptr s = qio::stream_open_file(fs.ctx, fs.path, {qio::File_Flag::READ});
        uint64_t sum = 0;
        uint8_t b;
        while (qio::stream_read_object(*s, b)) sum += b;
        benchmark::DoNotOptimize(sum);
    }
    // Must match the size given to `fs`: 4 << 20 is 4194304 bytes per pass.
    state.SetBytesProcessed(int64_t(state.iterations()) * (4 << 20));
}
BENCHMARK(BM_ByteWiseSequentialRead)->Unit(benchmark::kMillisecond);

void BM_RandomSmallReadsInCache(benchmark::State& state) {
    Bench_Fs fs(1 << 20);  // fits in the 256 x 4096 cache
    qio::Stream_Ptr s = qio::stream_open_file(fs.ctx, fs.path, {qio::File_Flag::READ});
    std::mt19937 rng(2);
    uint8_t header[30];
    for (auto _ : state) {
        // The largest offset is 1048576 - 30 - 1 = 1048545, so a read never passes the end.
        // Offsets are unaligned: 30 bytes at 4090 touch two pages.
        const uint64_t offset = rng() % ((1 << 20) - sizeof header);
        benchmark::DoNotOptimize(qio::stream_read_at(*s, header, sizeof header, offset));
    }
}
BENCHMARK(BM_RandomSmallReadsInCache);

void BM_RandomWritesWithEviction(benchmark::State& state) {
    Bench_Fs fs(8 << 20);  // eight times the cache
    qio::Stream_Ptr s = qio::stream_open_file(fs.ctx, fs.path, {qio::File_Flag::READ, qio::File_Flag::WRITE});
    std::mt19937 rng(3);
    const uint32_t value = 0x12345678;
    for (auto _ : state) {
        // The file has 2048 pages against 256 cached, so most offsets land on a page that is not
        // resident. Writes stay inside the file and never grow it.
        const uint64_t offset = rng() % ((8 << 20) - sizeof value);
        benchmark::DoNotOptimize(qio::stream_write_at(*s, &value, sizeof value, offset));
    }
}
BENCHMARK(BM_RandomWritesWithEviction);

}  // namespace
