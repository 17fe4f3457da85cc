/*
 * Plays a guided tour one entry per frame, between two calls that bracket the interface.
 * begin_frame_input saves the real mouse buttons, hides them from the widgets under the tour and
 * delivers a click queued by an earlier step. The panels then register their anchors, and run_step
 * gives the buttons back and handles the current entry. Tour carries everything between these
 * calls: window_body only writes a request into `action`, which run_step turns into a change of
 * `step`. A step whose anchor is not registered stays current and is tried again next frame, until
 * get_rect gives up.
 */
#include "qui/onboarding/tour.hpp"

#include "qts/qts.hpp"
#include "qts/random.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/formatted_text.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <fmt/format.h>

#include <cmath>

namespace qui_onboarding {

namespace {

using qui::Rect;

// The zero rect is what get_rect returns for an empty name, and run_step reads it as "centre the
// window". A rectangle at the origin with a size is still a real anchor.
bool is_zero(Rect r) { return r.x == 0 && r.y == 0 && r.w == 0 && r.h == 0; }

// Half-open on both axes: x = 10 with w = 5 covers 10 to 14, and an empty rectangle contains no
// point.
bool point_in(Rect r, std::array<int32_t, 2> p) {
    return p[0] >= r.x && p[0] < r.x + r.w && p[1] >= r.y && p[1] < r.y + r.h;
}

constexpr qui_renderer::Color step_background{64, 53, 137, 255};
// The card's links: the accent blue lightened until it reads on the card's
// violet (5.1:1; the plain accent (3, 144, 252) gives 3.1:1, under the 4.5:1
// text needs). The words themselves are in the style's Text colour.
constexpr qui_renderer::Color step_link{110, 192, 255, 255};

}  // namespace

// The pointer goes into `items`, so it is good only until the next registration or clear.
const Rect* Anchors::find(std::string_view name) const {
    for (const auto& [n, r] : items)
        if (n == name) return &r;
    return nullptr;
}

// The sequence is a span, so its entries must outlive the tour. The reset also drops a pending
// click, the saved buttons and `callback_data`.
void start(Tour& tour, Sequence sequence) {
    tour = Tour{};
    tour.sequence = sequence;
}

void add_rect_rect(Anchors& anchors, std::string_view name, Rect rect, bool keep_first) {
    for (auto& [n, r] : anchors.items) {
        if (n != name) continue;
        // Without `keep_first` the last registration of the frame wins. Either way a name has one
        // entry, so the first match in find is the only one.
        if (!keep_first) r = rect;
        return;
    }
    anchors.items.emplace_back(name, rect);
}

std::optional<Rect> get_rect(Tour& tour, const Anchors& anchors, std::string_view name) {
    if (name.empty()) return Rect{};
    if (const Rect* r = anchors.find(name)) {
        tour.failures = 0;
        return *r;
    }
    if (++tour.failures > failure_limit) {
        qts::log_info("Failure limit ({}) for rect lookup '{}' reached; abandoning sequence at {}", failure_limit, name,
                      tour.step);
        // Moving past the last entry makes running() false. The caller still gets nullopt and
        // treats this frame as a wait.
        tour.step = int64_t(tour.sequence.size());
    }
    return std::nullopt;
}

void begin_frame_input(qui::Context& ctx, Tour& tour) {
    qui::Io& io = ctx.io;
    // Saved before the clearing and before the synthetic click below, so run_step gives back what
    // the user really pressed.
    tour.saved_mouse_pressed = io.mouse_pressed;
    tour.saved_mouse_released = io.mouse_released;
    tour.saved_mouse_down = io.mouse_down;

    const std::array<int32_t, 2> m = io.mouse_pos;
    const Rect b = ctx.window_bounds;
    // The right half of the strip above the bounds keeps its input: the
    // window's own buttons are there.
    const bool left_strip = m[0] >= 0 && m[0] < b.w / 2 && m[1] >= 0 && m[1] < b.y;
    if (point_in(b, m) || left_strip) {
        io.mouse_pressed.clear();
        io.mouse_released.clear();
        io.mouse_down.clear();
        // The wheel is not saved, so a scroll over the covered area is dropped for the whole
        // frame.
        io.scroll_delta = {0, 0};
    }
    // Comes after the clearing, which would otherwise wipe the synthetic press. Press and release
    // arrive in the same frame, making a complete click, and the point is reset so that it is
    // delivered once.
    if (tour.click_point != std::array<int32_t, 2>{0, 0}) {
        io.mouse_pos = tour.click_point;
        io.mouse_pressed = qui::Mouse_Buttons{qui::Mouse_Button::Left};
        io.mouse_released = qui::Mouse_Buttons{qui::Mouse_Button::Left};
        io.mouse_pressed_pos = tour.click_point;
        tour.click_point = {0, 0};
    }
}

void draw_highlight(qui::Context& ctx, Rect rect) {
    const double scale = ctx.style.scale;
    qui::push_clip_rect(ctx, {0, 0, 100000, 100000}, false, 0);
    qui_renderer::Draw_List& dl = qui::begin_draw(ctx);
    for (int k = 0; k < 4; ++k) {
        // Four ripples a quarter cycle apart, each cycle lasting 5 units of toolkit time. The
        // power makes a ripple spread fast and then slow down while it fades: at phase 0.5, e is
        // about 0.81, giving an alpha of 47 and a growth of about 17.9 pixels at scale 1.
        const double t = ctx.current_time / 5.0 + k * 0.25;
        const double phase = t - std::floor(t);
        const double e = std::pow(phase, 0.3);
        const qui_renderer::Color color{140, 85, 255, uint8_t(std::trunc((1 - e) * 255))};
        const float g = float(e * 22 * scale);
        const float w = float(rect.w) + 2 * g, h = float(rect.h) + 2 * g;
        const float rounding = w / float(scale) > 100 ? 0.1f : 1.0f;
        qui_renderer::add_rect_rounded_outline(dl, color, qui_renderer::All_Corners, {float(rect.x) - g, float(rect.y) - g},
                                               {w, h}, rounding, float(3 * scale));
    }
    qui::pop_clip(ctx);
}

void window_body(qui::Context& ctx, Tour& tour, std::string_view title, std::string_view text,
                 qui_renderer::Font* font, qui_renderer::Font* font_bold) {
    using namespace qui;
    const Io& io = ctx.io;
    Window* current = ctx.window_stack.empty() ? nullptr : ctx.window_stack.back();
    // Sees real presses because run_step has already restored the buttons. The time recorded here
    // drives the shake of an anchored window from the next frame on.
    if (qui::any_button_pressed(io) && !(current && point_in(current->rect, io.mouse_pos)))
        tour.last_outside_click = ctx.current_time;

    push_font(ctx, Font_Id::Font, font);
    push_font(ctx, Font_Id::Font_Bold, font_bold);
    layout(ctx, {Unit(230)}, {Unit(42)});

    // Header: the icon and the counter of shown steps.
    int64_t shown = 0, total = 0;
    // Only Item entries count, since the others show no window. For Item, Callback, Item, Item at
    // step 2 the counter reads "2/3".
    for (size_t i = 0; i < tour.sequence.size(); ++i) {
        if (!std::holds_alternative<Item>(tour.sequence[i])) continue;
        ++total;
        if (int64_t(i) <= tour.step) ++shown;
    }
    const Rect header = layout_next(ctx, true);
    draw_widget_icon(ctx, 0, {header.x, header.y, unit_to_i32(ctx, Unit(42)), header.h}, "tutorial", 0);
    {
        char counter[48];
        // format_to_n writes no terminator, so the length comes from the returned end. Two 64-bit
        // numbers and the slash fit in 48 characters.
        const auto end = fmt::format_to_n(counter, sizeof counter, "{}/{}", shown, total).out;
        push_color(ctx, Color_Id::Text, {255, 255, 255, 60});
        push_size(ctx, Size_Id::Spacing_X, Unit(0));
        const int32_t lift = std::max(1, int32_t(std::round(3 * ctx.style.scale)));
        draw_widget_text_color(ctx, {header.x, header.y - lift, header.w, header.h},
                               std::string_view(counter, size_t(end - counter)), ctx.style.color(Color_Id::Text),
                               Font_Id::Font, ALIGN_RIGHT);
        pop_size(ctx);
        pop_color(ctx);
    }

    layout(ctx, {}, {Unit(Size_Id::Height)});
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font2_Bold));
    markup_text(ctx, title);
    pop_font(ctx);
    push_color(ctx, Color_Id::Accent, step_link);
    markup_text(ctx, text);
    pop_color(ctx);

    layout(ctx, {}, {Unit(1)});
    layout_next(ctx, true);
    layout(ctx, {Unit(90), Unit(0), Unit(90)}, {Unit(32)});
    const int64_t n = int64_t(tour.sequence.size());
    push_color(ctx, Color_Id::Text, {255, 255, 255, 60});
    if (tour.step < n - 1) {
        if (button(ctx, "Skip Tutorial", {}, ALIGN_CENTER | HAND_CURSOR | NO_BACKGROUND) & SUBMITTED) tour.action = 2;
    } else {
        // An empty cell takes the place of the skip button on the last entry, keeping the next
        // button in the third column.
        layout_next(ctx, true);
    }
    pop_color(ctx);
    layout_next(ctx, true);
    push_color(ctx, Color_Id::Accent, {255, 255, 255, 20});
    // Chosen by position among all entries, not by the counter: a tour that ends with a callback
    // shows "Next" on its last window.
    const std::string_view next = tour.step == 0 ? "Start" : tour.step + 1 == n ? "Finish" : "Next";
    if (button_accent(ctx, next, {}, ALIGN_CENTER | HAND_CURSOR) & SUBMITTED) tour.action = 1;
    pop_color(ctx);

    pop_font(ctx);
    pop_font(ctx);
}

