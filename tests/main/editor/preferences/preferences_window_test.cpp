// The Preferences window over headless frames of the main window with the
// application's own preferences: numbers typed into the General rows, the
// UI scale, the layout presets, the MIDI port and dialog provider rows, the
// shortcut editor, the viewport quality presets, the camera reset, the user
// variables (names the preferences file gives back, stable rows) and the
// swap interval; and the preferences file the window's edits produce.

#include "main/editor/editor_panels.hpp"
#include "main_window_fixture.hpp"

#include "graph/midi.hpp"
#include "main/editor/main_window/commands.hpp"
#include "main/editor/preferences/ui_preferences.hpp"
#include "main/project/render_quality.hpp"
#include "main/shell/dialog.hpp"
#include "main/shell/shortcuts.hpp"
#include "main/shell/window.hpp"
#include "qio/dialog.hpp"
#include "qui/key_routing.hpp"
#include "qui/shortcuts.hpp"
#include "qui/test_state.hpp"
#include "qui/style.hpp"
#include "support/log_capture.hpp"

#include <cmath>
#include <functional>
#include <cstring>
#include <new>

namespace {
namespace preferences_window_test {

using pyrelith::User_Variable;
using qui::hash_label;

// Base64 (standard alphabet, "=" padding), written here rather than taken
// from the toolkit so the layout texts are checked against an outside form.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
std::vector<uint8_t> base64_decode(std::string_view text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        acc = (acc << 6) | uint32_t(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}
std::string base64_encode(std::span<const uint8_t> bytes) {
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t n = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                           (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += i + 1 < bytes.size() ? alphabet[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return out;
}
// 32-bit FNV-1: multiply, then xor.
uint32_t fnv1_32(std::string_view s) {
    uint32_t h = 2166136261u;
    for (char c : s) h = (h * 16777619u) ^ uint8_t(c);
    return h;
}

class Preferences_Window : public main_test::Main_Window_Test {
protected:
    void SetUp() override {
        Main_Window_Test::SetUp();
        graph::g_midi.devices.clear();
    }
    void TearDown() override {
        graph::g_midi.devices.clear();
        Main_Window_Test::TearDown();
    }

    const uint64_t win = hash_label("Preferences", qui::fnv1a64_offset_basis);
    const uint64_t panel = hash_label("#panel", win);

    // Opens the window as the menu does, tall enough for every General row.
    qui::Window& open() {
        app->preferences.open_window = "Preferences";
        frame();
        frame();
        qui::Window* w = window(win);
        EXPECT_NE(w, nullptr);
        EXPECT_TRUE(w->open);
        w->rect = {40, 4, 900, 792};
        frame();
        return *w;
    }
    // Moves the pointer down the column at `x` until widget `id` is hovered.
    std::optional<std::array<int32_t, 2>> find(uint64_t id, int32_t x) {
        const qui::Window& w = *window(win);
        for (int32_t y = w.rect.y + 2; y < w.rect.y + w.rect.h; y += 4) {
            d.move(x, y);
            frame();
            if (d.ui().hover_id == id) return std::array<int32_t, 2>{x, y};
        }
        return std::nullopt;
    }
    // The first column of `xs` in which widget `id` is found.
    std::optional<std::array<int32_t, 2>> find_any(uint64_t id, std::initializer_list<int32_t> xs) {
        for (int32_t x : xs)
            if (auto at = find(id, x)) return at;
        return std::nullopt;
    }
    // The x of the General section's controls and of the section list.
    int32_t controls_x() { return window(win)->rect.x + 500; }
    int32_t selector_x() { return window(win)->rect.x + 80; }

    void section(std::string_view label) {
        const auto at = find(hash_label(label, hash_label("#sections", win)), selector_x());
        ASSERT_TRUE(at) << label;
        click();
    }
    // Clicks widget `id` in the column at `x`.
    void press(uint64_t id, int32_t x) {
        const auto at = find(id, x);
        ASSERT_TRUE(at) << "widget not found";
        click();
    }
    // Types `text` into the number box `id` and commits it with Enter.
    void type_number(uint64_t id, std::u32string text, int32_t x) {
        press(id, x);
        frame();
        ASSERT_NE(d.ui().text_edit_state.id, 0u) << "the box is edited";
        d.type(std::move(text));
        frame();
        d.tap(qui::Key::Return);
        frame();
        frame();
    }
};

TEST_F(Preferences_Window, TypedNumbersAreClampedAndTheFrameLimitRaised) {
    open();
    pyrelith::Preferences& p = app->preferences;
    const uint64_t limiter = hash_label("#frame_limiter", panel);
    struct Case {
        std::u32string typed;
        double stored;
    };
    for (const Case& c : {Case{U"5", 20}, Case{U"2000", 1000}, Case{U"0", 0}, Case{U"45", 45}}) {
        type_number(limiter, c.typed, controls_x());
        EXPECT_EQ(p.frame_limit, c.stored) << std::string(c.typed.begin(), c.typed.end());
    }

    EXPECT_FALSE(app->editor.panels->preferences_window.restart_required);
    type_number(hash_label("#undo_history", panel), U"100", controls_x());
    EXPECT_EQ(p.max_undo_history, 256);
    EXPECT_TRUE(app->editor.panels->preferences_window.restart_required) << "the undo history applies after a restart";
}

// The autosave interval kept is the one the box shows: whole seconds, at
// least 1 unless 0 (off); nothing typed reads "0 s" while autosaving.
TEST_F(Preferences_Window, TheAutosaveIntervalIsTheOneShown) {
    open();
    pyrelith::Preferences& p = app->preferences;
    const uint64_t box = hash_label("#autosave_interval", panel);
    struct Case {
        std::u32string typed;
        double kept;
    };
    for (const Case& c : {Case{U"0.4", 1}, Case{U"1e-320", 1}, Case{U"0", 0}, Case{U"1.6", 2}, Case{U"90.4", 90},
                          Case{U"600", 600}}) {
        type_number(box, c.typed, controls_x());
        EXPECT_EQ(p.recovery_autosave_interval, c.kept) << std::string(c.typed.begin(), c.typed.end());
    }
    // A preferences file holding such a value reads as the same interval.
    for (const auto& [text, kept] : {std::pair{"0.4", 1.0}, std::pair{"1e-320", 1.0}, std::pair{"-3", 0.0},
                                     std::pair{"59.5", 60.0}}) {
        pyrelith::Preferences read;
        pyrelith::read_preferences(read, std::string("[General]\nrecovery_autosave_interval = ") + text + "\n",
                                   app->services.files, "1.0.0");
        EXPECT_EQ(read.recovery_autosave_interval, kept) << text;
    }
}

// Escape ends an entry with the value it had before, the window under the
// pointer staying open; a text that reads as no number (emptied, letters)
// is never committed: Return refuses it and says so with the box open,
// Escape, Tab or a click elsewhere leave it with the value kept. So an
// emptied autosave interval never turns the autosave off unseen.
TEST_F(Preferences_Window, EscapeEndsAnEntryWithItsValueAndNothingUnreadableIsCommitted) {
    open();
    pyrelith::Preferences& p = app->preferences;
    const uint64_t box = hash_label("#autosave_interval", panel);
    const qui::Text_Edit_State& st = d.ui().text_edit_state;
    struct Case {
        const char* what;
        std::vector<qui::Key> keys;
        std::u32string typed;
        qui::Key ends;
        bool stays_open;
    };
    const Case cases[] = {
        {"emptied, Escape", {qui::Key::Backspace}, U"", qui::Key::Escape, false},
        {"7 typed, Escape", {}, U"7", qui::Key::Escape, false},
        {"emptied, Return", {qui::Key::Backspace}, U"", qui::Key::Return, true},
        {"letters, Return", {}, U"soon", qui::Key::Return, true},
        {"emptied, Tab", {qui::Key::Backspace}, U"", qui::Key::Tab, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        press(box, controls_x());
        frame();
        ASSERT_EQ(st.id, box) << "the box is edited";
        for (qui::Key k : c.keys) d.tap(k);
        if (!c.typed.empty()) d.type(c.typed);
        frame();
        d.tap(c.ends);
        frame();
        frame();
        EXPECT_EQ(p.recovery_autosave_interval, 60);
        EXPECT_TRUE(window(win)->open) << "the window under the pointer stays";
        EXPECT_EQ(st.id == box, c.stays_open);
        EXPECT_EQ(st.error, c.stays_open) << "a refusal is said";
        if (c.stays_open) {
            // Escape still frees it, the value kept.
            d.tap(qui::Key::Escape);
            frame();
            frame();
            EXPECT_EQ(st.id, 0u);
            EXPECT_EQ(p.recovery_autosave_interval, 60);
        }
        if (c.ends == qui::Key::Tab) {
            EXPECT_EQ(st.id, hash_label("#frame_limiter", panel)) << "Tab went on to the next field";
            d.tap(qui::Key::Escape);
            frame();
            frame();
        }
    }
    pyrelith::store_toolkit_preferences(p, d.ui());
    ASSERT_TRUE(pyrelith::save_config(p, app->services.files, "1.0.0"));
    pyrelith::Preferences back;
    ASSERT_TRUE(pyrelith::load_config(back, app->services.files, "1.0.0"));
    EXPECT_EQ(back.recovery_autosave_interval, 60) << "saved as shown";
}

// No field traps the keyboard. A click on the UI scale's "100%", or Tab
// into the manipulator scale, opens the entry without an error (an untouched
// value is no error), and while it is open Escape and a click elsewhere end
// it, Ctrl+S performs its command, and the close button closes the window.
// Tab from the autosave interval reaches the frame limiter, the next field
// drawn, whole in view.
TEST_F(Preferences_Window, AFieldNeverTrapsTheKeyboard) {
    open();
    qui::Test_State record;
    d.ui().test_state = &record;
    const qui::Text_Edit_State& st = d.ui().text_edit_state;
    const uint64_t ui_scale = hash_label("Scaling Factor", hash_label("#ui_scale", panel));
    const uint64_t manipulator = hash_label("Scaling Factor", hash_label("Slide##Manipulator scale", panel));
    const uint64_t limiter = hash_label("#frame_limiter", panel);
    const int32_t right = window(win)->rect.x + window(win)->rect.w - 120;
    const auto open_scale = [&] {
        const auto at = find_any(ui_scale, {right, controls_x()});
        ASSERT_TRUE(at) << "the UI scale box";
        click();
        frame();
        ASSERT_EQ(st.id, ui_scale);
        EXPECT_FALSE(st.error) << "the untouched value is no error";
        EXPECT_EQ(st.text, "100") << "the number alone, without its %";
    };

    open_scale();
    d.tap(qui::Key::Escape);
    frame();
    frame();
    EXPECT_EQ(st.id, 0u) << "Escape ends the entry";
    EXPECT_TRUE(window(win)->open);
    EXPECT_DOUBLE_EQ(d.ui().style.scale, 1.0);

    open_scale();
    d.move(1200, 400);  // beside the window: the main window's sections
    frame();
    click();
    EXPECT_EQ(st.id, 0u) << "a click elsewhere ends the entry";
    EXPECT_DOUBLE_EQ(d.ui().style.scale, 1.0);

    open_scale();
    d.key_down(qui::Key::Left_Ctrl);
    d.tap(qui::Key::S);
    d.key_up(qui::Key::Left_Ctrl);
    frame();
    EXPECT_TRUE(pending("project-save")) << "Ctrl+S acts while the field has the keyboard";
    EXPECT_EQ(st.id, 0u) << "and ends the entry";
    frame();

    // Tab from the autosave interval: the frame limiter, drawn whole.
    press(hash_label("#autosave_interval", panel), controls_x());
    frame();
    d.tap(qui::Key::Tab);
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(st.id, limiter) << "the next field drawn";
    const qui::Test_State::Widget* shown = nullptr;
    for (const qui::Test_State::Widget& w : record.widgets)
        if (w.id == limiter) shown = &w;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->rect.h, d.ui().style.size(qui::Size_Id::Height)) << "in view whole";
    d.tap(qui::Key::Tab);
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(st.id, manipulator) << "then the manipulator scale";
    EXPECT_FALSE(st.error) << "reached by Tab, its untouched value is no error";

    // The close button closes the window while the field has the keyboard.
    const qui::Rect r = window(win)->rect;
    const int32_t title = d.ui().style.size(qui::Size_Id::Title_Height);
    d.move(r.x + r.w - title / 2, r.y + title / 2);
    frame();
    click();
    frame();
    EXPECT_FALSE(window(win)->open);
    EXPECT_EQ(st.id, 0u);
    d.ui().test_state = nullptr;
}

// A value typed without Return is kept when the program closes, by Ctrl+Q
// (the stroke ends the entry before it quits) or by the window's close (the
// platform's quit, which ends it too).
TEST_F(Preferences_Window, AValueTypedWithoutReturnIsKeptWhenTheProgramCloses) {
    open();
    pyrelith::Preferences& p = app->preferences;
    const uint64_t limiter = hash_label("#frame_limiter", panel);
    press(limiter, controls_x());
    frame();
    d.type(U"45");
    d.key_down(qui::Key::Left_Ctrl);
    d.tap(qui::Key::Q);
    d.key_up(qui::Key::Left_Ctrl);
    frame();
    EXPECT_EQ(p.frame_limit, 45) << "typed before Ctrl+Q, in the same frame";
    EXPECT_TRUE(d.sdl.quit) << "and the program quits";
    d.sdl.quit = false;
    frame();

    press(hash_label("#autosave_interval", panel), controls_x());
    frame();
    d.type(U"90");
    frame();
    qui::end_edit(d.ui());  // as the window's close does
    frame();
    EXPECT_EQ(p.recovery_autosave_interval, 90);
    EXPECT_EQ(d.ui().text_edit_state.id, 0u);
}

// Every number box of the window keeps the value typed and committed with
// Return (a drag number's entry opened by Ctrl+click): the box shows it, the
// preferences hold it, and the file written reads it back.
TEST_F(Preferences_Window, EveryNumberBoxKeepsTheValueTypedAndReturned) {
    open();
    qui::Test_State record;
    d.ui().test_state = &record;
    pyrelith::Preferences& p = app->preferences;
    const int32_t right = window(win)->rect.x + window(win)->rect.w - 120;
    const auto scale_box = [&](std::string_view row) { return hash_label("Scaling Factor", hash_label(row, panel)); };
    const uint64_t orbit = hash_label("Orbit & Pan", panel);
    using Field = std::function<double(const pyrelith::Preferences&)>;
    struct Case {
        const char* section;
        const char* what;
        uint64_t id;
        std::u32string typed;
        double kept;
        Field field;
        bool ctrl_click = false;
    };
    const Case cases[] = {
        {"General", "Max Undo History", hash_label("#undo_history", panel), U"300", 300,
         [](const pyrelith::Preferences& q) { return double(q.max_undo_history); }},
        {"General", "Recovery Autosave Interval", hash_label("#autosave_interval", panel), U"45", 45,
         [](const pyrelith::Preferences& q) { return q.recovery_autosave_interval; }},
        {"General", "Frame Limiter", hash_label("#frame_limiter", panel), U"45", 45,
         [](const pyrelith::Preferences& q) { return q.frame_limit; }},
        {"General", "Manipulator scale", scale_box("Slide##Manipulator scale"), U"150", 150,
         [](const pyrelith::Preferences& q) { return q.manip_scale; }},
        {"General", "Minimap Scale", scale_box("#graph_minimap_scale"), U"150", 150,
         [](const pyrelith::Preferences& q) { return std::round(q.minimap_scale * 100); }},
        {"Viewport Quality", "Lighting quality", hash_label("Lighting quality", panel), U"1", 1,
         [](const pyrelith::Preferences& q) { return double(q.viewport_quality.lighting_quality); }},
        {"Viewport Quality", "Tricubic intensity", hash_label("Tricubic intensity", panel), U"0.25", 0.25,
         [](const pyrelith::Preferences& q) { return q.viewport_quality.raymarch_tricubic_intensity; }},
        {"Viewport Quality", "Raymarch step length", hash_label("Raymarch step length", panel), U"0.5", 0.5,
         [](const pyrelith::Preferences& q) { return q.viewport_quality.raymarch_step_len; }},
        {"Viewport Quality", "Raymarch dithering intensity", hash_label("Raymarch dithering intensity", panel), U"2",
         2, [](const pyrelith::Preferences& q) { return q.viewport_quality.raymarch_dithering_intensity; }},
        {"Camera", "Orbit/Rotation Sensitivity", hash_label("#turntable_sensitivity", orbit), U"2", 2,
         [](const pyrelith::Preferences& q) { return q.camera_control.orbit_sensitivity_degrees; }, true},
        {"Camera", "First Person Pan Sensitivity", hash_label("#pan_sensitivity", orbit), U"50", 50,
         [](const pyrelith::Preferences& q) { return q.camera_control.pan_sensitivity; }, true},
        // Last: the window's rows move with the scale.
        {"General", "UI Scale", scale_box("#ui_scale"), U"150", 150,
         [](const pyrelith::Preferences& q) { return std::round(q.ui_scale * 100); }},
    };
    const auto shown = [&](uint64_t id) { return main_test::number_shown(record, id); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        section(c.section);
        // The page scrolled as far as the box needs: from the top, then from the end.
        auto at = find_any(c.id, {controls_x(), right});
        if (!at) {
            qui::Panel& page = *d.ui().panel_state.at(panel);
            page.scroll_target[1] = 100000;
            for (int i = 0; i < 30; ++i) frame();
            at = find_any(c.id, {controls_x(), right});
        }
        ASSERT_TRUE(at) << "the box is on screen";
        if (c.ctrl_click) d.key_down(qui::Key::Left_Ctrl);
        click();
        if (c.ctrl_click) d.key_up(qui::Key::Left_Ctrl);
        frame();
        ASSERT_EQ(d.ui().text_edit_state.id, c.id) << "the box is edited";
        d.type(std::u32string(c.typed));
        frame();
        d.tap(qui::Key::Return);
        frame();
        frame();
        store_toolkit_preferences(p, d.ui());
        EXPECT_EQ(c.field(p), c.kept) << "held by the preferences";
        // A scaled box shows "150%", the rest the bare number.
        EXPECT_DOUBLE_EQ(shown(c.id), c.kept) << "shown by the box";
    }
    ASSERT_TRUE(pyrelith::save_config(p, app->services.files, "1.0.0"));
    pyrelith::Preferences back;
    ASSERT_TRUE(pyrelith::load_config(back, app->services.files, "1.0.0"));
    for (const Case& c : cases) EXPECT_EQ(c.field(back), c.kept) << c.what << " saved";
    d.ui().test_state = nullptr;
    pyrelith::apply_ui_scale(d.ui(), 100);
}

TEST_F(Preferences_Window, UiScaleIsRebuiltFromTheDefaultStyleEveryTime) {
    open();
    const uint64_t box = hash_label("Scaling Factor", hash_label("#ui_scale", panel));
    qui::Style expected = d.ui().default_style;
    qui::scale_style(expected, 1.5);

    type_number(box, U"150", controls_x());
    EXPECT_DOUBLE_EQ(d.ui().style.scale, 1.5);
    EXPECT_EQ(d.ui().style.sizes, expected.sizes);
    EXPECT_EQ(d.ui().style.font_sizes, expected.font_sizes);
    EXPECT_DOUBLE_EQ(app->preferences.ui_scale, 1.5) << "what the preferences file writes";

    // The rows moved with the scale; the box stays at the right end.
    for (const char32_t* step : {U"135", U"150"}) {
        // The toolkit scales open windows with the style: back to the test's size.
        window(win)->rect = {40, 4, 900, 792};
        frame();
        type_number(box, step, 40 + 900 - 120);
    }
    EXPECT_DOUBLE_EQ(d.ui().style.scale, 1.5);
    EXPECT_EQ(d.ui().style.sizes, expected.sizes) << "no rounding carried over from 135 %";
    EXPECT_EQ(d.ui().style.font_sizes, expected.font_sizes);
}

TEST(Layout_Presets, DecodeToTheFourSectionsAndEncodeBackByteForByte) {
    const std::array<uint32_t, 4> leaves = {fnv1_32("viewport"), fnv1_32("graph"), fnv1_32("timeline"),
                                            fnv1_32("parameters")};
    const std::array<size_t, 3> lengths = {41, 51, 86};
    for (size_t i = 0; i < pyrelith::layout_presets.size(); ++i) {
        const pyrelith::Layout_Preset& preset = pyrelith::layout_presets[i];
        const std::vector<uint8_t> bytes = base64_decode(preset.text);
        ASSERT_EQ(bytes.size(), lengths[i]) << preset.name;
        EXPECT_EQ(base64_encode(bytes), preset.text) << preset.name;

        // Nodes of five bytes after the root byte, the kind last: splits (1,
        // 2) name their children in the first two bytes, leaves (3) carry
        // their panel id in the first four, least significant first. Walked
        // from the root, the leaves are the four sections.
        std::vector<uint32_t> found;
        std::vector<uint8_t> stack = {bytes[0]};
        while (!stack.empty() && found.size() < 8) {
            const size_t at = size_t(stack.back()) * 5 + 1;
            stack.pop_back();
            ASSERT_LE(at + 5, bytes.size()) << preset.name;
            const uint8_t kind = bytes[at + 4];
            if (kind == 3)
                found.push_back(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
                                uint32_t(bytes[at + 3]) << 24);
            else if (kind == 1 || kind == 2)
                stack.insert(stack.end(), {bytes[at], bytes[at + 1]});
            else
                FAIL() << preset.name << ": kind " << int(kind);
        }
        std::sort(found.begin(), found.end());
        std::array<uint32_t, 4> want = leaves;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(found, std::vector<uint32_t>(want.begin(), want.end())) << preset.name;

        // Applied to a tree, the tree's own layout text is the preset's.
        qui_panel_tree::Tree tree{};
        tree.bytes.fill(0xEE);
        ASSERT_TRUE(pyrelith::apply_layout_preset(tree, preset.text)) << preset.name;
        EXPECT_EQ(qui_panel_tree::dump_string(tree), preset.text);
        EXPECT_EQ(pyrelith::layout_preset_name(tree), preset.name);
        EXPECT_TRUE(std::all_of(tree.bytes.begin() + long(bytes.size()), tree.bytes.end(), [](uint8_t b) { return b == 0; }))
            << "the rest of the tree is cleared";
    }
}

TEST_F(Preferences_Window, LayoutRowShowsCustomAndAppliesTheChosenPreset) {
    open();
    EXPECT_EQ(pyrelith::layout_preset_name(app->editor.panel_tree), "Default");
    const uint64_t row = hash_label("#ui_layout", panel);
    press(hash_label("Default", row), controls_x());
    const auto menu = open_popup();
    ASSERT_TRUE(menu) << "the preset menu opened";
    const uint64_t menu_seed = menu->first;
    const auto legacy = find_entry(*menu->second, hash_label("Legacy", menu_seed));
    ASSERT_TRUE(legacy);
    click();
    EXPECT_EQ(qui_panel_tree::dump_string(app->editor.panel_tree), pyrelith::layout_presets[1].text);
    EXPECT_EQ(pyrelith::layout_preset_name(app->editor.panel_tree), "Legacy");

    // Any other arrangement is "Custom".
    // Another ratio of the root split, as a drag leaves it, is "Custom".
    qui_panel_tree::Tree& tree = app->editor.panel_tree;
    tree.bytes[5 * size_t(tree.bytes[0]) + 1 + 2] ^= 1;
    frame();
    EXPECT_EQ(pyrelith::layout_preset_name(app->editor.panel_tree), "Custom");
}

TEST_F(Preferences_Window, MidiPortOutsideTheListAndAnUnlistedProviderAreShownSafely) {
    pyrelith::Preferences& p = app->preferences;
    p.enable_midi_support = true;
    graph::g_midi.devices = {{"Keys In", 3}, {"Pads In", 4}};
    p.midi_port = -3;  // only an edited file holds one
    open();
    EXPECT_EQ(p.midi_port, 0) << "corrected before the list is read";
    p.midi_port = 2;
    frame();
    EXPECT_EQ(p.midi_port, 0);
    p.midi_port = 1;
    frame();
    EXPECT_EQ(p.midi_port, 1);

    // The label the row shows for each case.
    for (const auto& [port, count, shown] : {std::tuple{-3, 2, 0}, std::tuple{2, 2, 0}, std::tuple{1, 2, 1},
                                             std::tuple{0, 0, 0}, std::tuple{INT32_MIN, 5, 0}})
        EXPECT_EQ(pyrelith::midi_port_index(port, size_t(count)), shown) << port;

    // The "null" provider is registered last and has no entry.
    qio::Context& files = app->services.files;
    const qio::Dialog_Provider_List listed = qio::dialog_providers(files);
    ASSERT_FALSE(listed.names.empty());
    EXPECT_EQ(pyrelith::dialog_provider_label(listed), "scripted");
    const qio::Dialog_Provider_List unlisted{listed.names, int64_t(listed.names.size())};
    EXPECT_EQ(pyrelith::dialog_provider_label(unlisted), "None");
    EXPECT_EQ(pyrelith::dialog_provider_label({{}, 0}), "None");
    files.dialog_provider = int64_t(listed.names.size());
    frame();  // the row draws with the unlisted provider
    EXPECT_EQ(files.dialog_provider, int64_t(listed.names.size())) << "nothing changes until the user picks";
}

TEST_F(Preferences_Window, ShortcutEditorDeletesResetsRebindsAndResetsAll) {
    open();
    section("Shortcuts");
    std::vector<qui::Shortcut_Item>& registered = d.ui().io.shortcuts.registered;
    const uint64_t inner = hash_label("#panel", panel);
    const int32_t right = window(win)->rect.x + window(win)->rect.w;
    auto bindings = [&](std::string_view command) {
        std::vector<std::string> out;
        for (const qui::Shortcut_Item& s : registered)
            if (s.command == command) out.push_back(qui::key_stroke_to_string(s.key_stroke));
        return out;
    };
    // The icon buttons sit at the right end of the row: scan the columns there.
    auto press_icon = [&](std::string_view command, std::string_view button) {
        // Icon buttons are labelled "###" and their name.
        const uint64_t id = hash_label("###" + std::string(button), hash_label(command, inner));
        for (int32_t x = right - 20; x > right - 120; x -= 10)
            if (find(id, x)) {
                click();
                return true;
            }
        return false;
    };

    // What the page left is what the next start registers: the file written
    // at shutdown, read into new preferences and registered as start-up
    // does, gives the same bindings in the same order.
    auto expect_kept = [&](const char* after) {
        SCOPED_TRACE(after);
        const std::vector<qui::Shortcut_Item> now = registered;
        pyrelith::store_toolkit_preferences(app->preferences, d.ui());
        ASSERT_TRUE(pyrelith::save_config(app->preferences, app->services.files, "1.0.0"));
        pyrelith::Preferences back;
        ASSERT_TRUE(pyrelith::load_config(back, app->services.files, "1.0.0"));
        registered.clear();
        pyrelith::register_shortcuts(d.ui(), back.shortcuts);
        ASSERT_EQ(registered.size(), now.size()) << pyr_test::read_file(tmp / "config/config.ini");
        for (size_t i = 0; i < now.size(); ++i) {
            EXPECT_EQ(registered[i].command, now[i].command) << i;
            EXPECT_EQ(registered[i].key_stroke, now[i].key_stroke) << i;
        }
    };

    app->editor.panels->preferences_window.search_text = "zoom in";
    frame();
    ASSERT_TRUE(press_icon("zoom-in", "delete"));
    EXPECT_TRUE(bindings("zoom-in").empty());
    expect_kept("a default removed stays removed");
    EXPECT_TRUE(bindings("zoom-in").empty());
    ASSERT_TRUE(press_icon("zoom-in", "reset"));
    EXPECT_EQ(bindings("zoom-in"), (std::vector<std::string>{"Ctrl+=", "Ctrl+Keypad_add"}));
    expect_kept("a command reset");

    // A stroke added to a command beside its default.
    app->editor.panels->preferences_window.search_text = "select all";
    frame();
    ASSERT_TRUE(press_icon("select-all", "add"));
    frame();
    ASSERT_TRUE(open_popup()) << "the key popup waits";
    d.key_down(qui::Key::Left_Ctrl);
    d.key_down(qui::Key::Left_Alt);
    d.tap(qui::Key::K);
    d.key_up(qui::Key::Left_Alt);
    d.key_up(qui::Key::Left_Ctrl);
    frame();
    frame();
    EXPECT_EQ(bindings("select-all"), (std::vector<std::string>{"Ctrl+A", "Ctrl+Alt+K"}));
    expect_kept("a stroke added");
    EXPECT_EQ(bindings("select-all"), (std::vector<std::string>{"Ctrl+A", "Ctrl+Alt+K"}));

    // Escape cancels the capture: nothing bound, nothing run, and the
    // window stays (the popup took the stroke alone).
    const std::vector<qui::Shortcut_Item> before = registered;
    ASSERT_TRUE(press_icon("select-all", "add"));
    frame();
    ASSERT_TRUE(open_popup());
    d.tap(qui::Key::Escape);
    frame();
    frame();
    EXPECT_FALSE(open_popup()) << "Escape cancels";
    EXPECT_TRUE(window(win)->open);
    EXPECT_EQ(registered.size(), before.size());
    EXPECT_EQ(bindings("select-all"), (std::vector<std::string>{"Ctrl+A", "Ctrl+Alt+K"}));

    // Ctrl+Q pressed for Project Save is Quit's: the popup asks, naming it;
    // Escape keeps it with Quit, "Bind" (here Return) moves it away.
    app->editor.panels->preferences_window.search_text = "project save";
    frame();
    const auto asks = [&] { return open_popup() && app->editor.panels->preferences_window.held_by == "quit"; };
    for (const qui::Key answer : {qui::Key::Escape, qui::Key::Return}) {
        ASSERT_TRUE(press_icon("project-save", "add"));
        frame();
        ASSERT_TRUE(open_popup()) << "the key popup waits";
        d.key_down(qui::Key::Left_Ctrl);
        d.tap(qui::Key::Q);
        d.key_up(qui::Key::Left_Ctrl);
        frame();
        frame();
        EXPECT_TRUE(asks()) << "a stroke another command holds is asked about";
        EXPECT_EQ(bindings("quit"), std::vector<std::string>{"Ctrl+Q"}) << "nothing taken before the answer";
        EXPECT_FALSE(pending("quit"));
        d.tap(answer);
        frame();
        frame();
        EXPECT_FALSE(open_popup()) << "closed by the answer";
        EXPECT_TRUE(window(win)->open);
        if (answer == qui::Key::Escape) {
            EXPECT_EQ(bindings("quit"), std::vector<std::string>{"Ctrl+Q"});
        }
    }
    EXPECT_TRUE(bindings("quit").empty());
    EXPECT_EQ(bindings("project-save"), (std::vector<std::string>{"Ctrl+Q", "Ctrl+S"}));
    EXPECT_FALSE(pending("quit")) << "the stroke bound, it ran nothing";
    expect_kept("a stroke taken from another command");
    EXPECT_TRUE(bindings("quit").empty());
    EXPECT_EQ(bindings("project-save"), (std::vector<std::string>{"Ctrl+Q", "Ctrl+S"}));

    // Reset all asks first; Cancel keeps, Confirm restores the 108 defaults.
    app->editor.panels->preferences_window.search_text.clear();
    press(hash_label("Reset To Defaults", panel), right - 60);
    ASSERT_TRUE(pyrelith::dialog_open(*app));
    EXPECT_EQ(app->editor.dialog_box.title, "Reset To Default");
    EXPECT_EQ(main_test::escape_label(app->editor.dialog_box), "Cancel");
    pyrelith::dialog_press(*app, 1);
    EXPECT_TRUE(bindings("quit").empty());
    press(hash_label("Reset To Defaults", panel), right - 60);
    pyrelith::dialog_press(*app, 0);
    const auto defaults = pyrelith::default_shortcuts();
    ASSERT_EQ(registered.size(), 108u);
    for (size_t i = 0; i < defaults.size(); ++i) {
        EXPECT_EQ(registered[i].command, defaults[i].command) << i;
        EXPECT_EQ(registered[i].key_stroke, *qui::string_to_key_stroke(defaults[i].key)) << i;
    }
    expect_kept("every binding reset");
    EXPECT_EQ(registered.size(), 108u);
}

TEST(Viewport_Quality_Presets, MatchFieldByFieldWhateverThePaddingHolds) {
    for (size_t i = 0; i < pyrelith::VIEWPORT_QUALITY_PRESETS.size(); ++i) {
        // A record whose padding bytes are not zero, with the preset's fields.
        alignas(pyrelith::Render_Quality_Settings) unsigned char raw[sizeof(pyrelith::Render_Quality_Settings)];
        std::memset(raw, 0xA5, sizeof raw);
        auto* q = new (raw) pyrelith::Render_Quality_Settings;
        std::memset(raw, 0xA5, sizeof raw);
        *q = pyrelith::VIEWPORT_QUALITY_PRESETS[i];
        EXPECT_EQ(pyrelith::matching_quality_preset(*q), int64_t(i));
        q->raymarch_step_len = 0.9;
        EXPECT_EQ(pyrelith::matching_quality_preset(*q), -1) << "any changed field leaves no preset";
        q->~Render_Quality_Settings();
    }
}

TEST_F(Preferences_Window, QualityPresetButtonsAndCameraResetWriteThePreferences) {
    open();
    section("Viewport Quality");
    const int32_t x_third = window(win)->rect.x + 160 + (900 - 160) * 5 / 6;
    press(hash_label("High", panel), x_third);
    EXPECT_EQ(app->preferences.viewport_quality, pyrelith::VIEWPORT_QUALITY_PRESETS[2]);

    section("Camera");
    pyrelith::Camera_Control_Settings& c = app->preferences.camera_control;
    c.control_kind = pyrelith::Camera_Control_Kind::Blender;
    c.orbit_sensitivity_degrees = 3;
    c.pan_sensitivity = 70;
    c.zoom_invert_direction_wheel = true;
    frame();
    press(hash_label("Reset To Defaults", panel), window(win)->rect.x + window(win)->rect.w - 60);
    EXPECT_EQ(c, pyrelith::default_camera_control_settings);
}

TEST(User_Variable_Names, OnlyNamesThePreferencesFileGivesBackAreTaken) {
    const std::list<User_Variable> others = {{"Shot", "s01"}, {"", ""}};
    struct Case {
        std::string_view name;
        bool taken;
    };
    const Case cases[] = {
        {"take", true},       {"MixedCase", true}, {"with inner space", true}, {"ünïcode", true},
        {"dir.path-2", true}, {"", false},         {"a=b", false},             {"[section", false},
        {"semi;colon", false}, {" lead", false},   {"trail ", false},          {"tab\there", false},
        {"line\nbreak", false}, {"shot", false},   {"SHOT", false},            {"Shot", false},
    };
    for (const Case& c : cases) {
        const std::string why = pyrelith::user_variable_name_refusal(c.name, others, nullptr);
        EXPECT_EQ(why.empty(), c.taken) << "\"" << c.name << "\": " << why;
    }
    // A variable keeps its own name.
    EXPECT_EQ(pyrelith::user_variable_name_refusal("Shot", others, &others.front()), "");

    // Every name taken comes back from the file exactly, in order.
    pyrelith::Preferences written;
    for (const Case& c : cases)
        if (c.taken) written.user_variables.push_back({std::string(c.name), "v " + std::string(c.name)});
    written.user_variables.push_back({"Shot", "s01"});
    qio::Context files;
    pyrelith::Preferences read;
    pyrelith::read_preferences(read, pyrelith::write_preferences(written, "1.0.0"), files, "1.0.0");
    EXPECT_EQ(read.user_variables, written.user_variables);
}

TEST_F(Preferences_Window, UserVariableRowsStayPutAndRefusedNamesAreExplained) {
    open();
    section("User Variables");
    std::list<User_Variable>& vars = app->preferences.user_variables;
    vars = {{"shot", "s01"}, {"take", "3"}};
    frame();
    const User_Variable* first = &vars.front();

    // Start typing into the first name, then add two variables: the typed
    // name still lands in the first variable.
    const uint64_t list = hash_label("#user_variable_reorderable", panel);
    const uint64_t row0 = hash_label("###drag_section", qui::hash_u64(0, list));
    const int32_t x0 = window(win)->rect.x + 160;
    const auto handle = find_any(row0, {x0 + 30, x0 + 36, x0 + 42, x0 + 48});
    ASSERT_TRUE(handle);
    // The name box follows the handle and the "$(" text.
    d.move((*handle)[0] + 80, (*handle)[1]);
    frame();
    click();
    ASSERT_EQ(d.ui().text_edit_state.lasting_text, &vars.front().name);
    d.tap(qui::Key::End);
    frame();
    d.type(U"_b");
    frame();
    for (int i = 0; i < 2; ++i) press(hash_label("Add Variable", panel), (*handle)[0] + 50);
    frame();
    ASSERT_EQ(vars.size(), 4u);
    EXPECT_EQ(&vars.front(), first);
    EXPECT_EQ(vars.front().name, "shot_b");
    EXPECT_EQ(std::next(vars.begin())->name, "take");

    // A name that would not come back is put back, with the reason shown.
    vars.front().name = "take";  // as a committed edit leaves it
    frame();
    EXPECT_EQ(vars.front().name, "shot_b");
    EXPECT_NE(app->editor.panels->preferences_window.variable_name_refusal.find("exists already"),
              std::string::npos)
        << app->editor.panels->preferences_window.variable_name_refusal;
    vars.front().name = "Shot_c";
    frame();
    EXPECT_EQ(vars.front().name, "Shot_c");
    EXPECT_TRUE(app->editor.panels->preferences_window.variable_name_refusal.empty());
}

TEST(Swap_Interval, AdaptiveFallsBackToVsyncAndARefusalIsSaidOnceAsInformation) {
    static std::vector<int> asked;
    static int accepts = 0;  // the intervals the fake driver takes: bit 0 for -1, bit 1 for 1, bit 2 for 0
    const pyrelith::Swap_Interval_Call call = [](int interval) {
        asked.push_back(interval);
        const int bit = interval == -1 ? 1 : interval == 1 ? 2 : 4;
        return (accepts & bit) ? 0 : -1;
    };
    struct Case {
        int accepts, interval;
        std::vector<int> asked;
        std::optional<int> result;
    };
    const Case cases[] = {
        {1 | 2 | 4, -1, {-1}, -1},
        {2 | 4, -1, {-1, 1}, 1},
        {0, -1, {-1, 1}, std::nullopt},  // llvmpipe
        {4, 0, {0}, 0},
        {0, 0, {0}, std::nullopt},
        {0, 0, {0}, std::nullopt},  // the window's interval, then the preferences' at every start
    };
    // A driver without the control is no fault: never a warning, and said
    // at most once in a run however often the interval is asked for.
    pyr_test::Log_Capture log;
    for (const Case& c : cases) {
        asked.clear();
        accepts = c.accepts;
        EXPECT_EQ(pyrelith::set_swap_interval(c.interval, call), c.result);
        EXPECT_EQ(asked, c.asked);
    }
    size_t refusals = 0;
    for (size_t i = 0; i < log.lines.size(); ++i) {
        EXPECT_LT(int(log.levels[i]), int(qts::Log_Level::Warning)) << log.lines[i];
        refusals += log.lines[i].find("could not be set") != std::string::npos;
    }
    EXPECT_LE(refusals, 1u) << ::testing::PrintToString(log.lines);
    // Said by now, here or by an earlier refusal of this process: never again.
    const size_t said = log.lines.size();
    accepts = 0;
    EXPECT_EQ(pyrelith::set_swap_interval(0, call), std::nullopt);
    EXPECT_EQ(log.lines.size(), said) << log.lines.back();
}

TEST_F(Preferences_Window, VsyncRowAsksForTheIntervalOnlyWhenItChanges) {
    static std::vector<int> asked;
    asked.clear();
    app->editor.panels->preferences_window.swap_interval_call = [](int interval) {
        asked.push_back(interval);
        return 0;
    };
    open();
    const uint64_t box = hash_label("Enable##vsync", panel);
    press(box, controls_x());
    EXPECT_TRUE(app->preferences.vsync);
    frame();
    click();
    EXPECT_FALSE(app->preferences.vsync);
    frame();
    frame();
    EXPECT_EQ(asked, (std::vector<int>{-1, 0}));
    EXPECT_EQ(pyrelith::swap_interval(app->preferences), 0) << "what the start-up asks for";
}

// The preferences whose home is the toolkit take the file's values at
// start-up, the window's boxes show them (a click turns the read value
// over), and shutdown writes what the toolkit holds then.
TEST_F(Preferences_Window, ValuesReadAtStartUpAreAppliedAndShown) {
    struct Case {
        const char* what;
        std::string general;
        bool compatibility, middle_click, scroll_wheel;
        int32_t drag;
        double scale;
    };
    const Case cases[] = {
        {"no file: the defaults", "", false, true, false, 5, 1},
        {"every mouse mode turned over",
         "use_mouse_compatibility_mode = true\nuse_middle_click_emulation = false\n"
         "use_scroll_wheel_emulation = true\nmouse_drag_protection_delta = 12\nui_scale = 1.5\n",
         true, false, true, 12, 1.5},
        {"a scale past the zoom keys' reach", "ui_scale = 40\n", false, true, false, 5, 2.5},
        {"a display scale of its own", "ui_scale = 1.5\ncontent_scale = 2\n", false, true, false, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pyr_test::write_file(tmp / "config/config.ini", "[General]\n" + c.general);
        pyrelith::Preferences read;
        ASSERT_TRUE(pyrelith::load_config(read, app->services.files, "1.0.0"));
        qui::Context& ui = d.ui();
        ui.io.use_middle_click_emulation = ui.io.use_scroll_wheel_emulation = ui.io.use_mouse_compatibility_mode = false;
        pyrelith::apply_toolkit_preferences(ui, read);
        app->preferences = read;
        EXPECT_EQ(ui.io.use_mouse_compatibility_mode, c.compatibility);
        EXPECT_EQ(ui.io.use_middle_click_emulation, c.middle_click);
        EXPECT_EQ(ui.io.use_scroll_wheel_emulation, c.scroll_wheel);
        EXPECT_EQ(ui.io.drag_protection_delta, c.drag);
        EXPECT_DOUBLE_EQ(ui.style.scale, c.scale);
        EXPECT_EQ(ui.style.font_sizes[0], int64_t(std::round(double(ui.default_style.font_sizes[0]) * c.scale)))
            << "the fonts follow";
        // Back to scale 1 for the clicks: the window's rows are laid out for it.
        pyrelith::apply_ui_scale(ui, 100);

        open();
        press(hash_label("Enable##mouse_compatibility_mode", panel), controls_x());
        frame();
        EXPECT_EQ(ui.io.use_mouse_compatibility_mode, !c.compatibility) << "the box showed the read value";
        EXPECT_EQ(app->preferences.use_mouse_compatibility_mode, !c.compatibility);
        press(hash_label("Enable##middle_click_emulation", panel), controls_x());
        frame();
        EXPECT_EQ(ui.io.use_middle_click_emulation, !c.middle_click) << "the box showed the read value";
        window(win)->open = false;
        frame();

        // The zoom keys changed the scale meanwhile: it is what is written.
        pyrelith::set_interface_scale(ui, 1.2);
        pyrelith::store_toolkit_preferences(app->preferences, ui);
        ASSERT_TRUE(pyrelith::save_config(app->preferences, app->services.files, "1.0.0"));
        pyrelith::Preferences back;
        ASSERT_TRUE(pyrelith::load_config(back, app->services.files, "1.0.0"));
        EXPECT_DOUBLE_EQ(back.ui_scale, 1.2);
        EXPECT_EQ(back.use_mouse_compatibility_mode, !c.compatibility);
        EXPECT_EQ(back.use_middle_click_emulation, !c.middle_click);
        EXPECT_EQ(back.use_scroll_wheel_emulation, c.scroll_wheel);
        EXPECT_EQ(back.mouse_drag_protection_delta, c.drag);
        pyrelith::apply_ui_scale(ui, 100);
    }
}

TEST_F(Preferences_Window, PreferencesFileWrittenAfterEditsReadsBackTheSame) {
    open();
    type_number(hash_label("#frame_limiter", panel), U"5", controls_x());
    type_number(hash_label("#autosave_interval", panel), U"90", controls_x());
    section("Viewport Quality");
    press(hash_label("Medium", panel), window(win)->rect.x + 160 + (900 - 160) / 2);
    section("User Variables");
    app->preferences.user_variables = {{"Shot", "s 01"}, {"path", "/data/out;x=1"}};
    frame();
    app->preferences.shortcuts = d.ui().io.shortcuts.registered;

    pyrelith::Preferences& p = app->preferences;
    ASSERT_TRUE(pyrelith::save_config(p, app->services.files, "1.0.0"));
    pyrelith::Preferences back;
    ASSERT_TRUE(pyrelith::load_config(back, app->services.files, "1.0.0"));
    EXPECT_EQ(back.frame_limit, 20);
    EXPECT_EQ(back.recovery_autosave_interval, 90);
    EXPECT_EQ(back.viewport_quality, pyrelith::VIEWPORT_QUALITY_PRESETS[1]);
    EXPECT_EQ(back.user_variables, p.user_variables);
    EXPECT_EQ(back.camera_control, p.camera_control);
    ASSERT_EQ(back.shortcuts.size(), p.shortcuts.size());
    for (size_t i = 0; i < p.shortcuts.size(); ++i) {
        EXPECT_EQ(back.shortcuts[i].command, p.shortcuts[i].command);
        EXPECT_EQ(back.shortcuts[i].key_stroke, p.shortcuts[i].key_stroke);
    }
    EXPECT_EQ(pyrelith::write_preferences(back, "1.0.0"), pyrelith::write_preferences(p, "1.0.0"))
        << "the second write is the first byte for byte";
}

}  // namespace preferences_window_test
}  // namespace
