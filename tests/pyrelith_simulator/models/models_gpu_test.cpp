// Imported models on llvmpipe: the model buffer's growth, the upload of a
// scene into the arena, and the animation passes that write the transformed
// vertices, checked against the same maths on the CPU.
#include "gpu_fixture.hpp"

#include "nodes/xform.hpp"
#include "pyrelith_simulator/models/model_arena.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"
#include "qam/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace models_gpu_test {

using Vec4 = std::array<float, 4>;

std::vector<uint8_t> read_buffer(uint32_t buffer, int64_t offset, int64_t bytes) {
    std::vector<uint8_t> out(static_cast<size_t>(bytes));
    glGetNamedBufferSubData(buffer, offset, bytes, out.data());
    return out;
}

std::vector<Transformed_Vertex> read_transformed(const Context& ctx, int64_t first, int64_t count) {
    std::vector<Transformed_Vertex> out(static_cast<size_t>(count));
    glGetNamedBufferSubData(ctx.sim_ctx.ssbo_transformed_vertices, first * 64, count * 64, out.data());
    return out;
}

Vec4 apply(const f32x4x4& m, const Vec4& v) {
    Vec4 r{};
    for (int row = 0; row < 4; ++row)
        r[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    return r;
}

f32x4x4 mul(const f32x4x4& a, const f32x4x4& b) {
    f32x4x4 r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
    return r;
}

f32x4x4 translation(float x, float y, float z) {
    f32x4x4 m = nodes::mat4_identity();
    m[12] = x, m[13] = y, m[14] = z;
    return m;
}

qam::FBX_Transform fbx_xform(std::array<float, 3> t, std::array<float, 4> q, float s) {
    qam::FBX_Transform x;
    x.translation = {t[0], t[1], t[2], 0};
    x.rotation = {q[0], q[1], q[2], q[3]};
    x.scale = {s, s, s, 0};
    return x;
}

// A unit quad as two triangles over four positions, with colours.
qam::FBX_Mesh quad_mesh(const std::string& name) {
    qam::FBX_Mesh m;
    m.name = name;
    m.vertices = std::make_unique<qam::FBX_Vertices>();
    m.vertices->positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}};
    m.vertices->normals = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
    m.vertices->colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    m.elements = {0, 1, 2, 0, 2, 3};
    return m;
}

// The quad's four vertices as they stand, moved by a vertex cache (id 0,
// the scene's first clip) whose frames the caller adds.
qam::FBX_Mesh cached_quad(const std::string& name) {
    qam::FBX_Mesh m = quad_mesh(name);
    m.elements.clear();
    m.vertex_animations.emplace_back().id = 0;
    return m;
}

class ModelGpu : public pyr_test::Simulator_Test {
protected:
    void SetUp() override {
        Simulator_Test::SetUp();
        ctx->sim_ctx.voxel_size = 0.5f;
        ctx->sim_ctx.simulation_time = 1.0;
    }
    void TearDown() override {
        for (Model*& m : ctx->sim_ctx.models) {
            delete m;
            m = nullptr;
        }
        Simulator_Test::TearDown();
    }
    Asset asset;
    // Makes `clip` the chosen clip of slot 0's model (as the asset's only clip).
    void choose_clip(Model* m, nodes::Animation_Clip clip) {
        asset.ctx = ctx.get();
        asset.model_index = 0;
        asset.uploaded = true;
        asset.animations = {clip};
        asset.curr_anim_index = 0;
        asset_rebuild_clip_data(asset, 0);
        m->asset = &asset;
    }
    // Uploads `scene` into slot k; the model's settings start neutral.
    Model* upload(const qam::FBX_Scene& scene, int k = 0) {
        auto* m = new Model();
        ctx->sim_ctx.models[static_cast<size_t>(k)] = m;
        std::string error;
        EXPECT_TRUE(model_upload(*ctx, *m, scene, error)) << error;
        return m;
    }
};

