/*
 * Records parameter values as curve keys and plays them back. Committing reads a component in
 * normalized form and writes it into the matching lane; applying evaluates each lane at a time and
 * sets the component from the result. Both work on node.parameter_automation, keyed by parameter
 * index, where an entry must exist before a commit or a removal. The last two functions deal with
 * the separate curve_datas of a node and fill them from presets.
 */
#include "graph/automation.hpp"

#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "qse/fatal.hpp"

#include <cmath>

namespace graph {

namespace {

// Clamped to 0..1, with a NaN counting as 0.
double clamp01(double n) {
    // The negated test is what catches a NaN: every comparison with it is false, so n <= 0 would
    // let it through.
    if (!(n > 0)) return 0;
    return n > 1 ? 1 : n;
}

// Lookup for callers that require an automation; a missing one is fatal, and caller names the
// public function in the message.
Automation& automation_of(Node& node, int64_t index, const char* caller) {
    auto it = node.parameter_automation.find(index);
    if (it == node.parameter_automation.end()) qse::fatal("{}: parameter {} has no automation", caller, index);
    return it->second;
}

// Booleans and enumerations have no values in between, so their keys are added as stepped.
bool steps(const Node& node, int64_t index) {
    Type_Id generic = get_parameter_generic_typeid(node, index);
    return generic == type_of<bool>() || generic == type_of<Parameter_Enum>();
}

// Writes one component into its lane, which must be 0 to 3. The returned pointer refers to a key
// the lane holds.
curve::Key* commit_component(Node& node, int64_t index, Automation& automation, int component, double t) {
    double f = get_component_as_normalized_f64(node, index, component);
    Lane& lane = automation.lanes[static_cast<size_t>(component)];
    curve::Key* near = nullptr;
    for (auto& key : lane.keys)
        if (std::abs(key->position - t) <= commit_key_tolerance) near = key.get();
    if (near) {
        // Only the value changes, the key keeps its position. With a key at 1.000 s, a commit at
        // 1.005 s overwrites it, while one at 1.010 s is outside the tolerance and adds a key.
        near->value = f;
        return near;
    }
    curve::Key* key = curve::add_key_to_array(lane.keys, steps(node, index), t, f);
    // Only the step from no keys to one shows the lane, so a lane hidden later stays hidden when
    // more keys are committed.
    if (lane.keys.size() == 1) lane.visible = true;
    return key;
}

}  // namespace

void add_parameter_automation(Node& node, int64_t index) { node.parameter_automation[index] = Automation{}; }

curve::Key* commit_current_parameter_value_to_automation(Node& node, int64_t index, int component, double t) {
    // Looked up first, so a missing automation is fatal even for a parameter without a normalized
    // form.
    Automation& automation = automation_of(node, index, "commit_current_parameter_value_to_automation");
    if (!parameter_takes_normalized_values(node, index)) return nullptr;
    check_and_update_bounds_overrides(node);
    // There are four lanes, 0 to 3. Any negative component falls through to the loop over all of
    // them.
    if (component >= 4) qse::fatal("commit_current_parameter_value_to_automation: no lane {}", component);
    if (component >= 0) return commit_component(node, index, automation, component, t);
    curve::Key* last = nullptr;
    int n = get_parameter_component_count(node, index);
    for (int c = 0; c < n; ++c) last = commit_component(node, index, automation, c, t);
    return last;
}

void check_and_commit_current_parameter_value_to_automation(Node& node, int64_t index, double t) {
    auto it = node.parameter_automation.find(index);
    // Tested here because the commit itself treats a missing automation as fatal and ignores the
    // disabled flag.
    if (it == node.parameter_automation.end() || it->second.disabled) return;
    commit_current_parameter_value_to_automation(node, index, -1, t);
}

void apply_parameter_automation(Node& node, int64_t index, const Automation& automation, double t) {
    if (!parameter_takes_normalized_values(node, index)) return;
    int n = get_parameter_component_count(node, index);
    for (int c = 0; c < n; ++c) {
        const Lane& lane = automation.lanes[static_cast<size_t>(c)];
        if (lane.keys.empty()) continue;
        double v = curve::get_key_value_at_position(lane.keys, lane.loop_mode, t, 0);
        // The curve's result is limited before it is written: 1.2 becomes 1 and a NaN becomes 0.
        set_component_from_normalized_f64(node, index, c, clamp01(v));
    }
}

// The disabled flag is checked here and not in apply_parameter_automation, which callers can use
// on a disabled automation.
void update_all_node_parameters_from_automation(Graph_Context& context, double t) {
    for (Node* node : context.nodes)
        for (const auto& [index, automation] : node->parameter_automation)
            if (!automation.disabled) apply_parameter_automation(*node, index, automation, t);
}

void remove_parameter_automation(Node& node, int64_t index) {
    // Called only for its check; the returned reference is not needed.
    automation_of(node, index, "remove_parameter_automation");
    // Key pointers obtained earlier from a commit or get_all_keys must not be used after this.
    node.parameter_automation.erase(index);
}

void remove_all_automation(Node& node) { node.parameter_automation.clear(); }

// Covers disabled automations too, so their tangents are up to date when they are enabled again.
void auto_clamp_all_required_keys(Graph_Context& context) {
    for (Node* node : context.nodes)
        for (auto& [index, automation] : node->parameter_automation)
            for (Lane& lane : automation.lanes) curve::auto_clamp_required_keys(lane.keys);
}

bool is_component_visible(const Node& node, int64_t index, int component) {
    auto it = node.parameter_automation.find(index);
    // A component out of range is simply not visible, in contrast to the commit, where one above 3
    // is fatal.
    if (it == node.parameter_automation.end() || component < 0 || component >= 4) return false;
    return it->second.lanes[static_cast<size_t>(component)].visible;
}

// Adds to whatever keys already holds. The order is lane by lane, so positions are not ascending
// across lanes, and the pointers stay owned by the lanes.
void get_all_keys(const Node& node, int64_t index, std::vector<curve::Key*>& keys) {
    auto append = [&](const Automation& automation) {
        for (const Lane& lane : automation.lanes)
            for (const auto& key : lane.keys) keys.push_back(key.get());
    };
    if (index == -1) {
        for (const auto& [i, automation] : node.parameter_automation) append(automation);
    } else if (auto it = node.parameter_automation.find(index); it != node.parameter_automation.end()) {
        append(it->second);
    }
}

void add_curve(Node& node, std::string_view name, std::string_view label, Curve_Preset preset) {
    Curve_Data& curve = node.curve_datas.emplace_back();
    curve.name = name;
    curve.label = label;
    curve.default_preset = preset;
}

void modify_curve_preset(Node& node, size_t curve_index, Curve_Preset preset) {
    if (curve_index >= node.curve_datas.size())
        qse::fatal("modify_curve_preset: the node has no curve {} (index out of range)", curve_index);
    curve::Key_List& keys = node.curve_datas[curve_index].keys;
    // Clearing comes first so that the preset replaces the old keys and the indices used by
    // free_handle count from the preset's first point.
    curve::clear_keys_array(keys);

    struct Point {
        double position, value;
    };
    // Points are listed by ascending position, so a key's index equals its place in the list;
    // free_handle relies on that.
    auto insert = [&](std::initializer_list<Point> points) {
        for (Point p : points) curve::add_key_to_array(keys, false, p.position, p.value);
    };
    // Sets the handles of a ramp: every key Free, with the listed tangents
    // (delta_time, delta_value); the others keep what insertion gave them.
    auto free_handle = [&](size_t key, size_t side, double dt, double dv) {
        keys[key]->handle_type = curve::Tangent_Handle_Type::Free;
        keys[key]->tangents[side].delta_time = dt;
        keys[key]->tangents[side].delta_value = dv;
    };
    // Indices into a key's tangents: the incoming side lies before the key (negative delta_time),
    // the outgoing side after it.
    constexpr size_t in = 0, out = 1;
    switch (preset) {
    case Curve_Preset::All_on: insert({{0, 1}, {1, 1}}); break;
    case Curve_Preset::All_off: insert({{0, 0}, {1, 0}}); break;
    case Curve_Preset::Ramp_up:
        insert({{0, 0}, {1, 1}});
        // Both handles lie on the line between the keys: 0.25 / 0.25 is slope 1, the slope from
        // (0, 0) to (1, 1), which keeps the ramp straight.
        free_handle(0, out, 0.25, 0.25);
        free_handle(1, in, -0.25, -0.25);
        break;
    case Curve_Preset::Ramp_down:
        insert({{0, 1}, {1, 0}});
        free_handle(0, out, 0.25, -0.25);
        free_handle(1, in, -0.25, 0.25);
        break;
    case Curve_Preset::Ramp_up_down:
        insert({{0, 0}, {0.5, 1}, {1, 0}});
        // Each half covers a height of 1 in a width of 0.5, a slope of 2, hence 0.5 over 0.25. The
        // middle key needs a handle on both sides, with the slope changing sign there.
        free_handle(0, out, 0.25, 0.5);
        free_handle(1, in, -0.25, -0.5);
        free_handle(1, out, 0.25, -0.5);
        free_handle(2, in, -0.25, 0.5);
        break;
    case Curve_Preset::Ramp_down_up:
        insert({{0, 1}, {0.5, 0}, {1, 1}});
        // The same slopes as Ramp_up_down with every delta_value negated.
        free_handle(0, out, 0.25, -0.5);
        free_handle(1, in, -0.25, 0.5);
        free_handle(1, out, 0.25, 0.5);
        free_handle(2, in, -0.25, -0.5);
        break;
    default: break;  // any other value leaves the curve without keys
    }
}

}  // namespace graph
