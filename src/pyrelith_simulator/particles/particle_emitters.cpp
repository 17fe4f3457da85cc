/*
 * Converts one emitter node and one linked shape into the values and flag bits of a GPU emitter
 * block. fill_particle_emitter_data drives the work: it writes the emitter's own transforms, lets
 * a linked primitive replace them through primitive_shape and place, then scales the remaining
 * parameters and derives the gated switches. The block is written in place and not cleared here,
 * so a branch that skips a field leaves its earlier value. Because of that, the transform writes
 * must stay ahead of the shape branch, and the choice of branch decides which emission fields are
 * fresh.
 */
#include "pyrelith_simulator/particles/particle_emitters.hpp"

#include "pyrelith_simulator/particles/gpu_particles.hpp"

#include "graph/links.hpp"
#include "graph/node.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/xform.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pyrelith_simulator {

namespace {

float f(double v) { return static_cast<float>(v); }
// Percentages become fractions, so 50 gives 0.5. The result is not clamped: 150 gives 1.5.
float percent(double v) { return static_cast<float>(v * 0.01); }
f32x3 f3(const std::array<double, 3>& v) { return {f(v[0]), f(v[1]), f(v[2])}; }

// An integer parameter held to the 32-bit range before it is converted, so
// a typed-in value of any size has a defined result.
double held_to_i32(double v) {
    // NaN has to be caught first, because std::clamp compares with it, finds nothing out of range
    // and would hand it back, and converting NaN to an integer is undefined.
    if (std::isnan(v)) return 0;
    return std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX));
}
// std::round moves halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The limits are whole
// numbers, so rounding after the clamp cannot leave the 32-bit range.
int32_t round_half_away_i32(double v) { return static_cast<int32_t>(std::round(held_to_i32(v))); }
// Drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2. The seed uses this conversion
// while the entangled and clumped counts use the rounding one, so swapping them changes results
// for fractional input.
int32_t truncate_i32(double v) { return static_cast<int32_t>(std::trunc(held_to_i32(v))); }

// Curves are addressed by their place in curve_datas. A list too short to hold index i yields id 0
// instead of reading past its end.
int32_t curve_id(const nodes::Node_Particles_Emitter& e, size_t i) {
    return i < e.curve_datas.size() ? static_cast<int32_t>(e.curve_datas[i].unique_id) : 0;
}

// The position of `pin` among the outputs of its node (0 for the first).
int64_t output_index(const graph::Pin& pin) {
    const auto& outputs = pin.parent->outputs;
    // Pins are matched by address, not by label. A pin that is not found also gives 0, the same
    // answer as the first output.
    for (size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].get() == &pin) return static_cast<int64_t>(i);
    return 0;
}

