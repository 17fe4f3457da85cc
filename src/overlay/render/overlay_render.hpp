#pragma once
// Drawing the gizmo overlay: four jittered passes of the node-specific and
// generic gizmos, each added at a quarter weight into the accumulation
// texture, then the viewport image composited from the simulation image and
// the accumulated overlay.

#include "overlay/overlay_context.hpp"
#include "overlay/render/program.hpp"

#include <array>
#include <cstdint>

namespace overlay {

// The viewport image's rectangle in pixels; only its size matters here.
struct Viewport_Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The viewport's render record: the overlay target and its two full-screen
// programs, made once and never resized.
struct Viewport_Renderer {
    uint32_t framebuffer = 0;
    Render_Texture overlay_texture;  // one pass, then the composited viewport image
    Render_Texture accum_texture;    // premultiplied mean of the four passes
    Render_Texture depth_texture;
    Render_Program* composite_program = nullptr;
    Render_Program* accum_program = nullptr;
    // The attribute-less vertex array of the full-screen triangles: a core
    // context draws nothing without one bound.
    uint32_t vertex_array = 0;
};
Viewport_Renderer viewport_renderer_create(std::array<int32_t, 2> size, const Program_Options& options);
void viewport_renderer_destroy(Viewport_Renderer& r);

// One pass into `overlay_texture` and `depth_texture`: node-specific gizmos,
// then (unless the gizmo mode hides it) the generic gizmo over them.
void render_overlay(Viewport_Renderer& target, Overlay_Context* ctx, const Viewport_Rect& rect, double style_scale,
                    uint32_t pass);
// Adds a quarter of `overlay_texture` to `accum_texture` (cleared first
// when `clear`).
void overlay_accum(Viewport_Renderer& target, int32_t width, int32_t height, bool clear);
// The four passes with their accumulation, as the frame runs them.
void render_overlay_passes(Viewport_Renderer& target, Overlay_Context* ctx, const Viewport_Rect& rect,
                           double style_scale);
// The viewport image into `overlay_texture`: `image` (the simulator's final
// texture) with the accumulated overlay over it when `with_overlay`.
void render_viewport_texture(Viewport_Renderer& target, uint32_t image, std::array<int32_t, 2> output_size,
                             bool with_overlay);

// The gizmo drawings of one pass, into the bound target (buffers and vertex
// array bound by the caller).
void render_manip(Overlay_Context& ctx, const Viewport_Rect& rect, uint32_t pass);
void render_manip_specific(Overlay_Context& ctx, const Viewport_Rect& rect, uint32_t pass);

}  // namespace overlay
