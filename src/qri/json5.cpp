/*
 * Turns JSON5 text into a tree of Value objects by recursive descent. parse starts a Reader, whose
 * cursor `at` is shared by its methods: value looks at the next character and hands over to
 * string, number or itself for nested containers. Each of them leaves the cursor just behind what
 * it read, and skip moves it over white space and comments between tokens. A syntax error comes
 * back as nullopt through every level, so no partial tree is returned. Keys and strings are
 * copied, so the result does not depend on the text staying alive.
 */
#include "qri/json5.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace qri::json5 {

namespace {

// The outermost value has depth 0, so a value inside 64 containers is still read and one inside 65
// is refused.
constexpr int MAX_DEPTH = 64;

struct Reader {
    std::string_view text;
    size_t at = 0;

    bool done() const { return at >= text.size(); }
    // The zero at the end of the text matches no expected character, so callers can compare
    // without a bounds check. A real zero byte looks the same, hence the separate done() tests.
    char peek() const { return done() ? '\0' : text[at]; }

    // Skips white space and comments; false on an unterminated block comment.
    bool skip() {
        while (!done()) {
            const char c = text[at];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at;
            } else if (text.substr(at, 2) == "//") {
                const size_t end = text.find('\n', at);
                // A comment on the last line may lack its newline and then runs to the end of the
                // text.
                at = end == std::string_view::npos ? text.size() : end + 1;
            } else if (text.substr(at, 2) == "/*") {
                const size_t end = text.find("*/", at + 2);
                if (end == std::string_view::npos) return false;
                at = end + 2;
            } else {
                break;
            }
        }
        return true;
    }

    static bool ident_start(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    }
    static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

