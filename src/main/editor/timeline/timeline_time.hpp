#pragma once
// How the timeline turns seconds into frames and back, and how many
// decimals a time in seconds shows. Times are kept in seconds; a rate of 1
// or less (also 0 or a negative one) counts one frame per second, so no
// conversion ever divides by zero.

#include <algorithm>
#include <cmath>

namespace pyrelith::timeline_time {

inline double frames_from_seconds(double seconds, double rate) { return std::round(seconds * rate); }

inline double seconds_from_frames(double frames, double rate) { return frames / std::max(rate, 1.0); }

// The format of a time in seconds that shows fewer decimals as it grows.
inline const char* adaptive_seconds_format(double seconds) {
    if (seconds >= 10000) return "%.0f";
    if (seconds >= 1000) return "%.1f";
    if (seconds >= 100) return "%.2f";
    return "%.3f";
}

// Time boxes accept 0 ... 1,000,000 (seconds or frames) typed; a stored
// time past that is shown as it is.
inline constexpr double time_box_max = 1000000;

}  // namespace pyrelith::timeline_time
