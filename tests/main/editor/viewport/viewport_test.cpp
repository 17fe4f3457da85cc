// The viewport's Scene tab in the main window over the headless frame
// driver: the statistics texts, the frame-rate ring, the graph-error notice
// (one line per problem, holding back the manipulator commands), the commands themselves, the View
// menu and the settings window acting on the application and the project,
// and projects whose current camera id names no camera.

#include "editor/drawn_text.hpp"
#include "editor/main_window_fixture.hpp"

#include "main/editor/viewport/ui_viewport.hpp"
#include "main/editor/viewport/viewport_menu_bar.hpp"
#include "main/editor/viewport/viewport_stats.hpp"
#include "main/example/example_graph.hpp"
#include "main/project/render_quality.hpp"
#include "overlay/overlay_context.hpp"
#include "qui/draw.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/widget_draw.hpp"
#include "qui/window.hpp"

#include <cmath>
#include <limits>

namespace {
namespace viewport_test {

using pyrelith::Viewport_Stats_Input;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

TEST(Viewport_Stats, RowsAreFormattedAndWhatIsNoNumberShowsDashes) {
    struct Case {
        Viewport_Stats_Input in;
        std::array<std::string_view, 8> rows;
    };
    const Case cases[] = {
        // 128x64x32 = 262,144 voxels in 2 ms: 131 Mvox/s.
        {{{128, 64, 32}, {480, 360}, 2000000, 1500000, 60.0, 1023},
         {"128x64x32", "0.3 Mvox", "2.0 ms", "131 Mvox/s", "480x360", "1.5 ms", "60.0 fps", "1023"}},
        // No step measured yet: an infinite speed.
        {{{64, 64, 64}, {4, 4}, 0, 0, 1000.0, 1024},
         {"64x64x64", "0.3 Mvox", "0.0 ms", "---- Mvox/s", "4x4", "0.0 ms", "1000.0 fps", "1.0 K"}},
        // No grid and no step: 0 / 0 is no speed either.
        {{{0, 0, 0}, {0, 0}, 0, 0, nan_value, 1048575},
         {"0x0x0", "0.0 Mvox", "0.0 ms", "---- Mvox/s", "0x0", "0.0 ms", "---- fps", "1024.0 K"}},
        // 10 Mvox in 1 ms is 10000 Mvox/s: dashes; a hair slower is a number.
        {{{1000, 100, 100}, {1920, 1080}, 1000000, 260000, inf_value, 1048576},
         {"1000x100x100", "10.0 Mvox", "1.0 ms", "---- Mvox/s", "1920x1080", "0.3 ms", "---- fps", "1.0 M"}},
        {{{1000, 100, 100}, {8, 8}, 1000200, 0, 30.0, 3 * 1048576 / 2},
         {"1000x100x100", "10.0 Mvox", "1.0 ms", "9998 Mvox/s", "8x8", "0.0 ms", "30.0 fps", "1.5 M"}},
    };
    for (const Case& c : cases) {
        const pyrelith::Viewport_Stat_Values v = pyrelith::format_viewport_stats(c.in);
        for (size_t row = 0; row < 8; ++row)
            EXPECT_EQ(v[row], c.rows[row]) << pyrelith::viewport_stat_labels[row] << " of case " << c.rows[0];
    }
}

TEST(Viewport_Stats, FrameRateRingSkipsTheFirstSampleAndAveragesTheLast32Intervals) {
    pyrelith::Frame_Rate_Ring ring;
    // No interval before the first sample, however long the program ran.
    EXPECT_TRUE(std::isnan(ring.sample(5000.0)));
    EXPECT_NEAR(ring.sample(5000.5), 2.0, 1e-9);
    EXPECT_NEAR(ring.sample(5000.6), 1.0 / 0.3, 1e-9);  // (0.5 + 0.1) / 2
    // 32 intervals of 1/50 s replace both.
    double t = 5000.6, fps = 0;
    for (int i = 0; i < 32; ++i) fps = ring.sample(t += 0.02);
    EXPECT_NEAR(fps, 50.0, 1e-6);
    // An interval of 1 ms or less averages to 1000 fps at most.
    pyrelith::Frame_Rate_Ring fast;
    fast.sample(1.0);
    EXPECT_DOUBLE_EQ(fast.sample(1.0005), 1000.0);
    EXPECT_DOUBLE_EQ(fast.sample(1.0005), 1000.0);  // a zero interval too

    // The statistics sample the monotonic clock, which never goes back.
    const double a = pyrelith::monotonic_seconds(), b = pyrelith::monotonic_seconds();
    EXPECT_GE(b, a);
}

class Scene_Tab : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        app->gpu.overlay = std::make_unique<overlay::Overlay_Context>();
    }

