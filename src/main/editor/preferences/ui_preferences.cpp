#include "main/editor/preferences/ui_preferences.hpp"
#include "main/editor/node_details/tags/file_browse.hpp"

#include "main/editor/preferences/enum_rows.hpp"

#include "color_gradient/base64.hpp"
#include "graph/midi.hpp"
#include "main/shell/shortcuts.hpp"
#include "main/shell/window.hpp"
#include "qio/qio.hpp"
#include "qts/sync.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/text_util.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace pyrelith {

using namespace qui;

namespace {

constexpr Window_Flags preferences_window_flags = NO_CREATE | RESIZABLE | NO_HORIZONTAL_SCROLLBAR;

// A dotted label in the next cell; its rectangle, for the tooltips that
// belong to the label.
Rect dotted_label(Context& ctx, std::string_view text) {
    const Rect r = layout_peek(ctx);
    label_dotted(ctx, text);
    return r;
}

// A tooltip shown at once while the mouse is over `rect`.
void tooltip_over(Context& ctx, Rect rect, std::string_view text) {
    if (is_mouse_over(ctx, rect)) tooltip_text(ctx, text, {}, true);
}

void file_dialog_row(Context& ctx, const Preferences_View& view) {
    qio::Context& files = view.files;
    const qio::Dialog_Provider_List list = qio::dialog_providers(files);
    push_id_string(ctx, "#file-dialog-selector");
    if (dropdown_button(ctx, dialog_provider_label(list), {}, true) & SUBMITTED) toggle_dropdown_menu(ctx, "#dropdown");
    int64_t picked = list.current < int64_t(list.names.size()) ? list.current : -1;
    if (dropdown_menu_items(ctx, picked, list.names) & SUBMITTED && picked >= 0 &&
        picked < int64_t(list.names.size()) && !list.names[size_t(picked)].empty()) {
        // The registry is read by file dialogs on other paths.
        const std::string name(list.names[size_t(picked)]);
        qts::Recursive_Guard lock(files.mount_mutex);
        for (size_t i = 0; i < files.dialog_providers.size(); ++i)
            if (files.dialog_providers[i].name == name) {
                files.dialog_provider = int64_t(i);
                // Kept for the next start, which chooses it again.
                view.preferences.dialog_provider = name;
                break;
            }
    }
    pop_id(ctx);
}

void layout_row(Context& ctx, const Preferences_View& view) {
    qui_panel_tree::Tree& tree = view.panel_tree;
    push_id_string(ctx, "#ui_layout");
    if (dropdown_button(ctx, layout_preset_name(tree), {}, true) & SUBMITTED)
        toggle_dropdown_menu(ctx, "#layout_preset_dropdown");
    if (dropdown_menu(ctx, "#layout_preset_dropdown")) {
        for (const Layout_Preset& p : layout_presets)
            if (menu_item(ctx, p.name) & SUBMITTED) apply_layout_preset(tree, p.text);
        end_menu(ctx);
    }
    pop_id(ctx);
}

void midi_port_row(Context& ctx, Preferences& preferences) {
    const std::vector<graph::Midi_Device>& devices = graph::g_midi.devices;
    if (devices.empty()) {
        static constexpr std::string_view none[] = {"No MIDI port detected"};
        int64_t throw_away = 0;
        dropdown(ctx, "#value", throw_away, none);
        return;
    }
    static thread_local std::vector<std::string_view> names;
    names.clear();
    for (const graph::Midi_Device& d : devices) names.push_back(d.name);
    int64_t& port = preferences.midi_port;
    port = midi_port_index(port, names.size());
    if (dropdown(ctx, "#value", port, names) & CHANGED) std::printf("Selected port %lld\n", static_cast<long long>(port));
}

// A check box "Enable##<id>" with an optional delayed tooltip.
bool enable_box(Context& ctx, std::string_view label, bool& value, std::string_view tip = {}) {
    const Widget_Result r = checkbox(ctx, label, value);
    if (!tip.empty()) tooltip_text(ctx, tip);
    return r & CHANGED;
}

// A check box on a toolkit input flag that the preferences file also keeps.
void io_box(Context& ctx, std::string_view label, bool& io_flag, bool& preference) {
    if (checkbox(ctx, label, io_flag) & CHANGED) preference = io_flag;
}

}  // namespace

// ---------------------------------------------------------------- helpers

