#pragma once
// GPU telemetry: clocks, load, memory, PCIe link, fan, temperature and power
// from a source chosen at start-up ("nvml" for NVIDIA GPUs, else "null"),
// polled in the background on the task system at most every 100 ms and never
// twice at once. The latest values are kept under the event's mutex.

#include "qts/qts.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace qri {

struct Device_Telemetry {
    std::array<char, 128> bus_id{};  // zero-terminated
    std::array<char, 128> name{};
    uint64_t max_pcie_generation = 0, max_pcie_width = 0;
    uint64_t shutdown_temperature = 0, slowdown_temperature = 0;
    uint32_t static_flags = 0;  // bit per field above, in order
    uint64_t clock = 0, max_clock = 0, utilization = 0;
    uint64_t memory_total = 0, memory_free = 0, memory_used = 0, memory_used_percent = 0;
    uint64_t memory_clock = 0, max_memory_clock = 0;
    uint32_t memory_flags = 0;
    uint64_t pcie_generation = 0, pcie_width = 0, pcie_rx = 0, pcie_tx = 0;
    uint64_t fan_speed = 0, temperature = 0, power_usage = 0, power_limit = 0;
    uint32_t flags = 0;
};

enum Static_Flag : uint32_t {
    STATIC_BUS_ID = 1u << 0,
    STATIC_NAME = 1u << 1,
    STATIC_MAX_PCIE_GENERATION = 1u << 2,
    STATIC_MAX_PCIE_WIDTH = 1u << 3,
    STATIC_SHUTDOWN_TEMPERATURE = 1u << 4,
    STATIC_SLOWDOWN_TEMPERATURE = 1u << 5,
};
enum Memory_Flag : uint32_t {
    MEMORY_TOTAL = 1u << 0,
    MEMORY_FREE = 1u << 1,
    MEMORY_USED = 1u << 2,
    MEMORY_USED_PERCENT = 1u << 3,
    MEMORY_CLOCK = 1u << 4,
    MEMORY_MAX_CLOCK = 1u << 5,
};
enum Telemetry_Flag : uint32_t {
    TELEMETRY_CLOCK = 1u << 0,
    TELEMETRY_MAX_CLOCK = 1u << 1,
    TELEMETRY_UTILIZATION = 1u << 2,
    TELEMETRY_PCIE_GENERATION = 1u << 3,
    TELEMETRY_PCIE_WIDTH = 1u << 4,
    TELEMETRY_PCIE_RX = 1u << 5,
    TELEMETRY_PCIE_TX = 1u << 6,
    TELEMETRY_FAN_SPEED = 1u << 7,
    TELEMETRY_TEMPERATURE = 1u << 8,
    TELEMETRY_POWER_USAGE = 1u << 9,
    TELEMETRY_POWER_LIMIT = 1u << 10,
};

struct Device_Info_Backend {
    std::string_view name;
    bool (*init)(void** state);
    void (*fini)(void* state);
    void (*poll)(void* state, Device_Telemetry& out);
};

extern const Device_Info_Backend DEVICE_INFO_BACKEND_NULL;
extern const Device_Info_Backend DEVICE_INFO_BACKEND_NVML;

struct Device_Info {
    qts::Context* task_system = nullptr;
    void* state = nullptr;
    const Device_Info_Backend* backend = nullptr;
    std::atomic<bool> polling{false};
    qts::Event event;  // its mutex guards `telemetry`
    Device_Telemetry telemetry;
    int64_t last_poll = 0;  // realtime ns at which the last poll was queued
};

// Installs the source named "null" or "nvml"; false (with a log line) when
// the name is unknown or the source cannot start.
bool device_info_init(Device_Info& info, qts::Context* tasks, std::string_view name);
// Once per frame: queues a poll when strictly more than 100 ms have passed
// since the last one was queued and none is outstanding. True when queued.
bool device_info_poll(Device_Info& info, int64_t now_ns);
// Waits for a running poll, then stops the source.
void device_info_fini(Device_Info& info);
// A copy of the latest values.
Device_Telemetry device_info_telemetry(Device_Info& info);

}  // namespace qri
