#include "qui/widgets/menus.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/menu_aim.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/format.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/window.hpp"


#include <algorithm>
#include <unordered_map>

namespace qui {

namespace {

constexpr std::string_view dropdown_label = "#dropdown";

bool point_in(Rect r, std::array<int32_t, 2> p) {
    return p[0] >= r.x && p[1] >= r.y && p[0] < r.x + r.w && p[1] < r.y + r.h;
}

// Menu entries take the hover as soon as the mouse is over them, even with a
// button held since an earlier frame (a drag from the opener).
void hover_follows_mouse(Context& ctx, uint64_t id, Rect rect) {
    if (!is_mouse_over(ctx, rect)) return;
    if (id == 0) {
        ctx.hover_id = 0;
        ctx.hover_priority = -1;
        ctx.updated_hover = true;
        return;
    }
    if (ctx.hover_id != id && ctx.widget_counter >= ctx.hover_priority) {
        ctx.hover_id = id;
        ctx.hover_priority = ctx.widget_counter;
    }
    if (ctx.hover_id == id) ctx.updated_hover = true;
}

// Display words for value names. Name tables are drawn every frame, so the
// words of each table are kept (keyed by where the table lives and checked
// against its names) and made again only when the names change.
std::span<const std::string_view> prettified(std::span<const std::string_view> names) {
    struct Words {
        std::vector<std::string> names;  // copies: the table may not outlive the call
        std::vector<std::string> pretty;
        std::vector<std::string_view> views;
    };
    static thread_local std::unordered_map<const void*, Words> kept;
    if (kept.size() > 256) kept.clear();  // tables built on the fly must not pile up
    Words& w = kept[names.data()];
    if (!std::ranges::equal(w.names, names, [](const std::string& a, std::string_view b) { return a == b; })) {
        w.names.assign(names.begin(), names.end());
        w.pretty.resize(names.size());
        w.views.resize(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            w.pretty[i] = prettify_name(names[i]);
            w.views[i] = w.pretty[i];
        }
    }
    return w.views;
}

// The least a button's label needs to show its first letters (or all of
// it), after its icon's square when it has one.
int32_t label_least_width(const Context& ctx, std::string_view text, std::string_view icon, int32_t icon_size) {
    const qui_renderer::Font* font = ctx.style.fonts[size_t(Font_Id::Font)];
    if (!font || text.empty()) return 0;
    const int32_t pad = ctx.style.size(Size_Id::Padding_X);
    return few_letters_width(font, text, 3) + (icon.empty() ? 2 * pad : pad + icon_size) + 1;
}

void close_popups_on_stack(Context& ctx, bool open) {
    for (Window* w : ctx.window_stack)
        if (w->popup) w->open = open;
}

void begin_menu_layout(Context& ctx) {
    push_size(ctx, Size_Id::Spacing_Y, Unit(0));
    const Unit widths[] = {Unit(Size_Id::Width)};
    const Unit heights[] = {Unit(Size_Id::Menu_Item_Height)};
    layout(ctx, widths, heights, true);
}

}  // namespace

Widget_Result dropdown_button(Context& ctx, std::string_view label, std::string_view icon, bool with_arrow,
                              Widget_Flags flags) {
    const Widget w = widget(ctx, label, flags);
    Widget_Result result = w.result;
    if ((result & ACTIVATED) && ctx.io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left}) result |= SUBMITTED;
    if (!(flags & NO_BACKGROUND)) draw_widget_background(ctx, w.rect, ctx.style.color(Color_Id::Widget), flags);
    Rect text_rect = w.rect;
    // The arrow gives way before the label does: where the label would not
    // keep its first letters beside it, the arrow is left out.
    const int32_t beside =
        std::max(label_least_width(ctx, label_text(label), icon, w.rect.h), icon.empty() ? 0 : w.rect.h);
    if (with_arrow && w.rect.w - w.rect.h >= beside) {
        text_rect.w -= w.rect.h;
        draw_widget_icon(ctx, w.id, {w.rect.x + w.rect.w - w.rect.h, w.rect.y, w.rect.h, w.rect.h}, "scroll_down", 0);
    }
    draw_widget_text_icon(ctx, w.id, text_rect, label, icon, ctx.style.color(Color_Id::Text), Font_Id::Font, flags);
    draw_widget_highlight(ctx, w.id, w.rect, flags);
    return result;
}

