/*
 * Feeds MIDI input into a `Midi_State` by polling. PortMidi's calls are wrapped as plain functions
 * and gathered in a table, and the polling code reaches the library only through that table. A
 * poll sets the library up on first use, switches streams when another device is preferred, then
 * drains the waiting messages into the state, which keeps the stream between polls.
 */
#include "graph/midi_handler.hpp"

#include <portmidi.h>

namespace graph {

namespace {

bool pm_initialize() { return Pm_Initialize() == pmNoError; }

int pm_count_devices() { return Pm_CountDevices(); }

bool pm_device_info(int device, std::string& name, bool& input) {
    const PmDeviceInfo* info = Pm_GetDeviceInfo(device);
    if (!info) return false;
    name = info->name ? info->name : "";
    input = info->input != 0;
    return true;
}

void* pm_open_input(int device, int buffer_size) {
    PortMidiStream* stream = nullptr;
    if (Pm_OpenInput(&stream, device, nullptr, buffer_size, nullptr, nullptr) != pmNoError) return nullptr;
    return stream;
}

void pm_close(void* stream) { Pm_Close(stream); }

// Pm_Poll can also return a negative error code; comparing with TRUE counts that as no message and
// so ends the read loop.
bool pm_poll(void* stream) { return Pm_Poll(stream) == TRUE; }

bool pm_read(void* stream, Midi_Message& message) {
    PmEvent event{};
    if (Pm_Read(stream, &event, 1) != 1) return false;
    message.status = static_cast<uint8_t>(Pm_MessageStatus(event.message));
    message.data1 = static_cast<uint8_t>(Pm_MessageData1(event.message));
    message.data2 = static_cast<uint8_t>(Pm_MessageData2(event.message));
    return true;
}

void list_input_devices(Midi_State& state, const Midi_Library& library) {
    const int count = library.count_devices();
    for (int k = 0; k < count; ++k) {
        std::string name;
        bool input = false;
        // Devices without input are skipped, so list positions and device numbers can differ: with
        // an output at 0 and inputs at 1 and 2, position 0 holds device 1.
        if (library.device_info(k, name, input) && input) state.devices.push_back({std::move(name), k});
    }
}

void open_preferred_input(Midi_State& state, const Midi_Library& library, int64_t preferred) {
    // An index outside the list leaves the current stream open.
    if (preferred < 0 || preferred >= static_cast<int64_t>(state.devices.size()) || preferred == state.open_index)
        return;
    if (state.stream) {
        library.close(state.stream);
        state.stream = nullptr;
    }
    state.stream = library.open_input(state.devices[static_cast<size_t>(preferred)].device, midi_input_buffer_size);
    // After a failed open, -1 matches no accepted index, so the next poll tries again.
    state.open_index = state.stream ? static_cast<int32_t>(preferred) : -1;
}

}  // namespace

const Midi_Library& portmidi_library() {
    static const Midi_Library library{
        .initialize = pm_initialize,
        .count_devices = pm_count_devices,
        .device_info = pm_device_info,
        .open_input = pm_open_input,
        .close = pm_close,
        .poll = pm_poll,
        .read = pm_read,
    };
    return library;
}

void poll_midi(Midi_State& state, const Midi_Library& library, int64_t preferred_device) {
    if (!state.initialized) {
        // Set before the attempt, so a failed initialisation is not repeated.
        state.initialized = true;
        state.open_index = -1;
        if (library.initialize()) list_input_devices(state, library);
    }
    open_preferred_input(state, library, preferred_device);
    midi_begin_poll(state);
    if (!state.stream) return;
    Midi_Message message;
    while (library.poll(state.stream) && library.read(state.stream, message))
        midi_receive(state, message.status, message.data1, message.data2);
}

void poll_midi(int64_t preferred_device) { poll_midi(g_midi, portmidi_library(), preferred_device); }

}  // namespace graph
