#include "main/export/commandline_export.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/export/export.hpp"
#include "main/export/export_kinds.hpp"
#include "main/project/project.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace pyrelith {

namespace {

volatile std::sig_atomic_t cancel_signal = 0;

extern "C" void on_cancel_signal(int sig) { cancel_signal = sig; }

// Whether one of the node's inputs has a link that resolves to a real pin.
bool has_linked_input(const graph::Node& node) {
    for (const auto& pin : node.inputs)
        for (graph::Pin* link : pin->raw_links)
            if (graph::resolve_link(link, false)) return true;
    return false;
}

uint32_t node_kind(const graph::Node* n) {
    const Export_Node_Kind* kind = export_node_kind(n);
    return kind ? kind->bit : 0;
}

// The output directory and each node's folder in it, checked (and made)
// before anything is simulated: a run whose files could not be written ends
// at once with the reason, never after frames it could not keep. Paths the
// start refuses anyway (outside the native file system) are left to it.
std::string output_folders_refusal(Export_Session& session, std::string_view directory,
                                   std::span<graph::Node* const> list) {
    const auto check = [&](std::string_view what, std::string_view path) -> std::string {
        const std::optional<std::string> native = confined_data_path(session.files(), path);
        if (!native) return {};
        const std::string why = export_folder_refusal(*native);
        return why.empty() ? why
                            : fmt::format("The {} {} cannot be used: {}", what,
                                          qts::quoted(cut_in_the_middle(path, 200)), why);
    };
    if (std::string why = check("output directory", directory); !why.empty()) return why;
    for (graph::Node* n : list)
        if (const Export_Node_Kind* kind = export_node_kind(n))
            if (std::string why = check("output folder", kind->directory(*n)); !why.empty()) return why;
    return {};
}

// Arguments as the messages about them quote them.
std::vector<std::string> printable(std::span<const std::string_view> args) {
    std::vector<std::string> out;
    for (std::string_view a : args) out.push_back(qts::printable_text(a));
    return out;
}

void report(std::string_view text) {
    const std::string line = qts::printable_lines(text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The exported nodes' {frames whose files are complete, count}, looked up
// by id, into the export's list kept from frame to frame. A frame taken but
// not yet on disk does not count: a line must never claim a file that a
// failed write then leaves missing.
std::span<const std::array<int64_t, 2>> frames_complete(Command_Line_Export& c, const Export_State& state,
                                                        const graph::Graph_Context& graph) {
    std::vector<std::array<int64_t, 2>>& taken = c.frames_taken;
    taken.clear();
    for (const graph::Node* n : graph.nodes) {
        if (std::find(c.node_ids.begin(), c.node_ids.end(), n->id) == c.node_ids.end()) continue;
        if (const Export_Node_Kind* kind = export_node_kind(n))
            taken.push_back({export_frames_complete(state, *n), kind->frames_taken(*n)[1]});
    }
    return taken;
}

// Prints the lines due that were not printed yet, one each.
void report_progress(Command_Line_Export& c, const Export_State& state, const graph::Graph_Context* graph,
                     bool ended) {
    if (!graph || c.lines_total <= 0) return;
    const int64_t due = command_line_lines_due(frames_complete(c, state, *graph), c.lines_total, ended);
    for (; c.lines_reported < due; ++c.lines_reported) {
        const int64_t k = c.lines_reported + 1;
        report(fmt::format("Exported frame {} of {} ({}%)", k, c.lines_total, k * 100 / c.lines_total));
    }
}

}  // namespace

std::string export_report_line(std::string_view what, const Export_Report& r) {
    // A heading is a title ("Cannot Export", "Failed to export"): it ends
    // its clause, whether or not it has a full stop of its own.
    std::string_view heading = r.heading;
    while (!heading.empty() && (heading.back() == '.' || heading.back() == ' ')) heading.remove_suffix(1);
    std::string line(what);
    for (std::string_view part : {heading, std::string_view(r.text)}) {
        if (part.empty()) continue;
        line += line.empty() ? "" : ": ";
        line += part;
    }
    return line;
}

int64_t command_line_lines_due(std::span<const std::array<int64_t, 2>> nodes, int64_t total, bool ended) {
    if (total <= 0) return 0;
    if (ended) return total;
    int64_t due = total;
    for (const auto& [taken, count] : nodes) {
        if (count <= 0) continue;
        // k / total <= taken / count, in 128 bits: the counts are bounded by
        // the frame limit, their product is not by 64 bits.
        const auto share = static_cast<int64_t>(static_cast<__int128>(std::clamp<int64_t>(taken, 0, count)) * total / count);
        due = std::min(due, share);
    }
    return std::min(due, total - 1);
}

namespace {

bool is_export_mode(std::string_view a) { return a.size() >= 8 && a.starts_with("--export"); }

// The options the program knows wherever they stand; "--convert-to-read-only"
// counts only as the first argument (its run takes every later one as a
// file). An export mode of an unknown kind is the export's own error.
bool is_known_option(std::string_view a, size_t i) {
    return a == "--nosplash" || a == "--allow-network" || a == "--help" || a == "-h" || a == "--version" ||
           a == "--empty" || is_export_mode(a) || (i == 1 && a == "--convert-to-read-only");
}

}  // namespace

Command_Line_Operands scan_command_line(std::span<const std::string_view> args) {
    Command_Line_Operands out;
    if (args.size() >= 2 && args[1] == "--convert-to-read-only") return out;
    bool options = true, directory_next = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string_view a = args[i];
        // The output directory of an export mode, whatever it looks like
        // (the export refuses one that begins with "-").
        if (std::exchange(directory_next, false)) continue;
        if (options && a == "--") {
            options = false;
            continue;
        }
        if (options && a.starts_with("-")) {
            if (!is_known_option(a, i)) out.unknown.push_back(a);
            directory_next = is_export_mode(a);
            continue;
        }
        // A project may have any name (a save may choose one without the
        // extension), so the name is not looked at; an empty one names none.
        if (a.empty()) out.unknown.push_back(a);
        else out.projects.push_back(a);
    }
    return out;
}

std::string refused_arguments_text(const Command_Line_Operands& scan, bool exporting) {
    std::vector<std::string> parts;
    for (std::string_view a : scan.unknown) {
        if (a.empty())
            parts.push_back("an empty argument names no project");
        else if (a.starts_with("-") && !a.starts_with("--"))
            parts.push_back(fmt::format("unknown option {} (a project whose name begins with \"-\" goes after "
                                        "\"--\": pyrelith -- {})",
                                        qts::quoted(a), qts::printable_text(a)));
        else
            parts.push_back(fmt::format("unknown option {}", qts::quoted(a)));
    }
    // The export's own error names a second project.
    if (!exporting)
        for (size_t i = 1; i < scan.projects.size(); ++i)
            parts.push_back(fmt::format("only one project opens: {} is not opened", qts::quoted(scan.projects[i])));
    return fmt::format("{}", fmt::join(parts, "; "));
}

std::string_view project_argument(std::span<const std::string_view> args) {
    const Command_Line_Operands scan = scan_command_line(args);
    return scan.projects.empty() ? std::string_view() : scan.projects.front();
}

uint32_t export_mode_kinds(std::string_view a) {
    if (a == "--export" || a == "--export-all") return EXPORT_RENDER | EXPORT_VDB | EXPORT_PARTICLES;
    if (a == "--export-image") return EXPORT_RENDER;
    if (a == "--export-vdb") return EXPORT_VDB;
    if (a == "--export-particles") return EXPORT_PARTICLES;
    return 0;
}

Command_Line_Parse parse_command_line_export(std::span<const std::string_view> args) {
    Command_Line_Parse out;
    // One export of one project per run: a second mode or project would be
    // ignored without a word, and the user would not get what they asked for.
    const Command_Line_Operands scan = scan_command_line(args);
    const std::vector<std::string_view>& projects = scan.projects;
    std::vector<std::string_view> modes;
    bool options = true, directory_next = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (std::exchange(directory_next, false)) continue;
        if (args[i] == "--") options = false;
        if (options && is_export_mode(args[i])) {
            modes.push_back(args[i]);
            directory_next = true;
        }
    }
    if (modes.size() > 1) {
        out.error = fmt::format("only one export can be asked for: {}", fmt::join(printable(modes), ", "));
        return out;
    }
    if (!modes.empty() && projects.size() > 1) {
        out.error = fmt::format("{} exports one project: {}", qts::printable_text(modes[0]),
                                fmt::join(printable(projects), ", "));
        return out;
    }
    // Nothing of the command line is ignored without a word.
    if (!modes.empty() && !scan.unknown.empty()) {
        out.error = fmt::format("{}: {}", qts::printable_text(modes[0]), refused_arguments_text(scan, true));
        return out;
    }
    if (modes.empty()) return out;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] != modes.front()) continue;
        Command_Line_Export_Arguments a;
        a.mode = args[i];
        a.kinds = export_mode_kinds(a.mode);
        if (a.kinds == 0) {
            out.error = fmt::format("bad export mode: '{}'", qts::printable_text(a.mode));
            return out;
        }
        if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].starts_with("-") ||
            args[i + 1].ends_with(".pyrel")) {
            out.error = fmt::format("{0} needs an output directory: pyrelith {0} <directory> <project.pyrel>",
                                    qts::printable_text(a.mode));
            return out;
        }
        a.directory = args[i + 1];
        a.project = projects.empty() ? std::string_view() : projects.front();
        if (a.project.empty()) {
            out.error = fmt::format("{0} needs a project: pyrelith {0} <directory> <project.pyrel>",
                                    qts::printable_text(a.mode));
            return out;
        }
        out.arguments = a;
        return out;
    }
    return out;
}

