// Force: Noise, Force: Vector Field and Force: Vorticles.

#include "graph/finite.hpp"
#include "graph/registry.hpp"
#include "graph/rows.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/tab_items.hpp"
#include "qse/bytes.hpp"

#include <cmath>
#include <cstring>

namespace nodes {

using namespace graph;

namespace {

// The update of the noise and vorticle nodes, which have nothing to refresh here but their
// transform. The vector field has an update of its own, because it must also check its vectors
// against the grid.
template <class T>
void force_field_update(T& node) {
    update_transform(node);
}

// Appends the items of one tab to `result`; an unknown tab adds nothing. The names must match the
// parameter rows of node_force_noise_info, apart from those starting with "#", which have no row.
void noise_get_parameters(Node_Force_Noise& node, std::string_view tab, Text_List& result) {
    if (tab == "General") {
        push_all(result, {"force_active", "tether_shape", "show_mask", "mode", "scale", "seed", "octaves",
                          "lacunarity", "gain", "amplitude", "bias", "animation_speed", "curl_noise",
                          "#noise_force_preview"});
    } else if (tab == "Transform") {
        append_transform_params(node, result);
    } else if (tab == "Masking") {
        force_masking_items(result);
    } else if (tab == "Visual") {
        // The two current settings are passed along so that the shared helper can choose its items
        // by them; the other two force nodes call it in the same way.
        force_visual_items(node.visual_enable, node.visual_mode, result);
    }
}

// The rows "filename", "num", "min_bounds" and "max_bounds" are not named on any tab here: they
// describe the loaded file and its grid and are not meant for editing by hand.
void vector_field_get_parameters(Node_Force_Vector_Field& node, std::string_view tab, Text_List& result) {
    if (tab == "Asset") {
        push_all(result, {"#open_file", "force_active", "tether_shape", "show_mask", "mode", "strength", "size"});
    } else if (tab == "Transform") {
        append_transform_params(node, result);
        // Added after the shared transform items because it scales the whole field. The noise node
        // also has a "scale", but that one is the size of its pattern and sits on the General tab.
        result.push("scale");
    } else if (tab == "Chaos") {
        force_chaos_items(node, result);
    } else if (tab == "Masking") {
        force_masking_items(result);
    } else if (tab == "Info") {
        result.push("#vf_stats");
    } else if (tab == "Visual") {
        force_visual_items(node.visual_enable, node.visual_mode, result);
    }
}

// Two settings steer what is listed: the spawn shape affects the Position and Size tabs, the
// orientation type the Orientation tab. A parameter left out of the list keeps its value in the
// node, so switching shape and back loses nothing.
void vorticles_get_parameters(Node_Force_Vorticles& node, std::string_view tab, Text_List& result) {
    using P = Vorticles_Position_Type;
    using O = Vorticles_Orientation_Type;
    // Read once up here because two separate tabs depend on it.
    const P shape = node.vorticles_spawn_position_type;
    if (tab == "Main") {
        push_all(result, {"vorticles_active", "mode", "vorticles_view", "vorticles_seed", "vorticles_count"});
    } else if (tab == "Transform") {
        append_transform_params(node, result);
    } else if (tab == "Position") {
        // The selector comes first, then the measures of the chosen shape, then the items common
        // to all shapes. A sphere, for example, lists the type, the radius, the surface switch,
        // the random offset and the advection.
        result.push("vorticles_spawn_position_type");
        switch (shape) {
        // Only the box and the sphere offer "vorticles_surface"; the line and the spiral have no
        // such choice.
        case P::Box: push_all(result, {"vorticles_box_size", "vorticles_surface"}); break;
        case P::Sphere: push_all(result, {"vorticles_sphere_radius", "vorticles_surface"}); break;
        case P::Line: result.push("vorticles_line_length"); break;
        case P::Spiral:
            push_all(result, {"vorticles_spiral_radius", "vorticles_spiral_revolutions", "vorticles_spiral_height",
                              "vorticles_spiral_pinching"});
            break;
        // The default shape has no measures of its own, so the tab goes straight from the selector
        // to the common items.
        case P::FillVolume: break;
        }
        push_all(result, {"vorticles_randomize_position", "vorticles_advection"});
    } else if (tab == "Orientation") {
        push_all(result, {"vorticles_damping", "vorticles_spawn_rotation_type"});
        const O type = node.vorticles_spawn_rotation_type;
        // A random orientation has no base direction, so the axis, the inversion and both
        // randomizing items are dropped. The damping and the selector were pushed before this
        // return and stay visible.
        if (type == O::Random) return;
        // Constant takes a direction typed in as a vector; the types that remain pick one of the
        // named axes instead. The inversion and randomizing items below apply to both.
        if (type == O::Constant)
            result.push("vorticles_orientation_const");
        else
            result.push("vorticles_spawn_rotation_axis");
        push_all(result, {"vorticles_invert_rotation_axis", "vorticles_randomize_rotation_axis",
                          "vorticles_randomize_orientation"});
    } else if (tab == "Life") {
        push_all(result, {"vorticles_min_life", "vorticles_max_life"});
    } else if (tab == "Force") {
        push_all(result, {"vorticles_ramp", "vorticles_min_velocity", "vorticles_max_velocity",
                          "vorticles_min_push_velocity", "vorticles_max_push_velocity"});
    } else if (tab == "Size") {
        push_all(result, {"vorticles_min_size", "vorticles_max_size"});
        // How sizes are spread between minimum and maximum can be chosen only for the shapes with
        // a course to follow, the line and the spiral. A change of shape on the Position tab
        // therefore changes this tab as well.
        if (shape == P::Line || shape == P::Spiral) result.push("vorticles_size_spreading");
    } else if (tab == "Visual") {
        force_visual_items(node.visual_enable, node.visual_mode, result);
    }
}

// Lays the vectors out as four 32-bit floats each, least significant byte first and without
// padding, so component c of vector i starts at byte i * 16 + c * 4. Both the hash and the saved
// entry use these bytes, and force_vector_field_read_metadata relies on the same layout; changing
// it makes saved fields unreadable and alters their hashes.
std::vector<uint8_t> vector_bytes(const std::vector<Field_Vector>& vectors) {
    std::vector<uint8_t> bytes;
    bytes.reserve(vectors.size() * 16);
    for (const Field_Vector& v : vectors)
        for (float c : v) qse::append_le(bytes, c);
    return bytes;
}

void vector_field_delete(Node_Force_Vector_Field& node) {
    node.vectors = {};
    node.filename = {};
}

}  // namespace

// Replaces the vectors together with the hash and the largest magnitude derived from them. New
// vectors should come in through here, as assigning the member alone would leave those two
// describing the old field. An empty list is valid: it gives a magnitude of 0 and the hash of zero
// bytes.
void force_vector_field_set_vectors(Node_Force_Vector_Field& node, std::vector<Field_Vector> vectors) {
    node.vectors = std::move(vectors);
    // Must read node.vectors and not the parameter, whose contents were moved away by the line
    // above. Hashing the serialized bytes gives the same value on machines of either byte order.
    node.vectors_hash = qse::fnv1a_64(vector_bytes(node.vectors));
    double max = 0;
    for (const Field_Vector& v : node.vectors) {
        double sum = 0;
        // All four components count, so (3, 4, 0, 0) gives a sum of 25 and a length of 5. Widening
        // to double before multiplying matters: the square of a float such as 1e30 is beyond the
        // float range but fits easily in a double.
        for (float c : v) sum += static_cast<double>(c) * c;
        max = std::max(max, std::sqrt(sum));
    }
    node.max_magnitude = max;
}

// Stores the vectors as a single binary entry. Their number is not written, since the reader gets
// it from the byte length, and an empty field still writes an entry, with no bytes in it.
void force_vector_field_write_metadata(Node_Force_Vector_Field& node, Metadata_Handler* handler) {
    handler->entries->push_back({"vectors", vector_bytes(node.vectors)});
}

// Restores the vectors from the "vectors" entry. If the key occurs more than once the last binary
// value wins, and entries under that key holding another type of value are passed over.
void force_vector_field_read_metadata(Node_Force_Vector_Field& node, Metadata_Handler* handler) {
    const std::vector<uint8_t>* last = nullptr;
    for (const Metadata_Entry& entry : *handler->entries)
        if (entry.key == "vectors")
            if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&entry.value)) last = bytes;
    // No entry leaves the node as it is. This differs from an entry without bytes, which continues
    // below with n = 0 and empties the field.
    if (!last) return;
    // The division drops an incomplete vector at the end: 40 bytes give n = 2 and the last 8 are
    // ignored. This also keeps every load in the loop within the buffer.
    const size_t n = last->size() / 16;
    std::vector<Field_Vector> vectors(n);
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 4; ++c) {
            // A component that is not finite would make the largest magnitude
            // and every velocity drawn from the field NaN; it reads as 0, so
            // the field keeps its layout on the grid.
            const float v = qse::load_le<float>(last->data() + i * 16 + c * 4);
            if (std::isfinite(v)) {
                vectors[i][c] = v;
            } else {
                // Only the bad component is replaced, so (1, NaN, 2, 0) becomes (1, 0, 2, 0).
                // Skipping the whole vector would shift those after it to other cells and change
                // the count that the update compares with the grid.
                vectors[i][c] = 0;
                refuse_non_finite(handler, "a vector of a vector field");
            }
        }
    // The hash and the largest magnitude describe the vectors just read, not
    // whatever the node held before.
    force_vector_field_set_vectors(node, std::move(vectors));
}

