#pragma once
// The colour picker: RGB <-> HSV, the round markers of the hue ring and the
// saturation/value triangle, the I-beam of the component bars, the component
// rows (label, number box, gradient bar), the picker window and the swatch
// buttons that open it.
//
// Components are f64 in [0, 1]; on screen a component becomes a byte by
// × 255 truncated, clamped to 0..255 (NaN gives 0: colours read from files
// may be out of range). Colours above 1 are edited normalised by their
// largest component and scaled back.

#include "qui/context.hpp"
#include "qui/widgets/color_presets.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qui {

enum class Color_Picker_Mode : int64_t { RGB = 0, HSV = 1 };

// One per context, shared by every picker window.
struct Color_Picker_State {
    Rgba initial_color;
    bool dragging_ring;
    bool dragging_triangle;
    Rect window_rect;
    Color_Picker_Mode mode;
    std::string* hex_text;
    // The HDR intensity the colour is normalised by, taken when the window
    // opens (raised if the colour outgrows it), so that a drag held over
    // several frames does not normalise an already scaled colour again.
    double intensity;
};

uint8_t color_byte(double c);
qui_renderer::Color color_bytes(double r, double g, double b, double a);

// The hexadecimal field: blanks trimmed, then six digits, or seven
// characters whose first is skipped; pairs read as base 16 up to their first
// non-digit. Other lengths change nothing (false).
bool parse_color_hex(std::string_view text, std::array<double, 3>& rgb);
// The picker's shared record (created on first use).
Color_Picker_State& color_picker_state(Context& ctx);

std::array<double, 3> hsv_to_rgb(double h, double s, double v);
std::array<double, 3> rgb_to_hsv(double r, double g, double b);

// A disc of the colour ringed by one pixel of white and one of dark grey.
void draw_picker_circle(Context& ctx, qui_renderer::Color color, double x, double y, double radius);
void draw_ibeam(Context& ctx, Rect rect, double t);

// One component row of an RGBA colour (index 0-3) and of an HSV colour
// (index 0-2; never below 0.001). The HSV row reports CHANGED while dragged.
void rgba_row(Context& ctx, std::string_view label, Rgba& color, int index);
Widget_Result hsv_row(Context& ctx, std::string_view label, std::array<double, 3>& hsv, int index);

// The picker window `title` under the current id, drawn while its opener
// keeps it open. CHANGED when the colour changed this frame; SUBMITTED |
// CHANGED in the frame it closes (with presets, the colour then becomes the
// newest recent one).
Widget_Result color_picker_window_alpha(Context& ctx, std::string_view title, std::array<double, 3>& rgb,
                                        double* alpha, Color_Presets* presets);

// Swatches that open their own "Color Picker" window at the mouse.
Widget_Result color_picker_button(Context& ctx, std::string_view label, std::array<double, 3>& rgb,
                                  Color_Presets* presets);
Widget_Result color_picker_button4(Context& ctx, std::string_view label, Rgba& rgba, Color_Presets* presets,
                                   Widget_Flags flags = 0);

}  // namespace qui
