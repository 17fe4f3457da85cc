// The "Export Variations" window of the real program on Xvfb with llvmpipe,
// driven by xdotool: the example project at 16³, configured for two
// variations of its Render node with a project copy each, opens the window
// by its command's key, and a click on the window's "Export Variations"
// button runs the series; the frames (read by ImageMagick) and the copies
// (read back as projects) are checked on disk. Screenshots of the window
// and the last frame are left in the test artefact folder. Skipped when
// Xvfb, openbox or xdotool is missing.

#include "editor/example_variations.hpp"

#include "graph/context.hpp"
#include "main/project/project.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_render.hpp"
#include "qui/style.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {
namespace export_variations_xvfb_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using main_test::files_in;
using main_test::wait_for;

class Export_Variations_Xvfb : public main_test::Variations_Xvfb {
protected:
    std::string project = tmp / "smoke.pyrel";
};

TEST_F(Export_Variations_Xvfb, TwoVariationsStartedFromTheWindow) {
    // The example at 16³ over two frames; its Render node names its frames by
    // variation, its VDB Export node is left out, two variations with copies.
    make_variations(project, {.frames = 2,
                              .width = 32,
                              .height = 24,
                              .variations = 2,
                              .copy_directory = tmp / "copies",
                              .copy_filename = "copy_$(variation)"});
    ASSERT_FALSE(HasFatalFailure());
    write_config(60, 40, 1000, 640, {}, "[Shortcuts]\nf9 = open-export-variations\n");
    start_program({project});
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) { return s.title == "smoke.pyrel - Pyrelith"; }))
        << seen();
    // The window opens by its command's key; its button, in the window,
    // starts the series.
    ASSERT_TRUE(keys_seen({"F9"})) << seen();
    ASSERT_TRUE(wait_state([](const main_test::Frame_State& s) {
        return s.widget("Export Variations", "Export Variations") != nullptr;
    })) << "no Export Variations window\n" << seen();
    EXPECT_FALSE(screenshot("export_variations_window").empty());
    ASSERT_TRUE(click_on("Export Variations", "Export Variations")) << seen();

    // Two frames per variation, each variation's copy first.
    const fs::path images = tmp / "export/images";
    ASSERT_TRUE(wait_for([&] { return files_in(images).size() >= 4 && files_in(tmp / "copies").size() >= 2; },
                         main_test::long_wait))
        << "frames " << files_in(images).size() << ", copies " << files_in(tmp / "copies").size() << "\n" << log();
    // Each variation's export says how long it took once its writes have
    // landed.
    EXPECT_TRUE(wait_for([&] { return logged("Export took") >= 2; }, main_test::long_wait)) << log();
    screenshot("export_variations_done");
    ASSERT_TRUE(alive()) << log();

    const std::vector<std::string> frames = files_in(images);
    EXPECT_EQ(frames, (std::vector<std::string>{"v1_00000.png", "v1_00001.png", "v2_00000.png", "v2_00001.png"}));
    for (const std::string& f : frames) {
        const pyr_test::Child_Result id = pyr_test::run_program(
            {"/usr/bin/identify", "-format", "%w %h", (images / f).string()}, {}, tmp / "identify.txt");
        EXPECT_EQ(id.status, 0) << f << ": " << id.output;
        EXPECT_EQ(id.output, "32 24") << f;
    }
    if (!frames.empty()) {
        fs::create_directories(pyr_test::artifact_dir());
        fs::copy_file(images / frames.back(), pyr_test::artifact_dir() + "/export_variations_v2.png",
                      fs::copy_options::overwrite_existing);
    }

    // One project copy per variation, each a project that opens and carries the configuration.
    EXPECT_EQ(files_in(tmp / "copies"), (std::vector<std::string>{"copy_1.pyrel", "copy_2.pyrel"}));
    for (const char* copy : {"copies/copy_1.pyrel", "copies/copy_2.pyrel"}) {
        app.export_session.variation_config = {};
        const pyrelith::Load_Result loaded =
            pyrelith::load_project_from_file(pyrelith::project_context(app), tmp / copy);
        ASSERT_NE(loaded.project, nullptr) << copy;
        EXPECT_EQ(app.export_session.variation_config.total_variations, 2) << copy;
        size_t render_nodes = 0;
        for (graph::Node* n : loaded.project->graph->nodes) render_nodes += graph::node_cast<nodes::Node_Render>(n) != nullptr;
        EXPECT_EQ(render_nodes, 1u) << copy;
    }
}

}  // namespace export_variations_xvfb_test
}  // namespace