void run_step(qui::Context& ctx, Tour& tour, const Anchors& anchors) {
    using namespace qui;
    Io& io = ctx.io;
    // Needs begin_frame_input to have run this frame; otherwise these are the buttons of an
    // earlier one.
    io.mouse_pressed = tour.saved_mouse_pressed;
    io.mouse_released = tour.saved_mouse_released;
    io.mouse_down = tour.saved_mouse_down;
    if (!tour.running()) return;

    bool waited = false;
    const Entry& entry = tour.sequence[size_t(tour.step)];
    if (const auto* s = std::get_if<Shortcut>(&entry)) {
        perform_shortcut(ctx, s->command);
        ++tour.step;
    } else if (const auto* c = std::get_if<Callback>(&entry)) {
        // Advanced before the call, so a callback that starts another tour on this object keeps
        // that tour's first step.
        ++tour.step;
        if (c->fn) c->fn(c->udata ? c->udata : tour.callback_data);
    } else if (const auto* k = std::get_if<Click>(&entry)) {
        if (std::optional<Rect> r = get_rect(tour, anchors, k->rect)) {
            // Queued for the next begin_frame_input. A rectangle at (100, 40) of 81 by 20 is
            // clicked at (140, 50).
            tour.click_point = {r->x + r->w / 2, r->y + r->h / 2};
            ++tour.step;
        } else {
            waited = true;
        }
    } else if (const auto* item = std::get_if<Item>(&entry)) {
        std::optional<Rect> r = get_rect(tour, anchors, item->rect);
        if (!r) {
            waited = true;
        } else if (tour.action == 1) {
            // A request already set before this call advances without drawing the window again.
            tour.action = 0;
            ++tour.step;
        } else {
            if (tour.action == 0) {
                push_id_ptr(ctx, &tour);
                // The title is part of the id, so steps with different titles do not share window
                // state.
                push_id_string(ctx, item->title);
                if (!is_zero(*r)) draw_highlight(ctx, *r);
                push_color(ctx, Color_Id::Tooltip_Background, step_background);
                push_color(ctx, Color_Id::Background, step_background);
                qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
                qui_renderer::Font* font_bold = style_font(ctx, Font_Id::Font_Bold);
                if (is_zero(*r)) {
                    if (begin_window(ctx, "window", {0, 0}, {0, 0}, MODAL | NO_TITLE | AUTO_SIZE)) {
                        Window* w = ctx.window_stack.back();
                        // Requested every frame, so the window stays centred when its size or the
                        // application's changes.
                        w->pending_position = true;
                        w->pending_anchor = Anchor::Center;
                        w->pending_offset = {0, 0};
                        window_body(ctx, tour, item->title, item->text, font, font_bold);
                        end_window(ctx);
                    }
                } else {
                    Rect target = *r;
                    // The shake fades linearly over half a time unit after an outside press: 0.25
                    // later s is 0.5, so the 3 pixel reach is halved. It moves a copy of the
                    // rectangle, leaving the outlines steady.
                    const double s = 1 - 2 * (ctx.current_time - tour.last_outside_click);
                    if (s > 0) {
                        const double scale = ctx.style.scale;
                        target.x += int32_t(std::trunc((2 * qts::random_f64() - 1) * 3 * scale * s));
                        target.y += int32_t(std::trunc((2 * qts::random_f64() - 1) * 3 * scale * s));
                    }
                    ctx.last_rect = target;
                    const bool shown = tooltip(ctx, {}, true, true);
                    if (shown) window_body(ctx, tour, item->title, item->text, font, font_bold);
                    deferred_end_tooltip(ctx, shown);
                }
                pop_color(ctx);
                pop_color(ctx);
                pop_id(ctx);
                pop_id(ctx);
            }
            // The buttons set `action` during window_body just above, so it is handled in the same
            // frame and a Next cannot carry over to the following step.
            if (tour.action == 1) {
                tour.action = 0;
                ++tour.step;
            } else if (tour.action == 2) {
                tour.step = int64_t(tour.sequence.size());
            }
        }
    }
    // Steps that need no lookup, or have an empty anchor name, also break a run of misses.
    if (!waited) tour.failures = 0;
}

}  // namespace qui_onboarding
