/*
 * Implements the editor's abstract operations by forwarding them to the application's free
 * functions with the bound `App`. Panels thus reach dialogs, projects, exports and the window
 * through one object, which `editor_operations` makes on first use and keeps in `app.editor`.
 * Dialog answers and deferred actions take a detour: the shell calls back with an `App&`, so the
 * editor's callback is parked in `app.editor`, and a static function here fetches it and calls it
 * with the operations. A few methods add a check of their own before forwarding, mostly around
 * running exports.
 */
#include "main/editor/main_window/app_operations.hpp"

#include "main/editor/editor_panels.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/export/export.hpp"
#include "main/shell/app.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/export_host.hpp"
#include "main/shell/file_import.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/shortcuts.hpp"
#include "main/shell/updater.hpp"
#include "qts/log.hpp"
#include "qui/sdl/step.hpp"

#include <utility>

namespace pyrelith {

namespace {

class App_Operations final : public Editor_Operations {
public:
    explicit App_Operations(App& app) : app_(app) {}

    // Null while no project is open, and the pointer stays owned by the session, so callers should
    // ask again instead of keeping it.
    Project* project() override { return app_.session.project.get(); }

    void show_dialog(std::string_view title, std::string_view message, std::string_view detail,
                     std::string_view icon, std::vector<std::string> buttons, Editor_Answer answer,
                     int64_t cancel) override {
        // There is one slot for the answer, so a later dialog replaces what an earlier one stored.
        // A null `answer` empties the slot, and no callback is passed on.
        app_.editor.editor_answer = answer;
        // The `pyrelith::` prefix is needed here and in the methods below that share a free
        // function's name: without it the lookup stops at the member, which does not take an
        // `App`.
        pyrelith::show_dialog(app_, title, message, detail, icon, std::move(buttons),
                              answer ? answer_through_operations : nullptr, cancel);
        // The key bindings are the user's, whatever project is open.
        if (answer == reset_shortcuts_on_answer) mark_dialog_about_application(app_);
    }
    void show_error_dialog(std::string_view title, std::string_view message, std::string_view detail) override {
        pyrelith::show_error_dialog(app_, title, message, detail);
    }
    bool file_dialog_ready() override { return pyrelith::file_dialog_ready(app_); }

    bool inside_step() override { return pyrelith::inside_step(app_); }
    void run_outside_step(std::function<void(Editor_Operations&)> operation) override {
        // The operation is moved into the closure, so it may run after this call has returned. It
        // receives the operations of the `App` passed in then.
        pyrelith::run_outside_step(app_, [op = std::move(operation)](App& app) { op(editor_operations(app)); });
    }

    bool open_project(std::string_view path, bool as_untitled) override {
        return pyrelith::open_project(app_, path, as_untitled);
    }
    std::optional<std::string> select_project_to_open() override {
        return select_pyrelith_project_to_open(app_);
    }
    void new_project(bool use_template) override { new_project_internal(app_, use_template); }
    bool save_as_project(bool read_only, bool set_as_current) override {
        return pyrelith::save_as_project(app_, read_only, set_as_current);
    }
    void run_or_ask_to_save(Editor_Action action, bool ends_run) override {
        // Parked in a single slot like a dialog's answer; `deferred_through_operations` picks it
        // up if the shell goes ahead.
        app_.editor.deferred_editor_action = action;
        pyrelith::run_or_ask_to_save(app_, action ? deferred_through_operations : nullptr, ends_run);
    }
    void ask_end_inside_step() override { pyrelith::ask_end_inside_step(app_); }
    void start_tour(const qui_onboarding::Sequence& tour) override { onboarding_start(app_, tour); }
    Project_Context project_context() override { return pyrelith::project_context(app_); }

