#include "main/example/preview_sheet.hpp"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>

namespace pyrelith::example {
namespace {

constexpr int frame_w = 192, frame_h = 108, columns = 4, rows = 2, frames = columns * rows;
constexpr double preview_fps = 10;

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

Rgb shade(Look look, double u, double v, double t, int seed) {
    const Rgb sky = mix(Rgb{0.02, 0.025, 0.04}, Rgb{0.09, 0.1, 0.14}, v);
    switch (look) {
    case Look::Fire: {
        const double f = plume(u, v, t, 0.3, seed) * std::clamp(1.4 - v * 1.4, 0.0, 1.0);
        const Rgb c = flame(f * 1.8);
        return {sky.r + c.r, sky.g + c.g, sky.b + c.b};
    }
    case Look::Smoke: {
        const double s = plume(u, v, t, 0.35, seed);
        return mix(sky, Rgb{0.72, 0.72, 0.7}, std::min(1.0, s * 1.4));
    }
    case Look::Fire_And_Smoke: {
        const double s = plume(u, v, t, 0.4, seed);
        const double f = plume(u * 1.4, v, t, 0.25, seed + 5) * std::clamp(1.0 - v * 2.2, 0.0, 1.0);
        const Rgb base = mix(sky, Rgb{0.35, 0.33, 0.32}, std::min(1.0, s * 1.3));
        const Rgb c = flame(f * 1.8);
        return {base.r + c.r, base.g + c.g, base.b + c.b};
    }
    case Look::Explosion: {
        const double cx = u, cy = (v - 0.3) * 1.6;
        const double radius = 0.25 + 0.55 * t;
        const double r = std::sqrt(cx * cx + cy * cy) / radius;
        const double n = fbm(cx * 4 + seed, cy * 4 - t * 2, seed);
        const double ball = std::clamp((1.0 - r) * 2.5 + (n - 0.5) * 1.5, 0.0, 1.0);
        const double heat = std::clamp(ball * (1.3 - t) * (1.2 - r), 0.0, 1.0);
        const Rgb base = mix(sky, Rgb{0.3, 0.27, 0.25}, ball);
        const Rgb c = flame(heat * 1.6);
        return {base.r + c.r, base.g + c.g, base.b + c.b};
    }
    case Look::Campfire: {
        // A small fire low in the picture under a thin, greyer smoke.
        const double s = plume(u * 1.6, v, t, 0.3, seed) * std::clamp(1.2 - v, 0.0, 1.0);
        const double f = plume(u * 2.0, v * 1.4, t, 0.25, seed + 5) * std::clamp(1.0 - v * 2.4, 0.0, 1.0);
        const Rgb base = mix(sky, Rgb{0.4, 0.38, 0.36}, std::min(1.0, s * 0.9));
        const Rgb c = flame(f * 2.0);
        return {base.r + c.r, base.g + c.g, base.b + c.b};
    }
    case Look::Smoke_Column: {
        const double s = plume(u, v, t, 0.13, seed);
        return mix(sky, Rgb{0.78, 0.78, 0.76}, std::min(1.0, s * 1.8));
    }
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
    }
    return sky;
}

}  // namespace

std::vector<uint8_t> preview_png(Look look, int seed) {
    const int w = frame_w * columns, h = frame_h * rows;
    std::vector<uint8_t> rgba(size_t(w) * size_t(h) * 4);
    for (int f = 0; f < frames; ++f) {
        const double t = double(f) / frames;
        const int ox = (f % columns) * frame_w, oy = (f / columns) * frame_h;
        for (int y = 0; y < frame_h; ++y)
            for (int x = 0; x < frame_w; ++x) {
                const double u = (x + 0.5 - frame_w * 0.5) / (frame_h * 0.5);
                const double v = 1.0 - (y + 0.5) / frame_h;
                const Rgb c = shade(look, u, v, t, seed);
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
