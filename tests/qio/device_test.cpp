// The device mount: "null" and "random" through streams and slot by slot.

#include "fixture.hpp"

#include <thread>

namespace {
namespace device_test {

using namespace qio_test;
using qio::File_Flag;
using qio::File_Flags;

// Exercises a mount whose files are generated on reading instead of stored. Opening by full path
// goes through the "dev" scheme, while opening on the mount takes the bare name, which must match
// exactly. The null device gives zeros at any offset, and the random one gives new bytes even for
// an offset already read. Both have no size, so reading to the end has to fail instead of running
// on. The random device relies on a native stream that the mount opens on sys and keeps until it
// is unmounted.
const File_Flags READ{File_Flag::READ};

class Dev : public Fs {
protected:
    qio::Mount* dev = nullptr;

    // The base set-up comes first because this mount needs a sys mount in the context. A fatal
    // failure here makes the test framework skip the test body, so the tests can use the mount
    // without checking it.
    void SetUp() override {
        Fs::SetUp();
        dev = ctx.dev_mount = qio::mount(ctx, "dev", RW, qio::MOUNT_DEV, {});
        ASSERT_NE(dev, nullptr);
    }
};

TEST_F(Dev, NullIsAnEndlessRunOfZeros) {
    qio::Stream_Ptr s = qio::stream_open_file(ctx, "dev://null", READ);
    ASSERT_TRUE(s);
    std::vector<uint8_t> buf(1 << 20, 0xAA);
    for (uint64_t offset : {uint64_t(0), uint64_t(12345), uint64_t(1) << 50}) {
        // Refilled with a non-zero byte before each read, so a byte the device did not write would
        // be missed in the count of zeros.
        std::fill(buf.begin(), buf.end(), 0xAA);
        ASSERT_EQ(qio::stream_read_at(*s, buf, offset), buf.size()) << offset;
        EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), static_cast<long>(buf.size()));
    }
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(qio::stream_read(*s, buf));
    // Eight reads of 1 MiB give 8 << 20. The positioned reads above, one of them at 1 << 50, did
    // not move the stream's position.
    EXPECT_EQ(qio::stream_tell(*s), 8u << 20);
    EXPECT_FALSE(qio::stream_size(*s).has_value());
    qio::stream_close(s);
}

TEST_F(Dev, WholeReadsOfAnEndlessDeviceStopWithAFailure) {
    // Said as a device, and refused by whole-file reads without a read.
    EXPECT_EQ(qio::not_a_file(ctx, "dev://null"), "a device");
    EXPECT_EQ(qio::not_a_file(ctx, "dev://random"), "a device");
    // An unknown name is not reported as a device; the empty text means there is nothing to say
    // about it.
    EXPECT_EQ(qio::not_a_file(ctx, "dev://other"), "");
    EXPECT_FALSE(qio::read_entire_file(ctx, "dev://null").has_value());
    qio::Stream_Ptr s = qio::stream_open_file(ctx, "dev://null", READ);
    ASSERT_TRUE(s);
    // The stream would deliver zeros for ever, so this call has to give up by itself.
    EXPECT_FALSE(qio::stream_read_all(*s).has_value());
    qio::stream_close(s);
}

TEST_F(Dev, OnlyTheTwoNamesOpenAndOnlyForReading) {
    struct Case {
        const char* path;
        File_Flags flags;
        bool opens;
    } cases[] = {
        {"null", READ, true},
        {"random", READ, true},
        {"random", {File_Flag::READ, File_Flag::WRITE}, false},
        {"null", {File_Flag::WRITE}, false},
        {"null", {File_Flag::READ, File_Flag::CREATE}, false},
        {"zero", READ, false},
        {"/null", READ, false},
        {"./null", READ, false},
        {"Random", READ, false},
        {"", READ, false},
    };
    for (const Case& c : cases) {
        qio::Stream_Ptr s = qio::stream_open_file_on(ctx, *dev, c.path, c.flags);
        EXPECT_EQ(bool(s), c.opens) << c.path << " " << int(c.flags.bits);
        // Also reached with a null stream in the refused cases, which closing must accept.
        qio::stream_close(s);
    }
    // Refused opens must not be counted, and the ones that succeeded must be taken off again on
    // closing.
    EXPECT_EQ(dev->statistics.opened_files.load(), 0u);
}

