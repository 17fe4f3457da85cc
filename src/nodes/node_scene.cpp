/*
 * Describes the Scene node to the graph and picks which parameter rows each of its tabs shows.
 * node_scene_info fills the Node_Info: tab names, pins, the row table made from the settings
 * lists, and scene_get_parameters as the callback for a tab. That callback reads the node's
 * current settings and appends row names to a Text_List, so the shown rows follow the chosen
 * rendering style, the remap style and what is linked to the Color ramp pin. Nothing is kept
 * between calls; the node's own fields are the only state read.
 */
#include "nodes/node_scene.hpp"

#include "graph/color_nodes.hpp"
#include "graph/links.hpp"
#include "graph/rows.hpp"
#include "nodes/tab_items.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"

namespace nodes {

using namespace graph;

namespace {

// The items of the rendering style's own settings.
void push_style_items(Rendering_Style style, Text_List& result) {
    // There is no default case: a style added to Rendering_Style without a case here would show
    // its selector but no settings of its own. Several styles list the same names, such as
    // post_proc_extra_GAU_sigma in five of them, so a value set under one style carries over to
    // the others.
    switch (style) {
    case Rendering_Style::Realistic: break;
    case Rendering_Style::Pixelized: result.push("pixel_size"); break;
    case Rendering_Style::Edge_detect_filter:
        push_all(result, {"edge_detect_color", "edge_detect_ramp", "edge_detect_style", "edge_detect_base"});
        break;
    case Rendering_Style::Chromatic_abberation:
        push_all(result, {"chromatic_abb_distort", "chromatic_abb_iterations"});
        break;
    case Rendering_Style::Kuwahara: push_all(result, {"kuwahara_intensity", "post_proc_extra_AKF_radius"}); break;
    case Rendering_Style::Anisotropic_Kuwahara:
        push_all(result, {"post_proc_extra_GAU_sigma", "post_proc_extra_AKF_radius", "post_proc_extra_AKF_aniso",
                          "post_proc_extra_AKF_sharpness"});
        break;
    case Rendering_Style::Colored_thin_strokes:
        push_all(result, {"post_proc_extra_GAU_sigma", "post_proc_extra_LIC_sigma"});
        break;
    case Rendering_Style::Thick_strokes:
        push_all(result, {"post_proc_extra_GAU_sigma", "post_proc_extra_P_FXDOG_sigma", "post_proc_extra_FXDOG_sigma_m",
                          "post_proc_extra_FXDOG_contrast", "post_proc_extra_FXDOG_luminosity"});
        break;
    case Rendering_Style::High_contrast_strokes:
        push_all(result, {"post_proc_extra_GAU_sigma", "post_proc_extra_P_FDOG_sigma_r", "post_proc_extra_FDOG_sigma_m",
                          "post_proc_extra_FDOG_phi"});
        break;
    // This list is the union of the Anisotropic_Kuwahara and Thick_strokes lists, with the shared
    // post_proc_extra_GAU_sigma named once: 4 + 5 - 1 = 8 rows. A row added to either of those may
    // belong here too.
    case Rendering_Style::Colored_thick_strokes:
        push_all(result, {"post_proc_extra_GAU_sigma", "post_proc_extra_AKF_radius", "post_proc_extra_AKF_aniso",
                          "post_proc_extra_AKF_sharpness", "post_proc_extra_FXDOG_sigma_m",
                          "post_proc_extra_FXDOG_contrast", "post_proc_extra_FXDOG_luminosity",
                          "post_proc_extra_P_FXDOG_sigma"});
        break;
    }
}

// The colour-ramp row: a warning until a Color: Gradient drives the pin.
const char* remap_color_item(const Node_Scene& node) {
    // The pin is looked up by its label text, so this string has to match the label the pin
    // carries. A mismatch looks the same as a pin that was not exposed and gives the first
    // warning.
    const Input_Pin* ramp = find_input_pin_by_label(node, "Color ramp");
    if (!ramp) return "#attention remap_color Expose the Color ramp to use a color gradient";
    const Pin* linked = resolve_first_input_pin_link(*ramp);
    // The link is tested before its parent is read, since an exposed pin may have nothing
    // connected. A link from a node of another type gets the same warning as no link.
    if (linked && node_is<Node_Color_Gradient>(linked->parent)) return "remap_color";
    return "#attention remap_color Connect the Color ramp pin to a gradient node";
}

// The node's parameter rows, each made from its line in the lists of
// settings and placed at its index.
constexpr size_t parameter_count = 0 NODES_SCENE_SETTINGS(NODES_SETTING_COUNT, NODES_SETTING_COUNT);
constexpr int parameter_indices[] = {NODES_SCENE_SETTINGS(NODES_SETTING_INDEX, NODES_SETTING_INDEX)};
// scene_rows writes each row at its index into a table of fixed size. A skipped index would leave
// a blank row there and a repeated one would overwrite a row, so both stop the build here.
static_assert(indices_run_without_gap<parameter_count>(parameter_indices),
              "the Scene node's settings must take the indices 0 .. n-1 once each");

std::vector<Parameter_Info> scene_rows() {
    // Sized before the rows are filled in, because each is placed by index and not appended.
    std::vector<Parameter_Info> table(parameter_count);
    NODES_SCENE_SETTINGS(NODES_SETTING_ROW, NODES_SETTING_ROW)
    return table;
}

}  // namespace

// The tab strings must equal those in info.tabs below; a name that matches none adds nothing. The
// order of the pushes is the order of the rows in the result.
void scene_get_parameters(Node_Scene& node, std::string_view tab, Text_List& result) {
    if (tab == "Tonemapping") {
        push_all(result, {"real_gamma", "exposure", "color_vibrance", "hdr_tonemapping_mode", "tonemap_dithering",
                          "contrast", "brightness", "saturation"});
    } else if (tab == "Colors") {
        push_all(result, {"channels_swizzling", "bloom_intensity", "bloom_radius"});
    } else if (tab == "Vignetting") {
        push_all(result, {"vignette_width", "vignette_offset", "vignette_roundness", "vignette_intensity"});
    } else if (tab == "Style") {
        result.push("rendering_style");
        push_style_items(node.rendering_style, result);
        push_all(result, {"quantization_RGB", "quantization_Hue", "quantization_Value", "quantization_Saturation",
                          "quantization_dithering", "dither_type", "translucency_limit", "translucency_sharpen",
                          "remap_style"});
        if (node.remap_style != Color_Remap_Style::None) {
            // The remap_color row is listed in either case; the helper only decides whether it
            // carries a warning.
            result.push(remap_color_item(node));
            push_all(result, {"remap_dither_type", "remap_dither_intensity", "remap_dither_size"});
            // None was ruled out above, so the else branch stands for Use_as_palette. A further
            // remap style would also land there until it gets a branch.
            if (node.remap_style == Color_Remap_Style::Greyscale_to_colorramp)
                result.push("remap_ramp");
            else
                result.push("remap_weight_channels");
        }
    }
}

Node_Info node_scene_info() {
    Node_Info info;
    info.label = "Scene";
    info.description = "This node represent a scene.";
    info.tabs = {"Tonemapping", "Colors", "Vignetting", "Style"};
    // One Scene per graph also means that the Shading node's downstream search for a Scene has a
    // single possible target.
    info.max_instances = 1;
    info.vtable.get_parameters = checked<scene_get_parameters>;
    info.parameters = scene_rows();
    // Volume takes a Volume or a Simulation node, while Particles takes a Simulation alone. These
    // links are also the way by which the Shading node reaches the Simulation, going down to the
    // Scene and back up.
    info.inputs = {
        pin("Shading", "Represents shading data.", {type_of<Node_Shading>()}, true),
        pin("Skybox", "Represents skybox data.", {type_of<Node_Skybox>()}, true),
        pin("Ground", "Represents ground data.", {type_of<Node_Ground>()}, true),
        pin("Volume", "Represents volume data.", {type_of<Node_Volume>(), type_of<Node_Simulation>()}, true),
        pin("Particles", "Particle data from simulation node", {type_of<Node_Simulation>()}, true),
    };
    info.outputs = {pin("Scene", "Represents scene data.")};
    return info;
}

}  // namespace nodes
