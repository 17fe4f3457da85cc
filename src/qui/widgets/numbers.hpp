#pragma once
// Widgets that edit numbers: the slider (an exponent mapping over
// [min, max]), the drag number, the number box, the range slider with its
// two handles, the integer box and the scale selector. A click without a
// drag (the number box: any click; the drag number: Ctrl or a double click)
// turns the widget into a text box on the next frame, where an expression is
// typed; Enter or leaving the box commits it, Escape ends it with the value
// it had. A text that reads as no number is never a value: Return refuses
// it (the box stays open, its border in the error colour), leaving keeps
// the value. The entry starts from the format's number alone ("100" of
// "%.0f%%"); left untouched it changes nothing and is never an error.
//
// Bounds: when min equals max nothing is clamped; NO_MAX_CLAMP and
// NO_MIN_CLAMP lift one bound for typed values (dragging never leaves the
// bounds). Bounds that are not finite, or with min above max, leave the
// value as it is and disable dragging.

#include "qui/context.hpp"

#include <array>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qui {

// Normalised position in [0, 1] of v, and back; each side of zero is its own
// power curve when min < 0.
double slider_value_to_t(double v, double min, double max, double exponent);
double slider_t_to_value(double t, double min, double max, double exponent);
// Bounds that can clamp: finite with min <= max.
bool bounds_usable(double min, double max);
// The bound rule: min(v, max) unless NO_MAX_CLAMP, then max(that, min)
// unless NO_MIN_CLAMP; nothing when min == max or the bounds are unusable.
double clamp_to_bounds(double v, double min, double max, Widget_Flags flags);

// The decimals that show a change of one drag step: a pixel of a normal
// drag over [min, max], the mean step of any exponent mapping (its steps
// add up to the same span). 0 to 6, and 6 (what "%f" shows) when the bounds
// give no step.
int32_t step_decimals(double min, double max);

// Sliders, range sliders and drag numbers given the format "%f" show the
// value with the decimals one drag step needs, fewer when the cell is too
// narrow for them (down to none, then the text is shortened with "...").
// Typed entry still starts from the "%f" text.
inline constexpr std::string_view step_format = "%f";

struct Number_Entry {
    bool editing = false;  // the entry's text box was drawn (and took `id`) this frame
    Widget_Result result = 0;
};
// Typed entry of an f64 for widget `id` (when it is pending or editing).
Number_Entry number_textbox_raw(Context& ctx, uint64_t id, Rect rect, double& value, double min, double max,
                                const char* format, Widget_Flags flags);

Widget_Result slider(Context& ctx, std::string_view label, double& value, std::string_view suffix, double min,
                     double max, double exponent, const char* format, Widget_Flags flags = 0);
void drag_number(Context& ctx, std::string_view label, double& value, std::string_view suffix, double min, double max,
                 double step);
Widget_Result number_box_f64(Context& ctx, std::string_view label, double& value, std::string_view suffix, double min,
                             double max, const char* format, Widget_Flags flags = 0);
Widget_Result range_slider(Context& ctx, std::string_view label, std::array<double, 2>& values,
                           std::string_view suffix, double min, double max, double exponent, const char* format,
                           Widget_Flags flags = 0);
// One handle of a range slider editing the normalised ends `values`;
// Ctrl at the grab mirrors the other end around the middle.
void range_handle(Context& ctx, uint64_t id, Rect track, Rect range_rect, std::array<double, 2>& values, int index);

// Optional sign, base prefixes 0b, 0o, 0d, 0z (12) and 0x, "_" separators.
// Fails on anything else, on an empty text and on a value beyond 128 bits.
struct Parsed_Integer {
    __int128 value = 0;
    bool ok = false;
};
Parsed_Integer parse_integer_text(std::string_view text);
using Parse_Integer_Proc = Parsed_Integer (*)(std::string_view text);

Widget_Result number_box_raw(Context& ctx, std::string_view label, __int128& value, __int128 min, __int128 max,
                             std::string_view suffix, Parse_Integer_Proc parse, Widget_Flags flags = 0);

// Any integer field. A typed number outside the field's range is clamped to
// it (never wrapped into a different value); min == max means no bounds.
template <class T>
Widget_Result integer_box(Context& ctx, std::string_view label, T& value, T min, T max, std::string_view suffix = {},
                          Widget_Flags flags = 0) {
    static_assert(std::is_integral_v<T>);
    __int128 v = __int128(value);
    const Widget_Result r = number_box_raw(ctx, label, v, __int128(min), __int128(max), suffix, parse_integer_text, flags);
    const __int128 lo = __int128(std::numeric_limits<T>::min()), hi = __int128(std::numeric_limits<T>::max());
    value = T(v < lo ? lo : v > hi ? hi : v);
    return r;
}

// "Scaling Factor" in percent with stepping buttons.
Widget_Result scale_selector(Context& ctx, std::string_view label, double& value, double min, double max);

}  // namespace qui
