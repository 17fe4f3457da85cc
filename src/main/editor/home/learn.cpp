// The Learn section and the web video feeds: requests started by the main
// window after a section change, polled here each frame without waiting,
// their answers turned into items; the video and tour cards; the Learn
// sub-section selectors.
#include "main/editor/home/home_screen.hpp"
#include "main/editor/home/thumbnail.hpp"

#include "http/http.hpp"
#include "qui/cut_text.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

namespace qui_home_screen {

namespace {

using qui::Unit;
using qui_renderer::Color;

// `format` with its first "%s" replaced by `value`. The formats are
// configuration values, so they are never handed to a printf-style
// formatter: any other "%" stays as it is.
std::pmr::string fill_format(std::string_view format, std::string_view value, std::pmr::memory_resource& alloc) {
    std::pmr::string out(&alloc);
    const size_t at = format.find("%s");
    if (at == std::string_view::npos) {
        out.assign(format);
        return out;
    }
    out.reserve(format.size() - 2 + value.size());
    out.append(format.substr(0, at)).append(value).append(format.substr(at + 2));
    return out;
}

http::Future* start_get(Context& ctx, std::string_view address) {
    http::Request r;
    r.method = http::Method::Get;
    r.url = std::string(address);
    return http::request(*ctx.http_client, r);
}

bool is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

Web_Addresses& web_addresses() {
    static Web_Addresses addresses;
    return addresses;
}

// ---------------------------------------------------------------- requests

void add_youtube_items_from_url_json(Context& ctx, std::string_view address, std::pmr::memory_resource&) {
    if (address.empty() || !ctx.http_client) return;
    if (http::Future* f = start_get(ctx, address)) ctx.pending.push_back({f, Request_Kind::Video_List});
}

void add_youtube_items_from_channel_feed(Context& ctx, std::string_view channel_id, std::pmr::memory_resource& alloc) {
    const std::string_view format = web_addresses().channel_feed;
    if (channel_id.empty() || format.empty() || !ctx.http_client) return;
    const std::pmr::string address = fill_format(format, channel_id, alloc);
    if (http::Future* f = start_get(ctx, address)) ctx.pending.push_back({f, Request_Kind::Channel_Feed});
}

void poll_pending(Context& ctx, std::pmr::memory_resource& alloc) {
    // Requests that complete are handled and leave the list; the others keep
    // their order. Only complete futures are asked for their response, so
    // this never waits for the network.
    size_t kept = 0;
    for (size_t i = 0; i < ctx.pending.size(); ++i) {
        const Pending_Request p = ctx.pending[i];
        if (p.request && !p.request->done.load(std::memory_order_acquire)) {
            ctx.pending[kept++] = p;
            continue;
        }
        if (p.request) {
            const http::Response& r = http::response(*p.request);
            if (const auto* answer = std::get_if<http::Event_Response>(&r); answer && answer->code == 200) {
                if (p.kind == Request_Kind::Video_List)
                    read_video_list(ctx, answer->data, alloc);
                else
                    read_channel_feed(ctx, answer->data, alloc);
            }
            http::dispose(p.request);
        }
    }
    ctx.pending.resize(kept);
}

// ---------------------------------------------------------------- answers

void read_video_list(Context& ctx, std::string_view body, std::pmr::memory_resource& alloc) {
    // Standard JSON only (no comments, no trailing commas); a body that does
    // not parse, or whose top level is not an array, adds nothing. An
    // element that is not an object, or lacks one of the three texts, is
    // skipped and the others stay.
    const nlohmann::json list = nlohmann::json::parse(body, nullptr, false);
    if (!list.is_array()) return;
    for (const nlohmann::json& video : list) {
        if (!video.is_object()) continue;
        const auto url = video.find("url"), name = video.find("name"), desc = video.find("desc");
        if (url == video.end() || name == video.end() || desc == video.end()) continue;
        if (!url->is_string() || !name->is_string() || !desc->is_string()) continue;
        add_youtube_video_item(ctx, url->get_ref<const std::string&>(), name->get_ref<const std::string&>(),
                               desc->get_ref<const std::string&>(), alloc);
    }
}

void read_channel_feed(Context& ctx, std::string_view body, std::pmr::memory_resource& alloc) {
    // The feed is scanned as plain text for a repetition of title, player
    // link and description; texts are taken byte for byte (entities stay
    // as written). The scan ends at the first piece it cannot find and
    // keeps what it found before.
    const Web_Addresses& web = web_addresses();
    const std::string_view prefix = web.player_prefix;
    if (prefix.empty() || web.watch_page.empty()) return;
    constexpr std::string_view title_open = "<media:title>", title_close = "</media:title>";
    constexpr std::string_view desc_open = "<media:description>", desc_close = "</media:description>";
    size_t cursor = 0;
    for (;;) {
        const size_t t0 = body.find(title_open, cursor);
        if (t0 == std::string_view::npos) return;
        const size_t title_at = t0 + title_open.size();
        const size_t t1 = body.find(title_close, title_at);
        if (t1 == std::string_view::npos) return;
        const size_t p0 = body.find(prefix, t1 + title_close.size());
        if (p0 == std::string_view::npos) return;
        const size_t id_at = p0 + prefix.size();
        if (id_at >= body.size()) return;
        const size_t q = body.find('?', id_at);
        if (q == std::string_view::npos) return;
        const size_t d0 = body.find(desc_open, q + 1);
        if (d0 == std::string_view::npos) return;
        const size_t desc_at = d0 + desc_open.size();
        const size_t d1 = body.find(desc_close, desc_at);
        if (d1 == std::string_view::npos) return;
        const std::pmr::string address = fill_format(web.watch_page, body.substr(id_at, q - id_at), alloc);
        add_youtube_video_item(ctx, address, body.substr(title_at, t1 - title_at),
                               body.substr(desc_at, d1 - desc_at), alloc);
        cursor = d1 + desc_close.size();
    }
}

// ---------------------------------------------------------------- items

namespace {

// An item whose three texts are copied into the arena.
void add_text_item(Context& ctx, Item_Kind kind, std::string_view path, std::string_view name,
                   std::string_view description) {
    Item it;
    it.kind = kind;
    it.path = arena_copy(ctx, path);
    it.name = arena_copy(ctx, name);
    it.description = arena_copy(ctx, description);
    add_item(ctx, it);
}

}  // namespace

void add_youtube_video_item(Context& ctx, std::string_view address, std::string_view title,
                            std::string_view description, std::pmr::memory_resource&) {
    add_text_item(ctx, Item_Kind::Youtube_Video, address, title, description);
}

void add_guided_tour_item(Context& ctx, std::string_view id, std::string_view name, std::string_view description,
                          std::pmr::memory_resource&) {
    add_text_item(ctx, Item_Kind::Guided_Tour, id, name, description);
}

std::string_view video_id(std::string_view address) {
    size_t start = address.size();
    while (start > 0 && is_id_char(address[start - 1])) --start;
    return address.substr(start);
}

// ---------------------------------------------------------------- drawing

uint32_t learn_section_selector(qui::Context& ui, Context& ctx, Learn_Section section, std::pmr::memory_resource&) {
    if (!(ctx.learn_sections & learn_bit(section))) return 0;
    // The labels are the value names made readable, computed once.
    static const std::array<std::string, 3> labels = {
        qui::prettify_name("Guided_Tours"), qui::prettify_name("Tutorials"), qui::prettify_name("Live_Streams")};
    const size_t index = size_t(section);
    if (index >= labels.size()) return 0;
    const std::string_view label = labels[index];

    qui::push_font(ui, qui::Font_Id::Font, ui.style.fonts[size_t(qui::Font_Id::Font2_Bold)]);
    qui::push_size(ui, qui::Size_Id::Padding_X, Unit(0));
    const uint64_t id = qui::hash_label(label, qui::id_seed(ui));
    const bool dim = section != ctx.learn_section && ui.hover_id != id;
    // Exactly as wide as the text, and side by side with the previous one.
    const int32_t width = std::max(1, qui::text_width_font(label, qui::style_font(ui, qui::Font_Id::Font)));
    qui::layout(ui, {Unit(-width)}, {}, false);
    if (dim) qui::push_color(ui, qui::Color_Id::Text, ui.style.color(qui::Color_Id::Text_Dim));
    uint32_t bits = qui::button(ui, label, {}, qui::HAND_CURSOR | qui::NO_BACKGROUND | qui::NO_HIGHLIGHT);
    if (dim) qui::pop_color(ui);
    const qui::Rect rect = ui.last_rect;
    // A selector changes on the press, like a tab.
    if (bits & qui::ACTIVATED) {
        ctx.learn_section = section;
        bits |= qui::CHANGED;
    }
    if (!dim) {
        const int32_t bar = std::max(1, int32_t(std::lround(2 * ui.style.scale)));
        const qui::Color_Id color =
            section == ctx.learn_section ? qui::Color_Id::Accent : qui::Color_Id::Dimmer;
        qui::draw_rect(ui, {rect.x, rect.y + rect.h - bar, rect.w, bar}, ui.style.color(color));
    }
    qui::pop_size(ui);
    qui::pop_font(ui);
    return bits;
}

uint32_t item(qui::Context& ui, Context& ctx, std::string_view icon, std::string_view picture_path,
              std::string_view title, std::string_view description, std::span<const qui::Search_Range> search_ranges,
              std::pmr::memory_resource& alloc) {
    const qui::Rect card = qui::layout_peek(ui);
    qui::push_clip_rect(ui, card, true, qui::LARGE_RADIUS);
    qui::push_id_string(ui, picture_path);
    // The background starts one corner radius down: the picture covers the
    // rounded top, and no lighter sliver shows above it.
    const int32_t r2 = ui.style.size(qui::Size_Id::Corner_Radius2);
    qui::draw_rect(ui, {card.x, card.y + r2, card.w, card.h}, Color{255, 255, 255, 8});

    qui::layout_begin_column(ui, Unit(0), Unit(0));
    qui::push_size(ui, qui::Size_Id::Spacing_Y, Unit(0));
    qui::push_size(ui, qui::Size_Id::Padding_X, Unit(0));
    qui::layout(ui, {Unit(0)}, {Unit(200), Unit(0)});

    const uint64_t id = qui::hash_label(title, qui::id_seed(ui));
    const qui::Rect picture = qui::layout_next(ui, true);
    qui_thumbnail::Thumbnail* t =
        ctx.thumbnails && !picture_path.empty() ? qui_thumbnail::file(*ctx.thumbnails, picture_path, true, alloc)
                                                : nullptr;
    if (t && (t->flags & qui_thumbnail::READY)) {
        draw_thumbnail(ui, ctx, *t, picture, id, qui::LARGE_RADIUS | qui::ROUND_TOP, alloc);
    } else {
        qui::draw_rect(ui, picture, ui.style.color(qui::Color_Id::Background4));
        qui::draw_widget_icon(ui, id, picture, icon, 0);
    }

    qui::layout_begin_column(ui, Unit(20), Unit(16));
    qui::layout(ui, {Unit(0)}, {Unit(28), Unit(0)});
    qui_renderer::Font* bold = ui.style.fonts[size_t(qui::Font_Id::Font2_Bold)];
    qui::push_font(ui, qui::Font_Id::Font, bold);
    qui::push_font(ui, qui::Font_Id::Font_Bold, bold);
    qui::draw_widget_text_highlight(ui, qui::layout_next(ui, true), title, search_ranges, 0);
    qui::pop_font(ui);
    qui::pop_font(ui);
    qui::push_color(ui, qui::Color_Id::Text, ui.style.color(qui::Color_Id::Text_Dim));
    const std::string_view first_line = description.substr(0, description.find('\n'));
    // Reused across frames: shortening a description allocates nothing once
    // the longest one fitted.
    static std::string shortened;
    const qui::Rect line_cell = qui::layout_peek(ui);
    qui::text(ui, qui::fit_text(ui, qui::style_font(ui, qui::Font_Id::Font), first_line, card.w,
                                {line_cell.x, line_cell.y, line_cell.w, qui::line_box_height(ui, qui::Font_Id::Font)},
                                shortened)
                      .text);
    qui::pop_color(ui);
    qui::layout_end_column(ui);

    uint32_t bits = qui::update_widget(ui, id, card, qui::HAND_CURSOR);
    qui::draw_widget_highlight(ui, id, card, qui::LARGE_RADIUS);

    qui::pop_size(ui, 2);
    qui::layout_end_column(ui);
    qui::pop_id(ui);
    qui::pop_clip(ui);
    if (bits & qui::LEFT_CLICK) bits |= qui::CHANGED;
    return bits;
}

Result video_or_tour_card(qui::Context& ui, Context& ctx, const Item& it,
                          std::span<const qui::Search_Range> search_ranges, std::pmr::memory_resource& alloc) {
    Result result;
    if (it.kind == Item_Kind::Youtube_Video) {
        const std::string_view format = web_addresses().thumbnail;
        const std::string_view id = video_id(it.path);
        const std::pmr::string picture =
            format.empty() || id.empty() ? std::pmr::string(&alloc) : fill_format(format, id, alloc);
        const uint32_t bits = item(ui, ctx, "home_screen_play", picture, it.name, it.description, search_ranges, alloc);
        // The watch page opens in the desktop's browser; only http and https
        // addresses are handed over.
        if (bits & qui::CHANGED) qui::open_url(ui, it.path);
    } else if (it.kind == Item_Kind::Guided_Tour) {
        const uint32_t bits = item(ui, ctx, "tutorial", it.path, it.name, it.description, search_ranges, alloc);
        if (bits & qui::CHANGED) result = {Action::Open_Item, it};
    }
    return result;
}

}  // namespace qui_home_screen
