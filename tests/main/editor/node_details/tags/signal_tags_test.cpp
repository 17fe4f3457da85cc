// The signal and colour node tag rows drawn headless with the real node
// types: the envelope preview and its seconds axis (an attack of 1e9 s
// included), the playhead, the Color Selector with a correct, a missing and
// a wrongly typed input, the output colour's bytes, the MIDI rows and the
// Oscillator's waveform curve over lists a damaged file may hold.

#include "main/editor/node_details/tags/signal_tags.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "nodes/node_types.hpp"
#include "qui/composite/gradient_preview.hpp"
#include "qui/interaction.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "widget_fixture.hpp"

#include <cmath>
#include <limits>

namespace {
namespace signal_tags_test {

using namespace pyrelith::node_details;
using qui_renderer::Prim_Kind;

class Signal_Tags : public qui_test::Widget_Test {
protected:
    Signal_Tags() {
        graph::registry_init(registry);
        nodes::add_builtin_node_types(registry);
    }
    ~Signal_Tags() override {
        for (graph::Node* n : made) graph::delete_node(n);
        graph::registry_fini(registry);
    }
    template <class T>
    T* make() {
        T* n = graph::new_node<T>(registry);
        made.push_back(n);
        return n;
    }
    // One frame with the tag row of `node` in a window wide enough for the
    // four columns of a parameter row; whether the tag was known.
    bool tag(graph::Node* node, std::string_view text) {
        bool known = false;
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Tags", {0, 0}, {760, 560}, qui::NO_TITLE | qui::NO_MOVE)) return;
            const qui::Unit fill[] = {qui::Unit(0)};
            const qui::Unit rows[] = {qui::Unit(qui::Size_Id::Height)};
            qui::layout(ctx, fill, rows, true);
            start = qui_test::remaining_body(ctx);
            known = parameter_tag_signal_nodes(&ctx, &options, node, text);
            end = qui_test::remaining_body(ctx);
            if (hover_label) hovered = ctx.hover_id == qui::get_id_string(ctx, hover_label);
            qui::end_window(ctx);
        });
        return known;
    }
    // Rects of one colour slot.
    std::vector<qui_renderer::Decoded_Primitive> rects_of(qui::Color_Id color) {
        std::vector<qui_renderer::Decoded_Primitive> out;
        const qui_renderer::Color c = d.ui().style.color(color);
        for (const auto& p : prims())
            if (p.kind == Prim_Kind::Rect && p.color == c) out.push_back(p);
        return out;
    }
    // The 1-pixel-wide, 6-pixel-high axis ticks.
    std::vector<float> tick_xs() {
        std::vector<float> xs;
        for (const auto& p : rects_of(qui::Color_Id::Dimmer))
            if (p.size.x == 1 && p.size.y == 6) xs.push_back(p.position.x);
        return xs;
    }
    // Moves the pointer along the row's value column until the button
    // `label` is hovered; its point.
    std::optional<std::array<int32_t, 2>> find_button(graph::Node* node, std::string_view text, const char* label) {
        hover_label = label;
        for (int32_t x = start.x; x < start.x + 760; x += 8) {
            d.move(x, start.y + d.ui().style.size(qui::Size_Id::Height) / 2);
            tag(node, text);
            tag(node, text);
            if (hovered) {
                hover_label = nullptr;
                return std::array<int32_t, 2>{x, start.y + d.ui().style.size(qui::Size_Id::Height) / 2};
            }
        }
        hover_label = nullptr;
        return std::nullopt;
    }
    void click(graph::Node* node, std::string_view text, std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        tag(node, text);
        d.press();
        tag(node, text);
        d.release();
        tag(node, text);
    }

    graph::Registry registry;
    std::vector<graph::Node*> made;
    Parameters_Options options;
    qui::Rect start{}, end{};
    const char* hover_label = nullptr;
    bool hovered = false;
};

TEST_F(Signal_Tags, EnvelopeAxisTicksFollowTheLength) {
    auto* adsr = make<graph::Node_Adsr>();
    adsr->sustain = 0.5;
    adsr->slopes = {0, 0, 0};
    struct Case {
        double attack, decay, release;
        size_t ticks;       // whole-second ticks (or coarser) drawn
        double last_label;  // seconds of the last tick
    };
    const Case cases[] = {
        {0.5, 0.5, 0.5, 4, 3},  // the shortest preview: 3 s
        {2, 1, 4, 8, 7},        // 7.5 s
        {1e9, 1, 1, 11, 1e9},   // ticks every 1e8 s, not a billion of them
    };
    for (const Case& c : cases) {
        adsr->attack = c.attack;
        adsr->decay = c.decay;
        adsr->release = c.release;
        EXPECT_TRUE(tag(adsr, "#envelope_preview"));
        tag(adsr, "#envelope_preview");
        const std::vector<float> xs = tick_xs();
        ASSERT_EQ(xs.size(), c.ticks) << c.attack;
        // Tick 0 at the graph's left edge (the value column), the last at its
        // seconds on the graph's scale: 418 pixels for the whole preview.
        const double duration = envelope_preview_duration(*adsr);
        const int32_t spacing = d.ui().style.size(qui::Size_Id::Spacing_X);
        EXPECT_FLOAT_EQ(xs.front(), float(start.x + 14 + 184 + 4 + 3 * spacing));
        EXPECT_FLOAT_EQ(xs.back() - xs.front(), float(std::trunc(418 / duration * c.last_label)));
        // The row, its spacer and the axis take more than one line.
        EXPECT_GE(end.y - start.y, 64 + 10);
    }
}

