/*
 * Shows the exported images of a Render node: choosing the node, listing what is still to be done,
 * the menu bar and the image area. Export_Preview_State carries the frame index, channel mask and
 * display texture from call to call, while zoom and pass index live on the node itself. The main
 * section clamps the frame, has the texture updated, then turns the node's cached sizes into rects
 * through export_sheet and export_fit_rect. In the flipbook view export_sheet_cell places a cell
 * and export_sheet_hit finds one from the mouse.
 */
#include "main/editor/viewport/export_views.hpp"

#include "main/editor/viewport/export_frames.hpp"
#include "main/editor/viewport/export_tab.hpp"
#include "main/editor/viewport/viewport_stats.hpp"
#include "main/editor/viewport/viewport_view.hpp"
#include "main/export/export.hpp"
#include "main/export/export_session.hpp"
#include "main/project/project.hpp"
#include "main/shell/node_ui_registry.hpp"
#include "nodes/node_render.hpp"
#include "qio/qio.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace pyrelith {

namespace ps = pyrelith_simulator;
using qui::Rect;
using qui::Unit;

namespace {

// Converting a non-finite or too large double to an integer is undefined, so those are dealt with
// first: NaN and infinities give 0, the rest is held within 1e9 either way, which fits int32_t.
// Halves round away from zero, 2.5 to 3.
int32_t round_size(double v) {
    if (!std::isfinite(v)) return 0;
    return int32_t(std::llround(std::clamp(v, -1e9, 1e9)));
}

// The product is cut off, not rounded: alpha 255 at 0.3 gives 76, and that at 0.2 gives 15.
qui_renderer::Color with_alpha(qui_renderer::Color c, double factor) {
    c.a = uint8_t(std::clamp(double(c.a) * factor, 0.0, 255.0));
    return c;
}

void draw_display(qui::Context& ctx, const Export_Preview_State& s, Rect rect, std::array<double, 2> uv0,
                  std::array<double, 2> uv1) {
    // Without a texture, or when the backend cannot link its handle to an id, the rect is left
    // undrawn and the layout around it stays as it is.
    if (!s.display_texture.current_handle) return;
    const qui_renderer::Renderer& r = ctx.renderer;
    qui_renderer::Texture_Id id{};
    if (r.backend && r.backend->texture_link && r.backend->texture_link(r.ctx, s.display_texture.current_handle, &id))
        qui::draw_rect_textured(ctx, rect, id, {255, 255, 255, 255}, uv0, uv1);
}

// Takes the next cell and queues the image's rect as the next one.
void init_layout_for_preview_frame(qui::Context& ctx, const nodes::Node_Render& node, std::array<int32_t, 2> size) {
    // Two steps on the layout: this takes a cell, and the fitted rect pushed after it is what the
    // caller's next layout_next returns. A caller that did not take it would hand it to the
    // following widget.
    const Rect cell = qui::layout_next(ctx, true);
    qui::layout_push_next(ctx, export_fit_rect(size, cell, node.scale_to_fit, node.display_scale_multiplier));
}

}  // namespace

// One filled field is enough for false; both grid counts must be 0 and both sizes equal to a
// default Image_Dimensions.
bool export_sizes_unset(const nodes::Node_Export2_Image_Sizes& s) {
    return s.flipbook_col_row[0].value == 0 && s.flipbook_col_row[1].value == 0 && s.sprite_size == graph::Image_Dimensions{} &&
           s.flipbook_size == graph::Image_Dimensions{};
}

