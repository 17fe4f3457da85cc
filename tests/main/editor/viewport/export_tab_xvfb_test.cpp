// The real program under Xvfb with openbox, driven by xdotool: the example
// project at 16³ is exported from the command line, its frames are put
// where the project's Render node writes them, and the viewport's Export
// tab plays them back (screenshots are left in the test artefact folder).
// Skipped when Xvfb, openbox or xdotool is missing.

#include "editor/window_xvfb_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::wait_for;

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
        write_config(60, 40, 1100, 700, {}, "[Shortcuts]\nf9 = switch-tab-to-export\n");
        Window_Xvfb::start_program({project});
    }

    std::string project = tmp / "example.pyrel";
};

TEST_F(Export_Tab_Xvfb, PlaysBackTheFramesOfARealExport) {
    // The command-line export writes the example's Render node frames.
    const std::string out = tmp / "out";
    const pyr_test::Child_Result exported =
        pyr_test::run_program({program, "--export-image", out, project},
                              {"LIBGL_ALWAYS_SOFTWARE=1", "LP_NUM_THREADS=2", "MESA_GL_VERSION_OVERRIDE=4.6",
                               "MESA_GLSL_VERSION_OVERRIDE=460", "HOME=" + data, "XDG_DATA_HOME=" + data},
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
    ASSERT_TRUE(wait_for([&] { return title() == "example.pyrel - Pyrelith"; }, 30s)) << title();
    std::this_thread::sleep_for(2s);
    xdo({"mousemove", "--window", id_, "10", "10"});
    xdo({"key", "F9"});
    std::this_thread::sleep_for(3s);
    // Frame 5: step with the full stop key from the start.
    xdo({"key", "shift+comma"});
    std::this_thread::sleep_for(500ms);
    for (int i = 0; i < 5; ++i) {
        xdo({"key", "period"});
        std::this_thread::sleep_for(400ms);
    }
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(screenshot("export_tab_frame_5").empty());
    // Playing back.
    xdo({"key", "space"});
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(screenshot("export_tab_playing").empty());
    ASSERT_TRUE(alive()) << log();
    xdo({"key", "ctrl+q"});
    ASSERT_TRUE(wait_for([&] { return !alive(); }, 60s)) << log();
    EXPECT_EQ(exit_status_, 0) << log();
}

}  // namespace
