/*
 * Runs a gradient editor in immediate mode: one frame draws the strip and a handle per key, and
 * applies clicks, drags, menu entries and the colour picker straight to the caller's gradient.
 * Between frames it stores the selected key as an index into the key list, which keeps storage
 * order and not position order, so edits that move keys between slots matter to it. Deletion,
 * reset and file dialogs are noted while the widgets run and carried out later. Importing,
 * applying a saved gradient and saving one all copy through the text form.
 */
#include "main/editor/node_details/tags/color_gradient_editor.hpp"

#include "main/editor/node_details/parameters_options.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/dialog.hpp"
#include "qio/qio.hpp"
#include "qts/log.hpp"
#include "qui/composite/gradient_preview.hpp"
#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/colorpicker.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith::node_details {

namespace cg = color_gradient;
using qui::Unit;

Color_Gradient_Env color_gradient_env(const Parameters_Options* options) {
    if (!options || !options->ops) return {};
    return {&options->preferences->saved_gradients, options->color_picker, options->files, options->assets,
            &options->preferences->last_directories};
}

// ---------------------------------------------------------------- editing

void ensure_default_keys(cg::Color_Gradient& gradient) {
    // Reset and the deletion of the last key leave an empty list; the editor calls this early in
    // its next frame, which brings back black to white.
    if (!gradient.keys.empty()) return;
    gradient.keys.push_back({{0, 0, 0, 1}, 0});
    gradient.keys.push_back({{1, 1, 1, 1}, 1});
}

bool add_gradient_key(cg::Color_Gradient& gradient, double t) {
    if (gradient.keys.size() >= max_gradient_keys) return false;
    for (const cg::Key& k : gradient.keys)
        if (k.position == t) return false;
    // Read before the push, since a new key already in the list would take part in its own colour.
    const cg::Color c = cg::get_color(gradient, t);
    // Goes to the end whatever its position; the editor relies on that when it selects the last
    // index after a success.
    gradient.keys.push_back({c, t});
    return true;
}

// The order of the keys changes: removing index 1 from A B C D leaves A D C, so an index held by a
// caller may then name another key or none.
void delete_gradient_key(cg::Color_Gradient& gradient, size_t index) {
    if (index >= gradient.keys.size()) return;
    gradient.keys[index] = gradient.keys.back();
    gradient.keys.pop_back();
}

void equally_distribute(cg::Color_Gradient& gradient) {
    const size_t n = gradient.keys.size();
    if (n < 2) return;
    std::vector<cg::Key> sorted = cg::get_keys_sorted(gradient);
    // Five keys land on 0, 0.25, 0.5, 0.75 and 1. A single key has returned above, where n - 1
    // would have been a division by zero.
    for (size_t i = 0; i < n; ++i) sorted[i].position = double(i) / double(n - 1);
    gradient.keys = std::move(sorted);
}

void reverse_gradient(cg::Color_Gradient& gradient) {
    for (cg::Key& k : gradient.keys) k.position = 1 - k.position;
}

bool replace_from_text(cg::Color_Gradient& gradient, std::string_view text) {
    // Parsed into a local gradient first, so both refusals return before the caller's gradient is
    // touched.
    cg::Color_Gradient incoming;
    if (!cg::from_string(incoming, text)) return false;
    // An empty name marks a colour space unknown here, even though the text itself parsed.
    if (cg::color_space_name(incoming.color_space).empty()) return false;
    gradient.color_space = incoming.color_space;
    gradient.keys.assign(incoming.keys.begin(), incoming.keys.end());
    return true;
}

// ---------------------------------------------------------------- files

bool import_color_gradient(qio::Context& files, std::string_view path, cg::Color_Gradient& gradient) {
    const std::optional<std::vector<uint8_t>> bytes = qio::read_entire_file(files, path);
    if (!bytes) return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return replace_from_text(gradient, text);
}

bool export_color_gradient(qio::Context& files, std::string_view path, const cg::Color_Gradient& gradient) {
    // The text is made before any writing starts, so a gradient without one leaves an existing
    // file as it was.
    const std::optional<std::string> text = cg::to_string(gradient);
    if (!text) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(text->data());
    return qio::write_entire_file(files, path, std::span<const uint8_t>(p, text->size()));
}

