// The project operations with their prompts answered in code: the
// unsaved-changes prompt's three answers, failed opens and saves, read-only
// projects, increment-and-save names, and "Update" behind the prompt.

#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/updater.hpp"
#include "nodes/graph_error.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "qse/bytes.hpp"
#include "support/bare_node_image.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <span>

#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace project_ops_test {

namespace fs = std::filesystem;
using main_test::chooser_script;
using V = std::vector<std::string>;

class Project_Ops_Test : public main_test::Shell_Test {
protected:
    void SetUp() override {
        Shell_Test::SetUp();
        pyrelith::new_project_internal(*app, false);
    }
    void make_unsaved() {
        graph::Node* n = graph::new_node(app->services.registry, app->services.registry.node_string_type_map.at("Node_Camera"));
        graph::add_node_without_selecting(*app->session.project->graph, n);
        ASSERT_TRUE(pyrelith::undo_commit(app->session.project->undo, *app->session.project->graph));
        ASSERT_TRUE(pyrelith::has_unsaved_changes(*app->session.project));
    }
    void expect_unsaved_prompt() {
        ASSERT_TRUE(pyrelith::dialog_open(*app));
        EXPECT_EQ(app->editor.dialog_box.title, "Save Project");
        EXPECT_EQ(app->editor.dialog_box.message, "The current project has unsaved changes.");
        EXPECT_EQ(app->editor.dialog_box.icon, "popup_warning");
        EXPECT_EQ(app->editor.dialog_box.buttons, (V{"Save", "Cancel", "Don't Save"}));
        EXPECT_EQ(main_test::escape_label(app->editor.dialog_box), "Cancel");
    }
    // New Project asked for with changes unsaved: the prompt shows.
    void ask_for_a_new_project() {
        perform("project-new");
        window.ui->io.last_input_time = 0;
        pyrelith::handle_project_commands(*app);
        expect_unsaved_prompt();
    }
    // The prompt's Save, onto a file that needs a question of its own: that
    // question, titled `title`, shows, and the project is still `before`.
    void save_asks(const std::string& title, const pyrelith::Project* before) {
        ask_for_a_new_project();
        pyrelith::dialog_press(*app, 0);  // Save
        ASSERT_TRUE(pyrelith::dialog_open(*app));
        EXPECT_EQ(app->editor.dialog_box.title, title);
        EXPECT_EQ(app->session.project.get(), before) << "nothing replaced while asking";
    }
    std::string write_project(const std::string& name) {
        const std::string path = tmp / name;
        EXPECT_TRUE(pyrelith::dump_project(pyrelith::project_context(*app), *app->session.project, path));
        return path;
    }
};

TEST_F(Project_Ops_Test, UnsavedChangesPromptOfANewProject) {
    struct Case {
        const char* what;
        int64_t button;
        std::deque<std::optional<std::string>> chooser;  // the save dialog's answer
        bool replaced, written;
    };
    const std::string chosen = tmp / "chosen.pyrel";
    const Case cases[] = {
        {"Cancel keeps the project", 1, {}, false, false},
        {"closed without an answer keeps it", pyrelith::dialog_dismissed, {}, false, false},
        {"Don't Save replaces it unsaved", 2, {}, true, false},
        {"Save of a never-saved project: the save dialog cancelled", 0, {std::nullopt}, false, false},
        {"Save of a never-saved project: saved, then replaced", 0, {chosen}, true, true},
    };
    for (const Case& c : cases) {
        fs::remove(chosen);
        app->session.project->path.clear();
        make_unsaved();
        const pyrelith::Project* before = app->session.project.get();
        chooser_script.answers = c.chooser;
        chooser_script.titles.clear();
        ask_for_a_new_project();
        pyrelith::dialog_press(*app, c.button);
        EXPECT_EQ(app->session.project.get() != before, c.replaced) << c.what;
        EXPECT_EQ(fs::exists(chosen), c.written) << c.what;
        if (c.button == 0) {
            EXPECT_EQ(chooser_script.titles, V{"Save Project File"}) << c.what;
        }
        if (c.replaced) {
            EXPECT_FALSE(app->editor.show_home_screen) << c.what;
        }
    }
}

TEST_F(Project_Ops_Test, OpenWithUnsavedChangesDefersTheOpenUntilAnswered) {
    const std::string other = write_project("other.pyrel");
    make_unsaved();
    EXPECT_FALSE(pyrelith::open_project(*app, other));
    expect_unsaved_prompt();
    pyrelith::dialog_press(*app, 1);
    EXPECT_TRUE(app->session.project->path.empty()) << "Cancel: still the old project";
    EXPECT_FALSE(pyrelith::open_project(*app, other));
    pyrelith::dialog_press(*app, 2);
    EXPECT_EQ(app->session.project->path, other);
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project));
    EXPECT_EQ(app->preferences.recent_projects.back(), other);
    // "center-graph" and "hard-reset" follow every new or opened project.
    EXPECT_TRUE(qui::performed_shortcut(*ui, "center-graph"));
    EXPECT_TRUE(qui::performed_shortcut(*ui, "hard-reset"));
}

TEST_F(Project_Ops_Test, AFailedOpenKeepsTheProjectItsPathAndItsChanges) {
    app->session.project->path = tmp / "current.pyrel";
    make_unsaved();
    const pyrelith::Project* before = app->session.project.get();
    pyr_test::write_file(tmp / "broken.pyrel", "not a project file at all, but long enough to have a header..."
                                               "................................................................");
    struct Case {
        std::string path;
        const char* error;
    };
    // A path that names no file is said as what it is (nothing opens the
    // pipe or reads the device); an empty file as empty.
    ASSERT_EQ(::mkfifo((tmp / "pipe.pyrel").c_str(), 0600), 0);
    std::filesystem::create_directories(tmp / "folder.pyrel");
    pyr_test::write_file(tmp / "empty.pyrel", "");
    const Case cases[] = {{tmp / "missing.pyrel", "The file could not be found or read."},
                          {tmp / "broken.pyrel", "The file is not a Pyrelith project."},
                          {tmp / "pipe.pyrel", "It is a pipe (FIFO), not a file."},
                          {tmp / "folder.pyrel", "It is a directory, not a file."},
                          {"/dev/zero", "It is a device, not a file."},
                          {tmp / "empty.pyrel", "The file is empty."}};
    for (const Case& c : cases) {
        EXPECT_FALSE(pyrelith::open_project_internal(*app, c.path));
        EXPECT_EQ(app->session.project.get(), before);
        EXPECT_EQ(app->session.project->path, tmp / "current.pyrel");
        EXPECT_TRUE(pyrelith::has_unsaved_changes(*app->session.project));
        EXPECT_EQ(app->editor.dialog_box.title, "Project Load Error");
        EXPECT_EQ(app->editor.dialog_box.message, "Unable to load the project");
        EXPECT_EQ(app->editor.dialog_box.detail,
                  "The project \"" + c.path + "\" was unable to load.\n\n" + std::string(c.error));
        EXPECT_EQ(app->editor.dialog_box.buttons, V{"Okay"});
        EXPECT_EQ(main_test::escape_label(app->editor.dialog_box), "Okay");
    }
}

