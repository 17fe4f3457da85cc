#pragma once
// The task system, a file system with "sys" and "mem" and an asset context,
// torn down in reverse order; plus helpers to run the reference tools.

#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qam_test {

// Under a sanitizer the FBX reader's child runs without an address-space
// limit (the shadow memory needs terabytes of it), so limits that rest on it
// are met by the time limit instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

using pyr_test::read_file;
using pyr_test::write_file;

inline const qio::Mount_Flags RW{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};

// Runs a command and returns its standard output and exit status.
struct Command_Result {
    std::string out;
    int status = -1;
};
inline Command_Result run(const std::string& command) {
    Command_Result r;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    r.status = ::pclose(p);
    return r;
}
inline std::string quoted(const std::string& path) { return "'" + path + "'"; }

// ImageMagick's reading of a file: "<width>x<height>" and the pixel at (x, y)
// as 8-bit (or 16-bit with depth 16) values.
inline std::string identify_size(const std::string& path) {
    return run("identify -format '%wx%h' " + quoted(path)).out;
}
inline std::string pixel_text(const std::string& path, int x, int y, int depth = 8) {
    const std::string q = depth == 16 ? "65535" : "255";
    return run("identify -format '%[fx:int(p{" + std::to_string(x) + "," + std::to_string(y) + "}.r*" + q +
               "+0.5)],%[fx:int(p{" + std::to_string(x) + "," + std::to_string(y) + "}.g*" + q +
               "+0.5)],%[fx:int(p{" + std::to_string(x) + "," + std::to_string(y) + "}.b*" + q +
               "+0.5)],%[fx:int(p{" + std::to_string(x) + "," + std::to_string(y) + "}.a*" + q + "+0.5)]' " +
               quoted(path))
        .out;
}

// Native files whose `ready` answers false while the countdown is above zero
// (a download in progress), one answer per call.
inline std::atomic<int64_t> g_not_ready{0};
inline const qio::Mount_Operations& flaky_operations() {
    static const qio::Mount_Operations ops = [] {
        qio::Mount_Operations o = qio::MOUNT_SYS;
        o.name = "flaky";
        o.ready = [](qio::Mount&, qio::File) { return g_not_ready.fetch_sub(1) <= 0; };
        return o;
    }();
    return ops;
}

// A reader that counts what it decodes: its asset is the file's text.
struct Counting_Reader {
    static inline std::mutex mutex;
    static inline std::map<std::pair<std::string, uint64_t>, int> decodes;  // (content, options) -> count
    static inline std::atomic<int> frees{0};
    // While closed, reads of content beginning with "block" wait.
    static inline std::atomic<bool> gate_open{true};

    static void reset() {
        std::lock_guard g(mutex);
        decodes.clear();
        frees = 0;
        gate_open = true;
    }
    static int total() {
        std::lock_guard g(mutex);
        int n = 0;
        for (const auto& [k, v] : decodes) n += v;
        return n;
    }
    static void* read(qam::Context&, qio::Stream& s, uint64_t flags) {
        auto bytes = qio::stream_read_all(s);
        if (!bytes) return nullptr;
        auto* text = new std::string(bytes->begin(), bytes->end());
        if (text->starts_with("block"))
            while (!gate_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (text->starts_with("bad")) {
            delete text;
            return nullptr;
        }
        std::lock_guard g(mutex);
        ++decodes[{*text, flags}];
        return text;
    }
    static void free(qam::Context&, void* data) {
        delete static_cast<std::string*>(data);
        ++frees;
    }
    static qam::Reader reader() { return {"CNT", qam::no_test, read, free}; }
};

// A writer whose copies are counted: its data is a std::string.
struct Counting_Writer {
    static inline std::atomic<int> clones{0}, frees{0};
    static void* clone(qam::Context&, void* data, uint64_t) {
        ++clones;
        return new std::string(*static_cast<std::string*>(data));
    }
    static void free(qam::Context&, void* data) {
        delete static_cast<std::string*>(data);
        ++frees;
    }
    static bool write(qam::Context&, qio::Stream& s, void* data, uint64_t) {
        const auto& text = *static_cast<std::string*>(data);
        if (text == "fail") return false;
        return qio::stream_write(s, text.data(), text.size());
    }
    static qam::Writer writer() { return {"CNT", write, clone, free}; }
};

class Assets : public ::testing::Test {
protected:
    pyr_test::Temp_Dir tmp;
    qts::Context tasks;
    qio::Context files;
    qam::Context ctx;