TEST_F(ModelGpu, GrowthKeepsEveryRangeAndCopiesOnlyWhatTheOldBufferHolds) {
    Simulation_Context& sim = ctx->sim_ctx;
    arena_init(sim.model_arena);
    sim.ssbo_model = make_storage_buffer(*ctx, 1024, "test model buffer");
    sim.ssbo_model_size = 1024;

    const auto a = model_buffer_reserve(*ctx, 512);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, 0u);
    EXPECT_EQ(sim.ssbo_model_size, 1024) << "a range ending below the end does not grow the buffer";
    std::vector<uint8_t> pattern(512);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
    glNamedBufferSubData(sim.ssbo_model, 0, 512, pattern.data());

    const auto b = model_buffer_reserve(*ctx, 512);  // ends exactly at the end
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(*b, 512u);
    EXPECT_EQ(sim.ssbo_model_size, 2048);
    // A range reaching far past the old end: only the old contents are copied.
    const auto c = model_buffer_reserve(*ctx, 8192);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c, 1024u);
    EXPECT_EQ(sim.ssbo_model_size, 16384);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    GLint64 real = 0;
    glGetNamedBufferParameteri64v(sim.ssbo_model, GL_BUFFER_SIZE, &real);
    EXPECT_EQ(real, 16384);
    EXPECT_EQ(read_buffer(sim.ssbo_model, 0, 512), pattern);
    const std::vector<uint8_t> rest = read_buffer(sim.ssbo_model, 512, 16384 - 512);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(ModelGpu, FailedReservationWritesNothing) {
    Simulation_Context& sim = ctx->sim_ctx;
    arena_init(sim.model_arena);
    qam::FBX_Scene first;
    first.models.emplace_back().meshes.push_back(quad_mesh("first"));
    const Model* m0 = upload(first, 0);
    ASSERT_TRUE(m0->uploaded);
    const std::vector<uint8_t> before = read_buffer(sim.ssbo_model, 0, 512);

    const size_t saved = arena_max_regions;
    arena_max_regions = sim.model_arena.regions.size();
    qam::FBX_Scene second;
    second.models.emplace_back().meshes.push_back(quad_mesh("second"));
    for (auto& p : second.models[0].meshes[0].vertices->positions) p = {9, 9, 9, 1};
    auto* m1 = new Model();
    sim.models[1] = m1;
    std::string error;
    EXPECT_FALSE(model_upload(*ctx, *m1, second, error));
    arena_max_regions = saved;
    EXPECT_FALSE(m1->uploaded);
    EXPECT_NE(error.find("no room"), std::string::npos) << error;
    EXPECT_EQ(read_buffer(sim.ssbo_model, 0, 512), before) << "the first model's range is untouched";
}

TEST_F(ModelGpu, UploadExpandsIndicesAndLaysOutTheRange) {
    qam::FBX_Scene scene;
    qam::FBX_Model& model = scene.models.emplace_back();
    model.meshes.push_back(quad_mesh("quad"));
    qam::FBX_Mesh cached = quad_mesh("cached");
    cached.elements.clear();  // four vertices as they stand
    cached.vertex_animations.resize(1);
    model.meshes.push_back(std::move(cached));
    model.skeleton = std::make_unique<qam::FBX_Skeleton>();
    model.skeleton->bones.resize(3);
    scene.models.emplace_back().meshes.push_back(quad_mesh("ignored"));  // only the first model counts

    arena_init(ctx->sim_ctx.model_arena);
    const Model* m = upload(scene);
    ASSERT_TRUE(m->uploaded);
    ASSERT_EQ(m->meshes.size(), 2u);
    EXPECT_EQ(m->meshes[0].length, 6);
    EXPECT_EQ(m->meshes[1].length, 4);
    EXPECT_EQ(m->meshes[1].curr_offset, 6);
    EXPECT_EQ(m->meshes[1].prev_offset, 10) << "a vertex-animated mesh has three blocks";
    EXPECT_EQ(m->meshes[1].temp_offset, 14);
    EXPECT_EQ(m->vertices, 18);
    EXPECT_EQ(m->vertices_transformed, 10);
    EXPECT_EQ(m->meshes[1].transformed_vertices_offset, 6);
    // 18 x 80 = 1440 -> 1536; 3 bones x 64 = 192 -> 256 twice; 3 x 16 -> 256.
    EXPECT_EQ(m->vertices_offset, 0);
    EXPECT_EQ(m->bones_curr_offset, 1536);
    EXPECT_EQ(m->bones_prev_offset, 1792);
    EXPECT_EQ(m->bones_mask_offset, 2048);
    ASSERT_EQ(ctx->sim_ctx.model_arena.regions.size(), 1u);
    EXPECT_EQ(ctx->sim_ctx.model_arena.regions[0].size, 2304u);
    EXPECT_EQ(ctx->sim_ctx.ssbo_transformed_vertices_size, 768) << "10 x 64 rounded up to 256";

    std::vector<Model_Vertex> v(18);
    glGetNamedBufferSubData(ctx->sim_ctx.ssbo_model, 0, 18 * 80, v.data());
    const uint32_t corners[] = {0, 1, 2, 0, 2, 3};
    const auto& src = scene.models[0].meshes[0].vertices->positions;
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(v[i].position[0], src[corners[i]].x) << i;
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v[10 + i].position, v[6 + i].position) << "the previous block starts as a copy";
        EXPECT_EQ(v[14 + i].position, (f32x4{0, 0, 0, 0})) << "the scratch block starts empty";
    }
}