// The body's hash as a writer puts it in the header (FNV-1a past the
// 128-byte header), after a test changed the body.
std::vector<uint8_t> rehashed(std::vector<uint8_t> b) {
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 128; i < b.size(); ++i) h = (h ^ b[i]) * 0x01000193u;
    qse::store_le<uint32_t>(b.data() + 24, h);
    return b;
}

// Files whose header is sound and whose node records the reader refuses
// deep in the read: the open project keeps its variation settings (which a
// Save then writes), its selection, its unsaved edit and its history.
TEST_F(Project_Ops_Test, AFileRefusedDeepInTheReadLeavesTheOpenProjectsSettingsAlone) {
    app->session.project->path = tmp / "current.pyrel";
    graph::Node* render = graph::new_node(app->services.registry,
                                          app->services.registry.node_string_type_map.at("Node_Render"));
    graph::add_node_without_selecting(*app->session.project->graph, render);
    make_unsaved();
    pyrelith::Variation_Export_Config& config = app->export_session.variation_config;
    config.total_variations = 3;
    config.randomize_first = false;
    config.project_copy_filename = "take_$(variation)";
    config.excluded_nodes = {render->id};
    const pyrelith::Variation_Export_Config before = config;
    ASSERT_NE(before, pyrelith::Variation_Export_Config{}) << "the settings differ from the defaults";
    app->editor.selected_node_ids = {render->id};
    const pyrelith::Project* project = app->session.project.get();
    const int64_t undo_state = project->undo.state, clean_state = project->clean_state;
    const size_t undo_steps = project->undo.entries.size();

    // More nodes than the image's size allows, refused while the nodes are
    // built (bare records, or fewer of a type whose nodes are large), and a
    // node's type name past the image's text, refused by the header check.
    std::vector<uint8_t> past_the_text = pyr_test::bare_node_image("Node_Oscillator", 1);
    qse::store_le<uint32_t>(past_the_text.data() + qse::load_le<uint32_t>(past_the_text.data() + 28) + 56 + 20,
                            0x00FFFFFFu);
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        serialize::Reader_Error error;
    } refused[] = {
        {"100,000 bare nodes", pyr_test::bare_node_image("Node_Oscillator", 100000, true),
         serialize::Reader_Error::Invalid_Data},
        {"12,000 large nodes", pyr_test::bare_node_image("Node_Color_Gradient", 12000, true),
         serialize::Reader_Error::Invalid_Data},
        {"a node's type name past the text", rehashed(past_the_text), serialize::Reader_Error::Invalid_Header},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp / "refused.pyrel";
        pyr_test::write_file(path, std::string(c.bytes.begin(), c.bytes.end()));
        ASSERT_EQ(pyrelith::load_project_from_file(pyrelith::Project_Context{&app->services.registry,
                                                                              &app->services.files},
                                                   path)
                      .error,
                  c.error);
        EXPECT_FALSE(pyrelith::open_project_internal(*app, path));
        EXPECT_EQ(app->editor.dialog_box.title, "Project Load Error");
        EXPECT_EQ(app->session.project.get(), project);
        EXPECT_EQ(config, before);
        EXPECT_EQ(app->editor.selected_node_ids, std::vector<uint64_t>{render->id});
        EXPECT_EQ(project->undo.state, undo_state);
        EXPECT_EQ(project->undo.entries.size(), undo_steps);
        EXPECT_EQ(project->clean_state, clean_state);
        EXPECT_TRUE(pyrelith::has_unsaved_changes(*project));
    }
    // What a save writes is the open project's, not the defaults.
    ASSERT_TRUE(pyrelith::save_project(*app));
    pyrelith::Variation_Export_Config saved;
    pyrelith::Project_Context reading = pyrelith::project_context(*app);
    reading.variation_export_config = &saved;
    ASSERT_TRUE(pyrelith::load_project_from_file(reading, tmp / "current.pyrel").project);
    EXPECT_EQ(saved, before);
}

TEST_F(Project_Ops_Test, EveryLoadErrorIsExplainedInWords) {
    for (int64_t e = 0; e < qse::enum_info<serialize::Reader_Error>().count(); ++e) {
        const auto error = serialize::Reader_Error(e);
        const std::string_view text = pyrelith::load_error_text(error);
        EXPECT_NE(text.find(' '), std::string_view::npos) << qse::enum_name(error);
        EXPECT_EQ(text.find('_'), std::string_view::npos) << qse::enum_name(error);
        EXPECT_EQ(text.back(), '.') << qse::enum_name(error);
    }
}

TEST_F(Project_Ops_Test, WithoutAFileChooserOpenSaveAsAndImportSaySo) {
    qio::register_dialog_unlocked(app->services.files, qio::DIALOG_PROVIDER_NULL);
    qio::set_dialog_provider(app->services.files, "null");
    const std::function<void()> asks[] = {
        [&] { pyrelith::open_project(*app, ""); },
        [&] { pyrelith::save_as_project(*app, false, true); },
        [&] { pyrelith::save_project(*app); },  // never saved: Save As
    };
    for (const auto& ask : asks) {
        pyrelith::dialog_dismiss_logged(*app);
        ask();
        ASSERT_TRUE(pyrelith::dialog_open(*app));
        EXPECT_EQ(app->editor.dialog_box.title, "No File Dialog");
        EXPECT_NE(app->editor.dialog_box.detail.find("libgtk-3-0"), std::string::npos);
    }
    EXPECT_TRUE(chooser_script.titles.empty());
}

