/*
 * Draws small single-purpose rows: inherit toggles, voxel counts, noise previews and the camera's
 * backplate controls. Text and preview parameters are computed by functions that touch no UI, and
 * the row functions pass the results to widgets. The noise rows share one helper that sets up the
 * id scope and the wrapped time. The backplate rows work on the camera node itself, one importing
 * the chosen file and the other copying the image's size into the display resolution.
 */
#include "main/editor/node_details/tags/small_rows.hpp"

#include "graph/node.hpp"
#include "main/editor/editor_operations.hpp"
#include "main/editor/node_details/parameters_options.hpp"
#include "main/editor/node_details/tags/file_browse.hpp"
#include "main/editor/node_details/tags/shader_preview.hpp"
#include "main/project/preferences.hpp"
#include "main/project/project.hpp"
#include "main/project/text_owners.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_forces.hpp"
#include "nodes/node_particles_emitter.hpp"
#include "nodes/node_shape_burst.hpp"
#include "nodes/node_shape_particles.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/stream.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/text_edit.hpp"

#include <cmath>
#include <cstdio>

namespace pyrelith::node_details {

using qui::Unit;
// ---------------------------------------------------------------- inherit toggles

void inherit_toggles(qui::Context& ctx, std::string_view id, std::array<bool, 3>& flags) {
    // The buttons are named X, Y and Z in every such row, so the id scope is what tells one row's
    // buttons from another's.
    qui::push_id_string(ctx, id);
    qui::layout(ctx, {Unit(90)}, {}, false);
    qui::begin_hgroup(ctx, 3);
    static constexpr std::string_view axes[] = {"X", "Y", "Z"};
    for (size_t i = 0; i < 3; ++i) {
        const qui_renderer::Color c =
            ctx.style.color(flags[i] ? qui::Color_Id::Widget_Selected : qui::Color_Id::Widget);
        // A set flag shows through the button's colour alone. The override is popped straight
        // after the button, so it does not leak into later widgets.
        qui::push_color(ctx, qui::Color_Id::Widget, c);
        const bool clicked = (qui::button(ctx, axes[i], {}, 0x8241) & qui::LEFT_CLICK) != 0;
        qui::pop_color(ctx);
        // The colour was chosen before the click was known, so the new state shows at the next
        // draw.
        if (clicked) flags[i] = !flags[i];
    }
    qui::end_group(ctx);
    qui::pop_id(ctx);
}

namespace {

// One procedure for every type that inherits a transform; the types differ
// only in where their three flag arrays live.
template <class T>
bool inherit_rows(qui::Context& ctx, T& node, std::string_view tag) {
    struct Row {
        std::string_view tag, label;
        // A pointer to member, so one table serves every node type that has three arrays of these
        // names.
        std::array<bool, 3> T::*flags;
    };
    const Row rows[] = {{"#position_inherit", "Position Inherit", &T::position_inherit},
                        {"#rotation_inherit", "Rotation Inherit", &T::rotation_inherit},
                        {"#scale_inherit", "Scale Inherit", &T::scale_inherit}};
    for (const Row& r : rows) {
        if (tag != r.tag) continue;
        parameter_label(ctx, r.label);
        // The tag doubles as the id scope, which keeps the three rows of a node apart.
        inherit_toggles(ctx, r.tag, node.*r.flags);
        return true;
    }
    return false;
}

// Tries the listed types in turn and casts to the first that matches. The answer is still false
// when the type matches but the tag is not an inherit tag.
template <class... T>
bool inherit_dispatch(qui::Context& ctx, graph::Node& node, std::string_view tag) {
    bool handled = false;
    // The comma expression ends in true, so the || chain stops at the matching type whatever
    // inherit_rows returned. Without it, an unknown tag would be tested against the remaining
    // types as well.
    static_cast<void>(((graph::node_is<T>(&node) && (handled = inherit_rows(ctx, static_cast<T&>(node), tag), true)) ||
                       ...));
    return handled;
}

}  // namespace

bool transform_inherit_params(qui::Context& ctx, graph::Node& node, std::string_view tag) {
    using namespace nodes;
    // A node type gets inherit rows by being in this list; any other type answers false.
    return inherit_dispatch<Node_Collider, Node_Emitter, Node_Force_Line, Node_Force_Point, Node_Force_Toroidal,
                            Node_Force_Vorticles, Node_Shape_Burst, Node_Particles_Emitter, Node_Shape_Primitive,
                            Node_Shape_Transform, Node_Force_Noise, Node_Force_Vector_Field, Node_Shape_Particles>(
        ctx, node, tag);
}

// ---------------------------------------------------------------- voxel counts

std::string voxel_count_text(int64_t upscaling, const std::array<graph::Integer, 3>& counts) {
    // Each axis is rounded up to a multiple of 32, with 32 as the minimum: 33 becomes (33 + 31)
    // with the low five bits cleared, which is 64, while 32 stays 32.
    double padded[3];
    for (size_t i = 0; i < 3; ++i) {
        const double n = std::trunc(counts[i].value);
        // Counts beyond 2^53 are whole already; NaN counts as below 32.
        padded[i] = !(n >= 32) ? 32 : n < 9007199254740992.0 ? double((int64_t(n) + 31) & ~int64_t(31)) : n;
    }
    // Levels 0 to 3 multiply each axis by 1 to 4, so the total grows with the cube. Counts 100, 64
    // and 10 at level 1 give 128 x 64 x 32 x 8 = 2097152 voxels, shown as 2.10 million. A level
    // out of range gives factor 0 and a total of 0.
    const double f = upscaling >= 0 && upscaling <= 3 ? double(upscaling + 1) : 0;
    const double total = padded[0] * padded[1] * padded[2] * f * f * f;
    const double millions = total / 1000000;
    char text[256];
    if (f != 1)
        std::snprintf(text, sizeof text, "%.0f x %.0f x %.0f with %.0fx upscaling = %.0f (%.2f million) voxels",
                      padded[0], padded[1], padded[2], f, total, millions);
    else
        std::snprintf(text, sizeof text, "%.0f x %.0f x %.0f = %.0f (%.2f million) voxels", padded[0], padded[1],
                      padded[2], total, millions);
    return text;
}

void voxel_count_row(qui::Context& ctx, std::string_view label, int64_t upscaling,
                     const std::array<graph::Integer, 3>& counts) {
    parameter_label(ctx, label);
    qui::label(ctx, voxel_count_text(upscaling, counts), qui::Color_Id::Text_Dim);
}

// ---------------------------------------------------------------- noise previews

std::array<double, 10> shape_noise_preview_params(const nodes::Node_Shape_Noise& n) {
    // The order is the contract with the preview program: entry i arrives as the uniform "p"
    // followed by i. The last two slots are constants here.
    return {double(noise_seed_hash(n.seed.value)), n.octaves.value, n.lacunarity, n.gain, n.amplitude, n.bias,
            n.animation_speed, n.scale, 0, 1};
}

// The bias has three components in slots 5 to 7, which moves speed and scale to slots 8 and 9. In
// the other two parameter lists they sit in slots 6 and 7.
std::array<double, 10> force_noise_preview_params(const nodes::Node_Force_Noise& n) {
    return {double(noise_seed_hash(n.seed.value)), n.octaves.value, n.lacunarity, n.gain, n.amplitude,
            n.bias[0], n.bias[1], n.bias[2], n.animation_speed, n.scale};
}

// Amplitude and bias are fixed at 1 and 0, and slot 8 carries the modulation's index.
std::array<double, 10> volume_noise_preview_params(int64_t index, const nodes::Node_Volume_Modulation& m) {
    return {double(noise_seed_hash(m.noise_seed.value)), m.noise_octaves.value, m.noise_lacunarity, m.noise_gain, 1, 0,
            m.noise_speed, m.noise_size, double(index), 0};
}

// Keeps the time below 1000 seconds however long the session runs: 2345.5 becomes 345.5. An
// animated preview therefore starts again at each wrap.
double noise_preview_time(double current_time) { return std::fmod(current_time, 1000.0); }

namespace {

// The row id is pushed around the widget because previews may share a widget id. Each row thus
// finds its own state object and texture.
void preview_row(qui::Context& ctx, std::string_view row_id, std::string_view label, std::string_view id,
                 Preview_Program program, pyrelith_simulator::Context* sim,
                 const std::array<double, 10>& params) {
    parameter_label(ctx, label);
    qui::push_id_string(ctx, row_id);
    shader_view_widget(ctx, id, Unit(256), Unit(64), noise_preview_time(ctx.current_time), program, sim, params);
    qui::pop_id(ctx);
}

}  // namespace

void shape_noise_preview(qui::Context& ctx, pyrelith_simulator::Context* sim, const nodes::Node_Shape_Noise& node) {
    preview_row(ctx, "#noise_preview", "Noise preview", "noise_viewer", Preview_Program::Noise_Viewer, sim,
                shape_noise_preview_params(node));
}

void force_noise_preview(qui::Context& ctx, pyrelith_simulator::Context* sim, const nodes::Node_Force_Noise& node) {
    preview_row(ctx, "#noise_force_preview", "Noise force preview", "noise_force_viewer",
                Preview_Program::Noise_Force_Viewer, sim, force_noise_preview_params(node));
}

void noise_preview(qui::Context& ctx, pyrelith_simulator::Context* sim, int64_t index,
                   const nodes::Node_Volume_Modulation& m) {
    static constexpr std::string_view rows[] = {"#noise_preview_0", "#noise_preview_1", "#noise_preview_2",
                                                "#noise_preview_3"};
    // An index outside 0 to 3 falls back to a common row id, so the table is not read out of
    // range; the index still goes to the program unchanged.
    const std::string_view row = index >= 0 && index < 4 ? rows[index] : std::string_view("#noise_preview");
    preview_row(ctx, row, "Noise preview", "noise_viewer_0", Preview_Program::Noise_Viewer2, sim,
                volume_noise_preview_params(index, m));
}

// ---------------------------------------------------------------- camera backplate

void backplate_file_row(qui::Context& ctx, Parameters_Options* options, nodes::Node_Camera& camera) {
    parameter_label(ctx, "Import Backplate");
    qui::layout(ctx, {Unit(448)}, {}, false);
    if (!options || !options->ops) {
        // Takes the cell even though nothing is drawn, so that the layout advances as it does with
        // the field present.
        qui::layout_next(ctx);
        return;
    }
    static const qio::File_Filter filters[] = {{"Image Files", {"jpg", "jpeg", "png", "tga", "exr"}}};
    const std::string start = dialog_start_directory(options->preferences->last_directories,
                                                     Last_Directory_Type::Backplate,
                                                     options->project ? options->project->path : "");
    qui::Widget_Result r = 0;
    {
        // Ties the text field to this camera's id, and the inner block ends that ownership before
        // the import below runs.
        const qui::Text_Owner_Scope owner(ctx, uint64_t(Project_Text::Backplate_Path), camera.id);
        r = ui_file_browse_open(ctx, *options->files, camera.backplate_filename, "Open backplate image", filters, start);
    }
    // A change alone is not enough: while a path is being typed it may not name a file yet, and
    // the import waits until it does.
    if ((r & qui::CHANGED) && path_is_regular_file(*options->files, camera.backplate_filename))
        options->ops->import_file_to_node(camera, camera.backplate_filename);
}

std::optional<std::array<uint32_t, 2>> backplate_image_size(qio::Context& files, qam::Context& assets,
                                                            std::string_view path) {
    if (path.empty() || !path_is_regular_file(files, path)) return std::nullopt;
    // Only image readers may answer: a probe that picks a volume or a mesh
    // reader would hand back something that is no image.
    static constexpr std::string_view image_readers[] = {"PNG", "JPG", "HDR", "BMP", "EXR", "QIM", "TGA"};
    // Declared outside the block because the chosen name is needed after the stream is closed. It
    // stays empty when the selected reader is not in the list.
    std::string reader;
    {
        // This stream serves just to choose the reader and is closed before read_file gets the
        // path.
        qio::Stream_Ptr stream = qio::stream_open_file(files, path, {qio::File_Flag::READ});
        if (!stream) return std::nullopt;
        const qam::Reader* r = qam::select_reader(assets, *stream, "");
        if (!r) return std::nullopt;
        for (std::string_view name : image_readers)
            if (r->name == name) reader = name;
        qio::stream_close(stream);
    }
    if (reader.empty()) return std::nullopt;
    qam::Resource* request = qam::read_file(assets, std::string(path), reader, 0, {4096, 256});
    std::optional<std::array<uint32_t, 2>> size;
    if (const auto* image = qam::read_as<qam::Image>(request); image && !image->layers.empty() && image->layers[0])
        size = std::array<uint32_t, 2>{image->layers[0]->width, image->layers[0]->height};
    // The dimensions are copied out first, since the image is reached through the request being
    // disposed of. A failed read also comes through here and returns an empty size.
    qam::dispose(request);
    return size;
}

void set_resolution_from_backplate_row(qui::Context& ctx, Parameters_Options* options, nodes::Node_Camera& camera) {
    skip_label_space(ctx);
    qui::layout(ctx, {Unit(272)}, {}, false);
    const bool clicked =
        (qui::button(ctx, "Set Display Resolution From Backplate", {}, 0x8001) & qui::LEFT_CLICK) != 0;
    // Checked after the button is drawn, so the button stays visible even when a click can do
    // nothing.
    if (!clicked || !options || !options->ops || camera.backplate_filename.empty()) return;
    // Width and height are set together or not at all: an unreadable or non-image file leaves the
    // resolution as it was.
    if (const auto size = backplate_image_size(*options->files, *options->assets, camera.backplate_filename)) {
        camera.display_resolution.width.value = double((*size)[0]);
        camera.display_resolution.height.value = double((*size)[1]);
    }
}

}  // namespace pyrelith::node_details
