/*
 * Translates the simulation node and the emitters, colliders and mask volume around it into the
 * uniform records and lists the GPU reads. Forces and shape records go into shared flat lists, and
 * each owner's record keeps a start and a count into them, so a range has to be taken from the
 * scan that appended it. Advection, colliders and the volume mask fill separate shape lists and
 * can be set up independently. Lists and records over capacity are cut, and a message is added to
 * `errors` while the set-up goes on.
 */
#include "pyrelith_simulator/setup/setup_emitters.hpp"

#include "graph/links.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_traversal.hpp"
#include "nodes/xform.hpp"
#include "pyrelith_simulator/gpu/setting_units.hpp"
#include "pyrelith_simulator/setup/setup_forces.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

using graph::node_cast;

namespace {

float f(double v) { return static_cast<float>(v); }
f32x3 f3(const graph::Color_Rgb& c) { return {f(c.r), f(c.g), f(c.b)}; }
f32x3 f3(const std::array<double, 3>& v) { return {f(v[0]), f(v[1]), f(v[2])}; }

// The defaults describe a component that emits nothing; 100000 is also the upper limit used where
// the node's own maximum does not apply.
struct Component {
    float strength = 0, rate = 0, max = 100000, tightness = 0;
};

// The adding types use a rate with no strength, while Replace uses a strength with full tightness
// and no rate. With scale 0.01, Add_Clamped with rate 50 and maximum 200 gives rate 0.5 and
// maximum 2. The return after the switch covers a value outside the enumeration, which then emits
// nothing.
Component component(nodes::Component_Emission_Type type, double value, double rate, double max, double scale) {
    using T = nodes::Component_Emission_Type;
    switch (type) {
    case T::No_Emission: return {};
    case T::Add: return {0, f(rate * scale), 100000, 0};
    case T::Add_Clamped: return {0, f(rate * scale), f(max * scale), 0};
    case T::Replace: return {f(value * scale), 0, f(max * scale), 1};
    }
    return {};
}

// Accepts null, so node lists can be filtered without a separate check.
bool enabled(const graph::Node* n) { return n && !n->disabled && n->on; }

// Whether any input of `target` links straight to `node`.
bool linked_directly(const graph::Node& target, const graph::Node& node) {
    for (const auto& pin : target.inputs) {
        bool found = false;
        // The callback has no way to end the walk, so it gathers matches with |= ; a plain
        // assignment would let a later link erase an earlier match.
        graph::for_each_effective_link(*pin, [&](graph::Pin* p) { found |= p->parent == &node; });
        if (found) return true;
    }
    return false;
}

// Drops forces beyond the storage buffer's capacity.
void cap_forces(std::vector<Force>& forces, const char* list, std::vector<std::string>& errors) {
    if (static_cast<int64_t>(forces.size()) <= max_forces) return;
    errors.push_back(fmt::format("Too many forces: {} of the {} forces were dropped (at most {})",
                                 static_cast<int64_t>(forces.size()) - max_forces, list, max_forces));
    forces.resize(static_cast<size_t>(max_forces));
}

// Scans forces into `forces`, caps the list, converts the appended shape
// records, and returns the range of the forces kept.
Shape_Range scan_forces(Simulation_Context& sim, nodes::Node_Simulation& simulation, graph::Node* node,
                        std::vector<Force>& forces, uint8_t modes, const char* list, Shape_Scan_Env& env,
                        std::vector<std::string>& errors) {
    // Held to the capacity so that the subtraction at the end cannot go below zero: if the list is
    // already full, the new forces are all cut and the range has a count of 0.
    const size_t forces_before = std::min(forces.size(), static_cast<size_t>(max_forces));
    const size_t ops_before = sim.uniforms_distance_ops.size();
    scan_force_node_tree(simulation, node, forces, &sim.uniforms_distance_ops, &sim.uniforms_distance_ops_max_depth,
                         modes, env);
    cap_forces(forces, list, errors);
    // Checked after the forces are capped. On overflow only the shape records added by this call
    // are removed, so ranges handed out earlier stay valid.
    if (static_cast<int64_t>(sim.uniforms_distance_ops.size()) > max_distance_ops) {
        // The forces keep acting, without their limiting shapes.
        errors.push_back(fmt::format("Too many shape operations: the mask shapes of the {} forces were dropped", list));
        sim.uniforms_distance_ops.resize(ops_before);
        // Clears the shape ranges of this call's forces, which would otherwise point at the
        // records just removed.
        for (size_t i = forces_before; i < forces.size(); ++i) forces[i].start_shapes = forces[i].num_shapes = 0;
    }
    // Starts at `ops_before` because earlier records are already converted, and a second
    // conversion would distort them. After an overflow the span is empty.
    normalize_distance_ops(std::span(sim.uniforms_distance_ops).subspan(ops_before), simulation);
    return {static_cast<int32_t>(forces_before), static_cast<int32_t>(forces.size() - forces_before)};
}

}  // namespace

