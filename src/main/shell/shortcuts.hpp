#pragma once
// The default key bindings, registered at start-up after the preferences'
// own, and the camera the captures use.

#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace graph {
struct Node;
}
namespace qui {
struct Context;
struct Shortcut_Item;
}

namespace pyrelith {

struct Project;
struct App;

struct Default_Shortcut {
    std::string_view key;
    std::string_view command;
};

// The 108 defaults in registration order.
std::span<const Default_Shortcut> default_shortcuts();

// Registers each default whose key stroke no earlier binding holds: a key
// the user bound in the preferences keeps its command, while a command the
// user moved to another key keeps its default key too.
void init_shortcuts(qui::Context& ui);

// The key bindings as the preferences file keeps them, from what the
// toolkit holds now: every registered binding in registration order, then
// each default key stroke no binding holds (one the user freed) with an
// empty command, so that the next start leaves it free.
std::vector<qui::Shortcut_Item> kept_shortcuts(const qui::Context& ui);
// The start-up registration: the file's bindings, then the defaults whose
// key strokes they leave free (`init_shortcuts`); a binding with an empty
// command only keeps its default out and is dropped.
void register_shortcuts(qui::Context& ui, std::span<const qui::Shortcut_Item> kept);

// The four developer key sequences of the application: input shake (10
// keys), the green interface (11), input feedback (5) and the software
// cursor (11).
void register_developer_key_sequences(qui::Context& ui, App& app);

// The camera captures use: the active Camera node (`active`, when it is
// one), else the first Camera node upstream of the project's current Render
// node (or, when no node has that id, of the last enabled Render node); null
// without either.
graph::Node* get_capture_current_camera(Project& project, graph::Node* active);

}  // namespace pyrelith
