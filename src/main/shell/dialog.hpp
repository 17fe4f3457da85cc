#pragma once
// The window's one modal dialog as data: what it says, its buttons and the
// procedure its answer goes to. Queuing a dialog replaces the one queued
// before; the dialog box draws it from the next frame on and, when a button
// is pressed, closes it and calls the answer procedure with the button's
// index (0 for the first). A dialog closed without a button (its window
// closed, or an unattended run) answers `dialog_dismissed`.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pyrelith {

struct App;

using Dialog_Answer = void (*)(App& app, int64_t button);

inline constexpr int64_t dialog_dismissed = -1;

struct Dialog {
    bool open = false;
    std::string title;
    std::string message;
    std::string detail;
    std::string style;  // "popup_error", "popup_warning", "popup_file_warning"; also the icon
    std::vector<std::string> buttons;
    Dialog_Answer answer = nullptr;
};

void show_dialog(App& app, std::string_view title, std::string_view message, std::string_view detail,
                 std::string_view style, std::vector<std::string> buttons, Dialog_Answer answer);
// The standard error dialog: style "popup_error", one button "Okay", no answer.
void show_error_dialog(App& app, std::string_view title, std::string_view message, std::string_view detail);

// Closes the open dialog and runs its answer with `button`; nothing when no
// dialog is open.
void dialog_press(App& app, int64_t button);

// The dialog box's frame step. Until the editor's dialog box draws it, and
// always in unattended runs (which must never wait), an open dialog is
// logged and dismissed.
void dialog_box_step(App& app);

}  // namespace pyrelith
