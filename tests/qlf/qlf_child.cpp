// A process that logs through the daily log files, for the tests that need a
// second process or a standard output the test controls.
//
//   qlf_child <home directory> <tag> <threads> <messages per thread>
//
// Every message reads "<tag> <thread> <n>"; the clock is fixed at
// 2026-12-13 09:05:03 UTC so that every run writes "logs/2026-12-13.log".
// Exits with 0 after `qlf::fini` returned.

#include "qlf/qlf.hpp"

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {
int64_t fixed_clock() { return 1'797'152'703LL * 1'000'000'000LL; }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const std::string home = argv[1], tag = argv[2];
    const int threads = std::atoi(argv[3]), messages = std::atoi(argv[4]);

    qts::Context tasks;
    qio::Context io;
    qlf::Context log;
    log.clock = fixed_clock;
    const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    io.sys_mount = qio::mount_unlocked(io, "sys", rw, qio::MOUNT_SYS, {});
    io.home_mount = qio::mount(io, "home", rw.with(qio::Mount_Flag::RECURSIVE), qio::MOUNT_PATH,
                               {{qio::File_Flag::READ, qio::File_Flag::WRITE}, home});
    if (!io.sys_mount || !io.home_mount) return 3;
    qts::thread_context().logger = qlf::logger(log);
    qlf::init(log, io, tasks);

    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            qts::thread_context().logger = qlf::logger(log);
            for (int i = 0; i < messages; ++i) qts::log_info("{} {} {}", tag, t, i);
        });
    for (auto& th : pool) th.join();
    qlf::fini(log);
    qio::fini(io);
    return 0;
}
