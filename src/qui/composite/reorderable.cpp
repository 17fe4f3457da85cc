#include "qui/composite/reorderable.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"

#include <cmath>

namespace qui_reorderable {

using namespace qui;

void begin(Context& ctx, std::string_view label, Rect rect) {
    push_id_string(ctx, label);
    Context_Object& o = get_context_object(ctx);
    o.target = -1;
    o.indicator = {rect.x, rect.y, rect.w, 0};
    o.count = 0;
}

Context_Object& get_context_object(Context& ctx) {
    const uint64_t id = hash_label("#reorderable_context", id_seed(ctx));
    auto [o, existed] = get_state_object_by_id<Context_Object>(ctx, id);
    if (!existed) o->dragged = o->target = -1;
    return *o;
}

void update_item(Context& ctx) {
    Context_Object& o = get_context_object(ctx);
    const Rect r = ctx.last_rect;
    const int64_t i = o.count;
    const Io& io = ctx.io;
    // A press on a divider lying over the rows' edge drags the divider, not a row.
    if (io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left} && is_mouse_over(ctx, r) && !priority_hovered(ctx))
        o.dragged = i;
    if (o.dragged >= 0 && o.target < 0 && io.mouse_pos[1] < r.y + r.h / 2) {
        o.target = i;
        const int32_t t = std::max<int32_t>(1, int32_t(std::lround(2 * ctx.style.scale)));
        o.indicator.y = r.y - t / 2 - ctx.style.size(Size_Id::Spacing_Y) / 2;
        o.indicator.h = t;
    }
    o.count = i + 1;
}

Result end_raw(Context& ctx) {
    // A row of a million pixels after the last one: a drag below every row
    // targets the end of the list.
    Rect& last = ctx.last_rect;
    last.y += ctx.style.size(Size_Id::Spacing_Y) + last.h;
    last.h = 1000000;
    update_item(ctx);

    Context_Object& o = get_context_object(ctx);
    // Only a real row can move: a press on the virtual row shows no line.
    const bool moves = o.dragged >= 0 && o.dragged < o.count - 1 && o.target >= 0 && o.target != o.dragged &&
                       o.target != o.dragged + 1;
    if (moves) draw_rect(ctx, o.indicator, ctx.style.color(Color_Id::Accent));
    pop_id(ctx);

    Result r;
    if (ctx.io.mouse_down.has(Mouse_Button::Left)) return r;
    if (moves) r = {true, o.dragged, o.target};
    o.dragged = -1;
    return r;
}

}  // namespace qui_reorderable
