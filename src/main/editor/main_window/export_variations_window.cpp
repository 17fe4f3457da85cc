/*
 * Draws the export-variations dialog afresh each frame, with its rows stacked top to bottom and
 * writing straight into the caller's configuration by reference. The entry function leaves early
 * while the window is closed, refills the path templates, then draws the count, the check rows,
 * the project-copy rows when they are switched on, the node list and the buttons. The button row
 * comes last, so its check already sees the edits made above it in the same frame. That one check
 * supplies both the message shown and the condition for starting the series.
 */
#include "main/editor/main_window/export_variations_window.hpp"

#include "graph/context.hpp"
#include "main/editor/editor_operations.hpp"
#include "main/export/variation.hpp"
#include "main/project/preferences.hpp"
#include "qio/dialog.hpp"
#include "qio/qio.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/window.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace pyrelith {

using namespace qui;

namespace {

constexpr Window_Flags window_options = NO_CREATE | AUTO_SIZE | LARGE_RADIUS;
constexpr int32_t list_row_height = 26;
constexpr int32_t bottom_strip = 78;  // left in the window's own colour under the band

// A row of `height` pixels across the body, nothing in it.
void vertical_gap(Context& ctx, int32_t height) {
    layout(ctx, {Unit(0)}, {Unit(height)}, true);
    layout_next(ctx, true);
}

// Label, value and buttons; the value column gives way in a narrow window
// (a large UI scale on a small screen), so the row stays inside it.
void settings_columns(Context& ctx) {
    // The fixed widths are converted to pixels first because the subtraction below works in
    // pixels. They then go to the layout negated, unlike the plain units used elsewhere.
    const int32_t label = unit_to_i32(ctx, Unit(190)), buttons = unit_to_i32(ctx, Unit(66));
    // The value column takes what the other two and the two gaps leave, held between 60 and 230
    // units. At scale 1 with a spacing of 8, a body of 650 leaves 378, cut to 230, while a body of
    // 400 leaves 128, used as it is. Below the floor of 60 it shrinks no further.
    const int32_t value = std::clamp(current_layout(ctx).body.w - label - buttons - 2 * ctx.style.size(Size_Id::Spacing_X),
                                     unit_to_i32(ctx, Unit(60)), unit_to_i32(ctx, Unit(230)));
    layout(ctx, {Unit(-label), Unit(-value), Unit(-buttons)}, {Unit(Size_Id::Height)}, true);
}

// A label set on the node wins, otherwise the one from its info is used. A node with neither
// yields its own empty label, so a null info is not dereferenced.
std::string_view node_label(const graph::Node& n) {
    if (!n.label.empty() || !n.info) return n.label;
    return n.info->label;
}

void count_row(Context& ctx, Variation_Export_Config& config) {
    settings_columns(ctx);
    label_dotted(ctx, "Number of variations");
    // The number box edits a 128-bit value, so the count goes through a local copy and is narrowed
    // again after the box has applied its range.
    __int128 count = config.total_variations;
    number_box_raw(ctx, "#variation_count", count, 1, max_variations, {}, parse_integer_text);
    config.total_variations = int64_t(count);
    begin_hgroup(ctx, 2);
    // Tested after the box has written its value, so typing 1 disables the button in the same
    // frame and the count is not stepped down to 0.
    const Widget_Flags minus = config.total_variations <= 1 ? DISABLED : 0;
    if (button(ctx, "###fewer_variations", "step_minus", minus) & SUBMITTED) config.total_variations -= 1;
    // Past the maximum the box pulls the value back in the next frame.
    if (button(ctx, "###more_variations", "step_plus") & SUBMITTED) config.total_variations += 1;
    end_group(ctx);
}

// Edits `value` in place. The empty cell at the end fills the buttons column, which this row has
// no use for, so that the three-column row is complete.
void check_row(Context& ctx, std::string_view text, std::string_view id, bool& value) {
    settings_columns(ctx);
    label_dotted(ctx, text);
    checkbox(ctx, id, value);
    layout_next(ctx, true);
}

void copy_rows(Context& ctx, const Export_Variations_View& view, std::span<const Text_Template> templates) {
    Variation_Export_Config& config = view.config;
    // Directory: the label with the folder button, then the box over the rest of the row.
    layout(ctx, {Unit(190), Unit(0)}, {Unit(Size_Id::Height)}, true);
    // The nested column splits the 190-unit label cell in two, giving the folder button 24 units
    // at its right end and the label the rest.
    layout_begin_column(ctx, Unit(), Unit());
    layout(ctx, {Unit(0), Unit(24)}, {Unit(Size_Id::Height)}, true);
    label_dotted(ctx, "Directory");
    if (button_icon(ctx, "choose_copy_directory", "open_finder", NO_BACKGROUND) & SUBMITTED) {
        // A cancelled chooser leaves the directory as it is.
        if (std::optional<std::string> chosen = qio::open_folder_dialog(view.files, config.project_copy_directory))
            config.project_copy_directory = std::move(*chosen);
    }
    layout_end_column(ctx);
    textbox_with_templates(ctx, config.project_copy_directory, "Directory", templates);

    // File name, then the extension the exporter adds.
    settings_columns(ctx);
    draw_widget_text_color(ctx, layout_next(ctx, true), "Filename", ctx.style.color(Color_Id::Text_Dim), Font_Id::Font,
                           ALIGN_RIGHT);
    layout_begin_column(ctx, Unit(), Unit());
    layout(ctx, {Unit(0)}, {Unit(Size_Id::Height)}, true);
    textbox_with_templates(ctx, config.project_copy_filename, "Filename", templates);
    layout_end_column(ctx);
    char buffer[64];
    const auto written = fmt::format_to_n(buffer, sizeof buffer, ".{}", view.project_extension);
    // format_to_n reports the full length even when it had to cut the text. A 100-character
    // extension gives a size of 101, but only 64 bytes were written, so the view must stop there.
    const std::string_view extension(buffer, std::min(written.size, sizeof buffer));
    const Rect cell = layout_next(ctx, true);
    const int32_t width = text_width_font(extension, style_font(ctx, Font_Id::Font)) + 2 * ctx.style.size(Size_Id::Padding_X);
    // The cell is already consumed, so the button is placed by hand at its corner, as wide as the
    // text plus padding on both sides rather than the column's fixed width. Disabled, it serves as
    // a plain tag after the file name.
    layout_push_next(ctx, {cell.x, cell.y, width, cell.h});
    button_dim(ctx, extension, DISABLED);
}

// Lists the nodes that have an exporter. The configuration stores the ids that are left out, not
// those taking part, so an exporter node added later starts ticked. Without a graph the bordered
// list is simply empty.
void node_list(Context& ctx, graph::Graph_Context* graph, Variation_Export_Config& config) {
    layout(ctx, {Unit(190), Unit(0)}, {Unit(200)}, true);
    // The label keeps to the list's first row rather than the middle of its cell.
    const Rect label_cell = layout_next(ctx, true);
    layout_push_next(ctx, {label_cell.x, label_cell.y, label_cell.w, unit_to_i32(ctx, Unit(Size_Id::Height))});
    label_dotted(ctx, "Nodes to export");
    // Read before the panel takes the cell, because the border is drawn around the same rectangle
    // once the panel has ended.
    const Rect list = layout_peek(ctx);
    push_size(ctx, Size_Id::Content_Padding_X, Unit(8));
    push_size(ctx, Size_Id::Content_Padding_Y, Unit());
    push_size(ctx, Size_Id::Spacing_Y, Unit());
    begin_panel(ctx, "#nodes_to_export", 0);
    layout(ctx, {Unit(0)}, {Unit(list_row_height)}, true);
    if (graph) {
        int64_t n = 0;
        for (graph::Node* node : graph->nodes) {
            if (!node->info || !node->info->exporter) continue;
            // Counts listed nodes only, so skipped ones do not break the striping: the first,
            // third and fifth rows get the darker background.
            if (n++ % 2 == 0) draw_row_background(ctx, Color_Id::Background2);
            // The checkbox is identified by its label, which two nodes may share. The node's id on
            // the stack keeps their states apart.
            push_id_raw(ctx, node->id);
            bool ticked = !config.excluded_nodes.contains(node->id);
            if (checkbox(ctx, node_label(*node), ticked) & CHANGED) {
                if (ticked)
                    config.excluded_nodes.erase(node->id);
                else
                    config.excluded_nodes.insert(node->id);
            }
            pop_id(ctx);
        }
    }
    end_panel(ctx, 0);
    pop_size(ctx, 3);
    draw_border_rounded(ctx, list, ctx.style.color(Color_Id::Divider), ctx.style.size(Size_Id::Corner_Radius),
                        corners_from_flags(0));
}

// The message or nothing, Cancel, Export Variations.
void bottom_row(Context& ctx, const Export_Variations_View& view, Window* window) {
    layout(ctx, {Unit(0), Unit(68), Unit(119)}, {Unit(30)}, true);
    const std::string_view problem = variation_export_problem(view.graph, view.config);
    if (!problem.empty())
        icon_label(ctx, problem, "attention_color");
    else
        layout_next(ctx, true);
    if (button_dim(ctx, "Cancel", ALIGN_CENTER | HAND_CURSOR) & SUBMITTED) window->open = false;
    const Widget_Flags start_flags = ALIGN_CENTER | HAND_CURSOR | (problem.empty() ? 0 : DISABLED);
    // The problem is tested again beside the DISABLED flag, and the start call comes last so that
    // it runs only on a click with nothing wrong. If it returns false the window stays open.
    if ((button_accent(ctx, "Export Variations", {}, start_flags) & SUBMITTED) && problem.empty() &&
        view.ops.start_variation_export())
        window->open = false;
}

}  // namespace

