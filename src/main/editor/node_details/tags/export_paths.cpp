/*
 * Draws the output-path controls of the three export node types and writes what the user picks
 * straight into the node. Public overloads, one per node type, forward to shared templates, where
 * overload resolution and if constexpr supply the differences between types. A draw pass builds
 * the template list for the directory box, then a second list for the file-name box, and computes
 * the preview after the box and selector have had their chance to change the node. Path expansion
 * is left to the editor operations object, which both the preview and the Open Folder button call.
 * The export button hands its interaction bits back to the caller.
 */
#include "main/editor/node_details/tags/export_paths.hpp"

#include "graph/node.hpp"
#include "graph/parameters.hpp"
#include "main/project/project.hpp"
#include "main/editor/editor_operations.hpp"
#include "main/editor/node_details/parameters_options.hpp"
#include "main/project/preferences.hpp"
#include "main/project/text_owners.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"
#include "qio/dialog.hpp"
#include "qio/qio.hpp"
#include "qui/context.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <optional>

namespace pyrelith::node_details {

using nodes::Node_Export_Particles;
using nodes::Node_Export_VDB;
using nodes::Node_Render;
using qui::Unit;

namespace {

// The EXR type counts only while the file type is Exr: a node set to .png keeps its stored
// exr_type, but is not multi-layer here.
bool multi_layer(const Node_Render& node) {
    return node.file_type == nodes::Exported_Image_File_Type::Exr && node.exr_type != nodes::EXR_Type::Single_Layer;
}

// What differs between the three export node types.
Last_Directory_Type directory_kind(const Node_Render&) { return Last_Directory_Type::Export_Image; }
Last_Directory_Type directory_kind(const Node_Export_VDB&) { return Last_Directory_Type::Export_Vdb; }
Last_Directory_Type directory_kind(const Node_Export_Particles&) { return Last_Directory_Type::Export_Particles; }

// A Render node numbers its files in Sequence mode alone; a node of another type passes without a
// look at its settings.
bool has_frame_numbers(const graph::Node& node) {
    if (const auto* render = graph::node_cast<Node_Render>(&node))
        return render->export_mode == nodes::Export_Image_Mode::Sequence;
    return true;
}

// The name "$(name)" stands for in a Render node's first file.
std::string first_destination_name(const Node_Render& node) {
    // An empty row list must be caught first, since front() on an empty container is undefined.
    return node.rows.empty() ? std::string("Render All") : node.rows.front()->dst.name;
}

// A null project and one without a path both give "Untitled". The name is cut at the first dot,
// not the last, so "shot.v2.ext" gives "shot"; without a dot, find returns npos and substr keeps
// the whole name.
std::string project_short_name(qio::Context& files, const Project* project) {
    if (!project || project->path.empty()) return "Untitled";
    const std::string base = qio::path_basename(files, project->path);
    return base.substr(0, base.find('.'));
}

// The label row "Directory" with its folder chooser, then the box.
template <class Node>
void directory_row(qui::Context& ctx, const Parameters_Options& options, Node& node,
                   std::span<const qui::Text_Template> templates) {
    // The label with the folder button beside it in the label cells, the
    // cycler's among them: the word keeps its letters beside the button.
    qui::layout(ctx, {Unit(14), Unit(-tag_label_width(ctx)), Unit(4), Unit(418)}, {}, true);
    // Merges the margin, label and gap cells, so that the column opened next holds both the word
    // and the folder button.
    qui::layout_span(ctx, 3);
    qui::layout_begin_column(ctx, Unit(), Unit());
    qui::layout(ctx, {Unit(0), Unit(24)}, {}, true);
    qui::label_dotted(ctx, "Directory");
    if (qui::button(ctx, "##choose_directory", "open_finder", qui::NO_BACKGROUND | qui::HAND_CURSOR) &
        qui::SUBMITTED) {
        // The node's own directory text wins when there is any; the last directory used for this
        // kind of export and the project's path come into play when it is empty.
        const std::string start = !node.directory.empty()
                                      ? node.directory
                                      : dialog_start_directory(options.preferences->last_directories,
                                                               directory_kind(node),
                                                               options.project ? options.project->path : "");
        // A dialog closed without a choice returns no value, and then both the node and the
        // remembered directory stay as they were.
        if (std::optional<std::string> chosen = qio::open_folder_dialog(*options.files, start)) {
            node.directory = *chosen;
            set_last_directory(options.preferences->last_directories, directory_kind(node), *chosen, *options.files);
        }
    }
    qui::layout_end_column(ctx);
    qui::layout(ctx, {Unit(400), Unit(64)}, {}, false);
    // The owner pairs the field kind with the node id, so the directory boxes of two nodes, or the
    // two path boxes of one node, are told apart. It must be alive while the text box is drawn.
    const qui::Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Export_Directory), node.id);
    qui::textbox_with_templates(ctx, node.directory, "Directory", templates);
}

