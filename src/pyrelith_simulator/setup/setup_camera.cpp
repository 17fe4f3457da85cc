/*
 * Brings the viewport camera and the current Render node into the form the simulator reads. For a
 * frame, the viewport set-up settles aspects and sizes, then hands over to the general camera
 * set-up, which writes the camera vectors, the ray-march block and the raster matrix. The
 * ray-march and raster paths share one voxel coordinate system centred on the grid, so a change to
 * one must be matched in the other. The two select functions look nodes up by id and fall back
 * when the id does not fit, and the Render node set-up copies settings into the capture data first
 * and derives the uniforms from there.
 */
#include "pyrelith_simulator/setup/setup_camera.hpp"

#include "graph/context.hpp"
#include "qts/log.hpp"

#include <algorithm>
#include <cmath>

namespace pyrelith_simulator {

namespace {

using Mat4 = f32x4x4;  // column-major: m[c * 4 + r]

float& at(Mat4& m, int c, int r) { return m[static_cast<size_t>(c * 4 + r)]; }
float at(const Mat4& m, int c, int r) { return m[static_cast<size_t>(c * 4 + r)]; }

// Applied to a column vector, the product a x b acts with `b` first and `a` second.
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

// Besides the two aspects, this needs voxel_size, num_voxels and zero_position_in_units in place,
// since positions and clip planes are divided by the voxel size. The ray-march block is filled
// from the simulation fields written just before it, so that order matters.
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
    // Moves the position into voxels: with 128 voxels of size 0.1 and a zero position of 0, a
    // camera at 6.4 lands on 0 and one at 0 lands on -64. The model matrix below uses the same
    // shift and scale.
    for (int a = 0; a < 3; ++a) sim.cam_pos[a] = (position[a] - n[a] * v / 2 + z[a]) / v;
    sim.use_orthographic = camera.projection == nodes::Camera_Projection::Orthographic;
    sim.orthographic_width = static_cast<float>(camera.orthographic_width);

    // Half extents of the image plane at distance 1; the wider of camera and
    // viewport decides which extent is kept.
    const float t = sim.use_orthographic ? 1.0f : std::tan(sim.cam_fov * 0.0174532924f / 2);
    const float ac = sim.cam_aspect;
    const float av = sim.viewport_aspect;
    // Either way width over height equals the viewport aspect. With t = 1, a camera aspect of 2 in
    // a viewport of 1 gives {1, 1}: the camera's width is kept and more height shows. Aspects 1
    // and 2 give {2, 1}: the height is kept and more width shows.
    const std::array<float, 2> extent = ac > av ? std::array<float, 2>{t, t / av}
                                                : std::array<float, 2>{t * av / ac, t / ac};

    Uniforms_Raymarch& u = sim.uniforms_raymarch;
    u.cam_f = sim.cam_f;
    for (int a = 0; a < 3; ++a) {
        // Only the ray-march copy carries the extents. sim.cam_r and sim.cam_u stay unscaled
        // because the view matrix below needs them as plain axes.
        u.cam_r[a] = sim.cam_r[a] * extent[0];
        u.cam_u[a] = sim.cam_u[a] * extent[1];
    }
    u.cam_pos = sim.cam_pos;
    u.use_orthographic = sim.use_orthographic;
    u.orthographic_width = sim.orthographic_width;

    // Clip planes in voxels, in order, with the near plane kept off zero.
    const float p0 = static_cast<float>(camera.near_plane) / v;
    const float p1 = static_cast<float>(camera.far_plane) / v;
    // Near and far may arrive swapped; taking minimum and maximum puts them in order.
    const float n0 = std::min(p0, p1);
    const float f0 = std::max(p0, p1);
    // Equal planes would make far - near zero, and the projection divides by it. Planes both at 5
    // become 5 and 5.001.
    const float f1 = std::max(f0, n0 + 0.001f);
    const float near = std::max(0.001f, n0);
    // When the near plane is lifted to 0.001, the far plane moves by the same amount, so the depth
    // range keeps its length: -0.5 and 10 become 0.001 and 10.501.
    const float far = n0 < 0.001f ? f1 + 0.001f - n0 : f1;

