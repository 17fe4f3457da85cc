// Curve-data editors with their flip and preset buttons, the modulator
// output panel, the Shape: Particles life curves and the vector-field file
// rows, drawn over headless frames through the installed tag procedure.

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"

#include "graph/automation.hpp"
#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/parameters.hpp"
#include "graph/signal_nodes.hpp"
#include "main/editor/node_details/tags/curve_data_tags.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/editor/node_details/tags/vector_field_tags.hpp"
#include "main/project/project.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_volume.hpp"
#include "qam/format_fga.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <thread>

namespace {
namespace curve_vector_field_test {

namespace qgp = pyrelith::node_details;
using curve::Tangent_Handle_Type;
using curve::Tangent_Mode;

class Curve_Tags : public main_test::Main_Window_Test {
protected:
    // One frame drawing only `tag` of `node` through the installed tag
    // procedure, the play position at `play`; whether it answered true.
    bool tag(graph::Node* node, std::string_view text, double play = 0) {
        bool answered = false;
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Tags", {0, 0}, {900, 700}, qui::NO_TITLE | qui::NO_MOVE)) return;
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
            qgp::Parameters_Options options = qgp::build_parameters_options(*app);
            options.time = play;
            start = remaining(ctx);
            if (!text.empty()) answered = options.param_tag && options.param_tag(&ctx, &options, node, text);
            end = remaining(ctx);
            if (probe) hovered = ctx.hover_id == probe(ctx);
            qui::end_window(ctx);
        });
        return answered;
    }
    static qui::Rect remaining(qui::Context& ctx) {
        const qui::Layout& l = qui::current_layout(ctx);
        return {l.body.x, l.body.y + l.next_row, l.body.w, l.body.h - l.next_row};
    }
    std::vector<qui_renderer::Decoded_Primitive> prims() { return qui_renderer::decode_draw_list(d.ui().draw_list()); }
    size_t baseline() {
        tag(nullptr, "");
        return prims().size();
    }
    // Sweeps the pointer along the row at y until the widget that `id`
    // names (computed in the tag's id scope) is hovered, then clicks it.
    bool click(graph::Node* node, std::string_view text, int32_t y, std::function<uint64_t(qui::Context&)> id) {
        probe = std::move(id);
        tag(node, text);
        for (int32_t x = start.x; x < start.x + 880; x += 3) {
            d.move(x, y);
            tag(node, text);
            if (!hovered) continue;
            d.press();
            tag(node, text);
            d.release();
            tag(node, text);
            probe = nullptr;
            return true;
        }
        probe = nullptr;
        return false;
    }
    int32_t height() { return d.ui().style.size(qui::Size_Id::Height); }
    int32_t spacing_y() { return d.ui().style.size(qui::Size_Id::Spacing_Y); }
    // The centre of the flip and preset button row under a curve editor.
    int32_t curve_buttons_y() {
        tag(nullptr, "");
        return start.y + 130 + spacing_y() + 6 + spacing_y() + height() / 2;
    }
    bool click_curve_button(graph::Node* node, std::string tag_text, std::string_view button) {
        const int32_t y = curve_buttons_y();
        return click(node, tag_text, y, [tag_text, button = std::string(button)](qui::Context& ctx) {
            qui::push_id_string(ctx, tag_text);
            // Icon buttons take their name after "###" as their id.
            const uint64_t id = qui::get_id_string(ctx, "###" + button);
            qui::pop_id(ctx);
            return id;
        });
    }

    std::function<uint64_t(qui::Context&)> probe;
    bool hovered = false;
    qui::Rect start{}, end{};
};

// ---------------------------------------------------------------- curve data

struct Key_Want {
    double position, value;
    Tangent_Handle_Type handle;
    std::array<double, 2> in, out;  // (delta_time, delta_value)
};

void expect_keys(const curve::Key_List& keys, std::span<const Key_Want> want, std::string_view what) {
    ASSERT_EQ(keys.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        const curve::Key& k = *keys[i];
        const Key_Want& w = want[i];
        EXPECT_NEAR(k.position, w.position, 1e-9) << what << " key " << i;
        EXPECT_NEAR(k.value, w.value, 1e-9) << what << " key " << i;
        EXPECT_EQ(k.handle_type, w.handle) << what << " key " << i;
        EXPECT_NEAR(k.tangents[0].delta_time, w.in[0], 1e-7) << what << " key " << i;
        EXPECT_NEAR(k.tangents[0].delta_value, w.in[1], 1e-7) << what << " key " << i;
        EXPECT_NEAR(k.tangents[1].delta_time, w.out[0], 1e-7) << what << " key " << i;
        EXPECT_NEAR(k.tangents[1].delta_value, w.out[1], 1e-7) << what << " key " << i;
    }
}

curve::Key* push_key(curve::Key_List& keys, double position, double value, Tangent_Handle_Type handle,
                     curve::Tangent in, curve::Tangent out) {
    auto k = std::make_unique<curve::Key>();
    k->position = position;
    k->value = value;
    k->handle_type = handle;
    k->tangents = {in, out};
    keys.push_back(std::move(k));
    return keys.back().get();
}

