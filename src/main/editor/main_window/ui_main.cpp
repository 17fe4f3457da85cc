#include "main/editor/main_window/ui_main.hpp"

#include "main/editor/debug/ui_debug.hpp"
#include "main/editor/main_window/app_operations.hpp"
#include "main/editor/main_window/callbacks.hpp"
#include "main/editor/main_window/commands.hpp"
#include "main/editor/debug/ui_profiler.hpp"
#include "main/editor/main_window/export_variations_window.hpp"
#include "main/editor/main_window/information_windows.hpp"
#include "main/editor/main_window/guided_tours.hpp"
#include "main/editor/main_window/home_screen_hookup.hpp"
#include "main/editor/main_window/input_overlays.hpp"
#include "main/editor/main_window/menu_bar.hpp"
#include "main/editor/main_window/panel_layout.hpp"
#include "main/editor/main_window/secondary_windows.hpp"
#include "main/editor/main_window/sections.hpp"
#include "main/editor/main_window/status_bar.hpp"
#include "main/editor/node_details/parameters_entry.hpp"
#include "main/editor/node_details/parameters_section.hpp"
#include "main/editor/main_window/app_operations.hpp"
#include "main/editor/onboarding.hpp"
#include "main/editor/project_settings/ui_project_settings.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/editor/editor_panels.hpp"
#include "main/editor/viewport/viewport_menu_bar.hpp"
#include "main/editor/viewport/viewport_widget.hpp"
#include "main/shell/app.hpp"
#include "main/shell/project_ops.hpp"
#include "main/shell/updater.hpp"
#include "qts/utf8.hpp"
#include "qui/cut_text.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/sdl/step.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <unistd.h>

