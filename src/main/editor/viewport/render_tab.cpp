/*
 * Draws the preview of the current Render node and runs the controls around it. ui_capture_preview
 * looks up the node, its camera and its scene, gives part of the cell to the settings column,
 * draws the top bar, and stops there when one of the three is missing. Otherwise it lets the mouse
 * and a running transition move the camera, places the image with capture_image_rect and lays the
 * crop handles, the gizmo and the floating windows over it. Choices made here are written straight
 * into the preferences, the camera and the node's preview_capture_type, so a change made late in a
 * frame shows in the next one.
 */
#include "main/editor/viewport/render_tab.hpp"

#include "graph/context.hpp"
#include "main/editor/viewport/camera_control.hpp"
#include "main/editor/viewport/camera_transition.hpp"
#include "main/editor/viewport/crop_handles.hpp"
#include "main/editor/viewport/orientation_gizmo.hpp"
#include "main/editor/viewport/render_settings_column.hpp"
#include "main/editor/viewport/viewport_menu_bar.hpp"
#include "main/editor/viewport/viewport_stats.hpp"
#include "main/editor/viewport/viewport_view.hpp"
#include "main/editor/viewport/viewport_widget.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/project/project_edits.hpp"
#include "main/shell/viewport.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_scene.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/backend.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/searchable_list.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace pyrelith {