// A label in the merged label cells of the current row, dim and right-aligned.
void row_label(qui::Context& ctx, std::string_view text) {
    // Consumes the margin cell, then merges the label and gap cells. The current row must
    // therefore begin with those three, as file_name_row_layout sets it up, and the next widget
    // lands in the fourth cell.
    qui::layout_next(ctx);
    qui::layout_span(ctx, 2);
    const qui::Rect cell = qui::layout_next(ctx);
    qui::draw_widget_text_color(ctx, cell, text, ctx.style.color(qui::Color_Id::Text_Dim), qui::Font_Id::Font,
                                qui::ALIGN_RIGHT);
}

void file_name_row_layout(qui::Context& ctx) {
    qui::layout(ctx, {Unit(14), Unit(-tag_label_width(ctx)), Unit(4), Unit(240), Unit(64), Unit(qui::Size_Id::Height), Unit(120)}, {},
                true);
}

// A dropdown over an enumeration field of the Render node; applies the
// default-name rule when it changes the field.
template <class Enum>
void render_enum_dropdown(qui::Context& ctx, Node_Render& node, Enum& field, std::string_view label,
                          std::span<const std::string_view> items) {
    // Must be read before the assignment below, because field refers to a member of this same node
    // and multi_layer reads that member.
    const bool multi_before = multi_layer(node);
    int64_t selected = static_cast<int64_t>(field);
    if (!(qui::dropdown(ctx, label, selected, items, qui::HAND_CURSOR) & qui::CHANGED)) return;
    // Guards the cast: with three items, -1 or 3 leaves the field untouched.
    if (selected < 0 || selected >= int64_t(items.size())) return;
    field = static_cast<Enum>(selected);
    follow_default_filename(node.filename, multi_before, multi_layer(node));
}

// The dropdown index is cast directly to the enumeration and back, so the order of both lists has
// to match the enumerators' numeric values.
constexpr std::string_view file_type_items[] = {".png", ".tga", ".exr"};
constexpr std::string_view exr_type_items[] = {"Single Layer", "Multi Layer", "Multi Part"};

