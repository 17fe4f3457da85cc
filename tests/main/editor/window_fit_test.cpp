// Every window the editor opens over the main window, in the shell's own
// frame procedure over headless frames: at the first window's size on a
// 1280 x 720 screen and at the default size, from 40 to 250 % UI scale, each
// secondary window and prompt opens inside the main window, below the title
// strip with its window buttons, and Release Notes (which fits its notes to
// the window's height) keeps one rectangle from frame to frame. At 40 and
// 100 % the words of Node Details, Preferences and About keep the spacing
// their font gives them, and windows open while the scale changes keep their
// place.

#include "glyph_spacing.hpp"
#include "main_window_fixture.hpp"

#include "graph/context.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/export/export_state.hpp"
#include "main/project/project.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/frame.hpp"
#include "nodes/node_render.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/sdl/sdl_platform.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {
namespace window_fit_test {

using qui::Rect;

struct Screen {
    int32_t w, h;
    double percent;
};

std::string describe(const Screen& s) { return fmt::format("{}x{} at {} %", s.w, s.h, s.percent); }
void PrintTo(const Screen& s, std::ostream* os) { *os << describe(s); }
std::string screen_name(const ::testing::TestParamInfo<Screen>& info) {
    return fmt::format("{}x{}_at_{}", info.param.w, info.param.h, int(info.param.percent));
}

class Window_Fit : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        // Room for every glyph of the whole window at 40 %, where it shows
        // the most.
        d.ui().renderer.draw_list = qui_renderer::create_draw_list(1 << 20, 1 << 25);
    }
    void TearDown() override {
        qui_sdl::set_unattended(true);
        Main_Window_Test::TearDown();
    }
    // One pass of the shell's frame procedure: the dialog box, the editor
    // and its windows, with the title strip kept out of the windows' bounds.
    void shell_frame() {
        d.frame([&](qui::Context&) { pyrelith::run_frame(*app); });
    }
    void use(const Screen& s) {
        qui::Context& ui = d.ui();
        ui.io.window_size = {s.w, s.h};
        pyrelith::apply_ui_scale(ui, s.percent);
        qui_renderer::load_style_fonts(ui.renderer, ui.style);
        for (int i = 0; i < 3; ++i) shell_frame();
    }
    qui::Window* titled(std::string_view title) { return window(qui::hash_label(title, qui::fnv1a64_offset_basis)); }
    // The strip the main window drew its menus, title and window buttons in.
    Rect strip() const { return app->gpu.window_ctx->caption_strip; }

    // The window is open, was drawn this frame where its record says (its
    // background fills exactly that rectangle), and lies inside the main
    // window below the strip.
    void expect_inside(const qui::Window* w, const std::string& what) {
        ASSERT_NE(w, nullptr) << what;
        ASSERT_TRUE(w->open) << what;
        EXPECT_EQ(w->last_update_frame, d.ui().current_frame) << what << ": drawn this frame";
        const Rect r = w->rect, s = strip();
        const auto [width, height] = d.ui().io.window_size;
        EXPECT_GT(r.w, 0) << what;
        EXPECT_GT(r.h, 0) << what;
        EXPECT_GE(r.x, 0) << what;
        EXPECT_LE(r.x + r.w, width) << what;
        EXPECT_GE(r.y, s.y + s.h) << what << ": over the title strip";
        EXPECT_LE(r.y + r.h, height) << what;
        bool drawn = false;
        for (const qui_renderer::Decoded_Primitive& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
            drawn |= p.kind == qui_renderer::Prim_Kind::Rect && p.position.x == float(r.x) &&
                     p.position.y == float(r.y) && p.size.x == float(r.w) && p.size.y == float(r.h);
        EXPECT_TRUE(drawn) << what << ": no background at " << r.x << "," << r.y << " " << r.w << "x" << r.h;
        EXPECT_EQ(d.ui().draw_list().dropped_primitives, 0) << what;
    }
    // Where `text` was drawn this frame, glyph by glyph (spaces draw
    // nothing), told apart by their place in the font atlas; nothing when
    // it was not drawn whole.
    std::vector<Rect> glyphs_of(std::string_view text) {
        using Key = std::tuple<float, float, float, float>;
        std::map<Key, char32_t> by_uv;
        for (const qui_renderer::Font* f : d.ui().style.fonts)
            if (f)
                for (const auto& g : f->glyphs)
                    if (g && g->ch) by_uv.emplace(Key{g->uv0[0], g->uv0[1], g->uv1[0], g->uv1[1]}, g->ch);
        std::string drawn;
        std::vector<Rect> rects;
        for (const qui_renderer::Decoded_Primitive& p : qui_renderer::decode_draw_list(d.ui().draw_list())) {
            if (p.kind != qui_renderer::Prim_Kind::Rect_Textured) continue;
            const auto it = by_uv.find(Key{p.uv0.x, p.uv0.y, p.uv1.x, p.uv1.y});
            if (it == by_uv.end() || it->second == ' ') continue;
            drawn += it->second < 128 ? char(it->second) : '?';
            rects.push_back({int32_t(p.position.x), int32_t(p.position.y), int32_t(p.size.x), int32_t(p.size.y)});
        }
        std::string want;
        for (char c : text)
            if (c != ' ') want += c;
        const size_t at = drawn.rfind(want);
        if (want.empty() || at == std::string::npos) return {};
        return {rects.begin() + std::ptrdiff_t(at), rects.begin() + std::ptrdiff_t(at + want.size())};
    }
    // Every glyph of `text` drawn inside the window's rectangle.
    void expect_text_inside(const qui::Window* w, std::string_view text, const std::string& what) {
        if (!w) return;
        const std::vector<Rect> glyphs = glyphs_of(text);
        EXPECT_FALSE(glyphs.empty()) << what << ": \"" << text << "\" not drawn";
        const Rect r = w->rect;
        for (const Rect& g : glyphs) {
            EXPECT_GE(g.x, r.x) << what << ": \"" << text << "\"";
            EXPECT_LE(g.x + g.w, r.x + r.w) << what << ": \"" << text << "\"";
            EXPECT_GE(g.y, r.y) << what << ": \"" << text << "\"";
            EXPECT_LE(g.y + g.h, r.y + r.h) << what << ": \"" << text << "\"";
        }
    }
    // Frames until the window is open and its rectangle stood still over two
    // frames (an auto-sized one is measured first); the window.
    qui::Window* settled(uint64_t id) {
        qui::Window* w = nullptr;
        Rect last{-1, -1, -1, -1};
        for (int i = 0; i < 12; ++i) {
            shell_frame();
            w = window(id);
            if (w && w->open && w->rect.w > 0 && w->rect == last) return w;
            if (w) last = w->rect;
        }
        return w;
    }
};

