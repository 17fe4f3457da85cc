// The whole editor of the real program under Xvfb with the example project
// (16³) playing: the four sections with their real panels and headers. The
// screenshot lands in the test artefact folder. Skipped when Xvfb, openbox
// or xdotool is missing.

#include "window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

namespace {
namespace sections_xvfb_test {

using main_test::Frame_State;
using main_test::Shown;

constexpr int window_w = 1100, window_h = 640;

class Sections_Xvfb : public main_test::Window_Xvfb {
protected:
    Sections_Xvfb() { launches_program_ = true; }
};

TEST_F(Sections_Xvfb, TheFourSectionsWithTheExamplePlaying) {
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(0, 0, window_w, window_h);
    start_program({project});
    // Four section headers, and a few steps of the simulation played.
    const auto sections = [](const Frame_State& s) {
        std::vector<const Shown*> out;
        for (const Shown& w : s.widgets)
            if (w.has("section")) out.push_back(&w);
        return out;
    };
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        return s.title == "example.pyrel - Pyrelith" && s.play == "playing" && s.position >= 0.25 &&
               sections(s).size() == 4;
    })) << seen();
    screenshot("editor_sections_playing");
    ASSERT_TRUE(alive()) << log();

    // The headers of the top two sections: along the middle row of each
    // strip, from its drag handle to the next section, the handle, the
    // title or tabs and the icon buttons show more than the strip's one
    // colour.
    std::vector<const Shown*> top;
    for (const Shown* h : sections(last_))
        if (h->rect.y < window_h / 2) top.push_back(h);
    ASSERT_EQ(top.size(), 2u) << seen();
    std::sort(top.begin(), top.end(), [](const Shown* a, const Shown* b) { return a->rect.x < b->rect.x; });
    for (size_t i = 0; i < top.size(); ++i) {
        const int x0 = top[i]->rect.x, x1 = i + 1 < top.size() ? top[i + 1]->rect.x : window_w;
        const std::vector<int64_t> row = pixels(x0, top[i]->centre()[1], x1 - x0, 1);
        EXPECT_GT(std::set<int64_t>(row.begin(), row.end()).size(), 2u) << top[i]->name;
    }
}

// The first window on a 1280 x 720 screen (1152 x 648) at 250 %, the
// example playing: the viewport is a low strip above the Timeline, and the
// windows floating over its image are clipped to it. The Timeline header's
// buttons and its play-position box, right under where those windows used
// to hang, take the pointer: the third header button takes the hover and
// the play position's right end a click that starts typing a time. The
// screenshot "timeline_header_at_250" lands in the test artefact folder.
class Squeezed_Sections_Xvfb : public Sections_Xvfb {
protected:
    Squeezed_Sections_Xvfb() { screen_w = 1280, screen_h = 720; }
};

TEST_F(Squeezed_Sections_Xvfb, TheTimelineHeaderTakesHoverAndClicksAt250Percent) {
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(0, 0, 1152, 648, "ui_scale = 2.5\n", "[Viewport]\nshow_viewport_stats = true\n");
    start_program({project});
    // The header's icon buttons: those in the row of its "Timeline" handle,
    // left of the divider between the Timeline and Node Details.
    const auto header_buttons = [](const Frame_State& s) {
        std::vector<const Shown*> out;
        const Shown* handle = nullptr;
        for (const Shown& w : s.widgets)
            if (w.has("section") && w.name == "Timeline") handle = &w;
        const Shown* divider = s.widget("#column divider");
        if (handle && divider)
            for (const Shown* w : s.all("##icon"))
                if (w->rect.y == handle->rect.y && w->rect.x < divider->rect.x) out.push_back(w);
        std::sort(out.begin(), out.end(), [](const Shown* a, const Shown* b) { return a->rect.x < b->rect.x; });
        return out;
    };
    ASSERT_TRUE(wait_state([&](const Frame_State& s) {
        return s.title == "example.pyrel - Pyrelith" && s.play == "playing" && header_buttons(s).size() == 4 &&
               s.widget("#play_position");
    })) << seen();
    ASSERT_TRUE(alive()) << log();

    const std::array<int, 2> third = header_buttons(last_)[2]->centre();
    ASSERT_TRUE(point_to(third)) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.hover == "##icon"; })) << seen();

    const qui::Rect box = last_.widget("#play_position")->rect;
    ASSERT_TRUE(point_to({box.x + box.w - 8, box.y + box.h / 2})) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.hover == "#play_position"; })) << seen();
    ASSERT_TRUE(click_here()) << seen();
    EXPECT_TRUE(wait_state([](const Frame_State& s) { return s.focus == "#play_position"; })) << seen();
    screenshot("timeline_header_at_250");
    ASSERT_TRUE(keys_seen({"Escape"})) << seen();
    ASSERT_TRUE(alive()) << log();
}

