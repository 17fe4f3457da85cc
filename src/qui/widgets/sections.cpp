/*
 * Draws the frame around a panel's content: a title header, sections with a strip of controls,
 * rows of tabs, tree nodes and a list that selects a panel. Each call takes cells from the layout,
 * draws into them and returns this frame's input, while open flags and selected indices live in
 * the context's state under ids made from labels. Some calls leave work to the caller:
 * begin_section queues the title cell and then the body, and a treenode that returns true has to
 * be closed with end_treenode. Section tabs are meant for that title cell, with widths planned
 * before any tab is drawn.
 */
#include "qui/widgets/sections.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/format.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>

namespace qui {

using qui_renderer::Color;

namespace {

// Scales and rounds to pixels, with a floor of 1 so a small scale never gives an empty size: 28 at
// a scale of 1.5 is 42.
int32_t scaled(const Context& ctx, double px) { return std::max(1, int32_t(std::lround(px * ctx.style.scale))); }

Color col(const Context& ctx, Color_Id id) { return ctx.style.color(id); }

int32_t text_width(const Context& ctx, std::string_view text, Font_Id font) {
    return text_width_font(text, style_font(ctx, font));
}

// A non-negative index from the caller wins over the stored one; a negative one means the widget
// keeps its own selection, which starts at 0.
int64_t stored_selection(Context& ctx, uint64_t id, int64_t selected) {
    return selected >= 0 ? selected : get_state(ctx, id, Basic::of_i64(0)).i;
}

}  // namespace

// The title and subtitle are placed one after the other from the width each draw returns, so the
// subtitle starts where the title really ended, even when it was cut short.
void header(Context& ctx, std::string_view title, std::string_view subtitle, std::string_view icon,
            std::string_view attention) {
    layout_begin_column(ctx, Unit(), Unit());
    push_id_string(ctx, title);
    // The attention button's cell only when there is one, and the icon only
    // where the title keeps its first letters beside it: in a narrow panel
    // at a large scale the title read "..." beside an empty cell.
    const Unit widths[] = {Unit(0), Unit(30)};
    const Unit heights[] = {Unit(Size_Id::Header_Height)};
    layout(ctx, std::span(widths, attention.empty() ? 1 : 2), heights, true);

    const Rect cell = layout_next(ctx, true);
    int32_t x = cell.x;
    const qui_renderer::Font* title_font = style_font(ctx, Font_Id::Font2);
    const int32_t title_least = few_letters_width(title_font, label_text(title), 3);
    // The icon needs its width and one padding beside three letters of the title. In a cell of 100
    // with a padding of 8 at scale 1, 64 pixels remain for those letters; if they need more, the
    // icon is dropped.
    if (!icon.empty() && cell.w - scaled(ctx, 28) - ctx.style.size(Size_Id::Padding_X) >= title_least) {
        const int32_t w = scaled(ctx, 28);
        draw_widget_icon(ctx, 0, {cell.x, cell.y, w, cell.h}, icon, 0);
        x += w + ctx.style.size(Size_Id::Padding_X);
    }
    // The text gets no padding of its own while x is advanced by hand, so the gap between title
    // and subtitle is exactly one space.
    push_size(ctx, Size_Id::Padding_X, Unit(0));
    x += draw_widget_text_color(ctx, {x, cell.y, cell.x + cell.w - x, cell.h}, label_text(title), col(ctx, Color_Id::Text),
                                Font_Id::Font2, 0);
    x += text_width(ctx, " ", Font_Id::Font2);
    const int32_t subtitle_end =
        x + draw_widget_text_color(ctx, {x, cell.y, std::max(0, cell.x + cell.w - x), cell.h}, subtitle,
                                   col(ctx, Color_Id::Text_Dim), Font_Id::Font2, 0);
    pop_size(ctx);

    if (!attention.empty()) {
        const Rect side = layout_next(ctx, true);
        // Makes the button a square as wide as its cell and centres it in the height: a cell 30
        // wide and 50 high gives a 30 by 30 button 10 pixels down.
        layout_push_next(ctx, {side.x, side.y + (side.h - side.w) / 2, side.w, side.w});
        button(ctx, "##attention", "attention_small", ALIGN_CENTER | NO_BACKGROUND);
        // last_id is the button just made. The test against zero keeps an empty hover from
        // matching an empty id.
        if (ctx.hover_id == ctx.last_id && ctx.last_id != 0) {
            push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Small));
            const int32_t pad = ctx.style.size(Size_Id::Padding_X);
            const int32_t left = subtitle_end + pad;
            // The tip runs from the end of the subtitle to the right edge of the button. The
            // floors of 1 keep it from having a negative size when the subtitle already reaches
            // that edge.
            const Rect tip{left, cell.y + pad, std::max(1, side.x + side.w - left), std::max(1, cell.h - 2 * pad)};
            const bool shown = tooltip(ctx, tip, true, false);
            if (shown) {
                const Unit fill[] = {Unit(0)};
                const Unit one[] = {Unit(1)};
                layout(ctx, fill, one, true);
                text(ctx, attention, Font_Id::Font);
            }
            // Called whether or not the tip is shown, with shown passed on, and before the font is
            // popped.
            deferred_end_tooltip(ctx, shown);
            pop_font(ctx);
        }
    }
    const Unit fill[] = {Unit(0)};
    const Unit rows[] = {Unit(Size_Id::Height)};
    layout(ctx, fill, rows, true);
    pop_id(ctx);
    layout_end_column(ctx);
}