// ---- Release Notes

class Release_Notes_Still : public Window_Fit, public ::testing::WithParamInterface<Screen> {};

// A fresh start at 1280 x 720 opened the notes on a window that alternated
// between two widths every frame: its size may not follow from a scroll bar
// that its own size decides.
TEST_P(Release_Notes_Still, OneRectangleOverThirtyFrames) {
    const Screen s = GetParam();
    use(s);
    app->preferences.open_window = "Release Notes";
    qui::Window* w = settled(qui::hash_label("Release Notes", qui::fnv1a64_offset_basis));
    ASSERT_NE(w, nullptr);
    const Rect first = w->rect;
    for (int i = 0; i < 30; ++i) {
        shell_frame();
        ASSERT_EQ(w->rect, first) << describe(s) << ", frame " << i;
    }
    expect_inside(w, "Release Notes, " + describe(s));
}

INSTANTIATE_TEST_SUITE_P(Screens, Release_Notes_Still,
                         ::testing::Values(Screen{1280, 720, 100}, Screen{1152, 648, 100}, Screen{1152, 648, 40},
                                           Screen{1152, 648, 125}, Screen{1152, 648, 250}, Screen{1700, 900, 250},
                                           Screen{800, 600, 175}),
                         screen_name);

// ---- every window and prompt in turn

class Every_Window : public Window_Fit, public ::testing::WithParamInterface<Screen> {
protected:
    void SetUp() override {
        Window_Fit::SetUp();
        app->session.project->settings.notes_text = "# Shot 12\n- keep the flames low\n";
        popped = add("Node_Camera");
    }
    void close(qui::Window* w) {
        if (w) w->open = false;
        shell_frame();
        shell_frame();
    }
    // Opens the window as its menu entry does (a title in `open_window`).
    void by_title(const std::string& title, const std::string& what) {
        app->preferences.open_window = title;
        qui::Window* w = settled(qui::hash_label(title, qui::fnv1a64_offset_basis));
        expect_inside(w, what);
        close(w);
    }
    // Opens the window by its command, as its key does.
    void by_command(std::string_view command, std::string_view title, const std::string& what) {
        perform(command);
        qui::Window* w = settled(qui::hash_label(title, qui::fnv1a64_offset_basis));
        expect_inside(w, what);
        close(w);
    }
    // The dialog box's window while a prompt is shown.
    qui::Window* prompt() {
        qui::push_id_ptr(d.ui(), &app->editor.dialog_box);
        const uint64_t id = qui::get_id_string(d.ui(), "dialog");
        qui::pop_id(d.ui());
        return settled(id);
    }
    graph::Node* popped = nullptr;
};