namespace {

using qui::Rect;
using qui::Unit;

// Integers from 0 to 26 are cast to Capture_Type, so the enumeration has to run from zero without
// gaps. A type added to it stays out of the menus and of the stepping until this count grows too.
constexpr int64_t capture_type_count = 27;

constexpr qui::Window_Flags floating_flags = qui::NO_TITLE | qui::NO_BACKGROUND | qui::NO_MOVE | qui::AUTO_SIZE |
                                             qui::NO_PADDING | qui::CLIP_TO_PARENT | qui::NO_HORIZONTAL_SCROLLBAR |
                                             qui::NO_VERTICAL_SCROLLBAR;

int32_t px(const qui::Context& ctx, int32_t n) { return qui::unit_to_i32(ctx, Unit(n)); }

std::string_view check_icon(bool on) { return on ? "check_button" : "blank"; }

// A double truncated into a range where sizes cannot overflow.
int64_t trunc_size(double v) {
    // Casting a NaN, an infinity or a value out of range to an integer is undefined, hence the
    // test and the clamp. The limit also keeps later products in range: 1e7 times a 32-bit cell
    // size is about 2e16, far below the int64_t maximum.
    if (!std::isfinite(v)) return 0;
    return static_cast<int64_t>(std::clamp(std::trunc(v), -1e7, 1e7));
}

// The search text of the capture-type menu, kept per menu id.
struct Capture_Search {
    // Owned by the state object. It stays null until the menu's body first runs and allocates the
    // string.
    std::string* text;
};
// Handed to get_state_object_by_id as the function that releases the object. Nulling the pointer
// lets capture_type_dropdown allocate afresh should the same storage be used again.
void free_capture_search(qui::Context*, void* object) {
    auto* s = static_cast<Capture_Search*>(object);
    delete s->text;
    s->text = nullptr;
}

// Tells whether one of the node's rows has this type as its source. Entries of `rows` may be null
// and are passed over.
bool row_maps(const nodes::Node_Render& node, nodes::Capture_Type type) {
    for (const auto& row : node.rows)
        if (row && row->src.type == type) return true;
    return false;
}

// Adding the count before the remainder keeps a step back from going negative: type 0 with -1
// gives 26 % 27 = 26, and type 26 with +1 gives 54 % 27 = 0. This holds for steps down to -27.
nodes::Capture_Type step_type(nodes::Capture_Type t, int64_t by) {
    return static_cast<nodes::Capture_Type>((int64_t(t) + by + capture_type_count) % capture_type_count);
}

// The settings splitter: the right part keeps its width in units (initially
// 300, so it follows the UI scale) and follows a drag of the invisible
// divider, down to `least` pixels, the least in which its rows say anything.
// The preview on the left always keeps half the cell or 200 px, whichever is
// less: at a large scale in a small window the column's width alone would
// leave it nothing. A cell too small for the width set narrows the column
// only while it lasts: the width set is kept for when the cell grows again.
// Where the column cannot have `least` pixels it gives up its place (no
// divider, `right` empty) and the preview has the whole cell.
// Returns the left part; `right` receives the other.
Rect settings_split(qui::Context& ctx, Rect cell, int32_t least, Rect& right) {
    const uint64_t id = qui::get_id_string(ctx, "#render_settings_split");
    const double scale = ctx.style.scale > 0 ? ctx.style.scale : 1.0;
    // Kept in units, not pixels: it is multiplied by the scale for use and divided by it again
    // after a drag.
    double set = qui::get_state(ctx, id, qui::Basic::of_f64(300)).f;
    const int32_t d = ctx.style.size(qui::Size_Id::Divider);
    const int32_t keep = std::min(cell.w / 2, px(ctx, 200));
    // The most the column can have once the divider and the preview's share are taken. With a cell
    // of 500 px, a divider of 2 and 200 units making 200 px, the limit is 298, so a width set to
    // 300 shows as 298 while the stored 300 stays.
    const int32_t limit = std::max(0, cell.w - d - keep);
    right = {};
    // Leaves before the widget and the state are touched, so the width set survives. It also
    // guarantees least <= limit, which both calls to std::clamp below require.
    if (limit < least) return cell;
    if (!std::isfinite(set)) set = 300;
    const double width = std::clamp(set * scale, double(least), double(limit));
    const int32_t rw = static_cast<int32_t>(width);
    const Rect left{cell.x, cell.y, cell.w - rw - d, cell.h};
    right = {cell.x + cell.w - rw, cell.y, rw, cell.h};
    const int32_t g = px(ctx, 8);
    // The grab zone is wider than the divider and centred on it, so it reaches a few pixels into
    // both parts.
    const Rect zone{left.x + left.w + d / 2 - g / 2, cell.y, g, cell.h};
    const qui::Widget_Result r = qui::update_widget(ctx, id, zone, qui::GRAB_ZONE);
    qui::Io& io = ctx.io;
    // The drag starts from the width on screen, not from the one set, which may be larger than the
    // cell allows. Starting from the latter would make the divider jump or lag behind the mouse.
    if (r & qui::ACTIVATED) io.active_in_value = {width, width};
    if (ctx.active_id == id && io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left}) {
        // Measured from where the button went down, so rounding does not add up over frames. The
        // column is on the right, so moving left widens it: a start width of 300 with the mouse
        // gone from x 700 to 650 gives 300 + 50 = 350, within the bounds.
        set = std::clamp(io.active_in_value[0] - double(io.mouse_pos[0] - io.mouse_pressed_pos[0]), double(least),
                         double(limit)) /
              scale;
        io.pressed_panel = nullptr;
    }
    qui::set_state(ctx, id, qui::Basic::of_f64(set));
    if (ctx.hover_id == id || ctx.active_id == id) io.mouse_cursor = qui::Mouse_Cursor::Horizontal_Resize;
    return left;
}

// What is missing for a preview, one row each, in the empty-state notice.
void empty_state(qui::Context& ctx, Rect cell, bool node, bool camera, bool scene) {
    // Two slots are enough: a missing node gives one step and hides the other two, and with a node
    // at most the camera and the scene are missing.
    std::array<std::string_view, 2> steps{};
    size_t n = 0;
    if (!node) {
        steps[n++] = "Create a \"Render\" node and attach a \"Camera\" and \"Scene\" to its inputs.";
    } else {
        if (!camera) steps[n++] = "Attach a \"Camera\" to the \"Render\" node.";
        if (!scene) steps[n++] = "Attach a \"Scene\" to the \"Render\" node.";
    }
    ui_iconed_column(ctx, cell, "empty_capture_view",
                     {"To enabled the render please do the following on the node graph:", {steps.data(), n}});
}

