/*
 * Keeps a per-channel, per-number table of controller values and held notes, written by the poll
 * functions and read by the status queries. Each poll must open with `midi_begin_poll`, which
 * settles the releases that `midi_receive` only marked. The overloads without a state read
 * `g_midi`.
 */
#include "graph/midi.hpp"

#include <algorithm>

namespace graph {

Midi_State g_midi;

namespace {

// The unsigned cast turns -1 into a huge value, so one comparison rejects negatives too.
bool is_channel(int64_t channel) { return static_cast<uint64_t>(channel) < midi_channel_count; }
bool is_number(int64_t number) { return static_cast<uint64_t>(number) < midi_number_count; }

}  // namespace

void midi_begin_poll(Midi_State& state) {
    // Velocity is cleared here rather than at the note-off, so a note pressed and released within
    // one poll still reads as held until the next.
    for (auto& channel : state.slots)
        for (Midi_Slot& slot : channel)
            if (slot.released) {
                slot.released = 0;
                slot.velocity = 0;
            }
    state.message_count = 0;
}

void midi_receive(Midi_State& state, uint8_t status, uint8_t data1, uint8_t data2) {
    if (state.message_count < midi_messages_per_frame) state.messages[state.message_count++] = {status, data1, data2};
    // A data byte can reach 255 but a channel has 128 slots; a full message list does not stop the
    // slot update.
    if (!is_number(data1)) return;
    Midi_Slot& slot = state.slots[status & 0x0F][data1];
    switch (status >> 4) {
    case 0xB: slot.control = data2; break;
    case 0x9: slot.velocity = data2; break;
    case 0x8: slot.released = 1; break;
    default: break;
    }
}

double midi_control_status(const Midi_State& state, int64_t channel, int64_t controller) {
    if (!is_number(controller)) return 0;
    auto number = static_cast<size_t>(controller);
    // Dividing by 127.0 avoids integer division: 64 gives about 0.504, not 0.
    if (is_channel(channel)) return state.slots[static_cast<size_t>(channel)][number].control / 127.0;
    double largest = 0;
    for (const auto& slots : state.slots) largest = std::max(largest, slots[number].control / 127.0);
    return largest;
}

double midi_control_status(int64_t channel, int64_t controller) {
    return midi_control_status(g_midi, channel, controller);
}

bool midi_note_status(const Midi_State& state, int64_t channel, int64_t note) {
    if (!is_number(note)) return false;
    auto number = static_cast<size_t>(note);
    if (is_channel(channel)) return state.slots[static_cast<size_t>(channel)][number].velocity != 0;
    return std::any_of(state.slots.begin(), state.slots.end(),
                       [&](const auto& slots) { return slots[number].velocity != 0; });
}

bool midi_note_status(int64_t channel, int64_t note) { return midi_note_status(g_midi, channel, note); }

}  // namespace graph
