/*
 * Draws the special rows of the ADSR, oscillator, MIDI and color selector nodes. The dispatcher at
 * the end finds the node's type, calls the matching procedure and reports from a tag list of its
 * own whether the tag is known. The envelope row samples the curve into an array, graphs it, and
 * then places a progress line and a seconds axis on the rectangle the graph occupied. The MIDI
 * rows write the pending learn index straight into the node, and the next draw reads it to choose
 * the buttons.
 */
#include "main/editor/node_details/tags/signal_tags.hpp"

#include "graph/links.hpp"
#include "qui/composite/gradient_preview.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/value_curve/envelope_axis.hpp"
#include "qui/value_curve/value_curve_widget.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/graphs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

// round(px x scale), at least 1.
int32_t scaled(const qui::Context& ctx, double px) {
    return std::max<int32_t>(1, int32_t(std::lround(px * ctx.style.scale)));
}

// Puts the layout back to a single filling cell of normal height, for use after a row that changed
// it.
void one_fill_row(qui::Context& ctx) {
    const Unit widths[] = {Unit(0)};
    const Unit heights[] = {Unit(qui::Size_Id::Height)};
    qui::layout(ctx, widths, heights, true);
}

// Continues the current row with cells of these widths.
void continue_row(qui::Context& ctx, std::initializer_list<Unit> widths) {
    qui::layout(ctx, std::span<const Unit>(widths.begin(), widths.size()), std::span<const Unit>(), false);
}

// Exponent of the attack ramp for a slope; of decay and release below.
double attack_exponent(double s) { return s < 0 ? -1 / (s - 1) : s + 1; }
double falling_exponent(double s) { return s > 0 ? 1 / (1 + s) : 1 - s; }

// A pixel offset of `value` x `per_unit` held to a range that converts to
// int32 (times from a damaged file may be huge or not numbers).
int32_t pixel_offset(double per_unit, double value) {
    const double v = std::trunc(per_unit * value);
    // Written as a negated comparison so that a value that is not a number also takes this branch
    // instead of reaching the cast.
    if (!(v > -1e8)) return -100000000;
    return int32_t(std::min(v, 1e8));
}

constexpr double sustain_hold = 0.5;  // seconds the preview holds the sustain level

