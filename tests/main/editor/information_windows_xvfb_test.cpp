// The About and Release Notes windows on a real X server (Xvfb) with the GL
// backend on llvmpipe: the About picture is decoded, uploaded and drawn
// behind the texts (warm flame colours in the window's lower part, read from
// the screen), and the window icon reaches the window manager. Screenshots
// "about_window" and "release_notes_window" (and the notes at 40 and 250 %,
// every line they show drawn whole) are left in the test artefact folder,
// and "title_strip_250": the strip at that scale with its overflow menu open;
// "setup_text_250": the empty project's viewport at that scale.
// Skipped when Xvfb or openbox is missing.

#include "editor/drawn_text.hpp"
#include "editor/window_xvfb_fixture.hpp"

#include "main/editor/art/program_images.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/shell/window.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "support/child.hpp"


namespace {
namespace information_windows_xvfb_test {

using namespace std::chrono_literals;

class Information_Windows_Xvfb : public main_test::Window_Xvfb {
protected:
    const qui::Window* drawn(std::string_view title) {
        auto it = ctx_->ui->window_state.find(qui::hash_label(title, qui::fnv1a64_offset_basis));
        if (it == ctx_->ui->window_state.end() || !it->second->open) return nullptr;
        return it->second->last_update_frame == ctx_->ui->current_frame ? it->second : nullptr;
    }
    const qui::Window* open(std::string_view title) {
        app.preferences.open_window = title;
        if (!steps_until([&] { return drawn(title) != nullptr; })) return nullptr;
        // Placed and drawn after measuring: at the same place in two frames.
        if (!wait_still([&](const main_test::Frame_State& s) { return s.window(title); })) return nullptr;
        return drawn(title);
    }
    // The title strip at 250 % in this 1,100-pixel window, where the
    // minimize button was drawn over the end of "Help": no control of the
    // strip lies over another; the menus that do not fit are under "...",
    // whose menu lists Help with its entries ("title_strip_250").
    void strip_at_250() {
        const qui::Rect strip = ctx_->caption_strip;
        const main_test::Frame_State s = state();
        std::vector<const main_test::Shown*> controls;
        for (const main_test::Shown& w : s.widgets)
            if (w.window == "#root_window" && w.rect.y >= strip.y && w.rect.y + w.rect.h <= strip.y + strip.h)
                controls.push_back(&w);
        EXPECT_GE(controls.size(), 5u) << s.summary();
        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j) {
                const qui::Rect a = controls[i]->rect, b = controls[j]->rect;
                EXPECT_FALSE(a.x < b.x + b.w && b.x < a.x + a.w)
                    << controls[i]->name << " and " << controls[j]->name << " overlap";
            }
        EXPECT_FALSE(s.widget("Help")) << "Help does not fit beside the window buttons";
        ASSERT_TRUE(click_on("...")) << seen();
        ASSERT_TRUE(point_at("Help", "..."));
        ASSERT_TRUE(wait_still([](const main_test::Frame_State& f) { return f.widget("About...", "Help"); })) << seen();
        EXPECT_FALSE(screenshot("title_strip_250").empty());
        ASSERT_TRUE(keys_seen({"Escape"}));
        EXPECT_TRUE(wait_state([](const main_test::Frame_State& f) { return !f.window("..."); })) << seen();
    }
    // The new, empty project's viewport at 250 % in this window: the list of
    // steps to take was taller than the viewport's body and ran down over
    // the Timeline's header. It stays inside the body, where it scrolls:
    // the wheel over it brings the last step's line up ("setup_text_250"
    // before, "setup_text_250_end" after).
    void setup_text_at_250() {
        ASSERT_TRUE(wait_still([](const main_test::Frame_State& f) { return f.panel("poor_robot"); })) << seen();
        const qui::Rect area = state().panel("poor_robot")->rect;
        const qui::Rect timeline = app.editor.panel_tree_state.rects[app.editor.panel_tree_state.handle_of(
            qui_panel_tree::panel_id("timeline"))];
        EXPECT_LE(area.y + area.h, timeline.y) << "the notice ends above the Timeline";
        EXPECT_FALSE(screenshot("setup_text_250").empty());
        const std::string_view last = "Connect the \"Scene\" node to the \"Shading\" node";
        // The last step's lines show whole inside the notice, at its end.
        const auto blanks_out = [](std::string_view t) {
            std::string out;
            for (char c : t)
                if (c != ' ') out += c;
            return out;
        };
        const auto last_line_shown = [&] {
            std::string whole;
            for (const main_test::Drawn_Run& run : main_test::drawn_text(*ctx_->ui)) {
                const main_test::Box b = run.box, c = main_test::box_of(area);
                if (b.x0 >= c.x0 && b.y0 >= c.y0 && b.x1 <= c.x1 && b.y1 <= c.y1) whole += blanks_out(run.text);
            }
            return whole.ends_with(blanks_out(last));
        };
        ASSERT_TRUE(point_to({area.x + area.w / 2, area.y + area.h / 2})) << seen();
        for (int i = 0; i < 30 && !last_line_shown(); ++i) {
            xdo({"click", "5"});
            frames_pass(2);
        }
        EXPECT_TRUE(last_line_shown()) << "the wheel brings up \"" << last << "\"";
        EXPECT_FALSE(screenshot("setup_text_250_end").empty());
    }
};

TEST_F(Information_Windows_Xvfb, AboutShowsItsPictureAndTheWindowHasItsIcon) {
    ASSERT_TRUE(steps_until([&] { return app.session.project != nullptr; }));

    pyrelith::set_window_icon(*ctx_, pyrelith::window_icon_png());
    std::string props;
    EXPECT_TRUE(steps_until([&] {
        props = pyr_test::run_program({"/usr/bin/xprop", "-id", id_, "_NET_WM_ICON"}, {"DISPLAY=" + xvfb_->display()},
                                      tmp / "xprop.txt")
                    .output;
        return props.find("Icon (64 x 64)") != std::string::npos;
    }));
    EXPECT_NE(props.find("Icon (64 x 64)"), std::string::npos) << props.substr(0, 200);

    const qui::Window* about = open("About");
    ASSERT_NE(about, nullptr);
    const qui::Rect r = about->rect;
    EXPECT_FALSE(screenshot("about_window").empty());
    // The bottom of the window left of the Close button: flames glow there
    // (red well above blue), where the plain window is grey.
    const std::vector<int64_t> px = pixels(r.x + 24, r.y + r.h * 86 / 100, r.w / 2 - 24, 4);
    ASSERT_FALSE(px.empty());
    size_t warm = 0;
    for (int64_t p : px) {
        const int64_t red = (p >> 16) & 255, blue = p & 255;
        warm += red > blue + 40;
    }
    EXPECT_GT(warm, px.size() / 4) << "the picture shows in the lower part";

    ctx_->ui->window_state.at(qui::hash_label("About", qui::fnv1a64_offset_basis))->open = false;
    const qui::Window* notes = open("Release Notes");
    ASSERT_NE(notes, nullptr);
    EXPECT_GT(notes->rect.w, 600);
    EXPECT_FALSE(screenshot("release_notes_window").empty());
}

// Release Notes at the smallest and the largest UI scale in the real
// window: every line the body shows is drawn whole (a word ends in "..."
// only alone on its line, where it cannot fit), and the screenshots
// "release_notes_window_40" and "release_notes_window_250" show them.
TEST_F(Information_Windows_Xvfb, ReleaseNotesLinesAreWholeAtTheSmallestAndLargestScale) {
    ASSERT_TRUE(steps_until([&] { return app.session.project != nullptr; }));
    for (const int percent : {40, 250}) {
        SCOPED_TRACE(std::to_string(percent) + " %");
        pyrelith::apply_ui_scale(*ctx_->ui, percent);
        // The fonts are at the new size once a frame drew with them.
        const int64_t want = qui_renderer::quantize_font_size(ctx_->ui->style.font_sizes[size_t(qui::Font_Id::Font2)]);
        ASSERT_TRUE(steps_until([&] {
            const qui_renderer::Font* f = ctx_->ui->style.fonts[size_t(qui::Font_Id::Font2)];
            return f && int64_t(f->character_height) == want;
        }));
        const qui::Window* notes = open("Release Notes");
        ASSERT_NE(notes, nullptr);
        // Kept: the panel's record lives in the frame's state.
        const main_test::Frame_State shown = state();
        const main_test::Shown* body = shown.panel("#release_notes_body");
        ASSERT_NE(body, nullptr);
        int lines = 0;
        for (const main_test::Drawn_Run& run : main_test::drawn_text(*ctx_->ui)) {
            const main_test::Box c = run.clip_box();
            if (c.x0 != float(body->rect.x) || c.y0 != float(body->rect.y) || run.box.y0 < c.y0 || run.box.y1 > c.y1)
                continue;
            const std::vector<std::string> words = main_test::words_of(run);
            ++lines;
            for (const std::string& w : words)
                EXPECT_TRUE(!w.ends_with("...") || words.size() == 1) << "\"" << run.text << "\" is cut short";
        }
        EXPECT_GE(lines, 3) << "the body's lines were read";
        EXPECT_FALSE(screenshot("release_notes_window_" + std::to_string(percent)).empty());
        ctx_->ui->window_state.at(qui::hash_label("Release Notes", qui::fnv1a64_offset_basis))->open = false;
        steps_for(std::chrono::milliseconds(100));
        if (percent == 250) {
            strip_at_250();
            setup_text_at_250();
        }
    }
    pyrelith::apply_ui_scale(*ctx_->ui, 100);
}

}  // namespace information_windows_xvfb_test
}  // namespace