// The press reports index -1 for the drag handle and the button's index otherwise. On return two
// cells are waiting in the layout, first the title and then the body, and the caller has to take
// them in that order.
Section_Press begin_section(Context& ctx, std::string_view label, std::string* search,
                            std::span<const Section_Button> buttons) {
    Section_Press press;
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Small));
    push_id_string(ctx, label);
    const uint64_t section_id = ctx.id_stack.back();

    qui_panel_tree::hvsplit(ctx, "#split", false, nullptr, true, 24);
    const Rect strip = layout_peek(ctx);
    // In a narrow panel the fixed columns can be wider than the strip, so drawing is cut at its
    // edges.
    push_clip_rect(ctx, strip, true, SQUARE);
    draw_rect(ctx, strip, col(ctx, Color_Id::Background2));

    const uint64_t search_id = get_id_string(ctx, "#search");
    // Read before the columns are made, because the width of the search column, 172 or 20, depends
    // on it.
    bool search_open = get_state(ctx, search_id, Basic::of_bool(false)).b;

    layout_begin_column(ctx, Unit(), Unit());
    push_size(ctx, Size_Id::Spacing_X, Unit(0));
    // The columns are the handle, the title with the rest of the width, the search, one per button
    // and an end margin. The bound of 15 leaves space for the margin in the array and allows 12
    // buttons beside a search, 13 without.
    Unit widths[20];
    size_t n = 0;
    widths[n++] = Unit(18);
    widths[n++] = Unit(0);
    if (search) widths[n++] = Unit(search_open ? 172 : 20);
    for (size_t i = 0; i < buttons.size() && n < 15; ++i) widths[n++] = Unit(20);
    widths[n++] = Unit(4);
    const Unit fill[] = {Unit(0)};
    layout(ctx, std::span<const Unit>(widths, n), fill, true);

    // The drag handle's id is the section's own.
    const Rect handle = layout_next(ctx, true);
    const Widget_Flags handle_flags = ALIGN_CENTER | NO_HIGHLIGHT | NO_BACKGROUND;
    const Widget_Result hr = update_widget(ctx, section_id, handle, handle_flags);
    if (ctx.test_state) [[unlikely]]
        mark_for_tests(ctx, section_id, "section");
    draw_widget_icon(ctx, section_id, handle, "section_drag", handle_flags);
    if (hr & ACTIVATED) press = {true, -1};

    // Taken now to keep the column order, and handed back for the caller at the end.
    const Rect title = layout_next(ctx, true);

    if (search) {
        // The search column must be taken exactly once per frame, or the buttons after it would
        // land one column off. The shortcut branch draws nothing there, so column_taken stays
        // false and the opening code takes the cell.
        bool opening = false, column_taken = false;
        if (performed_shortcut(ctx, "search-section")) {
            opening = true;
        } else if (search_open) {
            textbox(ctx, *search, "Search", SEARCH_ICON | CLEAR_BUTTON | LIVE_UPDATE);
            column_taken = true;
            const bool active = ctx.active_id == get_id_ptr(ctx, search);
            // The box stays open while it has the keyboard or holds text, so leaving it empty
            // folds it back to the icon in the next frame.
            search_open = active || !search->empty();
        } else {
            if (button(ctx, "##search", "search", ALIGN_CENTER | NO_BACKGROUND | HAND_CURSOR) & SUBMITTED)
                opening = true;
            column_taken = true;
            tooltip_text(ctx, "Open search box");
        }
        if (opening) {
            // Laid out in an empty rectangle this frame, the box takes the
            // keyboard at once and fills its column from the next frame.
            if (!column_taken) layout_next(ctx, true);  // the search column of this frame
            layout_push_next(ctx, {title.x, title.y, 0, 0});
            textbox(ctx, *search, "Search", SEARCH_ICON | CLEAR_BUTTON | LIVE_UPDATE);
            ctx.active_id = get_id_ptr(ctx, search);
            ctx.updated_active = true;
            search_open = true;
        }
        set_state(ctx, search_id, Basic::of_bool(search_open));
    }

    for (size_t i = 0; i < buttons.size(); ++i) {
        // The buttons all have the label "##icon", so the index is mixed into their ids to keep
        // them apart.
        push_id_raw(ctx, hash_u64(i, id_seed(ctx)));
        if (button(ctx, "##icon", buttons[i].icon, ALIGN_CENTER | NO_BACKGROUND | HAND_CURSOR) & SUBMITTED)
            press = {true, int64_t(i)};
        if (!buttons[i].tooltip.empty()) tooltip_text(ctx, buttons[i].tooltip);
        pop_id(ctx);
    }

    pop_size(ctx);
    layout_end_column(ctx);
    // The column took the strip; the body is still queued, so the title
    // queued on top of it is returned first.
    layout_push_next(ctx, title);
    pop_clip(ctx);
    pop_id(ctx);
    pop_font(ctx);
    return press;
}

