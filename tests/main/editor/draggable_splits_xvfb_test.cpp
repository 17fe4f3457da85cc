// The dividers of fixed size that the user may drag, driven with the mouse on
// a real X server (Xvfb, openbox, llvmpipe) at the editor's default window
// size: the Preferences window's section list and the timeline's name column
// (in its header row and beside the lanes) and header. Each new size is read
// back from the layout the next frames draw; the screenshots land in the
// test artefact folder. Skipped when Xvfb or openbox is missing.

#include "main/editor/editor_panels.hpp"
#include "editor/window_xvfb_fixture.hpp"

#include "main/editor/timeline/timeline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>

namespace {
namespace draggable_splits_xvfb_test {

using namespace std::chrono_literals;

class Draggable_Splits_Xvfb : public main_test::Window_Xvfb {
protected:
    Draggable_Splits_Xvfb() { with_template_ = true; }

    // Presses at (x, y), moves by (dx, dy) in two steps and lets go, each
    // step seen by a frame of its own as a hand's would be.
    void drag_by(int x, int y, int dx, int dy) { ASSERT_TRUE(drag({x, y}, {x + dx, y + dy}, 2)) << seen(); }
    int scaled(double n) const { return int(std::lround(n * ctx_->ui->style.scale)); }
    // The first window row from y0 down to y1 at column x drawn in the
    // divider colour.
    std::optional<int> divider_row(int x, int y0, int y1) {
        const qui_renderer::Color c = ctx_->ui->style.color(qui::Color_Id::Divider);
        const int64_t want = (int64_t(c.r) << 16) | (int64_t(c.g) << 8) | c.b;
        const std::vector<int64_t> column = pixels(x, y0, 1, y1 - y0);
        for (size_t i = 0; i < column.size(); ++i)
            if (column[i] == want) return y0 + int(i);
        return std::nullopt;
    }
};

TEST_F(Draggable_Splits_Xvfb, PreferencesAndTimelineDividersFollowTheMouse) {
    // The Preferences window: its section list is 160 pixels wide until the
    // divider beside it is dragged; the size is the divider's own state.
    const uint64_t win = qui::hash_label("Preferences", qui::fnv1a64_offset_basis);
    const uint64_t split = qui::hash_label("#split", win);
    const qui::Rect r = show_window("Preferences");
    ASSERT_GT(r.w, 0) << "the window opens";
    // The divider lies 160 pixels into the window's padded body.
    const int body_x = r.x + ctx_->ui->style.size(qui::Size_Id::Content_Padding_X);
    const int list_w = scaled(160);
    drag_by(body_x + list_w, r.y + r.h / 2, 90, 0);
    EXPECT_NEAR(qui::get_state(*ctx_->ui, split, qui::Basic::of_f64(-1)).f * ctx_->ui->style.scale, list_w + 90, 1.5);
    EXPECT_FALSE(screenshot("draggable_splits_preferences").empty());
    // Dragged far to the left it keeps room for the section names.
    drag_by(body_x + list_w + 90, r.y + r.h / 2, -400, 0);
    EXPECT_NEAR(qui::get_state(*ctx_->ui, split, qui::Basic::of_f64(-1)).f, 120, 0.5);
    app.preferences.open_window.clear();
    ctx_->ui->window_state.at(win)->open = false;
    ASSERT_TRUE(steps_until([&] { return !state().window("Preferences"); }));

    // The timeline: its name column widens with the divider right of the
    // names, and the lanes below follow it; the header under the transport
    // grows with the divider below it.
    const pyrelith::Timeline_Context& tc = app.editor.panels->timeline;
    const qui::Rect panel = tc.panel_rect;
    ASSERT_GT(panel.w, scaled(500)) << "the timeline shows in the default layout";
    const int names = scaled(pyrelith::timeline_name_column_width), header = scaled(pyrelith::timeline_header_height);
    EXPECT_EQ(divider_row(panel.x + names / 2, panel.y + header - 6, panel.y + header + 40), panel.y + header);
    drag_by(panel.x + names, panel.y + header / 2, 120, 0);
    EXPECT_NEAR(tc.name_column_width * ctx_->ui->style.scale, names + 120, 1.5);
    drag_by(panel.x + names / 2, panel.y + header, 0, 30);
    EXPECT_EQ(divider_row(panel.x + names / 2, panel.y + header - 6, panel.y + header + 40), panel.y + header + 30);
    // The name column's divider goes on beside the lanes, and is grabbed
    // there as well: the pointer over it turns into the resize cursor.
    const int lanes_y = panel.y + header + 30 + (panel.h - header - 30) / 2;
    ASSERT_EQ(move(panel.x + names + 120, lanes_y), 0);
    frames_pass(3);
    EXPECT_EQ(ctx_->ui->io.mouse_cursor, qui::Mouse_Cursor::Horizontal_Resize) << "over the line beside the lanes";
    drag_by(panel.x + names + 120, lanes_y, -70, 0);
    EXPECT_NEAR(tc.name_column_width * ctx_->ui->style.scale, names + 50, 1.5);
    EXPECT_FALSE(screenshot("draggable_splits_timeline").empty());
}

}  // namespace draggable_splits_xvfb_test
}  // namespace
