#include "main/shell/frame.hpp"

#include "graph/context.hpp"
#include "main/shell/file_import.hpp"
#include "main/editor/main_window/ui_main.hpp"
#include "main/export/export.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/busy_watch.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/frame_loop.hpp"
#include "main/shell/progress_window.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/start_project.hpp"
#include "main/shell/startup.hpp"
#include "main/shell/window.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qio/dialog.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/sdl/step.hpp"
#include "qts/utf8.hpp"
#include "qui/shortcuts.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <SDL2/SDL.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace pyrelith {

namespace {

constexpr double undo_settle_seconds = 0.05;
constexpr double menu_bar_height = 38;

// A headless run's window is on no screen: it has no place to keep, and
// what the preferences hold about the screen's window is written back as read.
bool offscreen() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::string_view(driver) == "offscreen";
}

// What the window system can place: X11 sizes and places in 16 bits.
bool placeable(const Preferences& p) {
    constexpr int32_t limit = 32767;
    return p.width > 0 && p.height > 0 && p.width <= limit && p.height <= limit && p.x <= limit && p.y <= limit;
}

// The screens' rectangles (x, y, width, height) as SDL knows them.
std::vector<std::array<int32_t, 4>> screen_rects() {
    std::vector<std::array<int32_t, 4>> screens;
    const int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i)
        if (SDL_Rect b{}; SDL_GetDisplayBounds(i, &b) == 0) screens.push_back({b.x, b.y, b.w, b.h});
    return screens;
}

// The stored placement of the normal window, applied in the first frame only
// (the window is still hidden) and only on the displays it was stored for,
// when it lies mostly on them: else the window stays where the first-window
// rule put it. It is also the place a window that starts maximised restores
// to, and the place stored again at shutdown unless the window is moved.
void apply_stored_geometry(App& app, qui_sdl::Context& window) {
    Preferences& p = app.preferences;
    if (p.x == 0 && p.y == 0 && p.width == 0 && p.height == 0) return;
    if (offscreen()) return;
    const std::array<int32_t, 4> stored{p.x, p.y, p.width, p.height};
    if (window.window && p.display_config == qui_sdl::get_display_config_hash() && placeable(p)) {
        if (!mostly_on_screens(stored, screen_rects())) {
            qts::log_info("The stored window place {}x{}+{}+{} lies off the screens: the window keeps its first place",
                          p.width, p.height, p.x, p.y);
        } else {
            // A stored size below the window's least size (an edited file)
            // is raised: the layout follows the size the window got.
            const auto [width, height] = qui_sdl::place_hidden_window(window, stored);
            app.editor.normal_window_rect = {p.x, p.y, width, height};
            SDL_Event e{};
            e.type = SDL_WINDOWEVENT;
            e.window.event = SDL_WINDOWEVENT_RESIZED;
            e.window.windowID = 0;
            e.window.data1 = width;
            e.window.data2 = height;
            SDL_PushEvent(&e);
        }
    }
    p.x = p.y = p.width = p.height = 0;
}

void project_new_action(App& app) { new_project_internal(app, true); }

// The start set a damaged or unreadable preferences file aside: said once no
// other box is up, so that none asked for at the start replaces it.
void say_preferences_reset(App& app) {
    const Preferences::Set_Aside aside = std::move(*app.preferences.set_aside);
    app.preferences.set_aside.reset();
    const std::string_view message =
        aside.partly_read ? "Your preferences file was damaged. The settings that could be read from it are used; "
                            "every other setting is back at its default."
                          : "Your preferences file could not be read, so every setting is back at its default.";
    const std::string detail = aside.kept_as.empty()
                                   ? std::string("The old file could not be moved aside.")
                                   : fmt::format("The old file is kept as {}.", qts::quoted(aside.kept_as));
    show_dialog(app, "Preferences Reset", message, detail, "popup_warning", {"Okay"}, nullptr);
    mark_dialog_about_application(app);
}

