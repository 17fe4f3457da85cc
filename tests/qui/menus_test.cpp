// Dropdowns, the enumerator, menu entries and submenus, and tooltips over
// the headless frame driver.

#include "qui/interaction.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/tooltips.hpp"
#include "widget_fixture.hpp"

namespace {
namespace menus_test {

using namespace qui::widget_result;
using namespace qui::widget_flags;
using qui::Key;
using qui::Rect;

// Tests that play short gestures against small scenes and check both what the widgets answer and
// where their windows land. The fixtures queue input through the driver `d`; a following draw
// feeds it to the toolkit, so a gesture is a chain of moves, presses and draws in a fixed order.
// Positions are captured while a frame is drawn, which is why scenes are drawn before the pointer
// aims at them. Menu and tooltip windows are found in the toolkit's window state by rebuilding
// their hashed ids. The list below has four entries, and the wrap-around and height checks depend
// on that number.
const std::vector<std::string_view> items = {"Fast", "Balanced", "Accurate", "Extreme"};

class Menus : public qui_test::Widget_Test {
protected:
    // Runs one frame with a single dropdown and returns that frame's answer alone, so a result not
    // read after its own draw is lost. The button's cell is peeked before the dropdown consumes
    // it, and the menu window is looked up after the call that may create it.
    qui::Widget_Result draw() {
        qui::Widget_Result r = 0;
        frame([&](qui::Context& ctx) {
            opener = qui::layout_peek(ctx);
            r = qui::dropdown(ctx, "#quality", selected, items);
            menu = menu_window(ctx);
        });
        return r;
    }
    // The menu's id is "#dropdown" hashed with the dropdown's own id as seed, and that id is
    // "#quality" hashed with the current seed. Both labels must match what draw() and the widget
    // use. Null means that the window has not been created yet.
    const qui::Window* menu_window(qui::Context& ctx) {
        const uint64_t parent = qui::hash_label("#quality", qui::id_seed(ctx));
        auto it = ctx.window_state.find(qui::hash_label("#dropdown", parent));
        return it == ctx.window_state.end() ? nullptr : it->second;
    }
    bool menu_open() const { return menu && menu->open; }
    // A click on the dropdown's button (drawn first so its place is known).
    void open_by_click() {
        // The first draws give `opener` its place, the draw after the move lets the button take
        // the hover, and only then does the click go in. The last draws open the menu and refresh
        // `menu`.
        draw();
        draw();
        d.move(opener.x + 20, opener.y + 5);
        draw();
        d.click();
        draw();
        draw();
    }
    // The centre of item i of the open menu.
    std::array<int32_t, 2> item_point(int i) {
        // Rows are stacked without gaps from the menu's top edge: with rows 20 high, item 2 has
        // its centre at 2 * 20 + 10 = 50 below the top. `menu` must not be null, so callers assert
        // menu_open() first.
        const int32_t h = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
        return {menu->rect.x + menu->rect.w / 2, menu->rect.y + i * h + h / 2};
    }
    int64_t selected = 0;
    Rect opener;
    // Refreshed by each draw() and owned by the toolkit; null until the menu window exists.
    const qui::Window* menu = nullptr;
};

TEST_F(Menus, DropdownOpensOnPressUnderItsButtonAndChoosesOnClick) {
    draw();
    draw();
    d.move(opener.x + 20, opener.y + 5);
    draw();
    d.press();
    EXPECT_FALSE(draw() & SUBMITTED) << "the button's press is not a choice";
    d.release();
    draw();
    draw();
    ASSERT_TRUE(menu_open());
    const int32_t row = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
    EXPECT_EQ(menu->rect.x, opener.x);
    // The menu hangs one divider below the button, and its height is exactly the rows, with no
    // padding. item_point() relies on the same geometry.
    EXPECT_EQ(menu->rect.y, opener.y + opener.h + d.ui().style.size(qui::Size_Id::Divider));
    EXPECT_EQ(menu->rect.w, opener.w) << "as wide as the button";
    EXPECT_EQ(menu->rect.h, int32_t(items.size()) * row) << "one row per item";

    // The already selected item: a choice but no change, and the menu closes.
    auto p = item_point(0);
    d.move(p[0], p[1]);
    draw();
    d.click();
    qui::Widget_Result r = draw();
    // Masking with both flags and comparing with one checks two things at once: SUBMITTED is set
    // and CHANGED is not.
    EXPECT_EQ(r & (SUBMITTED | CHANGED), SUBMITTED);
    draw();
    EXPECT_FALSE(menu_open());

    // Another item.
    open_by_click();
    ASSERT_TRUE(menu_open());
    p = item_point(2);
    d.move(p[0], p[1]);
    draw();
    d.click();
    r = draw();
    EXPECT_EQ(r & (SUBMITTED | CHANGED), SUBMITTED | CHANGED);
    EXPECT_EQ(selected, 2);
}

// The arrows move a highlight from the value, wrapping at the ends, and
// change nothing; Return chooses the highlighted entry, Escape closes with
// the value as it was, and so does a click outside.
TEST_F(Menus, ArrowsMoveAHighlightReturnChoosesAndEscapeKeepsTheValue) {
    // Reads the highlighted row back from the drawn primitives: the first rectangle in the
    // highlight colour at or below the menu's top. Dividing by the row height and truncating gives
    // the index, so a rectangle 45 below the top with rows of 20 is row 2. The test on y leaves
    // out highlights drawn above the menu, such as on the button; -1 means none was found.
    const auto highlighted = [&]() -> int {
        const qui_renderer::Color hl = d.ui().style.color(qui::Color_Id::Widget_Highlight);
        for (const qui_renderer::Decoded_Primitive& p : prims())
            if (p.kind == qui_renderer::Prim_Kind::Rect && p.color == hl && menu && p.position.y >= menu->rect.y)
                return int((p.position.y - float(menu->rect.y)) / float(d.ui().style.size(qui::Size_Id::Menu_Item_Height)));
        return -1;
    };
    struct Step {
        Key key;
        int highlight;
    };
    for (const Key end : {Key::Return, Key::Escape}) {
        SCOPED_TRACE(end == Key::Return ? "Return" : "Escape");
        selected = 3;
        open_by_click();
        ASSERT_TRUE(menu_open());
        // Starting at the value 3, the last of four entries, Down wraps to 0 and then goes to 1;
        // Up returns to 0, wraps to 3 and stops at 2. Ending on 2 rather than 3 lets Return show a
        // real change and Escape show that the value was kept.
        for (const Step s : {Step{Key::Down, 0}, Step{Key::Down, 1}, Step{Key::Up, 0}, Step{Key::Up, 3},
                             Step{Key::Up, 2}}) {
            d.tap(s.key);
            const qui::Widget_Result r = draw();
            EXPECT_FALSE(r & (CHANGED | SUBMITTED));
            EXPECT_EQ(selected, 3) << "the value stays while the highlight moves";
            EXPECT_EQ(highlighted(), s.highlight);
        }
        d.tap(end);
        const qui::Widget_Result r = draw();
        draw();
        EXPECT_FALSE(menu_open());
        if (end == Key::Return) {
            EXPECT_EQ(r & (SUBMITTED | CHANGED), SUBMITTED | CHANGED);
            EXPECT_EQ(selected, 2);
        } else {
            EXPECT_FALSE(r & (CHANGED | SUBMITTED));
            EXPECT_EQ(selected, 3);
        }
    }
    // The click outside is tried with the highlight moved off the value, so a menu that committed
    // its highlight on closing would leave 2 here instead of 1.
    selected = 1;
    open_by_click();
    d.tap(Key::Down);
    draw();
    d.move(390, 390);
    draw();
    d.click();
    draw();
    draw();
    EXPECT_FALSE(menu_open());
    EXPECT_EQ(selected, 1);
}

TEST_F(Menus, PressOnTheOpenerDraggedOntoAnEntryAndReleasedChoosesIt) {
    draw();
    draw();
    d.move(opener.x + 20, opener.y + 5);
    draw();
    d.press();
    draw();
    draw();
    ASSERT_TRUE(menu_open());
    const auto p = item_point(1);
    // The button stays down from the opener on, so the entry sees only a release and never a press
    // of its own. The pointer arrives in one frame and moves again in the next before that
    // release.
    d.move(p[0], p[1] - 3);
    draw();
    d.move(p[0], p[1]);
    draw();
    d.release();
    const qui::Widget_Result r = draw();
    EXPECT_EQ(r & (SUBMITTED | CHANGED), SUBMITTED | CHANGED);
    EXPECT_EQ(selected, 1);
    draw();
    EXPECT_FALSE(menu_open());
}

TEST_F(Menus, DropdownNearTheBottomOpensAbove) {
    Rect button{};
    const qui::Window* w = nullptr;
    const auto body = [&](qui::Context& ctx) {
        // The button ends at 370 + 24 = 394 in a window 400 high. The 6 pixels below cannot hold
        // four rows, so the menu has to go above, its bottom edge one divider over the button's
        // top.
        qui::layout_push_next(ctx, {40, 370, 120, 24});
        button = qui::layout_peek(ctx);
        qui::dropdown(ctx, "#low", selected, items);
        // The same id chain as in menu_window(), with this dropdown's own label.
        const uint64_t parent = qui::hash_label("#low", qui::id_seed(ctx));
        auto it = ctx.window_state.find(qui::hash_label("#dropdown", parent));
        w = it == ctx.window_state.end() ? nullptr : it->second;
    };
    d.ui().io.window_size = {400, 400};
    d.move(60, 380);
    frame(body);
    d.click();
    frame(body);
    frame(body);
    frame(body);
    ASSERT_TRUE(w && w->open);
    EXPECT_EQ(w->rect.y + w->rect.h, button.y - d.ui().style.size(qui::Size_Id::Divider));
}

TEST_F(Menus, EnumeratorArrowsWrapAndANegativeIndexShowsCustom) {
    int64_t v = -1;
    Rect cell{};
    qui::Widget_Result r = 0;
    const auto body = [&](qui::Context& ctx) {
        cell = qui::layout_peek(ctx);
        r = qui::enumerator(ctx, "#enum", v, items);
    };
    frame(body);
    frame(body);
    // Five pixels in from the cell's right edge lies the right arrow, and five from its left edge
    // the left one. `r` is overwritten each frame, so it holds the answer of the last frame that
    // click_at() ran.
    click_at(cell.x + cell.w - 5, cell.y + 5, body);
    EXPECT_EQ(v, 0) << "right from Custom goes to the first";
    EXPECT_EQ(r & (SUBMITTED | CHANGED), SUBMITTED | CHANGED);
    v = -1;
    click_at(cell.x + 5, cell.y + 5, body);
    // Left from -1 must be handled on its own: plain wrapping, (-1 - 1 + 4) % 4, would give 2
    // instead of the last index 3.
    EXPECT_EQ(v, 3) << "left from Custom goes to the last";
    click_at(cell.x + cell.w - 5, cell.y + 5, body);
    EXPECT_EQ(v, 0) << "right past the last wraps";
}

// In a cell too narrow for the value's first letters beside them, an
// enumerator's arrows narrow and then go, and a drop-down's arrow goes: the
// value shows its first three letters or all of it in every width.
TEST_F(Menus, ArrowsGiveWayBeforeTheValueDoes) {
    qui::Test_State record;
    d.ui().test_state = &record;
    // Leaves out the dots of an ellipsis, so "Bal..." counts as three letters.
    const auto letters = [](std::string_view t) {
        return std::count_if(t.begin(), t.end(), [](char c) { return c != '.'; });
    };
    for (const int32_t width : {200, 90, 60}) {
        SCOPED_TRACE(width);
        int64_t v = 1, chosen = 2;
        for (int i = 0; i < 2; ++i)
            frame([&](qui::Context& ctx) {
                qui::layout_push_next(ctx, {10, 10, width, 24});
                qui::enumerator(ctx, "#enum", v, items);
                qui::layout_push_next(ctx, {10, 50, width, 24});
                qui::dropdown(ctx, "#drop", chosen, items);
            });
        int shown = 0, arrows = 0;
        for (const qui::Test_State::Text& t : record.texts) {
            // The two values on show: index 1 in the enumerator and index 2 in the dropdown.
            // Matching on the whole text finds them even when they are drawn cut.
            if (t.whole != "Balanced" && t.whole != "Accurate") continue;
            ++shown;
            EXPECT_TRUE(!t.cut || letters(t.shown) >= 3) << t.whole << " reads " << t.shown;
            EXPECT_LE(t.rect.x + t.rect.w, 10 + width);
        }
        for (const qui::Test_State::Widget& w : record.widgets) {
            const auto it = record.labels.find(w.id);
            if (it != record.labels.end() && (it->second == "###L" || it->second == "###R")) {
                ++arrows;
                EXPECT_GE(w.rect.w, 12) << "an arrow narrower than half its size goes";
            }
        }
        EXPECT_EQ(shown, 2);
        // The enumerator keeps both arrows at widths 200 and 90 and drops both at 60; one arrow
        // alone would fail.
        EXPECT_EQ(arrows, width >= 90 ? 2 : 0);
    }
    // The record is a local of this test, so the context must let go of it before it is destroyed.
    d.ui().test_state = nullptr;
}

TEST_F(Menus, SubmenuStaysOpenWhileTheMouseHeadsIntoItAndClosesOnAnotherEntry) {
    qui::Window* parent = nullptr;
    Rect sub_entry{}, other_entry{};
    bool sub_begun = false;
    qui::Widget_Result chosen = 0;
    const auto body = [&](qui::Context& ctx) {
        // With NO_CREATE cleared, begin_window makes the menu on the first frame; nothing in this
        // scene opens it as a popup.
        if (!qui::begin_window(ctx, "#root-menu", {50, 50}, {0, 0}, qui::menu_window_flags & ~qui::NO_CREATE)) return;
        parent = ctx.window_stack.back();
        qui::push_size(ctx, qui::Size_Id::Spacing_Y, qui::Unit(0));
        const qui::Unit widths[] = {qui::Unit(-150)};
        const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Menu_Item_Height)};
        qui::layout(ctx, widths, heights, true);
        qui::menu_item(ctx, "New");
        other_entry = ctx.last_rect;
        sub_begun = qui::submenu(ctx, "Recent");
        // Must be read before the submenu's entries are drawn, since those replace last_rect with
        // their own.
        sub_entry = ctx.last_rect;
        if (sub_begun) {
            // Collected over frames with |=, and only for the first entry, so the later click has
            // to land on that one to count.
            chosen |= qui::menu_item(ctx, "smoke.pyrel");
            qui::menu_item(ctx, "fire.pyrel");
            qui::end_menu(ctx);
        }
        qui::end_menu(ctx);
    };
    d.frame(body);
    d.frame(body);
    d.move(sub_entry.x + 10, sub_entry.y + 5);
    d.frame(body);
    d.frame(body);
    d.frame(body);
    ASSERT_TRUE(sub_begun) << "hovering the entry opens it";
    // The submenu's window id is its label hashed with the parent window's id, which is itself
    // hashed from the plain offset basis. The lookup with at() throws if either label changes.
    const uint64_t sub_id = qui::hash_label("Recent", qui::hash_label("#root-menu", qui::fnv1a64_offset_basis));
    const qui::Window* sub = d.ui().window_state.at(sub_id);
    EXPECT_EQ(sub->rect.x, sub_entry.x + sub_entry.w + d.ui().style.size(qui::Size_Id::Divider));
    // Straight to the right into the submenu: it stays open.
    d.move(sub->rect.x + 10, sub_entry.y + 5);
    d.frame(body);
    d.frame(body);
    EXPECT_TRUE(sub_begun);
    d.click();
    d.frame(body);
    EXPECT_TRUE(chosen & SUBMITTED) << "an entry of the submenu is chosen";
    // The entry belongs to the submenu, yet the root menu must close too.
    EXPECT_FALSE(parent->open) << "choosing closes the whole cascade";

