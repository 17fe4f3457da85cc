// Hostile files: small files whose headers claim huge images or volumes, and
// files cut short. Each is read by its reader in a child process under an
// address-space limit and a time limit, so a reader that spins or grabs
// gigabytes fails its case instead of the test run; the address-space part
// is left out under the sanitizers, whose shadow memory needs a large one.

#include "fixture.hpp"
#include "vdb_fixture.hpp"

#include "qam/registry.hpp"
#include "qse/qse.hpp"
#include "support/blank_png.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>
#include <stb_image_write.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

namespace {
namespace hostile_files_test {

using namespace qam_test;
using vdb_fixture::Builder;
using vdb_fixture::mask_with;

// The process's current (VmSize) or highest (VmPeak) address-space size.
uint64_t vm_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field)));
    return 0;
}

struct Child_Outcome {
    bool on_time = false;  // ended by itself within the time limit
    int status = -1;
    std::string output;
};

// Runs `body` in a child process whose address space may grow by at most
// `headroom` bytes and which is killed after `seconds`; gives what the body
// returned. The child starts no threads.
Child_Outcome run_in_child(const std::function<std::string()>& body, uint64_t headroom, int seconds) {
    Child_Outcome outcome;
    int fds[2];
    if (::pipe(fds) != 0) return outcome;
    const pid_t pid = ::fork();
    if (pid < 0) return outcome;
    if (pid == 0) {
        ::close(fds[0]);
        if (!sanitized) {
            const rlim_t limit = vm_kib("VmSize:") * 1024 + headroom;
            const rlimit r{limit, limit};
            ::setrlimit(RLIMIT_AS, &r);
        }
        ::alarm(static_cast<unsigned>(seconds));
        const std::string out = body();
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
            if (n <= 0) break;
            done += size_t(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 5);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        outcome.output.append(buf, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);  // still running past its limit
        ::waitpid(pid, &status, 0);
    }
    outcome.status = status;
    outcome.on_time = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

// ---------------------------------------------------------------- the files

std::string bytes_of(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

void append_callback(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// A small picture with distinct rows and channels, encoded by stb_image_write.
std::string encoded(const char* format, int w, int h) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + i / 97);
    std::string out;
    if (std::strcmp(format, "tga") == 0) stbi_write_tga_to_func(append_callback, &out, w, h, 3, rgb.data());
    if (std::strcmp(format, "bmp") == 0) stbi_write_bmp_to_func(append_callback, &out, w, h, 3, rgb.data());
    if (std::strcmp(format, "hdr") == 0) {
        std::vector<float> f(rgb.begin(), rgb.end());
        for (float& v : f) v = v / 64.0f + 0.01f;
        stbi_write_hdr_to_func(append_callback, &out, w, h, 3, f.data());
    }
    return out;
}

std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v) + le16(v >> 16); }

// A 32-bit TGA or BMP header claiming w x h texels, followed by 16 bytes.
std::string tga_claiming(uint32_t w, uint32_t h) {
    std::string b(18, '\0');
    b[2] = 2;  // plain, uncompressed
    b.replace(12, 2, le16(w));
    b.replace(14, 2, le16(h));
    b[16] = 32;
    return b + std::string(16, '\x7f');
}
std::string bmp_claiming(uint32_t w, uint32_t h) {
    std::string b = "BM" + le32(70) + le32(0) + le32(54) + le32(40) + le32(w) + le32(h) + le16(1) + le16(32) +
                    le32(0) + le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0);
    return b + std::string(16, '\x7f');
}

// A one-part PIZ file of `groups` RGBA half layers of w x h texels: the
// header and the chunk offsets, and no chunk at all.
std::string exr_claiming(int groups, int w, int h) {
    auto attr = [](std::string_view name, std::string_view type, const std::string& value) {
        return std::string(name) + '\0' + std::string(type) + '\0' + le32(uint32_t(value.size())) + value;
    };
    std::string channels;
    for (int g = 0; g < groups; ++g)
        for (char c : {'A', 'B', 'G', 'R'})
            channels += fmt::format("g{:02}.{}", g, c) + '\0' + le32(1) + std::string(4, '\0') + le32(1) + le32(1);
    channels += '\0';
    const std::string window = le32(0) + le32(0) + le32(uint32_t(w - 1)) + le32(uint32_t(h - 1));
    float one = 1.0f;
    std::string one_bytes(4, '\0');
    std::memcpy(one_bytes.data(), &one, 4);
    std::string b = "\x76\x2f\x31\x01" + le32(2);
    b += attr("channels", "chlist", channels) + attr("compression", "compression", std::string(1, '\x04')) +
         attr("dataWindow", "box2i", window) + attr("displayWindow", "box2i", window) +
         attr("lineOrder", "lineOrder", std::string(1, '\0')) + attr("pixelAspectRatio", "float", one_bytes) +
         attr("screenWindowCenter", "v2f", std::string(8, '\0')) + attr("screenWindowWidth", "float", one_bytes);
    b += '\0';
    const size_t chunks = size_t(h + 31) / 32;
    const uint64_t after = b.size() + chunks * 8;
    for (size_t i = 0; i < chunks; ++i) b += le32(uint32_t(after)) + le32(uint32_t(after >> 32));
    return b;
}

