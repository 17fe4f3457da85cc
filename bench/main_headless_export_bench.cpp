// A headless command-line export's cost per simulation frame against the
// simulation step alone, on llvmpipe, for the bundled example (64³, 24
// frames taken every third simulation frame). The export is the real
// program, `pyrelith --export-vdb` without a display, timed between its
// progress lines (from the second line on, so that the start-up and the
// programs built by the first steps stay out); the step alone runs here on
// the headless context with the same project, as many steps. The ratio
// printed is the export's time per simulation frame over the step's (goal:
// within 1.2).

#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"
#include "main/shell/post_frame.hpp"
#include "main/shell/project_ops.hpp"

#include "nodes/node_types.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "support/export_scene.hpp"
#include "support/gl_harness.hpp"

#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int frames = 24;
constexpr int stride = 3;
// The simulation frames between the second progress line (frame 1 taken, at
// simulation frame `stride`) and the last (frame 23 taken and written).
constexpr int timed_steps = (frames - 2) * stride;

struct Example {
    fs::path dir = fs::temp_directory_path() / ("pyrelith_headless_bench_" + std::to_string(::getpid()));
    fs::path project = dir / "example.pyrel";
    fs::path bin = dir / "bin";
    bool ok = false;

    Example() {
        fs::create_directories(bin);
        fs::create_directories(dir / "data");
        fs::copy_file(PYRELITH_PROGRAM, bin / "pyrelith", fs::copy_options::overwrite_existing);
        // The FBX bridge the program loads from its own folder.
        const fs::path bridge = fs::path(PYRELITH_PROGRAM).parent_path() / "libqam_fbx.so";
        fs::copy_file(bridge, bin / bridge.filename(), fs::copy_options::overwrite_existing);
        const std::string command = std::string("'") + PYRELITH_MAKE_EXAMPLE + "' '" + project.string() + "' 64 " +
                                    std::to_string(frames) + " 480 360 " + std::to_string(stride);
        ok = std::system(command.c_str()) == 0;
    }
    ~Example() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Example& example() {
    static Example e;
    return e;
}

// Seconds per simulation frame of the real program's VDB-only export,
// between its second and its last progress line; 0 on failure.
double headless_export_seconds() {
    Example& e = example();
    const fs::path out = e.dir / "out";
    fs::remove_all(out);
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 0;
    std::vector<std::string> args{(e.bin / "pyrelith").string(), "--nosplash", "--export-vdb", out.string(),
                                  e.project.string()};
    // No display: the run is headless, as on a render farm.
    std::vector<std::string> env{"XDG_DATA_HOME=" + (e.dir / "data").string(), "XDG_SESSION_TYPE=headless",
                                 "PYRELITH_UNATTENDED=1", "LIBGL_ALWAYS_SOFTWARE=1"};
    for (const char* name : {"HOME", "PATH", "XDG_CACHE_HOME", "MESA_SHADER_CACHE_DIR"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return 0;
    }
    FILE* output = ::fdopen(pipe_fds[0], "r");
    Clock::time_point second{}, last{};
    int lines = 0;
    char line[512];
    while (output && std::fgets(line, sizeof line, output)) {
        if (std::string_view(line).starts_with("Exported frame ")) {
            ++lines;
            if (lines == 2) second = Clock::now();
            last = Clock::now();
        }
    }
    if (output) std::fclose(output);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || lines != frames) return 0;
    return std::chrono::duration<double>(last - second).count() / timed_steps;
}

// The same project stepped here, with nothing exported and no view drawn.
struct Step_Alone {
    std::unique_ptr<pyrelith::App> app = std::make_unique<pyrelith::App>();
    pyr_test::Export_Frames_Only stages;
    bool ok = false;

    Step_Alone() {
        pyr_test::start_bench_app(*app);
        pyrelith::Load_Result loaded =
            pyrelith::load_project_from_file(pyrelith::project_context(*app), example().project.string());
        if (!loaded.project) return;
        pyrelith::replace_project(*app, std::move(loaded.project));
        ok = true;
    }
    ~Step_Alone() {
        app->session.project.reset();
        app->gpu.simulator.reset();
        qam::fini(app->services.assets);
        qio::fini(app->services.files);
        qts::fini(app->services.tasks);
    }
    // Seconds per step of `steps` steps after a reset; 0 when the frames
    // did not step.
    double seconds(int steps) {
        pyrelith::Project& project = *app->session.project;
        const auto& sim = app->gpu.simulator->sim_ctx;
        project.playing = true;
        app->session.simulation_request = pyrelith_simulator::Simulation_Request::Reset;
        // The step draws no viewport image, as during an export.
        project.viewport_tab = pyrelith::viewport_tab_export;
        // The reset's own pass, as the export's start takes one.
        pyrelith::run_post_frame(*app, stages);
        glFinish();
        const int64_t first = sim.steps;
        const auto start = Clock::now();
        for (int i = 0; i < steps; ++i) pyrelith::run_post_frame(*app, stages);
        glFinish();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        return sim.steps - first == steps ? elapsed / steps : 0;
    }
};

Step_Alone* step_alone() {
    static std::unique_ptr<Step_Alone> s;
    if (!s) {
        std::string error;
        if (!example().ok || !pyr_test::gl_make_current(&error)) return nullptr;
        s = std::make_unique<Step_Alone>();
        if (!s->ok) return nullptr;
        s->seconds(stride * 2);  // programs are built on first use: keep that out of the figures
    }
    return s.get();
}

double step_seconds = 0;

void BM_StepAlone(benchmark::State& state) {
    Step_Alone* s = step_alone();
    if (!s) return state.SkipWithError("no OpenGL context or no example project");
    for (auto _ : state) {
        step_seconds = s->seconds(timed_steps);
        if (step_seconds <= 0) return state.SkipWithError("the simulation did not step once per frame");
        state.SetIterationTime(step_seconds);
        state.counters["steps"] = timed_steps;
        std::printf("step alone: %.1f ms per simulation frame\n", step_seconds * 1e3);
    }
}

void BM_HeadlessVdbExport(benchmark::State& state) {
    if (!example().ok) return state.SkipWithError("no example project");
    for (auto _ : state) {
        const double seconds = headless_export_seconds();
        if (seconds <= 0) return state.SkipWithError("the export did not run to its end");
        state.SetIterationTime(seconds);
        state.counters["steps"] = timed_steps;
        std::printf("headless VDB-only export: %.1f ms per simulation frame", seconds * 1e3);
        if (step_seconds > 0) {
            state.counters["ratio_to_step"] = seconds / step_seconds;
            std::printf(" against %.1f ms for the step alone: ratio %.2f", step_seconds * 1e3, seconds / step_seconds);
        }
        std::printf("\n");
    }
}

BENCHMARK(BM_StepAlone)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HeadlessVdbExport)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
