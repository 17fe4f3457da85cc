// Mod: Oscillator and Mod: Cycle.

#include "signal_fixture.hpp"

#include "qse/qse.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace sample;
using graph::Cycle_Mode;
using graph::Waveform;
using Signal = std::array<double, 3>;

// The lattice noise computed in 64 bits and cut to 32 afterwards: what the
// 32-bit wrapping arithmetic must give.
double reference_noise(uint64_t n) {
    // Masking with 0xffffffff keeps the low 32 bits, as a 32-bit variable would. The product m * m
    // * 15731 can exceed 64 bits too, but unsigned overflow drops only high bits, so the low 32
    // stay right. The last mask clears the sign bit and leaves h between 0 and 2^31 - 1.
    const uint64_t m = ((n << 13) ^ n) & 0xffffffffu;
    const uint64_t h = ((m * ((m * m * 15731 + 789221) & 0xffffffffu) + 1376312589) & 0xffffffffu) & 0x7fffffffu;
    // The divisor is 2^30, so the result runs from 1 for h = 0 down to just above -1.
    return 1.0 - static_cast<double>(h) / 1073741824.0;
}

// With the default base, amount and attenuation the output equals the raw waveform, so wave() can
// be compared with unscaled values.
class Oscillator : public Signal_Test {
protected:
    void SetUp() override {
        Signal_Test::SetUp();
        osc = add<graph::Node_Oscillator>("Osc");
    }
    // Component 0 with one waveform, the others None.
    double wave(Waveform w, double t, double frequency = 1, double phase = 0) {
        // Each call replaces the three waveforms and the frequency and phase of component 0. Base,
        // amount, attenuation and the custom points keep what the test set before.
        osc->waveforms = {w, Waveform::None, Waveform::None};
        osc->frequency[0] = frequency;
        osc->phase[0] = phase;
        return output(osc, t)[0];
    }
    graph::Node_Oscillator* osc = nullptr;
};

// The shapes depend on the fraction f of t * frequency + phase / 360. A sine at t 0.125 and
// frequency 2 has f = 0.25 and gives 1; a saw with phase 180 has f = 0.5 and gives 2 * 0.5 - 1 =
// 0. A pulse is -1 in the first half of the cycle and 1 from f = 0.5 on. An unknown waveform value
// gives 0, like None.
TEST_F(Oscillator, WaveformShapes) {
    struct Case {
        Waveform waveform;
        double t, frequency, phase, expected;
    } cases[] = {
        {Waveform::Sine, 0, 1, 0, 0},
        {Waveform::Sine, 0.25, 1, 0, 1},
        {Waveform::Sine, 0.75, 1, 0, -1},
        {Waveform::Sine, 0.125, 2, 0, 1},
        {Waveform::Sine, 0, 1, 90, 1},  // a quarter cycle ahead
        {Waveform::Sine, 3.25, 1, 0, 1},
        {Waveform::Saw, 0, 1, 0, -1},
        {Waveform::Saw, 0.25, 1, 0, -0.5},
        {Waveform::Saw, 0.999, 1, 0, 0.998},
        {Waveform::Saw, -0.25, 1, 0, -1},  // 2 * (-0.25) - 1, clamped
        {Waveform::Saw, 0, 1, 180, 0},
        {Waveform::Pulse, 0, 1, 0, -1},
        {Waveform::Pulse, 0.49, 1, 0, -1},
        {Waveform::Pulse, 0.5, 1, 0, 1},
        {Waveform::Pulse, 0.99, 1, 0, 1},
        {Waveform::Pulse, 0.3, 2, 0, 1},
        {Waveform::None, 0.3, 1, 0, 0},
        {static_cast<Waveform>(42), 0.3, 1, 0, 0},
        // Custom with the default ramp (0, 0), (1, 1): 1 - 2f.
        {Waveform::Custom, 0, 1, 0, 1},
        {Waveform::Custom, 0.25, 1, 0, 0.5},
        {Waveform::Custom, 0.5, 1, 0, 0},
        {Waveform::Custom, 0.75, 1, 0, -0.5},
        {Waveform::Custom, 1.75, 1, 0, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "waveform " << static_cast<int>(c.waveform) << " t " << c.t << " f "
                                        << c.frequency << " phase " << c.phase);
        EXPECT_NEAR(wave(c.waveform, c.t, c.frequency, c.phase), c.expected, 1e-12);
    }
}

