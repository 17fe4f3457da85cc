// The floating viewport and the Command Palette on a real X server (Xvfb)
// with the GL backend on llvmpipe, driven by xdotool keys: the graph made
// fullscreen by its key brings the viewport up at the top right, and the
// palette opened by its key performs the command typed into it. Both are
// left as screenshots in the test artefact folder.
// Skipped when Xvfb or openbox is missing.

#include "main/editor/editor_panels.hpp"
#include "editor/window_xvfb_fixture.hpp"

#include "qui/context.hpp"
#include "qui/style.hpp"

namespace {
namespace secondary_windows_xvfb_test {

using namespace std::chrono_literals;

class Secondary_Windows_Xvfb : public main_test::Window_Xvfb {
protected:
    // The window of `title` when the last frame drew it.
    const qui::Window* drawn(std::string_view title) {
        auto it = ctx_->ui->window_state.find(qui::hash_label(title, qui::fnv1a64_offset_basis));
        if (it == ctx_->ui->window_state.end() || !it->second->open) return nullptr;
        return it->second->last_update_frame == ctx_->ui->current_frame ? it->second : nullptr;
    }
    void key(const std::string& keys) { ASSERT_EQ(run({"xdotool", "key", "--window", id_, keys}), 0); }
};

TEST_F(Secondary_Windows_Xvfb, FloatingViewportAndCommandPaletteByTheirKeys) {
    ASSERT_TRUE(steps_until([&] { return app.session.project != nullptr; }));
    frames_pass(2);
    EXPECT_EQ(drawn("Viewport"), nullptr) << "not in the normal layout";

    key("alt+2");
    ASSERT_TRUE(steps_until([&] { return drawn("Viewport") != nullptr; }));
    ASSERT_TRUE(wait_still([](const main_test::Frame_State& s) { return s.window("Viewport"); })) << seen();
    EXPECT_EQ(app.editor.panels->main_window.fullscreen_panel, pyrelith::Fullscreen_Panel::Graph);
    const qui::Window* vp = drawn("Viewport");
    ASSERT_NE(vp, nullptr);
    const int32_t pad = ctx_->ui->style.size(qui::Size_Id::Content_Padding_X);
    EXPECT_EQ(vp->rect.x + vp->rect.w, ctx_->ui->io.window_size[0] - pad);
    EXPECT_EQ(vp->rect.y, 84);
    EXPECT_FALSE(xvfb_->screenshot("floating_viewport_graph_fullscreen").empty());

    key("ctrl+Return");
    ASSERT_TRUE(steps_until([&] { return drawn("Command Palette") != nullptr && !state().focus.empty(); }))
        << "the palette's search box has the keys\n" << seen();
    ASSERT_TRUE(type_seen("open preferences", 40)) << seen();
    EXPECT_TRUE(steps_until([&] { return state().focus_text == "open preferences"; })) << seen();
    frames_pass(1);
    EXPECT_FALSE(xvfb_->screenshot("command_palette_typed").empty());
    key("Return");
    EXPECT_TRUE(steps_until([&] { return drawn("Preferences") != nullptr; }));
    EXPECT_EQ(drawn("Command Palette"), nullptr);
}

}  // namespace secondary_windows_xvfb_test
}  // namespace
