/*
 * Describes the Volume Processing node to the graph and its editor: pins, parameter rows, curves,
 * and which items appear under which tab. It handles names and defaults, not voxel data.
 * node_volume_info ties it together by listing the rows and installing the three callbacks. The
 * tab titles made by volume_get_tabs come back as text to volume_get_parameters, so both must
 * spell them alike. A modulation's index, 0 to 3, runs through everything: it forms the parameter
 * paths, picks the curves, and appears plus one in the tab title.
 */
#include "nodes/node_volume.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/rows.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"
#include "nodes/tab_items.hpp"

#include <fmt/format.h>

namespace nodes {

using namespace graph;

namespace {

// The items of one modulation's tab.
void append_modulation(int i, Text_List& result, const Node_Volume_Modulation& m) {
    // Builds the same dotted path that modulation_rows registers, such as "modulations.2.active"
    // for i = 2. The two spellings must agree, or the item would name a parameter that has no row.
    auto item = [&](const char* field) { result.push(fmt::format("modulations.{}.{}", i, field)); };
    item("active");
    // An inactive modulation shows nothing but its switch, which has to stay visible so that it
    // can be turned on.
    if (!m.active) return;
    item("source_combustion");
    item("target_combustion");
    item("operator_combustion");
    const auto source = m.source_combustion;
    if (source == Modulation_Source_Elements_Combustion::Constant) item("constant_amplitude");
    // Constant passes both tests: its amplitude is listed first, followed by the same noise items
    // that Noise gets. Other sources show neither.
    if (source == Modulation_Source_Elements_Combustion::Noise ||
        source == Modulation_Source_Elements_Combustion::Constant) {
        for (const char* field : {"noise_seed", "noise_size", "noise_position", "noise_speed", "noise_octaves",
                                  "noise_lacunarity", "noise_gain"})
            item(field);
        // Entries that begin with "#" are not parameter paths; they name a noise preview and
        // curves by number. The "#" keeps them apart from the dotted paths around them.
        result.push(fmt::format("#noise_preview_{}", i));
        // The per-octave curve, first of the modulation's three. It is listed only together with
        // the noise items, while the remapping curve below appears for every source.
        result.push(fmt::format("#curve_data{}", 3 * i));
    }
    item("source_range");
    item("target_range");
    // Curve numbers follow the order in which volume_init adds the curves. For i = 2 the three are
    // 6, 7 and 8, and this one is 7.
    result.push(fmt::format("#curve_data{}", 3 * i + 1));
    item("mask_source");
    // Without a mask source there is nothing to remap, so both mask ranges and the masking curve,
    // number 3i + 2, stay hidden.
    if (m.mask_source != Masking_Source_Elements_Combustion::None) {
        item("mask_source_range");
        item("mask_target_range");
        result.push(fmt::format("#curve_data{}", 3 * i + 2));
    }
}

// The 18 rows of modulation i; all four have the same labels, defaults and
// bounds.
std::vector<Parameter_Info> modulation_rows(int i) {
    // The trailing dot is part of the prefix, so path("active") gives "modulations.0.active" for i
    // = 0. The part after the dot must be a field name of Node_Volume_Modulation.
    const std::string p = fmt::format("modulations.{}.", i);
    auto path = [&](const char* field) { return p + field; };
    // With the defaults, source and target ranges are both 0 to 100 %, so the ranges themselves
    // change nothing until one is edited. Target ranges have wider bounds, -200 to 200 %, which
    // allows negative and amplified results. These rows hold the defaults of all four modulations,
    // so a change here affects each of them.
    return rows({
        row(path("active"), "Active", false).tip("Switches the modulation on."),
        row(path("source_combustion"), "Source", Modulation_Source_Elements_Combustion::Smoke)
            .tip("The grid component, noise or constant the modulation reads."),
        row(path("target_combustion"), "Target", Modulation_Target_Elements_Combustion::Smoke)
            .tip("The grid component the modulation changes."),
        row(path("operator_combustion"), "Operator", Modulation_Operator_Combustion::Replace)
            .tip("How the remapped source is combined with the target."),
        row(path("source_range"), "Source Range", Min_Max_Float{0, 100}, {0, 100}, "%")
            .tip("The range of source values that is remapped."),
        row(path("target_range"), "Target Range", Min_Max_Float{0, 100}, {-200, 200}, "%")
            .tip("The range the source range is remapped to."),
        row(path("mask_source"), "Masking Source", Masking_Source_Elements_Combustion::None)
            .tip("The grid component that limits where the modulation applies."),
        row(path("mask_source_range"), "Masking Source Range", Min_Max_Float{0, 100}, {0, 100}, "%")
            .tip("The range of mask values that is remapped."),
        row(path("mask_target_range"), "Masking Target Range", Min_Max_Float{0, 100}, {-200, 200}, "%")
            .tip("The strength the mask range is remapped to."),
        row(path("noise_position"), "Noise Position", f64s(0, 0, 0), {-50, 50}, "m").tip("Offset of the noise."),
        row(path("noise_adv"), "Noise advection intensity", 0, {0, 100}, "%")
            .tip("How much the noise is carried by the flow."),
        row(path("noise_size"), "Noise scale", 20, {0.25, 50}).tip("Size of the noise."),
        row(path("noise_speed"), "Noise animation speed", 0.2, {0, 2}).tip("Speed at which the noise evolves."),
        row(path("noise_octaves"), "Noise Octaves", Integer{3}, {1, 8}, "", Clamp::Both).tip("Number of noise layers."),
        row(path("noise_seed"), "Noise Seed", Integer{0}, {0, 65536}, "", Clamp::Min_Only)
            .tip("Each seed gives a different noise."),
        row(path("noise_lacunarity"), "Noise FBM Lacunarity", 2, {0, 10})
            .tip("Ratio of scale between two consecutive octaves."),
        row(path("noise_gain"), "Noise FBM Gain", 0.5, {0, 2}).tip("Ratio of amplitude between two consecutive octaves."),
        row(path("constant_amplitude"), "Constant Amplitude", 1, {0, 1}).tip("Value of the constant source."),
    });
}

}  // namespace

void volume_init(Node_Volume& node) {
    // The order of the three calls is a contract: the items refer to curves by number, and
    // modulation i owns 3i, 3i + 1 and 3i + 2. For i = 1 these are 3, 4 and 5. Swapping calls or
    // inserting another curve would make the tabs show the wrong curves.
    for (int i = 0; i < 4; ++i) {
        add_curve(node, fmt::format("per_octave_curve_{}", i), "Per octave curve", Curve_Preset::Ramp_up);
        add_curve(node, fmt::format("remapping_curve_{}", i), "Remapping curve", Curve_Preset::Ramp_up);
        add_curve(node, fmt::format("masking_curve_{}", i), "Masking curve", Curve_Preset::Ramp_up);
    }
}

void volume_get_tabs(Node_Volume& node, Text_List& result) {
    result.push("Post Process");
    for (int i = 0; i < 4; ++i) {
        // The test i == 0 both keeps the first modulation tab always present and stops the index
        // from reaching -1. If only the third modulation is active, the tabs are 1, 3 and 4: the
        // third for itself, the fourth because its predecessor is active, and the second is left
        // out.
        const bool previous_active = i == 0 || node.modulations[i - 1].active;
        if (node.modulations[i].active || previous_active) result.push(fmt::format("Post Modulation {}", i + 1));
    }
    result.push("Slicing Mask");
}

// Appends the items of one tab, chosen by its title. A title that matches none of the known tabs
// appends nothing.
void volume_get_parameters(Node_Volume& node, std::string_view tab, Text_List& result) {
    // The search may find no Simulation, for example before the Volume input is linked; colored is
    // then false and the combustion items are shown.
    const auto* sim = find_first_node_recursive<Node_Simulation>(&node, Direction::Upstream);
    const bool colored = sim && sim->simulation_mode == Simulation_Mode::Colored_Smoke;
    if (tab == "Post Process") {
        // The selector is pushed before the switch so that it is present for each choice. With
        // None it is the only item, and the user can still pick another process from it.
        result.push("volume_post_process");
        // There is no default case: an enumerator added to Volume_Post_Process_Type shows just the
        // selector until it gets a case here.
        switch (node.volume_post_process) {
        case Volume_Post_Process_Type::None: break;
        case Volume_Post_Process_Type::Motion_Blur:
            push_all(result, {"motionblur_intensity", "smoke_mb_style"});
            if (colored)
                result.push("colored_smoke_mb_style");
            else
                push_all(result, {"temperature_mb_style", "fuel_mb_style", "flames_mb_style"});
            break;
        case Volume_Post_Process_Type::Sharpen:
            result.push("sharpen_smoke_intensity");
            // Coloured smoke swaps the temperature, flames and fuel items for a single colour
            // item; the smoke item above is shared. Sharpen on coloured smoke thus lists the
            // selector, sharpen_smoke_intensity and sharpen_colored_smoke_intensity.
            if (colored)
                result.push("sharpen_colored_smoke_intensity");
            else
                push_all(result,
                         {"sharpen_temperature_intensity", "sharpen_flames_intensity", "sharpen_fuel_intensity"});
            break;
        case Volume_Post_Process_Type::Dilate:
            result.push("dilate_smoke");
            if (colored)
                result.push("dilate_colored_smoke");
            else
                push_all(result, {"dilate_temperature", "dilate_flames", "dilate_fuel"});
            // Pushed after the branch because the softness applies in both modes and belongs at
            // the end of the list.
            result.push("dilate_softness");
            break;
        }
    } else if (tab == "Slicing Mask") {
        // Each wall's offset is followed by its width, so the pairs stand together in the tab. The
        // rows in node_volume_info are grouped differently, all offsets first, so this list alone
        // sets the order shown here.
        push_all(result, {"x_minus_border", "x_minus_width", "x_plus_border", "x_plus_width", "y_minus_border",
                          "y_minus_width", "y_plus_border", "y_plus_width", "z_minus_border", "z_minus_width",
                          "z_plus_border", "z_plus_width", "border_mask_ramp"});
    } else {
        // Compares against the one-based titles of volume_get_tabs: "Post Modulation 3" selects
        // index 2. The titles differ, so at most one modulation is appended. If the wording
        // changes in one place only, the tab stays empty.
        for (int i = 0; i < 4; ++i)
            if (tab == fmt::format("Post Modulation {}", i + 1)) append_modulation(i, result, node.modulations[i]);
    }
}

Node_Info node_volume_info() {
    Node_Info info;
    info.label = "Volume Processing";
    info.description = "This node represents a volume";
    info.max_instances = 1;
    // The callbacks take a Node_Volume&, while the table of procedures is shared by all node
    // types; checked wraps each function to fit it.
    info.vtable.init = checked<volume_init>;
    info.vtable.get_tabs = checked<volume_get_tabs>;
    info.vtable.get_parameters = checked<volume_get_parameters>;
    // Each row name must match a reflected field of Node_Volume. The 32 rows of the node itself
    // are followed by four blocks of 18 for the modulations, 104 in all. A new parameter needs a
    // field, an entry in GRAPH_REFLECT and a row here, and also an entry in volume_get_parameters
    // if it is to appear in a tab.
    info.parameters = rows({
        row("x_minus_border", "X- wall offset", 0, {0, 100}, "%").tip("Offset of the mask from the X- wall."),
        row("x_plus_border", "X+ wall offset", 0, {0, 100}, "%").tip("Offset of the mask from the X+ wall."),
        row("y_minus_border", "Y- wall offset", 0, {0, 100}, "%").tip("Offset of the mask from the Y- wall."),
        row("y_plus_border", "Y+ wall offset", 0, {0, 100}, "%").tip("Offset of the mask from the Y+ wall."),
        row("z_minus_border", "Z- ground offset", 0, {0, 100}, "%").tip("Offset of the mask from the ground."),
        row("z_plus_border", "Z+ roof offset", 0, {0, 100}, "%").tip("Offset of the mask from the roof."),
        row("x_minus_width", "X- wall width", 0, {0, 100}, "%").tip("Width of the fade at the X- wall."),
        row("x_plus_width", "X+ wall width", 0, {0, 100}, "%").tip("Width of the fade at the X+ wall."),
        row("y_minus_width", "Y- wall width", 0, {0, 100}, "%").tip("Width of the fade at the Y- wall."),
        row("y_plus_width", "Y+ wall width", 0, {0, 100}, "%").tip("Width of the fade at the Y+ wall."),
        row("z_minus_width", "Z- ground width", 0, {0, 100}, "%").tip("Width of the fade at the ground."),
        row("z_plus_width", "Z+ roof width", 0, {0, 100}, "%").tip("Width of the fade at the roof."),
        row("border_mask_ramp", "Mask ramp", 1, {0.2, 5}).tip("Sharpness of the fade."),
        row("toggle_sharpening_technique", "Toggle sharpening method", false).tip("Uses the other sharpening method."),
        row("motionblur_intensity", "Motion blur intensity", 100, {0, 250}, "%", Clamp::Min_Only)
            .tip("Length of the blur along the motion."),
        row("smoke_mb_style", "Smoke style", MotionBlur_Style::Box).tip("How smoke is blurred."),
        row("temperature_mb_style", "Temperature style", MotionBlur_Style::Box).tip("How temperature is blurred."),
        row("fuel_mb_style", "Fuel style", MotionBlur_Style::Box).tip("How fuel is blurred."),
        row("flames_mb_style", "Flames style", MotionBlur_Style::Box).tip("How flames are blurred."),
        row("colored_smoke_mb_style", "Colored smoke style", MotionBlur_Style::Box)
            .tip("How the smoke colours are blurred."),
        row("sharpen_smoke_intensity", "Sharpen smoke", 100, {-200, 500}, "%"),
        row("sharpen_fuel_intensity", "Sharpen fuel", 100, {-200, 500}, "%"),
        row("sharpen_flames_intensity", "Sharpen flames", 100, {-200, 500}, "%"),
        row("sharpen_temperature_intensity", "Sharpen temperature", 100, {-200, 500}, "%"),
        row("sharpen_colored_smoke_intensity", "Sharpen colors", 100, {-200, 500}, "%"),
        row("dilate_smoke", "Smoke dilate", 100, {-250, 500}, "%"),
        row("dilate_temperature", "Temperature dilate", 100, {-250, 500}, "%"),
        row("dilate_flames", "Flames dilate", 100, {-250, 500}, "%"),
        row("dilate_fuel", "Fuel dilate", 100, {-250, 500}, "%"),
        row("dilate_colored_smoke", "Colored smoke dilate", 100, {-250, 500}, "%"),
        row("volume_post_process", "Volume post process", Volume_Post_Process_Type::None)
            .tip("The post-process applied to the grids."),
        row("dilate_softness", "Dilate softness", 0, {-250, 500}, "%"),
        modulation_rows(0),
        modulation_rows(1),
        modulation_rows(2),
        modulation_rows(3),
    });
    // Mask Shapes accepts Node_Import by type, and the link check then sorts its outputs. This
    // node is not import-controlled, so "Geometry" and the masks pass, while the fixed "Transform"
    // output is refused because the pin is not labelled "Import control".
    info.inputs = {
        pin("Volume", "Represents simulation data.", {type_of<Node_Simulation>()}, true),
        pin("Mask Shapes", "Represents the shapes used to mask the rendering volume.", compatible_types_shapes_input()),
    };
    // The VDB output's list names the VDB export type once that type exists;
    // until then it accepts any node.
    info.outputs = {
        pin("Volume", "Represents volume data.", {type_of<Node_Scene>()}),
        pin("VDB", "VDB data for `Export: VDB` export node"),
    };
    return info;
}

}  // namespace nodes
