#pragma once
// The viewport's Export tab: plays back the image files a Render node's
// export wrote. This file owns the tab's state record (one per toolkit
// context, kept under "#export_preview_state"), the playback clock, the
// frame commands and the transport bar with its frame ruler; the frame
// loading is in export_frames, the menu bar, views, node choice and
// messages in export_views. Main thread only.

#include "pyrelith_simulator/gpu/texture.hpp"
#include "qui/context.hpp"

#include <cstdint>

namespace nodes {
struct Node_Render;
}
namespace qam {
struct Resource;
}

namespace pyrelith {

struct Viewport_View;

struct Export_Preview_State {
    int64_t frame;       // shown frame, counted from 0 over the export's frames
    double fps;          // 1..999
    double last_time;    // toolkit clock at the previous call; 0: none yet
    double time_to_next_frame;
    bool playing;
    bool resume_after_scrub;
    bool loop;
    bool skip_frames;
    pyrelith_simulator::Texture_Swap_Chain source_texture;   // the loaded layer
    pyrelith_simulator::Texture_Swap_Chain display_texture;  // what the tab draws
    int32_t channel_mask;  // R 1, G 2, B 4, A 8
    qam::Resource* request;  // the loaded file; null when nothing is loaded
    uint64_t cache_key;
    int64_t loaded_row;
    // The file of `cache_key` and `loaded_row` could not be read: it is not
    // read again (every frame, hiding the failure) until either changes.
    bool read_failed;
    // A read still on its worker: polled each frame, never waited for, so a
    // slow or hostile file cannot hold up the UI.
    qam::Resource* pending;
    uint64_t pending_key;
    int64_t pending_row;
    bool clock_reset;  // the next clock step counts no elapsed time
};

// The state under the current id stack, made with its defaults on first use.
Export_Preview_State* ui_export_preview_get_ctx(qui::Context& ctx);
// Drops the read requests and the textures; the playback settings stay.
void release_export_preview_state(Export_Preview_State& state);

// Draws the whole tab: `menu` is the strip of the section's menu bar, the
// rest fills the next layout cell.
void ui_export_preview(qui::Context& ctx, const Viewport_View& view, qui::Rect menu, Export_Preview_State& state);

// ---- its steps, exposed for tests

// Frames of the node's export: the sequence length, or columns x rows of
// the flipbook sizes the last export used.
int64_t export_frame_count(const nodes::Node_Render& node);

// One step of the playback clock at toolkit time `now` with N frames.
// Advances arithmetically: any number of frames costs the same, and with
// `skip_frames` off at most one frame moves per call.
void export_playback_step(Export_Preview_State& s, double now, int64_t count);

// The frame commands, in priority order; the first one performed acts.
void export_frame_commands(qui::Context& ctx, Export_Preview_State& s, int64_t count);

// Frame ruler geometry.
struct Export_Ruler {
    bool valid = false;     // an inner strip with room and at least two frames
    double step = 0;        // pixels per frame
    double density = 0;     // unscaled pixels per frame
    int64_t label_interval = 10;
};
Export_Ruler export_ruler(int32_t inner_width, double scale, int64_t count);
// Whether frame i gets a tick mark at the given density (labels aside).
bool export_ruler_tick(double density, int64_t i);
// The frame under the pointer while scrubbing; -1 when nothing can be
// scrubbed (no width or no frames).
int64_t export_scrub_frame(int32_t mouse_x, int32_t inner_x, int32_t inner_width, int64_t count);

}  // namespace pyrelith
