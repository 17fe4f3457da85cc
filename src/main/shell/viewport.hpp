#pragma once
// The viewport's GPU objects beside the simulator: the off-screen target the
// gizmo overlay is drawn and accumulated into (sized once for the largest
// display, so moving or resizing the window never reallocates it), the
// settings of the 3D-texture viewer, and the overlay context with its
// geometry uploaded once.

#include "pyrelith_simulator/gpu/texture.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "overlay/render/overlay_render.hpp"

namespace pyrelith {

struct App;

inline constexpr size_t viewer_texture_count = pyrelith_simulator::texture_name_count;
template <class T>
using Per_Texture = std::array<T, viewer_texture_count>;

struct Viewport_Render_State {
    uint32_t framebuffer = 0;
    uint32_t viewport_texture = 0;      // RGBA8, linear: the composited image the viewport panel draws
    uint32_t overlay_texture = 0;       // RGBA8
    uint32_t accumulation_texture = 0;  // RGBA8
    uint32_t depth_texture = 0;         // depth component
    std::array<int32_t, 2> size{};
    // The overlay's full-screen programs: the viewport composite (with the
    // volume viewer) and the accumulation of one overlay pass; and the empty
    // vertex array they draw with.
    overlay::Render_Program* display_program = nullptr;
    overlay::Render_Program* accumulation_program = nullptr;
    uint32_t vertex_array = 0;

    // ---- the 3D-texture viewer
    int64_t slice_direction = 0;
    double slice_position = 0.5;
    bool scale_to_fit = true;
    double display_scale = 100;
    bool show_boundary = true;
    bool floating = true;
    pyrelith_simulator::Texture_Name active_texture = pyrelith_simulator::Texture_Name::Velocity;
    Per_Texture<int64_t> viewer_offset{};
    Per_Texture<int64_t> viewer_mip{};
    std::array<int64_t, 3> read_voxel{-1, -1, -1};  // the picked texel (x, y, layer); none while negative
    std::array<float, 4> picked_value{};
    std::array<int32_t, 2> viewer_size{1, 1};  // the viewed image; only its aspect is used
    bool log_colors = false;
    bool follow_read_voxel = false;
    Per_Texture<double> color_range_min{};
    Per_Texture<double> color_range_max{};
    Per_Texture<double> color_scale{};
    Per_Texture<int64_t> swizzle_r{}, swizzle_g{}, swizzle_b{};
    bool show_clipped = false;
    bool show_nan = true;
    bool show_inf = true;
    std::array<double, 3> clipped_color{1, 1, 0};
    std::array<double, 3> nan_color{1, 0, 1};
    std::array<double, 3> inf_color{0, 1, 1};
    // Written by the Debug tab and the viewer's controls: the slice size of
    // each texture across the current axis, the "Active Texture" entry, and
    // the pointer in window pixels and over the image (0..1 from the top left).
    Per_Texture<int64_t> slice_width{}, slice_height{};
    int64_t texture_entry = 0;
    std::array<int64_t, 2> mouse_position{};
    std::array<double, 2> mouse_uv{};
};

// The per-axis maximum of the displays' current mode sizes, raised to at
// least 1920 x 1080 when wider than tall, else (also with no display) to at
// least 1080 x 1920.
std::array<int32_t, 2> viewport_target_size(std::span<const std::array<int32_t, 2>> display_sizes);
// The sizes of the connected displays' current modes, as SDL reports them.
std::vector<std::array<int32_t, 2>> display_mode_sizes();

// The viewer's defaults: range 0..1, scale 1, swizzle 0, 1, 2 for every
// texture, then Shadow, Collision0..4, Velocity, Divergence and Pressure
// their own.
void set_viewer_defaults(Viewport_Render_State& state);

// One of the overlay's two full-screen programs, built from its embedded
// texts (a failure stops the program).
overlay::Render_Program* create_fullscreen_program(overlay::Program_Id id);
// The overlay renderer's view of the viewport target: what the overlay's
// passes and the viewport composite (overlay::render_overlay_passes,
// overlay::render_viewport_texture) draw with.
overlay::Viewport_Renderer viewport_renderer(const Viewport_Render_State& state);

// The framebuffer and the viewport, overlay, accumulation and depth
// textures at `target_size`, and the two programs.
std::unique_ptr<Viewport_Render_State> create_viewport_target(std::array<int32_t, 2> target_size);
void destroy_viewport_target(Viewport_Render_State& state);

// The viewport's image of this frame: the simulator's final image (`image`,
// of which the lower-left `output_size` is used) with the accumulated overlay
// composited over it when `overlay` (the Scene tab), into the viewport texture.
void render_viewport_textures(Viewport_Render_State& state, uint32_t image, std::array<int32_t, 2> output_size,
                              bool overlay);
// One slice of `chain`'s current 3D texture for the texture viewer, into the
// viewport texture, and the picked texel read back into `picked_value`
// (skipped while no texel is picked).
void render_volume_viewer(Viewport_Render_State& state, const pyrelith_simulator::Texture_Swap_Chain& chain);
// The same on the application's simulator and viewport state.
void render_viewport_textures(App& app);
void render_volume_viewer(App& app);

// Creates `app.gpu.viewport_render_state` and `app.gpu.overlay` (the GL context must
// be current).
void create_viewport_objects(App& app, std::array<int32_t, 2> target_size);
// Deletes their GL objects and the records: the overlay first.
void destroy_viewport_objects(App& app);

}  // namespace pyrelith
