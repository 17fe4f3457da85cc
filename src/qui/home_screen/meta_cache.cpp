/*
 * Keeps a per-path table of project tags that fills itself gradually. get_item answers from the
 * finished entries or queues the path, and a later update takes one path off the queue, reads its
 * tags and stores the result, so callers ask again on following frames until the pointer is no
 * longer null. Failed reads become empty lists, which ends the asking for that path.
 */
#include "qui/home_screen/meta_cache.hpp"

#include "qio/qio.hpp"
#include "qio/stream.hpp"
#include "qts/utf8.hpp"

#include <array>
#include <cstring>
#include <optional>

namespace qui_home_screen_meta_cache {
namespace {

// Assembled byte by byte, so the result depends neither on the host's byte order nor on alignment:
// 00 01 00 00 gives 256.
uint32_t read_u32_le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool same_code_point(char32_t a, char32_t b) {
    if (a == b) return true;
    // Folding stops at ASCII, so "É" and "é" stay different.
    if (a >= 0x80 || b >= 0x80) return false;
    auto lower = [](char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    return lower(a) == lower(b);
}

// Decoding advances i and j separately, as matching is by code point. Both texts must end
// together: "sky" does not equal "skyline".
bool tags_equal(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (!same_code_point(qts::decode_utf8(a, i), qts::decode_utf8(b, j))) return false;
    }
    return i == a.size() && j == b.size();
}

std::optional<std::string> read_tag_text(qio::Stream& s) {
    std::array<uint8_t, header_size> header{};
    if (qio::stream_read_at(s, header.data(), header.size(), 0) != header.size()) return std::nullopt;
    if (std::memcmp(header.data(), project_magic.data(), project_magic.size()) != 0) return std::nullopt;
    const uint64_t offset = read_u32_le(header.data() + tag_offset_field);
    const uint64_t length = read_u32_le(header.data() + tag_length_field);
    // A file without tags is a success with empty text, and its offset is not examined.
    if (length == 0) return std::string();
    const std::optional<uint64_t> size = qio::stream_size(s);
    // The offset is compared with the size first so that the subtraction cannot wrap. In a file of
    // 1000 bytes, offset 990 with length 20 is refused because only 10 bytes remain.
    if (length > max_tag_text || !size || offset > *size || length > *size - offset) return std::nullopt;
    std::string text(length, '\0');
    if (qio::stream_read_at(s, text.data(), length, offset) != length) return std::nullopt;
    return text;
}

}  // namespace

Tag_List split_tags(std::string_view text) {
    Tag_List tags;
    // Without this the loop would return one empty tag for an empty text. "a  b" with two spaces
    // does give "a", "" and "b".
    if (text.empty()) return tags;
    size_t start = 0;
    for (;;) {
        const size_t space = text.find(' ', start);
        if (space == std::string_view::npos) {
            tags.emplace_back(text.substr(start));
            return tags;
        }
        tags.emplace_back(text.substr(start, space - start));
        start = space + 1;
    }
}

Tag_List load_item(qio::Context& io, std::string_view path) {
    // A path that names no file (a pipe, a device) is never opened.
    if (!qio::not_a_file(io, path).empty()) return {};
    qio::Stream_Ptr s = qio::stream_open_file(io, path, {qio::File_Flag::READ}, qio::Cache_Policy{4096, 256});
    if (!s) return {};
    const std::optional<std::string> text = read_tag_text(*s);
    qio::stream_close(s);
    return text ? split_tags(*text) : Tag_List{};
}

const Tag_List* get_item(Meta_Cache& cache, std::string_view path) {
    if (auto it = cache.items.find(path); it != cache.items.end()) return &it->second;
    // Looking up before inserting avoids building a string on every frame a path is still waiting.
    if (cache.pending.find(path) == cache.pending.end()) cache.pending.emplace(path);
    return nullptr;
}

void update(Meta_Cache& cache) {
    if (cache.pending.empty()) return;
    // The node moves from `pending` into the key of `items` without a copy.
    auto node = cache.pending.extract(cache.pending.begin());
    std::string path = std::move(node.value());
    // The path has already left the queue, so a failed load, or a cache without a file system, is
    // recorded as an empty list and not tried again until the cache is cleared.
    Tag_List tags = cache.io ? load_item(*cache.io, path) : Tag_List{};
    cache.items.insert_or_assign(std::move(path), std::move(tags));
}

bool item_contains_tag(const Tag_List* tags, std::string_view tag) {
    // A path still waiting therefore matches no tag until its list arrives.
    if (!tags) return false;
    for (const std::string& t : *tags)
        if (tags_equal(t, tag)) return true;
    return false;
}

// Pointers handed out by get_item dangle after this, so callers must fetch them again.
void clear_cache(Meta_Cache& cache) {
    cache.items.clear();
    cache.pending.clear();
}

void delete_cache(Meta_Cache& cache) {
    clear_cache(cache);
    decltype(cache.items)().swap(cache.items);
    decltype(cache.pending)().swap(cache.pending);
}

}  // namespace qui_home_screen_meta_cache
