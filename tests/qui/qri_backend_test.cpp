// The render-interface backend on llvmpipe: the same toolkit frame drawn
// through "gl" and through "qri-gl" must give the same pixels. Frames are
// read back from an offscreen framebuffer; the compared frame is saved under
// the test artifacts.

#include "asset_services.hpp"
#include "gl_offscreen.hpp"
#include "qui/draw.hpp"
#include "qui/icons.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/sdl/first_frame.hpp"
#include "qui/widget_draw.hpp"
#include "qui/window.hpp"
#include "support/gl_harness.hpp"
#include "support/log_capture.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <filesystem>
#include <functional>

namespace {
namespace qri_backend_test {

constexpr int W = 320, H = 200;

double fake_clock() { return 1000.0; }

struct Pixel {
    uint8_t r, g, b, a;
    int sum() const { return r + g + b; }
};

// The toolkit on one backend: frames through the frame step, read back.
class Ui_Run {
public:
    Ui_Run(qui_test::Asset_Services& services, const std::string& backend) : services_(services) {
        ui_ = qui::create_context();
        ui_->io.window_size = {W, H};
        qui_renderer::Backend_Options o;
        o.backend = backend;
        o.gl_window = &qui_test::headless_gl_window();
        o.qts_ctx = &services.tasks;
        o.qio_ctx = &services.files;
        ok = qui_renderer::init(ui_->renderer, o, qui_renderer::create_draw_list(1 << 16, 1 << 20));
        if (!ok) return;
        services.attach(ui_->renderer);
        qui_renderer::load_style_fonts(ui_->renderer, ui_->style);
        qui::init_icons(ui_->icons, qui::builtin_icon_files());
        sdl_.ui = ui_.get();
        sdl_.platform.load_first_frame_resources = qui_sdl::load_first_frame_textures;
        sdl_.clock = fake_clock;
        sdl_.frame_proc = [](qui_sdl::Context& c, void* self) { static_cast<Ui_Run*>(self)->fn_(*c.ui); };
        sdl_.user_data = this;
        sdl_.busy = false;
    }
    ~Ui_Run() {
        qui_renderer::Renderer& r = ui_->renderer;
        if (r.backend && r.ctx) {
            if (sdl_.icons_texture) r.backend->texture_destroy(r.ctx, sdl_.icons_texture);
            if (sdl_.shadow_texture) r.backend->texture_destroy(r.ctx, sdl_.shadow_texture);
        }
        qui_renderer::fini(r);
        qui_test::Gl_Offscreen::watch_errors();
    }

    std::vector<Pixel> frame(std::function<void(qui::Context&)> fn) {
        fn_ = std::move(fn);
        qui_sdl::step(sdl_);
        EXPECT_FALSE(sdl_.quit);
        std::vector<Pixel> pixels(size_t(W) * H);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
    qui::Context& ui() { return *ui_; }

    bool ok = false;

private:
    qui_test::Asset_Services& services_;
    std::unique_ptr<qui::Context> ui_;
    qui_sdl::Context sdl_;
    std::function<void(qui::Context&)> fn_;
};

Pixel at(const std::vector<Pixel>& p, int x, int y) { return p[size_t(H - 1 - y) * W + size_t(x)]; }

void save(const std::vector<Pixel>& pixels, const std::string& name) {
    const std::string dir = pyr_test::artifact_dir();
    std::filesystem::create_directories(dir);
    std::vector<Pixel> shown = pixels;
    for (Pixel& p : shown) p.a = 255;
    stbi_write_png((dir + "/" + name).c_str(), W, H, 4, shown.data() + size_t(H - 1) * W, -W * 4);
}

// A rectangle of exact colour, a rounded rectangle, a label's text and a
// tinted icon; between them lines of the rare kinds, and the icon's texture
// again after them, so the frame is cut into texture runs and rare spans.
void scripted_frame(qui::Context& ctx) {
    qui::draw_rect(ctx, {10, 10, 60, 30}, {200, 100, 50, 255});
    qui::draw_rect_rounded(ctx, {90, 10, 60, 40}, {255, 255, 255, 255}, 14, qui_renderer::All_Corners);
    qui::draw_icon(ctx, "checkbox_true", {170, 10, 35, 35}, ctx.style.color(qui::Color_Id::Accent));
    qui::draw_line_aa(ctx, {20, 60}, {300, 85}, {255, 200, 0, 255});
    qui::draw_line_dashed(ctx, {20, 92}, {300, 92}, {0, 255, 255, 255}, 6, 4);
    if (qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font))
        qui::draw_text(ctx, *font, "Pyrelith smoke", {255, 255, 255, 255}, {12, 120});
    qui::draw_icon(ctx, "checkbox_true", {250, 140, 35, 35}, {255, 255, 255, 255});
    qui::draw_rect(ctx, {200, 150, 30, 20}, {0, 0, 255, 255});
}

class Qri_Backend_Gl : public pyr_test::Gl_Test {
protected:
    void SetUp() override {
        pyr_test::Gl_Test::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(services.ok);
        offscreen_.create(W, H);
    }
    void TearDown() override {
        offscreen_.destroy();
        pyr_test::Gl_Test::TearDown();
    }

