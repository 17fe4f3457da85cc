#pragma once
// The strings of the open project that text boxes edit, named by what owns
// them: a node's id and which of its strings, or a setting of the project.
// A box bound to one is drawn under its name (qui::Text_Owner_Scope, with
// the project's graph generation as the scope). An edit that ends in a frame
// its box is not drawn (the user clicked elsewhere and the row went away)
// is written through the name, and dropped when the owner is gone: its node
// deleted or cut, undone away, or the project replaced.

#include "qui/text_edit_state.hpp"

#include <cstdint>
#include <string_view>

namespace pyrelith {

struct Project;

enum class Project_Text : uint64_t {
    None = 0,
    Node_Label,           // object: node id
    Parameter_Label,      // object: node id; index: parameter (empty: the type's label again)
    Text_Parameter,       // object: node id; index: a parameter holding text
    Render_Channel_Name,  // object: Render node id; index: its mapping row
    Export_Directory,     // object: id of a Render, Export VDB or Export Particles node
    Export_Filename,      // the same
    Import_Path,          // object: Import node id
    Vector_Field_Path,    // object: Vector Field force node id
    Backplate_Path,       // object: Camera node id
    Project_Notes,        // the project's notes
    Projection_Recipe,    // the project's projection recipe
};

// Writes `text` into the string `owner` names in `project`: true when it is
// there (the owner's scope is the project's graph generation and its node,
// parameter or row exists), false, writing nothing, when it is gone.
bool write_project_text(Project& project, const qui::Text_Owner& owner, std::string_view text);

}  // namespace pyrelith
