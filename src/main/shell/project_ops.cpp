#include "main/shell/project_ops.hpp"

#include "graph/context.hpp"
#include "graph/links.hpp"
#include "graph/modulation.hpp"
#include "main/example/example_graph.hpp"
#include "main/project/preferences.hpp"
#include "main/project/text_owners.hpp"
#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/frame.hpp"
#include "main/shell/frame_loop.hpp"
#include "main/shell/start_project.hpp"
#include "main/shell/updater.hpp"
#include "main/shell/variation_host.hpp"
#include "main/shell/x_connection.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"
#include "qio/dialog.hpp"
#include "qio/process.hpp"
#include "qse/fatal.hpp"
#include "qse/qse.hpp"
#include "qui/sdl/step.hpp"
#include "qui/shortcuts.hpp"
#include "qui/widgets/text_edit.hpp"
#include "serialize/writer.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pyrelith {

namespace {

const qio::File_Filter project_filter[] = {{"Project Files", {"pyrel"}}};

constexpr std::string_view unsaved_title = "Save Project";
constexpr std::string_view unsaved_message = "The current project has unsaved changes.";

void unimport_asset(void* asset) { pyrelith_simulator::asset_unimport(static_cast<pyrelith_simulator::Asset*>(asset)); }

// Start folder and default name of the project dialogs.
std::pair<std::string, std::string> dialog_start(App& app) {
    const std::string path = app.session.project ? app.session.project->path : std::string();
    if (path.empty())
        return {dialog_start_directory(app.preferences.last_directories, Last_Directory_Type::Project), {}};
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {{}, path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

void set_project_directory(App& app, std::string_view path) {
    set_last_directory(app.preferences.last_directories, Last_Directory_Type::Project, path, app.services.files);
}

void open_stored_path_action(App& app) {
    const std::string path = app.session.deferred_open_path;
    open_project_internal(app, path);
}

void open_stored_path_untitled_action(App& app) {
    const std::string path = app.session.deferred_open_path;
    open_project_internal(app, path, true);
}

void open_chosen_project_action(App& app) {
    if (std::optional<std::string> path = select_pyrelith_project_to_open(app)) open_project_internal(app, *path);
}

void update_action(App& app) { update_answer(app, 0); }

void start_stored_tour_action(App& app) {
    new_project_internal(app, true);
    app.editor.show_guided_tours = false;
    app.editor.show_home_screen = false;
    qui_onboarding::start(app.editor.tour, app.editor.deferred_tour);
}

}  // namespace

namespace {

void restart_simulation(App& app, pyrelith_simulator::Simulation_Request request) {
    Project* project = app.session.project.get();
    if (!project) return;
    project->play_position = 0;
    graph::update_graph(*project->graph, 0.0);
    app.session.simulation_request = request;
}

}  // namespace

void request_simulation_reset(App& app) { restart_simulation(app, pyrelith_simulator::Simulation_Request::Reset); }

void request_simulation_hard_reset(App& app) {
    restart_simulation(app, pyrelith_simulator::Simulation_Request::Hard_Reset);
}

void request_simulation_step_once(App& app) {
    Project* project = app.session.project.get();
    if (!project) return;
    const double now = simulation_time(app);
    // The project steps only while playing: played for this one step.
    project->playing = true;
    step_project(*project, app.preferences.sync_timeline_to_sim, playing_step_time(*project->graph, now));
    app.session.simulation_request = pyrelith_simulator::Simulation_Request::Step_Once;
    project->playing = false;
}

double simulation_time(const App& app) {
    return app.gpu.simulator ? app.gpu.simulator->sim_ctx.simulation_time : 0.0;
}

bool inside_step(const App& app) {
    if (app.export_session.state.stepping) return true;
    const qui_sdl::Context* window = app.gpu.window_ctx;
    return window && window->ui && window->ui->nested_frame;
}

void run_outside_step(App& app, std::function<void(App&)> operation) {
    if (!operation) return;
    if (inside_step(app)) {
        queue_after_step(app, std::move(operation));
        return;
    }
    operation(app);
}

void queue_after_step(App& app, std::function<void(App&)> operation) {
    if (operation) app.session.outside_step_queue.push_back(std::move(operation));
}

void run_outside_step_queue(App& app) {
    if (inside_step(app)) return;
    // An operation may queue more (a dialog answer asking again): taken in
    // turn. Each is taken off the queue before it runs, so none runs twice
    // even when one of them ends up here again.
    std::vector<std::function<void(App&)>>& queue = app.session.outside_step_queue;
    while (!queue.empty()) {
        std::function<void(App&)> op = std::move(queue.front());
        queue.erase(queue.begin());
        commit_pending_edit(app);
        op(app);
    }
}

bool commit_pending_edit(App& app) {
    Project* project = app.session.project.get();
    if (!project || !project->graph || !live_graph_is_users(app)) return false;
    if (!undo_commit(project->undo, *project->graph, undo_project_values(*project))) return false;
    if (app.gpu.window_ctx && app.gpu.window_ctx->ui) project->undo.last_commit_time = app.gpu.window_ctx->ui->current_time;
    return true;
}

void replace_project(App& app, std::unique_ptr<Project> project) {
    // The step holds pointers into the open project's graph: freeing it
    // there would leave the step reading freed memory.
    if (inside_step(app)) qse::fatal("The project was replaced inside the simulation step");
    // An export and a variation series hold nodes of the graph freed here:
    // they end first (the series' snapshot is that project's graph, which no
    // write of the next one may take). A start waiting for Import nodes
    // names the old project, whose address the new one may take.
    stop_exports(app, "its project was closed");
    if (app.export_session.state.waiting_start) {
        qts::log_warn("The export that waited for Import nodes is dropped: its project was closed");
        app.export_session.state.waiting_start.reset();
    }
    // A question about the old project (an export's overwrite, a save's
    // file, an edit to confirm) would act on the next one: it closes
    // unanswered, with what its answer would have started.
    close_project_questions(app);
    forget_export_questions();
    app.session.deferred_action = nullptr;
    app.session.action_after_save = nullptr;
    app.session.protected_save = {};
    app.session.overwrite_protected.clear();
    if (app.session.project) delete_project(app.session.project);
    app.session.project = std::move(project);
    // Nothing of the new project is simulated yet: the timeline must not
    // mark the old project's simulation time, which stays until the new
    // graph can simulate and resets it.
    if (app.gpu.simulator) app.gpu.simulator->sim_ctx.simulation_time = 0;
    graph_replaced(app);
}

void graph_replaced(App& app) {
    if (app.session.project) bump_graph_generation(*app.session.project);
    track_project_text_boxes(app);
}

void track_project_text_boxes(App& app) {
    if (!app.gpu.window_ctx || !app.gpu.window_ctx->ui) return;
    qui::Context& ui = *app.gpu.window_ctx->ui;
    const uint64_t current = app.session.project ? app.session.project->graph_generation : 0;
    qui::text_edit_release_owned(ui, current);
    ui.text_owner = {.scope = current};
    // An edit of a project string whose box went away finds the string by
    // its owner's name in the project open then, or is dropped.
    ui.write_owned_text = [](void* udata, const qui::Text_Owner& owner, std::string_view text) {
        App& a = *static_cast<App*>(udata);
        return a.session.project && write_project_text(*a.session.project, owner, text);
    };
    ui.write_owned_text_udata = &app;
}

Project_Context project_context(App& app) {
    Project_Context ctx;
    ctx.registry = &app.services.registry;
    ctx.files = &app.services.files;
    ctx.assets = &app.services.assets;
    ctx.variation_export_config = &app.export_session.variation_config;
    ctx.play_on_load = app.preferences.play_on_load;
    ctx.max_undo_history = app.preferences.max_undo_history;
    if (app.gpu.simulator) ctx.asset_unimport = unimport_asset;
    ctx.user_graph_image = variation_user_graph(app.export_session.variations);
    ctx.user_graph_project = app.session.project.get();
    return ctx;
}

bool live_graph_is_users(const App& app) { return variation_user_graph(app.export_session.variations).empty(); }

int64_t new_project_grid(std::string_view gl_renderer) {
    std::string lower(gl_renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (const std::string_view software : {"llvmpipe", "softpipe", "swrast", "swiftshader", "software"})
        if (lower.find(software) != std::string::npos) return new_project_grid_software;
    return new_project_grid_gpu;
}

std::span<const uint8_t> builtin_template(App& app) {
    if (app.session.template_image.empty()) app.session.template_image = builtin_template_image(app);
    return app.session.template_image;
}

std::vector<uint8_t> builtin_template_image(App& app) {
    auto g = std::make_unique<graph::Graph_Context>(&app.services.registry);
    // The bundled example's scene: a sphere feeding an emitter in a 12.8 m
    // box, shaded and lit by a sun under a sky, over a ground, seen by a
    // camera that the Render node renders, with its volume going to a VDB
    // Export node. Both exports write below the user's documents as they
    // stand. The guided tours point at the Scene, Simulation, Shading, Ground
    // and Render nodes: they are all here.
    example::Graph_Builder builder{app.services.registry, *g};
    example::Example_Size size;
    size.grid = new_project_grid(app.gpu.gl_renderer);
    size.frames = 48;
    size.stride = 2;
    const example::Example_Nodes nodes = example::build_example_graph(builder, size);
    if (!builder.ok) qts::log_error("The new project's scene is incomplete");
    // Closer together than the example, as the data flows (left to right,
    // lights and ground below): the view centred on the nodes shows the
    // Simulation and Ground nodes, at which the Basic Overview tour points,
    // in the graph section of a window of 1280 x 800 and up.
    static constexpr std::pair<std::string_view, std::array<double, 2>> places[] = {
        {"Node_Shape_Primitive", {-240, 0}}, {"Node_Emitter", {0, 0}},           {"Node_Simulation", {240, 0}},
        {"Node_Volume", {480, 0}},           {"Node_Scene", {720, 0}},           {"Node_Render", {960, 0}},
        {"Node_Light_Directional", {0, 160}}, {"Node_Shading", {240, 160}},     {"Node_Ground", {480, 160}},
        {"Node_Camera", {720, 160}},         {"Node_Skybox", {240, 300}},       {"Node_Export_VDB", {480, 300}},
    };
    for (graph::Node* n : g->nodes)
        for (const auto& [type, at] : places)
            if (n->info && app.services.registry.node_traits.at(n->info->type).name == type) n->pos = at;
    std::string folder = user_documents_directory(app.services.files.environment);
    folder = folder.empty() ? std::string("$(projectdir)/$(project)") : folder + "/Pyrelith/$(project)";
    nodes.render->directory = folder + "/images";
    nodes.render->filename = "$(project)_#####";
    nodes.vdb->directory = folder + "/volumes";
    nodes.vdb->filename = "$(project)_#####";
    // A whole project file, metadata included, so that loading it is no
    // upgrade of an older file.
    const Project_Context ctx = project_context(app);
    std::unique_ptr<Project> project = new_project_with_graph(ctx, std::move(g));
    std::optional<std::vector<uint8_t>> image = serialize_project_to_bytes(ctx, *project);
    return image ? std::move(*image) : std::vector<uint8_t>{};
}

// ---------------------------------------------------------------- new

void new_project_internal(App& app, bool use_template) {
    // The new project's variation settings replace the open project's only
    // once that one is closed: a series running on it ends with its own.
    Variation_Export_Config variations;
    Project_Context ctx = project_context(app);
    ctx.variation_export_config = &variations;
    std::unique_ptr<Project> project;
    if (!app.preferences.template_project.empty()) {
        project = load_project_from_file(ctx, app.preferences.template_project).project;
        if (!project)
            show_dialog(app, "Template Project", "The template project could not be loaded.",
                        "The template project path can be changed in the preferences.", "popup_error", {"Okay"},
                        nullptr);
    }
    if (!project && use_template) {
        project = load_project_from_bytes(ctx, builtin_template(app)).project;
    }
    if (!project) {
        project = new_project_with_graph(ctx, std::make_unique<graph::Graph_Context>(&app.services.registry));
        // The empty graph is where the history starts, as a loaded file's
        // graph is: the first commit after it is an edit, not the start.
        undo_commit(project->undo, *project->graph, undo_project_values(*project));
        project->clean_state = project->undo.state;
    }
    replace_project(app, std::move(project));
    app.export_session.variation_config = std::move(variations);
    post_project_init(app);
}

void post_project_init(App& app) {
    app.session.last_autosave_time = app.loop.clock.now();
    app.editor.show_home_screen = false;
    app.editor.fit_graph_view = true;
    if (app.session.project && app.session.project->settings.show_notes_on_open) app.preferences.open_window = "Project Notes";
    if (app.gpu.window_ctx && app.gpu.window_ctx->ui) {
        // Input before the project was there (the click that opened it) is
        // no edit of it.
        if (app.session.project) app.session.project->undo.last_commit_time = app.gpu.window_ctx->ui->current_time;
        qui::perform_shortcut(*app.gpu.window_ctx->ui, "center-graph");
        qui::perform_shortcut(*app.gpu.window_ctx->ui, "hard-reset");
    }
}

void keep_held_values_unedited(App& app) {
    Project* project = app.session.project.get();
    if (!project || !project->graph || has_unsaved_changes(*project) || !live_graph_is_users(app)) return;
    const qui::Context* ui = app.gpu.window_ctx ? app.gpu.window_ctx->ui : nullptr;
    // Input since the snapshot may be an edit not committed yet: it must
    // not become part of the clean state.
    if (ui && ui->io.last_input_time > project->undo.last_commit_time) return;
    undo_rebase(project->undo, *project->graph, undo_project_values(*project));
}

// ---------------------------------------------------------------- open

void ask_end_inside_step(App& app) {
    commit_pending_edit(app);
    if (!app.session.project || !has_unsaved_changes(*app.session.project)) app.loop.end_asked = true;
}

void run_or_ask_to_save(App& app, Deferred_Action action, bool ends_run) {
    if (inside_step(app)) {
        run_outside_step(app, [action, ends_run](App& a) { run_or_ask_to_save(a, action, ends_run); });
        return;
    }
    commit_pending_edit(app);
    if (!app.session.project || !has_unsaved_changes(*app.session.project)) {
        action(app);
        return;
    }
    // Asked again while the prompt is up (a second close, Ctrl+Q): the prompt
    // stays as it is and its answer runs the latest operation.
    const bool asking = dialog_open(app) && app.editor.dialog_answer == try_close_project_on_answer;
    app.session.deferred_action = action;
    app.session.deferred_ends_run = ends_run;
    if (asking) return;
    show_dialog(app, unsaved_title, unsaved_message, "", "popup_warning", {"Save", "Cancel", "Don't Save"},
                try_close_project_on_answer, 1);
}

bool open_project(App& app, std::string_view path, bool as_untitled) {
    if (inside_step(app)) {
        run_outside_step(app, [p = std::string(path), as_untitled](App& a) { open_project(a, p, as_untitled); });
        return false;
    }
    commit_pending_edit(app);
    const bool unsaved = app.session.project && has_unsaved_changes(*app.session.project);
    if (!path.empty()) {
        app.session.deferred_open_path = std::string(path);
        if (!unsaved) return open_project_internal(app, path, as_untitled);
        run_or_ask_to_save(app, as_untitled ? open_stored_path_untitled_action : open_stored_path_action);
        return false;
    }
    if (!unsaved) {
        std::optional<std::string> chosen = select_pyrelith_project_to_open(app);
        return chosen && open_project_internal(app, *chosen);
    }
    run_or_ask_to_save(app, open_chosen_project_action);
    return false;
}

bool file_dialog_ready(App& app) {
    if (qio::file_dialog_can_show(app.services.files)) return true;
    show_error_dialog(app, "No File Dialog", "No file dialog can be shown",
                      "Pyrelith chooses files with zenity, kdialog, yad or the GTK 3 library, and none of them is "
                      "installed. Install one of them (for example the package \"libgtk-3-0\" or \"zenity\") and "
                      "start Pyrelith again.");
    return false;
}

qio::Dialog_Hooks chooser_hooks(App& app) {
    qio::Dialog_Hooks hooks;
    hooks.before_show = [](void* user) { bring_recovery_up_to_date(*static_cast<App*>(user)); };
    hooks.abandon = [](void*) { return end_signal() != 0 || x_window_lost(); };
    hooks.user = &app;
    return hooks;
}

std::optional<std::string> select_pyrelith_project_to_open(App& app) {
    if (!file_dialog_ready(app)) return std::nullopt;
    const auto [dir, name] = dialog_start(app);
    return qio::open_file_dialog(app.services.files, "Open Pyrelith Project", dir, name, project_filter);
}

std::string_view load_error_text(serialize::Reader_Error error) {
    using E = serialize::Reader_Error;
    switch (error) {
    case E::None: return "The project loaded.";
    case E::Invalid_Path: return "The file could not be found or read.";
    case E::Short_Read: return "The file ends too early: it is incomplete or damaged.";
    case E::Invalid_Header: return "The file is not a Pyrelith project.";
    case E::Hash_Corruption: return "The file is damaged: its contents do not match their checksum.";
    case E::Old_Format: return "The project was made with an earlier, incompatible version of Pyrelith.";
    case E::Unknown_Type: return "The project holds a kind of data this version of Pyrelith does not know.";
    case E::Invalid_Data: return "The project holds values this version of Pyrelith cannot read.";
    }
    return "The file could not be read.";
}

std::string load_failure_text(App& app, std::string_view path, serialize::Reader_Error error) {
    // A path that names no file is never opened (a pipe would wait, a device
    // never end): said as what it is. A file of no bytes is said empty, not
    // damaged.
    if (error == serialize::Reader_Error::Invalid_Path) {
        if (const std::string_view kind = qio::not_a_file(app.services.files, path); !kind.empty())
            return fmt::format("It is {}, not a file.", kind);
    } else if (const std::optional<File_Stamp> stamp = file_stamp(app.services.files, path);
               stamp && stamp->size == 0) {
        return "The file is empty.";
    } else if (error == serialize::Reader_Error::Invalid_Header) {
        // A project file's own beginning with a header that does not agree
        // with what follows: damaged, not someone else's file.
        const std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(app.services.files, path);
        if (bytes && bytes->size() >= serialize::image_magic.size() &&
            std::equal(serialize::image_magic.begin(), serialize::image_magic.end(), bytes->begin()))
            return "The file is damaged: its header does not agree with its contents.";
    }
    return std::string(load_error_text(error));
}

namespace {

enum class Open_As : uint8_t {
    Own_File,  // the file becomes the save target, unless it is in the program's folder
    Untitled,  // a copy without a path
    Export,    // the file as itself wherever it is: a command-line export only reads it
};

bool open_project_file(App& app, std::string_view path, Open_As as) {
    std::string issues;
    // Taken before the read: a change made while it runs makes a later save ask.
    const std::optional<File_Stamp> stamp = file_stamp(app.services.files, path);
    // Read aside: the open project (and a series running on it) keeps its
    // variation settings until the new one has replaced it, and for good
    // when the file is refused.
    Variation_Export_Config variations;
    Project_Context ctx = project_context(app);
    ctx.variation_export_config = &variations;
    Load_Result loaded = load_project_from_file(ctx, path, &issues);
    if (loaded.error != serialize::Reader_Error::None || !loaded.project) {
        const std::string_view error = qse::enum_name(loaded.error);
        qts::log_info("Failed to load project {} -- {}", qts::printable_text(path), error);
        if (loaded.error == serialize::Reader_Error::Old_Format) {
            app.session.old_path_was_valid = native_path_exists(app.preferences.old_pyrelith_path);
            app.session.old_format_filename = std::string(path);
            const bool valid = app.session.old_path_was_valid;
            show_dialog(app, "Project Load Error",
                        "The project was made with an earlier version of Pyrelith and is incompatible with the "
                        "current version.",
                        valid ? "Click the Launch button below to open the project in the old version of Pyrelith."
                              : "Click the Browse button below to find the executable for the old version of "
                                "Pyrelith to open the project with.",
                        "popup_error", {"Dismiss", valid ? "Launch" : "Browse"}, project_load_error_answer, 0);
            // About the file that did not open, not the project that stays.
            mark_dialog_about_application(app);
        } else {
            show_dialog(app, "Project Load Error", "Unable to load the project",
                        fmt::format("The project {} was unable to load.\n\n{}", qts::quoted(path),
                                    load_failure_text(app, path, loaded.error)),
                        "popup_error", {"Okay"}, nullptr);
        }
        return false;
    }
    if (!issues.empty())
        show_dialog(app, "Issues when loading project", "The project was loaded but some issues were encountered",
                    issues, "popup_warning", {"Continue"}, nullptr);
    if (as == Open_As::Untitled || (as == Open_As::Own_File && in_program_folder(app.services.files, path))) {
        // A copy of the file: no path, so the file never becomes the save
        // target, and no recent-list entry that would open it as itself.
        replace_project(app, std::move(loaded.project));
        app.export_session.variation_config = std::move(variations);
        app.session.project->path.clear();
        qts::log_info("Opened {} as a new project", qts::printable_text(path));
        post_project_init(app);
        return true;
    }
    set_project_directory(app, path);
    replace_project(app, std::move(loaded.project));
    app.export_session.variation_config = std::move(variations);
    std::optional<std::string> absolute = qio::path_absname(app.services.files, path);
    app.session.project->path = absolute ? *absolute : std::string(path);
    app.session.project->file_stamp = stamp;
    update_recent_projects(app.preferences.recent_projects, app.session.project->path, app.services.files);
    qts::log_info("Opened project {}", qts::printable_text(app.session.project->path));
    post_project_init(app);
    return true;
}

}  // namespace

bool open_project_internal(App& app, std::string_view path, bool as_untitled) {
    return open_project_file(app, path, as_untitled ? Open_As::Untitled : Open_As::Own_File);
}

bool open_project_to_export(App& app, std::string_view path) { return open_project_file(app, path, Open_As::Export); }

// ---------------------------------------------------------------- save

namespace {

// "Cancel" is first: Return and Escape both answer with it.
void ask_before_replacing_protected_file(App& app, const std::string& path, bool set_as_current) {
    qts::log_info("{} is write-protected; asking before saving over it", qts::printable_text(path));
    app.session.protected_save = {path, set_as_current, app.session.project->settings.read_only};
    const uint32_t user = uint32_t(::geteuid());
    show_dialog(app, "Write-Protected File", "The project file is write-protected.",
                protected_file_text(path, file_owner(app.services.files, path).value_or(user), user),
                "popup_file_warning", {"Cancel", "Save As", "Overwrite"}, save_over_protected_file_answer, 0);
}

// A question about the file a save asked meanwhile (its answer saves).
bool save_question_open(const App& app) {
    return dialog_open(app) && (app.editor.dialog_answer == save_over_changed_file_answer ||
                                app.editor.dialog_answer == save_over_protected_file_answer);
}

}  // namespace

bool save_project(App& app) {
    if (!app.session.project) return false;
    if (app.session.project->settings.read_only) {
        show_dialog(app, "Save Project", "This project was set to read-only to prevent accidental overwrite",
                    "Click \"Save Copy\" below to make a copy of the project which can be saved to normally",
                    "popup_file_warning", {"Save Copy", "Dismiss"}, save_project_on_read_only_answer, 1);
        return false;
    }
    const Project& project = *app.session.project;
    const std::string& path = project.path;
    if (path.empty() || in_program_folder(app.services.files, path)) return save_as_project(app, false, true);
    // Another window on the same file saved meanwhile: replacing its work
    // silently would lose it.
    const std::optional<File_Stamp> now = file_stamp(app.services.files, path);
    if (project.file_stamp && now && *now != *project.file_stamp) {
        qts::log_info("{} changed on disk since this project was opened or saved; asking before saving over it",
                      qts::printable_text(path));
        show_dialog(app, "File Changed On Disk", "The project file was changed by another program.",
                    fmt::format("{} changed after this project was opened or last saved, perhaps in another "
                                "Pyrelith window. Overwriting replaces those changes with this project.",
                                qts::quoted(path)),
                    "popup_file_warning", {"Save As", "Overwrite", "Cancel"}, save_over_changed_file_answer, 2);
        return false;
    }
    return save_project_as(app, path, true);
}

bool save_as_project(App& app, bool read_only, bool set_as_current) {
    if (!app.session.project) return false;
    if (!file_dialog_ready(app)) return false;
    app.session.project->settings.read_only = read_only;
    const auto [dir, name] = dialog_start(app);
    const std::optional<std::string> path =
        qio::save_file_dialog(app.services.files, "Save Project File", dir, name, project_filter);
    const bool ok = path && save_project_as(app, *path, set_as_current);
    app.session.project->settings.read_only = false;
    return ok;
}

bool in_program_folder(qio::Context& files, std::string_view path) {
    const std::optional<std::string> root = absolute_path(files, "exe://");
    const std::optional<std::string> target = absolute_path(files, path);
    if (!root || !target || root->empty() || *root == "/") return false;
    return target->starts_with(root->back() == '/' ? *root : *root + "/");
}

bool save_project_as(App& app, std::string_view target, bool set_as_current) {
    // The file takes the graph as it is: so must the history, or the edit
    // committed later would mark the saved project as changed.
    if (set_as_current) commit_pending_edit(app);
    Project& project = *app.session.project;
    // Saving replaces the project's path, which `target` may view (Save over
    // the project's own file): keep a copy for the recent list and messages.
    const std::string path(target);
    if (in_program_folder(app.services.files, path)) {
        show_dialog(app, "Could not save project", "Could not save project",
                    fmt::format("{} is in the program's folder, which holds the files Pyrelith comes with. Save "
                                "the project in another folder.",
                                qts::quoted(path)),
                    "popup_error", {"Okay"}, nullptr);
        return false;
    }
    // A file the user protected is replaced only once they said so, for
    // this one write: every later save asks again.
    const bool confirmed = std::exchange(app.session.overwrite_protected, std::string()) == path;
    if (!confirmed && write_protected(app.services.files, path)) {
        ask_before_replacing_protected_file(app, path, set_as_current);
        return false;
    }
    int error = 0;
    const bool ok = save_project_internal(project_context(app), project, path, set_as_current, &error);
    if (!set_as_current) return ok;
    if (!ok) {
        show_dialog(app, "Could not save project", "Could not save project", save_failure_text(path, error),
                    "popup_error", {"Okay"}, nullptr);
        return false;
    }
    project.file_stamp = file_stamp(app.services.files, project.path);
    update_recent_projects(app.preferences.recent_projects, path, app.services.files);
    set_project_directory(app, project.path);
    return true;
}

std::string protected_file_text(std::string_view path, uint32_t owner, uint32_t user) {
    const std::string file = qts::quoted(path);
    // A save writes a new file and renames it over the old one, with the old
    // one's permissions: the user's own file stays as protected as it was,
    // while another user's becomes the user's.
    if (owner == user)
        return fmt::format("{} is write-protected: its permissions keep it from being changed. Overwriting replaces "
                           "it with this project and keeps its permissions, so it stays write-protected.",
                           file);
    std::string name = fmt::format("user {}", owner);
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        found->pw_name[0] != '\0')
        name = qts::printable_text(found->pw_name);
    return fmt::format("{} belongs to another user ({}), and its permissions keep you from changing it. "
                       "Overwriting puts a new file with this project in its place: the file then belongs to you, "
                       "and {} no longer owns it.",
                       file, name, name);
}

std::string save_failure_text(std::string_view path, int error) {
    const std::string where = fmt::format("The project was unable to save to '{}'", qts::printable_text(path));
    if (error == 0) return where + ".";
    return fmt::format("{}: {}.", where, std::generic_category().message(error));
}

bool native_path_exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string increment_filename(std::string_view path, bool (*exists)(const std::string& path)) {
    // The number and the extension are the file's own: a folder's name is
    // never counted up, and a name starting with its only dot (".scene") has
    // no extension.
    const size_t slash = path.rfind('/');
    const size_t name = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    const size_t e = dot == std::string_view::npos || dot <= name ? path.size() : dot;
    const std::string_view extension = path.substr(e);
    size_t d = e;
    while (d > name && path[d - 1] >= '0' && path[d - 1] <= '9') --d;
    std::string candidate;
    if (d == e) {
        for (int64_t n = 2;; ++n) {
            candidate = fmt::format("{}_{}{}", path.substr(0, e), n, extension);
            if (!exists(candidate)) return candidate;
        }
    }
    // Counted up as decimal text, whatever its length: a zero-padded number
    // keeps its width until every digit is 9, then gains a digit.
    std::string number(path.substr(d, e - d));
    for (;;) {
        size_t i = number.size();
        while (i > 0 && number[i - 1] == '9') number[--i] = '0';
        if (i == 0)
            number.insert(number.begin(), '1');
        else
            ++number[i - 1];
        candidate = fmt::format("{}{}{}", path.substr(0, d), number, extension);
        if (!exists(candidate)) return candidate;
    }
}

void increment_and_save_project(App& app) {
    if (!app.session.project) return;
    if (app.session.project->path.empty()) {
        save_as_project(app, false, true);
        return;
    }
    // The numbered file is made empty and exclusively first, so a file that
    // appeared after the existence test (another instance, a sync tool) is
    // never overwritten: its name just counts as taken.
    std::string base = app.session.project->path;
    int reason = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = increment_filename(base, native_path_exists);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            reason = errno;
            if (reason != EEXIST) break;
            base = candidate;
            continue;
        }
        ::close(fd);
        if (!save_project_as(app, candidate, true)) ::unlink(candidate.c_str());
        return;
    }
    show_dialog(app, "Could not save project", "Could not save project",
                save_failure_text(increment_filename(base, native_path_exists), reason), "popup_error", {"Okay"},
                nullptr);
}

