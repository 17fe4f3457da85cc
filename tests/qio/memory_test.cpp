// The memory mount: linked blocks, created files, directories, listings and
// renames, through the stream layer as callers use it.

#include "fixture.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace {
namespace memory_test {

using namespace qio_test;
using qio::Ent;
using qio::Ent_Kind;
using qio::File_Flag;
using qio::File_Flags;

const File_Flags READ{File_Flag::READ};
const File_Flags RW_CREATE{File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE};

class Mem : public Fs {
protected:
    qio::Mount* mem = nullptr;

    void SetUp() override {
        Fs::SetUp();
        // Mounted after the base mounts and released with them by the base TearDown.
        mem = ctx.mem_mount = qio::mount(ctx, "mem", RW, qio::MOUNT_MEM, {});
        ASSERT_NE(mem, nullptr);
    }

    qio::Stream_Ptr open(std::string_view path, File_Flags flags) {
        return qio::stream_open_file_on(ctx, *mem, path, flags);
    }
    // Without a copy the file reads the caller's memory, so the bytes must stay alive until the
    // link is gone; string literals do. A failed link marks the test as failed and returns an
    // empty string.
    std::string link(std::string_view bytes, bool copy = false) {
        auto path = qio::mem_fs_link(*mem, bytes.data(), bytes.size(), copy);
        EXPECT_TRUE(path.has_value());
        return path.value_or("");
    }
    // The close is part of the effect: a linked file is gone afterwards and a second call returns
    // nothing, while a created file can be read again. The stream is closed before the result is
    // checked, so a failed read closes it too.
    std::optional<std::string> read_all(std::string_view path) {
        qio::Stream_Ptr s = open(path, READ);
        if (!s) return std::nullopt;
        auto bytes = qio::stream_read_all(*s);
        qio::stream_close(s);
        if (!bytes) return std::nullopt;
        return text_of(*bytes);
    }
    // A directory gets a trailing "/". A failed listing looks like an empty one here, so tests
    // that care about the difference call mount_list themselves.
    std::vector<std::string> names(std::string_view dir) {
        std::vector<std::string> out;
        for (const Ent& e : qio::mount_list(*mem, dir).value_or(std::vector<Ent>{})) {
            out.push_back(e.name + (e.kind == Ent_Kind::DIRECTORY ? "/" : ""));
        }
        return out;
    }
};

TEST_F(Mem, LinkedBlocksAreNumberedLowestFreeFirst) {
    EXPECT_EQ(link("zero"), "/tmp/0");
    EXPECT_EQ(link("one"), "/tmp/1");
    EXPECT_EQ(read_all("/tmp/0"), "zero");  // the close deletes the file
    EXPECT_FALSE(qio::mount_query(*mem, "/tmp/0").has_value());
    // 0 is free again and 1 is still taken, so this link gets 0 and the next one 2.
    EXPECT_EQ(link("again"), "/tmp/0");
    EXPECT_EQ(link("two"), "/tmp/2");
    // A link removed before anyone opened it gives its number back too.
    EXPECT_TRUE(qio::mount_remove(*mem, "/tmp/1"));
    EXPECT_EQ(link("one again"), "/tmp/1");

    // Numbers are counted per mount: this one starts at 0 although the first mount has links open
    // under the same names.
    qio::Mount* fresh = qio::mount(ctx, "mem2", RW, qio::MOUNT_MEM, {});
    ASSERT_NE(fresh, nullptr);
    const char block[] = "x";
    // Takes 0 to 63, so the link after the loop must get 64. All of them can share the one block
    // because it is only read.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(qio::mem_fs_link(*fresh, block, 1, false), "/tmp/" + std::to_string(i));
    EXPECT_EQ(qio::mem_fs_link(*fresh, block, 1, false), "/tmp/64");
    // Opening and closing is enough to delete a link, no read is needed. That leaves 37 as the
    // only gap among the numbers in use, and the next link must find it.
    qio::Stream_Ptr s = qio::stream_open_file_on(ctx, *fresh, "/tmp/37", READ);
    ASSERT_TRUE(s);
    qio::stream_close(s);
    EXPECT_EQ(qio::mem_fs_link(*fresh, block, 1, false), "/tmp/37");

    // Only "mem" mounts take links.
    EXPECT_FALSE(qio::mem_fs_link(*ctx.sys_mount, block, 1, false).has_value());
}

TEST_F(Mem, LinkingSkipsNamesAlreadyInUse) {
    // Creating a file does not make its parent, so "/tmp" is needed before the first link would
    // have made it.
    ASSERT_TRUE(qio::mount_mkdir(*mem, "/tmp"));
    qio::Stream_Ptr made = open("/tmp/0", RW_CREATE);
    ASSERT_TRUE(made);
    ASSERT_TRUE(qio::stream_write(*made, qio::as_bytes("mine")));
    qio::stream_close(made);
    // Neither name was given out by a link, so free numbers alone are not enough: linking must
    // also look at the files and directories that exist. With 0 and 1 taken this way the link gets
    // 2.
    ASSERT_TRUE(qio::mount_mkdir(*mem, "/tmp/1"));

    EXPECT_EQ(link("linked"), "/tmp/2");
    EXPECT_EQ(read_all("/tmp/0"), "mine");  // the created file is untouched and survives its reading
    EXPECT_EQ(read_all("/tmp/0"), "mine");
    EXPECT_EQ(qio::mount_query(*mem, "/tmp/1"), Ent_Kind::DIRECTORY);
    EXPECT_EQ(read_all("/tmp/2"), "linked");
}

TEST_F(Mem, BlocksAreReadInPlaceOrCopied) {
    std::string block = "caller's bytes";
    const auto in_place = qio::mem_fs_link(*mem, block.data(), block.size(), false);
    const auto copied = qio::mem_fs_link(*mem, block.data(), block.size(), true);
    ASSERT_TRUE(in_place && copied);
    // Changed after linking, to tell the two kinds apart: the file read in place shows 'C', the
    // copy keeps 'c'.
    block[0] = 'C';

    EXPECT_FALSE(open(*in_place, {File_Flag::READ, File_Flag::WRITE}));  // the caller's block is read-only
    {
        qio::Stream_Ptr s = open(*in_place, READ);
        ASSERT_TRUE(s);
        EXPECT_FALSE(open(*in_place, READ));  // one stream at a time
        EXPECT_EQ(qio::stream_size(*s), block.size());
        auto bytes = qio::stream_read_all(*s);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(text_of(*bytes), "Caller's bytes");  // read where it lies
        // A write cannot reach the block even past the stream's flags.
        EXPECT_EQ(qio::MOUNT_MEM.write_at(*mem, s->file, "x", 1, 0), 0u);
        EXPECT_EQ(qio::MOUNT_MEM.write_at(*mem, s->file, "x", 1, block.size()), 0u);
        qio::stream_close(s);
    }
    EXPECT_EQ(block, "Caller's bytes");

    {
        qio::Stream_Ptr s = open(*copied, {File_Flag::READ, File_Flag::WRITE});
        ASSERT_TRUE(s);
        // The block is 14 bytes long, so the "!" lands at offset 14 and the file grows to 15.
        // stream_read_all returns the content from the start although the position is now at the
        // end.
        ASSERT_TRUE(qio::stream_seek(*s, block.size()));
        ASSERT_TRUE(qio::stream_write(*s, qio::as_bytes("!")));
        auto bytes = qio::stream_read_all(*s);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(text_of(*bytes), "caller's bytes!");
        qio::stream_close(s);
    }

    // Without a block: an empty file with room, owned and writable.
    auto room = qio::mem_fs_link(*mem, nullptr, 16, false);
    ASSERT_TRUE(room);
    qio::Stream_Ptr s = open(*room, {File_Flag::READ, File_Flag::WRITE});
    ASSERT_TRUE(s);
    EXPECT_EQ(qio::stream_size(*s), 0u);
    ASSERT_TRUE(qio::stream_write(*s, qio::as_bytes("0123456789abcdefXYZ")));
    EXPECT_EQ(qio::stream_size(*s), 19u);
    qio::stream_close(s);

    // The usual reader: a whole-file read of the virtual path.
    const std::string path = link("through the context");
    EXPECT_EQ(qio::read_entire_file(ctx, "mem://" + path), bytes_of("through the context"));
    EXPECT_FALSE(qio::exists(ctx, "mem://" + path));
}

TEST_F(Mem, LinkedBlocksCannotBeTruncatedOrGrown) {
    // Read-only memory: any write into it would crash the process.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // mprotect works on whole pages, so the block gets a page of its own, is filled while still
    // writable and is locked afterwards.
    void* block = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    std::memcpy(block, "read-only block", 15);
    ASSERT_EQ(mprotect(block, page, PROT_READ), 0);
    const auto path = qio::mem_fs_link(*mem, block, 15, false);
    ASSERT_TRUE(path);
    {
        qio::Stream_Ptr s = open(*path, READ);
        ASSERT_TRUE(s);
        // Shorter, longer and empty: 3, 25 and 0 bytes against the 15 linked. The backend is
        // called directly, so it has to refuse by itself.
        for (uint64_t size : {uint64_t(3), uint64_t(15 + 10), uint64_t(0)}) {
            EXPECT_FALSE(qio::MOUNT_MEM.truncate(*mem, s->file, size)) << size;
        }
        EXPECT_TRUE(qio::MOUNT_MEM.truncate(*mem, s->file, 15));  // no change at all is no change
        EXPECT_FALSE(qio::stream_truncate(*s, 3));
        qio::stream_reset(*s);
        EXPECT_EQ(qio::stream_size(*s), 15u);
        auto bytes = qio::stream_read_all(*s);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(text_of(*bytes), "read-only block");
        qio::stream_close(s);
    }
    EXPECT_EQ(std::memcmp(block, "read-only block", 15), 0);
    // Comes after the close has deleted the link; until then the file still refers to this memory.
    munmap(block, page);
}

TEST_F(Mem, OpeningNeedsAnExistingParent) {
    // The directory "a" does not exist yet. The same open succeeds below once mkdir has made it.
    EXPECT_FALSE(open("a/b", RW_CREATE));
    // "/x" fails until "/" itself has been made as a directory, while the plain "x" below needs no
    // mkdir.
    EXPECT_FALSE(open("/x", RW_CREATE));
    EXPECT_TRUE(open("x", RW_CREATE));
    ASSERT_TRUE(qio::mount_mkdir(*mem, "a"));
    EXPECT_TRUE(open("a/b", RW_CREATE));
    EXPECT_TRUE(open("a/./c", RW_CREATE));  // the parent is found after cleaning
    ASSERT_TRUE(qio::mount_mkdir(*mem, "/"));
    EXPECT_TRUE(open("/x", RW_CREATE));
    qio::Stream_Ptr child = open("p/q/r", RW_CREATE);
    EXPECT_FALSE(child);
    // mkdir makes "p" as well as "p/q", which an open with CREATE does not do.
    ASSERT_TRUE(qio::mount_mkdir(*mem, "p/q"));  // parents appear along the way
    EXPECT_EQ(qio::mount_query(*mem, "p"), Ent_Kind::DIRECTORY);
    EXPECT_TRUE(open("p/q/r", RW_CREATE));

    // A directory keeps its name; nothing names a file "" or ".".
    EXPECT_FALSE(open("a", RW_CREATE));
    EXPECT_FALSE(open("", RW_CREATE));
    EXPECT_FALSE(open(".", RW_CREATE));
    EXPECT_EQ(qio::mount_query(*mem, "a"), Ent_Kind::DIRECTORY);
    EXPECT_FALSE(open("missing", READ));
}

TEST_F(Mem, WritesGrowWithZerosAndTruncateForgetsTheCutBytes) {
    qio::Stream_Ptr f = open("f", RW_CREATE);
    ASSERT_TRUE(f);
    // Writing 10 bytes at offset 100 of an empty file makes it 110 long, and the first 100 bytes
    // must read as zeros.
    EXPECT_EQ(qio::stream_write_at(*f, qio::as_bytes("0123456789"), 100), 10u);
    EXPECT_EQ(qio::stream_size(*f), 110u);
    std::vector<uint8_t> all(110);
    ASSERT_EQ(qio::stream_read_at(*f, all, 0), 110u);
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 100), std::vector<uint8_t>(100, 0));
    EXPECT_EQ(text_of({all.begin() + 100, all.end()}), "0123456789");
    uint8_t byte;
    EXPECT_EQ(qio::stream_read_at(*f, &byte, 1, 110), 0u);  // end of data
    qio::stream_close(f);

    qio::Stream_Ptr g = open("g", RW_CREATE);
    ASSERT_TRUE(g);
    ASSERT_TRUE(qio::stream_write(*g, qio::as_bytes("0123456789")));
    // Cut to 4 and grown back to 10, the file must show zeros in bytes 4 to 9 and not the old
    // "456789".
    ASSERT_TRUE(qio::stream_truncate(*g, 4));
    EXPECT_EQ(qio::stream_size(*g), 4u);
    ASSERT_TRUE(qio::stream_truncate(*g, 10));
    // The explicit length is needed because the literal contains zero bytes, at which a plain
    // string would end.
    EXPECT_EQ(qio::stream_read_all(*g), bytes_of(std::string("0123\0\0\0\0\0\0", 10)));
    ASSERT_TRUE(qio::stream_truncate(*g, 6));
    // The file is 6 long, so a byte at offset 8 leaves 6 and 7 as a gap of zeros and makes the
    // size 9.
    EXPECT_EQ(qio::stream_write_at(*g, qio::as_bytes("X"), 8), 1u);
    EXPECT_EQ(qio::stream_read_all(*g), bytes_of(std::string("0123\0\0\0\0X", 9)));
    EXPECT_TRUE(qio::stream_flush(*g));
    EXPECT_TRUE(qio::stream_ready(*g));
    qio::stream_close(g);
}

