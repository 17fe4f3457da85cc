// The real program under Xvfb while the example plays, pinned to one CPU so
// that its frames are slow (most of them nested inside the simulation step)
// and a quick gesture reaches one frame whole. Menu entries are taken the
// two quick ways a hand takes them: four pointer steps over 150 ms and a
// click at once, and a move and a click in one go. Each must act every
// time: Edit > Undo (the deleted node comes back), Help > About (its window
// opens), File > Recent Projects... > More... (the project palette opens)
// and the graph's node menu > Delete (the node goes). Escape closes an open
// dropdown and an open menu. Quick diagonal moves into submenus, whose way
// crosses the entries below their openers, act every time too.
//
// Every target is found in the state the program writes after each frame,
// and every step waits for the state it should produce.

#include "window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <sched.h>

namespace {
namespace menu_clicks_xvfb_test {

using main_test::Frame_State;
using main_test::Shown;

// The node the menus delete and bring back.
constexpr std::string_view victim = "Skybox";

enum class Gesture { Steps, Move_And_Click };

class Menu_Clicks_Xvfb : public main_test::Window_Xvfb {
protected:
    Menu_Clicks_Xvfb() { launches_program_ = true; }

    void SetUp() override {
        main_test::Window_Xvfb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        start_pinned(1280, 720, "");
    }
    // The example playing in a window of w x h with `general` preferences,
    // every thread of the program on the CPU this test runs on (threads it
    // starts later inherit it).
    void start_pinned(int w, int h, const std::string& general) {
        start_example(w, h, general);
        ASSERT_FALSE(HasFatalFailure());
        const int cpu = std::max(0, sched_getcpu());
        const pyr_test::Child_Result pinned =
            pyr_test::run_program({"/usr/bin/taskset", "-a", "-p", "-c", std::to_string(cpu), std::to_string(pid_)},
                                  {}, tmp / "taskset.txt");
        ASSERT_EQ(pinned.status, 0) << pinned.output;
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget(victim) != nullptr; })) << seen();
    }

    static const Shown* node(const Frame_State& s, std::string_view name) {
        for (const Shown& w : s.widgets)
            if (w.name == name && w.has("node")) return &w;
        return nullptr;
    }
    // No menu shows: no popup window but the project palette (a popup
    // itself, opened by one of the entries).
    static bool menus_closed(const Frame_State& s) {
        return std::none_of(s.windows.begin(), s.windows.end(),
                            [](const Shown& w) { return w.has("popup") && w.name != "Project Palette"; });
    }

    // Takes `entry` of the open menu `menu` with the gesture from where the
    // pointer rests, once the entry is drawn still and answers. The steps
    // go straight there, or with `along_row` first along the row the
    // pointer rests on and then down, as a hand enters a submenu.
    bool take(std::string_view menu, std::string_view entry, Gesture g, bool along_row = false) {
        const auto find = [&](const Frame_State& s) -> const Shown* {
            const Shown* w = s.widget(entry, menu);
            return w && !w->has("disabled") ? w : nullptr;
        };
        if (!wait_still(find)) {
            ADD_FAILURE() << "\"" << entry << "\" of \"" << menu << "\" did not show\n" << seen();
            return false;
        }
        const Frame_State s = state();
        const std::optional<std::array<int, 2>> to = s.free_point(*find(s));
        if (!to) return false;
        const std::array<int, 2> from = s.mouse;
        std::vector<std::string> args;
        const auto move = [&](std::array<int, 2> p) {
            args.insert(args.end(), {"mousemove", "--window", id_, std::to_string(p[0]), std::to_string(p[1])});
        };
        if (g == Gesture::Steps) {
            const std::array<int, 2> end = *to;
            std::array<std::array<int, 2>, 4> steps;
            for (int i = 1; i <= 4; ++i)
                steps[size_t(i - 1)] = {from[0] + (end[0] - from[0]) * i / 4, from[1] + (end[1] - from[1]) * i / 4};
            if (along_row)
                steps = {{{(from[0] + end[0]) / 2, from[1]}, {end[0], from[1]}, {end[0], (from[1] + end[1]) / 2}, end}};
            for (size_t i = 0; i < steps.size(); ++i) {
                move(steps[i]);
                if (i + 1 < steps.size()) args.insert(args.end(), {"sleep", "0.05"});
            }
        } else {
            move(*to);
        }
        args.insert(args.end(), {"click", "1"});
        return xdo(args) == 0;
    }

    // The gesture's effect shows and every menu has closed.
    bool acted(const std::function<bool(const Frame_State&)>& effect) {
        return wait_state([&](const Frame_State& s) { return effect(s) && menus_closed(s); });
    }

    bool open_title_menu(std::string_view title) { return click_on(title); }

    // The pointer positions of the frames after `since` (the frames a
    // gesture reached), one line per frame.
    std::string paths_since(int64_t since) {
        std::string out;
        for (const main_test::Shown_Path& p : state().paths) {
            if (p.frame <= since) continue;
            out += "  frame " + std::to_string(p.frame) + ":";
            for (const auto& [x, y] : p.points) out += " " + std::to_string(x) + "," + std::to_string(y);
            out += "\n";
        }
        return out;
    }
    // A diagonal gesture into a submenu: the pointer rests on the entry
    // `opener` of `menu` until its submenu shows `entry`, then goes in four
    // steps straight to `entry` and clicks. Whether `effect` followed with
    // every menu closed; the frames' pointer positions go to `paths_`.
    bool diagonal(std::string_view menu, std::string_view opener, std::string_view entry,
                  const std::function<bool(const Frame_State&)>& effect) {
        const std::string what = std::string(menu) + " > " + std::string(opener) + " > " + std::string(entry);
        if (!point_at(opener, menu)) return false;
        if (!wait_still([&](const Frame_State& s) { return s.widget(entry, opener); })) {
            ADD_FAILURE() << what << ": the submenu did not show\n" << seen();
            return false;
        }
        const int64_t since = state().frame;
        const bool taken = take(opener, entry, Gesture::Steps);
        const bool done = taken && acted(effect);
        paths_ += what + (done ? "" : " (LOST)") + "\n" + paths_since(since);
        EXPECT_TRUE(done) << what << "\nthe frames' pointer positions:\n" << paths_since(since) << seen();
        return done;
    }
    std::string paths_;
};