    void SetUp() override {
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        files.sys_mount = qio::mount_unlocked(files, "sys", RW, qio::MOUNT_SYS, {});
        files.mem_mount = qio::mount_unlocked(files, "mem", RW, qio::MOUNT_MEM, {});
        ASSERT_TRUE(files.sys_mount && files.mem_mount);
        ASSERT_TRUE(qam::init(ctx, &tasks, &files));
        ctx.readers.push_back(Counting_Reader::reader());
        ctx.writers.push_back(Counting_Writer::writer());
        Counting_Reader::reset();
        Counting_Writer::clones = Counting_Writer::frees = 0;
        g_not_ready = 0;
    }
    void TearDown() override {
        qam::fini(ctx);
        for (qam::Asset* a : ctx.leaked) {
            if (a->free) a->free(ctx, a->data);
            delete a;
        }
        qio::fini(files);
        qts::fini(tasks);
    }

    std::string path(const std::string& name) const { return tmp / name; }
    qio::Mount* mount_flaky() { return qio::mount(files, "flaky", RW, flaky_operations(), {}); }
    std::string flaky(const std::string& name) const { return "flaky://" + (tmp / name); }

    // Waits (bounded) until every released handle has been freed.
    bool settle() {
        for (int i = 0; i < 5000; ++i) {
            qts::mutex_lock(ctx.dispose_mutex);
            const bool empty = ctx.disposed.empty();
            qts::mutex_unlock(ctx.dispose_mutex);
            if (empty && ctx.pass_count.load() == 0 && ctx.request_count.load() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    size_t asset_count() {
        qts::mutex_lock(ctx.asset_mutex);
        const size_t n = ctx.assets.size();
        qts::mutex_unlock(ctx.asset_mutex);
        return n;
    }
    std::string put(const std::string& name, const std::string& bytes) {
        write_file(tmp / name, bytes);
        return tmp / name;
    }

    // One read, waited for; the handle is disposed by the caller.
    qam::Resource* read_wait(const std::string& p, std::string_view format = "", uint64_t options = 0) {
        qam::Resource* r = qam::read_file(ctx, p, format, options);
        qam::read(r);
        return r;
    }
    // One image read, waited for: a copy of the image (null when the read
    // failed) and the request's final status in `status`.
    std::unique_ptr<qam::Image> read_image(const std::string& p, std::string_view format, uint64_t options,
                                           qam::Status& status) {
        qam::Resource* r = read_wait(p, format, options);
        std::unique_ptr<qam::Image> copy;
        if (auto* image = static_cast<qam::Image*>(qam::read(r)))
            copy.reset(static_cast<qam::Image*>(qam::image_clone_untyped(ctx, image, 0)));
        status = qam::status(r);
        qam::dispose(r);
        return copy;
    }
    qam::Status write_image(const std::string& p, qam::Image& image, std::string_view format, uint64_t options = 0) {
        qam::Resource* r = qam::write_file(ctx, p, &image, format, options, 0);
        qam::write(r);
        const qam::Status st = qam::status(r);
        qam::dispose(r);
        return st;
    }
};

// An image with one layer "main" copied from `bytes`.
inline std::unique_ptr<qam::Image> one_layer(qam::Image_Format f, uint32_t w, uint32_t h,
                                             std::vector<uint8_t> bytes) {
    auto image = qam::image_new("");
    EXPECT_NE(qam::image_add_layer(*image, "main", f, w, h, bytes, qam::Layer_Data_Mode::Copy), nullptr);
    return image;
}

template <class T>
std::vector<uint8_t> le_bytes(std::initializer_list<T> values) {
    std::vector<uint8_t> out;
    for (T v : values) {
        uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        out.insert(out.end(), b, b + sizeof(T));
    }
    return out;
}

}  // namespace qam_test
