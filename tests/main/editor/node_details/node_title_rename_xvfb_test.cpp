// The real program under Xvfb, driven by xdotool: the node shown in Node
// Details is renamed from the title of the panel, once by a double click on
// the title and once by "Rename" in the title's context menu, with the
// project idle and while it plays (its step slowed by
// PYRELITH_TEST_STEP_SLEEP_MS, so most of the window's frames run nested
// inside the step). Each time the rename box takes the keyboard, the name
// typed and Return rename the node, and the graph draws the node under its
// new name. Screenshots land in the test artefact folder.

#include "editor/window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace node_title_rename_xvfb_test {

using main_test::Frame_State;
using main_test::Shown;

constexpr int window_w = 1100, window_h = 720;
// The box the title turns into while it is renamed.
constexpr const char* rename_box = "#node-label";

class Node_Title_Rename_Xvfb : public main_test::Window_Xvfb {
protected:
    Node_Title_Rename_Xvfb() { launches_program_ = true; }

    // A graph node as the program drew it last.
    static const Shown* node(const Frame_State& s, std::string_view name) {
        for (const Shown& w : s.widgets)
            if (w.name == name && w.has("node")) return &w;
        return nullptr;
    }
    static const Shown* title(const Frame_State& s) { return s.widget("#node-header"); }

    // The example project at 16³, idle or playing, with `node` chosen in the
    // graph and shown in Node Details.
    void start(bool playing, const std::string& chosen) {
        const std::string project = tmp / "title.pyrel";
        make_example(project, 16, 8, 64, 48);
        ASSERT_FALSE(HasFatalFailure());
        write_config(20, 10, window_w, window_h,
                     std::string("show_floating_viewport = false\nplay_on_load = ") + (playing ? "true" : "false") +
                         "\n");
        start_program({project}, {"PYRELITH_TEST_STEP_SLEEP_MS=60"});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            return s.title == "title.pyrel - Pyrelith" && (!playing || (s.play == "playing" && s.position > 0));
        })) << seen();
        ASSERT_TRUE(click_on([&](const Frame_State& s) { return node(s, chosen); }, chosen)) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            const Shown* n = node(s, chosen);
            return n && n->has("selected") && title(s);
        })) << chosen << " is not shown in Node Details\n" << seen();
    }

    // With the rename box holding the keyboard: `name` typed over the old
    // one and Return; the box lets go and the graph draws the node as `name`.
    void type_name(const std::string& name, const std::string& shot) {
        ASSERT_TRUE(keys_seen({"ctrl+a"})) << seen();
        ASSERT_TRUE(type_seen(name)) << seen();
        EXPECT_TRUE(wait_state([&](const Frame_State& s) { return s.focus == rename_box && s.focus_text == name; }))
            << "the rename box did not take what was typed\n" << seen();
        screenshot(shot + "_typed");
        ASSERT_TRUE(keys_seen({"Return"})) << seen();
        EXPECT_TRUE(wait_state([&](const Frame_State& s) { return s.focus.empty() && node(s, name) && title(s); }))
            << "the graph does not show the node as \"" << name << "\"\n" << seen();
        screenshot(shot + "_renamed");
    }

    // A double click on the title: the rename box takes the keyboard.
    void rename_by_double_click(const std::string& name, const std::string& shot) {
        ASSERT_TRUE(point_at(title, "the title in Node Details")) << seen();
        const int64_t releases = state().releases;
        ASSERT_EQ(xdo({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.releases >= releases + 2; })) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.focus == rename_box; }))
            << "a double click on the title does not start the rename\n" << seen();
        type_name(name, shot);
    }

    // "Rename" from the title's context menu: the rename box takes the
    // keyboard.
    void rename_from_menu(const std::string& name, const std::string& shot) {
        ASSERT_TRUE(click_on(title, "the title in Node Details", "3")) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget("Rename") != nullptr; }))
            << "no context menu on the title\n" << seen();
        ASSERT_TRUE(click_on("Rename")) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.focus == rename_box; }))
            << "\"Rename\" does not start the rename\n" << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return !s.widget("Rename"); })) << "the menu stayed\n"
                                                                                          << seen();
        type_name(name, shot);
    }

    void both_gestures(bool playing, const std::string& shot) {
        start(playing, "Simulation");
        ASSERT_FALSE(HasFatalFailure());
        rename_by_double_click("Plume A", shot + "_double_click");
        ASSERT_FALSE(HasFatalFailure());
        rename_from_menu("Plume B", shot + "_menu");
        ASSERT_FALSE(HasFatalFailure());
        if (playing) {
            EXPECT_EQ(state().play, "playing") << "the renames did not stop the play";
        }
        EXPECT_EQ(node(state(), "Plume A"), nullptr) << "the second rename replaced the first";
    }
};

TEST_F(Node_Title_Rename_Xvfb, TheTitleRenamesByDoubleClickAndByItsMenuWhenIdle) {
    both_gestures(false, "node_title_rename_idle");
}

TEST_F(Node_Title_Rename_Xvfb, TheTitleRenamesByDoubleClickAndByItsMenuWhilePlaying) {
    both_gestures(true, "node_title_rename_playing");
}

}  // namespace node_title_rename_xvfb_test
}  // namespace
