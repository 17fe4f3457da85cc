#pragma once
// The application's one modal dialog (`App::editor.dialog_box`, drawn by the
// toolkit's dialog box) asked for with the application state: the answer
// procedure receives the `App` and the pressed button's index (0 for the
// first). Queuing a dialog replaces the one queued before; the dialog box
// draws it from the next frame on. A dialog closed without a button (an
// unattended run, which must never wait, logs it and closes it) answers
// `dialog_dismissed`. The dialog is drawn in every frame, the frames nested
// in the simulation step too; an answer given there runs at the start of
// the next top-level frame (it may replace the project the step reads).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pyrelith {

struct App;

using Dialog_Answer = void (*)(App& app, int64_t button);

inline constexpr int64_t dialog_dismissed = -1;

// `icon` names the icon beside the texts: "popup_error", "popup_warning",
// "popup_success" or "popup_file_warning". `cancel` is the index of the
// button that changes nothing ("Cancel", "Dismiss"): Escape answers with
// it. Without one, Escape answers a box of one button with that button and
// closes any other as `dialog_dismissed`.
void show_dialog(App& app, std::string_view title, std::string_view message, std::string_view detail,
                 std::string_view icon, std::vector<std::string> buttons, Dialog_Answer answer,
                 int64_t cancel = dialog_dismissed);
// The standard error dialog: icon "popup_error", one button "Okay", no answer.
void show_error_dialog(App& app, std::string_view title, std::string_view message, std::string_view detail);

// A dialog is waiting to be shown or for its answer.
bool dialog_open(const App& app);

// Closes the open dialog and runs its answer with `button`; nothing when no
// dialog is open.
void dialog_press(App& app, int64_t button);

// The open dialog is a question about the application (an update, the
// recovery file, the key bindings), not about the open project: replacing
// the project leaves it up. Called right after `show_dialog`.
void mark_dialog_about_application(App& app);
// Closes the open dialog without running its answer when it is a question
// about the open project (one with an answer, not marked as about the
// application), saying so in the log; the project is being replaced. A box
// without an answer (an error, what a load reported) stays.
void close_project_questions(App& app);

// Logs the open dialog and closes it unanswered (`dialog_dismissed`), for
// runs where nobody can answer; nothing when no dialog is open.
void dialog_dismiss_logged(App& app);

// The dialog box's frame step: draws the dialog in the window's toolkit
// context. In unattended runs and without a window an open dialog is logged
// and dismissed instead.
void dialog_box_step(App& app);

}  // namespace pyrelith
