// The GL backend on llvmpipe: frames drawn into an offscreen framebuffer and
// probed with glReadPixels. Any GL error reported through the debug output
// fails the test.

#include "qui/renderer/backend.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "gl_offscreen.hpp"
#include "support/gl_harness.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {
namespace gl_backend_test {

using namespace qui_renderer;

// Size in pixels of the offscreen framebuffer, of the dims given to begin and of the readback.
// Draw coordinates in the tests are therefore framebuffer pixels, with the last one at (95, 63).
constexpr int W = 96, H = 64;

// Four bytes in the order glReadPixels writes for GL_RGBA with GL_UNSIGNED_BYTE. The readback goes
// straight into an array of these, so another field or another order would shift every probe.
struct Pixel {
    uint8_t r, g, b, a;
};

class Gl_Backend_Test : public pyr_test::Gl_Test {
protected:
    void SetUp() override {
        pyr_test::Gl_Test::SetUp();
        // A fatal failure in the base set-up returns only from that function. Without this check
        // the GL calls below would still run after a failed set-up.
        if (HasFatalFailure()) return;
        // Leaves the framebuffer bound for drawing and reading. frame() relies on that binding and
        // never sets it itself.
        offscreen_.create(W, H);
        start(create_draw_list());
    }
    // Closes the current renderer and opens one on the given draw list. SetUp calls it first with
    // a default-constructed renderer_, and a test may call it again to swap in a larger list.
    // Pointers taken from the old renderer must not be used after that.
    void start(std::unique_ptr<Draw_List> dl) {
        fini(renderer_);
        Backend_Options options;
        options.backend = "gl";
        options.gl_window = &qui_test::headless_gl_window();
        ASSERT_TRUE(init(renderer_, options, std::move(dl)));
    }
    // Undoes SetUp in reverse, so the renderer is closed while the framebuffer and whatever the
    // base class set up still exist.
    void TearDown() override {
        fini(renderer_);
        offscreen_.destroy();
        pyr_test::Gl_Test::TearDown();
    }

    // The backend is a table of calls that take the context as their first argument. These
    // accessors read renderer_ afresh each time, so they stay right after start() has replaced it.
    const Backend& b() { return *renderer_.backend; }
    void* ctx() { return renderer_.ctx; }
    Draw_List& dl() { return *renderer_.draw_list; }

    // One frame: begin with the clear colour, fill the list, sort, end; then
    // the framebuffer is read back (row 0 at the top).
    void frame(const std::function<void(Draw_List&)>& fill, std::array<float, 4> clear = {0.2f, 0.4f, 0.6f, 1.0f}) {
        const uint32_t dims[2] = {W, H};
        ASSERT_TRUE(b().begin(ctx(), clear.data(), dims));
        reset_draw_list(dl());
        // Runs between begin and end, which is where the tests ask for texture ids, as these hold
        // for one frame. An empty function is allowed and leaves only the clear.
        if (fill) fill(dl());
        // Puts the commands in depth order before end draws them. Without it they would be drawn
        // in the order they were added.
        sort_draw_commands(dl());
        ASSERT_TRUE(b().end(ctx(), dl()));
        pixels_.assign(size_t(W) * H, {});
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    }
    // GL returns the bottom row first, so y is flipped here. at(0, 0) reads index 63 * 96 = 6048,
    // the start of the last row returned, and at(95, 63) reads index 95 in the first.
    Pixel at(int x, int y) const { return pixels_[size_t(H - 1 - y) * W + size_t(x)]; }

