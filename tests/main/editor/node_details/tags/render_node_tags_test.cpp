// The Render node's mapping editor and flipbook grid over headless frames:
// rows, pins and tour anchors drawn through the tag handler, links made by
// dragging pins, the grid's tint, a click on a cell and a huge sheet.

#include "main_window_fixture.hpp"

#include "graph/parameters.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/editor/node_details/tags/ui_parameters_render_node.hpp"
#include "main/shell/app.hpp"
#include "nodes/node_render.hpp"
#include "qui/layout.hpp"
#include "qui/onboarding/tour.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>

namespace {
namespace render_node_tags_test {

namespace qgp = pyrelith::node_details;
using nodes::Capture_Type;
using nodes::Node_Render;

class Render_Tags : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        node = graph::new_node<Node_Render>(app->services.registry);
        for (int64_t i = 0; i < node->info->parameter_count; ++i) graph::set_parameter_to_default(*node, i);
        graph::add_node_without_selecting(*app->session.project->graph, node);
    }

    // One frame drawing `tag` of the node through the installed tag procedure.
    void draw(std::string_view tag) {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Tags", {0, 0}, {1000, 700}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
            app->editor.tour_anchors.clear();
            qgp::Parameters_Options options = qgp::build_parameters_options(*app);
            ASSERT_TRUE(options.param_tag);
            options.param_tag(&ctx, &options, node, tag);
            qui::end_window(ctx);
        });
    }
    std::vector<qui_renderer::Decoded_Primitive> prims() { return qui_renderer::decode_draw_list(d.ui().draw_list()); }
    size_t count(qui_renderer::Color c) {
        size_t n = 0;
        for (const auto& p : prims())
            if (p.color == c) ++n;
        return n;
    }
    std::vector<qui::Rect> rects_of(qui_renderer::Color c) {
        std::vector<qui::Rect> out;
        for (const auto& p : prims())
            if (p.color == c && p.kind == qui_renderer::Prim_Kind::Rect)
                out.push_back({int32_t(p.position.x), int32_t(p.position.y), int32_t(p.size.x), int32_t(p.size.y)});
        std::sort(out.begin(), out.end(), [](auto a, auto b) { return std::pair(a.y, a.x) < std::pair(b.y, b.x); });
        return out;
    }
    qui::Rect anchor(std::string_view name) {
        const qui::Rect* r = app->editor.tour_anchors.find(name);
        EXPECT_TRUE(r) << name;
        return r ? *r : qui::Rect{};
    }
    // The mapping table fills a parameter row's value column (418 wide)
    // beside its 14-wide handle, 40-wide link gap and 24-wide row button; the
    // source and destination cells share the rest.
    static constexpr int32_t side_w = (418 - 14 - 40 - 24) / 2;
    // Channel cells: Height-tall Background3 fills as wide as a side's cell.
    size_t channel_cells() {
        size_t n = 0;
        for (const qui::Rect& r : rects_of(style(qui::Color_Id::Background3)))
            if (r.h == height() && r.w == side_w) ++n;
        return n;
    }
    qui_renderer::Color style(qui::Color_Id id) { return d.ui().style.color(id); }
    static qui_renderer::Color alpha(qui_renderer::Color c, double f) {
        c.a = uint8_t(double(c.a) * f);
        return c;
    }
    int32_t height() { return d.ui().style.size(qui::Size_Id::Height); }
    // The centre of channel `i`'s pin: source pins at the right end of the
    // source cell, destination pins at the left end of the destination cell.
    std::array<int32_t, 2> pin(qui::Rect cell, int64_t i, bool destination) {
        const int32_t y = cell.y + int32_t(i + 1) * height() + height() / 2;
        return {destination ? cell.x + 8 : cell.x + cell.w - 8, y};
    }

    Node_Render* node = nullptr;
};

