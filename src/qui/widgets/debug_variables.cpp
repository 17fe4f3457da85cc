/*
 * Edits caller-owned numbers of four types through one draggable double. Registration stores a
 * copy of the label beside a pointer to the variable, so the variable must still exist when the
 * window is drawn. For each row the draw widens the value to a double, lets the number widget
 * change it and narrows it back into the variable. It then empties the list, so a variable has to
 * be registered again to appear in the next draw.
 */
#include "qui/widgets/debug_variables.hpp"

#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/window.hpp"

#include <cmath>
#include <limits>

namespace qui {

namespace {

// `kind` is the sole record of what `var` points at: read and write cast by it, so the overloads
// below must pair each kind with its exact type.
void add(Context& ctx, std::string_view label, Debug_Variable_Item::Kind kind, void* var) {
    ctx.debug_variables.push_back({std::string(label), kind, var});
}

// Truncated toward zero and kept inside the integer type (a NaN reads as 0).
template <class I>
I to_integer(double v) {
    if (std::isnan(v)) return 0;
    // The largest int64_t rounds up to 2^63 as a double, which no longer fits the type. Testing
    // with >= returns the limit before the cast could overflow; 3e9 read as int32_t gives
    // 2147483647.
    const double lo = double(std::numeric_limits<I>::min()), hi = double(std::numeric_limits<I>::max());
    if (v <= lo) return std::numeric_limits<I>::min();
    if (v >= hi) return std::numeric_limits<I>::max();
    return I(v);
}

double read(const Debug_Variable_Item& item) {
    using K = Debug_Variable_Item::Kind;
    switch (item.kind) {
        case K::F64: return *static_cast<double*>(item.var);
        case K::F32: return double(*static_cast<float*>(item.var));
        case K::I64: return double(*static_cast<int64_t*>(item.var));
        case K::I32: return double(*static_cast<int32_t*>(item.var));
    }
    return 0;
}

void write(const Debug_Variable_Item& item, double v) {
    using K = Debug_Variable_Item::Kind;
    switch (item.kind) {
        case K::F64: *static_cast<double*>(item.var) = v; break;
        case K::F32: *static_cast<float*>(item.var) = float(v); break;
        case K::I64: *static_cast<int64_t*>(item.var) = to_integer<int64_t>(v); break;
        case K::I32: *static_cast<int32_t*>(item.var) = to_integer<int32_t>(v); break;
    }
}

}  // namespace

void debug_variable(Context& ctx, std::string_view label, double& var) { add(ctx, label, Debug_Variable_Item::Kind::F64, &var); }
void debug_variable(Context& ctx, std::string_view label, float& var) { add(ctx, label, Debug_Variable_Item::Kind::F32, &var); }
void debug_variable(Context& ctx, std::string_view label, int64_t& var) { add(ctx, label, Debug_Variable_Item::Kind::I64, &var); }
void debug_variable(Context& ctx, std::string_view label, int32_t& var) { add(ctx, label, Debug_Variable_Item::Kind::I32, &var); }

void debug_variables_window(Context& ctx) {
    if (ctx.debug_variables.empty()) return;
    push_color(ctx, Color_Id::Background2, {0, 0, 0, 0});
    push_color(ctx, Color_Id::Divider, {0, 0, 0, 0});
    push_color(ctx, Color_Id::Background, {0, 0, 0, 210});
    push_size(ctx, Size_Id::Content_Padding_X, Unit(12));
    push_size(ctx, Size_Id::Content_Padding_Y, Unit(12));
    push_font(ctx, Font_Id::Font, ctx.style.fonts[size_t(Font_Id::Font_Bold)]);
    const double s = ctx.style.scale;
    const bool open = begin_window(ctx, "Debug Variables", {200, 200},
                                   {int32_t(std::lround(300 * s)), int32_t(std::lround(260 * s))},
                                   LARGE_RADIUS | NO_CLOSE | RESIZABLE);
    // The bold font covers only begin_window; the colours and sizes stay pushed until the rows are
    // done.
    pop_font(ctx);
    if (open) {
        for (size_t i = 0; i < ctx.debug_variables.size(); ++i) {
            const Debug_Variable_Item& item = ctx.debug_variables[i];
            // Each row's id comes from its position, since "#value" repeats in every row and
            // labels may be equal.
            push_id_raw(ctx, hash_u64(uint64_t(i), id_seed(ctx)));
            const Rect cell = layout_next(ctx, true);
            push_layout(ctx, cell);
            const Unit widths[] = {Unit(120), Unit(0)};
            const Unit heights[] = {Unit(-cell.h)};
            layout(ctx, widths, heights, true);
            push_size(ctx, Size_Id::Padding_X, Unit(0));
            label_dotted(ctx, item.label);
            pop_size(ctx);
            double v = read(item);
            drag_number(ctx, "#value", v, {}, 0, 0, 1.0);
            // Written back whether or not it was dragged; a v of 7.9 stores 7 in an integer.
            write(item, v);
            pop_layout(ctx);
            pop_id(ctx);
        }
        end_window(ctx);
    }
    // These pops match pushes made before begin_window, so they run even when it returned false.
    pop_size(ctx, 2);
    pop_color(ctx);
    pop_color(ctx);
    pop_color(ctx);
    ctx.debug_variables.clear();
}

}  // namespace qui
