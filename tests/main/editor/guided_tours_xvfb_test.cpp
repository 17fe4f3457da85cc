// The guided-tours panel beside the editor on a real X server (Xvfb) with
// the GL backend on llvmpipe: its header picture with the title, the text
// and the two tour entries. Left as a screenshot in the test artefact
// folder. Skipped when Xvfb or openbox is missing.

#include "editor/window_xvfb_fixture.hpp"

#include <set>

namespace {

using namespace std::chrono_literals;

class Guided_Tours_Xvfb : public main_test::Window_Xvfb {
protected:
    Guided_Tours_Xvfb() { with_template_ = true; }
};

TEST_F(Guided_Tours_Xvfb, ThePanelBesideTheEditor) {
    ASSERT_TRUE(steps_until([&] { return app.session.project != nullptr; }));
    app.editor.show_guided_tours = true;
    steps_for(800ms);
    EXPECT_FALSE(screenshot("guided_tours_panel").empty());

    // The header: the picture's colours and the white title over it, in
    // the right fifth of the window under the menu bar.
    const int w = ctx_->ui->io.window_size[0];
    const int x = w * 4 / 5 + 16, y = 38 + 16;
    const std::vector<int64_t> header = pixels(x, y, w - x - 16, 60);
    EXPECT_GT(std::set<int64_t>(header.begin(), header.end()).size(), 20u) << "a picture, not one flat colour";
}

}  // namespace
