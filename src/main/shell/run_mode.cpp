#include "main/shell/run_mode.hpp"

#include <charconv>

namespace pyrelith {

bool has_export_argument(std::span<const std::string_view> args) {
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i].starts_with("--export")) return true;
    return false;
}

bool is_conversion_run(std::span<const std::string_view> args) {
    return args.size() >= 2 && args[1] == "--convert-to-read-only";
}

bool has_allow_network_argument(std::span<const std::string_view> args) {
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--allow-network") return true;
    return false;
}

bool wants_splash(std::span<const std::string_view> args) {
    for (std::string_view a : args)
        if (a == "--nosplash") return false;
    return true;
}

namespace {

// A variable holding a whole count of 0 or more; 0 when absent or not one.
int64_t environment_count(const qio::Environment& environment, const char* name) {
    auto it = environment.find(name);
    if (it == environment.end()) return 0;
    const std::string& text = it->second;
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc{} || end != text.data() + text.size() || n < 0) return 0;
    return n;
}

}  // namespace

int64_t quit_after_frames(const qio::Environment& environment) {
    return environment_count(environment, "PYRELITH_QUIT_AFTER_FRAMES");
}

int64_t test_step_sleep_ms(const qio::Environment& environment) {
    return environment_count(environment, "PYRELITH_TEST_STEP_SLEEP_MS");
}

std::string test_state_path(const qio::Environment& environment) {
    auto it = environment.find("PYRELITH_TEST_STATE");
    return it == environment.end() ? std::string() : it->second;
}

}  // namespace pyrelith