TEST_F(Curve_Tags, OnlyTheNodesOwnCurveIndicesDrawAnEditor) {
    auto* volume = make<nodes::Node_Volume>();
    const size_t count = volume->curve_datas.size();
    ASSERT_GE(count, 2u);
    const size_t empty = baseline();

    // Each curve's editor: the label row grows to the 130-high editor, then
    // the spacer and the button row.
    for (const std::string& t : {std::string("#curve_data0"), "#curve_data" + std::to_string(count - 1)}) {
        EXPECT_TRUE(tag(volume, t)) << t;
        EXPECT_GT(prims().size(), empty) << t;
        EXPECT_EQ(end.y - start.y, 130 + spacing_y() + 6 + spacing_y() + height() + spacing_y()) << t;
    }
    // Past the last curve, or not a plain decimal index: nothing drawn.
    for (const std::string& t : {"#curve_data" + std::to_string(count), std::string("#curve_data"),
                                std::string("#curve_data01"), std::string("#curve_data-1"), std::string("#curve_data1x"),
                                std::string("#curve_data99999999999999999999999")}) {
        EXPECT_TRUE(tag(volume, t)) << t;
        EXPECT_EQ(prims().size(), empty) << t;
        EXPECT_EQ(end.y, start.y) << t;
    }
    // A node without curves draws nothing for any index.
    auto* vdb = make<nodes::Node_Export_VDB>();
    EXPECT_TRUE(tag(vdb, "#curve_data0"));
    EXPECT_EQ(prims().size(), empty);
}

TEST_F(Curve_Tags, EachPresetButtonWritesItsPresetsKeys) {
    auto* volume = make<nodes::Node_Volume>();
    curve::Key_List& keys = volume->curve_datas[1].keys;
    constexpr auto F = Tangent_Handle_Type::Free;
    constexpr auto A = Tangent_Handle_Type::Auto_Clamped;
    struct Preset_Case {
        std::string_view button;
        std::vector<Key_Want> keys;
    };
    // Inserted keys are automatic and flat at the ends (half the span to the
    // neighbour); the ramps' listed handles are set and every ramp key is Free.
    const Preset_Case cases[] = {
        {"##On", {{0, 1, A, {-0.5, 0}, {0.5, 0}}, {1, 1, A, {-0.5, 0}, {0.5, 0}}}},
        {"##Off", {{0, 0, A, {-0.5, 0}, {0.5, 0}}, {1, 0, A, {-0.5, 0}, {0.5, 0}}}},
        {"##Up", {{0, 0, F, {-0.5, 0}, {0.25, 0.25}}, {1, 1, F, {-0.25, -0.25}, {0.5, 0}}}},
        {"##Down", {{0, 1, F, {-0.5, 0}, {0.25, -0.25}}, {1, 0, F, {-0.25, 0.25}, {0.5, 0}}}},
        {"##UpDown",
         {{0, 0, F, {-0.25, 0}, {0.25, 0.5}}, {0.5, 1, F, {-0.25, -0.5}, {0.25, -0.5}}, {1, 0, F, {-0.25, 0.5}, {0.25, 0}}}},
        {"##DownUp",
         {{0, 1, F, {-0.25, 0}, {0.25, -0.5}}, {0.5, 0, F, {-0.25, 0.5}, {0.25, 0.5}}, {1, 1, F, {-0.25, -0.5}, {0.25, 0}}}},
    };
    for (const Preset_Case& c : cases) {
        // Start from something no preset gives.
        curve::clear_keys_array(keys);
        curve::add_key_to_array(keys, false, 0.3, 0.7);
        ASSERT_TRUE(click_curve_button(volume, "#curve_data1", c.button)) << c.button;
        expect_keys(keys, c.keys, c.button);
    }
    // The other curves of the node are untouched.
    EXPECT_EQ(volume->curve_datas[0].keys.size(), 2u);
}

TEST_F(Curve_Tags, FlipHorizontalMirrorsKeepsOrderAndRecomputesAutomaticHandles) {
    curve::Key_List keys;
    using T = curve::Tangent;
    push_key(keys, 0.0, 0.0, Tangent_Handle_Type::Free, T{Tangent_Mode::Bezier, -0.1, 0}, T{Tangent_Mode::Linear, 0.2, 0.4});
    // Stale automatic handles: the flip must not carry them over.
    push_key(keys, 0.25, 1.0, Tangent_Handle_Type::Auto_Clamped, T{Tangent_Mode::Bezier, -9, 9}, T{Tangent_Mode::Bezier, 9, 9});
    push_key(keys, 1.0, 0.5, Tangent_Handle_Type::Aligned, T{Tangent_Mode::Constant, -0.3, 0.1}, T{Tangent_Mode::Smooth, 0.3, -0.1});
    const curve::Key* first = keys[0].get();
    const curve::Key* last = keys[2].get();

    qgp::flip_curve_horizontal(keys);
    // By hand: positions 1 - p in ascending order, sides swapped with their
    // modes, time offsets negated. The middle key's automatic handles for its
    // new neighbours (0, 0.5) and (1, 0) at 0.75: g = 0.5, sl = 1,
    // sr = sqrt(0.5); l = 0.25, r = 0.25 sqrt(0.5); slopes -1 and -2 give the
    // mean -0.5: in (-0.25, 0.125), out (0.1767767, -0.0883883).
    const Key_Want want[] = {
        {0.0, 0.5, Tangent_Handle_Type::Aligned, {-0.3, -0.1}, {0.3, 0.1}},
        {0.75, 1.0, Tangent_Handle_Type::Auto_Clamped, {-0.25, 0.125}, {0.1767767, -0.0883883}},
        {1.0, 0.0, Tangent_Handle_Type::Free, {-0.2, 0.4}, {0.1, 0}},
    };
    expect_keys(keys, want, "flipped");
    EXPECT_EQ(keys[0].get(), last);
    EXPECT_EQ(keys[2].get(), first);
    EXPECT_EQ(keys[0]->tangents[0].mode, Tangent_Mode::Smooth);
    EXPECT_EQ(keys[0]->tangents[1].mode, Tangent_Mode::Constant);
    EXPECT_EQ(keys[2]->tangents[0].mode, Tangent_Mode::Linear);
    EXPECT_EQ(keys[2]->tangents[1].mode, Tangent_Mode::Bezier);
}

