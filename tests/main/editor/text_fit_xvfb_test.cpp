// Text and windows at the size the program opens with on a fresh machine
// (1100 x 700), in the real main window on Xvfb with llvmpipe: the "Target
// Range" row of a Volume node, the export path preview of a Render node, the
// debug window with every section open and the Release Notes window. Each
// glyph must end inside the clip it is drawn with (read from the frame's
// decoded draw list), the preview and the debug values inside the window,
// and the Release Notes inside the screen. Screenshots "text_fit_*" are left
// in the test artefact folder. Skipped when Xvfb or openbox is missing.

#include "main/editor/editor_panels.hpp"
#include "editor/window_xvfb_fixture.hpp"

#include "graph/parameters.hpp"
#include "main/editor/main_window/panel_layout.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/editor/node_details/tags/export_paths.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_volume.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

namespace {
namespace text_fit_xvfb_test {

using namespace std::chrono_literals;
using qui_renderer::Decoded_Primitive;

class Text_Fit_Xvfb : public main_test::Window_Xvfb {
protected:
    qui::Rect section(std::string_view name) {
        const qui_panel_tree::Handle h = app.editor.panel_tree_state.handle_of(qui_panel_tree::panel_id(name));
        return h ? app.editor.panel_tree_state.rects[h] : qui::Rect{};
    }
    // The glyph quads of the last frame whose left edge lies in `area`.
    std::vector<Decoded_Primitive> glyphs_in(qui::Rect area) {
        std::vector<Decoded_Primitive> out;
        for (const Decoded_Primitive& p : qui_renderer::decode_draw_list(ctx_->ui->draw_list()))
            if (p.kind == qui_renderer::Prim_Kind::Rect_Textured &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Shadow) &&
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons) && p.position.x >= float(area.x) &&
                p.position.x < float(area.x + area.w) && p.position.y >= float(area.y) &&
                p.position.y < float(area.y + area.h))
                out.push_back(p);
        return out;
    }
    // Glyphs cut by the side of their clip: text that runs out of its cell.
    void expect_no_glyph_cut(qui::Rect area, const std::string& what) {
        const std::vector<Decoded_Primitive> glyphs = glyphs_in(area);
        EXPECT_FALSE(glyphs.empty()) << what;
        for (const Decoded_Primitive& g : glyphs) {
            if (!g.clip) continue;
            EXPECT_FALSE(g.position.x < g.clip->x - 1 || g.position.x + g.size.x > g.clip->x + g.clip->w + 1)
                << what << ": a glyph at " << g.position.x << "," << g.position.y << " (" << g.size.x
                << " wide) in a clip from " << g.clip->x << " to " << g.clip->x + g.clip->w;
        }
    }
    // Shows the node in Node Details with the tab holding the item `item`
    // open and scrolled to.
    void show(graph::Node* node, std::string_view item) {
        graph::Graph_Context& g = *app.session.project->graph;
        g.active_node_id = node->id;
        app.editor.selected_node_ids = {node->id};
        graph::Text_List tabs, items;
        node->vtable->get_tabs(node, tabs);
        for (std::string_view tab : tabs) {
            items.clear();
            node->vtable->get_parameters(node, tab, items);
            for (std::string_view i : items) {
                if (i != item) continue;
                app.editor.panels->parameter_focus.tab = std::string(tab);
                app.editor.panels->parameter_focus.scroll = true;
                const auto it = node->info->parameter_name_map.find(item);
                app.editor.panels->parameter_focus.param_idx = it == node->info->parameter_name_map.end() ? 0 : it->second;
            }
        }
        ASSERT_FALSE(app.editor.panels->parameter_focus.tab.empty()) << item;
        // Its row drawn and scrolled to.
        const auto it = node->info->parameter_name_map.find(item);
        ASSERT_NE(it, node->info->parameter_name_map.end()) << item;
        const std::string label(graph::get_parameter_label(*node, it->second));
        ASSERT_TRUE(wait_still([&](const main_test::Frame_State& s) -> const main_test::Shown* {
            for (const main_test::Shown& w : s.widgets)
                if (w.name == label && w.has("parameter")) return &w;
            return nullptr;
        })) << item << "\n" << seen();
    }
};

