#pragma once
// Backplates: a photograph or image sequence composited under the render.
// The camera node names the file; a numbered file name starts a sequence
// (plate_0010.png, plate_0011.png, ...).

#include "pyrelith_simulator/gpu/texture.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace nodes {
struct Node_Camera;
}
namespace qio {
struct Context;
}

namespace pyrelith_simulator {

struct Context;

// The file name of frame `index` of the sequence that `filename` starts; the
// same name when it does not end in digits before its extension or has no
// extension.
std::string backplate_filepath(std::string_view filename, int64_t index);

// How many frames of the sequence exist on disk (1 for a mounted "://" path,
// 0 when the first is missing).
int64_t backplate_file_count(qio::Context* files, std::string_view filename);

// The set-up's per-frame copy of the camera's backplate settings; switching
// the backplate off forgets the loaded image and shrinks its texture.
void update_backplate(Context& ctx, const nodes::Node_Camera& camera, bool show_backplates, double time);

// The frames of the backplate's file or sequence on disk (0 when it is
// off). A backplate that is on while its file does not exist is reported
// once, until its name changes or the file appears.
int64_t backplate_frames(Context& ctx);

// Whether a render shows the backplate this frame: it is on, its file (the
// sequence's current one) exists and its image is in the backplate texture,
// read now when the frame's image changed. A file that cannot be loaded is
// reported once, with why, and not read again until the path changes; a
// render then draws its background as without a backplate. Asked before
// the background is drawn, by the viewport and the export alike.
bool backplate_ready(Context& ctx);

// Composites the backplate under the image in `target` when it is ready
// (`backplate_ready`, which loads it if need be).
void backplate_render(Context& ctx, Texture_Name target);
// Composites the image in the backplate texture under `target`: for a
// render that already asked `backplate_ready` this frame (which counts the
// sequence's files on disk), so as not to ask again.
void backplate_composite(Context& ctx, Texture_Name target);

}  // namespace pyrelith_simulator
