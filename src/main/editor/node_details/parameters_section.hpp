#pragma once
// What the Node Details section keeps between frames: the header's search
// text, the active node seen last (a newly activated node brings the Node
// Details tab forward), the key-parameters toggle, the tab shown last (it
// decides the header's buttons) and the item names of the node tab the
// ordinary node view showed this frame (what "Reset Tab" and "Randomize Tab"
// act on).

#include "graph/node.hpp"
#include "main/editor/node_details/parameters_options.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qui {
struct Context;
}
namespace pyrelith {
struct App;
}

namespace pyrelith::node_details {

// The section's tabs, in order.
inline constexpr std::array<std::string_view, 4> parameters_section_tabs = {"Node Details", "Favorites", "Timeline",
                                                                            "Randomized"};

struct Parameters_Section_State {
    std::string search_text;
    uint64_t last_active_node_id = 0;
    bool show_key_parameters = false;
    int64_t last_tab_idx = 0;
    graph::Text_List tab_items;  // empty unless the ordinary node view ran this frame
};

// The section itself, one of the four the panel layout hosts: its header
// (search box, tabs, buttons) and the chosen tab's view in the body.
void ui_parameters_section(qui::Context& ctx, App& app, bool with_tree);

// The panel's record of this frame for the application's current project:
// what Node Details reads and changes, and the operations it may ask for.
// Built by the section and by the frame for node pop-out windows; never kept.
Parameters_Options build_parameters_options(App& app);

}  // namespace pyrelith::node_details
