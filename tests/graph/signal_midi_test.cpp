// Mod: MIDI against the MIDI input state.

#include "signal_fixture.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace sample;
using graph::Integer;
using graph::Midi_Control_Type;
using graph::Midi_Control_Width;
using Signal = std::array<double, 3>;

// Drives a MIDI modulator node through simulated frames and checks the level it keeps in
// current_value and the signal it outputs. A call to frame() updates the graph first and delivers
// its messages afterwards, so a message shows in the node only after the following update. That is
// why the tests send messages in one call and make an empty one before they check. Messages go
// into the global state graph::g_midi, while the settings of the node are written straight to its
// fields.
class Midi_Node : public Signal_Test {
protected:
    void SetUp() override {
        Signal_Test::SetUp();
        midi = add<graph::Node_Midi>("MIDI");
    }
    // One frame as the application runs it: the graph update, then the poll
    // that delivers this frame's messages (seen by the next update).
    void frame(std::initializer_list<graph::Midi_Message> messages = {}) {
        graph::update_graph(context, 0);
        // A poll is opened even when there are no messages, because a released note counts as held
        // until the next poll begins.
        graph::midi_begin_poll(graph::g_midi);
        for (const graph::Midi_Message& m : messages) graph::midi_receive(graph::g_midi, m.status, m.data1, m.data2);
    }
    graph::Node_Midi* midi = nullptr;
};

// The status byte carries the event in its high nibble and the channel in its low one: 0x95 is a
// note-on for channel 5, 0x85 the note-off. The default channel setting accepts it although no
// channel was chosen, and a level of 1 gives 0.25 with the default base and amount.
TEST_F(Midi_Node, DefaultNoteTriggerHoldsAndDecays) {
    EXPECT_EQ(midi->pending_midi_learn_idx, -1);
    EXPECT_SIGNAL(output(midi, 0), (Signal{0, 0, 0}));
    frame({{0x95, 60, 100}});  // note 60 on channel 5
    frame();
    EXPECT_SIGNAL(output(midi, 0), (Signal{0.25, 0.25, 0.25}));
    frame();
    EXPECT_SIGNAL(output(midi, 0), (Signal{0.25, 0.25, 0.25}));

    frame({{0x85, 60, 0}});  // released: still held until the next poll
    frame();
    EXPECT_EQ(midi->current_value[0], 1);
    int updates = 0;
    // The limit of 500 ends the loop if the level stops falling, so a failure shows in the count
    // below instead of as a hang.
    while (midi->current_value[0] > 0 && updates < 500) {
        frame();
        ++updates;
        // Sixty steps of 0.5/60 take away 0.5, so the level has gone from 1 to 0.5.
        if (updates == 60) {
            EXPECT_NEAR(midi->current_value[0], 0.5, 1e-12);
        }
    }
    EXPECT_EQ(updates, 121);  // 120 steps of 0.5/60 leave a rounding residue
    // The comparison is exact because the last step stops at 0 and leaves neither a residue nor a
    // negative level.
    EXPECT_EQ(midi->current_value, (Signal{0, 0, 0}));
    EXPECT_SIGNAL(output(midi, 0), (Signal{0, 0, 0}));
}

// For controllers the level is the data value divided by 127, so 127 gives 1. 0xB2 is a control
// change on channel 2.
TEST_F(Midi_Node, ControllersSetTheLevel) {
    midi->control_type = Midi_Control_Type::Control_Change;
    midi->control_id_solo = Integer{7};
    frame({{0xB2, 7, 127}});
    frame();
    EXPECT_EQ(midi->current_value, (Signal{1, 1, 1}));
    EXPECT_SIGNAL(output(midi, 0), (Signal{0.25, 0.25, 0.25}));
    // Unlike a released note, a controller that goes to 0 takes the level down at once, without
    // decay.
    frame({{0xB2, 7, 0}});
    frame();
    EXPECT_EQ(midi->current_value, (Signal{0, 0, 0}));

    // Base, amount and attenuation.
    frame({{0xB2, 7, 127}});
    frame();
    midi->base_solo = 10;
    midi->amount_solo = -50;
    midi->attenuation = 50;
    // The settings are percentages, and the attenuation scales the amount but not the base: 0.1 +
    // 0.5 * (-0.5) * 1 = -0.15.
    EXPECT_SIGNAL(output(midi, 0), (Signal{0.1 - 0.25, 0.1 - 0.25, 0.1 - 0.25}));
}