int32_t footer_button_width(Context& ctx, std::string_view label) {
    const qui_renderer::Font* font = style_font(ctx, Font_Id::Font);
    const int32_t needed = (font ? text_width_font(label, font) : 0) + ctx.style.size(Size_Id::Height) +
                           4 * ctx.style.size(Size_Id::Padding_X);
    return std::max(unit_to_i32(ctx, Unit(140)), needed);
}

qui::Unit names_column(Context& ctx, int32_t pixels, int32_t rest) {
    const int32_t others = unit_to_i32(ctx, Unit(rest)) + ctx.style.size(Size_Id::Spacing_X);
    return Unit(-name_column_width(ctx, unit_to_i32(ctx, Unit(pixels)), others));
}

qui::Unit values_column(Context& ctx, int32_t pixels, int32_t names, int32_t before, int32_t least) {
    const int32_t spacing = ctx.style.size(Size_Id::Spacing_X);
    const int32_t others = (before > 0 ? unit_to_i32(ctx, Unit(before)) + spacing : 0) + spacing;
    // Where the row is short, the names keep at most half of it (at least
    // their least width), so the values still show some of theirs, and the
    // values keep their least.
    const int32_t half = (current_layout(ctx).body.w - others) / 2;
    return Unit(-beside_names_width(ctx, unit_to_i32(ctx, Unit(pixels)), others,
                                    std::min(unit_to_i32(ctx, Unit(names)), half),
                                    least > 0 ? least : least_value_width(ctx)));
}

int32_t page_values_width(const Context& ctx, int64_t section) {
    // The values' designed widths and the cells beside them.
    int32_t scaled_units = 110;
    if (section == shortcuts_section) scaled_units = shortcut_bindings_width + 3 * shortcut_button_width;
    if (section == camera_section) scaled_units = 13 + 240;
    return unit_to_i32(ctx.style, Unit(scaled_units));
}

std::string_view layout_preset_name(const qui_panel_tree::Tree& tree) {
    const std::string text = qui_panel_tree::dump_string(tree);
    for (const Layout_Preset& p : layout_presets)
        if (p.text == text) return p.name;
    return "Custom";
}

bool apply_layout_preset(qui_panel_tree::Tree& tree, std::string_view text) {
    // The presets are constants of this program: copied as they are (one
    // keeps unused nodes behind its used ones), never longer than the tree.
    const std::optional<std::vector<uint8_t>> bytes = color_gradient::base64_decode(text);
    if (!bytes) return false;
    tree.bytes.fill(0);
    std::copy_n(bytes->begin(), std::min(bytes->size(), tree.bytes.size()), tree.bytes.begin());
    return true;
}

void apply_ui_scale(Context& ctx, double percent) {
    Style& style = ctx.style;
    style.sizes = ctx.default_style.sizes;
    style.font_sizes = ctx.default_style.font_sizes;
    style.scale = 1.0;
    scale_style(style, percent / 100.0);
}

void apply_toolkit_preferences(Context& ctx, const Preferences& p) {
    apply_ui_scale(ctx, std::clamp(startup_ui_scale(p), 0.4, 2.5) * 100);
    ctx.io.use_middle_click_emulation = p.use_middle_click_emulation;
    ctx.io.use_scroll_wheel_emulation = p.use_scroll_wheel_emulation;
    ctx.io.use_mouse_compatibility_mode = p.use_mouse_compatibility_mode;
    ctx.io.drag_protection_delta = p.mouse_drag_protection_delta;
}

void store_toolkit_preferences(Preferences& p, const Context& ctx) {
    p.ui_scale = ctx.style.scale;
    p.use_middle_click_emulation = ctx.io.use_middle_click_emulation;
    p.use_scroll_wheel_emulation = ctx.io.use_scroll_wheel_emulation;
    p.use_mouse_compatibility_mode = ctx.io.use_mouse_compatibility_mode;
    p.mouse_drag_protection_delta = ctx.io.drag_protection_delta;
    // The Shortcuts section edits the toolkit's bindings in place.
    p.shortcuts = kept_shortcuts(ctx);
}

double frame_limit_floor(double fps) { return fps > 0 && fps < 20 ? 20 : fps; }

int64_t midi_port_index(int64_t port, size_t count) { return port >= 0 && uint64_t(port) < count ? port : 0; }

