#pragma once
// Whole toolkit frames through the frame step and the GL backend on
// llvmpipe, drawn into an offscreen framebuffer of W x H and read back. Any
// GL error reported through the debug output fails the test.

#include "asset_services.hpp"
#include "gl_offscreen.hpp"
#include "qui/context.hpp"
#include "qui/icons.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/sdl/first_frame.hpp"
#include "qui/sdl/step.hpp"
#include "support/gl_harness.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qui_test {

struct Pixel {
    uint8_t r, g, b, a;
    int sum() const { return r + g + b; }
};

template <int W, int H>
class Toolkit_Gl_Fixture : public pyr_test::Gl_Test {
protected:
    static double fake_clock() { return 1000.0; }

    void SetUp() override {
        pyr_test::Gl_Test::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(services.ok);
        offscreen_.create(W, H);
        ui_ = qui::create_context();
        ui_->io.window_size = {W, H};
        qui_renderer::Backend_Options o;
        o.backend = "gl";
        o.gl_window = &headless_gl_window();
        ASSERT_TRUE(qui_renderer::init(ui_->renderer, o, qui_renderer::create_draw_list(1 << 16, 1 << 20)));
        services.attach(ui_->renderer);
        if (load_style_fonts_) qui_renderer::load_style_fonts(ui_->renderer, ui_->style);
        qui::init_icons(ui_->icons, qui::builtin_icon_files());
        sdl_.ui = ui_.get();
        sdl_.platform.load_first_frame_resources = qui_sdl::load_first_frame_textures;
        sdl_.clock = fake_clock;
        sdl_.frame_proc = [](qui_sdl::Context& c, void* self) { static_cast<Toolkit_Gl_Fixture*>(self)->fn_(*c.ui); };
        sdl_.user_data = this;
        sdl_.busy = false;
    }
    void TearDown() override {
        if (ui_) {
            qui::run_finalizers(*ui_);
            qui_renderer::Renderer& r = ui_->renderer;
            if (r.backend && r.ctx) {
                if (sdl_.icons_texture) r.backend->texture_destroy(r.ctx, sdl_.icons_texture);
                if (sdl_.shadow_texture) r.backend->texture_destroy(r.ctx, sdl_.shadow_texture);
            }
            qui_renderer::fini(r);
        }
        offscreen_.destroy();
        pyr_test::Gl_Test::TearDown();
    }

    // `n` toolkit frames of `fn`; the last one is read back (row 0 at the
    // top) and saved under the test artifacts as `artifact`.
    void frames(int n, std::function<void(qui::Context&)> fn, const std::string& artifact) {
        fn_ = std::move(fn);
        for (int i = 0; i < n; ++i) {
            qui_sdl::step(sdl_);
            ASSERT_FALSE(sdl_.quit);
        }
        pixels_.assign(size_t(W) * H, {});
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
        const std::string dir = pyr_test::artifact_dir();
        std::filesystem::create_directories(dir);
        // GL rows run bottom-up, the file's top-down; a window shows colour
        // only, so the picture is opaque as the user sees it.
        std::vector<Pixel> shown = pixels_;
        for (Pixel& p : shown) p.a = 255;
        stbi_write_png((dir + "/" + artifact).c_str(), W, H, 4, shown.data() + size_t(H - 1) * W, -W * 4);
    }
    void frame(std::function<void(qui::Context&)> fn, const std::string& artifact) { frames(1, std::move(fn), artifact); }
    Pixel at(int x, int y) const { return pixels_[size_t(H - 1 - y) * W + size_t(x)]; }

    // Set before SetUp to load the style's fonts into the renderer.
    bool load_style_fonts_ = false;
    Asset_Services services;
    std::unique_ptr<qui::Context> ui_;
    qui_sdl::Context sdl_;
    std::function<void(qui::Context&)> fn_;
    Gl_Offscreen offscreen_;
    std::vector<Pixel> pixels_;
};

}  // namespace qui_test