TEST_F(Signal_Tags, EnvelopeLevelsAndPlayhead) {
    auto* adsr = make<graph::Node_Adsr>();
    adsr->attack = 2;
    adsr->decay = 1;
    adsr->sustain = 0.5;
    adsr->release = 4;
    adsr->slopes = {0, 0, 0};
    std::array<double, envelope_preview_samples> v;
    envelope_preview(*adsr, v);
    // 7.5 s in 512 steps: linear attack up to 2 s, decay to 0.5 by 3 s,
    // held for 0.5 s, released to 0 by 7.5 s.
    const double step = 7.5 / 512;
    EXPECT_NEAR(v[68], 68 * step / 2, 1e-12);
    EXPECT_NEAR(v[137], 1.0, 1e-12);
    EXPECT_DOUBLE_EQ(v[240], 0.5);
    EXPECT_LT(v[400], 0.5);
    EXPECT_GT(v[400], 0.0);
    EXPECT_LT(v[511], 0.01);  // the last sample just before the release ends

    // A negative attack slope rises fast at first.
    adsr->slopes[0] = -3;
    envelope_preview(*adsr, v);
    EXPECT_GT(v[20], 20 * step / 2 * 2);

    // The playhead during Release 0.2 s in: attack + decay + 0.5 + 0.2.
    adsr->state = graph::Node_Adsr_State::Release;
    adsr->elapsed = 0.2;
    tag(adsr, "#envelope_preview");
    tag(adsr, "#envelope_preview");
    const auto heads = rects_of(qui::Color_Id::Accent);
    ASSERT_EQ(heads.size(), 1u);
    const std::vector<float> ticks = tick_xs();
    ASSERT_FALSE(ticks.empty());
    // 418 pixels for 7.5 s; tick 0 at the graph's left edge.
    EXPECT_FLOAT_EQ(heads[0].position.x - ticks[0], std::trunc(418 / 7.5 * 3.7));
}

// Times a damaged file may hold: the preview and its axis still draw in one
// frame with every level a number.
TEST_F(Signal_Tags, EnvelopeWithHostileTimes) {
    auto* adsr = make<graph::Node_Adsr>();
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const std::array<double, 4> cases[] = {
        {1e9, 1e9, 1e9, 0.5}, {nan, nan, nan, nan}, {inf, 1, 1, 0.5}, {-5, -5, -5, 2}, {1e300, 1e300, 1e300, -1},
    };
    for (const auto& c : cases) {
        adsr->attack = c[0];
        adsr->decay = c[1];
        adsr->release = c[2];
        adsr->sustain = c[3];
        adsr->slopes = {c[0], c[1], -c[2]};
        adsr->state = graph::Node_Adsr_State::Sustain;
        adsr->elapsed = c[0];
        std::array<double, envelope_preview_samples> v;
        envelope_preview(*adsr, v);
        for (double x : v) EXPECT_TRUE(std::isfinite(x));
        tag(adsr, "#envelope_preview");
        EXPECT_LE(tick_xs().size(), 17u);
    }
}

TEST_F(Signal_Tags, ColorSelectorShowsOnlyARealGradient) {
    auto* selector = make<graph::Node_Color_Selector>();
    auto* gradient = make<graph::Node_Color_Gradient>();
    auto* constant = make<graph::Node_Color>();
    auto* adsr = make<graph::Node_Adsr>();
    const auto baked_rows = [&] {
        int n = 0;
        for (const auto& s : qui_color_gradient::texture_cache(d.ui()).slots) n += s.last_used_frame != 0;
        return n;
    };

    // Nothing linked: the message, no strip.
    EXPECT_TRUE(tag(selector, "#gradient_preview"));
    const size_t message_glyphs = qui_test::glyphs(prims()).size();
    EXPECT_GT(message_glyphs, 20u);
    EXPECT_EQ(baked_rows(), 0);

    // Linked around the pin rules to nodes that are not gradients: the same
    // message, and the output colour is transparent black.
    for (graph::Node* wrong : {static_cast<graph::Node*>(constant), static_cast<graph::Node*>(adsr)}) {
        graph::link_pin(wrong->outputs[0].get(), selector->inputs[0].get());
        tag(selector, "#gradient_preview");
        EXPECT_EQ(qui_test::glyphs(prims()).size(), message_glyphs);
        EXPECT_EQ(baked_rows(), 0);
        tag(selector, "#color_preview");
        const auto swatch = qui_test::of_kind(prims(), Prim_Kind::Rect_Rounded);
        ASSERT_FALSE(swatch.empty());
        EXPECT_EQ(swatch.back().color, (qui_renderer::Color{0, 0, 0, 0}));
        graph::unlink_pin(wrong->outputs[0].get(), selector->inputs[0].get());
    }

    // A gradient: its strip is baked and drawn.
    graph::link_pin(gradient->outputs[0].get(), selector->inputs[0].get());
    tag(selector, "#gradient_preview");
    EXPECT_EQ(baked_rows(), 1);
    EXPECT_LT(qui_test::glyphs(prims()).size(), message_glyphs);

    EXPECT_FALSE(tag(selector, "#something_else"));
    EXPECT_EQ(end.y, start.y);
}