    // The example's graph, which can simulate; its nodes.
    pyrelith::example::Example_Nodes build_graph() {
        pyrelith::example::Graph_Builder b{app->services.registry, *app->session.project->graph};
        pyrelith::example::Example_Nodes e = pyrelith::example::build_example_graph(b, {16, 4, 32, 24, 1});
        EXPECT_TRUE(b.ok);
        return e;
    }
    void select(const graph::Node* n) {
        app->session.project->graph->active_node_id = n->id;
        app->editor.selected_node_ids.assign(1, n->id);
    }
    int64_t& mode() { return app->gpu.overlay->gizmo_mode; }

    // A frame in which the command is performed.
    void command(std::string_view id) {
        perform(id);
        frame();
    }

    qui::Rect image() const { return app->editor.viewport_rect; }
    int32_t size(qui::Size_Id id) { return d.ui().style.size(id); }
    // The centre of the menu-bar entry `index` (0 Cameras, 1 View): the
    // entries follow the section's tab row (after the 18-pixel drag handle,
    // 150 pixels wide) in the 24-pixel header strip above the image.
    std::array<int32_t, 2> menubar_entry(int index) {
        qui::Context& ctx = d.ui();
        const double scale = ctx.style.scale;
        // The strip's middle row: half the strip and the divider below it.
        const int32_t above_image = int32_t(std::lround(12 * scale)) + size(qui::Size_Id::Divider);
        int32_t x = image().x + int32_t(std::lround(18 * scale)) + int32_t(std::lround(150 * scale));
        qui::Frame_Text label;
        pyrelith::current_camera_menu_label(*app->session.project, label);
        const std::string_view labels[] = {label.view(), "View"};
        for (int i = 0;; ++i) {
            const int32_t w = qui::text_width_font(labels[i], qui::style_font(ctx, qui::Font_Id::Font_Small)) +
                              size(qui::Size_Id::Height) + 4 * size(qui::Size_Id::Padding_X);
            if (i == index) return {x + w / 2, image().y - above_image};
            x += w;
        }
    }
    // The pointer rests for two frames first: the hover settles on the
    // window under it before the press.
    void click_at(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        frame();
        frame();
        click();
    }
    // Opens the menu of a menu-bar entry; the menu window.
    const qui::Window* open_menu(int index) {
        click_at(menubar_entry(index));
        const auto popup = open_popup();
        return popup ? popup->second : nullptr;
    }
    // The centre of a View menu row: seven entries, a divider, three, a
    // divider, the submenu, a divider, two.
    std::array<int32_t, 2> view_row(const qui::Window& menu, int row) {
        const int32_t item = size(qui::Size_Id::Menu_Item_Height), divider = 6;
        const int32_t dividers = row >= 7 ? (row >= 10 ? (row >= 11 ? 3 : 2) : 1) : 0;
        return {menu.rect.x + menu.rect.w / 2, menu.rect.y + row * item + dividers * divider + item / 2};
    }

