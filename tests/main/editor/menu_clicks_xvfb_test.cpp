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
    void start_pinned(int w, int h, const std::string& general, const std::string& sections = {}) {
        start_example(w, h, general, sections);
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
        return quick_click(s.mouse, *to, g, along_row);
    }
    // The gesture from `from` to `end` and a click at once, not waiting for
    // the window.
    bool quick_click(std::array<int, 2> from, std::array<int, 2> end, Gesture g = Gesture::Steps,
                     bool along_row = false) {
        std::vector<std::string> args;
        const auto move = [&](std::array<int, 2> p) {
            args.insert(args.end(), {"mousemove", "--window", id_, std::to_string(p[0]), std::to_string(p[1])});
        };
        if (g == Gesture::Steps) {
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
            move(end);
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
        return crossing(menu, opener, std::string(entry), [&](const Frame_State& s) -> std::optional<std::array<int, 2>> {
            const Shown* w = s.widget(entry, opener);
            return w ? s.free_point(*w) : std::nullopt;
        }, effect);
    }
    // The same gesture to the point `to` picks once the submenu shows (a
    // part of one of its entries, or of a sibling of the opener), told as
    // `target` in the paths and failures.
    using Point_Finder = std::function<std::optional<std::array<int, 2>>(const Frame_State&)>;
    bool crossing(std::string_view menu, std::string_view opener, const std::string& target, const Point_Finder& to,
                  const std::function<bool(const Frame_State&)>& effect) {
        const std::string what = std::string(menu) + " > " + std::string(opener) + " > " + target;
        if (!point_at(opener, menu)) return false;
        // Drawn still in two frames, and the point there still reaches it.
        std::optional<std::array<int, 2>> end;
        if (!wait_still([&](const Frame_State& s) -> const Shown* {
                const Shown* sub = s.window(opener);
                return sub && (end = to(s)) ? sub : nullptr;
            })) {
            ADD_FAILURE() << what << ": the submenu did not show\n" << seen();
            return false;
        }
        const int64_t since = state().frame;
        const bool taken = quick_click(state().mouse, *end);
        const bool done = taken && acted(effect);
        paths_ += what + (done ? "" : " (LOST)") + "\n" + paths_since(since);
        EXPECT_TRUE(done) << what << "\nthe frames' pointer positions:\n" << paths_since(since) << seen();
        return done;
    }
    // The lowest entry `window` shows.
    static const Shown* lowest(const Frame_State& s, std::string_view window) {
        const Shown* low = nullptr;
        for (const Shown& w : s.widgets)
            if (w.window == window && !w.has("disabled") && (!low || w.rect.y > low->rect.y)) low = &w;
        return low;
    }
    // A point `part` sixths across the widget (1, 3 or 5: its left, middle
    // or right), half way down, where the pointer reaches it.
    static std::optional<std::array<int, 2>> part_of(const Frame_State& s, const Shown* w, int part) {
        if (!w) return std::nullopt;
        const std::array<int, 2> p{w->rect.x + w->rect.w * part / 6, w->rect.y + w->rect.h / 2};
        return s.reaches(*w, p) ? std::optional(p) : std::nullopt;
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
// show it), the graph's empty-canvas menu > Shape > each shape and five
// more categories to their lowest rows (a node is added once, and undone),
// ways from Force that stop on Import and on Collider (the click adds
// that one), and at 250 % in 800 x 600, where submenus are drawn over their
// menus: "..." > Help > About..., each part of "..." > Settings >
// Preferences... (over the Help row), of the lowest File > Recent
// Projects... entry (over the rows down to Import...) and of More... (over
// Import... and Export...): each opens what it names and nothing of the
// menu beneath starts. Each acts every time and leaves no menu open; the
// frames' pointer positions of every gesture are left in
// "menu_clicks_diagonal_paths.txt".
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
    // A node added from the canvas menu through `category` by a crossing
    // to the point `to` picks: added once, then undone.
    const auto add_node = [&](std::string_view category, const std::string& target, const Point_Finder& to) {
        SCOPED_TRACE(target);
        const auto before = nodes(state());
        ASSERT_TRUE(point_to_empty_graph(40)) << seen();
        ASSERT_TRUE(click_here("3")) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.window("#empty_space_menu") != nullptr; }))
            << seen();
        ++tries;
        if (crossing("#empty_space_menu", category, target, to,
                     [&](const Frame_State& s) { return nodes(s) == before + 1; })) {
            ASSERT_TRUE(point_to_empty_graph(40, true)) << seen();
            ASSERT_TRUE(keys_seen({"ctrl+z"})) << seen();
            ASSERT_TRUE(wait_state([&](const Frame_State& s) { return nodes(s) == before; })) << seen();
        } else {
            ASSERT_TRUE(keys_seen({"Escape"}));
            ASSERT_TRUE(wait_state(menus_closed)) << seen();
        }
    };
    for (const char* shape : {"Shape: Primitive", "Shape: Burst", "Shape: Particles", "Shape: Noise",
                              "Shape: Transform", "Shape: Blend", "Shape: Modifier"}) {
        add_node("Shape", shape, [shape](const Frame_State& s) {
            const Shown* w = s.widget(shape, "Shape");
            return w ? s.free_point(*w) : std::nullopt;
        });
        ASSERT_FALSE(HasFatalFailure());
    }

    // The canvas menu's other categories, each to its lowest row: the way
    // crosses the categories and rows below the opener. Then ways from Force
    // that stop on a sibling without a submenu, below it and above it, at the
    // sibling's end nearest the submenu: the click adds that sibling.
    for (const char* category : {"Force", "Light", "Modulator", "Color", "Export"}) {
        add_node(category, std::string(category) + "'s lowest row", [category](const Frame_State& s) {
            const Shown* w = lowest(s, category);
            return w ? s.free_point(*w) : std::nullopt;
        });
        ASSERT_FALSE(HasFatalFailure());
    }
    for (const char* sibling : {"Import", "Collider"}) {
        add_node("Force", sibling, [sibling](const Frame_State& s) -> std::optional<std::array<int, 2>> {
            const Shown* w = s.widget(sibling, "#empty_space_menu");
            const Shown* sub = s.window("Force");
            if (!w || !sub) return std::nullopt;
            const bool left = sub->rect.x < w->rect.x;
            const std::array<int, 2> p{left ? w->rect.x + 6 : w->rect.x + w->rect.w - 6, w->rect.y + w->rect.h / 2};
            return s.reaches(*w, p) ? std::optional(p) : std::nullopt;
        });
        ASSERT_FALSE(HasFatalFailure());
    }

    // Again at 250 % in the smallest window, where neither side of a menu
    // has room for its submenu and the submenu is drawn over the menu. Five
    // more projects are recent, so that File > Recent Projects... reaches
    // down over Import... and Export....
    stop_program();
    std::error_code none;
    for (const auto& f : std::filesystem::directory_iterator(user_data(), none))
        if (f.path().extension() == ".pyrel-recover") std::filesystem::remove(f.path(), none);
    std::string recent = "[recent projects]\n";
    const char* const others[] = {"moss.pyrel", "fern.pyrel", "reed.pyrel", "sage.pyrel", "iris.pyrel"};
    for (size_t i = 0; i < std::size(others); ++i) {
        std::filesystem::copy_file(tmp / "example.pyrel", tmp / others[i],
                                   std::filesystem::copy_options::overwrite_existing);
        recent += "project" + std::to_string(i) + " = " + std::string(tmp / others[i]) + "\n";
    }
    start_pinned(800, 600, "ui_scale = 2.5\n", recent);
    ASSERT_FALSE(HasFatalFailure());
    const auto overflow = [](const Frame_State& s) { return s.topmost("..."); };
    ASSERT_TRUE(click_on(overflow, "the title strip's \"...\"")) << seen();
    ++tries;
    diagonal("...", "Help", "About...", [](const Frame_State& s) { return s.window("About") != nullptr; });
    EXPECT_FALSE(screenshot("menu_clicks_diagonal_about").empty());
    ASSERT_TRUE(close_window("About")) << seen();

    // "..." > Settings > Preferences... lies over the "..." menu's Help row:
    // its left, its middle and its right (over Help) each open Preferences,
    // and nothing of Help opens.
    const auto over_its_menu = [](const Frame_State& s, std::string_view entry, std::string_view menu) {
        const Shown* w = s.widget(entry);
        const Shown* m = s.window(menu);
        return w && m && w->window != menu && w->rect.x < m->rect.x + m->rect.w && m->rect.x < w->rect.x + w->rect.w;
    };
    for (const int part : {1, 3, 5}) {
        SCOPED_TRACE("Preferences..., part " + std::to_string(part));
        ASSERT_TRUE(click_on(overflow, "the title strip's \"...\"")) << seen();
        if (part == 1) {
            ASSERT_TRUE(point_at("Settings", "...")) << seen();
            ASSERT_TRUE(wait_still([](const Frame_State& s) { return s.widget("Preferences...", "Settings"); }));
            EXPECT_TRUE(over_its_menu(state(), "Preferences...", "...")) << "the submenu is drawn over \"...\"\n"
                                                                         << seen();
        }
        ++tries;
        crossing("...", "Settings", "Preferences... (part " + std::to_string(part) + ")",
                 [&](const Frame_State& s) { return part_of(s, s.widget("Preferences...", "Settings"), part); },
                 [](const Frame_State& s) { return s.window("Preferences") && !s.window("About"); });
        if (part == 5) {
            EXPECT_FALSE(screenshot("menu_clicks_preferences_over_help").empty());
        }
        if (state().window("Preferences")) {
            ASSERT_TRUE(close_window("Preferences")) << seen();
        }
        ASSERT_TRUE(wait_state(menus_closed)) << seen();
    }

    // File > Recent Projects...: the lowest project, over the menu's rows
    // down to Import..., at its left, middle and right opens that project
    // (the list then shows another one there), and More..., over Import...
    // and Export..., opens the project palette. No command of File starts.
    const auto lowest_project = [](const Frame_State& s) -> const Shown* {
        const Shown* low = nullptr;
        for (const Shown& w : s.widgets)
            if (w.window == "Recent Projects..." && w.name.ends_with(".pyrel") && (!low || w.rect.y > low->rect.y))
                low = &w;
        return low;
    };
    // No export runs and no file was saved beside the projects (an
    // Import... or Save As... would hold the program in its file dialog,
    // and the project would not open).
    const auto projects = [&] {
        const std::vector<std::string> all = main_test::files_in(tmp.path());
        return std::count_if(all.begin(), all.end(), [](const std::string& n) { return n.ends_with(".pyrel"); });
    };
    const auto projects_before = projects();
    const auto nothing_started = [&](const Frame_State& s) { return !s.export_progress() && projects() == projects_before; };
    bool checked_overlap = false;
    for (const int part : {1, 3, 5, 0}) {
        SCOPED_TRACE("Recent Projects..., part " + std::to_string(part));
        ASSERT_TRUE(click_on("File", "#root_window")) << seen();
        ASSERT_TRUE(point_at("Recent Projects...", "File")) << seen();
        ASSERT_TRUE(wait_still(lowest_project)) << seen();
        const Frame_State s = state();
        if (!checked_overlap) {
            EXPECT_TRUE(over_its_menu(s, lowest_project(s)->name, "File")) << "the submenu is drawn over File\n" << seen();
            EXPECT_FALSE(screenshot("menu_clicks_recent_over_file").empty());
            checked_overlap = true;
        }
        ++tries;
        if (part == 0) {
            crossing("File", "Recent Projects...", "More... (its right)",
                     [&](const Frame_State& f) { return part_of(f, f.widget("More...", "Recent Projects..."), 5); },
                     [&](const Frame_State& f) { return f.window("Project Palette") && nothing_started(f); });
            // Escape leaves its search box, then closes it.
            for (int i = 0; i < 2 && state().window("Project Palette"); ++i) {
                ASSERT_TRUE(keys_seen({"Escape"}));
                frames_pass(1);
            }
            ASSERT_TRUE(wait_state([](const Frame_State& f) { return !f.window("Project Palette"); })) << seen();
            continue;
        }
        const std::string title = lowest_project(s)->name + " - Pyrelith";
        crossing("File", "Recent Projects...", lowest_project(s)->name + " (part " + std::to_string(part) + ")",
                 [&](const Frame_State& f) { return part_of(f, lowest_project(f), part); },
                 [&](const Frame_State& f) { return f.title == title && nothing_started(f); });
        ASSERT_TRUE(wait_state([](const Frame_State& f) { return f.play == "playing"; })) << seen();
    }
    EXPECT_TRUE(nothing_started(state())) << seen();
    EXPECT_GE(tries, 24);
    pyr_test::write_file(pyr_test::artifact_dir() + "/menu_clicks_diagonal_paths.txt", paths_);
}

}  // namespace menu_clicks_xvfb_test
}  // namespace
