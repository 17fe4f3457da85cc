#pragma once
// The application's side of the editor's named operations
// (editor/editor_operations.hpp): the one object the main window hands every
// panel, acting on `app`.

#include "main/editor/editor_operations.hpp"

namespace pyrelith {

struct App;

// The operations bound to `app`; the same object every call.
Editor_Operations& editor_operations(App& app);

}  // namespace pyrelith
