#pragma once
// INI text: sections of key = value lines, read into a two-level map and
// written back one key line at a time. Section names and keys are stored
// lower-cased; values keep their case. The reader works on text in memory so
// that any file source can feed it.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qio {
struct Context;
}

namespace ini {

// Key -> value text.
using Section = std::map<std::string, std::string, std::less<>>;
// Section name -> section.
using Sections = std::map<std::string, Section, std::less<>>;

// Parses INI text. Malformed lines are skipped; nothing is reported. Key lines
// before the first section header go to the section with the empty name. A
// section named twice is one section: a key set in both parts has the later
// value, the other keys of either part stay.
Sections load_text(std::string_view text);

// One key line of a text as `load_text` reads it, in the text's order.
struct Line {
    std::string_view section;  // the name of the header above, as written (empty before the first)
    std::string key;           // lower-cased, as the section holds it
    std::string_view key_text; // the key as written
    std::string_view text;     // the whole line, without its line end and surrounding blanks
    std::string value;         // as read (quotes and escapes undone)
};
// The key lines of `text` (views into it).
std::vector<Line> key_lines(std::string_view text);
Sections load_text(std::span<const std::byte> bytes);
// Reads a whole file through the file system and parses it; a file that
// cannot be read gives an empty structure (callers fall back to defaults).
Sections load_file(qio::Context& ctx, std::string_view path);

// The section of that name (compared lower-cased), or nullptr. Getters treat
// nullptr like an empty section.
const Section* find_section(const Sections& sections, std::string_view name);

// Getters: the key is compared lower-cased; an absent key or a value that does
// not convert to the type gives the default.
std::string_view get_string(const Section* section, std::string_view key, std::string_view def);
// Optional sign, optional base prefix 0b/0o/0d/0z/0x, digits with "_" between
// them; the whole text must be read.
int64_t get_int(const Section* section, std::string_view key, int64_t def);
// A decimal number; one that is not finite ("nan", "inf", or too large for a
// double) gives the default.
double get_f64(const Section* section, std::string_view key, double def);
// 1 t T true TRUE True / 0 f F false FALSE False.
bool get_bool(const Section* section, std::string_view key, bool def);

// Append one line "key = value\n" to `out`. A key containing "=", "[", ";" or
// a control character could start a section, a comment or a second key when
// read back, and an empty key or one with leading or trailing spaces would
// read back as another key, so these are refused: nothing is written and
// false is returned.
// A key that is not UTF-8 is refused too: a file that holds such a byte is
// no longer text.
// A string is written as is unless the reader would not give it back
// unchanged (leading or trailing space, a leading double quote, control
// characters such as line feeds) or it is not UTF-8: then it is written
// double-quoted with escapes ("\xNN" for a byte that is not part of a
// UTF-8 character), which read back to the same bytes. Plain UTF-8 is never
// escaped, so other readers of the file still read it.
bool write_value(std::string& out, std::string_view key, std::string_view value);
bool write_value(std::string& out, std::string_view key, const char* value);
bool write_value(std::string& out, std::string_view key, bool value);
bool write_value(std::string& out, std::string_view key, int64_t value);
bool write_value(std::string& out, std::string_view key, int32_t value);
// Shortest decimal text that reads back to the same double.
bool write_value(std::string& out, std::string_view key, double value);

}  // namespace ini
