#pragma once
// Tag items any node type may list in its parameters: messages, an empty
// spacing row, locked (shown, not editable) rows, label/value texts and rows
// with an attention mark. The application's tag handler asks this layer
// first and goes on to its per-type rows when it answers false.

#include "main/editor/node_details/parameters_options.hpp"

#include <string_view>

namespace pyrelith::node_details {

// Returns true when the tag was a "#warning " or "#label " message, "#space",
// a "#locked " or an "#attention " row: the caller is done with it. A
// "#text " row (and the curve-data and modulator-output tags) is drawn and
// still answers false.
bool parameter_tag(qui::Context* ctx, Parameters_Options* options, graph::Node* node, std::string_view tag);

// The parameter index a "#locked " or "#attention " tag names: 0 when the
// node has no parameter of that name.
int64_t tag_parameter_index(const graph::Node& node, std::string_view name);

}  // namespace pyrelith::node_details