std::vector<uint8_t> gradient_image_pixels(const cg::Color_Gradient& gradient) {
    std::array<cg::Color, gradient_image_width> colors;
    cg::calculate_gradient_colors(gradient, colors);
    const size_t row_bytes = size_t(gradient_image_width) * 4;
    std::vector<uint8_t> pixels(row_bytes * gradient_image_height);
    for (size_t i = 0; i < colors.size(); ++i)
        for (size_t c = 0; c < 4; ++c) {
            // Truncated, not rounded: 0.5 gives 127.5 and stores 127. The range tests come before
            // the cast because a double outside the range of uint8_t has no defined conversion.
            const double v = std::trunc(colors[i][c] * 255);
            // A channel that is not a number stores 0.
            pixels[i * 4 + c] = v >= 255 ? 255 : v > 0 ? uint8_t(v) : 0;
        }
    for (int32_t y = 1; y < gradient_image_height; ++y)
        std::copy_n(pixels.begin(), row_bytes, pixels.begin() + ptrdiff_t(row_bytes) * y);
    return pixels;
}

bool export_color_gradient_png(qam::Context& assets, std::string_view path, const cg::Color_Gradient& gradient) {
    // The layer gets this buffer in Borrow mode, so it must stay alive and unchanged until
    // image_free has run.
    std::vector<uint8_t> pixels = gradient_image_pixels(gradient);
    std::unique_ptr<qam::Image> image = qam::image_new("main");
    if (!image) return false;
    if (!qam::image_add_layer(*image, "main", qam::Image_Format::RGBA_UNORM8, gradient_image_width,
                              gradient_image_height, pixels, qam::Layer_Data_Mode::Borrow)) {
        // image_free does the freeing; release() makes the unique_ptr give up the image, or its
        // destructor would free it again.
        qam::image_free(image.release());
        return false;
    }
    // The request was given the image's raw pointer, so the order is fixed: write, keep the
    // result, dispose of the request, then free the image.
    qam::Resource* request = qam::write_file(assets, path, image.get(), "PNG", 0, 0);
    const bool ok = qam::write(request);
    qam::dispose(request);
    qam::image_free(image.release());
    return ok;
}

// ---------------------------------------------------------------- the editor

namespace {

int32_t scaled(const qui::Context& ctx, double px) {
    return std::max<int32_t>(1, int32_t(std::lround(px * ctx.style.scale)));
}

enum class File_Action { None, Import, Export_Text, Export_Image };

const qio::File_Filter gradient_filter[] = {{"Pyrelith Color Gradient", {"pyrelcg"}}};
const qio::File_Filter png_filter[] = {{"PNG", {"png"}}};

void run_file_action(File_Action action, cg::Color_Gradient& gradient, const Color_Gradient_Env& env) {
    if (action == File_Action::None || !env.files || !env.last_directories) return;
    auto& dirs = *env.last_directories;
    const Last_Directory_Type kind =
        action == File_Action::Export_Image ? Last_Directory_Type::Color_Gradient_Image : Last_Directory_Type::Color_Gradient;
    const std::string start = dialog_start_directory(dirs, kind);
    std::optional<std::string> path;
    if (action == File_Action::Import)
        path = qio::open_file_dialog(*env.files, "Load Color Gradient", start, {}, gradient_filter);
    else if (action == File_Action::Export_Text)
        path = qio::save_file_dialog(*env.files, "Save Color Gradient", start, {}, gradient_filter);
    else
        path = qio::save_file_dialog(*env.files, "Save Color Gradient Image", start, {}, png_filter);
    // No path, as after a cancelled dialog: neither the gradient nor the remembered folder
    // changes.
    if (!path) return;
    // Done before the action, so the folder is remembered even when the load or save then fails.
    set_last_directory(dirs, kind, *path, *env.files);
    switch (action) {
    case File_Action::Import:
        if (!import_color_gradient(*env.files, *path, gradient))
            qts::log_error("Could not load the color gradient from {}", qts::quoted(*path));
        break;
    case File_Action::Export_Text:
        if (!export_color_gradient(*env.files, *path, gradient))
            qts::log_error("Could not save the color gradient to {}", qts::quoted(*path));
        break;
    case File_Action::Export_Image:
        if (!env.assets || !export_color_gradient_png(*env.assets, *path, gradient))
            qts::log_error("Could not save the color gradient image to {}", qts::quoted(*path));
        break;
    case File_Action::None: break;
    }
}

// Pushes a size and leaves it pushed: a menu that calls this must call pop_size before end_window.
void menu_layout(qui::Context& ctx) {
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit());
    qui::layout(ctx, {Unit(qui::Size_Id::Width)}, {Unit(qui::Size_Id::Menu_Item_Height)}, true);
}

