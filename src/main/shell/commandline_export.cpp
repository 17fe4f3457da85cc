#include "main/shell/commandline_export.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "main/export/export.hpp"
#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/start_project.hpp"
#include "nodes/node_export.hpp"
#include "nodes/node_render.hpp"
#include "qio/qio.hpp"
#include "qlf/qlf.hpp"
#include "qts/qts.hpp"
#include "qui/sdl/step.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace pyrelith {

namespace {

volatile std::sig_atomic_t cancel_signal = 0;

extern "C" void on_cancel_signal(int) { cancel_signal = 1; }

// Whether one of the node's inputs has a link that resolves to a real pin.
bool has_linked_input(const graph::Node& node) {
    for (const auto& pin : node.inputs)
        for (graph::Pin* link : pin->raw_links)
            if (graph::resolve_link(link, false)) return true;
    return false;
}

uint32_t node_kind(const graph::Node* n) {
    if (graph::node_is<nodes::Node_Render>(n)) return EXPORT_RENDER;
    if (graph::node_is<nodes::Node_Export_VDB>(n)) return EXPORT_VDB;
    if (graph::node_is<nodes::Node_Export_Particles>(n)) return EXPORT_PARTICLES;
    return 0;
}

void report(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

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
    std::vector<std::string_view> modes, projects;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].size() >= 8 && args[i].starts_with("--export")) modes.push_back(args[i]);
        if (args[i].size() >= 6 && !args[i].starts_with("-") && args[i].ends_with(".pyrel")) projects.push_back(args[i]);
    }
    if (modes.size() > 1) {
        out.error = fmt::format("only one export can be asked for: {}", fmt::join(modes, ", "));
        return out;
    }
    if (!modes.empty() && projects.size() > 1) {
        out.error = fmt::format("{} exports one project: {}", modes[0], fmt::join(projects, ", "));
        return out;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].size() < 8 || !args[i].starts_with("--export")) continue;
        Command_Line_Export_Arguments a;
        a.mode = args[i];
        a.kinds = export_mode_kinds(a.mode);
        if (a.kinds == 0) {
            out.error = fmt::format("bad export mode: '{}'", a.mode);
            return out;
        }
        if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].starts_with("-") ||
            args[i + 1].ends_with(".pyrel")) {
            out.error = fmt::format("{} needs an output directory: pyrelith {} <directory> <project.pyrel>", a.mode,
                                    a.mode);
            return out;
        }
        a.directory = args[i + 1];
        a.project = project_argument(args);
        if (a.project.empty()) {
            out.error = fmt::format("{} needs a project: pyrelith {} <directory> <project.pyrel>", a.mode, a.mode);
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
        graph::Node* n = list[i];
        if (auto* r = graph::node_cast<nodes::Node_Render>(n)) {
            r->directory = fmt::format("{}/ExportImage_{}", directory, i);
            r->filename = "output_#####";
            if (r->file_type == nodes::Exported_Image_File_Type::Exr)
                qts::log_info("Render node {} \"{}\" is set to EXR; the command-line export writes it as PNG", i,
                              r->label);
            r->file_type = nodes::Exported_Image_File_Type::Png;
            r->literal_directory = true;
        } else if (auto* v = graph::node_cast<nodes::Node_Export_VDB>(n)) {
            v->directory = fmt::format("{}/ExportVdb_{}", directory, i);
            v->filename = "output_#####";
            v->literal_directory = true;
        } else if (auto* p = graph::node_cast<nodes::Node_Export_Particles>(n)) {
            p->directory = fmt::format("{}/ExportParticles_{}", directory, i);
            // The one archive of a single-file cache is the first of the series.
            p->filename = p->single_file ? "output_00000" : "output_#####";
            p->literal_directory = true;
        }
    }
}