// The node menu's entries, kept between frames so that a steady frame
// reuses their storage (main thread only; the menu does not nest).
struct Node_Menu_Scratch {
    std::vector<nodes::Node_Render*> renders;
    std::vector<std::string> labels;
};
Node_Menu_Scratch& node_menu_scratch() {
    static Node_Menu_Scratch s;
    return s;
}

void render_node_dropdown(qui::Context& ctx, Project& project, graph::Node* current) {
    // The enabled, switched-on Render nodes in graph order; an unnamed one
    // is "Render N" by its place among them.
    Node_Menu_Scratch& scratch = node_menu_scratch();
    std::vector<nodes::Node_Render*>& renders = scratch.renders;
    graph::get_nodes_of_type(*project.graph, renders);
    std::vector<std::string>& labels = scratch.labels;
    // Grown before the loop because `shown` views one of these strings, and a resize in the loop
    // could move them. The vector is never shrunk; entries past the number of nodes keep old text
    // that is not read.
    if (labels.size() < renders.size()) labels.resize(renders.size());
    // Stays when the current node is not in the list. A node named by the project's id can be
    // current while disabled, which get_current_render_node allows.
    std::string_view shown = "---";
    for (size_t i = 0; i < renders.size(); ++i) {
        if (renders[i]->label.empty()) {
            char text[32];
            // Named nodes count too: in a list of a node called "Main" and an unnamed one, the
            // second is "Render 2".
            std::snprintf(text, sizeof text, "Render %zu", i + 1);
            labels[i].assign(text);
        } else {
            labels[i].assign(renders[i]->label);
        }
        if (renders[i] == current) shown = labels[i];
    }
    if (qui::dropdown_button(ctx, shown, {}, true) & qui::SUBMITTED) qui::toggle_dropdown_menu(ctx, "#render_nodes");
    qui::push_color(ctx, qui::Color_Id::Background, ctx.style.color(qui::Color_Id::Widget));
    if (qui::dropdown_menu(ctx, "#render_nodes")) {
        qui::layout(ctx, {Unit(180)}, {});
        for (size_t i = 0; i < renders.size(); ++i) {
            if (renders[i] == current) qui::draw_row_background(ctx, qui::Color_Id::Widget_Highlight);
            // Two nodes may carry the same label, so the node's address keeps their entries' ids
            // apart.
            qui::push_id_ptr(ctx, renders[i]);
            const bool chosen = qui::menu_item(ctx, labels[i], {}, {}, qui::SQUARE) & qui::SUBMITTED;
            qui::pop_id(ctx);
            // The caller already holds its node pointer, so the rest of this frame still shows the
            // previous node.
            if (chosen) make_render_node_current(project, renders[i]->id);
        }
        qui::end_menu(ctx);
    }
    qui::pop_color(ctx);
}

