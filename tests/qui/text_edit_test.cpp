// Text editing commands, undo grouping, the clipboard rules and the text
// box over the headless frame driver.

#include "qui/interaction.hpp"
#include "qui/widgets/text_edit.hpp"
#include "qui/widgets/textbox.hpp"
#include "widget_fixture.hpp"

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace {
namespace text_edit_test {

using namespace qui::widget_result;
using namespace qui::widget_flags;
using qui::Key;
using Sel = std::array<int64_t, 2>;

class Text_Box : public qui_test::Widget_Test {
protected:
    // One frame with the box (and an empty cell below it to click into).
    qui::Widget_Result draw(qui::Widget_Flags flags = 0) {
        qui::Widget_Result r = 0;
        frame([&](qui::Context& ctx) {
            r = qui::textbox(ctx, text, "Name", flags);
            box = ctx.last_rect;
        });
        return r;
    }
    // Clicks into the box (it becomes the edited one).
    qui::Widget_Result click_box(qui::Widget_Flags flags = 0, int32_t dx = 20) {
        draw(flags);
        draw(flags);
        d.move(box.x + dx, box.y + box.h / 2);
        draw(flags);
        d.press();
        qui::Widget_Result r = draw(flags);
        d.release();
        r |= draw(flags);
        return r;
    }
    qui::Widget_Result stroke(std::initializer_list<Key> held, Key key, qui::Widget_Flags flags = 0) {
        return stroke(std::span<const Key>(held.begin(), held.size()), key, flags);
    }
    qui::Widget_Result stroke(std::span<const Key> held, Key key, qui::Widget_Flags flags = 0) {
        for (Key k : held) d.key_down(k);
        d.tap(key);
        qui::Widget_Result r = draw(flags);
        for (Key k : held) d.key_up(k);
        r |= draw(flags);
        return r;
    }
    qui::Text_Edit_State& st() { return d.ui().text_edit_state; }

    std::string text;
    qui::Rect box;
};

TEST_F(Text_Box, KeyStrokesEditTheTextCaretAndSelection) {
    struct Case {
        const char* name;
        std::string text;
        Sel start;
        // A vector, not an initializer list: a list member's array dies with
        // the case table's own initializer.
        std::vector<Key> held;
        Key key;
        std::string want_text;
        Sel want;
        qui::Widget_Flags flags = 0;
    };
    const std::vector<Case> cases = {
        {"word delete left", "foo bar", {7, 7}, {Key::Left_Ctrl}, Key::Backspace, "foo ", {4, 4}},
        {"word delete right", "foo bar", {3, 3}, {Key::Left_Ctrl}, Key::Delete, "foo", {3, 3}},
        {"word delete right with shift", "foo bar", {3, 3}, {Key::Left_Ctrl, Key::Left_Shift}, Key::Delete, "foo", {3, 3}},
        {"word left stops after a lone full stop", "a.b", {3, 3}, {Key::Left_Ctrl}, Key::Left, "a.b", {2, 2}},
        {"word right", "one two", {0, 0}, {Key::Left_Ctrl}, Key::Right, "one two", {3, 3}},
        {"backspace removes a whole rune", "h\xc3\xa9llo", {3, 3}, {}, Key::Backspace, "hllo", {1, 1}},
        {"shift backspace is backspace", "ab", {2, 2}, {Key::Left_Shift}, Key::Backspace, "a", {1, 1}},
        {"delete at the end does nothing", "ab", {2, 2}, {}, Key::Delete, "ab", {2, 2}},
        {"left collapses a selection", "abcdef", {5, 1}, {}, Key::Left, "abcdef", {1, 1}},
        {"right collapses a selection", "abcdef", {1, 5}, {}, Key::Right, "abcdef", {5, 5}},
        {"shift right grows", "abc", {1, 1}, {Key::Left_Shift}, Key::Right, "abc", {2, 1}},
        {"select all", "abc", {1, 1}, {Key::Left_Ctrl}, Key::A, "abc", {3, 0}},
        {"home", "abc", {2, 2}, {}, Key::Home, "abc", {0, 0}},
        {"shift end", "abc", {1, 1}, {Key::Left_Shift}, Key::End, "abc", {3, 1}},
        {"up is single-line no-op", "abc", {1, 1}, {}, Key::Up, "abc", {1, 1}},
        {"shift down is single-line no-op", "abc", {1, 1}, {Key::Left_Shift}, Key::Down, "abc", {1, 1}},
        {"return inserts a line feed in a multi-line box", "ab", {1, 1}, {}, Key::Return, "a\nb", {2, 2}, MULTILINE},
        {"keypad enter too", "ab", {2, 2}, {}, Key::Kp_Enter, "ab\n", {3, 3}, MULTILINE},
        {"down moves a line", "ab\ncd", {1, 1}, {}, Key::Down, "ab\ncd", {4, 4}, MULTILINE},
        {"a typed selection replaces", "abc", {3, 0}, {Key::Left_Ctrl}, Key::X, "", {0, 0}},
    };
    for (const Case& c : cases) {
        text = c.text;
        click_box(c.flags);
        ASSERT_EQ(st().id, d.ui().active_id) << c.name;
        st().selection = c.start;
        draw(c.flags);  // lays out the caret's line
        stroke(c.held, c.key, c.flags);
        EXPECT_EQ(st().text, c.want_text) << c.name;
        EXPECT_EQ(st().selection, c.want) << c.name;
        // Leave the box for the next case.
        d.tap(Key::Escape);
        draw(c.flags);
        draw(c.flags);
    }
}

// Keys and text that reach one slow frame together act each once, in the
// order they came: ten Backspaces delete ten characters, five Lefts move
// five places, and text typed between keys lands where the keys left the
// caret.
TEST_F(Text_Box, KeysAndTextOfOneFrameActEachOnceInOrder) {
    struct Case {
        const char* name;
        std::string text;
        std::function<void()> input;  // all of it queued for one frame
        std::string want_text;
        Sel want;
    };
    const std::vector<Case> cases = {
        {"ten backspaces", "abcdefghijkl", [&] { for (int i = 0; i < 10; ++i) d.tap(Key::Backspace); }, "ab", {2, 2}},
        {"five lefts", "abcdefgh", [&] { for (int i = 0; i < 5; ++i) d.tap(Key::Left); }, "abcdefgh", {3, 3}},
        {"keys between text",
         "abcdef",
         [&] {
             for (int i = 0; i < 3; ++i) d.tap(Key::Backspace);
             d.type(U"XY");
             d.tap(Key::Left);
             d.tap(Key::Left);
             d.tap(Key::Backspace);
             d.type(U"z");
         },
         "abzXY", {3, 3}},
        {"shift held for some of the keys",
         "abcd",
         [&] {
             d.tap(Key::Left);
             d.key_down(Key::Left_Shift);
             d.tap(Key::Left);
             d.tap(Key::Left);
             d.key_up(Key::Left_Shift);
             d.type(U"-");
         },
         "a-d", {2, 2}},
    };
    for (const Case& c : cases) {
        text = c.text;
        click_box();
        ASSERT_EQ(st().id, d.ui().active_id) << c.name;
        st().selection = {int64_t(c.text.size()), int64_t(c.text.size())};
        draw();
        c.input();
        draw();
        EXPECT_EQ(st().text, c.want_text) << c.name;
        EXPECT_EQ(st().selection, c.want) << c.name;
        d.tap(Key::Escape);
        draw();
        draw();
    }
}

TEST_F(Text_Box, UndoGroupsEditsLessThanThreeTenthsOfASecondApart) {
    text = "x";
    click_box();
    st().selection = {1, 1};
    for (char32_t c : std::u32string(U"abc")) {
        d.type(std::u32string(1, c));
        draw();
        d.advance(0.1);
    }
    EXPECT_EQ(st().text, "xabc");
    stroke({Key::Left_Ctrl}, Key::Z);
    EXPECT_EQ(st().text, "x") << "three quick letters are one step";
    stroke({Key::Left_Ctrl}, Key::Y);
    EXPECT_EQ(st().text, "xabc") << "redo";

    d.advance(1.0);
    d.type(U"1");
    draw();
    d.advance(0.5);
    d.type(U"2");
    draw();
    stroke({Key::Left_Ctrl}, Key::Z);
    EXPECT_EQ(st().text, "xabc1") << "a pause starts a new step";
    d.advance(1.0);
    d.type(U"z");
    draw();
    stroke({Key::Left_Ctrl}, Key::Y);
    EXPECT_EQ(st().text, "xabc1z") << "an edit empties redo";
    stroke({Key::Left_Ctrl}, Key::Z);
    stroke({Key::Left_Ctrl}, Key::Z);
    stroke({Key::Left_Ctrl}, Key::Z);
    stroke({Key::Left_Ctrl}, Key::Z);
    EXPECT_EQ(st().text, "x") << "undo past the first snapshot does nothing";
}

TEST_F(Text_Box, ClipboardCopiesTextButNeverAPasswordAndPastesOnlyText) {
    text = "secret";
    click_box(PASSWORD);
    clipboard = "before";
    stroke({Key::Left_Ctrl}, Key::C, PASSWORD);
    EXPECT_EQ(clipboard, "before");
    stroke({Key::Left_Ctrl}, Key::X, PASSWORD);
    stroke({Key::Left_Shift}, Key::Delete, PASSWORD);
    EXPECT_EQ(clipboard, "before");
    EXPECT_EQ(st().text, "secret") << "cut refused, nothing deleted";
    std::string storage;
    const std::string_view masked = qui::handle_password_string("ab\xc3\xa9", PASSWORD, storage);
    EXPECT_EQ(masked, std::string_view("***\0", 4));

    d.tap(Key::Escape);
    draw();
    text = "plain words";
    click_box();
    stroke({Key::Left_Ctrl}, Key::C);
    EXPECT_EQ(clipboard, "plain words");
    const uint8_t payload[] = {1, 2, 3};
    qui::set_clipboard(d.ui(), qui::clipboard_type_id("pyrelith.clipboard.nodes.v1"), payload);
    st().selection = {5, 5};
    stroke({Key::Left_Ctrl}, Key::V);
    EXPECT_EQ(st().text, "plain words") << "a typed payload pastes nothing";
    clipboard = "ly";
    stroke({Key::Left_Shift}, Key::Insert);
    EXPECT_EQ(st().text, "plainly words");
}

TEST_F(Text_Box, ClickSelectsAllReturnSubmitsEscapeKeepsTheText) {
    text = "smoke";
    qui::Widget_Result r = click_box();
    EXPECT_TRUE(r & ACTIVATED);
    EXPECT_EQ(st().selection, (Sel{5, 0})) << "a click into an inactive box selects all";
    d.type(U"fire");
    r = draw();
    EXPECT_TRUE(r & CHANGED);
    EXPECT_EQ(text, "smoke") << "the owner's string waits for the commit";
    r = stroke({}, Key::Return);
    EXPECT_TRUE(r & SUBMITTED);
    EXPECT_EQ(text, "fire");
    EXPECT_NE(d.ui().active_id, st().id == 0 ? 1u : st().id);
    EXPECT_EQ(st().id, 0u);

    click_box();
    d.type(U"dust");
    draw();
    d.tap(Key::Escape);
    r = draw();
    draw();
    EXPECT_EQ(text, "dust") << "Escape keeps what was typed";
    EXPECT_EQ(st().id, 0u);

    click_box();
    d.type(U"ash");
    draw();
    r = stroke({Key::Left_Ctrl}, Key::Return);
    EXPECT_TRUE(r & SUBMITTED);
    EXPECT_EQ(text, "ash");
    EXPECT_NE(d.ui().active_id, 0u) << "Ctrl+Enter stays in the box";
    draw();
    EXPECT_EQ(st().selection, (Sel{3, 0})) << "and editing starts again with all selected";
}

// A box that starts editing while its owner's strings can be replaced
// wholesale (an open document) is tagged with that owner. When the owner
// replaces them, the edit ends without writing back: the next box to take
// the keyboard commits nothing into the old string. Boxes of the current
// owner and untagged boxes (strings that live as long as the program) go on.
TEST_F(Text_Box, EditsOfAReplacedOwnerEndUnwritten) {
    struct Case {
        const char* what;
        uint64_t scope, current;
        bool released;
    };
    for (const Case& c : {Case{"owner replaced", 7, 8, true}, Case{"owner still current", 7, 7, false},
                          Case{"untagged", 0, 8, false}}) {
        SCOPED_TRACE(c.what);
        text = "smoke";
        d.ui().text_owner = {.scope = c.scope};
        click_box();
        d.type(U"fire");
        draw();
        EXPECT_EQ(st().owner.scope, c.scope);
        qui::text_edit_release_owned(d.ui(), c.current);
        EXPECT_EQ(st().id == 0, c.released);
        EXPECT_EQ(d.ui().active_id == 0, c.released);
        // Another box takes the keyboard; this one is drawn again after it
        // in the same frame: the pending text is committed only where the
        // edit was kept.
        std::string other = "other";
        frame([&](qui::Context& ctx) {
            qui::text_edit_enter(ctx, st(), 12345, other);
            qui::textbox(ctx, text, "Name");
        });
        EXPECT_EQ(text, c.released ? "smoke" : "fire");
        qui::text_edit_release(d.ui(), 12345);
        d.ui().active_id = 0;
        d.ui().text_owner = {};
        d.move(390, 390);
        draw();
        draw();
    }
}

// A box bound to a document's string keeps no pointer to it: the edit is a
// copy, written into the string the box is handed in the frame it ends. When
// it ends in a frame its box is not drawn, it reaches the string only by its
// owner's name, through the application's writer; a name whose string is
// gone, or no name at all, drops it. (The strings here are freed for real
// when their owner goes: a kept pointer is an invalid write under
// AddressSanitizer or valgrind.)
TEST_F(Text_Box, AnEditWhoseBoxIsGoneReachesItsStringOnlyByItsOwnersName) {
    constexpr uint64_t scope = 5, kind = 3;
    struct Document {
        std::map<uint64_t, std::unique_ptr<std::string>> strings;
        std::vector<uint64_t> written;
    } doc;
    d.ui().write_owned_text_udata = &doc;
    d.ui().write_owned_text = [](void* u, const qui::Text_Owner& owner, std::string_view text) {
        auto& doc = *static_cast<Document*>(u);
        auto it = doc.strings.find(owner.object);
        if (owner.scope != scope || owner.kind != kind || it == doc.strings.end()) return false;
        it->second->assign(text);
        doc.written.push_back(owner.object);
        return true;
    };
    const qui::Rect rect{0, 0, 200, 24};
    const uint64_t box_id = 777;
    // The box with the id `box_id`, bound to the string named `object` (0: to
    // the string without a name).
    const auto bound_box = [&](qui::Context& ctx, uint64_t object, std::string& string) {
        if (object == 0) return qui::textbox_raw(ctx, box_id, rect, string, {}, 0);
        const qui::Text_Owner_Scope owner(ctx, kind, object);
        return qui::textbox_raw(ctx, box_id, rect, string, {}, 0);
    };
    const auto start_editing = [&](uint64_t object, std::string& string) {
        const auto body = [&](qui::Context& ctx) { bound_box(ctx, object, string); };
        d.move(20, 12);
        frame(body);
        click_at(20, 12, body);
        ASSERT_EQ(st().id, box_id);
        d.type(U"fire");
        frame(body);
        EXPECT_EQ(string, "smoke") << "the string waits for the commit";
    };
    enum class Then { Box_Hidden, Owner_Gone, Unnamed, Other_Owner_Same_Id, Other_Box_First, Other_Box_Then_Other_Owner };
    struct Case {
        const char* what;
        Then then;
        const char* first;   // the first string afterwards ("" when it is gone)
        const char* second;  // the second one
        std::vector<uint64_t> written;
    };
    const Case cases[] = {
        {"the box is no longer drawn: written by the owner's name", Then::Box_Hidden, "fire", "ash", {1}},
        {"the owner is gone with its string: dropped", Then::Owner_Gone, "", "ash", {}},
        {"a box without a name is no longer drawn: dropped", Then::Unnamed, "smoke", "ash", {}},
        {"the id is drawn for another owner: the edit goes to its own", Then::Other_Owner_Same_Id, "fire", "ash", {1}},
        {"another box takes the keyboard before this one is drawn", Then::Other_Box_First, "fire", "ash", {}},
        {"another box takes the keyboard, then the id is drawn for another owner", Then::Other_Box_Then_Other_Owner,
         "fire", "ash", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.ui().text_owner = {.scope = scope};
        doc.strings.clear();
        doc.written.clear();
        doc.strings[1] = std::make_unique<std::string>("smoke");
        doc.strings[2] = std::make_unique<std::string>("ash");
        const uint64_t name = c.then == Then::Unnamed ? 0 : 1;
        start_editing(name, *doc.strings[1]);

        switch (c.then) {
            case Then::Box_Hidden:
            case Then::Unnamed: frame([](qui::Context&) {}); break;
            case Then::Owner_Gone:
                doc.strings.erase(1);
                frame([](qui::Context&) {});
                break;
            case Then::Other_Owner_Same_Id:
                frame([&](qui::Context& ctx) { bound_box(ctx, 2, *doc.strings[2]); });
                EXPECT_NE(d.ui().active_id, box_id) << "the keyboard went with the edit";
                break;
            case Then::Other_Box_First:
            case Then::Other_Box_Then_Other_Owner: {
                std::string other = "other";
                const uint64_t drawn = c.then == Then::Other_Box_First ? name : 2;
                frame([&](qui::Context& ctx) {
                    ctx.active_id = 888;  // as a press on it does
                    ctx.updated_active = true;
                    qui::textbox_raw(ctx, 888, {0, 30, 200, 24}, other, {}, 0);
                    bound_box(ctx, drawn, *doc.strings[drawn]);
                });
                EXPECT_EQ(st().id, 888u);
                qui::text_edit_release(d.ui(), 888);
                break;
            }
        }
        EXPECT_EQ(st().id, 0u);
        if (doc.strings.contains(1)) {
            EXPECT_EQ(*doc.strings[1], c.first);
        }
        EXPECT_EQ(*doc.strings[2], c.second);
        EXPECT_EQ(doc.written, c.written);
        // The next box to take the keyboard finds nothing pending.
        std::string next = "next";
        frame([&](qui::Context& ctx) {
            ctx.active_id = 999;
            ctx.updated_active = true;
            qui::textbox_raw(ctx, 999, {0, 60, 200, 24}, next, {}, 0);
        });
        EXPECT_EQ(next, "next");
        EXPECT_EQ(doc.written, c.written);
        qui::text_edit_release(d.ui(), 999);
        d.ui().text_owner = {};
        frame([](qui::Context&) {});
    }
    d.ui().write_owned_text = nullptr;
}

TEST_F(Text_Box, MultiLineBoxesPlaceTheCaretAndSubmitOnlyWithEnterSubmits) {
    text = "first line";
    click_box(MULTILINE, 0);
    EXPECT_EQ(st().selection[0], st().selection[1]) << "a click places the caret";
    EXPECT_LT(st().selection[0], 3);
    qui::Widget_Result r = stroke({}, Key::Return, MULTILINE);
    EXPECT_FALSE(r & SUBMITTED);
    EXPECT_NE(st().text.find('\n'), std::string::npos);
    d.tap(Key::Escape);
    draw(MULTILINE);
    draw(MULTILINE);

    text = "one";
    click_box(MULTILINE | ENTER_SUBMITS);
    r = stroke({}, Key::Return, MULTILINE | ENTER_SUBMITS);
    EXPECT_TRUE(r & SUBMITTED);
    EXPECT_EQ(text, "one");
}

TEST_F(Text_Box, ClearButtonEmptiesAnInactiveBoxAtOnceAndIsAbsentWhenEmpty) {
    text = "query";
    const qui::Widget_Flags f = SEARCH_ICON | CLEAR_BUTTON;
    draw(f);
    draw(f);  // the window's content width settles after its first frame
    d.move(box.x + box.w - box.h / 2, box.y + box.h / 2);
    draw(f);
    EXPECT_EQ(d.ui().io.mouse_cursor, qui::Mouse_Cursor::Hand);
    d.click();
    const qui::Widget_Result r = draw(f);
    EXPECT_EQ(text, "");
    EXPECT_EQ(st().id, 0u);
    EXPECT_EQ(d.ui().active_id, 0u);
    (void)r;
    draw(f);
    EXPECT_EQ(d.ui().io.mouse_cursor, qui::Mouse_Cursor::I_Beam) << "no clear square without text";
}

TEST_F(Text_Box, DroppedFilesGoInAsLinesOrAsTheFirstPath) {
    for (const qui::Widget_Flags f : {qui::Widget_Flags(MULTILINE), qui::Widget_Flags(0)}) {
        text = "";
        draw(f);
        d.move(box.x + 5, box.y + 5);
        draw(f);
        qui::Widget_Result r = 0;
        frame([&](qui::Context& ctx) {
            ctx.io.dropped_files = {"/a/one.vdb", "/b/two.vdb"};
            r = qui::textbox(ctx, text, "Name", f);
            ctx.io.dropped_files.clear();
        });
        EXPECT_EQ(r & (SUBMITTED | CHANGED), SUBMITTED | CHANGED);
        EXPECT_EQ(text, f ? "/a/one.vdb\n/b/two.vdb" : "/a/one.vdb");
    }
}

// Typing, pasting or dropping stops at the box's limit at a rune start; the
// box says so for three seconds. A longer text as loaded stays whole until
// it is edited, and never grows.
TEST_F(Text_Box, InsertionsStopAtTheBoxLimitAndSaySo) {
    const auto note_shown = [&] {
        for (const auto& [id, w] : d.ui().window_state)
            if (w && w->open && w->z_index == 0xFFFFFF && w->last_update_frame == d.ui().current_frame) return true;
        return false;
    };
    struct Case {
        qui::Widget_Flags flags;
        int64_t limit;
    } cases[] = {{0, qui::textbox_max_bytes}, {MULTILINE, qui::multiline_textbox_max_bytes}};
    for (const Case& c : cases) {
        text = "ab";
        click_box(c.flags);
        stroke({}, Key::End, c.flags);
        clipboard.clear();
        while (clipboard.size() < (1u << 20)) clipboard += "\xc3\xa9";  // "é", two bytes
        stroke({Key::Left_Ctrl}, Key::V, c.flags);
        EXPECT_EQ(int64_t(st().text.size()), c.limit) << "cut at a rune start";
        EXPECT_EQ(st().text.substr(st().text.size() - 2), "\xc3\xa9");
        EXPECT_TRUE(note_shown());
        EXPECT_EQ(d.ui().draw_list().dropped_primitives, 0);
        EXPECT_TRUE(log.has("cut at its limit"));
        d.advance(3.5);
        draw(c.flags);
        EXPECT_FALSE(note_shown()) << "the note goes after three seconds";
        d.tap(Key::Escape);
        draw(c.flags);
        EXPECT_EQ(int64_t(text.size()), c.limit);
    }

    // Names hold 256 bytes.
    text.clear();
    const auto name_box = [&] {
        frame([&](qui::Context& ctx) {
            qui::textbox(ctx, text, "Name", 0, qui::name_max_bytes);
            box = ctx.last_rect;
        });
    };
    name_box();
    d.move(box.x + 5, box.y + 5);
    name_box();
    d.click();
    name_box();
    d.type(std::u32string(300, U'n'));
    name_box();
    EXPECT_EQ(st().text, std::string(qui::name_max_bytes, 'n'));

    // A text over the limit, as a file may hold it.
    d.tap(Key::Escape);
    name_box();
    text = std::string(10000, 'x');
    click_box();
    d.tap(Key::Escape);
    draw();
    EXPECT_EQ(text.size(), 10000u) << "looked at, not changed";
    click_box();
    stroke({}, Key::End);
    d.type(U"y");
    draw();
    EXPECT_EQ(st().text.size(), 10000u) << "nothing goes in";
    stroke({}, Key::Backspace);
    EXPECT_EQ(st().text.size(), 9999u) << "deleting still works";
}

TEST(Text_Edit, DigitSteppingKeepsDecimalsAndSelectsTheStep) {
    struct Case {
        std::string text;
        Sel selection;
        double delta;
        std::string want;
        Sel want_selection;
    };
    const std::vector<Case> cases = {
        {"1.25", {3, 3}, 1, "1.26", {4, 3}},
        {"1.25", {2, 2}, 1, "1.35", {3, 2}},
        {"12", {2, 2}, 1, "121", {3, 2}},
        {"2.5", {3, 0}, 1, "3.5", {3, 0}},
        {"0", {0, 0}, -1, "-1", {2, 0}},
        {"a1", {0, 0}, 1, "a1", {1, 0}},
    };
    auto ctx = qui::create_context();
    for (const Case& c : cases) {
        qui::Text_Edit_State& s = ctx->text_edit_state;
        s.text = c.text;
        s.selection = c.selection;
        qui::textbox_add_number(s, c.delta);
        EXPECT_EQ(s.text, c.want) << c.text;
        EXPECT_EQ(s.selection, c.want_selection) << c.text;
    }
}

}  // namespace text_edit_test
}  // namespace
