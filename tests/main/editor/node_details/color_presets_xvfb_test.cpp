// The colour pickers' recent colours on a real X server (Xvfb, openbox,
// llvmpipe) at the editor's default window size: a colour picked with the
// mouse in one Node Details picker is saved with the preferences, read back
// as the next start reads them, and shown as a recent swatch by the picker
// of another node. Skipped when Xvfb or openbox is missing.

#include "editor/window_xvfb_fixture.hpp"

#include "graph/registry.hpp"
#include "main/project/preferences.hpp"
#include "main/project/version.hpp"
#include "nodes/node_lights.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"
#include "qui/widgets/colorpicker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace {
namespace color_presets_xvfb_test {

using namespace std::chrono_literals;

int64_t rgb_of(const std::array<double, 3>& c) {
    return (int64_t(qui::color_byte(c[0])) << 16) | (int64_t(qui::color_byte(c[1])) << 8) | qui::color_byte(c[2]);
}

class Color_Presets_Xvfb : public main_test::Window_Xvfb {
protected:
    Color_Presets_Xvfb() { with_template_ = true; }

    nodes::Node_Light_Point* add_light(std::array<double, 3> color) {
        auto* n = graph::node_cast<nodes::Node_Light_Point>(
            graph::new_node(app.services.registry, graph::type_of<nodes::Node_Light_Point>()));
        n->on = true;
        n->light_color = {color[0], color[1], color[2]};
        graph::add_node_without_selecting(*app.session.project->graph, n);
        return n;
    }
    std::array<double, 3> color_of(const nodes::Node_Light_Point& n) {
        return {n.light_color.r, n.light_color.g, n.light_color.b};
    }
    // Shows the light in Node Details and clicks its colour swatch, found on
    // screen by its colour along the colour row; the picker's window then.
    std::optional<qui::Rect> open_picker(nodes::Node_Light_Point& n) {
        app.session.project->graph->active_node_id = n.id;
        app.editor.selected_node_ids = {n.id};
        if (!steps_until([&] { return app.editor.tour_anchors.find("node_details/parameters/light_color") != nullptr; }))
            return std::nullopt;
        frames_pass(2);
        const qui::Rect* row = app.editor.tour_anchors.find("node_details/parameters/light_color");
        if (!row) return std::nullopt;
        const std::vector<int64_t> line = pixels(row->x, row->y + row->h / 2, row->w, 1);
        const auto at = std::find(line.begin(), line.end(), rgb_of(color_of(n)));
        if (at == line.end()) return std::nullopt;
        if (click(row->x + int(at - line.begin()) + 3, row->y + row->h / 2) != 0) return std::nullopt;
        steps_until([&] { return qui::color_picker_state(*ctx_->ui).window_rect.w > 0; });
        frames_pass(1);
        const qui::Rect w = qui::color_picker_state(*ctx_->ui).window_rect;
        if (w.w <= 0) return std::nullopt;
        return w;
    }
    // The list selector under the swatches shows all of "Recent Colors" in
    // the last frame's draw list: the glyphs on the row of its arrow (the
    // lowest icon in the picker window), matched back to the font's
    // characters, spell the whole name, and each ends before the arrow box.
    void expect_whole_list_name(qui::Rect window) {
        using qui_renderer::Decoded_Primitive;
        const auto inside = [&](const Decoded_Primitive& p) {
            return p.kind == qui_renderer::Prim_Kind::Rect_Textured && p.position.x >= float(window.x) &&
                   p.position.x < float(window.x + window.w) && p.position.y >= float(window.y) &&
                   p.position.y < float(window.y + window.h);
        };
        const auto icons = qui_renderer::Texture_Id(qui::Texture_Id::Icons);
        const std::vector<Decoded_Primitive> all = qui_renderer::decode_draw_list(ctx_->ui->draw_list());
        const Decoded_Primitive* arrow = nullptr;
        for (const Decoded_Primitive& p : all)
            if (inside(p) && p.texture == icons && (!arrow || p.position.y > arrow->position.y)) arrow = &p;
        ASSERT_TRUE(arrow) << "the selector's arrow is drawn";
        const float height = float(ctx_->ui->style.size(qui::Size_Id::Height));
        const float arrow_cy = arrow->position.y + arrow->size.y / 2;
        const float arrow_box_x = arrow->position.x + arrow->size.x / 2 - height / 2;
        std::map<std::pair<float, float>, char32_t> chars;
        for (const auto& f : ctx_->ui->style.fonts[size_t(qui::Font_Id::Font)]->library->fonts)
            for (const auto& g : f->glyphs) chars.emplace(std::pair{g->uv0[0], g->uv0[1]}, g->ch);
        std::vector<std::pair<float, char32_t>> row;  // x, character
        for (const Decoded_Primitive& p : all) {
            if (!inside(p) || p.texture == icons || std::abs(p.position.y + p.size.y / 2 - arrow_cy) > height / 2)
                continue;
            const auto ch = chars.find({p.uv0.x, p.uv0.y});
            if (ch == chars.end()) continue;
            row.emplace_back(p.position.x, ch->second);
            EXPECT_LE(p.position.x + p.size.x, arrow_box_x) << "a letter runs under the arrow";
        }
        std::sort(row.begin(), row.end());
        std::string text;
        for (const auto& [x, ch] : row)
            if (ch != U' ') text += ch < 128 ? char(ch) : '?';
        EXPECT_EQ(text, "RecentColors") << "the whole name, spaces aside";
    }
};

TEST_F(Color_Presets_Xvfb, APickedColourIsRecentInAnotherPickerAfterARestart) {
    nodes::Node_Light_Point* first = add_light({0.1, 0.8, 0.3});
    nodes::Node_Light_Point* second = add_light({0.9, 0.1, 0.6});
    const auto picker = open_picker(*first);
    ASSERT_TRUE(picker) << "the first light's swatch opens its picker";

    // A click on the top of the hue ring turns the colour's hue.
    const qui::Context& ui = *ctx_->ui;
    const int s = int(std::lround(ui.style.scale));
    const int cx = picker->x + 135 * s, cy = picker->y + ui.style.size(qui::Size_Id::Title_Height) + 85 * s;
    const int ring = 85 * s - ui.style.size(qui::Size_Id::Padding_X) - 9 * s;
    ASSERT_EQ(click(cx, cy - ring), 0);
    EXPECT_TRUE(steps_until([&] { return rgb_of(color_of(*first)) != rgb_of({0.1, 0.8, 0.3}); }));
    frames_pass(1);
    const std::array<double, 3> picked = color_of(*first);
    EXPECT_NE(rgb_of(picked), rgb_of({0.1, 0.8, 0.3})) << "the ring changed the colour";
    EXPECT_FALSE(screenshot("color_presets_first_picker").empty());
    // A press outside closes the picker: the colour becomes the newest recent one.
    ASSERT_EQ(click(40, 200), 0);
    const qui::Color_Presets& presets = app.preferences.color_presets;
    EXPECT_TRUE(steps_until([&] { return !presets.recent.empty(); }));
    ASSERT_FALSE(presets.recent.empty());
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(presets.recent.back()[i], picked[i], 1e-12);

    // Saved at exit and read at the next start, the list is the same.
    ASSERT_TRUE(pyrelith::save_config(app.preferences, app.services.files, pyrelith::version_text));
    pyrelith::Preferences next;
    ASSERT_TRUE(pyrelith::load_config(next, app.services.files, pyrelith::version_text));
    EXPECT_EQ(next.color_presets, presets);
    app.preferences.color_presets = next.color_presets;

    // The other light's picker shows the colour among its recent swatches.
    const auto other = open_picker(*second);
    ASSERT_TRUE(other) << "the second light's swatch opens its picker";
    const std::vector<int64_t> shown = pixels(other->x, other->y, other->w, other->h);
    const int64_t swatch = std::count(shown.begin(), shown.end(), rgb_of(picked));
    const int height = ui.style.size(qui::Size_Id::Height);
    EXPECT_GE(swatch, height * height / 2) << "a recent swatch of the picked colour";
    expect_whole_list_name(*other);
    EXPECT_FALSE(screenshot("color_presets_second_picker").empty());
}

}  // namespace color_presets_xvfb_test
}  // namespace