// Returns the held file name when `index` is the "filename" parameter, and nullptr for any other
// parameter or when no name is held. The pointer refers to the string inside the node, so it is
// good only while the node exists and its held_filename is left alone.
const std::string* force_vector_field_saved_text(const graph::Node* node, int64_t index) {
    const auto& field = graph::node_as<Node_Force_Vector_Field>(node);
    // The parameter is recognized by name and not by a fixed index, so rows can be added or moved
    // in the table without touching this function.
    if (!field.held_filename || graph::get_parameter_info(*node->info, index).name != "filename") return nullptr;
    return &*field.held_filename;
}

// Refreshes the transform, then drops vectors whose number does not match the grid. Code that
// loads a field has to set both `num` and the vectors before the next update; with only one of
// them changed, the vectors are lost here.
void force_vector_field_update(Node_Force_Vector_Field& node) {
    update_transform(node);
    // Vectors that do not fill the grid exactly cannot be laid out on it.
    double expected = 1;
    // The product is kept in double, so large counts cannot overflow an integer. A grid of 4 by 4
    // by 4 expects 64 vectors, and the default of 1 by 1 by 1 expects one.
    for (const Integer& n : node.num) expected *= std::round(n.value);
    // The empty test comes first so that a node without a field is not hashed anew on each update.
    // With 65 vectors on a grid of 64 the whole field is cleared, which also takes the largest
    // magnitude back to 0.
    if (!node.vectors.empty() && static_cast<double>(node.vectors.size()) != expected)
        force_vector_field_set_vectors(node, {});
}

