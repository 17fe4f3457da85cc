// Node Details tag widgets on llvmpipe: the voxel histograms' count and draw
// passes checked against a CPU count of a small volume, when the counts are
// taken again, the value axis, and the colour ramps' baked strip.

#include "frame_driver.hpp"
#include "gpu_fixture.hpp"

#include "main/editor/node_details/tags/color_ramps.hpp"
#include "main/editor/node_details/tags/histograms.hpp"
#include "main/editor/node_details/tags/shader_preview.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/backend.hpp"
#include "editor/node_details/tags/gl_texture_backend.hpp"
#include "qui/window.hpp"
#include "support/xvfb.hpp"

#include <stb/stb_image_write.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {
namespace tags_gpu_test {

namespace ps = pyrelith_simulator;
using namespace pyrelith;
using namespace pyrelith::node_details;
using F = ps::Internal_Texture_Format;
using A = ps::Texture_Addressing_Mode;

constexpr int32_t W = 16, H = 8, D = 4, N = W * H * D;

class Histograms_Gpu : public pyr_test::Simulator_Test {
public:
    void SetUp() override {
        Simulator_Test::SetUp();
        make_volume(W, H, D);
        histogram_create_buffer(state);
        glCreateTextures(GL_TEXTURE_2D, 1, &image);
        glTextureStorage2D(image, 1, GL_RGBA8, histogram_image_width, histogram_image_height);
    }
    void TearDown() override {
        histogram_release_buffer(state);
        glDeleteTextures(1, &image);
        if (chain().current_handle) ps::delete_texture_chain(&chain());
        Simulator_Test::TearDown();
    }
    ps::Texture_Swap_Chain& chain() { return ctx->textures[size_t(ps::Texture_Name::Advection)]; }
    void make_volume(int32_t w, int32_t h, int32_t d) {
        if (chain().current_handle) ps::delete_texture_chain(&chain());
        chain() = ps::make_texture_chain(ps::Texture_Name::Advection, F::RGBA32F, w, h, d, true, A::Border, false,
                                         ps::Swap_Chain_Size::Double);
        // The texture the widget must not read holds values that would all
        // land in bin 3 of every kind.
        std::vector<float> decoy(size_t(w) * h * d * 4);
        for (size_t i = 0; i < decoy.size(); ++i) decoy[i] = float(3.5 * histogram_base_bin_size[i % 4]);
        put(0, decoy);
    }
    // Writes RGBA floats into the chain's texture at `offset` from its current index.
    void put(int64_t offset, const std::vector<float>& texels) {
        const auto& s = chain().size;
        glTextureSubImage3D(GLuint(ps::chain_handle_at(chain(), offset)), 0, 0, 0, 0, s[0], s[1], s[2], GL_RGBA,
                            GL_FLOAT, texels.data());
    }
    // Puts `texels` (RGBA per voxel) into the texture the counts are taken from.
    void upload(const std::vector<float>& texels) { put(1, texels); }
    std::vector<uint32_t> counters() {
        std::vector<uint32_t> out(400, 0xDEADBEEF);
        glGetNamedBufferSubData(state.buffer, 0, 1600, out.data());
        return out;
    }
    std::vector<uint8_t> pixels() {
        std::vector<uint8_t> out(size_t(histogram_image_width) * histogram_image_height * 4, 7);
        glGetTextureImage(image, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
        return out;
    }

    Histogram_Shared_State state;
    GLuint image = 0;
};

// The count as the widget defines it: bin floor(v / size) with negatives in
// bin 0, nothing at or past the last bin's end, in 32-bit floats as the GPU
// computes it.
std::vector<uint32_t> cpu_counts(const std::vector<float>& texels, const std::array<float, 4>& bin) {
    std::vector<uint32_t> out(400, 0);
    for (size_t i = 0; i < texels.size(); ++i) {
        const size_t c = i % 4;
        const float b = std::max(std::floor(texels[i] / bin[c]), 0.0f);
        if (b < 100.0f) ++out[c * 100 + size_t(b)];
    }
    return out;
}

// Values across each kind's range, with the edges the count must get right:
// negatives, the last bin, the first value past the end, far past the end.
std::vector<float> mixed_volume() {
    std::vector<float> v(size_t(N) * 4);
    uint32_t seed = 12345;
    const float edges[] = {-3.0f, -0.0f, 0.0f, 99.5f, 100.0f, 100.5f, 250.0f, 1e9f};
    for (size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float base = float(histogram_base_bin_size[i % 4]);
        const size_t voxel = i / 4;
        // Mostly bin centres; every seventh voxel one of the edge values.
        const float bins = voxel % 7 == 0 ? edges[(voxel / 7 + i % 4) % 8] : float((seed >> 8) % 100) + 0.5f;
        v[i] = bins * base;
    }
    return v;
}

TEST_F(Histograms_Gpu, CountsMatchACpuCountOfEveryKind) {
    const std::vector<float> texels = mixed_volume();
    upload(texels);
    ASSERT_TRUE(histogram_compute_pass(*ctx, state));
    const std::array<float, 4> bins{0.01f, 100.0f, 0.01f, 0.01f};
    EXPECT_EQ(counters(), cpu_counts(texels, bins));

    // Zoomed in ten times on density and temperature: bins ten times narrower.
    state.view[0][0] = 1;
    state.view[1][0] = 1;
    ASSERT_TRUE(histogram_compute_pass(*ctx, state)) << "a bin size change counts again";
    EXPECT_EQ(counters(), cpu_counts(texels, {0.001f, 10.0f, 0.01f, 0.01f}));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Histograms_Gpu, EveryVoxelOfAFullVolumeIsCountedOnce) {
    // 40^3 spans several groups per axis, with partial groups at the ends.
    make_volume(40, 24, 9);
    std::vector<float> texels(size_t(40) * 24 * 9 * 4, 0.5f);
    upload(texels);
    ASSERT_TRUE(histogram_compute_pass(*ctx, state));
    const std::vector<uint32_t> c = counters();
    EXPECT_EQ(c[50], 40u * 24 * 9) << "density 0.5 is bin 50";
    EXPECT_EQ(c[100], 40u * 24 * 9) << "temperature 0.5 is bin 0";
    EXPECT_EQ(c[250], 40u * 24 * 9);
    EXPECT_EQ(c[350], 40u * 24 * 9);
}

// The counts follow the simulation: a step, a resize, a replaced volume or a
// zoom counts again; a frame with none of these does not touch the counts.
TEST_F(Histograms_Gpu, CountsAreTakenAgainExactlyWhenTheirSourceChanges) {
    std::vector<float> first(size_t(N) * 4, 0.055f);  // density bin 5
    upload(first);
    ctx->sim_ctx.steps = 10;
    ASSERT_TRUE(histogram_compute_pass(*ctx, state));
    ASSERT_EQ(counters()[5], uint32_t(N));

    std::vector<float> second(size_t(N) * 4, 0.075f);  // density bin 7
    upload(second);
    EXPECT_FALSE(histogram_compute_pass(*ctx, state)) << "nothing changed since the last count";
    EXPECT_EQ(counters()[5], uint32_t(N));

    struct Case {
        const char* what;
        void (*change)(Histograms_Gpu&);
    };
    const Case cases[] = {
        {"a step", [](Histograms_Gpu& t) { ++t.ctx->sim_ctx.steps; }},
        {"a reset to step 0", [](Histograms_Gpu& t) { t.ctx->sim_ctx.steps = 0; }},
        {"a zoom of an undisplayed kind", [](Histograms_Gpu& t) { t.state.view[3][0] = 0.5; }},
        {"a rotated chain", [](Histograms_Gpu& t) { ps::rotate_texture_chain(*t.ctx, ps::Texture_Name::Advection); }},
    };
    float value = 0.095f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(*this);
        std::vector<float> texels(size_t(N) * 4, value);
        upload(texels);
        EXPECT_TRUE(histogram_compute_pass(*ctx, state));
        EXPECT_EQ(counters()[size_t(std::floor(value / 0.01f))], uint32_t(N));
        EXPECT_FALSE(histogram_compute_pass(*ctx, state));
        value += 0.1f;
    }

