#pragma once
// Runs toolkit frames headless: a scripted platform feeds mouse moves,
// buttons, keys and text into the input state, a fake monotonic clock moves
// only when told, and the renderer runs on the "null" backend unless a test
// supplies its own draw list and backend.

#include "qui/context.hpp"
#include "qui/sdl/step.hpp"

#include <functional>
#include <string>
#include <vector>

namespace qui_test {

class Frame_Driver {
public:
    explicit Frame_Driver(int32_t width = 800, int32_t height = 600, std::string backend = "null",
                          std::unique_ptr<qui_renderer::Draw_List> draw_list = nullptr);
    ~Frame_Driver();
    Frame_Driver(const Frame_Driver&) = delete;
    Frame_Driver& operator=(const Frame_Driver&) = delete;

    // Scripted input, delivered at the start of the next frame in this order.
    void move(int32_t x, int32_t y);
    void press(qui::Mouse_Button b = qui::Mouse_Button::Left);
    void release(qui::Mouse_Button b = qui::Mouse_Button::Left);
    void click(qui::Mouse_Button b = qui::Mouse_Button::Left) { press(b), release(b); }
    void key_down(qui::Key k);
    void key_up(qui::Key k);
    void tap(qui::Key k) { key_down(k), key_up(k); }
    void type(std::u32string text);
    void advance(double seconds) { time += seconds; }

    // One pass of the frame step with `fn` as the application's frame.
    void frame(const std::function<void(qui::Context&)>& fn = {});

    qui::Context& ui() { return *ui_; }
    qui_sdl::Context sdl;
    double time = 1000.0;  // seconds of the fake clock
    int64_t delays = 0;    // 10 ms sleeps taken by the step
    bool minimized = false;
    // Called on every sleep; may queue input (which ends an idle wait).
    std::function<void(Frame_Driver&)> on_delay;
    bool wants_update = false;
    int64_t click_count = 0;  // when not 0, the click count the next presses report
    // Input goes through the toolkit's own queue, as the SDL layer's does:
    // each frame takes its share in order (qui/input_queue.hpp), presses and
    // releases at the pointer's place when they were scripted, stamped with
    // the fake clock's time then. Off, every scripted event of a frame
    // reaches that frame.
    bool through_queue = false;

private:
    struct Event {
        enum class Kind { Move, Press, Release, Key_Down, Key_Up, Text } kind;
        int32_t x = 0, y = 0;
        qui::Mouse_Button button = qui::Mouse_Button::Left;
        qui::Key key = qui::Key::Invalid;
        std::u32string text;
        double time = 0;
    };
    bool queue_into_toolkit();
    static bool process_events(qui_sdl::Context& ctx);
    static bool event_queued(qui_sdl::Context& ctx);
    static bool is_minimized(qui_sdl::Context& ctx);
    static void delay_ms(qui_sdl::Context& ctx, uint32_t ms);
    static double clock();
    static void frame_trampoline(qui_sdl::Context& ctx, void* user);
    static bool wants_update_trampoline(qui_sdl::Context& ctx, void* user);

    std::unique_ptr<qui::Context> ui_;
    std::vector<Event> queue_;
    std::array<int32_t, 2> pointer_{};  // where the scripted pointer is
    std::function<void(qui::Context&)> frame_fn_;
};

}  // namespace qui_test