// Layers of w x h R_F32 texels without pixel bytes: zeros to be allocated.
std::string qim_claiming(int layers, int w, int h) {
    qse::Writer wr;
    wr.begin_object();
    wr.write("layers");
    wr.begin_object();
    for (int i = 0; i < layers; ++i) {
        wr.write(fmt::format("l{}", i));
        wr.begin_object();
        wr.write("dimensions");
        wr.write(qse::Int2{w, h});
        wr.write("format");
        wr.write("R_F32");
        wr.end();
    }
    wr.end();
    wr.end();
    const auto bytes = wr.data();
    return std::string(bytes.begin(), bytes.end());
}

// A grid whose one upper node has 1024 active tiles: 4 million leaves' worth
// of voxels in about 10 KB.
std::string vdb_claiming() {
    Builder b;
    b.header(1).grid_start("density", "Tree_float_5_4_3_HalfFloat").tree_start(1);
    b.num(int32_t{0}).num(int32_t{0}).num(int32_t{0});
    std::vector<uint64_t> tiles(512, 0);
    for (int i = 0; i < 16; ++i) tiles[size_t(i)] = ~uint64_t{0};
    b.words(mask_with(512, {})).words(tiles).num(uint8_t{0});
    for (int i = 0; i < 1024; ++i) b.num(uint16_t{0x3C00});
    return bytes_of(b.b);
}

class Hostile_Files : public Assets {};

