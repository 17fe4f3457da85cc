/*
 * Draws a small map of the graph over the canvas and turns presses and drags on it into the canvas
 * panel's scroll. minimap places the box with minimap_rect and gets a factor and an offset from
 * minimap_fit; it draws with them and inverts them to map the mouse back. Three measures meet
 * here: graph units, canvas pixels (graph units times s.scale) and map pixels (graph units times
 * the fit's scale). Scroll and cached node rectangles are in canvas pixels, so they are divided by
 * s.scale before being placed on the map.
 */
#include "main/editor/graph_editor/minimap.hpp"

#include "main/editor/graph_editor/graph_editor_internal.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qui_graph_graph {

using qui::Rect;
using detail::px;

namespace {

// Used for both fitting and drawing, so a node left out of the map does not stretch it either. A
// node without info counts as shown.
bool shown(const graph::Node& n) { return !(n.info && n.info->label == "Reroute"); }

// The node's rectangle in graph units.
std::array<float, 4> node_box(const Graph_Editor_State& s, const graph::Node& n) {
    // The position is already in graph units, while the cached size is in pixels: 300 pixels at
    // scale 1.5 are 200 units.
    const Rect r = s.rects_cache.get(&n);
    return {float(n.pos[0]), float(n.pos[1]), float(r.w / s.scale), float(r.h / s.scale)};
}

qui_renderer::Color with_alpha(qui_renderer::Color c, uint8_t a) {
    c.a = a;
    return c;
}

}  // namespace

Rect minimap_rect(const qui::Context& ctx, Rect c, double minimap_scale, qui::Anchor location) {
    const int32_t m = px(ctx, 16);
    const Rect a{c.x + m, c.y + m, c.w - 2 * m, c.h - 2 * m};
    // At most the Preferences' largest (200 %), whatever the value says.
    const double k = std::isnan(minimap_scale) ? 1.0 : std::clamp(minimap_scale, 0.1, 2.0);
    // NaN was replaced above because clamp would pass it through and its conversion to an integer
    // is undefined. A factor of 2 gives 384 by 224 units, one of 0.1 gives 19 by 11, cut to whole
    // numbers.
    const int32_t w = px(ctx, int32_t(192 * k)), h = px(ctx, int32_t(112 * k));
    return qui::position_rect({0, 0, w, h}, a, location, {0, 0});
}

std::optional<Minimap_Fit> minimap_fit(const Graph_Editor_State& s, const graph::Graph_Context& g, Rect inner) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Starting from opposite infinities lets the first node set all four edges. With no node
    // shown, width and height stay negative infinity and are turned away below.
    float left = inf, top = inf, right = -inf, bottom = -inf;
    for (const graph::Node* n : g.nodes) {
        if (!shown(*n)) continue;
        const auto b = node_box(s, *n);
        left = std::min(left, b[0]);
        top = std::min(top, b[1]);
        right = std::max(right, b[0] + b[2]);
        bottom = std::max(bottom, b[1] + b[3]);
    }
    const float w = right - left, h = bottom - top;
    // Nothing to fit, or no extent in either direction: the fit factor would
    // be infinite or not a number.
    if (!(w > 0 || h > 0) || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
    // The smaller factor makes both directions fit. A graph of 800 by 200 in a box of 160 by 80
    // gives 0.2 and 0.4, so 0.2 is used. A direction without extent gives infinity and leaves the
    // choice to the other.
    const float sx = w > 0 ? float(inner.w) / w : inf, sy = h > 0 ? float(inner.h) / h : inf;
    const float k = std::min(sx, sy);
    // The padding can be larger than a very small box, which makes the inner size, and with it the
    // factor, zero or negative.
    if (!std::isfinite(k) || k <= 0) return std::nullopt;
    Minimap_Fit f;
    f.scale = k;
    // Moves the graph's top left corner to the inner box and halves the space left over: in the
    // 800 by 200 example the height takes 40 of 80, leaving 20 above and below.
    f.origin = {float(inner.x) - left * k + (float(inner.w) - w * k) * 0.5f,
                float(inner.y) - top * k + (float(inner.h) - h * k) * 0.5f};
    return f;
}