TEST_F(Curve_Tags, FlipButtonsMirrorTheCurveAndTwiceRestoreIt) {
    auto* volume = make<nodes::Node_Volume>();
    curve::Key_List& keys = volume->curve_datas[0].keys;
    // A lopsided Bezier curve of hand-set handles: its mirror image is the
    // same curve read right to left.
    curve::clear_keys_array(keys);
    using T = curve::Tangent;
    push_key(keys, 0.0, 0.1, Tangent_Handle_Type::Free, T{Tangent_Mode::Bezier, -0.1, 0}, T{Tangent_Mode::Bezier, 0.1, 0.5});
    push_key(keys, 0.3, 0.9, Tangent_Handle_Type::Free, T{Tangent_Mode::Bezier, -0.1, 0.05}, T{Tangent_Mode::Bezier, 0.2, -0.1});
    push_key(keys, 1.0, 0.4, Tangent_Handle_Type::Free, T{Tangent_Mode::Bezier, -0.2, 0.2}, T{Tangent_Mode::Bezier, 0.1, 0});
    std::vector<double> before;
    for (int i = 0; i <= 20; ++i)
        before.push_back(curve::get_key_value_at_position(keys, curve::Key_Loop_Mode::None, i / 20.0, 0));

    ASSERT_TRUE(click_curve_button(volume, "#curve_data0", "##Flip H"));
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i - 1]->position, keys[i]->position);
    for (int i = 0; i <= 20; ++i)
        EXPECT_NEAR(curve::get_key_value_at_position(keys, curve::Key_Loop_Mode::None, i / 20.0, 0), before[20 - i], 1e-6)
            << i;
    ASSERT_TRUE(click_curve_button(volume, "#curve_data0", "##Flip H"));
    for (int i = 0; i <= 20; ++i)
        EXPECT_NEAR(curve::get_key_value_at_position(keys, curve::Key_Loop_Mode::None, i / 20.0, 0), before[i], 1e-6) << i;

    // Flip V: 1 - value everywhere; a flat curve at 1 goes to 0, twice back.
    ASSERT_TRUE(click_curve_button(volume, "#curve_data0", "##Flip V"));
    for (int i = 0; i <= 20; ++i)
        EXPECT_NEAR(curve::get_key_value_at_position(keys, curve::Key_Loop_Mode::None, i / 20.0, 0), 1 - before[i], 1e-6)
            << i;
    graph::modify_curve_preset(*volume, 0, graph::Curve_Preset::All_on);
    ASSERT_TRUE(click_curve_button(volume, "#curve_data0", "##Flip V"));
    for (const auto& k : keys) EXPECT_EQ(k->value, 0);
    ASSERT_TRUE(click_curve_button(volume, "#curve_data0", "##Flip V"));
    for (const auto& k : keys) EXPECT_EQ(k->value, 1);
}

// ---------------------------------------------------------------- modulator output

TEST_F(Curve_Tags, ModulatorSamplesStartAtThePlayPositionAndSpanThreeSeconds) {
    auto* osc = make<graph::Node_Oscillator>();
    osc->waveforms = {graph::Waveform::Sine, graph::Waveform::Saw, graph::Waveform::Pulse};
    osc->frequency = {1, 0.5, 2};
    osc->phase = {0, 0, 0};
    osc->base = {0, 0, 0};
    osc->amount = {100, 100, 100};
    osc->attenuation = 100;
    qgp::Modulator_Samples s;
    qgp::modulator_output_samples(*osc, 0.25, s);
    // t_k = 0.25 + k / 16; X = sin(2 pi t), Y = 2 frac(t / 2) - 1,
    // Z = -1 in the first half of each 0.5 s cycle, else 1.
    struct Sample {
        size_t k;
        double x, y, z;
    };
    const Sample want[] = {
        {0, 1, -0.75, 1},
        {4, 0, -0.5, -1},
        {12, 0, 0, -1},
        {2, std::sin(2 * M_PI * 0.375), 2 * 0.1875 - 1, 1},
        {47, 0.9238795325, 0.1875, -1},
    };
    for (const Sample& w : want) {
        EXPECT_NEAR(s[0][w.k], w.x, 1e-9) << w.k;
        EXPECT_NEAR(s[1][w.k], w.y, 1e-9) << w.k;
        EXPECT_NEAR(s[2][w.k], w.z, 1e-9) << w.k;
    }
    // A node that is no modulator has no signal.
    auto* vdb = make<nodes::Node_Export_VDB>();
    qgp::modulator_output_samples(*vdb, 1, s);
    for (const auto& series : s)
        for (double v : series) EXPECT_EQ(v, 0);
}

