// The real program under Xvfb with openbox, driven by xdotool: the example
// project at 32³ with the default camera aimed at its emitter, entity icons
// on. A click on the emitter's icon selects it and its move gizmo shows in
// the window; the pointer over the gizmo's X arm turns the arm white; an
// orbit drag in small steps (the program warps the pointer back after each)
// changes the camera's yaw, as the orientation gizmo shows. Screenshots of
// the viewport with its gizmos land in the test artefact folder.
// Skipped when Xvfb, openbox, xdotool or ImageMagick is missing.

#include "editor/window_xvfb_fixture.hpp"

#include "graph/registry.hpp"
#include "main/project/project.hpp"
#include "nodes/node_camera.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_types.hpp"
#include "qam/qam.hpp"
#include "qio/mount.hpp"
#include "qio/qio.hpp"
#include "qts/qts.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {
namespace viewport_widget_xvfb_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using main_test::Frame_State;
using main_test::Shown;

// Polls every 100 ms: each poll reads the screen.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return main_test::wait_for(done, limit, 100ms);
}

int red(int64_t c) { return int(c >> 16 & 255); }
int green(int64_t c) { return int(c >> 8 & 255); }
int blue(int64_t c) { return int(c & 255); }

constexpr int window_w = 800, window_h = 560;

// The project files the test reads and writes, through the project's own
// reader and writer.
class Project_Files {
public:
    Project_Files() {
        qts::init(tasks, {});
        const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
        files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
        files.mem_mount = qio::mount_unlocked(files, "mem", rw, qio::MOUNT_MEM, {});
        qam::init(assets, &tasks, &files);
        nodes::registry_init(registry);
        ctx.registry = &registry;
        ctx.files = &files;
        ctx.assets = &assets;
        ctx.variation_export_config = &variation;
    }
    ~Project_Files() {
        qam::fini(assets);
        qio::fini(files);
        qts::fini(tasks);
        graph::registry_fini(registry);
    }
    std::unique_ptr<pyrelith::Project> load(const std::string& path) {
        return pyrelith::load_project_from_file(ctx, path).project;
    }

    qts::Context tasks;
    qio::Context files;
    qam::Context assets;
    graph::Registry registry;
    pyrelith::Variation_Export_Config variation;
    pyrelith::Project_Context ctx;
};

class Viewport_Widget_Xvfb : public main_test::Window_Xvfb {
protected:
    Viewport_Widget_Xvfb() { launches_program_ = true; }
    void SetUp() override {
        if (!pyr_test::on_path("convert")) GTEST_SKIP() << "needs ImageMagick to read the screen";
        main_test::Window_Xvfb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        make_example(scene, 32, 24, 64, 48);
    }
    void write_config() {
        // The settings window would lie over the image's centre, where the
        // emitter's icon is, in the main window's small viewport.
        Window_Xvfb::write_config(40, 40, window_w, window_h, "play_on_load = false\n",
                                  "[Viewport]\nshow_viewport_icons = true\nshow_viewport_camera_gizmo = true\n"
                                  "show_viewport_settings = false\n");
    }

    std::string scene = tmp / "scene.pyrel", aimed = tmp / "aimed.pyrel";
};