Node_Info node_force_noise_info() {
    Node_Info info;
    info.label = "Force: Noise";
    info.description =
        "This node represents a force comprised of random noise that can be used to inject random velocities into "
        "the simulation and apply forces to particles. This is very useful for adding detail or chaos to any "
        "simulation.";
    info.tabs = {"General", "Transform", "Masking", "Visual"};
    info.toggleable = true;
    // The template has to be instantiated for this node type, as the vtable entry is tied to one
    // concrete function.
    info.vtable.update = checked<force_field_update<Node_Force_Noise>>;
    info.vtable.get_parameters = checked<noise_get_parameters>;
    // The force_ and transform_ helpers supply the rows that the force nodes have in common; the
    // rows written out here belong to the noise alone. The activity row takes its name as an
    // argument because the vorticles call theirs "vorticles_active".
    info.parameters = rows({
        force_activity_row("force_active"),
        force_mode_row(),
        force_position_row(),
        force_rotation_row(),
        transform_control_rows(),
        row("scale", "Scale", 8, {0, 100}).tip("Size of the noise pattern; larger means lower frequency."),
        row("seed", "Seed", Integer{0}, {0, 1000}, "", Clamp::Min_Only).tip("Selects the pattern."),
        row("octaves", "Octaves", Integer{1}, {1, 8}, "", Clamp::Both).tip("Number of octaves summed."),
        row("lacunarity", "Lacunarity", 2, {0, 10}).tip("Frequency factor from one octave to the next."),
        row("gain", "Gain", 0.5, {0, 2}).tip("Amplitude factor per octave."),
        row("amplitude", "Amplitude", 2, {0, 10}).tip("Strength of the force."),
        row("bias", "Bias", f64s(0, 0, 0), {-10, 10}, "", Clamp::Both).tip("A direction the noise tends towards."),
        row("animation_speed", "Animation speed", 2, {-2, 2}).tip("How fast the pattern changes over time."),
        row("curl_noise", "Curl noise", true).tip("Uses the curl of the noise instead of the noise itself."),
        force_range_rows(),
        force_weighting_rows(),
        force_visual_rows(true),
        force_tether_row(),
        force_show_mask_row(),
    });
    info.inputs = force_mask_inputs();
    info.outputs = force_outputs();
    return info;
}