TEST_F(Mem, CreatedFilesLiveUntilRemoved) {
    // The directories have to exist before the write below.
    qio::make_tree(ctx, "mem://notes/daily");
    ASSERT_TRUE(qio::write_entire_file(ctx, "mem://notes/daily/a.txt", qio::as_bytes("first")));
    EXPECT_EQ(qio::read_entire_file(ctx, "mem://notes/daily/a.txt"), bytes_of("first"));
    EXPECT_EQ(qio::read_entire_file(ctx, "mem://notes/daily/a.txt"), bytes_of("first"));
    // Shorter than the old content on purpose: if the file were not emptied first, the read would
    // give "2ndst".
    ASSERT_TRUE(qio::write_entire_file(ctx, "mem://notes/daily/a.txt", qio::as_bytes("2nd")));
    EXPECT_EQ(qio::read_entire_file(ctx, "mem://notes/daily/a.txt"), bytes_of("2nd"));

    qio::Stream_Ptr s = open("notes/daily/a.txt", READ);
    ASSERT_TRUE(s);
    EXPECT_FALSE(open("notes/daily/a.txt", RW_CREATE));  // open: neither replaced
    EXPECT_FALSE(qio::remove(ctx, "mem://notes/daily/a.txt"));  // nor removed
    qio::stream_close(s);
    EXPECT_FALSE(qio::remove(ctx, "mem://notes/daily"));  // directories go through rmdir
    EXPECT_TRUE(qio::remove(ctx, "mem://notes//daily/./a.txt"));  // paths are cleaned
    EXPECT_FALSE(qio::exists(ctx, "mem://notes/daily/a.txt"));
    EXPECT_FALSE(qio::read_entire_file(ctx, "mem://notes/daily/a.txt"));
}

