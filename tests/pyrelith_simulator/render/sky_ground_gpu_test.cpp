// The sky and ground passes on the GPU, checked against a CPU evaluation of
// the same formulas at a few pixels: the sky styles and the atmosphere with
// its sun disc, the palette's moving average, the ground patterns under a
// directional light, the first pass's emission, and the shadow of a dense
// slab through the coarse density.

#include "gpu_fixture.hpp"

#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/render/sky_ground.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace sky_ground_gpu_test {

using T = Texture_Name;
using F = Internal_Texture_Format;
using A = Texture_Addressing_Mode;
using V3 = std::array<double, 3>;
using P = Program_Type;

V3 add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 mul(V3 a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
V3 mul(V3 a, V3 b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }
double dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V3 normalize(V3 a) { return mul(a, 1.0 / std::sqrt(dot(a, a))); }
V3 mix(V3 a, V3 b, double t) { return add(mul(a, 1 - t), mul(b, t)); }
V3 v3(f32x3 a) { return {a[0], a[1], a[2]}; }
double smoothstep(double a, double b, double x) {
    double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
double radians(double d) { return d * std::numbers::pi / 180.0; }
V3 angles(double az, double el) {
    return {std::sin(radians(az)) * std::cos(radians(el)), std::cos(radians(az)) * std::cos(radians(el)),
            std::sin(radians(el))};
}

// ---- CPU evaluation of the sky --------------------------------------------

double atm_distance(V3 o, V3 d) {
    V3 oc = sub(o, {0, 0, -600e3});
    double b = dot(oc, d), c = dot(oc, oc) - 670e3 * 670e3, disc = b * b - c;
    if (disc < 0) return -1;
    double t0 = -b - std::sqrt(disc);
    return t0 >= 0 ? t0 : -b + std::sqrt(disc);
}

V3 atmosphere(V3 o, V3 d, V3 sun, double rayleigh, double mie, V3 atm_color) {
    const double Hr = 20e3 * rayleigh, Hm = 20e3 * mie, g = 0.76;
    const V3 br = mul(atm_color, 33e-6);
    auto height = [](V3 p) { return std::max(-10000.0, std::sqrt(dot(sub(p, {0, 0, -600e3}), sub(p, {0, 0, -600e3}))) - 600e3); };
    double L = atm_distance(o, d), u0 = -(L - 100) / (1 - 32.0), Dr = 0, Dm = 0;
    V3 R{}, M{};
    for (int i = 0; i < 5; ++i) {
        double dl = u0 * (1 << i);
        V3 p = add(o, mul(d, -u0 * (1 - (2 << i))));
        double h = height(p), r = std::exp(-h / Hr), m = std::exp(-h / Hm);
        Dr += r * dl;
        Dm += m * dl;
        double Ls = atm_distance(p, sun), Sr = 0, Sm = 0;
        if (Ls <= 0) return {};
        for (int n = 0; n < 3; ++n) {
            double hs = height(add(p, mul(sun, n * Ls / 3)));
            Sr += std::exp(-hs / Hr);
            Sm += std::exp(-hs / Hm);
        }
        Sr *= Ls / 3;
        Sm *= Ls / 3;
        for (int c = 0; c < 3; ++c) {
            double a = std::exp(-(br[c] * (Sr + Dr) + 31e-6 * (Sm + Dm)));
            R[c] += a * r * dl;
            M[c] += a * m * dl;
        }
    }
    double mu = dot(d, sun);
    double pr = 0.0596831 * (1 + mu * mu);
    double pm = 0.1193662 * (1 - g * g) * (1 + mu * mu) / ((2 + g * g) * std::pow(1 + g * g - 2 * g * mu, 1.5));
    return add(mul(mul(R, br), 50 * pr), mul(M, 50 * 31e-6 * pm));
}

struct SkyGround_Gpu : pyr_test::Simulator_Test {
    int w = 64, h = 48, n = 32;
    std::vector<T> made;

    void make(T name, F f, int x, int y, int z, bool linear, A a, int count) {
        ctx->textures[static_cast<size_t>(name)] =
            make_texture_chain(name, f, x, y, z, linear, a, false, static_cast<Swap_Chain_Size>(count));
        made.push_back(name);
    }

    void SetUp() override {
        Simulator_Test::SetUp();
        make(T::Advection, F::RGBA16F, n, n, n, true, A::Border, 2);
        // Clamped (not bordered) so a uniform light volume filters to itself
        // at the floor, where the ground samples it.
        make(T::Mip0, F::RGBA16F, n, n, n, true, A::Clamp, 2);
        make(T::Mip1, F::RGBA16F, n / 2, n / 2, n / 2, true, A::Border, 2);
        make(T::Render, F::RGBA32F, w, h, 0, false, A::Clamp, 2);
        make(T::Render_Sky_Palette, F::RGBA32F, 16, 16, 0, false, A::Clamp, 1);
        for (T t : made) texture_chain_clear(&ctx->textures[static_cast<size_t>(t)], 0);

        Simulation_Context& s = ctx->sim_ctx;
        s.render_size = {w, h};
        s.upscaling = Upscaler_Setting::None;
        s.voxel_size = 1.0f;
        s.zero_position_in_units = {0, 0, 0};
        s.particles_data.main_rendering_mode = Main_Rendering_Mode::Volumetric;
        Uniforms_Raymarch& u = s.uniforms_raymarch;
        u.scaling = 1.0f;
        u.scattering_intensity_ground = 1.0f;
        // A perspective camera at the box centre looking along +y with a 60°
        // vertical field: the upper rows see the sky, the lower ones the ground.
        const float t = std::tan(static_cast<float>(radians(30)));
        u.cam_pos = {0, 0, 0};
        u.cam_f = {0, 1, 0};
        u.cam_r = {t * static_cast<float>(w) / static_cast<float>(h), 0, 0};
        u.cam_u = {0, 0, t};

        Shading_Context& sh = ctx->shading_ctx;
        sh.has_skybox = true;
        sh.has_ground = true;
        Ground_Data& g = sh.ground_data;
        g.ground_style = Ground_Style::Uniform_Color;
        g.ground_distance = 4.0f;
        g.ground_scale = 0.05f;
        g.ground_lit_radius = 1e5f;
        g.ground_shadow = 100.0f;
        g.ground_primary = {0.8f, 0.6f, 0.4f};
        g.ground_secondary = {0.1f, 0.2f, 0.3f};
    }

    void TearDown() override {
        for (T t : made) delete_texture_chain(&ctx->textures[static_cast<size_t>(t)]);
        Simulator_Test::TearDown();
    }

    GLuint handle(T name, int64_t offset = 0) {
        return static_cast<GLuint>(chain_handle_at(ctx->textures[static_cast<size_t>(name)], offset));
    }

    void fill_volume(T name, std::array<float, 4> v) {
        const auto& size = ctx->textures[static_cast<size_t>(name)].size;
        std::vector<std::array<float, 4>> data(static_cast<size_t>(size[0] * size[1] * size[2]), v);
        glTextureSubImage3D(handle(name), 0, 0, 0, 0, size[0], size[1], size[2], GL_RGBA, GL_FLOAT, data.data());
    }

    void fill_image(std::array<float, 4> v) {
        std::vector<std::array<float, 4>> data(static_cast<size_t>(w * h), v);
        glTextureSubImage2D(handle(T::Render), 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, data.data());
    }

    std::vector<float> image() {
        std::vector<float> out(static_cast<size_t>(w * h * 4), -1.0f);
        glGetTextureImage(handle(T::Render), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(out.size() * 4), out.data());
        return out;
    }
    static std::array<float, 4> at(const std::vector<float>& img, int width, int x, int y) {
        const float* p = &img[static_cast<size_t>((y * width + x) * 4)];
        return {p[0], p[1], p[2], p[3]};
    }
    std::array<float, 4> pixel(const std::vector<float>& img, int x, int y) const { return at(img, w, x, y); }

    std::array<std::array<float, 4>, 2> palette() {
        std::vector<float> p(16 * 16 * 4);
        glGetTextureImage(handle(T::Render_Sky_Palette), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(p.size() * 4),
                          p.data());
        return {at(p, 16, 0, 0), at(p, 16, 1, 0)};
    }

    // The camera ray through image position (x, y) in pixels.
    V3 ray(double x, double y) const {
        const Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
        double nx = 2 * x / w - 1, ny = 2 * y / h - 1;
        return normalize(add(v3(u.cam_f), add(mul(v3(u.cam_r), nx), mul(v3(u.cam_u), ny))));
    }

    // An orthographic camera at height z looking straight down, the image
    // spanning `half_width` voxels either side of the box axis.
    void look_down(float half_width, float z) {
        Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
        u.use_orthographic = true;
        u.orthographic_width = half_width;
        u.cam_pos = {0, 0, z};
        u.cam_f = {0, 0, -1};
        u.cam_r = {1, 0, 0};
        u.cam_u = {0, 1, 0};
    }

    void sky() { do_raymarch_skybox(*ctx, T::Render, 0, false); }
    void ground(int32_t pass = Ground_Normal) { do_raymarch_ground(*ctx, T::Render, 0, 0, false, pass); }
};

// Thin grid lines in greys of their own and the two axes in red and green,
// told apart from each other and from the ground.
void set_grid_lines(Ground_Data& g) {
    g.ground_minor_thickness = g.ground_major_thickness = 0.5f;
    g.ground_grid_smoothing = 0.75f;
    g.ground_grid_color = {0.1f, 0.1f, 0.1f};
    g.ground_minor_grid = {0.2f, 0.2f, 0.2f};
    g.ground_major_grid = {0.3f, 0.3f, 0.3f};
    g.ground_axis_x = {0.9f, 0.1f, 0.1f};
    g.ground_axis_y = {0.1f, 0.9f, 0.1f};
}

void expect_rgb_near(std::array<float, 4> got, V3 want, double rel, const char* what) {
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(got[static_cast<size_t>(c)], want[static_cast<size_t>(c)], rel * std::max(1e-3, std::abs(want[static_cast<size_t>(c)])))
            << what << " channel " << c;
}

TEST_F(SkyGround_Gpu, SkyStylesMatchCpu) {
    Skybox_Data& s = ctx->shading_ctx.skybox_data;
    s.background_color = {0.2f, 0.4f, 0.8f};
    s.background_secondary_color = {1.0f, 0.5f, 0.0f};
    s.background_intensity = 150.0f;

    s.background_style = Background_Style::Uniform_Color;
    sky();
    auto img = image();
    for (auto [x, y] : {std::pair{0, 0}, {31, 20}, {63, 47}}) {
        expect_rgb_near(pixel(img, x, y), {0.3, 0.6, 1.2}, 1e-5, "uniform");
        EXPECT_EQ(pixel(img, x, y)[3], 0.0f);
    }

    // Shade across the whole range and with equal bounds (a hard line at
    // the horizon instead of a division by zero).
    for (auto [lo, hi] : {std::pair{0.0f, 100.0f}, {30.0f, 80.0f}, {50.0f, 50.0f}}) {
        s.background_style = Background_Style::Shade;
        s.background_shade_min = lo;
        s.background_shade_max = hi;
        sky();
        img = image();
        for (auto [x, y] : {std::pair{10, 2}, {40, 23}, {20, 25}, {50, 45}}) {
            V3 d = ray(x + 0.5, y + 0.5);
            double v = (d[2] + 1) / 2, a = lo * 0.01, b = hi * 0.01;
            double t = a == b ? (v >= a ? 1.0 : 0.0) : std::clamp((v - a) / (b - a), 0.0, 1.0);
            expect_rgb_near(pixel(img, x, y), mul(mix(v3(s.background_color), v3(s.background_secondary_color), t), 1.5),
                            1e-4, "shade");
        }
    }
}

TEST_F(SkyGround_Gpu, AtmosphereMatchesCpuWithSunDisc) {
    Skybox_Data& s = ctx->shading_ctx.skybox_data;
    s.background_style = Background_Style::Atmosphere;
    s.background_intensity = 50.0f;
    s.background_atm_RAYLEIGH = 40.0f;
    s.background_atm_MIE = 6.0f;
    s.background_atm_color = {0.18f, 0.42f, 1.0f};

    // Without a sun the atmosphere is black everywhere.
    s.has_sun = false;
    sky();
    auto img = image();
    EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](float v) { return v == 0.0f; }));

    // The sun placed exactly on the pixel (32, 40) (the sky lowers the
    // elevation by 1 %), so that pixel sees the disc.
    const V3 aim = ray(32.5, 40.5);
    s.has_sun = true;
    s.sun_light_data.azimuth = static_cast<float>(std::atan2(aim[0], aim[1]) * 180 / std::numbers::pi);
    s.sun_light_data.elevation = static_cast<float>(std::asin(aim[2]) * 180 / std::numbers::pi / 0.99);
    sky();
    img = image();
    const V3 sun = angles(s.sun_light_data.azimuth, 0.99 * s.sun_light_data.elevation);
    for (auto [x, y, disc] : {std::tuple{32, 40, true}, {10, 44, false}, {50, 24, false}, {20, 23, false}}) {
        V3 d = ray(x + 0.5, y + 0.5);
        V3 view{d[0], d[1], std::abs(d[2])};
        V3 want = mul(atmosphere({0, 0, 0}, view, sun, 0.4, 0.06, v3(s.background_atm_color)), 1 + 8 * 0.5);
        want = add(want, mul(V3{15, 8.5, 6}, smoothstep(0.9995, 0.9998, dot(sun, d)) * smoothstep(0, 0.01, d[2])));
        expect_rgb_near(pixel(img, x, y), want, 0.02, disc ? "sun pixel" : "sky pixel");
        if (disc) {
            EXPECT_GT(pixel(img, x, y)[0], 15.0f);
        }
    }
}