// Fitting enlarges the image by 10000 and lets the shrinking below bring it down to the cell.
// Image 200 x 100 in a 400 x 300 cell: 2000000 x 1000000, aspect 2, so 400 x 200, placed 50 pixels
// down. At 50 percent the same image takes 100 x 50, placed at 150, 125.
Rect export_fit_rect(std::array<int32_t, 2> image, Rect cell, bool scale_to_fit, double multiplier) {
    const double m = scale_to_fit ? 10000.0 : (std::isfinite(multiplier) ? multiplier : 100.0) * 0.01;
    const int64_t dw = int64_t(std::clamp(double(image[0]) * m, 0.0, 1e9));
    const int64_t dh = int64_t(std::clamp(double(image[1]) * m, 0.0, 1e9));
    // An empty image counts as one pixel here, which keeps both this division and the one by the
    // aspect below away from zero.
    const double a = double(std::max<int64_t>(dw, 1)) / double(std::max<int64_t>(dh, 1));
    const int64_t cw = std::max(cell.w, 0), ch = std::max(cell.h, 0);
    // The width limit comes first and gives a provisional height; if that is still more than the
    // cell has, the height limit sets the width instead. In a 400 x 100 cell an aspect of 2 gives
    // h0 = 200, so the result is 200 x 100.
    const int64_t h0 = dw <= cw ? dh : int64_t(double(cw) / a);
    const int64_t height = std::min(h0, ch);
    const int64_t width = h0 > ch ? int64_t(double(ch) * a) : std::min(dw, cw);
    return {cell.x + int32_t((cw - width) / 2), cell.y + int32_t((ch - height) / 2), int32_t(width), int32_t(height)};
}

Export_Sheet export_sheet(const nodes::Node_Render& node) {
    Export_Sheet s;
    const auto& c = node.cached_sizes;
    // At least one column and one row, since the sheet is divided by them here and by the main
    // section.
    s.columns = std::max(round_size(c.flipbook_col_row[0].value), 1);
    s.rows = std::max(round_size(c.flipbook_col_row[1].value), 1);
    s.sheet = {std::max(round_size(c.flipbook_size.width.value), 0), std::max(round_size(c.flipbook_size.height.value), 0)};
    // A flipbook's frame is derived from the sheet by integer division, so a sheet 1000 pixels
    // wide with 3 columns has frames of 333. Other modes take the sprite size as cached.
    if (node.export_mode == nodes::Export_Image_Mode::Flipbook)
        s.frame = {int32_t(s.sheet[0] / s.columns), int32_t(s.sheet[1] / s.rows)};
    else
        s.frame = {std::max(round_size(c.sprite_size.width.value), 0), std::max(round_size(c.sprite_size.height.value), 0)};
    return s;
}

// Cells are numbered row by row from the top left: with 3 columns, k = 4 is column 1 of row 1. The
// offset is multiplied from the unrounded cell size so that rounding does not add up: in a rect
// 100 wide, cell 2 starts at 66, not at twice a rounded width plus an error per column.
Rect export_sheet_cell(Rect r, int64_t columns, int64_t rows, int64_t k) {
    const double cw = double(r.w) / double(std::max<int64_t>(columns, 1)), ch = double(r.h) / double(std::max<int64_t>(rows, 1));
    const int64_t c = k % std::max<int64_t>(columns, 1), w = k / std::max<int64_t>(columns, 1);
    return {r.x + int32_t(cw * double(c)), r.y + int32_t(ch * double(w)), int32_t(cw), int32_t(ch)};
}

// The inverse of export_sheet_cell, in whole pixels. A 120 x 60 sheet at the origin with 4 columns
// and 2 rows has 30 x 30 cells, so the mouse at 70, 40 gives 2 + 4 * 1 = 6. The mouse is expected
// inside the rect; the caller checks the hover before it asks.
int64_t export_sheet_hit(Rect r, int64_t columns, int64_t rows, std::array<int32_t, 2> mouse) {
    if (columns < 1 || rows < 1) return -1;
    const int64_t cw = r.w / columns, ch = r.h / rows;
    if (cw < 1 || ch < 1) return -1;
    return (int64_t(mouse[0]) - r.x) / cw + columns * ((int64_t(mouse[1]) - r.y) / ch);
}

// From mask 15 a plain click on bit 2 gives 2 and a second one gives 15 again. With Ctrl, bit 1 on
// mask 2 gives 3, and toggling the last bit off leaves 0, showing no channel.
int32_t export_channel_click(int32_t mask, int32_t bit, bool ctrl_only) {
    if (ctrl_only) return mask ^ bit;
    return mask == bit ? 15 : bit;
}

// ---------------------------------------------------------------- node choice and messages

