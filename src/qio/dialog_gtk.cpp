// The dialog provider "gtk3": GTK 3's file chooser dialog, shown by a child
// process of this program's own (`Context::chooser_program` given
// `file_chooser_flag`, which runs `file_chooser_main`). GTK, GLib and GObject
// are not linked; they are loaded by name, so the program runs without them
// and the provider is simply absent where they cannot be loaded or there is
// no display to show a dialog on (neither DISPLAY nor WAYLAND_DISPLAY is
// set). At registration this process only loads them and resolves the entry
// points the chooser needs; it never initialises GTK. The child does, when
// it shows its one chooser: should that fail, every later chooser of the
// provider shows nothing and says so in the log.
//
// GTK in this process would take over what is the program's: its
// connection to the display installs Xlib's handlers of a failed request
// and of a lost connection for the whole process (a lost display then ends
// the process in GTK's handler, past the program's; a window of the
// program's destroyed by another client goes unnoticed), and it starts
// threads of its own, after which its libraries can never be unloaded.
// In a child all of that ends with the child: a lost display ends only it
// (status 1, nothing chosen), and the program goes on to its own handlers.
//
// The entry points are declared here from GTK's documented C interface:
// every object is an opaque pointer, gboolean and gint are int.

#include "qio/dialog.hpp"

#include "qio/qio.hpp"

#include "qio/dialog_process.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace qio {

Gtk_Library_Names gtk_library_names;

