#pragma once
// The application's one modal message dialog. Any code on the main thread
// asks for it with `show_dialog` (title, message, optional detail, icon
// name, one to three button labels, the cancel button and an answer
// procedure); the frame procedure draws it once per frame with
// `dialog_box`. When a button is pressed (or Return, for the first one) the
// window closes and the answer procedure gets the button's index in that
// same frame. Escape answers as the cancel button does; a box without one
// answers with its only button, or, with several, closes unanswered
// (`unanswered`): the keyboard's way out never picks an answer that acts.
//
// A request made while another is pending or shown replaces it at once: the
// earlier texts and answer procedure are dropped without being called (and
// the dropped request is logged). The record owns copies of everything it
// shows.

#include "qui/context.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qui_dialog {

// The answer: `user_data` as given to show_dialog, and the pressed button's
// index (0 = the first label, the default button).
using Callback = void (*)(void* user_data, int64_t button);

// The answer of a box closed by Escape that has several buttons and no
// cancel button; also the `cancel` of such a box.
inline constexpr int64_t unanswered = -1;

// Details of this length or longer are shown in a scrolled box.
inline constexpr size_t long_detail_bytes = 321;

struct Dialog {
    bool open_pending = false;  // set by show_dialog; the next dialog_box opens the window
    std::string title;
    std::string message;
    std::string detail;
    std::string icon;                  // an icon name ("popup_error", ...); may be empty
    std::vector<std::string> buttons;  // first = default; labels after the third are not shown
    Callback callback = nullptr;       // never null once a dialog was requested
    void* user_data = nullptr;
    int64_t cancel = unanswered;  // the button Escape answers as, or `unanswered`
    bool shown = false;        // the window is open and waits for an answer
    std::string window_label;  // "<title>###dialog", kept to format without allocating
};

// Replaces whatever the record held and asks the next dialog_box to open
// the window. A null `callback` stores one that does nothing. `cancel` is
// the index of the button that keeps everything as it was ("Cancel",
// "Dismiss"), the answer Escape gives; `unanswered` when no button does
// (a box of one button needs none). It never draws.
void show_dialog(Dialog& dialog, std::string_view title, std::string_view message, std::string_view detail,
                 std::string_view icon, std::span<const std::string_view> buttons, Callback callback = nullptr,
                 void* user_data = nullptr, int64_t cancel = unanswered);
inline void show_dialog(Dialog& dialog, std::string_view title, std::string_view message, std::string_view detail,
                        std::string_view icon, std::initializer_list<std::string_view> buttons,
                        Callback callback = nullptr, void* user_data = nullptr, int64_t cancel = unanswered) {
    show_dialog(dialog, title, message, detail, icon, std::span<const std::string_view>(buttons.begin(), buttons.size()),
                callback, user_data, cancel);
}

// What Escape answers in `dialog`: its cancel button, else its only button,
// else `unanswered`.
int64_t escape_answer(const Dialog& dialog);

// Draws the dialog while its window is open, handles its buttons and runs
// the answer. The record must not live on the stack (its address is the
// dialog's id). Until the first show_dialog it draws nothing.
void dialog_box(qui::Context& ctx, Dialog& dialog);

}  // namespace qui_dialog