Node_Info node_force_vector_field_info() {
    Node_Info info;
    info.label = "Force: Vector Field";
    info.description =
        "This node represents an imported .fga vector field that can be used to inject custom velocities into the "
        "simulation and apply forces to particles.";
    info.tabs = {"Asset", "Transform", "Chaos", "Masking", "Info", "Visual"};
    info.max_instances = 1;
    info.toggleable = true;
    info.vtable.delete_ = checked<vector_field_delete>;
    info.vtable.update = checked<force_vector_field_update>;
    info.vtable.get_parameters = checked<vector_field_get_parameters>;
    // The vectors have no parameter row, so this pair of functions is what carries them through
    // saving and loading. Both must agree on the key "vectors" and on the layout made by
    // vector_bytes.
    info.vtable.read_metadata = checked<force_vector_field_read_metadata>;
    info.vtable.write_metadata = checked<force_vector_field_write_metadata>;
    // Assigned without `checked`, since this function takes a plain graph::Node and does the
    // conversion itself through node_as.
    info.vtable.saved_text = force_vector_field_saved_text;
    // The three "Internal" rows hold the layout of the loaded grid, and force_vector_field_update
    // multiplies the values of "num" to check the vectors. They are kept as parameters even though
    // no tab lists them.
    info.parameters = rows({
        force_chaos_rows(),
        row("filename", "Filename", "", {}, "", Clamp::None, 0, No_Override),
        force_activity_row("force_active"),
        force_mode_row(),
        row("strength", "Strength", 100, {-1000, 1000})
            .tip("Magnitude in percent of the file's; negative values reverse the field."),
        row("size", "Size", f64s(10, 10, 10), {0, 100}, "m").tip("The box the whole grid is fitted into."),
        force_position_row(),
        force_rotation_row(),
        row("scale", "Scale", 1, {0, 5}).tip("Uniform scale of the field."),
        transform_control_rows(),
        force_visual_rows(false),
        row("num", "Internal Num", ints(1, 1, 1), {0, 1000}, "", Clamp::None, 0, No_Override),
        row("min_bounds", "Internal min_bounds", f64s(0, 0, 0), {-1000, 1000}, "", Clamp::None, 0, No_Override),
        row("max_bounds", "Internal max_bounds", f64s(0, 0, 0), {-1000, 1000}, "", Clamp::None, 0, No_Override),
        force_weighting_rows(),
        force_range_rows(),
        force_tether_row(),
        force_show_mask_row(),
    });
    info.inputs = force_mask_inputs();
    info.outputs = force_outputs("Represents vector field data.");
    return info;
}