    // A resized volume (same steps) is counted at its new size.
    ASSERT_TRUE(ps::texture_change_size(*ctx, ps::Texture_Name::Advection, 4, 4, 4));
    std::vector<float> small(64 * 4, 0.015f);
    upload(small);
    EXPECT_TRUE(histogram_compute_pass(*ctx, state));
    EXPECT_EQ(counters()[1], 64u);
}

// Expected texel of the drawn image from the widget's definition; -1 where
// the bar's top falls within rounding of the texel (the GPU's power function
// is not the CPU's), so either colour is right.
int expected_texel(int x, int y, const std::vector<uint32_t>& counts, int kind, double n, double zoom_y,
                       bool log_y, double low_bin, double high_bin) {
    const float px = float(x) * float(100.0 / 512.0);
    float py = float(y) * float((log_y ? std::log10(n) : n) / (zoom_y * 128));
    if (log_y) py = std::pow(10.0f, py);
    const int bin = std::clamp(int(px), 0, 99) + kind * 100;
    if (log_y && std::abs(double(py) - counts[size_t(bin)]) < 1e-3 * std::max(1.0, double(counts[size_t(bin)])))
        return -1;
    double v = py < float(counts[size_t(bin)]) ? 1.0 : 0.0;
    if (!(float(low_bin) <= px && px <= float(high_bin))) v = 0.3 + 0.4 * (v - 0.3);
    return int(std::lround(v * 255));
}

TEST_F(Histograms_Gpu, DrawnImageShowsTheCountsAsBars) {
    // Half the voxels in temperature bin 5, a quarter in bin 20, a quarter in
    // bin 90; density everywhere 0.
    std::vector<float> texels(size_t(N) * 4, 0.0f);
    for (int i = 0; i < N; ++i) texels[size_t(i) * 4 + 1] = i < N / 2 ? 550.f : i < 3 * N / 4 ? 2050.f : 9050.f;
    upload(texels);
    ASSERT_TRUE(histogram_compute_pass(*ctx, state));
    const std::vector<uint32_t> counts = counters();
    ASSERT_EQ(counts[105], uint32_t(N / 2));

    struct Case {
        const char* what;
        int kind;
        double y_exponent;
        bool log_y;
        double low, high;
    };
    const Case cases[] = {
        {"linear, all bright", 1, 0, false, -1e9, 1e9},
        {"log", 1, 0, true, -1e9, 1e9},
        {"bright range 1000..5000", 1, 0, false, 1000, 5000},
        {"zoomed y", 1, 0.5, false, -1e9, 1e9},
        {"density: every voxel in bin 0", 0, 0, false, 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.view[size_t(c.kind)][1] = c.y_exponent;
        histogram_draw_pass(*ctx, state, image, c.kind, c.low, c.high, c.log_y);
        const std::vector<uint8_t> px = pixels();
        // Shown as the widget shows it: texel row 0 at the bottom.
        const std::string png = pyr_test::artifact_dir() + "/histogram_" + std::to_string(&c - cases) + ".png";
        stbi_write_png(png.c_str(), histogram_image_width, histogram_image_height, 4,
                       px.data() + size_t(histogram_image_height - 1) * histogram_image_width * 4,
                       -histogram_image_width * 4);
        const double bin = histogram_bin_size(state, c.kind);
        int wrong = 0;
        for (int y = 0; y < histogram_image_height; ++y)
            for (int x = 0; x < histogram_image_width; ++x) {
                const int e = expected_texel(x, y, counts, c.kind, N, std::pow(10.0, c.y_exponent), c.log_y,
                                                 c.low / bin, c.high / bin);
                if (e < 0) continue;
                const uint8_t* p = &px[(size_t(y) * histogram_image_width + size_t(x)) * 4];
                if (std::abs(int(p[0]) - e) > 1 || p[0] != p[1] || p[1] != p[2] || p[3] != 255) {
                    if (++wrong < 4) ADD_FAILURE() << "texel " << x << "," << y << ": " << int(p[0]) << " not " << int(e);
                }
            }
        EXPECT_EQ(wrong, 0);
        state.view[size_t(c.kind)][1] = 0;
    }

    // A bin holding every voxel fills the full height at zoom 1 (log off):
    // the density column of bin 0 is white from the bottom row to the top.
    histogram_draw_pass(*ctx, state, image, 0, -1, 1, false);
    const std::vector<uint8_t> px = pixels();
    for (int y = 0; y < histogram_image_height; ++y) EXPECT_EQ(px[size_t(y) * histogram_image_width * 4], 255) << y;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Histogram_View, ZoomAndBinSizes) {
    Histogram_Shared_State s;
    EXPECT_DOUBLE_EQ(histogram_bin_size(s, 0), 0.01);
    EXPECT_DOUBLE_EQ(histogram_bin_size(s, 1), 100);
    EXPECT_DOUBLE_EQ(histogram_bin_size(s, 7), 0.01) << "an unknown kind is density";
    s.view[0][0] = 1000 * 0.001;  // dragged right by 1000 px
    EXPECT_NEAR(histogram_bin_size(s, 0), 0.001, 1e-15);
    EXPECT_DOUBLE_EQ(histogram_zoom(-5), 0.001) << "never below 0.001";
    EXPECT_DOUBLE_EQ(histogram_zoom(std::nan("")), 1) << "a NaN view does not poison the bins";
}

TEST(Histogram_Axis_Test, StepsAndLabels) {
    struct Case {
        double bin;
        double step;
        int per_label;
    };
    // bin = m * 10^e: step 10 * 10^e below m 2, 20 * 10^e below 5, else 50 * 10^e.
    const Case cases[] = {{0.01, 0.1, 5}, {100, 1000, 5}, {0.03, 0.2, 5}, {0.0025, 0.02, 5}, {0.07, 0.5, 4},
                          {700, 5000, 4}};
    for (const Case& c : cases) {
        const Histogram_Axis a = histogram_axis(c.bin, 512, 1);
        EXPECT_NEAR(a.value_step, c.step, c.step * 1e-9) << c.bin;
        EXPECT_EQ(a.ticks_per_label, c.per_label) << c.bin;
        EXPECT_NEAR(a.spacing, std::max(2.0, c.step * 512 / (c.bin * 100)), 1e-9) << c.bin;
    }
    const std::pair<double, const char*> labels[] = {{5000, "5.0K"}, {250, "250"}, {12, "12.0"}, {2, "2.00"},
                                                     {0.5, "0.500"}, {0, "0.000"}};
    for (const auto& [v, text] : labels) {
        char buf[32];
        histogram_axis_label(v, buf);
        EXPECT_STREQ(buf, text) << v;
    }
}

// The strip's texels from the ramp's formula evaluated here.
TEST(Color_Ramp, BakedStripFollowsThePowerCurve) {
    const Color_Ramp_Params cases[] = {
        {{0, 0, 0}, {1, 0.5, 0.25}, {1, 1, 1}},        // linear
        {{0.2, 0.4, 0.6}, {0.9, 0.1, 0.3}, {0, 0, 0}},   // exponent 0: the high colour everywhere
        {{-1, 2, 0.5}, {3, -2, 0.5}, {2, 0.5, 3}},       // out of range clamps per channel
        {{0.1, 0.2, 0.3}, {0.8, 0.7, 0.6}, {2.2, 0.4, 5}},
    };
    for (const Color_Ramp_Params& p : cases) {
        std::array<uint8_t, color_ramp_texels * 4> out{};
        color_ramp_bake(p, out);
        for (int i = 0; i < color_ramp_texels; ++i) {
            const double t = i / 512.0;
            for (int c = 0; c < 3; ++c) {
                const double w = std::pow(t, p.exponents[size_t(c)]);
                const double v = std::clamp(std::trunc(((1 - w) * p.low[size_t(c)] + w * p.high[size_t(c)]) * 255), 0.0, 255.0);
                ASSERT_EQ(out[size_t(i) * 4 + size_t(c)], uint8_t(v)) << "texel " << i << " channel " << c;
            }
            ASSERT_EQ(out[size_t(i) * 4 + 3], 255);
        }
    }
    // Exponent 0 at t = 0 is still the high colour (0^0 = 1); the last texel is t = 511/512.
    std::array<uint8_t, color_ramp_texels * 4> out{};
    color_ramp_bake({{0, 0, 0}, {1, 1, 1}, {0, 1, 1}}, out);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[511 * 4 + 1], uint8_t(511.0 / 512 * 255));
}

TEST(Color_Ramp, AnyBitOfAnyParameterRebakes) {
    const Color_Ramp_Params base{{0.1, 0.2, 0.3}, {0.4, 0.5, 0.6}, {1, 2, 3}};
    EXPECT_FALSE(color_ramp_params_differ(base, base));
    for (size_t field = 0; field < 9; ++field) {
        Color_Ramp_Params changed = base;
        double* v = &(field < 3 ? changed.low : field < 6 ? changed.high : changed.exponents)[field % 3];
        *v = std::nextafter(*v, 10.0);
        EXPECT_TRUE(color_ramp_params_differ(base, changed)) << field;
    }
    Color_Ramp_Params zero{}, negative_zero{};
    negative_zero.exponents[1] = -0.0;
    EXPECT_TRUE(color_ramp_params_differ(zero, negative_zero)) << "0.0 and -0.0 differ";
}

// The null backend with every texture call recorded.
struct Texture_Log {
    int creates = 0, updates = 0, destroys = 0;
    std::vector<uint8_t> last_bytes;
    std::string last_label;
    qui_renderer::Texture_Filter last_filter{};
    int32_t last_width = 0, last_height = 0;
};
Texture_Log texture_log;
char fake_textures[8];
int next_texture = 0;

const qui_renderer::Backend& recording_backend() {
    static qui_renderer::Backend b = [] {
        qui_renderer::Backend r = qui_renderer::BACKEND_NULL;
        r.texture_create = [](void*, const qui_renderer::Image& image, qui_renderer::Texture_Filter filter,
                              qui_renderer::Texture_Wrap, std::string_view label) {
            ++texture_log.creates;
            texture_log.last_bytes.assign(image.data.begin(), image.data.end());
            texture_log.last_label = label;
            texture_log.last_filter = filter;
            texture_log.last_width = image.width;
            texture_log.last_height = image.height;
            return reinterpret_cast<qui_renderer::Texture*>(&fake_textures[next_texture++ % 8]);
        };
        r.texture_update = [](void*, qui_renderer::Texture*, const qui_renderer::Image& image) {
            ++texture_log.updates;
            texture_log.last_bytes.assign(image.data.begin(), image.data.end());
        };
        r.texture_destroy = [](void*, qui_renderer::Texture*) { ++texture_log.destroys; };
        return r;
    }();
    return b;
}

std::vector<uint8_t> baked(const Color_Ramp_Params& p) {
    std::array<uint8_t, color_ramp_texels * 4> out{};
    color_ramp_bake(p, out);
    return {out.begin(), out.end()};
}

// The row bakes once when first drawn, re-uploads only when a parameter
// changes (in the frame of the change) and frees its texture at shutdown.
TEST(Color_Ramp, RowUploadsOnlyWhenItsParametersChange) {
    texture_log = {};
    Color_Ramp_Params p{{0, 0, 0}, {1, 0.5, 0.2}, {1.5, 2, 3}};
    {
        qui_test::Frame_Driver d;
        d.ui().renderer.backend = &recording_backend();
        auto frame = [&](std::initializer_list<std::pair<const char*, Color_Ramp_Params>> ramps) {
            d.frame([&](qui::Context& ctx) {
                if (!qui::begin_window(ctx, "Ramps", {0, 0}, {600, 400}, qui::NO_TITLE | qui::NO_MOVE)) return;
                const qui::Unit fill[] = {qui::Unit(0)};
                const qui::Unit rows[] = {qui::Unit(qui::Size_Id::Height)};
                qui::layout(ctx, fill, rows, true);
                for (const auto& [id, q] : ramps) color_ramp(ctx, id, q.low, q.high, q.exponents);
                qui::end_window(ctx);
            });
        };
        frame({{"color_ramp", p}});
        EXPECT_EQ(texture_log.creates, 1);
        EXPECT_EQ(texture_log.updates, 0);
        EXPECT_EQ(texture_log.last_bytes, baked(p));
        EXPECT_EQ(texture_log.last_label, "UI: Color Ramp");
        EXPECT_EQ(texture_log.last_filter, qui_renderer::Texture_Filter::NEAREST);
        EXPECT_EQ(texture_log.last_width, 512);
        EXPECT_EQ(texture_log.last_height, 1);

        for (int i = 0; i < 3; ++i) frame({{"color_ramp", p}});
        EXPECT_EQ(texture_log.creates, 1);
        EXPECT_EQ(texture_log.updates, 0) << "unchanged parameters never re-upload";

        Color_Ramp_Params q = p;
        q.low[2] = -0.0;
        frame({{"color_ramp", q}});
        EXPECT_EQ(texture_log.updates, 1) << "0.0 to -0.0 is a change";
        q.exponents[0] = 0;
        frame({{"color_ramp", q}});
        EXPECT_EQ(texture_log.updates, 2);
        EXPECT_EQ(texture_log.last_bytes, baked(q));
        frame({{"color_ramp", q}});
        EXPECT_EQ(texture_log.updates, 2);

        // A second ramp under its own id keeps its own texture.
        frame({{"color_ramp", q}, {"color_ramp2", p}});
        EXPECT_EQ(texture_log.creates, 2);
        EXPECT_EQ(texture_log.updates, 2);
        EXPECT_EQ(texture_log.last_bytes, baked(p));
        EXPECT_EQ(texture_log.destroys, 0);
    }
    EXPECT_EQ(texture_log.destroys, 2) << "both textures freed when the toolkit shuts down";
}

// The histogram widget headless: dragging the preview zooms, the reset
// button restores the view and "Log Y" and is inactive while nothing differs.
struct Histogram_Widget : ::testing::Test {
    qui_test::Frame_Driver d;
    qui::Rect cell{};
    Histogram_Shared_State* shared = nullptr;
    Histogram_Kind_State* kind_state = nullptr;