TEST_F(Project_Ops_Test, InsideTheStepNothingReplacesTheProjectUntilTheNextTopLevelFrame) {
    const std::string other = write_project("other.pyrel");
    const auto new_project = [](pyrelith::App& a) { pyrelith::new_project_internal(a, false); };
    struct Case {
        const char* what;
        bool unsaved;
        std::function<void()> before_step, inside_step;
        bool replaced;  // else the unsaved-changes prompt asks, once
    };
    const Case cases[] = {
        {"a recent project or a dropped file", false, {}, [&] { pyrelith::open_project(*app, other); }, true},
        {"the same with unsaved changes", true, {}, [&] { pyrelith::open_project(*app, other); }, false},
        {"a new project", true, {}, [&] { pyrelith::run_or_ask_to_save(*app, new_project); }, false},
        {"the prompt answered Don't Save in a nested frame", true, [&] { pyrelith::open_project(*app, other); },
         [&] { pyrelith::dialog_press(*app, 2); }, true},
    };
    for (const Case& c : cases) {
        pyrelith::new_project_internal(*app, false);
        pyrelith::dialog_dismiss_logged(*app);
        if (c.unsaved) make_unsaved();
        if (c.before_step) c.before_step();
        const pyrelith::Project* before = app->session.project.get();
        app->export_session.state.stepping = true;
        c.inside_step();
        // The frames nested in the step run the queue and leave it alone.
        for (int i = 0; i < 3; ++i) pyrelith::run_outside_step_queue(*app);
        EXPECT_EQ(app->session.project.get(), before) << c.what;
        app->export_session.state.stepping = false;
        pyrelith::run_outside_step_queue(*app);
        EXPECT_TRUE(app->session.outside_step_queue.empty()) << c.what;
        if (c.replaced) {
            EXPECT_NE(app->session.project.get(), before) << c.what;
            EXPECT_EQ(app->session.project->path, other) << c.what;
            EXPECT_FALSE(pyrelith::dialog_open(*app)) << c.what;
        } else {
            EXPECT_EQ(app->session.project.get(), before) << c.what;
            expect_unsaved_prompt();
        }
    }
}

// A quit inside the step (where it waits for the next top-level frame)
// stops the step only when the end is certain: nothing to ask, or the
// prompt's Save or Don't Save of a quit. Cancel, or the answers of a prompt
// for anything else, leave the step to run.
TEST_F(Project_Ops_Test, InsideTheStepOnlyACertainEndStopsTheStep) {
    const auto quit = [](pyrelith::App&) {};
    const auto other = [](pyrelith::App&) {};
    struct Case {
        const char* what;
        bool unsaved;
        void (*action)(pyrelith::App&);
        bool ends_run;
        int64_t button;  // -2: no prompt, the quit asked inside the step
        bool end_asked;
    };
    const Case cases[] = {
        {"a quit with nothing to ask", false, quit, true, -2, true},
        {"a quit with an edit unsaved", true, quit, true, -2, false},
        {"the quit prompt's Save", true, quit, true, 0, true},
        {"the quit prompt's Cancel", true, quit, true, 1, false},
        {"the quit prompt's Don't Save", true, quit, true, 2, true},
        {"the Don't Save of a prompt for something else", true, other, false, 2, false},
    };
    for (const Case& c : cases) {
        pyrelith::new_project_internal(*app, false);
        pyrelith::dialog_dismiss_logged(*app);
        if (c.unsaved) make_unsaved();
        app->loop.end_asked = false;
        if (c.button == -2) {
            app->export_session.state.stepping = true;
            pyrelith::ask_end_inside_step(*app);
        } else {
            pyrelith::run_or_ask_to_save(*app, c.action, c.ends_run);
            ASSERT_TRUE(pyrelith::dialog_open(*app)) << c.what;
            app->editor.dialog_box.shown = true;
            app->export_session.state.stepping = true;
            pyrelith::dialog_press(*app, c.button);
        }
        EXPECT_EQ(app->loop.end_asked, c.end_asked) << c.what;
        app->export_session.state.stepping = false;
        app->session.outside_step_queue.clear();
        pyrelith::dialog_dismiss_logged(*app);
    }
    app->loop.end_asked = false;
}

TEST_F(Project_Ops_Test, ASecondQuitWhileThePromptIsUpKeepsThePrompt) {
    make_unsaved();
    pyrelith::run_or_ask_to_save(*app, [](pyrelith::App&) {});
    expect_unsaved_prompt();
    app->editor.dialog_box.shown = true;
    app->editor.dialog_box.open_pending = false;
    pyrelith::run_or_ask_to_save(*app, [](pyrelith::App&) {});
    EXPECT_TRUE(app->editor.dialog_box.shown);
    EXPECT_FALSE(app->editor.dialog_box.open_pending) << "not queued again (which reopens and re-centres it)";
}

using Project_Ops_Death_Test = Project_Ops_Test;

TEST_F(Project_Ops_Death_Test, ReplacingTheProjectInsideTheStepStops) {
    app->export_session.state.stepping = true;
    EXPECT_DEATH(pyrelith::new_project_internal(*app, false), "replaced inside the simulation step");
    app->export_session.state.stepping = false;
}

TEST_F(Project_Ops_Test, ReadOnlyProjectOffersSaveCopyAndStaysWritableAfterIt) {
    const std::string path = write_project("locked.pyrel");
    ASSERT_TRUE(pyrelith::open_project_internal(*app, path));
    app->session.project->settings.read_only = true;
    const auto before = fs::last_write_time(path);
    EXPECT_FALSE(pyrelith::save_project(*app));
    EXPECT_EQ(fs::last_write_time(path), before) << "nothing written";
    EXPECT_EQ(app->editor.dialog_box.title, "Save Project");
    EXPECT_EQ(app->editor.dialog_box.icon, "popup_file_warning");
    EXPECT_EQ(app->editor.dialog_box.buttons, (V{"Save Copy", "Dismiss"}));
    EXPECT_EQ(main_test::escape_label(app->editor.dialog_box), "Dismiss");
    pyrelith::dialog_press(*app, 0);
    ASSERT_TRUE(qui::performed_shortcut(*ui, "project-save-as")) << "Save Copy performs save-as";

    const std::string copy = tmp / "copy.pyrel";
    chooser_script.answers = {copy};
    EXPECT_TRUE(pyrelith::save_as_project(*app, false, true));
    EXPECT_EQ(app->session.project->path, copy);
    EXPECT_FALSE(app->session.project->settings.read_only);

    // A read-only copy leaves the current project writable.
    chooser_script.answers = {std::string(tmp / "ro.pyrel")};
    EXPECT_TRUE(pyrelith::save_as_project(*app, true, false));
    EXPECT_EQ(app->session.project->path, copy);
    EXPECT_FALSE(app->session.project->settings.read_only);
    pyrelith::Load_Result ro = pyrelith::load_project_from_file(pyrelith::project_context(*app), tmp / "ro.pyrel");
    ASSERT_TRUE(ro.project);
    EXPECT_TRUE(ro.project->settings.read_only);
}

// A folder of tmpfs mounted over `dir` (`options` for mount(2)); false
// where the test may not mount (no CAP_SYS_ADMIN).
bool mount_tmpfs(const std::string& dir, unsigned long flags, const char* options) {
    fs::create_directories(dir);
    return ::mount("tmpfs", dir.c_str(), "tmpfs", flags, options) == 0;
}

