#pragma once
// The MIDI input state the MIDI modulator reads.
//
// The application's MIDI input handler fills the one state `g_midi` once per
// frame, after the graph update, so a frame's update sees what was polled in
// the previous frame. The handler owns the device side (opening the
// preferred input, reading its events); it starts each poll with
// `midi_begin_poll` and hands every event it reads to `midi_receive`.
//
// Main thread only.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace graph {

struct Midi_Slot {
    uint8_t released = 0;  // a note-off arrived since the last poll
    uint8_t velocity = 0;  // of the last note-on; non-zero while the note counts as held
    uint8_t control = 0;   // the controller's last value, 0..127
};

struct Midi_Message {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

struct Midi_Device {
    std::string name;
    int32_t device = 0;  // the MIDI library's device number
};

inline constexpr int midi_channel_count = 16;
inline constexpr int midi_number_count = 128;
inline constexpr size_t midi_messages_per_frame = 16;

struct Midi_State {
    void* stream = nullptr;  // the open input stream (the handler's)
    std::array<std::array<Midi_Slot, midi_number_count>, midi_channel_count> slots{};
    std::array<Midi_Message, midi_messages_per_frame> messages{};  // this frame's first messages
    size_t message_count = 0;
    int32_t open_index = -1;  // the open input device, -1 when none is open
    std::vector<Midi_Device> devices;
    bool initialized = false;
};

// The application's MIDI state.
extern Midi_State g_midi;

// Starts a poll: notes released since the last poll stop counting as held,
// and the message list empties.
void midi_begin_poll(Midi_State& state);
// One received message: the first 16 of a poll are listed; by the status's
// high nibble (channel = low nibble, number = data 1) a control change
// (0xB) stores data 2 as the controller value, a note-on (0x9) stores data 2
// as the velocity and a note-off (0x8) marks the note released. Other
// messages change nothing.
void midi_receive(Midi_State& state, uint8_t status, uint8_t data1, uint8_t data2);

// A controller's value / 127 on a channel 0..15; any other channel (negative
// numbers included) means the largest value on all channels.
double midi_control_status(const Midi_State& state, int64_t channel, int64_t controller);
double midi_control_status(int64_t channel, int64_t controller);
// Whether the note is held on a channel 0..15; any other channel: on any.
bool midi_note_status(const Midi_State& state, int64_t channel, int64_t note);
bool midi_note_status(int64_t channel, int64_t note);

}  // namespace graph
