// The UI's per-frame work: thousands of widgets each asking for a layout cell
// and running the interaction rules, their primitives written into the draw
// list, then the end-of-frame sort. Nothing here may allocate per frame.
#include "qui/asset_services.hpp"
#include "qui/composite/curve_editor.hpp"
#include "qui/composite/gradient_preview.hpp"
#include "qui/cut_text.hpp"
#include "qui/draw.hpp"
#include "qui/icons.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/draw_list.hpp"
#include "qui/renderer/font.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "support/gl_harness.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void BM_WidgetsPerFrame(benchmark::State& state) {
    auto ctx = qui::create_context();
    ctx->renderer.draw_list = qui_renderer::create_draw_list();
    ctx->io.window_size = {1920, 1080};
    ctx->io.mouse_pos = {300, 500};
    const int widgets = int(state.range(0));
    for (auto _ : state) {
        qui_renderer::reset_draw_list(ctx->draw_list());
        qui::begin_frame_resets(*ctx);
        qui::push_layout(*ctx, {0, 0, 1920, 1080});
        qui::layout(*ctx, {qui::Unit(120), qui::Unit(0)}, {});
        for (int i = 0; i < widgets; ++i) {
            qui::push_id_raw(*ctx, uint64_t(i));
            const qui::Widget w = qui::widget(*ctx, "Parameter##value", 0);
            qui::draw_rect_rounded(*ctx, w.rect, {50, 52, 53, 255}, 4, qui_renderer::All_Corners);
            qui::pop_id(*ctx);
        }
        qui::pop_layout(*ctx);
        qui::end_frame_bookkeeping(*ctx);
        qui_renderer::sort_draw_commands(ctx->draw_list());
        benchmark::DoNotOptimize(ctx->draw_list().vertex_len);
    }
    state.SetItemsProcessed(state.iterations() * widgets);
}
BENCHMARK(BM_WidgetsPerFrame)->Arg(1000)->Arg(10000);

// Gradient strips of a parameter panel: every gradient already has its row,
// so a strip costs one hash over its keys and one scan of the 256 slots.
void BM_GradientPreviewsCached(benchmark::State& state) {
    auto ctx = qui::create_context();
    ctx->renderer.draw_list = qui_renderer::create_draw_list();
    ctx->renderer.backend = &qui_renderer::BACKEND_NULL;
    ctx->io.window_size = {1920, 1080};
    std::vector<color_gradient::Color_Gradient> gradients(size_t(state.range(0)));
    for (size_t i = 0; i < gradients.size(); ++i)
        for (int k = 0; k < 8; ++k)
            gradients[i].keys.push_back({{double(i % 7) / 7, double(k) / 8, 0.5, 1}, double(k) / 7});
    for (auto _ : state) {
        qui_renderer::reset_draw_list(ctx->draw_list());
        qui::begin_frame_resets(*ctx);
        ++ctx->current_frame;
        qui::push_layout(*ctx, {0, 0, 1920, 1080});
        for (const auto& g : gradients) qui_color_gradient::gradient_preview(*ctx, g);
        qui::pop_layout(*ctx);
        qui::end_frame_bookkeeping(*ctx);
        benchmark::DoNotOptimize(ctx->draw_list().vertex_len);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    qui::run_finalizers(*ctx);
}
BENCHMARK(BM_GradientPreviewsCached)->Arg(64);

// One curve editor of 32 keys per frame with half of them selected: the
// curve's columns, the keys as widgets and the selection pass.
void BM_CurveEditorFrame(benchmark::State& state) {
    auto ctx = qui::create_context();
    ctx->renderer.draw_list = qui_renderer::create_draw_list();
    ctx->io.window_size = {1920, 1080};
    ctx->io.mouse_pos = {300, 100};
    curve::Key_List keys;
    for (int i = 0; i < 32; ++i) curve::add_key_to_array(keys, false, double(i) / 31, 0.5 + 0.4 * std::sin(i * 0.4));
    bool selected = false;
    for (auto _ : state) {
        qui_renderer::reset_draw_list(ctx->draw_list());
        qui::begin_frame_resets(*ctx);
        qui::push_layout(*ctx, {0, 0, 1920, 1080});
        qui::layout(*ctx, {qui::Unit(-600)}, {qui::Unit(-130)});
        qui::push_id_raw(*ctx, 7);
        if (!selected) {
            qui::push_id_string(*ctx, "curve");
            auto& st = qui_curve_editor::editor_state(*ctx);
            for (size_t i = 0; i < keys.size(); i += 2)
                qui_selection::select(st.selection, qui_curve_editor::key_id(keys[i].get()));
            qui::pop_id(*ctx);
            selected = true;
        }
        qui_curve_editor::curve_editor(*ctx, "curve", keys, {255, 128, 0, 255});
        qui::pop_id(*ctx);
        qui::pop_layout(*ctx);
        qui::end_frame_bookkeeping(*ctx);
        benchmark::DoNotOptimize(ctx->draw_list().vertex_len);
    }
    qui::run_finalizers(*ctx);
}
BENCHMARK(BM_CurveEditorFrame);

void BM_SortManyDepths(benchmark::State& state) {
    auto dl = qui_renderer::create_draw_list();
    for (auto _ : state) {
        qui_renderer::reset_draw_list(*dl);
        for (int i = 0; i < 20000; ++i) {
            qui_renderer::add_draw_command_on_change(*dl, (i / 50) % 16);
            qui_renderer::add_rect(*dl, {255, 255, 255, 255}, {float(i % 100), 0}, {4, 4});
        }
        qui_renderer::sort_draw_commands(*dl);
        benchmark::DoNotOptimize(dl->commands.data());
    }
}
BENCHMARK(BM_SortManyDepths);

// A renderer on the null backend with the UI font at 14 pixels; `error` says
// what is missing when there is no font.
struct Text_Renderer {
    qui_renderer::Renderer r;
    qui_renderer::Font* font = nullptr;
    const char* error = nullptr;
    Text_Renderer() {
        qui_renderer::Backend_Options o;
        o.backend = "null";
        if (!qui_renderer::init(r, o)) {
            error = "no renderer";
            return;
        }
        const auto& face = qui_renderer::builtin_font(qui::Font_Id::Font);
        auto bytes = qui_renderer::builtin_font_bytes(face);
        if (!bytes) {
            error = "font missing";
            return;
        }
        font = qui_renderer::load_font(r, qui_renderer::builtin_font_path, face.name, 14, *bytes);
    }
    ~Text_Renderer() { qui_renderer::fini(r); }
};

}  // namespace

