// The dialog providers "zenity", "kdialog" and "yad": the chooser runs the
// external program as a child process and the chosen path is what it prints
// on standard output before exiting with status 0.
//
// Each argument is one element of the argument vector (no shell is
// involved), the program's standard error goes to /dev/null so that its
// warnings never mix with the path, and only the line feed the program ends
// its answer with is taken off: a path may itself end in spaces.

#include "qio/dialog.hpp"

#include "qio/dialog_process.hpp"
#include "qio/qio.hpp"

#include <fmt/format.h>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace qio {

int64_t dialog_probe_timeout = int64_t(3) * 1'000'000'000;

namespace {

enum class Chooser_Kind : uint8_t { OPEN_FILE = 0, SAVE_FILE = 1, FOLDER = 2 };

const Process_Flags PROGRAM_FLAGS{Process_Flag::INHERIT_ENVIRONMENT, Process_Flag::DISCARD_ERROR};

void take_output(void* user, int stream, std::string_view bytes) {
    if (stream == 1) static_cast<std::string*>(user)->append(bytes);
}

}  // namespace

std::optional<Chooser_Run> run_chooser_process(Context& ctx, std::span<const std::string> command) {
    std::optional<Process*> p = process_spawn(ctx, command, {}, PROGRAM_FLAGS);
    if (!p || !*p) return std::nullopt;
    Process& child = **p;
    Chooser_Run run;
    const Dialog_Hooks& hooks = ctx.dialog_hooks;
    while (!process_read_until_exit(child, take_output, &run.output, qts::monotonic_raw_ns() + dialog_poll_ns)) {
        if (hooks.abandon && hooks.abandon(hooks.user)) {
            qts::log_warn("The file chooser was closed unanswered, as the program asked");
            process_terminate(&child);
            process_join(&child);
            return std::nullopt;
        }
    }
    run.status = process_join(&child);
    return run;
}

namespace {

// Runs the command; its standard output when it exits with status 0.
std::optional<std::string> run_program(Context& ctx, std::span<const std::string> command) {
    std::optional<Chooser_Run> run = run_chooser_process(ctx, command);
    if (!run || run->status != 0) return std::nullopt;
    return std::move(run->output);
}

// The program is usable when "--version" succeeds. The probe is bounded in
// time: start-up must not hang on a program that never answers.
std::optional<void*> program_init(Context& ctx, std::string_view program) {
    const std::string command[] = {std::string(program), "--version"};
    std::optional<Process*> p = process_spawn(ctx, command, {}, PROGRAM_FLAGS);
    if (!p || !*p) return std::nullopt;
    if ((*p)->pid > 0 && !process_ends_within(**p, dialog_probe_timeout)) {
        qts::log_warn("{} did not answer \"--version\" in time and is not used for file dialogs", program);
        process_terminate(*p);
        process_join(*p);
        return std::nullopt;
    }
    if (process_join(*p) != 0) return std::nullopt;
    return static_cast<void*>(&ctx);
}

void program_fini(void*) {}

// The start path: "dir/file", "dir/", "file" or nothing.
std::optional<std::string> start_path(std::string_view dir, std::string_view file) {
    if (!dir.empty()) return fmt::format("{}/{}", dir, file);
    if (!file.empty()) return std::string(file);
    return std::nullopt;
}

// "Images (*.png, *.jpg)|*.[pP][nN][gG] *.[jJ][pP][gG]": the name shown,
// then the patterns, which match the extensions in any case.
std::string gtk_style_filter(const File_Filter& f) {
    std::string shown = f.name + " (";
    std::string patterns;
    for (size_t i = 0; i < f.spec.size(); ++i) {
        shown += fmt::format("{}*.{}", i ? ", " : "", f.spec[i]);
        patterns += fmt::format("{}{}", i ? " " : "", extension_pattern(f.spec[i]));
    }
    return shown + ")|" + patterns;
}

std::optional<std::string> chosen_path(Context& ctx, std::span<const std::string> command) {
    std::optional<std::string> out = run_program(ctx, command);
    if (out && !out->empty() && out->back() == '\n') out->pop_back();
    return out;
}

std::optional<std::string> kdialog_common(void* instance, Chooser_Kind kind, std::string_view title,
                                          std::string_view dir, std::string_view file,
                                          std::span<const File_Filter> filters) {
    std::vector<std::string> args{"kdialog"};
    if (!title.empty()) args.push_back(fmt::format("--title={}", title));
    args.push_back(kind == Chooser_Kind::OPEN_FILE   ? "--getopenfilename"
                   : kind == Chooser_Kind::SAVE_FILE ? "--getsavefilename"
                                                     : "--getexistingdirectory");
    // kdialog takes the start path and the filter as bare arguments in this
    // order: without a start path its slot stays, empty (kdialog's default
    // folder), so that the filter is never read as the start path.
    std::string start = start_path(dir, file).value_or("");
    // A name such as "-rf" would read as an option, so it goes in as "./-rf".
    if (start.starts_with('-')) start.insert(0, "./");
    args.push_back(std::move(start));
    // Qt's form, "Images (*.[pP][nN][gG] *.[jJ][pP][gG])": the patterns are
    // what the parentheses hold, so they are the case-blind ones.
    std::string filter_text;
    for (size_t i = 0; i < filters.size(); ++i) {
        if (i) filter_text += '\n';
        filter_text += filters[i].name + " (";
        for (size_t k = 0; k < filters[i].spec.size(); ++k) {
            filter_text += fmt::format("{}{}", k ? " " : "", extension_pattern(filters[i].spec[k]));
        }
        filter_text += ')';
    }
    args.push_back(std::move(filter_text));
    return chosen_path(*static_cast<Context*>(instance), args);
}

// zenity and yad share everything after their own leading options.
void add_gtk_program_arguments(std::vector<std::string>& args, Chooser_Kind kind, std::string_view title,
                               std::string_view dir, std::string_view file, std::span<const File_Filter> filters,
                               std::string_view selection_option) {
    if (!title.empty()) args.push_back(fmt::format("--title={}", title));
    args.emplace_back(selection_option);
    if (std::optional<std::string> start = start_path(dir, file)) args.push_back("--filename=" + *start);
    for (const File_Filter& f : filters) args.push_back("--file-filter=" + gtk_style_filter(f));
    if (kind == Chooser_Kind::SAVE_FILE) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
    } else if (kind == Chooser_Kind::FOLDER) {
        args.emplace_back("--directory");
    }
}

