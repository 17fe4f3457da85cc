/*
 * Drives a toolkit context from scripted input and a clock that moves only when told to. The input
 * calls append events stamped with the simulated time, and frame() hands one UI callback to the
 * step function, which reaches back through the hooks installed by the constructor. Those hooks
 * drain the events, either straight into the Io state or through the toolkit's own input queue,
 * run the callback, and turn waits into time added to the clock.
 */
#include "frame_driver.hpp"

#include "qui/input_queue.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qui_test {
namespace {
// The constructor and frame() both set this, so with several drivers alive the clock reads the one
// last built or stepped.
Frame_Driver* g_current = nullptr;  // the clock has no user data

// Left and right keys map to the same modifier. For other keys *m is left untouched, so read it
// only after a true result.
bool is_modifier(qui::Key k, qui::Modifier_Key* m) {
    using qui::Key;
    switch (k) {
        case Key::Left_Ctrl: case Key::Right_Ctrl: *m = qui::Modifier_Key::Ctrl; return true;
        case Key::Left_Shift: case Key::Right_Shift: *m = qui::Modifier_Key::Shift; return true;
        case Key::Left_Alt: case Key::Right_Alt: *m = qui::Modifier_Key::Alt; return true;
        case Key::Left_Super: case Key::Right_Super: *m = qui::Modifier_Key::Super; return true;
        default: return false;
    }
}
}  // namespace

Frame_Driver::Frame_Driver(int32_t width, int32_t height, std::string backend,
                           std::unique_ptr<qui_renderer::Draw_List> draw_list) {
    ui_ = qui::create_context();
    ui_->io.window_size = {width, height};
    ui_->check_duplicate_ids = true;
    qui_renderer::Backend_Options options;
    options.backend = std::move(backend);
    if (!draw_list) draw_list = qui_renderer::create_draw_list(1 << 16, 1 << 20);
    // A failed init is recorded as a test failure, but construction carries on.
    EXPECT_TRUE(qui_renderer::init(ui_->renderer, options, std::move(draw_list)));
    sdl.ui = ui_.get();
    sdl.platform.process_events = process_events;
    sdl.platform.event_queued = event_queued;
    sdl.platform.is_minimized = is_minimized;
    sdl.platform.delay_ms = delay_ms;
    sdl.clock = clock;
    sdl.frame_proc = frame_trampoline;
    sdl.wants_update = wants_update_trampoline;
    // The hooks cast this pointer back to the driver, so the object must stay at the same address
    // while sdl is in use.
    sdl.user_data = this;
    sdl.busy = false;  // initialisation is over
    g_current = this;
    sdl.last_activity_time = time;
}

Frame_Driver::~Frame_Driver() {
    // Finalizers run before the renderer is shut down, while the context is still alive.
    qui::run_finalizers(*ui_);
    qui_renderer::fini(ui_->renderer);
    if (g_current == this) g_current = nullptr;
}

void Frame_Driver::move(int32_t x, int32_t y) {
    // The position is remembered at once, before delivery, so move(10, 20) followed by press()
    // queues a press at 10, 20.
    pointer_ = {x, y};
    queue_.push_back({Event::Kind::Move, x, y, {}, {}, {}, time});
}
void Frame_Driver::press(qui::Mouse_Button b) {
    queue_.push_back({Event::Kind::Press, pointer_[0], pointer_[1], b, {}, {}, time});
}
void Frame_Driver::release(qui::Mouse_Button b) {
    queue_.push_back({Event::Kind::Release, pointer_[0], pointer_[1], b, {}, {}, time});
}
void Frame_Driver::key_down(qui::Key k) { queue_.push_back({Event::Kind::Key_Down, 0, 0, {}, k, {}, time}); }
void Frame_Driver::key_up(qui::Key k) { queue_.push_back({Event::Kind::Key_Up, 0, 0, {}, k, {}, time}); }
void Frame_Driver::type(std::u32string text) {
    queue_.push_back({Event::Kind::Text, 0, 0, {}, {}, std::move(text), time});
}

void Frame_Driver::frame(const std::function<void(qui::Context&)>& fn) {
    g_current = this;
    frame_fn_ = fn;
    qui_sdl::step(sdl);
    // Dropping the callback here keeps its captures from outliving the call; the trampoline skips
    // an empty function.
    frame_fn_ = {};
}

bool Frame_Driver::queue_into_toolkit() {
    qui::Io& io = ui_->io;
    using Kind = qui::Queued_Input::Kind;
    for (const Event& e : queue_) {
        if (e.kind == Event::Kind::Text) {
            qui::queue_text(io, e.text, e.time);
            continue;
        }
        qui::Queued_Input q;
        q.time = e.time;
        q.pos = {e.x, e.y};
        q.button = e.button;
        q.key = e.key;
        switch (e.kind) {
            case Event::Kind::Move: q.kind = Kind::Move; break;
            case Event::Kind::Press: q.kind = Kind::Button_Down; break;
            case Event::Kind::Release: q.kind = Kind::Button_Up; break;
            case Event::Kind::Key_Down: q.kind = Kind::Key_Down; break;
            case Event::Kind::Key_Up: q.kind = Kind::Key_Up; break;
            case Event::Kind::Text: break;
        }
        qui::queue_input(io, q);
    }
    queue_.clear();
    // Taken before take_input, so the scripted click count is applied only when this call brings
    // the first press into an empty set.
    const bool pressed_before = !io.mouse_pressed.empty();
    const bool any = qui::take_input(*ui_);
    if (click_count != 0 && !pressed_before && !io.mouse_pressed.empty()) io.click_count = click_count;
    return any || qui::input_pending(io);
}

