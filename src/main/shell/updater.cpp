/*
 * Runs the external updater in two ways: as a check whose exit status is read, and detached to do
 * the update. run_update_check stores the result in app.editor; update_answer takes the user's
 * reply, may call start_updater and notes the running version, which the next run_update_check
 * compares before offering again. Both ways go through updater_is_trusted before spawning.
 */
#include "main/shell/updater.hpp"

#include "main/project/version.hpp"
#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/run_mode.hpp"
#include "qio/process.hpp"
#include "qui/sdl/step.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

namespace pyrelith {

std::string updater_path(std::string_view exe_directory) { return fmt::format("{}/wyUpdate", exe_directory); }

bool updater_is_trusted(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Mode 0755 passes, while 0775 has the group write bit and is refused. stat follows links, so
    // a link is judged by its target.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        qts::log_warn("The updater {} is writable by others and is not run", qts::printable_text(path));
        return false;
    }
    return true;
}

bool check_for_update(qio::Context& files, const std::string& path, int64_t time_limit_ns) {
    if (!updater_is_trusted(path)) return false;
    const std::string command[] = {path, "/quickcheck", "/justcheck"};
    std::optional<qio::Process*> p =
        qio::process_spawn(files, command, {}, qio::Process_Flags{qio::Process_Flag::INHERIT_ENVIRONMENT});
    if (!p || !*p) return false;
    if (!qio::process_ends_within(**p, time_limit_ns)) {
        qts::log_warn("The update check did not end in time and was stopped");
        // Terminating comes before joining: joining a process that hangs would wait with it.
        qio::process_terminate(*p);
        qio::process_join(*p);
        return false;
    }
    // Status 0 counts as no update, like every status but 2.
    return qio::process_join(*p) == 2;
}

void run_update_check(App& app, std::span<const std::string_view> args, bool unattended) {
    if (unattended || is_command_line_run(args)) return;
    const std::string path = updater_path(app.services.files.platform_paths[size_t(qio::Platform_Path::EXE)]);
    app.editor.update_available = check_for_update(app.services.files, path, update_check_time_limit_ns);
    // A version already offered still sets update_available; only the offer is held back.
    app.editor.offer_update = app.editor.update_available && app.preferences.last_update_available_version != version_text;
}

bool start_updater(App& app) {
    const std::string path = updater_path(app.services.files.platform_paths[size_t(qio::Platform_Path::EXE)]);
    // Stays empty when the file check refuses, so a refusal and a failed spawn share the error
    // path below.
    std::optional<qio::Process*> p;
    if (updater_is_trusted(path)) {
        qts::log_info("Spawning: {}", qts::printable_text(path));
        const std::string command[] = {path};
        p = qio::process_spawn(app.services.files, command, {},
                               qio::Process_Flags{qio::Process_Flag::INHERIT_ENVIRONMENT, qio::Process_Flag::DETACHED});
    }
    if (!p) {
        // Quitting now would leave the user with neither the update nor the program.
        qts::log_warn("Could not start the updater {}", qts::printable_text(path));
        app.editor.update_available = false;
        show_error_dialog(app, "Update Error", "The updater could not be started.", qts::printable_text(path));
        return false;
    }
    if (app.gpu.window_ctx) app.gpu.window_ctx->quit = true;
    return true;
}

void update_answer(App& app, int64_t button) {
    if (button == 0) start_updater(app);
    app.preferences.last_update_available_version = std::string(version_text);
}

}  // namespace pyrelith
