#pragma once
// The curve editor: the widget in which the user shapes a key curve over
// the unit square (position 0..1 across, value 0..1 up). It adds keys
// (double click or Shift+click on empty space), selects them (click, Ctrl,
// rubber band, Ctrl+A), drags them (the group stops at the square's edge),
// deletes them (never the last one), edits tangents, modes and handle
// types, flips the curve, loads and saves curve files and opens the curve
// generator, whose keys it previews until they are applied.
//
// The editor changes the caller's key list in place and leaves it sorted
// with its automatic tangents recomputed at the end of every frame. Its
// selection holds keys as identities only: drags and deletion walk the live
// list, so keys freed by a load, an apply or a delete are never touched.

#include "curve/curve.hpp"
#include "qio/dialog.hpp"
#include "qui/composite/selection.hpp"
#include "qui/context.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qui_dialog {
struct Dialog;
}

namespace qui_curve_editor {

// A key's identity in the selection: its address, never dereferenced.
inline uint64_t key_id(const curve::Key* key) { return uint64_t(reinterpret_cast<uintptr_t>(key)); }

struct Editor_State {
    qui_selection::Selection<uint64_t> selection;
    bool focused = false;  // the last mouse press of any button was inside the editor
    // Reused each frame.
    std::vector<uint64_t> ids;
    std::vector<curve::Key*> menu_keys;
};

// How the editor reaches files: the choosers (the toolkit's file dialogs by
// default; tests put their own) and the application's dialog record, in
// which a failed save is reported (logged only while none is set).
struct File_Procs {
    std::optional<std::string> (*open_file)(qui::Context& ctx, std::string_view title,
                                            std::span<const qio::File_Filter> filters);
    std::optional<std::string> (*save_file)(qui::Context& ctx, std::string_view title,
                                            std::span<const qio::File_Filter> filters);
    qui_dialog::Dialog* error_dialog = nullptr;
};
File_Procs& file_procs();

// The editor in the next layout cell; `label` scopes its ids. A cell with
// no width or height draws nothing and takes no input.
void curve_editor(qui::Context& ctx, std::string_view label, curve::Key_List& keys, qui_renderer::Color color);

// One tangent handle of `key` (side 0 left, 1 right) at the key's point
// rectangle; the scales are the editor's width and height in pixels. It is
// drawn, and can be hovered and pressed, only within the current clip's
// columns and the rows of `reach`: it may stick out above and below the
// clipped area without leaving what holds it. Without a reach the rows are
// the window's (the timeline's handles may leave its key area).
void tangent_handle(qui::Context& ctx, curve::Key& key, qui::Rect point, int side, double scale_x, double scale_y,
                    std::optional<qui::Rect> reach = std::nullopt);

// The key menu's entries for `key` acting on `keys` (just `key` when empty).
void key_menu_items(qui::Context& ctx, curve::Key& key, std::span<curve::Key* const> keys, double handle_length);

// The state of the editor whose id is on top of the id stack.
Editor_State& editor_state(qui::Context& ctx);

// Reads a curve file into the keys; false (keys unchanged) when the file
// cannot be read or holds no key.
bool load_curve_file(qui::Context& ctx, std::string_view path, curve::Key_List& keys);
// Writes the keys; a failure is logged and shown in the error dialog.
bool save_curve_file(qui::Context& ctx, std::string_view path, const curve::Key_List& keys);

}  // namespace qui_curve_editor