// What `run` says when it runs as an ordinary user: root may write any
// folder and file, so a root test run runs it in a child process that has
// become "nobody"; anyone else runs it as they are. Empty when that cannot
// be done.
std::string as_ordinary_user(const std::function<std::string()>& run) {
    if (::geteuid() != 0) return run();
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ::alarm(60);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        const std::string said = run();
        (void)!::write(fds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? said : std::string();
}

// Every failed save says the system's reason in its box, as the exports
// do, and leaves the project unsaved, its path and the recent list as they
// were.
TEST_F(Project_Ops_Test, AFailedSaveShowsWhyAndKeepsTheProjectUnsaved) {
    make_unsaved();
    const std::string own = tmp / "own.pyrel";
    app->session.project->path = own;
    const auto expect_refused = [&](const std::string& target, const std::string& reason) {
        SCOPED_TRACE(target.substr(0, 120));
        EXPECT_FALSE(pyrelith::save_project_as(*app, target, true));
        EXPECT_EQ(app->editor.dialog_box.title, "Could not save project");
        EXPECT_EQ(app->editor.dialog_box.detail,
                  "The project was unable to save to '" + target + "': " + reason + ".");
        EXPECT_EQ(app->session.project->path, own);
        EXPECT_TRUE(pyrelith::has_unsaved_changes(*app->session.project));
        EXPECT_TRUE(app->preferences.recent_projects.empty());
        std::error_code unreadable;
        EXPECT_FALSE(fs::exists(target, unreadable));
    };
    expect_refused(tmp / "no-such-dir/x.pyrel", "No such file or directory");
    expect_refused(tmp / (std::string(300, 'n') + ".pyrel"), "File name too long");

    // A file system with no room left (filled to the last byte), and one
    // mounted read-only.
    const std::string full = tmp / "full", read_only = tmp / "ro-fs";
    if (mount_tmpfs(full, 0, "size=64k")) {
        {
            std::ofstream filler(full + "/filler", std::ios::binary);
            const std::string block(4096, 'x');
            while (filler.write(block.data(), std::streamsize(block.size()))) filler.flush();
        }
        expect_refused(full + "/x.pyrel", "No space left on device");
        EXPECT_EQ(fs::directory_iterator(full)->path().filename(), "filler") << "no temporary is left behind";
        ::umount2(full.c_str(), MNT_DETACH);
    } else {
        GTEST_LOG_(INFO) << "tmpfs cannot be mounted here: the full device stands in for a full disk";
        EXPECT_FALSE(pyrelith::save_project_as(*app, "/dev/full", true));
        EXPECT_NE(app->editor.dialog_box.detail.find(": No space left on device."), std::string::npos)
            << app->editor.dialog_box.detail;
    }
    if (mount_tmpfs(read_only, MS_RDONLY, "size=64k")) {
        expect_refused(read_only + "/x.pyrel", "Read-only file system");
        ::umount2(read_only.c_str(), MNT_DETACH);
    } else {
        GTEST_LOG_(INFO) << "tmpfs cannot be mounted here: no read-only file system to save to";
    }

    // A folder the user may not write.
    const std::string locked = tmp / "locked";
    fs::create_directories(locked);
    fs::permissions(tmp.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const std::string in_locked = locked + "/x.pyrel";
    if (::geteuid() != 0) {
        fs::permissions(locked, fs::perms::owner_write, fs::perm_options::remove);
        expect_refused(in_locked, "Permission denied");
    } else {
        const std::string said = as_ordinary_user([&] {
            return pyrelith::save_project_as(*app, in_locked, true) ? std::string("saved")
                                                                    : app->editor.dialog_box.detail;
        });
        if (said.empty())
            GTEST_LOG_(INFO) << "no ordinary user to save as";
        else
            EXPECT_EQ(said, "The project was unable to save to '" + in_locked + "': Permission denied.");
        EXPECT_FALSE(fs::exists(in_locked));
    }
    fs::permissions(locked, fs::perms::owner_all);
}

// Save over the project's own file: the recent list names that file, once,
// however often it is saved (the path the save reads is the one it replaces).
TEST_F(Project_Ops_Test, SavingAgainKeepsTheRecentListOnItsFile) {
    const std::string path = write_project("a project with a long enough name.pyrel");
    ASSERT_TRUE(pyrelith::open_project_internal(*app, path));
    for (int i = 0; i < 3; ++i) {
        make_unsaved();
        ASSERT_TRUE(pyrelith::save_project(*app));
        EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project));
        EXPECT_EQ(app->session.project->path, path);
        ASSERT_FALSE(app->preferences.recent_projects.empty());
        EXPECT_EQ(app->preferences.recent_projects.back(), path);
        EXPECT_EQ(std::count(app->preferences.recent_projects.begin(), app->preferences.recent_projects.end(), path), 1);
    }
}

