/*
 * Implements the render node, which holds a list of rows, each pairing a captured source with a
 * destination image, and links from source channels to destination channels. A link is stored at
 * both ends as a raw pointer, so channels must keep their address and be unlinked before their row
 * is destroyed. A new node gets one row. The update hook drops links that no longer fit, the
 * parameter hook chooses what each tab lists, and the metadata hooks save the rows and links and
 * rebuild them. The frame range and file name helpers turn the export settings into concrete
 * values.
 */
#include "nodes/node_render.hpp"

#include "graph/context.hpp"
#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "graph/rows.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/tab_items.hpp"
#include "qse/bytes.hpp"
#include "qse/fatal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace nodes {

using namespace graph;

namespace {

using SV = std::string_view;

// Indexed by the numeric value of Capture_Type, so the order must follow the enum: entry 0 is the
// viewport and entry 9 is depth. A type added to the count without a label here would compile and
// get an empty one.
constexpr SV capture_labels[capture_type_count] = {
    "Render Viewport", "Render All",  "Smoke",        "Emissive + Scattering",
    "Emissive",        "Scattering",  "Direct Light", "Ambient Light",
    "Alpha",           "Depth",       "Motion Vector", "Six Point 1 (TLR)",
    "Six Point 2 (BBF)", "Six Point Normal Map", "Gradient Based Normal Map", "Albedo",
    "Smoke Mask",      "Flames Mask", "Temperature",  "Render Shapes",
    "Direct Light Shapes", "Ambient Light Shapes", "Emissive Shapes", "Scattering Shapes",
    "Emissive + Scattering Shapes", "Shadow Shapes", "Alpha Shapes"};

// The length of these arrays matters as much as their text. node_render_add_row and render_update
// take it as the number of channels the source provides.
constexpr SV four_unnamed[] = {"", "", "", ""};
constexpr SV three_unnamed[] = {"", "", ""};
constexpr SV alpha_output[] = {"Alpha"};
constexpr SV mask_output[] = {"Mask"};
constexpr SV xyz_output[] = {"X", "Y", "Z"};
constexpr SV tlr_output[] = {"Top", "Left", "Right"};
constexpr SV bbf_output[] = {"Bottom", "Back", "Front"};

// The paths in this and the following arrays must match the row names in node_render_info
// character for character. They are plain strings, so the compiler does not notice a typing error.
constexpr SV depth_names[] = {"render.depth.depth_min", "render.depth.depth_max"};
constexpr SV motion_names[] = {"render.motion_vector.outer_blur_radius", "render.motion_vector.inner_blur_radius"};
// The nine entries common to both six point captures. There is no comma at the end, because each
// array below supplies one before its own three directions, which makes twelve entries in each.
#define PYR_SIX_POINT_COMMON                                                                                        \
    "render.six_point.six_points_world_space", "render.six_point.six_points_black_background",                     \
        "render.six_point.six_points_density_boost", "render.six_point.six_points_exposure",                       \
        "render.six_point.six_points_gamma", "render.six_point.six_points_blacks",                                 \
        "render.six_point.six_points_whites", "render.six_point.six_points_per_direction_params",                  \
        "render.six_point.six_points_global_att_pc"
// This sets the order in the user interface, top, right, left, while tlr_output names the channels
// Top, Left, Right. Nothing in this file pairs the two by index.
constexpr SV tlr_names[] = {PYR_SIX_POINT_COMMON, "render.six_point.six_points_global_att_pc_up",
                            "render.six_point.six_points_global_att_pc_rg",
                            "render.six_point.six_points_global_att_pc_lt"};
constexpr SV bbf_names[] = {PYR_SIX_POINT_COMMON, "render.six_point.six_points_global_att_pc_dn",
                            "render.six_point.six_points_global_att_pc_bk",
                            "render.six_point.six_points_global_att_pc_fr"};
#undef PYR_SIX_POINT_COMMON
constexpr SV normal_names[] = {"render.normal.normal_global_att_pc", "render.normal.normal_density_boost",
                               "render.normal.normal_intensity", "render.normal.normal_normalize"};
constexpr SV derivative_names[] = {"render.derivative_normal.derivative_normal_low",
                                   "render.derivative_normal.derivative_normal_med",
                                   "render.derivative_normal.derivative_normal_high"};
constexpr SV smoke_names[] = {"render.smoke.smoke_range_min_pc", "render.smoke.smoke_range_max_pc"};
constexpr SV flames_names[] = {"render.flames.flames_range_min_pc", "render.flames.flames_range_max_pc"};
constexpr SV temperature_names[] = {"render.temperature.temperature_range_min",
                                    "render.temperature.temperature_range_max"};
constexpr SV scattering_names[] = {"render.shapes_scattering.ground_receives_scattering"};
constexpr SV shadow_names[] = {"render.shapes_shadow.shapes_cast_shadows",
                               "render.shapes_shadow.ground_receives_shadows"};

// Saturated to the 64-bit range (a cast past it would be undefined); NaN is 0.
int64_t round_int(const Integer& v) {
    if (std::isnan(v.value)) return 0;
    // Halves round away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
    const double r = std::round(v.value);
    // The largest int64_t, 2^63 - 1, has no exact double, so the test is against 2^63 itself with
    // >=. The lower bound -2^63 is exact and converts as it is, which is why the next test uses <.
    // Infinities end up in these two branches as well.
    if (r >= 0x1p63) return std::numeric_limits<int64_t>::max();
    if (r < -0x1p63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

// A value outside the enum maps to 0, so looking up a label cannot read past the table; such a
// type is shown as the viewport.
size_t index_of(Capture_Type type) {
    const auto i = static_cast<size_t>(type);
    return i < static_cast<size_t>(capture_type_count) ? i : 0;
}

bool has_row_of(const Node_Render& node, Capture_Type type) {
    return std::any_of(node.rows.begin(), node.rows.end(), [&](const auto& r) { return r->src.type == type; });
}

// Removes one occurrence by overwriting it with the last element, so the order of the remaining
// links is not kept. A missing channel is no error. Just this one list changes, and the caller has
// to take care of the other end.
void unlink_one(std::vector<Node_Render_Channel*>& links, const Node_Render_Channel* channel) {
    auto it = std::find(links.begin(), links.end(), channel);
    if (it == links.end()) return;
    *it = links.back();
    links.pop_back();
}

}  // namespace

std::string_view node_render_capture_type_string(Capture_Type type) { return capture_labels[index_of(type)]; }

// Gives the channel names of a capture and, through the span's size, how many channels it has.
// Types not listed, including the colour captures other than the shapes shadow, get four. The
// spans refer to static arrays and so stay valid.
std::span<const std::string_view> node_render_outputs(Capture_Type type) {
    using C = Capture_Type;
    switch (type) {
    case C::Alpha:
    case C::Shapes_Alpha: return alpha_output;
    case C::Depth:
    case C::Smoke_Mask:
    case C::Flames_Mask:
    case C::Temperature: return mask_output;
    case C::Motion_Vector: return xyz_output;
    case C::Sixpoint_TLR: return tlr_output;
    case C::Sixpoint_BBF: return bbf_output;
    case C::Sixpoint_Normal_Map:
    case C::Gradient_Normal_Map:
    case C::Shapes_Shadow_RGB: return three_unnamed;
    default: return four_unnamed;
    }
}

// An empty span means the type has no settings of its own, and render_get_parameters then skips
// it.
std::span<const std::string_view> node_render_render_parameter_names(Capture_Type type) {
    using C = Capture_Type;
    switch (type) {
    case C::Depth: return depth_names;
    case C::Motion_Vector: return motion_names;
    case C::Sixpoint_TLR: return tlr_names;
    case C::Sixpoint_BBF: return bbf_names;
    case C::Sixpoint_Normal_Map: return normal_names;
    case C::Gradient_Normal_Map: return derivative_names;
    case C::Smoke_Mask: return smoke_names;
    case C::Flames_Mask: return flames_names;
    case C::Temperature: return temperature_names;
    case C::Shapes_Scattering: return scattering_names;
    case C::Shapes_Shadow_RGB: return shadow_names;
    default: return {};
    }
}

// Tests by number, so it depends on the enum order. By the label table, 0 to 7 runs from Render
// Viewport to Ambient Light and 19 to 25 from Render Shapes to Shadow Shapes. Alpha, depth, masks
// and the other data captures fall outside. Inserting a type in the enum means adjusting these
// bounds.
bool is_color_capture_type(Capture_Type type) {
    const int v = static_cast<int>(type);
    return (v >= 0 && v <= 7) || (v >= 19 && v <= 25);
}

// Builds the metadata key of a row, for example "row.2.src.type" from 2 and "src.type". Writer and
// reader share it so that their keys agree.
std::string row_prefix(int64_t index, std::string_view suffix) { return fmt::format("row.{}.{}", index, suffix); }

// Returns the first and last timeline frame, both inclusive. With first frame 5, 10 frames and a
// stride of 2 the result is {5, 24}: the end covers the whole stride of the last frame. A count of
// 0 gives an end one below the start, which is an empty range.
std::pair<double, double> node_render_get_frame_range(const Node_Render& node) {
    // In doubles: typed counts past the 64-bit range must not overflow.
    const auto whole = [](const Integer& v) { return static_cast<double>(round_int(v)); };
    const double first = whole(node.first_frame);
    double count = whole(node.unbounded_num_frames);
    // A flipbook holds no more frames than it has cells: 100 requested frames on an 8 by 8 sheet
    // count as 64.
    if (node.export_mode == Export_Image_Mode::Flipbook)
        count = std::min(count, whole(node.sizes.flipbook_col_row[0]) * whole(node.sizes.flipbook_col_row[1]));
    return {first, count * whole(node.stride_frames) + first - 1};
}

// Finds a channel by its address, not by its contents. Source and destination channels give the
// same kind of pair, so the caller must know which side it asked for.
std::pair<int64_t, int64_t> node_render_channel_to_indices(const Node_Render& node,
                                                           const Node_Render_Channel* channel) {
    for (size_t r = 0; r < node.rows.size(); ++r) {
        const Node_Render_Row& row = *node.rows[r];
        for (int64_t c = 0; c < 4; ++c)
            if (&row.src.channels[c] == channel || &row.dst.channels[c] == channel)
                return {static_cast<int64_t>(r), c};
    }
    // A link to a channel outside this node breaks the node's structure, so it ends in a fatal
    // error and not in a made-up index.
    qse::fatal("channel ({}) is not contained in node ({})", static_cast<const void*>(channel),
               static_cast<const void*>(&node));
}

// Builds the variables this node knows and passes them on with the caller's. Without a name, none
// of the node's own variables are defined. $(project), used by the default file name, is not among
// them and has to come from the caller's variables.
Export_Path node_render_get_filename(const Node_Render& node, const std::string* name, int64_t frame,
                                     const Path_Variables& variables) {
    // Indexed by the numeric value of file_type, so the order must follow that enum. A value past
    // the end falls back to png.
    static constexpr std::string_view extensions[] = {"png", "tga", "exr"};
    const auto type = static_cast<size_t>(node.file_type);
    const std::string_view ext = type < 3 ? extensions[type] : extensions[0];
    Path_Variables own;
    if (name) {
        // Text variables come in pairs: the plain text, and the same text passed through safe_name
        // for use in a file name.
        own["$(name)"] = *name;
        own["$(safename)"] = safe_name(*name);
        // An unnamed node uses the label of its type.
        const std::string& label = node.label.empty() ? node.info->label : node.label;
        own["$(node)"] = label;
        own["$(safenode)"] = safe_name(label);
        // Defined for flipbooks alone, such as "8x8" with the default columns and rows.
        if (node.export_mode == Export_Image_Mode::Flipbook)
            own["$(colrow)"] =
                fmt::format("{}x{}", round_int(node.sizes.flipbook_col_row[0]), round_int(node.sizes.flipbook_col_row[1]));
        // The search takes a non-const node, hence the cast; the camera it finds is only read
        // here. If there is none, the camera variables stay undefined.
        if (const auto* camera = find_first_node_recursive<Node_Camera>(const_cast<Node_Render*>(&node))) {
            const std::string camera_label = camera->label.empty() ? std::string("Camera") : camera->label;
            own["$(camera)"] = camera_label;
            own["$(safecamera)"] = safe_name(camera_label);
        }
    }
    // Only a sequence has a file per frame, so in other modes the number stays empty and the frame
    // argument has no effect.
    std::optional<int64_t> number;
    if (node.export_mode == Export_Image_Mode::Sequence) number = frame;
    return expand_export_path({node.directory, node.filename, ext, &own, &variables, number, node.literal_directory});
}

// Clears the links at both ends, so afterwards no linked channel still points here. Each round
// takes one entry off this list before it edits the other channel, so the loop ends once the list
// is empty.
void node_render_unlink_all_channels(Node_Render_Channel& channel) {
    while (!channel.links.empty()) {
        Node_Render_Channel* other = channel.links.back();
        channel.links.pop_back();
        unlink_one(other->links, &channel);
    }
}

// A destination has at most one source, while a source may feed many destinations. Linking
// therefore replaces whatever fed the destination before.
void node_render_link_channels(Node_Render_Channel& source, Node_Render_Channel& destination) {
    source.links.push_back(&destination);
    // If the pair was already linked, the source now lists the destination twice. This call
    // removes one of them, and the push below restores the back pointer, which leaves exactly one
    // link at each end.
    node_render_unlink_all_channels(destination);
    destination.links.push_back(&source);
}

// Adds a row with its first channels linked one to one. The returned reference stays valid when
// the vector grows, since the row lives on the heap, but not after the row is removed. Inserting
// at the front shifts the index of the existing rows.
Node_Render_Row& node_render_add_row(Node_Render& node, Capture_Type type, bool at_front) {
    auto row = std::make_unique<Node_Render_Row>();
    row->src.type = type;
    row->dst.name = std::string(node_render_capture_type_string(type));
    // Capped at three, so a four-channel capture starts as a three-channel image and its fourth
    // source channel stays unlinked. Depth, with one output, gets one channel.
    row->dst.channel_count = std::min<int64_t>(static_cast<int64_t>(node_render_outputs(type).size()), 3);
    for (int64_t i = 0; i < row->dst.channel_count; ++i)
        node_render_link_channels(row->src.channels[i], row->dst.channels[i]);
    // A new colour row takes over the hdr setting of the existing colour rows. If they differ, the
    // last one in the list wins. Other captures keep the default.
    if (is_color_capture_type(type))
        for (const auto& other : node.rows)
            if (is_color_capture_type(other->src.type)) row->src.hdr = other->src.hdr;
    // Taken before the move, because row is null once the vector owns the object.
    Node_Render_Row& result = *row;
    node.rows.insert(at_front ? node.rows.begin() : node.rows.end(), std::move(row));
    return result;
}

// Destroys the row, so pointers and references to it or its channels are invalid afterwards. A
// pointer that is not in this node's list is a fatal error.
void node_render_remove_row(Node_Render& node, Node_Render_Row* row) {
    auto it = std::find_if(node.rows.begin(), node.rows.end(), [&](const auto& r) { return r.get() == row; });
    if (it == node.rows.end()) qse::fatal("node_render_remove_row: the row does not belong to the node");
    // Keeps the row alive after it leaves the vector. Its channels may still be linked to other
    // rows, and those back pointers have to be removed before the memory is released at the end of
    // the function.
    std::unique_ptr<Node_Render_Row> owned = std::move(*it);
    node.rows.erase(it);
    for (Node_Render_Channel& c : owned->src.channels) node_render_unlink_all_channels(c);
    for (Node_Render_Channel& c : owned->dst.channels) node_render_unlink_all_channels(c);
    // The preview moves to the last remaining row, index 2 when three are left. The size is made
    // signed before subtracting, so an empty list gives -1 and then 0 instead of a huge number.
    node.export_preview_idx = std::max<int64_t>(static_cast<int64_t>(node.rows.size()) - 1, 0);
}

void render_init(Node_Render& node) {
    node.display_scale_multiplier = 100;
    // A new node can show something at once: this row has its first three channels linked.
    node_render_add_row(node, Capture_Type::Render_Viewport, false);
}

// Brings the links back in line after a row's type or channel count was edited, because such an
// edit does not touch the links itself.
void render_update(Node_Render& node) {
    for (const auto& row : node.rows) {
        const size_t k = node_render_outputs(row->src.type).size();
        // When a row changes from a four-channel capture to depth, channels 1 to 3 no longer exist
        // at the source and lose their links.
        for (size_t i = k; i < 4; ++i) node_render_unlink_all_channels(row->src.channels[i]);
        // A destination with two channels loses the links of channels 2 and 3, and a negative
        // count is treated as zero. With four channels there is nothing to cut.
        if (row->dst.channel_count <= 3)
            for (int64_t i = std::max<int64_t>(row->dst.channel_count, 0); i < 4; ++i)
                node_render_unlink_all_channels(row->dst.channels[i]);
    }
}

// Appends what a tab should show for the node's present settings, so the list has to be asked for
// again after a change. Entries starting with # are special items and not plain parameter paths.
// An unknown tab adds nothing.
void render_get_parameters(Node_Render& node, std::string_view tab, Text_List& result) {
    const bool flipbook = node.export_mode == Export_Image_Mode::Flipbook;
    if (tab == "Render Passes") {
        result.push("#capture_types");
    } else if (tab == "Export") {
        result.push("export_mode");
        if (flipbook)
            push_all(result, {"sizes.flipbook_size", "sizes.flipbook_col_row", "#flipbook_col_row"});
        else
            result.push("sizes.sprite_size");
        push_all(result, {"#space", "first_frame"});
        const int64_t cells = round_int(node.sizes.flipbook_col_row[0]) * round_int(node.sizes.flipbook_col_row[1]);
        // Warns in the case that node_render_get_frame_range cuts short. With 64 cells, 64 frames
        // still pass and 65 trigger it. The attention entry carries the parameter's path followed
        // by the message, so it replaces the plain entry.
        if (flipbook && round_int(node.unbounded_num_frames) > cells)
            result.push("#attention unbounded_num_frames The number of frames exceeds the maximum number of frames "
                        "and will be truncated -- increase the rows or columns to fix this instead of the number of "
                        "frames");
        else
            result.push("unbounded_num_frames");
        push_all(result, {"stride_frames", "absolute_frames", "#space", "#filepath", "#export_now"});
    } else if (tab == "Render Settings") {
        result.push("render.common.blend_mode");
        // The emissive alpha mode is offered for straight alpha alone.
        if (node.render.common.blend_mode == Blend_Mode::Straight_Alpha)
            result.push("render.common.emissive_alpha_mode");
        push_all(result, {"render.common.invert_render_alpha", "render.common.shapes_rendering",
                          "render.common.shapes_masking", "render.common.invert_shapes_alpha",
                          "render.common.volume_occludes_particles", "render.common.particles_occlude_volume",
                          "render.common.render_volume", "render.common.render_particles"});
        bool six_point_listed = false;
        // Goes through the types and not through the rows, so several rows of one type give a
        // single group, and reordering rows does not reorder the settings.
        for (int v = 0; v < capture_type_count; ++v) {
            const auto type = static_cast<Capture_Type>(v);
            const auto names = node_render_render_parameter_names(type);
            if (names.empty() || !has_row_of(node, type)) continue;
            // The two six point captures share nine settings, so just one group is listed even
            // when both have rows; otherwise the shared settings would appear twice.
            const bool six_point = type == Capture_Type::Sixpoint_TLR || type == Capture_Type::Sixpoint_BBF;
            if (six_point) {
                if (six_point_listed) continue;
                six_point_listed = true;
            }
            result.push("#space");
            for (std::string_view name : names) result.push(name);
        }
    }
}

// The value types matter here: the reader asks for exactly int64_t, bool, string or an array of
// three doubles, and ignores an entry of another type. That is why the capture type is cast.
void render_write_metadata(Node_Render& node, Metadata_Handler* handler) {
    std::vector<Metadata_Entry>& out = *handler->entries;
    for (size_t i = 0; i < node.rows.size(); ++i) {
        const Node_Render_Row& row = *node.rows[i];
        const auto r = static_cast<int64_t>(i);
        // Marks that the row exists. The reader stops at the first index without this key, so rows
        // must be numbered without gaps.
        out.push_back({row_prefix(r, "active"), true});
        out.push_back({row_prefix(r, "src.type"), static_cast<int64_t>(row.src.type)});
        out.push_back({row_prefix(r, "src.hdr"), row.src.hdr});
        out.push_back({row_prefix(r, "dst.name"), row.dst.name});
        out.push_back({row_prefix(r, "dst.channel_count"), row.dst.channel_count});
        out.push_back({row_prefix(r, "src.background_color"), row.src.background_color});
    }
    // Each link takes 32 bytes: source row, source channel, destination row and destination
    // channel, as little-endian 64-bit integers. Walking the sources alone writes each link once.
    // A fresh node gives three records, 96 bytes, the second being 0, 1, 0, 1.
    std::vector<uint8_t> links;
    for (const auto& row : node.rows)
        for (const Node_Render_Channel& source : row->src.channels)
            for (const Node_Render_Channel* destination : source.links) {
                const auto [sr, sc] = node_render_channel_to_indices(node, &source);
                const auto [dr, dc] = node_render_channel_to_indices(node, destination);
                for (int64_t v : {sr, sc, dr, dc}) qse::append_le(links, v);
            }
    out.push_back({"channel_links", std::move(links)});
}

// Replaces the node's rows, including the one render_init made. Removing them through
// node_render_remove_row also takes their links apart.
void render_read_metadata(Node_Render& node, Metadata_Handler* handler) {
    while (!node.rows.empty()) node_render_remove_row(node, node.rows.back().get());
    // Holds pointers into the handler's entries, so those must not change while this function
    // runs. If a key occurs twice, the later entry wins.
    std::map<std::string, const Metadata_Entry_Value*, std::less<>> by_key;
    for (const Metadata_Entry& entry : *handler->entries) by_key[entry.key] = &entry.value;
    auto find = [&](const std::string& key) -> const Metadata_Entry_Value* {
        auto it = by_key.find(key);
        return it == by_key.end() ? nullptr : it->second;
    };
    // The limit bounds the work for a file with very many rows. Below it, the mere presence of the
    // "active" key counts; its value is not looked at.
    for (int64_t i = 0; i < max_render_rows; ++i) {
        if (!find(row_prefix(i, "active"))) break;
        auto row = std::make_unique<Node_Render_Row>();
        // Each field gets a usable default first, and metadata replaces it only when the key
        // exists and has the expected type.
        row->src.type = Capture_Type::Render_Viewport;
        if (const auto* v = find(row_prefix(i, "src.type")))
            if (const auto* n = std::get_if<int64_t>(v)) {
                // Only the stored type's low byte counts; a value that names
                // no capture type falls back to the viewport.
                const auto low = static_cast<uint8_t>(*n);
                if (low < capture_type_count) row->src.type = static_cast<Capture_Type>(low);
            }
        if (const auto* v = find(row_prefix(i, "src.hdr")))
            if (const auto* b = std::get_if<bool>(v)) row->src.hdr = *b;
        row->dst.name = "Render Viewport";
        if (const auto* v = find(row_prefix(i, "dst.name")))
            if (const auto* s = std::get_if<std::string>(v)) row->dst.name = *s;
        row->dst.channel_count = 3;
        // Channel arrays have four elements, so the count is forced into 1 to 4: a stored 0
        // becomes 1 and a stored 9 becomes 4.
        if (const auto* v = find(row_prefix(i, "dst.channel_count")))
            if (const auto* n = std::get_if<int64_t>(v)) row->dst.channel_count = std::clamp<int64_t>(*n, 1, 4);
        if (const auto* v = find(row_prefix(i, "src.background_color")))
            if (const auto* c = std::get_if<std::array<double, 3>>(v)) row->src.background_color = *c;
        // Added directly and not through node_render_add_row, because that would create default
        // links next to the stored ones.
        node.rows.push_back(std::move(row));
    }
    const auto* links_value = find("channel_links");
    const auto* links = links_value ? std::get_if<std::vector<uint8_t>>(links_value) : nullptr;
    // Without usable link data the rows remain, but with no channels linked.
    if (!links) return;
    // An incomplete record at the end is ignored: 100 bytes give three records.
    const size_t count = links->size() / 32;
    for (size_t k = 0; k < count; ++k) {
        int64_t v[4];
        // Reads the four numbers in the order in which render_write_metadata appended them.
        for (size_t j = 0; j < 4; ++j) v[j] = qse::load_le<int64_t>(links->data() + k * 32 + j * 8);
        const auto rows = static_cast<int64_t>(node.rows.size());
        // A record naming no row or channel of this node is dropped.
        if (v[0] < 0 || v[0] >= rows || v[2] < 0 || v[2] >= rows || v[1] < 0 || v[1] > 3 || v[3] < 0 || v[3] > 3)
            continue;
        // This runs after all rows exist, since a link may lead to a later row. If two records
        // name the same destination, the later one replaces the earlier. A channel beyond the
        // row's own count is accepted here and loses its link at the next render_update.
        node_render_link_channels(node.rows[static_cast<size_t>(v[0])]->src.channels[static_cast<size_t>(v[1])],
                                  node.rows[static_cast<size_t>(v[2])]->dst.channels[static_cast<size_t>(v[3])]);
    }
}

Node_Info node_render_info() {
    Node_Info info;
    info.label = "Render";
    info.description = "Used to set render settings and export to image files";
    // These texts are what render_get_parameters compares against. Renaming a tab here alone would
    // leave it without parameters.
    info.tabs = {"Render Passes", "Export", "Render Settings"};
    info.exporter = true;
    info.vtable.init = checked<render_init>;
    info.vtable.update = checked<render_update>;
    info.vtable.get_parameters = checked<render_get_parameters>;
    // Reading and writing share keys, value types and the link layout, so a change to one of these
    // functions needs the matching change in the other.
    info.vtable.read_metadata = checked<render_read_metadata>;
    info.vtable.write_metadata = checked<render_write_metadata>;
    const auto N = No_Override;
    const auto none = Clamp::None;
    const auto min = Clamp::Min_Only;
    // Each row starts with the path of a member in the node, followed by its label, default and
    // range. The defaults fit together: 8 by 8 cells hold the 64 frames, and a 2048 pixel sheet
    // leaves 256 pixels per cell, the same as the default image size. The columns and rows also
    // have a separate upper limit, as their range of 1 to 16 is not the cap. Adjustments that may
    // go below zero, such as the exposure, use no clamp.
    info.parameters = rows({
        row("expanded", "", false),
        row("export_mode", "Export Mode", Export_Image_Mode::Flipbook, {}, "", none, 0, N | Enum_Selector)
            .tip("Flipbook packs all frames into one image; Sequence writes one file per frame."),
        row("sizes.flipbook_col_row", "Flipbook Columns / Rows", ints(8, 8), {1, 16}, "", min, 0, N)
            .limits(-std::numeric_limits<double>::infinity(), max_flipbook_cells_per_side),
        row("sizes.sprite_size", "Image Size", Image_Dimensions{Integer{256}, Integer{256}}, {1, 4096}, "", min, 0,
            N),
        row("sizes.flipbook_size", "Flipbook Size", Image_Dimensions{Integer{2048}, Integer{2048}}, {1, 16384}, "",
            min, 0, N),
        row("auto_frames", "Automatic Frames", true, {}, "", none, 0, N),
        row("first_frame", "First Frame", Integer{0}, {0, 256}, "", none, 0, N),
        row("unbounded_num_frames", "Number of Frames", Integer{64}, {0, 256}, "", min, 0, N),
        row("stride_frames", "Frame Stride", Integer{1}, {1, 32}, "", min, 0, N),
        row("absolute_frames", "Absolute Frames", false, {}, "", none, 0, N)
            .tip("Numbers the exported frames by their timeline frame instead of counting from 0."),
        row("filename", "Filename", "$(project)_$(safename)", {}, "", none, 0, N),
        row("directory", "Directory", "", {}, "", none, 0, N),
        row("file_type", "File Type", Exported_Image_File_Type::Png),
        row("exr_type", "EXR Type", EXR_Type::Single_Layer, {}, "", none, 0, N)
            .tip("Single layer writes each output image to its own file, multi-layer writes them as layers of one "
                 "file, multi-part as parts of one file."),
        row("render.common.blend_mode", "Alpha Blending Mode", Blend_Mode::Premultiplied_Alpha, {}, "", none, 0, N)
            .tip("Premultiplied: colour + background x (1 - alpha). Straight: colour x alpha + background x (1 - "
                 "alpha)."),
        row("render.common.emissive_alpha_mode", "Emissive Alpha Mode", Emissive_Alpha_Mode::Black_To_Alpha, {}, "",
            none, 0, N)
            .tip("None leaves alpha as it is, Black To Alpha turns the black part of a pixel into transparency, "
                 "Luminance derives alpha from the pixel's luminance."),
        row("render.common.invert_render_alpha", "Invert Render Alpha", false, {}, "", none, 0, N),
        row("render.common.shapes_rendering", "Shapes Rendering", Shape_Rendering_Mode::Ignore, {}, "", none, 0, N),
        row("render.common.shapes_masking", "Shapes Masking", Shape_Masking_Mode::No_masking, {}, "", none, 0, N),
        row("render.common.volume_occludes_particles", "Volume Occludes Particles", true, {}, "", none, 0, N),
        row("render.common.particles_occlude_volume", "Particles Occlude Volume", true, {}, "", none, 0, N),
        row("render.common.invert_shapes_alpha", "Invert Shapes Alpha", false, {}, "", none, 0, N),
        row("render.common.render_volume", "Render Volume", true, {}, "", none, 0, N),
        row("render.common.render_particles", "Render Particles", true, {}, "", none, 0, N),
        row("render.motion_vector.outer_blur_radius", "MV outer blur radius", 4, {0.1, 8}, "pixels", Clamp::Both, 0,
            N),
        row("render.motion_vector.inner_blur_radius", "MV inner blur radius", 2, {0.1, 4}, "pixels", Clamp::Both, 0,
            N),
        row("render.temperature.temperature_range_min", "Temperature range min", 400, {0, 8000}, "K", min, 0, N),
        row("render.temperature.temperature_range_max", "Temperature range max", 5000, {0, 8000}, "K", min, 0, N),
        row("render.smoke.smoke_range_min_pc", "Smoke range min", 0, {0, 200}, "%", min, 0, N),
        row("render.smoke.smoke_range_max_pc", "Smoke range max", 100, {0, 200}, "%", min, 0, N),
        row("render.flames.flames_range_min_pc", "Flames range min", 0, {0, 200}, "%", min, 0, N),
        row("render.flames.flames_range_max_pc", "Flames range max", 100, {0, 200}, "%", min, 0, N),
        row("render.normal.normal_global_att_pc", "Normal shadowing intensity", 150, {0, 500}, "%", min, 0, N),
        row("render.normal.normal_density_boost", "Normal smoke density boost", 150, {0, 500}, "%", min, 0, N),
        row("render.normal.normal_intensity", "Normal intensity", 100, {0, 500}, "%", min, 0, N),
        row("render.normal.normal_normalize", "Normalize normal", true, {}, "", none, 0, N),
        row("render.derivative_normal.derivative_normal_low", "Low frequencies", 100, {0, 2500}, "%", min, 3, N),
        row("render.derivative_normal.derivative_normal_med", "Medium frequencies", 300, {0, 2500}, "%", min, 3, N),
        row("render.derivative_normal.derivative_normal_high", "High frequencies", 600, {0, 2500}, "%", min, 3, N),
        row("render.depth.depth_min", "Depth Min", 150, {0, 1000}, "cells", min, 0, N)
            .tip("Depths below this map to 0."),
        row("render.depth.depth_max", "Depth Max", 450, {0, 1000}, "cells", min, 0, N)
            .tip("Depths above this map to 1."),
        row("render.shapes_shadow.shapes_cast_shadows", "Shapes cast shadows", true, {}, "", none, 0, N),
        row("render.shapes_shadow.ground_receives_shadows", "Ground receives shadow", true, {}, "", none, 0, N),
        row("render.shapes_scattering.ground_receives_scattering", "Ground receives scattering", true, {}, "", none,
            0, N),
        row("render.six_point.six_points_density_boost", "Smoke density boost", 0, {0, 500}, "%", min, 0, N),
        row("render.six_point.six_points_world_space", "Six points world space", false, {}, "", none, 0, N),
        row("render.six_point.six_points_black_background", "Six points black background", false, {}, "", none, 0,
            N),
        row("render.six_point.six_points_exposure", "Exposure adjustment", 0, {-1, 1}, "", none, 0, N),
        row("render.six_point.six_points_gamma", "Gamma adjustment", 0, {-1, 1}, "", none, 0, N),
        row("render.six_point.six_points_blacks", "Blacks adjustment", 0, {-5, 5}, "", none, 0, N),
        row("render.six_point.six_points_whites", "Whites adjustment", 0, {-5, 5}, "", none, 0, N),
        row("render.six_point.six_points_global_att_pc", "Shadowing intensity", 150, {0, 1000}, "%", min, 0, N),
        row("render.six_point.six_points_global_att_pc_up", "Top shadowing intensity", 150, {0, 1000}, "%", min, 0,
            N),
        row("render.six_point.six_points_global_att_pc_dn", "Bottom shadowing intensity", 150, {0, 1000}, "%", min,
            0, N),
        row("render.six_point.six_points_global_att_pc_rg", "Right shadowing intensity", 150, {0, 1000}, "%", min, 0,
            N),
        row("render.six_point.six_points_global_att_pc_lt", "Left shadowing intensity", 150, {0, 1000}, "%", min, 0,
            N),
        row("render.six_point.six_points_global_att_pc_bk", "Back shadowing intensity", 150, {0, 1000}, "%", min, 0,
            N),
        row("render.six_point.six_points_global_att_pc_fr", "Front shadowing intensity", 150, {0, 1000}, "%", min, 0,
            N),
        row("render.six_point.six_points_per_direction_params", "Per direction parameters", false, {}, "", none, 0,
            N),
    });
    // The Camera pin takes Node_Camera, the same type that node_render_get_filename looks for when
    // it fills the camera variables.
    info.inputs = {pin("Camera", "Represents camera data.", {type_of<Node_Camera>()}, true),
                   pin("Scene", "Represents scene data.", {type_of<Node_Scene>()}, true)};
    return info;
}

}  // namespace nodes
