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
#include <cmath>
#include <set>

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

// The example project paused, its camera turned 30.5 degrees from +Y and
// nearly level: the orientation gizmo draws the far +Y disc ("axis-1")
// partly behind the near +X disc, and the far -X disc ("axis-3") partly
// behind the near -Y disc.
// Each disc is recorded by the part of it that is seen; at 175 % and 250 %
// in 900 x 600 and 1152 x 648 (a 1280 x 720 screen), on the Scene and the
// Render tab, the pointer on the middle of that part hovers the disc, which
// turns white on the screen, and a click turns the camera to look at the
// pivot from the disc's side. The first click on each tab is on a partly
// hidden disc while the example's view shows it so (after it, the views
// are along axes); the other discs are clicked in the views that follow.
// Screenshots "orientation_gizmo_*" land in the test artefact folder.
class Orientation_Gizmo_Xvfb : public main_test::Window_Xvfb {
protected:
    Orientation_Gizmo_Xvfb() {
        launches_program_ = true;
        screen_w = 1280, screen_h = 720;
    }
    void SetUp() override {
        if (!pyr_test::on_path("convert")) GTEST_SKIP() << "needs ImageMagick to read the screen";
        main_test::Window_Xvfb::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        make_example(project, 16, 24, 64, 48);
    }

    // The gizmo's discs drawn in the last frame ("axis-<n>" inside the
    // gizmo's square; n counts +X, +Y, +Z, -X, -Y, -Z).
    static std::vector<const Shown*> discs(const Frame_State& s) {
        std::vector<const Shown*> out;
        const Shown* gizmo = s.widget("##camera-gizmo-widget");
        if (!gizmo) return out;
        for (const Shown& w : s.widgets)
            if (w.name.size() == 6 && w.name.starts_with("axis-") && w.name[5] >= '0' && w.name[5] <= '5' &&
                gizmo->contains(w.centre()))
                out.push_back(&w);
        return out;
    }
    static const Shown* disc(const Frame_State& s, std::string_view name) {
        for (const Shown* w : discs(s))
            if (w->name == name) return w;
        return nullptr;
    }
    static int axis_of(std::string_view name) { return name[5] - '0'; }
    // The world direction of an axis.
    static std::array<double, 3> world(int axis) {
        std::array<double, 3> v{};
        v[size_t(axis % 3)] = axis < 3 ? 1 : -1;
        return v;
    }
    // The direction the gizmo's camera looks in, from the gizmo's mark
    // "looks=x,y,z".
    static std::optional<std::array<double, 3>> looks(const Frame_State& s) {
        const Shown* gizmo = s.widget("##camera-gizmo-widget");
        if (!gizmo) return std::nullopt;
        const size_t at = gizmo->marks.find("looks=");
        std::array<double, 3> v{};
        if (at == std::string::npos ||
            std::sscanf(gizmo->marks.c_str() + at, "looks=%lf,%lf,%lf", &v[0], &v[1], &v[2]) != 3)
            return std::nullopt;
        return v;
    }
    // Whether the gizmo's camera looks at the pivot from the axis's side:
    // along the axis reversed.
    static bool looks_from(const Frame_State& s, int axis) {
        const std::optional<std::array<double, 3>> f = looks(s);
        if (!f) return false;
        const std::array<double, 3> w = world(axis);
        return (*f)[0] * w[0] + (*f)[1] * w[1] + (*f)[2] * w[2] < -0.999;
    }
    // Pixels of a square of the screen in an axis's colour (X red, Y green,
    // Z blue: that channel well above the other two) and white (or nearly:
    // the edges of a label drawn on white).
    struct Counts {
        int colour = 0, white = 0;
    };
    Counts counts(const qui::Rect& r, int axis) {
        Counts out;
        for (const int64_t c : pixels(r)) {
            const int ch[3] = {red(c), green(c), blue(c)};
            const int mine = ch[axis % 3], other = std::max(ch[(axis + 1) % 3], ch[(axis + 2) % 3]);
            if (mine > 60 && mine > other + 40) ++out.colour;
            if (std::min({ch[0], ch[1], ch[2]}) > 180) ++out.white;
        }
        return out;
    }

