// Mod: ADSR and Mod: Time Shift.

#include "signal_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using namespace sample;
using graph::Node_Adsr_State;
using Signal = std::array<double, 3>;

// Gives each test a new envelope node with its default settings. The envelope moves on by one step
// per graph update, so tests count calls of frame() rather than pass times, then read the state
// and level from the node.
class Adsr : public Signal_Test {
protected:
    void SetUp() override {
        // The base set-up registers the built-in node types, so it has to come before add.
        Signal_Test::SetUp();
        adsr = add<graph::Node_Adsr>("ADSR");
    }
    // One graph update; the time given does not matter to the envelope.
    void frame(double t = 0) { graph::update_graph(context, t); }
    graph::Node_Adsr* adsr = nullptr;
};

// Follows the whole default envelope, one update being 1/60 s: attack 0.15 s, decay 0.2 s, sustain
// level 0.5, release 0.2 s.
TEST_F(Adsr, DefaultEnvelopePhases) {
    EXPECT_EQ(adsr->state, Node_Adsr_State::None);
    EXPECT_EQ(adsr->value, 0);
    adsr->active = true;

    // Attack: updates 1 to 9 give 0, 1/9 ... 8/9 whatever the evaluation time.
    const double times[] = {0, 7, -3, 0.5, 100, 0, 0, 2, 1};
    for (int i = 0; i < 9; ++i) {
        frame(times[i]);
        EXPECT_EQ(adsr->state, Node_Adsr_State::Attack) << i + 1;
        // The first update of a stage is at elapsed time zero, so update i + 1 has i/60 s behind
        // it, and i/60 over 0.15 is i/9.
        EXPECT_NEAR(adsr->value, i / 9.0, 1e-12) << i + 1;
    }
    frame();  // 10: elapsed reached 0.15
    EXPECT_EQ(adsr->state, Node_Adsr_State::Decay);
    EXPECT_EQ(adsr->value, 1);
    EXPECT_SIGNAL(output(adsr, 0), (Signal{0.5, 0.5, 0.5}));

    // Decay: updates 11 to 23 fall from 1 towards the sustain level.
    double previous = 1;
    for (int i = 11; i <= 23; ++i) {
        frame();
        EXPECT_EQ(adsr->state, Node_Adsr_State::Decay) << i;
        // Decay also starts at elapsed time zero, so update 11 still gives 1. Update 17 is 6/60 s
        // in, half of the stage, and gives 0.5 + 0.5 * 0.5 = 0.75.
        EXPECT_NEAR(adsr->value, 0.5 + 0.5 * (1 - (i - 11) * (1 / 60.0) / 0.2), 1e-12) << i;
        EXPECT_LE(adsr->value, previous);
        previous = adsr->value;
    }
    // Update 23 was already at the sustain level within the tolerance, but the state changes only
    // here, and the level is then exactly 0.5.
    frame();  // 24
    EXPECT_EQ(adsr->state, Node_Adsr_State::Sustain);
    EXPECT_EQ(adsr->value, 0.5);
    for (int i = 0; i < 50; ++i) frame();
    EXPECT_EQ(adsr->value, 0.5);
    // Amount 25%, base 0: 2 * value * 0.25, at any time.
    EXPECT_SIGNAL(output(adsr, 0), (Signal{0.25, 0.25, 0.25}));
    // Evaluation reads the level stored by the last update, so the time asked for has no effect.
    EXPECT_SIGNAL(output(adsr, 123), (Signal{0.25, 0.25, 0.25}));

    // Release: from the sustain level down to nothing in 0.2 s.
    adsr->active = false;
    // The first release update records the current level as release_value and does not lower it
    // yet.
    frame();
    EXPECT_EQ(adsr->state, Node_Adsr_State::Release);
    EXPECT_EQ(adsr->release_value, 0.5);
    EXPECT_NEAR(adsr->value, 0.5, 1e-12);
    frame();
    EXPECT_NEAR(adsr->value, 0.5 * (1 - (1 / 60.0) / 0.2), 1e-12);
    // Two release updates have already run above. The limit of 100 ends the loop if the release
    // never finishes.
    int frames = 2;
    while (adsr->state == Node_Adsr_State::Release && frames < 100) {
        frame();
        ++frames;
    }
    EXPECT_EQ(frames, 14);  // like the decay: 13 falling updates, then the end
    EXPECT_EQ(adsr->state, Node_Adsr_State::None);
    EXPECT_EQ(adsr->value, 0);
}

