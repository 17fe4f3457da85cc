#include "qui/window.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/menu_aim.hpp"
#include "qui/renderer/font.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace qui {
namespace {

using qui_renderer::Color;

constexpr int32_t huge_extent = 100000;

bool point_in(Rect r, std::array<int32_t, 2> p) {
    return p[0] >= r.x && p[0] < r.x + r.w && p[1] >= r.y && p[1] < r.y + r.h;
}

int32_t px(const Context& ctx, int32_t pixels) { return unit_to_i32(ctx, Unit(pixels)); }
int32_t sz(const Context& ctx, Size_Id id) { return ctx.style.size(id); }

Color with_alpha(Color c, double factor) {
    c.a = uint8_t(std::clamp(double(c.a) * factor, 0.0, 255.0));
    return c;
}

// A renderer clip over the whole screen, inside the current one when asked.
void push_screen_clip(Context& ctx, bool intersect) {
    qui_renderer::push_clip_rect_rounded(ctx.draw_list(), {0, 0}, {float(huge_extent), float(huge_extent)}, 0, 0,
                                         intersect);
}

// The eight pieces of the drop shadow around the window rectangle; the
// texture's uv (0,0) is its outer corner and (1,1) the inner one.
void draw_window_shadow(Context& ctx, const Window& w, Window_Flags flags) {
    push_screen_clip(ctx, (flags & CLIP_TO_PARENT) != 0);
    if (w.rect.w != 0 && w.rect.h != 0) {
        const double t = std::clamp((ctx.current_time - w.open_time) * 5.0, 0.0, 1.0);
        const double a = 0.3 + 0.7 * std::pow(t, 0.3);
        const int32_t inset = sz(ctx, Size_Id::Corner_Radius2);
        const Rect r{w.rect.x + inset, w.rect.y + inset, w.rect.w - 2 * inset, w.rect.h - 2 * inset};
        const int32_t s = px(ctx, int32_t(40 * a));
        const Color c{255, 255, 255, uint8_t(int32_t(90 * a))};
        const auto tex = qui_renderer::Texture_Id(Texture_Id::Shadow);
        struct Piece {
            Rect rect;
            std::array<double, 2> uv0, uv1;
        };
        const Piece pieces[8] = {
            {{r.x - s, r.y - s, s, s}, {0, 0}, {1, 1}},
            {{r.x + r.w, r.y - s, s, s}, {1, 0}, {0, 1}},
            {{r.x - s, r.y + r.h, s, s}, {0, 1}, {1, 0}},
            {{r.x + r.w, r.y + r.h, s, s}, {1, 1}, {0, 0}},
            {{r.x, r.y - s, r.w, s}, {1, 0}, {1, 1}},
            {{r.x, r.y + r.h, r.w, s}, {1, 1}, {1, 0}},
            {{r.x - s, r.y, s, r.h}, {0, 1}, {1, 1}},
            {{r.x + r.w, r.y, s, r.h}, {1, 1}, {0, 1}},
        };
        for (const Piece& p : pieces) draw_rect_textured(ctx, p.rect, tex, c, p.uv0, p.uv1);
    }
    qui_renderer::pop_clip_rect(ctx.draw_list());
}

// The pointer diamond of tooltips on one edge of the window.
void draw_window_arrow(Context& ctx, const Rect& r, Window_Flags flags) {
    const int32_t u = px(ctx, 1);
    std::array<int32_t, 2> p{};
    if (flags & ARROW_TOP)
        p = {r.x + r.w / 2, r.y + u};
    else if (flags & ARROW_BOTTOM)
        p = {r.x + r.w / 2, r.y + r.h - u};
    else if (flags & ARROW_LEFT)
        p = {r.x + u, r.y + r.h / 2};
    else
        p = {r.x + r.w - u, r.y + r.h / 2};
    push_screen_clip(ctx, (flags & CLIP_TO_PARENT) != 0);
    draw_widget_icon_color(ctx, {p[0] - 100, p[1] - 100, 200, 200}, "keyframe_active",
                           ctx.style.color(Color_Id::Background));
    qui_renderer::pop_clip_rect(ctx.draw_list());
}

// The size an auto-sized window takes from the content its panel measured in
// the previous frame, at most `bounds`, and the scroll bars its body shows.
// Both follow from the content alone: a bar decided from the window's own
// size, which the bar itself changes, can make the window alternate between
// two sizes every frame. A bar's room is added to the window, so the body
// keeps the content's size whether the bar shows or not.
struct Content_Fit {
    std::array<int32_t, 2> size;
    bool vertical, horizontal;
};

Content_Fit fit_to_content(const Context& ctx, const Panel& p, Rect bounds, Window_Flags flags) {
    const bool padded = !(flags & NO_PADDING);
    const int32_t pad_x = padded ? sz(ctx, Size_Id::Content_Padding_X) : 0;
    const int32_t pad_y = padded ? sz(ctx, Size_Id::Content_Padding_Y) : 0;
    const int32_t title = (flags & NO_TITLE) ? 0 : sz(ctx, Size_Id::Title_Height);
    const int32_t bar = sz(ctx, Size_Id::Scrollbar_Size);
    const int32_t w = p.content_size[0] + 2 * pad_x, h = p.content_size[1] + 2 * pad_y + title;
    const bool may_v = !(flags & NO_VERTICAL_SCROLLBAR), may_h = !(flags & NO_HORIZONTAL_SCROLLBAR);
    // One bar's room may make the other needed; two rounds settle it, as a
    // bar once needed stays needed.
    bool v = (flags & FORCE_VERTICAL_SCROLLBAR) || (may_v && h > bounds.h);
    bool hz = (flags & FORCE_HORIZONTAL_SCROLLBAR) || (may_h && w + (v ? bar : 0) > bounds.w);
    v = v || (may_v && hz && h + bar > bounds.h);
    hz = hz || (may_h && v && w + bar > bounds.w);
    return {{std::min(bounds.w, w + (v ? bar : 0)), std::min(bounds.h, h + (hz ? bar : 0))}, v, hz};
}

// A window not begun for a whole top-level frame opens anew: frames nested
// in a long step may skip a window without reopening it.
bool opens_anew(const Context& ctx, const Window& w) { return ctx.top_level_frame - w.last_update_top_frame >= 2; }

Rect fit_bounds(const Context& ctx, Window_Flags flags) {
    const Rect& b = ctx.window_bounds;
    return !(flags & UNBOUNDED) && b.w > 0 && b.h > 0 ? b : Rect{0, 0, huge_extent, huge_extent};
}

constexpr Window_Flags scrollbar_flags =
    NO_HORIZONTAL_SCROLLBAR | NO_VERTICAL_SCROLLBAR | FORCE_HORIZONTAL_SCROLLBAR | FORCE_VERTICAL_SCROLLBAR;

void draw_title_text(Context& ctx, std::string_view label, Rect r) {
    qui_renderer::Font* font = ctx.style.fonts[size_t(Font_Id::Font)];
    if (!font) return;
    const std::string_view text = label_text(label);
    const int32_t pad = px(ctx, 12);
    const float baseline = float(r.y) + float(r.h) / 2.0f + font->character_height * 0.35f;
    draw_text(ctx, *font, text, ctx.style.color(Color_Id::Text), {float(r.x + pad), std::round(baseline)});
}

}  // namespace

