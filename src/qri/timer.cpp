/*
 * Times frames with a replaceable tick counter, optionally paces them, and publishes figures once
 * a window has lasted a second. frame_timer_init must run first, since it supplies the tick length
 * and the starting counter. Each update then records a sample, waits if a limit is set, advances
 * the totals and tests the window. The sample and the minimum and maximum are taken before the
 * wait, while the delta and the average include it.
 */
#include "qri/timer.hpp"

#include <SDL.h>

#include <algorithm>

namespace qri {

void samples_add(std::vector<Frame_Sample>& history, std::vector<Frame_Sample>& by_duration, Frame_Sample sample) {
    // The binary search needs by_duration to be sorted already, and inserting at its result keeps
    // it so.
    auto at = std::lower_bound(by_duration.begin(), by_duration.end(), sample.duration,
                               [](const Frame_Sample& s, double d) { return s.duration < d; });
    by_duration.insert(at, sample);
    history.push_back(sample);
    if (history.front().time < sample.time - 5.0) {
        const Frame_Sample old = history.front();
        history.erase(history.begin());
        // Exact comparison of doubles works because both lists hold copies of the same sample.
        auto same = std::find_if(by_duration.begin(), by_duration.end(), [&](const Frame_Sample& s) {
            return s.time == old.time && s.duration == old.duration;
        });
        if (same != by_duration.end()) by_duration.erase(same);
    }
}

Clock sdl_clock() {
    return {[] { return static_cast<uint64_t>(SDL_GetPerformanceCounter()); },
            [] { return static_cast<uint64_t>(SDL_GetPerformanceFrequency()); },
            [](uint32_t ms) { SDL_Delay(ms); }};
}

void frame_timer_init(Frame_Timer& timer, const Clock& clock) {
    timer.frequency = clock.frequency();
    timer.seconds_per_tick = 1.0 / static_cast<double>(timer.frequency);
    timer.last_counter = clock.counter();
    timer.frame_limit = -1.0f;
}

bool frame_timer_update(Frame_Timer& t, const Clock& clock) {
    t.window_frames += 1;
    t.frame_count += 1;
    // Deadlines count from the window's start, so one late frame does not shift the later ones:
    // start 1000, limit 100, third frame gives 1300. Zero disables the wait below.
    t.deadline = t.frame_limit != -1.0f
                     ? t.window_start + static_cast<uint64_t>(static_cast<double>(t.frame_limit) *
                                                              static_cast<double>(t.window_frames))
                     : 0;
    t.now_counter = clock.counter();
    uint64_t ticks = t.now_counter - t.last_counter;
    t.window_ticks += static_cast<double>(ticks);

    const Frame_Sample sample{
        static_cast<double>(t.now_counter) * t.seconds_per_tick,
        (static_cast<double>(t.now_counter) * t.seconds_per_tick -
         static_cast<double>(t.last_counter) * t.seconds_per_tick) *
            1000.0};
    samples_add(t.frame_time_history, t.frame_time_window, sample);

    if (ticks <= t.min_ticks) t.min_ticks = ticks;
    if (ticks >= t.max_ticks) t.max_ticks = ticks;

    if (t.now_counter < t.deadline) {
        const uint64_t t0 = clock.counter();
        // Whole milliseconds, rounded down: 59,000 ticks left at 10,000,000 per second ask for 5
        // ms.
        clock.delay_ms(static_cast<uint32_t>((t.deadline - t.now_counter) * 1000 / t.frequency));
        t.now_counter = clock.counter();
        // Adds just the wait, as the ticks before it are already counted.
        t.window_ticks += static_cast<double>(t.now_counter - t0);
        ticks = t.now_counter - t.last_counter;
    }

    t.delta_seconds = static_cast<double>(ticks) * t.seconds_per_tick;
    t.elapsed_seconds += t.delta_seconds;
    // The next frame is measured from after the wait.
    t.last_counter = t.now_counter;

    if (t.now_counter - t.window_start < t.frequency) return false;
    t.frames_per_second = static_cast<uint32_t>(t.window_frames);
    t.average_frame_ms =
        static_cast<float>(t.window_ticks * t.seconds_per_tick * 1000.0 / static_cast<double>(t.window_frames));
    t.reported_min_ticks = t.min_ticks;
    t.reported_max_ticks = t.max_ticks;
    t.window_start = clock.counter();
    t.frequency = clock.frequency();
    t.seconds_per_tick = 1.0 / static_cast<double>(t.frequency);
    t.window_frames = 0;
    // Starts at one second's ticks so that any shorter frame lowers it.
    t.min_ticks = t.frequency;
    t.max_ticks = 0;
    t.window_ticks = 0;
    return true;
}

void frame_timer_fini(Frame_Timer& timer) {
    // Swapping with an empty vector releases the storage, which clear() would keep.
    std::vector<Frame_Sample>().swap(timer.frame_time_history);
    std::vector<Frame_Sample>().swap(timer.frame_time_window);
}

}  // namespace qri
