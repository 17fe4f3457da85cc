/*
 * Makes input visible on screen: a flash and shake on each press, a drawn mouse cursor, and a
 * display of held buttons and modifiers with a list of recent key strokes. ui_input_overlays runs
 * once per frame and picks the parts from the view's switches. The flash timing and the key stroke
 * history live in Main_Window_State, because both have to outlast the frame that received the
 * input.
 */
#include "main/editor/main_window/input_overlays.hpp"

#include "main/editor/main_window/main_window_state.hpp"
#include "qts/random.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <array>

namespace pyrelith {

namespace {

using namespace qui;

// Used for keys that are not held and as the ground behind the key stroke history.
constexpr qui_renderer::Color idle_key{0, 0, 0, 200};

void input_flash(Context& ctx, Main_Window_State& mw) {
    const Io& io = ctx.io;
    const bool mouse_press = any_button_pressed(io);
    if (mouse_press || !io.key_pressed.empty()) {
        ++mw.flash_tick;
        mw.last_input_time = ctx.current_time;
    }
    // Strength of the effect, falling from 1 to 0 over 0.2 seconds: 0.05 seconds after a press it
    // is 0.75, which at scale 1 gives a bar 6 pixels wide.
    const double s = std::max(0.0, 1 - (ctx.current_time - mw.last_input_time) / 0.2);
    const double scale = ctx.style.scale;
    if (!ctx.panel_stack.empty()) {
        Panel& p = *ctx.panel_stack.back();
        const double r1 = 2 * qts::random_f64() - 1, r2 = 2 * qts::random_f64() - 1;
        // Written on every frame, before the early return below, so the innermost open panel goes
        // back to a scroll of zero once the strength is 0. While the flash is switched on, this
        // replaces any other scroll that panel had.
        p.scroll = {int32_t(r1 * 8 * scale * s), int32_t(r2 * 8 * scale * s)};
    }
    const int32_t b = int32_t(s * 8 * scale);
    if (b < 1) return;
    // The top 24 random bits fit a float exactly and give a fraction below 1, so a channel lies
    // between 55 and 254 and is never near black. The color is drawn anew each frame.
    auto channel = [] { return uint8_t(55 + int(float(qts::random_u64() >> 40) / float(1 << 24) * 200)); };
    const qui_renderer::Color color{channel(), channel(), channel(), 255};
    const std::array<int32_t, 2> m = io.mouse_pos;
    // Each new input flips the tick, so vertical and horizontal bars through the mouse position
    // alternate.
    if (mw.flash_tick % 2 != 0) draw_rect(ctx, {m[0] - b / 2, 0, b, 1000000}, color);
    else draw_rect(ctx, {0, m[1] - b / 2, 1000000, b}, color);
    // Covers everything, the bar included, but only on the frame of the mouse press.
    if (mouse_press) draw_rect(ctx, {0, 0, 1000000, 1000000}, color);
}

void software_cursor(Context& ctx) {
    // Flags of 0 let the lookup create the window on first use. Its order and open state are set
    // again each frame before begin_window reads them.
    Window* w = get_window_by_id(ctx, hash_label("##software_cursor_dummy", id_seed(ctx)), 0);
    w->z_index = 268435455;
    w->open = true;
    if (!begin_window(ctx, "##software_cursor_dummy", {0, 0}, {10, 10}, NO_BACKGROUND | NO_TITLE | NO_SHADOW)) return;
    // The window is only 10 by 10 at the corner, so its own clip would cut off a cursor drawn
    // elsewhere; the whole program window is used instead.
    push_clip_rect(ctx, {0, 0, ctx.io.window_size[0], ctx.io.window_size[1]}, false, 0);
    const int32_t c = unit_to_i32(ctx, Unit(16));
    draw_widget_icon_color(ctx, {ctx.io.mouse_pos[0], ctx.io.mouse_pos[1], c, c}, "software_cursor",
                           ctx.style.color(Color_Id::White));
    pop_clip(ctx);
    end_window(ctx);
}

// `held` is indexed by the position in `names`, so it must be at least as long. The buttons are
// DISABLED because they only display state.
void key_row(Context& ctx, std::span<const std::string_view> names, std::span<const bool> held) {
    begin_hgroup(ctx, int32_t(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        push_color(ctx, Color_Id::Widget, held[i] ? ctx.style.color(Color_Id::Accent) : idle_key);
        button(ctx, names[i], {}, ALIGN_CENTER | DISABLED);
        pop_color(ctx);
    }
    end_group(ctx);
}

void input_feedback(Context& ctx, Main_Window_State& mw) {
    const Io& io = ctx.io;
    layout_push_next(ctx, ctx.window_bounds);
    layout_begin_column(ctx, Unit(Size_Id::Padding_X), Unit(34));
    layout(ctx, {Unit(0), Unit(200)}, {});
    layout_next(ctx, true);
    layout_begin_column(ctx, Unit(0), Unit(0));
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Bold));
    push_color(ctx, Color_Id::Text_Dim, ctx.style.color(Color_Id::Text));
    push_size(ctx, Size_Id::Spacing_Y, Unit(-ctx.style.size(Size_Id::Divider)));
    layout(ctx, {Unit(0)}, {Unit(Size_Id::Height)});