TEST_F(Midi_Node, ThreeChannelsAreIndependent) {
    midi->node_width = Midi_Control_Width::Triple_Channel;
    midi->amount = {100, 50, 20};
    midi->base = {0, 10, 0};
    // The three default notes are 60, 62 and 64, so this holds components 0 and 2. Velocity 1
    // already gives the full level, and channels 0 and 15 are both accepted.
    frame({{0x90, 60, 1}, {0x9F, 64, 1}});
    frame();
    EXPECT_EQ(midi->current_value, (Signal{1, 0, 1}));
    // Component 1 is not held and shows its base alone, 0.1; component 2 gives 0.2 * 1.
    EXPECT_SIGNAL(output(midi, 0), (Signal{1, 0.1, 0.2}));
    frame({{0x80, 60, 0}, {0x93, 62, 90}});
    frame();  // a note released in the last poll still counts as held
    EXPECT_EQ(midi->current_value, (Signal{1, 1, 1}));
    frame();
    // Component 0 has decayed by one step while the two held notes stay at exactly 1.
    EXPECT_NEAR(midi->current_value[0], 1 - 0.5 / 60, 1e-12);
    EXPECT_EQ(midi->current_value[1], 1);
    EXPECT_EQ(midi->current_value[2], 1);

    midi->control_type = Midi_Control_Type::Control_Change;
    midi->control_id = {Integer{1}, Integer{2}, Integer{3}};
    midi->channel = {Integer{0}, Integer{-1}, Integer{4.4}};
    // Component 1 takes controller 2 from channel 9 because its channel is -1. Channel 4.4 rounds
    // to 4, so component 2 must keep the 32 from 0xB4 and ignore the later 127 on channel 5.
    frame({{0xB0, 1, 127}, {0xB9, 2, 64}, {0xB4, 3, 32}, {0xB5, 3, 127}});
    frame();
    EXPECT_EQ(midi->current_value, (Signal{1, 64 / 127.0, 32 / 127.0}));
}

// A channel that rounds to something outside 0 to 15 accepts every channel, while a note outside 0
// to 127 matches nothing. So channel 16 holds the note, but -0.4 rounds to channel 0 and does not.
TEST_F(Midi_Node, ChannelsAndNumbersOutsideTheirRange) {
    midi->note_solo = Integer{40};
    struct Case {
        double channel, note;
        bool held;
    } cases[] = {
        {-1, 40, true}, {10, 40, true}, {3, 40, false}, {16, 40, true}, {1e12, 40, true},
        // Rounded to the nearest whole number, halves away from zero.
        {9.4, 40, false}, {9.5, 40, true}, {10.4, 40, true}, {-0.4, 40, false}, {10, 39.5, true},
        {10, 300, false}, {10, -1, false},  {10, 1e30, false}, {10, std::numeric_limits<double>::quiet_NaN(), false},
        {std::numeric_limits<double>::infinity(), 40, true},
    };
    frame({{0x9A, 40, 70}});  // note 40 on channel 10
    for (const Case& c : cases) {
        midi->channel_solo = Integer{c.channel};
        midi->note_solo = Integer{c.note};
        // Without this reset a case that is not held would start from the 1 of an earlier case and
        // show a decaying level instead of 0.
        midi->current_value = {};
        // The graph is updated without a new poll, so the cases all read the same received note.
        graph::update_graph(context, 0);
        EXPECT_EQ(midi->current_value[0], c.held ? 1 : 0) << "channel " << c.channel << " note " << c.note;
    }
    midi->control_type = Midi_Control_Type::Control_Change;
    midi->channel_solo = Integer{-1};
    midi->control_id_solo = Integer{128};
    graph::update_graph(context, 0);
    // The last case above left the level at 1, so a 0 here shows that controller 128 was read as
    // no input.
    EXPECT_EQ(midi->current_value[0], 0);
}