void variation_path_templates(qio::Context& files, std::string_view project_path, std::time_t now,
                              std::array<Text_Template, 4>& out) {
    out[0].label = "$(project)";
    out[1].label = "$(projectdir)";
    out[2].label = "$(date)";
    out[3].label = "$(variation)";
    // Clearing keeps each string's storage, which suits an array that is refilled every frame.
    for (Text_Template& t : out) t.text.clear();
    if (project_path.empty()) {
        out[0].hint = "Untitled";
    } else {
        const std::string base = qio::path_basename(files, project_path);
        // Cuts at the first dot, not the last: "smoke.v2.ext" gives "smoke". Without a dot, find
        // returns npos and the whole name is kept.
        out[0].hint.assign(base, 0, base.find('.'));
    }
    out[1].hint = project_directory(files, project_path);
    out[2].hint = date_string(now);
    out[3].hint = "1, 2, 3, 4";
}

// A null graph counts as having no export nodes. Excluded ids that match no node in the graph have
// no effect, since the loop walks the nodes and not the set. The copy settings matter only while
// copies are switched on, so a blank filename left behind does not block a plain series. The
// results are string literals and stay valid after the call.
std::string_view variation_export_problem(const graph::Graph_Context* graph, const Variation_Export_Config& config) {
    bool any_node = false;
    if (graph)
        for (const graph::Node* n : graph->nodes)
            any_node |= n->info && n->info->exporter && !config.excluded_nodes.contains(n->id);
    if (!any_node) return "No export nodes selected";
    if (config.save_project_copies && config.project_copy_filename.empty()) return "No filename set for project copies";
    if (config.save_project_copies && config.project_copy_directory.empty())
        return "No directory set for project copies";
    return {};
}

