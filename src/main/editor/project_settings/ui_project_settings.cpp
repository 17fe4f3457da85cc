/*
 * Draws the Project Settings window anew on each pass: it settles the margins, splits the window
 * into a page list and a page panel, and hands the panel to the drawing function of the chosen
 * page, which writes edits straight into the open project. The rows of the Renderer page go
 * through one helper that applies the title-bar search. What has to last from frame to frame, such
 * as the search, the unfinished tag and the last parsed recipe, sits in the window state reached
 * through the view. Sizes, colours, fonts, ids and layouts are pushed and popped in pairs, so an
 * early return has to come after the matching pops.
 */
#include "main/editor/project_settings/ui_project_settings.hpp"

#include "main/editor/editor_operations.hpp"
#include "main/editor/project_settings/changed_parameters.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/project/project_edits.hpp"
#include "main/project/text_owners.hpp"

#include "graph/context.hpp"
#include "graph/modulation.hpp"
#include "qui/layout.hpp"
#include "qui/panel_tree/panel_tree.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace pyrelith {

using namespace qui;

namespace {

// The style's size as a pixel amount, scaled once more where it is used.
Unit style_pixels(const Context& ctx, Size_Id id) { return Unit(ctx.style.size(id)); }

// The value column of rows whose names take the rest: `pixels` scaled,
// narrower where the names would keep less than their least width (rows
// indented by `indent` pixels in a tree node's layout).
Unit value_column(Context& ctx, int32_t pixels, int32_t indent = 0) {
    // Neither names nor values can use the indent and the gap between the two columns, so both are
    // counted as `others`. The result is already in scaled pixels and is passed on as a negative
    // unit, as elsewhere in these pages; a positive one would be scaled again.
    const int32_t others = indent + ctx.style.size(Size_Id::Spacing_X);
    return Unit(-beside_names_width(ctx, unit_to_i32(ctx, Unit(pixels)), others));
}

// One filtered row: the dotted label with the search matches, then the
// value cell for `draw`. Nothing when the label does not match.
template <class Draw>
bool filtered_row(Context& ctx, std::string_view label, std::string_view search, Draw&& draw) {
    // A row that does not match returns before it asks for a layout cell, so the rows after it
    // close up. The caller gets false both for a hidden row and for one that was drawn and left
    // alone.
    const Search_Match match = search_match(label, search);
    if (!match.matched) return false;
    // The label scopes the ids of the value cell, which lets many rows name their widget "Enabled"
    // or "#value". Two rows with the same label in one place would share an id.
    push_id_string(ctx, label);
    label_dotted(ctx, label, match.ranges);
    const bool changed = draw();
    pop_id(ctx);
    return changed;
}

// The checkbox edits `value` in place, which is why the Renderer page can ignore the result here
// and in `param_slider`.
bool param_bool(Context& ctx, std::string_view label, bool& value, std::string_view search) {
    return filtered_row(ctx, label, search, [&] { return (checkbox(ctx, "Enabled", value) & CHANGED) != 0; });
}

bool param_slider(Context& ctx, std::string_view label, double& value, double min, double max,
                  std::string_view search) {
    return filtered_row(ctx, label, search,
                        [&] { return (slider(ctx, "#value", value, {}, min, max, 1, "%f") & CHANGED) != 0; });
}

// ---------------------------------------------------------------- General

void ui_project_settings_tags(Context& ctx, Project& project, std::string& pending) {
    // The tags get a layout of their own inside the value cell, with small gaps: one button for
    // each tag, as wide as its text, and the new-tag box after the last one.
    const Rect cell = layout_next(ctx, true);
    push_layout(ctx, cell);
    push_size(ctx, Size_Id::Spacing_X, Unit(3));
    push_size(ctx, Size_Id::Spacing_Y, Unit(3));
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Bold));
    const Unit row[] = {Unit(Size_Id::Height)};
    layout(ctx, {}, row, true);
    // An empty rectangle at the cell's corner becomes the last one placed, so that anything
    // positioned after the previous widget starts here and not beside the "Tags" label.
    ctx.last_rect = {cell.x, cell.y, 0, 0};

    push_color(ctx, Color_Id::Widget, ctx.style.color(Color_Id::Background4));
    // Stays -1 when no button is clicked; a click only notes the index, and the loop goes on
    // drawing.
    int64_t remove = -1;
    std::string shown;
    for (size_t i = 0; i < project.tags.size(); ++i) {
        shown.clear();
        shown.push_back('#');
        shown += project.tags[i];
        const std::string_view texts[] = {shown};
        layout_sized_to_text_multi(ctx, texts, true, 0);
        // The index is part of the id, so two tags with the same text would still have separate
        // buttons.
        push_id_raw(ctx, get_id_int(ctx, i));
        if (button(ctx, shown) & SUBMITTED) remove = int64_t(i);
        tooltip_text(ctx, "Click to remove this tag");
        pop_id(ctx);
    }
    pop_color(ctx);
    // Removed after every button is drawn, so the buttons of this frame keep
    // their places; an empty tag is never removed by text.
    if (remove >= 0 && !project.tags[size_t(remove)].empty()) {
        // Copied because the removal goes by text and changes the very list that holds this
        // string; a reference into the list could change or dangle halfway through.
        const std::string tag = project.tags[size_t(remove)];
        project_remove_tag(project, tag);
    }

    // The box is measured with one wide letter more than it holds, which leaves room for the next
    // character: "fire" is measured as "firem". The hint is measured along with it for the time
    // the box is empty.
    shown = pending;
    shown.push_back('m');
    const std::string_view texts[] = {"#new-tag", shown};
    layout_sized_to_text_multi(ctx, texts, true, 0);
    const uint64_t box = get_id_ptr(ctx, &pending);  // the id the text box takes
    // The new tag's text is the window's own and outlives every project: what
    // was typed stays when another page takes the box away.
    const Text_Owner project_scope = ctx.text_owner;
    ctx.text_owner = {};
    const Widget_Result typed = textbox(ctx, pending, "#new-tag", 0, name_max_bytes);
    // Put back right after the box, so that texts drawn later belong to the project again.
    ctx.text_owner = project_scope;
    if (typed & SUBMITTED) {
        // The result is not needed: the box is emptied and keeps the focus whether or not a tag
        // came of the text.
        commit_pending_tag(project, pending);
        // Keyboard focus stays in the box for the next tag.
        ctx.active_id = box;
    }

    pop_font(ctx);
    pop_size(ctx, 2);
    layout_end_column(ctx);
}