// Takes both queued cells itself: the title is drawn at once and the body is left pushed as the
// current layout, which the caller has to close.
Section_Press begin_section_label(Context& ctx, std::string_view title, std::string* search,
                                  std::span<const Section_Button> buttons) {
    const Section_Press press = begin_section(ctx, title, search, buttons);
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Small));
    const Rect title_cell = layout_next(ctx, true);
    draw_widget_text_color(ctx, title_cell, label_text(title), col(ctx, Color_Id::Text), Font_Id::Font, 0);
    push_layout(ctx, layout_next(ctx, true));
    // A tooltip attaches to last_rect, so one added right after this call belongs to the title.
    ctx.last_rect = title_cell;
    pop_font(ctx);
    return press;
}

// All tabs get one width and wrap onto further rows when the cell is too narrow. Without tabs the
// cell is still taken and the index returned is -1.
std::pair<Widget_Result, int64_t> tab_group(Context& ctx, std::string_view label,
                                            std::span<const std::string_view> tabs, std::span<const Tab_Info> infos,
                                            int64_t selected) {
    const Rect r = layout_next(ctx, true);
    const int64_t n = int64_t(tabs.size());
    if (n == 0) return {0, -1};
    push_id_string(ctx, label);
    const uint64_t state_id = get_id_string(ctx, "#tab_idx");
    // The clamp covers a stored or given index that is too large, for instance after the number of
    // tabs has shrunk.
    int64_t sel = std::clamp<int64_t>(stored_selection(ctx, state_id, selected), 0, n - 1);

    const Style& st = ctx.style;
    int32_t widest = 0;
    for (std::string_view t : tabs) widest = std::max(widest, text_width(ctx, t, Font_Id::Font));
    const int32_t pad = st.size(Size_Id::Padding_X);
    const int32_t need = std::max(st.size(Size_Id::Min_Tab_Width), widest) + 2 * pad + scaled(ctx, 24);
    const int32_t gap = st.size(Size_Id::Divider);
    // The last tab of a row needs no gap, so one gap is added to the width before dividing. With a
    // width of 400, a need of 120 and a gap of 4, 404 / 124 gives 3 per row, and 5 tabs take 2
    // rows.
    const int64_t per_row = std::min<int64_t>(n, std::max<int64_t>(1, (r.w + gap) / std::max(1, need + gap)));
    const int64_t rows = (n + per_row - 1) / per_row;
    // Tabs share the row evenly but stop growing at the style's maximum, or at the needed width if
    // that is larger. In the same example the share is 400 / 3 - 4 = 129.
    const int32_t tab_w =
        std::max(0, std::min(int32_t(r.w / per_row) - gap, std::max(st.size(Size_Id::Max_Tab_Width), need)));

    const Rect block{r.x, r.y, int32_t(per_row) * tab_w + std::max(gap * int32_t(per_row - 1), 0),
                     int32_t(rows) * r.h + std::max(gap * int32_t(rows - 1), 0)};
    // Pushed and taken back at once, so the layout deals with the whole block of rows and not just
    // the one-row cell r.
    layout_push_next(ctx, block);
    layout_next(ctx, true);
    push_clip_rect(ctx, block, true, ROUND_TOP);

    Widget_Result result = 0;
    for (int64_t i = 0; i < n; ++i) {
        const Rect tab{r.x + int32_t(i % per_row) * (tab_w + gap), r.y + int32_t(i / per_row) * (r.h + gap), tab_w, r.h};
        const Widget_Flags flags = ALIGN_CENTER | SQUARE;
        const uint64_t id = get_id_string(ctx, tabs[size_t(i)]);
        const Widget_Result wr = update_widget(ctx, id, tab, flags);
        if (wr & ACTIVATED) {
            sel = i;
            result |= CHANGED;
        }
        const bool is_sel = i == sel;
        if (is_sel && ctx.test_state) [[unlikely]]
            mark_for_tests(ctx, id, "tab selected");
        draw_rect(ctx, tab, col(ctx, is_sel ? Color_Id::Accent : Color_Id::Widget));
        draw_widget_text_color(ctx, tab, label_text(tabs[size_t(i)]), col(ctx, Color_Id::Text),
                               is_sel ? Font_Id::Font_Bold : Font_Id::Font, flags);
        draw_widget_highlight(ctx, id, tab, flags);
        // The infos may be fewer than the tabs; tabs past their end are drawn plain. Within an
        // info, an empty icon or tooltip and a count of 0 or less show nothing.
        if (size_t(i) < infos.size()) {
            const Tab_Info& info = infos[size_t(i)];
            if (!info.icon.empty())
                draw_widget_icon_color(ctx, {tab.x, tab.y, r.h, r.h}, info.icon,
                                       col(ctx, is_sel ? Color_Id::Text : Color_Id::Dynamic_Accent));
            if (info.count > 0) {
                Frame_Text count;
                count.append("(").format_number("%.0f", double(info.count)).append(")");
                draw_widget_text_color(ctx, tab, count.view(), col(ctx, is_sel ? Color_Id::Text : Color_Id::Text_Highlight),
                                       Font_Id::Font, ALIGN_RIGHT);
            }
            if (!info.tooltip.empty()) {
                // tooltip_text works on the last widget's rectangle, and these tabs are drawn by
                // hand, so it is set here.
                ctx.last_rect = tab;
                tooltip_text(ctx, info.tooltip);
            }
        }
    }
    pop_clip(ctx);
    set_state(ctx, state_id, Basic::of_i64(sel));
    pop_id(ctx);
    return {result, sel};
}

