// The gradient texture cache over the null backend, with its uploads
// counted: one bake per distinct gradient, rows chosen least recently used,
// bytes clamped, and the strip drawn as one textured rectangle on its row.

#include "qui/composite/gradient_preview.hpp"
#include "widget_fixture.hpp"

#include <limits>

namespace {
namespace gradient_preview_test {

using color_gradient::Color_Gradient;
using qui_color_gradient::texture_rows;
using qui_color_gradient::texture_width;
using qui_renderer::Prim_Kind;

struct Uploads {
    int creates = 0, updates = 0;
};
// The replaced backend entries are lambdas without captures, so they reach the running fixture's
// counters through this pointer. The constructor sets it and the destructor clears it.
Uploads* uploads = nullptr;

class Gradient_Cache : public qui_test::Widget_Test {
protected:
    Gradient_Cache() {
        // Copies the whole table and then replaces two entries, so every other call behaves as
        // before.
        counting = *d.ui().renderer.backend;
        counting.texture_create = [](void* c, const qui_renderer::Image& i, qui_renderer::Texture_Filter f,
                                     qui_renderer::Texture_Wrap w, std::string_view l) {
            EXPECT_EQ(i.width, texture_width);
            EXPECT_EQ(i.height, texture_rows);
            EXPECT_EQ(i.channels, qui_renderer::Channel_Kind::RGBA);
            ++uploads->creates;
            return qui_renderer::BACKEND_NULL.texture_create(c, i, f, w, l);
        };
        // Counts and discards the pixels. The tests read the baked bytes from the cache's own copy
        // instead, through pixel().
        counting.texture_update = [](void*, qui_renderer::Texture*, const qui_renderer::Image&) { ++uploads->updates; };
        d.ui().renderer.backend = &counting;
        uploads = &count;
    }
    ~Gradient_Cache() override { uploads = nullptr; }