// Edits the node's preview type through a menu with two bodies. While the search text is empty it
// lists the types with a check mark on the mapped ones, and the arrow keys step through them. Once
// the text box has put something into the string, the next frame takes the other branch, where the
// searchable list works on that same string.
void capture_type_dropdown(qui::Context& ctx, nodes::Node_Render& node) {
    if (qui::dropdown_button(ctx, nodes::node_render_capture_type_string(node.preview_capture_type), {}, true) &
        qui::SUBMITTED)
        qui::toggle_dropdown_menu(ctx, "#capture_types_dropdown");
    qui::push_color(ctx, qui::Color_Id::Background, ctx.style.color(qui::Color_Id::Widget));
    if (qui::dropdown_menu(ctx, "#capture_types_dropdown")) {
        auto [search, existed] = qui::get_state_object_by_id<Capture_Search>(
            ctx, qui::get_id_string(ctx, "#search_text"), free_capture_search);
        if (!search->text) search->text = new std::string();
        std::string& text = *search->text;
        if (text.empty()) {
            qui::layout(ctx, {Unit(180)}, {});
            const qui::Window* window = ctx.window_stack.empty() ? nullptr : ctx.window_stack.back();
            qui::textbox(ctx, text, "Search", qui::SEARCH_ICON | qui::LIVE_UPDATE);
            // Just after the menu opens, the text box, being the last widget made, becomes the
            // active one, so typing searches without a click first. The time limit leaves the
            // focus alone afterwards.
            if (window && ctx.current_time - window->open_time < 0.1) {
                ctx.active_id = ctx.last_id;
                ctx.updated_active = true;
            }
            for (int64_t t = 0; t < capture_type_count; ++t) {
                const auto type = static_cast<nodes::Capture_Type>(t);
                if (type == node.preview_capture_type) qui::draw_row_background(ctx, qui::Color_Id::Widget_Highlight);
                const bool chosen = qui::menu_item(ctx, nodes::node_render_capture_type_string(type), {},
                                                   check_icon(row_maps(node, type)), qui::SQUARE) &
                                    qui::SUBMITTED;
                if (chosen) node.preview_capture_type = type;
            }
            // The arrows are the menu's (its search box takes none of them).
            if (window) {
                qui::Key_Set arrows;
                arrows.add(qui::Key::Up);
                arrows.add(qui::Key::Down);
                qui::claim_popup_keys(ctx, *window, arrows);
            }
            if (qui::take_popup_key(ctx, qui::Key::Up))
                node.preview_capture_type = step_type(node.preview_capture_type, -1);
            else if (qui::take_popup_key(ctx, qui::Key::Down))
                node.preview_capture_type = step_type(node.preview_capture_type, 1);
        } else {
            // Each item carries its type's number as its value, so a pick can be turned back into
            // a type whatever position it has among the matches.
            std::array<qui::Searchable_List_Item, capture_type_count> items;
            for (int64_t t = 0; t < capture_type_count; ++t)
                items[size_t(t)] = {nodes::node_render_capture_type_string(static_cast<nodes::Capture_Type>(t)), {},
                                    uint64_t(t)};
            qui::layout(ctx, {Unit(180)},
                        {Unit(-qui::searchable_list_height(ctx, items.size(), qui::unit_to_i32(ctx, Unit(400))))});
            qui::push_color(ctx, qui::Color_Id::Widget, ctx.style.color(qui::Color_Id::Widget_Highlight));
            const qui::Searchable_List_Result picked =
                qui::searchable_list_window_body(ctx, "#capture_types", items, false, &text);
            qui::pop_color(ctx);
            // The value is checked against the count before the cast, so no number outside the
            // list reaches the node.
            if (picked.chosen && picked.item.value < uint64_t(capture_type_count))
                node.preview_capture_type = static_cast<nodes::Capture_Type>(picked.item.value);
        }
        qui::end_menu(ctx);
    }
    qui::pop_color(ctx);
}

void node_and_pass_area(qui::Context& ctx, Project& project, nodes::Node_Render& node) {
    qui::push_layout(ctx, qui::layout_next(ctx));
    // Read once, before the choosers run: the pass chooser can change the type, and the number of
    // columns laid out has to agree with whether the button is drawn.
    const bool mapped = row_maps(node, node.preview_capture_type);
    if (mapped)
        qui::layout(ctx, {Unit(0)}, {Unit(0)});
    else
        qui::layout(ctx, {Unit(0), Unit(24)}, {Unit(0)});
    qui::begin_hgroup(ctx, 2);
    render_node_dropdown(ctx, project, &node);
    capture_type_dropdown(ctx, node);
    qui::end_group(ctx);
    if (!mapped) {
        // The hover test in the other branch relies on this button being the last widget made, so
        // nothing may be drawn between the two.
        if (qui::button_icon(ctx, "add", "attention_small") & qui::SUBMITTED)
            nodes::node_render_add_row(node, node.preview_capture_type, true);
        else if (ctx.hover_id == ctx.last_id)
            qui::tooltip_text(ctx, "No mapping for this render pass exists on the node, as such it will not be "
                                   "exported. Click here to add one");
    }
    qui::pop_layout(ctx);
}