// Rows have two cells, the name and a value of up to 240 scaled pixels. Each label has to be
// followed by exactly one widget or group, otherwise the names and values of the rows below swap
// columns.
void ui_project_settings_general(Context& ctx, const Project_Settings_View& view, Project& project, int32_t inset) {
    Project_Settings_Window_State& state = view.state;
    layout_begin_column(ctx, Unit(-inset), style_pixels(ctx, Size_Id::Padding_Y));
    const Unit widths[] = {Unit(0), value_column(ctx, 240)};
    const Unit heights[] = {Unit(Size_Id::Height)};
    layout(ctx, widths, heights, true);

    label_dotted(ctx, "Tags");
    ui_project_settings_tags(ctx, project, state.pending_tag);
    layout(ctx, widths, heights, true);

    label_dotted(ctx, "Read-only");
    if (button(ctx, "Save Read-Only Copy") & SUBMITTED) view.ops.save_as_project(true, false);
    tooltip_text(ctx, "Saves a version of the project which cannot be overwritten by using \"Save\"");

    label_dotted(ctx, "Auto-Favorite Changed Parameters");
    // The group lets three buttons share the one value cell, so its count has to change with the
    // number of buttons.
    begin_hgroup(ctx, 3);
    if (button(ctx, "Default") & SUBMITTED) {
        favorite_changed_parameters_from_template(view);
        // The shortcut follows whatever the comparison found, so the favorites come up even when
        // no parameter was added.
        perform_shortcut(ctx, "switch-tab-to-favorites");
    }
    tooltip_text(ctx, "Adds changes from the default project to the favorites");
    // A project without a path has no file to compare with. The button is disabled then, and the
    // path is tested once more so that the comparison is not started with an empty one.
    if ((button(ctx, "Last Save", {}, project.path.empty() ? DISABLED : 0) & SUBMITTED) && !project.path.empty()) {
        // Copied because the call receives the whole view, and with it the project that owns this
        // string.
        const std::string path = project.path;
        favorite_all_changed_parameters_from_file(view, path);
        perform_shortcut(ctx, "switch-tab-to-favorites");
    }
    tooltip_text(ctx, "Adds changes since the last time this project was saved to the favorites");
    if (button(ctx, "Load") & SUBMITTED) {
        // Without a chosen path neither the favorites nor the shown tab change.
        if (std::optional<std::string> path = view.ops.select_project_to_open()) {
            favorite_all_changed_parameters_from_file(view, *path);
            perform_shortcut(ctx, "switch-tab-to-favorites");
        }
    }
    tooltip_text(ctx, "Adds changes from the loaded project to the favorites");
    end_group(ctx);

    label_dotted(ctx, "Export changed parameters to CSV");
    if (button(ctx, "Export") & SUBMITTED) export_changed_parameters_to_csv(view);

    label_dotted(ctx, "Randomize All Seeds");
    if ((button(ctx, "Randomize") & SUBMITTED) && project.graph) randomize_all_seeds(*project.graph);
    tooltip_text(ctx, "Sets all node \"Seed\" parameters to a random value");

    if (!project.saved_by_version.empty()) {
        const Layout& l = current_layout(ctx);
        const int32_t height = ctx.style.size(Size_Id::Height);
        // The version line belongs at the bottom of the page: `rest` is what remains below the
        // rows so far, less the line itself and one gap. With a body of 400, a next row at 250, a
        // height of 24 and a gap of 4 it is 122, which an empty cell fills. On a page too short
        // for that the cell is left out and the line follows the last row.
        const int32_t rest = l.body.h - l.next_row - height - ctx.style.size(Size_Id::Spacing_Y);
        const Unit fill[] = {Unit(0)};
        if (rest > 0) {
            const Unit skip[] = {Unit(-rest)};
            layout(ctx, fill, skip, true);
            layout_next(ctx, true);
        }
        layout(ctx, fill, heights, true);
        const Rect r = layout_next(ctx, true);
        const std::string text = fmt::format("Last Saved By Version: {}", project.saved_by_version);
        draw_widget_text_color(ctx, r, text, ctx.style.color(Color_Id::Dimmer), Font_Id::Font, ALIGN_RIGHT);
    }
    layout_end_column(ctx);
}

