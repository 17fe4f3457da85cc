#pragma once
// A one-row path field: a text box with the path and a button that opens
// the open-file dialog. The box only edits the caller's string; the caller
// loads the file and remembers folders.

#include "qio/dialog.hpp"
#include "qui/types.hpp"

#include <span>
#include <string>
#include <string_view>

namespace qio {
struct Context;
}
namespace qui {
struct Context;
}

namespace pyrelith::node_details {

// Draws the box in the next cell of the current layout. The result is the
// text box's interaction bits, except for CHANGED: it is set only when the
// path is ready to act on, i.e. a path was chosen in the dialog or the typed
// text was submitted (Enter or leaving the box). A caller that loads on
// CHANGED therefore never reads a half-typed path.
// `start_folder` opens the dialog when the path is empty.
qui::Widget_Result ui_file_browse_open(qui::Context& ctx, qio::Context& files, std::string& path,
                                       std::string_view title, std::span<const qio::File_Filter> filters,
                                       std::string_view start_folder);

// Where the dialog opens for `path`: everything up to and including the
// last "/" and the name after it; a bare name gives an empty folder and the
// whole text as the name; an empty path gives `start_folder` and no name.
struct File_Dialog_Start {
    std::string folder;
    std::string name;
};
File_Dialog_Start file_dialog_start(std::string_view path, std::string_view start_folder);

// Whether `path` names a regular file (after following links) that a read
// can finish on. FIFOs, devices, sockets and directories give false without
// being opened, so a typed device path never blocks the frame. Paths inside
// archives and memory mounts count as regular when they exist.
bool path_is_regular_file(qio::Context& files, std::string_view path);

}  // namespace pyrelith::node_details