void top_bar(qui::Context& ctx, const Viewport_View& view, Rect body, nodes::Node_Render* node,
             nodes::Node_Camera* camera) {
    Preferences& prefs = view.preferences;
    qui::layout_push_next(ctx, body);
    qui::layout_begin_column(ctx, Unit(0), Unit(2));
    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small));
    qui::push_font(ctx, qui::Font_Id::Font_Bold, qui::style_font(ctx, qui::Font_Id::Font_Small_Bold));
    qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Height)});
    // The strips are cut from one row of the bar.
    qui::push_layout(ctx, qui::layout_next(ctx));
    const Unit gap(qui::Size_Id::Spacing_X);

    // A narrow bar (a small window, a large UI scale) keeps what fits, in
    // this order: the View menu, the settings toggle, Scale to Fit and the
    // scale, then the node and pass choosers, which narrow down to half
    // their width first.
    // The View entry's strip is 70 units, or what its word needs where the
    // font is wider than that.
    const int32_t view_width = std::max(qui::unit_to_i32(ctx, Unit(70)), menubar_item_width(ctx, "View"));
    // A negative Unit carries a width already in pixels. A strip that fits is taken off the bar,
    // so the later ones share what is left. The result does not feed `room`: where the View strip
    // finds no place, the narrower toggle may still.
    if (qui::layout_rect_cut_fits(ctx, 0, Unit(-view_width), gap)) {
        qui::push_layout(ctx, qui::layout_next(ctx));
        menubar_item(ctx, "View", "#View", "viewport_view_menu");
        if (qui::dropdown_menu(ctx, "#View")) {
            qui::layout(ctx, {Unit(110)}, {});
            if (qui::menu_item(ctx, "Stats", {}, check_icon(prefs.show_viewport_stats), qui::SQUARE) & qui::SUBMITTED)
                prefs.show_viewport_stats = !prefs.show_viewport_stats;
            qui::end_menu(ctx);
        }
        qui::pop_layout(ctx);
    }

    // `room` carries on down the chain: after the first strip that does not fit, none of the later
    // ones is tried, even a narrower one. That keeps the order of importance. A control that does
    // not apply, such as those of a missing camera, leaves it as it was.
    bool room = qui::layout_rect_cut_fits(ctx, 1, Unit(24), gap);
    if (room) {
        qui::icon_toggle_button(ctx, "#toggle_render_settings", prefs.show_viewport_render_settings,
                                "viewport_settings", "viewport_settings_active");
        if (ctx.hover_id == ctx.last_id) qui::tooltip_text(ctx, "Toggles the render settings panel");
    }
    if (camera && room && (room = qui::layout_rect_cut_fits(ctx, 1, Unit(90), gap))) {
        qui::checkbox(ctx, "Scale to Fit", camera->scale_to_fit);
        if (ctx.hover_id == ctx.last_id) qui::tooltip_text(ctx, "Scales up the preview to fit the available space");
        // The multiplier is a percentage of the display resolution, used by capture_image_rect. It
        // also sets the size in the unfitted case alone, so the selector takes no room while
        // fitting is on.
        if (!camera->scale_to_fit && (room = qui::layout_rect_cut_fits(ctx, 1, Unit(95), gap)))
            qui::scale_selector(ctx, "##display_scale_multiplier", camera->display_scale_multiplier, 0.001, 500);
    }
    if (node && room) {
        const int32_t left = qui::current_layout(ctx).body.w;
        const int32_t want = qui::unit_to_i32(ctx, Unit(190));
        // With 190 units making 190 px, 150 px left gives a strip of 150, and 90 px, less than the
        // half of 95, gives none.
        if (left >= want / 2) {
            qui::layout_rect_cut(ctx, 1, Unit(-std::min(want, left)), Unit(0));
            node_and_pass_area(ctx, *view.project, *node);
        }
    }
    qui::pop_layout(ctx);
    qui::pop_font(ctx);
    qui::pop_font(ctx);
    qui::layout_end_column(ctx);
}