std::optional<std::string> zenity_common(void* instance, Chooser_Kind kind, std::string_view title,
                                         std::string_view dir, std::string_view file,
                                         std::span<const File_Filter> filters) {
    std::vector<std::string> args{"zenity"};
    add_gtk_program_arguments(args, kind, title, dir, file, filters, "--file-selection");
    return chosen_path(*static_cast<Context*>(instance), args);
}

std::optional<std::string> yad_common(void* instance, Chooser_Kind kind, std::string_view title, std::string_view dir,
                                      std::string_view file, std::span<const File_Filter> filters) {
    std::vector<std::string> args{"yad", "--on-top", "--no-escape", "--center", "--width=700", "--height=450"};
    add_gtk_program_arguments(args, kind, title, dir, file, filters, "--file");
    return chosen_path(*static_cast<Context*>(instance), args);
}

using Common = std::optional<std::string> (*)(void*, Chooser_Kind, std::string_view, std::string_view,
                                              std::string_view, std::span<const File_Filter>);

// One provider table per program, from its name and common procedure.
template <const char* Program, Common Run>
struct Program_Provider {
    static std::optional<void*> init(Context& ctx) { return program_init(ctx, Program); }
    static std::optional<std::string> open_file(void* u, std::string_view title, std::string_view dir,
                                                std::string_view file, std::span<const File_Filter> filters) {
        return Run(u, Chooser_Kind::OPEN_FILE, title, dir, file, filters);
    }
    static std::optional<std::string> save_file(void* u, std::string_view title, std::string_view dir,
                                                std::string_view file, std::span<const File_Filter> filters) {
        return Run(u, Chooser_Kind::SAVE_FILE, title, dir, file, filters);
    }
    static std::optional<std::string> open_folder(void* u, std::string_view title, std::string_view dir) {
        return Run(u, Chooser_Kind::FOLDER, title, dir, {}, {});
    }
    static constexpr Dialog_Provider table() {
        return {Program, init, program_fini, open_file, save_file, open_folder};
    }
};

constexpr char ZENITY[] = "zenity";
constexpr char KDIALOG[] = "kdialog";
constexpr char YAD[] = "yad";

}  // namespace

const Dialog_Provider DIALOG_PROVIDER_ZENITY = Program_Provider<ZENITY, zenity_common>::table();
const Dialog_Provider DIALOG_PROVIDER_KDIALOG = Program_Provider<KDIALOG, kdialog_common>::table();
const Dialog_Provider DIALOG_PROVIDER_YAD = Program_Provider<YAD, yad_common>::table();

}  // namespace qio
