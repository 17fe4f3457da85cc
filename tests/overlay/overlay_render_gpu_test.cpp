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

// A w x h block of RGBA bytes as read back from a texture. Row 0 is the bottom one, so y grows
// upwards just as it does in NDC, and a projected point turns into a pixel without a flip. at()
// checks no bounds, so callers keep 0 <= x < w and 0 <= y < h.
struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;  // rows bottom to top, as GL reads them
    const uint8_t* at(int x, int y) const { return &rgba[size_t((y * w + x) * 4)]; }
};

// Holds one overlay context and one render target for a test. SetUp builds the shapes, buffers and
// programs. A test then fills in manipulators, calls render() and measures the pixels it gets
// back. TearDown frees the GL objects and fails the test if the driver reported anything on the
// way.
class Overlay_Render_Test : public overlay_test::Gl_Debug_Test {
protected:
    // The target is made once at this size and smaller renders use its lower-left corner, so a
    // size passed to render() must not exceed it.
    static constexpr int target_size = 512;
    overlay::Overlay_Context ctx;
    overlay::Viewport_Renderer target;

    void SetUp() override {
        Gl_Debug_Test::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so this check
        // keeps the GL calls below from running without a working context.
        if (HasFatalFailure()) return;
        use_camera(overlay_test::perspective_context());
        // The line vertices come back as the return value and go into a buffer of their own, apart
        // from the one that upload_vertex_buffer fills.
        const std::vector<overlay::Overlay_Vertex> lines = overlay::generate_vertex_shapes(ctx);
        overlay::upload_vertex_buffer(ctx);
        overlay::upload_line_vertices(ctx, lines);
        overlay::create_overlay_programs(ctx, {});
        target = overlay::viewport_renderer_create({target_size, target_size}, {});
        // The generic gizmo starts hidden, so a test of node-specific kinds measures their pixels
        // alone.
        ctx.gizmo_mode = overlay::GIZMO_HIDDEN;
    }
    void TearDown() override {
        overlay::destroy_overlay_programs(ctx);
        overlay::viewport_renderer_destroy(target);
        glDeleteVertexArrays(1, &ctx.vertex_array);
        // grid_buffer is still 0 in a test that made no vector grid. glDeleteBuffers ignores zero
        // names, so it needs no check.
        const GLuint buffers[] = {ctx.vertex_buffer, ctx.line_buffer, grid_buffer};
        glDeleteBuffers(3, buffers);
        if (image) glDeleteTextures(1, &image);
        // Checked after the deletions so that errors from them count too, and before the base
        // class tears down. front() is evaluated just when the check fails, so it is not called on
        // an empty list.
        EXPECT_TRUE(messages().empty()) << messages().front();
        Gl_Debug_Test::TearDown();
    }
    // Copies the camera fields one by one instead of assigning the whole context, which would
    // overwrite the buffer and program handles and the manipulators already in ctx. A test can
    // therefore change views midway. A new camera field in the context has to be added here as
    // well.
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
        // Reads a w x h region from the texture's origin, which may be smaller than the texture,
        // without binding a framebuffer. Four-byte pixels meet GL's default pack alignment, so the
        // rows arrive without padding.
        glGetTextureSubImage(t.handle, 0, 0, 0, 0, w, h, 1, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(img.rgba.size()),
                             img.rgba.data());
        return img;
    }
    // Returns the averaged overlay by itself, with premultiplied colour and no image behind it. An
    // untouched pixel therefore has alpha 0, which is what lit() relies on.
    Image render(int size) {
        overlay::render_overlay_passes(target, &ctx, {0, 0, size, size}, 1.0);
        return read(target.accum_texture, size, size);
    }
    // A stand-in simulation image: a soft two-colour gradient.
    GLuint image = 0;
    // Stores the texture's name in `image`, which TearDown deletes. Call it at most once in a
    // test, as a second call would overwrite the first name.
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
        // Nearest filtering hands back single texels unblended, so the composite test can compare
        // its output with the source byte by byte.
        glTextureParameteri(image, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTextureParameteri(image, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        return image;
    }
    GLuint grid_buffer = 0;
    // A vector grid of `n` elements all holding `v`.
    void vector_grid(size_t n, std::array<float, 4> v) {
        // An element takes two vec4 entries of 16 bytes each, so 8 elements make 16 entries and
        // 256 bytes.
        std::vector<std::array<float, 4>> data(n * 2, v);
        // Overwrites the previous buffer name, so a test that calls this repeatedly must delete
        // the old buffer first.
        glCreateBuffers(1, &grid_buffer);
        glNamedBufferData(grid_buffer, GLsizeiptr(data.size() * 16), data.data(), GL_STATIC_DRAW);
        ctx.vector_grid_buffer = grid_buffer;
        ctx.voxel_size = 0.1;
    }
};

