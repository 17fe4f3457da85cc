// Mod: Constant, Mod: Combine, Mod: Math and the linked-input sum.

#include "graph/links.hpp"
#include "graph/parameters.hpp"
#include "graph/rows.hpp"
#include "graph/signal_detail.hpp"
#include "graph/signal_nodes.hpp"

#include "expr_lang/expr_lang.hpp"
#include "qts/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <iterator>

namespace graph {

namespace {

// ---------------------------------------------------------------- Constant

void constant_get_parameters(Node_Constant&, std::string_view tab, Text_List& result) {
    if (tab == "Main") result.push("value");
    else if (tab == "Output") result.push(detail::modulator_output_tag);
}

// The sliders hold percent, so 50 comes out as 0.5. The time argument is unused, so a Time Shift
// in front of this node changes nothing.
std::array<double, 3> constant_output(Node_Constant& n, double) {
    return {n.value[0] / 100, n.value[1] / 100, n.value[2] / 100};
}

// ---------------------------------------------------------------- Combine

void combine_get_parameters(Node_Combine&, std::string_view tab, Text_List& result) {
    if (tab == "Main") {
        result.push("mode");
        result.push("mix");
    } else if (tab == "Output") {
        result.push(detail::modulator_output_tag);
    }
}

// Sums the modulators linked to one input pin. An index past the node's pins yields zeros, so an
// absent pin counts as a signal of 0 and is not dereferenced.
std::array<double, 3> input_sum(const Node* node, size_t input, double t) {
    if (input >= node->inputs.size()) return {};
    return linked_input_sum(*node->inputs[input], t);
}

std::array<double, 3> combine_output(Node_Combine& n, double t) {
    const std::array<double, 3> a = input_sum(&n, 0, t);
    const std::array<double, 3> b = input_sum(&n, 1, t);
    const double g = n.mix / 100;
    // Within the slider's range one weight stays at 1 while the other falls, so the mix fades one
    // side without boosting the other. A mix of 50 gives g = 0.5, u = 0.5 and w = 1; a mix of -100
    // gives u = 1 and w = 0; at 0 both are 1.
    const double u = std::min(1.0, 1 - g);
    const double w = std::min(1.0, 1 + g);
    std::array<double, 3> out{};
    for (size_t k = 0; k < 3; ++k) {
        switch (n.mode) {
        case Combine_Mode::Add: out[k] = u * a[k] + w * b[k]; break;
        case Combine_Mode::Subtract: out[k] = u * a[k] - w * b[k]; break;
        case Combine_Mode::Multiply: out[k] = (u * a[k]) * (w * b[k]); break;
        // A mode value outside the three enumerators yields 0 in each component.
        default: out[k] = 0; break;
        }
    }
    return out;
}

// ---------------------------------------------------------------- Math

struct Math_Evaluation {
    Node_Math* node;
    size_t component;  // the component being evaluated
    double t;
};

// Input k (0 = A, 1 = B, 2 = C), component c: the linked modulators when the
// input's parameter pin is linked, else the slider value.
double math_input(const Math_Evaluation& e, size_t k, size_t c) {
    auto it = e.node->parameter_pins.find(static_cast<int64_t>(k));
    // The resolved link decides, not the signal behind it: when the linked node is disabled,
    // linked_input_sum skips it and the input reads 0 instead of falling back to the slider.
    if (it != e.node->parameter_pins.end() && it->second && resolve_first_input_pin_link(*it->second))
        return linked_input_sum(*it->second, e.t)[c];
    return e.node->ins[k][c];
}

// Callback through which the expression parser reads variables. It accepts t, or a, b or c in
// either case, optionally followed by [0] to [2] or a lower-case .x, .y or .z. Other names return
// an empty value.
expr_lang::Value math_identifier(std::string_view name, void* user_data) {
    const auto& e = *static_cast<const Math_Evaluation*>(user_data);
    if (name == "t" || name == "T") return e.t;
    if (name.empty()) return {};
    size_t k;
    switch (name[0]) {
    case 'a': case 'A': k = 0; break;
    case 'b': case 'B': k = 1; break;
    case 'c': case 'C': k = 2; break;
    default: return {};
    }
    std::string_view rest = name.substr(1);
    // A bare letter follows the expression being evaluated: "a" in expressions.1 means a.y, so the
    // same text can serve all three components.
    if (rest.empty()) return math_input(e, k, e.component);
    size_t c;
    if (rest == "[0]" || rest == ".x") c = 0;
    else if (rest == "[1]" || rest == ".y") c = 1;
    else if (rest == "[2]" || rest == ".z") c = 2;
    else return {};
    return math_input(e, k, c);
}

expr_lang::Parse_Result evaluate_math(Node_Math* node, size_t component, double t) {
    // The parser gets only the address of this local, so it must not be kept beyond the
    // parse_string call.
    Math_Evaluation e{node, component, t};
    return expr_lang::parse_string(node->expressions[component], math_identifier, &e);
}

void math_get_parameters(Node_Math& n, std::string_view tab, Text_List& result) {
    if (tab == "Main") {
        result.push("ins.0");
        result.push("ins.1");
        result.push("ins.2");
        // The pin clean-up of every graph update lists these items: formatted
        // into an inline buffer, not a new string each time.
        fmt::memory_buffer item;
        for (size_t i = 0; i < 3; ++i) {
            // Evaluated at time 0 just to learn whether the expression works; the value is
            // dropped. A failing one is listed as an #attention item that carries its index and
            // the parser's message.
            expr_lang::Parse_Result r = evaluate_math(&n, i, 0);
            item.clear();
            if (r.finite) fmt::format_to(std::back_inserter(item), "expressions.{}", i);
            else fmt::format_to(std::back_inserter(item), "#attention expressions.{} {}", i, r.message);
            result.push(std::string_view(item.data(), item.size()));
        }
    } else if (tab == "Output") {
        result.push(detail::modulator_output_tag);
    }
}

std::array<double, 3> math_output(Node_Math& n, double t) {
    std::array<double, 3> out{};
    for (size_t i = 0; i < 3; ++i) {
        expr_lang::Parse_Result r = evaluate_math(&n, i, t);
        // A failed or non-finite expression zeroes its own component only, which keeps it from
        // spoiling the sums this output is added to.
        out[i] = r.finite && r.value ? *r.value : 0;
    }
    return out;
}

}  // namespace

namespace {

// Outputs of the modulators evaluated during one outermost linked-input sum,
// by (node, time): a chain of Combines whose inputs both come from the node
// below would otherwise be evaluated 2^depth times, and a Time Shift diamond
// once per path. A flat open-addressing table whose entries carry the sum
// they belong to (`generation`): starting the next outermost sum empties it
// without touching it, and its storage stays for the next frame.
class Sum_Memo {
public:
    // One slot of the table. It is occupied only while its generation equals the table's current
    // one; slots from earlier sums count as free even though they still hold old data.
    struct Entry {
        const Node* node = nullptr;
        uint64_t time = 0;
        uint64_t generation = 0;  // 0: never used
        bool evaluating = false;  // its output is being computed (a cycle reaches it again)
        std::array<double, 3> output{};
    };

