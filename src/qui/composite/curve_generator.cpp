/*
 * Builds a curve from two waveforms with random jitter and offers the result in a window as a
 * preview. Once the window has been opened, a per-frame call draws it, rebuilds the whole preview
 * whenever a parameter changes, and returns the preview's list for the editor to show. The
 * caller's curve changes only when the preview is copied into it, by "Apply" or by the immediate
 * mode. The random sequence restarts from the seed on every rebuild, so equal parameters give
 * equal curves.
 */
#include "qui/composite/curve_generator.hpp"

#include "qui/composite/owned_state.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qui_curve_editor {

using namespace qui;

namespace {

// Also serves as the window's id, so opening and drawing must happen under the same id stack to
// reach the same window.
constexpr std::string_view window_label = "Curve Generator";

// SplitMix64: small, fast and fully determined by its seed.
struct Random {
    uint64_t state;
    uint64_t next_u64() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1) with 53 bits.
    double next() { return double(next_u64() >> 11) * 0x1.0p-53; }
};

// trunc(seed × 1000) as an unsigned seed; values the slider cannot give
// (negative, not a number, beyond 64 bits) become 0 or saturate.
uint64_t seed_bits(double seed) {
    // Only thousandths count: 1.2345 gives 1234, so seeds that differ by less may produce the same
    // curve.
    const double s = std::trunc(seed * 1000.0);
    if (!(s > 0)) return 0;
    // As a double this constant rounds up to 2^64, so everything that passes the test fits the
    // conversion below.
    if (s >= 18446744073709551615.0) return ~uint64_t(0);
    return uint64_t(s);
}

// Expects the fraction of a cycle, 0 up to 1, and stays within -1..1. Saw falls from 1 towards -1
// (0.75 gives -0.5), and pulse is low for the first half. Any other value adds nothing to the sum.
double wave(Waveform w, double p) {
    switch (w) {
        case Waveform::Sine: return std::sin(2.0 * std::numbers::pi * p);
        case Waveform::Saw: return 2.0 * (1.0 - p) - 1.0;
        case Waveform::Pulse: return p < 0.5 ? -1.0 : 1.0;
        default: return 0.0;
    }
}

// Exact equality is enough for its main case: clamping puts several jittered points at precisely 0
// or 1.
bool has_key_at(const curve::Key_List& keys, double position) {
    for (const auto& k : keys)
        if (k->position == position) return true;
    return false;
}

// Filled once, on the first call. The names are listed by index, and the dropdown's index is cast
// straight to a Waveform, so the enumerators must be listed in the order of their values.
const std::string_view* waveform_names() {
    static const std::array<std::string_view, 4> names = [] {
        std::array<std::string_view, 4> n{};
        const auto& e = qse::enum_info<Waveform>().enumerators;
        for (size_t i = 0; i < n.size(); ++i) n[i] = e[i].name;
        return n;
    }();
    return names.data();
}

Widget_Result slider_pair(Context& ctx, std::string_view a_label, double& a, std::string_view b_label, double& b,
                          std::string_view unit, double min, double max, double power) {
    Widget_Result r = 0;
    begin_hgroup(ctx, 2);
    r |= slider(ctx, a_label, a, unit, min, max, power, "%f", SQUARE);
    r |= slider(ctx, b_label, b, unit, min, max, power, "%f", SQUARE);
    end_group(ctx);
    return r;
}

Widget_Result waveform_dropdown(Context& ctx, std::string_view label, Waveform& w) {
    int64_t v = int64_t(w);
    const Widget_Result r = dropdown_enum(ctx, label, v, std::span<const std::string_view>(waveform_names(), 4));
    // The dropdown edits a plain integer; a number outside the four names leaves the waveform as
    // it was.
    if (v >= 0 && v < 4) w = Waveform(v);
    return r;
}

