// GPU telemetry: the sources, their fallback and the poll cadence.

#include "qri/device_info.hpp"
#include "support/child.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
namespace device_info_test {

using namespace qri;

class Telemetry : public ::testing::Test {
protected:
    pyr_test::Log_Capture logs;
    qts::Context tasks;
    Device_Info info;
    void SetUp() override { qts::init(tasks, {}); }
    void TearDown() override {
        device_info_fini(info);
        qts::fini(tasks);
    }
};

// Without the management library (this machine has none unless a test
// points LD_LIBRARY_PATH at the fake) the "nvml" source fails with its
// warning and the fallback queues no poll.
TEST_F(Telemetry, WithoutTheLibraryNullIsInstalledAndNothingIsPolled) {
    if (const char* p = std::getenv("LD_LIBRARY_PATH"); p && std::string_view(p).find("fake_nvml") != std::string_view::npos)
        GTEST_SKIP();
    EXPECT_FALSE(device_info_init(info, &tasks, "nvml"));
    EXPECT_TRUE(logs.has("Could not load device info backend: nvml"));
    EXPECT_EQ(info.backend, nullptr);
    EXPECT_TRUE(device_info_init(info, &tasks, "null"));
    EXPECT_TRUE(logs.has("Loaded device info backend: null"));
    EXPECT_FALSE(device_info_poll(info, int64_t{1} << 60));
    EXPECT_FALSE(device_info_init(info, &tasks, "cuda"));
    EXPECT_TRUE(logs.has("Unknown device info backend: cuda"));
}

std::atomic<int> g_polls{0};
std::atomic<bool> g_gate{true};  // a poll waits while it is closed
const Device_Info_Backend COUNTING = {
    "counting", [](void** s) { return *s = nullptr, true; }, [](void*) {},
    [](void*, Device_Telemetry& t) {
        while (!g_gate) std::this_thread::yield();
        t = {};
        t.fan_speed = static_cast<uint64_t>(++g_polls);
        t.flags = TELEMETRY_FAN_SPEED;
    }};

// Waits for the outstanding poll the way tear-down does.
void settle(Device_Info& info) {
    qts::mutex_lock(info.event.mutex);
    while (info.polling.load()) qts::event_wait(info.event);
    qts::mutex_unlock(info.event.mutex);
}

TEST_F(Telemetry, PollIsQueuedOnlyAfterStrictlyMoreThanAHundredMilliseconds) {
    info.task_system = &tasks;
    info.event.ctx = &tasks;
    info.backend = &COUNTING;
    g_polls = 0;
    g_gate = false;
    const int64_t t0 = 5'000'000'000;
    EXPECT_TRUE(device_info_poll(info, t0));  // the first frame polls at once
    EXPECT_FALSE(device_info_poll(info, t0 + 200'000'000));  // still outstanding
    g_gate = true;
    settle(info);
    EXPECT_EQ(device_info_telemetry(info).fan_speed, 1u);
    EXPECT_FALSE(device_info_poll(info, t0 + 40'000'000));
    EXPECT_FALSE(device_info_poll(info, t0 + 100'000'000));
    EXPECT_TRUE(device_info_poll(info, t0 + 100'000'001));
    settle(info);
    // Frames 40 ms apart: the next poll goes at +120 ms after the last.
    int64_t last = t0 + 100'000'001;
    const int64_t end = last + 240'000'000;
    int queued = 0;
    for (int64_t t = last + 40'000'000; t <= end; t += 40'000'000)
        if (device_info_poll(info, t)) {
            ++queued;
            EXPECT_EQ(t - last, 120'000'000);
            settle(info);
            last = t;
        }
    EXPECT_EQ(queued, 2);  // at +120 and +240 ms
    EXPECT_EQ(g_polls.load(), 4);
    info.backend = nullptr;
}

// Runs in a child whose LD_LIBRARY_PATH finds the fake library.
TEST_F(Telemetry, DISABLED_ThroughTheLibrary) {
    ASSERT_TRUE(device_info_init(info, &tasks, "nvml"));
    ASSERT_TRUE(device_info_poll(info, int64_t{1} << 40));
    qts::mutex_lock(info.event.mutex);
    while (info.polling.load()) qts::event_wait(info.event);
    qts::mutex_unlock(info.event.mutex);
    const Device_Telemetry t = device_info_telemetry(info);
    EXPECT_STREQ(t.bus_id.data(), "0000:01:00.0");
    EXPECT_STREQ(t.name.data(), "Fake GPU 9000");
    EXPECT_EQ(t.static_flags, 0x3Fu);
    EXPECT_EQ(t.max_pcie_generation, 4u);
    EXPECT_EQ(t.shutdown_temperature, 98u);
    EXPECT_EQ(t.slowdown_temperature, 93u);
    EXPECT_EQ(t.clock, 1700u);      // the larger of graphics and SM
    EXPECT_EQ(t.max_clock, 2100u);  // of the SM domain it came from
    EXPECT_EQ(t.memory_clock, 7000u);
    EXPECT_EQ(t.memory_used_percent, 25u);
    EXPECT_EQ(t.memory_flags, 0x3Fu);
    EXPECT_EQ(t.utilization, 0u);
    EXPECT_EQ(t.flags & TELEMETRY_UTILIZATION, 0u);
    EXPECT_EQ(t.flags, 0x7FFu & ~uint32_t{TELEMETRY_UTILIZATION});
    EXPECT_EQ(t.pcie_rx, 100u);
    EXPECT_EQ(t.pcie_tx, 200u);
    EXPECT_EQ(t.power_limit, 250000u);
    for (const auto& line : logs.lines) std::printf("log: %s\n", line.c_str());
}

TEST(Telemetry_Library, LoadedFromTheLibraryPath) {
    struct Case {
        std::string variant;
        size_t link_errors;
    };
    for (const Case& c : {Case{"full", 0}, Case{"no_v3", 1}}) {
        SCOPED_TRACE(c.variant);
        pyr_test::Temp_Dir tmp;
        const auto r = pyr_test::run_self("Telemetry.DISABLED_ThroughTheLibrary",
                                          {"LD_LIBRARY_PATH=" + std::string(QRI_FAKE_NVML_DIR) + c.variant},
                                          tmp / "out.txt");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("log: Loaded device info backend: nvml"), std::string::npos) << r.output;
        size_t errors = 0;
        for (size_t at = r.output.find("log: Failed to link symbol: "); at != std::string::npos;
             at = r.output.find("log: Failed to link symbol: ", at + 1))
            ++errors;
        EXPECT_EQ(errors, c.link_errors) << r.output;
        if (c.link_errors) {
            EXPECT_NE(r.output.find("Failed to link symbol: nvmlDeviceGetPciInfo_v3\n"), std::string::npos);
        }
    }
}

}  // namespace device_info_test
}  // namespace
