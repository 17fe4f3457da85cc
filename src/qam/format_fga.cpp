// The FGA vector-field reader.

#include "qam/format_fga.hpp"

#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace qam {
namespace {

std::string_view trim(std::string_view s) {
    constexpr std::string_view space = " \t\r\n\v\f";
    const size_t b = s.find_first_not_of(space);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(space) - b + 1);
}

enum class Number { OK, NOT_A_NUMBER, NOT_FINITE };

// The whole field as a decimal number (an optional "+" allowed). The
// parser also takes "nan", "inf" and "infinity" in any case, with a sign or
// a payload: such a value is no number a field can hold (it would poison
// every cell the field drives), so it is refused as one that does not read.
Number parse_number(std::string_view s, float& out) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
    if (s.empty()) return Number::NOT_A_NUMBER;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size()) return Number::NOT_A_NUMBER;
    return std::isfinite(out) ? Number::OK : Number::NOT_FINITE;
}

// A field as the words quote it: printable ASCII as it is, every other byte
// by its code (a number holds nothing else, so nothing from the file can
// break or reorder the message), at most 40 bytes of it.
std::string quoted(std::string_view field) {
    constexpr size_t most = 40;
    std::string out = "\"";
    for (size_t i = 0; i < field.size() && i < most; ++i) {
        const auto b = static_cast<unsigned char>(field[i]);
        if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\')
            out += char(b);
        else
            out += fmt::format("\\x{:02x}", b);
    }
    if (field.size() > most) out += "...";
    return out + "\"";
}

// The three numbers of one line: at least three comma-separated fields, a
// fourth one (if any) empty. Empty when they read, else what is wrong.
std::string parse_line(std::string_view line, float out[3]) {
    std::string_view fields[4];
    size_t count = 0;
    while (count < 4) {
        const size_t comma = line.find(',');
        fields[count++] = trim(line.substr(0, comma));
        if (comma == std::string_view::npos) break;
        line.remove_prefix(comma + 1);
    }
    if (count < 3)
        return fmt::format("it holds {} of the three numbers a line needs, separated by commas", count);
    if (count == 4 && !fields[3].empty()) return "it holds more than three numbers";
    for (int i = 0; i < 3; ++i) {
        const Number n = parse_number(fields[i], out[i]);
        if (n == Number::NOT_A_NUMBER) return fmt::format("{} is not a number", quoted(fields[i]));
        if (n == Number::NOT_FINITE) return fmt::format("{} is not a finite number", quoted(fields[i]));
    }
    return {};
}

// Refuses the read: damage (MALFORMED) or what the file is (UNSUPPORTED).
std::unique_ptr<FGA> refuse(Status status, std::string_view why) {
    reader_failed(status, why);
    return nullptr;
}

}  // namespace

std::unique_ptr<FGA> fga_read(qio::Stream& s) {
    std::vector<uint8_t> file;
    if (!read_whole(s, file)) return nullptr;
    auto fga = std::make_unique<FGA>();
    const std::string_view raw(reinterpret_cast<const char*>(file.data()), file.size());
    // Text saved in a wide encoding is said as such, not as a first line
    // that is no number.
    if (raw.starts_with(std::string_view("\xFF\xFE\0\0", 4)) || raw.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
        return refuse(Status::UNSUPPORTED, "it is UTF-32 text: vector fields are read as UTF-8 text");
    if (raw.starts_with("\xFF\xFE") || raw.starts_with("\xFE\xFF"))
        return refuse(Status::UNSUPPORTED, "it is UTF-16 text: vector fields are read as UTF-8 text");
    const std::string_view text = qts::without_byte_order_mark(raw);
    int line_number = 0;      // lines that hold something
    uint64_t file_line = 0;   // every line, from 1, for the words
    size_t next = 0;  // the next vector's first float
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++file_line;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        float v[3];
        if (const std::string wrong = parse_line(line, v); !wrong.empty())
            return refuse(Status::MALFORMED, fmt::format("line {}: {}", file_line, wrong));
        if (line_number == 0) {
            int64_t cells = 1;
            for (int i = 0; i < 3; ++i) {
                // Counts come from the file: refuse fractional, negative and
                // huge ones before anything is allocated for them.
                if (v[i] != std::trunc(v[i]))
                    return refuse(Status::MALFORMED, fmt::format("line {}: the cell count {} is not a whole number",
                                                                 file_line, v[i]));
                if (v[i] < 1)
                    return refuse(Status::MALFORMED,
                                  fmt::format("line {}: the cell count {} is below 1", file_line, v[i]));
                if (v[i] > float(FGA_MAX_AXIS))
                    return refuse(Status::MALFORMED,
                                  fmt::format("line {}: the cell count {} is past the largest, {}", file_line, v[i],
                                              FGA_MAX_AXIS));
                fga->num[i] = static_cast<int64_t>(v[i]);
                cells *= fga->num[i];
            }
            if (cells > FGA_MAX_CELLS)
                return refuse(Status::MALFORMED,
                              fmt::format("line {}: the grid of {} x {} x {} cells is past the largest, {} cells",
                                          file_line, fga->num[0], fga->num[1], fga->num[2], FGA_MAX_CELLS));
            // Every cell needs a line of at least "0,0,0" and a line feed: a
            // grid the rest of the text cannot fill is refused before its
            // array is allocated, so a tiny file cannot claim a gigabyte.
            if (cells > int64_t((text.size() - std::min(pos, text.size())) / 6) + 1)
                return refuse(Status::MALFORMED,
                              fmt::format("line {}: the grid of {} cells needs more vector lines than the rest of "
                                          "the file can hold",
                                          file_line, cells));
            try {
                fga->vectors.assign(static_cast<size_t>(cells) * 4, 0.0f);
            } catch (const std::bad_alloc&) {
                return refuse(Status::OUT_OF_MEMORY, {});
            }
        } else if (line_number == 1) {
            for (int i = 0; i < 3; ++i) fga->min_bounds[i] = v[i];
        } else if (line_number == 2) {
            for (int i = 0; i < 3; ++i) fga->max_bounds[i] = v[i];
        } else {
            if (next >= fga->vectors.size())
                return refuse(Status::MALFORMED, fmt::format("line {}: a vector past the grid's {} cells", file_line,
                                                             fga->vectors.size() / 4));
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
    if (line_number == 0) return refuse(Status::UNSUPPORTED, "the file is empty");
    if (line_number < 3)
        return refuse(Status::MALFORMED, line_number == 1 ? "the file ends after its cell counts, before its box"
                                                          : "the file ends before the second corner of its box");
    if (next != fga->vectors.size())
        return refuse(Status::MALFORMED,
                      fmt::format("it holds vectors for {} of its {} cells", next / 4, fga->vectors.size() / 4));
    return fga;
}

void* fga_read_untyped(Context&, qio::Stream& s, uint64_t) { return fga_read(s).release(); }

void fga_free_untyped(Context&, void* data) { delete static_cast<FGA*>(data); }

}  // namespace qam
