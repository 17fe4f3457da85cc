/*
 * Draws the thumbnail part of the project settings: an animated preview, capture from a render
 * node, import of a picture file, and the flipbook grid, frame count and rate. Decodes run in the
 * asset library and share one slot in Thumbnail_Section_State, used either for the project's own
 * stored bytes or for an import. On each draw update_preview compares the project's thumbnail with
 * a key kept in the state, starts a decode when they differ, polls the slot and uploads finished
 * pixels as a texture. Code that replaces the thumbnail itself sets the key afterwards to avoid a
 * second decode, and clearing the key's project makes the preview load again.
 */
#include "main/editor/project_settings/thumbnail_section.hpp"

#include "main/editor/editor_operations.hpp"
#include "main/editor/project_settings/ui_project_settings.hpp"
#include "main/project/project.hpp"
#include "main/project/project_edits.hpp"

#include "graph/context.hpp"
#include "nodes/node_render.hpp"
#include "qam/image.hpp"
#include "qam/qam.hpp"
#include "qio/dialog.hpp"
#include "qio/qio.hpp"
#include "qts/log.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/backend.hpp"
#include "qui/style.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace pyrelith {

using namespace qui;

namespace {

// The preview's texture: a toolkit state object, so the toolkit frees it
// when the UI is torn down.
struct Preview_Texture {
    qui_renderer::Texture* texture = nullptr;
};

void destroy_preview_texture(Context* ctx, void* object) {
    auto* preview = static_cast<Preview_Texture*>(object);
    const qui_renderer::Renderer& r = ctx->renderer;
    if (preview->texture && r.backend) r.backend->texture_destroy(r.ctx, preview->texture);
    // Clearing the pointer makes a second call harmless.
    preview->texture = nullptr;
}

Preview_Texture& preview_texture(Context& ctx) {
    // Keyed from the offset basis itself: one texture whatever the id stack.
    push_id_raw(ctx, fnv1a64_offset_basis);
    Preview_Texture* t =
        get_state_object_by_id<Preview_Texture>(ctx, get_id_string(ctx, "#project_thumbnail_texture"),
                                                destroy_preview_texture)
            .first;
    // The id above is computed while the raw id is pushed. The pop must follow on every path, or
    // the widgets drawn later would get other ids.
    pop_id(ctx);
    return *t;
}

// The first layer of an 8-bit picture with 1 to 4 channels as RGBA rows.
bool rgba_pixels(const qam::Image& image, std::vector<uint8_t>& out, int64_t& width, int64_t& height) {
    if (image.layers.empty() || !image.layers.front()) return false;
    const qam::Image_Layer& layer = *image.layers.front();
    int64_t channels = 0;
    switch (layer.format) {
        case qam::Image_Format::R_UNORM8: channels = 1; break;
        case qam::Image_Format::RG_UNORM8: channels = 2; break;
        case qam::Image_Format::SRGB:
        case qam::Image_Format::RGB_UNORM8: channels = 3; break;
        case qam::Image_Format::SRGBA:
        case qam::Image_Format::RGBA_UNORM8: channels = 4; break;
        default: return false;
    }
    const size_t count = size_t(layer.width) * size_t(layer.height);
    // Pixels are read as tightly packed rows. Data that is too short is refused instead of read
    // past its end: 100 x 50 in RGB needs at least 15000 bytes.
    if (count == 0 || layer.data.size() < count * size_t(channels)) return false;
    out.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* s = layer.data.data() + i * size_t(channels);
        uint8_t* d = out.data() + i * 4;
        // One and two channel pictures are grey, so the first byte fills red, green and blue.
        // Alpha comes from the second or fourth channel, else it is opaque: grey and alpha (90,
        // 128) becomes (90, 90, 90, 128), and plain grey 90 becomes (90, 90, 90, 255).
        if (channels <= 2) d[0] = d[1] = d[2] = s[0];
        else d[0] = s[0], d[1] = s[1], d[2] = s[2];
        d[3] = channels == 2 ? s[1] : channels == 4 ? s[3] : 255;
    }
    width = layer.width;
    height = layer.height;
    return true;
}