namespace {

// The choice's list and icon name, and the messages of what is missing,
// kept between frames so that a steady frame reuses their storage (main
// thread only; neither nests).
struct Choice_Scratch {
    // Refilled by each call of ui_export_choose_node. The pointers left over from an earlier call
    // are cleared before anything reads them, so a node deleted meanwhile does no harm.
    std::vector<graph::Node*> renders;
    std::string icon;
};
Choice_Scratch& choice_scratch() {
    static Choice_Scratch s;
    return s;
}

std::vector<std::string>& missing_scratch() {
    static std::vector<std::string> messages;
    return messages;
}

}  // namespace

nodes::Node_Render* ui_export_choose_node(qui::Context& ctx, const Viewport_View& view) {
    Project* project = view.project;
    if (!project || !project->graph) return nullptr;
    graph::Graph_Context& g = *project->graph;
    const uint64_t active = g.active_node_id;
    Choice_Scratch& scratch = choice_scratch();
    std::vector<graph::Node*>& renders = scratch.renders;
    renders.clear();
    for (graph::Node* n : g.nodes) {
        if (!graph::node_is<nodes::Node_Render>(n)) continue;
        // An id of 0 stands for no active node. An active Render node ends the search at once,
        // however many others there are.
        if (active != 0 && n->id == active) return &graph::node_as<nodes::Node_Render>(n);
        renders.push_back(n);
    }
    if (renders.size() == 1) return &graph::node_as<nodes::Node_Render>(renders[0]);
    const Rect area = qui::current_layout(ctx).body;
    if (renders.empty()) {
        // The notice gets a span over this one local, so it has to live until the call below
        // returns.
        const std::string_view step = "Create a \"Render\" node and attach a Camera and Scene";
        ui_iconed_column(ctx, area, "empty_export_view",
                         {"To enable the export preview please do the following on the node graph:", {&step, 1}});
        return nullptr;
    }
    // One button per Render node below the heading; the notice scrolls
    // where they are more than the view holds.
    if (!begin_iconed_column(ctx, area, "empty_export_view",
                             {"Select an Render node to show the preview of:", {}, int64_t(renders.size())}))
        return nullptr;
    for (graph::Node* n : renders) {
        // The node's address goes into the id, so that two nodes with the same label get separate
        // buttons.
        qui::push_id_ptr(ctx, n);
        // A node without a label of its own shows the label of its node type.
        const std::string& label = n->label.empty() && n->info ? n->info->label : n->label;
        std::string& icon = scratch.icon;
        icon.assign(node_icon_name(view.node_ui, *n));
        if (!icon.empty()) icon += "_small";
        if (qui::button(ctx, label, icon, qui::NO_BACKGROUND | qui::HAND_CURSOR) & qui::SUBMITTED) {
            // The graph's active node, which the graph editor adopts: the
            // selected ids alone it would rewrite from its own selection.
            g.active_node_id = n->id;
            view.selected_node_ids.assign(1, n->id);
            // Raises the chosen node above the others in the graph, and leaves the counter alone
            // when it is already on top.
            if (n->z_index != g.z_counter) n->z_index = ++g.z_counter;
        }
        qui::pop_id(ctx);
    }
    end_iconed_column(ctx);
    // Null even on the frame of the click: the new active id is found by the next call, which then
    // returns the node from the loop above.
    return nullptr;
}

std::vector<std::string> export_missing(const Viewport_View& view, nodes::Node_Render& node) {
    std::vector<std::string> out;
    export_missing(view, node, out);
    return out;
}

