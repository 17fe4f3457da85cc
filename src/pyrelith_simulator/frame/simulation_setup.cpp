/*
 * Turns the node graph into the state one simulated frame runs on. do_simulation_setup finds the
 * one active Scene node and the main nodes upstream of it, copies their settings into the shared
 * Context, decides whether the frame resets or steps, and prepares loop counters, camera,
 * particles and render data. Later steps read what earlier ones wrote, so their order matters.
 * Simulation_Setup carries over from frame to frame what was already checked, parsed or reported.
 * Around it, begin_change_hash and finish_change_hash fingerprint the frame's state, and
 * frame_draw_mode compares the fingerprints to skip rendering when nothing has changed.
 */
#include "pyrelith_simulator/frame/simulation_setup.hpp"

#include "graph/color_nodes.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "nodes/graph_error.hpp"
#include "nodes/imported_model.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_traversal.hpp"
#include "pyrelith_simulator/frame/simulation_driver.hpp"
#include "pyrelith_simulator/gpu/setting_units.hpp"
#include "pyrelith_simulator/gpu/settings_hash.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/particles/gpu_particles.hpp"
#include "pyrelith_simulator/particles/particle_emitters.hpp"
#include "pyrelith_simulator/particles/shape_particles.hpp"
#include "pyrelith_simulator/render/backplate.hpp"
#include "pyrelith_simulator/setup/projection_recipe.hpp"
#include "pyrelith_simulator/setup/setup_camera.hpp"
#include "pyrelith_simulator/setup/setup_curves.hpp"
#include "pyrelith_simulator/setup/setup_emitters.hpp"
#include "pyrelith_simulator/setup/setup_lights.hpp"
#include "pyrelith_simulator/setup/simulation_context.hpp"
#include "qts/log.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

