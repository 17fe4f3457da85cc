// The real program started without a project under Xvfb: the home screen
// with the example as a recent project and the generated templates, whose
// sprite-sheet previews (the example's too) are read from the project files. The screenshot
// lands in the test artefact folder. Skipped when Xvfb, openbox or xdotool
// is missing.

#include "window_xvfb_fixture.hpp"

#include "main/project/version.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::wait_for;

constexpr int window_w = 1280, window_h = 720;

class Home_Screen_Xvfb : public main_test::Window_Xvfb {
protected:
    Home_Screen_Xvfb() { launches_program_ = true; }
};

TEST_F(Home_Screen_Xvfb, StartsOnTheHomeScreenWithPictures) {
#ifdef PYRELITH_PROGRAM
    // The templates and presets the build writes next to the program.
    const fs::path built = fs::path(PYRELITH_PROGRAM).parent_path();
    for (const char* folder : {"templates", "presets_1_1_0"}) {
        ASSERT_TRUE(fs::is_directory(built / folder)) << built / folder;
        fs::copy(built / folder, fs::path(bin) / folder, fs::copy_options::recursive);
    }
#endif
    const std::string project = tmp / "example.pyrel";
    make_example(project, 16, 8, 64, 48);
    ASSERT_FALSE(HasFatalFailure());
    // This version's preferences: no release notes over the start page.
    write_config(0, 0, window_w, window_h, "version = " + std::string(pyrelith::version_text) + "\n",
                 "[Recent Projects]\nproject0 = " + project + "\n");
    start_program({});
    ASSERT_TRUE(alive()) << log();

    // The cards of the Home section: the recent example, then under "Start
    // From" the templates, each a picture once its preview is read (the
    // example's sheet is made as the templates' are). Across the example's
    // card and across the first row of templates the pictures show far
    // more than the panel's and the cards' few flat colours.
    int picture_row = 250;
    const auto row = [&] { return pixels(300, picture_row, window_w - 320, 1); };
    const auto colours = [&] {
        const std::vector<int64_t> r = row();
        return std::set<int64_t>(r.begin(), r.end()).size();
    };
    EXPECT_TRUE(wait_for([&] { return colours() > 60; }, 20s)) << "the example's card: " << colours();
    picture_row = 550;
    EXPECT_TRUE(wait_for([&] { return colours() > 60; }, 20s)) << colours();
    // The sprite sheets play: the pointer's move keeps frames coming, and
    // a few tenths of a second later the same row shows other frames.
    move(150, 450);
    std::this_thread::sleep_for(100ms);
    const std::vector<int64_t> before = row();
    std::this_thread::sleep_for(400ms);
    EXPECT_NE(row(), before) << "the previews do not play";
    screenshot("home_screen");
    ASSERT_TRUE(alive()) << log();

    // Presets: the generated presets, by name, under the tag filter, with
    // their pictures in the first row of cards.
    ASSERT_EQ(click(89, 183), 0);
    picture_row = 330;
    EXPECT_TRUE(wait_for([&] { return colours() > 60; }, 10s)) << colours();
    screenshot("home_screen_presets");
}

}  // namespace