void open_dropdown_menu(Context& ctx, std::string_view label) { open_popup(ctx, label); }

Window* toggle_dropdown_menu(Context& ctx, std::string_view label) {
    Window* w = get_window_by_id(ctx, hash_label(label, id_seed(ctx)), NO_CREATE);
    if (w && w->open) {
        w->open = false;
        return w;
    }
    return open_popup(ctx, label);
}

bool dropdown_menu(Context& ctx, std::string_view label) {
    Window* w = get_window_by_id(ctx, hash_label(label, id_seed(ctx)), NO_CREATE);
    if (!w || !w->open) return false;
    const Rect last = ctx.last_rect;
    const int32_t divider = ctx.style.size(Size_Id::Divider);
    const Rect& bounds = ctx.window_bounds;
    const int32_t h = placed_size(ctx, *w, menu_window_flags)[1];
    w->rect.x = last.x;
    w->rect.y = last.y + last.h + divider;
    if (w->rect.y + h > bounds.h) w->rect.y = std::max(bounds.y, last.y - h - divider);
    if (!begin_window(ctx, label, {w->rect.x, w->rect.y}, {0, 0}, menu_window_flags)) return false;
    begin_menu_layout(ctx);
    const Unit widths[] = {Unit(last.w > 0 ? -last.w : 0)};
    layout(ctx, widths, {}, true);
    return true;
}

void end_menu(Context& ctx) {
    pop_size(ctx);
    end_window(ctx);
}

Widget_Result dropdown_menu_items(Context& ctx, int64_t& selected, std::span<const std::string_view> items) {
    if (!dropdown_menu(ctx, dropdown_label)) return 0;
    // The keys move a highlight, not the value: Return chooses the
    // highlighted entry, Escape closes the menu with the value as it was.
    Window& menu = *ctx.window_stack.back();
    Key_Set keys;
    for (Key k : {Key::Up, Key::Down, Key::Return, Key::Kp_Enter}) keys.add(k);
    claim_popup_keys(ctx, menu, keys);
    struct Highlight {
        int64_t entry;
        int64_t frame;  // the last frame the menu was drawn in
        bool shown;     // the keys moved it since the pointer last did anything
    };
    Highlight& h = *get_state_object_by_id<Highlight>(ctx, hash_label("#highlight", id_seed(ctx))).first;
    const int64_t n = int64_t(items.size());
    if (h.frame != ctx.current_frame - 1) h = {selected, 0, false};  // opened anew: from the value it has
    h.frame = ctx.current_frame;
    const Io& io = ctx.io;
    if (io.mouse_delta != std::array<int32_t, 2>{0, 0} || any_button_pressed(io)) h.shown = false;
    if (n > 0) {
        const bool down = take_popup_key(ctx, Key::Down), up = take_popup_key(ctx, Key::Up);
        if (down) h.entry = h.entry < 0 || h.entry >= n - 1 ? 0 : h.entry + 1;
        if (up) h.entry = h.entry <= 0 || h.entry >= n ? n - 1 : h.entry - 1;
        h.shown = h.shown || down || up;
    }
    const bool choose = take_popup_key(ctx, Key::Return) || take_popup_key(ctx, Key::Kp_Enter);

    Widget_Result result = 0;
    const int64_t previous = selected;
    for (size_t i = 0; i < items.size(); ++i) {
        const Widget_Result r = menu_item(ctx, items[i], {}, {}, HAND_CURSOR | SQUARE);
        if (int64_t(i) == h.entry && h.shown) draw_rect(ctx, ctx.last_rect, ctx.style.color(Color_Id::Widget_Highlight));
        if (r & SUBMITTED) {
            result |= SUBMITTED;
            if (int64_t(i) != previous) result |= CHANGED;
            selected = int64_t(i);
        }
    }
    if (choose && h.entry >= 0 && h.entry < n && !(result & SUBMITTED)) {
        result |= SUBMITTED;
        if (h.entry != previous) result |= CHANGED;
        selected = h.entry;
        close_popups_on_stack(ctx, false);
    }
    end_menu(ctx);
    return result;
}