void minimap(qui::Context& ctx, Graph_Editor_State& s, const graph::Graph_Context& g) {
    // The conditional makes a temporary in both cases, which the reference keeps alive. Its
    // members are pointers, so the current preference values are still what is read.
    const Minimap_Options& mo = s.options ? s.options->minimap : Minimap_Options{};
    if (!mo.show_minimap || !*mo.show_minimap || !s.canvas_panel) return;
    const Rect c = s.canvas_rect;
    const double k = mo.minimap_scale ? *mo.minimap_scale : 1.0;
    const auto location = mo.minimap_location ? qui::Anchor(uint8_t(*mo.minimap_location)) : qui::Anchor::Bottom_Right;
    const Rect r = minimap_rect(ctx, c, k, location);

    qui::push_clip_rect(ctx, c, true, qui::SQUARE);
    constexpr qui::Window_Flags flags = qui::CLIP_TO_PARENT | qui::NO_TITLE | qui::NO_BACKGROUND;
    // The stored window gets its rectangle each frame, so that the box follows the canvas and the
    // size and corner preferences.
    if (qui::Window* w = qui::get_window_by_id(ctx, qui::get_id_string(ctx, "#minimap-window"), flags)) {
        w->z_index = -1;
        w->rect = r;
    }
    // The canvas clip is already pushed, so this way out has to pop it.
    if (!qui::begin_window(ctx, "#minimap-window", {r.x, r.y}, {r.w, r.h}, flags)) {
        qui::pop_clip(ctx);
        return;
    }
    const uint64_t id = qui::get_id_string(ctx, "#minimap");
    const qui::Widget_Result result = qui::update_widget(ctx, id, r, 0);
    qui::push_size(ctx, qui::Size_Id::Corner_Radius, qui::Unit(15));
    qui::push_clip_rect(ctx, r, true, 0);
    qui::draw_rect(ctx, r, ctx.style.color(qui::Color_Id::Background3));

    const int32_t pad = px(ctx, 16);
    const Rect inner{r.x + pad, r.y + pad, r.w - 2 * pad, r.h - 2 * pad};
    // Without a fit the box and its border are still drawn, but the scroll is left alone.
    if (const std::optional<Minimap_Fit> fit = minimap_fit(s, g, inner)) {
        const float sc = fit->scale;
        const auto [ox, oy] = fit->origin;
        const float e = float(s.scale);
        qui::Panel& panel = *s.canvas_panel;
        const float thick = float(ctx.style.scale);
        const qui_renderer::Color white{255, 255, 255, 255};
        qui_renderer::Draw_List& dl = qui::begin_draw(ctx);
        const auto place = [&](float x, float y, float w, float h) {
            return std::pair{qui_renderer::Vec2{x * sc + ox, y * sc + oy}, qui_renderer::Vec2{w * sc, h * sc}};
        };
        // Groups come first so that nodes are drawn over them. They have no part in the fit, so
        // one reaching beyond the nodes may run into the padding or be clipped.
        for (const auto& gr : g.groups) {
            const auto [p, sz] = place(float(gr->pos[0]), float(gr->pos[1]), float(gr->size[0]), float(gr->size[1]));
            const qui_renderer::Color col = group_color(ctx, gr->color_idx);
            qui_renderer::add_rect_rounded(dl, with_alpha(col, 60), qui_renderer::All_Corners, p, sz, 0.2f);
            qui_renderer::add_rect_rounded_outline(dl, with_alpha(col, 100), qui_renderer::All_Corners, p, sz, 0.2f, thick);
        }
        for (const graph::Node* n : g.nodes) {
            if (!shown(*n)) continue;
            const auto b = node_box(s, *n);
            const auto [p, sz] = place(b[0], b[1], b[2], b[3]);
            const qui_renderer::Color col = s.options->node_ui_registry
                                                ? qui_graph_nodes::get_node_color(ctx, s.options->node_ui_registry->node_ui_info, *n)
                                                : ctx.style.color(qui::Color_Id::Text);
            qui_renderer::add_rect_rounded(dl, with_alpha(col, 120), qui_renderer::All_Corners, p, sz, 0.2f);
            if (s.selection.selected.contains(graph::Entity_Ptr{const_cast<graph::Node*>(n)}))
                qui_renderer::add_rect_rounded_outline(dl, with_alpha(white, 0xB4), qui_renderer::All_Corners, p, sz, 0.2f,
                                                       thick);
        }
        // The part of the graph in view, in graph units: at scale 1.5, a scroll of 300 and a
        // canvas width of 900 give x 200 and width 600.
        const float vx = float(panel.scroll[0]) / e, vy = float(panel.scroll[1]) / e;
        const auto [vp, vs] = place(vx, vy, float(c.w) / e, float(c.h) / e);
        qui_renderer::add_rect_rounded(dl, with_alpha(white, 0x0F), qui_renderer::All_Corners, vp, vs, 0.15f);
        qui_renderer::add_rect_rounded_outline(dl, with_alpha(white, 0x78), qui_renderer::All_Corners, vp, vs, 0.15f, thick);

        qui::Io& io = ctx.io;
        if (ctx.active_id == id) {
            const Rect v{int32_t(vp.x), int32_t(vp.y), int32_t(vs.x), int32_t(vs.y)};
            const auto [mx, my] = io.mouse_pos;
            if (result & qui::ACTIVATED) {
                const bool inside = v.x <= mx && mx < v.x + v.w && v.y <= my && my < v.y + v.h;
                // A press outside the light rectangle, or a double click, centres the view on the
                // mouse. With map scale 0.2, origin -4, canvas scale 1 and a rectangle 100 wide, a
                // press at 116 scrolls to (116 + 4 - 50) / 0.2 = 350. A single press inside leaves
                // the view in place, ready to drag.
                if (!inside || io.click_count == 2) {
                    panel.scroll[0] = int32_t((float(mx) - ox - 0.5f * vs.x) * e / sc);
                    panel.scroll[1] = int32_t((float(my) - oy - 0.5f * vs.y) * e / sc);
                }
                // The scroll at the press is the base for the whole drag.
                io.active_in_value = {double(panel.scroll[0]), double(panel.scroll[1])};
            }
            // Worked out from the base and the total mouse movement, so rounding does not add up
            // from frame to frame. Ten map pixels at canvas scale 1.5 and map scale 0.2 scroll by
            // 75.
            for (size_t a = 0; a < 2; ++a)
                panel.scroll[a] = int32_t(io.active_in_value[a] +
                                          double(io.mouse_pos[a] - io.mouse_pressed_pos[a]) * double(e) / double(sc));
        }
    }

    const bool lit = ctx.active_id == id || ctx.hover_id == id;
    // Drawn last, over the contents, and before pop_size because it reads the corner radius pushed
    // above.
    qui::draw_border_rounded(ctx, r, qui_renderer::Color{255, 255, 255, uint8_t(lit ? 40 : 20)},
                             ctx.style.size(qui::Size_Id::Corner_Radius), qui_renderer::All_Corners);
    qui::pop_size(ctx);
    qui::end_window(ctx);
    qui::pop_clip(ctx);
    qui::pop_clip(ctx);
}

}  // namespace qui_graph_graph
