/*
 * Runs the chosen telemetry source through its table of init, poll and fini functions.
 * device_info_poll claims the `polling` flag and queues poll_job, which reads into a local record,
 * then publishes it and clears the flag under the event's mutex. device_info_fini waits for that
 * flag before it stops the source, so the source's state outlives the job that uses it.
 */
#include "qri/device_info.hpp"

namespace qri {

namespace {

bool null_init(void** state) {
    *state = nullptr;
    return true;
}
void null_fini(void*) {}
void null_poll(void*, Device_Telemetry& out) { out = {}; }

void poll_job(void* data, int64_t) {
    auto& info = *static_cast<Device_Info*>(data);
    Device_Telemetry fresh;
    // The source is read before the lock is taken, so a slow read does not hold up
    // device_info_telemetry.
    info.backend->poll(info.state, fresh);
    qts::mutex_lock(info.event.mutex);
    info.telemetry = fresh;
    info.polling.exchange(false);
    qts::event_signal_pop(info.event);
}

}  // namespace

const Device_Info_Backend DEVICE_INFO_BACKEND_NULL = {"null", null_init, null_fini, null_poll};

bool device_info_init(Device_Info& info, qts::Context* tasks, std::string_view name) {
    info.task_system = tasks;
    info.event.ctx = tasks;
    const Device_Info_Backend* backend = nullptr;
    if (name == DEVICE_INFO_BACKEND_NULL.name)
        backend = &DEVICE_INFO_BACKEND_NULL;
    else if (name == DEVICE_INFO_BACKEND_NVML.name)
        backend = &DEVICE_INFO_BACKEND_NVML;
    if (!backend) {
        qts::log_error("Unknown device info backend: {}", name);
        return false;
    }
    info.polling.store(false);
    void* state = nullptr;
    if (!backend->init(&state)) {
        qts::log_warn("Could not load device info backend: {}", name);
        info.state = nullptr;
        info.backend = nullptr;
        return false;
    }
    qts::log_debug("Loaded device info backend: {}", name);
    info.backend = backend;
    info.state = state;
    return true;
}

bool device_info_poll(Device_Info& info, int64_t now_ns) {
    if (!info.backend || info.backend == &DEVICE_INFO_BACKEND_NULL || !info.task_system) return false;
    // A gap of exactly 100,000,000 ns is still refused. This test comes before the exchange
    // because a return after claiming the flag would leave it set with no job to clear it.
    if (now_ns - info.last_poll <= 100'000'000) return false;
    if (info.polling.exchange(true)) return false;
    info.last_poll = now_ns;
    qts::queue(*info.task_system, poll_job, &info);
    return true;
}

void device_info_fini(Device_Info& info) {
    if (info.event.ctx) {
        qts::mutex_lock(info.event.mutex);
        while (info.polling.load()) qts::event_wait(info.event);
        qts::mutex_unlock(info.event.mutex);
    }
    if (info.backend) info.backend->fini(info.state);
    info.backend = nullptr;
    info.state = nullptr;
}

Device_Telemetry device_info_telemetry(Device_Info& info) {
    auto lock = qts::mutex_guard(info.event.mutex);
    return info.telemetry;
}

}  // namespace qri
