// Words the real program cuts short at 250 % in a 900 x 600 window, under
// Xvfb with the example project (16³): the Node Details tab, the Node Graph
// title, the timeline's search box, the Favorites and Randomized views'
// headings (when cut), and with the viewport full screen the Render tab's settings and
// their values. Each cut word is found in the state the program writes
// after every frame; resting the pointer on it opens a tooltip with the
// whole text, and no two different settings read the same. The play
// position 12,345 shows whole, or whole in its tooltip. Screenshots
// "cut_words_*" land in the test artefact folder. Skipped when Xvfb,
// openbox or xdotool is missing.

#include "window_xvfb_fixture.hpp"

#include "main/shell/shortcuts.hpp"
#include "qui/shortcuts.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

namespace {
namespace cut_words_xvfb_test {

using main_test::Frame_State;
using main_test::Shown;
using main_test::Shown_Text;

class Cut_Words_Xvfb : public main_test::Window_Xvfb {
protected:
    Cut_Words_Xvfb() {
        launches_program_ = true;
        screen_w = 1280, screen_h = 720;
    }

    static bool inside(qui::Rect outer, qui::Rect r) {
        return r.x >= outer.x && r.y >= outer.y && r.x + r.w <= outer.x + outer.w && r.y + r.h <= outer.y + outer.h;
    }
    // A point of the text the pointer reaches it at: no window above it
    // there, and every widget there holds the whole text (the button or
    // row it belongs to), so nothing drawn over it takes the pointer.
    static std::optional<std::array<int, 2>> point_on(const Frame_State& s, const Shown_Text& t) {
        // Rows from the middle out, each from the left.
        for (int k = 0; k < 15; ++k)
            for (int i = 1; i < 16; ++i) {
                const int j = 8 + (k % 2 ? (k + 1) / 2 : -k / 2);
                const std::array<int, 2> p{t.rect.x + t.rect.w * i / 16, t.rect.y + t.rect.h * j / 16};
                if (p[0] < 0 || p[1] < 0 || p[0] >= s.size[0] || p[1] >= s.size[1] || s.covered(p, t.z)) continue;
                const bool clear = std::none_of(s.widgets.begin(), s.widgets.end(), [&](const Shown& w) {
                    return w.z >= t.z && w.contains(p) && !inside(w.rect, t.rect);
                });
                if (clear) return p;
            }
        return std::nullopt;
    }
    // The words cut short in the last frame, outside the graph's canvas
    // (whose nodes are drawn at the canvas's own zoom) and any tooltip.
    static std::vector<Shown_Text> cut_words(const Frame_State& s) {
        const Shown* canvas = s.panel("#node_graph");
        std::vector<Shown_Text> out;
        for (const Shown_Text& t : s.texts) {
            if (!t.cut || t.whole.empty() || t.window == "#tooltip") continue;
            if (canvas && inside(canvas->rect, t.rect)) continue;
            out.push_back(t);
        }
        return out;
    }
    // Rests the pointer on every cut word of the window as it is now (the
    // words `expected` among them) and waits for the tooltip with its whole
    // text. The words it rested on.
    std::set<std::string> rest_on_cut_words(const std::string& when, const std::set<std::string>& expected) {
        frames_pass(2);
        const Frame_State now = state();
        std::set<std::string> rested;
        for (const Shown_Text& word : cut_words(now)) {
            SCOPED_TRACE(when + ": \"" + word.shown + "\" of \"" + word.whole + "\"");
            const std::optional<std::array<int, 2>> p = point_on(now, word);
            if (!p) {
                ADD_FAILURE() << "no point of the word takes the pointer\n" << seen();
                continue;
            }
            EXPECT_TRUE(point_to(*p)) << seen();
            EXPECT_TRUE(wait_state([&](const Frame_State& s) { return s.tooltip(word.whole); }))
                << "no tooltip with the whole text\n" << seen();
            rested.insert(word.whole);
        }
        for (const std::string& w : expected)
            EXPECT_TRUE(rested.contains(w)) << when << ": \"" << w << "\" was not cut";
        return rested;
    }
    // The handle of the section whose header holds the selected tab `tab`.
    static const Shown* handle_of_tab(const Frame_State& s, std::string_view tab) {
        const Shown* selected = nullptr;
        for (const Shown& w : s.widgets)
            if (w.name == tab && w.has("tab")) selected = &w;
        if (!selected) return nullptr;
        const Shown* h = nullptr;
        for (const Shown& w : s.widgets)
            if (w.has("section") && w.rect.y == selected->rect.y && w.rect.x < selected->rect.x &&
                (!h || w.rect.x > h->rect.x))
                h = &w;
        return h;
    }
};

TEST_F(Cut_Words_Xvfb, EveryCutWordReadsWholeInATooltipAt250Percent) {
    start_example(900, 600, "ui_scale = 2.5\n");
    ASSERT_FALSE(HasFatalFailure());
    // Paused: the words stay where they are while the pointer rests.
    ASSERT_TRUE(click_on("##play/pause")) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.play == "paused"; })) << seen();
    screenshot("cut_words_editor");
    rest_on_cut_words("the editor", {"Node Details", "Node Graph", "Search"});
    screenshot("cut_words_tooltip");

    // Node Details' other views, chosen from the "..." menu of its header.
    for (const std::string view : {"Favorites", "Randomized"}) {
        SCOPED_TRACE(view);
        const Frame_State before = state();
        std::string tab;
        for (const std::string t : {"Node Details", "Favorites", "Timeline", "Randomized"})
            if (handle_of_tab(before, t)) tab = t;
        ASSERT_FALSE(tab.empty()) << seen();
        const Shown* handle = handle_of_tab(before, tab);
        const std::string handle_name = handle->name;
        ASSERT_TRUE(click_on([&](const Frame_State& s) { return header_widget(s, handle_name, "...", true); },
                             "the Node Details header's menu"))
            << seen();
        ASSERT_TRUE(click_on(view, "...")) << seen();
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            return std::any_of(s.texts.begin(), s.texts.end(), [&](const Shown_Text& t) {
                return t.whole == view && t.rect.y > s.size[1] / 2 && t.window == "#root_window";
            }) && !s.window("...");
        })) << seen();
        screenshot("cut_words_" + view);
        // The heading shows whole beside its icon, or reads whole in its
        // tooltip.
        const std::set<std::string> rested = rest_on_cut_words(view, {});
        EXPECT_TRUE(rested.contains(view) || std::any_of(last_.texts.begin(), last_.texts.end(), [&](const Shown_Text& t) {
            return t.whole == view && !t.cut && t.rect.y > last_.size[1] / 2;
        })) << seen();
    }

    // The viewport full screen on its Render tab: the settings column.
    ASSERT_TRUE(choose_tab("#viewport", "Render")) << seen();
    ASSERT_TRUE(click_on([&](const Frame_State& s) { return header_widget(s, "#viewport", "##icon", true); },
                         "the viewport's full-screen icon"))
        << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.panel("#render_settings"); })) << seen();
    frames_pass(3);
    screenshot("cut_words_render_settings");
    // Different settings never read the same once cut.
    {
        const Frame_State s = state();
        const qui::Rect column = s.panel("#render_settings")->rect;
        std::map<std::string, std::string> whole_of;
        for (const Shown_Text& t : s.texts)
            if (t.cut && inside(column, t.rect) && !t.shown.empty()) {
                const auto [it, fresh] = whole_of.emplace(t.shown, t.whole);
                EXPECT_TRUE(fresh || it->second == t.whole)
                    << "\"" << it->second << "\" and \"" << t.whole << "\" both read \"" << t.shown << "\"";
            }
    }
    rest_on_cut_words("the Render tab's settings", {"Alpha Blending Mode", "Shapes Rendering", "Shapes Masking",
                                                    "Premultiplied Alpha"});
    screenshot("cut_words_render_settings_tooltip");

    // Back from full screen, the play position typed as frame 12,345: the
    // box shows it whole, or whole in its tooltip.
    ASSERT_TRUE(click_on([&](const Frame_State& s) { return header_widget(s, "#viewport", "##icon", true); },
                         "the viewport's full-screen icon"))
        << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget("#play_position"); })) << seen();
    ASSERT_TRUE(click_on("#play_position")) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.focus == "#play_position"; })) << seen();
    ASSERT_TRUE(keys_seen({"ctrl+a"})) << seen();
    ASSERT_TRUE(type_seen("12345")) << seen();
    ASSERT_TRUE(keys_seen({"Return"})) << seen();
    ASSERT_TRUE(wait_state([](const Frame_State& s) {
        return s.focus.empty() && std::any_of(s.texts.begin(), s.texts.end(), [](const Shown_Text& t) {
                   return t.whole == "12,345" || t.whole == "12345";
               });
    })) << seen();
    const auto box_text = [](const Frame_State& s) -> std::optional<Shown_Text> {
        const Shown* box = s.widget("#play_position");
        if (!box) return std::nullopt;
        for (const Shown_Text& t : s.texts)
            if (inside(box->rect, t.rect) && (t.whole == "12,345" || t.whole == "12345")) return t;
        return std::nullopt;
    };
    const std::optional<Shown_Text> shown = box_text(state());
    ASSERT_TRUE(shown) << seen();
    screenshot("cut_words_play_position");
    if (shown->cut) {
        const std::optional<std::array<int, 2>> p = point_on(last_, *shown);
        ASSERT_TRUE(p) << seen();
        ASSERT_TRUE(point_to(*p)) << seen();
        EXPECT_TRUE(wait_state([&](const Frame_State& s) { return s.tooltip("12,345"); })) << seen();
    } else {
        EXPECT_EQ(shown->shown, shown->whole);
    }
    ASSERT_TRUE(alive()) << log();
}

}  // namespace cut_words_xvfb_test
}  // namespace