// A copy of a decoded picture that the project can own past the decode.
std::shared_ptr<qam::Image> copy_image(const qam::Image& image) {
    if (image.layers.empty() || !image.layers.front()) return nullptr;
    const qam::Image_Layer& layer = *image.layers.front();
    std::shared_ptr<qam::Image> copy = qam::image_new(image.name);
    // Only the first layer is carried over, in its own format. Copy mode matters because the
    // source pixels go away when the decode is disposed.
    if (!copy || !qam::image_add_layer(*copy, "main", layer.format, layer.width, layer.height, layer.data,
                                       qam::Layer_Data_Mode::Copy))
        return nullptr;
    return copy;
}

// Empties the decode slot, and may be called when nothing is pending. Pointers read from the
// resource are dead afterwards, so callers copy what they need first. The import's path, project
// and grid are left alone.
void forget_decode(const Project_Settings_View& view, Thumbnail_Section_State& state) {
    if (state.decoding) qam::dispose(state.decoding);
    state.decoding = nullptr;
    state.importing = false;
    // The path is set only for the memory file that update_preview writes, so a file the user
    // picked for import is not removed here.
    if (!state.decoding_path.empty()) qio::remove(view.files, state.decoding_path);
    state.decoding_path.clear();
}

// Records which thumbnail the preview stands for, by addresses and byte count, not by content. The
// stored pointers are only compared, never followed, so they may outlive what they pointed to.
void set_key(Thumbnail_Section_State& state, const Project* project) {
    const Project_Thumbnail* t = project && project->thumbnail ? &*project->thumbnail : nullptr;
    state.key_project = project;
    state.key_image = t ? t->image.get() : nullptr;
    state.key_bytes = t ? t->file_bytes.data() : nullptr;
    state.key_size = t ? t->file_bytes.size() : 0;
}

// Must test the same fields that set_key stores. Grid, frame count and frame rate are not among
// them, so editing those does not decode the picture again.
bool key_matches(const Thumbnail_Section_State& state, const Project* project) {
    const Project_Thumbnail* t = project && project->thumbnail ? &*project->thumbnail : nullptr;
    return state.key_project == project && state.key_image == (t ? t->image.get() : nullptr) &&
           state.key_bytes == (t ? t->file_bytes.data() : nullptr) && state.key_size == (t ? t->file_bytes.size() : 0);
}

}  // namespace