TEST_F(Menu_Clicks_Xvfb, QuickGesturesOnMenuEntriesActEveryTimeAndEscapeClosesMenus) {
    const auto node_shown = [](const Frame_State& s) { return node(s, victim) != nullptr; };
    const auto node_gone = [](const Frame_State& s) { return node(s, victim) == nullptr; };
    int tries = 0;
    for (int round = 0; round < 2; ++round) {
        for (const Gesture g : {Gesture::Steps, Gesture::Move_And_Click}) {
            const char* how = g == Gesture::Steps ? "four steps and a click" : "a move and a click in one go";
            SCOPED_TRACE(how);

            // The graph's node menu: Delete.
            ASSERT_TRUE(click_on([](const Frame_State& s) { return node(s, victim); }, std::string(victim), "3"))
                << seen();
            ASSERT_TRUE(take("#node_menu", "Delete", g));
            EXPECT_TRUE(acted(node_gone)) << "node menu > Delete\n" << seen();

            // Edit > Undo brings the node back.
            ASSERT_TRUE(open_title_menu("Edit")) << seen();
            ASSERT_TRUE(take("Edit", "Undo", g));
            EXPECT_TRUE(acted(node_shown)) << "Edit > Undo\n" << seen();

            // Help > About opens its window.
            ASSERT_TRUE(open_title_menu("Help")) << seen();
            ASSERT_TRUE(take("Help", "About...", g));
            EXPECT_TRUE(acted([](const Frame_State& s) { return s.window("About") != nullptr; }))
                << "Help > About\n" << seen();
            ASSERT_TRUE(click_on("Close", "About")) << seen();
            ASSERT_TRUE(wait_state([](const Frame_State& s) { return !s.window("About"); })) << seen();

            // File > Recent Projects... > More... opens the project palette.
            ASSERT_TRUE(open_title_menu("File")) << seen();
            ASSERT_TRUE(point_at("Recent Projects...", "File"));
            ASSERT_TRUE(take("Recent Projects...", "More...", g, true));
            EXPECT_TRUE(acted([](const Frame_State& s) { return s.window("Project Palette") != nullptr; }))
                << "File > Recent Projects... > More...\n" << seen();
            // A click outside the palette closes it.
            ASSERT_TRUE(point_to_empty_graph(20, true)) << seen();
            ASSERT_TRUE(wait_state([](const Frame_State& s) { return !s.window("Project Palette"); })) << seen();
            tries += 4;
        }
    }
    EXPECT_GE(tries, 16);
    EXPECT_FALSE(screenshot("menu_clicks_after").empty());

    // Escape closes an open menu with its submenu...
    ASSERT_TRUE(open_title_menu("File")) << seen();
    ASSERT_TRUE(point_at("Recent Projects...", "File"));
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.window("Recent Projects...") != nullptr; })) << seen();
    ASSERT_TRUE(keys_seen({"Escape"}));
    EXPECT_TRUE(wait_state(menus_closed)) << "Escape on File > Recent Projects...\n" << seen();
    // ... and an open dropdown (the viewport's quality).
    const auto quality = [](const Frame_State& s) -> const Shown* {
        for (const Shown& w : s.widgets)
            if (w.label.ends_with("###M") && w.window.starts_with("##floating")) return &w;
        return nullptr;
    };
    ASSERT_TRUE(click_on(quality, "the quality dropdown")) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.window("#dropdown") != nullptr; })) << seen();
    EXPECT_FALSE(screenshot("menu_clicks_dropdown_open").empty());
    ASSERT_TRUE(keys_seen({"Escape"}));
    EXPECT_TRUE(wait_state(menus_closed)) << "Escape on the dropdown\n" << seen();
}

