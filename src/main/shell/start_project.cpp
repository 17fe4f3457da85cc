#include "main/shell/start_project.hpp"

#include "main/export/commandline_export.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/run_mode.hpp"
#include "qio/qio.hpp"
#include "qse/qse.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace pyrelith {

namespace {

std::string native_of(App_Services& services, std::string_view path) {
    std::optional<std::string> native = absolute_path(services.files, path);
    return native ? *native : std::string();
}

// Moves a recovery file that failed to load out of the way of this run's
// autosaves and of the next start-up's prompt, never over another file:
// "<name>.damaged-<seconds>", then "-2", "-3" ... The native name it has now;
// empty when it could not be moved (it then stays where it was).
std::string keep_recovery_aside(App& app, std::string_view path) {
    const std::string native = native_of(app.services, path);
    if (native.empty()) return {};
    if (std::string aside = move_aside(native); !aside.empty()) {
        qts::log_warn("The recovery file {} could not be loaded; it was kept as {}", qts::printable_text(path),
                      qts::printable_text(aside));
        return aside;
    }
    qts::log_error("The recovery file {} could not be loaded and could not be moved aside; it stays where it is",
                   qts::printable_text(path));
    return {};
}

// Takes the lock file of a slot without waiting: the open descriptor, or -1
// when another instance holds it or it cannot be made. A lock file is
// removed by the instance that held it at a clean exit, so a descriptor
// locked after that removal names a file nobody else will lock: the lock
// counts only while the path still leads to the locked file.
int take_slot_lock(const std::string& lock) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        struct stat held {}, named {};
        if (::fstat(fd, &held) == 0 && ::stat(lock.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

// Whether the lock this run holds still claims its slot: the slot's lock
// path still leads to the locked file. A folder removed (and perhaps made
// again) takes the path away from it.
bool slot_lock_held(const Recovery_State& r) {
    if (r.lock_fd < 0 || r.lock_path.empty()) return false;
    struct stat held {}, named {};
    return ::fstat(r.lock_fd, &held) == 0 && ::stat(r.lock_path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The native path of the slot's file, known while its folder is gone.
std::string slot_native_path(const Recovery_State& r) {
    constexpr std::string_view suffix = ".lock";
    if (!r.lock_path.ends_with(suffix)) return {};
    return r.lock_path.substr(0, r.lock_path.size() - suffix.size());
}

// Makes the native `folder` and every missing folder above it. Empty when
// it stands; otherwise why it cannot, for the user: what stands where a
// folder should is named as what it is.
std::string make_folder(qio::Context& files, const std::string& folder) {
    for (size_t end = 1; end <= folder.size(); ++end) {
        if (end < folder.size() && folder[end] != '/') continue;
        const std::string part = folder.substr(0, end);
        struct stat st {};
        if (::stat(part.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            const std::string_view kind = qio::not_a_file(files, part);
            return fmt::format("{} is {}, not a folder", qts::printable_text(part), kind.empty() ? "a file" : kind);
        }
        if (errno != ENOENT || (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST))
            return fmt::format("the folder {} cannot be made: {}", qts::printable_text(part), std::strerror(errno));
    }
    return {};
}

// Makes sure the slot this run writes is still its own, before a write: a
// lock whose path went away with its folder claims nothing, and a start
// made meanwhile would take the slot and offer this run's file as a session
// left behind. The folder is made again and the lock taken again first, so
// that no file of this run's stands where its lock does not. Its own slot
// is taken again when it is free; when another instance took it meanwhile,
// or a file stands there (someone's session, never written over), this run
// moves to a free one. False, with the reason, when it holds no slot. A
// run that holds no lock (none was taken, or it let go of its slot for the
// next start) has none to keep and writes as it is told.
bool keep_slot(App& app, std::string& reason) {
    Recovery_State& r = app.session.recovery;
    if (slot_lock_held(r) || (r.lock_fd < 0 && r.lock_path.empty())) return true;
    const std::string native = slot_native_path(r);
    if (native.empty()) {
        reason = "this instance holds no recovery file";
        return false;
    }
    reason = make_folder(app.services.files, native.substr(0, std::max<size_t>(native.rfind('/'), 1)));
    if (!reason.empty()) return false;
    const std::string lost = r.path;
    std::string path, lock;
    int fd = -1, slot = r.slot;
    for (int i = 0; fd < 0 && i <= max_recovery_slots; ++i) {
        slot = i == 0 ? r.slot : i;
        if (i > 0 && slot == r.slot) continue;
        path = recovery_slot_path(slot);
        if (qio::exists(app.services.files, path)) continue;
        const std::string file = i == 0 ? native : native_of(app.services, path);
        if (file.empty()) continue;
        lock = file + ".lock";
        fd = take_slot_lock(lock);
    }
    if (fd < 0) {
        reason = "no recovery file is free for this instance";
        return false;
    }
    ::close(r.lock_fd);
    r.lock_fd = fd;
    r.lock_path = lock;
    r.slot = slot;
    if (path == lost) {
        qts::log_warn("The recovery file's folder went away; it was made again and {} claimed again",
                      qts::printable_text(path));
        return true;
    }
    qts::log_warn("The recovery file's folder went away and {} is no longer free; this instance autosaves into {}",
                  qts::printable_text(lost), qts::printable_text(path));
    // What this run had there went with the folder; what stands there now
    // is someone else's.
    if (app.session.recovery_found == lost) r.settled = false;
    r.path = path;
    return true;
}

// The project as it is now into the recovery file, as a complete
// temporary file renamed over the old one (a crash mid-write leaves the
// previous autosave readable). False with the system's reason when it
// could not be written.
bool write_recovery_image(App& app, std::string& reason) {
    const Recovery_State& r = app.session.recovery;
    const auto t0 = std::chrono::steady_clock::now();
    const std::optional<std::vector<uint8_t>> image = serialize_project_to_bytes(project_context(app), *app.session.project);
    const auto t1 = std::chrono::steady_clock::now();
    if (!image) {
        reason = "the project could not be encoded";
        return false;
    }
    int error = 0;
    const bool written = qio::write_entire_file(app.services.files, r.path, *image, &error);
    const auto ms = [](auto from, auto to) { return std::chrono::duration<double, std::milli>(to - from).count(); };
    qts::log_info("time to save project: serialization {:.3f} ms; write file {:.3f} ms", ms(t0, t1),
                  ms(t1, std::chrono::steady_clock::now()));
    if (!written) reason = error != 0 ? std::string(std::strerror(error)) : std::string("the file system gave no reason");
    return written;
}

// "Another instance of Pyrelith (process 123)", as the start's notices say it.
std::string other_instance(int pid) { return fmt::format("another instance of Pyrelith (process {})", pid); }

}  // namespace

int lock_holder(const std::string& native_path) {
    struct stat named {};
    if (::stat(native_path.c_str(), &named) != 0) return 0;
    // Lines read "1: FLOCK  ADVISORY  WRITE 4745 fe:00:10952868 0 EOF": the
    // holder's process and the file's device (major and minor in
    // hexadecimal) and inode. A waiter's line has "->" after the number.
    std::ifstream locks("/proc/locks");
    const std::string file = fmt::format("{:02x}:{:02x}:{}", major(named.st_dev), minor(named.st_dev), named.st_ino);
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, kind, advisory, access, where;
        long pid = 0;
        if (!(words >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
        if (!(words >> advisory >> access >> pid >> where)) continue;
        if (where == file && pid > 0 && pid != ::getpid()) return int(pid);
    }
    return 0;
}

bool process_stopped(int pid) {
    if (pid <= 0) return false;
    std::ifstream stat_file(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // "123 (name) T ...": the name may hold spaces and parentheses itself.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    return state == 'T' || state == 't';
}

std::string recovery_slot_path(int slot) {
    return slot <= 1 ? std::string(home_recovery_file_path) : fmt::format("home://recovery-{}.pyrel-recover", slot);
}

void recovery_init(App& app, bool command_line) {
    Recovery_State& r = app.session.recovery;
    r.may_autosave = false;
    r.path.clear();
    r.lock_path.clear();
    r.stopped_holder_file.clear();
    r.stopped_holder_pid = 0;
    // Command-line runs never autosave and leave every recovery file alone.
    if (command_line) return;
    // A slot whose file a run that ended without a clean exit left behind
    // comes first, so its session is offered again; then the first free one.
    // Only slots with a file, and the one taken, get a lock file.
    for (const bool left_behind : {true, false}) {
        for (int slot = 1; slot <= max_recovery_slots; ++slot) {
            const std::string path = recovery_slot_path(slot);
            if (left_behind && !qio::exists(app.services.files, path)) continue;
            const std::string native = native_of(app.services, path);
            if (native.empty()) continue;
            const int fd = take_slot_lock(native + ".lock");
            if (fd < 0) {
                // Held by an instance that is stopped: the session it holds is
                // out of the user's reach there, and is offered here.
                if (left_behind && r.stopped_holder_file.empty()) {
                    const int holder = lock_holder(native + ".lock");
                    if (process_stopped(holder)) {
                        r.stopped_holder_file = path;
                        r.stopped_holder_pid = holder;
                    }
                }
                continue;
            }
            r.path = path;
            r.lock_path = native + ".lock";
            r.lock_fd = fd;
            r.slot = slot;
            r.may_autosave = true;
            return;
        }
    }
    qts::log_warn("No recovery file could be claimed under home://; this instance does not autosave");
}

std::string find_recovery_file(App& app) {
    const Recovery_State& r = app.session.recovery;
    if (!r.may_autosave) return {};
    if (qio::exists(app.services.files, r.path)) return r.path;
    // Earlier versions kept it beside the program; the first instance offers
    // a session left there.
    if (r.slot == 1 && qio::exists(app.services.files, program_folder_recovery_file_path))
        return std::string(program_folder_recovery_file_path);
    return {};
}

bool write_recovery_file(App& app) {
    Recovery_State& r = app.session.recovery;
    if (!r.may_autosave || r.path.empty() || !app.session.project) return false;
    std::string reason;
    if (!keep_slot(app, reason) || !write_recovery_image(app, reason)) {
        // Said once for as long as it fails for one reason: the log keeps
        // its line, the status strip the notice, until a write succeeds.
        if (reason != r.failure) {
            qts::log_error("The project could not be saved to '{}': {}; the recovery file is not up to date",
                           qts::printable_text(r.path), reason);
            r.failure = std::move(reason);
            // The place as the user finds it, even while its folder is gone.
            std::string native = native_of(app.services, r.path);
            if (native.empty()) native = slot_native_path(r);
            r.failure_notice = fmt::format("Autosave failed: {} ({})", r.failure,
                                           qts::printable_text(native.empty() ? r.path : native));
        }
        return false;
    }
    if (!r.failure.empty()) qts::log_info("The recovery file {} is written again", qts::printable_text(r.path));
    r.failure.clear();
    r.failure_notice.clear();
    r.written = true;
    return true;
}

bool bring_recovery_up_to_date(App& app) {
    commit_pending_edit(app);
    return app.session.project && has_unsaved_changes(*app.session.project) && write_recovery_file(app);
}

void recovery_fini(App& app) {
    Recovery_State& r = app.session.recovery;
    if (r.lock_fd >= 0) {
        auto remove = [&app](std::string_view p) {
            if (!p.empty() && qio::remove(app.services.files, p)) qts::log_info("Removed {}", qts::printable_text(p));
        };
        // The slot's paths are this run's only while its lock claims them:
        // after its folder went away they may be another instance's.
        const bool own = slot_lock_held(r);
        // A session that ended without its prompts keeps what it wrote.
        if (!r.keep) {
            if (r.written && own) remove(r.path);
            if (r.settled && !app.session.recovery_found_held && (own || app.session.recovery_found != r.path))
                remove(app.session.recovery_found);
        }
        // Removed while still held: whoever opens the name next makes a new
        // lock file, and one that opened the old file sees it is gone.
        if (own) ::unlink(r.lock_path.c_str());
        ::close(r.lock_fd);
    }
    r.lock_fd = -1;
    r.lock_path.clear();
}

void release_kept_recovery_slot(App& app) {
    Recovery_State& r = app.session.recovery;
    if (!r.keep || r.lock_fd < 0) return;
    if (slot_lock_held(r)) ::unlink(r.lock_path.c_str());
    ::close(r.lock_fd);
    r.lock_fd = -1;
    r.lock_path.clear();
}

std::string other_instance_notice(App& app, bool recovery_offered) {
    const Recovery_State& r = app.session.recovery;
    std::string notice;
    const bool held = recovery_offered && app.session.recovery_found_held;
    if (held)
        notice = fmt::format("It belongs to {}, which is still running but stopped; this instance keeps its own "
                             "recovery file and leaves that one as it is.",
                             other_instance(r.stopped_holder_pid));
    const std::string cache = native_of(app.services, app.services.net_options.archive);
    // The cache matters where network paths are read, and a stopped holder
    // will not let go of it.
    const int holder = cache.empty() ? 0 : lock_holder(cache + ".lock");
    const bool stopped = process_stopped(holder);
    if (holder != 0 && (stopped || app.services.files.net_allowed.load())) {
        if (!notice.empty()) notice += "\n\n";
        if (held && holder == r.stopped_holder_pid) {
            notice += "It also holds the download cache: this instance runs without it.";
        } else {
            std::string who = other_instance(holder);
            who[0] = 'A';
            notice += fmt::format("{}{} holds the download cache: this instance runs without it.", who,
                                  stopped ? ", which is stopped," : "");
        }
    }
    return notice;
}

bool create_start_project(App& app, std::span<const std::string_view> args) {
    const bool use_template = !wants_empty_project(args);
    new_project_internal(app, use_template);
    app.editor.show_home_screen = true;

    const bool exporting = has_export_argument(args);
    // Only the instance that may autosave owns a recovery file left behind;
    // one a stopped instance holds is offered without being claimed.
    std::string recovery = exporting ? std::string() : find_recovery_file(app);
    app.session.recovery_found_held = false;
    if (recovery.empty() && !exporting && !app.session.recovery.stopped_holder_file.empty()) {
        recovery = app.session.recovery.stopped_holder_file;
        app.session.recovery_found_held = true;
    }
    std::string_view path = project_argument(args);
    if (path.empty()) path = app.preferences.autoload;
    // What another instance holds is said where the user sees it: in the
    // recovery prompt, else in a notice of its own.
    const std::string notice = exporting ? std::string() : other_instance_notice(app, !recovery.empty());
    if (!recovery.empty()) {
        app.session.recovery_start_path = std::string(path);
        app.session.recovery_prompt_open = true;
        app.session.recovery_found = recovery;
        // Neither answer keeps things as they are: Escape closes it
        // unanswered, which keeps the file for the next start.
        std::string detail = "A recovery file from a previous session exists; would you like to load it?";
        if (!notice.empty()) detail += "\n\n" + notice;
        show_dialog(app, "Recovery File", "Load recovery file?", detail, "popup_warning", {"Load", "Discard"},
                    recovery_file_answer);
        mark_dialog_about_application(app);
        return true;
    }
    if (exporting) return !path.empty() && open_project_to_export(app, path);
    const bool opened = path.empty() || open_project_internal(app, path);
    if (!notice.empty()) {
        qts::log_warn("{}", notice);
        // A load error already asked keeps its place; the notice goes with it.
        if (dialog_open(app)) {
            app.editor.dialog_box.detail += "\n\n" + notice;
        } else {
            show_dialog(app, "Another Instance", "Another instance of Pyrelith is running", notice, "popup_warning",
                        {"Okay"}, nullptr);
        }
    }
    return opened;
}

void recovery_file_answer(App& app, int64_t button) {
    bool settled = button == 1;
    if (button == 0) {
        const std::string path = app.session.recovery_found;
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
                aside.empty()
                    ? fmt::format("The recovery file was left at {}.", qts::quoted(native_of(app.services, path)))
                    : fmt::format("The recovery file was kept as {}.", qts::quoted(aside));
            if (dialog_open(app)) {
                app.editor.dialog_box.detail += "\n\n";
                app.editor.dialog_box.detail += where;
            } else {
                show_error_dialog(app, "Project Load Error", "Unable to load the recovery file", where);
            }
        }
    }
    if (settled) app.session.recovery.settled = true;
    app.session.recovery_prompt_open = false;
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
        qts::log_info("Converting {}..", qts::printable_text(path));
        Load_Result loaded = load_project_from_file(ctx, path);
        if (!loaded.project) {
            qts::log_info("Failed to load project ({}): {}", qts::printable_text(path), qse::enum_name(loaded.error));
            status = 1;
            continue;
        }
        // Written again, the file would lose what the read left out.
        if (loaded.dropped > 0) {
            qts::log_info("Not converting project ({}): {} of its records could not be read", qts::printable_text(path),
                          loaded.dropped);
            delete_project(loaded.project);
            status = 1;
            continue;
        }
        loaded.project->settings.read_only = true;
        // Written whole to a temporary file and renamed over the original.
        if (dump_project(ctx, *loaded.project, path)) {
            qts::log_info("Sucessfully converted project ({})", qts::printable_text(path));
        } else {
            qts::log_info("Failed to dump project ({})", qts::printable_text(path));
            status = 1;
        }
        delete_project(loaded.project);
    }
    qts::log_info("Done. Exiting...");
    return status;
}

}  // namespace pyrelith
