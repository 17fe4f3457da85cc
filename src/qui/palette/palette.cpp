#include "qui/palette/palette.hpp"

#include "graph/parameters.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/window.hpp"

#include <cmath>

namespace qui_palette {

using namespace qui;

namespace {

// A fixed-size popup that the command opening it creates; closed by a click
// outside, Escape or a choice.
constexpr Window_Flags palette_flags = NO_TITLE | NO_CREATE | POPUP;

}  // namespace

void Palette_Items::add(std::string label, std::string_view hint, Palette_Parameter_Payload payload) {
    const std::string& text = texts.emplace_back(std::move(label));
    items.push_back({text, hint, uint64_t(payloads.size())});
    payloads.push_back(payload);
}

std::string_view node_display_label(const graph::Node& node) {
    if (!node.label.empty() || !node.info) return node.label;
    return node.info->label;
}

Searchable_List_Result palette_window(Context& ctx, std::string_view title,
                                      std::span<const Searchable_List_Item> items) {
    // Re-centred every frame, so the palette opens and stays in the middle
    // whatever the window size does.
    if (Window* w = get_window_by_id(ctx, hash_label(title, id_seed(ctx)), NO_CREATE)) {
        w->pending_position = true;
        w->pending_anchor = Anchor::Center;
        w->pending_offset = {0, 0};
    }
    Searchable_List_Result result;
    push_color(ctx, Color_Id::Background3, ctx.style.color(Color_Id::Background));
    const std::array<int32_t, 2> size{int32_t(std::lround(600 * ctx.style.scale)),
                                      int32_t(std::lround(500 * ctx.style.scale))};
    if (begin_window(ctx, title, {0, 0}, size, palette_flags)) {
        push_font(ctx, Font_Id::Font, ctx.style.fonts[size_t(Font_Id::Font2)]);
        push_font(ctx, Font_Id::Font_Bold, ctx.style.fonts[size_t(Font_Id::Font2_Bold)]);
        push_size(ctx, Size_Id::Height, Unit(34));
        const Unit fill[] = {Unit(0)};
        layout(ctx, fill, fill, true);
        result = searchable_list_window_body(ctx, "#items", items, false);
        pop_size(ctx);
        pop_font(ctx);
        pop_font(ctx);
        end_window(ctx);
    }
    pop_color(ctx);
    return result;
}

namespace parameter_palette_window {

void add_parameters(Palette_Items& items, graph::Node& node, std::string_view section) {
    if (!node.vtable || !node.vtable->get_parameters || !node.info) return;
    // Called for every node each frame while the palette is open: the list's
    // storage is kept.
    static thread_local graph::Text_List names;
    names.clear();
    node.vtable->get_parameters(&node, section, names);
    const std::string_view node_label = node_display_label(node);
    for (std::string_view name : names) {
        const auto it = node.info->parameter_name_map.find(name);
        if (it == node.info->parameter_name_map.end()) continue;
        const std::string_view param_label = graph::get_parameter_label(node, it->second);
        std::string label(node_label);
        // U+203A between blanks.
        constexpr std::string_view separator = " \u203a ";
        if (!section.empty()) label.append(separator).append(section);
        label.append(separator).append(param_label);
        items.add(std::move(label), {}, {&node, it->second});
    }
}

}  // namespace parameter_palette_window

}  // namespace qui_palette
