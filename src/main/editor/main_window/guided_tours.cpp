#include "main/editor/main_window/guided_tours.hpp"

#include "main/editor/main_window/callbacks.hpp"
#include "main/editor/onboarding.hpp"
#include "main/shell/app.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widgets/buttons.hpp"

namespace pyrelith {

void ui_guided_tours_panel(qui::Context& ctx, App& app) {
    using namespace qui;
    const Rect cell = layout_peek(ctx);
    draw_rect(ctx, cell, ctx.style.color(Color_Id::Background));
    layout_begin_column(ctx, Unit(Size_Id::Content_Padding_X), Unit(Size_Id::Content_Padding_Y));
    layout(ctx, {Unit(0), Unit(36)}, {Unit(36)});
    label(ctx, "Pyrelith Guided Tours", Color_Id::Text_Header);
    if (button_icon(ctx, "close_onboarding", "close_white", NO_BACKGROUND | HAND_CURSOR) & SUBMITTED)
        app.editor.show_guided_tours = false;
    layout(ctx, {Unit(0)}, {Unit(50)});
    push_size(ctx, Size_Id::Spacing_Y, Unit(4));
    onboarding_panel_item(ctx, app, "Basic Overview", "tutorial_basic_overview", onboarding_basic_overview_sequence);
    onboarding_panel_item(ctx, app, "Image Export", "tutorial_export_image", onboarding_image_export_sequence);
    pop_size(ctx);
    layout_end_column(ctx);
}

}  // namespace pyrelith