TEST_F(SkyGround_Gpu, PaletteMovesFifteenPercentPerCall) {
    Skybox_Data& s = ctx->shading_ctx.skybox_data;
    s.background_style = Background_Style::Uniform_Color;
    s.background_color = {1.0f, 0.5f, 0.25f};
    s.background_intensity = 100.0f;
    const std::array<float, 8> old{0.5f, 0.5f, 0.5f, 1.0f, 4.0f, 0.0f, 1.0f, 1.0f};
    glTextureSubImage2D(handle(T::Render_Sky_Palette), 0, 0, 0, 2, 1, GL_RGBA, GL_FLOAT, old.data());

    V3 sun{0.5, 0.5, 0.5}, skyc{4, 0, 1};
    for (int call = 0; call < 3; ++call) {
        do_update_sky_palette(*ctx);
        sun = mix(sun, mul(v3(s.background_color), 0.3), 0.15);
        skyc = mix(skyc, mul(v3(s.background_color), 2.0), 0.15);
        auto p = palette();
        expect_rgb_near(p[0], sun, 1e-5, "sun colour");
        expect_rgb_near(p[1], skyc, 1e-5, "sky colour");
    }
    // Drawing the sky leaves the palette to the update before the lighting.
    sky();
    auto p = palette();
    expect_rgb_near(p[0], sun, 1e-5, "sun colour after the sky pass");
    expect_rgb_near(p[1], skyc, 1e-5, "sky colour after the sky pass");
}