// The graph, the progress line and the axis share one scale, per_second, so the same duration must
// be used for sampling and for drawing.
void envelope_row(qui::Context& ctx, const graph::Node_Adsr& node) {
    parameter_label(ctx, "Envelope preview");
    const double duration = envelope_preview_duration(node);
    std::array<double, envelope_preview_samples> levels;
    envelope_preview(node, levels);
    // Stretches 0..1 to -1..1 for the graph: 0.5 becomes 0.
    for (double& v : levels) v = 2 * v - 1;

    // Takes the cell, changes its height alone and pushes it back, so that the graph lands in the
    // same place with the new height.
    qui::Rect cell = qui::layout_next(ctx);
    cell.h = scaled(ctx, 64);
    qui::layout_push_next(ctx, cell);
    qui::line_graph_1d(ctx, levels, 0, 0);
    // Read directly after the graph is drawn, as later widgets may replace last_rect.
    const qui::Rect g = ctx.last_rect;

    const double per_second = double(g.w) / duration;
    if (node.state != graph::Node_Adsr_State::None) {
        // elapsed is treated as time since the current stage began, so the lengths of the earlier
        // stages are added. With attack 0.2 and decay 0.3, an elapsed 0.1 in Release gives 0.1 +
        // 0.2 + 0.3 + 0.5 = 1.1 s. The >= tests depend on the enum listing the states in playing
        // order.
        double time = node.elapsed;
        if (node.state >= graph::Node_Adsr_State::Decay) time += node.attack;
        if (node.state >= graph::Node_Adsr_State::Sustain) time += node.decay;
        if (node.state == graph::Node_Adsr_State::Release) time += sustain_hold;
        qui::push_clip_rect(ctx, g, true, qui::SQUARE);
        qui::draw_rect(ctx, {g.x + pixel_offset(per_second, time), g.y, ctx.style.size(qui::Size_Id::Divider), g.h},
                       ctx.style.color(qui::Color_Id::Accent));
        qui::pop_clip(ctx);
    }

    // An extra row below the graph that gives the axis labels space.
    const Unit spacer[] = {Unit(10)};
    qui::layout(ctx, std::span<const Unit>(), spacer, true);
    qui::layout_next(ctx);

    // Seconds axis. Whole seconds while they fit, coarser steps for long
    // envelopes: an attack of 1e9 s must not mean a billion ticks.
    const qui_value_curve::Axis_Ticks ticks = qui_value_curve::envelope_axis_ticks(duration);
    // Tick height, tick width and label height, in that order.
    const int32_t a = scaled(ctx, 6), b = scaled(ctx, 1), label_h = scaled(ctx, 20);
    const qui_renderer::Color dimmer = ctx.style.color(qui::Color_Id::Dimmer);
    const int32_t bottom = g.y + g.h;
    // The labels hang under the graph: clipped to its width, not its height.
    qui::push_clip_rect(ctx, {g.x, g.y, g.w, g.h + label_h}, true, qui::SQUARE);
    for (int64_t n = 0; n < ticks.count; ++n) {
        const double seconds = double(n) * ticks.step;
        const int32_t x = g.x + pixel_offset(per_second, seconds);
        // Ticks run from left to right, so the first one past the edge ends the loop.
        if (x > g.x + g.w) break;
        qui::draw_rect(ctx, {x, bottom - a, b, a}, dimmer);
        // Whole seconds printed as a double: a damaged file's times can pass
        // any integer type.
        char text[400];
        // The largest double prints as 309 digits, so the buffer holds any finite value with its
        // suffix. The clamp keeps the view inside the buffer in any case.
        const int len = std::snprintf(text, sizeof text, "%.0f s", seconds);
        const size_t shown = len > 0 ? std::min(size_t(len), sizeof text - 1) : 0;
        // The box reaches 500 px to both sides of x, so centred text has its middle on the tick.
        qui::draw_widget_text_color(ctx, {x - 500, bottom, 1000, label_h}, std::string_view(text, shown), dimmer,
                                    qui::Font_Id::Font_Small, qui::ALIGN_CENTER | qui::NO_TRUNCATE);
    }
    qui::pop_clip(ctx);
    // Ends the spacer layout, so that the next parameter gets a row of normal height.
    one_fill_row(ctx);
}

}  // namespace

double envelope_preview_duration(const graph::Node_Adsr& node) {
    // Short envelopes still fill 3 seconds, with the rest of the curve at 0: stages of 0.1, 0.2
    // and 0.3 s plus the hold add up to 1.1. The constant comes first because std::max returns its
    // first argument when the second is not a number.
    return std::max(3.0, node.attack + node.decay + sustain_hold + node.release);
}

