/*
 * Draws a key curve in one layout cell and lets the user reshape it with the mouse, popup menus
 * and shortcuts. Each frame, menu actions and the generator window run first because they can
 * replace the keys. Next the curve and its points are drawn and handled, then dragging and
 * deletion change the list, and sorting and tangent recomputation close the frame. Between frames,
 * selection and focus live in a state record found through the id stack, so the label must be
 * pushed before that record is looked up. Files are reached through replaceable function pointers.
 */
#include "qui/composite/curve_editor.hpp"

#include "qio/qio.hpp"
#include "qts/log.hpp"
#include "qui/composite/curve_generator.hpp"
#include "qui/composite/dialog_box.hpp"
#include "qui/composite/owned_state.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/window.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qui_curve_editor {

using namespace qui;
using curve::Key;
using curve::Key_List;
using curve::Tangent_Handle_Type;
using curve::Tangent_Mode;
using qui_renderer::Color;

namespace {

constexpr Widget_Flags menu_entry = HAND_CURSOR | SQUARE;

// The context carries the file system as an untyped pointer. It may be null, so the callers here
// test it before use.
qio::Context* file_system(Context& ctx) { return static_cast<qio::Context*>(ctx.qio_ctx); }

const std::array<qio::File_Filter, 1>& curve_filters() {
    static const std::array<qio::File_Filter, 1> filters{qio::File_Filter{"Quorvax Curve", {"qvzcurve"}}};
    return filters;
}

// The default chooser behind "Load...". Without a file system it returns nothing, which
// run_menu_action treats like an empty choice: no file is read.
std::optional<std::string> system_open_file(Context& ctx, std::string_view title,
                                            std::span<const qio::File_Filter> filters) {
    qio::Context* io = file_system(ctx);
    if (!io) return std::nullopt;
    return qio::open_file_dialog(*io, title, "", "", filters);
}

std::optional<std::string> system_save_file(Context& ctx, std::string_view title,
                                            std::span<const qio::File_Filter> filters) {
    qio::Context* io = file_system(ctx);
    if (!io) return std::nullopt;
    return qio::save_file_dialog(*io, title, "", "", filters);
}

// A coordinate of the unit square in pixels of a span; numbers outside any
// screen (or not numbers) are held to a range that converts safely.
int32_t to_pixels(double t, int32_t span) {
    const double v = std::trunc(t * double(span));
    // The comparison is negated so that a not-a-number product, which fails every comparison, also
    // lands here instead of reaching the integer conversion.
    if (!(v > -1e8)) return -100000000;
    return int32_t(std::min(v, 1e8));
}

// The factor must stay within 0..1 for the result to fit a byte. The fraction is cut off: alpha
// 255 with 0.3 gives 76.
Color with_alpha(Color c, double factor) {
    c.a = uint8_t(int32_t(double(c.a) * factor));
    return c;
}

// The right and bottom edges are excluded: with x 10 and width 5, columns 10 to 14 are inside and
// 15 is not.
bool point_in(Rect r, std::array<int32_t, 2> p) {
    return p[0] >= r.x && p[0] < r.x + r.w && p[1] >= r.y && p[1] < r.y + r.h;
}

// The curve's value at u, as drawn: a key that falls inside the column step
// is hit exactly.
double drawn_value(const Key_List& keys, double u, double step) {
    // Needs at least one key, in order of position. Left of the first key and right of the last
    // the curve is flat at that key's value.
    if (keys.size() == 1 || u <= keys.front()->position) return keys.front()->value;
    if (u >= keys.back()->position) return keys.back()->value;
    size_t k = 1;
    while (k < keys.size() && keys[k]->position < u) ++k;
    // With a step of 0.01 and a key at 0.505, the sample at 0.50 takes the key's own value.
    // Otherwise the samples at 0.50 and 0.51 would pass by the key and cut off a sharp peak.
    if (keys[k]->position <= u + step) return keys[k]->value;
    // Here p0 < u <= p1 holds, since the first key was ruled out above and the loop stopped at the
    // first key not left of u. The divisor is therefore positive even when other keys share a
    // position.
    const double p0 = keys[k - 1]->position, p1 = keys[k]->position;
    return curve::get_interpolated_key_value(keys, k - 1, (u - p0) / (p1 - p0));
}

// Samples the curve every few pixels (3 at scale 1) and joins the samples with straight lines. The
// width must be positive because it divides; curve_editor returns early for a cell without area.
void draw_curve(Context& ctx, Rect r, const Key_List& keys, Color color) {
    if (keys.empty()) return;
    push_clip_rect(ctx, r, true, SQUARE);
    const int32_t s = std::max<int32_t>(1, int32_t(std::lround(3.0 * ctx.style.scale)));
    const double first = keys.front()->position, last = keys.back()->position;
    const double step = double(s) / double(r.w);
    const Color dim = ctx.style.color(Color_Id::Dimmer);
    Point previous{};
    double previous_u = 0;
    for (int32_t x = r.x; x <= r.x + r.w; x += s) {
        const double u = double(x - r.x) / double(r.w);
        const double v = drawn_value(keys, u, step);
        // Values grow upwards and pixels downwards, hence 1 - v: value 0.75 in a height of 200 is
        // drawn 50 pixels below the top.
        const Point p{x, r.y + to_pixels(1.0 - v, r.h)};
        // A segment gets the curve's colour only when it lies wholly between the first and last
        // key. The flat ends, and a segment that straddles an end, are dimmed.
        if (x != r.x) draw_line_aa(ctx, previous, p, previous_u >= first && u <= last ? color : dim);
        previous = p;
        previous_u = u;
    }
    pop_clip(ctx);
}

// Both tangents of a key get the same mode, which is why the menu and the handle drawing read only
// tangents[0].mode.
void set_modes(std::span<Key* const> keys, Tangent_Mode mode) {
    for (Key* k : keys) k->tangents[0].mode = k->tangents[1].mode = mode;
}

// Leaves a size pushed. The caller must call pop_size once its items are done, before end_window.
void begin_menu_rows(Context& ctx) {
    push_size(ctx, Size_Id::Spacing_Y, Unit(0));
    const Unit widths[] = {Unit(Size_Id::Width)};
    const Unit heights[] = {Unit(Size_Id::Menu_Item_Height)};
    layout(ctx, widths, heights, true);
}

enum class Menu_Action { None, Generator, Load, Save, Flip_Horizontally, Flip_Vertically };

// Only reports the choice. The action runs after end_window, so a file dialog or a reload never
// starts in the middle of building the popup.
Menu_Action editor_menu(Context& ctx) {
    Menu_Action action = Menu_Action::None;
    if (!begin_window(ctx, "#context_menu", {0, 0}, {0, 0}, menu_window_flags)) return action;
    begin_menu_rows(ctx);
    if (menu_item(ctx, "Curve Generator", {}, {}, menu_entry) & SUBMITTED) action = Menu_Action::Generator;
    if (menu_item(ctx, "Load...", {}, {}, menu_entry) & SUBMITTED) action = Menu_Action::Load;
    if (menu_item(ctx, "Save...", {}, {}, menu_entry) & SUBMITTED) action = Menu_Action::Save;
    if (menu_item(ctx, "Flip Horizontally", {}, {}, menu_entry) & SUBMITTED) action = Menu_Action::Flip_Horizontally;
    if (menu_item(ctx, "Flip Vertically", {}, {}, menu_entry) & SUBMITTED) action = Menu_Action::Flip_Vertically;
    pop_size(ctx);
    end_window(ctx);
    return action;
}

// An empty path from a chooser means nothing is loaded or saved. Flipping horizontally turns
// position 0.2 into 0.8 and so reverses the order of the list, which stays that way until
// curve_editor sorts it at the end of the frame.
void run_menu_action(Context& ctx, Menu_Action action, Key_List& keys) {
    switch (action) {
        case Menu_Action::Generator: open_curve_generator(ctx); break;
        case Menu_Action::Load:
            if (auto path = file_procs().open_file(ctx, "Open Curve", curve_filters())) load_curve_file(ctx, *path, keys);
            break;
        case Menu_Action::Save:
            if (auto path = file_procs().save_file(ctx, "Save Curve", curve_filters())) save_curve_file(ctx, *path, keys);
            break;
        case Menu_Action::Flip_Horizontally:
            for (auto& k : keys) k->position = 1.0 - k->position;
            break;
        case Menu_Action::Flip_Vertically:
            for (auto& k : keys) k->value = 1.0 - k->value;
            break;
        case Menu_Action::None: break;
    }
}

// Moves every selected key by the mouse movement, limited so that none
// leaves the unit square; walks the live list.
void drag_selected(Context& ctx, Editor_State& st, Key_List& keys, Rect r) {
    // Pixels become curve units, with y negated because the mouse's y grows downwards. All
    // selected keys share one step, so the group keeps its shape: keys at 0.1 and 0.7 dragged by
    // -0.2 both move by -0.1, to 0 and 0.6.
    double dx = double(ctx.io.mouse_delta[0]) / double(r.w);
    double dy = -double(ctx.io.mouse_delta[1]) / double(r.h);
    for (const auto& k : keys) {
        if (!qui_selection::is_selected(st.selection, key_id(k.get()))) continue;
        if (k->position + dx < 0) dx = -k->position;
        if (k->position + dx > 1) dx = 1 - k->position;
        if (k->value + dy < 0) dy = -k->value;
        if (k->value + dy > 1) dy = 1 - k->value;
    }
    // A second pass is needed because the limit is known only after every selected key has been
    // seen. Moving keys in the first pass would give earlier ones a longer step than later ones.
    for (const auto& k : keys) {
        if (!qui_selection::is_selected(st.selection, key_id(k.get()))) continue;
        k->position += dx;
        k->value += dy;
    }
}

// Removes the selected keys from the live list, never the last one.
void delete_selected(Editor_State& st, Key_List& keys) {
    // The index stays put after a removal, since the next key has moved into its place. The size
    // is tested again each round, so with every key selected the one at the end of the list
    // survives.
    for (size_t i = 0; i < keys.size() && keys.size() > 1;) {
        if (qui_selection::is_selected(st.selection, key_id(keys[i].get())))
            curve::remove_key_from_array(keys, keys[i].get());
        else
            ++i;
    }
}

// Each corner's alpha swings at its own rate, so the tint shimmers unevenly. For a colour alpha of
// 255 the base is 25 and the cosine scales it by 0.5 to 1.5, giving 12 to 37, well within a byte.
void preview_overlay(Context& ctx, Rect r, Color color) {
    const double a = std::trunc(double(color.a) * 0.1);
    const double t = ctx.current_time;
    auto corner = [&](double k) {
        Color c = color;
        c.a = uint8_t(int32_t(std::trunc(a * (0.5 * std::cos(t * k) + 1.0))));
        return c;
    };
    const float x0 = float(r.x), y0 = float(r.y), x1 = float(r.x + r.w), y1 = float(r.y + r.h);
    qui_renderer::add_quad(begin_draw(ctx), {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}},
                           {corner(1.123), corner(1.34), corner(2.233), corner(2.0)});
    draw_border_rounded(ctx, r, with_alpha(color, 0.3), ctx.style.size(Size_Id::Corner_Radius),
                        qui_renderer::All_Corners);
}

}  // namespace

