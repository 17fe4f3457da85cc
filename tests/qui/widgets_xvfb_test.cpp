// The widgets on a real X server (Xvfb) with the GL backend on llvmpipe:
// a click into a text box selects all, typed UTF-8 and Return submit, Ctrl+C
// reaches the system clipboard and Ctrl+V inserts from it, and a slider
// dragged in small steps keeps the pointer at the press point. A screenshot
// of the widget panel is left in the test artefact folder, and one of a
// section with tabs, tree rows, a markup paragraph, a ruler, a graph and
// the open colour picker.

#include "asset_services.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/colorpicker.hpp"
#include "qui/widgets/formatted_text.hpp"
#include "qui/widgets/graphs.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/window.hpp"
#include "support/xvfb.hpp"
#include "xvfb_display.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {
namespace widgets_xvfb_test {

using namespace std::chrono_literals;
using namespace qui::widget_flags;
using namespace qui::widget_result;

struct Panel_State {
    std::string name = "plume";
    std::string notes = "Dense smoke rising from a fire";
    std::string search;
    double density = 40, temperature = 1200, speed = 0.5;
    std::array<double, 2> band{20, 65};
    bool loop = true, shadows = false;
    int64_t quality = 1;
    int32_t frames = 240;
    int submitted = 0;
    qui::Rect name_rect, slider_rect;
};

void draw_panel(qui_sdl::Context& sdl, void* user) {
    auto& s = *static_cast<Panel_State*>(user);
    qui::Context& ctx = *sdl.ui;
    if (!qui::begin_window(ctx, "Smoke settings", {20, 20}, {420, 500}, 0)) return;
    qui::window_title_searchbox(ctx, s.search);
    const qui::Unit widths[] = {qui::Unit(110), qui::Unit(0)};
    const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout(ctx, widths, heights, true);
    qui::label(ctx, "Name", qui::Color_Id::Text_Dim);
    if (qui::textbox(ctx, s.name, "Name") & SUBMITTED) ++s.submitted;
    s.name_rect = ctx.last_rect;
    qui::label(ctx, "Density", qui::Color_Id::Text_Dim);
    qui::slider(ctx, "#density", s.density, "%", 0, 100, 1, "%.1f");
    s.slider_rect = ctx.last_rect;
    qui::label(ctx, "Temperature", qui::Color_Id::Text_Dim);
    qui::slider(ctx, "#temperature", s.temperature, "K", 300, 3000, 2, "%.0f");
    qui::label(ctx, "Emission band", qui::Color_Id::Text_Dim);
    qui::range_slider(ctx, "#band", s.band, "%", 0, 100, 1, "%.0f");
    qui::label(ctx, "Speed", qui::Color_Id::Text_Dim);
    qui::number_box_f64(ctx, "#speed", s.speed, "m/s", 0, 10, "%.2f");
    qui::label(ctx, "Frames", qui::Color_Id::Text_Dim);
    qui::integer_box(ctx, "#frames", s.frames, 1, 100000);
    qui::label(ctx, "Quality", qui::Color_Id::Text_Dim);
    static const std::string_view qualities[] = {"Fast", "Balanced", "Accurate", "Extreme"};
    qui::dropdown(ctx, "#quality", s.quality, qualities);
    qui::label(ctx, "Notes", qui::Color_Id::Text_Dim);
    qui::textbox(ctx, s.notes, "Notes", MULTILINE | AUTO_HEIGHT);
    qui::label(ctx, {});
    qui::checkbox(ctx, "Loop playback", s.loop);
    qui::label(ctx, {});
    qui::checkbox(ctx, "Cast shadows", s.shadows);
    qui::label(ctx, {});
    qui::label_dotted(ctx, "Voxels");
    qui::label(ctx, {});
    qui::button_accent(ctx, "Simulate", {}, ALIGN_CENTER);
    qui::label(ctx, {});
    qui::button(ctx, "Reset", {}, ALIGN_CENTER);
    qui::end_window(ctx);
}
bool always(qui_sdl::Context&, void*) { return true; }

class Widgets_Xvfb : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = qui_test::start_x_display();
        ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
        ASSERT_TRUE(services_.ok);
        qui_sdl::Init_Options o;
        o.width = 800;
        o.height = 600;
        o.frame_proc = frame_proc();
        o.user_data = user_data();
        o.qts_ctx = &services_.tasks;
        o.qio_ctx = &services_.files;
        o.qam_ctx = &services_.assets;
        ctx_ = qui_sdl::init(o);
        ASSERT_NE(ctx_, nullptr) << SDL_GetError();
        ctx_->wants_update = always;
        SDL_RaiseWindow(static_cast<SDL_Window*>(ctx_->window));
        id_ = std::to_string(qui_sdl::native_window(*ctx_));
        ASSERT_TRUE(steps_until([&] { return ctx_->ui->current_frame >= 2; }));
        ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", id_}), 0);
        ASSERT_TRUE(steps_until([&] {
            return (SDL_GetWindowFlags(static_cast<SDL_Window*>(ctx_->window)) & SDL_WINDOW_INPUT_FOCUS) != 0;
        })) << "the window never had the keyboard";
    }
    virtual decltype(qui_sdl::Init_Options::frame_proc) frame_proc() { return draw_panel; }
    virtual void* user_data() { return &state_; }
    void TearDown() override {
        qui_sdl::fini(ctx_);
        ctx_ = nullptr;
        xvfb_.reset();
    }
    // A program against the display while frames keep running (the
    // clipboard's owner must answer while xclip waits).
    int run(std::vector<std::string> argv) {
        auto f = std::async(std::launch::async, [&] { return xvfb_->run(argv); });
        while (f.wait_for(5ms) != std::future_status::ready) qui_sdl::step(*ctx_);
        return f.get();
    }
    template <class F>
    bool steps_until(F done, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            qui_sdl::step(*ctx_);
            if (done()) return true;
            SDL_Delay(5);
        }
        return false;
    }
    // A click at (x, y) once a frame has seen the pointer there (a press
    // that arrives with a move is held for the next frame); 0 when a frame
    // took the release.
    int click(int x, int y) {
        if (run({"xdotool", "mousemove", "--window", id_, std::to_string(x), std::to_string(y)}) != 0) return -1;
        if (!steps_until([&] { return ctx_->ui->io.mouse_pos == std::array<int32_t, 2>{x, y}; })) return -1;
        qui_sdl::step(*ctx_);
        const qui::Io& io = ctx_->ui->io;
        const double pressed = io.last_mouse_press_time;
        if (run({"xdotool", "click", "1"}) != 0) return -1;
        return steps_until([&] { return io.last_mouse_press_time != pressed && !io.mouse_down.has(qui::Mouse_Button::Left); })
                   ? 0
                   : -1;
    }

    qui_test::Asset_Services services_;
    std::unique_ptr<pyr_test::Xvfb> xvfb_;
    qui_sdl::Context* ctx_ = nullptr;
    Panel_State state_;
    std::string id_;
};