    // Reopen and move back onto another entry of the parent: it closes.
    parent->open = true;
    d.move(sub_entry.x + 10, sub_entry.y + 5);
    d.frame(body);
    d.frame(body);
    d.frame(body);
    ASSERT_TRUE(sub_begun);
    d.move(other_entry.x + 10, other_entry.y + 5);
    d.frame(body);
    d.frame(body);
    EXPECT_FALSE(sub_begun);
}

// --- tooltips ----------------------------------------------------------------------

class Tooltips : public qui_test::Widget_Test {
protected:
    // Draws the anchor button, its tooltip and a second button to move away to. The tooltip call
    // comes straight after the button it belongs to, and the end call receives `shown`, so it runs
    // in frames without a tooltip as well. The lookup with at() throws while the tooltip window
    // does not exist, so a test's first draw must be forced.
    bool draw(Rect at, bool force = false, bool beside = false) {
        bool shown = false;
        frame([&](qui::Context& ctx) {
            qui::layout_push_next(ctx, at);
            qui::button(ctx, "Hover me");
            button = ctx.last_rect;
            shown = qui::tooltip(ctx, {}, force, beside);
            if (shown) qui::label(ctx, "help");
            qui::deferred_end_tooltip(ctx, shown);
            qui::layout_push_next(ctx, {300, 300, 60, 24});
            qui::button(ctx, "Other");
            tip = ctx.window_state.at(qui::hash_label("#tooltip", qui::id_seed(ctx)));
        });
        return shown;
    }
    Rect button;
    const qui::Window* tip = nullptr;
};

