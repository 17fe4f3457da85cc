#include "main/shell/dialog.hpp"

#include "main/shell/app.hpp"
#include "main/shell/project_ops.hpp"
#include "qts/qts.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/sdl/step.hpp"
#include "qui/window.hpp"

#include <array>

namespace pyrelith {

// A box Escape closes without a button answers as one closed unattended.
static_assert(dialog_dismissed == qui_dialog::unanswered);

namespace {

// The toolkit's answer goes to the answer procedure stored with the request.
void answer_trampoline(void* user_data, int64_t button) {
    App& app = *static_cast<App*>(user_data);
    const Dialog_Answer answer = app.editor.dialog_answer;
    app.editor.dialog_answer = nullptr;
    // The answer may queue the next dialog, so it runs after this one closed.
    // It may also replace the project: inside the simulation step (the dialog
    // is drawn in the frames nested in it too) it waits for the next
    // top-level frame, and one that ends the run stops the step for it.
    if (answer && inside_step(app) && answer_ends_run(app, answer, button)) app.loop.end_asked = true;
    if (answer) run_outside_step(app, [answer, button](App& a) { answer(a, button); });
}

// The dialog's window, closed without an answer from the box.
void close_dialog_window(App& app) {
    if (!app.gpu.window_ctx || !app.gpu.window_ctx->ui) return;
    qui::Context& ui = *app.gpu.window_ctx->ui;
    qui::push_id_ptr(ui, &app.editor.dialog_box);
    const uint64_t id = qui::get_id_string(ui, "dialog");
    qui::pop_id(ui);
    if (qui::Window* w = qui::get_window_by_id(ui, id, qui::NO_CREATE)) w->open = false;
}

}  // namespace

void show_dialog(App& app, std::string_view title, std::string_view message, std::string_view detail,
                 std::string_view icon, std::vector<std::string> buttons, Dialog_Answer answer, int64_t cancel) {
    std::array<std::string_view, 3> labels{};
    const size_t n = std::min(buttons.size(), labels.size());
    for (size_t i = 0; i < n; ++i) labels[i] = buttons[i];
    qui_dialog::show_dialog(app.editor.dialog_box, title, message, detail, icon,
                            std::span<const std::string_view>(labels.data(), n), answer_trampoline, &app, cancel);
    app.editor.dialog_answer = answer;
    app.editor.dialog_about_application = false;
}

void mark_dialog_about_application(App& app) { app.editor.dialog_about_application = true; }

void close_project_questions(App& app) {
    if (!dialog_open(app) || !app.editor.dialog_answer || app.editor.dialog_about_application) return;
    qui_dialog::Dialog& d = app.editor.dialog_box;
    qts::log_info("Dialog \"{}\" closed unanswered: its project was closed", d.title);
    d.open_pending = false;
    d.shown = false;
    close_dialog_window(app);
    app.editor.dialog_answer = nullptr;
    app.editor.editor_answer = nullptr;
}

void show_error_dialog(App& app, std::string_view title, std::string_view message, std::string_view detail) {
    show_dialog(app, title, message, detail, "popup_error", {"Okay"}, nullptr);
}

bool dialog_open(const App& app) { return app.editor.dialog_box.open_pending || app.editor.dialog_box.shown; }

void dialog_press(App& app, int64_t button) {
    qui_dialog::Dialog& d = app.editor.dialog_box;
    if (!dialog_open(app)) return;
    d.open_pending = false;
    d.shown = false;
    close_dialog_window(app);
    if (d.callback) d.callback(d.user_data, button);
}

void dialog_dismiss_logged(App& app) {
    if (!dialog_open(app)) return;
    const qui_dialog::Dialog& d = app.editor.dialog_box;
    qts::log_info("Dialog \"{}\": {} {} (dismissed)", d.title, d.message, d.detail);
    dialog_press(app, dialog_dismissed);
}

void dialog_box_step(App& app) {
    if (!dialog_open(app)) return;
    if (qui_sdl::unattended() || !app.gpu.window_ctx || !app.gpu.window_ctx->ui) {
        dialog_dismiss_logged(app);
        return;
    }
    qui_dialog::dialog_box(*app.gpu.window_ctx->ui, app.editor.dialog_box);
}

}  // namespace pyrelith
