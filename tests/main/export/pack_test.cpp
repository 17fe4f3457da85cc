// The export's CPU tables: packing read-back tiles into images (blocks,
// luminance, unlinked channels, upright flipbook cells), the ring of three
// read-back batches, flipbook cell placement, when sheets are written, depth
// over the frame's range as 16-bit grey, the post-export command's argument
// vector and the export path policy.

#include "main/export/export.hpp"
#include "main/shell/export_host.hpp"
#include "main/export/pack.hpp"

#include "shell_fixture.hpp"

#include "nodes/node_render.hpp"
#include "qam/half.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {
namespace pack_test {

using namespace pyrelith;

// Counts from typed or damaged values: rounded half away from zero, and
// saturated where a cast would overflow.
TEST(ExportPack, RoundCountSaturatesOutsideTheRange) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
    const std::pair<double, int64_t> cases[] = {
        {2.5, 3}, {-2.5, -3}, {0.49, 0}, {1e308, max}, {-1e308, min}, {0x1p63, max}, {-0x1p63, min},
        {std::numeric_limits<double>::infinity(), max}, {-std::numeric_limits<double>::infinity(), min},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {4e18, 4000000000000000000},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(round_count(value), expected) << value;
}

TEST(ExportPack, TileJobsCoverTheCaptureInBlocksOfAtMost64) {
    struct Case {
        uint32_t w, h;
        std::vector<std::array<uint32_t, 4>> blocks;  // x, y, width, height
    };
    const Case cases[] = {
        {65, 64, {{0, 0, 64, 64}, {64, 0, 1, 64}}},
        {100, 70, {{0, 0, 64, 64}, {64, 0, 36, 64}, {0, 64, 64, 6}, {64, 64, 36, 6}}},
        {0, 70, {}},
        {5, 0, {}},
    };
    for (const Case& c : cases) {
        Readback_Slot slot;
        slot.width = c.w;
        slot.height = c.h;
        nodes::Node_Render_Destination dst;
        dst.channel_count = 4;
        Export_Image image;
        image.width = 200;
        image.height = 200;
        image.destination = &dst;
        Readback_Copy copy{&slot, 10, 20, {Export_Mapping{{0, 1, 2, -1}, &image}}};
        std::vector<Pack_Job> jobs;
        append_pack_jobs(jobs, copy);
        ASSERT_EQ(jobs.size(), c.blocks.size()) << c.w << "x" << c.h;
        for (size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(jobs[i].source_offset, (std::array<uint32_t, 2>{c.blocks[i][0], c.blocks[i][1]}));
            EXPECT_EQ(jobs[i].size, (std::array<uint32_t, 2>{c.blocks[i][2], c.blocks[i][3]}));
            EXPECT_EQ(jobs[i].destination_offset, (std::array<uint32_t, 2>{10 + c.blocks[i][0], 20 + c.blocks[i][1]}));
        }
    }
}

TEST(ExportPack, LuminanceOfEightBitAndHalfPixels) {
    EXPECT_EQ(luminance_u8(255, 255, 255), 255);
    EXPECT_EQ(luminance_u8(0, 0, 0), 0);
    EXPECT_EQ(luminance_u8(255, 0, 0), 126);
    const uint16_t one = qam::f32_to_half(1.0f), zero = qam::f32_to_half(0.0f);
    EXPECT_NEAR(qam::half_to_f32(luminance_half(one, zero, zero)), 0.2126f, 1e-3f);
    EXPECT_NEAR(qam::half_to_f32(luminance_half(one, one, one)), 1.0f, 1e-3f);
}

// A 2 x 1 pixel tile stored bottom row first into a 1-channel image fed by
// luminance, and a 2-channel image whose second channel is not linked.
TEST(ExportPack, ChannelsLuminanceAndUnlinkedChannelKept) {
    const std::vector<uint8_t> tile = {255, 0, 0, 9, 0, 0, 0, 9};  // red, black; one row
    Pack_Job j;
    j.source = tile;
    std::vector<uint8_t> grey(2, 7);
    j.destination = grey;
    j.source_size = {2, 1};
    j.destination_size = {2, 1};
    j.size = {2, 1};
    j.luminance = true;
    j.channel_source = {3, -1, -1, -1};
    j.channel_count = 1;
    pack_block(j);
    EXPECT_EQ(grey, (std::vector<uint8_t>{126, 0}));

    std::vector<uint8_t> two(4, 7);
    j.destination = two;
    j.luminance = false;
    j.channel_source = {0, -1, -1, -1};
    j.channel_count = 2;
    pack_block(j);
    EXPECT_EQ(two, (std::vector<uint8_t>{255, 7, 0, 7}));
}

// A 2 x 2 flipbook of 2 x 2 cells: the frame at cell (2, 0) fills the
// top-right quarter, upright although the tile is stored bottom row first.
// Depth over the frame's range: the values are distances / 10000 cells as
// rendered (1 and 0 where no smoke is); the nearest distance becomes 65535,
// the farthest 1, linear in between; no smoke 0.
TEST(ExportPack, DepthOverTheFramesRangeBecomesSixteenBitGrey) {
    struct Case {
        const char* what;
        std::vector<float> values;     // as rendered
        std::vector<uint16_t> grey;    // as written
        double nearest, farthest;      // cells; nearest < 0: no range
    };
    const Case cases[] = {
        // 20, 30 and 40 cells: 65535, halfway, 1.
        {"three depths", {0.002f, 0.003f, 0.004f, 1.0f}, {65535, 32768, 1, 0}, 20, 40},
        {"one depth", {0.0025f, 1.0f, 0.0025f, 0.0f}, {65535, 0, 65535, 0}, 25, 25},
        {"no smoke", {1.0f, 0.0f, 1.0f}, {0, 0, 0}, -1, -1},
        {"not a number and past the end", {NAN, 0.5f, 2.0f, -0.25f}, {0, 65535, 0, 0}, 5000, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pixels(2 * c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i) {
            const uint16_t h = qam::f32_to_half(c.values[i]);
            pixels[2 * i] = uint8_t(h);
            pixels[2 * i + 1] = uint8_t(h >> 8);
        }
        const std::optional<Depth_Grey_Range> range = depth_image_to_grey(pixels);
        std::vector<uint16_t> grey;
        for (size_t i = 0; i < c.values.size(); ++i) grey.push_back(uint16_t(pixels[2 * i] | pixels[2 * i + 1] << 8));
        if (c.nearest < 0) {
            EXPECT_FALSE(range);
        } else {
            ASSERT_TRUE(range);
            // The halves of 0.002 ... carry their own rounding: within 0.05 %.
            EXPECT_NEAR(range->nearest, c.nearest, 5e-4 * c.nearest);
            EXPECT_NEAR(range->farthest, c.farthest, 5e-4 * c.farthest);
        }
        ASSERT_EQ(grey.size(), c.grey.size());
        for (size_t i = 0; i < grey.size(); ++i) EXPECT_NEAR(grey[i], c.grey[i], c.grey[i] == 32768 ? 40 : 0) << i;
    }
}

TEST(ExportPack, FlipbookCellLandsUpright) {
    // Tile rows bottom first: bottom row values 1, 2; top row values 3, 4 (in R).
    const std::vector<uint8_t> tile = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    std::vector<uint8_t> sheet(16, 0);
    Pack_Job j;
    j.source = tile;
    j.destination = sheet;
    j.source_size = {2, 2};
    j.destination_size = {4, 4};
    j.destination_offset = {2, 0};
    j.size = {2, 2};
    j.channel_source = {0, -1, -1, -1};
    j.channel_count = 1;
    pack_block(j);
    EXPECT_EQ(sheet, (std::vector<uint8_t>{0, 0, 3, 4, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// Batch n issued every frame is consumed at n + 3; with fewer than three
// batches nothing is consumed until no node remains, then one per step.
TEST(ExportPack, RingConsumption) {
    Readback_Queue q;
    std::vector<int64_t> consumed_at;
    for (int64_t frame = 0; frame < 8; ++frame) {
        if (readback_should_consume(q, true)) {
            consumed_at.push_back(frame);
            EXPECT_EQ(q.read_index + 3, frame);
            ++q.read_index;
        }
        ++q.write_index;
    }
    EXPECT_EQ(consumed_at, (std::vector<int64_t>{3, 4, 5, 6, 7}));

    Readback_Queue few;
    few.write_index = 2;
    EXPECT_FALSE(readback_should_consume(few, true));
    int64_t steps = 0;
    while (readback_should_consume(few, false)) {
        ++few.read_index;
        ++steps;
    }
    EXPECT_EQ(steps, 2);
}

nodes::Node_Render flipbook(double width, double cols, double rows, double frames) {
    nodes::Node_Render n{};
    n.export_mode = nodes::Export_Image_Mode::Flipbook;
    n.sizes.flipbook_size = {{width}, {width}};
    n.sizes.flipbook_col_row = {graph::Integer{cols}, graph::Integer{rows}};
    n.unbounded_num_frames = {frames};
    return n;
}

TEST(ExportPack, FlipbookPlacementAndSheetWrites) {
    const nodes::Node_Render n = flipbook(1000, 3, 3, 9);
    const int32_t xs[] = {0, 333, 666}, ws[] = {333, 333, 334};
    for (int64_t f = 0; f < 3; ++f) {
        const Capture_Placement p = capture_placement(n, f);
        EXPECT_EQ(p.origin[0], xs[f]);
        EXPECT_EQ(p.size[0], ws[f]);
        EXPECT_EQ(p.origin[1], 0);
    }
    EXPECT_NEAR(capture_placement(n, 1).subpixel[0], 0.1667f, 1e-3f);
    EXPECT_EQ(capture_placement(n, 4).origin, (std::array<int32_t, 2>{333, 333}));

    const nodes::Node_Render big = flipbook(256, 4, 2, 100), small = flipbook(256, 4, 2, 5);
    EXPECT_EQ(render_node_frame_count(big), 8);
    EXPECT_FALSE(render_images_due(big, 6));
    EXPECT_TRUE(render_images_due(big, 7));
    EXPECT_FALSE(render_images_due(small, 3));
    EXPECT_TRUE(render_images_due(small, 4));

    nodes::Node_Render seq{};
    seq.export_mode = nodes::Export_Image_Mode::Sequence;
    seq.sizes.sprite_size = {{64}, {48}};
    const Capture_Placement p = capture_placement(seq, 5);
    EXPECT_EQ(p.size, (std::array<int32_t, 2>{64, 48}));
    EXPECT_EQ(p.origin, (std::array<int32_t, 2>{0, 0}));
    EXPECT_EQ(p.subpixel, (std::array<float, 2>{0, 0}));
    EXPECT_TRUE(render_images_due(seq, 0));
}

TEST(ExportCommand, SplitsIntoArgumentsWithoutExpanding) {
    struct Case {
        std::string_view text;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", {}},
        {"notify-send done", {"notify-send", "done"}},
        {"cp 'a b' \"c \\\" d\"", {"cp", "a b", "c \" d"}},
        {"echo $(rm -rf /); ls", {"echo", "$(rm", "-rf", "/);", "ls"}},
        {"x ''", {"x", ""}},
        {"open 'unterminated", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(split_command_arguments(c.text), c.args) << c.text;
}

class ExportPaths : public main_test::Shell_Test {};

TEST_F(ExportPaths, PolicyKeepsFilesOnTheNativeFileSystem) {
    const std::string home = std::string(tmp / "home");
    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {home + "/out/a_0.png", true},
        {"exe://out/a_0.png", true},
        {"exe://", false},
        {home + "/../escape/a.png", false},
        {"exe://../a.png", false},
        {home + "/a\x01.png", false},
        {home + std::string("/a\0b.png", 8), false},
        {"mem://a.png", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(export_path_allowed(export_session(*app), c.path), c.allowed) << c.path;
}

}  // namespace pack_test
}  // namespace