// Writes the image, rows flipped to top first, to the test artifacts.
void save_png(const std::string& name, const Image& img) {
    // PNG rows run from the top down, so output row y is taken from image row h - 1 - y: of 256
    // rows, row 0 comes from row 255.
    std::vector<uint8_t> flipped(img.rgba.size());
    for (int y = 0; y < img.h; ++y)
        std::copy_n(img.at(0, img.h - 1 - y), img.w * 4, &flipped[size_t(y * img.w * 4)]);
    const std::string path = pyr_test::artifact_dir() + "/" + name;
    // stbi_write_png returns 0 on failure, so a picture that cannot be written fails the test.
    EXPECT_NE(stbi_write_png(path.c_str(), img.w, img.h, 4, flipped.data(), img.w * 4), 0) << path;
}

// The centroid is in pixel indices and stays at (0, 0) when nothing is lit, so check count before
// trusting it.
struct Lit {
    int count = 0;
    double cx = 0, cy = 0;
};
// Pixels with some coverage, and their centroid.
Lit lit(const Image& img, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
    // A negative x1 selects the whole image and replaces y1 as well. To probe a part, pass all
    // four bounds; x1 and y1 are exclusive.
    if (x1 < 0) x1 = img.w, y1 = img.h;
    Lit l;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (img.at(x, y)[3] > 8) {
                ++l.count;
                l.cx += x;
                l.cy += y;
            }
    // Without the check on count an empty image would give 0.0 / 0, and the NaN centroid would
    // hide the plain fact that nothing was drawn.
    if (l.count) l.cx /= l.count, l.cy /= l.count;
    return l;
}

// Clears play the part of the drawing here: a pass is either solid white or fully transparent,
// which leaves the averaging as the one thing measured.
TEST_F(Overlay_Render_Test, AccumulationAveragesTheFourPasses) {
    // An opaque white texel covered by 1, 2 or 3 of the 4 passes.
    for (int covered = 1; covered <= 3; ++covered) {
        for (int pass = 0; pass < 4; ++pass) {
            // Bound again in each pass so that the clear lands in the overlay texture, whatever
            // overlay_accum left bound.
            overlay::framebuffer_bind_texture(target.framebuffer, target.overlay_texture, &target.depth_texture);
            glViewport(0, 0, 16, 16);
            const float c = pass < covered ? 1.0f : 0.0f;
            glClearColor(c, c, c, c);
            glClear(GL_COLOR_BUFFER_BIT);
            // The flag is true on pass 0, where a new average starts. If the sum carried over, the
            // results for 2 and 3 covered passes would come out too bright.
            overlay::overlay_accum(target, 16, 16, pass == 0);
        }
        const Image a = read(target.accum_texture, 16, 16);
        // One pass of four is worth 255 / 4 = 63.75, so the exact values are 63.75, 127.5 and
        // 191.25. A tolerance of 1 around 64, 128 and 192 admits rounding either way.
        for (int ch = 0; ch < 4; ++ch) EXPECT_NEAR(a.at(7, 9)[ch], 64 * covered, 1) << covered;
    }
}