TEST_F(Widgets_Xvfb, ClickSelectsAllTypedUtf8SubmitsAndTheClipboardRoundTrips) {
    const qui::Rect r = state_.name_rect;
    ASSERT_EQ(click(r.x + 30, r.y + r.h / 2), 0);
    const qui::Text_Edit_State& st = ctx_->ui->text_edit_state;
    ASSERT_TRUE(steps_until([&] { return st.id != 0; }));
    EXPECT_EQ(st.selection, (std::array<int64_t, 2>{5, 0})) << "the whole text selected";

    // Copy the selection to the system clipboard, read back by xclip (the
    // frames run on while it asks) until the copy has happened.
    ASSERT_EQ(run({"xdotool", "key", "--window", id_, "ctrl+c"}), 0);
    const std::string out = pyr_test::artifact_dir() + "/qui_widgets_clipboard.txt";
    std::string copied;
    EXPECT_TRUE(steps_until([&] {
        if (run({"sh", "-c", "xclip -o -selection clipboard > '" + out + "'"}) != 0) return false;
        copied.clear();
        if (FILE* f = std::fopen(out.c_str(), "rb")) {
            char buf[256];
            copied.assign(buf, std::fread(buf, 1, sizeof buf, f));
            std::fclose(f);
        }
        return copied == "plume";
    }));
    EXPECT_EQ(copied, "plume");

    // Typed UTF-8 replaces the selection; Return submits.
    ASSERT_TRUE(qui_test::remap_keys(*xvfb_, {"-e", "keycode 248 = eacute Eacute"}, [&] { qui_sdl::step(*ctx_); }));
    ASSERT_EQ(run({"xdotool", "type", "--delay", "30", "h\xC3\xA9llo"}), 0);
    ASSERT_TRUE(steps_until([&] { return st.text == "h\xC3\xA9llo"; })) << st.text;
    ASSERT_EQ(run({"xdotool", "key", "--window", id_, "Return"}), 0);
    ASSERT_TRUE(steps_until([&] { return state_.submitted == 1; }));
    EXPECT_EQ(state_.name, "h\xC3\xA9llo");

    // Paste what another program put on the clipboard.
    ASSERT_EQ(run({"sh", "-c", "printf 'fire' | xclip -i -selection clipboard -loops 1"}), 0);
    ASSERT_EQ(click(r.x + 30, r.y + r.h / 2), 0);
    ASSERT_TRUE(steps_until([&] { return st.id != 0; }));
    ASSERT_EQ(run({"xdotool", "key", "--window", id_, "End"}), 0);
    ASSERT_EQ(run({"xdotool", "key", "--window", id_, "ctrl+v"}), 0);
    EXPECT_TRUE(steps_until([&] { return st.text == "h\xC3\xA9llofire"; })) << st.text;
    xvfb_->screenshot("qui_widgets_panel");
}

