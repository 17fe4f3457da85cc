/*
 * Checks keyframe curves from storage to evaluation: the byte image of a key, the interpolation
 * modes, looping, insertion with automatic tangents, and a tangent's stream form. One helper
 * builds a key list literally as given, for tests that need exact handles; tests of automatic
 * handles use the insertion call, which also recomputes neighbouring keys. Evaluation is reached
 * either by position, which includes the loop mapping, or by segment index and fraction u, which
 * does not. Lists own their keys through unique pointers, so a raw pointer from insertion survives
 * reordering and dies with its key.
 */
#include "curve/curve.hpp"

#include "qse/bytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using curve::Key;
using curve::Key_List;
using curve::Key_Loop_Mode;
using curve::Tangent_Handle_Type;
using curve::Tangent_Mode;

// Keeps the points in the order given, without sorting, and leaves both handle offsets at their
// initial zero. Tests that need real handles set them afterwards.
Key_List make(std::initializer_list<std::pair<double, double>> points, Tangent_Mode mode) {
    Key_List keys;
    for (auto [pos, value] : points) {
        auto k = std::make_unique<Key>();
        k->position = pos;
        k->value = value;
        // Free keeps auto_clamp_required_keys from rewriting handles that a test has set by hand.
        k->handle_type = Tangent_Handle_Type::Free;
        k->tangents[0].mode = mode;
        k->tangents[1].mode = mode;
        keys.push_back(std::move(k));
    }
    return keys;
}

// A tolerance of 0 switches off snapping to a nearby key, so by default the interpolated value
// itself is tested.
double at(const Key_List& keys, double x, Key_Loop_Mode loop = Key_Loop_Mode::None, double tolerance = 0) {
    return curve::get_key_value_at_position(keys, loop, x, tolerance);
}

TEST(CurveImage, SeventyTwoBytesWithZeroedPadding) {
    Key k;
    k.tangents[0] = {Tangent_Mode::Smooth, -0.5, 0.25};
    k.tangents[1] = {Tangent_Mode::Constant, 1.5, -2.0};
    k.handle_type = Tangent_Handle_Type::Auto_Vectored;
    k.value = 0.75;
    k.position = 3.0;
    std::array<uint8_t, curve::key_image_size> image;
    // The non-zero fill exposes bytes the encoder fails to write: the padding at 4, 28 and 52 must
    // come out as zero, not 0xEE.
    image.fill(0xEE);
    curve::encode_key_image(k, image);

    // Each tangent takes 24 bytes: a 4-byte mode, 4 bytes of padding and two doubles. Two of them
    // put the handle type at 48, its padding at 52, the value at 56 and the position at 64, which
    // ends the image at 72.
    std::span<const uint8_t> b(image);
    EXPECT_EQ(qse::get_le<uint32_t>(b, 0), 1u);
    EXPECT_EQ(qse::get_le<uint32_t>(b, 4), 0u);
    EXPECT_EQ(qse::get_le<double>(b, 8), -0.5);
    EXPECT_EQ(qse::get_le<double>(b, 16), 0.25);
    EXPECT_EQ(qse::get_le<uint32_t>(b, 24), 3u);
    EXPECT_EQ(qse::get_le<uint32_t>(b, 28), 0u);
    EXPECT_EQ(qse::get_le<double>(b, 32), 1.5);
    EXPECT_EQ(qse::get_le<double>(b, 40), -2.0);
    EXPECT_EQ(qse::get_le<uint32_t>(b, 48), 3u);
    EXPECT_EQ(qse::get_le<uint32_t>(b, 52), 0u);
    EXPECT_EQ(qse::get_le<double>(b, 56), 0.75);
    EXPECT_EQ(qse::get_le<double>(b, 64), 3.0);

    Key back = curve::decode_key_image(image);
    EXPECT_EQ(back.tangents[0].mode, Tangent_Mode::Smooth);
    EXPECT_EQ(back.tangents[1].delta_value, -2.0);
    EXPECT_EQ(back.handle_type, Tangent_Handle_Type::Auto_Vectored);
    EXPECT_EQ(back.value, 0.75);
    EXPECT_EQ(back.position, 3.0);
}

