/*
 * Draws the licenses, release notes, project notes and about windows. Each function passes
 * NO_CREATE to begin_window and returns at once when that reports nothing to draw, so an opener
 * elsewhere has to bring the window into being first. Fonts, colors and sizes are pushed only
 * after that early return and popped before end_window, which keeps the toolkit's stacks balanced
 * on both paths. Requests that reach beyond a window, such as starting a tour or opening a
 * project, go through Editor_Operations. The one thing kept here between frames in the toolkit's
 * state is the about picture.
 */
#include "main/editor/main_window/information_windows.hpp"

#include "main/editor/art/program_images.hpp"
#include "main/editor/editor_operations.hpp"
#include "main/editor/onboarding.hpp"
#include "main/project/version.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/image.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/formatted_text.hpp"
#include "qui/window.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace pyrelith {

extern const char release_notes_md[];

namespace {

using namespace qui;

constexpr std::string_view licenses_title = "3rd Party Licenses";
constexpr std::string_view release_notes_title = "Release Notes";
constexpr std::string_view project_notes_title = "Project Notes";
constexpr std::string_view about_title = "About";

// Matched against the command named in a link of the project's notes. Adding a name here lets the
// notes of whatever project is open perform that command on a click, so keep out anything that
// changes or discards work.
constexpr std::string_view harmless_commands[] = {
    "open-command-palette", "open-parameter-palette", "open-project-palette", "open-preferences",
    "open-project-settings", "open-export-variations", "show-onboarding", "start-onboarding",
    "center-graph", "center-graph-on-selection", "reset-graph-zoom", "reset-zoom", "zoom-in", "zoom-out",
    "reset-camera", "camera-front", "camera-right", "camera-top", "focus-camera-on-active",
    "switch-to-layout-1", "switch-to-layout-2", "switch-to-layout-3", "switch-to-layout-4",
    "toggle-curve-editor", "toggle-node-graph-tree", "toggle-floating-viewport", "toggle-profiler",
    "toggle-fullscreen-graph", "toggle-fullscreen-node-details", "toggle-fullscreen-timeline",
    "toggle-fullscreen-viewport", "toggle-viewport-stats", "toggle-viewport-settings",
    "toggle-viewport-bounding-box", "toggle-viewport-shapes", "toggle-viewport-manipulators",
};

// Rounds to the nearest pixel, halves away from zero: 53 at a scale of 1.5 is 79.5 and gives 80.
int32_t scaled(const Context& ctx, int32_t px) { return int32_t(std::lround(px * ctx.style.scale)); }

// A panel in the next cell on the Background3 ground, with the rounded
// outline the information windows draw around their text.
template <class Body>
void outlined_panel(Context& ctx, std::string_view label, Window_Flags flags, Body&& body) {
    // Peeked, not taken: begin_panel must still receive this same cell, and the outline below
    // needs its rectangle after the panel has ended.
    const Rect cell = layout_peek(ctx);
    push_color(ctx, Color_Id::Background, ctx.style.color(Color_Id::Background3));
    begin_panel(ctx, label, flags);
    body();
    end_panel(ctx, flags);
    pop_color(ctx);
    // Drawn after the panel has ended, so the outline lies over its edge. The corners come from
    // flags of 0 and not from the caller's, so a SQUARE panel gets the same outline as the others.
    draw_border_rounded(ctx, cell, ctx.style.color(Color_Id::Background3), ctx.style.size(Size_Id::Corner_Radius),
                        corners_from_flags(0));
}

// `tried` tells a picture not yet attempted from one that failed; a null texture alone can't. The
// state starts zeroed, which means no texture and not tried.
struct About_Image {
    qui_renderer::Texture* texture;
    bool tried;
};

// Finalizer handed to the toolkit along with the state object. It destroys the texture only while
// a renderer backend exists, and clears the pointer so that a second call finds nothing to
// destroy.
void free_about_image(Context* ctx, void* object) {
    auto& image = *static_cast<About_Image*>(object);
    const qui_renderer::Renderer& r = ctx->renderer;
    if (image.texture && r.backend) r.backend->texture_destroy(r.ctx, image.texture);
    image.texture = nullptr;
}

}  // namespace

