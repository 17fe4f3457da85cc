// The start project and the recovery file: the command-line arguments, the
// recovery prompt and its answers, where the file lives and who may write
// and remove it, a crash in the middle of an autosave, and the read-only
// conversion.

#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/start_project.hpp"
#include "main/shell/x_connection.hpp"
#include "main/project/project.hpp"
#include "support/log_capture.hpp"

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
namespace start_project_test {

namespace fs = std::filesystem;
using Args = std::vector<std::string_view>;

// A child process that locks `lock` as an instance does and then waits;
// its pid once the system shows it holding the lock (-1 when it could not
// start).
pid_t lock_in_child(const std::string& lock) {
    const pid_t holder = ::fork();
    if (holder <= 0) {
        if (holder < 0) return -1;
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        for (;;) ::pause();
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pyrelith::lock_holder(lock) != holder && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return holder;
}

class Start_Project_Test : public main_test::Shell_Test {
protected:
    std::string recovery_file() const { return tmp / "home/recovery.pyrel-recover"; }
    // A project file with one Camera node.
    std::string write_project(const std::string& path) {
        pyrelith::new_project_internal(*app, false);
        graph::Node* n = graph::new_node(app->services.registry, app->services.registry.node_string_type_map.at("Node_Camera"));
        graph::add_node_without_selecting(*app->session.project->graph, n);
        EXPECT_TRUE(pyrelith::dump_project(pyrelith::project_context(*app), *app->session.project, path));
        return path;
    }
    size_t nodes() const { return app->session.project->graph->nodes.size(); }
};

// A project may be named anything (Save As takes a name without the
// extension): the first argument that is no option and no export's output
// directory, whatever it ends in.
TEST(ProjectArgument, FirstPlainArgumentThatIsNoExportDirectory) {
    const std::pair<Args, std::string_view> cases[] = {
        {{"prog", "--empty", "a.pyrel"}, "a.pyrel"},
        {{"prog", "a.pyrel", "--empty"}, "a.pyrel"},
        {{"prog", "A.PYREL"}, "A.PYREL"},
        {{"prog", "a.pyrel.bak"}, "a.pyrel.bak"},
        {{"prog", "shots/take1.d/scene"}, "shots/take1.d/scene"},
        {{"prog", ".pyrel"}, ".pyrel"},
        {{"prog", "-x.pyrel", "b.pyrel"}, "b.pyrel"},
        {{"prog", "--export", "out", "scene"}, "scene"},
        {{"prog", "scene", "--export-vdb", "out"}, "scene"},
        {{"prog", "--export", "out"}, ""},
        {{"prog", ""}, ""},
        {{"x.pyrel"}, ""},
    };
    for (const auto& [args, expected] : cases) EXPECT_EQ(pyrelith::project_argument(args), expected) << args.back();
}

TEST_F(Start_Project_Test, EmptyTemplateProjectArgumentAndAutoload) {
    const std::string file = write_project(tmp / "scene.pyrel");
    fs::create_directories(tmp / "take1.d");
    const std::string bare = write_project(tmp / "take1.d/scene");
    struct Case {
        const char* what;
        Args args;
        std::string autoload;
        std::string path;  // of the project afterwards
        size_t nodes;
    };
    const Case cases[] = {
        {"template", {"prog"}, "", "", 12},
        {"--empty", {"prog", "--empty"}, "", "", 0},
        {"--empty then a file", {"prog", "--empty", file}, "", file, 1},
        {"a file then --empty: the file", {"prog", file, "--empty"}, "", file, 1},
        {"autoload", {"prog"}, file, file, 1},
        {"a missing file keeps the start project", {"prog", "--empty", "/nonexistent.pyrel"}, "", "", 0},
        {"a file without the extension", {"prog", bare}, "", bare, 1},
    };
    for (const Case& c : cases) {
        app->preferences.autoload = c.autoload;
        pyrelith::create_start_project(*app, c.args);
        EXPECT_EQ(app->session.project->path, c.path) << c.what;
        EXPECT_EQ(nodes(), c.nodes) << c.what;
        EXPECT_EQ(app->editor.show_home_screen, c.path.empty()) << c.what;
    }
    // What is no project is refused saying why, never passed over.
    app->preferences.autoload.clear();
    for (const auto& [name, why] : {std::pair<std::string, std::string>{tmp / "take1.d", "It is a directory, not a file."},
                                    {tmp / "notes.txt", "The file is not a Pyrelith project."}}) {
        if (name.ends_with(".txt")) pyr_test::write_file(name, "a few words, not a project, but long enough for a header");
        while (pyrelith::dialog_open(*app)) pyrelith::dialog_press(*app, 0);
        EXPECT_FALSE(pyrelith::create_start_project(*app, Args{"prog", name}));
        EXPECT_EQ(app->session.project->path, "");
        ASSERT_TRUE(pyrelith::dialog_open(*app)) << name;
        EXPECT_EQ(app->editor.dialog_box.title, "Project Load Error");
        EXPECT_NE(app->editor.dialog_box.detail.find(why), std::string::npos) << app->editor.dialog_box.detail;
    }
}

// A file in the program's folder (a shipped preset) opens untitled in the
// editor, so it never becomes the save target; a command-line export only
// reads its project, and takes it as itself, with its path.
TEST_F(Start_Project_Test, AProjectInTheProgramFolderKeepsItsPathOnlyForAnExport) {
    fs::create_directories(tmp / "exe/presets_1_1_0");
    const std::string preset = write_project(tmp / "exe/presets_1_1_0/campfire.pyrel");
    const std::string bytes = pyr_test::read_file(preset);
    const std::string out = tmp / "out";
    struct Case {
        const char* what;
        Args args;
        std::string path;
    };
    const Case cases[] = {
        {"the editor", {"prog", preset}, ""},
        {"an export", {"prog", "--export", out, preset}, preset},
        {"an image export", {"prog", "--export-image", out, preset}, preset},
    };
    for (const Case& c : cases) {
        pyrelith::new_project_internal(*app, false);
        EXPECT_TRUE(pyrelith::create_start_project(*app, c.args)) << c.what;
        EXPECT_EQ(app->session.project->path, c.path) << c.what;
        EXPECT_EQ(nodes(), 1u) << c.what << ": the preset's graph";
        EXPECT_EQ(pyr_test::read_file(preset), bytes) << c.what;
    }
}

TEST_F(Start_Project_Test, RecoveryPromptAnswers) {
    write_project(recovery_file());
    const std::string file = write_project(tmp / "scene.pyrel");
    struct Case {
        const char* what;
        int64_t button;
        bool loaded, file_removed_at_exit;
    };
    const Case cases[] = {
        {"Load: untitled and unsaved", 0, true, true},
        {"Discard: the project argument opens", 1, false, true},
        {"closed: the file stays, the project argument opens", pyrelith::dialog_dismissed, false, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<pyrelith::App> a = std::make_unique<pyrelith::App>();
        main_test::start_services(*a, tmp / "exe", tmp / "home");
        a->gpu.window_ctx = &window;
        a->preferences.recovery_autosave_interval = 42;
        pyrelith::recovery_init(*a, false);
        const Args args{"prog", file};
        pyrelith::create_start_project(*a, args);
        ASSERT_TRUE(pyrelith::dialog_open(*a)) << c.what;
        EXPECT_EQ(a->editor.dialog_box.title, "Recovery File");
        EXPECT_EQ(a->editor.dialog_box.buttons, (std::vector<std::string>{"Load", "Discard"}));
        EXPECT_EQ(qui_dialog::escape_answer(a->editor.dialog_box), pyrelith::dialog_dismissed)
            << "Escape keeps the file: neither answer does";
        EXPECT_TRUE(a->session.project->path.empty()) << c.what << ": the project argument is ignored";
        EXPECT_TRUE(a->session.recovery_prompt_open) << "no autosave while asking";
        // A run ending now saves the interval the user set, not the pause.
        EXPECT_NE(pyrelith::write_preferences(a->preferences, "1").find("\nrecovery_autosave_interval = 42\n"),
                  std::string::npos);

        pyrelith::dialog_press(*a, c.button);
        EXPECT_FALSE(a->session.recovery_prompt_open) << c.what;
        EXPECT_EQ(a->preferences.recovery_autosave_interval, 42) << c.what;
        EXPECT_EQ(a->session.project->graph->nodes.size(), 1u) << c.what << ": the recovery file or the argument";
        EXPECT_EQ(a->session.project->path, c.loaded ? std::string() : file) << c.what;
        if (c.loaded) {
            EXPECT_TRUE(pyrelith::has_unsaved_changes(*a->session.project)) << c.what;
        }
        pyrelith::recovery_fini(*a);
        EXPECT_EQ(!fs::exists(recovery_file()), c.file_removed_at_exit) << c.what;
        main_test::stop_services(*a);
        if (!fs::exists(recovery_file())) write_project(recovery_file());
    }

    // An export argument opens the file and asks nothing.
    pyrelith::recovery_init(*app, false);
    const Args exporting{"prog", "--export", "/out", file};
    pyrelith::create_start_project(*app, exporting);
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->session.project->path, file);
    pyrelith::recovery_fini(*app);
    EXPECT_TRUE(fs::exists(recovery_file())) << "not this run's to remove";
}

// A recovery file that does not load may be the only copy of the crashed
// session: it is moved aside (never over another file), the load error says
// where, and neither this run's autosaves nor its clean exit touch it.
TEST_F(Start_Project_Test, ARecoveryFileThatFailsToLoadIsKeptAside) {
    write_project(recovery_file());
    const std::string whole = pyr_test::read_file(recovery_file());
    const std::string truncated = whole.substr(0, whole.size() / 2);
    const std::time_t now = std::time(nullptr);
    // Names the next kept file could take are taken already: nothing is overwritten.
    for (std::time_t t = now; t <= now + 2; ++t)
        pyr_test::write_file(fmt::format("{}.damaged-{}", recovery_file(), int64_t(t)), "older");
    pyr_test::write_file(recovery_file(), truncated);

    pyrelith::recovery_init(*app, false);
    pyrelith::create_start_project(*app, Args{"prog"});
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    pyrelith::dialog_press(*app, 0);  // Load
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Project Load Error");
    EXPECT_FALSE(fs::exists(recovery_file()));
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(tmp / "home"))
        if (pyr_test::read_file(e.path()) == truncated) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].filename().string().starts_with("recovery.pyrel-recover.damaged-")) << kept[0];
    EXPECT_NE(app->editor.dialog_box.detail.find(kept[0].string()), std::string::npos) << app->editor.dialog_box.detail;
    for (std::time_t t = now; t <= now + 2; ++t)
        EXPECT_EQ(pyr_test::read_file(fmt::format("{}.damaged-{}", recovery_file(), int64_t(t))), "older");

    // This run's session autosaves and exits cleanly; the kept file stays.
    pyrelith::new_project_internal(*app, false);
    ASSERT_TRUE(pyrelith::write_recovery_file(*app));
    pyrelith::recovery_fini(*app);
    EXPECT_FALSE(fs::exists(recovery_file())) << "this run's own autosave goes";
    EXPECT_EQ(pyr_test::read_file(kept[0]), truncated);
    EXPECT_EQ(pyrelith::find_recovery_file(*app), "") << "the next start-up does not ask again";

    // A session that ended without its prompts (its window was lost) keeps
    // the autosave it wrote for the next start-up to offer.
    pyrelith::recovery_init(*app, false);
    ASSERT_TRUE(pyrelith::write_recovery_file(*app));
    app->session.recovery.keep = true;
    pyrelith::recovery_fini(*app);
    EXPECT_EQ(pyrelith::find_recovery_file(*app), "home://recovery.pyrel-recover");
}