TEST_P(Every_Window, OpensInsideTheMainWindowClearOfItsTitleStrip) {
    const Screen s = GetParam();
    use(s);
    const std::string at = ", " + describe(s);

    // Preferences opens on General: its UI Scale row, where a user changes
    // the scale back, shows whole.
    {
        app->preferences.open_window = "Preferences";
        qui::Window* w = settled(qui::hash_label("Preferences", qui::fnv1a64_offset_basis));
        expect_inside(w, "Preferences" + at);
        expect_text_inside(w, "UI Scale", "Preferences" + at);
        expect_text_inside(w, fmt::format("{}%", int(s.percent)), "Preferences" + at);
        EXPECT_DOUBLE_EQ(d.ui().style.scale, s.percent / 100) << "showing the scale leaves it as it is" << at;
        close(w);
    }
    for (const char* title : {"Project Settings", "Release Notes", "Project Notes", "About", "3rd Party Licenses"})
        by_title(title, title + at);
    by_command("open-command-palette", "Command Palette", "Command Palette" + at);
    by_command("open-parameter-palette", "Parameter Palette", "Parameter Palette" + at);
    by_command("open-project-palette", "Project Palette", "Project Palette" + at);
    by_command("open-export-variations", "Export Variations", "Export Variations" + at);
    by_command("toggle-profiler", "Profiler", "Profiler" + at);
    by_title(qui_graph_nodes::get_node_popout_window_title(*popped), "node pop-out" + at);

    // The progress window of an export (modal, fitted to its rows).
    {
        auto* render = static_cast<nodes::Node_Render*>(add("Node_Render"));
        pyrelith::Export_State& state = app->export_session.state;
        state.running = true;
        state.render_nodes = {render};
        state.frames_done = 1;
        state.frames_total = 4;
        qui::Window* w = nullptr;
        for (int i = 0; i < 6; ++i) {
            shell_frame();
            for (auto& [id, candidate] : d.ui().window_state)
                if (candidate->open && candidate->last_update_frame == d.ui().current_frame &&
                    candidate->z_index == d.ui().top_z_index)
                    w = candidate;
        }
        expect_inside(w, "export progress" + at);
        state.running = false;
        state.render_nodes.clear();
        shell_frame();
    }

    // The prompts of the dialog box, which only a person answers.
    qui_sdl::set_unattended(false);
    struct Prompt {
        std::string title, message, detail;
        std::vector<std::string> buttons;
    };
    const std::string long_path = "/home/someone/projects/" + std::string(120, 'p') + "/shot_12.pyrel";
    const Prompt prompts[] = {
        {"Save Project", "The current project has unsaved changes.", "", {"Save", "Cancel", "Don't Save"}},
        {"File Changed On Disk", "The project file was changed by another program.",
         "\"" + long_path + "\" changed after this project was opened or last saved.",
         {"Save As", "Overwrite", "Cancel"}},
        {"Project Load Error", "Failed to load the project", std::string(2000, 'x') + " detail", {"Okay"}},
        {"Recovery File", "Load recovery file?",
         "A recovery file from a previous session exists; would you like to load it?", {"Load", "Discard"}},
    };
    for (const Prompt& p : prompts) {
        pyrelith::show_dialog(*app, p.title, p.message, p.detail, "popup_warning", p.buttons, nullptr);
        const qui::Window* w = prompt();
        expect_inside(w, p.title + at);
        // Its title and every answer show whole.
        expect_text_inside(w, p.title, p.title + at);
        for (const std::string& b : p.buttons) expect_text_inside(w, b, p.title + at);
        pyrelith::dialog_press(*app, 1);
        shell_frame();
    }
    // The unsaved-changes prompt as quitting asks it.
    ASSERT_TRUE(pyrelith::undo_commit(app->session.project->undo, *app->session.project->graph));
    perform("quit");
    shell_frame();
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Save Project");
    expect_inside(prompt(), "quitting with changes" + at);
    pyrelith::dialog_press(*app, 1);
    shell_frame();
}

