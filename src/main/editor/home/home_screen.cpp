/*
 * Draws one frame of the home screen and boils the user's input down to one Result. home_screen
 * polls web requests, empties the thumbnail atlas, splits the area and draws the main panel before
 * the side panel. The main panel picks a section function by ctx.section; these pass ctx.items, or
 * a filtered or sorted copy in ctx.shown, to main_panel_items. Item texts are views into the
 * context's arena, so the lists and the arena are emptied together, which happens on each section
 * change. init_context has to run before the first frame and fini_context after the last.
 */
#include "main/editor/home/home_screen.hpp"

#include "http/http.hpp"
#include "main/editor/home/thumbnail.hpp"
#include "main/project/version.hpp"
#include "qui/context.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/format.hpp"
#include "qui/widgets/graphs.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace qui_home_screen {

using namespace qui;

namespace {

constexpr Unit fill_unit[] = {Unit(0)};
constexpr qui_renderer::Rounded_Corners all_corners = qui_renderer::All_Corners;

// Rounds to whole pixels but never below 1, so a small length cannot vanish at a small scale: 10
// at scale 1.25 is 12.5 and gives 13, while 8 at scale 0.05 is 0.4 and gives 1.
int32_t scaled(const qui::Context& ui, double v) { return std::max(1, int32_t(std::lround(v * ui.style.scale))); }

// One fill column and rows of `height`, from a new row.
void rows_of(qui::Context& ui, Unit height) {
    const Unit heights[] = {height};
    layout(ui, fill_unit, heights, true);
}

void main_panel_title(qui::Context& ui, std::string_view text) {
    push_size(ui, Size_Id::Padding_X, 0);
    push_size(ui, Size_Id::Spacing_Y, 8);
    // The bold face is put into the Font slot because the draw call below names that slot.
    push_font(ui, Font_Id::Font, style_font(ui, Font_Id::Font2_Bold));
    draw_widget_text_color(ui, layout_next(ui, true), text, ui.style.color(Color_Id::Text), Font_Id::Font, 0);
    pop_font(ui);
    pop_size(ui, 2);
}

// The rest of a header row: a skipped fill cell and the Search box.
void search_box(qui::Context& ui, Context& ctx, bool skip_fill) {
    const Unit widths[] = {Unit(0), Unit(362)};
    layout(ui, widths, {}, false);
    if (skip_fill) layout_next(ui, true);
    textbox(ui, ctx.search, "Search", LIVE_UPDATE | SEARCH_ICON | CLEAR_BUTTON);
}

// A gap of 10 taken without spacing, then a title row.
void group_title(qui::Context& ui, std::string_view text) {
    // main_panel has a vertical spacing of 30 in force, which would otherwise be added to the gap.
    push_size(ui, Size_Id::Spacing_Y, 0);
    rows_of(ui, 10);
    layout_next(ui, true);
    pop_size(ui, 1);
    rows_of(ui, 32);
    main_panel_title(ui, text);
}

// The items of one kind in stored order, into `ctx.shown`.
std::span<Item> shown_of_kind(Context& ctx, Item_Kind kind) {
    ctx.shown.clear();
    for (const Item& it : ctx.items)
        if (it.kind == kind) ctx.shown.push_back(it);
    // The view is good until ctx.shown is filled again, so a caller has to draw one kind before it
    // asks for the next, as section_home does.
    return ctx.shown;
}

// A sorted copy of the items into `ctx.shown`: ascending, or exactly the
// reverse of that.
std::span<Item> shown_sorted(Context& ctx, std::span<const Item> items, Item_Sort_Field field, bool descending) {
    // The items may already be a view of ctx.shown, as when they come from shown_of_kind.
    // Assigning a vector from its own elements is not allowed, so that case is sorted in place.
    // Otherwise the copy leaves ctx.items in stored order.
    if (items.data() != ctx.shown.data()) ctx.shown.assign(items.begin(), items.end());
    if (ctx.shown.size() >= 2) sort_items(ctx.shown, field);
    if (descending) std::reverse(ctx.shown.begin(), ctx.shown.end());
    return ctx.shown;
}

// Recent projects (newest first, one row), templates and videos, each group
// only when it has items; the first group with a click wins.
Result section_home(qui::Context& ui, Context& ctx, std::pmr::memory_resource& alloc) {
    Result result;
    const std::span<Item> recent =
        shown_sorted(ctx, shown_of_kind(ctx, Item_Kind::Project), Item_Sort_Field::Modified_Date, true);
    if (!recent.empty()) {
        rows_of(ui, 32);
        main_panel_title(ui, "Recent Projects");
        result = main_panel_items(ui, ctx, recent, 1, alloc);
    }
    const std::span<Item> templates = shown_of_kind(ctx, Item_Kind::Template);
    if (!templates.empty()) {
        group_title(ui, "Start From");
        const Result r = main_panel_items(ui, ctx, templates, 0, alloc);
        if (result.action == Action::None) result = r;
    }
    const std::span<Item> videos = shown_of_kind(ctx, Item_Kind::Youtube_Video);
    if (!videos.empty()) {
        group_title(ui, "What's New");
        const Result r = main_panel_items(ui, ctx, videos, 0, alloc);
        if (result.action == Action::None) result = r;
    }
    return result;
}

// Draws the selectors and the Search box as one header row with the cards below. A changed
// selector outranks a click on a card, since the change makes home_screen empty the list that the
// card came from.
Result section_learn(qui::Context& ui, Context& ctx, std::pmr::memory_resource& alloc) {
    bool changed = false;
    push_size(ui, Size_Id::Spacing_X, 20);
    // The |= does not short-circuit, so the remaining selectors are still drawn after one of them
    // has changed.
    for (Learn_Section s : {Learn_Section::Guided_Tours, Learn_Section::Tutorials, Learn_Section::Live_Streams})
        changed |= (learn_section_selector(ui, ctx, s, alloc) & CHANGED) != 0;
    pop_size(ui, 1);
    search_box(ui, ctx, true);
    const Result cards = main_panel_items(ui, ctx, ctx.items, 0, alloc);
    if (changed) return {Action::Section_Changed, {}};
    return cards;
}

// The header row has a fill cell for the tag filters and a cell of 362 for the Search box, so the
// two calls must stay in this order. The cards are handed on in stored order.
Result section_presets(qui::Context& ui, Context& ctx, std::pmr::memory_resource& alloc) {
    main_panel_title(ui, "Presets");
    const Unit widths[] = {Unit(0), Unit(362)};
    const Unit heights[] = {Unit(32)};
    layout(ui, widths, heights, true);
    tag_filter_buttons(ui, ctx, alloc);
    textbox(ui, ctx.search, "Search", LIVE_UPDATE | SEARCH_ICON | CLEAR_BUTTON);
    return main_panel_items(ui, ctx, ctx.items, 0, alloc);
}

// The entries of the sort-field dropdown: the field names made readable.
constexpr std::string_view sort_field_names[] = {"Name", "Modified Date", "Creation Date"};

// Draws the sort controls and the Search box above the cards. The sorted copy is made last, so a
// new field or direction already applies to the cards of this frame.
Result section_my_projects(qui::Context& ui, Context& ctx, std::pmr::memory_resource& alloc) {
    push_size(ui, Size_Id::Spacing_Y, 8);
    main_panel_title(ui, "My Projects");
    pop_size(ui, 1);

    const Unit header_w[] = {Unit(250)};
    const Unit header_h[] = {Unit(32)};
    layout(ui, header_w, header_h, true);
    push_id_string(ui, "#sort");
    // The cell of 250 gets a layout of its own, split into the dropdown and an arrow button of 32
    // that touch because the spacing is 0.
    push_layout(ui, layout_next(ui, true));
    push_size(ui, Size_Id::Spacing_X, 0);
    const Unit widths[] = {Unit(0), Unit(32)};
    layout(ui, widths, header_h, true);
    // The dropdown edits a local index, which is range-checked before it becomes the enum. The
    // names must stay in the order of Item_Sort_Field: index 1, "Modified Date", is cast straight
    // to Modified_Date.
    int64_t field = int64_t(ctx.sort_field);
    if ((dropdown(ui, "#field", field, sort_field_names) & CHANGED) && field >= 0 &&
        size_t(field) < std::size(sort_field_names)) {
        ctx.sort_field = Item_Sort_Field(field);
        // A newly picked field also resets the direction: names start ascending, dates with the
        // newest first.
        ctx.sort_descending = ctx.sort_field != Item_Sort_Field::Name;
    }
    // Chosen before the button can flip the direction, so after a click the cards turn around at
    // once and the arrow follows on the next frame.
    const std::string_view arrow = ctx.sort_descending ? "sort_arrow_big_descending" : "sort_arrow_big_ascending";
    if (button_icon(ui, "descending", arrow, HAND_CURSOR | NO_BACKGROUND | NO_HIGHLIGHT | ALIGN_CENTER | NO_TRUNCATE) &
        SUBMITTED)
        ctx.sort_descending = !ctx.sort_descending;
    pop_size(ui, 1);
    pop_layout(ui);
    pop_id(ui);
    search_box(ui, ctx, true);

    return main_panel_items(ui, ctx, shown_sorted(ctx, ctx.items, ctx.sort_field, ctx.sort_descending), 0, alloc);
}

// The loader shown while a section has nothing to list, larger than the
// style's own size.
void empty_state(qui::Context& ui) {
    // The whole style is copied, so the enlargement is undone exactly whatever scale_style
    // touches.
    const Style saved = ui.style;
    scale_style(ui.style, 1.5);
    const int32_t w = scaled(ui, 50), h = scaled(ui, 20);
    const Rect body = current_layout(ui).body;
    // Centres the loader in the body: with 50 x 20 in a body of 800 x 600 it starts 375 to the
    // right and 290 down.
    layout_push_next(ui, {body.x + (body.w - w) / 2, body.y + (body.h - h) / 2, w, h});
    infinite_loader(ui, "");
    ui.style = saved;
}

// Wraps the current section in the scrolling panel. A section function has to pop whatever it
// pushes, because the single pop_size at the end is meant for the spacing of 30 set here.
Result main_panel(qui::Context& ui, Context& ctx, std::pmr::memory_resource& alloc) {
    Result result;
    begin_panel(ui, "#main_panel", 0);
    push_size(ui, Size_Id::Spacing_Y, 30);
    rows_of(ui, 32);
    switch (ctx.section) {
    case Section::Home: result = section_home(ui, ctx, alloc); break;
    case Section::Learn: result = section_learn(ui, ctx, alloc); break;
    case Section::Presets: result = section_presets(ui, ctx, alloc); break;
    case Section::My_Projects: result = section_my_projects(ui, ctx, alloc); break;
    case Section::None: break;
    }
    if (ctx.items.empty() && ctx.pending.empty()) empty_state(ui);
    pop_size(ui, 1);
    end_panel(ui, 0);
    return result;
}

// --- side panel ---

void begin_side_panel_group(qui::Context& ui, int32_t n) {
    // Room for n rows of 32, a padding of 16 in total and the n - 1 gaps between rows. At scale 1
    // with a spacing of 4, four rows need 128 + 16 + 12 = 156. The caller must then draw exactly n
    // rows, or the backdrop will not match them.
    const int32_t h = n * scaled(ui, 32) + scaled(ui, 16) + (n - 1) * ui.style.size(Size_Id::Spacing_Y);
    const Unit heights[] = {Unit(-h)};
    layout(ui, fill_unit, heights, true);
    // Drawn on the peeked cell before the column opens in it, so that the backdrop lies under the
    // buttons.
    draw_rect_rounded(ui, layout_peek(ui), {255, 255, 255, 8}, ui.style.size(Size_Id::Corner_Radius2), all_corners);
    layout_begin_column(ui, 8, 8);
    rows_of(ui, 32);
}

uint32_t side_panel_section_selector(qui::Context& ui, Context& ctx, Section section, std::string_view label,
                                     std::string_view icon) {
    push_color(ui, Color_Id::Widget,
               ctx.section == section ? qui_renderer::Color{255, 255, 255, 16} : qui_renderer::Color{0, 0, 0, 0});
    uint32_t bits = button(ui, label, icon, HAND_CURSOR);
    pop_color(ui);
    // Pressing the section that is already open counts as a change too, so its list is emptied and
    // made again.
    if (bits & ACTIVATED) {
        ctx.section = section;
        bits |= CHANGED;
    }
    return bits;
}

void side_panel_external_link(qui::Context& ui, std::string_view label, std::string_view icon,
                              std::string_view address) {
    push_color(ui, Color_Id::Widget, {0, 0, 0, 0});
    const Widget_Result bits = button(ui, label, icon, HAND_CURSOR);
    pop_color(ui);
    // The rectangle of the button just drawn; the link icon goes into a square at its right end.
    // For a button at x 10 that is 200 wide and 32 high, the square starts at 178.
    const Rect r = ui.last_rect;
    draw_widget_icon(ui, 0, {r.x + r.w - r.h, r.y, r.h, r.h}, "btn_field_eternal_link", 0);
    if ((bits & SUBMITTED) && !address.empty()) open_url(ui, address);
}

void side_panel_social_link(qui::Context& ui, std::string_view label, std::string_view icon, std::string_view address,
                            qui_renderer::Color tint) {
    // A default tint means that none was given: the first colour registered for the icon is used,
    // or the text colour for an icon without one.
    if (tint == qui_renderer::Color{}) {
        const auto it = ui.icons.colors.find(icon);
        tint = ui.style.color(it != ui.icons.colors.end() ? it->second[0] : Color_Id::Text);
    }
    // The backdrop keeps 15 percent of the tint's opacity, so 255 becomes 38.
    tint.a = uint8_t(double(tint.a) * 0.15);
    // Peeking leaves the cell in place for button_icon, which then draws over this backdrop.
    draw_rect_rounded(ui, layout_peek(ui), tint, ui.style.size(Size_Id::Corner_Radius), all_corners);
    const Widget_Result bits =
        button_icon(ui, label, icon, HAND_CURSOR | NO_BACKGROUND | NO_HIGHLIGHT | ALIGN_CENTER | NO_TRUNCATE);
    if ((bits & LEFT_CLICK) && !address.empty()) open_url(ui, address);
}

// Draws navigation, links and the project buttons from top to bottom and returns one action. When
// several controls fire in the same frame, the one drawn last wins, because each simply overwrites
// the value.
Action side_panel(qui::Context& ui, Context& ctx, Rect rect) {
    Action action = Action::None;
    // A panel of its own: in a window too short for it (a large UI scale)
    // it scrolls rather than cut its lower buttons off.
    const uint64_t panel_id = get_id_string(ui, "#side_panel");
    constexpr Window_Flags panel_flags = NO_BACKGROUND | NO_HORIZONTAL_SCROLLBAR;
    begin_panel_raw(ui, *get_panel_by_id(ui, panel_id), panel_id, rect, panel_flags);
    rows_of(ui, 8);
    layout_next(ui, true);

    begin_side_panel_group(ui, 4);
    struct Selector {
        std::string_view label, icon;
        Section section;
    };
    static constexpr Selector selectors[] = {
        {" Home", "nav_tab_home", Section::Home},
        {" Learn", "nav_tab_learn", Section::Learn},
        {" Presets", "nav_tab_presets", Section::Presets},
        {" My Projects", "nav_tab_files", Section::My_Projects},
    };
    for (const Selector& s : selectors)
        if (side_panel_section_selector(ui, ctx, s.section, s.label, s.icon) & CHANGED) action = Action::Section_Changed;
    layout_end_column(ui);

    rows_of(ui, 8);
    layout_next(ui, true);
    // A link is drawn only where the preferences give it an address: one
    // without would look clickable and do nothing.
    const Web_Addresses& web = web_addresses();
    // Must count exactly the links drawn below, since the height of the group is computed from it.
    const int32_t communities = int32_t(!web.discord.empty()) + int32_t(!web.forum.empty());
    if (communities > 0) {
        begin_side_panel_group(ui, communities);
        if (!web.discord.empty()) side_panel_external_link(ui, " Discord", "nav_tab_discord_community", web.discord);
        if (!web.forum.empty()) side_panel_external_link(ui, " Forum", "nav_tab_forums", web.forum);
        layout_end_column(ui);
    }
    struct Social {
        std::string_view label, icon;
        const std::string& address;
        qui_renderer::Color tint;
    };
    const Social socials[] = {
        {"Facebook", "socials_facebook", web.facebook, {}},
        {"YouTube", "socials_youtube", web.youtube, {}},
        {"LinkedIn", "socials_linkedin", web.linkedin, {}},
        {"X", "twitterx", web.x, {0, 0, 0, 255}},
    };
    size_t social_count = 0;
    // Decides both whether the icon row exists and how many columns it gets.
    for (const Social& so : socials) social_count += so.address.empty() ? 0 : 1;

    // The buttons at the bottom of the panel, or right under the links when
    // there is no room to spare. The fill is measured with the block's own
    // spacing: measured with the narrower one, the block would reach past
    // the panel's foot and the panel would scroll at any window size.
    push_size(ui, Size_Id::Spacing_Y, 16);
    // Without a social link the row of their icons goes too.
    Unit bottom_with[] = {Unit(0), Unit(32), Unit(32), Unit(10), Unit(32), Unit(16), Unit(16)};
    Unit bottom_without[] = {Unit(0), Unit(32), Unit(32), Unit(10), Unit(16), Unit(16)};
    // Both variants keep the fill row at index 0, which is the row the fallback below measures and
    // replaces.
    const std::span<Unit> bottom = social_count > 0 ? std::span<Unit>(bottom_with) : std::span<Unit>(bottom_without);
    layout(ui, fill_unit, bottom, true);
    // A fill row without any height means the fixed rows have used up the space. The layout is
    // then made a second time with a minimal first row, before any cell has been taken from it.
    if (current_layout(ui).heights[0] < 1) {
        bottom[0] = Unit(-1);
        layout(ui, fill_unit, bottom, true);
    }
    // Takes the fill row, which pushes the buttons down to the foot of the panel.
    layout_next(ui, true);
    if (button_accent(ui, "New Project", "btn_field_plus", HAND_CURSOR | ALIGN_CENTER) & SUBMITTED)
        action = Action::New_Project;
    if (button(ui, "Open Project", {}, HAND_CURSOR | ALIGN_CENTER) & SUBMITTED) action = Action::Open_Project;
    // Takes the empty row of 10 under the two buttons.
    layout_next(ui, true);

    if (social_count > 0) {
        push_layout(ui, layout_next(ui, true));
        push_size(ui, Size_Id::Spacing_X, 16);
        const Unit socials_w[] = {Unit(36), Unit(36), Unit(36), Unit(36)};
        // Uses as many of the four widths as there are addresses, so three links give three
        // columns of 36 without a hole. Another entry in the socials table needs another width
        // here.
        layout(ui, std::span<const Unit>(socials_w, social_count), fill_unit, true);
        for (const Social& so : socials)
            if (!so.address.empty()) side_panel_social_link(ui, so.label, so.icon, so.address, so.tint);
        pop_size(ui, 1);
        pop_layout(ui);
    }

    push_font(ui, Font_Id::Font, style_font(ui, Font_Id::Font_Small));
    push_color(ui, Color_Id::Text, ui.style.color(Color_Id::Text_Dim));
    Frame_Text version;
    version.append("Version ").append(ctx.version);
    text(ui, version.view());
    pop_color(ui);
    pop_font(ui);

    pop_size(ui, 1);
    end_panel(ui, panel_flags);
    return action;
}

}  // namespace