TEST_F(ModelGpu, RefusedScenesUploadNothing) {
    struct Case {
        const char* what;
        std::vector<uint32_t> elements;
        const char* error;  // part of the message; empty: refused silently (nothing to upload)
    };
    const Case cases[] = {
        {"index past the vertices", {0, 1, 4}, "index 4 past its 4 vertices"},
        {"partial triangle", {0, 1, 2, 3}, "not a whole number of triangles"},
    };
    arena_init(ctx->sim_ctx.model_arena);
    for (const Case& c : cases) {
        qam::FBX_Scene scene;
        qam::FBX_Mesh mesh = quad_mesh("broken");
        mesh.elements = c.elements;
        scene.models.emplace_back().meshes.push_back(std::move(mesh));
        Model m;
        std::string error;
        EXPECT_FALSE(model_upload(*ctx, m, scene, error)) << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(m.uploaded) << c.what;
        EXPECT_TRUE(ctx->sim_ctx.model_arena.regions.empty()) << c.what;
    }
    // No model, or a model without vertices: nothing to upload, no error.
    qam::FBX_Scene empty;
    Model m;
    std::string error;
    EXPECT_FALSE(model_upload(*ctx, m, empty, error));
    EXPECT_TRUE(error.empty());
    qam::FBX_Mesh bare;
    bare.vertices = std::make_unique<qam::FBX_Vertices>();
    empty.models.emplace_back().meshes.push_back(std::move(bare));
    EXPECT_FALSE(model_upload(*ctx, m, empty, error));
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(ctx->sim_ctx.model_arena.regions.empty());
}