// ---------------------------------------------------------------- Renderer

void ui_project_settings_renderer(Context& ctx, const Project_Settings_View& view, Project& project, int32_t inset) {
    Project_Settings& s = project.settings;
    Render_Quality_Settings& q = s.export_quality;
    const std::string_view st = view.state.search_text;

    const Rect cell = layout_next(ctx, true);
    push_layout(ctx, cell);
    const Unit fill[] = {Unit(0)};
    // The settings panel takes the height that is left and the reset button one row. The last row
    // is a thin strip that stays empty; the final `layout_next` uses it up.
    const Unit rows[] = {Unit(0), Unit(Size_Id::Height), Unit(1)};
    layout(ctx, fill, rows, true);

    push_size(ctx, Size_Id::Content_Padding_X, Unit(-inset));
    push_size(ctx, Size_Id::Content_Padding_Y, style_pixels(ctx, Size_Id::Padding_Y));
    push_color(ctx, Color_Id::Background, ctx.style.color(Color_Id::Background3));
    begin_panel(ctx, "#renderer_settings", 0);
    // The colour and the two paddings are meant for the panel alone. They are popped as soon as it
    // has begun, so the widgets inside get the style's own values.
    pop_color(ctx);
    pop_size(ctx, 2);

    const Unit height[] = {Unit(Size_Id::Height)};
    layout(ctx, fill, height, true);
    const Unit widths[] = {Unit(0), value_column(
        ctx, 200, ctx.style.size(Size_Id::Treenode_Indent) + ctx.style.size(Size_Id::Spacing_X))};
    push_color(ctx, Color_Id::Treenode_Background, ctx.style.color(Color_Id::Background));
    // The rows of a node use two columns, while a node's header spans the page, so the single
    // column is set again after each node for the header that follows.
    const auto end_tree = [&] {
        end_treenode(ctx);
        layout(ctx, fill, height, true);
    };

    // The search works on rows only: the headers of the tree nodes stay even when none of their
    // rows matches.
    if (treenode(ctx, "Export Quality", {}, true)) {
        layout(ctx, widths, height, true);
        filtered_row(ctx, "Lighting quality", st, [&] {
            // Only a typed level is held to 0 .. 3: looking changes nothing.
            int64_t typed = q.lighting_quality;
            // The widget edits a copy and is told not to clamp, so a stored level of 5 is shown as
            // 5 and kept. Typing 7 then stores 3.
            if (!(integer_box<int64_t>(ctx, "#value", typed, 0, 3, {}, NO_MIN_CLAMP | NO_MAX_CLAMP) & CHANGED))
                return false;
            q.lighting_quality = std::clamp<int64_t>(typed, 0, 3);
            return true;
        });
        param_bool(ctx, "Tricubic for flames", q.raymarch_tricubic, st);
        param_bool(ctx, "Tricubic for smoke", q.raymarch_tricubic_smoke, st);
        param_bool(ctx, "Tricubic for shadows", q.raymarch_tricubic_shadows, st);
        param_slider(ctx, "Tricubic intensity", q.raymarch_tricubic_intensity, 0, 1, st);
        param_bool(ctx, "Tricubic ambient", q.raymarch_tricubic_ambient, st);
        param_bool(ctx, "HQ gradients", q.raymarch_HQgradients, st);
        param_slider(ctx, "Raymarch step length", q.raymarch_step_len, 0.1, 2.5, st);
        param_bool(ctx, "Raymarch dithering", q.raymarch_dithering, st);
        param_slider(ctx, "Raymarch dithering intensity", q.raymarch_dithering_intensity, 0, 2.5, st);
        // Shown whatever the search: it is the one choice that is not a number or a switch.
        filtered_row(ctx, "SDF antialiasing", {}, [&] {
            static constexpr std::string_view names[] = {"None", "FXAA"};
            int64_t mode = int64_t(q.SDF_aa);
            const bool changed = (dropdown(ctx, "#value", mode, names) & CHANGED) != 0;
            // The index is cast straight to the mode, so `names` has to follow the order of the
            // enum. A stored mode beyond the two names is kept until one of them is picked.
            if (mode >= 0 && size_t(mode) < std::size(names)) q.SDF_aa = SDF_Aa_Mode(mode);
            return changed;
        });
        end_tree();
    }
    if (treenode(ctx, "Advanced", {}, true)) {
        layout(ctx, widths, height, true);
        param_bool(ctx, "View upscale", s.view_upscale, st);
        param_bool(ctx, "OG front/back", s.accelerator, st);
        param_bool(ctx, "MIP", s.mip_accelerator, st);
        end_tree();
    }
    if (treenode(ctx, "Simulation Visualization", {}, true)) {
        layout(ctx, widths, height, true);
        param_bool(ctx, "Show bounding box", s.show_bbox, st);
        param_bool(ctx, "Show shapes", s.show_shapes, st);
        param_bool(ctx, "Show backplates", s.show_backplates, st);
        param_bool(ctx, "Show simulation", s.show_simulation, st);
        param_bool(ctx, "Show masking", s.show_masking, st);
        end_tree();
    }
    pop_color(ctx);
    end_panel(ctx, 0);

    layout_begin_column(ctx, Unit(-inset), Unit());
    const Unit reset_widths[] = {Unit(0), Unit(140)};
    layout(ctx, reset_widths, height, true);
    // Takes the stretching first cell and leaves it empty, which puts the button at the right
    // edge.
    layout_next(ctx, true);
    // The click only asks. The settings change in `reset_project_settings_on_answer`, once a
    // button of the dialog has been pressed.
    if (button(ctx, "Reset To Defaults", "reset") & SUBMITTED)
        view.ops.show_dialog("Reset To Default", "Are you sure you want to reset the project settings to default?",
                             "Any changes you made to the project settings will be replaced with the default settings.",
                             "", {"Confirm", "Cancel"}, reset_project_settings_on_answer, 1);
    layout_end_column(ctx);
    layout_next(ctx, true);
    pop_layout(ctx);
}

