/*
 * Starts exports and thumbnail captures for the application and turns the reports they return into
 * dialogs. A question's answer arrives later, through a plain function that gets just the app and
 * a button number, so the arguments of the held-back start wait in variables shared across the
 * calls. They must be stored before the dialog is shown, and the answer looks its nodes up again
 * by id before it starts anew. The rest steps, stops or cancels a running export and ends a
 * command-line run in a fixed order.
 */
#include "main/shell/export_host.hpp"

#include "graph/context.hpp"
#include "main/export/export.hpp"
#include "main/export/thumbnail_export.hpp"
#include "main/shell/app.hpp"
#include "nodes/node_render.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "qlf/qlf.hpp"
#include "qts/qts.hpp"
#include "qts/utf8.hpp"
#include "qui/shortcuts.hpp"
#include "qui/sdl/step.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace pyrelith {

namespace {

void perform_command(void* data, std::string_view name) {
    App& app = *static_cast<App*>(data);
    if (app.gpu.window_ctx && app.gpu.window_ctx->ui) qui::perform_shortcut(*app.gpu.window_ctx->ui, name);
}

// Leaves a request only: `step_project_frame` sees it and steps the project at time 0.
void reset_simulation(void* data) {
    static_cast<App*>(data)->session.simulation_request = pyrelith_simulator::Simulation_Request::Reset;
}

// The arguments of an export waiting for the user's answer. Its nodes by
// id: anything may happen to the graph before the answer comes.
struct Pending_Export {
    std::vector<uint64_t> node_ids;
    bool apply_loop_fix = false;
    double start_time = 0;
};
// One slot for both export questions, so a later question replaces the arguments of an earlier
// one.
Pending_Export pending_export;

Pending_Export pending(std::span<graph::Node* const> nodes, bool apply_loop_fix, double start_time) {
    Pending_Export p{{}, apply_loop_fix, start_time};
    for (const graph::Node* n : nodes) p.node_ids.push_back(n->id);
    return p;
}

// The pending export's nodes that are still in the project's graph.
std::vector<graph::Node*> pending_nodes(App& app, const Pending_Export& p) {
    // Keeps the order of the stored ids and drops those no longer found: ids 4, 7, 9 with node 7
    // deleted give nodes 4 and 9. The result can be empty.
    std::vector<graph::Node*> nodes;
    if (!app.session.project || !app.session.project->graph) return nodes;
    for (const uint64_t id : p.node_ids)
        for (graph::Node* n : app.session.project->graph->nodes)
            if (n->id == id) nodes.push_back(n);
    return nodes;
}

// The thumbnail capture waiting for the looping question's answer.
struct Pending_Thumbnail {
    uint64_t node_id = 0;
    int64_t row_index = 0;
    double start_time = 0;
};
Pending_Thumbnail pending_thumbnail;

void export_init_after_overwrite(App& app) {
    // A copy, because the start below stores a new pending export if it ends in another question.
    const Pending_Export p = pending_export;
    // The overwrite check is off, or the question just answered would come up again.
    export_init(app, pending_nodes(app, p), p.apply_loop_fix, false, p.start_time);
}
void export_init_on_loop_dialog(App& app, int64_t button) {
    if (button == 0) {
        const Pending_Export p = pending_export;
        // The overwrite check stays on, so "Files will be overwritten" may still follow; the fix
        // is then stored as true and survives that second answer.
        export_init(app, pending_nodes(app, p), true, true, p.start_time);
    }
}

void thumbnail_on_loop_dialog(App& app, int64_t button) {
    if (button != 0 || !app.session.project || !app.session.project->graph) return;
    // Looked up by id again: if the node was deleted meanwhile, nothing starts.
    for (graph::Node* n : app.session.project->graph->nodes)
        if (auto* r = graph::node_cast<nodes::Node_Render>(n); r && r->id == pending_thumbnail.node_id)
            export_init_thumbnail(app, *r, pending_thumbnail.row_index, true, pending_thumbnail.start_time);
}

// What "Overwrite" runs, set just before the question is shown. While it is null, that answer does
// nothing.
void (*overwrite_continuation)(App&) = nullptr;
void overwrite_answer(App& app, int64_t button) {
    if (button == 0 && overwrite_continuation) overwrite_continuation(app);
    // Button 2 is "Disable Warning": it changes the preference but does not start the held-back
    // export.
    if (button == 2) app.preferences.export_warn_on_overwrite = false;
}

}  // namespace

Export_Session& export_session(App& app) {
    // Linked afresh on each call, because the simulator and project are raw pointers that do not
    // own their objects and go stale when the application replaces them.
    Export_Session& s = app.export_session;
    s.services = {&app.services.tasks, &app.services.files, &app.services.assets};
    s.simulator = app.gpu.simulator.get();
    s.project = app.session.project.get();
    s.preferences = &app.preferences;
    // The app pointer comes back as `data` in the two callbacks, which cast it to `App`.
    s.host = {&app, perform_command, reset_simulation};
    return s;
}

double export_clock(const App& app) { return app.gpu.window_ctx && app.gpu.window_ctx->ui ? app.gpu.window_ctx->ui->current_time : 0; }

