#include "qui/shortcuts.hpp"

#include <string>

namespace qui {

void perform_shortcut(Context& ctx, std::string_view command) {
    ctx.io.shortcuts.performed[std::string(command)] = ctx.current_frame;
}

bool performed_shortcut(Context& ctx, std::string_view command) {
    auto& performed = ctx.io.shortcuts.performed;
    auto it = performed.find(std::string(command));
    if (it == performed.end()) return false;
    performed.erase(it);
    return true;
}

void shortcuts_frame_step(Context& ctx) {
    auto& performed = ctx.io.shortcuts.performed;
    std::erase_if(performed, [&](const auto& e) { return ctx.current_frame - e.second >= performed_frames; });
    if (ctx.active_id != 0 || !ctx.io.key_repeat.empty()) return;
    for (const Shortcut_Item& item : ctx.io.shortcuts.registered) {
        const Key k = item.key_stroke.key;
        if (item.key_stroke.modifiers == ctx.io.modifiers && static_cast<size_t>(k) < 128 && ctx.io.key_pressed.has(k))
            performed[item.command] = ctx.current_frame;
    }
}

}  // namespace qui