// Two windows on one file: the second save asks before replacing what the
// first saved, and each answer does what it says; the unsaved-changes
// prompt's "Save" runs its action only once the file is saved.
TEST_F(Project_Ops_Test, SavingOverAFileChangedOnDiskAsksFirst) {
    const std::string path = write_project("shared.pyrel");
    const auto bytes = [&] { return pyr_test::read_file(path); };
    // Another window's save: a whole new file renamed over this one.
    const auto saved_elsewhere = [&] {
        std::unique_ptr<pyrelith::App> other = std::make_unique<pyrelith::App>();
        main_test::start_services(*other, tmp / "exe", tmp / "home");
        EXPECT_TRUE(pyrelith::open_project_internal(*other, path));
        for (int i = 0; i < 3; ++i) {
            graph::Node* n = graph::new_node(other->services.registry,
                                             other->services.registry.node_string_type_map.at("Node_Camera"));
            graph::add_node_without_selecting(*other->session.project->graph, n);
        }
        EXPECT_TRUE(pyrelith::save_project_as(*other, path, true));
        main_test::stop_services(*other);
        return bytes();
    };
    struct Case {
        const char* what;
        int64_t button;
        std::deque<std::optional<std::string>> chooser;
        bool ours_on_disk, saved;
    };
    const std::string elsewhere = tmp / "elsewhere.pyrel";
    const Case cases[] = {
        {"Cancel writes nothing", 2, {}, false, false},
        {"closed without an answer writes nothing", pyrelith::dialog_dismissed, {}, false, false},
        {"Save As, cancelled, writes nothing", 0, {std::nullopt}, false, false},
        {"Save As writes the other file", 0, {elsewhere}, false, true},
        {"Overwrite replaces the other window's work", 1, {}, true, true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(pyrelith::open_project_internal(*app, path)) << c.what;
        make_unsaved();
        const std::string theirs = saved_elsewhere();
        chooser_script = {};
        chooser_script.answers = c.chooser;
        EXPECT_FALSE(pyrelith::save_project(*app)) << c.what;
        ASSERT_TRUE(pyrelith::dialog_open(*app)) << c.what;
        EXPECT_EQ(app->editor.dialog_box.title, "File Changed On Disk") << c.what;
        EXPECT_EQ(app->editor.dialog_box.buttons, (V{"Save As", "Overwrite", "Cancel"})) << c.what;
        EXPECT_EQ(main_test::escape_label(app->editor.dialog_box), "Cancel") << c.what;
        EXPECT_EQ(bytes(), theirs) << c.what << ": nothing written while asking";
        pyrelith::dialog_press(*app, c.button);
        EXPECT_EQ(bytes() != theirs, c.ours_on_disk) << c.what;
        EXPECT_EQ(pyrelith::has_unsaved_changes(*app->session.project), !c.saved) << c.what;
        EXPECT_EQ(fs::exists(elsewhere), c.button == 0 && c.saved) << c.what;
        fs::remove(elsewhere);
        while (pyrelith::dialog_open(*app)) pyrelith::dialog_press(*app, 2);
    }

    // A file this window saved last, or one removed meanwhile, is saved
    // without a question.
    ASSERT_TRUE(pyrelith::open_project_internal(*app, path));
    make_unsaved();
    EXPECT_TRUE(pyrelith::save_project(*app));
    make_unsaved();
    EXPECT_TRUE(pyrelith::save_project(*app));
    fs::remove(path);
    make_unsaved();
    EXPECT_TRUE(pyrelith::save_project(*app));
    EXPECT_FALSE(pyrelith::dialog_open(*app));

    // Quitting with unsaved changes: "Save" asks about the changed file, and
    // the new project comes only after "Overwrite" saved.
    make_unsaved();
    const std::string theirs = saved_elsewhere();
    const pyrelith::Project* before = app->session.project.get();
    ASSERT_NO_FATAL_FAILURE(save_asks("File Changed On Disk", before));
    pyrelith::dialog_press(*app, 1);  // Overwrite
    EXPECT_NE(app->session.project.get(), before);
    EXPECT_NE(bytes(), theirs);
}

TEST(IncrementFilename, NumbersCountUpKeepingTheirWidth) {
    static std::set<std::string> existing;
    existing = {"/p/a_2.pyrel", "/p/a_3.pyrel", "/p/shot_2.pyrel"};
    const auto exists = [](const std::string& p) { return existing.count(p) > 0; };
    const std::pair<const char*, const char*> cases[] = {
        {"/p/a.pyrel", "/p/a_4.pyrel"},
        {"/p/shot_2.pyrel", "/p/shot_3.pyrel"},
        {"/p/shot_009.pyrel", "/p/shot_010.pyrel"},
        {"/p/x_099.pyrel", "/p/x_100.pyrel"},
        {"/p/x_999.pyrel", "/p/x_1000.pyrel"},
        {"/p/shot9.pyrel", "/p/shot10.pyrel"},
        {"/p/take4.2.pyrel", "/p/take4.3.pyrel"},
        {"/p/take5.0", "/p/take6.0"},
        // A folder's number or dot is never the file's: the new file lies
        // beside the old one.
        {"/p/take4.0/scene", "/p/take4.0/scene_2"},
        {"/p/dir.v/scene", "/p/dir.v/scene_2"},
        {"/shots/take1.d/scene", "/shots/take1.d/scene_2"},
        {"/shots/take1.d/scene3", "/shots/take1.d/scene4"},
        {"/p/9/x", "/p/9/x_2"},
        {"/p/.scene", "/p/.scene_2"},
        {"/p/7", "/p/8"},
        {"noext", "noext_2"},
        {"7", "8"},
        // Numbers past any machine word count up as decimals, never down;
        // zero padding keeps its width until every digit is a 9.
        {"/p/scene_99999999999999999999.pyrel", "/p/scene_100000000000000000000.pyrel"},
        {"/p/scene_18446744073709551615.pyrel", "/p/scene_18446744073709551616.pyrel"},
        {"/p/scene_9223372036854775807.pyrel", "/p/scene_9223372036854775808.pyrel"},
        {"/p/scene_00000000000000000000000001.pyrel", "/p/scene_00000000000000000000000002.pyrel"},
        {"/p/scene_0000000000000000000000009.pyrel", "/p/scene_0000000000000000000000010.pyrel"},
        {"/p/scene_000.pyrel", "/p/scene_001.pyrel"},
        {"/p/scene_0.pyrel", "/p/scene_1.pyrel"},
        {"/p/shot_1.pyrel", "/p/shot_3.pyrel"},  // the next free one
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(pyrelith::increment_filename(in, exists), out) << in;
}

TEST_F(Project_Ops_Test, IncrementAndSaveTakesTheNextFreeNameAndNeverOverwrites) {
    const std::string a = write_project("a.pyrel");
    ASSERT_TRUE(pyrelith::open_project_internal(*app, a));
    pyr_test::write_file(tmp / "a_2.pyrel", "someone else's");
    pyrelith::increment_and_save_project(*app);
    EXPECT_EQ(app->session.project->path, tmp / "a_3.pyrel");
    EXPECT_EQ(pyr_test::read_file(tmp / "a_2.pyrel"), "someone else's");
    EXPECT_TRUE(pyrelith::load_project_from_file(pyrelith::project_context(*app), tmp / "a_3.pyrel").project);

    // A project without a path asks for one instead.
    app->session.project->path.clear();
    chooser_script.answers = {std::nullopt};
    pyrelith::increment_and_save_project(*app);
    EXPECT_EQ(chooser_script.titles, V{"Save Project File"});
}

// Increment and Save from a file whose folder carries a number (and a
// sibling folder with the next one): the new file is beside the old one.
TEST_F(Project_Ops_Test, IncrementAndSaveWritesBesideTheFileWhateverItsFolderIsCalled) {
    fs::create_directories(tmp / "shots/take1.d");
    fs::create_directories(tmp / "shots/take2.d");
    const std::string scene = write_project("shots/take1.d/scene");
    ASSERT_TRUE(pyrelith::open_project_internal(*app, scene));
    make_unsaved();
    pyrelith::increment_and_save_project(*app);
    EXPECT_EQ(app->session.project->path, tmp / "shots/take1.d/scene_2");
    EXPECT_TRUE(fs::exists(tmp / "shots/take1.d/scene_2"));
    EXPECT_TRUE(fs::is_empty(tmp / "shots/take2.d"));
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project));
    EXPECT_FALSE(pyrelith::dialog_open(*app));
}

