#include "main/editor/main_window/secondary_windows.hpp"

#include "main/editor/graph_editor/node_look.hpp"
#include "main/editor/node_details/node_view.hpp"
#include "main/editor/node_details/parameters_options.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith {

namespace {

using qui::Unit;

int32_t scaled(const qui::Context& ctx, double px) { return int32_t(std::lround(px * ctx.style.scale)); }

constexpr qui::Window_Flags floating_viewport_flags = qui::LARGE_RADIUS | qui::NO_PADDING |
                                                      qui::NO_HORIZONTAL_SCROLLBAR | qui::NO_VERTICAL_SCROLLBAR |
                                                      qui::RESIZABLE;
// Looked up only: a node without an open window gets none.
constexpr qui::Window_Flags popout_flags = qui::NO_PADDING | qui::NO_CREATE | qui::RESIZABLE;

bool other_section_fullscreen(Fullscreen_Panel f) {
    return f == Fullscreen_Panel::Graph || f == Fullscreen_Panel::Parameters || f == Fullscreen_Panel::Timeline;
}

}  // namespace

qui::Rect floating_viewport_rect(qui::Context& ctx, bool wanted, Fullscreen_Panel fullscreen) {
    if (!wanted || !other_section_fullscreen(fullscreen)) return {};
    const qui::Window* w =
        qui::get_window_by_id(ctx, qui::hash_label("Viewport", qui::fnv1a64_offset_basis), qui::NO_CREATE);
    return w && w->open ? w->rect : qui::Rect{};
}

qui::Window* begin_floating_viewport(qui::Context& ctx, bool& wanted, Fullscreen_Panel fullscreen) {
    if (!wanted) return nullptr;
    qui::Window* w = qui::get_window_by_id(ctx, qui::hash_label("Viewport", qui::id_seed(ctx)), 0);
    w->open = true;
    if (other_section_fullscreen(fullscreen)) {
        // At most half the window each way (4:3 kept): at a large UI scale
        // the scaled size would cover the whole section beneath.
        const qui::Rect bounds = ctx.window_bounds;
        double k = 1;
        if (bounds.w > 0 && bounds.h > 0)
            k = std::min({1.0, 0.5 * bounds.w / std::max(1, scaled(ctx, 400)), 0.5 * bounds.h / std::max(1, scaled(ctx, 300))});
        const std::array<int32_t, 2> size{std::max(1, int32_t(scaled(ctx, 400) * k)),
                                          std::max(1, int32_t(scaled(ctx, 300) * k))};
        const int32_t x = ctx.io.window_size[0] - ctx.style.size(qui::Size_Id::Content_Padding_X) - size[0];
        const int32_t y = std::max(1, scaled(ctx, 84));
        if (qui::begin_window(ctx, "Viewport", {x, y}, size, floating_viewport_flags)) {
            qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
            qui::layout(ctx, {Unit(0)}, {Unit(24), Unit(0)}, true);
            return w;
        }
    }
    // The title bar's close button turns the setting off (and it is saved).
    wanted = w->open;
    return nullptr;
}

void end_floating_viewport(qui::Context& ctx, qui::Window& window, bool& wanted) {
    qui::pop_size(ctx);
    qui::end_window(ctx);
    wanted = window.open;
}

void ui_node_popouts(qui::Context& ctx, const Node_Popouts_View& view) {
    if (!view.graph) return;
    graph::Graph_Context& graph = *view.graph;
    const qui::Rect bounds = ctx.window_bounds;
    const std::array<int32_t, 2> size{std::min(scaled(ctx, 800), int32_t(0.8 * bounds.w)),
                                      std::min(scaled(ctx, 500), int32_t(0.8 * bounds.h))};
    // Indexed: a pop-out's view may add or delete nodes.
    for (size_t i = 0; i < graph.nodes.size(); ++i) {
        graph::Node* node = graph.nodes[i];
        // The window's id depends only on what follows "###": looking it up
        // needs no title, so closed windows cost no text.
        char id_text[48];
        std::snprintf(id_text, sizeof id_text, "###parameters:%llu", static_cast<unsigned long long>(node->id));
        const qui::Window* found = qui::get_window_by_id(ctx, qui::hash_label(id_text, qui::id_seed(ctx)), qui::NO_CREATE);
        if (!found || !found->open) continue;
        const std::string title = qui_graph_nodes::get_node_popout_window_title(*node);
        if (!qui::begin_window(ctx, title, {0, 0}, size, popout_flags)) continue;
        qui::Window& w = *ctx.window_stack.back();
        // Tested against the window's own clip, before the view nests its
        // scrolled rows inside it.
        const bool clicked_inside = qui::is_mouse_over(ctx, ctx.clip_stack.back()) && qui::any_button_pressed(ctx.io);
        qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
        node_details::parameters_node(ctx, &view.options, node);
        // A click in the window makes its key bindings act on this pop-out.
        if (clicked_inside) ctx.io.shortcuts.active_panel = &w.panel;
        qui::end_window(ctx);
    }
}

}  // namespace pyrelith