Window* get_window_by_id(Context& ctx, uint64_t id, Window_Flags flags) {
    if (auto it = ctx.window_state.find(id); it != ctx.window_state.end()) return it->second;
    if (flags & NO_CREATE) return nullptr;
    Window* w = new (arena_alloc(ctx.arena, sizeof(Window), alignof(Window))) Window{};
    w->z_index = ++ctx.top_z_index;
    w->open = true;
    ctx.window_state.emplace(id, w);
    return w;
}

bool escape_closes_menus(const Context& ctx) {
    return key_owner(ctx, Key::Escape) == Key_Owner::Popup && !ctx.io.key_routes.taken.test(size_t(Key::Escape));
}

std::array<int32_t, 2> placed_size(const Context& ctx, const Window& w, Window_Flags flags) {
    if (!(flags & AUTO_SIZE)) return {w.rect.w, w.rect.h};
    if (opens_anew(ctx, w)) return {0, 0};
    if (w.rect.w != 0 || w.rect.h != 0) return {w.rect.w, w.rect.h};
    if (w.panel.content_size[0] == 0 && w.panel.content_size[1] == 0) return {0, 0};
    return fit_to_content(ctx, w.panel, fit_bounds(ctx, flags), flags).size;
}

Window* open_popup(Context& ctx, std::string_view label) {
    Window* w = get_window_by_id(ctx, get_id_string(ctx, label), 0);
    w->z_index = ++ctx.top_z_index;
    w->open = true;
    w->panel.content_size = {0, 0};
    w->rect = {ctx.io.mouse_pos[0], ctx.io.mouse_pos[1], 0, 0};
    if (any_button_pressed(ctx.io)) ctx.hover_window = ctx.pending_hover_window = w;
    return w;
}

