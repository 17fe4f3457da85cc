// The overlay's two full-screen programs as the viewport builds them, drawn
// into one float pixel and read back: the overlay composited over the image
// in linear light, the quarter texel of the accumulation, and the texture
// viewer's slice with its linear and logarithmic colours, NaN, infinity and
// clipped markers.

#include "main/shell/viewport.hpp"
#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/thumbnail.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "qam/image.hpp"
#include "support/gl_harness.hpp"
#include "support/temp_dir.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace {
namespace viewport_gpu_test {

using Rgba = std::array<float, 4>;

// Both programs are drawn into one 1x1 RGBA32F pixel. The set helpers write to display_ only, and
// a uniform keeps its value between draws, so a test that changes one and draws again still has
// the rest. SetUp builds new programs for each test, so nothing carries over to the next.
class ViewportPrograms : public pyr_test::Gl_Test {
protected:
    void SetUp() override {
        Gl_Test::SetUp();
        glCreateTextures(GL_TEXTURE_2D, 1, &target_);
        // Float storage keeps values above 1 as they are. The "linear unclipped" case expects 2
        // back, which a normalised format would clamp to 1.
        glTextureStorage2D(target_, 1, GL_RGBA32F, 1, 1);
        glCreateFramebuffers(1, &fb_);
        glNamedFramebufferTexture(fb_, GL_COLOR_ATTACHMENT0, target_, 0);
        // A core profile context refuses a draw without a bound vertex array, even when, as in
        // draw(), no vertex attributes are supplied.
        glCreateVertexArrays(1, &vao_);
        // The fixture owns both records and deletes them in TearDown; display_ and accumulation_
        // are only copies of their GL program handles.
        display_record_ = pyrelith::create_fullscreen_program(overlay::PROGRAM_COMPOSITE);
        accumulation_record_ = pyrelith::create_fullscreen_program(overlay::PROGRAM_ACCUM);
        display_ = display_record_->program;
        accumulation_ = accumulation_record_->program;
    }
    void TearDown() override {
        delete display_record_;
        delete accumulation_record_;
        glDeleteVertexArrays(1, &vao_);
        glDeleteFramebuffers(1, &fb_);
        glDeleteTextures(1, &target_);
        for (GLuint t : textures_) glDeleteTextures(1, &t);
        Gl_Test::TearDown();
    }
    // Binds a new one-texel texture to `unit`. A second call for the same unit replaces the
    // binding, while the earlier texture stays in textures_ until TearDown. With a single
    // unfiltered texel, the shader reads exactly the given value wherever it samples.
    void texture_2d(GLuint unit, Rgba texel) {
        GLuint t = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &t);
        glTextureStorage2D(t, 1, GL_RGBA32F, 1, 1);
        glTextureSubImage2D(t, 0, 0, 0, 1, 1, GL_RGBA, GL_FLOAT, texel.data());
        glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTextureUnit(unit, t);
        textures_.push_back(t);
    }
    void volume(Rgba texel) {
        GLuint t = 0;
        glCreateTextures(GL_TEXTURE_3D, 1, &t);
        glTextureStorage3D(t, 1, GL_RGBA32F, 1, 1, 1);
        glTextureSubImage3D(t, 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_FLOAT, texel.data());
        // Unfiltered: a weight of 0 times infinity would make a NaN.
        glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Unit 2 is where the slice mode finds its volume; units 0 and 1 hold the image and the
        // overlay in the composite test.
        glBindTextureUnit(2, t);
        textures_.push_back(t);
    }
    // Draws three vertices without any buffer, so the program must place them itself. The uniforms
    // and the texture units must be set before the call.
    Rgba draw(GLuint program) {
        glBindFramebuffer(GL_FRAMEBUFFER, fb_);
        glViewport(0, 0, 1, 1);
        glUseProgram(program);
        glBindVertexArray(vao_);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        Rgba out{};
        // Must come before framebuffer 0 is bound again: GL_FRAMEBUFFER sets the read binding as
        // well as the draw binding, so the pixel comes from fb_ only until then.
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_FLOAT, out.data());
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return out;
    }
    // Looks the location up by name on every call. GL ignores a write to location -1, so a name
    // the program doesn't have changes nothing and raises no error.
    void set(const char* name, float v) { glProgramUniform1f(display_, glGetUniformLocation(display_, name), v); }
    void set_int(const char* name, int v) { glProgramUniform1i(display_, glGetUniformLocation(display_, name), v); }
    void set_vec3(const char* name, float x, float y, float z) {
        glProgramUniform3f(display_, glGetUniformLocation(display_, name), x, y, z);
    }
    // The texture viewer's defaults of a plain texture.
    void slice_mode() {
        // 0 selects the texture viewer's slice; the composite test sets 1 to get image and overlay
        // instead.
        set_int("render_viewport", 0);
        set("slice", 0.5f);
        set("scale", 1);
        set("min_range", 0);
        set("max_range", 1);
        // Each component is the index of the source channel for that output channel, so 0, 1, 2
        // leaves red, green and blue in place.
        glProgramUniform3i(display_, glGetUniformLocation(display_, "swizzles"), 0, 1, 2);
        // The three marker colours differ (magenta, cyan, yellow), so the colour read back tells
        // which check fired.
        set_vec3("nan_color", 1, 0, 1);
        set_vec3("inf_color", 0, 1, 1);
        set_vec3("clipped_color", 1, 1, 0);
    }

    overlay::Render_Program* display_record_ = nullptr;
    overlay::Render_Program* accumulation_record_ = nullptr;
    GLuint target_ = 0, fb_ = 0, vao_ = 0, display_ = 0, accumulation_ = 0;
    std::vector<GLuint> textures_;
};

