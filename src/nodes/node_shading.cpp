/*
 * Describes the Shading node, derives its detailed lighting settings from a few master settings,
 * and picks the tabs and rows to show. In simple mode shading_update computes remap_parameters
 * from the master values; when advanced mode is switched on, it copies them once into
 * adv_parameters, which the user then edits. The tab and row callbacks read the same fields, and
 * also look at the links of the colour pins and at the mode of the Simulation that feeds the same
 * Scene. Rows that would have no effect are left out or carry a warning. node_shading_info ties
 * the callbacks, row defaults and pins together.
 */
#include "nodes/node_shading.hpp"

#include "graph/automation.hpp"
#include "graph/color_nodes.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/rows.hpp"
#include "nodes/tab_items.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"

#include <algorithm>
#include <string>

namespace nodes {

using namespace graph;

namespace {

// The row, or its attention form when there is a warning.
void append_with_optional_warning(Text_List& result, std::string_view name, std::string_view warning) {
    // Without a warning the item is the bare parameter name. With one it becomes, for example,
    // "#attention flames_Ramp_color Expose the fire color to use a color gradient": marker, name,
    // then the free text, parted by spaces.
    if (warning.empty()) {
        result.push(name);
        return;
    }
    std::string item = "#attention ";
    item.append(name).append(" ").append(warning);
    result.push(item);
}

// Makes the parameter a pin, replacing automation or randomisation.
void expose_parameter_pin(Node& node, std::string_view name) {
    // The name must be one of the node's rows, as the result of the lookup is used without a test.
    // Both callers pass names declared in node_shading_info, so renaming such a row means changing
    // the call as well.
    const int64_t index = node.info->parameter_name_map.find(name)->second;
    // A parameter that is already a pin returns at once, which lets shading_update call this on
    // each update without adding a second pin. Automation or randomisation is removed first, so
    // that the pin is added to a parameter with no other override.
    switch (get_parameter_override(node, index)) {
    case Parameter_Override::Pin: return;
    case Parameter_Override::Automation: remove_parameter_automation(node, index); break;
    case Parameter_Override::Randomization: remove_parameter_randomization(node, index); break;
    case Parameter_Override::None: break;
    }
    add_parameter_pin(node, index);
}

// The Simulation node upstream of the Scene node this one feeds, or null.
const Node_Simulation* find_simulation(Node_Shading& node) {
    // The Simulation is not linked to this node but to the Scene, so the search first goes down to
    // the Scene and then up from there. The result is null when there is no Scene below or no
    // Simulation above it, and callers must test for that. The cast relies on the search having
    // asked for exactly this type.
    Node* scene = find_first_node_recursive(&node, type_of<Node_Scene>(), Direction::Downstream);
    if (!scene) return nullptr;
    return static_cast<Node_Simulation*>(find_first_node_recursive(scene, type_of<Node_Simulation>(),
                                                                   Direction::Upstream));
}

// Tells three states apart: no pin means the parameter is not exposed, a pin without a link means
// it is exposed but unconnected, and both set means a node drives it. A link is never set without
// a pin. Both pointers refer to pins owned elsewhere, so the struct is meant for use within one
// call.
struct Pin_Link {
    const Input_Pin* pin = nullptr;
    const Pin* link = nullptr;
    bool from_gradient() const { return link && node_is<Node_Color_Gradient>(link->parent); }
};
// The label is the display text, not the parameter name: "Fire color" belongs to flames_Ramp_color
// and "Smoke color" to color_single_smoke. Changing those labels in the row table without changing
// the lookups would make the pins seem unexposed.
Pin_Link pin_link(const Node& node, std::string_view label) {
    Pin_Link r;
    r.pin = find_input_pin_by_label(node, label);
    if (r.pin) r.link = resolve_first_input_pin_link(*r.pin);
    return r;
}

}  // namespace

// The two modes write to different places: simple mode refreshes remap_parameters on each update,
// while advanced mode leaves it as it last was. Exposing the colour pins at the end is done in
// both modes.
void shading_update(Node_Shading& node) {
    if (node.adv_mode) {
        // previous_mode is still false on the first update after the switch, so the advanced
        // settings start from the values the master settings gave. Later updates skip the copy and
        // keep the user's edits. Switching off and on again copies anew and overwrites those
        // edits, which is what the warning on the adv_mode row is about.
        if (!node.previous_mode) node.adv_parameters = node.remap_parameters;
    } else {
        Node_Shading_adv_parameters& r = node.remap_parameters;
        // Turns sharpness into a blur factor: the default 75 gives 0.25, hence a shadow scattering
        // of 0.625 and a softness of 50 below. Sharpness 0 gives 2.5 and 200. The max keeps the
        // factor from going negative for a sharpness above 100.
        const double b = std::max(0.0, 1 - node.master_shadowing_sharpness * 0.01);
        // The ambient occlusion percentage as a fraction: 25 becomes 0.25.
        const double a = node.master_ao * 0.01;
        r.shadowing_intensity = node.master_shadowing_intensity;
        r.shapes_shadowing_intensity = 100;
        r.shadowing_scattering = 2.5 * b;
        r.shadow_softness = 200 * b;
        // Maps a thickness of 0 to 100 onto 0.01 to 0.51; the default 50 gives 0.26. The added
        // 0.01 keeps the limit above zero when the thickness is 0.
        r.max_shadow_density = node.master_smoke_thickness * 0.01 * 0.5 + 0.01;
        // Simple mode has a single extinction colour, so it also serves as the scattering tint and
        // the ambient occlusion tint. Advanced mode lets the three differ.
        r.extinction_color = r.scattering_tinting = r.ao_extinction = node.master_extinction_color;
        // The fixed values from here on are what simple mode uses where it offers no master
        // setting. They are not all equal to the row defaults: scattering_intensity is 150 here
        // but 100 in the table, and scattering_attenuation 0 against 0.5.
        r.mopf_attenuation = 95;
        r.mopf_contribution = 85;
        r.mopf_phase_attenuation = 10;
        r.mopf_octaves = Integer{15};
        // The factors cancel out: the target is a percentage like the master setting, so 50 stays
        // 50.
        r.mopf_phase_excentricity = node.master_lighting_anisotropy * 0.01 * 100;
        r.scattering_intensity = 150;
        r.scattering_intensity_shapes = 100;
        r.scattering_intensity_ground = 25;
        r.scattering_attenuation = 0;
        r.powder_intensity = 0;
        // A master value of 0 turns ambient occlusion off altogether instead of leaving it active
        // with zero intensity.
        r.ao_active = a > 0;
        r.ao_intensity = a * 100;
        r.ao_intensity_dl = 100;
        r.ao_intensity_em = 100;
        // Grows with the square of the amount, so low settings change the limit little: 0 gives
        // 35, 0.25 gives 38.75 and 1 gives 95. Direct and emissive light share the limit in simple
        // mode.
        r.ao_max_attenuation_em = r.ao_max_attenuation_dl = 60 * a * a + 35;
        r.ao_radius = 1;
    }
    // Must come after the test above. Set any earlier, it would already equal adv_mode and the
    // copy into adv_parameters would never run.
    node.previous_mode = node.adv_mode;
    // Choosing the gradient source exposes the colour pin without a further step by the user. As
    // this runs on each update, a pin removed while the source is still chosen comes back.
    // Choosing another source does not remove the pin.
    if (node.flames_coloring_source == Flames_Coloring_Type::Exposed_Color_Gradient)
        expose_parameter_pin(node, "flames_Ramp_color");
    if (node.smoke_coloring_source == Smoke_Coloring_Type::Exposed_Color_Gradient)
        expose_parameter_pin(node, "color_single_smoke");
}

// The tab list depends on the mode, so it is built here and not set as fixed info.tabs. The
// strings must match those compared in shading_get_parameters, or the tab would come out empty.
void shading_get_tabs(Node_Shading& node, Text_List& result) {
    push_all(result, {"Lighting", "Scattering"});
    if (node.adv_mode) result.push("AO (adv)");
    push_all(result, {"Emissive masking", "Flames", "Smoke", "Fuel", "Rendering"});
}

// Entries that start with "#" are not plain parameter names: they hide or flag a row, show a text
// or name a special display. The rest must be names from the row table, with a dot leading into
// adv_parameters.
void shading_get_parameters(Node_Shading& node, std::string_view tab, Text_List& result) {
    if (tab == "Lighting") {
        // The adv_mode row is in both lists, so the user can always switch back. The master
        // settings are left out in advanced mode because shading_update does not read them there.
        if (node.adv_mode)
            push_all(result, {"#attention adv_mode Unchecking \"Advanced parameters\" will reset your changes",
                              "adv_parameters.shadowing_intensity", "adv_parameters.shapes_shadowing_intensity",
                              "adv_parameters.max_shadow_density", "adv_parameters.extinction_color"});
        else
            push_all(result, {"adv_mode", "master_shadowing_sharpness", "master_lighting_anisotropy", "master_ao",
                              "master_extinction_color", "master_shadowing_intensity", "master_smoke_thickness"});
    } else if (tab == "Scattering") {
        // The five rows of the simple list also appear in the advanced one. They are fields of the
        // node itself, which shading_update does not overwrite, so they hold the user's value in
        // both modes.
        if (node.adv_mode)
            push_all(result,
                     {"adv_parameters.mopf_attenuation", "adv_parameters.mopf_contribution",
                      "adv_parameters.mopf_phase_attenuation", "adv_parameters.mopf_phase_excentricity",
                      "adv_parameters.mopf_octaves", "adv_parameters.shadowing_scattering",
                      "adv_parameters.shadow_softness", "direct_scattering_contribution",
                      "flames_scattering_contribution_intensity", "particles_scattering_contribution",
                      "adv_parameters.scattering_intensity", "adv_parameters.scattering_intensity_shapes",
                      "adv_parameters.scattering_intensity_ground", "scattering_radius", "scattering_occlusion",
                      "adv_parameters.scattering_attenuation", "adv_parameters.scattering_tinting",
                      "adv_parameters.powder_intensity"});
        else
            push_all(result, {"direct_scattering_contribution", "flames_scattering_contribution_intensity",
                              "particles_scattering_contribution", "scattering_radius", "scattering_occlusion"});
    } else if (tab == "AO (adv)") {
        // There is no test of adv_mode here; the tab is kept out of simple mode by
        // shading_get_tabs, which does not offer it.
        push_all(result, {"adv_parameters.ao_active", "adv_parameters.ao_intensity", "adv_parameters.ao_intensity_dl",
                          "adv_parameters.ao_max_attenuation_dl", "adv_parameters.ao_intensity_em",
                          "adv_parameters.ao_max_attenuation_em", "adv_parameters.ao_extinction",
                          "adv_parameters.ao_radius"});
    } else if (tab == "Emissive masking") {
        push_all(result, {"masking_active", "masking_reference", "masking_width", "masking_ramp", "masking_intensity",
                          "masking_low_freq", "masking_med_freq", "masking_hi_freq"});
    } else if (tab == "Flames") {
        const Node_Simulation* sim = find_simulation(node);
        // Flame settings need a Simulation in Combustion mode. Otherwise the tab holds one hidden
        // entry for the colour parameter and nothing else.
        if (!sim || sim->simulation_mode != Simulation_Mode::Combustion) {
            result.push("#hidden flames_Ramp_color");
            return;
        }
        const Pin_Link fire = pin_link(node, "Fire color");
        result.push("element_flames_level");
        // The scattering switch is offered when flames are not drawn, since they may still light
        // the scene. The colouring rows then stay as long as flames are drawn, scatter, or have
        // something linked to Fire color. With none of these, the tab goes straight on to the
        // translucency and density rows.
        if (!node.element_flames_level) result.push("flames_scattering_contribution");
        if (node.element_flames_level || node.flames_scattering_contribution || fire.link) {
            push_all(result, {"#temperature_histogram_for_flames", "flames_remap_range", "flames_remap_ramp",
                              "flames_remap_clamp", "flames_masking_by_flames", "flames_masking_by_density",
                              "flames_coloring_source"});
            // Each source shows the rows it uses and warns about a link it ignores or lacks.
            // Blackbody lists no colour row, so its notice is a label of its own.
            switch (node.flames_coloring_source) {
            case Flames_Coloring_Type::Blackbody:
                if (fire.pin && fire.link)
                    result.push("#label Fire color is ignored when using blackbody coloring scheme");
                result.push("blackbody_scale");
                break;
            case Flames_Coloring_Type::Color_Ramp:
                // The warning is for gradients alone: another kind of node linked to the pin shows
                // the plain row.
                append_with_optional_warning(
                    result, "flames_Ramp_color",
                    fire.from_gradient() ? "Gradients are ignored when using color ramp coloring scheme" : "");
                push_all(result, {"flames_R_ramp", "flames_G_ramp", "flames_B_ramp", "#color_ramp_output_flames"});
                break;
            case Flames_Coloring_Type::Exposed_Color_Gradient:
                // The missing pin is tested first, because without a pin the link is null too and
                // the advice to connect it would be of no use yet.
                append_with_optional_warning(
                    result, "flames_Ramp_color",
                    !fire.pin    ? "Expose the fire color to use a color gradient"
                    : !fire.link ? "Connect the fire color pin to a gradient, color or modulator node"
                                 : "");
                break;
            }
        }
        result.push("flames_translucency_active");
        if (node.flames_translucency_active)
            push_all(result, {"flames_translucency_level", "flames_translucency_width"});
        push_all(result, {"flames_density_min", "flames_density_scale", "flames_alpha"});
    } else if (tab == "Smoke") {
        const Pin_Link smoke = pin_link(node, "Smoke color");
        result.push("element_smoke_level");
        // Smoke that is not drawn still keeps its settings while something is linked to Smoke
        // color. This test comes before the search for the Simulation, which is then not needed.
        if (!node.element_smoke_level && !smoke.link) {
            result.push("#hidden color_single_smoke");
            return;
        }
        const Node_Simulation* sim = find_simulation(node);
        // Unlike the Flames tab, this one does not end without combustion: the remap and colouring
        // rows drop out, but the three density rows after this block are still listed.
        if (sim && sim->simulation_mode == Simulation_Mode::Combustion) {
            result.push("smoke_remap_by_temp");
            // The two remap ranges are separate parameters on different scales, 0 to 4500 by
            // default for temperature and 0 to 1 otherwise, so switching back and forth loses
            // neither.
            if (node.smoke_remap_by_temp)
                push_all(result, {"#temperature_histogram_for_smoke", "smoke_remap_range_temp"});
            else
                push_all(result, {"#smoke_histogram", "smoke_remap_range"});
            push_all(result, {"smoke_remap_ramp", "smoke_coloring_source"});
            switch (node.smoke_coloring_source) {
            case Smoke_Coloring_Type::Single_Color:
                append_with_optional_warning(
                    result, "color_single_smoke",
                    smoke.from_gradient() ? "Gradients are ignored when using single color coloring scheme" : "");
                break;
            // This scheme blends its own thin and dense colours, so color_single_smoke and its pin
            // warnings do not appear.
            case Smoke_Coloring_Type::Color_Ramp:
                push_all(result, {"color_thin_smoke", "color_dense_smoke", "smoke_R_ramp", "smoke_G_ramp",
                                  "smoke_B_ramp", "#color_ramp_output_smoke"});
                break;
            case Smoke_Coloring_Type::Exposed_Color_Gradient:
                append_with_optional_warning(
                    result, "color_single_smoke",
                    !smoke.pin    ? "Expose the smoke color to use a color gradient"
                    : !smoke.link ? "Connect the smoke color pin to a gradient, color or modulator node"
                                  : "");
                break;
            }
        }
        push_all(result, {"smoke_density_min", "smoke_density_clamp", "smoke_density_scale"});
    } else if (tab == "Fuel") {
        result.push("element_fuel_level");
        // The switch itself is pushed before the return, so that fuel can be turned on again. Its
        // details also need a Combustion simulation, as on the Flames tab.
        if (!node.element_fuel_level) return;
        const Node_Simulation* sim = find_simulation(node);
        if (sim && sim->simulation_mode == Simulation_Mode::Combustion)
            push_all(result, {"#fuel_histogram", "color_fuel", "fuel_density_min", "fuel_density_scale"});
    } else if (tab == "Rendering") {
        push_all(result, {"raymarch_sharpening", "raymarch_sharpening_intensityS", "raymarch_sharpening_intensityF",
                          "raymarch_sharpening_intensityT"});
    }
}

// The tabs come from the shading_get_tabs callback, so info.tabs is left unset here, unlike in
// node_scene_info.
Node_Info node_shading_info() {
    Node_Info info;
    info.label = "Shading";
    info.description = "This node contains all parameters related to the shading/lighting.";
    info.max_instances = 1;
    info.vtable.update = checked<shading_update>;
    info.vtable.get_parameters = checked<shading_get_parameters>;
    info.vtable.get_tabs = checked<shading_get_tabs>;
    // Percentages are stored as shown, 50 and not 0.5, which is why shading_update scales by 0.01.
    // A dotted name reaches a field of adv_parameters; its default lasts until advanced mode is
    // first switched on, when the copy replaces it. For example, max_shadow_density is 0.2 here,
    // but the default master settings give 0.26. previous_mode has a row although no tab lists it.
    info.parameters = rows({
        row("master_extinction_color", "Extinction color", Color_Rgb{0.301961, 0.254902, 0.2}, {0, 1}),
        row("master_shadowing_intensity", "Smoke shadow density", 100, {0, 500}, "%"),
        row("master_shadowing_sharpness", "Shadowing sharpness", 75, {0, 100}, "%", Clamp::Max_Only),
        row("master_smoke_thickness", "Smoke shadow intensity", 50, {0, 100}, "%", Clamp::None, 4),
        row("master_lighting_anisotropy", "Lighting anisotropy", 50, {0, 100}, "%"),
        row("master_ao", "Ambient occlusion", 25, {0, 100}, "%"),
        row("adv_mode", "Advanced parameters", false, {}, "", Clamp::None, 0, No_Override),
        row("previous_mode", ".", false),
        row("raymarch_sharpening", "Raymarch sharpening", false),
        row("raymarch_sharpening_intensityS", "Smoke sharpening", 100, {0, 500}, "%"),
        row("raymarch_sharpening_intensityF", "Flames sharpening", 100, {0, 500}, "%"),
        row("raymarch_sharpening_intensityT", "Temperature sharpening", 100, {0, 500}, "%"),
        row("adv_parameters.shadowing_intensity", "Volumetric shadow intensity", 100, {0, 500}, "%"),
        row("adv_parameters.shapes_shadowing_intensity", "Shapes shadow intensity", 100, {0, 500}, "%"),
        row("adv_parameters.max_shadow_density", "Shadow density clamping", 0.2, {0, 1}),
        row("adv_parameters.extinction_color", "Extinction color", Color_Rgb{0, 0, 0}, {0, 1}),
        row("adv_parameters.mopf_attenuation", "Light attenuation", 95, {0, 100}, "%"),
        row("adv_parameters.mopf_contribution", "Light contribution", 85, {0, 100}, "%"),
        row("adv_parameters.mopf_phase_attenuation", "Phase attenuation", 10, {0, 100}, "%"),
        row("adv_parameters.mopf_octaves", "Octave count", Integer{15}, {1, 50}),
        row("adv_parameters.mopf_phase_excentricity", "Lighting anisotropy", 75, {0, 100}, "%"),
        row("adv_parameters.shadowing_scattering", "Shadow scattering", 0.4, {0, 2.5}, "m"),
        row("adv_parameters.shadow_softness", "Shadow softness", 50, {0, 250}, "%"),
        row("adv_parameters.ao_active", "AO active", true),
        row("adv_parameters.ao_intensity", "AO overall intensity", 50, {0, 150}, "%"),
        row("adv_parameters.ao_radius", "AO radius", 1, {0.5, 3}),
        row("adv_parameters.ao_intensity_dl", "Direct light occlusion scale", 100, {0, 100}, "%"),
        row("adv_parameters.ao_max_attenuation_dl", "Direct light max occlusion", 70, {0, 100}, "%"),
        row("adv_parameters.ao_intensity_em", "Emissive occlusion scale", 100, {0, 100}, "%"),
        row("adv_parameters.ao_max_attenuation_em", "Emissive max occlusion", 70, {0, 100}, "%"),
        row("adv_parameters.ao_extinction", "AO extinction tinting", Color_Rgb{0, 0, 0}, {0, 1}),
        row("direct_scattering_contribution", "Direct light contribution", 25, {0, 200}, "%"),
        row("particles_scattering_contribution", "Particles contribution", 100, {0, 200}, "%"),
        row("flames_scattering_contribution_intensity", "Flames contribution", 100, {0, 1000}, "%"),
        row("adv_parameters.scattering_intensity", "Smoke scattering intensity", 100, {0, 400}, "%"),
        row("adv_parameters.scattering_intensity_shapes", "Shapes scattering intensity", 100, {0, 400}, "%"),
        row("adv_parameters.scattering_intensity_ground", "Ground scattering intensity", 25, {0, 400}, "%"),
        row("scattering_radius", "Scattering radius", 3, {1, 20}, "m"),
        row("scattering_occlusion", "Scattering occlusion", 0.75, {0, 10}, "", Clamp::Min_Only),
        row("adv_parameters.scattering_attenuation", "Scattering occlusion attenuation", 0.5, {0, 1}),
        row("adv_parameters.scattering_tinting", "Scattering tinting", Color_Rgb{1, 1, 1}, {0, 1}),
        row("adv_parameters.powder_intensity", "Cloud powder effect", 0, {0, 500}, "%"),
        row("masking_active", "", false),
        row("masking_reference", "Density reference", 0.3, {0, 1}),
        row("masking_width", "Width", 0.3, {0, 1}),
        row("masking_ramp", "Masking ramp", 0.4, {0.01, 1}),
        row("masking_intensity", "Masking intensity", 100, {0, 100}, "%", Clamp::Min_Only),
        row("masking_low_freq", "Low frequencies", 50, {0, 100}, "%"),
        row("masking_med_freq", "Medium frequencies", 50, {0, 100}, "%"),
        row("masking_hi_freq", "High frequencies", 50, {0, 100}, "%"),
        row("element_flames_level", "Render flames", true),
        row("flames_scattering_contribution", "Scattering contribution", true),
        row("flames_remap_range", "Coloring remap range", Min_Max_Float{0, 4000}, {0, 10000}),
        row("flames_remap_ramp", "Coloring remap ramp", 1, {0.01, 15}),
        row("flames_remap_clamp", "Clamp the remapping", true),
        row("flames_masking_by_flames", "Shaping by flames", 100, {0, 5000}, "%"),
        row("flames_masking_by_density", "Shaping by density", 0, {0, 5000}, "%"),
        row("flames_coloring_source", "Flames coloring", Flames_Coloring_Type::Blackbody),
        row("blackbody_scale", "Blackbody ramp scale", 100, {20, 500}, "%"),
        row("flames_Ramp_color", "Fire color", Color_Rgba_Gradient{0.92, 0.5, 0.2, 1}, {0, 1}),
        row("flames_R_ramp", "Red ramp", 1, {0.01, 15}, "", Clamp::None, 4),
        row("flames_G_ramp", "Green ramp", 1, {0.01, 15}, "", Clamp::None, 4),
        row("flames_B_ramp", "Blue ramp", 1, {0.01, 15}, "", Clamp::None, 4),
        row("flames_translucency_active", "Flames translucency", false),
        row("flames_translucency_level", "Translucency level", 3500, {0, 10000}, "%"),
        row("flames_translucency_width", "Translucency width", 400, {0, 2000}, "%"),
        row("flames_density_min", "Flames density min limit", 0, {0, 100}, "%"),
        row("flames_density_scale", "Flames density scale", 100, {0, 300}, "%"),
        row("flames_alpha", "Flames opacity", 0, {0, 100}, "%"),
        row("element_smoke_level", "Render smoke", true),
        row("smoke_remap_by_temp", "Remap by temperature", false),
        row("smoke_remap_range_temp", "Coloring remap range", Min_Max_Float{0, 4500}, {0, 10000}),
        row("smoke_remap_range", "Coloring remap range", Min_Max_Float{0, 1}, {0, 2}),
        row("smoke_remap_ramp", "Coloring remap ramp", 1, {0.01, 15}),
        row("smoke_coloring_source", "Smoke coloring", Smoke_Coloring_Type::Single_Color),
        row("color_single_smoke", "Smoke color", Color_Rgba_Gradient{0.3, 0.3, 0.3, 1}, {0, 1}),
        row("color_thin_smoke", "Min color", Color_Rgba{0.3, 0.3, 0.3, 1}, {0, 1}),
        row("color_dense_smoke", "Max color", Color_Rgba{0.1, 0.1, 0.1, 1}, {0, 1}),
        row("smoke_R_ramp", "Red ramp", 1, {0.01, 15}, "", Clamp::None, 4),
        row("smoke_G_ramp", "Green ramp", 1, {0.01, 15}, "", Clamp::None, 4),
        row("smoke_B_ramp", "Blue ramp", 1, {0.01, 15}, "", Clamp::None, 4),
        row("smoke_density_min", "Smoke density min limit", 0, {0, 100}, "%"),
        row("smoke_density_clamp", "Smoke density clamp", 1000, {0, 1000}, "%"),
        row("smoke_density_scale", "Smoke density scale", 100, {0, 300}, "%"),
        row("element_fuel_level", "Render fuel", false),
        row("color_fuel", "Fuel color", Color_Rgb{0.12, 0.12, 1}, {0, 1}, "%"),
        row("fuel_density_min", "Fuel density min limit", 5, {0, 100}, "%"),
        row("fuel_density_scale", "Fuel density scale", 100, {0, 300}, "%"),
    });
    // The light types are not built yet: the input accepts any node until
    // they are.
    info.inputs = {pin("Lights", "Lights contribution to the shading.", compatible_types_lights())};
    // Feeds the Shading input of the Scene node; find_simulation follows this link downstream, so
    // an unconnected node shows no flame settings.
    info.outputs = {pin("Shading", "Represents shading data.", {}, true)};
    return info;
}

}  // namespace nodes
