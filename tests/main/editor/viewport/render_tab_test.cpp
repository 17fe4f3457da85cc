// The viewport's Render tab over the headless frame driver: the main window
// with the example's graph, the tab chosen by the project, the pointer
// driven over the preview's crop handles.

#include "main/editor/editor_panels.hpp"
#include "drawn_text.hpp"
#include "main_window_fixture.hpp"

#include "graph/parameters.hpp"
#include "graph/registry.hpp"
#include "main/editor/node_details/value_widgets.hpp"
#include "main/editor/viewport/crop_handles.hpp"
#include "main/editor/viewport/render_settings_column.hpp"
#include "main/editor/viewport/render_tab.hpp"
#include "main/example/example_graph.hpp"
#include "main/project/project.hpp"
#include "main/shell/project_ops.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_render.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qui/test_state.hpp"

#include <cmath>
#include <limits>

namespace main_test {
namespace {
namespace render_tab_test {

using nodes::Capture_Type;

class Render_Tab : public Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        app->gpu.simulator = std::make_unique<pyrelith_simulator::Context>();
        app->preferences.show_viewport_camera_gizmo = false;
        app->preferences.show_viewport_stats = false;
        pyrelith::example::Graph_Builder b{app->services.registry, *project().graph};
        e = pyrelith::example::build_example_graph(b, {16, 4, 32, 24, 1});
        ASSERT_TRUE(b.ok);
        perform("switch-tab-to-render");
        // The viewport alone in the window: room for a 960 pixel wide preview.
        app->editor.panels->main_window.fullscreen_panel = pyrelith::Fullscreen_Panel::Viewport;
        app->preferences.show_viewport_render_settings = false;
    }
    void TearDown() override {
        app->gpu.simulator.reset();
        Main_Window_Test::TearDown();
    }

    pyrelith::Project& project() { return *app->session.project; }
    nodes::Node_Camera& camera() { return *e.camera; }
    void set_camera(double w, double h, double multiplier, bool fit) {
        camera().display_resolution = {graph::Integer{w}, graph::Integer{h}};
        camera().display_scale_multiplier = multiplier;
        camera().scale_to_fit = fit;
    }
    qui::Rect image() const { return app->editor.viewport_rect; }
    std::vector<uint8_t> saved() {
        return pyrelith::serialize_project_to_bytes(pyrelith::project_context(*app), project())
            .value_or(std::vector<uint8_t>{});
    }

    struct Handle {
        const char* name;
        int dx, dy;  // dy = 1 is up
    };
    // A point on a handle's outer bar, one pixel from its anchor (the
    // handle's shape lies along the frame's edge, just outside it).
    std::array<int32_t, 2> grab(const Handle& h) {
        const qui::Rect r = image();
        const int32_t d = std::max(1, int32_t(std::lround(2 * d_scale())));
        const int32_t ax = h.dx < 0 ? r.x : h.dx > 0 ? r.x + r.w : r.x + (r.w - d) / 2;
        const int32_t ay = h.dy > 0 ? r.y : h.dy < 0 ? r.y + r.h : r.y + (r.h - d) / 2;
        const bool corner = h.dx != 0 && h.dy != 0;
        // Along the edge (A) and out of the frame (-B), one pixel each.
        const int32_t ax_dir = corner ? -h.dx : std::abs(h.dy), ay_dir = corner ? 0 : std::abs(h.dx);
        const int32_t bx = corner ? 0 : -h.dx, by = h.dy;
        return {ax + ax_dir - bx, ay + ay_dir - by};
    }
    double d_scale() { return d.ui().style.scale; }
    // Presses on the handle, moves by (mx, my) and, with `release`, lets go.
    void drag(const Handle& h, int32_t mx, int32_t my, bool release = true) {
        const auto p = grab(h);
        d.move(p[0], p[1]);
        frame();
        frame();
        d.press();
        frame();
        d.move(p[0] + mx, p[1] + my);
        frame();
        if (release) {
            d.release();
            frame();
        }
    }

