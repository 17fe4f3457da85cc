#pragma once
// The home screen: the full-window start page shown instead of the editor.
// A side panel with navigation, links and the New / Open Project buttons,
// and a scrolled main panel listing projects, presets, templates, videos and
// guided tours as cards with animated previews.
//
// It decides nothing itself: `home_screen` draws one frame and returns what
// the user did; the main window fills the item list after a section change
// and carries out every pick (editor/main_window/home_screen_hookup.cpp).
//
// Files: home_screen.cpp (context, frame, side panel, sections), items.cpp
// (items, sorting, tag filter, card grid, project cards, thumbnails on
// cards), learn.cpp (Learn selectors, web video lists and channel feed,
// video and tour cards). Main thread only; web requests run as tasks of the
// HTTP client and are only polled.

#include "main/editor/home/atlas.hpp"
#include "main/project/web_addresses.hpp"
#include "qui/home_screen/meta_cache.hpp"
#include "qui/text_util.hpp"
#include "qui/types.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {
struct Client;
struct Future;
}  // namespace http
namespace qio {
struct Context;
}
namespace qui {
struct Context;
}
namespace qui_thumbnail {
struct Context;
struct Thumbnail;
}  // namespace qui_thumbnail

namespace qui_home_screen {

enum class Section : int64_t { None = 0, Home = 1, Learn = 2, Presets = 3, My_Projects = 4 };
enum class Learn_Section : int64_t { Guided_Tours = 0, Tutorials = 1, Live_Streams = 2 };
enum class Item_Kind : int64_t { None = 0, Project = 1, Preset = 2, Template = 3, Youtube_Video = 4, Guided_Tour = 5 };
enum class Item_Sort_Field : int64_t { Name = 0, Modified_Date = 1, Creation_Date = 2 };
enum class Action : int64_t { None = 0, New_Project = 1, Open_Project = 2, Section_Changed = 3, Open_Item = 4 };
enum class Request_Kind : int64_t { Video_List = 0, Channel_Feed = 1 };

// One entry of a section. Its texts live in the context's arena until the
// next section change.
struct Item {
    Item_Kind kind = Item_Kind::None;
    // Project, Preset, Template: the file path as added; Youtube_Video: the
    // watch-page address; Guided_Tour: the tour's id.
    std::string_view path;
    std::string_view name;         // the card's title; what the search matches
    std::string_view description;  // videos and tours only
    int64_t creation_time = 0;      // ns since the epoch; Project only (status-change time)
    int64_t modification_time = 0;  // ns since the epoch; Project only
    // Project only: the file's status could not be read (moved or deleted
    // since it was opened); its times are then 0 and mean nothing.
    bool missing = false;
};

struct Result {
    Action action = Action::None;
    Item item;  // Open_Item: the chosen item; empty otherwise
};

// A tag filter button and the key compared with the tags of project files.
struct Tag {
    std::string_view label;
    std::string_view key;
    std::string_view icon;
};

// The filters Presets offers, in this order.
inline constexpr std::array<Tag, 8> tag_table{{
    {"Fire & Smoke", "fire-and-smoke", "home_screen_fire_smoke"},
    {"Fire", "fire", "home_screen_fire"},
    {"Smoke", "smoke", "home_screen_smoke"},
    {"Explosion", "explosion", "home_screen_explosion"},
    {"Magic", "magic", "home_screen_magic"},
    {"Particles", "particles", "home_screen_particles"},
    {"8 GB", "8-gb", "home_screen_8gb"},
    {"24 GB", "24-gb", "home_screen_24gb"},
}};

// A web request started and not yet handled.
struct Pending_Request {
    http::Future* request = nullptr;
    Request_Kind kind = Request_Kind::Video_List;
};

// Bit (1 << value) of a Learn_Section.
using Learn_Sections = uint8_t;
inline constexpr Learn_Sections all_learn_sections = 0b111;
constexpr Learn_Sections learn_bit(Learn_Section s) { return Learn_Sections(1u << uint32_t(s)); }

// The size of the item text arena.
inline constexpr size_t arena_size = 2 * 1024 * 1024;

// The state of one home screen. The context owns `version`, `search`, the
// arena and everything in it, `pending`, the meta cache and the atlas;
// `http_client`, `thumbnails` and `io` are borrowed.
struct Context {
    http::Client* http_client = nullptr;
    std::vector<Pending_Request> pending;
    qui_home_screen_meta_cache::Meta_Cache meta_cache;
    qui_thumbnail::Atlas atlas;
    Section section = Section::None;
    Learn_Section learn_section = Learn_Section::Guided_Tours;
    std::string version;
    std::string search;
    // Item texts: bump-allocated from one 2 MiB block, released at once at
    // a section change. A text that no longer fits is stored empty.
    std::unique_ptr<std::byte[]> arena_block;
    size_t arena_capacity = 0;
    size_t arena_used = 0;
    std::vector<Item> items;
    Item_Sort_Field sort_field = Item_Sort_Field::Name;
    bool sort_descending = false;
    std::vector<Tag> tags;
    uint32_t selected_tags = 0;  // bit i: tags[i] is selected (i < 32)
    qui_thumbnail::Context* thumbnails = nullptr;
    qio::Context* io = nullptr;
    Learn_Sections learn_sections = all_learn_sections;
    // The filtered or sorted copy of `items` a grid draws this frame; kept
    // so that its storage is reused from frame to frame.
    std::vector<Item> shown;
};

// --- home_screen.cpp ---

// Once, on a new context: the HTTP client, the meta cache's file system
// (the toolkit's), the atlas texture, the 2 MiB arena (capacity 0 when it
// cannot be had), the sort, tags, Learn sub-sections and the program's
// version. The main window sets `thumbnails`.
void init_context(Context& ctx, qui::Context& ui, http::Client* client, std::pmr::memory_resource& alloc);
// Releases the pending requests, the atlas, the arena and the caches.
void fini_context(Context& ctx, std::pmr::memory_resource& alloc);
// Draws the home screen into the next layout cell and returns what the
// user did this frame.
Result home_screen(qui::Context& ui, Context& ctx, std::pmr::memory_resource& alloc);
// Empties the items, the arena, the pending requests (released), the tag
// selection and the search text.
void clear_items(Context& ctx);
// Empties the items, the arena and the pending requests (released) but keeps
// what the user typed and picked: the section's list is made again.
void clear_list(Context& ctx);

// --- items.cpp ---

// A copy of `text` in the arena; empty when the arena is full.
std::string_view arena_copy(Context& ctx, std::string_view text);
void add_item(Context& ctx, const Item& item);
// A file item: the last path element without its extension, prettified, as
// its name; Project items take their times from the native file's status.
void add_project_item(Context& ctx, Item_Kind kind, std::string_view path, std::pmr::memory_resource& alloc);
// Every FILE entry of `directory` (listed through ctx.io), in listing order.
void add_items_from_path(Context& ctx, Item_Kind kind, std::string_view directory, std::pmr::memory_resource& alloc);
std::vector<Item> get_items_of_type(std::span<const Item> items, Item_Kind kind);
bool compare_item_names(const Item& a, const Item& b);
bool compare_item_modified_dates(const Item& a, const Item& b);
bool compare_item_creation_dates(const Item& a, const Item& b);
// Ascending by `field`; equal items end in no defined order.
void sort_items(std::span<Item> items, Item_Sort_Field field);
std::vector<Item> clone_and_sort_items(std::span<const Item> items, Item_Sort_Field field, bool descending);
// The card grid; Open_Item with the clicked item, or None. A row limit of
// 0 or less means no limit.
Result main_panel_items(qui::Context& ui, Context& ctx, std::span<const Item> items, int32_t row_limit,
                        std::pmr::memory_resource& alloc);
// One tag filter button; its interaction bits.
uint32_t tag_selector(qui::Context& ui, std::string_view label, std::string_view icon, bool active,
                      std::pmr::memory_resource& alloc);
// The header of Presets: "All" and one button per tag.
void tag_filter_buttons(qui::Context& ui, Context& ctx, std::pmr::memory_resource& alloc);
// The date under a project card: "just now" within a second of `now`,
// else the largest unit of the difference with "ago" or "from now" (both
// nanoseconds since the epoch).
std::string date_label(int64_t now, int64_t modification_time);
// The line under a card: for a project its age (`date_label`), or
// `missing_file_label` when its file is gone; empty for other kinds.
inline constexpr std::string_view missing_file_label = "File missing";
std::string card_caption(int64_t now, const Item& item);
// The frames a thumbnail shows at `seconds`, each with its opacity; the
// count used (1 or 2). Sheets of 40 frames and more loop from frame 16 and
// fade their first 16 frames in over the end of the loop.
struct Thumbnail_Frame {
    int32_t frame = 0;
    double alpha = 1.0;
};
int thumbnail_frames(const qui_thumbnail::Thumbnail& t, double seconds, std::array<Thumbnail_Frame, 2>& out);
// Draws a READY thumbnail into `rect`, cover-fitted and animated.
void draw_thumbnail(qui::Context& ui, Context& ctx, const qui_thumbnail::Thumbnail& t, qui::Rect rect, uint64_t id,
                    uint32_t corner_flags, std::pmr::memory_resource& alloc);

// --- learn.cpp ---

// Visits the pending requests: complete ones become items and leave the
// list; the frame never waits.
void poll_pending(Context& ctx, std::pmr::memory_resource& alloc);
// Starts a GET of a JSON video list. An empty address starts nothing.
void add_youtube_items_from_url_json(Context& ctx, std::string_view address, std::pmr::memory_resource& alloc);
// Starts a GET of the channel feed for `channel_id`. An empty identifier or
// feed address starts nothing.
void add_youtube_items_from_channel_feed(Context& ctx, std::string_view channel_id, std::pmr::memory_resource& alloc);
void add_youtube_video_item(Context& ctx, std::string_view address, std::string_view title, std::string_view description,
                            std::pmr::memory_resource& alloc);
void add_guided_tour_item(Context& ctx, std::string_view id, std::string_view name, std::string_view description,
                          std::pmr::memory_resource& alloc);
// Parsers of the two answers (tested on their own).
void read_video_list(Context& ctx, std::string_view body, std::pmr::memory_resource& alloc);
void read_channel_feed(Context& ctx, std::string_view body, std::pmr::memory_resource& alloc);
// The longest tail of a watch address made of letters, digits, '_' and '-'.
std::string_view video_id(std::string_view address);
// One Learn sub-section selector; CHANGED in the bits when it changed
// `learn_section` (on the press, like a tab).
uint32_t learn_section_selector(qui::Context& ui, Context& ctx, Learn_Section section, std::pmr::memory_resource& alloc);
// A video or tour card; CHANGED when it was clicked.
uint32_t item(qui::Context& ui, Context& ctx, std::string_view icon, std::string_view picture_path,
              std::string_view title, std::string_view description,
              std::span<const qui::Search_Range> search_ranges, std::pmr::memory_resource& alloc);
// The card of a Youtube_Video or Guided_Tour item in the grid: a video
// opens its address; a tour gives Open_Item.
Result video_or_tour_card(qui::Context& ui, Context& ctx, const Item& it,
                          std::span<const qui::Search_Range> search_ranges, std::pmr::memory_resource& alloc);

// The web addresses (pyrelith::Web_Addresses, the "[Home]" preferences).
// Empty by default: no request is made and no card appears until the user
// configures them.
using Web_Addresses = pyrelith::Web_Addresses;
// The addresses the home screen uses (set by the main window from the
// preferences).
Web_Addresses& web_addresses();

}  // namespace qui_home_screen