void onboarding_start(App& app, const qui_onboarding::Sequence& tour) {
    if (inside_step(app)) {
        run_outside_step(app, [tour](App& a) { onboarding_start(a, tour); });
        return;
    }
    if (app.gpu.window_ctx && app.gpu.window_ctx->ui) {
        qui::Context& ui = *app.gpu.window_ctx->ui;
        for (auto& [id, window] : ui.window_state)
            if (window && window->last_update_frame >= ui.current_frame - 1) window->open = false;
    }
    app.editor.deferred_tour = tour;
    run_or_ask_to_save(app, start_stored_tour_action);
}

// ---------------------------------------------------------------- answers

bool answer_ends_run(const App& app, void (*answer)(App& app, int64_t button), int64_t button) {
    return answer == try_close_project_on_answer && app.session.deferred_action && app.session.deferred_ends_run &&
           (button == 0 || button == 2);
}

void try_close_project_on_answer(App& app, int64_t button) {
    Deferred_Action action = app.session.deferred_action;
    if (!action) return;
    if (button == 2) {
        action(app);
        return;
    }
    if (button != 0) return;
    // A save that asks about its file first runs the action after its answer.
    app.session.action_after_save = action;
    const bool saved = save_project(app);
    if (!save_question_open(app)) app.session.action_after_save = nullptr;
    if (saved) action(app);
}

