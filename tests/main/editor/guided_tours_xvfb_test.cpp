// The guided-tours panel beside the editor on a real X server (Xvfb) with
// the GL backend on llvmpipe: its header picture with the title, the text
// and the two tour entries. Left as a screenshot in the test artefact
// folder. Skipped when Xvfb or openbox is missing.

#include "editor/window_xvfb_fixture.hpp"

#include <set>

namespace {
namespace guided_tours_xvfb_test {

using namespace std::chrono_literals;

class Guided_Tours_Xvfb : public main_test::Window_Xvfb {
protected:
    Guided_Tours_Xvfb() { with_template_ = true; }
};

TEST_F(Guided_Tours_Xvfb, ThePanelBesideTheEditor) {
    ASSERT_TRUE(steps_until([&] { return app.session.project != nullptr; }));
    app.editor.show_guided_tours = true;
    // The panel's header drawn where the layout has settled.
    ASSERT_TRUE(wait_still([](const main_test::Frame_State& s) { return s.widget("#header", "#root_window"); }))
        << seen();
    EXPECT_FALSE(screenshot("guided_tours_panel").empty());

    // The header: the picture's colours and the white title over it, in
    // the right fifth of the window under the menu bar.
    const qui::Rect r = last_.widget("#header", "#root_window")->rect;
    const int w = ctx_->ui->io.window_size[0];
    EXPECT_NEAR(r.x, w * 4 / 5, 24) << "the right fifth";
    const std::vector<int64_t> header = pixels(r.x + 16, r.y + 16, r.w - 32, std::min(60, r.h - 16));
    EXPECT_GT(std::set<int64_t>(header.begin(), header.end()).size(), 20u) << "a picture, not one flat colour";
}

}  // namespace guided_tours_xvfb_test
}  // namespace