// Steps through the stages as a small state machine, one level per sample. h is the time spent in
// the current ramp and is set back to 0 when a ramp ends; Sustain counts down hold instead and
// leaves h at 0 for Release. A sample that ends a ramp writes the ramp's final level without
// advancing h.
void envelope_preview(const graph::Node_Adsr& node, std::span<double, envelope_preview_samples> levels) {
    using State = graph::Node_Adsr_State;
    const double step = envelope_preview_duration(node) / double(envelope_preview_samples);
    State stage = State::Attack;
    double h = 0, hold = sustain_hold;
    bool ended = false;
    const double sustain = node.sustain;
    for (double& out : levels) {
        double v = 0;
        if (ended) {
            out = 0;
            continue;
        }
        switch (stage) {
            case State::None:
            case State::Attack:
                // Tested before the division, so an attack of 0 goes straight to level 1 and h /
                // node.attack is never computed with a zero divisor. Decay and Release follow the
                // same order.
                if (h >= node.attack) {
                    v = 1;
                    stage = State::Decay;
                    h = 0;
                } else {
                    v = std::pow(h / node.attack, attack_exponent(node.slopes[0]));
                    h += step;
                }
                break;
            case State::Decay:
                if (h >= node.decay) {
                    h = 0;
                    v = sustain;
                    // This sample already shows the sustain level, so it uses up part of the hold.
                    // Once the step exceeds 0.5 s, which is a duration above 256 s, the hold is
                    // spent here and Sustain is skipped.
                    hold -= step;
                    stage = hold < 0 ? State::Release : State::Sustain;
                } else {
                    // Falls from 1 to the sustain level: with sustain 0.5 and slope 0, halfway
                    // through gives 0.5 + 0.5 x 0.5 = 0.75.
                    v = sustain + (1 - sustain) * std::pow(1 - h / node.decay, falling_exponent(node.slopes[1]));
                    h += step;
                }
                break;
            case State::Sustain:
                hold -= step;
                v = sustain;
                if (hold < 0) stage = State::Release;
                break;
            case State::Release:
                if (h >= node.release) {
                    v = 0;
                    // From here on the samples are 0 up to the end of the array.
                    ended = true;
                    h = 0;
                } else {
                    v = sustain * std::pow(1 - h / node.release, falling_exponent(node.slopes[2]));
                    h += step;
                }
                break;
        }
        // Values from a damaged file (not numbers, infinite times) draw as 0.
        out = std::isfinite(v) ? v : 0;
    }
}

// The range is tested before the cast, because converting an out of range double to a byte is
// undefined. 0.5 gives 127, as 127.5 is cut, not rounded.
uint8_t color_channel_byte(double c) {
    const double v = std::trunc(c * 255);
    return v >= 255 ? 255 : v > 0 ? uint8_t(v) : 0;
}

void parameter_tag_node_adsr(qui::Context& ctx, graph::Node_Adsr& node, std::string_view tag) {
    if (tag == "#envelope_preview") envelope_row(ctx, node);
}

void parameter_tag_node_oscillator(qui::Context& ctx, graph::Node_Oscillator& node, std::string_view tag) {
    if (tag != "#custom_waveform") return;
    parameter_label(ctx, "Custom waveform");
    qui_value_curve::value_curve(ctx, "#custom_waveform", node.custom_waveform_positions, node.custom_waveform_values,
                                 graph::Curve_Interpolation::Linear);
    one_fill_row(ctx);
}

void parameter_tag_node_midi(qui::Context& ctx, const Parameters_Options& options, graph::Node_Midi& node,
                             std::string_view tag) {
    // With support on there is no warning row at all.
    if (tag == "#no_midi_warning" && options.enable_midi_support) return;
    // Opened after the early return above, so that it stays paired with layout_end_column.
    qui::layout_begin_column(ctx, Unit(), Unit());
    if (tag == "#no_midi_warning") {
        parameter_label(ctx, "");
        continue_row(ctx, {Unit(250), Unit(110)});
        qui::icon_label(ctx, " MIDI needs to be enabled in preferences", "attention_color");
        if (qui::button_dim(ctx, "Open Preferences", qui::ALIGN_CENTER | qui::HAND_CURSOR) & qui::LEFT_CLICK)
            qui::perform_shortcut(ctx, "open-preferences");
    } else if (tag == "#midi_learn_buttons") {
        parameter_label(ctx, "MIDI learn");
        constexpr std::string_view waiting = "Waiting For MIDI...";
        if (node.node_width == graph::Midi_Control_Width::Triple_Channel) {
            continue_row(ctx, {Unit(118), Unit(118), Unit(118)});
            for (int64_t i = 1; i <= 3; ++i) {
                char label[32];
                const int len = std::snprintf(label, sizeof label, "MIDI Learn %lld", static_cast<long long>(i));
                // Labels count from 1 and the stored index from 0, so "MIDI Learn 2" waits as
                // index 1. There is one pending index per node: clicking another channel moves the
                // wait there, and clicking the waiting button cancels it with -1.
                if (node.pending_midi_learn_idx == i - 1) {
                    if (qui::button_attention(ctx, waiting) & qui::LEFT_CLICK) node.pending_midi_learn_idx = -1;
                } else if (qui::button(ctx, std::string_view(label, size_t(len)), {},
                                       qui::ALIGN_CENTER | qui::HAND_CURSOR) &
                           qui::LEFT_CLICK) {
                    node.pending_midi_learn_idx = i - 1;
                }
            }
        } else {
            continue_row(ctx, {Unit(118)});
            // With a single button just the sign matters: a negative index means idle, anything
            // else means waiting.
            if (node.pending_midi_learn_idx < 0) {
                if (qui::button(ctx, "MIDI Learn", {}, qui::ALIGN_CENTER | qui::HAND_CURSOR) & qui::LEFT_CLICK)
                    node.pending_midi_learn_idx = 1;
            } else if (qui::button_attention(ctx, waiting) & qui::LEFT_CLICK) {
                node.pending_midi_learn_idx = -1;
            }
        }
    }
    qui::layout_end_column(ctx);
}