TEST_F(Tooltips, AppearAfterTheDelayHideOnPressAndRestartOnAnotherWidget) {
    const Rect at{100, 150, 80, 24};
    draw(at, true);  // creates the window
    d.move(120, 160);
    EXPECT_FALSE(draw(at));
    d.advance(0.3);
    EXPECT_FALSE(draw(at));
    // The hover has now lasted 0.3 + 0.2 = 0.5 s, past the delay, while 0.3 s alone was not
    // enough.
    d.advance(0.2);
    EXPECT_TRUE(draw(at)) << "after 0.45 s of hover";
    d.press();
    EXPECT_FALSE(draw(at)) << "pressing hides it";
    d.release();
    draw(at);
    d.move(310, 310);
    draw(at);
    d.move(120, 160);
    draw(at);
    // If the time of the first hover still counted, these 0.3 s would take it past the delay and
    // the tooltip would show.
    d.advance(0.3);
    EXPECT_FALSE(draw(at)) << "the delay restarts";
    EXPECT_TRUE(draw(at, true)) << "a forced tooltip shows at once";
}

TEST_F(Tooltips, PlacementFlipsBelowAtTheTopAndLeftAtTheRightEdge) {
    struct Case {
        Rect at;
        bool beside;
        int side;  // 0 above, 1 below, 2 right, 3 left
    };
    // The anchor at y 26 has too little room above, so its tooltip goes below. The one at x 300
    // ends at 380 and leaves 20 pixels to the window's right edge, so its tooltip goes left.
    for (const Case c : {Case{{100, 200, 80, 24}, false, 0}, Case{{100, 26, 80, 24}, false, 1},
                         Case{{100, 200, 80, 24}, true, 2}, Case{{300, 200, 80, 24}, true, 3}}) {
        d.ui().io.window_size = {400, 400};
        draw(c.at, true, c.beside);
        draw(c.at, true, c.beside);  // the window knows its size from here on
        draw(c.at, true, c.beside);
        ASSERT_TRUE(tip && tip->open);
        const Rect t = tip->rect;
        switch (c.side) {
            case 0: EXPECT_LT(t.y + t.h, c.at.y); break;
            // The one-pixel terms let the tooltip touch the anchor without overlapping it: beside
            // an anchor from 100 to 180, a tooltip starting at 180 passes and one at 179 fails.
            // Only the case above demands a real gap.
            case 1: EXPECT_GT(t.y, c.at.y + c.at.h - 1); break;
            case 2: EXPECT_GT(t.x, c.at.x + c.at.w - 1); break;
            case 3: EXPECT_LT(t.x + t.w, c.at.x + 1); break;
        }
    }
}

