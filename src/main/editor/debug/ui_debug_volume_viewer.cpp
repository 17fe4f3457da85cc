/*
 * Draws a debug tab that shows one slice of a simulation texture, with a menu bar above it and an
 * optional floating column of readouts and settings at its right. The tab places the image, turns
 * the pointer into a uv position over it and then calls the column, which picks the texture, maps
 * that uv to a voxel and stores slice sizes and colour settings per texture. The two halves share
 * Viewport_Render_State. Because the column runs after the image is placed, a new texture or slice
 * size changes the image rectangle only on the next call. Size, voxel and text calculations sit in
 * functions that need no UI context.
 */
#include "main/editor/debug/ui_debug_volume_viewer.hpp"

#include "main/editor/viewport/viewport_menu_bar.hpp"
#include "main/editor/viewport/viewport_stats.hpp"
#include "main/editor/viewport/viewport_view.hpp"
#include "main/shell/viewport.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qse/fatal.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/backend.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/colorpicker.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/window.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <variant>

namespace pyrelith {

using pyrelith_simulator::Internal_Texture_Format;
using pyrelith_simulator::Texture_Format;
using pyrelith_simulator::Texture_Name;
using pyrelith_simulator::Texture_Swap_Chain;
using qui::Color_Id;
using qui::Rect;
using qui::Size_Id;
using qui::Unit;

// The state keeps a position in this table (texture_entry), so reordering rows changes which
// texture a kept position selects. The row order is also the order of the "Active Texture"
// dropdown.
const std::array<Viewer_Texture_Entry, 35> viewer_texture_entries{{
    {"Velocity", Texture_Name::Velocity},
    {"Advection", Texture_Name::Advection},
    {"Divergence", Texture_Name::Divergence},
    {"Pressure", Texture_Name::Pressure},
    {"Lighting", Texture_Name::Shadow},
    {"Scattering / Emissive", Texture_Name::Mip0},
    {"Animation SDF+Vel 1", Texture_Name::Animation_SDF_Velocity0},
    {"Animation SDF+Vel 2", Texture_Name::Animation_SDF_Velocity1},
    {"Animation SDF+Vel 3", Texture_Name::Animation_SDF_Velocity2},
    {"Animation SDF+Vel 4", Texture_Name::Animation_SDF_Velocity3},
    {"Animation Mask 1", Texture_Name::Animation_Mask0},
    {"Animation Mask 2", Texture_Name::Animation_Mask1},
    {"Animation Mask 3", Texture_Name::Animation_Mask2},
    {"Animation Mask 4", Texture_Name::Animation_Mask3},
    {"Visibility", Texture_Name::Mip0_Adv},
    {"Upscaled Advection", Texture_Name::Advection_Upscaled},
    {"Upscaled Visibility", Texture_Name::Mip_Adv_Upscale},
    {"Collision 0", Texture_Name::Collision0},
    {"Collision 1", Texture_Name::Collision1},
    {"Collision 2", Texture_Name::Collision2},
    {"Collision 3", Texture_Name::Collision3},
    {"Collision 4", Texture_Name::Collision4},
    {"WG Collision Mask 8", Texture_Name::Workgroup_Mask_8},
    {"WG Collision Mask 16", Texture_Name::Workgroup_Mask_16},
    {"JFA", Texture_Name::JFA},
    {"Voxelization Mask R", Texture_Name::Voxelization_Mask_R},
    {"Voxelization Mask G", Texture_Name::Voxelization_Mask_G},
    {"Voxelization Mask B", Texture_Name::Voxelization_Mask_B},
    {"Voxelization Mask A", Texture_Name::Voxelization_Mask_A},
    {"Voxelization Tiles 8", Texture_Name::Auxiliary_8x8x8_Mask},
    {"Voxelization Tiles 16", Texture_Name::Voxelization_16x16x16_Clear_Mask},
    {"Voxelization NB 8", Texture_Name::Voxelization_8x8x8_Masked_Neighboring_Masks},
    {"Voxelization NB 16", Texture_Name::Voxelization_16x16x16_Masked_Neighboring_Masks},
    {"Collision Mask 8", Texture_Name::JFA_8x8x8_Combined_Collision_Mask},
    {"JFA Mask16", Texture_Name::JFA_16x16x16_Clear_Mask_Previous},
}};

namespace {

// Indexed by the numeric value of Internal_Texture_Format, so the order has to follow the enum:
// "R8UI" sits at position 21 and "R32UI" at 22. A shifted entry would still compile and show wrong
// names.
constexpr std::array<std::string_view, 23> internal_format_names = {
    "Invalid",  "R8",       "RG8",       "RGB8",       "RGBA8",     "R8_SNORM",    "RG8_SNORM",    "RGB8_SNORM",
    "RGBA8_SNORM", "R16F",  "RG16F",     "RGB16F",     "RGBA16F",   "R16_SNORM",   "RG16_SNORM",   "RGB16_SNORM",
    "RGBA16_SNORM", "R32F", "RG32F",     "RGB32F",     "RGBA32F",   "R8UI",        "R32UI",
};

// The position is the slice axis stored in slice_direction, which also indexes the chain's size.
constexpr std::array<std::string_view, 3> axis_names = {"X", "Y", "Z"};
// The position is the value the dropdowns store in swizzle_r, swizzle_g and swizzle_b.
constexpr std::array<std::string_view, 4> channel_names = {"R", "G", "B", "A"};

// Formats into `buf`; the text (cut at the buffer's end).
template <size_t N, class... Args>
std::string_view format_into(std::array<char, N>& buf, fmt::format_string<Args...> f, Args&&... args) {
    // The returned size is the length the whole text would have had, not what was written, hence
    // the minimum below. No terminating zero is added.
    const auto r = fmt::format_to_n(buf.data(), N, f, std::forward<Args>(args)...);
    return {buf.data(), std::min(static_cast<size_t>(r.size), N)};
}

// The storage variant holds either nothing (monostate) or a container of handles. Nothing counts
// as 0 textures, a case viewer_memory_size_text accepts.
int64_t chain_texture_count(const Texture_Swap_Chain& c) {
    return std::visit(
        [](const auto& v) -> int64_t {
            using T = std::decay_t<decltype(v)>;
            // Has to be decided at compile time, since monostate has no size() and the other
            // branch would not compile for it.
            if constexpr (std::is_same_v<T, std::monostate>)
                return 0;
            else
                return static_cast<int64_t>(v.size());
        },
        c.handle_storage_variant);
}

int32_t scaled(const qui::Context& ctx, int32_t px) { return qui::unit_to_i32(ctx, Unit(px)); }

// The filled cell of one floating row, with a column inside it holding one
// row of `widths`; end with layout_end_column.
void begin_floating_row(qui::Context& ctx, std::initializer_list<Unit> widths) {
    // Peeked rather than taken, so that the column begun below lands in the same cell that was
    // just filled.
    const Rect cell = qui::layout_peek(ctx);
    qui::draw_widget_background(ctx, cell, ctx.style.color(Color_Id::Widget), qui::SQUARE);
    qui::layout_begin_column(ctx, Unit(), Unit());
    qui::layout(ctx, widths, {Unit(0)});
}

// Selects the decimal, hexadecimal and binary form in viewer_readback_text; other formats are
// printed as signed decimals.
bool is_integer_format(Internal_Texture_Format f) {
    return f == Internal_Texture_Format::R8UI || f == Internal_Texture_Format::R32UI;
}

// No title, moving or scrollbars: the position and size are set from the layout and the measured
// content each time the column is drawn.
constexpr qui::Window_Flags floating_window_flags = qui::NO_TITLE | qui::NO_PADDING | qui::CLIP_TO_PARENT |
                                                    qui::NO_MOVE | qui::NO_HORIZONTAL_SCROLLBAR |
                                                    qui::NO_VERTICAL_SCROLLBAR;

}  // namespace

std::string_view internal_format_name(Internal_Texture_Format f) {
    // A negative enum value turns into a huge index here, so the single upper bound check below
    // covers both ends and yields "Invalid".
    const auto i = static_cast<size_t>(f);
    return i < internal_format_names.size() ? internal_format_names[i] : internal_format_names[0];
}

// Writes the texture count and the size of one texture split into binary units. For 2101258 bytes
// in 2 textures, p is 1050629 and the text is "2x 1M 2K 5B". The result points into `out` and is
// cut at its end.
std::string_view viewer_memory_size_text(int64_t data_size, int64_t texture_count, std::span<char> out) {
    const int64_t n = texture_count;
    // A chain without textures holds nothing.
    const int64_t p = n > 0 ? data_size / n : 0;
    // m, k and b are remainders below 1024, while g is left unbounded, so sizes of 1024 GiB and
    // more stay in the G part.
    const int64_t g = p / (int64_t{1} << 30), m = (p / (int64_t{1} << 20)) % 1024, k = (p / 1024) % 1024,
                  b = p % 1024;
    fmt::format_to_n_result<char*> r;
    // The largest unit has to be tested first. At exactly 1 GiB both m and k are 0, and the later
    // tests alone would fall through to "0B".
    if (p >= (int64_t{1} << 30))
        r = fmt::format_to_n(out.data(), out.size(), "{}x {}G {}M {}K {}B", n, g, m, k, b);
    else if (m >= 1)
        r = fmt::format_to_n(out.data(), out.size(), "{}x {}M {}K {}B", n, m, k, b);
    else if (k >= 1)
        r = fmt::format_to_n(out.data(), out.size(), "{}x {}K {}B", n, k, b);
    else
        r = fmt::format_to_n(out.data(), out.size(), "{}x {}B", n, b);
    return {out.data(), std::min(static_cast<size_t>(r.size), out.size())};
}

// The result points into `out`, so it holds only until that buffer is written again. An infinite
// or NaN value becomes 0 in the integer form, where it could not be converted, but is printed as
// it is in the float form.
std::string_view viewer_readback_text(float value, bool integer_format, std::span<char> out) {
    fmt::format_to_n_result<char*> r;
    if (integer_format) {
        // Channels of an integer texture arrive as exact floats.
        const auto n = std::isfinite(value) ? static_cast<int64_t>(std::clamp(value, -4.0e9f, 4.0e9f)) : 0;
        // Decimal is padded with zeros, hexadecimal and binary with spaces: 5 gives "005=0x 5=0b
        // 101".
        r = fmt::format_to_n(out.data(), out.size(), "{:03d}=0x{:2X}=0b{:8b}", n, n, n);
    } else {
        r = fmt::format_to_n(out.data(), out.size(), "{:+.7f}", value);
    }
    return {out.data(), std::min(static_cast<size_t>(r.size), out.size())};
}

// Width and height of a slice across `axis`, in the order in which viewer_voxel_under_cursor
// assigns u and v. A size of {64, 32, 16} gives {32, 16} for axis 0, {64, 16} for axis 1 and {64,
// 32} otherwise.
std::array<int64_t, 2> viewer_slice_size(int64_t axis, const std::array<int32_t, 3>& size) {
    switch (axis) {
        case 0: return {size[1], size[2]};
        case 1: return {size[0], size[2]};
        default: return {size[0], size[1]};
    }
}

std::array<int64_t, 3> viewer_voxel_under_cursor(int64_t axis, double u, double v, double position,
                                                 const std::array<int32_t, 3>& size) {
    // v runs down the image while the voxel coordinate it stands for runs up, hence 1 - v below.
    // With size {64, 32, 16}, axis 2, u = 0.5, v = 0.25 and position 0.5, the voxel is {32, 24,
    // 8}.
    const double x = size[0], y = size[1], z = size[2];
    std::array<double, 3> p{};
    switch (axis) {
        case 0: p = {x * position, y * u, z * (1 - v)}; break;
        case 1: p = {x * u, y * position, z * (1 - v)}; break;
        default: p = {x * u, y * (1 - v), z * position}; break;
    }
    std::array<int64_t, 3> voxel{};
    for (size_t i = 0; i < 3; ++i) {
        // u = 1 (the image's far edge) or a slice at 1 would name the voxel
        // one past the end: outside the texture, or a layer that is not there.
        const int64_t last = std::max<int64_t>(size[i] - 1, 0);
        // NaN and infinity are replaced first, because a clamp does not remove NaN and converting
        // it to an integer is undefined.
        const double d = std::isfinite(p[i]) ? p[i] : 0.0;
        // The inner clamp keeps the double convertible, the outer one keeps the index in the
        // texture. With 32 voxels, v = 0 gives 32 and ends as 31; a dimension of 0 gives voxel 0.
        voxel[i] = std::clamp<int64_t>(static_cast<int64_t>(std::clamp(d, -1.0, 1e9)), 0, last);
    }
    return voxel;
}

// Decides how many readback rows the column shows. It runs for the selected texture each time the
// rows are drawn, so a new Texture_Format value needs a case here before such a texture can be
// selected.
int viewer_channel_count(Texture_Format format) {
    switch (format) {
        case Texture_Format::RI:
        case Texture_Format::R: return 1;
        case Texture_Format::RG: return 2;
        case Texture_Format::RGB: return 3;
        case Texture_Format::RGBA: return 4;
        default: break;
    }
    qse::fatal("Unknown texture format.");
}

void floating_widget_label(qui::Context& ctx, std::string_view label, std::string_view value, Color_Id color) {
    begin_floating_row(ctx, {Unit(0), Unit(150)});
    qui::label(ctx, label, Color_Id::Text_Dim);
    qui::label(ctx, value, color, qui::ALIGN_RIGHT);
    qui::layout_end_column(ctx);
}

// The label is both the visible text and the slider's own label, so two sliders with equal text
// need an extra id level, as the "Color Range" pair has.
qui::Widget_Result floating_widget_slider(qui::Context& ctx, std::string_view label, double& value, double min,
                                          double max) {
    begin_floating_row(ctx, {Unit(0), Unit(150)});
    qui::label(ctx, label, Color_Id::Text_Dim);
    const qui::Widget_Result r = qui::slider(ctx, label, value, {}, min, max, 1, "%g");
    qui::layout_end_column(ctx);
    return r;
}

// `selected` is written as soon as an item is clicked. The result carries SUBMITTED for each click
// on an item, and CHANGED only if the item was not already selected. An index outside `items`
// shows an empty button and marks no item.
qui::Widget_Result floating_widget_dropdown(qui::Context& ctx, std::string_view label,
                                            std::span<const std::string_view> items, int64_t& selected) {
    begin_floating_row(ctx, {Unit(0), Unit(150)});
    qui::label(ctx, label, Color_Id::Text_Dim);
    // Puts the row's label into the ids of the button and its items. The three swizzle dropdowns
    // offer the same item texts and would otherwise share them.
    qui::push_id_string(ctx, label);
    const std::string_view shown =
        selected >= 0 && selected < static_cast<int64_t>(items.size()) ? items[static_cast<size_t>(selected)] : "";
    qui::Widget_Result result = 0;
    if (qui::dropdown_button(ctx, shown, {}, true, qui::HAND_CURSOR) & qui::SUBMITTED)
        qui::toggle_dropdown_menu(ctx, label);
    if (qui::dropdown_menu(ctx, label)) {
        qui::layout(ctx, {Unit(150)}, {});
        const qui_renderer::Color widget = ctx.style.color(Color_Id::Widget);
        const qui_renderer::Color chosen = ctx.style.color(Color_Id::Selected);
        for (size_t i = 0; i < items.size(); ++i) {
            const bool is_selected = static_cast<int64_t>(i) == selected;
            // The highlight is made by overriding the Widget colour for a single item, so the pop
            // has to stay inside the loop and run whether or not the item was clicked.
            qui::push_color(ctx, Color_Id::Widget, is_selected ? chosen : widget);
            if (qui::menu_item(ctx, items[i], {}, "blank") & qui::SUBMITTED) {
                if (!is_selected) result |= qui::CHANGED;
                result |= qui::SUBMITTED;
                selected = static_cast<int64_t>(i);
            }
            qui::pop_color(ctx);
        }
        // Belongs to a dropdown_menu that returned true, so it stays inside the branch.
        qui::end_menu(ctx);
    }
    qui::pop_id(ctx);
    qui::layout_end_column(ctx);
    return result;
}

qui::Widget_Result floating_widget_checkbox_colorpicker(qui::Context& ctx, std::string_view label, bool& value,
                                                        std::array<double, 3>& color) {
    // The checkbox text is the same in each of these rows, so the address of `value` tells them
    // apart. It must therefore stay the same from frame to frame, as a field of the render state
    // does.
    qui::push_id_ptr(ctx, &value);
    begin_floating_row(ctx, {Unit(0), Unit(75), Unit(75)});
    qui::label(ctx, label, Color_Id::Text_Dim);
    qui::Widget_Result r = qui::checkbox(ctx, "##checkboxpicker", value, qui::HAND_CURSOR);
    // A further id level derived from the current one, for the picker button alone; it is popped
    // before the column ends, the level of `value` after it.
    qui::push_id_raw(ctx, qui::hash_u64(1, qui::id_seed(ctx)));
    r |= qui::color_picker_button(ctx, label, color, nullptr);
    qui::pop_id(ctx);
    qui::layout_end_column(ctx);
    qui::pop_id(ctx);
    return r;
}

namespace {

// The order of the rows matters. The texture choice fixes `t` and `c` for everything below, the
// axis must be settled before the slice position, and the position before the voxel under the
// pointer is computed.
void floating_rows(qui::Context& ctx, Viewport_Render_State& s, const pyrelith_simulator::Context& sim) {
    // Shared by the rows, each of which overwrites it. Texts are therefore formatted in the very
    // call that shows them and not kept for later.
    std::array<char, 96> buf{};

    // Texture choice.
    std::array<std::string_view, viewer_texture_entries.size()> labels{};
    for (size_t i = 0; i < labels.size(); ++i) labels[i] = viewer_texture_entries[i].label;
    // The kept index is brought into range before the dropdown and the table lookup below use it.
    s.texture_entry = std::clamp<int64_t>(s.texture_entry, 0, int64_t(labels.size()) - 1);
    floating_widget_dropdown(ctx, "Active Texture", labels, s.texture_entry);
    // Derived after the dropdown has run, so a newly chosen texture already applies to the
    // remaining rows of this frame.
    s.active_texture = viewer_texture_entries[static_cast<size_t>(s.texture_entry)].texture;
    const auto t = static_cast<size_t>(s.active_texture);
    const Texture_Swap_Chain& c = sim.textures[t];

    floating_widget_label(ctx, "Sim Resolution", format_into(buf, "{} x {} x {}", c.size[0], c.size[1], c.size[2]),
                          Color_Id::Text);
    floating_widget_label(ctx, "Texture Format", internal_format_name(c.internal), Color_Id::Text);
    floating_widget_label(ctx, "Memory Size", viewer_memory_size_text(c.data_size, chain_texture_count(c), buf),
                          Color_Id::Text);

    // The channels of last frame's voxel.
    const int channels = viewer_channel_count(c.format);
    constexpr std::array<std::string_view, 4> readback_labels = {"Readback R", "Readback G", "Readback B",
                                                                 "Readback A"};
    for (int i = 0; i < channels; ++i) {
        const float v = s.picked_value[static_cast<size_t>(i)];
        floating_widget_label(ctx, readback_labels[static_cast<size_t>(i)],
                              viewer_readback_text(v, is_integer_format(c.internal), buf), Color_Id::Text);
    }

    // Slice axis and the slice size of this texture across it.
    s.slice_direction = std::clamp<int64_t>(s.slice_direction, 0, 2);
    floating_widget_dropdown(ctx, "Slice Direction", axis_names, s.slice_direction);
    const int64_t axis = s.slice_direction;
    const std::array<int64_t, 2> slice = viewer_slice_size(axis, c.size);
    // ui_debug_volume_viewer_tab sizes the image from these two. This is the place that refreshes
    // them here, so they stand still while the column is hidden.
    s.slice_width[t] = slice[0];
    s.slice_height[t] = slice[1];
    const auto axis_size = static_cast<double>(c.size[static_cast<size_t>(axis)]);

    // Slice position: a locked probe carries the slice with it.
    if (s.follow_read_voxel) {
        // The half aims at the voxel's centre, so multiplying back and truncating returns the same
        // layer: voxel 3 of 8 gives 3.5 / 8 = 0.4375, and 8 x 0.4375 = 3.5 is layer 3 again. An
        // axis of size 0 keeps the old position instead of dividing by zero.
        if (axis_size >= 1)
            s.slice_position = (static_cast<double>(s.read_voxel[static_cast<size_t>(axis)]) + 0.5) / axis_size;
        begin_floating_row(ctx, {Unit(0), Unit(150)});
        qui::label(ctx, "Slice Position", Color_Id::Text_Dim);
        // Disabled, because the position is derived from the locked voxel and an edit would be
        // overwritten on the next pass.
        qui::slider(ctx, "Slice Position", s.slice_position, {}, 0, 1, 1, "%g", qui::SQUARE | qui::DISABLED);
        qui::layout_end_column(ctx);
    } else {
        floating_widget_slider(ctx, "Slice Position", s.slice_position, 0, 1);
    }

    // The probe follows the pointer unless locked.
    if (!s.follow_read_voxel)
        s.read_voxel = viewer_voxel_under_cursor(axis, s.mouse_uv[0], s.mouse_uv[1], s.slice_position, c.size);
    // The accent colour marks a locked probe; a left click on the image area toggles the lock.
    floating_widget_label(ctx, "Read Voxel",
                          format_into(buf, "{} x {} x {}", s.read_voxel[0], s.read_voxel[1], s.read_voxel[2]),
                          s.follow_read_voxel ? Color_Id::Accent : Color_Id::Text);

    // Split into the whole layer and the fraction within it: 8 layers at position 0.4375 show "3 +
    // 0.500000".
    const double layer = axis_size * s.slice_position;
    const double whole = std::trunc(layer);
    floating_widget_label(ctx, "Sliced Layer",
                          format_into(buf, "{} + {:f}", static_cast<int64_t>(whole), layer - whole), Color_Id::Text);

    // Value range, scale (edited as its exponent) and channel mapping.
    begin_floating_row(ctx, {Unit(0), Unit(75), Unit(75)});
    qui::label(ctx, "Color Range", Color_Id::Text_Dim);
    qui::slider(ctx, "Color Range", s.color_range_min[t], {}, -1, 1, 1, "%g", qui::SQUARE);
    // Both sliders of this row have the same label, so the maximum gets an id level of its own to
    // stay separate from the minimum.
    qui::push_id_raw(ctx, qui::hash_u64(1, qui::id_seed(ctx)));
    qui::slider(ctx, "Color Range", s.color_range_max[t], {}, -1, 1, 1, "%g", qui::SQUARE);
    qui::pop_id(ctx);
    qui::layout_end_column(ctx);

    // Edited as its exponent; written back only when moved, so an untouched
    // scale does not drift through the round trip.
    double exponent = std::log10(s.color_scale[t]);
    const double shown = exponent;
    floating_widget_slider(ctx, "Color Scale", exponent, -5, 5);
    // An exponent of 2 stores a scale of 100; the slider's range of -5 to 5 stands for 0.00001 to
    // 100000.
    if (exponent != shown) s.color_scale[t] = std::pow(10.0, exponent);

    floating_widget_dropdown(ctx, "Color Swizzle R", channel_names, s.swizzle_r[t]);
    floating_widget_dropdown(ctx, "Color Swizzle G", channel_names, s.swizzle_g[t]);
    floating_widget_dropdown(ctx, "Color Swizzle B", channel_names, s.swizzle_b[t]);

    floating_widget_checkbox_colorpicker(ctx, "Show Clipped", s.show_clipped, s.clipped_color);
    floating_widget_checkbox_colorpicker(ctx, "Show NaN", s.show_nan, s.nan_color);
    floating_widget_checkbox_colorpicker(ctx, "Show Inf", s.show_inf, s.inf_color);

    begin_floating_row(ctx, {Unit(0), Unit(75), Unit(75)});
    qui::label(ctx, "Log Colors", Color_Id::Text_Dim);
    // Same scheme as in the colour rows: the flag's address gives the unnamed checkbox its id.
    qui::push_id_ptr(ctx, &s.log_colors);
    qui::checkbox(ctx, "##checkbox", s.log_colors, qui::HAND_CURSOR);
    qui::pop_id(ctx);
    qui::layout_end_column(ctx);
}

}  // namespace

void ui_debug_volume_viewer_floating_widgets(qui::Context& ctx, Viewport_Render_State& state,
                                             const pyrelith_simulator::Context& sim) {
    // Takes its area from the last rectangle, so the caller has to set ctx.last_rect to the image
    // cell right before the call.
    const Rect area = ctx.last_rect;
    qui::push_clip_rect(ctx, area, true, 0);
    qui::layout_push_next(ctx, area);
    qui::layout_begin_column(ctx, Unit(Size_Id::Content_Padding_X), Unit(Size_Id::Content_Padding_Y));
    // Three columns, of which the first two are taken and dropped below; only the 250 unit wide
    // one at the right is used.
    qui::layout(ctx, {Unit(Size_Id::Width), Unit(0), Unit(250)}, {});
    qui::layout_next(ctx);
    qui::layout_next(ctx);
    const Rect right = qui::layout_next(ctx);

    // The column's height follows its rows (measured in the previous frame).
    qui::Window* w = qui::get_window_by_id(ctx, qui::hash_label("##floating-right", qui::id_seed(ctx)), 0);
    // At least 1 high, so the window has a usable rectangle even before any content has been
    // measured.
    w->rect = {right.x, right.y, right.w, std::max(w->panel.content_size[1], 1)};
    // The label and id seed must equal those of the lookup above, or the rectangle set there would
    // belong to another window.
    if (qui::begin_window(ctx, "##floating-right", {w->rect.x, w->rect.y}, {w->rect.w, w->rect.h},
                          floating_window_flags)) {
        qui::push_size(ctx, Size_Id::Spacing_X, Unit(Size_Id::Divider));
        qui::push_size(ctx, Size_Id::Spacing_Y, Unit(Size_Id::Divider));
        qui::push_font(ctx, qui::Font_Id::Font, qui::style_font(ctx, qui::Font_Id::Font_Small_Bold));
        qui::layout(ctx, {Unit(0)}, {Unit(Size_Id::Menu_Item_Height)});
        floating_rows(ctx, state, sim);
        qui::pop_font(ctx);
        // Removes both spacing overrides at once; the count has to follow the number of push_size
        // calls above.
        qui::pop_size(ctx, 2);
        qui::end_window(ctx);
    }
    qui::layout_end_column(ctx);
    qui::pop_clip(ctx);
}

// Centres the source in the cell without changing its proportions. A display_scale of 200
// (percent) shows 128 x 64 as 256 x 128, and a larger result is shrunk to the cell.
Rect viewer_image_rect(Rect cell, std::array<int64_t, 2> source, bool scale_to_fit, double display_scale) {
    const double cw = cell.w, ch = cell.h;
    double w = 0, h = 0;
    if (scale_to_fit) {
        // Fitting reuses the shrinking below: the source is first made far larger than a usual
        // cell. 128 x 64 in a cell of 800 x 600 is cut to a width of 800, which gives a height of
        // 400.
        w = static_cast<double>(source[0]) * 1'000'000.0;
        h = static_cast<double>(source[1]) * 1'000'000.0;
    } else {
        const double m = std::isfinite(display_scale) ? display_scale : 0;
        w = std::trunc(m * static_cast<double>(source[0]) / 100);
        h = std::trunc(m * static_cast<double>(source[1]) / 100);
    }
    // Width first, then height. The second step can only reduce the width further, so both limits
    // hold afterwards. An empty source skips both steps and so never divides by zero.
    if (w > cw) {
        h = std::trunc(cw * h / w);
        w = cw;
    }
    if (h > ch) {
        w = std::trunc(ch * w / h);
        h = ch;
    }
    // A negative scale ends as an empty image here, and the upper limit keeps the conversion to 32
    // bits in range.
    const auto iw = static_cast<int32_t>(std::clamp(w, 0.0, 1e7));
    const auto ih = static_cast<int32_t>(std::clamp(h, 0.0, 1e7));
    return {cell.x + (cell.w - iw) / 2, cell.y + (cell.h - ih) / 2, iw, ih};
}

void ui_debug_volume_viewer_tab(qui::Context& ctx, const Viewport_View& view, Rect bar) {
    BEGIN_BLOCK("UI: Debug Volume Viewer");
    if (ui_viewport_errors(ctx, view.project)) return;
    if (!view.render_state || !view.simulator) {
        // The cell is taken even though there is nothing to show, so the layout still advances.
        qui::layout_next(ctx, true);
        return;
    }
    Viewport_Render_State& s = *view.render_state;

    qui::layout(ctx, {Unit(0)}, {Unit(0)});
    const Rect body_cell = qui::layout_next(ctx);
    // The rectangle pushed last is handed out first: `bar` comes back from the layout_next below,
    // and the body cell waits for the one in the image part.
    qui::layout_push_next(ctx, body_cell);
    qui::layout_push_next(ctx, bar);
    const Rect bar_cell = qui::layout_next(ctx, false);

    // Bar: the View menu on the left half, the scale controls on the right.
    const Rect left{bar_cell.x, bar_cell.y, bar_cell.w / 2, bar_cell.h};
    // Gets what the left half leaves over, so an odd width loses no pixel.
    const Rect right{bar_cell.x + left.w, bar_cell.y, bar_cell.w - left.w, bar_cell.h};
    qui::push_layout(ctx, left);
    qui::layout(ctx, {}, {Unit(0)});
    qui::push_size(ctx, Size_Id::Spacing_X, Unit(0));
    menubar_item(ctx, "View", "#View", "viewport_view_menu");
    // The name must match the one given to menubar_item, which ties the button to this menu.
    if (qui::dropdown_menu(ctx, "#View")) {
        qui::layout(ctx, {Unit(160)}, {});
        if (qui::menu_item(ctx, "Boundary", {}, s.show_boundary ? "check_button" : "blank",
                           qui::HAND_CURSOR | qui::SQUARE) &
            qui::SUBMITTED)
            s.show_boundary = !s.show_boundary;
        if (qui::menu_item(ctx, "Floating", {}, s.floating ? "check_button" : "blank",
                           qui::HAND_CURSOR | qui::SQUARE) &
            qui::SUBMITTED)
            s.floating = !s.floating;
        qui::end_menu(ctx);
    }
    qui::pop_size(ctx);
    qui::pop_layout(ctx);

    // From the right, as long as the half has room: Scale to Fit, then the
    // scale beside it.
    qui::push_layout(ctx, right);
    qui::layout(ctx, {Unit(0)}, {Unit(0)});
    const Unit gap(Size_Id::Spacing_X);
    if (qui::layout_rect_cut_fits(ctx, 1, Unit(100), gap)) {
        qui::checkbox(ctx, "Scale to Fit", s.scale_to_fit, qui::HAND_CURSOR);
        // The scale control appears only while fitting is off, since viewer_image_rect ignores
        // display_scale otherwise.
        if (!s.scale_to_fit && qui::layout_rect_cut_fits(ctx, 1, Unit(110), gap)) {
            const Rect scale_cell = qui::layout_next(ctx);
            const int32_t inset = scaled(ctx, 2);
            // Inset at the top and bottom only; a very low bar gives a height of 0 rather than a
            // negative one.
            qui::push_layout(ctx, {scale_cell.x, scale_cell.y + inset, scale_cell.w, std::max(scale_cell.h - 2 * inset, 0)});
            qui::layout(ctx, {Unit(0)}, {Unit(0)});
            qui::scale_selector(ctx, "##display_scale_multiplier", s.display_scale, 0.001, 500);
            qui::pop_layout(ctx);
        }
    }
    qui::pop_layout(ctx);

    // The image.
    qui::push_id_string(ctx, "#debug_volume_viewer");
    const uint64_t id = qui::get_id_string(ctx, "debug_volume_viewer");
    const Rect body = qui::layout_next(ctx);
    const qui::Widget_Result result = qui::update_widget(ctx, id, body, 0);
    const auto t = static_cast<size_t>(s.active_texture);
    // Limited by both the size held in the state and the slice, so neither dimension exceeds what
    // the selected texture's slice has.
    const std::array<int64_t, 2> source{std::min<int64_t>(s.size[0], s.slice_width[t]),
                                        std::min<int64_t>(s.size[1], s.slice_height[t])};
    const Rect image = viewer_image_rect(body, source, s.scale_to_fit, s.display_scale);
    // Locking freezes the probed voxel: floating_rows then stops following the pointer and derives
    // the slice position from that voxel instead.
    if (result & qui::LEFT_CLICK) s.follow_read_voxel = !s.follow_read_voxel;

    s.mouse_position = {ctx.io.mouse_pos[0], ctx.io.mouse_pos[1]};
    // An empty image has no position under the pointer.
    if (image.w >= 1 && image.h >= 1) {
        // The half takes the pixel's centre: in an image 100 wide, the first pixel gives 0.005 and
        // the last 0.995. A pointer outside the image is held at the nearest edge. For an empty
        // image the previous uv stays.
        s.mouse_uv = {std::clamp((ctx.io.mouse_pos[0] - image.x + 0.5) / image.w, 0.0, 1.0),
                      std::clamp((ctx.io.mouse_pos[1] - image.y + 0.5) / image.h, 0.0, 1.0)};
    }
    s.viewer_size = {image.w, image.h};

    const qui_renderer::Renderer& r = ctx.renderer;
    qui_renderer::Texture_Id texture{};
    // The order of the tests matters: the backend and its function pointer are checked before the
    // call, and `texture` is used only if the call succeeds.
    const bool linked = image.w >= 1 && image.h >= 1 && s.viewport_texture && r.backend && r.backend->texture_link &&
                        r.backend->texture_link(r.ctx, s.viewport_texture, &texture);
    if (linked) {
        const double a = double(image.w) / double(image.h);
        const double tw = s.size[0], th = s.size[1];
        double ew = 0, eh = 0;
        // Finds the largest part of the texture with the image's proportions, starting at u = 0
        // and v = 0. For a 1000 x 500 texture and a square image, it is 500 x 500, so u = 0.5 and
        // v = 1.
        if (a > tw / std::max(th, 1.0)) {
            ew = tw;
            eh = std::trunc(tw / a);
        } else {
            ew = std::trunc(th * a);
            eh = th;
        }
        const double u = std::min(ew / std::max(tw, 1.0), 1.0), v = std::min(eh / std::max(th, 1.0), 1.0);
        // The texture is bottom-up: its bottom row is drawn at the bottom.
        qui::draw_rect_textured(ctx, image, texture, {255, 255, 255, 255}, {0, v}, {u, 0});
    }
    if (image.w >= 1 && image.h >= 1 && s.show_boundary) {
        const int32_t th = scaled(ctx, 1);
        // A quarter of the shorter side, so marks from opposite corners never meet: an image of
        // 400 x 300 gets marks 75 long.
        const int32_t len = std::min(image.w / 4, image.h / 4);
        const int32_t X = image.x, Y = image.y, W = image.w, H = image.h;
        const qui_renderer::Color white{255, 255, 255, 255};
        // Two bars per corner. The vertical ones start one line thickness away from the horizontal
        // ones, so the two do not overlap.
        const Rect marks[] = {
            {X, Y, len, th},
            {X, Y + th, th, len},
            {X + W - len, Y, len, th},
            {X + W - th, Y + th, th, len},
            {X, Y + H - th, len, th},
            {X, Y + H - th - len, th, len},
            {X + W - len, Y + H - th, len, th},
            {X + W - th, Y + H - th - len, th, len},
        };
        for (const Rect& m : marks) qui::draw_rect(ctx, m, white);
    }

    // Has to come before the floating column, which reads last_rect as its area; the bar's widgets
    // and the drawing above may have left another value there.
    ctx.last_rect = body;
    ctx.last_id = id;
    if (s.floating) ui_debug_volume_viewer_floating_widgets(ctx, s, *view.simulator);
    qui::pop_id(ctx);
}

}  // namespace pyrelith