template <class Node>
void file_name_row(qui::Context& ctx, const Parameters_Options& options, Node& node,
                   std::span<const qui::Text_Template> templates) {
    file_name_row_layout(ctx);
    row_label(ctx, "Filename");
    {
        // The braces end the owner scope right after the text box, keeping the selectors that
        // follow out of it.
        const qui::Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Export_Filename), node.id);
        qui::textbox_with_templates(ctx, node.filename, "Filename", templates);
    }
    if constexpr (std::is_same_v<Node, Node_Render>) {
        render_enum_dropdown(ctx, node, node.file_type, "#file_type", file_type_items);
    } else {
        qui::layout(ctx, {Unit(qui::Size_Id::Height), Unit(120)}, {}, false);
    }
    const std::string preview = export_path_preview(options, node);
    if (!preview.empty()) {
        // Peeking leaves the cell unconsumed, so the room can be measured before deciding which
        // row the icon goes in. Without a clip rectangle, the visible end is set exactly 120 units
        // past the icon, which passes the test below and keeps the preview beside the file name.
        // At one pixel per unit, an icon ending at 524 and a clip edge at 600 leave 76, so the
        // preview moves to its own row.
        qui::Rect icon_cell = qui::layout_peek(ctx);
        const int32_t visible_end = ctx.clip_stack.empty() ? icon_cell.x + icon_cell.w + qui::unit_to_i32(ctx, Unit(120))
                                                           : ctx.clip_stack.back().x + ctx.clip_stack.back().w;
        const int32_t pad = ctx.style.size(qui::Size_Id::Padding_X);
        // Beside the file name when the panel shows room for the icon and a
        // few words of it, else on a row of its own under the box.
        if (visible_end - (icon_cell.x + icon_cell.w) < qui::unit_to_i32(ctx, Unit(120))) {
            qui::layout(ctx, {Unit(14), Unit(-tag_label_width(ctx)), Unit(4), Unit(qui::Size_Id::Height), Unit(0)}, {}, true);
            // Skips the margin and the merged label cells, leaving the icon cell next, as it would
            // be on the file-name row.
            qui::layout_next(ctx);
            qui::layout_span(ctx, 2);
            qui::layout_next(ctx);
        }
        icon_cell = qui::layout_next(ctx);
        qui::draw_widget_icon(ctx, 0, icon_cell, "info", 0);
        if (qui::is_mouse_over(ctx, icon_cell)) qui::tooltip_text(ctx, "Example of resultant export filename");
        qui::Rect cell = qui::layout_next(ctx);
        // The text runs to the visible edge instead of its cell's width: with the edge at 800,
        // padding 8 and the cell at 548, it gets 244. The clamp prevents a negative width when the
        // cell starts beyond the edge.
        cell.w = std::max(0, visible_end - pad - cell.x);
        // Padding is already taken off the width above, from the value read before this push. The
        // pop after the text restores the style for later widgets.
        qui::push_size(ctx, qui::Size_Id::Padding_X, Unit(0));
        qui::draw_widget_text_color(ctx, cell, preview, ctx.style.color(qui::Color_Id::Text_Dim), qui::Font_Id::Font,
                                    0);
        qui::pop_size(ctx);
    }
    if constexpr (std::is_same_v<Node, Node_Render>) {
        // Tested after the file-type dropdown has run, so picking .exr brings up this row in the
        // same pass.
        if (node.file_type == nodes::Exported_Image_File_Type::Exr) {
            file_name_row_layout(ctx);
            row_label(ctx, "EXR Type");
            render_enum_dropdown(ctx, node, node.exr_type, "#exr_type", exr_type_items);
        }
    }
}

template <class Node>
void export_filepath(qui::Context& ctx, const Parameters_Options& options, Node& node) {
    // Frame-number entries are left out for the directory box and requested for the file-name box,
    // hence two lists.
    std::vector<qui::Text_Template> templates = export_path_templates(options, node, false);
    directory_row(ctx, options, node, templates);
    templates = export_path_templates(options, node, true);
    file_name_row(ctx, options, node, templates);
}

template <class Node>
qui::Widget_Result export_now_button(qui::Context& ctx, const Parameters_Options& options, Node& node) {
    qui::layout_begin_column(ctx, Unit(), Unit());
    qui::layout(ctx, {Unit(144), Unit(90)}, {}, true);
    // Exporting needs both a directory and a file name, while Open Folder below is enabled by the
    // directory alone.
    const bool ready = !node.directory.empty() && !node.filename.empty();
    const qui::Widget_Result result =
        qui::button_accent(ctx, "Export Now", {}, qui::ALIGN_CENTER | qui::HAND_CURSOR | (ready ? 0 : qui::DISABLED));
    const qui::Widget_Flags open_flags =
        qui::ALIGN_CENTER | qui::HAND_CURSOR | (node.directory.empty() ? qui::DISABLED : 0);
    if (qui::button_dim(ctx, "Open Folder", open_flags) & qui::SUBMITTED) {
        // The expanded folder (variables substituted), not the raw text. The
        // opener only ever gets an existing folder as one absolute argument.
        const std::string path = options.ops->export_node_filename(node, 0, 0);
        if (!path.empty()) qui::open_dir_in_file_explorer(*options.files, qio::path_dirname(*options.files, path));
    }
    qui::layout_end_column(ctx);
    return result;
}

}  // namespace

std::string_view export_default_filename(bool multi) { return multi ? "$(project)" : "$(project)_$(safename)"; }

// The comparison is exact. Going from .png to a multi-layer EXR turns "$(project)_$(safename)"
// into "$(project)", while "$(project)_v2" stays as it is.
void follow_default_filename(std::string& filename, bool multi_before, bool multi_after) {
    if (filename == export_default_filename(multi_before)) filename = std::string(export_default_filename(multi_after));
}