    // The cursor must be on the opening quote. Only the same quote ends the string, so the other
    // kind can stand inside unescaped.
    std::optional<std::string> string() {
        const char quote = text[at++];
        std::string out;
        while (!done()) {
            char c = text[at++];
            if (c == quote) return out;
            // A bare line break is an error; one behind a backslash is dropped further down and
            // joins the lines.
            if (c == '\n') return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (done()) return std::nullopt;
            c = text[at++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case '0': out += '\0'; break;
                case '\n': break;  // line continuation
                case 'u': {
                    if (text.size() - at < 4) return std::nullopt;
                    unsigned code = 0;
                    const auto r = std::from_chars(text.data() + at, text.data() + at + 4, code, 16);
                    // from_chars stops quietly at the first character that is not a hex digit, so
                    // the end pointer proves that all four were read.
                    if (r.ptr != text.data() + at + 4) return std::nullopt;
                    at += 4;
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                // Other characters stand for themselves, which covers escaped quotes, backslashes
                // and slashes.
                default: out += c; break;
            }
        }
        return std::nullopt;
    }

    std::optional<double> number() {
        const size_t start = at;
        bool negative = false;
        // The sign is consumed here and applied to the result, because from_chars takes no leading
        // "+".
        if (peek() == '+' || peek() == '-') negative = text[at++] == '-';
        if (text.substr(at, 2) == "0x" || text.substr(at, 2) == "0X") {
            at += 2;
            uint64_t v = 0;
            const auto r = std::from_chars(text.data() + at, text.data() + text.size(), v, 16);
            // No digit behind the prefix, as in a bare "0x", is an error.
            if (r.ptr == text.data() + at) return std::nullopt;
            at = static_cast<size_t>(r.ptr - text.data());
            return negative ? -static_cast<double>(v) : static_cast<double>(v);
        }
        for (std::string_view word : {"Infinity", "NaN"}) {
            if (text.substr(at, word.size()) == word) {
                at += word.size();
                const double v = word == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                                               : std::numeric_limits<double>::infinity();
                return negative ? -v : v;
            }
        }
        const size_t digits = at;
        // Collects loosely and leaves the grammar to from_chars. A sign belongs to the number only
        // behind an exponent letter; a leading one is already consumed, so `at - 1` stays in
        // range.
        while (!done() && ((peek() >= '0' && peek() <= '9') || peek() == '.' || peek() == 'e' || peek() == 'E' ||
                           ((peek() == '+' || peek() == '-') && (text[at - 1] == 'e' || text[at - 1] == 'E'))))
            ++at;
        if (at == digits) return std::nullopt;
        std::string copy(text.substr(digits, at - digits));
        // ".5" is converted as "0.5" and "5." as "5.0", on a copy because the text is only a view.
        if (copy.front() == '.') copy.insert(copy.begin(), '0');
        if (copy.back() == '.') copy += '0';
        double v = 0;
        const auto r = std::from_chars(copy.data(), copy.data() + copy.size(), v);
        // Leftover characters mean a malformed number: "1.2.3" stops at the second dot and is
        // refused.
        if (r.ptr != copy.data() + copy.size()) {
            at = start;
            return std::nullopt;
        }
        return negative ? -v : v;
    }

    std::optional<Value> value(int depth) {
        if (depth > MAX_DEPTH || !skip() || done()) return std::nullopt;
        const char c = peek();
        if (c == '{' || c == '[') {
            const bool is_object = c == '{';
            ++at;
            Array items;
            Object members;
            for (;;) {
                if (!skip() || done()) return std::nullopt;
                // Testing for the closer at the top of each round accepts both an empty container
                // and a trailing comma: in "[1,]" the round after the comma finds the bracket.
                // "[,]" fails, as a comma starts no value.
                if (peek() == (is_object ? '}' : ']')) {
                    ++at;
                    break;
                }
                if (is_object) {
                    std::string key;
                    if (peek() == '"' || peek() == '\'') {
                        auto s = string();
                        if (!s) return std::nullopt;
                        key = std::move(*s);
                    } else if (ident_start(peek())) {
                        const size_t start = at;
                        while (!done() && ident_char(peek())) ++at;
                        key = text.substr(start, at - start);
                    } else {
                        return std::nullopt;
                    }
                    if (!skip() || peek() != ':') return std::nullopt;
                    ++at;
                    auto v = value(depth + 1);
                    if (!v) return std::nullopt;
                    // Duplicate keys are all kept in text order; Value::find returns the first.
                    members.push_back(Member{std::move(key), std::move(*v)});
                } else {
                    auto v = value(depth + 1);
                    if (!v) return std::nullopt;
                    items.push_back(std::move(*v));
                }
                if (!skip()) return std::nullopt;
                if (peek() == ',') {
                    // Only the comma is consumed here. A closer is left for the top of the loop,
                    // and the end of the text is an error.
                    ++at;
                } else if (peek() != (is_object ? '}' : ']')) {
                    return std::nullopt;
                }
            }
            if (is_object) return Value{std::move(members)};
            return Value{std::move(items)};
        }
        if (c == '"' || c == '\'') {
            auto s = string();
            if (!s) return std::nullopt;
            return Value{std::move(*s)};
        }
        for (auto [word, v] : {std::pair<std::string_view, Value>{"true", Value{true}}, {"false", Value{false}},
                               {"null", Value{nullptr}}}) {
            // The word must not run on into an identifier, so "trueish" is not read as true; it
            // falls through to number and fails there.
            if (text.substr(at, word.size()) == word && (at + word.size() >= text.size() || !ident_char(text[at + word.size()]))) {
                at += word.size();
                return v;
            }
        }
        auto n = number();
        if (!n) return std::nullopt;
        return Value{*n};
    }
};

}  // namespace

const Value* Value::find(std::string_view key) const {
    // A value that is no object gives null just like a missing key. The pointer refers into this
    // value's own storage.
    if (const Object* o = object())
        for (const auto& [k, v] : *o)
            if (k == key) return &v;
    return nullptr;
}

std::optional<Value> parse(std::string_view text) {
    Reader r{text};
    auto v = r.value(0);
    // Trailing white space and comments are skipped before the end test, so "1 " is accepted and
    // "1 2" is not.
    if (!v || !r.skip() || !r.done()) return std::nullopt;
    return v;
}

}  // namespace qri::json5
