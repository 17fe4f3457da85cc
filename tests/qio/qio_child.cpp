// A process that keeps writing until it is killed, for the tests that kill
// a writer half-way.
//
//   qio_child zip <archive> <seed>
//       Writes entries "e0", "e1", ... of 8 to 200 KiB of pseudo-random
//       bytes into the mounted archive.
//   qio_child save <native path>
//       Replaces the file with 16 MiB whole-file saves, again and again.
//   qio_child --supervise-group <parent pid> <command...>
//       The supervisor of a SUPERVISED child (qio::process_supervisor_main).
//   qio_child supervised <command...>
//       Starts the command SUPERVISED, with this program as its supervisor,
//       and waits until it is killed.
//   qio_child --file-chooser <parent pid> <libraries> <chooser...>
//       One GTK chooser of the "gtk3" provider (qio::file_chooser_main).

#include "qio/qio.hpp"
#include "qio/zip.hpp"

#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == qio::process_supervisor_flag)
        return qio::process_supervisor_main(std::vector<std::string_view>(argv, argv + argc));
    if (argc >= 2 && std::string_view(argv[1]) == qio::file_chooser_flag)
        return qio::file_chooser_main(std::vector<std::string_view>(argv, argv + argc));
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    qio::Context ctx;
    const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    ctx.sys_mount = qio::mount_unlocked(ctx, "sys", rw, qio::MOUNT_SYS, {});
    if (!ctx.sys_mount) return 3;
    // The temporary folder the test chose, as a context set up in full reads it.
    if (const char* tmpdir = std::getenv("TMPDIR")) ctx.environment["TMPDIR"] = tmpdir;
    if (mode == "supervised") {
        ctx.process_provider = &qio::PROCESS_PROVIDER_POSIX;
        ctx.process_supervisor = {argv[0]};
        const std::vector<std::string> command(argv + 2, argv + argc);
        if (!qio::process_spawn(ctx, command, {}, {qio::Process_Flag::SUPERVISED})) return 4;
        for (;;) ::pause();
    }
    if (mode == "save") {
        const std::vector<uint8_t> bytes(16u << 20, 0x5a);
        for (;;) {
            if (!qio::write_entire_file(ctx, argv[2], bytes)) return 7;
        }
    }
    if (mode != "zip" || argc != 4) return 2;
    qio::Mount* m = qio::mount_zip_from_path(ctx, argv[2], "z", {qio::File_Flag::READ, qio::File_Flag::WRITE});
    if (!m) return 4;
    std::mt19937 rng(static_cast<uint32_t>(std::atoi(argv[3])));
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 100000; ++i) {
        bytes.resize(8192 + rng() % (200 * 1024));
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        std::string name = "e";
        name += std::to_string(i);
        qio::Stream_Ptr s = qio::stream_open_file_on(ctx, *m, name, {qio::File_Flag::WRITE, qio::File_Flag::CREATE});
        if (!s) return 5;
        if (!qio::stream_write(*s, bytes.data(), bytes.size()) || !qio::stream_close(s)) return 6;
    }
    return 0;
}