namespace {

using gint = int;
using gboolean = int;
using gulong = unsigned long;

enum GtkResponseType : gint {
    GTK_RESPONSE_NONE = -1,
    GTK_RESPONSE_REJECT = -2,
    GTK_RESPONSE_ACCEPT = -3,
    GTK_RESPONSE_DELETE_EVENT = -4,
    GTK_RESPONSE_OK = -5,
    GTK_RESPONSE_CANCEL = -6,
    GTK_RESPONSE_CLOSE = -7,
    GTK_RESPONSE_YES = -8,
    GTK_RESPONSE_NO = -9,
    GTK_RESPONSE_APPLY = -10,
    GTK_RESPONSE_HELP = -11,
};

enum Chooser_Action : gint { ACTION_OPEN = 0, ACTION_SAVE = 1, ACTION_SELECT_FOLDER = 2 };

struct Gtk {
    bool init_tried = false;
    bool initialised = false;
    // The parent's side: its context, and the file names the libraries
    // loaded by (the child loads the same).
    Context* ctx = nullptr;
    std::array<std::string, 3> loaded;
    void* gtk_library = nullptr;
    gboolean (*gtk_init_check)(int* argc, char*** argv) = nullptr;
    void* (*gtk_file_chooser_dialog_new)(const char* title, void* parent, gint action, const char* first_button,
                                         ...) = nullptr;
    char* (*gtk_file_chooser_get_filename)(void* chooser) = nullptr;
    void* (*gtk_file_chooser_get_filter)(void* chooser) = nullptr;
    void (*gtk_file_chooser_add_filter)(void* chooser, void* filter) = nullptr;
    gboolean (*gtk_file_chooser_set_current_folder)(void* chooser, const char* folder) = nullptr;
    void (*gtk_file_chooser_set_do_overwrite_confirmation)(void* chooser, gboolean on) = nullptr;
    char* (*gtk_file_chooser_get_current_name)(void* chooser) = nullptr;
    void (*gtk_file_chooser_set_create_folders)(void* chooser, gboolean on) = nullptr;
    void (*gtk_file_chooser_set_current_name)(void* chooser, const char* name) = nullptr;
    void* (*gtk_dialog_add_button)(void* dialog, const char* label, gint response) = nullptr;
    gint (*gtk_dialog_run)(void* dialog) = nullptr;
    gboolean (*gtk_events_pending)() = nullptr;
    gboolean (*gtk_main_iteration)() = nullptr;
    void (*gtk_widget_destroy)(void* widget) = nullptr;
    void* (*gtk_file_filter_new)() = nullptr;
    void (*gtk_file_filter_set_name)(void* filter, const char* name) = nullptr;
    const char* (*gtk_file_filter_get_name)(void* filter) = nullptr;
    void (*gtk_file_filter_add_pattern)(void* filter, const char* pattern) = nullptr;
    void* glib_library = nullptr;
    void (*g_free)(void* memory) = nullptr;
    void* gobject_library = nullptr;
    void (*g_object_unref)(void* object) = nullptr;
    gulong (*g_signal_connect_data)(void* instance, const char* signal, void (*handler)(), void* data,
                                    void (*destroy)(void*, void*), gint flags) = nullptr;
    void (*g_signal_handler_disconnect)(void* instance, gulong id) = nullptr;
};

// Opens the library, resolving every symbol now; retries with ".0" appended.
// `loaded` takes the name that opened.
void* try_load(const std::string& name, std::string& loaded) {
    loaded = name;
    if (void* h = ::dlopen(name.c_str(), RTLD_NOW)) return h;
    loaded = fmt::format("{}.0", name);
    return ::dlopen(loaded.c_str(), RTLD_NOW);
}

template <class F>
bool resolve(void* library, F& slot, const char* symbol) {
    slot = reinterpret_cast<F>(::dlsym(library, symbol));
    return slot != nullptr;
}

bool resolve_all(Gtk& g) {
    void* l = g.gtk_library;
    return resolve(l, g.gtk_init_check, "gtk_init_check") &&
           resolve(l, g.gtk_file_chooser_dialog_new, "gtk_file_chooser_dialog_new") &&
           resolve(l, g.gtk_file_chooser_get_filename, "gtk_file_chooser_get_filename") &&
           resolve(l, g.gtk_file_chooser_get_filter, "gtk_file_chooser_get_filter") &&
           resolve(l, g.gtk_file_chooser_add_filter, "gtk_file_chooser_add_filter") &&
           resolve(l, g.gtk_file_chooser_set_current_folder, "gtk_file_chooser_set_current_folder") &&
           resolve(l, g.gtk_file_chooser_set_do_overwrite_confirmation,
                   "gtk_file_chooser_set_do_overwrite_confirmation") &&
           resolve(l, g.gtk_file_chooser_get_current_name, "gtk_file_chooser_get_current_name") &&
           resolve(l, g.gtk_file_chooser_set_create_folders, "gtk_file_chooser_set_create_folders") &&
           resolve(l, g.gtk_file_chooser_set_current_name, "gtk_file_chooser_set_current_name") &&
           resolve(l, g.gtk_dialog_add_button, "gtk_dialog_add_button") &&
           resolve(l, g.gtk_dialog_run, "gtk_dialog_run") &&
           resolve(l, g.gtk_events_pending, "gtk_events_pending") &&
           resolve(l, g.gtk_main_iteration, "gtk_main_iteration") &&
           resolve(l, g.gtk_widget_destroy, "gtk_widget_destroy") &&
           resolve(l, g.gtk_file_filter_new, "gtk_file_filter_new") &&
           resolve(l, g.gtk_file_filter_set_name, "gtk_file_filter_set_name") &&
           resolve(l, g.gtk_file_filter_get_name, "gtk_file_filter_get_name") &&
           resolve(l, g.gtk_file_filter_add_pattern, "gtk_file_filter_add_pattern") &&
           resolve(g.glib_library, g.g_free, "g_free") &&
           resolve(g.gobject_library, g.g_object_unref, "g_object_unref") &&
           resolve(g.gobject_library, g.g_signal_connect_data, "g_signal_connect_data") &&
           resolve(g.gobject_library, g.g_signal_handler_disconnect, "g_signal_handler_disconnect");
}

void close_libraries(Gtk& g) {
    for (void* h : {g.gtk_library, g.glib_library, g.gobject_library}) {
        if (h) ::dlclose(h);
    }
}

// Loads the three libraries and resolves every entry point; false (nothing
// left loaded) when any of it fails.
bool load(Gtk& g, const Gtk_Library_Names& names) {
    g.gtk_library = try_load(names.gtk, g.loaded[0]);
    if (g.gtk_library) g.glib_library = try_load(names.glib, g.loaded[1]);
    if (g.glib_library) g.gobject_library = try_load(names.gobject, g.loaded[2]);
    if (g.gobject_library && resolve_all(g)) return true;
    close_libraries(g);
    return false;
}

// The libraries stay loaded in this process: the toolkits they pull in may
// have set up state of their own as they loaded.
std::optional<void*> gtk_init(Context& ctx) {
    if (!ctx.environment.contains("DISPLAY") && !ctx.environment.contains("WAYLAND_DISPLAY")) return std::nullopt;
    auto g = std::make_unique<Gtk>();
    if (!load(*g, gtk_library_names)) return std::nullopt;
    g->ctx = &ctx;
    return g.release();
}

// Initialises GTK once, before the child's chooser. Once tried, the
// libraries stay loaded whatever the outcome.
bool ready(Gtk& g) {
    if (!g.init_tried) {
        g.init_tried = true;
        // SIGPIPE stays as the file system set it (ignored): a write into a
        // closed pipe must fail, never end the program.
        struct sigaction pipe_action{};
        const bool saved = ::sigaction(SIGPIPE, nullptr, &pipe_action) == 0;
        g.initialised = g.gtk_init_check(nullptr, nullptr) != 0;
        if (saved) ::sigaction(SIGPIPE, &pipe_action, nullptr);
    }
    return g.initialised;
}

void gtk_fini(void* instance) { delete static_cast<Gtk*>(instance); }

// Lets GTK finish what the chooser left pending, destroys it and drains again.
void clean_up(const Gtk& g, void* chooser) {
    while (g.gtk_events_pending()) g.gtk_main_iteration();
    g.gtk_widget_destroy(chooser);
    while (g.gtk_events_pending()) g.gtk_main_iteration();
}

bool use_dir(const Gtk& g, void* chooser, std::string_view dir) {
    if (dir.empty()) return true;
    return g.gtk_file_chooser_set_current_folder(chooser, std::string(dir).c_str()) != 0;
}

void use_file(const Gtk& g, void* chooser, std::string_view file) {
    if (!file.empty()) g.gtk_file_chooser_set_current_name(chooser, std::string(file).c_str());
}

// Each filter is shown as "Images (*.png, *.jpg)" and accepts both
// extensions in any case ("*.[pP][nN][gG]", "*.[jJ][pP][gG]").
bool use_filters(const Gtk& g, void* chooser, std::span<const File_Filter> filters) {
    for (const File_Filter& f : filters) {
        void* filter = g.gtk_file_filter_new();
        if (!filter) return false;
        std::string shown = f.name + " (";
        for (size_t i = 0; i < f.spec.size(); ++i) {
            shown += fmt::format("*.{}{}", f.spec[i], i + 1 < f.spec.size() ? ", " : "");
            g.gtk_file_filter_add_pattern(filter, extension_pattern(f.spec[i]).c_str());
        }
        shown += ')';
        g.gtk_file_filter_set_name(filter, shown.c_str());
        g.gtk_file_chooser_add_filter(chooser, filter);
    }
    return true;
}

// The chosen name after an accepted run, as an owned copy.
std::optional<std::string> accepted_name(const Gtk& g, void* chooser, gint response) {
    if (response != GTK_RESPONSE_ACCEPT) return std::nullopt;
    char* name = g.gtk_file_chooser_get_filename(chooser);
    std::string path = name ? name : "";
    if (name) g.g_free(name);
    return path;
}

// The child's choosers, on an initialised GTK.
std::optional<std::string> show_open_file(Gtk& g, std::string_view title, std::string_view dir,
                                          std::span<const File_Filter> filters) {
    void* chooser = g.gtk_file_chooser_dialog_new(std::string(title).c_str(), nullptr, ACTION_OPEN, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    if (!chooser) return std::nullopt;
    std::optional<std::string> result;
    if (use_dir(g, chooser, dir) && use_filters(g, chooser, filters)) {
        result = accepted_name(g, chooser, g.gtk_dialog_run(chooser));
    }
    clean_up(g, chooser);
    return result;
}

void save_pressed() {}

std::optional<std::string> show_save_file(Gtk& g, std::string_view title, std::string_view dir,
                                          std::string_view file, std::span<const File_Filter> filters) {
    void* chooser = g.gtk_file_chooser_dialog_new(std::string(title).c_str(), nullptr, ACTION_SAVE, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, nullptr);
    if (!chooser) return std::nullopt;
    std::optional<std::string> result;
    if (use_dir(g, chooser, dir)) {
        use_file(g, chooser, file);
        if (use_filters(g, chooser, filters)) {
            g.gtk_file_chooser_set_create_folders(chooser, 1);
            if (void* save = g.gtk_dialog_add_button(chooser, "_Save", GTK_RESPONSE_ACCEPT)) {
                // GTK itself asks before an existing file is chosen.
                g.gtk_file_chooser_set_do_overwrite_confirmation(chooser, 1);
                const gulong handler = g.g_signal_connect_data(save, "pressed", save_pressed, nullptr, nullptr, 0);
                const gint response = g.gtk_dialog_run(chooser);
                g.g_signal_handler_disconnect(save, handler);
                result = accepted_name(g, chooser, response);
            }
        }
    }
    clean_up(g, chooser);
    return result;
}

std::optional<std::string> show_open_folder(Gtk& g, std::string_view title, std::string_view dir) {
    void* chooser = g.gtk_file_chooser_dialog_new(std::string(title).c_str(), nullptr, ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
    if (!chooser) return std::nullopt;
    std::optional<std::string> result;
    if (use_dir(g, chooser, dir)) result = accepted_name(g, chooser, g.gtk_dialog_run(chooser));
    clean_up(g, chooser);
    return result;
}

// ---------------------------------------------------------------------------
// The parent's side: one child per chooser.

constexpr int64_t child_cancelled = 1, child_bad_arguments = 2, child_no_gtk = 3;

std::optional<std::string> run_child(void* instance, std::string_view kind, std::string_view title,
                                     std::string_view dir, std::string_view file, std::span<const File_Filter> filters) {
    Gtk& g = *static_cast<Gtk*>(instance);
    if (g.init_tried && !g.initialised) {
        qts::log_warn("No file dialog can be shown: GTK 3 could not be initialised");
        return std::nullopt;
    }
    if (g.ctx->chooser_program.empty()) {
        qts::log_warn("No file dialog can be shown: no program is named to show GTK 3's chooser");
        return std::nullopt;
    }
    std::vector<std::string> command = g.ctx->chooser_program;
    command.insert(command.end(), {std::string(file_chooser_flag), std::to_string(::getpid()), g.loaded[0],
                                   g.loaded[1], g.loaded[2], std::string(kind), std::string(title), std::string(dir),
                                   std::string(file)});
    for (const File_Filter& f : filters) {
        command.push_back(f.name);
        command.push_back(std::to_string(f.spec.size()));
        command.insert(command.end(), f.spec.begin(), f.spec.end());
    }
    std::optional<Chooser_Run> run = run_chooser_process(*g.ctx, command);
    if (!run) return std::nullopt;
    if (run->status == 0) {
        g.init_tried = g.initialised = true;
        return std::move(run->output);
    }
    if (run->status == child_no_gtk) {
        g.init_tried = true;
        g.initialised = false;
        qts::log_warn("No file dialog can be shown: GTK 3 could not be initialised");
    } else if (run->status != child_cancelled) {
        qts::log_warn("The GTK 3 file chooser ended with status {}", run->status);
    }
    return std::nullopt;
}

std::optional<std::string> gtk_open_file(void* instance, std::string_view title, std::string_view dir,
                                         std::string_view, std::span<const File_Filter> filters) {
    // An open starts in the folder alone: a name there would only be typed over.
    return run_child(instance, "open", title, dir, {}, filters);
}
std::optional<std::string> gtk_save_file(void* instance, std::string_view title, std::string_view dir,
                                         std::string_view file, std::span<const File_Filter> filters) {
    return run_child(instance, "save", title, dir, file, filters);
}
std::optional<std::string> gtk_open_folder(void* instance, std::string_view title, std::string_view dir) {
    return run_child(instance, "folder", title, dir, {}, {});
}

}  // namespace

int file_chooser_main(std::span<const std::string_view> args) {
    // Never left on screen by a parent that is gone, however it ended.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (args.size() < 10) return int(child_bad_arguments);
    int parent = 0;
    const std::string_view pid = args[2];
    if (std::from_chars(pid.data(), pid.data() + pid.size(), parent).ec != std::errc() || ::getppid() != parent)
        return int(child_cancelled);
    const std::string_view kind = args[6], title = args[7], dir = args[8], file = args[9];
    std::vector<File_Filter> filters;
    for (size_t at = 10; at < args.size();) {
        size_t count = 0;
        if (at + 1 >= args.size() ||
            std::from_chars(args[at + 1].data(), args[at + 1].data() + args[at + 1].size(), count).ec != std::errc() ||
            count > args.size() - at - 2)
            return int(child_bad_arguments);
        File_Filter& f = filters.emplace_back();
        f.name = args[at];
        for (size_t k = 0; k < count; ++k) f.spec.emplace_back(args[at + 2 + k]);
        at += 2 + count;
    }
    Gtk g;
    if (!load(g, {std::string(args[3]), std::string(args[4]), std::string(args[5])}) || !ready(g))
        return int(child_no_gtk);
    std::optional<std::string> chosen;
    if (kind == "open") chosen = show_open_file(g, title, dir, filters);
    else if (kind == "save") chosen = show_save_file(g, title, dir, file, filters);
    else if (kind == "folder") chosen = show_open_folder(g, title, dir);
    else return int(child_bad_arguments);
    if (!chosen) return int(child_cancelled);
    if (!chosen->empty() && std::fwrite(chosen->data(), 1, chosen->size(), stdout) != chosen->size()) return 4;
    return std::fflush(stdout) == 0 ? 0 : 4;
}

const Dialog_Provider DIALOG_PROVIDER_GTK3 = {
    .name = "gtk3",
    .init = gtk_init,
    .fini = gtk_fini,
    .open_file = gtk_open_file,
    .save_file = gtk_save_file,
    .open_folder = gtk_open_folder,
};

}  // namespace qio
