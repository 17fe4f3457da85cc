/*
 * Draws two editors for a render node's parameters: a table that maps capture channels to output
 * channels by links between pins, and a clickable flipbook grid. The table draws its rows first;
 * the cells record where each drawn channel lies and leave link, unlink and remove requests, which
 * are applied after the row loop. Links are then turned into lines that are kept in Mapping_State
 * and painted on the next frame, before the rows. Mapping_State also carries a drag from frame to
 * frame, by channel address, so the address is checked against the node's rows before it is used.
 * The flipbook grid keeps no state of its own and writes frame, column and row counts straight
 * into the node.
 */
#include "main/editor/node_details/tags/ui_parameters_render_node.hpp"

#include "main/editor/node_details/parameters_options.hpp"
#include "main/project/text_owners.hpp"
#include "qui/composite/owned_state.hpp"
#include "qui/composite/reorderable.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/onboarding/tour.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/colorpicker.hpp"
#include "qui/widgets/format.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/searchable_list.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <unordered_map>

namespace pyrelith::node_details {

using qui::Unit;
using nodes::Capture_Type;
using nodes::Node_Render;
using nodes::Node_Render_Channel;
using nodes::Node_Render_Row;

namespace {

// These tables share the channel index 0 to 3. The fourth source falls back to the name Luminance,
// though its pin still carries the letter A.
constexpr std::string_view channel_letters[4] = {"R", "G", "B", "A"};
constexpr std::string_view source_names[4] = {"Red", "Green", "Blue", "Luminance"};
constexpr std::string_view destination_names[4] = {"Red", "Green", "Blue", "Alpha"};
// Three entries only: channel() tests the index before reading here and draws the fourth pin in
// the theme's text colour.
constexpr qui_renderer::Color channel_colors[3] = {{255, 92, 92, 255}, {63, 191, 52, 255}, {8, 137, 255, 255}};
// The place in this table is the channel count less one, so "RGB" at index 2 stands for three
// channels.
constexpr std::string_view channel_mode_names[4] = {"R", "RG", "RGB", "RGBA"};

constexpr qui::Widget_Flags icon_button_flags =
    qui::HAND_CURSOR | qui::ALIGN_CENTER | qui::NO_BACKGROUND | qui::NO_HIGHLIGHT;

// Types whose row offers the background-colour swatch (with straight alpha).
bool has_background(Capture_Type type) {
    // A type not listed falls to false, so a new capture type shows no swatch until it is added
    // here.
    switch (type) {
    case Capture_Type::Render_All:
    case Capture_Type::Smoke:
    case Capture_Type::Emissive_Scattering:
    case Capture_Type::Scattering:
    case Capture_Type::Direct_Light:
    case Capture_Type::Ambient_Light:
    case Capture_Type::Shapes_All:
    case Capture_Type::Shapes_Direct_Light:
    case Capture_Type::Shapes_Ambient_Light:
    case Capture_Type::Shapes_Emissive:
    case Capture_Type::Shapes_Scattering:
    case Capture_Type::Shapes_Emissive_Scattering: return true;
    default: return false;
    }
}

// The count doubles as the index of the first source channel the type does not fill, which is
// where node_render_set_source_capture_type starts unlinking.
int64_t output_count(Capture_Type type) { return int64_t(nodes::node_render_outputs(type).size()); }

// Drops the links of the channels from `first` to the end. With `first` = 2, channels 2 and 3 lose
// theirs; 4 or more touches nothing, and a negative value counts as 0.
void unlink_from(std::array<Node_Render_Channel, 4>& channels, int64_t first) {
    for (int64_t i = std::max<int64_t>(first, 0); i < 4; ++i) nodes::node_render_unlink_all_channels(channels[size_t(i)]);
}

// Per-draw data: each drawn channel's cell and the drop target hovered.
struct Draw_Data {
    // Borrowed from Mapping_State and keyed by channel address, so a row's entries are erased
    // before the row itself is removed.
    std::unordered_map<const Node_Render_Channel*, qui::Rect>& rects;
    // Set only while a drag is over a pin of the opposite side and the left button has not been
    // released on this frame.
    Node_Render_Channel* hovered = nullptr;
    Node_Render_Channel* link_source = nullptr;  // a link made on this frame's release
    Node_Render_Channel* link_destination = nullptr;
    Node_Render_Channel* unlink = nullptr;  // double click or "Remove Links"
};

// A drag lives only as long as this holds: pressing a second button ends it just as letting go of
// the left one does.
bool left_only_down(const qui::Context& ctx) {
    return ctx.io.mouse_down.has(qui::Mouse_Button::Left) && !ctx.io.mouse_down.has(qui::Mouse_Button::Right) &&
           !ctx.io.mouse_down.has(qui::Mouse_Button::Middle);
}

// The right and bottom edges are excluded, so two cells that touch do not both claim the mouse on
// their shared edge.
bool mouse_in(const qui::Context& ctx, qui::Rect r) {
    const auto [x, y] = ctx.io.mouse_pos;
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// Turns one pin's input into requests in `draw` and leaves the links alone, since other pins of
// the frame are still to be drawn from them. The caller must have pushed an id scope for this
// channel: the menu names are the same for every pin of a side.
void handle_pin(qui::Context& ctx, Mapping_State& state, Draw_Data& draw, Node_Render_Channel& self, bool destination,
                qui::Widget_Result result, qui::Rect cell) {
    if ((result & qui::LEFT_CLICK) && ctx.io.click_count == 2) draw.unlink = &self;
    // Kept in `state`, not in `draw`, because the drag has to outlast the frame. The flag records
    // which side was grabbed, and so which side may take the drop.
    if (result & qui::HELD) {
        state.dragged = &self;
        state.dragged_destination = destination;
    }
    const std::string_view menu = destination ? "#destination_context_menu" : "#source_context_menu";
    if (result & qui::RIGHT_CLICK) qui::open_popup(ctx, menu);
    if (qui::begin_window(ctx, menu, {0, 0}, {0, 0}, qui::menu_window_flags)) {
        qui::layout(ctx, {Unit(qui::Size_Id::Width)}, {Unit(qui::Size_Id::Menu_Item_Height)});
        if (qui::menu_item(ctx, "Remove Links", {}, {}, qui::HAND_CURSOR | qui::SQUARE) & qui::SUBMITTED)
            draw.unlink = &self;
        qui::end_window(ctx);
    }
    // Only a pin of the other side reacts, so the grabbed pin cannot be its own target. On the
    // release frame `dragged` is still set, because the table clears it after all pins have been
    // drawn.
    if (state.dragged && state.dragged_destination != destination && mouse_in(ctx, cell)) {
        if (ctx.io.mouse_released.has(qui::Mouse_Button::Left)) {
            // Puts the pair in source, destination order whichever end was grabbed: dragging a
            // destination's G onto a source's R still gives R as the source and G as the
            // destination.
            draw.link_source = destination ? state.dragged : &self;
            draw.link_destination = destination ? &self : state.dragged;
        } else {
            draw.hovered = &self;
        }
    }
}

// The background swatch and its colour picker.
void background_swatch(qui::Context& ctx, Node_Render_Row& row, const qui::Style& saved, qui::Color_Presets* presets) {
    const qui::Rect cell = qui::layout_next(ctx);
    qui::draw_rect(ctx, cell, ctx.style.color(qui::Color_Id::Widget));
    // Held to at least one pixel so that a rim of the cell stays visible at small scales. At a
    // scale of 1.5 the inset is 4.5, rounded to 5.
    const int32_t inset = std::max(1, int32_t(std::lround(3 * ctx.style.scale)));
    const qui::Rect inner{cell.x + inset, cell.y + inset, cell.w - 2 * inset, cell.h - 2 * inset};
    // NaN is tested first because std::clamp would pass it through, and converting it to an
    // integer is undefined. Values above 1 saturate at 255, and 0.5 becomes 127.
    auto byte = [](double v) { return uint8_t(std::isnan(v) ? 0 : std::clamp(v * 255.0, 0.0, 255.0)); };
    const auto& c = row.src.background_color;
    // The button is painted in the row's colour by overriding the widget colour for this one call.
    // Alpha is fixed at 255, so the swatch itself is opaque.
    qui::push_color(ctx, qui::Color_Id::Widget, {byte(c[0]), byte(c[1]), byte(c[2]), 255});
    qui::layout_push_next(ctx, inner);
    const qui::Widget_Result r = qui::button(ctx, "##color_picker_button", {}, qui::HAND_CURSOR | qui::NO_TRUNCATE);
    qui::pop_color(ctx);
    if (r & qui::LEFT_CLICK) qui::open_popup(ctx, "Color Picker");
    qui::tooltip_text(ctx, "Background Color");
    qui::draw_border_rounded(ctx, inner, {255, 255, 255, 90}, ctx.style.size(qui::Size_Id::Corner_Radius),
                             qui_renderer::All_Corners);
    // The table has set its spacing to zero or one by now, and the picker window would inherit
    // that. The sizes from before the table are put back while the picker is drawn, then the
    // table's own return; colours are not touched.
    const qui::Style now = ctx.style;
    ctx.style.sizes = saved.sizes;
    qui::color_picker_window_alpha(ctx, "Color Picker", row.src.background_color, nullptr, presets);
    ctx.style.sizes = now.sizes;
}

void hdr_toggle(qui::Context& ctx, Node_Render_Row& row) {
    const qui::Rect cell = qui::layout_next(ctx);
    qui::draw_rect(ctx, cell, ctx.style.color(qui::Color_Id::Widget));
    const int32_t inset = std::max(1, int32_t(std::lround(2 * ctx.style.scale)));
    const qui::Rect inner{cell.x + inset, cell.y + inset, cell.w - 2 * inset, cell.h - 2 * inset};
    const uint64_t id = qui::get_id_string(ctx, "HDR");
    const qui::Widget_Result r = qui::update_widget(ctx, id, inner, qui::HAND_CURSOR);
    // The widget was updated from a rectangle directly, so the last rectangle is set by hand for
    // the tooltip that follows.
    ctx.last_rect = inner;
    qui::tooltip_text(ctx, "HDR Toggle");
    // Toggled before the colours are chosen, so the button shows its new state on the frame of the
    // click.
    if (r & qui::LEFT_CLICK) row.src.hdr = !row.src.hdr;
    const auto fill = ctx.style.color(row.src.hdr ? qui::Color_Id::Accent : qui::Color_Id::Background3);
    qui::draw_rect_rounded(ctx, inner, fill, ctx.style.size(qui::Size_Id::Corner_Radius), qui_renderer::All_Corners);
    const auto text = row.src.hdr ? ctx.style.color(qui::Color_Id::White) : ctx.style.color(qui::Color_Id::Text_Dim);
    qui::draw_widget_text_color(ctx, inner, "HDR", text, qui::Font_Id::Font_Small, qui::ALIGN_CENTER | qui::NO_TRUNCATE);
    qui::draw_widget_highlight(ctx, id, inner, qui::HAND_CURSOR);
}

// Looks at all four channels, not just those within the channel count. That agrees with what is
// drawn because node_render_set_channel_count unlinks the channels it cuts off.
bool any_destination_link(const Node_Render_Row& row) {
    return std::any_of(row.dst.channels.begin(), row.dst.channels.end(), [](const auto& c) { return !c.links.empty(); });
}

// What the row cells report back to the table. Removal waits here until the loop over node.rows is
// done, since taking a row out inside it would upset the iteration. The two flags limit the
// onboarding rectangles to the first row.
struct Row_Actions {
    Node_Render_Row* remove = nullptr;
    bool first_source_registered = false, first_destination_registered = false;
};

// Draws the capture type with its optional swatch and HDR button, then one pin per output when
// expanded. It takes two cells of the row's layout, its own and the gap after it, so
// destination_cell must come directly afterwards.
void source_cell(qui::Context& ctx, Node_Render& node, Node_Render_Row& row, Mapping_State& state, Draw_Data& draw,
                 Parameters_Options* options, const qui::Style& saved, Row_Actions& actions) {
    const int32_t height = ctx.style.size(qui::Size_Id::Height);
    const Capture_Type type = row.src.type;
    const int64_t outputs = output_count(type);
    qui::push_id_ptr(ctx, &row);
    qui::Rect cell = qui::layout_next(ctx);
    // One line for the type and one for each output: a type with three outputs takes four lines.
    cell.h = int32_t(node.expanded ? (outputs + 1) * height : height);
    // If the type is changed further down, the new type's pins are drawn in a cell still sized for
    // the old one; the clip cuts off what does not fit until the next frame.
    qui::push_clip_rect(ctx, cell, true, 0);
    if (options && options->onboarding && !actions.first_source_registered)
        qui_onboarding::add_rect_rect(*options->onboarding, "node_details/parameters/#first_source", cell, true);
    actions.first_source_registered = true;
    qui::push_layout(ctx, cell);
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit(1));
    // Both flags are taken before the dropdown can change the type, so the cells laid out and the
    // cells drawn agree for the whole frame.
    const bool swatch = has_background(type) && node.render.common.blend_mode == nodes::Blend_Mode::Straight_Alpha;
    const bool hdr = nodes::is_color_capture_type(type);
    Unit widths[3] = {Unit()};
    size_t n = 1;
    if (swatch) widths[n++] = Unit(qui::Size_Id::Height);
    if (hdr) widths[n++] = Unit(34);
    const Unit heights[] = {Unit(qui::Size_Id::Height)};
    qui::layout(ctx, std::span<const Unit>(widths, n), heights, true);
    if (qui::dropdown_button(ctx, nodes::node_render_capture_type_string(type), {}, true,
                             qui::HAND_CURSOR | qui::SQUARE) &
        qui::SUBMITTED)
        qui::toggle_dropdown_menu(ctx, "#add_capture_menu");
    // Takes effect at once, so the output names are read again below from the new type.
    if (const auto chosen = capture_type_dropdown_menu(ctx)) node_render_set_source_capture_type(row, *chosen);
    if (swatch) background_swatch(ctx, row, saved, options ? options->color_picker : nullptr);
    if (hdr) hdr_toggle(ctx, row);
    qui::pop_size(ctx);
    if (node.expanded) {
        qui::layout(ctx, {Unit()}, {Unit(qui::Size_Id::Height)}, true);
        const auto names = nodes::node_render_outputs(row.src.type);
        // A type without named outputs still gets one pin, which channel() labels with its default
        // name.
        for (int64_t i = 0; i < std::max<int64_t>(1, int64_t(names.size())); ++i) {
            Node_Render_Channel& ch = row.src.channels[size_t(i)];
            qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(i)));
            qui::push_id_ptr(ctx, &ch);
            const qui::Widget_Result r =
                channel(ctx, i, size_t(i) < names.size() ? names[size_t(i)] : std::string_view{}, false);
            // Read before handle_pin, whose context menu may draw widgets of its own and replace
            // the last rectangle.
            const qui::Rect rect = ctx.last_rect;
            draw.rects[&ch] = rect;
            handle_pin(ctx, state, draw, ch, false, r, rect);
            qui::pop_id(ctx);
            qui::pop_id(ctx);
        }
    } else {
        // Collapsed, all four channels share the whole cell. Their links then start at the same
        // place, which lets collect_links fold them into one line.
        for (Node_Render_Channel& ch : row.src.channels) draw.rects[&ch] = cell;
    }
    qui::pop_layout(ctx);
    qui::pop_clip(ctx);
    qui::pop_id(ctx);
    qui::layout_next(ctx);  // the gap the links cross
}