// Every model buffer is measured against the smaller of the device's
// storage-block limit and the context's buffer cap before anything is made:
// the model's own vertex range, and the transformed vertices of all slots.
TEST_F(ModelGpu, ModelsPastTheStorageBlockLimitAreRefused) {
    struct Case {
        const char* what;
        int64_t block, cap;      // device limit and context cap (0: none)
        int64_t other_vertices;  // transformed vertices of a model in slot 1
        const char* error;       // part of the message; empty: uploaded
    };
    // The quad: 6 vertices, 480 bytes of vertex records, 384 transformed.
    const Case cases[] = {
        {"vertex range past the device", 256, 0, 0, "its vertices need"},
        {"vertex range past the cap", 0, 256, 0, "its vertices need"},
        {"transformed vertices of all slots", 512, 0, 4, "transformed vertices of the imported models"},
        {"fits", 768, 65536, 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        arena_init(ctx->sim_ctx.model_arena);
        ctx->limits.max_storage_block_bytes = c.block;
        ctx->options.max_buffer_bytes = c.cap;
        Model other;
        other.vertices_transformed = c.other_vertices;
        ctx->sim_ctx.models[1] = c.other_vertices > 0 ? &other : nullptr;
        qam::FBX_Scene scene;
        scene.models.emplace_back().meshes.push_back(quad_mesh("quad"));
        Model m;
        std::string error;
        const bool uploaded = model_upload(*ctx, m, scene, error);
        ctx->sim_ctx.models[1] = nullptr;
        if (*c.error == 0) {
            EXPECT_TRUE(uploaded) << error;
            continue;
        }
        EXPECT_FALSE(uploaded);
        EXPECT_FALSE(m.uploaded);
        EXPECT_NE(error.find("too large for this device"), std::string::npos) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(ctx->sim_ctx.model_arena.regions.empty()) << "nothing reserved";
    }

    // The sizes of the probe: a million triangles on a 128 MiB device.
    ctx->limits.max_storage_block_bytes = 134217728;
    ctx->options.max_buffer_bytes = 0;
    Model m;
    EXPECT_EQ(model_buffer_limit_error(*ctx, m, 3000000, 3000000),
              "the model is too large for this device: its vertices need 228.9 MiB in one storage block and the device "
              "allows 128 MiB");
    EXPECT_EQ(model_buffer_limit_error(*ctx, m, 1500000, 3000000),
              "the model is too large for this device: the transformed vertices of the imported models would need "
              "183.1 MiB in one storage block and the device allows 128 MiB");
    EXPECT_EQ(model_buffer_limit_error(*ctx, m, 1000000, 1000000), "");
    EXPECT_NE(model_buffer_limit_error(*ctx, m, int64_t{1} << 33, 3).find("more than this program can address"),
              std::string::npos);
}

TEST_F(ModelGpu, StaticTransformMatchesTheCpu) {
    qam::FBX_Scene scene;
    qam::FBX_Mesh mesh = quad_mesh("quad");
    // Turned 90 degrees about z, scaled 2, moved.
    const float h = std::sqrt(0.5f);
    mesh.global_transform = fbx_xform({1, 2, 3}, {0, 0, h, h}, 2);
    scene.models.emplace_back().meshes.push_back(std::move(mesh));
    arena_init(ctx->sim_ctx.model_arena);
    Model* m = upload(scene);
    m->curr_mat = translation(0.5f, 0, 0);
    m->prev_mat = translation(0, 0, 0);
    m->masks[0].mode = Model_Mask_Mode::Meshes;
    m->masks[0].meshes[0] = true;  // channel 0: the whole mesh
    m->masks[1].mode = Model_Mask_Mode::Meshes;  // channel 1: the mesh not chosen
    m->masks[2].mode = Model_Mask_Mode::Meshes;
    m->masks[2].meshes[0] = true;
    m->masks[2].colors = {true, false, false, false};  // channel 2: only red vertices
    m->masks[2].refs = {0.5f, 0.5f, 0.5f, 0.5f};
    m->masks[3].mode = Model_Mask_Mode::Bones;  // channel 3: unskinned mesh, off

    do_update_animations(*ctx, 0.0);
    do_transform_models(*ctx);
    const auto out = read_transformed(*ctx, 0, 6);

    const f32x4x4 global = m->meshes[0].global_transform;
    const f32x4x4 curr = mul(m->curr_mat, global);
    const f32x4x4 prev = mul(m->prev_mat, global);
    const auto& src = scene.models[0].meshes[0].vertices;
    const uint32_t corners[] = {0, 1, 2, 0, 2, 3};
    for (size_t i = 0; i < 6; ++i) {
        const qam::FBX_Vector& p = src->positions[corners[i]];
        const Vec4 pc = apply(curr, {p.x, p.y, p.z, 1});
        const Vec4 pp = apply(prev, {p.x, p.y, p.z, 1});
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(out[i].position_normal_x[a], pc[a], 1e-5) << i;
            EXPECT_NEAR(out[i].velocity_normal_y[a], (pc[a] - pp[a]) / 0.5f, 1e-5) << i;
        }
        // The normal (0, 0, 1) is untouched by a turn about z.
        EXPECT_NEAR(out[i].position_normal_x[3], 0, 1e-5);
        EXPECT_NEAR(out[i].velocity_normal_y[3], 0, 1e-5);
        EXPECT_NEAR(out[i].color_normal_z[3], 1, 1e-5);
        const qam::FBX_Vector& c = src->colors[corners[i]];
        EXPECT_EQ(out[i].color_normal_z[0], c.x);
        const bool red = c.x > 0.5f;
        EXPECT_EQ(out[i].mask, (f32x4{1, 0, red ? 1.0f : 0.0f, 0})) << i;
    }
}