// An empty palette (as made, or cleared by a reset) takes the current sky at
// once, so the first frame's lights are not lit from black; later calls on
// the same sky keep it.
TEST_F(SkyGround_Gpu, EmptyPaletteTakesTheSkyAtOnce) {
    Skybox_Data& s = ctx->shading_ctx.skybox_data;
    s.background_style = Background_Style::Uniform_Color;
    s.background_color = {1.0f, 0.5f, 0.25f};
    s.background_intensity = 100.0f;
    const V3 sun = mul(v3(s.background_color), 0.3), skyc = mul(v3(s.background_color), 2.0);
    texture_chain_clear(&ctx->textures[static_cast<size_t>(T::Render_Sky_Palette)], 0);
    for (int call = 0; call < 3; ++call) {
        do_update_sky_palette(*ctx);
        auto p = palette();
        expect_rgb_near(p[0], sun, 1e-5, "sun colour");
        expect_rgb_near(p[1], skyc, 1e-5, "sky colour");
        EXPECT_EQ(p[0][3], 1.0f);
        EXPECT_EQ(p[1][3], 1.0f);
    }
}

// The ground under one directional light against the CPU, for the uniform
// and the box-filtered checkerboard patterns; rays looking up keep the image.
TEST_F(SkyGround_Gpu, GroundPatternsUnderDirectionalLightMatchCpu) {
    Shading_Context& sh = ctx->shading_ctx;
    Ground_Data& g = sh.ground_data;
    Directional_Light_Data light{30.0f, 60.0f, 2.0f, {1.0f, 0.9f, 0.8f}, 0.0f};
    sh.lights_data = {light};
    const V3 L = angles(30, 60);
    const double plane = -16 - 4;

    for (Ground_Style style : {Ground_Style::Uniform_Color, Ground_Style::Checkerboard}) {
        g.ground_style = style;
        fill_image({0.25f, 0.5f, 0.75f, 0.5f});
        ground();
        auto img = image();
        for (auto [x, y] : {std::pair{32, 2}, {5, 10}, {60, 17}, {17, 20}}) {
            V3 d = ray(x + 0.5, y + 0.5);
            V3 p = mul(d, plane / d[2]);
            V3 pattern = v3(g.ground_primary);
            if (style == Ground_Style::Checkerboard) {
                V3 dr = ray(x + 1.5, y + 0.5), du = ray(x + 0.5, y + 1.5);
                V3 pr = mul(dr, plane / dr[2]), pu = mul(du, plane / du[2]);
                double scale = 0.0001 + g.ground_scale, ii[2];
                for (int a = 0; a < 2; ++a) {
                    double u = p[a] * scale;
                    double wd = std::max(std::abs(2 * scale * (pr[a] - p[a])), std::abs(2 * scale * (pu[a] - p[a]))) + 0.01;
                    auto tri = [](double v) { return 1 - 2 * std::abs(v / 2 - std::floor(v / 2) - 0.5); };
                    ii[a] = (tri(u + wd / 2) - tri(u - wd / 2)) / wd;
                }
                pattern = mix(v3(g.ground_primary), v3(g.ground_secondary), 0.5 - 0.5 * ii[0] * ii[1]);
            }
            double fade = 1 - smoothstep(0, g.ground_lit_radius, std::hypot(p[0], p[1], p[2] + 16));
            V3 want = mul(mul(pattern, mul(v3(light.color), light.intensity)), L[2] * fade);
            expect_rgb_near(pixel(img, x, y), want, 3e-3, "ground");
            EXPECT_EQ(pixel(img, x, y)[3], 1.0f);
        }
        // Looking up: no ground, the image is kept as it was.
        auto up = pixel(img, 30, 40);
        EXPECT_EQ(up, (std::array<float, 4>{0.25f, 0.5f, 0.75f, 0.5f}));
    }
}

