#pragma once
// Dropdowns, menus and submenus. Menu windows are ordinary popup windows
// (no title, sized to their content, never created by begin_window itself,
// closed by a click outside) identified by their label under the current
// parent id. A caller that gets true from dropdown_menu or submenu draws its
// entries and then calls end_menu.

#include "qui/context.hpp"
#include "qui/window.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qui {

// Reacts on the press (SUBMITTED when pressed with exactly the left button).
// The arrow is left out where the label would not keep its first letters.
Widget_Result dropdown_button(Context& ctx, std::string_view label, std::string_view icon, bool with_arrow,
                              Widget_Flags flags = 0);
// The menu window of `label`, placed under the last widget (above it near
// the bottom of the bounds); true when open and begun.
bool dropdown_menu(Context& ctx, std::string_view label);
// Pops what dropdown_menu and submenu pushed and ends the window.
void end_menu(Context& ctx);
void open_dropdown_menu(Context& ctx, std::string_view label);
// Closes an open menu window, else opens it. Returns the window, if any.
Window* toggle_dropdown_menu(Context& ctx, std::string_view label);
// The items of the "#dropdown" menu; SUBMITTED on a choice, plus CHANGED
// when it differs from the previous selection. Up/Down move the selection
// (wrapping) without result bits.
Widget_Result dropdown_menu_items(Context& ctx, int64_t& selected, std::span<const std::string_view> items);
Widget_Result dropdown(Context& ctx, std::string_view label, int64_t& selected,
                       std::span<const std::string_view> items, Widget_Flags flags = 0);
// Arrows around a dropdown; a negative index shows "Custom". The arrows
// narrow, then go, where the value would not keep its first letters.
Widget_Result enumerator(Context& ctx, std::string_view label, int64_t& value, std::span<const std::string_view> items);
// An entry; hover follows the mouse even while a button is held, so a
// press on an opener dragged onto an entry and released chooses it.
// Choosing closes the whole cascade of popups.
Widget_Result menu_item(Context& ctx, std::string_view label, std::string_view hint = {}, std::string_view icon = {},
                        Widget_Flags flags = 0);
// An entry bound to a command: the key stroke first registered for it is
// the hint, and choosing the entry performs the command as its keys would.
Widget_Result menu_item_shortcut_with_label(Context& ctx, std::string_view command, std::string_view label,
                                            std::string_view icon = {}, Widget_Flags flags = 0);
// The width an entry needs to show its label and, right-aligned, its hint
// side by side with a gap between them; for a column that must fit them.
int32_t menu_item_width(Context& ctx, std::string_view label, std::string_view hint = {}, std::string_view icon = {});
// The same for the entry of `command` as menu_item_shortcut_with_label shows it.
int32_t menu_item_shortcut_width(Context& ctx, std::string_view command, std::string_view label,
                                 std::string_view icon = {});
// An entry that opens a web address, marked with the external-link icon.
void menu_item_external_link(Context& ctx, std::string_view label, std::string_view url);
// A thin line between groups of entries; the rows after it are
// Menu_Item_Height again.
void menu_item_divider(Context& ctx);
// A cascading submenu that stays open while the mouse heads into it: the
// menu's other entries it crosses on the way take nothing (menu_aim.hpp).
bool submenu(Context& ctx, std::string_view label, std::string_view icon = {});

// The names of an enumeration's values (declaration order) as display
// words; the chosen index is written back.
Widget_Result dropdown_enum(Context& ctx, std::string_view label, int64_t& value,
                            std::span<const std::string_view> value_names, Widget_Flags flags = HAND_CURSOR);

// The index of the first preset equal to `value` (compared with ==, field
// by field, never byte for byte: padding may differ between equal records),
// -1 when none is.
template <class T>
int64_t preset_index(const T& value, std::span<const T> presets) {
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i] == value) return int64_t(i);
    return -1;
}

// The preset `selected` (-1: "Custom") as a dropdown of the presets' names.
// Returns the result and the chosen index (0 unless something was chosen);
// the caller copies that preset.
std::pair<Widget_Result, int64_t> dropdown_preset_index(Context& ctx, int64_t selected,
                                                        std::span<const std::string_view> value_names);
// Which of the presets the value equals (`preset_index`), as a dropdown.
template <class T>
std::pair<Widget_Result, int64_t> dropdown_preset(Context& ctx, const T& value, std::span<const T> presets,
                                                  std::span<const std::string_view> value_names) {
    return dropdown_preset_index(ctx, preset_index(value, presets), value_names);
}

}  // namespace qui
