// The MIDI input handler against a fake MIDI library (there are no MIDI
// devices on test machines), and MIDI learn end to end.

#include "graph/midi_handler.hpp"

#include "signal_fixture.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using namespace sample;

// A MIDI library with three devices: an output, then two inputs.
struct Fake_Midi {
    struct Device {
        std::string name;
        bool input;
    };
    struct Stream {
        int device;
        std::deque<graph::Midi_Message> pending;
        bool open = true;
    };

    bool initialize_ok = true;
    bool open_ok = true;
    int initialize_calls = 0;
    std::vector<Device> devices{{"Midi Through Port-0", false}, {"Keys", true}, {"Pads", true}};
    std::vector<std::unique_ptr<Stream>> streams;  // every stream opened, in order
    std::vector<int> buffer_sizes;

    // The messages waiting on the last stream opened.
    void send(std::initializer_list<graph::Midi_Message> messages) {
        for (const graph::Midi_Message& m : messages) streams.back()->pending.push_back(m);
    }
};

Fake_Midi* fake = nullptr;

const graph::Midi_Library fake_library{
    .initialize = [] {
        ++fake->initialize_calls;
        return fake->initialize_ok;
    },
    .count_devices = [] { return static_cast<int>(fake->devices.size()) + 1; },  // one more than it describes
    .device_info =
        [](int device, std::string& name, bool& input) {
            if (device < 0 || device >= static_cast<int>(fake->devices.size())) return false;
            name = fake->devices[static_cast<size_t>(device)].name;
            input = fake->devices[static_cast<size_t>(device)].input;
            return true;
        },
    .open_input = [](int device, int buffer_size) -> void* {
        fake->buffer_sizes.push_back(buffer_size);
        if (!fake->open_ok) return nullptr;
        fake->streams.push_back(std::make_unique<Fake_Midi::Stream>(Fake_Midi::Stream{device, {}}));
        return fake->streams.back().get();
    },
    .close = [](void* stream) { static_cast<Fake_Midi::Stream*>(stream)->open = false; },
    .poll = [](void* stream) { return !static_cast<Fake_Midi::Stream*>(stream)->pending.empty(); },
    .read =
        [](void* stream, graph::Midi_Message& message) {
            auto* s = static_cast<Fake_Midi::Stream*>(stream);
            EXPECT_TRUE(s->open);
            if (s->pending.empty()) return false;
            message = s->pending.front();
            s->pending.pop_front();
            return true;
        },
};

class Midi_Handler : public Signal_Test {
protected:
    void SetUp() override {
        Signal_Test::SetUp();
        fake = &library;
    }
    void TearDown() override {
        fake = nullptr;
        Signal_Test::TearDown();
    }
    void poll(int64_t preferred = 0) { graph::poll_midi(state, fake_library, preferred); }

    Fake_Midi library;
    graph::Midi_State state;
};

TEST_F(Midi_Handler, ListsInputsAndOpensThePreferredOne) {
    poll(0);
    EXPECT_TRUE(state.initialized);
    ASSERT_EQ(state.devices.size(), 2u);
    EXPECT_EQ(state.devices[0].name, "Keys");
    EXPECT_EQ(state.devices[0].device, 1);
    EXPECT_EQ(state.devices[1].name, "Pads");
    EXPECT_EQ(state.devices[1].device, 2);
    ASSERT_EQ(library.streams.size(), 1u);
    EXPECT_EQ(library.streams[0]->device, 1);
    EXPECT_EQ(library.buffer_sizes, (std::vector<int>{32}));
    EXPECT_EQ(state.open_index, 0);

    // Later polls keep the device; a new preference closes it and opens the other.
    poll(0);
    poll(0);
    EXPECT_EQ(library.streams.size(), 1u);
    EXPECT_EQ(library.initialize_calls, 1);
    poll(1);
    ASSERT_EQ(library.streams.size(), 2u);
    EXPECT_FALSE(library.streams[0]->open);
    EXPECT_EQ(library.streams[1]->device, 2);
    EXPECT_EQ(state.open_index, 1);

    // A preference that names no listed device changes nothing.
    for (int64_t preferred : {2, -1, 99}) {
        poll(preferred);
        EXPECT_EQ(state.open_index, 1);
        EXPECT_TRUE(library.streams.back()->open);
    }
    EXPECT_EQ(library.streams.size(), 2u);
}