// With no lights the ground holds only the light scattered out of the
// volume (the first pass); a point light at or below the box floor adds
// nothing.
TEST_F(SkyGround_Gpu, FirstPassEmissionAndPointLightBelowFloor) {
    Shading_Context& sh = ctx->shading_ctx;
    fill_volume(T::Mip0, {0.0f, 0.5f, 0.25f, 0.125f});
    ctx->sim_ctx.uniforms_raymarch.scattering_intensity_ground = 2.0f;
    // Straight down from above onto the floor under the box centre.
    look_down(4.0f, 100);

    const V3 primary = v3(sh.ground_data.ground_primary);
    for (bool with_low_point : {false, true}) {
        sh.lights_data.clear();
        if (with_low_point) {
            for (float z : {0.0f, -3.0f})
                sh.lights_data.push_back(Point_Light_Data{{16.0f, 16.0f, z}, 50.0f, 0.0f, {1, 1, 1}});
        }
        fill_image({9, 9, 9, 9});
        ground();
        auto img = image();
        for (auto [x, y] : {std::pair{32, 24}, {0, 0}, {63, 47}}) {
            V3 d{(2.0 * (x + 0.5) / w - 1) * 4, (2.0 * (y + 0.5) / h - 1) * 4, -20};
            double fade = 1 - smoothstep(0, 1e5, std::hypot(d[0], d[1], 4.0));
            expect_rgb_near(pixel(img, x, y), mul(mul(primary, V3{1.0, 0.5, 0.25}), fade), 1e-3, "emission");
            EXPECT_EQ(pixel(img, x, y)[3], 1.0f);
        }
    }

    // Unlit: no emission at all.
    ctx->sim_ctx.unlit_mode = true;
    sh.lights_data.clear();
    ground();
    auto img = image();
    EXPECT_EQ(pixel(img, 32, 24), (std::array<float, 4>{0, 0, 0, 1}));
}

