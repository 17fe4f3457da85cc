// Import nodes and their simulator assets without a GPU: the reader chosen
// for a path, model slots and asset entries on reimport, and the two layout
// operations of the node's buttons.
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/models/import_assets.hpp"

#include "nodes/node_import.hpp"
#include "nodes/transform_control.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace pyrelith_simulator {
namespace {
namespace import_assets_test {

// The reader a suffix suggests, in any case: files from other systems often
// carry capital suffixes. (The content decides over it: tests/qam.)
TEST(ImportAsset, TheSuffixSuggestsAReaderInAnyCase) {
    struct Case {
        const char* path;
        const char* reader;
    };
    // Only the text after the last dot counts, so "model.fbx.abc" is ABC and "scene.abc.obj" is
    // OBJ. A bare "obj" has no dot and gets no reader, a longer suffix such as "objx" does not
    // match by its beginning, and the last case has a zero where the letter O would be.
    for (const Case c : {Case{"model.obj", "OBJ"}, Case{"/a/b.c.obj", "OBJ"}, Case{"x.obj", "OBJ"},
                         Case{"MODEL.OBJ", "OBJ"}, Case{"model.Obj", "OBJ"}, Case{"obj", ""}, Case{"model.fbx", "FBX"},
                         Case{"/a/b.c.fbx", "FBX"}, Case{"MODEL.FBX", "FBX"}, Case{"box.FbX", "FBX"}, Case{"fbx", ""},
                         Case{"model.fbx.abc", "ABC"}, Case{"model.obj.abc", "ABC"}, Case{"MODEL.ABC", "ABC"},
                         Case{"abc", ""}, Case{"scene.abc.obj", "OBJ"}, Case{"model.objx", ""}, Case{"modelobj", ""},
                         Case{"model.0BJ", ""}})
        EXPECT_EQ(import_reader_for_path(c.path), c.reader) << c.path;
}

class ImportAssetSlots : public ::testing::Test {
protected:
    std::unique_ptr<Context> ctx = std::make_unique<Context>();
    Import_Asset_Map assets;
    // Held by pointer so that the references node() hands out, and the node pointers tests
    // collect, stay valid when the vector grows.
    std::vector<std::unique_ptr<nodes::Node_Import>> nodes_;

    nodes::Node_Import& node(const std::string& file) {
        auto n = std::make_unique<nodes::Node_Import>();
        // Taken before the push, so the ids run 1000, 1001 and so on. They key the asset map, so
        // two nodes sharing one would share an entry; nodes are not removed from the vector, which
        // keeps the ids distinct.
        n->id = 1000 + nodes_.size();
        n->filename = file;
        nodes_.push_back(std::move(n));
        return *nodes_.back();
    }
    // The assets are cleared while ctx is still alive, since members are destroyed only after
    // TearDown. The imported-model list lives outside the fixture and is emptied so that the next
    // test does not see this one's models.
    void TearDown() override {
        import_assets_clear(assets);
        nodes::set_imported_models({});
    }
};

// Five imports compete for four model slots: the first four get slots 0 to 3, while the fifth
// still gets an asset entry, with slot -1. The later steps free one slot at a time, so the first
// free slot is known in advance: 1 after the reimport's own unimport, 2 after the deletion.
TEST_F(ImportAssetSlots, ReimportTakesFreeSlotsAndKeepsItsAssetEntry) {
    std::vector<nodes::Node_Import*> n;
    for (int i = 0; i < 5; ++i) n.push_back(&node("m" + std::to_string(i) + ".obj"));
    for (nodes::Node_Import* x : n) import_node_reimport(*ctx, assets, *x);
    Simulation_Context& sim = ctx->sim_ctx;
    ASSERT_EQ(sim.assets.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        const Asset* a = import_node_get_asset(assets, *n[i]);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->model_index, i);
        EXPECT_EQ(sim.models[static_cast<size_t>(i)]->asset, a);
        EXPECT_EQ(n[i]->asset, a) << "the node points at its asset";
        EXPECT_EQ(a->curr_anim_index, -1);
    }
    EXPECT_EQ(import_node_get_asset(assets, *n[4])->model_index, -1) << "a fifth model gets no slot";

