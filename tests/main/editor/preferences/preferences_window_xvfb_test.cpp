// The Preferences window on a real X server (Xvfb) with a window manager
// (openbox) and the GL backend on llvmpipe, drawn by the shell's frame
// procedure: opened as the menu opens it, centred at its default size, and
// each section chosen by a click in the section list is left as a
// screenshot in the test artefact folder; and, in the real program, the
// recovery autosave interval typed below a second is the second shown.
// Skipped when Xvfb or openbox (or, for the program, xdotool) is missing.

#include "editor/window_xvfb_fixture.hpp"
#include "shell_fixture.hpp"

#include "main/editor/preferences/ui_preferences.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "support/xvfb.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <future>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {
namespace preferences_window_xvfb_test {

using namespace std::chrono_literals;

class Preferences_Xvfb : public main_test::Window_Xvfb {
protected:
};

TEST_F(Preferences_Xvfb, OpensCentredAndShowsEachSection) {
    const uint64_t win = qui::hash_label("Preferences", qui::fnv1a64_offset_basis);
    const uint64_t sections = qui::hash_label("#sections", win);
    const qui::Rect r = show_window("Preferences");
    ASSERT_GT(r.w, 0) << "the window opens";
    EXPECT_EQ(r.w, 700);
    EXPECT_EQ(r.h, 500);
    EXPECT_NEAR(r.x + r.w / 2, ctx_->ui->io.window_size[0] / 2, 2) << "centred";
    EXPECT_FALSE(xvfb_->screenshot("preferences_window_general").empty());

    // The section list: five entries in the left column, each chosen by a
    // click on it.
    auto section = [&] { return qui::get_state(*ctx_->ui, sections, qui::Basic::of_i64(-1)).i; };
    EXPECT_EQ(section(), 0);
    app.preferences.user_variables = {{"shot", "s01"}, {"renders", "/data/renders"}};
    const char* names[] = {"general", "viewport_quality", "shortcuts", "camera", "user_variables"};
    for (int64_t want = 1; want < 5; ++want) {
        ASSERT_TRUE(click_on(pyrelith::PREFERENCES_SECTIONS[size_t(want)].label, "Preferences")) << seen();
        ASSERT_TRUE(steps_until([&] { return section() == want; })) << names[want];
        frames_pass(2);
        EXPECT_FALSE(xvfb_->screenshot(std::string("preferences_window_") + names[want]).empty());
    }
}

// The real program: an autosave interval typed below a second reads as the
// second it keeps (never "0 s" without "(disabled)"), and the recovery file
// is written no more often than that; 0 reads "(disabled)" and writes none.
// Screenshots "autosave_interval_<typed>".
class Autosave_Interval_Xvfb : public main_test::Window_Xvfb {
protected:
    Autosave_Interval_Xvfb() { launches_program_ = true; }
    // How often the recovery file was written over `span`: each write is a
    // new file renamed over it (another inode or time of modification).
    int writes_during(const std::string& path, std::chrono::milliseconds span) {
        const auto stamp = [&] {
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) return std::pair<int64_t, int64_t>{-1, -1};
            return std::pair<int64_t, int64_t>{int64_t(st.st_ino), st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec};
        };
        auto last = stamp();
        int writes = 0;
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(10ms);
            const auto now = stamp();
            if (now != last && now.first >= 0) ++writes;
            last = now;
        }
        return writes;
    }
    // The interval box as the last frame drew it: the value it shows, and
    // whether it says "(disabled)".
    std::optional<std::pair<std::string, bool>> shown_interval(const main_test::Frame_State& s) {
        const main_test::Shown* box = s.widget("#autosave_interval", "Preferences");
        if (!box) return std::nullopt;
        for (const main_test::Shown_Text& t : s.texts)
            if (t.window == "Preferences" && box->contains(t.centre()) && !t.shown.empty() &&
                std::isdigit(static_cast<unsigned char>(t.shown[0])))
                return std::pair{t.shown, box->has("(disabled)")};
        return std::nullopt;
    }
};

TEST_F(Autosave_Interval_Xvfb, AnIntervalTypedBelowASecondWritesNoMoreOftenThanTheSecondShown) {
    start_example(1100, 720, "recovery_autosave_interval = 600\n");
    ASSERT_FALSE(HasFatalFailure());
    const std::string recovery = user_data() + "/recovery.pyrel-recover";
    ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
    ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) { return shown_interval(s).has_value(); }))
        << "no interval box in Preferences\n" << seen();
    struct Case {
        std::string typed, shown;
        bool disabled;
        // Writes in 4 s: at most one a second (and one owed at the start);
        // at least one, however slowly a loaded machine draws its frames.
        int least, most;
    };
    for (const Case& c : {Case{"0.4", "1", false, 1, 5}, Case{"1e-320", "1", false, 1, 5}, Case{"0", "0", true, 0, 0}}) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(click_on("#autosave_interval", "Preferences")) << seen();
        ASSERT_TRUE(type_seen(c.typed)) << seen();
        ASSERT_TRUE(keys_seen({"Return"})) << seen();
        ASSERT_TRUE(frames_pass(2)) << seen();
        ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) {
            const auto shown = shown_interval(s);
            return shown && shown->first == c.shown && shown->second == c.disabled;
        })) << seen();
        screenshot("autosave_interval_" + c.typed);
        // The write the new interval may owe at once, then a clean count.
        writes_during(recovery, 1500ms);
        const int writes = writes_during(recovery, 4000ms);
        EXPECT_GE(writes, c.least);
        EXPECT_LE(writes, c.most);
    }
    EXPECT_TRUE(alive()) << log();
}

