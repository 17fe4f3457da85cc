#include "graph/midi.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GraphMidi, ControllersAndNotes) {
    graph::Midi_State state;
    graph::midi_begin_poll(state);
    graph::midi_receive(state, 0xB2, 7, 127);  // controller 7 on channel 2
    graph::midi_receive(state, 0xB5, 7, 64);
    graph::midi_receive(state, 0x93, 60, 100);  // note 60 on channel 3
    graph::midi_receive(state, 0xE0, 7, 1);     // pitch bend: listed, changes nothing

    EXPECT_EQ(graph::midi_control_status(state, 2, 7), 1.0);
    EXPECT_EQ(graph::midi_control_status(state, 5, 7), 64 / 127.0);
    EXPECT_EQ(graph::midi_control_status(state, 16, 7), 1.0);  // every channel: the largest
    EXPECT_EQ(graph::midi_control_status(state, -1, 7), 1.0);
    EXPECT_EQ(graph::midi_control_status(state, 0, 7), 0.0);
    EXPECT_EQ(graph::midi_control_status(state, 16, 8), 0.0);

    EXPECT_TRUE(graph::midi_note_status(state, 3, 60));
    EXPECT_TRUE(graph::midi_note_status(state, 16, 60));
    EXPECT_FALSE(graph::midi_note_status(state, 4, 60));
    EXPECT_FALSE(graph::midi_note_status(state, 3, 61));
    EXPECT_EQ(state.message_count, 4u);
    EXPECT_EQ(state.messages[2].status, 0x93);

    // A note released within a frame still counts as held until the next poll.
    graph::midi_receive(state, 0x83, 60, 0);
    EXPECT_TRUE(graph::midi_note_status(state, 3, 60));
    graph::midi_begin_poll(state);
    EXPECT_FALSE(graph::midi_note_status(state, 3, 60));
    EXPECT_EQ(state.message_count, 0u);
    EXPECT_EQ(graph::midi_control_status(state, 2, 7), 1.0);  // controllers keep their value

    // A note-on with velocity 0 reads as released at once.
    graph::midi_receive(state, 0x90, 61, 90);
    graph::midi_receive(state, 0x90, 61, 0);
    EXPECT_FALSE(graph::midi_note_status(state, 0, 61));
}

TEST(GraphMidi, OnlyTheFirstSixteenMessagesAreListed) {
    graph::Midi_State state;
    for (int i = 0; i < 20; ++i) graph::midi_receive(state, 0xB0, static_cast<uint8_t>(i), 10);
    EXPECT_EQ(state.message_count, 16u);
    EXPECT_EQ(state.messages[15].data1, 15);
    EXPECT_EQ(graph::midi_control_status(state, 0, 19), 10 / 127.0);  // still applied
    // Out-of-range numbers from a device are listed and ignored.
    graph::Midi_State other;
    graph::midi_receive(other, 0x90, 200, 5);
    EXPECT_EQ(other.message_count, 1u);
    EXPECT_FALSE(graph::midi_note_status(other, 16, 127));
}

TEST(GraphMidi, TheApplicationState) {
    graph::midi_begin_poll(graph::g_midi);
    graph::midi_receive(graph::g_midi, 0xB1, 1, 127);
    EXPECT_EQ(graph::midi_control_status(1, 1), 1.0);
    EXPECT_FALSE(graph::midi_note_status(1, 1));
    EXPECT_EQ(graph::g_midi.open_index, -1);
}

}  // namespace