// The example playing at 250 % in a 900 x 600 window, then resized to the
// first window on a 1280 x 720 screen (1152 x 648), where words of narrow
// panels were cut: the play-position box read ". f" for "0 f", Node Details'
// notice lost its last word at the panel's bottom with no scroll bar, and
// the Render tab's settings column drew its labels as a lone "..." or none.
// In both windows the box shows its frame number whole (its unit only where
// both fit); with no node chosen the notice's panel has a scroll bar where
// the notice is taller than it, and the wheel moves it; the Render tab
// gives the column's place to the preview, which takes the viewport's
// width. Screenshots "narrow_panels_*" land in the test artefact folder.
class Narrow_Panels_Xvfb : public Sections_Xvfb {
protected:
    Narrow_Panels_Xvfb() { screen_w = 1280, screen_h = 720; }
    // The value of the mark `key`=... of a widget, empty without one.
    static std::string mark_value(const Shown& w, std::string_view key) {
        const std::string k = std::string(key) + "=";
        for (size_t at = 0; (at = w.marks.find(k, at)) != std::string::npos; at += k.size())
            if (at == 0 || w.marks[at - 1] == ' ') {
                const size_t from = at + k.size();
                return w.marks.substr(from, w.marks.find(' ', from) - from);
            }
        return {};
    }
    // The play-position box shows its frame number whole.
    void expect_play_position_whole(const std::string& when) {
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget("#play_position"); })) << seen();
        const Shown& box = *last_.widget("#play_position");
        const std::string shown = mark_value(box, "shown"), unit = mark_value(box, "unit");
        EXPECT_FALSE(shown.empty()) << when << ": " << box.marks;
        EXPECT_EQ(shown.find_first_not_of("0123456789,"), std::string::npos)
            << when << ": the box shows \"" << shown << "\" " << unit;
        EXPECT_TRUE(unit.empty() || unit == "f" || unit == "frames") << when << ": " << unit;
    }
    // The Render tab without its settings column: the preview as wide as
    // the viewport.
    void expect_render_tab_without_column(const std::string& when) {
        ASSERT_TRUE(wait_state([](const Frame_State& s) {
            const Shown* capture = s.widget("capture");
            return capture && capture->rect.w > 0 && !s.panel("#render_settings");
        })) << when << "\n" << seen();
        // The viewport is the top left section: its right edge is the
        // divider between the columns.
        const Shown* capture = last_.widget("capture");
        const Shown* divider = last_.widget("#column divider");
        ASSERT_NE(divider, nullptr) << seen();
        EXPECT_GE(capture->rect.x + capture->rect.w, divider->rect.x - 8)
            << when << ": the preview has the viewport's width";
    }
    // Node Details' notice with no node chosen: its panel scrolls where the
    // words are taller than it, and the wheel over it moves its scroll bar.
    void expect_notice_scrolls(const std::string& when, const std::string& shot) {
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.panel("#no_node"); })) << when << "\n" << seen();
        const qui::Rect panel = last_.panel("#no_node")->rect;
        const auto thumb = [&](const Frame_State& s) -> std::optional<qui::Rect> {
            const Shown* track = nullptr;
            for (const Shown& w : s.widgets)
                if (w.name == "#base" && w.rect.x >= panel.x && w.rect.x + w.rect.w <= panel.x + panel.w &&
                    w.rect.y >= panel.y && w.rect.y + w.rect.h <= panel.y + panel.h)
                    track = &w;
            if (!track) return std::nullopt;
            // The thumb: the next widget drawn inside the track.
            for (const Shown* w = track + 1; w < s.widgets.data() + s.widgets.size(); ++w)
                if (w->rect.x >= track->rect.x && w->rect.x + w->rect.w <= track->rect.x + track->rect.w &&
                    w->rect.y >= track->rect.y && w->rect.h < track->rect.h)
                    return w->rect;
            return std::nullopt;
        };
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return thumb(s).has_value(); }))
            << when << ": the notice's panel has no scroll bar\n" << seen();
        screenshot(shot + "_top");
        const int top = thumb(last_)->y;
        ASSERT_TRUE(point_to({panel.x + panel.w / 2, panel.y + panel.h / 2})) << seen();
        for (int notch = 0; notch < 20 && thumb(state()) && thumb(last_)->y == top; ++notch) {
            ASSERT_EQ(xdo({"click", "5"}), 0);
            frames_pass(2);
        }
        EXPECT_TRUE(wait_state([&](const Frame_State& s) {
            const std::optional<qui::Rect> t = thumb(s);
            return t && t->y > top;
        })) << when << ": the wheel did not move the notice\n" << seen();
        // Eased to where the wheel sent it.
        frames_pass(10);
        screenshot(shot + "_end");
    }
};