// A file the user write-protected (chmod a-w) in a folder they can write:
// every save onto it asks first ("Cancel" is both Return's and Escape's
// answer), whether it was protected before it was opened or after, and
// never as a file changed on disk; "Overwrite" replaces it once, and the
// next save asks again.
TEST_F(Project_Ops_Test, SavingOverAWriteProtectedFileAsksEveryTime) {
    const std::string path = tmp / "take.pyrel";
    const auto bytes = [&] { return pyr_test::read_file(path); };
    const fs::perms protected_perms = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    const auto expect_question = [&](const char* what) {
        ASSERT_TRUE(pyrelith::dialog_open(*app)) << what;
        const qui_dialog::Dialog& d = app->editor.dialog_box;
        EXPECT_EQ(d.title, "Write-Protected File") << what;
        EXPECT_EQ(d.message, "The project file is write-protected.") << what;
        EXPECT_NE(d.detail.find("\"" + path + "\" is write-protected"), std::string::npos) << d.detail;
        EXPECT_EQ(d.buttons, (V{"Cancel", "Save As", "Overwrite"})) << what;
        EXPECT_EQ(d.buttons[0], "Cancel") << what << ": Return answers with the first button";
        EXPECT_EQ(main_test::escape_label(d), "Cancel") << what;
    };
    for (const bool protected_when_opened : {true, false}) {
        SCOPED_TRACE(protected_when_opened ? "protected before it was opened" : "protected while open");
        if (fs::exists(path)) fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        pyrelith::new_project_internal(*app, false);
        write_project("take.pyrel");
        if (protected_when_opened) fs::permissions(path, protected_perms);
        ASSERT_TRUE(pyrelith::open_project_internal(*app, path));
        if (!protected_when_opened) fs::permissions(path, protected_perms);
        const std::string original = bytes();

        // Cancel and a box closed without an answer (Escape's) write nothing.
        for (const int64_t button : {int64_t{0}, pyrelith::dialog_dismissed}) {
            make_unsaved();
            EXPECT_FALSE(pyrelith::save_project(*app));
            expect_question("Ctrl+S");
            EXPECT_EQ(bytes(), original) << "nothing written while asking";
            pyrelith::dialog_press(*app, button);
            EXPECT_EQ(bytes(), original) << button;
            EXPECT_TRUE(pyrelith::has_unsaved_changes(*app->session.project)) << button;
            EXPECT_FALSE(pyrelith::dialog_open(*app)) << button;
        }
        // Overwrite replaces it, and it stays write-protected.
        EXPECT_FALSE(pyrelith::save_project(*app));
        pyrelith::dialog_press(*app, 2);
        EXPECT_NE(bytes(), original);
        EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project));
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, protected_perms);
        // The next save asks again.
        const std::string overwritten = bytes();
        make_unsaved();
        EXPECT_FALSE(pyrelith::save_project(*app));
        expect_question("the save after Overwrite");
        pyrelith::dialog_press(*app, 0);
        EXPECT_EQ(bytes(), overwritten);
    }

    // Save As from the question saves the project under the chosen name,
    // which becomes its file.
    const std::string other = tmp / "other.pyrel";
    const std::string kept = bytes();
    make_unsaved();
    EXPECT_FALSE(pyrelith::save_project(*app));
    chooser_script.answers = {other};
    pyrelith::dialog_press(*app, 1);
    EXPECT_EQ(chooser_script.titles, V{"Save Project File"});
    EXPECT_EQ(app->session.project->path, other);
    EXPECT_EQ(bytes(), kept);
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project));

    // Save As onto the protected file asks too; a read-only copy written
    // over it with Overwrite is read-only, the project stays writable.
    chooser_script = {};
    chooser_script.answers = {path};
    EXPECT_FALSE(pyrelith::save_as_project(*app, true, false));
    expect_question("Save Read-Only Copy");
    EXPECT_EQ(bytes(), kept);
    pyrelith::dialog_press(*app, 2);
    EXPECT_NE(bytes(), kept);
    EXPECT_EQ(app->session.project->path, other);
    EXPECT_FALSE(app->session.project->settings.read_only);
    pyrelith::Load_Result copy = pyrelith::load_project_from_file(pyrelith::project_context(*app), path);
    ASSERT_TRUE(copy.project);
    EXPECT_TRUE(copy.project->settings.read_only);

    // A file both changed on disk and protected: Overwrite of the first
    // question still asks the second.
    ASSERT_TRUE(pyrelith::open_project_internal(*app, path));
    app->session.project->settings.read_only = false;
    pyr_test::write_file(tmp / "theirs.pyrel", bytes() + "x");
    fs::rename(tmp / "theirs.pyrel", path);
    fs::permissions(path, protected_perms);
    const std::string theirs = bytes();
    make_unsaved();
    EXPECT_FALSE(pyrelith::save_project(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "File Changed On Disk");
    pyrelith::dialog_press(*app, 1);
    expect_question("Overwrite of a changed file");
    pyrelith::dialog_press(*app, 0);
    EXPECT_EQ(bytes(), theirs);
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

// The unsaved-changes prompt's "Save" onto a write-protected file asks
// first; the project is replaced only once the file was saved.
// The question says what "Overwrite" does: a save writes a new file with the
// old one's permissions and renames it over the old one, so the user's own
// file stays protected, while another user's file becomes the user's.
TEST(Protected_File_Question, SaysWhatOverwriteDoesToTheFile) {
    struct Case {
        const char* what;
        uint32_t owner, user;
        std::vector<std::string> says, never;
    };
    const Case cases[] = {
        {"the user's own file", 1000, 1000, {"keeps its permissions, so it stays write-protected"}, {"another user"}},
        {"root's file, asked of another user", 0, 1000,
         {"belongs to another user (root)", "the file then belongs to you, and root no longer owns it"},
         {"stays write-protected", "keeps its permissions"}},
        {"an owner the system has no name for", 3999999, 0,
         {"belongs to another user (user 3999999)", "user 3999999 no longer owns it"}, {"stays write-protected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = pyrelith::protected_file_text("/p/take.pyrel", c.owner, c.user);
        EXPECT_TRUE(text.starts_with("\"/p/take.pyrel\" ")) << text;
        for (const std::string& w : c.says) EXPECT_NE(text.find(w), std::string::npos) << text;
        for (const std::string& w : c.never) EXPECT_EQ(text.find(w), std::string::npos) << text;
    }
}

// Another user's file is protected against the user: as an ordinary user
// ("nobody") over root's 0644 file in a folder they may write, and as root
// over nobody's 0444 file. The question names the owner, and after
// "Overwrite" the file is the saver's, with the old file's mode.
TEST_F(Project_Ops_Test, OverwritingAnotherUsersProtectedFileSaysItBecomesYours) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give files to another user here";
    struct passwd* nobody = ::getpwuid(65534);
    const std::string nobody_name = nobody ? nobody->pw_name : "user 65534";
    make_unsaved();
    struct Case {
        const char* what;
        std::string file;
        uid_t owner, saver;
        mode_t mode;
        std::string owner_name;
    };
    const Case cases[] = {
        {"an ordinary user over root's file", "roots.pyrel", 0, 65534, 0644, "root"},
        {"root over an ordinary user's file", "theirs.pyrel", 65534, 0, 0444, nobody_name},
    };
    // A folder both may write, as a shared project folder is.
    const std::string shared = tmp / "shared";
    fs::create_directories(shared);
    fs::permissions(tmp.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    fs::permissions(shared, fs::perms::all);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = shared + "/" + c.file;
        ASSERT_TRUE(pyrelith::dump_project(pyrelith::project_context(*app), *app->session.project, path));
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const auto ask_and_overwrite = [&] {
            if (pyrelith::save_project_as(*app, path, true)) return std::string("saved without asking");
            const std::string asked = app->editor.dialog_box.title + "\n" + app->editor.dialog_box.detail;
            pyrelith::dialog_press(*app, 2);  // Overwrite
            return asked;
        };
        const std::string asked = c.saver == 0 ? ask_and_overwrite() : as_ordinary_user(ask_and_overwrite);
        ASSERT_FALSE(asked.empty()) << "could not save as an ordinary user";
        EXPECT_TRUE(asked.starts_with("Write-Protected File\n")) << asked;
        EXPECT_NE(asked.find("belongs to another user (" + c.owner_name + ")"), std::string::npos) << asked;
        EXPECT_NE(asked.find("the file then belongs to you"), std::string::npos) << asked;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.saver) << "the replacement is a new file of the saver's";
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "with the old file's mode";
    }
}

TEST_F(Project_Ops_Test, TheQuitQuestionsSaveAsksBeforeReplacingAWriteProtectedFile) {
    const std::string path = write_project("done.pyrel");
    ASSERT_TRUE(pyrelith::open_project_internal(*app, path));
    fs::permissions(path, fs::perms::owner_read);
    const std::string original = pyr_test::read_file(path);
    make_unsaved();
    const pyrelith::Project* before = app->session.project.get();
    for (const int64_t answer : {int64_t{0}, pyrelith::dialog_dismissed, int64_t{2}}) {
        ASSERT_NO_FATAL_FAILURE(save_asks("Write-Protected File", before));
        pyrelith::dialog_press(*app, answer);
        if (answer != 2) {
            EXPECT_EQ(app->session.project.get(), before) << answer;
            EXPECT_EQ(pyr_test::read_file(path), original) << answer;
            EXPECT_TRUE(pyrelith::has_unsaved_changes(*app->session.project));
        }
    }
    EXPECT_NE(app->session.project.get(), before) << "Overwrite saved, then the new project came";
    EXPECT_NE(pyr_test::read_file(path), original);
    fs::permissions(path, fs::perms::owner_all);
}

// Increment and Save never replaces a file: from a protected project it
// writes the next name beside it without a question, and passes over a
// protected file that already has that name.
TEST_F(Project_Ops_Test, IncrementAndSaveOfAWriteProtectedProjectLeavesItAndWritesTheNext) {
    const std::string a = write_project("a.pyrel");
    ASSERT_TRUE(pyrelith::open_project_internal(*app, a));
    pyr_test::write_file(tmp / "a_2.pyrel", "someone's finished take");
    fs::permissions(a, fs::perms::owner_read);
    fs::permissions(tmp / "a_2.pyrel", fs::perms::owner_read);
    const std::string original = pyr_test::read_file(a);
    make_unsaved();
    pyrelith::increment_and_save_project(*app);
    EXPECT_FALSE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->session.project->path, tmp / "a_3.pyrel");
    EXPECT_EQ(pyr_test::read_file(a), original);
    EXPECT_EQ(pyr_test::read_file(tmp / "a_2.pyrel"), "someone's finished take");
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project));
    fs::permissions(a, fs::perms::owner_all);
    fs::permissions(tmp / "a_2.pyrel", fs::perms::owner_all);
}