namespace pyrelith {

namespace {

using namespace qui;

// Over the whole window, the title strip the other windows stay clear of included.
constexpr Window_Flags root_window_flags = NO_TITLE | SQUARE | NO_PADDING | NO_HORIZONTAL_SCROLLBAR |
                                           NO_VERTICAL_SCROLLBAR | UNBOUNDED;

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string_view todays_logo() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return logo_icon(utc.tm_mon + 1, utc.tm_mday);
}

void skip_cell(Context& ctx, int side, Unit width) {
    layout_rect_cut(ctx, side, width, Unit(0));
    layout_next(ctx, true);
}

SDL_Window* sdl_window(App& app) {
    return app.gpu.window_ctx ? static_cast<SDL_Window*>(app.gpu.window_ctx->window) : nullptr;
}

// The update button shows only while the updater can be started.
bool updater_present(Context& ctx, App& app) {
    Main_Window_State& mw = app.editor.panels->main_window;
    if (ctx.current_time - mw.updater_checked_time >= 2.0) {
        mw.updater_checked_time = ctx.current_time;
        const std::string path = updater_path(app.services.files.platform_paths[size_t(qio::Platform_Path::EXE)]);
        mw.updater_present = updater_is_trusted(path) && ::access(path.c_str(), X_OK) == 0;
    }
    return mw.updater_present;
}

// The window's title outside the window (task bar, window list): the
// project's name as the strip shows it, then the program's.
void update_system_title(App& app, const Window_Title& title) {
    std::string& next = app.editor.panels->main_window.system_title_next;
    next.clear();
    if (!title.name.empty()) {
        // A file name need not be text: shown as the menus show it.
        qts::append_printable(next, title.name);
        if (title.edited) next.append(" (Edited)");
        next.append(" - ");
    }
    next.append("Pyrelith");
    if (next == app.editor.panels->main_window.system_title) return;
    app.editor.panels->main_window.system_title = next;
    if (SDL_Window* w = sdl_window(app)) SDL_SetWindowTitle(w, next.c_str());
}

// The update button's action: the prompt about unsaved changes first.
void update_clicked(App& app) { editor_operations(app).run_or_ask_to_save(update_action); }

// What the strip shows at its width and UI scale. The window buttons always
// show: they are the way out of a cramped window. Then, while there is room,
// in this order: the menus (at least the overflow title; on the home screen
// "Return to Project" as its icon), the home button, "Update Available", the
// project-notes button (its notes are in the Help menu too) and the logo.
// What is left is the menus' room for their titles, or for "Return to
// Project" with its words; what does not fit is not drawn at all, so no
// control lies over another and each takes the pointer where it shows.
struct Strip_Plan {
    int32_t icon = 0, window_button = 0, update = 0, notes = 0;  // cell widths
    bool menus = false, home_button = false, update_button = false, notes_button = false, logo = false;
    int32_t menus_room = 0;
};

Strip_Plan plan_strip(Context& ctx, int32_t strip_w, int32_t menus_min, bool want_update, bool want_notes) {
    const int32_t px = ctx.style.size(Size_Id::Padding_X), sx = ctx.style.size(Size_Id::Spacing_X);
    Strip_Plan p;
    p.icon = unit_to_i32(ctx, Unit(26));
    p.window_button = unit_to_i32(ctx, Unit(48));
    p.update = unit_to_i32(ctx, Unit(110));
    p.notes = unit_to_i32(ctx, Unit(32));
    int32_t room = strip_w - px - 3 * p.window_button - sx;
    const auto take = [&](int32_t w) {
        if (w > room) return false;
        room -= w;
        return true;
    };
    p.menus = take(menus_min);
    p.home_button = take(p.icon + sx);
    p.update_button = want_update && take(p.update + sx);
    p.notes_button = want_notes && take(p.notes + sx);
    p.logo = take(p.icon + sx);
    p.menus_room = p.menus ? room + menus_min : 0;
    return p;
}

// Steps 9 to 14: the strip's content.
void menu_bar_strip(Context& ctx, App& app, Rect strip) {
    const int32_t py = ctx.style.size(Size_Id::Padding_Y);
    push_layout(ctx, {strip.x, strip.y + py, strip.w, strip.h - 2 * py});
    layout(ctx, {Unit(0)}, {Unit(0)});
    const bool home = app.editor.show_home_screen;
    const Style& st = ctx.style;
    const int32_t sx = st.size(Size_Id::Spacing_X);

    // "Return to Project" as wide as its icon and words need (at least the
    // usual 122), or its icon alone in a square cell.
    constexpr std::string_view back_label = "Return to Project";
    const int32_t cell_h = strip.h - 2 * py;
    const int32_t back_w = home ? std::max(unit_to_i32(ctx, Unit(122)),
                                           text_width_font(back_label, style_font(ctx, Font_Id::Font)) + cell_h +
                                               3 * st.size(Size_Id::Padding_X))
                                : 0;
    const int32_t menus_min = home ? cell_h : menu_title_width(ctx, menu_overflow_title);
    const bool want_update = app.editor.update_available && updater_present(ctx, app);
    const bool want_notes = app.session.project && !app.session.project->settings.notes_text.empty();
    const Strip_Plan plan = plan_strip(ctx, strip.w, menus_min, want_update, want_notes);

    // Left side.
    skip_cell(ctx, 0, Unit(Size_Id::Padding_X));
    int32_t left_end = strip.x + st.size(Size_Id::Padding_X);
    if (plan.logo) {
        layout_rect_cut(ctx, 0, Unit(-plan.icon), Unit(-sx));
        draw_widget_icon(ctx, 0, layout_next(ctx, true), todays_logo(), 0);
        left_end = ctx.last_rect.x + ctx.last_rect.w;
    }
    bool toggle_home = false;
    if (plan.home_button) {
        layout_rect_cut(ctx, 0, Unit(-plan.icon), Unit(-sx));
        toggle_home = button_icon(ctx, "home", "home", NO_BACKGROUND | HAND_CURSOR) & SUBMITTED;
        left_end = ctx.last_rect.x + ctx.last_rect.w;
    }
    if (home) {
        if (plan.menus) {
            const bool words = back_w <= plan.menus_room;
            layout_rect_cut(ctx, 0, Unit(words ? -back_w : -cell_h), Unit(0));
            if (words) {
                toggle_home |= (button(ctx, back_label, "back", HAND_CURSOR) & SUBMITTED) != 0;
            } else {
                // The same button (its id is the words'), named by them.
                toggle_home |= (button_icon(ctx, back_label, "back", HAND_CURSOR) & SUBMITTED) != 0;
                name_for_tests(ctx, ctx.last_id, back_label);
                tooltip_text(ctx, back_label);
            }
            left_end = ctx.last_rect.x + ctx.last_rect.w;
        }
    } else {
        Menu_Bar& bar = app.editor.panels->main_window.menu_bar;
        ui_menu_bar(ctx, build_menu_bar_view(app), plan.menus_room);
        if (!bar.titles.empty()) left_end = std::max(left_end, bar.titles_end);
    }

    // Right side, the rightmost first; `right_start` follows its leftmost cell.
    int32_t right_start = strip.x + strip.w;
    const auto right_cell = [&] { right_start = std::min(right_start, ctx.last_rect.x); };
    layout_rect_cut(ctx, 1, Unit(-plan.window_button), Unit(0));
    if (title_bar_button(ctx, "close", st.color(Color_Id::Error))) perform_shortcut(ctx, "quit");
    right_cell();
    const bool maximized = app.gpu.window_ctx && app.gpu.window_ctx->maximized;
    layout_rect_cut(ctx, 1, Unit(-plan.window_button), Unit(0));
    if (title_bar_button(ctx, maximized ? "restore" : "maximize", st.color(Color_Id::Background4))) {
        if (qui_sdl::Context* window = app.gpu.window_ctx)
            maximized ? qui_sdl::restore_window(*window) : qui_sdl::maximize_window(*window);
    }
    right_cell();
    layout_rect_cut(ctx, 1, Unit(-plan.window_button), Unit(-sx));
    if (title_bar_button(ctx, "minimize", st.color(Color_Id::Background4))) {
        if (SDL_Window* w = sdl_window(app)) SDL_MinimizeWindow(w);
    }
    right_cell();
    if (plan.update_button) {
        layout_rect_cut(ctx, 1, Unit(-plan.update), Unit(-sx));
        const bool clicked = button_accent(ctx, "Update Available", {}, ALIGN_CENTER | HAND_CURSOR) & SUBMITTED;
        right_cell();
        tooltip_text(ctx, "Click to update Pyrelith");
        if (clicked) update_clicked(app);
    }
    if (plan.notes_button) {
        layout_rect_cut(ctx, 1, Unit(-plan.notes), Unit(-sx));
        if (button_icon(ctx, "project_notes", "notes", NO_BACKGROUND | HAND_CURSOR) & SUBMITTED)
            app.preferences.open_window = "Project Notes";
        right_cell();
    }
    // Below the window's minimum width the window buttons alone may not fit;
    // the caption then has no width rather than a negative one.
    left_end = std::min(left_end, right_start);

    // The caption is the strip between the two groups of controls, whatever
    // the pointer did: the window system asks at the press itself.
    if (qui_sdl::Context* window = app.gpu.window_ctx) {
        window->caption_strip = strip;
        window->caption_left_end = left_end;
        window->caption_right_start = right_start;
    }

    // The title, centred on the whole window, and the window system's title.
    if (app.session.project) {
        const Window_Title title = window_title(*app.session.project, app.preferences.use_long_caption_filepath);
        update_system_title(app, title);
        if (!title.name.empty()) {
            // Centred on the window, moved aside (and the name shortened)
            // so that it stays between the menus and the buttons at any
            // window width and UI scale; left out when the room would keep
            // less than the name's first few letters (dots alone read as
            // the overflow menu's title beside it).
            qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
            const int32_t px = st.size(Size_Id::Padding_X);
            const std::string_view suffix = title.edited ? std::string_view(" (Edited)") : std::string_view();
            const int32_t suffix_w = suffix.empty() ? 0 : text_width_font(suffix, font);
            const int32_t free_left = left_end + 2 * px, free_right = right_start - 2 * px;
            static thread_local std::string shortened, printable;
            printable.clear();
            qts::append_printable(printable, title.name);
            const std::string_view name =
                truncate_string(font, printable, free_right - free_left - suffix_w, shortened);
            const int32_t w = text_width_font(name, font);
            constexpr size_t least_letters = 3;
            const bool readable = name.size() == printable.size() || name.size() >= least_letters + 3;
            if (readable && w + suffix_w <= free_right - free_left) {
                const int32_t x = std::clamp((ctx.io.window_size[0] - w - suffix_w) / 2, free_left,
                                             free_right - w - suffix_w);
                const Rect row{x - px, strip.y, w + 2 * px, strip.h};
                draw_widget_text_color(ctx, row, name, st.color(Color_Id::Text_Dim), Font_Id::Font, NO_TRUNCATE);
                note_text(ctx, row, name, printable);
                if (!suffix.empty()) {
                    const Rect after{x + w - px, strip.y, suffix_w + 2 * px, strip.h};
                    draw_widget_text_color(ctx, after, suffix, st.color(Color_Id::Dimmer), Font_Id::Font, NO_TRUNCATE);
                }
            } else {
                // Left out: the name reads in a tooltip over its room.
                note_text(ctx, {free_left, strip.y, std::max(0, free_right - free_left), strip.h}, {}, printable);
            }
        }
    }

    if (toggle_home) app.editor.show_home_screen = !app.editor.show_home_screen;
    pop_layout(ctx);
}

// ---- the views of the strip, the overlays and the windows the frame opens

Status_Bar_View build_status_bar_view(App& app) {
    return {app.editor.status_bar, app.session.recovery.failure_notice, app.export_session.last_export_notice,
            app.export_session.last_export_end_time, app.export_session.last_export_stopped};
}

Input_Overlays_View build_input_overlays_view(App& app) {
    return {app.editor.input_flash, app.editor.software_cursor, app.editor.input_feedback,
            app.editor.panels->main_window};
}

graph::Graph_Context* open_graph(App& app) { return app.session.project ? app.session.project->graph.get() : nullptr; }

Palettes_View build_palettes_view(App& app) {
    return {app.editor.panels->secondary_windows, open_graph(app), app.editor.panels->parameter_focus,
            app.preferences.recent_projects, editor_operations(app)};
}

Export_Variations_View build_export_variations_view(App& app) {
    Variation_Exporter& v = app.export_session.variations;
    return {app.export_session.variation_config,
            v.host.current_graph ? v.host.current_graph(v) : nullptr,
            app.session.project ? std::string_view(app.session.project->path) : std::string_view(),
            v.project_extension,
            app.services.files,
            editor_operations(app)};
}

// The floating viewport's window hosts the viewport's own menu bar and image.
void floating_viewport(Context& ctx, App& app) {
    bool& wanted = app.preferences.show_floating_viewport;
    if (Window* w = begin_floating_viewport(ctx, wanted, app.editor.panels->main_window.fullscreen_panel)) {
        const Viewport_View view = build_viewport_view(app);
        ui_viewport_menu_bar(ctx, view);
        ui_viewport_widget(ctx, view);
        end_floating_viewport(ctx, *w, wanted);
    }
}

void node_popouts(Context& ctx, App& app) {
    node_details::Parameters_Options options = node_details::build_parameters_options(app);
    ui_node_popouts(ctx, Node_Popouts_View{open_graph(app), options});
}

}  // namespace