// Every instance keeps a recovery file of its own: a second one neither
// asks about, nor writes, nor removes the first one's, and goes on
// autosaving after the first has quit. A file left by an instance that
// ended without a clean exit is offered by the next one to start.
TEST_F(Start_Project_Test, EveryInstanceAutosavesIntoItsOwnFile) {
    pyrelith::recovery_init(*app, false);
    ASSERT_TRUE(app->session.recovery.may_autosave);
    EXPECT_EQ(app->session.recovery.path, "home://recovery.pyrel-recover");
    pyrelith::new_project_internal(*app, false);
    ASSERT_TRUE(pyrelith::write_recovery_file(*app));
    const std::string first = pyr_test::read_file(recovery_file());

    std::unique_ptr<pyrelith::App> second = std::make_unique<pyrelith::App>();
    main_test::start_services(*second, tmp / "exe", tmp / "home");
    pyrelith::recovery_init(*second, false);
    ASSERT_TRUE(second->session.recovery.may_autosave);
    EXPECT_EQ(second->session.recovery.path, "home://recovery-2.pyrel-recover");
    pyrelith::create_start_project(*second, Args{"prog"});
    EXPECT_FALSE(pyrelith::dialog_open(*second)) << "the first instance's file is not this one's to offer";
    ASSERT_TRUE(pyrelith::write_recovery_file(*second));
    EXPECT_TRUE(fs::exists(tmp / "home/recovery-2.pyrel-recover"));
    EXPECT_EQ(pyr_test::read_file(recovery_file()), first);

    // The first quits cleanly: its file and lock go, the second's stay and
    // it keeps autosaving.
    pyrelith::recovery_fini(*app);
    EXPECT_FALSE(fs::exists(recovery_file()));
    EXPECT_FALSE(fs::exists(recovery_file() + ".lock"));
    fs::remove(tmp / "home/recovery-2.pyrel-recover");
    EXPECT_TRUE(pyrelith::write_recovery_file(*second));
    EXPECT_TRUE(fs::exists(tmp / "home/recovery-2.pyrel-recover"));

    // The second is killed (its lock goes with the process, its file stays):
    // the next instance claims that slot before the free first one and asks.
    ::close(second->session.recovery.lock_fd);
    second->session.recovery.lock_fd = -1;
    main_test::stop_services(*second);
    std::unique_ptr<pyrelith::App> third = std::make_unique<pyrelith::App>();
    main_test::start_services(*third, tmp / "exe", tmp / "home");
    pyrelith::recovery_init(*third, false);
    EXPECT_EQ(third->session.recovery.path, "home://recovery-2.pyrel-recover");
    pyrelith::create_start_project(*third, Args{"prog"});
    ASSERT_TRUE(pyrelith::dialog_open(*third));
    EXPECT_EQ(third->editor.dialog_box.title, "Recovery File");
    pyrelith::dialog_press(*third, 0);  // Load
    EXPECT_TRUE(third->session.project->path.empty());
    pyrelith::recovery_fini(*third);
    EXPECT_FALSE(fs::exists(tmp / "home/recovery-2.pyrel-recover")) << "loaded: removed at the clean exit";
    main_test::stop_services(*third);

    // Command-line runs never autosave and claim nothing.
    std::unique_ptr<pyrelith::App> batch = std::make_unique<pyrelith::App>();
    main_test::start_services(*batch, tmp / "exe", tmp / "home");
    pyrelith::recovery_init(*batch, true);
    EXPECT_FALSE(batch->session.recovery.may_autosave);
    EXPECT_FALSE(pyrelith::write_recovery_file(*batch));
    main_test::stop_services(*batch);
    EXPECT_FALSE(fs::exists(recovery_file() + ".lock"));
}

