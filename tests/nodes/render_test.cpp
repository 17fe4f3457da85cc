// The Render node's rows, channel links, panel lists and metadata.

#include "nodes_fixture.hpp"

#include "nodes/node_render.hpp"
#include "qse/bytes.hpp"

namespace {

using nodes::Capture_Type;
using nodes::Node_Render;
using nodes::Node_Render_Channel;
using nodes_test::Nodes_Test;
using Strings = std::vector<std::string>;

// Every link as (source row, source channel, destination row, destination
// channel), checked from both ends.
std::vector<std::array<int64_t, 4>> links_of(const Node_Render& node) {
    // Rows, channels and links are walked in order, so the result is sorted by source. The
    // expected lists below rely on that order.
    std::vector<std::array<int64_t, 4>> result;
    for (const auto& row : node.rows)
        for (const Node_Render_Channel& source : row->src.channels)
            for (const Node_Render_Channel* destination : source.links) {
                // A destination takes one source at most, while a source may feed several
                // destinations. The check does not stop the test, so the next line uses at(),
                // which throws on an empty list instead of reading past it.
                EXPECT_EQ(destination->links.size(), 1u);
                EXPECT_EQ(destination->links.at(0), &source);
                // Pointers become row and channel numbers here, which lets links of two different
                // nodes be compared.
                const auto [sr, sc] = nodes::node_render_channel_to_indices(node, &source);
                const auto [dr, dc] = nodes::node_render_channel_to_indices(node, destination);
                result.push_back({sr, sc, dr, dc});
            }
    return result;
}

// Follows one node through adding, relinking, pruning and removing rows. The steps build on each
// other: the row numbers in a later step hold only after the earlier ones have run.
TEST_F(Nodes_Test, RenderRowsAndLinks) {
    auto* render = add<Node_Render>();
    EXPECT_EQ(render->display_scale_multiplier, 100);
    ASSERT_EQ(render->rows.size(), 1u);
    EXPECT_EQ(render->rows[0]->dst.name, "Render Viewport");
    EXPECT_EQ(render->rows[0]->dst.channel_count, 3);
    using L = std::vector<std::array<int64_t, 4>>;
    // The viewport row starts with its first three channels linked straight across. Source channel
    // 3 exists but feeds nothing, which the relinking below makes use of.
    EXPECT_EQ(links_of(*render), (L{{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 0, 2}}));

    auto& alpha = nodes::node_render_add_row(*render, Capture_Type::Alpha, false);
    EXPECT_EQ(alpha.dst.channel_count, 1);
    // The last argument chooses the end: false appended the alpha row at index 1, true puts this
    // row at index 0.
    auto& motion = nodes::node_render_add_row(*render, Capture_Type::Motion_Vector, true);
    EXPECT_EQ(motion.dst.channel_count, 3);
    // The rows are held by pointer, so a reference returned for a row can be compared with the
    // row's address in the list.
    EXPECT_EQ(render->rows[0].get(), &motion);
    // The front insertion moves the viewport row from 0 to 1 and the alpha row from 1 to 2, and
    // their links move with them. Alpha has one destination channel and so adds one link, {2, 0,
    // 2, 0}, giving seven in all.
    EXPECT_EQ(links_of(*render),
              (L{{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 0, 2}, {1, 0, 1, 0}, {1, 1, 1, 1}, {1, 2, 1, 2}, {2, 0, 2, 0}}));

    // A new source for a destination drops its old one on both ends.
    nodes::node_render_link_channels(render->rows[1]->src.channels[3], render->rows[2]->dst.channels[0]);
    // The alpha row's own source channel 0 was the old partner. Its list must be emptied too, or
    // it would still point at a destination that now belongs to the viewport row.
    EXPECT_TRUE(render->rows[2]->src.channels[0].links.empty());
    EXPECT_EQ(render->rows[1]->src.channels[3].links.size(), 1u);

    // Pruning follows the capture type and the channel count.
    render->rows[1]->src.type = Capture_Type::Depth;
    // Writing these fields does not touch the links. They are brought into line by the update call
    // that follows.
    render->rows[0]->dst.channel_count = 2;
    render->vtable->update(render);
    // Row 0 now has two destination channels and loses {0, 2, 0, 2}. Row 1 as Depth keeps source
    // channel 0 alone, so its channels 1 and 2 go, and so does the link from its channel 3 into
    // row 2. Row 2 lost its own link earlier and ends with none.
    EXPECT_EQ(links_of(*render), (L{{0, 0, 0, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}}));

    // Removing a row shifts the next ones and points the preview at the last.
    nodes::node_render_remove_row(*render, render->rows[0].get());
    EXPECT_EQ(render->rows.size(), 2u);
    EXPECT_EQ(render->export_preview_idx, 1);
    // The former row 1 is now row 0, so its link {1, 0, 1, 0} reads {0, 0, 0, 0}. The two links of
    // the removed row are gone with it.
    EXPECT_EQ(links_of(*render), (L{{0, 0, 0, 0}}));
    while (!render->rows.empty()) nodes::node_render_remove_row(*render, render->rows.back().get());
    // With no rows left the index rests at 0 and does not become -1.
    EXPECT_EQ(render->export_preview_idx, 0);
}

TEST_F(Nodes_Test, RenderNewColourRowsShareHdr) {
    auto* render = add<Node_Render>();
    render->rows[0]->src.hdr = true;
    EXPECT_TRUE(nodes::node_render_add_row(*render, Capture_Type::Shapes_All, false).src.hdr);
    // Both rows present at this point have hdr set, so the false here comes from the capture type
    // and not from a lack of a row to copy from.
    EXPECT_FALSE(nodes::node_render_add_row(*render, Capture_Type::Depth, false).src.hdr);
}

TEST_F(Nodes_Test, RenderExportAndSettingsItems) {
    auto* render = add<Node_Render>();
    // Both export modes end in these five entries, so the cases below spell out only the part that
    // differs.
    const Strings tail = {"stride_frames", "absolute_frames", "#space", "#filepath", "#export_now"};
    auto export_items = [&](Strings head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    EXPECT_EQ(items(render, "Export"), export_items({"export_mode", "sizes.flipbook_size", "sizes.flipbook_col_row",
                                                     "#flipbook_col_row", "#space", "first_frame",
                                                     "unbounded_num_frames"}));
    render->unbounded_num_frames = graph::Integer{100};
    // Index 6 is the plain unbounded_num_frames entry of the list above. With 100 frames the
    // warning takes its place, so the positions of the other entries stay the same.
    EXPECT_EQ(items(render, "Export")[6],
              "#attention unbounded_num_frames The number of frames exceeds the maximum number of frames and will be "
              "truncated -- increase the rows or columns to fix this instead of the number of frames");
    // The frame count is still 100, yet the plain entry is back: the warning belongs to the
    // flipbook mode.
    render->export_mode = nodes::Export_Image_Mode::Sequence;
    EXPECT_EQ(items(render, "Export"),
              export_items({"export_mode", "sizes.sprite_size", "#space", "first_frame", "unbounded_num_frames"}));
    EXPECT_EQ(items(render, "Render Passes"), Strings{"#capture_types"});

    const Strings common = {"render.common.invert_render_alpha",      "render.common.shapes_rendering",
                            "render.common.shapes_masking",           "render.common.invert_shapes_alpha",
                            "render.common.volume_occludes_particles", "render.common.particles_occlude_volume",
                            "render.common.render_volume",            "render.common.render_particles"};
    Strings settings = items(render, "Render Settings");
    EXPECT_EQ(settings.size(), 9u);
    EXPECT_EQ(settings[1], common[0]);
    // This blend mode adds emissive_alpha_mode at index 1 and pushes the common entries down by
    // one, from nine entries to ten.
    render->render.common.blend_mode = nodes::Blend_Mode::Straight_Alpha;
    EXPECT_EQ(items(render, "Render Settings")[1], "render.common.emissive_alpha_mode");

    // Both six-point rows list one group: the common names and the first row's
    // three directions. Groups follow the capture types' order.
    nodes::node_render_add_row(*render, Capture_Type::Sixpoint_BBF, false);
    nodes::node_render_add_row(*render, Capture_Type::Sixpoint_TLR, false);
    nodes::node_render_add_row(*render, Capture_Type::Depth, false);
    settings = items(render, "Render Settings");
    // Skips those ten entries, which leaves the groups that the added rows bring in.
    const Strings groups(settings.begin() + 10, settings.end());
    // Depth comes ahead of the six-point group although its row was added last.
    EXPECT_EQ(groups, (Strings{"#space", "render.depth.depth_min", "render.depth.depth_max", "#space",
                               "render.six_point.six_points_world_space",
                               "render.six_point.six_points_black_background",
                               "render.six_point.six_points_density_boost", "render.six_point.six_points_exposure",
                               "render.six_point.six_points_gamma", "render.six_point.six_points_blacks",
                               "render.six_point.six_points_whites",
                               "render.six_point.six_points_per_direction_params",
                               "render.six_point.six_points_global_att_pc",
                               "render.six_point.six_points_global_att_pc_up",
                               "render.six_point.six_points_global_att_pc_rg",
                               "render.six_point.six_points_global_att_pc_lt"}));
}

TEST_F(Nodes_Test, RenderMetadataRoundTrip) {
    auto* render = add<Node_Render>();
    // The values set from here on differ from those of a new row, so a field that is not stored or
    // not read back shows up in the copy.
    auto& depth = nodes::node_render_add_row(*render, Capture_Type::Depth, false);
    depth.dst.name = "depth pass";
    depth.src.background_color = {0.25, 0.5, 1};
    depth.dst.channel_count = 4;
    render->rows[0]->src.hdr = true;
    // Links two different rows through channel 3, which has no link by default.
    nodes::node_render_link_channels(render->rows[0]->src.channels[3], depth.dst.channels[3]);

    std::vector<graph::Metadata_Entry> entries;
    auto handler = handler_of(entries);
    render->vtable->write_metadata(render, &handler);
    // Twelve entries describe the two rows, six for each, and the links of the whole node follow
    // as the last one.
    ASSERT_EQ(entries.size(), 13u);
    EXPECT_EQ(entries[0].key, "row.0.active");
    EXPECT_EQ(entries[12].key, "channel_links");
    // Five links are stored: three of the viewport row, one of the depth row and the one between
    // them. Each takes four 64-bit numbers, 32 bytes.
    EXPECT_EQ(std::get<std::vector<uint8_t>>(entries[12].value).size(), 5u * 32);

    auto* copy = add<Node_Render>();
    copy->vtable->read_metadata(copy, &handler);
    // The copy had a default row of its own. Two rows and not three show that reading replaces the
    // rows.
    ASSERT_EQ(copy->rows.size(), 2u);
    EXPECT_TRUE(copy->rows[0]->src.hdr);
    EXPECT_EQ(copy->rows[1]->src.type, Capture_Type::Depth);
    EXPECT_EQ(copy->rows[1]->dst.name, "depth pass");
    EXPECT_EQ(copy->rows[1]->dst.channel_count, 4);
    // The three numbers have exact binary forms, so plain equality is enough.
    EXPECT_EQ(copy->rows[1]->src.background_color, (std::array<double, 3>{0.25, 0.5, 1}));
    EXPECT_EQ(links_of(*copy), links_of(*render));
}

// Metadata with wrong types, ranges and lengths must still give a usable node: a bad value falls
// back or is limited, and a bad link record is skipped without losing the good one.
TEST_F(Nodes_Test, RenderMetadataFromUntrustedEntries) {
    auto* render = add<Node_Render>();
    std::vector<uint8_t> links;
    auto record = [&](std::array<int64_t, 4> r) {
        // Writes each number as eight little-endian bytes, so one call makes a 32-byte record.
        for (int64_t v : r) qse::append_le(links, v);
    };
    record({1, 0, 0, 0});   // good
    record({7, 0, 0, 0});   // no such row
    record({0, 9, 0, 0});   // no such channel
    record({0, 0, -1, 0});  // negative row
    // The data is now 4 * 32 + 8 = 136 bytes long, so a reader that trusts the length to be a
    // multiple of 32 would run past the end.
    links.resize(links.size() + 8);  // a partial record
    std::vector<graph::Metadata_Entry> entries = {
        {"row.0.active", true},
        {"row.0.src.type", int64_t{300}},  // low byte 44: no capture type
        {"row.0.dst.channel_count", int64_t{99}},
        {"row.1.active", false},  // present counts, whatever its value
        {"row.1.src.type", int64_t{9}},
        {"row.1.dst.name", int64_t{5}},  // wrong variant: the default
        {"row.3.active", true},          // after a gap: not read
        {"channel_links", links},
    };
    auto handler = handler_of(entries);
    render->vtable->read_metadata(render, &handler);
    // Row 1 exists although its active value is false. Row 3 is dropped because the search for
    // rows ends at the missing row 2.
    ASSERT_EQ(render->rows.size(), 2u);
    // The full number 300 has to be tested before it is narrowed. The row keeps the default type.
    EXPECT_EQ(render->rows[0]->src.type, Capture_Type::Render_Viewport);
    // 99 is limited to the four channels a row has.
    EXPECT_EQ(render->rows[0]->dst.channel_count, 4);
    EXPECT_EQ(render->rows[1]->src.type, Capture_Type::Depth);
    EXPECT_EQ(render->rows[1]->dst.name, "Render Viewport");
    // Rows made by reading start without the default links. Otherwise the viewport row would show
    // its usual three here as well.
    EXPECT_EQ(links_of(*render), (std::vector<std::array<int64_t, 4>>{{1, 0, 0, 0}}));

    // No row entries leave no rows.
    std::vector<graph::Metadata_Entry> none = {{"channel_links", std::vector<uint8_t>{}}};
    auto empty = handler_of(none);
    // The same node is read into again, so its two rows from above must go.
    render->vtable->read_metadata(render, &empty);
    EXPECT_TRUE(render->rows.empty());
}

}  // namespace
