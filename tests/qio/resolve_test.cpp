// Mount table, aliases and the resolution of virtual paths.

#include "fixture.hpp"

#include <atomic>
#include <filesystem>
#include <thread>

namespace {
namespace resolve_test {

using namespace qio_test;
namespace fs = std::filesystem;

// Adding or removing a slot changes the size and stops the build here until the count is updated.
// With 8-byte pointers and a 16-byte string_view the sum is 16 + 20 * 8 = 176 bytes, and the
// equality leaves no room for padding either.
static_assert(sizeof(qio::Mount_Operations) == sizeof(std::string_view) + 20 * sizeof(void (*)()),
              "a backend is its name, 19 procedure slots and the optional `failed`");
// The size check above cannot notice two slots that changed places, so this one compares the
// offsets of selected pairs. It does not cover each neighbouring pair.
static_assert(offsetof(qio::Mount_Operations, init) < offsetof(qio::Mount_Operations, fini) &&
                  offsetof(qio::Mount_Operations, temp) < offsetof(qio::Mount_Operations, close) &&
                  offsetof(qio::Mount_Operations, reset) < offsetof(qio::Mount_Operations, remove) &&
                  offsetof(qio::Mount_Operations, query) < offsetof(qio::Mount_Operations, abspath) &&
                  offsetof(qio::Mount_Operations, abspath) < offsetof(qio::Mount_Operations, failed),
              "slots keep their order");

// Fixture that adds four mounts to the ones the base class sets up: a plain fake one with an
// alias, two recursive fakes and a directory mount reached through a symbolic link. Tests look at
// the backend side through the fake states, for example at how often fini ran.
class Resolve : public Fs {
protected:
    Fake_State& fake = fake_state();
    Fake_State& chain = fake_state();
    Fake_State& no_abspath = fake_state();

    // The base class goes first because the mounts below need its context and temporary folder.
    void SetUp() override {
        Fs::SetUp();
        ASSERT_NE(qio::mount(ctx, "fake", RW, fake_operations(), fake_request(fake)), nullptr);
        // The alias must follow the mount, since registering one for an unknown target is ignored.
        qio::register_mount_alias(ctx, "alias", "fake");
        // A recursive mount whose absolute paths are paths of another recursive mount.
        chain.abspath_prefix = "home://nested/";
        ASSERT_NE(qio::mount(ctx, "chain", DIR_FLAGS, fake_operations(), fake_request(chain)), nullptr);
        // No abspath_prefix is set for this one, which makes it the recursive mount that cannot be
        // followed any further.
        ASSERT_NE(qio::mount(ctx, "noabs", DIR_FLAGS, fake_operations(), fake_request(no_abspath)), nullptr);
        // A directory mount inside another one's root, named through a symbolic link.
        fs::create_directories(tmp / "home/projects/sub");
        // Expected paths for "proj" name home/projects and not the link, so they show that the
        // link is resolved.
        fs::create_symlink(tmp / "home/projects", tmp / "link");
        ASSERT_NE(mount_directory("proj", tmp / "link"), nullptr);
        pyr_test::write_file(tmp / "home/existing.txt", "x");
    }