// One record serves every editor in the process, and callers may overwrite its entries through the
// reference. The error dialog starts as null, so a failed save is then only logged.
File_Procs& file_procs() {
    static File_Procs procs{system_open_file, system_save_file, nullptr};
    return procs;
}

Editor_State& editor_state(Context& ctx) { return get_owned_state<Editor_State>(ctx, get_id_string(ctx, "#object")); }

// The keys are not touched until the whole file has been read, so a missing file system or a
// failed read leaves the curve as it was.
bool load_curve_file(Context& ctx, std::string_view path, Key_List& keys) {
    qio::Context* io = file_system(ctx);
    if (!io) return false;
    const auto bytes = qio::read_entire_file(*io, path);
    if (!bytes) return false;
    qse::Reader reader(*bytes);
    return curve::load_curve_keys(keys, reader);
}

// The keys are serialized in memory before the file is written. A missing file system counts as a
// failed write and takes the same path: log, dialog if one is set, false.
bool save_curve_file(Context& ctx, std::string_view path, const Key_List& keys) {
    qse::Writer writer;
    curve::dump_curve_keys(keys, writer);
    qio::Context* io = file_system(ctx);
    if (io && qio::write_entire_file(*io, path, writer.data())) return true;
    qts::log_error("The curve could not be saved to {}", qts::printable_text(path));
    if (qui_dialog::Dialog* d = file_procs().error_dialog)
        qui_dialog::show_dialog(*d, "Save Curve", "The curve could not be saved.", qts::printable_text(path),
                                "popup_error", {"Okay"});
    return false;
}