    void frame(int64_t kind = 1) {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Hist", {0, 0}, {760, 560}, qui::NO_TITLE | qui::NO_MOVE)) return;
            const qui::Unit fill[] = {qui::Unit(0)};
            const qui::Unit rows[] = {qui::Unit(qui::Size_Id::Height)};
            qui::layout(ctx, fill, rows, true);
            cell = qui::layout_peek(ctx);
            ui_histogram(ctx, nullptr, false, kind, 0, 1);
            qui::push_id_string(ctx, "#voxel_histograms");
            shared = qui::get_state_object_by_id<Histogram_Shared_State>(ctx, qui::get_id_string(ctx, "#ctx")).first;
            qui::push_id_string(ctx, kind == 1 ? "#temperature" : "#density");
            kind_state = qui::get_state_object_by_id<Histogram_Kind_State>(ctx, qui::get_id_string(ctx, "#hist")).first;
            qui::pop_id(ctx);
            qui::pop_id(ctx);
            qui::end_window(ctx);
        });
    }
    // The reset button: the first cell of the controls column after the preview.
    void click_reset() {
        const int32_t x = cell.x + 512 + d.ui().style.size(qui::Size_Id::Spacing_X) + 11;
        d.move(x, cell.y + d.ui().style.size(qui::Size_Id::Height) / 2);
        frame();
        d.click();
        frame();
        frame();
    }
};