    // Takes the mount lock that the lookup expects its caller to hold. The lock is released on
    // return, so the mount in the result may be used only as long as nothing unmounts it. A caller
    // may already hold the lock, as the mutex is recursive.
    std::optional<qio::Resolved> resolve(std::string_view path) {
        qts::Recursive_Guard g(ctx.mount_mutex);
        return qio::find_mount_for_path_unlocked(ctx, path);
    }
};

TEST_F(Resolve, VirtualPathsResolveToTheirMountAndPath) {
    const std::string home = root("home");
    struct Case {
        std::string path;
        const char* mount;  // null: does not resolve
        std::string within;
    } cases[] = {
        // Plain native paths go to "sys" unchanged, trailing "/" included.
        {"/tmp/x", "sys", "/tmp/x"},
        {"/tmp/", "sys", "/tmp/"},
        {"relative/file", "sys", "relative/file"},
        {"C:\\dir\\file", "sys", "C:/dir/file"},
        // A non-recursive mount drops one trailing "/" from a longer rest.
        {"fake://dir/", "fake", "dir"},
        {"fake:///", "fake", "/"},
        {"fake://a//", "fake", "a/"},
        {"fake://", "fake", ""},
        {"fake:\\\\x\\y", "fake", "x/y"},
        {"alias://x", "fake", "x"},
        // Scheme case matters and there is no fallback mount.
        {"FAKE://x", nullptr, ""},
        {"HOME://x", nullptr, ""},
        {"nomount://x", nullptr, ""},
        {"://x", nullptr, ""},
        // Directory mounts end on "sys" with canonical native paths, also for
        // files that do not exist yet.
        {"home://existing.txt", "sys", home + "/existing.txt"},
        {"home://new/file.txt", "sys", home + "/new/file.txt"},
        {"home://", "sys", home},
        {"home://projects/sub/", "sys", home + "/projects/sub"},
        {"home://missing/", "sys", home + "/missing/"},
        {"exe://config.ini", "sys", root("exe") + "/config.ini"},
        {"cwd://../outside", "sys", root("cwd") + "/../outside"},
        {"proj://sub", "sys", home + "/projects/sub"},
        {"proj://a/b", "sys", home + "/projects/a/b"},
        // Recursion through two recursive mounts.
        {"chain://b", "sys", home + "/nested/b"},
        // A recursive mount without absolute paths resolves nowhere.
        {"noabs://x", nullptr, ""},
    };
    for (const Case& c : cases) {
        auto r = resolve(c.path);
        if (!c.mount) {
            EXPECT_FALSE(r.has_value()) << c.path;
            continue;
        }
        // Fatal, unlike the checks below, because those dereference the result.
        ASSERT_TRUE(r.has_value()) << c.path;
        EXPECT_EQ(r->mount->label, c.mount) << c.path;
        EXPECT_EQ(r->path, c.within) << c.path;
    }
}

TEST_F(Resolve, AliasesNeedAnExistingNonAliasTargetAndKeepTheFirstEntry) {
    Fake_State& other = fake_state();
    ASSERT_NE(qio::mount(ctx, "other", RW, fake_operations(), fake_request(other)), nullptr);
    qio::register_mount_alias(ctx, "https", "fake");
    qio::register_mount_alias(ctx, "https", "other");  // already taken
    // Aliases are looked up among mounts only when registered, so a chain of aliases cannot form.
    qio::register_mount_alias(ctx, "h2", "alias");     // target is itself an alias
    qio::register_mount_alias(ctx, "h3", "missing");   // no such mount
    EXPECT_EQ(ctx.mount_aliases.at("https"), "fake");
    EXPECT_EQ(ctx.mount_aliases.count("h2"), 0u);
    EXPECT_EQ(ctx.mount_aliases.count("h3"), 0u);
    EXPECT_FALSE(resolve("h2://x").has_value());

    // Unmounting the target takes its aliases along.
    ASSERT_EQ(resolve("https://x")->mount->label, "fake");
    {
        // Held across both the lookup and the unmount, so the mount that was found cannot
        // disappear in between.
        qts::Recursive_Guard g(ctx.mount_mutex);
        qio::unmount_unlocked(ctx, *resolve("fake://")->mount);
    }
    EXPECT_EQ(fake.finis, 1);
    EXPECT_FALSE(resolve("https://x").has_value());
    EXPECT_FALSE(resolve("alias://x").has_value());
    // Both "https" and the fixture's "alias" pointed at "fake", so nothing may remain.
    EXPECT_TRUE(ctx.mount_aliases.empty());
}

TEST_F(Resolve, RefusedMountsLeaveNoTraceAndLogNothing) {
    // Successful mounts log a line, so those of the setup are dropped before counting.
    logs.lines.clear();
    Fake_State& again = fake_state();
    EXPECT_EQ(qio::mount(ctx, "sys", RW, qio::MOUNT_SYS, {}), nullptr);
    // A label already taken by an alias is refused just like one taken by a mount.
    EXPECT_EQ(qio::mount(ctx, "alias", RW, fake_operations(), fake_request(again)), nullptr);
    // The fake backend's init refuses a request without a pointer.
    EXPECT_EQ(qio::mount(ctx, "bad", RW, fake_operations(), {}), nullptr);
    // A copy, so that clearing the slot leaves the shared fake operations intact.
    qio::Mount_Operations no_init = fake_operations();
    no_init.init = nullptr;
    EXPECT_EQ(qio::mount(ctx, "noinit", RW, no_init, fake_request(again)), nullptr);
    EXPECT_TRUE(logs.lines.empty());
    // Four mounts from the base class plus "fake", "chain", "noabs" and "proj".
    EXPECT_EQ(ctx.mounts.size(), 8u);

    ASSERT_NE(qio::mount(ctx, "late", RW, fake_operations(), fake_request(again)), nullptr);
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0], "Mounted 'late'");
    EXPECT_EQ(ctx.mounts.back()->label, "late");
}