TEST_F(Midi_Handler, ReadsNotesAndControllers) {
    poll();
    library.send({{0xB2, 7, 127}, {0x93, 60, 100}, {0xF8, 0, 0}});
    poll();
    EXPECT_EQ(graph::midi_control_status(state, 2, 7), 1.0);
    EXPECT_TRUE(graph::midi_note_status(state, 3, 60));
    ASSERT_EQ(state.message_count, 3u);
    EXPECT_EQ(state.messages[1].status, 0x93);
    EXPECT_EQ(state.messages[1].data1, 60);
    EXPECT_EQ(state.messages[1].data2, 100);

    // A note released in one frame counts as held until the next poll.
    library.send({{0x83, 60, 0}});
    poll();
    EXPECT_TRUE(graph::midi_note_status(state, 3, 60));
    EXPECT_EQ(state.message_count, 1u);
    poll();
    EXPECT_FALSE(graph::midi_note_status(state, 3, 60));
    EXPECT_EQ(state.message_count, 0u);
    EXPECT_EQ(graph::midi_control_status(state, 2, 7), 1.0);

    // Every waiting message is read; the first 16 are listed.
    for (int i = 0; i < 20; ++i) library.send({{0xB0, static_cast<uint8_t>(i), 1}});
    poll();
    EXPECT_EQ(state.message_count, 16u);
    EXPECT_EQ(graph::midi_control_status(state, 0, 19), 1 / 127.0);
    EXPECT_TRUE(library.streams[0]->pending.empty());
}

TEST_F(Midi_Handler, WithoutTheLibraryOrADeviceNothingIsRead) {
    library.initialize_ok = false;
    poll();
    poll();
    EXPECT_EQ(library.initialize_calls, 1);  // not retried
    EXPECT_TRUE(state.devices.empty());
    EXPECT_TRUE(library.streams.empty());
    EXPECT_EQ(state.open_index, -1);

    // A device that does not open is tried again at the next poll.
    graph::Midi_State other;
    library.initialize_ok = true;
    library.open_ok = false;
    graph::poll_midi(other, fake_library, 1);
    EXPECT_EQ(other.open_index, -1);
    EXPECT_EQ(other.stream, nullptr);
    library.open_ok = true;
    graph::poll_midi(other, fake_library, 1);
    EXPECT_EQ(other.open_index, 1);
    EXPECT_EQ(library.buffer_sizes.size(), 2u);
}

TEST_F(Midi_Handler, MidiLearnFromTheDevice) {
    auto* midi = add<graph::Node_Midi>("MIDI");
    midi->node_width = graph::Midi_Control_Width::Triple_Channel;
    auto frame = [&] {
        graph::update_graph(context, 0);
        graph::poll_midi(graph::g_midi, fake_library, 0);
    };
    frame();
    midi->pending_midi_learn_idx = 1;  // the user presses the second "MIDI Learn" button
    frame();
    EXPECT_EQ(midi->pending_midi_learn_idx, 1);
    library.send({{0xB4, 7, 100}});  // and moves controller 7
    frame();
    frame();
    EXPECT_EQ(midi->pending_midi_learn_idx, -1);
    EXPECT_EQ(midi->control_type, graph::Midi_Control_Type::Control_Change);
    EXPECT_EQ(midi->control_id[1].value, 7);
    // From then on the controller drives the second component.
    EXPECT_EQ(midi->current_value[1], 100 / 127.0);
    library.send({{0xB4, 7, 0}});
    frame();
    frame();
    EXPECT_EQ(midi->current_value[1], 0);
}

TEST(Midi_Library, PortMidiTableIsComplete) {
    const graph::Midi_Library& pm = graph::portmidi_library();
    EXPECT_TRUE(pm.initialize && pm.count_devices && pm.device_info && pm.open_input && pm.close && pm.poll && pm.read);
}

}  // namespace