// The normal window's place, followed while it is neither maximised nor
// minimised, so that shutdown can store it even from a maximised window.
// SDL's record of the place changes with every move the window system
// reports; the place itself is then asked of the server, where SDL's record
// can be off (`qui_sdl::window_rect`). `always` asks even when SDL saw no
// change. A window manager moves a window it maximises before it says so:
// a rectangle the server already has maximised is no normal place, however
// late SDL hears of the state (it is asked again next frame).
void track_normal_geometry(App_Editor& editor, qui_sdl::Context& window, bool always = false) {
    auto* w = static_cast<SDL_Window*>(window.window);
    if (!w || (SDL_GetWindowFlags(w) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))) return;
    if (offscreen() || qui_sdl::is_maximized(window)) return;
    qui::Rect seen;
    SDL_GetWindowPosition(w, &seen.x, &seen.y);
    SDL_GetWindowSize(w, &seen.w, &seen.h);
    if (seen == editor.seen_window_rect && !always) return;
    if (qui_sdl::window_manager_maximized(window)) return;
    editor.seen_window_rect = seen;
    qui::Rect& r = editor.normal_window_rect;
    r = seen;
    if (const std::optional<std::array<int32_t, 4>> at = qui_sdl::window_rect(window))
        r = {(*at)[0], (*at)[1], (*at)[2], (*at)[3]};
    if (editor.first_window_rect.w <= 0) editor.first_window_rect = r;
}

}  // namespace

double playing_step_time(const graph::Graph_Context& graph, double simulation_time) {
    double rate = 60;
    int found = 0;
    for (const graph::Node* n : graph.nodes) {
        const auto* s = graph::node_cast<nodes::Node_Simulation>(n);
        if (!s || s->disabled || !s->on) continue;
        if (++found == 1) rate = s->timestep;
        else {
            rate = 60;
            break;
        }
    }
    return simulation_time + (rate > 1 ? 1 / rate : 1);
}

bool handle_project_undo_redo(App& app, bool moves) {
    qui::Context& ui = *app.gpu.window_ctx->ui;
    Project& project = *app.session.project;
    Undo_History& undo = project.undo;
    BEGIN_BLOCK("Handle Undo Redo");
    bool committed = false;
    if (ui.io.last_input_time > undo.last_commit_time && ui.current_time - ui.io.last_input_time >= undo_settle_seconds) {
        committed = undo_commit(undo, *project.graph, undo_project_values(project));
        undo.last_commit_time = ui.current_time;
    }
    bool command = false, moved = false;
    Undo_Project_Values values;
    const uint64_t active_node_id = project.graph ? project.graph->active_node_id : 0;
    // An edit the settle rule has not committed yet becomes a step of its
    // own first: undo takes back exactly it, and redo after it finds the
    // history as the user left it.
    const auto step = [&](int64_t delta) {
        command = true;
        committed = undo_commit(undo, *project.graph, undo_project_values(project)) || committed;
        moved = undo_undo(undo, project.graph, delta, &values);
        if (moved) undo.state += delta;
    };
    if (moves && qui::performed_shortcut(ui, "undo")) step(-1);
    else if (moves && qui::performed_shortcut(ui, "redo")) step(+1);
    if (moved) {
        restore_undo_project_values(project, std::move(values));
        graph_replaced(app);
        // The snapshot does not hold the active node: keep it when it is
        // still there.
        for (const graph::Node* n : project.graph->nodes)
            if (n->id == active_node_id) project.graph->active_node_id = active_node_id;
    }
    if (moved || (!command && committed)) undo.last_commit_time = ui.current_time;
    return moved || (!command && committed);
}

void handle_project_commands(App& app) {
    qui::Context& ui = *app.gpu.window_ctx->ui;
    if (qui::performed_shortcut(ui, "project-new")) {
        run_or_ask_to_save(app, project_new_action);
    } else if (qui::performed_shortcut(ui, "project-save")) {
        save_project(app);
    } else if (qui::performed_shortcut(ui, "project-save-as")) {
        save_as_project(app, false, true);
    } else if (qui::performed_shortcut(ui, "project-increment-and-save")) {
        increment_and_save_project(app);
    } else if (qui::performed_shortcut(ui, "project-open")) {
        open_project(app, "");
    } else if (qui::performed_shortcut(ui, "import-file")) {
        if (!file_dialog_ready(app)) return;
        if (std::optional<std::string> path = qio::open_file_dialog(app.services.files, "Select File To Import", "", "", {}))
            ui_graph_import_file(app, *path);
    }
}

