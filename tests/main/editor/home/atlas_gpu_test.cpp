// The thumbnail atlas on llvmpipe: sprite-sheet cells are blitted into the
// shared atlas texture, read back texel by texel, and drawn from it into a
// window whose picture is left under the test artifacts.

#include "toolkit_gl_fixture.hpp"

#include "main/editor/home/atlas.hpp"
#include "main/editor/home/thumbnail.hpp"
#include "qui/window.hpp"
#include "support/gl_harness.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <array>
#include <filesystem>

namespace {
namespace atlas_gpu_test {

using namespace qui_thumbnail;

// Runs the atlas functions against a live GL context. The fixture uploads a small sheet with one
// flat colour per cell, each test draws chosen frames through draw_single_frame_atlased inside a
// window, and the outcome is compared with cell_colour, in the atlas texture itself or in the
// rendered picture. Placement depends on what the atlas already holds, so the tests control when
// atlas_reset runs: before drawing for a fresh atlas, or not at all to keep it full.
constexpr int W = 160, H = 80;
constexpr int cell = 8;  // a 4 x 2 sheet of 8 x 8 cells

// A distinct opaque colour per cell (column c, row r).
std::array<uint8_t, 4> cell_colour(int c, int r) {
    // Column shows in red and blue, row in green, so a mixed-up cell cannot match by chance: cell
    // (2, 0) is {140, 30, 120}. Column 3 gives 190 and 80, still within a byte.
    return {uint8_t(40 + 50 * c), uint8_t(r == 0 ? 30 : 220), uint8_t(200 - 40 * c), 255};
}

class Atlas_Gl : public qui_test::Toolkit_Gl_Fixture<W, H> {
protected:
    void SetUp() override {
        qui_test::Toolkit_Gl_Fixture<W, H>::SetUp();
        // A fatal failure or skip in the base only returns from the base's SetUp, so without this
        // check the lines below would run without a working context.
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(atlas_init(atlas, *ui_));
        std::vector<uint8_t> px(size_t(4 * cell * 2 * cell * 4));
        for (int y = 0; y < 2 * cell; ++y)
            for (int x = 0; x < 4 * cell; ++x) {
                // Integer division turns a texel into its cell: x = 17, y = 9 lies in column 2,
                // row 1, and its bytes start at (9 * 32 + 17) * 4 = 1220.
                const auto c = cell_colour(x / cell, y / cell);
                std::copy(c.begin(), c.end(), px.begin() + std::ptrdiff_t((y * 4 * cell + x) * 4));
            }
        qui_renderer::Renderer& r = ui_->renderer;
        sheet.texture = r.backend->texture_create(r.ctx, {4 * cell, 2 * cell, qui_renderer::Channel_Kind::RGBA, px},
                                                  qui_renderer::Texture_Filter::LINEAR,
                                                  qui_renderer::Texture_Wrap::CLAMP, "Thumbnail");
        ASSERT_NE(sheet.texture, nullptr);
        sheet.renderer = &r;
        sheet.width = 4 * cell;
        sheet.height = 2 * cell;
        sheet.columns = 4;
        sheet.rows = 2;
        sheet.frame_count = 8;
        sheet.flags = READY;
    }
    void TearDown() override {
        // TearDown also runs after a SetUp that stopped early, hence the null checks. The texture
        // and atlas go before the base tears down the context they belong to.
        if (ui_ && sheet.texture) ui_->renderer.backend->texture_destroy(ui_->renderer.ctx, sheet.texture);
        if (ui_) atlas_destroy(atlas, alloc);
        qui_test::Toolkit_Gl_Fixture<W, H>::TearDown();
    }
    std::array<uint8_t, 4> atlas_texel(int x, int y) {
        std::array<uint8_t, 4> t{};
        const auto name = GLuint(ui_->renderer.backend->texture_handle(ui_->renderer.ctx, atlas.texture));
        // Reads a single texel of level 0 by texture name, with no binding changed; the buffer
        // size of 4 is exactly one RGBA texel.
        glGetTextureSubImage(name, 0, x, y, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, 4, t.data());
        return t;
    }
    Atlas atlas;
    Thumbnail sheet;
    std::pmr::memory_resource& alloc = *std::pmr::new_delete_resource();
};

TEST_F(Atlas_Gl, FramesAreBlittedIntoTheirPlacesInTheAtlas) {
    ASSERT_EQ(atlas.size, (std::array<int32_t, 2>{4096, 4096}));
    atlas_reset(atlas, alloc);
    // Frame 4 is the fifth: cell (0, 1), placed at (0, 0); frame 5 is cell
    // (1, 1), placed beside it at (8, 0); frame 2 is cell (2, 0) at (16, 0).
    frames(1,
           [&](qui::Context& ctx) {
               atlas_reset(atlas, alloc);
               if (!qui::begin_window(ctx, "Atlas", {0, 0}, {W, H}, qui::NO_TITLE | qui::NO_MOVE)) return;
               draw_single_frame_atlased(atlas, {10, 10, 40, 40}, sheet, 4, alloc, 1.0);
               draw_single_frame_atlased(atlas, {60, 10, 40, 40}, sheet, 5, alloc, 1.0);
               draw_single_frame_atlased(atlas, {110, 10, 40, 40}, sheet, 2, alloc, 1.0);
               qui::end_window(ctx);
           },
           "thumbnail_atlas.png");
    const struct {
        int atlas_x;
        int column, row;
    } placed[] = {{0, 0, 1}, {8, 1, 1}, {16, 2, 0}};
    // The four corners of each 8 x 8 cell, offsets 0 and 7, reveal a blit that is shifted or a
    // texel short.
    for (const auto& p : placed)
        for (int dy : {0, cell - 1})
            for (int dx : {0, cell - 1})
                EXPECT_EQ(atlas_texel(p.atlas_x + dx, dy), cell_colour(p.column, p.row))
                    << "atlas " << p.atlas_x + dx << "," << dy;
    // The window shows each frame's colour over its whole target.
    const struct {
        int x;
        int column, row;
    } shown[] = {{30, 0, 1}, {80, 1, 1}, {130, 2, 0}};
    for (const auto& s : shown) {
        // Each x is the middle of its 40-wide target, such as 30 for 10 to 50.
        const qui_test::Pixel p = at(s.x, 30);
        const auto want = cell_colour(s.column, s.row);
        EXPECT_NEAR(p.r, want[0], 2) << s.x;
        EXPECT_NEAR(p.g, want[1], 2) << s.x;
        EXPECT_NEAR(p.b, want[2], 2) << s.x;
    }
}

TEST_F(Atlas_Gl, HalfAlphaBlendsHalfWayOverTheBackground) {
    qui_test::Pixel background{};
    frames(1,
           [&](qui::Context& ctx) {
               atlas_reset(atlas, alloc);
               if (!qui::begin_window(ctx, "Atlas", {0, 0}, {W, H}, qui::NO_TITLE | qui::NO_MOVE)) return;
               draw_single_frame_atlased(atlas, {10, 10, 40, 40}, sheet, 2, alloc, 0.5);
               qui::end_window(ctx);
           },
           "thumbnail_atlas_half.png");
    // Right of the target, which ends at x = 50, so this is the window's bare background from the
    // same picture.
    background = at(100, 30);
    const qui_test::Pixel p = at(30, 30);
    const auto c = cell_colour(2, 0);
    // Tint alpha 127 of 255.
    const auto blend = [](int fg, int bg) { return bg + (fg - bg) * 127.0 / 255.0; };
    // Over a background red of 40, for example, the cell's 140 would give 40 + 100 * 127 / 255,
    // about 89.8.
    EXPECT_NEAR(p.r, blend(c[0], background.r), 3);
    EXPECT_NEAR(p.g, blend(c[1], background.g), 3);
    EXPECT_NEAR(p.b, blend(c[2], background.b), 3);
}

TEST_F(Atlas_Gl, AFullAtlasDrawsNothingUntilTheNextReset) {
    atlas_reset(atlas, alloc);
    // Claims the whole root, leaving no room for an 8 x 8 frame. The frame callback must not reset
    // the atlas here, as the other tests do, or the space would be free again.
    ASSERT_NE(atlas_node_allocate(&atlas.root, 4096, 4096, alloc), nullptr);
    Thumbnail big = sheet;
    // Two columns make each frame 4097 wide, one texel more than the atlas. The copy shares the
    // sheet's texture, which TearDown destroys once, through the sheet.
    big.width = 8194;  // a frame wider than the atlas is never drawn
    big.columns = 2;
    big.rows = 1;
    frames(1,
           [&](qui::Context& ctx) {
               if (!qui::begin_window(ctx, "Atlas", {0, 0}, {W, H}, qui::NO_TITLE | qui::NO_MOVE)) return;
               draw_single_frame_atlased(atlas, {10, 10, 40, 40}, sheet, 4, alloc, 1.0);
               qui::end_window(ctx);
           },
           "thumbnail_atlas_full.png");
    const auto want = cell_colour(0, 1);
    const qui_test::Pixel p = at(30, 30);
    EXPECT_FALSE(p.r == want[0] && p.g == want[1] && p.b == want[2]);
    atlas_reset(atlas, alloc);
    EXPECT_EQ(atlas.root.w, 4096);
    EXPECT_EQ(atlas.root.left, nullptr);
    draw_single_frame_atlased(atlas, {0, 0, 10, 10}, big, 0, alloc, 1.0);
    EXPECT_EQ(atlas.root.left, nullptr);  // claimed nothing
}

}  // namespace atlas_gpu_test
}  // namespace