std::string_view dialog_provider_label(const qio::Dialog_Provider_List& list) {
    if (list.current >= 0 && list.current < int64_t(list.names.size())) return list.names[size_t(list.current)];
    return "None";
}

// ---------------------------------------------------------------- window

Margins preferences_margins(const Context& ctx, int32_t window_width) {
    const Style& st = ctx.style;
    // The insets are the style's padding scaled once more, as they were drawn
    // before they could shrink.
    const int32_t pad = st.size(Size_Id::Content_Padding_X), inset = unit_to_i32(st, Unit(st.size(Size_Id::Padding_X)));
    const int32_t bar = st.size(Size_Id::Scrollbar_Size), names = least_name_width(ctx);
    Margins m{pad, inset, inset, 0, 0};
    // A section entry's icon and the first letters of its name; a row's
    // name and its value at their least (the widest section's value column
    // keeps 110 scaled pixels), the spacing between them and the panel's
    // scroll bar.
    m.list_least = st.size(Size_Id::Height) + names;
    m.rows_least = names + st.size(Size_Id::Spacing_X) + unit_to_i32(st, Unit(110)) + bar;
    // The margins give way as soon as the rows' names lose any of their
    // designed width (the General section's 220 scaled pixels), beside the
    // list at its least, the window's own scroll bar and the divider.
    const int32_t rows_designed = m.rows_least - names + unit_to_i32(st, Unit(220));
    const int32_t fixed = m.list_least + rows_designed + bar + st.size(Size_Id::Divider);
    int32_t margins[] = {pad, inset, inset};
    shrink_margins(margins, fixed, window_width);
    m.window = margins[0];
    m.list = margins[1];
    m.rows = margins[2];
    m.list_least += 2 * m.list;
    m.rows_least += 2 * m.rows;
    return m;
}

void ui_preferences(Context& ctx, const Preferences_View& view) {
    BEGIN_BLOCK("UI: Preferences");
    Preferences_Window_State& st = view.state;
    const double s = ctx.style.scale;
    const std::array<int32_t, 2> designed{int32_t(std::lround(700 * s)), int32_t(std::lround(500 * s))};
    const Window* last = get_window_by_id(ctx, get_id_string(ctx, "Preferences"), NO_CREATE);
    // A window not placed yet has no width: it opens at its designed one.
    const Margins m = preferences_margins(ctx, last && last->rect.w > 0 ? last->rect.w : designed[0]);
    push_size(ctx, Size_Id::Content_Padding_X, Unit(-m.window));
    const bool open = begin_window(ctx, "Preferences", {0, 0}, designed, preferences_window_flags);
    pop_size(ctx);
    if (!open) return;

    // The section list can be dragged wider or narrower; both sides keep
    // room for their longest words, at least for the first letters of their
    // names.
    // The list gives way, down to its least, before the values of the
    // page's rows go below their designed widths (the names give way first;
    // the page shown in the previous frame).
    // It keeps 120 scaled pixels while the window has them beside the page.
    const int64_t shown = get_state(ctx, get_id_string(ctx, "#shown_page"), Basic::of_i64(0)).i;
    const int32_t page = m.rows_least - unit_to_i32(ctx, Unit(110)) + page_values_width(ctx, shown);
    const double list_least =
        std::clamp((current_layout(ctx).body.w - page) / s, m.list_least / s, std::max(120.0, m.list_least / s));
    qui_panel_tree::hvsplit_sized(ctx, "#split", false, false, {160, list_least, std::max(240.0, page / s)});
    layout_begin_column(ctx, Unit(-m.list), Unit(ctx.style.size(Size_Id::Padding_Y)));
    const std::span<const Panel_Selector_Entry> group(PREFERENCES_SECTIONS);
    const int64_t section = panel_selector(ctx, std::span(&group, 1));
    layout_end_column(ctx);
    set_state(ctx, get_id_string(ctx, "#shown_page"), Basic::of_i64(section));

    if (section == shortcuts_section) window_title_searchbox(ctx, st.search_text);

    const bool shortcuts = section == shortcuts_section;
    push_size(ctx, Size_Id::Content_Padding_X, Unit(shortcuts ? 0 : -m.rows));
    push_size(ctx, Size_Id::Content_Padding_Y, Unit(shortcuts ? 0 : ctx.style.size(Size_Id::Padding_Y)));
    push_color(ctx, Color_Id::Background, ctx.style.color(Color_Id::Background2));
    begin_panel(ctx, "#panel", SQUARE);
    pop_color(ctx);
    switch (section) {
    case 0: ui_preferences_general(ctx, view); break;
    case 1: ui_preferences_viewport_quality(ctx, view); break;
    case 2: ui_preferences_shortcuts(ctx, view); break;
    case 3: ui_preferences_camera(ctx, view); break;
    case 4: ui_preferences_user_variables(ctx, view); break;
    default: break;
    }
    end_panel(ctx, SQUARE);
    pop_size(ctx, 2);
    end_window(ctx);
    if (st.pending_ui_scale > 0) {
        apply_ui_scale(ctx, st.pending_ui_scale);
        view.preferences.ui_scale = ctx.style.scale;
        st.pending_ui_scale = 0;
    }
}

