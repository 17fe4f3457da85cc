#pragma once
// The main window over the headless frame driver: the shell's services, a
// project, the default key bindings, the real fonts (so text has widths)
// and a clipboard kept in the fixture. Each `frame` is one pass of the
// toolkit with `pyrelith::ui_main` as the application's frame.

#include "main/editor/editor_panels.hpp"
#include "frame_driver.hpp"
#include "shell_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "main/editor/main_window/ui_main.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/test_state.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/window.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace main_test {

class Main_Window_Test : public Shell_Test {
protected:
    Main_Window_Test() = default;
    // Frames that may hold more than the default draw list (small UI scales
    // on a large window).
    explicit Main_Window_Test(size_t vertices)
        : d{1280, 800, "null", qui_renderer::create_draw_list(vertices, vertices * 16)} {}

    void SetUp() override {
        Shell_Test::SetUp();
        qui::Context& ctx = d.ui();
        qui_renderer::load_style_fonts(ctx.renderer, ctx.style);
        ctx.default_style = ctx.style;
        ctx.io.udata = this;
        ctx.io.set_clipboard = [](void* u, std::string_view t) { static_cast<Main_Window_Test*>(u)->clipboard = t; };
        ctx.io.get_clipboard = [](void* u) { return static_cast<Main_Window_Test*>(u)->clipboard; };
        app->gpu.window_ctx = &d.sdl;
        pyrelith::init_shortcuts(ctx);
        pyrelith::new_project_internal(*app, false);
        app->session.project->playing = false;
        app->editor.show_home_screen = false;
        // The new project's own commands ("center-graph", "hard-reset") go first.
        frame();
        app->session.simulation_request = {};
    }

    // One pass with the main window; its result.
    bool frame(const std::function<void(qui::Context&)>& after = {}) {
        bool result = false;
        d.frame([&](qui::Context& ctx) {
            result = pyrelith::ui_main(ctx, *app);
            if (after) after(ctx);
        });
        return result;
    }
    // A window of w x h at a UI scale of `percent`, its fonts rebuilt.
    void size_and_scale(int32_t w, int32_t h, double percent) {
        d.ui().io.window_size = {w, h};
        pyrelith::apply_ui_scale(d.ui(), percent);
        qui_renderer::load_style_fonts(d.ui().renderer, d.ui().style);
    }
    void perform(std::string_view command) { qui::perform_shortcut(d.ui(), command); }
    bool pending(std::string_view command) { return d.ui().io.shortcuts.performed.contains(std::string(command)); }

    // A node of type T with every parameter at its default, in the graph.
    template <class T>
    T* make() {
        T* n = graph::new_node<T>(app->services.registry);
        for (int64_t i = 0; i < n->info->parameter_count; ++i) graph::set_parameter_to_default(*n, i);
        graph::add_node_without_selecting(*app->session.project->graph, n);
        return n;
    }

    graph::Node* add(std::string_view type) {
        graph::Node* n = graph::new_node(app->services.registry, app->services.registry.node_string_type_map.at(std::string(type)));
        graph::add_node_without_selecting(*app->session.project->graph, n);
        return n;
    }

    // The rectangle of a section this frame, from the panel tree's layout pass.
    qui::Rect section(std::string_view name) {
        const qui_panel_tree::Handle h = app->editor.panel_tree_state.handle_of(qui_panel_tree::panel_id(name));
        return h ? app->editor.panel_tree_state.rects[h] : qui::Rect{};
    }
    // The window stored under `id`, if any.
    qui::Window* window(uint64_t id) {
        auto it = d.ui().window_state.find(id);
        return it == d.ui().window_state.end() ? nullptr : it->second;
    }
    // The open popup window (a menu), if any.
    std::optional<std::pair<uint64_t, qui::Window*>> open_popup() {
        for (auto& [id, w] : d.ui().window_state)
            if (w && w->open && w->popup) return std::pair{id, w};
        return std::nullopt;
    }
    // Moves the pointer over the strip until the menu title `label` is the
    // hovered title; its point, or nothing.
    std::optional<std::array<int32_t, 2>> find_title(std::string_view label) {
        for (int32_t x = 0; x < 700; x += 6) {
            d.move(x, 19);
            frame();
            if (app->editor.panels->main_window.menu_bar.hovered == label) return std::array<int32_t, 2>{x, 19};
        }
        return std::nullopt;
    }
    // Moves the pointer down the open menu until the widget `id` is hovered.
    std::optional<std::array<int32_t, 2>> find_entry(const qui::Window& menu, uint64_t id) {
        const int32_t x = menu.rect.x + menu.rect.w / 2;
        for (int32_t y = menu.rect.y + 2; y < menu.rect.y + menu.rect.h; y += 4) {
            d.move(x, y);
            frame();
            if (d.ui().hover_id == id) return std::array<int32_t, 2>{x, y};
        }
        return std::nullopt;
    }
    void click() {
        d.press();
        frame();
        d.release();
        frame();
    }

    qui_test::Frame_Driver d{1280, 800};
    std::string clipboard;
};

// The number the box `id` shows in a recorded frame ("value=" of an integer
// box, "shown=" of a cell); NaN when it was not drawn.
inline double number_shown(const qui::Test_State& record, uint64_t id) {
    const auto it = record.marks.find(id);
    if (it == record.marks.end()) return std::nan("");
    for (const char* key : {"value=", "shown="})
        if (const size_t at = it->second.find(key); at != std::string::npos)
            return std::strtod(it->second.c_str() + at + std::strlen(key), nullptr);
    return std::nan("");
}

}  // namespace main_test
