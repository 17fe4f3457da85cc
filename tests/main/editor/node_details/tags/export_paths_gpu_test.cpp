// Export Now on llvmpipe: a click on a VDB Export node's button, drawn by the
// Node Details tag handler, exports that node alone from the default scene
// at 16³, and its volumes open in OpenVDB's own tools.

#include "export/export_fixture.hpp"

#include "frame_driver.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/shell/dialog.hpp"
#include "nodes/node_export.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/window.hpp"

#include <chrono>
#include <filesystem>

namespace {
namespace export_paths_gpu_test {

namespace fs = std::filesystem;
namespace qgp = pyrelith::node_details;
using nodes::Node_Export_VDB;

// Runs a real export by way of the button. SetUp shrinks the fixture's scene, vdb_node hangs
// export nodes on its volume, and click_export_now finds and presses the button through draw. Each
// draw refreshes row_y and hovered, which the next pointer move and the press decision rely on.
class Export_Now_Gpu : public main_test::ExportGpu {
public:
    void SetUp() override {
        ExportGpu::SetUp();
        const graph::Integer count{16};
        scene.simulation->num_voxels = {count, count, count};
        scene.simulation->voxel_size = 0.8;
        scene.emitter->simple_smoke_rate = 300;
    }
    // Each call links another node to the same volume, so two nodes can both be ready to export
    // and differ only in directory.
    Node_Export_VDB* vdb_node(const std::string& dir) {
        auto* n = builder.add<Node_Export_VDB>();
        EXPECT_TRUE(builder.link(scene.volume, "VDB", n, "VDB"));
        n->directory = dir;
        n->filename = "v_#####";
        n->first_frame.value = 0;
        n->num_frames.value = 2;
        n->stride_frames.value = 1;
        return n;
    }
    // One frame drawing the node's "#export_now" tag as the panel does.
    void draw(graph::Node* node) {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Tags", {0, 0}, {900, 300}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
            // Read before the tag is drawn, because drawing it moves the layout on to a later row.
            row_y = qui::current_layout(ctx).body.y + qui::current_layout(ctx).next_row;
            qgp::Parameters_Options options = qgp::build_parameters_options(*app);
            EXPECT_TRUE(options.param_tag(&ctx, &options, node, "#export_now"));
            hovered = ctx.hover_id == qui::get_id_string(ctx, "Export Now");
            qui::end_window(ctx);
        });
    }
    // The first draw sets row_y. The pointer then sweeps the row in 5-pixel steps until a frame
    // reports the button hovered; false means no step hit it. Press and release each get a frame
    // of their own, so the widget sees both changes.
    bool click_export_now(graph::Node* node) {
        draw(node);
        const int32_t y = row_y + d.ui().style.size(qui::Size_Id::Height) / 2;
        for (int32_t x = 0; x < 880; x += 5) {
            d.move(x, y);
            draw(node);
            if (!hovered) continue;
            d.press();
            draw(node);
            d.release();
            draw(node);
            return true;
        }
        return false;
    }

    qui_test::Frame_Driver d{1000, 400};
    int32_t row_y = 0;
    bool hovered = false;
};

TEST_F(Export_Now_Gpu, ExportsThatNodeAlone) {
    // Neither folder is created here, so the check on "elsewhere" at the end can tell that nothing
    // was written for the second node.
    const std::string dir = tmp / "now", elsewhere = tmp / "elsewhere";
    Node_Export_VDB* node = vdb_node(dir);
    vdb_node(elsewhere);
    ASSERT_TRUE(click_export_now(node));
    ASSERT_TRUE(app->export_session.state.running) << app->editor.dialog_box.detail;
    EXPECT_EQ(app->export_session.state.vdb_nodes, std::vector<Node_Export_VDB*>{node});

    // The click only starts the export; the run_post_frame calls below carry it on. The time limit
    // turns a stuck export into a failed assertion instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (app->export_session.state.running && std::chrono::steady_clock::now() < deadline)
        pyrelith::run_post_frame(*app, stages);
    ASSERT_FALSE(app->export_session.state.running);
    EXPECT_FALSE(pyrelith::dialog_open(*app)) << app->editor.dialog_box.detail;
    // Two frames from 0 with stride 1 give frames 0 and 1, and "#####" pads them to five digits.
    for (const char* name : {"/v_00000.vdb", "/v_00001.vdb"}) {
        ASSERT_TRUE(fs::exists(dir + name)) << name;
        EXPECT_TRUE(main_test::vdb_ok(dir + name)) << name;
    }
    EXPECT_FALSE(fs::exists(elsewhere)) << "the other node exported nothing";

    // Again, with its files there: the start asks first.
    app->preferences.export_warn_on_overwrite = true;
    ASSERT_TRUE(click_export_now(node));
    // The question holds the start back, so no export is running while the dialog waits.
    EXPECT_FALSE(app->export_session.state.running);
    EXPECT_EQ(app->editor.dialog_box.title, "Files will be overwritten");
}

}  // namespace export_paths_gpu_test
}  // namespace
