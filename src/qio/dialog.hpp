#pragma once
// Native file choosers: pick a file to open, a file name to save to, or a
// folder. They are shown by interchangeable dialog providers, each a table
// of procedures with a name: "zenity", "kdialog" and "yad" run the external
// program as a child process, "gtk3" shows GTK 3's chooser in a child
// process of this program's own (`file_chooser_main`), and "null" stands
// last and shows nothing. No toolkit of a chooser runs in this process: its
// connection to the display, its handlers of that connection's loss and its
// threads end with the child.
//
// `qio::init` registers every provider that works on this machine, in an
// order chosen from the desktop; the first one registered is current.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qio {

struct Context;

// One entry of a chooser's type list: "Project Files" with {"pyrel"}. Every
// provider lists it as "Project Files (*.pyrel)" and matches the extension
// in any case (`extension_pattern`), so "BOX.FBX" is listed with "box.fbx".
struct File_Filter {
    std::string name;
    std::vector<std::string> spec;
};

// The glob pattern of files with that extension in any case of its letters:
// "*.[fF][bB][xX]" for "fbx" (ASCII letters; other bytes stand as they are).
// GTK's filters, zenity's, yad's and Qt's name filters all read it so.
std::string extension_pattern(std::string_view extension);

// A provider's table. `dir` handed to the choosers is a native directory,
// "." or empty (no start folder); `file` a default name without directory.
// A chooser returns the chosen path when the user confirmed, and nothing
// when the user cancelled or the dialog could not be shown.
struct Dialog_Provider {
    std::string_view name;
    // Prepares the provider for this machine; nothing means it cannot be used.
    std::optional<void*> (*init)(Context& ctx);
    void (*fini)(void* instance);
    std::optional<std::string> (*open_file)(void* instance, std::string_view title, std::string_view dir,
                                            std::string_view file, std::span<const File_Filter> filters);
    std::optional<std::string> (*save_file)(void* instance, std::string_view title, std::string_view dir,
                                            std::string_view file, std::span<const File_Filter> filters);
    std::optional<std::string> (*open_folder)(void* instance, std::string_view title, std::string_view dir);
};

// A provider's table with the instance its `init` returned.
struct Registered_Dialog_Provider : Dialog_Provider {
    void* user = nullptr;
};

extern const Dialog_Provider DIALOG_PROVIDER_ZENITY;
extern const Dialog_Provider DIALOG_PROVIDER_KDIALOG;
extern const Dialog_Provider DIALOG_PROVIDER_YAD;
extern const Dialog_Provider DIALOG_PROVIDER_GTK3;
extern const Dialog_Provider DIALOG_PROVIDER_NULL;

// The libraries the "gtk3" provider loads; each name is retried with ".0"
// appended. Tests point them at names that do not exist.
struct Gtk_Library_Names {
    std::string gtk = "libgtk-3.so";
    std::string glib = "libglib-2.0.so";
    std::string gobject = "libgobject-2.0.so";
};
extern Gtk_Library_Names gtk_library_names;

// How long a dialog program may take to answer "--version" when the
// providers are registered, in nanoseconds; one that takes longer is killed
// and left out. Tests shorten it.
extern int64_t dialog_probe_timeout;

// What the program asks of every chooser besides the choice
// (`Context::dialog_hooks`). A chooser waits for the user for as long as they
// take, and the session may end meanwhile: `before_show` runs just before
// one shows (the program brings up to date what it would lose), and
// `abandon` is asked every `dialog_poll_ns` while one shows: true closes it
// (its process is killed) as if cancelled, so that an end asked for
// meanwhile never waits for the user. Either may be null.
struct Dialog_Hooks {
    void (*before_show)(void* user) = nullptr;
    bool (*abandon)(void* user) = nullptr;
    void* user = nullptr;
};
inline constexpr int64_t dialog_poll_ns = 100'000'000;

// The first argument after the program that makes it show one GTK 3 chooser
// and end, and that process's whole life. Arguments: the program, the flag,
// the parent's process id, the three libraries to load (GTK, GLib,
// GObject), the kind ("open", "save" or "folder"), the title, the native
// start folder, the default name, then per filter its name, its count of
// extensions and the extensions. It dies with its parent. The chosen path
// goes to standard output as it is, with status 0; nothing chosen is
// status 1 (so is a lost display: GTK ends its process then), GTK that
// cannot be loaded or initialised status 3, arguments it cannot read 2.
inline constexpr std::string_view file_chooser_flag = "--file-chooser";
int file_chooser_main(std::span<const std::string_view> args);

// The choosers. `dir` is a virtual path; a path on a mount that is not
// native reaches the provider as ".", one whose mount does not exist shows
// nothing. The result has every backslash turned into "/". They run the
// hooks (`Context::dialog_hooks`) and hold the mount table's lock and the
// "sys" mount's lock while the dialog is open.
std::optional<std::string> open_file_dialog(Context& ctx, std::string_view title, std::string_view dir,
                                            std::string_view file, std::span<const File_Filter> filters);
std::optional<std::string> save_file_dialog(Context& ctx, std::string_view title, std::string_view dir,
                                            std::string_view file, std::span<const File_Filter> filters);
// Always titled "Open directory".
std::optional<std::string> open_folder_dialog(Context& ctx, std::string_view dir);

struct Dialog_Provider_List {
    std::vector<std::string_view> names;  // registration order, without "null"
    int64_t current = 0;
};
Dialog_Provider_List dialog_providers(Context& ctx);
// False when the current provider is "null": a chooser would show nothing.
bool file_dialog_can_show(Context& ctx);
// Makes the first registered provider of that name current; an unknown name
// changes nothing.
void set_dialog_provider(Context& ctx, std::string_view name);

// Registers the provider unless one of the same name is registered, and only
// when its `init` succeeds. Start-up only: takes no lock.
void register_dialog_unlocked(Context& ctx, const Dialog_Provider& provider);
// The start-up choice: the desktop named by the first of
// XDG_SESSION_DESKTOP, XDG_CURRENT_DESKTOP and DESKTOP_SESSION present in the
// context's environment decides between the GTK-first and the Qt-first
// order; "null" is registered last.
void register_dialog_providers(Context& ctx);
// Calls every registered provider's `fini` in registration order and empties
// the list.
void release_dialog_providers(Context& ctx);

}  // namespace qio