void parameter_tag_node_color_selector(qui::Context& ctx, graph::Node_Color_Selector& node, std::string_view tag) {
    if (tag == "#gradient_preview") {
        parameter_label(ctx, "Input gradient");
        // The first link that resolves to an output, and only when that
        // output's node really is a gradient: a link restored from a damaged
        // file or made around the pin rules may lead anywhere.
        const graph::Node_Color_Gradient* gradient = nullptr;
        // Covers a node without inputs and a null first pin; both end in the "not connected" text.
        if (!node.inputs.empty() && node.inputs[0]) {
            for (graph::Pin* raw : node.inputs[0]->raw_links) {
                graph::Pin* pin = graph::resolve_link(raw, false);
                if (!pin) continue;
                gradient = graph::node_cast<graph::Node_Color_Gradient>(pin->parent);
                break;
            }
        }
        if (gradient) {
            continue_row(ctx, {Unit(272)});
            qui_color_gradient::gradient_preview(ctx, gradient->color_gradient);
        } else {
            qui::draw_widget_text_color(ctx, qui::layout_next(ctx), "No color gradient connected",
                                        ctx.style.color(qui::Color_Id::Text_Dim), qui::Font_Id::Font, 0);
        }
    } else if (tag == "#color_preview") {
        parameter_label(ctx, "Output color");
        const std::array<double, 4> c = graph::get_color_selector_color(node);
        const qui_renderer::Color color{color_channel_byte(c[0]), color_channel_byte(c[1]), color_channel_byte(c[2]),
                                        color_channel_byte(c[3])};
        qui::draw_rect_rounded(ctx, qui::layout_next(ctx), color, ctx.style.size(qui::Size_Id::Corner_Radius),
                               qui_renderer::All_Corners);
    }
}

// The result comes from the comparisons here, not from the procedures, so a tag added to a
// procedure must be added to its return line too. A known type with an unknown tag answers false.
bool parameter_tag_signal_nodes(qui::Context* ctx, Parameters_Options* options, graph::Node* node,
                                std::string_view tag) {
    if (!ctx || !node) return false;
    if (auto* adsr = graph::node_cast<graph::Node_Adsr>(node)) {
        parameter_tag_node_adsr(*ctx, *adsr, tag);
        return tag == "#envelope_preview";
    }
    if (auto* osc = graph::node_cast<graph::Node_Oscillator>(node)) {
        parameter_tag_node_oscillator(*ctx, *osc, tag);
        return tag == "#custom_waveform";
    }
    if (auto* midi = graph::node_cast<graph::Node_Midi>(node)) {
        // Stands in for null options, since the MIDI procedure takes a reference. Being static, it
        // is built once and shared by later calls.
        static const Parameters_Options no_options;
        parameter_tag_node_midi(*ctx, options ? *options : no_options, *midi, tag);
        return tag == "#no_midi_warning" || tag == "#midi_learn_buttons" || tag == "#last_message";
    }
    if (auto* selector = graph::node_cast<graph::Node_Color_Selector>(node)) {
        parameter_tag_node_color_selector(*ctx, *selector, tag);
        return tag == "#gradient_preview" || tag == "#color_preview";
    }
    return false;
}

}  // namespace pyrelith::node_details