TEST(CurveEvaluation, LinearWithLoopModes) {
    // The line is 0.2 + 0.6u. Loop wraps 2.25 to 0.25, giving 0.35; Ping_Pong folds 1.25 back to
    // 0.75, giving 0.65, and 3 to 1, giving 0.8. Positions before the first key are held at 0.2 in
    // each mode; folding -1 would have given 0.8.
    Key_List keys = make({{0, 0.2}, {1, 0.8}}, Tangent_Mode::Linear);
    struct Case {
        double x;
        Key_Loop_Mode loop;
        double expected;
    } cases[] = {
        {0.25, Key_Loop_Mode::None, 0.35},     {-1, Key_Loop_Mode::None, 0.2},
        {-1, Key_Loop_Mode::Loop, 0.2},        {-1, Key_Loop_Mode::Ping_Pong, 0.2},
        {3, Key_Loop_Mode::None, 0.8},         {3, Key_Loop_Mode::Loop, 0.2},
        {3, Key_Loop_Mode::Ping_Pong, 0.8},    {1.5, Key_Loop_Mode::Loop, 0.5},
        {1.5, Key_Loop_Mode::Ping_Pong, 0.5},  {2.25, Key_Loop_Mode::Loop, 0.35},
        {1.25, Key_Loop_Mode::Ping_Pong, 0.65}, {1.0, Key_Loop_Mode::None, 0.8},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(at(keys, c.x, c.loop), c.expected, 1e-12) << c.x << " loop " << int(c.loop);
}

TEST(CurveEvaluation, SingleKeyConstantAndTolerance) {
    // With one key there is no segment and no span to loop over, so its value comes back unchanged
    // for each position and loop mode.
    Key_List one = make({{2, 0.4}}, Tangent_Mode::Bezier);
    for (double x : {-5.0, 2.0, 9.0})
        for (auto loop : {Key_Loop_Mode::None, Key_Loop_Mode::Loop, Key_Loop_Mode::Ping_Pong})
            EXPECT_EQ(at(one, x, loop), 0.4);

    Key_List steps = make({{0, 0.1}, {1, 0.9}}, Tangent_Mode::Constant);
    // A constant segment holds its left value right up to the next key, and the key's own position
    // already belongs to the new value.
    EXPECT_EQ(at(steps, 0.999), 0.1);
    EXPECT_EQ(at(steps, 1.0), 0.9);

    Key_List lin = make({{0, 0.0}, {1, 1.0}}, Tangent_Mode::Linear);
    // 0.9995 lies 0.0005 from the key at 1, inside the tolerance, so the key's value is returned
    // exactly. The next check drops the tolerance and gets the interpolated value.
    EXPECT_EQ(at(lin, 0.9995, Key_Loop_Mode::None, 0.001), 1.0);
    EXPECT_NEAR(at(lin, 0.9995), 0.9995, 1e-12);

    // A mode outside the enumeration holds the left value.
    lin[0]->tangents[1].mode = static_cast<Tangent_Mode>(17);
    // The incoming tangent of lin[1] is still Linear, so this also shows that the outgoing tangent
    // of the left key selects the segment's mode.
    EXPECT_EQ(at(lin, 0.5), 0.0);
}

TEST(CurveEvaluation, SmoothUsesTheNeighbouringValues) {
    Key_List keys = make({{0, 0.0}, {1, 1.0}, {2, 0.5}, {3, 2.0}}, Tangent_Mode::Smooth);
    // Segment 1..2: g = 1 (before K), h = 1, l = 0.5, k = 2 (after N).
    double g = 0.0, h = 1.0, l = 0.5, k = 2.0;
    g = 0.0;  // the key before K = keys[1] is keys[0]
    for (double u : {0.0, 0.3, 0.5, 1.0}) {
        // Here o = (2 - 0.5) - (0 - 1) = 2.5. At u = 0.5 the cubic gives 1 + 0.25 - 0.875 + 0.3125
        // = 0.6875; at u = 1 it gives 1 + 0.5 - 3.5 + 2.5 = 0.5, so it passes through the right
        // key.
        double o = (k - l) - (g - h);
        double expected = h + (l - g) * u + (g - h - o) * u * u + o * u * u * u;
        EXPECT_NEAR(curve::get_interpolated_key_value(keys, 1, u), expected, 1e-12) << u;
    }
    // First segment: the key before K is K itself.
    double u = 0.5;
    // With g = h = 0, l = 1 and k = 0.5, o is -0.5 and the value at u = 0.5 is 0.5 + 0.125 -
    // 0.0625 = 0.5625.
    double o = (0.5 - 1.0) - (0.0 - 0.0);
    EXPECT_NEAR(curve::get_interpolated_key_value(keys, 0, u), 0.0 + 1.0 * u + (0.0 - o) * u * u + o * u * u * u,
                1e-12);
}

TEST(CurveEvaluation, BezierBetweenFlatAutomaticKeys) {
    Key_List keys;
    // Insertion computes the handles: each is horizontal and reaches half the distance to the
    // neighbour, here 0.5. The first key's handles are recomputed when the second arrives.
    curve::add_key_to_array(keys, false, 0, 0.2);
    curve::add_key_to_array(keys, false, 1, 0.6);
    EXPECT_EQ(keys[0]->tangents[1].delta_time, 0.5);
    EXPECT_EQ(keys[1]->tangents[0].delta_time, -0.5);
    EXPECT_NEAR(at(keys, 0.5), 0.4, 1e-9);
    // Zero slope at both keys: the value departs quadratically.
    double h = 1e-3;
    // A straight ramp would already be 0.4 * 0.002 = 0.0008 away from 0.2 at this position and
    // would fail the bound; the flat handle keeps the change to a few millionths.
    EXPECT_LT(std::abs(at(keys, h + 0.001) - 0.2), 1e-4);
    EXPECT_LT(std::abs(at(keys, 1 - 0.001 - h) - 0.6), 1e-4);
    // Monotone between the keys.
    double prev = at(keys, 0);
    for (double x = 0.01; x <= 1.0; x += 0.01) {
        double v = at(keys, x);
        // The slack of 1e-12 allows for rounding in the solver, not for a real drop in the curve.
        EXPECT_GE(v, prev - 1e-12);
        prev = v;
    }
}

TEST(CurveEvaluation, BezierDegenerateSegments) {
    // Shorter than 0.001: the left value for every u.
    Key_List short_seg = make({{1, 0.3}, {1.0005, 0.9}}, Tangent_Mode::Bezier);
    for (double u : {0.0, 0.5, 1.0}) EXPECT_EQ(curve::get_interpolated_key_value(short_seg, 0, u), 0.3);

    // Values that differ by less than 0.001 per unit of position: exactly linear.
    Key_List flat = make({{0, 0.5}, {2, 0.5015}}, Tangent_Mode::Bezier);
    flat[0]->tangents[1] = {Tangent_Mode::Bezier, 0.5, 0.0005};
    flat[1]->tangents[0] = {Tangent_Mode::Bezier, -0.5, -0.0005};
    // The comparison is exact, so the weighted form (1 - u) * a + u * b matters: a + (b - a) * u
    // may round differently.
    for (double u : {0.1, 0.5, 0.9}) EXPECT_EQ(curve::get_interpolated_key_value(flat, 0, u), (1 - u) * 0.5 + u * 0.5015);
}

// An outgoing handle of (5, 2.5) on a segment of length 1 is scaled by 1/5 to (1, 0.5), both
// offsets together, so its direction is kept. The two lists must then evaluate alike.
TEST(CurveEvaluation, LongHandlesAreShortenedToTheSegment) {
    Key_List longer = make({{0, 0}, {1, 1}}, Tangent_Mode::Bezier);
    longer[0]->tangents[1] = {Tangent_Mode::Bezier, 5, 2.5};
    longer[1]->tangents[0] = {Tangent_Mode::Bezier, -0.2, 0};
    Key_List shorter = make({{0, 0}, {1, 1}}, Tangent_Mode::Bezier);
    shorter[0]->tangents[1] = {Tangent_Mode::Bezier, 1, 0.5};
    shorter[1]->tangents[0] = {Tangent_Mode::Bezier, -0.2, 0};
    for (double x = 0.05; x < 1; x += 0.1) EXPECT_NEAR(at(longer, x), at(shorter, x), 1e-12) << x;
}

// Evaluates the Bezier segment by bisection on its position, as a reference
// for the closed-form solver.
double bezier_reference(const Key& k, const Key& n, double t) {
    // Tangents are stored as offsets from their key, so the control points are sums. The incoming
    // offset of the right key is negative in position and reaches back into the segment.
    double x[4] = {k.position, k.position + k.tangents[1].delta_time, n.position + n.tangents[0].delta_time,
                   n.position};
    double y[4] = {k.value, k.value + k.tangents[1].delta_value, n.value + n.tangents[0].delta_value, n.value};
    auto bez = [](const double* p, double s) {
        double r = 1 - s;
        return r * r * r * p[0] + 3 * r * r * s * p[1] + 3 * r * s * s * p[2] + s * s * s * p[3];
    };
    double lo = 0, hi = 1;
    // Halving works because position does not decrease with s. 200 rounds are far more than a
    // double can resolve, so the interval shrinks to neighbouring values and the reference adds no
    // error of its own worth counting.
    for (int i = 0; i < 200; ++i) {
        double mid = 0.5 * (lo + hi);
        (bez(x, mid) < t ? lo : hi) = mid;
    }
    return bez(y, 0.5 * (lo + hi));
}

TEST(CurveEvaluation, BezierSolverMatchesBisection) {
    // The fixed seed repeats the same sequence of raw numbers on each run, so a failing trial
    // number can be reproduced.
    std::mt19937_64 rng(1234);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int trial = 0; trial < 3000; ++trial) {
        // The span d is at least 0.1, well clear of the 0.001 limit below which a segment simply
        // holds its left value.
        double p0 = unit(rng) * 4, d = 0.1 + unit(rng) * 3;
        Key_List keys = make({{p0, unit(rng)}, {p0 + d, unit(rng)}}, Tangent_Mode::Bezier);
        // Handles within the segment keep the position monotone in s.
        keys[0]->tangents[1] = {Tangent_Mode::Bezier, unit(rng) * d, unit(rng) * 2 - 1};
        // The position offset is negated and stays within d, while the value offset ranges over -1
        // to 1 and may make the curve overshoot its keys.
        keys[1]->tangents[0] = {Tangent_Mode::Bezier, -unit(rng) * d, unit(rng) * 2 - 1};
        for (double u : {0.01, 0.2, 0.37, 0.5, 0.81, 0.99}) {
            double t = p0 + u * d;
            double got = curve::get_interpolated_key_value(keys, 0, u);
            // The bound is much looser than the 1e-12 used for the linear and smooth modes, since
            // solving a cubic for its parameter loses digits.
            EXPECT_NEAR(got, bezier_reference(*keys[0], *keys[1], t), 2e-5) << "trial " << trial << " u " << u;
        }
    }
}

