// The Preferences window on a real X server (Xvfb) with a window manager
// (openbox) and the GL backend on llvmpipe, drawn by the shell's frame
// procedure: opened as the menu opens it, centred at its default size, and
// each section chosen by a click in the section list is left as a
// screenshot in the test artefact folder; and, in the real program, the
// recovery autosave interval typed below a second is the second shown,
// Escape ends an entry with the value it had, no field keeps the keyboard
// from Escape, a click elsewhere or Ctrl+S, a value typed without Return is
// saved by Ctrl+Q, and the shortcut capture cancels on Escape and asks
// before it takes a key another command holds.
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

// The real program with the default interval (60 s). BackSpace then
// Escape in the interval leaves 60 s and Preferences open. An interval
// typed below a second reads as the second it keeps (never "0 s" without
// "(disabled)"), and the recovery file is written no more often than that;
// 0 reads "(disabled)" and writes none. A click on the UI scale's "100%"
// keeps no keyboard: Escape, a click on the canvas and Ctrl+S (which saves
// the project) each end the entry. A frame limit typed without Return is
// in the preferences Ctrl+Q saves (reached by Tab from the interval, which
// scrolls it into view). Screenshots "autosave_interval_<typed>",
// "autosave_interval_escape" and "autosave_interval_tab".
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
    // Clicks the box and waits until its entry has the keyboard.
    bool edit(const std::string& box) {
        return click_on(box, "Preferences") &&
               wait_state([&](const main_test::Frame_State& s) { return s.focus == box; });
    }
    bool no_entry() {
        return wait_state([](const main_test::Frame_State& s) { return s.focus.empty(); });
    }
};

TEST_F(Autosave_Interval_Xvfb, EntriesKeepWhatIsShownAndNeverKeepTheKeyboard) {
    start_example(1100, 720, "");
    ASSERT_FALSE(HasFatalFailure());
    const std::string recovery = user_data() + "/recovery.pyrel-recover";
    ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
    ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) { return shown_interval(s).has_value(); }))
        << "no interval box in Preferences\n" << seen();

    // Emptied, then Escape: the interval it had, and Preferences stays.
    ASSERT_TRUE(edit("#autosave_interval")) << seen();
    ASSERT_TRUE(keys_seen({"BackSpace"})) << seen();
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    ASSERT_TRUE(no_entry()) << seen();
    ASSERT_TRUE(frames_pass(2)) << seen();
    EXPECT_TRUE(wait_state([&](const main_test::Frame_State& s) {
        const auto shown = shown_interval(s);
        return shown && shown->first == "60" && !shown->second && s.window("Preferences");
    })) << seen();
    screenshot("autosave_interval_escape");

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

    // The UI scale's entry: Escape, a click on the canvas and Ctrl+S each
    // end it; Ctrl+S saves the project as it does anywhere.
    ASSERT_TRUE(edit("Scaling Factor")) << seen();
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    ASSERT_TRUE(no_entry()) << "Escape was ignored\n" << seen();
    ASSERT_TRUE(last_.window("Preferences")) << "Escape ended the entry alone";
    ASSERT_TRUE(edit("Scaling Factor")) << seen();
    ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
    ASSERT_TRUE(no_entry()) << "a click on the canvas was ignored\n" << seen();
    ASSERT_TRUE(edit("Scaling Factor")) << seen();
    const std::filesystem::path project = tmp / "example.pyrel";
    const auto saved_at = std::filesystem::last_write_time(project);
    ASSERT_TRUE(keys_seen({"ctrl+s"})) << seen();
    ASSERT_TRUE(no_entry()) << "Ctrl+S was ignored\n" << seen();
    EXPECT_TRUE(main_test::wait_for([&] { return std::filesystem::last_write_time(project) != saved_at; },
                                    main_test::long_wait))
        << "the project was not saved\n" << log();

    // Tab from the interval reaches the frame limiter, below the page's
    // edge, and brings it into view; "45" typed there and not returned,
    // then Ctrl+Q: kept in the preferences written.
    ASSERT_TRUE(edit("#autosave_interval")) << seen();
    ASSERT_TRUE(keys_seen({"Tab"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) {
        const main_test::Shown* box = s.widget("#frame_limiter", "Preferences");
        const main_test::Shown* page = s.window("Preferences");
        return s.focus == "#frame_limiter" && box && page && box->rect.y + box->rect.h <= page->rect.y + page->rect.h;
    })) << "Tab did not reach the frame limiter in view\n" << seen();
    ASSERT_TRUE(wait_still([](const main_test::Frame_State& s) { return s.widget("#frame_limiter", "Preferences"); }))
        << seen();
    screenshot("autosave_interval_tab");
    ASSERT_TRUE(type_seen("45")) << seen();
    ASSERT_TRUE(keys_seen({"ctrl+q"})) << seen();
    ASSERT_EQ(wait_exit(main_test::long_wait), 0) << log();
    const std::string config = pyr_test::read_file(config_file());
    EXPECT_NE(config.find("frame_limit = 45"), std::string::npos) << config;
    EXPECT_NE(config.find("recovery_autosave_interval = 0"), std::string::npos) << config;
}

