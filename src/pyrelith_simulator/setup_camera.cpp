/*
 * Turns a camera node into the camera fields, the ray-march uniforms and the combined projection,
 * view and model matrix. do_viewport_camera_setup first derives the aspects and image sizes, then
 * calls do_camera_setup, which reads those aspects back from the shared Simulation_Context. Voxel
 * size, voxel counts and grid origin must already be in that context, and the voxel size must not
 * be zero. Camera position, clip planes and view matrix are in voxels; the model matrix brings
 * scene units into the same space.
 */
#include "pyrelith_simulator/setup_camera.hpp"

#include "graph/context.hpp"
#include "qts/log.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

namespace {

using Mat4 = f32x4x4;  // column-major: m[c * 4 + r]

// The column comes before the row, so at(m, 3, 0) is element 12, the x translation. Both indices
// must lie in 0 to 3, as nothing checks them.
float& at(Mat4& m, int c, int r) { return m[static_cast<size_t>(c * 4 + r)]; }
float at(const Mat4& m, int c, int r) { return m[static_cast<size_t>(c * 4 + r)]; }

// Computes a times b for column vectors, so b acts on a point first and a second.
Mat4 multiply(const Mat4& a, const Mat4& b) {
    Mat4 out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += at(a, k, r) * at(b, c, k);
            at(out, c, r) = s;
        }
    return out;
}

