// ZIP records, the end-record search, DOS times and entry-name rules.

#include "qio/zip_format.hpp"

#include <algorithm>
#include <vector>

namespace qio {
namespace {

// Converts between the fixed-size records of a ZIP archive and their structs, locates the record
// that ends an archive, converts entry times and decides which entry names are acceptable. Each
// encode and decode pair places fields at explicit byte offsets through the small get and put
// helpers, so neither struct padding nor the machine's byte order matters. The zip_read functions
// take a record from the stream's current position and decode it without looking at the signature,
// which is left to the caller. The footer search positions the stream itself. Time conversion goes
// through a day count relative to 1970-01-01 and treats the stored fields as UTC.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// shifted by 24 would reach the sign bit.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The array's size sets how much is read, and the bytes arrive uninterpreted. Fails without
// reading when the stream's ok flag is already cleared.
template <size_t N>
bool read_bytes(Stream& s, std::array<uint8_t, N>& out) {
    return stream_read_object(s, out);
}

// Days since 1970-01-01 of a proleptic Gregorian date; any month is folded
// into the year first, and the day may be 0 or beyond the month's end.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    int64_t m0 = m - 1;
    // C++ division truncates toward zero, so negative months need their own branch to round down.
    // Month 0 gives m0 = -1 and a year change of -1, then m0 = 11: December of the year before.
    // The year is adjusted first because the next line overwrites m0.
    y += m0 >= 0 ? m0 / 12 : -((11 - m0) / 12);
    m0 -= 12 * (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12));
    const int64_t month = m0 + 1;
    // Years are counted from March here, which puts the leap day last, so January and February
    // belong to the previous year.
    y -= month <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 the days from 0000-03-01 to
    // 1970-01-01. The day is added last and unchecked, so day 0 is simply the day before the
    // first.
    return era * 146097 + doe - 719468 + (d - 1);
}

struct Civil {
    int64_t year;
    int64_t month;
    int64_t day;
};

// The inverse of days_from_civil for real dates, using the same March-based year. Day 0 gives era
// 4, yoe 369, doy 306 and mp 10, hence month 1, day 1 and year 369 + 1600 + 1 = 1970.
Civil civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2), m, d};
}

}  // namespace

// ---------------------------------------------------------------------------
// Records

std::array<uint8_t, ZIP_END_SIZE> Zip_End_Record::encode() const {
    std::array<uint8_t, ZIP_END_SIZE> b{};
    put32(&b[0], signature);
    put16(&b[4], disk);
    put16(&b[6], central_disk);
    put16(&b[8], disk_records);
    put16(&b[10], total_records);
    put32(&b[12], central_size);
    put32(&b[16], central_offset);
    put16(&b[20], comment_length);
    return b;
}

// Needs ZIP_END_SIZE readable bytes at b. Nothing is validated: signature, counts and offsets come
// back as stored.
Zip_End_Record Zip_End_Record::decode(const uint8_t* b) {
    Zip_End_Record r;
    r.signature = get32(&b[0]);
    r.disk = get16(&b[4]);
    r.central_disk = get16(&b[6]);
    r.disk_records = get16(&b[8]);
    r.total_records = get16(&b[10]);
    r.central_size = get32(&b[12]);
    r.central_offset = get32(&b[16]);
    r.comment_length = get16(&b[20]);
    return r;
}

std::array<uint8_t, ZIP_CENTRAL_SIZE> Zip_Central_Record::encode() const {
    std::array<uint8_t, ZIP_CENTRAL_SIZE> b{};
    put32(&b[0], signature);
    put16(&b[4], version_made_by);
    put16(&b[6], version_needed);
    put16(&b[8], flags);
    put16(&b[10], method);
    put16(&b[12], time);
    put16(&b[14], date);
    put32(&b[16], crc32);
    put32(&b[20], compressed_size);
    put32(&b[24], uncompressed_size);
    put16(&b[28], name_length);
    put16(&b[30], extra_length);
    put16(&b[32], comment_length);
    put16(&b[34], disk);
    put16(&b[36], internal_attributes);
    put32(&b[38], external_attributes);
    put32(&b[42], local_offset);
    return b;
}