TEST_F(Overlay_Render_Test, CompositeShowsTheImageAndTheOverlayOverItInLinearLight) {
    const GLuint img = stand_in_image(16, 16);
    // Read back from GL instead of computed again, so the comparison uses the bytes the composite
    // really samples.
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
    // Takes accum_texture off the bound framebuffer before the composite samples it, since reading
    // a texture that is also the draw target is undefined in GL.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    overlay::render_viewport_texture(target, img, {16, 16}, false);
    // The composite is written to overlay_texture, the texture that otherwise receives the single
    // passes, so any pass drawn there before is gone afterwards.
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
        // The image is decoded with gamma 2.2, dimmed by the overlay's alpha and encoded again
        // after the sum. The overlay colour is premultiplied and already linear, so it is added as
        // it is. For a source red of 30, s is about 0.009, the sum about 0.404 and the result
        // about 169.
        const double expected = 255 * std::pow(s * (1 - o[3]) + o[ch], 1 / 2.2);
        ASSERT_NEAR(out.rgba[i], expected, 1.5) << i;
    }
}

TEST_F(Overlay_Render_Test, HoveringTheMoveGizmosXArmTurnsItWhite) {
    ctx.gizmo_mode = overlay::GIZMO_MOVE;
    ctx.manipulators.resize(1);
    (void)render(256);
    // The arm runs from the centre to one gizmo size along +x.
    const int end = int(128 + 128 * ctx.manipulators[0].scale / 10);
    // With end at 151 or more, arm() scans at least 9 columns, from 134 to 142. A shorter arm
    // would leave too few pixels for the counts below to mean anything.
    ASSERT_GT(end, 150);
    // Counts red and white pixels along the arm by their straight
    // (unpremultiplied) colour.
    auto arm = [&](const Image& img) {
        std::pair<int, int> rw{};
        for (int y = 124; y <= 132; ++y)
            for (int x = 134; x < end - 8; ++x) {
                const uint8_t* p = img.at(x, y);
                // Faint edge pixels are skipped because dividing such small bytes by alpha gives
                // unreliable colours, and alpha 0 would divide by zero.
                if (p[3] < 40) continue;
                const double a = p[3], r = p[0] / a, g = p[1] / a, b = p[2] / a;
                if (r > 0.85 && g < 0.4 && b < 0.5) ++rw.first;
                if (r > 0.85 && g > 0.85 && b > 0.85) ++rw.second;
            }
        return rw;
    };
    const Image at_rest = render(256);
    save_png("overlay_move_gizmo.png", at_rest);
    const auto rest = arm(at_rest);
    EXPECT_GT(rest.first, 20);
    EXPECT_EQ(rest.second, 0);
    ctx.manipulators[0].parts[overlay::PART_X] = true;
    const auto hovered = arm(render(256));
    // No red at all may remain: the whole scanned stretch has to change colour, not just part of
    // it.
    EXPECT_EQ(hovered.first, 0);
    EXPECT_GT(hovered.second, 20);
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
    // The camera sits at z = 10, just 0.1 in front of this position. An eye within the sphere has
    // no silhouette circle, the case in which silhouette_frame returns false. The pixels are not
    // examined; the check for driver messages in TearDown is what can fail.
    Manipulator& m = ctx.manipulators[0];
    m.position = {0, 0, 9.9};
    m.dragging = true;
    m.parts = {false, false, true};
    m.show_whole = {false, false, true};
    m.angle = 1;
    (void)render(128);
}

