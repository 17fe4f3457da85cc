#include "qui/text_util.hpp"

#include "qio/process.hpp"
#include "qio/qio.hpp"
#include "qts/log.hpp"
#include "qts/utf8.hpp"
#include "qui/context.hpp"
#include "qui/draw.hpp"
#include "qui/renderer/font.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>
#include <utility>

namespace qui {
namespace {

double width_of(const qui_renderer::Font* font, std::string_view text) {
    return string_width_proc ? string_width_proc(text, font, nullptr) : 0.0;
}

// How much wider `text` makes the line `line` has measured so far.
double growth_of(const qui_renderer::Font* font, std::string_view text, qui_renderer::Line_Measure& line) {
    return string_width_proc ? string_width_proc(text, font, &line) : 0.0;
}

// Text is placed at fractional pens: a width in whole pixels covers all of
// it, so a text measured to fit ends inside its cell.
int64_t covering_pixels(double width) { return static_cast<int64_t>(std::ceil(width - 1e-3)); }

int32_t int_width(const qui_renderer::Font* font, std::string_view text) {
    return static_cast<int32_t>(covering_pixels(width_of(font, text)));
}

}  // namespace

bool is_white_space(char32_t c) {
    if (c <= 0xFF) return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0;
    return c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string time_remaining_to_string(int64_t seconds, int64_t max_units) {
    if (seconds == 0) return "0 seconds";
    // The absolute value of the most negative count does not fit; one less
    // second is as good as any answer there.
    uint64_t remaining = seconds < 0 ? uint64_t(-(seconds + 1)) + 1 : uint64_t(seconds);
    static constexpr struct {
        uint64_t length;
        const char* word;
    } units[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
    std::string out;
    int64_t shown = 0;
    for (const auto& u : units) {
        const uint64_t c = remaining / u.length;
        if (c == 0) continue;
        out += fmt::format("{} {}{} ", c, u.word, c == 1 ? "" : "s");
        if (++shown >= max_units) break;
        remaining -= c * u.length;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<std::string_view> format_to_lines(const qui_renderer::Font* font, std::string_view text, int32_t width) {
    std::vector<std::string_view> lines;
    format_to_lines(font, text, width, lines);
    return lines;
}

void format_to_lines(const qui_renderer::Font* font, std::string_view text, int32_t width,
                     std::vector<std::string_view>& lines) {
    lines.clear();
    if (text.empty()) return;
    // The line from l to h (its last whole word and the white space after
    // it) is measured as the line it will be drawn as, a word at a time: the
    // words' widths summed apart leave out the kerning across each join and
    // the room the pen keeps between words, and a line they said fits could
    // come out wider, to be cut short with "..." where it is drawn.
    size_t l = 0, h = 0;
    qui_renderer::Line_Measure line;
    double g = 0;
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = qts::decode_utf8(text, i);
        if (!is_white_space(c)) continue;
        const size_t e = i;
        const std::string_view word = text.substr(h, e - h);
        qui_renderer::Line_Measure longer = line;
        const double grown = g + growth_of(font, word, longer);
        if (width < covering_pixels(grown)) {
            lines.push_back(text.substr(l, h - l));
            l = h;
            line = {};
            g = growth_of(font, word, line);
        } else {
            line = longer;
            g = grown;
        }
        if (c == '\n') {
            lines.push_back(text.substr(l, e - l));
            l = h = e;
            line = {};
            g = 0;
        } else {
            h = e;
        }
    }
    if (width < covering_pixels(g + growth_of(font, text.substr(h), line))) {
        lines.push_back(text.substr(l, h - l));
        lines.push_back(text.substr(h));
    } else {
        lines.push_back(text.substr(l));
    }
}

std::string_view utf8_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t cut = max_bytes;
    for (int i = 0; i < 3 && cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
    return text.substr(0, cut);
}

std::string_view truncate_string(const qui_renderer::Font* font, std::string_view text, int32_t width,
                                 std::string& storage) {
    // Measured only as far as the width reaches: a long text costs what its
    // visible part costs.
    const double limit = double(width) + 1.0;
    const auto prefix_width = [&](size_t bytes) {
        const double w = text_width_up_to(text.substr(0, bytes), font, limit);
        return covering_pixels(w < 2.0e9 ? w : 2.0e9);
    };
    // Nothing is never shortened to "...", however narrow the cell.
    if (text.empty() || int64_t(width) >= prefix_width(text.size())) return text;
    const int32_t ellipsis = int_width(font, "...");
    // A cell too narrow for the ellipsis itself shows as many of its dots
    // as fit: the text never runs past the cell.
    if (ellipsis > width) {
        std::string_view dots = "...";
        while (!dots.empty() && int_width(font, dots) > width) dots.remove_suffix(1);
        storage.assign(dots);
        return storage;
    }
    const auto fits = [&](size_t bytes) { return prefix_width(bytes) + ellipsis <= width; };
    // The rune start at or after `at` (at most three continuation bytes on).
    const auto rune_start = [&](size_t at) {
        for (int i = 0; i < 3 && at < text.size() && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80; ++i) ++at;
        return std::min(at, text.size());
    };
    // The last rune boundary that fits, n: galloping from the start, then
    // halving; boundaries at lo fit, at hi do not.
    size_t lo = 0, hi = text.size();
    for (size_t probe = 16; probe < text.size(); probe *= 2) {
        const size_t d = rune_start(probe);
        if (d >= hi) break;
        if (!fits(d)) {
            hi = d;
            break;
        }
        lo = d;
    }
    for (;;) {
        size_t mid = rune_start(lo + (hi - lo) / 2);
        if (mid <= lo) {
            size_t next = lo;
            qts::decode_utf8(text, next);
            mid = next;
        }
        if (mid >= hi) break;
        if (fits(mid))
            lo = mid;
        else
            hi = mid;
    }
    const size_t n = lo;
    std::string_view kept = text.substr(0, n);
    // Drop trailing white space, rune by rune from the end.
    for (;;) {
        size_t start = kept.size();
        if (start == 0) break;
        do --start;
        while (start > 0 && (static_cast<uint8_t>(kept[start]) & 0xC0) == 0x80);
        size_t j = start;
        if (!is_white_space(qts::decode_utf8(kept, j)) || j != kept.size()) break;
        kept = kept.substr(0, start);
    }
    storage.assign(kept);
    storage += "...";
    return storage;
}

int32_t few_letters_width(const qui_renderer::Font* font, std::string_view text, int32_t runes) {
    const int32_t whole = int_width(font, text);
    size_t end = 0;
    for (int32_t i = 0; i < runes && end < text.size();)
        if (!is_white_space(qts::decode_utf8(text, end))) ++i;
    if (end >= text.size()) return whole;
    return std::min(whole, int_width(font, text.substr(0, end)) + int_width(font, "..."));
}

Search_Match search_match(std::string_view text, std::string_view query) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    std::string q(query);
    for (char& c : q) {
        const auto b = static_cast<uint8_t>(c);
        if (b >= 'A' && b <= 'Z')
            c = char(b - 'A' + 'a');
        else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b > 0x7E)
            continue;
        else
            c = ' ';
    }
    std::vector<std::string_view> words;
    std::string_view rest = q;
    while (!rest.empty()) {
        const size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest = rest.substr(start);
        const size_t end = std::min(rest.find(' '), rest.size());
        words.push_back(rest.substr(0, end));
        rest = rest.substr(end);
    }
    std::stable_sort(words.begin(), words.end(), [](std::string_view a, std::string_view b) { return a.size() > b.size(); });

    Search_Match result;
    for (std::string_view word : words) {
        if (word.empty()) break;
        size_t at = lowered.find(word);
        if (at == std::string::npos) return {};
        while (at != std::string::npos) {
            const int64_t s = int64_t(at), e = s + int64_t(word.size());
            auto overlap = std::find_if(result.ranges.begin(), result.ranges.end(),
                                        [&](const Search_Range& r) { return s < r.end && r.start < e; });
            if (overlap != result.ranges.end()) {
                at = lowered.find(word, size_t(overlap->end));
                continue;
            }
            result.ranges.push_back({s, e});
            at = lowered.find(word, size_t(e));
        }
    }
    std::sort(result.ranges.begin(), result.ranges.end(),
              [](const Search_Range& a, const Search_Range& b) { return a.start < b.start; });
    result.matched = true;
    return result;
}

std::string prettify_name(std::string_view name) { return qts::prettify_identifier(name, "_-", is_white_space); }

char32_t next_rune(std::string_view& s) {
    if (s.empty()) return 0;
    size_t i = 0;
    const char32_t c = qts::decode_utf8(s, i);
    s.remove_prefix(i);
    return c;
}

int32_t exec(qio::Context& io, std::span<const std::string> argv) {
    std::optional<qio::Process*> p =
        qio::process_spawn(io, argv, {}, {qio::Process_Flag::INHERIT_ENVIRONMENT, qio::Process_Flag::DISCARD_ERROR});
    if (!p || !*p) return -1;
    return static_cast<int32_t>(qio::process_join(*p));
}

namespace {

bool spawn_detached(qio::Context& io, std::span<const std::string> argv) {
    std::optional<qio::Process*> p =
        qio::process_spawn(io, argv, {}, {qio::Process_Flag::INHERIT_ENVIRONMENT, qio::Process_Flag::DETACHED});
    return p.has_value();
}

bool has_scheme(std::string_view url, std::string_view scheme) {
    if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

}  // namespace

int32_t open_url(qio::Context& io, std::string_view url) {
    // The URL reaches the handler as one argument; only web and mail links
    // are handed over, so a text cannot make the handler run a local file
    // or read an option.
    const bool allowed = has_scheme(url, "http") || has_scheme(url, "https") || has_scheme(url, "mailto");
    if (!allowed || url.starts_with('-')) {
        qts::log_warn("Refusing to open '{}': only http, https and mailto links are opened", qts::printable_text(url));
        return -1;
    }
    const std::string argv[] = {"xdg-open", std::string(url)};
    return spawn_detached(io, argv) ? 0 : -1;
}

int32_t open_url(Context& ctx, std::string_view url) {
    if (!has_scheme(url, "http") && !has_scheme(url, "https")) {
        qts::log_warn("Refusing to open '{}': links open only http and https addresses", qts::printable_text(url));
        return -1;
    }
    return ctx.qio_ctx ? open_url(*static_cast<qio::Context*>(ctx.qio_ctx), url) : -1;
}

bool open_dir_in_file_explorer(qio::Context& io, std::string_view path) {
    const std::string p = path.empty() ? std::string(".") : std::string(path);
    char* resolved = ::realpath(p.c_str(), nullptr);
    if (!resolved) {
        qts::log_warn("Cannot show '{}': the folder does not exist", qts::printable_text(p));
        return false;
    }
    std::string folder(resolved);
    std::free(resolved);
    // Only folders: a file handed to the opener would be opened (or run) by
    // whatever program claims its type.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        qts::log_warn("Cannot show '{}': it is not a folder", qts::printable_text(p));
        return false;
    }
    const std::string argv[] = {"xdg-open", std::move(folder)};
    return spawn_detached(io, argv);
}

}  // namespace qui