// The shadow catcher under a directional light from straight above: a dense
// volume between the light and the ground casts a grey shadow, an empty one
// none, in a small box as in a large one (the whole path through the box
// counts: a march that left out its last 64 voxels cast no shadow at all
// from a 64³ simulation seen by a high sun).
TEST_F(SkyGround_Gpu, ShadowCatcherSeesDenseSlab) {
    Shading_Context& sh = ctx->shading_ctx;
    look_down(100.0f, 300);
    sh.lights_data = {Directional_Light_Data{0.0f, 90.0f, 1.0f, {1, 1, 1}, 0.0f}};
    const int inside_x = 32, outside_x = 1;  // under the box centre, beyond its side

    // The 32-voxel box unscaled: about 33 unit steps, the first and last 8
    // faded.
    fill_volume(T::Mip1, {0.2f, 0, 0, 0});
    fill_image({0.3f, 0.3f, 0.3f, 0.3f});
    ground(Ground_Shadow_Catcher);
    EXPECT_GT(pixel(image(), inside_x, 24)[0], 0.9f) << "a small box casts its shadow";

    ctx->sim_ctx.uniforms_raymarch.scaling = 4.0f;  // a 128-voxel box
    look_down(100.0f, 300);
    for (float density : {0.0f, 0.05f}) {
        fill_volume(T::Mip1, {density, 0, 0, 0});
        fill_image({0.3f, 0.3f, 0.3f, 0.3f});
        ground(Ground_Shadow_Catcher);
        auto img = image();
        auto in = pixel(img, inside_x, 24), out = pixel(img, outside_x, 24);
        EXPECT_EQ(in[3], 1.0f);
        EXPECT_EQ(out, (std::array<float, 4>{0, 0, 0, 1}));
        if (density == 0.0f) {
            EXPECT_EQ(in, (std::array<float, 4>{0, 0, 0, 1}));
        } else {
            // About 129 unit steps through density 0.05 (faded near the faces).
            EXPECT_GT(in[0], 0.9f);
            EXPECT_LE(in[0], 1.0f);
            EXPECT_EQ(in[0], in[1]);
        }
    }

    // In the normal pass the same slab darkens the lit ground.
    ctx->shading_ctx.ground_data.ground_primary = {1, 1, 1};
    fill_volume(T::Mip1, {0.0f, 0, 0, 0});
    ground();
    const float lit = pixel(image(), inside_x, 24)[0];
    fill_volume(T::Mip1, {0.05f, 0, 0, 0});
    ground();
    const float shadowed = pixel(image(), inside_x, 24)[0];
    EXPECT_GT(lit, 0.5f);
    EXPECT_LT(shadowed, 0.1f * lit);
}

