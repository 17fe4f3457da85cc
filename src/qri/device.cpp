/*
 * Turns graphics API strings into a vendor, model and driver version, then completes the device
 * record and logs it. The vendor has to be known first, because it steers how parse_model cleans
 * the renderer string and which database is used. identify_device looks the cleaned model up
 * there, and platform_of accepts an entry only if it suits the power state. Parts that stay
 * undetermined are logged as errors but do not make identification fail.
 */
#include "qri/device.hpp"

#include "qri/json5.hpp"
#include "qts/log.hpp"

#include <SDL.h>

#include <charconv>
#include <iterator>

namespace qri {

// The built-in databases, embedded from databases/*.json5 at build time.
extern const char nvidia_json5[];
extern const char amd_json5[];

namespace {

bool is_letter(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
    // Latin-1 letters.
    return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Builds a new string rather than replacing in place (in-place replace trips
// a false -Wrestrict in GCC 12 at -O3).
std::string replace_all(std::string_view s, std::string_view from, std::string_view to, bool keep_at_end = false) {
    std::string out;
    size_t at = 0;
    for (size_t hit = s.find(from); hit != std::string_view::npos; hit = s.find(from, at)) {
        if (keep_at_end && hit + from.size() == s.size()) break;
        out.append(s.substr(at, hit - at));
        out.append(to);
        // The search resumes behind the hit in the source, so a replacement containing the
        // searched text, such as "RX " for "RX", is not replaced again. The searched text must not
        // be empty, or this would never advance.
        at = hit + from.size();
    }
    out.append(s.substr(at));
    return out;
}

// parse_model tests these as case-sensitive prefixes at its read position, without asking for word
// boundaries. "/" is special: it drops everything up to the next space.
constexpr std::string_view DROP_WORDS[] = {"NVIDIA", "AMD", "Intel", "ATI", "Series", "Mesa",
                                           "Graphics", "GPU", "Laptop", "with", "Design", "/"};

Device_Class amd_class(Device_Platform p) {
    switch (p) {
        case Device_Platform::WORKSTATION:
        case Device_Platform::SERVER: return Device_Class::DISCRETE;
        case Device_Platform::MOBILE:
        case Device_Platform::MOBILE_WORKSTATION: return Device_Class::INTEGRATED;
        default: return Device_Class::UNKNOWN;
    }
}

// An entry's platform counts only if it fits the power state: "desktop" while on battery gives
// UNKNOWN, and identify_device goes on to the model's next entry. An unknown power state takes the
// mobile branch.
Device_Platform platform_of(std::string_view text, Power_State power) {
    if (power == Power_State::NO_BATTERY) {
        if (text == "desktop") return Device_Platform::DESKTOP;
        if (text == "workstation") return Device_Platform::WORKSTATION;
        if (text == "server") return Device_Platform::SERVER;
    } else {
        if (text == "mobile") return Device_Platform::MOBILE;
        if (text == "mobile workstation") return Device_Platform::MOBILE_WORKSTATION;
    }
    return Device_Platform::UNKNOWN;
}

}  // namespace

std::string_view device_vendor_name(Device_Vendor v) {
    // Entries follow the enum's numeric values, as in the two name tables below.
    constexpr std::string_view names[] = {"UNKNOWN", "NVIDIA", "AMD", "INTEL", "APPLE"};
    const auto i = static_cast<size_t>(v);
    return i < std::size(names) ? names[i] : "UNKNOWN";
}

std::string_view device_class_name(Device_Class c) {
    constexpr std::string_view names[] = {"UNKNOWN", "INTEGRATED", "DISCRETE"};
    const auto i = static_cast<size_t>(c);
    return i < std::size(names) ? names[i] : "UNKNOWN";
}

std::string_view device_platform_name(Device_Platform p) {
    constexpr std::string_view names[] = {"UNKNOWN", "DESKTOP", "WORKSTATION", "MOBILE", "MOBILE_WORKSTATION", "SERVER"};
    const auto i = static_cast<size_t>(p);
    return i < std::size(names) ? names[i] : "UNKNOWN";
}

Power_State query_power_state() {
    switch (SDL_GetPowerInfo(nullptr, nullptr)) {
        case SDL_POWERSTATE_ON_BATTERY: return Power_State::ON_BATTERY;
        case SDL_POWERSTATE_NO_BATTERY: return Power_State::NO_BATTERY;
        case SDL_POWERSTATE_CHARGING: return Power_State::CHARGING;
        case SDL_POWERSTATE_CHARGED: return Power_State::CHARGED;
        default: return Power_State::UNKNOWN;
    }
}

bool does_string_match(std::string_view text, std::string_view word) {
    const size_t at = text.find(word);
    if (at == std::string_view::npos) return false;
    // A letter on either side rejects the hit, so "ATI" is not found in "CORPORATION". Digits and
    // punctuation are boundaries, so "Intel(R)" matches "Intel".
    if (at > 0 && is_letter(static_cast<unsigned char>(text[at - 1]))) return false;
    const size_t end = at + word.size();
    return !(end < text.size() && is_letter(static_cast<unsigned char>(text[end])));
}

Device_Vendor vendor_from_string(std::string_view text) {
    constexpr std::pair<std::string_view, Device_Vendor> words[] = {
        {"NVIDIA", Device_Vendor::NVIDIA}, {"nouveau", Device_Vendor::NVIDIA}, {"Intel", Device_Vendor::INTEL},
        {"AMD", Device_Vendor::AMD},       {"ATI", Device_Vendor::AMD},
    };
    for (const auto& [word, vendor] : words)
        if (does_string_match(text, word)) return vendor;
    return Device_Vendor::UNKNOWN;
}

std::string parse_model(Device_Vendor vendor, std::string_view text) {
    std::string out;
    size_t i = 0;
    auto append = [&](char c) {
        // Dropped words leave their spaces behind; this skips leading ones and collapses runs. A
        // single trailing space is trimmed after the loop.
        if (c == ' ' && (out.empty() || out.back() == ' ')) return;
        out += c;
    };
    // Each pass drops one word or copies at most one character; a drop restarts it, since another
    // word may follow directly. "NVIDIA GeForce RTX 3060/PCIe/SSE2" becomes "GeForce RTX 3060": no
    // space follows the slash, so the rest goes.
    while (true) {
        bool dropped = false;
        for (std::string_view w : DROP_WORDS) {
            if (!text.substr(i).starts_with(w)) continue;
            // Intel model names keep the word, as in "UHD Graphics 630".
            if (w == "Graphics" && vendor == Device_Vendor::INTEL) continue;
            if (w == "/") {
                const size_t space = text.find(' ', i);
                i = space == std::string_view::npos ? text.size() : space;
            } else {
                i += w.size();
            }
            dropped = true;
            break;
        }
        if (dropped) continue;
        if (i >= text.size()) break;
        if (text[i] == '(') {
            const size_t close = text.find(')', i + 1);
            if (close != std::string_view::npos) {
                // A bracket closing at the end of the text ends the parse; one in the middle, such
                // as "(R)", is skipped, and close + 1 is then still in range. An unclosed bracket
                // is copied.
                if (close == text.size() - 1) break;
                i = close + 1;
            }
        }
        append(text[i]);
        if (++i >= text.size()) break;
    }
    const size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    out = std::string(std::string_view(out).substr(first, out.find_last_not_of(' ') - first + 1));
    if (vendor == Device_Vendor::NVIDIA) {
        out = replace_all(out, "Super", "SUPER");
    } else if (vendor == Device_Vendor::AMD) {
        const size_t rx = out.find("RX");
        // Turns "RX580" into "RX 580". The first RX decides, and an RX at the very end gets no
        // space.
        if (rx != std::string::npos && rx + 2 < out.size() && out[rx + 2] != ' ') out = replace_all(out, "RX", "RX ", true);
    }
    return out;
}

std::optional<Driver> parse_driver(std::string_view text) {
    size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    // Searching after the first space skips the leading API version: "4.6.0 NVIDIA 535.129.03"
    // starts at 535.
    size_t i = text.find_first_of("0123456789", space + 1);
    if (i == std::string_view::npos) return std::nullopt;
    space = text.find(' ', i);
    // If a digit stands right before the next space, the number after that space is taken instead:
    // "4.6.0 1.2.3 535.54" yields 535.54.
    if (space != std::string_view::npos && space != 0 && is_digit(text[space - 1])) {
        i = text.find_first_of("0123456789", space + 1);
        if (i == std::string_view::npos) return std::nullopt;
    }
    std::string_view rest = text.substr(i);
    Driver d;
    while (d.length < 4) {
        const size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        uint64_t value = 0;
        const auto r = std::from_chars(part.data(), part.data() + part.size(), value);
        d.digits[static_cast<size_t>(d.length++)] = value;
        // Text behind a number ends the list but keeps that number: "23.1.4-devel" gives 23, 1, 4.
        // An empty or overflowing part is stored as 0, and parts past the fourth are ignored.
        if (r.ptr != part.data() + part.size() || dot == std::string_view::npos) break;
        rest = rest.substr(dot + 1);
    }
    return d;
}

std::string_view device_database(Device_Vendor vendor) {
    switch (vendor) {
        case Device_Vendor::NVIDIA: return nvidia_json5;
        case Device_Vendor::AMD: return amd_json5;
        // An empty array still parses, so these vendors pass through identify_device without a
        // match instead of failing.
        default: return "[]";
    }
}

bool identify_device(Device& device, std::string_view api_name, int64_t api_major, int64_t api_minor,
                     Power_State power, std::string_view database) {
    if (device.vendor == Device_Vendor::NVIDIA) device.device_class = Device_Class::DISCRETE;
    if (device.vendor == Device_Vendor::INTEL) device.device_class = Device_Class::INTEGRATED;
    if (!device.model.empty() && device.vendor != Device_Vendor::UNKNOWN) {
        const auto parsed = json5::parse(database);
        const json5::Array* entries = parsed ? parsed->array() : nullptr;
        if (!entries) return false;
        // All entries are checked up front, so the second loop can dereference both fields, and a
        // malformed database is rejected before the platform is touched.
        for (const json5::Value& entry : *entries) {
            const json5::Value* model = entry.find("model");
            const json5::Value* platform = entry.find("platform");
            if (!entry.object() || !model || !model->string() || !platform || !platform->string()) return false;
        }
        for (const json5::Value& entry : *entries) {
            // The loop goes on after a match, since a model may have several entries. With
            // "desktop" and then "mobile" listed and the machine on battery, the first gives
            // UNKNOWN and the second sets MOBILE. A platform once set is kept.
            if (*entry.find("model")->string() != device.model) continue;
            Device_Platform p = device.platform;
            if (p == Device_Platform::UNKNOWN) {
                p = platform_of(*entry.find("platform")->string(), power);
                if (p != Device_Platform::UNKNOWN) device.platform = p;
            }
            if (device.device_class == Device_Class::UNKNOWN && device.vendor == Device_Vendor::AMD)
                device.device_class = amd_class(p);
        }
    }
    if (device.vendor == Device_Vendor::UNKNOWN) qts::log_error("Could not determine GPU vendor");
    if (device.model.empty()) qts::log_error("Could not determine GPU model");
    if (device.platform == Device_Platform::UNKNOWN) qts::log_error("Could not determine GPU platform");
    if (!device.driver) qts::log_error("Could not determine GPU driver");
    std::string driver;
    if (device.driver) {
        for (int64_t i = 0; i < device.driver->length; ++i)
            fmt::format_to(std::back_inserter(driver), "{}{}", i ? "." : "", device.driver->digits[static_cast<size_t>(i)]);
    }
    qts::log_info("Rendering using [{}] [{}.{}] on [{}] [{}] [{}] [{}] driver [{}]", api_name, api_major, api_minor,
                  device_class_name(device.device_class), device_platform_name(device.platform),
                  device_vendor_name(device.vendor), device.model, driver);
    return true;
}

}  // namespace qri
