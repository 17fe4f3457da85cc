/*
 * Parses integer literals with one template for 64 and 128 bits. The digits accumulate in the
 * unsigned twin type, and each step is checked against the limit for the sign before it is taken.
 */
#include "qts/numbers.hpp"

#include <limits>

namespace qts {

namespace {

// Sign, base prefix, digits and "_" into the signed type S through its
// unsigned twin U; empty on any other character or when the value does not
// fit (never wrapped).
template <class S, class U>
std::optional<S> parse_literal(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    U base = 10;
    // A zero without a known prefix letter is an ordinary decimal digit, so "007" reads as 7.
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
    const U max_positive = (~U(0)) >> 1;
    const U bound = negative ? max_positive + 1 : max_positive;
    U v = 0;
    bool any = false;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') continue;
        U d;
        if (c >= '0' && c <= '9') d = static_cast<U>(c - '0');
        else if (c >= 'a' && c <= 'z') d = static_cast<U>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z') d = static_cast<U>(c - 'A' + 10);
        else return std::nullopt;
        if (d >= base) return std::nullopt;
        // Tests v * base + d against the bound without overflowing. For 9223372036854775808 the
        // last step compares 922337203685477580 with 922337203685477579 and fails; with a minus
        // sign the bound is one higher and it passes.
        if (v > (bound - d) / base) return std::nullopt;
        v = v * base + d;
        any = true;
    }
    // Refuses texts without a digit, such as "", "-" and "0x".
    if (!any) return std::nullopt;
    // The lowest value is built in two steps because its magnitude does not fit S.
    if (negative) return v == max_positive + 1 ? -static_cast<S>(max_positive) - 1 : -static_cast<S>(v);
    return static_cast<S>(v);
}

}  // namespace

std::optional<int64_t> parse_integer_literal(std::string_view s) { return parse_literal<int64_t, uint64_t>(s); }

std::optional<__int128> parse_integer_literal_i128(std::string_view s) {
    return parse_literal<__int128, unsigned __int128>(s);
}

}  // namespace qts