TEST(CurveEvaluation, DegenerateLoopSpanGivesTheLastValue) {
    // First and last position coincide, so the loop length is zero and a remainder by it would be
    // NaN. The result is the last value, even when x sits on the keys themselves.
    Key_List keys = make({{1, 0.25}, {1, 0.75}}, Tangent_Mode::Linear);
    EXPECT_EQ(at(keys, 5, Key_Loop_Mode::Loop), 0.75);
    EXPECT_EQ(at(keys, 1, Key_Loop_Mode::Ping_Pong), 0.75);
}

TEST(CurveInsertion, AutomaticTangentsOfAnInteriorKey) {
    Key_List keys;
    curve::add_key_to_array(keys, false, 0, 0);
    curve::add_key_to_array(keys, false, 1, 1);
    // The neighbours of the new key give a slope of (1 - 0) / (1 - 0) = 1. Half of each 0.5 gap is
    // 0.25, hence handles of (-0.25, -0.25) and (0.25, 0.25).
    Key* mid = curve::add_key_to_array(keys, false, 0.5, 0.5);
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[1].get(), mid);
    EXPECT_NEAR(mid->tangents[0].delta_time, -0.25, 1e-15);
    EXPECT_NEAR(mid->tangents[0].delta_value, -0.25, 1e-15);
    EXPECT_NEAR(mid->tangents[1].delta_time, 0.25, 1e-15);
    EXPECT_NEAR(mid->tangents[1].delta_value, 0.25, 1e-15);
    // The end keys had handles of 0.5 before the middle key arrived; insertion shortens them to
    // half of the new gap. Both sides get that length although an end key has one neighbour, and
    // both stay flat.
    for (int end : {0, 2}) {
        EXPECT_NEAR(keys[end]->tangents[0].delta_time, -0.25, 1e-15);
        EXPECT_NEAR(keys[end]->tangents[1].delta_time, 0.25, 1e-15);
        EXPECT_EQ(keys[end]->tangents[0].delta_value, 0);
        EXPECT_EQ(keys[end]->tangents[1].delta_value, 0);
    }

    // A lone key keeps its initial handles.
    Key_List one;
    Key* k = curve::add_key_to_array(one, false, 4, 1);
    EXPECT_EQ(k->tangents[0].delta_time, -3);
    EXPECT_EQ(k->tangents[1].delta_time, 3);
    EXPECT_EQ(k->handle_type, Tangent_Handle_Type::Auto_Clamped);

    // Auto_Vectored keeps independent handles, each towards its neighbour.
    Key_List v = make({{0, 0}, {0.5, 0.5}, {1, 0.6}}, Tangent_Mode::Bezier);
    v[1]->handle_type = Tangent_Handle_Type::Auto_Vectored;
    // make does not compute handles, so the pass is run by hand. The left handle of the middle key
    // takes half of the 0.5 drop, -0.25, and the right one half of the 0.1 rise, 0.05.
    curve::auto_clamp_required_keys(v);
    EXPECT_NEAR(v[1]->tangents[0].delta_value, -0.25, 1e-15);
    EXPECT_NEAR(v[1]->tangents[1].delta_value, 0.05, 1e-15);
    // Free keys are left alone.
    EXPECT_EQ(v[0]->tangents[1].delta_time, 0);
}