    Mat4 projection{};
    if (!sim.use_orthographic) {
        // The render target's size; before it exists, the image itself.
        const Texture_Swap_Chain& opaque = ctx.textures[static_cast<size_t>(Texture_Name::Render_Opaque)];
        std::array<float, 2> r{static_cast<float>(opaque.size[0]), static_cast<float>(opaque.size[1])};
        if (r[0] <= 0 || r[1] <= 0) r = image_size;
        std::array<float, 2> lo{}, hi{};
        // Maps the window's pixel edges onto the image plane at distance 1. An offset of 0.5 and a
        // window as large as the image give -extent to +extent; a window half as wide gives
        // -extent to 0, so the frustum covers just that part of the image.
        for (int a = 0; a < 2; ++a) {
            lo[a] = (2 * (pixel_offset[a] - 0.5f) / image_size[a] - 1) * extent[a];
            hi[a] = (2 * (pixel_offset[a] - 0.5f + r[a]) / image_size[a] - 1) * extent[a];
        }
        // An off-centre perspective matrix. The edges are measured at distance 1, so the near
        // distance does not appear in the x and y terms; for a symmetric window the two terms in
        // column 2 are zero. Depth -near maps to -1 and -far to 1.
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
        // `e` is the width in pixels that the camera's own frame takes up inside the image. For an
        // 800 x 400 image and a square display it is 400, so `w` becomes twice the orthographic
        // width: that width belongs to the camera frame, not to the whole image.
        int64_t e = d > s ? sx : static_cast<int64_t>(d * static_cast<double>(sy));
        // A display height of zero or a very narrow display gives 0 here; the image width, at
        // least 1, stands in so that the division below has a valid divisor.
        if (e <= 0) e = std::max<int64_t>(sx, 1);
        const float w = sim.orthographic_width * image_size[0] / static_cast<float>(e);
        const float h = w / av;
        at(projection, 0, 0) = 1 / w;
        at(projection, 1, 1) = 1 / h;
        // Depth is only scaled and flipped here. The clip planes worked out above have no effect
        // on the orthographic matrix.
        at(projection, 2, 2) = -0.001f;
        at(projection, 3, 3) = 1;
    }

    const f32x3& p = sim.cam_pos;
    Mat4 view{};
    // The rows of the rotation are right, up and minus forward, so the camera looks along negative
    // z. This inverts the camera's placement only while the three vectors are perpendicular and of
    // unit length.
    for (int c = 0; c < 3; ++c) {
        at(view, c, 0) = sim.cam_r[c];
        at(view, c, 1) = sim.cam_u[c];
        at(view, c, 2) = -sim.cam_f[c];
    }
    at(view, 3, 0) = -dot(sim.cam_r, p);
    at(view, 3, 1) = -dot(sim.cam_u, p);
    // The sign is opposite to the two lines above because this row holds the negated forward
    // vector.
    at(view, 3, 2) = dot(sim.cam_f, p);
    at(view, 3, 3) = 1;

