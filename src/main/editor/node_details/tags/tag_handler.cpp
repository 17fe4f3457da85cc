/*
 * Turns the tags a node type lists among its parameters, strings such as "#loop_bounds", into rows
 * of the Node Details panel. ui_parameters_param_tag is the way in: parameter_tag gets the first
 * try, then tag_row looks the tag up in tables chosen by the node's type, and draw_row switches on
 * the Tag_Row it finds. Because the table already fixes the node type, draw_row casts the node
 * without checking it again, so tables and casts must agree. Rows are redrawn from current values
 * and write edits straight into the node; loop bounds and camera activation also change the
 * project.
 */
#include "main/editor/node_details/tags/tag_handler.hpp"

#include "graph/color_nodes.hpp"
#include "graph/node.hpp"
#include "graph/parameters.hpp"
#include "main/editor/node_details/parameter_row.hpp"
#include "main/editor/node_details/tags/parameter_tag.hpp"
#include "main/editor/node_details/tags/signal_tags.hpp"
#include "main/editor/node_details/tags/color_gradient_editor.hpp"
#include "main/editor/node_details/tags/color_ramps.hpp"
#include "main/editor/node_details/tags/export_paths.hpp"
#include "main/editor/node_details/tags/histograms.hpp"
#include "main/editor/node_details/tags/import_tags.hpp"
#include "main/editor/node_details/tags/life_curve_rows.hpp"
#include "main/editor/node_details/tags/node_selector.hpp"
#include "main/editor/node_details/tags/ui_parameters_render_node.hpp"
#include "main/editor/node_details/tags/vector_field_tags.hpp"
#include "main/editor/node_details/tags/small_rows.hpp"
#include "main/editor/editor_operations.hpp"
#include "main/project/project.hpp"
#include "main/project/project_edits.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/tooltips.hpp"

#include <cmath>
#include <limits>
#include <span>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

// One line of a lookup table. The view points at a string literal, so the tables can be constexpr
// and need no set-up at start.
struct Tag_Entry {
    std::string_view tag;
    Tag_Row row;
};

// Shared by the node types in has_inherit_tags. tag_row searches this table before the type's own
// one, so an entry with the same text in an own table would never be reached for those types.
constexpr Tag_Entry inherit_tags[] = {
    {"#position_inherit", Tag_Row::Position_Inherit},
    {"#rotation_inherit", Tag_Row::Rotation_Inherit},
    {"#scale_inherit", Tag_Row::Scale_Inherit},
};