// Anti-aliased line segments drawn in the colour.
size_t lines_in(const std::vector<qui_renderer::Decoded_Primitive>& prims, qui_renderer::Color color) {
    size_t n = 0;
    for (const auto& p : prims)
        if (p.kind == qui_renderer::Prim_Kind::Line_AA && p.color == color) ++n;
    return n;
}

TEST_F(Curve_Tags, GraphsOfComponentsThatDriveNothingAreDimmed) {
    auto* osc = make<graph::Node_Oscillator>();
    auto* vdb = make<nodes::Node_Export_VDB>();
    const qui_renderer::Color text = d.ui().style.color(qui::Color_Id::Text);
    const qui_renderer::Color dimmer = d.ui().style.color(qui::Color_Id::Dimmer);
    // A non-constant signal, so that every graph is a line of 47 segments.
    osc->waveforms = {graph::Waveform::Sine, graph::Waveform::Sine, graph::Waveform::Sine};
    osc->frequency = {1, 1, 1};
    osc->amount = {100, 100, 100};
    osc->attenuation = 100;

    // No links: three dimmed graphs and no parameter list below them.
    EXPECT_EQ(qgp::modulator_linked_component_count(*osc), 0);
    EXPECT_TRUE(tag(osc, "#modulator_output"));
    EXPECT_EQ(lines_in(prims(), dimmer), 3u * 47);
    const int32_t graphs_only = end.y - start.y;

    // Linked to a two-number parameter: X and Y in the text colour, Z dimmed,
    // and the parameter listed under its node's sub-header.
    const int64_t density = vdb->info->parameter_name_map.at("density_range");
    graph::link_pin(osc->outputs[0].get(), graph::add_parameter_pin(*vdb, density));
    EXPECT_EQ(qgp::modulator_linked_component_count(*osc), 2);
    EXPECT_TRUE(tag(osc, "#modulator_output"));
    EXPECT_EQ(lines_in(prims(), text), 2u * 47);
    EXPECT_EQ(lines_in(prims(), dimmer), 1u * 47);
    EXPECT_GT(end.y - start.y, graphs_only);
}

TEST_F(Curve_Tags, DrivenParametersAreOrderedByNodeHeightThenIndex) {
    auto* osc = make<graph::Node_Oscillator>();
    auto* low = make<nodes::Node_Export_VDB>();
    auto* high = make<nodes::Node_Export_VDB>();
    low->pos = {0, 300};
    high->pos = {0, -50};
    const int64_t fuel = low->info->parameter_name_map.at("fuel_range");
    const int64_t density = low->info->parameter_name_map.at("density_range");
    ASSERT_LT(density, fuel);
    graph::link_pin(osc->outputs[0].get(), graph::add_parameter_pin(*low, fuel));
    graph::link_pin(osc->outputs[0].get(), graph::add_parameter_pin(*low, density));
    graph::link_pin(osc->outputs[0].get(), graph::add_parameter_pin(*high, fuel));
    const auto pairs = qgp::sorted_modulated_parameters(*osc);
    const std::vector<std::pair<graph::Node*, int64_t>> want = {{high, fuel}, {low, density}, {low, fuel}};
    EXPECT_EQ(pairs, want);
    // Drawn without trouble, two rows per two-number parameter.
    EXPECT_TRUE(tag(osc, "#modulator_output", 2.5));
}

TEST_F(Curve_Tags, DraggingAModulationRangeStoresItsNormalisedEnds) {
    auto* osc = make<graph::Node_Oscillator>();
    auto* target = make<graph::Node_Oscillator>();
    const int64_t index = target->info->parameter_name_map.at("attenuation");
    graph::link_pin(osc->outputs[0].get(), graph::add_parameter_pin(*target, index));
    // Bounds spanning zero: the interval [0.25, 0.75] stands for -5 .. 5.
    graph::set_parameter_bounds_override(*target, index, false, -10, 10);
    graph::set_component_modulation_bounds(*target, index, 0, 0.25, 0.75);

    // The range slider of the first listed pair's first component.
    probe = [target](qui::Context& ctx) {
        qui::push_id_raw(ctx, qui::get_id_int(ctx, 0));
        qui::push_id_ptr(ctx, target);
        qui::push_id_raw(ctx, qui::get_id_int(ctx, 0));
        const uint64_t id = qui::get_id_string(ctx, "#range");
        for (int i = 0; i < 3; ++i) qui::pop_id(ctx);
        return id;
    };
    tag(osc, "#modulator_output");
    const int32_t x = start.x + 350;
    int32_t y = -1;
    for (int32_t at = start.y; at < end.y && y < 0; at += 2) {
        d.move(x, at);
        tag(osc, "#modulator_output");
        if (hovered) y = at;
    }
    probe = nullptr;
    ASSERT_GE(y, 0);
    // Drawn as it is, nothing is stored.
    EXPECT_EQ(graph::get_component_modulation_bounds(*target, index, 0), (graph::Range{0.25, 0.75}));

    // Dragged far right the range stops at the upper bound, 10: stored as 1,
    // and the lower end moved along by the same width, to 0 (0.5).
    d.press();
    tag(osc, "#modulator_output");
    for (int i = 1; i <= 20; ++i) {
        d.move(x + 40 * i, y);
        tag(osc, "#modulator_output");
    }
    d.release();
    tag(osc, "#modulator_output");
    const graph::Range stored = graph::get_component_modulation_bounds(*target, index, 0);
    EXPECT_NEAR(stored.upper, 1, 1e-12);
    EXPECT_NEAR(stored.lower, 0.5, 1e-12);
}

