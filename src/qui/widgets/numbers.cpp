#include "qui/widgets/numbers.hpp"

#include "expr_lang/expr_lang.hpp"
#include "qts/numbers.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/format.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qui {

using qui_renderer::Color;

namespace {

constexpr double drag_pixels = 300.0, fine_drag_pixels = 3000.0;

bool only_shift(const Io& io) { return io.modifiers == Modifiers{Modifier_Key::Shift}; }
bool only_left_down(const Io& io) { return io.mouse_down == Mouse_Buttons{Mouse_Button::Left}; }

// While a drag runs the cursor is hidden and pinned to the press point, so
// the drag never meets the screen edge.
void pin_pointer(Context& ctx) {
    Io& io = ctx.io;
    if (io.use_mouse_compatibility_mode) return;
    io.mouse_cursor = Mouse_Cursor::None;
    if (io.set_mouse_pos && io.set_mouse_pos(io.udata, io.mouse_pressed_pos)) io.mouse_pos = io.mouse_pressed_pos;
}

const char* decimals_format(int32_t decimals) {
    static constexpr const char* formats[] = {"%.0f", "%.1f", "%.2f", "%.3f", "%.4f", "%.5f", "%.6f"};
    return formats[std::clamp(decimals, 0, 6)];
}

// A number grouped in thousands ("12,345") that does not fit its cell even
// without the padding is shown without the separators when that saves its
// digits; one cut either way stays grouped, as its tooltip shows it.
void ungroup_when_too_wide(Context& ctx, Frame_Text& text, const char* format, double value, Rect cell) {
    if (!format || !std::strchr(format, '\'')) return;
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    if (!font || text_width_font(text.view(), font) <= cell.w) return;
    char plain[32];
    size_t n = 0;
    for (const char* c = format; *c && n + 1 < sizeof plain; ++c)
        if (*c != '\'') plain[n++] = *c;
    plain[n] = 0;
    Frame_Text ungrouped;
    ungrouped.format_number(plain, value);
    if (text_width_font(ungrouped.view(), font) > cell.w) return;
    text.clear();
    text.append(ungrouped.view());
}

// The text a number cell shows: with "%f" the decimals of one drag step,
// fewer while the value and its suffix are wider than the cell (without the
// suffix when even no decimals leave it room: the unit goes before the
// value is cut); any other format as it is.
void format_shown(Context& ctx, Frame_Text& text, const char* format, double value, Rect cell, std::string_view suffix,
                  int32_t decimals) {
    text.clear();
    if (!format || std::string_view(format) != step_format) {
        text.format_number(format, value);
        ungroup_when_too_wide(ctx, text, format, value, cell);
        return;
    }
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    const int32_t value_room = cell.w - 2 * ctx.style.size(Size_Id::Padding_X);
    const int32_t unit = suffix.empty() || !font ? 0 : text_width_font(" ", font) + text_width_font(suffix, font);
    for (const int32_t room : {value_room - unit, value_room})
        for (int32_t d = std::clamp(decimals, 0, 6); d >= 0; --d) {
            text.clear();
            text.format_number(decimals_format(d), value);
            if (!font || text_width_font(text.view(), font) <= room) return;
        }
}

// The value and the dimmed suffix one space after it. A value too wide for
// both gives up what is not its digits first: the suffix, then the padding
// inside the cell (down to none), and only then is it shortened with an
// ellipsis (the whole value then shows in a tooltip). A unit cut to a
// sliver, or a value cut to its ellipsis beside a whole unit (". f" for
// "0 f"), would say nothing. While a test records the frame, the widget `id`
// (when not 0) is marked with what it shows: "shown=<value as drawn>" and,
// when drawn, "unit=<suffix>".
void draw_value_and_suffix(Context& ctx, uint64_t id, Rect rect, std::string_view value_text, std::string_view suffix,
                           Widget_Flags flags) {
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    const auto width_of = [&](std::string_view t) { return font ? text_width_font(t, font) : 0; };
    const int32_t space = width_of(" ");
    const int32_t pad = ctx.style.size(Size_Id::Padding_X);
    const bool fitted = font && !(flags & NO_TRUNCATE);
    const int32_t value_w = fitted ? width_of(value_text) : 0;
    if (!suffix.empty() && fitted && value_w + space + width_of(suffix) > rect.w - 2 * pad) suffix = {};
    const int32_t value_pad = fitted && value_w > rect.w - 2 * pad ? std::clamp((rect.w - value_w) / 2, 0, pad) : pad;
    if (ctx.test_state && id != 0) [[unlikely]] {
        std::string shortened;
        Frame_Text mark;
        mark.append("shown=").append(fitted ? truncate_string(font, value_text, rect.w - 2 * value_pad, shortened)
                                            : value_text);
        if (!suffix.empty()) mark.append(" unit=").append(suffix);
        mark_for_tests(ctx, id, mark.view());
    }
    if (value_pad != pad) push_size(ctx, Size_Id::Padding_X, Unit(-value_pad));
    const int32_t w = draw_widget_text_color(ctx, rect, value_text, ctx.style.color(Color_Id::Text), Font_Id::Font, flags);
    if (value_pad != pad) pop_size(ctx);
    if (suffix.empty()) return;
    // The suffix is drawn one Padding_X in from its rect's left edge, like the value.
    int32_t x = rect.x + w + space;
    if (flags & ALIGN_CENTER) x = rect.x + rect.w / 2 - w / 2 + w + space - pad;
    draw_widget_text_color(ctx, {x, rect.y, rect.x + rect.w - x, rect.h}, suffix, ctx.style.color(Color_Id::Text_Dim),
                           Font_Id::Font, flags & ~(ALIGN_CENTER | ALIGN_RIGHT));
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Keeps the user in a box whose text was refused on Return, to say so (the
// error border); Escape, a click elsewhere or Tab still leave it, the
// value as it was.
void reject_entry(Context& ctx, uint64_t id) {
    Text_Edit_State& st = ctx.text_edit_state;
    st.error = true;
    st.id = id;
    st.lasting_text = &st.number_edit_text;
    st.owner = ctx.text_owner;
    ctx.active_id = id;
    ctx.updated_active = true;
}

// Decimal text of a 128-bit integer.
void append_i128(Frame_Text& out, __int128 v) {
    char digits[48];
    int n = 0;
    const bool negative = v < 0;
    unsigned __int128 u = negative ? (unsigned __int128)(-(v + 1)) + 1 : (unsigned __int128)v;
    do {
        digits[n++] = char('0' + int(u % 10));
        u /= 10;
    } while (u != 0);
    if (negative) out.append("-");
    char reversed[48];
    for (int i = 0; i < n; ++i) reversed[i] = digits[n - 1 - i];
    out.append(std::string_view(reversed, size_t(n)));
}

// Focus bookkeeping of a number widget that is not editing: true when Tab
// lands on it (typed entry starts now), else its focus slot is counted.
bool take_tab_focus(Context& ctx, uint64_t id, Rect rect) {
    if (!tab_focus_slot(ctx, id, rect)) return false;
    ctx.text_edit_state.pending_number_edit = id;
    return true;
}

// A text box drawn earlier in this frame took the edit from this entry: the
// typed text went into the shared buffer when that box began, and is
// evaluated here since this entry's own text box will not run again.
bool entry_taken_over(const Context& ctx, uint64_t id) {
    const Text_Edit_State& st = ctx.text_edit_state;
    return st.id != 0 && st.id != id && ctx.last_active_id == id && ctx.active_id != id &&
           st.lasting_text != &st.number_edit_text;
}

// The text typed entry starts from: the number of the format's conversion
// alone, without what the format writes around it ("%" of "%.0f%%": the
// entry reads as a number) and without digit grouping, since a typed ","
// reads as a decimal comma.
void format_entry(Frame_Text& text, const char* format, double value) {
    char plain[32] = "%f";
    for (const char* c = format ? format : ""; *c; ++c) {
        if (*c != '%') continue;
        if (c[1] == '%') {
            ++c;
            continue;
        }
        size_t n = 0;
        plain[n++] = '%';
        for (++c; *c && n + 1 < sizeof plain; ++c) {
            if (*c == '\'') continue;
            plain[n++] = *c;
            if (std::strchr("fFeEgGaA", *c)) break;
        }
        plain[n] = 0;
        if (!std::strchr("fFeEgGaA", plain[n - 1])) std::strcpy(plain, "%f");
        break;
    }
    text.format_number(plain, value);
}

// Whether an entry is being left with the text it began with: no edit, so
// the value stays exactly as it was (not rounded to the format, not held to
// the bounds).
bool entry_untouched(std::string_view text, const char* format, double value) {
    Frame_Text shown;
    format_entry(shown, format, value);
    return text == trim(shown.view());
}

// Starts typed entry when it is pending for `id`: the formatted value in the
// number text, all selected.
void begin_pending_entry(Context& ctx, uint64_t id, std::string_view formatted) {
    Text_Edit_State& st = ctx.text_edit_state;
    if (st.pending_number_edit != id) return;
    // Another number entry shares the buffer: it ends here rather than
    // committing its text into the entry that starts.
    if (st.id != 0 && st.lasting_text == &st.number_edit_text) st.id = 0;
    st.number_edit_text.assign(formatted);
    text_edit_enter(ctx, st, id, st.number_edit_text);
    st.pending_number_edit = 0;
}

}  // namespace

double slider_value_to_t(double v, double min, double max, double e) {
    if (!(max > min) || !std::isfinite(min) || !std::isfinite(max) || !(e > 0)) return 0.0;
    double t;
    if (min >= 0) {
        t = std::pow(std::max(0.0, (v - min) / (max - min)), 1.0 / e);
    } else {
        const double z = -min / (max - min);
        if (v == 0)
            t = z;
        else if (v < 0)
            t = z * (1.0 - std::pow(std::max(0.0, v / min), 1.0 / e));
        else
            t = max > 0 ? z + (1.0 - z) * std::pow(v / max, 1.0 / e) : z;
    }
    return std::isfinite(t) ? t : 0.0;
}

double slider_t_to_value(double t, double min, double max, double e) {
    if (min >= 0) {
        const double s = std::pow(std::max(0.0, t), e);
        return s * max + (1.0 - s) * min;
    }
    const double z = -min / (max - min);
    if (t == z) return 0.0;
    if (t < z) return std::pow(1.0 - t / z, e) * min;
    return std::pow((t - z) / (1.0 - z), e) * max;
}

bool bounds_usable(double min, double max) { return std::isfinite(min) && std::isfinite(max) && min <= max; }

int32_t step_decimals(double min, double max) {
    if (!bounds_usable(min, max) || !(max > min)) return 6;
    // A drag across the bounds takes the same pixels whatever the mapping:
    // a power curve moves finer at one end and coarser at the other, and
    // near its flat end no count of decimals would show a pixel's change.
    // The mean step keeps a parameter's cells alike wherever its value lies.
    const double step = max / drag_pixels - min / drag_pixels;
    if (!(step > 0)) return 6;
    return int32_t(std::clamp(std::ceil(-std::log10(step) - 1e-9), 0.0, 6.0));
}

double clamp_to_bounds(double v, double min, double max, Widget_Flags flags) {
    if (!bounds_usable(min, max) || min == max) return v;
    if (!(flags & NO_MAX_CLAMP)) v = std::min(v, max);
    if (!(flags & NO_MIN_CLAMP)) v = std::max(v, min);
    return v;
}

Number_Entry number_textbox_raw(Context& ctx, uint64_t id, Rect rect, double& value, double min, double max,
                                const char* format, Widget_Flags flags) {
    if (flags & DISABLED) return {};
    Text_Edit_State& st = ctx.text_edit_state;
    if (st.pending_number_edit == id) {
        Frame_Text text;
        format_entry(text, format, value);
        begin_pending_entry(ctx, id, text.view());
    }
    if (entry_taken_over(ctx, id)) {
        const std::string_view text = trim(st.number_edit_text);
        const expr_lang::Parse_Result parsed = expr_lang::parse_string(text);
        if (!parsed.value || entry_untouched(text, format, value)) return {};
        const double old = value;
        value = clamp_to_bounds(*parsed.value, min, max, flags);
        return {false, value != old ? SUBMITTED : Widget_Result(0)};
    }
    if (st.id != id) {
        if (!take_tab_focus(ctx, id, rect)) return {};
        Frame_Text text;
        format_entry(text, format, value);
        begin_pending_entry(ctx, id, text.view());
    }
    // The bound rule applies to what was typed: a value the entry merely
    // shows stays as it is until a typed one replaces it. Escape ends the
    // entry with the value it had; a text that reads as no number (empty,
    // or not an expression) is never a value: refused, the value kept.
    const double old = value;
    Widget_Result r = textbox_raw(ctx, id, rect, st.number_edit_text, {}, flags | NUMERIC);
    if ((r & (SUBMITTED | DEACTIVATED)) && !(r & CANCELLED)) {
        const std::string_view text = trim(st.number_edit_text);
        if (!entry_untouched(text, format, old)) {
            const expr_lang::Parse_Result parsed = expr_lang::parse_string(text);
            if (!parsed.value) {
                if ((r & SUBMITTED) && !(r & DEACTIVATED)) reject_entry(ctx, id);
            } else {
                value = clamp_to_bounds(*parsed.value, min, max, flags);
                if (value != old) r |= SUBMITTED;
            }
        }
    }
    if ((flags & LIVE_UPDATE) && (r & CHANGED)) {
        const expr_lang::Parse_Result parsed = expr_lang::parse_string(trim(st.text));
        if (parsed.value) value = clamp_to_bounds(*parsed.value, min, max, flags);
    } else if (!(flags & LIVE_UPDATE)) {
        r &= Widget_Result(~CHANGED);
    }
    // The text box ran the interaction step for `id` in this frame, also when
    // the entry ended: the caller draws no cell of its own with the same id.
    return {true, r};
}

Widget_Result slider(Context& ctx, std::string_view label, double& value, std::string_view suffix, double min,
                     double max, double exponent, const char* format, Widget_Flags flags) {
    push_id_string(ctx, label);
    const uint64_t id = ctx.id_stack.back();
    const Rect cell = layout_next(ctx, true);
    const uint64_t changed_id = hash_label("#changed", id);
    bool changed = get_state(ctx, changed_id, Basic::of_bool(false)).b;
    double v = value;
    const Number_Entry entry = number_textbox_raw(ctx, id, cell, v, min, max, format, flags);
    if (entry.editing) {
        Widget_Result r = entry.result;
        if (v != value) {
            value = v;
            r |= CHANGED;
        }
        pop_id(ctx);
        return r;
    }
    Io& io = ctx.io;
    Widget_Result result = update_widget(ctx, id, cell, flags);
    const bool draggable = bounds_usable(min, max) && min != max;
    if ((result & HELD) && only_left_down(io)) {
        if (io.mouse_delta[0] != 0 && draggable) {
            const double span = only_shift(io) ? fine_drag_pixels : drag_pixels;
            const double t = std::clamp(slider_value_to_t(v, min, max, exponent) + io.mouse_delta[0] / span, 0.0, 1.0);
            v = std::clamp(slider_t_to_value(t, min, max, exponent), min, max);
        }
        pin_pointer(ctx);
    }
    if ((result & LEFT_CLICK) && !changed) {
        ctx.active_id = id;
        ctx.updated_active = true;
        ctx.text_edit_state.pending_number_edit = id;
    }
    // After a change only: a stored value outside the bounds is shown as it
    // is, never rewritten by being looked at.
    if (v != value) {
        value = clamp_to_bounds(v, min, max, flags);
        result |= CHANGED;
        changed = true;
    }
    if (result & DEACTIVATED) changed = false;

    const bool rounded = !(flags & SQUARE);
    if (rounded) push_clip_rect(ctx, cell, true, flags);
    draw_rect(ctx, cell, ctx.style.color(Color_Id::Widget));
    // A value outside unclamped bounds (or not a number) fills the track to
    // its end (or not at all); the width must stay a representable int.
    const double t = slider_value_to_t(value, min, max, exponent);
    const double fill = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    draw_rect(ctx, {cell.x, cell.y, int32_t(fill * cell.w), cell.h}, ctx.style.color(Color_Id::Widget_Highlight));
    Frame_Text text;
    format_shown(ctx, text, format, value, cell, suffix, step_decimals(min, max));
    draw_value_and_suffix(ctx, id, cell, text.view(), suffix, flags);
    if (rounded) pop_clip(ctx);
    draw_widget_highlight(ctx, id, cell, flags);
    set_state(ctx, changed_id, Basic::of_bool(changed));
    pop_id(ctx);
    return result;
}

void drag_number(Context& ctx, std::string_view label, double& value, std::string_view suffix, double min, double max,
                 double step) {
    const uint64_t id = get_id_string(ctx, label);
    const Rect cell = layout_next(ctx, true);
    if (number_textbox_raw(ctx, id, cell, value, min, max, "%f", 0).editing) return;
    Io& io = ctx.io;
    const Widget_Result r = update_widget(ctx, id, cell, 0);
    if ((r & ACTIVATED) && io.mouse_pressed.has(Mouse_Button::Left) &&
        (io.modifiers.has(Modifier_Key::Ctrl) || io.click_count == 2))
        ctx.text_edit_state.pending_number_edit = id;
    if (r & HELD) {
        const double s = step == 0 ? 1.0 : step;
        double v = value + io.mouse_delta[0] * s;
        if (min != max) {
            if (bounds_usable(min, max)) v = std::clamp(v, min, max);
            else v = value;
        }
        value = v;
        pin_pointer(ctx);
    }
    draw_rect_rounded(ctx, cell, ctx.style.color(Color_Id::Widget), ctx.style.size(Size_Id::Corner_Radius),
                      qui_renderer::All_Corners);
    Frame_Text text;
    const double s = step == 0 ? 1.0 : std::fabs(step);
    const int32_t decimals = std::isfinite(s) ? int32_t(std::clamp(std::ceil(-std::log10(s) - 1e-9), 0.0, 6.0)) : 6;
    format_shown(ctx, text, step_format.data(), value, cell, suffix, decimals);
    draw_value_and_suffix(ctx, id, cell, text.view(), suffix, 0);
    draw_widget_highlight(ctx, id, cell, 0);
}

Widget_Result number_box_f64(Context& ctx, std::string_view label, double& value, std::string_view suffix, double min,
                             double max, const char* format, Widget_Flags flags) {
    const uint64_t id = get_id_string(ctx, label);
    const Rect cell = layout_next(ctx, true);
    const double old = value;
    double v = value;
    Widget_Result result;
    const Number_Entry entry = number_textbox_raw(ctx, id, cell, v, min, max, format, flags);
    if (entry.editing) {
        result = entry.result;
    } else {
        result = update_widget(ctx, id, cell, 0);
        if (ctx.hover_id == id && !(flags & DISABLED)) ctx.io.mouse_cursor = Mouse_Cursor::I_Beam;
        if (result & ACTIVATED) ctx.text_edit_state.pending_number_edit = id;
        if (!(flags & NO_BACKGROUND)) draw_widget_background(ctx, cell, ctx.style.color(Color_Id::Widget), flags);
        Frame_Text text;
        text.format_number(format, v);
        ungroup_when_too_wide(ctx, text, format, v, cell);
        draw_value_and_suffix(ctx, id, cell, text.view(), suffix, flags);
    }
    v = clamp_to_bounds(v, min, max, flags);
    if (v != old) result |= SUBMITTED | CHANGED;
    value = v;
    return result;
}

namespace {

// The texts of a range slider: on the left the low value, the suffix and
// "min"; on the right "max", the high value and the suffix, ending two
// paddings before the cell's edge and starting at least 1.5 paddings after
// the left texts. Where they do not fit, "%f" values lose decimals, then
// both words go, then the right texts are left out: no text is cut through.
void range_slider_texts(Context& ctx, Rect cell, const std::array<double, 2>& values, std::string_view suffix,
                        const char* format, int32_t decimals, Widget_Flags text_flags) {
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    const int32_t pad = ctx.style.size(Size_Id::Padding_X);
    const auto width = [&](std::string_view t) { return font ? text_width_font(t, font) : 0; };
    const bool adjustable = format && std::string_view(format) == step_format;
    Frame_Text lo_text, hi_text, lo_suffix, hi_prefix, hi_suffix;
    const int32_t right_end = cell.x + cell.w - 2 * pad;
    int32_t right_start = 0, left_end = 0;
    for (int32_t d = adjustable ? std::clamp(decimals, 0, 6) : 0, words = 1;;) {
        const char* f = adjustable ? decimals_format(d) : format;
        lo_text.clear();
        hi_text.clear();
        lo_text.format_number(f, values[0]);
        hi_text.format_number(f, values[1]);
        lo_suffix.clear();
        hi_prefix.clear();
        hi_suffix.clear();
        lo_suffix.append(suffix);
        if (words) {
            lo_suffix.append(suffix.empty() ? "min" : " min");
            hi_prefix.append("max ");
        }
        if (!suffix.empty()) hi_suffix.append(" ").append(suffix);
        left_end = cell.x + pad + width(lo_text.view()) + width(" ") + width(lo_suffix.view());
        right_start = right_end - (width(hi_prefix.view()) + width(hi_text.view()) + width(hi_suffix.view()));
        if (right_start >= left_end + pad * 3 / 2) break;
        if (d > 0) {
            --d;
        } else if (words) {
            words = 0;
            d = adjustable ? std::clamp(decimals, 0, 6) : 0;
        } else {
            right_start = INT32_MAX;  // no room: the right texts are left out
            break;
        }
    }
    draw_value_and_suffix(ctx, 0, cell, lo_text.view(), lo_suffix.view(), text_flags & ~(ALIGN_CENTER | ALIGN_RIGHT));
    if (!font || right_start == INT32_MAX) return;
    push_size(ctx, Size_Id::Padding_X, Unit(0));
    int32_t x = right_start;
    const auto part = [&](std::string_view t, Color_Id c) {
        const int32_t w = width(t);
        draw_widget_text_color(ctx, {x, cell.y, w + 1, cell.h}, t, ctx.style.color(c), Font_Id::Font,
                               (text_flags & ~(ALIGN_CENTER | ALIGN_RIGHT)) | NO_TRUNCATE);
        x += w;
    };
    part(hi_prefix.view(), Color_Id::Text_Dim);
    part(hi_text.view(), Color_Id::Text);
    part(hi_suffix.view(), Color_Id::Text_Dim);
    pop_size(ctx);
}

}  // namespace

void range_handle(Context& ctx, uint64_t id, Rect track, Rect range_rect, std::array<double, 2>& values, int index) {
    const uint64_t mode_id = hash_label("#drag_mode", id_seed(ctx));
    const uint64_t mid_id = hash_label("#mid_value", id_seed(ctx));
    const int32_t w = std::max(1, int32_t(std::lround(16 * ctx.style.scale)));
    const int32_t h = std::max(1, int32_t(std::lround(22 * ctx.style.scale)));
    const int32_t inset = int32_t(std::lround(4 * ctx.style.scale));
    const int32_t x = index == 0 ? range_rect.x + inset - w : range_rect.x + range_rect.w - inset;
    const Rect handle{x, range_rect.y + range_rect.h - h / 2, w, h};
    Io& io = ctx.io;
    // Ends from values outside the limits sit at the track's ends.
    for (double& v : values) v = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
    if (values[0] > values[1]) values[0] = values[1];
    const Widget_Result r = update_widget(ctx, id, handle, 0);
    if (r & ACTIVATED) {
        io.active_in_value[0] = values[size_t(index)];
        set_state(ctx, mode_id, Basic::of_i64(io.modifiers == Modifiers{Modifier_Key::Ctrl} ? 1 : 0));
        set_state(ctx, mid_id, Basic::of_f64((values[0] + values[1]) * 0.5));
    }
    if ((r & HELD) && only_left_down(io) && (io.mouse_delta[0] != 0 || io.mouse_delta[1] != 0) && track.w > 0) {
        double& mine = values[size_t(index)];
        mine = double(io.mouse_pos[0] - io.mouse_pressed_pos[0]) / track.w + io.active_in_value[0];
        if (get_state(ctx, mode_id, Basic::of_i64(0)).i == 1) {
            const double mid = get_state(ctx, mid_id, Basic::of_f64(0.5)).f;
            values[size_t(1 - index)] = std::clamp(2 * mid - mine, 0.0, 1.0);
            if (values[0] > values[1]) values[0] = values[1] = mid;
        }
        if (index == 1)
            values[1] = std::clamp(values[1], values[0], 1.0);
        else
            values[0] = std::clamp(values[0], 0.0, values[1]);
    }
    // Tinted with the accent whichever colour names the handle icons use.
    const qui_renderer::Color accent = ctx.style.color(Color_Id::Accent);
    for (Color_Id c : {Color_Id::Text, Color_Id::Icon1, Color_Id::Icon2}) push_color(ctx, c, accent);
    draw_widget_icon(ctx, id, handle, index == 0 ? "range_handle_left" : "range_handle_right", 0);
    for (int i = 0; i < 3; ++i) pop_color(ctx);
}

Widget_Result range_slider(Context& ctx, std::string_view label, std::array<double, 2>& values,
                           std::string_view suffix, double min, double max, double exponent, const char* format,
                           Widget_Flags flags) {
    push_id_string(ctx, label);
    const uint64_t id = ctx.id_stack.back();
    const bool usable = bounds_usable(min, max) && min != max;
    const auto t_of = [&](double v) { return std::clamp(slider_value_to_t(v, min, max, exponent), 0.0, 1.0); };
    std::array<double, 2> start_t = {t_of(values[0]), t_of(values[1])};
    if (start_t[0] > start_t[1]) start_t[0] = start_t[1];
    std::array<double, 2> t = start_t;
    const Rect cell = layout_next(ctx, true);
    Widget_Result result = update_widget(ctx, id, cell, flags);
    const int32_t divider = ctx.style.size(Size_Id::Divider);
    const Rect left{cell.x, cell.y, cell.w / 2, cell.h};
    const Rect right{cell.x + cell.w / 2 + divider, cell.y, cell.w - cell.w / 2 - divider, cell.h};
    const uint64_t min_id = hash_label("#text-edit-min", id), max_id = hash_label("#text-edit-max", id);
    const uint64_t active_state = hash_label("#text-edit-active", id);
    bool text_active = get_state(ctx, active_state, Basic::of_bool(false)).b;
    Panel* panel = ctx.panel_stack.empty() ? nullptr : ctx.panel_stack.back();
    const bool focus_pending = panel && panel->pending_focus != 0;
    const bool edit_mode = ctx.active_id == min_id || ctx.active_id == max_id || (focus_pending && text_active);
    Io& io = ctx.io;
    Text_Edit_State& st = ctx.text_edit_state;

    if (!edit_mode) {
        text_active = false;
        if (panel) {
            if (panel->pending_focus == panel->focus_counter || panel->pending_focus == panel->focus_counter + 1)
                text_active = true;
            panel->focus_counter += 2;
        }
        if ((result & LEFT_CLICK) && io.mouse_drag_protection && usable) {
            const uint64_t target = io.mouse_pos[0] < left.x + left.w ? min_id : max_id;
            ctx.active_id = target;
            ctx.updated_active = true;
            st.pending_number_edit = target;
        }
        if ((result & HELD) && only_left_down(io) && io.mouse_delta[0] != 0 && usable && !(t[0] <= 0 && t[1] >= 1)) {
            const double d = io.mouse_delta[0] / (only_shift(io) ? fine_drag_pixels : drag_pixels);
            t[0] += d, t[1] += d;
            if (t[0] < 0) t[1] -= t[0], t[0] = 0;
            if (t[1] > 1) t[0] -= t[1] - 1, t[1] = 1;
            t[0] = std::max(t[0], 0.0);
            t[1] = std::min(t[1], 1.0);
        }
        push_clip_rect(ctx, cell, true, 0);
        draw_rect(ctx, cell, ctx.style.color(Color_Id::Widget));
        const int32_t x0 = int32_t(std::lround(t[0] * cell.w)), x1 = int32_t(std::lround(t[1] * cell.w));
        const Rect fill{cell.x + x0, cell.y, std::max(x1 - x0, divider), cell.h};
        draw_rect(ctx, fill, ctx.style.color(Color_Id::Widget_Highlight));
        pop_clip(ctx);
        draw_widget_highlight(ctx, id, cell, 0);
        if (ctx.active_id == id && !io.use_mouse_compatibility_mode) io.mouse_cursor = Mouse_Cursor::None;
        if ((result & DEACTIVATED) && !io.mouse_drag_protection && io.set_mouse_pos) {
            const std::array<int32_t, 2> to{fill.x + fill.w / 2, io.mouse_pos[1]};
            if (io.set_mouse_pos(io.udata, to)) io.mouse_pos = to;
        }

        const Widget_Flags text_flags = flags & 0xFF;
        range_slider_texts(ctx, cell, values, suffix, format, step_decimals(min, max), text_flags);

        const Rect range_rect = fill;
        range_handle(ctx, hash_label("#left_handle", id), cell, range_rect, t, 0);
        range_handle(ctx, hash_label("#right_handle", id), cell, range_rect, t, 1);
        if (usable) {
            const double lo = slider_t_to_value(t[0], min, max, exponent);
            const double hi = slider_t_to_value(t[1], min, max, exponent);
            const uint64_t lh = hash_label("#left_handle", id), rh = hash_label("#right_handle", id);
            if (ctx.active_id == lh || ctx.active_id == rh) {
                ctx.last_id = id;
                ctx.last_rect = fill;
                push_size(ctx, Size_Id::Spacing_X, Unit(0));
                push_size(ctx, Size_Id::Padding_X, Unit(0));
                Frame_Text tip;
                tip.append("Range: ").format_number(format, hi - lo);
                if (!suffix.empty()) tip.append(" ").append(suffix);
                tooltip_text(ctx, tip.view(), {}, true, false);
                pop_size(ctx, 2);
            }
            if (t != start_t) {
                values = {lo, hi};
                result |= CHANGED;
            }
        }
        ctx.last_id = id;
        ctx.last_rect = cell;
    } else {
        push_color(ctx, Color_Id::Widget, ctx.style.color(Color_Id::Textbox_Background));
        layout_push_next(ctx, right);
        layout_push_next(ctx, left);
        result |= number_box_f64(ctx, "#text-edit-min", values[0], {}, min, max, format, flags | ROUND_LEFT);
        result |= number_box_f64(ctx, "#text-edit-max", values[1], {}, min, max, format, flags | ROUND_RIGHT);
        if (values[0] > values[1]) std::swap(values[0], values[1]);
        pop_color(ctx);
        text_active = true;
        ctx.last_id = id;
        ctx.last_rect = cell;
    }
    set_state(ctx, active_state, Basic::of_bool(text_active));
    pop_id(ctx);
    return result;
}

Parsed_Integer parse_integer_text(std::string_view s) {
    const std::optional<__int128> v = qts::parse_integer_literal_i128(s);
    return v ? Parsed_Integer{*v, true} : Parsed_Integer{};
}

Widget_Result number_box_raw(Context& ctx, std::string_view label, __int128& value, __int128 min, __int128 max,
                             std::string_view suffix, Parse_Integer_Proc parse, Widget_Flags flags) {
    const uint64_t id = get_id_string(ctx, label);
    const Rect cell = layout_next(ctx, true);
    Text_Edit_State& st = ctx.text_edit_state;
    const __int128 entry_value = value;
    const auto clamp = [&](__int128 v) {
        if (min == max || min > max) return v;
        if (!(flags & NO_MAX_CLAMP) && v > max) v = max;
        if (!(flags & NO_MIN_CLAMP) && v < min) v = min;
        return v;
    };
    Widget_Result result = 0;
    bool editing = false;
    if (!(flags & DISABLED) && entry_taken_over(ctx, id)) {
        const Parsed_Integer p = parse(trim(st.number_edit_text));
        if (p.ok) value = clamp(p.value);
    }
    if (!(flags & DISABLED)) {
        Frame_Text formatted;
        append_i128(formatted, value);
        begin_pending_entry(ctx, id, formatted.view());
        editing = st.id == id || take_tab_focus(ctx, id, cell);
        if (editing) begin_pending_entry(ctx, id, formatted.view());
    }
    if (editing) {
        result = textbox_raw(ctx, id, cell, st.number_edit_text, {}, flags | NUMERIC);
        // As with numbers: Escape keeps the value, an unreadable text is refused.
        if ((result & (SUBMITTED | DEACTIVATED)) && !(result & CANCELLED)) {
            const Parsed_Integer p = parse(trim(st.number_edit_text));
            if (!p.ok) {
                if ((result & SUBMITTED) && !(result & DEACTIVATED)) reject_entry(ctx, id);
            } else {
                if (p.value != value) result |= SUBMITTED;
                value = p.value;
            }
        }
        if ((flags & LIVE_UPDATE) && (result & CHANGED)) {
            const Parsed_Integer p = parse(trim(st.text));
            if (p.ok) value = p.value;
        } else if (!(flags & LIVE_UPDATE)) {
            result &= Widget_Result(~CHANGED);
        }
        value = clamp(value);
        // The frame the typed value lands is a change to the caller too.
        if (value != entry_value) result |= SUBMITTED | CHANGED;
        if (ctx.active_id == id || (result & SUBMITTED)) return result;
    }
    // When editing ended unchanged this frame the text box already ran the
    // interaction step for this id; the display only draws.
    const Widget_Result r = editing ? Widget_Result(0) : update_widget(ctx, id, cell, 0);
    result |= r;
    if (ctx.hover_id == id && !(flags & DISABLED)) ctx.io.mouse_cursor = Mouse_Cursor::I_Beam;
    if (r & ACTIVATED) st.pending_number_edit = id;
    if (!(flags & NO_BACKGROUND)) draw_widget_background(ctx, cell, ctx.style.color(Color_Id::Widget), flags);
    Frame_Text text;
    append_i128(text, value);
    // The value shown, for a test that waits for it.
    if (ctx.test_state) [[unlikely]] {
        Frame_Text mark;
        mark.append("value=").append(text.view());
        mark_for_tests(ctx, id, mark.view());
    }
    draw_value_and_suffix(ctx, id, cell, text.view(), suffix, flags);
    if (value != entry_value) result |= SUBMITTED | CHANGED;
    value = clamp(value);
    return result;
}

Widget_Result scale_selector(Context& ctx, std::string_view label, double& value, double min, double max) {
    struct Step {
        double threshold, step;
    };
    static constexpr Step steps[] = {{200, 50}, {100, 25}, {10, 10}, {1, 1}, {0.1, 0.1}, {0.01, 0.01}, {0.001, 0.005}};
    layout_begin_column(ctx, Unit(0), Unit(0));
    push_clip_rect(ctx, current_layout(ctx).body, true, SQUARE);
    push_size(ctx, Size_Id::Spacing_X, Unit(1));
    const Unit widths[] = {Unit(22), Unit(0), Unit(22)};
    const Unit heights[] = {Unit(0)};
    layout(ctx, widths, heights, true);
    push_id_string(ctx, label);
    const double entry = value;
    const Widget_Flags step_flags = ALIGN_CENTER | SQUARE | HAND_CURSOR;
    if (button(ctx, "##minus", "step_minus", step_flags) & SUBMITTED) {
        for (const Step& s : steps)
            if (s.threshold < value) {
                value -= s.step;
                break;
            }
    }
    push_color(ctx, Color_Id::Background, ctx.style.color(Color_Id::Widget));
    number_box_f64(ctx, "Scaling Factor", value, {}, min, max, "%.0f%%", ALIGN_CENTER | SQUARE);
    pop_color(ctx);
    if (button(ctx, "##plus", "step_plus", step_flags) & SUBMITTED) {
        for (const Step& s : steps)
            if (s.threshold <= value) {
                value += s.step;
                break;
            }
    }
    if (bounds_usable(min, max)) value = std::min(std::max(value, min), max);
    pop_id(ctx);
    pop_size(ctx);
    pop_clip(ctx);
    layout_end_column(ctx);
    return value != entry ? Widget_Result(SUBMITTED | CHANGED) : Widget_Result(0);
}

}  // namespace qui
