// Import nodes loading real OBJ files through the asset library, uploaded and
// transformed on llvmpipe, and removed again.
#include "gpu_fixture.hpp"

#include "nodes/node_import.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "pyrelith_simulator/models/import_assets.hpp"
#include "pyrelith_simulator/models/model_arena.hpp"
#include "qam/qam.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace pyrelith_simulator {
namespace {
namespace import_assets_gpu_test {

const char* const cube_obj =
    "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
    "f 1 3 2\nf 1 4 3\nf 5 6 7\nf 5 7 8\nf 1 2 6\nf 1 6 5\nf 4 8 7\nf 4 7 3\nf 1 5 8\nf 1 8 4\nf 2 3 7\nf 2 7 6\n";

class ImportAssetGpu : public pyr_test::Simulator_Test {
protected:
    pyr_test::Temp_Dir tmp;
    qts::Context tasks;
    qio::Context files;
    qam::Context assets_lib;
    Import_Asset_Map assets;
    nodes::Node_Import node;

    void SetUp() override {
        Simulator_Test::SetUp();
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        files.sys_mount = qio::mount_unlocked(files, "sys", {qio::Mount_Flag::READ}, qio::MOUNT_SYS, {});
        ASSERT_TRUE(files.sys_mount);
        ASSERT_TRUE(qam::init(assets_lib, &tasks, &files));
        ctx->qam_ctx = &assets_lib;
        ctx->sim_ctx.voxel_size = 1;
        arena_init(ctx->sim_ctx.model_arena);
        node.id = 5;
    }
    void TearDown() override {
        import_assets_clear(assets);
        nodes::set_imported_models({});
        qam::fini(assets_lib);
        EXPECT_TRUE(assets_lib.leaked.empty()) << "every read handle was released";
        qio::fini(files);
        qts::fini(tasks);
        Simulator_Test::TearDown();
    }
    // Polls the asset once per "frame" until its read has been consumed.
    bool update_until_consumed(Asset* a) {
        for (int i = 0; i < 5000; ++i) {
            if (asset_update(a)) return true;
            if (!a->resource) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the read never finished";
        return false;
    }
};

TEST_F(ImportAssetGpu, ObjModelIsUploadedTransformedAndRemoved) {
    pyr_test::write_file(tmp / "cube.obj", cube_obj);
    node.filename = tmp / "cube.obj";
    import_node_reimport(*ctx, assets, node);
    Asset* a = import_node_get_asset(assets, node);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->model_index, 0);
    EXPECT_EQ(uploaded_model_slot(node), -1) << "not before the read has finished";
    ASSERT_TRUE(update_until_consumed(a)) << a->error;
    EXPECT_TRUE(a->error.empty()) << a->error;
    EXPECT_EQ(uploaded_model_slot(node), 0) << "the node types see the uploaded model";

    const auto range = transformed_model(*ctx, 0);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->first_vertex, 0);
    EXPECT_EQ(range->vertex_count, 36) << "12 triangles, expanded";
    EXPECT_EQ(range->bounds.min_extent, (f32x3{-1, -1, -1}));
    EXPECT_EQ(range->bounds.max_extent, (f32x3{1, 1, 1}));

