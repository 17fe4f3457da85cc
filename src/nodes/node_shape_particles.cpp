/*
 * Describes a particle emitter node and saves the curves that vary its particles over their life.
 * `node_shape_particles_info` gathers the callbacks, parameter rows and two output pins. The
 * parameter listing follows the node's current choices, showing only the settings that its spawn,
 * position and speed types use. The curve keys are plain arrays of numbers with no parameter row,
 * so they travel as metadata instead: one table of names and members drives writing, reading and
 * clearing alike. Reading also repairs the arrays, so that each position ends up with exactly one
 * value.
 */
#include "nodes/node_shape_particles.hpp"

#include "graph/finite.hpp"
#include "graph/rows.hpp"
#include "nodes/node_types.hpp"
#include "nodes/tab_items.hpp"
#include "qse/bytes.hpp"

#include <algorithm>

namespace nodes {

using namespace graph;

namespace {

using P = Node_Shape_Particles;
// Five curves with two rows each, positions first and values right after.
// `shape_particles_read_metadata` walks the table in steps of two and relies on that order, so a
// new curve has to add both rows together. The strings are the keys under which the arrays are
// saved; renaming one makes existing data under the old key go unread.
constexpr Life_Curve_Keys curve_keys[] = {
    {"size_scale_life_key_positions", &P::size_scale_life_key_positions},
    {"size_scale_life_key_values", &P::size_scale_life_key_values},
    {"advection_scale_life_key_positions", &P::advection_scale_life_key_positions},
    {"advection_scale_life_key_values", &P::advection_scale_life_key_values},
    {"tightness_scale_life_key_positions", &P::tightness_scale_life_key_positions},
    {"tightness_scale_life_key_values", &P::tightness_scale_life_key_values},
    {"drag_scale_life_key_positions", &P::drag_scale_life_key_positions},
    {"drag_scale_life_key_values", &P::drag_scale_life_key_values},
    {"chaos_scale_life_key_positions", &P::chaos_scale_life_key_positions},
    {"chaos_scale_life_key_values", &P::chaos_scale_life_key_values},
};

// The switch is always listed, so that the user can turn the curve on; the interpolation mode and
// the curve entry follow only while it is on. Size modulation thus adds one entry when off and
// three when on.
void life_curve_items(bool on, const char* switch_path, const char* interpolation, const char* tag,
                      Text_List& result) {
    result.push(switch_path);
    if (on) {
        result.push(interpolation);
        result.push(tag);
    }
}

// Empties every key array through the shared table, so a curve added there is cleared here without
// further change.
void shape_particles_delete(Node_Shape_Particles& node) {
    for (const Life_Curve_Keys& k : curve_keys) node.*k.array = {};
}

void shape_particles_update(Node_Shape_Particles& node) { update_transform(node); }

}  // namespace

// The span points into a constant table with static storage, so it stays valid for the whole run
// of the program.
std::span<const Life_Curve_Keys> shape_particles_curve_keys() { return curve_keys; }

// Reads the node's current settings and appends names in display order. An unknown tab adds
// nothing, and settings left out keep their values.
void shape_particles_get_parameters(Node_Shape_Particles& node, std::string_view tab, Text_List& result) {
    if (tab == "Main") {
        push_all(result, {"shape_active", "seed"});
    } else if (tab == "Transform") {
        append_transform_params(node, result);
    } else if (tab == "Emission") {
        push_all(result, {"emission", "spawn_type"});
        // Both burst types need a size, but only repeated ones need a time between bursts.
        // Continuous spawning uses a rate instead of either.
        switch (node.spawn_type) {
        case Particles_Spawn_Type::Single_Burst: result.push("burst_size"); break;
        case Particles_Spawn_Type::Multi_Burst: push_all(result, {"burst_size", "time_between_bursts"}); break;
        case Particles_Spawn_Type::Continuous: result.push("spawn_rate"); break;
        }
        result.push("initial_pos_type");
        // Center_Position matches neither test and adds nothing, since a single point has no
        // extent and no surface to choose.
        if (node.initial_pos_type == Particles_Initial_Position_Type::Range)
            push_all(result, {"pos_range", "pos_surface"});
        else if (node.initial_pos_type == Particles_Initial_Position_Type::Sphere)
            push_all(result, {"pos_radius", "pos_surface"});
        result.push("life_range");
    } else if (tab == "Motion") {
        result.push("initial_speed_type");
        // The cone and from-position types share `emit_min` and `emit_max`. Those carry the same
        // labels as `min_speed` and `max_speed`, but they are single numbers rather than vectors,
        // and the two pairs are never listed together.
        switch (node.initial_speed_type) {
        case Particles_Initial_Speed_Type::Velocity_Range:
            push_all(result, {"min_speed", "max_speed", "extreme_speed"});
            break;
        case Particles_Initial_Speed_Type::Velocity_Cone:
            push_all(result, {"cone_direction", "cone_spread", "emit_min", "emit_max"});
            break;
        case Particles_Initial_Speed_Type::Velocity_From_Position: push_all(result, {"emit_min", "emit_max"}); break;
        }
        push_all(result, {"speed_scale", "dragging_pc_range"});
        // Each life curve is listed directly after the setting it modulates. With several switches
        // on, this position is what tells the curves apart, because all their interpolation rows
        // have the same label.
        life_curve_items(node.drag_scale_by_life, "drag_scale_by_life", "drag_scale_life_interpolation",
                         "#drag_scale_life", result);
        push_all(result, {"force_pc", "gravity", "min_init_rotation_speed", "max_init_rotation_speed", "advection"});
        life_curve_items(node.advection_scale_by_life, "advection_scale_by_life",
                         "advection_scale_life_interpolation", "#advection_scale_life", result);
        result.push("tightness");
        life_curve_items(node.tightness_scale_by_life, "tightness_scale_by_life",
                         "tightness_scale_life_interpolation", "#tightness_scale_life", result);
        result.push("chaos_range");
        life_curve_items(node.chaos_scale_by_life, "chaos_scale_by_life", "chaos_scale_life_interpolation",
                         "#chaos_scale_life", result);
    } else if (tab == "Shape") {
        // `capsules_stretching` is listed whether or not `capsules` is on.
        push_all(result, {"capsules", "capsules_stretching", "size_range"});
        life_curve_items(node.size_scale_by_life, "size_scale_by_life", "size_scale_life_interpolation",
                         "#size_scale_life", result);
    } else if (tab == "Collisions") {
        // These settings do not depend on one another for display, so impact settings show even
        // while every collision type is Ignore.
        push_all(result, {"collisions_shapes", "collisions_z_minus", "collisions_z_plus", "collisions_y_minus",
                          "collisions_y_plus", "collisions_x_minus", "collisions_x_plus", "collisions_friction",
                          "collisions_bounce", "collisions_transfer", "impact_decay", "impact_scale",
                          "impact_velocity_scale_size", "impact_life_reduction",
                          "impact_velocity_scale_life_reduction"});
    }
}

// Adds one entry per array, storing the numbers back to back in little-endian order at 8 bytes
// each, so three keys give 24 bytes. An empty array still gets an entry, which lets a later read
// clear whatever the target node held.
void shape_particles_write_metadata(Node_Shape_Particles& node, Metadata_Handler* handler) {
    for (const Life_Curve_Keys& k : curve_keys) {
        std::vector<uint8_t> bytes;
        bytes.reserve((node.*k.array).size() * 8);
        for (double v : node.*k.array) qse::append_le(bytes, v);
        // The buffer is moved into the entry to avoid a copy; `bytes` is made afresh for the next
        // array.
        handler->entries->push_back({k.key, std::move(bytes)});
    }
}

// Works in two passes: first it loads every entry it recognises, then it checks the curves in
// pairs. The check has to wait because the entries may come in any order, and a curve's positions
// can arrive long before its values.
void shape_particles_read_metadata(Node_Shape_Particles& node, Metadata_Handler* handler) {
    for (const Metadata_Entry& entry : *handler->entries) {
        const auto* bytes = std::get_if<std::vector<uint8_t>>(&entry.value);
        // An entry that holds something other than raw bytes is skipped, even if its key matches.
        if (!bytes) continue;
        for (const Life_Curve_Keys& k : curve_keys) {
            // Entries with unknown keys fall through untouched, as the list can hold data that
            // belongs to others.
            if (entry.key != k.key) continue;
            std::vector<double>& array = node.*k.array;
            // Clearing first means a repeated key replaces the earlier data instead of adding to
            // it. An array with no entry at all is never cleared and keeps its present contents.
            array.clear();
            // Only whole numbers of 8 bytes are read: a 20-byte entry gives two values, and its
            // last 4 bytes are ignored.
            for (size_t at = 0; at + 8 <= bytes->size(); at += 8) array.push_back(qse::load_le<double>(bytes->data() + at));
        }
    }
    // The set-up reads one value per position: a curve whose two arrays
    // disagree keeps only the keys both describe, and a key that is not
    // finite is dropped.
    for (size_t c = 0; c + 1 < std::size(curve_keys); c += 2) {
        // Row c holds the positions and row c + 1 the values of the same curve, for example rows 2
        // and 3 for advection.
        std::vector<double>& positions = node.*curve_keys[c].array;
        std::vector<double>& values = node.*curve_keys[c + 1].array;
        // The call runs once, as the loop's start value, and returns how many points it dropped;
        // the body then reports each of them to the handler.
        for (size_t k = drop_non_finite_points(positions, values); k > 0; --k)
            refuse_non_finite(handler, "a key of a particle life curve");
        // Taken after the dropping, so it counts only the keys that remain. With 4 positions and 3
        // values n is 3 and the last position goes; if either array is empty, both end up empty.
        const size_t n = std::min(positions.size(), values.size());
        positions.resize(n);
        values.resize(n);
    }
}

// No init callback is set, because this node adds no graph curve; its curves live in its own
// arrays.
Node_Info node_shape_particles_info() {
    Node_Info info;
    info.label = "Shape: Particles";
    info.description = "This node represents an emitter shape based on a particle system.";
    info.tabs = {"Main", "Transform", "Emission", "Motion", "Shape", "Collisions"};
    info.toggleable = true;
    info.vtable.delete_ = checked<shape_particles_delete>;
    info.vtable.update = checked<shape_particles_update>;
    info.vtable.get_parameters = checked<shape_particles_get_parameters>;
    // Reading and writing have to be registered as a pair, since the key arrays are saved by no
    // other route in this table.
    info.vtable.read_metadata = checked<shape_particles_read_metadata>;
    info.vtable.write_metadata = checked<shape_particles_write_metadata>;
    const auto linear = Curve_Interpolation::Linear;
    const auto ignore = Particles_Collision_Type::Ignore;
    // Asks for a clamp at the lower end only, for the spawn settings and the seed. For
    // `time_between_bursts` that end is 0.01, which keeps the interval above zero.
    const auto min = Clamp::Min_Only;
    // The vector speed limits work per component: by default z runs from 8 to 12 m/s, while x and
    // y run from -3 to 3. All the collision types start as Ignore, so a new emitter's particles
    // collide with nothing until one is changed.
    info.parameters = rows({
        row("size_scale_life_interpolation", "Interpolation mode", linear),
        row("advection_scale_life_interpolation", "Interpolation mode", linear),
        row("tightness_scale_life_interpolation", "Interpolation mode", linear),
        row("drag_scale_life_interpolation", "Interpolation mode", linear),
        row("chaos_scale_life_interpolation", "Interpolation mode", linear),
        row("size_scale_by_life", "Modulate size by life", false).tip("Scales the particles' size by the size curve."),
        row("advection_scale_by_life", "Modulate advection by life", false),
        row("tightness_scale_by_life", "Modulate tightness by life", false),
        row("drag_scale_by_life", "Modulate drag by life", false),
        row("chaos_scale_by_life", "Modulate chaos by life", false),
        row("shape_active", "Shape activity", true).tip("When off, the shape is ignored and no particles spawn."),
        row("position", "Position", f64s(0, 0, 0), {-50, 50}, "m"),
        row("rotation", "Rotation", f64s(0, 0, 0), {-360, 360}, "°"),
        transform_control_rows(),
        row("spawn_type", "Spawn type", Particles_Spawn_Type::Single_Burst),
        row("spawn_rate", "Spawn rate", 5, {0, 50}, "", min).tip("Particles per second."),
        row("time_between_bursts", "Time between bursts", 1, {0.01, 10}, "", min),
        row("burst_size", "Burst size", Integer{10}, {0, 64}, "", min).tip("Particles per burst."),
        row("emission", "Emission", true),
        row("seed", "Seed", Integer{100}, {0, 1000}, "", min),
        row("min_speed", "Min speed", f64s(-3, -3, 8), {-20, 20}, "m/s"),
        row("max_speed", "Max speed", f64s(3, 3, 12), {-20, 20}, "m/s"),
        row("speed_scale", "Speed scale", 1, {0, 10}),
        row("capsules", "Render with capsules", true),
        row("capsules_stretching", "Capsules stretching", 150, {100, 1000}, "%"),
        row("extreme_speed", "Extreme speed", false),
        row("initial_speed_type", "Initial speed Type", Particles_Initial_Speed_Type::Velocity_Range),
        row("initial_pos_type", "Initial position Type", Particles_Initial_Position_Type::Center_Position),
        row("pos_range", "Initial pos range", f64s(1.5, 1.5, 1.5), {0, 5}),
        row("pos_radius", "Initial pos radius", 0.5, {0, 5}, "m"),
        row("pos_surface", "Position on surface", false),
        row("cone_direction", "Cone direction", f64s(0, 0, 1), {-1, 1}),
        row("cone_spread", "Cone spreading", 45, {0, 180}),
        row("emit_min", "Min speed", 2, {0, 15}),
        row("emit_max", "Max speed", 5, {0, 15}),
        row("size_range", "Size range", Min_Max_Float{0.3, 0.6}, {0, 1.5}, "m"),
        row("life_range", "Life range", Min_Max_Float{1.5, 3}, {0, 5}, "s"),
        row("dragging_pc_range", "Dragging range", Min_Max_Float{0, 0}, {0, 100}, "%"),
        row("chaos_range", "Chaos range", Min_Max_Float{0, 0}, {0, 100}, "m/s"),
        row("force_pc", "Force injection", 100, {-1000, 1000}, "%"),
        row("gravity", "Gravity", -6, {-15, 15}),
        row("min_init_rotation_speed", "Min init rotational speed", f64s(0, 0, 0), {-3600, 3600}, "°/s"),
        row("max_init_rotation_speed", "Max init rotational speed", f64s(0, 0, 0), {-3600, 3600}, "°/s"),
        row("impact_decay", "Impact decay time", 0.1, {0, 2}, "s"),
        row("impact_velocity_scale_life_reduction", "Impact life reduction by velocity", 0, {0, 100}, "%"),
        row("impact_velocity_scale_size", "Impact scale by velocity", 0, {0, 100}, "%"),
        row("impact_life_reduction", "Impact life reduction", 0, {0, 100}, "%"),
        row("impact_scale", "Impact scale", 300, {100, 500}, "%"),
        row("advection", "Advection intensity", 0, {0, 100}, "%"),
        row("tightness", "Tightness intensity", 0, {0, 100}, "%"),
        row("collisions_friction", "Friction", 15, {0, 100}, "%"),
        row("collisions_transfer", "Velocity transfer", 0, {0, 100}, "%"),
        row("collisions_bounce", "Bounciness", 80, {0, 100}, "%"),
        row("collisions_shapes", "Collisions with colliders", ignore),
        row("collisions_z_minus", "Collisions Z- ground", ignore),
        row("collisions_z_plus", "Collisions Z+ ceiling", ignore),
        row("collisions_y_minus", "Collisions Y- front", ignore),
        row("collisions_y_plus", "Collisions Y+ back", ignore),
        row("collisions_x_minus", "Collisions X- left", ignore),
        row("collisions_x_plus", "Collisions X+ right", ignore),
    });
    // Both pins carry shape data, so they share one list of compatible types. The particles come
    // first and their impacts second; keep that order, as code may refer to outputs by position.
    const std::vector<Type_Id> reaches = compatible_types_shapes_output();
    info.outputs = {pin("Shape", "Represents the particles' shape.", reaches),
                    pin("Impact shape", "Represents the shape of the particles' impacts.", reaches)};
    return info;
}

}  // namespace nodes
