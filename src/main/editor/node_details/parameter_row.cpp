/*
 * Draws one parameter's row and carries out its actions: reset, random value, rename, copy, paste,
 * favourite and bounds. param_row first measures whether the values fit beside the name, then
 * draws the cycler and name, the value widget and the buttons in places that follow from that
 * choice. Copying turns the value into normalised numbers with their bounds and a type id, then
 * into bytes; pasting goes the other way and checks size, type and bounds before it writes to the
 * node. The rename in progress is kept in two variables shared by all rows.
 */
#include "main/editor/node_details/parameter_row.hpp"

#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "graph/types.hpp"
#include "main/editor/node_details/bounds_window.hpp"
#include "main/editor/node_details/override_cycler.hpp"
#include "main/editor/node_details/value_widgets.hpp"
#include "main/project/text_owners.hpp"
#include "qui/clipboard.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/onboarding/tour.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

// These masks are compared for equality with the held modifiers, so a further key held down makes
// neither of them match.
constexpr uint32_t modifiers_shift = 1u << uint32_t(qui::Modifier_Key::Shift);
constexpr uint32_t modifiers_ctrl_shift = modifiers_shift | (1u << uint32_t(qui::Modifier_Key::Ctrl));

// Only one label in the whole program is renamed at a time.
uint64_t renaming_id = 0;
// True from start_renaming until the text box is first drawn, which is when the box takes the
// keyboard focus.
bool renaming_focus = false;

// Lowest byte first whatever the machine's own order, so 0x0102 is stored as 02 01 followed by six
// zero bytes.
void put_u64(uint8_t* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = uint8_t(v >> (8 * i));
}
// Each byte is widened before the shift; shifting it as a plain int by 32 or more would be
// undefined.
uint64_t get_u64(const uint8_t* in) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(in[i]) << (8 * i);
    return v;
}

// Also true for a single double, not just for arrays. It decides where bounds apply: in pasting
// and for the "Set Bounds" menu item.
bool is_float_vector(const graph::Node& node, int64_t index) {
    const graph::Type_Id generic = graph::get_parameter_generic_typeid(node, index);
    return generic == graph::type_of<double>() || generic == graph::type_of<std::array<double, 2>>() ||
           generic == graph::type_of<std::array<double, 3>>() || generic == graph::type_of<std::array<double, 4>>();
}

// Replaces a rename already under way, since there is one id for all rows. The box appears when
// the row with this id is next drawn.
void start_renaming(uint64_t id) {
    renaming_id = id;
    renaming_focus = true;
}

}  // namespace

// The layout is the type at byte 0, the bounds at 8 and 16 and the four values from 24 on, 56
// bytes of fields in all. decode_copied_parameter reads the same offsets, so both must change
// together. Doubles are stored by their bits and come back exactly.
std::array<uint8_t, copied_parameter_size> encode_copied_parameter(const Copied_Parameter& copied) {
    std::array<uint8_t, copied_parameter_size> out{};
    put_u64(out.data(), copied.type);
    for (size_t i = 0; i < 2; ++i) put_u64(out.data() + 8 + 8 * i, std::bit_cast<uint64_t>(copied.bounds[i]));
    for (size_t i = 0; i < 4; ++i) put_u64(out.data() + 24 + 8 * i, std::bit_cast<uint64_t>(copied.value[i]));
    return out;
}

std::optional<Copied_Parameter> decode_copied_parameter(std::span<const uint8_t> bytes) {
    // Longer input is refused as well as shorter, and before any byte is read.
    if (bytes.size() != copied_parameter_size) return std::nullopt;
    Copied_Parameter copied;
    copied.type = get_u64(bytes.data());
    for (size_t i = 0; i < 2; ++i) copied.bounds[i] = std::bit_cast<double>(get_u64(bytes.data() + 8 + 8 * i));
    for (size_t i = 0; i < 4; ++i) copied.value[i] = std::bit_cast<double>(get_u64(bytes.data() + 24 + 8 * i));
    // An infinity or NaN could come out of arbitrary bits. All four values are checked as well,
    // including those a parameter with fewer components would not use.
    for (double b : copied.bounds)
        if (!std::isfinite(b)) return std::nullopt;
    for (double v : copied.value)
        if (!std::isfinite(v)) return std::nullopt;
    return copied;
}