TEST_F(Mem, ListingsQueriesAndDirectories) {
    const std::string first = link("a");
    const std::string second = link("b");
    auto tmp = qio::mount_list(*mem, "/tmp");
    ASSERT_TRUE(tmp);
    // The newest entry comes first, so "1" stands before "0". Links that have not been opened
    // carry 0 in both times.
    EXPECT_EQ(*tmp, (std::vector<Ent>{{"1", Ent_Kind::FILE, 0, 0}, {"0", Ent_Kind::FILE, 0, 0}}));
    EXPECT_EQ(names(""), std::vector<std::string>{"tmp/"});
    EXPECT_EQ(names("."), std::vector<std::string>{"tmp/"});
    EXPECT_EQ(names("/tmp/"), (std::vector<std::string>{"1", "0"}));
    EXPECT_FALSE(qio::mount_list(*mem, "/tmp/0"));  // a file
    EXPECT_FALSE(qio::mount_list(*mem, "/nothing"));

    EXPECT_FALSE(qio::mount_rmdir(*mem, "/tmp"));  // not empty
    EXPECT_FALSE(qio::mount_remove(*mem, "/tmp"));
    EXPECT_EQ(qio::mount_query(*mem, "."), Ent_Kind::DIRECTORY);
    EXPECT_EQ(qio::mount_query(*mem, ""), Ent_Kind::DIRECTORY);
    EXPECT_EQ(qio::mount_query(*mem, "/tmp//0/"), Ent_Kind::FILE);
    EXPECT_FALSE(qio::mount_query(*mem, "/tmp/9"));
    EXPECT_FALSE(qio::mount_mkdir(*mem, "/tmp/0"));  // a file is no directory
    EXPECT_TRUE(qio::mount_mkdir(*mem, "/tmp"));
    EXPECT_FALSE(qio::mount_rmdir(*mem, "/tmp/0"));
    EXPECT_FALSE(qio::mount_rmdir(*mem, "."));

    // Opening stamps the access time; writing the modification time.
    const int64_t before = qts::realtime_ns();
    {
        qio::Stream_Ptr s = open("w", RW_CREATE);
        ASSERT_TRUE(s);
        ASSERT_TRUE(qio::stream_write(*s, qio::as_bytes("w")));
        qio::stream_close(s);
    }
    auto root = qio::mount_list(*mem, "");
    ASSERT_TRUE(root && root->size() == 2u);
    EXPECT_EQ((*root)[0].name, "w");
    EXPECT_GE((*root)[0].mtime, before);
    EXPECT_GE((*root)[0].atime, before);
    // A directory carries no times, and as the older entry it comes after "w".
    EXPECT_EQ((*root)[1], (Ent{"tmp", Ent_Kind::DIRECTORY, 0, 0}));

    // abspath looks the path up as it stands.
    ASSERT_TRUE(qio::mount_mkdir(*mem, "a/b"));
    EXPECT_EQ(qio::mount_abspath(*mem, "a/b"), "a/b");
    // The doubled slash is not cleaned here, unlike in mount_query, which found "/tmp//0/" above.
    EXPECT_FALSE(qio::mount_abspath(*mem, "a//b"));
    EXPECT_EQ(qio::mount_abspath(*mem, ""), "");
    EXPECT_EQ(qio::path_absname(ctx, "mem://a/b"), "mem://a/b");

    // These reads delete both links, and only then is "/tmp" empty enough for rmdir. It does not
    // vanish with its last link.
    EXPECT_EQ(read_all(first), "a");
    EXPECT_EQ(read_all(second), "b");
    EXPECT_TRUE(qio::mount_rmdir(*mem, "/tmp"));
    EXPECT_FALSE(qio::mount_query(*mem, "/tmp"));
    // Refused while "a" still holds "b", so the inner directory has to go first.
    EXPECT_FALSE(qio::mount_rmdir(*mem, "a"));
    EXPECT_TRUE(qio::mount_rmdir(*mem, "a/b"));
    EXPECT_TRUE(qio::mount_rmdir(*mem, "a"));
    EXPECT_EQ(names(""), std::vector<std::string>{"w"});
}

