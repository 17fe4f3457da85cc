/*
 * Describes the particle emitter node to the graph and decides which rows each of its tabs lists.
 * node_particles_emitter_info builds the parameter table, the pins and the callbacks, and the
 * callbacks then work from the node's current values. A tab name given out by
 * particles_emitter_get_tabs comes back to particles_emitter_get_parameters, which fills a
 * Text_List directly or through a helper. The entries pushed here are parameter names,
 * "#curve_dataN" items for the curves added at init, and "#label" hints. These strings are tied to
 * fields, curves and pins by spelling alone, so a rename has to be made in each place.
 */
#include "nodes/node_particles_emitter.hpp"

#include "graph/automation.hpp"
#include "graph/color_nodes.hpp"
#include "graph/links.hpp"
#include "graph/rows.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_types.hpp"
#include "nodes/tab_items.hpp"

namespace nodes {

using namespace graph;

namespace {

// What the node linked to "Shape" means for the Emission tab. The defaults stand for no usable
// shape, and shape_source returns them whenever it finds none.
struct Shape_Source {
    // Set for a linked import; emission_items then leaves out the emission style and its count and
    // size rows.
    bool import = false;
    // Set for a linked primitive other than a spiral; it is the condition for listing
    // "part_emission_surface".
    bool surface_allowed = false;
};

// A Shape: Primitive whose primitive is not a spiral can spawn on its surface.
bool primitive_allows_surface(const Node& shape) {
    // The cast gives null for a node of another type, such as an import, so the null test has to
    // stay in front of the read of `type`.
    const auto* primitive = node_cast<Node_Shape_Primitive>(&shape);
    return primitive && primitive->type != Primitive_Emit_Type::Spiral;
}

// Follows the "Shape" pin to the node at the far end of its link and classifies that node. Each
// step passes null on, so a missing pin, a missing link and a missing parent all end in the same
// early return.
Shape_Source shape_source(const Node_Particles_Emitter& node) {
    const Input_Pin* shape = find_input_pin_by_label(node, "Shape");
    const Pin* linked = shape ? resolve_first_input_pin_link(*shape) : nullptr;
    const Node* candidate = linked ? linked->parent : nullptr;
    // A shape that is disabled or switched off counts as no shape: the surface row disappears, and
    // the style rows that an import had hidden come back.
    if (!candidate || candidate->disabled || !candidate->on) return {};
    // The values follow the member order of Shape_Source, import first. An import gives {true,
    // false}, a non-spiral primitive {false, true} and a spiral {false, false}. Swapping the two
    // members would still compile and exchange their meaning.
    return {node_is<Node_Import>(candidate), primitive_allows_surface(*candidate)};
}

// The hint under a colour that only a gradient (or only a single colour) can
// drive as the type asks.
const char* color_hint(const Node& node, const char* pin_label, bool uniform, const char* what) {
    // Keeps the text alive after the return, since the result points into it. The next hint built
    // on the same thread overwrites it, so text that must last longer has to be copied before
    // then. A null result means that no hint is needed.
    static thread_local std::string text;
    const Input_Pin* pin = find_input_pin_by_label(node, pin_label);
    // Without a pin nothing can be linked. That suits a uniform colour, but a varying one needs a
    // gradient, so the first thing to ask for is that the input be exposed.
    if (!pin) {
        if (uniform) return nullptr;
        text = std::string("#label Expose the ") + what + " to use non uniform color";
        return text.c_str();
    }
    // An exposed pin with no link gives null here and counts as not a gradient, the same as a link
    // to some other kind of node.
    const Pin* linked = resolve_first_input_pin_link(*pin);
    const bool gradient = linked && node_is<Node_Color_Gradient>(linked->parent);
    // A varying colour type with no gradient behind it. For "Initial color" set to Velocity_Based
    // and left unlinked, the text is "#label Connect initial color to a gradient to use non
    // uniform color".
    if (!uniform && !gradient) {
        text = std::string("#label Connect ") + what + " to a gradient to use non uniform color";
        return text.c_str();
    }
    // The opposite mismatch: one colour is wanted but a gradient is linked. The two cases left
    // over, uniform without a gradient and varying with one, fall through to null.
    if (uniform && gradient) {
        text = std::string("#label Connect ") + what + " to a single color node type (not a gradient)";
        return text.c_str();
    }
    return nullptr;
}

// Builds the Emission tab in push order. With the node's default values and no shape linked it
// gives eight entries: active, seed, rate, burst, burst size, jitter, style and condition.
void emission_items(const Node_Particles_Emitter& node, Text_List& result) {
    const Shape_Source source = shape_source(node);
    push_all(result, {"part_emitter_active", "seed", "part_emission_rate", "part_emitter_burst",
                      "part_emission_burst_size"});
    if (source.surface_allowed) result.push("part_emission_surface");
    result.push("part_emission_jitter");
    // The count and size rows sit inside this test as well, so an import hides them even when the
    // node still holds Entangled or Clumped from before.
    if (!source.import) {
        result.push("part_emission_style");
        // Each style brings its own rows: Entangled a count, Clumped a count and a size. Other
        // styles, such as the default Regular, add nothing.
        if (node.part_emission_style == Particle_Emission_Style::Entangled)
            result.push("part_style_entangled_count");
        else if (node.part_emission_style == Particle_Emission_Style::Clumped)
            push_all(result, {"part_style_clumped_count", "part_style_clumped_size"});
    }
    result.push("part_emission_cond");
    // The reference velocity is a threshold for just these two comparisons, so a condition such as
    // Always leaves it out.
    if (node.part_emission_cond == Particle_Emission_Condition::Velocity_Higher_Than ||
        node.part_emission_cond == Particle_Emission_Condition::Velocity_Lower_Than)
        result.push("part_emission_velocity_ref");
}

// The extra rows of the colour and temperature mappings, which share them.
template <class Type>
void mapping_items(Type type, Text_List& result) {
    // `Type` is either the initial colour type or the initial temperature type, so both enums must
    // keep enumerators with these four names. Other values add no row. The pushed names do not
    // depend on `Type`: Rendering and Injection list the same parameters, and a new cycle duration
    // set in one tab applies to the other too.
    if (type == Type::Position_Based)
        push_all(result, {"particles_noise_frequency", "particles_noise_speed"});
    else if (type == Type::Cycle_With_Time || type == Type::Ping_Pong_With_Time)
        result.push("particles_cycle_duration");
    else if (type == Type::Velocity_Based)
        result.push("particles_max_speed");
}

// Builds the Rendering tab from three choices on the node: particle type, blend type and the two
// colour modes. The defaults, Lit and Translucent with both colours uniform and no gradient
// linked, give twelve entries. Emissive and Additive with the same colours give ten, because the
// boost and light rows come in while the occlusion and alpha rows go.
void rendering_items(const Node_Particles_Emitter& node, Text_List& result) {
    const bool emissive = node.part_type == Particle_Type::Emissive;
    push_all(result, {"part_render", "part_type", "part_blend_type"});
    // Light injection belongs to Emissive and the shadow and occlusion rows to Lit; a particle
    // type that is neither gets none of them.
    if (emissive)
        result.push("part_inject_light");
    else if (node.part_type == Particle_Type::Lit)
        push_all(result, {"part_inject_occlusion", "particles_occlusion"});
    push_all(result, {"particles_initial_color_type", "particles_initial_color"});
    if (emissive) result.push("particles_color_boost");
    // "Initial color" has to equal the label of the particles_initial_color row, because
    // color_hint looks the pin up by label. After a change to one spelling alone the pin would not
    // be found, and a varying type would keep asking for it to be exposed.
    if (const char* hint = color_hint(node, "Initial color",
                                      node.particles_initial_color_type == Particle_Initial_Color_Type::Uniform_Color,
                                      "initial color"))
        result.push(hint);
    mapping_items(node.particles_initial_color_type, result);
    push_all(result, {"particles_color_filter_type", "particles_modulation_color"});
    // Picks the rows for the modulation colour. Modulation_Over_Life, for instance, adds its life
    // limits and then the flip switch, while Uniform_Color_Modulation adds neither, having no
    // gradient to flip.
    const auto filter = node.particles_color_filter_type;
    if (const char* hint = color_hint(node, "Modulation color",
                                      filter == Particle_Color_Filter_Type::Uniform_Color_Modulation,
                                      "modulation color"))
        result.push(hint);
    if (filter == Particle_Color_Filter_Type::Modulation_Over_Life) result.push("particles_filter_life_limits");
    if (filter == Particle_Color_Filter_Type::Modulation_Over_Size) result.push("particles_filter_size_limits");
    if (filter == Particle_Color_Filter_Type::Modulation_Over_Speed) result.push("particles_filter_speed_limits");
    if (filter != Particle_Color_Filter_Type::Uniform_Color_Modulation) result.push("particles_color_filter_flip");
    // Opacity and its attenuation are dropped for Additive blending; the colour attenuation below
    // stays for every blend type.
    if (node.part_blend_type != Particle_Blend_Type::Additive) push_all(result, {"particles_alpha", "particles_alpha_att"});
    result.push("particles_color_att");
}

// Builds the Injection tab. Smoke, fuel, flames and velocity each show their fade curve only while
// their amount is not zero. At the defaults those four amounts are 0 and the temperature is
// uniform, which leaves eight entries with "#curve_data2" as the only curve.
void injection_items(const Node_Particles_Emitter& node, Text_List& result) {
    push_all(result, {"part_injection", "part_inject_smoke"});
    if (node.part_inject_smoke != 0) result.push("#curve_data3");
    result.push("particles_initial_temperature_type");
    const auto type = node.particles_initial_temperature_type;
    // A uniform temperature is a single number. Any other type uses a minimum and maximum, the
    // mapping's own rows and the ramp curve, "#curve_data1".
    if (type == Particle_Initial_Temperature_Type::Uniform_Temperature) {
        result.push("part_uniform_temperature");
    } else {
        result.push("part_inject_temperature");
        mapping_items(type, result);
        result.push("#curve_data1");
    }
    // The temperature fade is outside the branch above, so it is listed for uniform and mapped
    // temperatures alike.
    result.push("#curve_data2");
    result.push("part_inject_fuel");
    if (node.part_inject_fuel != 0) result.push("#curve_data4");
    result.push("part_inject_flames");
    if (node.part_inject_flames != 0) result.push("#curve_data5");
    result.push("part_inject_velocity");
    if (node.part_inject_velocity != 0) result.push("#curve_data6");
}

// Builds the Initial forces tab: the velocity type, the rows that type needs, then three rows
// common to all types. The default, Velocity_None, gives four entries.
void initial_force_items(const Node_Particles_Emitter& node, Text_List& result) {
    using V = Particles_Initial_Velocity_Type;
    result.push("part_initial_velocity_type");
    switch (node.part_initial_velocity_type) {
    case V::Velocity_Range: push_all(result, {"part_min_speed", "part_max_speed", "part_extreme_speed"}); break;
    case V::Velocity_Cone:
        result.push("part_cone_inherited");
        // The cone's own direction is listed only while it is not inherited.
        if (!node.part_cone_inherited) result.push("part_cone_direction");
        push_all(result, {"part_cone_spread", "part_cone_filled", "part_emit_limits", "part_cone_rounding"});
        break;
    // part_emit_limits is the same parameter that the cone lists, so its value carries over when
    // the type is switched between the two.
    case V::Velocity_From_Position: push_all(result, {"part_emit_limits", "pos_force_offset"}); break;
    case V::Velocity_None: break;
    }
    push_all(result, {"part_speed_scale", "particles_velocity_transfer", "particles_force_rnd_coherent"});
}

// Adds the seven curves, and their order matters: the N in "#curve_dataN" is a curve's place in
// this sequence, counted from 0. Size by life is 0, the temperature ramp 1, the temperature fade
// 2, smoke 3, fuel 4, flames 5 and velocity 6. A curve inserted in the middle would shift the
// later numbers and make the Shape and Injection tabs name the wrong ones, so add new curves at
// the end.
void particles_emitter_init(Node_Particles_Emitter& node) {
    add_curve(node, "size_by_life_modulation", "Size by life modulation", Curve_Preset::All_on);
    add_curve(node, "temperature_ramp", "Temperature ramp", Curve_Preset::Ramp_up);
    add_curve(node, "temperature_fade_over_life", "Temperature fade over life", Curve_Preset::Ramp_down);
    add_curve(node, "smoke_fade_over_life", "Smoke fade over life", Curve_Preset::Ramp_down);
    add_curve(node, "fuel_fade_over_life", "Fuel fade over life", Curve_Preset::Ramp_down);
    add_curve(node, "flames_fade_over_life", "Flames fade over life", Curve_Preset::Ramp_down);
    add_curve(node, "velocity_fade_over_life", "Velocity fade over life", Curve_Preset::Ramp_down);
}

void particles_emitter_update(Node_Particles_Emitter& node) { update_transform(node); }

}  // namespace

// These ten names are the keys that particles_emitter_get_parameters compares against. The list is
// the same for every state of the node; only the contents of the tabs change.
void particles_emitter_get_tabs(Node_Particles_Emitter&, Text_List& result) {
    push_all(result, {"Emission", "Transform", "Freeze", "Life", "Initial forces", "Active forces", "Collisions",
                      "Shape", "Rendering", "Injection"});
}

// Matches the tab name exactly, case included, and an unknown name adds nothing. Nothing here
// clears `result`, so rows go after whatever it already holds. The lists depend on the node's
// current values and have to be requested again after a change to a field such as part_type or
// part_emission_style.
void particles_emitter_get_parameters(Node_Particles_Emitter& node, std::string_view tab, Text_List& result) {
    if (tab == "Emission") {
        emission_items(node, result);
    } else if (tab == "Transform") {
        append_transform_params(node, result);
    } else if (tab == "Freeze") {
        push_all(result, {"part_emission_frozen", "part_pause_until_unfreeze", "part_unfreeze_min_simulation_force",
                          "part_unfreeze_min_particles_force", "part_unfreeze_with_collision",
                          "part_unfreeze_with_mask"});
    } else if (tab == "Life") {
        push_all(result, {"particles_lifetime_limits", "particles_time_rnd"});
    } else if (tab == "Initial forces") {
        initial_force_items(node, result);
    } else if (tab == "Active forces") {
        push_all(result, {"particles_physics_limits", "particles_mass_limits", "part_tightness",
                          "part_gravity_intensity", "part_velocity_damping"});
    } else if (tab == "Collisions") {
        push_all(result, {"particles_bounciness_limits", "particles_friction_limits", "part_bounce_randomization",
                          "part_colliders_repulsion_distance", "part_colliders_repulsion_intensity",
                          "part_bound_type", "part_ground_type"});
    } else if (tab == "Shape") {
        // "#curve_data0" is the size by life curve, the first one added in particles_emitter_init,
        // and is listed next to the size limits.
        push_all(result, {"part_display_scale", "particles_size_limits", "#curve_data0", "particles_sharpness",
                          "particles_roundness", "particles_render_type"});
        // Blur type, velocity scale and velocity limit are listed for the two velocity aligned
        // render types only; the default, Camera_Aligned, does without them.
        if (node.particles_render_type == Particle_Render_Type::Velocity_Aligned ||
            node.particles_render_type == Particle_Render_Type::Velocity_Aligned_Fixed_Size)
            push_all(result, {"particles_blur_type", "particles_velocity_scale", "particles_velocity_limit"});
    } else if (tab == "Rendering") {
        rendering_items(node, result);
    } else if (tab == "Injection") {
        injection_items(node, result);
    }
}

// Assembles the static description of the node: texts, callbacks, parameter rows and pins. It
// reads no node instance, so the values in the rows are starting values.
Node_Info node_particles_emitter_info() {
    Node_Info info;
    info.label = "Emitter: Particles";
    info.description =
        "This node represents an emitter that can spawn GPU particles. It can also inject Flames, Fuel, Smoke, "
        "Temperature, and Velocity into the simulation based on the position and size of the emitted particles.";
    info.toggleable = true;
    // The four functions take a Node_Particles_Emitter&, and checked<> fits each of them to its
    // vtable slot.
    info.vtable.init = checked<particles_emitter_init>;
    info.vtable.update = checked<particles_emitter_update>;
    info.vtable.get_parameters = checked<particles_emitter_get_parameters>;
    info.vtable.get_tabs = checked<particles_emitter_get_tabs>;
    // Local names for the clamp modes that follow the unit in a row. Rows without one leave the
    // choice to row(), and particles_sharpness spells out Clamp::Max_Only itself.
    const auto min = Clamp::Min_Only;
    const auto both = Clamp::Both;
    const auto none = Clamp::None;
    // A row gives the field name, label, default and, where needed, range, unit and clamp mode.
    // Lifetime limits, for example, start at 3 to 4 within 0.01 to 20 seconds. Percent rows hold
    // the number as shown, 80 for 80%, not 0.8. The field name is what the tabs push, and the
    // pushes set the order there: gravity intensity is first here but fourth under Active forces.
    info.parameters = rows({
        row("part_gravity_intensity", "Gravity intensity", 10, {-100, 100})
            .tip("The intensity of gravity applied when the tightness is less than 100% or when the particles are "
                 "out of bounds."),
        row("part_velocity_damping", "Velocity damping", 10, {0, 250}, "%/s"),
        row("position", "Position", f64s(0, 0, 0), {-50, 50}, "m"),
        row("rotation", "Rotation", f64s(0, 0, 0), {-360, 360}, "°"),
        transform_control_rows(),
        row("part_emission_rate", "Emission rate", 125000, {0, 1000000}, "part/s", min, 4),
        row("part_emitter_active", "Continuous emission", true),
        row("seed", "Seed", Integer{0}, {0, 1000000}),
        row("part_emission_burst_size", "Burst size", 1000000, {0, 5000000}, "", min, 4),
        row("part_emitter_burst", "Burst emission", false)
            .tip("When going from false to true, a burst of particles is released."),
        row("part_emitter_burst_reset", "Dummy", false),
        row("part_type", "Particles type", Particle_Type::Lit),
        row("part_blend_type", "Particles blend type", Particle_Blend_Type::Translucent),
        row("part_emission_cond", "Emission condition", Particle_Emission_Condition::Always),
        row("part_emission_style", "Emission style", Particle_Emission_Style::Regular),
        row("part_style_entangled_count", "Entanglement count", Integer{5000}, {1, 20000}, "particles"),
        row("part_style_clumped_count", "Clumped count", Integer{5000}, {1, 20000}, "particles"),
        row("part_style_clumped_size", "Clump size", 10, {0, 100}, "%"),
        row("part_emission_density", "Emission density", 50, {0, 100}, "%"),
        row("part_emission_cluster_size", "Cluster size", 0.3, {0, 0.75}),
        row("part_emission_velocity_ref", "Reference velocity", 0.3, {0, 15}),
        row("particles_physics_limits", "Volume", Min_Max_Float{55, 75}, {0, 100}, "%", both)
            .tip("Range for the physics type of particles. Particles with a value of 100% will completely follow "
                 "the simulation flow, particles with a value of 0% will completely ignore the simulation flow."),
        row("particles_mass_limits", "Gravity multiplier", Min_Max_Float{0.8, 1}, {0, 1})
            .tip("Range of gravity multipliers.\nEvery particle will get a multiplier randomly assigned from within "
                 "this range.\nHigher values mean that the particles move down faster with gravity."),
        row("particles_size_limits", "Size limits", Min_Max_Float{0.015, 0.025}, {0.001, 0.1}, "", both),
        row("part_display_scale", "Display scale multiplier", 100, {1, 500}, "%", both, 4)
            .tip("Global scale of the particle display size. (doesn't affect injection)"),
        row("particles_lifetime_limits", "Lifetime limits", Min_Max_Float{3, 4}, {0.01, 20}, "s", min),
        row("particles_initial_color_type", "Initial color type", Particle_Initial_Color_Type::Uniform_Color),
        row("particles_initial_temperature_type", "Initial temperature type",
            Particle_Initial_Temperature_Type::Uniform_Temperature),
        row("particles_color_filter_type", "Modulation type", Particle_Color_Filter_Type::Uniform_Color_Modulation),
        row("particles_color_filter_flip", "Flip modulation gradient", false),
        row("particles_filter_life_limits", "Modulation over life limits", Min_Max_Float{0, 1}, {0, 1}),
        row("particles_filter_size_limits", "Modulation over size limits", Min_Max_Float{0.001, 0.015}, {0, 0.1}),
        row("particles_filter_speed_limits", "Modulation over speed limits", Min_Max_Float{0, 10}, {0, 20}),
        row("particles_initial_color", "Initial color", Color_Rgba_Gradient{0.75, 0.75, 0.75, 1}, {0, 1}),
        row("particles_modulation_color", "Modulation color", Color_Rgba_Gradient{1, 1, 1, 1}, {0, 1}),
        row("particles_color_boost", "Emissive boost", 500, {1, 50000}, "%", none, 4),
        row("particles_alpha", "Opacity", 80, {0, 100}, "%"),
        row("particles_alpha_att", "Alpha attenuation over life", 100, {0, 100}, "%")
            .tip("Alpha attentuation of the particles over their lifetime, 100% will make the particles disappear "
                 "completely by the end of their life."),
        row("particles_color_att", "Color attenuation over life", 0, {0, 100}, "%")
            .tip("Color attenuation of the particles over their lifetime, 100% will make the particles go black by "
                 "the end of their life."),
        row("particles_time_rnd", "Timing randomness", 0, {0, 200}, "%"),
        row("particles_cycle_duration", "Cycle duration", 1, {0.001, 10}, "s"),
        row("particles_max_speed", "Max speed", 1, {0.01, 3}),
        row("particles_noise_frequency", "Noise frequency", 1, {0.001, 25}),
        row("particles_noise_speed", "Noise speed", 0, {0, 10}),
        row("particles_fading_rate", "Embers fading rate", 100, {0, 250}, "%/s")
            .tip("Fading rate of particles, a value of 100% will take a second to fade temperature, flames, smoke "
                 "and fuel content of the particle."),
        row("part_smoke_fading_rate", "Smoke fading rate", 0, {0, 500}, "%/s"),
        row("part_flames_fading_rate", "Flames fading rate", 0, {0, 500}, "%/s"),
        row("part_temperature_fading_rate", "Temperature fading rate", 0, {0, 500}, "k/s"),
        row("part_fuel_fading_rate", "Fuel fading rate", 0, {0, 500}, "%/s"),
        row("part_bounce_randomization", "Bounce randomization", 0, {0, 100}, "%"),
        row("part_tightness", "Forces tightness", 0, {0, 100}, "%")
            .tip("When set to 100%, forces will be used as velocities. When set to 0%, forces will be used as "
                 "accelerations."),
        row("part_velocity_fading_rate", "Velocity fading rate", 0, {0, 500}, "%/s"),
        row("particles_fading_probability", "Embers chance", 0, {0, 100}, "%"),
        row("particles_velocity_scale", "Velocity scale", 100, {0, 500}, "%"),
        row("particles_render_type", "Particles render type", Particle_Render_Type::Camera_Aligned),
        row("particles_blur_type", "Blur type", Particle_Blur_Type::Uniform),
        row("particles_velocity_limit", "Velocity limit", 25, {0, 100}),
        row("particles_sharpness", "Sharpness", 0, {0, 100}, "%", Clamp::Max_Only),
        row("particles_roundness", "Roundness", 0, {0, 100}, "%", min),
        row("part_emission_jitter", "Jitter distance", 0, {0, 2}, "m")
            .tip("Maximum distance in meters a particle can be emitted away from the emission shape."),
        row("part_emission_frozen", "Emit frozen particles", false)
            .tip("Particles will be frozen by default, a collision or mask intersection is required to unfreeze "
                 "them."),
        row("part_unfreeze_with_collision", "Unfreeze on collisions", false),
        row("part_pause_until_unfreeze", "Pause until unfreeze", false)
            .tip("Pause particle life until unfreeze occurs."),
        row("part_unfreeze_with_mask", "Unfreeze on mask", false),
        row("part_unfreeze_min_simulation_force", "Unfreeze min simulation force", 5, {0, 5}),
        row("part_unfreeze_min_particles_force", "Unfreeze min particles force", 5, {0, 5}),
        row("part_emission_surface", "Spawn on surface", false),
        row("part_cone_inherited", "Inherit direction", false),
        row("part_cone_direction", "Cone direction", f64s(0, 0, 1), {-1, 1}),
        row("pos_force_offset", "Center position offset", f64s(0, 0, 0), {-5, 5}),
        row("part_cone_spread", "Cone spreading", 45, {0, 180}, "°"),
        row("part_cone_filled", "Cone filling", 100, {0, 100}, "%"),
        row("part_cone_rounding", "Ellipsoid distribution", 100, {0, 100}, "%"),
        row("part_emit_limits", "Emission speed limits", Min_Max_Float{2, 5}, {0, 15}),
        row("part_min_speed", "Min speed", f64s(-3, -3, 8), {-20, 20}, "m/s"),
        row("part_max_speed", "Max speed", f64s(3, 3, 12), {-20, 20}, "m/s"),
        row("part_speed_scale", "Speed scale", 1, {0, 10}),
        row("particles_velocity_transfer", "Velocity transfer", 100, {-250, 250}, "%"),
        row("part_colliders_repulsion_distance", "Repulsion distance", 0, {0, 5}, "m"),
        row("part_colliders_repulsion_intensity", "Repulsion intensity", 0, {-250, 250}, "%"),
        row("part_inject_smoke", "Smoke", 0, {0, 100}, "%", both, 4),
        row("part_inject_temperature", "Temperature", Min_Max_Float{2000, 6000}, {0, 8000}, "k", none, 4),
        row("part_uniform_temperature", "Temperature", 4000, {0, 8000}, "k", none, 4),
        row("part_inject_fuel", "Fuel", 0, {0, 100}, "%", both, 4),
        row("part_inject_flames", "Flames", 0, {0, 100}, "%", both, 4),
        row("part_inject_velocity", "Velocity", 0, {0, 200}, "%", none, 4),
        row("particles_bounciness_limits", "Particles bounciness", Min_Max_Float{50, 75}, {0, 100}, "%"),
        row("particles_friction_limits", "Particles friction", Min_Max_Float{20, 30}, {0, 100}, "%"),
        row("particles_occlusion", "Particles occlusion", 100, {0, 200}, "%"),
        row("particles_force_rnd_coherent", "Localized force", 0, {0, 100}, "%")
            .tip("Amount of randomization for the initial force of particles within a clump or entangled string. "
                 "0% will give every particle a random velocity and 100% will give every particle within a clump or "
                 "entangled string the same random velocity."),
        row("part_render", "Render particles", true),
        row("part_inject_light", "Inject light in scattering", true),
        row("part_inject_occlusion", "Cast shadows", true),
        row("part_extreme_speed", "Extreme speed", false)
            .tip("Use extreme speeds only. If you consider the min and max speed as the limit of a cube, this will "
                 "take values only on the surface of that cube, not the inside."),
        row("part_initial_velocity_type", "Initial speed Type", Particles_Initial_Velocity_Type::Velocity_None),
        row("part_injection", "Inject velocities & components", true)
            .tip("If active, the particles will inject velocities and component densities into the simulation."),
        row("part_bound_type", "Non ground bounds", Particle_OOB_Type::Ignore),
        row("part_ground_type", "Ground bound", Particle_OOB_Type::Bounce),
    });
    // shape_source finds the first pin by its label "Shape"; with another label it would report no
    // shape, whatever is linked. The two accepted types are the ones it tells apart, so a further
    // type would need a decision there as well.
    info.inputs = {
        pin("Shape", "Represents the shape for this emitter - only primitives and import are permitted.",
            {type_of<Node_Shape_Primitive>(), type_of<Node_Import>()}),
        pin("Mask Shapes", "Represents the shape mask for this emitter.", compatible_types_shapes_input()),
    };
    // The emitter's one output, which links to a simulation node.
    info.outputs = {pin("Particle Emitter", "Represents particle emitter data.", {type_of<Node_Simulation>()})};
    return info;
}

}  // namespace nodes
