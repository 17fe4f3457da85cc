#include "qts/numbers.hpp"

#include <limits>

namespace qts {

std::optional<int64_t> parse_integer_literal(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    uint64_t base = 10;
    if (s.size() - i >= 2 && s[i] == '0') {
        switch (s[i + 1]) {
        case 'b': base = 2; break;
        case 'o': base = 8; break;
        case 'd': base = 10; break;
        case 'z': base = 12; break;
        case 'x': base = 16; break;
        default: base = 0; break;
        }
        if (base != 0) i += 2;
        else base = 10;
    }
    uint64_t v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') continue;
        uint64_t d;
        if (c >= '0' && c <= '9') d = static_cast<uint64_t>(c - '0');
        else if (c >= 'a' && c <= 'z') d = static_cast<uint64_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') d = static_cast<uint64_t>(c - 'A' + 10);
        else return std::nullopt;
        if (d >= base) return std::nullopt;
        if (v > (std::numeric_limits<uint64_t>::max() - d) / base) return std::nullopt;
        v = v * base + d;
        any = true;
    }
    if (!any) return std::nullopt;
    constexpr uint64_t max_positive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (negative) {
        if (v > max_positive + 1) return std::nullopt;
        return v == max_positive + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
    }
    if (v > max_positive) return std::nullopt;
    return static_cast<int64_t>(v);
}

}  // namespace qts
