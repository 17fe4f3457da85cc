#pragma once
// The eight modulator node types: nodes that drive the parameters of other
// nodes over time. A modulator's `modulator_output`(node, t) returns three
// f64, one per parameter component, nominally in -1..1; the graph update
// sums the outputs linked to a parameter pin and maps them into the
// parameter's modulation bounds (graph/modulation.hpp).
//
// Shared conventions:
// - tabs "Output" (the single item "#modulator_output", the panel's preview
//   of the output) and "Main" (the type's parameters);
// - one output pin "Signal";
// - percentages are stored as shown (50 for 50%) and divided by 100 where
//   they are used;
// - state that advances per frame (ADSR, MIDI) moves by fixed steps of
//   1/60 s per graph update, independent of the evaluation time.
//
// Combine, Math and Time Shift evaluate the modulators linked to their inputs
// directly at every call (`linked_input_sum`), without the per-frame cache.
//
// Main thread only.

#include "graph/node.hpp"
#include "graph/values.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace graph {

// One sixtieth of a second: the step of per-frame state.
inline constexpr double signal_frame_step = 0.016666666666666666;

// ---------------------------------------------------------------- enumerations

QSE_ENUM(Combine_Mode, uint8_t, Add, Subtract, Multiply)
QSE_ENUM(Waveform, uint8_t, None, Sine, Saw, Pulse, Noise, Random_Saw, Random_Pulse, Random_Step, Custom)
QSE_ENUM(Cycle_Mode, uint8_t, None, Normal, Inverted)
QSE_ENUM(Node_Adsr_State, int64_t, None, Attack, Decay, Sustain, Release)
QSE_ENUM(Midi_Control_Width, uint8_t, Single_Channel, Triple_Channel)
QSE_ENUM(Midi_Control_Type, uint8_t, Note_Trigger, Control_Change)

// ---------------------------------------------------------------- node structs

// Mod: Constant: value/100 in every component, at any time.
struct Node_Constant : Node {
    std::array<double, 3> value;  // percent
};
GRAPH_REFLECT(Node_Constant, value)

// Mod: Combine: adds, subtracts or multiplies the signals on "Signal A" and
// "Signal B", weighted by the mix.
struct Node_Combine : Node {
    Combine_Mode mode;
    double mix;  // percent: -100 only A, 0 both fully, 100 only B
};
GRAPH_REFLECT(Node_Combine, mode, mix)

// Mod: Math: one expression per component over the inputs a, b, c and the
// time t.
struct Node_Math : Node {
    std::array<std::array<double, 3>, 3> ins;  // A, B, C when nothing is linked to their pins
    std::array<std::string, 3> expressions;
};
GRAPH_REFLECT(Node_Math, ins, expressions)

// Mod: Oscillator: a periodic waveform per component.
struct Node_Oscillator : Node {
    std::array<Waveform, 3> waveforms;
    std::array<double, 3> frequency;  // Hz
    std::array<double, 3> phase;      // degrees
    std::array<double, 3> base;       // percent
    std::array<double, 3> amount;     // percent
    double attenuation;               // percent, for all components
    // The drawn waveform: point i is (positions[i], values[i]) within one
    // cycle. Should the arrays differ in length (a damaged file), the
    // shorter length counts.
    std::vector<double> custom_waveform_values;
    std::vector<double> custom_waveform_positions;
};
GRAPH_REFLECT(Node_Oscillator, waveforms, frequency, phase, base, amount, attenuation)

// Mod: Cycle: a ramp per component, once per cycle.
struct Node_Cycle : Node {
    std::array<Cycle_Mode, 3> modes;
    std::array<double, 3> frequency;  // Hz
    std::array<double, 3> phase;      // degrees
};
GRAPH_REFLECT(Node_Cycle, modes, frequency, phase)

// Mod: ADSR: an attack-decay-sustain-release envelope started by switching
// `active` on and released by switching it off.
struct Node_Adsr : Node {
    // Running state, not parameters.
    bool prev_active;       // `active` as the previous update saw it
    double value;           // envelope level, 0..1
    double elapsed;         // seconds in the current stage, in steps of 1/60
    Node_Adsr_State state;
    bool active;
    double release_value;   // the level when the release began
    std::array<double, 3> base;    // percent
    std::array<double, 3> amount;  // percent
    double attack, decay, sustain, release;  // seconds, seconds, level, seconds
    std::array<double, 3> slopes;  // curvature of attack, decay, release
};
GRAPH_REFLECT(Node_Adsr, active, base, amount, attack, decay, sustain, release, slopes)

// Mod: Time Shift: the signal on its input evaluated at a shifted, scaled
// time.
struct Node_Time_Shift : Node {
    double offset;  // seconds
    double scale;   // percent
};
GRAPH_REFLECT(Node_Time_Shift, offset, scale)

// Mod: MIDI: follows MIDI notes or controllers read from `g_midi`
// (graph/midi.hpp). Channel numbers outside 0..15 (-1 in the records) mean
// every channel.
struct Node_Midi : Node {
    Midi_Control_Width node_width;
    Midi_Control_Type control_type;
    double attenuation;                   // percent
    std::array<double, 3> base;           // percent
    std::array<double, 3> amount;         // percent
    std::array<double, 3> decay_rate;     // output units per second
    std::array<Integer, 3> note;
    std::array<Integer, 3> control_id;
    std::array<Integer, 3> channel;
    double base_solo, amount_solo, decay_rate_solo;
    Integer note_solo, control_id_solo, channel_solo;
    // Not parameters.
    std::array<double, 3> current_value;  // level per component, 0..1
    // -1, or the component whose note or controller number the next MIDI
    // message sets (set by the panel's "MIDI Learn" buttons).
    int64_t pending_midi_learn_idx;
};
GRAPH_REFLECT(Node_Midi, node_width, control_type, attenuation, base, amount, decay_rate, note, control_id, channel,
              base_solo, amount_solo, decay_rate_solo, note_solo, control_id_solo, channel_solo)

// ---------------------------------------------------------------- type records

// Each builds its type's record; the one-time start-up initialisation calls
// once per registry (the table of built-in types, nodes/node_types.hpp).
Node_Info node_constant_info();
Node_Info node_combine_info();
Node_Info node_math_info();
Node_Info node_oscillator_info();
Node_Info node_cycle_info();
Node_Info node_adsr_info();
Node_Info node_time_shift_info();
Node_Info node_midi_info();

// ---------------------------------------------------------------- helpers

// How many linked-input sums may nest: a modulator deeper than this in a
// chain of Combine, Math and Time Shift nodes contributes nothing (logged
// once), so that no graph can exhaust the call stack.
inline constexpr int max_signal_depth = 256;

// The sum at time t of the outputs of the modulators an input pin is linked
// to (resolved through passthrough pins), skipping disabled, switched-off and
// non-modulator nodes; (0, 0, 0) without any. A modulator reached again
// while its own output is being computed (a cycle) adds nothing. Within one
// outermost sum each (modulator, time) is computed once.
std::array<double, 3> linked_input_sum(const Input_Pin& pin, double t);

// The oscillator's lattice noise: a value in (-1, 1] for every integer, the
// same on every machine (32-bit wrapping arithmetic).
double oscillator_noise(uint32_t n);

// A number truncated towards zero and wrapped into 32 bits (the lattice
// index of the oscillator's noise); 0 for a number that is not finite.
uint32_t wrap_to_u32(double x);

}  // namespace graph