Widget_Result dropdown(Context& ctx, std::string_view label, int64_t& selected,
                       std::span<const std::string_view> items, Widget_Flags flags) {
    push_id_string(ctx, label);
    const std::string_view shown =
        selected >= 0 && size_t(selected) < items.size() ? items[size_t(selected)] : std::string_view{};
    if (dropdown_button(ctx, shown, {}, true, flags) & SUBMITTED) toggle_dropdown_menu(ctx, dropdown_label);
    const Widget_Result result = dropdown_menu_items(ctx, selected, items);
    pop_id(ctx);
    return result;
}

Widget_Result enumerator(Context& ctx, std::string_view label, int64_t& value, std::span<const std::string_view> items) {
    push_id_string(ctx, label);
    const Rect cell = layout_next(ctx, true);
    const int64_t n = int64_t(items.size());
    int64_t v = value;
    const auto name_of = [&](int64_t i) { return i >= 0 && i < n ? items[size_t(i)] : std::string_view("Custom"); };
    // The arrows give way before the value does: where the middle would not
    // show the value's first letters they narrow, and narrower than half
    // their size they are left out (the menu still offers every value).
    const int32_t full = ctx.style.size(Size_Id::Height);
    int32_t a = std::clamp((cell.w - label_least_width(ctx, name_of(v), {}, 0)) / 2, 0, full);
    if (a < (full + 1) / 2) a = 0;
    if (a > 0) {
        layout_push_next(ctx, {cell.x, cell.y, a, cell.h});
        if (button(ctx, "###L", "scroll_left", ALIGN_CENTER | NO_TRUNCATE | ROUND_LEFT | HAND_CURSOR) & SUBMITTED)
            v = v - 1 < 0 ? n - 1 : v - 1;
        layout_push_next(ctx, {cell.x + cell.w - a, cell.y, a, cell.h});
        if (button(ctx, "###R", "scroll_right", ALIGN_CENTER | NO_TRUNCATE | ROUND_RIGHT | HAND_CURSOR) & SUBMITTED)
            v = v + 1 >= n ? 0 : v + 1;
    }
    layout_push_next(ctx, {cell.x + a, cell.y, cell.w - 2 * a, cell.h});
    const std::string_view name = name_of(v);
    // The name is shown; the id stays that of the middle button whatever it shows.
    Frame_Text middle;
    middle.append(name).append("###M");
    if (button(ctx, middle.view(), {}, HAND_CURSOR | SQUARE | ALIGN_CENTER) & SUBMITTED)
        toggle_dropdown_menu(ctx, dropdown_label);
    Widget_Result result = 0;
    if (v != value) {
        value = v;
        result |= SUBMITTED | CHANGED;
    }
    result |= dropdown_menu_items(ctx, value, items);
    pop_id(ctx);
    return result;
}