TEST_F(Widgets_Xvfb, ASliderDraggedInSmallStepsKeepsThePointerAtThePress) {
    const qui::Rect r = state_.slider_rect;
    const int x = r.x + 40, y = r.y + r.h / 2;
    // Each step reaches a frame of its own: the pointer seen at the press
    // point, the press taken, every move followed by a frame that reads it
    // (and puts the pointer back), the release taken.
    ASSERT_EQ(run({"xdotool", "mousemove", "--window", id_, std::to_string(x), std::to_string(y)}), 0);
    ASSERT_TRUE(steps_until([&] { return ctx_->ui->io.mouse_pos == std::array<int32_t, 2>{x, y}; }));
    ASSERT_EQ(run({"xdotool", "mousedown", "1"}), 0);
    ASSERT_TRUE(steps_until([&] { return ctx_->ui->active_id != 0; })) << "the press reached the slider";
    const double start = state_.density;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(run({"xdotool", "mousemove_relative", "--", "3", "0"}), 0);
        for (int k = 0; k < 2; ++k) qui_sdl::step(*ctx_);
    }
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}), 0);
    ASSERT_TRUE(steps_until([&] { return ctx_->ui->active_id == 0; })) << "the release reached the slider";
    EXPECT_GT(state_.density, start + 2) << "ten 3-pixel steps move the value";
    EXPECT_LT(state_.density, start + 15);
    int px = 0, py = 0;
    SDL_GetMouseState(&px, &py);
    EXPECT_NEAR(px, x, 4) << "the pointer went back to the press point each frame";
    EXPECT_EQ(ctx_->ui->text_edit_state.id, 0u) << "a drag opens no typed entry";
}

// A docked section with its tab row, tree rows, a help paragraph in markup,
// the frame ruler, a small graph and a colour swatch whose picker is open.
struct Structure_State {
    std::string search;
    std::array<double, 3> smoke{0.85, 0.42, 0.12};
    qui::Color_Presets presets{{{0.9, 0.2, 0.1, 1}, {0.2, 0.6, 0.9, 1}, {1, 0.8, 0.2, 1}}, {}, 0};
    double offset = 0, zoom = 24;
    qui::Rect swatch;
};