// A file whose records cannot all be placed opens with the issues box
// saying how many were dropped, and as edited: saving it would write the
// project without them.
TEST_F(Project_Ops_Test, ALoadThatDropsRecordsSaysHowManyAndIsEdited) {
    graph::Node* n = graph::new_node(app->services.registry, app->services.registry.node_string_type_map.at("Node_Camera"));
    graph::add_node_without_selecting(*app->session.project->graph, n);
    const std::optional<std::vector<uint8_t>> image =
        pyrelith::serialize_project_to_bytes(pyrelith::project_context(*app), *app->session.project);
    ASSERT_TRUE(image);
    std::vector<uint8_t> b = *image;
    // Every parameter record names another node than the one listing it;
    // the hash made again, as a file damaged before it was written has it.
    const uint32_t parameters = qse::load_le<uint32_t>(b.data() + 52), count = qse::load_le<uint32_t>(b.data() + 56);
    for (uint32_t i = 1; i < count; ++i) qse::store_le<uint32_t>(b.data() + parameters + 72 * i + 4, 7);
    uint32_t hash = 0x811C9DC5u;
    for (size_t i = 128; i < b.size(); ++i) hash = (hash ^ b[i]) * 0x01000193u;
    qse::store_le<uint32_t>(b.data() + 24, hash);
    const std::string path = tmp / "dropped.pyrel";
    pyr_test::write_file(path, std::string(b.begin(), b.end()));

    ASSERT_TRUE(pyrelith::open_project_internal(*app, path));
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Issues when loading project");
    EXPECT_EQ(app->editor.dialog_box.message, "The project was loaded but some issues were encountered");
    EXPECT_EQ(app->editor.dialog_box.detail,
              fmt::format("{} parameter values did not belong to their nodes and were dropped.\n", count - 1));
    EXPECT_TRUE(pyrelith::has_unsaved_changes(*app->session.project));
    EXPECT_EQ(app->session.project->path, path);
}

TEST_F(Project_Ops_Test, UpdateAsksAboutUnsavedChangesFirst) {
    make_unsaved();
    pyrelith::update_available_answer(*app, 0);
    expect_unsaved_prompt();
    EXPECT_FALSE(window.quit);
    pyrelith::dialog_press(*app, 1);
    EXPECT_FALSE(window.quit) << "Cancel: the program goes on";
    EXPECT_FALSE(app->preferences.last_update_available_version.empty()) << "offered once per version";
    // No updater beside the program: quitting would leave the user with
    // neither the update nor the program.
    pyrelith::update_available_answer(*app, 0);
    pyrelith::dialog_press(*app, 2);
    EXPECT_FALSE(window.quit);
    EXPECT_EQ(app->editor.dialog_box.title, "Update Error");
    EXPECT_EQ(app->editor.dialog_box.icon, "popup_error");
    EXPECT_FALSE(app->editor.update_available) << "the button hides";

    const std::string updater = pyrelith::updater_path(tmp / "exe");
    pyr_test::write_file(updater, "#!/bin/sh\nexit 0\n");
    fs::permissions(updater, fs::perms::owner_all);
    pyrelith::dialog_press(*app, 0);
    pyrelith::update_available_answer(*app, 0);
    pyrelith::dialog_press(*app, 2);
    EXPECT_TRUE(window.quit) << "started: the program ends";
}

