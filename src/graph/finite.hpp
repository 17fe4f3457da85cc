#pragma once
// Numbers read from files. A number that is not finite (NaN or an infinity)
// spreads through every evaluation it enters and never leaves again, so each
// number a reader takes from a file passes one check: a number that is not
// finite is refused (what it would have set keeps its default) and counted,
// and the read warns once for the whole file.

#include "qts/log.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace graph {

struct Metadata_Handler;

inline bool all_finite(std::span<const double> values) {
    return std::all_of(values.begin(), values.end(), [](double x) { return std::isfinite(x); });
}

// What one read refused: how many numbers, and what the first one was.
struct Non_Finite_Tally {
    uint64_t count = 0;
    std::string first;

    void refuse(std::string_view what) {
        if (count++ == 0) first = std::string(what);
    }
    // One warning for everything refused (none when nothing was); then empty.
    void log_once(std::string_view source) {
        if (count == 0) return;
        if (count == 1)
            qts::log_warn("{}: {} was not finite; its default was kept", source, first);
        else
            qts::log_warn("{}: {} was not finite; its default was kept (and {} more numbers that were not finite)",
                          source, first, count - 1);
        *this = {};
    }
};

// Two parallel arrays read from a file (the positions and values of a
// curve's points): a point that is not finite in either is dropped from both,
// and so is a number that is not finite in the longer array's tail. Returns
// how many points and numbers were dropped.
inline size_t drop_non_finite_points(std::vector<double>& a, std::vector<double>& b) {
    const size_t pairs = std::min(a.size(), b.size());
    size_t kept = 0, dropped = 0;
    for (size_t i = 0; i < pairs; ++i) {
        if (!std::isfinite(a[i]) || !std::isfinite(b[i])) {
            ++dropped;
            continue;
        }
        a[kept] = a[i];
        b[kept] = b[i];
        ++kept;
    }
    for (std::vector<double>* v : {&a, &b}) {
        size_t out = kept;
        for (size_t i = pairs; i < v->size(); ++i) {
            if (std::isfinite((*v)[i]))
                (*v)[out++] = (*v)[i];
            else
                ++dropped;
        }
        v->resize(out);
    }
    return dropped;
}

// Positions and sizes of nodes, groups and notes read from a file are held
// to what the editor can draw and scroll to: +-10^7 units (2 x 10^7 pixels
// at the largest zoom); a NaN reads as 0.
inline constexpr double canvas_limit = 1e7;
inline void hold_to_canvas(std::array<double, 2>& v) {
    for (double& x : v) x = std::isnan(x) ? 0.0 : std::clamp(x, -canvas_limit, canvas_limit);
}

// For node types' read_metadata: counts a refused number into the read's
// tally, when the handler carries one.
void refuse_non_finite(Metadata_Handler* handler, std::string_view what);

}  // namespace graph