int32_t section_tab_group_width(Context& ctx, std::span<const std::string_view> tabs) {
    const qui_renderer::Font* bold = style_font(ctx, Font_Id::Font_Small_Bold);
    int32_t w = 0;
    // The 1 is the spacing after each tab. The last tab has it too, so the sum is one pixel more
    // than the row really needs.
    for (std::string_view t : tabs) w += text_width_font(label_text(t), bold) + 2 * ctx.style.size(Size_Id::Padding_X) + 1;
    return w;
}

namespace {

// The title of the menu that holds the section tabs the header has no room for.
constexpr std::string_view more_tabs_title = "...";

// Which section tabs a header of `room` pixels shows (bit i for tab i; tabs
// past the 64th always go under the menu) and whether the menu is needed.
// Every tab when all fit whole; else the leading tabs that fit whole beside
// the menu's title, and the selected tab wherever it is in the list, so the
// tab whose page is shown stays in sight, cut short when it alone is too
// wide for the room beside the menu. A selected tab that would not show its
// first letters there (a lone "..." beside the menu's own) goes under the
// menu too. Widths are taken in the bold face, as the selected tab is
// drawn, so choosing a tab never changes which tabs fit.
struct Shown_Tabs {
    uint64_t mask = 0;
    bool more = false;
};

// Example: a room of 200, a menu title of 30 and three tabs of 70 each, the last one selected. The
// 210 do not fit, so the menu takes 30 and the selected tab 70; tab 0 brings this to 170, tab 1
// would reach 240. The mask is binary 101 and tab 1 goes under the menu.
Shown_Tabs fit_section_tabs(Context& ctx, std::span<const std::string_view> tabs, int64_t selected, int32_t room) {
    const qui_renderer::Font* bold = style_font(ctx, Font_Id::Font_Small_Bold);
    const int32_t pad = 2 * ctx.style.size(Size_Id::Padding_X);
    const auto width = [&](size_t i) { return text_width_font(label_text(tabs[i]), bold) + pad + 1; };
    const size_t n = std::min<size_t>(tabs.size(), 64);
    Shown_Tabs s;
    // The room gets one pixel more to make up for the spacing counted after the last tab. More
    // than 64 tabs never take this path, since the mask cannot name them.
    if (n == tabs.size() && section_tab_group_width(ctx, tabs) <= room + 1) {
        // Shifting a 64-bit value by 64 is undefined, hence the separate case for a full mask; 3
        // tabs give binary 111.
        s.mask = n == 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
        return s;
    }
    s.more = true;
    int32_t used = text_width_font(more_tabs_title, style_font(ctx, Font_Id::Font_Small)) + pad;
    // The selected tab is placed first and needs room for only three letters, yet its full width
    // is charged. When that passes the room, no other tab fits and the drawing cuts this one
    // short.
    if (selected >= 0 && size_t(selected) < n &&
        used + 1 + few_letters_width(bold, label_text(tabs[size_t(selected)]), 3) + pad <= room) {
        s.mask |= uint64_t(1) << selected;
        used += width(size_t(selected));
    }
    for (size_t i = 0; i < n; ++i) {
        if (int64_t(i) == selected) continue;
        // Stops at the first tab that does not fit, even if a narrower one follows, so apart from
        // the selected tab the visible ones are the start of the list.
        if (used + width(i) > room) break;
        s.mask |= uint64_t(1) << i;
        used += width(i);
    }
    return s;
}

}  // namespace

