// The debug window over headless frames of the main window with the real
// services, and its simulation rows: the statistic texts, the histogram
// outlines and the shape-operation listing. Texts are read back from the
// draw list by matching glyph quads to the font's glyphs.

#include "main/editor/debug/ui_debug.hpp"
#include "main/editor/main_window/ui_main.hpp"
#include "editor/main_window_fixture.hpp"
#include "widget_fixture.hpp"

#include "graph/links.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/solver/debug_stats.hpp"
#include "qts/qts.hpp"
#include "qui/renderer/font.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <thread>

namespace {
namespace debug_window_test {

using namespace pyrelith::debug_window;
using pyrelith_simulator::debug_stats_decode_max;
using pyrelith_simulator::debug_stats_encode_max;
using qui_renderer::Decoded_Primitive;
using qui_renderer::Prim_Kind;

constexpr int64_t one = int64_t(1) << 24;  // 1.0 in the sums' fixed point

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
}

// One line of text as drawn: its glyphs left to right (spaces draw nothing),
// with "|" where a gap wider than a word space separates two cells.
struct Drawn_Line {
    float top = 0, left = 0;
    std::string text;
    qui_renderer::Color color;  // of the last glyph
};

std::vector<Drawn_Line> drawn_lines(qui::Context& ctx) {
    std::map<std::pair<float, float>, char32_t> runes;
    const qui_renderer::Font* font = ctx.style.fonts[size_t(qui::Font_Id::Font)];
    for (const auto& f : font->library->fonts)
        for (const auto& g : f->glyphs) runes.emplace(std::pair{g->uv0[0], g->uv0[1]}, g->ch);
    struct Glyph {
        float x, right, cy, top;
        char32_t ch;
        qui_renderer::Color color;
    };
    std::vector<Glyph> glyphs;
    for (const Decoded_Primitive& p : qui_test::glyphs(qui_renderer::decode_draw_list(ctx.draw_list()))) {
        auto it = runes.find({p.uv0.x, p.uv0.y});
        if (it == runes.end()) continue;
        glyphs.push_back({p.position.x, p.position.x + p.size.x, p.position.y + p.size.y / 2, p.position.y, it->second,
                          p.color});
    }
    std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) { return a.cy < b.cy; });
    std::vector<std::vector<Glyph>> rows;
    for (const Glyph& g : glyphs) {
        if (rows.empty() || g.cy - rows.back().front().cy > 6) rows.emplace_back();
        rows.back().push_back(g);
    }
    std::vector<Drawn_Line> lines;
    for (auto& row : rows) {
        std::sort(row.begin(), row.end(), [](const Glyph& a, const Glyph& b) { return a.x < b.x; });
        Drawn_Line line{row.front().top, row.front().x, {}, row.back().color};
        for (size_t i = 0; i < row.size(); ++i) {
            if (i > 0 && row[i].x - row[i - 1].right > 12) line.text += '|';
            append_utf8(line.text, row[i].ch);
            line.top = std::min(line.top, row[i].top);
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// ---------------------------------------------------------------- encodings

TEST(DebugStatsEncoding, MaximaKeepTheirOrderAndComeBackExactly) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float sorted[] = {-inf, -std::numeric_limits<float>::max(), -1e20f, -2.5f, -1.0f,
                            -std::numeric_limits<float>::denorm_min(), 0.0f,
                            std::numeric_limits<float>::denorm_min(), 1e-30f, 0.5f, 1.0f, 3e38f, inf};
    for (size_t i = 0; i < std::size(sorted); ++i) {
        const uint32_t u = debug_stats_encode_max(sorted[i]);
        EXPECT_EQ(std::bit_cast<uint32_t>(debug_stats_decode_max(u)), std::bit_cast<uint32_t>(sorted[i])) << sorted[i];
        if (i > 0) {
            EXPECT_LT(debug_stats_encode_max(sorted[i - 1]), u) << sorted[i - 1] << " < " << sorted[i];
        }
    }
    // Positive: the sign bit set; negative: every bit inverted.
    EXPECT_EQ(debug_stats_encode_max(1.0f), 0xBF800000u);
    EXPECT_EQ(debug_stats_encode_max(-1.0f), ~0xBF800000u);
    // The maximum of nothing (the cleared buffer) and the sign bit alone.
    EXPECT_EQ(std::bit_cast<uint32_t>(debug_stats_decode_max(0x80000000u)), 0u) << "+0.0";
    EXPECT_TRUE(std::isnan(debug_stats_decode_max(debug_stats_encode_max(std::nanf("")))));
    // The buffer starts zeroed: the smallest code, below every real number.
    EXPECT_LT(0u, debug_stats_encode_max(-inf));
}

TEST(DebugStatsEncoding, FixedPointSumsHave24FractionalBits) {
    const struct {
        int64_t sum;
        double value;
    } cases[] = {
        {0, 0.0},
        {one, 1.0},
        {-3 * (one / 2), -1.5},
        {1, 1.0 / 16777216.0},
        {std::numeric_limits<int64_t>::max(), 549755813888.0},  // 2^63 / 2^24, rounded to double
        {std::numeric_limits<int64_t>::min(), -549755813888.0},
    };
    for (const auto& c : cases) EXPECT_EQ(pyrelith_simulator::debug_stats_fixed_to_double(c.sum), c.value) << c.sum;
}

// ---------------------------------------------------------------- statistic texts

TEST(DebugStatRows, MeanSpreadAndMaximumTexts) {
    const uint32_t zero = debug_stats_encode_max(0.0f);
    const struct {
        int64_t sum, squares;
        uint32_t max;
        double scale;
        int64_t count;
        const char* text;
    } cases[] = {
        // Everything zero: zero mean and spread, seven decimals each.
        {0, 0, zero, 1, 4096, "0.0000000 ± 0.0000000 ≤ 0.0000000  Smoke"},
        // Values 0, 1, 0, 1: mean 0.5, variance 0.25.
        {2 * one, 2 * one, debug_stats_encode_max(1.0f), 1, 4, "0.5000000 ± 0.5000000 ≤ 1.0000000  Smoke"},
        // Temperature arrives divided by 1000: four cells at 0.25.
        {one, one / 4, debug_stats_encode_max(0.5f), 1000, 4,
         "250.0000000 ± 0.0000000 ≤ 500.0000000  Temperature"},
        // Mean of squares a hair below the squared mean: no negative variance.
        {3, 0, zero, 1, 1, "0.0000002 ± 0.0000000 ≤ 0.0000000  Fuel"},
        // No cells: nothing is divided, nothing is NaN.
        {5 * one, 7 * one, debug_stats_encode_max(2.0f), 1, 0, "0.0000000 ± 0.0000000 ≤ 2.0000000  Flames"},
        // A maximum that is not a number shows as such.
        {0, 0, debug_stats_encode_max(std::nanf("")), 1, 8, "0.0000000 ± 0.0000000 ≤ nan  Speed"},
        // The largest sums: finite, the spread clamped at 0 from below.
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max(), debug_stats_encode_max(3e38f), 1,
         1, "549755813888.0000000 ± 0.0000000 ≤ 300000000549775575777803994281145270272.0000000  Vorticity"},
    };
    for (const auto& c : cases) {
        const std::string_view text = c.text;
        const std::string_view label = text.substr(text.rfind("  ") + 2);
        EXPECT_EQ(value_text(label, c.sum, c.squares, c.max, c.scale, c.count), text);
    }

    EXPECT_EQ(value2_text("Velocity X", one / 2 * 3, 3), "0.5000000  Velocity X");
    EXPECT_EQ(value2_text("Curl X", -one, 4), "-0.2500000  Curl X");
    EXPECT_EQ(value2_text("Curl Y", one, 0), "0.0000000  Curl Y");
}