// Draws the output's name and channel mode, then its pins when expanded, and last the delete
// button in the row's final column. The id scope uses the address of `dst`, so its widgets do not
// share ids with those of the source cell.
void destination_cell(qui::Context& ctx, Node_Render& node, Node_Render_Row& row, Mapping_State& state,
                      Draw_Data& draw, Parameters_Options* options, Row_Actions& actions) {
    const int32_t height = ctx.style.size(qui::Size_Id::Height);
    qui::push_id_ptr(ctx, &row.dst);
    qui::Rect cell = qui::layout_next(ctx);
    // A stored count outside 1 to 4 is held to that range for drawing: 0 shows one pin, 9 shows
    // four.
    const int64_t count = std::clamp<int64_t>(row.dst.channel_count, 1, 4);
    cell.h = int32_t(node.expanded ? (count + 1) * height : height);
    qui::push_clip_rect(ctx, cell, true, 0);
    if (options && options->onboarding && !actions.first_destination_registered)
        qui_onboarding::add_rect_rect(*options->onboarding, "node_details/parameters/#first_destination", cell, true);
    actions.first_destination_registered = true;
    qui::push_layout(ctx, cell);
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit(1));
    if (node.expanded)
        qui::layout(ctx, {Unit(), Unit(62)}, {Unit(qui::Size_Id::Height)}, true);
    else
        qui::layout(ctx, {Unit()}, {Unit(qui::Size_Id::Height)}, true);
    // The name is dimmed while no link reaches the row.
    qui::push_color(ctx, qui::Color_Id::Text,
                    ctx.style.color(any_destination_link(row) ? qui::Color_Id::Text : qui::Color_Id::Text_Dim));
    {
        // The name is found again by the node's id and the row's place.
        const auto slot = std::find_if(node.rows.begin(), node.rows.end(), [&](const auto& r) { return r.get() == &row; });
        const qui::Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Render_Channel_Name), node.id,
                                          uint64_t(slot - node.rows.begin()));
        qui::textbox(ctx, row.dst.name, {}, qui::SQUARE, qui::name_max_bytes);
    }
    // Kept now because the mode dropdown replaces the last rectangle; collapsed links end at this
    // one.
    const qui::Rect name_rect = ctx.last_rect;
    if (node.expanded) {
        int64_t mode = count - 1;
        const qui::Widget_Result r = qui::dropdown(ctx, "#channel_mode", mode, channel_mode_names,
                                                   qui::HAND_CURSOR | qui::SQUARE | qui::NO_TRUNCATE);
        qui::tooltip_text(ctx, "Channel mode for output");
        // The dropdown works on an index, the row on a count: choosing "RG" gives mode 1 and a
        // count of 2, and channels 2 and 3 lose their links.
        if (r & qui::SUBMITTED) node_render_set_channel_count(row, mode + 1);
    }
    qui::pop_color(ctx);
    qui::pop_size(ctx);
    if (node.expanded) {
        qui::layout(ctx, {Unit()}, {Unit(qui::Size_Id::Height)}, true);
        // The count is read again since the dropdown above may just have changed it.
        for (int64_t i = 0; i < std::clamp<int64_t>(row.dst.channel_count, 1, 4); ++i) {
            Node_Render_Channel& ch = row.dst.channels[size_t(i)];
            // Each pin's own id scope: its context menu is a window of its own.
            qui::push_id_ptr(ctx, &ch);
            const qui::Widget_Result r = channel(ctx, i, {}, true);
            const qui::Rect rect = ctx.last_rect;
            draw.rects[&ch] = rect;
            handle_pin(ctx, state, draw, ch, true, r, rect);
            qui::pop_id(ctx);
        }
    } else {
        for (Node_Render_Channel& ch : row.dst.channels) draw.rects[&ch] = name_rect;
    }
    qui::pop_layout(ctx);
    qui::pop_clip(ctx);
    qui::pop_id(ctx);
    const qui::Widget_Result r = qui::button_icon(ctx, "delete", "delete", icon_button_flags | qui::NO_TRUNCATE);
    qui::tooltip_text(ctx, "Remove Mapping");
    // Only noted here; the table removes the row after the loop and after the pin actions.
    if (r & qui::SUBMITTED) actions.remove = &row;
}