    Mat4 model{};
    for (int a = 0; a < 3; ++a) {
        // Takes unit positions to the voxel coordinates used for sim.cam_pos. If the two formulas
        // drift apart, rasterized shapes no longer line up with the ray-marched volume.
        at(model, a, a) = 1 / v;
        at(model, 3, a) = (z[a] - n[a] * v / 2) / v;
    }
    at(model, 3, 3) = 1;
    sim.model_mat = model;
    // Points pass through model, then view, then projection.
    sim.pvm_mat = multiply(multiply(projection, view), model);
}

// The result refers either to a node owned by the graph or to `default_camera`, so it must not be
// kept longer than they live. The first node with the id settles the search.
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
    // The floor of 4 also keeps the aspect division away from zero for a collapsed viewport.
    const int64_t w = std::max(viewport[0], 4);
    const int64_t h = std::max(viewport[1], 4);
    sim.viewport_aspect = static_cast<float>(w) / static_cast<float>(h);
    const double display_w = camera.display_resolution.width.value;
    const double display_h = camera.display_resolution.height.value;
    // A camera without a usable display resolution takes the viewport's shape.
    sim.cam_aspect = !is_default_camera && display_w > 0 && display_h > 0 ? static_cast<float>(display_w / display_h)
                                                                          : sim.viewport_aspect;
    // Each side is capped on its own, so the render size can differ in shape from the viewport:
    // 3840 x 1080 renders at 1920 x 1080 while viewport_aspect stays 3.56.
    sim.render_size = {std::min<int64_t>(w, 1920), std::min<int64_t>(h, 1080)};
    if (mode == Draw_Mode::Preview) {
        sim.render_size[0] = std::min(sim.render_size[0], static_cast<int64_t>(display_w));
        sim.render_size[1] = std::min(sim.render_size[1], static_cast<int64_t>(display_h));
        // A display size below one pixel truncates to 0. The camera set-up divides by the image
        // size, so each side is raised to at least 1.
        sim.render_size[0] = std::max<int64_t>(sim.render_size[0], 1);
        sim.render_size[1] = std::max<int64_t>(sim.render_size[1], 1);
        sim.output_size = {std::min<int64_t>(sim.render_size[0], overlay[0]),
                           std::min<int64_t>(sim.render_size[1], overlay[1])};
    } else {
        // Outside the preview, the output follows the viewport size before the render cap, limited
        // only by the overlay target.
        sim.output_size = {std::min<int64_t>(w, overlay[0]), std::min<int64_t>(h, overlay[1])};
    }
    // Must come last: the call reads both aspects, and the render size set above becomes its image
    // size.
    do_camera_setup(ctx, camera,
                    {static_cast<float>(sim.render_size[0]), static_cast<float>(sim.render_size[1])}, {0.5f, 0.5f});
}

}  // namespace pyrelith_simulator