// The user's data folder removed while an instance runs. Its next autosave
// makes the folder again and takes its lock before it writes, so a start
// made after that neither takes the running instance's slot nor offers its
// file as a previous session; a start made before it takes the slot, and
// the running instance moves to a free one. Where the folder cannot be made
// (a file stands in its place) the autosave says so, naming the real paths.
TEST_F(Start_Project_Test, ARecoveryFolderRemovedWhileRunningIsMadeAgainLockFirst) {
    const std::string home = fs::canonical(tmp / "home").string();
    pyrelith::recovery_init(*app, false);
    pyrelith::new_project_internal(*app, false);
    ASSERT_TRUE(pyrelith::write_recovery_file(*app));
    const auto another_start = [&] {
        std::unique_ptr<pyrelith::App> b = std::make_unique<pyrelith::App>();
        main_test::start_services(*b, tmp / "exe", tmp / "home");
        pyrelith::recovery_init(*b, false);
        pyrelith::create_start_project(*b, Args{"prog"});
        return b;
    };
    const auto end = [](pyrelith::App& b) {
        pyrelith::recovery_fini(b);
        main_test::stop_services(b);
    };

    // Removed and made again, then an autosave, then another start.
    fs::remove_all(home);
    fs::create_directories(home);
    ASSERT_TRUE(pyrelith::write_recovery_file(*app));
    EXPECT_TRUE(fs::exists(home + "/recovery.pyrel-recover"));
    EXPECT_TRUE(fs::exists(home + "/recovery.pyrel-recover.lock"));
    {
        std::unique_ptr<pyrelith::App> b = another_start();
        EXPECT_EQ(b->session.recovery.path, "home://recovery-2.pyrel-recover") << "the running instance's slot";
        EXPECT_FALSE(pyrelith::dialog_open(*b)) << "a running instance's file offered as a previous session";
        end(*b);
    }

    // Removed and not made again: the autosave makes it.
    fs::remove_all(home);
    ASSERT_TRUE(pyrelith::write_recovery_file(*app));
    EXPECT_TRUE(fs::exists(home + "/recovery.pyrel-recover"));
    EXPECT_TRUE(fs::exists(home + "/recovery.pyrel-recover.lock"));

    // A file in the folder's place: said as what it is, by the real paths,
    // until the folder can be made again.
    fs::remove_all(home);
    pyr_test::write_file(home, "");
    EXPECT_FALSE(pyrelith::write_recovery_file(*app));
    EXPECT_EQ(app->session.recovery.failure_notice,
              "Autosave failed: " + home + " is a file, not a folder (" + home + "/recovery.pyrel-recover)");
    fs::remove(home);
    ASSERT_TRUE(pyrelith::write_recovery_file(*app));
    EXPECT_EQ(app->session.recovery.failure_notice, "");

    // Removed and made again, and another start before the next autosave:
    // the start takes the free slot, the running instance moves.
    fs::remove_all(home);
    fs::create_directories(home);
    std::unique_ptr<pyrelith::App> b = another_start();
    EXPECT_EQ(b->session.recovery.path, "home://recovery.pyrel-recover");
    EXPECT_FALSE(pyrelith::dialog_open(*b));
    ASSERT_TRUE(pyrelith::write_recovery_file(*app));
    EXPECT_EQ(app->session.recovery.path, "home://recovery-2.pyrel-recover");
    ASSERT_TRUE(pyrelith::write_recovery_file(*b));
    EXPECT_TRUE(fs::exists(home + "/recovery-2.pyrel-recover.lock"));
    // A clean exit removes only its own file and lock.
    pyrelith::recovery_fini(*app);
    EXPECT_FALSE(fs::exists(home + "/recovery-2.pyrel-recover"));
    EXPECT_FALSE(fs::exists(home + "/recovery-2.pyrel-recover.lock"));
    EXPECT_TRUE(fs::exists(home + "/recovery.pyrel-recover"));
    EXPECT_TRUE(fs::exists(home + "/recovery.pyrel-recover.lock"));
    end(*b);
}