// The real program, started twice on one preferences file. First as
// `pyrelith --nosplash -dash.pyrel`: an unknown option, refused by name in
// a box (no project opens); Ctrl+Alt+K is then added to "Select All" in
// Preferences > Shortcuts and the program quits. Then as
// `pyrelith --nosplash -- -dash.pyrel`: the project opens, and Ctrl+Alt+K
// selects every node of its graph. Screenshots "command_line_refused",
// "shortcut_added" and "shortcut_after_restart".
class Kept_Binding_Xvfb : public main_test::Window_Xvfb {
protected:
    Kept_Binding_Xvfb() { launches_program_ = true; }
    // Starts the program in the test's folder, where the project's name is
    // relative and begins with "-".
    void start_here(const std::vector<std::string>& args) {
        const std::filesystem::path back = std::filesystem::current_path();
        std::filesystem::current_path(tmp.path());
        start_program(args);
        std::filesystem::current_path(back);
    }
};

TEST_F(Kept_Binding_Xvfb, AnUnknownOptionIsRefusedAndABindingAddedActsAfterARestart) {
    const std::string project = tmp / "-dash.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(0, 0, 1100, 720);
    start_here({"-dash.pyrel"});
    ASSERT_FALSE(HasFatalFailure());
    const auto says = [](const main_test::Frame_State& s, std::string_view window, std::string_view part) {
        return std::any_of(s.texts.begin(), s.texts.end(), [&](const main_test::Shown_Text& t) {
            return t.window == window && t.whole.find(part) != std::string::npos;
        });
    };
    ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) {
        return s.window("Command Line") && says(s, "Command Line", "\"-dash.pyrel\"");
    })) << "the unknown option was not refused by name\n" << seen();
    ASSERT_TRUE(wait_still([](const main_test::Frame_State& s) { return s.window("Command Line"); })) << seen();
    screenshot("command_line_refused");
    EXPECT_NE(log().find("unknown option \"-dash.pyrel\""), std::string::npos) << log();
    EXPECT_NE(last_.title, "-dash.pyrel - Pyrelith") << "the unknown option was opened as a project";
    ASSERT_TRUE(keys_seen({"Return"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return !s.window("Command Line"); })) << seen();

    // Preferences > Shortcuts, "select all": the add button of the row whose
    // binding is Ctrl+A (the name is drawn in pieces around the matched
    // words), then the stroke.
    ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return s.window("Preferences") != nullptr; }))
        << seen();
    ASSERT_TRUE(click_on("Shortcuts", "Preferences")) << seen();
    ASSERT_TRUE(click_on("Search", "Preferences")) << seen();
    ASSERT_TRUE(type_seen("select all")) << seen();
    const auto row_button = [](const main_test::Frame_State& s) -> const main_test::Shown* {
        for (const main_test::Shown_Text& t : s.texts) {
            if (t.window != "Preferences" || t.whole != "Ctrl+A") continue;
            for (const main_test::Shown* b : s.all("###add", "Preferences"))
                if (b->rect.y <= t.centre()[1] && t.centre()[1] < b->rect.y + b->rect.h) return b;
        }
        return nullptr;
    };
    ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) { return row_button(s) != nullptr; })) << seen();
    ASSERT_TRUE(click_on(row_button, "the add button of Select All")) << seen();
    ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) { return s.window("add_shortcut") != nullptr; }))
        << "the key popup did not open\n" << seen();
    ASSERT_TRUE(keys_seen({"ctrl+alt+k"})) << seen();
    ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) { return says(s, "Preferences", "Ctrl+Alt+K"); }))
        << "the row does not show the new binding\n" << seen();
    screenshot("shortcut_added");
    ASSERT_TRUE(keys_seen({"ctrl+q"})) << seen();
    ASSERT_EQ(wait_exit(main_test::long_wait), 0) << log();
    EXPECT_NE(pyr_test::read_file(config_file()).find("Ctrl+Alt+K = select-all"), std::string::npos)
        << pyr_test::read_file(config_file());

    // "--" ends the options: the project opens, and the binding acts.
    start_here({"--", "-dash.pyrel"});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) {
        return s.title == "-dash.pyrel - Pyrelith" && s.panel("#node_graph") && s.inner_node();
    })) << "the project after \"--\" did not open\n" << seen();
    const auto nodes = [](const main_test::Frame_State& s, bool selected) {
        size_t n = 0;
        for (const main_test::Shown& w : s.widgets)
            if (w.has("node") && (!selected || w.has("selected"))) ++n;
        return n;
    };
    ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
    ASSERT_EQ(nodes(state(), true), 0u) << seen();
    ASSERT_TRUE(keys_seen({"ctrl+alt+k"})) << seen();
    EXPECT_TRUE(wait_state([&](const main_test::Frame_State& s) {
        return nodes(s, false) > 0 && nodes(s, true) == nodes(s, false);
    })) << "Ctrl+Alt+K did not select every node after the restart\n" << seen();
    screenshot("shortcut_after_restart");
    EXPECT_TRUE(alive()) << log();
}

}  // namespace preferences_window_xvfb_test
}  // namespace