// Rows listed here are drawn with the node cast to Node_Simulation. Putting one of them into
// another type's table would make that cast invalid.
constexpr Tag_Entry simulation_tags[] = {
    {"#current_size", Tag_Row::Current_Size},
    {"#apply_new_resolution", Tag_Row::Apply_New_Resolution},
    {"#loop_bounds", Tag_Row::Loop_Bounds},
    {"#projection_controls_quality", Tag_Row::Projection_Quality},
};
// Filepath and Export_Now also appear in the two export tables below. Their row functions
// therefore take a plain graph::Node and find the concrete type themselves, unlike Capture_Types
// and Flipbook_Col_Row, which are cast to Node_Render at once.
constexpr Tag_Entry render_tags[] = {
    {"#capture_types", Tag_Row::Capture_Types},
    {"#flipbook_col_row", Tag_Row::Flipbook_Col_Row},
    {"#filepath", Tag_Row::Filepath},
    {"#export_now", Tag_Row::Export_Now},
};
// "#fuel_histogram" is also a tag of the shading node but leads to another row there, because the
// range comes from a different node type. The order of entries here doesn't matter; the order of
// the histogram enumerators does, see draw_row.
constexpr Tag_Entry export_vdb_tags[] = {
    {"#filepath", Tag_Row::Filepath},
    {"#export_now", Tag_Row::Export_Now},
    {"#density_histogram", Tag_Row::Density_Histogram},
    {"#temperature_histogram", Tag_Row::Temperature_Histogram},
    {"#fuel_histogram", Tag_Row::Fuel_Histogram},
    {"#flames_histogram", Tag_Row::Flames_Histogram},
};
constexpr Tag_Entry export_particles_tags[] = {
    {"#filepath", Tag_Row::Filepath},
    {"#export_now", Tag_Row::Export_Now},
};
// "#import_file" means the backplate box on a camera and the Import_File row on an import node.
// The same text can serve both because only the table of the node's own type is searched.
constexpr Tag_Entry camera_tags[] = {
    {"#camera_activate_and_copy", Tag_Row::Camera_Activate_And_Copy},
    {"#import_file", Tag_Row::Backplate_File},
    {"#set_resolution_from_backplate", Tag_Row::Set_Resolution_From_Backplate},
};
constexpr Tag_Entry import_tags[] = {
    {"#import_file", Tag_Row::Import_File},
    {"#animations", Tag_Row::Animations},
    {"#playback_info", Tag_Row::Playback_Info},
    {"#control", Tag_Row::Control},
    {"#mask0", Tag_Row::Mask0},
    {"#mask1", Tag_Row::Mask1},
    {"#mask2", Tag_Row::Mask2},
    {"#mask3", Tag_Row::Mask3},
    {"#scale_and_center_to_fit_and_auto_pivot", Tag_Row::Scale_And_Center},
};
constexpr Tag_Entry vector_field_tags[] = {
    {"#open_file", Tag_Row::Vector_Field_Open_File},
    {"#vf_stats", Tag_Row::Vector_Field_Stats},
};
constexpr Tag_Entry shape_particles_tags[] = {
    {"#size_scale_life", Tag_Row::Size_Scale_Life},
    {"#advection_scale_life", Tag_Row::Advection_Scale_Life},
    {"#tightness_scale_life", Tag_Row::Tightness_Scale_Life},
    {"#drag_scale_life", Tag_Row::Drag_Scale_Life},
    {"#chaos_scale_life", Tag_Row::Chaos_Scale_Life},
};
constexpr Tag_Entry force_noise_tags[] = {
    {"#noise_force_preview", Tag_Row::Noise_Force_Preview},
};
constexpr Tag_Entry shape_noise_tags[] = {
    {"#noise_preview", Tag_Row::Noise_Preview},
};
// Each slot has its own enumerator, and draw_row gets the modulation index by subtracting the
// first one. The four enumerators must stay consecutive and in slot order.
constexpr Tag_Entry volume_tags[] = {
    {"#noise_preview_0", Tag_Row::Volume_Noise_Preview0},
    {"#noise_preview_1", Tag_Row::Volume_Noise_Preview1},
    {"#noise_preview_2", Tag_Row::Volume_Noise_Preview2},
    {"#noise_preview_3", Tag_Row::Volume_Noise_Preview3},
};
constexpr Tag_Entry shading_tags[] = {
    {"#fuel_histogram", Tag_Row::Shading_Fuel_Histogram},
    {"#smoke_histogram", Tag_Row::Shading_Smoke_Histogram},
    {"#temperature_histogram_for_smoke", Tag_Row::Shading_Temperature_Histogram_Smoke},
    {"#temperature_histogram_for_flames", Tag_Row::Shading_Temperature_Histogram_Flames},
    {"#color_ramp_output_flames", Tag_Row::Color_Ramp_Flames},
    {"#color_ramp_output_smoke", Tag_Row::Color_Ramp_Smoke},
};
constexpr Tag_Entry color_gradient_tags[] = {
    {"#color_gradient", Tag_Row::Color_Gradient},
};

// Linear search for an exact, case-sensitive match; the first hit wins. An unknown tag or an empty
// table gives None, which draw_row treats as nothing to draw.
Tag_Row find(std::span<const Tag_Entry> table, std::string_view tag) {
    for (const Tag_Entry& e : table)
        if (e.tag == tag) return e.row;
    return Tag_Row::None;
}

// The types that inherit a transform from their parent, with the tags they
// list after the three inherit tags.
template <class T>
bool inherit_type(const graph::Node& node) {
    return graph::node_is<T>(&node);
}

// Vector field, shape particles and noise force nodes are also in own_tags, so they answer to both
// sets of tags; the other types here have only the inherit tags. transform_inherit_params does its
// own type check when the row is drawn, so a type added here must be known there too or its row
// stays empty.
bool has_inherit_tags(const graph::Node& node) {
    return inherit_type<nodes::Node_Collider>(node) || inherit_type<nodes::Node_Emitter>(node) ||
           inherit_type<nodes::Node_Force_Line>(node) || inherit_type<nodes::Node_Force_Point>(node) ||
           inherit_type<nodes::Node_Force_Toroidal>(node) || inherit_type<nodes::Node_Force_Vorticles>(node) ||
           inherit_type<nodes::Node_Particles_Emitter>(node) || inherit_type<nodes::Node_Shape_Burst>(node) ||
           inherit_type<nodes::Node_Shape_Primitive>(node) || inherit_type<nodes::Node_Shape_Transform>(node) ||
           inherit_type<nodes::Node_Force_Vector_Field>(node) ||
           inherit_type<nodes::Node_Shape_Particles>(node) || inherit_type<nodes::Node_Force_Noise>(node);
}