// The same sum that fit_section_tabs compares with its room, so a cell at least this wide keeps
// the selected tab out of the menu. A negative index is not looked up in the state here: it leaves
// the menu's width alone.
int32_t section_tab_group_least(Context& ctx, std::span<const std::string_view> tabs, int64_t selected) {
    // As fit_section_tabs measures them.
    const int32_t pad = 2 * ctx.style.size(Size_Id::Padding_X);
    int32_t least = text_width_font(more_tabs_title, style_font(ctx, Font_Id::Font_Small)) + pad + 1;
    const qui_renderer::Font* bold = style_font(ctx, Font_Id::Font_Small_Bold);
    if (selected >= 0 && size_t(selected) < tabs.size())
        least += few_letters_width(bold, label_text(tabs[size_t(selected)]), 3) + pad;
    return least;
}

// Runs in a fixed order: plan the tabs that fit, draw them and the menu's button inside the
// clipped cell, close that layout, then build the menu. The returned index may come from either a
// tab or a menu entry.
std::pair<Widget_Result, int64_t> section_tab_group(Context& ctx, std::string_view label,
                                                    std::span<const std::string_view> tabs, int64_t selected) {
    push_id_string(ctx, label);
    const uint64_t state_id = get_id_string(ctx, "#tab_idx");
    // Not clamped: an index past the tabs highlights nothing and is returned as it is, and the
    // uses below check the range.
    int64_t sel = stored_selection(ctx, state_id, selected);
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Small));
    // The tabs share the title's cell and stay inside it: the header's icons
    // beside it are never drawn over a tab. Tabs that do not fit whole go
    // under a menu at the row's end.
    const Rect cell = layout_peek(ctx);
    // A click changes sel during the loop, while the plan and the look of the tabs stay with this
    // copy, so the row does not shift until the next frame.
    const int64_t shown_sel = sel;
    const Shown_Tabs shown = fit_section_tabs(ctx, tabs, shown_sel, std::max(0, cell.w));
    push_clip_rect(ctx, cell, true, SQUARE);
    layout_begin_column(ctx, Unit(), Unit());
    const Unit fill[] = {Unit(0)};
    layout(ctx, {}, fill, true);
    // The same single pixel that the width sums count after each tab; changing one without the
    // other would break the fit.
    push_size(ctx, Size_Id::Spacing_X, Unit(1));
    Widget_Result result = 0;
    const int32_t pad = 2 * ctx.style.size(Size_Id::Padding_X);
    const int32_t more_w = shown.more ? text_width(ctx, more_tabs_title, Font_Id::Font) + pad : 0;
    // A cell too narrow even for the selected tab and the menu cuts the
    // selected tab short; the menu's title keeps its room.
    int32_t room = std::max(0, cell.w - (shown.more ? more_w + 1 : 0));
    for (size_t i = 0; i < tabs.size(); ++i) {
        // The test for 64 has to come first, because the shift is undefined from there on.
        if (i >= 64 || !(shown.mask & (uint64_t(1) << i))) continue;
        const bool is_sel = int64_t(i) == shown_sel;
        // One font is pushed for the selected tab and two colours for the others; the branch after
        // the button must pop the same.
        if (is_sel) {
            push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Small_Bold));
        } else {
            push_color(ctx, Color_Id::Widget, {0, 0, 0, 0});
            push_color(ctx, Color_Id::Text, col(ctx, Color_Id::Text_Dim));
        }
        // Measured in the font the tab is drawn with, so an unselected tab can be narrower than
        // planned in bold. The room left then caps the width, with a floor of 1.
        const int32_t w = std::max(1, std::min(room, text_width(ctx, label_text(tabs[i]), Font_Id::Font) + pad));
        room = std::max(0, room - w - 1);
        const Unit width[] = {Unit(-w)};
        layout(ctx, width, {}, false);
        if (button(ctx, tabs[i], {}, ALIGN_CENTER | ROUND_TOP) & ACTIVATED) {
            sel = int64_t(i);
            result |= CHANGED;
        }
        if (is_sel) {
            pop_font(ctx);
        } else {
            pop_color(ctx);
            pop_color(ctx);
        }
    }
    // A scope of its own keeps the menu's "..." apart from a tab with the same label. The menu's
    // id is computed inside it, so the button, the menu and the lookup of an open window must all
    // stay before the matching pop.
    push_id_string(ctx, "#more_tabs");
    const uint64_t menu_id = hash_label(more_tabs_title, id_seed(ctx));
    Rect more_rect{};
    if (shown.more) {
        push_color(ctx, Color_Id::Widget, {0, 0, 0, 0});
        push_color(ctx, Color_Id::Text, col(ctx, Color_Id::Text_Dim));
        const Unit width[] = {Unit(-more_w)};
        layout(ctx, width, {}, false);
        if (dropdown_button(ctx, more_tabs_title, {}, false, ALIGN_CENTER | ROUND_TOP) & SUBMITTED)
            toggle_dropdown_menu(ctx, more_tabs_title);
        // Kept because closing the column may change last_rect, which is set back to the button
        // before the menu is built.
        more_rect = ctx.last_rect;
        pop_color(ctx);
        pop_color(ctx);
    }
    pop_size(ctx);
    layout_end_column(ctx);
    pop_clip(ctx);
    pop_font(ctx);
    if (shown.more) {
        // The tabs left out, in their order, as entries of the menu.
        ctx.last_rect = more_rect;
        // Built after the clip and the small font are popped, so neither the header's cell nor its
        // font applies to the entries.
        if (dropdown_menu(ctx, more_tabs_title)) {
            // At least 120 units, else as wide as the widest entry; only tabs missing from the row
            // are measured.
            int32_t w = unit_to_i32(ctx, Unit(120));
            for (size_t i = 0; i < tabs.size(); ++i)
                if (i >= 64 || !(shown.mask & (uint64_t(1) << i))) w = std::max(w, menu_item_width(ctx, tabs[i]));
            const Unit widths[] = {Unit(-w)};
            layout(ctx, widths, {});
            for (size_t i = 0; i < tabs.size(); ++i) {
                if (i < 64 && (shown.mask & (uint64_t(1) << i))) continue;
                if (menu_item(ctx, tabs[i], {}, {}, HAND_CURSOR | SQUARE) & SUBMITTED) {
                    // From the next frame this tab is the selected one, so the plan gives it a
                    // place in the row before the others.
                    sel = int64_t(i);
                    result |= CHANGED;
                }
            }
            end_menu(ctx);
        }
    } else if (Window* w = get_window_by_id(ctx, menu_id, NO_CREATE)) {
        // All tabs fit again: the menu is not left open unseen.
        w->open = false;
    }
    pop_id(ctx);
    set_state(ctx, state_id, Basic::of_i64(sel));
    if (ctx.test_state && sel >= 0 && size_t(sel) < tabs.size()) [[unlikely]]
        mark_for_tests(ctx, hash_label(tabs[size_t(sel)], id_seed(ctx)), "tab selected");
    pop_id(ctx);
    return {result, sel};
}

