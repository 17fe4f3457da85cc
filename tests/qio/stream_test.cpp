// Streams: the page cache against an in-memory model, positioned and
// sequential transfers, whole-stream helpers, temporary streams and close.

#include "fixture.hpp"

#include <sys/resource.h>
#include <zlib.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace {
namespace stream_test {

using namespace qio_test;
namespace fs = std::filesystem;
using qio::File_Flag;

std::vector<uint8_t> random_bytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

std::vector<uint8_t> native_bytes(const std::string& path) { return bytes_of(pyr_test::read_file(path)); }

void write_native(const std::string& path, const std::vector<uint8_t>& b) { pyr_test::write_file(path, text_of(b)); }

class Streams : public Fs {};

// Random positioned reads, writes, truncates and flushes through a small
// cache (so pages are evicted all the time), checked against a plain byte
// vector; the file on disk must equal the model after every flush and after
// the close.
TEST_F(Streams, PageCacheMatchesAModelUnderRandomOperations) {
    struct Mode {
        qio::File_Flags flags;
        size_t initial;
    } modes[] = {
        {{File_Flag::READ, File_Flag::WRITE}, 1000},
        {{File_Flag::WRITE, File_Flag::CREATE}, 700},  // starts empty whatever the file held
        {{File_Flag::READ, File_Flag::WRITE}, 0},
    };
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        const Mode& mode = modes[seed % 3];
        std::mt19937 rng(seed);
        const std::string path = tmp / ("model" + std::to_string(seed));
        std::vector<uint8_t> model = random_bytes(rng, mode.initial);
        write_native(path, model);
        if (mode.flags.has(File_Flag::CREATE)) model.clear();

        qio::Stream_Ptr s = qio::stream_open_file(ctx, path, mode.flags, qio::Cache_Policy{64, 8});
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->flags.has(File_Flag::CACHED));
        bool cache_filled = false;
        for (int op = 0; op < 3000; ++op) {
            const uint32_t kind = rng() % 100;
            if (kind < 45) {
                const uint64_t offset = rng() % (model.size() + 300);
                const std::vector<uint8_t> data = random_bytes(rng, 1 + rng() % 200);
                ASSERT_EQ(qio::stream_write_at(*s, data.data(), data.size(), offset), data.size());
                if (model.size() < offset + data.size()) model.resize(offset + data.size());
                std::copy(data.begin(), data.end(), model.begin() + static_cast<ptrdiff_t>(offset));
            } else if (kind < 90) {
                const uint64_t offset = rng() % (model.size() + 100);
                const uint64_t size = 1 + rng() % 300;
                std::vector<uint8_t> got(size, 0xEE);
                const uint64_t expect = offset >= model.size() ? 0 : std::min<uint64_t>(size, model.size() - offset);
                ASSERT_EQ(qio::stream_read_at(*s, got.data(), size, offset), expect) << "seed " << seed << " op " << op;
                ASSERT_EQ(s->ok, expect != 0);
                const auto from = model.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(offset, model.size()));
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(expect), from))
                    << "seed " << seed << " op " << op;
                qio::stream_reset(*s);
            } else if (kind < 95) {
                const uint64_t size = rng() % (model.size() + 200);
                ASSERT_TRUE(qio::stream_truncate(*s, size));
                model.resize(size);
            } else {
                ASSERT_TRUE(qio::stream_flush(*s));
                ASSERT_EQ(s->cache.count, 0u);
                ASSERT_EQ(native_bytes(path), model) << "seed " << seed << " op " << op;
            }
            cache_filled = cache_filled || s->cache.count == s->cache.page_count;
            ASSERT_EQ(qio::stream_size(*s), model.size());
        }
        EXPECT_TRUE(cache_filled);
        EXPECT_TRUE(qio::stream_close(s));
        EXPECT_EQ(native_bytes(path), model) << "seed " << seed;
    }
}

