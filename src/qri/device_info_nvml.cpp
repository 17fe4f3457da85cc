// The "nvml" telemetry source. The management library is loaded at run time
// with dlopen, never linked, so the program starts on machines without it;
// the entry points are declared here from the library's published C
// interface, only the ones this source calls.

#include "qri/device_info.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qri {

namespace {

using Status = int;  // 0 is success
using Handle = void*;

// The library fills this record and the memory record below through plain pointers, so the order
// and width of the fields must match its C interface.
struct Nvml_Utilization {
    unsigned int gpu;
    unsigned int memory;
};
struct Nvml_Memory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
// Large enough for every version of the PCI information record; the bus id
// text is at its start.
struct Nvml_Pci_Info {
    char bytes[256];
};

enum : int { CLOCK_GRAPHICS = 0, CLOCK_SM = 1, CLOCK_MEM = 2 };
enum : int { THRESHOLD_SHUTDOWN = 0, THRESHOLD_SLOWDOWN = 1 };
enum : int { PCIE_TX = 0, PCIE_RX = 1 };
enum : int { SENSOR_GPU = 0 };

struct Nvml_Device {
    Device_Telemetry t;
    Handle handle = nullptr;
};

struct Nvml {
    Status (*init)();
    Status (*shutdown)();
    Status (*device_count)(unsigned int*);
    Status (*device_handle)(unsigned int, Handle*);
    const char* (*error_text)(Status);
    Status (*name)(Handle, char*, unsigned int);
    Status (*pci_info)(Handle, Nvml_Pci_Info*);
    Status (*max_link_generation)(Handle, unsigned int*);
    Status (*max_link_width)(Handle, unsigned int*);
    Status (*temperature_threshold)(Handle, int, unsigned int*);
    Status (*clock)(Handle, int, unsigned int*);
    Status (*max_clock)(Handle, int, unsigned int*);
    Status (*utilization)(Handle, Nvml_Utilization*);
    Status (*memory)(Handle, Nvml_Memory*);
    Status (*link_generation)(Handle, unsigned int*);
    Status (*link_width)(Handle, unsigned int*);
    Status (*throughput)(Handle, int, unsigned int*);
    Status (*fan)(Handle, unsigned int*);
    Status (*temperature)(Handle, int, unsigned int*);
    Status (*power)(Handle, unsigned int*);
    Status (*power_limit)(Handle, unsigned int*);
    Status (*graphics_processes)(Handle, unsigned int*, void*);
    Status (*compute_processes)(Handle, unsigned int*, void*);
    Status (*process_utilization)(Handle, void*, unsigned int*, unsigned long long);
    void* library = nullptr;
    std::vector<Nvml_Device> devices;
};

// Looks one symbol up into `destination`; logs and fails when it is missing.
template <class F>
bool link(void* library, const char* name, F& destination) {
    // `destination` is written only when the symbol is found, so link_any can try the next name on
    // the same pointer.
    void* symbol = dlsym(library, name);
    if (!symbol) {
        qts::log_error("Failed to link symbol: {}\n", name);
        return false;
    }
    destination = reinterpret_cast<F>(symbol);
    return true;
}

// The first of `names` the library exports; each missing one is logged.
template <class F>
bool link_any(void* library, std::initializer_list<const char*> names, F& destination) {
    // The names are tried in order and the first hit ends the search: with both nvmlInit_v2 and
    // nvmlInit exported, the first is taken and the second is not looked up.
    for (const char* name : names)
        if (link(library, name, destination)) return true;
    return false;
}

bool link_all(Nvml& n) {
    void* l = n.library;
    // The chain stops at the first symbol that cannot be found, and nvml_init then unloads the
    // library. One missing entry point therefore turns the whole source down, and in return the
    // code below can call these pointers without testing them.
    return link_any(l, {"nvmlInit_v2", "nvmlInit"}, n.init) && link(l, "nvmlShutdown", n.shutdown) &&
           link_any(l, {"nvmlDeviceGetCount_v2", "nvmlDeviceGetCount"}, n.device_count) &&
           link_any(l, {"nvmlDeviceGetHandleByIndex_v2", "nvmlDeviceGetHandleByIndex"}, n.device_handle) &&
           link(l, "nvmlErrorString", n.error_text) && link(l, "nvmlDeviceGetName", n.name) &&
           link_any(l, {"nvmlDeviceGetPciInfo_v3", "nvmlDeviceGetPciInfo_v2", "nvmlDeviceGetPciInfo"}, n.pci_info) &&
           link(l, "nvmlDeviceGetMaxPcieLinkGeneration", n.max_link_generation) &&
           link(l, "nvmlDeviceGetMaxPcieLinkWidth", n.max_link_width) &&
           link(l, "nvmlDeviceGetTemperatureThreshold", n.temperature_threshold) &&
           link(l, "nvmlDeviceGetClockInfo", n.clock) && link(l, "nvmlDeviceGetMaxClockInfo", n.max_clock) &&
           link(l, "nvmlDeviceGetUtilizationRates", n.utilization) &&
           link(l, "nvmlDeviceGetMemoryInfo", n.memory) &&
           link(l, "nvmlDeviceGetCurrPcieLinkGeneration", n.link_generation) &&
           link(l, "nvmlDeviceGetCurrPcieLinkWidth", n.link_width) &&
           link(l, "nvmlDeviceGetPcieThroughput", n.throughput) && link(l, "nvmlDeviceGetFanSpeed", n.fan) &&
           link(l, "nvmlDeviceGetTemperature", n.temperature) && link(l, "nvmlDeviceGetPowerUsage", n.power) &&
           link(l, "nvmlDeviceGetEnforcedPowerLimit", n.power_limit) &&
           link(l, "nvmlDeviceGetGraphicsRunningProcesses", n.graphics_processes) &&
           link(l, "nvmlDeviceGetComputeRunningProcesses", n.compute_processes) &&
           link(l, "nvmlDeviceGetProcessUtilization", n.process_utilization);
}

void copy_text(std::array<char, 128>& to, const char* from, size_t limit) {
    // strnlen bounds the read, so the source needs no terminator within `limit`. One byte is kept
    // for the closing zero: a text of 200 characters is cut to 127.
    const size_t n = std::min(strnlen(from, limit), to.size() - 1);
    std::memcpy(to.data(), from, n);
    to[n] = '\0';
}

// Writes `value` and sets `flag` only when the call succeeded.
template <class Call>
void query(uint64_t& value, uint32_t& flags, uint32_t flag, Call&& call) {
    // The library writes a 32-bit value while the record holds 64 bits, so the result passes
    // through a local. When the call fails the old value stays and the flag is not set, so a
    // reader has to look at the flag before the value.
    unsigned int v = 0;
    if (call(&v) != 0) return;
    value = v;
    flags |= flag;
}

void nvml_fini(void* state);

bool nvml_init(void** out) {
    auto* n = new Nvml();
    // The versioned name comes first because it is the one a driver installation provides; the
    // plain name is usually a link for developers. RTLD_LOCAL keeps the symbols out of the
    // program's global lookup, as they are reached through dlsym.
    n->library = dlopen("libnvidia-ml.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!n->library) n->library = dlopen("libnvidia-ml.so", RTLD_NOW | RTLD_LOCAL);
    if (!n->library) {
        delete n;
        return false;
    }
    if (!link_all(*n)) {
        dlclose(n->library);
        delete n;
        return false;
    }
    if (n->init() != 0) {
        dlclose(n->library);
        delete n;
        return false;
    }
    unsigned int count = 0;
    // From here on the library is initialised, so a failure has to call shutdown before dlclose.
    // The earlier failures only unload.
    if (n->device_count(&count) != 0 || count == 0) {
        n->shutdown();
        dlclose(n->library);
        delete n;
        return false;
    }
    for (unsigned int i = 0; i < count; ++i) {
        Handle h = nullptr;
        // A device without a handle or a PCI record is left out and does not fail the start. List
        // positions can therefore differ from the library's indices: if device 0 is skipped,
        // device 1 becomes the front entry, which is the one nvml_poll reports.
        if (n->device_handle(i, &h) != 0) continue;
        Nvml_Pci_Info pci{};
        if (n->pci_info(h, &pci) != 0) continue;
        Nvml_Device d;
        copy_text(d.t.bus_id, pci.bytes, sizeof pci.bytes - 1);
        d.t.static_flags |= STATIC_BUS_ID;
        d.handle = h;
        n->devices.push_back(d);
    }
    // These values are read once and stay in each device's record. nvml_poll resets `flags` and
    // `memory_flags` but not `static_flags`, so they go out again with each later copy.
    for (Nvml_Device& d : n->devices) {
        char name[128] = {};
        if (n->name(d.handle, name, sizeof name - 1) == 0) {
            copy_text(d.t.name, name, sizeof name - 1);
            d.t.static_flags |= STATIC_NAME;
        }
        Device_Telemetry& t = d.t;
        query(t.max_pcie_generation, t.static_flags, STATIC_MAX_PCIE_GENERATION,
              [&](unsigned* v) { return n->max_link_generation(d.handle, v); });
        query(t.max_pcie_width, t.static_flags, STATIC_MAX_PCIE_WIDTH,
              [&](unsigned* v) { return n->max_link_width(d.handle, v); });
        query(t.shutdown_temperature, t.static_flags, STATIC_SHUTDOWN_TEMPERATURE,
              [&](unsigned* v) { return n->temperature_threshold(d.handle, THRESHOLD_SHUTDOWN, v); });
        query(t.slowdown_temperature, t.static_flags, STATIC_SLOWDOWN_TEMPERATURE,
              [&](unsigned* v) { return n->temperature_threshold(d.handle, THRESHOLD_SLOWDOWN, v); });
    }
    *out = n;
    return true;
}

void nvml_poll(void* state, Device_Telemetry& out) {
    auto* n = static_cast<Nvml*>(state);
    for (Nvml_Device& d : n->devices) {
        Device_Telemetry& t = d.t;
        Handle h = d.handle;
        // The records are reused between polls, so both masks start empty. A reading that fails
        // this time keeps its earlier number but loses its bit.
        t.flags = 0;
        t.memory_flags = 0;
        unsigned int g = 0, s = 0;
        const bool has_g = n->clock(h, CLOCK_GRAPHICS, &g) == 0;
        const bool has_s = n->clock(h, CLOCK_SM, &s) == 0;
        int domain = CLOCK_GRAPHICS;
        // The higher of the two clocks is reported, and `domain` remembers which one it was so
        // that the maximum read below belongs to the same clock. Graphics at 1500 and SM at 1800
        // give 1800 with the SM maximum; a tie takes graphics.
        if (has_g && has_s) {
            t.clock = std::max(g, s);
            domain = g < s ? CLOCK_SM : CLOCK_GRAPHICS;
        } else if (has_g) {
            t.clock = g;
        } else if (has_s) {
            t.clock = s;
            domain = CLOCK_SM;
        }
        if (has_g || has_s) t.flags |= TELEMETRY_CLOCK;
        query(t.max_clock, t.flags, TELEMETRY_MAX_CLOCK, [&](unsigned* v) { return n->max_clock(h, domain, v); });
        query(t.memory_clock, t.memory_flags, MEMORY_CLOCK, [&](unsigned* v) { return n->clock(h, CLOCK_MEM, v); });
        query(t.max_memory_clock, t.memory_flags, MEMORY_MAX_CLOCK,
              [&](unsigned* v) { return n->max_clock(h, CLOCK_MEM, v); });
        Nvml_Utilization u{};
        if (n->utilization(h, &u) == 0) {
            t.utilization = u.gpu;
            t.flags |= TELEMETRY_UTILIZATION;
        }
        Nvml_Memory m{};
        if (n->memory(h, &m) == 0) {
            t.memory_total = m.total;
            t.memory_free = m.free;
            t.memory_used = m.used;
            // Multiplying before dividing keeps the whole-number percentage: 3 GiB used of 8 GiB
            // gives 37. A total of zero gives 0 and avoids the division.
            t.memory_used_percent = m.total ? m.used * 100 / m.total : 0;
            t.memory_flags |= MEMORY_TOTAL | MEMORY_FREE | MEMORY_USED | MEMORY_USED_PERCENT;
        }
        query(t.pcie_generation, t.flags, TELEMETRY_PCIE_GENERATION, [&](unsigned* v) { return n->link_generation(h, v); });
        query(t.pcie_width, t.flags, TELEMETRY_PCIE_WIDTH, [&](unsigned* v) { return n->link_width(h, v); });
        query(t.pcie_rx, t.flags, TELEMETRY_PCIE_RX, [&](unsigned* v) { return n->throughput(h, PCIE_RX, v); });
        query(t.pcie_tx, t.flags, TELEMETRY_PCIE_TX, [&](unsigned* v) { return n->throughput(h, PCIE_TX, v); });
        query(t.fan_speed, t.flags, TELEMETRY_FAN_SPEED, [&](unsigned* v) { return n->fan(h, v); });
        query(t.temperature, t.flags, TELEMETRY_TEMPERATURE, [&](unsigned* v) { return n->temperature(h, SENSOR_GPU, v); });
        query(t.power_usage, t.flags, TELEMETRY_POWER_USAGE, [&](unsigned* v) { return n->power(h, v); });
        query(t.power_limit, t.flags, TELEMETRY_POWER_LIMIT, [&](unsigned* v) { return n->power_limit(h, v); });
    }
    // Only the first device's record is handed out. With an empty list the result is a blank
    // record with no flag set.
    out = n->devices.empty() ? Device_Telemetry{} : n->devices.front().t;
}

void nvml_fini(void* state) {
    auto* n = static_cast<Nvml*>(state);
    if (!n) return;
    if (n->library) {
        // Shutdown comes before dlclose because the function lives in the library that is about to
        // be unloaded.
        n->shutdown();
        dlclose(n->library);
    }
    delete n;
}

}  // namespace

const Device_Info_Backend DEVICE_INFO_BACKEND_NVML = {"nvml", nvml_init, nvml_fini, nvml_poll};

}  // namespace qri