void init_context(Context& ctx, qui::Context& ui, http::Client* client, std::pmr::memory_resource&) {
    ctx.http_client = client;
    ctx.meta_cache.io = static_cast<qio::Context*>(ui.qio_ctx);
    // The result can be ignored: a failed atlas has no texture, and drawing through it returns at
    // once.
    qui_thumbnail::atlas_init(ctx.atlas, ui);
    // A failed allocation gives null instead of an exception, and the capacity of 0 then records
    // that there is no room for texts.
    ctx.arena_block.reset(new (std::nothrow) std::byte[arena_size]);
    ctx.arena_capacity = ctx.arena_block ? arena_size : 0;
    ctx.arena_used = 0;
    ctx.sort_field = Item_Sort_Field::Modified_Date;
    ctx.sort_descending = true;
    ctx.tags.assign(tag_table.begin(), tag_table.end());
    ctx.io = static_cast<qio::Context*>(ui.qio_ctx);
    ctx.learn_sections = all_learn_sections;
    ctx.version = pyrelith::version_text;
}

void clear_list(Context& ctx) {
    // Rewinding the arena lets new texts overwrite the old ones, so both lists of items, whose
    // views point into it, have to be emptied in the same step. A copy of an Item kept elsewhere
    // loses its texts here as well.
    ctx.arena_used = 0;
    ctx.items.clear();
    ctx.shown.clear();
    // The context owns these requests, so each is released before the list forgets its pointer.
    for (Pending_Request& p : ctx.pending) http::dispose(p.request);
    ctx.pending.clear();
}

