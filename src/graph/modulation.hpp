#pragma once
// Modulation, randomisation and the per-frame graph update.
//
// `update_graph` evaluates a graph at a time t: automation first, then
// modulation, then every node's own `update` and `update_from_time`, then it
// drops parameter pins whose parameters are no longer shown. Modulation is
// the graph's signal path: a parameter pin takes its value from the
// modulators linked to it (nodes whose type has `modulator_output`), whose
// outputs (nominally -1..1 per channel) are summed, mapped to 0..1 and then
// into the parameter's per-component modulation range.
//
// Each modulator's output is computed at most once per evaluation through a
// `Modulation_Cache`, however many pins it feeds and however its chains
// branch and join. A modulator met again while its own inputs are still
// being evaluated (a cycle, which only a damaged file can bring in) adds
// nothing along that way.
//
// Main thread only. Once its working storage has grown to the graph's size,
// an update allocates nothing.

#include "graph/node.hpp"
#include "graph/scratch.hpp"

#include <array>
#include <set>
#include <utility>
#include <vector>

namespace graph {

// Modulator outputs of one evaluation (one `update_graph`, one
// `update_parameter_automation_and_modulation`); never carried to the next.
struct Modulation_Cache {
    enum class State : uint8_t { Evaluating, Done };
    struct Entry {
        State state = State::Evaluating;
        std::array<double, 3> output{};
    };
    detail::Pointer_Index index;  // modulator node -> position in `entries`
    std::vector<Entry> entries;

    void clear() {
        index.clear();
        entries.clear();
    }
    // The output of a modulator evaluated in this evaluation, or null.
    const std::array<double, 3>* find(const Node* modulator) const;
};

// Evaluates the graph at time t (seconds).
void update_graph(Graph_Context& context, double t);

// Modulates one parameter that has a parameter pin from the modulators
// linked to it (resolved through passthrough pins); disabled, switched-off
// and non-modulator nodes contribute nothing, and without any contribution
// the parameter keeps its value. A modulator not yet in the cache first has
// its own parameter pins modulated, then its output is computed and cached.
// Without a cache a fresh one is used. Parameters without a normalized form
// are left alone.
void update_parameter_modulation(Node& node, int64_t index, Modulation_Cache* cache, double t);

// Evaluates one parameter at another time t: its automation (disabled or
// not), then its modulation with a fresh cache.
void update_parameter_automation_and_modulation(Node& node, int64_t index, double t);

// Every (node, parameter) that the modulator drives directly or through a
// chain of modulators.
std::set<std::pair<Node*, int64_t>> get_modulated_parameters(Node& modulator);

// ---------------------------------------------------------------- randomisation

// A new randomisation entry, (0, 1) for each component, replacing any.
void add_parameter_randomization(Node& node, int64_t index);
// Deletes the entry; without one the program stops ("Tried to remove
// randomization mapping that doesn't exist").
void remove_parameter_randomization(Node& node, int64_t index);
// Draws a value inside the entry's range for one component (-1: every
// component). The parameter must have an entry.
void randomize_value_for_parameter_randomization(Node& node, int64_t index, int component);

// ---------------------------------------------------------------- overrides

// Steps the parameter's override: None -> Automation (empty) -> Pin -> None;
// Randomization -> None. `twice` makes two steps.
void cycle_parameter_override(Node& node, int64_t index, bool twice);

// ---------------------------------------------------------------- changed parameters

struct Changed_Parameter {
    Node* node = nullptr;
    int64_t index = 0;
    friend bool operator==(const Changed_Parameter&, const Changed_Parameter&) = default;
};

// Evaluates both graphs at time 0, then lists the parameters of `graph`
// without override whose values differ from their counterparts in
// `reference` (a node is matched by id, else, for a type with one instance,
// by type, else by type and a position within 5 in x and y); a node without a
// counterpart lists every parameter that does not hold its default.
std::vector<Changed_Parameter> get_all_changed_parameters(Graph_Context& graph, Graph_Context& reference);
// Marks every changed parameter as a favourite (existing favourites stay).
void favorite_all_changed_parameters(Graph_Context& graph, Graph_Context& reference);

}  // namespace graph
