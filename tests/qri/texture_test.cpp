// Texture and target records.

#include "fixture.hpp"

namespace {
namespace texture_test {

using namespace qri_test;
using qri::Texture_Format;

class Textures : public Qri {
protected:
    void SetUp() override {
        Qri::SetUp();
        start();
    }
    // Takes a bare record from the pool. The caller must either initialise it and later destroy
    // it, or hand it back with pool_free.
    qri::Texture* slot() { return qri::pool_allocate<qri::Texture>(ctx.pools[qri::POOL_TEXTURE_2D]); }
};

TEST_F(Textures, AcceptedAndRefusedSizesAndFormats) {
    struct Case {
        std::array<uint32_t, 3> size;
        Texture_Format format;
        bool accepted;
        uint64_t bytes;
    };
    // The byte counts are width * height * depth * bytes per pixel. The first row is 16384 * 16384
    // * 16 = 2^32, one more than 32 bits can hold, and the last is 3 * 5 * 7 * 1 = 105. A side of
    // 16385 is one past the limit, while a zero side is accepted and costs nothing.
    const Case cases[] = {
        {{16384, 16384, 1}, Texture_Format::RGBA_F32, true, 4'294'967'296},
        {{16385, 16, 1}, Texture_Format::RGBA_UNORM8, false, 0},
        {{16, 16, 16385}, Texture_Format::RGBA_UNORM8, false, 0},
        {{16, 16, 1}, Texture_Format::R_U8, false, 0},
        {{16, 16, 1}, Texture_Format::RGBA_U32, false, 0},
        {{16, 16, 1}, Texture_Format::D24_S8, true, 1024},
        {{16, 16, 1}, Texture_Format::D32F, true, 1024},
        {{0, 480, 1}, Texture_Format::RGBA_UNORM8, true, 0},
        {{3, 5, 7}, Texture_Format::R_UNORM8, true, 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{}x{}x{} format {}", c.size[0], c.size[1], c.size[2], static_cast<int>(c.format)));
        // The counter is shared by the whole context, so each row is judged by the difference it
        // makes; a refused texture must add nothing.
        const uint64_t before = ctx.statistics.texture_bytes[1].current;
        qri::Texture* t = slot();
        EXPECT_EQ(qri::texture_init(*t, ctx, c.size, c.format, "T"), c.accepted);
        EXPECT_EQ(ctx.statistics.texture_bytes[1].current - before, c.bytes);
        if (c.accepted) {
            EXPECT_EQ(t->bytes, c.bytes);
            EXPECT_EQ(t->kind, qri::Texture_Kind::TEXTURE_2D);
            EXPECT_EQ(t->level_count, 1u);
            EXPECT_EQ(t->levels[0].size, c.bytes);
            EXPECT_EQ(t->levels[0].extent, c.size);
            qri::record_destroy(ctx, qri::resource_of(t));
        } else {
            // A refused texture did not become a live record, so its slot goes straight back to
            // the pool instead of through record_destroy.
            qri::pool_free(ctx.pools[qri::POOL_TEXTURE_2D], t);
        }
    }
    qri::execute(ctx);
    // Each row has given its slot back by now, so the one record left was not made by this loop.
    EXPECT_EQ(qri::pool_count(ctx.pools[qri::POOL_TEXTURE_2D]), 1u);
}

TEST_F(Textures, TargetTakesDepthStencilColoursAndTheLargestSize) {
    auto make = [&](uint32_t w, uint32_t h, Texture_Format f) {
        qri::Texture* t = slot();
        EXPECT_TRUE(qri::texture_init(*t, ctx, {w, h, 1}, f, "att"));
        return t;
    };
    qri::Texture* depth = make(640, 480, Texture_Format::D24_S8);
    qri::Texture* c0 = make(800, 600, Texture_Format::RGBA_UNORM8);
    qri::Texture* c1 = make(1024, 512, Texture_Format::RGBA_F16);
    // The depth texture comes first in the list but takes no colour slot, so c0 becomes colour 0
    // and c1 colour 1. D24_S8 serves as both depth and stencil.
    const qri::Target_Attachment list[] = {{depth, 0, {}}, {c0, 0, {}}, {c1, 1, 3}};
    auto* target = qri::pool_allocate<qri::Target>(ctx.pools[qri::POOL_TARGET]);
    qri::target_init(*target, ctx, list);
    EXPECT_EQ(target->depth, depth);
    EXPECT_EQ(target->stencil, depth);
    ASSERT_EQ(target->color_count, 2u);
    EXPECT_EQ(target->colors[1].texture, c1);
    EXPECT_EQ(target->colors[1].layer, std::optional<uint64_t>(3));
    // Width and height are maximised separately: 1024 comes from c1 and 600 from c0, a size that
    // no single attachment has.
    EXPECT_EQ(target->size, (std::array<uint32_t, 2>{1024, 600}));

    std::vector<qri::Target_Attachment> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({make(16, 16, Texture_Format::R_F32), 0, {}});
    auto* wide = qri::pool_allocate<qri::Target>(ctx.pools[qri::POOL_TARGET]);
    qri::target_init(*wide, ctx, ten);
    // Of ten colour attachments the first eight are kept in list order and the last two are
    // dropped.
    EXPECT_EQ(wide->color_count, 8u);
    EXPECT_EQ(wide->colors[7].texture, ten[7].texture);
    EXPECT_EQ(wide->info.label->view(), "Swapchain (2)");
}

TEST(Texture_Formats, RenderableTableAndBits) {
    EXPECT_TRUE(qri::texture_format_is_renderable(Texture_Format::RGBA_UNORM8));
    EXPECT_FALSE(qri::texture_format_is_renderable(Texture_Format::RG_U32));
    // This table covers colour formats only: D24_S8 is false here, yet texture_init accepts it in
    // the first test.
    EXPECT_FALSE(qri::texture_format_is_renderable(Texture_Format::D24_S8));
    // Four channels of 32 bits make 128, the 16 bytes per pixel behind the 2^32 byte case above.
    EXPECT_EQ(qri::texture_format_bits_per_pixel(Texture_Format::RGBA_F32), 128u);
    EXPECT_EQ(qri::texture_format_bits_per_pixel(Texture_Format::RG_F16), 32u);
    EXPECT_EQ(qri::texture_format_bits_per_pixel(Texture_Format::D32F), 32u);
}

}  // namespace texture_test
}  // namespace