TEST_F(Render_Tags, RowsPinsAndAnchorsAreDrawnThroughTheTagHandler) {
    node->rows.clear();
    nodes::node_render_add_row(*node, Capture_Type::Render_All, false);
    nodes::node_render_add_row(*node, Capture_Type::Alpha, false);

    node->expanded = false;
    draw("#capture_types");
    for (std::string_view a : {"node_details/parameters/#expand_collapse", "node_details/parameters/#first_source",
                               "node_details/parameters/#first_destination", "node_details/parameters/#add_capture"})
        EXPECT_TRUE(app->editor.tour_anchors.find(a)) << a;
    // Collapsed: no channel cells at all.
    EXPECT_EQ(channel_cells(), 0u);
    const qui::Rect collapsed_source = anchor("node_details/parameters/#first_source");
    EXPECT_EQ(collapsed_source.h, height());

    node->expanded = true;
    draw("#capture_types");
    // "Render All": four source channels (R, G, B, Luminance) and three
    // destination channels; "Alpha": one channel on each side.
    EXPECT_EQ(channel_cells(), 9u);
    const qui::Rect source = anchor("node_details/parameters/#first_source");
    const qui::Rect destination = anchor("node_details/parameters/#first_destination");
    EXPECT_EQ(source.h, 5 * height());       // the label line and four channels
    EXPECT_EQ(destination.h, 4 * height());  // the name line and three channels
    EXPECT_GT(destination.x, source.x + source.w);
    EXPECT_EQ(source.w, side_w);
    EXPECT_EQ(destination.w, side_w);
    // The first row's cells are the anchors, not the second row's.
    EXPECT_EQ(source.y, collapsed_source.y);

    // A frame later the links collected in the previous one are drawn.
    draw("#capture_types");
    EXPECT_GT(count(style(qui::Color_Id::Text_Dim)), 0u);
}

TEST_F(Render_Tags, DraggingAPinOntoALinkedDestinationReplacesItsSource) {
    node->rows.clear();
    auto& row = nodes::node_render_add_row(*node, Capture_Type::Render_All, false);
    node->expanded = true;
    draw("#capture_types");
    draw("#capture_types");
    const qui::Rect source = anchor("node_details/parameters/#first_source");
    const qui::Rect destination = anchor("node_details/parameters/#first_destination");

    // Source Green onto destination Red, which Red feeds.
    const auto from = pin(source, 1, false), to = pin(destination, 0, true);
    d.move(from[0], from[1]);
    draw("#capture_types");
    d.press();
    draw("#capture_types");
    d.move((from[0] + to[0]) / 2, to[1]);
    draw("#capture_types");
    d.move(to[0], to[1]);
    draw("#capture_types");
    draw("#capture_types");
    // While hovering: the link that the drop would replace in Error, the
    // preview in Success.
    EXPECT_GT(count(style(qui::Color_Id::Error)), 0u);
    EXPECT_GT(count(style(qui::Color_Id::Success)), 0u);
    EXPECT_EQ(row.dst.channels[0].links.size(), 1u);
    EXPECT_EQ(row.dst.channels[0].links[0], &row.src.channels[0]);  // nothing changes before the release
    d.release();
    draw("#capture_types");

    ASSERT_EQ(row.dst.channels[0].links.size(), 1u);
    EXPECT_EQ(row.dst.channels[0].links[0], &row.src.channels[1]);
    EXPECT_TRUE(row.src.channels[0].links.empty());
    EXPECT_EQ(row.src.channels[1].links.size(), 2u);  // Green feeds Green and now Red

    // Dropping on a pin of the same side, or on empty space, changes nothing.
    const auto before_src = row.src.channels, before_dst = row.dst.channels;
    for (const auto target : {pin(source, 2, false), std::array<int32_t, 2>{source.x + source.w + 10, 600}}) {
        const auto start = pin(source, 0, false);
        d.move(start[0], start[1]);
        draw("#capture_types");
        d.press();
        draw("#capture_types");
        d.move(target[0], target[1]);
        draw("#capture_types");
        d.release();
        draw("#capture_types");
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(row.src.channels[size_t(i)].links, before_src[size_t(i)].links);
            EXPECT_EQ(row.dst.channels[size_t(i)].links, before_dst[size_t(i)].links);
        }
    }

    // A double click on the Green source pin removes its links at both ends.
    const auto green = pin(source, 1, false);
    d.move(green[0], green[1]);
    draw("#capture_types");
    d.click_count = 2;
    d.press();
    draw("#capture_types");
    d.release();
    draw("#capture_types");
    d.click_count = 0;
    EXPECT_TRUE(row.src.channels[1].links.empty());
    EXPECT_TRUE(row.dst.channels[0].links.empty());
    EXPECT_TRUE(row.dst.channels[1].links.empty());
    EXPECT_EQ(row.dst.channels[2].links.size(), 1u);  // Blue stays
}