void show_export_report(App& app, const Export_Report& r, Dialog_Answer on_loop_fix) {
    switch (r.status) {
        case Export_Status::Ok: return;
        case Export_Status::Refused:
        case Export_Status::Failed:
            show_error_dialog(app, "Export Error", r.heading, r.text);
            return;
        case Export_Status::Confirm_Overwrite:
            // The order of the buttons is the number `overwrite_answer` receives: 0 confirms, 1
            // cancels, 2 disables the warning.
            show_dialog(app, "Files will be overwritten", r.heading, r.text, "popup_warning",
                        {r.confirm, "Cancel", "Disable Warning"}, overwrite_answer, 1);
            return;
        case Export_Status::Confirm_Loop_Fix:
            show_dialog(app, "Cannot Export", r.heading, r.text, "popup_warning", {r.confirm, "Cancel"}, on_loop_fix, 1);
            return;
    }
}

void export_init(App& app, std::span<graph::Node* const> nodes, bool apply_loop_fix, bool check_overwrite,
                 double start_time) {
    // Picks the overload that takes the session, not this function again.
    const Export_Report r = export_init(export_session(app), nodes, apply_loop_fix, check_overwrite, start_time);
    if (r.status == Export_Status::Confirm_Overwrite) {
        pending_export = pending(nodes, apply_loop_fix, start_time);
        overwrite_continuation = export_init_after_overwrite;
    } else if (r.status == Export_Status::Confirm_Loop_Fix) {
        // The flag stored here is not read: `export_init_on_loop_dialog` passes true itself.
        pending_export = pending(nodes, false, start_time);
    }
    show_export_report(app, r, export_init_on_loop_dialog);
}

void export_init_thumbnail(App& app, nodes::Node_Render& node, int64_t row_index, bool apply_loop_fix,
                           double start_time) {
    // `run_frame` returns before it steps the project while the home screen is shown, so the
    // capture needs it closed.
    app.editor.show_home_screen = false;
    const Export_Report r = export_init_thumbnail(export_session(app), node, row_index, apply_loop_fix, start_time);
    if (r.status == Export_Status::Confirm_Loop_Fix) pending_thumbnail = {node.id, row_index, start_time};
    show_export_report(app, r, thumbnail_on_loop_dialog);
}

void export_resume_start(App& app) {
    std::vector<graph::Node*> nodes;
    Export_Session& session = export_session(app);
    if (!export_start_ready(session, nodes)) return;
    // Copied out of the session's state, which the start below works on. Reading `waiting_start`
    // relies on `export_start_ready` having returned true.
    const Export_Start_Request request = *session.state.waiting_start;
    export_init(app, nodes, request.apply_loop_fix, request.check_overwrite, export_clock(app));
}

void export_update(App& app) { show_export_report(app, export_update(export_session(app), export_clock(app))); }

void export_cancel(App& app) { export_cancel(export_session(app)); }

void export_stop(App& app, std::string_view why) { export_stop(export_session(app), why); }

bool export_holds_graph(const App& app) {
    return app.export_session.state.running || app.export_session.variations.running;
}

void stop_exports(App& app, std::string_view why) {
    if (app.export_session.state.running) export_stop(app, why);
    if (app.export_session.variations.running) {
        qts::log_info("The variation series ends at variation {} of {} ({}); the project's graph is as before it",
                      std::max<int64_t>(app.export_session.variations.index, 0) + 1,
                      app.export_session.variation_config.total_variations, why);
        variation_cancel(app.export_session.variations);
    }
}

bool export_check_overwrite(App& app, std::span<graph::Node* const> nodes, void (*continuation)(App& app)) {
    // On true the caller goes on by itself; `continuation` is kept only when the question is
    // asked.
    if (!export_would_overwrite(export_session(app), nodes)) return true;
    overwrite_continuation = continuation;
    show_export_report(app, export_overwrite_question());
    return false;
}

void forget_export_questions() {
    // Clears the ids as well, since a node of the next project could carry the same one.
    overwrite_continuation = nullptr;
    pending_export = {};
    pending_thumbnail = {};
}

std::optional<Command_Line_Exit> commandline_export(App& app, std::span<const std::string_view> args) {
    const Command_Line_Step step = commandline_export_step(export_session(app), args, export_clock(app));
    if (step.dismiss_dialogs) dialog_dismiss_logged(app);
    return step.exit;
}

void print_message_line(std::FILE* to, std::string_view message) {
    const std::string line = qts::printable_lines(message) + '\n';
    std::fwrite(line.data(), 1, line.size(), to);
    // Flushed here because `end_command_line_run` leaves through `std::_Exit`, which need not
    // flush the standard streams.
    std::fflush(to);
}

void end_command_line_run(App& app, int status, std::string_view message) {
    // Teardown waits for the image and volume writes still in flight.
    if (app.export_session.state.running) export_cancel(app);
    // A post-export command still running when the run ends early is
    // stopped, and its end logged, rather than left writing into a closed pipe.
    if (const std::shared_ptr<Post_Export_Command> command = app.export_session.state.post_export_command) {
        stop_post_export_command(*command);
        // Waits in steps of 10 ms, 200 at most, so about 2 seconds, then goes on even if the
        // command is not done. The shared pointer held here keeps it alive meanwhile.
        for (int i = 0; i < 200 && !command->done.load(); ++i) ::usleep(10'000);
    }
    if (!message.empty()) {
        if (status == exit_export_done) qts::log_info("{}", message);
        else qts::log_error("{}", message);
        print_message_line(status == exit_export_done ? stdout : stderr, message);
    }
    // After the last message, since `std::_Exit` runs no destructors or exit handlers that could
    // still finish the log.
    if (app.services.logs.status.load() == qlf::Status::RUNNING) qlf::fini(app.services.logs);
    std::_Exit(status);
}

}  // namespace pyrelith
