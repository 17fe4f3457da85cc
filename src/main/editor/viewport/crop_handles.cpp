/*
 * Lets the user crop or extend the camera frame by dragging handles drawn over the rendered image.
 * Each frame ui_crop_overlay fetches the Crop_Offset kept for its preview, draws the frame at that
 * offset and runs eight handles that all edit the same offset. A handle turns mouse movement into
 * an offset, crop_resolution_change turns that into a limited change of resolution, and crop_apply
 * writes the change to the camera. After a commit the offset returns to zero, because the
 * resolution then holds the change.
 */
#include "main/editor/viewport/crop_handles.hpp"

#include "nodes/node_camera.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/renderer/draw_list.hpp"
#include "qui/style.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace pyrelith {

namespace {

int32_t px(const qui::Context& ctx, int32_t n) {
    // At least one pixel, so thin lines and bars do not vanish at a small style scale.
    return std::max<int32_t>(1, static_cast<int32_t>(std::lround(n * ctx.style.scale)));
}

struct P {
    int32_t x, y;
};

// Takes two opposite corners in either order, since the handle directions below can run towards
// negative coordinates.
qui::Rect bar(P a, P b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

qui::Rect grown(qui::Rect r, int32_t n) { return {r.x - n, r.y - n, r.w + 2 * n, r.h + 2 * n}; }

qui::Rect bounding(qui::Rect a, qui::Rect b) {
    const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

// dx and dy point outward from the frame. Multiplied by the mouse movement they give the offset
// its sign: dragging the left handle 5 pixels left gives -5 * -1 = 5, which widens the frame.
struct Handle {
    std::string_view name;
    int32_t dx, dy;  // dy = 1 points up
};

// One handle: drags move the shared offset; a moved drag commits (live
// without fitting, at the release with fitting).
void crop_handle(qui::Context& ctx, uint64_t crop_id, Crop_Offset& offset, const Handle& h, P anchor,
                 nodes::Node_Camera& camera, std::array<int32_t, 2> image) {
    const bool corner = h.dx != 0 && h.dy != 0;
    const uint64_t id = qui::hash_label(h.name, crop_id);
    const int32_t w = image[0], hh = image[1];
    const int32_t t = px(ctx, 2);
    // An arm stays under a third of the frame's shorter side, so handles do not run into each
    // other on a small frame, and never falls below one pixel.
    const int32_t L = std::max(1, std::min(px(ctx, 18), std::min(w + 2 * offset.ox, hh - 2 * offset.oy) / 3 - 1));

    // Screen directions: B into the frame, A along the edge.
    const P B = corner ? P{0, h.dy} : P{-h.dx, h.dy};
    const P A = corner ? P{-h.dx, 0} : P{std::abs(h.dy), std::abs(h.dx)};
    // Maps a step of a along the edge and b into the frame to screen pixels, so the same two bars
    // serve every handle by changing only A and B.
    const auto at = [&](int32_t a, int32_t b) {
        return P{anchor.x + a * A.x + b * B.x, anchor.y + a * A.y + b * B.y};
    };
    qui::Rect bar1, bar2;
    if (!corner) {
        // An edge handle is a T: a bar just outside the edge and a stem reaching inward. With L =
        // 18 and t = 2 the bar runs from -8 to 10, centred on the two pixel stem at 0 to 2.
        bar1 = bar(at(-(L / 2 - 1), -t), at(L - L / 2 + 1, 0));
        bar2 = bar(at(0, -t), at(t, L / 2 - t));
    } else {
        // A corner handle is an L whose two arms lie outside the frame and share the square at the
        // corner.
        bar1 = bar(at(-t, -t), at(L - t, 0));
        bar2 = bar(at(-t, -t), at(0, L - t));
    }

    // Drawn over the preview and under the camera gizmo and the floating
    // bars: what is drawn over a handle takes the pointer there.
    const qui::Widget_Result result = qui::update_widget(ctx, id, grown(bounding(bar1, bar2), 1), 0);
    const qui::Io& io = ctx.io;
    const bool active = ctx.active_id == id;
    bool moved = false;
    // Only the left button on its own drags, and movement across the handle's direction does not
    // count as a move.
    if (active && io.mouse_down == qui::Mouse_Buttons{qui::Mouse_Button::Left} &&
        (io.mouse_delta[0] * h.dx != 0 || io.mouse_delta[1] * h.dy != 0)) {
        offset.ox += io.mouse_delta[0] * h.dx;
        offset.oy += io.mouse_delta[1] * h.dy;
        moved = true;
    }

    const std::array<double, 2> resolution{camera.display_resolution.width.value,
                                           camera.display_resolution.height.value};
    const std::array<double, 2> change = crop_resolution_change(offset, image, resolution);
    const double rw = std::round(resolution[0]), rh = std::round(resolution[1]);
    // The offset is worked back from the limited change, so it cannot run on past the 8 pixel
    // limit. On a 400 pixel image showing 800, ox = -199 asks for -796, is held to -792 and comes
    // back as -198.
    offset.ox = static_cast<int32_t>(std::trunc(w * change[0] / rw * 0.5));
    offset.oy = static_cast<int32_t>(std::trunc(-hh * change[1] / rh * 0.5));

    // Only a drag that moved commits: a frame without one leaves the camera
    // as it is (an idle commit would round the field of view and raise a
    // resolution below 8).
    const bool pending = offset.ox != 0 || offset.oy != 0;
    const bool commit = !camera.scale_to_fit ? active && moved && pending : (result & qui::DEACTIVATED) && pending;
    if (commit) {
        crop_apply(camera, change);
        // The resolution now includes this change, so an offset left standing would be counted a
        // second time.
        offset = {};
    }

    if (active || ctx.hover_id == id) {
        qui::Mouse_Cursor cursor = qui::Mouse_Cursor::Nwse_Resize;
        if (h.dx == 0) cursor = qui::Mouse_Cursor::Vertical_Resize;
        else if (h.dy == 0) cursor = qui::Mouse_Cursor::Horizontal_Resize;
        else if (h.dx == h.dy) cursor = qui::Mouse_Cursor::Nesw_Resize;
        ctx.io.mouse_cursor = cursor;
    }

    const qui_renderer::Color outline = ctx.style.color(qui::Color_Id::Background);
    // Both outlines go down before either fill, otherwise the second outline would cut through the
    // first bar where they meet.
    qui::draw_rect(ctx, grown(bar1, 1), outline);
    qui::draw_rect(ctx, grown(bar2, 1), outline);
    const qui_renderer::Color fill = ctx.style.color(qui::Color_Id::Node_Camera);
    qui::draw_rect(ctx, bar1, fill);
    qui::draw_rect(ctx, bar2, fill);
}

}  // namespace

std::array<double, 2> crop_resolution_change(Crop_Offset offset, std::array<int32_t, 2> image,
                                             std::array<double, 2> resolution) {
    const double rw = std::round(resolution[0]), rh = std::round(resolution[1]);
    // Written as !(x >= 1) so that a NaN resolution is turned away too, before it reaches the
    // divisions.
    if (image[0] < 1 || image[1] < 1 || !(rw >= 1) || !(rh >= 1)) return {0, 0};
    // The factor 2 is there because both sides move. With ox = 10 on a 400 pixel image showing
    // 800, the width changes by 2 * 10 * 800 / 400 = 40. The height has the opposite sign because
    // a positive oy narrows.
    std::array<double, 2> d{2.0 * offset.ox * rw / image[0], -2.0 * offset.oy * rh / image[1]};
    const std::array<double, 2> r{rw, rh};
    for (size_t i = 0; i < 2; ++i) d[i] = std::max(r[i] + d[i], 8.0) - r[i];
    return d;
}

void crop_apply(nodes::Node_Camera& camera, std::array<double, 2> change) {
    // The old width must be read before the additions below, as the ratio compares it with the new
    // one.
    const double w0 = std::round(camera.display_resolution.width.value);
    camera.display_resolution.width.value += change[0];
    camera.display_resolution.height.value += change[1];
    if (!(w0 >= 1)) return;
    const double r = std::round(camera.display_resolution.width.value) / w0;
    if (camera.exposed.projection == nodes::Camera_Projection::Perspective) {
        const double fov = camera.exposed.field_of_view;
        // Scales the tangent of the half angle, not the angle: halving the width at 90 degrees
        // gives 2 * atan(0.5), about 53.13 degrees. A change of height alone gives r = 1 and keeps
        // the angle.
        camera.exposed.field_of_view = 2 * std::atan(r * std::tan(fov * M_PI / 180 * 0.5)) * 57.29577951308232;
    } else {
        camera.exposed.orthographic_width *= r;
    }
}

void ui_crop_overlay(qui::Context& ctx, nodes::Node_Camera& camera, qui::Rect image, uint64_t preview_id) {
    const int32_t x = image.x, y = image.y, w = image.w, h = image.h;
    if (w < 1 || h < 1 || !(std::round(camera.display_resolution.width.value) >= 1) ||
        !(std::round(camera.display_resolution.height.value) >= 1))
        return;
    const uint64_t crop_id = qui::hash_label("#crop", preview_id);
    Crop_Offset& offset = *qui::get_state_object_by_id<Crop_Offset>(ctx, crop_id).first;
    // A copy from before the handles run, so the dashed frame, the anchors and the grid agree
    // within this frame even if a drag changes the shared offset.
    const Crop_Offset o = offset;
    const int32_t X0 = x - o.ox, X1 = x + w + o.ox, Y0 = y + o.oy, Y1 = y + h - o.oy;
    const int32_t CW = w + 2 * o.ox, CH = h - 2 * o.oy;
    const int32_t lw = px(ctx, 1), d = px(ctx, 2);

    qui_renderer::Color frame = ctx.style.color(qui::Color_Id::Node_Camera);
    frame.a = static_cast<uint8_t>(frame.a * 0.5);
    {
        qui_renderer::Draw_List& dl = qui::begin_draw(ctx);
        const float fl = float(lw), half = float(lw / 2), dash = float(d);
        const auto line = [&](float ax, float ay, float bx, float by) {
            qui_renderer::add_dashed_line(dl, frame, {ax, ay}, {bx, by}, fl, dash, dash);
        };
        line(X0 - half, Y0 - fl + 0.5f, X0 - half, Y1 + fl + 0.5f);
        line(X0 - fl + 0.5f, Y0 - half, X1 + fl + 0.5f, Y0 - half);
        line(X1 + half, Y0 - fl + 0.5f, X1 + half, Y1 + fl + 0.5f);
        line(X0 - fl + 0.5f, Y1 + half, X1 + fl + 0.5f, Y1 + half);
    }

    static constexpr Handle handles[] = {
        {"#left", -1, 0},       {"#top", 0, 1},          {"#bottom", 0, -1},         {"#right", 1, 0},
        {"#top_left", -1, 1},   {"#top_right", 1, 1},    {"#bottom_right", 1, -1},   {"#bottom_left", -1, -1},
    };
    // The anchors match the handles above by index, so both lists must keep the same order. Edge
    // handles sit at the image's middle, which is also the frame's middle because a crop is
    // symmetric.
    const P anchors[] = {
        {X0, y + (h - d) / 2}, {x + (w - d) / 2, Y0}, {x + (w - d) / 2, Y1}, {X1, y + (h - d) / 2},
        {X0, Y0},              {X1, Y0},              {X1, Y1},              {X0, Y1},
    };
    for (size_t i = 0; i < std::size(handles); ++i)
        crop_handle(ctx, crop_id, offset, handles[i], anchors[i], camera, {w, h});

    const qui_renderer::Color cross{141, 152, 155, 153};
    const int32_t c = std::min({w, h, px(ctx, 18)});
    qui::draw_rect(ctx, {x + (w - d) / 2, y + (h - c) / 2, d, c}, cross);
    qui::draw_rect(ctx, {x + (w - c) / 2, y + (h - d) / 2, c, d}, cross);

    qui::draw_rect(ctx, {X0 + CW / 3 - lw / 2, Y0, lw, CH}, frame);
    // Two thirds is multiplied out before the division to lose less to rounding: a width of 101
    // gives 202 / 3 = 67, not 2 * 33 = 66.
    qui::draw_rect(ctx, {X0 + (2 * w + 4 * o.ox) / 3 - lw / 2, Y0, lw, CH}, frame);
    qui::draw_rect(ctx, {X0, Y0 + CH / 3 - lw / 2, CW, lw}, frame);
    qui::draw_rect(ctx, {X0, Y0 + (2 * h - 4 * o.oy) / 3 - lw / 2, CW, lw}, frame);
}

}  // namespace pyrelith
