/*
 * Keeps the panel tree in step with the four layout slots in the preferences, hands panels their
 * rectangles, and carries out fullscreen toggling and docking by drag. A slot holds a tree as a
 * string, written when the user switches away and parsed when it is taken up. Rectangles,
 * visibility and the hovered and dragged handles are read from the shared `pt::State`, where
 * handle 0 means no panel. Sides are numbered 0 left, 1 top, 2 right, 3 bottom, and the drawing
 * helpers, `dock_side` and the split must agree on that.
 */
#include "main/editor/main_window/panel_layout.hpp"

#include "main/project/preferences.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"

#include <algorithm>
#include <cstdlib>

namespace pyrelith {

namespace {

using qui::Rect;
namespace pt = qui_panel_tree;

// `f` must lie between 0 and 1 for the result to fit a byte; the fraction is dropped, so alpha 128
// at 0.6 gives 76.
qui_renderer::Color scaled_alpha(qui_renderer::Color c, double f) {
    c.a = uint8_t(double(c.a) * f);
    return c;
}

// The half of `r` on `side` (halves by integer division).
Rect half_on_side(Rect r, int side) {
    // The right and bottom halves take the odd pixel, so two opposite halves cover `r` without a
    // gap: a width of 101 splits into 50 and 51.
    switch (side) {
    case 0: return {r.x, r.y, r.w / 2, r.h};
    case 1: return {r.x, r.y, r.w, r.h / 2};
    case 2: return {r.x + r.w / 2, r.y, r.w - r.w / 2, r.h};
    default: return {r.x, r.y + r.h / 2, r.w, r.h - r.h / 2};
    }
}

// A strip `d` pixels thick that lies inside `r` along the given side.
Rect edge_on_side(Rect r, int side, int32_t d) {
    switch (side) {
    case 0: return {r.x, r.y, d, r.h};
    case 1: return {r.x, r.y, r.w, d};
    case 2: return {r.x + r.w - d, r.y, d, r.h};
    default: return {r.x, r.y + r.h - d, r.w, d};
    }
}

}  // namespace

void ui_init_layout(pt::Tree& tree) { tree = pt::default_tree(); }

void ui_switch_layout(const Panel_Layout_View& view, int64_t index) {
    if (index < 0 || index > 3) return;
    Preferences& p = view.preferences;
    // The tree is saved before the index changes, or it would land in the new slot. Switching to
    // the current index writes the slot and reads the same slot back.
    if (p.layout_index >= 0 && p.layout_index <= 3) p.layouts[size_t(p.layout_index)] = pt::dump_string(view.tree);
    p.layout_index = index;
    // A slot is taken only whole: exactly the four sections, each once;
    // anything else (never used, edited, damaged) gives the default.
    view.tree = pt::load_string_or_default(p.layouts[size_t(index)]);
    // The dragged handle belonged to the tree just replaced, so the drag is dropped.
    view.state.dragged = 0;
}

// Takes up the stored slot without saving the present tree first, unlike a switch. An index
// outside 0 to 3 is set to 0 in the preferences too.
void ui_load_layout(const Panel_Layout_View& view) {
    Preferences& p = view.preferences;
    if (p.layout_index < 0 || p.layout_index > 3) p.layout_index = 0;
    view.tree = pt::load_string_or_default(p.layouts[size_t(p.layout_index)]);
}

pt::Handle push_panel_tree_layout(qui::Context& ctx, const Panel_Layout_View& view, bool with_tree,
                                  std::string_view name) {
    if (!with_tree) return 0;
    const pt::State& s = view.state;
    const pt::Handle h = s.handle_of(pt::panel_id(name));
    // A panel that is not in the tree or not visible gets an empty rectangle.
    const Rect rect = h && s.visible[h] ? s.rects[h] : Rect{};
    qui::Layout& l = qui::current_layout(ctx);
    if (l.rect_count < int32_t(l.rect_buf.size())) qui::layout_push_next(ctx, rect);
    // Peeked after the push, so the tour's anchor is the panel's own rectangle.
    qui_onboarding::add_rect_rect(view.tour_anchors, name, qui::layout_peek(ctx), false);
    return h;
}

void handle_toggle_fullscreen_under_mouse(qui::Context& ctx, const Panel_Layout_View& view, Fullscreen_Panel panel) {
    Fullscreen_Panel& f = view.fullscreen;
    // Leaving fullscreen does not depend on where the mouse is; entering it does.
    if (f != Fullscreen_Panel::None && qui::performed_shortcut(ctx, "toggle-fullscreen-under-mouse")) {
        f = Fullscreen_Panel::None;
        return;
    }
    // The rectangle is peeked, not taken, so call this while the panel's area is still next in the
    // layout.
    if (!qui::is_mouse_over(ctx, qui::layout_peek(ctx))) return;
    if (qui::performed_shortcut(ctx, "toggle-fullscreen-under-mouse"))
        f = f == panel ? Fullscreen_Panel::None : panel;
}

// The side of `t` whose edge lies nearest to `m`. For a 100 by 80 rectangle at the origin and a
// mouse at (10, 10), top and left are both 10 away; top is compared first and a tie does not
// replace it, so the result is 1.
int dock_side(Rect t, std::array<int32_t, 2> m) {
    // Top, bottom, left, right: a stable pick of the smallest distance, so a
    // corner goes to the top or bottom edge.
    const int sides[4] = {1, 3, 0, 2};
    const int32_t distances[4] = {std::abs(m[1] - t.y), std::abs(m[1] - (t.y + t.h)), std::abs(m[0] - t.x),
                                  std::abs(m[0] - (t.x + t.w))};
    size_t best = 0;
    for (size_t i = 1; i < 4; ++i)
        if (distances[i] < distances[best]) best = i;
    return sides[best];
}

void drag_to_dock(qui::Context& ctx, const Panel_Layout_View& view) {
    pt::State& s = view.state;
    pt::Tree& t = view.tree;
    if (s.dragged == 0) return;
    const qui::Io& io = ctx.io;
    const bool over_other = s.hovered != 0 && s.hovered != s.dragged && s.visible[s.hovered];
    // The drag lasts while the left button alone is held, and these frames just draw the preview.
    // Any other button state, a second button pressed included, ends the drag below.
    if (io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left}) {
        const qui::Style& st = ctx.style;
        qui::draw_rect(ctx, s.rects[s.dragged], scaled_alpha(st.color(qui::Color_Id::Background4), 0.6));
        if (over_other) {
            const Rect target = s.rects[s.hovered];
            const int side = dock_side(target, io.mouse_pos);
            qui::draw_rect(ctx, half_on_side(target, side), scaled_alpha(st.color(qui::Color_Id::Accent), 0.2));
            qui::draw_rect(ctx, edge_on_side(target, side, st.size(qui::Size_Id::Divider)),
                           st.color(qui::Color_Id::Accent));
        }
        return;
    }
    if (over_other && pt::node(t, s.dragged).kind == pt::Kind::Leaf) {
        const int side = dock_side(s.rects[s.hovered], io.mouse_pos);
        // Work on a copy: a refused split or removal leaves the layout as it was.
        pt::Tree moved = t;
        // The split puts a second leaf with the dragged panel's id beside the target, then the old
        // leaf is removed by its handle, which has to stay good across the split. The copy
        // replaces the tree when both succeed.
        if (pt::split_leaf_from_id(moved, s.hovered, side, pt::node(t, s.dragged).id) &&
            pt::remove_leaf(moved, s.dragged))
            t = moved;
    }
    // Cleared whether or not the panel moved, so a drop outside another panel simply cancels the
    // drag.
    s.dragged = 0;
}

}  // namespace pyrelith