Zip_Central_Record Zip_Central_Record::decode(const uint8_t* b) {
    Zip_Central_Record r;
    r.signature = get32(&b[0]);
    r.version_made_by = get16(&b[4]);
    r.version_needed = get16(&b[6]);
    r.flags = get16(&b[8]);
    r.method = get16(&b[10]);
    r.time = get16(&b[12]);
    r.date = get16(&b[14]);
    r.crc32 = get32(&b[16]);
    r.compressed_size = get32(&b[20]);
    r.uncompressed_size = get32(&b[24]);
    r.name_length = get16(&b[28]);
    r.extra_length = get16(&b[30]);
    r.comment_length = get16(&b[32]);
    r.disk = get16(&b[34]);
    r.internal_attributes = get16(&b[36]);
    r.external_attributes = get32(&b[38]);
    r.local_offset = get32(&b[42]);
    return r;
}

// Lacks the central record's version_made_by, so the fields shared from version_needed to
// extra_length sit two bytes earlier than there.
std::array<uint8_t, ZIP_LOCAL_SIZE> Zip_Local_Header::encode() const {
    std::array<uint8_t, ZIP_LOCAL_SIZE> b{};
    put32(&b[0], signature);
    put16(&b[4], version_needed);
    put16(&b[6], flags);
    put16(&b[8], method);
    put16(&b[10], time);
    put16(&b[12], date);
    put32(&b[14], crc32);
    put32(&b[18], compressed_size);
    put32(&b[22], uncompressed_size);
    put16(&b[26], name_length);
    put16(&b[28], extra_length);
    return b;
}

Zip_Local_Header Zip_Local_Header::decode(const uint8_t* b) {
    Zip_Local_Header r;
    r.signature = get32(&b[0]);
    r.version_needed = get16(&b[4]);
    r.flags = get16(&b[6]);
    r.method = get16(&b[8]);
    r.time = get16(&b[10]);
    r.date = get16(&b[12]);
    r.crc32 = get32(&b[14]);
    r.compressed_size = get32(&b[18]);
    r.uncompressed_size = get32(&b[22]);
    r.name_length = get16(&b[26]);
    r.extra_length = get16(&b[28]);
    return r;
}

bool zip_read_end(Stream& s, Zip_End_Record& out) {
    std::array<uint8_t, ZIP_END_SIZE> b;
    if (!read_bytes(s, b)) return false;
    out = Zip_End_Record::decode(b.data());
    return true;
}

// On success the stream stands right behind the fixed part, where the variable-length name begins.
// On failure `out` is untouched.
bool zip_read_central(Stream& s, Zip_Central_Record& out) {
    std::array<uint8_t, ZIP_CENTRAL_SIZE> b;
    if (!read_bytes(s, b)) return false;
    out = Zip_Central_Record::decode(b.data());
    return true;
}

bool zip_read_local(Stream& s, Zip_Local_Header& out) {
    std::array<uint8_t, ZIP_LOCAL_SIZE> b;
    if (!read_bytes(s, b)) return false;
    out = Zip_Local_Header::decode(b.data());
    return true;
}

// ---------------------------------------------------------------------------
// End record search