// Finds the window by the id its label gives under the current id seed, so its rectangle can be
// set before begin_window. Call it in the same id scope as that begin_window, or it reaches a
// different window.
qui::Window* floating_window(qui::Context& ctx, std::string_view id) {
    return qui::get_window_by_id(ctx, qui::hash_label(id, qui::id_seed(ctx)), 0);
}

void floating_bars(qui::Context& ctx, const Viewport_View& view, Rect cell) {
    Preferences& prefs = view.preferences;
    const qui::Style& st = ctx.style;
    qui::layout_push_next(ctx, cell);
    qui::layout_begin_column(ctx, Unit(qui::Size_Id::Content_Padding_X), Unit(qui::Size_Id::Content_Padding_Y));
    qui::layout(ctx, {Unit(qui::Size_Id::Width), Unit(0), Unit(200)}, {});
    const Rect left = qui::layout_next(ctx);
    // The middle column takes the free width and stays empty; its cell must still be consumed so
    // that the next one is the right-hand column.
    qui::layout_next(ctx);
    const Rect right = qui::layout_next(ctx);

    qui::Window* lw = floating_window(ctx, "##floating-left");
    // Written every frame, so the window follows the preview when the divider or the editor is
    // resized.
    lw->rect.x = left.x;
    lw->rect.y = left.y;
    if (qui::begin_window(ctx, "##floating-left", {left.x, left.y}, {0, 0}, floating_flags)) {
        qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(0));
        qui::layout(ctx, {Unit(qui::Size_Id::Tool_Button_Size)}, {Unit(qui::Size_Id::Tool_Button_Size)});
        // Taken before the button runs, because a click flips the preference. Testing the
        // preference again for the pop would unbalance the colour stack on that frame.
        const bool on = prefs.capture_show_crop_handles;
        if (on) qui::push_color(ctx, qui::Color_Id::Widget, st.color(qui::Color_Id::Accent));
        if (qui::button(ctx, "##camera_crop", "camera_crop", qui::SQUARE | qui::HAND_CURSOR) & qui::SUBMITTED)
            prefs.capture_show_crop_handles = !prefs.capture_show_crop_handles;
        if (on) qui::pop_color(ctx);
        qui::pop_size(ctx);
        qui::end_window(ctx);
    }

    qui::Window* rw = floating_window(ctx, "##floating-right");
    // The width is the 200-unit column's, which is why AUTO_SIZE is taken out of the flags below.
    // The height is that of the content measured the last time the window was laid out, so it
    // follows a change one frame later.
    rw->rect = {right.x, right.y, right.w, rw->panel.content_size[1]};
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(0));
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit(qui::Size_Id::Divider));
    qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small_Bold));
    qui::push_color(ctx, qui::Color_Id::Widget, st.color(qui::Color_Id::Viewport_Widget));
    if (prefs.show_viewport_stats &&
        qui::begin_window(ctx, "##floating-right", {rw->rect.x, rw->rect.y}, {rw->rect.w, rw->rect.h},
                          floating_flags & ~qui::AUTO_SIZE)) {
        ui_viewport_stats(ctx, view.simulator);
        qui::end_window(ctx);
    }
    qui::pop_color(ctx);
    qui::pop_font(ctx);
    qui::pop_size(ctx, 2);
    qui::layout_end_column(ctx);
}