namespace {

constexpr std::string_view not_8_bit = "its pixels are not 8-bit grey, grey and alpha, RGB or RGBA";

// Why the asset library could not decode a picture, in words.
std::string_view decode_failure(qam::Status status) {
    // The texts are clauses placed after a colon or inside a longer sentence, so they start in
    // lower case and have no full stop.
    switch (status) {
        case qam::Status::NOT_FOUND: return "the file does not exist";
        case qam::Status::UNSUPPORTED: return "it is not a picture Pyrelith can read";
        case qam::Status::MALFORMED: return "the picture is damaged or incomplete";
        case qam::Status::OUT_OF_MEMORY: return "there is not enough memory to decode it";
        default: return "it could not be decoded";
    }
}

// Why a finished read gave no picture: what the file is when it is another
// kind of asset (a volume, a model, in whatever format), else the status in
// words with the reader's own after them. `missing`: the file is not there
// (a read of a missing file also ends NOT_FOUND).
std::string no_picture(const qam::Resource* read, bool missing) {
    // The kind is tested before the status, because a volume or model may have been read without
    // an error and its status would then explain nothing.
    if (const qam::Reader* content = qam::content_reader(read); content && content->kind != qam::Asset_Kind::IMAGE)
        return fmt::format("it is {}, not a picture", qam::format_file_words(content->name));
    if (missing) return std::string(decode_failure(qam::Status::NOT_FOUND));
    const std::string_view words = qam::read_failure(read);
    // What the path is, an empty file or a picture too large: said as is.
    if (!words.empty() && qam::status(read) == qam::Status::UNSUPPORTED) return std::string(words);
    const std::string_view status = decode_failure(qam::status(read));
    // With a MALFORMED status and reader words "bad header" this gives "the picture is damaged or
    // incomplete (bad header)".
    return words.empty() ? std::string(status) : fmt::format("{} ({})", status, words);
}

// An import that gave no picture: the project keeps its thumbnail, and the
// preview's own decode, given up for the import, starts again.
void import_failed(const Project_Settings_View& view, Thumbnail_Section_State& state, std::string_view path,
                   std::string_view why) {
    qts::log_warn("The thumbnail {} could not be imported: {}", qts::printable_text(path), why);
    view.ops.show_error_dialog(
        "Thumbnail Import Error", "The thumbnail could not be imported",
        fmt::format("{} could not be used: {}. The project keeps its thumbnail.", qts::quoted(path), why));
    // No open project equals a null key, so the next update_preview sees a change and loads the
    // stored thumbnail again. The import must have been ended before, since that test is skipped
    // while one is running.
    state.key_project = nullptr;
}

// An import that has finished: the project's thumbnail is replaced only by
// a picture that decoded and can be shown.
void finish_import(const Project_Settings_View& view, Thumbnail_Section_State& state) {
    const auto* image = qam::read_as<qam::Image>(state.decoding);
    std::string why;
    std::shared_ptr<qam::Image> copy;
    std::vector<uint8_t> rgba;
    int64_t width = 0, height = 0;
    // The reason stays empty only if the read gave a picture, its pixels convert to RGBA and the
    // copy succeeded. The converted pixels serve as a test only; the copy keeps the original
    // format.
    if (!image)
        why = no_picture(state.decoding, !qio::exists(view.files, state.import_path));
    else if (!rgba_pixels(*image, rgba, width, height))
        why = not_8_bit;
    else if (!(copy = copy_image(*image)))
        why = "there is not enough memory to keep it";
    // From here on the decoded image is not used, as forget_decode disposes of it. The path,
    // project, grid and reason are taken out first because the messages and the new thumbnail
    // still need them.
    const std::string path = std::move(state.import_path);
    // This project may have been closed since, so it is compared by address and not followed.
    const Project* started_for = state.import_project;
    const std::array<int64_t, 2> grid = state.import_grid;
    forget_decode(view, state);
    state.import_project = nullptr;
    Project* project = view.project;
    // Another project was opened meanwhile: the picture was not for it.
    if (!project || project != started_for) return;
    if (!why.empty()) {
        import_failed(view, state, path, why);
        return;
    }
    Project_Thumbnail t;
    // A picture the user chose is kept from the automatic thumbnail, which
    // leaves flipbook thumbnails alone; a 1 x 1 grid shows the whole picture.
    t.flags = thumbnail_flipbook | thumbnail_ready;
    t.columns = grid[0];
    t.rows = grid[1];
    // Each cell counts as a frame: a 4 x 3 grid starts with 12.
    t.frame_count = grid[0] * grid[1];
    t.image = copy;
    set_project_thumbnail(*project, std::move(t));
    // The project and the preview share this copy. It goes straight to the upload step, so the
    // import is not decoded a second time.
    state.pixels = std::move(copy);
    state.ready = false;
    state.width = state.height = 0;
    // This has to come after set_project_thumbnail, as the key is read from the new thumbnail.
    // With the old key update_preview would take the import for a foreign change and start over.
    set_key(state, project);
}

}  // namespace

