#pragma once
// The Thumbnail page of the Project Settings window: the project's
// thumbnail (the picture the home screen shows for the file) as a preview
// that plays its flipbook, a capture from a Render node through the export
// pipeline, a PNG import, clearing, and the flipbook grid (columns, rows,
// frame count, frame rate).
//
// Pictures are decoded by the asset library on a worker; the page polls and
// shows "No Thumbnail" until the pixels are there. The preview texture is a
// toolkit state object with a finaliser, freed when the UI is torn down.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qam {
struct Image;
struct Resource;
}  // namespace qam
namespace qui {
struct Context;
}
namespace nodes {
struct Node_Render;
}

namespace pyrelith {

struct Project;
struct Project_Thumbnail;
struct Project_Settings_View;
class Editor_Operations;

// The decoding behind the preview, kept between frames (the window's state,
// `Project_Settings_View::state.thumbnail`, which the functions below use).
struct Thumbnail_Section_State {
    // What the decoded pixels belong to: the project, its thumbnail's new
    // pixels and stored bytes. Anything else starts over.
    const Project* key_project = nullptr;
    const void* key_image = nullptr;
    const uint8_t* key_bytes = nullptr;
    size_t key_size = 0;
    // A decode in flight (stored bytes through "mem://", or an imported file).
    qam::Resource* decoding = nullptr;
    std::string decoding_path;  // the "mem://" file of stored bytes, removed after the decode
    // The decode is an import of `import_path`: once it has decoded, its
    // pixels become the thumbnail's own (so the next save stores them), with
    // the grid chosen when it started; until then, and when it fails, the
    // project keeps the thumbnail it has.
    bool importing = false;
    std::string import_path;
    const Project* import_project = nullptr;
    std::array<int64_t, 2> import_grid{1, 1};
    // Pixels waiting for the texture, and the size of the shown picture.
    std::shared_ptr<qam::Image> pixels;
    int64_t width = 0, height = 0;
    bool ready = false;  // the texture holds the picture
};

// The preview cell of a `width` x `height` picture holding a grid of
// `columns` x `rows` frames, for a cell of `side` pixels: one frame's
// aspect a = (width / columns) / (height / rows) in floating point; a < 1
// gives int(a x side) x side, a > 1 side x int(side / a), else side x side;
// each side at least 1. A picture or grid without extent is shown square.
std::array<int32_t, 2> thumbnail_preview_size(int64_t width, int64_t height, int64_t columns, int64_t rows,
                                              int32_t side);

// The texture coordinates of the frame shown at `time` seconds: frame
// trunc(time x frame_rate) mod n, n = min(frame_count, columns x rows),
// counted row by row; the whole picture when n < 2.
std::array<std::array<double, 2>, 2> thumbnail_frame_uv(const Project_Thumbnail& thumbnail, double time);

// A Render node's flipbook grid (columns, rows), each truncated and
// clamped to 1..256.
std::array<int64_t, 2> thumbnail_grid_of(const nodes::Node_Render& node);

// Takes a finished decode: an imported picture becomes the project's
// thumbnail with its own pixels (so a save stores it) and waits for the
// preview's texture; an import that did not decode to an 8-bit picture
// leaves the thumbnail as it was and says why ("Thumbnail Import Error").
// Called every frame, whichever page shows, so an import finishes even while
// the window is closed.
void poll_thumbnail_decode(const Project_Settings_View& view);

// The page's body in the next layout cell.
void ui_project_settings_thumbnail(qui::Context& ctx, const Project_Settings_View& view);

// Starts making the picture at `path` the project's thumbnail (decoded in
// the background, taken by `poll_thumbnail_decode`). The first enabled,
// switched-on Render node gives the grid; without one it is 1 x 1 with one
// frame.
void import_thumbnail_file(const Project_Settings_View& view, std::string_view path);

// Answer of the "Clear Thumbnail" dialog: 0 ("Clear") removes the project's
// thumbnail.
void clear_thumbnail_on_answer(Editor_Operations& ops, int64_t button);

}  // namespace pyrelith
