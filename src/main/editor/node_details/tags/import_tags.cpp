/*
 * Draws the Import node's rows and carries their edits back to the node. The file row is where a
 * model enters: a path accepted by the file box goes through import_node_reimport, which starts
 * the import or records why the path was refused, and the status text is made from that record.
 * Each row asks import_model_info for the current state by itself, and the rows after the file row
 * draw nothing until a model is loaded. The rows for animations and pins write the user's choice
 * into the node, while the playback row just reads it.
 */
#include "main/editor/node_details/tags/import_tags.hpp"

#include "main/editor/editor_operations.hpp"
#include "main/editor/node_details/parameters_options.hpp"
#include "main/editor/node_details/tags/file_browse.hpp"
#include "main/editor/node_details/tags/node_selector.hpp"
#include "main/project/preferences.hpp"
#include "main/editor/viewport/gpu_previews.hpp"
#include "main/project/project.hpp"
#include "main/project/text_owners.hpp"
#include "nodes/node_import.hpp"
#include "qio/qio.hpp"
#include "qui/context.hpp"
#include "qui/layout.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/graphs.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace pyrelith::node_details {

using qui::Unit;

// For `"/m/a.obj": the file is empty` the closing quote is at index 9, so 12 characters go and the
// result is "The file is empty". An error without such a prefix is kept whole.
std::string import_status_text(std::string_view error) {
    if (error.empty()) return "Unsupported file";
    // The reasons name the file first ("\"path\": why"); the row names it already.
    if (error.front() == '"') {
        const size_t end = error.find("\": ", 1);
        if (end != std::string_view::npos) error.remove_prefix(end + 3);
    }
    std::string out(error);
    // Changes an ASCII lower-case letter and nothing else, so a reason that starts with a
    // multi-byte character stays intact. The empty test covers an error that was all prefix.
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
    return out;
}

// Dereferences options.ops and options.files without a check, so callers must have made sure that
// the application parts are there.
void import_node_reimport(const Parameters_Options& options, nodes::Node_Import& node) {
    options.ops->import_file_to_node(node, node.filename);
    // A FIFO or device would block the reader; nothing that is not a
    // regular file is handed to it, and the node says what the path is.
    if (!node.filename.empty() && !path_is_regular_file(*options.files, node.filename)) {
        // Set after import_file_to_node, so that nothing the call does to these fields can hide
        // the refusal. An empty filename is not refused here.
        node.failed = true;
        const std::string_view kind = qio::not_a_file(*options.files, node.filename);
        node.error = kind.empty() ? std::string("the file does not exist") : fmt::format("it is {}, not a file", kind);
    }
}

namespace {

const std::vector<qio::File_Filter>& mesh_filters() {
    // Built once and kept for the whole run, because the file box receives the filters as a span
    // that does not own them.
    static const std::vector<qio::File_Filter> filters = {
        {"Animated Mesh Files", {"fbx", "abc", "obj"}},
        {"FBX", {"fbx"}},
        {"Alembic", {"abc"}},
        {"Wavefront OBJ", {"obj"}},
    };
    return filters;
}

// One pin choice of "#control": ticks from `indices`, then a pin added for a
// newly ticked entry (at the end) and the pin of an unticked one removed.
// Entries of `indices` naming no bone (mesh) of the model are left alone.
template <class Add, class Remove>
void pin_choice(qui::Context& ctx, nodes::Node_Import& node, std::string_view id, std::string_view label,
                size_t count, Import_Model_Part (*part)(const nodes::Node_Import&, size_t),
                const std::vector<int64_t>& indices, Add add, Remove remove) {
    // Kept between calls to reuse its memory; it is cleared and refilled below, so no tick carries
    // over from another node.
    static std::vector<Node_Selector_Item> items;
    // node_selector keeps its search text under the current id, so this push gives the bone list
    // and the mesh list separate searches.
    qui::push_id_string(ctx, id);
    parameter_label(ctx, label);
    items.clear();
    for (size_t k = 0; k < count; ++k) {
        const std::string_view name = part(node, k).name;
        const bool pinned = std::find(indices.begin(), indices.end(), int64_t(k)) != indices.end();
        items.push_back({name.empty() ? std::string_view("(unnamed)") : name, pinned});
    }
    node_selector(ctx, items);
    for (size_t k = 0; k < count; ++k) {
        // Searched again for each entry, because `indices` refers to the node's own list and an
        // add or remove earlier in this loop can have shifted the positions.
        const auto found = std::find(indices.begin(), indices.end(), int64_t(k));
        if (items[k].selected && found == indices.end()) {
            add(node, int64_t(k), part(node, k).name);
        } else if (!items[k].selected && found != indices.end()) {
            // Passes the position in `indices`, not the number of the bone or mesh: with indices
            // {4, 1}, unticking entry 1 removes position 1, and unticking entry 4 removes position
            // 0.
            remove(node, size_t(found - indices.begin()));
        }
    }
    qui::pop_id(ctx);
}

}  // namespace