// Tells whether a link ends at the destination that the current drop would connect; collect_links
// paints such links in the error colour. In a drag begun at a destination that is the grabbed pin,
// otherwise it is the hovered one.
bool replaced_by_drop(const Mapping_State& state, const Draw_Data& draw, const Node_Render_Channel* destination) {
    if (!state.dragged || !draw.hovered) return false;
    if (state.dragged_destination) return state.dragged == destination;  // hovering a source
    return draw.hovered == destination;
}

// Fills `state.lines` for the next frame from the links as they now stand, then adds the loose
// line of a drag in progress. It has to run after linking, unlinking and removal, or the next
// frame would show links that no longer exist.
void collect_links(qui::Context& ctx, Node_Render& node, Mapping_State& state, const Draw_Data& draw) {
    // Sorted pairs: a row pair shows one line however many of its channels
    // are linked while its cells are collapsed.
    auto& drawn = state.drawn;
    drawn.clear();
    // Gives rectangle pairs an order by their eight coordinates, which the binary search below
    // needs.
    const auto key = [](const std::pair<qui::Rect, qui::Rect>& p) {
        return std::array{p.first.x, p.first.y, p.first.w, p.first.h, p.second.x, p.second.y, p.second.w, p.second.h};
    };
    const auto less = [&](const auto& a, const auto& b) { return key(a) < key(b); };
    for (const auto& row : node.rows) {
        for (const Node_Render_Channel& source : row->src.channels) {
            const auto s = draw.rects.find(&source);
            // A channel that was not drawn this frame has no rectangle, and its links are left
            // out.
            if (s == draw.rects.end() || source.links.empty()) continue;
            for (const Node_Render_Channel* destination : source.links) {
                const auto d = draw.rects.find(destination);
                if (d == draw.rects.end()) continue;
                const std::pair<qui::Rect, qui::Rect> pair{s->second, d->second};
                // One search serves both purposes: it finds an equal pair if there is one, and
                // otherwise the place that keeps the list sorted. With R, G and B linked between
                // two collapsed cells, the first makes a line and the other two are skipped.
                const auto at = std::lower_bound(drawn.begin(), drawn.end(), pair, less);
                if (at != drawn.end() && *at == pair) continue;
                drawn.insert(at, pair);
                const qui_renderer::Color color = replaced_by_drop(state, draw, destination)
                                                      ? ctx.style.color(qui::Color_Id::Error)
                                                      : qui_renderer::Color{};
                add_link(ctx, state.lines, s->second, d->second, color);
            }
        }
    }
    if (!state.dragged || !left_only_down(ctx)) return;
    const auto from = draw.rects.find(state.dragged);
    if (from == draw.rects.end()) return;
    qui::Rect a = from->second;
    // The mouse is given as a one-pixel rectangle so that a loose end goes through add_link like a
    // pin. Over a valid target the rectangle of that pin replaces it and the line snaps there.
    qui::Rect b{ctx.io.mouse_pos[0], ctx.io.mouse_pos[1], 1, 1};
    qui_renderer::Color color = ctx.style.color(qui::Color_Id::Accent);
    if (draw.hovered) {
        if (const auto t = draw.rects.find(draw.hovered); t != draw.rects.end()) {
            b = t->second;
            color = ctx.style.color(qui::Color_Id::Success);
        }
    }
    // add_link runs from the right edge of its first rectangle to the left edge of its second, so
    // the source side has to come first. A drag begun at a destination has them the other way
    // round.
    if (state.dragged_destination) std::swap(a, b);
    add_link(ctx, state.lines, a, b, color);
}

}  // namespace