// A value being typed, not returned, when an end signal comes (a logout
// sends SIGTERM, a closed terminal SIGHUP): the run ends at once, and the
// value is in the preferences it writes, as after Ctrl+Q.
TEST_F(Autosave_Interval_Xvfb, AValueBeingTypedWhenAnEndSignalComesIsKept) {
    for (const int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGHUP");
        const std::string typed = sig == SIGTERM ? "90" : "75";
        start_example(1100, 720, "");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
        ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) { return shown_interval(s).has_value(); }))
            << seen();
        ASSERT_TRUE(edit("#autosave_interval")) << seen();
        ASSERT_TRUE(keys_seen({"ctrl+a"})) << seen();
        ASSERT_TRUE(type_seen(typed)) << seen();
        ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) {
            return s.focus == "#autosave_interval" && s.focus_text == typed;
        })) << seen();
        ASSERT_EQ(::kill(pid_, sig), 0);
        ASSERT_EQ(wait_exit(main_test::long_wait), 0) << log();
        const std::string config = pyr_test::read_file(config_file());
        EXPECT_NE(config.find("recovery_autosave_interval = " + typed), std::string::npos) << config;
    }
}

// The real program, started twice on one preferences file. First as
// `pyrelith --nosplash -dash.pyrel`: an unknown option, refused by name in
// a box (no project opens); Ctrl+Alt+K is then added to "Select All" in
// Preferences > Shortcuts and the program quits. Then as
// `pyrelith --nosplash -- -dash.pyrel`: the project opens, and Ctrl+Alt+K
// selects every node of its graph; Escape while the popup waits for Quit's
// new key binds nothing and closes nothing else, H (Create Note's) is asked
// about, and Escape over the graph afterwards neither quits nor asks.
// Screenshots "command_line_refused", "shortcut_added",
// "shortcut_after_restart" and "shortcut_held_key_asked".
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

    // The add button of the Shortcuts row whose binding is `binding` (the
    // name is drawn in pieces around the matched words).
    const auto row_button = [](std::string binding) {
        return [binding](const main_test::Frame_State& s) -> const main_test::Shown* {
            for (const main_test::Shown_Text& t : s.texts) {
                if (t.window != "Preferences" || t.whole != binding) continue;
                for (const main_test::Shown* b : s.all("###add", "Preferences"))
                    if (b->rect.y <= t.centre()[1] && t.centre()[1] < b->rect.y + b->rect.h) return b;
            }
            return nullptr;
        };
    };
    const auto capture_for = [&](const std::string& search, const std::string& binding) {
        ASSERT_TRUE(click_on("Search", "Preferences")) << seen();
        ASSERT_TRUE(type_seen(search)) << seen();
        ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) { return row_button(binding)(s) != nullptr; }))
            << seen();
        ASSERT_TRUE(click_on(row_button(binding), "the add button")) << seen();
        ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) { return s.window("add_shortcut") != nullptr; }))
            << "the key popup did not open\n" << seen();
    };
    ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return s.window("Preferences") != nullptr; }))
        << seen();
    ASSERT_TRUE(click_on("Shortcuts", "Preferences")) << seen();

    ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return s.window("Preferences") != nullptr; }))
        << seen();
    ASSERT_TRUE(click_on("Shortcuts", "Preferences")) << seen();

    // Preferences > Shortcuts, "select all": the add button of the row whose
    // binding is Ctrl+A, then the stroke.
    capture_for("select all", "Ctrl+A");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"ctrl+alt+k"})) << seen();
    ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) { return says(s, "Preferences", "Ctrl+Alt+K"); }))
        << "the row does not show the new binding\n" << seen();
    screenshot("shortcut_added");
    ASSERT_TRUE(keys_seen({"ctrl+q"})) << seen();
    ASSERT_EQ(wait_exit(main_test::long_wait), 0) << log();
    const std::string config = pyr_test::read_file(config_file());
    EXPECT_NE(config.find("Ctrl+Alt+K = select-all"), std::string::npos) << config;
    EXPECT_EQ(config.find("Escape = "), std::string::npos) << "Escape was bound\n" << config;
    EXPECT_EQ(config.find("\nH = quit"), std::string::npos) << "H was taken\n" << config;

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

    ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return s.window("Preferences") != nullptr; }))
        << seen();
    ASSERT_TRUE(click_on("Shortcuts", "Preferences")) << seen();
    // "+" on Quit, then Escape: the capture ends, binding nothing, and the
    // Escape closes nothing else. H, Create Note's key: the popup asks,
    // naming Create Note, and Escape keeps it there.
    capture_for("quit", "Ctrl+Q");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return !s.window("add_shortcut"); })) << seen();
    EXPECT_TRUE(last_.window("Preferences")) << "the capture took the Escape alone";
    EXPECT_TRUE(says(last_, "Preferences", "Ctrl+Q") && !says(last_, "Preferences", "Escape")) << seen();
    capture_for("quit", "Ctrl+Q");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(keys_seen({"h"})) << seen();
    ASSERT_TRUE(wait_state([&](const main_test::Frame_State& s) { return says(s, "add_shortcut", "Create Note"); }))
        << "the popup does not say which command holds H\n" << seen();
    ASSERT_TRUE(wait_still([](const main_test::Frame_State& s) { return s.widget("Cancel", "add_shortcut"); }))
        << "the question's answers do not show\n" << seen();
    screenshot("shortcut_held_key_asked");
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return !s.window("add_shortcut"); })) << seen();
    // Escape over Preferences closes it, and one over the graph neither
    // quits nor asks anything.
    ASSERT_TRUE(point_at("Shortcuts", "Preferences").has_value()) << seen();
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return !s.window("Preferences"); })) << seen();
    ASSERT_TRUE(point_to_empty_graph(20)) << seen();
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    ASSERT_TRUE(frames_pass(3)) << seen();
    EXPECT_TRUE(alive()) << "Escape over the graph quit\n" << log();
    for (const main_test::Shown& w : last_.windows) EXPECT_FALSE(w.has("modal")) << w.name << " asks something";

}

}  // namespace preferences_window_xvfb_test
}  // namespace