TEST_F(Narrow_Panels_Xvfb, ThePlayPositionTheNoticeAndTheRenderTabKeepTheirWordsAt250Percent) {
    start_example(900, 600, "ui_scale = 2.5\n");
    ASSERT_FALSE(HasFatalFailure());

    // The Render tab, in the viewport's header or under its tab menu.
    ASSERT_TRUE(choose_tab("#viewport", "Render")) << seen();
    // Nothing chosen in the graph: a click on its empty canvas.
    ASSERT_TRUE(point_to_empty_graph(12, true)) << seen();

    for (const auto& [w, h] : {std::pair{900, 600}, std::pair{1152, 648}}) {
        const std::string when = std::to_string(w) + " x " + std::to_string(h) + " at 250 %";
        SCOPED_TRACE(when);
        if (w != 900) {
            xdo({"windowsize", id_, std::to_string(w), std::to_string(h)});
            ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.size == std::array<int, 2>{w, h}; }))
                << seen();
        }
        expect_play_position_whole(when);
        expect_render_tab_without_column(when);
        const std::string shot = "narrow_panels_" + std::to_string(w) + "x" + std::to_string(h);
        if (w == 900) {
            expect_notice_scrolls(when, shot);
        } else {
            ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.panel("#no_node"); })) << seen();
            frames_pass(3);
            screenshot(shot);
        }
        ASSERT_TRUE(alive()) << log();
    }
}