graph::Node* find_node(const graph::Graph_Context& graph, uint64_t id) {
    // Zero stands for no node, so it never matches.
    if (id == 0) return nullptr;
    for (graph::Node* n : graph.nodes)
        if (n && n->id == id) return n;
    return nullptr;
}

}  // namespace

// The node the project names wins even when it is disabled or switched off. Without such a node,
// the last enabled, switched-on Render node in graph order is used, and the project's id is left
// as it is. Null when there is no graph or no match.
graph::Node* get_current_render_node(const Project& project) {
    if (!project.graph) return nullptr;
    // An id from a project file may name any node: only a Render node counts.
    for (graph::Node* n : project.graph->nodes)
        if (n && n->id == project.current_render_node_id && graph::node_is<nodes::Node_Render>(n)) return n;
    graph::Node* last = nullptr;
    for (graph::Node* n : project.graph->nodes)
        if (graph::node_is<nodes::Node_Render>(n) && !n->disabled && n->on) last = n;
    return last;
}

// Centres the image in the cell. A resolution of 1920 x 1080 fitted into a cell of 800 x 800 takes
// the full width, as 1 is not above 1.78: h = 1080 * 800 / 1920 = 450, placed 175 down. Unfitted
// at 100 percent it is 1920 wide and starts at -560, so the caller has to clip it.
Rect capture_image_rect(Rect cell, const nodes::Node_Camera& camera) {
    const int64_t rx = trunc_size(camera.display_resolution.width.value);
    const int64_t ry = trunc_size(camera.display_resolution.height.value);
    const double m = std::isfinite(camera.display_scale_multiplier) ? camera.display_scale_multiplier : 0;
    int64_t sx = trunc_size(double(rx) * m * 0.01), sy = trunc_size(double(ry) * m * 0.01);
    const int64_t cw = cell.w, ch = cell.h;
    int64_t w = 0, h = 0;
    if (rx < 1 || ry < 1) {
        // No shape to keep: the cell is the image.
        w = cw;
        h = ch;
    } else if (!camera.scale_to_fit) {
        // A negative multiplier gives negative sizes, which become an empty image here.
        w = std::max<int64_t>(sx, 0);
        h = std::max<int64_t>(sy, 0);
    } else {
        // Fitting keeps the shape; a scaled size that truncated to nothing
        // still has the resolution's.
        if (sx < 1 || sy < 1) {
            // This also keeps both divisors below from being zero.
            sx = rx;
            sy = ry;
        }
        // A cell wider in shape than the image limits the height, so the width follows from it: in
        // a cell of 1600 x 400, 1920 x 1080 becomes 711 x 400.
        if (double(cw) / double(std::max<int64_t>(ch, 1)) > double(rx) / double(std::max<int64_t>(ry, 1))) {
            w = sx * ch / sy;
            h = ch;
        } else {
            w = cw;
            h = sy * cw / sx;
        }
    }
    // A very long, thin shape can yield a size beyond 32 bits, so it is held in range before the
    // casts.
    w = std::clamp<int64_t>(w, 0, 10'000'000);
    h = std::clamp<int64_t>(h, 0, 10'000'000);
    return {cell.x + static_cast<int32_t>((cw - w) / 2), cell.y + static_cast<int32_t>((ch - h) / 2),
            static_cast<int32_t>(w), static_cast<int32_t>(h)};
}