bool begin_window(Context& ctx, std::string_view label, std::array<int32_t, 2> position,
                  std::array<int32_t, 2> size, Window_Flags flags) {
    Io& io = ctx.io;
    const uint64_t id = get_id_string(ctx, label);
    Window* w = get_window_by_id(ctx, id, flags);
    if (!w || !w->open) return false;

    w->popup = (flags & POPUP) != 0;
    const bool reopened = opens_anew(ctx, *w);
    if (reopened) {
        w->open_time = ctx.current_time;
        if (flags & AUTO_SIZE) {
            w->rect.w = w->rect.h = 0;
            w->panel.content_size = {0, 0};
        }
    }
    w->last_update_frame = ctx.current_frame;
    w->last_update_top_frame = ctx.top_level_frame;

    Rect& r = w->rect;
    const bool moved = r.x != w->placed_at[0] || r.y != w->placed_at[1];
    if ((w->keeps_centre || w->knows_centre) && (reopened || moved)) w->keeps_centre = w->knows_centre = false;
    if (w->anchored && (reopened || moved)) w->anchored = false;
    if (reopened) w->held = false;

    // Kept inside the bounds (shrunk to them when larger: its body scrolls),
    // except while its title is dragged, which may carry it past an edge.
    const uint64_t title_id = hash_label("#window-title", id);
    const uint64_t grip_id = hash_label("#window-resizer", id);
    const bool dragged = !(flags & (NO_TITLE | NO_MOVE)) && ctx.active_id == title_id;
    const bool holding = dragged || ((flags & RESIZABLE) && ctx.active_id == grip_id);
    const Rect bounds = ctx.window_bounds;
    const bool bounded = !(flags & UNBOUNDED) && bounds.w > 0 && bounds.h > 0;
    if (w->held && !holding) {
        // Released: the user placed it only when it ends up elsewhere or
        // another size once the bounds have taken it back. A window that
        // fills the bounds cannot move; pressing and dragging its title
        // leaves it centred and following the program's window.
        w->held = false;
        Rect settled = r;
        if (bounded) {
            if (!(flags & AUTO_SIZE)) {
                settled.w = std::min(settled.w, bounds.w);
                settled.h = std::min(settled.h, bounds.h);
            }
            settled.x = std::min(std::max(settled.x, bounds.x), bounds.x + bounds.w - settled.w);
            settled.y = std::min(std::max(settled.y, bounds.y), bounds.y + bounds.h - settled.h);
        }
        const Rect from = w->held_from;
        const bool placed = settled.x != from.x || settled.y != from.y ||
                            (!(flags & AUTO_SIZE) && (settled.w != from.w || settled.h != from.h));
        if (placed) w->keeps_centre = w->knows_centre = w->anchored = false;
    }
    // The program's window changed size under a window its anchor placed
    // and nobody moved since: it is placed by the anchor again below, and a
    // side the old bounds shrank takes the caller's size again (the new
    // bounds shrink it again where they are still too small).
    const std::array<int32_t, 2> container = io.window_size;
    const bool re_anchor = w->anchored && !holding && !w->pending_position && container != w->anchored_in;
    if (re_anchor && !(flags & AUTO_SIZE)) {
        if (w->shrunk[0] && size[0] > 0) r.w = size[0];
        if (w->shrunk[1] && size[1] > 0) r.h = size[1];
    }
    if (w->last_scale == 0) w->last_scale = ctx.style.scale;
    if (w->last_scale != ctx.style.scale) {
        // A window not placed yet (or reset to be placed again) has nothing
        // to carry over.
        if (!(w->popup && reopened) && r.w + r.h > 0) {
            // The size follows the scale; the place stays: centred where it
            // was centred in the main window (which keeps its size).
            const double f = ctx.style.scale / w->last_scale;
            if (!w->knows_centre) w->kept_centre = {r.x + r.w / 2.0, r.y + r.h / 2.0};
            w->keeps_centre = w->knows_centre = true;
            // A side shrunk to the bounds at the old scale says nothing of
            // the size wanted: it takes the caller's size at the new scale.
            r.w = w->shrunk[0] && size[0] > 0 ? size[0] : int32_t(r.w * f);
            r.h = w->shrunk[1] && size[1] > 0 ? size[1] : int32_t(r.h * f);
            // A fitted window is measured again, as when it opens: content
            // that fills the window it is laid out in would otherwise keep
            // the size of the frame before, alternating between two sizes.
            if (flags & AUTO_SIZE) {
                r.w = r.h = 0;
                w->panel.content_size = {0, 0};
            }
        }
        w->last_scale = ctx.style.scale;
    }
    if (r.w + r.h == 0 && !(flags & AUTO_SIZE)) r = {position[0], position[1], size[0], size[1]};

    Window_Flags panel_flags = flags | NO_BACKGROUND;
    // An auto-sized window's bars follow its content at once; its size,
    // like its content's, from the next frame on (a caller placing the
    // window by its size places it with the size it is drawn at).
    const bool measured = w->panel.content_size[0] != 0 || w->panel.content_size[1] != 0;
    Content_Fit fit{};
    if (flags & AUTO_SIZE) {
        panel_flags &= ~scrollbar_flags;
        if (measured) {
            fit = fit_to_content(ctx, w->panel, fit_bounds(ctx, flags), flags);
            panel_flags |= fit.vertical ? FORCE_VERTICAL_SCROLLBAR : NO_VERTICAL_SCROLLBAR;
            panel_flags |= fit.horizontal ? FORCE_HORIZONTAL_SCROLLBAR : NO_HORIZONTAL_SCROLLBAR;
            // A side without a bar shows its content from the start.
            for (size_t a = 0; a < 2; ++a)
                if (!(a == 0 ? fit.horizontal : fit.vertical)) w->panel.scroll[a] = w->panel.scroll_target[a] = 0;
            // A window just opened has no size of its own yet: it takes the
            // measured one now rather than a frame later, so that it is
            // drawn and takes the pointer from its second frame on. A menu
            // opened by a press must already hold the moves and the release
            // of a drag onto an entry that arrive in the next frames.
            if (r.w == 0 && r.h == 0) {
                r.w = fit.size[0];
                r.h = fit.size[1];
            }
        } else {
            // Not measured yet: the first frame lays the content out.
            panel_flags |= NO_VERTICAL_SCROLLBAR | NO_HORIZONTAL_SCROLLBAR;
        }
    } else if (bounded && !dragged) {
        w->shrunk = {r.w > bounds.w || (w->shrunk[0] && r.w == bounds.w),
                     r.h > bounds.h || (w->shrunk[1] && r.h == bounds.h)};
        r.w = std::min(r.w, bounds.w);
        r.h = std::min(r.h, bounds.h);
    }
    if (w->pending_position && (!(flags & AUTO_SIZE) || r.w != 0)) {
        r = position_rect(r, {0, 0, container[0], container[1]}, w->pending_anchor, w->pending_offset);
        w->pending_position = false;
        // Where the anchor put it, before the bounds move it: a window
        // shrunk to the bounds at a large scale is centred where it opened
        // once the scale comes down, not where the bounds held it.
        w->kept_centre = {r.x + r.w / 2.0, r.y + r.h / 2.0};
        w->knows_centre = true;
        w->keeps_centre = false;
        w->anchored = true;
        w->anchored_in = container;
    } else if (re_anchor) {
        const Rect placed = position_rect(r, {0, 0, container[0], container[1]}, w->pending_anchor, w->pending_offset);
        w->kept_centre = {placed.x + placed.w / 2.0, placed.y + placed.h / 2.0};
        w->knows_centre = w->keeps_centre = true;
        w->anchored_in = container;
    }
    // Held, it follows the pointer; whether that placed it is told at the
    // release.
    if (w->keeps_centre && !holding) {
        r.x = int32_t(std::lround(w->kept_centre[0] - r.w / 2.0));
        r.y = int32_t(std::lround(w->kept_centre[1] - r.h / 2.0));
    }
    if (bounded && !dragged) {
        r.x = std::min(std::max(r.x, bounds.x), bounds.x + bounds.w - r.w);
        r.y = std::min(std::max(r.y, bounds.y), bounds.y + bounds.h - r.h);
    }

    if (flags & MODAL) {
        qui_renderer::Draw_List& dl = ctx.draw_list();
        push_screen_clip(ctx, false);
        qui_renderer::add_draw_command_on_change(dl, w->z_index);
        const double fade = std::min(1.0, (ctx.current_time - w->open_time) / 0.15);
        qui_renderer::add_rect(dl, with_alpha(ctx.style.color(Color_Id::Modal_Background), fade), {0, 0},
                               {float(huge_extent), float(huge_extent)});
        qui_renderer::pop_clip_rect(dl);
        ctx.modal_window_active = true;
        if (w->z_index != ctx.top_z_index) w->z_index = ++ctx.top_z_index;
        w->open = true;
    }

    // A menu on the pointer's way into its open submenu ignores the
    // pointer for the frame (menu_aim.hpp): judged before any of its
    // elements asks where the pointer is.
    if ((flags & menu_window_flags) == menu_window_flags) menu_aim_judge(ctx, *w);
    ctx.window_stack.push_back(w);
    push_clip_rect(ctx, r, (flags & CLIP_TO_PARENT) != 0, SQUARE);

    const int32_t title_h = sz(ctx, Size_Id::Title_Height);
    if (!(flags & NO_TITLE)) {
        update_widget(ctx, title_id, {r.x, r.y, r.w, title_h}, 0);
        if (!(flags & NO_MOVE) && ctx.active_id == title_id) {
            if (!w->held) {
                w->held = true;
                w->held_from = r;
            }
            r.x += io.mouse_delta[0];
            r.y += io.mouse_delta[1];
        }
    }

    Rect grip{};
    if (flags & RESIZABLE) {
        // The corner's inner part: a grip reaching past the window would
        // hang past the program's window where this one fills it.
        const int32_t g = px(ctx, 8);
        grip = {r.x + r.w - g, r.y + r.h - g, g, g};
        push_clip_rect(ctx, {0, 0, huge_extent, huge_extent}, false, SQUARE);
        const Widget_Result res = update_widget(ctx, grip_id, grip, HOVER_PRIORITY);
        pop_clip(ctx);
        if (res & ACTIVATED) {
            io.active_in_value = {double(r.w), double(r.h)};
            w->held = true;
            w->held_from = r;
        }
        if (ctx.active_id == grip_id) {
            io.mouse_cursor = Mouse_Cursor::Nwse_Resize;
            int32_t want_w = int32_t(io.active_in_value[0] + io.mouse_pos[0] - io.mouse_pressed_pos[0]);
            int32_t want_h = int32_t(io.active_in_value[1] + io.mouse_pos[1] - io.mouse_pressed_pos[1]);
            // Grown no further than the bounds' far edges: past them the
            // window would be pushed back and slide under the pointer.
            if (bounded) {
                want_w = std::min(want_w, bounds.x + bounds.w - r.x);
                want_h = std::min(want_h, bounds.y + bounds.h - r.y);
            }
            r.w = std::max(px(ctx, 180), want_w);
            r.h = std::max(px(ctx, 120), want_h);
        } else if (ctx.hover_id == grip_id) {
            io.mouse_cursor = Mouse_Cursor::Nwse_Resize;
        }
    }
    pop_clip(ctx);

    if (!(flags & (NO_BACKGROUND | NO_SHADOW))) draw_window_shadow(ctx, *w, flags);
    if ((flags & (ARROW_TOP | ARROW_BOTTOM | ARROW_LEFT | ARROW_RIGHT)) && r.w > 0) draw_window_arrow(ctx, r, flags);

    // A window takes the pointer only where it is shown: a window kept
    // inside its parent's clip and reaching past it must not shield what is
    // drawn there (a squeezed column hanging over the section below).
    const bool clipped = (flags & CLIP_TO_PARENT) && !ctx.clip_stack.empty();
    const Rect parent_clip = clipped ? ctx.clip_stack.back() : Rect{};
    const auto shown = [&](Rect x) { return clipped ? rect_intersection(x, parent_clip) : x; };
    push_clip_rect(ctx, r, (flags & CLIP_TO_PARENT) != 0, flags);
    const Rect shown_grip = (flags & RESIZABLE) ? shown(grip) : Rect{};
    const bool over = point_in(shown(r), io.mouse_pos) || point_in(shown_grip, io.mouse_pos);
    ctx.hover_places.push_back({w, shown(r), shown_grip, (flags & MODAL) != 0});
    if (over) {
        if (!ctx.pending_hover_window || (flags & MODAL) || w->z_index > ctx.pending_hover_window->z_index)
            ctx.pending_hover_window = w;
    } else if (flags & MODAL) {
        ctx.pending_hover_window = w;
    }

    if (!(flags & NO_BACKGROUND)) draw_rect(ctx, r, ctx.style.color(Color_Id::Background));

    push_size(ctx, Size_Id::Padding_X, Unit(Size_Id::Title_Padding_X));
    Rect body = r;
    if (!(flags & NO_TITLE)) {
        const Rect title{r.x, r.y, r.w, title_h};
        draw_rect(ctx, title, ctx.style.color(Color_Id::Background2));
        draw_title_text(ctx, label, {r.x, r.y, r.w - title_h, title_h});
        const int32_t d = sz(ctx, Size_Id::Divider);
        draw_rect(ctx, {r.x, r.y + title_h - d, r.w, d}, ctx.style.color(Color_Id::Divider));
        if (!(flags & NO_CLOSE)) {
            const Rect close{r.x + r.w - title_h, r.y, title_h, title_h};
            const uint64_t close_id = hash_label("#close", id);
            const Widget_Result res = update_widget(ctx, close_id, close, HAND_CURSOR);
            draw_widget_icon(ctx, close_id, close, "close", 0);
            if (res & LEFT_CLICK) w->open = false;
            // Escape closes the window under the pointer as this button
            // would, when nothing nearer took the key (key_routing.hpp).
            if (!w->popup && !(flags & MODAL)) {
                if (take_window_escape(ctx, *w)) w->open = false;
                claim_escape_closes(ctx, *w);
            }
        }
        body = {r.x, r.y + title_h, r.w, r.h - title_h};
    }
    pop_size(ctx, 1);

    // A click outside a popup closes it and the chain of popups it was
    // opened from; a click inside a nested popup keeps its parents open. A
    // click on one of the popups it was opened from (a menu entry beside
    // the open submenu) closes only the popups opened from that one: the
    // entry it lands on acts.
    bool closing = !w->open;
    size_t kept = 0;  // the popups of the stack below this stay as they are
    if (w->popup && any_button_pressed(io) &&
        (ctx.hover_window != w || ((flags & MODAL) && !point_in(r, io.mouse_pos)))) {
        closing = true;
        if (!(flags & MODAL) && ctx.hover_window && ctx.hover_window->popup)
            for (size_t i = 0; i + 1 < ctx.window_stack.size(); ++i)
                if (ctx.window_stack[i] == ctx.hover_window) kept = i + 1;
    }
    // Escape closes the popup on top that asked for it (any but a modal
    // one, which answers it itself), with the chain it was opened from.
    if (w->popup && !(flags & MODAL)) {
        Key_Set escape;
        escape.add(Key::Escape);
        claim_popup_keys(ctx, *w, escape);
        if (take_popup_key(ctx, Key::Escape)) {
            closing = true;
            kept = 0;
        }
    }
    // Only a popup speaks for the chain: a window begun inside one (a
    // tooltip of an entry) leaves it as the entries decided, closed by the
    // one just chosen.
    if (w->popup)
        for (size_t i = kept; i < ctx.window_stack.size(); ++i)
            if (ctx.window_stack[i]->popup) ctx.window_stack[i]->open = !closing;
    if (w->open && any_button_pressed(io) && ctx.hover_window == w)
        for (Window* s : ctx.window_stack)
            if (s->popup) s->open = true;

    begin_panel_raw(ctx, w->panel, id, body, panel_flags);

    if ((flags & AUTO_SIZE) && measured) {
        r.w = fit.size[0];
        r.h = fit.size[1];
        const Unit widths[] = {Unit(125)};
        layout(ctx, widths, {}, true);
    }
    w->placed_at = {r.x, r.y};
    if (ctx.test_state) [[unlikely]]
        test_state_window(ctx, id, label, *w, shown(r), (flags & MODAL) != 0);
    return true;
}

