// The 3D-texture viewer on llvmpipe: the slice image of a synthetic volume
// whose texels encode their own coordinates, along each axis, and the voxel
// read-back at the image's far corner, with the driver's KHR_debug messages
// gathered.
#include "overlay/gl_debug_test.hpp"

#include "export/export_gpu_fixture.hpp"
#include "support/export_scene.hpp"
#include "main/shell/post_frame.hpp"

#include "main/editor/debug/ui_debug_volume_viewer.hpp"
#include "main/shell/viewport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using pyrelith_simulator::Internal_Texture_Format;
using pyrelith_simulator::Texture_Name;

// Values i / 4 are exact in binary floating point, so the read-back test can compare floats with
// plain equality. The target side is a multiple of N: 8 / 4 gives each texel a block of 2 x 2
// pixels.
constexpr int N = 4;       // volume side
constexpr int target = 8;  // viewport target side

// Holds one render target and one synthetic texture for a test. A test sets the slice or probe in
// state_, calls render_volume_viewer, then looks at pixels() or picked_value.
class Volume_Viewer_Gpu : public overlay_test::Gl_Debug_Test {
protected:
    void SetUp() override {
        Gl_Debug_Test::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so it has to be
        // checked here before any GL call. state_ then stays null, which TearDown allows for.
        if (HasFatalFailure()) return;
        state_ = pyrelith::create_viewport_target({target, target});
        state_->viewer_size = {1, 1};  // square: the whole target
        chain_ = pyrelith_simulator::make_texture_chain(Texture_Name::Velocity, Internal_Texture_Format::RGBA32F, N, N,
                                                        N, true, pyrelith_simulator::Texture_Addressing_Mode::Clamp,
                                                        false, pyrelith_simulator::Swap_Chain_Size::Single);
        // Texel (x, y, z) holds (x, y, z) / N and alpha 1.
        std::vector<float> texels(size_t(N * N * N * 4));
        for (int z = 0; z < N; ++z)
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    // x runs fastest, then y, then z, the order in which glTextureSubImage3D reads
                    // the array. Texel (1, 2, 3) starts at ((3 * 4 + 2) * 4 + 1) * 4 = 228.
                    float* t = &texels[size_t(((z * N + y) * N + x) * 4)];
                    t[0] = float(x) / N, t[1] = float(y) / N, t[2] = float(z) / N, t[3] = 1;
                }
        glTextureSubImage3D(GLuint(chain_.current_handle), 0, 0, 0, 0, N, N, N, GL_RGBA, GL_FLOAT, texels.data());
        const auto v = size_t(Texture_Name::Velocity);
        state_->color_range_min[v] = 0;  // values shown as they are
        state_->color_range_max[v] = 1;
        state_->color_scale[v] = 1;
    }
    void TearDown() override {
        if (state_) pyrelith::destroy_viewport_target(*state_);
        pyrelith_simulator::delete_texture_chain(&chain_);
        Gl_Debug_Test::TearDown();
    }
    // Reads the target back as four bytes per pixel, bottom row first as GL stores it, so callers
    // can index by texture row without a flip.
    std::vector<uint8_t> pixels() {
        std::vector<uint8_t> px(size_t(target * target * 4));
        glGetTextureImage(state_->viewport_texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()), px.data());
        return px;
    }

    // destroy_viewport_target takes a reference, so the object itself is freed with the fixture,
    // after TearDown.
    std::unique_ptr<pyrelith::Viewport_Render_State> state_;
    pyrelith_simulator::Texture_Swap_Chain chain_;
};

}  // namespace

