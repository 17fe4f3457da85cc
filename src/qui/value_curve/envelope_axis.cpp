#include "qui/value_curve/envelope_axis.hpp"

#include <cmath>

namespace qui_value_curve {

Axis_Ticks envelope_axis_ticks(double duration) {
    if (!std::isfinite(duration) || !(duration > 0)) return {};
    constexpr double max_steps = 16;
    constexpr double mantissas[] = {1, 2, 5};
    // Ends within about 3 x 309 rounds: a decade past the largest double
    // is infinite and passes any finite duration.
    for (double decade = 1;; decade *= 10)
        for (double m : mantissas) {
            const double step = m * decade;
            if (step * max_steps >= duration) return {step, static_cast<int64_t>(std::floor(duration / step)) + 1};
        }
}

}  // namespace qui_value_curve
