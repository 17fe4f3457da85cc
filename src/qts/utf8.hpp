#pragma once
// UTF-8 encoding of one code point, shared by every text reader.

#include <clocale>
#include <cstdint>
#include <locale.h>
#include <string>
#include <string_view>
#include <wctype.h>

namespace qts {

// Appends the UTF-8 bytes of `cp` (which the caller has checked is at most
// 0x10FFFF) to `out`.
inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i] and advances i past it; an invalid or
// truncated one yields U+FFFD and consumes one byte.
inline char32_t decode_utf8(std::string_view s, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = b0 & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        uint8_t b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// Whether `s` is well-formed UTF-8 as `decode_utf8` reads it (no stray
// continuation byte, no overlong form, surrogate or code point past
// U+10FFFF); a written U+FFFD is text like any other.
inline bool valid_utf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (static_cast<uint8_t>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t start = i;
        if (decode_utf8(s, i) == 0xFFFD && s.substr(start, 3) != "\xEF\xBF\xBD") return false;
    }
    return true;
}

// The UTF-8 byte order mark. Editors on some systems start every text file
// with it; it is no part of the text.
inline constexpr std::string_view utf8_byte_order_mark = "\xEF\xBB\xBF";

// Text read from a file or the clipboard without the byte order mark at its
// start, so that the first statement, key or character is read as written.
// Every reader of text passes what it read through this first.
inline std::string_view without_byte_order_mark(std::string_view text) {
    if (text.starts_with(utf8_byte_order_mark)) text.remove_prefix(utf8_byte_order_mark.size());
    return text;
}

// Characters that print nothing yet change how the text around them reads:
// the zero-width and direction marks, embeddings, overrides and isolates
// (U+200B-U+200F, U+202A-U+202E, U+2066-U+2069), the byte order mark
// U+FEFF, and the line and paragraph separators U+2028 and U+2029, which
// some viewers take as the end of a line. A right-to-left override in a
// file's name would show the rest of its line backwards.
inline bool is_invisible_control(char32_t cp) {
    return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
           cp == 0xFEFF;
}

// Appends `s` to `out` with control characters, DEL and bytes that are not
// UTF-8 written as "\xNN" and the invisible controls above as "\uNNNN", so
// nothing from the text can break a line, reorder what a reader sees, move
// the cursor of a terminal or leave a byte the log's readers cannot decode.
// Printable UTF-8 is kept as it is; so are line feeds when
// `keep_line_feeds`: only the final pass over a whole message of several
// lines keeps them, never a value quoted into one.
inline void append_printable(std::string& out, std::string_view s, bool keep_line_feeds = false) {
    static constexpr char hex[] = "0123456789abcdef";
    const auto escape = [&](uint8_t b) {
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    };
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        if (b >= 0x20 && b < 0x7F) {
            // Runs of plain ASCII, the usual message, are copied whole.
            size_t end = i + 1;
            while (end < s.size() && static_cast<uint8_t>(s[end]) >= 0x20 && static_cast<uint8_t>(s[end]) < 0x7F) ++end;
            out.append(s.substr(i, end - i));
            i = end;
            continue;
        }
        if (b < 0x20 || b == 0x7F) {
            if (b == '\n' && keep_line_feeds)
                out += '\n';
            else
                escape(b);
            ++i;
            continue;
        }
        const size_t start = i;
        const char32_t cp = decode_utf8(s, i);
        if (cp == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD")) {
            escape(b);  // one byte that does not decode; the next starts afresh
            i = start + 1;
        } else if (cp >= 0x80 && cp < 0xA0) {
            for (size_t k = start; k < i; ++k) escape(static_cast<uint8_t>(s[k]));  // C1 controls
        } else if (is_invisible_control(cp)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
        } else {
            out.append(s.substr(start, i - start));
        }
    }
}

// Text from outside (a file's names, a node's name, a program's output, a
// character of a file a message quotes) as a value inside one line of a
// message: see append_printable. Every such value goes through this (or
// `quoted`) before it joins a message, so that it can never end the line it
// stands in: the log, standard output and standard error keep a message's
// own line feeds.
inline std::string printable_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_printable(out, s);
    return out;
}

// `s` as printable_text, between double quotes: a name as a message quotes it.
inline std::string quoted(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    append_printable(out, s);
    out += '"';
    return out;
}

// A whole message for the log or standard error: as printable_text, but its
// line feeds stay line feeds.
inline std::string printable_lines(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    append_printable(out, s, true);
    return out;
}

// The simple upper-case mapping, from the C library's Unicode tables (the
// C.UTF-8 locale, made once); ASCII only when that locale is missing.
inline char32_t to_upper(char32_t c) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8) return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// The simple lower-case mapping, as to_upper.
inline char32_t to_lower(char32_t c) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

// A display label from an identifier: each separator becomes a blank
// (dropped while nothing has been written), and the first rune of every word
// (at the start, after a separator or after a rune `is_space` accepts) is put
// in upper case; nothing is lowered.
inline std::string prettify_identifier(std::string_view name, std::string_view separators,
                                       bool (*is_space)(char32_t)) {
    std::string out;
    out.reserve(name.size());
    bool word_start = true;
    size_t i = 0;
    while (i < name.size()) {
        const char32_t c = decode_utf8(name, i);
        if (c < 0x80 && separators.find(char(c)) != std::string_view::npos) {
            if (!out.empty()) out += ' ';
            word_start = true;
            continue;
        }
        append_utf8(out, word_start ? to_upper(c) : c);
        word_start = is_space(c);
    }
    return out;
}

}  // namespace qts