// ---------------------------------------------------------------- particle life curves

TEST_F(Curve_Tags, EachLifeCurveRowEditsItsOwnCurve) {
    auto* shape = make<nodes::Node_Shape_Particles>();
    struct Row {
        std::string_view tag;
        std::vector<double>* positions;
    };
    const Row rows[] = {
        {"#size_scale_life", &shape->size_scale_life_key_positions},
        {"#advection_scale_life", &shape->advection_scale_life_key_positions},
        {"#tightness_scale_life", &shape->tightness_scale_life_key_positions},
        {"#drag_scale_life", &shape->drag_scale_life_key_positions},
        {"#chaos_scale_life", &shape->chaos_scale_life_key_positions},
    };
    // Two points on each curve, at the ends.
    for (std::vector<double>* list : {&shape->size_scale_life_key_positions, &shape->advection_scale_life_key_positions,
                                      &shape->tightness_scale_life_key_positions, &shape->drag_scale_life_key_positions,
                                      &shape->chaos_scale_life_key_positions})
        *list = {0, 1};
    for (std::vector<double>* list : {&shape->size_scale_life_key_values, &shape->advection_scale_life_key_values,
                                      &shape->tightness_scale_life_key_values, &shape->drag_scale_life_key_values,
                                      &shape->chaos_scale_life_key_values})
        *list = {1, 1};
    const size_t empty = baseline();
    for (const Row& r : rows) {
        std::vector<size_t> sizes;
        for (const Row& o : rows) sizes.push_back(o.positions->size());
        EXPECT_TRUE(tag(shape, r.tag)) << r.tag;
        EXPECT_GT(prims().size(), empty) << r.tag;
        // A click inside the graph adds a point to this row's curve only.
        d.move(start.x + 420, start.y + height());
        tag(shape, r.tag);
        d.press();
        tag(shape, r.tag);
        d.release();
        tag(shape, r.tag);
        for (size_t i = 0; i < std::size(rows); ++i)
            EXPECT_EQ(rows[i].positions->size(), sizes[i] + (rows[i].tag == r.tag ? 1 : 0)) << r.tag << " " << rows[i].tag;
        d.move(0, 0);
        tag(nullptr, "");
    }
}

// ---------------------------------------------------------------- vector field

uint64_t fnv1a(std::span<const nodes::Field_Vector> vectors) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const auto& v : vectors)
        for (float c : v) {
            uint8_t b[4];
            std::memcpy(b, &c, 4);
            for (uint8_t x : b) h = (h ^ x) * 0x100000001b3ull;
        }
    return h;
}