// From resting on a submenu's entry, four steps over 150 ms straight to an
// entry lower in the submenu and a click at once: the way crosses the
// entries below the opener, and a slow frame may see the pointer over one
// of them. View > Render Quality > each quality (the viewport's settings
// show it), the graph's empty-canvas menu > Shape > each shape (a node is
// added, and undone), and at 250 % in 800 x 600 "..." > Help > About...
// Each acts every time; the frames' pointer positions of every gesture are
// left in "menu_clicks_diagonal_paths.txt".
TEST_F(Menu_Clicks_Xvfb, DiagonalGesturesIntoSubmenusActEveryTime) {
    int tries = 0;
    const auto quality = [](const Frame_State& s) -> const Shown* {
        for (const Shown& w : s.widgets)
            if (w.label.ends_with("###M") && w.window == "##floating-right1") return &w;
        return nullptr;
    };
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return quality(s) != nullptr; })) << seen();
    // Each choice other than the one before it, so that each shows.
    std::vector<std::string> qualities = {"Low", "Medium", "High"};
    while (qualities.front() == quality(state())->name)
        std::rotate(qualities.begin(), qualities.begin() + 1, qualities.end());
    for (const std::string& q : qualities) {
        SCOPED_TRACE("Render Quality > " + q);
        ASSERT_TRUE(click_on("View", "#root_window")) << seen();
        ++tries;
        diagonal("#View", "Render Quality", q, [&](const Frame_State& s) {
            const Shown* w = quality(s);
            return w && w->name == q;
        });
    }

    const auto nodes = [](const Frame_State& s) {
        return std::count_if(s.widgets.begin(), s.widgets.end(), [](const Shown& w) { return w.has("node"); });
    };
    for (const char* shape : {"Shape: Primitive", "Shape: Burst", "Shape: Particles", "Shape: Noise",
                              "Shape: Transform", "Shape: Blend", "Shape: Modifier"}) {
        SCOPED_TRACE(shape);
        const auto before = nodes(state());
        ASSERT_TRUE(point_to_empty_graph(40)) << seen();
        ASSERT_TRUE(click_here("3")) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.window("#empty_space_menu") != nullptr; }))
            << seen();
        ++tries;
        if (diagonal("#empty_space_menu", "Shape", shape,
                     [&](const Frame_State& s) { return nodes(s) == before + 1; })) {
            ASSERT_TRUE(point_to_empty_graph(40, true)) << seen();
            ASSERT_TRUE(keys_seen({"ctrl+z"})) << seen();
            ASSERT_TRUE(wait_state([&](const Frame_State& s) { return nodes(s) == before; })) << seen();
        } else {
            ASSERT_TRUE(keys_seen({"Escape"}));
            ASSERT_TRUE(wait_state(menus_closed)) << seen();
        }
    }

    // Again at 250 % in the smallest window: the overflow menu's submenus.
    stop_program();
    std::error_code none;
    for (const auto& f : std::filesystem::directory_iterator(user_data(), none))
        if (f.path().extension() == ".pyrel-recover") std::filesystem::remove(f.path(), none);
    start_pinned(800, 600, "ui_scale = 2.5\n");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(click_on([](const Frame_State& s) { return s.topmost("..."); }, "the title strip's \"...\""))
        << seen();
    ++tries;
    diagonal("...", "Help", "About...", [](const Frame_State& s) { return s.window("About") != nullptr; });
    EXPECT_FALSE(screenshot("menu_clicks_diagonal_about").empty());
    EXPECT_GE(tries, 10);
    pyr_test::write_file(pyr_test::artifact_dir() + "/menu_clicks_diagonal_paths.txt", paths_);
}

}  // namespace menu_clicks_xvfb_test
}  // namespace