// ---------------------------------------------------------------- Notes and Debug

void ui_project_settings_notes(Context& ctx, const Project_Settings_View& view, Project& project, int32_t inset) {
    Project_Settings& s = project.settings;
    layout_begin_column(ctx, Unit(-inset), style_pixels(ctx, Size_Id::Padding_Y));
    const Unit fill[] = {Unit(0)};
    const Unit rows[] = {Unit(0), Unit(Size_Id::Height)};
    layout(ctx, fill, rows, true);

    push_color(ctx, Color_Id::Widget, ctx.style.color(Color_Id::Background3));
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Mono));
    {
        // The block ends the owner scope right after the text box, so that the widgets below are
        // not taken for part of the notes.
        const Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Project_Notes), 0);
        textbox(ctx, s.notes_text, "Project Notes...", MULTILINE);
    }
    pop_font(ctx);
    pop_color(ctx);

    const Unit cells[] = {Unit(120), Unit(0), Unit(105)};
    layout(ctx, cells, {}, true);
    checkbox(ctx, "Show on open", s.show_notes_on_open);
    tooltip_text(ctx, "Toggles whether the Project Notes window is displayed when this project is opened");
    // Skips the stretching middle cell: the checkbox stays at the left, the button goes to the
    // right.
    layout_next(ctx, true);
    if (button(ctx, "Show Window") & SUBMITTED) view.preferences.open_window = "Project Notes";
    tooltip_text(ctx, "Opens the Project Notes window");
    layout_end_column(ctx);
}