// The parameter grid; true when any widget changed its value.
bool parameter_rows(Context& ctx, Generator_Parameters& p) {
    const Unit widths[] = {Unit(150), Unit(0)};
    const Unit heights[] = {Unit(Size_Id::Height)};
    layout(ctx, widths, heights, true);
    // Results are gathered with |=, which never skips a call, so every widget is built even after
    // one has changed.
    Widget_Result r = 0;
    label_dotted(ctx, "Resolution");
    r |= slider(ctx, "##resolution", p.resolution, "points", 2, 128, 1, "%.0f");
    label_dotted(ctx, "Seed");
    r |= slider(ctx, "##seed", p.seed, "", 0, 10000, 1, "%f");
    label_dotted(ctx, "Waveform");
    begin_hgroup(ctx, 2);
    r |= waveform_dropdown(ctx, "##waveform1", p.waveform1);
    r |= waveform_dropdown(ctx, "##waveform2", p.waveform2);
    end_group(ctx);
    label_dotted(ctx, "Frequency");
    r |= slider_pair(ctx, "##frequency_1", p.frequency_1, "##frequency_2", p.frequency_2, "", 0, 100, 3);
    label_dotted(ctx, "Phase");
    r |= slider_pair(ctx, "##phase_1", p.phase_1, "##phase_2", p.phase_2, "%", 0, 100, 1);
    label_dotted(ctx, "Gain");
    r |= slider_pair(ctx, "##gain_1", p.gain_1, "##gain_2", p.gain_2, "%", 0, 100, 1);
    label_dotted(ctx, "Jitter (X/Y)");
    r |= slider_pair(ctx, "##jitter_x", p.jitter_x, "##jitter_y", p.jitter_y, "%", 0, 100, 1);
    label_dotted(ctx, "Drop Chance");
    r |= slider(ctx, "##drop_chance", p.drop_chance, "%", 0, 100, 1, "%f");
    label_dotted(ctx, "Offset");
    r |= slider(ctx, "##offset", p.offset, "%", -100, 100, 1, "%f");
    label_dotted(ctx, "Attenuation");
    r |= slider(ctx, "##attenuation", p.attenuation, "%", 0, 200, 1, "%f");
    return (r & (CHANGED | SUBMITTED)) != 0;
}

}  // namespace

void recalculate(curve::Key_List& keys, const Generator_Parameters& p) {
    curve::clear_keys_array(keys);
    Random random{seed_bits(p.seed)};
    // Clamped before rounding, so a huge resolution cannot overflow the integer or run for more
    // than a million points.
    const int64_t n = int64_t(std::llround(std::clamp(p.resolution, 0.0, 1e6)));
    for (int64_t i = 0; i < n; ++i) {
        // Spreads the points evenly from 0 to 1: five points give 0, 0.25, 0.5, 0.75 and 1. A
        // single point takes 0, avoiding a division by zero.
        const double t = n > 1 ? double(i) / double(n - 1) : 0.0;
        // The draw lies in 0 up to but not including 100, so a chance of 0 drops nothing and 100
        // drops everything.
        const double d = 100.0 * random.next();
        if (p.drop_chance > d) continue;
        // The phase is added before the multiplication: t 0.5 with phase 25 and frequency 2 gives
        // 1.5, so the wave is read at 0.5.
        const double x1 = (t + p.phase_1 / 100.0) * p.frequency_1;
        const double x2 = (t + p.phase_2 / 100.0) * p.frequency_2;
        const double w1 = wave(p.waveform1, x1 - std::floor(x1));
        const double w2 = wave(p.waveform2, x2 - std::floor(x2));
        double position = t + (2.0 * random.next() - 1.0) * p.jitter_x / 100.0;
        // Drawn before the duplicate test, so a point skipped there uses up as many random numbers
        // as a kept one and the later points do not shift.
        const double r = random.next();
        position = std::clamp(position, 0.0, 1.0);
        if (has_key_at(keys, position)) continue;
        const double sum = (2.0 * r - 1.0) * p.jitter_y / 100.0 + p.gain_1 / 100.0 * w1 + p.gain_2 / 100.0 * w2 +
                           p.offset / 100.0;
        // The sum is centred on 0.5: with attenuation 100, a sum of 0.5 gives 0.75. Anything
        // beyond 0..1 is cut off.
        const double value = std::clamp(0.5 * (1.0 + p.attenuation / 100.0 * sum), 0.0, 1.0);
        curve::add_key_to_array(keys, false, position, value);
    }
    // A full drop chance or a resolution of 0 leaves no point; one key is added so that the list
    // is never empty.
    if (keys.empty()) curve::add_key_to_array(keys, false, 0.5, 0.0);
}

