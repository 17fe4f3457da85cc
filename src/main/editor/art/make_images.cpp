// Build-time painter of the program's own pictures: the guided-tours header
// (718 x 285), the About picture (1282 x 706) and the window icon (64 x 64).
// Everything is drawn procedurally (value-noise flames, smoke and a glow,
// gradients) and the name is set with the interface's bold face through
// FreeType; without that font the pictures are drawn without lettering.
//
// Writes one C++ source holding the PNG files, served by
// art/program_images.hpp, and leaves the PNGs in a directory for inspection:
//   pyrelith_make_images <output.cpp> <png directory> [font.ttf]

#include <ft2build.h>
#include FT_FREETYPE_H
#include <stb/stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
    float r = 0, g = 0, b = 0;
};

Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Rgb mix(Rgb a, Rgb b, float t) { return a * (1 - t) + b * t; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float smoothstep(float e0, float e1, float x) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

// Premultiplied colour with coverage; the pictures are composed in linear
// light-ish floats and written as straight-alpha 8-bit RGBA.
struct Canvas {
    int w, h;
    std::vector<Rgb> color;
    std::vector<float> alpha;
    Canvas(int w_, int h_) : w(w_), h(h_), color(size_t(w_) * h_), alpha(size_t(w_) * h_, 0.0f) {}
    size_t at(int x, int y) const { return size_t(y) * w + x; }
    // Source-over with a straight colour and its coverage.
    void over(int x, int y, Rgb c, float a) {
        const size_t i = at(x, y);
        color[i] = c * a + color[i] * (1 - a);
        alpha[i] = a + alpha[i] * (1 - a);
    }
    // Light added on top (flames, glow): brightens and makes opaque.
    void add(int x, int y, Rgb c, float a) {
        const size_t i = at(x, y);
        color[i] = color[i] + c * a;
        alpha[i] = std::min(1.0f, alpha[i] + a);
    }
    std::vector<uint8_t> rgba() const {
        std::vector<uint8_t> out(size_t(w) * h * 4);
        for (size_t i = 0; i < color.size(); ++i) {
            const float a = clamp01(alpha[i]);
            Rgb c = a > 0 ? color[i] * (1 / a) : Rgb{};
            // Soft shoulder so bright flame cores roll off to white, not clip.
            auto tone = [](float v) { return 1 - std::exp(-std::max(v, 0.0f) * 1.25f); };
            auto byte = [](float v) { return uint8_t(std::lround(255 * clamp01(std::pow(v, 1 / 1.1f)))); };
            out[i * 4 + 0] = byte(tone(c.r));
            out[i * 4 + 1] = byte(tone(c.g));
            out[i * 4 + 2] = byte(tone(c.b));
            out[i * 4 + 3] = uint8_t(std::lround(255 * a));
        }
        return out;
    }
};

// Value noise on an integer lattice with a quintic fade, and its fractal sum.
float hash(int x, int y, int seed) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ uint32_t(seed) * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return float(h & 0xffffff) / float(0xffffff);
}

float noise(float x, float y, int seed) {
    const int xi = int(std::floor(x)), yi = int(std::floor(y));
    const float fx = x - float(xi), fy = y - float(yi);
    auto fade = [](float t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    const float u = fade(fx), v = fade(fy);
    const float a = hash(xi, yi, seed), b = hash(xi + 1, yi, seed);
    const float c = hash(xi, yi + 1, seed), d = hash(xi + 1, yi + 1, seed);
    return (a + (b - a) * u) * (1 - v) + (c + (d - c) * u) * v;
}

float fbm(float x, float y, int seed, int octaves = 5) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        sum += amp * noise(x, y, seed + o * 17);
        norm += amp;
        x = x * 2.03f + 11.7f;
        y = y * 2.03f - 5.3f;
        amp *= 0.5f;
    }
    return sum / norm;
}

