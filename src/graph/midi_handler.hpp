#pragma once
// The MIDI input handler: once per frame, after the graph update, in every
// frame in which MIDI input is enabled in the preferences, the application
// calls `poll_midi` with the preferred input device (an index into the
// device list). Its first call initialises the MIDI library and lists the
// input devices; each call (re)opens the preferred input when it changed,
// ends the previous poll's note releases and reads every pending message
// into the MIDI state (graph/midi.hpp).
//
// The library is reached through a table of calls: PortMidi's in the
// application, a fake one in tests.
//
// Main thread only.

#include "graph/midi.hpp"

#include <cstdint>
#include <string>

namespace graph {

// The MIDI library's calls the handler makes.
struct Midi_Library {
    // Initialises the library; false when that fails.
    bool (*initialize)() = nullptr;
    int (*count_devices)() = nullptr;
    // The device's name and whether it has input; false when the library
    // describes no such device.
    bool (*device_info)(int device, std::string& name, bool& input) = nullptr;
    // Opens the device for input with a buffer of `buffer_size` messages;
    // null when that fails.
    void* (*open_input)(int device, int buffer_size) = nullptr;
    void (*close)(void* stream) = nullptr;
    // Whether a message is waiting.
    bool (*poll)(void* stream) = nullptr;
    // Reads one waiting message; false when none could be read.
    bool (*read)(void* stream, Midi_Message& message) = nullptr;
};

// PortMidi (ALSA).
const Midi_Library& portmidi_library();

// Messages a stream is opened to buffer between two polls.
inline constexpr int midi_input_buffer_size = 32;

// One poll of the library's input into `state`.
void poll_midi(Midi_State& state, const Midi_Library& library, int64_t preferred_device);
// The application's poll: `g_midi` through PortMidi.
void poll_midi(int64_t preferred_device);

}  // namespace graph
