#pragma once
// The seconds axis under an envelope preview: which whole-second ticks to
// draw for a preview lasting `duration` seconds. One tick a second would
// mean a billion ticks for an envelope whose attack alone lasts 1e9 s, so
// longer previews tick every 2, 5, 10, 20, 50 ... seconds, whichever first
// keeps the axis at 17 ticks or fewer (0 s and at most 16 steps).

#include <cstdint>

namespace qui_value_curve {

struct Axis_Ticks {
    double step = 1;    // seconds between ticks; tick n is at n x step
    int64_t count = 1;  // ticks from 0 s up to the last at or before the end
};

// A duration that is not a positive finite number has the 0 s tick only.
Axis_Ticks envelope_axis_ticks(double duration);

}  // namespace qui_value_curve