TEST_F(Oscillator, DefaultNodeIsASineInEveryComponent) {
    EXPECT_SIGNAL(output(osc, 0), (Signal{0, 0, 0}));
    EXPECT_SIGNAL(output(osc, 0.25), (Signal{1, 1, 1}));
    EXPECT_SIGNAL(output(osc, 0.75), (Signal{-1, -1, -1}));
}

TEST_F(Oscillator, BaseAmountAndAttenuation) {
    osc->base = {10, 20, -30};
    osc->amount = {50, 100, -100};
    osc->attenuation = 50;
    // The sine is 1 at a quarter cycle, so component 0 is 0.1 + 0.5 * 0.5 = 0.35. The base is not
    // attenuated.
    EXPECT_SIGNAL(output(osc, 0.25), (Signal{0.1 + 0.25, 0.2 + 0.5, -0.3 - 0.5}));
    // At attenuation 0 the base alone remains, whichever waveform runs.
    osc->attenuation = 0;
    for (Waveform w : {Waveform::Sine, Waveform::Noise, Waveform::Custom}) {
        osc->waveforms = {w, w, w};
        EXPECT_SIGNAL(output(osc, 0.3), (Signal{0.1, 0.2, -0.3}));
    }
    // Here the amount counts fully again, but None contributes 0, so the result is once more the
    // base.
    osc->attenuation = 100;
    osc->waveforms = {Waveform::None, Waveform::None, Waveform::None};
    EXPECT_SIGNAL(output(osc, 0.3), (Signal{0.1, 0.2, -0.3}));
}