    static constexpr std::string_view buttons[] = {"Left", "Middle", "Right"};
    const bool mouse_held[] = {io.mouse_down.has(Mouse_Button::Left), io.mouse_down.has(Mouse_Button::Middle),
                               io.mouse_down.has(Mouse_Button::Right)};
    key_row(ctx, buttons, mouse_held);
    static constexpr std::string_view modifiers[] = {"Ctrl", "Shift", "Alt", "Super"};
    const bool modifier_held[] = {io.modifiers.has(Modifier_Key::Ctrl), io.modifiers.has(Modifier_Key::Shift),
                                  io.modifiers.has(Modifier_Key::Alt), io.modifiers.has(Modifier_Key::Super)};
    key_row(ctx, modifiers, modifier_held);

    if (io.pressed_key_stroke.key != Key::Invalid) {
        // Caps the entries to move so that one slot stays free for the new one. With room for 8
        // and 8 stored, the first 7 move down and the oldest is overwritten; with none stored,
        // nothing moves. The ranges overlap, hence move_backward.
        const size_t n = std::min(mw.feedback_count, input_feedback_history - 1);
        std::move_backward(mw.feedback.begin(), mw.feedback.begin() + ptrdiff_t(n), mw.feedback.begin() + ptrdiff_t(n + 1));
        Input_Feedback_Entry& e = mw.feedback[0];
        e.key_stroke = io.pressed_key_stroke;
        e.key_text = key_stroke_to_string(e.key_stroke);
        e.time = ctx.current_time;
        // Cleared first, since the slot may hold an older command and the stroke may match no
        // shortcut. The first registered match wins.
        e.command.clear();
        for (const Shortcut_Item& s : io.shortcuts.registered)
            if (s.key_stroke == io.pressed_key_stroke) {
                e.command = s.command;
                break;
            }
        mw.feedback_count = n + 1;
    }

    if (mw.feedback_count > 0) {
        const int32_t sy = ctx.style.size(Size_Id::Spacing_Y);
        const int32_t h = ctx.style.size(Size_Id::Height);
        const Rect first = layout_peek(ctx);
        // Sized before the rows are laid out: 3 entries with a height of 24 and a spacing of 2
        // need 78 pixels.
        draw_rect_rounded(ctx, {first.x, first.y, first.w, (sy + h) * int32_t(mw.feedback_count)}, idle_key,
                          ctx.style.size(Size_Id::Corner_Radius), qui_renderer::All_Corners);
        layout(ctx, {Unit(100), Unit(0)}, {Unit(Size_Id::Height)});
        for (size_t i = 0; i < mw.feedback_count; ++i) {
            const Input_Feedback_Entry& e = mw.feedback[i];
            qui_renderer::Color text = ctx.style.color(Color_Id::Text);
            // Fades with age to a floor: half strength after 1 second, one fifth from 1.6 seconds
            // on. Entries never expire; newer strokes push them out.
            text.a = uint8_t(text.a * std::max(0.2, 1 - 0.5 * (ctx.current_time - e.time)));
            draw_widget_text_color(ctx, layout_next(ctx, true), e.key_text, text, Font_Id::Font, 0);
            draw_widget_text_color(ctx, layout_next(ctx, true), e.command, text, Font_Id::Font, 0);
        }
    }

    pop_size(ctx);
    pop_color(ctx);
    pop_font(ctx);
    layout_end_column(ctx);
    layout_end_column(ctx);
}

}  // namespace

void ui_input_overlays(qui::Context& ctx, const Input_Overlays_View& view) {
    if (view.input_flash) input_flash(ctx, view.main_window);
    // Input feedback brings the drawn cursor with it even when that switch is off, but neither
    // shows one while the cursor is set to None.
    if ((view.software_cursor || view.input_feedback) && ctx.io.mouse_cursor != Mouse_Cursor::None) software_cursor(ctx);
    if (view.input_feedback) input_feedback(ctx, view.main_window);
}

}  // namespace pyrelith