class Debug_Rows : public qui_test::Widget_Test {};

TEST_F(Debug_Rows, PrintedRowsDrawTheirText) {
    frame([&](qui::Context& ctx) {
        print_value(ctx, "Smoke", 2 * one, 2 * one, debug_stats_encode_max(1.0f), 1, 4);
        print_value2(ctx, "Velocity X", -one, 4);
    });
    const std::vector<Drawn_Line> lines = drawn_lines(d.ui());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "0.5000000 ± 0.5000000 ≤ 1.0000000  Smoke");
    EXPECT_EQ(lines[1].text, "-0.2500000  Velocity X");
    EXPECT_LT(lines[0].top, lines[1].top);
}

// ---------------------------------------------------------------- histograms

TEST(DebugHistogram, ScaleLeavesOutBinZeroAndDoesNotWrap) {
    const struct {
        std::vector<uint32_t> bins;
        uint64_t scale;
    } cases[] = {
        {{}, 1},
        {{1000}, 1},
        {{1000, 3, 9, 2}, 10},
        {{0, 0xFFFFFFFFu, 7}, 0x100000000u},
    };
    for (const auto& c : cases) EXPECT_EQ(histogram_scale(c.bins), c.scale) << c.bins.size();
}

std::vector<Segment> segments(std::span<const uint32_t> bins, double n, bool logarithmic) {
    std::vector<Segment> out;
    for_each_histogram_segment(bins, n, logarithmic, [&](const Segment& s) { out.push_back(s); });
    return out;
}

