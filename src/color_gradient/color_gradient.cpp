/*
 * Evaluates colour gradients, hashes them and converts them to and from text. A lookup works on a
 * copy of the keys sorted by position, finds the pair around x and hands it to the blend for the
 * gradient's colour space; filling a table sorts once and repeats the lookup for each entry. Hash
 * and text instead take the keys in stored order. The text is a small binary record wrapped in
 * base64, and reading it checks the whole record before the gradient is touched.
 */
#include "color_gradient/color_gradient.hpp"

#include "color_gradient/base64.hpp"
#include "color_gradient/half.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace color_gradient {

std::string_view color_space_name(Color_Space space) { return qse::enum_name(space); }

std::optional<Color_Space> color_space_from_name(std::string_view name) {
    return qse::enum_from_name<Color_Space>(name);
}

namespace {

// Positions that are not numbers would break the ordering a sort relies on
// (and can make it run past the array); they are ordered after every number.
bool position_before(const Key& a, const Key& b) {
    // Two positions that are not numbers count as equivalent, and one in a alone fails the
    // comparison below, so the order stays a strict weak one as std::sort requires.
    if (std::isnan(b.position)) return !std::isnan(a.position);
    return a.position < b.position;
}

// Rounding down rather than towards zero wraps negative values into the same cycle: -0.25 gives
// 0.75.
double fract(double y) { return y - std::floor(y); }

constexpr double gamma = 2.2;

Color blend_linear(const Color& l, const Color& r, double f) {
    Color out;
    for (size_t i = 0; i < 4; ++i) out[i] = (1 - f) * l[i] + f * r[i];
    return out;
}

// Alpha goes through the power curve like the colours. Halfway between 0 and 1 the result is
// 0.5^(1/2.2), about 0.73. Components must not be negative, since pow gives NaN for a negative
// base with these exponents.
Color blend_rgb(const Color& l, const Color& r, double f) {
    Color out;
    for (size_t i = 0; i < 4; ++i) {
        const double lin = (1 - f) * std::pow(l[i], gamma) + f * std::pow(r[i], gamma);
        out[i] = std::pow(lin, 1 / gamma);
    }
    return out;
}

Color blend_hsv(const Color& l, const Color& r, double f) {
    const Hsv a = rgb_to_hsv(l[0], l[1], l[2]);
    const Hsv b = rgb_to_hsv(r[0], r[1], r[2]);
    // E is the smaller hue, D the larger, w the weight of the key holding D.
    double e, d, w;
    if (b.h >= a.h) {
        e = a.h, d = b.h, w = f;
    } else {
        e = b.h, d = a.h, w = 1 - f;
    }
    // Hues more than half a turn apart are joined across the wrap by lifting the smaller one a
    // full turn. For 0.1 and 0.9 at w = 0.5 this gives 1.1 + 0.5 * (0.9 - 1.1) = 1.0, which is
    // red, not the cyan at 0.5. The result may reach 1 or more; hsv_to_rgb wraps it.
    const double h = d - e > 0.5 ? (e + 1) + w * (d - (e + 1)) : e + w * (d - e);
    const auto rgb = hsv_to_rgb({h, (1 - f) * a.s + f * b.s, (1 - f) * a.v + f * b.v});
    return {rgb[0], rgb[1], rgb[2], (1 - f) * l[3] + f * r[3]};
}

// 0..1, with not-a-number going to 0.
double clamp01(double v) { return v > 0 ? (v < 1 ? v : 1) : 0; }

Color blend_oklab(const Color& l, const Color& r, double f) {
    Color pl, pr;
    for (size_t i = 0; i < 4; ++i) {
        pl[i] = std::pow(l[i], gamma);
        pr[i] = std::pow(r[i], gamma);
    }
    const auto lab_l = linear_rgb_to_oklab({pl[0], pl[1], pl[2]});
    const auto lab_r = linear_rgb_to_oklab({pr[0], pr[1], pr[2]});
    std::array<double, 3> lab;
    for (size_t i = 0; i < 3; ++i) lab[i] = (1 - f) * lab_l[i] + f * lab_r[i];
    const auto rgb = oklab_to_linear_rgb(lab);
    const double alpha = (1 - f) * pl[3] + f * pr[3];
    // A mix in OKLab can land outside the RGB range, and a negative channel would turn into NaN in
    // pow, so the colours are clamped first. Alpha never passes through the matrices and is not
    // clamped.
    return {std::pow(clamp01(rgb[0]), 1 / gamma), std::pow(clamp01(rgb[1]), 1 / gamma),
            std::pow(clamp01(rgb[2]), 1 / gamma), std::pow(alpha, 1 / gamma)};
}

Color blend(Color_Space space, const Key& l, const Key& r, double x) {
    // The caller must pass l.position <= x < r.position, which also keeps the divisor above zero.
    // get_color picks its pair that way.
    const double f = (x - l.position) / (r.position - l.position);
    switch (space) {
        case Color_Space::sRGB: return blend_linear(l.color, r.color, f);
        case Color_Space::RGB: return blend_rgb(l.color, r.color, f);
        case Color_Space::HSV: return blend_hsv(l.color, r.color, f);
        case Color_Space::Constant: return l.color;
        case Color_Space::OKLab: return blend_oklab(l.color, r.color, f);
    }
    // Reached for a byte without an enumerator, which from_string stores as it is.
    return {0, 0, 0, 0};
}

}  // namespace

