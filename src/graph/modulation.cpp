#include "graph/modulation.hpp"

#include "graph/automation.hpp"
#include "graph/links.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "qse/fatal.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace graph {

namespace {

// Clamped to 0..1, with a NaN counting as 0.
double clamp01(double n) {
    if (!(n > 0)) return 0;
    return n > 1 ? 1 : n;
}

bool is_modulator(const Node* node) {
    return node && node->vtable && node->vtable->modulator_output && !node->disabled && node->on;
}

// Maps the summed outputs of the modulators linked to a parameter pin into
// the parameter. Every linked modulator is in the cache already; one still
// being evaluated (a cycle) adds nothing.
void apply_modulation(Node& node, int64_t index, const Input_Pin& pin, const Modulation_Cache& cache) {
    std::array<double, 3> sum{};
    bool contributed = false;
    for (size_t i = 0; i < pin.raw_links.size(); ++i) {
        Pin* source = resolve_link(pin.raw_links[i], false);
        if (!source || !is_modulator(source->parent)) continue;
        const std::array<double, 3>* output = cache.find(source->parent);
        if (!output) continue;
        for (size_t c = 0; c < 3; ++c) sum[c] += (*output)[c];
        contributed = true;
    }
    if (!contributed) return;

    int n = get_parameter_component_count(node, index);
    for (int c = 0; c < std::min(n, 3); ++c) {
        double m = (sum[static_cast<size_t>(c)] + 1) * 0.5;
        Range bounds = get_component_modulation_bounds(node, index, c);
        set_component_from_normalized_f64(node, index, c, clamp01(bounds.lower + (bounds.upper - bounds.lower) * m));
    }
    if (n == 4) {
        // Modulation reaches three channels: a colour's alpha is made opaque,
        // any other fourth component goes to its lower bound.
        Value_Kind kind = get_parameter_info(*node.info, index).kind;
        bool alpha = kind == Value_Kind::Color_Alpha || kind == Value_Kind::Gradient_Alpha;
        set_component_from_normalized_f64(node, index, 3, alpha ? 1.0 : 0.0);
    }
}

// One modulator whose output is being evaluated, and how far the search for
// the modulators driving its parameter pins has come.
struct Eval_Frame {
    Node* node;
    uint32_t slot;  // its entry in the cache
    int64_t key;    // the parameter pin being searched
    size_t link;    // the next link of that pin
    bool started;
};

// The next modulator driving one of the frame's parameter pins that is not
// in the cache yet, or null when there is none left.
Node* next_unevaluated_source(Eval_Frame& f, const Modulation_Cache& cache) {
    const auto& pins = f.node->parameter_pins;
    auto it = f.started ? pins.lower_bound(f.key) : pins.begin();
    f.started = true;
    for (; it != pins.end(); ++it) {
        if (it->first != f.key) {
            f.key = it->first;
            f.link = 0;
        }
        if (!parameter_takes_normalized_values(*f.node, it->first)) continue;
        const Input_Pin& pin = *it->second;
        while (f.link < pin.raw_links.size()) {
            Pin* source = resolve_link(pin.raw_links[f.link++], false);
            if (source && is_modulator(source->parent) && !cache.index.contains(source->parent)) return source->parent;
        }
    }
    f.key = std::numeric_limits<int64_t>::max();
    f.link = std::numeric_limits<size_t>::max();
    return nullptr;
}

// Evaluates a modulator once per cache: first, deepest first, every
// modulator that drives its parameter pins, then the pins, then its output.
// The chain is walked on an explicit stack, so its length costs no call
// stack.
void evaluate_modulator(Node& modulator, Modulation_Cache& cache, double t) {
    auto [first, added] = cache.index.insert(&modulator);
    if (!added) return;
    cache.entries.emplace_back();
    detail::Scratch<std::vector<Eval_Frame>> stack;
    stack->push_back({&modulator, first, 0, 0, false});
    while (!stack->empty()) {
        if (Node* source = next_unevaluated_source(stack->back(), cache)) {
            const uint32_t slot = cache.index.insert(source).first;
            cache.entries.emplace_back();
            stack->push_back({source, slot, 0, 0, false});
            continue;
        }
        const Eval_Frame f = stack->back();
        stack->pop_back();
        for (const auto& [k, pin] : f.node->parameter_pins)
            if (parameter_takes_normalized_values(*f.node, k)) apply_modulation(*f.node, k, *pin, cache);
        std::array<double, 3> output = f.node->vtable->modulator_output(f.node, t);
        Modulation_Cache::Entry& entry = cache.entries[f.slot];
        entry.output = output;
        entry.state = Modulation_Cache::State::Done;
    }
}

void modulate(Node& node, int64_t index, Modulation_Cache& cache, double t) {
    auto pin_it = node.parameter_pins.find(index);
    if (pin_it == node.parameter_pins.end()) return;
    if (!parameter_takes_normalized_values(node, index)) return;
    const Input_Pin& pin = *pin_it->second;
    for (size_t i = 0; i < pin.raw_links.size(); ++i) {
        Pin* source = resolve_link(pin.raw_links[i], false);
        if (source && is_modulator(source->parent)) evaluate_modulator(*source->parent, cache, t);
    }
    apply_modulation(node, index, pin, cache);
}

// The parameters with a pin that no tab of the node lists any more. Only the
// pinned parameters are looked for, by comparing their names with the items
// (most nodes have one or two pins, and a name comparison mostly stops at the
// length), and the search ends as soon as every one was found; no lookup by
// name, no allocation once the scratch lists have grown.
void find_hidden_pins(Node& node, std::vector<int64_t>& missing, Text_List& tabs, Text_List& items) {
    for (const auto& [k, pin] : node.parameter_pins) missing.push_back(k);
    const int64_t count = node.info->parameter_count;
    for_each_tab_item(node, tabs, items, [&](std::string_view, std::string_view item) {
        const std::string_view name = item.starts_with('#') ? get_real_parameter_name(item) : item;
        if (name.empty()) return false;
        for (size_t m = 0; m < missing.size(); ++m) {
            const int64_t k = missing[m];
            if (k < 0 || k >= count) continue;
            // Names of one type often share a prefix ("modulations.0.", "adv_parameters."):
            // the length and the last byte settle most comparisons.
            const std::string& pinned = get_parameter_info(*node.info, k).name;
            if (pinned.size() != name.size() || pinned.back() != name.back() || pinned != name) continue;
            missing[m] = missing.back();
            missing.pop_back();
            break;
        }
        return missing.empty();
    });
}

void remove_hidden_parameter_pins(Node& node) {
    detail::Scratch<Text_List> tabs, items;
    detail::Scratch<std::vector<int64_t>> hidden;
    find_hidden_pins(node, *hidden, *tabs, *items);
    for (int64_t k : *hidden) remove_parameter_pin(node, k);
}

void traverse(Node& start, std::set<std::pair<Node*, int64_t>>& result, detail::Pointer_Set& visited) {
    detail::Scratch<std::vector<Node*>> stack;
    std::vector<Pin*> first_output_links;
    stack->push_back(&start);
    while (!stack->empty()) {
        Node& x = *stack->back();
        stack->pop_back();
        if (!visited.insert(&x)) continue;
        first_output_links.clear();
        if (!x.outputs.empty()) for_each_effective_link(*x.outputs.front(), [&](Pin* r) { first_output_links.push_back(r); });
        for (const auto& out : x.outputs) {
            for_each_effective_link(*out, [&](Pin* input) {
                Node* n = input->parent;
                if (!n) return;
                for (const auto& [k, q] : n->parameter_pins)
                    if (std::find(first_output_links.begin(), first_output_links.end(), q) != first_output_links.end())
                        result.insert({n, k});
                if (n->vtable && n->vtable->modulator_output) stack->push_back(n);
            });
        }
    }
}

void randomize_component(Node& node, int64_t index, const std::array<Range, 4>& ranges, int component) {
    const Range& r = ranges[static_cast<size_t>(component)];
    double value = r.lower + (r.upper - r.lower) * random_f64();
    // Rounding may reach the upper end, which the draw never does.
    if (value >= r.upper) value = std::max(r.lower, std::nextafter(r.upper, -std::numeric_limits<double>::infinity()));
    set_component_from_normalized_f64(node, index, component, value);
}

bool values_equal(const Node& a, const Node& b, int64_t index) {
    const Parameter_Info& p = get_parameter_info(*a.info, index);
    const void* va = parameter_address(a, index);
    const void* vb = parameter_address(b, index);
    if (p.type == type_of<std::string>())
        return *static_cast<const std::string*>(va) == *static_cast<const std::string*>(vb);
    return std::memcmp(va, vb, static_cast<size_t>(p.type->size)) == 0;
}

Node* find_counterpart(const Node& n, const Graph_Context& reference) {
    Type_Id type = n.info->type;
    for (Node* c : reference.nodes)
        if (c->id == n.id) return c->info->type == type ? c : nullptr;
    for (Node* c : reference.nodes) {
        if (c->info->type != type) continue;
        if (n.info->max_instances == 1) return c;
        if (std::abs(c->pos[0] - n.pos[0]) <= 5 && std::abs(c->pos[1] - n.pos[1]) <= 5) return c;
    }
    return nullptr;
}

}  // namespace