// Shows the recipe as editable text in the upper half and the steps parsed from it in the lower
// one. Both halves are taken from the split first and handed back through `layout_push_next` when
// their turn comes; the row below the split stays empty.
void ui_project_settings_debug(Context& ctx, Project_Settings_Window_State& state, Project& project) {
    Project_Settings& s = project.settings;
    const Rect cell = layout_next(ctx, true);
    push_layout(ctx, cell);
    const Unit fill[] = {Unit(0)};
    const Unit rows[] = {Unit(0), Unit(Size_Id::Height)};
    layout(ctx, fill, rows, true);
    const Rect top = layout_next(ctx, true);
    layout_next(ctx, true);

    push_layout(ctx, top);
    qui_panel_tree::hvsplit(ctx, "#textbox_split", false, nullptr, true, 0.5);
    const Rect upper = layout_next(ctx, true);
    const Rect lower = layout_next(ctx, true);
    pop_layout(ctx);

    layout_push_next(ctx, upper);
    push_color(ctx, Color_Id::Widget, ctx.style.color(Color_Id::Background3));
    push_font(ctx, Font_Id::Font, style_font(ctx, Font_Id::Font_Mono));
    {
        const Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Projection_Recipe), 0);
        textbox(ctx, s.projection_recipe, "Projection Recipe...", MULTILINE);
    }
    pop_font(ctx);
    pop_color(ctx);

    // Checked after the text box has taken its input, so the list below already matches what was
    // typed in this frame. The flag matters on the first pass: an empty recipe equals the empty
    // remembered text and would otherwise not be parsed. Switching to a project with a different
    // recipe parses again through the same comparison.
    if (!state.recipe_parsed || state.parsed_recipe_text != s.projection_recipe) {
        state.parsed_recipe_text = s.projection_recipe;
        state.parsed_recipe = summarize_projection_recipe(s.projection_recipe);
        state.recipe_parsed = true;
    }

    layout_push_next(ctx, lower);
    begin_panel(ctx, "labels", 0);
    const Unit line[] = {Unit(14)};
    layout(ctx, fill, line, true);
    const qui_renderer::Color text = ctx.style.color(Color_Id::Text);
    std::string row;
    // A block of two steps takes three lines, the heading and one line for each step.
    for (const std::vector<Projection_Recipe_Step>& block : state.parsed_recipe.blocks) {
        draw_widget_text_color(ctx, layout_next(ctx, true), "Projection", text, Font_Id::Font, 0);
        for (const Projection_Recipe_Step& n : block) {
            row = fmt::format("   level {}, {}, iterations {}, weight {}", n.level, n.type_name,
                              n.iterations, n.weight);
            draw_widget_text_color(ctx, layout_next(ctx, true), row, text, Font_Id::Font, 0);
        }
    }
    // A recipe that does not parse is not used; say why rather than show
    // an empty list.
    if (!state.parsed_recipe.error.empty())
        draw_widget_text_color(ctx, layout_next(ctx, true), state.parsed_recipe.error,
                               ctx.style.color(Color_Id::Error), Font_Id::Font, 0);
    end_panel(ctx, 0);
    pop_layout(ctx);
}

}  // namespace