void draw_structure(qui_sdl::Context& sdl, void* user) {
    auto& s = *static_cast<Structure_State*>(user);
    qui::Context& ctx = *sdl.ui;
    if (!qui::begin_window(ctx, "Structure", {20, 20}, {440, 560}, qui::NO_TITLE)) return;
    const qui::Section_Button buttons[] = {{"add_button", "Add"}, {"reset", "Reset"}};
    qui::begin_section_label(ctx, "Parameters", &s.search, buttons);
    static const std::string_view section_tabs[] = {"Emitter", "Shape", "Forces"};
    const qui::Unit fill[] = {qui::Unit(0)};
    const qui::Unit row[] = {qui::Unit(qui::Size_Id::Height)};
    qui::layout(ctx, fill, row, true);
    qui::section_tab_group(ctx, "#section_tabs", section_tabs);
    static const std::string_view tabs[] = {"Smoke", "Fire", "Lighting", "Render", "Export"};
    const qui::Tab_Info infos[] = {{"", 3, ""}, {"", 0, ""}};
    qui::tab_group(ctx, "#tabs", tabs, infos);
    if (qui::treenode(ctx, "Emitters", {}, true)) {
        qui::treenode(ctx, "Sphere emitter", {}, false, {}, {}, {}, LEAF);
        qui::treenode(ctx, "Mesh emitter", {}, false, {}, {}, {}, LEAF);
        qui::end_treenode(ctx);
    }
    qui::layout(ctx, fill, row, true);
    qui::markup_text(ctx, "Smoke rises with $b{buoyancy} and cools over time. Set the $color=#FF9040{temperature} "
                          "above $code{1200 K} for flames, or read the $link=https://example.org/docs{manual}.");
    const qui::Unit ruler_row[] = {qui::Unit(30)};
    qui::layout(ctx, fill, ruler_row, true);
    qui::timeruler(ctx, s.offset, s.zoom);
    const qui::Unit graph_row[] = {qui::Unit(60)};
    qui::layout(ctx, fill, graph_row, true);
    static const double curve[] = {-0.8, -0.5, 0.1, 0.6, 0.4, 0.7, 0.2};
    qui::line_graph_1d(ctx, curve, 0, 0);
    const qui::Unit swatch_cols[] = {qui::Unit(110), qui::Unit(0)};
    qui::layout(ctx, swatch_cols, row, true);
    qui::label(ctx, "Smoke colour", qui::Color_Id::Text_Dim);
    qui::color_picker_button(ctx, "#smoke", s.smoke, &s.presets);
    s.swatch = ctx.last_rect;
    qui::pop_layout(ctx);
    qui::end_window(ctx);
}

class Structure_Xvfb : public Widgets_Xvfb {
protected:
    decltype(qui_sdl::Init_Options::frame_proc) frame_proc() override { return draw_structure; }
    void* user_data() override { return &structure_; }
    Structure_State structure_;
};

TEST_F(Structure_Xvfb, SectionTabsMarkupAndTheOpenColourPicker) {
    const qui::Rect r = structure_.swatch;
    ASSERT_GT(r.w, 0);
    ASSERT_EQ(click(r.x + r.w / 2, r.y + r.h / 2), 0);
    ASSERT_TRUE(steps_until([&] { return qui::color_picker_state(*ctx_->ui).window_rect.w > 0; }));
    // Drawn whole once its fade-in (a fifth of a second) is over.
    const double opened = ctx_->ui->current_time;
    steps_until([&] { return ctx_->ui->current_time - opened > 0.25; });
    xvfb_->screenshot("qui_structure_widgets");
    EXPECT_EQ(structure_.smoke, (std::array<double, 3>{0.85, 0.42, 0.12})) << "opening changes nothing";
}

}  // namespace widgets_xvfb_test
}  // namespace