    pyrelith::example::Example_Nodes e;
};

TEST_F(Render_Tab, PreviewIsPlacedFromTheResolutionMultiplierAndCell) {
    struct Case {
        double w, h, multiplier;
        bool fit;
        qui::Rect cell, expected;
    };
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // One image pixel in two screen pixels, centred.
        {1920, 1080, 50, false, {0, 0, 1000, 1000}, {20, 230, 960, 540}},
        // Fitted to a square cell: the width fills it.
        {1920, 1080, 50, true, {10, 20, 1000, 1000}, {10, 239, 1000, 562}},
        // A tall cell fitted by its height: the image is wider than it.
        {1920, 1080, 100, true, {0, 0, 400, 100}, {111, 0, 177, 100}},
        // Larger than the cell: clipped around the centre.
        {1920, 1080, 100, false, {0, 0, 1000, 500}, {-460, -290, 1920, 1080}},
        // A multiplier so small that the shown size truncates to nothing:
        // without fitting nothing is shown, fitting keeps the camera's shape.
        {1920, 1080, 0.001, false, {0, 0, 1000, 1000}, {500, 500, 0, 0}},
        {1920, 1080, 0.001, true, {0, 0, 1000, 1000}, {0, 219, 1000, 562}},
        {1920, 1080, nan, true, {0, 0, 1000, 1000}, {0, 219, 1000, 562}},
        // A resolution below one pixel has no shape: the cell is the image.
        {0.5, 1080, 100, true, {5, 5, 300, 200}, {5, 5, 300, 200}},
        {1920, 0, 100, false, {5, 5, 300, 200}, {5, 5, 300, 200}},
        // Cells of no size.
        {1920, 1080, 100, true, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        set_camera(c.w, c.h, c.multiplier, c.fit);
        const qui::Rect r = pyrelith::capture_image_rect(c.cell, camera());
        EXPECT_EQ(r, c.expected) << c.w << "x" << c.h << " at " << c.multiplier << " fit " << c.fit << " in "
                                 << c.cell.w << "x" << c.cell.h;
    }
}

TEST_F(Render_Tab, TheTabPublishesThePreviewRectangleAndCommands) {
    set_camera(320, 240, 50, false);
    frame();
    const qui::Rect r = image();
    EXPECT_EQ(r.w, 160);
    EXPECT_EQ(r.h, 120);
    EXPECT_NE(app->editor.viewport_widget_id, 0u);

    // "previous" wraps from the first type to the last, "next" back; both
    // in one frame cancel out.
    e.render->preview_capture_type = Capture_Type::Render_Viewport;
    perform("previous-capture-type");
    frame();
    EXPECT_EQ(e.render->preview_capture_type, Capture_Type::Shapes_Alpha);
    perform("next-capture-type");
    frame();
    EXPECT_EQ(e.render->preview_capture_type, Capture_Type::Render_Viewport);
    perform("previous-capture-type");
    perform("next-capture-type");
    frame();
    EXPECT_EQ(e.render->preview_capture_type, Capture_Type::Render_Viewport);
    EXPECT_FALSE(pending("next-capture-type"));

    perform("render-preview-default-zoom");
    frame();
    EXPECT_EQ(camera().display_scale_multiplier, 100);

    // Without a Render node the empty state shows: no preview for the
    // simulator and the command waits.
    e.render->disabled = true;
    camera().display_scale_multiplier = 50;
    perform("render-preview-default-zoom");
    frame();
    EXPECT_EQ(app->editor.viewport_widget_id, 0u);
    EXPECT_TRUE(pending("render-preview-default-zoom"));
    EXPECT_EQ(camera().display_scale_multiplier, 50);
}

TEST_F(Render_Tab, OnlyARenderNodeIdChoosesTheRenderNode) {
    // A second, unlinked Render node later in the graph is the fallback.
    auto* other = graph::node_cast<nodes::Node_Render>(add("Node_Render"));
    other->on = true;
    project().current_render_node_id = e.render->id;
    EXPECT_EQ(pyrelith::get_current_render_node(project()), e.render);

    // A project file whose id names the Camera node: the id counts for
    // nothing and the last Render node is current.
    project().current_render_node_id = e.camera->id;
    EXPECT_EQ(pyrelith::get_current_render_node(project()), other);
    other->on = false;
    EXPECT_EQ(pyrelith::get_current_render_node(project()), e.render);
    frame();
    EXPECT_NE(app->editor.viewport_widget_id, 0u);

    // A disabled Render node chosen by id stays current, but has no camera
    // upstream: no preview.
    e.render->disabled = true;
    project().current_render_node_id = e.render->id;
    EXPECT_EQ(pyrelith::get_current_render_node(project()), e.render);
    frame();
    EXPECT_EQ(app->editor.viewport_widget_id, 0u);

    project().current_render_node_id = 0;
    EXPECT_EQ(pyrelith::get_current_render_node(project()), nullptr);
}

// With several nodes selected, "focus-camera-on-active" turns the camera
// toward the node Node Details shows (the graph's active node), not toward
// the last one selected.
TEST_F(Render_Tab, FocusTurnsTowardTheActiveNodeAmongSeveralSelected) {
    set_camera(320, 240, 50, false);
    camera().exposed.position = {1, 2, 3};
    camera().exposed.pitch = 10;
    camera().exposed.yaw = 20;
    nodes::camera_update(camera());
    // The emitter ahead and 45 degrees up; the sphere off to the side.
    e.emitter->position = {1, 12, 13};
    e.sphere->position = {11, 2, 3};
    project().graph->active_node_id = e.emitter->id;
    app->editor.selected_node_ids = {e.emitter->id, e.sphere->id};
    frame();
    d.move(image().x + image().w / 2, image().y + image().h / 2);
    frame();
    perform("focus-camera-on-active");
    frame();
    EXPECT_FALSE(pending("focus-camera-on-active"));
    EXPECT_NEAR(camera().exposed.pitch, 45, 1e-6);
    EXPECT_NEAR(camera().exposed.yaw, 0, 1e-6);
}

TEST_F(Render_Tab, OpeningTheTabLeavesTheProjectUnchanged) {
    struct Case {
        double w, h, multiplier;
        bool fit;
    };
    // Ordinary sizes, a resolution below the crop limit of 8 and sizes
    // below one pixel, with and without fitting.
    const Case cases[] = {{480, 360, 50, false}, {480, 360, 50, true}, {4, 3, 100, false},
                          {4, 3, 100, true},     {0.4, 0, 100, true},  {1920, 1080, 0.001, false},
                          {1920, 1080, 0.001, true}};
    app->preferences.capture_show_crop_handles = true;
    // The settings column writes its enum rows every frame.
    app->preferences.show_viewport_render_settings = true;
    e.render->preview_capture_type = Capture_Type::Sixpoint_TLR;
    for (const Case& c : cases) {
        perform("switch-tab-to-viewport");
        set_camera(c.w, c.h, c.multiplier, c.fit);
        // A field of view that a round trip through the tangent would alter.
        camera().exposed.field_of_view = 37.123456789012345;
        frame();
        const std::vector<uint8_t> before = saved();
        ASSERT_FALSE(before.empty());
        perform("switch-tab-to-render");
        // The pointer rests over the preview, as it would after a click on the tab.
        d.move(image().x + image().w / 2, image().y + image().h / 2);
        for (int i = 0; i < 4; ++i) frame();
        EXPECT_TRUE(saved() == before) << c.w << "x" << c.h << " at " << c.multiplier << " fit " << c.fit;
        EXPECT_EQ(camera().display_resolution.width.value, c.w);
        EXPECT_EQ(camera().exposed.field_of_view, 37.123456789012345);
    }
}

TEST_F(Render_Tab, CropHandlesSetResolutionAndFieldOfView) {
    app->preferences.capture_show_crop_handles = true;
    const auto fov_for = [](double fov, double ratio) {
        return 2 * std::atan(ratio * std::tan(fov * M_PI / 360)) * 180 / M_PI;
    };
    struct Case {
        Handle handle;
        double w, h, multiplier;
        nodes::Camera_Projection projection;
        int32_t mx, my;
        double expect_w, expect_h, ratio;
    };
    using P = nodes::Camera_Projection;
    const Case cases[] = {
        // Outward by 10 screen pixels at 50 %: 20 image pixels each side.
        {{"#right", 1, 0}, 1920, 1080, 50, P::Perspective, 10, 0, 1960, 1080, 1960.0 / 1920},
        {{"#left", -1, 0}, 1920, 1080, 50, P::Perspective, -10, 0, 1960, 1080, 1960.0 / 1920},
        // Down from the top at 100 %: the height loses 10, the width ratio is 1.
        {{"#top", 0, 1}, 400, 300, 100, P::Perspective, 0, 5, 400, 290, 1},
        {{"#bottom", 0, -1}, 400, 300, 100, P::Perspective, 0, 5, 400, 310, 1},
        // A corner moves both sides.
        {{"#top_right", 1, 1}, 400, 300, 100, P::Perspective, 6, 4, 412, 292, 412.0 / 400},
        {{"#bottom_left", -1, -1}, 400, 300, 100, P::Perspective, -6, 4, 412, 308, 412.0 / 400},
        // Far inwards stops at 8.
        {{"#right", 1, 0}, 16, 16, 400, P::Perspective, -60, 0, 8, 16, 0.5},
        {{"#top", 0, 1}, 16, 16, 400, P::Perspective, 0, 60, 16, 8, 1},
        // An orthographic camera's width follows the width ratio.
        {{"#right", 1, 0}, 1000, 500, 50, P::Orthographic, 125, 0, 1500, 500, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle.name);
        set_camera(c.w, c.h, c.multiplier, false);
        camera().exposed.projection = c.projection;
        camera().exposed.field_of_view = 55;
        camera().exposed.orthographic_width = 20;
        frame();
        ASSERT_GT(image().x, 0) << "the image must be inside the preview";
        drag(c.handle, c.mx, c.my, false);
        // Without fitting the change is live, in the frame of the move.
        EXPECT_EQ(camera().display_resolution.width.value, c.expect_w);
        EXPECT_EQ(camera().display_resolution.height.value, c.expect_h);
        if (c.projection == P::Perspective) {
            EXPECT_NEAR(camera().exposed.field_of_view, fov_for(55, c.ratio), 1e-9);
        } else {
            EXPECT_NEAR(camera().exposed.orthographic_width, 20 * c.ratio, 1e-9);
        }
        d.release();
        frame();
        EXPECT_EQ(camera().display_resolution.width.value, c.expect_w);
        EXPECT_EQ(camera().display_resolution.height.value, c.expect_h);
        frame();
    }
}

TEST_F(Render_Tab, WithFittingTheCropCommitsOnRelease) {
    app->preferences.capture_show_crop_handles = true;
    set_camera(1920, 1080, 100, true);
    camera().exposed.projection = nodes::Camera_Projection::Perspective;
    camera().exposed.field_of_view = 55;
    frame();
    const qui::Rect fitted = image();
    ASSERT_GT(fitted.w, 0);
    drag({"#right", 1, 0}, 10, 0, false);
    // During the drag only the frame moves.
    EXPECT_EQ(camera().display_resolution.width.value, 1920);
    EXPECT_EQ(camera().exposed.field_of_view, 55);
    d.release();
    frame();
    const double grown = std::round(1920 + 2.0 * 10 * 1920 / fitted.w);
    EXPECT_NEAR(camera().display_resolution.width.value, 1920 + 2.0 * 10 * 1920 / fitted.w, 1e-9);
    EXPECT_NEAR(camera().exposed.field_of_view,
                2 * std::atan(grown / 1920 * std::tan(55 * M_PI / 360)) * 180 / M_PI, 1e-9);

    // A press and release without a move changes nothing.
    const std::vector<uint8_t> before = saved();
    drag({"#right", 1, 0}, 0, 0);
    frame();
    EXPECT_TRUE(saved() == before);
}

TEST_F(Render_Tab, HandlesShowResizeCursorsAndHideWithThePreference) {
    set_camera(400, 300, 100, false);
    app->preferences.capture_show_crop_handles = true;
    frame();
    struct Case {
        Handle handle;
        qui::Mouse_Cursor cursor;
    };
    const Case cases[] = {
        {{"#top_right", 1, 1}, qui::Mouse_Cursor::Nesw_Resize},
        {{"#top_left", -1, 1}, qui::Mouse_Cursor::Nwse_Resize},
        {{"#left", -1, 0}, qui::Mouse_Cursor::Horizontal_Resize},
        {{"#bottom", 0, -1}, qui::Mouse_Cursor::Vertical_Resize},
    };
    for (const Case& c : cases) {
        const auto p = grab(c.handle);
        d.move(p[0], p[1]);
        frame();
        frame();
        EXPECT_EQ(d.ui().io.mouse_cursor, c.cursor) << c.handle.name;
    }
    // Hidden handles neither show a cursor nor take a drag.
    app->preferences.capture_show_crop_handles = false;
    frame();
    EXPECT_NE(d.ui().io.mouse_cursor, qui::Mouse_Cursor::Vertical_Resize);
    drag({"#right", 1, 0}, 10, 0);
    EXPECT_EQ(camera().display_resolution.width.value, 400);
}

// The widgets of the tab's top bar, right to left: the x ranges over which
// one widget is hovered, on the bar's middle line.
struct Segment {
    int32_t from, to;
    int32_t middle() const { return (from + to) / 2; }
};

TEST_F(Render_Tab, NodeAndPassMenusChooseTheNodeTheTypeAndAddARow) {
    auto* other = graph::node_cast<nodes::Node_Render>(add("Node_Render"));
    other->on = true;
    e.render->label.clear();
    project().current_render_node_id = e.render->id;
    // A tall camera frame fills the body's height (the bar is in the header
    // above it), a wide one its width.
    set_camera(1, 2000, 100, true);
    frame();
    // The middle of the section's 24-pixel header strip above the body.
    const int32_t y = image().y - 13;
    set_camera(2000, 1, 100, true);
    frame();
    const int32_t right = image().x + image().w, left = image().x;
    // The section header's own buttons (preview zoom, fullscreen) end the
    // strip at the right; the tab's bar is left of them.
    const int32_t header_buttons = 2 * 20 + 4;
    set_camera(320, 240, 50, true);
    frame();
    const auto segments = [&] {
        std::vector<Segment> out;
        uint64_t previous = 0;
        for (int32_t x = right - 1 - header_buttons; x > left + (right - left) / 2; x -= 2) {
            d.move(x, y);
            frame();
            frame();
            const uint64_t h = d.ui().hover_id;
            if (h != 0 && h == previous) out.back().from = x;
            else if (h != 0) out.push_back({x, x});
            previous = h;
        }
        // The gaps between the widgets belong to the header under them.
        std::erase_if(out, [](const Segment& g) { return g.to - g.from < 12; });
        return out;
    };
    const auto click_at = [&](int32_t x, int32_t at_y) {
        d.move(x, at_y);
        frame();
        frame();
        click();
    };

    // Mapped type: settings toggle, "Scale to Fit", pass menu, node menu.
    e.render->preview_capture_type = e.render->rows.front()->src.type;
    std::vector<Segment> bar = segments();
    ASSERT_GE(bar.size(), 4u);
    click_at(bar[3].middle(), y);
    auto popup = open_popup();
    ASSERT_TRUE(popup);
    // Two entries, "Render 1" and "Render 2" in graph order: the second is chosen.
    const qui::Window& nodes_menu = *popup->second;
    const int32_t row = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
    EXPECT_NEAR(nodes_menu.rect.h, 2 * row, row / 2);
    click_at(nodes_menu.rect.x + nodes_menu.rect.w / 2, nodes_menu.rect.y + nodes_menu.rect.h - row / 2);
    EXPECT_EQ(project().current_render_node_id, other->id);
    EXPECT_EQ(pyrelith::get_current_render_node(project()), other);
    project().current_render_node_id = e.render->id;
    frame();

    // The pass menu: Down steps to the next type, with Ctrl held nothing.
    const Capture_Type before = e.render->preview_capture_type;
    click_at(bar[2].middle(), y);
    ASSERT_TRUE(open_popup());
    d.key_down(qui::Key::Left_Ctrl);
    d.tap(qui::Key::Down);
    frame();
    d.key_up(qui::Key::Left_Ctrl);
    frame();
    EXPECT_EQ(e.render->preview_capture_type, before);
    d.tap(qui::Key::Down);
    frame();
    EXPECT_EQ(int(e.render->preview_capture_type), (int(before) + 1) % 27);
    // A click on the section's title closes the menu.
    click_at(left + 5, y);
    ASSERT_FALSE(open_popup());

    // A type no row maps: the warning button adds the row at the front.
    e.render->preview_capture_type = Capture_Type::Depth;
    for (const auto& r : e.render->rows) ASSERT_NE(r->src.type, Capture_Type::Depth);
    const size_t rows = e.render->rows.size();
    bar = segments();
    ASSERT_GE(bar.size(), 5u);
    click_at(bar[2].middle(), y);
    ASSERT_EQ(e.render->rows.size(), rows + 1);
    EXPECT_EQ(e.render->rows.front()->src.type, Capture_Type::Depth);
    // The button is gone: the bar is back to four widgets on the right.
    EXPECT_EQ(segments().size(), bar.size() - 1);
}

TEST_F(Render_Tab, SettingsRowsFollowTheCaptureType) {
    struct Case {
        Capture_Type type;
        size_t rows;
        std::string_view last;
    };
    const Case cases[] = {
        {Capture_Type::Render_Viewport, 10, "render.common.render_particles"},
        {Capture_Type::Albedo, 10, "render.common.render_particles"},
        {Capture_Type::Depth, 12, "render.depth.depth_max"},
        {Capture_Type::Motion_Vector, 12, "render.motion_vector.inner_blur_radius"},
        {Capture_Type::Sixpoint_TLR, 22, "render.six_point.six_points_global_att_pc_lt"},
        {Capture_Type::Sixpoint_BBF, 22, "render.six_point.six_points_global_att_pc_fr"},
        {Capture_Type::Sixpoint_Normal_Map, 14, "render.normal.normal_normalize"},
        {Capture_Type::Gradient_Normal_Map, 13, "render.derivative_normal.derivative_normal_high"},
        {Capture_Type::Smoke_Mask, 12, "render.smoke.smoke_range_max_pc"},
        {Capture_Type::Flames_Mask, 12, "render.flames.flames_range_max_pc"},
        {Capture_Type::Temperature, 12, "render.temperature.temperature_range_max"},
        {Capture_Type::Shapes_Scattering, 11, "render.shapes_scattering.ground_receives_scattering"},
        {Capture_Type::Shapes_Shadow_RGB, 12, "render.shapes_shadow.ground_receives_shadows"},
    };
    const graph::Node* node = e.render;
    std::vector<std::string_view> names;
    for (const Case& c : cases) {
        pyrelith::render_settings_row_names(c.type, names);
        ASSERT_EQ(names.size(), c.rows) << int(c.type);
        EXPECT_EQ(names.front(), "render.common.blend_mode");
        EXPECT_EQ(names.back(), c.last);
        // Every row edits a parameter of the Render node.
        for (std::string_view n : names) EXPECT_TRUE(node->info->parameter_name_map.contains(n)) << n;
    }
    // The two six-point passes differ only in their last three rows.
    std::vector<std::string_view> tlr, bbf;
    pyrelith::render_settings_row_names(Capture_Type::Sixpoint_TLR, tlr);
    pyrelith::render_settings_row_names(Capture_Type::Sixpoint_BBF, bbf);
    EXPECT_TRUE(std::equal(tlr.begin(), tlr.end() - 3, bbf.begin()));
    EXPECT_NE(tlr[19], bbf[19]);
}

// With its settings column shown the preview keeps half the viewport's body
// or 200 units of it, whichever is less: at 250 % in the first window the
// column's 300 units (750 px) took all of it and no image showed (there the
// column now gives up its place: half the viewport is too narrow for its
// rows). At 100 % in a large window the column has its usual 300 units,
// before and after a squeeze (which narrows it only while it lasts).
// Dragging the divider to the far left stops where the preview keeps its
// part.
TEST_F(Render_Tab, ThePreviewKeepsItsPlaceBesideTheSettingsColumn) {
    qui::Test_State record;
    d.ui().test_state = &record;
    app->editor.panels->main_window.fullscreen_panel = pyrelith::Fullscreen_Panel::None;
    app->preferences.show_viewport_render_settings = true;
    set_camera(1920, 1080, 100, true);
    const auto preview = [&]() -> qui::Rect {
        for (const qui::Test_State::Widget& w : record.widgets)
            if (w.id == app->editor.viewport_widget_id) return w.rect;
        return {};
    };
    struct Case {
        int32_t w, h;
        double percent;
    };
    // The least the preview keeps in this frame's viewport.
    const auto keep = [&](const Case& c) {
        return std::min(section("viewport").w / 2, int32_t(std::lround(200 * c.percent / 100))) - 2;
    };
    const auto show = [&](const Case& c) {
        d.move(c.w - 2, c.h - 2);
        size_and_scale(c.w, c.h, c.percent);
        for (int i = 0; i < 3; ++i) frame();
    };
    const Case large{1920, 1080, 100}, first_window{1152, 648, 250};
    for (const Case c : {large, first_window, Case{1280, 720, 250}, Case{1152, 648, 175}, large}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " at " + std::to_string(int(c.percent)) + " %");
        show(c);
        const qui::Rect v = section("viewport"), p = preview();
        EXPECT_GE(p.w, keep(c)) << "a preview " << p.w << " wide in a viewport " << v.w << " wide";
        EXPECT_GT(image().w, 0);
        EXPECT_GT(image().h, 0);
        if (c.percent == 100) {
            EXPECT_NEAR(v.w - p.w, 300, 4) << "the column has its usual width";
        }
    }
    for (const Case c : {Case{1920, 1080, 250}, large}) {
        SCOPED_TRACE("dragged at " + std::to_string(int(c.percent)) + " %");
        show(c);
        // The divider, just right of the preview, dragged to the far left.
        const qui::Rect v = section("viewport"), p = preview();
        const int32_t y = p.y + p.h / 2;
        d.move(p.x + p.w + 1, y);
        frame();
        d.press();
        frame();
        d.move(v.x + 2, y);
        frame();
        d.release();
        frame();
        // At 250 % the column already had all it may take.
        if (c.percent == 100) {
            EXPECT_LT(preview().w, p.w) << "the drag widened the column";
        }
        EXPECT_GE(preview().w, keep(c)) << "a preview " << preview().w << " wide";
    }
    d.ui().test_state = nullptr;
    pyrelith::apply_ui_scale(d.ui(), 100);
}