// The tolerance is absolute and applies to alpha too. EXPECT rather than ASSERT lets one failed
// draw report its other channels as well.
void expect_near(const Rgba& got, const Rgba& want, const char* what) {
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 2e-4) << what << " channel " << i;
}

TEST_F(ViewportPrograms, OverlayIsCompositedOverTheImageInLinearLight) {
    texture_2d(0, {0.5f, 0.25f, 1.0f, 1.0f});
    texture_2d(1, {0.2f, 0.0f, 0.1f, 0.5f});  // premultiplied
    set_int("render_viewport", 1);
    glProgramUniform2f(display_, glGetUniformLocation(display_, "pixel_ratio"), 1, 1);
    // The overlay stays bound to unit 1 here, so getting the image back unchanged shows that the
    // switch, not an empty texture, leaves it out.
    set_int("render_overlay", 0);
    expect_near(draw(display_), {0.5f, 0.25f, 1.0f, 1.0f}, "image alone");
    set_int("render_overlay", 1);
    // The expected blend: decode the image with exponent 2.2, keep 1 - 0.5 of it for the overlay's
    // alpha, add the overlay's colour as it is (premultiplied and already linear), then encode.
    // For green, 0.25 decodes to about 0.047, halves to 0.024 and encodes to about 0.182.
    auto over = [](float image, float overlay) {
        return float(std::pow(std::pow(double(image), 2.2) * 0.5 + overlay, 1 / 2.2));
    };
    expect_near(draw(display_), {over(0.5f, 0.2f), over(0.25f, 0), over(1, 0.1f), 1}, "with overlay");

    texture_2d(0, {0.2f, 0.0f, 0.1f, 0.5f});  // the accumulation reads its pass from unit 0
    glProgramUniform2f(accumulation_, glGetUniformLocation(accumulation_, "pixel_ratio"), 1, 1);
    // Alpha is scaled along with the colour, 0.5 to 0.125, so the result stays premultiplied and
    // four such results add up to the original texel.
    expect_near(draw(accumulation_), {0.05f, 0, 0.025f, 0.125f}, "accumulation quarter");
}