// Another instance that holds a recovery file's slot: while it runs its
// file stays its own and is not offered; stopped (SIGSTOP) it cannot go on
// with that session, so the file is offered, with the prompt saying which
// process holds it, and neither claimed nor removed. The holder is a child
// process locking the slot as an instance does.
TEST_F(Start_Project_Test, ARecoveryFileAStoppedInstanceHoldsIsOfferedAndLeftToIt) {
    write_project(recovery_file());
    pyrelith::new_project_internal(*app, false);
    const std::string lock = recovery_file() + ".lock";
    const pid_t holder = lock_in_child(lock);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(pyrelith::lock_holder(lock), holder);
    EXPECT_EQ(pyrelith::lock_holder(tmp / "home"), 0) << "nothing holds the folder";
    EXPECT_FALSE(pyrelith::process_stopped(holder));
    EXPECT_FALSE(pyrelith::process_stopped(::getpid()));

    // Running: its file is its own.
    pyrelith::recovery_init(*app, false);
    EXPECT_EQ(app->session.recovery.path, "home://recovery-2.pyrel-recover");
    pyrelith::create_start_project(*app, Args{"prog"});
    EXPECT_FALSE(pyrelith::dialog_open(*app)) << "a running instance's file is offered";
    pyrelith::recovery_fini(*app);

    // Stopped: offered, and said.
    ASSERT_EQ(::kill(holder, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(pyrelith::process_stopped(holder));
    pyrelith::recovery_init(*app, false);
    EXPECT_EQ(app->session.recovery.path, "home://recovery-2.pyrel-recover") << "the held slot is not claimed";
    pyrelith::create_start_project(*app, Args{"prog"});
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Recovery File");
    const std::string& detail = app->editor.dialog_box.detail;
    EXPECT_NE(detail.find("(process " + std::to_string(holder) + ")"), std::string::npos) << detail;
    EXPECT_NE(detail.find("still running but stopped"), std::string::npos) << detail;
    pyrelith::dialog_press(*app, 0);  // Load
    EXPECT_EQ(nodes(), 1u) << "the held file's project";
    EXPECT_TRUE(app->session.project->path.empty());
    ASSERT_TRUE(pyrelith::write_recovery_file(*app));
    pyrelith::recovery_fini(*app);
    EXPECT_TRUE(fs::exists(recovery_file())) << "the holder's file is left to it";
    EXPECT_FALSE(fs::exists(tmp / "home/recovery-2.pyrel-recover")) << "this run's own file goes at its clean exit";

    // Once the holder is gone its slot is claimed and offered as any left behind.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    pyrelith::recovery_init(*app, false);
    EXPECT_EQ(app->session.recovery.path, "home://recovery.pyrel-recover");
    EXPECT_TRUE(app->session.recovery.stopped_holder_file.empty());
    pyrelith::recovery_fini(*app);
}

// A stopped instance that holds the download cache, with no recovery file
// to offer: the start says so in a box of its own, after opening what it
// opens; a running holder is said only where this run reads network paths.
TEST_F(Start_Project_Test, AStartBesideAStoppedInstanceHoldingTheCacheSaysSo) {
    app->services.net_options.archive = "home://held-cache.zip";
    const std::string lock = tmp / "home/held-cache.zip.lock";
    pyr_test::write_file(tmp / "home/held-cache.zip", "");
    const pid_t holder = lock_in_child(lock);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(pyrelith::lock_holder(lock), holder);

    app->services.files.net_allowed = false;
    EXPECT_EQ(pyrelith::other_instance_notice(*app, false), "") << "a running holder, no network paths";
    app->services.files.net_allowed = true;
    EXPECT_NE(pyrelith::other_instance_notice(*app, false).find("holds the download cache"), std::string::npos);
    app->services.files.net_allowed = false;

    ASSERT_EQ(::kill(holder, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, WUNTRACED), holder);
    pyrelith::recovery_init(*app, false);
    const std::string project = write_project(tmp / "home/mine.pyrel");
    pyrelith::create_start_project(*app, Args{"prog", project});
    EXPECT_EQ(app->session.project->path, fs::absolute(project).string()) << "the project still opens";
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Another Instance");
    EXPECT_NE(app->editor.dialog_box.detail.find("(process " + std::to_string(holder) + "), which is stopped, holds "
                                                 "the download cache: this instance runs without it."),
              std::string::npos)
        << app->editor.dialog_box.detail;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    pyrelith::recovery_fini(*app);
}

// A run that kept its work without its prompts (a lost window, an end
// signal) lets go of its slot at once: a start made while the rest of its
// shut-down runs claims the slot and offers the file, and the ending run's
// own clean-up then removes nothing.
TEST_F(Start_Project_Test, AKeptRecoveryFileIsOfferedBeforeItsRunHasEnded) {
    pyrelith::recovery_init(*app, false);
    ASSERT_EQ(app->session.recovery.path, "home://recovery.pyrel-recover");
    write_project(tmp / "home/project.pyrel");
    pyrelith::keep_unsaved_changes_in_recovery(*app);
    ASSERT_TRUE(app->session.recovery.keep) << "the new project counts as unsaved";
    ASSERT_TRUE(fs::exists(recovery_file()));
    pyrelith::release_kept_recovery_slot(*app);
    EXPECT_FALSE(fs::exists(recovery_file() + ".lock"));

    std::unique_ptr<pyrelith::App> next = std::make_unique<pyrelith::App>();
    main_test::start_services(*next, tmp / "exe", tmp / "home");
    pyrelith::recovery_init(*next, false);
    EXPECT_EQ(next->session.recovery.path, "home://recovery.pyrel-recover");
    pyrelith::create_start_project(*next, Args{"prog"});
    EXPECT_TRUE(pyrelith::dialog_open(*next) && next->editor.dialog_box.title == "Recovery File");

    pyrelith::recovery_fini(*app);
    EXPECT_TRUE(fs::exists(recovery_file()));
    EXPECT_TRUE(fs::exists(recovery_file() + ".lock")) << "the next run's lock stays";
    pyrelith::recovery_fini(*next);
    main_test::stop_services(*next);
}

// An earlier version kept the file beside the program: the first instance
// still offers a session left there, once; its own autosaves and lock go to
// the user's folder.
TEST_F(Start_Project_Test, ARecoveryFileBesideTheProgramIsOfferedOnce) {
    const std::string old = tmp / "exe/recovery.pyrel-recover";
    write_project(old);
    pyrelith::recovery_init(*app, false);
    EXPECT_EQ(app->session.recovery.path, "home://recovery.pyrel-recover");
    EXPECT_EQ(pyrelith::find_recovery_file(*app), "exe://recovery.pyrel-recover");
    pyrelith::create_start_project(*app, Args{"prog"});
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    pyrelith::dialog_press(*app, 0);  // Load
    EXPECT_EQ(nodes(), 1u);
    ASSERT_TRUE(pyrelith::write_recovery_file(*app));
    EXPECT_TRUE(fs::exists(recovery_file()));
    EXPECT_FALSE(fs::exists(old + ".lock"));
    pyrelith::recovery_fini(*app);
    EXPECT_FALSE(fs::exists(recovery_file()));
    EXPECT_FALSE(fs::exists(old)) << "loaded: not offered again";

    // Without a user data folder to write (a file stands in its place),
    // nothing autosaves, and nothing goes beside the program instead.
    fs::remove_all(tmp / "home");
    pyr_test::write_file(tmp / "home", "");
    pyrelith::recovery_init(*app, false);
    EXPECT_FALSE(app->session.recovery.may_autosave);
    EXPECT_FALSE(pyrelith::write_recovery_file(*app));
    pyrelith::recovery_fini(*app);
    EXPECT_FALSE(fs::exists(tmp / "exe/recovery.pyrel-recover.lock"));
    fs::remove(tmp / "home");
    fs::create_directories(tmp / "home");
}

// A run that ends without asking (an end signal, a lost window) keeps
// unsaved changes in its recovery file, kept for the next start; one that
// has no recovery file says in the log that they could not be kept.
TEST_F(Start_Project_Test, AnEndWithoutAskingKeepsUnsavedChangesOrSaysItCannot) {
    pyrelith::recovery_init(*app, false);
    pyrelith::new_project_internal(*app, false);
    {
        pyr_test::Log_Capture log;
        pyrelith::keep_unsaved_changes_in_recovery(*app);
        EXPECT_FALSE(fs::exists(recovery_file())) << "nothing unsaved, nothing written";
        EXPECT_FALSE(log.has("could not be kept"));
    }
    const auto edit = [&] {
        graph::Graph_Context& g = *app->session.project->graph;
        graph::add_node_without_selecting(g, graph::new_node(app->services.registry,
                                                             app->services.registry.node_string_type_map.at("Node_Camera")));
        ASSERT_TRUE(pyrelith::undo_commit(app->session.project->undo, g));
    };
    edit();
    {
        pyr_test::Log_Capture log;
        pyrelith::keep_unsaved_changes_in_recovery(*app);
        EXPECT_TRUE(fs::exists(recovery_file()));
        EXPECT_TRUE(app->session.recovery.keep);
        EXPECT_TRUE(log.has("kept in the recovery file")) << "said in the log";
    }
    pyrelith::recovery_fini(*app);
    EXPECT_TRUE(fs::exists(recovery_file())) << "kept for the next start";

    // Without a user data folder to write there is no recovery file.
    fs::remove_all(tmp / "home");
    pyr_test::write_file(tmp / "home", "");
    pyrelith::recovery_init(*app, false);
    edit();
    {
        pyr_test::Log_Capture log;
        pyrelith::keep_unsaved_changes_in_recovery(*app);
        EXPECT_TRUE(log.has("The project's unsaved changes could not be kept")) << "the loss is said";
    }
    pyrelith::recovery_fini(*app);
    fs::remove(tmp / "home");
    fs::create_directories(tmp / "home");
}

TEST_F(Start_Project_Test, KilledDuringAnAutosaveTheLastFileStaysReadable) {
    write_project(recovery_file());
    pyrelith::recovery_init(*app, false);
    // A larger graph makes each write take a while.
    for (int i = 0; i < 400; ++i) {
        graph::Node* n = graph::new_node(app->services.registry, app->services.registry.node_string_type_map.at("Node_Camera"));
        graph::add_node_without_selecting(*app->session.project->graph, n);
    }
    for (int round = 0; round < 5; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) pyrelith::write_recovery_file(*app);
        }
        ::usleep(20'000 + round * 7'000);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        pyrelith::Load_Result r =
            pyrelith::load_project_from_file(pyrelith::project_context(*app), "home://recovery.pyrel-recover");
        ASSERT_TRUE(r.project) << "round " << round;
    }
    pyrelith::recovery_fini(*app);
}