Widget_Result menu_item(Context& ctx, std::string_view label, std::string_view hint, std::string_view icon,
                        Widget_Flags flags) {
    const Widget w = widget(ctx, label, flags);
    // A disabled entry is shown and nothing more: it neither takes the hover
    // nor answers a release over it.
    const bool disabled = (flags & DISABLED) != 0;
    if (!disabled) hover_follows_mouse(ctx, w.id, w.rect);
    const Io& io = ctx.io;
    const bool hovered = !disabled && ctx.hover_id == w.id && w.id != 0;
    Widget_Result result = w.result;
    if ((hovered && io.mouse_released.has(Mouse_Button::Left) && !io.mouse_drag_protection) || (result & LEFT_CLICK))
        result |= SUBMITTED;
    if (!(flags & NO_BACKGROUND))
        draw_widget_background(ctx, w.rect, ctx.style.color(hovered ? Color_Id::Selected : Color_Id::Widget), flags);
    // The label keeps clear of the hint: in a narrow menu it ends in "...".
    Rect label_rect = w.rect;
    if (!hint.empty()) {
        const qui_renderer::Font* regular = style_font(ctx, Font_Id::Font);
        const int32_t hint_w = regular ? text_width_font(hint, regular) : 0;
        label_rect.w = std::max(0, w.rect.w - hint_w - ctx.style.size(Size_Id::Spacing_X));
    }
    draw_widget_text_icon(ctx, w.id, label_rect, label_text(label), icon, ctx.style.color(Color_Id::Text),
                          Font_Id::Font_Bold, flags);
    if (!hint.empty())
        draw_widget_text_color(ctx, w.rect, hint, ctx.style.color(Color_Id::Text_Dim), Font_Id::Font,
                               (flags & ~(ALIGN_CENTER)) | ALIGN_RIGHT);
    draw_widget_highlight(ctx, w.id, w.rect, flags);
    if (result & SUBMITTED) close_popups_on_stack(ctx, false);
    return result;
}

namespace {

// The first binding registered for the command is the one shown.
void shortcut_hint(const Context& ctx, std::string_view command, Frame_Text& hint) {
    for (const Shortcut_Item& item : ctx.io.shortcuts.registered) {
        if (item.command != command) continue;
        hint.append(key_stroke_to_string(item.key_stroke));
        break;
    }
}

}  // namespace

Widget_Result menu_item_shortcut_with_label(Context& ctx, std::string_view command, std::string_view label,
                                            std::string_view icon, Widget_Flags flags) {
    Frame_Text hint;
    shortcut_hint(ctx, command, hint);
    const Widget_Result result = menu_item(ctx, label, hint.view(), icon, flags);
    if (result & SUBMITTED) perform_shortcut(ctx, command);
    return result;
}

int32_t menu_item_width(Context& ctx, std::string_view label, std::string_view hint, std::string_view icon) {
    // As menu_item draws them: the label in the bold font after the padding
    // (or after a square icon cell), the hint in the regular font inside the
    // padding at the right.
    const int32_t pad = ctx.style.size(Size_Id::Padding_X);
    const qui_renderer::Font* bold = style_font(ctx, Font_Id::Font_Bold);
    const qui_renderer::Font* regular = style_font(ctx, Font_Id::Font);
    int32_t w = icon.empty() ? pad : ctx.style.size(Size_Id::Menu_Item_Height);
    w += bold ? text_width_font(label_text(label), bold) : 0;
    if (!hint.empty()) w += ctx.style.size(Size_Id::Spacing_X) + (regular ? text_width_font(hint, regular) : 0);
    return w + pad;
}

int32_t menu_item_shortcut_width(Context& ctx, std::string_view command, std::string_view label,
                                 std::string_view icon) {
    Frame_Text hint;
    shortcut_hint(ctx, command, hint);
    return menu_item_width(ctx, label, hint.view(), icon);
}

void menu_item_external_link(Context& ctx, std::string_view label, std::string_view url) {
    if (menu_item(ctx, label, {}, {}, HAND_CURSOR | SQUARE) & SUBMITTED) open_url(ctx, url);
    const Rect entry = ctx.last_rect;
    layout_push_next(ctx, {entry.x + entry.w - entry.h, entry.y, entry.h, entry.h});
    // Id -1 is never hovered or pressed, so the icon keeps its normal tint.
    draw_widget_icon(ctx, ~uint64_t(0), layout_next(ctx, true), "external_link_small", 0);
}

