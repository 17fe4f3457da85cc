#pragma once
// An application state for the shell's per-frame work without a window or a
// GPU: the task system, a file system whose "exe" and "home" mounts are
// temporary directories, the asset library and the node types; a toolkit
// context in a window context; a clock the test moves; and file choosers
// that answer from a script.

#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "nodes/node_types.hpp"
#include "qio/dialog.hpp"
#include "qio/mount.hpp"
#include "qio/process.hpp"
#include "qui/renderer/backend.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/sdl/step.hpp"
#include "qui/shortcuts.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace main_test {

// The label of the button Escape answers the open dialog with; empty when
// Escape closes it unanswered.
inline std::string escape_label(const qui_dialog::Dialog& d) {
    const int64_t i = qui_dialog::escape_answer(d);
    return i >= 0 && size_t(i) < d.buttons.size() ? d.buttons[size_t(i)] : std::string();
}

// What the scripted choosers answer, in order (nothing: cancelled), and the
// titles they were shown with.
struct Chooser_Script {
    std::deque<std::optional<std::string>> answers;
    std::vector<std::string> titles;
};
inline Chooser_Script chooser_script;

inline std::optional<std::string> scripted_choice(std::string_view title) {
    chooser_script.titles.emplace_back(title);
    if (chooser_script.answers.empty()) return std::nullopt;
    std::optional<std::string> a = chooser_script.answers.front();
    chooser_script.answers.pop_front();
    return a;
}

inline const qio::Dialog_Provider scripted_provider{
    .name = "scripted",
    .init = [](qio::Context&) -> std::optional<void*> { return nullptr; },
    .fini = [](void*) {},
    .open_file = [](void*, std::string_view title, std::string_view, std::string_view,
                    std::span<const qio::File_Filter>) { return scripted_choice(title); },
    .save_file = [](void*, std::string_view title, std::string_view, std::string_view,
                    std::span<const qio::File_Filter>) { return scripted_choice(title); },
    .open_folder = [](void*, std::string_view title, std::string_view) { return scripted_choice(title); },
};

// The shell's clock, moved by the test; sleeps are recorded, not slept.
struct Test_Clock {
    static inline double now = 1000;
    static inline std::vector<double> sleeps;
    static pyrelith::Shell_Clock clock() {
        return {[] { return now; }, [](double s) { sleeps.push_back(s); }};
    }
};

// The services a shell operation uses, on `a`: "exe" and "home" are the
// given folders, "config" the folder "config" beside "home".
inline void start_services(pyrelith::App& a, const std::string& exe, const std::string& home) {
    qts::init(a.services.tasks, {});
    const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    const qio::Mount_Flags tree{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::RECURSIVE};
    const qio::File_Flags files{qio::File_Flag::READ, qio::File_Flag::WRITE};
    a.services.files.sys_mount = qio::mount_unlocked(a.services.files, "sys", rw, qio::MOUNT_SYS, {});
    a.services.files.mem_mount = qio::mount_unlocked(a.services.files, "mem", rw, qio::MOUNT_MEM, {});
    a.services.files.exe_mount = qio::mount(a.services.files, "exe", tree, qio::MOUNT_PATH, {files, exe});
    qio::mount(a.services.files, "home", tree, qio::MOUNT_PATH, {files, home});
    qio::mount(a.services.files, "config", tree, qio::MOUNT_PATH,
               {files, (std::filesystem::path(home).parent_path() / "config").string()});
    a.services.files.process_provider = &qio::PROCESS_PROVIDER_POSIX;
    a.services.files.platform_paths[0] = exe;
    a.services.files.platform_paths[2] = home;
    ASSERT_TRUE(qam::init(a.services.assets, &a.services.tasks, &a.services.files));
    qio::register_dialog_unlocked(a.services.files, scripted_provider);
    qio::set_dialog_provider(a.services.files, "scripted");
    nodes::registry_init(a.services.registry);
    a.services.node_ui_registry = pyrelith::build_node_ui_registry(a.services.registry);
    a.loop.clock = Test_Clock::clock();
    a.preferences.max_undo_history = 1024;
}
inline void stop_services(pyrelith::App& a) {
    a.session.project.reset();
    qam::fini(a.services.assets);
    qio::fini(a.services.files);
    qts::fini(a.services.tasks);
    graph::registry_fini(a.services.registry);
}

class Shell_Test : public ::testing::Test {
protected:
    void SetUp() override {
        chooser_script = {};
        Test_Clock::now = 1000;
        Test_Clock::sleeps.clear();
        std::filesystem::create_directories(tmp / "exe");
        std::filesystem::create_directories(tmp / "home");
        start_services(*app, tmp / "exe", tmp / "home");
        // Dialogs are logged and dismissed, as in every run without a person
        // at the screen, whatever the environment says.
        qui_sdl::set_unattended(true);
        ui = qui::create_context();
        // The main window draws in every frame: a renderer that keeps nothing.
        ui->io.window_size = {1280, 800};
        qui_renderer::Backend_Options options;
        options.backend = "null";
        ASSERT_TRUE(qui_renderer::init(ui->renderer, options, qui_renderer::create_draw_list(1 << 16, 1 << 20)));
        window.ui = ui.get();
        app->gpu.window_ctx = &window;
    }
    void TearDown() override {
        // As the program's shutdown does: per-id states that own memory
        // (the graph editor's) are freed by their finalisers.
        qui::run_finalizers(*ui);
        qui_renderer::fini(ui->renderer);
        stop_services(*app);
    }

    // Marks a command performed, as its key would.
    void perform(std::string_view command) { qui::perform_shortcut(*ui, command); }
    // The last input at toolkit time `at`, the frame at `now`.
    void input(double at, double now) {
        ui->io.last_input_time = at;
        ui->current_time = now;
    }

    pyr_test::Temp_Dir tmp;
    std::unique_ptr<pyrelith::App> app = std::make_unique<pyrelith::App>();
    std::unique_ptr<qui::Context> ui;
    qui_sdl::Context window;
};

}  // namespace main_test