TEST_F(Adsr, ReleaseDuringTheAttackStartsFromTheLevelReached) {
    adsr->active = true;
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_NEAR(adsr->value, 3 / 9.0, 1e-12);
    adsr->active = false;
    frame();
    EXPECT_EQ(adsr->state, Node_Adsr_State::Release);
    EXPECT_NEAR(adsr->release_value, 3 / 9.0, 1e-12);
    EXPECT_NEAR(adsr->value, 3 / 9.0, 1e-12);
    frame();
    // The fall is scaled from the recorded level, not from sustain: 1/3 * 11/12 is about 0.306.
    EXPECT_NEAR(adsr->value, 3 / 9.0 * (1 - (1 / 60.0) / 0.2), 1e-12);
}

TEST_F(Adsr, ASwitchOffAndOnBetweenTwoUpdatesIsNotSeen) {
    adsr->active = true;
    // Thirty updates are enough, as Sustain is reached on the 24th.
    for (int i = 0; i < 30; ++i) frame();
    ASSERT_EQ(adsr->state, Node_Adsr_State::Sustain);
    // No update runs between the two writes, so the node finds active on at both updates and
    // carries on.
    adsr->active = false;
    adsr->active = true;
    frame();
    EXPECT_EQ(adsr->state, Node_Adsr_State::Sustain);
    // Switching on again restarts the attack from zero.
    adsr->active = false;
    // This update is what lets the node see the switch-off; without it the case above would
    // repeat.
    frame();
    adsr->active = true;
    frame();
    EXPECT_EQ(adsr->state, Node_Adsr_State::Attack);
    EXPECT_EQ(adsr->value, 0);
}

TEST_F(Adsr, ZeroStageTimesAreSkipped) {
    adsr->attack = 0;
    adsr->decay = 0;
    adsr->release = 0;
    adsr->active = true;
    frame();
    // A zero attack still takes one update, which shows the full level 1; the zero decay ends on
    // the next.
    EXPECT_EQ(adsr->state, Node_Adsr_State::Decay);
    EXPECT_EQ(adsr->value, 1);
    frame();
    EXPECT_EQ(adsr->state, Node_Adsr_State::Sustain);
    EXPECT_EQ(adsr->value, 0.5);
    adsr->active = false;
    frame();
    // A zero release ends within the update that sees the switch-off, so Release is never seen
    // from outside.
    EXPECT_EQ(adsr->state, Node_Adsr_State::None);
    EXPECT_EQ(adsr->value, 0);
}