// The node's timestep is a rate, and dt is its reciprocal: 50 gives 0.02. The force ranges are
// left at their defaults for do_setup_advection to fill.
Uniforms_Advect_Simulation advection_simulation_constants(const nodes::Node_Simulation& node,
                                                          const Simulation_Context& sim) {
    // A zero time step would make dt infinite; no step is taken then anyway.
    // So would a rate too small for 32 bits, or one that is not a number.
    const float rate = f(node.timestep);
    // A NaN rate fails the comparison and so also ends up with dt = 0.
    const float dt = rate > 0 && std::isfinite(1.0f / rate) ? 1.0f / rate : 0.0f;
    Uniforms_Advect_Simulation s{};
    for (int k = 0; k < 3; ++k) s.num_voxels[k] = static_cast<int32_t>(std::trunc(node.num_voxels[k].value));
    s.dt = dt;
    s.simulation_mode = static_cast<int32_t>(node.simulation_mode);
    s.sim_frame = static_cast<uint32_t>(sim.steps);
    PYS_COPY_SETTINGS(NODES_FORCE_SETTINGS, s, node);
    // Both parameter sets live on the node; adv_mode picks the one that reaches the GPU, so edits
    // to the other have no effect until the mode changes.
    PYS_COPY_SETTINGS(NODES_COMBUSTION_SETTINGS, s, node.adv_mode ? node.adv_parameters : node.remap_parameters);
    return s;
}

