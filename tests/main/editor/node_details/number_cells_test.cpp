// Node Details' number cells over headless frames of the real panel: every
// number cell of every node type, drawn at the width Node Details has in the
// main window at its default size, shows the decimals one drag step over its
// parameter's declared bounds needs. The texts are read back from the glyphs
// the frame drew; the expected decimals come from the bounds alone.

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/project/project.hpp"
#include "main/shell/window.hpp"
#include "qui/layout.hpp"
#include "qui/onboarding/tour.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {
namespace number_cells_test {

using qui_renderer::Decoded_Primitive;
namespace qgp = pyrelith::node_details;

// One text drawn under one clip in one colour, its glyphs left to right
// (blanks draw nothing).
struct Drawn_Text {
    qui_renderer::Decoded_Clip clip;
    qui_renderer::Color color;
    float x = 0, cy = 0;
    std::string text;
};

// A number as a cell shows it: optional sign, digits, optionally a point and
// more digits.
bool is_number(std::string_view s) {
    size_t i = s.starts_with("-") ? 1 : 0;
    const size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == digits) return false;
    if (i == s.size()) return true;
    if (s[i] != '.' || i + 1 == s.size()) return false;
    for (++i; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
int decimals_of(std::string_view s) {
    const size_t point = s.find('.');
    return point == std::string_view::npos ? 0 : int(s.size() - point - 1);
}

// The decimals a change of one drag step shows: a drag over the slider's
// 300 pixels spans the bounds, so one pixel moves by a 300th of them; the
// fewest decimals (at most six) in which such a change is seen.
int expected_decimals(graph::Range bounds) {
    const double step = (bounds.upper - bounds.lower) / 300;
    int d = 0;
    while (d < 6 && std::pow(10.0, -d) > step * (1 + 1e-9)) ++d;
    return d;
}

enum class Cells { None, Fraction, Whole };
// What the row's value widget is: sliders of fractions ("%f"), of whole
// numbers, or no number cell at all; and how many numbers it shows.
std::pair<Cells, int> number_cells(const graph::Parameter_Info& info) {
    using graph::type_of;
    const graph::Type_Id t = info.type;
    if (t == type_of<double>()) return {Cells::Fraction, 1};
    if (t == type_of<std::array<double, 2>>()) return {Cells::Fraction, 2};
    if (t == type_of<std::array<double, 3>>()) return {Cells::Fraction, 3};
    if (t == type_of<std::array<double, 4>>()) return {Cells::Fraction, 4};
    if (t == type_of<graph::Min_Max_Float>()) return {Cells::Fraction, 2};
    if (t == type_of<graph::Integer>()) return {Cells::Whole, 1};
    if (t == type_of<std::array<graph::Integer, 2>>()) return {Cells::Whole, 2};
    if (t == type_of<std::array<graph::Integer, 3>>()) return {Cells::Whole, 3};
    if (t == type_of<std::array<graph::Integer, 4>>()) return {Cells::Whole, 4};
    if (t == type_of<graph::Min_Max_Int>()) return {Cells::Whole, 2};
    if (t == type_of<graph::Image_Dimensions>()) return {Cells::Whole, 2};
    return {Cells::None, 0};
}

class Number_Cells : public main_test::Main_Window_Test {
protected:
    // Every text of the last frame, grouped by the clip and colour it was
    // drawn with.
    std::vector<Drawn_Text> drawn_texts() {
        qui::Context& ctx = d.ui();
        std::map<std::pair<float, float>, char32_t> runes;
        const qui_renderer::Font* font = ctx.style.fonts[size_t(qui::Font_Id::Font)];
        for (const auto& f : font->library->fonts)
            for (const auto& g : f->glyphs) runes.emplace(std::pair{g->uv0[0], g->uv0[1]}, g->ch);
        struct Glyph {
            Decoded_Primitive p;
            char32_t ch;
        };
        std::vector<Glyph> glyphs;
        for (const Decoded_Primitive& p : qui_renderer::decode_draw_list(ctx.draw_list())) {
            if (p.kind != qui_renderer::Prim_Kind::Rect_Textured || !p.clip) continue;
            const auto it = runes.find({p.uv0.x, p.uv0.y});
            if (it != runes.end() && it->second < 0x80) glyphs.push_back({p, it->second});
        }
        std::vector<Drawn_Text> texts;
        for (const Glyph& g : glyphs) {
            const auto same = [&](const Drawn_Text& t) {
                return t.clip.x == g.p.clip->x && t.clip.y == g.p.clip->y && t.clip.w == g.p.clip->w &&
                       t.clip.h == g.p.clip->h && t.color == g.p.color &&
                       std::fabs(t.cy - (g.p.position.y + g.p.size.y / 2)) < 6;
            };
            auto it = std::find_if(texts.begin(), texts.end(), same);
            if (it == texts.end()) {
                texts.push_back({*g.p.clip, g.p.color, g.p.position.x, g.p.position.y + g.p.size.y / 2, {}});
                it = texts.end() - 1;
            }
            it->x = std::min(it->x, g.p.position.x);
        }
        // Each text's glyphs in drawing order, left to right.
        for (Drawn_Text& t : texts) {
            std::vector<std::pair<float, char>> chars;
            for (const Glyph& g : glyphs)
                if (t.clip.x == g.p.clip->x && t.clip.y == g.p.clip->y && t.clip.w == g.p.clip->w &&
                    t.clip.h == g.p.clip->h && t.color == g.p.color &&
                    std::fabs(t.cy - (g.p.position.y + g.p.size.y / 2)) < 6)
                    chars.emplace_back(g.p.position.x, char(g.ch));
            std::sort(chars.begin(), chars.end());
            for (const auto& [x, c] : chars) t.text += c;
        }
        return texts;
    }

    // The Node Details section's rectangle in the main window at this size.
    qui::Rect details_at(int32_t w, int32_t h) {
        d.ui().io.window_size = {w, h};
        frame();
        frame();
        return section("parameters");
    }

    // One frame of the real Node Details panel showing `node`, all its tabs
    // open, in a rect as wide as the section and tall enough for every row.
    void draw_panel(graph::Node* node, int32_t width) {
        graph::Graph_Context& g = *app->session.project->graph;
        g.active_node_id = node->id;
        app->editor.selected_node_ids = {node->id};
        d.ui().io.window_size = {width, tall};
        for (int i = 0; i < 2; ++i)
            d.frame([&](qui::Context& ctx) {
                app->editor.tour_anchors.clear();
                qgp::Parameters_Options options = qgp::build_parameters_options(*app);
                qui::push_layout(ctx, {0, 0, width, tall});
                qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)}, true);
                qgp::parameters(ctx, &options);
                qui::pop_layout(ctx);
            });
    }

    static constexpr int32_t tall = 30000;
};

