/*
 * Draws a searchable list of tick boxes and uses it to edit the masks of an imported model.
 * node_selector works on a span of items that the caller fills, changing their flags in place
 * without reordering them. model_mask builds that span from the node's mask maps, shows it, and
 * copies the flags back by position, so the item order must match the model's bone or mesh order
 * from start to end. The items and labels live in static storage that the next model_mask call
 * overwrites.
 */
#include "main/editor/node_details/tags/node_selector.hpp"

#include "main/editor/node_details/parameters_options.hpp"
#include "main/editor/node_details/tags/import_tags.hpp"
#include "nodes/node_import.hpp"
#include "main/editor/viewport/gpu_previews.hpp"
#include "qui/composite/owned_state.hpp"
#include "qui/context.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace pyrelith::node_details {

using qui::Unit;

namespace {

// Sets or clears every item the search text matches; the others keep their
// flags.
void select_matching(std::span<Node_Selector_Item> items, std::string_view search, bool selected) {
    for (Node_Selector_Item& item : items)
        if (qui::search_match(item.label, search).matched) item.selected = selected;
}

// Per-frame label storage of the mask rows, reused across frames.
std::vector<std::string>& label_storage() {
    // The items refer to these strings for labels with an added suffix, so the strings have to
    // outlive the drawing of the list.
    static std::vector<std::string> labels;
    return labels;
}
std::vector<Node_Selector_Item>& item_storage() {
    static std::vector<Node_Selector_Item> items;
    return items;
}

}  // namespace

void node_selector(qui::Context& ctx, std::span<Node_Selector_Item> items) {
    // Stored under the current id, so a caller that draws several selectors must push a different
    // id for each, or they share one search text.
    std::string& search = qui::get_owned_state<std::string>(ctx, qui::get_id_string(ctx, "#node_selector_search"));

    // At most 460 wide, in a column of its own.
    qui::layout(ctx, {Unit(0)}, {}, false);
    qui::Rect cell = qui::layout_next(ctx);
    cell.w = std::min(cell.w, qui::unit_to_i32(ctx, Unit(460)));
    qui::layout_push_next(ctx, cell);
    qui::layout_begin_column(ctx, Unit(0), Unit(0));

    qui::layout(ctx, {Unit(0), Unit(190)}, {Unit(qui::Size_Id::Height)}, true);
    qui::textbox(ctx, search, "Search", qui::SEARCH_ICON | qui::CLEAR_BUTTON | qui::LIVE_UPDATE);
    qui::begin_hgroup(ctx, 2);
    // Comes after the text box, so a click acts on the search text as it stands in this frame.
    // Items hidden by the search keep their flags.
    if (qui::button(ctx, "Select All", {}, 0x8201) & qui::LEFT_CLICK) select_matching(items, search, true);
    if (qui::button(ctx, "Select None", {}, 0x8201) & qui::LEFT_CLICK) select_matching(items, search, false);
    qui::end_group(ctx);

    qui::layout(ctx, {Unit(0)}, {Unit(200)}, true);
    // Read before the panel begins, while this is still the next cell; the background and the
    // border drawn at the end both use it.
    const qui::Rect list = qui::layout_peek(ctx);
    qui::begin_panel(ctx, "#selector", qui::NO_PADDING | qui::SQUARE);
    qui::draw_rect(ctx, list, ctx.style.color(qui::Color_Id::Background2));
    {
        // The rows in the panel's scrolled body, inset by the padding; the
        // panel measures its content from its own layout, so the rows'
        // extent is handed back to it below.
        const qui::Layout& panel_layout = qui::current_layout(ctx);
        const int32_t pad = ctx.style.size(qui::Size_Id::Padding_X);
        const qui::Rect body = panel_layout.body;
        qui::push_layout(ctx, {body.x + pad, body.y, std::max(1, body.w - 2 * pad), body.h});
        qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(0));
        qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Menu_Item_Height)}, true);

        const int32_t label_inset = qui::unit_to_i32(ctx, Unit(16));
        int64_t matches = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            Node_Selector_Item& item = items[i];
            const qui::Search_Match match = qui::search_match(item.label, search);
            if (!match.matched) continue;
            // Rows scrolled out of view skip the drawing but still take their cell in the other
            // branch, so the content height and the scroll range do not change.
            if (qui::check_next_widget_not_clipped(ctx, Unit(0), Unit(0))) {
                // The id comes from the item's index and not from its visible row, so it stays
                // with the item when the search hides others. If items 0 and 3 match, they keep
                // ids 0 and 3 while the stripes count them as rows 0 and 1.
                qui::push_id_raw(ctx, qui::get_id_int(ctx, i));
                if (matches % 2 == 0) qui::draw_row_background(ctx, qui::Color_Id::Background3);
                qui::checkbox(ctx, "", item.selected, qui::HAND_CURSOR);
                const qui::Rect box = ctx.last_rect;
                qui::layout_push_next(ctx, {box.x + label_inset, box.y, std::max(1, box.w - label_inset), box.h});
                qui::draw_widget_text_highlight(ctx, qui::layout_next(ctx), item.label, match.ranges, 0);
                qui::pop_id(ctx);
            } else {
                qui::layout_next(ctx);
            }
            // Counts clipped rows as well, so the stripes do not swap while scrolling.
            ++matches;
        }
        if (matches == 0) qui::icon_label(ctx, "No items matched the search text", "attention_small");

        qui::pop_size(ctx);
        // A copy and not a reference, because the layout is popped on the next line and its extent
        // is still needed after that.
        const qui::Layout rows = qui::current_layout(ctx);
        qui::pop_layout(ctx);
        qui::Layout& parent = qui::current_layout(ctx);
        parent.max[0] = std::max(parent.max[0], rows.max[0]);
        parent.max[1] = std::max(parent.max[1], rows.max[1]);
    }
    qui::end_panel(ctx, qui::NO_PADDING | qui::SQUARE);
    // Drawn after the panel has ended so that the rows do not cover the border.
    qui::draw_border(ctx, list, ctx.style.color(qui::Color_Id::Divider));
    qui::layout_end_column(ctx);
}

