// The Render node's mapping editor and flipbook grid drawn by the GL backend
// on llvmpipe and read back: the pictures are left under the test artifacts
// and the colours a user reads them by (pins, links, tinted cells) probed.

#include "toolkit_gl_fixture.hpp"
#include "main/editor/node_details/tags/ui_parameters_render_node.hpp"

#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_types.hpp"
#include "qui/layout.hpp"
#include "qui/window.hpp"

#include <gtest/gtest.h>

namespace {
namespace render_node_tags_gpu_test {

// The same two numbers size the GL fixture, the window in each test and the clipping in
// has_colour, so the window covers the whole picture that is read back.
constexpr int W = 760, H = 560;

using qui_test::Pixel;

// Gives each test a fresh registry and one Render node with its parameters at their defaults. The
// fixture owns the node through a raw pointer, so a test may change it but must not delete it.
class Render_Tags_Gl : public qui_test::Toolkit_Gl_Fixture<W, H> {
protected:
    // Set in the constructor because gtest calls SetUp only afterwards, so the base SetUp already
    // sees the flag.
    Render_Tags_Gl() { load_style_fonts_ = true; }
    void SetUp() override {
        qui_test::Toolkit_Gl_Fixture<W, H>::SetUp();
        // A fatal failure or skip in the base SetUp only returns from that function, so it has to
        // be tested here. On this path the node stays null, which is why TearDown checks it.
        if (HasFatalFailure() || IsSkipped()) return;
        // The order matters: the node is created by looking to the registry, which must be
        // initialised and hold the built-in types first.
        graph::registry_init(registry);
        nodes::add_builtin_node_types(registry);
        node = graph::new_node<nodes::Node_Render>(registry);
        for (int64_t i = 0; i < node->info->parameter_count; ++i) graph::set_parameter_to_default(*node, i);
    }
    void TearDown() override {
        // The node goes before the registry it was created from.
        if (node) graph::delete_node(node);
        graph::registry_fini(registry);
        qui_test::Toolkit_Gl_Fixture<W, H>::TearDown();
    }
    // Whether some pixel of `r` is within `tolerance` of the colour.
    bool has_colour(qui::Rect r, Pixel want, int tolerance) const {
        // The rect is clipped to the picture, so x 700 with width 100 scans 700 to 759. An empty
        // rect reads no pixel and gives false.
        for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, H); ++y)
            for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, W); ++x) {
                const Pixel p = at(x, y);
                // Channels are compared one by one and alpha is ignored. With tolerance 12, {255,
                // 92, 92} accepts red from 243 and green and blue from 80 to 104.
                if (std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
                    std::abs(p.b - want.b) <= tolerance)
                    return true;
            }
        return false;
    }
    graph::Registry registry;
    nodes::Node_Render* node = nullptr;
};

TEST_F(Render_Tags_Gl, MappingRowsShowPinsAndLinks) {
    // Dropping the rows already there makes rows[0] below the Render_All row.
    node->rows.clear();
    nodes::node_render_add_row(*node, nodes::Capture_Type::Render_All, false);
    auto& alpha = nodes::node_render_add_row(*node, nodes::Capture_Type::Alpha, false);
    // A link across rows: Render All's Luminance feeds the Alpha row's channel.
    nodes::node_render_link_channels(node->rows[0]->src.channels[3], alpha.dst.channels[0]);
    node->expanded = true;
    node->render.common.blend_mode = nodes::Blend_Mode::Straight_Alpha;
    // Filled inside the frame callback, since the layout exists only there, and read after the
    // frames are drawn.
    qui::Rect area{};
    frames(3,
           [&](qui::Context& ctx) {
               // If the window does not open, area stays empty and the three colour checks below
               // fail.
               if (!qui::begin_window(ctx, "Tags", {0, 0}, {W, H}, qui::NO_TITLE | qui::NO_MOVE)) return;
               qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
               const qui::Layout& l = qui::current_layout(ctx);
               area = {l.body.x, l.body.y, l.body.w, l.body.h};
               pyrelith::node_details::ui_parameters_export_image_capture_types(ctx, *node, nullptr);
               qui::end_window(ctx);
           },
           "render_mapping_expanded.png");
    // The three coloured pins are drawn somewhere in the editor.
    EXPECT_TRUE(has_colour(area, {255, 92, 92, 255}, 12));
    EXPECT_TRUE(has_colour(area, {63, 191, 52, 255}, 12));
    EXPECT_TRUE(has_colour(area, {8, 137, 255, 255}, 12));

    // Only this flag changes between the two pictures, so a difference in the pins comes from
    // collapsing.
    node->expanded = false;
    frames(3,
           [&](qui::Context& ctx) {
               if (!qui::begin_window(ctx, "Tags", {0, 0}, {W, H}, qui::NO_TITLE | qui::NO_MOVE)) return;
               qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
               pyrelith::node_details::ui_parameters_export_image_capture_types(ctx, *node, nullptr);
               qui::end_window(ctx);
           },
           "render_mapping_collapsed.png");
    // area still holds the rect from the expanded picture, so the red pin is sought exactly where
    // it was found before.
    EXPECT_FALSE(has_colour(area, {255, 92, 92, 255}, 12));
}

