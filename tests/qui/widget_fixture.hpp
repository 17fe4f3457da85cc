#pragma once
// Widgets over the headless frame driver with the real fonts loaded: one
// window at (0, 0) whose layout hands out rows of 24 pixels, a clipboard
// kept in the fixture, and helpers for the input of a whole gesture.

#include "frame_driver.hpp"
#include "qui/clipboard.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/text_commands.hpp"
#include "qui/window.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace qui_test {

class Widget_Test : public ::testing::Test {
protected:
    Widget_Test() {
        qui_renderer::load_style_fonts(d.ui().renderer, d.ui().style);
        qui::init_multiline_commands();
        qui::Io& io = d.ui().io;
        io.udata = this;
        io.set_clipboard = [](void* u, std::string_view t) { static_cast<Widget_Test*>(u)->clipboard = t; };
        io.get_clipboard = [](void* u) { return static_cast<Widget_Test*>(u)->clipboard; };
    }

    // One frame with `body` inside the test window; every row 24 pixels.
    void frame(const std::function<void(qui::Context&)>& body, int32_t column = 0) {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Widgets", {0, 0}, {400, 400}, qui::NO_TITLE | qui::NO_MOVE)) return;
            const qui::Unit widths[] = {qui::Unit(column)};
            const qui::Unit heights[] = {qui::Unit(24)};
            qui::layout(ctx, widths, heights, true);
            body(ctx);
            qui::end_window(ctx);
        });
    }
    // A frame with the pointer moved to (x, y), then one with a press, then
    // one with the release; `body` runs in each.
    void click_at(int32_t x, int32_t y, const std::function<void(qui::Context&)>& body) {
        d.move(x, y);
        frame(body);
        d.press();
        frame(body);
        d.release();
        frame(body);
    }
    void keys(std::initializer_list<qui::Key> held, qui::Key key, const std::function<void(qui::Context&)>& body) {
        for (qui::Key k : held) d.key_down(k);
        d.tap(key);
        frame(body);
        for (qui::Key k : held) d.key_up(k);
        frame(body);
    }
    std::vector<qui_renderer::Decoded_Primitive> prims() { return qui_renderer::decode_draw_list(d.ui().draw_list()); }

    // Every widget pops what it pushes and no two share an id in a frame.
    void TearDown() override {
        EXPECT_FALSE(log.has("pushes not popped")) << log.lines.front();
        EXPECT_FALSE(log.has("Two widgets")) << log.lines.front();
    }

    pyr_test::Log_Capture log;
    Frame_Driver d;
    std::string clipboard;
};

inline qui::Rect center_of(qui::Rect r) { return {r.x + r.w / 2, r.y + r.h / 2, 0, 0}; }

}  // namespace qui_test
