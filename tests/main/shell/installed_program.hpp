#pragma once
// The real program copied into a directory of its own, with a data directory
// and a configuration that lets it run as fast as it can, run headless on
// Mesa with nobody at the screen.

#include "main/example/example_graph.hpp"
#include "nodes/node_import.hpp"
#include "nodes/node_types.hpp"
#include "support/child.hpp"
#include "support/processes.hpp"
#include "support/program_folder.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace main_test {

using Example_Edit = std::function<void(pyrelith::example::Graph_Builder&, pyrelith::example::Example_Nodes&)>;

// The example at `size`, changed by `edit`, as the application writes a
// project file.
inline void write_example_project(const std::string& path, const pyrelith::example::Example_Size& size,
                                  const Example_Edit& edit) {
    graph::Registry registry;
    nodes::registry_init(registry);
    auto g = std::make_unique<graph::Graph_Context>(&registry);
    pyrelith::example::Graph_Builder b{registry, *g};
    pyrelith::example::Example_Nodes nodes = pyrelith::example::build_example_graph(b, size);
    if (edit) edit(b, nodes);
    ASSERT_TRUE(b.ok);
    const std::optional<std::vector<uint8_t>> bytes = pyrelith::example::project_file_bytes(registry, std::move(g));
    ASSERT_TRUE(bytes);
    pyr_test::write_file(path, std::string(bytes->begin(), bytes->end()));
    graph::registry_fini(registry);
}

// The example at 16³ over `frames` frames of 32 x 24, changed by `edit`.
inline void write_small_project(const std::string& path, int frames, const Example_Edit& edit) {
    write_example_project(path, {16, frames, 32, 24}, edit);
}

// A small project of `frames` frames whose Import node gives the emitter its
// shapes from the model `file`.
inline void write_import_project(const std::string& path, const std::string& file, int frames = 1) {
    write_small_project(path, frames, [&](pyrelith::example::Graph_Builder& b, pyrelith::example::Example_Nodes& e) {
        auto* import = b.add<nodes::Node_Import>();
        import->filename = file;
        b.link(import, "Geometry", e.emitter, "Shapes");
    });
}

// How many lines of a run's `output` start with `start` (wherever it stands
// in them) and hold every one of `parts` after it.
inline size_t lines_with(const std::string& output, const std::string& start,
                         std::initializer_list<std::string> parts) {
    size_t n = 0;
    for (size_t at = output.find(start); at != std::string::npos; at = output.find(start, at + 1)) {
        const std::string line = output.substr(at, output.find('\n', at) - at);
        n += std::all_of(parts.begin(), parts.end(),
                         [&](const std::string& p) { return line.find(p) != std::string::npos; });
    }
    return n;
}

// While it lives, this process is the reaper of the orphans its children
// leave: a process the program started and left running when it ended
// becomes a child of this one, where `left_behind` finds it. Whatever is
// left is killed at the end.
class Orphan_Reaper {
public:
    Orphan_Reaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Orphan_Reaper() {
        for (const auto& [pid, command] : alive()) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reap();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
    Orphan_Reaper(const Orphan_Reaper&) = delete;
    Orphan_Reaper& operator=(const Orphan_Reaper&) = delete;

    // The command lines of this process's children still running (the ones
    // that ended are reaped); call it once the program itself was waited for.
    std::vector<std::string> left_behind() {
        reap();
        std::vector<std::string> out;
        for (const auto& [pid, command] : alive()) out.push_back(std::to_string(pid) + ": " + command);
        return out;
    }

private:
    static void reap() {
        int status = 0;
        while (::waitpid(-1, &status, WNOHANG) > 0) {
        }
    }
    static std::vector<std::pair<pid_t, std::string>> alive() {
        std::vector<std::pair<pid_t, std::string>> out;
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::optional<pyr_test::Process_State> s = pyr_test::process_state(pid_t(std::stol(name)));
            if (!s || s->parent != ::getpid() || s->state == 'Z') continue;
            std::string command;
            std::getline(std::ifstream(e.path() / "cmdline"), command, '\0');
            out.emplace_back(pid_t(std::stol(name)), command);
        }
        return out;
    }
};

struct Installed {
    pyr_test::Temp_Dir tmp;
    std::string bin = tmp / "bin";
    std::string program = bin + "/pyrelith";
    std::string data = tmp / "data";
    // The user's folders: preferences under "config", recovery files under
    // "data" (XDG_CONFIG_HOME and XDG_DATA_HOME of the runs).
    std::string config = tmp / "config";
    std::string config_file = config + "/Quorvax/pyrelith/config.ini";
    std::string user_data = data + "/Quorvax/pyrelith";
    std::string project = tmp / "example.pyrel";

    Installed() {
        std::filesystem::create_directories(bin);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(config + "/Quorvax/pyrelith");
        pyr_test::copy_program_folder(PYRELITH_PROGRAM, bin);
        pyr_test::write_file(config_file, "[General]\nframe_limit = 0\n");
    }
    // The example at its 64³ (or `grid`³, for runs whose subject is not the
    // simulation) over `frames` frames of 160 x 120, one every `stride`
    // simulation frames.
    void make_example(int frames, int grid = 64, int stride = 1) const {
        const pyr_test::Child_Result r = pyr_test::run_program(
            {PYRELITH_MAKE_EXAMPLE, project, std::to_string(grid), std::to_string(frames), "160", "120",
             std::to_string(stride)},
            {}, tmp / "make.txt");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    // The Alembic files of tests/qam/abc/abc_fixtures.py, written into `tmp`.
    void make_alembic_fixtures() const {
        const pyr_test::Child_Result r = pyr_test::run_program(
            {"/usr/bin/python3", PYR_SOURCE_ROOT "/tests/qam/abc/abc_fixtures.py", tmp.path().string()}, environment(),
            tmp / "fixtures.txt");
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::vector<std::string> environment() const {
        std::vector<std::string> env{"XDG_DATA_HOME=" + data,         "XDG_CONFIG_HOME=" + config,
                                     "XDG_SESSION_TYPE=headless",
                                     "PYRELITH_UNATTENDED=1",         "LIBGL_ALWAYS_SOFTWARE=1"};
        for (std::string& e : pyr_test::inherited_environment(true)) env.push_back(std::move(e));
        return env;
    }
    pyr_test::Child_Result run(std::vector<std::string> args, const std::string& out) const {
        args.insert(args.begin(), {program, "--nosplash"});
        return pyr_test::run_program(args, environment(), tmp / out);
    }
    // Starts the program with its output going to `log` and `more` in its
    // environment; the process id.
    pid_t spawn(std::vector<std::string> args, const std::string& log, const std::vector<std::string>& more = {}) const {
        args.insert(args.begin(), {program, "--nosplash"});
        std::vector<std::string> env = environment();
        env.insert(env.end(), more.begin(), more.end());
        return pyr_test::start_program(args, env, log);
    }
    // A run that must end within `seconds`: one that does not is killed and
    // reported with status -1.
    pyr_test::Child_Result run_bounded(std::vector<std::string> args, const std::string& out, int seconds) const {
        const std::string log = tmp / out;
        pyr_test::Child_Result r;
        const pid_t pid = spawn(std::move(args), log);
        if (pid == 0) return r;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        r.output = pyr_test::read_file(log);
        return r;
    }
};

}  // namespace main_test