TEST_F(Render_Tags, RemovingARowDuringItsPinDragEndsTheDrag) {
    node->rows.clear();
    nodes::node_render_add_row(*node, Capture_Type::Smoke, false);
    nodes::node_render_add_row(*node, Capture_Type::Albedo, false);
    node->expanded = true;
    draw("#capture_types");
    const qui::Rect source = anchor("node_details/parameters/#first_source");
    const auto p = pin(source, 0, false);
    d.move(p[0], p[1]);
    draw("#capture_types");
    d.press();
    draw("#capture_types");
    // The rows are replaced while the button is still held (as an undo
    // would): the next frames must not touch the dragged channel.
    nodes::node_render_remove_row(*node, node->rows.front().get());
    d.move(p[0] + 40, p[1] + 5);
    draw("#capture_types");
    draw("#capture_types");
    d.release();
    draw("#capture_types");
    ASSERT_EQ(node->rows.size(), 1u);
    EXPECT_EQ(node->rows[0]->src.channels[0].links.size(), 1u);
}

TEST_F(Render_Tags, AddRenderPassHdrToggleAndRemoveMapping) {
    node->rows.clear();
    node->expanded = false;
    const auto click = [&](std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        draw("#capture_types");
        d.press();
        draw("#capture_types");
        d.release();
        draw("#capture_types");
    };
    draw("#capture_types");
    // With no rows the header and the add row are still there.
    const qui::Rect add = anchor("node_details/parameters/#add_capture");
    EXPECT_TRUE(app->editor.tour_anchors.find("node_details/parameters/#expand_collapse"));
    EXPECT_FALSE(app->editor.tour_anchors.find("node_details/parameters/#first_source"));

    // "Add Render Pass", then the list filtered to "Alpha" and Enter.
    click({add.x + add.w / 2, add.y + add.h / 2});
    d.type(U"Alpha");
    draw("#capture_types");
    draw("#capture_types");
    d.tap(qui::Key::Return);
    draw("#capture_types");
    draw("#capture_types");
    ASSERT_EQ(node->rows.size(), 1u);
    const auto& row = *node->rows[0];
    EXPECT_EQ(row.src.type, Capture_Type::Alpha);
    EXPECT_EQ(row.dst.name, "Alpha");
    EXPECT_EQ(row.dst.channel_count, 1);
    ASSERT_EQ(row.dst.channels[0].links.size(), 1u);
    EXPECT_EQ(row.dst.channels[0].links[0], &row.src.channels[0]);

    // The HDR toggle is offered for colour passes only; it flips `hdr`.
    nodes::node_render_add_row(*node, Capture_Type::Render_Viewport, true);
    draw("#capture_types");
    const qui::Rect viewport = anchor("node_details/parameters/#first_source");
    click({viewport.x + viewport.w - 10, viewport.y + height() / 2});
    EXPECT_TRUE(node->rows[0]->src.hdr);
    EXPECT_FALSE(node->rows[1]->src.hdr);

    // Each row's remove button, right of its destination cell.
    for (int i = 0; i < 2; ++i) {
        draw("#capture_types");
        const qui::Rect destination = anchor("node_details/parameters/#first_destination");
        click({destination.x + destination.w + 12, destination.y + height() / 2});
    }
    EXPECT_TRUE(node->rows.empty());
    draw("#capture_types");
    EXPECT_TRUE(app->editor.tour_anchors.find("node_details/parameters/#add_capture"));
}