void ui_capture_preview(qui::Context& ctx, const Viewport_View& view, Rect body) {
    BEGIN_BLOCK("UI: Preview");
    Preferences& prefs = view.preferences;
    Project* project = view.project;

    qui::layout(ctx, {Unit(0)}, {Unit(0)}, true);
    const Rect cell = qui::layout_next(ctx);
    qui::push_layout(ctx, cell);
    const bool errors = ui_viewport_errors(ctx, project);
    qui::pop_layout(ctx);
    if (errors || !project || !project->graph) return;

    auto* node = graph::node_cast<nodes::Node_Render>(get_current_render_node(*project));
    nodes::Node_Camera* camera = nullptr;
    graph::Node* scene = nullptr;
    if (node) {
        camera = graph::find_first_node_recursive<nodes::Node_Camera>(node);
        scene = graph::find_first_node_recursive<nodes::Node_Scene>(node);
    }
    const bool shown = node && camera && scene;
    // The settings column edits the previewed node. Without a preview it is
    // not drawn, and the empty state takes its place too: in a small window
    // at a large scale the column's width would leave it none.
    Rect settings{};
    const Rect preview = shown && prefs.show_viewport_render_settings
                             ? settings_split(ctx, cell, render_settings_least_width(ctx, *node), settings)
                             : cell;
    if (!shown) empty_state(ctx, preview, node, camera, scene);
    // Drawn without a preview too, so that the View menu and, with a node, the choosers stay
    // within reach. It gets `body`, not the cell left over from the settings column.
    top_bar(ctx, view, body, node, camera);
    if (!shown) return;

    qui::push_id_string(ctx, "#capture_preview");
    const uint64_t id = qui::get_id_string(ctx, "capture");
    // Registered before the overlays, because the camera code and the crop overlay work with this
    // id and the hover test below reads its result.
    qui::update_widget(ctx, id, preview, 0);
    qui::push_clip_rect(ctx, preview, true, qui::SQUARE);

    // The node Node Details shows, whatever else is selected.
    const graph::Node* active = find_node(*project->graph, project->graph->active_node_id);
    const bool hovered = ctx.hover_id == id;
    if (hovered && ctx.active_id != id) ui_camera_handle_manual_control(ctx, *project, camera, active);
    // The active case keeps a drag going after the pointer has left the preview. A locked camera
    // takes no part in either case.
    if ((hovered || ctx.active_id == id) && !camera->locked) ui_camera_update(ctx, view, camera, id);
    ui_camera_handle_transition(ctx, *project, camera);

    const Rect image = capture_image_rect(preview, *camera);
    // Stored before the image and the overlays are drawn, since they receive the same view.
    view.viewport_rect = image;
    view.viewport_widget_id = id;
    draw_viewport_image(ctx, view, image);
    if (prefs.capture_show_crop_handles) ui_crop_overlay(ctx, *camera, image, id);
    // Given the preview's rectangle rather than the image's, so the gizmo stays in the visible
    // corner when the image is larger than the preview or leaves margins around it.
    ui_viewport_camera_gizmo(ctx, view, camera, preview);
    qui::pop_clip(ctx);
    ctx.last_rect = preview;
    ctx.last_id = id;

    qui::push_clip_rect(ctx, preview, true, qui::SQUARE);
    floating_bars(ctx, view, preview);
    qui::pop_clip(ctx);
    qui::pop_id(ctx);

    // At 100 percent an unfitted image has exactly the display resolution's size. The image is
    // already placed by now, so this shows in the next frame.
    if (qui::performed_shortcut(ctx, "render-preview-default-zoom")) camera->display_scale_multiplier = 100;
    // The width is zero when the column is switched off or settings_split found no room for it.
    if (settings.w > 0) {
        qui::layout_push_next(ctx, settings);
        ui_render_settings_column(ctx, *node);
    }
    // Handled last, so that the settings column above is built for one type throughout. Without a
    // complete preview the function has returned earlier and these shortcuts do nothing.
    if (qui::performed_shortcut(ctx, "previous-capture-type"))
        node->preview_capture_type = step_type(node->preview_capture_type, -1);
    if (qui::performed_shortcut(ctx, "next-capture-type"))
        node->preview_capture_type = step_type(node->preview_capture_type, 1);
}

}  // namespace pyrelith
