// The real program under Xvfb with openbox, driven by xdotool: the example
// project at 16³ is exported from the command line, its frames are put
// where the project's Render node writes them, and the viewport's Export
// tab plays them back (screenshots are left in the test artefact folder).
// Skipped when Xvfb, openbox or xdotool is missing.

#include "editor/window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {
namespace export_tab_xvfb_test {

namespace fs = std::filesystem;

void keep_artifact(const std::string& file, const std::string& name) {
    fs::create_directories(pyr_test::artifact_dir());
    fs::copy_file(file, pyr_test::artifact_dir() + "/" + name, fs::copy_options::overwrite_existing);
}

class Export_Tab_Xvfb : public main_test::Window_Xvfb {
protected:
    Export_Tab_Xvfb() { launches_program_ = true; }
    void SetUp() override {
        main_test::Window_Xvfb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        make_example(project, 16, 12, 96, 64);
    }
    void start_program() {
        // The Export tab is reached by the command an editor export performs
        // when it ends, bound to a key here.
        write_config(60, 40, 1000, 640, {}, "[Shortcuts]\nf9 = switch-tab-to-export\n");
        Window_Xvfb::start_program({project});
    }

    std::string project = tmp / "example.pyrel";
};

TEST_F(Export_Tab_Xvfb, PlaysBackTheFramesOfARealExport) {
    // The command-line export writes the example's Render node frames.
    const std::string out = tmp / "out";
    const pyr_test::Child_Result exported =
        pyr_test::run_program({program, "--export-image", out, project},
                              {"LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2", "HOME=" + data, "XDG_DATA_HOME=" + data},
                              tmp / "export.txt");
    ASSERT_EQ(exported.status, 0) << exported.output;
    // ...into the folder the project's Render node names, under its names.
    const std::string images = tmp / "export/images";
    fs::create_directories(images);
    int copied = 0;
    for (const auto& e : fs::directory_iterator(out + "/ExportImage_0")) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with("output_")) continue;
        fs::copy_file(e.path(), images + "/example_" + name.substr(7));
        ++copied;
    }
    ASSERT_EQ(copied, 12);
    keep_artifact(images + "/example_00005.png", "export_tab_source_5.png");

    start_program();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return s.title == "example.pyrel - Pyrelith"; }))
        << seen();
    ASSERT_TRUE(keys_seen({"F9"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) {
        const main_test::Shown* tab = s.widget("Export");
        return tab && tab->has("selected");
    })) << "the Export tab is not shown\n" << seen();
    // Frame 5: step with the full stop key from the start, each key seen
    // by a frame of its own.
    ASSERT_TRUE(keys_seen({"shift+comma"})) << seen();
    const auto frame_shown = [](int64_t n) {
        return [n](const main_test::Frame_State& s) {
            const main_test::Shown* box = s.widget("#current_frame");
            return box && box->has("value=" + std::to_string(n));
        };
    };
    ASSERT_TRUE(wait_state(frame_shown(0))) << seen();
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(keys_seen({"period"})) << seen();
        ASSERT_TRUE(wait_state(frame_shown(i))) << "frame " << i << "\n" << seen();
    }
    ASSERT_TRUE(frames_pass(2)) << seen();
    EXPECT_FALSE(screenshot("export_tab_frame_5").empty());
    // Playing back.
    ASSERT_TRUE(keys_seen({"space"})) << seen();
    EXPECT_TRUE(wait_state([&](const main_test::Frame_State& s) { return !frame_shown(5)(s); })) << "no playback\n"
                                                                                                   << seen();
    EXPECT_FALSE(screenshot("export_tab_playing").empty());
    ASSERT_TRUE(alive()) << log();
    keys({"ctrl+q"});
    EXPECT_EQ(wait_exit(main_test::long_wait), 0) << log();
}

}  // namespace export_tab_xvfb_test
}  // namespace