// Black body-ish ramp from ember red through orange to a pale yellow core.
Rgb fire_color(float heat) {
    const Rgb stops[] = {{0.0f, 0.0f, 0.0f}, {0.45f, 0.04f, 0.02f}, {1.0f, 0.22f, 0.03f},
                         {1.6f, 0.62f, 0.10f}, {2.2f, 1.5f, 0.55f}};
    const float t = clamp01(heat) * 4;
    const int i = std::min(3, int(t));
    return mix(stops[i], stops[i + 1], t - float(i));
}

struct Plume {
    float x;       // centre, 0..1 of the width
    float width;   // half width, 0..1 of the width
    float height;  // reach, 0..1 of the height above the base
};

// A bed of flames rising from `base` (0..1 of the height, from the top),
// with smoke curling above them and a warm glow; `scale` sizes the noise to
// the picture.
void paint_fire(Canvas& cv, const std::vector<Plume>& plumes, float base, float scale, int seed) {
    const int W = cv.w, H = cv.h;
    // Heat on a coarse grid first: it feeds both the flames' glow and the
    // smoke's underlighting.
    const int gs = 8, gw = W / gs + 2, gh = H / gs + 2;
    std::vector<float> heat_grid(size_t(gw) * gh, 0.0f);
    std::vector<float> heat(size_t(W) * H, 0.0f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float u = float(x) / float(W), v = float(y) / float(H);
            const float up = (base - v);  // height above the base, in picture heights
            if (up < -0.12f) continue;
            // Turbulent coordinates: the flames lick sideways more the higher they rise.
            const float nx = float(x) / scale, ny = float(y) / scale;
            const float warp = (fbm(nx * 1.3f, ny * 1.3f + 3.1f, seed + 5, 4) - 0.5f) * (0.05f + 0.35f * std::max(up, 0.0f));
            const float ux = u + warp;
            float h = 0;
            for (const Plume& p : plumes) {
                const float dx = (ux - p.x) / p.width;
                const float reach = p.height * (0.75f + 0.5f * fbm(nx * 0.6f, ny * 0.25f, seed + 9, 3));
                const float along = std::max(up, 0.0f) / reach;
                // A flame narrows as it rises: a tongue shape.
                const float narrow = 1 - 0.7f * std::min(along, 1.0f);
                const float across = std::exp(-dx * dx / (narrow * narrow));
                h = std::max(h, across * (1 - smoothstep(0.25f, 1.0f, along)));
            }
            const float below = smoothstep(-0.12f, 0.0f, up);
            // Noise stretched upwards eats into the flame more the higher it
            // rises, which tears the tops into tongues.
            const float detail = fbm(nx * 2.4f, ny * 0.9f, seed, 5);
            const float rise = std::max(up, 0.0f) / 0.4f;
            h = h * below * (0.75f + 0.5f * detail) - (1 - detail) * 0.55f * std::min(rise, 1.5f);
            heat[cv.at(x, y)] = clamp01(h);
        }
    for (int gy = 0; gy < gh; ++gy)
        for (int gx = 0; gx < gw; ++gx) {
            const int x = std::min(W - 1, gx * gs), y = std::min(H - 1, gy * gs);
            heat_grid[size_t(gy) * gw + gx] = heat[cv.at(x, y)];
        }
    // A wide glow: three box blurs of the coarse heat.
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<float> t(heat_grid.size());
        const int r = 4;
        for (int gy = 0; gy < gh; ++gy)
            for (int gx = 0; gx < gw; ++gx) {
                float s = 0;
                for (int k = -r; k <= r; ++k) s += heat_grid[size_t(gy) * gw + std::clamp(gx + k, 0, gw - 1)];
                t[size_t(gy) * gw + gx] = s / float(2 * r + 1);
            }
        for (int gy = 0; gy < gh; ++gy)
            for (int gx = 0; gx < gw; ++gx) {
                float s = 0;
                for (int k = -r; k <= r; ++k) s += t[size_t(std::clamp(gy + k, 0, gh - 1)) * gw + gx];
                heat_grid[size_t(gy) * gw + gx] = s / float(2 * r + 1);
            }
    }
    auto glow_at = [&](int x, int y) {
        const float fx = float(x) / gs, fy = float(y) / gs;
        const int x0 = std::min(gw - 2, int(fx)), y0 = std::min(gh - 2, int(fy));
        const float tx = fx - float(x0), ty = fy - float(y0);
        const float a = heat_grid[size_t(y0) * gw + x0], b = heat_grid[size_t(y0) * gw + x0 + 1];
        const float c = heat_grid[size_t(y0 + 1) * gw + x0], d = heat_grid[size_t(y0 + 1) * gw + x0 + 1];
        return (a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty;
    };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float v = float(y) / float(H);
            const float nx = float(x) / scale, ny = float(y) / scale;
            const float glow = glow_at(x, y);
            // Smoke: slow grey-violet billows above the flames, lit warm from below.
            const float above = base - v;
            const float band = smoothstep(0.05f, 0.35f, above) * (1 - smoothstep(0.55f, 0.95f, above));
            const float billow = smoothstep(0.45f, 0.8f, fbm(nx * 0.9f + 40, ny * 0.7f + above * 1.5f, seed + 31, 5));
            const float smoke = band * billow * 0.55f;
            if (smoke > 0.002f) {
                const Rgb smoke_color = mix(Rgb{0.16f, 0.15f, 0.19f}, Rgb{0.55f, 0.25f, 0.10f}, clamp01(glow * 2.5f));
                cv.over(x, y, smoke_color, smoke);
            }
            cv.add(x, y, Rgb{0.9f, 0.28f, 0.05f}, clamp01(glow * 0.9f));
            const float h = heat[cv.at(x, y)];
            if (h > 0.01f) cv.add(x, y, fire_color(h), clamp01(h * 1.4f));
        }
}

