#include "main/editor/main_window/sections.hpp"

#include "main/editor/graph_editor/graph_section.hpp"
#include "main/editor/main_window/panel_layout.hpp"
#include "main/editor/timeline/timeline.hpp"
#include "main/editor/viewport/export_tab.hpp"
#include "main/editor/viewport/render_tab.hpp"
#include "main/editor/viewport/ui_viewport.hpp"
#include "main/shell/app.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"

#include <algorithm>
#include <cstdlib>

namespace pyrelith {

using qui::Rect;

Rect section_frame(qui::Context& ctx, App& app, bool with_tree, std::string_view name, std::string_view title,
             Fullscreen_Panel panel) {
    const qui_panel_tree::Handle handle = push_panel_tree_layout(ctx, app, with_tree, name);
    handle_toggle_fullscreen_under_mouse(ctx, app, panel);
    const Rect cell = qui::layout_next(ctx, true);
    const qui::Style& st = ctx.style;
    qui::draw_rect(ctx, cell, st.color(qui::Color_Id::Background));
    const int32_t header_h = std::min(cell.h, st.size(qui::Size_Id::Header_Height));
    const Rect header{cell.x, cell.y, cell.w, header_h};
    qui::draw_rect(ctx, header, st.color(qui::Color_Id::Header_Background));
    qui::push_id_string(ctx, name);
    const uint64_t id = qui::get_id_string(ctx, "#section_header");
    qui::update_widget(ctx, id, header, 0);
    const qui::Io& io = ctx.io;
    if (handle != 0 && ctx.active_id == id && io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left} &&
        std::abs(io.mouse_pos[0] - io.mouse_pressed_pos[0]) + std::abs(io.mouse_pos[1] - io.mouse_pressed_pos[1]) >
            io.drag_protection_delta)
        app.editor.panel_tree_state.dragged = handle;
    qui::draw_widget_text_color(ctx, header, title, st.color(qui::Color_Id::Text_Header), qui::Font_Id::Font_Bold, 0);
    qui::pop_id(ctx);
    return cell;
}

void ui_viewport_section(qui::Context& ctx, App& app, bool with_tree) {
    const Rect cell = section_frame(ctx, app, with_tree, "viewport", "Viewport", Fullscreen_Panel::Viewport);
    // The tab the project shows: its bar in the header after the title, its
    // view in the body.
    const qui::Style& st = ctx.style;
    const int32_t header_h = std::min(cell.h, st.size(qui::Size_Id::Header_Height));
    const int32_t title_w = qui::text_width_font("Viewport", qui::style_font(ctx, qui::Font_Id::Font_Bold)) +
                            2 * st.size(qui::Size_Id::Padding_X);
    const int32_t row_h = std::min(header_h, st.size(qui::Size_Id::Height));
    const Rect menu{cell.x + title_w, cell.y + (header_h - row_h) / 2, std::max(0, cell.w - title_w), row_h};
    qui::push_layout(ctx, {cell.x, cell.y + header_h, cell.w, cell.h - header_h});
    Project* project = app.session.project.get();
    // Choosing the Export tab stops the project's playing.
    if (project && qui::performed_shortcut(ctx, "switch-tab-to-export")) {
        project->viewport_tab = 2;
        project->playing = false;
    }
    Export_Preview_State& export_state = *ui_export_preview_get_ctx(ctx);
    const int64_t tab = project ? project->viewport_tab : 0;
    if (tab == 2) {
        ui_export_preview(ctx, app, menu, export_state);
    } else {
        release_export_preview_state(export_state);
        if (tab == 1)
            ui_capture_preview(ctx, app, menu);
        else
            ui_viewport(ctx, app, menu);
    }
    qui::pop_layout(ctx);
}
void ui_timeline_section(qui::Context& ctx, App& app, bool with_tree) {
    const Rect cell = section_frame(ctx, app, with_tree, "timeline", "Timeline", Fullscreen_Panel::Timeline);
    const int32_t header_h = std::min(cell.h, ctx.style.size(qui::Size_Id::Header_Height));
    const Rect body{cell.x, cell.y + header_h, cell.w, cell.h - header_h};
    if (body.w <= 0 || body.h <= 0 || !app.session.project || !app.session.project->graph) return;
    qui::push_layout(ctx, body);
    qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)}, true);  // the panel fills the body
    ui_timeline(ctx, app);
    qui::pop_layout(ctx);
}
void ui_graph_section(qui::Context& ctx, App& app, bool with_tree) {
    const Rect cell = section_frame(ctx, app, with_tree, "graph", "Node Graph", Fullscreen_Panel::Graph);
    const int32_t header_h = std::min(cell.h, ctx.style.size(qui::Size_Id::Header_Height));
    // The editor takes the body; a hidden section has none. A file dropped
    // on the body goes to the node under the mouse, or becomes a node of the
    // type that imports it (project files are opened by the main window).
    const Rect body{cell.x, cell.y + header_h, cell.w, cell.h - header_h};
    if (body.w > 0 && body.h > 0) ui_graph_editor(ctx, app, body);
}
}  // namespace pyrelith