// Takes the result of a finished decode and returns at once while it is pending. It needs no UI
// context, so an import can be completed without drawing the page.
void poll_thumbnail_decode(const Project_Settings_View& view) {
    Thumbnail_Section_State& state = view.state.thumbnail;
    if (!state.decoding || qam::status(state.decoding) == qam::Status::PENDING) return;
    if (state.importing) {
        finish_import(view, state);
        return;
    }
    Project* project = view.project;
    // Only the thumbnail the decode was started for takes its pixels; one
    // that gives none is said once, as the preview stays empty.
    if (key_matches(state, project)) {
        if (const auto* image = qam::read_as<qam::Image>(state.decoding))
            state.pixels = copy_image(*image);
        else
            qts::log_warn("The project's thumbnail cannot be shown: {}", no_picture(state.decoding, false));
    }
    // This also runs when the key no longer matches, so an outdated result is dropped and the slot
    // is free again.
    forget_decode(view, state);
}

namespace {

// Follows the project's thumbnail: starts decoding what it holds when it
// changed, takes finished decodes and uploads the pixels. An import in
// flight is left to finish first; it sets the key again, or clears it.
void update_preview(Context& ctx, const Project_Settings_View& view, Thumbnail_Section_State& state) {
    Project* project = view.project;
    Project_Thumbnail* t = project && project->thumbnail ? &*project->thumbnail : nullptr;
    if (!key_matches(state, project) && !state.importing) {
        forget_decode(view, state);
        state.pixels.reset();
        state.ready = false;
        state.width = state.height = 0;
        // The key is set before it is known whether a decode will work. A thumbnail that cannot be
        // shown is therefore tried once and not again on each frame.
        set_key(state, project);
        // A ready image needs no decode. Otherwise the stored file bytes go through the asset
        // library, and a thumbnail with neither leaves the preview empty.
        if (t && t->image && (t->flags & thumbnail_ready)) {
            state.pixels = t->image;
        } else if (t && !t->file_bytes.empty()) {
            // The counter gives every decode a path of its own, so the bytes of a new thumbnail
            // never share a name with those of an earlier one.
            static int64_t serial = 0;
            const std::string path = fmt::format("mem://project_settings_thumbnail_{}", ++serial);
            if (qio::write_entire_file(view.files, path, t->file_bytes)) {
                state.decoding_path = path;
                state.decoding = qam::read_file(view.assets, path, "", 0);
            }
        }
    }

    // Polling comes between starting and uploading, so pixels that are finished by now, from a
    // decode or an import, reach the texture in this same frame.
    poll_thumbnail_decode(view);

    if (state.pixels) {
        std::vector<uint8_t> rgba;
        int64_t w = 0, h = 0;
        const qui_renderer::Renderer& r = ctx.renderer;
        const bool shown = rgba_pixels(*state.pixels, rgba, w, h);
        if (!shown) qts::log_warn("The project's thumbnail cannot be shown: {}", not_8_bit);
        if (shown && r.backend) {
            Preview_Texture& preview = preview_texture(ctx);
            const qui_renderer::Image image{int32_t(w), int32_t(h), qui_renderer::Channel_Kind::RGBA, rgba};
            // The new picture may have another size, so the texture is replaced as a whole. If
            // creating it fails, ready stays false and the page shows "No Thumbnail".
            if (preview.texture) r.backend->texture_destroy(r.ctx, preview.texture);
            preview.texture = r.backend->texture_create(r.ctx, image, qui_renderer::Texture_Filter::LINEAR,
                                                        qui_renderer::Texture_Wrap::CLAMP, "project thumbnail");
            state.ready = preview.texture != nullptr;
            state.width = w;
            state.height = h;
        }
        // The pixels are released even when they could not be shown; otherwise the conversion and
        // its warning would repeat on every frame.
        state.pixels.reset();
    }
}


// Prefers the node's own label and falls back to that of its type. The result is a view into one
// of them, so it must not be kept longer than the node.
std::string_view render_node_name(const nodes::Node_Render& node) {
    if (!node.label.empty()) return node.label;
    return node.info ? std::string_view(node.info->label) : std::string_view{};
}

// A selection kept in the toolkit's per-id state, clamped to 0..count-1.
int64_t kept_index(Context& ctx, std::string_view name, int64_t count) {
    const uint64_t id = get_id_string(ctx, name);
    const int64_t kept = get_state(ctx, id, Basic::of_i64(0)).i;
    // The list may have shrunk since the last frame: a kept 4 with 3 entries becomes 2. An empty
    // list gives 0, which is no valid index, so callers need at least one entry before using it.
    const int64_t index = std::clamp<int64_t>(kept, 0, std::max<int64_t>(count - 1, 0));
    set_state(ctx, id, Basic::of_i64(index));
    return index;
}

void ui_capture_row(Context& ctx, const Project_Settings_View& view, Project& project) {
    std::vector<nodes::Node_Render*> candidates;
    if (project.graph)
        for (nodes::Node_Render* n : graph::get_nodes_of_type<nodes::Node_Render>(*project.graph))
            if (n->export_mode == nodes::Export_Image_Mode::Flipbook && !n->rows.empty()) candidates.push_back(n);

    const Rect cell = layout_next(ctx, true);
    push_layout(ctx, cell);
    const Unit fill[] = {Unit(0)};
    const Unit height[] = {Unit(Size_Id::Height)};
    layout(ctx, fill, height, true);
    if (candidates.empty()) {
        text(ctx,
             "There are no Render nodes that can be used to capture a thumbnail. Make sure there is a Render node "
             "with at least one mapping and Export Mode set to Flipbook.");
    } else {
        const Unit halves[] = {Unit(0), Unit(0)};
        layout(ctx, halves, height, true);
        int64_t node_index = kept_index(ctx, "#render_node_index", int64_t(candidates.size()));
        std::vector<std::string_view> node_names;
        for (const nodes::Node_Render* n : candidates) node_names.push_back(render_node_name(*n));
        dropdown(ctx, "Render Nodes", node_index, node_names);
        // The dropdown can change the index, so it is clamped again before it selects a node and
        // is stored for the next frame. What is stored is a position in the candidate list, not a
        // node.
        node_index = std::clamp<int64_t>(node_index, 0, int64_t(candidates.size()) - 1);
        set_state(ctx, get_id_string(ctx, "#render_node_index"), Basic::of_i64(node_index));
        nodes::Node_Render& node = *candidates[size_t(node_index)];

        // The row selection is kept under one id for all nodes. Going from row 4 of a longer node
        // to a node with 2 rows selects row 1.
        int64_t row_index = kept_index(ctx, "#render_row_index", int64_t(node.rows.size()));
        std::vector<std::string_view> row_names;
        // A null row still gets an entry, so that positions in the dropdown stay equal to
        // positions in node.rows.
        for (const auto& row : node.rows)
            row_names.push_back(row && !row->dst.name.empty() ? std::string_view(row->dst.name) : "Unnamed");
        dropdown(ctx, "Render Rows", row_index, row_names);
        row_index = std::clamp<int64_t>(row_index, 0, int64_t(node.rows.size()) - 1);
        set_state(ctx, get_id_string(ctx, "#render_row_index"), Basic::of_i64(row_index));

        layout(ctx, fill, height, true);
        if (button(ctx, "Capture") & SUBMITTED) {
            // The capture starts an export, which waits for a frame outside
            // the simulation step; the node is found again by its id there.
            const uint64_t node_id = node.id;
            // The clock is read at the click, because the function passed on may run later.
            const double start = view.ops.export_clock();
            view.ops.run_outside_step([node_id, row_index, start](Editor_Operations& ops) {
                // The project is asked for anew, as it may have been closed or replaced by then.
                // If no render node has the id, nothing is captured.
                Project* open = ops.project();
                if (!open || !open->graph) return;
                for (graph::Node* n : open->graph->nodes)
                    if (n && n->id == node_id)
                        if (auto* render = graph::node_cast<nodes::Node_Render>(n))
                            ops.export_thumbnail(*render, row_index, false, start);
            });
        }
    }
    layout_end_column(ctx);
}

}  // namespace

