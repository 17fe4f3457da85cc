// The Camera section: the viewport camera's mouse mapping, sensitivities,
// zoom axis and inversions, and a reset to the first-run settings.

#include "main/editor/preferences/enum_rows.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/sections.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith {

using namespace qui;

// Edits the camera settings in place: the number boxes, check boxes and axis dropdown work
// directly on fields of `view.preferences.camera_control`, so there is no apply step. Cells are
// handed out in order, so each label is followed at once by its value widget. The tree node
// background colour is pushed before the two groups and popped only after the footer, which keeps
// the last row at the bottom of the section.
void ui_preferences_camera(Context& ctx, const Preferences_View& view) {
    Camera_Control_Settings& c = view.preferences.camera_control;
    draw_rect(ctx, ctx.last_rect, ctx.style.color(Color_Id::Background3));

    // The values keep their first letters: the mapping's, each sensitivity's
    // digits, and both of the zoom's check boxes side by side.
    const int32_t box = ctx.style.size(Size_Id::Checkbox_Size);
    const int32_t least = std::max(least_value_width(ctx),
                                   least_value_width(ctx, box, "Mouse") + least_value_width(ctx, box, "Wheel"));
    layout(ctx, {Unit(13), Unit(0), values_column(ctx, 240, 120, 13, least)}, {Unit(Size_Id::Height)});
    layout_next(ctx, true);
    label_dotted(ctx, "Control Mapping");
    // The enumerator edits an integer, so the enum is copied out here and written back below only
    // when the result indexes one of the names.
    int64_t kind = int64_t(c.control_kind);
    const std::span<const std::string_view> kinds = pretty_names<Camera_Control_Kind>();
    enumerator(ctx, "#default_camera_control_strings", kind, kinds);
    if (kind >= 0 && kind < int64_t(kinds.size())) c.control_kind = Camera_Control_Kind(kind);

    push_color(ctx, Color_Id::Background, ctx.style.color(Color_Id::Treenode_Background));
    if (treenode(ctx, "Orbit & Pan", {}, true)) {
        layout(ctx, {Unit(0), values_column(ctx, 240, 120, 0, least)}, {Unit(Size_Id::Height)});
        label_dotted(ctx, "Orbit/Rotation Sensitivity");
        drag_number(ctx, "#turntable_sensitivity", c.orbit_sensitivity_degrees, "\u00b0", 0.001, 15, 0.01);
        label_dotted(ctx, "Invert Direction");
        checkbox(ctx, "Mouse-Y", c.orbit_invert_y);
        // The mapping was written back above, so this tests the current choice. Under another
        // mapping the row is left out, but `pan_sensitivity` keeps its value.
        if (c.control_kind == Camera_Control_Kind::Default) {
            label_dotted(ctx, "First Person Pan Sensitivity");
            drag_number(ctx, "#pan_sensitivity", c.pan_sensitivity, {}, 1, 100, 10);
        }
        end_treenode(ctx);
    }
    layout(ctx, {Unit(0)}, {Unit(Size_Id::Height)});
    if (treenode(ctx, "Zoom", {}, true)) {
        layout(ctx, {Unit(0), values_column(ctx, 240, 120, 0, least)}, {Unit(Size_Id::Height)});
        label_dotted(ctx, "Zoom Axis");
        enum_dropdown(ctx, "#zoom_axis", c.zoom_axis);
        label_dotted(ctx, "Invert Zoom Direction");
        // With least widths of 50 for "Mouse" and 60 for "Wheel" at scale 1, a 240 pixel cell
        // gives "Mouse" 90. A cell of 80 leaves only 20 beside "Wheel", so "Mouse" gets half the
        // cell, 40.
        const Rect cell = layout_next(ctx, true);
        // "Mouse" takes 90 scaled pixels while "Wheel" keeps its first letters.
        const int32_t w = std::max(std::min(unit_to_i32(ctx, Unit(90)), cell.w - least_value_width(ctx, box, "Wheel")),
                                   std::min(cell.w / 2, least_value_width(ctx, box, "Mouse")));
        // The cell pushed last is used first, so the right part goes in before the left one.
        // Swapping the two would put "Mouse" in the cell of "Wheel".
        layout_push_next(ctx, {cell.x + w, cell.y, std::max(0, cell.w - w), cell.h});
        layout_push_next(ctx, {cell.x, cell.y, std::min(w, cell.w), cell.h});
        checkbox(ctx, "Mouse", c.zoom_invert_direction_mouse);
        checkbox(ctx, "Wheel", c.zoom_invert_direction_wheel);
        end_treenode(ctx);
    }
    // The first row takes the height left over and is skipped, which pushes the button to the
    // bottom.
    layout(ctx, {Unit(0)}, {Unit(0), Unit(Size_Id::Height)});
    layout_next(ctx, true);
    const Rect footer = layout_next(ctx, true);
    const int32_t bw = std::min(footer.w, footer_button_width(ctx, "Reset To Defaults"));
    const Rect cell{footer.x + footer.w - bw, footer.y, bw, footer.h};
    const int32_t m = std::max(1, int32_t(std::lround(8 * ctx.style.scale)));
    draw_rect(ctx, {footer.x, cell.y - m, footer.w, cell.h + 2 * m}, ctx.style.color(Color_Id::Background2));
    layout_push_next(ctx, cell);
    if (button(ctx, "Reset To Defaults", "reset") & SUBMITTED) c = default_camera_control_settings;
    pop_color(ctx);
}

}  // namespace pyrelith