// The view is made from a zero-terminated array, so the length is measured on each call and the
// text ends at the first zero byte.
std::string_view release_notes_text() { return release_notes_md; }

std::span<const std::string_view> project_notes_link_commands() { return harmless_commands; }

void ui_licenses_window(Context& ctx) {
    BEGIN_BLOCK("UI: Licenses");
    if (!begin_window(ctx, licenses_title, {0, 0}, {scaled(ctx, 700), scaled(ctx, 600)},
                      NO_CREATE | RESIZABLE | LARGE_RADIUS))
        return;
    layout(ctx, {Unit(0)}, {Unit(0)}, true);
    outlined_panel(ctx, "#release_notes_body", SQUARE, [&] {
        push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Mono));
        layout(ctx, {Unit(0)}, {Unit(Size_Id::Height)}, true);
        text(ctx, third_party_notices);
        pop_font(ctx);
    });
    end_window(ctx);
}

void ui_release_notes_window(Context& ctx, Editor_Operations& ops) {
    BEGIN_BLOCK("UI: Release Notes");
    constexpr Window_Flags flags = NO_CREATE | AUTO_SIZE | LARGE_RADIUS;
    if (!begin_window(ctx, release_notes_title, {0, 0}, {0, 0}, flags)) return;
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font2));
    // The notes are 600 pixels wide, narrower where the program's window
    // is: the whole window stays inside it without scrolling sideways.
    const int32_t room_w = content_room(ctx, flags)[0];
    // The row has three columns and so two spacings. At scale 1 with a spacing of 8, a room of 700
    // leaves 621, cut to 600; a room of 500 leaves 421; a room of 150 leaves 71, raised to 120,
    // where the minimum wins over fitting.
    const int32_t logo_w = scaled(ctx, 53), gap_w = scaled(ctx, 10), spacing = ctx.style.size(Size_Id::Spacing_X);
    const int32_t notes_w = std::clamp(room_w - logo_w - gap_w - 2 * spacing, scaled(ctx, 120), scaled(ctx, 600));

    // The header band with the tutorial link.
    layout(ctx, {Unit(-std::max(1, std::min(room_w, scaled(ctx, 600))))}, {Unit(12)}, true);
    // The cell is taken, moved up and handed back with layout_push_next, so the link text lands in
    // the moved band while the background below is measured from the same rectangle.
    Rect band = layout_next(ctx, true);
    band.y -= scaled(ctx, 14);
    layout_push_next(ctx, band);
    if (!ctx.window_stack.empty()) {
        const Rect window = ctx.window_stack.back()->rect;
        // The fill runs from the window's top edge down to the band's bottom, which is outside the
        // content area, so the clip is set to the whole window for this one rectangle.
        push_clip_rect(ctx, window, true, 0);
        draw_rect(ctx, {window.x, window.y, window.w, band.y + band.h - window.y},
                  ctx.style.color(Color_Id::Background3));
        pop_clip(ctx);
    }
    push_color(ctx, Color_Id::Accent, {140, 85, 255, 255});
    markup_text(ctx, "New to Pyrelith? Follow the $link=shortcut://start-onboarding{Basic Overview} tutorial!");
    pop_color(ctx);
    // The link only performs a shortcut command; the tour starts here, in the code that asks
    // whether that command was performed.
    if (performed_shortcut(ctx, "start-onboarding")) ops.start_tour(onboarding_basic_overview_sequence);

    layout(ctx, {Unit(0)}, {Unit(2)}, true);
    layout_next(ctx, true);
    // The notes scroll in a body of 600 pixels, lower when the program's
    // window is: the whole window stays inside it.
    const int32_t chrome = ctx.style.size(Size_Id::Title_Height) + 2 * ctx.style.size(Size_Id::Content_Padding_Y);
    // What is left below the rows laid out so far. With a program window 500 high, a chrome of 60
    // and a next row at 50, the body gets 390; at 900 it would get 790 and is held to 600.
    const int32_t room = ctx.window_bounds.h - chrome - current_layout(ctx).next_row;
    const int32_t body_h = std::clamp(room, scaled(ctx, 120), scaled(ctx, 600));
    // These lengths are already scaled pixels and are passed negated, unlike plain units such as
    // the Unit(2) above.
    layout(ctx, {Unit(-logo_w), Unit(-gap_w), Unit(-notes_w)}, {Unit(-body_h)}, true);
    const Rect logo_cell = layout_next(ctx, true);
    // The cell is as tall as the notes body, so the logo is given a height of its own and stays at
    // the top.
    draw_widget_icon_state(ctx, {logo_cell.x, logo_cell.y, logo_cell.w, scaled(ctx, 58)}, "release_notes_logo",
                           Icon_State::Normal);
    layout_next(ctx, true);
    outlined_panel(ctx, "#release_notes_body", SQUARE, [&] {
        layout(ctx, {Unit(0)}, {Unit(Size_Id::Height)}, true);
        basic_markdown_block(ctx, release_notes_text());
    });
    pop_font(ctx);
    end_window(ctx);
}

