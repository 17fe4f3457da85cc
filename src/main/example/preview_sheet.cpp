#include "main/example/preview_sheet.hpp"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

namespace pyrelith::example {
namespace {

constexpr int frame_w = 192, frame_h = 108, columns = 4, rows = 2, frames = columns * rows;
constexpr double preview_fps = 10;

// A card frame holds a whole exported frame: the shipped files render
// 480 x 360 through the example's camera, and a card shows that picture at
// 0.3 of its size in its middle, the scene going on to either side. Card
// frame k shows exported frame round(k * 23 / 7), so the sheet runs from
// the first exported frame to the last (24 frames).
constexpr double render_scale = 0.3;
constexpr int exported_frames = 24;

double hash2(int x, int y, int seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xffffff) / double(0xffffff);
}

double smooth(double t) { return t * t * (3 - 2 * t); }

double value_noise(double x, double y, int seed) {
    const int xi = int(std::floor(x)), yi = int(std::floor(y));
    const double fx = smooth(x - xi), fy = smooth(y - yi);
    const double a = hash2(xi, yi, seed), b = hash2(xi + 1, yi, seed);
    const double c = hash2(xi, yi + 1, seed), d = hash2(xi + 1, yi + 1, seed);
    return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
}

double fbm(double x, double y, int seed) {
    double sum = 0, amp = 0.5;
    for (int o = 0; o < 4; ++o) {
        sum += amp * value_noise(x, y, seed + o * 17);
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum;
}

struct Rgb {
    double r, g, b;
};

Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Black body-like ramp for flames: red, orange, yellow, near white.
Rgb flame(double v) {
    v = std::clamp(v, 0.0, 1.0);
    return {std::min(1.0, v * 2.2), std::clamp(v * 1.8 - 0.35, 0.0, 1.0), std::clamp(v * 2.5 - 1.6, 0.0, 1.0)};
}

// A rising plume: density in 0..1 at (u, v) (u across -1..1, v up 0..1) at
// time t in 0..1.
double plume(double u, double v, double t, double width, int seed) {
    const double rise = v - 0.08;
    if (rise < 0) return 0;
    const double w = width * (0.7 + rise * 2.0);
    const double wobble = 0.15 * std::sin(v * 7 - t * 6.283 + seed);
    const double d = std::abs(u - wobble * rise) / w;
    const double n = fbm(u * 3 + seed, v * 3 - t * 2.5, seed);
    return std::clamp((1.0 - d) * 1.6 * n * (1.0 - rise * 0.7), 0.0, 1.0);
}

// The ground's grid as the example's camera sees it (at 7.5, -12.7, 4.6 m,
// turned 30.5 degrees from +y towards -x and 2 up, a horizontal field of
// view of 55 degrees): faint lines a metre apart, the x axis red, the y
// axis green. What a ray through (X, Y) adds to the ground.
Rgb ground_grid(double X, double Y) {
    constexpr double pi = 3.14159265358979, yaw = 30.5 * pi / 180, pitch = 2 * pi / 180;
    const double focal = 240 / std::tan(27.5 * pi / 180);
    const double f[3] = {-std::sin(yaw) * std::cos(pitch), std::cos(yaw) * std::cos(pitch), std::sin(pitch)};
    const double r[3] = {std::cos(yaw), std::sin(yaw), 0};
    const double u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    const double a = (X - 240) / focal, b = (180 - Y) / focal;
    const double d[3] = {f[0] + a * r[0] + b * u[0], f[1] + a * r[1] + b * u[1], f[2] + a * r[2] + b * u[2]};
    if (d[2] >= -1e-6) return {0, 0, 0};
    const double t = -4.6 / d[2], x = 7.5 + t * d[0], y = -12.7 + t * d[1];
    // A line a card pixel wide at any distance, fading towards the horizon.
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double pixel = t * length / focal / render_scale, fade = std::clamp(1.4 - pixel * 3, 0.0, 1.0);
    auto line = [&](double v) { return std::clamp(1 - std::abs(v - std::round(v)) / pixel, 0.0, 1.0) * fade; };
    Rgb add = Rgb{0.028, 0.024, 0.02} * std::max(line(x), line(y));
    add = add + Rgb{0.19, 0.04, 0.05} * (std::abs(y) < 0.5 ? line(y) : 0.0);
    add = add + Rgb{0.0, 0.085, -0.025} * (std::abs(x) < 0.5 ? line(x) : 0.0);
    // A line of the render is one of its pixels wide: a card pixel holds
    // 1 / render_scale of them.
    return add * render_scale;
}

// The example's scene with nothing in it, as the renders show it (X, Y in
// the pixels of an exported frame): the sky from deep blue overhead to a
// pale horizon at row 196, lighter towards the sun, the ground dark, hazy
// near the horizon.
Rgb backdrop(double X, double Y) {
    struct Stop {
        double y;
        Rgb c;
    };
    static constexpr Stop stops[] = {
        {0, {0.235, 0.361, 0.545}},      {45, {0.275, 0.416, 0.604}},  {70, {0.31, 0.459, 0.643}},
        {100, {0.365, 0.525, 0.698}},    {130, {0.447, 0.612, 0.761}}, {160, {0.573, 0.722, 0.824}},
        {175, {0.647, 0.78, 0.847}},     {185, {0.702, 0.816, 0.863}}, {195.9, {0.753, 0.843, 0.863}},
        {196, {0.208, 0.227, 0.251}},    {200, {0.22, 0.216, 0.227}},  {205, {0.208, 0.192, 0.2}},
        {220, {0.145, 0.125, 0.125}},    {250, {0.11, 0.094, 0.09}},   {360, {0.106, 0.086, 0.086}},
    };
    Rgb c = stops[std::size(stops) - 1].c;
    for (size_t i = 1; i < std::size(stops); ++i)
        if (Y <= stops[i].y) {
            c = mix(stops[i - 1].c, stops[i].c, (Y - stops[i - 1].y) / (stops[i].y - stops[i - 1].y));
            break;
        }
    if (Y >= 196) return c + ground_grid(X, Y);
    // Towards the sun, off to the right, the sky brightens: by a third at
    // the top of the frame, a tenth at the horizon.
    const double toward_sun = std::pow(std::clamp((X - 150) / 330, 0.0, 1.0), 1.4);
    return c * (1 + (0.33 - 0.27 * Y / 196) * toward_sun);
}

// The outline of a rising plume in the exported frame, measured from the
// renders at three times: a cap (an ellipse around `cap_y`) on a stem down
// to the ground at row `base`. Before the first key it grows from nothing.
struct Outline_Key {
    double t, cap_y, cap_rx, cap_ry, stem;
};
struct Outline {
    double base;
    Outline_Key keys[3];
};

Outline_Key outline_at(const Outline& o, double t) {
    const Outline_Key& first = o.keys[0];
    if (t <= first.t) {
        const double k = t / first.t;
        return {t, o.base - (o.base - first.cap_y) * k, first.cap_rx * k, first.cap_ry * k, first.stem * k};
    }
    for (int i = 1; i < 3; ++i)
        if (t <= o.keys[i].t || i == 2) {
            const Outline_Key &a = o.keys[i - 1], &b = o.keys[i];
            const double k = std::clamp((t - a.t) / (b.t - a.t), 0.0, 1.0);
            auto lerp = [k](double x, double y) { return x + (y - x) * k; };
            return {t, lerp(a.cap_y, b.cap_y), lerp(a.cap_rx, b.cap_rx), lerp(a.cap_ry, b.cap_ry),
                    lerp(a.stem, b.stem)};
        }
    return o.keys[2];
}

// Coverage of the outline at (X, Y): 1 inside, falling to 0 over a few
// pixels at the edge; `cap` and `stem` say which part holds the point.
struct Coverage {
    double cap = 0, stem = 0;
    double any() const { return std::max(cap, stem); }
};
Coverage coverage(const Outline& o, const Outline_Key& k, double X, double Y) {
    constexpr double cx = 240, soft = 5;
    Coverage c;
    if (k.cap_rx > 0.5 && k.cap_ry > 0.5) {
        const double dx = (X - cx) / k.cap_rx, dy = (Y - k.cap_y) / k.cap_ry;
        const double d = (std::sqrt(dx * dx + dy * dy) - 1) * std::min(k.cap_rx, k.cap_ry);
        c.cap = std::clamp(0.5 - d / soft, 0.0, 1.0);
    }
    if (k.stem > 0.5 && Y >= k.cap_y && Y <= o.base + 2) {
        // The stem narrows as it rises: `stem` is its half width near the
        // ground.
        const double up = std::clamp((o.base - Y) / std::max(1.0, o.base - k.cap_y), 0.0, 1.0);
        const double d = std::abs(X - cx) - k.stem * (1.1 - 0.5 * up);
        c.stem = std::clamp(0.5 - d / soft, 0.0, 1.0) * std::clamp((o.base + 2 - Y) / 3, 0.0, 1.0);
    }
    return c;
}

// The shadow the plume casts on the ground, to its left.
double ground_shadow(const Outline_Key& k, double base, double X, double Y) {
    if (Y < base - 8 || k.cap_rx <= 0) return 0;
    const double rx = k.cap_rx * 1.1, dx = (X - (240 - rx * 0.8)) / rx, dy = (Y - base - 2) / 12;
    return std::clamp(1.2 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0) * 0.7;
}

// Lit smoke: lighter on top where the sun reaches it, darker below.
Rgb lit_smoke(Rgb c, const Outline_Key& k, double base, double Y) {
    const double top = k.cap_y - k.cap_ry, h = std::max(1.0, base - top);
    return mix(c * 1.12, c * 0.8, std::clamp((Y - top) / h, 0.0, 1.0));
}

// Flame colour from the middle of the flame (0) to its edge (1).
Rgb flame_body(double edge) {
    return mix(Rgb{1.0, 0.86, 0.58}, Rgb{0.82, 0.45, 0.2}, std::clamp(edge, 0.0, 1.0));
}

// The outlines of the looks that rise as one plume, from their renders.
constexpr Outline candle_outline{337, {{0.13, 329, 7, 9, 0}, {0.57, 308, 9, 15, 9}, {1, 273, 6, 20, 8}}};
constexpr Outline plume_outline{347, {{0.13, 317, 45, 36, 0}, {0.57, 260, 69, 48, 43}, {1, 176, 87, 75, 31}}};
constexpr Outline column_outline{344, {{0.13, 324, 22, 21, 0}, {0.57, 249, 42, 37, 17}, {1, 127, 52, 47, 15}}};
constexpr Outline fire_and_smoke_outline{345,
                                         {{0.13, 324, 27, 23, 0}, {0.57, 260, 53, 35, 27}, {1, 180, 62, 59, 20}}};
constexpr Outline campfire_outline{343, {{0.13, 329, 24, 17, 0}, {0.57, 284, 29, 24, 20}, {1, 207, 24, 24, 14}}};
constexpr Outline explosion_outline{356, {{0.13, 305, 48, 44, 0}, {0.57, 296, 72, 64, 0}, {1, 284, 78, 77, 0}}};

// A plume of smoke of colour `c` and opacity `opacity` over `back`.
Rgb smoke_plume(const Outline& o, Rgb back, Rgb c, double opacity, double X, double Y, double t) {
    const Outline_Key k = outline_at(o, t);
    back = back * (1 - ground_shadow(k, o.base, X, Y));
    return mix(back, lit_smoke(c, k, o.base, Y), coverage(o, k, X, Y).any() * opacity);
}

// A flame up the outline's stem into its cap, which turns to smoke of
// colour `c` and opacity `opacity` over the second half of the export; the
// flame's colour runs from `heart` (0 white-yellow, 1 orange) to orange.
Rgb flame_under_smoke(const Outline& o, Rgb back, Rgb c, double opacity, double heart, double X, double Y,
                      double t) {
    const Outline_Key k = outline_at(o, t);
    const Coverage cover = coverage(o, k, X, Y);
    const Rgb shadowed = back * (1 - ground_shadow(k, o.base, X, Y));
    const double edge = std::abs(X - 240) / std::max({k.stem, k.cap_rx * 0.6, 1.0});
    const Rgb flame = flame_body(heart + (1 - heart) * edge * 0.8) * (1 - 0.25 * heart);
    const double smoky = std::clamp((t - 0.45) / 0.45, 0.0, 1.0) * cover.cap * (1 - cover.stem * 0.7);
    const Rgb body = mix(flame, lit_smoke(c, k, o.base, Y), smoky);
    return mix(shadowed, body, cover.any() * (1 - smoky * (1 - opacity)));
}

// The looks painted after their renders (X, Y in the exported frame's pixels).
std::optional<Rgb> shade_rendered(Look look, double X, double Y, double t, int seed) {
    const Rgb back = backdrop(X, Y);
    switch (look) {
    case Look::Fire: {
        // A small flame on its wick, yellow at its heart, orange at its rim.
        const Outline_Key k = outline_at(candle_outline, t);
        const double width = std::max({k.cap_rx, k.stem, 1.0});
        const double a = coverage(candle_outline, k, X, Y).any();
        return mix(back, flame_body(0.2 + 0.8 * std::abs(X - 240) / width) * 0.92, a);
    }
    case Look::Smoke: return smoke_plume(plume_outline, back, {0.7, 0.69, 0.67}, 0.95, X, Y, t);
    case Look::Smoke_Column: return smoke_plume(column_outline, back, {0.72, 0.72, 0.73}, 0.85, X, Y, t);
    case Look::Fire_And_Smoke:
        // A flame licking up its stem into a cap that turns to grey smoke.
        return flame_under_smoke(fire_and_smoke_outline, back, {0.5, 0.52, 0.58}, 0.75, 0.2, X, Y, t);
    case Look::Campfire:
        // A small fire whose flame narrows as it rises under a thin warm haze.
        return flame_under_smoke(campfire_outline, back, {0.62, 0.42, 0.34}, 0.35, 0.6, X, Y, t);
    case Look::Explosion: {
        // A fireball that bursts from the ground and burns out into a
        // billowing grey cloud.
        const Outline& o = explosion_outline;
        const Outline_Key k = outline_at(o, t);
        const double a = coverage(o, k, X, Y).cap;
        const Rgb shadowed = back * (1 - ground_shadow(k, o.base, X, Y));
        const double dim = std::clamp((t - 0.62) / 0.25, 0.0, 1.0);
        const double n = fbm(X * 0.06 + seed, Y * 0.06 - t * 2, seed);
        const double low = std::clamp((Y - k.cap_y) / k.cap_ry, 0.0, 1.0);
        const Rgb hot = mix(Rgb{1.0, 0.9, 0.62}, Rgb{0.95, 0.66, 0.35}, low);
        const Rgb smoke = mix(Rgb{0.42, 0.42, 0.44}, Rgb{0.18, 0.18, 0.2}, std::clamp(n * 0.8 + low * 0.5, 0.0, 1.0));
        return mix(shadowed, mix(hot, smoke, dim), a);
    }
    default: return std::nullopt;
    }
}

// The looks painted as they were first drawn (u across -1..1 around the
// middle, v up 0..1 from the bottom of the card), over the rendered scene's
// backdrop `sky`.
Rgb shade(Look look, Rgb sky, double u, double v, double t, int seed) {
    switch (look) {
    case Look::Magic: {
        // Purple smoke rising from an orb in mid-air, pale blue specks
        // leaving its surface.
        const double cx = u, cy = (v - 0.45) * 1.8;
        const double r = std::sqrt(cx * cx + cy * cy);
        const double orb = std::clamp((0.3 - r) * 8.0, 0.0, 1.0);
        const double smoke = plume(u, v - 0.3, t, 0.3, seed) * 0.6;
        const Rgb purple{0.55, 0.25, 1.0}, speck{0.6, 0.9, 1.0};
        Rgb out = mix(sky, purple, std::clamp(std::max(orb * 0.9, smoke), 0.0, 1.0));
        for (int i = 0; i < 40; ++i) {
            const double a = hash2(i, 0, seed) * 6.283, phase = std::fmod(t + hash2(i, 1, seed), 1.0);
            const double d = 0.3 + phase * 0.45;
            const double px = std::cos(a) * d, py = std::sin(a) * d / 1.8 + 0.45;
            const double dx = (u - px) * 60, dy = (v - py) * 68;
            const double g = 1.4 * std::exp(-(dx * dx + dy * dy) / 3.0) * (1.0 - phase * 0.6);
            out = {out.r + speck.r * g, out.g + speck.g * g, out.b + speck.b * g};
        }
        return out;
    }
    case Look::Particles: {
        Rgb out = mix(sky, Rgb{0.3, 0.32, 0.35}, std::min(1.0, plume(u, v, t, 0.4, seed) * 0.5));
        // Drops thrown up in a narrow cone, falling back in arcs.
        const Rgb drop{0.55, 0.8, 1.0};
        for (int i = 0; i < 90; ++i) {
            const double phase = std::fmod(t + hash2(i, 0, seed), 1.0);
            const double vx = (hash2(i, 1, seed) - 0.5) * 0.6, vy = 1.6 + hash2(i, 2, seed) * 0.3;
            const double px = vx * phase, py = 0.05 + vy * phase - 1.5 * phase * phase;
            const double dx = (u - px) * 60, dy = (v - py) * 68;
            const double g = 1.6 * std::exp(-(dx * dx + dy * dy) / 3.0);
            out = {out.r + drop.r * g, out.g + drop.g * g, out.b + drop.b * g};
        }
        return out;
    }
    case Look::Sparks: {
        Rgb out = sky;
        // Sparks thrown up and out of a hot spot on the ground, each on its own arc.
        for (int i = 0; i < 90; ++i) {
            const double phase = std::fmod(t + hash2(i, 0, seed), 1.0);
            const double vx = (hash2(i, 1, seed) - 0.5) * 1.6, vy = 1.1 + hash2(i, 2, seed) * 0.8;
            const double px = vx * phase, py = 0.08 + vy * phase - 1.3 * phase * phase;
            const double dx = (u - px) * 60, dy = (v - py) * 68;
            const double g = 1.6 * std::exp(-(dx * dx + dy * dy) / 3.0) * (1.0 - phase * 0.7);
            const Rgb c = flame(0.6 + 0.4 * hash2(i, 3, seed));
            out = {out.r + c.r * g, out.g + c.g * g, out.b + c.b * g};
        }
        return out;
    }
    default: return sky;
    }
}

}  // namespace

std::vector<uint8_t> preview_png(Look look, int seed) {
    const int w = frame_w * columns, h = frame_h * rows;
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int f = 0; f < frames; ++f) {
        // The exported frame this card frame shows, as a share of the export.
        const double t = std::round(double(f) * (exported_frames - 1) / (frames - 1)) / (exported_frames - 1);
        const int ox = (f % columns) * frame_w, oy = (f / columns) * frame_h;
        for (int y = 0; y < frame_h; ++y)
            for (int x = 0; x < frame_w; ++x) {
                const double X = 240 + (x + 0.5 - frame_w * 0.5) / render_scale, Y = (y + 0.5) / render_scale;
                const double u = (x + 0.5 - frame_w * 0.5) / (frame_h * 0.5);
                const double v = 1.0 - (y + 0.5) / frame_h;
                const std::optional<Rgb> rendered = shade_rendered(look, X, Y, t, seed);
                const Rgb c = rendered ? *rendered : shade(look, backdrop(X, Y), u, v, double(f) / frames, seed);
                uint8_t* p = &rgba[(size_t(oy + y) * size_t(w) + size_t(ox + x)) * 4];
                p[0] = uint8_t(std::lround(std::clamp(c.r, 0.0, 1.0) * 255));
                p[1] = uint8_t(std::lround(std::clamp(c.g, 0.0, 1.0) * 255));
                p[2] = uint8_t(std::lround(std::clamp(c.b, 0.0, 1.0) * 255));
                p[3] = 255;
            }
    }
    std::vector<uint8_t> png;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<uint8_t>*>(context);
            out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &png, w, h, 4, rgba.data(), w * 4);
    return png;
}

Project_Thumbnail preview_thumbnail(Look look, int seed) {
    Project_Thumbnail thumbnail;
    thumbnail.frame_count = frames;
    thumbnail.frame_rate = preview_fps;
    thumbnail.columns = columns;
    thumbnail.rows = rows;
    thumbnail.flags = thumbnail_flipbook;
    thumbnail.file_bytes = preview_png(look, seed);
    return thumbnail;
}

}  // namespace pyrelith::example