// The index is checked before the last test, which needs a valid one. Copy, paste and the random
// draw all rely on this check.
bool parameter_copyable(const graph::Node& node, int64_t param_idx) {
    return node.info && param_idx >= 0 && param_idx < node.info->parameter_count &&
           graph::parameter_takes_normalized_values(node, param_idx);
}

std::optional<Copied_Parameter> copy_parameter_value(const graph::Node& node, int64_t param_idx) {
    if (!parameter_copyable(node, param_idx)) return std::nullopt;
    const graph::Parameter_Info& info = graph::get_parameter_info(*node.info, param_idx);
    const graph::Range bounds = graph::get_parameter_bounds(node, param_idx);
    Copied_Parameter copied;
    // The id is made from the type's name, not its pointer, which would mean nothing in another
    // process. A missing type gives 0.
    copied.type = info.type ? qui::clipboard_type_id(info.type->name) : 0;
    copied.bounds = {bounds.lower, bounds.upper};
    // The values are positions within the bounds stored above, so the two belong together: 0.5
    // says little without knowing the range it halves.
    const int count = graph::get_parameter_component_count(node, param_idx);
    for (int c = 0; c < count && c < 4; ++c)
        copied.value[size_t(c)] = graph::get_component_as_normalized_f64(node, param_idx, c);
    return copied;
}

// Needs a node with info and a valid index, which paste_parameter_value has checked by then.
bool copied_type_fits(const graph::Node& node, int64_t param_idx, uint64_t type) {
    using graph::type_of;
    const graph::Parameter_Info& info = graph::get_parameter_info(*node.info, param_idx);
    const auto id_of = [](graph::Type_Id t) { return t ? qui::clipboard_type_id(t->name) : 0; };
    // The same type fits whatever its kind. The null test keeps a parameter without a type from
    // matching a payload whose type is 0.
    if (info.type && id_of(info.type) == type) return true;
    const auto names = [&](std::initializer_list<graph::Type_Id> family) {
        return std::any_of(family.begin(), family.end(), [&](graph::Type_Id t) { return id_of(t) == type; });
    };
    // Beyond the exact type, numbers take numbers and colours take colours or gradients, so a
    // single double can be pasted onto an array of three, but not onto a colour.
    switch (info.kind) {
    case graph::Value_Kind::F64:
    case graph::Value_Kind::F64x2:
    case graph::Value_Kind::F64x3:
    case graph::Value_Kind::F64x4:
        return names({type_of<double>(), type_of<graph::Integer>(), type_of<std::array<double, 2>>(),
                      type_of<std::array<double, 3>>(), type_of<std::array<double, 4>>(),
                      type_of<std::array<graph::Integer, 2>>(), type_of<std::array<graph::Integer, 3>>(),
                      type_of<graph::Min_Max_Int>(), type_of<graph::Min_Max_Float>(),
                      type_of<graph::Image_Dimensions>()});
    case graph::Value_Kind::Color:
    case graph::Value_Kind::Color_Alpha:
    case graph::Value_Kind::Gradient:
    case graph::Value_Kind::Gradient_Alpha:
        return names({type_of<graph::Color_Rgb>(), type_of<graph::Color_Rgba>(), type_of<graph::Color_Rgb_Gradient>(),
                      type_of<graph::Color_Rgba_Gradient>()});
    // Other kinds, such as enumerations, fit only through the exact match above.
    default: return false;
    }
}

// Tells how far pasted bounds may lie from the declared ones. For 0..10 the reach is 10000, giving
// -10000..10010; a range narrower than 1 counts as 1 wide, so 0..0.5 still reaches 1000 to each
// side.
graph::Range paste_bounds_limits(const graph::Parameter_Info& info) {
    const graph::Range b = info.bounds;
    const double reach = 1000 * std::max(b.upper - b.lower, 1.0);
    graph::Range r{b.lower - reach, b.upper + reach};
    const graph::Bounds_Mode mode = info.bounds_mode;
    // A hard side may not move at all: with Hard_Lower, 0..10 allows 0..10010.
    if (mode == graph::Bounds_Mode::Hard || mode == graph::Bounds_Mode::Hard_Lower) r.lower = b.lower;
    if (mode == graph::Bounds_Mode::Hard || mode == graph::Bounds_Mode::Hard_Upper) r.upper = b.upper;
    // The parameter's own limits are applied last, so they cut the reach on either side.
    r.lower = std::max(r.lower, info.limits.lower);
    r.upper = std::min(r.upper, info.limits.upper);
    return r;
}

