// The first window on a 1280 x 720 screen (1152 x 648) on a real X server
// (Xvfb with openbox), drawn by llvmpipe: at 100, 125 and 250 % UI scale
// Preferences, Release Notes, About, Export Variations and the prompt about
// unsaved changes each open inside the window, below its title strip and
// window buttons; Preferences open while the scale goes from 250 to 40 %
// is centred where it opened, in the middle of the main window (not where
// the large scale's bounds held it), and its words keep their spacing. Screenshots
// "window_fit_<window>_<percent>" are left in the test artefact folder.
// Skipped when Xvfb or openbox is missing.

#include "editor/glyph_spacing.hpp"
#include "editor/window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/project/project.hpp"
#include "main/shell/dialog.hpp"
#include "qui/renderer/font.hpp"
#include "qui/shortcuts.hpp"

#include <algorithm>
#include <filesystem>

namespace {
namespace window_fit_xvfb_test {

using namespace std::chrono_literals;

class Window_Fit_Xvfb : public main_test::Window_Xvfb {
protected:
    Window_Fit_Xvfb() {
        screen_w = 1280;
        screen_h = 720;
    }
    void TearDown() override {
        qui_sdl::set_unattended(true);
        main_test::Window_Xvfb::TearDown();
    }
    qui::Window* find(uint64_t id) {
        auto it = ctx_->ui->window_state.find(id);
        return it == ctx_->ui->window_state.end() ? nullptr : it->second;
    }
    // Steps until the window is open, drawn and has kept its rectangle for
    // a few frames; the window, or nothing.
    qui::Window* still(uint64_t id) {
        qui::Rect last{-1, -1, -1, -1};
        int same = 0;
        const bool ok = steps_until(
            [&] {
                qui::Window* w = find(id);
                if (!w || !w->open || w->rect.w <= 0 || w->last_update_frame != ctx_->ui->current_frame) return false;
                same = w->rect == last ? same + 1 : 0;
                last = w->rect;
                return same >= 5;
            },
            20s);
        return ok ? find(id) : nullptr;
    }
    void expect_inside(const qui::Window* w, const std::string& what) {
        ASSERT_NE(w, nullptr) << what << " did not open and settle";
        const qui::Rect r = w->rect, strip = ctx_->caption_strip;
        EXPECT_GE(r.x, 0) << what;
        EXPECT_LE(r.x + r.w, 1152) << what;
        EXPECT_GE(r.y, strip.y + strip.h) << what << ": over the title strip";
        EXPECT_LE(r.y + r.h, 648) << what;
        EXPECT_FALSE(screenshot(what).empty());
    }
};

TEST_F(Window_Fit_Xvfb, WindowsOpenInsideTheFirstWindowAtEveryScale) {
    ASSERT_TRUE(steps_until([&] { return app.session.project != nullptr; }));
    auto* sdl_window = static_cast<SDL_Window*>(ctx_->window);
    SDL_SetWindowPosition(sdl_window, 64, 36);
    SDL_SetWindowSize(sdl_window, 1152, 648);
    ASSERT_TRUE(steps_until([&] { return ctx_->ui->io.window_size == std::array<int32_t, 2>{1152, 648}; }, 10s))
        << ctx_->ui->io.window_size[0] << " x " << ctx_->ui->io.window_size[1];

    graph::Graph_Context& g = *app.session.project->graph;
    graph::add_node_without_selecting(
        g, graph::new_node(app.services.registry, app.services.registry.node_string_type_map.at("Node_Camera")));
    ASSERT_TRUE(pyrelith::undo_commit(app.session.project->undo, g));
    qui_sdl::set_unattended(false);  // the prompt shows and waits

    for (int percent : {100, 125, 250}) {
        pyrelith::apply_ui_scale(*ctx_->ui, percent);
        steps_for(300ms);
        const std::string at = "_" + std::to_string(percent);
        for (const char* title : {"Preferences", "Release Notes", "About", "Export Variations"}) {
            const uint64_t id = qui::hash_label(title, qui::fnv1a64_offset_basis);
            app.preferences.open_window = title;
            std::string name = title;
            std::replace(name.begin(), name.end(), ' ', '_');
            qui::Window* w = still(id);
            expect_inside(w, "window_fit_" + name + at);
            if (w) w->open = false;
            steps_for(100ms);
        }
        qui::perform_shortcut(*ctx_->ui, "quit");
        ASSERT_TRUE(steps_until([&] { return app.editor.dialog_box.shown; }));
        qui::push_id_ptr(*ctx_->ui, &app.editor.dialog_box);
        const uint64_t prompt = qui::get_id_string(*ctx_->ui, "dialog");
        qui::pop_id(*ctx_->ui);
        expect_inside(still(prompt), "window_fit_save_prompt" + at);
        pyrelith::dialog_press(app, 1);  // Cancel
        steps_for(200ms);
        EXPECT_FALSE(ctx_->quit);
    }
    pyrelith::apply_ui_scale(*ctx_->ui, 100);
}

TEST_F(Window_Fit_Xvfb, PreferencesKeepsItsPlaceAndItsWordsFrom250To40) {
    ASSERT_TRUE(steps_until([&] { return app.session.project != nullptr; }));
    auto* sdl_window = static_cast<SDL_Window*>(ctx_->window);
    SDL_SetWindowPosition(sdl_window, 64, 36);
    SDL_SetWindowSize(sdl_window, 1152, 648);
    ASSERT_TRUE(steps_until([&] { return ctx_->ui->io.window_size == std::array<int32_t, 2>{1152, 648}; }, 10s));
    // The program has its fonts at the new size once a frame drew with them.
    const auto scale_to = [&](int percent) {
        pyrelith::apply_ui_scale(*ctx_->ui, percent);
        const int64_t want = qui_renderer::quantize_font_size(ctx_->ui->style.font_sizes[size_t(qui::Font_Id::Font)]);
        return steps_until([&] {
            const qui_renderer::Font* f = ctx_->ui->style.fonts[size_t(qui::Font_Id::Font)];
            return f && int64_t(f->character_height) == want;
        });
    };
    ASSERT_TRUE(scale_to(250));
    const uint64_t id = qui::hash_label("Preferences", qui::fnv1a64_offset_basis);
    app.preferences.open_window = "Preferences";
    qui::Window* w = still(id);
    expect_inside(w, "window_fit_Preferences_250_before_40");
    // Opened centred, larger than the main window: it fills the area under
    // the title strip, held there.
    const double cx = 1152 / 2.0, cy = 648 / 2.0;

    ASSERT_TRUE(scale_to(40));
    w = still(id);
    expect_inside(w, "window_fit_Preferences_250_to_40");
    ASSERT_NE(w, nullptr);
    EXPECT_NEAR(w->rect.x + w->rect.w / 2.0, cx, 1.0) << "centred in the main window";
    EXPECT_NEAR(w->rect.y + w->rect.h / 2.0, cy, 1.0) << "centred in the main window";
    const main_test::Spacing_Report words = main_test::spacing_faults(*ctx_->ui, main_test::box_of(w->rect));
    EXPECT_EQ(words.faults, "");
    EXPECT_GE(words.word_gaps, 3) << words.texts;
    EXPECT_NE(words.texts.find("UI Scale\n"), std::string::npos) << words.texts;
    w->open = false;
    ASSERT_TRUE(scale_to(100));
}

// The real program on a 1600 x 900 screen, the example playing: Preferences
// opened at 1280 x 720 stays centred in the main window as it is resized
// to 900 x 600 and then 1500 x 850 (it kept the centre of the size it
// opened in: 190 px right and 60 px low in the smaller window). At 250 % it
// is larger than the main window and fills the room under the title strip
// at every size, growing back as the window grows (it stayed 900 wide).
// Screenshots "preferences_resized_<percent>_<w>x<h>" land in the test
// artefact folder.
class Preferences_Resize_Xvfb : public main_test::Window_Xvfb {
protected:
    Preferences_Resize_Xvfb() {
        launches_program_ = true;
        screen_w = 1600;
        screen_h = 900;
    }
    // Preferences' rectangle once it is the same in two frames at the
    // window's size w x h (empty when it does not settle).
    qui::Rect settled(int w, int h) {
        qui::Rect last{}, rect{};
        int64_t frame = -1;
        const bool ok = wait_state([&](const main_test::Frame_State& s) {
            const main_test::Shown* p = s.window("Preferences");
            if (!p || s.size != std::array{w, h} || s.frame == frame) return false;
            frame = s.frame;
            const bool same = p->rect == last;
            last = p->rect;
            rect = p->rect;
            return same;
        });
        EXPECT_TRUE(ok) << w << " x " << h << "\n" << seen();
        return ok ? rect : qui::Rect{};
    }
};

TEST_F(Preferences_Resize_Xvfb, PreferencesStaysCentredAndRefitsAsTheWindowIsResized) {
    using main_test::Frame_State;
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    for (const int percent : {100, 250}) {
        const std::string scale = "ui_scale = " + std::to_string(percent / 100.0) + "\n";
        write_config(0, 0, 1280, 720, scale);
        start_program({project});
        ASSERT_TRUE(wait_state([](const Frame_State& s) {
            return s.title == "example.pyrel - Pyrelith" && s.play == "playing" && s.size == std::array{1280, 720};
        })) << seen();
        ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
        for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{900, 600}, std::pair{1500, 850}}) {
            const std::string size = std::to_string(w) + "x" + std::to_string(h);
            const std::string where = std::to_string(percent) + " % at " + size;
            if (w != 1280) xdo({"windowsize", id_, std::to_string(w), std::to_string(h)});
            const qui::Rect rect = settled(w, h);
            ASSERT_GT(rect.w, 0) << where;
            screenshot("preferences_resized_" + std::to_string(percent) + "_" + size);
            if (percent == 100) {
                EXPECT_EQ(rect.w, 700) << where;
                EXPECT_EQ(rect.h, 500) << where;
                EXPECT_NEAR(rect.x + rect.w / 2.0, w / 2.0, 1.0) << where << ": not centred across";
                EXPECT_NEAR(rect.y + rect.h / 2.0, h / 2.0, 1.0) << where << ": not centred down";
            } else {
                // Larger than the main window: all of its width, and down to
                // its bottom from under the title strip.
                EXPECT_EQ(rect.x, 0) << where;
                EXPECT_EQ(rect.w, w) << where;
                EXPECT_EQ(rect.y + rect.h, h) << where;
                EXPECT_GT(rect.y, 0) << where;
                EXPECT_LT(rect.y, h / 4) << where;
            }
        }
        ASSERT_TRUE(alive()) << log();
        stop_program();
        // The next start opens the project, not the recovery prompt: the
        // run, killed, may have left its autosave.
        std::error_code none;
        for (const auto& f : std::filesystem::directory_iterator(user_data(), none))
            if (f.path().extension() == ".pyrel-recover") std::filesystem::remove(f.path(), none);
    }
}

