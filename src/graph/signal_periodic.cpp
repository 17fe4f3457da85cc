// Mod: Oscillator and Mod: Cycle: outputs computed from the time alone.

#include "graph/finite.hpp"
#include "graph/rows.hpp"
#include "graph/scratch.hpp"
#include "graph/signal_detail.hpp"
#include "graph/signal_nodes.hpp"

#include "qse/bytes.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace graph {

namespace {

constexpr double two_pi = 6.283185307179586;

// The fraction of x with x's sign: frac(-0.25) = -0.25.
double frac(double x) { return x - std::trunc(x); }

// The drawn points belong to the whole node, so one component set to Custom is enough for them to
// matter.
bool any_custom(const Node_Oscillator& n) {
    return std::find(n.waveforms.begin(), n.waveforms.end(), Waveform::Custom) != n.waveforms.end();
}

// ---------------------------------------------------------------- Oscillator

void oscillator_init(Node_Oscillator& n) {
    // The two points of the ramp, (0, 0) and (1, 1), are appended rather than assigned, so the
    // vectors have to be empty after the default initialisation.
    detail::default_procedures(&n).init(&n);
    // A new node's drawn waveform is a ramp.
    n.custom_waveform_positions.push_back(0);
    n.custom_waveform_values.push_back(0);
    n.custom_waveform_positions.push_back(1);
    n.custom_waveform_values.push_back(1);
}

void oscillator_get_parameters(Node_Oscillator& n, std::string_view tab, Text_List& result) {
    if (tab == "Main") {
        // Pushed before the default rows, so the waveform editor leads the tab, and only while
        // some component uses the drawn points.
        if (any_custom(n)) result.push("#custom_waveform");
        detail::default_procedures(&n).get_parameters(&n, tab, result);
    } else if (tab == "Output") {
        result.push(detail::modulator_output_tag);
    }
}

// Points sort by position; positions that are not numbers go last, so the
// order is strict whatever a file holds.
bool position_before(const std::pair<double, double>& a, const std::pair<double, double>& b) {
    // Plain `<` is false for every comparison with NaN, which would make NaN equivalent to all
    // numbers and break the ordering std::sort requires. Here NaNs are equivalent only to each
    // other.
    if (std::isnan(a.first)) return false;
    if (std::isnan(b.first)) return true;
    return a.first < b.first;
}

// The drawn waveform at position y of a cycle, 0..1 nominally.
double custom_level(const Node_Oscillator& n, double y) {
    const size_t count = std::min(n.custom_waveform_values.size(), n.custom_waveform_positions.size());
    // No points give the middle level, which oscillator_wave turns into 2 * 0.5 - 1 = 0, so only
    // the base remains.
    if (count == 0) return 0.5;
    if (count == 1) return n.custom_waveform_values[0];

    // Sorting works on a copy, leaving the node's points in their stored order. The loop appends
    // without clearing, so the scratch vector must arrive empty.
    detail::Scratch<std::vector<std::pair<double, double>>> points;
    points->reserve(count);
    for (size_t i = 0; i < count; ++i)
        points->emplace_back(n.custom_waveform_positions[i], n.custom_waveform_values[i]);
    std::sort(points->begin(), points->end(), position_before);

    const auto& p = *points;
    // Outside the drawn range the nearest end value holds. Past these two tests y lies after the
    // first point, so the loop can start at 1 and look back one point.
    if (y <= p.front().first) return p.front().second;
    if (y >= p.back().first) return p.back().second;
    for (size_t i = 1; i < p.size(); ++i) {
        // The first position strictly greater than y ends the segment, so the divisor is above
        // zero even when positions repeat. With points (0, 0) and (1, 1), y = 0.25 gives h = 0.25
        // and the level 0.25.
        if (p[i].first > y) {
            const double h = (y - p[i - 1].first) / (p[i].first - p[i - 1].first);
            return (1 - h) * p[i - 1].second + h * p[i].second;
        }
    }
    // Reached when the comparisons fail because of NaN: y itself is NaN, or the last position is
    // and y is at or past the last numeric one.
    return 0;
}

// Works in cycles: `whole` numbers the current cycle and selects its random value, `f` is the
// position within it. At 2 Hz, phase 90 and t = 1.1, x = 2.2 and p = 2.45, so whole = 2 and f =
// 0.45. The result can leave -1..1; oscillator_output clamps it.
double oscillator_wave(const Node_Oscillator& n, size_t k, double t) {
    const double x = n.frequency[k] * t;
    const double p = n.phase[k] / 360 + x;
    const double whole = std::trunc(p);
    const double f = frac(p);
    switch (n.waveforms[k]) {
    case Waveform::Sine: return std::sin(two_pi * f);
    // Equals 2f - 1, a rise from -1 to 1 over the cycle: f = 0.75 gives 0.5.
    case Waveform::Saw: return 1 - 2 * (1 - f);
    case Waveform::Pulse: return f < 0.5 ? -1 : 1;
    case Waveform::Noise: {
        // Two lattice points per cycle; the phase only picks the sequence.
        const double g = frac(2 * x);
        // Both terms are wrapped separately and added in 32 bits, as are the + 1u to + 3u below,
        // so the index may run past the top and continue from 0. A phase of 90 shifts it by
        // 900000.
        const uint32_t s = wrap_to_u32(2 * x) + wrap_to_u32(n.phase[k] * 10000);
        const double p0 = oscillator_noise(s), p1 = oscillator_noise(s + 1u), p2 = oscillator_noise(s + 2u),
                     p3 = oscillator_noise(s + 3u);
        // A cubic that equals p1 at g = 0 and p2 at g = 1, so neighbouring segments meet. It can
        // overshoot its points: for -1, 1, 1, -1 and g = 0.5 it gives 1.5.
        const double P = p3 - p2 - p0 + p1;
        const double Q = p0 - p1 - P;
        const double R = p2 - p0;
        return P * g * g * g + Q * g * g + R * g + p1;
    }
    case Waveform::Random_Saw: {
        // One r in (0, 1] lasts the whole cycle and scales the ramp, which climbs from -1 towards
        // 2r - 1. With r = 0.25 and f = 0.5 the result is -0.75.
        const double r = (oscillator_noise(wrap_to_u32(n.phase[k] * 10000 + whole)) + 1) * 0.5;
        return 2 * f * r - 1;
    }
    case Waveform::Random_Pulse: {
        // The first half of the cycle stays at -1; the second half holds the random height 2r - 1.
        const double r = (oscillator_noise(wrap_to_u32(n.phase[k] * 10000 + whole)) + 1) * 0.5;
        return 2 * r * (f < 0.5 ? 0 : 1) - 1;
    }
    case Waveform::Random_Step: return oscillator_noise(wrap_to_u32(n.phase[k] * 10000 + whole));
    // The drawing is read from right to left, as the position is 1 - f. A new node's rising ramp
    // therefore falls: f = 0.25 reads level 0.75 and gives 0.5.
    case Waveform::Custom: return 2 * custom_level(n, 1 - f) - 1;
    default: return 0;
    }
}

std::array<double, 3> oscillator_output(Node_Oscillator& n, double t) {
    std::array<double, 3> out{};
    for (size_t k = 0; k < 3; ++k) {
        // Clamping comes before scaling because the cubic noise and drawn values outside 0..1 can
        // exceed the range. The sum below is not clamped: base 100 and amount 100 reach 2 at v =
        // 1.
        const double v = detail::clamp_signed_unit(oscillator_wave(n, k, t));
        out[k] = n.base[k] / 100 + (n.amount[k] / 100) * (n.attenuation / 100) * v;
    }
    return out;
}

void oscillator_write_data(Node_Oscillator& n, qse::Writer& writer) {
    detail::default_procedures(&n).write_data(&n, writer);
    // The drawn points are not among the fields listed in GRAPH_REFLECT, so no parameter path
    // reaches them and they are written here as an array of (position, value) pairs.
    writer.write(qse::Value("custom_waveform"));
    writer.begin_array();
    const size_t count = std::min(n.custom_waveform_positions.size(), n.custom_waveform_values.size());
    for (size_t i = 0; i < count; ++i)
        writer.write(qse::Value(qse::Float2{n.custom_waveform_positions[i], n.custom_waveform_values[i]}));
    writer.end();
}

// Reads what is left of the levels opened below `level`; false when the data
// ends first.
bool leave_to_level(qse::Reader& reader, int64_t level) {
    while (reader.level > level)
        if (reader.read().is<qse::Error>()) return false;
    return true;
}

void oscillator_read_data(Node_Oscillator& n, qse::Reader& reader, const qse::Object& object) {
    detail::default_procedures(&n).read_data(&n, reader, object);
    while (auto entry = reader.iter_object(object)) {
        const qse::Array* array = entry->value.get_if<qse::Array>();
        if (!entry->key.is_text("custom_waveform") || !array) continue;
        // Clearing first makes the stored points replace the ones already in the node, such as the
        // initial ramp; a repeated entry replaces the earlier one.
        n.custom_waveform_positions.clear();
        n.custom_waveform_values.clear();
        for (;;) {
            // Each read must start at the array's own level. Otherwise the End of a nested value
            // would be taken for the end of the array, which is why every element is left
            // completely before the next round.
            qse::Value element = reader.read();
            if (element.is<qse::End>() || element.is<qse::Error>()) break;
            if (const qse::Float2* point = element.get_if<qse::Float2>()) {
                n.custom_waveform_positions.push_back((*point)[0]);
                n.custom_waveform_values.push_back((*point)[1]);
            }
            // Anything else is skipped, with whatever it nests.
            if (!leave_to_level(reader, array->level)) return;
        }
    }
}

// The f64 numbers of a byte string, 8 bytes each, little-endian.
void append_f64s(std::vector<double>& out, const std::vector<uint8_t>& bytes) {
    // Integer division drops an incomplete number at the end: 20 bytes yield two values.
    const size_t count = bytes.size() / 8;
    for (size_t i = 0; i < count; ++i) out.push_back(qse::load_le<double>(bytes.data() + 8 * i));
}

std::vector<uint8_t> f64_bytes(const std::vector<double>& values) {
    std::vector<uint8_t> bytes;
    bytes.reserve(values.size() * 8);
    for (double v : values) qse::append_le<double>(bytes, v);
    return bytes;
}

void oscillator_write_metadata(Node_Oscillator& n, Metadata_Handler* handler) {
    // oscillator_read_metadata finds the arrays by these exact keys, so both places have to change
    // together.
    handler->entries->push_back({"custom_waveform_positions", f64_bytes(n.custom_waveform_positions)});
    handler->entries->push_back({"custom_waveform_values", f64_bytes(n.custom_waveform_values)});
}

void oscillator_read_metadata(Node_Oscillator& n, Metadata_Handler* handler) {
    for (const Metadata_Entry& entry : *handler->entries) {
        const auto* bytes = std::get_if<std::vector<uint8_t>>(&entry.value);
        // An entry holding another kind of value is passed over, and the node keeps its current
        // array.
        if (!bytes) continue;
        if (entry.key == "custom_waveform_values") {
            n.custom_waveform_values.clear();
            append_f64s(n.custom_waveform_values, *bytes);
        } else if (entry.key == "custom_waveform_positions") {
            n.custom_waveform_positions.clear();
            append_f64s(n.custom_waveform_positions, *bytes);
        }
    }
    // Runs after the loop because a point needs both arrays and their entries may come in either
    // order. The returned count leads to one refusal per dropped point.
    for (size_t k = drop_non_finite_points(n.custom_waveform_positions, n.custom_waveform_values); k > 0; --k)
        refuse_non_finite(handler, "a point of a custom waveform");
}

// ---------------------------------------------------------------- Cycle

void cycle_get_parameters(Node_Cycle& n, std::string_view tab, Text_List& result) {
    if (tab == "Main") detail::default_procedures(&n).get_parameters(&n, tab, result);
    else if (tab == "Output") result.push(detail::modulator_output_tag);
}

std::array<double, 3> cycle_output(Node_Cycle& n, double t) {
    std::array<double, 3> out{};
    for (size_t k = 0; k < 3; ++k) {
        const double q = n.phase[k] / 360;
        // With the default phase of 180 and 1 Hz, t = 0 gives f = 0.5 and output 0, and t = 0.25
        // gives f = 0.75 and output 0.5, or -0.5 when inverted. Mode None ignores time and turns
        // the phase alone into a constant.
        const double f = frac(n.frequency[k] * t + q);
        double c;
        switch (n.modes[k]) {
        case Cycle_Mode::None: c = q; break;
        case Cycle_Mode::Inverted: c = 1 - f; break;
        default: c = f; break;
        }
        out[k] = 2 * c - 1;
    }
    return out;
}

}  // namespace

