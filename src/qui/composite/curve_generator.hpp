#pragma once
// The curve generator: a floating window, opened from the curve editor's
// menu, that builds a curve from two summed waveforms with random jitter
// and dropped points. While it is open the editor previews its keys;
// "Apply" (or "Apply Immediately") copies them into the curve.

#include "curve/curve.hpp"
#include "qse/enum_names.hpp"
#include "qui/context.hpp"

namespace qui_curve_editor {

QSE_ENUM(Waveform, int64_t, None, Sine, Saw, Pulse)

struct Generator_Parameters {
    double seed = 0;
    double resolution = 32;  // points
    Waveform waveform1 = Waveform::Sine;
    Waveform waveform2 = Waveform::Sine;
    double phase_1 = 0, phase_2 = 0;  // percent of a period
    double frequency_1 = 1, frequency_2 = 1;
    double gain_1 = 100, gain_2 = 0;  // percent
    double jitter_x = 0, jitter_y = 0;
    double drop_chance = 0;
    double offset = 0;
    double attenuation = 100;
};

struct Generator_State {
    Generator_Parameters parameters;
    curve::Key_List keys;  // the preview, owned here
    bool apply_immediately = false;
};

// Rebuilds the preview keys from the parameters; the same parameters always
// give the same keys.
void recalculate(curve::Key_List& keys, const Generator_Parameters& p);
// The curve's keys become copies of the preview keys, in order.
void apply_preview(curve::Key_List& curve_keys, const curve::Key_List& preview);

struct Generator_Window {
    bool open = false;
    const curve::Key_List* keys = nullptr;  // the preview, while open
};
// Draws the window of the editor whose id is on top of the id stack if it
// is open.
Generator_Window curve_generator_window(qui::Context& ctx, curve::Key_List& curve_keys);
// Opens it centred on the screen.
void open_curve_generator(qui::Context& ctx);

}  // namespace qui_curve_editor