// Every number cell of every node type, at the default window's Node
// Details width: each value shows the decimals of its parameter's step
// (whole numbers none), and no row shows fewer numbers than it has. In the
// narrower panel of the first window on a 1280 x 720 screen a cell may show
// fewer where the text does not fit, never more.
TEST_F(Number_Cells, EveryNodeTypeShowsTheDecimalsOfItsParametersStep) {
    struct Size {
        int32_t w, h;
        bool all_fit;
    };
    for (const Size size : {Size{pyrelith::default_window_width, pyrelith::default_window_height, true},
                            Size{1152, 648, false}}) {
        SCOPED_TRACE(fmt::format("window {} x {}", size.w, size.h));
        const qui::Rect details = details_at(size.w, size.h);
        ASSERT_GT(details.w, 200) << "Node Details shows in the default layout";
        const qui_renderer::Color text = d.ui().style.color(qui::Color_Id::Text);

        graph::Registry& registry = app->services.registry;
        graph::Graph_Context& g = *app->session.project->graph;
        int rows = 0, numbers = 0, exact = 0;
        bool smoke_shadow_seen = false;
        for (graph::Type_Id type : std::vector<graph::Type_Id>(registry.registration_order)) {
            graph::Node* node = graph::new_node(registry, type);
            ASSERT_TRUE(node && node->info);
            for (int64_t i = 0; i < node->info->parameter_count; ++i) graph::set_parameter_to_default(*node, i);
            graph::add_node_without_selecting(g, node);
            draw_panel(node, details.w);
            const std::vector<Drawn_Text> texts = drawn_texts();

            for (int64_t i = 0; i < node->info->parameter_count; ++i) {
                const graph::Parameter_Info& info = graph::get_parameter_info(*node->info, i);
                const auto [cells, count] = number_cells(info);
                if (cells == Cells::None) continue;
                const qui::Rect* row = app->editor.tour_anchors.find(fmt::format("node_details/parameters/{}", i));
                if (!row) continue;  // not listed in any tab by default
                const std::string what = fmt::format("{} \"{}\" ({} .. {})", node->info->label, info.label,
                                                     info.bounds.lower, info.bounds.upper);
                std::vector<const Drawn_Text*> shown;
                for (const Drawn_Text& t : texts)
                    if (t.color == text && is_number(t.text) && t.cy >= row->y && t.cy < row->y + row->h &&
                        t.x >= row->x && t.x < row->x + row->w)
                        shown.push_back(&t);
                ++rows;
                EXPECT_EQ(int(shown.size()), count) << what;
                const int want = cells == Cells::Whole ? 0 : expected_decimals(info.bounds);
                for (const Drawn_Text* t : shown) {
                    ++numbers;
                    exact += decimals_of(t->text) == want;
                    if (size.all_fit)
                        EXPECT_EQ(decimals_of(t->text), want) << what << " shows \"" << t->text << "\"";
                    else
                        EXPECT_LE(decimals_of(t->text), want) << what << " shows \"" << t->text << "\"";
                }
                if (info.name == "master_smoke_thickness") {
                    smoke_shadow_seen = true;
                    ASSERT_EQ(shown.size(), 1u);
                    EXPECT_EQ(shown[0]->text, "50.0") << "0 .. 100 % in 300 pixels: a third of a per cent a pixel";
                }
            }
            std::erase(g.nodes, node);
            graph::delete_node(node);
        }
        EXPECT_TRUE(smoke_shadow_seen) << "the Shading node's Lighting tab lists Smoke shadow intensity";
        EXPECT_GT(rows, 200);
        EXPECT_GT(numbers, rows);
        EXPECT_GT(exact, numbers * 9 / 10) << "most cells have room for every decimal";
    }
}

}  // namespace number_cells_test
}  // namespace