// Builds the part of the record that depends on the node's settings alone. Shape and force ranges
// are known only after scanning, so do_setup_advection fills them in afterwards.
Uniforms_Advect_Emitter emitter_record(const nodes::Node_Emitter& n) {
    Uniforms_Advect_Emitter e{};
    e.emit_pulse_cycle = f(n.burst_interval + n.burst_duration);
    const Component t = component(n.temperature_emission_type, n.simple_temperature, n.simple_temperature_rate,
                                  n.temperature_max, 1.0);
    e.temperature_strength = t.strength, e.temperature_rate = t.rate, e.temperature_max = t.max,
    e.temperature_tightness = t.tightness;
    // Fuel and smoke are scaled by 0.01, while temperature above is passed on unscaled.
    const Component fu = component(n.fuel_emission_type, n.simple_fuel, n.simple_fuel_rate, n.fuel_max, 0.01);
    e.fuel_strength = fu.strength, e.fuel_rate = fu.rate, e.fuel_max = fu.max, e.fuel_tightness = fu.tightness;
    const Component sm = component(n.smoke_emission_type, n.simple_smoke, n.simple_smoke_rate, n.smoke_max, 0.01);
    e.smoke_strength = sm.strength, e.smoke_rate = sm.rate, e.smoke_max = sm.max, e.smoke_tightness = sm.tightness;
    e.smoke_primary_color = f3(n.smoke_primary_color);
    e.emit_active = n.active ? 1.0f : 0.0f;
    // The share of a burst cycle spent emitting: duration 1 and interval 3 give 1 / 4.001, about
    // 0.25. The 0.001 keeps the divisor from being zero when both are 0, and the result is then 0.
    e.emit_pulse_active = f(n.burst_duration / (n.burst_duration + n.burst_interval + 0.001));
    e.divergence_rate = f(n.divergence_rate * 0.01);
    e.velocity_transfer = f(n.velocity_transfer * 0.05);
    e.divergence_rnd_scale = f(n.divergence_rnd_scale);
    e.divergence_rnd_intensity = f(n.divergence_rnd_intensity * 0.01);
    e.divergence_rnd_seed = static_cast<int32_t>(std::trunc(n.divergence_rnd_seed.value));
    e.divergence_rnd_speed = f(n.divergence_rnd_speed);
    e.emitter_albedo = f3(n.emitter_albedo);
    // With the light switched off the emissive colour keeps its default, so colour and intensity
    // set on the node do not reach the record.
    if (n.emitter_emit_light) {
        const f32x3 c = f3(n.emitter_emissive);
        const float k = f(n.emitter_emissive_intensity);
        e.emitter_emissive = {c[0] * k, c[1] * k, c[2] * k};
    }
    // A visible emitter casts shadows whatever its shadow_caster setting; that setting matters
    // only for a hidden one.
    if (n.show_emitter)
        e.flags = flag_word(Advect_Emitter_Flags::SHOW_EMITTER, Advect_Emitter_Flags::SHADOW_CASTER);
    else if (n.shadow_caster)
        e.flags = flag_word(Advect_Emitter_Flags::SHADOW_CASTER);
    e.emission_smoothness = f(n.emission_smoothness);
    return e;
}

// Shape ranges are left for do_setup_colliders. Visibility, light and the general collision flag
// do not depend on the link to the simulation; the volume and particle parts do.
Uniforms_Advect_Collider collider_record(const nodes::Node_Collider& n, bool linked_to_simulation) {
    using M = nodes::Volume_Particle_Mode;
    using F = Advect_Collider_Flags;
    Uniforms_Advect_Collider c{};
    // Both stay false for a collider that is not linked to the simulation, which zeroes its
    // velocity transfer and withholds the two specific collider flags.
    const bool volume = linked_to_simulation && (n.mode == M::Volume_And_Particles || n.mode == M::Volume);
    const bool particles = linked_to_simulation && (n.mode == M::Volume_And_Particles || n.mode == M::Particles);
    c.collider_albedo = f3(n.collider_albedo);
    c.velocity_transfer_volume = volume ? f(n.velocity_transfer * 0.01) : 0.0f;
    const f32x3 emissive = f3(n.collider_emissive);
    const float k = f(n.collider_emissive_intensity);
    c.collider_emissive = {emissive[0] * k, emissive[1] * k, emissive[2] * k};
    c.velocity_transfer_particle = particles ? f(n.velocity_transfer * 0.01) : 0.0f;
    // Switching collisions off clears the active value and the collision flags, but the velocity
    // transfers set from mode and link remain in the record.
    const bool collides = n.collider_active && !n.ignore_collisions;
    c.collider_active = collides ? 1.0f : 0.0f;
    uint32_t flags = 0;
    if (n.show_collider) flags |= flag_word(F::SHOW_COLLIDER);
    // As with emitters, being shown implies casting shadows.
    if (n.show_collider || n.shadow_caster) flags |= flag_word(F::SHADOW_CASTER);
    if (n.collider_emit_light) flags |= flag_word(F::COLLIDER_EMIT_LIGHT);
    if (collides) flags |= flag_word(F::DO_COLLISIONS);
    if (collides && volume) flags |= flag_word(F::VOLUME_COLLIDER);
    if (collides && particles) flags |= flag_word(F::PARTICLE_COLLIDER);
    c.flags = flags;
    return c;
}