void get_keys_sorted(const Color_Gradient& gradient, std::vector<Key>& out) {
    out.assign(gradient.keys.begin(), gradient.keys.end());
    std::sort(out.begin(), out.end(), position_before);
}

std::vector<Key> get_keys_sorted(const Color_Gradient& gradient) {
    std::vector<Key> out;
    get_keys_sorted(gradient, out);
    return out;
}

Color get_color(const Color_Gradient& gradient, double x) {
    const auto sorted = get_keys_sorted(gradient);
    return get_color(gradient, x, sorted);
}

Color get_color(const Color_Gradient& gradient, double x, std::span<const Key> k) {
    if (k.empty()) return {x, x, x, 1};
    if (x <= k.front().position) return k.front().color;
    if (x >= k.back().position) return k.back().color;
    // Finds the first key beyond x; the test above has already ruled out key 0. Keys at equal
    // positions are stepped over together: with positions 0, 0.5, 0.5, 1 and x = 0.5, r ends at 3
    // and the blend starts from the second 0.5 key, so no pair of zero width is ever divided by.
    // The negated test also steps over positions that are not numbers.
    size_t r = 1;
    while (r < k.size() && !(k[r].position > x)) ++r;
    if (r == k.size()) {
        // Only reachable when x or a position is not a number (those keys
        // sort last): hold the last key at or before x, as past the end.
        for (size_t i = k.size(); i-- > 0;)
            if (k[i].position <= x) return k[i].color;
        return k.back().color;
    }
    return blend(gradient.color_space, k[r - 1], k[r], x);
}

void calculate_gradient_colors(const Color_Gradient& gradient, std::span<Color> table) {
    if (table.empty()) return;
    // Being per thread, the scratch copy needs no lock when several threads fill tables at once.
    thread_local std::vector<Key> sorted;
    get_keys_sorted(gradient, sorted);
    const double step = table.size() > 1 ? 1.0 / static_cast<double>(table.size() - 1) : 0.0;
    double x = 0;
    for (auto& entry : table) {
        entry = get_color(gradient, x, sorted);
        x += step;
    }
}

// Works on bit patterns in stored order, so it can differ where the colours do not: reordering the
// keys changes the hash, and so does 0.0 against -0.0, although those compare equal.
uint64_t hash_gradient(const Color_Gradient& gradient) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto byte = [&h](uint8_t b) { h = (h * 0x100000001b3ull) ^ b; };
    auto f64 = [&byte](double v) {
        const auto bits = std::bit_cast<uint64_t>(v);
        // Shifting out the low byte first makes the hash independent of the machine's byte order.
        for (int i = 0; i < 8; ++i) byte(static_cast<uint8_t>(bits >> (8 * i)));
    };
    byte(static_cast<uint8_t>(gradient.color_space));
    for (const auto& key : gradient.keys) {
        for (double c : key.color) f64(c);
        f64(key.position);
    }
    return h;
}