TEST_F(ModelGpu, KeyframedMeshAtTwoTimes) {
    qam::FBX_Scene scene;
    scene.animations.push_back(qam::FBX_Animation{"move", 10, 11, {0, 1}, 1});
    qam::FBX_Mesh mesh = quad_mesh("moving");
    qam::FBX_Keyframe_Animation& track = mesh.keyframe_animations.emplace_back();
    track.id = 0;
    for (int f = 0; f <= 10; ++f) track.frames.push_back(fbx_xform({static_cast<float>(f), 0, 0}, {0, 0, 0, 1}, 1));
    scene.models.emplace_back().meshes.push_back(std::move(mesh));

    arena_init(ctx->sim_ctx.model_arena);
    Model* m = upload(scene);
    choose_clip(m, nodes::Animation_Clip{10, 11, 1});
    m->frame_rate = 10;
    m->masks[0].mode = Model_Mask_Mode::Meshes;
    m->masks[0].meshes[0] = true;

    struct Case {
        double time;
        float x;   // translation of the mesh at that time
        float vx;  // velocity in voxels since the previous call
    };
    // The first animated frame has no motion; then 0.25 s later the mesh
    // has moved by 2.5 units = 5 voxels.
    const Case cases[] = {{0.25, 2.5f, 0.0f}, {0.5, 5.0f, 5.0f}};
    for (const Case& c : cases) {
        do_update_animations(*ctx, c.time);
        do_transform_models(*ctx);
        const auto out = read_transformed(*ctx, 0, 6);
        EXPECT_NEAR(out[0].position_normal_x[0], c.x, 1e-5) << c.time;
        EXPECT_NEAR(out[1].position_normal_x[0], c.x + 1, 1e-5) << c.time;
        EXPECT_NEAR(out[0].velocity_normal_y[0], c.vx, 1e-4) << c.time;
    }
}

TEST_F(ModelGpu, VertexCacheBlendsTwoFrames) {
    qam::FBX_Scene scene;
    scene.animations.push_back(qam::FBX_Animation{"wave", 10, 2, {0, 0.1f}, 0.1f});
    qam::FBX_Mesh mesh = cached_quad("wave");
    qam::FBX_Vertex_Animation& cache = mesh.vertex_animations[0];
    for (float z : {0.0f, 2.0f}) {
        qam::FBX_Vertices& f = cache.frames.emplace_back();
        f.positions = {{0, 0, z, 1}, {1, 0, z, 1}, {1, 1, z, 1}, {0, 1, z, 1}};
    }
    scene.models.emplace_back().meshes.push_back(std::move(mesh));
    arena_init(ctx->sim_ctx.model_arena);
    Model* m = upload(scene);
    choose_clip(m, nodes::Animation_Clip{10, 2, 0.1f});
    ASSERT_EQ(m->meshes[0].vertex_anim_index, 0);
    m->frame_rate = 10;

    do_update_animations(*ctx, 0.025);  // a quarter of the way from frame 0 to 1
    do_transform_models(*ctx);
    const auto out = read_transformed(*ctx, 0, 4);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(out[i].position_normal_x[2], 0.5f, 1e-5) << i;
}