    // Reimporting the second node: same asset entry, the first free model
    // slot (its own, freed by the unimport).
    n[1]->filename = "other.obj";
    import_node_reimport(*ctx, assets, *n[1]);
    Asset* now = import_node_get_asset(assets, *n[1]);
    EXPECT_EQ(now->path, "other.obj");
    EXPECT_EQ(sim.assets[1], now);
    EXPECT_EQ(now->model_index, 1);

    // A deleted node frees its entry and slot; the next import reuses both.
    Asset* gone = import_node_get_asset(assets, *n[2]);
    // The pointer is fetched first because the map entry is the way to look it up. Erasing the
    // entry before the unimport leaves the map without a pointer to an asset that is no longer in
    // use.
    assets.erase(n[2]->id);
    asset_unimport(gone);
    EXPECT_EQ(sim.assets[2], nullptr);
    EXPECT_EQ(sim.models[2], nullptr);
    nodes::Node_Import& fresh = node("new.obj");
    import_node_reimport(*ctx, assets, fresh);
    // The freed entry stayed in the vector as a null, and the new asset fills it instead of being
    // appended. That is why the size is still 5 at the end of the test, although six files were
    // imported under different nodes.
    EXPECT_EQ(sim.assets[2], import_node_get_asset(assets, fresh));
    EXPECT_EQ(import_node_get_asset(assets, fresh)->model_index, 2);

