// Percent-encoding and query strings.

#include "http/http.hpp"

namespace http {

std::string uri_encode(std::string_view text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        const bool plain = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '-' ||
                           b == '.' || b == '_' || b == '~';
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += DIGITS[b >> 4];
            out += DIGITS[b & 15];
        }
    }
    return out;
}

// The URL itself is neither encoded nor inspected: one that already has a
// query part gets a second "?".
std::string build_url(std::string_view url, const String_Map& query) {
    std::string out(url);
    char separator = '?';
    for (const auto& [key, value] : query) {
        out += separator;
        out += uri_encode(key);
        out += '=';
        out += uri_encode(value);
        separator = '&';
    }
    return out;
}

}  // namespace http