void tangent_handle(Context& ctx, Key& key, Rect p, int side, double sx, double sy, std::optional<Rect> reach) {
    const Rect window{0, 0, ctx.io.window_size[0], ctx.io.window_size[1]};
    const Rect clip = ctx.clip_stack.empty() ? window : ctx.clip_stack.back();
    // A key whose point lies outside the current clip gets no handle, even if the handle itself
    // would reach into view.
    if (!qui_selection::detail::overlaps(p, clip)) return;
    // The handle leaves the clip only upwards and downwards, and no further
    // than its reach: the clip is replaced, not intersected, so that the
    // pushed rectangle is also the only place where it can be hovered.
    const Rect rows = reach.value_or(window);
    push_clip_rect(ctx, {clip.x, rows.y, clip.w, rows.h}, false, SQUARE);
    curve::Tangent& t = key.tangents[size_t(side)];
    // The tangent's address gives each side its own id, which stays the same while the drag
    // changes the tangent's values.
    const uint64_t id = get_id_ptr(ctx, &t);
    // The handle is the key's square shifted by the tangent: with a width of 400 pixels, a
    // delta_time of 0.1 puts it 40 pixels to the right. The value is subtracted because pixels
    // grow downwards.
    const Rect h{p.x + to_pixels(t.delta_time, int32_t(sx)), p.y - to_pixels(t.delta_value, int32_t(sy)), p.w, p.h};
    update_widget(ctx, id, h, HOVER_PRIORITY);
    const Color text = ctx.style.color(Color_Id::Text);
    draw_widget_icon_color(ctx, h, "pin", text);
    if (ctx.hover_id == id || ctx.active_id == id) draw_widget_icon_color(ctx, h, "circle", text);
    draw_line_aa(ctx, {p.x + p.w / 2, p.y + p.h / 2}, {h.x + h.w / 2, h.y + h.h / 2}, text);

    if (ctx.active_id == id) {
        // The handle was already drawn above from the old values, so the movement shows in the
        // next frame.
        t.delta_time += double(ctx.io.mouse_delta[0]) / sx;
        t.delta_value -= double(ctx.io.mouse_delta[1]) / sy;
        // A handle never crosses its key.
        if (side == 1 && !(t.delta_time > 0)) t.delta_time = 0;
        if (side == 0 && !(t.delta_time < 0)) t.delta_time = 0;
        curve::Tangent& other = key.tangents[size_t(1 - side)];
        // Dragging turns an automatic type into its manual counterpart. Left automatic, the key
        // could have its dragged tangent overwritten when curve_editor recomputes automatic
        // tangents at the end of the frame.
        switch (key.handle_type) {
            case Tangent_Handle_Type::Auto_Clamped:
                key.handle_type = Tangent_Handle_Type::Aligned;
                [[fallthrough]];
            case Tangent_Handle_Type::Aligned:
                // Runs after the clamp above, so the mirrored handle stays on its own side too:
                // (0.1, 0.05) on the right gives (-0.1, -0.05) on the left.
                other.delta_time = -t.delta_time;
                other.delta_value = -t.delta_value;
                break;
            case Tangent_Handle_Type::Auto_Vectored: key.handle_type = Tangent_Handle_Type::Free; break;
            case Tangent_Handle_Type::Free: break;
        }
    }
    pop_clip(ctx);
}