void expect_segments(const std::vector<Segment>& got, const std::vector<Segment>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].u0, want[i].u0, 1e-12) << what << " segment " << i;
        EXPECT_NEAR(got[i].v0, want[i].v0, 1e-12) << what << " segment " << i;
        EXPECT_NEAR(got[i].u1, want[i].u1, 1e-12) << what << " segment " << i;
        EXPECT_NEAR(got[i].v1, want[i].v1, 1e-12) << what << " segment " << i;
    }
}

TEST(DebugHistogram, StepOutlineFollowsTheBins) {
    // No bins: no outline at all.
    EXPECT_TRUE(segments({}, 1, false).empty());
    EXPECT_TRUE(segments({}, 1, true).empty());

    // Bins 2, 4 of n = 4: up to the middle, across, up to the top, across,
    // down the right edge.
    const uint32_t two[] = {2, 4};
    expect_segments(segments(two, 4, false),
                    {{-1, -1, -1, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, -1}}, "linear");

    // Bin 0 above n rises to the top edge and has no top; the next bin
    // comes down from the top.
    const uint32_t over[] = {9, 1};
    expect_segments(segments(over, 2, false), {{-1, -1, -1, 1}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 0, 1, -1}},
                    "overflowing bin 0");

    // Logarithmic: an empty bin lies on the bottom edge, c = n / 2^12 half way.
    const uint32_t log_bins[] = {0, 1, 4096};
    expect_segments(segments(log_bins, 4096, true),
                    {{-1, -1, -1, -1},
                     {-1, -1, -1.0 / 3, -1},
                     {-1.0 / 3, -1, -1.0 / 3, 0},
                     {-1.0 / 3, 0, 1.0 / 3, 0},
                     {1.0 / 3, 0, 1.0 / 3, 1},
                     {1.0 / 3, 1, 1, 1},
                     {1, 1, 1, -1}},
                    "logarithmic");
    // Far below 2^-24 of n the log plot stays on the bottom edge.
    EXPECT_EQ(histogram_height(1, 1e12, true), 0);
    EXPECT_EQ(histogram_height(0, 0, false), 0) << "no scale: nothing divided";
}

