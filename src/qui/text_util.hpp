#pragma once
// Small text and desktop procedures shared by widgets and panels: durations
// in words, word wrap and truncation to a pixel width, the word search of
// list filters, display labels from identifiers, and opening URLs and
// folders with the desktop's handler.

#include "qui/types.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qio {
struct Context;
}

namespace qui {

// White space as the toolkit tests for it (Unicode spaces plus the
// zero-width and direction marks and the byte-order mark).
bool is_white_space(char32_t c);

// "1 hour 2 minutes": days, hours, minutes, seconds with a non-zero count,
// at most `max_units` of them (always one); the rest is dropped. "0 seconds"
// for 0; negative durations read as their absolute value.
std::string time_remaining_to_string(int64_t seconds, int64_t max_units);

// Lines of `text` no wider than `width` pixels where the words allow it;
// each line is a slice of `text` and keeps its trailing white space and
// line feed. A word wider than the width is not broken.
std::vector<std::string_view> format_to_lines(const qui_renderer::Font* font, std::string_view text, int32_t width);
// The same into `lines` (cleared first), so a caller that keeps the vector
// allocates nothing once it has grown.
void format_to_lines(const qui_renderer::Font* font, std::string_view text, int32_t width,
                     std::vector<std::string_view>& lines);

// The longest prefix of at most `max_bytes` bytes that ends at a rune start
// (a broken sequence may be cut after three continuation bytes).
std::string_view utf8_prefix(std::string_view text, size_t max_bytes);

// The text itself when it fits in `width` pixels, else its longest prefix
// that fits with "..." appended (white space before the ellipsis removed),
// built in `storage`; in a width too narrow for "..." the dots that fit
// (down to none).
std::string_view truncate_string(const qui_renderer::Font* font, std::string_view text, int32_t width,
                                 std::string& storage);
// The least width in which `truncate_string` shows `text` whole or its
// first `runes` runes before the ellipsis (blanks between them not
// counted): "a few letters" of a label, the least a cell must give it to
// say anything.
int32_t few_letters_width(const qui_renderer::Font* font, std::string_view text, int32_t runes);

struct Search_Range {
    int64_t start = 0, end = 0;
    friend bool operator==(const Search_Range&, const Search_Range&) = default;
};
struct Search_Match {
    bool matched = false;
    std::vector<Search_Range> ranges;  // byte ranges into the text, ascending
};
// Every word of the query (letters and digits, ASCII case-insensitive) must
// occur in the text; the occurrences are returned as ranges, longer words
// claiming their bytes first.
Search_Match search_match(std::string_view text, std::string_view query);

// "export_vdb" -> "Export Vdb": "_" and "-" become blanks (dropped at the
// start), the first letter of each word is put in upper case.
std::string prettify_name(std::string_view name);

// The first rune of `s` (0 when empty), and `s` advanced past it.
char32_t next_rune(std::string_view& s);

// Runs a program with its arguments (no shell) and waits for it: its exit
// status, or -1 when it could not be started.
int32_t exec(qio::Context& io, std::span<const std::string> argv);
// Hands an http, https or mailto URL to "xdg-open", detached: 0 when it was
// started, -1 when the URL was refused or nothing could be started.
int32_t open_url(qio::Context& io, std::string_view url);
struct Context;
// What widgets open for links in texts and menus: http and https URLs only,
// through the context's file system; -1 for anything else or without one.
int32_t open_url(Context& ctx, std::string_view url);
// Shows a folder (made absolute, "." when empty) in the desktop's file
// manager through "xdg-open", detached; nothing runs when the path does not
// resolve to an existing folder. False when nothing was started.
bool open_dir_in_file_explorer(qio::Context& io, std::string_view path);

}  // namespace qui