// The returned span views one of the constant tables above, so it stays valid after the call. A
// type without a table gives an empty span, and the lookup then ends in None.
std::span<const Tag_Entry> own_tags(const graph::Node& node) {
    using namespace nodes;
    if (graph::node_is<Node_Simulation>(&node)) return simulation_tags;
    if (graph::node_is<Node_Render>(&node)) return render_tags;
    if (graph::node_is<Node_Export_VDB>(&node)) return export_vdb_tags;
    if (graph::node_is<Node_Export_Particles>(&node)) return export_particles_tags;
    if (graph::node_is<Node_Camera>(&node)) return camera_tags;
    if (graph::node_is<Node_Import>(&node)) return import_tags;
    if (graph::node_is<Node_Force_Vector_Field>(&node)) return vector_field_tags;
    if (graph::node_is<Node_Shape_Particles>(&node)) return shape_particles_tags;
    if (graph::node_is<Node_Force_Noise>(&node)) return force_noise_tags;
    if (graph::node_is<Node_Shape_Noise>(&node)) return shape_noise_tags;
    if (graph::node_is<Node_Volume>(&node)) return volume_tags;
    if (graph::node_is<Node_Shading>(&node)) return shading_tags;
    if (graph::node_is<graph::Node_Color_Gradient>(&node)) return color_gradient_tags;
    return {};
}

// ---------------------------------------------------------------- Simulation

constexpr std::string_view requested_resolution_parameters[] = {"requested_num_voxels", "requested_voxel_size",
                                                                "requested_upscaling"};

// Shows the requested size and an apply button only while the request differs from the last one
// recorded. The node keeps a hash of the requested values as its baseline: an edit makes the
// hashes differ and the row appears, and setting the old values back hides it again without a
// click.
void apply_new_resolution(qui::Context& ctx, nodes::Node_Simulation& node) {
    // Only the three parameters named above enter the hash, so edits to other simulation settings
    // don't bring up the button.
    const uint64_t h = graph::hash_parameter_values(node, requested_resolution_parameters);
    // 0 stands for "no baseline yet". The first draw records the request as it is and shows
    // nothing, so a node that was just created or loaded without a hash doesn't offer to apply its
    // own starting values.
    if (node.requested_resolution_hash == 0) {
        node.requested_resolution_hash = h;
        return;
    }
    if (node.requested_resolution_hash == h) return;
    voxel_count_row(ctx, "Requested Size", int64_t(node.requested_upscaling), node.requested_num_voxels);
    qui::layout(ctx, {Unit(14), Unit(-tag_label_width(ctx)), Unit(4), Unit(140), Unit(64)}, {}, true);
    // Steps over the 14, label and 4 cells so that the button lands in the 140 cell, in line with
    // the values of other rows.
    for (int i = 0; i < 3; ++i) qui::layout_next(ctx);
    const bool clicked = (qui::button_attention(ctx, "Apply New Resolution") & qui::LEFT_CLICK) != 0;
    qui::tooltip_text(ctx, "Apply the specified resolution to the simulation");
    // The click was stored before the tooltip call so that the tooltip directly follows its
    // button. Taking the new hash as baseline makes the next draw return at the equality test, and
    // the row disappears although the requested values stay as they are.
    if (clicked) {
        qui::perform_shortcut(ctx, "hard-reset");
        node.should_apply_new_resolution = true;
        node.requested_resolution_hash = h;
    }
}

// The project's loop region is the source, and the node's bounds are a copy in whole steps
// refreshed on each draw. With timestep 60, a region of 0.5 to 2 shows as 30 to 120; editing the
// upper bound to 150 stores 0.5 to 2.5. Without a project the node's own bounds are shown and
// edited, and nothing is written back.
void loop_bounds_row(qui::Context& ctx, Parameters_Options* options, Project* project, nodes::Node_Simulation& node) {
    if (project) {
        const std::array<double, 2> bounds = loop_bounds_from_region(project->settings.loop_region, node.timestep);
        node.loop_bounds.min = bounds[0];
        node.loop_bounds.max = bounds[1];
    }
    // Must be taken after the refresh and before param_row, which edits the node in place. Taken
    // earlier, a changed region would look like a user edit; taken later, a real edit would go
    // unnoticed.
    const graph::Min_Max_Int shown = node.loop_bounds;
    param_row(ctx, options, &node, tag_parameter_index(node, "loop_bounds"), {}, 0);
    // Only an edit writes the region back: a round trip through whole steps
    // every frame would otherwise creep the region onto the step grid.
    if (project && !(node.loop_bounds == shown))
        set_loop_region(*project,
                        loop_region_from_bounds({node.loop_bounds.min, node.loop_bounds.max}, node.timestep));
}