TEST_F(Dev, RandomReturnsFreshBytesOnEveryRead) {
    qio::Stream_Ptr a = qio::stream_open_file(ctx, "dev://random", READ);
    qio::Stream_Ptr b = qio::stream_open_file(ctx, "dev://random", READ);
    ASSERT_TRUE(a && b);
    std::vector<uint8_t> first(32), again(32), other(32), later(32);
    ASSERT_EQ(qio::stream_read_at(*a, first, 0), 32u);
    // Same stream and same offset as before: a cached block would give the same 32 bytes again.
    // The second stream and the later offset rule out a shared or position-based sequence.
    ASSERT_EQ(qio::stream_read_at(*a, again, 0), 32u);
    ASSERT_EQ(qio::stream_read_at(*b, other, 0), 32u);
    ASSERT_EQ(qio::stream_read_at(*a, later, 4096), 32u);
    // Two files opened to draw ids must never hand out the same bytes.
    EXPECT_NE(first, again);
    EXPECT_NE(first, other);
    EXPECT_NE(first, later);
    // The vectors start as zeros, so this fails if the read reports 32 bytes without writing them.
    EXPECT_NE(first, std::vector<uint8_t>(32, 0));
    qio::stream_close(a);
    qio::stream_close(b);
}

TEST_F(Dev, ThreadsShareTheRandomDevice) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int r = 0; r < 20; ++r) {
                qio::Stream_Ptr s = qio::stream_open_file(ctx, "dev://random", READ);
                std::vector<uint8_t> buf(16384);
                // The test for null comes first, so a failed open is counted without being
                // dereferenced. Failures go into an atomic and are judged after the join.
                if (!s || !qio::stream_read(*s, buf)) ++failures;
                qio::stream_close(s);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(Dev, EverythingButReadingIsRefused) {
    const qio::Mount_Operations& ops = qio::MOUNT_DEV;
    EXPECT_EQ(qio::mount_query(*dev, "null"), qio::Ent_Kind::FILE);
    EXPECT_EQ(qio::mount_query(*dev, "random"), qio::Ent_Kind::FILE);
    EXPECT_FALSE(qio::mount_query(*dev, "urandom"));
    EXPECT_TRUE(qio::exists(ctx, "dev://random"));
    EXPECT_FALSE(qio::mount_list(*dev, ""));
    EXPECT_FALSE(qio::mount_list(*dev, "."));
    // The device has no native path, so a well-formed name is its own absolute path; "./" and a
    // double slash are refused, not tidied.
    EXPECT_EQ(qio::mount_abspath(*dev, "null"), "null");
    EXPECT_FALSE(qio::mount_abspath(*dev, "./null"));
    EXPECT_FALSE(qio::mount_abspath(*dev, "a//b"));
    EXPECT_EQ(qio::mount_abspath(*dev, "any/name"), "any/name");  // a clean path, whether or not it exists
    EXPECT_EQ(qio::path_absname(ctx, "dev://null"), "dev://null");
    EXPECT_FALSE(qio::mount_remove(*dev, "null"));
    EXPECT_FALSE(qio::mount_rename(*dev, "null", "zero"));
    EXPECT_FALSE(qio::mount_mkdir(*dev, "d"));
    EXPECT_FALSE(qio::mount_rmdir(*dev, "d"));
    EXPECT_FALSE(qio::write_entire_file(ctx, "dev://null", qio::as_bytes("x")));
    EXPECT_FALSE(ops.temp);
    EXPECT_FALSE(ops.reset);

    qio::Stream_Ptr s = qio::stream_open_file(ctx, "dev://null", READ);
    ASSERT_TRUE(s);
    // Called on the table directly, since a stream opened for reading is not a way to reach the
    // writing slot. Zero is the number of bytes written.
    EXPECT_EQ(ops.write_at(*dev, s->file, "x", 1, 0), 0u);
    EXPECT_FALSE(ops.stat(*dev, s->file));
    EXPECT_FALSE(ops.truncate(*dev, s->file, 0));
    EXPECT_FALSE(ops.flush(*dev, s->file));
    EXPECT_TRUE(qio::stream_ready(*s));
    qio::stream_reset(*s);  // no reset slot: only the stream's flag
    EXPECT_TRUE(s->ok);
    qio::stream_close(s);
}

TEST_F(Dev, TheMountHoldsOneNativeStreamForItsLifetime) {
    // Nothing has been opened by the test yet; the one file counted on sys is the stream the mount
    // itself opened.
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 1u);
    {
        // The unlocked variant leaves locking to its caller, so the mount mutex is held around it,
        // and the block releases it before the checks.
        qts::Recursive_Guard g(ctx.mount_mutex);
        qio::unmount_unlocked(ctx, *dev);
    }
    EXPECT_EQ(ctx.dev_mount, nullptr);
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 0u);

    qio::Context bare;  // no "sys" mount to open the random device on
    EXPECT_EQ(qio::mount(bare, "dev", RW, qio::MOUNT_DEV, {}), nullptr);
}

}  // namespace device_test
}  // namespace
