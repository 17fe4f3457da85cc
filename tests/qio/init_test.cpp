// Setting the context up and down. The environment comes from
// /proc/self/environ, which only a fresh process can control, so the checks
// run in a child copy of this test program started with a chosen
// environment.

#include "fixture.hpp"
#include "support/child.hpp"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {
namespace init_test {

using namespace qio_test;
namespace fs = std::filesystem;

using pyr_test::Child_Result;
using pyr_test::run_self;

// Backends that note which mounts are still there when they are released.
std::vector<std::string> released;
// Adds a line such as "net: sys dev mem" with the labels found at the moment of the call. The
// mount being released is expected to be off the list by then.
void note_release(qio::Context& ctx, const char* who) {
    std::string line = std::string(who) + ":";
    for (const auto& label : labels_of(ctx)) line += " " + label;
    released.push_back(line);
}
// Copies the base table and swaps in another fini; the base's own fini then runs only if the new
// one calls it. The static vector holds pointers, so the returned reference stays valid when later
// calls make the vector grow.
const qio::Mount_Operations& noting(const qio::Mount_Operations& base, void (*fini)(qio::Context&, void*)) {
    static std::vector<std::unique_ptr<qio::Mount_Operations>> tables;
    tables.push_back(std::make_unique<qio::Mount_Operations>(base));
    tables.back()->fini = fini;
    return *tables.back();
}

// Library names that are not meant to exist, so the result does not depend on whether the machine
// has GTK.
const qio::Gtk_Library_Names MISSING_GTK = {"libpyrelith-missing-gtk.so", "libpyrelith-missing-glib.so",
                                            "libpyrelith-missing-gobject.so"};

// The child halves are disabled in the normal run; the tests below start
// them in a child process.
TEST(QioInitChild, DISABLED_SetsUpFromTheProcessEnvironment) {
    // The marker file is written as the last step. A failed ASSERT returns before it, so the
    // parent can tell a body that ran to its end from one that stopped early or was not run.
    const char* marker = std::getenv("QIO_TEST_MARKER");
    ASSERT_NE(marker, nullptr);
    Log_Capture logs;
    // Has to be set before init, which puts the dialog providers together.
    qio::gtk_library_names = MISSING_GTK;
    qio::Context ctx;
    // Also set before init, which makes the "net" mount from this table.
    ctx.net_operations = &noting(qio::MOUNT_NET_UNAVAILABLE, [](qio::Context& c, void*) { note_release(c, "net"); });
    ASSERT_TRUE(qio::init(ctx, nullptr));

    const std::string home = std::getenv("HOME");
    // The entry is "ODD=b=c": only the first '=' separates name and value.
    EXPECT_EQ(ctx.environment.at("ODD"), "b=c");
    // An empty value is kept as an entry, while the entry without any '=' is dropped.
    EXPECT_EQ(ctx.environment.at("XDG_DATA_HOME"), "");
    EXPECT_EQ(ctx.environment.count("NOEQUALS"), 0u);
    std::string exe(4096, '\0');
    // readlink adds no terminating zero and returns the length, so the buffer is cut to it before
    // the directory part is taken.
    exe.resize(static_cast<size_t>(readlink("/proc/self/exe", exe.data(), exe.size())));
    EXPECT_EQ(ctx.platform_paths[0], exe.substr(0, exe.rfind('/')));
    EXPECT_EQ(ctx.platform_paths[1], fs::current_path().string());
    EXPECT_EQ(ctx.platform_paths[2], home + "/.local/share");  // an empty XDG_DATA_HOME counts as unset

    // This is the mounting order, and the release order checked at the end is its reverse.
    EXPECT_EQ(labels_of(ctx), (std::vector<std::string>{"sys", "dev", "mem", "exe", "cwd", "home", "net"}));
    EXPECT_TRUE(ctx.sys_mount && ctx.dev_mount && ctx.mem_mount && ctx.exe_mount && ctx.cwd_mount && ctx.home_mount &&
                ctx.net_mount);
    EXPECT_EQ(ctx.dev_mount->label, "dev");
    EXPECT_EQ(ctx.mem_mount->label, "mem");
    EXPECT_EQ(ctx.net_mount->label, "net");
    EXPECT_EQ(ctx.mount_aliases, (std::map<std::string, std::string, std::less<>>{{"http", "net"}, {"https", "net"}}));
    ASSERT_NE(ctx.process_provider, nullptr);
    EXPECT_EQ(ctx.process_provider->name, "posix");
    EXPECT_TRUE(qio::exists(ctx, "dev://null"));
    EXPECT_TRUE(qio::write_entire_file(ctx, "mem://note", qio::as_bytes("kept in memory")));
    EXPECT_EQ(qio::read_entire_file(ctx, "mem://note"), bytes_of("kept in memory"));

    // Web paths reach the "net" mount and fail with a reason until the
    // network client provides its backend.
    {
        // The lookup is the unlocked variant, so the test holds the mount mutex itself, for the
        // check on the returned mount as well.
        qts::Recursive_Guard g(ctx.mount_mutex);
        auto r = qio::find_mount_for_path_unlocked(ctx, "https://example.com/video.json");
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->mount, ctx.net_mount);
    }
    EXPECT_FALSE(qio::read_entire_file(ctx, "https://example.com/video.json").has_value());
    EXPECT_TRUE(logs.has("the network client is not available")) << logs.lines.back();