    Model* m = ctx->sim_ctx.models[0];
    m->curr_mat = nodes::mat4_identity();
    m->curr_mat[12] = 4;  // placed 4 units along x
    m->prev_mat = m->curr_mat;
    do_update_animations(*ctx, 0);
    do_transform_models(*ctx);
    std::vector<Transformed_Vertex> out(36);
    glGetNamedBufferSubData(ctx->sim_ctx.ssbo_transformed_vertices, 0, 36 * 64, out.data());
    // The first triangle is corners 1, 3, 2 of the file.
    const f32x3 first[3] = {{-1, -1, -1}, {1, 1, -1}, {1, -1, -1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(out[static_cast<size_t>(i)].position_normal_x[0], first[i][0] + 4, 1e-5);
        EXPECT_NEAR(out[static_cast<size_t>(i)].position_normal_x[1], first[i][1], 1e-5);
        EXPECT_NEAR(out[static_cast<size_t>(i)].position_normal_x[2], first[i][2], 1e-5);
    }

    assets.erase(node.id);
    asset_unimport(a);
    node.asset = nullptr;
    EXPECT_EQ(ctx->sim_ctx.models[0], nullptr);
    ASSERT_EQ(ctx->sim_ctx.model_arena.regions.size(), 1u);
    EXPECT_TRUE(ctx->sim_ctx.model_arena.regions[0].free) << "the range is given back";
    EXPECT_EQ(nodes::find_imported_model(0)->uploaded, false);
}

TEST_F(ImportAssetGpu, ObjWithBadIndicesIsRefusedWithAStatus) {
    pyr_test::write_file(tmp / "bad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 9\n");
    node.filename = tmp / "bad.obj";
    import_node_reimport(*ctx, assets, node);
    Asset* a = import_node_get_asset(assets, node);
    EXPECT_FALSE(update_until_consumed(a));
    EXPECT_EQ(a->resource, nullptr);
    EXPECT_FALSE(a->uploaded);
    EXPECT_NE(a->error.find("bad.obj"), std::string::npos) << a->error;
    // The reader's own reason: the line and what is wrong in it.
    EXPECT_NE(a->error.find("could not be read: the file is damaged: line 4: position index 9 is out of range (3 read "
                            "so far) (MALFORMED)"),
              std::string::npos)
        << a->error;
    EXPECT_EQ(a->model_index, -1) << "the slot is given back";
    EXPECT_EQ(ctx->sim_ctx.models[0], nullptr);
    EXPECT_TRUE(ctx->sim_ctx.model_arena.regions.empty()) << "nothing was reserved";
    EXPECT_FALSE(asset_update(a)) << "a refused file is not taken over later";
}

// Vertices that are not finite numbers (written as such, or past the float
// range) are refused with the reason: a model's bounds, and the transforms
// fitted to them, must stay finite.
TEST_F(ImportAssetGpu, ObjWithNonFiniteVerticesIsRefusedWithAReason) {
    for (const char* value : {"nan", "-inf", "1e308"}) {
        SCOPED_TRACE(value);
        pyr_test::write_file(tmp / "odd.obj", std::string("v 0 0 0\nv 1 0 0\nv 1 1 ") + value + "\nf 1 2 3\n");
        node.filename = tmp / "odd.obj";
        import_node_reimport(*ctx, assets, node);
        Asset* a = import_node_get_asset(assets, node);
        EXPECT_FALSE(update_until_consumed(a));
        EXPECT_FALSE(a->uploaded);
        EXPECT_NE(a->error.find("odd.obj"), std::string::npos) << a->error;
        EXPECT_NE(a->error.find("vertex 2 at a position that is not a finite number"), std::string::npos) << a->error;
        EXPECT_EQ(ctx->sim_ctx.models[0], nullptr);
        EXPECT_TRUE(ctx->sim_ctx.model_arena.regions.empty()) << "nothing was reserved";
    }
}

// A file that cannot be a model says why, not just that it failed: a
// missing file (also under a "directory" that is a file), a FIFO, a
// directory and a device (never opened) and an empty file as what they are,
// a format nothing reads, a file cut short (at
// the line the reader stopped), points without faces (as what they are, not
// as damage), a picture (whatever its name says) as what it is.
TEST_F(ImportAssetGpu, FailedFilesSayWhatIsWrongWithThem) {
    const std::string fifo = tmp / "pipe.fbx";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    pyr_test::write_file(tmp / "empty.obj", "");
    pyr_test::write_file(tmp / "notes.txt", "Smoke rises from the burning fuel and cools as it spreads.\n");
    // Cut inside the second vertex: faces only ever come after the vertices
    // they name, so a cut among them leaves a smaller, whole model.
    pyr_test::write_file(tmp / "cut.obj", std::string(cube_obj).substr(0, 19));
    pyr_test::write_file(tmp / "points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    pyr_test::write_file(tmp / "picture.png", png);
    pyr_test::write_file(tmp / "picture.obj", png);
    struct Case {
        std::string path, why;
    } cases[] = {
        {tmp / "missing.fbx", "the file does not exist"},
        {tmp / "notes.txt/model.obj", "the file does not exist"},
        {fifo, "could not be read: it is a pipe (FIFO), not a file"},
        {tmp.path().string(), "could not be read: it is a directory, not a file"},
        {"/dev/zero", "could not be read: it is a device, not a file"},
        {tmp / "empty.obj", "could not be read: the file is empty"},
        {tmp / "notes.txt", "not an FBX, Alembic or OBJ file"},
        {tmp / "cut.obj", "could not be read: the file is damaged: line 2: malformed 'v' line (MALFORMED)"},
        {tmp / "points.obj", "could not be read: it holds 3 vertices and no faces: there is no mesh to import"},
        {tmp / "picture.png", "could not be read: it is a PNG file, not an FBX, Alembic or OBJ file"},
        {tmp / "picture.obj", "could not be read: it is a PNG file, not an FBX, Alembic or OBJ file"},
    };
    for (const Case& c : cases) {
        node.filename = c.path;
        import_node_reimport(*ctx, assets, node);
        Asset* a = import_node_get_asset(assets, node);
        ASSERT_NE(a, nullptr);
        if (a->resource) {
            EXPECT_FALSE(update_until_consumed(a)) << c.path;
        }
        EXPECT_FALSE(a->uploaded) << c.path;
        EXPECT_NE(a->error.find(c.why), std::string::npos) << c.path << ": " << a->error;
        EXPECT_NE(a->error.find(c.path), std::string::npos) << a->error;
    }
}

// A model past the device's storage-block limit (here a fake limit smaller
// than the cube's 36 expanded vertices need) is refused before any buffer is
// made: the node's asset carries the reason, the slot is given back, and a
// cube that fits still loads afterwards.
TEST_F(ImportAssetGpu, ModelPastTheStorageBlockLimitIsRefusedWithAStatus) {
    pyr_test::write_file(tmp / "cube.obj", cube_obj);
    node.filename = tmp / "cube.obj";
    ctx->limits.max_storage_block_bytes = 1024;  // 36 vertices need 2880 bytes
    const uint32_t transformed_before = ctx->sim_ctx.ssbo_transformed_vertices;
    import_node_reimport(*ctx, assets, node);
    Asset* a = import_node_get_asset(assets, node);
    EXPECT_FALSE(update_until_consumed(a));
    ASSERT_NE(node.asset, nullptr);
    EXPECT_NE(node.asset->error.find("cube.obj"), std::string::npos) << node.asset->error;
    EXPECT_NE(node.asset->error.find("too large for this device"), std::string::npos) << node.asset->error;
    EXPECT_NE(node.asset->error.find("need 2880 bytes in one storage block and the device allows 1024 bytes"),
              std::string::npos)
        << node.asset->error;
    EXPECT_EQ(a->model_index, -1) << "the slot is given back";
    EXPECT_EQ(ctx->sim_ctx.models[0], nullptr);
    EXPECT_TRUE(ctx->sim_ctx.model_arena.regions.empty()) << "nothing was reserved";
    EXPECT_EQ(ctx->sim_ctx.ssbo_transformed_vertices, transformed_before) << "no transformed-vertex buffer was made";

    ctx->limits.max_storage_block_bytes = 4096;
    import_node_reimport(*ctx, assets, node);
    a = import_node_get_asset(assets, node);
    ASSERT_TRUE(update_until_consumed(a)) << a->error;
    EXPECT_TRUE(node.asset->error.empty()) << node.asset->error;
    EXPECT_EQ(uploaded_model_slot(node), 0);
}

TEST_F(ImportAssetGpu, RemovingAnAssetWhileItsReadIsInFlight) {
    pyr_test::write_file(tmp / "cube.obj", cube_obj);
    node.filename = tmp / "cube.obj";
    for (int i = 0; i < 8; ++i) import_node_reimport(*ctx, assets, node);  // each unimports the one before
    Asset* a = import_node_get_asset(assets, node);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->model_index, 0);
    EXPECT_EQ(ctx->sim_ctx.assets.size(), 1u);
    // TearDown releases the last one while it may still be reading; the
    // library then reports no handle left behind.
}

}  // namespace import_assets_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
