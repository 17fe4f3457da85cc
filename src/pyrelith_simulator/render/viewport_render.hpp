#pragma once
// The render half of the frame: keeps the 2-D targets at the viewport's size
// and draws by draw mode: the full viewport image, the preview of the Render
// node's capture, or the lighting alone (debug).

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/render/render_status.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace pyrelith_simulator {

// "Simulator: Render": resizes the targets and renders by mode. `Render_Final`
// keeps its previous image when nothing is drawn.
Render_Status do_render(Context& ctx, Draw_Mode mode);

// The viewport image into `Render_Final`.
Render_Status render_viewport(Context& ctx);
// The Render node's capture into `Render_Final`.
Render_Status render_preview(Context& ctx);
// "Render: Viewport Pre Raymarch": per-pixel distances to the first and last
// non-empty voxel into `Render_Accelerator`.
void do_preraymarch_volume(Context& ctx);

// ---- Render targets ----

// Sizes of the 2-D targets for a render of (w, h): the images (`Render`,
// `Render_Final`, `Render_Extra`) are at least 4 x 4, the accelerator a
// quarter of the render and at least 4 x 4, the opaque target and its depth
// buffer exactly (w, h).
struct Viewport_Target_Sizes {
    std::array<int32_t, 2> image;
    std::array<int32_t, 2> accelerator;
    std::array<int32_t, 2> opaque;
    bool operator==(const Viewport_Target_Sizes&) const = default;
};
Viewport_Target_Sizes viewport_target_sizes(int32_t w, int32_t h);

// Each reallocates only when the render size changed.
void resize_render_final_texture(Context& ctx);   // Render_Final, Render_Extra
void resize_render_opaque_texture(Context& ctx);  // Render_Opaque and the depth renderbuffer
void resize_image_textures(Context& ctx);         // Render, Render_Accelerator

// ---- Decisions of one viewport frame ----

// What stands behind the volume this frame.
struct Viewport_Background {
    bool backplate_shown = false;  // the backplate is drawn last, over nothing else of the background
    bool checkerboard = false;     // half the columns this frame
    bool no_backplate = true;      // the secondary post-process makes the image opaque
    bool clear_render = false;     // `Render` is cleared before anything is drawn into it
    bool sky_now = false;          // the sky is drawn into `Render`
    bool sky_deferred = false;     // the sky is drawn later, into `Render_Particles`
    bool ground_now = false;       // the ground is drawn into `Render`
    bool ground_done = true;       // false: drawn later, into `Render_Particles`
    bool operator==(const Viewport_Background&) const = default;
};
// `backplate_shown`: the backplate can be shown this frame (`backplate_ready`).
Viewport_Background viewport_background(bool backplate_shown, bool vp_checkerboard, bool has_skybox, bool has_ground,
                                        bool show_masking, bool soit);

// The particle occlusion data is refreshed on the frame the view changes and
// while the cooldown that change set lasts; between refreshes at Low quality
// the last result is reused.
struct Soit_Refresh {
    int64_t cooldown = 0;
    bool refresh = false;
    bool prepass = false;  // the occlusion pre-pass of the volume runs
};
inline constexpr int64_t soit_cooldown_frames = 10;
Soit_Refresh soit_refresh(int64_t cooldown, bool view_changed, SOIT_Quality quality);

// Whether the view changed since the previous soit frame: any byte of the
// camera matrix or the simulated time.
bool soit_view_changed(const f32x4x4& previous_pvm, double previous_time, const f32x4x4& pvm, double time);

// The shape display program for the viewport; nullopt when the stacks are
// too deep for any of them (the frame then ends unfinished).
std::optional<Program_Type> viewport_sdf_program(const Simulation_Context& sim);

// The viewport copies the final image past the shapes' anti-aliasing when
// that pass can find no edge and only copies: no shape shown and no model or
// vortex particle drawn (the shape image then holds none, the shape display
// writing every column), not in the SOIT sequence, and with an opaque result
// (the secondary pass drops the alpha whose magnitude the pass would keep).
bool viewport_copies_past_shape_antialiasing(const Simulation_Context& sim, bool soit, bool opaque_result);

}  // namespace pyrelith_simulator
