// Nodes, their pins and the links between them.

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/graph_editor/graph_editor_internal.hpp"
#include "main/editor/graph_editor/node_look.hpp"
#include "main/project/text_owners.hpp"
#include "qui/composite/selection.hpp"
#include "qui/draw.hpp"
#include "qui/icons.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/draw_list.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>

namespace qui_graph_graph {

using qui::Color_Id;
using qui::Rect;
using qui_renderer::Color;
using namespace detail;

namespace {

constexpr std::string_view replace_warning = "The existing connection will be replaced";

// Compares the whole button set, so left together with right does not count. Clicks, drags and
// releases below all use this test.
bool left_only(qui::Mouse_Buttons b) { return b == qui::Mouse_Buttons{qui::Mouse_Button::Left}; }

// One pixel in size so that it can stand in for a pin's rectangle as the free end of a dragged
// link. Half of its height rounds to 0, so the curve meets the mouse's own y.
Rect mouse_rect(const qui::Context& ctx) { return {ctx.io.mouse_pos[0], ctx.io.mouse_pos[1], 1, 1}; }

// A missing pin, or one without info, counts as not singleton, so callers may pass null.
bool singleton(const graph::Pin* pin) { return pin && pin->info && pin->info->singleton; }

// The link's curve from the right middle of `from` to the left middle of `to`.
std::pair<qui::Point, qui::Point> draw_link_color(qui::Context& ctx, const Graph_Editor_State& s, Rect from, Rect to,
                                                  Color color) {
    const qui::Point start{from.x + from.w, from.y + from.h / 2};
    const qui::Point end{to.x, to.y + to.h / 2};
    int32_t thickness = int32_t(s.scale);
    // Rounds up so that a zoomed-out link never gets thinner than one pixel: a scale of 0.3 gives
    // 1, and 1.25 gives 2.
    if (std::isfinite(s.scale) && s.scale != 0) thickness = std::max(1, int32_t(std::ceil(s.scale)));
    // Nothing is drawn for a fully transparent colour, but the end points still go back, because
    // link_pass measures the mouse distance from them.
    if (color.a == 0) return {start, end};
    if (color.a < 255) {
        // Multiplies the alpha into the channels and then makes the colour opaque, so a
        // translucent link comes out darker instead of see-through. With alpha 128 a channel of
        // 200 becomes 100.
        const double k = color.a / 255.0;
        const auto mul = [k](uint8_t c) { return uint8_t(std::clamp(std::round(c * k), 0.0, 255.0)); };
        color = {mul(color.r), mul(color.g), mul(color.b), 255};
    }
    // The thickness is in pixels already (it follows the zoom).
    const auto [c1, c2] = qui::calculate_smooth_horizontal_line(ctx, start, end);
    const auto v = [](qui::Point p) { return qui_renderer::Vec2{float(p[0]), float(p[1])}; };
    qui_renderer::add_bezier_curve(qui::begin_draw(ctx), v(start), v(c1), v(c2), v(end), float(thickness), color);
    return {start, end};
}

// Distance in pixels from the mouse to the link's curve, sampled as 32 segments.
int32_t link_distance(const qui::Context& ctx, qui::Point a, qui::Point b) {
    // Uses the same control points as draw_link_color, so the area that reacts to the mouse
    // follows the curve on screen.
    const auto [c1, c2] = qui::calculate_smooth_horizontal_line(ctx, a, b);
    const double mx = ctx.io.mouse_pos[0], my = ctx.io.mouse_pos[1];
    // The cubic Bezier formula for one axis, 0 for x and 1 for y; t = 0 gives a and t = 1 gives b.
    const auto at = [&](double t, int axis) {
        const double u = 1 - t;
        return u * u * u * a[size_t(axis)] + 3 * u * u * t * c1[size_t(axis)] + 3 * u * t * t * c2[size_t(axis)] +
               t * t * t * b[size_t(axis)];
    };
    double px0 = a[0], py0 = a[1];
    double best = 1e300, bx = px0, by = py0;
    for (int k = 1; k <= 32; ++k) {
        const double t = double(k) / 32.0;
        const double px1 = at(t, 0), py1 = at(t, 1);
        const double dx = px1 - px0, dy = py1 - py0;
        const double len2 = dx * dx + dy * dy;
        // Projects the mouse onto the segment as a fraction of its length. A segment of zero
        // length would divide by zero, so it uses its start point instead.
        double f = len2 > 0 ? ((mx - px0) * dx + (my - py0) * dy) / len2 : 0;
        // Without the clamp the nearest point could lie on the segment's extension, beyond the
        // curve itself.
        f = std::clamp(f, 0.0, 1.0);
        const double qx = px0 + f * dx, qy = py0 + f * dy;
        const double d2 = (qx - mx) * (qx - mx) + (qy - my) * (qy - my);
        if (d2 < best) best = d2, bx = qx, by = qy;
        px0 = px1, py0 = py1;
    }
    // Both points are cut to whole pixels first and the root is cut again, so the result leans
    // low: offsets of 5 and 3 give 5.83, returned as 5. The 64-bit type keeps the squares from
    // overflowing.
    const int64_t dx = int64_t(bx) - int64_t(mx), dy = int64_t(by) - int64_t(my);
    return int32_t(std::sqrt(double(dx * dx + dy * dy)));
}

// Fills the one deferred tooltip slot, replacing whatever was queued before, so the last caller
// wins. It is tied to the widget hovered now and marked as forced, unlike the tooltips from
// set_node_tooltip. Drawing happens later, in show_deferred_tooltip.
void link_tooltip(qui::Context& ctx, Graph_Editor_State& s, Rect anchor, std::string_view text) {
    Deferred_Tooltip& t = s.deferred_tooltip;
    t.id = ctx.hover_id;
    t.rect = anchor;
    t.text.assign(text);
    t.icon = "attention_small";
    t.procedure = nullptr;
    t.forced = true;
    ctx.last_id = ctx.hover_id;
    ctx.last_rect = anchor;
}

// Asks the same question as link_pass does on a drop, so the pins greyed out during a drag are the
// ones that would refuse the link.
bool refused(const graph::Graph_Context& g, const graph::Output_Pin& out, const graph::Input_Pin& in) {
    return !graph::can_link_pin_reason(*g.registry, out, in, true).can_link;
}

// The pin's widget: its result bits and its colour (Text while hovered or held).
std::pair<qui::Widget_Result, Color> pin_logic(qui::Context& ctx, const graph::Pin& pin, Rect rect,
                                               qui::Widget_Flags flags) {
    // The pin's address is its identity. The id is left in ctx.last_id, and graph_node reads it
    // from there right after the call.
    const uint64_t id = qui::get_id_ptr(ctx, &pin);
    ctx.last_id = id;
    const qui::Widget_Result result = qui::update_widget(ctx, id, rect, flags);
    ctx.last_rect = rect;
    // A held pin stays lit even when the mouse has moved off it, as happens while a link is
    // dragged out.
    const bool lit = ctx.active_id == id || ctx.hover_id == id;
    return {result, ctx.style.color(lit ? Color_Id::Text : Color_Id::Text_Dim)};
}

// A pin as a test finds it: "<node title> / <pin label>".
void name_pin_for_tests(qui::Context& ctx, uint64_t id, const graph::Node& node, std::string_view label,
                        std::string_view marks) {
    std::string name(qui_graph_nodes::node_label(node));
    name.append(" / ").append(label);
    qui::name_for_tests(ctx, id, name, marks);
}

// Kind 2 means an output pin and kind 1 an input pin; the casts rely on the caller passing the
// matching kind. While a link is dragged, pins on the same side as its start are all grey,
// including the start itself, and pins on the other side are grey only if they refuse the link.
// Without a drag nothing is grey.
bool should_grey_out_pin(const Graph_Editor_State& s, const graph::Pin& pin, int kind) {
    const graph::Graph_Context& g = *s.graph;
    if (kind == 2) {
        if (s.dragged_output_pin) return true;
        if (!s.dragged_input_pin) return false;
        return refused(g, static_cast<const graph::Output_Pin&>(pin), *s.dragged_input_pin);
    }
    if (kind == 1) {
        if (s.dragged_input_pin) return true;
        if (!s.dragged_output_pin) return false;
        return refused(g, *s.dragged_output_pin, static_cast<const graph::Input_Pin&>(pin));
    }
    return false;
}

// True only in the frame of the second press, and only if the widget holds the activation. A third
// quick click has a count of 3 and does not fire again.
bool double_click_on(const qui::Context& ctx, uint64_t id) {
    return ctx.active_id == id && left_only(ctx.io.mouse_pressed) && ctx.io.click_count == 2;
}

}  // namespace

// ---------------------------------------------------------------- link pass

void detail::link_pass(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    // Works on what earlier graph_node calls left in the state: the dragged pins and the target
    // pin under the mouse. It draws the existing links, picks the one nearest to the mouse, then
    // draws the dragged link and makes the connection on release.
    const qui::Io& io = ctx.io;
    // By z index, ties in graph order (as graph::sort_nodes_by_z_index, whose
    // stable sort would take a buffer every frame).
    s.z_order_scratch.clear();
    // Pairs compare by z first and by index second, so an unstable sort still gives a fixed order.
    // Nodes with z 3, 1, 1 come out as indices 1, 2, 0.
    for (size_t i = 0; i < g.nodes.size(); ++i) s.z_order_scratch.emplace_back(g.nodes[i]->z_index, i);
    std::sort(s.z_order_scratch.begin(), s.z_order_scratch.end());
    s.nodes_by_z.clear();
    for (const auto& [z, i] : s.z_order_scratch) s.nodes_by_z.push_back(g.nodes[i]);

    // Links react only when no widget has the hover and no button is held from before. The frame
    // of the press itself still counts, because end_of_canvas_links needs a candidate in that
    // frame to grab or remove the link.
    const bool search = qui::is_mouse_over(ctx, s.canvas_clip) && ctx.hover_id == 0 &&
                        (io.mouse_down.empty() || qui::any_button_pressed(io));
    int32_t best = 1000000;
    s.link_candidate = {};
    const int32_t threshold = px(ctx, 6);
    const qui::Style& st = ctx.style;
    for (graph::Node* n : s.nodes_by_z) {
        for (const auto& out : n->outputs) {
            // Links are walked from their outputs only, so each is drawn and measured once.
            for (size_t i = 0; i < out->raw_links.size(); ++i) {
                graph::Input_Pin* in = out->link(i);
                Color color = st.color(Color_Id::Text_Dim);
                // The hovered and pending links compared here were stored by the previous frame,
                // since this frame's values are worked out after the drawing. The error colour
                // marks links that a pending connection would replace at a singleton pin.
                if (s.hovered_link.output == out.get() && s.hovered_link.input == in)
                    color = st.color(Color_Id::Text);
                else if ((out.get() == s.pending_link.output && singleton(out.get())) ||
                         (in == s.pending_link.input && singleton(in)))
                    color = st.color(Color_Id::Error);
                const auto [a, b] = draw_link_color(ctx, s, s.rects_cache.get(static_cast<graph::Pin*>(out.get())),
                                                    s.rects_cache.get(static_cast<graph::Pin*>(in)), color);
                if (!search) continue;
                const int32_t d = link_distance(ctx, a, b);
                // Both comparisons are strict, so of two links equally near the first one met
                // wins, which is the one whose output node lies lower. A link exactly at the
                // threshold is not picked.
                if (d < threshold && d < best) {
                    best = d;
                    s.link_candidate = {out.get(), in, d};
                }
            }
        }
    }

    // Cleared only now, because the loop above still needed the value from the last pass to colour
    // the links.
    s.pending_link = {};
    const bool released = left_only(io.mouse_released);
    if (graph::Input_Pin* in = s.dragged_input_pin) {
        // Stored even without a target, so the current link of a singleton input turns to the
        // error colour as soon as the drag begins.
        s.pending_link = {nullptr, in};
        const Rect in_rect = s.rects_cache.get(static_cast<graph::Pin*>(in));
        // The free end follows the mouse until a target pin is found, and then snaps to that pin.
        Rect other = mouse_rect(ctx);
        Color color = st.color(Color_Id::Accent);
        bool reason_shown = false;
        if (graph::Output_Pin* target = s.target_output_pin) {
            other = s.rects_cache.get(static_cast<graph::Pin*>(target));
            const graph::Link_Check check = graph::can_link_pin_reason(*g.registry, *target, *in, true);
            if (check.can_link) {
                s.pending_link = {target, in};
                color = st.color(Color_Id::Success);
                // The edit is made only in the frame of the release, and only over a pin that
                // passed the check. In the frames before it the success colour is just a preview.
                if (released) edit_structure(s, g, link_edit(*target, *in));
            } else {
                color = st.color(Color_Id::Error);
                if (!check.reason.empty()) {
                    link_tooltip(ctx, s, other, check.reason);
                    reason_shown = true;
                }
            }
        }
        // The tooltip slot holds one text, so the warning must not overwrite the reason for a
        // refusal. It needs no target, as the input being dragged is the one that would lose its
        // link.
        if (!reason_shown && singleton(in) && !in->raw_links.empty()) link_tooltip(ctx, s, in_rect, replace_warning);
        draw_link_color(ctx, s, other, in_rect, color);
    }
    // The mirror case, dragging from an output. Here the replaced link belongs to the target
    // input, so the warning waits until an acceptable target is under the mouse.
    if (graph::Output_Pin* out = s.dragged_output_pin) {
        s.pending_link = {out, nullptr};
        const Rect out_rect = s.rects_cache.get(static_cast<graph::Pin*>(out));
        Rect other = mouse_rect(ctx);
        Color color = st.color(Color_Id::Accent);
        if (graph::Input_Pin* target = s.target_input_pin) {
            other = s.rects_cache.get(static_cast<graph::Pin*>(target));
            const graph::Link_Check check = graph::can_link_pin_reason(*g.registry, *out, *target, true);
            if (check.can_link) {
                s.pending_link = {out, target};
                color = st.color(Color_Id::Success);
                if (singleton(target) && !target->raw_links.empty()) link_tooltip(ctx, s, other, replace_warning);
                if (released) edit_structure(s, g, link_edit(*out, *target));
            } else {
                color = st.color(Color_Id::Error);
                if (!check.reason.empty()) link_tooltip(ctx, s, other, check.reason);
            }
        }
        draw_link_color(ctx, s, out_rect, other, color);
    }
    // After a drop into empty space the loose link stays visible, from its pin to the point of
    // release, for as long as the dropped pin is set.
    const Rect release{s.release_position[0], s.release_position[1], 1, 1};
    if (s.dropped_input_pin)
        draw_link_color(ctx, s, release, s.rects_cache.get(static_cast<graph::Pin*>(s.dropped_input_pin)),
                        st.color(Color_Id::Text_Dim));
    if (s.dropped_output_pin)
        draw_link_color(ctx, s, s.rects_cache.get(static_cast<graph::Pin*>(s.dropped_output_pin)), release,
                        st.color(Color_Id::Text_Dim));
    // The menu requests and the targets live from one graph_node round to the end of this pass.
    // Left uncleared, a target would stay valid after the mouse had moved off its pin.
    s.output_pin_menu_requested = s.input_pin_menu_requested = false;
    s.target_input_pin = nullptr;
    s.target_output_pin = nullptr;
}

void detail::end_of_canvas_links(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g) {
    // Has to follow link_pass within a frame: that pass completes a link from the dragged pins,
    // which are cleared here, and it supplies the link candidate used below.
    qui::Io& io = ctx.io;
    // A link dragged into empty space: the node menu of the next step opens there.
    if (left_only(io.mouse_released) && ctx.hover_id == 0) {
        if (s.dragged_input_pin) {
            s.dropped_input_pin = s.dragged_input_pin;
            qui::open_popup(ctx, "#dropped_input_pin_menu");
        } else if (s.dragged_output_pin) {
            s.dropped_output_pin = s.dragged_output_pin;
            qui::open_popup(ctx, "#dropped_output_pin_menu");
        }
    }
    // Comes after the drop handling, which still needs the dragged pins. Since the test is for
    // left alone, pressing a second button during a drag also cancels it.
    if (!left_only(io.mouse_down)) s.dragged_input_pin = nullptr, s.dragged_output_pin = nullptr;

    // With no active widget, the press landed on nothing but the link. A double click removes the
    // link, while a single press only grabs it, and nothing changes until the mouse moves far
    // enough.
    if (ctx.active_id == 0 && s.link_candidate.output && left_only(io.mouse_pressed)) {
        if (io.click_count == 2) {
            // Taking the candidate out also empties it, so the removed link does not end up in
            // hovered_link at the end of this function.
            const Link_Hit hit = std::exchange(s.link_candidate, {});
            s.grabbed_link = {};
            edit_structure(s, g, unlink_edit(*hit.output, *hit.input));
        } else {
            s.grabbed_link = s.link_candidate;
        }
    }
    if (!left_only(io.mouse_down) || io.mouse_released.has(qui::Mouse_Button::Left)) s.grabbed_link = {};
    if (s.grabbed_link.output) {
        const int32_t t = px(ctx, 6);
        // Each axis is tested by itself, so a shaky click does not tear the link off. With a
        // threshold of 6 a move of 5 by 5 leaves it in place, and 7 by 0 pulls it.
        if (std::abs(io.mouse_pos[0] - io.mouse_pressed_pos[0]) > t ||
            std::abs(io.mouse_pos[1] - io.mouse_pressed_pos[1]) > t) {
            // Pulled off its input: the user goes on dragging a new link out
            // of the same output.
            const Link_Hit grabbed = std::exchange(s.grabbed_link, {});
            s.dragged_output_pin = grabbed.output;
            edit_structure(s, g, unlink_edit(*grabbed.output, *grabbed.input));
        }
    }
    // Kept for the next link_pass, which draws this link in the brighter text colour.
    s.hovered_link = s.link_candidate;
}

// ---------------------------------------------------------------- nodes

namespace {

// Run by show_deferred_tooltip through the slot's procedure field, so it takes no node argument
// and relies on tooltip_node, which graph_node sets while the mouse is over a header.
void draw_node_tooltip(qui::Context& ctx, Graph_Editor_State& s) {
    const graph::Node* n = s.tooltip_node;
    if (!n || !n->info || !s.graph) return;
    const graph::Node_Info& info = *n->info;
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(0));
    qui::layout(ctx, {qui::Unit(24), qui::Unit(170)}, {});
    if (n->disabled) {
        s.icon_scratch = "attention_small";
    } else if (s.options && s.options->node_ui_registry) {
        qui_graph_nodes::node_icon_id(*s.options->node_ui_registry, *n, false, s.icon_scratch);
    } else {
        s.icon_scratch.clear();
    }
    qui::icon(ctx, s.icon_scratch);
    qui::layout_begin_column(ctx, qui::Unit(), qui::Unit());
    // Puts the bold font in the normal font's place, so the label below comes out bold; the pop
    // restores it before the description.
    qui::push_font(ctx, qui::Font_Id::Font, ctx.style.fonts[size_t(qui::Font_Id::Font_Bold)]);
    qui::label(ctx, n->disabled ? std::string_view("Disabled Node") : std::string_view(info.label));
    qui::pop_font(ctx);
    qui::push_color(ctx, Color_Id::Text, ctx.style.color(Color_Id::Text_Dim));
    if (n->disabled) {
        std::string text =
            "This node has been disabled as it exceeds the maximum number of instances allowed for this node type.";
        int64_t enabled = 0;
        // Counts the enabled nodes of the same kind to decide whether the hint applies. With a
        // maximum of 3, two enabled nodes leave room and the hint is added, while three do not. A
        // maximum of 1 adds it regardless of the count.
        for (const graph::Node* o : s.graph->nodes)
            if (o->info == n->info && !o->disabled) ++enabled;
        if (enabled < info.max_instances || info.max_instances == 1)
            text += " The node can be enabled by right clicking it and selecting the \"Enable\" option";
        qui::text(ctx, text);
    } else {
        qui::text(ctx, info.description);
    }
    qui::pop_color(ctx);
    qui::layout_end_column(ctx);
    qui::pop_size(ctx);
}

// The unforced counterpart of link_tooltip, writing to the same slot. Resetting the procedure
// matters, since one left there by a node header would be run instead of showing this text.
void set_node_tooltip(Graph_Editor_State& s, uint64_t id, Rect rect, std::string_view text, std::string_view icon) {
    Deferred_Tooltip& t = s.deferred_tooltip;
    t.id = id;
    t.rect = rect;
    t.text.assign(text);
    t.icon = icon;
    t.procedure = nullptr;
    t.forced = false;
}

// Draws one of two buttons. A type with an entry in current_nodes gets the current-node toggle,
// and the enable toggle is then not offered even if the type is toggleable. Both s.options and
// node.info must be set.
void header_toggle(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g, graph::Node& node, Rect square,
                   qui::Widget_Flags flags) {
    Graph_Options& options = *s.options;
    flags |= qui::NO_BACKGROUND | qui::HAND_CURSOR;
    const graph::Type_Id type = node.info->type;
    if (options.current_nodes && options.current_nodes->contains(type)) {
        const bool current = options.current_nodes->at(type) == &node;
        // A local copy, because the click does not change current_nodes here. It is reported
        // through options.action for the owner of the options to carry out.
        bool value = current;
        qui::layout_push_next(ctx, square);
        const qui::Widget_Result r =
            qui::icon_toggle_button(ctx, "##toggle_current", value, "camera_view_off", "camera_view_on", flags);
        // The check for 0 keeps an id of "nothing" from matching a hover of "nothing".
        if (ctx.hover_id == ctx.last_id && ctx.last_id != 0)
            set_node_tooltip(s, ctx.last_id, square,
                             "Toggles whether this is the current node of this type to be displayed in the preview or "
                             "export",
                             "info_small");
        if (r & qui::LEFT_CLICK) {
            options.action.kind = Graph_Action_Kind::Set_Current;
            options.action.node_type = type;
            // Clicking the node that is already current sends a null entry, which asks for no
            // current node of this type.
            options.action.nodes.assign(1, current ? nullptr : &node);
            options.action.node_id = 0;
        }
        return;
    }
    if (!node.info->toggleable) return;
    qui::layout_push_next(ctx, square);
    const qui::Widget_Result r = qui::icon_toggle_button(ctx, "##toggle_enable", node.on, "node_off", "node_on", flags);
    if (ctx.hover_id == ctx.last_id && ctx.last_id != 0)
        set_node_tooltip(s, ctx.last_id, square,
                         "Enables or disables the node; while disabled the node will act as if it does not exist. If "
                         "this node is shift-clicked all other nodes of this type will be disabled.",
                         "info_small");
    if (!(r & qui::LEFT_CLICK)) return;
    const qui::Modifiers mods = ctx.io.modifiers;
    // The modifiers must match exactly, so Shift and Ctrl held together change only the clicked
    // node.
    if (mods == qui::Modifiers{qui::Modifier_Key::Shift}) {
        bool any_other_off = false;
        // Shift switches between this node alone and all nodes of its type. If every other one is
        // on, they go off and this one stays on; if any other is off, all go on, so a second
        // shift-click brings them back. The clicked node's own state, just changed by the button,
        // is left out of the test.
        for (const graph::Node* o : g.nodes)
            if (o != &node && o->info && o->info->type == type && !o->on) any_other_off = true;
        for (graph::Node* o : g.nodes) {
            if (!o->info || o->info->type != type) continue;
            o->on = any_other_off ? true : o == &node;
        }
    } else if (mods == qui::Modifiers{qui::Modifier_Key::Ctrl}) {
        // Gives every selected toggleable node the state the clicked node has after the button
        // ran. The clicked node need not be in the selection itself.
        for (const graph::Entity_Ptr& e : s.selection.selected.keys())
            if (auto* o = std::get_if<graph::Node*>(&e); o && (*o)->info && (*o)->info->toggleable) (*o)->on = node.on;
    }
}

}  // namespace

