#pragma once
// Gizmo sizing and hover. Gizmos keep a constant size on screen
// (apply_manip_scale), and the part under the mouse lights up and is what a
// following press grabs (get_manip_hoverinfo, run each frame before any
// press or drag is handled). Both drop a frame whose camera or viewport
// cannot give a finite, non-zero size: they then write nothing and return
// false, so no NaN reaches the gizmo records.

#include "overlay/overlay_context.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace qui {
struct Io;
}

namespace overlay {

// Sets `scale` of every generic, then every node-specific manipulator: the
// world length of one gizmo unit for the viewport size and the UI scale
// `factor`.
bool apply_manip_scale(Overlay_Context& ctx, std::array<int32_t, 2> viewport_size, double factor);

// The hover pass of the generic manipulators for the current gizmo mode:
// writes `parts`, `center`, `hovered`, `snap`, `show_whole` (rotate mode),
// the handle switch of two-handle gizmos (move mode) and `hover_any`. The
// viewport position is its top-left corner in window pixels.
bool get_manip_hoverinfo(Overlay_Context& ctx, const qui::Io& io, std::array<int32_t, 2> viewport_position,
                         std::array<int32_t, 2> viewport_size);

// Whether the camera and the viewport can give finite mouse rays and
// projections: a non-empty viewport, finite camera vectors and matrix, a
// positive field of view or orthographic width.
bool camera_usable(const Overlay_Context& ctx, std::array<int32_t, 2> viewport_size);

// The mouse in viewport pixels, origin at the bottom-left.
std::array<double, 2> viewport_mouse(const qui::Io& io, std::array<int32_t, 2> viewport_position,
                                     std::array<int32_t, 2> viewport_size);
bool mouse_in_viewport(std::array<double, 2> rel, std::array<int32_t, 2> viewport_size);
// Normalised device coordinates of a viewport point, after the context's
// orthographic multiplier.
std::array<double, 2> mouse_ndc(const Overlay_Context& ctx, std::array<double, 2> rel,
                                std::array<int32_t, 2> viewport_size);

struct Mouse_Ray {
    Vec3d origin{}, direction{};
};
// The ray through ndc: from the camera with the horizontal field of view, or
// along the camera's forward vector from the camera plane when orthographic.
Mouse_Ray mouse_ray(const Overlay_Context& ctx, std::array<double, 2> ndc, std::array<int32_t, 2> viewport_size);
// A world point in viewport pixels (origin bottom-left).
std::array<double, 2> project_to_viewport(const Overlay_Context& ctx, const Vec3d& p,
                                          std::array<int32_t, 2> viewport_size);

// What the arrow and plane-handle tests found; distances are the largest
// finite double when missed.
struct Arrow_Hit {
    std::array<double, 3> t{};
    std::array<bool, 3> hit{};
    double t_min = 0;
};
struct Corner_Hit {
    double t = 0;
    bool any = false;
    bool xy = false, yz = false, xz = false;
};
// The parts X, Y, Z the two tests select: the nearest arrow (X before Y
// before Z on equal distances) unless a plane handle is as near or nearer;
// a plane handle as two axes (XY before YZ before XZ). None when neither was
// hit and the distance fallback decides.
std::optional<std::array<bool, 3>> pick_hit_parts(const Arrow_Hit& a, const Corner_Hit& c);

}  // namespace overlay
