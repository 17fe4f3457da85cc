// The profiler window in headless main-window frames over frames recorded by
// the real profiler with a null GPU: the viewing offset's bounds, Pause and
// Resume, Up Parent in both trees, a focus that left the frame, and both
// JSON exports read back by Python's strict json module.
#include "main/editor/editor_panels.hpp"
#include "editor/main_window_fixture.hpp"

#include "main/editor/debug/profiler_export.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "qts/qts.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace qp = quorvax_profiler;
namespace fs = std::filesystem;

namespace {
namespace profiler_window_test {

// Python's strict parser on `file`, then `check` (a Python expression over
// the parsed document `d`) must hold; the exit status.
int python_json_check(const fs::path& file, const std::string& check) {
    const std::string script = "import json,sys\nd = json.load(open(sys.argv[1]))\nassert " + check + "\n";
    std::vector<std::string> args{"python3", "-c", script, file.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Profiler_Window : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        qp::init(qp::flag_bit(qp::RECORDING), qp::null_backend(gpu));
        Main_Window_Test::SetUp();
        old_dir = fs::current_path();
        fs::create_directories(tmp / "work");
        fs::current_path(tmp / "work");
        perform("toggle-profiler");
        // More numbered frames than the smallest viewing offset reaches back
        // (the ring's first slot is never numbered).
        for (int i = 0; i < 8; ++i) step();
    }
    void TearDown() override {
        fs::current_path(old_dir);
        qp::set_flag(qp::PAUSED, false);
        Main_Window_Test::TearDown();
        qp::fini();
    }
    // One frame of the main window with a nest of blocks recorded in it, ended
    // as the frame loop ends it.
    void step() {
        qp::g_state.frame_start = qts::monotonic_raw_ns();
        frame();
        {
            BEGIN_BLOCK("outer");
            BEGIN_OPENGL_BLOCK("gl");
            BEGIN_BLOCK("inner cpu");
            BEGIN_OPENGL_BLOCK("leaf");
        }
        qp::end_frame();
    }
    uint64_t window_id() { return qui::hash_label("Profiler", qui::id_seed(d.ui())); }
    // Moves the pointer over the window until widget `label` is hovered.
    std::optional<std::array<int32_t, 2>> find(std::string_view label) {
        const qui::Window* w = window(window_id());
        if (!w) return std::nullopt;
        const uint64_t id = qui::hash_label(label, window_id());
        for (int32_t y = w->rect.y + 4; y < w->rect.y + 400; y += 4)
            for (int32_t x = w->rect.x + 20; x < w->rect.x + w->rect.w; x += 40) {
                d.move(x, y);
                step();
                if (d.ui().hover_id == id) return std::array<int32_t, 2>{x, y};
            }
        return std::nullopt;
    }
    void click_at(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        step();
        d.press();
        step();
        d.release();
        step();
    }
    const qp::Profile_Node* node_named(const qp::Profile_Node* n, std::string_view name) {
        if (!n) return nullptr;
        if (n->event.name() == name) return n;
        for (const qp::Profile_Node* c = n->first_child; c; c = c->next)
            if (const qp::Profile_Node* f = node_named(c, name)) return f;
        return nullptr;
    }
    uint64_t id_of(std::string_view name) {
        const qp::Frame* f = pyrelith::profiler_viewed_frame();
        if (!f) return 0;
        for (const qp::Profile_Root* r = f->roots; r; r = r->next)
            if (const qp::Profile_Node* n = node_named(&r->node, name)) return n->instance_hash;
        return 0;
    }
    std::vector<fs::path> exports() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmp / "work"))
            if (e.path().filename().string().starts_with("profiler-pyrelith-utms-")) out.push_back(e.path());
        return out;
    }

    qp::Null_Gpu gpu;
    fs::path old_dir;
};