TEST_F(Overlay_Render_Test, GenericGizmosAtRestAndInTheirDrags) {
    // Move with X hovered, rotate while dragging about z through 450
    // degrees, scale while dragging its centre, side by side.
    constexpr int n = 256;
    Image strip{3 * n, n, std::vector<uint8_t>(size_t(3 * n * n * 4))};
    for (int k = 0; k < 3; ++k) {
        // k doubles as the mode number, so the branches below rely on move, rotate and scale being
        // 0, 1 and 2.
        ctx.gizmo_mode = k;
        // A fresh manipulator for each mode, so the drag state of one picture does not leak into
        // the next.
        ctx.manipulators.assign(1, Manipulator{});
        Manipulator& m = ctx.manipulators[0];
        if (k == 0) m.parts[overlay::PART_X] = true;
        if (k == 1) {
            m.dragging = true;
            m.parts[overlay::PART_Z] = true;
            m.angle_start = 0.3;
            m.angle = 2.5 * overlay::pi;
        }
        if (k == 2) {
            m.dragging = true;
            m.center = true;
            m.scale_factor = {1.5, 1.2, 0.8};
        }
        const Image img = render(n);
        EXPECT_GT(lit(img).count, 200) << k;
        // Copies row y into the strip's k-th square. For k = 1 and y = 2 with n = 256 the
        // destination starts at byte (2 * 768 + 256) * 4 = 7168.
        for (int y = 0; y < n; ++y) std::copy_n(img.at(0, y), n * 4, &strip.rgba[size_t((y * 3 * n + k * n) * 4)]);
    }
    save_png("overlay_generic_gizmos.png", strip);
}

// One node-specific manipulator of each kind at p, in perspective: its
// pixels gather around p's projection.
Manipulator specific(int64_t kind, const Vec3d& p) {
    // The same fields mean different things to different kinds, so each case fills in just what
    // its kind needs to be visible near p. Kinds without a case keep the defaults besides kind and
    // position.
    Manipulator m;
    m.kind = kind;
    m.position = p;
    switch (kind) {
        case overlay::KIND_POINT_LIGHT: m.box_size = {1, 1, 1}; break;
        case overlay::KIND_SPOT_LIGHT:
            m.handle_values[0] = 0.8;
            // Aimed along the perspective camera's view direction, so the cone stays close to p on
            // screen. For p = (3, 2, 0) the target projects to x = 3 / 13, pixel 157.5, against
            // 166.4 for p itself.
            m.target = p + Vec3d{0, 0, -3};
            m.handle_positions[1] = m.target;
            break;
        case overlay::KIND_DIR_LIGHT: m.handle_positions[1] = p; break;
        case overlay::KIND_POINT_FORCE:
            m.box_size = {0.6, 0.6, 0.6};
            m.scale_factor = {1.2, 1.2, 1.2};
            break;
        case overlay::KIND_LINE_FORCE:
            // The quarter turn lays the z axis along x, in line with axis_point. That point lies
            // one unit from p, half of segment_length, so the segment is centred on p.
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
        // The centroid may be 12 pixels off because some kinds are lopsided about their position,
        // such as a cone that starts at p.
        EXPECT_NEAR(l.cx, 166.4, 12);
        EXPECT_NEAR(l.cy, 153.6, 12);
    }
    // The camera and unknown kinds draw nothing and do not stop the list.
    ctx.specific_manipulators = {specific(overlay::KIND_CAMERA, p), specific(0, p), specific(18, p)};
    EXPECT_EQ(lit(render(256)).count, 0);
}

TEST_F(Overlay_Render_Test, OnlyTheHoveredTwistHandleOfATorusTurnsWhite) {
    Manipulator m = specific(overlay::KIND_TORUS_FORCE, {0, 0, 0});
    // A radius of 4 seen from 10 away is 51 pixels, so the handles on the x axis fall near columns
    // 77 and 179 and the other two near 128. Column 100 then separates the one on -x from the
    // rest.
    m.ring_radius = 4;  // handles on the ring at +-x and +-y
    m.parts[overlay::PART_X] = true;
    m.handle_quarters[0] = 2;  // the third twist arc: a half turn from +x
    ctx.specific_manipulators = {m};
    const Image img = render(256);
    save_png("overlay_torus_hover.png", img);
    // White pixels left of x0 and from x0 on.
    auto white = [&](int x0, int x1) {
        int count = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint8_t* p = img.at(x, y);
                // The colour is premultiplied, so white means that all three channels come close
                // to alpha, not to 255.
                if (p[3] > 60 && p[0] > 0.9 * p[3] && p[1] > 0.9 * p[3] && p[2] > 0.9 * p[3]) ++count;
            }
        return count;
    };
    EXPECT_GT(white(0, 100), 10);  // the handle on -x
    EXPECT_EQ(white(100, 256), 0);  // the other three, and the rest of the gizmo
}