TEST_F(Volume_Viewer_Gpu, SliceAlongEachAxisShowsTheTexelsOfThatLayer) {
    struct Case {
        const char* what;
        int64_t axis;
        double position;
    };
    // The positions give three different layers: 0.3 * 4 = 1.2 is layer 1, 0.6 * 4 = 2.4 is layer
    // 2 and 0.9 * 4 = 3.6 is layer 3. None lies on a border between layers, where rounding could
    // choose either neighbour.
    const Case cases[] = {{"X", 0, 0.3}, {"Y", 1, 0.6}, {"Z", 2, 0.9}};
    for (const Case& c : cases) {
        state_->slice_direction = c.axis;
        state_->slice_position = c.position;
        pyrelith::render_volume_viewer(*state_, chain_);
        const std::vector<uint8_t> px = pixels();
        const int layer = int(c.position * N);
        int wrong = 0;
        for (int py = 0; py < target; ++py)
            for (int pxl = 0; pxl < target; ++pxl) {
                // Image column u and row v (GL's bottom row first), in texels.
                const int u = pxl * N / target, v = py * N / target;
                // The sliced axis takes the layer, and the other two take u and v in x, y, z
                // order. Pixel (5, 2) has u = 2 and v = 1, so the Y slice at layer 2 expects texel
                // (2, 2, 1).
                std::array<int, 3> xyz{};
                if (c.axis == 0) xyz = {layer, u, v};
                if (c.axis == 1) xyz = {u, layer, v};
                if (c.axis == 2) xyz = {u, v, layer};
                const uint8_t* p = &px[size_t((py * target + pxl) * 4)];
                for (int ch = 0; ch < 3; ++ch) {
                    // Coordinates 1, 2 and 3 become 64, 128 and 191. The second is 127.5 before
                    // rounding, which the GPU may take either way, hence the tolerance of one
                    // below.
                    const int want = int(std::lround(255.0 * xyz[size_t(ch)] / N));
                    // wrong++ runs only on a mismatch, so the count is complete while just the
                    // first three per axis are printed.
                    if (std::abs(int(p[ch]) - want) > 1 && wrong++ < 3)
                        ADD_FAILURE() << c.what << " pixel " << pxl << "," << py << " channel " << ch << ": "
                                      << int(p[ch]) << " want " << want;
                }
            }
        EXPECT_EQ(wrong, 0) << c.what;
    }
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(messages().empty()) << messages().front();
}

TEST_F(Volume_Viewer_Gpu, ReadBackAtTheFarCornerIsTheLastTexel) {
    // The pointer at the image's top-right corner (u = 1, v = 0) on the last
    // slice (s = 1): every coordinate one past the end before it is kept
    // inside the volume.
    state_->slice_direction = 2;
    state_->slice_position = 1.0;
    state_->read_voxel = pyrelith::viewer_voxel_under_cursor(2, 1.0, 0.0, 1.0, chain_.size);
    EXPECT_EQ(state_->read_voxel, (std::array<int64_t, 3>{N - 1, N - 1, N - 1}));
    // No texel holds a negative value, so the expected result can only come from the render call
    // that follows.
    state_->picked_value = {-1, -1, -1, -1};
    pyrelith::render_volume_viewer(*state_, chain_);
    const float last = float(N - 1) / N;
    EXPECT_EQ(state_->picked_value, (std::array<float, 4>{last, last, last, 1}));

    // Along X the slice picks the layer's x.
    state_->read_voxel = pyrelith::viewer_voxel_under_cursor(0, 1.0, 0.0, 1.0, chain_.size);
    pyrelith::render_volume_viewer(*state_, chain_);
    EXPECT_EQ(state_->picked_value, (std::array<float, 4>{last, last, last, 1}));
    EXPECT_TRUE(messages().empty()) << messages().front();
}

// ---------------------------------------------------------------- a real simulation

namespace {

// The default scene at 16³ stepped by the post-frame procedure with the Debug
// tab shown; the viewer then draws slices of the simulator's own chains.
class Volume_Viewer_Simulation : public main_test::Export_Gpu_Test {
protected:
    void SetUp() override {
        Export_Gpu_Test::SetUp();
        if (HasFatalFailure()) return;
        // Sixteen voxels a side match the 16 x 16 target, so one pixel shows one texel.
        const graph::Integer count{16};
        scene.simulation->num_voxels = {count, count, count};
        scene.simulation->voxel_size = 0.8;
        app->session.project->viewport_tab = pyrelith::viewport_tab_debug;
        app->session.project->playing = true;
        state_ = pyrelith::create_viewport_target({16, 16});
        state_->viewer_size = {1, 1};
    }
    void TearDown() override {
        if (state_) pyrelith::destroy_viewport_target(*state_);
        Export_Gpu_Test::TearDown();
    }
    std::unique_ptr<pyrelith::Viewport_Render_State> state_;
    pyr_test::Export_Frames_Only stages;
};

}  // namespace

