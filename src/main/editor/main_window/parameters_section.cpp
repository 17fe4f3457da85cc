/*
 * Draws the section's frame, then hosts the parameters panel in the cell's remainder below the
 * header, with options rebuilt on each call.
 */
#include "main/editor/main_window/sections.hpp"

#include "main/editor/parameters/parameters_entry.hpp"
#include "main/shell/app.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"

namespace pyrelith {

using qui::Rect;

void ui_parameters_section(qui::Context& ctx, App& app, bool with_tree) {
    const Rect cell = section_frame(ctx, app, with_tree, "parameters", "Node Details", Fullscreen_Panel::Parameters);
    // Capped at the cell's height so the body's height never goes negative: cell 20, header 26
    // leaves 0.
    const int32_t header_h = std::min(cell.h, ctx.style.size(qui::Size_Id::Header_Height));
    const Rect body{cell.x, cell.y + header_h, cell.w, cell.h - header_h};
    // Returning before `push_layout` keeps the layout stack balanced; the frame stays without a
    // panel.
    if (body.w <= 0 || body.h <= 0 || !app.session.project || !app.session.project->graph) return;
    qui_graph_parameters::Parameters_Options options = qui_graph_parameters::build_parameters_options(app);
    qui::push_layout(ctx, body);
    qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)}, true);  // the panel fills the body
    qui_graph_parameters::parameters(ctx, &options);
    qui::pop_layout(ctx);
}

}  // namespace pyrelith