// At 250 % in a 900 x 600 window and in the first window on a 1280 x 720
// screen (1152 x 648), the example playing, on each of the viewport's tabs:
// every widget the window records takes the hover at its centre, unless a
// widget drawn after it (on top) or a window lies there. The viewport's
// tabs ran on under the header's icons (the full-screen icon's click chose
// the Export tab, which read "Expor" under it), and the dividers' grab
// zones took nodes, pins, check boxes and timeline rows beside their lines.
// Tabs without room in the header are chosen from the "..." menu at the
// row's end; the full-screen icon toggles full screen. Screenshots
// "squeezed_<w>x<h>_<tab>" land in the test artefact folder.
TEST_F(Squeezed_Sections_Xvfb, EveryWidgetTakesTheHoverAtItsCentreAndTheFullScreenIconActs) {
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    const auto sections = [](const Frame_State& s) {
        return std::count_if(s.widgets.begin(), s.widgets.end(), [](const Shown& w) { return w.has("section"); });
    };
    // The viewport's header row: its drag handle, and the widgets of the row.
    const auto header = [](const Frame_State& s) -> const Shown* {
        for (const Shown& w : s.widgets)
            if (w.has("section") && w.name == "#viewport") return &w;
        return nullptr;
    };
    // Whether `w` lies in the viewport's header: on the row of its handle,
    // before the next section's handle on that row.
    const auto in_row = [](const Frame_State& s, const Shown& h, const Shown& w) {
        int end = s.size[0];
        for (const Shown& o : s.widgets)
            if (o.has("section") && o.rect.y == h.rect.y && o.rect.x > h.rect.x) end = std::min(end, o.rect.x);
        const std::array<int, 2> c = w.centre();
        return w.window == h.window && c[1] >= h.rect.y && c[1] < h.rect.y + h.rect.h && c[0] > h.rect.x &&
               c[0] < end;
    };
    const auto in_header = [&](const Frame_State& s, std::string_view name) -> const Shown* {
        const Shown* h = header(s);
        if (!h) return nullptr;
        for (const Shown& w : s.widgets)
            if (w.name == name && in_row(s, *h, w)) return &w;
        return nullptr;
    };
    // The header's last icon: the full-screen one.
    const auto fullscreen_icon = [&](const Frame_State& s) -> const Shown* {
        const Shown* h = header(s);
        if (!h) return nullptr;
        const Shown* last = nullptr;
        for (const Shown* w : s.all("##icon"))
            if (in_row(s, *h, *w) && (!last || w->rect.x > last->rect.x)) last = w;
        return last;
    };
    for (const auto& [width, height] : {std::pair{900, 600}, std::pair{1152, 648}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        write_config(0, 0, width, height, "ui_scale = 2.5\n");
        start_program({project});
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            return s.title == "example.pyrel - Pyrelith" && s.play == "playing" &&
                   s.size == std::array{width, height} && sections(s) == 4 && header(s);
        })) << size << "\n" << seen();
        for (const char* tab : {"Scene", "Render", "Export"}) {
            const std::string where = size + " on the " + tab + " tab";
            // The tab from the row, or from the menu of those without room.
            if (!in_header(state(), tab)) {
                ASSERT_TRUE(click_on([&](const Frame_State& s) { return in_header(s, "..."); }, "the tabs' menu"))
                    << where;
                ASSERT_TRUE(click_on(tab, "...")) << where;
            } else {
                ASSERT_TRUE(click_on([&](const Frame_State& s) { return in_header(s, tab); }, tab)) << where;
            }
            ASSERT_TRUE(wait_state([&](const Frame_State& s) {
                const Shown* t = in_header(s, tab);
                return t && t->has("selected") && sections(s) == 4;
            })) << where << "\n" << seen();
            ASSERT_TRUE(frames_pass(3));
            screenshot("squeezed_" + size + "_" + tab);

            // Every widget drawn, at its centre.
            const Frame_State drawn = state();
            std::string missed;
            size_t tried = 0;
            for (const Shown& w : drawn.widgets) {
                const std::array<int, 2> c = w.centre();
                if (w.has("disabled") || !drawn.reaches(w, c)) continue;
                // A node's title is recorded for the double click that
                // renames it: the node takes the pointer there.
                std::string expected = w.name, label = w.label;
                if (w.has("title"))
                    expected = label = w.name.substr(0, w.name.size() - std::string_view(" / title").size());
                ++tried;
                ASSERT_TRUE(point_to(c)) << where << "\n" << seen();
                const bool hovered = wait_state(
                    [&](const Frame_State& s) { return s.mouse == c && s.hover == expected && s.hover_label == label; },
                    std::chrono::seconds(20));
                if (hovered) continue;
                // A widget that moved meanwhile (the playhead) was not missed.
                const Frame_State now = state();
                const bool still = std::any_of(now.widgets.begin(), now.widgets.end(), [&](const Shown& o) {
                    return o.name == w.name && o.label == w.label && o.rect == w.rect;
                });
                if (still)
                    missed += " [" + w.name + " at " + std::to_string(c[0]) + "," + std::to_string(c[1]) + ": \"" +
                              now.hover + "\"]";
            }
            EXPECT_GT(tried, 40u) << where;
            EXPECT_EQ(missed, "") << where << ": the hover went elsewhere";

            // Nothing in the header lies over another: the tabs and their
            // menu end before the icons.
            const Shown* h = header(drawn);
            ASSERT_NE(h, nullptr) << where;
            for (const Shown& a : drawn.widgets)
                for (const Shown& b : drawn.widgets)
                    if (&a < &b && in_row(drawn, *h, a) && in_row(drawn, *h, b)) {
                        const qui::Rect x = qui::rect_intersection(a.rect, b.rect);
                        EXPECT_TRUE(x.w <= 0 || x.h <= 0) << where << ": " << a.name << " and " << b.name << " overlap";
                    }
            // The full-screen icon's click at its centre toggles full
            // screen, and back.
            const Shown* icon = fullscreen_icon(drawn);
            ASSERT_NE(icon, nullptr) << where;
            ASSERT_TRUE(click_at(icon->centre())) << where;
            EXPECT_TRUE(wait_state([&](const Frame_State& s) { return sections(s) == 1 && header(s); }))
                << where << ": not full screen\n" << seen();
            EXPECT_TRUE(in_header(last_, tab) && in_header(last_, tab)->has("selected")) << where;
            ASSERT_TRUE(click_on(fullscreen_icon, "the full-screen icon")) << where;
            EXPECT_TRUE(wait_state([&](const Frame_State& s) { return sections(s) == 4; }))
                << where << ": still full screen\n" << seen();
            ASSERT_TRUE(alive()) << log();
        }
        stop_program();
        // The next start opens the project, not the recovery prompt: the
        // run, killed, may have left its autosave.
        std::error_code none;
        for (const auto& f : std::filesystem::directory_iterator(user_data(), none))
            if (f.path().extension() == ".pyrel-recover") std::filesystem::remove(f.path(), none);
    }
}

}  // namespace sections_xvfb_test
}  // namespace
