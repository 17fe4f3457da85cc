#include "ini/ini.hpp"

#include "qio/qio.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <optional>

namespace ini {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Reads exactly `count` digits of `base` at `s[i]`.
std::optional<uint32_t> read_digits(std::string_view s, size_t& i, int count, int base) {
    if (s.size() - i < static_cast<size_t>(count)) return std::nullopt;
    uint32_t v = 0;
    for (int k = 0; k < count; ++k) {
        const int d = digit_value(s[i++]);
        if (d >= base) return std::nullopt;
        v = v * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
    }
    return v;
}

// A raw value that begins with a double quote: the first and last characters
// are the quotes; the rest is read with escapes. nullopt makes the line invalid.
std::optional<std::string> unquote(std::string_view raw) {
    if (raw.size() < 2) return std::nullopt;
    const std::string_view inner = raw.substr(1, raw.size() - 2);
    if (inner.find_first_of("\\\"") == std::string_view::npos) return std::string(inner);

    std::string out;
    out.reserve(inner.size());
    size_t i = 0;
    while (i < inner.size()) {
        const char c = inner[i++];
        if (c == '"') return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i >= inner.size()) return std::nullopt;
        const char e = inner[i++];
        switch (e) {
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '\\': case '\'': case '"': out += e; break;
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
            --i;
            const auto v = read_digits(inner, i, 3, 8);
            if (!v || *v > 255) return std::nullopt;
            out += static_cast<char>(*v);
            break;
        }
        case 'x': {
            const auto v = read_digits(inner, i, 2, 16);
            if (!v) return std::nullopt;
            out += static_cast<char>(*v);
            break;
        }
        case 'u': case 'U': {
            const auto v = read_digits(inner, i, e == 'u' ? 4 : 8, 16);
            if (!v || *v > 0x10FFFF || (*v >= 0xD800 && *v <= 0xDFFF)) return std::nullopt;
            qts::append_utf8(out, *v);
            break;
        }
        default: return std::nullopt;
        }
    }
    return out;
}

// One line of the text: a section header, a key line or nothing to read.
struct Parsed {
    enum class Kind { None, Header, Key } kind = Kind::None;
    std::string_view name;  // Header: the name as written; Key: the key as written
    std::string_view text;  // the line without its line feed and surrounding blanks
    std::string value;      // Key: the value as read
};

Parsed parse_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    Parsed out;
    out.text = line;
    if (line.empty() || line.front() == ';') return out;

    if (line.front() == '[') {
        std::string_view name = line.substr(1);
        if (const size_t close = name.find(']'); close != std::string_view::npos) name = name.substr(0, close);
        out.kind = Parsed::Kind::Header;
        out.name = name;
        return out;
    }

    // " =" separates key and value so that the value may contain "=", unless
    // a double quote opens before it (then "=" inside quotes must not split).
    size_t sep = std::string_view::npos;
    const size_t spaced = line.find(" =");
    const size_t quote = line.find('"', 1);
    if (spaced != std::string_view::npos && (quote == std::string_view::npos || quote > spaced)) {
        sep = spaced + 1;
    } else {
        sep = line.find('=');
        if (sep == std::string_view::npos) return out;
    }
    const std::string_view raw = trim(line.substr(sep + 1));
    if (!raw.empty() && raw.front() == '"') {
        auto unquoted = unquote(raw);
        if (!unquoted) return out;
        out.value = std::move(*unquoted);
    } else {
        out.value = raw;
    }
    out.kind = Parsed::Kind::Key;
    out.name = trim(line.substr(0, sep));
    return out;
}

// Calls `fn(section, parsed)` for each header and key line of `text` in
// order, `section` being the name of the header above as written.
template <class Fn>
void for_each_line(std::string_view text, Fn fn) {
    text = qts::without_byte_order_mark(text);
    std::string_view section;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        Parsed line = parse_line(text.substr(0, lf));
        if (line.kind == Parsed::Kind::Header) section = line.name;
        if (line.kind != Parsed::Kind::None) fn(section, line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
}

const std::string* lookup(const Section* section, std::string_view key) {
    if (!section) return nullptr;
    const auto it = section->find(lower(key));
    return it == section->end() ? nullptr : &it->second;
}

bool key_allowed(std::string_view key) {
    // The reader trims the key, so an empty key or one with spaces at either
    // end would come back as a different key (or none).
    if (key.empty() || key.front() == ' ' || key.back() == ' ') return false;
    for (const char c : key)
        if (c == '=' || c == '[' || c == ';' || is_control(static_cast<unsigned char>(c))) return false;
    // A key is written as it is, and a file that is not UTF-8 is no text.
    return qts::valid_utf8(key);
}

bool needs_quotes(std::string_view v) {
    if (v.empty()) return false;
    if (v.front() == ' ' || v.back() == ' ' || v.front() == '"') return true;
    for (const char c : v)
        if (is_control(static_cast<unsigned char>(c))) return true;
    // Bytes that are not UTF-8 (a file name from another system) are
    // written as escapes: the file stays text.
    return !qts::valid_utf8(v);
}

void append_escape(std::string& out, unsigned char c) {
    fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
}

void append_quoted(std::string& out, std::string_view v) {
    out += '"';
    for (size_t i = 0; i < v.size();) {
        const char c = v[i];
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            // A whole UTF-8 sequence is kept; a byte that starts none is
            // escaped, and the next byte starts afresh.
            const size_t start = i;
            if (qts::decode_utf8(v, i) == 0xFFFD && v.substr(start, 3) != "\xEF\xBF\xBD") {
                append_escape(out, b);
                i = start + 1;
            } else {
                out.append(v.substr(start, i - start));
            }
            continue;
        }
        ++i;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            if (is_control(b))
                append_escape(out, b);
            else
                out += c;
        }
    }
    out += '"';
}