void export_missing(const Viewport_View& view, nodes::Node_Render& node, std::vector<std::string>& out) {
    // The strings already in `out` are written over, so a caller that asks
    // every frame keeps their storage.
    size_t count = 0;
    // Hands out the next string, emptied, reusing those already there. The reference holds until
    // the next call, since emplace_back may move the strings; each use below finishes with it at
    // once.
    const auto put = [&]() -> std::string& {
        if (count == out.size()) out.emplace_back();
        std::string& s = out[count++];
        s.clear();
        return s;
    };
    if (node.directory.empty()) put() = "Set a directory on the Render node";
    std::string path;
    // The first frame's file of the shown pass stands for the whole export. With no pass there is
    // no name to ask for, and the empty path counts as a missing file.
    if (!node.rows.empty())
        path = get_export_node_filename(view.export_session, node, export_file_number(node, 0),
                                        node.export_preview_idx);
    // A file that exists needs neither a pass nor a link message; otherwise one of the three
    // messages below is put, the earliest step still undone.
    if (path.empty() || !qio::exists(view.files, path)) {
        if (node.rows.empty()) {
            put() = "Add render pass on Render node";
        } else {
            // The index may be out of date after passes were removed, so it is clamped before it
            // is used on the rows.
            const int64_t row = std::clamp<int64_t>(node.export_preview_idx, 0, int64_t(node.rows.size()) - 1);
            const nodes::Node_Render_Destination& dst = node.rows[size_t(row)]->dst;
            const bool linked = std::any_of(dst.channels.begin(), dst.channels.end(),
                                            [](const nodes::Node_Render_Channel& c) { return !c.links.empty(); });
            if (!linked)
                put().append("Link source outputs to ").append(dst.name).append(" inputs on Render node's render passes");
            else
                put() = "Click the Export Now button on the Render node";
        }
    }
    // Drops strings left from a longer list: two before and one put now leaves one. An empty list
    // tells ui_export_check that nothing is missing.
    out.resize(count);
}

std::string export_frame_basename(const Viewport_View& view, nodes::Node_Render& node, int64_t frame) {
    if (node.rows.empty()) return {};
    const std::string path =
        get_export_node_filename(view.export_session, node, export_file_number(node, frame), node.export_preview_idx);
    return qio::path_basename(view.files, path);
}

bool ui_export_check(qui::Context& ctx, const Viewport_View& view, nodes::Node_Render& node) {
    std::vector<std::string>& messages = missing_scratch();
    export_missing(view, node, messages);
    if (messages.empty()) return false;
    // Views into the kept messages, which stay alive through the drawing call. export_missing puts
    // at most two, the directory and one other, so four places are enough.
    std::array<std::string_view, 4> steps{};
    const size_t n = std::min(messages.size(), steps.size());
    std::copy_n(messages.begin(), n, steps.begin());
    ui_iconed_column(ctx, qui::current_layout(ctx).body, "empty_export_view",
                     {"To enable the export preview please do the following actions:", {steps.data(), n}});
    return true;
}

// ---------------------------------------------------------------- menu bar and views

namespace {

// R, G, B and A: which channels the preview shows.
void channel_buttons(qui::Context& ctx, Export_Preview_State& s) {
    qui::begin_hgroup(ctx, 4);
    static constexpr std::array<std::string_view, 4> labels = {"R", "G", "B", "A"};
    // Ctrl together with another modifier counts as a plain click.
    const bool ctrl_only = ctx.io.modifiers == qui::Modifiers{qui::Modifier_Key::Ctrl};
    for (int32_t i = 0; i < 4; ++i) {
        // R is 1, G 2, B 4 and A 8, the bits export_channel_click works on. A click changes the
        // mask within the loop, so the buttons after it are already drawn from the new one.
        const int32_t bit = 1 << i;
        const qui::Widget_Flags f = qui::SQUARE | qui::ALIGN_CENTER | qui::HAND_CURSOR | qui::NO_TRUNCATE;
        const qui::Widget_Result r = (s.channel_mask & bit) ? qui::button_accent(ctx, labels[size_t(i)], {}, f)
                                                            : qui::button(ctx, labels[size_t(i)], {}, f);
        if (r & qui::SUBMITTED) s.channel_mask = export_channel_click(s.channel_mask, bit, ctrl_only);
    }
    qui::end_group(ctx);
}

}  // namespace