// The node registers as a widget first and its header and pins after it, within its rectangle.
// Outside the canvas clip the contents are skipped, but the hover, selection, border and tour
// anchor are still updated. Dragged and target pins set here are picked up by link_pass.
void detail::graph_node(qui::Context& ctx, Graph_Editor_State& s, graph::Graph_Context& g, graph::Node& node) {
    const qui::Io& io = ctx.io;
    const qui::Style& st = ctx.style;
    const Rect r = s.rects_cache.get(&node);
    qui::layout_push_next(ctx, r);
    qui::layout_next(ctx, true);
    // Makes ids from fixed strings such as "#rename" and "##toggle_enable" differ from node to
    // node.
    qui::push_id_ptr(ctx, &node);
    const uint64_t id = qui::id_seed(ctx);
    const qui::Widget_Result node_result = qui::update_widget(ctx, id, r, 0);
    // Taken after the node's own update and before its contents, so that a disabled node can undo
    // a hover claimed by its pins or toggle.
    const uint64_t hover_before = ctx.hover_id;
    const bool pressed_now = (node_result & qui::ACTIVATED) &&
                             (left_only(io.mouse_pressed) || io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Right});
    bool pin_pressed = false;
    const int32_t hh = st.size(qui::Size_Id::Spacing_Y) + st.size(qui::Size_Id::Height);
    const bool has_toggle = node_has_icon_at_top_right(s, node);
    // The header width left of the toggle. With a node 180 wide and hh of 30, tw is 150, and the
    // title gets 120 of it, starting after the icon square.
    const int32_t tw = has_toggle ? r.w - hh : r.w;
    const qui::Widget_Flags pin_flags = node.disabled ? qui::DISABLED : 0;

    if (rects_meet(r, s.canvas_clip)) {
        const bool dim = node.disabled || !node.on;
        // The four colours pushed here are popped at the end of this block under the same
        // condition; the two counts must stay equal.
        if (dim) {
            qui::push_color(ctx, Color_Id::Node_Background, st.color(Color_Id::Disabled_Node_Background));
            qui::push_color(ctx, Color_Id::Text_Dim, st.color(Color_Id::Dimmer));
            qui::push_color(ctx, Color_Id::Text, st.color(Color_Id::Dimmer));
            qui::push_color(ctx, Color_Id::Icon1, st.color(Color_Id::Dimmer));
        }
        qui::draw_rect_rounded(ctx, r, st.color(Color_Id::Node_Background), st.size(qui::Size_Id::Corner_Radius2),
                               qui_renderer::All_Corners);
        if (node.disabled) s.icon_scratch = "attention_small";
        else if (s.options->node_ui_registry) qui_graph_nodes::node_icon_id(*s.options->node_ui_registry, node, false, s.icon_scratch);
        else s.icon_scratch.clear();
        const Rect icon_square{r.x, r.y, hh, hh};
        qui::draw_widget_icon(ctx, 0, icon_square, s.icon_scratch, 0);
        if (s.renaming_node == &node) {
            qui::push_font(ctx, qui::Font_Id::Font, st.fonts[size_t(qui::Font_Id::Font_Small_Bold)]);
            const int32_t inset = px(ctx, 4);
            // Reaches over the toggle's place as well, as the toggle is not drawn during a rename.
            // With hh 30 and an inset of 4 the box is 22 high.
            const Rect box{r.x + hh, r.y + inset, r.w - hh - inset, hh - 2 * inset};
            const uint64_t box_id = qui::get_id_string(ctx, "#rename");
            s.rename_box_id = box_id;
            // Activates the box once, in the first frame of the rename. It has to happen before
            // the check below, which ends the rename when the box is not active, and doing it
            // every frame would stop the user from leaving the box.
            if (s.rename_focus_pending) {
                ctx.active_id = box_id;
                ctx.updated_active = true;
                s.rename_focus_pending = false;
            }
            {
                const qui::Text_Owner_Scope owner(ctx, uint64_t(pyrelith::Project_Text::Node_Label), node.id);
                qui::textbox_raw(ctx, box_id, box, node.label,
                                 node.info ? std::string_view(node.info->label) : std::string_view(), qui::LIVE_UPDATE,
                                 qui::name_max_bytes);
            }
            // Clicking elsewhere, or anything else that takes the activation away, ends the
            // rename. The box works on node.label directly, so there is no text to copy back.
            if (ctx.active_id != box_id) s.renaming_node = nullptr;
            qui::pop_font(ctx);
        } else {
            if (!node.on) {
                qui::push_clip_rect(ctx, r, true, qui::SQUARE);
                Color veil = st.color(Color_Id::Node_Background);
                // Covers the icon with the background at 80 percent of its alpha, so 255 becomes
                // 204 and the icon stays faintly visible.
                veil.a = uint8_t(int32_t(veil.a * 0.8));
                qui::draw_rect(ctx, icon_square, veil);
                qui::pop_clip(ctx);
            }
            Color title_color = st.color(node.on ? Color_Id::Text : Color_Id::Text_Dim);
            if (s.dragged_input_pin || s.dragged_output_pin)
                title_color = lerp_color(title_color, st.color(Color_Id::Text_Dim), s.press_fade);
            qui::push_color(ctx, Color_Id::Text, title_color);
            qui::push_font(ctx, qui::Font_Id::Font, st.fonts[size_t(qui::Font_Id::Font_Small_Bold)]);
            qui::push_font(ctx, qui::Font_Id::Font_Bold, st.fonts[size_t(qui::Font_Id::Font_Small_Bold)]);
            qui::push_size(ctx, qui::Size_Id::Padding_X, qui::Unit(0));
            const std::string_view title = qui_graph_nodes::node_label(node);
            const Rect title_rect{r.x + hh, r.y, tw - hh, hh};
            if (s.search_text.empty()) {
                qui::draw_widget_text_highlight(ctx, title_rect, title, {}, 0);
            } else {
                const qui::Search_Match m = qui::search_match(title, s.search_text);
                qui::draw_widget_text_highlight(ctx, title_rect, title, m.ranges, 0);
            }
            qui::pop_size(ctx);
            qui::pop_font(ctx);
            qui::pop_font(ctx);
            qui::pop_color(ctx);
            if (qui::recording_for_tests(ctx)) [[unlikely]] {
                // The title text, where a double click renames the node.
                const uint64_t title_id = qui::get_id_string(ctx, "#title");
                qui::test_state_widget(ctx, title_id, title_rect, 0);
                qui::name_for_tests(ctx, title_id, std::string(title) + " / title", "title");
            }
            // The toggle's square is left out, as it has its own tooltip. The slot is filled only
            // when the node itself has the hover, so a header covered by another widget stays
            // quiet.
            if (node.info && !node.info->description.empty() && qui::is_mouse_over(ctx, {r.x, r.y, tw, hh})) {
                s.tooltip_node = &node;
                if (ctx.hover_id == id) {
                    Deferred_Tooltip& t = s.deferred_tooltip;
                    t.clear();
                    t.id = id;
                    t.rect = r;
                    t.procedure = draw_node_tooltip;
                }
            }
            if (has_toggle) header_toggle(ctx, s, g, node, {r.x + r.w - hh, r.y, hh, hh}, pin_flags);
        }
        // A double click on the title renames the node.
        if (double_click_on(ctx, id) && qui::is_mouse_over(ctx, {r.x, r.y, tw, hh}))
            qui::perform_shortcut(ctx, "rename");

        qui::push_size(ctx, qui::Size_Id::Padding_X, qui::Unit(0));
        // While a link is dragged its own tooltip (a refusal, a replacement)
        // is the one to read, not the description of the pin it started from.
        const bool dragging_link = s.dragged_input_pin || s.dragged_output_pin;
        const Color dimmer = ctx.style.color(Color_Id::Dimmer), text = ctx.style.color(Color_Id::Text);
        for (const auto& out : node.outputs) {
            graph::Output_Pin* pin = out.get();
            const Rect pr = s.rects_cache.get(static_cast<graph::Pin*>(pin));
            auto [result, color] = pin_logic(ctx, *pin, pr, pin_flags);
            const uint64_t pin_id = ctx.last_id;
            // Pressing a pin also selects its node, since the press goes to the pin's widget and
            // not to the node's.
            if (result & qui::LEFT_CLICK) qui_selection::press_item(ctx, s.selection, graph::Entity_Ptr{&node});
            // Goes by the pin's rectangle and not by the hover id, and leaves the target for
            // link_pass, which decides whether the link is allowed.
            if (s.dragged_input_pin && qui::is_mouse_over(ctx, pr)) {
                s.target_output_pin = pin;
                color = ctx.style.color(Color_Id::Text);
            }
            if (pin->info && !pin->info->description.empty() && ctx.hover_id == pin_id && !dragging_link)
                set_node_tooltip(s, pin_id, pr, pin->info->description, "node_graph");
            if (result & (qui::LEFT_CLICK | qui::RIGHT_CLICK)) s.menu_pin = pin, s.output_pin_menu_requested = true;
            // Starts a link drag. The second flag keeps this press from raising the node to the
            // front further down.
            if (result & qui::ACTIVATED) s.dragged_output_pin = pin, pin_pressed = true;
            if (double_click_on(ctx, pin_id)) edit_structure(s, g, unlink_all_edit(*pin, false));
            if (should_grey_out_pin(s, *pin, 2)) color = lerp_color(color, dimmer, s.press_fade);
            else if (s.dragged_input_pin) color = lerp_color(color, text, s.press_fade);
            if (qui::recording_for_tests(ctx)) [[unlikely]]
                name_pin_for_tests(ctx, pin_id, node, pin->info ? std::string_view(pin->info->label) : "", "pin output");
            qui::draw_icon(ctx, "pin", {pr.x + pr.w - pr.h, pr.y, pr.h, pr.h}, color);
            // The label's area runs from the node's left edge to the pin icon and is
            // right-aligned, so the text ends next to the icon whatever its length.
            qui::draw_widget_text_color(ctx, {r.x, pr.y, r.w - pr.h, pr.h}, pin->info ? std::string_view(pin->info->label) : "",
                                        color, qui::Font_Id::Font_Small_Bold, qui::ALIGN_RIGHT);
        }
        for (const auto& in : node.inputs) {
            graph::Input_Pin* pin = in.get();
            const Rect pr = s.rects_cache.get(static_cast<graph::Pin*>(pin));
            auto [result, color] = pin_logic(ctx, *pin, pr, pin_flags);
            const uint64_t pin_id = ctx.last_id;
            if (result & qui::LEFT_CLICK) qui_selection::press_item(ctx, s.selection, graph::Entity_Ptr{&node});
            if (s.dragged_output_pin && qui::is_mouse_over(ctx, pr)) {
                s.target_input_pin = pin;
                color = ctx.style.color(Color_Id::Text);
            }
            if (pin->info && !pin->info->description.empty() && ctx.hover_id == pin_id && !dragging_link)
                set_node_tooltip(s, pin_id, pr, pin->info->description, "node_graph");
            if (result & (qui::LEFT_CLICK | qui::RIGHT_CLICK)) s.menu_pin = pin, s.input_pin_menu_requested = true;
            if (result & qui::ACTIVATED) s.dragged_input_pin = pin, pin_pressed = true;
            if (double_click_on(ctx, pin_id)) edit_structure(s, g, unlink_all_edit(*pin, true));
            if (should_grey_out_pin(s, *pin, 1)) color = lerp_color(color, dimmer, s.press_fade);
            else if (s.dragged_output_pin) color = lerp_color(color, text, s.press_fade);
            std::string_view label;
            // The index in the pin's info counts from 1, with 0 for no parameter: a value of 3
            // names parameter 2. An empty parameter label falls back to the pin's own label.
            if (pin->info && pin->info->param_idx > 0) label = graph::get_parameter_label(node, pin->info->param_idx - 1);
            if (label.empty() && pin->info) label = pin->info->label;
            if (qui::recording_for_tests(ctx)) [[unlikely]]
                name_pin_for_tests(ctx, pin_id, node, label, "pin input");
            qui::draw_icon(ctx, "pin", {pr.x, pr.y, pr.h, pr.h}, color);
            qui::draw_widget_text_color(ctx, {pr.x + pr.h, pr.y, tw - pr.h, pr.h}, label, color,
                                        qui::Font_Id::Font_Small_Bold, 0);
        }
        qui::pop_size(ctx);
        // A disabled node's pins and toggle never keep the hover.
        if (node.disabled && ctx.hover_id != hover_before) ctx.hover_id = hover_before;
        if (dim)
            for (int i = 0; i < 4; ++i) qui::pop_color(ctx);
    }
    // The pins and the toggle have overwritten these, so the node is made the last widget again
    // before the selection code runs.
    ctx.last_rect = r;
    ctx.last_id = id;
    qui::pop_id(ctx);
    if (ctx.hover_id == id) s.hovered_node = &node;
    qui_selection::update_item(ctx, s.selection, graph::Entity_Ptr{&node});

    // Asked after update_item, so a click in this frame already shows in the border.
    const bool selected = qui_selection::is_selected(s.selection, graph::Entity_Ptr{&node});
    if (qui::recording_for_tests(ctx)) [[unlikely]]
        qui::name_for_tests(ctx, id, qui_graph_nodes::node_label(node), selected ? "node selected" : "node");
    Color border = st.color(Color_Id::Background);
    // The order is the priority: selected hides disabled, and disabled hides hover.
    if (selected) {
        border = st.color(Color_Id::Accent);
    } else if (node.disabled) {
        border = st.color(Color_Id::Error);
    } else if (ctx.hover_id == id) {
        const Color bg = st.color(Color_Id::Background), ac = st.color(Color_Id::Accent);
        // Seven parts background to three parts accent, cut to a whole number: 25 and 120 give
        // 53.5, stored as 53.
        const auto mix = [](uint8_t a, uint8_t b) { return uint8_t(int32_t(0.7 * a + 0.3 * b)); };
        border = {mix(bg.r, ac.r), mix(bg.g, ac.g), mix(bg.b, ac.b), mix(bg.a, ac.a)};
    }
    qui::draw_border_rounded(ctx, r, border, st.size(qui::Size_Id::Corner_Radius2), qui_renderer::All_Corners);

    // Pressing the node (not one of its pins) brings it to the front.
    if (pressed_now && !pin_pressed) node.z_index = ++g.z_counter;

    if (s.options->tour_anchors && node.info) {
        // The anchor name is built once per label and then reused, which avoids joining strings
        // for each node in every frame. Nodes with the same label share one anchor name.
        auto it = s.anchor_names.find(std::string_view(node.info->label));
        if (it == s.anchor_names.end())
            it = s.anchor_names.emplace(node.info->label, "graph/nodes/" + node.info->label).first;
        qui_onboarding::add_rect_rect(*s.options->tour_anchors, it->second, r, false);
    }
}

