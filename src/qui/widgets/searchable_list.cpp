/*
 * Draws a search box above a ranked, scrolling list of rows and reports the row picked in this
 * frame. The query feeds fuzzy_match for each label, the hits are sorted and drawn, and the arrow
 * keys are read last, so a move made with them shows in the next frame. The selected row, a
 * pending scroll and a fallback query string are kept between frames under an id made from the
 * label, while matches and letter ranges are rebuilt on each call. A choice, or Escape in the
 * search box, clears the window's open flag.
 */
#include "qui/widgets/searchable_list.hpp"

#include "qts/utf8.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/window.hpp"

#include <algorithm>

namespace qui {

namespace {

// The rune keeps its own case, so fuzzy_match can charge for a case difference; offset and end
// bound its bytes, end exclusive.
struct Rune {
    char32_t c = 0;
    size_t offset = 0, end = 0;
};

// The next rune that is not white space, from byte `i` on.
bool next_visible(std::string_view s, size_t& i, Rune& out) {
    while (i < s.size()) {
        // decode_utf8 moves i past the rune, so the start is saved first. When only white space is
        // left the result is false and out keeps its old value.
        const size_t start = i;
        const char32_t c = qts::decode_utf8(s, i);
        if (is_white_space(c)) continue;
        out = {c, start, i};
        return true;
    }
    return false;
}

// The state owns its string through a raw pointer, so it is deleted here; the null lets the body's
// check allocate a new one if the state is used again.
void free_search(Context*, void* object) {
    auto* state = static_cast<Searchable_List_State*>(object);
    delete state->search;
    state->search = nullptr;
}

// The item is a pointer into the caller's span, valid for this call. The ranges are held as an
// index and a count because the shared vector may move its storage while later items append to it.
struct Match {
    const Searchable_List_Item* item;
    int64_t score;
    size_t first_range, range_count;
};

}  // namespace

// The match is greedy: each query rune takes the first text rune that fits, with no second try for
// a better score. Query "ab" in "xAb" scores -10 for x, -1 for the case of A, +10 for b in a run,
// then -3 for the length: -4. On failure the ranges found so far stay in the vector, and the
// caller cuts them off.
Fuzzy_Score fuzzy_match(std::string_view query, std::string_view text, std::vector<Search_Range>& ranges) {
    Fuzzy_Score result;
    size_t qi = 0, ti = 0;
    Rune q, t;
    bool have_q = next_visible(query, qi, q);
    int64_t run = 0;
    while (have_q && next_visible(text, ti, t)) {
        if (qts::to_lower(t.c) == qts::to_lower(q.c)) {
            result.score += 10 * run - (t.c != q.c ? 1 : 0);
            // A range opens at the start of a run and is then stretched. White space does not end
            // a run, so "ab" in "a b" gives one range over all three bytes.
            if (run == 0) ranges.push_back({int64_t(t.offset), int64_t(t.end)});
            ranges.back().end = int64_t(t.end);
            ++run;
            have_q = next_visible(query, qi, q);
        } else {
            result.score -= 10;
            run = 0;
        }
    }
    result.matched = !have_q;
    if (result.matched) {
        int64_t runes = 0;
        for (size_t i = 0; i < text.size(); ++runes) qts::decode_utf8(text, i);
        // The length counts white space too. It puts the shorter of two otherwise equal labels
        // first.
        result.score -= runes;
    }
    return result;
}

int32_t searchable_list_height(const Context& ctx, size_t items, int32_t most) {
    const int64_t row = ctx.style.size(Size_Id::Height);
    // One row more than the items, for the search box. With rows of 24, a spacing of 4 and 3 items
    // this is 24 * 4 + 4 = 100. The cap on items keeps the result far inside 64 bits.
    const int64_t rows = row * (int64_t(std::min<size_t>(items, 100000)) + 1) + ctx.style.size(Size_Id::Spacing_Y);
    const int64_t room = int64_t(ctx.window_bounds.h) - 2 * ctx.style.size(Size_Id::Divider);
    // The floor of two rows is applied last, so it wins over both most and the window's room.
    return int32_t(std::max<int64_t>(2 * row, std::min<int64_t>({most, rows, room})));
}

Searchable_List_Result searchable_list_window_body(Context& ctx, std::string_view label,
                                                   std::span<const Searchable_List_Item> items, bool reset_search,
                                                   std::string* search) {
    Searchable_List_Result result;
    layout_begin_column(ctx, Unit(), Unit());
    Window* window = ctx.window_stack.empty() ? nullptr : ctx.window_stack.back();
    // Without a window the age is made huge, so nothing counts as just opened and the search box
    // is not given the keyboard.
    const double age = window ? ctx.current_time - window->open_time : 1e9;
    auto [state, existed] = get_state_object_by_id<Searchable_List_State>(ctx, get_id_string(ctx, label), free_search);
    if (!state->search) state->search = new std::string();
    std::string& text = search ? *search : *state->search;
    const bool just_opened = age < 0.1;
    if (just_opened) {
        if (reset_search) text.clear();
        state->selected = 0;
        state->scroll_pending = true;
    }

    const Unit fill[] = {Unit(0)};
    const Unit rows[] = {Unit(Size_Id::Height), Unit(0)};
    layout(ctx, fill, rows, true);
    const Widget_Result search_result = textbox(ctx, text, "Search", SEARCH_ICON | CLEAR_BUTTON | LIVE_UPDATE);
    if (just_opened) {
        // The box's id comes from the address of its text, so a caller's string must stay at one
        // address between frames to keep the keyboard.
        ctx.active_id = get_id_ptr(ctx, &text);
        ctx.updated_active = true;
    }

    // The ranked list lives only for this frame; its storage is kept.
    static thread_local std::vector<Match> matches;
    static thread_local std::vector<Search_Range> ranges;
    matches.clear();
    ranges.clear();
    for (const Searchable_List_Item& item : items) {
        if (text.empty()) {
            matches.push_back({&item, 0, 0, 0});
            continue;
        }
        const size_t first = ranges.size();
        const Fuzzy_Score f = fuzzy_match(text, item.label, ranges);
        // A label that fails may have left ranges of its first letters; the else branch cuts them
        // off so they do not pile up.
        if (f.matched) matches.push_back({&item, f.score, first, ranges.size() - first});
        else ranges.resize(first);
    }
    // Stable, so equal scores keep the caller's order, and so does the whole list when the query
    // is empty.
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) { return a.score > b.score; });

    const Rect list = layout_peek(ctx);
    const uint64_t panel_id = get_id_string(ctx, "#items");
    Panel& panel = *get_panel_by_id(ctx, panel_id);
    const Window_Flags panel_flags = SQUARE | NO_PADDING | THIN_SCROLLBARS;
    push_color(ctx, Color_Id::Background, {0, 0, 0, 0});
    begin_panel(ctx, "#items", panel_flags);
    pop_color(ctx);
    push_size(ctx, Size_Id::Spacing_Y, Unit(0));
    // A new query selects the best match and returns to the top, since the old index now means
    // another item.
    if (search_result & CHANGED) {
        state->selected = 0;
        panel.scroll[1] = panel.scroll_target[1] = 0;
    }
    bool have_target = false;
    int32_t target = 0;
    // A row counts as hovered for the selection only while the mouse moves; else a row scrolled
    // under a resting pointer would take the selection back from the arrow keys.
    const bool mouse_moved = ctx.io.mouse_delta[0] != 0 || ctx.io.mouse_delta[1] != 0;
    for (size_t k = 0; k < matches.size(); ++k) {
        const Match& m = matches[k];
        push_id_raw(ctx, hash_u64(k, id_seed(ctx)));
        const Unit row[] = {Unit(Size_Id::Height)};
        layout(ctx, fill, row, true);
        const bool selected = int64_t(k) == state->selected;
        if (selected) {
            draw_row_background(ctx, Color_Id::Selected);
            // Scrolls just far enough to show the row. With a list at y 100 and 200 high, a row of
            // 24 at y 290 ends at 314, so the target is 14 further down.
            if (state->scroll_pending) {
                const Rect r = layout_peek(ctx);
                if (r.y < list.y) {
                    target = panel.scroll[1] + (r.y - list.y);
                    have_target = true;
                } else if (r.y + r.h > list.y + list.h) {
                    target = panel.scroll[1] + (r.y + r.h - (list.y + list.h));
                    have_target = true;
                }
                state->scroll_pending = false;
            }
        }
        const Widget w = widget(ctx, m.item->label, HAND_CURSOR);
        if ((w.result & HOVERED) && mouse_moved) state->selected = int64_t(k);
        push_layout(ctx, w.rect);
        if (!m.item->hint.empty()) {
            const Unit cols[] = {Unit(0), Unit(160)};
            const Unit full[] = {Unit(-w.rect.h)};
            layout(ctx, cols, full, true);
        }
        draw_widget_text_highlight(ctx, layout_next(ctx, true), m.item->label,
                                   std::span<const Search_Range>(ranges.data() + m.first_range, m.range_count), 0);
        if (!m.item->hint.empty())
            draw_widget_text_color(ctx, layout_next(ctx, true), m.item->hint, ctx.style.color(Color_Id::Text_Dim),
                                   Font_Id::Font, ALIGN_RIGHT);
        pop_layout(ctx);
        if ((w.result & LEFT_CLICK) || (selected && (search_result & SUBMITTED))) {
            if (window) window->open = false;
            // This copies the item, but its label and hint are views, so the text they refer to
            // must outlive the result.
            result = {*m.item, true};
        }
        pop_id(ctx);
    }
    end_panel(ctx, panel_flags);
    // Applied after the rows are placed, so they move together in the next frame and not halfway
    // through this one.
    if (have_target) panel.scroll[1] = panel.scroll_target[1] = target;

    // The arrows are the list's (the search box takes none of them); Escape
    // closes the window, from the search box too (its edit ends with it),
    // and the popup's own Escape closes it as any popup's does.
    const int64_t n = int64_t(matches.size());
    if (window) {
        Key_Set keys;
        keys.add(Key::Up);
        keys.add(Key::Down);
        claim_popup_keys(ctx, *window, keys);
    }
    if (n > 0 && take_popup_key(ctx, Key::Down)) {
        // Wraps at both ends: with 3 matches Down goes from 2 to 0 and Up from 0 to 2. An index
        // past the end also returns to 0 here.
        state->selected = state->selected + 1 >= n ? 0 : state->selected + 1;
        state->scroll_pending = true;
    }
    if (n > 0 && take_popup_key(ctx, Key::Up)) {
        state->selected = state->selected <= 0 ? n - 1 : state->selected - 1;
        state->scroll_pending = true;
    }
    if ((search_result & CANCELLED) && window) window->open = false;
    pop_size(ctx);
    layout_end_column(ctx);
    return result;
}

}  // namespace qui