// Drawn over the rows where rays can meet the plane only, the ground leaves
// an image bit for bit that of a pass over every row (in a checkerboard
// frame, in the columns the frame draws): the rows left out keep the image
// under the ground, and the dithering and the checkerboard columns of the
// rows drawn stay where a whole-image pass puts them.
TEST_F(SkyGround_Gpu, GroundOverItsRowsMatchesAWholeImagePass) {
    make(T::Render_Background, F::RGBA32F, w, h, 0, false, A::Clamp, 2);
    Simulation_Context& sim = ctx->sim_ctx;
    Shading_Context& sh = ctx->shading_ctx;
    sh.ground_data.ground_style = Ground_Style::Checkerboard;
    sh.lights_data = {Directional_Light_Data{30.0f, 50.0f, 1.0f, {1, 1, 1}, 0.0f}};
    fill_volume(T::Mip1, {0.05f, 0, 0, 0});
    sim.uniforms_raymarch.raymarch_dithering = true;
    sim.uniforms_raymarch.raymarch_dithering_intensity = 0.8f;
    std::vector<float> under(static_cast<size_t>(w * h * 4));
    for (size_t i = 0; i < under.size(); ++i) under[i] = 0.01f * static_cast<float>(i % 97);
    glTextureSubImage2D(handle(T::Render), 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, under.data());
    const auto read = [&](T name, int64_t offset) {
        std::vector<float> out(static_cast<size_t>(w * h * 4), -1.0f);
        glGetTextureImage(handle(name, offset), 0, GL_RGBA, GL_FLOAT, static_cast<GLsizei>(out.size() * 4), out.data());
        return out;
    };
    // Level, tilted down, rolled, upside down (the ground in the upper
    // rows): the horizon crosses the image at different rows and slants.
    Uniforms_Raymarch& u = sim.uniforms_raymarch;
    const f32x3 up = u.cam_u, down{-up[0], -up[1], -up[2]};
    const std::array<f32x3, 4> forwards{f32x3{0, 1, 0}, f32x3{0, 1, -0.3f}, f32x3{0, 1, 0.1f}, f32x3{0, 1, 0.1f}};
    const std::array<f32x3, 4> rights{f32x3{0.7f, 0, 0}, f32x3{0.7f, 0, 0}, f32x3{0.7f, 0, 0.2f},
                                      f32x3{0.7f, 0, 0}};
    const std::array<f32x3, 4> ups{up, up, up, down};
    bool offset_rows = false;
    for (bool checkerboard : {false, true})
        for (size_t c = 0; c < forwards.size(); ++c) {
            u.cam_f = forwards[c];
            u.cam_r = rights[c];
            u.cam_u = ups[c];
            const Row_Range rows = ground_rows(u, {w, h}, ground_plane_height(*ctx));
            EXPECT_GT(rows[1] - rows[0], 0) << c;
            offset_rows = offset_rows || rows[0] > 0;
            glClearTexImage(handle(T::Render, 1), 0, GL_RGBA, GL_FLOAT, std::array<float, 4>{7, 7, 7, 7}.data());
            glClearTexImage(handle(T::Render_Background, 1), 0, GL_RGBA, GL_FLOAT,
                            std::array<float, 4>{7, 7, 7, 7}.data());
            do_raymarch_ground(*ctx, {T::Render, 0}, {T::Render, 1}, {T::Render, 1}, checkerboard, Ground_Normal,
                               {0, h});
            do_raymarch_ground(*ctx, {T::Render, 0}, {T::Render_Background, 1}, {T::Render_Background, 1},
                               checkerboard, Ground_Normal, rows);
            const std::vector<float> whole = read(T::Render, 1), part = read(T::Render_Background, 1);
            // A checkerboard frame's own columns; the others are drawn in the
            // next frame.
            const auto drawn = [&](size_t i) {
                const size_t x = i / 4 % static_cast<size_t>(w), y = i / 4 / static_cast<size_t>(w);
                return !checkerboard || (x & 1) == ((y + static_cast<size_t>(u.frame_oddness)) & 1);
            };
            size_t differ = 0, first_differ = whole.size();
            for (size_t i = 0; i < whole.size(); ++i)
                if (drawn(i) && part[i] != whole[i]) {
                    ++differ;
                    first_differ = std::min(first_differ, i);
                }
            EXPECT_EQ(differ, 0u) << "camera " << c << (checkerboard ? ", checkerboard" : "") << ": first at pixel ("
                                  << first_differ / 4 % static_cast<size_t>(w) << ", "
                                  << first_differ / 4 / static_cast<size_t>(w) << ") rows " << rows[0] << ".."
                                  << rows[1];
            EXPECT_NE(whole, under) << "camera " << c << ": the ground shows";
        }
    EXPECT_TRUE(offset_rows) << "no camera left out the first rows";
}