void menu_item_divider(Context& ctx) {
    const Unit divider_row[] = {Unit(6)};
    layout(ctx, {}, divider_row, false);
    draw_rect(ctx, layout_peek(ctx), ctx.style.color(Color_Id::Widget));
    const Rect cell = layout_next(ctx, true);
    const int32_t d = ctx.style.size(Size_Id::Divider);
    draw_rect(ctx, {cell.x, cell.y + (cell.h - d) / 2, cell.w, d}, ctx.style.color(Color_Id::Dimmer));
    const Unit item_row[] = {Unit(Size_Id::Menu_Item_Height)};
    layout(ctx, {}, item_row, false);
}

bool submenu(Context& ctx, std::string_view label, std::string_view icon) {
    const Widget w = widget(ctx, label, SQUARE);
    hover_follows_mouse(ctx, w.id, w.rect);
    const Io& io = ctx.io;
    const bool hovered = ctx.hover_id == w.id;
    draw_widget_background(ctx, w.rect, ctx.style.color(hovered ? Color_Id::Selected : Color_Id::Widget), SQUARE);
    draw_widget_icon(ctx, w.id, {w.rect.x + w.rect.w - w.rect.h, w.rect.y, w.rect.h, w.rect.h}, "scroll_right", 0);
    draw_widget_text_icon(ctx, w.id, {w.rect.x, w.rect.y, w.rect.w - w.rect.h, w.rect.h}, label_text(label), icon,
                          ctx.style.color(Color_Id::Text), Font_Id::Font_Bold, 0);
    draw_widget_highlight(ctx, w.id, w.rect, SQUARE);

    Window* current = ctx.window_stack.empty() ? nullptr : ctx.window_stack.back();
    const bool over = is_mouse_over(ctx, w.rect) && ctx.hover_window == current;
    Window* sub = get_window_by_id(ctx, w.id, NO_CREATE);
    const Rect bounds = ctx.window_bounds;
    const bool right_side = w.rect.x + 2 * w.rect.w < bounds.x + bounds.w;
    const int32_t divider = ctx.style.size(Size_Id::Divider);
    bool keep = over;
    if (sub && sub->open) {
        const bool toward_sub = right_side ? io.mouse_pos[0] >= sub->rect.x - divider
                                           : sub->rect.x + sub->rect.w >= io.mouse_pos[0];
        const bool press_ok = !any_button_pressed(io) || point_in(w.rect, io.mouse_pressed_pos) ||
                              point_in(sub->rect, io.mouse_pressed_pos);
        // On its way across this menu into the submenu (menu_aim.hpp).
        const bool crossing = current && current->aim.submenu == w.id && menu_aim_crossing(ctx, *current);
        keep = (toward_sub && press_ok) || over || crossing;
    }
    if (!io.mouse_released.empty() || escape_closes_menus(ctx)) keep = false;

    // The window's id is the entry's: its label under the same parent. It
    // is placed beside the entry by the size it is drawn at.
    const Rect entry = w.rect;
    const auto place = [&](Window& win, int32_t width) {
        win.rect.x = right_side ? entry.x + entry.w + divider : entry.x - width - divider;
        win.rect.y = entry.y;
    };
    if (sub && sub->open) place(*sub, placed_size(ctx, *sub, menu_window_flags)[0]);
    const bool begun = begin_window(ctx, label, {0, 0}, {0, 0}, menu_window_flags);
    Window* win = nullptr;
    if (begun) {
        win = ctx.window_stack.back();
        begin_menu_layout(ctx);
    } else if (keep) {
        win = get_window_by_id(ctx, w.id, 0);
    } else if (sub) {
        sub->open = false;
    }
    if (win) {
        // Closed at once when the mouse left; its content is still drawn this frame.
        win->open = keep;
        // A window drawn this frame keeps the place it was drawn at (inside
        // the bounds, over its menu where neither side has room): the next
        // frame's way into it and the pointer's hover are judged there.
        if (!begun) place(*win, win->rect.w);
        if (hovered && win->z_index != ctx.top_z_index) {
            win->z_index = ++ctx.top_z_index;
            win->open = true;
        }
    }
    if (current) menu_aim_submenu(ctx, *current, w.id, w.rect, win && win->open);
    // The parents of a cascade stay open while the mouse is in a child or on
    // its way there; in a frame with a click or a key and the child closed,
    // they stay as that input decided (an entry chosen above this one, or
    // Escape, closed them).
    const bool input = !io.mouse_pressed.empty() || !io.mouse_released.empty() || !io.key_pressed.empty();
    if ((win && win->open) || !input)
        for (Window* s : ctx.window_stack)
            if (s->popup && s != win) s->open = true;
    return begun;
}

