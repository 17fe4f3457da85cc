// The asset library's overhead over calling stb directly: decode and encode
// of a 4096 x 4096 RGBA8 PNG and a 2048 x 1024 Radiance HDR (decoded by the
// library's own Radiance reader; the request's counters give its ratio to
// stb_image's read and to the reader called without a request). The qam side
// pays for the request, the page-cached stream, the content hash, the
// writer's clone and the temporary file; the decoded bytes are handed over
// without a copy. Each qam read carries a different options word (bits the
// readers ignore), so no iteration finds the previous one's asset.

#include "qam/image.hpp"
#include "qam/image_stb.hpp"
#include "qam/qam.hpp"

#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace image_io {

struct Fixture {
    qts::Context tasks;
    qio::Context files;
    qam::Context ctx;
    std::string dir;
    std::vector<uint8_t> rgba;  // 4096 x 4096 x 4
    std::vector<float> rgb;     // 2048 x 1024 x 3

    Fixture() {
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
        qam::init(ctx, &tasks, &files);
        char name[] = "/tmp/qam_bench_XXXXXX";
        dir = ::mkdtemp(name);

        // A smooth picture with some grain, so the PNG compresses like a render.
        std::mt19937 rng(7);
        rgba.resize(size_t(4096) * 4096 * 4);
        for (size_t y = 0; y < 4096; ++y)
            for (size_t x = 0; x < 4096; ++x) {
                uint8_t* p = &rgba[(y * 4096 + x) * 4];
                p[0] = uint8_t(x / 16 + (rng() & 3));
                p[1] = uint8_t(y / 16 + (rng() & 3));
                p[2] = uint8_t((x + y) / 32);
                p[3] = 255;
            }
        rgb.resize(size_t(2048) * 1024 * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = std::fabs(std::sin(float(i) * 0.001f)) * 4.0f;
        stbi_write_png(png().c_str(), 4096, 4096, 4, rgba.data(), 4096 * 4);
        stbi_write_hdr(hdr().c_str(), 2048, 1024, 3, rgb.data());
    }
    ~Fixture() {
        qam::fini(ctx);
        qio::fini(files);
        qts::fini(tasks);
        std::string cmd = "rm -rf '" + dir + "'";
        if (std::system(cmd.c_str()) != 0) std::perror("rm");
    }
    std::string png() const { return dir + "/in.png"; }
    std::string hdr() const { return dir + "/in.hdr"; }

    void wait_until_freed() {
        for (;;) {
            qts::mutex_lock(ctx.asset_mutex);
            const bool empty = ctx.assets.empty();
            qts::mutex_unlock(ctx.asset_mutex);
            if (empty) return;
            std::this_thread::yield();
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_PngDecode_Stb(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        int w, h, c;
        stbi_uc* p = stbi_load(f.png().c_str(), &w, &h, &c, 0);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
}
BENCHMARK(BM_PngDecode_Stb)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_PngDecode_Qam(benchmark::State& state) {
    Fixture& f = fixture();
    uint64_t round = 0;
    for (auto _ : state) {
        qam::Resource* r = qam::read_file(f.ctx, f.png(), "", ++round << 8);
        benchmark::DoNotOptimize(qam::read(r));
        qam::dispose(r);
    }
    f.wait_until_freed();
}
BENCHMARK(BM_PngDecode_Qam)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_PngEncode_Stb(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string out = f.dir + "/stb.png";
    for (auto _ : state) stbi_write_png(out.c_str(), 4096, 4096, 4, f.rgba.data(), 4096 * 4);
}
BENCHMARK(BM_PngEncode_Stb)->Unit(benchmark::kMillisecond)->MinTime(3);

// Argument: the clone flags. 0 (what exports pass) makes the writer's
// private copy of the pixels on the caller's thread; 1 shares them.
void BM_PngEncode_Qam(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string out = f.dir + "/qam.png";
    auto image = qam::image_new("");
    qam::image_add_layer(*image, "main", qam::Image_Format::RGBA_UNORM8, 4096, 4096, f.rgba,
                         qam::Layer_Data_Mode::Borrow);
    for (auto _ : state) {
        qam::Resource* r = qam::write_file(f.ctx, out, image.get(), "PNG", 0, uint64_t(state.range(0)));
        if (!qam::write(r)) state.SkipWithError("write failed");
        qam::dispose(r);
    }
}
BENCHMARK(BM_PngEncode_Qam)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

// Wall time per read of the Radiance file by stb_image and by the reader
// alone; the request's benchmark reports its own time against both
// ("vs_stb": the goal is under 1.1; "vs_reader": what the request itself
// costs, the hashing, the stream and the hop to a worker).
double hdr_stb_ns = 0, hdr_reader_ns = 0;

template <class F>
double wall_ns_per_iteration(benchmark::State& state, F&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const auto t1 = std::chrono::steady_clock::now();
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count()) /
           double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

void BM_HdrDecode_Stb(benchmark::State& state) {
    Fixture& f = fixture();
    hdr_stb_ns = wall_ns_per_iteration(state, [&] {
        int w, h, c;
        float* p = stbi_loadf(f.hdr().c_str(), &w, &h, &c, 0);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    });
}
BENCHMARK(BM_HdrDecode_Stb)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The HDR reader on a stream of the file, on this thread, without a request.
void BM_HdrDecode_Reader(benchmark::State& state) {
    Fixture& f = fixture();
    hdr_reader_ns = wall_ns_per_iteration(state, [&] {
        qio::Stream_Ptr s = qio::stream_open_file(f.files, f.hdr(), {qio::File_Flag::READ});
        void* image = qam::image_read_stb_untyped(f.ctx, *s, 0);
        benchmark::DoNotOptimize(image);
        qam::image_free_untyped(f.ctx, image);
        qio::stream_close(s);
    });
}
BENCHMARK(BM_HdrDecode_Reader)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_HdrDecode_Qam(benchmark::State& state) {
    Fixture& f = fixture();
    uint64_t round = 0;
    const double ns = wall_ns_per_iteration(state, [&] {
        qam::Resource* r = qam::read_file(f.ctx, f.hdr(), "", ++round << 8);
        benchmark::DoNotOptimize(qam::read(r));
        qam::dispose(r);
    });
    f.wait_until_freed();
    if (hdr_stb_ns > 0) state.counters["vs_stb"] = ns / hdr_stb_ns;
    if (hdr_reader_ns > 0) state.counters["vs_reader"] = ns / hdr_reader_ns;
}
BENCHMARK(BM_HdrDecode_Qam)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

void BM_HdrEncode_Stb(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string out = f.dir + "/stb.hdr";
    for (auto _ : state) stbi_write_hdr(out.c_str(), 2048, 1024, 3, f.rgb.data());
}
BENCHMARK(BM_HdrEncode_Stb)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_HdrEncode_Qam(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string out = f.dir + "/qam.hdr";
    auto image = qam::image_new("");
    qam::image_add_layer(*image, "main", qam::Image_Format::RGB_F32, 2048, 1024,
                         {reinterpret_cast<uint8_t*>(f.rgb.data()), f.rgb.size() * 4}, qam::Layer_Data_Mode::Borrow);
    for (auto _ : state) {
        qam::Resource* r = qam::write_file(f.ctx, out, image.get(), "HDR", 0, uint64_t(state.range(0)));
        if (!qam::write(r)) state.SkipWithError("write failed");
        qam::dispose(r);
    }
}
BENCHMARK(BM_HdrEncode_Qam)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace image_io

// ---------------------------------------------------------------- volumes

// Volume export cost: the sparse tree build of a 256^3 density texture with
// 10 % active voxels (a ball) and the VDB write of the result, beside
// OpenVDB's own Python module building the same grid from a dense array and
// writing it (both in half precision). The Python side runs as a child
// process of /usr/bin/python3 and times itself; the counters report both
// times and their ratio.

#include "color_gradient/half.hpp"
#include "qam/format_vdb.hpp"
#include "qam/volume_build.hpp"
#include "qio/qio.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace volumes {

constexpr int64_t N = 256;
// 4/3 pi r^3 = 0.1 N^3
const double RADIUS = N * std::cbrt(0.1 * 3 / (4 * M_PI));

double density_at(int64_t x, int64_t y, int64_t z) {
    const double dx = x - N / 2 + 0.5, dy = y - N / 2 + 0.5, dz = z - N / 2 + 0.5;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    return d < RADIUS ? 1.0 - 0.5 * d / RADIUS : 0.0;
}

struct Scene {
    std::vector<uint64_t> texels;
    std::vector<uint8_t> mask;
    int64_t active = 0;
    Scene() {
        texels.resize(N * N * N);
        const int64_t b = N / 8;
        mask.assign(b * b * b, 0);
        for (int64_t z = 0; z < N; ++z)
            for (int64_t y = 0; y < N; ++y)
                for (int64_t x = 0; x < N; ++x) {
                    const double d = density_at(x, y, z);
                    texels[x + N * (y + N * z)] = color_gradient::f64_to_half(d);
                    if (d > 0) {
                        ++active;
                        mask[x / 8 + b * (y / 8 + b * (z / 8))] |= 1;
                    }
                }
    }
};

constexpr const char* OPENVDB_SCRIPT = R"PY(
import sys, time
import numpy as np
import pyopenvdb as vdb
n = 256
r = n * (0.1 * 3 / (4 * np.pi)) ** (1 / 3)
c = np.arange(n, dtype=np.float64) - n / 2 + 0.5
d = np.sqrt(c[:, None, None] ** 2 + c[None, :, None] ** 2 + c[None, None, :] ** 2)
dense = np.where(d < r, 1.0 - 0.5 * d / r, 0.0).astype(np.float32)
best = None
for _ in range(3):
    t0 = time.perf_counter()
    g = vdb.FloatGrid()
    g.name = "density"
    g.copyFromArray(dense, tolerance=0.0)
    g.saveFloatAsHalf = True
    vdb.write(sys.argv[1], grids=[g])
    t = time.perf_counter() - t0
    best = t if best is None else min(best, t)
print(best, g.activeVoxelCount())
)PY";

double openvdb_python_seconds(const std::string& dir, int64_t* active) {
    if (!std::filesystem::exists("/usr/bin/python3")) return NAN;
    const std::string script = dir + "/openvdb_write.py";
    std::ofstream(script) << OPENVDB_SCRIPT;
    FILE* p = ::popen(("/usr/bin/python3 " + script + " " + dir + "/openvdb.vdb 2>/dev/null").c_str(), "r");
    if (!p) return NAN;
    double seconds = NAN;
    long long count = 0;
    if (std::fscanf(p, "%lf %lld", &seconds, &count) != 2) seconds = NAN;
    ::pclose(p);
    *active = count;
    return seconds;
}

void BM_TreeBuildAndWrite(benchmark::State& state) {
    static const Scene scene;
    const std::string dir = std::filesystem::temp_directory_path() / "pyrelith-vdb-bench";
    std::filesystem::create_directories(dir);
    qts::Context tasks;
    qts::init(tasks, {});
    qio::Context files;
    files.sys_mount = qio::mount_unlocked(files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
    qam::Tree_Build_Context ctx;  // reused across frames, as the export does
    ctx.scalar_size = ctx.velocity_size = {N, N, N};
    ctx.scalar_texels = scene.texels;
    tree_build_set_thresholds(ctx, false, 0.0, {});

    double best = INFINITY;
    int64_t voxels = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        qam::Volume v;
        qam::volume_init(v, 0, 0, "bench");
        ctx.grids = {};
        ctx.grids[qam::BUILD_DENSITY] = qam::volume_add_grid(v, "density", qam::Grid_Format::Float_Half,
                                                             qam::Grid_Class::Fog_Volume, {N, N, N}, qam::MATRIX4_IDENTITY);
        qam::tree_build(tasks, ctx, scene.mask, {}, false, true);
        qio::Stream_Ptr s = qio::stream_open_file(
            files, dir + "/ours.vdb", {qio::File_Flag::READ, qio::File_Flag::WRITE, qio::File_Flag::CREATE, qio::File_Flag::CACHED},
            {uint64_t{2} << 20, 8});
        const bool ok = s && qam::volume_write(*s, v);
        if (!qio::stream_close(s) || !ok) state.SkipWithError("write failed");
        voxels = v.grids[0]->voxel_count;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    int64_t python_voxels = 0;
    const double python = openvdb_python_seconds(dir, &python_voxels);
    state.counters["ours_s"] = best;
    state.counters["openvdb_python_s"] = python;
    state.counters["ratio"] = python / best;
    state.counters["active_voxels"] = static_cast<double>(voxels);
    std::printf("256^3, %lld active voxels (%.1f %%): ours %.4f s, OpenVDB Python %.4f s (%lld voxels), ratio %.2f\n",
                static_cast<long long>(voxels), 100.0 * scene.active / double(N * N * N), best, python,
                static_cast<long long>(python_voxels), python / best);
    qio::fini(files);
    qts::fini(tasks);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TreeBuildAndWrite)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace volumes