// Sparks: small hot discs with a halo, scattered above the flames.
void paint_embers(Canvas& cv, int count, float top, float bottom, float size, int seed) {
    for (int i = 0; i < count; ++i) {
        const float cx = hash(i, 1, seed) * float(cv.w);
        const float cy = (top + (bottom - top) * std::pow(hash(i, 2, seed), 0.6f)) * float(cv.h);
        const float r = size * (0.4f + hash(i, 3, seed));
        const float bright = 0.4f + 0.6f * hash(i, 4, seed);
        const int R = int(std::ceil(r * 4));
        for (int y = std::max(0, int(cy) - R); y <= std::min(cv.h - 1, int(cy) + R); ++y)
            for (int x = std::max(0, int(cx) - R); x <= std::min(cv.w - 1, int(cx) + R); ++x) {
                const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
                const float core = 1 - smoothstep(r * 0.5f, r, d);
                const float halo = std::exp(-d * d / (r * r * 3)) * 0.35f;
                cv.add(x, y, fire_color(0.75f + 0.2f * bright), (core + halo) * bright);
            }
    }
}

// Text set with FreeType into a coverage mask, then painted with a vertical
// gradient and a soft glow behind it.
struct Typesetter {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    explicit Typesetter(const char* font_path) {
        if (!font_path || FT_Init_FreeType(&lib) != 0) return;
        if (FT_New_Face(lib, font_path, 0, &face) != 0) face = nullptr;
    }
    ~Typesetter() {
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
    Typesetter(const Typesetter&) = delete;
    Typesetter& operator=(const Typesetter&) = delete;

    // Width of the text in pixels at `px`, letter spacing included.
    int measure(const std::string& text, int px, int spacing) {
        if (!face) return 0;
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
        int pen = 0;
        for (unsigned char c : text) {
            if (FT_Load_Char(face, c, FT_LOAD_DEFAULT) != 0) continue;
            pen += int(face->glyph->advance.x >> 6) + spacing;
        }
        return pen - spacing;
    }

    // Coverage of the text with its baseline at (x, y).
    std::vector<float> mask(int w, int h, const std::string& text, int px, int x, int y, int spacing) {
        std::vector<float> m(size_t(w) * h, 0.0f);
        if (!face) return m;
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(px));
        int pen = x;
        for (unsigned char c : text) {
            if (FT_Load_Char(face, c, FT_LOAD_RENDER) != 0) continue;
            const FT_GlyphSlot g = face->glyph;
            for (unsigned row = 0; row < g->bitmap.rows; ++row)
                for (unsigned col = 0; col < g->bitmap.width; ++col) {
                    const int px_x = pen + g->bitmap_left + int(col), px_y = y - g->bitmap_top + int(row);
                    if (px_x < 0 || px_y < 0 || px_x >= w || px_y >= h) continue;
                    const float a = float(g->bitmap.buffer[row * unsigned(g->bitmap.pitch) + col]) / 255.0f;
                    float& d = m[size_t(px_y) * w + px_x];
                    d = std::max(d, a);
                }
            pen += int(g->advance.x >> 6) + spacing;
        }
        return m;
    }
};

