#pragma once
// The render interface's counters. Each keeps the running value and the
// value of the previous frame (of the previous second for the two rates);
// `execute` rolls them over at the end of every frame.

#include <array>
#include <cstdint>

namespace qri {

struct Counter {
    uint64_t current = 0;
    uint64_t last = 0;
};

struct Statistics {
    // Per-frame counts: last = current, current = 0 at the end of each frame.
    Counter initializations, uploads, downloads, destructions, dispatches, draws, blits, clears, replays, records,
        vertices, lines, points, triangles, upload_bytes, download_bytes, command_bytes;
    // Gauges of bytes in use: last = current, current kept.
    std::array<Counter, 4> texture_bytes;  // by Texture_Kind
    Counter target_bytes, buffer_bytes, heap_bytes;
    // Bytes per second, summed over the frame timer's one-second window.
    Counter upload_bandwidth, download_bandwidth;
};

// The end-of-frame roll-over; `window_ended` when the frame timer's
// one-second window closed this frame.
void statistics_roll_over(Statistics& s, bool window_ended);

}  // namespace qri