TEST_F(Overlay_Render_Test, EveryShapeModeAndTheFieldSliceDrawAtTheirPlace) {
    vector_grid(64, {1, 0.5f, 0, 0});
    const Vec3d p = {3, 2, 0};
    struct Case {
        int64_t mode;
        Vec3d size, second, spiral;
    };
    // The columns go to shape_mode, inner_radius, outer_radius and axis_point. Sizes stay near one
    // unit so that the shapes keep their centroid within 14 pixels of p.
    const Case cases[] = {
        {0, {1, 1, 1}, {}, {}},          {1, {1, 0.6, 0.8}, {}, {}},   {2, {1, 0.8, 0.6}, {0.2, 0.2, 0.2}, {}},
        {3, {0.5, 0.5, 0.8}, {}, {}},    {4, {1.2, 1.2, 1.2}, {0.9, 0.3, 0}, {}},
        {5, {0.7, 0.7, 1}, {}, {}},      {6, {0.8, 0.8, 1}, {0.2, 0.2, 0.2}, {}},
        {7, {0.9, 0.9, 1}, {0.3, 0.3, 0.3}, {}},                        {8, {0.8, 0.8, 1}, {0.3, 0.3, 0.3}, {}},
        {9, {0.8, 0.8, 1.2}, {0.3, 0.3, 0.3}, {}},                      {10, {1.2, 0.7, 0.9}, {}, {}},
        {11, {1, 1, 1}, {}, {}},         {12, {1, 1, 1}, {0, 0, 0}, {1, 2, 1.5}},
    };
    std::vector<Manipulator> all;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Manipulator m = specific(overlay::KIND_SHAPE, p);
        m.shape_mode = c.mode;
        m.inner_radius = c.size;
        m.outer_radius = c.second;
        m.axis_point = c.spiral;
        ctx.specific_manipulators = {m};
        const Lit l = lit(render(256));
        EXPECT_GT(l.count, 30);
        EXPECT_NEAR(l.cx, 166.4, 14);
        EXPECT_NEAR(l.cy, 153.6, 14);
        // Once measured, the shape moves to its cell in the group picture: five columns 3.2 apart
        // and rows 4 apart, using integer division. Mode 7 lands in column 2, row 1, at (0, 0,
        // -2).
        m.position = {double(c.mode % 5) * 3.2 - 6.4, 4.0 - double(c.mode / 5) * 4, -2};
        all.push_back(m);
    }
    // Every mode in one picture, turned a little to show their depth.
    for (Manipulator& m : all) m.model_matrix = overlay::rotation_x(0.5) * overlay::rotation_z(0.3);
    ctx.specific_manipulators = all;
    overlay::render_overlay_passes(target, &ctx, {0, 0, 512, 512}, 1.0);
    overlay::render_viewport_texture(target, stand_in_image(512, 512), {512, 512}, true);
    save_png("overlay_shapes.png", read(target.overlay_texture, 512, 512));
    // A slice of flat arrows across z at its middle.
    Manipulator slice = specific(overlay::KIND_NOISE_VIEW, p);
    slice.box_size = {2, 2, 2};
    slice.scale_factor = {4, 0.3, 1};
    slice.arrow_type = 1;
    slice.segment_length = 1;
    slice.slice_handles = 1;
    slice.axis = 2;
    slice.handle_values = {0.5, 0.5, 0.5};
    ctx.specific_manipulators = {slice};
    const Lit l = lit(render(256));
    EXPECT_GT(l.count, 100);
    EXPECT_NEAR(l.cx, 166.4, 12);
    EXPECT_NEAR(l.cy, 153.6, 12);
}