// Goes through nodes_by_z, which link_pass fills, so that pass has to run first.
void detail::export_progress_bars(qui::Context& ctx, Graph_Editor_State& s) {
    const qui::Style& st = ctx.style;
    const int32_t inset = px(ctx, 4);
    Color back = st.color(Color_Id::Text);
    back.a = uint8_t(int32_t(back.a * 0.2));
    for (const graph::Node* n : s.nodes_by_z) {
        // Exactly 0 and exactly 1 mean there is no bar to show; the values between them are
        // fractions of the node's width.
        if (n->export_progress == 0 || n->export_progress == 1) continue;
        const Rect r = s.rects_cache.get(n);
        const int32_t radius = st.size(qui::Size_Id::Corner_Radius);
        // The bar floats above the node with a gap as high as itself: with an inset of 4 it starts
        // 8 above the top edge and ends 4 above it. At 0.25 a node 200 wide gets a filled part of
        // 50.
        qui::draw_rect_rounded(ctx, {r.x, r.y - 2 * inset, r.w, inset}, back, radius, qui_renderer::All_Corners);
        qui::draw_rect_rounded(ctx, {r.x, r.y - 2 * inset, int32_t(r.w * n->export_progress), inset},
                               st.color(Color_Id::Success), radius, qui_renderer::All_Corners);
    }
}

// Shows at most one tooltip, the last one queued, however many pins, headers and links asked for
// one.
void detail::show_deferred_tooltip(qui::Context& ctx, Graph_Editor_State& s) {
    Deferred_Tooltip& t = s.deferred_tooltip;
    if (!t.empty()) {
        // Tooltips attach to the last widget, and others have been handled since the request, so
        // its id and rectangle are put back first.
        ctx.last_id = t.id;
        ctx.last_rect = t.rect;
        if (t.procedure) {
            const bool shown = qui::tooltip(ctx, {}, t.forced);
            if (shown) t.procedure(ctx, s);
            // Called whether or not the tooltip was shown; the flag tells it which, so only the
            // contents are conditional.
            qui::deferred_end_tooltip(ctx, shown);
        } else {
            qui::tooltip_text(ctx, t.text, t.icon, t.forced);
        }
    }
}

}  // namespace qui_graph_graph
