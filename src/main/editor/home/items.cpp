#include "main/editor/home/home_screen.hpp"

#include "main/editor/home/thumbnail.hpp"
#include "qio/qio.hpp"
#include "qts/utf8.hpp"
#include "qui/context.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/format.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace qui_home_screen {

using namespace qui;

namespace {

int32_t scaled(const qui::Context& ui, double v) { return std::max(1, int32_t(std::lround(v * ui.style.scale))); }

// The last element of a path without its extension: trailing slashes are
// ignored, a path of slashes only is "/" and an empty one ".".
std::string_view file_stem(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (const size_t dot = path.rfind('.'); dot != std::string_view::npos) path = path.substr(0, dot);
    return path;
}

// The leading decimal number of a name: its digits and, after a ".", the
// digits of its fraction, without leading zeros in the whole part and
// trailing zeros in the fraction, so equal values have equal spellings.
struct Leading_Number {
    std::string_view whole, fraction;
    bool present = false;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Leading_Number leading_number(std::string_view s) {
    Leading_Number n;
    size_t i = 0;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == 0) return n;
    n.present = true;
    n.whole = s.substr(0, i);
    while (n.whole.size() > 1 && n.whole.front() == '0') n.whole.remove_prefix(1);
    if (i + 1 < s.size() && s[i] == '.' && is_digit(s[i + 1])) {
        size_t j = i + 1;
        while (j < s.size() && is_digit(s[j])) ++j;
        n.fraction = s.substr(i + 1, j - i - 1);
        while (!n.fraction.empty() && n.fraction.back() == '0') n.fraction.remove_suffix(1);
    }
    return n;
}

// -1, 0 or 1 as the values of two leading numbers compare; exact for any
// number of digits.
int compare_numbers(const Leading_Number& a, const Leading_Number& b) {
    if (a.whole.size() != b.whole.size()) return a.whole.size() < b.whole.size() ? -1 : 1;
    if (const int c = a.whole.compare(b.whole)) return c < 0 ? -1 : 1;
    if (const int c = a.fraction.compare(b.fraction)) return c < 0 ? -1 : 1;
    return 0;
}

// Both texts lower-cased rune by rune and compared as their UTF-8 bytes
// would be (the byte order of UTF-8 is the order of its code points); the
// shorter of two where one is a prefix of the other comes first.
int compare_lowered(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = qts::to_lower(qts::decode_utf8(a, i));
        const char32_t cb = qts::to_lower(qts::decode_utf8(b, j));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The card size of a list, by the kind of its first item.
std::array<int32_t, 2> card_size(Item_Kind kind) {
    switch (kind) {
    case Item_Kind::Preset:
    case Item_Kind::Template: return {340, 234};
    case Item_Kind::Youtube_Video:
    case Item_Kind::Guided_Tour: return {340, 300};
    default: return {340, 254};
    }
}

// The card of a Project, Preset or Template: the picture, the name and,
// for projects, how long ago the file was modified. True when clicked.
bool project_card(qui::Context& ui, Context& ctx, const Item& it, std::span<const Search_Range> ranges, bool badge,
                  int64_t now, std::pmr::memory_resource& alloc) {
    Frame_Text date;
    date.append(card_caption(now, it));

    const Rect card = layout_next(ui, true);
    push_layout(ui, card);
    push_size(ui, Size_Id::Spacing_Y, 0);
    push_size(ui, Size_Id::Padding_X, 0);
    const Unit fill[] = {Unit(0)};
    const Unit rows[] = {Unit(0), Unit(5), Unit(20), Unit(20)};
    layout(ui, fill, std::span<const Unit>(rows, date.view().empty() ? 3 : 4), true);

    const Widget w = widget(ui, it.name, HAND_CURSOR);
    push_clip_rect(ui, w.rect, true, LARGE_RADIUS);
    const qui_thumbnail::Thumbnail* t =
        ctx.thumbnails ? qui_thumbnail::project(*ctx.thumbnails, it.path, alloc) : nullptr;
    if (qui::recording_for_tests(ui)) [[unlikely]] {
        const bool ready = t && (t->flags & qui_thumbnail::READY);
        const char* kind = it.kind == Item_Kind::Project ? "card project" : it.kind == Item_Kind::Preset ? "card preset"
                                                                                                         : "card template";
        qui::mark_for_tests(ui, w.id, kind);
        if (ready) qui::mark_for_tests(ui, w.id, "picture");
    }
    if (t && (t->flags & qui_thumbnail::READY)) {
        draw_thumbnail(ui, ctx, *t, w.rect, w.id, LARGE_RADIUS, alloc);
    } else {
        draw_widget_background(ui, w.rect, ui.style.color(Color_Id::Background4), LARGE_RADIUS);
        draw_widget_icon(ui, w.id, w.rect, "file_logo_large", 0);
    }
    draw_widget_highlight(ui, w.id, w.rect, LARGE_RADIUS);
    pop_clip(ui);

    layout_next(ui, true);
    if (badge) {
        const int32_t side = scaled(ui, 42);
        draw_widget_icon_color(ui, {w.rect.x + w.rect.w - side, w.rect.y + w.rect.h - side, side, side},
                               "home_screen_24gb", ui.style.color(Color_Id::White));
    }
    draw_widget_text_highlight(ui, layout_next(ui, true), it.name, ranges, 0);
    if (!date.view().empty())
        draw_widget_text_color(ui, layout_next(ui, true), date.view(), ui.style.color(Color_Id::Text_Dim),
                               Font_Id::Font, 0);
    pop_size(ui, 2);
    pop_layout(ui);
    return (w.result & (CHANGED | LEFT_CLICK)) != 0;
}

}  // namespace

std::string_view arena_copy(Context& ctx, std::string_view text) {
    if (text.empty() || !ctx.arena_block || text.size() > ctx.arena_capacity - ctx.arena_used) return {};
    char* at = reinterpret_cast<char*>(ctx.arena_block.get()) + ctx.arena_used;
    std::memcpy(at, text.data(), text.size());
    ctx.arena_used += text.size();
    return {at, text.size()};
}

void add_item(Context& ctx, const Item& item) { ctx.items.push_back(item); }

void add_project_item(Context& ctx, Item_Kind kind, std::string_view path, std::pmr::memory_resource&) {
    Item it;
    it.kind = kind;
    if (kind == Item_Kind::Project) {
        const std::string native(path);
        struct stat st {};
        if (::stat(native.c_str(), &st) == 0) {
            it.creation_time = int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
            it.modification_time = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        } else {
            it.missing = true;
        }
    }
    it.path = arena_copy(ctx, path);
    // A name that is not text (bytes of another system's encoding) shows
    // them as escapes.
    it.name = arena_copy(ctx, prettify_name(qts::printable_text(file_stem(path))));
    add_item(ctx, it);
}

void add_items_from_path(Context& ctx, Item_Kind kind, std::string_view directory, std::pmr::memory_resource& alloc) {
    if (!ctx.io) return;
    const std::optional<std::vector<qio::Ent>> entries = qio::list(*ctx.io, directory);
    if (!entries) return;
    std::string path;
    for (const qio::Ent& e : *entries) {
        if (e.kind != qio::Ent_Kind::FILE) continue;
        path.assign(directory).append("/").append(e.name);
        add_project_item(ctx, kind, path, alloc);
    }
}

std::vector<Item> get_items_of_type(std::span<const Item> items, Item_Kind kind) {
    std::vector<Item> out;
    for (const Item& it : items)
        if (it.kind == kind) out.push_back(it);
    return out;
}

// Names that start with a digit are ordered by that leading number among
// themselves, as if the number were one character standing where the digits
// are; everything else is ordered by the lower-cased text. Equal numbers fall
// back to the text, so the order is strict and weak: a name is never read as
// a number from a word ("Nano", "inf") or an exponent.
bool compare_item_names(const Item& a, const Item& b) {
    const Leading_Number na = leading_number(a.name), nb = leading_number(b.name);
    if (na.present && nb.present)
        if (const int c = compare_numbers(na, nb)) return c < 0;
    return compare_lowered(a.name, b.name) < 0;
}

bool compare_item_modified_dates(const Item& a, const Item& b) { return a.modification_time < b.modification_time; }
bool compare_item_creation_dates(const Item& a, const Item& b) { return a.creation_time < b.creation_time; }

void sort_items(std::span<Item> items, Item_Sort_Field field) {
    using Compare = bool (*)(const Item&, const Item&);
    static constexpr Compare table[] = {compare_item_names, compare_item_modified_dates, compare_item_creation_dates};
    const auto f = size_t(field);
    if (f >= std::size(table)) return;
    std::sort(items.begin(), items.end(), table[f]);
}

std::vector<Item> clone_and_sort_items(std::span<const Item> items, Item_Sort_Field field, bool descending) {
    std::vector<Item> copy(items.begin(), items.end());
    if (copy.size() >= 2) sort_items(copy, field);
    if (descending) std::reverse(copy.begin(), copy.end());
    return copy;
}

std::string date_label(int64_t now, int64_t modification_time) {
    int64_t d = 0;
    if (__builtin_sub_overflow(now, modification_time, &d))
        d = modification_time < 0 ? INT64_MAX : INT64_MIN;
    constexpr int64_t second = 1'000'000'000;
    if (d > -second && d < second) return "just now";
    std::string out = time_remaining_to_string(d / second, 1);
    out += d >= second ? " ago" : " from now";
    return out;
}

std::string card_caption(int64_t now, const Item& item) {
    if (item.kind != Item_Kind::Project) return {};
    // A time of 0 is the epoch, not "unknown": a file that is gone has no
    // age to show.
    if (item.missing) return std::string(missing_file_label);
    return date_label(now, item.modification_time);
}

int thumbnail_frames(const qui_thumbnail::Thumbnail& t, double seconds, std::array<Thumbnail_Frame, 2>& out) {
    if (t.columns < 1 || t.rows < 1) {
        out[0] = {0, 1.0};
        return 1;
    }
    const int64_t cells = t.columns > INT32_MAX / t.rows ? INT32_MAX : t.columns * t.rows;
    const int64_t n = std::clamp<int64_t>(t.frame_count, 1, cells);
    if (n < 40) {
        out[0] = {qui_thumbnail::frame_at(t, seconds), 1.0};
        return 1;
    }
    // The first 16 frames fade the end of the loop into its start: the loop
    // plays frames 16 .. n - 1 and during its last 16 frames frames 0 .. 15
    // are drawn over it, more opaque as they go.
    const int64_t m = n - 16;
    const double fps = t.frames_per_second;
    double f = std::isfinite(seconds) && std::isfinite(fps) ? std::floor(seconds * fps) : 0.0;
    f -= std::floor(f / double(m)) * double(m);
    const int64_t k = std::clamp<int64_t>(int64_t(f), 0, m - 1);
    out[0] = {int32_t(k + 16), 1.0};
    const int64_t g = (k + 16) % m;
    if (g >= k) return 1;
    out[1] = {int32_t(g), double(g) / 16.0};
    return 2;
}

void draw_thumbnail(qui::Context& ui, Context& ctx, const qui_thumbnail::Thumbnail& t, qui::Rect rect, uint64_t id,
                    uint32_t corner_flags, std::pmr::memory_resource& alloc) {
    push_clip_rect(ui, rect, true, corner_flags);
    // The aspect ratio of one frame; 1 for a record that cannot give one.
    double a = 1.0;
    if (t.columns >= 1 && t.rows >= 1 && t.width > 0 && t.height > 0) {
        const double r = (double(t.width) / double(t.columns)) / (double(t.height) / double(t.rows));
        if (std::isfinite(r) && r > 0) a = r;
    }
    // Cover fit; a sliver of a picture is cut at a size that still fits the
    // rectangle's coordinates.
    constexpr double limit = 1 << 24;
    int64_t pw = 0, ph = 0;
    if (double(rect.h) <= double(rect.w) / a)
        pw = rect.w, ph = int64_t(std::min(double(rect.w) / a, limit));
    else
        pw = int64_t(std::min(double(rect.h) * a, limit)), ph = rect.h;
    const Rect picture{int32_t(rect.x + (rect.w - pw) / 2), int32_t(rect.y + (rect.h - ph) / 2), int32_t(pw),
                       int32_t(ph)};

    const double seconds = ui.current_time - double(id % 65536) * 0.01;
    std::array<Thumbnail_Frame, 2> frames{};
    const int count = thumbnail_frames(t, seconds, frames);
    for (int i = 0; i < count; ++i)
        qui_thumbnail::draw_single_frame_atlased(ctx.atlas, picture, t, frames[size_t(i)].frame, alloc,
                                                 frames[size_t(i)].alpha);
    pop_clip(ui);
}

Result main_panel_items(qui::Context& ui, Context& ctx, std::span<const Item> items, int32_t row_limit,
                        std::pmr::memory_resource& alloc) {
    Result result;
    if (items.empty()) return result;
    push_size(ui, Size_Id::Spacing_X, 40);
    push_size(ui, Size_Id::Spacing_Y, 40);
    const std::array<int32_t, 2> size = card_size(items.front().kind);
    const int64_t columns = layout_adaptive_grid(ui, size[0], size[1]);
    size_t limit = items.size();
    if (row_limit > 0 && columns > 0) limit = std::min<size_t>(limit, size_t(row_limit) * size_t(columns));
    const int64_t now = now_ns();

    for (size_t i = 0; i < limit; ++i) {
        const Item& it = items[i];
        push_id_raw(ui, hash_u64(uint64_t(i), id_seed(ui)));
        const Search_Match match = search_match(it.name, ctx.search);
        const bool project_like =
            it.kind == Item_Kind::Project || it.kind == Item_Kind::Preset || it.kind == Item_Kind::Template;
        const qui_home_screen_meta_cache::Tag_List* tags =
            project_like ? qui_home_screen_meta_cache::get_item(ctx.meta_cache, it.path) : nullptr;
        bool shown = match.matched;
        for (size_t tag = 0; shown && ctx.selected_tags != 0 && tag < ctx.tags.size() && tag < 32; ++tag)
            if ((ctx.selected_tags >> tag) & 1u)
                shown = qui_home_screen_meta_cache::item_contains_tag(tags, ctx.tags[tag].key);
        if (shown && check_next_widget_not_clipped(ui, 0, 320)) {
            if (project_like) {
                const bool badge = qui_home_screen_meta_cache::item_contains_tag(tags, "24-gb");
                if (project_card(ui, ctx, it, match.ranges, badge, now, alloc)) result = {Action::Open_Item, it};
            } else if (it.kind == Item_Kind::Youtube_Video || it.kind == Item_Kind::Guided_Tour) {
                const Result r = video_or_tour_card(ui, ctx, it, match.ranges, alloc);
                if (r.action != Action::None) result = r;
            } else {
                layout_next(ui, true);
            }
        }
        pop_id(ui);
    }
    pop_size(ui, 2);
    return result;
}

uint32_t tag_selector(qui::Context& ui, std::string_view label, std::string_view icon, bool active,
                      std::pmr::memory_resource&) {
    const std::string_view texts[] = {label};
    layout_sized_to_text_multi(ui, texts, true, scaled(ui, 26));
    qui_renderer::Color c = ui.style.color(Color_Id::Widget);
    if (active) {
        c = ui.style.color(Color_Id::Accent);
        c.a = uint8_t(double(c.a) * 0.2);
    }
    push_color(ui, Color_Id::Widget, c);
    const uint32_t bits = button(ui, label, icon, HAND_CURSOR);
    pop_color(ui);
    return bits;
}

void tag_filter_buttons(qui::Context& ui, Context& ctx, std::pmr::memory_resource& alloc) {
    push_layout(ui, layout_next(ui, true));
    push_size(ui, Size_Id::Spacing_Y, 8);
    const Unit fill[] = {Unit(0)};
    const Unit rows[] = {Unit(32)};
    layout(ui, fill, rows, true);
    if (tag_selector(ui, "All", "home_screen_all", ctx.selected_tags == 0, alloc) & SUBMITTED) ctx.selected_tags = 0;
    const bool only_ctrl = ui.io.modifiers == Modifiers{Modifier_Key::Ctrl};
    for (size_t i = 0; i < ctx.tags.size(); ++i) {
        const uint32_t bit = i < 32 ? 1u << i : 0u;
        const Tag& tag = ctx.tags[i];
        if (!(tag_selector(ui, tag.label, tag.icon, (ctx.selected_tags & bit) != 0, alloc) & SUBMITTED)) continue;
        if (only_ctrl)
            ctx.selected_tags ^= bit;
        else if (ctx.selected_tags & bit)
            ctx.selected_tags = 0;
        else
            ctx.selected_tags = bit;
    }
    pop_size(ui, 1);
    // Buttons that wrapped onto more rows push what follows down.
    const int32_t bottom = current_layout(ui).max[1];
    pop_layout(ui);
    Layout& parent = current_layout(ui);
    parent.next_row = std::max(parent.next_row, bottom - parent.body.y + ui.style.size(Size_Id::Spacing_Y));
}

}  // namespace qui_home_screen