void end_window(Context& ctx) {
    end_panel(ctx, 0);
    ctx.window_stack.pop_back();
    pop_clip(ctx);
}

std::array<int32_t, 2> content_room(const Context& ctx, Window_Flags flags) {
    const bool padded = !(flags & NO_PADDING);
    const int32_t pad_x = padded ? sz(ctx, Size_Id::Content_Padding_X) : 0;
    const int32_t pad_y = padded ? sz(ctx, Size_Id::Content_Padding_Y) : 0;
    const int32_t title = (flags & NO_TITLE) ? 0 : sz(ctx, Size_Id::Title_Height);
    const Rect b = ctx.window_bounds;
    return {std::max(0, b.w - 2 * pad_x - sz(ctx, Size_Id::Scrollbar_Size)), std::max(0, b.h - title - 2 * pad_y)};
}

// ------------------------------------------------------------------ panels

Panel* get_panel_by_id(Context& ctx, uint64_t id) {
    if (auto it = ctx.panel_state.find(id); it != ctx.panel_state.end()) return it->second;
    Panel* p = new (arena_alloc(ctx.arena, sizeof(Panel), alignof(Panel))) Panel{};
    ctx.panel_state.emplace(id, p);
    return p;
}

void begin_panel(Context& ctx, std::string_view label, Window_Flags flags) {
    const Rect cell = layout_next(ctx, true);
    const uint64_t id = get_id_string(ctx, label);
    begin_panel_raw(ctx, *get_panel_by_id(ctx, id), id, cell, flags);
}