void recovery_autosave(App& app) {
    // The interval the Preferences show, whatever was typed or read.
    const double interval = autosave_interval(app.preferences.recovery_autosave_interval);
    Recovery_State& r = app.session.recovery;
    // Turned off in the Preferences, the autosave fails no more: its notice
    // goes.
    if (!(interval > 0) && !r.failure_notice.empty()) {
        r.failure.clear();
        r.failure_notice.clear();
    }
    if (!(interval > 0) || !app.session.project || !r.may_autosave || r.path.empty() ||
        app.session.recovery_prompt_open)
        return;
    const double now = app.loop.clock.now();
    bool said = false;
    // A write that fails waits for the next one too.
    if (now - app.session.last_autosave_time >= interval) {
        app.session.last_autosave_time = now;
        const std::string notice = r.failure_notice;
        write_recovery_file(app);
        said = r.failure_notice != notice;
    }
    // An idle window wakes for the next autosave, so that an edit reaches
    // the file within the interval though nobody touches anything; and at
    // once when the status strip, drawn before this, is to show a notice
    // come or gone. The toolkit measures on its own clock: the time left is
    // carried over.
    qui_sdl::Context& window = *app.gpu.window_ctx;
    const double toolkit_now = window.clock ? window.clock() : qui_sdl::get_time();
    window.wake_time = said ? toolkit_now : toolkit_now + (app.session.last_autosave_time + interval - now);
}

void step_project_frame(App& app, bool play) {
    Project& project = *app.session.project;
    const double sim_time = app.gpu.simulator ? app.gpu.simulator->sim_ctx.simulation_time : 0;
    if (app.session.simulation_request == pyrelith_simulator::Simulation_Request::Reset ||
        app.session.simulation_request == pyrelith_simulator::Simulation_Request::Hard_Reset)
        step_project(project, app.preferences.sync_timeline_to_sim, 0.0);
    else
        step_project(project, app.preferences.sync_timeline_to_sim,
                     play ? playing_step_time(*project.graph, sim_time) : sim_time);

    if (app.preferences.enable_midi_support && app.preferences.midi_port >= 0) graph::poll_midi(app.preferences.midi_port);
}

void run_headless_export_frame(App& app) {
    if (app.gpu.simulator) pyrelith_simulator::reset_bind_caches(*app.gpu.simulator);
    if (std::optional<Command_Line_Exit> end = commandline_export(app, args()))
        end_command_line_run(app, end->status, end->message);
    run_outside_step_queue(app);
    // Nobody is there to answer.
    dialog_dismiss_logged(app);
    if (!app.session.project || app.editor.show_home_screen) return;
    step_project_frame(app, app.session.project->playing);
    export_resume_start(app);
}

void run_frame(App& app) {
    qui_sdl::Context& window = *app.gpu.window_ctx;
    qui::Context& ui = *window.ui;
    // Set again by the autosave when this frame reaches it.
    window.wake_time = std::numeric_limits<double>::infinity();
    if (app.gpu.simulator) pyrelith_simulator::reset_bind_caches(*app.gpu.simulator);
    if (std::optional<Command_Line_Exit> end = commandline_export(app, args()))
        end_command_line_run(app, end->status, end->message);
    // While an export holds the graph, the keys reach no panel behind its
    // progress window: only the commands that free no node are kept.
    hold_commands_for_export(app);

    // The strip the menu bar is drawn into.
    const auto strip = static_cast<int32_t>(std::max(1.0, std::round(menu_bar_height * ui.style.scale)));
    ui.window_bounds.y += strip;
    ui.window_bounds.h -= strip;

    apply_stored_geometry(app, window);
    if (!app.export_session.state.stepping) track_normal_geometry(app.editor, window);
    if (app.preferences.maximized && !offscreen()) {
        app.preferences.maximized = false;
        app.editor.maximize_when_shown = true;
    }
    // Maximised while still hidden, a window is mapped maximised and some
    // window managers then restore it to the maximised rectangle: the
    // window first shows at its normal place.
    if (app.editor.maximize_when_shown && window.window &&
        !(SDL_GetWindowFlags(static_cast<SDL_Window*>(window.window)) & SDL_WINDOW_HIDDEN)) {
        app.editor.maximize_when_shown = false;
        qui_sdl::maximize_window(window);
    }

    // What was asked for inside the last simulation step (menus, keys, drops,
    // dialog answers in its nested frames) runs now, before anything reads
    // the project.
    run_outside_step_queue(app);
    // A key's command about to act: whatever was edited before it is an
    // undo step and an unsaved change of its own, however soon the key came.
    if (!ui.nested_frame && qui::stroke_command_pending(ui)) commit_pending_edit(app);
    // The export's progress window, in every frame an export or a series
    // runs (those nested in the step, where most frames of an export are
    // drawn, too): it is modal, so the editor drawn after it takes neither
    // pointer nor keys, and its Cancel always answers. Before the dialog box,
    // which a question asked meanwhile puts over it.
    bool progress_drawn = export_progress_window(app);
    // An export or a series started later in this frame: the window holds
    // the input from the next frame on.
    const auto progress_once = [&] {
        if (!progress_drawn) progress_drawn = export_progress_window(app);
    };
    if (app.preferences.set_aside && !dialog_open(app)) say_preferences_reset(app);
    // Drawn in nested frames too, so it stays on screen; answers given there
    // wait for a top-level frame (dialog.hpp).
    dialog_box_step(app);
    qui_thumbnail::update(app.editor.panels->thumbnails);

    if (!app.session.project) return;
    const bool play = ui_main(ui, app);
    progress_once();
    if (app.editor.show_home_screen) return;

    step_project_frame(app, play);

    // Inside the simulation step the graph must stay the one being simulated.
    if (app.export_session.state.stepping) return;
    export_resume_start(app);
    variation_update(app.export_session.variations);
    progress_once();

    // An edit is committed once it settles, whatever runs, so the title's
    // "(Edited)" and the prompts follow it from that frame on. Undo and redo
    // wait while an export or a series runs: they replace the graph whose
    // nodes it holds. A variation series draws its values into the live
    // graph and puts the user's back at its end: nothing of it is committed.
    bool changed = false;
    if (ui.active_id == 0 && live_graph_is_users(app))
        changed = handle_project_undo_redo(app, !export_holds_graph(app));
    if (!changed) handle_project_commands(app);

    recovery_autosave(app);
    if (app.session.busy_watch) app.session.busy_watch->keep(app);
    app.loop.redraw_requested = false;
}

