// Changing mounted archives: writing entries back, replacing, removing and
// renaming them, failures half-way, limits, and the archives that result as
// `unzip -t` and Python's zipfile see them.

#include "zip_fixtures.hpp"

#include <sys/stat.h>

#include <thread>

namespace {
namespace zip_write_test {

using namespace zip_test;
using qio::Ent_Kind;

// Low byte first, as ZIP stores its integers: le16(9) gives the bytes 09 00.
std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// The low half goes first, so le32(0x04034b50) gives 50 4B 03 04, which is "PK" followed by 3 and
// 4.
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v)) + le16(static_cast<uint16_t>(v >> 16)); }

// Stores `content` as entry `name` with a chosen time, as the close does.
bool store(qio::Context& ctx, qio::Zip_Archive& a, std::string_view name, std::string_view content, int64_t mtime) {
    qio::Stream_Ptr s = qio::stream_temp(ctx);
    if (!s || !qio::stream_write(*s, content.data(), content.size())) return false;
    bool stored;
    {
        // Both callers of zip_write_unlocked in these tests hold the archive's mutex around the
        // call. The guard has its own block, so the lock is released before the temporary stream
        // is closed.
        qts::Mutex_Guard g(a.mutex);
        stored = qio::zip_write_unlocked(a, name, *s, mtime);
    }
    qio::stream_close(s);
    return stored;
}

std::vector<Py_Entry> python_entries(const std::string& archive) {
    std::string error;
    // An ASSERT cannot be used in a function that returns a value. A failed read is therefore
    // recorded here and yields an empty list, which the caller then compares, instead of
    // dereferencing an empty optional.
    auto entries = python_read(archive, &error);
    EXPECT_TRUE(entries) << error;
    return entries.value_or(std::vector<Py_Entry>{});
}

TEST_F(Zip, WriteBackLaysOutTheArchiveByteForByte) {
    const std::string path = tmp / "layout.zip";
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RWC);
    ASSERT_NE(m, nullptr);
    // An odd second plus 123 ns, so that both parts are lost when the time passes through the
    // two-second resolution of the archive's time field.
    const int64_t t1 = int64_t(1700000001) * 1'000'000'000 + 123;  // 2023-11-14 22:13:21 UTC
    ASSERT_TRUE(store(ctx, archive(m), "a", "hello", t1));
    const qio::Zip_Entry& e = archive(m).entries.at("a");
    // The offset points at the content, not at the local header: 30 fixed header bytes plus the
    // one-byte name "a".
    EXPECT_EQ(e.offset, 31);
    EXPECT_EQ(e.compressed_size, 5);
    EXPECT_EQ(e.uncompressed_size, 5);
    EXPECT_FALSE(e.deflated);
    EXPECT_EQ(e.mtime, t1);  // exact until the archive is read again

    // The year counts from 1980 in the top seven bits, then four bits of month and five of day: 43
    // << 9 | 11 << 5 | 14 is 0x576E.
    const uint16_t date = static_cast<uint16_t>(((2023 - 1980) << 9) | (11 << 5) | 14);
    // Seconds are kept in halves: 21 / 2 is 10, which reads back as 20. The whole field is 0xB1AA,
    // with the hour taken in UTC.
    const uint16_t time = static_cast<uint16_t>((22 << 11) | (13 << 5) | (21 / 2));
    const uint32_t crc = crc_of("hello");
    // The 30 fixed bytes of the local header. Method 0 means stored, so the two sizes are both 5,
    // and the CRC and sizes stand here in full rather than in a descriptor behind the data.
    const std::string local = le32(0x04034b50) + le16(0) + le16(0) + le16(0) + le16(time) + le16(date) + le32(crc) +
                              le32(5) + le32(5) + le16(1) + le16(0);
    // The 46 fixed bytes of the central record. The last field is the offset of the local header,
    // 0 because this entry opens the file.
    const std::string central = le32(0x02014b50) + le16(0) + le16(0) + le16(0) + le16(0) + le16(time) + le16(date) +
                                le32(crc) + le32(5) + le32(5) + le16(1) + le16(0) + le16(0) + le16(0) + le16(0) +
                                le32(0) + le32(0);
    // One record, a central directory of 46 + 1 = 47 bytes, and its offset 30 + 1 + 5 = 36. With
    // the 22 bytes of this record the file comes to 36 + 47 + 22 = 105.
    const std::string end = le32(0x06054b50) + le16(0) + le16(0) + le16(1) + le16(1) + le32(47) + le32(36) + le16(0);
    const std::string expected = local + "a" + "hello" + central + "a" + end;
    ASSERT_EQ(expected.size(), 105u);
    unmount(m);
    EXPECT_EQ(pyr_test::read_file(path), expected);

    // A second entry goes where the first central record stood.
    m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(archive(m).entries.at("a").mtime, int64_t(1700000000) * 1'000'000'000);  // rounded to even seconds
    ASSERT_TRUE(store(ctx, archive(m), "b", "xyz", t1));
    unmount(m);
    const std::string two = pyr_test::read_file(path);
    // The second entry adds a local header, name and content (34 bytes) and a central record with
    // its name (47 bytes), giving 186 in total.
    ASSERT_EQ(two.size(), 105u + 30 + 1 + 3 + 46 + 1);
    // The first entry's header, name and content take 36 bytes and must not be touched by the
    // second write.
    EXPECT_EQ(two.substr(0, 36), expected.substr(0, 36));
    EXPECT_EQ(two.substr(36, 4), le32(0x04034b50));
    EXPECT_EQ(two.substr(36 + 31, 3), "xyz");
    // The central directory has moved from 36 to 36 + 34 = 70, past the new entry.
    EXPECT_EQ(two.substr(70, 47), central + "a");  // the old central record, unchanged
    // The record for "b" follows the 47 bytes of the one for "a": 70 + 47 = 117.
    const auto second = qio::Zip_Central_Record::decode(reinterpret_cast<const uint8_t*>(two.data() + 117));
    EXPECT_EQ(second.local_offset, 36u);
    // Stepping back 22 bytes finds the end record because this archive has no comment behind it.
    const auto end2 = qio::Zip_End_Record::decode(reinterpret_cast<const uint8_t*>(two.data() + two.size() - 22));
    EXPECT_EQ(end2.total_records, 2);
    EXPECT_EQ(end2.central_size, 94u);
    EXPECT_EQ(end2.central_offset, 70u);
    EXPECT_TRUE(unzip_accepts(path));
}