// Exact comparison of the eight values a preset sets. A control added to the presets has to be
// compared here as well, or a node that differs only in that value would still be shown as the
// preset.
bool same_controls(const nodes::Projection_Controls& a, const nodes::Projection_Controls& b) {
    return a.projection_iterations == b.projection_iterations && a.multigrid_iterations == b.multigrid_iterations &&
           a.solve_iterations == b.solve_iterations && a.sor_iterations == b.sor_iterations &&
           a.correction_iterations == b.correction_iterations && a.smooth_omega == b.smooth_omega &&
           a.solve_omega == b.solve_omega && a.sor_omega == b.sor_omega;
}

// Rows pair by index with projection_preset_names, so both lists must keep the same order and
// length. Values are positional and follow the field order of Projection_Controls. The last three
// are the same in each row; the presets differ only in the first five.
constexpr nodes::Projection_Controls projection_presets[] = {
    {{1}, {1}, {24}, {4}, {2}, 120, 170, 180},
    {{1}, {2}, {28}, {8}, {3}, 120, 170, 180},
    {{1}, {3}, {32}, {16}, {4}, 120, 170, 180},
    {{1}, {4}, {36}, {32}, {4}, 120, 170, 180},
};
constexpr std::string_view projection_preset_names[] = {"Fast", "Balanced", "Accurate", "Extreme"};

// The node stores no preset index. The selection is worked out on each draw by comparing values,
// so changing a single control by hand leaves selected at -1, meaning no preset, and changing it
// back selects the preset again.
void projection_quality(qui::Context& ctx, nodes::Node_Simulation& node) {
    parameter_label(ctx, "Projection Quality");
    qui::layout(ctx, {Unit(272)}, {}, false);
    int64_t selected = -1;
    for (size_t i = 0; i < std::size(projection_presets); ++i)
        if (same_controls(node.projection_controls, projection_presets[i])) selected = int64_t(i);
    const auto [result, chosen] = qui::dropdown_preset_index(ctx, selected, projection_preset_names);
    // The range test keeps -1, the value for no preset, from being used as an index. Without a
    // submit or change the node's controls are left alone, so custom values survive being
    // displayed.
    if ((result & (qui::SUBMITTED | qui::CHANGED)) && chosen >= 0 && chosen < int64_t(std::size(projection_presets)))
        node.projection_controls = projection_presets[chosen];
}

// ---------------------------------------------------------------- Camera

void camera_activate_and_copy(qui::Context& ctx, Project* project, nodes::Node_Camera& node) {
    parameter_label(ctx, "Activate / Copy");
    tag_value_cell(ctx, 272, 2);
    qui::begin_hgroup(ctx, 2);
    graph::Node* current = project ? get_current_camera(*project) : nullptr;
    // Both buttons are disabled on the camera that is already current, where activating or copying
    // would do nothing useful, and when there is no project to ask.
    const qui::Widget_Flags flags = 0x8201 | (current == &node || !project ? qui::widget_flags::DISABLED : 0);
    const bool activate = (qui::button(ctx, "Activate", {}, flags) & qui::LEFT_CLICK) != 0;
    qui::tooltip_text(ctx, "Set this camera as the current camera");
    const bool copy = (qui::button(ctx, "Copy From Active", {}, flags) & qui::LEFT_CLICK) != 0;
    qui::tooltip_text(ctx, "Copy the settings from the current camera into this one");
    qui::end_group(ctx);
    // Repeats the condition of the disabled flag, so the code below can rely on a project and on a
    // camera other than the current one, whatever the buttons report.
    if (!project || current == &node) return;
    if (activate) make_camera_current(*project, node.id);
    // `current` was read before the buttons were drawn, so the copy comes from the camera that was
    // active then, even if make_camera_current has just run.
    if (copy) {
        if (const auto* source = graph::node_cast<nodes::Node_Camera>(current)) nodes::copy_camera(node, *source);
    }
}

// ---------------------------------------------------------------- rows