// Compares addresses and does not read through `channel`, so it can be asked about a pointer whose
// row may already be gone. The caller must pass the right side: a source channel looked up among
// destinations is not found.
bool node_render_owns_channel(const Node_Render& node, const Node_Render_Channel* channel, bool destination) {
    for (const auto& row : node.rows) {
        const auto& channels = destination ? row->dst.channels : row->src.channels;
        if (channel >= channels.data() && channel < channels.data() + channels.size()) return true;
    }
    return false;
}

// The name follows the type only while it still equals the old type's name; one the user typed is
// kept. That comparison needs the old type, so it comes before the assignment. Links of channels
// the new type does not output are dropped.
void node_render_set_source_capture_type(Node_Render_Row& row, Capture_Type type) {
    if (row.dst.name == nodes::node_render_capture_type_string(row.src.type))
        row.dst.name = std::string(nodes::node_render_capture_type_string(type));
    row.src.type = type;
    unlink_from(row.src.channels, output_count(type));
}

// Going from 4 channels to 1 unlinks channels 1 to 3. Raising the count again does not bring those
// links back.
void node_render_set_channel_count(Node_Render_Row& row, int64_t count) {
    row.dst.channel_count = std::clamp<int64_t>(count, 1, 4);
    unlink_from(row.dst.channels, row.dst.channel_count);
}