TEST_F(Adsr, SlopesBendTheStages) {
    // Stage lengths of 2 frames: the second update of a stage sits halfway.
    adsr->attack = adsr->decay = adsr->release = 2 / 60.0;
    // With sustain at 0 the decay runs from 1 to 0, so its level is the bent curve itself.
    adsr->sustain = 0;
    struct Case {
        // The expected levels are 0.5 raised to an exponent. For attack it is 1 + slope from zero
        // up and 1 / (1 - slope) below; decay uses the reciprocal. Slope 3 gives 0.5^4 = 0.0625
        // for attack and 0.5^(1/4) for decay.
        double slope;
        double attack_half, decay_half;  // levels halfway through attack and decay
    } cases[] = {
        {0, 0.5, 0.5},
        {1, 0.25, std::sqrt(0.5)},       // attack exponent 2, decay exponent 1/2
        {-1, std::sqrt(0.5), 0.25},      // attack exponent 1/2, decay exponent 2
        {3, 0.0625, std::pow(0.5, 0.25)},
        {-5, std::pow(0.5, 1 / 6.0), std::pow(0.5, 6.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slope);
        adsr->slopes = {c.slope, c.slope, c.slope};
        adsr->active = false;
        // Lets the node see active off before it goes on again. The state is then forced to None
        // to drop the rest of the release left by the previous case.
        frame();
        adsr->state = Node_Adsr_State::None;
        adsr->active = true;
        frame();  // attack at 0
        frame();  // attack halfway
        EXPECT_NEAR(adsr->value, c.attack_half, 1e-9);
        frame();  // to decay
        frame();  // decay at 0
        frame();  // decay halfway
        EXPECT_NEAR(adsr->value, c.decay_half, 1e-9);
        // Release from level 1 bends like the decay.
        adsr->value = 1;
        adsr->state = Node_Adsr_State::Sustain;
        // Keeps the next update at level 1, so the release starts from 1 and its halfway level can
        // be compared with decay_half directly.
        adsr->sustain = 1;
        frame();
        adsr->active = false;
        frame();
        frame();
        EXPECT_NEAR(adsr->value, c.decay_half, 1e-9);
        // The next case needs its decay to end at 0 again.
        adsr->sustain = 0;
    }
}

TEST_F(Adsr, TabsOfTheEnvelope) {
    // The comparison is exact, so the order of the items and the # entries between the parameters
    // count too.
    EXPECT_EQ(items(adsr, "Main"),
              (std::vector<std::string>{"active", "#space", "base", "amount", "#space", "#envelope_preview", "attack",
                                        "decay", "sustain", "release", "#space", "slopes"}));
    EXPECT_EQ(items(adsr, "Output"), (std::vector<std::string>{"#modulator_output"}));
}

// The oscillator is created but not linked, so a test can check the empty input first and later
// use the oscillator as its own reference.
class Time_Shift : public Signal_Test {
protected:
    void SetUp() override {
        Signal_Test::SetUp();
        shift = add<graph::Node_Time_Shift>("Shift");
        osc = add<graph::Node_Oscillator>("Osc");
    }
    graph::Node_Time_Shift* shift = nullptr;
    graph::Node_Oscillator* osc = nullptr;
};

TEST_F(Time_Shift, EvaluatesItsInputAtAShiftedScaledTime) {
    EXPECT_SIGNAL(output(shift, 0.3), (Signal{0, 0, 0}));  // nothing linked
    link(out(osc), in(shift));
    struct Case {
        // source_t is offset + t * scale / 100, for example -1 + 0.5 * 50 / 100 = -0.75. At scale
        // 0 the time drops out and only the offset is left.
        double offset, scale, t, source_t;
    } cases[] = {
        {0, 100, 0.3, 0.3},   {0.25, 100, 0, 0.25}, {0.25, 100, 0.1, 0.35}, {0.25, 0, 0.1, 0.25},
        {0.25, 0, 7, 0.25},   {0, 200, 0.1, 0.2},   {-1, 50, 0.5, -0.75},
    };
    for (const Case& c : cases) {
        shift->offset = c.offset;
        shift->scale = c.scale;
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " scale " << c.scale << " t " << c.t);
        EXPECT_SIGNAL(output(shift, c.t), output(osc, c.source_t));
    }
    // Offset 0.25 turns the sine into a cosine.
    shift->offset = 0.25;
    // The last case left the scale at 50, which would halve the frequency.
    shift->scale = 100;
    for (double t : {0.0, 0.1, 0.4}) EXPECT_NEAR(output(shift, t)[0], std::cos(2 * std::numbers::pi * t), 1e-12);
    EXPECT_EQ(items(shift, "Main"), (std::vector<std::string>{"offset", "scale"}));
}

TEST_F(Time_Shift, AfterAnEnvelopeChangesNothing) {
    auto* adsr = add<graph::Node_Adsr>("ADSR");
    link(out(adsr), in(shift));
    shift->offset = 1.5;
    shift->scale = 300;
    adsr->active = true;
    // Five updates leave the attack at 4/9, so the outputs compared below are not zero.
    for (int i = 0; i < 5; ++i) graph::update_graph(context, i / 60.0);
    for (double t : {0.0, 2.0, -9.0}) EXPECT_SIGNAL(output(shift, t), output(adsr, 0));
}

}  // namespace