TEST_F(Render_Tags_Gl, FlipbookGridIsTintedUpToTheFrameCount) {
    // 4 by 2 gives 8 cells and 5 frames, so the first cell is inside the frame count and the last
    // one outside.
    node->sizes.flipbook_col_row[0].value = 4;
    node->sizes.flipbook_col_row[1].value = 2;
    node->sizes.flipbook_size.width.value = 512;
    node->sizes.flipbook_size.height.value = 256;
    node->unbounded_num_frames.value = 5;
    qui::Rect grid{};
    frames(2,
           [&](qui::Context& ctx) {
               if (!qui::begin_window(ctx, "Tags", {0, 0}, {W, H}, qui::NO_TITLE | qui::NO_MOVE)) return;
               qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
               const qui::Layout& l = qui::current_layout(ctx);
               pyrelith::node_details::ui_parameters_flipbook_col_row(ctx, *node, nullptr);
               // Rebuilds the grid's left edge from the widths and spacings to its left. It must
               // agree with the layout ui_parameters_flipbook_col_row uses, or the probes land
               // beside the grid.
               const int32_t x = l.body.x + qui::unit_to_i32(ctx, qui::Unit(14 + 184 + 4)) +
                                 3 * ctx.style.size(qui::Size_Id::Spacing_X);
               grid = {x, l.body.y, 300, 150};
               qui::end_window(ctx);
           },
           "render_flipbook_grid.png");
    // Cell 0 (tinted green) and cell 7 (not tinted) differ: the tinted one
    // has more green than red, the other is grey.
    const Pixel first = at(grid.x + 30, grid.y + 30), last = at(grid.x + grid.w - 30, grid.y + grid.h - 30);
    EXPECT_GT(first.g, first.r + 5);
    EXPECT_LT(std::abs(last.g - last.r), 8);
}

TEST_F(Render_Tags_Gl, AHugeFlipbookStillReadsAsAGrid) {
    // 100000 by 100000 is 1e10 cells, about 333 to a pixel along each side of the 300 pixel rect,
    // so single cells cannot be told apart. The frame count is also beyond 32 bits.
    node->sizes.flipbook_col_row[0].value = 100000;
    node->sizes.flipbook_col_row[1].value = 100000;
    node->sizes.flipbook_size.width.value = 512;
    node->sizes.flipbook_size.height.value = 512;
    node->unbounded_num_frames.value = 5e9;  // half the sheet
    qui::Rect grid{};
    frames(2,
           [&](qui::Context& ctx) {
               if (!qui::begin_window(ctx, "Tags", {0, 0}, {W, H}, qui::NO_TITLE | qui::NO_MOVE)) return;
               qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
               const qui::Layout& l = qui::current_layout(ctx);
               pyrelith::node_details::ui_parameters_flipbook_col_row(ctx, *node, nullptr);
               const int32_t x = l.body.x + qui::unit_to_i32(ctx, qui::Unit(14 + 184 + 4)) +
                                 3 * ctx.style.size(qui::Size_Id::Spacing_X);
               grid = {x, l.body.y, 300, 300};
               qui::end_window(ctx);
           },
           "render_flipbook_huge.png");
    // The top half is tinted, the bottom half not.
    const Pixel top = at(grid.x + 150, grid.y + 60), bottom = at(grid.x + 150, grid.y + 240);
    EXPECT_GT(top.g, top.r + 5);
    EXPECT_LT(std::abs(bottom.g - bottom.r), 8);
}

}  // namespace render_node_tags_gpu_test
}  // namespace