// A labelled histogram of the simulation's `kind` values, low..high drawn
// bright; without an application (tests drawing the panel alone) only the
// label shows.
void histogram_row(qui::Context& ctx, Parameters_Options* options, std::string_view label, int64_t kind, double low,
                   double high) {
    parameter_label(ctx, label);
    if (!options || !options->ops) return;
    ui_histogram(ctx, options->simulator, options->ops->export_running(), kind, low, high);
}

// ---------------------------------------------------------------- Export nodes

// The export node's directory and file-name rows; nothing without an
// application (its folders, project and export live there).
void export_filepath_row(qui::Context& ctx, Parameters_Options* options, graph::Node& node) {
    if (!options || !options->ops) return;
    const Parameters_Options& o = *options;
    // A node has one concrete type, so at most one of these casts succeeds and one set of rows is
    // drawn. A node of any other type draws nothing.
    if (auto* render = graph::node_cast<nodes::Node_Render>(&node)) ui_parameters_export_filepath(ctx, o, *render);
    if (auto* vdb = graph::node_cast<nodes::Node_Export_VDB>(&node)) ui_parameters_export_filepath(ctx, o, *vdb);
    if (auto* p = graph::node_cast<nodes::Node_Export_Particles>(&node)) ui_parameters_export_filepath(ctx, o, *p);
}

// "Export to file": Export Now starts an export of this one node, asking
// before files are overwritten; the start's questions and refusals are its
// own dialogs.
void export_now_row(qui::Context& ctx, Parameters_Options* options, graph::Node& node) {
    parameter_label(ctx, "Export to file");
    if (!options || !options->ops) return;
    const Parameters_Options& o = *options;
    // Stays 0 when none of the casts below matches, so a node that isn't one of these three types
    // falls out at the click test and starts no export.
    qui::Widget_Result result = 0;
    if (auto* render = graph::node_cast<nodes::Node_Render>(&node))
        result = ui_parameters_export_now_button(ctx, o, *render);
    if (auto* vdb = graph::node_cast<nodes::Node_Export_VDB>(&node))
        result = ui_parameters_export_now_button(ctx, o, *vdb);
    if (auto* p = graph::node_cast<nodes::Node_Export_Particles>(&node))
        result = ui_parameters_export_now_button(ctx, o, *p);
    if (!(result & qui::LEFT_CLICK)) return;
    // A start must not run over an export in progress: that one ends first,
    // as a start from the graph does.
    Editor_Operations& ops = *options->ops;
    if (ops.export_running()) ops.cancel_export();
    graph::Node* const list[] = {&node};
    ops.export_nodes(list, false, true, ctx.current_time);
}

// The simulator context the noise previews run their programs on; none
// without an application.
pyrelith_simulator::Context* noise_preview_simulator(Parameters_Options* options) {
    // A set `ops` is taken as the sign that an application is running, as in the other rows. With
    // null, the previews keep their place in the panel but run no program.
    return options && options->ops ? options->simulator : nullptr;
}

