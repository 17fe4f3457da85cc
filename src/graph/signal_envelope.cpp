// Mod: ADSR (an envelope that advances once per graph update) and Mod: Time
// Shift.

#include "graph/signal_detail.hpp"
#include "graph/signal_nodes.hpp"

#include <cmath>

namespace graph {

namespace {

// ---------------------------------------------------------------- ADSR

void adsr_get_parameters(Node*, std::string_view tab, Text_List& result) {
    if (tab == "Main") {
        for (const char* item : {"active", "#space", "base", "amount", "#space", "#envelope_preview", "attack",
                                 "decay", "sustain", "release", "#space", "slopes"})
            result.push(item);
    } else if (tab == "Output") {
        result.push(detail::modulator_output_tag);
    }
}

// The exponent of a falling stage (decay, release): a positive slope keeps
// the level up longer, a negative one drops it fast. Never divides by zero.
double falling_exponent(double s) { return s > 0 ? -1 / (-1 - s) : 1 - s; }

void adsr_update(Node* node) {
    detail::default_procedures(node).update(node);
    auto* n = static_cast<Node_Adsr*>(node);

    if (n->prev_active && !n->active) {
        n->state = Node_Adsr_State::Release;
        n->release_value = n->value;
        n->elapsed = 0;
    } else if (!n->prev_active && n->active) {
        n->state = Node_Adsr_State::Attack;
        n->value = 0;
        n->elapsed = 0;
    }
    n->prev_active = n->active;

    const double e = n->elapsed;
    switch (n->state) {
    case Node_Adsr_State::Attack:
        if (e >= n->attack) {
            n->state = Node_Adsr_State::Decay;
            n->value = 1;
            n->elapsed = 0;
        } else {
            const double s = n->slopes[0];
            const double p = s < 0 ? -1 / (s - 1) : s + 1;
            n->value = std::pow(e / n->attack, p);
            n->elapsed = e + signal_frame_step;
        }
        break;
    case Node_Adsr_State::Decay:
        if (e >= n->decay) {
            n->state = Node_Adsr_State::Sustain;
            n->value = n->sustain;
            n->elapsed = 0;
        } else {
            const double w = std::pow(1 - e / n->decay, falling_exponent(n->slopes[1]));
            n->value = n->sustain + (1 - n->sustain) * w;
            n->elapsed = e + signal_frame_step;
        }
        break;
    case Node_Adsr_State::Sustain: n->value = n->sustain; break;
    case Node_Adsr_State::Release:
        if (e >= n->release) {
            n->state = Node_Adsr_State::None;
            n->value = 0;
            n->elapsed = 0;
        } else {
            const double w = std::pow(1 - e / n->release, falling_exponent(n->slopes[2]));
            n->value = n->release_value * w;
            n->elapsed = e + signal_frame_step;
        }
        break;
    default: n->value = 0; break;
    }
}

std::array<double, 3> adsr_output(Node* node, double) {
    const auto* n = static_cast<const Node_Adsr*>(node);
    std::array<double, 3> out{};
    for (size_t k = 0; k < 3; ++k) out[k] = n->base[k] / 100 + 2 * n->value * n->amount[k] / 100;
    return out;
}

// ---------------------------------------------------------------- Time Shift

void time_shift_get_parameters(Node*, std::string_view tab, Text_List& result) {
    if (tab == "Main") {
        result.push("offset");
        result.push("scale");
    } else if (tab == "Output") {
        result.push(detail::modulator_output_tag);
    }
}

std::array<double, 3> time_shift_output(Node* node, double t) {
    const auto* n = static_cast<const Node_Time_Shift*>(node);
    if (node->inputs.empty()) return {};
    return linked_input_sum(*node->inputs[0], (n->scale / 100) * t + n->offset);
}

std::array<double, 3> three(double v) { return {v, v, v}; }

Parameter_Info seconds(const char* name, const char* label, const char* description, double fallback) {
    return Parameter_Info{.name = name,
                          .label = label,
                          .description = description,
                          .unit = "s",
                          .bounds = {0, 4},
                          .bounds_mode = Bounds_Mode::Hard_Lower,
                          .power = 2,
                          .default_value = value(fallback)};
}

}  // namespace

Node_Info node_adsr_info() {
    Node_Info info = detail::signal_record("Mod: ADSR", "Outputs the result of an ADSR envelope", true);
    info.vtable.update = adsr_update;
    info.vtable.get_parameters = adsr_get_parameters;
    info.vtable.modulator_output = adsr_output;
    info.parameters = {
        Parameter_Info{.name = "active",
                       .label = "Active",
                       .description = "Triggers the envelope. When enabled the envelope is triggered and enters the "
                                      "'attack' phase; when disabled the envelope enters the 'release' phase",
                       .default_value = value(false)},
        Parameter_Info{.name = "base",
                       .label = "Base",
                       .description = "Center value for the parameter",
                       .unit = "%",
                       .bounds = {-100, 100},
                       .power = 1,
                       .default_value = value(three(0))},
        Parameter_Info{.name = "amount",
                       .label = "Amount",
                       .description = "ADSR modifier amount for the value",
                       .unit = "%",
                       .bounds = {-100, 100},
                       .power = 1,
                       .default_value = value(three(25))},
        seconds("attack", "Attack", "Envelope's attack value", 0.15),
        seconds("decay", "Decay", "Envelope's decay value", 0.2),
        Parameter_Info{.name = "sustain",
                       .label = "Sustain",
                       .description = "Envelope's sustain value",
                       .bounds = {0, 1},
                       .bounds_mode = Bounds_Mode::Hard,
                       .power = 1,
                       .default_value = value(0.5)},
        seconds("release", "Release", "Envelope's release value", 0.2),
        Parameter_Info{.name = "slopes",
                       .label = "Slope",
                       .description = "Envelope's attack decay release slope",
                       .bounds = {-5, 5},
                       .power = 1,
                       .default_value = value(three(0))},
    };
    return info;
}

Node_Info node_time_shift_info() {
    Node_Info info = detail::signal_record(
        "Mod: Time Shift",
        "Shifts the signal of a modulator backwards or forwards in time. Useful for creating shapes that follow each "
        "others exact paths, but with a delay.",
        true);
    info.outputs = {detail::signal_output_pin("Signal to send to exposed parameter(s).")};
    info.inputs = {Pin_Info{.label = "Signal", .description = "Modulator input signal."}};
    info.vtable.get_parameters = time_shift_get_parameters;
    info.vtable.modulator_output = time_shift_output;
    info.parameters = {
        Parameter_Info{.name = "offset",
                       .label = "Temporal offset",
                       .description = "The amount of time in seconds that the input signal is offset by. This allows "
                                      "you to shift time forwards or backwards.",
                       .unit = "s",
                       .bounds = {-2, 2},
                       .power = 3,
                       .default_value = value(0.0)},
        Parameter_Info{.name = "scale",
                       .label = "Temporal scale",
                       .description = "The speed at which time moves.",
                       .unit = "%",
                       .bounds = {0, 300},
                       .bounds_mode = Bounds_Mode::Hard_Lower,
                       .power = 2,
                       .default_value = value(100.0)},
    };
    return info;
}

}  // namespace graph