void ui_export_preview_menu_bar(qui::Context& ctx, nodes::Node_Render& node, Export_Preview_State& s) {
    qui::layout_begin_column(ctx, Unit(-0), Unit(2));
    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small));
    qui::push_font(ctx, qui::Font_Id::Font_Bold, qui::style_font(ctx, qui::Font_Id::Font_Small_Bold));
    const Unit gap(qui::Size_Id::Spacing_X);
    // Strips from the right, as long as the bar has room for them (a small
    // window, a large UI scale): Scale to Fit, the scale, the pass chooser,
    // the channel buttons. What does not fit is left out.
    const auto fits = [&](int32_t width) { return qui::layout_rect_cut_fits(ctx, 1, Unit(width), gap); };
    // Once a strip has not fitted, `room` stays false and the later ones are skipped too, even a
    // narrower one.
    bool room = fits(90);
    if (room) {
        qui::checkbox(ctx, "Scale to Fit", node.scale_to_fit);
        qui::tooltip_text(ctx, "Scales up the preview to fit the available space");
    }
    // The width is tested inside the condition, so with Scale to Fit on, the hidden selector
    // neither takes space nor clears `room`.
    if (room && !node.scale_to_fit && (room = fits(95)))
        qui::scale_selector(ctx, "##display_scale_multiplier", node.display_scale_multiplier, 0.001, 500);
    if (room && (room = fits(110))) {
        if (!node.rows.empty()) {
            node.export_preview_idx = std::clamp<int64_t>(node.export_preview_idx, 0, int64_t(node.rows.size()) - 1);
            // Kept between frames so that its storage is reused.
            static std::vector<std::string_view> names;
            names.clear();
            for (const auto& row : node.rows) names.push_back(row->dst.name);
            qui::dropdown(ctx, "#row_selector", node.export_preview_idx, names);
        } else {
            // Takes the chooser's cell without drawing in it, so the channel buttons keep their
            // place when there is no pass.
            qui::layout_next(ctx);
        }
    }
    if (room && fits(90)) channel_buttons(ctx, s);
    qui::pop_font(ctx);
    qui::pop_font(ctx);
    qui::layout_end_column(ctx);
}

// Half a percent a scroll unit, in proportion to the present scale: 100 with a delta of 10 becomes
// 105. The result is held to 0.1..500, and a non-finite scale starts over from 100 as in
// export_fit_rect.
void export_preview_wheel_zoom(qui::Context& ctx, nodes::Node_Render& node, Rect area) {
    if (!qui::is_mouse_over(ctx, area) || ctx.io.scroll_delta[1] == 0) return;
    const double m = std::isfinite(node.display_scale_multiplier) ? node.display_scale_multiplier : 100;
    node.display_scale_multiplier = std::clamp(m * (1 + 0.005 * ctx.io.scroll_delta[1]), 0.1, 500.0);
}