TEST(CurveInsertion, KeysOnOneAnotherGiveNoNaN) {
    Key_List keys;
    curve::add_key_to_array(keys, false, 0, 0);
    curve::add_key_to_array(keys, false, 1, 1);
    // This key shares position 1 with the previous one. Handle and segment calculations now meet a
    // gap of zero, where a plain division could give NaN.
    curve::add_key_to_array(keys, false, 1, 0.5);
    curve::add_key_to_array(keys, false, 2, 0);
    for (const auto& k : keys)
        for (const auto& t : k->tangents) {
            EXPECT_FALSE(std::isnan(t.delta_time));
            EXPECT_FALSE(std::isnan(t.delta_value));
        }
    // The step 0.125 is exact in binary, so the loop lands precisely on the doubled position 1 and
    // on the last key at 2.
    for (double x = 0; x <= 2; x += 0.125) EXPECT_FALSE(std::isnan(at(keys, x))) << x;
}

TEST(CurveInsertion, ModesComeFromTheReferenceKey) {
    Key_List keys = make({{0, 0}, {1, 1}}, Tangent_Mode::Bezier);
    // Different modes on each side show where an inserted key's modes come from: the new left mode
    // is the reference's right mode, and the reverse.
    keys[0]->tangents[0].mode = Tangent_Mode::Smooth;
    keys[0]->tangents[1].mode = Tangent_Mode::Linear;
    keys[1]->tangents[0].mode = Tangent_Mode::Constant;

    // After the first key: crossed from it.
    Key* a = curve::add_key_to_array(keys, false, 0.5, 0.5);
    EXPECT_EQ(a->tangents[0].mode, Tangent_Mode::Linear);
    EXPECT_EQ(a->tangents[1].mode, Tangent_Mode::Smooth);

    // Before every key: crossed from the first key.
    Key* b = curve::add_key_to_array(keys, false, -1, 0);
    EXPECT_EQ(b->tangents[0].mode, Tangent_Mode::Linear);
    EXPECT_EQ(b->tangents[1].mode, Tangent_Mode::Smooth);
    EXPECT_EQ(keys.front().get(), b);

    // The constant flag makes both Constant, and the segment after steps.
    Key_List bez;
    curve::add_key_to_array(bez, false, 0, 0);
    curve::add_key_to_array(bez, false, 2, 1);
    Key* c = curve::add_key_to_array(bez, true, 1, 0.25);
    EXPECT_EQ(c->tangents[0].mode, Tangent_Mode::Constant);
    EXPECT_EQ(c->tangents[1].mode, Tangent_Mode::Constant);
    // The new key at 1 holds 0.25 until the key at 2, although that key's own tangents are not
    // Constant.
    EXPECT_EQ(at(bez, 1.9), 0.25);
    EXPECT_EQ(at(bez, 2), 1.0);
}