// Draws one table row. Rows whose module is not wired yet draw nothing: each
// has its own case so that wiring it is one call here.
void draw_row(qui::Context& ctx, Parameters_Options* options, Project* project, graph::Node& node, Tag_Row row) {
    // The static_casts below are unchecked. They hold because tag_row only returns a row from a
    // table belonging to the node's type, so calling this with a row obtained any other way is
    // undefined behaviour. There is no default case, which lets a compiler warn when a new Tag_Row
    // has none.
    switch (row) {
        case Tag_Row::None: return;
        // Reads the values in force, `upscaling` and `num_voxels`; the row in apply_new_resolution
        // reads their requested_ counterparts. The two sizes can therefore differ until the
        // request is applied.
        case Tag_Row::Current_Size: {
            const auto& sim = static_cast<nodes::Node_Simulation&>(node);
            voxel_count_row(ctx, "Current Size", int64_t(sim.upscaling), sim.num_voxels);
            return;
        }
        case Tag_Row::Apply_New_Resolution:
            apply_new_resolution(ctx, static_cast<nodes::Node_Simulation&>(node));
            return;
        case Tag_Row::Loop_Bounds:
            loop_bounds_row(ctx, options, project, static_cast<nodes::Node_Simulation&>(node));
            return;
        case Tag_Row::Projection_Quality: projection_quality(ctx, static_cast<nodes::Node_Simulation&>(node)); return;
        case Tag_Row::Capture_Types:
            ui_parameters_export_image_capture_types(ctx, static_cast<nodes::Node_Render&>(node), options);
            return;
        case Tag_Row::Flipbook_Col_Row:
            ui_parameters_flipbook_col_row(ctx, static_cast<nodes::Node_Render&>(node), options);
            return;
        case Tag_Row::Filepath: export_filepath_row(ctx, options, node); return;
        case Tag_Row::Export_Now: export_now_row(ctx, options, node); return;
        case Tag_Row::Density_Histogram:
        case Tag_Row::Temperature_Histogram:
        case Tag_Row::Fuel_Histogram:
        case Tag_Row::Flames_Histogram: {
            const auto& vdb = static_cast<nodes::Node_Export_VDB&>(node);
            // Distance from the first histogram enumerator: density 0, temperature 1, fuel 2,
            // flames 3. The same number selects the label, the range and the values to plot, so
            // the enumerators must be consecutive and in the order of both arrays. Fuel_Histogram,
            // for example, gives 2 and so "Fuel Histogram" with fuel_range.
            const int64_t kind = static_cast<int64_t>(row) - static_cast<int64_t>(Tag_Row::Density_Histogram);
            static constexpr std::string_view labels[] = {"Density Histogram", "Temperature Histogram",
                                                          "Fuel Histogram", "Flames Histogram"};
            const graph::Min_Max_Float ranges[] = {vdb.density_range, vdb.temperature_range, vdb.fuel_range,
                                                   vdb.flames_range};
            histogram_row(ctx, options, labels[kind], kind, ranges[kind].min, ranges[kind].max);
            return;
        }
        case Tag_Row::Camera_Activate_And_Copy:
            camera_activate_and_copy(ctx, project, static_cast<nodes::Node_Camera&>(node));
            return;
        case Tag_Row::Backplate_File:
            backplate_file_row(ctx, options, static_cast<nodes::Node_Camera&>(node));
            return;
        case Tag_Row::Set_Resolution_From_Backplate:
            set_resolution_from_backplate_row(ctx, options,
                                              static_cast<nodes::Node_Camera&>(node));
            return;
        case Tag_Row::Import_File:
            import_file_row(ctx, options, static_cast<nodes::Node_Import&>(node));
            return;
        case Tag_Row::Animations: import_animations_row(ctx, static_cast<nodes::Node_Import&>(node)); return;
        case Tag_Row::Playback_Info:
            // Without a project there is no play position, and the row is drawn as if playback
            // stood at 0.
            import_playback_info_row(ctx, static_cast<nodes::Node_Import&>(node), project ? project->play_position : 0);
            return;
        case Tag_Row::Control: import_control_row(ctx, static_cast<nodes::Node_Import&>(node)); return;
        case Tag_Row::Mask0: model_mask(ctx, static_cast<nodes::Node_Import&>(node), 0); return;
        case Tag_Row::Mask1: model_mask(ctx, static_cast<nodes::Node_Import&>(node), 1); return;
        case Tag_Row::Mask2: model_mask(ctx, static_cast<nodes::Node_Import&>(node), 2); return;
        case Tag_Row::Mask3: model_mask(ctx, static_cast<nodes::Node_Import&>(node), 3); return;
        case Tag_Row::Scale_And_Center:
            import_scale_and_center_row(ctx, static_cast<nodes::Node_Import&>(node));
            return;
        // transform_inherit_params chooses its toggles by tag text, so these strings must match
        // inherit_tags letter for letter; a misspelt one would draw nothing. Its result isn't
        // needed because the row is already known to be one of the three.
        case Tag_Row::Position_Inherit: transform_inherit_params(ctx, node, "#position_inherit"); return;
        case Tag_Row::Rotation_Inherit: transform_inherit_params(ctx, node, "#rotation_inherit"); return;
        case Tag_Row::Scale_Inherit: transform_inherit_params(ctx, node, "#scale_inherit"); return;
        case Tag_Row::Vector_Field_Open_File:
            ui_vector_field_open_file(ctx, options,
                                      static_cast<nodes::Node_Force_Vector_Field&>(node));
            return;
        case Tag_Row::Vector_Field_Stats:
            ui_vector_field_stats(ctx, options,
                                  static_cast<nodes::Node_Force_Vector_Field&>(node));
            return;
        case Tag_Row::Size_Scale_Life:
            ui_scale_life_row(ctx, static_cast<nodes::Node_Shape_Particles&>(node), Life_Curve::Size);
            return;
        case Tag_Row::Advection_Scale_Life:
            ui_scale_life_row(ctx, static_cast<nodes::Node_Shape_Particles&>(node), Life_Curve::Advection);
            return;
        case Tag_Row::Tightness_Scale_Life:
            ui_scale_life_row(ctx, static_cast<nodes::Node_Shape_Particles&>(node), Life_Curve::Tightness);
            return;
        case Tag_Row::Drag_Scale_Life:
            ui_scale_life_row(ctx, static_cast<nodes::Node_Shape_Particles&>(node), Life_Curve::Drag);
            return;
        case Tag_Row::Chaos_Scale_Life:
            ui_scale_life_row(ctx, static_cast<nodes::Node_Shape_Particles&>(node), Life_Curve::Chaos);
            return;
        case Tag_Row::Noise_Force_Preview:
            force_noise_preview(ctx, noise_preview_simulator(options), static_cast<nodes::Node_Force_Noise&>(node));
            return;
        case Tag_Row::Noise_Preview:
            shape_noise_preview(ctx, noise_preview_simulator(options), static_cast<nodes::Node_Shape_Noise&>(node));
            return;
        case Tag_Row::Volume_Noise_Preview0:
        case Tag_Row::Volume_Noise_Preview1:
        case Tag_Row::Volume_Noise_Preview2:
        case Tag_Row::Volume_Noise_Preview3: {
            // Volume_Noise_Preview2, for example, gives i = 2 and shows modulations[2]. The index
            // is also passed on, as volume_noise_preview_params takes it as an input.
            const int64_t i = int64_t(row) - int64_t(Tag_Row::Volume_Noise_Preview0);
            noise_preview(ctx, noise_preview_simulator(options), i,
                          static_cast<nodes::Node_Volume&>(node).modulations[size_t(i)]);
            return;
        }
        case Tag_Row::Shading_Fuel_Histogram:
            // The shading node has no remap range to show for fuel, so the bright part runs from 0
            // to the largest double and no finite value can lie above it. Kind 2 is the same fuel
            // histogram the VDB export node shows.
            histogram_row(ctx, options, "Fuel Histogram", 2, 0, std::numeric_limits<double>::max());
            return;
        case Tag_Row::Shading_Smoke_Histogram: {
            const auto& s = static_cast<nodes::Node_Shading&>(node);
            // Kind 0 is what the VDB export node labels "Density Histogram"; here the same values
            // are shown against the smoke remap range.
            histogram_row(ctx, options, "Smoke Histogram", 0, s.smoke_remap_range.min, s.smoke_remap_range.max);
            return;
        }
        case Tag_Row::Shading_Temperature_Histogram_Smoke: {
            const auto& s = static_cast<nodes::Node_Shading&>(node);
            // Both temperature rows of this node plot kind 1. They differ only in the range drawn
            // bright: the smoke's temperature range here, the flames' remap range in the next
            // case.
            histogram_row(ctx, options, "Temperature Histogram", 1, s.smoke_remap_range_temp.min,
                          s.smoke_remap_range_temp.max);
            return;
        }
        case Tag_Row::Shading_Temperature_Histogram_Flames: {
            const auto& s = static_cast<nodes::Node_Shading&>(node);
            histogram_row(ctx, options, "Temperature Histogram", 1, s.flames_remap_range.min, s.flames_remap_range.max);
            return;
        }
        case Tag_Row::Color_Ramp_Flames: {
            const auto& s = static_cast<nodes::Node_Shading&>(node);
            parameter_label(ctx, "Flames ramp preview");
            // The flames ramp has black as its first colour and the node's ramp colour as its
            // second, while the smoke ramp below goes from the dense to the thin smoke colour. The
            // two use different widget ids because one shading node can show both.
            color_ramp(ctx, "color_ramp", {0, 0, 0}, {s.flames_Ramp_color.r, s.flames_Ramp_color.g, s.flames_Ramp_color.b},
                       {s.flames_R_ramp, s.flames_G_ramp, s.flames_B_ramp});
            return;
        }
        case Tag_Row::Color_Ramp_Smoke: {
            const auto& s = static_cast<nodes::Node_Shading&>(node);
            parameter_label(ctx, "Smoke ramp preview");
            color_ramp(ctx, "color_ramp2", {s.color_dense_smoke.r, s.color_dense_smoke.g, s.color_dense_smoke.b},
                       {s.color_thin_smoke.r, s.color_thin_smoke.g, s.color_thin_smoke.b},
                       {s.smoke_R_ramp, s.smoke_G_ramp, s.smoke_B_ramp});
            return;
        }
        case Tag_Row::Color_Gradient: {
            parameter_label(ctx, "Color gradient");
            // Bound by reference, so changes made in the gradient editor land in the node itself;
            // a copy would lose them after each draw.
            auto& gradient = static_cast<graph::Node_Color_Gradient&>(node).color_gradient;
            ui_color_gradient(ctx, gradient, color_gradient_env(options));
            return;
        }
    }
}

}  // namespace