// Hashes the window's name, then "#panel", then the page's label, each seeded with the result
// before, so the id rests on these names and not on the current id stack. The first two repeat the
// names given to `begin_window` and `begin_panel`. Numbers outside 0 .. 4 are clamped, so 7 gives
// the id of "Debug"; the bound has to grow with the list of pages.
uint64_t project_settings_section_id(int64_t section) {
    const uint64_t window = hash_label("Project Settings", fnv1a64_offset_basis);
    const uint64_t panel = hash_label("#panel", window);
    return hash_label(PROJECT_SETTINGS_SECTIONS[size_t(std::clamp<int64_t>(section, 0, 4))].label, panel);
}

bool commit_pending_tag(Project& project, std::string& pending) {
    // The tag is taken out of the box before the box is cleared, since clearing happens even when
    // nothing is added.
    const std::string tag = normalize_tag(pending);
    pending.clear();
    if (tag.empty()) return false;
    project_add_tag(project, tag);
    return true;
}

int64_t randomize_all_seeds(graph::Graph_Context& graph) {
    int64_t drawn = 0;
    for (graph::Node* node : graph.nodes) {
        // The node list may hold null entries, which are passed over.
        if (!node) continue;
        // Only parameters with an entry here get a new value. Two nodes with 2 and 1 entries give
        // a result of 3, a node without entries adds nothing.
        for (const auto& [index, ranges] : node->parameter_randomization) {
            graph::randomize_value_for_parameter_randomization(*node, index, -1);
            ++drawn;
        }
    }
    return drawn;
}

void reset_project_settings_on_answer(Editor_Operations& ops, int64_t button) {
    // The project is looked up when the answer comes, not when the dialog was opened, because the
    // view of that frame is gone by then. Without an open project "Confirm" does nothing.
    if (button != 0 || !ops.project()) return;
    reset_project_settings(*ops.project());
}