std::string_view logo_icon(int month, int day) {
    if (month == 10 && day == 31) return "logo_halloween";
    if (month == 12 && day >= 24 && day <= 26) return "logo_christmas";
    return "logo";
}

Window_Title window_title(const Project& project, bool long_path) {
    const bool edited = has_unsaved_changes(project);
    if (project.path.empty()) return {edited ? std::string_view("Untitled") : std::string_view(), edited};
    std::string_view name = project.path;
    if (!long_path) {
        const size_t slash = name.find_last_of('/');
        if (slash != std::string_view::npos) name = name.substr(slash + 1);
    }
    return {name, edited};
}

Menu_Bar_View build_menu_bar_view(App& app) {
    Main_Window_State& mw = app.editor.panels->main_window;
    return {mw.menu_bar, mw.recent_projects, app.preferences, app.editor.show_guided_tours,
            editor_operations(app)};
}

Home_Screen_View build_home_screen_view(App& app) {
    return {app.services.http, app.editor.panels->thumbnails, app.services.files, app.preferences,
            editor_operations(app)};
}

Guided_Tours_View build_guided_tours_view(App& app) {
    return {app.editor.show_guided_tours, editor_operations(app)};
}

Project_Notes_View build_project_notes_view(App& app) {
    const std::string_view notes =
        app.session.project ? std::string_view(app.session.project->settings.notes_text) : std::string_view();
    return {notes, editor_operations(app)};
}

