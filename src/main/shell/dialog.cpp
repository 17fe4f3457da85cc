#include "main/shell/dialog.hpp"

#include "main/shell/app.hpp"
#include "qts/qts.hpp"

namespace pyrelith {

void show_dialog(App& app, std::string_view title, std::string_view message, std::string_view detail,
                 std::string_view style, std::vector<std::string> buttons, Dialog_Answer answer) {
    Dialog& d = app.dialog_box;
    d.open = true;
    d.title = title;
    d.message = message;
    d.detail = detail;
    d.style = style;
    d.buttons = std::move(buttons);
    d.answer = answer;
}

void show_error_dialog(App& app, std::string_view title, std::string_view message, std::string_view detail) {
    show_dialog(app, title, message, detail, "popup_error", {"Okay"}, nullptr);
}

void dialog_press(App& app, int64_t button) {
    Dialog& d = app.dialog_box;
    if (!d.open) return;
    d.open = false;
    // The answer may queue the next dialog, so it runs after this one closed.
    const Dialog_Answer answer = d.answer;
    d.answer = nullptr;
    if (answer) answer(app, button);
}

void dialog_box_step(App& app) {
    Dialog& d = app.dialog_box;
    if (!d.open) return;
    qts::log_info("Dialog \"{}\": {} {} (dismissed)", d.title, d.message, d.detail);
    dialog_press(app, dialog_dismissed);
}

}  // namespace pyrelith