TEST_F(Project_Ops_Test, LaunchRunsTheOldProgramOnlyWhenItIsAnExecutableFile) {
    const std::string old = write_project("old \"quoted\" $(name).pyrel");
    app->session.old_format_filename = old;
    app->session.old_path_was_valid = true;
    app->preferences.old_pyrelith_path = tmp / "old-program";
    pyr_test::write_file(tmp / "old-program", "#!/bin/sh\n: > \"$1.launched\"\n");
    pyrelith::project_load_error_answer(*app, 1);
    EXPECT_FALSE(window.quit) << "not executable: nothing runs";
    fs::permissions(tmp / "old-program", fs::perms::owner_all);
    pyrelith::project_load_error_answer(*app, 0);
    EXPECT_FALSE(window.quit) << "Dismiss";
    pyrelith::project_load_error_answer(*app, 1);
    EXPECT_TRUE(window.quit);
    for (int i = 0; i < 200 && !fs::exists(old + ".launched"); ++i) usleep(10'000);
    EXPECT_TRUE(fs::exists(old + ".launched")) << "the file name arrives as one argument";
}

}  // namespace project_ops_test
}  // namespace

namespace {
namespace project_ops_test {

// The linked node of an input pin's first link, by the input's label.
const graph::Node* fed_by(const graph::Node& node, std::string_view input) {
    const graph::Input_Pin* pin = graph::find_input_pin_by_label(node, input);
    return pin && !pin->raw_links.empty() ? pin->raw_links[0]->parent : nullptr;
}

const graph::Node* only_of(const graph::Graph_Context& g, std::string_view type) {
    const graph::Node* found = nullptr;
    for (const graph::Node* n : g.nodes)
        if (g.registry->node_traits.at(n->info->type).name == type) {
            EXPECT_EQ(found, nullptr) << "a second " << type;
            found = n;
        }
    return found;
}

// New Project is a scene that simulates and exports as it stands: lit,
// seen through a camera that its Render node renders, its volume fed to a
// VDB Export node, both writing below the user's documents; every node the
// guided tours point at is there; the grid suits the device.
TEST_F(Project_Ops_Test, NewProjectIsACompleteSceneThatExportsAsItStands) {
    const std::string documents = tmp / "home/Documents";
    app->services.files.environment["HOME"] = tmp / "home";
    app->services.files.environment["XDG_CONFIG_HOME"] = tmp / "config";
    std::filesystem::create_directories(tmp / "config");
    pyr_test::write_file(tmp / "config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
    app->gpu.gl_renderer = "llvmpipe (LLVM 15.0.6, 256 bits)";
    app->session.template_image.clear();
    pyrelith::new_project_internal(*app, true);
    const graph::Graph_Context& g = *app->session.project->graph;

    EXPECT_TRUE(nodes::get_all_graph_errors(g.nodes, true).empty());
    for (const char* toured : {"Node_Scene", "Node_Simulation", "Node_Shading", "Node_Ground", "Node_Render"})
        EXPECT_NE(only_of(g, toured), nullptr) << toured;
    const auto* render = static_cast<const nodes::Node_Render*>(only_of(g, "Node_Render"));
    const auto* vdb = static_cast<const nodes::Node_Export_VDB*>(only_of(g, "Node_Export_VDB"));
    const auto* simulation = static_cast<const nodes::Node_Simulation*>(only_of(g, "Node_Simulation"));
    ASSERT_TRUE(render && vdb && simulation);
    EXPECT_EQ(fed_by(*render, "Camera"), only_of(g, "Node_Camera"));
    EXPECT_EQ(fed_by(*render, "Scene"), only_of(g, "Node_Scene"));
    EXPECT_EQ(fed_by(*vdb, "VDB"), only_of(g, "Node_Volume"));
    EXPECT_EQ(fed_by(*only_of(g, "Node_Shading"), "Lights"), only_of(g, "Node_Light_Directional"));
    EXPECT_EQ(render->directory, documents + "/Pyrelith/$(project)/images");
    EXPECT_EQ(vdb->directory, documents + "/Pyrelith/$(project)/volumes");
    for (const graph::Integer& n : simulation->num_voxels) EXPECT_EQ(n.value, double(pyrelith::new_project_grid_software));
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*app->session.project));
    EXPECT_TRUE(app->session.project->path.empty());
}

TEST(New_Project, GridByTheDevice) {
    const std::pair<std::string_view, int64_t> cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", pyrelith::new_project_grid_software},
        {"softpipe", pyrelith::new_project_grid_software},
        {"SwiftShader Device (Subzero)", pyrelith::new_project_grid_software},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", pyrelith::new_project_grid_gpu},
        {"NVIDIA GeForce RTX 3070/PCIe/SSE2", pyrelith::new_project_grid_gpu},
        {"", pyrelith::new_project_grid_gpu},
    };
    for (const auto& [renderer, grid] : cases) EXPECT_EQ(pyrelith::new_project_grid(renderer), grid) << renderer;
}

TEST(New_Project, DocumentsFolderAsTheDesktopNamesIt) {
    pyr_test::Temp_Dir tmp;
    const std::string home = tmp / "home";
    struct Case {
        const char* what;
        std::string file;  // user-dirs.dirs, none when empty
        std::string want;
    } cases[] = {
        {"no file: HOME", "", home},
        {"under HOME", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home + "/Dokumente"},
        {"absolute, trailing slash", "  XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
        {"HOME itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home},
        {"relative: ignored", "XDG_DOCUMENTS_DIR=\"Documents\"\n", home},
        {"climbing out: ignored", "XDG_DOCUMENTS_DIR=\"$HOME/../etc\"\n", home},
        {"unterminated: ignored", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\n", home},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(tmp / "config");
        std::filesystem::create_directories(tmp / "config");
        if (!c.file.empty()) pyr_test::write_file(tmp / "config/user-dirs.dirs", c.file);
        const qio::Environment env{{"HOME", home}, {"XDG_CONFIG_HOME", tmp / "config"}};
        EXPECT_EQ(pyrelith::user_documents_directory(env), c.want) << c.what;
    }
    EXPECT_EQ(pyrelith::user_documents_directory({}), "") << "no HOME";
    EXPECT_EQ(pyrelith::user_documents_directory({{"HOME", "relative"}}), "");
}

}  // namespace project_ops_test
}  // namespace