// When the result is true, an indented column and the node's id are left pushed for the children,
// so end_treenode must follow; after false it must not be called.
bool treenode(Context& ctx, std::string_view label, std::string_view icon, bool default_open,
              std::span<const Search_Range> ranges, Rect rect, std::string_view popup_label, Widget_Flags flags) {
    const Unit fill[] = {Unit(0)};
    layout(ctx, fill, {}, true);
    const uint64_t id = get_id_string(ctx, label);
    // A rectangle from the caller replaces the layout's cell, which is then not taken here.
    const Rect r = (rect.w != 0 || rect.h != 0) ? rect : layout_next(ctx, true);
    const Widget_Result wr = update_widget(ctx, id, r, flags);
    if (!(flags & NO_BACKGROUND)) draw_widget_background(ctx, r, col(ctx, Color_Id::Treenode_Background), flags);

    const bool leaf = (flags & LEAF) != 0;
    // default_open matters only until a state has been stored for this id.
    bool open = get_state(ctx, id, Basic::of_bool(default_open)).b;
    if (leaf) {
        // A leaf forgets an open state, so if it gains children later it starts closed.
        if (open) set_state(ctx, id, Basic::of_bool(false));
        open = false;
    } else if (wr & LEFT_CLICK) {
        open = !open;
        set_state(ctx, id, Basic::of_bool(open));
    }

    int32_t x = r.x;
    if (!icon.empty()) {
        draw_widget_icon(ctx, id, {x, r.y, r.h, r.h}, icon, flags);
        x += r.h;
    }
    // A leaf gets the "blank" icon in the same square, so its label lines up with those of nodes
    // that open.
    draw_widget_icon(ctx, id, {x, r.y, r.h, r.h}, leaf ? "blank" : open ? "minimize_cell" : "expand_cell", flags);
    push_size(ctx, Size_Id::Padding_X, Unit(0));
    // The label gets what the squares leave: in a row 200 wide and 20 high with an icon it starts
    // at 40 and has 160.
    draw_widget_text_highlight(ctx, {x + r.h, r.y, std::max(0, r.x + r.w - x - r.h), r.h}, label_text(label), ranges,
                               flags);
    pop_size(ctx);
    draw_widget_highlight(ctx, id, r, flags);

    if ((wr & RIGHT_CLICK) && !popup_label.empty()) open_popup(ctx, popup_label);

    if (open) {
        const Unit cols[] = {Unit(Size_Id::Treenode_Indent), Unit(0)};
        layout(ctx, cols, {}, true);
        // Takes the indent cell and leaves it empty; the children go into the second column.
        layout_next(ctx, true);
        push_layout(ctx, layout_next(ctx, true));
        // Children's ids are built on the node's, so equal labels under two nodes stay distinct.
        push_id_raw(ctx, id);
    }
    // Set back to the node's own row, so a tooltip added after this call belongs to it and not to
    // the child column.
    ctx.last_rect = r;
    return open;
}