TEST_F(Histogram_Widget, DragZoomsAndResetRestores) {
    frame();
    frame();
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(kind_state->log_y) << "Log Y is on at first";
    EXPECT_EQ(shared->view[1][0], 0.0);
    EXPECT_DOUBLE_EQ(histogram_bin_size(*shared, 1), 100);

    // A drag of 300 px right and 100 px down on the preview, in steps.
    d.move(cell.x + 100, cell.y + 50);
    frame();
    d.press();
    frame();
    for (int i = 1; i <= 3; ++i) {
        d.move(cell.x + 100 + 100 * i, cell.y + 50 + 33 * i);
        frame();
    }
    d.release();
    frame();
    const double dx = shared->view[1][0], dy = shared->view[1][1];
    EXPECT_NEAR(dx, 0.3, 1e-9) << "0.001 per pixel";
    EXPECT_NEAR(dy, 0.099, 1e-9);
    EXPECT_EQ(shared->view[0][0], 0.0) << "other kinds keep their view";
    EXPECT_NEAR(histogram_bin_size(*shared, 1), 100 / std::pow(10.0, 0.3), 1e-9);

    click_reset();
    EXPECT_EQ(shared->view[1][0], 0.0);
    EXPECT_EQ(shared->view[1][1], 0.0);

    // With the view at rest but "Log Y" off the button is active again.
    kind_state->log_y = false;
    click_reset();
    EXPECT_TRUE(kind_state->log_y) << "Log Y off is not the default: reset turns it on";
}