void ui_project_notes_window(Context& ctx, const Project_Notes_View& view) {
    BEGIN_BLOCK("UI: Project Notes");
    if (!begin_window(ctx, project_notes_title, {0, 0}, {scaled(ctx, 550), scaled(ctx, 550)},
                      NO_CREATE | RESIZABLE | LARGE_RADIUS))
        return;
    layout(ctx, {Unit(0)}, {Unit(0)}, true);
    // Declared outside the panel's body because the click is found inside it but acted on only
    // after end_window.
    std::string open_path;
    outlined_panel(ctx, "#text-panel", 0, [&] {
        push_size(ctx, Size_Id::Spacing_Y, Unit(4));
        layout(ctx, {Unit(0)}, {Unit(Size_Id::Height)}, true);
        // The notes come with the project file: their command links are
        // limited to the harmless ones.
        const Link_Policy links{Shortcut_Links::Listed, project_notes_link_commands()};
        const std::string_view clicked = basic_markdown_block(ctx, view.notes, &links);
        // Copied: opening a project replaces the notes the path points into.
        if (!clicked.empty()) open_path.assign(clicked);
        pop_size(ctx);
    });
    end_window(ctx);
    // Opening comes last: it can free the text that view.notes points into, and by now nothing in
    // this function reads the notes again.
    if (!open_path.empty()) view.ops.open_project(open_path);
}