TEST_F(Midi_Node, LearnTakesTheNextControllerOrNote) {
    midi->node_width = Midi_Control_Width::Triple_Channel;
    midi->pending_midi_learn_idx = 1;  // the second "MIDI Learn" button
    frame();  // nothing received: the learn waits
    frame();
    EXPECT_EQ(midi->pending_midi_learn_idx, 1);
    frame({{0x90, 10, 5}, {0xB3, 7, 99}});  // the last message counts
    frame();
    EXPECT_EQ(midi->pending_midi_learn_idx, -1);
    EXPECT_EQ(midi->control_type, Midi_Control_Type::Control_Change);
    // Controller 7 goes to the component that was waiting. The note-on for 10 came earlier in the
    // same poll and leaves note[1] at its default 62.
    EXPECT_EQ(midi->control_id[1].value, 7);
    EXPECT_EQ(midi->control_id[0].value, 60);
    EXPECT_EQ(midi->note[1].value, 62);

    // A note-on (velocity 0 too) switches back to notes.
    midi->pending_midi_learn_idx = 2;
    frame({{0x92, 33, 0}});
    frame();
    EXPECT_EQ(midi->control_type, Midi_Control_Type::Note_Trigger);
    EXPECT_EQ(midi->note[2].value, 33);

    // Any other message ends the learn without change.
    midi->pending_midi_learn_idx = 0;
    frame({{0xE0, 3, 4}});
    frame();
    EXPECT_EQ(midi->pending_midi_learn_idx, -1);
    EXPECT_EQ(midi->note[0].value, 60);
    EXPECT_EQ(midi->control_type, Midi_Control_Type::Note_Trigger);

    // A component the three-channel node does not have learns nothing.
    for (int64_t idx : {int64_t{3}, int64_t{1000}, std::numeric_limits<int64_t>::max()}) {
        // The message is a controller, which would switch control_type if the index were accepted.
        // The request must still be cleared, or it would wait for a component that does not exist.
        midi->pending_midi_learn_idx = idx;
        frame({{0xB0, 5, 1}});
        frame();
        EXPECT_EQ(midi->pending_midi_learn_idx, -1);
        EXPECT_EQ(midi->control_type, Midi_Control_Type::Note_Trigger);
    }

    // In single-channel width any pending component learns into the solo number.
    midi->node_width = Midi_Control_Width::Single_Channel;
    midi->pending_midi_learn_idx = 5;
    frame({{0xB0, 21, 1}});
    frame();
    EXPECT_EQ(midi->control_id_solo.value, 21);
    EXPECT_EQ(midi->control_type, Midi_Control_Type::Control_Change);
}

// The width chooses between the _solo parameters and the three-component ones, and the event type
// between note and control_id. The entries around these five are the same in the four
// combinations.
TEST_F(Midi_Node, MainTabFollowsWidthAndEvent) {
    struct Case {
        Midi_Control_Width width;
        Midi_Control_Type type;
        std::vector<std::string> middle;
    } cases[] = {
        {Midi_Control_Width::Single_Channel, Midi_Control_Type::Note_Trigger,
         {"base_solo", "amount_solo", "decay_rate_solo", "note_solo", "channel_solo"}},
        {Midi_Control_Width::Single_Channel, Midi_Control_Type::Control_Change,
         {"base_solo", "amount_solo", "decay_rate_solo", "control_id_solo", "channel_solo"}},
        {Midi_Control_Width::Triple_Channel, Midi_Control_Type::Note_Trigger,
         {"base", "amount", "decay_rate", "note", "channel"}},
        {Midi_Control_Width::Triple_Channel, Midi_Control_Type::Control_Change,
         {"base", "amount", "decay_rate", "control_id", "channel"}},
    };
    for (const Case& c : cases) {
        midi->node_width = c.width;
        midi->control_type = c.type;
        std::vector<std::string> expected{"#no_midi_warning", "node_width", "#midi_learn_buttons", "control_type"};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.push_back("attenuation");
        expected.push_back("#last_message");
        EXPECT_EQ(items(midi, "Main"), expected);
    }
    EXPECT_EQ(items(midi, "Output"), (std::vector<std::string>{"#modulator_output"}));
}

TEST_F(Midi_Node, HiddenParametersLoseTheirPins) {
    auto* osc = add<graph::Node_Oscillator>("Osc");
    const int64_t note_solo = midi->info->parameter_name_map.at("note_solo");
    drive(osc, midi, note_solo);
    // This first update shows that the pin survives while note_solo is visible, so its removal
    // below comes from the change of control_type.
    graph::update_graph(context, 0);
    EXPECT_TRUE(midi->parameter_pins.contains(note_solo));
    midi->control_type = Midi_Control_Type::Control_Change;
    graph::update_graph(context, 0);
    EXPECT_FALSE(midi->parameter_pins.contains(note_solo));
    // The link must also be gone from the oscillator's end, or its output would still refer to a
    // removed pin.
    EXPECT_TRUE(osc->outputs[0]->raw_links.empty());
}

}  // namespace
