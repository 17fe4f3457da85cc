// The watch over a main thread held up in work it cannot leave, in a child
// copy of this test program: an end signal comes while the main thread is
// held (as a driver's compile holds it), and the watch ends the run within
// its bound, with the project's unsaved edit in the recovery file, or, once
// the project was saved since this run wrote that file, without it.

#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "main/project/project.hpp"
#include "main/shell/busy_watch.hpp"
#include "main/shell/frame_loop.hpp"
#include "main/shell/lifecycle.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/start_project.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {
namespace busy_watch_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void to_stderr(void*, qts::Log_Level, std::string_view message, const std::source_location&) {
    std::fprintf(stderr, "%.*s\n", int(message.size()), message.data());
}

// The child: a project with one node added since it opened, its recovery
// slot claimed in BUSY_WATCH_DIR/home, the watch's copy taken; with
// BUSY_WATCH_SAVED the recovery file written and the project saved since.
// Then SIGTERM, and the main thread stays held up.
TEST(BusyWatchChild, DISABLED_HeldUpWhenTheEndSignalComes) {
    const char* dir = std::getenv("BUSY_WATCH_DIR");
    ASSERT_NE(dir, nullptr);
    qts::thread_context().logger = {to_stderr, nullptr, qts::Log_Level::Info};
    auto app = std::make_unique<pyrelith::App>();
    main_test::start_services(*app, std::string(dir) + "/exe", std::string(dir) + "/home");
    pyrelith::new_project_internal(*app, false);
    pyrelith::recovery_init(*app, false);
    graph::Node* n =
        graph::new_node(app->services.registry, app->services.registry.node_string_type_map.at("Node_Camera"));
    graph::add_node_without_selecting(*app->session.project->graph, n);
    ASSERT_TRUE(pyrelith::commit_pending_edit(*app));
    if (std::getenv("BUSY_WATCH_SAVED")) {
        ASSERT_TRUE(pyrelith::write_recovery_file(*app));
        app->session.project->clean_state = app->session.project->undo.state;
    }
    pyrelith::install_end_signals();
    pyrelith::Busy_Watch watch(*app, 1s);
    watch.keep(*app);
    std::raise(SIGTERM);
    std::this_thread::sleep_for(30s);
    ADD_FAILURE() << "the watch did not end the run";
}

TEST(BusyWatch, AnEndSignalTheHeldUpMainThreadCannotTakeEndsTheRunWithTheEditKept) {
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "saved since the recovery file was written" : "an edit unsaved");
        pyr_test::Temp_Dir tmp;
        for (const char* d : {"exe", "home", "config"}) fs::create_directories(tmp / d);
        std::vector<std::string> env{"BUSY_WATCH_DIR=" + tmp.str(), "PYRELITH_UNATTENDED=1"};
        if (saved) env.emplace_back("BUSY_WATCH_SAVED=1");
        const auto start = std::chrono::steady_clock::now();
        const pyr_test::Child_Result r = pyr_test::run_self("BusyWatchChild.DISABLED_HeldUpWhenTheEndSignalComes", env,
                                                            tmp / "out.txt");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
        EXPECT_EQ(r.status, pyrelith::exit_shut_down_cut_short) << r.output;
        EXPECT_NE(r.output.find("SIGTERM came while the program was busy; it ended 1 s later without its shut-down"),
                  std::string::npos)
            << r.output;
        const std::string recovery = tmp / "home/recovery.pyrel-recover";
        EXPECT_FALSE(fs::exists(recovery + ".lock")) << "the slot is free for the next start";
        if (saved) {
            EXPECT_FALSE(fs::exists(recovery)) << "nothing unsaved to offer\n" << r.output;
            continue;
        }
        EXPECT_NE(r.output.find("the project's unsaved changes are kept in the recovery file home://recovery.pyrel-recover"),
                  std::string::npos)
            << r.output;
        pyr_test::Temp_Dir reader;
        for (const char* d : {"exe", "home"}) fs::create_directories(reader / d);
        auto app = std::make_unique<pyrelith::App>();
        main_test::start_services(*app, reader / "exe", reader / "home");
        pyrelith::Load_Result loaded = pyrelith::load_project_from_file(pyrelith::project_context(*app), recovery);
        ASSERT_NE(loaded.project, nullptr) << r.output;
        EXPECT_EQ(loaded.project->graph->nodes.size(), 1u) << "the node added is in the recovery file";
        loaded.project.reset();
        main_test::stop_services(*app);
    }
}

}  // namespace busy_watch_test
}  // namespace