    // The settings window at the image's top right, and the centre of the
    // rightmost and leftmost widget of its row `row`, found by the hover.
    const qui::Window* settings() {
        const int32_t w = size(qui::Size_Id::Content_Padding_X);
        for (auto& [id, win] : d.ui().window_state)
            if (win && win->open && !win->popup && win->rect.y == image().y + size(qui::Size_Id::Content_Padding_Y) &&
                win->rect.x + win->rect.w == image().x + image().w - w)
                return win;
        return nullptr;
    }
    std::optional<std::array<int32_t, 2>> settings_widget(int row, bool rightmost) {
        const qui::Window* s = settings();
        if (!s) return std::nullopt;
        const int32_t item = size(qui::Size_Id::Menu_Item_Height);
        const int32_t y = s->rect.y + 7 + row * item + (item - 6) / 2;
        for (int32_t i = 1; i < s->rect.w; i += 2) {
            const int32_t x = rightmost ? s->rect.x + s->rect.w - i : s->rect.x + s->rect.w - 105 - 1 + i;
            d.move(x, y);
            frame();
            frame();
            if (d.ui().hover_window == s && d.ui().hover_id != 0) return std::array<int32_t, 2>{x, y};
        }
        return std::nullopt;
    }
};

TEST_F(Scene_Tab, GraphErrorNoticeReplacesTheSceneAndLeavesManipulatorCommands) {
    // A new project's empty graph cannot simulate: the notice, no scene.
    command("switch-to-manipulator-scale");
    EXPECT_EQ(app->editor.viewport_widget_id, 0u);
    EXPECT_TRUE(pending("switch-to-manipulator-scale"));
    EXPECT_EQ(mode(), overlay::GIZMO_MOVE);

    // Once the graph can simulate, the waiting command is taken.
    const pyrelith::example::Example_Nodes e = build_graph();
    select(e.sphere);
    frame();
    EXPECT_NE(app->editor.viewport_widget_id, 0u);
    EXPECT_FALSE(pending("switch-to-manipulator-scale"));
    EXPECT_EQ(mode(), overlay::GIZMO_SCALE);
}

TEST_F(Scene_Tab, ManipulatorCommandsSetTheGizmoModeAndTheToggleBringsItBack) {
    const pyrelith::example::Example_Nodes e = build_graph();
    graph::Node* point = add("Node_Force_Point");  // a move gizmo only
    point->on = true;
    auto& generic = app->gpu.overlay->manipulators;
    generic.resize(1);

    struct Step {
        const graph::Node* active;
        std::string_view command;
        int64_t mode;
    };
    const Step steps[] = {
        {e.sphere, "switch-to-manipulator-rotate", overlay::GIZMO_ROTATE},
        {e.sphere, "switch-to-manipulator-scale", overlay::GIZMO_SCALE},
        {point, "switch-to-manipulator-rotate", overlay::GIZMO_SCALE},  // no rotate gizmo: nothing
        {point, "switch-to-manipulator-move", overlay::GIZMO_MOVE},
        {nullptr, "switch-to-manipulator-scale", overlay::GIZMO_MOVE},  // no active node: nothing
        {e.sphere, "switch-to-manipulator-rotate", overlay::GIZMO_ROTATE},
        {nullptr, "toggle-viewport-manipulators", overlay::GIZMO_HIDDEN},  // needs no active node
        {nullptr, "toggle-viewport-manipulators", overlay::GIZMO_ROTATE},
        {e.sphere, "toggle-viewport-manipulators", overlay::GIZMO_HIDDEN},
        // A switch while hidden sets the mode; the next toggle hides and keeps it.
        {e.sphere, "switch-to-manipulator-scale", overlay::GIZMO_SCALE},
        {e.sphere, "toggle-viewport-manipulators", overlay::GIZMO_HIDDEN},
        {e.sphere, "toggle-viewport-manipulators", overlay::GIZMO_SCALE},
    };
    for (const Step& s : steps) {
        if (s.active) select(s.active);
        else app->session.project->graph->active_node_id = 0, app->editor.selected_node_ids.clear();
        generic[0].parts = {true, false, false};
        generic[0].center = true;
        const int64_t before = mode();
        command(s.command);
        EXPECT_EQ(mode(), s.mode) << s.command;
        EXPECT_FALSE(pending(s.command)) << s.command << " is taken whatever it did";
        if (mode() != before && s.command != "toggle-viewport-manipulators") {
            EXPECT_TRUE(generic[0].parts == (std::array<bool, 3>{}) && !generic[0].center)
                << "a switch clears the hover of the gizmo it replaces";
        }
    }

    // One command a frame, in order: the later one waits.
    select(e.sphere);
    perform("switch-to-manipulator-move");
    command("switch-to-manipulator-rotate");
    EXPECT_EQ(mode(), overlay::GIZMO_MOVE);
    EXPECT_TRUE(pending("switch-to-manipulator-rotate"));
    frame();
    EXPECT_EQ(mode(), overlay::GIZMO_ROTATE);

    // A directional light's gizmo with its target handle active: rotate is
    // refused, move is not.
    select(e.camera);
    command("switch-to-manipulator-move");
    generic[0].kind = overlay::KIND_DIR_LIGHT;
    generic[0].active_part = 1;
    command("switch-to-manipulator-rotate");
    EXPECT_EQ(mode(), overlay::GIZMO_MOVE);
    generic[0].active_part = 0;
    command("switch-to-manipulator-rotate");
    EXPECT_EQ(mode(), overlay::GIZMO_ROTATE);
}