    bool export_running() override { return app_.export_session.state.running; }
    void export_nodes(std::span<graph::Node* const> nodes, bool apply_loop_fix, bool check_overwrite,
                      double start_time) override {
        // A series' exports are its own, and an export that could not end
        // (inside the step) is not started over.
        if (app_.export_session.variations.running || app_.export_session.state.running) {
            qts::log_warn("No export starts while another export or a variation series runs");
            return;
        }
        export_init(app_, nodes, apply_loop_fix, check_overwrite, start_time);
    }
    void export_thumbnail(nodes::Node_Render& node, int64_t row_index, bool apply_loop_fix,
                          double start_time) override {
        export_init_thumbnail(app_, node, row_index, apply_loop_fix, start_time);
    }
    void cancel_export() override {
        // Does nothing while a series runs, as the current export may belong to it, or inside the
        // step, where an export cannot end. `export_running` then stays true, and a following
        // `export_nodes` refuses to start.
        if (!app_.export_session.variations.running && !pyrelith::inside_step(app_)) export_stop(app_, "another export started");
    }
    double export_clock() override { return pyrelith::export_clock(app_); }

    bool start_updater() override { return pyrelith::start_updater(app_); }

    // ---- viewport
    void load_camera_backplate(nodes::Node_Camera& camera, std::string_view path) override {
        load_camera_node_backplate(app_, camera, path);
    }

    // ---- main window: layout, palettes, pop-outs, overlays, status strip, quitting
    bool start_variation_export() override {
        // The series keeps the graph as it is now as the user's; an edit the
        // history has not taken yet becomes a step first, so that both agree.
        commit_pending_edit(app_);
        return variation_start(app_.export_session.variations);
    }
    void quit() override {
        // Only raises a flag, so the code after this call still runs.
        if (app_.gpu.window_ctx) app_.gpu.window_ctx->quit = true;
    }

    // ---- project settings, preferences
    std::span<const uint8_t> template_project_bytes() override { return builtin_template(app_); }
    void reset_shortcuts_to_defaults() override {
        if (!app_.gpu.window_ctx || !app_.gpu.window_ctx->ui) return;
        qui::Context& ui = *app_.gpu.window_ctx->ui;
        // The list is emptied before `init_shortcuts` fills it, so no binding from before the
        // reset is left in it. Without a window or its interface the bindings stay unchanged.
        ui.io.shortcuts.registered.clear();
        init_shortcuts(ui);
    }

    // ---- timeline
    int64_t backplate_frame_count(std::string_view first_file) override {
        return pyrelith::backplate_frame_count(app_, first_file);
    }

    // ---- Node Details
    node_details::Pending_Cycler_Change& pending_cycler_change() override {
        // Hands out the parameter panel's own state, so changes made through the reference take
        // effect there directly.
        return app_.editor.panels->parameters.pending_cycler;
    }
    void import_file_to_node(graph::Node& node, std::string_view path) override {
        ui_graph_import_file_to_node(app_, node, path);
    }
    std::string export_node_filename(const graph::Node& node, int64_t frame, int64_t destination) override {
        return get_export_node_filename(export_session(app_), node, frame, destination);
    }

private:
    static void answer_through_operations(App& app, int64_t button) {
        // The slot is emptied before the answer runs, not after. An answer that opens another
        // dialog stores a new callback in the same slot, and clearing it afterwards would lose
        // that one.
        const Editor_Answer answer = std::exchange(app.editor.editor_answer, nullptr);
        if (answer) answer(editor_operations(app), button);
    }
    static void deferred_through_operations(App& app) {
        // Emptied first for the same reason: the action may itself call `run_or_ask_to_save` and
        // park the next one.
        const Editor_Action action = std::exchange(app.editor.deferred_editor_action, nullptr);
        if (action) action(editor_operations(app));
    }

    App& app_;
};

}  // namespace

Editor_Operations& editor_operations(App& app) {
    // The object holds only a reference to `app` and is owned by `app.editor`, so it must not be
    // used after the `App` is gone.
    if (!app.editor.operations) app.editor.operations = std::make_unique<App_Operations>(app);
    return *app.editor.operations;
}

}  // namespace pyrelith