namespace {
namespace cut_words_xvfb_test {

// The real program at 175 and 250 % in windows of 900 x 600 and 800 x 600
// with a node selected: every tab shows its first letters or is under its
// row's "..." menu (at 250 % in 800 x 600 the Node Details tab read "..."
// beside the menu's own), a status-bar hint is drawn whole or not at all
// (they read "Zoom In...", "Camera P...", "Add..." and went away as the
// pointer moved onto them), and Preferences shows the name of every setting
// of its General, Viewport Quality and Camera sections with at least three
// letters, no two rows reading alike (at 250 % in 900 x 600 the names had a
// one-pixel column and the rows read "250%", "Enable", "Enable", "gtk3").
// And at each scale in 800 x 600, 900 x 600 and 1280 x 720 every text of
// the viewport's settings, of every page of Preferences (scrolled through)
// and of Project Settings, the values, choices and key bindings among them,
// shows its first three letters or is whole, the viewport's menu titles
// too (the values had read "." and "...", the key bindings ".." or nothing,
// the View title "..."), and no widget reaches past its window (the
// windows' resize grips hung 20 pixels past the program's window).
// In 800 x 600 the Shortcuts page, searched, shows its key bindings whole
// (at 250 % "Shift+Keypad_4" and "Shift+Keypad_6" both read
// "Shift+Keypad...", a second binding "Ctrl+X     Shif..."), and with the
// Simulation node in 1024 x 600 Node Details' rows read as the headless
// check over every node type wants them; in 800 x 600 at 250 % its Voxel
// count values show their digits (each read "...") and the viewport's View
// entry, drawn as its icon, opens its menu (a click on it opened nothing).
// Screenshots "large_scale_*".
class Large_Scale_Words_Xvfb : public Cut_Words_Xvfb {
protected:
    Large_Scale_Words_Xvfb() { screen_h = 800; }
    static int letters(std::string_view t) {
        int n = 0;
        for (char c : t) n += c != '.' && c != ' ';
        return n;
    }
    // No text outside the graph's canvas reads only an ellipsis (a tab, a
    // name or a value cut to nothing).
    void expect_no_lone_ellipsis(const std::string& when) {
        for (const Shown_Text& t : cut_words(state()))
            EXPECT_TRUE(t.shown.empty() || letters(t.shown) > 0)
                << when << ": \"" << t.whole << "\" reads \"" << t.shown << "\"\n" << seen();
    }
    // Checks the status strip of the frames that saw the pointer where
    // `point` put it: no text in it is cut. Whether a hint (anything but the
    // version) was drawn.
    bool expect_whole_hints(const std::function<bool()>& point, const std::string& what, double scale) {
        if (!point()) {
            ADD_FAILURE() << "could not point at " << what << "\n" << seen();
            return false;
        }
        frames_pass(2);
        const Frame_State s = state();
        const int strip = int(std::lround(24 * scale));
        bool hint = false;
        for (const Shown_Text& t : s.texts) {
            if (t.window != "#root_window" || t.rect.y < s.size[1] - strip) continue;
            EXPECT_FALSE(t.cut) << what << ": the status bar reads \"" << t.shown << "\" of \"" << t.whole << "\"";
            hint |= !t.whole.empty() && t.whole != pyrelith::version_text;
        }
        return hint;
    }
    // Preferences' rows in its scrolled panel as they read: each row's texts
    // by their place, left to right.
    static std::map<int, std::string> rows_of(const Frame_State& s) {
        std::map<int, std::string> rows;
        const Shown* panel = s.panel("#panel");
        if (!panel) return rows;
        std::vector<const Shown_Text*> texts;
        for (const Shown_Text& t : s.texts)
            if (t.window == "Preferences" && inside(panel->rect, t.rect) && t.rect.w > 0 && t.rect.h > 0)
                texts.push_back(&t);
        std::sort(texts.begin(), texts.end(), [](const Shown_Text* a, const Shown_Text* b) { return a->rect.x < b->rect.x; });
        for (const Shown_Text* t : texts) rows[t->rect.y] += (rows[t->rect.y].empty() ? "" : " | ") + t->shown;
        return rows;
    }
    // The names of the section's rows drawn with at least three letters
    // (whole, or three letters before the ellipsis) and a cell at least as
    // wide as the row is tall; no two rows read alike.
    void expect_names_shown(const std::vector<std::string>& names, const std::string& when) {
        const auto all_drawn = [&](const Frame_State& s) {
            return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
                return std::any_of(s.texts.begin(), s.texts.end(),
                                   [&](const Shown_Text& t) { return t.whole == n && t.window == "Preferences"; });
            });
        };
        ASSERT_TRUE(wait_state(all_drawn)) << when << "\n" << seen();
        frames_pass(2);
        const Frame_State s = state();
        for (const std::string& n : names)
            for (const Shown_Text& t : s.texts) {
                if (t.whole != n || t.window != "Preferences") continue;
                EXPECT_TRUE(!t.cut || letters(t.shown) >= 3) << when << ": \"" << n << "\" reads \"" << t.shown << "\"";
                EXPECT_GE(t.rect.w, std::min(t.rect.h, 40)) << when << ": \"" << n << "\" has " << t.rect.w << " pixels";
            }
        std::map<std::string, int> seen_rows;
        for (const auto& [y, row] : rows_of(s)) {
            const auto [it, fresh] = seen_rows.emplace(row, y);
            EXPECT_TRUE(fresh) << when << ": the rows at " << it->second << " and " << y << " both read \"" << row << "\"";
        }
    }
    // Every text of window `win` in `s` shows its first three letters or is
    // whole (none left out where it is drawn), every widget of the window
    // lies inside it and the window inside the program's.
    static void expect_readable(const Frame_State& s, const std::string& win, const std::string& when) {
        const Shown* w = s.window(win);
        if (!w) return;
        EXPECT_TRUE(inside({0, 0, s.size[0], s.size[1]}, w->rect)) << when << ": " << win << " reaches past the window";
        for (const Shown_Text& t : s.texts) {
            if (t.window != win || t.whole.empty() || t.rect.w <= 0 || t.rect.h <= 0) continue;
            // Or told apart from a text it reads alike with by its end.
            EXPECT_TRUE(!t.cut || letters(t.shown) >= std::min(3, letters(t.whole)) ||
                        (t.shown.starts_with("...") && letters(t.shown) > 0))
                << when << ": \"" << t.whole << "\" reads \"" << t.shown << "\" in " << win;
        }
        for (const Shown& o : s.widgets)
            EXPECT_TRUE(o.window != win || inside(w->rect, o.rect))
                << when << ": \"" << o.name << "\" at " << o.rect.x << "," << o.rect.y << " " << o.rect.w << "x"
                << o.rect.h << " reaches past " << win;
    }
    // Checks window `win` as it is, then scrolls its last drawn panel down
    // by wheel steps, checking each place, until nothing moves (at most
    // `steps` times), and back to its top.
    void expect_readable_scrolled(const std::string& win, const std::string& when, int steps = 8) {
        std::string before;
        std::optional<std::array<int, 2>> over;
        for (int i = 0; i <= steps; ++i) {
            frames_pass(2);
            const Frame_State s = state();
            expect_readable(s, win, when);
            std::string now;
            for (const Shown_Text& t : s.texts)
                if (t.window == win) now += std::to_string(t.rect.y) + t.whole + "\n";
            if (now == before || i == steps) break;
            before = now;
            const Shown* panel = nullptr;
            for (const Shown& p : s.panels)
                if (p.window == win && p.name != win) panel = &p;
            if (!panel || !point_to(panel->centre()) || xdo({"click", "--repeat", "3", "5"}) != 0) return;
            over = panel->centre();
        }
        if (over && point_to(*over)) xdo({"click", "--repeat", std::to_string(3 * steps + 3), "4"});
        frames_pass(4);
    }
    // The viewport's settings and menu titles as `expect_readable` wants
    // them (with no window over them, for the screenshot).
    void expect_viewport_read(const std::string& at) {
        frames_pass(2);
        const Frame_State s = state();
        expect_readable(s, "##floating-right1", at + ", the viewport's settings");
        for (const Shown_Text& t : s.texts) {
            if (t.whole != "View" || t.window != "#root_window") continue;
            EXPECT_TRUE(!t.cut || letters(t.shown) >= 3) << at << ": the View title reads \"" << t.shown << "\"";
        }
        screenshot("large_scale_viewport_" + at);
    }
    // Preferences > Shortcuts searched for a command whose only binding read
    // alike with another's when cut ("Shift+Keypad_4" of Camera Roll Ccw)
    // and for one with a second binding ("Shift+Delete" after "Ctrl+X"):
    // every text of key bindings is drawn whole and those are among them
    // (the headless check scrolls the whole list at both scales).
    void expect_bindings_whole(const std::string& at) {
        std::set<std::string> strokes;
        for (const pyrelith::Default_Shortcut& d : pyrelith::default_shortcuts())
            if (const auto stroke = qui::string_to_key_stroke(d.key)) strokes.insert(qui::key_stroke_to_string(*stroke));
        const auto bindings_of = [&](const std::string& t, std::vector<std::string>& out) {
            out.clear();
            for (size_t from = 0; from <= t.size();) {
                const size_t gap = t.find("     ", from);
                const std::string part = t.substr(from, gap == std::string::npos ? std::string::npos : gap - from);
                if (!strokes.contains(part)) return false;
                out.push_back(part);
                if (gap == std::string::npos) break;
                from = gap + 5;
            }
            return !out.empty();
        };
        struct Search {
            std::string text;
            std::vector<std::string> bindings;
        };
        const Search searches[] = {{"roll ccw", {"Shift+Keypad_4"}}, {"cut", {"Ctrl+X", "Shift+Delete"}}};
        for (const Search& search : searches) {
            ASSERT_TRUE(click_on("Search", "Preferences")) << at << "\n" << seen();
            ASSERT_TRUE(keys_seen({"ctrl+a", "BackSpace"})) << seen();
            ASSERT_TRUE(type_seen(search.text)) << seen();
            std::set<std::string> whole;
            ASSERT_TRUE(wait_state([&](const Frame_State& s) {
                whole.clear();
                std::vector<std::string> parts;
                for (const Shown_Text& t : s.texts)
                    if (t.window == "Preferences" && t.rect.w > 0 && !t.cut && bindings_of(t.whole, parts))
                        whole.insert(parts.begin(), parts.end());
                return std::all_of(search.bindings.begin(), search.bindings.end(),
                                   [&](const std::string& b) { return whole.contains(b); });
            })) << at << ": \"" << search.text << "\" shows none of its bindings whole\n" << seen();
            std::vector<std::string> parts;
            for (const Shown_Text& t : last_.texts) {
                if (t.window != "Preferences" || t.rect.w <= 0 || !bindings_of(t.whole, parts)) continue;
                EXPECT_FALSE(t.cut) << at << ": \"" << t.whole << "\" reads \"" << t.shown << "\"";
            }
            std::string file = search.text;
            std::replace(file.begin(), file.end(), ' ', '_');
            screenshot("large_scale_bindings_" + file + "_" + at);
        }
        ASSERT_TRUE(click_on("Search", "Preferences")) << seen();
        ASSERT_TRUE(keys_seen({"ctrl+a", "BackSpace"})) << seen();
    }
    // Every page of Preferences (open) and of Project Settings, as
    // `expect_readable` wants them; both windows are closed afterwards.
    void expect_values_read(const std::string& at) {
        for (const std::string page : {"General", "Viewport Quality", "Shortcuts", "Camera", "User Variables"}) {
            ASSERT_TRUE(click_on(page, "Preferences")) << at << "\n" << seen();
            if (page == "Shortcuts") {
                // The first command's binding shows at the top of the list;
                // the rows below are laid out alike.
                ASSERT_TRUE(wait_state([](const Frame_State& f) {
                    return std::any_of(f.texts.begin(), f.texts.end(), [](const Shown_Text& t) {
                        return t.whole == "Quit" && t.window == "Preferences";
                    });
                })) << seen();
                frames_pass(2);
                const Frame_State f = state();
                EXPECT_TRUE(std::any_of(f.texts.begin(), f.texts.end(), [](const Shown_Text& t) {
                    return t.whole == "Ctrl+Q" && t.window == "Preferences" && t.rect.w > 0 && letters(t.shown) >= 3;
                })) << at << ": Quit's key binding does not show";
                expect_readable(f, "Preferences", at + ", Preferences > Shortcuts");
                if (at.ends_with("800x600")) expect_bindings_whole(at);
            } else {
                expect_readable_scrolled("Preferences", at + ", Preferences > " + page);
            }
            std::string file = page;
            std::replace(file.begin(), file.end(), ' ', '_');
            screenshot("large_scale_values_" + file + "_" + at);
        }
        ASSERT_TRUE(click_on("General", "Preferences")) << seen();
        ASSERT_TRUE(keys_seen({"ctrl+shift+comma"})) << seen();
        for (const std::string page : {"General", "Renderer", "Notes", "Thumbnail", "Debug"}) {
            ASSERT_TRUE(click_on(page, "Project Settings")) << at << "\n" << seen();
            expect_readable_scrolled("Project Settings", at + ", Project Settings > " + page);
            screenshot("large_scale_project_settings_" + page + "_" + at);
        }
        ASSERT_TRUE(click_on("General", "Project Settings")) << seen();
        ASSERT_TRUE(close_window("Project Settings")) << seen();
        ASSERT_TRUE(close_window("Preferences")) << seen();
    }
    void values_at(double scale) {
        const std::string pct = std::to_string(int(std::lround(scale * 100)));
        start_example(800, 600, "ui_scale = " + std::to_string(scale) + "\n");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(click_on("##play/pause")) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.play == "paused"; })) << seen();
        for (const auto& [w, h] : {std::pair{800, 600}, std::pair{900, 600}, std::pair{1280, 720}}) {
            const std::string at = pct + "_" + std::to_string(w) + "x" + std::to_string(h);
            xdo({"windowsize", id_, std::to_string(w), std::to_string(h)});
            ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.size == std::array{w, h}; })) << at << "\n"
                                                                                                     << seen();
            expect_viewport_read(at);
            ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
            ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.window("Preferences"); })) << at << "\n"
                                                                                                   << seen();
            expect_values_read(at);
            ASSERT_FALSE(HasFatalFailure());
        }
        ASSERT_TRUE(alive()) << log();
    }
    void check_at(double scale, int w, int h, const std::string& at) {
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.size == std::array{w, h}; })) << at << "\n" << seen();
        frames_pass(3);
        screenshot("large_scale_editor_" + at);
        expect_no_lone_ellipsis(at);
        bool hint = expect_whole_hints([&] { return point_at("viewport").has_value(); }, "the viewport", scale);
        hint |= expect_whole_hints([&] { return point_to_empty_graph(12); }, "the graph's canvas", scale);
        hints_seen_ |= hint;
        screenshot("large_scale_hints_" + at);
    }
    // The Simulation node's rows in 1024 x 600: each value and name shows
    // its first three letters (or is told apart by its end), no two
    // different texts read alike, and nothing in the rows' panel reaches
    // past it (at 150-250 % the dissipation rows both read "F. d. (*)" and
    // a voxel-count line pushed Directory past the panel's edge).
    void expect_node_details_read(const std::string& at) {
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.size == std::array{1024, 600}; })) << at << "\n"
                                                                                                   << seen();
        int texts = 0;
        // A few wheel steps down the rows (at 250 % the head fills the view).
        std::optional<std::array<int, 2>> over;
        for (int step = 0; step < 4; ++step) {
            frames_pass(3);
            const Frame_State now = state();
            const Shown* rows = nullptr;
            for (const Shown& p : now.panels)
                if (p.name == "#parameters" && p.window == "#root_window") rows = &p;
            ASSERT_NE(rows, nullptr) << at << "\n" << seen();
            texts += expect_rows_read(now, *rows, at + " step " + std::to_string(step));
            if (step == 0) screenshot("large_scale_node_details_" + at);
            if (!point_to(rows->centre()) || xdo({"click", "--repeat", "3", "5"}) != 0) break;
            over = rows->centre();
        }
        screenshot("large_scale_node_details_" + at + "_scrolled");
        if (over && point_to(*over)) xdo({"click", "--repeat", "15", "4"});
        EXPECT_GT(texts, 3) << at << ": the rows show\n" << seen();
    }
    // The checks above on one place of the rows; the texts read there.
    static int expect_rows_read(const Frame_State& s, const Shown& rows_panel, const std::string& at) {
        const Shown* rows = &rows_panel;
        std::map<std::string, std::string> whole_of;
        int texts = 0;
        for (const Shown_Text& t : s.texts) {
            if (t.window != "#root_window" || t.whole.empty() || t.rect.w <= 0 || !inside(rows->rect, t.rect)) continue;
            ++texts;
            EXPECT_TRUE(!t.cut || letters(t.shown) >= std::min(3, letters(t.whole)) ||
                        (t.shown.starts_with("...") && letters(t.shown) > 0))
                << at << ": \"" << t.whole << "\" reads \"" << t.shown << "\"";
            if (!t.cut || t.shown.empty()) continue;
            const auto [it, fresh] = whole_of.emplace(t.shown, t.whole);
            EXPECT_TRUE(fresh || it->second == t.whole)
                << at << ": \"" << it->second << "\" and \"" << t.whole << "\" both read \"" << t.shown << "\"";
        }
        // No sideways scroll bar: its track is wider than it is tall.
        for (const Shown& w : s.widgets)
            EXPECT_FALSE(w.name == "#base" && inside(rows->rect, w.rect) && w.rect.w > w.rect.h)
                << at << ": the rows' panel scrolls sideways";
        return texts;
    }
    // At 250 % in 800 x 600, with the Simulation node chosen: its Voxel
    // count values, scrolled to, show their digits (each read "..."), and
    // the viewport's View entry, drawn as its icon, opens its menu (a click
    // on it opened nothing).
    void expect_small_forms_work(const std::string& at) {
        // The rows' panel is a few rows tall: two wheel steps at a time
        // (less than the panel and the two rows before the values) until
        // part of those rows shows, then one, each of the X, Y and Z values
        // seen where it shows. On the way no text reads only an ellipsis.
        std::set<std::string> values;
        std::optional<std::array<int, 2>> over;
        bool named = false;
        for (int step = 0; step < 40 && values.size() < 3; ++step) {
            frames_pass(2);
            expect_no_lone_ellipsis(at + " step " + std::to_string(step));
            const Frame_State now = state();
            const Shown* rows = nullptr;
            for (const Shown& p : now.panels)
                if (p.name == "#parameters" && p.window == "#root_window") rows = &p;
            ASSERT_NE(rows, nullptr) << at << "\n" << seen();
            const qui::Rect r = rows->rect;
            named = named || std::any_of(now.texts.begin(), now.texts.end(), [&](const Shown_Text& t) {
                return (t.whole == "Voxel count" || t.whole == "Current Size") && t.rect.h > 0 &&
                       t.rect.y < r.y + r.h && t.rect.y + t.rect.h > r.y;
            });
            for (const Shown& cell : now.widgets) {
                if (cell.name != "#x" && cell.name != "#y" && cell.name != "#z") continue;
                for (const Shown_Text& t : now.texts)
                    if ((t.whole == "128" || t.whole == "256") && t.rect.h > 0 && inside(rows->rect, t.rect) &&
                        inside(cell.rect, t.rect)) {
                        values.insert(cell.name);
                        EXPECT_EQ(t.shown, t.whole)
                            << at << ": Voxel count's " << cell.name << " reads \"" << t.shown << "\"";
                    }
            }
            if (values.size() == 3) break;
            if (!point_to(rows->centre()) || xdo({"click", "--repeat", named ? "1" : "2", "5"}) != 0) break;
            over = rows->centre();
        }
        EXPECT_EQ(values.size(), 3u) << at << ": Voxel count's three values did not show\n" << seen();
        screenshot("large_scale_voxel_count_" + at);
        if (over && point_to(*over)) xdo({"click", "--repeat", "40", "4"});

        const auto icon_entry = [](const Frame_State& s) -> const Shown* {
            for (const Shown& w : s.widgets)
                if (w.name == "View" && w.has("icon") && w.window == "#root_window") return &w;
            return nullptr;
        };
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return icon_entry(s) != nullptr; }))
            << at << ": the View entry is not drawn as its icon\n" << seen();
        ASSERT_TRUE(click_on(icon_entry, "the View entry's icon")) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget("Unlit mode", "#View") != nullptr; }))
            << at << ": the View menu did not open\n" << seen();
        screenshot("large_scale_view_menu_" + at);
        // The menu, taller than the room below its entry, lies over it.
        ASSERT_TRUE(keys_seen({"Escape"})) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return !s.window("#View"); })) << at << "\n" << seen();
    }
    bool hints_seen_ = false;
};