TEST_F(Hostile_Files, FailQuicklyWithinTheirMemory) {
    const std::string tga = encoded("tga", 64, 64), bmp = encoded("bmp", 64, 64), hdr = encoded("hdr", 64, 32);
    std::string plain_tga = tga_claiming(16, 16).substr(0, 18);
    plain_tga[16] = 24;
    plain_tga += std::string(16 * 8 * 3, '\x40');  // half of the rows
    struct Case {
        std::string name, format, bytes, message;
    };
    const Case cases[] = {
        {"claims 512 MiB (TGA)", "TGA", tga_claiming(16384, 8192), ""},
        {"claims 512 MiB (BMP)", "BMP", bmp_claiming(16384, 8192), ""},
        {"claims 2 GiB in 64 MiB layers (QIM)", "QIM", qim_claiming(32, 4096, 4096), ""},
        {"claims 2 GiB in 128 MiB layers (EXR)", "EXR", exr_claiming(16, 4096, 4096), ""},
        {"claims 4 million leaves (VDB)", "VDB", vdb_claiming(), "takes more than the"},
        {"cut run-length TGA", "TGA", tga.substr(0, tga.size() / 2), ""},
        {"cut plain TGA", "TGA", plain_tga, ""},
        {"cut BMP", "BMP", bmp.substr(0, bmp.size() / 2), ""},
        {"cut Radiance", "HDR", hdr.substr(0, hdr.size() / 2), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string p = put("hostile", c.bytes);
        const qam::Reader* reader = qam::find_reader(ctx, c.format);
        ASSERT_NE(reader, nullptr);
        const Child_Outcome out = run_in_child(
            [&] {
                pyr_test::Log_Capture logs;
                qio::Stream_Ptr s = qio::stream_open_file(files, p, {qio::File_Flag::READ});
                if (!s) return std::string("no stream");
                const uint64_t before = vm_kib("VmPeak:");
                void* data = reader->read(ctx, *s, 0);
                const uint64_t grown = vm_kib("VmPeak:") - before;
                if (data) reader->free(ctx, data);
                qio::stream_close(s);
                std::string text = fmt::format("{} {}\n", data ? "read" : "refused", grown);
                for (const auto& l : logs.lines) text += l + "\n";
                return text;
            },
            uint64_t{768} << 20, 10);
        if (!out.on_time) {
            ADD_FAILURE() << "the read did not end within 10 s (status " << out.status << ")";
            continue;
        }
        EXPECT_TRUE(out.output.starts_with("refused ")) << out.output;
        if (!sanitized) {
            const uint64_t grown_kib = std::stoull(out.output.substr(out.output.find(' ') + 1));
            EXPECT_LT(grown_kib, uint64_t{256} << 10) << "address space grown by " << grown_kib << " KiB";
        }
        if (!c.message.empty()) {
            EXPECT_NE(out.output.find(c.message), std::string::npos) << out.output;
        }
    }
}

// The same through requests: the cut files end MALFORMED, and shutdown
// (the fixture's) is not held up by any of them.
TEST_F(Hostile_Files, CutFilesEndMalformedThroughRequests) {
    const std::string hdr = encoded("hdr", 64, 32), tga = encoded("tga", 64, 64), bmp = encoded("bmp", 64, 64);
    const std::pair<std::string, std::string> cut[] = {
        {"cut.hdr", hdr.substr(0, hdr.size() - 100)},
        {"cut.tga", tga.substr(0, tga.size() - 100)},
        {"cut.bmp", bmp.substr(0, bmp.size() - 1000)},
        {"whole.hdr", hdr},
        {"whole.tga", tga},
        {"whole.bmp", bmp},
    };
    std::vector<qam::Resource*> requests;
    for (const auto& [name, bytes] : cut) requests.push_back(qam::read_file(ctx, put(name, bytes), "", 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (qam::Resource* r : requests)
        while (qam::status(r) == qam::Status::PENDING && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (size_t i = 0; i < requests.size(); ++i) {
        if (qam::status(requests[i]) == qam::Status::PENDING) {
            // A worker spinning in a decoder cannot be stopped, and shutdown would wait for it.
            std::fprintf(stderr, "The read of %s did not end within 30 s\n", cut[i].first.c_str());
            std::_Exit(1);
        }
        const bool whole = cut[i].first.starts_with("whole");
        EXPECT_EQ(qam::status(requests[i]), whole ? qam::Status::COMPLETED : qam::Status::MALFORMED) << cut[i].first;
        qam::dispose(requests[i]);
    }
}

}  // namespace hostile_files_test
}  // namespace

namespace {
namespace hostile_files_test {

// A sound picture wider or taller than the library reads is said too large,
// with its size and the limit, in every picture format; never as damage.
// Only the header is looked at: none of the pixels is decoded.
TEST_F(Hostile_Files, PicturesPastTheLargestSideAreSaidTooLargeWithTheirSize) {
    std::string png;
    {
        // A real 20000 x 1 grey PNG.
        const std::vector<uint8_t> row(20000, 128);
        const auto append = [](void* out, void* data, int size) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(data), size_t(size));
        };
        ASSERT_NE(stbi_write_png_to_func(append, &png, 20000, 1, 1, row.data(), 20000), 0);
    }
    struct Case {
        std::string name, bytes, size, format = "";  // none: probed
    };
    const Case cases[] = {
        {"wide.png", png, "20000 x 1"},
        // Sound pictures whose pixels pass 2^30 samples, whatever their
        // channels: the size is said before any decoder looks at them.
        {"huge_grey.png", pyr_test::blank_png(20000, 20000, 0), "20000 x 20000"},
        {"huge_rgb.png", pyr_test::blank_png(20000, 20000, 2), "20000 x 20000"},
        {"huge_palette.png", pyr_test::blank_png(20000, 20000, 3), "20000 x 20000"},
        {"huge_grey_alpha.png", pyr_test::blank_png(30000, 30000, 4), "30000 x 30000"},
        {"huge_rgba.png", pyr_test::blank_png(20000, 20000, 6), "20000 x 20000"},
        {"tall_rgba.png", pyr_test::blank_png(16384, 16385, 6), "16384 x 16385"},
        {"tall.tga", tga_claiming(16, 20000), "16 x 20000"},
        {"wide.bmp", bmp_claiming(16385, 2), "16385 x 2"},
        {"huge.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 20000\n" + std::string(64, '\0'),
         "20000 x 20000"},
        {"wide.qim", qim_claiming(1, 16385, 4), "16385 x 4", "QIM"},  // no magic for a probe
        {"wide.exr", exr_claiming(1, 16385, 4), "16385 x 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qam::Resource* r = read_wait(put(c.name, c.bytes), c.format);
        EXPECT_EQ(qam::read(r), nullptr);
        EXPECT_EQ(qam::status(r), qam::Status::UNSUPPORTED);
        EXPECT_EQ(qam::read_failure(r),
                  "the picture is too large: " + c.size + " pixels, past the largest side of 16384 pixels");
        qam::dispose(r);
    }
    // A picture of the largest side loads, whatever its channels; a header
    // whose check sum is wrong is damage, never a size to believe.
    qam::Status status{};
    const std::unique_ptr<qam::Image> widest =
        read_image(put("widest.png", pyr_test::blank_png(16384, 2, 6)), "", 0, status);
    ASSERT_TRUE(widest) << qse::enum_name(status);
    EXPECT_EQ(widest->layers.at(0)->width, 16384u);
    EXPECT_EQ(widest->layers.at(0)->format, qam::Image_Format::SRGBA);
    std::string damaged = pyr_test::blank_png(20000, 20000, 2);
    damaged[30] = char(damaged[30] ^ 1);  // the IHDR chunk's CRC
    qam::Resource* r = read_wait(put("damaged_header.png", damaged));
    EXPECT_EQ(qam::read(r), nullptr);
    EXPECT_EQ(qam::status(r), qam::Status::MALFORMED);
    qam::dispose(r);
}

}  // namespace hostile_files_test
}  // namespace