TEST_F(Scene_Tab, ViewMenuEntriesToggleWhatTheyShow) {
    build_graph();
    frame();
    pyrelith::Preferences& p = app->preferences;
    pyrelith::Project_Settings& s = app->session.project->settings;
    struct Entry {
        int row;
        std::function<bool()> state;
    };
    const Entry entries[] = {
        {0, [&] { return s.show_simulation; }},
        {1, [&] { return p.unlit; }},
        {2, [&] { return s.show_bbox; }},
        {3, [&] { return s.show_shapes; }},
        {4, [&] { return s.show_backplates; }},
        {5, [&] { return s.show_masking; }},
        {6, [&] { return mode() != overlay::GIZMO_HIDDEN; }},
        {7, [&] { return p.show_viewport_manipulator_switcher; }},
        {8, [&] { return p.show_viewport_icons; }},
        {9, [&] { return p.show_viewport_camera_gizmo; }},
        {11, [&] { return p.show_viewport_settings; }},
        {12, [&] { return p.show_viewport_stats; }},
    };
    for (const Entry& e : entries) {
        const bool before = e.state();
        const qui::Window* menu = open_menu(1);
        ASSERT_NE(menu, nullptr) << "row " << e.row;
        click_at(view_row(*menu, e.row));
        frame();
        EXPECT_NE(e.state(), before) << "row " << e.row;
        EXPECT_FALSE(open_popup().has_value()) << "choosing closes the menu";
    }

    // The submenu's entries copy a quality preset whole.
    p.viewport_quality.raymarch_step_len = 0.7;
    const qui::Window* menu = open_menu(1);
    ASSERT_NE(menu, nullptr);
    d.move(view_row(*menu, 10)[0], view_row(*menu, 10)[1]);
    for (int i = 0; i < 3; ++i) frame();
    const qui::Window* sub = nullptr;
    for (auto& [id, w] : d.ui().window_state)
        if (w && w->open && w->popup && w != menu) sub = w;
    ASSERT_NE(sub, nullptr);
    const int32_t item = size(qui::Size_Id::Menu_Item_Height);
    // Along the submenu's row to its third entry, "High".
    d.move(sub->rect.x + 4, sub->rect.y + item / 2);
    frame();
    click_at({sub->rect.x + sub->rect.w / 2, sub->rect.y + 2 * item + item / 2});
    frame();
    EXPECT_EQ(p.viewport_quality.lighting_quality, 2);
    EXPECT_EQ(p.viewport_quality.raymarch_step_len, 0.5);
    EXPECT_TRUE(p.viewport_quality.raymarch_HQgradients);
    EXPECT_EQ(p.viewport_quality.SOIT_quality, pyrelith::SOIT_Quality::High);
}