TEST_F(Zip, WrittenArchivesPassUnzipAndPythonAndReadBack) {
    // Start from an archive of the zip tool with a comment and DEFLATE entries.
    const std::string src = tmp / "src";
    std::filesystem::create_directories(src);
    pyr_test::write_file(src + "/log.txt", compressible(200'000));
    pyr_test::write_file(src + "/raw.bin", random_bytes(3000, 4));
    const std::string comment_file = tmp / "comment";
    pyr_test::write_file(comment_file, "program cache");
    const std::string path = tmp / "cache.zip";
    // With -z the zip tool takes the archive comment from standard input, which is why the comment
    // is first written to a file.
    ASSERT_EQ(run({"zip", "-q", "-9", "-z", path, "log.txt", "raw.bin"}, src, comment_file).status, 0);

    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    const std::string big = random_bytes(1 << 20, 5);
    // One call makes both levels. The directory has to exist before a file is written into it.
    ASSERT_TRUE(qio::mount_mkdir(*m, "dir/nested"));
    EXPECT_TRUE(write(m, "dir/nested/big.bin", big));
    EXPECT_TRUE(write(m, "a.txt", "alpha"));
    qio::Stream_Ptr empty = qio::stream_open_file_on(ctx, *m, "empty", WC);  // closed unwritten: an empty entry
    ASSERT_TRUE(empty);
    qio::stream_close(empty);
    EXPECT_EQ(read(m, "dir/nested/big.bin"), big);
    // The listing runs from the newest name to the oldest, the reverse of the order in the
    // archive, and marks directories with a slash.
    EXPECT_EQ(names(m, "."), (std::vector<std::string>{"empty", "a.txt", "dir/", "raw.bin", "log.txt"}));
    unmount(m);

    EXPECT_TRUE(unzip_accepts(path));
    // Entries already there keep their place and method, so log.txt stays DEFLATE (8). New ones
    // follow in the order they were closed and are stored (0). The directories made above get no
    // records of their own.
    const std::vector<Py_Entry> expected = {
        {"log.txt", 8, compressible(200'000)},
        {"raw.bin", 0, random_bytes(3000, 4)},
        {"dir/nested/big.bin", 0, big},
        {"a.txt", 0, "alpha"},
        {"empty", 0, ""},
    };
    EXPECT_EQ(python_entries(path), expected);
    const std::string bytes = pyr_test::read_file(path);
    // The comment is 13 bytes long and must still end the file after the central directory and end
    // record were rewritten.
    EXPECT_EQ(bytes.substr(bytes.size() - 13), "program cache");

    m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    for (const Py_Entry& e : expected) EXPECT_EQ(read(m, e.name), e.data) << e.name;
    // After a remount the time comes from the archive's own field, so it is a whole number of
    // two-second steps.
    EXPECT_EQ(archive(m).entries.at("a.txt").mtime % 2'000'000'000, 0);
    unmount(m);
    EXPECT_EQ(sys_open_files(), 0u);
}

TEST_F(Zip, WritingAnExistingNameReplacesItsContent) {
    const std::string path = tmp / "replace.zip";
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RWC);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(write(m, "f", "one"));
    ASSERT_TRUE(write(m, "keep", "kept"));
    ASSERT_TRUE(write(m, "f", "two, and longer"));
    EXPECT_EQ(read(m, "f"), "two, and longer");

    // READ|WRITE changes the loaded content; opened and left alone, nothing is stored.
    qio::Stream_Ptr s = qio::stream_open_file_on(ctx, *m, "f", RW_FLAGS);
    ASSERT_TRUE(s);
    // The content "two, and longer" is 15 bytes long, so this write appends the "!".
    ASSERT_TRUE(qio::stream_seek(*s, 15));
    ASSERT_TRUE(qio::stream_write(*s, "!", 1));
    qio::stream_close(s);
    unmount(m);
    // Taken after the changed stream was stored. The comparison further down then shows that
    // opening "keep" for writing and closing it unchanged leaves every byte as it was.
    const std::string before = pyr_test::read_file(path);
    m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    s = qio::stream_open_file_on(ctx, *m, "keep", RW_FLAGS);
    ASSERT_TRUE(s);
    qio::stream_close(s);
    EXPECT_EQ(read(m, "f"), "two, and longer!");
    EXPECT_EQ(read(m, "keep"), "kept");
    unmount(m);
    EXPECT_EQ(pyr_test::read_file(path), before);

    EXPECT_TRUE(unzip_accepts(path));
    // A replaced entry gives up its old place and goes to the end, so "f" now follows "keep"
    // although it was written first.
    EXPECT_EQ(python_entries(path), (std::vector<Py_Entry>{{"keep", 0, "kept"}, {"f", 0, "two, and longer!"}}));
    // A shorter replacement: the archive ends where its new end record ends.
    m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    // Replacing with empty content must leave a valid zero-length entry, not remove the name. This
    // time "keep" moves behind "f".
    ASSERT_TRUE(write(m, "keep", ""));
    unmount(m);
    EXPECT_TRUE(unzip_accepts(path));
    EXPECT_EQ(python_entries(path), (std::vector<Py_Entry>{{"f", 0, "two, and longer!"}, {"keep", 0, ""}}));
}

TEST_F(Zip, MountsWithoutWriteRefuseEveryChange) {
    Zip_Builder b;
    b.add("a.txt", "alpha");
    const std::string path = tmp / "ro.zip";
    const std::string bytes = b.bytes();
    pyr_test::write_file(path, bytes);
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", READ);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(m->flags.has(qio::Mount_Flag::WRITE));
    EXPECT_EQ(read(m, "a.txt"), "alpha");
    EXPECT_FALSE(qio::stream_open_file_on(ctx, *m, "b.txt", WC));
    // The same entry was just read without trouble: it is the request to write that is refused,
    // even for a file that exists.
    EXPECT_FALSE(qio::stream_open_file_on(ctx, *m, "a.txt", RW_FLAGS));
    EXPECT_FALSE(qio::mount_remove(*m, "a.txt"));
    EXPECT_FALSE(qio::mount_rename(*m, "a.txt", "b.txt"));
    EXPECT_FALSE(qio::mount_mkdir(*m, "d"));
    EXPECT_FALSE(qio::mount_rmdir(*m, "d"));
    unmount(m);
    EXPECT_EQ(pyr_test::read_file(path), bytes);
}

// Shared archive for the removal tests. Its trailing comment shows whether a rebuild carries the
// end of the file over, and its DEFLATE entry whether compressed data survives as it is.
class Zip_Removal : public Zip {
protected:
    // Three entries by the zip tool, one of them DEFLATE, with a comment.
    std::string make_tool_archive(const std::string& path) {
        const std::string src = tmp / "src";
        std::filesystem::create_directories(src + "/d");
        pyr_test::write_file(src + "/one.txt", "first");
        pyr_test::write_file(src + "/d/two.txt", compressible(50'000));
        pyr_test::write_file(src + "/three.bin", random_bytes(4000, 6));
        const std::string comment_file = tmp / "comment";
        pyr_test::write_file(comment_file, "downloads");
        // The order of the names is the order of the entries. Tests rely on it when they index the
        // result, as with before[1] for d/two.txt.
        const Run_Result r =
            run({"zip", "-q", "-9", "-z", path, "one.txt", "d/two.txt", "three.bin"}, src, comment_file);
        EXPECT_EQ(r.status, 0) << r.output;
        return pyr_test::read_file(path);
    }
    // The caller must pass the exact length of the archive comment, 9 for "downloads", since the
    // record is found by stepping back over it and the 22 fixed bytes.
    static qio::Zip_End_Record end_of(const std::string& bytes, size_t comment) {
        return qio::Zip_End_Record::decode(
            reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size() - 22 - comment));
    }
};

TEST_F(Zip_Removal, RemovingOneEntryKeepsTheOthersAsTheyWere) {
    const std::string path = tmp / "r.zip";
    const std::string original = make_tool_archive(path);
    const std::vector<Py_Entry> before = python_entries(path);
    ASSERT_EQ(before.size(), 3u);
    // The test needs one compressed entry. Were it stored, the later checks could not tell copying
    // from recompressing.
    ASSERT_EQ(before[1].method, 8);

    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    const int64_t two_time = archive(m).entries.at("d/two.txt").mtime;
    // The leading "./" is dropped when the path is looked up, so this removes the entry named
    // "one.txt".
    EXPECT_TRUE(qio::mount_remove(*m, "./one.txt"));
    EXPECT_FALSE(qio::mount_query(*m, "one.txt"));
    EXPECT_EQ(read(m, "d/two.txt"), compressible(50'000));
    // A removal carries the remaining entries over in their compressed form, unlike a rename,
    // which writes its entry anew as stored.
    EXPECT_TRUE(archive(m).entries.at("d/two.txt").deflated);
    EXPECT_EQ(archive(m).entries.at("d/two.txt").mtime, two_time);
    EXPECT_EQ(sys_open_files(), 1u);  // the archive itself; the rebuilt file is closed
    unmount(m);

    EXPECT_TRUE(unzip_accepts(path));
    EXPECT_EQ(python_entries(path), (std::vector<Py_Entry>{before[1], before[2]}));
    const std::string after = pyr_test::read_file(path);
    const auto old_end = end_of(original, 9);
    const auto new_end = end_of(after, 9);
    EXPECT_EQ(new_end.total_records, old_end.total_records - 1);
    EXPECT_EQ(new_end.disk_records, old_end.disk_records - 1);
    EXPECT_EQ(after.substr(after.size() - 9), "downloads");
    // These names are expected in the folder after the test's own steps. Anything beyond them,
    // such as a rebuilt file that was not renamed over the archive, fails the check.
    EXPECT_EQ(leftovers(tmp.str(), {"r.zip", "src", "comment", "exe", "cwd", "home"}), std::vector<std::string>{});
}

TEST_F(Zip_Removal, RemovingKeepsTheArchivesModeAndItsSymbolicLink) {
    const std::string path = tmp / "private.zip";
    make_tool_archive(path);
    // A rebuilt archive is a new file, which would come with its own mode. One that its owner had
    // closed to others must not become readable through a removal.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(qio::mount_remove(*m, "one.txt"));
    unmount(m);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An archive reached through a link: the target is rebuilt, the link stays.
    std::filesystem::create_directories(tmp / "real");
    const std::string target = tmp / "real/target.zip", link = tmp / "link.zip";
    make_tool_archive(target);
    std::filesystem::create_symlink(target, link);
    m = qio::mount_zip_from_path(ctx, link, "l", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(qio::mount_remove(*m, "d/two.txt"));
    EXPECT_FALSE(qio::mount_query(*m, "d/two.txt"));
    EXPECT_EQ(read(m, "three.bin"), random_bytes(4000, 6));
    unmount(m);
    // Renaming the rebuilt file onto the link's own path would replace the link with a regular
    // file and leave the target unchanged.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(unzip_accepts(target));
    const auto entries = python_entries(target);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "one.txt");
    EXPECT_EQ(entries[1].name, "three.bin");
    // Looks beside the target rather than beside the link, since that is the folder the rebuilt
    // file has to share for its rename.
    EXPECT_EQ(leftovers(tmp / "real", {"target.zip"}), std::vector<std::string>{});
}

TEST_F(Zip_Removal, RemovingTheLastEntryLeavesAnEmptyArchiveWithItsComment) {
    const std::string path = tmp / "r.zip";
    make_tool_archive(path);
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    for (const char* name : {"one.txt", "d/two.txt", "three.bin"}) EXPECT_TRUE(qio::mount_remove(*m, name)) << name;
    EXPECT_EQ(names(m, "."), std::vector<std::string>{});
    unmount(m);
    // What remains is one end record: signature, 16 zero bytes for the counts, size and offset,
    // and the comment length 9. The comment follows, 31 bytes in all.
    EXPECT_EQ(pyr_test::read_file(path), std::string("PK\x05\x06", 4) + std::string(16, '\0') + le16(9) + "downloads");
}

TEST_F(Zip_Removal, RemovingWhatHasNoRecordDropsNothing) {
    const std::string path = tmp / "r.zip";
    const std::string original = make_tool_archive(path);
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(qio::mount_remove(*m, "missing"));
    // Part of a name must not match: "d/two" is a prefix of the entry "d/two.txt".
    EXPECT_FALSE(qio::mount_remove(*m, "d/two"));
    EXPECT_EQ(leftovers(tmp.str(), {"r.zip", "src", "comment", "exe", "cwd", "home"}), std::vector<std::string>{});
    unmount(m);
    EXPECT_EQ(pyr_test::read_file(path), original);

    // A directory, implied or recorded, and the root: the archive is
    // rebuilt with every entry; a directory made in memory is gone after.
    m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(qio::mount_mkdir(*m, "made"));
    // Removing a directory or the root reports success, yet no entry under it may be lost.
    for (const char* dir : {"d", ".", ""}) EXPECT_TRUE(qio::mount_remove(*m, dir)) << dir;
    // No record names "d". It comes back because d/two.txt implies it, whereas "made" has nothing
    // in the archive to bring it back.
    EXPECT_EQ(qio::mount_query(*m, "d"), Ent_Kind::DIRECTORY);
    EXPECT_FALSE(qio::mount_query(*m, "made"));
    unmount(m);
    EXPECT_TRUE(unzip_accepts(path));
    EXPECT_EQ(python_entries(path).size(), 3u);
}

// A rename cannot cross file systems, so a rebuilt file made in /tmp could not take the place of
// an archive in /dev/shm. The removal works here because the new file is made next to the archive.
TEST_F(Zip_Removal, RebuildsBesideAnArchiveOnAnotherFileSystem) {
    ASSERT_TRUE(std::filesystem::is_directory("/dev/shm"));
    char dir_template[] = "/dev/shm/pyrelith-zip-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    // The folder lies outside the fixture's own temporary one, so this destructor removes it on
    // every return, including a failed ASSERT or the skip below.
    struct Cleanup {
        std::string dir;
        ~Cleanup() { std::filesystem::remove_all(dir); }
    } cleanup{dir};
    struct stat shm_stat {
    }, tmp_stat{};
    ASSERT_EQ(::stat(dir.c_str(), &shm_stat), 0);
    ASSERT_EQ(::stat("/tmp", &tmp_stat), 0);
    // On a single file system the rename would succeed from either place, and the test would show
    // nothing.
    if (shm_stat.st_dev == tmp_stat.st_dev) GTEST_SKIP() << "/dev/shm and /tmp are one file system here";

    const std::string path = dir + "/cache.zip";
    make_tool_archive(path);
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(write(m, "new.txt", "added"));
    EXPECT_TRUE(qio::mount_remove(*m, "three.bin"));
    EXPECT_EQ(read(m, "new.txt"), "added");
    unmount(m);
    EXPECT_TRUE(unzip_accepts(path));
    const auto entries = python_entries(path);
    ASSERT_EQ(entries.size(), 3u);
    // With three.bin gone, the entry written through the mount moves up to the third place.
    EXPECT_EQ(entries[2], (Py_Entry{"new.txt", 0, "added"}));
    EXPECT_EQ(leftovers(dir, {"cache.zip"}), std::vector<std::string>{});
}

// An archive on a backend whose renames or writes fail on request.
class Zip_Faults : public Zip {
protected:
    // The backend's files by name, held in memory, together with its failure switches. The mount
    // keeps a pointer to it, so it has to outlive the mounts that use it.
    Faulty_State state;
    qio::Mount* faulty = nullptr;
    qio::Mount* z = nullptr;
    std::string original;

    // Builds two layers: the archive's bytes sit in the faulty backend, a stream opened there
    // reaches them, and the zip mount works on that stream. Faults set in the state therefore
    // strike beneath the zip code.
    void SetUp() override {
        Zip::SetUp();
        Zip_Builder b;
        b.add("a.txt", "alpha");
        b.add("b.txt", compressible(9000), true);
        b.comment = "note";
        original = b.bytes();
        state.files["arc.zip"] = original;
        faulty = qio::mount(ctx, "faulty", RW, faulty_operations(), {{}, static_cast<void*>(&state)});
        ASSERT_NE(faulty, nullptr);
        qio::Stream_Ptr s = qio::stream_open_file_on(ctx, *faulty, "arc.zip", RW_FLAGS);
        ASSERT_TRUE(s);
        // Releasing the pointer hands the open stream to the zip mount, so it is not closed when
        // this function ends.
        z = qio::mount(ctx, "z", RW, qio::MOUNT_ZIP, {RW_FLAGS, static_cast<void*>(s.release())});
        ASSERT_NE(z, nullptr);
    }
    void TearDown() override {
        // The zip mount goes first, while the backend and the state under its stream still exist.
        unmount(z);
        Zip::TearDown();
    }
    // What other tools make of the archive's bytes now.
    std::vector<Py_Entry> external_view() {
        // The tools need a real file, so the bytes are copied out of the backend first.
        const std::string path = tmp / "copy.zip";
        pyr_test::write_file(path, state.files["arc.zip"]);
        EXPECT_TRUE(unzip_accepts(path));
        return python_entries(path);
    }
};

TEST_F(Zip_Faults, AFailedRenameKeepsTheOldArchiveMounted) {
    state.fail_rename = true;
    EXPECT_FALSE(qio::mount_remove(*z, "a.txt"));
    EXPECT_EQ(state.files.size(), 1u);  // the rebuilt file is gone again
    EXPECT_EQ(state.files["arc.zip"], original);
    EXPECT_EQ(read(z, "a.txt"), "alpha");
    EXPECT_EQ(read(z, "b.txt"), compressible(9000));

    // The second try runs on the same mount, which shows that the failed one left it fit for
    // further changes.
    state.fail_rename = false;
    EXPECT_TRUE(qio::mount_remove(*z, "a.txt"));
    EXPECT_EQ(state.files.size(), 1u);
    EXPECT_EQ(read(z, "b.txt"), compressible(9000));
    EXPECT_EQ(external_view(), (std::vector<Py_Entry>{{"b.txt", 8, compressible(9000)}}));
}

TEST_F(Zip_Faults, AWriteBackFailingAnywhereRestoresTheCentralDirectory) {
    // Fail the first, second, ... write of a write-back until one gets through.
    const std::string content = random_bytes(600'000, 8);  // several copy chunks
    int64_t failing = 0;
    for (;; ++failing) {
        // Ends the test if the faults never stop, so a broken write-back cannot loop for ever.
        ASSERT_LT(failing, 100);
        state.writes = 0;
        // Lets this many writes pass and fails the next: 0 strikes the first write, 1 the second.
        // The value reads -1 once the fault has struck, which is how the loop tells a failed round
        // from a finished one.
        state.writes_before_failure = failing;
        const bool stored = write(z, "c.bin", content);
        const bool failed = state.writes_before_failure == -1;
        EXPECT_EQ(stored, !failed) << "the close reports whether the entry was stored";
        if (!failed) break;
        SCOPED_TRACE(failing);
        // Each failed round must restore the exact bytes, including the central directory that the
        // new entry was written over. The next round then starts from the same archive.
        EXPECT_EQ(state.files["arc.zip"], original);
        EXPECT_FALSE(qio::mount_query(*z, "c.bin"));
        EXPECT_EQ(read(z, "a.txt"), "alpha");  // the mount goes on working
    }
    // Shows that the fault struck at more than five different points, so the content really went
    // out in several pieces.
    EXPECT_GT(failing, 5);
    // The successful round leaves the fault armed with unused writes, so it is switched off before
    // going on.
    state.writes_before_failure = -1;
    EXPECT_EQ(read(z, "c.bin"), content);
    EXPECT_EQ(external_view(),
              (std::vector<Py_Entry>{{"a.txt", 0, "alpha"}, {"b.txt", 8, compressible(9000)}, {"c.bin", 0, content}}));

    // A replacing write that fails keeps the old entry, too.
    const std::string now = state.files["arc.zip"];
    state.writes = 0;
    // Two writes pass and the third fails, after the replacement has begun to reach the file.
    state.writes_before_failure = 2;
    EXPECT_FALSE(write(z, "a.txt", "replacement"));
    EXPECT_EQ(state.files["arc.zip"], now);
    EXPECT_EQ(read(z, "a.txt"), "alpha");
}

TEST_F(Zip, WriteBacksBeyondTheFormatsLimitsAreRefused) {
    // 65,534 entries is the most: one more would read as a ZIP64 marker.
    Zip_Builder b;
    // Fills the archive with 0xFFFE empty entries. The names e00000 to e65533 have one fixed
    // width.
    for (int i = 0; i < 0xFFFE; ++i) b.add(fmt::format("e{:05}", i), "");
    const std::string path = tmp / "full.zip";
    const std::string full = b.bytes();
    pyr_test::write_file(path, full);
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    EXPECT_FALSE(write(m, "one-more", "x"));  // refused, and the close says so
    EXPECT_FALSE(qio::mount_query(*m, "one-more"));
    // At the limit, what counts is the number of records afterwards: replacing takes one out and
    // puts one in, so it is allowed.
    EXPECT_TRUE(write(m, "e00000", "replacing keeps the count"));
    EXPECT_EQ(read(m, "e00000"), "replacing keeps the count");

    // 4 GiB of content does not fit a 32-bit size (a sparse file, never read).
    qio::Stream_Ptr huge = qio::stream_temp(ctx);
    // 4 << 30 is 2^32, one more than the largest 32-bit size. Truncating sets the length without
    // writing any content.
    ASSERT_TRUE(huge && qio::stream_truncate(*huge, uint64_t(4) << 30));
    {
        // Calls the write-back directly, as the store helper would need the 4 GiB as a string in
        // memory.
        qts::Mutex_Guard g(archive(m).mutex);
        EXPECT_FALSE(qio::zip_write_unlocked(archive(m), "e00001", *huge, 0));
    }
    qio::stream_close(huge);
    // The refused replacement leaves the old, empty entry in place.
    EXPECT_EQ(read(m, "e00001"), "");
    unmount(m);
    const std::string after = pyr_test::read_file(path);
    EXPECT_EQ(
        qio::Zip_End_Record::decode(reinterpret_cast<const uint8_t*>(after.data() + after.size() - 22)).total_records,
        0xFFFE);
}

TEST_F(Zip, RenamingCopiesTheEntryAndRemovesTheOldName) {
    const std::string path = tmp / "mv.zip";
    // Python's writer records the directory "d/" as an entry of its own, which the zip tool
    // archives above do not have.
    const Run_Result made = python(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('packed.txt', b'smoke ' * 4000)\n"
        "    z.writestr('empty', b'')\n"
        "    z.writestr('d/', b'')\n"
        "    z.writestr('d/in.txt', b'inside')\n",
        path);
    ASSERT_EQ(made.status, 0) << made.output;
    std::string smoke;
    for (int i = 0; i < 4000; ++i) smoke += "smoke ";

    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RW_FLAGS);
    ASSERT_NE(m, nullptr);
    const std::string before = pyr_test::read_file(path);
    // Refused in turn: the name itself, an existing file, an existing directory, a missing source,
    // a directory as source, the root under both its spellings, a target whose parent is missing,
    // and the root as target.
    struct Refused {
        const char* from;
        const char* to;
    } refused[] = {
        {"packed.txt", "packed.txt"},
        {"packed.txt", "d/in.txt"},
        {"packed.txt", "d"},
        {"missing", "x"},
        {"d", "e"},
        {".", "x"},
        {"", "x"},
        {"packed.txt", "nodir/x"},
        {"packed.txt", "."},
    };
    for (const Refused& r : refused) EXPECT_FALSE(qio::mount_rename(*m, r.from, r.to)) << r.from << " -> " << r.to;
    EXPECT_EQ(pyr_test::read_file(path), before);

    const int64_t start = qts::realtime_ns();
    EXPECT_TRUE(qio::mount_rename(*m, "packed.txt", "d/unpacked.txt"));
    // Both paths are normalised: the source is "empty" and the new entry is named "d/nothing".
    EXPECT_TRUE(qio::mount_rename(*m, "./empty", "d//nothing"));
    EXPECT_FALSE(qio::mount_query(*m, "packed.txt"));
    EXPECT_EQ(read(m, "d/unpacked.txt"), smoke);
    EXPECT_EQ(read(m, "d/nothing"), "");
    EXPECT_EQ(names(m, "d"), (std::vector<std::string>{"nothing", "unpacked.txt", "in.txt"}));
    // Looked up after both renames, because a removal reads the entries anew from the archive and
    // an earlier reference might not survive it.
    const qio::Zip_Entry& moved = archive(m).entries.at("d/unpacked.txt");
    EXPECT_FALSE(moved.deflated);
    EXPECT_EQ(moved.uncompressed_size, int64_t(smoke.size()));
    // The entry gets the time of the rename, which the archive may round down to an even second.
    // The start is rounded the same way: 7.5 s becomes 6 s, so an entry written at once still
    // passes.
    EXPECT_GE(moved.mtime, start / 2'000'000'000 * 2'000'000'000);
    unmount(m);
    EXPECT_TRUE(unzip_accepts(path));
    EXPECT_EQ(python_entries(path),
              (std::vector<Py_Entry>{
                  {"d/", 8, ""}, {"d/in.txt", 8, "inside"}, {"d/unpacked.txt", 0, smoke}, {"d/nothing", 0, ""}}));
}

TEST_F(Zip, ThreadsWritingAndReadingOneArchiveLeaveAValidArchive) {
    const std::string path = tmp / "threads.zip";
    qio::Mount* m = qio::mount_zip_from_path(ctx, path, "z", RWC);
    ASSERT_NE(m, nullptr);
    constexpr int THREADS = 4;
    constexpr int FILES = 12;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // A directory made with mkdir lives only in memory until a file is stored
    // under it, and a removal rebuilds the tree from the archive: give every
    // thread's directory its first file before the threads start.
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_TRUE(qio::mount_mkdir(*m, fmt::format("t{}", t)));
        ASSERT_TRUE(write(m, fmt::format("t{}/f0", t), random_bytes(1000, uint32_t(t * 100))));
    }
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 1; i < FILES; ++i) {
                const std::string name = fmt::format("t{}/f{}", t, i);
                // Size and seed follow from the thread and file numbers, so the final check can
                // rebuild the content from the entry's name alone. The first files above fit the
                // same formula with i = 0.
                const std::string content = random_bytes(1000 + size_t(i) * 100, uint32_t(t * 100 + i));
                // The threads count failures in one atomic and leave the reporting to the main
                // thread after the join.
                if (!write(m, name, content) || read(m, name) != content) ++failures;
                // At i = 3, 7 and 11 the thread removes the file before, f2, f6 and f10. These are
                // its own, so no other thread expects to read them.
                if (i % 4 == 3 && !qio::mount_remove(*m, fmt::format("t{}/f{}", t, i - 1))) ++failures;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    unmount(m);
    EXPECT_TRUE(unzip_accepts(path));
    const auto entries = python_entries(path);
    // Each thread writes 12 files and removes 12 / 4 = 3, so 4 * 9 = 36 entries remain.
    EXPECT_EQ(entries.size(), size_t(THREADS * (FILES - FILES / 4)));
    for (const Py_Entry& e : entries) {
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(e.name.c_str(), "t%d/f%d", &t, &i), 2) << e.name;
        EXPECT_EQ(e.data, random_bytes(1000 + size_t(i) * 100, uint32_t(t * 100 + i))) << e.name;
    }
}

}  // namespace zip_write_test
}  // namespace

namespace {
namespace zip_write_test {

// A process killed at any moment of its write-backs leaves an archive that
// `unzip -t`, Python and the mount itself read, and nothing in the
// temporary folder its entries were written through.
TEST_F(Zip, ArchivesSurviveAWriterKilledInTheMiddleOfWriteBacks) {
    const std::string scratch = tmp / "scratch";
    std::filesystem::create_directories(scratch);
    std::vector<std::string> env_text{"TMPDIR=" + scratch};
    // An inherited TMPDIR is left out, so the child sees a single value, the scratch folder that
    // is checked after the kill.
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("TMPDIR=")) env_text.emplace_back(*e);
    std::vector<char*> env;
    // The pointers are taken once the list is complete, since adding strings could move the
    // earlier ones and leave these dangling.
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        const std::string path = tmp / fmt::format("killed{}.zip", k);
        // An empty archive to start from: the signature and 18 zero bytes make the 22-byte end
        // record.
        pyr_test::write_file(path, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        const std::string seed = std::to_string(k + 1);
        char* argv[] = {const_cast<char*>(QIO_CHILD), const_cast<char*>("zip"), const_cast<char*>(path.c_str()),
                        const_cast<char*>(seed.c_str()), nullptr};
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, QIO_CHILD, nullptr, nullptr, argv, env.data()), 0);
        // Let a few write-backs through, then kill at a moment that differs per round.
        const uintmax_t grown = 400'000 + 37'000 * uintmax_t(k % 5);
        // Waits at least 3 seconds in all if the file does not grow past the threshold, then goes
        // on to the kill.
        for (int i = 0; i < 30'000; ++i) {
            std::error_code ec;
            if (std::filesystem::file_size(path, ec) > grown) break;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        // Adds 0 to 1.8 ms. The cycles of five and seven first coincide after 35 rounds, so the 20
        // rounds each have a different pair of threshold and delay.
        std::this_thread::sleep_for(std::chrono::microseconds(300 * (k % 7)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A writer that had already exited would show nothing about being interrupted, so the
        // round counts only if the signal ended it.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed: " << status;
        // A killed process runs no cleanup, so a temporary file that still had a name in this
        // folder would be left behind.
        EXPECT_TRUE(std::filesystem::is_empty(scratch));

        EXPECT_TRUE(unzip_accepts(path));
        qio::Mount* m = qio::mount_zip_from_path(ctx, path, "k", READ);
        ASSERT_NE(m, nullptr);
        // Reading without error is not enough: the entries stored before the kill must not all
        // have vanished.
        EXPECT_GE(archive(m).entries.size(), 1u);
        unmount(m);
    }
}

}  // namespace zip_write_test
}  // namespace