TEST_F(Resolve, UnmountWithAnOpenFileIsRefusedUntilItCloses) {
    fake.files["a"] = bytes_of("abc");
    qio::Stream_Ptr s = qio::stream_open_file(ctx, "fake://a", {qio::File_Flag::READ});
    ASSERT_TRUE(s);
    // Kept apart from the stream because the mount is still needed after the close. It stays valid
    // until the second unmount below succeeds.
    qio::Mount& m = *s->mount;
    EXPECT_EQ(m.statistics.opened_files.load(), 1u);

    // The refusal is reported on standard output, not through a return value.
    testing::internal::CaptureStdout();
    {
        qts::Recursive_Guard g(ctx.mount_mutex);
        qio::unmount_unlocked(ctx, m);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not unmount 'fake' as 1 files are still opened on it");
    EXPECT_EQ(fake.finis, 0);
    EXPECT_TRUE(resolve("alias://a").has_value());
    // A refused unmount leaves the mount fully usable. This read opens a second file next to the
    // one still open.
    EXPECT_EQ(qio::read_entire_file(ctx, "fake://a"), bytes_of("abc"));

    qio::stream_close(s);
    EXPECT_EQ(m.statistics.opened_files.load(), 0u);
    // Counts opens and does not fall at a close: one for the stream and one for the whole-file
    // read.
    EXPECT_EQ(m.statistics.total_files.load(), 2u);
    {
        qts::Recursive_Guard g(ctx.mount_mutex);
        qio::unmount_unlocked(ctx, m);
    }
    EXPECT_EQ(fake.finis, 1);
    EXPECT_FALSE(resolve("fake://a").has_value());
}

// Two streams are open on the mount. Closing the first takes the count from 2 to 1 and changes
// nothing; closing the second takes it to 0 and unmounts, after which `m` must not be used.
TEST_F(Resolve, AutoUnmountHappensWhenTheLastFileCloses) {
    Fake_State& proc = fake_state();
    proc.files["0"] = {};
    proc.files["1"] = bytes_of("out");
    const qio::Mount_Flags flags{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::AUTO_UNMOUNT};
    qio::Mount* m = qio::mount(ctx, "pid:42", flags, fake_operations(), fake_request(proc));
    ASSERT_NE(m, nullptr);
    qio::Stream_Ptr in = qio::stream_open_file_on(ctx, *m, "0", {qio::File_Flag::WRITE});
    qio::Stream_Ptr out = qio::stream_open_file_on(ctx, *m, "1", {qio::File_Flag::READ});
    ASSERT_TRUE(in && out);
    qio::stream_close(in);
    EXPECT_TRUE(resolve("pid:42://1").has_value());
    EXPECT_EQ(proc.finis, 0);
    EXPECT_EQ(qio::stream_read_all(*out), bytes_of("out"));
    qio::stream_close(out);
    EXPECT_EQ(proc.finis, 1);
    EXPECT_FALSE(resolve("pid:42://1").has_value());
}

// Fills only the init, open and close slots, then calls the operations that would need the others.
// Each must report failure instead of calling a null pointer.
TEST_F(Resolve, EmptySlotsCountAsFailure) {
    Fake_State& st = fake_state();
    st.files["f"] = bytes_of("data");
    const qio::Mount_Operations& full = fake_operations();
    static qio::Mount_Operations bare{};  // must outlive the mount
    bare.name = "bare";
    bare.init = full.init;
    bare.open = full.open;
    bare.close = full.close;
    qio::Mount* m = qio::mount(ctx, "bare", RW, bare, fake_request(st));
    ASSERT_NE(m, nullptr);

    qio::Stream_Ptr s = qio::stream_open_file_on(ctx, *m, "f", {qio::File_Flag::READ, qio::File_Flag::WRITE});
    ASSERT_TRUE(s);
    uint8_t buf[4];
    // A failed transfer clears ok. The resets between the calls below set it again, so that each
    // failure comes from its own empty slot and not from an earlier one.
    EXPECT_EQ(qio::stream_read_at(*s, buf, 4, 0), 0u);
    EXPECT_FALSE(s->ok);
    qio::stream_reset(*s);  // no reset slot: only the ok flag comes back
    EXPECT_TRUE(s->ok);
    EXPECT_EQ(qio::stream_write_at(*s, buf, 4, 0), 0u);
    qio::stream_reset(*s);
    EXPECT_FALSE(qio::stream_flush(*s));
    qio::stream_reset(*s);
    EXPECT_FALSE(qio::stream_truncate(*s, 0));
    qio::stream_reset(*s);
    EXPECT_FALSE(qio::stream_size(*s).has_value());
    EXPECT_FALSE(s->ok);
    EXPECT_FALSE(qio::stream_ready(*s));
    // The close slot is filled, and closing succeeds even after the failed operations before it.
    EXPECT_TRUE(qio::stream_close(s));

    EXPECT_FALSE(qio::mount_query(*m, "f").has_value());
    EXPECT_FALSE(qio::mount_abspath(*m, "f").has_value());
    EXPECT_FALSE(qio::mount_list(*m, "").has_value());
    EXPECT_FALSE(qio::mount_remove(*m, "f"));
    EXPECT_FALSE(qio::mount_rename(*m, "f", "g"));
    EXPECT_FALSE(qio::mount_mkdir(*m, "d"));
    EXPECT_FALSE(qio::mount_rmdir(*m, "d"));
    // The path-based calls give the same answers: the file is there in the backend, yet without a
    // query slot it counts as not existing.
    EXPECT_FALSE(qio::exists(ctx, "bare://f"));
    EXPECT_FALSE(qio::list(ctx, "bare://").has_value());
    EXPECT_FALSE(qio::path_absname(ctx, "bare://f").has_value());
    EXPECT_TRUE(st.files.count("f"));
}

// The first fini removes everything except the mount with an open file, and a second one finishes
// the job once that file is closed.
TEST_F(Resolve, FiniUnmountsInReverseOrderAndKeepsMountsWithOpenFiles) {
    Fake_State& busy = fake_state();
    busy.files["f"] = {};
    ASSERT_NE(qio::mount(ctx, "busy", RW, fake_operations(), fake_request(busy)), nullptr);
    qio::Stream_Ptr s = qio::stream_open_file(ctx, "busy://f", {qio::File_Flag::READ});
    ASSERT_TRUE(s);
    testing::internal::CaptureStdout();
    qio::fini(ctx);
    // An exact match, so the mounts that could be removed printed nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not unmount 'busy' as 1 files are still opened on it");
    ASSERT_EQ(ctx.mounts.size(), 1u);
    EXPECT_EQ(ctx.mounts[0]->label, "busy");
    // The "sys" mount goes, and its pointer is cleared, even though "busy" is still mounted.
    EXPECT_EQ(ctx.sys_mount, nullptr);
    EXPECT_EQ(fake.finis, 1);
    EXPECT_EQ(chain.finis, 1);
    qio::stream_close(s);
    // Closing the file does not remove this mount by itself, since it was not mounted with
    // AUTO_UNMOUNT.
    qio::fini(ctx);
    EXPECT_TRUE(ctx.mounts.empty());
    EXPECT_EQ(busy.finis, 1);
}

// Four threads write and read back files while a fifth keeps changing the mount table and the
// aliases under them.
TEST_F(Resolve, ConcurrentResolutionFileWorkAndMountingStayConsistent) {
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string path = "home://t" + std::to_string(t) + "/" + std::to_string(i % 5);
                const std::string body = path + "#" + std::to_string(i);
                qio::make_tree(ctx, "home://t" + std::to_string(t));
                if (!qio::write_entire_file(ctx, path, qio::as_bytes(body))) failed = true;
                auto back = qio::read_entire_file(ctx, path);
                if (!back || text_of(*back) != body) failed = true;
            }
        });
    }
    workers.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
            // Lives for one round only, so the mount that refers to it has to be gone before the
            // round ends.
            Fake_State st;
            const std::string name = "tmp" + std::to_string(i);
            qio::Mount* m = qio::mount(ctx, name, RW, fake_operations(), fake_request(st));
            if (!m) {
                failed = true;
                continue;
            }
            qio::register_mount_alias(ctx, "a" + name, name);
            // Taken only now, as mount and register_mount_alias are called without it while
            // unmount_unlocked needs it held. Declared after `st`, the guard is released before
            // `st` is destroyed.
            qts::Recursive_Guard g(ctx.mount_mutex);
            qio::unmount_unlocked(ctx, *m);
        }
    });
    for (auto& w : workers) w.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(ctx.mount_aliases.size(), 1u);  // only "alias" remains
    // Directory mounts end on "sys", so its count returns to 0 only if each open by the workers
    // was matched by a close.
    EXPECT_EQ(ctx.sys_mount->statistics.opened_files.load(), 0u);
}

}  // namespace resolve_test
}  // namespace