TEST_F(Streams, EvictionTakesTheFewestHitsThenTheLongestCached) {
    const std::string path = tmp / "pages";
    write_native(path, std::vector<uint8_t>(16 * 10, 7));
    qio::Stream_Ptr s = qio::stream_open_file(ctx, path, {File_Flag::READ}, qio::Cache_Policy{16, 4});
    ASSERT_TRUE(s);
    qio::Cache& c = s->cache;
    auto pages = [&] {
        std::vector<uint32_t> out;
        for (uint64_t i = 0; i < c.count; ++i) out.push_back(c.entries[i].page);
        return out;
    };
    for (uint32_t p = 0; p < 4; ++p) ASSERT_NE(qio::cache_page(c, p), nullptr);
    // All hits equal: the page taken in first goes.
    ASSERT_NE(qio::cache_page(c, 4), nullptr);
    EXPECT_EQ(pages(), (std::vector<uint32_t>{1, 2, 3, 4}));
    // Page 1 looked up again outlives pages used more recently but only once.
    ASSERT_NE(qio::cache_page(c, 1), nullptr);
    EXPECT_EQ(c.entries[0].hits, 1u);
    ASSERT_NE(qio::cache_page(c, 5), nullptr);
    ASSERT_NE(qio::cache_page(c, 6), nullptr);
    ASSERT_NE(qio::cache_page(c, 7), nullptr);
    EXPECT_EQ(pages(), (std::vector<uint32_t>{1, 5, 6, 7}));
    // The freed slot is reused: every slot bit is set exactly once.
    EXPECT_EQ(c.used_slots[0], 0xFu);
    EXPECT_EQ(s->mount->statistics.rd_bytes.load(), 8u * 16u);
}

TEST_F(Streams, CachedReadsStopAtTheSizeAndClearOk) {
    const std::string path = tmp / "hundred";
    write_native(path, std::vector<uint8_t>(100, 1));
    qio::Stream_Ptr s = qio::stream_open_file(ctx, path, {File_Flag::READ});
    ASSERT_TRUE(s);
    uint8_t buf[200];
    EXPECT_EQ(qio::stream_read_at(*s, buf, 200, 50), 50u);
    EXPECT_TRUE(s->ok);
    for (uint64_t offset : {100u, 150u, 5000u}) {
        qio::stream_reset(*s);
        EXPECT_EQ(qio::stream_read_at(*s, buf, 10, offset), 0u) << offset;
        EXPECT_FALSE(s->ok);
    }
    qio::stream_reset(*s);
    EXPECT_EQ(qio::stream_read_at(*s, buf, 0, 0), 0u);  // an empty request moves nothing
    EXPECT_FALSE(s->ok);
    EXPECT_FALSE(qio::stream_seek(*s, 0));  // size queries refuse while ok is clear
    qio::stream_reset(*s);
    EXPECT_FALSE(qio::stream_seek(*s, 101));
    EXPECT_TRUE(qio::stream_seek(*s, 100));
}

