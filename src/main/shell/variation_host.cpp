#include "main/shell/variation_host.hpp"

#include "graph/context.hpp"
#include "main/export/export.hpp"
#include "main/shell/export_host.hpp"
#include "main/export/variation.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/project/version.hpp"
#include "main/shell/app.hpp"
#include "main/shell/project_ops.hpp"
#include "qts/qts.hpp"
#include "qui/sdl/step.hpp"
#include "serialize/reader.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace pyrelith {

namespace {

constexpr int max_variable_passes = 8;

App& app_of(Variation_Exporter& v) { return *static_cast<App*>(v.host_data); }

// The overwrite warning's "Overwrite": the whole series starts again, and
// none of its exports asks again.
void confirm_overwrite_and_restart(App& app) {
    app.export_session.confirmed_overwrite = true;
    variation_start(app.export_session.variations);
}

bool start_export(Variation_Exporter& v, std::span<graph::Node* const> nodes) {
    App& app = app_of(v);
    if (app.preferences.export_warn_on_overwrite && !app.export_session.confirmed_overwrite &&
        !export_check_overwrite(app, nodes, confirm_overwrite_and_restart))
        return false;
    const double now = app.gpu.window_ctx && app.gpu.window_ctx->ui ? app.gpu.window_ctx->ui->current_time : 0;
    export_init(app, nodes, false, false, now);
    // A start waiting for Import nodes begins on its own.
    return app.export_session.state.running || app.export_session.state.waiting_start;
}

bool export_idle(Variation_Exporter& v) {
    const Export_State& state = app_of(v).export_session.state;
    return !state.running && !state.waiting_start;
}

graph::Graph_Context* current_graph(Variation_Exporter& v) {
    App& app = app_of(v);
    return app.session.project ? app.session.project->graph.get() : nullptr;
}

void graph_from_bytes(Variation_Exporter& v, std::span<const uint8_t> bytes) {
    App& app = app_of(v);
    // The step walks the graph: it is replaced once the step is over.
    if (inside_step(app)) {
        queue_after_step(app, [&v, copy = std::vector<uint8_t>(bytes.begin(), bytes.end())](App&) {
            graph_from_bytes(v, copy);
        });
        return;
    }
    if (!app.session.project || !app.session.project->graph || !app.session.project->graph->registry) return;
    // An export still running holds nodes of the graph freed here.
    if (app.export_session.state.running) export_stop(app, "the variation series ended");
    serialize::Read_Result read = serialize::read_graph_context_from_bytes(bytes, *app.session.project->graph->registry);
    // A snapshot that cannot be read leaves the graph as it is rather than none.
    if (!read.context) {
        qts::log_error("The graph could not be restored after the variation export");
        return;
    }
    const uint64_t active_node_id = app.session.project->graph->active_node_id;
    graph::delete_context(*app.session.project->graph);
    app.session.project->graph = std::move(read.context);
    app.session.project->graph->active_node_id = active_node_id;
    graph_replaced(app);
}

bool save_project_copy(Variation_Exporter& v, std::string_view path) {
    App& app = app_of(v);
    if (!app.session.project) return false;
    const std::map<std::string, std::string> vars = get_global_and_user_variables(
        app.preferences.user_variables, app.session.project->path, v.index, version_text, std::time(nullptr), app.services.files);
    const std::string expanded = replace_variables(path, vars);
    // The copy's folder and name come from the project file: they may name
    // only a file on the native file system, with no ".." or control character.
    const std::optional<std::string> native = confined_data_path(app.services.files, expanded);
    if (!native) {
        qts::log_error("Refused project copy path {}", qts::quoted(expanded));
        return false;
    }
    const std::filesystem::path folder = std::filesystem::path(*native).parent_path();
    qts::log_info("Saving the variation's project copy in {}", qts::quoted(folder.string()));
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The copy is this variation's project: its drawn values, not the user's.
    Project_Context ctx = project_context(app);
    ctx.user_graph_image = {};
    return dump_project(ctx, *app.session.project, *native);
}

void reset_overwrite_confirmation(Variation_Exporter& v) { app_of(v).export_session.confirmed_overwrite = false; }

}  // namespace

std::string replace_variables(std::string_view path, const std::map<std::string, std::string>& variables) {
    std::string text(path);
    for (int pass = 0; pass < max_variable_passes; ++pass) {
        bool replaced = false;
        for (const auto& [key, value] : variables) {
            if (key.empty()) continue;
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
                text.replace(at, key.size(), value);
                replaced = true;
            }
        }
        if (!replaced) break;
    }
    return text;
}

void end_variation_series(App& app) {
    if (!app.export_session.variations.running) return;
    if (inside_step(app)) {
        run_outside_step(app, end_variation_series);
        return;
    }
    // The export lets go of the series' nodes before the graph they are in
    // goes; both say in the log where they ended.
    stop_exports(app, "quit");
}

void install_variation_host(App& app) {
    Variation_Exporter& v = app.export_session.variations;
    v.config = &app.export_session.variation_config;
    v.host_data = &app;
    v.project_extension = "pyrel";
    v.host = {start_export, export_idle, current_graph, graph_from_bytes, save_project_copy,
              reset_overwrite_confirmation};
}

}  // namespace pyrelith