void begin_panel_raw(Context& ctx, Panel& p, uint64_t id, Rect rect, Window_Flags flags) {
    Io& io = ctx.io;
    if (ctx.test_state) [[unlikely]]
        test_state_panel(ctx, id, rect);
    push_id_raw(ctx, id);
    ctx.panel_stack.push_back(&p);
    if (flags & NO_PADDING) {
        push_size(ctx, Size_Id::Content_Padding_X, Unit(0));
        push_size(ctx, Size_Id::Content_Padding_Y, Unit(0));
    }
    const int32_t pad_x = sz(ctx, Size_Id::Content_Padding_X), pad_y = sz(ctx, Size_Id::Content_Padding_Y);

    // Bars from the previous frame's content and body (an auto-sized
    // window's own panel comes with them decided by begin_window).
    int32_t w = rect.w, h = rect.h;
    push_clip_rect(ctx, rect, true, SQUARE);
    const std::array<int32_t, 2> content{p.content_size[0] + 2 * pad_x, p.content_size[1] + 2 * pad_y};
    const int32_t bar = sz(ctx, Size_Id::Scrollbar_Size);
    if ((content[1] > p.last_body_size[1] && !(flags & NO_VERTICAL_SCROLLBAR)) || (flags & FORCE_VERTICAL_SCROLLBAR))
        w = std::max(1, w - bar);
    if ((content[0] > p.last_body_size[0] && !(flags & NO_HORIZONTAL_SCROLLBAR)) ||
        (flags & FORCE_HORIZONTAL_SCROLLBAR))
        h = std::max(1, h - bar);
    if (!(flags & NO_VERTICAL_SCROLLBAR)) scrollbar(ctx, p, {rect.x, rect.y}, {w, h}, content, false, 1, flags);
    if (!(flags & NO_HORIZONTAL_SCROLLBAR)) scrollbar(ctx, p, {rect.x, rect.y}, {w, h}, content, true, 0, flags);
    p.last_body_size = {w, h};
    p.overflows = {content[0] > w, content[1] > h};
    pop_clip(ctx);
    const Rect body{rect.x + pad_x, rect.y + pad_y, w - 2 * pad_x, h - 2 * pad_y};
    if (flags & NO_PADDING) pop_size(ctx, 2);
    push_layout(ctx, body, p.scroll);

    const Rect inner{rect.x, rect.y, w, h};
    push_clip_rect(ctx, inner, true, flags);
    if (!(flags & NO_BACKGROUND))
        draw_rect_rounded(ctx, rect, ctx.style.color(Color_Id::Background),
                          (flags & SQUARE) ? 0 : radius_from_flags(ctx.style, flags), corners_from_flags(flags));

    if (io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left} && is_mouse_over(ctx, inner))
        io.pressed_panel = &p;
    else if ((flags & MIDDLE_DRAG_SCROLL) && io.mouse_pressed == Mouse_Buttons{Mouse_Button::Middle} &&
             is_mouse_over(ctx, rect))
        ctx.drag_scroll_target = &p;

    if (ctx.drag_scroll_target == &p) {
        if (io.mouse_down == Mouse_Buttons{Mouse_Button::Middle}) {
            for (int a = 0; a < 2; ++a) {
                p.scroll_target[size_t(a)] -= io.mouse_delta[size_t(a)];
                p.scroll[size_t(a)] -= io.mouse_delta[size_t(a)];
            }
        } else {
            ctx.drag_scroll_target = nullptr;
        }
    }

    // Edge auto-scroll during a left drag that began in this panel; drags
    // anchored at the press point move with the content.
    if ((flags & AUTO_SCROLL_ON_DRAG) && io.pressed_panel == &p &&
        io.mouse_down == Mouse_Buttons{Mouse_Button::Left} && io.mouse_pressed.empty()) {
        const std::array<int32_t, 2> m = io.mouse_pos;
        int axis = 0;
        int32_t d = 0;
        if (m[0] < inner.x)
            d = m[0] - inner.x;
        else if (m[0] > inner.x + inner.w)
            d = m[0] - (inner.x + inner.w);
        else if (m[1] < inner.y)
            axis = 1, d = m[1] - inner.y;
        else if (m[1] > inner.y + inner.h)
            axis = 1, d = m[1] - (inner.y + inner.h);
        d /= 10;
        const size_t a = size_t(axis);
        p.scroll_target[a] += d;
        p.scroll[a] += d;
        io.mouse_pressed_pos[a] -= d;
        io.mouse_delta[a] += d;
    }
    panel_focus_begin(ctx, p);
}