TEST_F(Large_Scale_Words_Xvfb, NamesTabsAndHintsReadAtLargeScalesInSmallWindows) {
    for (const double scale : {2.5, 1.75}) {
        const std::string pct = std::to_string(int(std::lround(scale * 100)));
        SCOPED_TRACE(pct + " %");
        start_example(900, 600, "ui_scale = " + std::to_string(scale) + "\n");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(click_on("##play/pause")) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.play == "paused"; })) << seen();
        // A node chosen: Node Details shows its tab.
        ASSERT_TRUE(click_on([](const Frame_State& s) -> const Shown* {
            for (const Shown& w : s.widgets)
                if (w.has("node") && w.name == "Simulation") return &w;
            return nullptr;
        }, "the Simulation node")) << seen();
        ASSERT_TRUE(wait_state([](const Frame_State& s) {
            return std::any_of(s.widgets.begin(), s.widgets.end(),
                               [](const Shown& w) { return w.has("node") && w.has("selected"); });
        })) << seen();
        check_at(scale, 900, 600, pct + "_900x600");
        xdo({"windowsize", id_, "1024", "600"});
        expect_node_details_read(pct + "_1024x600");
        xdo({"windowsize", id_, "800", "600"});
        check_at(scale, 800, 600, pct + "_800x600");
        if (scale == 2.5) expect_small_forms_work(pct + "_800x600");
        ASSERT_FALSE(HasFatalFailure());

        // Preferences at 800 x 600, then at 900 x 600.
        ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
        for (const auto& [w, h] : {std::pair{800, 600}, std::pair{900, 600}}) {
            const std::string at = pct + "_" + std::to_string(w) + "x" + std::to_string(h);
            if (w == 900) xdo({"windowsize", id_, "900", "600"});
            ASSERT_TRUE(wait_state([&](const Frame_State& s) {
                return s.size == std::array{w, h} && s.window("Preferences");
            })) << at << "\n" << seen();
            struct Section {
                std::string name;
                std::vector<std::string> rows;
            };
            const Section sections[] = {{"General", {"UI Scale", "Vsync", "Unlit", "File Dialog"}},
                                        {"Viewport Quality", {"Lighting quality", "Use Checkerboard"}},
                                        {"Camera", {"Control Mapping"}}};
            for (const Section& section : sections) {
                ASSERT_TRUE(click_on(section.name, "Preferences")) << at << "\n" << seen();
                expect_names_shown(section.rows, section.name + " at " + at);
                std::string file = section.name;
                std::replace(file.begin(), file.end(), ' ', '_');
                screenshot("large_scale_preferences_" + file + "_" + at);
            }
            ASSERT_TRUE(click_on("General", "Preferences")) << seen();
        }
        ASSERT_TRUE(alive()) << log();
        stop_program();
        std::error_code none;
        for (const auto& f : std::filesystem::directory_iterator(user_data(), none))
            if (f.path().extension() == ".pyrel-recover") std::filesystem::remove(f.path(), none);
    }
    EXPECT_TRUE(hints_seen_) << "no hint showed in any of the windows";
}

// At 250 % (then at 175 %) in 800 x 600, 900 x 600 and 1280 x 720, the
// example paused: the viewport's settings and menu titles, every page of
// Preferences (scrolled through) and of Project Settings.
TEST_F(Large_Scale_Words_Xvfb, ValuesChoicesAndBindingsKeepTheirFirstLettersAt250Percent) {
    values_at(2.5);
}
TEST_F(Large_Scale_Words_Xvfb, ValuesChoicesAndBindingsKeepTheirFirstLettersAt175Percent) {
    values_at(1.75);
}

}  // namespace cut_words_xvfb_test
}  // namespace
