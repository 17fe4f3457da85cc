#include "qui/widgets/format.hpp"

#include <cstdio>
#include <cstring>

namespace qui {

namespace {

// The format without its "'" flags, in `out` (formats are a handful of
// characters; a longer one is cut).
const char* without_grouping(const char* format, char (&out)[32]) {
    size_t n = 0;
    for (const char* c = format; *c && n + 1 < sizeof out; ++c)
        if (*c != '\'') out[n++] = *c;
    out[n] = 0;
    return out;
}

}  // namespace

Frame_Text& Frame_Text::format_number(const char* format, double value) {
    // Widget number formats are the caller's constants ("%.2f", "%.0f%%").
    // The "'" flag groups the whole part's digits in threes with ","
    // whatever the process's locale (the C locale groups nothing).
    char plain[32];
    const bool grouped = format && std::strchr(format, '\'') != nullptr;
    if (grouped) format = without_grouping(format, plain);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(buf_ + size_, capacity + 1 - size_, format, value);
#pragma GCC diagnostic pop
    if (n <= 0) return *this;
    const size_t start = size_;
    size_ = size_ + size_t(n) < capacity ? size_ + size_t(n) : capacity;
    if (!grouped) return *this;
    // The first run of digits written is the whole part.
    size_t first = start;
    while (first < size_ && !(buf_[first] >= '0' && buf_[first] <= '9')) ++first;
    size_t end = first;
    while (end < size_ && buf_[end] >= '0' && buf_[end] <= '9') ++end;
    const size_t digits = end - first;
    if (digits <= 3) return *this;
    const size_t commas = (digits - 1) / 3;
    if (size_ + commas > capacity) return *this;  // no room: left ungrouped
    // Moved right from the end, a comma before every third digit from the
    // right of the run.
    for (size_t i = size_; i-- > end;) buf_[i + commas] = buf_[i];
    size_t to = end + commas;
    for (size_t k = 0; k < digits; ++k) {
        if (k > 0 && k % 3 == 0) buf_[--to] = ',';
        buf_[--to] = buf_[end - 1 - k];
    }
    size_ += commas;
    buf_[size_] = 0;
    return *this;
}

}  // namespace qui