// All refusals come before the first write, so a paste that returns false leaves the node as it
// was.
bool paste_parameter_value(graph::Node& node, int64_t param_idx, const Copied_Parameter& copied) {
    if (!parameter_copyable(node, param_idx)) return false;
    // The clipboard may hold anything: a payload that claims a type this
    // parameter cannot take is not read at all.
    if (!copied_type_fits(node, param_idx, copied.type)) return false;
    // Bounds mean something only to numbers; booleans and enumerations take
    // the normalised value alone (and copy with bounds that are no range).
    if (is_float_vector(node, param_idx)) {
        // Values normalised to no range are meaningless, and an override with
        // lower >= upper would make every slider divide by zero.
        if (!(copied.bounds[0] < copied.bounds[1])) return false;
        const graph::Range limits = paste_bounds_limits(graph::get_parameter_info(*node.info, param_idx));
        // Both ends must lie within the limits; bounds that reach too far are refused, not
        // clipped, since clipping would change what the normalised values stand for.
        if (!(limits.lower <= copied.bounds[0] && copied.bounds[1] <= limits.upper)) return false;
        const graph::Range current = graph::get_parameter_bounds(node, param_idx);
        // Equal bounds add no override, so pasting between parameters with the same range does not
        // make the bounds button appear.
        if (current.lower != copied.bounds[0] || current.upper != copied.bounds[1])
            graph::set_parameter_bounds_override(node, param_idx, false, copied.bounds[0], copied.bounds[1]);
    }
    // Comes after the bounds, because the values are turned back within them: on a linear scale
    // 0.5 gives 5 in 0..10 but 10 in 0..20. The target's component count decides how many values
    // are used, as the payload does not record the source's.
    const int count = graph::get_parameter_component_count(node, param_idx);
    for (int c = 0; c < count && c < 4; ++c)
        graph::set_component_from_normalized_f64(node, param_idx, c, copied.value[size_t(c)]);
    return true;
}

// A parameter that cannot be copied leaves the clipboard's content untouched.
void copy_to_clipboard(qui::Context& ctx, const graph::Node& node, int64_t param_idx) {
    const std::optional<Copied_Parameter> copied = copy_parameter_value(node, param_idx);
    if (!copied) return;
    const auto bytes = encode_copied_parameter(*copied);
    qui::set_clipboard(ctx, copied_parameter_clipboard_type, bytes);
}

bool paste_from_clipboard(qui::Context& ctx, graph::Node& node, int64_t param_idx) {
    const qui::Clipboard_Value value = qui::get_clipboard(ctx);
    // Content of another type is turned away before its bytes are decoded.
    if (value.type != copied_parameter_clipboard_type) return false;
    // The clipboard is the system's: anyone may have put these bytes there.
    const std::optional<Copied_Parameter> copied = decode_copied_parameter(value.bytes);
    return copied && paste_parameter_value(node, param_idx, *copied);
}

// Only Shift held alone also drops the bounds override; with Ctrl added the button is a random
// button instead.
void reset_click(graph::Node& node, int64_t param_idx, uint32_t modifiers) {
    graph::set_parameter_to_default(node, param_idx);
    if (modifiers == modifiers_shift) node.bounds_overrides.erase(param_idx);
}

void random_click(graph::Node& node, int64_t param_idx) {
    // The random draw goes through the normalised form, which texts, bool
    // arrays, four integers and flag sets lack.
    if (!parameter_copyable(node, param_idx)) return;
    graph::randomize_parameter_value(node, param_idx);
}