// A stand-in for a preview program: every texel tells where it is, which
// parameters and time it was given and what the curve array held, so the
// picture shows the widget's side of the contract.
constexpr std::string_view probe_program = R"(#version 440 core
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;
layout(binding = 0) uniform sampler1DArray curves;
layout(binding = 0, rgba8) writeonly uniform image2D preview_image;
uniform float time_in_seconds;
uniform int width;
uniform int height;
uniform float p0, p1, p2, p3, p4, p5, p6, p7, p8, p9;
uniform uvec3 group_offset;
void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (p.x >= width || p.y >= height) return;
    float sum = p0 + p1 + p2 + p3 + p4 + p5 + p6 + p7 + p8;
    imageStore(preview_image, p, vec4(float(p.x) / 255.0, float(p.y) / 255.0,
                                      (sum + p9 * texelFetch(curves, ivec2(0, 0), 0).r) / 255.0,
                                      time_in_seconds / 1000.0));
}
)";

using main_test::gl_destroys;
using main_test::gl_texture_backend;
using main_test::gl_textures;

struct Shader_Preview_Gpu : pyr_test::Simulator_Test {
    void SetUp() override {
        Simulator_Test::SetUp();
        use_sources({{"shaders/Rendering/cs_noise_viewer2.glsl", probe_program}});
        auto& c = ctx->textures[size_t(ps::Texture_Name::Curve_Array_Texture)];
        c = ps::make_texture_chain(ps::Texture_Name::Curve_Array_Texture, F::RGBA32F, 4, 2, 0, false, A::Clamp, true,
                                   ps::Swap_Chain_Size::Single);
        const float texels[32] = {0.5f};
        glTextureSubImage2D(GLuint(c.current_handle), 0, 0, 0, 4, 2, GL_RGBA, GL_FLOAT, texels);
        gl_textures.clear();
        gl_destroys = 0;
        driver = std::make_unique<qui_test::Frame_Driver>();
        driver->ui().renderer.backend = &gl_texture_backend();
    }
    void TearDown() override {
        driver.reset();
        ps::delete_texture_chain(&ctx->textures[size_t(ps::Texture_Name::Curve_Array_Texture)]);
        Simulator_Test::TearDown();
    }
    void frame(std::initializer_list<std::tuple<const char*, int32_t, int32_t>> views, double time = 250,
               std::array<double, 10> params = {1, 2, 3, 4, 5, 6, 7, 8, 9, 40}) {
        driver->frame([&](qui::Context& ui) {
            if (!qui::begin_window(ui, "Previews", {0, 0}, {700, 500}, qui::NO_TITLE | qui::NO_MOVE)) return;
            const qui::Unit fill[] = {qui::Unit(0)};
            const qui::Unit rows[] = {qui::Unit(qui::Size_Id::Height)};
            qui::layout(ui, fill, rows, true);
            for (const auto& [id, w, h] : views)
                shader_view_widget(ui, id, qui::Unit(w), qui::Unit(h), time, Preview_Program::Noise_Viewer2,
                                   ctx.get(), params);
            qui::end_window(ui);
        });
    }
    std::vector<uint8_t> texels(size_t i, int32_t w, int32_t h) {
        std::vector<uint8_t> out(size_t(w) * h * 4, 0);
        glGetTextureImage(gl_textures[i]->name, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(out.size()), out.data());
        return out;
    }
    std::unique_ptr<qui_test::Frame_Driver> driver;
};

