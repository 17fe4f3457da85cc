// The frame timer's one-second window and five-second samples, and the
// statistics' end-of-frame roll-over.

#include "qri/statistics.hpp"
#include "qri/timer.hpp"

#include <gtest/gtest.h>

namespace {
namespace timer_test {

uint64_t g_now = 0;
int g_delays = 0;
const qri::Clock FAKE = {[] { return g_now; }, [] { return uint64_t{1000}; }, [](uint32_t) { ++g_delays; }};

TEST(Frame_Timer, WindowEndsAfterASecondAndSamplesCoverFiveSeconds) {
    g_now = 0;
    g_delays = 0;
    qri::Frame_Timer t;
    qri::frame_timer_init(t, FAKE);
    EXPECT_EQ(t.frame_limit, -1.0f);
    // Frames of 100, 300, 200 and 400 ticks (ms at 1000 ticks per second).
    const uint64_t lengths[] = {100, 300, 200, 400};
    std::vector<bool> ended;
    for (uint64_t l : lengths) {
        g_now += l;
        ended.push_back(qri::frame_timer_update(t, FAKE));
        EXPECT_EQ(t.deadline, 0u);
    }
    EXPECT_EQ(ended, (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(g_delays, 0);  // no pacing without a frame limit
    EXPECT_EQ(t.frames_per_second, 4u);
    EXPECT_FLOAT_EQ(t.average_frame_ms, 250.0f);
    EXPECT_EQ(t.reported_max_ticks, 400u);
    EXPECT_EQ(t.window_frames, 0u);
    EXPECT_EQ(t.min_ticks, 1000u);
    EXPECT_DOUBLE_EQ(t.elapsed_seconds, 1.0);
    const double sorted[] = {100, 200, 300, 400};
    ASSERT_EQ(t.frame_time_window.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(t.frame_time_window[i].duration, sorted[i], 1e-6);

    // Five seconds on, the oldest samples leave one per frame.
    for (int i = 0; i < 60; ++i) {
        g_now += 100;
        qri::frame_timer_update(t, FAKE);
    }
    EXPECT_EQ(t.frame_time_history.size(), t.frame_time_window.size());
    EXPECT_GE(t.frame_time_history.front().time, static_cast<double>(g_now) / 1000 - 5.0 - 1e-9);
    EXPECT_NEAR(t.frame_time_window.back().duration, 100.0, 1e-6);  // the long early frames are gone
    qri::frame_timer_fini(t);
}

TEST(Statistics, RollOverByGroup) {
    qri::Statistics s;
    s.draws.current = 5;
    s.upload_bytes.current = 1000;
    s.buffer_bytes.current = 4096;
    s.texture_bytes[1].current = 64;
    qri::statistics_roll_over(s, false);
    EXPECT_EQ(s.draws.last, 5u);
    EXPECT_EQ(s.draws.current, 0u);
    EXPECT_EQ(s.buffer_bytes.last, 4096u);
    EXPECT_EQ(s.buffer_bytes.current, 4096u);
    EXPECT_EQ(s.texture_bytes[1].last, 64u);
    EXPECT_EQ(s.upload_bandwidth.current, 1000u);
    s.upload_bytes.current = 500;
    qri::statistics_roll_over(s, true);  // the second's total moves to last before this frame's bytes count
    EXPECT_EQ(s.upload_bandwidth.last, 1000u);
    EXPECT_EQ(s.upload_bandwidth.current, 500u);
}

}  // namespace timer_test
}  // namespace