TEST_F(Tooltips, TextTooltipWidthFollowsTheTextLengthAndCtrlShiftCCopies) {
    const auto show = [&](const std::string& text) {
        int32_t width = 0;
        frame([&](qui::Context& ctx) {
            qui::layout_push_next(ctx, {100, 200, 80, 24});
            qui::button(ctx, "Anchor");
            qui::tooltip_text(ctx, text, {}, true);
            width = ctx.window_state.at(qui::hash_label("#tooltip", qui::id_seed(ctx)))->panel.content_size[0];
        });
        return width;
    };
    // 381 and 380 letters lie on either side of the length at which the tooltip turns wide. Each
    // text is shown twice and measured on the second frame, when the window has already been laid
    // out for it.
    const std::string long_text(381, 'w');
    show(long_text);
    const int32_t wide = show(long_text);
    show(std::string(380, 'w'));
    const int32_t narrow = show(std::string(380, 'w'));
    EXPECT_GT(wide, narrow + 150) << "400 against 200 pixels";
    show("Hi");
    const int32_t tiny = show("Hi");
    EXPECT_LT(tiny, 60) << "a short text gets exactly its width";

    // The modifiers are held and C is tapped before the frame that shows the text, because the
    // tooltip itself answers the shortcut while it is drawn.
    d.key_down(Key::Left_Ctrl);
    d.key_down(Key::Left_Shift);
    d.tap(Key::C);
    show("Copy me");
    EXPECT_EQ(clipboard, "Copy me");
}

