// The main window's title strip over headless frames, at the smallest, the
// usual and the largest UI scales and from the window's minimum width up:
// the logo, home button, menu titles (or "Return to Project"), the window
// buttons, "Update Available" and the project-notes button lie side by side,
// each taking the pointer at its centre; menus whose titles do not fit are
// reached through the overflow title; the caption is the gap between the
// two groups. Where things are is read from the frame's test record.

#include "main_window_fixture.hpp"

#include "main/editor/main_window/menu_bar.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/shell/frame.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/test_state.hpp"

#include <string>
#include <vector>

namespace {
namespace title_strip_test {

class Title_Strip : public main_test::Main_Window_Test {
protected:
    // Room for every glyph of the smallest scale on the widest window.
    Title_Strip() : Main_Window_Test(1 << 19) {}
    void SetUp() override {
        Main_Window_Test::SetUp();
        d.ui().test_state = &record;
    }
    void TearDown() override {
        d.ui().test_state = nullptr;
        pyrelith::apply_ui_scale(d.ui(), 100);
        Main_Window_Test::TearDown();
    }
    // One pass of the shell's frame procedure, which keeps the strip out of
    // the bounds of the windows (a menu too tall for the room below its
    // title is placed there, not over the strip).
    void shell_frame() {
        d.frame([&](qui::Context&) { pyrelith::run_frame(*app); });
    }
    void click_here() {
        d.press();
        shell_frame();
        d.release();
        shell_frame();
    }
    void size_and_scale(int32_t w, int32_t h, double percent) {
        Main_Window_Test::size_and_scale(w, h, percent);
        shell_frame();
        shell_frame();
    }
    // Both optional buttons of the strip's right group: an update offered
    // with its updater present (not looked for again), and project notes.
    void crowd_the_strip() {
        pyrelith::Main_Window_State& mw = app->editor.panels->main_window;
        app->editor.update_available = true;
        mw.updater_present = true;
        mw.updater_checked_time = 1e300;
        app->session.project->settings.notes_text = "Read me first.";
    }
    std::string name_of(uint64_t id) const {
        if (const auto it = record.names.find(id); it != record.names.end()) return it->second;
        if (const auto it = record.labels.find(id); it != record.labels.end()) return it->second;
        return "?";
    }
    struct Control {
        uint64_t id;
        std::string name;
        qui::Rect rect;
    };
    // The widgets of the root window drawn in the strip this frame.
    std::vector<Control> strip_controls() const {
        const qui::Rect strip = d.sdl.caption_strip;
        std::vector<Control> out;
        for (const qui::Test_State::Widget& w : record.widgets)
            if (!w.panel && w.rect.w > 0 && w.rect.y >= strip.y && w.rect.y + w.rect.h <= strip.y + strip.h)
                out.push_back({w.id, name_of(w.id), w.rect});
        return out;
    }
    const Control* find(const std::vector<Control>& all, std::string_view name) const {
        for (const Control& c : all)
            if (c.name == name) return &c;
        return nullptr;
    }
    // The widget named `name` in the window labelled `window`, this frame.
    const qui::Test_State::Widget* in_window(std::string_view name, std::string_view window) const {
        for (const qui::Test_State::Widget& w : record.widgets) {
            if (w.panel || name_of(w.id) != name) continue;
            const auto win = record.labels.find(w.window);
            if (win != record.labels.end() && win->second == window) return &w;
        }
        return nullptr;
    }
    // The same once drawn: a menu sized to its entries draws them from the
    // frame after it opened, when it has measured them.
    const qui::Test_State::Widget* shown_in(std::string_view name, std::string_view window) {
        for (int i = 0; i < 3; ++i) {
            if (const qui::Test_State::Widget* w = in_window(name, window)) return w;
            shell_frame();
        }
        return in_window(name, window);
    }
    void rest_at(qui::Rect r) {
        d.move(r.x + r.w / 2, r.y + r.h / 2);
        shell_frame();
        shell_frame();
    }
    static bool overlap(qui::Rect a, qui::Rect b) {
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    }
    const pyrelith::Menu_Bar& bar() { return app->editor.panels->main_window.menu_bar; }