INSTANTIATE_TEST_SUITE_P(Screens, Every_Window,
                         ::testing::Values(Screen{1152, 648, 100}, Screen{1152, 648, 40}, Screen{1152, 648, 125},
                                           Screen{1152, 648, 250}, Screen{1700, 900, 40}, Screen{1700, 900, 125},
                                           Screen{1700, 900, 250}),
                         screen_name);

// ---- words at small and normal scales

class Word_Spacing : public Window_Fit, public ::testing::WithParamInterface<double> {
protected:
    // The texts drawn whole in `area` keep their font's spacing; `expected`
    // are among them (the labels that used to lose their blanks or split).
    void expect_spacing(Rect area, std::initializer_list<std::string_view> expected, const std::string& what) {
        const main_test::Spacing_Report report = main_test::spacing_faults(d.ui(), main_test::box_of(area));
        EXPECT_EQ(report.faults, "") << what;
        EXPECT_GE(report.word_gaps, 3) << what << ", texts checked:\n" << report.texts;
        EXPECT_GE(report.letter_pairs, 20) << what;
        for (std::string_view text : expected)
            EXPECT_NE(report.texts.find(std::string(text) + "\n"), std::string::npos)
                << what << ": \"" << text << "\" not among the texts checked:\n" << report.texts;
    }
};

TEST_P(Word_Spacing, LettersFollowTheFontsAdvancesAndBlanksKeepTheirWidth) {
    const double percent = GetParam();
    use({1152, 648, percent});
    const std::string at = fmt::format(" at {} %", percent);

    // Node Details of a Render node writing a sequence.
    auto* render = make<nodes::Node_Render>();
    nodes::node_render_add_row(*render, nodes::Capture_Type::Render_Viewport, false);
    app->session.project->graph->active_node_id = render->id;
    app->editor.selected_node_ids = {render->id};
    // The tab holding the export settings, scrolled to them.
    graph::Text_List tabs, items;
    render->vtable->get_tabs(render, tabs);
    for (std::string_view tab : tabs) {
        items.clear();
        render->vtable->get_parameters(render, tab, items);
        for (std::string_view item : items)
            if (item == "export_mode") {
                app->editor.panels->parameter_focus.tab = std::string(tab);
                app->editor.panels->parameter_focus.scroll = true;
                app->editor.panels->parameter_focus.param_idx = render->info->parameter_name_map.find(item)->second;
            }
    }
    ASSERT_FALSE(app->editor.panels->parameter_focus.tab.empty());
    for (int i = 0; i < 4; ++i) shell_frame();
    expect_spacing(section("parameters"), {"Export Mode", "Render Settings", "Randomized"},
                   "Node Details" + at);

    app->preferences.open_window = "Preferences";
    qui::Window* prefs = settled(qui::hash_label("Preferences", qui::fnv1a64_offset_basis));
    ASSERT_NE(prefs, nullptr);
    expect_spacing(prefs->rect, {"UI Scale", "User Variables"}, "Preferences" + at);
    prefs->open = false;

    app->preferences.open_window = "About";
    qui::Window* about = settled(qui::hash_label("About", qui::fnv1a64_offset_basis));
    ASSERT_NE(about, nullptr);
    expect_spacing(about->rect, {"Real-time volumetric fluid simulations for games and film."}, "About" + at);
}

INSTANTIATE_TEST_SUITE_P(Scales, Word_Spacing, ::testing::Values(40.0, 100.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return fmt::format("at_{}", int(info.param));
                         });

// ---- windows across a scale change