TEST_F(ViewportPrograms, SliceShowsLinearAndLogarithmicColoursAndMarksBadValues) {
    slice_mode();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // log10 of 0.05 is -1.301: band 5 (cyan), 0.699 of the way to white.
    const double t = std::pow(std::floor(255 * (std::log10(0.05) + 7 - 5)) / 255, 2.2);
    // Adding 7 puts 1e-7 at the start of band 0, so 0.05 lands at 5.699 and subtracting 5 leaves
    // 0.699. Rounded down to a step of 1/255 that is 178/255, and the power 2.2 makes it about
    // 0.453. Only red gets this value, since cyan already has full green and blue.
    const float cyan_white = float(t);
    struct Case {
        const char* what;
        Rgba texel;
        bool log_colors, show_clipped;
        Rgba expected;
    };
    // The texels have alpha 0, yet opaque output is expected throughout. "log above" has 0 in red
    // and 300 in green, so it also shows that the logarithmic colour doesn't come from red alone.
    // The NaN case puts both bad values in one texel to fix which marker wins.
    const Case cases[] = {
        {"linear", {0.25f, 0.5f, 0.75f, 0}, false, false, {0.25f, 0.5f, 0.75f, 1}},
        {"linear clipped", {2, 0.5f, 0.5f, 0}, false, true, {1, 1, 0, 1}},
        {"linear unclipped", {2, 0.5f, 0.5f, 0}, false, false, {2, 0.5f, 0.5f, 1}},
        {"log band 5", {0.05f, 0, 0, 0}, true, false, {cyan_white, 1, 1, 1}},
        {"log below 1e-7", {1e-8f, 0, 0, 0}, true, false, {0, 0, 0, 1}},
        {"log of 1", {1, 0, 0, 0}, true, false, {1, 1, 1, 1}},
        {"log above", {0, 300, 0, 0}, true, false, {1, 1, 1, 1}},
        {"NaN before infinity", {nan, inf, 0, 0}, false, false, {1, 0, 1, 1}},
        {"infinity", {0, inf, 0, 0}, false, false, {0, 1, 1, 1}},
    };
    // Left on for the whole table, so the finite cases also check that these markers leave
    // ordinary values alone.
    set_int("show_nan", 1);
    set_int("show_inf", 1);
    for (const Case& c : cases) {
        volume(c.texel);
        // Both switches are written for every case because the program would otherwise keep the
        // previous case's values.
        set_int("log_colors", c.log_colors);
        set_int("show_clipped", c.show_clipped);
        expect_near(draw(display_), c.expected, c.what);
    }
}

TEST_F(ViewportPrograms, SwizzleAndRangeMapTheChannels) {
    slice_mode();
    volume({-0.5f, 0.5f, 0, 0});
    // Divergence's viewer defaults: range -1..1, every channel from the first.
    set("min_range", -1);
    set("max_range", 1);
    glProgramUniform3i(display_, glGetUniformLocation(display_, "swizzles"), 0, 0, 0);
    // The first channel maps to (-0.5 + 1) / (1 + 1) = 0.25, and the swizzle repeats it in all
    // three colours.
    expect_near(draw(display_), {0.25f, 0.25f, 0.25f, 1}, "divergence");
    glProgramUniform3i(display_, glGetUniformLocation(display_, "swizzles"), 1, 0, 2);
    set("scale", 0.5f);  // values are divided by it first
    // Dividing by 0.5 turns -0.5 and 0.5 into -1 and 1, the ends of the range. Red takes channel
    // 1, (1 + 1) / 2 = 1; green takes channel 0, giving 0; blue takes the 0 of channel 2, the
    // middle of the range.
    expect_near(draw(display_), {1.0f, 0.0f, 0.5f, 1}, "swizzled and scaled");
}