    qui::Test_State record;
};

// At 250 % in a 1,100-pixel window the minimize button was drawn over the
// end of "Help", and the pointer went to whichever was drawn last. In every
// case here: no two controls of the strip overlap, each lies inside the
// window and takes the hover at its centre, the window buttons always show,
// every menu is a title in the strip or under the overflow title, which
// follows the titles that fit, and the caption between the two groups has
// a width and holds no control.
TEST_F(Title_Strip, EveryControlShowsApartAndTakesThePointerAtItsCentre) {
    crowd_the_strip();
    const int32_t min_w = qui_sdl::min_window_width, min_h = qui_sdl::min_window_height;
    for (const bool home : {false, true}) {
        app->editor.show_home_screen = home;
        for (const double percent : {40.0, 100.0, 175.0, 250.0}) {
            for (const int32_t width : {min_w, 1100, 1280}) {
                const std::string at = std::string(home ? "home screen, " : "editor, ") + std::to_string(width) +
                                       " wide at " + std::to_string(int(percent)) + " %";
                SCOPED_TRACE(at);
                size_and_scale(width, std::max(min_h, 700), percent);
                d.move(width / 2, 500);
                shell_frame();
                const std::vector<Control> controls = strip_controls();
                for (std::string_view name : {"##close", "##maximize", "##minimize"})
                    EXPECT_TRUE(find(controls, name)) << name << " always shows";
                if (home) {
                    EXPECT_TRUE(find(controls, "Return to Project"));
                } else {
                    const pyrelith::Menu_Bar& b = bar();
                    size_t titles = 0;
                    for (std::string_view title : {"File", "Edit", "Simulation", "Settings", "Help"})
                        titles += find(controls, title) != nullptr;
                    EXPECT_EQ(titles + b.hidden, 5u) << "every menu is reachable";
                    EXPECT_EQ(titles, b.titles.size() - (b.hidden > 0)) << "the shown titles are the first ones";
                    if (b.hidden > 0) {
                        ASSERT_FALSE(b.titles.empty());
                        EXPECT_EQ(b.titles.back(), pyrelith::menu_overflow_title);
                        EXPECT_TRUE(find(controls, pyrelith::menu_overflow_title));
                    }
                }
                for (size_t i = 0; i < controls.size(); ++i) {
                    const Control& c = controls[i];
                    EXPECT_GE(c.rect.x, 0) << c.name;
                    EXPECT_LE(c.rect.x + c.rect.w, width) << c.name;
                    for (size_t j = i + 1; j < controls.size(); ++j)
                        EXPECT_FALSE(overlap(c.rect, controls[j].rect)) << c.name << " and " << controls[j].name;
                }
                const int32_t left = d.sdl.caption_left_end, right = d.sdl.caption_right_start;
                EXPECT_LE(left, right) << "the caption has a width";
                for (const Control& c : controls)
                    EXPECT_TRUE(c.rect.x + c.rect.w <= left || c.rect.x >= right)
                        << c.name << " at " << c.rect.x << "+" << c.rect.w << " in the caption " << left << ".." << right;
                std::string missed;
                for (const Control& c : controls) {
                    rest_at(c.rect);
                    if (d.ui().hover_id != c.id) missed += " [" + c.name + "]";
                }
                EXPECT_EQ(missed, "") << "no hover at the centre of these";
                EXPECT_FALSE(open_popup()) << "hover alone opens no menu";
            }
        }
    }
    // What the scales leave room for: everything at the usual scale on a
    // wide window, not at the largest scale on the narrowest.
    app->editor.show_home_screen = false;
    size_and_scale(1280, 700, 100);
    EXPECT_EQ(bar().hidden, 0u);
    EXPECT_EQ(bar().titles.size(), 5u);
    size_and_scale(qui_sdl::min_window_width, 700, 250);
    EXPECT_GT(bar().hidden, 0u);
}

// The overflow title opens a menu of the hidden menus, each a submenu with
// the menu's own entries: Help > About... opens "About", a command entry
// performs its command; hovering a title in the strip moves the open menu
// there, hovering the overflow title moves it back; Escape closes the
// cascade.
TEST_F(Title_Strip, TheOverflowTitleListsTheHiddenMenusWithTheirEntries) {
    size_and_scale(qui_sdl::min_window_width, 700, 250);
    ASSERT_GE(bar().hidden, 2u) << "at least Settings and Help are hidden";
    const auto more_rect = [&] {
        const std::vector<Control> controls = strip_controls();
        const Control* c = find(controls, pyrelith::menu_overflow_title);
        return c ? c->rect : qui::Rect{};
    };
    const qui::Rect more = more_rect();
    ASSERT_GT(more.w, 0);

    // Help > About...
    rest_at(more);
    click_here();
    ASSERT_TRUE(open_popup());
    const qui::Test_State::Widget* help = shown_in("Help", pyrelith::menu_overflow_title);
    ASSERT_NE(help, nullptr) << "Help is an entry of the overflow menu";
    EXPECT_FALSE(in_window("File", pyrelith::menu_overflow_title)) << "only the hidden menus are listed";
    rest_at(help->rect);
    const qui::Test_State::Widget* about = shown_in("About...", "Help");
    ASSERT_NE(about, nullptr) << "Help's submenu shows its entries";
    const qui::Rect about_rect = about->rect;
    rest_at(about_rect);
    click_here();
    shell_frame();
    const auto about_window = d.ui().window_state.find(qui::hash_label("About", qui::fnv1a64_offset_basis));
    ASSERT_NE(about_window, d.ui().window_state.end());
    EXPECT_TRUE(about_window->second->open) << "About opened";
    EXPECT_FALSE(open_popup()) << "choosing closes the cascade";
    about_window->second->open = false;
    shell_frame();

    // A command entry of a hidden menu: Settings is hidden too; its entries
    // open windows like Help's, so take the last hidden menu with commands.
    const std::string_view hidden_command_menu = bar().hidden >= 3 ? "Simulation" : "Settings";
    rest_at(more_rect());
    click_here();
    const qui::Test_State::Widget* menu_entry = shown_in(hidden_command_menu, pyrelith::menu_overflow_title);
    ASSERT_NE(menu_entry, nullptr);
    rest_at(menu_entry->rect);
    if (hidden_command_menu == "Simulation") {
        const std::string step = qui::get_command_label(d.ui(), "step-once");
        const qui::Test_State::Widget* entry = shown_in(step, "Simulation");
        ASSERT_NE(entry, nullptr);
        rest_at(entry->rect);
        click_here();
        shell_frame();
        EXPECT_EQ(int64_t(app->session.simulation_request), 3) << "the command was performed";
    } else {
        const qui::Test_State::Widget* entry = shown_in("Preferences...", "Settings");
        ASSERT_NE(entry, nullptr);
        rest_at(entry->rect);
        click_here();
        shell_frame();
        const auto w = d.ui().window_state.find(qui::hash_label("Preferences", qui::fnv1a64_offset_basis));
        ASSERT_NE(w, d.ui().window_state.end());
        EXPECT_TRUE(w->second->open);
        w->second->open = false;
        shell_frame();
    }
    EXPECT_FALSE(open_popup());

    // The open menu follows the pointer between "File" and the overflow title.
    const std::vector<Control> controls = strip_controls();
    const Control* file = find(controls, "File");
    ASSERT_NE(file, nullptr) << "File fits even at 250 % on the narrowest window";
    const qui::Rect file_rect = file->rect;
    rest_at(more_rect());
    click_here();
    ASSERT_TRUE(shown_in("Help", pyrelith::menu_overflow_title));
    rest_at(file_rect);
    EXPECT_TRUE(shown_in("Save", "File")) << "the File menu took its place";
    EXPECT_FALSE(in_window("Help", pyrelith::menu_overflow_title));
    rest_at(more_rect());
    const qui::Test_State::Widget* back = shown_in("Help", pyrelith::menu_overflow_title);
    ASSERT_NE(back, nullptr) << "and back";
    rest_at(back->rect);
    EXPECT_TRUE(shown_in("About...", "Help"));
    d.tap(qui::Key::Escape);
    shell_frame();
    shell_frame();
    EXPECT_FALSE(open_popup()) << "Escape closes the overflow menu and its submenu";
}

// A menu left open while its title moves under the overflow title (the
// window narrowed) closes, rather than showing again, unasked, when the
// title comes back.
TEST_F(Title_Strip, AMenuWhoseTitleLeavesTheStripCloses) {
    size_and_scale(1280, 700, 250);
    const std::vector<Control> controls = strip_controls();
    const Control* help = find(controls, "Help");
    ASSERT_NE(help, nullptr) << "Help fits 1,280 pixels at 250 %";
    rest_at(help->rect);
    click_here();
    ASSERT_TRUE(shown_in("About...", "Help"));
    d.move(640, 500);
    size_and_scale(qui_sdl::min_window_width, 700, 250);
    ASSERT_GT(bar().hidden, 0u);
    EXPECT_FALSE(open_popup());
    size_and_scale(1280, 700, 250);
    EXPECT_FALSE(open_popup());
    EXPECT_FALSE(in_window("About...", "Help"));
}

}  // namespace title_strip_test
}  // namespace