const std::array<double, 3>* Modulation_Cache::find(const Node* modulator) const {
    int64_t slot = index.find(modulator);
    if (slot < 0) return nullptr;
    const Entry& entry = entries[static_cast<size_t>(slot)];
    return entry.state == State::Done ? &entry.output : nullptr;
}

void update_graph(Graph_Context& context, double t) {
    update_all_node_parameters_from_automation(context, t);

    {
        detail::Scratch<Modulation_Cache> cache;
        for (size_t i = 0; i < context.nodes.size(); ++i) {
            Node& node = *context.nodes[i];
            for (const auto& [k, pin] : node.parameter_pins) modulate(node, k, *cache, t);
        }
    }

    // Every node, disabled and switched-off ones too.
    for (size_t i = 0; i < context.nodes.size(); ++i) {
        Node* node = context.nodes[i];
        node->vtable->update(node);
        node->vtable->update_from_time(node, t);
    }

    // A parameter that a mode switch hid loses its pin and links now.
    for (size_t i = 0; i < context.nodes.size(); ++i)
        if (!context.nodes[i]->parameter_pins.empty()) remove_hidden_parameter_pins(*context.nodes[i]);
}

void update_parameter_modulation(Node& node, int64_t index, Modulation_Cache* cache, double t) {
    if (cache) return modulate(node, index, *cache, t);
    detail::Scratch<Modulation_Cache> fresh;
    modulate(node, index, *fresh, t);
}