std::optional<Zip_Footer> find_central_directory_footer(Stream& s) {
    const std::optional<uint64_t> size = stream_size(s);
    if (!size || *size < ZIP_END_SIZE) return std::nullopt;
    // Candidates are visited from size - 22 down to 0, one byte at a time,
    // through a window read in blocks; the window keeps 21 bytes of overlap
    // so every candidate sees its whole 22-byte record.
    constexpr uint64_t BLOCK = 65536;
    std::vector<uint8_t> window;
    uint64_t window_start = 0;
    uint64_t window_end = 0;  // exclusive
    for (uint64_t c = *size - ZIP_END_SIZE;; --c) {
        // A new window ends with the current candidate's record. With 100000 bytes the first
        // window covers 34464 to 99999; candidate 34463 then loads 0 to 34484, sharing 21 bytes
        // with the old one.
        if (window.empty() || c < window_start) {
            window_end = std::min(*size, c + ZIP_END_SIZE);
            window_start = window_end > BLOCK ? window_end - BLOCK : 0;
            window.resize(window_end - window_start);
            if (!stream_seek(s, window_start) || !stream_read(s, window.data(), window.size())) return std::nullopt;
        }
        const uint8_t* p = window.data() + (c - window_start);
        if (get32(p) == ZIP_END_SIGNATURE) {
            // A signature alone may be chance bytes, so the comment length must also lead exactly
            // to the end of the file. In a 100-byte file, a record at 70 with an 8-byte comment
            // fits: 70 + 22 + 8 = 100. One that stops short is passed over, while one that would
            // run past the end stops the whole search.
            const uint64_t comment = get16(p + 20);
            const uint64_t end = c + ZIP_END_SIZE + comment;
            if (end > *size) return std::nullopt;
            if (end == *size) {
                // Leaves the stream at the archive comment, directly behind the record.
                if (!stream_seek(s, c + ZIP_END_SIZE)) return std::nullopt;
                return Zip_Footer{Zip_End_Record::decode(p), c};
            }
        }
        // Tested before the decrement, since c is unsigned and would wrap around below 0.
        if (c == 0) return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// DOS times

uint32_t time_to_zip_time(int64_t time_ns) {
    const int64_t seconds = time_ns / 1'000'000'000;  // truncated toward zero
    int64_t days = seconds / 86400;
    int64_t of_day = seconds % 86400;
    // Before 1970 the remainder is negative. One second before the epoch gives day 0 and -1, which
    // becomes day -1 and 86399, or 23:59:59 on 1969-12-31.
    if (of_day < 0) {
        of_day += 86400;
        --days;
    }
    const Civil c = civil_from_days(days);
    const int64_t hour = of_day / 3600;
    const int64_t minute = of_day / 60 % 60;
    const int64_t second = of_day % 60;
    // The year field has seven bits, so years outside 1980 to 2107 wrap: 2108 is stored as 0 and
    // 1969 as 117. The second modulo keeps the result from being negative.
    const int64_t year_field = ((c.year - 1980) % 128 + 128) % 128;
    const uint32_t date = static_cast<uint16_t>(year_field * 512 + c.month * 32 + c.day);
    const uint32_t time = static_cast<uint16_t>(hour * 2048 + minute * 32 + second / 2);
    // The date takes the low half and the time the high half. 2024-03-15 13:45:31 gives date 44 *
    // 512 + 3 * 32 + 15 = 22639 and time 13 * 2048 + 45 * 32 + 15 = 28079; the odd second is lost,
    // so it reads back as 13:45:30.
    return date | (time << 16);
}

// Out-of-range fields are not refused but carried over by the arithmetic: a date and time of all
// zeros means month 0, day 0 and yields 1979-11-30 00:00. The largest possible year, about 2108,
// still fits in 64-bit nanoseconds.
int64_t zip_time_to_time(uint16_t dos_time, uint16_t dos_date) {
    const int64_t year = 1980 + (dos_date >> 9);
    const int64_t month = (dos_date >> 5) & 0x0F;
    const int64_t day = dos_date & 0x1F;
    const int64_t hour = dos_time >> 11;
    const int64_t minute = (dos_time >> 5) & 0x3F;
    const int64_t second = 2 * (dos_time & 0x1F);
    const int64_t days = days_from_civil(year, month, day);
    return (days * 86400 + hour * 3600 + minute * 60 + second) * 1'000'000'000;
}

// ---------------------------------------------------------------------------
// Names

bool zip_name_is_safe(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
    std::string_view rest = name;
    // Only one trailing slash is dropped: "a/b/" passes, while "a//" becomes "a/" and fails below
    // on its empty last element.
    if (rest.back() == '/') rest.remove_suffix(1);  // a directory record
    size_t i = 0;
    // The bound includes rest.size() so that an empty element after a final slash is seen. Without
    // such a slash, the last step sets i to size + 1 and ends the loop.
    while (i <= rest.size()) {
        size_t end = rest.find('/', i);
        if (end == std::string_view::npos) end = rest.size();
        const std::string_view element = rest.substr(i, end - i);
        // Whole elements are compared, so "..." or "a..b" passes while "a/../b" does not.
        if (element.empty() || element == "." || element == "..") return false;
        i = end + 1;
    }
    return true;
}

}  // namespace qio
