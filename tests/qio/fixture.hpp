/*
 * Sets up a qio::Context over a temporary directory for each test and offers a fake backend for
 * tests that watch the core from below. A test hands fake_operations() and fake_request(state) to
 * a mount; init takes the state pointer out of the request and later callbacks reach it again
 * through the mount's instance. The state belongs to the test, not to the mount, so its records
 * can still be read after the mount is gone. SetUp mounts "sys" first and then the directories,
 * and TearDown releases them through qio::fini while the states still exist.
 */
#pragma once
// A file-system context over a temporary directory: "sys" plus the directory
// mounts "exe", "cwd" and "home" over sub-directories of it, and a small
// in-memory backend that records what the core asks of it.

#include "qio/qio.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace qio_test {

// With a null second argument realpath allocates the result, so it is freed here. A path that
// cannot be resolved gives an empty string, not an error.
inline std::string real(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    std::string out = r ? r : "";
    std::free(r);
    return out;
}

using pyr_test::Log_Capture;

// In-memory files keyed by their path, with a record of the core's calls.
struct Fake_State {
    // The transparent std::less<> lets find and count take a string_view without building a string
    // first.
    std::map<std::string, std::vector<uint8_t>, std::less<>> files;
    // One entry per write_at call, so a test can see in what pieces the data arrived.
    std::vector<uint64_t> write_sizes;
    // Only open, close and mkdir are noted, in call order. An open is noted before the lookup, so
    // a failed one shows up too.
    std::vector<std::string> calls;
    int finis = 0;
    bool fail_close = false;
    std::string abspath_prefix;  // abspath answers prefix + path; empty: no abspath
};

// The handle keeps the path and not a pointer to the bytes, so two handles on one path see the
// same content.
struct Fake_File {
    std::string path;
};

// The cast is unchecked: use it only on mounts made with fake_operations().
inline Fake_State& state_of(qio::Mount& m) { return *static_cast<Fake_State*>(m.instance); }

// One table serves all fake mounts, since what differs between them sits in the instance. A null
// entry is an operation this backend does not offer.
inline const qio::Mount_Operations& fake_operations() {
    static const qio::Mount_Operations ops = {
        .name = "fake",
        .init = [](qio::Context&, const qio::Mount_Request& r) -> std::optional<void*> {
            // get_if gives null when the request carries another kind of source, such as a
            // directory root, and init then refuses.
            void* const* p = std::get_if<void*>(&r.source);
            if (!p) return std::nullopt;
            return *p;
        },
        .fini = [](qio::Context&, void* instance) { ++static_cast<Fake_State*>(instance)->finis; },
        .open = [](qio::Mount& m, std::string_view path, qio::File_Flags flags) -> std::optional<qio::File> {
            Fake_State& s = state_of(m);
            s.calls.push_back("open " + std::string(path));
            auto it = s.files.find(path);
            if (flags.has(qio::File_Flag::CREATE)) {
                // CREATE makes a missing file and empties an existing one.
                s.files[std::string(path)].clear();
            } else if (it == s.files.end()) {
                return std::nullopt;
            }
            return new Fake_File{std::string(path)};
        },
        .temp = nullptr,
        .close = [](qio::Mount& m, qio::File f) {
            state_of(m).calls.push_back("close");
            // The handle is freed even when fail_close is set, so a close told to fail does not
            // leak it.
            delete static_cast<Fake_File*>(f);
            return !state_of(m).fail_close;
        },
        .read_at = [](qio::Mount& m, qio::File f, void* dst, uint64_t size, uint64_t offset) -> uint64_t {
            const auto& bytes = state_of(m).files[static_cast<Fake_File*>(f)->path];
            // This check keeps the subtraction below from wrapping. With 10 bytes stored, reading
            // 5 at offset 8 gives 2, and reading at 12 gives 0.
            if (offset >= bytes.size()) return 0;
            const uint64_t n = std::min<uint64_t>(size, bytes.size() - offset);
            std::memcpy(dst, bytes.data() + offset, n);
            return n;
        },
        .write_at = [](qio::Mount& m, qio::File f, const void* src, uint64_t size, uint64_t offset) -> uint64_t {
            auto& bytes = state_of(m).files[static_cast<Fake_File*>(f)->path];
            state_of(m).write_sizes.push_back(size);
            // A write past the end fills the gap with zeros: 2 bytes at offset 5 of a 3-byte file
            // make it 7 long, with bytes 3 and 4 zero.
            if (bytes.size() < offset + size) bytes.resize(offset + size);
            std::memcpy(bytes.data() + offset, src, size);
            return size;
        },
        .stat = [](qio::Mount& m, qio::File f) -> std::optional<uint64_t> {
            return state_of(m).files[static_cast<Fake_File*>(f)->path].size();
        },
        .truncate = [](qio::Mount& m, qio::File f, uint64_t size) {
            state_of(m).files[static_cast<Fake_File*>(f)->path].resize(size);
            return true;
        },
        .flush = [](qio::Mount&, qio::File) { return true; },
        .ready = [](qio::Mount&, qio::File) { return true; },
        .reset = [](qio::Mount&, qio::File) {},
        .remove = [](qio::Mount& m, std::string_view path) { return state_of(m).files.erase(std::string(path)) > 0; },
        .rename = nullptr,
        .list = nullptr,
        .mkdir = [](qio::Mount& m, std::string_view path) {
            state_of(m).calls.push_back("mkdir " + std::string(path));
            return true;
        },
        .rmdir = nullptr,
        .query = [](qio::Mount& m, std::string_view path) -> std::optional<qio::Ent_Kind> {
            if (state_of(m).files.count(path)) return qio::Ent_Kind::FILE;
            return std::nullopt;
        },
        .abspath = [](qio::Mount& m, std::string_view path) -> std::optional<std::string> {
            const Fake_State& s = state_of(m);
            if (s.abspath_prefix.empty()) return std::nullopt;
            return s.abspath_prefix + std::string(path);
        },
    };
    return ops;
}

