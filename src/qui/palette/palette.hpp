#pragma once
// Palettes: keyboard-driven pick lists the main window opens by command (the
// Command, Parameter and Project Palettes). The window is a fixed-size popup
// centred in the application window holding a searchable list; typed letters
// filter the items, the arrows and Enter or a click choose one. The caller
// builds the items every frame the window is open and acts on the choice.

#include "graph/node.hpp"
#include "qui/context.hpp"
#include "qui/widgets/searchable_list.hpp"

#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qui_palette {

// The window of `title` (its id within the current id scope) when it is
// open: the list's result, whose item `value` is the chosen item's payload.
// An all-zero result when the window is not open.
qui::Searchable_List_Result palette_window(qui::Context& ctx, std::string_view title,
                                           std::span<const qui::Searchable_List_Item> items);

// The payload of a Parameter Palette item: the node, and the parameter's
// index (-1 for the item standing for the node itself).
struct Palette_Parameter_Payload {
    graph::Node* node = nullptr;
    int64_t param_idx = -1;
};

// Items whose texts and payloads live as long as the list: the caller
// clears it every frame and keeps the storage. An item's `value` is the
// index of its payload in `payloads`, so a chosen item is looked up in the
// list it came from and no address ever travels in the word.
struct Palette_Items {
    std::vector<qui::Searchable_List_Item> items;
    std::deque<std::string> texts;
    std::vector<Palette_Parameter_Payload> payloads;

    void clear() {
        items.clear();
        texts.clear();
        payloads.clear();
    }
    // Appends an item; `label` is copied, `payload` kept.
    void add(std::string label, std::string_view hint, Palette_Parameter_Payload payload);
};

// The payload of a chosen item of `list`; null when its value names no
// payload of the list (an item of another list, or of an earlier frame's).
inline const Palette_Parameter_Payload* payload_of(const Palette_Items& list, const qui::Searchable_List_Item& item) {
    return item.value < list.payloads.size() ? &list.payloads[size_t(item.value)] : nullptr;
}

// The node's label, else its type's.
std::string_view node_display_label(const graph::Node& node);

namespace parameter_palette_window {
// One item per parameter the node lists on `section` (the empty string for a
// type without tabs), in panel order: "Node › Parameter", or
// "Node › Section › Parameter" with a section. Tag items and names the type
// does not know are skipped.
void add_parameters(Palette_Items& items, graph::Node& node, std::string_view section);
}  // namespace parameter_palette_window

}  // namespace qui_palette
