// The "Export Variations" window in the real main window on Xvfb with
// llvmpipe: the example project at 16³ exports two variations of its Render
// node, started by a click on the window's button, with a project copy per
// variation; the frames and the copies are checked on disk (PNG frames by
// ImageMagick, copies by opening them as projects). Screenshots of the
// window are left in the test artefact folder. Skipped when Xvfb or openbox
// is missing.

#include "editor/window_xvfb_fixture.hpp"

#include "graph/context.hpp"
#include "main/export/variation.hpp"
#include "main/project/project.hpp"
#include "nodes/node_render.hpp"
#include "support/child.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Export_Variations_Xvfb : public main_test::Window_Xvfb {};

std::vector<std::string> files_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Export_Variations_Xvfb, TwoVariationsStartedFromTheWindow) {
    const std::string project = tmp / "smoke.pyrel";
    make_example(project, 16, 2, 32, 24);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pyrelith::open_project_internal(app, project));
    app.session.project->playing = false;
    app.preferences.export_warn_on_overwrite = false;

    // The Render node names its frames by variation; the VDB Export node is left out.
    pyrelith::Variation_Export_Config& config = app.export_session.variation_config;
    nodes::Node_Render* render = nullptr;
    for (graph::Node* n : app.session.project->graph->nodes) {
        if (auto* r = graph::node_cast<nodes::Node_Render>(n))
            render = r;
        else if (n->info && n->info->exporter)
            config.excluded_nodes.insert(n->id);
    }
    ASSERT_NE(render, nullptr);
    render->filename = "v$(variation)_#####";
    config.total_variations = 2;
    config.save_project_copies = true;
    config.project_copy_directory = (tmp / "copies").string();
    config.project_copy_filename = "copy_$(variation)";

    app.preferences.open_window = "Export Variations";
    steps_for(800ms);
    qui::Context& ui = *ctx_->ui;
    const uint64_t win = qui::hash_label("Export Variations", qui::fnv1a64_offset_basis);
    ASSERT_TRUE(ui.window_state.contains(win));
    const qui::Window& w = *ui.window_state.at(win);
    ASSERT_TRUE(w.open);
    EXPECT_FALSE(screenshot("export_variations_window").empty());

    // The export button is the bottom row's rightmost cell.
    const uint64_t button = qui::hash_label("Export Variations", win);
    bool hovered = false;
    for (int dy = 20; dy <= 40 && !hovered; dy += 5) {
        move(w.rect.x + w.rect.w - 60, w.rect.y + w.rect.h - dy);
        hovered = steps_until([&] { return ui.hover_id == button; }, 300ms);
    }
    ASSERT_TRUE(hovered) << "the export button under the pointer";
    click();
    ASSERT_TRUE(steps_until([&] { return app.export_session.variations.running; }, 5s)) << "the series started";
    EXPECT_FALSE(w.open) << "the window closes once the series has started";
    ASSERT_TRUE(steps_until([&] { return !app.export_session.variations.running; }, 120s)) << "the series ended";
    steps_for(300ms);

    const std::vector<std::string> frames = files_in(tmp / "export/images");
    EXPECT_EQ(frames, (std::vector<std::string>{"v1_00000.png", "v1_00001.png", "v2_00000.png", "v2_00001.png"}));
    for (const std::string& f : frames) {
        const pyr_test::Child_Result id = pyr_test::run_program(
            {"/usr/bin/identify", "-format", "%w %h", (tmp / "export/images" / f).string()}, {}, tmp / "identify.txt");
        EXPECT_EQ(id.status, 0) << f;
        EXPECT_EQ(id.output, "32 24") << f;
    }
    if (!frames.empty()) {
        fs::create_directories(pyr_test::artifact_dir());
        fs::copy_file(tmp / "export/images" / frames.back(), pyr_test::artifact_dir() + "/export_variations_v2.png",
                      fs::copy_options::overwrite_existing);
    }

    // One project copy per variation, each a project that opens.
    EXPECT_EQ(files_in(tmp / "copies"), (std::vector<std::string>{"copy_1.pyrel", "copy_2.pyrel"}));
    ASSERT_TRUE(pyrelith::open_project_internal(app, (tmp / "copies/copy_2.pyrel").string()));
    size_t render_nodes = 0;
    for (graph::Node* n : app.session.project->graph->nodes) render_nodes += graph::node_cast<nodes::Node_Render>(n) != nullptr;
    EXPECT_EQ(render_nodes, 1u);
    EXPECT_EQ(app.export_session.variation_config.total_variations, 2) << "the copy carries the configuration";
}

}  // namespace