// Fits one cell of the grid, not the whole picture, into a square of the given side. A 1024 x 512
// picture in a 4 x 2 grid has cells of 256 x 256 and fills the square; in a 4 x 4 grid they are
// 256 x 128, so side 128 gives 128 x 64. Sizes not known yet give the full square, and very long
// shapes keep at least one pixel.
std::array<int32_t, 2> thumbnail_preview_size(int64_t width, int64_t height, int64_t columns, int64_t rows,
                                              int32_t side) {
    side = std::max(side, 1);
    if (width <= 0 || height <= 0 || columns <= 0 || rows <= 0) return {side, side};
    const double a = (double(width) / double(columns)) / (double(height) / double(rows));
    if (!std::isfinite(a) || a <= 0) return {side, side};
    if (a < 1) return {std::max(1, int32_t(a * side)), side};
    if (a > 1) return {side, std::max(1, int32_t(side / a))};
    return {side, side};
}

// Picks the cell to show at a time, counting along each row first. With 4 columns, 2 rows, 8
// frames, 10 frames per second and time 1.35, frame 13 wraps to 5, which is column 1, row 1, so
// the corners are (0.25, 0.5) and (0.5, 1).
std::array<std::array<double, 2>, 2> thumbnail_frame_uv(const Project_Thumbnail& t, double time) {
    const int64_t columns = std::clamp<int64_t>(t.columns, 1, max_thumbnail_grid);
    const int64_t rows = std::clamp<int64_t>(t.rows, 1, max_thumbnail_grid);
    const int64_t n = std::min(t.frame_count, columns * rows);
    // Fewer than two frames means the whole picture, whatever the grid. It also keeps a zero or
    // negative count out of the remainder below.
    if (n < 2) return {{{0, 0}, {1, 1}}};
    const double frames = std::floor(time * t.frame_rate);
    // The remainder is taken before the conversion, so a huge time cannot overflow the integer.
    // Negative times count by their size, and a time or rate that is not finite shows frame 0.
    const int64_t f = std::isfinite(frames) ? int64_t(std::fmod(std::fabs(frames), double(n))) : 0;
    const double c = double(f % columns), r = double(f / columns);
    const double du = 1.0 / double(columns), dv = 1.0 / double(rows);
    return {{{c * du, r * dv}, {c * du + du, r * dv + dv}}};
}