qui::Widget_Result reset_to_default_button(qui::Context& ctx, graph::Node* node, int64_t param_idx) {
    // Peeked, not taken, so that the pointer can be tested against the cell before choosing which
    // button goes there.
    const qui::Rect cell = qui::layout_peek(ctx);
    const uint32_t modifiers = ctx.io.modifiers.bits;
    // With Ctrl and Shift held over the cell, the random button replaces the reset button under
    // the same id. It returns early, so the reset tooltip is not shown with it.
    if (modifiers == modifiers_ctrl_shift && qui::is_mouse_over(ctx, cell)) {
        const qui::Widget_Result result =
            qui::button_icon(ctx, "##reset", "random", qui::ALIGN_CENTER | qui::NO_BACKGROUND | qui::HAND_CURSOR);
        if (result & qui::LEFT_CLICK) random_click(*node, param_idx);
        return result;
    }
    // While an override drives the value, the reset button is disabled whether or not the value is
    // the default.
    const bool overridden = graph::get_parameter_override(*node, param_idx) != graph::Parameter_Override::None;
    // A value at its default normally disables the button, but with Shift held and a bounds
    // override present there is still something to reset, so it stays enabled.
    const bool at_default = graph::parameter_is_default(*node, param_idx) &&
                            (!node->bounds_overrides.contains(param_idx) || modifiers != modifiers_shift);
    qui::Widget_Flags flags = qui::ALIGN_CENTER | qui::NO_BACKGROUND | qui::HAND_CURSOR;
    if (overridden || at_default) flags |= qui::DISABLED;
    const qui::Widget_Result result = qui::button_icon(ctx, "##reset", "reset", flags);
    if ((result & qui::LEFT_CLICK) && !(flags & qui::DISABLED)) reset_click(*node, param_idx, modifiers);
    qui::tooltip_text(ctx, "Reverts the parameter to its default value. Shift+Click to also reset parameter's bounds "
                           "override if it is active");
    return result;
}

// A `line_end` of 0 or more puts the name on a line of its own with that many pixels kept free at
// its end; a negative one gives it the usual label column beside the values.
void param_row_cycler_and_label(qui::Context& ctx, Parameters_Options* options, graph::Node* node,
                                int64_t param_idx, std::span<const qui::Search_Range> highlights,
                                int32_t extra_label_width, qui::Widget_Flags flags, int32_t line_end) {
    const graph::Parameter_Info& info = graph::get_parameter_info(*node->info, param_idx);
    // Above its values the name takes its line up to the cells at its end.
    const int32_t spacing = ctx.style.size(qui::Size_Id::Spacing_X);
    // With a body of 400, 22 for the cycler, gaps of 4 and 66 kept free, the name gets 400 - 22 -
    // 8 - 66 = 304. It never drops below 1, however narrow the row.
    const int32_t label_w =
        line_end >= 0 ? std::max(1, qui::current_layout(ctx).body.w - qui::unit_to_i32(ctx, Unit(22)) - 2 * spacing -
                                        line_end)
                      : fitted_label_width(ctx, 184 + extra_label_width, 66);
    qui::layout(ctx, {Unit(22), Unit(-label_w)}, {}, true);

    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit());
    const bool is_string = info.kind == graph::Value_Kind::Text;
    // Texts and disabled rows have no cycler, but the cell is still used up so that names line up
    // across rows.
    if (is_string || (flags & qui::DISABLED)) {
        qui::layout_next(ctx);
    } else {
        // The cycler takes a list of nodes because it also serves several at once; a row passes
        // just its own.
        graph::Node* nodes[1] = {node};
        cycler_button(ctx, options, nodes, param_idx);
    }
    qui::pop_size(ctx);

    // The id depends on the row's id scope, so only the row whose rename was started finds its own
    // id here.
    const uint64_t rename_id = qui::get_id_string(ctx, "#rename");
    if (rename_id == renaming_id) {
        // The lookup creates an empty entry if there is none, giving the box a string to edit. It
        // is removed below if the rename ends with no text.
        std::string& label = node->parameter_label_overrides[param_idx];
        const qui::Rect box = qui::layout_next(ctx);
        const bool first_frame = renaming_focus;
        // On the first frame the box is made the active widget by hand, since no click has landed
        // on it.
        if (first_frame) ctx.active_id = rename_id;
        renaming_focus = false;
        const qui::Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Parameter_Label), node->id, uint64_t(param_idx));
        const qui::Widget_Result result = qui::textbox_raw(ctx, rename_id, box, label, info.label, 0, qui::name_max_bytes);
        // Ends on submit, on loss of focus or when another widget has become active. The first
        // frame is left out, as the box has only just been given the focus.
        if (!first_frame && ((result & (qui::SUBMITTED | qui::DEACTIVATED)) || ctx.active_id != rename_id)) {
            renaming_id = 0;
            // An empty name counts as no name, so its entry is erased instead of being kept as a
            // blank label.
            auto it = node->parameter_label_overrides.find(param_idx);
            if (it != node->parameter_label_overrides.end() && it->second.empty())
                node->parameter_label_overrides.erase(it);
        }
        if (!info.description.empty()) qui::tooltip_text(ctx, info.description);
    } else {
        // Peeked before the label takes its cell, so that the whole cell reacts to clicks and not
        // just the text.
        const qui::Rect label_rect = qui::layout_peek(ctx);
        qui::label_dotted(ctx, graph::get_parameter_label(*node, param_idx), highlights);
        if (options && options->onboarding)
            qui_onboarding::add_rect_rect(*options->onboarding, "node_details/first_parameter_name", label_rect,
                                          true);
        const uint64_t label_id = qui::get_id_string(ctx, "#label");
        if (qui::recording_for_tests(ctx)) [[unlikely]]
            qui::name_for_tests(ctx, label_id, graph::get_parameter_label(*node, param_idx), "parameter");
        const qui::Widget_Result result = qui::update_widget(ctx, label_id, label_rect, 0);
        // Makes the label's cell the last rectangle again for the calls that follow, such as the
        // tooltip.
        ctx.last_rect = label_rect;
        if (result & qui::RIGHT_CLICK) qui::open_popup(ctx, "#context_menu");
        // The double click only records the id; this frame's label is already drawn, so the box
        // replaces it from the next one on.
        if ((result & qui::LEFT_CLICK) && ctx.io.click_count == 2) start_renaming(rename_id);
        if (!info.description.empty()) qui::tooltip_text(ctx, info.description);
    }

    // Stands outside the branch above, so the menu is handled whether the row shows its label or
    // the rename box.
    if (qui::begin_window(ctx, "#context_menu", {}, {}, qui::menu_window_flags)) {
        qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
        qui::layout(ctx, {Unit(qui::Size_Id::Width)}, {Unit(qui::Size_Id::Menu_Item_Height)}, true);
        const qui::Widget_Flags item = qui::SQUARE | qui::HAND_CURSOR;
        if (qui::menu_item(ctx, "Rename", {}, {}, item) & qui::LEFT_CLICK) start_renaming(rename_id);
        // Values travel normalised: parameters without a normalised form
        // offer neither copy nor paste.
        if (parameter_copyable(*node, param_idx)) {
            if (qui::menu_item(ctx, "Copy", {}, {}, item) & qui::LEFT_CLICK) copy_to_clipboard(ctx, *node, param_idx);
            // The type test comes first, so the Paste item is not even drawn when the clipboard
            // holds something else.
            if (qui::get_clipboard_type(ctx) == copied_parameter_clipboard_type &&
                (qui::menu_item(ctx, "Paste", {}, {}, item) & qui::LEFT_CLICK))
                paste_from_clipboard(ctx, *node, param_idx);
        }
        if (is_float_vector(*node, param_idx) &&
            (qui::menu_item(ctx, "Set Bounds", {}, {}, item) & qui::LEFT_CLICK))
            open_bounds_window(ctx);
        qui::pop_size(ctx);
        qui::end_window(ctx);
    }
}