    Renderer renderer_;
    qui_test::Gl_Offscreen offscreen_;
    std::vector<Pixel> pixels_;
};

// The default clear colour of frame() in bytes: 0.2 * 255 = 51, 0.4 * 255 = 102 and 0.6 * 255 =
// 153. The two have to change together.
const Pixel clear_px{51, 102, 153, 255};

::testing::AssertionResult near(Pixel p, Pixel q, int tol = 1) {
    // The bytes are promoted to int before the subtraction, so a difference may be negative
    // without wrapping. The tolerance holds for each channel on its own, not for their sum.
    const int d[4] = {p.r - q.r, p.g - q.g, p.b - q.b, p.a - q.a};
    for (int v : d)
        if (std::abs(v) > tol)
            return ::testing::AssertionFailure() << "(" << int(p.r) << "," << int(p.g) << "," << int(p.b) << ","
                                                 << int(p.a) << ") vs (" << int(q.r) << "," << int(q.g) << ","
                                                 << int(q.b) << "," << int(q.a) << ")";
    return ::testing::AssertionSuccess();
}

// An empty list must still clear the whole target. The rectangle is then checked at every pixel:
// its edges are half-open, so it covers columns 10 to 29 and rows 12 to 19 exactly, with no
// softening at the border.
TEST_F(Gl_Backend_Test, EmptyFrameClearsAndARectIsExact) {
    frame({});
    EXPECT_TRUE(near(at(0, 0), clear_px));
    EXPECT_TRUE(near(at(W - 1, H - 1), clear_px));
    frame([](Draw_List& d) { add_rect(d, {200, 100, 50, 255}, {10, 12}, {20, 8}); });
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= 10 && x < 30 && y >= 12 && y < 20;
            const Pixel p = at(x, y);
            if (inside)
                ASSERT_TRUE(near(p, {200, 100, 50, 255}, 0)) << x << "," << y;
            else
                ASSERT_TRUE(near(p, clear_px)) << x << "," << y;
        }
}

TEST_F(Gl_Backend_Test, TranslucentRectBlendsOverTheClear) {
    frame([](Draw_List& d) { add_rect(d, {255, 255, 255, 128}, {0, 0}, {8, 8}); });
    const float a = 128 / 255.0f;
    // Source-over blending, with alpha blended by the same factors as colour. With a = 128 / 255,
    // red is 128 + 51 * 0.498 = 153, green 179 and blue 204. Alpha is 255 * (0.252 + 0.498) = 191,
    // below 255 because the source alpha is multiplied by itself.
    const Pixel want{uint8_t(std::lround(255 * a + 51 * (1 - a))), uint8_t(std::lround(255 * a + 102 * (1 - a))),
                     uint8_t(std::lround(255 * a + 153 * (1 - a))), uint8_t(std::lround(255 * (a * a + 1 - a)))};
    EXPECT_TRUE(near(at(4, 4), want, 2));
}