// The renders into the viewport texture: the composite of the simulator's
// image with the overlay, and the texture viewer's slice with its read-back.
class ViewportTextures : public pyr_test::Gl_Test {
protected:
    void SetUp() override {
        Gl_Test::SetUp();
        state_ = pyrelith::create_viewport_target({8, 8});
    }
    // Dereferences state_, so a test that moves it elsewhere must move it back before it can
    // return.
    void TearDown() override {
        pyrelith::destroy_viewport_target(*state_);
        for (GLuint t : textures_) glDeleteTextures(1, &t);
        for (auto& c : chains_) pyrelith_simulator::delete_texture_chain(&c);
        Gl_Test::TearDown();
    }
    // An RGBA8 texture: `inner` in the lower-left w x h texels, `outer` elsewhere.
    GLuint quadrants(GLuint texture, int size, int w, int h, std::array<uint8_t, 4> inner,
                     std::array<uint8_t, 4> outer) {
        std::vector<uint8_t> px(size_t(size * size * 4));
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                for (int c = 0; c < 4; ++c)
                    px[size_t((y * size + x) * 4 + c)] = (x < w && y < h ? inner : outer)[size_t(c)];
        // GL takes row 0 as the bottom row, which is why y < h in the loop means the lower part.
        // The texture must already have storage of at least size x size.
        glTextureSubImage2D(texture, 0, 0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return texture;
    }
    // The buffer fits only the 8x8 target made in SetUp, and at() uses the same width; a different
    // target size must change all three.
    std::vector<uint8_t> viewport_pixels() {
        std::vector<uint8_t> px(8 * 8 * 4);
        glGetTextureImage(state_->viewport_texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(px.size()), px.data());
        return px;
    }
    static std::array<uint8_t, 4> at(const std::vector<uint8_t>& px, int x, int y) {
        const size_t i = size_t((y * 8 + x) * 4);
        return {px[i], px[i + 1], px[i + 2], px[i + 3]};
    }
    // The returned reference points into chains_, and the next call may reallocate that vector, so
    // finish with one chain before making another.
    pyrelith_simulator::Texture_Swap_Chain& volume(pyrelith_simulator::Internal_Texture_Format format) {
        chains_.push_back(pyrelith_simulator::make_texture_chain(
            pyrelith_simulator::Texture_Name::Velocity, format, 4, 4, 4, format == pyrelith_simulator::Internal_Texture_Format::RGBA32F,
            pyrelith_simulator::Texture_Addressing_Mode::Clamp, false, pyrelith_simulator::Swap_Chain_Size(1)));
        return chains_.back();
    }

    std::unique_ptr<pyrelith::Viewport_Render_State> state_;
    std::vector<GLuint> textures_;
    std::vector<pyrelith_simulator::Texture_Swap_Chain> chains_;
};

TEST_F(ViewportTextures, CompositeOfASmallerViewMapsTheOverlayByPixelRatio) {
    GLuint image = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &image);
    glTextureStorage2D(image, 1, GL_RGBA8, 4, 4);
    textures_.push_back(image);
    // Both colours are the same, so the image is plain blue over the whole 4x4 view.
    quadrants(image, 4, 4, 4, {0, 0, 255, 255}, {0, 0, 255, 255});
    // The overlay target is the viewport target's size: the view's part is its lower-left quarter.
    quadrants(state_->accumulation_texture, 8, 4, 4, {255, 0, 0, 255}, {0, 255, 0, 255});

    // The view is half the target's width and height, so only the red quarter of the overlay may
    // show. Sampling the overlay across its full size would bring green into the view. Exact
    // comparison works because 0 and 1 come through the 2.2 curve unchanged.
    pyrelith::render_viewport_textures(*state_, image, {4, 4}, true);
    std::vector<uint8_t> px = viewport_pixels();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(at(px, x, y), (std::array<uint8_t, 4>{255, 0, 0, 255})) << x << "," << y;
    EXPECT_EQ(at(px, 6, 6), (std::array<uint8_t, 4>{0, 0, 0, 0})) << "outside the view";