TEST_F(Render_Tags, RemoveLinksFromAPinsContextMenu) {
    node->rows.clear();
    auto& row = nodes::node_render_add_row(*node, Capture_Type::Render_All, false);
    node->expanded = true;
    draw("#capture_types");
    const qui::Rect destination = anchor("node_details/parameters/#first_destination");
    const auto blue = pin(destination, 2, true);
    d.move(blue[0], blue[1]);
    draw("#capture_types");
    d.press(qui::Mouse_Button::Right);
    draw("#capture_types");
    d.release(qui::Mouse_Button::Right);
    draw("#capture_types");
    draw("#capture_types");  // the menu is measured in its first frame
    const auto menu = open_popup();
    ASSERT_TRUE(menu);
    const qui::Rect r = menu->second->rect;
    ASSERT_GT(r.w, 0);
    d.move(r.x + r.w / 2, r.y + r.h / 2);
    draw("#capture_types");
    d.press();
    draw("#capture_types");
    d.release();
    draw("#capture_types");
    EXPECT_TRUE(row.dst.channels[2].links.empty());
    EXPECT_TRUE(row.src.channels[2].links.empty());
    EXPECT_EQ(row.dst.channels[0].links.size(), 1u);  // the other pins keep theirs
    EXPECT_EQ(row.dst.channels[1].links.size(), 1u);
}

TEST_F(Render_Tags, SourceTypeChangeRenamesOnlyAnUntouchedDestination) {
    node->rows.clear();
    auto& kept = nodes::node_render_add_row(*node, Capture_Type::Smoke, false);
    auto& renamed = nodes::node_render_add_row(*node, Capture_Type::Smoke, false);
    renamed.dst.name = "my smoke";
    pyrelith::node_details::node_render_set_source_capture_type(kept, Capture_Type::Albedo);
    pyrelith::node_details::node_render_set_source_capture_type(renamed, Capture_Type::Albedo);
    EXPECT_EQ(kept.dst.name, "Albedo");
    EXPECT_EQ(renamed.dst.name, "my smoke");
    EXPECT_EQ(kept.src.type, Capture_Type::Albedo);
}

TEST_F(Render_Tags, FlipbookGridSizeFollowsTheSheetsAspect) {
    struct Case {
        double w, h;
        int32_t gw, gh;
    };
    const Case cases[] = {{512, 256, 300, 150}, {256, 512, 150, 300}, {100, 5000, 30, 300},
                          {5000, 10, 300, 30},  {0, 0, 300, 30},      {512, 512, 300, 300}};
    for (const Case& c : cases) {
        const auto [gw, gh] = pyrelith::node_details::flipbook_grid_size(c.w, c.h);
        EXPECT_EQ(gw, c.gw) << c.w << "x" << c.h;
        EXPECT_EQ(gh, c.gh) << c.w << "x" << c.h;
    }
}

TEST_F(Render_Tags, FlipbookCellsAreTintedAndAClickSetsTheFrameCount) {
    node->sizes.flipbook_col_row[0].value = 4;
    node->sizes.flipbook_col_row[1].value = 2;
    node->sizes.flipbook_size.width.value = 512;
    node->sizes.flipbook_size.height.value = 256;
    node->unbounded_num_frames.value = 5;
    draw("#flipbook_col_row");
    const auto set = alpha(style(qui::Color_Id::Success), 0.2);
    const auto unset = alpha(style(qui::Color_Id::Dimmer), 0.3);
    const auto over = alpha(style(qui::Color_Id::Attention), 0.2);
    EXPECT_EQ(rects_of(set).size(), 5u);
    const auto empty = rects_of(unset);
    ASSERT_EQ(empty.size(), 3u);
    EXPECT_EQ(rects_of(over).size(), 0u);

    // Cell 6 is the second untinted one (row 1, column 2).
    const qui::Rect cell6 = empty[1];
    d.move(cell6.x + cell6.w / 2, cell6.y + cell6.h / 2);
    draw("#flipbook_col_row");
    d.press();
    draw("#flipbook_col_row");
    d.release();
    draw("#flipbook_col_row");
    EXPECT_EQ(node->unbounded_num_frames.value, 7);
    EXPECT_EQ(rects_of(set).size(), 7u);

    // More frames than cells: the last cell shows Attention.
    node->unbounded_num_frames.value = 9;
    d.move(990, 690);
    draw("#flipbook_col_row");
    EXPECT_EQ(rects_of(set).size(), 7u);
    EXPECT_EQ(rects_of(over).size(), 1u);

    // A column count of 0 draws no cells.
    node->sizes.flipbook_col_row[0].value = 0;
    draw("#flipbook_col_row");
    EXPECT_EQ(rects_of(set).size() + rects_of(unset).size() + rects_of(over).size(), 0u);
}

