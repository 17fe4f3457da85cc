// One UI frame of 100,000 primitives drawn by the "gl" backend and by the
// render-interface backend on "qri-gl", on llvmpipe into the same 1920 x 1080
// framebuffer, each frame waited for. The second benchmark prints both
// frame times and their ratio (goal: "qri-gl" within 1.25 x of "gl").

#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "qui/renderer/backend.hpp"
#include "qui/renderer/draw_list.hpp"
#include "support/gl_harness.hpp"

#include <benchmark/benchmark.h>
#include <epoxy/egl.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr int screen_w = 1920, screen_h = 1080;
constexpr int primitives = 100'000;

// The result is only a non-null marker, not a real pointer, and must not be dereferenced; run
// makes the actual context current through gl_make_current.
void* current_context(void*) { return reinterpret_cast<void*>(1); }
void no_delete(void*) {}
void no_swap(void*) {}
void* proc_address(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
const qui_renderer::Gl_Window_Api headless_window = {current_context, no_delete, no_swap, nullptr, proc_address};

// Rectangles of varied colours and sizes over the whole screen, a tenth of
// them rounded.
void fill(qui_renderer::Draw_List& dl) {
    qui_renderer::reset_draw_list(dl);
    for (int i = 0; i < primitives; ++i) {
        // The moduli keep even the largest shape, 24 x 16, on the screen: x is at most 1895 and y
        // at most 1063. For i = 100, x is 3700 % 1896 = 1804 and y is 1100 % 1064 = 36.
        const float x = float((i * 37) % (screen_w - 24)), y = float((i * 11) % (screen_h - 16));
        // The casts keep the low eight bits: i = 1000 gives 232, 125 and 15.
        const qui_renderer::Color c{uint8_t(i), uint8_t(i >> 3), uint8_t(i >> 6), 200};
        if (i % 10 == 0)
            qui_renderer::add_rect_rounded(dl, c, qui_renderer::All_Corners, {x, y}, {24, 16}, 0.5f);
        else
            qui_renderer::add_rect(dl, c, {x, y}, {20, 12});
    }
    qui_renderer::sort_draw_commands(dl);
}

// Set by the "gl" benchmark and read by the "qri-gl" one, which therefore has to run later in the
// same process; it stays 0 if the first was filtered out or skipped.
double g_gl_ms = 0;

// Writes out_ms only after the timed loop, so a run skipped on an error leaves the caller's value
// as it was.
void run(benchmark::State& state, const char* backend, double* out_ms) {
    std::string error;
    if (!pyr_test::gl_make_current(&error)) return state.SkipWithError(error.c_str());
    qts::Context tasks;
    qts::init(tasks, {});
    qio::Context files;
    // The file context points at the task context, so tasks is set up first and shut down last.
    files.qts_ctx = &tasks;
    const qio::Mount_Flags rw{qio::Mount_Flag::READ, qio::Mount_Flag::WRITE};
    files.sys_mount = qio::mount_unlocked(files, "sys", rw, qio::MOUNT_SYS, {});
    files.mem_mount = qio::mount_unlocked(files, "mem", rw, qio::MOUNT_MEM, {});
    GLuint rb = 0, fb = 0;
    glCreateRenderbuffers(1, &rb);
    glNamedRenderbufferStorage(rb, GL_RGBA8, screen_w, screen_h);
    glCreateFramebuffers(1, &fb);
    glNamedFramebufferRenderbuffer(fb, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    {
        qui_renderer::Renderer r;
        qui_renderer::Backend_Options o;
        o.backend = backend;
        o.gl_window = &headless_window;
        o.qts_ctx = &tasks;
        o.qio_ctx = &files;
        if (!qui_renderer::init(r, o, qui_renderer::create_draw_list(1 << 20, 8 << 20)))
            return state.SkipWithError("no renderer");
        const float clear[4] = {0.1f, 0.1f, 0.1f, 1.0f};
        const uint32_t dims[2] = {uint32_t(screen_w), uint32_t(screen_h)};
        // The list is rebuilt in each frame, so both times include the same fill work and the
        // ratio compares whole frames, not drawing alone.
        auto frame = [&] {
            r.backend->begin(r.ctx, clear, dims);
            fill(*r.draw_list);
            r.backend->end(r.ctx, *r.draw_list);
            glFinish();
        };
        for (int i = 0; i < 4; ++i) frame();  // the render interface builds its program meanwhile
        const auto start = std::chrono::steady_clock::now();
        // The library may call this function several times with growing iteration counts; each
        // call overwrites out_ms, so the last one's mean remains.
        int64_t frames = 0;
        for (auto _ : state) {
            frame();
            ++frames;
        }
        *out_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
                  double(std::max<int64_t>(frames, 1));
        state.counters["primitive_bytes"] = double(r.draw_list->primitive_size);
        qui_renderer::fini(r);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    glDeleteRenderbuffers(1, &rb);
    qio::fini(files);
    qts::fini(tasks);
}

void BM_UiFrame100kGl(benchmark::State& state) { run(state, "gl", &g_gl_ms); }
BENCHMARK(BM_UiFrame100kGl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_UiFrame100kQriGl(benchmark::State& state) {
    double qri_ms = 0;
    run(state, "qri-gl", &qri_ms);
    // Needs both times, which also keeps the ratio from dividing by zero.
    if (g_gl_ms > 0 && qri_ms > 0)
        std::printf("UI frame of %d primitives: gl %.2f ms, qri-gl %.2f ms, ratio %.3f\n", primitives, g_gl_ms, qri_ms,
                    qri_ms / g_gl_ms);
}
BENCHMARK(BM_UiFrame100kQriGl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