    pyrelith::render_viewport_textures(*state_, image, {4, 4}, false);  // Render and Export tabs
    px = viewport_pixels();
    EXPECT_EQ(at(px, 1, 1), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

TEST_F(ViewportTextures, VolumeViewerReadsIntegerTexturesAndThePickedTexel) {
    using F = pyrelith_simulator::Internal_Texture_Format;
    // The viewer's settings are kept per texture name; volume() names its chains Velocity, so
    // these are the entries that apply.
    const size_t velocity = size_t(pyrelith_simulator::Texture_Name::Velocity);
    state_->color_range_min[velocity] = 0;
    state_->color_range_max[velocity] = 1;
    state_->color_scale[velocity] = 10;
    state_->swizzle_r[velocity] = 0;
    state_->swizzle_g[velocity] = 0;
    state_->swizzle_b[velocity] = 0;
    state_->viewer_size = {2, 1};  // wider than the target: full width, half height

    pyrelith_simulator::Texture_Swap_Chain& ints = volume(F::R32UI);
    std::vector<uint32_t> values(64, 7);
    // Texels run along x, then y, then layers of 16, so this is index 39. The rest hold 7, which
    // makes a pick of the wrong texel visible.
    values[size_t(2 * 16 + 1 * 4 + 3)] = 9;  // x 3, y 1, layer 2
    glTextureSubImage3D(GLuint(ints.current_handle), 0, 0, 0, 0, 4, 4, 4, GL_RED_INTEGER, GL_UNSIGNED_INT,
                        values.data());
    state_->read_voxel = {3, 1, 2};
    pyrelith::render_volume_viewer(*state_, ints);
    // The picked value is the stored 9, not divided by the colour scale of 10.
    EXPECT_EQ(state_->picked_value[0], 9.0f);
    std::vector<uint8_t> px = viewport_pixels();
    // 0.7 of 255 is 178.5, which may round either way, hence the tolerance of 1. The 2:1 viewer
    // fills 8x4 pixels of the target, so row 1 is inside it and row 6 outside.
    EXPECT_NEAR(at(px, 0, 1)[0], 179, 1) << "7 / 10 through the unsigned sampler";
    EXPECT_EQ(at(px, 0, 6)[0], 0) << "above the viewer's aspect";

    // A float texture keeps its filters; nothing is read back without a pick.
    pyrelith_simulator::Texture_Swap_Chain& floats = volume(F::RGBA32F);
    const GLuint t = GLuint(floats.current_handle);
    glTextureParameteri(t, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(t, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    state_->read_voxel = {-1, -1, -1};
    // A marker value: if the render read a texel back without a pick, 42 would be overwritten.
    state_->picked_value = {42, 42, 42, 42};
    pyrelith::render_volume_viewer(*state_, floats);
    EXPECT_EQ(state_->picked_value[0], 42.0f);
    GLint min_filter = 0, mag_filter = 0;
    glGetTextureParameteriv(t, GL_TEXTURE_MIN_FILTER, &min_filter);
    glGetTextureParameteriv(t, GL_TEXTURE_MAG_FILTER, &mag_filter);
    EXPECT_EQ(min_filter, GL_LINEAR);
    EXPECT_EQ(mag_filter, GL_LINEAR);
}

// The automatic thumbnail is the viewport image scaled into the thumbnail,
// turned top row first.
TEST_F(ViewportTextures, AutomaticThumbnailCopiesTheViewportUpright) {
    pyr_test::Temp_Dir tmp;
    auto app = std::make_unique<pyrelith::App>();
    main_test::start_services(*app, tmp / "exe", tmp / "home");
    pyrelith::new_project_internal(*app, false);
    auto* sim = graph::new_node<nodes::Node_Simulation>(app->services.registry);
    sim->on = true;
    sim->timestep = 60;
    graph::add_node_without_selecting(*app->session.project->graph, sim);
    app->gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
    app->gpu.simulator->sim_ctx.output_size = {8, 8};
    app->gpu.simulator->sim_ctx.simulation_time = 2.0;  // frame 120: no Render node
    // The rendered scene (the thumbnail leaves the viewport's gizmos out):
    // GL's bottom rows red, its top rows green.
    GLuint image = 0;
    // Stands in for the simulator's final image: the test fills it and puts its handle in the
    // Render_Final slot below.
    glCreateTextures(GL_TEXTURE_2D, 1, &image);
    glTextureStorage2D(image, 1, GL_RGBA8, 8, 8);
    textures_.push_back(image);
    quadrants(image, 8, 8, 4, {255, 0, 0, 255}, {0, 255, 0, 255});
    auto& final_image = app->gpu.simulator->textures[size_t(pyrelith_simulator::Texture_Name::Render_Final)];
    final_image.current_handle = image;
    // The thumbnail code reaches the viewport target through the app, so the fixture lends it for
    // the call. It is taken back before the first ASSERT, which could return early and leave
    // TearDown a null pointer.
    app->gpu.viewport_render_state = std::move(state_);

    pyrelith::handle_automatic_thumbnail_creation(*app);
    state_ = std::move(app->gpu.viewport_render_state);
    final_image.current_handle = 0;  // the texture is the test's
    ASSERT_TRUE(app->session.project->thumbnail);
    const pyrelith::Project_Thumbnail& t = *app->session.project->thumbnail;
    ASSERT_TRUE(t.image);
    ASSERT_EQ(t.image->layers.size(), 1u);
    const qam::Image_Layer& layer = *t.image->layers[0];
    ASSERT_EQ(layer.width, 8u);
    ASSERT_EQ(layer.height, 8u);
    const std::span<const uint8_t> px = layer.data;
    // Byte 1 is the green of the first pixel in the top row. Byte 7 * 8 * 4 = 224 is the red of
    // the first pixel in the last row, so an image left in GL's row order fails both checks.
    EXPECT_EQ(px[1], 255) << "top row green";
    EXPECT_EQ(px[size_t(7 * 8 * 4)], 255) << "bottom row red";
    // t, layer and px all refer to data held through the project, so nothing may read them after
    // this.
    app->session.project.reset();
    main_test::stop_services(*app);
}

}  // namespace viewport_gpu_test
}  // namespace