void paint_text(Canvas& cv, Typesetter& ts, const std::string& text, int px, int x, int baseline, int spacing,
                Rgb top, Rgb bottom, float glow_strength) {
    const std::vector<float> m = ts.mask(cv.w, cv.h, text, px, x, baseline, spacing);
    if (glow_strength > 0) {
        // Glow: a separable box blur of the mask, twice.
        std::vector<float> g = m, t(m.size());
        const int r = std::max(2, px / 8);
        for (int pass = 0; pass < 2; ++pass) {
            for (int y = 0; y < cv.h; ++y)
                for (int xx = 0; xx < cv.w; ++xx) {
                    float s = 0;
                    for (int k = -r; k <= r; ++k) s += g[cv.at(std::clamp(xx + k, 0, cv.w - 1), y)];
                    t[cv.at(xx, y)] = s / float(2 * r + 1);
                }
            for (int y = 0; y < cv.h; ++y)
                for (int xx = 0; xx < cv.w; ++xx) {
                    float s = 0;
                    for (int k = -r; k <= r; ++k) s += t[cv.at(xx, std::clamp(y + k, 0, cv.h - 1))];
                    g[cv.at(xx, y)] = s / float(2 * r + 1);
                }
        }
        for (int y = 0; y < cv.h; ++y)
            for (int xx = 0; xx < cv.w; ++xx)
                if (g[cv.at(xx, y)] > 0.001f) cv.add(xx, y, Rgb{1.0f, 0.35f, 0.08f}, g[cv.at(xx, y)] * glow_strength);
    }
    for (int y = 0; y < cv.h; ++y) {
        const float t = clamp01(float(y - (baseline - px * 3 / 4)) / float(px * 3 / 4));
        const Rgb c = mix(top, bottom, t);
        for (int xx = 0; xx < cv.w; ++xx)
            if (m[cv.at(xx, y)] > 0) cv.over(xx, y, c, m[cv.at(xx, y)]);
    }
}

// A dark backdrop: a vertical gradient with a faint vignette.
void paint_backdrop(Canvas& cv, Rgb top, Rgb bottom, float opacity_top, float opacity_bottom) {
    for (int y = 0; y < cv.h; ++y) {
        const float v = float(y) / float(cv.h - 1);
        const Rgb c = mix(top, bottom, v);
        const float a = opacity_top + (opacity_bottom - opacity_top) * v;
        for (int x = 0; x < cv.w; ++x) {
            const float u = float(x) / float(cv.w - 1) - 0.5f;
            const float vignette = 1 - 0.35f * u * u * 4;
            cv.over(x, y, c * vignette, a);
        }
    }
}

// The guided-tours header: the name on the left over a dark band, flames on the right.
Canvas tours_header(Typesetter& ts) {
    Canvas cv(718, 285);
    paint_backdrop(cv, Rgb{0.035f, 0.035f, 0.05f}, Rgb{0.07f, 0.045f, 0.05f}, 1, 1);
    paint_fire(cv, {{0.62f, 0.07f, 0.55f}, {0.74f, 0.09f, 0.8f}, {0.86f, 0.07f, 0.6f}, {0.97f, 0.06f, 0.45f}}, 1.04f,
               90.0f, 7);
    paint_embers(cv, 40, 0.08f, 0.7f, 1.6f, 3);
    const int px = 76;
    paint_text(cv, ts, "Pyrelith", px, 44, 150, 1, Rgb{1.0f, 0.93f, 0.82f}, Rgb{1.0f, 0.55f, 0.2f}, 0.5f);
    paint_text(cv, ts, "GUIDED TOURS", 22, 48, 196, 4, Rgb{0.7f, 0.68f, 0.75f}, Rgb{0.6f, 0.58f, 0.66f}, 0);
    return cv;
}

