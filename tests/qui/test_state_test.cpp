// The state a window writes for driven tests after every frame, over the
// headless frame driver: widgets named by their labels with the visible part
// of the rectangles they were placed at, windows, hover, focus, marks and the
// input counts, written whole to the file; nothing at all when not asked for.

#include "frame_driver.hpp"
#include "support/temp_dir.hpp"

#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {
namespace test_state_test {

using qui::Rect;

// The lines of the state file that begin with `key`, split at the tabs.
std::vector<std::vector<std::string>> lines(const std::string& text, std::string_view key) {
    std::vector<std::vector<std::string>> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t nl = text.find('\n', at);
        const std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        std::vector<std::string> f;
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        if (f[0] == key) out.push_back(std::move(f));
    }
    return out;
}
std::vector<std::string> line(const std::string& text, std::string_view key) {
    const auto all = lines(text, key);
    return all.empty() ? std::vector<std::string>{} : all.front();
}
// The widget line named `name` (its fields after the key), empty when none.
std::vector<std::string> widget(const std::string& text, const std::string& name) {
    for (const auto& f : lines(text, "widget"))
        if (f.size() == 10 && f[8] == name) return f;
    return {};
}
std::string rect_of(const std::vector<std::string>& f) {
    return f.size() < 5 ? std::string() : f[1] + " " + f[2] + " " + f[3] + " " + f[4];
}

struct Tools {
    bool unlit = false;
    std::string name;
    bool popup = false;
};

// A 300 x 200 window at (20, 20) with a button, a check box and a text box at
// chosen places, a button half out of a clip and one wholly out of it; a
// popup over its right part when asked. Everything lies inside the window's
// padded body, so the window never adds scroll bars (which are widgets too).
void draw_tools(qui::Context& ctx, Tools& t) {
    using namespace qui::window_flags;
    if (qui::begin_window(ctx, "Tools", {20, 20}, {300, 200}, NO_TITLE)) {
        qui::layout_push_next(ctx, {40, 40, 80, 24});
        qui::button(ctx, "Save");
        qui::layout_push_next(ctx, {40, 80, 120, 24});
        qui::checkbox(ctx, "Enable##unlit", t.unlit);
        qui::layout_push_next(ctx, {40, 120, 160, 24});
        qui::textbox(ctx, t.name, "Name");
        qui::push_clip_rect(ctx, {180, 40, 50, 100}, true, qui::widget_flags::SQUARE);
        qui::layout_push_next(ctx, {200, 60, 60, 24});
        qui::button(ctx, "Half");
        qui::layout_push_next(ctx, {200, 150, 60, 24});
        qui::button(ctx, "Hidden");
        qui::pop_clip(ctx);
        qui::end_window(ctx);
    }
    if (t.popup && qui::begin_window(ctx, "Over", {200, 30}, {100, 60}, NO_TITLE)) {
        qui::layout_push_next(ctx, {210, 40, 60, 20});
        qui::button(ctx, "Inner");
        qui::end_window(ctx);
    }
}

class Window_Test_State : public ::testing::Test {
protected:
    void frame() {
        d.frame([&](qui::Context& ctx) { draw_tools(ctx, tools); });
    }
    std::string text() const { return pyr_test::read_file(path); }

    qui_test::Frame_Driver d;
    Tools tools;
    pyr_test::Temp_Dir tmp;
    std::string path = tmp / "state.txt";
};

TEST_F(Window_Test_State, NothingIsRecordedOrWrittenUnlessAskedFor) {
    frame();
    frame();
    EXPECT_EQ(d.ui().test_state, nullptr);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
}

TEST_F(Window_Test_State, WidgetsAreNamedByTheirLabelsAtTheVisiblePartOfTheirPlaces) {
    qui_sdl::record_for_tests(d.sdl, path);
    frame();
    const std::string s = text();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(line(s, "frame").at(1), std::to_string(d.ui().current_frame));

    // The window where it was placed; each widget at the rectangle it was
    // given, in the window it was drawn in.
    const auto windows = lines(s, "window");
    ASSERT_EQ(windows.size(), 1u) << s;
    EXPECT_EQ(rect_of(windows[0]), "20 20 300 200");
    EXPECT_EQ(windows[0][7], "Tools");
    const auto save = widget(s, "Save");
    ASSERT_FALSE(save.empty()) << s;
    EXPECT_EQ(rect_of(save), "40 40 80 24");
    EXPECT_EQ(save[6], "Tools");
    EXPECT_EQ(save[9], "Save") << "the label is the name when all of it shows";

    // The shown text names a widget, the label keeps the whole.
    const auto box = widget(s, "Enable");
    ASSERT_FALSE(box.empty()) << s;
    EXPECT_EQ(box[9], "Enable##unlit");
    EXPECT_EQ(rect_of(box), "40 80 120 24");
    EXPECT_EQ(box[7], "unchecked");
    // A text box whose id is its string's address is known by its placeholder.
    EXPECT_EQ(rect_of(widget(s, "Name")), "40 120 160 24");

    // Clipped to what shows: half of one button, nothing of the other.
    EXPECT_EQ(rect_of(widget(s, "Half")), "200 60 30 24");
    EXPECT_TRUE(widget(s, "Hidden").empty()) << "a widget wholly outside the clip is not offered";
    EXPECT_FALSE(std::filesystem::exists(path + ".part")) << "written beside the file and renamed over it";

    // The next frame's file replaces this one's.
    frame();
    EXPECT_EQ(line(text(), "frame").at(1), std::to_string(d.ui().current_frame));
    EXPECT_EQ(lines(text(), "widget").size(), lines(s, "widget").size());
}