    // Nothing happens for an empty file name.
    nodes::Node_Import& empty = node("");
    import_node_reimport(*ctx, assets, empty);
    EXPECT_EQ(import_node_get_asset(assets, empty), nullptr);
    EXPECT_EQ(sim.assets.size(), 5u);
}

// A node whose model is uploaded with the given bounds, without a GPU.
struct Placed {
    nodes::Node_Import node{};  // zero-initialised: the test sets what it reads
    Model model;
    Asset asset;
};

// Wires p into slot 0 and the asset map by plain pointers, with p keeping ownership. p is declared
// after the context in these tests and so is destroyed first, which is why each of them sets
// models[0] back to null before it ends; otherwise the slot would point at a dead model.
void place(Context& ctx, Import_Asset_Map& assets, Placed& p, f32x3 lo, f32x3 hi) {
    p.node.id = 77;
    p.model.uploaded = true;
    p.model.bounds = {lo, hi};
    p.asset.ctx = &ctx;
    p.asset.model_index = 0;
    ctx.sim_ctx.models[0] = &p.model;
    assets[p.node.id] = &p.asset;
}

// The fit is split into a master factor and a percentage. For the 10-unit model the box allows 2 /
// 10 = 0.2, expressed as 0.1 * 200 %; for the 0.04-unit one it is 2 / 0.04 = 50, as 10 * 500 %.
// The position then brings the scaled centre to the origin: 5 * 0.2 = 1 gives -1 on each axis, and
// 0.02 * 50 = 1 gives the same.
TEST(ImportAsset, ScaleAndCenterToFitTheBox) {
    struct Case {
        const char* what;
        f32x3 lo, hi;
        float voxel_size;
        nodes::Master_Scale master;
        double scale;
        std::array<double, 3> position;
    };
    // A 2-unit box (2 voxels of 1), zero position at its centre.
    const Case cases[] = {
        {"10 units wide", {0, 0, 0}, {10, 10, 10}, 1, nodes::Master_Scale::X_0_1, 200, {-1, -1, -1}},
        {"exactly fits", {-1, -1, -1}, {1, 1, 1}, 1, nodes::Master_Scale::X_1, 100, {0, 0, 0}},
        {"small", {0, 0, 0}, {0.04f, 0.04f, 0.04f}, 1, nodes::Master_Scale::X_10, 500, {-1, -1, -1}},
    };
    for (const Case& c : cases) {
        auto ctx = std::make_unique<Context>();
        ctx->sim_ctx.num_voxels = {2, 2, 2};
        ctx->sim_ctx.voxel_size = c.voxel_size;
        ctx->sim_ctx.zero_position_in_units = {1, 1, 1};
        Import_Asset_Map assets;
        Placed p;
        place(*ctx, assets, p, c.lo, c.hi);
        import_node_scale_and_center_to_fit(*ctx, assets, p.node);
        EXPECT_EQ(p.node.curr_xform.master_scale, c.master) << c.what;
        EXPECT_NEAR(p.node.curr_xform.scale, c.scale, 1e-3) << c.what;
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(p.node.curr_xform.position[a], c.position[a], 1e-5) << c.what;
        ctx->sim_ctx.models[0] = nullptr;
    }
}

TEST(ImportAsset, LayoutWaitsForAnUploadedModel) {
    auto ctx = std::make_unique<Context>();
    ctx->sim_ctx.num_voxels = {2, 2, 2};
    ctx->sim_ctx.voxel_size = 1;
    Import_Asset_Map assets;
    Placed p;
    place(*ctx, assets, p, {0, 0, 0}, {10, 10, 10});
    // place() marks the model as uploaded, so this must come after it. The bounds remain valid and
    // would call for a change, which leaves the flag as the reason both operations do nothing.
    p.model.uploaded = false;
    const nodes::Node_Import_Transform before = p.node.curr_xform;
    import_node_scale_and_center_to_fit(*ctx, assets, p.node);
    import_node_auto_pivot(assets, p.node);
    EXPECT_EQ(p.node.curr_xform.scale, before.scale);
    EXPECT_EQ(p.node.curr_xform.pivot, before.pivot);
    EXPECT_EQ(p.node.curr_xform.position, before.position);
    ctx->sim_ctx.models[0] = nullptr;
}

// The pivot becomes the negated centre of the bounds, here -(0 + 2) / 2 = -1 per axis. Changing it
// alone would shift a rotated and scaled model, so the position has to make up the difference; the
// test checks that by following one point through both transforms.
TEST(ImportAsset, AutoPivotCentresWithoutMovingTheModel) {
    auto ctx = std::make_unique<Context>();
    Import_Asset_Map assets;
    Placed p;
    place(*ctx, assets, p, {0, 0, 0}, {2, 2, 2});
    p.node.curr_xform.rotation = {30, 0, 90};
    p.node.curr_xform.scale = 50;
    p.node.curr_xform.position = {3, 4, 5};
    // Where the transform puts a model point: scaled, then rotated, then translated.
    auto world = [](const nodes::Node_Import_Transform& x, nodes::Vec3f v) {
        const nodes::Trs t = nodes::node_import_xform_to_trs(x);
        const nodes::Vec3f r = nodes::quat_rotate(t.rotation, {v[0] * t.scale[0], v[1] * t.scale[1], v[2] * t.scale[2]});
        return nodes::Vec3f{r[0] + t.translation[0], r[1] + t.translation[1], r[2] + t.translation[2]};
    };
    // Off the centre and different on each axis, so that a wrong rotation or a swapped axis would
    // show in the result.
    const nodes::Vec3f corner{2, 0, 1};
    const nodes::Vec3f before = world(p.node.curr_xform, corner);
    import_node_auto_pivot(assets, p.node);
    EXPECT_EQ(p.node.curr_xform.pivot, (std::array<double, 3>{-1, -1, -1}));
    const nodes::Vec3f after = world(p.node.curr_xform, corner);
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(after[a], before[a], 1e-5) << a;
    ctx->sim_ctx.models[0] = nullptr;
}

// Bounds at the edge of the float range give no finite placement: the node
// keeps the transform it had instead of taking infinities or NaN.
TEST(ImportAsset, LayoutOfHugeBoundsKeepsTheTransformFinite) {
    // Close to the largest float, about 3.4e38, so a sum or difference of two such values (6e38)
    // overflows to infinity.
    constexpr float big = 3e38f;
    struct Case {
        const char* what;
        f32x3 lo, hi;
    };
    // The first case has no extent, but adding its corners overflows. The second has its centre at
    // 0, but its extent overflows. The third does so on one axis only, with ordinary values on the
    // other two.
    const Case cases[] = {
        {"both far on one side", {big, big, big}, {big, big, big}},
        {"across the whole range", {-big, -big, -big}, {big, big, big}},
        {"far on one axis", {0, 0, big}, {1, 1, big}},
    };
    for (const Case& c : cases) {
        auto ctx = std::make_unique<Context>();
        ctx->sim_ctx.num_voxels = {64, 64, 64};
        ctx->sim_ctx.voxel_size = 1;
        ctx->sim_ctx.zero_position_in_units = {32, 0, 32};
        Import_Asset_Map assets;
        Placed p;
        place(*ctx, assets, p, c.lo, c.hi);
        // A huge but finite starting scale: if it is kept, the pivot step that follows works with
        // it as well, and 3e38 times 1e30 is far past the float range.
        p.node.curr_xform.scale = 1e30;
        p.node.curr_xform.master_scale = nodes::Master_Scale::X_1;
        import_node_scale_and_center_to_fit(*ctx, assets, p.node);
        import_node_auto_pivot(assets, p.node);
        const nodes::Node_Import_Transform& x = p.node.curr_xform;
        EXPECT_TRUE(std::isfinite(x.scale)) << c.what;
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(std::isfinite(x.position[a])) << c.what << " " << a;
            EXPECT_TRUE(std::isfinite(x.pivot[a])) << c.what << " " << a;
        }
        ctx->sim_ctx.models[0] = nullptr;
    }
}