std::vector<graph::Node*> collect_export_nodes(graph::Graph_Context& graph, uint32_t kinds) {
    std::vector<graph::Node*> list;
    for (graph::Node* n : graph.nodes)
        if (node_kind(n) & kinds) list.push_back(n);
    std::erase_if(list, [](const graph::Node* n) { return !has_linked_input(*n); });
    return list;
}

void configure_export_nodes(std::span<graph::Node* const> list, std::string_view directory) {
    for (size_t i = 0; i < list.size(); ++i) {
        graph::Node& n = *list[i];
        const Export_Node_Kind* kind = export_node_kind(&n);
        if (!kind) continue;
        kind->directory(n) = fmt::format("{}/{}_{}", directory, kind->command_line_folder, i);
        const std::string own_filename = std::exchange(kind->filename(n), "output_#####");
        if (kind->command_line_setup) kind->command_line_setup(n, i, own_filename);
    }
}

Command_Line_Step commandline_export_step(Export_Session& session, std::span<const std::string_view> args,
                                          double now) {
    Command_Line_Export& c = session.command_line;
    Export_State& state = session.state;
    if (c.step == 0 || state.stepping) return {};
    const graph::Graph_Context* graph = session.project ? session.project->graph.get() : nullptr;
    if (export_cancel_requested()) {
        // Every frame a progress line reported is written before the run ends.
        export_finish_captured(session, cancel_signal == SIGINT ? "SIGINT" : "SIGTERM");
        return {Command_Line_Exit{exit_export_cancelled, "Export cancelled"}};
    }
    // The refusal or failure the export reported.
    const auto failed = [&](std::string_view what, const Export_Report& r) {
        return Command_Line_Step{
            Command_Line_Exit{exit_export_failed, r.ok() ? std::string(what) : export_report_line(what, r)}};
    };
    switch (c.step) {
        case 1: {
            const Command_Line_Parse parsed = parse_command_line_export(args);
            if (!parsed.arguments) {
                if (parsed.error.empty()) {
                    c.step = 0;
                    return {};
                }
                return {Command_Line_Exit{exit_bad_command_line, parsed.error}};
            }
            if (!session.project || !session.project->graph)
                return {Command_Line_Exit{exit_project_unreadable,
                                          fmt::format("The project {} is not open",
                                                      qts::printable_text(parsed.arguments->project))}};
            std::vector<graph::Node*> list = collect_export_nodes(*session.project->graph, parsed.arguments->kinds);
            if (list.empty())
                return {Command_Line_Exit{exit_export_failed,
                                          fmt::format("Nothing to export: the project has no linked export node for {}",
                                                      qts::printable_text(parsed.arguments->mode))}};
            configure_export_nodes(list, parsed.arguments->directory);
            if (std::string why = output_folders_refusal(session, parsed.arguments->directory, list); !why.empty())
                return {Command_Line_Exit{exit_export_failed, std::move(why)}};
            c.node_ids.clear();
            c.lines_total = 0;
            for (const graph::Node* n : list) {
                c.node_ids.push_back(n->id);
                c.lines_total = std::max(c.lines_total, export_node_kind(n)->frames_taken(*n)[1]);
            }
            c.failures_at_start = session.failures;
            c.cancels_at_start = session.cancels;
            // Nobody is there to answer the overwrite question.
            const Export_Report started = export_init(session, list, false, false, now);
            if (!state.running && !state.waiting_start) return failed("The export did not start", started);
            c.ran = state.running;
            report(fmt::format("Exporting {} node{} of {} to {}", list.size(), list.size() == 1 ? "" : "s",
                               qts::printable_text(session.project->path),
                               qts::printable_text(parsed.arguments->directory)));
            c.step = 2;
            return {};
        }
        case 2:
        case 3:
            // Step 2 waits for the start (Import nodes still loading), step 3
            // for the end. An export can end in the frame it started in (a
            // failure in its first step), so both look for the end.
            if (state.running || state.waiting_start) {
                if (state.running) {
                    c.step = 3;
                    report_progress(c, state, graph, false);
                }
                c.ran = c.ran || state.running;
                return {std::nullopt, true};
            }
            if (session.failures != c.failures_at_start) return failed("The export failed", session.last_failure);
            if (session.cancels != c.cancels_at_start)
                return {Command_Line_Exit{exit_export_cancelled, "Export cancelled"}};
            // A start that waited and then returned without a word.
            if (!c.ran) return failed("The export did not start", {});
            // Every write has landed: the last lines, up to 100 %.
            report_progress(c, state, graph, true);
            c.step = 4;
            return {};
        case 4: {
            // The command runs on after the export; this process waits for
            // it, so its output keeps a reader and its status is logged.
            std::string message = "Export finished";
            if (const std::shared_ptr<Post_Export_Command> command = state.post_export_command) {
                state.post_export_command.reset();
                if (wait_post_export_command(*command, c.post_export_timeout_ns, export_cancel_requested) ==
                    Post_Export_Wait::CANCELLED)
                    return {Command_Line_Exit{exit_export_cancelled, "Export cancelled"}};
                // The files are all written, so the status stays the
                // export's; the message does not pass a command that failed
                // or was killed for one that succeeded.
                qts::Mutex_Guard lock(command->mutex);
                if (!command->outcome.empty()) message += "; the post-export command " + command->outcome;
            }
            const std::string sentinel = "exe://.export_sentinel";
            if (qio::exists(session.files(), sentinel)) qio::remove(session.files(), sentinel);
            return {Command_Line_Exit{exit_export_done, std::move(message)}};
        }
        default: return {};
    }
}

void install_export_cancel_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_cancel_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

bool export_cancel_requested() { return cancel_signal != 0; }
void clear_export_cancel_request() { cancel_signal = 0; }

}  // namespace pyrelith