void end_panel(Context& ctx, Window_Flags flags) {
    Panel& p = *ctx.panel_stack.back();
    const Layout& l = current_layout(ctx);
    panel_focus_end(p);
    // Nothing laid out leaves the extents at their start: no content.
    p.content_size = {std::max(0, l.max[0] - l.body.x), std::max(0, l.max[1] - l.body.y)};
    if (p.scroll[1] > 0 && !(flags & NO_SHADOW) && !ctx.clip_stack.empty()) {
        const Rect c = ctx.clip_stack.back();
        const double k = std::min(1.0, double(p.scroll[1]) / 20.0 / ctx.style.scale);
        draw_rect_textured(ctx, {c.x, c.y, c.w, px(ctx, 28)}, qui_renderer::Texture_Id(Texture_Id::Shadow),
                           {255, 255, 255, uint8_t(int32_t(50 * k))}, {1, 1}, {1, 0});
    }
    pop_clip(ctx);
    pop_layout(ctx);
    ctx.panel_stack.pop_back();
    pop_id(ctx);
}

// -------------------------------------------------------------- scrollbars

Scrollbar_Rects get_scrollbar_rects(const Context& ctx, const Panel& p, int32_t range,
                                    std::array<int32_t, 2> position, std::array<int32_t, 2> size,
                                    std::array<int32_t, 2> content, bool vertical, Window_Flags flags) {
    // Computed for the vertical bar in (along, across) terms, then mapped.
    const size_t a = vertical ? 1 : 0, c = vertical ? 0 : 1;
    const int64_t bar = sz(ctx, Size_Id::Scrollbar_Size), div = sz(ctx, Size_Id::Divider);
    const int64_t t = bar - div;
    const int64_t len = size[a], start = position[a];
    const int64_t across0 = int64_t(position[c]) + size[c] + div;
    const int64_t scroll = p.scroll[a];
    const int64_t total = std::max<int32_t>(content[a], 1);
    const auto make = [&](int64_t along, int64_t across, int64_t along_len, int64_t across_len) {
        return vertical ? Rect{int32_t(across), int32_t(along), int32_t(across_len), int32_t(along_len)}
                        : Rect{int32_t(along), int32_t(across), int32_t(along_len), int32_t(across_len)};
    };
    Scrollbar_Rects r{};
    r.track = make(start, across0, len, t);
    if (flags & THIN_SCROLLBARS) {
        const int64_t thumb = std::max<int64_t>(60, len * len / total);
        const int64_t at = start + (range > 0 ? (len - thumb) * scroll / range : 0);
        const int64_t inset = px(ctx, 5);
        r.thumb = make(at + inset, across0, thumb - 2 * inset, t);
        return r;
    }
    r.first_arrow = make(start, across0, t, t);
    r.second_arrow = make(start + len - t, across0, t, t);
    const int64_t thumb = std::max(std::min<int64_t>(60, len - 2 * bar), (len - 2 * t) * len / total);
    const int64_t at = start + t + (range > 0 ? (len - 2 * t - thumb) * scroll / range : 0);
    r.thumb = make(at, across0, thumb, t);
    r.divider = make(start, int64_t(position[c]) + size[c], len + bar, div);
    return r;
}

