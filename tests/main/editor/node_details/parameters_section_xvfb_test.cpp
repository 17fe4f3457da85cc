// The Node Details section in the real main window on Xvfb with llvmpipe:
// a node with tabs in the section, its header's "Randomized" tab clicked
// with the pointer (a colour's three component lines), then the header's
// "more" button opening the additional-operations menu. Screenshots are left
// in the test artefact folder. Then the real program maximised on a
// 1280 x 720 screen at 250 % UI scale: the Render node of the example
// project in fullscreen Node Details, scrolled by the wheel to its export
// path. Skipped when Xvfb, openbox or (for the program) xdotool is missing.

#include "main/editor/editor_panels.hpp"
#include "editor/window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "graph/types.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "qui/draw.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {
namespace parameters_section_xvfb_test {

using namespace std::chrono_literals;

class Parameters_Section_Xvfb : public main_test::Window_Xvfb {};

TEST_F(Parameters_Section_Xvfb, TabsAndMenuScreenshots) {
    graph::Graph_Context& g = *app.session.project->graph;
    app.session.project->playing = false;
    // A registered type with tabs and a three-component number (a colour or
    // a position) to randomise.
    graph::Type_Id chosen = nullptr;
    for (const auto& [name, type] : app.services.registry.node_string_type_map) {
        const graph::Node_Traits* traits = graph::find_node_traits(app.services.registry, type);
        if (!traits || !traits->info || traits->info->tabs.size() < 2) continue;
        graph::Node* probe = graph::new_node(app.services.registry, type);
        for (int64_t i = 0; i < probe->info->parameter_count && !chosen; ++i)
            if (graph::get_parameter_generic_typeid(*probe, i) == graph::type_of<std::array<double, 3>>()) chosen = type;
        graph::delete_node(probe);
        if (chosen) break;
    }
    ASSERT_NE(chosen, nullptr) << "a node type with tabs and a three-component number";
    graph::Node* node = graph::new_node(app.services.registry, chosen);
    graph::add_node_without_selecting(g, node);
    int64_t vector_idx = -1, scalar_idx = -1;
    for (int64_t i = 0; i < node->info->parameter_count; ++i) {
        const graph::Type_Id t = graph::get_parameter_generic_typeid(*node, i);
        if (vector_idx < 0 && t == graph::type_of<std::array<double, 3>>()) vector_idx = i;
        if (scalar_idx < 0 && t == graph::type_of<double>()) scalar_idx = i;
    }
    ASSERT_GE(vector_idx, 0);
    node->parameter_randomization[vector_idx] = {graph::Range{0.2, 0.8}, graph::Range{0, 1}, graph::Range{0.4, 0.6},
                                                 graph::Range{}};
    if (scalar_idx >= 0) node->parameter_randomization[scalar_idx] = {graph::Range{0.1, 0.9}, {}, {}, {}};
    g.active_node_id = node->id;
    app.editor.selected_node_ids = {node->id};
    pyrelith::node_details::Parameters_Section_State& s = app.editor.panels->parameters_section;
    ASSERT_TRUE(steps_until([&] { return !s.tab_items.empty() && app.editor.tour_anchors.find("parameters"); }));
    frames_pass(2);
    EXPECT_EQ(s.last_tab_idx, 0);
    EXPECT_FALSE(s.tab_items.empty()) << "the ordinary node view ran";
    EXPECT_FALSE(xvfb_->screenshot("parameters_section_node_details").empty());

    const qui::Rect* cell = app.editor.tour_anchors.find("parameters");
    ASSERT_NE(cell, nullptr);
    const qui::Rect c = *cell;

    // The fourth tab, where the header draws it.
    ASSERT_TRUE(click_on(pyrelith::node_details::parameters_section_tabs[3])) << seen();
    EXPECT_TRUE(steps_until([&] { return s.last_tab_idx == 3; })) << "the pointer chose \"Randomized\"";
    frames_pass(2);
    EXPECT_FALSE(xvfb_->screenshot("parameters_section_randomized").empty());

    // Back to Node Details by its tab; then "more", the second icon from the right.
    ASSERT_TRUE(click_on(pyrelith::node_details::parameters_section_tabs[0])) << seen();
    EXPECT_TRUE(steps_until([&] { return s.last_tab_idx == 0; }));
    frames_pass(2);
    ASSERT_EQ(click(c.x + c.w - 4 - 20 - 10, c.y + 12), 0);
    bool open = false;
    steps_until(
        [&] {
            for (const auto& [id, win] : ctx_->ui->window_state)
                if (win && win->open && win->popup) open = true;
            return open;
        });
    EXPECT_TRUE(open) << "\"more\" opened the additional-operations menu";
    frames_pass(2);
    EXPECT_FALSE(xvfb_->screenshot("parameters_section_more_menu").empty());
}

class Node_Details_Tour_Xvfb : public main_test::Window_Xvfb {
protected:
    Node_Details_Tour_Xvfb() {
        launches_program_ = true;
        screen_w = 1280;
        screen_h = 720;
    }
};

// What a new user does at 250 %: the example's Render node chosen (from its
// timeline row's menu), Node Details made fullscreen with Alt+4, then the wheel over its
// rows until the export path's boxes and "Export Now" show whole, each
// where the pointer reaches it (no window, such as the floating viewport,
// over it).
TEST_F(Node_Details_Tour_Xvfb, TheRenderNodesExportPathIsReachedAt250Percent) {
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(0, 0, 1280, 720, "ui_scale = 2.5\n", "");
    {
        // Maximised, as the screen had it.
        std::string ini = pyr_test::read_file(config_file());
        const size_t at = ini.find("[Window]\n");
        ASSERT_NE(at, std::string::npos);
        ini.insert(at + 9, "maximized = true\n");
        pyr_test::write_file(config_file(), ini);
    }
    start_program({project});
    ASSERT_FALSE(HasFatalFailure());

    // The Render node's row in the timeline (the lowest "Render" drawn; the
    // viewport's tab of that name is at the top): its menu's "Show Node
    // Details" makes it the node Node Details shows.
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return s.title == "example.pyrel - Pyrelith"; }))
        << seen();
    const auto timeline_row = [](const main_test::Frame_State& s) -> const main_test::Shown* {
        const main_test::Shown* low = nullptr;
        for (const main_test::Shown* w : s.all("Render"))
            if (!low || w->rect.y > low->rect.y) low = w;
        return low && low->rect.y > 720 / 2 ? low : nullptr;
    };
    ASSERT_TRUE(wait_still(timeline_row)) << seen();
    ASSERT_TRUE(click_on(timeline_row, "the Render node's timeline row", "3")) << seen();
    ASSERT_TRUE(click_on("Show Node Details")) << seen();
    frames_pass(2);

    // Node Details fullscreen: the rows' panel below the title and tabs
    // (or holding them), the floating viewport over it.
    ASSERT_TRUE(keys_seen({"alt+4"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) {
        return !s.panel("#node_graph") && s.panel("#parameters") && s.window("Viewport");
    })) << "Node Details did not go fullscreen\n" << seen();
    frames_pass(3);
    screenshot("node_details_250_fullscreen");
    const main_test::Shown* rows = last_.panel("#parameters");
    ASSERT_NE(rows, nullptr);
    EXPECT_GT(rows->rect.h, 720 / 3) << "the rows' panel has room to show rows";
    // The title row's "Export" and the node's "Export" tab end left of the
    // floating viewport, where the pointer reaches them.
    const main_test::Shown* viewport = last_.window("Viewport");
    ASSERT_NE(viewport, nullptr);
    const std::vector<const main_test::Shown*> exports = last_.all("Export");
    EXPECT_GE(exports.size(), 2u) << seen();
    for (const main_test::Shown* w : exports) {
        EXPECT_LE(w->rect.x + w->rect.w, viewport->rect.x) << "\"Export\" at " << w->rect.x << "," << w->rect.y;
        EXPECT_TRUE(last_.free_point(*w).has_value()) << "\"Export\" at " << w->rect.x << "," << w->rect.y;
    }

    // The wheel over the panel's left edge (clear of the floating viewport)
    // until every export row shows whole where the pointer reaches it.
    const std::array<int, 2> over_rows{rows->rect.x + 8, rows->rect.y + rows->rect.h / 2};
    ASSERT_TRUE(point_to(over_rows)) << seen();
    const auto reached = [](const main_test::Frame_State& s) {
        const main_test::Shown* panel = s.panel("#parameters");
        if (!panel) return false;
        for (std::string_view name : {"Directory", "Filename", "Export Now"}) {
            bool whole = false;
            for (const main_test::Shown* w : s.all(name))
                whole = whole || (w->rect.y >= panel->rect.y && w->rect.y + w->rect.h <= panel->rect.y + panel->rect.h &&
                                  s.free_point(*w).has_value());
            if (!whole) return false;
        }
        return true;
    };
    bool found = false;
    for (int notch = 0; notch < 80 && !found; ++notch) {
        found = reached(state());
        if (found) break;
        ASSERT_EQ(xdo({"click", "5"}), 0);
        frames_pass(2);
    }
    ASSERT_TRUE(wait_state(reached)) << "the export path was not reached by the wheel\n" << seen();
    frames_pass(3);
    screenshot("node_details_250_export_path");
    ASSERT_TRUE(alive()) << log();
}

