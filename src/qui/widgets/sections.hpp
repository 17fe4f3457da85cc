#pragma once
// The widgets that organise a panel: the header of a detail view, the frame
// of a docked section (drag handle, title, search box, icon buttons), the
// tab rows of parameter pages and of section headers, collapsible tree rows
// and the page list of the settings windows. What must outlive a frame is
// kept per id: the selected tab under "#tab_idx", the open search under
// "#search", a tree row's open state under its own id, the selected page
// under "#sections".

#include "qui/context.hpp"
#include "qui/text_util.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace qui {

struct Tab_Info {
    std::string_view icon;
    int64_t count = 0;  // shown as "(n)" when above 0
    std::string_view tooltip;
};

struct Section_Button {
    std::string_view icon;
    std::string_view tooltip;
};

struct Panel_Selector_Entry {
    std::string_view label;
    std::string_view icon;  // no icon when it equals the label
};

// Icon, title and dimmed subtitle; an attention button whose tooltip shows
// `attention` when that is not empty.
void header(Context& ctx, std::string_view title, std::string_view subtitle, std::string_view icon,
            std::string_view attention);

struct Section_Press {
    bool pressed = false;
    int64_t index = 0;  // the icon button clicked, -1 the drag handle
};
// The section's 24-pixel header strip; the next two layout cells are then
// the title cell and the body. `search` null: no search box.
Section_Press begin_section(Context& ctx, std::string_view label, std::string* search,
                            std::span<const Section_Button> buttons);
// As begin_section, drawing the title and beginning a layout on the body
// (the caller pops it).
Section_Press begin_section_label(Context& ctx, std::string_view title, std::string* search,
                                  std::span<const Section_Button> buttons);

// Tabs wrapping into rows; CHANGED when a tab was pressed. `selected` >= 0
// forces the selection, -1 keeps the stored one. No tabs: nothing, -1.
std::pair<Widget_Result, int64_t> tab_group(Context& ctx, std::string_view label,
                                            std::span<const std::string_view> tabs, std::span<const Tab_Info> infos,
                                            int64_t selected = -1);
// The width `section_tab_group` needs to show these tabs whole, each as
// wide as when it is the selected one.
int32_t section_tab_group_width(Context& ctx, std::span<const std::string_view> tabs);
// The least it shows the tab `selected` in, its first letters beside the
// menu of the others.
int32_t section_tab_group_least(Context& ctx, std::span<const std::string_view> tabs, int64_t selected);
// Text-sized tabs in one row (a section's header); CHANGED on a press. Tabs
// past the end of their cell are cut short with an ellipsis.
std::pair<Widget_Result, int64_t> section_tab_group(Context& ctx, std::string_view label,
                                                    std::span<const std::string_view> tabs, int64_t selected = -1);

// A collapsible row (LEAF: never open). When it returns true the caller lays
// out the children and then calls end_treenode.
bool treenode(Context& ctx, std::string_view label, std::string_view icon, bool default_open,
              std::span<const Search_Range> ranges = {}, Rect rect = {}, std::string_view popup_label = {},
              Widget_Flags flags = 0);
void end_treenode(Context& ctx);

// Groups of page entries; returns the selected page (counted over all groups).
int64_t panel_selector(Context& ctx, std::span<const std::span<const Panel_Selector_Entry>> groups);

}  // namespace qui
