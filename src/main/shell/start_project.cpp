#include "main/shell/start_project.hpp"

#include "main/export/commandline_export.hpp"
#include "main/project/preferences.hpp"
#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/run_mode.hpp"
#include "qse/qse.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pyrelith {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string native_of(App_Services& services, std::string_view path) {
    std::optional<std::string> native = absolute_path(services.files, path);
    return native ? *native : std::string();
}

bool directory_writable(const std::string& native_file) {
    const size_t slash = native_file.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string dir = slash == 0 ? "/" : native_file.substr(0, slash);
    return ::access(dir.c_str(), W_OK) == 0;
}

// Moves a recovery file that failed to load out of the way of this run's
// autosaves and of the next start-up's prompt, never over another file:
// "<name>.damaged-<seconds>", then "-2", "-3" ... The native name it has now;
// empty when it could not be moved (it then stays where it was).
std::string keep_recovery_aside(App& app, std::string_view path) {
    const std::string native = native_of(app.services, path);
    if (native.empty()) return {};
    const std::string stem = fmt::format("{}.damaged-{}", native, static_cast<int64_t>(std::time(nullptr)));
    for (int n = 1; n < 100; ++n) {
        const std::string aside = n == 1 ? stem : fmt::format("{}-{}", stem, n);
        if (::renameat2(AT_FDCWD, native.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            qts::log_warn("The recovery file {} could not be loaded; it was kept as {}", path, aside);
            return aside;
        }
        if (errno != EEXIST) break;
    }
    qts::log_error("The recovery file {} could not be loaded and could not be moved aside; it stays where it is", path);
    return {};
}

}  // namespace

void recovery_init(App& app, bool command_line) {
    Recovery_State& r = app.session.recovery;
    r.may_autosave = false;
    r.path = std::string(recovery_file_path);
    std::string native = native_of(app.services, recovery_file_path);
    if (native.empty() || !directory_writable(native)) {
        qts::log_warn("Cannot write {}; the recovery file goes to {}", recovery_file_path, home_recovery_file_path);
        r.path = std::string(home_recovery_file_path);
        native = native_of(app.services, home_recovery_file_path);
    }
    if (command_line || native.empty()) return;
    const std::string lock = native + ".lock";
    r.lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (r.lock_fd >= 0 && ::flock(r.lock_fd, LOCK_EX | LOCK_NB) == 0) {
        r.may_autosave = true;
        return;
    }
    qts::log_info("Another instance keeps the recovery file; this one does not autosave");
    if (r.lock_fd >= 0) ::close(r.lock_fd);
    r.lock_fd = -1;
}

std::string find_recovery_file(App& app) {
    const std::string& chosen = app.session.recovery.path;
    if (!chosen.empty() && qio::exists(app.services.files, chosen)) return chosen;
    for (std::string_view p : {recovery_file_path, home_recovery_file_path})
        if (p != chosen && qio::exists(app.services.files, p)) return std::string(p);
    return {};
}

bool write_recovery_file(App& app) {
    Recovery_State& r = app.session.recovery;
    if (!r.may_autosave || r.path.empty() || !app.session.project) return false;
    // dump_project writes a complete temporary file and renames it over the
    // old one: a crash mid-write leaves the previous autosave readable.
    if (!dump_project(project_context(app), *app.session.project, r.path)) return false;
    r.written = true;
    return true;
}

void recovery_fini(App& app) {
    Recovery_State& r = app.session.recovery;
    if (r.lock_fd >= 0) {
        auto remove = [&app](std::string_view p) {
            if (!p.empty() && qio::remove(app.services.files, p)) qts::log_info("Removed {}", p);
        };
        // A session that ended without its prompts keeps what it wrote.
        if (!r.keep) {
            if (r.written) remove(r.path);
            if (r.settled) remove(app.session.recovery_found);
        }
        ::close(r.lock_fd);
    }
    r.lock_fd = -1;
}

bool create_start_project(App& app, std::span<const std::string_view> args) {
    const bool use_template = !(args.size() >= 2 && args[1] == "--empty");
    new_project_internal(app, use_template);
    app.editor.show_home_screen = true;

    const bool exporting = std::any_of(args.begin(), args.end(), [](std::string_view a) {
        return starts_with(a, "--export");
    });
    // Only the instance that may autosave owns a recovery file left behind.
    const std::string recovery = exporting || !app.session.recovery.may_autosave ? std::string() : find_recovery_file(app);
    std::string_view path = project_argument(args);
    if (path.empty()) path = app.preferences.autoload;
    if (!recovery.empty()) {
        app.session.recovery_start_path = std::string(path);
        app.session.saved_autosave_interval = app.preferences.recovery_autosave_interval;
        app.preferences.recovery_autosave_interval = 0;
        app.session.recovery_found = recovery;
        show_dialog(app, "Recovery File", "Load recovery file?",
                    "A recovery file from a previous session exists; would you like to load it?", "popup_warning",
                    {"Load", "Discard"}, recovery_file_answer);
        return true;
    }
    return path.empty() || open_project_internal(app, path);
}

void recovery_file_answer(App& app, int64_t button) {
    bool settled = button == 1;
    if (button == 0) {
        const std::string path = app.session.recovery_found.empty() ? std::string(recovery_file_path) : app.session.recovery_found;
        const bool present = qio::exists(app.services.files, path);
        if (!present || open_project_internal(app, path)) {
            settled = true;
            if (app.session.project) {
                app.session.project->path.clear();
                // Nothing of it is saved anywhere the user chose.
                app.session.project->clean_state = app.session.project->undo.state - 1;
            }
        } else {
            // It may be the only copy of the crashed session: kept, out of
            // the way of the autosaves, and the load error says where.
            const std::string aside = keep_recovery_aside(app, path);
            const std::string where =
                aside.empty() ? fmt::format("The recovery file was left at \"{}\".", native_of(app.services, path))
                              : fmt::format("The recovery file was kept as \"{}\".", aside);
            if (dialog_open(app)) {
                app.editor.dialog_box.detail += "\n\n";
                app.editor.dialog_box.detail += where;
            } else {
                show_error_dialog(app, "Project Load Error", "Unable to load the recovery file", where);
            }
        }
    }
    if (settled) app.session.recovery.settled = true;
    app.preferences.recovery_autosave_interval = app.session.saved_autosave_interval;
    // Not loaded: the project the run was started with opens as it would
    // have without a recovery file.
    const std::string start = std::move(app.session.recovery_start_path);
    app.session.recovery_start_path.clear();
    if (button != 0 && !start.empty()) open_project_internal(app, start);
}

int convert_to_read_only(App& app, std::span<const std::string_view> paths) {
    const Project_Context ctx = project_context(app);
    int status = 0;
    for (std::string_view path : paths) {
        qts::log_info("Converting {}..", path);
        Load_Result loaded = load_project_from_file(ctx, path);
        if (!loaded.project) {
            qts::log_info("Failed to load project ({}): {}", path, qse::enum_name(loaded.error));
            status = 1;
            continue;
        }
        loaded.project->settings.read_only = true;
        // Written whole to a temporary file and renamed over the original.
        if (dump_project(ctx, *loaded.project, path)) {
            qts::log_info("Sucessfully converted project ({})", path);
        } else {
            qts::log_info("Failed to dump project ({})", path);
            status = 1;
        }
        delete_project(loaded.project);
    }
    qts::log_info("Done. Exiting...");
    return status;
}

}  // namespace pyrelith