    // The third frame: the first loads the toolkit's textures, the render
    // interface builds its program over the first two.
    std::vector<Pixel> third_frame(const std::string& backend, const std::function<void(qui::Context&)>& fn) {
        Ui_Run run(services, backend);
        EXPECT_TRUE(run.ok) << backend;
        if (!run.ok) return {};
        std::vector<Pixel> p;
        for (int i = 0; i < 10; ++i) p = run.frame(fn);
        return p;
    }

    qui_test::Asset_Services services;
    qui_test::Gl_Offscreen offscreen_;
};

TEST_F(Qri_Backend_Gl, TheScriptedFrameMatchesTheGlBackendWithinOneUnit) {
    pyr_test::Log_Capture logs;
    const std::vector<Pixel> gl = third_frame("gl", scripted_frame);
    const std::vector<Pixel> qri = third_frame("qri-gl", scripted_frame);
    ASSERT_EQ(gl.size(), qri.size());
    save(gl, "qui_frame_gl.png");
    save(qri, "qui_frame_qri_gl.png");
    EXPECT_FALSE(logs.has("Most recent commands leading up to error"));
    EXPECT_FALSE(logs.has("validation failed"));

    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Pixel a = at(gl, x, y), b = at(qri, x, y);
            const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
            if (d > worst) worst = d, wx = x, wy = y;
        }
    EXPECT_LE(worst, 1) << "largest difference at " << wx << "," << wy;

    // The frame is not empty: the exact rectangle, the rounded corner
    // showing the background, the tint and some text.
    const Pixel rect = at(qri, 30, 20);
    EXPECT_EQ(rect.r, 200);
    EXPECT_EQ(rect.g, 100);
    EXPECT_EQ(rect.b, 50);
    const Pixel corner = at(qri, 90, 10), inside = at(qri, 120, 30);
    EXPECT_LT(corner.sum(), inside.sum());
    int tinted = 0;  // the accent colour, 0078d7
    for (int y = 10; y < 45; ++y)
        for (int x = 170; x < 205; ++x) {
            const Pixel p = at(qri, x, y);
            tinted += p.r < 3 && std::abs(p.g - 0x78) < 3 && std::abs(p.b - 0xd7) < 3;
        }
    EXPECT_GT(tinted, 10);
    int lit = 0;
    for (int y = 100; y < 125; ++y)
        for (int x = 12; x < 120; ++x) lit += at(qri, x, y).sum() > 600;
    EXPECT_GT(lit, 20);
}

TEST_F(Qri_Backend_Gl, TheNullInterfaceDrawsNothingAndAFrameWithoutItsProgramStillClears) {
    // "qri-null" records and drops: the framebuffer keeps what it had.
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    {
        const std::vector<Pixel> p = third_frame("qri-null", scripted_frame);
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(at(p, 30, 20).g, 255);
        EXPECT_EQ(at(p, 30, 20).r, 0);
    }
    // The first "qri-gl" frame records the program's build, so it has no
    // draw; the clear still reaches the window.
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    Ui_Run run(services, "qri-gl");
    ASSERT_TRUE(run.ok);
    const std::vector<Pixel> p = run.frame(scripted_frame);
    const qui_renderer::Color bg = run.ui().style.color(qui::Color_Id::Background);
    EXPECT_NEAR(at(p, 30, 20).r, bg.r, 1);
    EXPECT_NEAR(at(p, 30, 20).g, bg.g, 1);
}

}  // namespace qri_backend_test
}  // namespace