// At 250 % a long help text beside the right edge of a small window wraps
// inside the window: the tooltip lies inside it, every letter inside the
// tooltip, and a word longer than a line ends in an ellipsis instead of
// running out of it.
TEST_F(Tooltips, LongTextsWrapInsideTheWindowAtLargeScales) {
    qui::scale_style(d.ui().style, 2.5);
    // The fonts are loaded again after the style is scaled, so the text is drawn at the new sizes.
    qui_renderer::load_style_fonts(d.ui().renderer, d.ui().style);
    d.ui().io.window_size = {500, 400};
    std::string text;
    for (int i = 0; i < 40; ++i) text += "smoke rises ";
    // One word of 120 letters with no place to break, after 480 characters that wrap normally.
    text += std::string(120, 'x');
    const Rect anchor{380, 300, 60, 24};
    // Hides the fixture's pointer of the same name; this copy of the rectangle is taken anew each
    // frame.
    Rect tip{};
    for (int i = 0; i < 3; ++i)
        frame([&](qui::Context& ctx) {
            qui::layout_push_next(ctx, anchor);
            qui::button(ctx, "##anchor");
            qui::tooltip_text(ctx, text, {}, true);
            tip = ctx.window_state.at(qui::hash_label("#tooltip", qui::id_seed(ctx)))->rect;
        });
    EXPECT_GE(tip.x, 0);
    EXPECT_GE(tip.y, 0);
    EXPECT_LE(tip.x + tip.w, 500);
    EXPECT_LE(tip.y + tip.h, 400);
    const auto letters = qui_test::glyphs(prims());
    // Also makes sure that the loop below has letters to check. They come from the whole frame, so
    // text drawn outside the tooltip would fail the bounds too.
    EXPECT_GT(letters.size(), 200u) << "the text is shown";
    for (const auto& g : letters) {
        if (g.size.x <= 0) continue;
        EXPECT_GE(g.position.x, float(tip.x));
        EXPECT_LE(g.position.x + g.size.x, float(tip.x + tip.w));
    }
}


}  // namespace menus_test
}  // namespace