TEST_F(Profiler_Window, OffsetBoundsPauseAndResume) {
    const qui::Window* w = window(window_id());
    ASSERT_TRUE(w && w->open);
    EXPECT_EQ(qp::g_state.frame_offset, 4u) << "the window pulls the offset up to its minimum";
    // Once the ring has wrapped (before, stepping back 100 ends on its first,
    // never numbered slot, and the body stays empty), an offset beyond the
    // bound is pulled back to 62.
    for (int i = 0; i < 128; ++i) step();
    qp::g_state.frame_offset = 100;
    step();
    EXPECT_EQ(qp::g_state.frame_offset, 62u);
    qp::g_state.frame_offset = 4;

    const auto pause = find("Pause");
    ASSERT_TRUE(pause);
    click_at(*pause);
    EXPECT_TRUE(qp::has_flag(qp::PAUSED));
    const qp::Frame* shown = pyrelith::profiler_viewed_frame();
    ASSERT_NE(shown, nullptr);
    const uint64_t frozen = shown->number;
    for (int i = 0; i < 3; ++i) step();
    EXPECT_EQ(pyrelith::profiler_viewed_frame()->number, frozen) << "paused: the shown frame stays";

    // The same button now reads "Resume".
    d.move((*pause)[0], (*pause)[1]);
    step();
    EXPECT_EQ(d.ui().hover_id, qui::hash_label("Resume", window_id()));
    click_at(*pause);
    EXPECT_FALSE(qp::has_flag(qp::PAUSED));
    step();
    const uint64_t after = pyrelith::profiler_viewed_frame()->number;
    step();
    EXPECT_GT(pyrelith::profiler_viewed_frame()->number, after);
}

TEST_F(Profiler_Window, UpParentClimbsByTreeAndALostFocusFallsBack) {
    pyrelith::Profiler_Ui_State& s = app->editor.panels->profiler;
    ASSERT_NE(id_of("leaf"), 0u);
    struct Case {
        const char* what;
        int32_t track;
        const char* from;
        const char* to;  // nullptr: the top level
    };
    const Case cases[] = {
        {"CPU tree: one level up", 0, "leaf", "inner cpu"},
        {"GPU tree: past the CPU-only block to the OpenGL block", 1, "leaf", "gl"},
        {"GPU tree without an OpenGL block above: the topmost ancestor", 1, "gl", nullptr},
    };
    for (const Case& c : cases) {
        s.node_track_kind = c.track;
        s.curr_node_id = id_of(c.from);
        perform("ui-profiler-up-parent");
        step();
        if (c.to) {
            EXPECT_EQ(s.curr_node_id, id_of(c.to)) << c.what;
        } else {
            // "outer" is a CPU block; above it only the thread root.
            EXPECT_NE(s.curr_node_id, id_of("outer")) << c.what;
            EXPECT_NE(s.curr_node_id, id_of("gl")) << c.what;
        }
    }

    s.curr_node_id = 0x1234'5678;  // not in the shown frame
    s.node_track_kind = 1;
    step();
    EXPECT_EQ(s.curr_node_id, 0u);
    EXPECT_EQ(s.node_track_kind, 0);
}

TEST_F(Profiler_Window, BothExportsWriteJsonThatPythonParses) {
    const auto both = find("Export Frame to JSON (CPU+GPU)");
    ASSERT_TRUE(both);
    click_at(*both);
    EXPECT_EQ(app->editor.dialog_box.title, "Export to JSON Success");
    EXPECT_EQ(app->editor.dialog_box.icon, "popup_success");
    ASSERT_EQ(exports().size(), 1u);
    EXPECT_NE(app->editor.dialog_box.detail.find(exports()[0].filename().string()), std::string::npos)
        << app->editor.dialog_box.detail;
    EXPECT_EQ(python_json_check(exports()[0], "all('cpu' in t and 'gpu' in t for t in d['threads']) and d['threads']"), 0);
    pyrelith::dialog_press(*app, 0);
    step();

    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // a file name of its own
    const auto gpu_only = find("Export Frame to JSON (GPU)");
    ASSERT_TRUE(gpu_only);
    const fs::path first = exports()[0];
    click_at(*gpu_only);
    ASSERT_EQ(exports().size(), 2u);
    const fs::path second = exports()[0] == first ? exports()[1] : exports()[0];
    EXPECT_EQ(python_json_check(second, "all('cpu' not in t and 'gpu' in t for t in d['threads'])"), 0);
    EXPECT_EQ(app->editor.dialog_box.title, "Export to JSON Success");
}

}  // namespace profiler_window_test
}  // namespace
