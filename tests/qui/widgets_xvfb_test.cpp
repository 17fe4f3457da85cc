// The widgets on a real X server (Xvfb) with the GL backend on llvmpipe:
// a click into a text box selects all, typed UTF-8 and Return submit, Ctrl+C
// reaches the system clipboard and Ctrl+V inserts from it, and a slider
// dragged in small steps keeps the pointer at the press point. A screenshot
// of the widget panel is left in the test artefact folder.

#include "asset_services.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/sdl/sdl_platform.hpp"
#include "qui/widgets/buttons.hpp"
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
        o.frame_proc = draw_panel;
        o.user_data = &state_;
        o.qts_ctx = &services_.tasks;
        o.qio_ctx = &services_.files;
        o.qam_ctx = &services_.assets;
        ctx_ = qui_sdl::init(o);
        ASSERT_NE(ctx_, nullptr) << SDL_GetError();
        ctx_->wants_update = always;
        SDL_RaiseWindow(static_cast<SDL_Window*>(ctx_->window));
        id_ = std::to_string(qui_sdl::native_window(*ctx_));
        steps_for(300ms);
        ASSERT_EQ(run({"xdotool", "windowfocus", "--sync", id_}), 0);
    }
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
    void steps_for(std::chrono::milliseconds t) {
        const auto end = std::chrono::steady_clock::now() + t;
        while (std::chrono::steady_clock::now() < end) {
            qui_sdl::step(*ctx_);
            SDL_Delay(5);
        }
    }
    template <class F>
    bool steps_until(F done, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            qui_sdl::step(*ctx_);
            if (done()) return true;
            SDL_Delay(5);
        }
        return false;
    }
    int click(int x, int y) {
        return run({"xdotool", "mousemove", "--window", id_, std::to_string(x), std::to_string(y), "click", "1"});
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

    // Copy the selection to the system clipboard.
    ASSERT_EQ(run({"xdotool", "key", "--window", id_, "ctrl+c"}), 0);
    steps_for(100ms);
    const std::string out = pyr_test::artifact_dir() + "/qui_widgets_clipboard.txt";
    ASSERT_EQ(run({"sh", "-c", "xclip -o -selection clipboard > '" + out + "'"}), 0);
    std::string copied;
    if (FILE* f = std::fopen(out.c_str(), "rb")) {
        char buf[256];
        copied.assign(buf, std::fread(buf, 1, sizeof buf, f));
        std::fclose(f);
    }
    EXPECT_EQ(copied, "plume");

    // Typed UTF-8 replaces the selection; Return submits.
    ASSERT_EQ(run({"xmodmap", "-e", "keycode 248 = eacute Eacute"}), 0);
    steps_for(300ms);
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
    ASSERT_EQ(run({"xdotool", "mousemove", "--window", id_, std::to_string(x), std::to_string(y), "mousedown", "1"}), 0);
    steps_for(100ms);
    const double start = state_.density;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(run({"xdotool", "mousemove_relative", "--", "3", "0"}), 0);
        steps_for(30ms);
    }
    ASSERT_EQ(run({"xdotool", "mouseup", "1"}), 0);
    steps_for(100ms);
    EXPECT_GT(state_.density, start + 2) << "ten 3-pixel steps move the value";
    EXPECT_LT(state_.density, start + 15);
    int px = 0, py = 0;
    SDL_GetMouseState(&px, &py);
    EXPECT_NEAR(px, x, 4) << "the pointer went back to the press point each frame";
    EXPECT_EQ(ctx_->ui->text_edit_state.id, 0u) << "a drag opens no typed entry";
}

}  // namespace