void save_over_changed_file_answer(App& app, int64_t button) {
    const Deferred_Action then = std::exchange(app.session.action_after_save, nullptr);
    if (!app.session.project) return;
    bool saved = false;
    if (button == 0) saved = save_as_project(app, false, true);
    else if (button == 1) saved = save_project_as(app, app.session.project->path, true);
    // The save asked about its file again: that answer runs the action.
    if (save_question_open(app)) app.session.action_after_save = then;
    if (saved && then) then(app);
}

void save_over_protected_file_answer(App& app, int64_t button) {
    const Deferred_Action then = std::exchange(app.session.action_after_save, nullptr);
    const App_Session::Protected_Save pending = std::exchange(app.session.protected_save, {});
    if (!app.session.project || pending.path.empty()) return;
    bool saved = false;
    if (button == 1) {
        saved = save_as_project(app, pending.read_only, pending.set_as_current);
    } else if (button == 2) {
        Project_Settings& settings = app.session.project->settings;
        const bool read_only = std::exchange(settings.read_only, pending.read_only);
        app.session.overwrite_protected = pending.path;
        saved = save_project_as(app, pending.path, pending.set_as_current);
        app.session.overwrite_protected.clear();
        settings.read_only = read_only;
    }
    if (save_question_open(app)) app.session.action_after_save = then;
    if (saved && then) then(app);
}

