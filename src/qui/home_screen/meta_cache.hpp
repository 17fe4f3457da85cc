#pragma once
// The home screen's tag index: for each project file it is asked about, the
// tags read from the file's fixed header and tag text only (never the
// records), one file per frame on the main thread. A path's tags stay until
// the cache is cleared; a file that cannot be read keeps an empty list, so it
// is not retried and matches no tag filter.
//
// Main thread only; the cache takes no lock (the file system locks itself).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qio {
struct Context;
}

namespace qui_home_screen_meta_cache {

using Tag_List = std::vector<std::string>;

struct Meta_Cache {
    // The file system project files are opened through; set by the owner.
    qio::Context* io = nullptr;
    // Paths whose loading has finished: their tags in file order (empty
    // when the file had none or could not be read).
    std::map<std::string, Tag_List, std::less<>> items;
    // Paths asked for and not loaded yet. A path is never in both.
    std::set<std::string, std::less<>> pending;
};

// What a project file's header holds for this cache.
inline constexpr uint64_t header_size = 128;
inline constexpr std::string_view project_magic = "Pyrelith";
inline constexpr uint64_t tag_offset_field = 112;
inline constexpr uint64_t tag_length_field = 116;
// The tag text is a short line of words; a longer claim (or one reaching
// past the file's end) comes from a damaged or hostile header and is read as
// no tags instead of being allocated.
inline constexpr uint64_t max_tag_text = 64 * 1024;

// The path's tags when its loading has finished (a list that lives until the
// path leaves the cache); null otherwise, after queueing the path once.
const Tag_List* get_item(Meta_Cache& cache, std::string_view path);
// Loads one pending path (the set's first), if any. Once per frame.
void update(Meta_Cache& cache);
// True when some tag equals `tag`, ASCII letters compared without case and
// every other code point exactly; false for a null or empty list.
bool item_contains_tag(const Tag_List* tags, std::string_view tag);
// Forgets every path; the cache stays usable.
void clear_cache(Meta_Cache& cache);
// Forgets every path and releases the collections' storage.
void delete_cache(Meta_Cache& cache);

// The tag text split at every single space, empty pieces kept.
Tag_List split_tags(std::string_view text);
// The tags of one project file read through `io`; empty on any failure.
Tag_List load_item(qio::Context& io, std::string_view path);

}  // namespace qui_home_screen_meta_cache