Widget_Result dropdown_enum(Context& ctx, std::string_view label, int64_t& value,
                            std::span<const std::string_view> value_names, Widget_Flags flags) {
    const std::span<const std::string_view> views = prettified(value_names);
    return dropdown(ctx, label, value, views, flags);
}

std::pair<Widget_Result, int64_t> dropdown_preset_index(Context& ctx, int64_t selected,
                                                        std::span<const std::string_view> value_names) {
    push_id_string(ctx, "#projection_quality_preset");
    const std::span<const std::string_view> views = prettified(value_names);
    const std::string_view shown =
        selected >= 0 && size_t(selected) < views.size() ? views[size_t(selected)] : std::string_view("Custom");
    if (dropdown_button(ctx, shown, {}, true, HAND_CURSOR) & SUBMITTED) toggle_dropdown_menu(ctx, dropdown_label);
    const Widget_Result r = dropdown_menu_items(ctx, selected, views);
    pop_id(ctx);
    return {r, (r & (SUBMITTED | CHANGED)) ? selected : 0};
}

void textbox_with_templates(Context& ctx, std::string& text, std::string_view label,
                            std::span<const Text_Template> templates) {
    push_id_ptr(ctx, &text);
    Text_Edit_State& st = ctx.text_edit_state;
    const uint64_t box_id = hash_u64(reinterpret_cast<uintptr_t>(&text), id_seed(ctx));
    const bool involved = ctx.active_id == box_id || ctx.last_active_id == box_id;
    // What a press on an entry does to the edit is undone from this copy.
    static thread_local Text_Edit_State before;
    if (involved) before = st;
    textbox(ctx, text, label, LIVE_UPDATE);
    if (involved) {
        Window* w = get_window_by_id(ctx, hash_label("#templates", id_seed(ctx)), 0);
        w->open = true;
        w->z_index = 0xFFFFFE;
        if (dropdown_menu(ctx, "#templates")) {
            push_size(ctx, Size_Id::Spacing_Y, Unit(0));
            for (const Text_Template& t : templates) {
                const Widget_Result r = menu_item(ctx, t.label, t.hint, {}, HAND_CURSOR | SQUARE);
                if (r & ACTIVATED) {
                    ctx.active_id = box_id;
                    ctx.updated_active = true;
                    // What another box left this frame stays to be taken.
                    const uint64_t leaving_id = st.leaving_id;
                    std::string leaving_text = std::move(st.leaving_text);
                    const Text_Owner leaving_owner = st.leaving_owner;
                    st = before;
                    st.leaving_id = leaving_id;
                    st.leaving_text = std::move(leaving_text);
                    st.leaving_owner = leaving_owner;
                    text_edit_input_text_string(st, t.text.empty() ? std::string_view(t.label) : t.text);
                    text_edit_write(st, text);
                }
            }
            pop_size(ctx);
            end_menu(ctx);
        }
    }
    pop_id(ctx);
}

}  // namespace qui
