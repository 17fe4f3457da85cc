// Key-stroke text, bindings, command labels and the key-sequence detector.

#include "frame_driver.hpp"
#include "qui/shortcuts.hpp"

#include <gtest/gtest.h>

namespace {
namespace shortcuts_test {

using qui::Key;
using qui::Key_Stroke;
using qui::Modifier_Key;
using qui::Modifiers;

TEST(Key_Stroke_Text, KeyTableOrderAndNames) {
    // The table is indexed by the Key value, so names and enumerators must keep the same order.
    // The numbers below pin points along it; a key inserted in one of the two alone would shift
    // the names after it.
    EXPECT_EQ(qui::key_strings.size(), 98u);
    EXPECT_EQ(qui::key_strings[size_t(Key::A)], "a");
    EXPECT_EQ(size_t(Key::A), 30u);
    EXPECT_EQ(qui::key_strings[size_t(Key::Key_1)], "1");
    EXPECT_EQ(size_t(Key::Key_1), 56u);
    EXPECT_EQ(qui::key_strings[size_t(Key::Key_0)], "0");
    EXPECT_EQ(qui::key_strings[size_t(Key::Kp_0)], "keypad_0");
    EXPECT_EQ(size_t(Key::Kp_0), 66u);
    EXPECT_EQ(qui::key_strings[size_t(Key::F1)], "f1");
    EXPECT_EQ(size_t(Key::F1), 82u);
    EXPECT_EQ(qui::key_strings[size_t(Key::Down)], "down");
    EXPECT_EQ(qui::key_strings[size_t(Key::Backslash)], "\\");
    EXPECT_EQ(qui::key_strings[size_t(Key::Grave_Accent)], "`");
}

TEST(Key_Stroke_Text, WritesAndReads) {
    // Each text has to survive both directions. The F5 case lists its modifiers in another order
    // than the text does: the writer uses a fixed order, Ctrl, Alt, Super, Shift, whatever order
    // they were given in.
    struct Case {
        Key_Stroke stroke;
        const char* text;
    } cases[] = {
        {{{Modifier_Key::Ctrl, Modifier_Key::Shift}, Key::Z}, "Ctrl+Shift+Z"},
        {{{Modifier_Key::Ctrl, Modifier_Key::Shift}, Key::Kp_Add}, "Ctrl+Shift+Keypad_add"},
        {{{Modifier_Key::Shift, Modifier_Key::Super, Modifier_Key::Alt, Modifier_Key::Ctrl}, Key::F5},
         "Ctrl+Alt+Super+Shift+F5"},
        {{{}, Key::Space}, "Space"},
        {{{Modifier_Key::Alt}, Key::Comma}, "Alt+,"},
    };
    for (const Case& c : cases) {
        // The writer capitalises the first letter of the key's table name, so "f5" comes out as
        // "F5"; the reader ignores case and finds it again.
        EXPECT_EQ(qui::key_stroke_to_string(c.stroke), c.text);
        auto back = qui::string_to_key_stroke(c.text);
        // Stops the test on an empty result, which the next line would otherwise dereference.
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(*back, c.stroke) << c.text;
    }
    EXPECT_EQ(qui::key_stroke_to_string({{Modifier_Key::Ctrl}, Key::Invalid}), "Ctrl+Invalid");
}

TEST(Key_Stroke_Text, ReaderRules) {
    // Any case and order of modifiers before the key.
    EXPECT_EQ(qui::string_to_key_stroke("alt+shift+s"),
              (Key_Stroke{{Modifier_Key::Alt, Modifier_Key::Shift}, Key::S}));
    EXPECT_EQ(qui::string_to_key_stroke("SHIFT+aLt+S"),
              (Key_Stroke{{Modifier_Key::Alt, Modifier_Key::Shift}, Key::S}));
    // A key part ends the parse: later modifiers are ignored.
    EXPECT_EQ(qui::string_to_key_stroke("s+ctrl"), (Key_Stroke{{}, Key::S}));
    // Unknown parts are skipped.
    EXPECT_EQ(qui::string_to_key_stroke("ctrl+hyper+x"), (Key_Stroke{{Modifier_Key::Ctrl}, Key::X}));
    // "invalid" is a name in its own right and yields a stroke holding Key::Invalid, unlike the
    // texts below, which yield no stroke at all.
    EXPECT_EQ(qui::string_to_key_stroke("invalid"), (Key_Stroke{{}, Key::Invalid}));
    EXPECT_FALSE(qui::string_to_key_stroke(""));
    // Modifiers without a key make no stroke, and neither does a text whose parts are all unknown.
    EXPECT_FALSE(qui::string_to_key_stroke("ctrl+shift"));
    EXPECT_FALSE(qui::string_to_key_stroke("nothing"));
}

TEST(Shortcuts, AddShortcutKeepsOneCommandPerStroke) {
    qui_test::Frame_Driver d;
    qui::Context& ui = d.ui();
    // The first two texts parse to the same stroke, so the second call replaces the command in
    // place at index 0. One command may have several strokes, as "f12" shows, and a text whose key
    // is unknown registers nothing: two entries remain.
    qui::add_shortcut(ui, "ctrl+s", "project-save");
    qui::add_shortcut(ui, "Ctrl+S", "project-save-as");
    qui::add_shortcut(ui, "f12", "project-save");
    qui::add_shortcut(ui, "ctrl+nonsense", "never");
    ASSERT_EQ(ui.io.shortcuts.registered.size(), 2u);
    EXPECT_EQ(ui.io.shortcuts.registered[0].command, "project-save-as");
    EXPECT_EQ(ui.io.shortcuts.registered[1].command, "project-save");

    // Ctrl is still held when S is tapped, and the next frame sees the stroke and performs the
    // command that replaced the first one.
    d.key_down(Key::Left_Ctrl);
    d.tap(Key::S);
    bool fired = false;
    d.frame([&](qui::Context& ctx) { fired = qui::performed_shortcut(ctx, "project-save-as"); });
    EXPECT_TRUE(fired);
}

TEST(Shortcuts, CommandLabels) {
    qui_test::Frame_Driver d;
    qui::Context& ui = d.ui();
    // Without a registered label the name is made from the command: hyphens turn into spaces and
    // each word gets a capital. An entry in `labels` takes precedence.
    EXPECT_EQ(qui::get_command_label(ui, "project-new"), "Project New");
    ui.io.shortcuts.labels["project-new"] = "New project";
    EXPECT_EQ(qui::get_command_label(ui, "project-new"), "New project");
}

TEST(Cheat_Code, SequencesFireOnTheirLastKey) {
    qui::Cheat_Code det;
    int abc = 0, bc = 0;
    const Key seq_abc[] = {Key::A, Key::B, Key::C};
    const Key seq_bc[] = {Key::B, Key::C};
    qui::register_cheat_code(det, seq_abc, [&] { ++abc; });
    qui::register_cheat_code(det, seq_bc, [&] { ++bc; });
    // Feeds the detector one key at a time, with no frames in between; the history carries over
    // from one call to the next.
    auto type = [&](std::initializer_list<Key> keys) {
        for (Key k : keys) qui::cheat_code_key_pressed(det, k);
    };
    // Matching looks at the end of the history, so the leading X and Y do no harm.
    type({Key::X, Key::Y, Key::A, Key::B, Key::C});
    EXPECT_EQ(abc, 1);
    EXPECT_EQ(bc, 1);  // a suffix fires with the longer sequence
    type({Key::A, Key::B, Key::C});
    EXPECT_EQ(abc, 2);
    // The history now ends in A, X, B, C: the X breaks the long sequence, but the last two keys
    // still complete the short one, its third time.
    type({Key::A, Key::X, Key::B, Key::C});
    EXPECT_EQ(abc, 2);
    EXPECT_EQ(bc, 3);
    // Modifier keys count as keys of the history.
    type({Key::A, Key::Left_Shift, Key::B, Key::C});
    EXPECT_EQ(abc, 2);
    // Sixteen keys have been typed by now, 5 + 3 + 4 + 4, and the newest sits at the back.
    EXPECT_EQ(det.key_buffer.size(), qui::cheat_code_history);
    EXPECT_EQ(det.key_buffer.back(), Key::C);
}

TEST(Cheat_Code, ASequenceAsLongAsTheHistoryMatchesFromTheFirstPress) {
    qui::Cheat_Code det;
    std::vector<Key> keys(32, Key::Q);
    int n = 0;
    qui::register_cheat_code(det, keys, [&] { ++n; });
    // One press short of the sequence: history slots not yet filled by a press must not count as
    // Q.
    for (int i = 0; i < 31; ++i) qui::cheat_code_key_pressed(det, Key::Q);
    EXPECT_EQ(n, 0);
    qui::cheat_code_key_pressed(det, Key::Q);
    EXPECT_EQ(n, 1);
    // Firing does not clear the history: after 33 presses the last 32 keys are still all Q, so the
    // sequence matches once more.
    qui::cheat_code_key_pressed(det, Key::Q);  // held with auto-repeat: fires again
    EXPECT_EQ(n, 2);
}

}  // namespace shortcuts_test
}  // namespace