TEST_F(Scene_Tab, SettingsWindowSetsQualitiesViewModeAndLock) {
    const pyrelith::example::Example_Nodes e = build_graph();
    nodes::Projection_Controls& pc = e.simulation->projection_controls;
    pc.sor_iterations.value = 5;  // matches no preset: "Custom"
    app->preferences.viewport_quality = pyrelith::VIEWPORT_QUALITY_PRESETS[0];
    app->preferences.show_viewport_settings = true;
    frame();
    frame();
    ASSERT_NE(settings(), nullptr);

    // Projection Quality (row 2): from "Custom" the right arrow steps to
    // "Fast", then "Balanced"; the left arrow wraps from "Fast" to "Extreme".
    const auto right = settings_widget(2, true);
    ASSERT_TRUE(right);
    click_at(*right);
    const double fast[] = {1, 1, 24, 4, 2, 120, 170, 180};
    const double balanced[] = {1, 2, 28, 8, 3, 120, 170, 180};
    const double extreme[] = {1, 4, 36, 32, 4, 120, 170, 180};
    const auto values = [&] {
        return std::array<double, 8>{pc.projection_iterations.value, pc.multigrid_iterations.value,
                                     pc.solve_iterations.value,       pc.sor_iterations.value,
                                     pc.correction_iterations.value,  pc.smooth_omega,
                                     pc.solve_omega,                   pc.sor_omega};
    };
    EXPECT_EQ(values(), std::to_array(fast));
    click_at(*right);
    EXPECT_EQ(values(), std::to_array(balanced));
    const auto left = settings_widget(2, false);
    ASSERT_TRUE(left);
    click_at(*left);
    click_at(*left);
    EXPECT_EQ(values(), std::to_array(extreme));

    // A second enabled Simulation node: no control, the values stay.
    graph::Node* second = add("Node_Simulation");
    second->on = true;
    frame();
    click_at(*right);
    EXPECT_EQ(values(), std::to_array(extreme));
    second->disabled = true;
    frame();

    // Render Quality (row 0): Low -> Medium.
    const auto quality = settings_widget(0, true);
    ASSERT_TRUE(quality);
    click_at(*quality);
    EXPECT_EQ(app->preferences.viewport_quality, pyrelith::VIEWPORT_QUALITY_PRESETS[1]);

    // View Mode (row 1): the right button is "Unlit", the left "Lit".
    const auto unlit = settings_widget(1, true);
    ASSERT_TRUE(unlit);
    click_at(*unlit);
    EXPECT_TRUE(app->preferences.unlit);
    const auto lit = settings_widget(1, false);
    ASSERT_TRUE(lit);
    click_at(*lit);
    EXPECT_FALSE(app->preferences.unlit);

    // Lock Camera (row 4): dimmed for the default camera, live for a node.
    auto* def = graph::node_cast<nodes::Node_Camera>(app->session.project->default_camera);
    const bool locked = def->locked;
    const auto lock = settings_widget(4, true);
    if (lock) click_at(*lock);
    EXPECT_EQ(def->locked, locked);
    app->session.project->current_camera_id = e.camera->id;
    frame();
    const auto live = settings_widget(4, true);
    ASSERT_TRUE(live);
    const bool was = e.camera->locked;
    click_at(*live);
    EXPECT_NE(e.camera->locked, was);
}

TEST_F(Scene_Tab, CamerasAreNamedByLabelOrPlaceAndChosenFromTheMenu) {
    pyrelith::Project& project = *app->session.project;
    graph::Node* a = add("Node_Camera");
    graph::Node* b = add("Node_Camera");
    a->on = b->on = true;
    const auto label = [&] {
        qui::Frame_Text t;
        pyrelith::current_camera_menu_label(project, t);
        return std::string(t.view());
    };
    EXPECT_EQ(label(), "Default");
    project.current_camera_id = b->id;
    EXPECT_EQ(label(), "Camera 2");
    a->on = false;
    EXPECT_EQ(label(), "Camera 1");
    b->disabled = true;
    EXPECT_EQ(label(), "Camera 0");
    b->label = "Hero";
    EXPECT_EQ(label(), "Hero");

    // From the menu: the second entry is the first camera node.
    b->disabled = false;
    a->on = true;
    build_graph();
    frame();
    project.camera_transition.active = true;
    const qui::Window* menu = open_menu(0);
    ASSERT_NE(menu, nullptr);
    const int32_t item = size(qui::Size_Id::Menu_Item_Height);
    click_at({menu->rect.x + menu->rect.w / 2, menu->rect.y + item + item / 2});
    EXPECT_EQ(project.current_camera_id, a->id);
    EXPECT_FALSE(project.camera_transition.active) << "choosing a camera stops the transition";
    ASSERT_NE(menu = open_menu(0), nullptr);
    click_at({menu->rect.x + menu->rect.w / 2, menu->rect.y + item / 2});
    EXPECT_EQ(pyrelith::get_current_camera(project), project.default_camera);
}