void save_project_on_read_only_answer(App& app, int64_t button) {
    if (button == 0 && app.gpu.window_ctx && app.gpu.window_ctx->ui) qui::perform_shortcut(*app.gpu.window_ctx->ui, "project-save-as");
}

namespace {

bool is_regular_executable(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

void project_load_error_answer(App& app, int64_t button) {
    if (button != 1) return;
    if (!app.session.old_path_was_valid) {
        const std::string& old = app.preferences.old_pyrelith_path;
        const size_t slash = old.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : old.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? old : old.substr(slash + 1);
        if (!file_dialog_ready(app)) return;
        // Executables on this system carry no extension: no filter.
        std::optional<std::string> chosen = qio::open_file_dialog(app.services.files, "Open Pyrelith", dir, name, {});
        if (!chosen) return;
        app.preferences.old_pyrelith_path = *chosen;
    }
    // The program and the file each travel as one argument, never through a
    // shell: quotes or spaces in either name cannot change what runs.
    const std::string& exe = app.preferences.old_pyrelith_path;
    if (!is_regular_executable(exe)) {
        qts::log_warn("{} is not an executable file", qts::printable_text(exe));
        return;
    }
    const std::string command[] = {exe, app.session.old_format_filename};
    std::optional<qio::Process*> p = qio::process_spawn(
        app.services.files, command, {}, qio::Process_Flags{qio::Process_Flag::INHERIT_ENVIRONMENT, qio::Process_Flag::DETACHED});
    if (!p) {
        qts::log_warn("Could not start {}", qts::printable_text(exe));
        return;
    }
    if (app.gpu.window_ctx) app.gpu.window_ctx->quit = true;
}

void update_available_answer(App& app, int64_t button) {
    if (button != 0) {
        update_answer(app, button);
        return;
    }
    // The version is recorded as offered however the prompt ends.
    update_answer(app, 1);
    run_or_ask_to_save(app, update_action);
}

}  // namespace pyrelith