TEST_F(Volume_Viewer_Simulation, SliceOfTheDensityAfterAFewStepsMatchesItsTexels) {
    for (int i = 0; i < 8; ++i) pyrelith::run_post_frame(*app, stages);
    const pyrelith_simulator::Context& sim = *app->gpu.simulator;
    // Without a completed step there would be no simulated density to compare.
    ASSERT_GT(sim.sim_ctx.steps, 0);
    for (const Texture_Name name : {Texture_Name::Advection, Texture_Name::Velocity}) {
        const pyrelith_simulator::Texture_Swap_Chain& chain = sim.textures[size_t(name)];
        // The index arithmetic below is written for 16 a side; another size would address wrong
        // texels or run past the array.
        ASSERT_EQ(chain.size, (std::array<int32_t, 3>{16, 16, 16})) << pyrelith_simulator::texture_name_text(name);
        const auto t = size_t(name);
        state_->active_texture = name;
        state_->slice_direction = 2;
        state_->slice_position = 0.3;  // layer 4, near the emitter at the bottom
        // The expected colours below account for scale, range and swizzle alone, so the special
        // marking of such values is turned off.
        state_->show_nan = state_->show_inf = false;
        pyrelith::render_volume_viewer(*state_, chain);

        const std::vector<float> texels = pyr_test::read_volume_rgba(sim, name);
        std::vector<uint8_t> px(16 * 16 * 4);
        glGetTextureImage(state_->viewport_texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()), px.data());
        const int layer = 4;
        const std::array<int64_t, 3> sw{state_->swizzle_r[t], state_->swizzle_g[t], state_->swizzle_b[t]};
        int wrong = 0, lit = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const float* texel = &texels[size_t(((layer * 16 + y) * 16 + x) * 4)];
                for (int c = 0; c < 3; ++c) {
                    // The same mapping the viewer should apply: divide by the scale, then place
                    // the result in the range. With scale 0.1 and range -1..1, a texel of 0.05
                    // gives 0.5, then 0.75, then byte 191.
                    const double v = (texel[sw[size_t(c)]] / state_->color_scale[t] - state_->color_range_min[t]) /
                                     (state_->color_range_max[t] - state_->color_range_min[t]);
                    const int want = int(std::lround(255 * std::clamp(v, 0.0, 1.0)));
                    const int got = px[size_t((y * 16 + x) * 4 + c)];
                    if (std::abs(got - want) > 1 && wrong++ < 3)
                        ADD_FAILURE() << pyrelith_simulator::texture_name_text(name) << " " << x << "," << y
                                      << " channel " << c << ": " << got << " want " << want;
                    // Counts lit red pixels of Advection, since an all-black slice could match
                    // all-zero texels and prove nothing.
                    if (name == Texture_Name::Advection && c == 0 && got > 0) ++lit;
                }
            }
        EXPECT_EQ(wrong, 0) << pyrelith_simulator::texture_name_text(name);
        if (name == Texture_Name::Advection) {
            EXPECT_GT(lit, 0) << "smoke in the slice";
        }

        // The probe at the slice's far corner reads the chain's last texel of the layer.
        state_->read_voxel = pyrelith::viewer_voxel_under_cursor(2, 1.0, 0.0, 0.3, chain.size);
        pyrelith::render_volume_viewer(*state_, chain);
        // Texel (15, 15, 4) starts at ((4 * 16 + 15) * 16 + 15) * 4 = 5116. The probe is compared
        // with the stored values directly, without scale, range or swizzle.
        const float* corner = &texels[size_t(((layer * 16 + 15) * 16 + 15) * 4)];
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(state_->picked_value[size_t(c)], corner[c]) << pyrelith_simulator::texture_name_text(name);
    }
}