TEST(CurveInsertion, RemoveAndClear) {
    Key_List keys;
    Key* a = curve::add_key_to_array(keys, false, 0, 0);
    Key* b = curve::add_key_to_array(keys, false, 1, 1);
    Key* c = curve::add_key_to_array(keys, false, 2, 0);
    // Removal hands ownership to the caller, so b stays alive in taken, while a and c remain in
    // the list and are destroyed when it is cleared.
    std::unique_ptr<Key> taken = curve::remove_key_from_array(keys, b);
    EXPECT_EQ(taken.get(), b);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].get(), a);
    EXPECT_EQ(keys[1].get(), c);
    curve::clear_keys_array(keys);
    EXPECT_TRUE(keys.empty());
}

TEST(CurveInsertion, PositionsThatAreNotNumbersSortLast) {
    // Comparisons with NaN are false, so a plain less-than is not a valid ordering for a sort. Two
    // such keys check that they also compare consistently with each other.
    Key_List keys = make({{std::nan(""), 9}, {1, 1}, {std::nan(""), 8}, {0, 0}}, Tangent_Mode::Linear);
    curve::sort_keys(keys);
    EXPECT_EQ(keys[0]->position, 0);
    EXPECT_EQ(keys[1]->position, 1);
    EXPECT_TRUE(std::isnan(keys[2]->position));
    EXPECT_TRUE(std::isnan(keys[3]->position));
}

