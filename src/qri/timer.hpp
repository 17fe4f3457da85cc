#pragma once
// The frame timer: performance-counter time of each frame, the one-second
// window whose end drives the bandwidth roll-over, and the samples of the
// last five seconds kept in arrival order and sorted by duration, so any
// percentile is a direct index.

#include <cstdint>
#include <vector>

namespace qri {

struct Frame_Sample {
    double time = 0;      // seconds since the counter's origin
    double duration = 0;  // milliseconds
};

struct Frame_Timer {
    uint64_t frequency = 0;
    double seconds_per_tick = 0;
    float frame_limit = 0;  // ticks per frame; -1 = no pacing
    uint64_t window_start = 0;
    uint64_t window_frames = 0;
    uint64_t frame_count = 0;
    uint64_t min_ticks = 0;
    uint64_t max_ticks = 0;
    double window_ticks = 0;
    double delta_seconds = 0;
    double elapsed_seconds = 0;
    uint64_t last_counter = 0;
    uint64_t now_counter = 0;
    uint64_t deadline = 0;
    uint64_t reported_min_ticks = 0;
    uint64_t reported_max_ticks = 0;
    float average_frame_ms = 0;
    uint32_t frames_per_second = 0;
    std::vector<Frame_Sample> frame_time_history;  // arrival order
    std::vector<Frame_Sample> frame_time_window;   // by duration, ascending
};

// What the timer reads of the clock; tests substitute their own.
struct Clock {
    uint64_t (*counter)() = nullptr;
    uint64_t (*frequency)() = nullptr;
    void (*delay_ms)(uint32_t ms) = nullptr;
};
// SDL's performance counter and delay.
Clock sdl_clock();

// Adds a sample to both lists (arrival order; by duration, before equal
// durations); a sample older than five seconds leaves, one per added sample.
void samples_add(std::vector<Frame_Sample>& history, std::vector<Frame_Sample>& by_duration, Frame_Sample sample);

void frame_timer_init(Frame_Timer& timer, const Clock& clock = sdl_clock());
// One frame's timing; true when the one-second window ended this frame.
bool frame_timer_update(Frame_Timer& timer, const Clock& clock = sdl_clock());
void frame_timer_fini(Frame_Timer& timer);

}  // namespace qri