void open_window_by_title(Context& ctx, std::string_view title) {
    Window* w = get_window_by_id(ctx, hash_label(title, id_seed(ctx)), 0);
    w->panel.content_size = {0, 0};
    w->rect = {};
    w->z_index = ++ctx.top_z_index;
    w->open = true;
    w->pending_position = true;
    w->pending_anchor = qui::Anchor::Center;
    w->pending_offset = {0, 0};
}

Debug_Window_View build_debug_window_view(App& app) {
    return {.project = app.session.project.get(),
            .simulator = app.gpu.simulator.get(),
            .tasks = app.services.tasks,
            .files = app.services.files};
}

Profiler_View build_profiler_view(App& app) {
    return {.state = app.editor.panels->profiler, .files = app.services.files, .ops = editor_operations(app)};
}

bool ui_main(Context& ctx, App& app) {
    BEGIN_BLOCK("UI: Main");
    app.editor.tour_anchors.clear();
    const bool stepping = app.export_session.state.stepping;

    // Inside the simulation step the open waits for the next top-level frame.
    for (const std::string& path : ctx.io.dropped_files)
        if (ends_with(path, ".pyrel")) open_project(app, path);
    // Text boxes begun from here on edit the open project's strings.
    track_project_text_boxes(app);

    app.editor.viewport_widget_id = 0;
    const bool home = app.editor.show_home_screen;
    if (home) push_color(ctx, Color_Id::Background, ctx.style.color(Color_Id::Background2));

    Window* root = get_window_by_id(ctx, hash_label("#root_window", id_seed(ctx)), 0);
    // Forced every frame: behind everything, over the whole window, and open
    // even when something closed every window (a tour's start does).
    root->z_index = -1000;
    root->rect = {0, 0, ctx.io.window_size[0], ctx.io.window_size[1]};
    root->open = true;
    if (begin_window(ctx, "#root_window", {0, 0}, ctx.io.window_size, root_window_flags)) {
        qui_onboarding::Tour& tour = app.editor.tour;
        const bool touring = tour.running();
        if (touring) qui_onboarding::begin_frame_input(ctx, tour);

        if (home) push_color(ctx, Color_Id::Divider, {0, 0, 0, 0});
        qui_panel_tree::hvsplit(ctx, "#menu_bar", false, nullptr, true, 38);
        if (home) pop_color(ctx);
        const Rect strip = layout_next(ctx, true);
        menu_bar_strip(ctx, app, strip);

        if (app.editor.show_debug_window) {
            const Unit fill[] = {Unit(0)};
            layout(ctx, fill, fill, true);
            qui_panel_tree::hvsplit(ctx, "#debug_split", false, nullptr, false, 0.8);
        }

        if (app.editor.show_home_screen) {
            // No strip: hints do not outlive their frame.
            ui_home_screen(ctx, build_home_screen_view(app));
            app.editor.status_bar.clear();
        } else {
            ui_home_screen_release_caches(ctx, app.editor.panels->thumbnails);
            qui_panel_tree::hvsplit(ctx, "#status_bar", true, nullptr, true, 24);
            const Rect editor = layout_next(ctx, true);
            const Rect status = layout_next(ctx, true);
            layout_push_next(ctx, editor);
            if (app.editor.show_guided_tours) qui_panel_tree::hvsplit(ctx, "#onboarding_split", false, nullptr, false, 0.8);
            ui_panel_layout(ctx, app);
            if (app.editor.show_guided_tours) ui_guided_tours_panel(ctx, build_guided_tours_view(app));
            layout_push_next(ctx, status);
            ui_status_bar(ctx, build_status_bar_view(app));
        }

        // The debug window takes the right part.
        if (app.editor.show_debug_window) ui_debug(ctx, build_debug_window_view(app));
        ui_input_overlays(ctx, build_input_overlays_view(app));
        if (touring) {
            // A jump step acts on this frame's project through its view.
            Onboarding_Jump_View jump = build_onboarding_jump_view(app);
            tour.callback_data = &jump;
            qui_onboarding::run_step(ctx, tour, app.editor.tour_anchors);
            tour.callback_data = nullptr;
        }
        end_window(ctx);
    }
    if (home) pop_color(ctx);

    floating_viewport(ctx, app);
    if (!app.preferences.open_window.empty()) {
        open_window_by_title(ctx, app.preferences.open_window);
        app.preferences.open_window.clear();
    }
    node_popouts(ctx, app);
    // The preferences' strings outlive every project.
    ctx.text_owner = {};
    ui_preferences(ctx, build_preferences_view(app));
    track_project_text_boxes(app);
    ui_project_settings(ctx, build_project_settings_view(app));
    ui_licenses_window(ctx);
    ui_release_notes_window(ctx, editor_operations(app));
    ui_project_notes_window(ctx, build_project_notes_view(app));
    ui_about_window(ctx);
    ui_palettes(ctx, build_palettes_view(app));
    ui_profiler(ctx, build_profiler_view(app));
    ui_export_variations(ctx, build_export_variations_view(app));

    // Commands wait for a frame outside the simulation step: their handlers
    // may change the graph the step is reading. A quit must not wait for a
    // step that may take long: certain (nothing to ask), it stops the step.
    if (stepping) {
        if (ctx.io.shortcuts.performed.contains("quit")) editor_operations(app).ask_end_inside_step();
        return app.session.project && app.session.project->playing;
    }
    return handle_global_commands(ctx, app);
}

// ---- the views of the Project Settings and Preferences windows and of the
// guided tours' jump steps

Project_Settings_View build_project_settings_view(App& app) {
    return {app.session.project.get(), app.editor.panels->project_settings, app.preferences, app.services.files,
            app.services.assets, editor_operations(app)};
}

Preferences_View build_preferences_view(App& app) {
    return {app.preferences, app.editor.panels->preferences_window, app.services.files, app.editor.panel_tree,
            editor_operations(app)};
}

Onboarding_Jump_View build_onboarding_jump_view(App& app) {
    Project* project = app.session.project.get();
    return {project ? project->graph.get() : nullptr, app.editor.selected_node_ids,
            app.gpu.window_ctx ? app.gpu.window_ctx->ui : nullptr, app.editor.panels->parameter_focus};
}

}  // namespace pyrelith