namespace pyrelith_simulator {

namespace {

// A null pointer counts as inactive, so callers can pass the result of a search or a link's parent
// without testing it first.
bool active(const graph::Node* node) { return node && !node->disabled && node->on; }

using setting_units::round_half_away;

// The first active node of type T met walking from `start` (`start` itself
// tested first); inactive nodes are not walked through.
template <class T>
T* first_connected(graph::Node* start, graph::Direction direction) {
    // Nodes already visited are skipped as well, so a node reachable along several paths is
    // entered once and a ring of links cannot keep the walk going.
    std::vector<graph::Node*> seen;
    graph::Node* found = graph::walk_connected(start, direction, [&](graph::Node* node) {
        if (!active(node) || std::find(seen.begin(), seen.end(), node) != seen.end()) return graph::Walk::Skip;
        seen.push_back(node);
        return graph::node_is<T>(node) ? graph::Walk::Stop : graph::Walk::Enter;
    });
    // With no match the result is null, which callers take as "not connected". Because the start
    // node goes through the same test, an inactive start also gives null.
    return graph::node_cast<T>(found);
}
template <class T>
T* first_upstream(graph::Node* start) {
    return first_connected<T>(start, graph::Direction::Upstream);
}

// The light's own "active" switch; false for nodes that are not lights.
bool light_switched_on(const graph::Node& node) {
    // This switch is separate from the node's disabled and on flags, which `active` tests. A light
    // needs both: collect_lights checks this one first and leaves the other to first_connected,
    // which rejects an inactive start node.
    if (const auto* l = graph::node_cast<nodes::Node_Light_Point>(&node)) return l->active;
    if (const auto* l = graph::node_cast<nodes::Node_Light_Directional>(&node)) return l->active;
    if (const auto* l = graph::node_cast<nodes::Node_Light_Spot>(&node)) return l->active;
    if (const auto* l = graph::node_cast<nodes::Node_Light_Ambient>(&node)) return l->active;
    return false;
}

// Every switched-on light whose downstream chain reaches the scene's own
// Shading node and, from there, its Scene node, in graph order.
void collect_lights(Shading_Context& shading, const graph::Graph_Context& graph, const Setup_Nodes& found) {
    // Needs found.shading and found.scene to be set. A light that is disabled or leads nowhere
    // makes first_connected return null, which differs from the non-null Shading node and so drops
    // the light. If found.shading were null, those same lights would pass the comparison.
    shading.lights_data.clear();
    for (graph::Node* node : graph.nodes) {
        if (!light_switched_on(*node)) continue;
        auto* to_shading = first_connected<nodes::Node_Shading>(node, graph::Direction::Downstream);
        if (to_shading != found.shading) continue;
        // The second walk starts at the Shading node and not at the light, so a light that reaches
        // the Scene by some other route does not count through that route.
        if (first_connected<nodes::Node_Scene>(to_shading, graph::Direction::Downstream) != found.scene) continue;
        if (auto light = light_data_from_node(*node)) shading.lights_data.push_back(*light);
    }
}

// The 256-colour table of the gradient node linked to the emitter's pin
// `label`, linearised; false (the record untouched) without such a link.
bool particle_gradient(const nodes::Node_Particles_Emitter& emitter, std::string_view label,
                       Color_Gradient_Data& out) {
    const graph::Input_Pin* pin = graph::find_input_pin_by_label(emitter, label);
    const graph::Pin* linked = pin ? graph::resolve_first_input_pin_link(*pin) : nullptr;
    if (!linked || !graph::node_is<graph::Node_Color_Gradient>(linked->parent)) return false;
    Gradient_Table scratch;
    const Gradient_Table& table = calculate_gradient_colors(linked->parent, {1, 1, 1, 1}, scratch);
    // Only red, green and blue go through the 2.2 power; alpha is copied unchanged. A channel of
    // 0.5 becomes about 0.218, while 0 and 1 stay as they are.
    for (size_t k = 0; k < table.size(); ++k) {
        const auto& c = table[k];
        out.colors[k] = {std::pow(static_cast<float>(c[0]), 2.2f), std::pow(static_cast<float>(c[1]), 2.2f),
                         std::pow(static_cast<float>(c[2]), 2.2f), static_cast<float>(c[3])};
    }
    return true;
}

// The active shape nodes linked to a particle emitter's "Shape" pin, and
// whether the pin resolves to any node at all.
struct Emitter_Shapes {
    std::vector<graph::Pin*> active;
    bool any = false;
    int64_t count = 0;  // links, before disabled or switched-off shapes are left out
};
// A missing pin or one without links leaves `any` false, which setup_particle_emitters takes as
// "emit without a shape". If links exist but their shapes are inactive, `any` is true and `active`
// is empty, and the emitter then gets no record at all.
Emitter_Shapes emitter_shapes(const nodes::Node_Particles_Emitter& emitter) {
    Emitter_Shapes shapes;
    const graph::Input_Pin* pin = graph::find_input_pin_by_label(emitter, "Shape");
    if (!pin) return shapes;
    for (graph::Pin* link : graph::resolve_links(*pin)) {
        if (!link || !link->parent) continue;
        shapes.any = true;
        ++shapes.count;
        if (active(link->parent)) shapes.active.push_back(link);
    }
    return shapes;
}

// The particle emitters linked to the Simulation node: one record per active
// linked shape (one for an emitter without a shape link) with its colour
// tables, the emitters' shape stacks, and the records of the simulated
// shapes alone. Only the first five links may carry colour tables: the GPU
// keeps five gradient rows.
void setup_particle_emitters(Simulation_Context& sim, nodes::Node_Simulation& simulation, Shape_Scan_Env& env,
                             std::vector<std::string>& errors, std::vector<uint64_t>& owners) {
    // The three record lists and the owner list are rebuilt from nothing on each call, so if the
    // pin is missing they end up empty and hold nothing from the frame before.
    owners.clear();
    sim.particles_emitters_data.clear();
    sim.particles_emitters_sim_data.clear();
    sim.uniforms_distance_ops_particles.clear();
    sim.uniforms_distance_ops_particles_max_depth = 0;
    const graph::Input_Pin* pin = graph::find_input_pin_by_label(simulation, "Emitters");
    if (!pin) return;
    const std::vector<graph::Pin*> links = graph::resolve_links(*pin);
    std::vector<Particles_Emitter_Data>& records = sim.particles_emitters_data;
    uint64_t owner = 0;
    for (size_t i = 0; i < links.size(); ++i) {
        auto* emitter = graph::node_cast<nodes::Node_Particles_Emitter>(links[i] ? links[i]->parent : nullptr);
        if (!emitter) continue;
        // Growing the owner list to the current record count gives the records added since the
        // last resize to the previous emitter. Say emitter 7 makes two records and emitter 9 makes
        // one: on reaching 9 the list becomes 7, 7, and the resize after the loop makes it 7, 7,
        // 9. An emitter without records adds nothing.
        owners.resize(records.size(), owner);  // the previous emitter's records
        owner = emitter->id;
        // The reference points into the vector, so nothing may be appended to `records` while
        // `record` is still in use.
        Particles_Emitter_Data& record = records.emplace_back();
        if (i < 5) {
            record.has_initial_color_gradient =
                particle_gradient(*emitter, "Initial color", record.initial_color_gradient_data);
            record.has_color_over_life_gradient =
                particle_gradient(*emitter, "Modulation color", record.color_over_life_gradient_data);
        }
        // Every emitter appends its shapes to one shared list and keeps only the start and count
        // of its own stretch. The maximum depth is taken over the emitters because that list is
        // shared.
        const Shape_Range range =
            scan_owner_shapes(emitter, sim.uniforms_distance_ops_particles, simulation, env, errors);
        sim.uniforms_distance_ops_particles_max_depth =
            std::max(sim.uniforms_distance_ops_particles_max_depth, nodes::get_shape_node_stack_depth(emitter));
        record.start_shape = range.start;
        record.num_shapes = range.count;
        // One record per active shape; an emitter without any shape link still emits.
        const Emitter_Shapes shapes = emitter_shapes(*emitter);
        if (!shapes.any) {
            fill_particle_emitter_data(*emitter, record, simulation, nullptr, 1, env.import_model_slot);
            continue;
        }
        // The half-filled record is moved out before it is popped, since `record` dangles
        // afterwards. It then serves as the template for each active shape, so the gradients and
        // shape range set above are the same in every copy.
        Particles_Emitter_Data block = std::move(record);
        records.pop_back();
        for (graph::Pin* shape : shapes.active) {
            // The count passed here includes links to inactive shapes. With three links and one
            // shape switched off, two records are made and each is filled with a count of 3.
            fill_particle_emitter_data(*emitter, block, simulation, shape, shapes.count, env.import_model_slot);
            records.push_back(block);
        }
    }
    owners.resize(records.size(), owner);
    // This list only gets its length here: one default record per active linked shape and none for
    // an emitter without shapes. Two active shapes on one emitter and no shape link on another
    // give three emitter records but two of these.
    for (graph::Pin* link : links) {
        auto* emitter = graph::node_cast<nodes::Node_Particles_Emitter>(link ? link->parent : nullptr);
        if (!emitter) continue;
        for (size_t k = emitter_shapes(*emitter).active.size(); k > 0; --k)
            sim.particles_emitters_sim_data.push_back(Particles_Emitter_Data{});
    }
}

// The sky and the ground of the scene; the sun is the first directional
// light upstream of the Skybox node.
void setup_sky_and_ground(Shading_Context& shading, nodes::Node_Scene* scene) {
    const auto rgb = [](const graph::Color_Rgb& c) {
        return f32x3{static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
    };
    Skybox_Data& sky = shading.skybox_data;
    auto* skybox = first_upstream<nodes::Node_Skybox>(scene);
    shading.has_skybox = skybox != nullptr;
    if (!skybox) {
        sky.has_sun = false;
        sky.background_style = Background_Style::None;
    } else {
        const auto* sun = first_upstream<nodes::Node_Light_Directional>(skybox);
        const std::optional<Light_Data> light = sun ? light_data_from_node(*sun) : std::nullopt;
        // The light record is a variant, and only its directional form can serve as the sun. When
        // there is none, the intensity is set to 0 so that the direction and colour left from an
        // earlier sun add no light.
        const auto* directional = light ? std::get_if<Directional_Light_Data>(&*light) : nullptr;
        sky.has_sun = directional != nullptr;
        if (directional)
            sky.sun_light_data = *directional;
        else
            sky.sun_light_data.intensity = 0;
        sky.background_style = skybox->background_style;
        sky.background_color = rgb(skybox->background_color);
        sky.background_secondary_color = rgb(skybox->background_secondary_color);
        sky.background_intensity = static_cast<float>(skybox->background_intensity);
        sky.background_atm_MIE = static_cast<float>(skybox->background_atm_MIE);
        sky.background_atm_RAYLEIGH = static_cast<float>(skybox->background_atm_RAYLEIGH);
        sky.background_atm_color = rgb(skybox->background_atm_color);
        sky.background_shade_min = static_cast<float>(skybox->background_shade_min);
        sky.background_shade_max = static_cast<float>(skybox->background_shade_max);
    }

    Ground_Data& g = shading.ground_data;
    auto* ground = first_upstream<nodes::Node_Ground>(scene);
    shading.has_ground = ground != nullptr;
    if (!ground) {
        g.ground_style = Ground_Style::None;
        return;
    }
    g.ground_style = ground->ground_style;
    g.ground_distance = static_cast<float>(ground->ground_distance);
    g.ground_scale = static_cast<float>(ground->ground_scale);
    g.ground_lit_radius = static_cast<float>(ground->ground_lit_radius);
    g.ground_shadow = static_cast<float>(ground->ground_shadow);
    g.ground_primary = rgb(ground->ground_primary);
    g.ground_secondary = rgb(ground->ground_secondary);
    // The grid's look is fixed.
    g.ground_grid_color = {0.102f, 0.110f, 0.114f};
    g.ground_major_grid = {0.251f, 0.251f, 0.251f};
    g.ground_minor_grid = {0.157f, 0.157f, 0.157f};
    g.ground_axis_x = {0.494f, 0.176f, 0.227f};
    g.ground_axis_y = {0.055f, 0.330f, 0.004f};
    g.ground_axis_thickness = g.ground_major_thickness = g.ground_minor_thickness = 0.5f;
    g.ground_grid_smoothing = 0.75f;
}

// Rebuilds the vector-field texture when the one active Vector Field node
// names another file or holds other vectors than the texture does.
void update_vector_field(Context& ctx, const graph::Graph_Context& graph) {
    const nodes::Node_Force_Vector_Field* field = nullptr;
    for (const graph::Node* node : graph.nodes) {
        if (!active(node) || !graph::node_is<nodes::Node_Force_Vector_Field>(node)) continue;
        if (field) return;  // two fields: which one to show is undecided, keep the texture
        field = static_cast<const nodes::Node_Force_Vector_Field*>(node);
    }
    if (!field) return;
    // The name is compared by its hash, so the context does not need to keep the string. The
    // vectors are compared through the hash stored on the node, which saves walking the whole grid
    // each frame.
    uint64_t file_hash = fnv1_offset_basis;
    fnv1_fold_bytes(file_hash, field->filename.data(), field->filename.size());
    Vector_Field_Data& vf = ctx.sim_ctx.vf_data;
    if (file_hash == vf.filename_hash && field->vectors_hash == vf.vectors_hash) return;
    qts::log_debug("VF Content changed, swapping content.");
    vf.filename_hash = file_hash;
    vf.vectors_hash = field->vectors_hash;

    std::array<int32_t, 3> num{};
    int64_t texels = 1;
    for (int a = 0; a < 3; ++a) {
        // A texture needs at least one texel per axis.
        num[a] = std::max<int32_t>(static_cast<int32_t>(field->num[a].value), 1);
        texels *= num[a];
    }
    Texture_Swap_Chain& chain = ctx.textures[static_cast<size_t>(Texture_Name::Vector_Field)];
    const bool on_gpu = chain.current_handle != 0;
    if (on_gpu) texture_change_size(ctx, Texture_Name::Vector_Field, num[0], num[1], num[2]);
    if (field->vectors.empty()) return;
    // Never read past the vectors: a grid larger than the list is not uploaded.
    if (on_gpu && static_cast<int64_t>(field->vectors.size()) >= texels)
        texture_chain_update_data(ctx, &chain, 0, num[0], num[1], num[2], field->vectors.data());
    // The vectors go into the frame's hash only on the frame that swaps them, because later frames
    // return early above. begin_change_hash has to run before this in the frame, since it sets
    // hashes[0] back to its start value.
    fnv1_fold_bytes(ctx.hashes[0], field->vectors.data(), field->vectors.size() * sizeof(nodes::Field_Vector));
}

// A hard reset restarts every burst and empties the CPU particles.
void reset_particle_state(Context& ctx, const graph::Graph_Context& graph) {
    // The burst flags are cleared whatever the graph holds. The CPU particles below are emptied
    // only when exactly one Simulation node is active.
    std::fill(ctx.gpu_particles_ctx.burst_status.begin(), ctx.gpu_particles_ctx.burst_status.end(), false);
    const auto simulations = std::count_if(graph.nodes.begin(), graph.nodes.end(), [](const graph::Node* node) {
        return active(node) && graph::node_is<nodes::Node_Simulation>(node);
    });
    if (simulations != 1) return;
    for (graph::Node* node : graph.nodes) {
        auto* particles = graph::node_cast<nodes::Node_Shape_Particles>(node);
        if (!particles) continue;
        particles->has_bursted = true;
        particles->particles_emission_accumulation = 0;
        particles->time_before_next_burst = 0;
        particles->simulation_particles.clear();
    }
    ctx.sim_ctx.uniforms_particles.clear();
}

// The five life curves of every Shape Particles node the scene uses.
void bake_life_curves(std::span<graph::Node* const> upstream) {
    // Nodes of other types in the list are passed over. The macro pastes its prefix into the four
    // member names, so `size` reads size_scale_life_key_positions and writes
    // size_scale_life_values; a new curve needs members that follow this naming.
    for (graph::Node* node : upstream) {
        auto* p = graph::node_cast<nodes::Node_Shape_Particles>(node);
        if (!p) continue;
#define PYR_BAKE_LIFE_CURVE(prefix)                                                                     \
    calculate_curve_values(p->prefix##_scale_life_key_positions, p->prefix##_scale_life_key_values, \
                           p->prefix##_scale_life_interpolation, p->prefix##_scale_life_values)
        PYR_BAKE_LIFE_CURVE(size);
        PYR_BAKE_LIFE_CURVE(advection);
        PYR_BAKE_LIFE_CURVE(tightness);
        PYR_BAKE_LIFE_CURVE(drag);
        PYR_BAKE_LIFE_CURVE(chaos);
#undef PYR_BAKE_LIFE_CURVE
    }
}

// The emitters whose particles the last steps could not place (the pool at
// its largest), added to the set-up's list by node id; the counts are
// collected and cleared.
void collect_pool_overflow(Simulation_Setup& setup, GPU_Particles_Context& particles) {
    // dropped[i] belongs to record i of the frame that did the steps, so this must run while
    // particle_record_owners still describes that frame. Stopping at the shorter of the two lists
    // covers a changed number of records, and owner 0 stands for no emitter.
    std::vector<int64_t>& dropped = particles.dropped_particles;
    for (size_t i = 0; i < dropped.size() && i < setup.particle_record_owners.size(); ++i) {
        const uint64_t owner = setup.particle_record_owners[i];
        if (dropped[i] <= 0 || owner == 0) continue;
        auto& past = setup.emitters_past_the_pool;
        // An emitter with several shapes owns several records, so its id can turn up more than
        // once in one pass; the search keeps it to a single entry and a single message.
        if (std::find(past.begin(), past.end(), owner) == past.end()) past.push_back(owner);
    }
    std::fill(dropped.begin(), dropped.end(), 0);
}

// One message per emitter of the scene that lost particles to a full pool.
void report_pool_overflow(const Simulation_Setup& setup, const graph::Graph_Context& graph,
                          int64_t max_storage_block_bytes, std::vector<std::string>& errors) {
    // The list keeps its ids until a hard reset clears it, so the message stays after the pool has
    // room again. An id whose node has since been deleted is skipped without a message.
    for (uint64_t id : setup.emitters_past_the_pool) {
        const auto it = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                     [&](const graph::Node* n) { return n->id == id; });
        if (it == graph.nodes.end()) continue;
        const graph::Node& node = **it;
        errors.push_back(fmt::format("{} emits more particles than the pool holds ({}): the rest are dropped",
                                     qts::quoted(node.label.empty() ? node.info->label : node.label),
                                     gpu_particles_pool_cap(max_storage_block_bytes)));
    }
}

// Logs the set-up's messages when they differ from the last frame's, so a
// scene that keeps dropping the same item is reported once.
void publish_errors(Simulation_Setup& setup, std::vector<std::string>& fresh) {
    // The whole list is compared, order included, so one new message makes the unchanged ones log
    // again. After the swap setup.errors holds this frame's list and `fresh` the previous one.
    if (fresh != setup.errors)
        for (const std::string& message : fresh) qts::log_warn("{}", message);
    setup.errors.swap(fresh);
}

struct Emitter_Kinds {
    bool render = false, inject = false;
};

// What the particle emitters linked to the Simulation node's "Emitters" pin do.
Emitter_Kinds particle_emitter_kinds(const nodes::Node_Simulation& node) {
    // The kinds are joined over the linked emitters: one rendering emitter and one injecting
    // emitter set both flags. Light and occlusion injection count as injection too.
    Emitter_Kinds kinds;
    const graph::Input_Pin* pin = graph::find_input_pin_by_label(node, "Emitters");
    if (!pin) return kinds;
    for (graph::Pin* link : graph::resolve_links(*pin)) {
        const auto* emitter = graph::node_cast<nodes::Node_Particles_Emitter>(link ? link->parent : nullptr);
        if (!emitter) continue;
        kinds.render = kinds.render || emitter->part_render;
        kinds.inject = kinds.inject || emitter->part_injection || emitter->part_inject_light ||
                       emitter->part_inject_occlusion;
    }
    return kinds;
}

// Reads sim_connect, vol_connect and part_connect, so these must be set first. Rendering takes
// precedence over injection: an emitter that does both gives a particle mode. Without a direct
// link from the Simulation node to the Scene the mode is Volumetric, whatever the emitters do.
void fill_particle_switches(Simulation_Context& sim, const nodes::Node_Simulation& node) {
    Particles_Data& p = sim.particles_data;
    p.has_particles = sim.part_connect && (sim.sim_connect || sim.vol_connect);
    const Emitter_Kinds kinds = particle_emitter_kinds(node);
    if (sim.sim_connect && sim.part_connect && kinds.render)
        p.main_rendering_mode =
            sim.vol_connect ? Main_Rendering_Mode::Hybrid_Experimental : Main_Rendering_Mode::Particles_Experimental;
    else if (sim.sim_connect && sim.part_connect && kinds.inject)
        p.main_rendering_mode = Main_Rendering_Mode::Volumetric_Inject;
    else
        p.main_rendering_mode = Main_Rendering_Mode::Volumetric;
    // Without linked emitters the record gets fixed values instead of the node's, so editing the
    // node's particle settings changes nothing here until an emitter is linked.
    if (!sim.part_connect) {
        p.part_particle_pool_M = 1048576;
        p.part_HQ_rendering = false;
        p.part_trail_type = Particles_Trail_Type::Follow;
        p.part_display_scale = 1.0f;
        p.part_simulation_connected = 0.0f;
        p.part_trail_group = 1;
        p.part_trail_folding = 1;
        p.part_trail_color_attenuation = 1.0f;
        p.part_trail_sphere_radius = 10.0f;
        p.part_trail_sphere_stretch = 1.0f;
        p.part_trail_inertia = 0;
        p.part_trail_inverted_ramp = 0;
        return;
    }
    p.part_simulation_connected = 1.0f;
    PYS_COPY_SETTINGS(NODES_PARTICLE_SETTINGS, p, node);
}

// Rotation by Euler angles in degrees as the quaternion qz * qy * qx, (x, y, z, w).
f32x4 euler_degrees_to_quaternion(const std::array<double, 3>& degrees) {
    constexpr double to_radians = 3.14159265358979323846 / 180.0;
    // Quaternions take half the angle. For 90 degrees about z alone, hz is 45 degrees, both cz and
    // sz are about 0.7071, and the result is (0, 0, 0.7071, 0.7071). The x rotation applies first,
    // then y, then z; another order gives other formulas.
    const double hx = degrees[0] * to_radians / 2, hy = degrees[1] * to_radians / 2, hz = degrees[2] * to_radians / 2;
    const double cx = std::cos(hx), sx = std::sin(hx), cy = std::cos(hy), sy = std::sin(hy), cz = std::cos(hz),
                 sz = std::sin(hz);
    return {static_cast<float>(cz * cy * sx - sz * sy * cx), static_cast<float>(cz * sy * cx + sz * cy * sx),
            static_cast<float>(sz * cy * cx - cz * sy * sx), static_cast<float>(cz * cy * cx + sz * sy * sx)};
}

// Spawn lengths and positions are divided by the voxel size to give voxels, so a box side of 2
// with voxels of 0.5 becomes 4. Percentages are scaled by 0.01. sim.voxel_size must already be set
// and must not be 0.
void copy_vorticles(Simulation_Context& sim, const nodes::Node_Force_Vorticles& v, const nodes::Node_Simulation& node) {
    const double voxel = sim.voxel_size;
    sim.vorticles_active = v.vorticles_active;
    sim.vorticles_count = static_cast<int32_t>(std::min(v.vorticles_count.value, 512.0));
    sim.vorticles_seed = static_cast<int32_t>(v.vorticles_seed.value);
    sim.vorticles_min_size = static_cast<float>(v.vorticles_min_size);
    sim.vorticles_max_size = static_cast<float>(v.vorticles_max_size);
    sim.vorticles_ramp = static_cast<float>(v.vorticles_ramp);
    sim.vorticles_min_velocity = static_cast<float>(v.vorticles_min_velocity);
    sim.vorticles_max_velocity = static_cast<float>(v.vorticles_max_velocity);
    sim.vorticles_min_push_velocity = static_cast<float>(v.vorticles_min_push_velocity);
    sim.vorticles_max_push_velocity = static_cast<float>(v.vorticles_max_push_velocity);
    sim.vorticles_min_life = static_cast<float>(v.vorticles_min_life);
    sim.vorticles_max_life = static_cast<float>(v.vorticles_max_life);
    sim.vorticles_advection = static_cast<float>(v.vorticles_advection * 0.01);
    sim.vorticles_damping = static_cast<float>(v.vorticles_damping * 0.01);
    sim.vorticles_spawn_position_type = static_cast<int32_t>(v.vorticles_spawn_position_type);
    sim.vorticles_spawn_rotation_type = static_cast<int32_t>(v.vorticles_spawn_rotation_type);
    float params[8] = {};
    // The eight parameters mean different things for each spawn type, and those a type does not
    // use stay 0. A new type has to agree with its reader on which slot holds what.
    switch (sim.vorticles_spawn_position_type) {
        case 1:
            for (int a = 0; a < 3; ++a) params[a] = static_cast<float>(v.vorticles_box_size[a] / voxel);
            break;
        case 2: params[0] = static_cast<float>(v.vorticles_sphere_radius / voxel); break;
        case 3: params[0] = static_cast<float>(v.vorticles_line_length / voxel); break;
        case 4:
            params[0] = static_cast<float>(v.vorticles_spiral_radius / voxel);
            params[1] = static_cast<float>(v.vorticles_spiral_revolutions);
            params[2] = static_cast<float>(v.vorticles_spiral_height / voxel);
            params[3] = static_cast<float>(v.vorticles_spiral_pinching * 0.01);
            break;
        default: break;
    }
    sim.vorticles_param0 = params[0];
    sim.vorticles_param1 = params[1];
    sim.vorticles_param2 = params[2];
    sim.vorticles_param3 = params[3];
    sim.vorticles_param4 = params[4];
    sim.vorticles_param5 = params[5];
    sim.vorticles_param6 = params[6];
    sim.vorticles_param7 = params[7];
    for (int a = 0; a < 3; ++a) {
        sim.vorticles_orientation_const[a] = static_cast<float>(v.vorticles_orientation_const[a]);
        sim.vorticles_randomize_position[a] = static_cast<float>(v.vorticles_randomize_position[a] / voxel);
        // Adding the zero position moves the origin to the grid's corner. With 128 voxels of 0.5
        // and a centred origin the zero position is 32, so a node at 0 lands at voxel 64, the
        // middle. apply_requested_resolution must have computed that offset before.
        sim.vorticles_position[a] =
            static_cast<float>((v.transform.position[a] + node.zero_position_in_units[a]) / voxel);
    }
    sim.vorticles_spawn_rotation_axis = static_cast<int32_t>(v.vorticles_spawn_rotation_axis);
    sim.vorticles_invert_rotation_axis = v.vorticles_invert_rotation_axis;
    sim.vorticles_randomize_rotation_axis = v.vorticles_randomize_rotation_axis;
    sim.vorticles_randomize_orientation = static_cast<float>(v.vorticles_randomize_orientation * 0.01);
    sim.vorticles_size_spreading = static_cast<int32_t>(v.vorticles_size_spreading);
    sim.vorticles_rotation = euler_degrees_to_quaternion(v.transform.rotation);
    sim.vorticles_surface = v.vorticles_surface;
}

// The checks of the settings lists: what a check column makes at the
// expansion, and one kept value per component of a checked setting.
struct No_Check {};
template <class Shown = std::nullptr_t>
struct Finite_Check {
    float fallback;
    Shown shown = nullptr;  // the value a message gives, from the node's; none: the record's
};
// The check column of a settings list is pasted onto PYS_CHECK_, which yields an object whose type
// picks the keep_finite overload at compile time. In the `shown` form the list's expression is
// written in terms of `v`, the node's value.
#define PYS_CHECK_no_check No_Check{}
#define PYS_CHECK_finite(fallback) Finite_Check{fallback}
#define PYS_CHECK_finite_shown(fallback, shown) \
    Finite_Check{fallback, []([[maybe_unused]] const auto& v) { return static_cast<float>(shown); }}

// One pass spans all the checked lists. `next` numbers the checked components in the order they
// are expanded, and that number is the slot in Finite_Settings, so the lists must expand in the
// same order on each call or a setting would get back another one's value.
struct Finite_Pass {
    Finite_Settings& finite;
    std::vector<std::string>& errors;
    size_t next = 0;
    std::string_view reported;  // the last label told, so that a vector's components are told once
};

// The two overloads let single values and vectors share one loop; for a single value the index is
// ignored.
float& component(float& value, size_t) { return value; }
template <size_t N>
float& component(std::array<float, N>& value, size_t c) {
    return value[c];
}

// An unchecked setting does nothing and takes no slot, so slots are counted over checked settings
// only.
template <class T, class V>
void keep_finite(Finite_Pass&, std::string_view, T&, const V&, No_Check) {}

template <class T, class V, class Shown>
void keep_finite(Finite_Pass& pass, std::string_view label, T& value, const V& node_value,
                 const Finite_Check<Shown>& check) {
    // A finite component is remembered, and a non-finite one is replaced by the last remembered
    // value, or by the fallback if there has been none. If 0.5 was stored and the next frame
    // brings infinity, the record gets 0.5 again. The slot advances in both cases, which keeps the
    // numbering fixed.
    for (size_t c = 0; c < setting_components<T>; ++c) {
        const size_t k = pass.next++;
        float& v = component(value, c);
        Finite_Settings& f = pass.finite;
        if (std::isfinite(v)) {
            f.last[k] = v;
            if constexpr (std::is_same_v<Shown, std::nullptr_t>)
                f.last_shown[k] = v;
            else
                f.last_shown[k] = check.shown(node_value);
            f.known[k] = true;
            continue;
        }
        // The record's value and the value for the message are kept apart, because a setting may
        // be converted on its way from the node and the message should give the number as the user
        // sees it.
        v = f.known[k] ? f.last[k] : check.fallback;
        const float shown = f.known[k] ? f.last_shown[k] : check.fallback;
        if (label == pass.reported) continue;
        pass.reported = label;
        pass.errors.push_back(fmt::format("{} is not a finite number: the simulation keeps {}", label, shown));
    }
}

// Relies on a Finite_Pass named `pass` where it is expanded, and on the two references
// PYS_KEEP_LIST_FINITE declares around it.
#define PYS_KEEP_FINITE(at, name, row, type, field, convert, check, ...) \
    keep_finite(pass, NODES_ROW_LABEL row, pys_record.field, pys_source.name, PYS_CHECK_##check);
#define PYS_KEEP_LIST_FINITE(LIST, record, source)       \
    {                                                    \
        auto& pys_record = (record);                     \
        const auto& pys_source = (source);               \
        LIST(PYS_KEEP_FINITE, PYS_NO_SETTING)            \
    }

}  // namespace

// Only the context's record is repaired; the node keeps its bad value. The message therefore comes
// back each frame until the value is corrected, and publish_errors keeps it from being logged each
// time.
void keep_finite_settings(Simulation_Context& sim, const nodes::Node_Simulation& node, Finite_Settings& finite,
                          std::vector<std::string>& errors) {
    Finite_Pass pass{finite, errors};
    PYS_CHECKED_SETTINGS(PYS_KEEP_LIST_FINITE)
}

namespace {

// A count typed or read from a file as a whole number (a cast of a value
// past the 64-bit range would be undefined); NaN is 0.
int64_t whole_count(double v) {
    if (std::isnan(v)) return 0;
    // The cast drops the fraction, so 64.9 becomes 64, and an infinite value ends at the limit of
    // its sign.
    return static_cast<int64_t>(std::clamp(v, -1e15, 1e15));
}

std::array<int64_t, 3> node_grid(const nodes::Node_Simulation& node) {
    return {whole_count(node.num_voxels[0].value), whole_count(node.num_voxels[1].value),
            whole_count(node.num_voxels[2].value)};
}

// The order is relied on by index: 0 and 1 are the sprite size, 2 and 3 the flipbook size, 4 and 5
// its columns and rows. keep_images_within_device picks its pair from it.
std::array<double, 6> image_size_values(const nodes::Node_Export2_Image_Sizes& s) {
    return {s.sprite_size.width.value,   s.sprite_size.height.value,   s.flipbook_size.width.value,
            s.flipbook_size.height.value, s.flipbook_col_row[0].value, s.flipbook_col_row[1].value};
}

}  // namespace

void keep_grid_within_device(Simulation_Setup& setup, const Context& ctx, nodes::Node_Simulation& node,
                             std::vector<std::string>& errors) {
    const std::array<int64_t, 3> asked = node_grid(node);
    const auto upscaling = static_cast<int64_t>(node.upscaling);
    // The fit is computed only when the grid or upscaling differs from what was last checked. The
    // reduced size is what gets remembered, and it is also written to the node, so the next frame
    // finds them equal, skips the work and still repeats the notice. A new size clears the notice.
    if (asked != setup.grid_checked || upscaling != setup.grid_checked_upscaling) {
        const Grid_Fit fit = fit_simulation_grid(ctx, asked, node.upscaling);
        setup.grid_checked = fit.voxels;
        setup.grid_checked_upscaling = upscaling;
        setup.grid_notice.clear();
        if (!fit.reason.empty()) {
            for (size_t a = 0; a < 3; ++a) {
                // The requested size is overwritten along with the current one; otherwise applying
                // the resolution again would bring back the size that did not fit.
                node.num_voxels[a].value = static_cast<double>(fit.voxels[a]);
                node.requested_num_voxels[a].value = static_cast<double>(fit.voxels[a]);
            }
            ++setup.held_values;
            setup.grid_notice = fmt::format("{}: Voxel count {} x {} x {} was changed to {} x {} x {}: {}",
                                            qts::quoted(node.label.empty() ? node.info->label : node.label),
                                            asked[0], asked[1],
                                            asked[2], fit.voxels[0], fit.voxels[1], fit.voxels[2], fit.reason);
            qts::log_warn("{}", setup.grid_notice);
        }
    }
    if (!setup.grid_notice.empty()) errors.push_back(setup.grid_notice);
}

// Returns whether anything was changed. Only the upper end is limited, and NaN becomes 0; negative
// sizes pass through. Values are compared after rounding, so with a limit of 1000 a width of
// 1000.4 is left as it is.
bool clamp_render_image_sizes(nodes::Node_Export2_Image_Sizes& sizes, int64_t max_side) {
    bool changed = false;
    const auto at_most = [&](graph::Integer& v, double limit) {
        if (std::isnan(v.value) || std::round(v.value) > limit) {
            v.value = std::isnan(v.value) ? 0 : limit;
            changed = true;
        }
    };
    const auto side = static_cast<double>(max_side);
    at_most(sizes.sprite_size.width, side);
    at_most(sizes.sprite_size.height, side);
    at_most(sizes.flipbook_col_row[0], side);
    at_most(sizes.flipbook_col_row[1], side);
    // The flipbook's limit applies to a cell, so the whole sheet may be columns times larger. With
    // a side of 1000 and 4 columns, a width of 5000 becomes 4000. The column and row counts must
    // be limited before this, and counts below 1 are taken as 1.
    const double columns = std::max(std::round(sizes.flipbook_col_row[0].value), 1.0);
    const double rows = std::max(std::round(sizes.flipbook_col_row[1].value), 1.0);
    at_most(sizes.flipbook_size.width, columns * side);
    at_most(sizes.flipbook_size.height, rows * side);
    return changed;
}

void keep_images_within_device(Simulation_Setup& setup, const Context& ctx, graph::Graph_Context& graph,
                               std::vector<std::string>& errors) {
    // The notice lasts as long as its node still has exactly the sizes the reduction left.
    // Changing one of them, or deleting the node, clears it. There is room for one notice, so if
    // several nodes are reduced in a frame the last one is shown.
    bool notice_stands = false;
    for (graph::Node* n : graph.nodes) {
        auto* render = graph::node_cast<nodes::Node_Render>(n);
        if (!render) continue;
        const std::array<double, 6> before = image_size_values(render->sizes);
        if (clamp_render_image_sizes(render->sizes, ctx.limits.max_texture_size)) {
            ++setup.held_values;
            const std::array<double, 6> after = image_size_values(render->sizes);
            setup.image_notice_node = render->id;
            setup.image_notice_sizes = after;
            const bool flipbook = render->export_mode == nodes::Export_Image_Mode::Flipbook;
            const size_t w = flipbook ? 2 : 0;
            setup.image_notice = fmt::format(
                "{}: image size {} x {} was reduced to {} x {}: the GPU renders at most {} pixels per side{}",
                qts::quoted(render->label.empty() ? render->info->label : render->label), before[w], before[w + 1],
                after[w], after[w + 1], ctx.limits.max_texture_size, flipbook ? " per flipbook cell" : "");
            qts::log_warn("{}", setup.image_notice);
        }
        if (render->id == setup.image_notice_node && image_size_values(render->sizes) == setup.image_notice_sizes)
            notice_stands = true;
    }
    if (!notice_stands) setup.image_notice.clear();
    if (!setup.image_notice.empty()) errors.push_back(setup.image_notice);
}

void apply_requested_resolution(nodes::Node_Simulation& node) {
    if (node.should_apply_new_resolution) {
        for (int a = 0; a < 3; ++a) {
            const auto n = whole_count(node.requested_num_voxels[a].value);
            // Counts are rounded up to a multiple of 32 by adding 31 and clearing the low five
            // bits: 96 stays 96, while 100 gives 131 and then 128. Anything below 32, including
            // negative values and NaN, becomes 32.
            node.num_voxels[a].value = static_cast<double>(n < 32 ? 32 : (n + 31) & ~int64_t{31});
        }
        node.minimum_bounds = node.requested_minimum_bounds;
        node.maximum_bounds = node.requested_maximum_bounds;
        node.voxel_size = node.requested_voxel_size;
        node.upscaling = node.requested_upscaling;
        // Clearing the flag makes the request apply once, so later edits of the requested fields
        // wait until the flag is set again.
        node.should_apply_new_resolution = false;
    }
    // The origin is worked out on every call, not only when a resolution is applied, because it
    // follows the voxel size and count. With 128 voxels of 0.1 the extent is 12.8, which gives 0,
    // 6.4 or 12.8 for Min, Center and Max.
    const nodes::Zero_Positioning zero[3] = {node.zero_position_x, node.zero_position_y, node.zero_position_z};
    for (int a = 0; a < 3; ++a) {
        const double extent = node.voxel_size * node.num_voxels[a].value;
        switch (zero[a]) {
            case nodes::Zero_Positioning::Min: node.zero_position_in_units[a] = 0; break;
            case nodes::Zero_Positioning::Center: node.zero_position_in_units[a] = extent * 0.5; break;
            case nodes::Zero_Positioning::Max: node.zero_position_in_units[a] = extent; break;
            default: break;
        }
    }
}

// Turns the user's request, the play state and the mode changes into at most one of three
// outcomes: hard reset, soft reset or step. Expects sim to hold this frame's settings and loop
// bounds already. The request is used up on both branches, so one click acts on one frame.
void decide_reset_and_step(Simulation_Setup& setup, Simulation_Context& sim, Simulation_Request& request,
                           bool playing, Simulation_Mode simulation_mode_before, bool freeze) {
    const bool looping = sim.looping_mode == Simulation_Looping_Mode::Loop_Simulation;
    sim.should_hard_reset =
        !setup.first || sim.simulation_mode != simulation_mode_before || request == Simulation_Request::Hard_Reset;
    sim.should_soft_reset = request == Simulation_Request::Reset;
    // A soft reset goes back to the state cached at the loop's restart, so it needs a loop that
    // has passed its end. With bounds 10 and 20 a reset at step 25 is soft, while at step 15 it
    // becomes a hard one.
    if (request == Simulation_Request::Reset && !(looping && sim.steps > sim.loop_bounds[1]))
        sim.should_hard_reset = true;
    // The comparison uses the step count of the previous frame. With repeat_frames at 100, step
    // 100 is still shown and the frame after it goes back to 0.
    if (sim.looping_mode == Simulation_Looping_Mode::Repeat_Simulation && sim.steps >= sim.repeat_frames)
        sim.should_hard_reset = true;

    // A hard reset overrides the other two outcomes, and its frame does not step: it shows step 0
    // at time 0.
    if (sim.should_hard_reset) {
        sim.should_soft_reset = false;
        sim.should_step = false;
        request = Simulation_Request::None;
        sim.steps = 0;
        sim.simulation_time = 0;
    } else {
        // A pending Reset blocks the step even while playing. The request has to be read here
        // before the next line clears it.
        sim.should_step = request != Simulation_Request::Reset && (playing || request == Simulation_Request::Step_Once);
        request = Simulation_Request::None;
        if (sim.should_soft_reset) {
            // One past the loop's end is the first step of the second cycle. With bounds 10 and 20
            // this is step 21, for which update_loop_counters finds cycle 1 and progress 0, the
            // same position a normal restart has.
            sim.steps = sim.loop_bounds[1] + 1;
            sim.simulation_time = sim.simulation_time_second_interval;
            sim.simulation_time_secondary = sim.simulation_time_first_interval;
        } else if (sim.should_step) {
            sim.steps += 1;
            // The timestep is a rate in steps per second: at 60 each step adds 1/60 of a second.
            sim.simulation_time += 1.0 / static_cast<double>(sim.timestep);
        }
    }
    // A frozen simulation keeps its clock running but does not step, unless
    // it loops (the loop replays cached intervals).
    sim.is_frozen = freeze;
    if (freeze && !looping) sim.should_step = false;
}

// Derives the frame's place in the loop and the flags for the looping passes from the step count,
// so it must run after decide_reset_and_step has settled steps, time and should_step.
void update_loop_counters(Simulation_Context& sim, bool reset_happened) {
    const int64_t start = sim.loop_bounds[0];
    const int64_t end = sim.loop_bounds[1];
    const int64_t len = end - start;
    const bool stepping = reset_happened || sim.should_step;
    // An empty or reversed loop region loops nothing (the set-up stores it as
    // No_Looping); guard here as well so no division by zero can happen.
    const bool looping = sim.looping_mode == Simulation_Looping_Mode::Loop_Simulation && len > 0;

    if (looping) {
        // Both bounds belong to the loop, so a cycle has len + 1 steps. With bounds 10 and 20,
        // step 20 gives p = 10, cycle 0 and progress 10; step 21 gives p = 11, cycle 1 and
        // progress 0. Steps before the start are held at p = 0.
        const int64_t p = std::max<int64_t>(sim.steps - start, 0);
        sim.looped_cycles_count = p / (len + 1);
        sim.looped_progress_steps = p % (len + 1);
        // Before the loop this equals the plain step count; afterwards it repeats within the
        // bounds. With bounds 10 and 20, step 5 gives 5, step 21 gives 10 and step 25 gives 14.
        sim.looped_absolute_steps = sim.looped_progress_steps + std::min(start, sim.steps);
        // Dividing by len and not by len + 1 makes the fraction reach exactly 1 on the loop's last
        // step.
        sim.looped_progress_fraction = static_cast<float>(sim.looped_progress_steps) / static_cast<float>(len);
        // Progress is also 0 before the loop starts, so the step count has to be tested as well.
        // On the first arrival the clock is stored as the interval's start; on each later one the
        // clock is set back to it, so every cycle runs over the same times.
        if (sim.steps >= start && sim.looped_progress_steps == 0) {
            if (sim.looped_cycles_count != 0) {
                sim.simulation_time_second_interval = sim.simulation_time_secondary;
                sim.simulation_time = sim.simulation_time_secondary = sim.simulation_time_first_interval;
                qts::log_info("{} Reverted time intervals {} {}", sim.steps, sim.simulation_time_first_interval,
                              sim.simulation_time_second_interval);
            } else {
                sim.simulation_time_secondary = sim.simulation_time_first_interval = sim.simulation_time;
                qts::log_info("{} Cached first time interval time:  {}", sim.steps, sim.simulation_time_first_interval);
            }
        }
    } else {
        sim.looped_progress_steps = 0;
        sim.looped_cycles_count = 0;
        sim.looped_absolute_steps = sim.steps;
        sim.looped_progress_fraction = 0;
    }

    // Only meaningful together with `looping`: without a loop the progress is set to 0 above, so
    // this can be true on ordinary steps. The branch below tests looping first.
    const bool boundary = sim.steps >= start && sim.looped_progress_steps == 0;
    if (!looping) {
        sim.should_reset_loop = sim.should_step_loop = sim.should_capture_loop = sim.should_blend_loop = false;
    } else {
        sim.should_step_loop = sim.should_step && sim.steps >= start;
        sim.should_reset_loop = sim.should_step_loop && boundary;
        sim.should_capture_loop =
            sim.looped_cycles_count == 0 && (sim.should_hard_reset ? boundary : boundary && sim.should_step);
        // Capturing belongs to the first cycle and blending to the later ones, so the two flags
        // are not set together. A hard reset captures without stepping when the loop starts at
        // step 0, and a soft reset blends without stepping.
        sim.should_blend_loop = sim.looped_cycles_count != 0 && stepping;
    }
    sim.should_display_first_interval =
        looping && sim.blending_mode == Blending_Mode::First_Interval && sim.steps >= start;
    // Starts one step after the loop's end, when the first cycle is complete: with an end of 20,
    // from step 21 on.
    sim.should_display_static_blend = looping && sim.blending_mode == Blending_Mode::Static_Blend && end < sim.steps;
}

// Returns false when there is not exactly one active Scene, or no Simulation or Shading node
// upstream of it. Up to that point nothing in the setup, the context or the request has been
// written, so the previous frame's state stands and a pending request waits. in.graph and
// in.request must not be null.
bool do_simulation_setup(Simulation_Setup& setup, const Setup_Inputs& in, Context& ctx, Draw_Mode mode) {
    Simulation_Context& sim = ctx.sim_ctx;

    // 1. Exactly one active Scene node.
    nodes::Node_Scene* scene = nullptr;
    for (graph::Node* node : in.graph->nodes) {
        if (!active(node) || !graph::node_is<nodes::Node_Scene>(node)) continue;
        if (scene) return false;
        scene = static_cast<nodes::Node_Scene*>(node);
    }
    if (!scene) return false;

    // 2. The main nodes upstream of it.
    auto* simulation = first_upstream<nodes::Node_Simulation>(scene);
    auto* volume = first_upstream<nodes::Node_Volume>(scene);
    auto* shading = first_upstream<nodes::Node_Shading>(scene);
    auto* vorticles = first_upstream<nodes::Node_Force_Vorticles>(scene);
    if (!simulation || !shading) return false;
    setup.found.scene = scene;
    setup.found.simulation = simulation;
    setup.found.volume = volume;
    setup.found.shading = shading;

    // 3. How the Simulation node reaches the scene.
    sim.vol_connect = volume && graph::are_nodes_directly_connected(*volume, *scene) &&
                      graph::are_nodes_directly_connected(*simulation, *volume);
    sim.part_connect = nodes::node_simulation_has_particle_emitters(*simulation);
    sim.sim_connect = graph::are_nodes_directly_connected(*simulation, *scene);

    // 5. Everything upstream, for emitters, colliders and tables.
    setup.found.upstream.clear();
    setup.found.upstream.reserve(in.graph->nodes.size());
    graph::get_all_connected_graph_nodes_no_duplicate(scene, graph::Direction::Upstream, setup.found.upstream, false);

    // 6. Resolution and grid origin; sizes the device cannot hold are reduced.
    std::vector<std::string> errors;
    // The requested resolution goes first, so that the device check below sees the size that is
    // about to be used.
    apply_requested_resolution(*simulation);
    keep_grid_within_device(setup, ctx, *simulation, errors);
    keep_images_within_device(setup, ctx, *in.graph, errors);

    // 7. Shading: lighting, the lights that reach this scene, sky and ground.
    copy_shading(ctx.shading_ctx, *shading, sim.vol_connect);
    collect_lights(ctx.shading_ctx, *in.graph, setup.found);
    setup_sky_and_ground(ctx.shading_ctx, scene);

    // 8. Colouring.
    copy_colouring(sim, *shading, in.unlit, mode);

    // 9. Particle switches.
    fill_particle_switches(sim, *simulation);

    // 10. Particle emitter records.
    Shape_Scan_Env env;
    env.sim = &sim;
    env.import_model_slot = in.import_model_slot ? in.import_model_slot : uploaded_model_slot;
    // Must come before setup_particle_emitters, which rewrites particle_record_owners: the dropped
    // counts refer to the records of earlier steps.
    collect_pool_overflow(setup, ctx.gpu_particles_ctx);
    setup_particle_emitters(sim, *simulation, env, errors, setup.particle_record_owners);

    // 11. Debug and scene data.
    sim.debug_data.show_vorticles = false;
    sim.debug_data.show_masking = in.show_masking;
    sim.debug_data.in_debugger = in.viewport_tab == 3;
    sim.scene_data.rendering_style = scene->rendering_style;

    // 12. The Simulation node's settings, then the projection recipe.
    const Simulation_Mode mode_before = sim.simulation_mode;
    copy_simulation_node(sim, *simulation);
    // The recipe is parsed only when its text changes. The separate flag makes the first frame
    // parse even if the text equals the initial value of recipe_text. The error is kept in the
    // setup, so it can be reported on frames that do not parse.
    if (!setup.recipe_parsed || in.projection_recipe != setup.recipe_text) {
        Projection_Recipe_Parse parsed = parse_projection_recipe(in.projection_recipe);
        sim.projection_recipe = std::move(parsed.blocks);
        setup.recipe_error = std::move(parsed.error);
        setup.recipe_text.assign(in.projection_recipe);
        setup.recipe_parsed = true;
    }
    if (!setup.recipe_error.empty())
        errors.push_back(fmt::format("The projection recipe was ignored: {}", setup.recipe_error));

    // 13. Viewport switches and quality.
    sim.vp_checkerboard_rendering =
        in.checkerboard_rendering && !(in.disable_checkerboard_part && sim.particles_data.has_particles);
    sim.vp_disable_checkerboard_part = in.disable_checkerboard_part;
    sim.raymarch_accelerator = in.accelerator;
    sim.raymarch_accelerator_mip = in.mip_accelerator;
    sim.viewport_lighting_quality = in.viewport_lighting_quality;
    sim.export_lighting_quality = in.export_lighting_quality;
    // The raytraced viewport uses its own quality setting; every other draw mode uses the export
    // quality.
    sim.lighting_quality_multiplier = lighting_quality_multiplier(
        mode == Draw_Mode::Raytracer ? in.viewport_lighting_quality : in.export_lighting_quality);
    sim.bloom_intensity = static_cast<float>(scene->bloom_intensity);

    // 14. Vorticles, from a Force: Vorticles node linked to the Simulation node.
    if (vorticles && graph::are_nodes_directly_connected(*vorticles, *simulation))
        copy_vorticles(sim, *vorticles, *simulation);
    else
        sim.vorticles_active = false;

    // 15. The loop region in steps.
    for (int k = 0; k < 2; ++k)
        sim.loop_bounds[k] = round_half_away(in.loop_region[k] * static_cast<double>(simulation->timestep));
    // Only the context's copy is switched off, not the node's setting. This has to come before the
    // reset decision and the loop counters, which both read the mode.
    if (sim.looping_mode == Simulation_Looping_Mode::Loop_Simulation && sim.loop_bounds[1] <= sim.loop_bounds[0])
        sim.looping_mode = Simulation_Looping_Mode::No_Looping;
    if (volume) sim.volume_post_process = volume->volume_post_process;

    // 16. Reset and step.
    decide_reset_and_step(setup, sim, *in.request, in.playing, mode_before, simulation->freeze_simulation);
    // Makes each stored previous transform equal to the current one, so the emitter and collider
    // set-up in step 22 does not find a movement left over from before the reset.
    if (sim.should_hard_reset) do_store_previous_state(*in.graph);

    // 17. Looping.
    update_loop_counters(sim, sim.should_hard_reset || sim.should_soft_reset);
    // Set only after the reset decision, which takes false to mean that no set-up has completed
    // yet and forces a hard reset.
    setup.first = true;

    // 18. The imported vector field.
    update_vector_field(ctx, *in.graph);

    // 19. Camera and backplate.
    if (in.default_camera) {
        // The capture camera counts only outside the raytraced viewport. Without one, captures
        // fall back to the camera selected for the viewport.
        const nodes::Node_Camera* camera = mode != Draw_Mode::Raytracer ? in.capture_camera : nullptr;
        if (!camera) camera = &select_viewport_camera(*in.graph, in.camera_id, *in.default_camera);
        do_viewport_camera_setup(ctx, *camera, camera == in.default_camera, in.viewport_size, in.overlay_size, mode);
        update_backplate(ctx, *camera, in.show_backplates, in.time);
    }

    // 20. A hard reset restarts the particles.
    if (sim.should_hard_reset) {
        reset_particle_state(ctx, *in.graph);
        // The collection in step 10 has already run in this frame, so overflow from before the
        // reset is dropped here and the warning starts afresh.
        setup.emitters_past_the_pool.clear();
    }

    // 21. The Shape Particles systems move once per stepping frame.
    if (sim.should_step) do_update_particles(ctx, *in.graph, errors);

    // 22. Advection, emitters, forces, colliders and the volume mask. What
    // does not fit the GPU's fixed buffers is dropped and reported.
    do_setup_advection(sim, *simulation, setup.found.upstream, env, errors);
    do_setup_colliders(sim, *simulation, setup.found.upstream, env, errors);
    do_setup_volume_mask(sim, *simulation, volume, env, errors);
    // Runs after the settings have been copied and before the render set-up, so the uniform blocks
    // are built from the kept values.
    keep_finite_settings(sim, *simulation, setup.finite, errors);

    // 23. Render set-up: colour and curve tables, frame numbers and the render
    // uniform blocks, the particles' life curves and the current Render node.
    {
        BEGIN_BLOCK("Render: Setup");
        do_render_setup(ctx, {scene, shading, simulation, volume, setup.found.upstream}, in.render, mode);
        bake_life_curves(setup.found.upstream);
        if (const nodes::Node_Render* render = select_render_node(*in.graph, in.render_id, &setup.reported_render_id))
            do_render_node_setup(sim, *render);
    }
    report_pool_overflow(setup, *in.graph, ctx.limits.max_storage_block_bytes, errors);
    if (!ctx.allocation_error.empty()) errors.push_back(ctx.allocation_error);
    // Comes last, after every step that can add a message, because it compares the complete list
    // with the previous frame's.
    publish_errors(setup, errors);
    return true;
}

// The default lookup when the caller supplies none. A node without an asset, an unknown index and
// a model not yet uploaded all give -1.
int64_t uploaded_model_slot(const nodes::Node_Import& node) {
    if (!node.asset || node.asset->model_index < 0) return -1;
    const nodes::Imported_Model* model = nodes::find_imported_model(node.asset->model_index);
    return model && model->uploaded ? node.asset->model_index : -1;
}

// Joins the messages found in the graph itself with those of the last completed set-up, the
// graph's first.
std::vector<std::string> all_graph_errors(const Simulation_Setup& setup, const graph::Graph_Context& graph,
                                          bool instructive) {
    std::vector<std::string> errors = nodes::get_all_graph_errors(graph.nodes, instructive);
    errors.insert(errors.end(), setup.errors.begin(), setup.errors.end());
    return errors;
}

// ------------------------------------------------------------ change hash

void do_store_previous_state(graph::Graph_Context& graph) {
    for (graph::Node* node : graph.nodes) {
        if (auto* e = graph::node_cast<nodes::Node_Emitter>(node)) {
            e->previous_transform = e->transform;
        } else if (auto* s = graph::node_cast<nodes::Node_Shape_Primitive>(node)) {
            // The older transform must be shifted before the previous one is overwritten. With
            // previous A and current B the node ends up with penultimate A and previous B; in the
            // other order both would be B.
            s->penultimate_transform = s->previous_transform;
            s->previous_transform = s->transform;
            s->previous_radius = s->sphere_radius;
        } else if (auto* t = graph::node_cast<nodes::Node_Shape_Transform>(node)) {
            t->previous_transform = t->transform;
        } else if (auto* c = graph::node_cast<nodes::Node_Collider>(node)) {
            c->previous_transform = c->transform;
        } else if (auto* i = graph::node_cast<nodes::Node_Import>(node)) {
            i->prev_xform = i->curr_xform;
        } else if (auto* p = graph::node_cast<nodes::Node_Particles_Emitter>(node)) {
            p->penultimate_transform = p->previous_transform;
            p->previous_transform = p->transform;
        }
    }
}

// Starts a frame's hash by moving the last one back a place. The value that falls out is returned,
// since the context keeps only two, and frame_draw_mode needs it as the third. Call it once per
// frame, before anything folds into hashes[0].
uint64_t begin_change_hash(Context& ctx) {
    const uint64_t two_frames_ago = ctx.hashes[1];
    ctx.hashes[1] = ctx.hashes[0];
    ctx.hashes[0] = fnv1_offset_basis;
    return two_frames_ago;
}

namespace {

// The particle pool's bookkeeping, field by field. The mapped counter
// pointer folds its own value, which stays the same while the buffer lives.
void fold_gpu_particles(uint64_t& h, const GPU_Particles_Context& p) {
    for (int64_t v : {p.pool_size, p.sort_slices, p.spawn_pool_size, p.spawn_pool_count, p.emitter_cnt,
                      p.soit_cooldown})
        fold_settings(h, v);
    for (bool burst : p.burst_status) fold_settings(h, burst);
    for (int64_t v : {p.compact_blocks_cnt, p.compact_blocks_current, p.compact_new_particles,
                      p.compact_infinite_new_particle_counter, p.compact_actual_block_size})
        fold_settings(h, v);
    fold_settings(h, p.compact_resize_happened);
    for (uint32_t v : {p.ssbo, p.ssbo_tmp, p.ssbo_limited, p.ssbo_display, p.ssbo_indices, p.ssbo_indices2,
                       p.ssbo_indirect, p.ssbo_emission_pool, p.ssbo_accumulation, p.ssbo_emitter,
                       p.ssbo_counters_emission, p.ssbo_compact, p.ssbo_counter})
        fold_settings(h, v);
    fold_settings(h, p.ssbo_counter_ptr);
    fold_settings(h, p.atomic_counter_compact);
}

}  // namespace

// Must run after the set-up has filled the context and before frame_draw_mode reads the result.
// The play position is part of the hash, so a moving playhead keeps frames rendering even when no
// setting changes.
void finish_change_hash(Context& ctx, double play_position) {
    fold_simulation_settings(ctx.hashes[0], ctx.sim_ctx);
    fold_shading_settings(ctx.hashes[0], ctx.shading_ctx);
    fold_gpu_particles(ctx.hashes[0], ctx.gpu_particles_ctx);
    fnv1_fold_bytes(ctx.hashes[0], &play_position, sizeof play_position);
}

Draw_Mode frame_draw_mode(Draw_Mode requested, uint64_t two_frames_ago, const Context& ctx, bool viewport_drawn) {
    if (!viewport_drawn) return Draw_Mode::No_Render;
    // Three equal hashes in a row are needed to skip. After a change from A to B, the first B
    // frame differs from the one before it and the second still differs from two frames ago, so
    // both render; the third is skipped.
    if (ctx.hashes[0] == ctx.hashes[1] && ctx.hashes[0] == two_frames_ago) return Draw_Mode::No_Render;
    return requested;
}

}  // namespace pyrelith_simulator