TEST_F(Start_Project_Test, ConversionMarksGoodFilesAndFailsForTheRest) {
    const std::string good = write_project(tmp / "good.pyrel");
    {
        pyrelith::Load_Result r = pyrelith::load_project_from_file(pyrelith::project_context(*app), good);
        ASSERT_TRUE(r.project);
        r.project->thumbnail.emplace();
        r.project->thumbnail->file_bytes = {0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
        ASSERT_TRUE(pyrelith::dump_project(pyrelith::project_context(*app), *r.project, good));
    }
    const std::string missing = tmp / "missing.pyrel";
    const Args paths{good, missing};
    EXPECT_EQ(pyrelith::convert_to_read_only(*app, paths), 1);
    pyrelith::Load_Result r = pyrelith::load_project_from_file(pyrelith::project_context(*app), good);
    ASSERT_TRUE(r.project);
    EXPECT_TRUE(r.project->settings.read_only);
    ASSERT_TRUE(r.project->thumbnail);
    EXPECT_EQ(r.project->thumbnail->file_bytes, (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3}));
    EXPECT_EQ(pyrelith::convert_to_read_only(*app, Args{good}), 0);
    EXPECT_EQ(pyrelith::convert_to_read_only(*app, Args{}), 0);
}

}  // namespace start_project_test
}  // namespace