TEST_F(Mem, RenameMovesClosedFilesAndReplacesClosedTargets) {
    // A failed ASSERT returns only from this lambda, and the test goes on after the call.
    auto make = [&](std::string_view path, std::string_view content) {
        qio::Stream_Ptr s = open(path, RW_CREATE);
        ASSERT_TRUE(s) << path;
        ASSERT_TRUE(qio::stream_write(*s, qio::as_bytes(content)));
        qio::stream_close(s);
    };
    make("x", "x");
    make("y", "y");
    ASSERT_TRUE(qio::mount_mkdir(*mem, "dir"));

    EXPECT_FALSE(qio::mount_rename(*mem, "missing", "z"));
    EXPECT_FALSE(qio::mount_rename(*mem, "x", "dir"));  // a directory is in the way
    EXPECT_FALSE(qio::mount_rename(*mem, "dir", "d2"));  // directories do not move
    {
        qio::Stream_Ptr held = open("y", READ);
        ASSERT_TRUE(held);
        EXPECT_FALSE(qio::mount_rename(*mem, "x", "y"));  // the target is open
        EXPECT_FALSE(qio::mount_rename(*mem, "y", "z"));  // the file is open
        qio::stream_close(held);
    }
    // The target is cleaned to "y", whose old content is lost: reading "y" now gives "x".
    EXPECT_TRUE(qio::mount_rename(*mem, "x", "./y"));  // replaces the closed target
    EXPECT_EQ(read_all("y"), "x");
    EXPECT_FALSE(qio::mount_query(*mem, "x"));

    // Rename makes the missing "new" and "new/deep" itself, whereas an open with CREATE would
    // fail.
    EXPECT_TRUE(qio::mount_rename(*mem, "y", "new/deep/z"));  // parents appear
    EXPECT_EQ(qio::mount_query(*mem, "new/deep"), Ent_Kind::DIRECTORY);
    EXPECT_EQ(read_all("new/deep/z"), "x");
    // Moving a file onto its own name succeeds and changes nothing.
    EXPECT_TRUE(qio::mount_rename(*mem, "new/deep/z", "new/deep/z"));
    std::vector<std::string> top = names("");
    // Sorted, so the check does not depend on the listing order.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"dir/", "new/"}));

    // A renamed link still goes at its close and frees its number.
    const std::string linked = link("linked");
    // The number belongs to the link and not to its name: although the file has left "/tmp", its
    // close frees 0 and the next link gets it.
    EXPECT_TRUE(qio::mount_rename(*mem, linked, "moved"));
    EXPECT_EQ(read_all("moved"), "linked");
    EXPECT_FALSE(qio::mount_query(*mem, "moved"));
    EXPECT_EQ(link("next"), "/tmp/0");
}

