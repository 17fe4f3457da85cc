#include "main/editor/node_details/tags/file_browse.hpp"

#include "qio/qio.hpp"
#include "qui/context.hpp"
#include "qui/layout.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/textbox.hpp"

#include <functional>
#include <optional>
#include <sys/stat.h>

namespace pyrelith::node_details {

File_Dialog_Start file_dialog_start(std::string_view path, std::string_view start_folder) {
    if (path.empty()) return {std::string(start_folder), {}};
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {{}, std::string(path)};
    return {std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

bool path_is_regular_file(qio::Context& files, std::string_view path) {
    if (path.empty()) return false;
    // Virtual paths on directory mounts resolve to native ones; follow the
    // chain of mounts until a native path comes out.
    std::string native(path);
    for (int hop = 0; hop < 4 && native.find("://") != std::string::npos; ++hop) {
        std::optional<std::string> abs = qio::path_absname(files, native);
        if (!abs || *abs == native) break;
        native = std::move(*abs);
    }
    if (native.find("://") != std::string::npos) return qio::exists(files, native);
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

qui::Widget_Result ui_file_browse_open(qui::Context& ctx, qio::Context& files, std::string& path,
                                       std::string_view title, std::span<const qio::File_Filter> filters,
                                       std::string_view start_folder) {
    using namespace qui;
    push_layout(ctx, layout_next(ctx));
    layout(ctx, {Unit(0), Unit(22)}, {Unit(0)});
    // The box writes the string only when its text is submitted or left
    // (or files are dropped on it), never per keystroke: those are the
    // moments a new path is there to act on.
    const uint64_t before = std::hash<std::string>{}(path);
    Widget_Result result = textbox(ctx, path, "");
    result = static_cast<Widget_Result>(result & ~CHANGED);
    if (std::hash<std::string>{}(path) != before) result |= CHANGED;
    if (button_icon(ctx, "##browse", "open_finder", HAND_CURSOR) & SUBMITTED) {
        const File_Dialog_Start start = file_dialog_start(path, start_folder);
        if (std::optional<std::string> chosen = qio::open_file_dialog(files, title, start.folder, start.name, filters)) {
            path = std::move(*chosen);
            result |= CHANGED;
        }
        // The modal dialog swallowed the mouse: nothing stays hovered.
        ctx.hover_id = 0;
        ctx.hover_priority = -1;
        ctx.updated_hover = true;
    }
    pop_layout(ctx);
    return result;
}

}  // namespace pyrelith::node_details
