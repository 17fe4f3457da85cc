// Translucent particles on the CPU: the program and switches of each capture
// type, the SOIT entry formula shared with the shaders, and the SOIT size.

#include "pyrelith_simulator/particles/particles_render.hpp"

#include <gtest/gtest.h>

namespace pyrelith_simulator {
namespace {
namespace particles_render_test {

// Checks plain CPU functions against tables of expected values, with no GL context. The first test
// covers the choice of program and switches for a capture type, the second the index formulas and
// the storage size of the SOIT buffer. The index checks matter beyond the CPU, since the shaders
// use the same entry formula to address that buffer.
TEST(PRenderSettings, CaptureTypesChooseProgramAndSwitches) {
    using C = Capture_Type;
    using P = Program_Type;
    struct Case {
        C capture;
        P program;
        bool render, lit, emissive, alpha_only;
        int32_t mode;
    };
    const Case cases[] = {
        {C::Render_Viewport, P::Particles_Render_LQ, true, true, true, false, 0},
        {C::Smoke, P::Particles_Render_LQ, true, true, false, false, 18},
        {C::Emissive, P::Particles_Render_Export_HQ, true, false, true, false, 3},
        {C::Alpha, P::Particles_Render_Export_HQ, true, true, false, true, 6},
        {C::Motion_Vector, P::Particles_Render_Export_HQ, true, true, false, false, 15},
        {C::Sixpoint_BBF, P::Particles_Render_Export_HQ, true, true, false, false, 24},
        {C::Temperature, P::Particles_Render_Export_HQ, true, true, false, false, 19},
        {C::Shapes_Alpha, P::Particles_Render_Export_HQ, false, true, false, false, 0},
    };
    for (const Case& c : cases) {
        // With the second argument true the capture type decides. With it false, as in the call
        // after the loop, all three draw switches come on whatever the type, and the third
        // argument picks high quality.
        const Particles_Render_Settings s = particles_render_settings(c.capture, true, false);
        SCOPED_TRACE(static_cast<int>(c.capture));
        EXPECT_EQ(s.program, c.program);
        EXPECT_EQ(s.do_render, c.render);
        EXPECT_EQ(s.do_render_lit, c.lit);
        EXPECT_EQ(s.do_render_emissive, c.emissive);
        EXPECT_EQ(s.do_render_alpha_only, c.alpha_only);
        EXPECT_EQ(s.advanced_mode, c.mode);
    }
    // The viewport draws everything, in high quality when asked, and still
    // takes "advanced_mode" from the capture type.
    const Particles_Render_Settings v = particles_render_settings(C::Depth, false, true);
    EXPECT_EQ(v.program, P::Particles_Render_HQ);
    EXPECT_TRUE(v.do_render && v.do_render_lit && v.do_render_emissive);
    EXPECT_EQ(v.advanced_mode, 17);
}

TEST(PRenderSettings, SoitEntriesStayInsideTheImageAndTheStorage) {
    struct Case {
        int32_t x, y, w, h;
        bool checkerboard;
        int64_t index;
    };
    // Row by row, (15, 7) is 7 * 16 + 15 = 127, the last of 128 entries. Positions outside the
    // image must give -1: unchecked, (16, 0) would become 16, which belongs to (0, 1).
    const Case cases[] = {{0, 0, 16, 8, false, 0},   {15, 7, 16, 8, false, 127}, {15, 7, 16, 8, true, 119},
                          {16, 0, 16, 8, false, -1}, {0, 8, 16, 8, false, -1},   {-1, 3, 16, 8, false, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(soit_entry_index(c.x, c.y, c.w, c.h, c.checkerboard), c.index) << c.x << "," << c.y;
    // Cells are clamped into the 1/8 grid after the full-resolution entries.
    EXPECT_EQ(soit_lowres_index(0, 0, 16, 8), 128);
    // A 16 x 8 image has 2 x 1 cells, so (5, 9) is clamped to cell (1, 0), the second entry after
    // the 128 full-resolution ones.
    EXPECT_EQ(soit_lowres_index(5, 9, 16, 8), 128 + 1);
    EXPECT_EQ(soit_lowres_index(-3, -3, 16, 8), 128);
    // Includes images smaller than one 8-pixel cell and sides that 8 does not divide.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{4, 4}, std::pair{17, 9}, std::pair{1920, 1080}}) {
        // Cell (w / 8, h / 8) is the last one or is clamped to it, so this is the highest index in
        // use. Indices start at 0 and entries take 8 bytes, hence last + 1.
        const int64_t last = std::max(soit_entry_index(w - 1, h - 1, w, h, false),
                                      soit_lowres_index(w / 8, h / 8, w, h));
        EXPECT_GE(soit_storage_bytes(w, h), 8 * (last + 1)) << w << "x" << h;
    }
    EXPECT_EQ(soit_storage_bytes(1920, 1080), 68 * (1920 * 1080 / 2));
}

}  // namespace particles_render_test
}  // namespace
}  // namespace pyrelith_simulator