// A spot light with no penumbra draws a hard-edged finite disc; the
// transparent pass clears the image.
TEST_F(SkyGround_Gpu, SpotWithoutPenumbraAndTransparentPass) {
    Shading_Context& sh = ctx->shading_ctx;
    look_down(40.0f, 100);
    // Above the box centre, shining straight down, a 40° cone.
    Spot_Light_Data spot{{16, 16, 30}, 0.0f, 90.0f, 40.0f, 1.0f, 0.0f, 1.0f, 0.0f, {1, 1, 1}};
    sh.lights_data = {spot};
    ground();
    auto img = image();
    for (float v : img) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(pixel(img, 32, 24)[0], 0.0f);  // under the light
    EXPECT_EQ(pixel(img, 0, 0)[0], 0.0f);    // 55 voxels off axis, 34 below: outside 20°

    ground(Ground_Transparent);
    img = image();
    EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](float v) { return v == 0.0f; }));
}

// Seen from above under a light from straight above: thick grid axes take
// their colours (the line x = 0 the y-axis colour, y = 0 the x-axis colour),
// and the noise pattern varies between the two ground colours.
TEST_F(SkyGround_Gpu, GridAxesAndNoiseRange) {
    Shading_Context& sh = ctx->shading_ctx;
    Ground_Data& g = sh.ground_data;
    look_down(40.0f, 100);
    sh.lights_data = {Directional_Light_Data{0.0f, 90.0f, 1.0f, {1, 1, 1}, 0.0f}};
    g.ground_style = Ground_Style::Grid;
    g.ground_scale = 0.1f;  // minor lines every 10 voxels, major every 100
    g.ground_axis_thickness = 4.0f;
    set_grid_lines(g);
    ground();
    auto img = image();
    expect_rgb_near(pixel(img, 32, 5), v3(g.ground_axis_y), 1e-3, "x = 0");
    expect_rgb_near(pixel(img, 5, 24), v3(g.ground_axis_x), 1e-3, "y = 0");

    g.ground_style = Ground_Style::Noise;
    g.ground_primary = {1, 1, 1};
    g.ground_secondary = {0, 0, 0};
    ground();
    img = image();
    float lo = 1, hi = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = pixel(img, x, y)[0];
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    EXPECT_GT(hi - lo, 0.2f);
}

