#pragma once
// Where a recording or allocating call was written in its caller's source.
// Commands, arena blocks and resources keep it so that error reports and the
// "qri-debug" backend can name the place that asked for the work.

#include <cstdint>
#include <source_location>
#include <string_view>

namespace qri {

struct Location {
    std::string_view file;
    int32_t line = 0;
    int32_t column = 0;
    std::string_view procedure;

    static constexpr Location here(std::source_location l = std::source_location::current()) {
        return {l.file_name(), static_cast<int32_t>(l.line()), static_cast<int32_t>(l.column()), l.function_name()};
    }
};

}  // namespace qri
