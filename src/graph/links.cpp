#include "graph/links.hpp"

#include "graph/scratch.hpp"
#include "qse/fatal.hpp"

#include <algorithm>
#include <unordered_map>

namespace graph {

namespace {

using Visited = detail::Pointer_Set;

bool contains(const std::vector<Pin*>& list, const Pin* pin) {
    return std::find(list.begin(), list.end(), pin) != list.end();
}

bool contains(const std::vector<Type_Id>& list, Type_Id type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

Type_Id type_of_node(const Node* node) { return node && node->info ? node->info->type : nullptr; }

// A step of a depth-first walk: the pin whose links are being followed
// (resolution), or the node, its pin and the link reached (node walks).
struct Pin_Frame {
    Pin* pin;
    size_t next;
};
struct Node_Frame {
    Node* node;
    size_t pin;
    size_t link;
};

// Every walk here keeps its path on an explicit stack, so that a chain of any
// length (a project file can hold tens of thousands of nodes) costs heap, not
// call stack.
Pin* resolve(Pin* pin, bool allow_self, Visited& visited) {
    if (!pin->passthrough) return pin;
    detail::Scratch<std::vector<Pin_Frame>> stack;
    // A pin met again is either still being resolved (a passthrough cycle)
    // or was resolved to nothing before: either way nothing new lies there.
    if (visited.insert(pin)) stack->push_back({pin, 0});
    while (!stack->empty()) {
        Pin_Frame& f = stack->back();
        const Pin* through = f.pin->passthrough;
        if (f.next >= through->raw_links.size()) {
            stack->pop_back();
            continue;
        }
        Pin* linked = through->raw_links[f.next++];
        if (!linked->passthrough) return linked;
        if (visited.insert(linked)) stack->push_back({linked, 0});
    }
    return allow_self ? pin : nullptr;
}

// The pins of a node a walk in `direction` follows.
size_t pin_count(const Node& node, Direction direction) {
    if (direction == Direction::Downstream) return node.outputs.size();
    if (direction == Direction::Upstream) return node.inputs.size();
    return 0;
}
const Pin& pin_at(const Node& node, Direction direction, size_t i) {
    if (direction == Direction::Downstream) return *node.outputs[i];
    return *node.inputs[i];
}

// Whether some effective link of the pin satisfies the predicate.
template <class F>
bool any_effective_link(const Pin& pin, F&& predicate) {
    for (size_t i = 0; i < pin.raw_links.size(); ++i)
        if (Pin* r = resolve_link(pin.raw_links[i], false); r && predicate(r)) return true;
    return false;
}

// Removes the first occurrence of `peer` from the pin's list, moving the last
// entry into its place.
bool remove_one(Pin& pin, const Pin* peer) {
    auto it = std::find(pin.raw_links.begin(), pin.raw_links.end(), peer);
    if (it == pin.raw_links.end()) return false;
    *it = pin.raw_links.back();
    pin.raw_links.pop_back();
    return true;
}

void unlink_pair(Pin* a, Pin* b) {
    bool linked = remove_one(*a, b);
    linked = remove_one(*b, a) && linked;
    if (!linked) qse::fatal("unlink_pin: the pins are not linked (index out of range)");
}

void unlink_every_peer(Pin& pin) {
    while (!pin.raw_links.empty()) unlink_pair(pin.raw_links.back(), &pin);
}

// Whether `input` is in the pin's link list or, through the nodes those
// links lead to, in the link list of any of their output pins.
bool reaches_input(const Pin& from, const Pin* input, Visited& visited) {
    detail::Scratch<std::vector<const Pin*>> stack;
    stack->push_back(&from);
    while (!stack->empty()) {
        const Pin* pin = stack->back();
        stack->pop_back();
        if (contains(pin->raw_links, input)) return true;
        for (size_t i = 0; i < pin->raw_links.size(); ++i) {
            const Node* node = pin->raw_links[i]->parent;
            if (!node || !visited.insert(node)) continue;
            for (const auto& out : node->outputs) stack->push_back(out.get());
        }
    }
    return false;
}

// One side of the cycle test: a walk over raw links, downstream (output pins)
// or upstream (input pins), one node per step.
class Reach_Walk {
public:
    Reach_Walk(const Node* start, bool downstream) : downstream_(downstream) {
        if (start && visited_->insert(start)) stack_->push_back(start);
    }
    bool exhausted() { return stack_->empty(); }
    // Expands one node; true when it links to `target`.
    bool step(const Node* target) {
        const Node* node = stack_->back();
        stack_->pop_back();
        auto follow = [&](const Pin& pin) {
            for (size_t i = 0; i < pin.raw_links.size(); ++i) {
                const Node* next = pin.raw_links[i]->parent;
                if (next == target) return true;
                if (next && visited_->insert(next)) stack_->push_back(next);
            }
            return false;
        };
        if (downstream_) {
            for (const auto& out : node->outputs)
                if (follow(*out)) return true;
        } else {
            for (const auto& in : node->inputs)
                if (follow(*in)) return true;
        }
        return false;
    }

private:
    bool downstream_;
    detail::Scratch<std::vector<const Node*>> stack_;
    detail::Scratch<Visited> visited_;
};

// Whether following output links from `from` reaches `target`. Searched from
// both ends at once (downstream from `from`, upstream from `target`), one
// node each in turn, and settled as soon as either side runs out: the cost is
// that of the smaller side, so restoring a long chain link by link stays
// linear in whichever order the links come.
bool reaches_node(const Node& from, const Node* target) {
    if (&from == target) return true;
    if (!target) return false;
    Reach_Walk down(&from, true), up(target, false);
    while (!down.exhausted() && !up.exhausted()) {
        if (down.step(target)) return true;
        if (up.step(&from)) return true;
    }
    return false;
}

const std::vector<Type_Id>& parameter_pin_types(const Registry& registry, Value_Kind kind, bool& singleton) {
    static const std::vector<Type_Id> any;
    singleton = false;
    switch (kind) {
    case Value_Kind::Color:
    case Value_Kind::Color_Alpha: return registry.compatible_types_color;
    case Value_Kind::Gradient:
    case Value_Kind::Gradient_Alpha: singleton = true; return registry.compatible_types_color_gradient;
    case Value_Kind::F64:
    case Value_Kind::F64x2:
    case Value_Kind::F64x3:
    case Value_Kind::F64x4:
    case Value_Kind::Bool:
    case Value_Kind::Enum: return registry.compatible_types_modulator;
    default: return any;  // texts, several bools, four Integers, flag sets
    }
}

template <class P>
void take_and_delete(std::vector<std::unique_ptr<P>>& pins, size_t i) {
    std::unique_ptr<P> pin = std::move(pins[i]);
    pins.erase(pins.begin() + static_cast<ptrdiff_t>(i));
    delete_pin(std::move(pin));
}

void collect_connected(Node* start, Direction direction, std::vector<Node*>& result, bool include_inactive,
                       Visited& listed) {
    walk_connected(start, direction, [&](Node* node) {
        if (!include_inactive && (node->disabled || !node->on)) return Walk::Skip;
        if (!listed.insert(node)) return Walk::Skip;
        result.push_back(node);
        return Walk::Enter;
    });
}

bool connected_upstream(const Pin* output, const Node& start, Visited& visited) {
    detail::Scratch<std::vector<const Node*>> stack;
    stack->push_back(&start);
    while (!stack->empty()) {
        const Node* node = stack->back();
        stack->pop_back();
        if (!visited.insert(node)) continue;
        for (const auto& input : node->inputs) {
            bool found = any_effective_link(*input, [&](Pin* r) {
                if (r == output) return true;
                if (r->parent) stack->push_back(r->parent);
                return false;
            });
            if (found) return true;
        }
    }
    return false;
}

}  // namespace

Node* detail::walk_connected(Node* start, Direction direction, Walk (*enter)(Node*, void*), void* data) {
    if (!start) return nullptr;
    switch (enter(start, data)) {
    case Walk::Stop: return start;
    case Walk::Skip: return nullptr;
    case Walk::Enter: break;
    }
    detail::Scratch<std::vector<Node_Frame>> stack;
    stack->push_back({start, 0, 0});
    while (!stack->empty()) {
        Node_Frame& f = stack->back();
        if (f.pin >= pin_count(*f.node, direction)) {
            stack->pop_back();
            continue;
        }
        const Pin& pin = pin_at(*f.node, direction, f.pin);
        if (f.link >= pin.raw_links.size()) {
            ++f.pin;
            f.link = 0;
            continue;
        }
        Pin* r = resolve_link(pin.raw_links[f.link++], false);
        if (!r || !r->parent) continue;
        switch (enter(r->parent, data)) {
        case Walk::Stop: return r->parent;
        case Walk::Skip: break;
        case Walk::Enter: stack->push_back({r->parent, 0, 0}); break;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- resolution

Pin* resolve_link(Pin* pin, bool allow_self) {
    if (!pin) return nullptr;
    if (!pin->passthrough) return pin;
    detail::Scratch<Visited> visited;
    return resolve(pin, allow_self, *visited);
}

std::vector<Pin*> resolve_links(const Pin& pin) {
    std::vector<Pin*> result;
    for_each_effective_link(pin, [&](Pin* r) { result.push_back(r); });
    return result;
}

Pin* resolve_first_input_pin_link(const Input_Pin& input) {
    for (size_t i = 0; i < input.raw_links.size(); ++i)
        if (Pin* r = resolve_link(input.raw_links[i], false)) return r;
    return nullptr;
}

// ---------------------------------------------------------------- links

Link_Check can_link_pin_reason(const Registry& registry, const Output_Pin& output, const Input_Pin& input,
                               bool replacing, bool test_cycle) {
    // Links are recorded on both ends: the shorter list answers (an output
    // feeding thousands of inputs is not scanned once per new link).
    const bool linked = output.raw_links.size() <= input.raw_links.size() ? contains(output.raw_links, &input)
                                                                          : contains(input.raw_links, &output);
    if (linked) return {false, "Connection already exists"};

    if (!replacing) {
        Pin* from = resolve_link(const_cast<Output_Pin*>(&output), true);
        detail::Scratch<Visited> visited;
        if (reaches_input(*from, &input, *visited)) return {false, "Effective connection already exists"};
    }

    Pin* out = resolve_link(const_cast<Output_Pin*>(&output), false);
    Pin* in = resolve_link(const_cast<Input_Pin*>(&input), false);
    if (!out || !in) return {true, {}};

    if (out->parent == in->parent) return {false, "Pins share the same parent"};

    if (!replacing) {
        if (in->info->singleton && in->raw_links.size() == 1) return {false, "Input can only have one connection"};
        if (out->info->singleton && out->raw_links.size() == 1) return {false, "Output can only have one connection"};
    }

    if (!in->info->compatible_types.empty() && !contains(in->info->compatible_types, type_of_node(out->parent)))
        return {false, "Node is not compatible with input pin"};
    if (!out->info->compatible_types.empty() && !contains(out->info->compatible_types, type_of_node(in->parent)))
        return {false, "Output pin is not compatible with node"};

    if (test_cycle && in->parent && reaches_node(*in->parent, out->parent)) return {false, "Connection would result in a cycle"};

    if (registry.check_pin_compatibility) {
        // The rule is written for a link from an output to an input; a
        // passthrough may resolve to pins of other kinds, which it never sees.
        Link_Check check = registry.check_pin_compatibility(*static_cast<const Output_Pin*>(out),
                                                            *static_cast<const Input_Pin*>(in));
        if (!check.can_link) return check;
    }
    return {true, {}};
}

void link_pin(Output_Pin* output, Input_Pin* input) {
    if (!output || !input) return;
    if (output->info->singleton) unlink_every_peer(*output);
    if (input->info->singleton) unlink_every_peer(*input);

    // An older link to the input that stands for the same output goes.
    Pin* out = resolve_link(output, true);
    Pin* in = resolve_link(input, true);
    for (size_t i = 0; i < in->raw_links.size(); ++i) {
        Pin* linked = in->raw_links[i];
        if (resolve_link(linked, true) == out) {
            unlink_pair(linked, in);
            break;
        }
    }

    output->raw_links.push_back(input);
    input->raw_links.push_back(output);
}

Link_Check try_link_pin(const Registry& registry, Output_Pin* output, Input_Pin* input, bool replacing,
                        bool test_cycle) {
    if (!output || !input) return {false, {}};
    Link_Check check = can_link_pin_reason(registry, *output, *input, replacing, test_cycle);
    if (check.can_link) link_pin(output, input);
    return check;
}

size_t unlink_cycles(std::span<Node* const> nodes) {
    // 1: on the path, 2: done; nodes outside the list are absent.
    std::unordered_map<const Node*, uint8_t> state;
    state.reserve(nodes.size());
    for (Node* node : nodes)
        if (node) state.emplace(node, 0);
    struct Frame {
        Node* node;
        size_t output = 0;
        size_t link = 0;
    };
    std::vector<Frame> path;
    size_t removed = 0;
    for (Node* root : nodes) {
        if (!root || state[root] != 0) continue;
        state[root] = 1;
        path.push_back({root});
        while (!path.empty()) {
            Frame& f = path.back();
            if (f.output >= f.node->outputs.size()) {
                state[f.node] = 2;
                path.pop_back();
                continue;
            }
            Output_Pin* output = f.node->outputs[f.output].get();
            if (f.link >= output->raw_links.size()) {
                ++f.output;
                f.link = 0;
                continue;
            }
            Pin* input = output->raw_links[f.link];
            auto it = state.find(input->parent);
            if (it == state.end() || it->second == 2) {
                ++f.link;
            } else if (it->second == 1) {
                // The last link takes this one's place in the list, so the
                // same position is looked at again.
                unlink_pair(output, input);
                ++removed;
            } else {
                ++f.link;
                it->second = 1;
                path.push_back({input->parent});
            }
        }
    }
    return removed;
}

void unlink_pin(Output_Pin* output, Input_Pin* input) { unlink_pair(output, input); }

void link_all_compatible_nodes(const Registry& registry, Any_Pin_Ptr pin, std::span<Node* const> nodes) {
    if (Output_Pin* output = pin.as_output()) {
        for (Node* node : nodes)
            for (size_t i = 0; node && i < node->inputs.size(); ++i)
                if (can_link_pin_reason(registry, *output, *node->inputs[i], false).can_link)
                    link_pin(output, node->inputs[i].get());
    } else if (Input_Pin* input = pin.as_input()) {
        for (Node* node : nodes)
            for (size_t i = 0; node && i < node->outputs.size(); ++i)
                if (can_link_pin_reason(registry, *node->outputs[i], *input, false).can_link)
                    link_pin(node->outputs[i].get(), input);
    }
}

// ---------------------------------------------------------------- pins of a node

Input_Pin* find_input_pin_by_label(const Node& node, std::string_view label) {
    for (const auto& pin : node.inputs)
        if (pin->info && pin->info->label == label) return pin.get();
    return nullptr;
}

void delete_pin(std::unique_ptr<Input_Pin> pin) {
    if (pin) unlink_every_peer(*pin);
}

void delete_pin(std::unique_ptr<Output_Pin> pin) {
    if (pin) unlink_every_peer(*pin);
}

void remove_pin(Node& node, Pin* pin) {
    // A parameter pin removed this way must not stay behind in the map.
    std::erase_if(node.parameter_pins, [pin](const auto& entry) { return entry.second == pin; });
    for (size_t i = 0; i < node.inputs.size(); ++i)
        if (node.inputs[i].get() == pin) return take_and_delete(node.inputs, i);
    for (size_t i = 0; i < node.outputs.size(); ++i)
        if (node.outputs[i].get() == pin) return take_and_delete(node.outputs, i);
    qse::fatal("remove_pin: the pin does not belong to the node (index out of range)");
}

Input_Pin* add_parameter_pin(Node& node, int64_t index) {
    const Parameter_Info& p = get_parameter_info(*node.info, index);
    bool singleton = false;
    const std::vector<Type_Id>& types = parameter_pin_types(*node.info->registry, p.kind, singleton);
    std::unique_ptr<Pin_Info_Base> info = new_pin_info(p.label, "Parameter override", types, false);
    info->param_idx = index + 1;
    info->singleton = singleton;

    auto pin = std::make_unique<Input_Pin>();
    pin->parent = &node;
    pin->info = info.get();
    pin->owned_info = std::move(info);
    Input_Pin* result = pin.get();
    node.inputs.push_back(std::move(pin));
    node.parameter_pins[index] = result;

    // Parameter pins follow the type's own inputs, in parameter-index order.
    std::vector<std::unique_ptr<Input_Pin>> parameter_pins;
    std::vector<std::unique_ptr<Input_Pin>> others;
    for (auto& input : node.inputs) {
        bool listed = std::any_of(node.parameter_pins.begin(), node.parameter_pins.end(),
                                  [&](const auto& entry) { return entry.second == input.get(); });
        (listed ? parameter_pins : others).push_back(std::move(input));
    }
    node.inputs = std::move(others);
    for (const auto& [k, listed] : node.parameter_pins) {
        for (auto& owned : parameter_pins)
            if (owned && owned.get() == listed) node.inputs.push_back(std::move(owned));
    }
    return result;
}

void remove_parameter_pin(Node& node, int64_t index) {
    auto it = node.parameter_pins.find(index);
    if (it == node.parameter_pins.end())
        qse::fatal("remove_parameter_pin: parameter {} has no pin (index out of range)", index);
    Input_Pin* pin = it->second;
    node.parameter_pins.erase(it);
    remove_pin(node, pin);
}

// ---------------------------------------------------------------- queries

void get_all_connected_graph_nodes_no_duplicate(Node* node, Direction direction, std::vector<Node*>& result,
                                                bool include_inactive) {
    detail::Scratch<Visited> listed;
    for (const Node* n : result) listed->insert(n);
    collect_connected(node, direction, result, include_inactive, *listed);
}

bool are_nodes_directly_connected(const Node& a, const Node& b) {
    auto to_b = [&](Pin* r) { return r->parent == &b; };
    for (const auto& out : a.outputs)
        if (any_effective_link(*out, to_b)) return true;
    for (const auto& in : a.inputs)
        if (any_effective_link(*in, to_b)) return true;
    return false;
}

bool is_pin_connected_to_node(const Output_Pin& output, const Node& node) {
    detail::Scratch<Visited> visited;
    return connected_upstream(&output, node, *visited);
}

}  // namespace graph
