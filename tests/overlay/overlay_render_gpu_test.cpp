// The overlay drawn on llvmpipe: four jittered passes averaged, the
// composite over a stand-in simulation image, the generic gizmo's hover
// colours and every node-specific kind at its projected place, in
// perspective and orthographic views, with no GL error.

#include "overlay/gizmo_buffers.hpp"
#include "overlay/render/overlay_render.hpp"
#include "overlay/render/render_math.hpp"
#include "overlay/vertex_shapes.hpp"

#include "gl_debug_test.hpp"
#include "support/log_capture.hpp"
#include "support/xvfb.hpp"
#include "synthetic_camera.hpp"

#include <stb_image_write.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using overlay::operator*;
using overlay::operator+;
using overlay::operator-;

using overlay::Manipulator;
using overlay::Vec3d;

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;  // rows bottom to top, as GL reads them
    const uint8_t* at(int x, int y) const { return &rgba[size_t((y * w + x) * 4)]; }
};

class Overlay_Render_Test : public overlay_test::Gl_Debug_Test {
protected:
    static constexpr int target_size = 512;
    overlay::Overlay_Context ctx;
    overlay::Viewport_Renderer target;

    void SetUp() override {
        Gl_Debug_Test::SetUp();
        if (HasFatalFailure()) return;
        use_camera(overlay_test::perspective_context());
        const std::vector<overlay::Overlay_Vertex> lines = overlay::generate_vertex_shapes(ctx);
        overlay::upload_vertex_buffer(ctx);
        overlay::upload_line_vertices(ctx, lines);
        overlay::create_overlay_programs(ctx, {});
        target = overlay::viewport_renderer_create({target_size, target_size}, {});
        ctx.gizmo_mode = overlay::GIZMO_HIDDEN;
    }
    void TearDown() override {
        overlay::destroy_overlay_programs(ctx);
        overlay::viewport_renderer_destroy(target);
        glDeleteVertexArrays(1, &ctx.vertex_array);
        const GLuint buffers[] = {ctx.vertex_buffer, ctx.line_buffer, grid_buffer};
        glDeleteBuffers(3, buffers);
        if (image) glDeleteTextures(1, &image);
        EXPECT_TRUE(messages().empty()) << messages().front();
        Gl_Debug_Test::TearDown();
    }
    void use_camera(const overlay::Overlay_Context& c) {
        ctx.orthographic = c.orthographic;
        ctx.orthographic_width = c.orthographic_width;
        ctx.camera_position = c.camera_position;
        ctx.camera_forward = c.camera_forward;
        ctx.camera_right = c.camera_right;
        ctx.camera_up = c.camera_up;
        ctx.gizmo_size = c.gizmo_size;
        ctx.view_projection = c.view_projection;
        ctx.fov = c.fov;
    }
    static Image read(const overlay::Render_Texture& t, int w, int h) {
        Image img{w, h, std::vector<uint8_t>(size_t(w * h * 4))};
        glGetTextureSubImage(t.handle, 0, 0, 0, 0, w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(img.rgba.size()),
                             img.rgba.data());
        return img;
    }
    Image render(int size) {
        overlay::render_overlay_passes(target, &ctx, {0, 0, size, size}, 1.0);
        return read(target.accum_texture, size, size);
    }
    // A stand-in simulation image: a soft two-colour gradient.
    GLuint image = 0;
    GLuint stand_in_image(int w, int h) {
        std::vector<uint8_t> px(size_t(w * h * 4));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &px[size_t((y * w + x) * 4)];
                p[0] = uint8_t(30 + 60 * x / w);
                p[1] = uint8_t(35 + 50 * y / h);
                p[2] = uint8_t(60 + 70 * y / h);
                p[3] = 255;
            }
        glCreateTextures(GL_TEXTURE_2D, 1, &image);
        glTextureStorage2D(image, 1, GL_RGBA8, w, h);
        glTextureSubImage2D(image, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glTextureParameteri(image, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(image, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        return image;
    }
    GLuint grid_buffer = 0;
    // A vector grid of `n` elements all holding `v`.
    void vector_grid(size_t n, std::array<float, 4> v) {
        std::vector<std::array<float, 4>> data(n * 2, v);
        glCreateBuffers(1, &grid_buffer);
        glNamedBufferData(grid_buffer, GLsizeiptr(data.size() * 16), data.data(), GL_STATIC_DRAW);
        ctx.vector_grid_buffer = grid_buffer;
        ctx.voxel_size = 0.1;
    }
};

struct Lit {
    int count = 0;
    double cx = 0, cy = 0;
};
// Pixels with some coverage, and their centroid.
Lit lit(const Image& img, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
    if (x1 < 0) x1 = img.w, y1 = img.h;
    Lit l;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (img.at(x, y)[3] > 8) {
                ++l.count;
                l.cx += x;
                l.cy += y;
            }
    if (l.count) l.cx /= l.count, l.cy /= l.count;
    return l;
}

TEST_F(Overlay_Render_Test, AccumulationAveragesTheFourPasses) {
    // An opaque white texel covered by 1, 2 or 3 of the 4 passes.
    for (int covered = 1; covered <= 3; ++covered) {
        for (int pass = 0; pass < 4; ++pass) {
            overlay::framebuffer_bind_texture(target.framebuffer, target.overlay_texture, &target.depth_texture);
            glViewport(0, 0, 16, 16);
            const float c = pass < covered ? 1.0f : 0.0f;
            glClearColor(c, c, c, c);
            glClear(GL_COLOR_BUFFER_BIT);
            overlay::overlay_accum(target, 16, 16, pass == 0);
        }
        const Image a = read(target.accum_texture, 16, 16);
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(a.at(7, 9)[ch], 64 * covered, 1) << covered;
    }
}

TEST_F(Overlay_Render_Test, CompositeShowsTheImageAndTheOverlayOverItInLinearLight) {
    const GLuint img = stand_in_image(16, 16);
    const Image source = [&] {
        Image s{16, 16, std::vector<uint8_t>(16 * 16 * 4)};
        glGetTextureImage(img, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(s.rgba.size()), s.rgba.data());
        return s;
    }();
    // A half-covering premultiplied red overlay in the accumulation texture.
    overlay::framebuffer_bind_texture(target.framebuffer, target.accum_texture, nullptr);
    glViewport(0, 0, 16, 16);
    glClearColor(0.4f, 0, 0, 0.5f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    overlay::render_viewport_texture(target, img, {16, 16}, false);
    Image out = read(target.overlay_texture, 16, 16);
    for (size_t i = 0; i < out.rgba.size(); ++i)
        ASSERT_NEAR(out.rgba[i], i % 4 == 3 ? 255 : source.rgba[i], 1) << i;

    overlay::render_viewport_texture(target, img, {16, 16}, true);
    out = read(target.overlay_texture, 16, 16);
    const double o[4] = {102.0 / 255, 0, 0, 128.0 / 255};  // the texel as stored
    for (size_t i = 0; i < out.rgba.size(); ++i) {
        const size_t ch = i % 4;
        if (ch == 3) continue;
        const double s = std::pow(source.rgba[i] / 255.0, 2.2);
        const double expected = 255 * std::pow(s * (1 - o[3]) + o[ch], 1 / 2.2);
        ASSERT_NEAR(out.rgba[i], expected, 1.5) << i;
    }
}

TEST_F(Overlay_Render_Test, HoveringTheMoveGizmosXArmTurnsItWhite) {
    ctx.gizmo_mode = overlay::GIZMO_MOVE;
    ctx.manipulators.resize(1);
    // Counts red and white pixels along the +x arm, right of the centre.
    auto arm = [&](const Image& img) {
        std::pair<int, int> rw{};
        for (int y = 124; y <= 132; ++y)
            for (int x = 140; x < 200; ++x) {
                const uint8_t* p = img.at(x, y);
                if (p[3] < 128) continue;
                if (p[0] > 180 && p[1] < 110 && p[2] < 130) ++rw.first;
                if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++rw.second;
            }
        return rw;
    };
    const auto rest = arm(render(256));
    EXPECT_GT(rest.first, 40);
    EXPECT_EQ(rest.second, 0);
    ctx.manipulators[0].parts[overlay::PART_X] = true;
    const auto hovered = arm(render(256));
    EXPECT_EQ(hovered.first, 0);
    EXPECT_GT(hovered.second, 40);
}

TEST_F(Overlay_Render_Test, EveryGenericModeDrawsAndTheHiddenModeNothing) {
    ctx.manipulators.resize(1);
    for (int64_t mode : {overlay::GIZMO_MOVE, overlay::GIZMO_ROTATE, overlay::GIZMO_SCALE}) {
        ctx.gizmo_mode = mode;
        EXPECT_GT(lit(render(128)).count, 100) << mode;
    }
    ctx.gizmo_mode = overlay::GIZMO_HIDDEN;
    EXPECT_EQ(lit(render(128)).count, 0);
    // A rotate drag with the camera inside the gizmo's sphere still draws
    // (whole-ring frame of the gizmo itself, no NaN).
    ctx.gizmo_mode = overlay::GIZMO_ROTATE;
    Manipulator& m = ctx.manipulators[0];
    m.position = {0, 0, 9.9};
    m.dragging = true;
    m.parts = {false, false, true};
    m.show_whole = {false, false, true};
    m.angle = 1;
    (void)render(128);
}

// One node-specific manipulator of each kind at p, in perspective: its
// pixels gather around p's projection.
Manipulator specific(int64_t kind, const Vec3d& p) {
    Manipulator m;
    m.kind = kind;
    m.position = p;
    switch (kind) {
        case overlay::KIND_POINT_LIGHT: m.box_size = {1, 1, 1}; break;
        case overlay::KIND_SPOT_LIGHT:
            m.handle_values[0] = 0.8;
            m.target = p + Vec3d{0, 0, -3};
            m.handle_positions[1] = m.target;
            break;
        case overlay::KIND_DIR_LIGHT: m.handle_positions[1] = p; break;
        case overlay::KIND_POINT_FORCE:
            m.box_size = {0.6, 0.6, 0.6};
            m.scale_factor = {1.2, 1.2, 1.2};
            break;
        case overlay::KIND_LINE_FORCE:
            m.model_matrix = overlay::rotation_y(overlay::pi / 2);
            m.axis_point = p + Vec3d{1, 0, 0};
            m.segment_length = 2;
            m.box_size = {0.4, 0.4, 0.4};
            m.scale_factor = {0.8, 0.8, 0.8};
            m.handle_values[0] = 1;
            break;
        case overlay::KIND_TORUS_FORCE:
            m.ring_radius = 1;
            m.box_size = {0.2, 0.2, 0.2};
            m.scale_factor = {0.4, 1, 0};
            m.handle_values = {1, 1, 1};
            break;
        case overlay::KIND_VECTOR_FIELD_VIEW:
            m.box_size = {2, 2, 2};
            m.scale_factor = {1, 0.3, 1};
            m.arrow_type = 1;
            m.segment_length = 1;
            break;
        case overlay::KIND_BBOX: m.box_size = {2, 2, 2}; break;
        case overlay::KIND_SHAPE:
            m.inner_radius = {1, 1, 1};
            m.shape_mode = 0;
            break;
        default: break;
    }
    return m;
}

TEST_F(Overlay_Render_Test, EachNodeSpecificKindDrawsAtItsProjectedPlace) {
    vector_grid(8, {1, 0.5f, 0, 0});
    const Vec3d p = {3, 2, 0};  // NDC (0.3, 0.2): pixel (166.4, 153.6) of 256
    for (int64_t kind : {1, 2, 3, 4, 5, 6, 7, 8, 16, 17}) {
        SCOPED_TRACE(kind);
        ctx.specific_manipulators = {specific(kind, p)};
        const Lit l = lit(render(256));
        EXPECT_GT(l.count, 30);
        EXPECT_NEAR(l.cx, 166.4, 12);
        EXPECT_NEAR(l.cy, 153.6, 12);
    }
    // The camera and unknown kinds draw nothing and do not stop the list.
    ctx.specific_manipulators = {specific(overlay::KIND_CAMERA, p), specific(0, p), specific(18, p)};
    EXPECT_EQ(lit(render(256)).count, 0);
}

TEST_F(Overlay_Render_Test, OrthographicLightAndForceStripesHavePixels) {
    use_camera(overlay_test::ortho_context());  // x on pixel 128 + 16 x of 256
    for (int64_t kind : {overlay::KIND_POINT_LIGHT, overlay::KIND_DIR_LIGHT, overlay::KIND_POINT_FORCE,
                         overlay::KIND_LINE_FORCE, overlay::KIND_TORUS_FORCE, overlay::KIND_BBOX}) {
        SCOPED_TRACE(kind);
        ctx.specific_manipulators = {specific(kind, {2, -1, 0})};
        const Lit l = lit(render(256));
        EXPECT_GT(l.count, 50);
        EXPECT_NEAR(l.cx, 160, 12);
        EXPECT_NEAR(l.cy, 112, 12);
    }
}

TEST_F(Overlay_Render_Test, ZeroAndOppositeArrowVectorsDrawNothing) {
    Manipulator m = specific(overlay::KIND_VECTOR_FIELD_VIEW, {0, 0, 0});
    for (std::array<float, 4> v : {std::array<float, 4>{0, 0, 0, 0}, {-1, 0, 0, 0}}) {
        glDeleteBuffers(1, &grid_buffer);
        vector_grid(8, v);
        for (int64_t type : {0, 1}) {
            m.arrow_type = type;
            // Line arrows rest along -x (their head), shaded ones along +z.
            if (type == 0 && v[0] != 0) continue;
            ctx.specific_manipulators = {m};
            const Image img = render(128);
            // Only the box edges remain: nothing inside the box's middle.
            EXPECT_EQ(lit(img, 56, 56, 72, 72).count, 0) << type;
        }
    }
}

TEST_F(Overlay_Render_Test, AllGizmosOverAStandInImage) {
    vector_grid(27, {0.6f, 0.8f, 0.2f, 0});
    ctx.gizmo_mode = overlay::GIZMO_MOVE;
    ctx.manipulators.resize(1);
    ctx.manipulators[0].position = {0, 0, 0};
    ctx.manipulators[0].parts[overlay::PART_Y] = true;
    ctx.specific_manipulators = {
        specific(overlay::KIND_POINT_LIGHT, {-5, 4, 0}), specific(overlay::KIND_TORUS_FORCE, {4, 4, 0}),
        specific(overlay::KIND_LINE_FORCE, {-5, -4, 0}), specific(overlay::KIND_POINT_FORCE, {0, -5, 0}),
        specific(overlay::KIND_SHAPE, {5, -4, 0}),       specific(overlay::KIND_VECTOR_FIELD_VIEW, {0, 4.5, 0}),
        specific(overlay::KIND_SPOT_LIGHT, {-2, 1, 2}),
    };
    Manipulator bbox = specific(overlay::KIND_BBOX, {0, 0, -2});
    bbox.box_size = {14, 12, 4};
    ctx.specific_manipulators.push_back(bbox);
    ctx.specific_manipulators[5].box_size = {3, 3, 3};
    ctx.specific_manipulators[5].scale_factor = {1, 0.3, 1.5};
    ctx.specific_manipulators[5].arrow_type = 0;
    ctx.specific_manipulators[5].ring_yaw = 1;
    constexpr int n = target_size;
    overlay::render_overlay_passes(target, &ctx, {0, 0, n, n}, 1.0);
    overlay::render_viewport_texture(target, stand_in_image(n, n), {n, n}, true);
    const Image out = read(target.overlay_texture, n, n);
    std::vector<uint8_t> flipped(out.rgba.size());
    for (int y = 0; y < n; ++y)
        std::copy_n(out.at(0, n - 1 - y), n * 4, &flipped[size_t(y * n * 4)]);
    const std::string path = pyr_test::artifact_dir() + "/overlay_gizmos.png";
    EXPECT_NE(stbi_write_png(path.c_str(), n, n, 4, flipped.data(), n * 4), 0) << path;
}

}  // namespace