void ui_project_settings(Context& ctx, const Project_Settings_View& view) {
    BEGIN_BLOCK("UI: Project Settings");
    // Has to stay ahead of the return for a closed window, or an import would stall until the
    // window is opened again.
    poll_thumbnail_decode(view);
    const std::array<int32_t, 2> size{int32_t(std::lround(640 * ctx.style.scale)),
                                      int32_t(std::lround(500 * ctx.style.scale))};
    // The margins (the window's padding, the page list's insets, the page
    // panel's padding and the pages' insets) give way before the rows'
    // names lose their designed width (a page list at its least, names of
    // 220 scaled pixels, the values at their least of 110, the bars of the
    // window and the page); the page list then gives way down to its least
    // (an icon and the first letters of a page's name).
    const Style& st = ctx.style;
    const int32_t names = least_name_width(ctx), bar = st.size(Size_Id::Scrollbar_Size);
    const int32_t list_least = st.size(Size_Id::Height) + names;
    const int32_t rows = unit_to_i32(ctx, Unit(220)) + st.size(Size_Id::Spacing_X) + unit_to_i32(ctx, Unit(110));
    // The padding must be known before the window begins, so the width comes from the window's
    // last rectangle, or from the designed 640 scaled pixels while there is none. `NO_CREATE`
    // keeps this lookup from making the window.
    const Window* last = get_window_by_id(ctx, get_id_string(ctx, "Project Settings"), NO_CREATE);
    const int32_t width = last && last->rect.w > 0 ? last->rect.w : size[0];
    const int32_t inset = unit_to_i32(ctx, style_pixels(ctx, Size_Id::Padding_X));
    // By index: 0 the window's padding, 1 the page list's inset, 2 the page panel's padding, 3 the
    // inset of a page. `shrink_margins` works on the array itself, so everything below reads the
    // reduced values.
    int32_t m[] = {st.size(Size_Id::Content_Padding_X), inset, st.size(Size_Id::Content_Padding_X), inset};
    shrink_margins(m, list_least + rows + 2 * bar + st.size(Size_Id::Divider), width);
    push_size(ctx, Size_Id::Content_Padding_X, Unit(-m[0]));
    const bool open = begin_window(ctx, "Project Settings", {0, 0}, size, NO_CREATE | RESIZABLE);
    // Popped before the return below, so that a closed window leaves the size stack as it was.
    pop_size(ctx);
    if (!open) return;
    Project_Settings_Window_State& state = view.state;
    Project* project = view.project;

    const int32_t body = current_layout(ctx).body.w;
    // The list wants 160 scaled pixels, gives way to what the page needs, and stops at its least
    // width plus its own insets. With a divider of 2, page margins of 16 on each side, a bar of 10
    // and rows of 340, a body of 600 leaves 216 and the list gets 160; a body of 500 leaves 116,
    // and the list gets that if its least allows it.
    const int32_t list = std::max(list_least + 2 * m[1], std::min(unit_to_i32(ctx, Unit(160)),
                                                                    body - st.size(Size_Id::Divider) - 2 * (m[2] + m[3]) - bar - rows));
    qui_panel_tree::hvsplit(ctx, "#split", false, nullptr, false, -list);
    const Rect left = layout_next(ctx, true);
    const Rect right = layout_next(ctx, true);

    layout_push_next(ctx, left);
    layout_begin_column(ctx, Unit(-m[1]), style_pixels(ctx, Size_Id::Padding_Y));
    const std::span<const Panel_Selector_Entry> entries(PROJECT_SETTINGS_SECTIONS);
    const std::span<const Panel_Selector_Entry> groups[] = {entries};
    // The pages form a single group, so the number that comes back is the page number the
    // constants stand for.
    const int64_t section = panel_selector(ctx, groups);
    layout_end_column(ctx);

    // The box appears for this page only, but its text stays in the state, so the filter is still
    // set when the user returns to the page.
    if (section == project_settings_renderer) window_title_searchbox(ctx, state.search_text);

    layout_push_next(ctx, right);
    layout_begin_column(ctx, Unit(), Unit());
    const Unit fill[] = {Unit(0)};
    layout(ctx, fill, fill, true);
    push_color(ctx, Color_Id::Background, ctx.style.color(Color_Id::Background2));
    push_size(ctx, Size_Id::Content_Padding_X, Unit(-m[2]));
    begin_panel(ctx, "#panel", 0);
    pop_size(ctx);
    pop_color(ctx);
    layout(ctx, fill, fill, true);

    // Without a project the page list and an empty panel are still drawn, and the closing calls
    // below run either way.
    if (project) {
        push_id_raw(ctx, project_settings_section_id(section));
        switch (section) {
            case project_settings_general: ui_project_settings_general(ctx, view, *project, m[3]); break;
            case project_settings_renderer: ui_project_settings_renderer(ctx, view, *project, m[3]); break;
            case project_settings_notes: ui_project_settings_notes(ctx, view, *project, m[3]); break;
            case project_settings_thumbnail: ui_project_settings_thumbnail(ctx, view); break;
            case project_settings_debug: ui_project_settings_debug(ctx, state, *project); break;
            default: break;
        }
        pop_id(ctx);
    }

    end_panel(ctx, 0);
    layout_end_column(ctx);
    end_window(ctx);
}

}  // namespace pyrelith