// Copies each key, so later rebuilds of the preview leave the applied curve alone. The two lists
// must differ, since the target is cleared first.
void apply_preview(curve::Key_List& curve_keys, const curve::Key_List& preview) {
    curve::clear_keys_array(curve_keys);
    for (const auto& k : preview) curve_keys.push_back(std::make_unique<curve::Key>(*k));
}

void open_curve_generator(Context& ctx) {
    Window* w = get_window_by_id(ctx, get_id_string(ctx, window_label), 0);
    w->panel.content_size = {0, 0};
    w->z_index = ++ctx.top_z_index;
    w->open = true;
    // Asks for the centre on every opening, wherever the window was left before.
    w->pending_position = true;
    w->pending_anchor = Anchor::Center;
    w->pending_offset = {0, 0};
}

Generator_Window curve_generator_window(Context& ctx, curve::Key_List& curve_keys) {
    if (!begin_window(ctx, window_label, {0, 0}, {0, 0}, NO_CREATE | AUTO_SIZE | LARGE_RADIUS)) return {};
    // Kept because the window is closed after end_window, when it can no longer be taken from the
    // top of the stack.
    Window* window = ctx.window_stack.back();
    bool created = false;
    Generator_State& s = get_owned_state<Generator_State>(ctx, get_id_string(ctx, "#state"), &created);
    // Fills the preview once for a new state; after that it is rebuilt only on a change or a
    // reset.
    if (created) recalculate(s.keys, s.parameters);

    const Unit column[] = {Unit(400)};
    layout(ctx, column, {}, true);
    layout_begin_column(ctx, Unit(), Unit());
    if (parameter_rows(ctx, s.parameters)) {
        recalculate(s.keys, s.parameters);
        if (s.apply_immediately) apply_preview(curve_keys, s.keys);
    }

    // Two empty rows, and a footer band from 16 pixels below the first of
    // them down to the window's bottom.
    const Unit fill[] = {Unit(0)};
    const Unit gap[] = {Unit(12)};
    layout(ctx, fill, gap, true);
    const Rect first = layout_next(ctx, true);
    layout_next(ctx, true);
    const Rect wr = window->rect;
    const int32_t top = first.y + unit_to_i32(ctx, Unit(16));
    // Replaces the current clip with the window's rectangle so that the band can reach the
    // window's edges. It is drawn before the buttons and so lies beneath them.
    push_clip_rect(ctx, wr, false, SQUARE);
    draw_rect(ctx, {wr.x, top, wr.w, wr.y + wr.h - top}, ctx.style.color(Color_Id::Background2));
    pop_clip(ctx);

    const Unit buttons[] = {Unit(0), Unit(86), Unit(86)};
    const Unit row[] = {Unit(30)};
    layout(ctx, buttons, row, true);
    bool close = false;
    // Switching this on applies the preview at once; switching it off keeps what was already
    // applied.
    if (checkbox(ctx, "Apply Immediately", s.apply_immediately, HAND_CURSOR) & CHANGED) {
        if (s.apply_immediately) apply_preview(curve_keys, s.keys);
    }
    tooltip_text(ctx, "If enabled the curve is applied in place immediately without \"Apply\" having to be pressed.");
    // Resets the preview and the immediate mode but leaves the caller's curve as it is.
    if (button_dim(ctx, "Reset", HAND_CURSOR | ALIGN_CENTER) & SUBMITTED) {
        s.parameters = Generator_Parameters{};
        s.apply_immediately = false;
        recalculate(s.keys, s.parameters);
    }
    if (button_accent(ctx, "Apply", {}, HAND_CURSOR | ALIGN_CENTER) & SUBMITTED) {
        apply_preview(curve_keys, s.keys);
        close = true;
    }
    layout_end_column(ctx);
    end_window(ctx);
    if (close) window->open = false;
    // In the frame in which "Apply" is pressed this still reports an open window, so the editor
    // shows the preview once more. The pointer refers to the list inside the stored state, not to
    // a copy.
    return {true, &s.keys};
}

}  // namespace qui_curve_editor
