#pragma once
// The copies of the Simulation and Scene nodes' settings into the
// simulator's records, each converted by its line of
// nodes/solver_settings.hpp or nodes/render_settings.hpp, and the
// conversions those lines are written with.

#include "graph/values.hpp"
#include "pyrelith_simulator/gpu/settings_lists.hpp"
#include "pyrelith_simulator/gpu/types_enums.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace pyrelith_simulator {

// The conversions the lists' `convert` expressions are written with.
namespace setting_units {

inline float to_f32(double v) { return static_cast<float>(v); }
inline f32x3 to_f32x3(const std::array<double, 3>& v) { return {to_f32(v[0]), to_f32(v[1]), to_f32(v[2])}; }
inline f32x3 to_f32x3(const graph::Color_Rgb& c) { return {to_f32(c.r), to_f32(c.g), to_f32(c.b)}; }

// A percentage as a fraction.
inline float percent(double v) { return static_cast<float>(v * 0.01); }

// A count as the whole number its value truncates to, held inside the int64
// range first: a value typed or read as 1e308 would make the conversion
// undefined. A NaN counts as 0.
inline int64_t whole(double v) { return std::isnan(v) ? 0 : static_cast<int64_t>(std::clamp(v, -0x1p62, 0x1p62)); }
// A solver count, whatever the node holds (automation and bounds overrides
// reach past the row's limits): none below 0, at most what a frame affords.
inline int64_t count(double v, double most) {
    return std::min(std::max(whole(v), int64_t{0}), static_cast<int64_t>(most));
}
inline std::array<int64_t, 3> whole3(const std::array<graph::Integer, 3>& v) {
    return {whole(v[0].value), whole(v[1].value), whole(v[2].value)};
}

// The nearest whole number, halves away from zero.
inline int64_t round_half_away(double v) { return static_cast<int64_t>(std::llround(v)); }
inline int32_t rounded(const graph::Integer& v) { return static_cast<int32_t>(std::llround(v.value)); }

// 1 / x, with x held away from zero (keeping its sign) so that the result
// stays finite: a zero width or size gives a hard step, not an infinity.
inline float guarded_reciprocal(float x) {
    constexpr float least = 1e-6f;
    if (!(std::fabs(x) >= least)) x = std::signbit(x) ? -least : least;
    return 1.0f / x;
}

// `v` when it is a positive number, otherwise `otherwise`.
inline float positive_or(double v, float otherwise) {
    return v > 0 && std::isfinite(v) ? static_cast<float>(v) : otherwise;
}

// A loss of `percent` per second as the factor to keep per step of `dt`
// seconds, in single precision.
inline float per_step(double percent, float dt) { return std::pow(1.0f - static_cast<float>(percent) * 0.01f, dt); }

// The unit direction the wind blows along: the direction scaled by the
// speed (a negative speed turns it round), or none without a wind.
inline f32x3 wind_heading(const std::array<double, 3>& direction, double speed) {
    const std::array<double, 3> wind{speed * direction[0], speed * direction[1], speed * direction[2]};
    const double length = std::sqrt(wind[0] * wind[0] + wind[1] * wind[1] + wind[2] * wind[2]);
    if (!(length > 0)) return {};
    return {to_f32(wind[0] / length), to_f32(wind[1] / length), to_f32(wind[2] / length)};
}

// Particles in one trail: 1 for the first size, then 4, 8 ... 1024.
inline int64_t trail_group(Particles_Trail_Size size) {
    const int s = std::min<int>(static_cast<int>(size), 9);
    return s == 0 ? 1 : int64_t{2} << s;
}
// Steps between a trail's particles: 1, 2, 4 ... 32.
inline int64_t trail_folding(nodes::Particles_Trail_Folding folding) {
    return int64_t{1} << std::min<int>(static_cast<int>(folding), 5);
}

}  // namespace setting_units

// record.field = convert(source.name) for every setting of LIST that has a
// record field. The conversions may read the record's value before the copy
// (`r`) and whatever the caller has in scope under the names the list
// documents (`node`, `dt`).
#define PYS_COPY_SETTING(at, name, row, type, field, convert, ...)                                                \
    static_assert(std::is_same_v<decltype(pys_record.field), type>, "the record holds " #field " as " #type);     \
    pys_record.field = [&]([[maybe_unused]] const auto& v, [[maybe_unused]] const type& r) -> type {               \
        using namespace ::pyrelith_simulator::setting_units;                                                      \
        return convert;                                                                                           \
    }(pys_source.name, pys_record.field);
#define PYS_COPY_SETTINGS(LIST, record, source)                                                                    \
    do {                                                                                                          \
        auto& pys_record = (record);                                                                              \
        const auto& pys_source = (source);                                                                        \
        LIST(PYS_COPY_SETTING, PYS_NO_SETTING)                                                                    \
    } while (false)

}  // namespace pyrelith_simulator