// The About picture: it sits behind the About window's texts, from a third of
// the body down, and only its upper part shows. So its top fades out to
// nothing, the flames rise into the visible part, and the name is not in it
// (the window writes it).
Canvas about_picture() {
    Canvas cv(1282, 706);
    for (int y = 0; y < cv.h; ++y) {
        const float v = float(y) / float(cv.h - 1);
        const float a = smoothstep(0.0f, 0.45f, v);
        const Rgb c = mix(Rgb{0.05f, 0.04f, 0.06f}, Rgb{0.09f, 0.035f, 0.03f}, v);
        for (int x = 0; x < cv.w; ++x) cv.over(x, y, c, a);
    }
    std::vector<Plume> plumes;
    for (int i = 0; i < 14; ++i) {
        const float x = (float(i) + 0.5f) / 14.0f + (hash(i, 9, 4) - 0.5f) * 0.03f;
        const float centre = 1 - std::abs(x - 0.5f) * 1.3f;
        plumes.push_back({x, 0.06f + 0.03f * hash(i, 8, 4), 0.16f + 0.34f * centre * (0.55f + 0.45f * hash(i, 7, 4))});
    }
    paint_fire(cv, plumes, 0.64f, 150.0f, 21);
    paint_embers(cv, 70, 0.18f, 0.6f, 2.0f, 11);
    // Fade the top once more, so the texts above stay on a calm ground.
    for (int y = 0; y < cv.h; ++y) {
        const float keep = smoothstep(0.0f, 0.3f, float(y) / float(cv.h - 1));
        for (int x = 0; x < cv.w; ++x) {
            const size_t i = cv.at(x, y);
            cv.color[i] = cv.color[i] * keep;
            cv.alpha[i] *= keep;
        }
    }
    return cv;
}

// The window icon: a flame on a dark rounded square.
Canvas window_icon() {
    const int S = 64, ss = 4;  // drawn 4x4 supersampled
    Canvas big(S * ss, S * ss);
    const float n = float(S * ss);
    for (int y = 0; y < big.h; ++y)
        for (int x = 0; x < big.w; ++x) {
            const float u = (float(x) + 0.5f) / n, v = (float(y) + 0.5f) / n;
            // Rounded square with a small margin.
            const float m = 0.04f, r = 0.2f;
            const float qx = std::max(std::abs(u - 0.5f) - (0.5f - m - r), 0.0f);
            const float qy = std::max(std::abs(v - 0.5f) - (0.5f - m - r), 0.0f);
            const float d = std::hypot(qx, qy) - r;
            if (d > 0) continue;
            big.over(x, y, mix(Rgb{0.10f, 0.08f, 0.12f}, Rgb{0.05f, 0.035f, 0.06f}, v), 1);
            // Flame: an outer teardrop and an inner core, with a flicker edge.
            auto tear = [&](float cx, float bottom, float rad, float tip) {
                const float dy = bottom - v;  // up from the bottom of the bowl
                const float bowl = std::hypot(u - cx, v - (bottom - rad)) / rad;
                if (v > bottom - rad) return 1 - bowl;
                const float t = (bottom - rad - v) / (tip - 0.0f);
                const float half = rad * (1 - t) * (1 - t * 0.2f);
                const float lean = 0.05f * t * t;
                (void)dy;
                return half > 0 ? 1 - std::abs(u - cx - lean) / half : -1.0f;
            };
            const float wob = (fbm(u * 6, v * 6, 3, 3) - 0.5f) * 0.06f;
            const float outer = tear(0.5f, 0.86f + wob * 0.2f, 0.25f, 0.47f);
            const float inner = tear(0.5f, 0.84f, 0.13f, 0.3f);
            if (outer > 0) {
                const float h = 0.55f + 0.25f * (v - 0.2f);
                big.add(x, y, fire_color(clamp01(h)), clamp01(outer * 8));
            }
            if (inner > 0) big.add(x, y, fire_color(0.95f), clamp01(inner * 6));
        }
    Canvas cv(S, S);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            Rgb c;
            float a = 0;
            for (int j = 0; j < ss; ++j)
                for (int i = 0; i < ss; ++i) {
                    const size_t k = big.at(x * ss + i, y * ss + j);
                    c = c + big.color[k];
                    a += big.alpha[k];
                }
            const float inv = 1.0f / float(ss * ss);
            cv.color[cv.at(x, y)] = c * inv;
            cv.alpha[cv.at(x, y)] = a * inv;
        }
    return cv;
}