void clear_items(Context& ctx) {
    clear_list(ctx);
    ctx.selected_tags = 0;
    ctx.search.clear();
    ctx.search.shrink_to_fit();
}

void fini_context(Context& ctx, std::pmr::memory_resource& alloc) {
    clear_items(ctx);
    // The atlas still points to the toolkit context given to init_context, so that context and its
    // renderer must be alive at this point.
    qui_thumbnail::atlas_destroy(ctx.atlas, alloc);
    ctx.arena_block.reset();
    ctx.arena_capacity = 0;
    qui_home_screen_meta_cache::delete_cache(ctx.meta_cache);
    // Swapping with an empty temporary frees the storage, which clear() would keep.
    std::vector<Item>().swap(ctx.items);
    std::vector<Item>().swap(ctx.shown);
    std::vector<Pending_Request>().swap(ctx.pending);
}

Result home_screen(qui::Context& ui, Context& ctx, std::pmr::memory_resource& alloc) {
    // Polled before anything is drawn, so that answers which have arrived can appear in this same
    // frame.
    poll_pending(ctx, alloc);
    qui_home_screen_meta_cache::update(ctx.meta_cache);
    // Has to come before the first thumbnail of the frame, because it gives back the places
    // claimed during the last one.
    qui_thumbnail::atlas_reset(ctx.atlas, alloc);
    push_id_string(ui, "#home_screen");

    Result first;
    // No section chosen yet: Home is opened and reported as a change, so that the caller fills its
    // list.
    if (ctx.section == Section::None) {
        ctx.section = Section::Home;
        first.action = Action::Section_Changed;
    }

    // A fully transparent divider hides the line between the two panels.
    push_color(ui, Color_Id::Divider, {0, 0, 0, 0});
    qui_panel_tree::hvsplit(ui, "#main_split", false, nullptr, false, 280);
    pop_color(ui);
    Rect side = layout_next(ui, true);
    const Rect main = layout_next(ui, true);
    // Widens the side panel by 10 beyond its cell, so it reaches into the space of the main panel.
    side.w += scaled(ui, 10);
    // Both cells are handed back for the panels to take. The main one is pushed last because
    // main_panel runs first; the side one is left for the layout_next call after it.
    layout_push_next(ui, side);
    layout_push_next(ui, main);

    if (first.action == Action::Section_Changed) {
        // The id is made in the "#home_screen" scope that main_panel also draws in, so both mean
        // the same panel.
        Panel& p = *get_panel_by_id(ui, get_id_string(ui, "#main_panel"));
        p.scroll = {0, 0};
        p.scroll_target = {0, 0};
    }

    const Result main_result = main_panel(ui, ctx, alloc);
    // The main panel is already drawn by now, so a section picked here shows up from the next
    // frame on.
    const Action side_action = side_panel(ui, ctx, layout_next(ui, true));

    Result result = first;
    // The opening of Home comes first, then the main panel, then the side panel; a lower-ranked
    // action in the same frame is dropped.
    if (result.action == Action::None) result = main_result;
    if (result.action == Action::None) result.action = side_action;
    if (result.action == Action::Section_Changed) {
        // The item's texts lie in the arena that clear_items rewinds, so it must not be returned
        // along with a section change. An Open_Item result keeps its texts until the list is next
        // cleared.
        result.item = {};
        clear_items(ctx);
    }
    pop_id(ui);
    return result;
}

}  // namespace qui_home_screen