    // A write into a pipe nobody reads fails instead of ending the program.
    struct sigaction pipe_action{};
    // With a null new action sigaction changes nothing and only reports the current one.
    sigaction(SIGPIPE, nullptr, &pipe_action);
    EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);

    // The desktop is KDE, kdialog is missing and GTK does not load.
    std::vector<std::string> providers;
    // The names show the order of choice: the fake zenity answers its probe and comes first,
    // "null" closes the list, and index 0 therefore selects zenity.
    for (const auto& p : ctx.dialog_providers) providers.emplace_back(p.name);
    EXPECT_EQ(providers, (std::vector<std::string>{"zenity", "null"}));
    EXPECT_EQ(ctx.dialog_provider, 0);

    // The home directory starts out empty, so init must have created this one. Only the part that
    // existed before goes through real(), in case the temporary directory lies behind a symbolic
    // link.
    const std::string data = real(home) + "/.local/share/Quorvax/pyrelith";
    EXPECT_TRUE(fs::is_directory(data));
    {
        qts::Recursive_Guard g(ctx.mount_mutex);
        auto r = qio::find_mount_for_path_unlocked(ctx, "home://logs/today.log");
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->mount, ctx.sys_mount);
        EXPECT_EQ(r->path, data + "/logs/today.log");
    }
    const std::vector<std::string> expected_start = {
        "Mounted 'sys'",
        "Mounted 'dev'",
        "Mounted 'mem'",
        "Detected path EXE = " + ctx.platform_paths[0],
        "Detected path CWD = " + ctx.platform_paths[1],
        "Detected path HOME = " + home + "/.local/share",
        "Mounted 'exe'",
        "Mounted 'cwd'",
        "Mounted 'home'",
        "Mounted 'net'",
        R"(Spawning: ["kdialog", "--version"])",
    };
    // Without this check the iterator arithmetic below could run past the end of a shorter log.
    ASSERT_GE(logs.lines.size(), expected_start.size());
    // Only the start of the log is compared; it ends with the first dialog probe, which must come
    // after the last mount.
    EXPECT_EQ(std::vector<std::string>(logs.lines.begin(), logs.lines.begin() + expected_start.size()),
              expected_start);
    const auto initialized = std::find_if(logs.lines.begin(), logs.lines.end(),
                                          [](const std::string& l) { return l.starts_with("Initialized QIO in "); });
    ASSERT_NE(initialized, logs.lines.end());
    // The search ends at the line init logs when it is done, so messages from the later steps of
    // this test do not count.
    EXPECT_FALSE(std::any_of(logs.lines.begin(), initialized,
                             [](const std::string& l) { return l.starts_with("Cannot open"); }));

    // A mount made later goes first at shutdown; "net" goes before "home".
    ASSERT_TRUE(qio::mount(ctx, "late", RW,
                           noting(qio::MOUNT_MEM,
                                  [](qio::Context& c, void* instance) {
                                      note_release(c, "late");
                                      // The replaced fini passes the instance on, because the
                                      // memory backend still has to release it.
                                      qio::MOUNT_MEM.fini(c, instance);
                                  }),
                           {}));
    qio::fini(ctx);
    // Each line lists what was left at that moment: "late" goes while "net" is still mounted, and
    // "net" goes while "home" is.
    EXPECT_EQ(released, (std::vector<std::string>{"late: sys dev mem exe cwd home net",
                                                   "net: sys dev mem exe cwd home"}));
    EXPECT_TRUE(ctx.mounts.empty());
    EXPECT_TRUE(!ctx.sys_mount && !ctx.dev_mount && !ctx.mem_mount && !ctx.net_mount && !ctx.home_mount);
    EXPECT_TRUE(ctx.environment.empty());
    EXPECT_TRUE(ctx.mount_aliases.empty());
    EXPECT_TRUE(ctx.dialog_providers.empty());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the child exits.
    std::ofstream(marker) << "ran";
}