TEST_F(Oscillator, NoiseIsThirtyTwoBitWrappingArithmetic) {
    // The inputs sit at the edges of the arithmetic: 0x7ffff is the largest n whose shift by 13
    // still fits in 32 bits, and 0x80000 the first to lose a bit. 0x7fffffff and 0x80000000 lie on
    // either side of the sign bit.
    for (uint64_t n : {0ull, 1ull, 2ull, 12345ull, 0x7ffffull, 0x80000ull, 0x7fffffffull, 0x80000000ull, 0xdeadbeefull,
                       0xffffffffull})
        EXPECT_EQ(graph::oscillator_noise(static_cast<uint32_t>(n)), reference_noise(n)) << n;
    // For n = 0 the product vanishes and the last constant is left, about 1 - 1.2818 = -0.2818.
    EXPECT_EQ(graph::oscillator_noise(0), 1 - 1376312589.0 / 1073741824.0);
    for (uint32_t n = 0; n < 100000; n += 7) {
        double v = graph::oscillator_noise(n);
        EXPECT_TRUE(v > -1 && v <= 1) << n;
    }

    // The number is cut toward zero and then taken modulo 2^32: -2.9 becomes -2, which is
    // 0xfffffffe. A plain cast would be undefined for values outside the target range. As a
    // double, 1e300 is a multiple of 2^32 and so gives 0; NaN and infinity are defined to give 0
    // as well.
    struct Case {
        double x;
        uint32_t wrapped;
    } cases[] = {
        {0, 0},
        {2.9, 2},
        {-2.9, 0xfffffffeu},
        {-1, 0xffffffffu},
        {2147483648.0, 0x80000000u},  // past the signed range
        {4294967296.0 + 5, 5},
        {-4294967296.0 * 3 - 1, 0xffffffffu},
        {1e300, static_cast<uint32_t>(std::fmod(1e300, 4294967296.0))},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(graph::wrap_to_u32(c.x), c.wrapped) << c.x;
}

TEST_F(Oscillator, RandomWaveformsFollowTheLattice) {
    // Noise: two lattice points per cycle, passing through noise(s + 1).
    EXPECT_NEAR(wave(Waveform::Noise, 0, 1, 0), reference_noise(1), 1e-15);
    // Half a cycle is one lattice step, so s is 1 and the curve passes through noise(2).
    EXPECT_NEAR(wave(Waveform::Noise, 0.5, 1, 0), reference_noise(2), 1e-15);
    // For the random waveforms the phase is multiplied by 10000 instead of divided by 360: 0.5 *
    // 10000 + 0 + 1 = 5001.
    EXPECT_NEAR(wave(Waveform::Noise, 0, 1, 0.5), reference_noise(5001), 1e-15);  // the phase picks the sequence
    // Between lattice points the cubic stays continuous.
    double before = wave(Waveform::Noise, 0.5 - 1e-9, 1, 0);
    // The time lies 2e-9 lattice steps before the point, so a smooth curve stays well within 1e-6
    // and a jump between segments would not.
    EXPECT_NEAR(before, reference_noise(2), 1e-6);

    // One random level per cycle, chosen by phase * 10000 + cycle number.
    EXPECT_DOUBLE_EQ(wave(Waveform::Random_Step, 0.2, 1, 0), reference_noise(0));
    EXPECT_DOUBLE_EQ(wave(Waveform::Random_Step, 1.7, 1, 0), reference_noise(1));
    EXPECT_DOUBLE_EQ(wave(Waveform::Random_Step, 0.2, 1, 0.5), reference_noise(5000));
    // The random level of cycle 1 is moved from the range -1 to 1 into 0 to 1. It then scales the
    // height of the saw and the pulse, whose low end stays at -1.
    const double r1 = (reference_noise(1) + 1) * 0.5;
    EXPECT_NEAR(wave(Waveform::Random_Saw, 1.25, 1, 0), 2 * 0.25 * r1 - 1, 1e-12);
    // In the first half of the cycle the pulse is at its low end, whatever the random level is.
    EXPECT_NEAR(wave(Waveform::Random_Pulse, 1.25, 1, 0), -1, 1e-12);
    EXPECT_NEAR(wave(Waveform::Random_Pulse, 1.75, 1, 0), 2 * r1 - 1, 1e-12);

    // Far out in time the lattice index wraps instead of overflowing.
    for (Waveform w : {Waveform::Noise, Waveform::Random_Saw, Waveform::Random_Pulse, Waveform::Random_Step}) {
        // The cycle number is 2.1e10 and the phase adds 3.59e6, far beyond the 4.29e9 that 32 bits
        // can hold.
        double v = wave(w, 3e9, 7, 359);
        EXPECT_TRUE(v >= -1 && v <= 1) << static_cast<int>(w);
        // The same time and settings must give the same value again, since the randomness comes
        // from the index and not from stored state.
        EXPECT_EQ(v, wave(w, 3e9, 7, 359));
    }
}

// The curve is read at y = 1 - f, and the value w found there becomes 2w - 1. Between two points
// it is linear; outside them the nearest end value holds. With the points (0, 1), (0.5, 1), (1, 0)
// and t = 0.375, y is 0.625, a quarter of the way from 0.5 to 1, so w = 0.75 and the result is
// 0.5.
TEST_F(Oscillator, CustomWaveformPoints) {
    struct Case {
        // The two arrays are paired by index, so sorting the positions must move the values with
        // them.
        std::vector<double> positions, values;
        double t;
        double expected;
    } cases[] = {
        {{}, {}, 0.3, 0},                               // w = 0.5
        {{0.2}, {0.75}, 0.3, 0.5},                       // one point: its value
        {{1, 0, 0.5}, {0, 1, 1}, 0.25, 0},               // sorted first; y = 0.75 halfway from 0.5 to 1
        {{1, 0, 0.5}, {0, 1, 1}, 0.375, 2 * 0.75 - 1},   // y = 0.625
        {{0.25, 0.75}, {0.5, 1}, 0.9, 0},                // y = 0.1 before the first point
        {{0.25, 0.75}, {0.5, 1}, 0.1, 1},                // y = 0.9 after the last point
        // Arrays of different lengths use the shorter one.
        {{0, 1}, {0, 1, 0.3, 0.9}, 0.25, 0.5},
        {{0, 1, 0.5}, {1}, 0.25, 1},
        {{0}, {}, 0.25, 0},
    };
    for (const Case& c : cases) {
        osc->custom_waveform_positions = c.positions;
        osc->custom_waveform_values = c.values;
        SCOPED_TRACE(testing::Message() << "points " << c.positions.size() << "/" << c.values.size() << " t " << c.t);
        EXPECT_NEAR(wave(Waveform::Custom, c.t), c.expected, 1e-12);
    }
    // Positions that are not numbers sort last and do not upset the search.
    osc->custom_waveform_positions = {std::nan(""), 0, 1, std::nan("")};
    // A NaN compares false with everything, so a plain less-than would break the strict ordering
    // that a standard sort requires. The exact result is left open; it only has to stay in range.
    osc->custom_waveform_values = {0.2, 0, 1, 0.4};
    double v = wave(Waveform::Custom, 0.25);
    EXPECT_TRUE(v >= -1 && v <= 1);
}

TEST_F(Oscillator, TabsAndTheCustomWaveformTag) {
    const std::vector<std::string> params{"waveforms.0", "waveforms.1", "waveforms.2", "base",
                                          "frequency",   "phase",       "amount",      "attenuation"};
    EXPECT_EQ(items(osc, "Main"), params);
    // One component set to Custom is enough to bring up the extra entry, which then comes before
    // the parameters.
    osc->waveforms[2] = Waveform::Custom;
    std::vector<std::string> with_tag{"#custom_waveform"};
    with_tag.insert(with_tag.end(), params.begin(), params.end());
    EXPECT_EQ(items(osc, "Main"), with_tag);
    EXPECT_EQ(items(osc, "Output"), (std::vector<std::string>{"#modulator_output"}));
    // A new node's drawn waveform is a ramp.
    EXPECT_EQ(osc->custom_waveform_positions, (std::vector<double>{0, 1}));
    EXPECT_EQ(osc->custom_waveform_values, (std::vector<double>{0, 1}));
}

TEST_F(Oscillator, CustomWaveformInTheTaggedStream) {
    osc->custom_waveform_positions = {0, 0.4, 1};
    osc->custom_waveform_values = {0.5, 0.1, 0.9, 7};  // one value too many
    qse::Writer writer;
    // The node's data is written between two foreign entries, so the reader must find its own tag
    // without relying on its place in the object.
    writer.begin_object();
    writer.write("before");
    writer.write(int64_t{1});
    // write_data adds to the object that the caller has opened; the caller also closes it.
    osc->vtable->write_data(osc, writer);
    writer.write("after");
    writer.write(2.5);
    writer.end();

    auto* copy = add<graph::Node_Oscillator>("Copy");
    qse::Reader reader(writer.data());
    qse::Value top = reader.read();
    ASSERT_TRUE(top.is<qse::Object>());
    // read() above returned the object itself, and read_data goes on through its contents with the
    // same reader.
    copy->vtable->read_data(copy, reader, *top.get_if<qse::Object>());
    EXPECT_EQ(copy->custom_waveform_positions, (std::vector<double>{0, 0.4, 1}));
    // The fourth value has no position to pair with and is lost on the way through the stream.
    EXPECT_EQ(copy->custom_waveform_values, (std::vector<double>{0.5, 0.1, 0.9}));

    // Elements that are not pairs of floats are skipped, with what they nest.
    qse::Writer odd;
    odd.begin_object();
    odd.write("custom_waveform");
    odd.begin_array();
    odd.write(qse::Float2{0.25, 0.5});
    odd.write(int64_t{3});
    // The pair inside this nested array has the right type but the wrong depth, so it must not
    // become a point.
    odd.begin_array();
    odd.write(qse::Float2{9, 9});
    odd.end();
    odd.write(qse::Float2{0.75, 1});
    odd.end();
    odd.write("later");
    // This pair follows the end of the waveform array. Reading it as a point would mean that the
    // reader had lost count of the nesting.
    odd.write(qse::Float2{8, 8});
    odd.end();
    qse::Reader odd_reader(odd.data());
    top = odd_reader.read();
    copy->vtable->read_data(copy, odd_reader, *top.get_if<qse::Object>());
    // The two valid pairs replace the three points from the first read instead of being added to
    // them.
    EXPECT_EQ(copy->custom_waveform_positions, (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(copy->custom_waveform_values, (std::vector<double>{0.5, 1}));
}

TEST_F(Oscillator, CustomWaveformInTheMetadata) {
    osc->custom_waveform_positions = {0, 0.3, 1};
    osc->custom_waveform_values = {1, -0.5, 0.25};
    std::vector<graph::Metadata_Entry> entries;
    // The handler holds a pointer to entries, so the same vector receives the written data and
    // later serves the read, including the entry added in between.
    graph::Metadata_Handler handler{nullptr, &entries, nullptr};
    osc->vtable->write_metadata(osc, &handler);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "custom_waveform_positions");
    EXPECT_EQ(entries[1].key, "custom_waveform_values");
    // This reference points into entries and may dangle after the push_back below, so the bytes
    // are checked before it.
    const auto& bytes = std::get<std::vector<uint8_t>>(entries[1].value);
    // Three doubles of eight bytes each.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes[6], 0xf0);  // 1.0 little-endian: 00 .. 00 f0 3f
    EXPECT_EQ(bytes[7], 0x3f);

    auto* copy = add<graph::Node_Oscillator>("Copy");
    entries.push_back({"custom_waveform_values", std::string("not bytes")});  // ignored
    // The second entry named custom_waveform_values holds text, so the bytes written earlier must
    // stay in force.
    copy->vtable->read_metadata(copy, &handler);
    EXPECT_EQ(copy->custom_waveform_positions, osc->custom_waveform_positions);
    EXPECT_EQ(copy->custom_waveform_values, osc->custom_waveform_values);
}

// Normal gives 2f - 1, with f the fraction of t * frequency + phase / 360, and Inverted gives its
// negative. None ignores the time and uses the phase alone: 90 gives 2 * 0.25 - 1 = -0.5, and 360
// gives 1 because it is not wrapped. In Normal mode, phase 180 at t 0.5 reaches a full cycle,
// wraps to f = 0 and gives -1.
TEST_F(Signal_Test, CycleRamps) {
    auto* cycle = add<graph::Node_Cycle>("Cycle");
    struct Case {
        Cycle_Mode mode;
        double frequency, phase, t, expected;
    } cases[] = {
        {Cycle_Mode::Normal, 1, 180, 0, 0},
        {Cycle_Mode::Normal, 1, 180, 0.25, 0.5},
        {Cycle_Mode::Normal, 1, 180, 0.5, -1},  // just after the jump
        {Cycle_Mode::Normal, 1, 0, 0.75, 0.5},
        {Cycle_Mode::Normal, 2, 0, 0.375, 0.5},
        {Cycle_Mode::Inverted, 1, 0, 0.25, 0.5},
        {Cycle_Mode::Inverted, 1, 0, 0.75, -0.5},
        {Cycle_Mode::None, 1, 90, 0, -0.5},
        {Cycle_Mode::None, 1, 90, 12.3, -0.5},
        {Cycle_Mode::None, 1, 0, 5, -1},
        {Cycle_Mode::None, 1, 360, 5, 1},
        {static_cast<Cycle_Mode>(7), 1, 0, 0.25, -0.5},  // as Normal
    };
    for (const Case& c : cases) {
        // Components 1 and 2 run the same ramp in opposite modes in every case, as a pair for the
        // mirror check.
        cycle->modes = {c.mode, Cycle_Mode::Normal, Cycle_Mode::Inverted};
        cycle->frequency = {c.frequency, 1, 1};
        cycle->phase = {c.phase, 0, 0};
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " t " << c.t);
        Signal out = output(cycle, c.t);
        EXPECT_NEAR(out[0], c.expected, 1e-12);
        // Normal and Inverted of the same ramp mirror each other.
        EXPECT_NEAR(out[1], -out[2], 1e-12);
    }
    EXPECT_EQ(items(cycle, "Main"), (std::vector<std::string>{"modes.0", "modes.1", "modes.2", "frequency", "phase"}));
}

}  // namespace
