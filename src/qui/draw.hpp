#pragma once
// Draw helpers: integer window rectangles and style values in, renderer
// primitives out, always in a draw command at the depth of the window being
// built. Line widths follow the UI scale.

#include "qui/context.hpp"

#include <string_view>
#include <utility>

namespace qui_renderer {
struct Line_Measure;
}

namespace qui {

using Point = std::array<int32_t, 2>;

// The z-index of the window on top of the window stack (0 outside windows).
int32_t current_z_index(const Context& ctx);
// The draw list, with a new draw command when the depth changed: for
// primitives the helpers below do not cover.
qui_renderer::Draw_List& begin_draw(Context& ctx);

void draw_rect(Context& ctx, Rect rect, qui_renderer::Color color);
// Text from its baseline start (`qui_renderer::add_text`) at the current
// window's depth; the renderer alone would continue whatever depth was drawn
// last, another window's maybe. Returns the advance.
float draw_text(Context& ctx, qui_renderer::Font& font, std::string_view text, qui_renderer::Color color,
                qui_renderer::Vec2 position);
void draw_rect_rounded(Context& ctx, Rect rect, qui_renderer::Color color, int32_t radius,
                       qui_renderer::Rounded_Corners corners);
void draw_rect_textured(Context& ctx, Rect rect, qui_renderer::Texture_Id texture, qui_renderer::Color color,
                        std::array<double, 2> uv0, std::array<double, 2> uv1);
void draw_border(Context& ctx, Rect rect, qui_renderer::Color color);
void draw_border_rounded(Context& ctx, Rect rect, qui_renderer::Color color, int32_t radius,
                         qui_renderer::Rounded_Corners corners);
void draw_border_dashed(Context& ctx, Rect rect, qui_renderer::Color color);
void draw_line_aa(Context& ctx, Point from, Point to, qui_renderer::Color color);
void draw_line_dashed(Context& ctx, Point from, Point to, qui_renderer::Color color, int32_t dash, int32_t gap);

// The inner control points of a node link from a to b: horizontal tangents
// whose length grows with the vertical distance and when the link runs
// backwards, shrinking smoothly as the ends come together.
std::pair<Point, Point> calculate_smooth_horizontal_line(const Context& ctx, Point a, Point b);
void draw_smooth_horizontal_line(Context& ctx, Point from, Point to, qui_renderer::Color color, int32_t thickness);

// Text measurement belongs to the font layer; it installs this procedure.
// Without `line` it returns the width of the text alone. With `line` the
// text continues the line measured so far, `line` moves past it, and the
// result is how much wider the line has grown: a line measured word by word
// adds up to the width it measures whole, the width it is drawn with.
using String_Width_Proc = double (*)(std::string_view text, const qui_renderer::Font* font,
                                     qui_renderer::Line_Measure* line);
extern String_Width_Proc string_width_proc;
// Width of a text in pixels, truncated; with line feeds the widest line plus
// the width the font gives one line feed.
int32_t text_width_font(std::string_view text, const qui_renderer::Font* font);
// The width of a one-line text, measured only as far as needed to tell
// whether it passes `limit` pixels: exact up to `limit`, else the width of a
// prefix beyond it. Long texts cost what their first `limit` pixels cost.
double text_width_up_to(std::string_view text, const qui_renderer::Font* font, double limit);

}  // namespace qui