void param_row(qui::Context& ctx, Parameters_Options* options, graph::Node* node, int64_t param_idx,
               std::span<const qui::Search_Range> highlights, qui::Widget_Flags flags) {
    // A missing node or an index out of range draws nothing and takes no cell; the code below
    // relies on both being valid.
    if (!node || !node->info || param_idx < 0 || param_idx >= node->info->parameter_count) return;
    qui::layout_begin_column(ctx, Unit(), Unit());
    // Combines the node's address with the index, so the same parameter of two nodes gets
    // different ids.
    const uint64_t key = uint64_t(reinterpret_cast<uintptr_t>(node)) + uint64_t(param_idx);
    qui::push_id_raw(ctx, qui::get_id_int(ctx, key));

    // A row too narrow for its values beside the name at their least puts
    // them on a line of their own under it, the buttons at the name's end
    // while the name keeps its least beside them (else after the values).
    // A name cut short beside its values in a label column narrowed below
    // its designed width that shows whole on a line of its own goes there
    // too: names cut in a narrow column end up reading alike.
    const int32_t buttons_w = qui::unit_to_i32(ctx, Unit(66));
    const int32_t spacing = ctx.style.size(qui::Size_Id::Spacing_X);
    // The width left for a name on its own line, after the cycler and two gaps; the same sum as in
    // param_row_cycler_and_label.
    const int32_t line_w = qui::current_layout(ctx).body.w - qui::unit_to_i32(ctx, Unit(22)) - 2 * spacing;
    const qui_renderer::Font* font = qui::style_font(ctx, qui::Font_Id::Font);
    // The padding on both sides counts as part of the name's width, because the label cell must
    // hold it too.
    const int32_t name_w = (font ? qui::text_width_font(graph::get_parameter_label(*node, param_idx), font) : 0) +
                           2 * ctx.style.size(qui::Size_Id::Padding_X);
    const int32_t label_w = fitted_label_width(ctx, 184, 66);
    // With a designed width of 184, a column narrowed to 120 and a line of 300, a name of 150
    // moves the values below. One of 100 fits beside them, and one of 320 would be cut on its own
    // line too, so both stay unless the values themselves lack room.
    const bool below =
        !values_beside_name(ctx, value_pairs(*node, param_idx), buttons_w, value_count(*node, param_idx)) ||
        (label_w < qui::unit_to_i32(ctx, Unit(184)) && name_w > label_w && name_w <= line_w);
    // The name whole where it can be beside the buttons, else they follow
    // the values.
    const int32_t name_room = line_w - buttons_w;
    // With a line of 300 and buttons of 66 there is room for 234: a name of 200 keeps the buttons
    // on its line, while one of 250 sends them after the values.
    const bool buttons_above = below && name_room >= std::max(qui::least_name_width(ctx), name_w);
    // Passes on the three cases: the buttons' width kept free, the whole line for the name, or -1
    // for a name beside its values.
    param_row_cycler_and_label(ctx, options, node, param_idx, highlights, 0, flags,
                               buttons_above ? buttons_w : below ? 0 : -1);
    qui::Rect buttons{};
    if (buttons_above) {
        // The cell is taken now, while the layout is still on the name's line, and handed back for
        // the buttons once the values are drawn below.
        qui::layout(ctx, {Unit(-buttons_w)}, {}, false);
        buttons = qui::layout_next(ctx);
    }
    param_widget(ctx, options, node, param_idx, flags, below, !buttons_above);

    if (buttons_above) {
        qui::layout_push_next(ctx, buttons);
    } else {
        // The buttons stay whole: on the next line where the row's end has
        // no room for them.
        qui::layout(ctx, {Unit(66)}, {}, qui::layout_room(ctx) < buttons_w);
    }
    // Up to three buttons share the cell: reset, favourite and, when there is an override, bounds.
    qui::begin_hgroup(ctx, 3);
    reset_to_default_button(ctx, node, param_idx);
    if (options && options->onboarding)
        qui_onboarding::add_rect_rect(*options->onboarding, "node_details/first_reset_icon", ctx.last_rect, true);
    // Remembers the latest button's rectangle, since the bounds window drawn further down may
    // change the context's last one.
    qui::Rect last = ctx.last_rect;

    bool favourite = node->parameter_favorites.contains(param_idx);
    const qui::Widget_Result star = qui::icon_toggle_button(ctx, "favourite", favourite, "star_outlined",
                                                            "star_filled",
                                                            qui::NO_BACKGROUND | qui::NO_HIGHLIGHT | qui::HAND_CURSOR);
    // Turning a favourite off erases its entry instead of storing false, because the test above
    // only asks whether an entry exists.
    if (star & (qui::CHANGED | qui::LEFT_CLICK)) {
        if (favourite)
            node->parameter_favorites[param_idx] = true;
        else
            node->parameter_favorites.erase(param_idx);
    }
    qui::tooltip_text(ctx, "Toggles whether this parameter appears on the favorites list");
    last = ctx.last_rect;

    // This icon appears only while the bounds are overridden; the menu's "Set Bounds" item opens
    // the same window without that condition.
    if (node->bounds_overrides.contains(param_idx)) {
        if (qui::button_icon(ctx, "##bounds_override", "bounds_override",
                             qui::NO_BACKGROUND | qui::NO_HIGHLIGHT | qui::HAND_CURSOR) &
            qui::LEFT_CLICK)
            open_bounds_window(ctx);
        qui::tooltip_text(ctx, "Opens the \"Set Parameter Bounds\" window. The parameter's bounds effect the range of "
                               "the parameter's slider, modulation and timeline controls");
        last = ctx.last_rect;
    }
    // Called each time the row is drawn, not just on a click: open_bounds_window only asks for the
    // window, from the name's menu or the icon above. It stays inside the row's id scope, where
    // both of those calls are made.
    set_bounds_window(ctx, node, param_idx);

    qui::end_group(ctx);
    qui::pop_id(ctx);
    // Callers find the row's last button here, not whatever the bounds window left behind.
    ctx.last_rect = last;
    qui::layout_end_column(ctx);
}

}  // namespace pyrelith::node_details