// ---------------------------------------------------------------- General

void ui_preferences_general(Context& ctx, const Preferences_View& view) {
    Preferences& p = view.preferences;
    Preferences_Window_State& st = view.state;
    Io& io = ctx.io;

    if (st.restart_required) {
        layout(ctx, {Unit(0)}, {Unit(40)});
        icon_label(ctx, "Some changes require pyrelith to be restarted to take effect.", "attention_color");
    }
    layout(ctx, {names_column(ctx, 220, 110), Unit(0)}, {Unit(Size_Id::Height)});

    dotted_label(ctx, "UI Scale");
    double scale = ctx.style.scale * 100;
    // Applied once the window has popped the sizes it pushed, which would
    // otherwise come back unscaled. The range is the one start-up and the
    // zoom keys allow: a narrower one would change the scale by merely
    // showing it.
    if (scale_selector(ctx, "#ui_scale", scale, 40, 250) & CHANGED) st.pending_ui_scale = scale;

    dotted_label(ctx, "Vsync");
    if (enable_box(ctx, "Enable##vsync", p.vsync)) set_swap_interval(p.vsync ? -1 : 0, st.swap_interval_call);

    dotted_label(ctx, "Unlit");
    enable_box(ctx, "Enable##unlit", p.unlit);

    dotted_label(ctx, "File Dialog");
    file_dialog_row(ctx, view);

    dotted_label(ctx, "Smooth UI");
    {
        const Rect cell = layout_next(ctx, true);
        const int32_t w0 = unit_to_i32(ctx, Unit(70)), w1 = unit_to_i32(ctx, Unit(20));
        layout_push_next(ctx, {cell.x + w0, cell.y, w1, cell.h});
        layout_push_next(ctx, {cell.x, cell.y, w0, cell.h});
        enable_box(ctx, "Enable##smooth_ui", p.enable_smooth_ui);
        const Rect icon_rect = layout_next(ctx, true);
        draw_widget_icon(ctx, 0, icon_rect, "attention_color", 0);
        if (is_mouse_over(ctx, icon_rect))
            tooltip_text(ctx,
                         "Smooth UI is currently an experimental feature considered necessary for Linux stability but "
                         "may also result in unexpected behaviour.",
                         {}, true, true);
    }

    dotted_label(ctx, "Play Project On Load");
    enable_box(ctx, "Enable##play_on_load", p.play_on_load,
               "If enabled projects will start playing immediately when they are loaded");

    dotted_label(ctx, "Export Warn On Overwrite");
    enable_box(ctx, "Enable##export_warn_on_overwrite", p.export_warn_on_overwrite,
               "If enabled export will show a warning if it would result in files being overwritten");

    dotted_label(ctx, "UI Layout");
    layout_row(ctx, view);

    dotted_label(ctx, "Graph Background Grid Type");
    enum_dropdown(ctx, "#node_graph_grid", p.graph_grid_type);
    tooltip_text(ctx, "Type of grid displayed on the background of the node graph");

    Rect r = dotted_label(ctx, "Mouse Compatibility Mode");
    tooltip_over(ctx, r,
                 "Enable this if you're trying to use Pyrelith with a graphics tablet or remote desktop. Disables "
                 "hiding and warping of mouse cursor");
    io_box(ctx, "Enable##mouse_compatibility_mode", io.use_mouse_compatibility_mode, p.use_mouse_compatibility_mode);

    r = dotted_label(ctx, "Middle-Click Emulation");
    tooltip_over(ctx, r, "Remaps Alt+LeftClick to act as MiddleClick if enabled");
    io_box(ctx, "Enable##middle_click_emulation", io.use_middle_click_emulation, p.use_middle_click_emulation);

    r = dotted_label(ctx, "Scroll-Wheel Emulation");
    tooltip_over(ctx, r,
                 "Makes MMB+LMB cause mouse movement to act as scroll events. Enable this if you're using a graphics "
                 "tablet and can't zoom in/out on the node graph or curve editor");
    io_box(ctx, "Enable##scroll_wheel_emulation", io.use_scroll_wheel_emulation, p.use_scroll_wheel_emulation);

    dotted_label(ctx, "Max Undo History");
    double undo = double(p.max_undo_history);
    if (number_box_f64(ctx, "#undo_history", undo, "steps", 256, 32000, "%.0f") & CHANGED) st.restart_required = true;
    p.max_undo_history = int64_t(std::trunc(undo));

    r = dotted_label(ctx, "Recovery Autosave Interval");
    tooltip_over(ctx, r,
                 "Seconds between writes of the recovery file, which a crash leaves for the next start to offer: "
                 "whole seconds, at least 1; 0 turns the autosave off");
    p.recovery_autosave_interval = autosave_interval(p.recovery_autosave_interval);
    number_box_f64(ctx, "#autosave_interval", p.recovery_autosave_interval,
                   p.recovery_autosave_interval <= 0 ? "s (disabled)" : "s", 0, 600, "%.0f");
    // What was typed becomes the interval it reads as from this frame on.
    p.recovery_autosave_interval = autosave_interval(p.recovery_autosave_interval);

    dotted_label(ctx, "Frame Limiter");
    number_box_f64(ctx, "#frame_limiter", p.frame_limit, p.frame_limit <= 0 ? "fps (unlimited)" : "fps", 0, 1000,
                   "%.0f");
    p.frame_limit = frame_limit_floor(p.frame_limit);

    dotted_label(ctx, "Show Floating Viewport");
    enable_box(ctx, "Enable##floating_viewport", p.show_floating_viewport);

    dotted_label(ctx, "Create Key When Parameter Exposed");
    enable_box(ctx, "Enable##add_key_on_timeline_override", p.add_key_on_timeline_override,
               "Automatically creates a key at the current playhead position when that parameter is exposed to the "
               "timeline");

    dotted_label(ctx, "Show Modulator Output On Timeline");
    enable_box(ctx, "Enable##show_modulator_output", p.show_modulator_output,
               "Adds lanes to the timeline for each output of each modulator node");

    dotted_label(ctx, "Manipulator scale");
    scale_selector(ctx, "Slide##Manipulator scale", p.manip_scale, 0, 1000);

    dotted_label(ctx, "Template Project");
    static const qio::File_Filter project_filter[] = {{"Pyrelith Project", {"pyrel"}}};
    node_details::ui_file_browse_open(ctx, view.files, p.template_project, "Set Template Project...", project_filter, "");

    r = dotted_label(ctx, "Post-Export Command");
    tooltip_over(ctx, r,
                 "A command that will be run after an export has finished \u2014 this can be useful for automatically "
                 "performing a task after a long export. The '$' prefix can be used to perform an pyrelith shortcut, "
                 "eg. '$quit'");
    textbox(ctx, p.post_export_command, "");

    dotted_label(ctx, "Enable MIDI support");
    enable_box(ctx, "Enable##midi_support", p.enable_midi_support);
    if (p.enable_midi_support) {
        dotted_label(ctx, "MIDI port");
        midi_port_row(ctx, p);
    }

    dotted_label(ctx, "Show Minimap");
    enable_box(ctx, "Enable##show_graph_minimap", p.show_minimap, "Show the minimap in the corner of the graph");

    dotted_label(ctx, "Minimap Location");
    enum_dropdown(ctx, "#graph_minimap_position", p.minimap_location);
    tooltip_text(ctx, "Location of the minimap on the screen");

    dotted_label(ctx, "Minimap Scale");
    double minimap = p.minimap_scale * 100;
    scale_selector(ctx, "#graph_minimap_scale", minimap, 40, 200);
    p.minimap_scale = minimap / 100;
    tooltip_text(ctx, "Scale of the minimap");
}

}  // namespace pyrelith
