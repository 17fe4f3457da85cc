// The file choosers, the registered dialog providers and the start-up
// choice of their order from the desktop.

#include "qio/dialog.hpp"

#include "qio/qio.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qio {
namespace {

// ---------------------------------------------------------------------------
// The "null" provider: always registers, never shows anything. While it is
// current (no dialog program runs and GTK 3 is missing, or the preferences
// name it) every chooser answers "nothing chosen" and says why in the log.

std::optional<void*> null_init(Context&) { return std::optional<void*>(std::in_place, nullptr); }
void null_fini(void*) {}

// Shared by the null choosers, so each attempt leaves a warning and looks to the caller like a
// cancelled dialog.
std::optional<std::string> null_refuse() {
    qts::log_warn("No file dialog can be shown: neither zenity, kdialog, yad nor GTK 3 is available");
    return std::nullopt;
}
std::optional<std::string> null_file(void*, std::string_view, std::string_view, std::string_view,
                                     std::span<const File_Filter>) {
    return null_refuse();
}
std::optional<std::string> null_folder(void*, std::string_view, std::string_view) { return null_refuse(); }

// ---------------------------------------------------------------------------
// Desktop order

constexpr std::array<std::string_view, 7> GTK_DESKTOPS = {"GNOME", "MATE", "UNITY", "CINNAMON",
                                                          "XFCE",  "OPENBOX", "LXDE"};
// Entries in both tables must be upper case, because register_dialog_providers upper-cases the
// session's name before comparing.
constexpr std::array<std::string_view, 3> QT_DESKTOPS = {"KDE", "LXQT", "DDE"};

// The order is the preference: providers whose init fails are not added, and the first that
// succeeds lands at index 0, which register_dialog_providers then makes current.
void prefer_gtk(Context& ctx) {
    for (const Dialog_Provider* p :
         {&DIALOG_PROVIDER_ZENITY, &DIALOG_PROVIDER_GTK3, &DIALOG_PROVIDER_YAD, &DIALOG_PROVIDER_KDIALOG}) {
        register_dialog_unlocked(ctx, *p);
    }
}

// Same four providers with kdialog first; GTK 3 comes next, ahead of the other two programs.
void prefer_qt(Context& ctx) {
    for (const Dialog_Provider* p :
         {&DIALOG_PROVIDER_KDIALOG, &DIALOG_PROVIDER_GTK3, &DIALOG_PROVIDER_ZENITY, &DIALOG_PROVIDER_YAD}) {
        register_dialog_unlocked(ctx, *p);
    }
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view name) {
    // Compares whole names, so "GNOME-CLASSIC" does not match "GNOME".
    return std::find(table.begin(), table.end(), name) != table.end();
}

// ---------------------------------------------------------------------------
// Choosers

// Resolves the start directory (an empty one is the user's home), then runs
// `show` with the current provider and the native start directory while both
// locks are held. What the program keeps before a chooser shows is kept
// first, outside the locks: it may write files.
template <class Show>
std::optional<std::string> run_chooser(Context& ctx, std::string_view dir, Show show) {
    // Skipped when only the null provider would answer, as nothing will appear on screen. The
    // check takes and releases mount_mutex by itself, so the provider is looked up afresh below.
    if (ctx.dialog_hooks.before_show && file_dialog_can_show(ctx)) ctx.dialog_hooks.before_show(ctx.dialog_hooks.user);
    // Lock order is the mount table first, then the "sys" mount, the same as in fini(). Other
    // threads needing either one wait until the chooser closes, so `show` must not wait for such a
    // thread.
    qts::Recursive_Guard table(ctx.mount_mutex);
    if (dir.empty()) {
        // No folder of its own: the user's, never wherever the program runs.
        // Without a home the chooser picks its own start, as it always did.
        const auto home = ctx.environment.find("HOME");
        if (home != ctx.environment.end() && !home->second.empty()) dir = home->second;
    }
    std::optional<Resolved> resolved = find_mount_for_path_unlocked(ctx, dir);
    if (!resolved || !ctx.sys_mount) return std::nullopt;
    // Only a path on "sys" is a native one that a dialog program can use. For a directory on
    // another mount the chooser starts at "." instead.
    const std::string native = resolved->mount == ctx.sys_mount ? path_to_forward_slashes(resolved->path) : ".";
    // The index is signed, so the negative case is tested before the cast. The size test also
    // covers the empty list left by release_dialog_providers.
    if (ctx.dialog_provider < 0 || static_cast<size_t>(ctx.dialog_provider) >= ctx.dialog_providers.size()) {
        return std::nullopt;
    }
    const Registered_Dialog_Provider& provider = ctx.dialog_providers[static_cast<size_t>(ctx.dialog_provider)];
    qts::Recursive_Guard sys(ctx.sys_mount->lock);
    std::optional<std::string> chosen = show(provider, native);
    if (!chosen) return std::nullopt;
    return path_to_forward_slashes(*chosen);
}

}  // namespace