TEST_F(Overlay_Render_Test, OrthographicViewsDrawEveryKindWhereItProjects) {
    use_camera(overlay_test::ortho_context());  // x on pixel 128 + 16 x of 256
    vector_grid(8, {1, 0.5f, 0, 0});
    for (int64_t kind : {1, 2, 3, 4, 5, 6, 7, 8, 16, 17}) {
        SCOPED_TRACE(kind);
        // At 16 pixels a unit, (2, -1) projects to 128 + 32 = 160 and 128 - 16 = 112.
        ctx.specific_manipulators = {specific(kind, {2, -1, 0})};
        const Lit l = lit(render(256));
        EXPECT_GT(l.count, 20);
        EXPECT_NEAR(l.cx, 160, 12);
        EXPECT_NEAR(l.cy, 112, 12);
    }
}

TEST_F(Overlay_Render_Test, ZeroAndOppositeArrowVectorsDrawNothing) {
    Manipulator m = specific(overlay::KIND_VECTOR_FIELD_VIEW, {0, 0, 0});
    m.scale_factor[2] = 2;  // large enough arrows
    m.ring_yaw = 1;         // shaft thickness of the shaded arrows
    // Eight cells about the centre; the box's edges stay outside the
    // probed middle of the image.
    struct Case {
        std::array<float, 4> v;
        int64_t arrow_type;
        bool drawn;
    };
    // A rotation from the rest direction onto its exact opposite has no unique axis, and a zero
    // vector has no direction at all, so both are tried with both arrow types. The rows that do
    // draw come first to prove that the probe would notice an arrow.
    const Case cases[] = {
        {{0, 1, 0, 0}, 1, true},  {{0, 1, 0, 0}, 0, true},   // the probe sees arrows
        {{0, 0, 0, 0}, 1, false}, {{0, 0, 0, 0}, 0, false},  // zero vectors
        {{1, 0, 0, 0}, 1, false},                            // opposite the line arrow's rest direction
        {{0, 0, -1, 0}, 0, false},                           // opposite the shaded arrow's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v[0] << " " << c.v[1] << " " << c.v[2] << " type " << c.arrow_type);
        // Frees the previous case's grid before vector_grid overwrites its name. The name is 0 in
        // the first round, which GL ignores, and TearDown frees the last one.
        glDeleteBuffers(1, &grid_buffer);
        vector_grid(8, c.v);
        m.arrow_type = c.arrow_type;
        ctx.specific_manipulators = {m};
        // The box's far face is 11 from the camera, so its edges project 128 / 11 = 11.6 pixels
        // from the centre, at about 116 and 140. The probe covers 121 to 134 and misses them.
        const int middle = lit(render(256), 121, 121, 135, 135).count;
        if (c.drawn) EXPECT_GT(middle, 3);
        else EXPECT_EQ(middle, 0);
    }
}

TEST_F(Overlay_Render_Test, AllGizmosOverAStandInImage) {
    // 27 elements go with the 3 x 3 x 3 box given to the field view below, as 8 go with the 2 x 2
    // x 2 box elsewhere.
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
    // Index 5 is the field view's place in the list above, so inserting a gizmo before it means
    // changing these four lines. The box was appended last and does not shift it.
    ctx.specific_manipulators[5].box_size = {3, 3, 3};
    ctx.specific_manipulators[5].scale_factor = {1, 0.3, 1.5};
    ctx.specific_manipulators[5].arrow_type = 0;
    ctx.specific_manipulators[5].ring_yaw = 1;
    constexpr int n = target_size;
    // Made once before the loop, since both views are composited over the same image.
    stand_in_image(n, n);
    for (bool ortho : {false, true}) {
        use_camera(ortho ? overlay_test::ortho_context() : overlay_test::perspective_context());
        overlay::render_overlay_passes(target, &ctx, {0, 0, n, n}, 1.0);
        overlay::render_viewport_texture(target, image, {n, n}, true);
        // The pictures are for looking at: no pixel is measured, and the test fails just on a
        // failed write or a driver message.
        save_png(ortho ? "overlay_gizmos_orthographic.png" : "overlay_gizmos.png", read(target.overlay_texture, n, n));
    }
}

}  // namespace
