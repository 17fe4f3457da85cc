// The modal dialog box and the status-bar list over the headless frame
// driver: requests, replacement, the buttons, Return and Escape, the layout of the
// texts, and the per-frame item list.

#include "qui/composite/dialog_box.hpp"
#include "qui/composite/status_bar.hpp"
#include "qui/key_routing.hpp"
#include "qui/window.hpp"
#include "widget_fixture.hpp"

#include <memory>

namespace {
namespace dialog_box_test {

using qui_renderer::Color;
using qui_renderer::Prim_Kind;
using qui_test::of_kind;

// Collects the answers a dialog gives. `record` is static and takes its object as a void pointer,
// so it can be handed to show_dialog as a plain procedure together with the object's address; that
// object must live until the dialog has answered. Keeping a list instead of the last value lets a
// test see a second answer.
struct Answers {
    std::vector<int64_t> got;
    static void record(void* self, int64_t button) { static_cast<Answers*>(self)->got.push_back(button); }
};

class Dialog_Box : public qui_test::Widget_Test {
protected:
    // One frame in which only the dialog box is drawn.
    void step() {
        d.frame([&](qui::Context& ctx) { qui_dialog::dialog_box(ctx, *dialog); });
    }
    // Frames enough for the auto-sized window to measure and centre itself.
    void settle() {
        for (int i = 0; i < 4; ++i) step();
    }
    // The rectangle of the last drawn button filled with `color`.
    std::optional<qui::Rect> button_rect(Color color) {
        // Buttons are told from other rounded rectangles by their height of 32 pixels and from
        // each other by an exact match of the fill. If several match, the last one drawn wins; if
        // none does, the result is empty and the caller must check it.
        std::optional<qui::Rect> r;
        for (const auto& p : of_kind(prims(), Prim_Kind::Rect_Rounded))
            if (p.color == color && p.size.y == 32)
                r = qui::Rect{int32_t(p.position.x), int32_t(p.position.y), int32_t(p.size.x), int32_t(p.size.y)};
        return r;
    }
    // Aims at the centre and gives arrival, press and release a frame each. The answer is in by
    // the end of the last frame, so `r` may describe a button that is no longer drawn.
    void click(qui::Rect r) {
        d.move(r.x + r.w / 2, r.y + r.h / 2);
        step();
        d.press();
        step();
        d.release();
        step();
    }
    Color style(qui::Color_Id id) { return d.ui().style.color(id); }
    qui::Window* window() {
        // window_state keeps entries for closed windows too, hence the test of `open`. Taking the
        // first open one is enough, because the box is the only thing these tests draw.
        for (auto& [id, w] : d.ui().window_state)
            if (w->open) return w;
        return nullptr;
    }

