#pragma once
// GPU identification: vendor, model, class (integrated or discrete),
// platform (what kind of machine) and driver version. The backend reads the
// raw facts from the graphics API's strings with the three parsers here; the
// context completes class and platform from the vendor and the built-in GPU
// database, checked against the machine's power state.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qri {

enum class Device_Vendor : uint8_t { UNKNOWN = 0, NVIDIA = 1, AMD = 2, INTEL = 3, APPLE = 4 };
enum class Device_Class : int64_t { UNKNOWN = 0, INTEGRATED = 1, DISCRETE = 2 };
enum class Device_Platform : uint8_t {
    UNKNOWN = 0,
    DESKTOP = 1,
    WORKSTATION = 2,
    MOBILE = 3,
    MOBILE_WORKSTATION = 4,
    SERVER = 5,
};

std::string_view device_vendor_name(Device_Vendor v);
std::string_view device_class_name(Device_Class c);
std::string_view device_platform_name(Device_Platform p);

struct Driver {
    std::array<uint64_t, 4> digits{};
    int64_t length = 0;  // 1 to 4
};

struct Device {
    Device_Vendor vendor = Device_Vendor::UNKNOWN;
    std::string_view model;  // owned by the backend
    Device_Class device_class = Device_Class::UNKNOWN;
    Device_Platform platform = Device_Platform::UNKNOWN;
    std::optional<Driver> driver;
};

// The machine's power state, as far as identification cares.
enum class Power_State : uint8_t { UNKNOWN, ON_BATTERY, NO_BATTERY, CHARGING, CHARGED };
// SDL's view of it.
Power_State query_power_state();

// Whether `word` occurs in `text` as a word (only its first occurrence is examined).
bool does_string_match(std::string_view text, std::string_view word);
// The vendor from a graphics API's vendor string.
Device_Vendor vendor_from_string(std::string_view text);
// The cleaned model name from a renderer string.
std::string parse_model(Device_Vendor vendor, std::string_view text);
// The driver version from a version string.
std::optional<Driver> parse_driver(std::string_view text);

// The built-in GPU database text of a vendor (JSON5).
std::string_view device_database(Device_Vendor vendor);

// Completes class and platform, logs the parts that cannot be determined and
// the "Rendering using" line. False when the database cannot be read.
bool identify_device(Device& device, std::string_view api_name, int64_t api_major, int64_t api_minor,
                     Power_State power, std::string_view database);
inline bool identify_device(Device& device, std::string_view api_name, int64_t api_major, int64_t api_minor,
                            Power_State power) {
    return identify_device(device, api_name, api_major, api_minor, power, device_database(device.vendor));
}

}  // namespace qri
