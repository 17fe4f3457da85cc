/*
 * Draws the panel that offers the guided tours and serves the same tours to the home screen. A
 * single constant table feeds the panel's buttons, the home screen's items and the lookup by name,
 * so the three cannot drift apart. The panel's header picture is uploaded once per toolkit context
 * and found again on later frames through the context's state store.
 */
#include "main/editor/main_window/guided_tours.hpp"

#include "main/editor/art/program_images.hpp"
#include "main/editor/home/home_screen.hpp"
#include "main/editor/main_window/callbacks.hpp"
#include "main/editor/onboarding.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/image.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/formatted_text.hpp"
#include "qui/widgets/tooltips.hpp"

#include <algorithm>
#include <cstdint>

namespace pyrelith {

namespace {

// One entry of the table. The sequence is pointed to, not owned. The name is the key for the
// lookup below, where the first match wins, so it has to be unique.
struct Guided_Tour {
    std::string_view label;
    std::string_view icon;
    const qui_onboarding::Sequence* sequence;
    std::string_view name;  // as the home screen names it
    std::string_view description;
};

// In the order the panel and the home screen list them.
const Guided_Tour guided_tours[] = {
    {"Basic Overview", "tutorial_basic_overview", &onboarding_basic_overview_sequence, "basic_overview",
     "A basic overview of Pyrelith's user interface."},
    {"Image Export", "tutorial_export_image", &onboarding_image_export_sequence, "export_image",
     "An overview of how to export a flipbook or image sequence from a project."},
};

// The header picture lives as long as the toolkit context: one state per
// context, keyed by the context itself so it does not depend on where in
// the id stack the panel is drawn.
qui_renderer::Texture* header_texture(qui::Context& ctx, std::span<const uint8_t> png) {
    const uint64_t id = qui::hash_u64(uint64_t(reinterpret_cast<uintptr_t>(&ctx)), qui::fnv1a64_offset_basis);
    auto [state, existed] = qui::get_state_object_by_id<Texture_State>(ctx, id, onboarding_image_finalizer);
    // Uploaded only by the call that creates the state. While that state exists, a different
    // picture passed later is ignored, and an empty one on the first call is not made up for
    // afterwards. The finalizer is registered together with the state.
    if (!existed && !png.empty())
        state->texture = qui_renderer::texture_create_from_data(ctx.renderer, png, "onboarding_header");
    return state->texture;
}

}  // namespace

void ui_guided_tours_panel(qui::Context& ctx, const Guided_Tours_View& view) {
    ui_guided_tours_panel(ctx, view, onboarding_header_png());
}

void ui_guided_tours_panel(qui::Context& ctx, const Guided_Tours_View& view, std::span<const uint8_t> header_png) {
    using namespace qui;
    qui_renderer::Texture* texture = header_texture(ctx, header_png);

    // Peeked, not taken: the background is painted over the whole cell first, and the column then
    // opened takes the same cell.
    const Rect cell = layout_peek(ctx);
    draw_rect(ctx, cell, ctx.style.color(Color_Id::Background));
    layout_begin_column(ctx, Unit(Size_Id::Content_Padding_X), Unit(Size_Id::Content_Padding_Y));

    // The header keeps the picture's 2.5 : 1 proportion at any width.
    const int32_t w = current_layout(ctx).body.w;
    // A width of 500 gives a height of 200. The minimum of 1 keeps a very narrow panel from
    // producing an empty header.
    const int32_t h = std::max(1, int32_t(0.4 * w));
    layout(ctx, {Unit(0)}, {Unit(-h)});
    const Rect header = layout_next(ctx, true);
    update_widget(ctx, get_id_string(ctx, "#header"), header, 0);
    push_clip_rect(ctx, header, true, 0);
    qui_renderer::Texture_Id tid{};
    const qui_renderer::Renderer& r = ctx.renderer;
    // The backend and its texture function may be absent, so each is tested before the call. If
    // any step fails only the picture is left out, and the title, close button and list are still
    // drawn.
    if (texture && r.backend && r.backend->texture_reference && r.backend->texture_reference(r.ctx, texture, &tid))
        draw_rect_textured(ctx, header, tid, {255, 255, 255, 255}, {0, 0}, {1, 1});
    pop_clip(ctx);

    const int32_t close = unit_to_i32(ctx, Unit(36));
    // Placed by hand in the header's top right corner, so it takes no row of the layout. It
    // follows the picture in drawing order and therefore lies on top of it.
    layout_push_next(ctx, {header.x + header.w - close, header.y, close, close});
    if (button_icon(ctx, "close_onboarding", "close_white", NO_BACKGROUND | HAND_CURSOR) & SUBMITTED)
        view.show_guided_tours = false;
    tooltip_text(ctx, "Close Guided Tour Panel");

    // The icon gets the top 70 percent of the header and the title a box of equal height starting
    // halfway down that band. For a header 200 high the icon spans 0 to 140 and the title's box 70
    // to 210, with its middle at 140.
    const int32_t h7 = int32_t(0.7 * header.h);
    draw_widget_icon(ctx, 0, {header.x, header.y, header.w, h7}, "tutorial", 0);
    // The bold font takes over the ordinary font slot for the title alone. The pop must come
    // before the paragraph below, or that would be bold too.
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font2_Bold));
    draw_widget_text_color(ctx, {header.x, header.y + int32_t(0.5 * h7), header.w, h7}, "Pyrelith Guided Tours",
                           ctx.style.color(Color_Id::White), Font_Id::Font, ALIGN_CENTER);
    pop_font(ctx);

    layout(ctx, {Unit(0)}, {Unit(1)});
    layout_next(ctx, true);
    layout(ctx, {Unit(0)}, {Unit(Size_Id::Height)});
    markup_text(ctx, "The following tutorials are available — click one to start. Starting a tutorial will close "
                     "your current project.");
    layout(ctx, {Unit(0)}, {Unit(8)});
    layout_next(ctx, true);

    // Tighter spacing for the tour rows only, undone right after the loop so that it does not leak
    // into whatever is drawn next.
    push_size(ctx, Size_Id::Spacing_Y, Unit(4));
    layout(ctx, {Unit(0)}, {Unit(50)});
    for (const Guided_Tour& tour : guided_tours) onboarding_panel_item(ctx, view.ops, tour.label, tour.icon, *tour.sequence);
    pop_size(ctx);
    layout_end_column(ctx);
}

// Adds the items in table order. The name given to each is the same key that `guided_tour_by_name`
// accepts, so an item can be traced back to its sequence.
void add_guided_tours(qui_home_screen::Context& home, std::pmr::memory_resource& alloc) {
    for (const Guided_Tour& tour : guided_tours)
        qui_home_screen::add_guided_tour_item(home, tour.name, tour.label, tour.description, alloc);
}

// The match is exact, including case: "export_image" finds the second tour, while its label "Image
// Export" finds nothing. An unknown name gives null, which the caller has to check before use.
const qui_onboarding::Sequence* guided_tour_by_name(std::string_view name) {
    for (const Guided_Tour& tour : guided_tours)
        if (tour.name == name) return tour.sequence;
    return nullptr;
}

}  // namespace pyrelith
