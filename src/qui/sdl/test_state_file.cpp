/*
 * Writes a plain-text snapshot of the user interface to disk, so that a driven test can follow the
 * program from outside. record_for_tests arms it by sharing one record between the platform
 * context and the toolkit context. From then on write_test_state_file rebuilds the text in a
 * reused buffer and replaces the file through a temporary one; unarmed, it returns at once.
 */
#include "qts/log.hpp"
#include "qui/sdl/step.hpp"
#include "qts/utf8.hpp"

#include <SDL2/SDL.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qui_sdl {
namespace {

// write() may take only part of the bytes, so the loop drops what was taken and goes on. An
// interrupted call is retried; a result of 0 counts as failure, or the loop could spin for ever.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

}  // namespace

void record_for_tests(Context& ctx, std::string path) {
    // A later call with another path keeps the existing record and only redirects the output.
    if (!ctx.ui || path.empty()) return;
    if (!ctx.test_state) ctx.test_state = std::make_unique<qui::Test_State>();
    ctx.ui->test_state = ctx.test_state.get();
    ctx.test_state_path = std::move(path);
}

void write_test_state_file(Context& ctx) {
    if (!ctx.test_state || !ctx.ui) return;
    const qui::Context& ui = *ctx.ui;
    std::string& out = ctx.test_state_text;
    out.clear();
    fmt::format_to(std::back_inserter(out), "frame\t{}\t{}\n", ui.current_frame, ui.top_level_frame);
    out += "title\t";
    // Tabs and newlines separate fields and lines here, so those in the title become spaces.
    if (ctx.window)
        for (const char* c = SDL_GetWindowTitle(static_cast<SDL_Window*>(ctx.window)); c && *c; ++c)
            out.push_back(*c == '\t' || *c == '\n' ? ' ' : *c);
    fmt::format_to(std::back_inserter(out), "\nsize\t{}\t{}\n", ui.io.window_size[0], ui.io.window_size[1]);
    if (ctx.describe_for_tests) ctx.describe_for_tests(ctx, ctx.user_data, out);
    qui::write_test_state(ui, out);

    // Written beside the file and renamed over it: a reader sees the last
    // whole frame or the one before.
    const std::string temporary = ctx.test_state_path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write_all(fd, out);
    // The descriptor is closed even after a failed write, and a failed close also prevents the
    // rename.
    if (fd >= 0) ok = ::close(fd) == 0 && ok;
    if (ok) ok = std::rename(temporary.c_str(), ctx.test_state_path.c_str()) == 0;
    if (!ok) {
        // Said once: a test reading the file reports its own failure.
        static bool said = false;
        if (!said)
            qts::log_warn("Could not write the test state file {}: {}", qts::printable_text(ctx.test_state_path),
                          std::strerror(errno));
        said = true;
    }
}

}  // namespace qui_sdl
