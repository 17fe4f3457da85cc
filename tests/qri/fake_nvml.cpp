// A stand-in for the GPU management library with one GPU: only the entry
// points the telemetry source links, with fixed answers. Utilisation is
// reported as not supported. Built a second time without the newest PCI
// query (FAKE_NVML_NO_V3).

#include <cstring>

namespace {
// The address of this variable is the device handle; its value is not read. Entry points that
// check their handle compare against it and return INVALID for any other pointer.
int gpu;
constexpr int OK = 0;
constexpr int NOT_SUPPORTED = 3;
constexpr int INVALID = 2;

// Callers pass their own structure through a C symbol, so field order and sizes must match theirs:
// the memset in pci_info writes 68 bytes (16 + 20 + 32).
struct Pci {
    char bus_id_legacy[16];
    unsigned int domain, bus, device, pci_device_id, pci_subsystem_id;
    char bus_id[32];
};
// Shared by both PCI queries, so they give the same answer. After the zeroing only bus_id_legacy
// is filled, which leaves bus_id an empty string and the numeric fields 0.
int pci_info(void* h, Pci* out) {
    if (h != &gpu) return INVALID;
    std::memset(out, 0, sizeof *out);
    std::strcpy(out->bus_id_legacy, "0000:01:00.0");
    return OK;
}
// The handle is checked before the write, so a wrong handle leaves *out untouched.
int answer(void* h, unsigned int* out, unsigned int value) {
    if (h != &gpu) return INVALID;
    *out = value;
    return OK;
}
}  // namespace

extern "C" {
int nvmlInit_v2() { return OK; }
int nvmlShutdown() { return OK; }
int nvmlDeviceGetCount_v2(unsigned int* n) {
    *n = 1;
    return OK;
}
int nvmlDeviceGetHandleByIndex_v2(unsigned int i, void** h) {
    if (i != 0) return INVALID;
    *h = &gpu;
    return OK;
}
const char* nvmlErrorString(int) { return "fake"; }
int nvmlDeviceGetName(void* h, char* name, unsigned int size) {
    // The name has 13 characters and needs 14 bytes with its terminator; a smaller buffer is
    // refused before strcpy could overrun it.
    if (h != &gpu || size < 14) return INVALID;
    std::strcpy(name, "Fake GPU 9000");
    return OK;
}
#ifndef FAKE_NVML_NO_V3
// With FAKE_NVML_NO_V3 defined this symbol does not exist, so a caller has to fall back to the v2
// query below.
int nvmlDeviceGetPciInfo_v3(void* h, Pci* out) { return pci_info(h, out); }
#endif
int nvmlDeviceGetPciInfo_v2(void* h, Pci* out) { return pci_info(h, out); }
int nvmlDeviceGetMaxPcieLinkGeneration(void* h, unsigned int* v) { return answer(h, v, 4); }
int nvmlDeviceGetMaxPcieLinkWidth(void* h, unsigned int* v) { return answer(h, v, 16); }
int nvmlDeviceGetTemperatureThreshold(void* h, int which, unsigned int* v) { return answer(h, v, which == 0 ? 98 : 93); }
int nvmlDeviceGetClockInfo(void* h, int domain, unsigned int* v) {
    // Each domain gets its own number, so a caller that mixes domains up shows a wrong value.
    // Anything other than 0 or 1 reads 7000.
    return answer(h, v, domain == 0 ? 1500 : domain == 1 ? 1700 : 7000);
}
int nvmlDeviceGetMaxClockInfo(void* h, int domain, unsigned int* v) {
    return answer(h, v, domain == 0 ? 1900 : domain == 1 ? 2100 : 7500);
}
int nvmlDeviceGetUtilizationRates(void*, void*) { return NOT_SUPPORTED; }
struct Memory {
    unsigned long long total, free, used;
};
// The sizes are 8, 6 and 2 GiB in the order total, free, used, so free and used add up to the
// total.
int nvmlDeviceGetMemoryInfo(void* h, Memory* m) {
    if (h != &gpu) return INVALID;
    *m = {8ull << 30, 6ull << 30, 2ull << 30};
    return OK;
}
int nvmlDeviceGetCurrPcieLinkGeneration(void* h, unsigned int* v) { return answer(h, v, 3); }
int nvmlDeviceGetCurrPcieLinkWidth(void* h, unsigned int* v) { return answer(h, v, 8); }
int nvmlDeviceGetPcieThroughput(void* h, int counter, unsigned int* v) { return answer(h, v, counter == 1 ? 100 : 200); }
int nvmlDeviceGetFanSpeed(void* h, unsigned int* v) { return answer(h, v, 40); }
int nvmlDeviceGetTemperature(void* h, int, unsigned int* v) { return answer(h, v, 55); }
// NVML counts power in milliwatts: 120000 is 120 W, against the enforced limit of 250 W below.
int nvmlDeviceGetPowerUsage(void* h, unsigned int* v) { return answer(h, v, 120000); }
int nvmlDeviceGetEnforcedPowerLimit(void* h, unsigned int* v) { return answer(h, v, 250000); }
// The count is not written here, so a caller must go by the return code before it reads the count.
int nvmlDeviceGetGraphicsRunningProcesses(void*, unsigned int*, void*) { return NOT_SUPPORTED; }
int nvmlDeviceGetComputeRunningProcesses(void*, unsigned int*, void*) { return NOT_SUPPORTED; }
int nvmlDeviceGetProcessUtilization(void*, void*, unsigned int*, unsigned long long) { return NOT_SUPPORTED; }
}