namespace {

// A submenu of named values, the current one checked; the value chosen, if any.
template <class E>
std::optional<E> choice_submenu(Context& ctx, std::string_view label, std::span<const std::pair<std::string_view, E>> items,
                                E current) {
    // A closed submenu returns before end_menu, which may only match a submenu that was opened.
    if (!submenu(ctx, label)) return std::nullopt;
    std::optional<E> chosen;
    for (auto [name, value] : items)
        if (menu_item(ctx, name, {}, current == value ? "check_button" : "blank", menu_entry) & SUBMITTED) chosen = value;
    end_menu(ctx);
    return chosen;
}

// The accented letter is written as its two UTF-8 bytes. The second escape ends by itself because
// z is not a hexadecimal digit.
constexpr std::array<std::pair<std::string_view, Tangent_Mode>, 4> mode_items{
    {{"B\xc3\xa9zier", Tangent_Mode::Bezier},
     {"Smooth", Tangent_Mode::Smooth},
     {"Linear", Tangent_Mode::Linear},
     {"Constant", Tangent_Mode::Constant}}};
constexpr std::array<std::pair<std::string_view, Tangent_Handle_Type>, 4> handle_items{
    {{"Aligned", Tangent_Handle_Type::Aligned},
     {"Free", Tangent_Handle_Type::Free},
     {"Auto Clamped", Tangent_Handle_Type::Auto_Clamped},
     {"Auto Vectored", Tangent_Handle_Type::Auto_Vectored}}};

}  // namespace