    // A ramp from the given red to blue. Different values of red make different gradients, which
    // is how the tests fill the cache.
    static Color_Gradient ramp(double red) {
        Color_Gradient g;
        g.keys = {{{red, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 1}};
        return g;
    }
    // Runs a whole frame with a single lookup. The lookup also marks the row as just used, so
    // calling this changes which row is evicted next.
    int32_t row_of(const Color_Gradient& g) {
        int32_t row = -1;
        frame([&](qui::Context& ctx) { row = qui_color_gradient::get_texture_from_cache(ctx, g).row; });
        return row;
    }
    const uint8_t* pixel(int32_t row, int32_t x) {
        return qui_color_gradient::texture_cache(d.ui()).pixels.data() + (size_t(row) * texture_width + size_t(x)) * 4;
    }

    qui_renderer::Backend counting{};
    Uploads count;
};

TEST_F(Gradient_Cache, OneBakePerGradientAndEditsMoveToANewRow) {
    Color_Gradient a = ramp(1), b = ramp(1);  // equal keys share a row
    // Different start values, so the comparison below cannot pass if the lookups never ran.
    int32_t ra = -1, rb = -2;
    frame([&](qui::Context& ctx) {
        ra = qui_color_gradient::get_texture_from_cache(ctx, a).row;
        rb = qui_color_gradient::get_texture_from_cache(ctx, b).row;
    });
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(count.creates, 1);
    EXPECT_EQ(count.updates, 1) << "baked once";
    EXPECT_EQ(row_of(a), ra);
    EXPECT_EQ(count.updates, 1) << "a hit uploads nothing";

    const uint8_t* left = pixel(ra, 0);
    const uint8_t* right = pixel(ra, texture_width - 1);
    EXPECT_EQ((std::array<int, 4>{left[0], left[1], left[2], left[3]}), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_LE(right[0], 1);
    EXPECT_GE(right[2], 254);

    // Edits the gradient in place. The cache goes by contents and not by address, so b moves to a
    // new row while a still finds the old one.
    b.keys[0].color = {0, 1, 0, 1};
    const int32_t edited = row_of(b);
    EXPECT_NE(edited, ra);
    EXPECT_EQ(count.updates, 2);
    EXPECT_EQ(row_of(a), ra) << "the old row stays";
}

TEST_F(Gradient_Cache, The257thGradientReplacesTheLeastRecentlyUsedRow) {
    std::vector<Color_Gradient> all;
    // Steps of 0.001 in red keep all the gradients distinct, one more than there are rows.
    for (int i = 0; i < texture_rows + 1; ++i) all.push_back(ramp(double(i) / 1000.0));
    frame([&](qui::Context& ctx) {
        for (int i = 0; i < texture_rows; ++i)
            EXPECT_EQ(qui_color_gradient::get_texture_from_cache(ctx, all[size_t(i)]).row, i);
    });
    EXPECT_EQ(row_of(all[0]), 0);  // row 0 is now the newest: row 1 is the oldest
    EXPECT_EQ(row_of(all[texture_rows]), 1);
    // A hit on row 2 makes it recent, which leaves row 3 as the oldest for the next miss.
    EXPECT_EQ(row_of(all[2]), 2);
    EXPECT_EQ(row_of(all[1]), 3) << "evicted: baked again into the next oldest row";
    // One bake for each row at the start, then one for the extra gradient and one for the evicted
    // all[1]. The two hits add none.
    EXPECT_EQ(count.updates, texture_rows + 2);
}

TEST_F(Gradient_Cache, BytesAreClampedAndNanIsZero) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    Color_Gradient g;
    g.color_space = color_gradient::Color_Space::Constant;
    // NaN and -0.2 become 0 and 1.5 becomes 255. Alpha 0.5 * 255 = 127.5 is cut to 127, not
    // rounded up.
    g.keys = {{{nan, 1.5, -0.2, 0.5}, 0}};
    const int32_t row = row_of(g);
    for (int32_t x : {0, texture_width / 2, texture_width - 1}) {
        const uint8_t* p = pixel(row, x);
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{0, 255, 0, 127})) << x;
    }
}

TEST_F(Gradient_Cache, PreviewIsACheckerboardUnderOneTexturedRectOnItsRow) {
    // The preview's id is the gradient's address: it lives off the stack.
    const auto g = std::make_unique<Color_Gradient>(ramp(0.5));
    frame([&](qui::Context& ctx) { qui_color_gradient::gradient_preview(ctx, *g); });
    const int32_t row = row_of(*g);
    // row_of has just run a frame without the preview, so it is drawn again before the primitives
    // are read.
    frame([&](qui::Context& ctx) { qui_color_gradient::gradient_preview(ctx, *g); });
    // The middle of the row in texture coordinates, so sampling does not mix in neighbouring rows.
    // The search below compares it exactly, so it must be computed just as the preview does.
    const float v = (float(row) + 0.5f) / float(texture_rows);
    std::vector<qui_renderer::Decoded_Primitive> textured;
    for (const auto& p : qui_test::of_kind(prims(), Prim_Kind::Rect_Textured))
        if (p.uv0.y == v || p.uv1.y == v) textured.push_back(p);
    ASSERT_EQ(textured.size(), 1u) << "one rectangle samples the row";
    const auto& strip = textured[0];
    EXPECT_FLOAT_EQ(strip.uv0.x, 0);
    EXPECT_FLOAT_EQ(strip.uv1.x, 1);
    EXPECT_FLOAT_EQ(strip.uv0.y, v);
    EXPECT_FLOAT_EQ(strip.uv1.y, v);
    // A white tint leaves the baked colours unchanged.
    EXPECT_EQ(strip.color, (qui_renderer::Color{255, 255, 255, 255}));
    EXPECT_EQ(strip.size.y, 24);
    ASSERT_TRUE(strip.clip);
    EXPECT_EQ(strip.clip->x, strip.position.x);
    bool checkerboard = false;
    // The checkerboard is recognised by its clip, which starts one pixel to the right of the
    // strip; comparing word leaves out the strip itself.
    for (const auto& p : prims())
        checkerboard |= p.word != strip.word && p.clip && p.clip->x == strip.position.x + 1;
    EXPECT_TRUE(checkerboard) << "under the strip, inset by a pixel left and right";
}

}  // namespace gradient_preview_test
}  // namespace