// "net" is optional: when it cannot mount, the rest still starts.
TEST(QioInitChild, DISABLED_GoesOnWithoutTheNetMount) {
    const char* marker = std::getenv("QIO_TEST_MARKER");
    ASSERT_NE(marker, nullptr);
    Log_Capture logs;
    qio::gtk_library_names = MISSING_GTK;
    // A local copy, declared before ctx so that it outlives the context that points to it.
    qio::Mount_Operations refusing = qio::MOUNT_NET_UNAVAILABLE;
    refusing.init = [](qio::Context&, const qio::Mount_Request&) -> std::optional<void*> { return std::nullopt; };
    qio::Context ctx;
    ctx.net_operations = &refusing;
    ASSERT_TRUE(qio::init(ctx, nullptr));

    EXPECT_EQ(labels_of(ctx), (std::vector<std::string>{"sys", "dev", "mem", "exe", "cwd", "home"}));
    EXPECT_EQ(ctx.net_mount, nullptr);
    // The "http" and "https" aliases appear only together with a mounted "net".
    EXPECT_TRUE(ctx.mount_aliases.empty());
    EXPECT_TRUE(logs.has("Could not mount 'net'"));
    EXPECT_TRUE(logs.lines.back().starts_with("Initialized QIO in ")) << logs.lines.back();

    // The data home comes from XDG_DATA_HOME.
    const std::string xdg = std::getenv("XDG_DATA_HOME");
    // A value that is not empty is taken as it stands, with no "/.local/share" added.
    EXPECT_EQ(ctx.platform_paths[2], xdg);
    EXPECT_TRUE(qio::write_entire_file(ctx, "home://settings.txt", qio::as_bytes("kept")));
    EXPECT_EQ(pyr_test::read_file(xdg + "/Quorvax/pyrelith/settings.txt"), "kept");
    {
        qts::Recursive_Guard g(ctx.mount_mutex);
        // With neither the mount nor its aliases, a web path finds no mount at all, where the
        // other test gets "net" and fails at the open.
        EXPECT_FALSE(qio::find_mount_for_path_unlocked(ctx, "http://example.com/").has_value());
    }
    // Nothing on PATH and no GTK: only "null".
    ASSERT_EQ(ctx.dialog_providers.size(), 1u);
    EXPECT_EQ(ctx.dialog_providers[0].name, "null");
    qio::fini(ctx);
    EXPECT_TRUE(ctx.mounts.empty());
    std::ofstream(marker) << "ran";
}

TEST(QioInitChild, DISABLED_StopsWithoutHome) {
    qio::Context ctx;
    qio::init(ctx, nullptr);
    // Reached only if init comes back. The parent looks for this text in the output.
    ADD_FAILURE() << "init returned without HOME";
}

TEST(QioInit, ReadsEnvironmentPathsAndMountsTheDirectories) {
    pyr_test::Temp_Dir tmp;
    fs::create_directories(tmp / "home");
    const std::string marker = tmp / "marker";
    // A fake zenity is the only dialog program on PATH.
    fs::create_directories(tmp / "bin");
    // The script only has to start and exit with 0 to count as present, which is why it also needs
    // the execute permission set next.
    pyr_test::write_file(tmp / "bin/zenity", "#!/bin/sh\nexit 0\n");
    fs::permissions(tmp / "bin/zenity", fs::perms::owner_all);
    // The entries cover the parsing cases: an empty value, a second '=' and no '=' at all.
    Child_Result r = run_self("QioInitChild.DISABLED_SetsUpFromTheProcessEnvironment",
                              {"HOME=" + (tmp / "home"), "XDG_DATA_HOME=", "ODD=b=c", "NOEQUALS",
                               "PATH=" + (tmp / "bin"), "XDG_CURRENT_DESKTOP=KDE", "QIO_TEST_MARKER=" + marker},
                              tmp / "out");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(pyr_test::read_file(marker), "ran") << r.output;
}

TEST(QioInit, AFailingNetMountLeavesTheRestWorking) {
    pyr_test::Temp_Dir tmp;
    fs::create_directories(tmp / "home");
    // An empty directory as PATH hides any dialog program installed on the machine.
    fs::create_directories(tmp / "empty");
    const std::string marker = tmp / "marker";
    Child_Result r = run_self("QioInitChild.DISABLED_GoesOnWithoutTheNetMount",
                              {"HOME=" + (tmp / "home"), "XDG_DATA_HOME=" + (tmp / "xdg"), "PATH=" + (tmp / "empty"),
                               "QIO_TEST_MARKER=" + marker},
                              tmp / "out");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(pyr_test::read_file(marker), "ran") << r.output;
}

TEST(QioInit, WithoutHomeTheProgramStops) {
    pyr_test::Temp_Dir tmp;
    // The list is empty, so HOME is unset and not merely blank.
    Child_Result r = run_self("QioInitChild.DISABLED_StopsWithoutHome", {}, tmp / "out");
    // A non-zero status alone proves little, because the child's ADD_FAILURE causes one too. The
    // two searches below tell the intended stop from an init that returned.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("No $HOME environment found"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("init returned without HOME"), std::string::npos) << r.output;
}

}  // namespace init_test
}  // namespace