std::optional<Command_Line_Exit> commandline_export(App& app, std::span<const std::string_view> args) {
    Command_Line_Export& c = app.command_line_export;
    Export_State& state = app.export_state;
    if (c.step == 0 || state.stepping) return std::nullopt;
    const auto report_progress = [&] {
        if (state.frames_done <= c.frames_reported) return;
        c.frames_reported = state.frames_done;
        const int64_t total = std::max<int64_t>(state.frames_total, 1);
        report(fmt::format("Exported frame {} of {} ({}%)", state.frames_done, state.frames_total,
                           std::min<int64_t>(100, state.frames_done * 100 / total)));
    };
    if (export_cancel_requested()) {
        // Every frame a progress line reported is written before the run ends.
        export_finish_captured(app);
        return Command_Line_Exit{exit_export_cancelled, "Export cancelled"};
    }
    // The refusal or failure the export queued as a dialog.
    const auto failed = [&](std::string_view what) {
        const qui_dialog::Dialog& d = app.dialog_box;
        return Command_Line_Exit{exit_export_failed, dialog_open(app) ? fmt::format("{}: {} {}", what, d.message, d.detail)
                                                                      : std::string(what)};
    };
    switch (c.step) {
        case 1: {
            const Command_Line_Parse parsed = parse_command_line_export(args);
            if (!parsed.arguments) {
                if (parsed.error.empty()) {
                    c.step = 0;
                    return std::nullopt;
                }
                return Command_Line_Exit{exit_bad_command_line, parsed.error};
            }
            if (!app.project || !app.project->graph)
                return Command_Line_Exit{exit_project_unreadable,
                                         fmt::format("The project {} is not open", parsed.arguments->project)};
            std::vector<graph::Node*> list = collect_export_nodes(*app.project->graph, parsed.arguments->kinds);
            if (list.empty())
                return Command_Line_Exit{exit_export_failed,
                                         fmt::format("Nothing to export: the project has no linked export node for {}",
                                                     parsed.arguments->mode)};
            configure_export_nodes(list, parsed.arguments->directory);
            c.failures_at_start = app.export_failures;
            c.cancels_at_start = app.export_cancels;
            // Nobody is there to answer the overwrite question.
            const double now = app.window_ctx && app.window_ctx->ui ? app.window_ctx->ui->current_time : 0;
            export_init(app, list, false, false, now);
            if (!state.running && !state.waiting_start) return failed("The export did not start");
            c.ran = state.running;
            report(fmt::format("Exporting {} node{} of {} to {}", list.size(), list.size() == 1 ? "" : "s",
                               app.project->path, parsed.arguments->directory));
            c.step = 2;
            return std::nullopt;
        }
        case 2:
        case 3:
            // Step 2 waits for the start (Import nodes still loading), step 3
            // for the end. An export can end in the frame it started in (a
            // failure in its first step), so both look for the end.
            report_progress();
            if (state.running || state.waiting_start) {
                if (state.running) c.step = 3;
                c.ran = c.ran || state.running;
                // Nobody can answer a dialog while the export runs: it is logged
                // and closed unanswered, whatever the editor would do with it.
                dialog_dismiss_logged(app);
                return std::nullopt;
            }
            if (app.export_failures != c.failures_at_start) return failed("The export failed");
            if (app.export_cancels != c.cancels_at_start)
                return Command_Line_Exit{exit_export_cancelled, "Export cancelled"};
            // A start that waited and then returned without a word.
            if (!c.ran) return failed("The export did not start");
            c.step = 4;
            return std::nullopt;
        case 4: {
            // The command runs on after the export; this process waits for
            // it, so its output keeps a reader and its status is logged.
            if (const std::shared_ptr<Post_Export_Command> command = state.post_export_command) {
                state.post_export_command.reset();
                if (wait_post_export_command(*command, c.post_export_timeout_ns, export_cancel_requested) ==
                    Post_Export_Wait::CANCELLED)
                    return Command_Line_Exit{exit_export_cancelled, "Export cancelled"};
            }
            const std::string sentinel = "exe://.export_sentinel";
            if (qio::exists(app.files, sentinel)) qio::remove(app.files, sentinel);
            return Command_Line_Exit{exit_export_done, "Export finished"};
        }
        default: return std::nullopt;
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

void end_command_line_run(App& app, int status, std::string_view message) {
    // Teardown waits for the image and volume writes still in flight.
    if (app.export_state.running) export_cancel(app);
    // A post-export command still running when the run ends early is
    // stopped, and its end logged, rather than left writing into a closed pipe.
    if (const std::shared_ptr<Post_Export_Command> command = app.export_state.post_export_command) {
        stop_post_export_command(*command);
        for (int i = 0; i < 200 && !command->done.load(); ++i) ::usleep(10'000);
    }
    if (!message.empty()) {
        if (status == exit_export_done) qts::log_info("{}", message);
        else qts::log_error("{}", message);
        std::fprintf(status == exit_export_done ? stdout : stderr, "%.*s\n", int(message.size()), message.data());
        std::fflush(stdout);
        std::fflush(stderr);
    }
    if (app.logs.status.load() == qlf::Status::RUNNING) qlf::fini(app.logs);
    std::_Exit(status);
}

}  // namespace pyrelith
