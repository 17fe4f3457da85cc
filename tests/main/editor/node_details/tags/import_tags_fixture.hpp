#pragma once
// Frames of Node Details rows over the headless main window: one row drawn
// at the top of a window, directly or through the installed tag procedure,
// and a pointer that finds a widget by its id and clicks it.

#include "main_window_fixture.hpp"

#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "qui/composite/owned_state.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/style.hpp"

#include <functional>
#include <string>

namespace main_test {

class Tag_Frames : public Main_Window_Test {
protected:
    // One frame drawing `draw` at the top of a window; `start` is where the
    // layout's next row was before it, `end` after. When `target` is set it
    // gives the id to look for under the pointer, computed in the draw's scope.
    void draw(const std::function<void(qui::Context&)>& fn) {
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Tags", {0, 0}, {900, 700}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
            start = remaining(ctx);
            const uint64_t want = target ? target(ctx) : 0;
            fn(ctx);
            end = remaining(ctx);
            hovered = want != 0 && ctx.hover_id == want;
            qui::end_window(ctx);
        });
    }
    // One frame of `tag` through the installed tag procedure (the real dispatch).
    std::function<void(qui::Context&)> via_tag(graph::Node* node, std::string_view tag) {
        return [this, node, tag](qui::Context& ctx) {
            pyrelith::node_details::Parameters_Options options = pyrelith::node_details::build_parameters_options(*app);
            ASSERT_TRUE(options.param_tag);
            options.param_tag(&ctx, &options, node, tag);
        };
    }
    static qui::Rect remaining(qui::Context& ctx) {
        const qui::Layout& l = qui::current_layout(ctx);
        return {l.body.x, l.body.y + l.next_row, l.body.w, l.body.h - l.next_row};
    }

    // Moves the pointer over the points until the widget `id_of` names is
    // hovered, then clicks it there; whether it was found.
    bool click(const std::function<void(qui::Context&)>& fn, std::function<uint64_t(qui::Context&)> id_of,
               int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        target = std::move(id_of);
        draw(fn);
        for (int32_t y = y0; y <= y1; y += 4) {
            for (int32_t x = x0; x <= x1; x += 8) {
                d.move(x, y);
                draw(fn);
                if (!hovered) continue;
                d.press();
                draw(fn);
                d.release();
                draw(fn);
                target = nullptr;
                return true;
            }
        }
        target = nullptr;
        return false;
    }
    // A button of the selector's top row, in the caller's id scope.
    bool click_button(const std::function<void(qui::Context&)>& fn, std::string label,
                      std::function<void(qui::Context&)> scope = {}, std::function<void(qui::Context&)> unscope = {}) {
        draw(fn);
        const int32_t y = start.y + d.ui().style.size(qui::Size_Id::Height) / 2;
        return click(
            fn,
            [label, scope, unscope](qui::Context& ctx) {
                if (scope) scope(ctx);
                const uint64_t id = qui::get_id_string(ctx, label);
                if (unscope) unscope(ctx);
                return id;
            },
            start.x, start.x + 890, y, y);
    }
    // The check box of item `index` of the selector's list.
    bool click_item(const std::function<void(qui::Context&)>& fn, size_t index,
                    std::function<void(qui::Context&)> scope = {}, std::function<void(qui::Context&)> unscope = {}) {
        draw(fn);
        return click(
            fn,
            [index, scope, unscope](qui::Context& ctx) {
                if (scope) scope(ctx);
                qui::push_id_raw(ctx, qui::get_id_string(ctx, "#selector"));
                qui::push_id_raw(ctx, qui::get_id_int(ctx, index));
                const uint64_t id = qui::get_id_string(ctx, "");
                qui::pop_id(ctx);
                qui::pop_id(ctx);
                if (unscope) unscope(ctx);
                return id;
            },
            start.x + 240, start.x + 240, start.y, start.y + 320);
    }
    // Types `text` into the selector's search box (scope: the selector's).
    void search(const std::function<void(qui::Context&)>& fn, std::u32string text,
                std::function<void(qui::Context&)> scope = {}, std::function<void(qui::Context&)> unscope = {}) {
        draw(fn);
        const int32_t y = start.y + d.ui().style.size(qui::Size_Id::Height) / 2;
        ASSERT_TRUE(click(
            fn,
            [scope, unscope](qui::Context& ctx) {
                if (scope) scope(ctx);
                std::string& s =
                    qui::get_owned_state<std::string>(ctx, qui::get_id_string(ctx, "#node_selector_search"));
                const uint64_t id = qui::get_id_ptr(ctx, &s);
                if (unscope) unscope(ctx);
                return id;
            },
            start.x, start.x + 890, y, y));
        // One key per frame: keys of one frame land after its typed text.
        for (int i = 0; i < 16; ++i) {
            d.tap(qui::Key::Backspace);
            draw(fn);
        }
        d.type(text);
        for (int i = 0; i < 4; ++i) draw(fn);
    }
    size_t prim_count() { return qui_renderer::decode_draw_list(d.ui().draw_list()).size(); }

    qui::Rect start{}, end{};
    std::function<uint64_t(qui::Context&)> target;
    bool hovered = false;
};

}  // namespace main_test
