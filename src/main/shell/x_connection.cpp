#include "main/shell/x_connection.hpp"

#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "main/shell/busy_watch.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/start_project.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qts/utf8.hpp"

#include <atomic>
#include <dlfcn.h>
#include <unistd.h>

namespace pyrelith {
namespace {

App* x_app = nullptr;

// Writes the recovery file when the project has changes nobody saved.
bool save_recovery(App& app) {
    commit_pending_edit(app);
    // While a variation series runs, the live graph holds the values drawn
    // for its variation: the file is written from the user's graph, which
    // the series keeps (`project_context`), as every autosave then is.
    if (!app.session.project || !has_unsaved_changes(*app.session.project)) return false;
    if (!write_recovery_file(app)) {
        qts::log_error("The project's unsaved changes could not be kept: {}",
                       app.session.recovery.path.empty() ? "this run has no recovery file"
                                                         : "the recovery file could not be written");
        return false;
    }
    app.session.recovery.keep = true;
    qts::log_warn("The project's unsaved changes are kept in the recovery file {}",
                  qts::printable_text(app.session.recovery.path));
    return true;
}

// Nothing here may talk to the server again, nor run the destructors of
// services that threads still use.
[[noreturn]] void end_without_display() {
    // The watch over a busy main thread may be ending the run already: then
    // this waits for that end.
    if (x_app && x_app->session.busy_watch) x_app->session.busy_watch->stand_down();
    if (x_app) {
        save_recovery(*x_app);
        if (x_app->services.logs.status.load() == qlf::Status::RUNNING) qlf::fini(x_app->services.logs);
    }
    ::_exit(2);
}

}  // namespace
}  // namespace pyrelith

// Here: the window-system header defines macros (None, Status) that clash
// with the names above.
#include <X11/Xlib.h>

namespace pyrelith {
namespace {

std::atomic<unsigned long> x_window{0};
std::atomic<bool> window_lost{false};
std::atomic<int> errors_logged{0};

int on_x_error(Display*, XErrorEvent* e) {
    const unsigned long window = x_window.load();
    const bool on_window = window != 0 && e->resourceid == window;
    // A destroyed window makes every later request on it fail: a few lines
    // say what happened, the rest would only repeat it.
    if (errors_logged.fetch_add(1) < 8)
        qts::log_error("X error {} (request {}.{}) on resource 0x{:x}{}", int(e->error_code), int(e->request_code),
                       int(e->minor_code), e->resourceid, on_window ? ", the window" : "");
    if (on_window && (e->error_code == BadWindow || e->error_code == BadDrawable) && !window_lost.exchange(true))
        qts::log_error("The window was destroyed by another program; shutting down");
    return 0;
}

int on_x_io_error(Display*) {
    qts::log_error("The connection to the X server was lost; exiting");
    end_without_display();
}

}  // namespace

void install_x_error_handlers(App& app) {
    using Set_Error = XErrorHandler (*)(XErrorHandler);
    using Set_IO_Error = XIOErrorHandler (*)(XIOErrorHandler);
    auto set_error = reinterpret_cast<Set_Error>(::dlsym(RTLD_DEFAULT, "XSetErrorHandler"));
    auto set_io_error = reinterpret_cast<Set_IO_Error>(::dlsym(RTLD_DEFAULT, "XSetIOErrorHandler"));
    if (!set_error || !set_io_error) return;
    x_app = &app;
    set_error(on_x_error);
    set_io_error(on_x_io_error);
}

void watch_x_window(uint64_t window) { x_window = static_cast<unsigned long>(window); }

bool x_window_lost() { return window_lost.load(); }

void keep_unsaved_changes_in_recovery(App& app) { save_recovery(app); }

void end_after_window_lost(std::string_view what) {
    qts::log_error("After the window was lost: {}", what);
    end_without_display();
}

}  // namespace pyrelith
