/*
 * Draws text boxes and runs the edit of the one that holds the keyboard. The context has a single
 * Text_Edit_State for its boxes: st.id names the box whose text it holds and active_id the box
 * with the keyboard, and a call starts or commits an edit where the two disagree. During an edit,
 * typing changes st.text; the caller's string gets it at commit, or at each change with
 * LIVE_UPDATE. Within a frame, keys and text are applied first, then lines are laid out, then the
 * mouse sets the selection, and drawing comes last.
 */
#include "qui/widgets/textbox.hpp"

#include "qts/log.hpp"
#include "qui/cut_text.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/font.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/format.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/tooltips.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdlib>

namespace qui {

using qui_renderer::Color;

namespace {

// 64-bit FNV-1a over the bytes. textbox_raw hashes the edited text before and after the frame's
// input, which shows a change without keeping a copy.
uint64_t fnv1a(std::string_view s) {
    uint64_t h = fnv1a64_offset_basis;
    for (char c : s) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    return h;
}

// Encodes one code point as one to four bytes; values from 0x110000 up append nothing. U+00E9
// takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x110000) {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Padding_X pushed as its current value or as `px` unscaled pixels.
void push_padding_px(Context& ctx, int32_t px) { push_size(ctx, Size_Id::Padding_X, px > 0 ? Unit(-px) : Unit(0)); }

int32_t width_of(const qui_renderer::Font* font, std::string_view s) { return font ? text_width_font(s, font) : 0; }

// `x` counts from the left edge of the line and the result from its first byte, so callers add the
// line's start. Without a font it is 0.
int64_t index_at(qui_renderer::Font* font, std::string_view line, int32_t x) {
    return font ? int64_t(qui_renderer::string_byte_index_at_offset(*font, line, float(x))) : 0;
}

// Half-open: a caret at `end` belongs to the next line, except on the last one.
struct Line {
    int64_t start, end;  // byte offsets into the text
};

// The lines of the display text: word-wrapped for MULTILINE boxes, else one.
void text_lines(const qui_renderer::Font* font, std::string_view display, int32_t width, bool multiline,
                std::vector<Line>& out, std::vector<std::string_view>& wrapped) {
    out.clear();
    if (multiline && font) {
        format_to_lines(font, display, width, wrapped);
        for (std::string_view l : wrapped) {
            // The offset is a pointer difference, so the wrapped views must point into `display`
            // itself, not into a copy.
            const int64_t start = l.data() - display.data();
            out.push_back({start, start + int64_t(l.size())});
        }
        // A text ending in a line feed has an empty last line for the caret.
        if (!display.empty() && display.back() == '\n')
            out.push_back({int64_t(display.size()), int64_t(display.size())});
    }
    // There is at least one line, even for an empty text or without a font, so the caret has a
    // line to stand on.
    if (out.empty()) out.push_back({0, int64_t(display.size())});
}

// For drawing only: the offsets in Line still count the trimmed bytes, so the caret can stand
// among trailing spaces.
std::string_view trim_trailing(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// Editing ends in a frame the box is drawn: the text goes into the string
// it is handed now.
void commit(Text_Edit_State& st, std::string& text) {
    // With the id cleared, later `st.id == id` tests in the same call fail and nothing is
    // committed twice. st.text stays as it is, because the rest of the frame still draws from it.
    // active_id is left to the caller.
    st.id = 0;
    text_edit_write(st, text);
    st.lasting_text = nullptr;
    st.owner = {};
}

// For a few seconds after an insertion was cut at the box's limit: the
// border flashes the error colour and a note under the box says why.
void textbox_limit_message(Context& ctx, Text_Edit_State& st, uint64_t id, Rect rect) {
    // A negative limit_time means there is no cut to report.
    if (st.limit_time < 0) return;
    const double since = ctx.current_time - st.limit_time;
    if (since < 0 || since >= textbox_limit_message_seconds) return;
    // The difference is exactly 0 only while the clock still shows the time of the cut, which
    // keeps the log from repeating for as long as the note is up.
    if (since == 0) qts::log_info("Text box input cut at its limit of {} bytes", st.max_bytes);
    char message[96];
    std::snprintf(message, sizeof message, "This box holds at most %lld bytes: the rest was left out",
                  static_cast<long long>(st.max_bytes));
    ctx.last_id = id;
    ctx.last_rect = rect;
    tooltip_text(ctx, message, "attention", true, false);
}

}  // namespace

void textbox_draw_placeholder_text(Context& ctx, Rect rect, std::string_view placeholder, Widget_Flags flags) {
    // In a tall box the placeholder takes the height of one line at the top, where the first typed
    // line will appear.
    if (flags & MULTILINE) rect.h = line_box_height(ctx, Font_Id::Font) + 2 * ctx.style.size(Size_Id::Padding_Y);
    // A placeholder is a word or two saying what the box is for: cut short
    // ("S...") it says nothing, so it is shown whole or left out (and then
    // read in a tooltip).
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    if (font && !(flags & NO_TRUNCATE) && !placeholder.empty() &&
        text_width_font(placeholder, font) > rect.w - 2 * ctx.style.size(Size_Id::Padding_X)) {
        note_text(ctx, rect, {}, placeholder);
        return;
    }
    draw_widget_text_color(ctx, rect, placeholder, ctx.style.color(Color_Id::Text_Dim), Font_Id::Font, flags);
}

// Each icon fills a square as wide as the box is high. textbox_raw takes the same squares off its
// text area, so a change of size here must be made there too.
void textbox_draw_icons(Context& ctx, Rect rect, bool clear_hovered, Widget_Flags flags) {
    const int32_t s = rect.h;
    if (flags & SEARCH_ICON)
        draw_widget_icon_color(ctx, {rect.x, rect.y, s, s}, "search", ctx.style.color(Color_Id::Text_Dim));
    if (flags & CLEAR_BUTTON)
        draw_widget_icon_color(ctx, {rect.x + rect.w - s, rect.y, s, s}, "close_comment_small",
                               ctx.style.color(clear_hovered ? Color_Id::Text : Color_Id::Text_Dim));
}

// Adds `delta` at the decimal place of the last digit in the selection, or of the digit after the
// caret. In "123" with the caret before the 2, the range grows left to "12", becomes "13", and the
// text reads "133". The selection is left around the number so that the next step hits the same
// place.
void textbox_add_number(Text_Edit_State& state, double delta) {
    std::string& t = state.text;
    int64_t d = std::min(state.selection[0], state.selection[1]);
    int64_t p = std::max(state.selection[0], state.selection[1]);
    d = std::clamp<int64_t>(d, 0, int64_t(t.size()));
    p = std::clamp<int64_t>(p, 0, int64_t(t.size()));
    // Without a selection, the character after the caret becomes the place to step. At the end of
    // the text there is none, so a 0 is appended: an empty text steps up to "1" and "1.2" to
    // "1.21".
    if (d == p) {
        if (p == int64_t(t.size())) {
            text_edit_check_undo(state);
            t += '0';
        }
        state.selection[0] += 1;
        d = std::min(state.selection[0], state.selection[1]);
        p = std::max(state.selection[0], state.selection[1]);
    }
    const auto numeric = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.'; };
    while (d > 0 && numeric(t[size_t(d - 1)])) {
        // Walking left over the point scales the step to the last digit's place. For "1.25" with
        // the caret before the 5, p is 4 and d is 1 at the point, so delta is divided by 10^2 and
        // the result is "1.26".
        if (t[size_t(d)] == '.') delta /= std::pow(10.0, double(p - d - 1));
        --d;
    }
    // A point at the end of the range is left out: with the caret before the point of "1.25", the
    // range is "1" and the text becomes "2.25".
    if (p > d && t[size_t(p - 1)] == '.') --p;
    const std::string_view range = std::string_view(t).substr(size_t(d), size_t(p - d));
    const size_t point = range.find('.');
    const int64_t decimals = point == std::string_view::npos ? 0 : int64_t(range.size() - point - 1);
    double value = 0;
    const auto [end, ec] = std::from_chars(range.data(), range.data() + range.size(), value);
    // The whole range must parse as one number. "1-2" stops after the 1, so no step is made.
    if (range.empty() || ec != std::errc() || end != range.data() + range.size()) return;
    char fmt[16];
    // As many decimals are printed as the range had, so "1.50" does not shrink to "1.5".
    std::snprintf(fmt, sizeof fmt, "%%.%df", int(std::min<int64_t>(decimals, 40)));
    char number[128];
    const int n = std::snprintf(number, sizeof number, fmt, value + delta);
    if (n <= 0 || size_t(n) >= sizeof number) return;
    text_edit_check_undo(state);
    t.replace(size_t(d), size_t(p - d), number, size_t(n));
    const int64_t change = int64_t(n) - (p - d);
    // Only the far end of the selection moves with the length. "9" selected as {1, 0} becomes "10"
    // with {2, 0}, and the next step again changes the units.
    int64_t& larger = state.selection[0] >= state.selection[1] ? state.selection[0] : state.selection[1];
    larger += change;
    state.selection[0] = std::clamp<int64_t>(state.selection[0], 0, int64_t(t.size()));
    state.selection[1] = std::clamp<int64_t>(state.selection[1], 0, int64_t(t.size()));
}

Widget_Result textbox(Context& ctx, std::string& text, std::string_view placeholder, Widget_Flags flags,
                      int64_t max_bytes) {
    // The id comes from the string's address, so the string must stay at that address between
    // frames for its edit to go on.
    const uint64_t id = get_id_ptr(ctx, &text);
    const Rect cell = layout_next(ctx, true);
    return textbox_raw(ctx, id, cell, text, placeholder, flags, max_bytes);
}

// The box at `rect` under a given id; returns the flags of what happened in this call. The padding
// pushed on the way must be popped before each return, and the AUTO_HEIGHT step may replace `rect`
// by a taller one, so code that needs the final size belongs after it.
Widget_Result textbox_raw(Context& ctx, uint64_t id, Rect rect, std::string& text, std::string_view placeholder,
                          Widget_Flags flags, int64_t max_bytes) {
    Io& io = ctx.io;
    Text_Edit_State& st = ctx.text_edit_state;
    // An edit another box took the keyboard from earlier in this frame goes
    // into the string this box is handed now.
    text_edit_take_leaving(ctx, id, text);
    // The edit of this id began for another owner's string (the id came back
    // for a new one: a node freed and another made at its address, a new
    // document): it ends as if the box were gone, and the keyboard with it.
    if (st.id == id && st.owner != ctx.text_owner) {
        text_edit_finish(ctx);
        if (ctx.active_id == id) ctx.active_id = 0;
    }
    if (max_bytes <= 0) max_bytes = (flags & MULTILINE) ? multiline_textbox_max_bytes : textbox_max_bytes;
    flags |= KEEP_FOCUS | ESCAPE_RELEASES;
    // During an edit st.text is the current text, while `text` may still hold the one from before.
    if ((st.id == id ? st.text : text).empty()) flags &= ~CLEAR_BUTTON;
    if (ctx.hover_id == id && !(flags & DISABLED)) io.mouse_cursor = Mouse_Cursor::I_Beam;
    Widget_Result result = 0;
    qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    const int32_t pad_x = ctx.style.size(Size_Id::Padding_X);
    const int32_t pad_y = ctx.style.size(Size_Id::Padding_Y);
    const int32_t line_h = line_box_height(ctx, Font_Id::Font);
    const bool multiline = (flags & MULTILINE) != 0;

    // Dropped files.
    if (ctx.hover_id == id && !io.dropped_files.empty()) {
        // A single-line box takes the first path only; a multi-line box gets one path per line.
        std::string paths = io.dropped_files.front();
        if (multiline)
            for (size_t i = 1; i < io.dropped_files.size(); ++i) paths.append("\n").append(io.dropped_files[i]);
        if (ctx.active_id == id && st.id == id) {
            // Set here as well as in the editing branch below, because this insertion runs before
            // that branch is reached.
            st.max_bytes = max_bytes;
            text_edit_input_text_string(st, paths);
        } else {
            // The paths replace the text: held to the limit like typing.
            if (int64_t(paths.size()) > max_bytes) {
                paths.resize(utf8_prefix(paths, size_t(max_bytes)).size());
                qts::log_info("Dropped file paths cut at the text box's limit of {} bytes", max_bytes);
            }
            text = std::move(paths);
            // No edit is running that could report this change later, so it is reported as
            // submitted at once.
            result |= SUBMITTED | CHANGED;
        }
    }

    if ((flags & AUTO_HEIGHT) && font) {
        // Measures the text that will be shown, then asks the layout for a taller cell if it does
        // not fit. Three lines of 20 with a padding of 5 need 70. The rectangle never shrinks
        // here. wrapped_lines is scratch space that the drawing below fills again.
        const std::string_view current = (ctx.active_id == id && st.id == id) ? std::string_view(st.text) : text;
        format_to_lines(font, current, rect.w - 2 * pad_x, ctx.wrapped_lines);
        const int64_t lines = int64_t(ctx.wrapped_lines.size());
        const int32_t needed = int32_t(std::max<int64_t>(1, lines)) * line_h + 2 * pad_y;
        if (rect.h < needed) {
            layout_push_next(ctx, {rect.x, rect.y, rect.w, needed});
            rect = layout_next(ctx, true);
        }
    }

    // A box whose id comes from its string's address is known by its placeholder.
    if (ctx.test_state && !placeholder.empty() && !ctx.test_state->names.contains(id) &&
        !ctx.test_state->labels.contains(id)) [[unlikely]]
        name_for_tests(ctx, id, placeholder);
    // Escape that reaches the edit ends it (update_widget lets go): the
    // result says so, and a value entry keeps the value it had before.
    const bool escaped = ctx.active_id == id && st.id == id && edit_key(ctx, id, Key::Escape);
    result |= update_widget(ctx, id, rect, flags);

    // Having the keyboard without the edit starts one; having the edit without the keyboard ends
    // it. Escape takes the second path too: the text is still written, and CANCELLED tells the
    // caller how it ended.
    if (ctx.active_id == id && st.id != id) {
        text_edit_enter(ctx, st, id, text);
    } else if (ctx.active_id != id && st.id == id) {
        commit(st, text);
        if (escaped) result |= CANCELLED;
    }

    Rect area = rect;
    if (flags & SEARCH_ICON) {
        area.x += rect.h;
        area.w -= rect.h;
        // The icon's square already keeps the text off the left edge, so no padding is added to
        // it.
        push_padding_px(ctx, 0);
    } else {
        push_padding_px(ctx, pad_x);
    }
    const int32_t text_pad = ctx.style.size(Size_Id::Padding_X);
    if (flags & CLEAR_BUTTON) area.w -= rect.h;
    // area.x + area.w is the left edge of the clear icon, since its square has just been taken off
    // the area.
    const bool clear_hovered = (flags & CLEAR_BUTTON) && ctx.hover_id == id && io.mouse_pos[0] >= area.x + area.w;
    if (clear_hovered) io.mouse_cursor = Mouse_Cursor::Hand;
    const int32_t caret_w = unit_to_i32(ctx, Unit(2));

    if (ctx.active_id == id && st.id == id) {
        // The next frame's keys: what types or edits text is this box's,
        // a command's stroke goes past it (key_routing.hpp).
        claim_keyboard(ctx, id, Keyboard_Use::Text, flags);
        st.max_bytes = max_bytes;
        // Taken before the clear button and the keys act, so that both count as changes.
        const uint64_t start_hash = fnv1a(st.text);
        const std::array<int64_t, 2> start_selection = st.selection;
        if (clear_hovered && io.mouse_pressed.has(Mouse_Button::Left)) {
            text_edit_check_undo(st);
            st.text.clear();
            st.selection = {0, 0};
            // active_id is 0 while st.id still names this box, so the nested call commits the
            // emptied text and draws the box as not edited. The padding is popped first because
            // that call pushes its own.
            if (result & ACTIVATED) {
                // The press that activated the box only empties it.
                ctx.active_id = 0;
                pop_size(ctx);
                return textbox_raw(ctx, id, rect, text, placeholder, flags | DISABLED);
            }
        }
        const auto type_runes = [&](std::u32string_view runes) {
            // Inserting an empty string would still replace the selection, so a frame without text
            // must not get that far.
            if (runes.empty()) return;
            std::string typed;
            for (char32_t c : runes) append_utf8(typed, c);
            text_edit_input_text_string(st, typed);
        };
        const auto step_number = [&](Key key) {
            if (!(flags & NUMERIC)) return;
            if (key == Key::Up) textbox_add_number(st, 1.0);
            if (key == Key::Down) textbox_add_number(st, -1.0);
        };
        if (!io.input_events.empty()) {
            // Keys and text in the order they came, each once: ten Backspaces
            // in one slow frame delete ten characters.
            const std::u32string_view all = io.text;
            for (const Input_Event& e : io.input_events) {
                if (e.stroke.key == Key::Invalid) {
                    // A text event names a range of io.text; one that does not lie within it is
                    // skipped.
                    if (e.text_begin <= e.text_end && e.text_end <= all.size())
                        type_runes(all.substr(e.text_begin, e.text_end - e.text_begin));
                    continue;
                }
                // A key another owner took (a command's stroke) edits nothing.
                if (!edit_key(ctx, id, e.stroke.key)) continue;
                text_edit_dispatch_stroke(ctx, st, e.stroke, flags);
                step_number(e.stroke.key);
            }
        } else {
            // Without recorded events the order of text and keys is unknown: text goes first, then
            // each pressed key once.
            type_runes(io.text);
            text_edit_dispatch_keys(ctx, st, flags);
            for (const Key key : {Key::Up, Key::Down})
                if (io.key_pressed.has(key)) step_number(key);
        }
        // Compares the frame as a whole: a letter typed and deleted again within it reports no
        // change.
        if (fnv1a(st.text) != start_hash) {
            result |= CHANGED;
            st.error = false;
            if (flags & LIVE_UPDATE) text_edit_write(st, text);
        }
        if ((edit_key(ctx, id, Key::Return) || edit_key(ctx, id, Key::Kp_Enter)) &&
            !(multiline && !(flags & ENTER_SUBMITS))) {
            commit(st, text);
            result |= SUBMITTED;
            // With Ctrl alone held, the box keeps the keyboard though its edit has ended, so the
            // next call enters a new edit with everything selected.
            if (!(io.modifiers == Modifiers{Modifier_Key::Ctrl})) ctx.active_id = 0;
        }
        // A command acts past the edit (Ctrl+S, Ctrl+Q), or the program's
        // window closes: what was typed before it is committed now.
        if (st.id == id && edit_ending(ctx, id)) {
            commit(st, text);
            ctx.active_id = 0;
            result |= DEACTIVATED;
        }

        static thread_local std::string password_storage;
        static thread_local std::vector<Line> lines;
        // In a password box the display has one byte for each byte of st.text, so the caret, hit
        // and line offsets below are valid in both. The view may point into password_storage,
        // which must not change while it is used.
        const std::string_view display = handle_password_string(st.text, flags, password_storage);
        const int64_t len = int64_t(display.size());
        text_lines(font, display, rect.w - 2 * text_pad, multiline, lines, ctx.wrapped_lines);
        const auto line_text = [&](const Line& l) { return display.substr(size_t(l.start), size_t(l.end - l.start)); };
        const int64_t caret = std::clamp<int64_t>(st.selection[0], 0, len);
        int32_t origin_x = area.x + text_pad;
        if (!multiline) {
            const int32_t caret_x = width_of(font, display.substr(0, size_t(caret)));
            const int32_t needed = caret_x + caret_w + 2 * text_pad - area.w;
            // Scrolls just enough to keep the caret visible. With an area of 100, padding 5 and a
            // caret 2 wide, a caret at 150 needs 62. Moved back to 100 it leaves the scroll at 62;
            // at 40 it pulls the scroll down to 40.
            st.scroll[0] = std::max({0, needed, std::min(st.scroll[0], caret_x)});
            origin_x -= st.scroll[0];
        }
        const int32_t lines_top = rect.y + (multiline ? pad_y : (rect.h - line_h) / 2);

        // The text offset under the mouse.
        int64_t hit = io.mouse_pos[1] < rect.y + pad_y ? 0 : len;
        for (size_t i = 0; i < lines.size(); ++i) {
            const int32_t top = rect.y + pad_y + int32_t(i) * line_h;
            if (multiline && !(io.mouse_pos[1] >= top && io.mouse_pos[1] < top + line_h)) continue;
            const Line& l = lines[i];
            int64_t o = index_at(font, line_text(l), io.mouse_pos[0] - origin_x);
            // Past the right edge of a line [0, 6) the offset is held at 5, because 6 is the start
            // of the next line.
            if (i + 1 < lines.size()) o = std::min(o, l.end - l.start - 1);
            hit = std::clamp<int64_t>(l.start + o, 0, len);
        }

        // Where Up, Down, Home and End take the caret.
        for (size_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            const bool last = i + 1 == lines.size();
            if (!((l.start <= caret && caret < l.end) || (last && caret == len))) continue;
            // The caret's x is carried to the neighbouring lines, so Up and Down keep its column
            // by width, not by byte count. These values are filled in after this frame's keys have
            // run and serve the keys to come.
            const int32_t x = width_of(font, display.substr(size_t(l.start), size_t(caret - l.start)));
            const auto offset_in = [&](const Line& o, bool is_last) {
                int64_t k = index_at(font, line_text(o), x);
                if (!is_last) k = std::min(k, o.end - o.start - 1);
                return std::clamp<int64_t>(o.start + std::max<int64_t>(k, 0), 0, len);
            };
            // On the first line Up stays at the caret, and on the last line Down does.
            st.up_index = i == 0 ? caret : offset_in(lines[i - 1], false);
            st.down_index = last ? caret : offset_in(lines[i + 1], i + 2 == lines.size());
            st.line_start = l.start;
            // For lines [0, 3) and [3, 5), the end of the first is 2, before the byte that closes
            // it; the last line ends at 5.
            st.line_end = (last || len == 0) ? l.end : l.end - 1;
            break;
        }

        // In a single-line box the press that activates it keeps the whole text selected as
        // text_edit_enter left it; a multi-line box places the caret at once.
        if (io.mouse_pressed.has(Mouse_Button::Left) && (multiline || !(result & ACTIVATED))) {
            if (io.click_count == 2) {
                st.selection = {text_edit_translate_position(st, hit, Text_Edit_Translation::Word_Left),
                                text_edit_translate_position(st, hit, Text_Edit_Translation::Word_Right)};
            } else if (io.click_count == 3) {
                // The line is the caret's, found just above, not one looked up under the mouse.
                st.selection = {st.line_start, st.line_end};
            } else {
                st.selection = {hit, hit};
            }
        } else if (io.mouse_down.has(Mouse_Button::Left) && (io.mouse_delta[0] != 0 || io.mouse_delta[1] != 0) &&
                   !io.mouse_pressed.has(Mouse_Button::Left)) {
            // Dragging moves the caret end and leaves selection[1] as the anchor. The mouse must
            // have moved, or a button held still would undo a word or line selected by clicks.
            st.selection[0] = hit;
        }
        if (st.selection != start_selection) st.last_input_time = ctx.current_time;

        // Drawing.
        if (!(flags & NO_BACKGROUND))
            draw_widget_background(ctx, rect, ctx.style.color(Color_Id::Textbox_Background), flags);
        textbox_draw_icons(ctx, rect, clear_hovered, flags);
        // Keeps scrolled text off the icons. It is popped before the border, which is drawn around
        // the whole box.
        push_clip_rect(ctx, area, true, SQUARE);
        if (display.empty()) textbox_draw_placeholder_text(ctx, area, placeholder, flags);
        Color accent = ctx.style.color(Color_Id::Accent);
        const int64_t lo = std::min(st.selection[0], st.selection[1]), hi = std::max(st.selection[0], st.selection[1]);
        const int32_t baseline_offset = font ? int32_t(0.8 * font->character_height * ctx.style.line_height) : 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            const Line& l = lines[i];
            const int32_t top = lines_top + int32_t(i) * line_h;
            // The part of the selection on this line: [2, 8) over lines [0, 5) and [5, 10) draws
            // [2, 5) and [5, 8).
            const int64_t s0 = std::max(lo, l.start), s1 = std::min(hi, l.end);
            if (s1 > s0) {
                const int32_t x0 = width_of(font, display.substr(size_t(l.start), size_t(s0 - l.start)));
                const int32_t x1 = width_of(font, display.substr(size_t(l.start), size_t(s1 - l.start)));
                draw_rect(ctx, {origin_x + x0, top, x1 - x0, line_h}, {accent.r, accent.g, accent.b, 70});
            }
            if (font)
                draw_text(ctx, *font, trim_trailing(line_text(l)), ctx.style.color(Color_Id::Text),
                          {float(origin_x), float(top + baseline_offset)});
            const bool last = i + 1 == lines.size();
            if ((l.start <= caret && caret < l.end) || (last && caret == len)) {
                const int32_t x = width_of(font, display.substr(size_t(l.start), size_t(caret - l.start)));
                // Alpha swings between 0 and 255 about every 0.79 s (2 pi / 8), starting at half
                // strength after input and reaching full about 0.2 s later.
                const double blink = (std::sin(8.0 * (ctx.current_time - st.last_input_time)) + 1.0) * 0.5 * 255.0;
                draw_rect(ctx, {origin_x + x, top, caret_w, line_h},
                          {accent.r, accent.g, accent.b, uint8_t(int32_t(blink))});
            }
        }
        pop_clip(ctx);

        if (!(flags & NO_BACKGROUND)) {
            // The time is renewed while the error stands, so the border has the error colour until
            // the text changes, then fades to the accent within 0.2 s. After 0.05 s k is 0.25: a
            // quarter accent, three quarters error.
            if (st.error) st.last_error_time = ctx.current_time;
            const double k = std::clamp((ctx.current_time - st.last_error_time) / 0.2, 0.0, 1.0);
            const Color e = ctx.style.color(Color_Id::Error);
            const auto mix = [&](uint8_t a, uint8_t b) { return uint8_t(double(a) * k + double(b) * (1.0 - k)); };
            const Color border{mix(accent.r, e.r), mix(accent.g, e.g), mix(accent.b, e.b), mix(accent.a, e.a)};
            if (flags & SQUARE)
                draw_border(ctx, rect, border);
            else
                draw_border_rounded(ctx, rect, border, radius_from_flags(ctx.style, flags), corners_from_flags(flags));
        }
        textbox_limit_message(ctx, st, id, rect);
    } else {
        if (!(flags & NO_BACKGROUND)) draw_widget_background(ctx, rect, ctx.style.color(Color_Id::Widget), flags);
        textbox_draw_icons(ctx, rect, clear_hovered, flags);
        if (text.empty()) {
            textbox_draw_placeholder_text(ctx, area, placeholder, flags);
        } else if (multiline) {
            push_clip_rect(ctx, area, true, SQUARE);
            if (font) {
                int32_t baseline = rect.y + pad_y + int32_t(0.8 * font->character_height * ctx.style.line_height);
                format_to_lines(font, text, rect.w - 2 * text_pad, ctx.wrapped_lines);
                for (std::string_view l : ctx.wrapped_lines) {
                    draw_text(ctx, *font, trim_trailing(l), ctx.style.color(Color_Id::Text),
                              {float(area.x + text_pad), float(baseline)});
                    baseline += line_h;
                }
            }
            pop_clip(ctx);
        } else {
            static thread_local std::string password_storage;
            const std::string_view shown = handle_password_string(text, flags, password_storage);
            Widget_Flags f = flags;
            // ALIGN_RIGHT is kept only for a text wider than the box; one that fits is drawn
            // without it.
            if (width_of(font, shown) <= area.w - 2 * text_pad) f &= ~ALIGN_RIGHT;
            draw_widget_text_color(ctx, area, shown, ctx.style.color(Color_Id::Text), Font_Id::Font, f);
        }
        if (ctx.hover_id == id) draw_widget_highlight(ctx, id, rect, flags);
    }
    pop_size(ctx);
    return result;
}

// Places a search box in the title bar of the current window; without a window or a clip it does
// nothing. The result flags are dropped: LIVE_UPDATE puts each change into `text`, which the
// caller reads.
void window_title_searchbox(Context& ctx, std::string& text) {
    if (ctx.window_stack.empty() || ctx.clip_stack.empty()) return;
    const Window& w = *ctx.window_stack.back();
    const Rect saved = ctx.clip_stack.back();
    // The current clip is taken off so that it does not cut the box, and must be pushed again at
    // the end for what the window draws next.
    pop_clip(ctx);
    const int32_t b = unit_to_i32(ctx, Unit(170)), c = unit_to_i32(ctx, Unit(20));
    const int32_t title_h = ctx.style.size(Size_Id::Title_Height);
    // Leaves one title height free at the right end of the bar and centres the box vertically: a
    // title of 30 and a box of 20 put it 5 down.
    layout_push_next(ctx, {w.rect.x + w.rect.w - b - title_h, w.rect.y + (title_h - c) / 2, b, c});
    // The box sits in the title bar: it must not count as content of the body.
    const std::array<int32_t, 2> extents = current_layout(ctx).max;
    textbox(ctx, text, "Search", HOVER_PRIORITY | LIVE_UPDATE | SEARCH_ICON | CLEAR_BUTTON);
    current_layout(ctx).max = extents;
    push_clip_rect(ctx, saved, true, SQUARE);
}

}  // namespace qui