// A cache whose faces change between frames (an Alembic mesh of changing
// topology, padded to one length): between frames of different faces the
// earlier is shown as it is, and the step onto new faces gives no motion;
// frames of the same faces blend and move as any cache does.
TEST_F(ModelGpu, AVertexCacheOfChangingFacesShowsEachFrameAsItIs) {
    qam::FBX_Scene scene;
    scene.animations.push_back(qam::FBX_Animation{"liquid", 10, 3, {0, 0.2f}, 0.2f});
    qam::FBX_Mesh mesh = cached_quad("liquid");
    qam::FBX_Vertex_Animation& cache = mesh.vertex_animations[0];
    const auto two_triangles = [](float z) {
        return std::vector<qam::FBX_Vector>{{0, 0, z, 1}, {1, 0, z, 1}, {1, 1, z, 1},
                                            {0, 0, z, 1}, {1, 1, z, 1}, {0, 1, z, 1}};
    };
    // One triangle, collapsed onto its last corner past it; then two
    // triangles at z = 1 and at z = 3, of the same faces.
    cache.frames.emplace_back().positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1},
                                             {1, 1, 0, 1}, {1, 1, 0, 1}, {1, 1, 0, 1}};
    cache.frames.emplace_back().positions = two_triangles(1);
    cache.frames.emplace_back().positions = two_triangles(3);
    cache.topology = {0, 1, 1};
    mesh.vertices = std::make_unique<qam::FBX_Vertices>(cache.frames[0]);
    scene.models.emplace_back().meshes.push_back(std::move(mesh));
    arena_init(ctx->sim_ctx.model_arena);
    Model* m = upload(scene);
    choose_clip(m, nodes::Animation_Clip{10, 3, 0.2f});
    m->frame_rate = 10;
    struct Case {
        double time;
        std::vector<qam::FBX_Vector> shown;
        float dz;  // motion of each vertex since the step before, in voxels of 0.5
    };
    const qam::FBX_Vector* first = &scene.models[0].meshes[0].vertex_animations[0].frames[0].positions[0];
    const Case cases[] = {
        {0.025, {first, first + 6}, 0},   // a quarter of the way to new faces: the first frame as it is
        {0.105, two_triangles(1.1f), 0},   // past the new faces' frame: no motion from the old corners
        {0.15, two_triangles(2), 1.8f},    // halfway between frames of the same faces: blended, 0.9 on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        do_update_animations(*ctx, c.time);
        do_transform_models(*ctx);
        const auto out = read_transformed(*ctx, 0, 6);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_NEAR(out[i].position_normal_x[0], c.shown[i].x, 1e-5) << i;
            EXPECT_NEAR(out[i].position_normal_x[1], c.shown[i].y, 1e-5) << i;
            EXPECT_NEAR(out[i].position_normal_x[2], c.shown[i].z, 1e-5) << i;
            EXPECT_NEAR(out[i].velocity_normal_y[2], c.dz, 1e-4) << i;
        }
    }
}

TEST_F(ModelGpu, NothingToTransformWritesNothing) {
    // A clip without frames and a mesh without vertices next to a real one:
    // the real mesh is written, nothing else is touched or read at index -1.
    qam::FBX_Scene scene;
    scene.animations.push_back(qam::FBX_Animation{"empty", 30, 0, {0, 0}, 0});
    qam::FBX_Model& model = scene.models.emplace_back();
    qam::FBX_Mesh bare;
    bare.name = "bare";
    bare.vertices = std::make_unique<qam::FBX_Vertices>();
    bare.keyframe_animations.emplace_back().id = 0;  // a track without frames
    bare.vertex_animations.emplace_back().id = 0;    // a cache without frames
    model.meshes.push_back(std::move(bare));
    model.meshes.push_back(quad_mesh("quad"));
    arena_init(ctx->sim_ctx.model_arena);
    Model* m = upload(scene);
    ASSERT_EQ(m->meshes[0].length, 0);
    choose_clip(m, nodes::Animation_Clip{30, 0, 0});
    m->masks[0].mode = Model_Mask_Mode::Meshes;
    m->masks[0].meshes[1] = true;

    ASSERT_EQ(ctx->sim_ctx.ssbo_transformed_vertices_size, 512);
    const std::array<float, 4> marker{-7, -7, -7, -7};
    glClearNamedBufferData(ctx->sim_ctx.ssbo_transformed_vertices, GL_RGBA32F, GL_RGBA, GL_FLOAT, marker.data());
    for (double t : {0.0, 1.0}) {
        do_update_animations(*ctx, t);
        do_transform_models(*ctx);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const auto out = read_transformed(*ctx, 0, 8);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(out[i].mask[0], 1.0f) << i;
    for (size_t i = 6; i < 8; ++i) EXPECT_EQ(out[i].mask, marker) << "past the model: untouched";
}

}  // namespace models_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