bool Frame_Driver::process_events(qui_sdl::Context& ctx) {
    auto* d = static_cast<Frame_Driver*>(ctx.user_data);
    if (d->through_queue) return d->queue_into_toolkit();
    qui::Io& io = ctx.ui->io;
    const bool any = !d->queue_.empty();
    for (const Event& e : d->queue_) {
        qui::Modifier_Key m{};
        switch (e.kind) {
            case Event::Kind::Move: io.mouse_pos = {e.x, e.y}; break;
            case Event::Kind::Press:
                io.mouse_down.add(e.button);
                io.mouse_pressed.add(e.button);
                // On this path the press lands where the Move events applied so far have left the
                // pointer; the event's own coordinates are not read.
                io.mouse_pressed_pos = io.mouse_pos;
                io.last_mouse_button = e.button;
                io.mouse_drag_protection = true;
                if (d->click_count != 0) io.click_count = d->click_count;
                break;
            case Event::Kind::Release:
                io.mouse_down.remove(e.button);
                io.mouse_released.add(e.button);
                break;
            case Event::Kind::Key_Down:
                io.key_down.add(e.key);
                io.key_pressed.add(e.key);
                if (is_modifier(e.key, &m)) {
                    io.modifiers.add(m);
                    // Pressing a modifier again cancels its pending release, so later strokes
                    // count it as held.
                    io.modifiers_released.remove(m);
                } else {
                    qui::Modifiers held = io.modifiers;
                    // Released modifiers stay in io.modifiers, so they are masked out here. Ctrl
                    // down, Ctrl up, S in one batch gives a plain S, while S before Ctrl up gives
                    // Ctrl+S.
                    held.bits &= ~io.modifiers_released.bits;
                    io.pressed_key_stroke = {held, e.key};
                    // Once key_strokes is full, further strokes are left out of it but still reach
                    // pressed_key_stroke and input_events.
                    if (size_t(io.key_stroke_count) < io.key_strokes.size())
                        io.key_strokes[size_t(io.key_stroke_count++)] = io.pressed_key_stroke;
                    io.input_events.push_back({io.pressed_key_stroke});
                }
                break;
            case Event::Kind::Key_Up:
                io.key_down.remove(e.key);
                io.key_released.add(e.key);
                if (is_modifier(e.key, &m)) io.modifiers_released.add(m);
                break;
            case Event::Kind::Text: {
                // The event stores a half-open range into io.text: with 3 characters already
                // there, typing 2 more records 3 to 5.
                const auto begin = uint32_t(io.text.size());
                io.text += e.text;
                io.input_events.push_back({{}, begin, uint32_t(io.text.size())});
                break;
            }
        }
    }
    d->queue_.clear();
    // Checked per axis, once the whole batch is applied. With a delta of 4, a press at 10, 10
    // keeps its protection at 13, 13 and loses it at 14, 10. Moving out and back within one batch
    // keeps it.
    if (std::abs(io.mouse_pos[0] - io.mouse_pressed_pos[0]) >= io.drag_protection_delta ||
        std::abs(io.mouse_pos[1] - io.mouse_pressed_pos[1]) >= io.drag_protection_delta)
        io.mouse_drag_protection = false;
    return any;
}

bool Frame_Driver::event_queued(qui_sdl::Context& ctx) {
    return !static_cast<Frame_Driver*>(ctx.user_data)->queue_.empty();
}

bool Frame_Driver::is_minimized(qui_sdl::Context& ctx) { return static_cast<Frame_Driver*>(ctx.user_data)->minimized; }

void Frame_Driver::delay_ms(qui_sdl::Context& ctx, uint32_t ms) {
    auto* d = static_cast<Frame_Driver*>(ctx.user_data);
    // Nothing sleeps: a 250 ms delay adds 0.25 to the clock. The time moves before on_delay runs,
    // so events queued there carry the new time.
    d->time += ms / 1000.0;
    ++d->delays;
    if (d->on_delay) d->on_delay(*d);
    // A scripted wait that nothing ends is a broken test, not a hang.
    if (d->delays > 1'000'000) {
        ADD_FAILURE() << "idle wait never ended";
        // The extra event makes event_queued report true, which gives the waiting loop a reason to
        // stop.
        d->queue_.push_back({Event::Kind::Move, 0, 0});
    }
}

double Frame_Driver::clock() { return g_current ? g_current->time : 0.0; }

void Frame_Driver::frame_trampoline(qui_sdl::Context& ctx, void* user) {
    auto* d = static_cast<Frame_Driver*>(user);
    if (d->frame_fn_) d->frame_fn_(*ctx.ui);
}

bool Frame_Driver::wants_update_trampoline(qui_sdl::Context&, void* user) {
    return static_cast<Frame_Driver*>(user)->wants_update;
}

}  // namespace qui_test