template <class T>
bool write_line(std::string& out, std::string_view key, const T& formatted) {
    if (!key_allowed(key)) return false;
    fmt::format_to(std::back_inserter(out), "{} = {}\n", key, formatted);
    return true;
}

}  // namespace

Sections load_text(std::string_view text) {
    Sections sections;
    Section* current = nullptr;
    for_each_line(text, [&](std::string_view section, Parsed& line) {
        // A section named again goes on where it left off: a key both
        // parts set has the later value, and the others stay.
        if (line.kind == Parsed::Kind::Header || !current) current = &sections[lower(section)];
        if (line.kind == Parsed::Kind::Key) current->insert_or_assign(lower(line.name), std::move(line.value));
    });
    return sections;
}

std::vector<Line> key_lines(std::string_view text) {
    std::vector<Line> out;
    for_each_line(text, [&](std::string_view section, Parsed& line) {
        if (line.kind == Parsed::Kind::Key)
            out.push_back({section, lower(line.name), line.name, line.text, std::move(line.value)});
    });
    return out;
}

Sections load_text(std::span<const std::byte> bytes) {
    return load_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

const Section* find_section(const Sections& sections, std::string_view name) {
    const auto it = sections.find(lower(name));
    return it == sections.end() ? nullptr : &it->second;
}

std::string_view get_string(const Section* section, std::string_view key, std::string_view def) {
    const std::string* v = lookup(section, key);
    return v ? std::string_view(*v) : def;
}

int64_t get_int(const Section* section, std::string_view key, int64_t def) {
    const std::string* v = lookup(section, key);
    if (!v) return def;
    std::string_view s = *v;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() >= 3 && s[0] == '0') {
        int prefixed = 0;
        switch (s[1]) {
        case 'b': prefixed = 2; break;
        case 'o': prefixed = 8; break;
        case 'd': prefixed = 10; break;
        case 'z': prefixed = 12; break;
        case 'x': prefixed = 16; break;
        }
        if (prefixed && digit_value(s[2]) < prefixed) {
            base = prefixed;
            s.remove_prefix(2);
        }
    }
    if (s.empty() || s.front() == '_' || s.back() == '_') return def;
    // Magnitude limit: 2^63 for a negative value, 2^63 - 1 otherwise.
    const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    for (const char c : s) {
        if (c == '_') continue;
        const int d = digit_value(c);
        if (d >= base) return def;
        const uint64_t ub = static_cast<uint64_t>(base), ud = static_cast<uint64_t>(d);
        if (magnitude > (limit - ud) / ub) return def;
        magnitude = magnitude * ub + ud;
    }
    if (negative) return magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return static_cast<int64_t>(magnitude);
}

double get_f64(const Section* section, std::string_view key, double def) {
    const std::string* v = lookup(section, key);
    if (!v) return def;
    std::string_view s = *v;
    if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    double out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    // "nan" and "inf" are numbers to from_chars, but no setting can hold
    // them: a clamp lets NaN through, and either would be written back.
    if (ec != std::errc{} || end != s.data() + s.size() || !std::isfinite(out)) return def;
    return out;
}

bool get_bool(const Section* section, std::string_view key, bool def) {
    const std::string* v = lookup(section, key);
    if (!v) return def;
    const std::string_view s = *v;
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
    return def;
}

bool write_value(std::string& out, std::string_view key, std::string_view value) {
    if (!key_allowed(key)) return false;
    out += key;
    out += " = ";
    if (needs_quotes(value))
        append_quoted(out, value);
    else
        out += value;
    out += '\n';
    return true;
}

bool write_value(std::string& out, std::string_view key, const char* value) {
    return write_value(out, key, std::string_view(value ? value : ""));
}

bool write_value(std::string& out, std::string_view key, bool value) {
    return write_line(out, key, value ? "true" : "false");
}

bool write_value(std::string& out, std::string_view key, int64_t value) { return write_line(out, key, value); }
bool write_value(std::string& out, std::string_view key, int32_t value) { return write_line(out, key, value); }
bool write_value(std::string& out, std::string_view key, double value) { return write_line(out, key, value); }

Sections load_file(qio::Context& ctx, std::string_view path) {
    auto bytes = qio::read_entire_file(ctx, path);
    if (!bytes) return {};
    return load_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace ini