// `from` must name an existing row, while `slot` is a place between rows and may equal the row
// count, meaning after the last. Anything outside leaves the order as it is.
void node_render_move_row(Node_Render& node, int64_t from, int64_t slot) {
    const int64_t n = int64_t(node.rows.size());
    if (from < 0 || from >= n || slot < 0 || slot > n) return;
    qui_reorderable::apply_move(std::span(node.rows), qui_reorderable::Result{true, from, slot});
}

// Appends a line from the middle of the right edge of `from` to the middle of the left edge of
// `to`: a rectangle at (10, 20) sized 100 by 24 starts it at (110, 32). A default colour stands
// for the dim text colour, so it cannot be requested for itself.
void add_link(qui::Context& ctx, std::vector<Render_Link_Line>& lines, qui::Rect from, qui::Rect to,
              qui_renderer::Color color) {
    if (color == qui_renderer::Color{}) color = ctx.style.color(qui::Color_Id::Text_Dim);
    lines.push_back({{from.x + from.w, from.y + from.h / 2}, {to.x, to.y + to.h / 2}, color});
}

// Draws one pin line with name, letter and pin, and returns its input for handle_pin. An index
// outside 0 to 3 is held to the nearest end.
qui::Widget_Result channel(qui::Context& ctx, int64_t index, std::string_view name, bool destination) {
    const size_t i = size_t(std::clamp<int64_t>(index, 0, 3));
    qui::push_id_raw(ctx, qui::get_id_int(ctx, uint64_t(i)));
    const qui::Rect cell = qui::layout_next(ctx);
    const uint64_t id = qui::get_id_string(ctx, "#main");
    // The widget spans the whole line, so a drag can start on the name as well as on the pin.
    const qui::Widget_Result result = qui::update_widget(ctx, id, cell, qui::HAND_CURSOR);
    qui::draw_rect(ctx, cell, ctx.style.color(qui::Color_Id::Background3));
    qui::push_layout(ctx, cell);
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());
    if (!destination) {
        qui::layout(ctx, {Unit(), Unit(22), Unit(20)}, {Unit()}, true);
    } else {
        // Pin on the left, name on the right; queued in reverse so that the
        // cells still come out as name, letter, pin.
        qui::layout(ctx, {Unit(20), Unit(22), Unit()}, {Unit()}, true);
        const qui::Rect pin = qui::layout_next(ctx), letter = qui::layout_next(ctx), text = qui::layout_next(ctx);
        qui::layout_push_next(ctx, pin);
        qui::layout_push_next(ctx, letter);
        qui::layout_push_next(ctx, text);
    }
    if (name.empty()) name = destination ? destination_names[i] : source_names[i];
    qui::label(ctx, name, qui::Color_Id::Dimmer, destination ? qui::ALIGN_RIGHT : 0);
    qui::push_size(ctx, qui::Size_Id::Padding_X, Unit());
    qui::label(ctx, channel_letters[i], qui::Color_Id::Text, qui::NO_TRUNCATE | (destination ? 0 : qui::ALIGN_RIGHT));
    qui::pop_size(ctx);
    const qui::Rect pin = qui::layout_next(ctx);
    qui::draw_widget_icon_color(ctx, pin, "pin", i < 3 ? channel_colors[i] : ctx.style.color(qui::Color_Id::Text));
    qui::draw_widget_highlight(ctx, id, cell, qui::SQUARE);
    qui::pop_size(ctx);
    qui::pop_layout(ctx);
    // The labels above may have moved the last rectangle; callers read it as this channel's cell.
    ctx.last_rect = cell;
    qui::pop_id(ctx);
    return result;
}

// Gives a type only on the frame it is picked, and nullopt on the others. The source cells and the
// add button use the same menu name, so each call relies on its caller's id scope to open its own
// menu, and must share that scope with the button that toggles it.
std::optional<Capture_Type> capture_type_dropdown_menu(qui::Context& ctx) {
    if (!qui::dropdown_menu(ctx, "#add_capture_menu")) return std::nullopt;
    std::array<qui::Searchable_List_Item, nodes::capture_type_count> items;
    for (int t = 0; t < nodes::capture_type_count; ++t)
        items[size_t(t)] = {nodes::node_render_capture_type_string(Capture_Type(t)), {}, uint64_t(t)};
    // The list's body is the next cell: the search box over the entries,
    // as tall as they are where the window has the room.
    qui::layout(ctx, {Unit(180)},
                {Unit(-qui::searchable_list_height(ctx, items.size(), qui::unit_to_i32(ctx, Unit(400))))});
    const qui::Searchable_List_Result picked = qui::searchable_list_window_body(ctx, "#capture_types", items, false);
    qui::end_menu(ctx);
    // The value is the enum's number from the list above; it is checked against the range before
    // it is turned back into a type.
    if (picked.chosen && picked.item.value < uint64_t(nodes::capture_type_count))
        return Capture_Type(picked.item.value);
    return std::nullopt;
}

