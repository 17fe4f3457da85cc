// Mounting archives, the archive directory, reading entries and the slots on
// paths and open files, against archives made by the real `zip` tool and by
// Python's zipfile, and a table of archives that must be refused.

#include "zip_fixtures.hpp"

#include <fstream>

namespace {
namespace zip_mount_test {

using namespace zip_test;
using qio::Ent_Kind;

// The files every tool fixture is made from.
struct Tree_File {
    // Path relative to the source directory; the archive has to return it unchanged as the entry
    // name.
    std::string name;
    std::string content;
};

// Built anew on each call, so the contents must be deterministic: one call writes the files and
// another supplies what the archive is compared with. The set covers an empty file, a short one,
// data that compresses well, noise that hardly does, and a file several directories deep.
std::vector<Tree_File> sample_files() {
    return {
        {"empty.txt", ""},
        {"hello.txt", "hello, archive\n"},
        {"text/log.txt", compressible(300'000)},
        {"bin/noise.bin", random_bytes(70'000, 11)},
        {"bin/deep/more/zeros.raw", std::string(100'000, '\0')},
    };
}

// Fixture for archives made by outside tools. A test writes the sample tree, lets the tool pack
// it, mounts the result and compares every file with the same table the tree came from.
class Zip_Tools : public Zip {
protected:
    // Writes the sample files below <tmp>/src and returns that directory.
    std::string make_sources() {
        const std::string src = tmp / "src";
        for (const Tree_File& f : sample_files()) {
            // Creates all missing parents at once, as bin/deep/more needs, and does no harm where
            // they already exist.
            std::filesystem::create_directories(std::filesystem::path(src + "/" + f.name).parent_path());
            pyr_test::write_file(src + "/" + f.name, f.content);
        }
        return src;
    }

    // The comparison goes on after a mismatch, so one run names every file that differs. A read
    // that yields no value does not equal even the empty content of empty.txt.
    void expect_sample_content(qio::Mount* m) {
        for (const Tree_File& f : sample_files()) EXPECT_EQ(read(m, f.name), f.content) << f.name;
    }
};

TEST_F(Zip_Tools, ArchivesOfTheZipToolReadBackByteIdentical) {
    const std::string src = make_sources();
    std::vector<std::string> names;
    // Relative names, because zip runs inside the source directory and records them as they are
    // given on its command line.
    for (const Tree_File& f : sample_files()) names.push_back(f.name);
    const std::string comment_file = tmp / "comment";
    pyr_test::write_file(comment_file, "splash images\n");

    struct Case {
        const char* label;
        std::vector<std::string> options;
        // Set where zip needs the comment file: with -z it takes the archive comment from standard
        // input. That comment then sits behind the end record, so mounting has to search back past
        // it.
        bool comment;
    } cases[] = {
        {"stored", {"-0"}, false},   {"best", {"-9"}, false},          {"default", {}, false},
        {"commented", {"-z"}, true}, {"no-dirs", {"-D", "-X"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs its own archive file, since zip adds to an archive that already exists
        // instead of replacing it.
        const std::string archive = tmp / (std::string(c.label) + ".zip");
        std::vector<std::string> argv{"zip", "-q", "-r"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(archive);
        argv.insert(argv.end(), names.begin(), names.end());
        const Run_Result made = run(argv, src, c.comment ? comment_file : std::string{});
        ASSERT_EQ(made.status, 0) << made.output;

        qio::Mount* m = qio::mount_zip_from_path(ctx, archive, "z", RW_FLAGS);
        ASSERT_NE(m, nullptr);
        expect_sample_content(m);
        // zip adds directory records unless told not to; the tree has the
        // directories either way.
        EXPECT_EQ(qio::mount_query(*m, "bin/deep/more"), Ent_Kind::DIRECTORY);
        EXPECT_EQ(qio::mount_query(*m, "bin/deep/more/zeros.raw"), Ent_Kind::FILE);
        // Every case mounts under the name "z", so the mount has to go before the next round.
        unmount(m);
    }
    // Reading changes nothing; the page cache of the archive writes nothing back.
    EXPECT_TRUE(unzip_accepts(tmp / "best.zip"));
}

TEST_F(Zip_Tools, ArchivesOfPythonZipfileReadBackByteIdenticalWithTheirTimes) {
    const std::string archive_path = tmp / "py.zip";
    // The script stores one entry and deflates three, all stamped 05:06:09, an odd second that DOS
    // time cannot hold. The final record is a bare directory with nothing in it.
    const Run_Result made = python(
        "import sys, zipfile\n"
        "data = {'stored.bin': bytes(range(256)) * 40, 'deflated.txt': b'fire ' * 5000, 'd/e/f.txt': b'nested',\n"
        "        'empty': b''}\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.comment = b'cache'\n"
        "    for name, method in [('stored.bin', zipfile.ZIP_STORED), ('deflated.txt', zipfile.ZIP_DEFLATED),\n"
        "                         ('d/e/f.txt', zipfile.ZIP_DEFLATED), ('empty', zipfile.ZIP_DEFLATED)]:\n"
        "        info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 9))\n"
        "        info.compress_type = method\n"
        "        z.writestr(info, data[name])\n"
        "    z.writestr(zipfile.ZipInfo('only/dir/', date_time=(2021, 3, 4, 5, 6, 9)), b'')\n",
        archive_path);
    ASSERT_EQ(made.status, 0) << made.output;

    qio::Mount* m = qio::mount_zip_from_path(ctx, archive_path, "py", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    // Rebuilds the script's data independently: 256 byte values 40 times over make 10240 bytes,
    // and "fire " 5000 times makes 25000.
    std::string stored;
    for (int i = 0; i < 40; ++i) {
        for (int b = 0; b < 256; ++b) stored.push_back(static_cast<char>(b));
    }
    std::string fire;
    for (int i = 0; i < 5000; ++i) fire += "fire ";
    EXPECT_EQ(read(m, "stored.bin"), stored);
    EXPECT_EQ(read(m, "deflated.txt"), fire);
    EXPECT_EQ(read(m, "d/e/f.txt"), "nested");
    EXPECT_EQ(read(m, "empty"), "");
    // Makes sure that both ways of reading an entry, copying and inflating, were really exercised
    // above.
    EXPECT_TRUE(archive(m).entries.at("deflated.txt").deflated);
    EXPECT_FALSE(archive(m).entries.at("stored.bin").deflated);

    // The listing: newest first, times of files from their DOS fields (9 s
    // reads as 8 s), directories without times.
    const auto root = qio::mount_list(*m, ".");
    ASSERT_TRUE(root);
    std::vector<qio::Ent> expected_root;
    const int64_t t = int64_t(1614834368) * 1'000'000'000;  // 2021-03-04 05:06:08 UTC
    // The order is the reverse of first appearance in the archive. "only" comes from the last
    // record, while "d" has no record of its own and takes the place of d/e/f.txt, the third one.
    expected_root.push_back({"only", Ent_Kind::DIRECTORY, 0, 0});
    expected_root.push_back({"empty", Ent_Kind::FILE, t, t});
    expected_root.push_back({"d", Ent_Kind::DIRECTORY, 0, 0});
    expected_root.push_back({"deflated.txt", Ent_Kind::FILE, t, t});
    expected_root.push_back({"stored.bin", Ent_Kind::FILE, t, t});
    EXPECT_EQ(*root, expected_root);
    EXPECT_EQ(names(m, "only"), std::vector<std::string>{"dir/"});
    // The directory record alone is enough to make "only/dir" exist, with nothing in it.
    EXPECT_EQ(names(m, "only/dir"), std::vector<std::string>{});
    unmount(m);
}

// Decoded sizes just past a multiple of the 64 KiB inflate buffer, where
// the last input was consumed by a call that filled the output buffer.
TEST_F(Zip_Tools, DeflatedEntriesAroundMultiplesOf64KiBOpen) {
    std::vector<size_t> sizes;
    // Steps of 4 from 20 bytes below each multiple to 100 above it: 65516 to 65636 and 131052 to
    // 131172.
    for (size_t base : {size_t(65536), size_t(131072)}) {
        for (size_t d = 0; d <= 120; d += 4) sizes.push_back(base - 20 + d);
    }
    sizes.push_back(65636);

    // Debian's zip, one archive per size of "z" bytes.
    const std::string src = tmp / "zsrc";
    std::filesystem::create_directories(src);
    for (size_t n : sizes) {
        const std::string name = fmt::format("z{}", n);
        pyr_test::write_file(src + "/" + name, std::string(n, 'z'));
        const std::string path = tmp / (name + ".zip");
        const Run_Result made = run({"zip", "-q", "-9", path, name}, src);
        ASSERT_EQ(made.status, 0) << made.output;
        qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", READ);
        ASSERT_NE(m, nullptr) << n;
        // Had zip stored the data, the inflate loop under test would never run, so the method is
        // checked before the content.
        ASSERT_TRUE(archive(m).entries.at(name).deflated);
        const auto content = read(m, name);
        // Compared as a plain condition, so a failure prints the size and not two strings of 64
        // KiB or more.
        EXPECT_TRUE(content && *content == std::string(n, 'z')) << "zip, size " << n;
        unmount(m);
    }

    // Python's zipfile, every size in one archive, with text that shrinks less.
    const std::string py = tmp / "sweep.zip";
    std::string sizes_text;
    // The comma left after the last number is legal in a Python list.
    for (size_t n : sizes) sizes_text += fmt::format("{},", n);
    // In the script % and * bind equally and run left to right, so the text is formatted first and
    // repeated afterwards. A unit is longer than 10 bytes, so n // 10 + 1 copies are always enough
    // to cut n bytes from.
    const Run_Result made = python(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for n in [" + sizes_text + "]:\n"
        "        z.writestr('p%d' % n, (b'fire and smoke %d ' % n * (n // 10 + 1))[:n])\n",
        py);
    ASSERT_EQ(made.status, 0) << made.output;
    qio::Mount* m = qio::mount_zip_from_path(ctx, py, "p", READ);
    ASSERT_NE(m, nullptr);
    for (size_t n : sizes) {
        // Each entry's text contains its own size, so mixing up two entries would show as a
        // difference.
        const std::string unit = fmt::format("fire and smoke {} ", n);
        std::string expected;
        while (expected.size() < n) expected += unit;
        // Cuts the last repetition short, as [:n] does in the script.
        expected.resize(n);
        const auto content = read(m, fmt::format("p{}", n));
        EXPECT_TRUE(content && *content == expected) << "python, size " << n;
    }
    unmount(m);
}

// Covers the two sides of CREATE: without it a missing file fails the mount, and with it the
// archive starts empty whether or not the file held anything.
TEST_F(Zip, CreatingStartsAnEmptyArchiveInPlaceOfAnyFile) {
    const std::string path = tmp / "new.zip";
    EXPECT_EQ(qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS), nullptr);  // no file yet
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RWC);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(names(m, "."), std::vector<std::string>{});
    unmount(m);
    // Four signature bytes and 18 zeros: the end record of an archive without entries is the whole
    // file.
    EXPECT_EQ(pyr_test::read_file(path), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    // (unzip only warns that the archive is empty; Python reads it as such.)
    const auto listed = python_read(path);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());

    // A valid archive mounted with CREATE is emptied.
    Zip_Builder b;
    b.add("keep.txt", "gone after create");
    pyr_test::write_file(path, b.bytes());
    m = qio::mount_zip_from_path(ctx, path, "z", RWC);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(names(m, "."), std::vector<std::string>{});
    unmount(m);
    // Only the end record is left, so neither the data of keep.txt nor its central record
    // survived.
    EXPECT_EQ(std::filesystem::file_size(path), 22u);
    // The archive file itself and every temporary file are closed again.
    EXPECT_EQ(sys_open_files(), 0u);
}

TEST_F(Zip, DirectoryModelFromNamesAndDirectoryRecords) {
    // The record for "a/" may come before or after the file inside it. Both orders must give the
    // same tree and the same listing, since "a" is first seen in the first record either way.
    for (bool directory_first : {false, true}) {
        Zip_Builder b;
        if (directory_first) b.add("a/", "");
        b.add("a/b.txt", "bee");
        if (!directory_first) b.add("a/", "");
        // Neither "x" nor "x/y" has a record; both directories follow from this name alone.
        b.add("x/y/z.bin", "zed");
        // The last two arguments are the DOS time and date. This record is dated 1 January 2024 at
        // midnight and the next one 2 January at 12:00, so the surviving mtime shows which of them
        // was kept.
        b.add("f", "first", false, 0, 0x5821);
        b.add("f", "second", true, 0x6000, 0x5822);
        const std::string path = tmp / "dirs.zip";
        pyr_test::write_file(path, b.bytes());
        qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(names(m, "."), (std::vector<std::string>{"f", "x/", "a/"}));
        EXPECT_EQ(names(m, "a"), std::vector<std::string>{"b.txt"});
        EXPECT_EQ(names(m, "./x//"), std::vector<std::string>{"y/"});
        EXPECT_EQ(names(m, "x/y"), std::vector<std::string>{"z.bin"});
        // Directories are not held among the entries, even when the archive has a record for them.
        // The three that count are a/b.txt, x/y/z.bin and f.
        EXPECT_EQ(archive(m).entries.count("a"), 0u);
        EXPECT_EQ(archive(m).entries.size(), 3u);
        // The later of two records of one name wins, data and time.
        EXPECT_EQ(read(m, "f"), "second");
        EXPECT_EQ(archive(m).entries.at("f").mtime, qio::zip_time_to_time(0x6000, 0x5822));
        // Listing a file fails just as listing a missing path does; neither gives an empty list.
        EXPECT_FALSE(qio::mount_list(*m, "f"));
        EXPECT_FALSE(qio::mount_list(*m, "missing"));
        unmount(m);
    }
}

// Walks the calls that take a path. Paths are normalised before the lookup, so different spellings
// of one path must agree, and changes to directories must leave the archive file alone.
TEST_F(Zip, PathSlotsQueryListMakeAndRemoveDirectories) {
    Zip_Builder b;
    b.add("a.txt", "A");
    b.add("d/b.txt", "B");
    const std::string path = tmp / "p.zip";
    const std::string original = b.bytes();
    pyr_test::write_file(path, original);
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);

    EXPECT_EQ(qio::mount_query(*m, "."), Ent_Kind::DIRECTORY);
    // The empty path normalises to ".", the root of the mount.
    EXPECT_EQ(qio::mount_query(*m, ""), Ent_Kind::DIRECTORY);
    EXPECT_EQ(qio::mount_query(*m, "d"), Ent_Kind::DIRECTORY);
    EXPECT_EQ(qio::mount_query(*m, "./d/../a.txt"), Ent_Kind::FILE);
    EXPECT_FALSE(qio::mount_query(*m, "nope"));
    EXPECT_FALSE(qio::mount_query(*m, "/a.txt"));  // a leading "/" stays and finds nothing
    EXPECT_EQ(qio::mount_abspath(*m, "./d//b.txt"), "d/b.txt");
    // The root's absolute path is the empty string, not "." or "/".
    EXPECT_EQ(qio::mount_abspath(*m, "."), "");
    EXPECT_FALSE(qio::mount_abspath(*m, "nope"));
    EXPECT_EQ(names(m, "d/"), names(m, "./d"));

    // Refused in turn: a directory that exists, the root itself, and a path that climbs out of the
    // mount.
    EXPECT_FALSE(qio::mount_mkdir(*m, "d"));
    EXPECT_FALSE(qio::mount_mkdir(*m, "."));
    EXPECT_FALSE(qio::mount_mkdir(*m, "../out"));
    // The missing parent "x" is made along with "y".
    EXPECT_TRUE(qio::mount_mkdir(*m, "x/y"));
    EXPECT_EQ(qio::mount_query(*m, "x"), Ent_Kind::DIRECTORY);
    EXPECT_FALSE(qio::mount_rmdir(*m, "x"));  // not empty
    EXPECT_FALSE(qio::mount_rmdir(*m, "a.txt"));
    EXPECT_FALSE(qio::mount_rmdir(*m, "missing"));
    // Removal has to go from the inside out: "x" was refused above while it still held "y".
    EXPECT_TRUE(qio::mount_rmdir(*m, "x/y"));
    EXPECT_TRUE(qio::mount_rmdir(*m, "x"));
    EXPECT_FALSE(qio::mount_query(*m, "x"));
    unmount(m);
    // Directories live in memory only.
    EXPECT_EQ(pyr_test::read_file(path), original);
}

TEST_F(Zip, OpeningFollowsTheFlagsAndTheDirectoryTree) {
    Zip_Builder b;
    b.add("a.txt", "alpha");
    b.add("d/", "");
    b.add("z.txt", compressible(10'000), true);
    const std::string path = tmp / "o.zip";
    pyr_test::write_file(path, b.bytes());
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    // Reports whether a path opens with the given flags and leaves the archive as it was. discard
    // has to be set before the close, because closing a written file would otherwise store it as
    // an entry.
    auto opens = [&](std::string_view p, File_Flags f) {
        qio::Stream_Ptr s = qio::stream_open_file_on(ctx, *m, p, f);
        const bool ok = s != nullptr;
        if (s) static_cast<qio::Zip_File*>(s->file)->discard = true;  // store nothing
        qio::stream_close(s);
        return ok;
    };
    EXPECT_TRUE(opens("a.txt", READ));
    EXPECT_FALSE(opens("missing", READ));
    EXPECT_FALSE(opens("d", READ));       // a directory has no entry
    EXPECT_FALSE(opens("d", WC));         // nor can a file take its name
    EXPECT_FALSE(opens("nodir/x", WC));   // no such directory
    EXPECT_FALSE(opens("/a.txt", READ));  // "/" is not the root
    EXPECT_FALSE(opens("../x", WC));
    // Writing needs an existing parent directory, not an existing entry: "d" comes from its
    // directory record.
    EXPECT_TRUE(opens("d/new", WC));
    EXPECT_TRUE(opens("new", WC));
    // 4096 bytes is the longest name accepted, the same limit that mounting applies to names in
    // the archive.
    EXPECT_FALSE(opens(std::string(4097, 'n'), WC));
    EXPECT_TRUE(opens(std::string(4096, 'n'), WC));

    // READ with CREATE starts empty; two opens are independent copies.
    qio::Stream_Ptr empty = qio::stream_open_file_on(ctx, *m, "a.txt", File_Flags{File_Flag::READ, File_Flag::CREATE});
    ASSERT_TRUE(empty);
    EXPECT_EQ(qio::stream_size(*empty), 0u);
    // Closed without discard, yet a.txt still reads "alpha" at the end of the test: a file opened
    // without WRITE stores nothing, even with CREATE.
    qio::stream_close(empty);
    qio::Stream_Ptr one = qio::stream_open_file_on(ctx, *m, "z.txt", RW_FLAGS);
    qio::Stream_Ptr two = qio::stream_open_file_on(ctx, *m, "z.txt", READ);
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(qio::stream_write(*one, "CHANGED", 7));
    std::string head(7, '\0');
    ASSERT_TRUE(qio::stream_read(*two, head.data(), head.size()));
    // The second stream still sees the old start of the entry. The check needs compressible(7) to
    // equal the first seven bytes of compressible(10'000).
    EXPECT_EQ(head, compressible(7));
    static_cast<qio::Zip_File*>(one->file)->discard = true;
    qio::stream_close(one);
    qio::stream_close(two);

    // The slots on an open file work on its own copy.
    qio::Stream_Ptr f = qio::stream_open_file_on(ctx, *m, "a.txt", RW_FLAGS);
    ASSERT_TRUE(f);
    // The stream holds only the general file type. The downcast is valid because the file was
    // opened on an archive mount.
    auto* zf = static_cast<qio::Zip_File*>(f->file);
    EXPECT_EQ(zf->mtime, archive(m).entries.at("a.txt").mtime);
    EXPECT_EQ(qio::MOUNT_ZIP.write_at(*m, f->file, "", 0, 0), 0u);  // still counts as a change
    // Only the open copy's time has moved on; the entry in the archive keeps its old one.
    EXPECT_GT(zf->mtime, archive(m).entries.at("a.txt").mtime);
    EXPECT_TRUE(qio::stream_truncate(*f, 2));
    EXPECT_EQ(qio::stream_size(*f), 2u);
    EXPECT_TRUE(qio::stream_flush(*f));
    EXPECT_TRUE(qio::stream_ready(*f));
    zf->discard = true;
    qio::stream_close(f);
    // The truncation to two bytes happened in the discarded copy, so the entry is still complete.
    EXPECT_EQ(read(m, "a.txt"), "alpha");
    unmount(m);
    EXPECT_EQ(sys_open_files(), 0u);
}

// The block is linked as a memory file under /tmp for as long as it is mounted, so the listings of
// /tmp count the links. Reading works as from disk, while everything that would change the archive
// is refused.
TEST_F(Zip, ArchivesInMemoryAreReadOnlyAndUnlinkedAtUnmount) {
    Zip_Builder b;
    b.add("splash/0.png", random_bytes(5000, 3));
    b.add("splash/1.png", compressible(20'000), true);
    const std::string bytes = b.bytes();
    std::vector<uint8_t> block(bytes.begin(), bytes.end());

    qio::Mount* m = qio::mount_zip_from_data(ctx, "splash", block);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(read(m, "splash/0.png"), random_bytes(5000, 3));
    EXPECT_EQ(read(m, "splash/1.png"), compressible(20'000));
    EXPECT_FALSE(qio::stream_open_file_on(ctx, *m, "new", WC));
    EXPECT_FALSE(qio::stream_open_file_on(ctx, *m, "splash/0.png", RW_FLAGS));
    EXPECT_FALSE(qio::mount_remove(*m, "splash/0.png"));
    EXPECT_FALSE(qio::mount_rename(*m, "splash/0.png", "x"));
    EXPECT_FALSE(qio::mount_mkdir(*m, "x"));
    EXPECT_EQ(names(m, "splash").size(), 2u);
    EXPECT_EQ(qio::mount_list(*mem, "/tmp")->size(), 1u);                // the linked block
    // The count after this stays at one: a mount refused for its name must neither add a second
    // link nor remove the one in use.
    EXPECT_EQ(qio::mount_zip_from_data(ctx, "splash", block), nullptr);  // name taken, nothing linked
    EXPECT_EQ(qio::mount_list(*mem, "/tmp")->size(), 1u);
    unmount(m);
    // value_or covers a listing that yields no value, which counts as nothing linked.
    EXPECT_EQ(qio::mount_list(*mem, "/tmp").value_or(std::vector<qio::Ent>{}).size(), 0u);
    EXPECT_EQ(std::string(block.begin(), block.end()), bytes);  // the block is the caller's, untouched

    // A refused archive from memory leaves no memory file behind either.
    std::vector<uint8_t> junk(100, 'j');
    EXPECT_EQ(qio::mount_zip_from_data(ctx, "junk", junk), nullptr);
    EXPECT_EQ(qio::mount_list(*mem, "/tmp").value_or(std::vector<qio::Ent>{}).size(), 0u);

    // A 22-byte empty archive mounts as an empty directory.
    std::vector<uint8_t> empty{0x50, 0x4B, 0x05, 0x06};
    // Adds 18 zero bytes to the signature, which makes the complete 22-byte end record.
    empty.resize(22);
    m = qio::mount_zip_from_data(ctx, "empty", empty);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(names(m, "."), std::vector<std::string>{});
    unmount(m);
}

// Unlike the malformed archives further down, an archive with bad names still mounts. The six bad
// records are left out one by one and the good one stays usable.
TEST_F(Zip, UnsafeNamesAreKeptOutOfTheMount) {
    Zip_Builder b;
    b.add("../escape.txt", "x");
    b.add("/etc/passwd", "x");
    b.add("a\\b.txt", "x");
    // The explicit length keeps the NUL and the four letters behind it; without it the name would
    // be a harmless "nul".
    b.add(std::string("nul\0name", 8), "x");
    b.add("", "x");
    b.add("dir//twice", "x");
    b.add("ok.txt", "fine");
    const std::string path = tmp / "names.zip";
    pyr_test::write_file(path, b.bytes());
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    // No directory "dir" shows up either: a record that is left out adds nothing to the tree.
    EXPECT_EQ(names(m, "."), std::vector<std::string>{"ok.txt"});
    EXPECT_EQ(archive(m).entries.size(), 1u);
    EXPECT_FALSE(qio::mount_query(*m, "/etc/passwd"));
    EXPECT_FALSE(qio::mount_query(*m, "../escape.txt"));
    EXPECT_EQ(read(m, "ok.txt"), "fine");
    unmount(m);
}

// Archives that must be refused at mount, without a crash or anything left open.
TEST_F(Zip, MalformedArchivesAreRefusedWhole) {
    // Every case starts from a fresh copy of this small archive and damages one thing. Entry 0 is
    // stored and entry 1 deflated. The one-byte comment makes the end record and its comment 23
    // bytes, a number several cases count with.
    auto base = [] {
        Zip_Builder b;
        b.add("one.txt", "first entry");
        b.add("two.txt", compressible(4000), true);
        b.comment = "c";
        return b;
    };
    struct Case {
        const char* label;
        // Builds the archive when the case's turn comes. The lambdas may hold base by reference
        // because they run only inside this test.
        std::function<std::string()> make;
    };
    std::vector<Case> cases = {
        {"data descriptor",
         [&] {
             Zip_Builder b = base();
             auto& e = b.entries[1];
             // Flag bit 3 says that the checksum and sizes follow the data. As in a streamed
             // archive, the local header holds zeros while the central record has the true values.
             e.local.flags = e.central.flags = 8;
             e.local.crc32 = e.local.compressed_size = e.local.uncompressed_size = 0;
             std::string s = b.bytes();
             return s;
         }},
        {"data descriptor flag with sizes",
         [&] {
             Zip_Builder b = base();
             // Here all sizes are in place, so the flag alone has to be enough for the refusal.
             b.entries[0].local.flags = b.entries[0].central.flags = 8;
             return b.bytes();
         }},
        {"encrypted",
         [&] {
             Zip_Builder b = base();
             b.entries[0].local.flags = b.entries[0].central.flags = 1;
             return b.bytes();
         }},
        {"zip64 sizes",
         [&] {
             Zip_Builder b = base();
             // In zip64 an all-ones field means that the true value is kept elsewhere. The next
             // two cases do the same with the record count and the directory offset.
             b.entries[0].local.compressed_size = b.entries[0].local.uncompressed_size = 0xFFFFFFFF;
             b.entries[0].central.compressed_size = b.entries[0].central.uncompressed_size = 0xFFFFFFFF;
             return b.bytes();
         }},
        {"zip64 count",
         [&] {
             Zip_Builder b = base();
             b.end_hook = [](qio::Zip_End_Record& e) { e.disk_records = e.total_records = 0xFFFF; };
             return b.bytes();
         }},
        {"zip64 offset",
         [&] {
             Zip_Builder b = base();
             b.end_hook = [](qio::Zip_End_Record& e) { e.central_offset = 0xFFFFFFFF; };
             return b.bytes();
         }},
        {"bzip2 method",
         [&] {
             Zip_Builder b = base();
             b.entries[1].local.method = b.entries[1].central.method = 12;
             return b.bytes();
         }},
        {"method 1",
         [&] {
             Zip_Builder b = base();
             b.entries[0].local.method = b.entries[0].central.method = 1;
             return b.bytes();
         }},
        {"name of 4097 bytes",
         [&] {
             Zip_Builder b = base();
             b.add(std::string(4097, 'n'), "long");
             return b.bytes();
         }},
        {"count mismatch",
         [&] {
             Zip_Builder b = base();
             // The total stays at 2, so the two counts of the end record contradict each other.
             b.end_hook = [](qio::Zip_End_Record& e) { e.disk_records = 1; };
             return b.bytes();
         }},
        {"more records than written",
         [&] {
             Zip_Builder b = base();
             // Both counts agree this time, so the error shows only when a third record is looked
             // for where the end record already begins.
             b.end_hook = [](qio::Zip_End_Record& e) { e.disk_records = e.total_records = 3; };
             return b.bytes();
         }},
        {"central offset past the end record",
         [&] {
             Zip_Builder b = base();
             b.end_hook = [](qio::Zip_End_Record& e) { e.central_offset += 1000; };
             return b.bytes();
         }},
        {"local header disagrees",
         [&] {
             Zip_Builder b = base();
             // Changes the local copy alone, so the refusal has to come from comparing it with the
             // central record.
             b.entries[0].local.crc32 ^= 1;
             return b.bytes();
         }},
        {"wrong local signature",
         [&] {
             Zip_Builder b = base();
             b.entries[1].local.signature = 0x04034b51;
             return b.bytes();
         }},
        {"stored sizes differ",
         [&] {
             Zip_Builder b = base();
             // Stored data has equal sizes by definition, but this entry of 11 bytes now claims 3.
             // Both headers carry the wrong value, so they do not contradict each other.
             b.entries[0].local.compressed_size = b.entries[0].central.compressed_size = 3;
             return b.bytes();
         }},
        {"data runs into the central directory",
         [&] {
             Zip_Builder b = base();
             auto& e = b.entries[1];
             // Raises both copies by 40 so that the headers still agree. This is the last entry,
             // and the central directory starts right behind its data.
             e.local.compressed_size = e.central.compressed_size = e.local.compressed_size + 40;
             return b.bytes();
         }},
        {"local header offset inside the central directory",
         [&] {
             Zip_Builder b = base();
             const std::string ok = b.bytes();
             // 30 bytes from the end is 7 bytes before the end record, which is where the name
             // "two.txt" in the last central record begins.
             b.entries[1].central.local_offset = static_cast<uint32_t>(ok.size() - 30);
             return b.bytes();
         }},
        {"central record runs into the end record",
         [&] {
             Zip_Builder b = base();
             b.entries[1].comment = "x";
             std::string s = b.bytes();
             // Claim a longer comment than the record has room for.
             const size_t cd = s.size() - 22 - 1 - (46 + 7 + 1);
             // Byte 32 is the low byte of the comment length. It claims 60 bytes where there is 1,
             // and only 23 more follow in the whole file.
             s[cd + 32] = 60;
             return s;
         }},
        {"no end record", [&] { return base().bytes().substr(0, base().bytes().size() - 23); }},
        {"not an archive", [] { return random_bytes(3000, 5); }},
    };
    // Truncations at several places of a valid archive, after which the end
    // record is put back so that the cut is found by the record checks.
    const std::string valid = base().bytes();
    // A cut at 10 falls inside the first local header of 30 bytes, and one at 31 inside the name
    // after it. Size - 70 lies within the central directory, whose two records of 53 bytes start
    // 129 bytes before the end.
    for (size_t cut : {size_t(10), size_t(31), size_t(60), valid.size() / 2, valid.size() - 70}) {
        // cut is captured by value because the loop variable is gone by the time make runs.
        cases.push_back({"truncated", [valid, cut] {
                             const size_t end_at = valid.size() - 23;  // end record + 1-byte comment
                             return valid.substr(0, cut) + valid.substr(end_at);
                         }});
        cases.push_back({"cut short", [valid, cut] { return valid.substr(0, cut); }});
    }

    const std::string path = tmp / "bad.zip";
    pyr_test::write_file(path, valid);
    // The undamaged archive has to mount first; otherwise the refusals below could have a cause
    // that all cases share.
    qio::Mount* good = qio::mount_zip_from_path(ctx, path, "good", RW_FLAGS);
    ASSERT_NE(good, nullptr);
    unmount(good);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string bytes = c.make();
        pyr_test::write_file(path, bytes);
        EXPECT_EQ(qio::mount_zip_from_path(ctx, path, "bad", RW_FLAGS), nullptr);
        std::vector<uint8_t> block(bytes.begin(), bytes.end());
        // The same bytes also go through the memory route. Every case reuses the name "bad", and
        // the checks after the loop make sure that no link or open file stays behind.
        EXPECT_EQ(qio::mount_zip_from_data(ctx, "bad", block), nullptr);
        EXPECT_EQ(pyr_test::read_file(path), bytes);  // refused, never repaired
    }
    EXPECT_EQ(sys_open_files(), 0u);
    EXPECT_EQ(qio::mount_list(*mem, "/tmp").value_or(std::vector<qio::Ent>{}).size(), 0u);
    // bad.zip is in the list because the file of the last case is still there.
    EXPECT_EQ(leftovers(tmp.str(), {"bad.zip", "exe", "cwd", "home"}), std::vector<std::string>{});

    // A name of exactly 4096 bytes is fine.
    Zip_Builder b = base();
    b.add(std::string(4096, 'n'), "long");
    pyr_test::write_file(path, b.bytes());
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "long", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(read(m, std::string(4096, 'n')), "long");
    unmount(m);
}

// Entry data is only decoded at open: a bad entry fails its open alone.
TEST_F(Zip, BadDeflateDataFailsTheOpenAndNothingElse) {
    Zip_Builder b;
    b.add("good.txt", "still readable");
    // A bomb: 10 MiB of zeros that claims to be 1000 bytes.
    auto& bomb = b.add("bomb.bin", std::string(10 << 20, '\0'), true);
    // The claim is changed in both headers, so mounting finds no contradiction. Only decoding can
    // notice that the output goes beyond 1000 bytes.
    bomb.local.uncompressed_size = bomb.central.uncompressed_size = 1000;
    // Garbage that is no DEFLATE stream.
    auto& junk = b.add("junk.bin", "x", false);
    junk.payload = random_bytes(64, 9);
    // The lowest bit of 0xFF marks a final block and the next two give its type, here 3, so
    // decoding fails at the very first block.
    junk.payload[0] = static_cast<char>(0xFF);  // reserved block type 3
    junk.local.method = junk.central.method = 8;
    // The size must match the 64 bytes of payload; otherwise the archive could be refused at mount
    // and the decoder never be reached.
    junk.local.compressed_size = junk.central.compressed_size = 64;
    // A stream cut short before its end.
    auto& cut = b.add("cut.txt", compressible(50'000), true);
    cut.payload.resize(cut.payload.size() / 2);
    // The compressed size follows the shortened data, while the uncompressed size still says
    // 50000. The stream just stops before its final block is complete.
    cut.local.compressed_size = cut.central.compressed_size = static_cast<uint32_t>(cut.payload.size());
    // Shorter output than declared is accepted as it decodes.
    auto& shorter = b.add("short.txt", "twelve bytes", true);
    // Twelve bytes decode from a complete stream although 100 are declared. Too little output is
    // accepted, whereas the bomb's excess is not.
    shorter.local.uncompressed_size = shorter.central.uncompressed_size = 100;
    // An empty file some writers store as DEFLATE with no data at all.
    auto& none = b.add("none.txt", "");
    // The compressed size is 0, so there is not even an end-of-stream mark. This must open as an
    // empty file and not be taken for a stream cut short.
    none.local.method = none.central.method = 8;
    const std::string path = tmp / "bomb.zip";
    pyr_test::write_file(path, b.bytes());

    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    // Counted after mounting, because the mounted archive keeps its own file open; only what the
    // failed opens leave behind would change the number.
    const uint64_t open_before = sys_open_files();
    for (const char* name : {"bomb.bin", "junk.bin", "cut.txt"}) {
        EXPECT_FALSE(qio::stream_open_file_on(ctx, *m, name, READ)) << name;
        // Read again after each failure, to show that a failed open leaves the mount itself
        // working.
        EXPECT_EQ(read(m, "good.txt"), "still readable") << "after " << name;
    }
    EXPECT_EQ(read(m, "short.txt"), "twelve bytes");
    EXPECT_EQ(read(m, "none.txt"), "");
    EXPECT_EQ(sys_open_files(), open_before);  // every temporary file closed and gone
    unmount(m);
}

}  // namespace zip_mount_test
}  // namespace