// The check marks show the state of `key` alone, while a choice is applied to every key in `keys`.
// The local array outlives each use of the span that may point to it.
void key_menu_items(Context& ctx, Key& key, std::span<Key* const> keys, double handle_length) {
    const std::array<Key*, 1> only{&key};
    if (keys.empty()) keys = only;
    if (auto mode = choice_submenu<Tangent_Mode>(ctx, "Interpolation Mode", mode_items, key.tangents[0].mode))
        set_modes(keys, *mode);
    if (auto type = choice_submenu<Tangent_Handle_Type>(ctx, "Handle Type", handle_items, key.handle_type)) {
        for (Key* k : keys) {
            if (*type == Tangent_Handle_Type::Aligned && k->handle_type != Tangent_Handle_Type::Aligned) {
                // Made collinear: half the difference each way.
                const double dt = (k->tangents[0].delta_time - k->tangents[1].delta_time) / 2;
                const double dv = (k->tangents[0].delta_value - k->tangents[1].delta_value) / 2;
                // Left (-0.2, 0) and right (0.1, 0.1) become (-0.15, -0.05) and (0.15, 0.05). Both
                // averages are computed before either tangent is overwritten.
                k->tangents[0].delta_time = dt, k->tangents[0].delta_value = dv;
                k->tangents[1].delta_time = -dt, k->tangents[1].delta_value = -dv;
            }
            // Assigned last, since the test above needs the old type: keys that were already
            // aligned keep their tangents.
            k->handle_type = *type;
        }
    }
    // Gives flat, symmetric handles of the given length in curve units; curve_editor passes 0.1, a
    // tenth of its width.
    if (menu_item(ctx, "Reset Handle", {}, {}, menu_entry) & SUBMITTED) {
        for (Key* k : keys) {
            k->handle_type = Tangent_Handle_Type::Auto_Clamped;
            k->tangents[0] = {Tangent_Mode::Bezier, -handle_length, 0};
            k->tangents[1] = {Tangent_Mode::Bezier, handle_length, 0};
        }
    }
}

