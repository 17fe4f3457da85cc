// The home screen on llvmpipe: presets whose files carry previews of very
// different shapes are drawn through the thumbnail atlas; every picture
// covers its card's whole picture area (cropped, never letterboxed). The
// picture is left under the test artifacts.

#include "editor/home/preview_files.hpp"
#include "toolkit_gl_fixture.hpp"

#include "main/editor/home/home_screen.hpp"
#include "main/editor/home/thumbnail.hpp"
#include "qui/layout.hpp"
#include "qui/window.hpp"
#include "serialize/format.hpp"
#include "serialize/writer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {
namespace home_screen_gpu_test {

namespace hs = qui_home_screen;

constexpr int W = 1280, H = 720;

std::vector<uint8_t> solid_png(int w, int h, std::array<uint8_t, 3> c) {
    std::vector<uint8_t> px(size_t(w * h * 4));
    for (size_t i = 0; i < px.size(); i += 4) px[i] = c[0], px[i + 1] = c[1], px[i + 2] = c[2], px[i + 3] = 255;
    return home_test::encode_png(w, h, px);
}

// A project file with only a preview record.
std::vector<uint8_t> project_with_preview(const std::vector<uint8_t>& image, uint32_t columns, uint32_t rows) {
    return home_test::project_file("", image, {columns * rows, 24, columns, rows});
}

class Home_Screen_Gl : public qui_test::Toolkit_Gl_Fixture<W, H> {
protected:
    void SetUp() override {
        load_style_fonts_ = true;
        qui_test::Toolkit_Gl_Fixture<W, H>::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ui_->qio_ctx = &services.files;
        hs::init_context(home, *ui_, nullptr, alloc);
        ASSERT_NE(home.atlas.texture, nullptr);
        thumbnails.io = &services.files;
        thumbnails.assets = &services.assets;
        thumbnails.tasks = &services.tasks;
        thumbnails.renderer = &ui_->renderer;
        home.thumbnails = &thumbnails;
    }
    void TearDown() override {
        if (ui_) {
            hs::fini_context(home, alloc);
            qui_thumbnail::fini(thumbnails);
        }
        qui_test::Toolkit_Gl_Fixture<W, H>::TearDown();
    }
    void draw(qui::Context& ui) {
        if (!qui::begin_window(ui, "Home", {0, 0}, {W, H}, qui::NO_TITLE | qui::NO_MOVE | qui::NO_SHADOW)) return;
        const qui::Unit fill[] = {qui::Unit(0)};
        qui::layout(ui, fill, fill, true);
        hs::home_screen(ui, home, alloc);
        qui::end_window(ui);
        qui_thumbnail::update(thumbnails);
    }
    // The bounding box of the pixels of one colour and how many there are.
    struct Extent {
        int x0 = W, y0 = H, x1 = -1, y1 = -1;
        long count = 0;
    };
    Extent extent_of(std::array<uint8_t, 3> c) const {
        Extent e;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const qui_test::Pixel p = at(x, y);
                if (std::abs(p.r - c[0]) > 3 || std::abs(p.g - c[1]) > 3 || std::abs(p.b - c[2]) > 3) continue;
                e.x0 = std::min(e.x0, x), e.y0 = std::min(e.y0, y);
                e.x1 = std::max(e.x1, x), e.y1 = std::max(e.y1, y);
                ++e.count;
            }
        return e;
    }

    hs::Context home;
    qui_thumbnail::Context thumbnails;
    pyr_test::Temp_Dir dir;
    std::pmr::memory_resource& alloc = *std::pmr::new_delete_resource();
};

TEST_F(Home_Screen_Gl, PreviewsCoverTheirCardsWhateverTheirShape) {
    struct Preview {
        const char* name;
        int w, h;
        uint32_t columns, rows;
        std::array<uint8_t, 3> colour;
    };
    const Preview previews[] = {
        {"wide.pyrel", 256, 32, 1, 1, {230, 30, 30}},   // 8:1
        {"tall.pyrel", 32, 128, 1, 1, {30, 200, 40}},   // 1:4
        {"sheet.pyrel", 128, 72, 2, 2, {40, 60, 230}},  // four 64 x 36 frames
    };
    frames(1, [&](qui::Context& ui) { draw(ui); }, "home_screen_empty.png");
    home.section = hs::Section::Presets;
    for (const Preview& p : previews) {
        const std::string path = dir / p.name;
        const std::vector<uint8_t> bytes = project_with_preview(solid_png(p.w, p.h, p.colour), p.columns, p.rows);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        hs::add_project_item(home, hs::Item_Kind::Preset, path, alloc);
    }
    // Previews are read on workers and become textures two a frame.
    for (int i = 0; i < 200; ++i) {
        frames(1, [&](qui::Context& ui) { draw(ui); }, "home_screen_presets.png");
        size_t ready = 0;
        for (const qui_thumbnail::Thumbnail* t : thumbnails.thumbnails) ready += (t->flags & qui_thumbnail::READY) ? 1 : 0;
        if (ready == std::size(previews)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    frames(2, [&](qui::Context& ui) { draw(ui); }, "home_screen_presets.png");

    Extent e[3];
    for (size_t i = 0; i < 3; ++i) e[i] = extent_of(previews[i].colour);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(previews[i].name);
        ASSERT_GT(e[i].count, 0);
        const int w = e[i].x1 - e[i].x0 + 1, h = e[i].y1 - e[i].y0 + 1;
        // Every card's picture area is the same: at least 340 wide, 234 less
        // the gap and the name row high, edge to edge: a magnified picture
        // shows no seam of its atlas neighbours along its edges.
        EXPECT_GE(w, 340);
        EXPECT_NEAR(h, 234 - 5 - 20, 1);
        EXPECT_NEAR(w, e[0].x1 - e[0].x0 + 1, 1);
        // Filled but for the rounded corners.
        EXPECT_GT(double(e[i].count) / (double(w) * h), 0.995);
    }
    // Side by side in one row, 40 apart.
    EXPECT_EQ(e[0].y0, e[1].y0);
    EXPECT_NEAR(e[1].x0 - e[0].x1 - 1, 40, 8);
}

}  // namespace home_screen_gpu_test
}  // namespace
