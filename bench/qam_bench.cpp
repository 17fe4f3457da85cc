// The asset library's overhead over calling stb directly: decode and encode
// of a 4096 x 4096 RGBA8 PNG and a 2048 x 1024 Radiance HDR. The qam side
// pays for the request, the page-cached stream, the content hash, the
// writer's clone and the temporary file; the decoded bytes are handed over
// without a copy. Each qam read carries a different options word (bits the
// readers ignore), so no iteration finds the previous one's asset.

#include "qam/image.hpp"
#include "qam/qam.hpp"

#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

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

void BM_HdrDecode_Stb(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        int w, h, c;
        float* p = stbi_loadf(f.hdr().c_str(), &w, &h, &c, 0);
        benchmark::DoNotOptimize(p);
        stbi_image_free(p);
    }
}
BENCHMARK(BM_HdrDecode_Stb)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_HdrDecode_Qam(benchmark::State& state) {
    Fixture& f = fixture();
    uint64_t round = 0;
    for (auto _ : state) {
        qam::Resource* r = qam::read_file(f.ctx, f.hdr(), "", ++round << 8);
        benchmark::DoNotOptimize(qam::read(r));
        qam::dispose(r);
    }
    f.wait_until_freed();
}
BENCHMARK(BM_HdrDecode_Qam)->Unit(benchmark::kMillisecond)->MinTime(3);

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

}  // namespace