// Preferences (sized by the scale) and About (fitted to its content), one
// centred as it opened and one dragged aside, keep their centres where they
// were as the scale goes 250 -> 40 -> 100 %, held inside the main window.
TEST_F(Window_Fit, OpenWindowsKeepTheirPlaceAcrossAScaleChange) {
    use({1152, 648, 100});
    app->preferences.open_window = "Preferences";
    qui::Window* prefs = settled(qui::hash_label("Preferences", qui::fnv1a64_offset_basis));
    app->preferences.open_window = "About";
    qui::Window* about = settled(qui::hash_label("About", qui::fnv1a64_offset_basis));
    ASSERT_NE(prefs, nullptr);
    ASSERT_NE(about, nullptr);
    // About dragged by its title 200 px left and 60 px down, as a user would.
    const Rect a = about->rect;
    const int32_t title_y = a.y + d.ui().style.size(qui::Size_Id::Title_Height) / 2;
    d.move(a.x + a.w / 2 - 40, title_y);
    shell_frame();
    d.press();
    shell_frame();
    d.move(a.x + a.w / 2 - 140, title_y + 30);
    shell_frame();
    d.move(a.x + a.w / 2 - 240, title_y + 60);
    shell_frame();
    d.release();
    shell_frame();
    ASSERT_EQ(about->rect.x, a.x - 200) << "the drag moved the window";
    ASSERT_EQ(about->rect.y, a.y + 60);
    d.move(2, 640);
    shell_frame();

    const auto centre = [](const qui::Window* w) {
        return std::array<double, 2>{w->rect.x + w->rect.w / 2.0, w->rect.y + w->rect.h / 2.0};
    };
    const std::array<double, 2> prefs_centre = centre(prefs), about_centre = centre(about);
    const auto [width, height] = d.ui().io.window_size;
    for (double percent : {250.0, 40.0, 100.0}) {
        qui::Context& ui = d.ui();
        pyrelith::apply_ui_scale(ui, percent);
        qui_renderer::load_style_fonts(ui.renderer, ui.style);
        for (auto [w, c, name] : {std::tuple{prefs, prefs_centre, "Preferences"}, std::tuple{about, about_centre, "About"}}) {
            const std::string what = fmt::format("{} after the scale became {} %", name, percent);
            qui::Window* settled_w = settled(qui::hash_label(name, qui::fnv1a64_offset_basis));
            ASSERT_EQ(settled_w, w) << what;
            expect_inside(w, what);
            // Centred where it was, unless an edge of the main window holds it.
            const Rect r = w->rect, s = strip();
            const bool held_x = r.x == 0 || r.x + r.w == width;
            const bool held_y = r.y == s.y + s.h || r.y + r.h == height;
            if (!held_x) {
                EXPECT_NEAR(r.x + r.w / 2.0, c[0], 1.0) << what;
            }
            if (!held_y) {
                EXPECT_NEAR(r.y + r.h / 2.0, c[1], 1.0) << what;
            }
            EXPECT_FALSE(held_x && held_y && percent < 100) << what << ": pushed into a corner";
        }
    }
    EXPECT_NEAR(prefs->rect.x + prefs->rect.w / 2.0, width / 2.0, 1.0) << "Preferences stays centred";
    // Shrunk to the main window at 250 %, Preferences takes the size it
    // opens with (700 x 500 at 100 %) when the scale comes down again.
    EXPECT_EQ(prefs->rect.w, 700);
    EXPECT_EQ(prefs->rect.h, 500);
}

// Opened at 250 %, Preferences is larger than the main window: it fills the
// area under the title strip, which holds it there. As the scale goes
// 250 -> 40 -> 250 %, it and About are centred where they opened, in the
// middle of the main window, not where the large scale's bounds held them
// (Preferences came down 41 to 48 pixels below the middle).
TEST_F(Window_Fit, WindowsOpenedAtALargeScaleStayCentredAsItComesDownAndUp) {
    use({1152, 648, 250});
    const std::array<double, 2> middle{1152 / 2.0, 648 / 2.0};
    struct Opened {
        const char* title;
        qui::Window* w;
        Rect rect;
    };
    std::vector<Opened> opened;
    for (const char* title : {"Preferences", "About"}) {
        app->preferences.open_window = title;
        qui::Window* w = settled(qui::hash_label(title, qui::fnv1a64_offset_basis));
        ASSERT_NE(w, nullptr) << title;
        expect_inside(w, std::string(title) + " opened at 250 %");
        opened.push_back({title, w, w->rect});
    }
    const Rect s = strip();
    EXPECT_EQ(opened[0].rect, (Rect{0, s.y + s.h, 1152, 648 - s.y - s.h})) << "Preferences fills the bounds";
    for (double percent : {40.0, 250.0}) {
        qui::Context& ui = d.ui();
        pyrelith::apply_ui_scale(ui, percent);
        qui_renderer::load_style_fonts(ui.renderer, ui.style);
        for (const Opened& o : opened) {
            const std::string what = fmt::format("{} after the scale became {} %", o.title, percent);
            ASSERT_EQ(settled(qui::hash_label(o.title, qui::fnv1a64_offset_basis)), o.w) << what;
            expect_inside(o.w, what);
            const Rect r = o.w->rect;
            if (percent == 250.0) {
                EXPECT_EQ(r, o.rect) << what << ": where it opened";
                continue;
            }
            EXPECT_NEAR(r.x + r.w / 2.0, middle[0], 1.0) << what;
            EXPECT_NEAR(r.y + r.h / 2.0, middle[1], 1.0) << what;
        }
    }
}

}  // namespace window_fit_test
}  // namespace