uint32_t wrap_to_u32(double x) {
    // Converting a value outside the target's range to an integer is undefined in C++, so
    // non-finite input leaves here and the rest is reduced to 0..2^32 - 1 before the cast.
    if (!std::isfinite(x)) return 0;
    // fmod is exact, so every whole number maps to its residue mod 2^32.
    double r = std::fmod(std::trunc(x), 4294967296.0);
    // fmod keeps the sign of its argument; adding 2^32 gives the wrapped residue, so -1 becomes
    // 4294967295.
    if (r < 0) r += 4294967296.0;
    return static_cast<uint32_t>(r);
}

double oscillator_noise(uint32_t n) {
    const uint32_t m = (n << 13) ^ n;
    // Unsigned arithmetic makes the overflow wrap by definition. The mask keeps 31 bits, and the
    // factor below is -2^-30, so h = 0 gives 1 and the largest h stays just above -1. For n = 0, h
    // is 1376312589 and the result about -0.2818.
    const uint32_t h = (m * (m * m * 15731u + 789221u) + 1376312589u) & 0x7fffffffu;
    return 1.0 + static_cast<double>(h) * -9.313225746154785e-10;
}

Node_Info node_oscillator_info() {
    Node_Info info = detail::signal_record(
        "Mod: Oscillator",
        "Uses an oscillator to generate a waveform signal which can be used to drive the values of exposed "
        "parameters on other nodes. Supports various wave forms such as sine and noise.",
        true);
    // The replacements for init, get_parameters, read_data and write_data call the default
    // procedures themselves and add the drawn waveform.
    info.vtable.init = checked<oscillator_init>;
    info.vtable.get_parameters = checked<oscillator_get_parameters>;
    info.vtable.read_data = checked<oscillator_read_data>;
    info.vtable.write_data = checked<oscillator_write_data>;
    info.vtable.modulator_output = checked<oscillator_output>;
    info.vtable.read_metadata = checked<oscillator_read_metadata>;
    info.vtable.write_metadata = checked<oscillator_write_metadata>;
    // A row's first argument is a field path such as "waveforms.0", so it has to match the names
    // given to GRAPH_REFLECT.
    info.parameters = rows({
        row("waveforms.0", "Waveform X", Waveform::Sine).tip("Waveform for the first oscillator"),
        row("waveforms.1", "Waveform Y", Waveform::Sine).tip("Waveform for the second oscillator"),
        row("waveforms.2", "Waveform Z", Waveform::Sine).tip("Waveform for the third oscillator"),
        row("base", "Base", f64s(0, 0, 0), {-100, 100}, "%", Clamp::None, 1).tip("Center value for the parameter"),
        row("frequency", "Frequency", f64s(1, 1, 1), {0.001, 10}, "Hz", Clamp::None, 2).tip("Frequency of the oscillators"),
        row("phase", "Phase", f64s(0, 0, 0), {0, 360}, "°", Clamp::None, 1).tip("Phase of the oscillators"),
        row("amount", "Amount", f64s(100, 100, 100), {-100, 100}, "%", Clamp::None, 1)
            .tip("Oscillator modifier amount for the value"),
        row("attenuation", "Attenuation", 100.0, {0, 100}, "%", Clamp::None, 1).tip("Amount multiplier for all oscillators"),
    });
    return info;
}

Node_Info node_cycle_info() {
    Node_Info info = detail::signal_record(
        "Mod: Cycle",
        "Outputs a constantly linearly increasing (or decreasing) value for the full range of the output "
        "parameter. This node can be used to quickly set up automatic rotations.",
        true);
    info.vtable.get_parameters = checked<cycle_get_parameters>;
    info.vtable.modulator_output = checked<cycle_output>;
    // The default phase of 180 starts a normal ramp in the middle of its range, at output 0 for t
    // = 0.
    info.parameters = rows({
        row("modes.0", "Mode 1", Cycle_Mode::Normal).tip("Mode for the first parameter output"),
        row("modes.1", "Mode 2", Cycle_Mode::Normal).tip("Mode for the second parameter output"),
        row("modes.2", "Mode 3", Cycle_Mode::Normal).tip("Mode for the third parameter output"),
        row("frequency", "Frequency", f64s(1, 1, 1), {0.001, 10}, "Hz", Clamp::None, 2).tip("Frequency of the cycles"),
        row("phase", "Phase", f64s(180, 180, 180), {0, 360}, "°", Clamp::None, 1).tip("Phase of the cycles"),
    });
    return info;
}

}  // namespace graph
