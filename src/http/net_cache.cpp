// The net mount's download cache: keys, the index ".metadata", the bound
// on what the archive keeps, and the freshness values of a response.

#include "http/net.hpp"
#include "qio/zip.hpp"
#include "qse/bytes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <unordered_set>

namespace http {
namespace {

// net_cache_decode refuses an index with any other number, so a change to the record layout needs
// a new one here. The bodies of a refused index have no entries and go at the next prune.
constexpr uint32_t INDEX_VERSION = 1;
// Sixteen bytes of key, eight of time and four each of lifetime and flags. The offsets in
// net_cache_decode and the order of appends in net_cache_encode both depend on this layout.
constexpr uint64_t INDEX_RECORD_SIZE = 32;
// The index shares the archive with the bodies. Their names are hexadecimal digits only, so no
// body can take this name.
constexpr std::string_view INDEX_NAME = ".metadata";
constexpr qio::Cache_Policy ARCHIVE_POLICY{4096, 256};

// A decimal integer that is the whole text, with an optional sign.
std::optional<int64_t> parse_integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // One sign has been removed by now, so this turns away an empty text, a lone sign and a
    // doubled one such as "+-5".
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The error code catches a value beyond 64 bits, and the end check catches trailing text, as
    // in "60s".
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (negative) {
        // The negative range reaches one further than the positive one, so a magnitude of 2^63 is
        // still valid. Subtracting in unsigned arithmetic avoids overflow for exactly that value.
        if (magnitude > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
        return static_cast<int64_t>(0 - magnitude);
    }
    if (magnitude > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(magnitude);
}

}  // namespace

int64_t realtime_seconds() { return qts::realtime_ns() / 1'000'000'000; }

// ---------------------------------------------------------------------------
// Keys

Net_Key net_cache_key(std::string_view path) {
    uint32_t h[4] = {5381, 5381, 5381, 5381};
    // The lanes wrap modulo 2^32. The cast keeps bytes above 127 the same whether or not char is
    // signed. For the path "a" only lane 0 changes, to 5381 * 33 + 97 = 177670. Bodies are stored
    // under names made from this hash, so altering it makes the existing ones unreachable.
    for (size_t i = 0; i < path.size(); ++i) h[i % 4] = h[i % 4] * 33 + static_cast<uint8_t>(path[i]);
    return Net_Key{uint64_t(h[0]) | uint64_t(h[1]) << 32, uint64_t(h[2]) | uint64_t(h[3]) << 32};
}

std::string net_body_name(const Net_Key& key) {
    if (key.hi == 0) return fmt::format("{:x}", key.lo);
    // The low half is padded to 16 digits to keep names distinct: hi 1 and lo 2 give
    // "10000000000000002", while an unpadded "12" would also be the name of hi 0 and lo 0x12.
    return fmt::format("{:x}{:016x}", key.hi, key.lo);
}

// ---------------------------------------------------------------------------
// The index

std::vector<uint8_t> net_cache_encode(const Net_Cache_Entries& entries) {
    // Nothing is locked here; whoever passes the entries of a live cache must hold its mutex, as
    // net_cache_write does.
    std::vector<uint8_t> out;
    out.reserve(8 + INDEX_RECORD_SIZE * entries.size());
    qse::append_le<uint32_t>(out, INDEX_VERSION);
    qse::append_le<uint32_t>(out, static_cast<uint32_t>(entries.size()));
    for (const auto& [key, entry] : entries) {
        qse::append_le<uint64_t>(out, key.lo);
        qse::append_le<uint64_t>(out, key.hi);
        qse::append_le<int64_t>(out, entry.time);
        qse::append_le<uint32_t>(out, entry.lifetime);
        qse::append_le<uint32_t>(out, entry.flags);
    }
    return out;
}

std::optional<Net_Cache_Entries> net_cache_decode(std::span<const uint8_t> bytes) {
    const std::optional<uint32_t> version = qse::get_le<uint32_t>(bytes, 0);
    const std::optional<uint32_t> count = qse::get_le<uint32_t>(bytes, 4);
    if (!version || *version != INDEX_VERSION || !count) return std::nullopt;
    // Checked before anything is kept, so a damaged count costs nothing.
    if (!qse::range_ok(bytes.size(), 8, *count, INDEX_RECORD_SIZE)) return std::nullopt;
    Net_Cache_Entries entries;
    for (uint64_t i = 0; i < *count; ++i) {
        // The range check above covers all counted records, so these loads need none of their own.
        // Record 1 starts at byte 40, with its time at 56, its lifetime at 64 and its flags at 68.
        const uint8_t* r = bytes.data() + 8 + INDEX_RECORD_SIZE * i;
        const Net_Key key{qse::load_le<uint64_t>(r), qse::load_le<uint64_t>(r + 8)};
        entries.insert_or_assign(key, Net_Cache_Entry{qse::load_le<int64_t>(r + 16), qse::load_le<uint32_t>(r + 24),
                                                      qse::load_le<uint32_t>(r + 28)});
    }
    return entries;
}

void net_cache_read(Net_Cache& cache) {
    if (!cache.mount) return;
    qio::Stream_Ptr s = qio::stream_open_file_on(*cache.mount->ctx, *cache.mount, INDEX_NAME, {qio::File_Flag::READ},
                                                 ARCHIVE_POLICY);
    if (!s) return;
    std::optional<std::vector<uint8_t>> bytes = qio::stream_read_all(*s);
    qio::stream_close(s);
    if (!bytes) return;
    std::optional<Net_Cache_Entries> entries = net_cache_decode(*bytes);
    if (!entries) return;
    // Reading and decoding are finished before the lock is taken. net_cache_prune locks the mount
    // and the archive before this mutex, so archive work must not be started while holding it.
    qts::Mutex_Guard g(cache.mutex);
    cache.entries = std::move(*entries);
}

void net_cache_write(Net_Cache& cache) {
    if (!cache.mount) return;
    const qio::File_Flags flags{qio::File_Flag::WRITE, qio::File_Flag::CREATE, qio::File_Flag::REMOVE_ON_FAILURE};
    qio::Stream_Ptr s = qio::stream_open_file_on(*cache.mount->ctx, *cache.mount, INDEX_NAME, flags, ARCHIVE_POLICY);
    if (!s) return;
    std::vector<uint8_t> bytes;
    {
        // The entries are encoded into a private buffer, so the mutex is free again before the
        // archive is written.
        qts::Mutex_Guard g(cache.mutex);
        bytes = net_cache_encode(cache.entries);
    }
    // The cast to Zip_File holds only for the ZIP backend, hence the check of the operations. The
    // mark has to be set before the close below, because closing is what stores the entry.
    if (!qio::stream_write(*s, bytes.data(), bytes.size()) && cache.mount->operations == &qio::MOUNT_ZIP) {
        // Half an index must not be stored; the failed stream removes the old one.
        static_cast<qio::Zip_File*>(s->file)->discard = true;
    }
    qio::stream_close(s);
}

void net_cache_update(Net_Cache& cache, const Net_Key& key, const Net_Cache_Entry& entry) {
    qts::Mutex_Guard g(cache.mutex);
    // The whole entry is replaced, which is how a 304 renews time, lifetime and flags together.
    // Callers do this only once the archive holds the body.
    cache.entries.insert_or_assign(key, entry);
}

// Works in two stages: it first picks the entries to keep from their age and cost, then decides
// whether the file is worth rebuilding. net_fini runs it before net_cache_write, so the saved
// index lists only kept bodies; make_room runs it with a smaller byte bound to free space for a
// new body.
void net_cache_prune(Net_Cache& cache, uint64_t max_bytes, uint64_t max_entries) {
    if (!cache.mount || cache.mount->operations != &qio::MOUNT_ZIP) return;
    qio::Mount& m = *cache.mount;
    auto& archive = *static_cast<qio::Zip_Archive*>(m.instance);
    // The order is mount, archive, cache, and all three stay held through the rebuild. A caller
    // must not already hold the cache mutex.
    qts::Recursive_Guard mount_lock(m.lock);
    qts::Mutex_Guard archive_lock(archive.mutex);
    qts::Mutex_Guard cache_lock(cache.mutex);

    // Newest first; what does not fit the bounds goes, and so does every
    // entry whose body the archive lacks.
    struct Candidate {
        Net_Key key;
        Net_Cache_Entry entry;
        std::string name;
        uint64_t size;
    };
    std::vector<Candidate> candidates;
    for (const auto& [key, entry] : cache.entries) {
        std::string name = net_body_name(key);
        auto it = archive.entries.find(name);
        if (it == archive.entries.end()) continue;
        // What the body costs in the file: its bytes, its local header and
        // its central record, each with the name, and the record's URL.
        const uint64_t cost = static_cast<uint64_t>(it->second.compressed_size) + 30 + 46 + 2 * name.size() +
                              it->second.comment.size();
        candidates.push_back({key, entry, std::move(name), cost});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.entry.time > b.entry.time; });
    Net_Cache_Entries kept;
    // The index counts as kept from the start, so its presence alone never triggers a rebuild and
    // a rebuild does not lose it.
    std::unordered_set<std::string> kept_names{std::string(INDEX_NAME)};
    uint64_t live = 0;
    for (Candidate& c : candidates) {
        // `live` never exceeds `max_bytes`, so the subtraction cannot wrap. A body that does not
        // fit is skipped without ending the loop, since an older, smaller one may still fit: with
        // a bound of 100 and costs 60, 50 and 30, the first and third stay.
        if (kept.size() >= max_entries || c.size > max_bytes - live) continue;
        live += c.size;
        kept.emplace(c.key, c.entry);
        kept_names.insert(std::move(c.name));
    }
    cache.entries = std::move(kept);

    bool dropping = false;
    for (const auto& [name, entry] : archive.entries) {
        // Catches bodies that just lost their entry as well as those that had none, for example
        // after an index that could not be decoded.
        if (!kept_names.contains(name)) {
            dropping = true;
            break;
        }
    }
    // Replaced bodies stay in the file as dead bytes until a rebuild.
    const std::optional<uint64_t> size = archive.stream ? qio::stream_size(*archive.stream) : std::nullopt;
    // With 10 MiB of live bodies the file may grow to 21 MiB first. The fixed 1 MiB spares small
    // archives frequent rebuilds.
    const bool bloated = size && *size > 2 * live + (uint64_t(1) << 20);
    // The index and the end record come on top of what the bodies cost.
    const bool oversized = size && *size > max_bytes + (uint64_t(1) << 16) + 32 * cache.entries.size();
    // When the file size is unknown, only dropped bodies can cause a rebuild.
    if (dropping || bloated || oversized) {
        qio::zip_keep_only_unlocked(archive, [&](std::string_view name) { return kept_names.contains(std::string(name)); });
    }
}

// ---------------------------------------------------------------------------
// Freshness

int64_t parse_age(const String_Map& headers) {
    auto it = headers.find("age");
    if (it == headers.end()) return -1;
    const std::optional<int64_t> age = parse_integer(it->second);
    // A missing, malformed, zero or negative age all end up as -1.
    return age && *age > 0 ? *age : -1;
}

Net_Cache_Entry parse_cache_info(int64_t age, std::string_view cache_control, int64_t now) {
    // Lifetime and flags start at zero, so without a usable max-age the body is already stale when
    // stored. Unknown directives are ignored, and of several valid max-age values the last one
    // counts.
    Net_Cache_Entry e;
    e.time = now;
    std::string_view rest = cache_control;
    while (!rest.empty()) {
        // "max-age=60, no-cache" is cut into "max-age=60" and " no-cache"; the leading space is
        // stripped below.
        const size_t comma = rest.find(',');
        std::string_view piece = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        while (!piece.empty() && is_space(piece.front())) piece.remove_prefix(1);
        const size_t eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        // A bare "max-age" gets an empty value, which parse_integer refuses, so the lifetime keeps
        // what it had.
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        if (name == "max-age") {
            if (const std::optional<int64_t> max_age = parse_integer(value)) {
                // In 128 bits: neither the value nor the age can wrap it.
                const __int128 left = static_cast<__int128>(*max_age) - age;
                // The age already spent in caches is deducted: max-age 60 with age 10 leaves 50
                // seconds, with age 100 none.
                e.lifetime = left <= 0 ? 0 : static_cast<uint32_t>(std::min<__int128>(left, UINT32_MAX));
            }
        } else if (name == "no-store") {
            e.flags |= Net_Cache_Flag::NO_STORE;
        } else if (name == "no-cache") {
            e.flags |= Net_Cache_Flag::NO_CACHE;
        } else if (name == "must-revalidate") {
            e.flags |= Net_Cache_Flag::MUST_REVALIDATE;
        }
    }
    return e;
}

std::string if_modified_since(int64_t time) {
    static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Years are counted from March, which puts the leap day at the very end. In a common year the
    // remainder is at most 364, which is 28 February, so the 29 here does no harm.
    static constexpr int DAYS_IN_MONTH[] = {31, 30, 31, 30, 31, 31, 30, 31, 30, 31, 31, 29};
    constexpr int64_t LEAPOCH = 951868800;  // 2000-03-01 00:00:00 UTC, a Wednesday
    constexpr int64_t DAYS_PER_400Y = 146097, DAYS_PER_100Y = 36524, DAYS_PER_4Y = 1461;

    const int64_t secs = time - LEAPOCH;
    int64_t days = secs / 86400;
    int64_t remsecs = secs % 86400;
    // Division truncates toward zero, so times before the anchor are moved to the previous day:
    // one second before it becomes day -1, second 86399.
    if (remsecs < 0) {
        remsecs += 86400;
        --days;
    }
    // Day 0 is a Wednesday, index 3 in DAYS.
    int64_t wday = (days + 3) % 7;
    if (wday < 0) wday += 7;

    int64_t qc_cycles = days / DAYS_PER_400Y;
    int64_t remdays = days % DAYS_PER_400Y;
    if (remdays < 0) {
        remdays += DAYS_PER_400Y;
        --qc_cycles;
    }
    // Four centuries of 36524 days fall one day short of the 400-year cycle. Without the cap, its
    // last day, a 29 February, would count as a fifth century.
    int64_t c_cycles = std::min<int64_t>(remdays / DAYS_PER_100Y, 3);
    remdays -= c_cycles * DAYS_PER_100Y;
    int64_t q_cycles = std::min<int64_t>(remdays / DAYS_PER_4Y, 24);
    remdays -= q_cycles * DAYS_PER_4Y;
    // The same cap for the leap day of a four-year cycle. For 29 February 2004, day 1460, it gives
    // 3 years and 365 days left instead of 4 years and none.
    int64_t remyears = std::min<int64_t>(remdays / 365, 3);
    remdays -= remyears * 365;

    int64_t year = 2000 + remyears + 4 * q_cycles + 100 * c_cycles + 400 * qc_cycles;
    // At most 365 days are left, and the eleven months from March to January take 337, so the loop
    // stops at February at the latest.
    int month = 0;
    while (remdays >= DAYS_IN_MONTH[month]) remdays -= DAYS_IN_MONTH[month++];
    int calendar_month = month + 2;  // months counted from March
    if (calendar_month >= 12) {
        calendar_month -= 12;
        // January and February belong to the year that began the March before, so they need the
        // next calendar year.
        ++year;
    }
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", DAYS[wday], remdays + 1, MONTHS[calendar_month], year,
                       remsecs / 3600, remsecs / 60 % 60, remsecs % 60);
}

}  // namespace http