    int depth = 0;          // nesting of linked-input sums
    bool warned = false;    // the depth limit was reported

    // The entry of (node, time) in the current sum, or null.
    Entry* find(const Node* node, uint64_t time) {
        // An empty table has no valid mask, since 0 - 1 would wrap around to the largest size_t.
        if (entries_.empty()) return nullptr;
        const size_t mask = entries_.size() - 1;
        for (size_t i = hash(node, time) & mask;; i = (i + 1) & mask) {
            Entry& e = entries_[i];
            // A stale slot ends the probe. That is sound because slots are never freed within a
            // sum, and the loop terminates because add keeps at least half of the table free.
            if (e.generation != generation_) return nullptr;
            if (e.node == node && e.time == time) return &e;
        }
    }
    // A new entry (the key must not be present); valid until the next add.
    Entry& add(const Node* node, uint64_t time) {
        // Grows before the table would become more than half full. The first add goes from 0 to 64
        // slots, and the 33rd live entry (2 * 33 > 64) doubles that to 128.
        if (2 * (live_ + 1) > entries_.size()) grow();
        ++live_;
        const size_t mask = entries_.size() - 1;
        size_t i = hash(node, time) & mask;
        while (entries_[i].generation == generation_) i = (i + 1) & mask;
        // The entry starts out as evaluating; the caller must clear the flag and store the output
        // once it is known.
        entries_[i] = Entry{node, time, generation_, true, {}};
        return entries_[i];
    }
    // Forgets every entry.
    void next_sum() {
        // Slots stamped with the old number become free at once. The counter starts at 1, so
        // default entries with generation 0 never look occupied.
        ++generation_;
        live_ = 0;
    }

private:
    static size_t hash(const Node* node, uint64_t time) {
        uint64_t x = reinterpret_cast<uintptr_t>(node) ^ (time * 0x9E3779B97F4A7C15ull);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        return static_cast<size_t>(x);
    }
    void grow() {
        // Rehashes into a larger table, which invalidates pointers and references to entries. The
        // live entries fill at most a quarter of the new table, so the calls to add below cannot
        // trigger another grow.
        std::vector<Entry> old = std::move(entries_);
        entries_.assign(std::max<size_t>(64, 2 * old.size()), Entry{});
        live_ = 0;
        for (const Entry& e : old)
            if (e.generation == generation_) {
                Entry& moved = add(e.node, e.time);
                // add marks each entry as evaluating with a zero output, so the real state has to
                // be copied back; otherwise finished nodes would be mistaken for cycles.
                moved.evaluating = e.evaluating;
                moved.output = e.output;
            }
    }

