// A process of its own with a net mount, for the tests of two processes
// sharing one download cache.
//
//   http_net_child <archive> <ca file> <hold file> <url>...
//
// Mounts "net" over the archive (a native path), prints "CACHED" or
// "UNCACHED", reads each URL whole and prints "BODY <url> <body>" (or
// "FAILED <url>"), prints "READ", then keeps the mount until the hold file
// exists (at most 30 s) and ends it, which writes the index.

#include "http/net.hpp"
#include "qio/qio.hpp"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    qts::Context tasks;
    qts::init(tasks, {});
    qio::Context ctx;
    ctx.qts_ctx = &tasks;
    const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    ctx.sys_mount = qio::mount_unlocked(ctx, "sys", rw, qio::MOUNT_SYS, {});
    if (!ctx.sys_mount) return 3;
    http::Net_Options options;
    options.archive = argv[1];
    options.client.ca_file = argv[2];
    http::use_net_mount(ctx, &options);
    qio::Mount* net = qio::mount_net(ctx);
    if (!net) return 4;
    const bool cached = static_cast<http::Net_Mount*>(net->instance)->cache.mount != nullptr;
    std::printf("%s\n", cached ? "CACHED" : "UNCACHED");
    for (int i = 4; i < argc; ++i) {
        const std::optional<std::vector<uint8_t>> body = qio::read_entire_file(ctx, argv[i]);
        if (body) {
            std::printf("BODY %s %.*s\n", argv[i], static_cast<int>(body->size()),
                        reinterpret_cast<const char*>(body->data()));
        } else {
            std::printf("FAILED %s\n", argv[i]);
        }
    }
    std::printf("READ\n");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (access(argv[3], F_OK) != 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    qio::fini(ctx);
    qts::fini(tasks);
    return 0;
}