// Steps per unit of the loop region. Anything below 1, NaN (which fails the comparison) and
// infinity fall back to 1, so the result is finite and at least 1, and loop_region_from_bounds can
// divide by it. 60 gives 60; 0, -5 and 0.5 give 1.
double loop_bounds_rate(double timestep) { return timestep >= 1 && std::isfinite(timestep) ? timestep : 1; }

// Rounds to whole steps, halves away from zero, so precision can be lost: at timestep 24 a region
// start of 0.51 becomes 12.24, then 12, and converting back gives 0.5. This is why loop_bounds_row
// writes back only after an edit.
std::array<double, 2> loop_bounds_from_region(std::array<double, 2> region, double timestep) {
    const double r = loop_bounds_rate(timestep);
    return {std::round(region[0] * r), std::round(region[1] * r)};
}

// Reverse of loop_bounds_from_region, without rounding. Both take the rate from loop_bounds_rate,
// so whole bounds come back unchanged: 30 at timestep 60 becomes 0.5 and then 30 again.
std::array<double, 2> loop_region_from_bounds(std::array<double, 2> bounds, double timestep) {
    const double r = loop_bounds_rate(timestep);
    return {bounds[0] / r, bounds[1] / r};
}

// A miss in the inherit table falls through to the type's own table. On a noise force node
// "#scale_inherit" is found in the first and "#noise_force_preview" in the second; on a collider
// the latter gives None.
Tag_Row tag_row(const graph::Node& node, std::string_view tag) {
    if (has_inherit_tags(node))
        if (const Tag_Row row = find(inherit_tags, tag); row != Tag_Row::None) return row;
    return find(own_tags(node), tag);
}