    std::unique_ptr<qui_dialog::Dialog> dialog = std::make_unique<qui_dialog::Dialog>();
    Answers answers;
};

TEST_F(Dialog_Box, DrawsNothingUntilTheFirstRequest) {
    // Several frames are drawn, so a window that opened with a delay would show up as well. Not
    // even a closed entry may appear in window_state before a request.
    settle();
    EXPECT_TRUE(prims().empty());
    EXPECT_TRUE(d.ui().window_state.empty());
}

TEST_F(Dialog_Box, ReturnAnswersTheDefaultButtonOnlyWithoutModifiers) {
    qui_dialog::show_dialog(*dialog, "Project Load Error", "The file could not be read.", "", "popup_error", {"Okay"},
                            Answers::record, &answers);
    settle();
    ASSERT_NE(window(), nullptr);
    EXPECT_TRUE(d.ui().modal_window_active);

    // Ctrl stays down through the frame that sees Return, and its release gets a frame of its own,
    // so the Return tapped afterwards arrives without a modifier.
    d.key_down(qui::Key::Left_Ctrl);
    d.tap(qui::Key::Return);
    step();
    d.key_up(qui::Key::Left_Ctrl);
    step();
    EXPECT_TRUE(answers.got.empty()) << "Ctrl+Return does not answer";
    ASSERT_NE(window(), nullptr);

    d.tap(qui::Key::Return);
    step();
    EXPECT_EQ(answers.got, std::vector<int64_t>{0});
    // More frames after the answer would bring a repeated one into `got`, which must still hold a
    // single 0.
    settle();
    EXPECT_EQ(answers.got, std::vector<int64_t>{0}) << "answered once";
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(prims().empty());
}

TEST_F(Dialog_Box, EachButtonAnswersItsIndex) {
    struct Case {
        std::vector<std::string_view> labels;
        std::optional<qui::Color_Id> fill;  // the background that tells the buttons apart; none: the dim one
        int64_t answer;
    };
    // The fill stands for the place in the row: Accent is the first button, Widget the second, and
    // the third has no visible fill. So Widget finds Cancel among three labels and No among two,
    // and both answer 1.
    const Case cases[] = {
        {{"Save", "Cancel", "Don't Save"}, qui::Color_Id::Accent, 0},
        {{"Save", "Cancel", "Don't Save"}, qui::Color_Id::Widget, 1},
        {{"Save", "Cancel", "Don't Save"}, std::nullopt, 2},
        {{"Yes", "No"}, qui::Color_Id::Widget, 1},
        {{"Okay"}, qui::Color_Id::Accent, 0},
    };
    for (const Case& c : cases) {
        answers.got.clear();
        qui_dialog::show_dialog(*dialog, "Save Project", "The current project has unsaved changes.", "",
                                "popup_warning", c.labels, Answers::record, &answers);
        settle();
        // The dim button is still drawn as a rounded rectangle, only with an all-zero colour, so
        // button_rect finds it like the others.
        const Color fill = c.fill ? style(*c.fill) : Color{0, 0, 0, 0};
        const auto r = button_rect(fill);
        ASSERT_TRUE(r) << c.labels.size() << " buttons, answer " << c.answer;
        click(*r);
        EXPECT_EQ(answers.got, std::vector<int64_t>{c.answer}) << c.labels.size() << " buttons";
        EXPECT_EQ(window(), nullptr);
    }
}

// Escape answers as the box's cancel button, whichever place it has; a box
// of one button answers with that button; a box of several without a cancel
// button closes unanswered. Ctrl+Escape answers nothing, and the stroke the
// box took is gone for what is drawn after it.
TEST_F(Dialog_Box, EscapeAnswersAsTheCancelButton) {
    struct Case {
        std::vector<std::string_view> labels;
        // `cancel` is the index passed to show_dialog, and `answer` is what the procedure must
        // then receive. An unanswered close still calls the procedure once, with
        // qui_dialog::unanswered as the value.
        int64_t cancel, answer;
    };
    // The cancel index counts only if it names a button that is drawn. Index 3 of four labels and
    // index 7 of two both come out as unanswered and are not moved to the nearest button, while a
    // lone button answers 0 without any cancel index.
    const Case cases[] = {
        {{"Save", "Cancel", "Don't Save"}, 1, 1},
        {{"Save As", "Overwrite", "Cancel"}, 2, 2},
        {{"Dismiss", "Launch"}, 0, 0},
        {{"Okay"}, qui_dialog::unanswered, 0},
        {{"Continue"}, qui_dialog::unanswered, 0},
        {{"Load", "Discard"}, qui_dialog::unanswered, qui_dialog::unanswered},
        {{"A", "B", "C", "D"}, 3, qui_dialog::unanswered},  // the fourth is never drawn
        {{"Yes", "No"}, 7, qui_dialog::unanswered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.labels.front()) + ", cancel " + std::to_string(c.cancel));
        answers.got.clear();
        qui_dialog::show_dialog(*dialog, "Question", "Message", "", "popup_warning", c.labels, Answers::record,
                                &answers, c.cancel);
        EXPECT_EQ(qui_dialog::escape_answer(*dialog), c.answer);
        settle();
        ASSERT_NE(window(), nullptr);

        d.key_down(qui::Key::Left_Ctrl);
        d.tap(qui::Key::Escape);
        step();
        d.key_up(qui::Key::Left_Ctrl);
        step();
        EXPECT_TRUE(answers.got.empty()) << "Ctrl+Escape does not answer";
        ASSERT_NE(window(), nullptr);

        // Starts true so that the check below also fails if the frame's body never runs.
        bool seen_after = true;
        d.tap(qui::Key::Escape);
        d.frame([&](qui::Context& ctx) {
            qui_dialog::dialog_box(ctx, *dialog);
            // Asked in the same frame and after the box, since the order of drawing decides who
            // gets the stroke first. Both ways of reading Escape must come back false.
            seen_after = qui::escape_closes_menus(ctx) || qui::free_key(ctx, qui::Key::Escape);
        });
        EXPECT_EQ(answers.got, std::vector<int64_t>{c.answer});
        EXPECT_FALSE(seen_after) << "the box took the stroke";
        settle();
        EXPECT_EQ(answers.got, std::vector<int64_t>{c.answer}) << "answered once";
        EXPECT_EQ(window(), nullptr);
        EXPECT_FALSE(dialog->shown);
    }
}

TEST_F(Dialog_Box, ButtonRowHoldsOnlyTheGivenButtons) {
    const std::pair<std::vector<std::string_view>, size_t> cases[] = {
        {{"Okay"}, 1}, {{"Yes", "No"}, 2}, {{"Save", "Cancel", "Don't Save"}, 3}, {{"A", "B", "C", "D"}, 3}};
    for (const auto& [labels, shown] : cases) {
        // No procedure is given and nothing is clicked, so from the second case on each request
        // replaces a dialog that is still open; the count also shows that no button of the old one
        // is left.
        qui_dialog::show_dialog(*dialog, "Buttons", "Message", "", "", labels);
        settle();
        size_t n = 0;
        for (const auto& p : of_kind(prims(), Prim_Kind::Rect_Rounded)) n += p.size.y == 32;
        EXPECT_EQ(n, shown) << labels.size() << " labels";
    }
}

TEST_F(Dialog_Box, SecondRequestReplacesTheFirstAndIsLogged) {
    Answers first;
    qui_dialog::show_dialog(*dialog, "First", "one", "", "", {"Okay"}, Answers::record, &first);
    // Made before any frame is drawn, so the first dialog never appears. Its procedure is dropped
    // with it: `first` stays empty, and only the log tells of the replacement.
    qui_dialog::show_dialog(*dialog, "Second", "two", "", "", {"Okay"}, Answers::record, &answers);
    EXPECT_TRUE(log.has("\"First\""));
    settle();
    d.tap(qui::Key::Return);
    step();
    EXPECT_TRUE(first.got.empty());
    EXPECT_EQ(answers.got, std::vector<int64_t>{0});

    // Replacing a dialog that is shown re-opens the window with the new one.
    log.lines.clear();
    qui_dialog::show_dialog(*dialog, "Third", "three", "", "", {"Okay"}, Answers::record, &first);
    // Lets Third really open, so that Fourth replaces a visible dialog and not just a waiting
    // request.
    settle();
    qui_dialog::show_dialog(*dialog, "Fourth", "four", "", "", {"Okay"}, Answers::record, &answers);
    EXPECT_TRUE(log.has("\"Third\""));
    settle();
    ASSERT_NE(window(), nullptr);
    d.tap(qui::Key::Return);
    step();
    EXPECT_TRUE(first.got.empty());
    // One 0 comes from Second and one from Fourth; First and Third were replaced and reported to
    // nobody.
    EXPECT_EQ(answers.got, (std::vector<int64_t>{0, 0}));
}

TEST_F(Dialog_Box, OwnsCopiesOfItsTexts) {
    {
        std::string title = "Temporary", message = "gone soon", label = "Fine";
        // The view points into `label`, so the box would see the overwritten text if it kept
        // views. Forty characters also outgrow the small-string buffer of the common standard
        // libraries, which makes the strings move to new storage, and the block's end destroys
        // them.
        const std::string_view labels[] = {label};
        qui_dialog::show_dialog(*dialog, title, message, "", "", labels);
        title.assign(40, 'x');
        message.assign(40, 'y');
        label.assign(40, 'z');
    }
    EXPECT_EQ(dialog->title, "Temporary");
    EXPECT_EQ(dialog->message, "gone soon");
    EXPECT_EQ(dialog->buttons, std::vector<std::string>{"Fine"});
    settle();
    d.tap(qui::Key::Return);  // no answer procedure: closes without effect
    step();
    EXPECT_EQ(window(), nullptr);
}

TEST_F(Dialog_Box, AnswerMayAskForTheNextDialog) {
    struct Chain {
        qui_dialog::Dialog* dialog;
        Answers answers;
        // Runs inside dialog_box, while the first dialog is still being answered, and files a new
        // request on the same Dialog. The new request names Answers::record and not this
        // procedure, so the chain ends after two answers.
        static void ask_again(void* self, int64_t button) {
            auto* c = static_cast<Chain*>(self);
            c->answers.got.push_back(button);
            qui_dialog::show_dialog(*c->dialog, "Next", "again", "", "", {"Okay"}, Answers::record, &c->answers);
        }
    } chain{dialog.get(), {}};
    qui_dialog::show_dialog(*dialog, "First", "one", "", "", {"Okay"}, Chain::ask_again, &chain);
    settle();
    d.tap(qui::Key::Return);
    step();
    EXPECT_EQ(chain.answers.got, std::vector<int64_t>{0});
    // The new request must survive the closing of the dialog that was just answered. It waits here
    // as pending and opens in the frames that follow.
    EXPECT_TRUE(dialog->open_pending);
    settle();
    ASSERT_NE(window(), nullptr);
    d.tap(qui::Key::Return);
    step();
    EXPECT_EQ(chain.answers.got, (std::vector<int64_t>{0, 0}));
}

// Where the message's text starts relative to the window, and whether a
// detail goes into the scrolled box.
TEST_F(Dialog_Box, IconColumnAndLongDetails) {
    auto text_left = [&] {
        // Starts far to the right, so the smallest glyph position below the title bar replaces it.
        // Title glyphs are left out because the title's place does not depend on the icon.
        float left = 1e9f;  // of the body's glyphs, below the title bar
        const float body_top = float(window()->rect.y + d.ui().style.size(qui::Size_Id::Title_Height));
        for (const auto& g : qui_test::glyphs(prims()))
            if (g.position.y > body_top) left = std::min(left, g.position.x);
        return left;
    };
    auto detail_box = [&] {
        // The scrolled box is recognised by its outline: 250 pixels high and in the divider
        // colour.
        for (const auto& p : of_kind(prims(), Prim_Kind::Rect_Rounded_Outline))
            if (p.size.y == 250 && p.color == style(qui::Color_Id::Divider)) return true;
        return false;
    };
    qui_dialog::show_dialog(*dialog, "T", "Message", "", "popup_warning", {"Okay"});
    settle();
    // Measured from the window's own left edge, because the window centres itself and may stand
    // elsewhere once its content changes.
    const float with_icon = text_left() - float(window()->rect.x);
    qui_dialog::show_dialog(*dialog, "T", "Message", "", "", {"Okay"});
    settle();
    const float without_icon = text_left() - float(window()->rect.x);
    EXPECT_GE(with_icon - without_icon, 70.0f) << "the icon column and a spacing come first";

    // The limit lies between these two requests: 320 bytes still count as plain text, and one more
    // byte moves the detail into the box.
    qui_dialog::show_dialog(*dialog, "T", "Message", std::string(320, 'a'), "", {"Okay"});
    settle();
    EXPECT_FALSE(detail_box()) << "320 bytes are plain text";
    qui_dialog::show_dialog(*dialog, "T", "Message", std::string(321, 'a'), "", {"Okay"});
    settle();
    EXPECT_TRUE(detail_box()) << "321 bytes go into the 250-pixel box";
}

// Wrapping never breaks a word: the window widens for a long path, so all of
// it, up to the time stamp at its end, is drawn inside the window.
TEST_F(Dialog_Box, ALongPathIsDrawnWholeInsideTheWindow) {
    const std::string path =
        "/home/someone/.local/share/Quorvax/pyrelith/exe/recovery.pyrel-recover.damaged-1765832400";
    std::string long_detail;  // past the plain-text length: in the scrolled box
    while (long_detail.size() < 400) long_detail += "The project could not be read. ";
    for (const std::string& detail : {"The recovery file was kept as \"" + path + "\".", long_detail + path}) {
        qui_dialog::show_dialog(*dialog, "Project Load Error", "Unable to load the recovery file", detail,
                                "popup_error", {"Okay"});
        settle();
        const qui::Window* w = window();
        ASSERT_NE(w, nullptr);
        // The path has no spaces and so counts as one word that may not be broken. The right edge
        // of the furthest glyph shows whether its end still fits in the window.
        float right = 0;
        for (const auto& g : qui_test::glyphs(prims())) right = std::max(right, g.position.x + g.size.x);
        EXPECT_LE(right, float(w->rect.x + w->rect.w)) << detail.size() << " bytes: the end of the path is cut off";
        // Widening has a limit too: the box may not grow beyond the bounds of the application
        // window.
        EXPECT_LE(w->rect.w, d.ui().window_bounds.w);
    }
}

TEST(Status_Bar, ItemsInOrderCopiedAndStorageKept) {
    qui_status_bar::Status_Bar bar;
    // Each pass stands for one frame that fills the list and clears it at the end; the size check
    // of the next pass would catch items left over.
    for (int frame = 0; frame < 3; ++frame) {
        std::string label = "Shift+Click";
        qui_status_bar::add_item(&bar, label, "Create New Key");
        // Changed after the call, so bar[0] keeps its text only if add_item made a copy.
        label = "changed";
        // An item equal to an earlier one is kept as a second entry and not merged.
        qui_status_bar::add_item(&bar, "Shift+Click", "Create New Key");
        qui_status_bar::add_item(&bar, "Camera is Locked", "");
        // A null bar is allowed and the item is dropped, so a caller without a status bar needs no
        // check of its own. The size stays 3.
        qui_status_bar::add_item(nullptr, "nowhere", "dropped");
        ASSERT_EQ(bar.size(), 3u);
        EXPECT_EQ(bar[0].label, "Shift+Click");
        EXPECT_EQ(bar[0].text, "Create New Key");
        EXPECT_EQ(bar[1].label, "Shift+Click");
        EXPECT_EQ(bar[2].label, "Camera is Locked");
        EXPECT_TRUE(bar[2].text.empty());
        bar.clear();
        EXPECT_TRUE(bar.empty());
    }
}

}  // namespace dialog_box_test
}  // namespace