    // Chooses a tab of the viewport: from the viewport's header row, or from
    // the menu at its end for tabs without room there.
    void choose_tab(const std::string& tab) {
        const auto header = [](const Frame_State& s) -> const Shown* {
            for (const Shown& w : s.widgets)
                if (w.has("section") && w.name == "#viewport") return &w;
            return nullptr;
        };
        const auto in_header = [&](const Frame_State& s, std::string_view name) -> const Shown* {
            const Shown* h = header(s);
            if (!h) return nullptr;
            int end = s.size[0];
            for (const Shown& o : s.widgets)
                if (o.has("section") && o.rect.y == h->rect.y && o.rect.x > h->rect.x) end = std::min(end, o.rect.x);
            for (const Shown& w : s.widgets) {
                const std::array<int, 2> c = w.centre();
                if (w.name == name && w.window == h->window && c[1] >= h->rect.y && c[1] < h->rect.y + h->rect.h &&
                    c[0] > h->rect.x && c[0] < end)
                    return &w;
            }
            return nullptr;
        };
        ASSERT_TRUE(wait_state([&](const Frame_State& s) { return header(s) != nullptr; })) << seen();
        if (in_header(last_, tab)) {
            ASSERT_TRUE(click_on([&](const Frame_State& s) { return in_header(s, tab); }, tab)) << seen();
        } else {
            ASSERT_TRUE(click_on([&](const Frame_State& s) { return in_header(s, "..."); }, "the tabs' menu"))
                << seen();
            ASSERT_TRUE(click_on(tab, "...")) << seen();
        }
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            const Shown* t = in_header(s, tab);
            return t && t->has("selected");
        })) << tab << "\n" << seen();
    }

    // Waits for the gizmo to stand still with its discs drawn; the pointer
    // is first taken off it, to the middle of the title strip.
    void settle(const std::string& when) {
        ASSERT_TRUE(wait_state([](const Frame_State& s) { return s.size[0] > 0; })) << seen();
        ASSERT_TRUE(point_to({last_.size[0] / 2, 3})) << when << "\n" << seen();
        // The same discs at the same places after a frame: a turn has ended.
        const auto placed = [](const Frame_State& s) {
            std::vector<std::pair<std::string, qui::Rect>> out;
            for (const Shown* d : discs(s)) out.emplace_back(d->name, d->rect);
            return out;
        };
        std::vector<std::pair<std::string, qui::Rect>> last = placed(state());
        for (int i = 0;; ++i) {
            ASSERT_LT(i, 100) << when << ": the gizmo never stood still\n" << seen();
            ASSERT_TRUE(frames_pass(1)) << seen();
            std::vector<std::pair<std::string, qui::Rect>> now = placed(state());
            if (now.size() >= 4 && now == last) break;
            last = std::move(now);
        }
    }

    // Every disc seen: drawn in its axis's colour where it is recorded, and
    // with the pointer on the middle of that part it is hovered and drawn
    // white there.
    // The screenshot `shot` shows the discs, and `shot`_hover the disc
    // `pictured` hovered.
    void expect_each_disc_hovered(const std::string& when, const std::string& shot, const std::string& pictured) {
        ASSERT_NO_FATAL_FAILURE(settle(when));
        screenshot(shot);
        std::vector<std::pair<std::string, qui::Rect>> seen_discs;
        for (const Shown* d : discs(state())) seen_discs.emplace_back(d->name, d->rect);
        // Where each is recorded, the disc shows in its colour (beside its
        // dark label and the lines of discs in front drawn over it).
        std::vector<Counts> idle;
        for (const auto& [name, zone] : seen_discs) {
            idle.push_back(counts(zone, axis_of(name)));
            EXPECT_GE(idle.back().colour, std::max(5, zone.w * zone.h / 5))
                << when << ", " << name << ": not in its colour where it is recorded: " << zone.x << "," << zone.y
                << " " << zone.w << "x" << zone.h;
            EXPECT_EQ(idle.back().white, 0) << when << ", " << name;
        }
        for (size_t i = 0; i < seen_discs.size(); ++i) {
            const auto& [name, zone] = seen_discs[i];
            SCOPED_TRACE(when + ", " + name);
            ASSERT_TRUE(point_at([&](const Frame_State& s) { return disc(s, name); }, name)) << seen();
            ASSERT_EQ(disc(last_, name)->rect, zone) << seen();
            ASSERT_TRUE(frames_pass(1)) << seen();
            // The disc's colour there has turned white.
            const Counts hovered = counts(zone, axis_of(name));
            EXPECT_LE(hovered.colour, idle[i].colour / 10) << "the disc under the pointer is not the one drawn white";
            EXPECT_GE(hovered.white, idle[i].colour * 7 / 10) << "the disc under the pointer is not the one drawn white";
            if (name == pictured) screenshot(shot + "_hover");
        }
    }

    // Clicks the disc on the middle of its seen part and waits for the
    // camera to look from the disc's side.
    void click_disc(const std::string& name, const std::string& when) {
        SCOPED_TRACE(when + ", a click on " + name);
        ASSERT_NO_FATAL_FAILURE(settle(when));
        ASSERT_TRUE(click_on([&](const Frame_State& s) { return disc(s, name); }, name)) << seen();
        EXPECT_TRUE(wait_state([&](const Frame_State& s) { return looks_from(s, axis_of(name)); }))
            << "the gizmo's marks: " << (last_.widget("##camera-gizmo-widget") ? last_.widget("##camera-gizmo-widget")->marks : "")
            << "\n"
            << seen();
    }

    // Clicks each of the six discs once, `first` (when given) first. A
    // click hides the opposite disc behind the clicked one, so the next
    // disc is one whose opposite is not clicked yet, where there is one:
    // a pair left for the end could not be clicked both.
    void click_every_disc(const std::string& when, const std::string& first) {
        std::set<std::string> clicked;
        const auto opposite = [](const std::string& name) {
            return "axis-" + std::to_string((axis_of(name) + 3) % 6);
        };
        while (clicked.size() < 6) {
            std::string next = clicked.empty() ? first : std::string();
            if (next.empty()) {
                ASSERT_NO_FATAL_FAILURE(settle(when));
                for (const Shown* d : discs(state())) {
                    if (clicked.count(d->name)) continue;
                    const bool pair_open = !clicked.count(opposite(d->name));
                    if (next.empty() || (pair_open && clicked.count(opposite(next)))) next = d->name;
                }
            }
            ASSERT_FALSE(next.empty()) << when << ": no disc left to click\n" << seen();
            ASSERT_NO_FATAL_FAILURE(click_disc(next, when));
            clicked.insert(next);
        }
    }

    struct Run {
        double scale;
        int w, h;
        std::string hidden_disc;  // partly hidden in the example's view
    };
    void run_gizmo(const Run& run) {
        const std::string when = std::to_string(int(run.scale * 100)) + "% in " + std::to_string(run.w) + "x" +
                                 std::to_string(run.h);
        SCOPED_TRACE(when);
        write_config(0, 0, run.w, run.h, "play_on_load = false\nui_scale = " + std::to_string(run.scale) + "\n",
                     "[Viewport]\nshow_viewport_camera_gizmo = true\n");
        start_program({project});
        ASSERT_TRUE(wait_state([&](const Frame_State& s) {
            return s.title == "example.pyrel - Pyrelith" && s.size == std::array{run.w, run.h};
        })) << seen();
        // The Scene tab turns the viewport's camera, the Render tab the
        // Render node's: each starts from the example's view.
        for (const std::string tab : {"Scene", "Render"}) {
            const std::string where = when + " on the " + tab + " tab";
            const std::string stem = "orientation_gizmo_" + std::to_string(int(run.scale * 100)) + "_" +
                                     std::to_string(run.w) + "x" + std::to_string(run.h) + "_" + tab;
            if (tab != "Scene") {
                ASSERT_NO_FATAL_FAILURE(choose_tab(tab));
            }
            ASSERT_NO_FATAL_FAILURE(settle(where));
            // The example's view: turned 30.5 degrees from +Y, nearly level,
            // the disc clicked first partly hidden (the part of it seen
            // clearly smaller than the front disc's whole one).
            {
                const Frame_State s = state();
                const std::optional<std::array<double, 3>> f = looks(s);
                ASSERT_TRUE(f) << where << "\n" << seen();
                EXPECT_NEAR(std::atan2(-(*f)[0], (*f)[1]) * 180 / M_PI, 30.5, 0.5) << where;
                EXPECT_LT(std::abs((*f)[2]), 0.1) << where;
                const Shown* hidden = disc(s, run.hidden_disc);
                ASSERT_NE(hidden, nullptr) << where << "\n" << seen();
                int whole = 0;
                for (const Shown* d : discs(s)) whole = std::max(whole, d->rect.w);
                EXPECT_LT(hidden->rect.w, whole * 3 / 4) << where << ": " << run.hidden_disc << " is not partly hidden";
            }
            ASSERT_NO_FATAL_FAILURE(expect_each_disc_hovered(where, stem, run.hidden_disc));
            // The partly hidden disc first, then the others as their views show them.
            ASSERT_NO_FATAL_FAILURE(click_every_disc(where, run.hidden_disc));
            screenshot(stem + "_clicked");
        }
        ASSERT_TRUE(alive()) << log();
        stop_program();
        // The next start opens the project, not the recovery prompt: the
        // run, killed, may have left its autosave.
        std::error_code none;
        for (const auto& f : std::filesystem::directory_iterator(user_data(), none))
            if (f.path().extension() == ".pyrel-recover") std::filesystem::remove(f.path(), none);
    }

    std::string project = tmp / "example.pyrel";
};

TEST_F(Orientation_Gizmo_Xvfb, EachDiscTakesThePointerWhereItIsSeenAt175Percent) {
    run_gizmo({1.75, 900, 600, "axis-1"});
    if (HasFatalFailure()) return;
    run_gizmo({1.75, 1152, 648, "axis-3"});
}

TEST_F(Orientation_Gizmo_Xvfb, EachDiscTakesThePointerWhereItIsSeenAt250Percent) {
    run_gizmo({2.5, 900, 600, "axis-3"});
    if (HasFatalFailure()) return;
    run_gizmo({2.5, 1152, 648, "axis-1"});
}

}  // namespace viewport_widget_xvfb_test
}  // namespace