void ui_export_variations(Context& ctx, const Export_Variations_View& view) {
    // Looked up without creating it, so a frame with the window closed or never opened costs no
    // template or layout work.
    Window* window = get_window_by_id(ctx, hash_label(export_variations_title, id_seed(ctx)), NO_CREATE);
    if (!window || !window->open) return;
    // Reused every frame: the hints follow the project's current path.
    static std::array<Text_Template, 4> templates;
    variation_path_templates(view.files, view.project_path, std::time(nullptr), templates);
    if (!begin_window(ctx, export_variations_title, {0, 0}, {0, 0}, window_options)) return;
    Variation_Export_Config& config = view.config;

    const Rect body = current_layout(ctx).body;
    // The band goes under the rows, so it must be drawn before them. At scale 1 a body 500 high
    // gets a band of 422, and one shorter than the strip gets none instead of a negative height.
    const int32_t band = std::max(0, body.h - unit_to_i32(ctx, Unit(bottom_strip)));
    draw_rect(ctx, {body.x, body.y, body.w, band}, ctx.style.color(Color_Id::Background3));

    // 650 pixels wide, narrower where the program's window is.
    const int32_t column = std::min(unit_to_i32(ctx, Unit(650)), std::max(1, content_room(ctx, window_options)[0]));
    layout(ctx, {Unit(-column)}, {Unit(Size_Id::Height)}, true);
    layout_begin_column(ctx, Unit(), Unit());
    count_row(ctx, config);
    check_row(ctx, "Randomize first variation", "###randomize_first", config.randomize_first);
    vertical_gap(ctx, 10);
    check_row(ctx, "Save project copies", "###save_project_copies", config.save_project_copies);
    if (config.save_project_copies) copy_rows(ctx, view, templates);
    vertical_gap(ctx, 10);
    node_list(ctx, view.graph, config);
    vertical_gap(ctx, 40);
    bottom_row(ctx, view, window);
    layout_end_column(ctx);
    end_window(ctx);
}

}  // namespace pyrelith