// Shape Primitive kinds to emission kinds with their dimensions.
void primitive_shape(const nodes::Node_Shape_Primitive& s, Particles_Emitter_Data& b) {
    using P = nodes::Primitive_Emit_Type;
    using E = Particle_Emission_Type;
    // Each case writes the emission type and just the dimensions that kind uses. Several kinds
    // pack different quantities into part_emission_box_size, so its three components can be
    // interpreted only together with part_emission_type.
    switch (s.type) {
        case P::Sphere:
            b.part_emission_type = E::Sphere;
            b.part_emission_sphere_radius = f(s.sphere_radius);
            break;
        case P::Box:
            b.part_emission_type = E::Box;
            // Full edge lengths are stored as half extents: a box of 2 x 4 x 6 is written as 1 x 2
            // x 3. The rounded box below halves its bevel as well, which keeps the bevel in
            // proportion to the halved size.
            b.part_emission_box_size = f3({s.box_size[0] * 0.5, s.box_size[1] * 0.5, s.box_size[2] * 0.5});
            break;
        case P::Rounded_Box:
            b.part_emission_type = E::Rounded_Box;
            b.part_emission_box_size = f3({s.rounded_box_size[0] * 0.5, s.rounded_box_size[1] * 0.5,
                                           s.rounded_box_size[2] * 0.5});
            b.part_emission_box_bevel = f(s.rounded_box_bevel * 0.5);
            break;
        case P::Capsule:
            b.part_emission_type = E::Capsule;
            // The capsule has no fields of its own in the block: radius goes in the first
            // component, length in the second, and the third is unused and set to zero.
            b.part_emission_box_size = f3({s.capsule_radius, s.capsule_length, 0});
            break;
        case P::Torus:
            b.part_emission_type = E::Torus;
            b.part_emission_torus_minor_radius = f(s.torus_inner_radius);
            b.part_emission_torus_major_radius = f(s.torus_outer_radius);
            break;
        case P::Cylinder:
            b.part_emission_type = E::Cylinder;
            // The height is doubled on the way in, so a node value of 1.5 is stored as 3. The tube
            // does the same, whereas the rounded cylinder passes its height unscaled.
            b.part_emission_cylinder_height = f(2 * s.cylinder_height);
            b.part_emission_cylinder_radius = f(s.cylinder_radius);
            break;
        case P::Rounded_Cylinder:
            b.part_emission_type = E::Rounded_Cylinder;
            b.part_emission_box_size = f3({s.rounded_cylinder_radius, s.rounded_cylinder_height,
                                           s.rounded_cylinder_bevel});
            break;
        case P::Tube:
            b.part_emission_type = E::Tube;
            b.part_emission_cylinder_height = f(2 * s.tube_height);
            b.part_emission_cylinder_radius = f(s.tube_radius);
            b.part_emission_tube_thickness = f(s.tube_thickness);
            break;
        case P::Cone:
            b.part_emission_type = E::Cone;
            b.part_emission_box_size = f3({s.cone_radius_one, s.cone_radius_two, s.cone_height});
            break;
        case P::Rounded_Cone:
            b.part_emission_type = E::Rounded_Cone;
            b.part_emission_box_size = f3({s.rounded_cone_radius_one, s.rounded_cone_radius_two,
                                           s.rounded_cone_height});
            break;
        case P::Ellipsoid:
            b.part_emission_type = E::Ellipsoid;
            b.part_emission_ellipsoid_size = f3(s.ellipsoid_radius);
            break;
        case P::Hemisphere:
            b.part_emission_type = E::Hemisphere;
            b.part_emission_sphere_radius = f(s.hemisphere_radius);
            break;
        case P::Spiral:
            b.part_emission_type = E::Spiral;
            b.part_emission_spiral_radius = f(s.spiral_radius);
            b.part_emission_spiral_revolutions = f(s.spiral_revolutions);
            b.part_emission_spiral_height = f(s.spiral_height);
            b.part_emission_spiral_pinching = percent(s.spiral_pinching);
            break;
        // A kind without a case changes nothing, so the emission type and dimensions already in
        // the block stay in force.
        default:
            break;
    }
}

// The shape's transform read in the emitter's frame: position rotated by the
// emitter and offset by it, rotation composed after the emitter's.
void place(const nodes::Node_Transform& emitter, const nodes::Node_Transform& shape, f32x3& position,
           f32x4& rotation) {
    // Both rotations arrive as Euler angles in degrees and are turned into quaternions first, so
    // that they can be combined by one multiplication and the emitter's can also turn the shape's
    // offset.
    const nodes::Quatf qe = nodes::quat_from_euler_degrees(emitter.rotation);
    const nodes::Quatf qs = nodes::quat_from_euler_degrees(shape.rotation);
    rotation = nodes::quat_mul(qe, qs);
    const nodes::Vec3f r = nodes::quat_rotate(qe, f3(shape.position));
    const f32x3 e = f3(emitter.position);
    // With an unrotated emitter at (1, 0, 0) and a shape at (0, 2, 0) the result is (1, 2, 0).
    // Only the emitter's rotation affects the position; the shape's own rotation goes into the
    // quaternion alone.
    position = {e[0] + r[0], e[1] + r[1], e[2] + r[2]};
}

}  // namespace

bool particles_linked_to_scene(const nodes::Node_Simulation& simulation) {
    for (const auto& out : simulation.outputs) {
        // Empty output slots and outputs without info are passed over before the label is read,
        // since reading it would dereference a null pointer.
        if (!out || !out->info || out->info->label != "Particles") continue;
        for (graph::Pin* peer : graph::resolve_links(*out))
            if (peer && graph::node_is<nodes::Node_Scene>(peer->parent)) return true;
        // The first output labelled "Particles" settles the answer; outputs after it are not
        // examined.
        return false;
    }
    return false;
}