TEST(CurveTangentStream, RoundTripAndExactNames) {
    curve::Tangent t{Tangent_Mode::Smooth, -0.125, 3.5};
    qse::Writer w;
    curve::dump_curve_tangent(w, t);
    {
        qse::Reader r(w.data());
        auto obj = r.read();
        // The first read yields only the object's opening; the loader then consumes the entries
        // and the End. The level of 0 checked below shows that nothing was left open.
        auto got = curve::load_curve_tangent(r, *obj.get_if<qse::Object>());
        ASSERT_TRUE(got);
        EXPECT_EQ(got->mode, t.mode);
        EXPECT_EQ(got->delta_time, t.delta_time);
        EXPECT_EQ(got->delta_value, t.delta_value);
        EXPECT_EQ(r.level, 0);
    }

    // Wraps the entries written by fill in one object, so that each check below varies only the
    // entries.
    auto load = [](auto fill) {
        qse::Writer w;
        w.begin_object();
        fill(w);
        w.end();
        std::vector<uint8_t> bytes = w.take_data();
        qse::Reader r(bytes);
        auto obj = r.read();
        return curve::load_curve_tangent(r, *obj.get_if<qse::Object>());
    };
    EXPECT_FALSE(load([](qse::Writer& w) { w.write("mode"), w.write("smooth"); }));
    // A mode may be given as its integer index as well as by name, but names must match in case
    // and 4 is past the last index, 3.
    EXPECT_EQ(load([](qse::Writer& w) { w.write("mode"), w.write(int64_t{1}); })->mode, Tangent_Mode::Smooth);
    EXPECT_FALSE(load([](qse::Writer& w) { w.write("mode"), w.write(int64_t{4}); }));
    EXPECT_FALSE(load([](qse::Writer& w) { w.write("delta_time"), w.write(int64_t{1}); }));
    EXPECT_FALSE(load([](qse::Writer& w) { w.write(int64_t{5}), w.write(1.0); }));
    // Unknown keys are skipped, absent entries stay zero.
    auto partial = load([](qse::Writer& w) {
        // The unknown entry holds an array, so the loader must skip the nested values up to the
        // matching End; otherwise 1.0 would be taken for the next key.
        w.write("extra");
        w.begin_array();
        w.write(1.0);
        w.end();
        w.write("delta_value");
        w.write(0.5);
    });
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->mode, Tangent_Mode::Bezier);
    EXPECT_EQ(partial->delta_time, 0);
    EXPECT_EQ(partial->delta_value, 0.5);

    // An object cut before its End was not read whole.
    std::vector<uint8_t> cut(w.data().begin(), w.data().end() - 1);
    qse::Reader r(cut);
    auto obj = r.read();
    EXPECT_FALSE(curve::load_curve_tangent(r, *obj.get_if<qse::Object>()));
}