// Per frame: choose the column widths, check the remembered drag, paint last frame's lines, draw
// the rows, apply the requests, then collect the lines for the next frame. The later steps depend
// on this order, since requests hold pointers to rows and channels.
void ui_parameters_export_image_capture_types(qui::Context& ctx, Node_Render& node,
                                              Parameters_Options* options) {
    parameter_label(ctx, "Mapping");
    qui::Rect value = qui::layout_next(ctx);
    // Moves the table left by the width of the drag-handle column, so that the source column
    // starts where a value normally would.
    value.x -= qui::unit_to_i32(ctx, Unit(14));
    // The source and destination columns narrow with the panel (down to 96
    // units each), so the table fits beside its label; narrower still it
    // goes under the label across the whole row, its columns down to a
    // value's least.
    const int32_t fixed_w = qui::unit_to_i32(ctx, Unit(14)) + qui::unit_to_i32(ctx, Unit(40)) +
                            qui::unit_to_i32(ctx, Unit(24));
    // A channel's name keeps its first letters beside its letter and pin.
    const int32_t least_name = qui::least_value_width(ctx, qui::unit_to_i32(ctx, Unit(42)));
    const int32_t narrowest = std::max(least_name, qui::unit_to_i32(ctx, Unit(96)));
    // With one pixel per unit the fixed columns take 78. If 96 is the least name width, a value
    // 270 wide just fits, (270 - 78) / 2 = 96, while 269 gives 95 and sends the table under its
    // label.
    if ((value.w - fixed_w) / 2 < narrowest) {
        qui::layout(ctx, {Unit(0)}, {}, true);
        value = qui::layout_next(ctx);
    }
    qui::layout_push_next(ctx, value);
    qui::layout_begin_column(ctx, Unit(), Unit());
    const int32_t name_w = std::clamp((value.w - fixed_w) / 2, std::min(least_name, narrowest),
                                      std::max(narrowest, qui::unit_to_i32(ctx, Unit(180))));
    // The negative units carry widths that are already in pixels.
    const Unit columns[] = {Unit(14), Unit(-name_w), Unit(40), Unit(-name_w), Unit(24)};

    qui::push_id_ptr(ctx, &node);
    Mapping_State& state = qui::get_owned_state<Mapping_State>(ctx, qui::get_id_string(ctx, "#export_image_state_object"));
    // Rectangles are rebuilt by this frame's cells. The lines are not cleared yet, since they
    // still have to be painted.
    state.rects.clear();
    Draw_Data draw{state.rects};
    // The row may have gone since the last frame, by other means than this table, so the address
    // is checked before anything reads through it.
    if (state.dragged && !node_render_owns_channel(node, state.dragged, state.dragged_destination))
        state.dragged = nullptr;
    const qui::Style saved = ctx.style;
    // Read before the spacing is set to zero below; the gaps between rows are then laid out by
    // hand from this value.
    const int32_t spacing_y = ctx.style.size(qui::Size_Id::Spacing_Y);
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());

    // Header.
    const Unit header_h[] = {Unit(qui::Size_Id::Height)};
    qui::layout(ctx, columns, header_h, true);
    qui::layout_next(ctx);
    qui::button_dim(ctx, "Source", qui::ALIGN_CENTER | qui::DISABLED);
    qui::layout_next(ctx);
    qui::button_dim(ctx, "Destination", qui::ALIGN_CENTER | qui::DISABLED);
    qui::icon_toggle_button(ctx, "expand/collapse", node.expanded, "links_disabled", "links_enabled",
                            icon_button_flags);
    qui::tooltip_text(ctx, "Show / Hide Channels");
    if (options && options->onboarding)
        qui_onboarding::add_rect_rect(*options->onboarding, "node_details/parameters/#expand_collapse", ctx.last_rect,
                                      false);

    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());

    // Last frame's lines, moved with the layout since then.
    const qui::Layout& column = qui::current_layout(ctx);
    const std::array<int32_t, 2> origin{column.body.x, column.body.y};
    const int32_t dx = origin[0] - state.origin[0], dy = origin[1] - state.origin[1];
    const int32_t thickness = std::max(1, int32_t(std::ceil(ctx.style.scale)));
    // The ends of a line are known only once the cells have been drawn, yet the lines are to be
    // painted before them. Using last frame's lines solves this, and the shift keeps them in place
    // while scrolling: if the column moved up by 30 pixels, dy is -30.
    for (const Render_Link_Line& l : state.lines)
        qui::draw_smooth_horizontal_line(ctx, {l.from[0] + dx, l.from[1] + dy}, {l.to[0] + dx, l.to[1] + dy}, l.color,
                                         thickness);
    // Emptied only after painting, so that collect_links starts from nothing.
    state.lines.clear();
    state.origin = origin;

    const int32_t height = ctx.style.size(qui::Size_Id::Height);
    qui_reorderable::begin(ctx, "#capture_rows", column.body);
    Row_Actions actions;
    for (auto& slot : node.rows) {
        Node_Render_Row& row = *slot;
        qui::push_id_ptr(ctx, &slot);
        // The row is as tall as its taller side: one output against four destination channels
        // gives 2 and 5 lines, so 5. Collapsed, both sides are one line.
        const int64_t src_lines = node.expanded ? std::max<int64_t>(1, output_count(row.src.type)) + 1 : 1;
        const int64_t dst_lines = node.expanded ? std::clamp<int64_t>(row.dst.channel_count, 1, 4) + 1 : 1;
        const int32_t row_height = int32_t(std::max(src_lines, dst_lines)) * height;
        const Unit row_h[] = {Unit(-row_height)};
        const Unit row_w[] = {Unit(-(fixed_w + 2 * name_w))};
        qui::layout(ctx, row_w, row_h, true);
        qui::layout_begin_column(ctx, Unit(), Unit());
        qui::layout(ctx, columns, row_h, true);
        qui::Rect handle = qui::layout_next(ctx);
        handle.h = height;
        qui::layout_push_next(ctx, handle);
        qui::button_icon(ctx, "#drag_section", "section_drag", qui::ALIGN_CENTER | qui::NO_BACKGROUND | qui::NO_HIGHLIGHT);
        const qui::Rect handle_rect = ctx.last_rect;
        source_cell(ctx, node, row, state, draw, options, saved, actions);
        destination_cell(ctx, node, row, state, draw, options, actions);
        qui::layout_end_column(ctx);
        // Drawing the cells has moved the last rectangle on, so it is set back to the handle for
        // update_item.
        ctx.last_rect = handle_rect;
        qui_reorderable::update_item(ctx);
        qui::pop_id(ctx);
        qui::layout(ctx, {Unit()}, {Unit(-std::max(spacing_y, 1))}, true);
        qui::layout_next(ctx);
    }
    const qui_reorderable::Result moved = qui_reorderable::end_raw(ctx);
    // Moving reorders the pointers in node.rows and leaves the rows where they are, so the row and
    // channel addresses gathered above still hold for the steps below.
    if (moved.moved) node_render_move_row(node, moved.from, moved.to);

    // Pin actions, applied once every pin of the frame has been drawn.
    if (draw.unlink) nodes::node_render_unlink_all_channels(*draw.unlink);
    if (draw.link_source && draw.link_destination)
        nodes::node_render_link_channels(*draw.link_source, *draw.link_destination);
    if (actions.remove) {
        // Erased while the channels still exist, since their addresses mean nothing as keys once
        // the row is removed.
        for (auto& ch : actions.remove->src.channels) draw.rects.erase(&ch);
        for (auto& ch : actions.remove->dst.channels) draw.rects.erase(&ch);
        nodes::node_render_remove_row(node, actions.remove);
        // The removed row may own the grabbed pin or the hovered one, and collect_links looks both
        // up. The hovered pin lies on the side opposite the grabbed one, hence the negated flag.
        if (state.dragged && !node_render_owns_channel(node, state.dragged, state.dragged_destination))
            state.dragged = nullptr;
        if (draw.hovered && !node_render_owns_channel(node, draw.hovered, !state.dragged_destination))
            draw.hovered = nullptr;
    }
    collect_links(ctx, node, state, draw);

    // Add row: its words keep their first letters beside the icon.
    const int32_t add_w = std::max(name_w, qui::least_value_width(ctx, ctx.style.size(qui::Size_Id::Height)));
    qui::layout(ctx, {Unit(14), Unit(-add_w)}, {Unit(qui::Size_Id::Height)}, true);
    qui::layout_next(ctx);
    if (qui::dropdown_button(ctx, "Add Render Pass", "add_static", false, qui::HAND_CURSOR) & qui::SUBMITTED)
        qui::toggle_dropdown_menu(ctx, "#add_capture_menu");
    if (options && options->onboarding)
        qui_onboarding::add_rect_rect(*options->onboarding, "node_details/parameters/#add_capture", ctx.last_rect,
                                      false);
    // Adding comes after the lines are collected; the new row has no rectangles until it is drawn
    // on the next frame.
    if (const auto chosen = capture_type_dropdown_menu(ctx)) nodes::node_render_add_row(node, *chosen, false);
    qui::layout(ctx, {Unit()}, {Unit(-std::max(spacing_y, 1))}, true);
    qui::layout_next(ctx);

    qui::pop_size(ctx);  // Spacing_Y
    qui::pop_size(ctx);  // Spacing_X
    // Cleared last, because on the release frame handle_pin and collect_links still need to know
    // what was being dragged.
    if (!left_only_down(ctx)) state.dragged = nullptr;
    qui::pop_id(ctx);
    qui::layout_end_column(ctx);
}

