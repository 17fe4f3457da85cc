// Import-node reloads once per frame on llvmpipe: a node's OBJ file is
// loaded, kept while loading and attached when done; a failed file marks the
// node and is not retried; FIFOs are refused; an asset whose node is gone
// (deleted, or its graph replaced by undo) is removed, while a node that
// comes back with the same id keeps it.

#include "shell_fixture.hpp"

#include "gpu_fixture.hpp"

#include "graph/context.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/imported_model.hpp"
#include "nodes/node_import.hpp"
#include "pyrelith_simulator/models/model_arena.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {
namespace import_reload_gpu_test {

namespace ps = pyrelith_simulator;

const char* const triangle_obj = "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 3\n";

class ImportReload : public pyr_test::Simulator_Test {
protected:
    void SetUp() override {
        Simulator_Test::SetUp();
        std::filesystem::create_directories(tmp / "exe");
        main_test::start_services(*app, tmp / "exe", tmp / "exe");
        ctx->qam_ctx = &app->services.assets;
        ctx->sim_ctx.voxel_size = 1;
        ps::arena_init(ctx->sim_ctx.model_arena);
        app->gpu.simulator = std::move(ctx);
        pyrelith::new_project_internal(*app, false);
    }
    void TearDown() override {
        app->session.project.reset();  // unimports what is left
        nodes::set_imported_models({});
        ctx = std::move(app->gpu.simulator);
        main_test::stop_services(*app);
        Simulator_Test::TearDown();
    }
    nodes::Node_Import* add_import(const std::string& file) {
        auto* n = graph::new_node<nodes::Node_Import>(app->services.registry);
        n->filename = file;
        n->on = true;
        graph::add_node_without_selecting(*app->session.project->graph, n);
        return n;
    }
    // Frames until every node's asset has been taken over or has failed.
    void frames_until_settled(std::initializer_list<nodes::Node_Import*> list) {
        for (int i = 0; i < 5000; ++i) {
            pyrelith::import_nodes_update(*app);
            bool loading = false;
            for (nodes::Node_Import* n : list) {
                const auto* a = static_cast<const ps::Asset*>(n->asset);
                loading = loading || (a && !a->uploaded && a->resource);
            }
            if (!loading) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the load never finished";
    }

    pyr_test::Temp_Dir tmp;
    std::unique_ptr<pyrelith::App> app = std::make_unique<pyrelith::App>();
};

TEST_F(ImportReload, LoadsFailsRefusesAndDropsAssetsOfGoneNodes) {
    pyr_test::write_file(tmp / "tri.obj", triangle_obj);
    ASSERT_EQ(::mkfifo((tmp / "pipe.obj").c_str(), 0600), 0);
    nodes::Node_Import* good = add_import(tmp / "tri.obj");
    nodes::Node_Import* missing = add_import(tmp / "missing.obj");
    nodes::Node_Import* pipe = add_import(tmp / "pipe.obj");

    pyrelith::import_nodes_update(*app);
    EXPECT_EQ(app->session.project->import_assets.count(good->id), 1u) << "kept while loading";
    frames_until_settled({good, missing, pipe});
    ASSERT_NE(good->asset, nullptr);
    EXPECT_TRUE(static_cast<const ps::Asset*>(good->asset)->uploaded);
    EXPECT_TRUE(missing->failed);
    EXPECT_TRUE(pipe->failed) << "a FIFO is never handed to a reader";
    EXPECT_EQ(missing->asset, nullptr);
    EXPECT_EQ(app->session.project->import_assets.size(), 1u);

    // A failed node is not retried by the frames.
    const size_t assets_before = app->gpu.simulator->sim_ctx.assets.size();
    for (int i = 0; i < 3; ++i) pyrelith::import_nodes_update(*app);
    EXPECT_TRUE(missing->failed);
    EXPECT_EQ(app->gpu.simulator->sim_ctx.assets.size(), assets_before);

    // Undo replaces every node object: the same ids find their assets (the
    // failed mark is no parameter: the restored nodes try their files again).
    ASSERT_TRUE(pyrelith::undo_commit(app->session.project->undo, *app->session.project->graph));
    const uint64_t good_id = good->id;
    const void* asset = good->asset;
    graph::Node* extra = graph::new_node(app->services.registry, app->services.registry.node_string_type_map.at("Node_Camera"));
    graph::add_node_without_selecting(*app->session.project->graph, extra);
    ASSERT_TRUE(pyrelith::undo_commit(app->session.project->undo, *app->session.project->graph));
    ASSERT_TRUE(pyrelith::undo_undo(app->session.project->undo, app->session.project->graph, -1));
    pyrelith::import_nodes_update(*app);
    nodes::Node_Import* again = nullptr;
    for (graph::Node* n : app->session.project->graph->nodes)
        if (n->id == good_id) again = graph::node_cast<nodes::Node_Import>(n);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->asset, asset);

    // Its node deleted, the asset goes and its model slot is free again.
    std::erase(app->session.project->graph->nodes, static_cast<graph::Node*>(again));
    graph::delete_node(again);
    pyrelith::import_nodes_update(*app);
    EXPECT_EQ(app->session.project->import_assets.count(good_id), 0u);
    EXPECT_EQ(app->gpu.simulator->sim_ctx.models[0], nullptr);
}

}  // namespace import_reload_gpu_test
}  // namespace