namespace {
namespace menus_test {

TEST_F(Menus, ADisabledEntryNeitherTakesTheHoverNorAnswersARelease) {
    qui::Widget_Result undo = 0, paste = 0;
    uint64_t undo_id = 0;
    const auto body = [&](qui::Context& ctx) {
        opener = qui::layout_peek(ctx);
        if (qui::dropdown_button(ctx, "Edit", {}, false) & SUBMITTED) qui::toggle_dropdown_menu(ctx, "Edit");
        if (qui::dropdown_menu(ctx, "Edit")) {
            undo |= qui::menu_item(ctx, "Undo", {}, {}, DISABLED);
            // Read right after the entry is drawn, before "Paste" replaces last_id.
            undo_id = ctx.last_id;
            paste |= qui::menu_item(ctx, "Paste");
            qui::end_menu(ctx);
        }
    };
    frame(body);
    d.move(opener.x + 10, opener.y + 5);
    frame(body);
    d.press();
    frame(body);
    const int32_t row = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
    // The menu's top edge worked out from the button, one divider below it. Row i then has its
    // centre at top + i * row + row / 2, which gives "Undo" for 0 and "Paste" for 1.
    const int32_t top = opener.y + opener.h + d.ui().style.size(qui::Size_Id::Divider);
    d.move(opener.x + 10, top + row / 2);
    frame(body);
    frame(body);  // the menu is the window under the pointer from now on
    EXPECT_NE(d.ui().hover_id, undo_id) << "no hover on a disabled entry";
    // The press began on the opener, so this release would choose an enabled entry. On the
    // disabled one it must neither choose nor close the menu, or the click on "Paste" would find
    // nothing.
    d.release();
    frame(body);
    EXPECT_FALSE(undo & SUBMITTED);
    d.move(opener.x + 10, top + row + row / 2);
    frame(body);
    d.click();
    frame(body);
    EXPECT_TRUE(paste & SUBMITTED) << "the menu stayed open for the next entry";
}

}  // namespace menus_test
}  // namespace
