#pragma once
// The views of the Node Details section that are not the ordinary node view:
// the active node's rows filtered by the search text, the active node's
// timeline-controlled rows, the Favorites and Timeline lists over every node
// of the graph, and the Randomized list with one line per randomised
// component. Each fills the next layout cell.

#include "main/editor/node_details/parameters_options.hpp"

#include <string>

namespace pyrelith::node_details {

// The active node's rows whose label matches `search`, under a caption per
// tab that has matches; "Clear Search" empties `search`.
void parameters_filtered(qui::Context& ctx, Parameters_Options* options, std::string& search);

// The active node's rows that have timeline keys (still filtered by
// `search`; an empty text keeps them all).
void parameters_timeline_only(qui::Context& ctx, Parameters_Options* options, std::string& search);

// The favourite parameters of every node; "Clear All" empties every node's
// favourites.
void parameters_favorites(qui::Context& ctx, Parameters_Options* options, std::string& search);

// The timeline-controlled parameters of every node; "Clear All" removes every
// node's automation.
void parameters_timeline(qui::Context& ctx, Parameters_Options* options, std::string& search);

// The randomised parameters of every node, a line per component with its
// random range, value, re-roll and reset; "Randomize All" performs
// "randomize-parameters".
void parameters_randomized(qui::Context& ctx, Parameters_Options* options);

}  // namespace pyrelith::node_details