// Six threads make 150 links each, 900 in all, and each link is opened, read and deleted while the
// others do the same. A number given out twice or a block mixed up would show as foreign content.
TEST_F(Mem, ThreadsLinkAndReadAtOnce) {
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 150;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < ROUNDS; ++r) {
                // Lives until the end of the round, past the close that deletes the link, so odd
                // rounds can link it without a copy.
                const std::string content = fmt::format("thread {} round {}", t, r);
                auto path = qio::mem_fs_link(*mem, content.data(), content.size(), r % 2 == 0);
                if (!path) {
                    // Counted in an atomic and checked once by the main thread after the joins.
                    ++failures;
                    continue;
                }
                qio::Stream_Ptr s = qio::stream_open_file(ctx, "mem://" + *path, READ);
                auto bytes = s ? qio::stream_read_all(*s) : std::nullopt;
                if (!bytes || text_of(*bytes) != content) ++failures;
                qio::stream_close(s);
                // Walks the directory while other threads change it. What it returns differs from
                // run to run, so it is not checked.
                qio::mount_list(*mem, "/tmp");
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(names("/tmp"), std::vector<std::string>{});
    // Getting 0 again shows that the lowest number came back after all the rounds.
    EXPECT_EQ(link("last"), "/tmp/0");
}

}  // namespace memory_test
}  // namespace
