// Setting the context up and down. The environment comes from
// /proc/self/environ, which only a fresh process can control, so the checks
// run in a child copy of this test program started with a chosen
// environment.

#include "fixture.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace qio_test;
namespace fs = std::filesystem;

struct Child_Result {
    int status = -1;
    std::string output;
};

Child_Result run_self(const std::string& filter, const std::vector<std::string>& env, const std::string& out_path) {
    std::string self(4096, '\0');
    self.resize(static_cast<size_t>(readlink("/proc/self/exe", self.data(), self.size())));
    const std::string filter_arg = "--gtest_filter=" + filter;
    std::vector<char*> argv{self.data(), const_cast<char*>(filter_arg.c_str()),
                            const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    Child_Result r;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    r.output = pyr_test::read_file(out_path);
    return r;
}

// The two child halves are disabled in the normal run; the tests below start
// them in a child process.
TEST(QioInitChild, DISABLED_SetsUpFromTheProcessEnvironment) {
    const char* marker = std::getenv("QIO_TEST_MARKER");
    ASSERT_NE(marker, nullptr);
    Log_Capture logs;
    qio::Context ctx;
    ASSERT_TRUE(qio::init(ctx, nullptr));

    const std::string home = std::getenv("HOME");
    EXPECT_EQ(ctx.environment.at("ODD"), "b=c");
    EXPECT_EQ(ctx.environment.at("XDG_DATA_HOME"), "");
    EXPECT_EQ(ctx.environment.count("NOEQUALS"), 0u);
    std::string exe(4096, '\0');
    exe.resize(static_cast<size_t>(readlink("/proc/self/exe", exe.data(), exe.size())));
    EXPECT_EQ(ctx.platform_paths[0], exe.substr(0, exe.rfind('/')));
    EXPECT_EQ(ctx.platform_paths[1], fs::current_path().string());
    EXPECT_EQ(ctx.platform_paths[2], home + "/.local/share");  // an empty XDG_DATA_HOME counts as unset

    std::vector<std::string> labels;
    for (const auto& m : ctx.mounts) labels.push_back(m->label);
    EXPECT_EQ(labels, (std::vector<std::string>{"sys", "dev", "mem", "exe", "cwd", "home"}));
    EXPECT_TRUE(ctx.sys_mount && ctx.dev_mount && ctx.mem_mount && ctx.exe_mount && ctx.cwd_mount && ctx.home_mount);
    EXPECT_EQ(ctx.dev_mount->label, "dev");
    EXPECT_EQ(ctx.mem_mount->label, "mem");
    ASSERT_NE(ctx.process_provider, nullptr);
    EXPECT_EQ(ctx.process_provider->name, "posix");
    EXPECT_TRUE(qio::exists(ctx, "dev://null"));
    EXPECT_TRUE(qio::write_entire_file(ctx, "mem://note", qio::as_bytes("kept in memory")));
    EXPECT_EQ(qio::read_entire_file(ctx, "mem://note"), bytes_of("kept in memory"));

    const std::string data = real(home) + "/.local/share/Quorvax/pyrelith";
    EXPECT_TRUE(fs::is_directory(data));
    {
        qts::Recursive_Guard g(ctx.mount_mutex);
        auto r = qio::find_mount_for_path_unlocked(ctx, "home://logs/today.log");
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->mount, ctx.sys_mount);
        EXPECT_EQ(r->path, data + "/logs/today.log");
    }
    ASSERT_GE(logs.lines.size(), 10u);
    EXPECT_EQ(logs.lines[0], "Mounted 'sys'");
    EXPECT_EQ(logs.lines[1], "Mounted 'dev'");
    EXPECT_EQ(logs.lines[2], "Mounted 'mem'");
    EXPECT_EQ(logs.lines[3], "Detected path EXE = " + ctx.platform_paths[0]);
    EXPECT_EQ(logs.lines[4], "Detected path CWD = " + ctx.platform_paths[1]);
    EXPECT_EQ(logs.lines[5], "Detected path HOME = " + home + "/.local/share");
    EXPECT_TRUE(logs.lines.back().starts_with("Initialized QIO in ")) << logs.lines.back();

    qio::fini(ctx);
    EXPECT_TRUE(ctx.mounts.empty());
    EXPECT_TRUE(!ctx.sys_mount && !ctx.dev_mount && !ctx.mem_mount);
    EXPECT_TRUE(ctx.environment.empty());
    std::ofstream(marker) << "ran";
}

TEST(QioInitChild, DISABLED_StopsWithoutHome) {
    qio::Context ctx;
    qio::init(ctx, nullptr);
    ADD_FAILURE() << "init returned without HOME";
}

TEST(QioInit, ReadsEnvironmentPathsAndMountsTheDirectories) {
    pyr_test::Temp_Dir tmp;
    fs::create_directories(tmp / "home");
    const std::string marker = tmp / "marker";
    Child_Result r = run_self("QioInitChild.DISABLED_SetsUpFromTheProcessEnvironment",
                              {"HOME=" + (tmp / "home"), "XDG_DATA_HOME=", "ODD=b=c", "NOEQUALS",
                               "QIO_TEST_MARKER=" + marker},
                              tmp / "out");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(pyr_test::read_file(marker), "ran") << r.output;
}

TEST(QioInit, WithoutHomeTheProgramStops) {
    pyr_test::Temp_Dir tmp;
    Child_Result r = run_self("QioInitChild.DISABLED_StopsWithoutHome", {}, tmp / "out");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find("No $HOME environment found"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("init returned without HOME"), std::string::npos) << r.output;
}

}  // namespace