    std::vector<Entry> entries_;  // a power of two in size
    size_t live_ = 0;
    uint64_t generation_ = 1;
};

// Each thread has its own table and depth counter, so sums on different threads need no lock.
Sum_Memo& sum_memo() {
    thread_local Sum_Memo memo;
    return memo;
}

}  // namespace

// Adds up the outputs of the active modulators linked to a pin at time t. It recurses: a
// modulator's output procedure may call back here for its own inputs, and all nested calls share
// one memo until the outermost call returns.
std::array<double, 3> linked_input_sum(const Input_Pin& pin, double t) {
    std::array<double, 3> sum{};
    Sum_Memo& memo = sum_memo();
    // The memo stops cycles that return to the same node at the same time. A cycle through a Time
    // Shift can arrive with a new time on each round and so never hit an entry; this limit ends
    // it.
    if (memo.depth >= max_signal_depth) {
        if (!memo.warned) {
            memo.warned = true;
            qts::log_warn("A chain of modulators is deeper than {}; what lies deeper contributes nothing",
                          max_signal_depth);
        }
        return sum;
    }
    // Only the outermost call empties the memo, so outputs are reused within one sum but never
    // carried over to the next, where parameters may have changed.
    if (memo.depth == 0) memo.next_sum();
    ++memo.depth;
    // Times are compared by their bits, so a NaN time still matches itself, which a comparison of
    // doubles would never do. The price is that 0.0 and -0.0 get separate entries.
    const uint64_t time_key = std::bit_cast<uint64_t>(t);
    for (size_t i = 0; i < pin.raw_links.size(); ++i) {
        Pin* source = resolve_link(pin.raw_links[i], false);
        Node* m = source ? source->parent : nullptr;
        // Skips links that resolve to nothing, nodes that are disabled or switched off, and types
        // without an output procedure; they add 0.
        if (!m || m->disabled || !m->on || !m->vtable || !m->vtable->modulator_output) continue;
        std::array<double, 3> out;
        if (const Sum_Memo::Entry* hit = memo.find(m, time_key)) {
            if (hit->evaluating) continue;  // reached again through a cycle
            out = hit->output;
        } else {
            // The entry must exist before the output is computed, because that is how a nested sum
            // recognises a cycle back to this node.
            memo.add(m, time_key);
            out = m->vtable->modulator_output(m, t);
            // Inner sums may have moved the entry.
            Sum_Memo::Entry* done = memo.find(m, time_key);
            done->evaluating = false;
            done->output = out;
        }
        for (size_t c = 0; c < 3; ++c) sum[c] += out[c];
    }
    --memo.depth;
    return sum;
}

Node_Info node_constant_info() {
    Node_Info info = detail::signal_record(
        "Mod: Constant",
        "Generates a signal of a constant value which can be sent to pin-exposed parameters of other nodes.\n\n"
        "Allows synced parameters between nodes or acts a 'base' when used on the same input as other modulator "
        "nodes",
        true);
    info.vtable.get_parameters = checked<constant_get_parameters>;
    // linked_input_sum ignores a type whose modulator_output is null, so setting this is what
    // makes the node usable as a source.
    info.vtable.modulator_output = checked<constant_output>;
    info.parameters = rows({
        row("value", "Value", f64s(0, 0, 0), {-100, 100}, "%").tip("Outputted modulation value"),
    });
    return info;
}

Node_Info node_combine_info() {
    Node_Info info = detail::signal_record("Mod: Combine", "Combines the signal from two modulator nodes", true);
    info.vtable.get_parameters = checked<combine_get_parameters>;
    info.vtable.modulator_output = checked<combine_output>;
    info.parameters = rows({
        row("mode", "Mode", Combine_Mode::Add).tip("Means of which to combine the two modulators"),
        row("mix", "Mix", 0.0, {-100, 100}, "%")
            .tip("Mix of the two inputs: -100% is the first input only, 100% is the second input only; 0% is an "
                 "equal mix of the two"),
    });
    // The order matters: combine_output reads pin 0 as A and pin 1 as B, and Subtract depends on
    // which is which.
    info.inputs = {pin("Signal A", "First modulator input signal"), pin("Signal B", "Second modulator input signal")};
    return info;
}

Node_Info node_math_info() {
    Node_Info info =
        detail::signal_record("Mod: Math", "Outputs a signal the result of mathematical expressions", true);
    info.vtable.get_parameters = checked<math_get_parameters>;
    info.vtable.modulator_output = checked<math_output>;
    auto slider_tip = [](char v) {
        return fmt::format("Sliders which can be referenced in the expressions by using the variable {0}. Specific "
                           "components can be accessed by using {0}.x, {0}.y, and {0}.z",
                           v);
    };
    // The default expressions a.x, a.y and a.z pass input A through unchanged.
    info.parameters = rows({
        row("ins.0", "Input A", f64s(0, 0, 0), {-1, 1}).tip(slider_tip('a')),
        row("ins.1", "Input B", f64s(0, 0, 0), {-1, 1}).tip(slider_tip('b')),
        row("ins.2", "Input C", f64s(0, 0, 0), {-1, 1}).tip(slider_tip('c')),
        row("expressions.0", "Expression 1", "a.x").tip("Expression for the first component"),
        row("expressions.1", "Expression 2", "a.y").tip("Expression for the second component"),
        row("expressions.2", "Expression 3", "a.z").tip("Expression for the third component"),
    });
    return info;
}

}  // namespace graph