// ---------------------------------------------------------------- flipbook grid

namespace {

// Rounds a parameter to a whole count, 2.5 to 3. Infinity and NaN give 0, and the clamp keeps the
// conversion to int64_t defined. Negative values stay negative, so callers test for counts above
// 0.
int64_t round_count(double v) {
    if (!std::isfinite(v)) return 0;
    return int64_t(std::clamp(std::round(v), -9.0e15, 9.0e15));
}

// The factor must lie within 0 to 1 for the result to fit a byte; the fraction is cut, so 255 at
// 0.3 gives 76.
qui_renderer::Color times_alpha(qui_renderer::Color c, double f) {
    c.a = uint8_t(double(c.a) * f);
    return c;
}

}  // namespace

// Fits the sheet's shape into 300 by 300 units with the longer side at 300. A 1920 by 1080 sheet
// has the ratio 0.5625 and gives 300 by 168. Ratios are held to 0.1 to 10, so the shorter side is
// at least 30.
std::array<int32_t, 2> flipbook_grid_size(double width, double height) {
    double ratio = height / width;
    // Zero by zero gives NaN, which std::clamp would let through. A zero width with a positive
    // height gives infinity, which the clamp brings down to 10.
    if (std::isnan(ratio)) ratio = 0.1;
    ratio = std::clamp(ratio, 0.1, 10.0);
    if (ratio <= 1) return {300, int32_t(300 * ratio)};
    return {int32_t(300 / ratio), 300};
}