// The settings column's rows in a narrow viewport: at 250 % in the first
// window its labels were a lone "..." and its dropdowns showed no value, in
// a 900 x 600 window no label at all. Over window sizes and scales, with the
// column's own rows and a capture type with more: where the column shows,
// every label shows whole or at least its first four letters before "...",
// and so does every dropdown's value; where it cannot, it gives up its
// place (as the Scene tab's right column does) and the preview has the
// viewport's whole width. It shows in every window at 100 %, and at 250 %
// in a large one; a drag of its divider stops where its rows keep their
// letters.
// The bar's View entry shows its whole word wherever it is drawn: at every
// scale its strip is as wide as the word needs (the bar leaves it out when
// not even that fits).
TEST_F(Render_Tab, TheViewEntryShowsItsWholeWord) {
    qui::Test_State record;
    d.ui().test_state = &record;
    app->editor.panels->main_window.fullscreen_panel = pyrelith::Fullscreen_Panel::None;
    app->preferences.show_viewport_render_settings = true;
    int shown = 0;
    for (const auto& [w, h] : {std::pair{900, 600}, std::pair{1152, 648}, std::pair{1280, 720}, std::pair{1920, 1080}})
        for (const double percent : {40.0, 100.0, 175.0, 250.0}) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " at " + std::to_string(int(percent)) + " %");
            d.move(w - 2, h - 2);
            size_and_scale(w, h, percent);
            for (int i = 0; i < 3; ++i) frame();
            const qui::Test_State::Widget* entry = nullptr;
            for (const qui::Test_State::Widget& x : record.widgets)
                if (const auto it = record.labels.find(x.id); it != record.labels.end() && it->second == "View")
                    entry = &x;
            if (!entry) continue;
            ++shown;
            const main_test::Box box = main_test::box_of(entry->rect);
            std::string words;
            for (const main_test::Drawn_Run& run : main_test::drawn_text(d.ui()))
                if (!run.visible().empty() && run.visible().intersect(box).area() > 0) words += run.text;
            EXPECT_EQ(main_test::without_blanks(words), "View") << "in an entry " << entry->rect.w << " wide";
        }
    EXPECT_GE(shown, 8) << "the entry is drawn in most of these windows";
}