namespace {

constexpr size_t header_size = 4;
// Five halves of two bytes each. Two keys thus take 4 + 10 * 2 = 24 bytes, or 32 characters of
// text.
constexpr size_t key_size = 10;

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::optional<std::string> to_string(const Color_Gradient& gradient) {
    // This limit also keeps the key count within the u16 written below.
    if (gradient.keys.size() > max_text_keys) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(header_size + key_size * gradient.keys.size());
    bytes.push_back(static_cast<uint8_t>(gradient.color_space));
    bytes.push_back(0);
    put_u16(bytes, static_cast<uint16_t>(gradient.keys.size()));
    for (const auto& key : gradient.keys) {
        // Halves keep about three decimal digits, so a value such as 0.1 does not come back
        // exactly and the gradient read back may compare unequal to this one.
        put_u16(bytes, f64_to_half(key.position));
        for (double c : key.color) put_u16(bytes, f64_to_half(c));
    }
    return base64_encode(bytes);
}

bool from_string(Color_Gradient& gradient, std::string_view text) {
    const auto bytes = base64_decode(text);
    // The size test must come before the count is read from bytes 2 and 3.
    if (!bytes || bytes->size() < header_size) return false;
    const size_t count = get_u16(bytes->data() + 2);
    // Demanding the exact length keeps every key read below inside the buffer and refuses trailing
    // bytes.
    if (count > max_text_keys || bytes->size() != header_size + key_size * count) return false;
    // A half that is not finite (infinity, NaN) would reach every colour
    // taken from the gradient: such a text is refused as a whole.
    for (size_t at = header_size; at < bytes->size(); at += 2)
        if (!std::isfinite(half_to_f64(get_u16(bytes->data() + at)))) return false;

    // Nothing below can refuse the text any more, so the gradient is changed only from here on.
    gradient.color_space = static_cast<Color_Space>((*bytes)[0]);
    gradient.keys.clear();
    for (size_t i = 0; i < count; ++i) {
        // Key 1 starts at byte 14: its position is at 14, red at 16 and alpha at 22.
        const uint8_t* p = bytes->data() + header_size + key_size * i;
        Key key;
        key.position = half_to_f64(get_u16(p));
        for (size_t c = 0; c < 4; ++c) key.color[c] = half_to_f64(get_u16(p + 2 + 2 * c));
        gradient.keys.push_back(key);
    }
    return true;
}

Hsv rgb_to_hsv(double r, double g, double b) {
    const double v = std::max({r, g, b});
    const double m = std::min({r, g, b});
    // Greys have no hue and would divide by zero below, so they get hue 0. In an HSV blend that
    // hue counts: white to blue (hue 2/3) goes the short way down from 1 and passes magenta at 5/6
    // halfway.
    if (!(v > m)) return {0, 0, v};
    const double range = v - m;
    double sector, numerator;
    if (r == v) {
        sector = 0, numerator = g - b;
    } else if (g == v) {
        sector = 2, numerator = b - r;
    } else {
        sector = 4, numerator = r - g;
    }
    // The numerator can be negative when red is largest: (1, 0, 0.5) gives -0.5 / 6, which fract
    // wraps to about 0.917.
    return {fract((numerator / range + sector) / 6), range / v, v};
}

std::array<double, 3> hsv_to_rgb(Hsv hsv) {
    auto channel = [&hsv](double k) {
        // A channel is full within a sixth of a turn of its own hue, zero beyond a third, and a
        // ramp between. For hue 0 the offsets 1, 2/3 and 1/3 give 1, 0 and 0, pure red.
        const double c = std::clamp(std::abs(fract(hsv.h + k) * 6 - 3) - 1, 0.0, 1.0);
        return hsv.v * (hsv.s * c + (1 - hsv.s));
    };
    return {channel(1), channel(2.0 / 3.0), channel(1.0 / 3.0)};
}

std::array<double, 3> linear_rgb_to_oklab(std::array<double, 3> c) {
    const double l = 0.4122214708 * c[0] + 0.5363325363 * c[1] + 0.0514459929 * c[2];
    const double m = 0.2119034982 * c[0] + 0.6806995451 * c[1] + 0.1073969566 * c[2];
    const double s = 0.0883024619 * c[0] + 0.2817188376 * c[1] + 0.6299787005 * c[2];
    // pow gives NaN for a negative base here, so l, m and s must not be negative. Each row above
    // sums to 1, so a grey makes all three equal: grey 0.125 has cube roots of 0.5 and comes out
    // as L = 0.5 with a and b near 0.
    const double l_ = std::pow(l, 1.0 / 3.0);
    const double m_ = std::pow(m, 1.0 / 3.0);
    const double s_ = std::pow(s, 1.0 / 3.0);
    return {
        0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_,
        1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_,
        0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_,
    };
}

std::array<double, 3> oklab_to_linear_rgb(std::array<double, 3> lab) {
    const double l_ = lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2];
    const double m_ = lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2];
    const double s_ = lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2];
    // Cubing undoes the cube roots and keeps the sign, so channels of the result can be negative
    // or above 1; blend_oklab clamps them.
    const double l = l_ * l_ * l_;
    const double m = m_ * m_ * m_;
    const double s = s_ * s_ * s_;
    return {
        4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
        -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
        -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s,
    };
}

}  // namespace color_gradient
