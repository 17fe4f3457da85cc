// The About and Release Notes windows on a real X server (Xvfb) with the GL
// backend on llvmpipe: the About picture is decoded, uploaded and drawn
// behind the texts (warm flame colours in the window's lower part, read from
// the screen), and the window icon reaches the window manager. Screenshots
// "about_window" and "release_notes_window" are left in the test artefact
// folder. Skipped when Xvfb or openbox is missing.

#include "editor/window_xvfb_fixture.hpp"

#include "main/editor/art/program_images.hpp"
#include "main/shell/window.hpp"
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

}  // namespace information_windows_xvfb_test
}  // namespace