// At 250 % in a 900 x 600 window the Node Details views Favorites and
// Randomized, empty, explain what they would list; their head leaves the
// list's panel little room, and the explanation showed nothing (no scroll
// bar, the wheel did nothing). Each line is reached whole: by the scroll
// bar's lower arrow, and by the wheel from the top down. Screenshots
// "node_details_notice_<view>_<top|bar|wheel>".
TEST_F(Node_Details_Tour_Xvfb, TheEmptyViewsExplanationsScrollIntoViewAt250Percent) {
    using main_test::Frame_State;
    using main_test::Shown;
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(0, 0, 900, 600, "ui_scale = 2.5\n", "");
    start_program({project});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(wait_state([](const Frame_State& s) {
        return s.title == "example.pyrel - Pyrelith" && s.size == std::array{900, 600} && s.widget("Node Details");
    })) << seen();

    struct View {
        std::string tab, text;
    };
    const View views[] = {
        {"Favorites", "This is a quick access list of items. Add your most frequently used items here by clicking on "
                      "the star icon on the right of each item."},
        {"Randomized", "This panel lists all the parameters you currently have set to be randomized; you currently "
                       "have no randomized parameters. Shift+Click the cycler on the left of a parameter to set it "
                       "to randomize mode."},
    };
    const auto without_blanks = [](std::string_view t) {
        std::string out;
        for (char c : t)
            if (c != ' ') out += c;
        return out;
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.tab);
        // The tab, or the menu of the tabs that do not fit (the one on the
        // row of the chosen tab, not the menu bar's) and its entry.
        const auto more = [](const Frame_State& s) -> const Shown* {
            const Shown* section = s.panel("#parameters-panel");
            for (const Shown* w : s.all("..."))
                if (section && section->contains(w->centre())) return w;
            return nullptr;
        };
        if (state().widget(v.tab) && last_.free_point(*last_.widget(v.tab))) {
            ASSERT_TRUE(click_on(v.tab)) << seen();
        } else {
            ASSERT_TRUE(click_on(more, "the menu of the tabs")) << seen();
            ASSERT_TRUE(click_on(v.tab, "...")) << seen();
        }
        // The list's panel and the lines of the explanation it shows, whole:
        // as tall as the tallest line seen.
        int line_h = 0;
        const auto whole_lines = [&](const Frame_State& s) {
            std::vector<const Shown*> out;
            const Shown* panel = s.panel("#parameters");
            if (!panel) return out;
            for (const Shown& w : s.widgets)
                if (w.has("notice")) line_h = std::max(line_h, w.rect.h);
            for (const Shown& w : s.widgets)
                if (w.has("notice") && w.rect.h == line_h && w.rect.y >= panel->rect.y &&
                    w.rect.y + w.rect.h <= panel->rect.y + panel->rect.h)
                    out.push_back(&w);
            return out;
        };
        const std::string whole = without_blanks(v.text);
        // Lines read so far, in the order they first showed.
        std::vector<std::string> read;
        const auto take = [&](const Frame_State& s) {
            for (const Shown* w : whole_lines(s))
                if (std::find(read.begin(), read.end(), w->name) == read.end()) read.push_back(w->name);
            std::string all;
            for (const std::string& line : read) all += without_blanks(line);
            return all;
        };
        const auto ends = [&](const Frame_State& s) {
            const std::vector<const Shown*> lines = whole_lines(s);
            return !lines.empty() && whole.ends_with(without_blanks(lines.back()->name));
        };
        const auto starts = [&](const Frame_State& s) {
            const std::vector<const Shown*> lines = whole_lines(s);
            return !lines.empty() && whole.starts_with(without_blanks(lines.front()->name));
        };
        // The view shown (its tab marked chosen); its head may fill the
        // panel's view, the explanation below it.
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            const Shown* chosen = s.widget(v.tab);
            return chosen && chosen->has("selected");
        })) << "the view is not shown\n" << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.panel("#parameters") != nullptr; }))
            << "the list's panel has no room at all\n" << seen();
        frames_pass(2);
        screenshot("node_details_notice_" + v.tab + "_top");
        // The view's heading where the head scrolls with the list: its
        // place inside the panel. Where it is now, the list is at its top.
        const auto heading = [&](const Frame_State& s) -> std::optional<qui::Rect> {
            const Shown* panel = s.panel("#parameters");
            if (!panel) return std::nullopt;
            for (const main_test::Shown_Text& t : s.texts)
                if (t.whole == v.tab && t.rect.y >= panel->rect.y &&
                    t.rect.y + t.rect.h <= panel->rect.y + panel->rect.h)
                    return t.rect;
            return std::nullopt;
        };
        const std::optional<qui::Rect> top = heading(last_);
        ASSERT_FALSE(ends(state()) && starts(last_)) << "the explanation fits: nothing to scroll";

        // The bar: its arrow at the foot, pressed until the end shows, every
        // line read whole on the way.
        const auto track = [](const Frame_State& s) -> const Shown* {
            const Shown* panel = s.panel("#parameters");
            for (const Shown* w : s.all("#base"))
                if (panel && w->rect.h > w->rect.w && w->contains({w->rect.x, panel->rect.y + panel->rect.h / 2}))
                    return w;
            return nullptr;
        };
        // Where the explanation's lines are (those of it that show at all).
        const auto places = [](const Frame_State& s) {
            std::string out;
            for (const Shown& w : s.widgets)
                if (w.has("notice")) out += std::to_string(w.rect.y) + "+" + std::to_string(w.rect.h) + " ";
            return out;
        };
        // Every frame of a glide is read until the lines stand still.
        std::string text;
        const auto glide = [&] {
            // From a frame after the one that took the input (the example
            // plays: frames keep coming).
            const int64_t from = last_.frame;
            wait_state([&](const Frame_State& s) {
                text = take(s);
                return s.frame >= from + 2;
            });
            std::optional<std::string> last;
            int64_t frame = -1;
            wait_state([&](const Frame_State& s) {
                text = take(s);
                if (s.frame == frame) return false;
                const bool same = last && *last == places(s);
                last = places(s);
                frame = s.frame;
                return same;
            });
        };
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return track(s) != nullptr; }))
            << "no scroll bar beside the explanation\n" << seen();
        // The arrow is a square as wide as the bar.
        const Shown bar = *track(last_);
        read.clear();
        text = take(last_);
        for (int press = 0; press < 30 && !ends(last_); ++press) {
            ASSERT_TRUE(click_at({bar.rect.x + bar.rect.w / 2, bar.rect.y + bar.rect.h - bar.rect.w / 2})) << seen();
            glide();
        }
        EXPECT_TRUE(ends(state())) << "the bar did not bring the explanation's end\n" << seen();
        EXPECT_EQ(text, whole) << "read by the bar\n" << seen();
        screenshot("node_details_notice_" + v.tab + "_bar");

        // The wheel: up to the top (the head, at the top, may hide every
        // line), then down a notch at a time, every line read whole on the
        // way. The top is where the heading was at first; without a heading
        // in the panel, where a notch moves nothing. A notch may reach the
        // program frames after it was sent on a loaded machine: the top is
        // waited for, never taken from a pause.
        const Shown panel = *state().panel("#parameters");
        ASSERT_TRUE(point_to({panel.rect.x + panel.rect.w / 3, panel.rect.y + panel.rect.h / 2})) << seen();
        if (top) {
            for (int notch = 0; notch < 60 && heading(state()) != top; ++notch) {
                xdo({"click", "4"});
                glide();
            }
            ASSERT_TRUE(wait_state([&](const Frame_State& s) { return heading(s) == top; }))
                << "the wheel did not bring the list back to its top\n" << seen();
            glide();
        } else {
            for (int notch = 0; notch < 60; ++notch) {
                const std::string before = places(state());  // also the frame the notch follows
                xdo({"click", "4"});
                glide();
                if (places(last_) == before) break;
            }
        }
        EXPECT_FALSE(ends(last_)) << "the wheel did not leave the explanation's end\n" << seen();
        read.clear();
        text = take(state());
        for (int notch = 0; notch < 80 && text != whole; ++notch) {
            xdo({"click", "5"});
            glide();
        }
        EXPECT_EQ(text, whole) << "read by the wheel\n" << seen();
        screenshot("node_details_notice_" + v.tab + "_wheel");
    }
    ASSERT_TRUE(alive()) << log();
}

}  // namespace parameters_section_xvfb_test
}  // namespace