void collect(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

std::vector<uint8_t> encode_png(const Canvas& cv) {
    const std::vector<uint8_t> rgba = cv.rgba();
    std::vector<uint8_t> png;
    stbi_write_png_compression_level = 6;
    stbi_write_png_to_func(collect, &png, cv.w, cv.h, 4, rgba.data(), cv.w * 4);
    return png;
}

// Bytes as a string literal of 3-digit octal escapes (an escape can never
// run into the character after it); the compiler reads these far faster
// than a brace list of numbers.
void write_literal(std::ostream& out, const char* name, const std::vector<uint8_t>& bytes) {
    static const char digits[] = "01234567";
    out << "const char " << name << "[] =\n\"";
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t b = bytes[i];
        out << '\\' << digits[b >> 6] << digits[(b >> 3) & 7] << digits[b & 7];
        if (i % 40 == 39 && i + 1 < bytes.size()) out << "\"\n\"";
    }
    out << "\";\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <output.cpp> <png directory> [font.ttf]\n", argv[0]);
        return 2;
    }
    const std::string png_dir = argv[2];
    Typesetter ts(argc > 3 ? argv[3] : nullptr);
    if (!ts.face) std::fprintf(stderr, "pyrelith_make_images: no font, the pictures carry no lettering\n");

    struct Picture {
        const char* file;
        const char* symbol;
        const char* function;
        std::vector<uint8_t> png;
    };
    std::array<Picture, 3> pictures{{
        {"onboarding_header.png", "onboarding_header", "onboarding_header_png", encode_png(tours_header(ts))},
        {"about.png", "about", "about_png", encode_png(about_picture())},
        {"window_icon.png", "window_icon", "window_icon_png", encode_png(window_icon())},
    }};
    for (const Picture& p : pictures)
        std::ofstream(png_dir + "/" + p.file, std::ios::binary)
            .write(reinterpret_cast<const char*>(p.png.data()), std::streamsize(p.png.size()));

    std::ostringstream out;
    out << "// Generated by pyrelith_make_images; do not edit.\n"
           "#include \"main/editor/art/program_images.hpp\"\n\n"
           "namespace pyrelith {\nnamespace {\n\n"
           "template <std::size_t N>\n"
           "std::span<const uint8_t> bytes_of(const char (&s)[N]) {\n"
           "    return {reinterpret_cast<const uint8_t*>(s), N - 1};\n}\n\n";
    for (const Picture& p : pictures) write_literal(out, p.symbol, p.png);
    out << "\n}  // namespace\n\n";
    for (const Picture& p : pictures)
        out << "std::span<const uint8_t> " << p.function << "() { return bytes_of(" << p.symbol << "); }\n";
    out << "\n}  // namespace pyrelith\n";

    // Written only when it changed, so unchanged pictures compile nothing.
    const std::string text = out.str();
    std::ifstream old(argv[1], std::ios::binary);
    const std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
    if (previous != text) std::ofstream(argv[1], std::ios::binary) << text;
    return 0;
}