// At 250 % Preferences fills the room under the title strip, so a press and
// drag on its title cannot move it: the drag carries it along and the
// bounds take it back at the release. It then still follows the main
// window: after 1152 x 648 -> 1500 x 850 -> 900 x 600 -> 1280 x 720 it
// fills the room at each size (it stayed 900 x 505 at 0,95, as placed by
// the user). Screenshots "preferences_held_250_<w>x<h>".
TEST_F(Preferences_Resize_Xvfb, ADragThatMovesNothingLeavesPreferencesFollowingTheWindow) {
    using main_test::Frame_State;
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 24, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    write_config(0, 0, 1152, 648, "ui_scale = 2.5\n");
    start_program({project});
    ASSERT_TRUE(wait_state([](const Frame_State& s) {
        return s.title == "example.pyrel - Pyrelith" && s.size == std::array{1152, 648};
    })) << seen();
    ASSERT_TRUE(keys_seen({"ctrl+comma"})) << seen();
    const qui::Rect before = settled(1152, 648);
    ASSERT_EQ(before.x, 0) << "fills the window's width";
    ASSERT_EQ(before.y + before.h, 648) << "reaches the window's foot";

    // Pressed a little below the window's top edge (its title), dragged
    // left and down, let go.
    const std::array<int, 2> title{before.x + before.w / 3, before.y + 8};
    ASSERT_TRUE(drag(title, {title[0] - 200, title[1] + 150}, 4)) << seen();
    EXPECT_EQ(settled(1152, 648), before) << "the bounds took it back";

    for (const auto& [w, h] : {std::pair{1500, 850}, std::pair{900, 600}, std::pair{1280, 720}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        xdo({"windowsize", id_, std::to_string(w), std::to_string(h)});
        const qui::Rect rect = settled(w, h);
        screenshot("preferences_held_250_" + size);
        EXPECT_EQ(rect.x, 0) << size;
        EXPECT_EQ(rect.w, w) << size;
        EXPECT_EQ(rect.y + rect.h, h) << size;
        EXPECT_EQ(rect.y, before.y) << size << ": right under the title strip";
    }
    ASSERT_TRUE(alive()) << log();
}

}  // namespace window_fit_xvfb_test
}  // namespace
