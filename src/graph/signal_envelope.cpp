// Mod: ADSR (an envelope that advances once per graph update) and Mod: Time
// Shift.

#include "graph/rows.hpp"
#include "graph/signal_detail.hpp"
#include "graph/signal_nodes.hpp"

#include <cmath>

namespace graph {

namespace {

// ---------------------------------------------------------------- ADSR

void adsr_get_parameters(Node_Adsr&, std::string_view tab, Text_List& result) {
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

// Advances the envelope by one step. Time is counted in updates through elapsed, not taken from a
// clock, so calling this twice in a frame would make the envelope run twice as fast.
void adsr_update(Node_Adsr& n) {
    // This procedure takes the place of the default update in the record, so the default has to be
    // called explicitly.
    detail::default_procedures(&n).update(&n);

    // Only a change of active switches the stage here. Release starts from the level reached so
    // far, even in mid-attack, so the signal does not jump; a new trigger restarts from 0, even in
    // mid-release.
    if (n.prev_active && !n.active) {
        n.state = Node_Adsr_State::Release;
        n.release_value = n.value;
        n.elapsed = 0;
    } else if (!n.prev_active && n.active) {
        n.state = Node_Adsr_State::Attack;
        n.value = 0;
        n.elapsed = 0;
    }
    n.prev_active = n.active;

    const double e = n.elapsed;
    switch (n.state) {
    case Node_Adsr_State::Attack:
        // The test comes before the division below, so an attack of 0 moves straight on to Decay
        // and never divides by zero. Decay and Release are guarded in the same way.
        if (e >= n.attack) {
            n.state = Node_Adsr_State::Decay;
            n.value = 1;
            n.elapsed = 0;
        } else {
            const double s = n.slopes[0];
            // A positive slope gives an exponent above 1 and a slow start, a negative one gives a
            // fast start. Slope 1 gives exponent 2, so halfway through the level is 0.25; slope -1
            // gives 0.5 and about 0.71.
            const double p = s < 0 ? -1 / (s - 1) : s + 1;
            n.value = std::pow(e / n.attack, p);
            n.elapsed = e + signal_frame_step;
        }
        break;
    case Node_Adsr_State::Decay:
        if (e >= n.decay) {
            n.state = Node_Adsr_State::Sustain;
            n.value = n.sustain;
            n.elapsed = 0;
        } else {
            const double w = std::pow(1 - e / n.decay, falling_exponent(n.slopes[1]));
            // Falls from 1 to the sustain level as w goes from 1 to 0. With decay 0.2, sustain
            // 0.5, slope 0 and e = 0.1, w is 0.5 and the level is 0.75.
            n.value = n.sustain + (1 - n.sustain) * w;
            n.elapsed = e + signal_frame_step;
        }
        break;
    // Follows the parameter on each update, so moving the sustain slider while the envelope is
    // held takes effect at once.
    case Node_Adsr_State::Sustain: n.value = n.sustain; break;
    case Node_Adsr_State::Release:
        if (e >= n.release) {
            n.state = Node_Adsr_State::None;
            n.value = 0;
            n.elapsed = 0;
        } else {
            const double w = std::pow(1 - e / n.release, falling_exponent(n.slopes[2]));
            // Scales the level captured when active was switched off: from 0.5, with release 0.2,
            // slope 0 and e = 0.05, w is 0.75 and the level 0.375.
            n.value = n.release_value * w;
            n.elapsed = e + signal_frame_step;
        }
        break;
    default: n.value = 0; break;
    }
}

// Reads the level left by the last adsr_update and ignores the time argument, so a Time Shift in
// front of an ADSR does not delay it. The amount counts double: with base 0 and amount 25, the
// peak level 1 gives 0.5.
std::array<double, 3> adsr_output(Node_Adsr& n, double) {
    std::array<double, 3> out{};
    for (size_t k = 0; k < 3; ++k) out[k] = n.base[k] / 100 + 2 * n.value * n.amount[k] / 100;
    return out;
}

// ---------------------------------------------------------------- Time Shift

void time_shift_get_parameters(Node_Time_Shift&, std::string_view tab, Text_List& result) {
    if (tab == "Main") {
        result.push("offset");
        result.push("scale");
    } else if (tab == "Output") {
        result.push(detail::modulator_output_tag);
    }
}

std::array<double, 3> time_shift_output(Node_Time_Shift& n, double t) {
    if (n.inputs.empty()) return {};
    // The scale is applied before the offset, so the offset stays in unscaled seconds: scale 50
    // and offset 1 turn t = 4 into 3. The input is evaluated afresh at that time, with no buffer
    // of past values.
    return linked_input_sum(*n.inputs[0], (n.scale / 100) * t + n.offset);
}

}  // namespace

Node_Info node_adsr_info() {
    Node_Info info = detail::signal_record("Mod: ADSR", "Outputs the result of an ADSR envelope", true);
    info.vtable.update = checked<adsr_update>;
    info.vtable.get_parameters = checked<adsr_get_parameters>;
    info.vtable.modulator_output = checked<adsr_output>;
    info.parameters = rows({
        row("active", "Active", false)
            .tip("Triggers the envelope. When enabled the envelope is triggered and enters the 'attack' phase; when "
                 "disabled the envelope enters the 'release' phase"),
        row("base", "Base", f64s(0, 0, 0), {-100, 100}, "%", Clamp::None, 1).tip("Center value for the parameter"),
        row("amount", "Amount", f64s(25, 25, 25), {-100, 100}, "%", Clamp::None, 1).tip("ADSR modifier amount for the value"),
        row("attack", "Attack", 0.15, {0, 4}, "s", Clamp::Min_Only, 2).tip("Envelope's attack value"),
        row("decay", "Decay", 0.2, {0, 4}, "s", Clamp::Min_Only, 2).tip("Envelope's decay value"),
        row("sustain", "Sustain", 0.5, {0, 1}, "", Clamp::Both, 1).tip("Envelope's sustain value"),
        row("release", "Release", 0.2, {0, 4}, "s", Clamp::Min_Only, 2).tip("Envelope's release value"),
        row("slopes", "Slope", f64s(0, 0, 0), {-5, 5}, "", Clamp::None, 1).tip("Envelope's attack decay release slope"),
    });
    return info;
}

Node_Info node_time_shift_info() {
    Node_Info info = detail::signal_record(
        "Mod: Time Shift",
        "Shifts the signal of a modulator backwards or forwards in time. Useful for creating shapes that follow each "
        "others exact paths, but with a delay.",
        true);
    // Replaces the output pin that signal_record has already set, so the node still has a single
    // output.
    info.outputs = {detail::signal_output_pin("Signal to send to exposed parameter(s).")};
    info.inputs = {pin("Signal", "Modulator input signal.")};
    info.vtable.get_parameters = checked<time_shift_get_parameters>;
    info.vtable.modulator_output = checked<time_shift_output>;
    info.parameters = rows({
        row("offset", "Temporal offset", 0.0, {-2, 2}, "s", Clamp::None, 3)
            .tip("The amount of time in seconds that the input signal is offset by. This allows you to shift time "
                 "forwards or backwards."),
        row("scale", "Temporal scale", 100.0, {0, 300}, "%", Clamp::Min_Only, 2).tip("The speed at which time moves."),
    });
    return info;
}

}  // namespace graph
