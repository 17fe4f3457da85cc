// The FGA vector-field reader.

#include "qam/format_fga.hpp"

#include "qts/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

namespace qam {
namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

// The whole field as a decimal number (an optional "+" allowed).
bool parse_number(std::string_view s, float& out) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    return ec == std::errc() && end == s.data() + s.size();
}

// The three numbers of one line: at least three comma-separated fields, a
// fourth one (if any) empty.
bool parse_line(std::string_view line, float out[3]) {
    std::string_view fields[4];
    size_t count = 0;
    while (count < 4) {
        const size_t comma = line.find(',');
        fields[count++] = trim(line.substr(0, comma));
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    if (count < 3 || (count == 4 && !fields[3].empty())) return false;
    for (int i = 0; i < 3; ++i)
        if (!parse_number(fields[i], out[i])) return false;
    return true;
}

}  // namespace

std::unique_ptr<FGA> fga_read(qio::Stream& s) {
    std::vector<uint8_t> file;
    if (!read_whole(s, file)) return nullptr;
    auto fga = std::make_unique<FGA>();
    const std::string_view text =
        qts::without_byte_order_mark({reinterpret_cast<const char*>(file.data()), file.size()});
    int line_number = 0;
    size_t next = 0;  // the next vector's first float
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        float v[3];
        if (!parse_line(line, v)) return nullptr;
        if (line_number == 0) {
            int64_t cells = 1;
            for (int i = 0; i < 3; ++i) {
                // Counts come from the file: refuse fractional, negative and
                // huge ones before anything is allocated for them.
                if (!std::isfinite(v[i]) || v[i] != std::trunc(v[i]) || v[i] < 1 || v[i] > float(FGA_MAX_AXIS))
                    return nullptr;
                fga->num[i] = static_cast<int64_t>(v[i]);
                cells *= fga->num[i];
            }
            // Every cell needs a line of at least "0,0,0" and a line feed: a
            // grid the rest of the text cannot fill is refused before its
            // array is allocated, so a tiny file cannot claim a gigabyte.
            if (cells > FGA_MAX_CELLS || cells > int64_t((text.size() - std::min(pos, text.size())) / 6) + 1)
                return nullptr;
            try {
                fga->vectors.assign(static_cast<size_t>(cells) * 4, 0.0f);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        } else if (line_number == 1) {
            for (int i = 0; i < 3; ++i) fga->min_bounds[i] = v[i];
        } else if (line_number == 2) {
            for (int i = 0; i < 3; ++i) fga->max_bounds[i] = v[i];
        } else {
            if (next >= fga->vectors.size()) return nullptr;  // more vectors than cells
            fga->vectors[next] = v[0];
            fga->vectors[next + 1] = v[1];
            fga->vectors[next + 2] = v[2];
            fga->vectors[next + 3] = 1.0f;
            next += 4;
        }
        ++line_number;
    }
    // A field must say what it holds: the grid, its box and a vector for
    // every cell. A cut-off file would otherwise read as zero vectors.
    if (line_number < 3 || next != fga->vectors.size()) return nullptr;
    return fga;
}

void* fga_read_untyped(Context&, qio::Stream& s, uint64_t) { return fga_read(s).release(); }

void fga_free_untyped(Context&, void* data) { delete static_cast<FGA*>(data); }

}  // namespace qam