TEST(SignalTagColors, ChannelBytes) {
    const std::pair<double, uint8_t> cases[] = {
        {1.2, 255}, {-0.1, 0}, {0.5, 127}, {1.0, 255}, {0.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {1e300, 255}, {-1e300, 0},
    };
    for (const auto& [c, byte] : cases) EXPECT_EQ(color_channel_byte(c), byte) << c;
}

TEST_F(Signal_Tags, MidiRows) {
    auto* midi = make<graph::Node_Midi>();
    midi->pending_midi_learn_idx = -1;

    // With support on, no warning row at all.
    options.enable_midi_support = true;
    EXPECT_TRUE(tag(midi, "#no_midi_warning"));
    EXPECT_EQ(end.y, start.y);
    options.enable_midi_support = false;
    const auto open = find_button(midi, "#no_midi_warning", "Open Preferences");
    ASSERT_TRUE(open);
    click(midi, "#no_midi_warning", *open);
    EXPECT_TRUE(qui::performed_shortcut(d.ui(), "open-preferences"));

    // One channel: learn, then stop waiting.
    midi->node_width = graph::Midi_Control_Width::Single_Channel;
    const auto learn = find_button(midi, "#midi_learn_buttons", "MIDI Learn");
    ASSERT_TRUE(learn);
    click(midi, "#midi_learn_buttons", *learn);
    EXPECT_EQ(midi->pending_midi_learn_idx, 1);
    click(midi, "#midi_learn_buttons", *learn);
    EXPECT_EQ(midi->pending_midi_learn_idx, -1);

    // Three channels waiting on the second: 1, waiting, 3 from left to right.
    midi->node_width = graph::Midi_Control_Width::Triple_Channel;
    midi->pending_midi_learn_idx = 1;
    const auto first = find_button(midi, "#midi_learn_buttons", "MIDI Learn 1");
    const auto waiting = find_button(midi, "#midi_learn_buttons", "Waiting For MIDI...");
    const auto third = find_button(midi, "#midi_learn_buttons", "MIDI Learn 3");
    ASSERT_TRUE(first && waiting && third);
    EXPECT_LT((*first)[0], (*waiting)[0]);
    EXPECT_LT((*waiting)[0], (*third)[0]);
    EXPECT_FALSE(find_button(midi, "#midi_learn_buttons", "MIDI Learn 2"));
    click(midi, "#midi_learn_buttons", *third);
    EXPECT_EQ(midi->pending_midi_learn_idx, 2);
}

TEST_F(Signal_Tags, OscillatorWaveformOverDamagedLists) {
    qui_test::add_icon(d.ui(), "animation_curve_point");
    auto* osc = make<graph::Node_Oscillator>();
    osc->custom_waveform_positions = {0.25, std::numeric_limits<double>::quiet_NaN(), 1e9};
    osc->custom_waveform_values = {0.5};
    EXPECT_TRUE(tag(osc, "#custom_waveform"));
    tag(osc, "#custom_waveform");
    EXPECT_EQ(qui_test::icon_quads(prims()).size(), 1u);
    EXPECT_GE(end.y - start.y, 4 * d.ui().style.size(qui::Size_Id::Height));

    osc->custom_waveform_positions.clear();
    tag(osc, "#custom_waveform");
    EXPECT_EQ(osc->custom_waveform_positions, (std::vector<double>{0, 1}));
    EXPECT_EQ(osc->custom_waveform_values, (std::vector<double>{0, 1}));
}

TEST_F(Signal_Tags, OtherNodesAreNotTheirs) {
    auto* constant = make<graph::Node_Color>();
    EXPECT_FALSE(tag(constant, "#envelope_preview"));
    EXPECT_FALSE(tag(nullptr, "#envelope_preview"));
    EXPECT_EQ(end.y, start.y);
}

}  // namespace signal_tags_test
}  // namespace