namespace pyrelith_simulator {

// Settings are stored as doubles and narrowed to float on the way. The capture data keeps
// percentages as entered; the uniforms at the end read those stored values, so the copies have to
// run first.
void do_render_node_setup(Simulation_Context& sim, const nodes::Node_Render& node) {
    const auto f = [](double v) { return static_cast<float>(v); };
    const nodes::Node_Render_Settings& r = node.render;
    Capture_Data& c = sim.capture_data;
    c.capture_type = node.preview_capture_type;
    c.blend_mode = r.common.blend_mode;
    c.invert_render_alpha = r.common.invert_render_alpha;
    c.invert_shapes_alpha = r.common.invert_shapes_alpha;
    c.shapes_rendering = r.common.shapes_rendering;
    c.shapes_masking = r.common.shapes_masking;
    c.volume_occludes_particles = r.common.volume_occludes_particles;
    c.particles_occlude_volume = r.common.particles_occlude_volume;
    c.volume_rendered = r.common.render_volume;
    c.particles_rendered = r.common.render_particles;

    c.outer_blur_radius = f(r.motion_vector.outer_blur_radius);
    c.inner_blur_radius = f(r.motion_vector.inner_blur_radius);
    c.temperature_range_min = f(r.temperature.temperature_range_min);
    c.temperature_range_max = f(r.temperature.temperature_range_max);
    c.smoke_range_min_pc = f(r.smoke.smoke_range_min_pc);
    c.smoke_range_max_pc = f(r.smoke.smoke_range_max_pc);
    c.flames_range_min_pc = f(r.flames.flames_range_min_pc);
    c.flames_range_max_pc = f(r.flames.flames_range_max_pc);
    c.normal_global_att_pc = f(r.normal.normal_global_att_pc);
    c.normal_density_boost = f(r.normal.normal_density_boost);
    c.normal_intensity = f(r.normal.normal_intensity);
    c.normal_normalize = r.normal.normal_normalize;
    c.derivative_normal_low = f(r.derivative_normal.derivative_normal_low);
    c.derivative_normal_med = f(r.derivative_normal.derivative_normal_med);
    c.derivative_normal_high = f(r.derivative_normal.derivative_normal_high);
    c.depth_min = f(r.depth.depth_min);
    c.depth_max = f(r.depth.depth_max);
    c.shapes_cast_shadows = r.shapes_shadow.shapes_cast_shadows;
    c.ground_receives_shadows = r.shapes_shadow.ground_receives_shadows;
    c.ground_receives_scattering = r.shapes_scattering.ground_receives_scattering;

    const nodes::Node_Render_Six_Point& s = r.six_point;
    c.six_points_per_direction_params = s.six_points_per_direction_params;
    c.six_points_global_att_pc = f(s.six_points_global_att_pc);
    c.six_points_global_att_pc_up = f(s.six_points_global_att_pc_up);
    c.six_points_global_att_pc_dn = f(s.six_points_global_att_pc_dn);
    c.six_points_global_att_pc_rg = f(s.six_points_global_att_pc_rg);
    c.six_points_global_att_pc_lt = f(s.six_points_global_att_pc_lt);
    c.six_points_global_att_pc_bk = f(s.six_points_global_att_pc_bk);
    c.six_points_global_att_pc_fr = f(s.six_points_global_att_pc_fr);
    c.six_points_world_space = s.six_points_world_space;
    c.six_points_black_background = s.six_points_black_background;
    c.six_points_density_boost = f(s.six_points_density_boost);
    c.six_points_exposure = f(s.six_points_exposure);
    c.six_points_gamma = f(s.six_points_gamma);
    c.six_points_blacks = f(s.six_points_blacks);
    c.six_points_whites = f(s.six_points_whites);

    // The ray-march reads fractions, and the derivative-normal percentages
    // as the reciprocals of their fractions.
    Uniforms_Raymarch& u = sim.uniforms_raymarch;
    u.depth_min = c.depth_min;
    u.depth_max = c.depth_max;
    u.temperature_range_min = c.temperature_range_min;
    u.temperature_range_max = c.temperature_range_max;
    u.smoke_range_min = c.smoke_range_min_pc * 0.01f;
    u.smoke_range_max = c.smoke_range_max_pc * 0.01f;
    u.flames_range_min = c.flames_range_min_pc * 0.01f;
    u.flames_range_max = c.flames_range_max_pc * 0.01f;
    // 25 percent becomes 1 / 0.25 = 4, so a smaller percentage gives a larger factor.
    u.derivative_normal_low = 1.0f / (c.derivative_normal_low * 0.01f);
    u.derivative_normal_med = 1.0f / (c.derivative_normal_med * 0.01f);
    u.derivative_normal_high = 1.0f / (c.derivative_normal_high * 0.01f);
}

// One walk over the graph tracks two candidates: the first Render node with the wanted id, and the
// latest usable Render node as the fallback. The walk goes on after a match, and the choice is
// made at the end.
const nodes::Node_Render* select_render_node(const graph::Graph_Context& graph, uint64_t render_id,
                                             uint64_t* reported_id) {
    const nodes::Node_Render* last = nullptr;
    const nodes::Node_Render* named = nullptr;
    for (const graph::Node* node : graph.nodes) {
        if (!node) continue;
        const auto* render = graph::node_cast<nodes::Node_Render>(node);
        // A disabled or switched-off Render node is never the fallback (the
        // Render tab and the graph editor pick by the same rule); named by
        // id, it counts whatever its state.
        if (render && !node->disabled && node->on) last = render;
        // Once a Render node has matched, further nodes with the same id are ignored. A node of
        // another type does not end the search, so a later Render node with that id can still be
        // chosen.
        if (node->id != render_id || named) continue;
        if (render) {
            named = render;
        } else if (!reported_id || *reported_id != render_id) {
            qts::log_warn("The current Render node id {:#x} names a node that is not a Render node; using the "
                          "last Render node of the graph",
                          render_id);
            // Remembering the id silences later calls until a different bad id shows up. Without
            // the pointer, each call with a bad id logs again.
            if (reported_id) *reported_id = render_id;
        }
    }
    return named ? named : last;
}

}  // namespace pyrelith_simulator
