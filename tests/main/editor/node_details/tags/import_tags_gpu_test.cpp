// The Import node's rows with a model really loaded on llvmpipe: a mesh file
// chosen in the file box is read on the task system by the frames'
// Import-node update, and the mask, control and fit rows then work on the
// uploaded model.

#include "node_details/tags/import_tags_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/shell/post_frame.hpp"
#include "nodes/imported_model.hpp"
#include "nodes/node_import.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader_programs.hpp"
#include "pyrelith_simulator/models/model_arena.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"
#include "support/gl_harness.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {
namespace import_tags_gpu_test {

namespace ps = pyrelith_simulator;

// Draws the tag rows against a real simulator context, so an asset chosen in a row can be read,
// uploaded and used by the other rows. The order matters at both ends: a GL context must be
// current before programs are made, and the project must go before the simulator does.
class Import_Tags_Gpu : public main_test::Tag_Frames {
protected:
    void SetUp() override {
        Tag_Frames::SetUp();
        std::string error;
        // A failure here skips the test body but still runs TearDown, which therefore has to cope
        // with no simulator having been installed.
        ASSERT_TRUE(pyr_test::gl_make_current(&error)) << error;
        auto sim = std::make_unique<ps::Context>();
        // Programs and their default mapping share one index, the program type, so every type gets
        // its program before the context is used.
        for (size_t i = 0; i < ps::program_type_count; ++i)
            sim->programs[i] = ps::make_program(ps::default_program_mapping[i]);
        // The simulator borrows the app's own asset service, so an import started by the app and
        // the simulator work on the same assets.
        sim->qam_ctx = &app->services.assets;
        sim->sim_ctx.voxel_size = 1;
        // The arena is set up while the context is still local; the app receives the simulator
        // only once it is complete.
        ps::arena_init(sim->sim_ctx.model_arena);
        app->gpu.simulator = std::move(sim);
    }
    void TearDown() override {
        app->session.project.reset();  // unimports the assets while the simulator lives
        // Replaces the installed model set with an empty one, so nothing from this test's
        // simulator is left for the next test.
        nodes::set_imported_models({});
        Tag_Frames::TearDown();
    }
};

// Follows one node from the file box to its pivot. Each stage needs the one before it: the masks,
// pins and pivot all read the model that the loading loop produced.
TEST_F(Import_Tags_Gpu, ChosenFileLoadsAcrossFramesAndItsMeshesFeedMasksPinsAndPivot) {
    const std::filesystem::path file = std::filesystem::path(tmp / "home") / "tri.obj";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a row can open it. The triangle spans 0..2 in x and 0..4 in y and is flat in z.
    std::ofstream(file) << "v 0 0 0\nv 2 0 0\nv 2 4 0\nf 1 2 3\n";
    auto* node = graph::new_node<nodes::Node_Import>(app->services.registry);
    for (int64_t i = 0; i < node->info->parameter_count; ++i) graph::set_parameter_to_default(*node, i);
    node->on = true;
    graph::add_node_without_selecting(*app->session.project->graph, node);
    node->mask_modes[0] = nodes::Model_Mask_Mode::Meshes;

    // The answer has to be queued before the click, because the browse button asks the scripted
    // chooser for it.
    main_test::chooser_script.answers.push_back(file.string());
    const auto file_row = via_tag(node, "#import_file");
    draw(file_row);
    // The draw just before this set start, from which the sweep is measured: five heights, 4 to 20
    // pixels down, in steps of 8 pixels across.
    ASSERT_TRUE(click(
        file_row, [](qui::Context& ctx) { return qui::get_id_string(ctx, "#####browse"); }, start.x,
        start.x + 890, start.y + 4, start.y + 20));
    EXPECT_EQ(node->filename, file.string());

    // The read runs on a worker; each frame only looks whether it is done.
    const auto* asset = static_cast<const ps::Asset*>(node->asset);
    // Ends on upload or on failure, whichever comes first. With 1 ms of sleep in each unfinished
    // round, the limit of 5000 rounds gives the worker at least about five seconds.
    for (int i = 0; i < 5000 && !(asset && asset->uploaded) && !node->failed; ++i) {
        pyrelith::import_nodes_update(*app);
        draw(file_row);
        // The asset is read again after each update, since the update may be what gives the node
        // its asset.
        asset = static_cast<const ps::Asset*>(node->asset);
        if (!(asset && asset->uploaded)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checked before the asset, so a failed load reports the node's error text and not just a null
    // pointer.
    ASSERT_FALSE(node->failed) << node->error;
    ASSERT_NE(asset, nullptr);
    ASSERT_TRUE(asset->uploaded);
    // The range is proven before the index is cast to size_t and used on the model table; a
    // negative slot would become a huge index.
    ASSERT_TRUE(asset->model_index >= 0 && asset->model_index < ps::max_models);
    const ps::Model* model = app->gpu.simulator->sim_ctx.models[size_t(asset->model_index)];
    ASSERT_NE(model, nullptr);
    ASSERT_FALSE(model->meshes.empty());

    // The first draw of the mask gives every mesh an entry.
    draw(via_tag(node, "#mask0"));
    ASSERT_EQ(node->mask_meshes[0].size(), model->meshes.size());
    for (const auto& mesh : model->meshes) EXPECT_EQ(node->mask_meshes[0].count(mesh.id), 1u);

    // Ticking the first mesh of "#control" gives it an output pin.
    const auto control = via_tag(node, "#control");
    draw(control);
    // Top of the mesh list: the bone selector above it takes its search row, a list of 200 units
    // and one spacing.
    const int32_t below_bones = start.y + d.ui().style.size(qui::Size_Id::Height) +
                                qui::unit_to_i32(d.ui(), qui::Unit(200)) +
                                d.ui().style.size(qui::Size_Id::Spacing_Y);
    // Both x limits are the same, so only the column at 240 is probed, every 4 pixels downwards.
    ASSERT_TRUE(click(
        control,
        [](qui::Context& ctx) {
            // Rebuilds the id scope of the check box: the mesh list, its selector, then the item
            // index. Each push needs its pop, or the ids of everything drawn afterwards change.
            qui::push_id_string(ctx, "#meshes");
            qui::push_id_raw(ctx, qui::get_id_string(ctx, "#selector"));
            qui::push_id_raw(ctx, qui::get_id_int(ctx, 0));
            const uint64_t id = qui::get_id_string(ctx, "");
            qui::pop_id(ctx);
            qui::pop_id(ctx);
            qui::pop_id(ctx);
            return id;
        },
        start.x + 240, start.x + 240, below_bones, below_bones + 320));
    // Pins are recorded by position in the model's mesh list, unlike the masks, which use mesh
    // ids.
    EXPECT_EQ(node->mesh_indices, (std::vector<int64_t>{0}));
    EXPECT_EQ(node->mesh_pins.size(), 1u);

    // "Auto pivot" centres the pivot on the model's bounds.
    const auto fit = via_tag(node, "#scale_and_center_to_fit_and_auto_pivot");
    draw(fit);
    ASSERT_TRUE(click(
        fit, [](qui::Context& ctx) { return qui::get_id_string(ctx, "Auto pivot"); }, start.x, start.x + 890,
        start.y + 4, start.y + 20));
    // The first operand is widened to double, so the sum is not rounded to float and the narrow
    // tolerance holds.
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(node->curr_xform.pivot[size_t(a)],
                    -(double(model->bounds.min_extent[a]) + model->bounds.max_extent[a]) / 2, 1e-9);
    // Rules out a pass in which both the pivot and the centre are zero.
    EXPECT_NE(node->curr_xform.pivot, (std::array<double, 3>{0, 0, 0}));
}

}  // namespace import_tags_gpu_test
}  // namespace

#include "main/editor/node_details/tags/node_selector.hpp"
#include "qui/window.hpp"
#include "toolkit_gl_fixture.hpp"

namespace {
namespace import_tags_gpu_test {

// The surface has the same size as the window drawn on it, so window positions can be used
// directly as pixel positions.
class Node_Selector_Picture : public qui_test::Toolkit_Gl_Fixture<560, 320> {
protected:
    // Set in the constructor because that runs before the fixture's SetUp.
    Node_Selector_Picture() { load_style_fonts_ = true; }
};

TEST_F(Node_Selector_Picture, FilteredListStripesMatchesAndHighlightsTheSearchText) {
    std::vector<pyrelith::node_details::Node_Selector_Item> items = {
        {"Hips", false},      {"Spine", true},     {"Left_Arm", true}, {"Left_Forearm", false},
        {"Right_Arm", false}, {"Head", false},     {"armature", true}, {"Right_Hand", false},
    };
    const auto draw = [&](std::string_view search) {
        return [&items, search](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Selector", {0, 0}, {560, 320}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
            // Writes the search text straight into the state the selector reads, under the same id
            // and in the same scope, before the selector is drawn. No typing is needed, and each
            // frame sets it again.
            qui::get_owned_state<std::string>(ctx, qui::get_id_string(ctx, "#node_selector_search")) =
                std::string(search);
            pyrelith::node_details::node_selector(ctx, items);
            qui::end_window(ctx);
        };
    };
    frames(3, draw(""), "node_selector_all.png");
    // The first two rows: one striped, one not.
    const int32_t h = ui_->style.size(qui::Size_Id::Height), spacing = ui_->style.size(qui::Size_Id::Spacing_Y);
    const int32_t row = ui_->style.size(qui::Size_Id::Menu_Item_Height);
    const int32_t pad = ui_->style.size(qui::Size_Id::Content_Padding_Y);
    // The window has no title, so the list starts after the content padding, the search row and
    // one spacing.
    const int32_t list_top = pad + h + spacing;
    // Samples the middle of rows 0 and 1 at x 400, where both rows show their background.
    const qui_test::Pixel even = at(400, list_top + row / 2), odd = at(400, list_top + row + row / 2);
    EXPECT_NE(even.sum(), odd.sum()) << "every other matching row is striped";

    frames(3, draw("arm"), "node_selector_arm.png");
    // Four matches (Left_Arm, Left_Forearm, Right_Arm, armature): the third
    // row is striped, the fifth would be on an unfiltered list but is empty.
    const qui_test::Pixel third = at(400, list_top + 2 * row + row / 2), fifth = at(400, list_top + 4 * row + row / 2);
    // Row 2 must have the shade of row 0, so the stripes follow the rows shown by the filter.
    EXPECT_EQ(third.sum(), even.sum());
    EXPECT_EQ(fifth.sum(), odd.sum());

    // None of the eight names contains this text, so the list is drawn without rows.
    frames(3, draw("zebra"), "node_selector_none.png");
}

}  // namespace import_tags_gpu_test
}  // namespace