f32x3 to_f32(const std::array<double, 3>& v) {
    return {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
}
float dot(const f32x3& a, const f32x3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

void do_camera_setup(Context& ctx, const nodes::Node_Camera& camera, std::array<float, 2> image_size,
                     std::array<float, 2> pixel_offset) {
    Simulation_Context& sim = ctx.sim_ctx;
    const float v = sim.voxel_size;
    const f32x3 n{static_cast<float>(sim.num_voxels[0]), static_cast<float>(sim.num_voxels[1]),
                  static_cast<float>(sim.num_voxels[2])};
    const f32x3& z = sim.zero_position_in_units;

    sim.cam_fov = static_cast<float>(camera.field_of_view);
    sim.cam_f = to_f32(camera.forward);
    sim.cam_r = to_f32(camera.right);
    sim.cam_u = to_f32(camera.up);
    const f32x3 position = to_f32(camera.position);
    // Converts scene units to voxels with the shift the model matrix uses, so camera and geometry
    // stay aligned. With 128 voxels of size 0.5 the half extent is 32: a camera at 0 lands at 0
    // when the origin is centred (z = 32) and at -64 when it is at the minimum (z = 0).
    for (int a = 0; a < 3; ++a) sim.cam_pos[a] = (position[a] - n[a] * v / 2 + z[a]) / v;
    sim.use_orthographic = camera.projection == nodes::Camera_Projection::Orthographic;
    sim.orthographic_width = static_cast<float>(camera.orthographic_width);

    // Half extents of the image plane at distance 1; the wider of camera and
    // viewport decides which extent is kept.
    const float t = sim.use_orthographic ? 1.0f : std::tan(sim.cam_fov * 0.0174532924f / 2);
    const float ac = sim.cam_aspect;
    const float av = sim.viewport_aspect;
    // Both branches keep width over height equal to the viewport aspect. With t = 1, a camera of
    // aspect 2 in a square viewport gives {1, 1}, and a square camera in a viewport of aspect 2
    // gives {2, 1}.
    const std::array<float, 2> extent = ac > av ? std::array<float, 2>{t, t / av}
                                                : std::array<float, 2>{t * av / ac, t / ac};

    Uniforms_Raymarch& u = sim.uniforms_raymarch;
    u.cam_f = sim.cam_f;
    for (int a = 0; a < 3; ++a) {
        // Only the uniforms get the scaled axes; sim.cam_r and sim.cam_u stay unscaled because the
        // view matrix below is built from them.
        u.cam_r[a] = sim.cam_r[a] * extent[0];
        u.cam_u[a] = sim.cam_u[a] * extent[1];
    }
    u.cam_pos = sim.cam_pos;
    u.use_orthographic = sim.use_orthographic;
    u.orthographic_width = sim.orthographic_width;

    // Clip planes in voxels, in order, with the near plane kept off zero.
    const float p0 = static_cast<float>(camera.near_plane) / v;
    const float p1 = static_cast<float>(camera.far_plane) / v;
    // Swapped planes are put in order rather than rejected.
    const float n0 = std::min(p0, p1);
    const float f0 = std::max(p0, p1);
    // Keeps at least 0.001 voxel between the planes, because the projection divides by far - near.
    const float f1 = std::max(f0, n0 + 0.001f);
    const float near = std::max(0.001f, n0);
    // When near is raised to 0.001, far moves by the same amount and the depth range keeps its
    // length. With both planes at 0, f1 is 0.001, near is 0.001 and far is 0.002.
    const float far = n0 < 0.001f ? f1 + 0.001f - n0 : f1;

    Mat4 projection{};
    if (!sim.use_orthographic) {
        // The render target's size; before it exists, the image itself.
        const Texture_Swap_Chain& opaque = ctx.textures[static_cast<size_t>(Texture_Name::Render_Opaque)];
        std::array<float, 2> r{static_cast<float>(opaque.size[0]), static_cast<float>(opaque.size[1])};
        if (r[0] <= 0 || r[1] <= 0) r = image_size;
        std::array<float, 2> lo{}, hi{};
        // Finds the frustum edges on the plane at distance 1 for the whole render target, which
        // may be larger than the image. With an offset of 0.5, an image 960 wide in a target 1920
        // wide gives -1 and 3 times the extent, so the image fills the first half of the target.
        for (int a = 0; a < 2; ++a) {
            lo[a] = (2 * (pixel_offset[a] - 0.5f) / image_size[a] - 1) * extent[a];
            hi[a] = (2 * (pixel_offset[a] - 0.5f + r[a]) / image_size[a] - 1) * extent[a];
        }
        // An off-centre perspective matrix with depth from -1 at near to 1 at far. The usual
        // factor near is absent from the x and y scales because the edges were measured at
        // distance 1, not on the near plane.
        at(projection, 0, 0) = 2 / (hi[0] - lo[0]);
        at(projection, 1, 1) = 2 / (hi[1] - lo[1]);
        at(projection, 2, 0) = (hi[0] + lo[0]) / (hi[0] - lo[0]);
        at(projection, 2, 1) = (hi[1] + lo[1]) / (hi[1] - lo[1]);
        at(projection, 2, 2) = -(near + far) / (far - near);
        at(projection, 2, 3) = -1;
        at(projection, 3, 2) = -2 * far * near / (far - near);
    } else {
        const auto width = static_cast<int64_t>(camera.display_resolution.width.value);
        const auto height = static_cast<int64_t>(camera.display_resolution.height.value);
        const auto sx = static_cast<int64_t>(image_size[0]);
        const auto sy = static_cast<int64_t>(image_size[1]);
        const double d = height != 0 ? static_cast<double>(width) / static_cast<double>(height) : 0.0;
        const double s = sy != 0 ? static_cast<double>(sx) / static_cast<double>(sy) : 0.0;
        // Width in pixels that the display shape covers inside the image. A square display in a
        // 1600 by 900 image covers 900 pixels, so w below grows by 1600 / 900 to fill the rest.
        int64_t e = d > s ? sx : static_cast<int64_t>(d * static_cast<double>(sy));
        // A display height of 0 leaves d and e at 0; falling back to the image width avoids a
        // division by zero below.
        if (e <= 0) e = std::max<int64_t>(sx, 1);
        const float w = sim.orthographic_width * image_size[0] / static_cast<float>(e);
        const float h = w / av;
        at(projection, 0, 0) = 1 / w;
        at(projection, 1, 1) = 1 / h;
        // Orthographic depth grows linearly by 0.001 per voxel in front of the camera and does not
        // use the clip planes.
        at(projection, 2, 2) = -0.001f;
        at(projection, 3, 3) = 1;
    }

    const f32x3& p = sim.cam_pos;
    Mat4 view{};
    // The rows are right, up and backward, so the camera looks along negative z. This is a pure
    // rotation only if the node's three axes are unit length and perpendicular.
    for (int c = 0; c < 3; ++c) {
        at(view, c, 0) = sim.cam_r[c];
        at(view, c, 1) = sim.cam_u[c];
        at(view, c, 2) = -sim.cam_f[c];
    }
    // The translation is the rotated, negated camera position; the forward row is already negated,
    // hence the plus sign in its term.
    at(view, 3, 0) = -dot(sim.cam_r, p);
    at(view, 3, 1) = -dot(sim.cam_u, p);
    at(view, 3, 2) = dot(sim.cam_f, p);
    at(view, 3, 3) = 1;

    Mat4 model{};
    for (int a = 0; a < 3; ++a) {
        at(model, a, a) = 1 / v;
        at(model, 3, a) = (z[a] - n[a] * v / 2) / v;
    }
    at(model, 3, 3) = 1;
    sim.model_mat = model;
    // Read from right to left: scene units to voxels, voxels to camera space, camera space to clip
    // space.
    sim.pvm_mat = multiply(multiply(projection, view), model);
}

// Returns a reference to a node of the graph or to the default, so it is valid only as long as
// that object lives. An id that matches no node gives the default without a log message.
const nodes::Node_Camera& select_viewport_camera(const graph::Graph_Context& graph, uint64_t camera_id,
                                                 const nodes::Node_Camera& default_camera) {
    for (const graph::Node* node : graph.nodes) {
        if (!node || node->id != camera_id) continue;
        if (const auto* camera = graph::node_cast<nodes::Node_Camera>(node)) return *camera;
        qts::log_warn("The current camera id {:#x} names a node that is not a camera; using the default camera",
                      camera_id);
        break;
    }
    return default_camera;
}

void do_viewport_camera_setup(Context& ctx, const nodes::Node_Camera& camera, bool is_default_camera,
                              std::array<int32_t, 2> viewport, std::array<int32_t, 2> overlay, Draw_Mode mode) {
    Simulation_Context& sim = ctx.sim_ctx;
    // The lower limit of 4 also keeps the aspect finite when the viewport has collapsed to zero
    // height.
    const int64_t w = std::max(viewport[0], 4);
    const int64_t h = std::max(viewport[1], 4);
    sim.viewport_aspect = static_cast<float>(w) / static_cast<float>(h);
    const double display_w = camera.display_resolution.width.value;
    const double display_h = camera.display_resolution.height.value;
    // A camera without a usable display resolution takes the viewport's shape.
    sim.cam_aspect = !is_default_camera && display_w > 0 && display_h > 0 ? static_cast<float>(display_w / display_h)
                                                                          : sim.viewport_aspect;
    // Each axis is capped separately, while viewport_aspect keeps the uncapped shape.
    sim.render_size = {std::min<int64_t>(w, 1920), std::min<int64_t>(h, 1080)};
    if (mode == Draw_Mode::Preview) {
        sim.render_size[0] = std::min(sim.render_size[0], static_cast<int64_t>(display_w));
        sim.render_size[1] = std::min(sim.render_size[1], static_cast<int64_t>(display_h));
        // A display resolution below 1 would give an empty image, and do_camera_setup divides by
        // the image size.
        sim.render_size[0] = std::max<int64_t>(sim.render_size[0], 1);
        sim.render_size[1] = std::max<int64_t>(sim.render_size[1], 1);
        sim.output_size = {std::min<int64_t>(sim.render_size[0], overlay[0]),
                           std::min<int64_t>(sim.render_size[1], overlay[1])};
    } else {
        // The output is not held to the render size here: a 2560 by 1440 viewport renders at 1920
        // by 1080 but may be output at its full size if the overlay is that large.
        sim.output_size = {std::min<int64_t>(w, overlay[0]), std::min<int64_t>(h, overlay[1])};
    }
    // An offset of 0.5 cancels the 0.5 subtracted in the projection, so the image is not shifted.
    do_camera_setup(ctx, camera,
                    {static_cast<float>(sim.render_size[0]), static_cast<float>(sim.render_size[1])}, {0.5f, 0.5f});
}

}  // namespace pyrelith_simulator