// Both ways out must pop the id pushed here and leave the list sorted with its tangents
// recomputed, because callers rely on that after every frame.
void curve_editor(Context& ctx, std::string_view label, Key_List& keys, Color color) {
    push_id_string(ctx, label);
    const Rect r = layout_next(ctx, true);
    // What holds the editor (a scrolled panel, a section): tangent handles
    // may stick out above and below the editor, never out of it.
    const Rect holder =
        ctx.clip_stack.empty() ? Rect{0, 0, ctx.io.window_size[0], ctx.io.window_size[1]} : ctx.clip_stack.back();
    Editor_State& st = editor_state(ctx);
    const Io& io = ctx.io;

    // A cell without area shows nothing and no position can be computed in it.
    if (r.w <= 0 || r.h <= 0) {
        ctx.last_rect = r;
        curve::sort_keys(keys);
        curve::auto_clamp_required_keys(keys);
        pop_id(ctx);
        return;
    }

    // The editor's menu: a right click released on empty space inside it.
    if (ctx.active_id == 0 && st.focused && io.mouse_released == Mouse_Buttons{Mouse_Button::Right} &&
        point_in(r, io.mouse_pressed_pos))
        open_popup(ctx, "#context_menu");
    // Runs before any key pointer is taken for this frame, since loading a file can free the keys.
    run_menu_action(ctx, editor_menu(ctx), keys);

    const Generator_Window generator = curve_generator_window(ctx, keys);
    const bool previewing = generator.open;
    // While the generator is open its keys are drawn in place of the caller's, which stay in
    // `keys`. The generator's pointer is read only when the window reports itself open.
    const Key_List& shown = previewing ? *generator.keys : keys;

    // Any press decides the focus anew, and a press elsewhere takes it away. The menu test above
    // runs earlier in the frame and still sees the previous focus.
    if (any_button_pressed(io)) st.focused = is_mouse_over(ctx, r);

    // The modifiers must be exactly Shift, so Ctrl+Shift does not count. The test that nothing is
    // hovered keeps a double click on a point from adding a second key there.
    const bool add_gesture = io.click_count == 2 || io.modifiers == Modifiers{Modifier_Key::Shift};
    if (!previewing && is_mouse_over(ctx, r) && io.mouse_pressed == Mouse_Buttons{Mouse_Button::Left} && add_gesture &&
        ctx.hover_id == 0)
        curve::add_key_to_array(keys, false, double(io.mouse_pos[0] - r.x) / double(r.w),
                                1.0 - double(io.mouse_pos[1] - r.y) / double(r.h));

    const int32_t radius = ctx.style.size(Size_Id::Corner_Radius);
    draw_rect_rounded(ctx, r, ctx.style.color(Color_Id::Background4), radius, qui_renderer::All_Corners);
    const Color dimmer = ctx.style.color(Color_Id::Dimmer);
    draw_line_dashed(ctx, {r.x + 1, r.y + r.h / 2}, {r.x + r.w, r.y + r.h / 2}, dimmer, 3, 3);
    draw_line_dashed(ctx, {r.x + r.w / 2, r.y}, {r.x + r.w / 2, r.y + r.h}, dimmer, 3, 3);
    draw_curve(ctx, r, shown, color);

    // Keys.
    bool delete_marked = false;
    qui_selection::begin_items(ctx, st.selection);
    const int32_t q = std::max<int32_t>(1, int32_t(std::lround(16.0 * ctx.style.scale)));
    // Counted before the loop, so a click handled on one point does not change the count for the
    // points after it.
    const size_t selected_count = qui_selection::get_selected_items(st.selection).size();
    const Color accent = ctx.style.color(Color_Id::Accent);
    for (size_t i = 0; i < shown.size(); ++i) {
        Key& key = *shown[i];
        // Scopes the ids below by the key's address rather than its index, so a key keeps its
        // widget id and popup when sorting moves it in the list.
        push_id_ptr(ctx, &key);
        const Rect p{r.x + to_pixels(key.position, r.w) - q / 2, r.y + to_pixels(1.0 - key.value, r.h) - q / 2, q, q};
        const uint64_t id = get_id_string(ctx, "#key");
        Widget_Result result = 0;
        // Previewed keys take no input: the result stays 0, so no point can be selected or open
        // its menu by a right click.
        if (!previewing) {
            result = update_widget(ctx, id, p, 0);
            ctx.last_id = id;
            ctx.last_rect = p;
            qui_selection::update_item(ctx, st.selection, key_id(&key));
        }
        ctx.last_rect = p;
        const bool selected = !previewing && qui_selection::is_selected(st.selection, key_id(&key));
        // Handles appear only for a sole selected key. The first key gets none on the left and the
        // last none on the right, where no segment exists for them to shape.
        if (selected && selected_count == 1) {
            if (i > 0 && key.tangents[0].mode == Tangent_Mode::Bezier) tangent_handle(ctx, key, p, 0, r.w, r.h, holder);
            if (i + 1 < shown.size() && key.tangents[0].mode == Tangent_Mode::Bezier)
                tangent_handle(ctx, key, p, 1, r.w, r.h, holder);
        }
        draw_widget_icon_color(ctx, p, "animation_curve_point", color);
        if (selected) {
            draw_rect_rounded(ctx, p, with_alpha(accent, 0.2), radius, qui_renderer::All_Corners);
            draw_border_rounded(ctx, p, accent, radius, qui_renderer::All_Corners);
        }
        if (result & RIGHT_CLICK) open_popup(ctx, "#key_context_menu");
        if (begin_window(ctx, "#key_context_menu", {0, 0}, {0, 0}, menu_window_flags)) {
            begin_menu_rows(ctx);
            // Rebuilt from the live list each time, so no pointer from an earlier frame is used.
            // If nothing is selected it stays empty and key_menu_items acts on this key alone.
            st.menu_keys.clear();
            for (const auto& k : keys)
                if (qui_selection::is_selected(st.selection, key_id(k.get()))) st.menu_keys.push_back(k.get());
            key_menu_items(ctx, key, st.menu_keys, 0.1);
            // Deletion is only noted here. Removing keys now would disturb the list being walked
            // and could free the key this iteration still refers to.
            if (menu_item(ctx, "Delete", {}, {}, menu_entry) & SUBMITTED) delete_marked = true;
            pop_size(ctx);
            end_window(ctx);
        }
        pop_id(ctx);
    }

    // Comes after the loop, so every point was drawn and hit-tested at the same positions; the
    // moved keys show in the next frame.
    if (st.selection.dragging && !previewing) drag_selected(ctx, st, keys, r);
    push_clip_rect(ctx, r, true, SQUARE);
    qui_selection::end_items(ctx, st.selection);
    pop_clip(ctx);

    if (st.focused) {
        if (free_key(ctx, qui::Key::A, Modifiers{Modifier_Key::Ctrl})) {
            st.ids.clear();
            for (const auto& k : keys) st.ids.push_back(key_id(k.get()));
            qui_selection::select_all(st.selection, std::span<const uint64_t>(st.ids));
        }
        if (free_key(ctx, qui::Key::Delete)) delete_marked = true;
    }
    // The menu entry and the Delete key meet here, after the selection pass has ended, so one
    // removal serves both.
    if (delete_marked) delete_selected(st, keys);

    if (previewing) preview_overlay(ctx, r, color);

    // The points have overwritten this, so it is set back to the whole editor for the code that
    // follows the call.
    ctx.last_rect = r;
    // Dragged keys may have passed one another. Sorting waits until the loop is over and comes
    // before the tangents, which are then computed on the final order.
    curve::sort_keys(keys);
    curve::auto_clamp_required_keys(keys);
    pop_id(ctx);
}

}  // namespace qui_curve_editor
