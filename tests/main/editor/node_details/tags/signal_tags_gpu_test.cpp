// The tag rows and the palette drawn by the GL backend on llvmpipe and read
// back: the pictures are left under the test artifacts, and the colours a
// user would judge them by are probed.

#include "toolkit_gl_fixture.hpp"
#include "main/editor/node_details/tags/signal_tags.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "nodes/node_types.hpp"
#include "qui/icons.hpp"
#include "qui/layout.hpp"
#include "qui/palette/palette.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/sdl/first_frame.hpp"
#include "qui/sdl/step.hpp"
#include "qui/window.hpp"
#include "support/gl_harness.hpp"
#include "support/xvfb.hpp"

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cmath>
#include <filesystem>
#include <functional>

namespace {
namespace signal_tags_gpu_test {

// Each test makes real nodes, draws them for three frames in a 720 by 560 window and then probes
// single pixels of the result. The fixture holds the registry and the nodes, so a test can link
// and edit the raw pointers without freeing them. What a draw callback captures by reference is
// rewritten in every frame, so the checks after it see the last frame's values.
constexpr int W = 720, H = 560;

using qui_test::Pixel;

class Tags_Gl : public qui_test::Toolkit_Gl_Fixture<W, H> {
protected:
    // Set in the constructor because the base SetUp runs after it.
    Tags_Gl() { load_style_fonts_ = true; }
    void SetUp() override {
        qui_test::Toolkit_Gl_Fixture<W, H>::SetUp();
        // A fatal failure or a skip in the base SetUp only returns from that function, so it has
        // to be checked here before going on.
        if (HasFatalFailure() || IsSkipped()) return;
        graph::registry_init(registry);
        nodes::add_builtin_node_types(registry);
    }
    void TearDown() override {
        // Nodes are deleted while the registry that created them still exists.
        for (graph::Node* n : made) graph::delete_node(n);
        graph::registry_fini(registry);
        qui_test::Toolkit_Gl_Fixture<W, H>::TearDown();
    }
    template <class T>
    T* make() {
        T* n = graph::new_node<T>(registry);
        // TearDown deletes whatever is listed here, so a test must not delete the node itself.
        made.push_back(n);
        return n;
    }
    graph::Registry registry;
    std::vector<graph::Node*> made;
};

TEST_F(Tags_Gl, EnvelopeWaveformGradientAndColourRows) {
    auto* adsr = make<graph::Node_Adsr>();
    adsr->attack = 2;
    adsr->decay = 1;
    adsr->sustain = 0.5;
    adsr->release = 4;
    adsr->slopes = {-1, 0, 1};
    // Half a second into Decay, after 2 s of attack, puts the playhead at 2.5 s.
    adsr->state = graph::Node_Adsr_State::Decay;
    adsr->elapsed = 0.5;
    auto* osc = make<graph::Node_Oscillator>();
    osc->custom_waveform_positions = {0, 0.3, 0.6, 1};
    osc->custom_waveform_values = {0.2, 0.9, 0.1, 0.6};
    auto* gradient = make<graph::Node_Color_Gradient>();
    gradient->color_gradient.keys = {{{1, 0, 0, 1}, 0}, {{0, 0, 1, 1}, 1}};
    auto* selector = make<graph::Node_Color_Selector>();
    selector->position = 25;
    // Without a linked gradient the selector's row draws a message instead of the strip.
    graph::link_pin(gradient->outputs[0].get(), selector->inputs[0].get());

    qui::Rect strip{}, swatch{};
    frames(3,
           [&](qui::Context& ctx) {
               if (!qui::begin_window(ctx, "Tags", {0, 0}, {W, H}, qui::NO_TITLE | qui::NO_MOVE)) return;
               const qui::Unit fill[] = {qui::Unit(0)};
               const qui::Unit rows[] = {qui::Unit(qui::Size_Id::Height)};
               qui::layout(ctx, fill, rows, true);
               pyrelith::node_details::parameter_tag_signal_nodes(&ctx, nullptr, adsr, "#envelope_preview");
               pyrelith::node_details::parameter_tag_signal_nodes(&ctx, nullptr, osc, "#custom_waveform");
               pyrelith::node_details::parameter_tag_signal_nodes(&ctx, nullptr, selector, "#gradient_preview");
               // last_rect changes with the widgets drawn, so it is read before the next row.
               strip = ctx.last_rect;
               qui::layout(ctx, fill, rows, true);
               pyrelith::node_details::parameter_tag_signal_nodes(&ctx, nullptr, selector, "#color_preview");
               swatch = ctx.last_rect;
               qui::end_window(ctx);
           },
           "signal_tags_rows.png");

    // The strip runs from red to blue; the swatch shows the selector's
    // colour a quarter along the gradient, each channel truncated to a byte.
    const Pixel left = at(strip.x + 3, strip.y + strip.h / 2), right = at(strip.x + strip.w - 4, strip.y + strip.h / 2);
    // The probes sit 3 pixels inside each end, where blending has already begun, hence limits
    // instead of pure 255 and 0.
    EXPECT_GT(left.r, 220);
    EXPECT_LT(left.b, 40);
    EXPECT_GT(right.b, 220);
    EXPECT_LT(right.r, 40);
    const std::array<double, 4> want = graph::get_color_selector_color(*selector);
    // Also fails if the selector found no gradient, as red and blue would then both be 0.
    EXPECT_GT(want[0], want[2]);  // nearer the red end
    const Pixel c = at(swatch.x + swatch.w / 2, swatch.y + swatch.h / 2);
    // The tolerance of 2 leaves room for rounding in the GL output.
    EXPECT_NEAR(c.r, std::trunc(want[0] * 255), 2);
    EXPECT_NEAR(c.g, std::trunc(want[1] * 255), 2);
    EXPECT_NEAR(c.b, std::trunc(want[2] * 255), 2);
}

TEST_F(Tags_Gl, ParameterPalette) {
    auto* adsr = make<graph::Node_Adsr>();
    adsr->label = "Pulse";
    qui_palette::Palette_Items items;
    frames(3,
           [&](qui::Context& ctx) {
               // Without this the list would grow with every frame, and the size check below would
               // count entries three times.
               items.clear();
               items.add(std::string(qui_palette::node_display_label(*adsr)), {}, {adsr, -1});
               graph::Text_List tabs;
               adsr->vtable->get_tabs(adsr, tabs);
               // A node type without tabs still needs one pass through the loop to add its
               // parameters.
               if (tabs.empty()) tabs.push("");
               for (std::string_view tab : tabs)
                   qui_palette::parameter_palette_window::add_parameters(items, *adsr, tab);
               // The window is looked up without creating it first, so that it is created and
               // opened once and later frames leave its state alone. The label must match the one
               // given to palette_window.
               if (qui::Window* w = qui::get_window_by_id(ctx, qui::hash_label("Parameter Palette", qui::id_seed(ctx)),
                                                          qui::NO_CREATE);
                   !w) {
                   w = qui::get_window_by_id(ctx, qui::hash_label("Parameter Palette", qui::id_seed(ctx)), 0);
                   w->open = true;
               }
               qui_palette::palette_window(ctx, "Parameter Palette", items.items);
           },
           "parameter_palette.png");
    // The node's own entry plus at least three parameters.
    ASSERT_GT(items.items.size(), 3u);
    // Centred 600 x 500: the search box spans the top of the window, the
    // first item is selected; outside the window the screen stays as it was.
    const auto sum = [](Pixel p) { return p.r + p.g + p.b; };
    // Gives x0 = 60 and y0 = 30, so the window covers y 30 to 530 and the probes below fall at y
    // 70, 113 and 480.
    const int x0 = (W - 600) / 2, y0 = (H - 500) / 2;
    const Pixel search = at(W / 2, y0 + 40), selected = at(W / 2, y0 + 83), empty = at(W / 2, y0 + 450);
    // x = 15 and x = 2 are both left of the window's edge at 60.
    const Pixel outside = at(x0 / 4, H / 2), corner = at(2, 2);
    EXPECT_GT(sum(search), sum(empty) + 15);
    EXPECT_GT(sum(selected), sum(empty) + 15);
    EXPECT_EQ(sum(outside), sum(corner));
}

}  // namespace signal_tags_gpu_test
}  // namespace