Node_Info node_force_vorticles_info() {
    Node_Info info;
    info.label = "Force: Vorticles";
    info.description =
        "This node represents an emitter for vorticles that can be used to inject custom velocities into the "
        "simulation. Vorticles are similar to particles in which they each have independent values at a specific "
        "point in space. However, these allow you to inject forces or vorticity from the position of a particle, "
        "hence the name vorticles.";
    info.tabs = {"Main", "Transform", "Position", "Orientation", "Life", "Force", "Size", "Visual"};
    info.max_instances = 1;
    info.toggleable = true;
    info.vtable.update = checked<force_field_update<Node_Force_Vorticles>>;
    info.vtable.get_parameters = checked<vorticles_get_parameters>;
    const auto min_only = Clamp::Min_Only;
    // Two rows share the label "Radius", one for the sphere and one for the spiral, which is no
    // conflict because the Position tab shows the measures of one shape at a time. The vorticle
    // sizes are in voxels while the spawn shapes are in metres. The velocity ranges run from -5 to
    // 5, so a twist or push can also go the opposite way.
    info.parameters = rows({
        force_activity_row("vorticles_active"),
        force_mode_row(),
        row("vorticles_view", "View vorticles", true).tip("Shows the vorticles while the node is selected."),
        force_position_row(),
        force_rotation_row(),
        transform_control_rows(),
        row("vorticles_seed", "Vorticles seed", Integer{0}, {0, 10000}, "", min_only),
        row("vorticles_count", "Vorticles count", Integer{50}, {1, 512}, "", Clamp::Both),
        row("vorticles_min_size", "Vorticles min radius", 10, {1, 100}, "voxels", min_only),
        row("vorticles_max_size", "Vorticles max radius", 15, {1, 100}, "voxels", min_only),
        row("vorticles_ramp", "Force attenuation", 1, {0.1, 10}),
        row("vorticles_min_velocity", "Min twist velocity", 1, {-5, 5}),
        row("vorticles_max_velocity", "Max twist velocity", 2, {-5, 5}),
        row("vorticles_min_push_velocity", "Min push velocity", 0, {-5, 5}),
        row("vorticles_max_push_velocity", "Max push velocity", 0, {-5, 5}),
        row("vorticles_min_life", "Min lifetime", 1, {0, 10}, "s", min_only),
        row("vorticles_max_life", "Max lifetime", 2, {0, 10}, "s", min_only),
        row("vorticles_advection", "Advection intensity", 50, {0, 100}, "%"),
        row("vorticles_damping", "Orientation damping", 50, {0, 100}, "%", Clamp::Both),
        row("vorticles_spawn_position_type", "Position spawn shape", Vorticles_Position_Type::FillVolume),
        row("vorticles_box_size", "Size", f64s(5, 5, 5), {0, 50}, "m", min_only),
        row("vorticles_sphere_radius", "Radius", 2.5, {0, 50}, "m", min_only),
        row("vorticles_line_length", "Length", 5, {0, 50}, "m", min_only),
        row("vorticles_spiral_radius", "Radius", 2.5, {0, 50}, "m", min_only),
        row("vorticles_spiral_revolutions", "Revolutions", 1, {0, 5}),
        row("vorticles_spiral_height", "Height", 0, {0, 50}, "m"),
        row("vorticles_spiral_pinching", "Pinching", 0, {0, 100}, "%"),
        row("vorticles_surface", "Spawn on surface", false),
        row("vorticles_spawn_rotation_type", "Orientation spawn type", Vorticles_Orientation_Type::Constant),
        row("vorticles_orientation_const", "Orientation", f64s(0, 0, 1), {-1, 1}),
        row("vorticles_spawn_rotation_axis", "Orientation axis", Vorticles_Orientation_Axis::Primary),
        row("vorticles_invert_rotation_axis", "Invert direction", false),
        row("vorticles_randomize_rotation_axis", "Randomize direction", false),
        row("vorticles_randomize_position", "Randomize position", f64s(0, 0, 0), {0, 50}, "m"),
        row("vorticles_randomize_orientation", "Randomize orientation", 0, {0, 100}, "%"),
        row("vorticles_size_spreading", "Min max usage", Vorticles_Min_Max_Use::Random),
        force_visual_rows(true),
    });
    // This node sets outputs only: unlike the noise and the vector field it has no mask inputs,
    // and accordingly no Masking tab.
    info.outputs = force_outputs();
    return info;
}

}  // namespace nodes