TEST_F(Scene_Tab, ACurrentCameraIdNamingARenderNodeCountsAsNoCamera) {
    const pyrelith::example::Example_Nodes e = build_graph();
    pyrelith::Project& project = *app->session.project;
    project.current_camera_id = e.render->id;
    app->preferences.show_viewport_settings = true;
    app->preferences.show_viewport_stats = true;
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_EQ(pyrelith::get_current_camera(project), project.default_camera);
    qui::Frame_Text t;
    pyrelith::current_camera_menu_label(project, t);
    EXPECT_EQ(t.view(), "Default");
    // The menu lists it as nothing, and "reset-camera" resets the default camera.
    ASSERT_NE(open_menu(0), nullptr);
    frame();
    command("reset-camera");
    EXPECT_EQ(project.current_camera_id, e.render->id) << "the id is left for the user to change";
}

TEST_F(Scene_Tab, ErrorNoticeListsEachProblemBesideItsIconAndTakesNoCellWithoutOne) {
    // Drawn alone into an 800 x 400 window: the 490 x 130 block is centred,
    // its text column starts after the 162-pixel icon column.
    const auto draw = [&](bool& drew, qui::Rect& next) {
        d.frame([&](qui::Context& ctx) {
            if (qui::begin_window(ctx, "#notice", {0, 0}, {800, 400}, qui::NO_TITLE | qui::NO_PADDING)) {
                qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)});
                const qui::Rect first = qui::layout_peek(ctx);
                drew = pyrelith::ui_viewport_errors(ctx, app->session.project.get());
                next = drew ? first : qui::layout_next(ctx);
                qui::end_window(ctx);
            }
        });
    };
    // The problem icon, registered as a 10 x 10 icon so that headless frames draw it.
    qui::Icon attention;
    attention.id = "attention_color";
    attention.size = {10, 10};
    attention.uv1 = {0.25, 0.25};
    attention.uv2 = {0.5, 0.5};
    d.ui().icons.texture_data[0]["attention_color"] = attention;
    bool drew = false;
    qui::Rect next{};
    draw(drew, next);
    draw(drew, next);
    ASSERT_TRUE(drew);
    // The empty graph lacks five things, one line and icon each.
    const int32_t text_x = (800 - 490) / 2 + 162 + size(qui::Size_Id::Spacing_X);
    int icons = 0;
    for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list()))
        if (p.kind == qui_renderer::Prim_Kind::Rect_Textured &&
            p.texture == qui_renderer::Texture_Id(qui::Texture_Id::Icons) && p.position.x >= text_x &&
            p.position.x + p.size.x <= text_x + 16)
            ++icons;
    EXPECT_EQ(icons, 5);

    // A graph that can simulate: nothing drawn, the cell left for the next widget.
    build_graph();
    draw(drew, next);
    EXPECT_FALSE(drew);
    EXPECT_EQ(next.w, 800);
    EXPECT_EQ(next.h, 400);
}

