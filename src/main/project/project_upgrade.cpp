// Fix-ups of project files written by earlier versions, applied to the
// freshly loaded graph before its first undo snapshot.

#include "main/project/project.hpp"

#include "graph/finite.hpp"
#include "graph/modulation.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"

#include <cctype>

namespace pyrelith {

namespace {

// A field of a node found by its path, when it has the expected kind.
template <class T>
T* field_at(graph::Node* node, std::string_view path) {
    // A path may be dotted to reach a nested field, as in "adv_parameters.temperature_cooling". A
    // path that isn't found gives null, not an error, so callers test each pointer before using
    // it.
    const std::optional<graph::Field_Ref> ref = graph::try_find_struct_field(node->info->type, path);
    if (!ref) return nullptr;
    const graph::Type_Id t = graph::base_type(ref->type);
    if constexpr (std::is_same_v<T, bool>) {
        if (t->kind != graph::Type_Kind::Bool) return nullptr;
    } else if constexpr (std::is_same_v<T, double>) {
        // The size test keeps a 4-byte float from being read or written through a double pointer.
        if (t->kind != graph::Type_Kind::Float || t->size != 8) return nullptr;
    } else {
        static_assert(std::is_same_v<T, std::array<double, 3>>);
        if (t->kind != graph::Type_Kind::Array || t->count != 3 ||
            graph::base_type(t->element)->kind != graph::Type_Kind::Float)
            return nullptr;
    }
    // The offset counts bytes from the start of the node, and the result points into the node
    // itself, so writing through it changes the node.
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(node) + ref->offset);
}

// Empty when the node has no type info, registry or traits. An empty name matches neither
// migration in upgrade_project, so such a node is passed over there.
std::string_view type_name(const graph::Node* node) {
    const graph::Registry* registry = node->info ? node->info->registry : nullptr;
    if (!registry) return {};
    const graph::Node_Traits* traits = graph::find_node_traits(*registry, node->info->type);
    return traits ? std::string_view(traits->name) : std::string_view{};
}

void migrate_collider(graph::Node* node) {
    bool* active = field_at<bool>(node, "collider_active");
    const bool* collisions = field_at<bool>(node, "do_collisions");
    if (active && collisions && *active && !*collisions) *active = false;
    if (double* transfer = field_at<double>(node, "velocity_transfer")) *transfer = 100;
}

void migrate_simulation(graph::Node* node) {
    const bool* adv_mode = field_at<bool>(node, "adv_mode");
    // The basic values are carried into the advanced fields only when advanced mode was off;
    // otherwise the stored advanced values stand.
    if (adv_mode && !*adv_mode) {
        const double* flame = field_at<double>(node, "master_flame");
        double* cooling = field_at<double>(node, "adv_parameters.temperature_cooling");
        // A linear map that falls as the flame grows: a flame of 0 gives a cooling of 50, and a
        // flame of 100 gives -45 + 50 = 5.
        if (flame && cooling) *cooling = *flame * -0.01 * 45 + 50;
        const double* dissipation = field_at<double>(node, "master_smoke_dissipation");
        double* rate = field_at<double>(node, "adv_parameters.smoke_dissipation_rate");
        if (dissipation && rate) *rate = *dissipation * 0.95;
    }
    // From here on the changes apply whatever adv_mode says, and these solver values are
    // overwritten without looking at what the file held.
    if (double* v = field_at<double>(node, "projection_controls.sor_iterations")) *v = 1;
    for (const char* omega : {"projection_controls.smooth_omega", "projection_controls.solve_omega",
                              "projection_controls.sor_omega"})
        if (double* v = field_at<double>(node, omega)) *v = 100;
    // The offset became relative to the voxel size; a file whose voxel size
    // is 0 (or whose quotient would not be finite) keeps its offset as it was.
    const double* voxel_size = field_at<double>(node, "voxel_size");
    auto* offset = field_at<std::array<double, 3>>(node, "advection_offset");
    if (voxel_size && offset && *voxel_size != 0) {
        // Working on a copy means that either all three components change or none does. With a
        // voxel size of 0.05 the divisor is 3, so an offset of 6 becomes 2.
        std::array<double, 3> scaled = *offset;
        for (double& c : scaled) c /= *voxel_size * 60;
        if (graph::all_finite(scaled)) *offset = scaled;
    }
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// The comparison goes character by character, not number by number: "1.0.9" is older, "1.1.0"
// itself is not, and an empty version counts as older.
bool version_is_older_than_1_1_0(std::string_view version) { return version < std::string_view("1.1.0"); }

// True when "seed" stands as a whole word in any letter case. Digits, spaces and underscores end a
// word, so "Noise Seed2" matches while "Reseed" and "seeded" don't.
bool label_names_seed(std::string_view label) {
    std::string lower(label);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The search resumes after a rejected hit: in "Seedling seed" the hit at 0 fails on the "l"
    // that follows, and the one at 9 is accepted.
    for (size_t at = lower.find("seed"); at != std::string::npos; at = lower.find("seed", at + 1)) {
        const bool starts = at == 0 || !is_ascii_letter(lower[at - 1]);
        const bool ends = at + 4 == lower.size() || !is_ascii_letter(lower[at + 4]);
        if (starts && ends) return true;
    }
    return false;
}

// Runs two independent upgrades, one decided by the saved version and one by the flag. Call it
// once per loaded graph: saved_by_version is not updated here, so a second call would divide
// advection_offset again.
void upgrade_project(Project& project, bool had_post_parameter_randomization) {
    if (!project.graph) return;
    if (version_is_older_than_1_1_0(project.saved_by_version)) {
        for (graph::Node* node : project.graph->nodes) {
            const std::string_view name = type_name(node);
            if (name == "Node_Collider")
                migrate_collider(node);
            else if (name == "Node_Simulation")
                migrate_simulation(node);
        }
    }
    if (had_post_parameter_randomization) return;
    for (graph::Node* node : project.graph->nodes) {
        for (int64_t i = 0; i < node->info->parameter_count; ++i) {
            if (!label_names_seed(graph::get_parameter_label(*node, i))) continue;
            // A parameter that already has an override of some kind keeps it.
            if (graph::get_parameter_override(*node, i) != graph::Parameter_Override::None) continue;
            // Only parameters with a normalised form can be randomised.
            if (!graph::parameter_takes_normalized_values(*node, i)) continue;
            graph::add_parameter_randomization(*node, i);
        }
    }
}

}  // namespace pyrelith
