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
    const Input_Pin* ramp = find_input_pin_by_label(node, "Color ramp");
    if (!ramp) return "#attention remap_color Expose the Color ramp to use a color gradient";
    const Pin* linked = resolve_first_input_pin_link(*ramp);
    if (linked && node_is<Node_Color_Gradient>(linked->parent)) return "remap_color";
    return "#attention remap_color Connect the Color ramp pin to a gradient node";
}

}  // namespace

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
            result.push(remap_color_item(node));
            push_all(result, {"remap_dither_type", "remap_dither_intensity", "remap_dither_size"});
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
    info.max_instances = 1;
    info.vtable.get_parameters = checked<scene_get_parameters>;
    info.parameters = rows({
        row("post_proc_extra_AKF_radius", "Kuwahara radius", 6, {1, 25}),
        row("post_proc_extra_AKF_aniso", "Kuwahara anisotropy", 50, {0, 100}, "%", Clamp::None, 0.25),
        row("post_proc_extra_FDOG_sigma_m", "Strokes length", 3, {0, 15}),
        row("post_proc_extra_FDOG_phi", "Contrast", 2, {0, 5}),
        row("post_proc_extra_FXDOG_sigma_m", "Strokes length", 4.4, {0, 10}),
        row("post_proc_extra_FXDOG_contrast", "Contrast", 0.017, {0, 1}, "", Clamp::None, 4),
        row("post_proc_extra_FXDOG_luminosity", "Luminosity", 0.3, {0, 1}),
        row("post_proc_extra_GAU_sigma", "Flow smoothness", 6, {1, 15}),
        row("post_proc_extra_AKF_sharpness", "Sharpness", 70, {0, 99}, "%"),
        row("post_proc_extra_LIC_sigma", "Strokes length", 8, {0, 15}),
        row("post_proc_extra_P_FDOG_sigma_e", "P_FDOG_sigma_e", 1, {0, 15}),
        row("post_proc_extra_P_FDOG_sigma_r", "Strokes thickness", 1.6, {0, 10}),
        row("post_proc_extra_P_FDOG_tau", "P_FDOG_tau", 0.99, {0, 15}),
        row("post_proc_extra_P_FXDOG_sigma", "Strokes width", 1.4, {0, 8}),
        row("post_proc_extra_P_FXDOG_k", "P_FXDOG_k", 1.6, {0, 15}),
        row("post_proc_extra_P_FXDOG_p", "P_FXDOG_p", 21.7, {0, 50}),
        row("real_gamma", "Gamma", 2.2, {0.5, 4}, "", Clamp::Min_Only),
        row("exposure", "Exposure", 1, {0.1, 5}, "", Clamp::Min_Only),
        row("color_vibrance", "Color vibrance", 0, {-1, 1}),
        row("channels_swizzling", "Channels swizzling", Swizzle_Components::RGB),
        row("hdr_tonemapping_mode", "HDR Tonemapping", Tonemapping_Mode::Lottes),
        row("tonemap_dithering", "Tonemap dithering", 0, {0, 2}, "%"),
        row("contrast", "Contrast", 0, {-1, 1}),
        row("brightness", "Brightness", 0, {-1, 1}),
        row("saturation", "Saturation", 0, {-1, 1}),
        row("quantization_RGB", "RGB quantization", Integer{64}, {1, 64}),
        row("quantization_Hue", "Hue quantization", Integer{64}, {1, 64}),
        row("quantization_Value", "Value quantization", Integer{64}, {1, 64}),
        row("quantization_Saturation", "Saturation quantization", Integer{64}, {1, 64}),
        row("quantization_dithering", "Quantization dither", 0.15, {0, 1}),
        row("dither_type", "Dithering mode", Dither_Mode::Bayer_2x2),
        row("bloom_intensity", "Bloom Intensity", 1, {0, 5}, "", Clamp::Min_Only),
        row("bloom_radius", "Bloom Radius", 0.5, {0.01, 1}, "", Clamp::Min_Only),
        row("rendering_style", "Rendering style", Rendering_Style::Realistic),
        row("translucency_limit", "Translucency limit", 0.5, {0, 1}),
        row("translucency_sharpen", "Translucency sharpening", 0, {0, 100}),
        row("pixel_size", "Pixel size", Integer{8}, {2, 16}),
        row("edge_detect_color", "Edge color", Color_Rgb{1, 1, 1}, {0, 1}),
        row("edge_detect_ramp", "Edge ramp", 1, {0.1, 10}),
        row("edge_detect_style", "Detection type", Edge_Detect_Style::Sobel_Color),
        row("edge_detect_base", "Base color", 80, {0, 100}, "%"),
        row("kuwahara_intensity", "Kuwahara intensity", 150, {0, 500}, "%"),
        row("remap_ramp", "Remap ramp", 1, {0.1, 10}),
        row("remap_color", "Color ramp", Color_Rgba_Gradient{1, 1, 1, 1}, {0, 1}),
        row("remap_style", "Remapping style", Color_Remap_Style::None),
        row("remap_weight_channels", "Weight channels", false),
        row("remap_dither_type", "Dithering type", Color_Remap_Dither_type::None),
        row("remap_dither_intensity", "Dithering intensity", 1, {0, 2}),
        row("remap_dither_size", "Pattern size", Integer{4}, {2, 32}),
        row("chromatic_abb_distort", "Distortion", 40, {0, 100}, "%"),
        row("chromatic_abb_iterations", "iterations", Integer{12}, {3, 100}, "%"),
        row("vignette_width", "Width", Integer{300}, {1, 400}, "pixels"),
        row("vignette_offset", "Offset", Integer{100}, {0, 1500}, "pixels"),
        row("vignette_roundness", "Roundness", 50, {0, 100}, "%"),
        row("vignette_intensity", "Intensity", 0, {0, 100}, "%", Clamp::Min_Only),
    });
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