void ui_about_window(Context& ctx) {
    BEGIN_BLOCK("UI: About Window");
    // Hashed before begin_window, with the seed in force outside the window. The same id finds the
    // picture's state below and the window itself when Close is pressed.
    const uint64_t id = hash_label(about_title, id_seed(ctx));
    constexpr Window_Flags flags = NO_CREATE | AUTO_SIZE | LARGE_RADIUS;
    if (!begin_window(ctx, about_title, {0, 0}, {0, 0}, flags)) return;

    // The picture behind the texts: created the first time the window is
    // drawn open and kept until the toolkit shuts down.
    auto [image, existed] = get_state_object_by_id<About_Image>(ctx, id, free_about_image);
    (void)existed;
    qui_renderer::Renderer& r = ctx.renderer;
    // Marked before the attempt, so a picture that can't be created is not decoded again on each
    // frame; the window then shows its texts alone.
    if (!image->tried) {
        image->tried = true;
        image->texture = qui_renderer::texture_create_from_data(r, about_png(), "About image");
    }
    const Rect body = current_layout(ctx).body;
    qui_renderer::Texture_Id tid = 0;
    // Drawn before the texts so that they lie on top. The picture is as tall as the body but
    // starts a third of the way down: for a body at 30 with a height of 300 it covers 130 to 430.
    if (image->texture && r.backend && r.backend->texture_reference(r.ctx, image->texture, &tid))
        draw_rect_textured(ctx, {body.x, body.y + body.h / 3, body.w, body.h}, tid, {255, 255, 255, 255}, {0, 0},
                           {1, 1});

    push_size(ctx, Size_Id::Spacing_Y, Unit(16));
    // The name column is 350 pixels, narrower where the program's window
    // is, so the window fits inside it.
    const int32_t version_w = scaled(ctx, 80), spacing = ctx.style.size(Size_Id::Spacing_X);
    // At scale 1 with a spacing of 8, a room of 600 leaves 512 and is held to 350, while a room of
    // 300 gives 212.
    const int32_t name_w =
        std::clamp(content_room(ctx, flags)[0] - version_w - spacing, scaled(ctx, 120), scaled(ctx, 350));
    layout(ctx, {Unit(-name_w), Unit(-version_w)}, {Unit(40)}, true);
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Large_Bold));
    Rect name_cell = layout_next(ctx, true);
    const int32_t shift = std::max(1, scaled(ctx, 8));
    // Moves the left edge only: a cell at 20 that is 350 wide becomes one at 28 that is 342 wide,
    // and both end at 370.
    layout_push_next(ctx, {name_cell.x + shift, name_cell.y, name_cell.w - shift, name_cell.h});
    icon_label(ctx, "Pyrelith\u2122", "logo");
    pop_font(ctx);
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Small));
    // Formatted on the first draw and kept for the rest of the run.
    static const std::string version = fmt::format("v{}", version_text);
    label(ctx, version, Color_Id::Text_Dim, ALIGN_RIGHT);
    pop_font(ctx);

    // As wide as the row above: the window is fitted to its content, so a
    // fill column would have nothing to fill.
    const int32_t full = name_w + spacing + version_w;
    layout(ctx, {Unit(-full)}, {Unit(Size_Id::Height)}, true);
    layout_begin_column(ctx, Unit(), Unit());
    text(ctx, "Real-time volumetric fluid simulations for games and film.", Font_Id::Font2_Bold);
    push_color(ctx, Color_Id::Text, ctx.style.color(Color_Id::Text_Dim));
    text(ctx,
         "Our vision at Quorvax is to democratize VFX simulations by building quality real-time tools that "
         "redefine 'rapid iteration' and provide easy to learn workflows.",
         Font_Id::Font2);
    text(ctx,
         "Pyrelith can instantly simulate, render, and export flipbooks, image sequences, and VDB volumes. It "
         "helps you create anything from fire and smoke, to explosions and magic wisps, and it gives you the "
         "creative freedom to iterate on your simulations in a few milliseconds instead of hours.",
         Font_Id::Font2);
    text(ctx, "Published by Quorvax, 2024-2026.", Font_Id::Font_Small);
    pop_color(ctx);
    layout_end_column(ctx);
    pop_size(ctx);

    layout(ctx, {Unit(0), Unit(124)}, {Unit(33)}, true);
    layout_next(ctx, true);
    push_font(ctx, Font_Id::Font_Bold, style_font(ctx, Font_Id::Font2_Bold));
    const bool close = button_accent(ctx, "Close", {}, ALIGN_CENTER | HAND_CURSOR) & SUBMITTED;
    pop_font(ctx);
    end_window(ctx);
    // Closed only after end_window, so the frame in progress is finished normally. The lookup
    // passes NO_CREATE and may return null, hence the check.
    if (close)
        if (Window* w = get_window_by_id(ctx, id, NO_CREATE)) w->open = false;
}

}  // namespace pyrelith