TEST_F(Debug_Rows, DrawnHistogramsAreTwoPlotsOfTheOutline) {
    // A full 32-bit bin must not wrap the scale to 0 (every height would be
    // infinite): bin 1 reaches just under the top edge.
    std::vector<uint32_t> bins(40, 0);
    bins[0] = 4096;
    bins[1] = 0xFFFFFFFFu;
    frame([&](qui::Context& ctx) { draw_hist(ctx, bins); }, 300);
    const auto all = prims();
    const qui_renderer::Color blue{0x3F, 0x7F, 0xFF, 0xFF};
    const auto plots = qui_test::of_kind(all, Prim_Kind::Rect_Rounded);
    ASSERT_EQ(plots.size(), 2u);
    EXPECT_EQ(plots[0].size.y, 150);
    EXPECT_EQ(plots[1].size.y, 150);
    EXPECT_GT(plots[1].position.y, plots[0].position.y + 150) << "the logarithmic plot below the linear one";
    const auto lines = qui_test::of_kind(all, Prim_Kind::Line_AA);
    ASSERT_FALSE(lines.empty());
    for (const auto& plot : plots) {
        const float left = plot.position.x, top = plot.position.y, bottom = top + plot.size.y;
        const float bin1 = left + plot.size.x / 40;  // bin 1's left edge
        bool rise = false;
        for (const auto& l : lines) {
            EXPECT_EQ(l.color, blue);
            if (l.from.y < top - 1 || l.from.y > bottom + 1 || l.to.y < top - 1 || l.to.y > bottom + 1) continue;
            // Bin 1 rises from bin 0's height to (about) the top.
            if (std::abs(l.from.x - bin1) <= 1 && std::abs(l.to.x - bin1) <= 1 && l.from.y > top + 20 &&
                l.to.y < top + 2)
                rise = true;
        }
        EXPECT_TRUE(rise) << "plot at " << top;
    }
    // The guides: dashed, at 60 percent of the width and on the bottom edge.
    const auto dashed = qui_test::of_kind(all, Prim_Kind::Dashed_Line);
    ASSERT_EQ(dashed.size(), 4u);
    EXPECT_NEAR(dashed[0].from.y, plots[0].position.y + plots[0].size.y, 1);
    EXPECT_NEAR(dashed[1].from.x, plots[0].position.x + 0.6 * plots[0].size.x, 1);
}

// ---------------------------------------------------------------- shape operations