// Draws the sheet as a grid, with column buttons on its right and row buttons below. Clicking a
// cell sets the frame count; the buttons change the column and row counts in the node.
void ui_parameters_flipbook_col_row(qui::Context& ctx, Node_Render& node, Parameters_Options*) {
    qui::layout(ctx, {Unit(14), Unit(-tag_label_width(ctx)), Unit(4), Unit(418)}, {}, true);
    for (int i = 0; i < 3; ++i) qui::layout_next(ctx);
    qui::layout_begin_column(ctx, Unit(), Unit());

    auto& columns = node.sizes.flipbook_col_row[0].value;
    auto& rows_value = node.sizes.flipbook_col_row[1].value;
    const auto [gw, gh] = flipbook_grid_size(node.sizes.flipbook_size.width.value, node.sizes.flipbook_size.height.value);
    // Smaller (as the sheet is shaped) where the row leaves the grid and its
    // column buttons less than its width.
    const int32_t full_w = qui::unit_to_i32(ctx, Unit(gw)), full_h = qui::unit_to_i32(ctx, Unit(gh));
    const int32_t room = qui::current_layout(ctx).body.w - ctx.style.size(qui::Size_Id::Spacing_X) -
                         ctx.style.size(qui::Size_Id::Height);
    // Never wider than the full size, and at least one pixel. The height follows in proportion:
    // 300 by 168 with room for 150 becomes 150 by 84.
    const int32_t grid_w = std::clamp(room, 1, full_w);
    const int32_t grid_h = std::max(1, int32_t(int64_t(full_h) * grid_w / std::max(1, full_w)));
    qui::layout(ctx, {Unit(-grid_w)}, {Unit(-grid_h)}, false);
    const qui::Rect grid = qui::layout_next(ctx);

    // Taken once, so the whole frame draws from the same counts even when a button below changes
    // the node's values.
    const int64_t cols = round_count(columns), rows = round_count(rows_value);
    const uint64_t id = qui::get_id_string(ctx, "col_row_cells");
    // One widget covers the grid; which cell is meant is worked out from the mouse position, so
    // cells need no ids of their own.
    qui::update_widget(ctx, id, grid, 0);
    qui::push_clip_rect(ctx, grid, true, 0);
    if (rows > 0 && cols > 0) {
        // Past the cap each drawn cell stands for the sheet cell at its
        // position (the last one for the last): the picture stays a grid of
        // at most cap x cap rectangles however large the counts are.
        const int64_t dc = std::min(cols, flipbook_max_drawn_cells), dr = std::min(rows, flipbook_max_drawn_cells);
        // With ten columns shown as four cells, the drawn cells 0 to 3 stand for columns 0, 2, 5
        // and 9. The product is formed in 128 bits so that a large count cannot overflow it.
        const auto sheet_index = [](int64_t drawn, int64_t drawn_count, int64_t count) {
            if (drawn_count == count) return drawn;
            if (drawn == drawn_count - 1) return count - 1;
            return int64_t((__int128)drawn * count / drawn_count);
        };
        const double cw = double(grid.w) / double(dc), ch = double(grid.h) / double(dr);
        const int32_t divider = ctx.style.size(qui::Size_Id::Divider);
        // Read before any click is handled, so the new frame count shows in the fill on the next
        // frame.
        const int64_t frames = round_count(node.unbounded_num_frames.value);
        const bool pressed = ctx.active_id == id && ctx.io.mouse_pressed.has(qui::Mouse_Button::Left);
        for (int64_t r = 0; r < dr; ++r) {
            for (int64_t c = 0; c < dc; ++c) {
                // Edges come from the index times the exact cell width, so rounding does not add
                // up: 100 pixels in three columns split at 33 and 66. The last column and row run
                // to the grid's edge, and the others give up the divider's width.
                const int32_t x0 = int32_t(double(c) * cw), x1 = int32_t(double(c + 1) * cw);
                const int32_t y0 = int32_t(double(r) * ch), y1 = int32_t(double(r + 1) * ch);
                const qui::Rect cell{grid.x + x0, grid.y + y0, c == dc - 1 ? grid.w - x0 : x1 - x0 - divider,
                                     r == dr - 1 ? grid.h - y0 : y1 - y0 - divider};
                const int64_t sc = sheet_index(c, dc, cols), sr = sheet_index(r, dr, rows);
                const bool overflowed = sr > 0 && sc > (INT64_MAX - sc) / sr;  // never with counts the sheet can hold
                const int64_t index = overflowed ? INT64_MAX - 1 : sc + sr * cols;
                const bool hovered = ctx.hover_id == id && [&] {
                    const auto [mx, my] = ctx.io.mouse_pos;
                    return mx >= cell.x && mx < cell.x + cell.w && my >= cell.y && my < cell.y + cell.h;
                }();
                // Cells are numbered from 0 along the rows, so with four columns the third cell of
                // the second row is 6, and clicking it sets 7 frames.
                if (pressed && hovered) node.unbounded_num_frames.value = double(index + 1);
                if (hovered) {
                    ctx.last_rect = cell;
                    qui::Frame_Text tip;
                    tip.append("Frame: ").append(std::to_string(index));
                    qui::tooltip_text(ctx, tip.view());
                }
                qui_renderer::Color fill = index < frames
                                               ? times_alpha(ctx.style.color(qui::Color_Id::Success), 0.2)
                                               : times_alpha(ctx.style.color(qui::Color_Id::Dimmer), 0.3);
                // The last cell warns when there are more frames than cells: a 4 by 4 sheet ends
                // at index 15, so 17 frames or more turn it to the attention colour.
                if (c == dc - 1 && r == dr - 1 && frames > index + 1)
                    fill = times_alpha(ctx.style.color(qui::Color_Id::Attention), 0.2);
                qui::draw_rect(ctx, cell, fill);
                if (hovered) qui::draw_rect(ctx, cell, ctx.style.color(qui::Color_Id::Widget_Highlight));
            }
        }
    }
    qui::pop_clip(ctx);

    const int32_t height = ctx.style.size(qui::Size_Id::Height);
    const qui::Widget_Flags flags = qui::ALIGN_CENTER | qui::HAND_CURSOR | qui::SQUARE;
    qui::layout_push_next(ctx, {grid.x + grid.w + ctx.style.size(qui::Size_Id::Spacing_X), grid.y, height, grid.h});
    // Removing is offered only above one column, so the button cannot take the count below 1. The
    // new value comes from the rounded count: 2.4 columns become 3 on adding, not 3.4.
    if (cols > 1) {
        qui::begin_vgroup(ctx, 2);
        if (qui::button(ctx, "##add_column", "add_button", flags) & qui::SUBMITTED) columns = double(cols + 1);
        qui::tooltip_text(ctx, "Add Column");
        if (qui::button(ctx, "##remove_column", "subtract", flags) & qui::SUBMITTED) columns = double(cols - 1);
        qui::tooltip_text(ctx, "Remove Column");
        qui::end_group(ctx);
    } else {
        if (qui::button(ctx, "##add_column", "add_button", qui::ALIGN_CENTER | qui::HAND_CURSOR) & qui::SUBMITTED)
            columns = double(cols + 1);
        qui::tooltip_text(ctx, "Add Column");
    }

    qui::layout(ctx, {Unit(-grid.w)}, {Unit(qui::Size_Id::Height)}, true);
    // The same rule as for columns: with a single row only adding is offered.
    if (rows > 1) {
        qui::begin_hgroup(ctx, 2);
        if (qui::button(ctx, "##remove_row", "subtract", flags) & qui::SUBMITTED) rows_value = double(rows - 1);
        qui::tooltip_text(ctx, "Remove Row");
        if (qui::button(ctx, "##add_row", "add_button", flags) & qui::SUBMITTED) rows_value = double(rows + 1);
        qui::tooltip_text(ctx, "Add Row");
        qui::end_group(ctx);
    } else {
        if (qui::button(ctx, "##add_row", "add_button", qui::ALIGN_CENTER | qui::HAND_CURSOR) & qui::SUBMITTED)
            rows_value = double(rows + 1);
        qui::tooltip_text(ctx, "Add Row");
    }
    qui::layout_end_column(ctx);
}

}  // namespace pyrelith::node_details