// Each kind of mask setting sits at its own index (meshes at 0, bones at 1, colours and refs at
// 2), so a copy to the wrong mask would be noticed.
TEST(ImportAsset, NodeSettingsReachTheModel) {
    nodes::Node_Import node{};  // zero-initialised: the test sets what it reads
    node.on = true;
    node.albedo = {0.25, 0.5, 1};
    node.thickness_collision = 0.1;
    node.thickness_emission = 0.3;
    node.fps = 24;
    node.mask_modes = {nodes::Model_Mask_Mode::Meshes, nodes::Model_Mask_Mode::Bones, nodes::Model_Mask_Mode::Meshes,
                       nodes::Model_Mask_Mode::Meshes};
    node.mask_meshes[0] = {{1, true}, {2, false}};
    node.mask_bones[1] = {{4, true}};
    node.mask_colors[2] = {true, false, true, false};
    node.mask_refs[2] = {0.5, 0.25, 0.125, 1};
    // The two transforms differ only in x, so element 12 of the matrices, the x translation, tells
    // current (1) from previous (0).
    node.curr_xform.position = {1, 2, 3};
    node.prev_xform.position = {0, 2, 3};
    node.render_all = true;
    node.rendered_masks = {false, true, false, false};

    Model m;
    m.masks[0].meshes[9] = true;  // stale entries are replaced
    import_node_copy_settings(m, node, true);
    EXPECT_EQ(m.albedo, (f32x3{0.25f, 0.5f, 1}));
    EXPECT_FLOAT_EQ(m.thickness_collision, 0.3f) << "the thicker of collision and emission";
    EXPECT_EQ(m.frame_rate, 24);
    EXPECT_EQ(m.masks[0].meshes, (std::map<uint64_t, bool>{{1, true}, {2, false}}));
    EXPECT_EQ(m.masks[1].mode, Model_Mask_Mode::Bones);
    EXPECT_EQ(m.masks[1].bones.at(4), true);
    EXPECT_EQ(m.masks[2].colors, (std::array<bool, 4>{true, false, true, false}));
    EXPECT_EQ(m.masks[2].refs, (f32x4{0.5f, 0.25f, 0.125f, 1}));
    EXPECT_EQ(m.curr_mat[12], 1);
    EXPECT_EQ(m.prev_mat[12], 0);
    EXPECT_TRUE(m.default_rendered_mask);
    EXPECT_EQ(m.rendered_masks, (std::array<bool, 4>{false, true, false, false}));

    // Three separate ways to hide the model: 0 switches the node off, 1 disables it, 2 passes
    // false as the last argument, with the other two conditions left normal each time. The node
    // still asks for render_all and mask 1, so hiding has to override both. In the first round m
    // also carries the true flags of the copy above, which must be cleared.
    for (int hidden = 0; hidden < 3; ++hidden) {
        node.on = hidden != 0;
        node.disabled = hidden == 1;
        import_node_copy_settings(m, node, hidden != 2);
        EXPECT_FALSE(m.default_rendered_mask) << hidden;
        EXPECT_EQ(m.rendered_masks, (std::array<bool, 4>{})) << hidden;
    }
}

}  // namespace import_assets_test
}  // namespace
}  // namespace pyrelith_simulator