TEST(DebugShapeOps, KindsNamesAndStackChanges) {
    const struct {
        int32_t type;
        const char* name;
        int depth;
    } cases[] = {
        {0, "Sphere", 1},      {1, "Box", 1},       {17, "Particle_System_Impact", 1},
        {98, "98", 1},         {103, "Shell", 0},   {100, "Rounding", 0},
        {150, "150", 0},       {200, "Union", -1},  {207, "Morph", -1},
        {300, "300", 0},       {-5, "-5", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(op_kind_name(c.type), c.name) << c.type;
        EXPECT_EQ(depth_change(c.type), c.depth) << c.type;
    }
}

TEST(DebugShapeOps, ChainsReadOnlyInsideTheirList) {
    constexpr int64_t big = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t start, count;
        size_t size;
        size_t first, n;
    } cases[] = {
        {0, 3, 5, 0, 3}, {4, 3, 5, 4, 1},   {5, 1, 5, 0, 0},   {-1, 2, 5, 0, 0},
        {0, 0, 5, 0, 0}, {2, -4, 5, 0, 0},  {big, big, 5, 0, 0}, {2, big, 5, 2, 3},
        {0, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Chain_Range r = chain_range(c.start, c.count, c.size);
        EXPECT_EQ(r.count, c.n) << c.start << " + " << c.count << " of " << c.size;
        if (c.n) {
            EXPECT_EQ(r.first, c.first);
        }
    }
}

// ---------------------------------------------------------------- the window

class Debug_Window : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        d.ui().qio_ctx = &app->services.files;
        saved_flags = quorvax_profiler::g_state.flags.load();
    }
    void TearDown() override {
        quorvax_profiler::g_state.flags.store(saved_flags);
        qui::run_finalizers(d.ui());  // writes the state file while the files exist
        d.ui().qio_ctx = nullptr;
        Main_Window_Test::TearDown();
    }
    // Every section expanded from the start, as a state file can say.
    void expand_all() {
        std::ofstream(tmp / "home/.debug_ui", std::ios::binary) << std::string(64, '\1');
    }
    // The debug window alone in a window wide enough for every value and
    // taller than the screen (unbounded), so every row is laid out; the
    // services are the application's.
    void debug_frame() {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Debug", {0, 0}, {700, 2400}, qui::NO_TITLE | qui::NO_MOVE | qui::UNBOUNDED)) return;
            const qui::Unit fill[] = {qui::Unit(0)};
            qui::layout(ctx, fill, fill, true);
            pyrelith::ui_debug(ctx, pyrelith::build_debug_window_view(*app));
            qui::end_window(ctx);
        });
    }
    // A click of the second column of a drawn row (120 pixels in: a check box).
    void click_row(const Drawn_Line& l) {
        d.move(int32_t(l.left) + 128, int32_t(l.top) + 4);
        debug_frame();
        d.press();
        debug_frame();
        d.release();
        debug_frame();
    }
    // Leaving workers go by themselves: frames until the pool has `n`.
    bool frames_until_workers(size_t n) {
        for (int i = 0; i < 500; ++i) {
            debug_frame();
            if (qts::worker_count(app->services.tasks) == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    std::vector<Drawn_Line> lines() { return drawn_lines(d.ui()); }
    // The value of the row whose label is `label` ("" when absent).
    std::optional<Drawn_Line> row(std::string_view label) {
        const std::string prefix = std::string(label) + "|";
        const std::vector<Drawn_Line> all = lines();
        for (const Drawn_Line& l : all)
            if (l.text.starts_with(prefix)) return l;
        for (const Drawn_Line& l : all)
            if (l.text == label) return l;
        return std::nullopt;
    }
    std::string value(std::string_view label) {
        const auto r = row(label);
        if (!r) return "<absent>";
        return r->text.size() > label.size() ? r->text.substr(label.size() + 1) : "";
    }
    bool has_line(std::string_view text) {
        const std::string t = std::string(text);
        for (const Drawn_Line& l : lines())
            if (l.text == t) return true;
        return false;
    }
    uint32_t saved_flags = 0;
};

TEST_F(Debug_Window, SectionsShowTheServicesFacts) {
    expand_all();
    pyrelith::Project& p = *app->session.project;
    p.undo.max_entries = 1024;
    // The first snapshot, unless the project already holds it.
    pyrelith::undo_commit(p.undo, *p.graph);
    ASSERT_EQ(p.undo.entries.size(), 1u);
    p.clean_state = p.undo.state;
    debug_frame();
    // The first frame measures from time 0.
    const double t = d.ui().current_time;
    EXPECT_EQ(value("FPS"), fmt::format("{:.1f} fps ({:.1f} ms)", 1 / t, t * 1000));
    EXPECT_EQ(value("Window Count"), std::to_string(d.ui().window_state.size()));
    EXPECT_EQ(value("Mouse Down"), "{}");
    // A new project: never saved, not dirty, one snapshot.
    EXPECT_EQ(value("Dirty:"), "false");
    EXPECT_EQ(value("Filename"), "") << "never saved";
    EXPECT_EQ(value("Max States"), "1025");
    EXPECT_EQ(value("Undo States"), "0");
    EXPECT_EQ(value("Redo States"), "0");
    EXPECT_EQ(value("Total States"), "1");
    EXPECT_EQ(value("Node Count"), std::to_string(app->session.project->graph->nodes.size()));
    EXPECT_EQ(value("Fonts"), std::to_string(d.ui().style.fonts[0]->library->fonts.size()));
    // The scheduler: one row per worker, the pool left at its size.
    const size_t workers = qts::worker_count(app->services.tasks);
    for (size_t i = 0; i < workers; ++i) EXPECT_TRUE(row(fmt::format("{:2d}:", i))) << "worker " << i;
    EXPECT_FALSE(row(fmt::format("{:2d}:", workers)));
    EXPECT_EQ(qts::worker_count(app->services.tasks), workers) << "the slider starts at the pool's size";
    // The file system: the chooser in use highlighted, every mount listed
    // with dividers between them.
    ASSERT_TRUE(has_line("Dialog Providers"));
    bool scripted = false;
    for (const Drawn_Line& l : lines())
        if (l.text == "scripted") {
            scripted = true;
            EXPECT_EQ(l.color, d.ui().style.color(qui::Color_Id::Text_Highlight));
        }
    EXPECT_TRUE(scripted);
    std::vector<std::string> mounts, drawn;
    for (const auto& m : app->services.files.mounts) mounts.push_back(m->label);
    for (const Drawn_Line& l : lines())
        if (l.text.starts_with("Mount|")) drawn.push_back(l.text.substr(6));
    EXPECT_EQ(drawn, mounts);

    // One second later the rate is one frame per second.
    d.advance(1.0);
    debug_frame();
    EXPECT_EQ(value("FPS"), "1.0 fps (1000.0 ms)");
}

TEST_F(Debug_Window, RootFrameDrawsItInTheRightPart) {
    expand_all();
    app->editor.show_debug_window = true;
    frame();
    const auto fps = row("FPS");
    ASSERT_TRUE(fps);
    EXPECT_GT(fps->left, 0.75f * 1280) << "the right part of the #debug_split";
    app->editor.show_debug_window = false;
    frame();
    EXPECT_FALSE(row("FPS"));
}

TEST_F(Debug_Window, ThreadsSliderResizesThePoolWhileExpanded) {
    // Only "Scheduler" expanded.
    std::string bytes(64, '\0');
    bytes[3] = 1;
    std::ofstream(tmp / "home/.debug_ui", std::ios::binary) << bytes;
    debug_frame();
    const auto threads = row("Threads");
    ASSERT_TRUE(threads);
    // A click on the slider types a value into it.
    click_row(*threads);
    debug_frame();
    d.key_down(qui::Key::Left_Ctrl);
    d.tap(qui::Key::A);
    d.key_up(qui::Key::Left_Ctrl);
    d.type(U"1");
    debug_frame();
    d.tap(qui::Key::Return);
    EXPECT_TRUE(frames_until_workers(1));
    debug_frame();
    EXPECT_EQ(value("Tasks"), "0");
    EXPECT_TRUE(row(" 0:"));
    EXPECT_FALSE(row(" 1:"));

    // While expanded the pool follows the slider, whoever resized it.
    qts::resize(app->services.tasks, 3);
    EXPECT_TRUE(frames_until_workers(1));
    // Collapsed, the section leaves the pool alone.
    const auto header = row("Scheduler");
    ASSERT_TRUE(header);
    d.move(200, int32_t(header->top) + 6);
    debug_frame();
    d.press();
    debug_frame();
    d.release();
    debug_frame();
    ASSERT_FALSE(row("Tasks")) << "collapsed";
    qts::resize(app->services.tasks, 3);
    for (int i = 0; i < 5; ++i) debug_frame();
    EXPECT_EQ(qts::worker_count(app->services.tasks), 3u);
}

TEST_F(Debug_Window, ProfilerSwitchesFlipTheirBitsInOneStore) {
    // Only "Profiler" expanded: its rows stay on the screen.
    std::string bytes(64, '\0');
    bytes[7] = 1;
    std::ofstream(tmp / "home/.debug_ui", std::ios::binary) << bytes;
    namespace prof = quorvax_profiler;
    prof::g_state.flags.store(prof::flag_bit(prof::DEBUG_GROUPS));
    debug_frame();
    const auto paused = row("Paused");
    ASSERT_TRUE(paused);
    click_row(*paused);
    EXPECT_EQ(prof::g_state.flags.load(), prof::flag_bit(prof::DEBUG_GROUPS) | prof::flag_bit(prof::PAUSED));
    const auto recording = row("Event Recording");
    ASSERT_TRUE(recording);
    click_row(*recording);
    EXPECT_EQ(prof::g_state.flags.load(),
              prof::flag_bit(prof::DEBUG_GROUPS) | prof::flag_bit(prof::PAUSED) | prof::flag_bit(prof::RECORDING));
    click_row(*row("Paused"));
    EXPECT_EQ(prof::g_state.flags.load(), prof::flag_bit(prof::DEBUG_GROUPS) | prof::flag_bit(prof::RECORDING));
}

TEST_F(Debug_Window, HiddenWindowTouchesNothing) {
    app->editor.show_debug_window = false;
    frame();
    frame();
    qui::run_finalizers(d.ui());
    EXPECT_FALSE(std::filesystem::exists(tmp / "home/.debug_ui")) << "never shown: no state file";
}

TEST_F(Debug_Window, EmitterChainsListTheirOperationsWithStackDepths) {
    // A Simulation node with one emitter, and the shape lists the simulator
    // would have built: Sphere, Box, Union for the emitter, and a force
    // whose chain claims more operations than the list holds.
    auto* sim = make<nodes::Node_Simulation>();
    auto* emitter = make<nodes::Node_Emitter>();
    graph::Input_Pin* emitters = graph::find_input_pin_by_label(*sim, "Emitters");
    ASSERT_TRUE(emitters);
    ASSERT_FALSE(emitter->outputs.empty());
    graph::link_pin(emitter->outputs[0].get(), emitters);
    app->gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
    pyrelith_simulator::Simulation_Context& s = app->gpu.simulator->sim_ctx;
    s.uniforms_distance_ops.resize(3);
    s.uniforms_distance_ops[0].type = 0;    // Sphere
    s.uniforms_distance_ops[1].type = 1;    // Box
    s.uniforms_distance_ops[2].type = 200;  // Union
    s.advection_uniforms.emitter[0].start_shapes = 0;
    s.advection_uniforms.emitter[0].num_shapes = 3;
    s.uniforms_forces.resize(2);
    s.uniforms_forces[0].start_shapes = 1;
    s.uniforms_forces[0].num_shapes = std::numeric_limits<int32_t>::max();
    s.uniforms_forces[1].start_shapes = 0;
    s.uniforms_forces[1].num_shapes = 0;
    s.steps = 42;

    // Headers in drawing order: UI, Fonts, Project, Scheduler, Simulation,
    // then Emitter 0, Force 0, Force 1, Stats. Simulation and the three
    // chains expanded; "Stats" (a GPU pass) stays collapsed.
    std::string bytes(64, '\0');
    bytes[4] = bytes[5] = bytes[6] = bytes[7] = 1;
    std::ofstream(tmp / "home/.debug_ui", std::ios::binary) << bytes;
    testing::internal::CaptureStdout();
    debug_frame();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "") << "print is off unless ticked";

    EXPECT_EQ(value("Steps:"), "42");
    EXPECT_EQ(value("Op 0 (1/1)"), "Sphere");
    EXPECT_EQ(value("Op 1 (2/2)"), "Box");
    EXPECT_EQ(value("Op 2 (1/2)"), "Union");
    // The force's chain is cut at the list's end: Box, Union.
    EXPECT_EQ(value("Op 0 (1/1)"), "Sphere");
    std::vector<std::string> depths;
    for (const Drawn_Line& l : lines())
        if (l.text.starts_with("Depth|")) depths.push_back(l.text.substr(6));
    EXPECT_EQ(depths, (std::vector<std::string>{"1/2", "0/1", "0/0"}));

    // Ticking "print" lists the expanded chains once, on that frame only.
    const auto print = row("print");
    ASSERT_TRUE(print);
    d.move(int32_t(print->left) + 128, int32_t(print->top) + 4);
    debug_frame();
    testing::internal::CaptureStdout();
    d.press();
    debug_frame();
    d.release();
    debug_frame();
    debug_frame();
    const std::string listing = testing::internal::GetCapturedStdout();
    size_t ops = 0;
    for (size_t at = 0; (at = listing.find("Op ", at)) != std::string::npos; ++at) ++ops;
    EXPECT_EQ(ops, 3u + 2u) << listing;
    EXPECT_NE(listing.find("Op 2 (1/2): "), std::string::npos) << listing;
}

TEST_F(Debug_Window, TwoEnabledSimulationNodesShowNoShapeRows) {
    make<nodes::Node_Simulation>();
    auto* second = make<nodes::Node_Simulation>();
    app->gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
    app->gpu.simulator->sim_ctx.steps = 7;
    app->gpu.simulator->sim_ctx.uniforms_distance_ops.resize(1);
    // Only "Simulation" expanded ("Stats", a GPU pass, stays collapsed).
    std::string bytes(64, '\0');
    bytes[4] = 1;
    std::ofstream(tmp / "home/.debug_ui", std::ios::binary) << bytes;
    debug_frame();
    EXPECT_EQ(value("Steps:"), "7");
    EXPECT_FALSE(row("print"));
    EXPECT_FALSE(row("Op 0"));
    EXPECT_TRUE(row("Stats"));
    // Switched off, the second does not count.
    second->on = false;
    debug_frame();
    EXPECT_TRUE(row("print"));
    EXPECT_EQ(value("Op 0"), "0");
}

}  // namespace debug_window_test
}  // namespace
