#pragma once
// Widgets over the headless frame driver with the real fonts loaded: one
// window at (0, 0) whose layout hands out rows of 24 pixels, a clipboard
// kept in the fixture, and helpers for the input of a whole gesture.

#include "frame_driver.hpp"
#include "qio/process.hpp"
#include "qio/qio.hpp"
#include "qui/clipboard.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/text_commands.hpp"
#include "qui/window.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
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

// What is left of the top layout's body below the rows used so far (where
// the next row starts), without taking or queueing a cell.
inline qui::Rect remaining_body(qui::Context& ctx) {
    const qui::Layout& l = qui::current_layout(ctx);
    return {l.body.x, l.body.y + l.next_row, l.body.w, l.body.h - l.next_row};
}

inline qui::Rect center_of(qui::Rect r) { return {r.x + r.w / 2, r.y + r.h / 2, 0, 0}; }

// A file-system context whose process provider only records the argument
// vectors it is asked to start; installed as the UI context's.
struct Spawn_Recorder {
    explicit Spawn_Recorder(qui::Context& ctx) {
        provider.name = "record";
        provider.spawn = [](qio::Context&, std::span<const std::string> command, const qio::Environment&,
                            qio::Process_Flags) {
            spawned().emplace_back(command.begin(), command.end());
            return std::optional<qio::Process*>(std::in_place, nullptr);
        };
        io.process_provider = &provider;
        ctx.qio_ctx = &io;
        spawned().clear();
    }
    static std::vector<std::vector<std::string>>& spawned() {
        static std::vector<std::vector<std::string>> list;
        return list;
    }
    qio::Process_Provider provider{};
    qio::Context io;
};

// An icon registered straight into the baked table, 10 x 10 at scale 1, so
// that headless frames draw it.
inline void add_icon(qui::Context& ctx, const std::string& name,
                     std::optional<std::array<qui::Color_Id, 3>> colors = {}, const std::string& layer2 = {}) {
    qui::Icon icon;
    icon.id = name;
    icon.size = {10, 10};
    icon.uv1 = {0.25, 0.25};
    icon.uv2 = {0.5, 0.5};
    ctx.icons.texture_data[0][name] = icon;
    if (colors) ctx.icons.colors[name] = *colors;
    if (!layer2.empty()) ctx.icons.layer2[name] = layer2;
}

// The icon quads of a frame (textured with the icon atlas).
inline std::vector<qui_renderer::Decoded_Primitive> icon_quads(const std::vector<qui_renderer::Decoded_Primitive>& all) {
    std::vector<qui_renderer::Decoded_Primitive> out;
    for (const auto& p : all)
        if (p.kind == qui_renderer::Prim_Kind::Rect_Textured && p.texture == qui_renderer::Texture_Id(qui::Texture_Id::Icons))
            out.push_back(p);
    return out;
}

// Glyph quads: textured, but neither with the icon atlas nor the shadow.
inline std::vector<qui_renderer::Decoded_Primitive> glyphs(const std::vector<qui_renderer::Decoded_Primitive>& all) {
    std::vector<qui_renderer::Decoded_Primitive> out;
    for (const auto& p : all)
        if (p.kind == qui_renderer::Prim_Kind::Rect_Textured &&
            p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Shadow) &&
            p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons))
            out.push_back(p);
    return out;
}

inline std::vector<qui_renderer::Decoded_Primitive> of_kind(const std::vector<qui_renderer::Decoded_Primitive>& all,
                                                            qui_renderer::Prim_Kind kind) {
    std::vector<qui_renderer::Decoded_Primitive> out;
    for (const auto& p : all)
        if (p.kind == kind) out.push_back(p);
    return out;
}

}  // namespace qui_test
