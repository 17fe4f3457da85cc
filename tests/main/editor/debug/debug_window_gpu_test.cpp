// The debug window's statistics on llvmpipe after real simulation steps of
// a 16^3 grid: the rows it prints against a CPU computation over the
// read-back smoke field, and the histograms it reads back.

#include "main/editor/debug/ui_debug.hpp"
#include "main/editor/main_window/ui_main.hpp"
#include "shell_fixture.hpp"

#include "frame_driver.hpp"
#include "gpu_fixture.hpp"
#include "widget_fixture.hpp"

#include "main/shell/post_frame.hpp"
#include "main/shell/project_ops.hpp"
#include "pyrelith_simulator/solver/debug_stats.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/font.hpp"
#include "support/default_scene.hpp"
#include "support/export_scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

namespace {
namespace debug_window_gpu_test {

namespace ps = pyrelith_simulator;

// The lines of text a frame drew, glyphs matched back to the font's runes.
std::vector<std::string> drawn_lines(qui::Context& ctx) {
    // Keyed by a glyph's first atlas corner, which the drawn quad carries too, so the lookup needs
    // no text from the window. Quads whose corner is in no loaded font are dropped.
    std::map<std::pair<float, float>, char32_t> runes;
    for (const auto& f : ctx.style.fonts[size_t(qui::Font_Id::Font)]->library->fonts)
        for (const auto& g : f->glyphs) runes.emplace(std::pair{g->uv0[0], g->uv0[1]}, g->ch);
    std::vector<std::pair<float, std::pair<float, char32_t>>> glyphs;  // centre y, (x, rune)
    for (const auto& p : qui_test::glyphs(qui_renderer::decode_draw_list(ctx.draw_list())))
        if (auto it = runes.find({p.uv0.x, p.uv0.y}); it != runes.end())
            glyphs.push_back({p.position.y + p.size.y / 2, {p.position.x, it->second}});
    std::sort(glyphs.begin(), glyphs.end());
    std::vector<std::vector<std::pair<float, char32_t>>> rows;
    float first = -1e9f;
    for (const auto& [cy, g] : glyphs) {
        // The distance is taken from the row's first glyph, not the previous one, so small offsets
        // can't chain two rows together. Centres 100, 104 and 107 split before 107, since 107 -
        // 100 is more than 6.
        if (rows.empty() || cy - first > 6) rows.emplace_back(), first = cy;
        rows.back().push_back(g);
    }
    std::vector<std::string> out;
    for (auto& row : rows) {
        // The first sort put height before x, so glyphs of one row with different centres are
        // still out of reading order here.
        std::sort(row.begin(), row.end());
        std::string s;
        for (const auto& [x, c] : row) {
            // Enough for the digits, letters and the two signs of the rows.
            if (c == U'±') s += '~';
            else if (c == U'≤') s += '<';
            else if (c < 0x80) s += char(c);
            else s += '?';
        }
        out.push_back(s);
    }
    return out;
}

// Runs the debug window on an app whose simulator works on a small default scene. SetUp starts the
// services before the simulator and project, and TearDown releases them in reverse, handing the
// simulator back to the inherited ctx.
class DebugWindowGpu : public pyr_test::Simulator_Test {
protected:
    void SetUp() override {
        Simulator_Test::SetUp();
        std::filesystem::create_directories(tmp / "exe");
        main_test::start_services(*app, tmp / "exe", tmp / "exe");
        app->gpu.simulator = pyr_test::make_simulator(*app);
        pyrelith::new_project_internal(*app, false);
        builder.app = app.get();
        scene = pyr_test::build_default_scene(builder);
        const graph::Integer n{16};
        scene.simulation->num_voxels = {n, n, n};
        // 16 voxels of four times the default size span 64 default voxels along an axis.
        scene.simulation->voxel_size = 4 * pyr_test::default_scene_voxel;

        qui_renderer::load_style_fonts(d.ui().renderer, d.ui().style);
        d.ui().qio_ctx = &app->services.files;
    }
    void TearDown() override {
        // Finalizers can still write the window's state file, so they run while qio_ctx points at
        // the app's files. The pointer is cleared before those services stop.
        qui::run_finalizers(d.ui());
        d.ui().qio_ctx = nullptr;
        app->session.project.reset();
        ctx = std::move(app->gpu.simulator);
        main_test::stop_services(*app);
        Simulator_Test::TearDown();
    }
    // The debug window alone in a window of its own.
    void debug_frame() {
        d.frame([&](qui::Context& ui) {
            if (!qui::begin_window(ui, "Debug", {0, 0}, {700, 1400}, qui::NO_TITLE | qui::NO_MOVE)) return;
            const qui::Unit fill[] = {qui::Unit(0)};
            qui::layout(ui, fill, fill, true);
            pyrelith::ui_debug(ui, pyrelith::build_debug_window_view(*app));
            qui::end_window(ui);
        });
    }