void scrollbar(Context& ctx, Panel& p, std::array<int32_t, 2> position, std::array<int32_t, 2> size,
               std::array<int32_t, 2> content, bool horizontal, int axis, Window_Flags flags) {
    Io& io = ctx.io;
    const size_t a = size_t(axis);
    const int32_t range = content[a] - size[a];
    const int32_t bar = sz(ctx, Size_Id::Scrollbar_Size);
    if (range <= 0 || size[a] < 2 * bar) {
        p.scroll[a] = p.scroll_target[a] = 0;
        return;
    }
    const bool vertical = !horizontal;
    push_id_raw(ctx, get_id_string(ctx, vertical ? "#vertical_scroll" : "#horizontal_scroll"));
    push_size(ctx, Size_Id::Corner_Radius, Unit(2));

    Scrollbar_Rects r = get_scrollbar_rects(ctx, p, range, position, size, content, vertical, flags);
    const auto along = [&](Rect x) { return vertical ? std::array<int32_t, 2>{x.y, x.h} : std::array<int32_t, 2>{x.x, x.w}; };
    const auto [track_start, track_len] = along(r.track);
    const int32_t thumb_len = along(r.thumb)[1];

    const uint64_t track_id = get_id_string(ctx, "#base");
    if ((update_widget(ctx, track_id, r.track, 0) & ACTIVATED) && track_len != thumb_len)
        p.scroll_target[a] =
            int32_t(int64_t(range) * (io.mouse_pos[a] - thumb_len / 2 - track_start) / (track_len - thumb_len));

    const uint64_t thumb_id = get_id_int(ctx, 1);
    const Widget_Result thumb = update_widget(ctx, thumb_id, r.thumb, 0);
    if (thumb & ACTIVATED) io.active_in_value = {double(p.scroll_target[a]), double(p.scroll_target[a])};
    if ((thumb & HELD) && track_len - 2 * bar != 0)
        p.scroll_target[a] = int32_t(io.active_in_value[0] + double(int64_t(io.mouse_pos[a] - io.mouse_pressed_pos[a]) *
                                                                    content[a] / (track_len - 2 * bar)));

    const uint64_t up_id = get_id_int(ctx, 2);
    if (update_widget(ctx, up_id, r.first_arrow, HAND_CURSOR) & ACTIVATED) p.scroll_target[a] -= px(ctx, 60);
    const uint64_t down_id = get_id_int(ctx, 3);
    if (update_widget(ctx, down_id, r.second_arrow, HAND_CURSOR) & ACTIVATED) p.scroll_target[a] += px(ctx, 60);

    // Smooth scrolling that lands exactly on the target.
    p.scroll_target[a] = std::clamp(p.scroll_target[a], 0, range);
    p.scroll[a] = std::clamp(p.scroll[a], 0, range);
    const int32_t s = int32_t(0.7 * p.scroll[a] + 0.3 * p.scroll_target[a]);
    p.scroll[a] = std::abs(s - p.scroll[a]) >= 2 ? s : p.scroll_target[a];

    r = get_scrollbar_rects(ctx, p, range, position, size, content, vertical, flags);
    const bool thin = (flags & THIN_SCROLLBARS) != 0;
    if (!thin) draw_rect(ctx, r.divider, ctx.style.color(Color_Id::Divider));
    const int32_t inset = px(ctx, 4);
    Rect thumb_rect = r.thumb;
    if (vertical)
        thumb_rect.x += inset, thumb_rect.w -= 2 * inset;
    else
        thumb_rect.y += inset, thumb_rect.h -= 2 * inset;
    const int32_t radius = sz(ctx, Size_Id::Corner_Radius);
    draw_rect_rounded(ctx, thumb_rect, ctx.style.color(Color_Id::Widget), radius, qui_renderer::All_Corners);
    draw_widget_highlight(ctx, thumb_id, thumb_rect, 0);
    if (!thin) {
        const auto arrow_color = [&](uint64_t id) {
            return ctx.style.color(ctx.hover_id == id ? Color_Id::Text : Color_Id::Text_Dim);
        };
        draw_icon(ctx, vertical ? "scroll_up" : "scroll_left", r.first_arrow, arrow_color(up_id));
        draw_icon(ctx, vertical ? "scroll_down" : "scroll_right", r.second_arrow, arrow_color(down_id));
    }

    // The wheel goes to the innermost hovered panel that can still scroll
    // its way (nested panels run after their parents and win).
    if (vertical && is_mouse_over(ctx, {position[0], position[1], size[0], size[1]})) {
        const int32_t wheel = io.scroll_delta[1];
        if ((wheel >= 1 && p.scroll[1] > 0) || (wheel <= -1 && p.scroll[1] != range) || wheel == 0)
            ctx.scroll_target = &p;
    }
    pop_size(ctx, 1);
    pop_id(ctx);
}

}  // namespace qui