// Text of known glyphs, as every label does every frame: measuring and
// drawing find glyphs in the font's maps and do no FreeType work beyond
// setting the pixel size; the glyph list is reused.
void BM_TextPerFrame(benchmark::State& state) {
    Text_Renderer t;
    if (t.error) return state.SkipWithError(t.error);
    qui_renderer::Renderer& r = t.r;
    qui_renderer::Font* font = t.font;
    const std::string_view label = "Temperature dissipation";
    int64_t labels = state.range(0);
    for (auto _ : state) {
        qui_renderer::reset_draw_list(*r.draw_list);
        float total = 0;
        for (int64_t i = 0; i < labels; ++i) {
            total += qui_renderer::string_width_in_pixels(*font, label);
            qui_renderer::add_text(r, *font, label, {230, 230, 230, 255}, {10, float(i % 1000)});
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * labels);
}
BENCHMARK(BM_TextPerFrame)->Arg(1000);

// A label holding a megabyte (a node name read from a file), drawn as a
// cell draws it: shortened to 300 pixels with "..." and clipped to the
// cell. It costs about what a short label costs (BM_TextPerFrame), not a
// pass over the megabyte.
void BM_MegabyteLabelInACell(benchmark::State& state) {
    Text_Renderer t;
    if (t.error) return state.SkipWithError(t.error);
    qui_renderer::Renderer& r = t.r;
    qui_renderer::Font* font = t.font;
    std::string label;
    while (label.size() < (1u << 20)) label += "Smoke and fire ";
    std::string shortened;
    for (auto _ : state) {
        qui_renderer::reset_draw_list(*r.draw_list);
        qui_renderer::_internal_add_clip_rect(*r.draw_list, {10, 0, 300, 20});
        const std::string_view shown = qui::truncate_string(font, label, 300, shortened);
        benchmark::DoNotOptimize(qui_renderer::add_text(r, *font, shown, {230, 230, 230, 255}, {10, 15}));
        // Drawn whole (a cell that does not shorten): only the visible glyphs.
        benchmark::DoNotOptimize(qui_renderer::add_text(r, *font, label, {230, 230, 230, 255}, {10, 15}));
        qui_renderer::pop_clip_rect(*r.draw_list);
    }
}
BENCHMARK(BM_MegabyteLabelInACell)->Unit(benchmark::kMicrosecond);

// A paragraph of 16 KiB wrapped to 240 pixels, as a text drawn every frame
// is: each line is measured as drawn, a word at a time with the pen carried
// on, so wrapping costs about one measurement of the text, whatever the
// number of words on a line. The line list is reused.
void BM_WrapParagraph(benchmark::State& state) {
    Text_Renderer t;
    if (t.error) return state.SkipWithError(t.error);
    std::string text;
    while (text.size() < (16u << 10)) text += "The home screen lists recent projects, presets and templates as cards. ";
    std::vector<std::string_view> lines;
    for (auto _ : state) {
        qui::format_to_lines(t.font, text, 240, lines);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
    state.counters["lines"] = double(lines.size());
}
BENCHMARK(BM_WrapParagraph)->Unit(benchmark::kMicrosecond);

namespace {

// 5,000 labelled widgets over a 1920 x 1080 window: pages of 20 x 45 cells,
// each page a few pixels off the previous one (overlapping panels), every
// widget a rounded background and a label of about a dozen glyphs.
constexpr int labelled_widgets = 5000;
constexpr int32_t screen_w = 1920, screen_h = 1080;

void build_labelled_frame(qui::Context& ctx, qui_renderer::Font& font) {
    static char labels[labelled_widgets][24];
    static bool named = false;
    if (!named) {
        for (int i = 0; i < labelled_widgets; ++i) std::snprintf(labels[i], sizeof labels[i], "Parameter %d", i);
        named = true;
    }
    qui_renderer::reset_draw_list(ctx.draw_list());
    qui::begin_frame_resets(ctx);
    for (int i = 0; i < labelled_widgets; ++i) {
        const int page = i / 900, cell = i % 900;
        const qui::Rect r{(cell % 20) * 96 + page * 7, (cell / 20) * 24 + page * 5, 92, 20};
        qui::push_id_raw(ctx, uint64_t(i));
        const uint64_t id = qui::get_id_string(ctx, "Parameter##value");
        qui::update_widget(ctx, id, r, 0);
        qui::draw_rect_rounded(ctx, r, {50, 52, 53, 255}, 4, qui_renderer::All_Corners);
        qui::draw_text(ctx, font, labels[i], {230, 230, 230, 255}, {float(r.x + 6), float(r.y + 15)});
        qui::pop_id(ctx);
    }
    qui::end_frame_bookkeeping(ctx);
    qui_renderer::sort_draw_commands(ctx.draw_list());
}

qui_renderer::Font* label_font(qui_renderer::Renderer& r) {
    const auto& face = qui_renderer::builtin_font(qui::Font_Id::Font);
    auto bytes = qui_renderer::builtin_font_bytes(face);
    if (!bytes) return nullptr;
    return qui_renderer::load_font(r, qui_renderer::builtin_font_path, face.name, 12, *bytes);
}

// A context of a screen_w x screen_h window with the pointer at `mouse`,
// drawing through the renderer that keeps no GPU objects; none when that
// renderer cannot start.
std::unique_ptr<qui::Context> drawing_context(std::array<int32_t, 2> mouse) {
    auto ctx = qui::create_context();
    ctx->io.window_size = {screen_w, screen_h};
    ctx->io.mouse_pos = {mouse[0], mouse[1]};
    qui_renderer::Backend_Options o;
    o.backend = "null";
    if (!qui_renderer::init(ctx->renderer, o)) return nullptr;
    return ctx;
}

// CPU only: the widgets' interaction, layout and primitives, text included.
void BM_LabelledWidgetsFrameBuild(benchmark::State& state) {
    auto ctx = drawing_context({300, 500});
    if (!ctx) return state.SkipWithError("no renderer");
    qui_renderer::Font* font = label_font(ctx->renderer);
    if (!font) return state.SkipWithError("font missing");
    for (auto _ : state) {
        build_labelled_frame(*ctx, *font);
        benchmark::DoNotOptimize(ctx->draw_list().vertex_len);
    }
    state.counters["vertices"] = double(ctx->draw_list().vertex_len);
    qui_renderer::fini(ctx->renderer);
}
BENCHMARK(BM_LabelledWidgetsFrameBuild)->Unit(benchmark::kMillisecond);

// 1,000 labels cut short in 60-pixel cells, as a narrow panel draws them
// every frame: each is fitted, kept for the next frame's look for labels
// that read alike, and (all of them reading "Param...") told apart by a
// search among the others; one label holds a megabyte. The frame's end
// groups the cuts. Nothing may allocate once the first frames have grown
// the lists, nor pass over the megabyte.
void BM_CutLabelsPerFrame(benchmark::State& state) {
    auto ctx = drawing_context({30, 10});
    if (!ctx) return state.SkipWithError("no renderer");
    qui_renderer::load_style_fonts(ctx->renderer, ctx->style);
    if (!qui::style_font(*ctx, qui::Font_Id::Font)) return state.SkipWithError("font missing");
    constexpr int labels = 1000;
    std::vector<std::string> texts;
    for (int i = 0; i < labels; ++i) texts.push_back("Parameter number " + std::to_string(i));
    while (texts.back().size() < (1u << 20)) texts.back() += " smoke and fire";
    for (auto _ : state) {
        qui_renderer::reset_draw_list(ctx->draw_list());
        qui::begin_frame_resets(*ctx);
        qui::push_layout(*ctx, {0, 0, screen_w, screen_h});
        for (int i = 0; i < labels; ++i) {
            qui::layout_push_next(*ctx, {(i % 30) * 64, (i / 30) * 24, 60, 20});
            qui::label(*ctx, texts[size_t(i)]);
        }
        qui::pop_layout(*ctx);
        qui::cut_text_end_frame(*ctx);
        qui::end_frame_bookkeeping(*ctx);
        benchmark::DoNotOptimize(ctx->draw_list().vertex_len);
    }
    state.SetItemsProcessed(state.iterations() * labels);
    qui_renderer::fini(ctx->renderer);
}
BENCHMARK(BM_CutLabelsPerFrame)->Unit(benchmark::kMicrosecond);

void* current_context(void*) { return reinterpret_cast<void*>(1); }
void no_delete(void*) {}
void no_swap(void*) {}
const qui_renderer::Gl_Window_Api headless_window = {current_context, no_delete, no_swap};

// The same frame drawn by the GL backend on llvmpipe into a 1920 x 1080
// framebuffer, waited for: what a software-rendered desktop pays per frame.
void BM_LabelledWidgetsRenderLlvmpipe(benchmark::State& state) {
    std::string error;
    if (!pyr_test::gl_make_current(&error)) return state.SkipWithError(error.c_str());
    GLuint rb = 0, fb = 0;
    glCreateRenderbuffers(1, &rb);
    glNamedRenderbufferStorage(rb, GL_RGBA8, screen_w, screen_h);
    glCreateFramebuffers(1, &fb);
    glNamedFramebufferRenderbuffer(fb, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    {
        auto ctx = qui::create_context();
        ctx->io.window_size = {screen_w, screen_h};
        ctx->io.mouse_pos = {300, 500};
        qui_renderer::Backend_Options o;
        o.backend = "gl";
        o.gl_window = &headless_window;
        if (!qui_renderer::init(ctx->renderer, o)) return state.SkipWithError("no GL renderer");
        qui_renderer::Font* font = label_font(ctx->renderer);
        if (!font) return state.SkipWithError("font missing");
        qui_renderer::Renderer& r = ctx->renderer;
        const float clear[4] = {0.1f, 0.1f, 0.1f, 1.0f};
        const uint32_t dims[2] = {uint32_t(screen_w), uint32_t(screen_h)};
        for (auto _ : state) {
            r.backend->begin(r.ctx, clear, dims);
            build_labelled_frame(*ctx, *font);
            r.backend->end(r.ctx, ctx->draw_list());
            glFinish();
        }
        qui_renderer::fini(r);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fb);
    glDeleteRenderbuffers(1, &rb);
}
BENCHMARK(BM_LabelledWidgetsRenderLlvmpipe)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

namespace {

// The first frame's icon bake: both scales of the built-in set (1,128 PNGs
// and the placeholders) decoded one after another through the asset
// library, packed into the 2049-pixel atlas and uploaded as one texture by
// the GL backend on llvmpipe. CPU time of the whole bake per run.
void BM_FirstFrameIconBake(benchmark::State& state) {
    std::string error;
    if (!pyr_test::gl_make_current(&error)) return state.SkipWithError(error.c_str());
    qui_test::Asset_Services services;
    if (!services.ok) return state.SkipWithError("no asset services");
    auto ctx = qui::create_context();
    qui_renderer::Backend_Options o;
    o.backend = "gl";
    o.gl_window = &headless_window;
    if (!qui_renderer::init(ctx->renderer, o)) return state.SkipWithError("no GL renderer");
    services.attach(ctx->renderer);
    qui_renderer::Renderer& r = ctx->renderer;
    for (auto _ : state) {
        ctx->icons = {};
        qui::init_icons(ctx->icons, qui::builtin_icon_files());
        qui_renderer::Texture* t = qui::bake_icons(*ctx);
        benchmark::DoNotOptimize(t);
        glFinish();
        if (t) r.backend->texture_destroy(r.ctx, t);
    }
    state.counters["icons"] = double(ctx->icons.texture_data[0].size() + ctx->icons.texture_data[1].size());
    qui_renderer::fini(r);
}
BENCHMARK(BM_FirstFrameIconBake)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