// Returns true on each path, also for a null context or node and for a tag nobody knows, so the
// result doesn't tell whether anything was drawn.
bool ui_parameters_param_tag(qui::Context* ctx_ptr, Parameters_Options* options, graph::Node* node,
                             std::string_view tag) {
    if (!ctx_ptr || !node) return true;
    qui::Context& ctx = *ctx_ptr;
    // A tag that parameter_tag accepts is finished here: no table lookup, no column and no closing
    // layout call follow.
    if (parameter_tag(ctx_ptr, options, node, tag)) return true;

    // The project is passed on only together with `ops`. When the panel is drawn without an
    // application the rows get null, which those that use the project check for.
    Project* project = options && options->ops ? options->project : nullptr;
    const Tag_Row row = tag_row(*node, tag);

    if (graph::node_is<graph::Node_Color_Gradient>(node)) {
        draw_row(ctx, options, project, *node, row);
        return true;  // this type's rows keep their own layout
    }
    if (graph::node_is<graph::Node_Adsr>(node) || graph::node_is<graph::Node_Oscillator>(node) ||
        graph::node_is<graph::Node_Midi>(node) || graph::node_is<graph::Node_Color_Selector>(node)) {
        // Signal nodes are handled by tag text in their own module. They have no table here, so
        // `row` is None for them and isn't used.
        parameter_tag_signal_nodes(ctx_ptr, options, node, tag);
    } else if (graph::node_is<nodes::Node_Export_VDB>(node) || graph::node_is<nodes::Node_Export_Particles>(node)) {
        // Begin and end must pair up. The row functions leave early by returning to draw_row, so
        // the column is closed even when a row draws nothing.
        qui::layout_begin_column(ctx, Unit(), Unit());
        draw_row(ctx, options, project, *node, row);
        qui::layout_end_column(ctx);
    } else if (graph::node_is<nodes::Node_Camera>(node)) {
        qui::layout_begin_column(ctx, Unit(), Unit());
        // Gives the camera's rows a starting layout inside the column; rows that need other widths
        // set their own afterwards.
        qui::layout(ctx, {Unit(216)}, {}, true);
        draw_row(ctx, options, project, *node, row);
        qui::layout_end_column(ctx);
    } else {
        draw_row(ctx, options, project, *node, row);
    }
    // Reached by all types except the colour gradient, even if no row was drawn. It replaces the
    // column widths left by the last row, so whatever is drawn next doesn't continue in them.
    qui::layout(ctx, {Unit(0)}, {}, true);
    return true;
}

}  // namespace pyrelith::node_details