TEST_F(Render_Tags, FlipbookButtonsChangeColumnsAndRows) {
    node->sizes.flipbook_col_row[0].value = 1;
    node->sizes.flipbook_col_row[1].value = 2;
    node->sizes.flipbook_size.width.value = 512;
    node->sizes.flipbook_size.height.value = 512;
    draw("#flipbook_col_row");
    const auto cells = rects_of(alpha(style(qui::Color_Id::Success), 0.2));
    ASSERT_FALSE(cells.empty());
    const qui::Rect first = cells.front();  // grid 300 x 300 from here
    const auto click = [&](int32_t x, int32_t y) {
        d.move(x, y);
        draw("#flipbook_col_row");
        d.press();
        draw("#flipbook_col_row");
        d.release();
        draw("#flipbook_col_row");
    };
    // One column: a single "Add Column" button fills the strip right of the grid.
    click(first.x + 300 + 12, first.y + 250);
    EXPECT_EQ(node->sizes.flipbook_col_row[0].value, 2);
    // Two rows: "Remove Row" is the left half of the strip under the grid.
    click(first.x + 50, first.y + 300 + 10);
    EXPECT_EQ(node->sizes.flipbook_col_row[1].value, 1);
    // Two columns: the lower half of the strip removes one, back to 1.
    click(first.x + 300 + 12, first.y + 250);
    EXPECT_EQ(node->sizes.flipbook_col_row[0].value, 1);
}

TEST_F(Render_Tags, AHugeFlipbookIsDrawnWithABoundedNumberOfCells) {
    node->sizes.flipbook_col_row[0].value = 100000;
    node->sizes.flipbook_col_row[1].value = 100000;
    node->sizes.flipbook_size.width.value = 512;
    node->sizes.flipbook_size.height.value = 512;
    node->unbounded_num_frames.value = 3e9;
    draw("#flipbook_col_row");
    const size_t drawn = prims().size();
    EXPECT_LT(drawn, size_t(2 * pyrelith::node_details::flipbook_max_drawn_cells * pyrelith::node_details::flipbook_max_drawn_cells + 400));
    // The cells before the frame count are tinted, those after are not; the
    // sheet is larger than the frame count, so no Attention.
    EXPECT_GT(rects_of(alpha(style(qui::Color_Id::Success), 0.2)).size(), 0u);
    EXPECT_GT(rects_of(alpha(style(qui::Color_Id::Dimmer), 0.3)).size(), 0u);
    EXPECT_EQ(rects_of(alpha(style(qui::Color_Id::Attention), 0.2)).size(), 0u);

    // A click on the last drawn cell stands for the sheet's last cell.
    const auto cells = rects_of(alpha(style(qui::Color_Id::Dimmer), 0.3));
    const qui::Rect last = cells.back();
    d.move(last.x + last.w - 1, last.y + last.h - 1);
    draw("#flipbook_col_row");
    d.press();
    draw("#flipbook_col_row");
    d.release();
    draw("#flipbook_col_row");
    EXPECT_EQ(node->unbounded_num_frames.value, 1e10);
}

}  // namespace render_node_tags_test
}  // namespace