// Builds a glob that matches either letter case: "png" becomes "*.[pP][nN][gG]" and "7z" becomes
// "*.7[zZ]". The extension is given without its leading dot.
std::string extension_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        // Setting bit 0x20 lower-cases an ASCII letter and moves no other ASCII character into
        // a-z. It can alter characters such as '_', so the else branch appends the original `c`.
        const char lower = static_cast<char>(c | 0x20);
        if (lower >= 'a' && lower <= 'z') {
            pattern += '[';
            pattern += lower;
            pattern += static_cast<char>(lower & ~0x20);
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

const Dialog_Provider DIALOG_PROVIDER_NULL = {
    .name = "null",
    .init = null_init,
    .fini = null_fini,
    .open_file = null_file,
    .save_file = null_file,
    .open_folder = null_folder,
};

// An empty result may mean cancelled, an unresolved directory or no usable provider; callers
// cannot tell these apart.
std::optional<std::string> open_file_dialog(Context& ctx, std::string_view title, std::string_view dir,
                                            std::string_view file, std::span<const File_Filter> filters) {
    // Capturing by reference is sound because run_chooser calls the lambda before it returns and
    // does not keep it.
    return run_chooser(ctx, dir, [&](const Registered_Dialog_Provider& p, const std::string& native) {
        return p.open_file ? p.open_file(p.user, title, native, file, filters) : std::nullopt;
    });
}

std::optional<std::string> save_file_dialog(Context& ctx, std::string_view title, std::string_view dir,
                                            std::string_view file, std::span<const File_Filter> filters) {
    return run_chooser(ctx, dir, [&](const Registered_Dialog_Provider& p, const std::string& native) {
        return p.save_file ? p.save_file(p.user, title, native, file, filters) : std::nullopt;
    });
}

std::optional<std::string> open_folder_dialog(Context& ctx, std::string_view dir) {
    return run_chooser(ctx, dir, [&](const Registered_Dialog_Provider& p, const std::string& native) {
        return p.open_folder ? p.open_folder(p.user, "Open directory", native) : std::nullopt;
    });
}

// `current` indexes the full list, while the names leave out "null". Start-up registers "null"
// last, so the indices still agree; with "null" current, `current` equals the number of names and
// points past them.
Dialog_Provider_List dialog_providers(Context& ctx) {
    qts::Recursive_Guard g(ctx.mount_mutex);
    Dialog_Provider_List out;
    for (const auto& p : ctx.dialog_providers) {
        if (p.name != "null") out.names.push_back(p.name);
    }
    out.current = ctx.dialog_provider;
    return out;
}

bool file_dialog_can_show(Context& ctx) {
    qts::Recursive_Guard g(ctx.mount_mutex);
    const int64_t i = ctx.dialog_provider;
    return i >= 0 && static_cast<size_t>(i) < ctx.dialog_providers.size() &&
           ctx.dialog_providers[static_cast<size_t>(i)].name != "null";
}

// An unknown name leaves the current provider as it was. "null" is accepted too and turns the
// choosers off.
void set_dialog_provider(Context& ctx, std::string_view name) {
    qts::Recursive_Guard g(ctx.mount_mutex);
    for (size_t i = 0; i < ctx.dialog_providers.size(); ++i) {
        if (ctx.dialog_providers[i].name == name) {
            ctx.dialog_provider = static_cast<int64_t>(i);
            return;
        }
    }
}

// The first provider with a given name wins, and one whose init fails is left out without a
// message. Callers see to the locking.
void register_dialog_unlocked(Context& ctx, const Dialog_Provider& provider) {
    for (const auto& p : ctx.dialog_providers) {
        if (p.name == provider.name) return;
    }
    if (!provider.init) return;
    std::optional<void*> instance = provider.init(ctx);
    if (!instance) return;
    Registered_Dialog_Provider registered;
    // Copies the provider's table into the base part of the record; the instance from init is then
    // stored beside it and handed to its calls as `user`.
    static_cast<Dialog_Provider&>(registered) = provider;
    registered.user = *instance;
    ctx.dialog_providers.push_back(registered);
}

// Needs the environment table filled first. The first variable present decides, even when its
// value is empty or names an unknown desktop; the later ones are then not consulted.
void register_dialog_providers(Context& ctx) {
    const Environment::const_iterator none = ctx.environment.end();
    Environment::const_iterator desktop = ctx.environment.find("XDG_SESSION_DESKTOP");
    if (desktop == none) desktop = ctx.environment.find("XDG_CURRENT_DESKTOP");
    if (desktop == none) desktop = ctx.environment.find("DESKTOP_SESSION");
    if (desktop != none) {
        std::string upper = desktop->second;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Views into `upper`, which must stay unchanged during the loop. "ubuntu:GNOME" is tried
        // as "UBUNTU", which is in neither table, then as "GNOME", which selects the GTK order.
        std::string_view rest = upper;
        for (;;) {
            const size_t colon = rest.find(':');
            const std::string_view part = rest.substr(0, colon);
            if (listed(GTK_DESKTOPS, part)) {
                prefer_gtk(ctx);
                break;
            }
            if (listed(QT_DESKTOPS, part)) {
                prefer_qt(ctx);
                break;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Covers a missing or unknown desktop, and also a known one for which no provider could start.
    if (ctx.dialog_providers.empty()) prefer_gtk(ctx);
    // Added last so that it becomes current by default only when nothing else registered, and so
    // that index 0 exists.
    register_dialog_unlocked(ctx, DIALOG_PROVIDER_NULL);
    ctx.dialog_provider = 0;
}

// Calls each provider's fini with its own instance, then empties the list, so a second call finds
// nothing to release. Index 0 then points at nothing, which the size checks in the choosers catch.
void release_dialog_providers(Context& ctx) {
    for (const auto& p : ctx.dialog_providers) {
        if (p.fini) p.fini(p.user);
    }
    ctx.dialog_providers.clear();
    ctx.dialog_providers.shrink_to_fit();
    ctx.dialog_provider = 0;
}

}  // namespace qio
