// Mod: MIDI: notes or controllers of the MIDI input state as a signal, with
// MIDI learn.

#include "graph/midi.hpp"
#include "graph/rows.hpp"
#include "graph/signal_detail.hpp"
#include "graph/signal_nodes.hpp"

#include <algorithm>
#include <cmath>

namespace graph {

namespace {

// A note, controller or channel number rounded to the nearest whole number
// (halves away from zero). What cannot be a number 0..127 becomes -1, which
// the MIDI readers treat as "every channel" or read as nothing.
int64_t midi_number(Integer v) {
    const double r = std::round(v.value);
    // Written as a negated range test so that NaN, which fails both comparisons, also becomes -1.
    // The check must precede the cast, because converting NaN or a huge double to an integer is
    // undefined.
    if (!(r >= -1 && r <= 1024)) return -1;
    return static_cast<int64_t>(r);
}

void midi_init(Node_Midi& n) {
    detail::default_procedures(&n).init(&n);
    // -1 means that no component is waiting for MIDI learn; 0 to 2 name the waiting one.
    n.pending_midi_learn_idx = -1;
}

void midi_get_parameters(Node_Midi& n, std::string_view tab, Text_List& result) {
    if (tab == "Main") {
        const bool controller = n.control_type == Midi_Control_Type::Control_Change;
        result.push("#no_midi_warning");
        result.push("node_width");
        result.push("#midi_learn_buttons");
        result.push("control_type");
        // The two widths use separate fields, such as note and note_solo, and only the set in use
        // is listed. Within it, the event type decides between the controller and the note row.
        if (n.node_width == Midi_Control_Width::Triple_Channel) {
            result.push("base");
            result.push("amount");
            result.push("decay_rate");
            result.push(controller ? "control_id" : "note");
            result.push("channel");
        } else {
            result.push("base_solo");
            result.push("amount_solo");
            result.push("decay_rate_solo");
            result.push(controller ? "control_id_solo" : "note_solo");
            result.push("channel_solo");
        }
        result.push("attenuation");
        result.push("#last_message");
    } else if (tab == "Output") {
        result.push(detail::modulator_output_tag);
    }
}

// Takes the note or controller number from the last message of the latest
// poll into the component that waits for it. Any message ends the learn;
// only a control change or a note-on teaches something, and only into a
// component the node has.
void midi_learn(Node_Midi& n, const Midi_State& midi) {
    if (n.pending_midi_learn_idx < 0 || midi.message_count == 0) return;
    // message_count may exceed the capacity of the array, so it is capped before indexing the last
    // stored message. The early return above rules out a count of 0, which would wrap the index.
    const Midi_Message& m = midi.messages[std::min(midi.message_count, midi.messages.size()) - 1];
    const int64_t idx = n.pending_midi_learn_idx;
    // Cleared before the message is examined, so that an unsuitable message or index also ends the
    // learn.
    n.pending_midi_learn_idx = -1;

    const bool triple = n.node_width == Midi_Control_Width::Triple_Channel;
    if (triple && idx > 2) return;
    // In single mode the index is irrelevant, since the value goes to the solo field whichever
    // component was waiting.
    const auto k = static_cast<size_t>(triple ? idx : 0);
    const Integer number{static_cast<double>(m.data1)};
    // The high four bits of the status are the message kind and the low four the channel, so 0x93
    // counts as a note-on. The channel itself is not learned.
    switch (m.status >> 4) {
    case 0xB:
        // Learning also switches the event type to match the message, so a node set to notes
        // starts following the controller that was moved.
        n.control_type = Midi_Control_Type::Control_Change;
        (triple ? n.control_id[k] : n.control_id_solo) = number;
        break;
    case 0x9:
        n.control_type = Midi_Control_Type::Note_Trigger;
        (triple ? n.note[k] : n.note_solo) = number;
        break;
    default: break;
    }
}

// Brings current_value up to date for midi_output. The learn runs before the values are read, so a
// newly learned number already counts in this update.
void midi_update(Node_Midi& n) {
    detail::default_procedures(&n).update(&n);
    midi_learn(n, g_midi);

    const bool triple = n.node_width == Midi_Control_Width::Triple_Channel;
    if (n.control_type == Midi_Control_Type::Control_Change) {
        if (triple) {
            for (size_t k = 0; k < 3; ++k)
                n.current_value[k] = midi_control_status(midi_number(n.channel[k]), midi_number(n.control_id[k]));
        } else {
            const double v = midi_control_status(midi_number(n.channel_solo), midi_number(n.control_id_solo));
            // Single mode fills all three components although midi_output reads only the first.
            n.current_value = {v, v, v};
        }
    } else if (triple) {
        for (size_t k = 0; k < 3; ++k) {
            // A held note gives full level at once. After it ends, the level falls linearly by
            // decay_rate / 60 per update, stopping at 0: a rate of 0.5 takes about 120 updates
            // from 1, which is two seconds at 60 updates per second.
            if (midi_note_status(midi_number(n.channel[k]), midi_number(n.note[k])))
                n.current_value[k] = 1;
            else
                n.current_value[k] = std::max(0.0, n.current_value[k] - n.decay_rate[k] / 60);
        }
    } else {
        const bool held = midi_note_status(midi_number(n.channel_solo), midi_number(n.note_solo));
        // Continues from whatever current_value holds, so after a switch from controller to note
        // the last controller level decays instead of dropping at once.
        for (double& v : n.current_value) v = held ? 1 : std::max(0.0, v - n.decay_rate_solo / 60);
    }
}

// Maps the stored level to the output without using the time argument. Attenuation scales only the
// modulated part, not the base: attenuation 50, amount 25, level 1 and base 10 give 0.5 * 0.25 +
// 0.1 = 0.225.
std::array<double, 3> midi_output(Node_Midi& n, double) {
    const double attenuation = n.attenuation / 100;
    std::array<double, 3> out{};
    if (n.node_width == Midi_Control_Width::Triple_Channel) {
        for (size_t k = 0; k < 3; ++k)
            out[k] = attenuation * (n.amount[k] / 100) * std::clamp(n.current_value[k], -1.0, 1.0) + n.base[k] / 100;
    } else {
        const double v =
            attenuation * (n.amount_solo / 100) * std::clamp(n.current_value[0], -1.0, 1.0) + n.base_solo / 100;
        out = {v, v, v};
    }
    return out;
}

}  // namespace

Node_Info node_midi_info() {
    Node_Info info =
        detail::signal_record("Mod: MIDI", "Uses a midi channel to modulate parameters of other nodes", true);
    info.vtable.init = checked<midi_init>;
    info.vtable.update = checked<midi_update>;
    info.vtable.get_parameters = checked<midi_get_parameters>;
    info.vtable.modulator_output = checked<midi_output>;
    constexpr std::string_view per_second = "Unit per second";
    // Keys must match the names that midi_get_parameters lists, and each per-component row has a
    // _solo counterpart for single mode. Attenuation, width and event type are shared by both.
    info.parameters = rows({
        row("node_width", "Component count", Midi_Control_Width::Single_Channel)
            .tip("Toggle between 3 outputs or a single output"),
        row("control_type", "Midi event", Midi_Control_Type::Note_Trigger)
            .tip("Select the type of events that will modify the values"),
        row("base", "Base", f64s(0, 0, 0), {-100, 100}, "%").tip("Center value for the parameter"),
        row("decay_rate", "Decay rate", f64s(0.5, 0.5, 0.5), {0.001, 10}, per_second, Clamp::None, 5)
            .tip("Decay rate of the value"),
        row("note", "Note", ints(60, 62, 64), {0, 127}).tip("Trigger note"),
        row("control_id", "Control ID", ints(60, 62, 64), {0, 127}).tip("Control ID to track"),
        row("channel", "Channel", ints(-1, -1, -1), {-1, 15}).tip("Trigger channel"),
        row("amount", "Amount", f64s(25, 25, 25), {-100, 100}, "%").tip("Oscillator modifier amount for the value"),
        row("attenuation", "Attenuation", 100.0, {0, 100}, "%").tip("Amount multiplier for all oscillators"),
        row("base_solo", "Base", 0.0, {-100, 100}, "%").tip("Center value for the parameter"),
        row("decay_rate_solo", "Decay rate", 0.5, {0.001, 10}, per_second, Clamp::None, 5).tip("Decay rate of the value"),
        row("note_solo", "Note", Integer{60}, {0, 127}).tip("Trigger note"),
        row("control_id_solo", "Control ID", Integer{60}, {0, 127}).tip("Control ID to track"),
        row("channel_solo", "Channel", Integer{-1}, {-1, 15}).tip("Trigger channel (a value of -1 means all channels)"),
        row("amount_solo", "Amount", 25.0, {-100, 100}, "%").tip("Oscillator modifier amount for the value"),
    });
    return info;
}

}  // namespace graph