void frame(qui_sdl::Context& window, void* user_data) {
    App& a = user_data ? *static_cast<App*>(user_data) : app;
    if (!a.gpu.window_ctx) a.gpu.window_ctx = &window;
    run_frame(a);
    // Without a project the main window is not drawn and cannot ask.
    if (!a.session.project && qui::performed_shortcut(*window.ui, "quit")) window.quit = true;
}

void store_window_geometry(App& app) {
    Preferences& p = app.preferences;
    const qui::Rect& r = app.editor.normal_window_rect;
    auto* w = app.gpu.window_ctx ? static_cast<SDL_Window*>(app.gpu.window_ctx->window) : nullptr;
    if (!w || offscreen()) return;
    // The maximised state is kept even when the normal window was never seen
    // (a window that started maximised and stayed so on other displays), and
    // when the run ends before the window was shown to be maximised.
    p.maximized = qui_sdl::maximized_on_screen(*app.gpu.window_ctx) || app.editor.maximize_when_shown;
    p.display_config = qui_sdl::get_display_config_hash();
    // A move no frame saw yet counts.
    track_normal_geometry(app.editor, *app.gpu.window_ctx, true);
    if (r.w <= 0 || r.h <= 0) return;
    p.x = r.x;
    p.y = r.y;
    p.width = r.w;
    p.height = r.h;
}

bool wants_update(App& app, const graph::Midi_State& midi, const graph::Midi_Library& library) {
    if (app.loop.redraw_requested) return true;
    // An end signal must not wait for input to be seen.
    if (end_signal() != 0) return true;
    if (app.session.project && app.session.project->playing) return true;
    // A picture whose read finishes while the user is idle must still reach
    // the screen.
    if (!app.editor.panels->thumbnails.pending.empty()) return true;
    // A waiting message is looked at, not read: reading it here would take it
    // from the MIDI node.
    if (!midi.devices.empty() && midi.stream && library.poll && library.poll(midi.stream)) return true;
    // A command-line run ends in a frame after its export's last one, which
    // may well have taken longer than the idle delay (the last writes): the
    // toolkit must not wait for input nobody will give.
    if (app.export_session.command_line.step >= 2) return true;
    return app.export_session.state.running || app.export_session.variations.running;
}

bool wants_update(qui_sdl::Context&, void* user_data) {
    App& a = user_data ? *static_cast<App*>(user_data) : app;
    return wants_update(a, graph::g_midi, graph::portmidi_library());
}

}  // namespace pyrelith