std::array<int64_t, 2> thumbnail_grid_of(const nodes::Node_Render& node) {
    const auto grid = [](double v) {
        // NaN would pass through the clamp, and converting it to an integer is undefined, so
        // values that are not finite become 1. Others lose their fraction first: 3.9 gives 3 and
        // 0.5 gives 1.
        if (!std::isfinite(v)) return int64_t(1);
        return int64_t(std::clamp(std::trunc(v), 1.0, double(max_thumbnail_grid)));
    };
    return {grid(node.sizes.flipbook_col_row[0].value), grid(node.sizes.flipbook_col_row[1].value)};
}

// Only starts the read; poll_thumbnail_decode takes the result later. The grid is fixed now, from
// the first render node in whatever export mode, so edits made to that node during the read do not
// affect the import.
void import_thumbnail_file(const Project_Settings_View& view, std::string_view path) {
    Thumbnail_Section_State& state = view.state.thumbnail;
    Project* project = view.project;
    if (!project) return;
    std::array<int64_t, 2> grid{1, 1};
    if (project->graph) {
        const std::vector<nodes::Node_Render*> renders = graph::get_nodes_of_type<nodes::Node_Render>(*project->graph);
        if (!renders.empty()) grid = thumbnail_grid_of(*renders.front());
    }
    // There is one slot, so a running preview decode or an earlier import is given up, and the
    // last import asked for wins.
    forget_decode(view, state);
    state.decoding = qam::read_file(view.assets, path, "", 0);
    if (!state.decoding) {
        import_failed(view, state, path, "it could not be requested");
        return;
    }
    // This is set only once there is a read to wait for. The failure path above leaves it false,
    // which lets the preview load again.
    state.importing = true;
    state.import_path = std::string(path);
    state.import_project = project;
    state.import_grid = grid;
}