void update_parameter_automation_and_modulation(Node& node, int64_t index, double t) {
    if (auto it = node.parameter_automation.find(index); it != node.parameter_automation.end())
        apply_parameter_automation(node, index, it->second, t);
    if (node.parameter_pins.contains(index)) update_parameter_modulation(node, index, nullptr, t);
}

std::set<std::pair<Node*, int64_t>> get_modulated_parameters(Node& modulator) {
    std::set<std::pair<Node*, int64_t>> result;
    detail::Scratch<detail::Pointer_Set> visited;
    traverse(modulator, result, *visited);
    return result;
}

// ---------------------------------------------------------------- randomisation

void add_parameter_randomization(Node& node, int64_t index) {
    auto& ranges = node.parameter_randomization[index];
    ranges.fill(Range{0, 1});
}

void remove_parameter_randomization(Node& node, int64_t index) {
    if (node.parameter_randomization.erase(index) == 0)
        qse::fatal("Tried to remove randomization mapping that doesn't exist");
}

void randomize_value_for_parameter_randomization(Node& node, int64_t index, int component) {
    auto it = node.parameter_randomization.find(index);
    if (it == node.parameter_randomization.end())
        qse::fatal("randomize_value_for_parameter_randomization: parameter {} has no randomization", index);
    if (!parameter_takes_normalized_values(node, index)) return;
    if (component >= 0) {
        if (component < 4) randomize_component(node, index, it->second, component);
        return;
    }
    int n = get_parameter_component_count(node, index);
    for (int c = 0; c < n; ++c) randomize_component(node, index, it->second, c);
}

// ---------------------------------------------------------------- overrides

void cycle_parameter_override(Node& node, int64_t index, bool twice) {
    for (int step = 0; step < (twice ? 2 : 1); ++step) {
        switch (get_parameter_override(node, index)) {
        case Parameter_Override::None: add_parameter_automation(node, index); break;
        case Parameter_Override::Automation:
            remove_parameter_automation(node, index);
            add_parameter_pin(node, index);
            break;
        case Parameter_Override::Pin: remove_parameter_pin(node, index); break;
        case Parameter_Override::Randomization: remove_parameter_randomization(node, index); break;
        }
    }
}

// ---------------------------------------------------------------- changed parameters

std::vector<Changed_Parameter> get_all_changed_parameters(Graph_Context& graph, Graph_Context& reference) {
    update_graph(graph, 0);
    update_graph(reference, 0);

    std::vector<Changed_Parameter> result;
    Text_List tabs, items;
    for (Node* n : graph.nodes) {
        const Node* c = find_counterpart(*n, reference);
        if (!c) {
            for (int64_t i = 0; i < n->info->parameter_count; ++i)
                if (get_parameter_override(*n, i) == Parameter_Override::None && !parameter_is_default(*n, i))
                    result.push_back({n, i});
            continue;
        }
        for_each_tab_item(*n, tabs, items, [&](std::string_view, std::string_view item) {
            auto it = n->info->parameter_name_map.find(item);
            if (it == n->info->parameter_name_map.end()) return false;
            int64_t i = it->second;
            if (get_parameter_override(*n, i) == Parameter_Override::None && !values_equal(*n, *c, i))
                result.push_back({n, i});
            return false;
        });
    }
    return result;
}

void favorite_all_changed_parameters(Graph_Context& graph, Graph_Context& reference) {
    for (const Changed_Parameter& changed : get_all_changed_parameters(graph, reference))
        changed.node->parameter_favorites[changed.index] = true;
}

}  // namespace graph