TEST_F(Text_Fit_Xvfb, TextsAndWindowsFitTheDefaultWindowSize) {
    ASSERT_TRUE(steps_until([&] { return app.session.project != nullptr; }));
    app.session.project->playing = false;
    int w = 0, h = 0;
    SDL_GetWindowSize(static_cast<SDL_Window*>(ctx_->window), &w, &h);
    ASSERT_EQ(w, 1100);
    ASSERT_EQ(h, 700);
    graph::Graph_Context& g = *app.session.project->graph;
    const auto add = [&](std::string_view type) {
        graph::Node* n =
            graph::new_node(app.services.registry, app.services.registry.node_string_type_map.at(std::string(type)));
        for (int64_t i = 0; i < n->info->parameter_count; ++i) graph::set_parameter_to_default(*n, i);
        graph::add_node_without_selecting(g, n);
        return n;
    };

    // The Target Range row: "max" whole, values with the decimals a drag
    // step needs.
    auto* volume = static_cast<nodes::Node_Volume*>(add("Node_Volume"));
    volume->modulations[0].active = true;
    show(volume, "modulations.0.target_range");
    EXPECT_FALSE(screenshot("text_fit_target_range").empty());
    expect_no_glyph_cut(section("parameters"), "Node Details of a Volume node");

    // The export path preview stays inside the panel (under the file name
    // when the panel is narrow).
    auto* render = static_cast<nodes::Node_Render*>(add("Node_Render"));
    nodes::node_render_add_row(*render, nodes::Capture_Type::Render_Viewport, false);
    render->export_mode = nodes::Export_Image_Mode::Sequence;
    render->directory = "/tmp/renders";
    render->filename = "shots/smoke_####";
    show(render, "absolute_frames");
    EXPECT_FALSE(screenshot("text_fit_export_preview").empty());
    const qui::Rect details = section("parameters");
    expect_no_glyph_cut(details, "Node Details of a Render node");
    const std::string preview =
        pyrelith::node_details::export_path_preview(pyrelith::node_details::build_parameters_options(app), *render);
    ASSERT_FALSE(preview.empty());
    qui_renderer::Font* font = qui::style_font(*ctx_->ui, qui::Font_Id::Font);
    const qui_renderer::Glyph_Data* first = qui_renderer::find_or_create_glyph_from_rune(*font, char32_t(preview[0]));
    bool preview_shown = false;
    for (const Decoded_Primitive& p : glyphs_in(details))
        if (p.uv0.x == first->uv0[0] && p.uv0.y == first->uv0[1] && p.color == ctx_->ui->style.color(qui::Color_Id::Text_Dim))
            preview_shown |= p.position.x + p.size.x <= float(details.x + details.w);
    EXPECT_TRUE(preview_shown) << "the preview starts inside the panel";

    // The debug window with every section open: labels and values inside it.
    {
        std::ofstream open_all(tmp / "exe/.debug_ui", std::ios::binary);
        open_all << std::string(64, '\1');
    }
    app.editor.show_debug_window = true;
    ASSERT_TRUE(wait_still([](const main_test::Frame_State& s) { return s.widget("Filesystem"); })) << seen();
    EXPECT_FALSE(screenshot("text_fit_debug_window").empty());
    const qui::Rect debug{1100 * 4 / 5, 38, 1100 / 5, 700 - 38};
    expect_no_glyph_cut(debug, "debug window");
    for (const Decoded_Primitive& p : glyphs_in(debug)) EXPECT_LE(p.position.x + p.size.x, 1100.0f + 1);
    app.editor.show_debug_window = false;

    // The Release Notes window inside the program's window, its notes
    // scrolled in a lower body.
    ASSERT_GT(show_window("Release Notes").h, 0);
    const auto it = ctx_->ui->window_state.find(qui::hash_label("Release Notes", qui::fnv1a64_offset_basis));
    ASSERT_NE(it, ctx_->ui->window_state.end());
    const qui::Rect notes = it->second->rect;
    EXPECT_FALSE(screenshot("text_fit_release_notes").empty());
    EXPECT_GE(notes.y, 0);
    EXPECT_LE(notes.y + notes.h, 700);
    EXPECT_GT(notes.h, 300);
}

}  // namespace text_fit_xvfb_test
}  // namespace
