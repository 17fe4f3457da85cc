#include "qui/widgets/format.hpp"

#include <cstdio>

namespace qui {

Frame_Text& Frame_Text::format_number(const char* format, double value) {
    // Widget number formats are the caller's constants ("%.2f", "%.0f%%").
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(buf_ + size_, capacity + 1 - size_, format, value);
#pragma GCC diagnostic pop
    if (n > 0) size_ = size_ + size_t(n) < capacity ? size_ + size_t(n) : capacity;
    return *this;
}

}  // namespace qui
