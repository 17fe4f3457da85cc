/*
 * Closes a frame by copying running values into `last`, with the bandwidth rates fed from the byte
 * counts before those are reset.
 */
#include "qri/statistics.hpp"

namespace qri {

void statistics_roll_over(Statistics& s, bool window_ended) {
    // The ended window is stored before this frame's bytes are added, so they open the next one:
    // 900 gathered plus a frame of 100 gives last 900, current 100.
    if (window_ended) {
        for (Counter* rate : {&s.upload_bandwidth, &s.download_bandwidth}) {
            rate->last = rate->current;
            rate->current = 0;
        }
    }
    s.upload_bandwidth.current += s.upload_bytes.current;
    s.download_bandwidth.current += s.download_bytes.current;
    for (Counter* c : {&s.initializations, &s.uploads, &s.downloads, &s.destructions, &s.dispatches, &s.draws,
                       &s.blits, &s.clears, &s.replays, &s.records, &s.vertices, &s.lines, &s.points, &s.triangles,
                       &s.upload_bytes, &s.download_bytes, &s.command_bytes}) {
        c->last = c->current;
        c->current = 0;
    }
    for (Counter& c : s.texture_bytes) c.last = c.current;
    for (Counter* c : {&s.target_bytes, &s.buffer_bytes, &s.heap_bytes}) c->last = c->current;
}

}  // namespace qri