// The first shape's probes fit a circle of radius 20 about (20, 20): the centre of pixel (0, 0) is
// about 27.6 away and that of (20, 2) about 17.5. The second shape rounds one corner only, so its
// other three must stay solid.
TEST_F(Gl_Backend_Test, RoundedCornersAreTransparentAndTheCentreOpaque) {
    frame([](Draw_List& d) {
        add_rect_rounded(d, {255, 255, 255, 255}, All_Corners, {0, 0}, {40, 40}, 1.0f);
        add_rect_rounded(d, {255, 255, 255, 255}, Top_Left, {50, 0}, {40, 40}, 1.0f);
    });
    EXPECT_TRUE(near(at(0, 0), clear_px));
    EXPECT_TRUE(near(at(39, 39), clear_px));
    EXPECT_TRUE(near(at(20, 20), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(near(at(20, 2), {255, 255, 255, 255}, 0));  // near the middle of an edge
    EXPECT_TRUE(near(at(50, 0), clear_px));                 // the one round corner
    EXPECT_TRUE(near(at(89, 0), {255, 255, 255, 255}, 0));  // square corners stay
    EXPECT_TRUE(near(at(89, 39), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(near(at(50, 39), {255, 255, 255, 255}, 0));
    // Coverage falls off smoothly on the rounded edge: some pixel lies between.
    bool partial = false;
    // Walks a diagonal that crosses the rounded edge: pixel centres lie about 20.9 from (20, 20)
    // at (0, 12) and 19.1 at (6, 6). White over the clear's red of 51 gives a value strictly
    // between the bounds only where coverage is partial.
    for (int i = 0; i < 12 && !partial; ++i) {
        const Pixel p = at(i, 12 - i);
        partial = p.r > 60 && p.r < 250;
    }
    EXPECT_TRUE(partial);
}

// The red rectangle fills the frame, so a zero-width clip taken for no clip at all would show at
// once. The green one overruns its clip on all four sides, and the probes take the last pixel
// inside (29) and the first outside (30).
TEST_F(Gl_Backend_Test, ClipsHideAndCut) {
    frame([](Draw_List& d) {
        push_clip_rect_rounded(d, {20, 0}, {0, 64}, 0, 0, false);  // zero width
        add_rect(d, {255, 0, 0, 255}, {0, 0}, {96, 64});
        pop_clip_rect(d);
        push_clip_rect_rounded(d, {10, 10}, {20, 20}, 0, 0, false);
        add_rect(d, {0, 255, 0, 255}, {0, 0}, {50, 50});
        pop_clip_rect(d);
    });
    EXPECT_TRUE(near(at(20, 5), clear_px));
    EXPECT_TRUE(near(at(5, 5), clear_px));
    EXPECT_TRUE(near(at(10, 10), {0, 255, 0, 255}, 0));
    EXPECT_TRUE(near(at(29, 29), {0, 255, 0, 255}, 0));
    EXPECT_TRUE(near(at(30, 20), clear_px));
    EXPECT_TRUE(near(at(20, 30), clear_px));
}

TEST_F(Gl_Backend_Test, RoundedClipRoundsItsCorners) {
    frame([](Draw_List& d) {
        // The rectangle has square corners and the same bounds as the clip, so a clear pixel at
        // (0, 0) can come only from the rounding of the clip.
        push_clip_rect_rounded(d, {0, 0}, {40, 40}, All_Corners, 1.0f, false);
        add_rect(d, {255, 255, 255, 255}, {0, 0}, {40, 40});
        pop_clip_rect(d);
    });
    EXPECT_TRUE(near(at(0, 0), clear_px));
    EXPECT_TRUE(near(at(20, 20), {255, 255, 255, 255}, 0));
}

TEST_F(Gl_Backend_Test, AntiAliasedLineHasSoftEdgesAndRoundCaps) {
    frame([](Draw_List& d) { add_line_aa(d, {255, 255, 255, 255}, {10, 20}, {80, 20}, 1.0f); });
    // The line lies on the boundary between rows 19 and 20: both partly covered.
    const Pixel a = at(40, 19), c = at(40, 20);
    // White at half coverage over a red of 51 would give about 153. The wide bounds ask only for a
    // visible but incomplete blend, and the comparison of the two rows checks that it is
    // symmetric.
    EXPECT_GT(a.r, clear_px.r + 20);
    EXPECT_LT(a.r, 250);
    EXPECT_TRUE(near(a, c, 1));
    EXPECT_TRUE(near(at(40, 16), clear_px));
    EXPECT_TRUE(near(at(40, 23), clear_px));
    EXPECT_TRUE(near(at(85, 20), clear_px));  // beyond the cap
    EXPECT_TRUE(near(at(5, 19), clear_px));

    // Centred on row 30 with thickness 3, the line spans y from 29 to 32. Row 30 lies wholly
    // within it and row 35 starts three pixels below its edge.
    frame([](Draw_List& d) { add_line_aa(d, {255, 255, 255, 255}, {10, 30.5f}, {80, 30.5f}, 3.0f); });
    EXPECT_TRUE(near(at(40, 30), {255, 255, 255, 255}, 0));  // the core is solid
    EXPECT_TRUE(near(at(40, 35), clear_px));
}

TEST_F(Gl_Backend_Test, DashedLineRepeatsDashAndGap) {
    // Thickness 2 about y = 40 covers rows 39 and 40 completely, so both are compared without
    // tolerance and row 42 must stay clear.
    frame([](Draw_List& d) { add_dashed_line(d, {255, 255, 255, 255}, {10, 40}, {74, 40}, 2, 4, 4); });
    // Expected from the dash pattern: along the line, the period of dash + gap
    // (8 pixels) is stretched by (ceil(L) + 0.5) / L so the last dash is whole.
    int on = 0, off = 0;
    for (int x = 11; x < 72; ++x) {
        // Position along the pattern in periods, taken at the pixel centre and counted from 9.5,
        // with L = 64. For x = 11 it is 2 * 64.5 / 64 / 8 = 0.252, in the dash; for x = 15 it is
        // 0.756, in the gap.
        const double u = (x + 0.5 - 9.5) / 64.0 * 64.5 / 8.0;
        const double f = u - std::floor(u);
        // At x = 13 the fraction is 0.504 and at x = 17 it is 0.008, so close to an edge that
        // rounding could decide either way.
        if (std::abs(f - 0.5) < 0.03 || f < 0.03) continue;  // too close to a dash edge to call
        const bool lit = f <= 0.5;
        lit ? ++on : ++off;
        EXPECT_TRUE(near(at(x, 40), lit ? Pixel{255, 255, 255, 255} : clear_px, 0)) << x;
        EXPECT_TRUE(near(at(x, 39), lit ? Pixel{255, 255, 255, 255} : clear_px, 0)) << x;
    }
    // Keeps the loop from passing on too few samples, or on samples that are all dash or all gap.
    EXPECT_GT(on, 20);
    EXPECT_GT(off, 20);
    EXPECT_TRUE(near(at(30, 42), clear_px));
}

TEST_F(Gl_Backend_Test, CircleHsvAndErrorColour) {
    frame([](Draw_List& d) {
        // The last two arguments act as inner and outer radius, so 0 gives a full disc. Pixel (11,
        // 11) is inside the disc's bounding square but about 12 from its centre, past the radius
        // of 10.
        add_circle(d, {0, 0, 255, 255}, {20, 20}, 0, 10);
        add_circle(d, {0, 255, 0, 255}, {60, 20}, 6, 12);
        add_quad_hsv(d, {Vec2{0, 40}, {20, 40}, {20, 60}, {0, 60}},
                     {{{1.0f / 3, 1, 1, 1}, {1.0f / 3, 1, 1, 1}, {1.0f / 3, 1, 1, 1}, {1.0f / 3, 1, 1, 1}}});
        // Index 1 is not a texture of the frame, since those start at 2. It draws solid red,
        // whatever the tint.
        add_rect_textured(d, 1, {255, 255, 255, 255}, {30, 40}, {10, 10}, {0, 0}, {1, 1});
    });
    EXPECT_TRUE(near(at(20, 20), {0, 0, 255, 255}, 0));
    EXPECT_TRUE(near(at(11, 11), clear_px));
    EXPECT_TRUE(near(at(60, 20), clear_px));  // inside the ring's hole
    EXPECT_TRUE(near(at(69, 20), {0, 255, 0, 255}, 0));
    EXPECT_TRUE(near(at(10, 50), {0, 255, 0, 255}, 1));  // hue 1/3 is green
    EXPECT_TRUE(near(at(35, 45), {255, 0, 0, 255}, 0));  // sample index 1
}

TEST_F(Gl_Backend_Test, HueRingAndItsClip) {
    frame([](Draw_List& d) {
        add_color_ring(d, {30, 30}, 10, 20, 0);
        push_clip_rect_rounded(d, {70, 0}, {0, 64}, 0, 0, false);  // zero width hides the second ring
        add_color_ring(d, {70, 30}, 10, 20, 0);
        pop_clip_rect(d);
    });
    // The pixel's centre is half a pixel off the axis at a distance of 15.5, which shifts the hue
    // by about 0.005, or some 8 steps in one channel. The tolerance of 12 leaves room for that.
    EXPECT_TRUE(near(at(45, 30), {255, 0, 0, 255}, 12));  // hue 0 to the right of the centre
    EXPECT_TRUE(near(at(30, 30), clear_px));              // the hole
    const Pixel top = at(30, 15);                         // a quarter turn: hue 0.25
    // Hue 0.25 is 1.5 sixths of the circle, so red has fallen to half, green is full and blue is
    // zero. A ring running the other way would show hue 0.75 here, with blue full and green zero.
    EXPECT_NEAR(top.r, 128, 12);
    EXPECT_GT(top.g, 240);
    EXPECT_LT(top.b, 12);
    // This pixel would lie in the band of the second ring, 15 to the right of its centre.
    EXPECT_TRUE(near(at(85, 30), clear_px));
}

TEST_F(Gl_Backend_Test, TexturesAreSampledByTheirFrameIds) {
    // Two rows of two texels: red and green, then blue and white. Stretched over 20 by 20 pixels
    // with nearest filtering, each texel becomes a 10 by 10 block, and the probes show that row 0
    // of the data ends up on top.
    const uint8_t checker[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    Texture* t = b().texture_create(ctx(), {2, 2, Channel_Kind::RGBA, checker}, Texture_Filter::NEAREST,
                                    Texture_Wrap::CLAMP, "checker");
    ASSERT_NE(t, nullptr);
    Texture_Id id = 0;
    frame([&](Draw_List& d) {
        // A texture gets its id when it is first referenced in a frame, and a second reference
        // must return the same one instead of using another slot.
        ASSERT_TRUE(b().texture_reference(ctx(), t, &id));
        Texture_Id again = 0;
        ASSERT_TRUE(b().texture_reference(ctx(), t, &again));
        EXPECT_EQ(again, id);
        add_rect_textured(d, id, {255, 255, 255, 255}, {0, 0}, {20, 20}, {0, 0}, {1, 1});
    });
    EXPECT_EQ(id, 2u);
    EXPECT_TRUE(near(at(5, 5), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(near(at(15, 5), {0, 255, 0, 255}, 0));
    EXPECT_TRUE(near(at(5, 15), {0, 0, 255, 255}, 0));
    EXPECT_TRUE(near(at(15, 15), {255, 255, 255, 255}, 0));

    // Linking this backend's own texture by name shares the owned slot.
    frame([&](Draw_List&) {
        Texture_Id linked = 0;
        ASSERT_TRUE(b().texture_link(ctx(), b().texture_handle(ctx(), t), &linked));
        EXPECT_EQ(linked, 2u);
    });
    frame([&](Draw_List& d) {
        Texture_Id again = 0;
        ASSERT_TRUE(b().texture_reference(ctx(), t, &again));
        add_rect_textured(d, again, {255, 255, 255, 255}, {0, 0}, {20, 20}, {0, 0}, {1, 1});
    });
    EXPECT_TRUE(near(at(5, 5), {255, 0, 0, 255}, 0));  // still alive after the link ended
    b().texture_destroy(ctx(), t);
}

// The program samples one texture per draw: a frame mixing two textures and
// untextured primitives is drawn in runs that keep the order of the list.
TEST_F(Gl_Backend_Test, TwoTexturesAndUntexturedPrimitivesKeepTheirOrder) {
    const uint8_t red_px[4] = {255, 0, 0, 255}, green_px[4] = {0, 255, 0, 255};
    Texture* a = b().texture_create(ctx(), {1, 1, Channel_Kind::RGBA, red_px}, Texture_Filter::NEAREST,
                                    Texture_Wrap::CLAMP, "a");
    Texture* g = b().texture_create(ctx(), {1, 1, Channel_Kind::RGBA, green_px}, Texture_Filter::NEAREST,
                                    Texture_Wrap::CLAMP, "b");
    ASSERT_TRUE(a && g);
    frame([&](Draw_List& d) {
        Texture_Id ia = 0, ig = 0;
        ASSERT_TRUE(b().texture_reference(ctx(), a, &ia));
        ASSERT_TRUE(b().texture_reference(ctx(), g, &ig));
        const Color white{255, 255, 255, 255};
        // Neighbouring rectangles overlap, so a wrong order shows. Pixel 15 must be blue over red,
        // 25 green over blue and 35 red over green. The first texture returns after the second, so
        // joining its two draws into one run would put one of them at the wrong depth.
        add_rect_textured(d, ia, white, {0, 0}, {20, 20}, {0, 0}, {1, 1});
        add_rect(d, {0, 0, 255, 255}, {10, 0}, {20, 20});
        add_rect_textured(d, ig, white, {20, 0}, {20, 20}, {0, 0}, {1, 1});
        add_rect_textured(d, ia, white, {30, 0}, {20, 20}, {0, 0}, {1, 1});
        add_rect(d, {0, 0, 255, 255}, {45, 0}, {20, 20});
        add_rect_textured(d, 1, white, {60, 0}, {20, 20}, {0, 0}, {1, 1});  // the error colour
    });
    EXPECT_TRUE(near(at(5, 5), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(near(at(15, 5), {0, 0, 255, 255}, 0));
    EXPECT_TRUE(near(at(25, 5), {0, 255, 0, 255}, 0));
    EXPECT_TRUE(near(at(35, 5), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(near(at(50, 5), {0, 0, 255, 255}, 0));
    EXPECT_TRUE(near(at(70, 5), {255, 0, 0, 255}, 0));
    b().texture_destroy(ctx(), a);
    b().texture_destroy(ctx(), g);
}

// Spans with lines, rings or HSV gradients are drawn by the full program and
// the rest by one compiled without them; interleaved, both keep the list's
// order, and so does a frame with more spans than are drawn apart.
TEST_F(Gl_Backend_Test, RareAndCommonKindsInterleavedKeepTheirOrder) {
    // Each pass starts with a red rectangle that covers everything the previous pass drew. The
    // picture after 80 passes is therefore the same as after one, and the same probes serve both
    // counts.
    for (int pairs : {1, 80}) {
        frame([&](Draw_List& d) {
            for (int i = 0; i < pairs; ++i) {
                add_rect(d, {255, 0, 0, 255}, {0, 0}, {40, 20});
                add_line_aa(d, {0, 255, 0, 255}, {0, 10}, {40, 10}, 6);
                add_rect_rounded(d, {0, 0, 255, 255}, All_Corners, {20, 0}, {20, 20}, 0.2f);
            }
            add_quad_hsv(d, {Vec2{50, 0}, {70, 0}, {70, 20}, {50, 20}},
                         {{{0, 1, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}}});
            // Covers the right half of the HSV quad, so the switch back from the gradient to a
            // plain rectangle is checked too: x = 55 stays red and x = 65 turns white.
            add_rect(d, {255, 255, 255, 255}, {60, 0}, {10, 20});
        });
        SCOPED_TRACE(pairs);
        EXPECT_TRUE(near(at(5, 2), {255, 0, 0, 255}, 0));    // the rectangle
        EXPECT_TRUE(near(at(5, 10), {0, 255, 0, 255}, 2));   // the line over it
        EXPECT_TRUE(near(at(30, 10), {0, 0, 255, 255}, 0));  // the rounded rectangle over the line
        EXPECT_TRUE(near(at(55, 10), {255, 0, 0, 255}, 2));  // hue 0
        EXPECT_TRUE(near(at(65, 10), {255, 255, 255, 255}, 0));
    }
}

TEST_F(Gl_Backend_Test, LinksLastOneFrameAndReferencesAreLimited) {
    // One texture more than a frame can hold. Sixteen take the ids 2 to 17 and the last is left to
    // be refused.
    GLuint foreign[17] = {};
    glCreateTextures(GL_TEXTURE_2D, 17, foreign);
    for (GLuint f : foreign) glTextureStorage2D(f, 1, GL_RGBA8, 1, 1);
    frame([&](Draw_List&) {
        Texture_Id a = 0, a2 = 0;
        ASSERT_TRUE(b().texture_link(ctx(), foreign[0], &a));
        ASSERT_TRUE(b().texture_link(ctx(), foreign[0], &a2));
        EXPECT_EQ(a, 2u);
        EXPECT_EQ(a2, 2u);
        for (int i = 1; i < 16; ++i) {
            Texture_Id id = 0;
            ASSERT_TRUE(b().texture_link(ctx(), foreign[i], &id));
            EXPECT_EQ(id, Texture_Id(2 + i));
        }
        // Starts at a value that is neither 0 nor a valid result here, so the check below proves
        // that a refused link writes 0 to the id.
        Texture_Id over = 7;
        EXPECT_FALSE(b().texture_link(ctx(), foreign[16], &over));
        EXPECT_EQ(over, 0u);
    });
    frame([&](Draw_List&) {
        Texture_Id id = 0;
        ASSERT_TRUE(b().texture_link(ctx(), foreign[16], &id));
        EXPECT_EQ(id, 2u);  // the previous frame's links are gone
    });
    // Linking does not hand over ownership: the test made these names and deletes them after the
    // last frame that used them.
    glDeleteTextures(17, foreign);
}

TEST_F(Gl_Backend_Test, TheTexturePoolHolds128) {
    const uint8_t px[4] = {1, 2, 3, 4};
    std::vector<Texture*> made;
    for (int i = 0; i < 128; ++i) {
        Texture* t = b().texture_create(ctx(), {1, 1, Channel_Kind::RGBA, px}, Texture_Filter::LINEAR,
                                        Texture_Wrap::REPEAT, "pool");
        ASSERT_NE(t, nullptr) << i;
        made.push_back(t);
    }
    EXPECT_EQ(b().texture_create(ctx(), {1, 1, Channel_Kind::RGBA, px}, Texture_Filter::LINEAR,
                                 Texture_Wrap::CLAMP, "one too many"),
              nullptr);
    // Frees one slot in the middle of a full pool. The next create must reuse it and so return the
    // same pointer, which is why the loop at the end, going through made alone, also destroys the
    // new texture.
    b().texture_destroy(ctx(), made[40]);
    Texture* again = b().texture_create(ctx(), {1, 1, Channel_Kind::RGBA, px}, Texture_Filter::LINEAR,
                                        Texture_Wrap::CLAMP, "room again");
    EXPECT_EQ(again, made[40]);
    for (Texture* t : made) b().texture_destroy(ctx(), t);
}

TEST_F(Gl_Backend_Test, OddRowsUploadWithoutPadding) {
    // Three rows of one byte each. With GL's default unpack alignment of 4 the rows would be read
    // at offsets 0, 4 and 8, beyond this array.
    const uint8_t column[3] = {10, 20, 30};
    Texture* t = b().texture_create(ctx(), {1, 3, Channel_Kind::R, column}, Texture_Filter::NEAREST,
                                    Texture_Wrap::CLAMP, "1x3");
    ASSERT_NE(t, nullptr);
    uint8_t back[3] = {};
    glGetTextureImage(GLuint(b().texture_handle(ctx(), t)), 0, GL_RED, GL_UNSIGNED_BYTE, sizeof back, back);
    EXPECT_EQ(back[0], 10);
    EXPECT_EQ(back[1], 20);
    EXPECT_EQ(back[2], 30);
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    Texture* two = b().texture_create(ctx(), {3, 1, Channel_Kind::RG, rgb}, Texture_Filter::NEAREST,
                                      Texture_Wrap::CLAMP, "3x1");
    const uint8_t newer[6] = {9, 8, 7, 6, 5, 4};
    b().texture_update(ctx(), two, {3, 1, Channel_Kind::RG, newer});
    uint8_t back2[6] = {};
    glGetTextureImage(GLuint(b().texture_handle(ctx(), two)), 0, GL_RG, GL_UNSIGNED_BYTE, sizeof back2, back2);
    EXPECT_EQ(back2[5], 4);
    // An image whose bytes do not cover its size is not read past its end.
    b().texture_update(ctx(), two, {3, 1, Channel_Kind::RG, std::span<const uint8_t>(rgb, 4)});
    // The update offered 4 bytes for an image that needs 6, so the earlier contents must remain.
    // The last byte is still 4 from newer; it would be 6 had the upload run on into the rest of
    // rgb.
    glGetTextureImage(GLuint(b().texture_handle(ctx(), two)), 0, GL_RG, GL_UNSIGNED_BYTE, sizeof back2, back2);
    EXPECT_EQ(back2[5], 4);
    b().texture_destroy(ctx(), t);
    b().texture_destroy(ctx(), two);
}

TEST_F(Gl_Backend_Test, ATextureWithoutFormatSamplesBlack) {
    // No pixel data and no channels, yet creation succeeds. The texture samples as opaque black,
    // which sets it apart from the red of index 1.
    Texture* t = b().texture_create(ctx(), {4, 4, Channel_Kind::NONE, {}}, Texture_Filter::LINEAR,
                                    Texture_Wrap::CLAMP, "none");
    ASSERT_NE(t, nullptr);
    frame([&](Draw_List& d) {
        Texture_Id id = 0;
        ASSERT_TRUE(b().texture_reference(ctx(), t, &id));
        add_rect_textured(d, id, {255, 255, 255, 255}, {0, 0}, {8, 8}, {0, 0}, {1, 1});
    });
    EXPECT_TRUE(near(at(4, 4), {0, 0, 0, 255}, 0));
    b().texture_destroy(ctx(), t);
}

TEST_F(Gl_Backend_Test, AFrameOfMoreThanAMillionVerticesDrawsCompletely) {
    // 200,000 rects: 1,200,000 vertices, more than 1,048,576; the records
    // need a primitive buffer above the standard 4 MiB.
    start(create_draw_list(vertex_capacity, 8u << 20));
    constexpr int rects = 200'000;
    frame([](Draw_List& d) {
        // All these land on pixel (0, 0), so only the two rectangles after them show whether the
        // end of the vertex range was drawn.
        for (int i = 0; i < rects - 2; ++i) add_rect(d, {255, 0, 0, 255}, {0, 0}, {1, 1});
        add_rect(d, {0, 255, 0, 255}, {W - 1, H - 1}, {1, 1});  // vertices 1,199,988 ... 1,199,993
        add_rect(d, {255, 255, 0, 255}, {W - 2, 0}, {2, 1});
    });
    // Six vertices for each rectangle. This confirms that the list took them all, so a missing
    // pixel below points to the drawing and not to the filling.
    EXPECT_EQ(dl().vertex_len, rects * 6);
    EXPECT_GT(dl().vertex_len, 1'048'576);
    EXPECT_TRUE(near(at(0, 0), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(near(at(W - 1, H - 1), {0, 255, 0, 255}, 0));
    EXPECT_TRUE(near(at(W - 2, 0), {255, 255, 0, 255}, 0));
    EXPECT_TRUE(near(at(W - 1, 0), {255, 255, 0, 255}, 0));
}

TEST_F(Gl_Backend_Test, CommandsOfTwoDepthsDrawInDepthOrder) {
    frame([](Draw_List& d) {
        // The deeper command is added first, so blue would end on top if the sort in frame() were
        // skipped.
        add_draw_command_on_change(d, 5);
        add_rect(d, {255, 0, 0, 255}, {0, 0}, {10, 10});
        add_draw_command_on_change(d, 1);
        add_rect(d, {0, 0, 255, 255}, {0, 0}, {10, 10});
    });
    EXPECT_TRUE(near(at(5, 5), {255, 0, 0, 255}, 0));  // depth 5 drawn last, on top
}

// Text through the font atlas: coverage lands inside the box the glyphs
// measure, nothing outside it, and the page reaches the GPU row by row.
TEST_F(Gl_Backend_Test, TextPixelsLieInsideTheMeasuredBox) {
    const Builtin_Font& face = builtin_font(qui::Font_Id::Font);
    auto bytes = builtin_font_bytes(face);
    ASSERT_TRUE(bytes) << "missing " << face.system_file;
    Font* font = load_font(renderer_, builtin_font_path, face.name, 24, *bytes);
    ASSERT_NE(font, nullptr);
    const float width = string_width_in_pixels(*font, "HH");
    // The pen sits on the baseline: glyphs reach up from y = 40 by their ascent, which is how the
    // box below is built.
    const Vec2 pen{10, 40};
    float advance = 0;
    // White text on a black clear makes the red channel a direct measure of coverage.
    frame([&](Draw_List&) { advance = add_text(renderer_, *font, "HH", {255, 255, 255, 255}, pen); },
          {0, 0, 0, 1});
    EXPECT_FLOAT_EQ(advance, width);
    const Glyph_Data* h = find_or_create_glyph_from_rune(*font, 'H');
    int lit = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool bright = at(x, y).r > 128;
            // The measured box is widened by one pixel on each side to allow for soft glyph edges
            // and fractional positions.
            const bool inside = x >= pen.x - 1 && x <= pen.x + width + 1 && y >= pen.y - h->horizontal_ascent - 1 &&
                                y <= pen.y + 1;
            if (bright) {
                ++lit;
                ASSERT_TRUE(inside) << x << "," << y;
            }
        }
    // The stem of the first H sits a couple of pixels after the pen.
    EXPECT_GT(at(int(pen.x + h->horizontal_bearing + 1), int(pen.y - h->horizontal_ascent / 2)).r, 200);
    // Without a minimum, a frame with no text at all would pass the loop above.
    EXPECT_GT(lit, 100);
    // After the frame the atlas page has no changes left waiting for upload.
    EXPECT_FALSE(h->atlas->dirty);
}

}  // namespace gl_backend_test
}  // namespace
