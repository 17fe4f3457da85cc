/*
 * Tests one tag string against fixed words and prefixes and draws the row it asks for. True ends
 * the caller's work on the tag, while false lets it go on, even where something was drawn. Rows
 * for a real parameter go through param_row, with the index looked up by the name that follows the
 * prefix. The message tests come first and return at once, so a warning or label text is not
 * matched against the later prefixes.
 */
#include "main/editor/node_details/tags/parameter_tag.hpp"

#include "graph/node.hpp"
#include "main/editor/node_details/tags/curve_data_tags.hpp"
#include "main/editor/node_details/parameter_row.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/tooltips.hpp"

namespace pyrelith::node_details {

namespace {

// The result is a view into the caller's text, so it lives no longer than that text. Input made up
// of blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

int64_t tag_parameter_index(const graph::Node& node, std::string_view name) {
    if (!node.info) return 0;
    const auto it = node.info->parameter_name_map.find(name);
    return it == node.info->parameter_name_map.end() ? 0 : it->second;
}

bool parameter_tag(qui::Context* ctx_ptr, Parameters_Options* options, graph::Node* node, std::string_view tag) {
    if (!ctx_ptr || !node) return false;
    qui::Context& ctx = *ctx_ptr;
    if (label_message(ctx, "#warning ", tag, qui::Color_Id::Attention)) return true;
    if (label_message(ctx, "#label ", tag, qui::Color_Id::Text)) return true;

    // Curve-data editors and the modulator output panel draw and still
    // answer false: the caller's remaining tests cannot match them.
    curve_data_tag(ctx, options, node, tag);

    // The second layout call restores the normal row height, otherwise the next row would inherit
    // the 8 unit spacer.
    if (tag == "#space") {
        qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(8)}, true);
        qui::layout_next(ctx);
        qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(qui::Size_Id::Height)}, true);
        return true;
    }

    if (tag == "#modulator_output") modulator_output_tag(ctx, options, node);

    if (tag.starts_with("#locked ")) {
        const int64_t idx = tag_parameter_index(*node, tag.substr(8));
        param_row(ctx, options, node, idx, {}, qui::widget_flags::DISABLED);
        return true;
    }

    // The first colon splits label from value: "#text Time: 1:30" gives "Time" and "1:30". Without
    // a colon nothing is drawn.
    if (tag.starts_with("#text ")) {
        const std::string_view text = tag.substr(6);
        const size_t colon = text.find(':');
        if (colon != std::string_view::npos) {
            parameter_label(ctx, text.substr(0, colon));
            qui::label(ctx, trim(text.substr(colon + 1)), qui::Color_Id::Text_Dim);
        }
        return false;
    }

    // "#attention gain Too high" gives the name "gain" and the message "Too high".
    if (tag.starts_with("#attention ")) {
        const std::string_view text = tag.substr(11);
        const size_t blank = text.find(' ');
        const std::string_view name = text.substr(0, blank);
        // Without a message part the mark's tooltip is empty.
        const std::string_view message = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
        param_row(ctx, options, node, tag_parameter_index(*node, name), {}, 0);
        // The mark is as large as the rectangle param_row left and sits directly to its right: x
        // 300 with width 20 puts it at 320.
        qui::Rect mark = ctx.last_rect;
        mark.x += mark.w;
        qui::layout_push_next(ctx, mark);
        qui::icon(ctx, "attention_color");
        if (qui::is_mouse_over(ctx, mark)) qui::tooltip_text(ctx, message, {}, true);
        return true;
    }
    return false;
}

}  // namespace pyrelith::node_details