TEST_F(Streams, ASparseWriteToANewFileIsZeroFilledAtClose) {
    const std::string path = tmp / "sparse";
    qio::Stream_Ptr s = qio::stream_open_file(ctx, path, {File_Flag::WRITE, File_Flag::CREATE});
    ASSERT_TRUE(s);
    const std::vector<uint8_t> ten = bytes_of("0123456789");
    EXPECT_EQ(qio::stream_write_at(*s, ten.data(), 10, 10'000), 10u);
    EXPECT_TRUE(qio::stream_close(s));
    std::vector<uint8_t> expect(10'000, 0);
    expect.insert(expect.end(), ten.begin(), ten.end());
    EXPECT_EQ(native_bytes(path), expect);
}

TEST_F(Streams, WritesToAStreamWithoutWriteStayInTheCache) {
    const std::string path = tmp / "readonly";
    const std::vector<uint8_t> original(16 * 6, 'o');
    write_native(path, original);
    qio::Stream_Ptr s = qio::stream_open_file(ctx, path, {File_Flag::READ}, qio::Cache_Policy{16, 2});
    ASSERT_TRUE(s);
    const std::vector<uint8_t> x(16 * 6, 'x');
    EXPECT_EQ(qio::stream_write_at(*s, x.data(), 8, 4), 8u);
    uint8_t back[8];
    EXPECT_EQ(qio::stream_read_at(*s, back, 8, 4), 8u);
    EXPECT_EQ(std::string(back, back + 8), "xxxxxxxx");
    // Evict it, then write over everything once more and close.
    EXPECT_EQ(qio::stream_write_at(*s, x.data(), x.size(), 0), x.size());
    qio::stream_close(s);
    EXPECT_EQ(native_bytes(path), original);
    EXPECT_EQ(ctx.sys_mount->statistics.wr_bytes.load(), 0u);
}

TEST_F(Streams, ByteWiseReadsLoadEachPageOnce) {
    const std::string path = tmp / "bytes";
    std::mt19937 rng(3);
    const std::vector<uint8_t> content = random_bytes(rng, 4096 * 10 + 123);
    write_native(path, content);
    qio::Stream_Ptr s = qio::stream_open_file(ctx, path, {File_Flag::READ});
    ASSERT_TRUE(s);
    std::vector<uint8_t> got(content.size());
    for (auto& b : got) ASSERT_TRUE(qio::stream_read_object(*s, b));
    EXPECT_EQ(got, content);
    EXPECT_EQ(s->position, content.size());
    EXPECT_EQ(ctx.sys_mount->statistics.rd_bytes.load(), content.size());
    uint8_t extra = 0xAA;
    EXPECT_FALSE(qio::stream_read_object(*s, extra));
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(s->position, content.size());
}

TEST_F(Streams, ObjectsUseTheirInMemoryByteOrderAndRespectTheOkFlag) {
    const std::string path = tmp / "objects";
    qio::Stream_Ptr w = qio::stream_open_file(ctx, path, {File_Flag::WRITE, File_Flag::CREATE});
    ASSERT_TRUE(w);
    EXPECT_TRUE(qio::stream_write_object(*w, uint32_t{0x11223344}));
    EXPECT_TRUE(qio::stream_write_object(*w, uint16_t{0xBEEF}));
    uint8_t dummy;
    qio::stream_read_at(*w, &dummy, 1, 100);  // clears ok
    EXPECT_FALSE(qio::stream_write_object(*w, uint32_t{0xFFFFFFFF}));
    EXPECT_EQ(w->position, 6u);
    qio::stream_close(w);
    EXPECT_EQ(native_bytes(path), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xEF, 0xBE}));

    qio::Stream_Ptr r = qio::stream_open_file(ctx, path, {File_Flag::READ});
    ASSERT_TRUE(r);
    uint32_t v = 0;
    EXPECT_TRUE(qio::stream_read_object(*r, v));
    EXPECT_EQ(v, 0x11223344u);
    // Only two bytes are left: the value is filled as far as it goes.
    EXPECT_FALSE(qio::stream_read_object(*r, v));
    EXPECT_EQ(v, 0xBEEFu);
    EXPECT_EQ(r->position, 4u);
    EXPECT_FALSE(r->ok);
}

TEST_F(Streams, CopyMovesWholePiecesThenThePowersOfTwoOfTheRest) {
    Fake_State& dst_state = fake_state();
    qio::Mount* dst_mount = qio::mount(ctx, "dst", RW, fake_operations(), fake_request(dst_state));
    ASSERT_NE(dst_mount, nullptr);
    std::mt19937 rng(9);
    const std::vector<uint8_t> content = random_bytes(rng, 300'000 + 17);
    write_native(tmp / "src", content);
    qio::Stream_Ptr src = qio::stream_open_file(ctx, tmp / "src", {File_Flag::READ});
    qio::Stream_Ptr dst = qio::stream_open_file(ctx, "dst://out", {File_Flag::WRITE, File_Flag::CREATE});
    ASSERT_TRUE(src && dst);
    EXPECT_TRUE(qio::stream_copy(*dst, *src, 0));
    ASSERT_TRUE(qio::stream_seek(*src, 17));
    EXPECT_TRUE(qio::stream_copy(*dst, *src, 300'000));
    EXPECT_EQ(dst_state.write_sizes, (std::vector<uint64_t>{262'144, 32'768, 4'096, 512, 256, 128, 64, 32}));
    EXPECT_EQ(src->position, 300'017u);
    EXPECT_EQ(dst->position, 300'000u);
    EXPECT_EQ(dst_state.files["out"], std::vector<uint8_t>(content.begin() + 17, content.end()));
    // A source that runs dry fails the copy after the pieces it could move.
    EXPECT_FALSE(qio::stream_copy(*dst, *src, 1));
    qio::stream_close(src);
    qio::stream_close(dst);
}

TEST_F(Streams, Crc32MatchesZlibAndNeedsAKnownSize) {
    std::mt19937 rng(5);
    const std::vector<uint8_t> content = random_bytes(rng, 600'001);
    write_native(tmp / "crc", content);
    write_native(tmp / "empty", {});
    qio::Stream_Ptr s = qio::stream_open_file(ctx, tmp / "crc", {File_Flag::READ});
    ASSERT_TRUE(s);
    const auto expected = static_cast<uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size())));
    EXPECT_EQ(qio::stream_crc32(*s), expected);
    qio::Stream_Ptr e = qio::stream_open_file(ctx, tmp / "empty", {File_Flag::READ});
    ASSERT_TRUE(e);
    EXPECT_EQ(qio::stream_crc32(*e), 0u);
    qio::Stream_Ptr p = qio::stream_open_file(ctx, "/proc/self/environ", {File_Flag::READ});
    ASSERT_TRUE(p);
    EXPECT_FALSE(qio::stream_crc32(*p).has_value());
}

TEST_F(Streams, ProcFilesAreUncachedAndReadToTheEnd) {
    qio::Stream_Ptr s = qio::stream_open_file(ctx, "/proc/self/environ", {File_Flag::READ});
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->flags.has(File_Flag::CACHED));
    EXPECT_FALSE(qio::stream_size(*s).has_value());
    auto bytes = qio::stream_read_all(*s);
    ASSERT_TRUE(bytes.has_value());
    std::ifstream in("/proc/self/environ", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(text_of(*bytes), ss.str());
}

TEST_F(Streams, WholeStreamReadAndWrite) {
    write_native(tmp / "empty", {});
    qio::Stream_Ptr e = qio::stream_open_file(ctx, tmp / "empty", {File_Flag::READ});
    ASSERT_TRUE(e);
    auto none = qio::stream_read_all(*e);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    write_native(tmp / "long", bytes_of("a much longer old content"));
    qio::Stream_Ptr w = qio::stream_open_file(ctx, tmp / "long", {File_Flag::READ, File_Flag::WRITE});
    ASSERT_TRUE(w);
    EXPECT_TRUE(qio::stream_write_all(*w, qio::as_bytes("short")));
    EXPECT_EQ(w->position, 5u);
    qio::stream_close(w);
    // Without CREATE the old tail stays: write_all does not cut the file.
    EXPECT_EQ(pyr_test::read_file(tmp / "long"), "shorth longer old content");
}

TEST_F(Streams, AppendStartsAtTheEnd) {
    write_native(tmp / "log", bytes_of("line1\n"));
    qio::Stream_Ptr s = qio::stream_open_file(ctx, tmp / "log", {File_Flag::READ, File_Flag::WRITE, File_Flag::APPEND});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->position, 6u);
    EXPECT_TRUE(qio::stream_write(*s, qio::as_bytes("line2\n")));
    EXPECT_TRUE(qio::stream_close(s));
    EXPECT_EQ(pyr_test::read_file(tmp / "log"), "line1\nline2\n");
    EXPECT_FALSE(qio::stream_open_file(ctx, tmp / "log", {File_Flag::READ, File_Flag::APPEND}));
    EXPECT_FALSE(qio::stream_open_file(ctx, tmp / "log", {File_Flag::CREATE}));
    EXPECT_FALSE(qio::stream_open_file(ctx, tmp / "missing", {File_Flag::READ}));
    EXPECT_FALSE(qio::stream_open_file(ctx, "nomount://x", {File_Flag::READ}));
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 0u);
}

// A temporary stream is a file of the system's temporary folder ($TMPDIR,
// else /tmp) without a name there, from its first moment: a process ended
// at any point (killed, or cut short by `_exit`) leaves nothing behind.
TEST_F(Streams, TemporaryStreamsHaveNoNameInTheTemporaryFolder) {
    const std::string scratch = real(tmp.str()) + "/scratch";
    fs::create_directories(scratch);
    // Where the open descriptor's file lives, as the system names it.
    const auto lives_in = [](const qio::Stream& s) {
        return fs::read_symlink("/proc/self/fd/" + std::to_string(*static_cast<int*>(s.file))).string();
    };
    for (const bool own_folder : {true, false}) {
        SCOPED_TRACE(own_folder ? "TMPDIR" : "/tmp");
        if (own_folder) ctx.environment["TMPDIR"] = scratch;
        else ctx.environment.erase("TMPDIR");
        qio::Stream_Ptr t = qio::stream_temp(ctx);
        ASSERT_TRUE(t);
        EXPECT_FALSE(t->flags.has(File_Flag::CACHED));
        EXPECT_TRUE(t->flags.has(File_Flag::TEMPORARY));
        EXPECT_TRUE(qio::stream_write(*t, qio::as_bytes("scratch")));
        uint8_t back[7];
        EXPECT_EQ(qio::stream_read_at(*t, back, 7, 0), 7u);
        EXPECT_EQ(std::string(back, back + 7), "scratch");
        EXPECT_EQ(qio::stream_size(*t), 7u);
        const std::string where = lives_in(*t);
        EXPECT_TRUE(where.starts_with(own_folder ? scratch + "/" : std::string("/tmp/"))) << where;
        EXPECT_TRUE(where.ends_with(" (deleted)")) << where;
        EXPECT_TRUE(t->path.empty() || !fs::exists(t->path)) << t->path;
        EXPECT_TRUE(fs::is_empty(scratch));
        EXPECT_TRUE(qio::stream_close(t));
        EXPECT_TRUE(fs::is_empty(scratch));
    }
}

TEST_F(Streams, RemoveOnFailureRemovesOnlyFailedFiles) {
    const qio::File_Flags flags{File_Flag::WRITE, File_Flag::CREATE, File_Flag::REMOVE_ON_FAILURE};
    qio::Stream_Ptr good = qio::stream_open_file(ctx, tmp / "good", flags);
    qio::Stream_Ptr bad = qio::stream_open_file(ctx, tmp / "bad", flags);
    ASSERT_TRUE(good && bad);
    EXPECT_TRUE(qio::stream_write(*good, qio::as_bytes("ok")));
    EXPECT_TRUE(qio::stream_write(*bad, qio::as_bytes("partial")));
    uint8_t b;
    qio::stream_read_at(*bad, &b, 1, 1000);  // a failed transfer
    qio::stream_close(good);
    qio::stream_close(bad);
    EXPECT_EQ(pyr_test::read_file(tmp / "good"), "ok");
    EXPECT_FALSE(fs::exists(tmp / "bad"));
}

TEST_F(Streams, FailedWriteBacksAreReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // An eviction whose write-back fails stops the write short.
    qio::Stream_Ptr s = qio::stream_open_file(ctx, "/dev/full", {File_Flag::READ, File_Flag::WRITE},
                                              qio::Cache_Policy{16, 2});
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->flags.has(File_Flag::CACHED));
    const std::vector<uint8_t> data(48, 'd');
    EXPECT_EQ(qio::stream_write_at(*s, data.data(), 48, 0), 32u);
    EXPECT_TRUE(s->ok);
    EXPECT_FALSE(qio::stream_write(*s, data.data(), 48));
    EXPECT_FALSE(s->ok);
    qio::stream_reset(*s);
    EXPECT_FALSE(qio::stream_flush(*s));
    EXPECT_EQ(s->cache.count, 2u);  // the unwritten pages are kept
    EXPECT_FALSE(qio::stream_close(s));

    qio::Stream_Ptr t = qio::stream_open_file(ctx, "/dev/full", {File_Flag::READ, File_Flag::WRITE});
    ASSERT_TRUE(t);
    EXPECT_TRUE(qio::stream_write(*t, qio::as_bytes("lost")));  // cached only
    // The device's own reason reaches the caller that asks for it.
    int error = 0;
    EXPECT_FALSE(qio::stream_close(t, error));
    EXPECT_EQ(error, ENOSPC) << std::strerror(error);
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 0u);
}

// A file that cannot be opened leaves the system's reason in errno; one that
// was written and closed well has none.
TEST_F(Streams, TheSystemsReasonOfAFailedOpenOrWriteIsKept) {
    const std::string blocker = tmp / "a-file";
    pyr_test::write_file(blocker, "x");
    struct Case {
        std::string path;
        int error;
    };
    const Case cases[] = {{blocker + "/f", ENOTDIR}, {tmp / "missing/f", ENOENT}, {tmp.str(), EISDIR}};
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_FALSE(qio::stream_open_file(ctx, c.path, {File_Flag::WRITE, File_Flag::CREATE})) << c.path;
        EXPECT_EQ(errno, c.error) << c.path << ": " << std::strerror(errno);
    }
    qio::Stream_Ptr s = qio::stream_open_file(ctx, tmp / "fine", {File_Flag::WRITE, File_Flag::CREATE});
    ASSERT_TRUE(s);
    EXPECT_TRUE(qio::stream_write(*s, qio::as_bytes("kept")));
    int error = -1;
    EXPECT_TRUE(qio::stream_close(s, error));
    EXPECT_EQ(error, 0);
}

// Runs `body` with the process's file-size limit lowered to `limit` bytes:
// writes past it fail (also for root), part-way through a call if need be.
template <class F>
void with_file_size_limit(rlim_t limit, F body) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    body();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
}

// A write-back that stops part-way through a page's data is a failure: the
// page stays cached and dirty instead of being dropped half-written.
TEST_F(Streams, AnEvictionCutShortKeepsThePage) {
    const std::string path = tmp / "short";
    qio::Stream_Ptr s =
        qio::stream_open_file(ctx, path, {File_Flag::WRITE, File_Flag::CREATE}, qio::Cache_Policy{16, 1});
    ASSERT_TRUE(s);
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>('a' + i % 26);
    bool written = true;
    with_file_size_limit(8, [&] { written = qio::stream_write(*s, data); });
    EXPECT_FALSE(written);
    ASSERT_EQ(s->cache.count, 1u);
    EXPECT_EQ(s->cache.entries[0].page, 0u);
    EXPECT_EQ(s->cache.entries[0].dirty, 1u);
    // With room again the kept page reaches the file whole.
    EXPECT_TRUE(qio::stream_close(s));
    EXPECT_EQ(native_bytes(path), std::vector<uint8_t>(data.begin(), data.begin() + 16));
}

// A failure at close clears ok, so REMOVE_ON_FAILURE takes the broken file away.
TEST_F(Streams, AFailedCloseRemovesFilesThatAskForIt) {
    for (bool remove_on_failure : {false, true}) {
        const std::string path = tmp / "broken";
        qio::File_Flags flags{File_Flag::WRITE, File_Flag::CREATE};
        if (remove_on_failure) flags = flags.with(File_Flag::REMOVE_ON_FAILURE);
        qio::Stream_Ptr s = qio::stream_open_file(ctx, path, flags, qio::Cache_Policy{16, 8});
        ASSERT_TRUE(s);
        ASSERT_TRUE(qio::stream_write(*s, std::vector<uint8_t>(32, 'w')));
        bool closed = true;
        with_file_size_limit(24, [&] { closed = qio::stream_close(s); });
        EXPECT_FALSE(closed);
        EXPECT_EQ(fs::exists(path), !remove_on_failure);
        fs::remove(path);
    }
}

TEST_F(Streams, TruncateDropsCachedPagesBeyondTheNewEnd) {
    const std::string path = tmp / "cut";
    write_native(path, bytes_of("AAAAAAAAAAAAAAAABBBBBBBBBBBBBBBBCCCCCCCCCCCCCCCC"));
    qio::Stream_Ptr s = qio::stream_open_file(ctx, path, {File_Flag::READ, File_Flag::WRITE}, qio::Cache_Policy{16, 8});
    ASSERT_TRUE(s);
    EXPECT_EQ(qio::stream_write_at(*s, "xx", 2, 36), 2u);  // page 2, dirty
    EXPECT_EQ(qio::stream_write_at(*s, "yy", 2, 17), 2u);  // page 1, dirty
    ASSERT_TRUE(qio::stream_truncate(*s, 20));
    EXPECT_EQ(pyr_test::read_file(path), "AAAAAAAAAAAAAAAABBBB");
    ASSERT_TRUE(qio::stream_truncate(*s, 24));
    EXPECT_TRUE(qio::stream_close(s));
    EXPECT_EQ(pyr_test::read_file(path), std::string("AAAAAAAAAAAAAAAAByyB") + std::string(4, '\0'));
}

// A page is written back up to the stream's size, never with the zeros of
// its slot beyond it: the file would otherwise be longer than its content
// until the flush or the close cut it back, and a process killed between
// the two would leave those zeros behind (an archive whose end record is
// then no longer last does not open).
TEST_F(Streams, WriteBacksStopAtTheStreamsSize) {
    const std::string path = tmp / "end";
    qio::Stream_Ptr s =
        qio::stream_open_file(ctx, path, {File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE}, qio::Cache_Policy{16, 1});
    ASSERT_TRUE(s);
    const std::vector<uint8_t> content = bytes_of("0123456789abcdefXYZ");  // a page and 3 bytes
    ASSERT_TRUE(qio::stream_write(*s, content));  // page 1 evicts page 0, which is written whole
    EXPECT_EQ(fs::file_size(path), 16u);
    uint8_t first = 0;
    ASSERT_EQ(qio::stream_read_at(*s, &first, 1, 0), 1u);  // page 0 evicts page 1: 3 bytes
    EXPECT_EQ(first, '0');
    EXPECT_EQ(native_bytes(path), content);
    EXPECT_TRUE(qio::stream_close(s));
    EXPECT_EQ(native_bytes(path), content);
}

}  // namespace stream_test
}  // namespace