// Built for one state (pattern, light kind, pass, unlit), the ground program
// draws what the generic build draws: every pass picks its own build and sets
// the ground's values on it, and the state switches off only what that pass
// does not draw. Over a lit shadow-casting blob, an emission that varies
// across the floor and dithered shadow marches.
TEST_F(SkyGround_Gpu, BuildsForOneStateDrawWhatTheGenericProgramDraws) {
    Shading_Context& sh = ctx->shading_ctx;
    Ground_Data& g = sh.ground_data;
    look_down(40.0f, 100);
    const int m = n / 2;
    std::vector<std::array<float, 4>> density(static_cast<size_t>(m * m * m), {0, 0, 0, 0});
    for (int z = 0; z < m; ++z)
        for (int y = 0; y < m; ++y)
            for (int x = 0; x < m; ++x)
                if (std::hypot(x - 7.5, y - 5.5, z - 8.5) < 5.0)
                    density[static_cast<size_t>((z * m + y) * m + x)] = {0.3f, 0, 0, 0};
    glTextureSubImage3D(handle(T::Mip1), 0, 0, 0, 0, m, m, m, GL_RGBA, GL_FLOAT, density.data());
    std::vector<std::array<float, 4>> light_volume(static_cast<size_t>(n * n * n));
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                light_volume[static_cast<size_t>((z * n + y) * n + x)] = {0, x / float(n), y / float(n), 0.5f};
    glTextureSubImage3D(handle(T::Mip0), 0, 0, 0, 0, n, n, n, GL_RGBA, GL_FLOAT, light_volume.data());
    const std::vector<std::array<float, 4>> palette(16 * 16, {0.9f, 0.7f, 0.5f, 1.0f});
    glTextureSubImage2D(handle(T::Render_Sky_Palette), 0, 0, 0, 16, 16, GL_RGBA, GL_FLOAT, palette.data());
    Uniforms_Raymarch& u = ctx->sim_ctx.uniforms_raymarch;
    u.raymarch_dithering = true;
    u.raymarch_dithering_intensity = 1.0f;
    g.ground_scale = 0.2f;
    g.ground_axis_thickness = 2.0f;
    set_grid_lines(g);

    const Light_Data sun = Directional_Light_Data{210.0f, 70.0f, 2.0f, {1.0f, 0.9f, 0.8f}, 0.0f};
    const Light_Data point = Point_Light_Data{{20.0f, 12.0f, 40.0f}, 40.0f, 1.0f, {0.8f, 0.9f, 1.0f}};
    const Light_Data spot = Spot_Light_Data{{16, 16, 40}, 0.0f, 90.0f, 60.0f, 1.0f, 20.0f, 3.0f, 0.5f, {1, 1, 1}};
    const Light_Data ambient = Ambient_Light_Data{0.5f, {0.6f, 0.7f, 0.8f}, 0.5f, {0.2f, 0.2f, 0.2f}, 0.5f};
    using S = Ground_Style;
    struct Case {
        const char* name;
        S style;
        std::vector<Light_Data> lights;
        int32_t pass;
        bool unlit;
    };
    const Case cases[] = {
        {"grid, sun", S::Grid, {sun}, Ground_Normal, false},
        {"checkerboard, point", S::Checkerboard, {point}, Ground_Normal, false},
        {"noise, spot", S::Noise, {spot}, Ground_Normal, false},
        {"uniform, ambient", S::Uniform_Color, {ambient}, Ground_Normal, false},
        {"grid, sun then point then ambient", S::Grid, {sun, point, ambient}, Ground_Normal, false},
        {"no light: the emission alone", S::Checkerboard, {}, Ground_Normal, false},
        {"shadow catcher", S::Noise, {sun, spot}, Ground_Shadow_Catcher, false},
        {"white ground", S::Checkerboard, {point}, Ground_White, false},
        {"emission only", S::Grid, {sun}, Ground_Emission_Only, false},
        {"transparent", S::Grid, {sun}, Ground_Transparent, false},
        {"unlit", S::Uniform_Color, {spot}, Ground_Normal, true},
        {"no ground", S::None, {sun}, Ground_Normal, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g.ground_style = c.style;
        sh.lights_data = c.lights;
        ctx->sim_ctx.unlit_mode = c.unlit;
        const auto draw = [&](bool specialised) {
            ctx->options.specialised_programs = specialised;
            fill_image({0.25f, 0.5f, 0.75f, 0.5f});
            ground(c.pass);
            return image();
        };
        const std::vector<float> built = draw(true);
        const auto& slot = std::get<Program_Compute>(ctx->programs[static_cast<size_t>(P::Raytrace_Raymarch_Ground)]);
        const int32_t last_kind =
            c.lights.empty() ? Ground_First_Pass
                             : ground_light_uniforms(c.lights.back(), sh, 1.0f, {0, 0, 0}).light_mode;
        EXPECT_EQ(slot.consts[0], ground_state(static_cast<int32_t>(c.style), last_kind, c.pass, c.unlit));
        EXPECT_GE(slot.consts[0], 0);
        const std::vector<float> generic = draw(false);
        EXPECT_EQ(std::get<Program_Compute>(ctx->programs[static_cast<size_t>(P::Raytrace_Raymarch_Ground)]).consts[0],
                  -1);

        // Last-bit differences only (a multiplication and an addition the
        // compiler fuses in one build and not the other); a dropped pattern,
        // light or uniform differs by far more.
        int drawn = 0;
        for (size_t i = 0; i < built.size(); ++i)
            drawn += generic[i] != (i % 4 == 3 ? 0.5f : 0.25f * static_cast<float>(i % 4 + 1));
        EXPECT_EQ(pyr_test::differ_beyond_last_bits(built, generic), 0);
        if (c.style != S::None) {
            EXPECT_GT(drawn, w * h) << "the ground covers the image";
        }
    }
    ctx->sim_ctx.unlit_mode = false;

    EXPECT_EQ(ground_state(5, Ground_Light_Directional, Ground_Normal, false), -1);
    EXPECT_EQ(ground_state(1, 7, Ground_Normal, false), -1);
    EXPECT_EQ(ground_state(1, Ground_Light_Point, 5, false), -1);
}

}  // namespace sky_ground_gpu_test
}  // namespace
}  // namespace pyrelith_simulator