// The caller runs this for one emitter and shape pair at a time. Nothing is returned: the outcome
// is the state of b, including whatever it held in fields that the chosen branches leave alone.
void fill_particle_emitter_data(const nodes::Node_Particles_Emitter& e, Particles_Emitter_Data& b,
                                const nodes::Node_Simulation& simulation, const graph::Pin* shape,
                                int64_t shape_count, const Import_Model_Slot& model_slot) {
    using nodes::Particle_Type;
    // Looked up once, because both the render switch and the render flag further down depend on
    // it.
    const bool scene_link = particles_linked_to_scene(simulation);

    // The emitter's own placement for three successive frames is the starting point. Without a
    // shape, or with an imported model, these positions stand; a primitive overwrites them below.
    // The Euler rotations are kept in either case.
    b.position = f3(e.transform.position);
    b.previous_position = f3(e.previous_transform.position);
    b.penultimate_position = f3(e.penultimate_transform.position);
    b.rotation = f3(e.transform.rotation);
    b.previous_rotation = f3(e.previous_transform.rotation);
    b.penultimate_rotation = f3(e.penultimate_transform.rotation);

    bool shape_active = true;
    if (!shape) {
        // No shape means emission from the emitter's own position, which was written above. The
        // quaternion fields are not touched on this path, since place alone writes them.
        b.part_emission_type = Particle_Emission_Type::Point;
    } else if (const auto* prim = graph::node_cast<nodes::Node_Shape_Primitive>(shape->parent)) {
        shape_active = prim->shape_active;
        primitive_shape(*prim, b);
        // Each frame combines the emitter and shape transforms of that same frame. Mixing frames
        // here would give a false displacement between the stored positions when either node
        // moves.
        place(e.transform, prim->transform, b.position, b.rotation_q);
        place(e.previous_transform, prim->previous_transform, b.previous_position, b.previous_rotation_q);
        place(e.penultimate_transform, prim->penultimate_transform, b.penultimate_position, b.penultimate_rotation_q);
    } else if (const auto* import = graph::node_cast<nodes::Node_Import>(shape->parent)) {
        // An empty std::function throws when called, and the header makes it the default argument,
        // so it is tested first and treated like a model without a slot.
        const int64_t slot = model_slot ? model_slot(*import) : -1;
        b.part_polygons_model_index = slot;
        // With slot -1 the model index is still recorded, but the emission type and mask keep
        // their previous contents. The mask takes the output's index as it is, so the third output
        // gives 2.
        if (slot >= 0) {
            b.part_emission_type = Particle_Emission_Type::From_Polygons;
            b.part_polygons_emission_mask = output_index(*shape);
        }
    }

    // With a rate of 300 and three linked shapes, each block gets 100. A count of zero or less is
    // raised to 1, which avoids dividing by zero and gives the whole rate to a single block.
    const double share = 1.0 / static_cast<double>(std::max<int64_t>(shape_count, 1));
    // A switched-off emitter or inactive primitive gets zero rate and burst size, but the rest of
    // its block is still filled. shape_active starts true, so imported models and the no-shape
    // case depend on the emitter's switch alone.
    const bool emits = shape_active && e.on;
    b.part_emission_rate = emits ? f(e.part_emission_rate * share) : 0.0f;
    b.part_emission_burst_size = emits ? f(e.part_emission_burst_size * share) : 0.0f;
    b.part_emitter_active = e.part_emitter_active;
    b.part_emitter_burst = e.part_emitter_burst;
    b.part_blend_type = e.part_blend_type;
    b.part_type = e.part_type;
    b.part_emission_style = e.part_emission_style;
    b.part_emission_cond = e.part_emission_cond;
    b.part_emission_density = f(e.part_emission_density);
    b.part_style_clumped_size = f(e.part_style_clumped_size);
    b.part_emission_cluster_size = f(e.part_emission_cluster_size);
    b.part_style_entangled_count = round_half_away_i32(e.part_style_entangled_count.value);
    b.part_style_clumped_count = round_half_away_i32(e.part_style_clumped_count.value);

    b.particles_min_size = f(e.particles_size_limits.min);
    b.particles_max_size = f(e.particles_size_limits.max);
    b.particles_min_mass = f(e.particles_mass_limits.min);
    b.particles_max_mass = f(e.particles_mass_limits.max);
    // The percentage is inverted, which reverses the order of the limits, so the minimum is
    // computed from max and the maximum from min. Limits of 20 and 70 become 0.3 and 0.8; without
    // the crossover they would come out as 0.8 and 0.3.
    b.particles_min_physics = f(1.0 - e.particles_physics_limits.max * 0.01);
    b.particles_max_physics = f(1.0 - e.particles_physics_limits.min * 0.01);
    b.particles_min_lifetime = f(e.particles_lifetime_limits.min);
    b.particles_max_lifetime = f(e.particles_lifetime_limits.max);
    b.particles_initial_color_type = e.particles_initial_color_type;
    b.particles_initial_temperature_type = e.particles_initial_temperature_type;
    b.particles_color_filter_type = e.particles_color_filter_type;
    b.part_emission_velocity_ref = e.part_emission_velocity_ref;

    b.part_emission_surface = e.part_emission_surface;
    b.part_emission_jitter = f(e.part_emission_jitter);
    b.part_initial_velocity_type = e.part_initial_velocity_type;
    b.part_cone_direction = f3(e.part_cone_direction);
    b.pos_force_offset = f3(e.pos_force_offset);
    b.part_min_speed = f3(e.part_min_speed);
    b.part_max_speed = f3(e.part_max_speed);
    b.part_extreme_speed = e.part_extreme_speed;
    b.part_cone_inherited = e.part_cone_inherited;
    // The spread is converted from degrees to radians, so 90 becomes about 1.571.
    b.part_cone_spread = f(e.part_cone_spread * std::numbers::pi / 180.0);
    b.part_cone_filled = percent(e.part_cone_filled);
    b.part_cone_rounding = percent(e.part_cone_rounding);
    b.part_emit_min = f(e.part_emit_limits.min);
    b.part_emit_max = f(e.part_emit_limits.max);
    b.part_speed_scale = f(e.part_speed_scale);

    b.part_inject_smoke = percent(e.part_inject_smoke);
    b.part_inject_flames = percent(e.part_inject_flames);
    b.part_inject_fuel = percent(e.part_inject_fuel);
    b.part_inject_velocity = percent(e.part_inject_velocity);
    // Position in curve_datas fixes a curve's role: 0 is the size curve, 1 this temperature ramp
    // and 2 the fade curve. Reordering the node's curves would therefore swap their effects here.
    b.part_inject_temperature_ramp = curve_id(e, 1);
    // A uniform temperature is expressed as a range of zero width: both ends receive the same
    // value, so the block needs no separate field for it.
    const bool uniform_temperature =
        e.particles_initial_temperature_type == nodes::Particle_Initial_Temperature_Type::Uniform_Temperature;
    b.part_inject_temperature_min = f(uniform_temperature ? e.part_uniform_temperature : e.part_inject_temperature.min);
    b.part_inject_temperature_max = f(uniform_temperature ? e.part_uniform_temperature : e.part_inject_temperature.max);

    b.particles_velocity_transfer = percent(e.particles_velocity_transfer);
    b.part_colliders_repulsion_intensity = percent(e.part_colliders_repulsion_intensity);
    b.particles_force_rnd_coherent = percent(e.particles_force_rnd_coherent);
    b.part_colliders_repulsion_distance = f(e.part_colliders_repulsion_distance);
    b.particles_bounciness_min = percent(e.particles_bounciness_limits.min);
    b.particles_bounciness_max = percent(e.particles_bounciness_limits.max);
    b.particles_friction_min = percent(e.particles_friction_limits.min);
    b.particles_friction_max = percent(e.particles_friction_limits.max);
    b.particles_occlusion = f(e.particles_occlusion);

    b.particles_color_filter_flip = e.particles_color_filter_flip;
    // Which pair of limits applies depends on the filter type. For the remaining types the pointer
    // stays null and the two filter fields are not written.
    const graph::Min_Max_Float* filter = nullptr;
    switch (e.particles_color_filter_type) {
        case nodes::Particle_Color_Filter_Type::Modulation_Over_Life: filter = &e.particles_filter_life_limits; break;
        case nodes::Particle_Color_Filter_Type::Modulation_Over_Size: filter = &e.particles_filter_size_limits; break;
        case nodes::Particle_Color_Filter_Type::Modulation_Over_Speed: filter = &e.particles_filter_speed_limits; break;
        default: break;
    }
    if (filter) {
        // Flipping exchanges the ends: limits of 0.2 and 0.8 are stored as min 0.8 and max 0.2.
        // The stored minimum can thus exceed the maximum, and code using the pair must not assume
        // they are sorted.
        b.particles_filter_min = f(e.particles_color_filter_flip ? filter->max : filter->min);
        b.particles_filter_max = f(e.particles_color_filter_flip ? filter->min : filter->max);
    }
    const auto rgba = [](const graph::Color_Rgba_Gradient& c) { return f32x4{f(c.r), f(c.g), f(c.b), f(c.a)}; };
    b.particles_initial_color = rgba(e.particles_initial_color);
    b.particles_modulation_color = rgba(e.particles_modulation_color);
    b.part_display_scale = percent(e.part_display_scale);
    b.particles_color_boost = f(e.particles_color_boost);
    b.particles_alpha = f(e.particles_alpha);
    b.particles_alpha_att = f(e.particles_alpha_att);
    b.particles_color_att = f(e.particles_color_att);
    b.particles_time_rnd = f(e.particles_time_rnd);
    b.particles_cycle_duration = f(e.particles_cycle_duration);
    b.particles_max_speed = f(e.particles_max_speed);
    b.particles_noise_frequency = f(e.particles_noise_frequency);
    b.particles_noise_speed = f(e.particles_noise_speed);
    b.particles_fading_rate = f(e.particles_fading_rate);
    b.particles_fading_probability = f(e.particles_fading_probability);
    b.particles_size_curve = curve_id(e, 0);
    b.part_smoke_fading_rate = f(e.part_smoke_fading_rate);
    b.part_flames_fading_rate = f(e.part_flames_fading_rate);
    b.part_temperature_fading_rate = f(e.part_temperature_fading_rate);
    b.part_fuel_fading_rate = f(e.part_fuel_fading_rate);
    b.part_velocity_fading_rate = f(e.part_velocity_fading_rate);
    b.part_bounce_randomization = f(e.part_bounce_randomization);
    b.part_tightness = f(e.part_tightness);
    b.part_gravity_intensity = f(e.part_gravity_intensity);
    b.part_velocity_damping = f(e.part_velocity_damping);
    b.particles_velocity_scale = f(e.particles_velocity_scale);
    b.particles_render_type = e.particles_render_type;
    b.particles_blur_type = e.particles_blur_type;
    b.particles_velocity_limit = f(e.particles_velocity_limit);
    b.particles_sharpness = f(e.particles_sharpness);
    b.particles_roundness = f(e.particles_roundness);

    // Light injection is kept only for emissive particles and occlusion only for lit ones. A
    // switch left on from another particle type is thereby ignored.
    const bool lit = e.part_type == Particle_Type::Lit;
    const bool emissive = e.part_type == Particle_Type::Emissive;
    b.part_emission_frozen = e.part_emission_frozen;
    b.part_bound_type = e.part_bound_type;
    b.part_ground_type = e.part_ground_type;
    // The switch alone is not enough: the emitter must also be directly connected to this
    // simulation. do_inject_particles looks at this field to decide whether the injection passes
    // run at all.
    b.part_injection = e.part_injection && graph::are_nodes_directly_connected(e, simulation);
    // Rendering likewise needs the simulation's particle output to reach the scene; otherwise the
    // block says no even with the node's switch on.
    b.part_render = e.part_render && scene_link;
    b.part_inject_light = e.part_inject_light && emissive;
    b.part_inject_occlusion = e.part_inject_occlusion && lit;
    b.part_unfreeze_min_simulation_force = f(e.part_unfreeze_min_simulation_force);
    b.part_unfreeze_min_particles_force = f(e.part_unfreeze_min_particles_force);
    b.part_unfreeze_with_collision = e.part_unfreeze_with_collision;
    b.part_unfreeze_with_mask = e.part_unfreeze_with_mask;
    b.part_pause_until_unfreeze = e.part_pause_until_unfreeze;
    b.part_curve_fade = curve_id(e, 2);
    b.seed = truncate_i32(e.seed.value);

    // The word is assembled from zero in a local and stored whole, so bits from an earlier fill
    // cannot survive. The render, light and occlusion bits repeat the conditions used for the
    // matching fields above, so the two must be changed together.
    int32_t flags = 0;
    if (e.part_render && scene_link) flags |= particles_emitter_flag_render;
    if (e.part_inject_light && emissive) flags |= particles_emitter_flag_inject_light;
    if (e.part_inject_occlusion && lit) flags |= particles_emitter_flag_inject_occlusion;
    if (e.part_injection) flags |= particles_emitter_flag_injection;
    if (lit) flags |= particles_emitter_flag_lit;
    if (emissive) flags |= particles_emitter_flag_emissive;
    if (e.part_pause_until_unfreeze) flags |= particles_emitter_flag_pause_until_unfreeze;
    if (e.part_unfreeze_with_collision) flags |= particles_emitter_flag_unfreeze_with_collision;
    if (e.part_unfreeze_with_mask) flags |= particles_emitter_flag_unfreeze_with_mask;
    b.flags = flags;
}

}  // namespace pyrelith_simulator