// The notice drawn alone in windows from 800 x 400 down to 800 x 16: as
// its room shrinks the robot yields first (its column narrows, then it
// goes), only then does the text overflow and scroll, and in the lowest
// windows the notice is left out; ui_viewport_errors still reports it, so
// the scene stays hidden. Nothing of it is ever drawn outside the window.
TEST_F(Scene_Tab, ErrorNoticeGivesUpItsIconBeforeItScrollsAndNeverLeavesItsArea) {
    qui::Icon robot, attention;
    robot.id = "poor_robot";
    robot.size = {48, 48};
    robot.uv1 = {0.5, 0.5};
    robot.uv2 = {0.75, 0.75};
    attention.id = "attention_color";
    attention.size = {10, 10};
    attention.uv1 = {0.25, 0.25};
    attention.uv2 = {0.5, 0.5};
    d.ui().icons.texture_data[0]["poor_robot"] = robot;
    d.ui().icons.texture_data[0]["attention_color"] = attention;

    struct Seen {
        bool reported = false, robot = false, overflows = false;
        int steps = 0;
        float text_x = 0;  // where the steps' icons are
    };
    const auto draw = [&](int32_t h) {
        Seen seen;
        uint64_t panel = 0;
        for (int frame = 0; frame < 3; ++frame)
            d.frame([&](qui::Context& ctx) {
                // The window keeps the size it had unless its owner writes it.
                qui::get_window_by_id(ctx, qui::hash_label("#notice", qui::id_seed(ctx)), 0)->rect = {0, 0, 800, h};
                if (qui::begin_window(ctx, "#notice", {0, 0}, {800, h}, qui::NO_TITLE | qui::NO_PADDING)) {
                    qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(0)});
                    panel = qui::get_id_string(ctx, "poor_robot");
                    seen.reported = pyrelith::ui_viewport_errors(ctx, app->session.project.get());
                    qui::end_window(ctx);
                }
            });
        for (const auto& p : qui_renderer::decode_draw_list(d.ui().draw_list())) {
            if (p.kind != qui_renderer::Prim_Kind::Rect_Textured ||
                p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons))
                continue;
            const main_test::Box shown = main_test::clipped(p);
            EXPECT_TRUE(shown.empty() || (shown.x0 >= 0 && shown.y0 >= 0 && shown.x1 <= 800 && shown.y1 <= h))
                << "an icon at " << shown.x0 << "," << shown.y0 << " in an 800 x " << h << " window";
            if (p.uv0.x == float(robot.uv1[0])) {
                seen.robot = !shown.empty();
            } else if (!shown.empty()) {
                ++seen.steps;
                seen.text_x = p.position.x;
            }
        }
        const qui::Panel* p = qui::get_panel_by_id(d.ui(), panel);
        seen.overflows = p->content_size[1] > p->last_body_size[1];
        return seen;
    };

    const Seen roomy = draw(400);
    ASSERT_TRUE(roomy.reported && roomy.robot && !roomy.overflows);
    EXPECT_EQ(roomy.steps, 5);
    Seen last = roomy;
    bool left_out = false, robot_went = false, narrowed = false;
    for (int32_t h = 396; h >= 16; h -= 4) {
        SCOPED_TRACE("800 x " + std::to_string(h));
        const Seen now = draw(h);
        EXPECT_TRUE(now.reported) << "the scene stays hidden";
        if (now.steps == 0 && !now.robot) {
            left_out = true;
        } else {
            EXPECT_FALSE(left_out) << "once left out, the notice does not come back in a lower window";
            EXPECT_LE(now.text_x, last.text_x) << "the robot's column only narrows as the window gets lower";
            EXPECT_FALSE(now.robot && now.overflows) << "the text scrolls only once the robot is gone";
            EXPECT_FALSE(robot_went && now.robot) << "the robot does not come back";
            if (!now.overflows) {
                EXPECT_EQ(now.steps, 5) << "every step shows while nothing overflows";
            }
            narrowed |= now.robot && now.text_x < roomy.text_x;
            robot_went |= !now.robot;
            last = now;
        }
    }
    EXPECT_TRUE(narrowed) << "the robot's column narrowed before the robot went";
    EXPECT_TRUE(robot_went);
    EXPECT_TRUE(left_out) << "a window too low for two lines shows nothing";
}

}  // namespace viewport_test
}  // namespace
