#pragma once
// Collects every message the calling thread logs while the capture lives,
// then puts the thread's previous logger back.

#include "qts/log.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace pyr_test {

struct Log_Capture {
    std::vector<std::string> lines;
    std::vector<qts::Log_Level> levels;  // of each line
    qts::Logger saved;
    Log_Capture() {
        saved = qts::thread_context().logger;
        qts::thread_context().logger = {capture, this, qts::Log_Level::Debug};
    }
    ~Log_Capture() { qts::thread_context().logger = saved; }
    Log_Capture(const Log_Capture&) = delete;
    Log_Capture& operator=(const Log_Capture&) = delete;
    static void capture(void* data, qts::Log_Level level, std::string_view message, const std::source_location&) {
        static_cast<Log_Capture*>(data)->lines.emplace_back(message);
        static_cast<Log_Capture*>(data)->levels.push_back(level);
    }
    // Whether any line contains `part`.
    bool has(std::string_view part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // How many lines contain `part`.
    size_t count(std::string_view part) const {
        size_t n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

}  // namespace pyr_test