class Vector_Field_Tags : public Curve_Tags {
protected:
    // What the frames draw while `d.ui().test_state` points here.
    qui::Test_State record;
    // Whether the last frame drew a text reading `whole`.
    bool drawn(const std::string& whole) const {
        for (const qui::Test_State::Text& t : record.texts)
            if (t.whole == whole) return true;
        return false;
    }
    std::string write(std::string_view name, std::string_view text) {
        const std::filesystem::path p = std::filesystem::path(tmp / "home") / std::string(name);
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Chooses `path` in the file dialog of the node's file row.
    bool choose(nodes::Node_Force_Vector_Field* node, std::optional<std::string> path) {
        main_test::chooser_script.answers.push_back(std::move(path));
        tag(nullptr, "");
        return click(node, "#open_file", start.y + height() / 2,
                     [](qui::Context& ctx) { return qui::get_id_string(ctx, "#####browse"); });
    }
    // Frames until the node's read has been taken in (at most ~5 s).
    bool settle(nodes::Node_Force_Vector_Field* node) {
        for (int i = 0; i < 5000; ++i) {
            tag(node, "#vf_stats");
            if (!pyrelith::node_details::vector_field_load_pending(d.ui(), *node)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    static constexpr std::string_view small_field =
        "2,1,2\n"
        "-1,-2,-3\n"
        "1,2,3\n"
        "0,0,0\n"
        "3,4,0\n"
        "1,2,2\n"
        "0,0,-1\n";
};

TEST_F(Vector_Field_Tags, ChoosingAFieldLoadsItOnLaterFramesAndShowsItsStats) {
    auto* vf = make<nodes::Node_Force_Vector_Field>();
    const size_t empty = baseline();
    // Without a file: the warning line only.
    EXPECT_TRUE(tag(vf, "#vf_stats"));
    EXPECT_GT(prims().size(), empty);
    EXPECT_EQ(end.y - start.y, height() + spacing_y());

    const std::string path = write("small.fga", small_field);
    ASSERT_TRUE(choose(vf, path));
    ASSERT_EQ(main_test::chooser_script.titles.back(), "Open FGA");
    EXPECT_EQ(vf->filename, path);
    ASSERT_TRUE(settle(vf));

    EXPECT_EQ(vf->num[0].value, 2);
    EXPECT_EQ(vf->num[1].value, 1);
    EXPECT_EQ(vf->num[2].value, 2);
    EXPECT_EQ(vf->min_bounds, (std::array<double, 3>{-1, -2, -3}));
    EXPECT_EQ(vf->max_bounds, (std::array<double, 3>{1, 2, 3}));
    const std::vector<nodes::Field_Vector> want = {{0, 0, 0, 1}, {3, 4, 0, 1}, {1, 2, 2, 1}, {0, 0, -1, 1}};
    EXPECT_EQ(vf->vectors, want);
    EXPECT_EQ(vf->vectors_hash, fnv1a(want));
    // The longest of |(3, 4, 0, 1)| = sqrt(26) and |(1, 2, 2, 1)| = sqrt(10).
    EXPECT_NEAR(vf->max_magnitude, std::sqrt(26.0), 1e-6);
    // The folder is remembered for the next dialog.
    EXPECT_NE(app->preferences.last_directories[size_t(pyrelith::Last_Directory_Type::Vector_Field)], "");

    // Five rows of facts.
    EXPECT_TRUE(tag(vf, "#vf_stats"));
    EXPECT_EQ(end.y - start.y, 5 * (height() + spacing_y()));
}

TEST_F(Vector_Field_Tags, FieldsWhoseGridDoesNotMatchTheirVectorsAreNotTaken) {
    auto* vf = make<nodes::Node_Force_Vector_Field>();
    qam::FGA good;
    good.num = {1, 1, 2};
    good.min_bounds = {0, 0, 0};
    good.max_bounds = {1, 1, 1};
    good.vectors = {1, 0, 0, 1, 0, 1, 0, 1};
    ASSERT_TRUE(pyrelith::node_details::vector_field_apply_fga(*vf, &good, "good.fga"));
    const std::vector<nodes::Field_Vector> held = vf->vectors;
    const uint64_t hash = vf->vectors_hash;
    struct Bad {
        std::string_view what;
        std::array<int64_t, 3> num;
        size_t floats;
    };
    constexpr int64_t big = int64_t(1) << 22;
    const Bad bads[] = {
        {"more cells than vectors", {2, 2, 1}, 12},
        {"fewer cells than vectors", {1, 1, 1}, 8},
        {"a product that wraps to the vector count", {big, big, big}, 0},
        {"a product that overflows 64 bits", {int64_t(1) << 40, int64_t(1) << 40, 2}, 8},
        {"a zero count", {0, 1, 1}, 0},
        {"a negative count", {-1, -2, 1}, 8},
        {"a partial vector", {1, 1, 1}, 5},
    };
    for (const Bad& b : bads) {
        qam::FGA fga;
        fga.num = b.num;
        fga.vectors.assign(b.floats, 1.0f);
        EXPECT_FALSE(pyrelith::node_details::fga_grid_matches(b.num, b.floats)) << b.what;
        EXPECT_FALSE(pyrelith::node_details::vector_field_apply_fga(*vf, &fga, "bad.fga")) << b.what;
        // The node keeps the field it had.
        EXPECT_EQ(vf->vectors, held) << b.what;
        EXPECT_EQ(vf->vectors_hash, hash) << b.what;
        EXPECT_EQ(vf->num[2].value, 2) << b.what;
        EXPECT_EQ(vf->max_bounds, (std::array<double, 3>{1, 1, 1})) << b.what;
    }
    EXPECT_TRUE(pyrelith::node_details::fga_grid_matches({3, 1, 2}, 24));
}

// A chosen file that cannot be read, and a path that names no file (a pipe
// is never opened: a read of it would wait for a writer for ever), leave
// the node's field as it was, and the box at that field's path; the node's
// Status row and a warning in the log say which file and why. The Info rows
// go on showing the field the node holds. A file that loads clears the
// status; a first choice that fails leaves the node without a file.
TEST_F(Vector_Field_Tags, AFileThatCannotBeReadLeavesTheFieldItHadAndSaysWhy) {
    auto* vf = make<nodes::Node_Force_Vector_Field>();
    const std::string three = "3,1,1\n0,0,0\n1,1,1\n1,0,0\n0,1,0\n0,0,1\n";
    const std::string good = write("three.fga", three);
    ASSERT_TRUE(choose(vf, good));
    ASSERT_TRUE(settle(vf));
    ASSERT_EQ(vf->vectors.size(), 3u);
    const std::vector<nodes::Field_Vector> held = vf->vectors;
    const uint64_t hash = vf->vectors_hash;

    std::string utf16 = "\xFF\xFE";
    for (const char c : three) utf16 += std::string{c, '\0'};
    const std::string home = (std::filesystem::path(tmp / "home")).string();
    const std::string fifo = home + "/pipe.fga";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(home + "/fields.fga");
    struct Case {
        std::string path, words;
    };
    const Case cases[] = {
        {write("wide.fga", utf16), "could not be read: it is UTF-16 text: vector fields are read as UTF-8 text"},
        {write("two_marks.fga", "\xEF\xBB\xBF\xEF\xBB\xBF" + three),
         "could not be read: the file is damaged: line 1: \"\\xef\\xbb\\xbf3\" is not a number (MALFORMED)"},
        {write("cut.fga", "3,1,1\n0,0,0\n1,1,1\n1,0,0\n"),
         "could not be read: the file is damaged: it holds vectors for 1 of its 3 cells (MALFORMED)"},
        {write("words.fga", "two,one,two\n"),
         "could not be read: the file is damaged: line 1: \"two\" is not a number (MALFORMED)"},
        {write("empty.fga", ""), "could not be read: the file is empty"},
        // Values that would poison the simulation the field drives.
        {write("nan_corner.fga", "3,1,1\nnan,0,0\n1,1,1\n1,0,0\n0,1,0\n0,0,1\n"),
         "could not be read: the file is damaged: line 2: \"nan\" is not a finite number (MALFORMED)"},
        {write("inf_corner.fga", "3,1,1\n0,0,0\n1,inf,1\n1,0,0\n0,1,0\n0,0,1\n"),
         "could not be read: the file is damaged: line 3: \"inf\" is not a finite number (MALFORMED)"},
        {write("nan_vector.fga", "3,1,1\n0,0,0\n1,1,1\n1,0,0\nnan,nan,nan\n0,0,1\n"),
         "could not be read: the file is damaged: line 5: \"nan\" is not a finite number (MALFORMED)"},
        {write("inf_vector.fga", "3,1,1\n0,0,0\n1,1,1\n1,0,0\n0,1,0\ninf,-inf,0\n"),
         "could not be read: the file is damaged: line 6: \"inf\" is not a finite number (MALFORMED)"},
        {fifo, "it is a pipe (FIFO), not a file"},
        {home + "/fields.fga", "it is a directory, not a file"},
        {home + "/missing.fga", "the file does not exist"},
    };
    d.ui().test_state = &record;
    // The lines drawn after the label `label`, as one text (a long status
    // wraps onto more lines).
    const auto shown_after = [&](const std::string& label) {
        std::string out;
        bool after = false;
        for (const qui::Test_State::Text& t : record.texts) {
            if (after) out += (out.empty() ? "" : " ") + t.whole;
            after = after || t.whole == label;
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        pyr_test::Log_Capture log;
        ASSERT_TRUE(choose(vf, c.path));
        ASSERT_TRUE(settle(vf));
        EXPECT_EQ(vf->vectors, held);
        EXPECT_EQ(vf->vectors_hash, hash);
        EXPECT_EQ(vf->num[0].value, 3);
        EXPECT_EQ(vf->max_bounds, (std::array<double, 3>{1, 1, 1}));
        EXPECT_EQ(vf->filename, good);
        const std::string said = "\"" + c.path + "\": " + c.words;
        EXPECT_EQ(vf->load_error, said);
        EXPECT_EQ(log.count("Vector Field: " + said), 1u);
        EXPECT_FALSE(log.has("Failed to parse"));
        tag(vf, "#open_file");
        EXPECT_TRUE(drawn("Status"));
        const std::string name = std::filesystem::path(c.path).filename().string();
        EXPECT_EQ(shown_after("Status"), "\"" + name + "\": " + c.words);
        tag(vf, "#vf_stats");
        EXPECT_TRUE(drawn("\"" + good + "\""));
        EXPECT_TRUE(drawn("3 x 1 x 1"));
    }
    // A file that loads takes the node and clears the status.
    const std::string other = write("small.fga", small_field);
    ASSERT_TRUE(choose(vf, other));
    ASSERT_TRUE(settle(vf));
    EXPECT_EQ(vf->vectors.size(), 4u);
    EXPECT_EQ(vf->load_error, "");
    tag(vf, "#open_file");
    EXPECT_FALSE(drawn("Status"));

    // An emptied box unloads the field; a choice that fails then leaves
    // the node without a file, and the Info row says so.
    ASSERT_TRUE(choose(vf, std::string()));
    EXPECT_TRUE(vf->vectors.empty());
    ASSERT_TRUE(choose(vf, home + "/missing.fga"));
    EXPECT_EQ(vf->filename, "");
    EXPECT_EQ(vf->load_error, "\"" + home + "/missing.fga\": the file does not exist");
    tag(vf, "#vf_stats");
    EXPECT_TRUE(drawn("No valid .FGA file loaded."));
    d.ui().test_state = nullptr;
}

// A project saved while a newly chosen field is read holds the path of the
// field the node still holds with that field's vectors, never the new path
// with the old vectors; once the read is taken in, the new pair.
TEST_F(Vector_Field_Tags, AProjectSavedWhileAFieldIsReadPairsEachPathWithItsOwnVectors) {
    auto* vf = make<nodes::Node_Force_Vector_Field>();
    const std::string small = write("small.fga", small_field);
    ASSERT_TRUE(choose(vf, small));
    ASSERT_TRUE(settle(vf));
    const std::vector<nodes::Field_Vector> held = vf->vectors;
    ASSERT_EQ(held.size(), 4u);
    // 48^3 vectors: megabytes of text, whose read is still in flight when
    // the save follows the frame that chose it.
    constexpr int side = 48;
    std::string text = fmt::format("{0},{0},{0}\n-1,-1,-1\n1,1,1\n", side);
    for (int i = 0; i < side * side * side; ++i) text += "0.5,0.25,0.125\n";
    const std::string large = write("large.fga", text);

    struct Saved {
        std::string path;
        std::vector<nodes::Field_Vector> vectors;
    };
    const auto saved = [&] {
        const std::optional<std::vector<uint8_t>> bytes =
            pyrelith::serialize_project_to_bytes(pyrelith::project_context(*app), *app->session.project);
        Saved out;
        EXPECT_TRUE(bytes);
        if (!bytes) return out;
        pyrelith::Load_Result loaded = pyrelith::load_project_from_bytes(pyrelith::project_context(*app), *bytes);
        EXPECT_TRUE(loaded.project);
        if (!loaded.project) return out;
        for (graph::Node* n : loaded.project->graph->nodes)
            if (graph::node_is<nodes::Node_Force_Vector_Field>(n)) {
                const auto& f = static_cast<const nodes::Node_Force_Vector_Field&>(*n);
                out.path = f.filename;
                out.vectors = f.vectors;
            }
        return out;
    };
    d.ui().test_state = &record;

    ASSERT_TRUE(choose(vf, large));
    EXPECT_EQ(vf->filename, large) << "the box shows the new choice";
    const Saved during = saved();
    ASSERT_TRUE(qgp::vector_field_load_pending(d.ui(), *vf)) << "the read ended before the save could meet it";
    EXPECT_EQ(during.path, small);
    EXPECT_EQ(during.vectors, held);
    // The facts are those of the field held.
    tag(vf, "#vf_stats");
    EXPECT_TRUE(drawn("\"" + small + "\""));

    for (int i = 0; i < 20 && !settle(vf); ++i) {
    }
    ASSERT_FALSE(qgp::vector_field_load_pending(d.ui(), *vf));
    const Saved after = saved();
    EXPECT_EQ(after.path, large);
    EXPECT_EQ(after.vectors.size(), size_t(side * side * side));
    EXPECT_EQ(after.vectors, vf->vectors);

    // A first choice read while the node holds no field is saved as none.
    ASSERT_TRUE(choose(vf, std::string()));
    ASSERT_TRUE(choose(vf, large));
    const Saved first = saved();
    ASSERT_TRUE(qgp::vector_field_load_pending(d.ui(), *vf));
    EXPECT_EQ(first.path, "");
    EXPECT_TRUE(first.vectors.empty());
    for (int i = 0; i < 20 && !settle(vf); ++i) {
    }
    d.ui().test_state = nullptr;
}

TEST_F(Vector_Field_Tags, WithoutAChoiceNothingIsRead) {
    auto* vf = make<nodes::Node_Force_Vector_Field>();
    qam::FGA good;
    good.num = {1, 1, 1};
    good.vectors = {1, 2, 3, 1};
    ASSERT_TRUE(pyrelith::node_details::vector_field_apply_fga(*vf, &good, "good.fga"));
    vf->filename = write("small.fga", small_field);
    // A cancelled dialog and frames of the row change nothing.
    ASSERT_TRUE(choose(vf, std::nullopt));
    main_test::chooser_script.answers.clear();
    for (int i = 0; i < 10; ++i) tag(vf, "#open_file");
    EXPECT_FALSE(pyrelith::node_details::vector_field_load_pending(d.ui(), *vf));
    EXPECT_EQ(vf->vectors.size(), 1u);
}

}  // namespace curve_vector_field_test
}  // namespace

namespace {
namespace curve_vector_field_test {

// The tag rows inside the real Node Details panel of the main window.
class Tags_In_Panel : public main_test::Main_Window_Test {};

TEST_F(Tags_In_Panel, ATagRowStartsAtThePanelsNextRowAndTakesOnlyItsOwnHeight) {
    graph::Graph_Context& g = *app->session.project->graph;
    auto* osc = static_cast<graph::Node_Oscillator*>(add("Node_Oscillator"));
    g.active_node_id = osc->id;
    app->editor.selected_node_ids = {osc->id};
    app->editor.panels->parameter_focus.tab = "Output";
    for (int i = 0; i < 4; ++i) frame();
    const qui::Rect* row = app->editor.tour_anchors.find("node_details/parameters/#modulator_output");
    ASSERT_NE(row, nullptr);
    // Without links the panel is the signal row alone: three graphs 45 high.
    const qui::Style& style = d.ui().style;
    EXPECT_EQ(row->h, int32_t(std::lround(45 * style.scale)) + style.size(qui::Size_Id::Spacing_Y));
}

}  // namespace curve_vector_field_test
}  // namespace