// Scans the simulation's own volume forces first, then its particle forces, then each emitter's
// shapes and forces. Emitter forces follow the simulation's in one list, and the shape records of
// all these scans share another, so this order fixes the start indices. Only enabled emitters are
// considered.
void do_setup_advection(Simulation_Context& sim, nodes::Node_Simulation& simulation,
                        std::span<graph::Node* const> upstream, Shape_Scan_Env& env,
                        std::vector<std::string>& errors) {
    // Cleared once here, because the scans below append and rely on earlier records staying in
    // place.
    sim.uniforms_forces.clear();
    sim.uniforms_particles_forces.clear();
    sim.uniforms_distance_ops.clear();
    sim.uniforms_distance_ops_max_depth = 0;
    Uniforms_Advect advect{};

    std::vector<nodes::Node_Emitter*> emitters;
    for (graph::Node* n : upstream)
        if (enabled(n))
            if (auto* e = node_cast<nodes::Node_Emitter>(n)) emitters.push_back(e);

    advect.sim = advection_simulation_constants(simulation, sim);

    const Shape_Range global =
        scan_forces(sim, simulation, &simulation, sim.uniforms_forces, force_modes_volume, "volume", env, errors);
    // Covers only the simulation's own range. Emitter forces are still to come and are converted
    // after their transform has been applied.
    for (int32_t i = global.start; i < global.start + global.count; ++i)
        sim.uniforms_forces[static_cast<size_t>(i)].pos =
            to_voxel_units(sim.uniforms_forces[static_cast<size_t>(i)].pos, simulation);
    advect.sim.start_forces = global.start;
    advect.sim.num_forces = global.count;

    // These forces have their own list, but their mask shapes go into the same shape list as the
    // volume forces. The range serves only for the conversion below.
    const Shape_Range particle_forces = scan_forces(sim, simulation, &simulation, sim.uniforms_particles_forces,
                                                    force_modes_particles, "particle", env, errors);
    for (int32_t i = particle_forces.start; i < particle_forces.start + particle_forces.count; ++i)
        sim.uniforms_particles_forces[static_cast<size_t>(i)].pos =
            to_voxel_units(sim.uniforms_particles_forces[static_cast<size_t>(i)].pos, simulation);

    // The order of `upstream` decides which emitters stay when there are too many; each dropped
    // one is named in its own message.
    const size_t count = std::min(emitters.size(), static_cast<size_t>(max_uniform_emitters));
    for (size_t i = count; i < emitters.size(); ++i)
        errors.push_back(fmt::format("Only {} emitters are simulated: {} was dropped", max_uniform_emitters,
                                     qts::quoted(emitters[i]->label)));
    for (size_t e = 0; e < count; ++e) {
        nodes::Node_Emitter& emitter = *emitters[e];
        Uniforms_Advect_Emitter record = emitter_record(emitter);
        // The emitter's own shapes are appended before the mask shapes of its forces, so this
        // range has to be read before scan_forces runs.
        const Shape_Range shapes = scan_owner_shapes(&emitter, sim.uniforms_distance_ops, simulation, env, errors);
        record.start_shapes = shapes.start;
        record.num_shapes = shapes.count;
        // One depth serves the whole list, so it is raised to the deepest tree and never lowered
        // within a set-up.
        sim.uniforms_distance_ops_max_depth =
            std::max(sim.uniforms_distance_ops_max_depth, nodes::get_shape_node_stack_depth(&emitter));

        const Shape_Range own = scan_forces(sim, simulation, &emitter, sim.uniforms_forces, force_modes_volume,
                                            "emitter", env, errors);
        // The emitter's forces move and turn with it.
        const f32x4 q = nodes::quat_from_euler_degrees(emitter.transform.rotation);
        const f32x3 origin = f3(emitter.transform.position);
        for (int32_t i = own.start; i < own.start + own.count; ++i) {
            Force& force = sim.uniforms_forces[static_cast<size_t>(i)];
            // The force's own rotation acts first, then the emitter's; swapping the factors would
            // turn the force about the wrong axes.
            force.rot = nodes::quat_mul(q, force.rot);
            const f32x3 p = nodes::quat_rotate(q, force.pos);
            // The order is rotate, move, convert. An unrotated emitter at (10, 0, 0) with a force
            // at (1, 2, 0) gives (11, 2, 0), which is then turned into voxels. Converting earlier
            // would mix voxel positions with an origin still in scene units.
            force.pos = to_voxel_units(f32x3{p[0] + origin[0], p[1] + origin[1], p[2] + origin[2]}, simulation);
        }
        record.start_forces = own.start;
        record.num_forces = own.count;
        advect.emitter[e] = record;
    }
    advect.emitterCount = static_cast<int32_t>(count);

    // Stored only once complete. The limited version is copied from the same record, so the two
    // agree on the fields they share.
    sim.advection_uniforms = advect;
    sim.advection_uniforms_limited = static_cast<const Uniforms_Advect_Limited&>(advect);
}