std::vector<qui::Text_Template> export_path_templates(const Parameters_Options& options, const graph::Node& node,
                                                      bool file_name_box) {
    const Project* project = options.project;
    std::vector<qui::Text_Template> list;
    list.push_back({"$(project)", "$(project)", project_short_name(*options.files, project)});
    list.push_back({"$(projectdir)", "$(projectdir)",
                    project_directory(*options.files, project ? std::string_view(project->path) : std::string_view())});
    list.push_back({"$(variation)", "$(variation)", "1, 2, 3"});
    list.push_back({"$(date)", "$(date)", date_string(std::time(nullptr))});
    if (const auto* render = graph::node_cast<Node_Render>(&node)) {
        // A multi-layer or multi-part file is not offered the per-destination names, in line with
        // its default file name, which has none.
        if (!multi_layer(*render)) {
            const std::string name = first_destination_name(*render);
            list.push_back({"$(name)", "$(name)", fmt::format("eg. {}", name)});
            list.push_back({"$(safename)", "$(safename)", fmt::format("eg. {}", graph::safe_name(name))});
        }
        if (render->export_mode == nodes::Export_Image_Mode::Flipbook) {
            const auto& cr = render->sizes.flipbook_col_row;
            // Columns and rows are rounded to whole numbers for the example text: 7.6 and 4 show
            // as "8x4".
            list.push_back({"$(colrow)", "$(colrow)",
                            fmt::format("{}x{}", int64_t(std::round(cr[0].value)), int64_t(std::round(cr[1].value)))});
        }
    }
    if (file_name_box && has_frame_numbers(node)) {
        // The number of # signs in the second string is the minimum digit count, zero-padded:
        // "###" turns frame 1 into 001.
        list.push_back({"####a", "#", "1, 2, 3"});
        list.push_back({"#####b", "##", "01, 02, 03"});
        list.push_back({"######c", "###", "001, 002, 003"});
        list.push_back({"#######d", "####", "0001, 0002, 0003"});
    }
    return list;
}

// The casts decide whether there is something to show and for which frame; expansion happens in
// the final call. An empty directory does not stop the preview here, unlike an empty file name.
std::string export_path_preview(const Parameters_Options& options, const graph::Node& node) {
    int64_t frame = 1;
    if (const auto* render = graph::node_cast<Node_Render>(&node)) {
        if (render->filename.empty() || render->rows.empty()) return {};
    } else if (const auto* vdb = graph::node_cast<Node_Export_VDB>(&node)) {
        if (vdb->filename.empty()) return {};
    } else if (const auto* particles = graph::node_cast<Node_Export_Particles>(&node)) {
        if (particles->filename.empty()) return {};
        // A single-file cache has no frame to show, so -1 is passed in place of a frame number.
        if (particles->single_file) frame = -1;
    } else {
        return {};
    }
    // The whole path: a name cut down to its last component would hide the
    // folders a template or variable put in front of it.
    return options.ops->export_node_filename(node, frame, 0);
}

// The templates are local to this source file, so these overloads are the way in from outside. A
// further export node type needs its own overload here and for the button row, a directory_kind,
// and a branch in export_path_preview, without which its preview stays empty.
void ui_parameters_export_filepath(qui::Context& ctx, const Parameters_Options& options, Node_Render& node) {
    export_filepath(ctx, options, node);
}
void ui_parameters_export_filepath(qui::Context& ctx, const Parameters_Options& options, Node_Export_VDB& node) {
    export_filepath(ctx, options, node);
}
void ui_parameters_export_filepath(qui::Context& ctx, const Parameters_Options& options, Node_Export_Particles& node) {
    export_filepath(ctx, options, node);
}

qui::Widget_Result ui_parameters_export_now_button(qui::Context& ctx, const Parameters_Options& options,
                                                   Node_Render& node) {
    return export_now_button(ctx, options, node);
}
qui::Widget_Result ui_parameters_export_now_button(qui::Context& ctx, const Parameters_Options& options,
                                                   Node_Export_VDB& node) {
    return export_now_button(ctx, options, node);
}
qui::Widget_Result ui_parameters_export_now_button(qui::Context& ctx, const Parameters_Options& options,
                                                   Node_Export_Particles& node) {
    return export_now_button(ctx, options, node);
}

}  // namespace pyrelith::node_details