TEST_F(Viewport_Widget_Xvfb, IconSelectsGizmoHoversWhiteAndOrbitTurnsTheCamera) {
    // The default camera ten units in front of the emitter, looking at it:
    // the emitter sits at the centre of the viewport image.
    std::array<double, 3> emitter{};
    std::string emitter_name;
    {
        Project_Files files;
        std::unique_ptr<pyrelith::Project> p = files.load(scene);
        ASSERT_TRUE(p);
        nodes::Node_Emitter* e = nullptr;
        for (graph::Node* n : p->graph->nodes)
            if (auto* x = graph::node_cast<nodes::Node_Emitter>(n); x && !e) e = x;
        ASSERT_TRUE(e);
        emitter = e->position;
        emitter_name = e->label.empty() ? std::string(e->info->label) : e->label;
        p->current_camera_id = 0;
        auto* c = graph::node_cast<nodes::Node_Camera>(p->default_camera);
        c->exposed.projection = nodes::Camera_Projection::Perspective;
        c->exposed.position = {emitter[0], emitter[1] - 10, emitter[2]};
        c->exposed.pitch = c->exposed.yaw = c->exposed.roll = 0;
        c->distance = 10;
        ASSERT_TRUE(pyrelith::dump_project(files.ctx, *p, aimed));
    }
    write_config();
    start_program({aimed});

    // The image and the emitter's icon where the program draws them: the
    // icon at the image's centre, where the camera looks.
    const auto icon = [&](const Frame_State& s) -> const Shown* {
        for (const Shown& w : s.widgets)
            if (w.name == emitter_name && w.has("entity")) return &w;
        return nullptr;
    };
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.widget("viewport") && icon(s); })) << seen();
    const qui::Rect image = last_.widget("viewport")->rect;
    const std::array<int, 2> at = icon(last_)->centre();
    EXPECT_NEAR(at[0], image.x + image.w / 2, 3) << seen();
    EXPECT_NEAR(at[1], image.y + image.h / 2, 3) << seen();
    screenshot("viewport_aimed");

    // A click on the emitter's icon makes it the active node: its move
    // gizmo's X arm (red) runs to the right of the icon. In the band right
    // of it, the row with the most red pixels is the arm's shaft; its
    // middle red pixel is a point on the arm.
    const int cx = at[0], cy = at[1];
    int arm_x = -1, arm_y = -1;
    const auto find_arm = [&] {
        const int w = 160, h = 9;
        const std::vector<int64_t> band = pixels(cx + 14, cy - 4, w, h);
        if (band.size() != size_t(w * h)) return false;
        size_t best = 0;
        for (int r = 0; r < h; ++r) {
            std::vector<int> xs;
            for (int x = 0; x < w; ++x) {
                const int64_t c = band[size_t(r * w + x)];
                if (red(c) > 150 && green(c) < 90 && blue(c) < 90) xs.push_back(x);
            }
            if (xs.size() > best && xs.size() >= 20) {
                best = xs.size();
                arm_x = cx + 14 + xs[xs.size() / 2];
                arm_y = cy - 4 + r;
            }
        }
        return arm_x > 0;
    };
    ASSERT_TRUE(click_on(icon, "the emitter's icon")) << seen();
    // The pointer off the gizmo, in the sky above it.
    ASSERT_TRUE(point_to({cx, image.y + 10})) << seen();
    const bool found = wait_for(find_arm, main_test::long_wait);
    screenshot("viewport_gizmo_selected");
    ASSERT_TRUE(found) << "no red arm right of the emitter\n" << log();

    // Over the arm it turns white; away from it, red again.
    const int probe = arm_x, cy_arm = arm_y;
    ASSERT_TRUE(point_to({probe, cy_arm})) << seen();
    EXPECT_TRUE(wait_for(
        [&] {
            const int64_t c = pixel(probe, cy_arm);
            return red(c) > 200 && green(c) > 200 && blue(c) > 200;
        },
        main_test::long_wait))
        << std::hex << pixel(probe, cy_arm);
    screenshot("viewport_gizmo_hovered");
    ASSERT_TRUE(point_to({cx, image.y + 10})) << seen();
    EXPECT_TRUE(wait_for([&] { const int64_t c = pixel(probe, cy_arm); return red(c) > 150 && green(c) < 90; },
                         main_test::long_wait));

    // The orientation gizmo shows the yaw: the near -Y disc (bright green)
    // sits on its centre while the camera looks along +Y, and moves right
    // as a drag to the right lowers the yaw.
    ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.widget("##camera-gizmo-widget"); })) << seen();
    const auto [gx, gy] = last_.widget("##camera-gizmo-widget")->centre();
    const auto near_y_disc_x = [&, gx = gx, gy = gy] {
        const std::vector<int64_t> row = pixels(gx - 40, gy, 80, 1);
        int sum = 0, n = 0;
        for (size_t i = 0; i < row.size(); ++i)
            if (green(row[i]) > 200 && red(row[i]) < 60 && blue(row[i]) < 60) sum += int(i), ++n;
        return n ? gx - 40 + sum / n : -1000;
    };
    EXPECT_NEAR(near_y_disc_x(), gx, 2);

    // An orbit drag in the sky, a few pixels at a time, each step seen by a
    // frame: the program warps the pointer back to where the drag began
    // after each frame's movement.
    const int sx = image.x + image.w * 3 / 4, sy = image.y + image.h / 5;
    ASSERT_TRUE(point_to({sx, sy})) << seen();
    const int64_t presses = state().presses;
    xdo({"mousedown", "1"});
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.presses > presses; })) << seen();
    for (int i = 0; i < 12; ++i) {
        xdo({"mousemove_relative", "--", "8", "0"});
        ASSERT_TRUE(frames_pass(1)) << seen();
    }
    const int64_t releases = state().releases;
    xdo({"mouseup", "1"});
    ASSERT_TRUE(wait_state([&](const Frame_State& s) { return s.releases > releases; })) << seen();
    EXPECT_TRUE(wait_for([&] { return near_y_disc_x() >= gx + 4; }, main_test::long_wait)) << near_y_disc_x();
    screenshot("viewport_after_orbit");
    // Released: moving the pointer no longer orbits.
    ASSERT_TRUE(frames_pass(3)) << seen();
    const int settled = near_y_disc_x();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(point_to({sx + 10 * i, sy + 5})) << seen();
    ASSERT_TRUE(frames_pass(3)) << seen();
    EXPECT_EQ(near_y_disc_x(), settled);
    EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << "the program ended\n" << log();
}

}  // namespace viewport_widget_xvfb_test
}  // namespace