    pyr_test::Temp_Dir tmp;
    std::unique_ptr<pyrelith::App> app = std::make_unique<pyrelith::App>();
    pyr_test::App_Graph_Builder builder;
    pyr_test::Default_Scene scene;
    // Larger than the 700 by 1400 debug window, so its rows stay on the screen.
    qui_test::Frame_Driver d{800, 1500};
};

TEST_F(DebugWindowGpu, StatisticRowsMatchTheSmokeField) {
    // Play a few steps.
    pyrelith::Project& p = *app->session.project;
    p.playing = true;
    pyr_test::Export_Frames_Only stages;
    // Ends at six simulation steps or after 40 frames of 1/60 s, whichever comes first, so a
    // simulator that never steps fails the assertion below instead of hanging.
    for (int i = 0; i < 40 && app->gpu.simulator->sim_ctx.steps < 6; ++i) {
        p.play_position += 1.0 / 60;
        pyrelith::run_post_frame(*app, stages);
    }
    ASSERT_GE(app->gpu.simulator->sim_ctx.steps, 3);
    const std::vector<float> adv = pyr_test::read_volume_rgba(*app->gpu.simulator, ps::Texture_Name::Advection);
    const auto& size = app->gpu.simulator->textures[size_t(ps::Texture_Name::Advection)].size;
    ASSERT_EQ(size, (std::array<int32_t, 3>{16, 16, 16}));

    // Simulation (header 4), Emitter 0 (5) and Stats (6) expanded.
    std::string bytes(64, '\0');
    bytes[4] = bytes[5] = bytes[6] = 1;
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the first debug frame looks for them.
    std::ofstream(tmp / "exe/.debug_ui", std::ios::binary) << bytes;
    debug_frame();

    const size_t cells = 16 * 16 * 16;
    double sum = 0, squares = 0;
    float max = -INFINITY;
    // The volume has four floats per cell and smoke is the first, hence the stride of 4.
    for (size_t i = 0; i < cells; ++i) {
        const double v = adv[4 * i];
        sum += v, squares += v * v, max = std::max(max, adv[4 * i]);
    }
    const double mean = sum / cells;
    // Mean of squares minus squared mean: 0, 0, 0, 4 give 4 - 1 = 3 and a deviation of about 1.73.
    // Rounding can push a uniform field slightly below 0, and the clamp keeps the root from being
    // NaN.
    const double deviation = std::sqrt(std::max(0.0, squares / cells - mean * mean));
    ASSERT_GT(mean, 0) << "the emitter made smoke";

    std::optional<std::array<double, 3>> smoke;
    int velocity_rows = 0;
    for (const std::string& line : drawn_lines(d.ui())) {
        std::array<double, 3> v{};
        char name[32] = {};
        if (std::sscanf(line.c_str(), "%lf ~ %lf < %lf %31s", &v[0], &v[1], &v[2], name) == 4 &&
            std::string(name) == "Smoke")
            smoke = v;
        if (line.ends_with("  Velocity X") || line.ends_with("  Curl Z")) ++velocity_rows;
    }
    ASSERT_TRUE(smoke) << "no Smoke row in:\n" << fmt::format("{}", fmt::join(drawn_lines(d.ui()), "\n"));
    // The absolute part covers the rounding of the printed decimals when the value is tiny; the
    // relative part grows with it. A mean of 0.02 may be off by 1.2e-6.
    EXPECT_NEAR((*smoke)[0], mean, 1e-6 + 1e-5 * mean);
    EXPECT_NEAR((*smoke)[1], deviation, 1e-6 + 1e-4 * deviation);
    EXPECT_NEAR((*smoke)[2], max, 1e-6 + 1e-6 * max);
    EXPECT_GE((*smoke)[2], (*smoke)[0]);
    EXPECT_EQ(velocity_rows, 2);

    // The buffer the rows came from: every histogram counts every cell once.
    const ps::Debug_Stats_Buffer buffer = ps::read_debug_stats(*app->gpu.simulator);
    for (uint32_t s = 0; s < 7; ++s) {
        // 64 bits wide, so adding 32-bit bins can't wrap and hide a wrong count. The expected
        // total is 16 * 16 * 16 = 4096.
        uint64_t total = 0;
        const uint32_t* bins = buffer.histogram(ps::Debug_Stat(s));
        for (uint32_t b = 0; b < ps::debug_stats_bins; ++b) total += bins[b];
        EXPECT_EQ(total, cells) << "histogram " << s;
    }
    // Two plots for each of the two histograms drawn.
    size_t outlines = 0;
    for (const auto& prim : qui_renderer::decode_draw_list(d.ui().draw_list()))
        if (prim.kind == qui_renderer::Prim_Kind::Line_AA && prim.color == qui_renderer::Color{0x3F, 0x7F, 0xFF, 0xFF})
            ++outlines;
    // At least 164 outline segments, summed over the plots rather than checked plot by plot.
    EXPECT_GE(outlines, 4u * 41);
}

}  // namespace debug_window_gpu_test
}  // namespace