void end_treenode(Context& ctx) {
    // Undoes the two pushes of an open treenode in reverse order.
    pop_id(ctx);
    layout_end_column(ctx);  // the parent grows to the children
}

// The result is one index running through all groups: with groups of 3 and 2 entries, the first of
// the second group is 3. Reordering or inserting entries therefore changes what a stored index
// means.
int64_t panel_selector(Context& ctx, std::span<const std::span<const Panel_Selector_Entry>> groups) {
    push_id_string(ctx, "#sections");
    const uint64_t state_id = id_seed(ctx);
    int64_t sel = get_state(ctx, state_id, Basic::of_i64(0)).i;
    int64_t counter = 0;
    for (const auto& group : groups) {
        const int32_t k = int32_t(group.size());
        // Each entry counts its height and one divider: 3 entries of 30 with a divider of 2 take
        // 96 pixels.
        const int32_t h = k * (ctx.style.size(Size_Id::Menu_Item_Height) + ctx.style.size(Size_Id::Divider));
        const Unit fill[] = {Unit(0)};
        const Unit row[] = {Unit(-h)};
        layout(ctx, fill, row, true);
        begin_vgroup(ctx, k);
        for (const Panel_Selector_Entry& e : group) {
            // Fixed before the button runs, because a click changes sel and the colour must be
            // popped exactly when it was pushed.
            const bool is_sel = counter == sel;
            if (is_sel) push_color(ctx, Color_Id::Widget, col(ctx, Color_Id::Widget_Selected));
            // An icon name equal to the label counts as no icon.
            const std::string_view icon = e.icon == e.label ? std::string_view{} : e.icon;
            if (button(ctx, e.label, icon, HAND_CURSOR | SQUARE) & ACTIVATED) sel = counter;
            if (is_sel) pop_color(ctx);
            ++counter;
        }
        end_group(ctx);
    }
    set_state(ctx, state_id, Basic::of_i64(sel));
    pop_id(ctx);
    return sel;
}

}  // namespace qui