void import_file_row(qui::Context& ctx, Parameters_Options* options, nodes::Node_Import& node) {
    parameter_label(ctx, "Filepath");
    qui::layout(ctx, {Unit(448)}, {}, false);
    // Options may be null or lack the operations; the preferences and files are used only behind
    // this test.
    const bool application = options && options->ops;
    if (application) {
        const std::string start = dialog_start_directory(options->preferences->last_directories,
                                                         Last_Directory_Type::Animation,
                                                         options->project ? options->project->path : "");
        qui::Widget_Result r = 0;
        {
            // The braces end the owner scope right after the file box, so the widgets that follow
            // are not drawn under it.
            const qui::Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Import_Path), node.id);
            r = ui_file_browse_open(ctx, *options->files, node.filename, "Open Mesh", mesh_filters(), start);
        }
        if (r & qui::CHANGED) {
            // A mistyped path does not replace the remembered folder, but it is still passed to
            // import_node_reimport so that the node reports the failure.
            if (path_is_regular_file(*options->files, node.filename))
                set_last_directory(options->preferences->last_directories, Last_Directory_Type::Animation,
                                   node.filename, *options->files);
            import_node_reimport(*options, node);
        }
    } else {
        // Uses up the cell the file box would have taken, so the rows below keep their place.
        qui::layout_next(ctx);
    }

    // Read after a possible reimport, so the status below describes the path just chosen.
    const Import_Model_Info asset = import_model_info(node);
    if (!asset.loaded) {
        if (node.failed) {
            parameter_label(ctx, "Status");
            qui::push_color(ctx, qui::Color_Id::Text, ctx.style.color(qui::Color_Id::Text_Dim));
            qui::text(ctx, import_status_text(node.error));
            qui::pop_color(ctx);
            // The whole reason with the path, as far as a tooltip can hold it.
            if (!node.error.empty()) qui::tooltip_text(ctx, qui::utf8_prefix(node.error, 4096));
        }
        return;
    }
    if (asset.processing) {
        parameter_label(ctx, "Status");
        qui::infinite_loader(ctx, "Processing ...");
        return;
    }
    skip_label_space(ctx);
    qui::layout(ctx, {Unit(85)}, {}, false);
    // The button call stands before `application` in the condition so that the button is drawn
    // even when a click has no effect.
    if ((qui::button(ctx, "Reimport", {}, 0x8001) & qui::LEFT_CLICK) && application)
        import_node_reimport(*options, node);
}

void import_animations_row(qui::Context& ctx, nodes::Node_Import& node) {
    const Import_Model_Info asset = import_model_info(node);
    if (!asset.loaded || asset.animations.empty()) return;
    // The loop adds one entry per clip, blank where a clip has no name, so a dropdown position is
    // also the clip index.
    static std::vector<std::string_view> names;
    names.clear();
    for (size_t i = 0; i < asset.animations.size(); ++i)
        names.push_back(i < asset.animation_names.size() ? std::string_view(asset.animation_names[i])
                                                         : std::string_view());
    parameter_label(ctx, "Animations");
    qui::layout(ctx, {Unit(448)}, {}, false);
    // An out-of-range index is shown as the nearest clip (7 with three clips shows 2), and the
    // node keeps its value until the user picks another. The early return for an empty list keeps
    // the upper bound from being -1.
    int64_t selected = std::clamp<int64_t>(node.animation_index, 0, int64_t(names.size()) - 1);
    if (qui::dropdown(ctx, "Animations", selected, names, 0x8000) & qui::CHANGED) node.animation_index = selected;
}

void import_playback_info_row(qui::Context& ctx, const nodes::Node_Import& node, double play_position) {
    const Import_Model_Info asset = import_model_info(node);
    if (!asset.loaded || asset.current_animation < 0 || asset.animations.empty()) return;
    const nodes::Animation_Clip& clip =
        asset.animations[size_t(std::min<int64_t>(asset.current_animation, int64_t(asset.animations.size()) - 1))];
    // Uses the node's loop, rate and offset settings, whereas the other three rows show the clip's
    // own values.
    const nodes::Animation_Keys keys = nodes::compute_animation_interpolation(
        node.loop_animation, node.override_fps, &clip, play_position, float(node.fps), float(node.frame_offset),
        float(node.duration_offset));
    // Key 12 with a blend of 0.25 is shown as frame 12.25.
    const float frame = float(keys.key0) + keys.blend;
    const std::string rows[][2] = {
        {"Frame", fmt::format("{}", frame)},
        {"Original FPS", fmt::format("{}", clip.frame_rate)},
        {"Frame count", fmt::format("{}", clip.frame_count)},
        {"Duration", fmt::format("{}", clip.duration)},
    };
    for (const auto& row : rows) {
        parameter_label(ctx, row[0]);
        qui::text(ctx, row[1], qui::Font_Id::Font);
    }
}

void import_control_row(qui::Context& ctx, nodes::Node_Import& node) {
    const Import_Model_Info asset = import_model_info(node);
    if (!asset.loaded) return;
    pin_choice(ctx, node, "#bones", "Bones", asset.bone_count, import_model_bone, node.bone_indices,
               nodes::node_import_add_bone_pin, nodes::node_import_remove_bone_pin);
    pin_choice(ctx, node, "#meshes", "Meshes", asset.mesh_count, import_model_mesh, node.mesh_indices,
               nodes::node_import_add_mesh_pin, nodes::node_import_remove_mesh_pin);
}

void import_scale_and_center_row(qui::Context& ctx, nodes::Node_Import& node) {
    const Import_Model_Info asset = import_model_info(node);
    if (!asset.loaded || !asset.has_model || !asset.model_uploaded) return;
    skip_label_space(ctx);
    qui::layout(ctx, {Unit(160), Unit(95)}, {}, false);
    // Both results are stored before use so that both buttons are drawn; import_model_fit then
    // runs on every frame that gets here, with two false flags when nothing was clicked.
    const bool fit = (qui::button(ctx, "Scale and center to fit", {}, 0x8001) & qui::LEFT_CLICK) != 0;
    const bool pivot = (qui::button(ctx, "Auto pivot", {}, 0x8001) & qui::LEFT_CLICK) != 0;
    import_model_fit(node, fit, pivot);
}

}  // namespace pyrelith::node_details