// Colliders keep a shape list and depth of their own, so this does not disturb the ranges made by
// do_setup_advection. Enabled colliders are taken in upstream order up to the capacity, and each
// one beyond it is named in an error.
void do_setup_colliders(Simulation_Context& sim, nodes::Node_Simulation& simulation,
                        std::span<graph::Node* const> upstream, Shape_Scan_Env& env,
                        std::vector<std::string>& errors) {
    sim.uniforms_distance_ops_colliders.clear();
    Uniforms_Colliders colliders{};
    std::vector<nodes::Node_Collider*> found;
    for (graph::Node* n : upstream)
        if (enabled(n))
            if (auto* c = node_cast<nodes::Node_Collider>(n)) found.push_back(c);
    const size_t count = std::min(found.size(), static_cast<size_t>(max_uniform_colliders));
    for (size_t i = count; i < found.size(); ++i)
        errors.push_back(fmt::format("Only {} colliders are simulated: {} was dropped", max_uniform_colliders,
                                     qts::quoted(found[i]->label)));
    int64_t depth = 0;
    for (size_t i = 0; i < count; ++i) {
        nodes::Node_Collider& collider = *found[i];
        // Being in `upstream` is not enough to act on volume or particles: the collider must be
        // wired straight to an input of the simulation.
        Uniforms_Advect_Collider record = collider_record(collider, linked_directly(simulation, collider));
        const Shape_Range shapes =
            scan_owner_shapes(&collider, sim.uniforms_distance_ops_colliders, simulation, env, errors);
        record.start_shapes = shapes.start;
        record.num_shapes = shapes.count;
        depth = std::max(depth, nodes::get_shape_node_stack_depth(&collider));
        colliders.collider[i] = record;
    }
    colliders.colliderCount = static_cast<int32_t>(count);
    // Written even when no collider is found, so a depth from an earlier set-up does not linger.
    sim.uniforms_distance_ops_colliders_max_depth = depth;
    sim.collision_uniforms = colliders;
}

void do_setup_volume_mask(Simulation_Context& sim, nodes::Node_Simulation& simulation, graph::Node* volume,
                          Shape_Scan_Env& env, std::vector<std::string>& errors) {
    // The start is fixed at 0 because this list holds the shapes of a single owner.
    sim.masking_uniforms.start_shapes = 0;
    if (!volume) {
        sim.uniforms_distance_ops_masks_max_depth = 0;
        // The old shape records stay in the list here; the count of 0 is what keeps them from
        // being used.
        sim.masking_uniforms.num_shapes = 0;
        return;
    }
    sim.uniforms_distance_ops_masks.clear();
    const Shape_Range shapes = scan_owner_shapes(volume, sim.uniforms_distance_ops_masks, simulation, env, errors);
    // A negative depth from the node is raised to 0.
    sim.uniforms_distance_ops_masks_max_depth = std::max<int64_t>(nodes::get_shape_node_stack_depth(volume), 0);
    sim.masking_uniforms.num_shapes = shapes.count;
}

}  // namespace pyrelith_simulator