// Context menus: untitled, like every menu (their ids are no titles).
constexpr qui::Window_Flags popup_flags = qui::menu_window_flags;

}  // namespace

void ui_color_gradient(qui::Context& ctx, cg::Color_Gradient& gradient, const Color_Gradient_Env& env) {
    const int32_t height = ctx.style.size(qui::Size_Id::Height);
    // Taken before the menus begin windows of their own. The deselection test further down
    // compares the hovered window with it, so that presses in other windows keep the selection.
    qui::Window* holder = ctx.window_stack.empty() ? nullptr : ctx.window_stack.back();

    qui::push_id_string(ctx, "color_gradient");
    qui::push_layout(ctx, qui::layout_next(ctx));
    qui::layout(ctx, {Unit(0)}, {Unit(qui::Size_Id::Height)}, true);
    qui::push_id_string(ctx, "color_gradient");

    ensure_default_keys(gradient);

    const uint64_t state_id = qui::get_id_string(ctx, "##color_gradient_ctx");
    const qui::Basic stored = qui::get_state(ctx, state_id, qui::Basic::of_i64(-1));
    int64_t selected = stored.tag == qui::Basic::Tag::I64 ? stored.i : -1;
    // The list may have become shorter since the last frame, for example by an import: a stored 4
    // with three keys left becomes no selection.
    if (selected >= int64_t(gradient.keys.size())) selected = -1;

    // Takes the next cell, hands it back twice as high and takes it again, which gives the strip a
    // row and the handles a row below it.
    const qui::Rect a = qui::layout_next(ctx);
    qui::layout_push_next(ctx, {a.x, a.y, a.w, a.h * 2});
    const qui::Rect b = qui::layout_next(ctx);
    const qui::Rect strip{b.x, b.y, b.w, b.h / 2};
    const qui::Rect lane{b.x, b.y + b.h / 2, b.w, b.h - b.h / 2};

    // Drawn from the keys as they stand now; edits made further down reach the strip in the next
    // frame.
    const qui_color_gradient::Cached_Row row = qui_color_gradient::get_texture_from_cache(ctx, gradient);
    qui_color_gradient::draw_gradient_texture(ctx, strip, row.texture, row.row);
    const uint64_t strip_id = qui::get_id_string(ctx, "#gradient_strip");
    const qui::Widget_Result strip_result = qui::update_widget(ctx, strip_id, strip, 0);
    if (strip_result & qui::LEFT_CLICK) {
        // With the strip at x = 100 and 400 wide, a click at 200 gives t = 0.25. A refused key
        // leaves the selection alone.
        const double t = double(ctx.io.mouse_pos[0] - strip.x) / double(strip.w);
        if (add_gradient_key(gradient, t)) selected = int64_t(gradient.keys.size()) - 1;
    }
    if (strip_result & qui::RIGHT_CLICK) qui::open_popup(ctx, "#gradient_context_menu");

    // Handles.
    bool handle_activated = false;
    // The slot to delete, or -1. It waits until after the loop and the menus, as deleting here
    // would reorder the list being walked.
    int64_t marked = -1;
    // Deleting a key is the Delete key of this editor unless something
    // nearer took it (a text box deletes characters with it).
    const bool delete_pressed = qui::free_key(ctx, qui::Key::Delete);
    for (size_t k = 0; k < gradient.keys.size(); ++k) {
        cg::Key& key = gradient.keys[k];
        char name[48];
        // Ids follow the slot, not the position. A drag changes just the position, so the held
        // handle keeps its id while it passes its neighbours.
        std::snprintf(name, sizeof name, "gradient_handle%zu", k);
        const uint64_t id = qui::get_id_string(ctx, name);
        // A position read from a file may lie far outside 0 to 1; the limit of 1e8 either way
        // keeps the conversion to int32_t in range.
        const double offset = std::clamp(std::trunc(key.position * b.w), -1e8, 1e8);
        qui::Rect r{b.x + int32_t(offset) - height / 2, lane.y - scaled(ctx, 4), height, height};
        const qui::Widget_Result res = qui::update_widget(ctx, id, r, 0);
        if (res & qui::ACTIVATED) {
            selected = int64_t(k);
            handle_activated = true;
        }
        // The handle is drawn at the mouse in this same frame. Both values stop at the ends: with
        // b.x = 100 and b.w = 400, a mouse at 50 gives position 0, one at 300 gives 0.5.
        if (res & qui::HELD) {
            const int32_t mx = ctx.io.mouse_pos[0];
            r.x = std::clamp(mx, b.x, b.x + b.w) - height / 2;
            key.position = std::clamp(double(mx - b.x) / double(b.w), 0.0, 1.0);
        }
        if (res & qui::RIGHT_CLICK) qui::open_popup(ctx, "#handle_context_menu");
        if (ctx.hover_id == id && ctx.io.mouse_pressed == qui::Mouse_Buttons{qui::Mouse_Button::Left} &&
            ctx.io.click_count == 2)
            qui::open_popup(ctx, "Color Picker");

        auto byte = [](double v) {
            const double t = std::trunc(v * 255);
            return uint8_t(t >= 255 ? 255 : t > 0 ? t : 0);
        };
        // Full alpha, whatever the key's own, keeps the handle of a transparent key visible.
        qui::push_color(ctx, qui::Color_Id::Text,
                        {byte(key.color[0]), byte(key.color[1]), byte(key.color[2]), 255});
        qui::draw_widget_icon(ctx, id, r, "gradient_handle", 0);
        qui::pop_color(ctx);
        if (int64_t(k) == selected) {
            qui::draw_widget_icon(ctx, id, r, "gradient_handle_border", 0);
            if (delete_pressed) marked = int64_t(k);
        }
    }

    bool reset = false;
    if (qui::begin_window(ctx, "#gradient_context_menu", {}, {}, popup_flags)) {
        menu_layout(ctx);
        if (qui::menu_item(ctx, "Reset") & qui::LEFT_CLICK) reset = true;
        if (gradient.keys.size() > 1) {
            if (qui::menu_item(ctx, "Equally Distribute") & qui::LEFT_CLICK) equally_distribute(gradient);
            if (qui::menu_item(ctx, "Reverse") & qui::LEFT_CLICK) reverse_gradient(gradient);
        }
        qui::pop_size(ctx);
        qui::end_window(ctx);
    }
    bool handle_menu_open = false;
    if (qui::begin_window(ctx, "#handle_context_menu", {}, {}, popup_flags)) {
        handle_menu_open = true;
        menu_layout(ctx);
        if (qui::menu_item(ctx, "Change Color") & qui::LEFT_CLICK) qui::open_popup(ctx, "Color Picker");
        // The menu acts on the selected key; with no selection this sets -1, which the deletion
        // below ignores.
        if (qui::menu_item_shortcut_with_label(ctx, "delete", qui::get_command_label(ctx, "delete")) &
            qui::LEFT_CLICK)
            marked = selected;
        qui::pop_size(ctx);
        qui::end_window(ctx);
    }

    // The loop and the menus are done, so the list may shrink now. Another key may have moved into
    // the freed slot, so the selection is dropped and the picker skipped for this frame.
    if (marked >= 0 && marked < int64_t(gradient.keys.size())) {
        delete_gradient_key(gradient, size_t(marked));
        selected = -1;
    } else if (!gradient.keys.empty() && selected >= 0 && selected < int64_t(gradient.keys.size())) {
        cg::Key& key = gradient.keys[size_t(selected)];
        std::array<double, 3> rgb{key.color[0], key.color[1], key.color[2]};
        double alpha = key.color[3];
        qui::color_picker_window_alpha(ctx, "Color Picker", rgb, &alpha, env.presets);
        key.color = {rgb[0], rgb[1], rgb[2], alpha};
    }
    // A press elsewhere in the editor's own window drops the selection. Presses on a handle or the
    // strip keep it, and so does an open handle menu, whose entries need it.
    if (qui::any_button_pressed(ctx.io) && !handle_activated && !(strip_result & qui::ACTIVATED) &&
        !handle_menu_open && holder && ctx.hover_window == holder)
        selected = -1;
    if (reset) gradient.keys.clear();

    qui::set_state(ctx, state_id, qui::Basic::of_i64(selected));
    ctx.last_id = strip_id;
    ctx.last_rect = b;
    qui::pop_id(ctx);

    // The eyedropper: this platform never completes a global capture, so a
    // click only asks for one.
    qui::layout_push_next(ctx, {b.x + b.w, b.y, scaled(ctx, 26), height});
    if (qui::button_icon(ctx, "##eyedropper", "color_picker", qui::HAND_CURSOR) & qui::LEFT_CLICK &&
        ctx.io.capture_global_click)
        ctx.io.capture_global_click(ctx.io.udata);
    qui::tooltip_text(ctx,
                      "Activate gradient eyedropper. Once active press the left mouse button where you want to "
                      "begin sampling and release it where you want to end sampling");

    // The lower row: saved gradients, Import and Export.
    File_Action action = File_Action::None;
    // The first cell holds the saved gradients in a layout of its own; once that is popped, Import
    // and Export fall into the cells of 58 and 68.
    qui::layout(ctx, {Unit(0), Unit(58), Unit(68)}, {Unit(qui::Size_Id::Height)}, true);
    qui::push_layout(ctx, qui::layout_next(ctx));
    qui::push_size(ctx, qui::Size_Id::Spacing_X, Unit(4));
    qui::push_size(ctx, qui::Size_Id::Spacing_Y, Unit(4));
    {
        std::array<Unit, 10> cells;
        cells.fill(Unit(-height));
        const Unit rows[] = {Unit(qui::Size_Id::Height)};
        qui::layout(ctx, cells, rows, true);
    }
    if (env.saved) {
        std::vector<cg::Color_Gradient>& saved = *env.saved;
        // Erased after the loop, since erasing inside it would shift the gradients still to be
        // drawn.
        int64_t remove = -1;
        for (size_t i = 0; i < saved.size(); ++i) {
            // The menu below has the same name for each saved gradient; the index in the id tells
            // them apart.
            qui::push_id_raw(ctx, qui::get_id_int(ctx, i));
            const qui::Widget_Result res = qui_color_gradient::gradient_preview(ctx, saved[i]);
            if (res & qui::LEFT_CLICK) {
                if (const std::optional<std::string> text = cg::to_string(saved[i]))
                    replace_from_text(gradient, *text);
            }
            if (res & qui::RIGHT_CLICK) qui::open_popup(ctx, "#gradient_context_menu");
            if (qui::begin_window(ctx, "#gradient_context_menu", {}, {}, popup_flags)) {
                menu_layout(ctx);
                if (qui::menu_item(ctx, "Delete") & qui::LEFT_CLICK) remove = int64_t(i);
                qui::pop_size(ctx);
                qui::end_window(ctx);
            }
            qui::pop_id(ctx);
        }
        if (remove >= 0) saved.erase(saved.begin() + remove);
        if (saved.size() < max_saved_gradients) {
            if (qui::button_icon(ctx, "##add_gradient", "add_button", qui::HAND_CURSOR) & qui::LEFT_CLICK) {
                cg::Color_Gradient copy;
                // The round trip through text fills the copy, so a gradient that could not be read
                // back is not saved.
                if (const std::optional<std::string> text = cg::to_string(gradient);
                    text && replace_from_text(copy, *text))
                    saved.push_back(std::move(copy));
                else
                    qts::log_error("Could not save the color gradient as a preset");
            }
            qui::tooltip_text(ctx, "Save the current color gradient as a preset");
        }
    }
    qui::pop_layout(ctx);
    if (qui::button_dim(ctx, "Import", qui::HAND_CURSOR) & qui::LEFT_CLICK) action = File_Action::Import;
    if (qui::dropdown_button(ctx, "Export", {}, true, qui::HAND_CURSOR) & qui::SUBMITTED)
        qui::toggle_dropdown_menu(ctx, "#gradient-export-dropdown");
    if (qui::dropdown_menu(ctx, "#gradient-export-dropdown")) {
        qui::layout(ctx, {Unit(120)}, {Unit(qui::Size_Id::Menu_Item_Height)}, true);
        if (qui::menu_item(ctx, "pyrelcg") & qui::LEFT_CLICK) action = File_Action::Export_Text;
        // The size in this label repeats gradient_image_width and gradient_image_height by hand;
        // change them together.
        if (qui::menu_item(ctx, "PNG", "512x16px") & qui::LEFT_CLICK) action = File_Action::Export_Image;
        qui::end_menu(ctx);
    }
    qui::pop_size(ctx, 2);
    qui::pop_layout(ctx);
    qui::pop_id(ctx);

    // Comes last, with ids and layouts balanced again, because a dialog runs inside this call and
    // an import replaces the keys. The next frame checks the stored selection against the new
    // list.
    run_file_action(action, gradient, env);
}

}  // namespace pyrelith::node_details