void clear_thumbnail_on_answer(Editor_Operations& ops, int64_t button) {
    // Button 0 is "Clear", the first in the list given to show_dialog. The project is checked here
    // because it may be gone by the time of the answer.
    if (button != 0 || !ops.project()) return;
    set_project_thumbnail(*ops.project(), std::nullopt);
}

void ui_project_settings_thumbnail(Context& ctx, const Project_Settings_View& view) {
    Thumbnail_Section_State& state = view.state.thumbnail;
    Project* project = view.project;
    if (!project) return;
    // This runs before anything is read from the state or the thumbnail: it may finish an import,
    // which replaces the thumbnail and would leave an earlier pointer stale.
    update_preview(ctx, view, state);
    Project_Thumbnail* t = project->thumbnail ? &*project->thumbnail : nullptr;
    const bool ready = t && state.ready;

    push_color(ctx, Color_Id::Background, ctx.style.color(Color_Id::Background3));
    begin_panel(ctx, "#thumbnail_settings", 0);
    pop_color(ctx);
    // The names take the rest of the row, at least their least width.
    const Unit widths[] = {
        Unit(0), Unit(-beside_names_width(ctx, unit_to_i32(ctx, Unit(260)), ctx.style.size(Size_Id::Spacing_X)))};
    const Unit heights[] = {Unit(Size_Id::Height)};
    layout(ctx, widths, heights, true);

    // Preview.
    label_dotted(ctx, "Preview");
    {
        const Rect cell = layout_next(ctx, true);
        push_layout(ctx, cell);
        const int32_t side = unit_to_i32(ctx, Unit(128));
        const std::array<int32_t, 2> size =
            t ? thumbnail_preview_size(state.width, state.height, t->columns, t->rows, side)
              : std::array<int32_t, 2>{side, side};
        const Unit w[] = {Unit(-size[0])};
        const Unit h[] = {Unit(-size[1])};
        layout(ctx, w, h, true);
        const Rect image = layout_next(ctx, true);
        if (ready) {
            qui_renderer::Texture_Id id = 0;
            const qui_renderer::Renderer& r = ctx.renderer;
            Preview_Texture& preview = preview_texture(ctx);
            // If the renderer gives no id for the texture, only the image is left out; the button
            // to clear the thumbnail is still drawn.
            if (preview.texture && r.backend && r.backend->texture_reference(r.ctx, preview.texture, &id)) {
                const auto uv = thumbnail_frame_uv(*t, ctx.current_time);
                push_clip_rect(ctx, image, true, SQUARE);
                draw_rect_textured(ctx, image, id, {255, 255, 255, 255}, uv[0], uv[1]);
                pop_clip(ctx);
            }
            const int32_t icon = unit_to_i32(ctx, Unit(16));
            // The button gets its own rectangle just right of the image, because the layout here
            // has a single column exactly as wide as the picture.
            layout_push_next(ctx, {image.x + image.w + ctx.style.size(Size_Id::Spacing_X), image.y, icon, icon});
            if (button_icon(ctx, "#clear_thumbnail", "delete") & SUBMITTED)
                view.ops.show_dialog("Clear Thumbnail", "Clear Thumbnail",
                                     "Are you sure you want to clear the thumbnail?", "popup_warning",
                                     {"Clear", "Dismiss"}, clear_thumbnail_on_answer, 1);
            // The last id is that of the delete button only as long as no other widget is drawn in
            // between.
            if (ctx.hover_id == ctx.last_id) tooltip_text(ctx, "Clear Thumbnail", {}, true);
        } else {
            layout_push_next(ctx, image);
            button_dim(ctx, "No Thumbnail", DISABLED);
        }
        layout_end_column(ctx);
    }
    layout(ctx, widths, heights, true);

    if (t) {
        // Skips the label column, so the note stands under the preview.
        layout_next(ctx, true);
        text(ctx, "Note: The project needs to be saved to commit the current thumbnail.");
        layout(ctx, widths, heights, true);
    }

    label_dotted(ctx, "Capture");
    ui_capture_row(ctx, view, *project);
    layout(ctx, widths, heights, true);

    label_dotted(ctx, "Import File");
    // The button must stay the first operand: it is drawn by being evaluated, and the dialog is
    // asked about only after a click.
    if ((button(ctx, "Import") & SUBMITTED) && view.ops.file_dialog_ready()) {
        const std::array<qio::File_Filter, 1> filters{{{"PNG Files", {"png"}}}};
        if (std::optional<std::string> path = qio::open_file_dialog(view.files, "Open Thumbnail",
                                                                    project_folder(project->path), "", filters))
            import_thumbnail_file(view, *path);
    }
    // What follows refers to the thumbnail after an import of this frame.
    t = project->thumbnail ? &*project->thumbnail : nullptr;

    // The boxes show the stored counts as they are and hold only what is
    // typed to their ranges: looking at the page never changes the project.
    const auto count_box = [&](std::string_view label, int64_t& field, int64_t max, std::string_view suffix) {
        // The box edits a copy and does not clamp it. A stored 0 is shown as 0 and stays, while
        // typing 500 where the limit is 12 stores 12.
        int64_t typed = field;
        const Widget_Result r = integer_box<int64_t>(ctx, label, typed, 1, max, suffix, NO_MIN_CLAMP | NO_MAX_CLAMP);
        if (r & CHANGED) field = std::clamp<int64_t>(typed, 1, max);
        return r;
    };
    if (t && state.ready) {
        label_dotted(ctx, "Columns / Rows");
        begin_hgroup(ctx, 2);
        const Widget_Result c = count_box("Columns", t->columns, max_thumbnail_grid, "columns");
        const Widget_Result r = count_box("Rows", t->rows, max_thumbnail_grid, "rows");
        end_group(ctx);
        // A changed grid resets the frame count to all its cells, replacing a smaller count typed
        // before: going from 4 x 2 to 5 x 2 gives 10.
        if ((c | r) & CHANGED) t->frame_count = t->columns * t->rows;
    }
    if (t) {
        // The counts are clamped as in thumbnail_frame_uv, so the limit offered here matches the
        // cells the preview can play. A single cell has nothing to animate, and the boxes below
        // are left out.
        const int64_t cells = std::clamp<int64_t>(t->columns, 1, max_thumbnail_grid) *
                              std::clamp<int64_t>(t->rows, 1, max_thumbnail_grid);
        if (cells >= 2) {
            label_dotted(ctx, "Frame Count");
            const Rect cell = layout_next(ctx, true);
            push_layout(ctx, cell);
            push_size(ctx, Size_Id::Spacing_X, Unit(0));
            const Unit parts[] = {Unit(0), Unit(80)};
            layout(ctx, parts, heights, true);
            count_box("Frame Count", t->frame_count, cells, "frames");
            const std::string max_text = fmt::format("(max: {})", cells);
            draw_widget_text_color(ctx, layout_next(ctx, true), max_text, ctx.style.color(Color_Id::Dimmer),
                                   Font_Id::Font, 0);
            pop_size(ctx);
            layout_end_column(ctx);

            label_dotted(ctx, "Frame Rate");
            // Like the count boxes, this writes straight into the project's thumbnail. The preview
            // follows on the next draw without a new decode, as the rate is read anew each time.
            slider(ctx, "Frame Rate", t->frame_rate, "fps", 1, 60, 1, "%.0f");
        }
    }
    end_panel(ctx, 0);
}

}  // namespace pyrelith
