#include "main/editor/home/home_screen.hpp"

#include <cstring>

namespace qui_home_screen {

std::string_view arena_copy(Context& ctx, std::string_view text) {
    if (text.empty() || !ctx.arena_block || text.size() > ctx.arena_capacity - ctx.arena_used) return {};
    char* at = reinterpret_cast<char*>(ctx.arena_block.get()) + ctx.arena_used;
    std::memcpy(at, text.data(), text.size());
    ctx.arena_used += text.size();
    return {at, text.size()};
}

void add_item(Context& ctx, const Item& item) { ctx.items.push_back(item); }

}  // namespace qui_home_screen