TEST_F(Shader_Preview_Gpu, ProgramWritesEveryTexelWithTheWidgetsUniforms) {
    frame({{"noise_viewer_0", 256, 64}});
    ASSERT_EQ(gl_textures.size(), 1u);
    const std::vector<uint8_t> t = texels(0, 256, 64);
    // p0..p8 sum to 45; p9 = 40 times the curve array's first texel (0.5);
    // time 250 s of 1000.
    for (auto [x, y] : {std::pair{0, 0}, {255, 0}, {0, 63}, {131, 17}, {255, 63}}) {
        const uint8_t* p = &t[(size_t(y) * 256 + size_t(x)) * 4];
        EXPECT_EQ(p[0], x) << x << "," << y;
        EXPECT_EQ(p[1], y) << x << "," << y;
        EXPECT_EQ(p[2], 45 + 20) << x << "," << y;
        EXPECT_NEAR(p[3], 64, 1) << x << "," << y;
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(Shader_Preview_Gpu, TexturesArePerIdAndRemadeOnlyOnASizeChange) {
    frame({{"a", 32, 16}, {"b", 16, 16}});
    ASSERT_EQ(gl_textures.size(), 2u);
    frame({{"a", 32, 16}, {"b", 16, 16}}, 500);
    EXPECT_EQ(gl_textures.size(), 2u) << "same sizes reuse the textures";
    EXPECT_NEAR(texels(1, 16, 16)[3], 128, 1) << "the program ran again with the new time";
    frame({{"a", 32, 16}, {"b", 24, 8}});
    ASSERT_EQ(gl_textures.size(), 3u);
    EXPECT_EQ(gl_destroys, 1) << "only the resized preview's texture is replaced";
    EXPECT_EQ(gl_textures[1]->name, 0u);
    EXPECT_EQ(texels(2, 24, 8)[(7 * 24 + 23) * 4 + 0], 23) << "the new texture is written at its new size";
    driver.reset();
    EXPECT_EQ(gl_destroys, 3) << "shutdown frees the two live textures";
}

}  // namespace tags_gpu_test
}  // namespace