// The cast makes the request's source hold a void*, the alternative that init looks for.
inline qio::Mount_Request fake_request(Fake_State& s) { return {{}, static_cast<void*>(&s)}; }

inline const qio::Mount_Flags RW{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
inline const qio::Mount_Flags DIR_FLAGS{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::RECURSIVE};

// "sys" and the directory mounts "exe", "cwd", "home" over <tmp>/exe, <tmp>/cwd, <tmp>/home.
class Fs : public ::testing::Test {
protected:
    // Declared before ctx, so the directory is removed only after ctx has been destroyed.
    pyr_test::Temp_Dir tmp;
    qio::Context ctx;
    Log_Capture logs;
    // A list keeps its elements in place when another is added, which matters because the mounts
    // hold raw pointers to them.
    std::list<Fake_State> fakes;  // outlive the mounts, which go at TearDown

    Fake_State& fake_state() { return fakes.emplace_back(); }

    // A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        ctx.sys_mount = qio::mount_unlocked(ctx, "sys", RW, qio::MOUNT_SYS, {});
        ASSERT_NE(ctx.sys_mount, nullptr);
        ctx.exe_mount = mount_directory("exe", tmp / "exe");
        ctx.cwd_mount = mount_directory("cwd", tmp / "cwd");
        ctx.home_mount = mount_directory("home", tmp / "home");
        ASSERT_TRUE(ctx.exe_mount && ctx.cwd_mount && ctx.home_mount);
    }
    void TearDown() override { qio::fini(ctx); }

    qio::Mount* mount_directory(std::string_view name, const std::string& root) {
        return qio::mount(ctx, name, DIR_FLAGS, qio::MOUNT_PATH, {{qio::File_Flag::READ, qio::File_Flag::WRITE}, root});
    }
    // The canonical native root of a directory mount made here.
    std::string root(const std::string& name) const { return real(tmp / name); }
};

// The mounts' names in mounting order.
inline std::vector<std::string> labels_of(const qio::Context& ctx) {
    std::vector<std::string> labels;
    for (const auto& m : ctx.mounts) labels.push_back(m->label);
    return labels;
}

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
inline std::string text_of(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

}  // namespace qio_test