void model_mask(qui::Context& ctx, nodes::Node_Import& node, int64_t mask) {
    const Import_Model_Info asset = import_model_info(node);
    // The mask number is checked before it indexes the node's per-mask arrays, which are used here
    // with 0 to 3.
    if (!asset.loaded || mask < 0 || mask > 3) return;
    const auto m = static_cast<size_t>(mask);
    const nodes::Model_Mask_Mode mode = node.mask_modes[m];
    if (mode != nodes::Model_Mask_Mode::Meshes && mode != nodes::Model_Mask_Mode::Bones) return;
    const bool model = asset.has_model;

    // Node id and mask number together keep the search text and the panel state of each mask
    // apart.
    qui::push_id_raw(ctx, qui::get_id_int(ctx, node.id));
    qui::push_id_raw(ctx, qui::get_id_int(ctx, m));

    std::vector<std::string>& labels = label_storage();
    std::vector<Node_Selector_Item>& items = item_storage();
    items.clear();
    if (mode == nodes::Model_Mask_Mode::Bones) {
        if (model) {
            for (size_t i = 0; i < asset.bone_count; ++i) {
                const Import_Model_Part bone = import_model_bone(node, i);
                // Uses find and not operator[], so building the list adds no entries; a bone
                // without an entry counts as unticked.
                const auto it = node.mask_bones[m].find(bone.id);
                items.push_back({bone.name.empty() ? std::string_view("(unnamed)") : bone.name,
                                 it != node.mask_bones[m].end() && it->second});
            }
        }
    } else if (model) {
        // Grown before the loop, since a resize in the middle of it could move strings that
        // earlier items already refer to.
        if (labels.size() < asset.mesh_count) labels.resize(asset.mesh_count);
        for (size_t i = 0; i < asset.mesh_count; ++i) {
            const Import_Model_Part mesh = import_model_mesh(node, i);
            std::string_view label = "(unnamed)";
            if (!mesh.name.empty()) {
                labels[i].assign(mesh.name);
                if (mesh.skinned) labels[i].append(" (skinned)");
                label = labels[i];
            }
            const auto it = node.mask_meshes[m].find(mesh.id);
            items.push_back({label, it != node.mask_meshes[m].end() && it->second});
        }
    }

    qui::layout(ctx, {Unit(14), Unit(-tag_label_width(ctx)), Unit(4), Unit(418)}, {}, true);
    // Skips the first three columns so that the selector lands in the fourth, 418 units wide.
    for (int i = 0; i < 3; ++i) qui::layout_next(ctx);
    node_selector(ctx, items);

    // Every mesh (bone) gets an entry, also the unchanged ones; entries of
    // meshes (bones) the model no longer has stay.
    if (model) {
        // The counts come from the same `asset` that filled the list, so items[i] is bone or mesh
        // i. Without a model the list is empty and the maps stay as they are.
        if (mode == nodes::Model_Mask_Mode::Bones) {
            for (size_t i = 0; i < asset.bone_count; ++i)
                node.mask_bones[m][import_model_bone(node, i).id] = items[i].selected;
        } else {
            for (size_t i = 0; i < asset.mesh_count; ++i)
                node.mask_meshes[m][import_model_mesh(node, i).id] = items[i].selected;
        }
    }

    qui::pop_id(ctx);
    qui::pop_id(ctx);
}

}  // namespace pyrelith::node_details