TEST_F(Window_Test_State, HoverMarksFocusAndTheInputTakenFollowThePointerAndKeys) {
    qui_sdl::record_for_tests(d.sdl, path);
    d.sdl.describe_for_tests = [](qui_sdl::Context&, void*, std::string& out) { out += "play\tpaused\t1.500000\n"; };
    frame();
    EXPECT_EQ(line(text(), "input"), (std::vector<std::string>{"input", "0", "0", "0", "0"}));
    EXPECT_EQ(line(text(), "play"), (std::vector<std::string>{"play", "paused", "1.500000"}))
        << "the application's lines";

    // The pointer over the check box: it has the hover once the window
    // under the pointer is known; a click turns it.
    d.move(60, 92);
    frame();
    frame();
    EXPECT_EQ(line(text(), "mouse"), (std::vector<std::string>{"mouse", "60", "92"}));
    EXPECT_EQ(line(text(), "hover"), (std::vector<std::string>{"hover", "Enable", "Enable##unlit"}));
    d.click();
    frame();
    frame();
    EXPECT_TRUE(tools.unlit);
    EXPECT_EQ(widget(text(), "Enable").at(7), "checked");
    EXPECT_EQ(line(text(), "input"), (std::vector<std::string>{"input", "1", "1", "0", "0"}));

    // A click in the text box, then three characters and a key: the box
    // has the keyboard with its text, every one of them counted.
    d.move(100, 132);
    frame();
    frame();
    d.click();
    frame();
    frame();
    d.type(U"abc");
    d.tap(qui::Key::Left);
    frame();
    EXPECT_EQ(line(text(), "focus"), (std::vector<std::string>{"focus", "Name", "abc"}));
    EXPECT_EQ(line(text(), "input"), (std::vector<std::string>{"input", "2", "2", "1", "3"}));
    EXPECT_EQ(line(text(), "active").at(1), "Name");
}

// Each frame that took pointer moves through the input queue keeps its
// whole path, oldest frame first, the last 32 of them.
TEST_F(Window_Test_State, TheLastFramesKeepThePathsTheirPointerTook) {
    qui_sdl::record_for_tests(d.sdl, path);
    d.through_queue = true;
    frame();
    d.move(50, 60);
    d.move(70, 80);
    d.move(90, 100);
    frame();
    frame();  // no move: no path
    d.move(110, 120);
    frame();
    auto paths = lines(text(), "path");
    ASSERT_EQ(paths.size(), 2u) << text();
    EXPECT_EQ(paths[0], (std::vector<std::string>{"path", std::to_string(d.ui().current_frame - 2), "50,60", "70,80",
                                                  "90,100"}));
    EXPECT_EQ(paths[1], (std::vector<std::string>{"path", std::to_string(d.ui().current_frame), "110,120"}));
    for (int i = 0; i < 40; ++i) {
        d.move(i, 5);
        frame();
    }
    paths = lines(text(), "path");
    ASSERT_EQ(paths.size(), qui::Test_State::pointer_frames_kept);
    EXPECT_EQ(paths.front().at(2), "8,5") << "the oldest kept";
    EXPECT_EQ(paths.back().at(2), "39,5");
}

TEST_F(Window_Test_State, WindowsCarryTheirDepthAndPanelsTheirNames) {
    qui_sdl::record_for_tests(d.sdl, path);
    tools.popup = true;
    frame();
    frame();
    const std::string s = text();
    const auto windows = lines(s, "window");
    ASSERT_EQ(windows.size(), 2u) << s;
    EXPECT_EQ(windows[1][7], "Over");
    EXPECT_GT(std::stoi(windows[1][5]), std::stoi(windows[0][5])) << "the later window lies above";
    const auto inner = widget(s, "Inner");
    ASSERT_FALSE(inner.empty()) << s;
    EXPECT_EQ(inner[5], windows[1][5]) << "a widget has its window's depth";
    EXPECT_EQ(inner[6], "Over");
    // Each window's body is a panel of the window's name.
    bool tools_panel = false;
    for (const auto& p : lines(s, "panel")) tools_panel |= p.size() == 10 && p[8] == "Tools";
    EXPECT_TRUE(tools_panel) << s;
}

TEST_F(Window_Test_State, PanelsNameAndMarkWidgetsWhoseIdsHaveNoLabel) {
    qui_sdl::record_for_tests(d.sdl, path);
    static int anchor = 0;
    d.frame([&](qui::Context& ctx) {
        const uint64_t id = qui::get_id_ptr(ctx, &anchor);
        qui::name_for_tests(ctx, id, "Smoke Source", "node");
        qui::mark_for_tests(ctx, id, "selected");
        qui::update_widget(ctx, id, {10, 10, 50, 30}, 0);
        qui::update_widget(ctx, qui::get_id_ptr(ctx, &tools), {10, 50, 50, 30}, 0);
    });
    const std::string s = text();
    const auto named = widget(s, "Smoke Source");
    ASSERT_FALSE(named.empty()) << s;
    EXPECT_EQ(named[7], "node selected");
    EXPECT_EQ(rect_of(named), "10 10 50 30");
    // One without a name is still there, by its id.
    bool by_id = false;
    for (const auto& f : lines(s, "widget")) by_id |= f.size() == 10 && rect_of(f) == "10 50 50 30" && f[8][0] == '#';
    EXPECT_TRUE(by_id) << s;
}

}  // namespace test_state_test
}  // namespace