void ui_export_preview_main_section(qui::Context& ctx, const Viewport_View& view, nodes::Node_Render& node,
                                    Export_Preview_State& s, int64_t count) {
    const qui::Style& st = ctx.style;
    // The two paddings are meant for the panel alone, so they are popped as soon as it has begun.
    qui::push_size(ctx, qui::Size_Id::Content_Padding_Y, Unit(st.size(qui::Size_Id::Padding_Y)));
    qui::push_size(ctx, qui::Size_Id::Content_Padding_X, Unit(st.size(qui::Size_Id::Padding_X)));
    qui::begin_panel(ctx, "#export_preview_panel", 0);
    qui::pop_size(ctx, 2);
    qui::layout(ctx, {Unit(0)}, {Unit(0)});
    const int32_t row_h = st.size(qui::Size_Id::Height);
    // While an export runs this returns before the texture update, so no image file is asked for.
    if (view.export_session.state.running) {
        qui::layout(ctx, {Unit(0)}, {Unit(-row_h)});
        qui::icon_label(ctx, "Waiting for export to finish...", "attention_small");
        return;
    }
    // An export of no frames has nothing to show: the area stays empty.
    if (count <= 0) return;
    // The count may have shrunk since the frame was chosen. The clamped index is used from here on
    // and the stored one is left as it was.
    const int64_t f = std::clamp<int64_t>(s.frame, 0, count - 1);
    ui_export_preview_update_texture(ctx, view, node, s, f);
    // Tested after the update above: with neither a request nor a pending load left, the frame is
    // taken as one that could not be loaded.
    if (!s.request && !s.pending) {
        // Kept between frames so that its storage is reused.
        static std::string text;
        text.assign(" Could not load image file '").append(export_frame_basename(view, node, f)).append("'");
        qui::layout(ctx, {Unit(0)}, {Unit(-row_h)});
        qui::icon_label(ctx, text, "attention_small");
        return;
    }
    const Export_Sheet sheet = export_sheet(node);
    if (node.export_mode != nodes::Export_Image_Mode::Flipbook) {
        init_layout_for_preview_frame(ctx, node, sheet.frame);
        draw_display(ctx, s, qui::layout_next(ctx), {0, 0}, {1, 1});
        return;
    }
    // The split still works, but its divider is drawn fully transparent.
    qui::push_color(ctx, qui::Color_Id::Divider, {0, 0, 0, 0});
    qui_panel_tree::hvsplit(ctx, "#frame_preview_split", false, nullptr, false, 0.5);
    qui::pop_color(ctx);
    const Rect left = qui::layout_next(ctx), right = qui::layout_next(ctx);
    const int32_t g = st.size(qui::Size_Id::Padding_X) / 2;
    qui::layout_push_next(ctx, {left.x, left.y, std::max(left.w - g, 0), left.h});
    init_layout_for_preview_frame(ctx, node, sheet.sheet);
    const Rect R = qui::layout_next(ctx);
    const uint64_t id = qui::get_id_string(ctx, "#frame_selector");
    // Registers the sheet as one widget, before the hover and active ids are read below to
    // highlight and choose a cell.
    qui::update_widget(ctx, id, R, 0);
    draw_display(ctx, s, R, {0, 0}, {1, 1});
    const int64_t cols = sheet.columns, rows = sheet.rows;
    // Numbers only in cells that can show one, so the cells labelled are
    // bounded by the preview's area, whatever the sheet's rows say.
    const int32_t strip = qui::unit_to_i32(ctx, Unit(16));
    if (qui::unit_to_i32(ctx, Unit(20)) < R.w / cols && strip <= R.h / rows) {
        qui::push_size(ctx, qui::Size_Id::Padding_X, Unit(4));
        char text[32];
        // Stops at the exported frames when the last row is not full, and at the sheet's cells
        // when there are more frames than cells.
        for (int64_t k = 0; k < std::min(count, cols * rows); ++k) {
            const Rect c = export_sheet_cell(R, cols, rows, k);
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(k));
            qui::draw_widget_text_color(ctx, {c.x, c.y + c.h - strip, c.w, strip}, text, st.color(qui::Color_Id::Text),
                                        qui::Font_Id::Font_Small_Bold, qui::ALIGN_RIGHT);
        }
        qui::pop_size(ctx);
    }
    const bool hovered = ctx.hover_id == id;
    qui_renderer::Color k = st.color(qui::Color_Id::Text);
    // Away from the pointer the frame's mark is faint: for an opaque text colour the border has
    // alpha 76 and the fill 15, against 255 and 51 when hovered.
    if (!hovered) k = with_alpha(k, 0.3);
    const Rect current = export_sheet_cell(R, cols, rows, f);
    qui::draw_rect(ctx, current, with_alpha(k, 0.2));
    qui::draw_border(ctx, current, k);
    if (hovered) {
        const int64_t m = export_sheet_hit(R, cols, rows, ctx.io.mouse_pos);
        if (m >= 0) {
            const Rect hc = export_sheet_cell(R, cols, rows, m);
            const qui_renderer::Color accent = st.color(qui::Color_Id::Accent);
            qui::draw_rect(ctx, hc, with_alpha(accent, 0.2));
            qui::draw_border(ctx, hc, accent);
            // The widget stays active while the button is held, so dragging across the sheet runs
            // through the frames; the second test stops that outside the sheet. The new frame
            // shows from the next call, as `f` was read above.
            if (ctx.active_id == id && qui::is_mouse_over(ctx, R)) s.frame = m;
        }
    }
    qui::layout_push_next(ctx, {right.x + g, right.y, std::max(right.w - g, 0), right.h});
    init_layout_for_preview_frame(ctx, node, sheet.frame);
    // The frame is cut out of the sheet texture by its uv range. With 4 columns and 2 rows, frame
    // 5 is column 1 of row 1 and takes 0.25, 0.5 to 0.5, 1. The row needs the integer division
    // before the conversion.
    const double c0 = double(f % cols), r0 = double(f / cols);
    draw_display(ctx, s, qui::layout_next(ctx), {c0 / double(cols), r0 / double(rows)},
                 {(c0 + 1) / double(cols), (r0 + 1) / double(rows)});
}

}  // namespace pyrelith