TEST(CurveEnums, NamesAndWidths) {
    // The key image stores both of these enumerations as 32-bit fields, so their width has to stay
    // at four bytes.
    EXPECT_EQ(sizeof(curve::Tangent_Mode), 4u);
    EXPECT_EQ(sizeof(curve::Tangent_Handle_Type), 4u);
    EXPECT_EQ(sizeof(curve::Key_Loop_Mode), 1u);
    EXPECT_EQ(qse::value_to_enum<curve::Tangent_Mode>(qse::Value("Bezier")), Tangent_Mode::Bezier);
    EXPECT_FALSE(qse::value_to_enum<curve::Tangent_Mode>(qse::Value("bezier")));
    // The order of the names matters: the position of each in its list is the expected numeric
    // value, checked in both directions. Reordering an enumeration would change the meaning of
    // stored numbers.
    const std::vector<std::pair<const qse::Enum_Info*, std::vector<std::string_view>>> all = {
        {&qse::enum_info<curve::Tangent_Mode>(), {"Bezier", "Smooth", "Linear", "Constant"}},
        {&qse::enum_info<curve::Tangent_Handle_Type>(), {"Aligned", "Free", "Auto_Clamped", "Auto_Vectored"}},
        {&qse::enum_info<curve::Key_Loop_Mode>(), {"None", "Loop", "Ping_Pong"}},
    };
    for (const auto& [info, names] : all) {
        ASSERT_EQ(info->count(), static_cast<int64_t>(names.size()));
        for (size_t i = 0; i < names.size(); ++i) {
            auto v = info->value_of(names[i]);
            ASSERT_TRUE(v);
            EXPECT_EQ(*v, static_cast<int64_t>(i));
            EXPECT_EQ(info->name_of(*v), names[i]);
        }
    }
}

}  // namespace