TEST_F(Render_Tab, TheSettingsColumnKeepsItsWordsOrGivesUpItsPlace) {
    qui::Test_State record;
    d.ui().test_state = &record;
    app->editor.panels->main_window.fullscreen_panel = pyrelith::Fullscreen_Panel::None;
    app->preferences.show_viewport_render_settings = true;
    set_camera(1920, 1080, 100, true);
    const auto widget = [&](auto&& pick) -> const qui::Test_State::Widget* {
        for (const qui::Test_State::Widget& w : record.widgets)
            if (pick(w)) return &w;
        return nullptr;
    };
    const auto column = [&] {
        return widget([&](const qui::Test_State::Widget& w) {
            const auto it = record.labels.find(w.id);
            return w.panel && it != record.labels.end() && it->second == "#render_settings";
        });
    };
    const auto preview = [&] {
        return widget([&](const qui::Test_State::Widget& w) { return w.id == app->editor.viewport_widget_id; });
    };
    // A text as drawn (blanks left out) stands for `whole` when it is all of
    // it, or at least four of its first letters before "..."; or, told
    // apart from a label that reads the same cut so, the initials of its
    // first words and at least two letters of the rest ("S.Ma..." for
    // "Shapes Masking" beside "Shapes Rendering"; its tooltip reads whole).
    const auto says = [](const std::string& drawn, std::string_view whole) {
        const auto cut_from = [&](const std::string& start, const std::string& rest, size_t least) {
            if (drawn == start + rest) return true;
            if (!drawn.ends_with("...") || !drawn.starts_with(start)) return false;
            const std::string kept = drawn.substr(start.size(), drawn.size() - 3 - start.size());
            return kept.size() >= least && rest.starts_with(kept);
        };
        if (cut_from({}, main_test::without_blanks(whole), 4)) return true;
        std::string initials;
        for (size_t word = 0; word < whole.size();) {
            const size_t blank = whole.find(' ', word);
            if (blank == std::string_view::npos) break;
            initials += whole[word];
            initials += '.';
            word = blank + 1;
            if (cut_from(initials, main_test::without_blanks(whole.substr(word)), 2)) return true;
        }
        return false;
    };
    const qui_renderer::Color dim = d.ui().style.color(qui::Color_Id::Text_Dim);
    const qui_renderer::Color text = d.ui().style.color(qui::Color_Id::Text);
    struct Case {
        int32_t w, h;
        double percent;
    };
    std::vector<std::string_view> names;
    for (const Capture_Type type : {Capture_Type::Render_Viewport, Capture_Type::Depth}) {
        e.render->preview_capture_type = type;
        pyrelith::render_settings_row_names(type, names);
        std::vector<std::string_view> labels, values;
        for (std::string_view name : names) {
            const int64_t index = e.render->info->parameter_name_map.find(name)->second;
            labels.push_back(graph::get_parameter_label(*e.render, index));
            if (graph::get_parameter_generic_typeid(*e.render, index) == graph::type_of<graph::Parameter_Enum>())
                for (std::string_view v : pyrelith::node_details::parameter_enum_names(*e.render, index).views)
                    values.push_back(v);
        }
        values.push_back("Enabled");
        for (const auto& [w, h] : {std::pair{900, 600}, std::pair{1152, 648}, std::pair{1280, 720},
                                   std::pair{1700, 900}, std::pair{1920, 1080}})
            for (const double percent : {40.0, 100.0, 175.0, 250.0}) {
                SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + " at " + std::to_string(int(percent)) +
                             " %, capture type " + std::to_string(int(type)));
                d.move(w - 2, h - 2);
                size_and_scale(w, h, percent);
                for (int i = 0; i < 3; ++i) frame();
                const qui::Rect v = section("viewport");
                const qui::Test_State::Widget* p = preview();
                ASSERT_NE(p, nullptr);
                const qui::Test_State::Widget* c = column();
                if (percent == 100 || (percent == 250 && w >= 1920)) {
                    EXPECT_NE(c, nullptr) << "the column has room beside the preview";
                }
                if (!c) {
                    EXPECT_GE(p->rect.w, v.w - 4) << "the preview has the viewport's width";
                    continue;
                }
                const main_test::Box panel = main_test::box_of(c->rect);
                const float middle = (panel.x0 + panel.x1) / 2;
                int labels_shown = 0;
                for (const main_test::Drawn_Run& run : main_test::drawn_text(d.ui())) {
                    const main_test::Box shown = run.visible();
                    if (shown.empty() || shown.intersect(panel).area() < shown.area()) continue;
                    if (shown.area() < run.box.area()) continue;  // a row scrolled half out of view
                    const std::string t = main_test::without_blanks(run.text);
                    if (run.color == dim && run.box.x0 < middle) {
                        ++labels_shown;
                        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](auto l) { return says(t, l); }))
                            << "a label reads \"" << run.text << "\" in a column " << c->rect.w << " wide";
                    } else if (run.color == text && run.box.x0 >= middle &&
                               t.find_first_not_of("-0123456789.,") != std::string::npos) {
                        EXPECT_TRUE(std::any_of(values.begin(), values.end(), [&](auto l) { return says(t, l); }))
                            << "a value reads \"" << run.text << "\" in a column " << c->rect.w << " wide";
                    }
                }
                EXPECT_GT(labels_shown, 0);
                EXPECT_GE(c->rect.w, pyrelith::render_settings_least_width(d.ui(), *e.render));
            }
    }

    // Dragged right as far as it goes, the column stops at its least width.
    e.render->preview_capture_type = Capture_Type::Render_Viewport;
    d.move(1918, 1078);
    size_and_scale(1920, 1080, 100);
    for (int i = 0; i < 3; ++i) frame();
    const qui::Rect p = preview()->rect;
    const int32_t y = p.y + p.h / 2;
    d.move(p.x + p.w + 1, y);
    frame();
    d.press();
    frame();
    d.move(1918, y);
    frame();
    d.release();
    frame();
    frame();
    ASSERT_NE(column(), nullptr);
    EXPECT_EQ(column()->rect.w, pyrelith::render_settings_least_width(d.ui(), *e.render));
    d.ui().test_state = nullptr;
    pyrelith::apply_ui_scale(d.ui(), 100);
}

}  // namespace render_tab_test
}  // namespace
}  // namespace main_test
