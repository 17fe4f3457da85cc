// Rubber band, multi-selection and reorderable lists over the headless
// frame driver: click and Ctrl rules, boxes with and without Ctrl, items no
// longer drawn, the band's life, and drag-to-reorder with its result.

#include "qui/composite/reorderable.hpp"
#include "qui/composite/selection.hpp"
#include "qui/interaction.hpp"
#include "qui/widgets/buttons.hpp"
#include "widget_fixture.hpp"

#include <memory>
#include <set>

namespace {
namespace selection_test {

using qui::Key;
using qui::Rect;
using qui_renderer::Prim_Kind;
using qui_test::of_kind;

// A 16-byte key, like the graph editor's item references.
struct Ref {
    // Both halves default to zero, and the defaulted comparison takes them in order, a before b,
    // so two references are equal just when both halves match.
    uint64_t a = 0, b = 0;
    auto operator<=>(const Ref&) const = default;
};

// The pointer parameter is never read; its type picks the overload for a key type. Item 2 becomes
// key 1002, so a key cannot pass for an item index.
uint64_t make_key(uint64_t i, uint64_t*) { return 1000 + i; }
// The second half is the complement of the first, so no item gets the default key {0, 0}, not even
// item 0.
Ref make_key(uint64_t i, Ref*) { return {i, ~i}; }

// selected() asks about items 0 to 3, and the default list of pass() names the same four; a change
// here needs both to follow.
constexpr int item_count = 4;
// Item i: a 40-pixel square on one row; (10, 10) and below y 70 is empty.
Rect item_rect(int i) { return {20 + 60 * i, 20, 40, 40}; }

// Runs the selection through whole frames for one key type K. The tests speak in item indices and
// key() turns them into K, so one table of cases serves both key types.
template <class K>
class Multi_Selection : public qui_test::Widget_Test {
protected:
    // The null pointer is never dereferenced: it exists for overload resolution between the two
    // make_key functions.
    K key(int i) { return make_key(uint64_t(i), static_cast<K*>(nullptr)); }
    // Reads the selection back as indices by asking about each item in turn. A stray key that
    // belongs to none of the four items would not show up here.
    std::set<int> selected() {
        std::set<int> out;
        for (int i = 0; i < item_count; ++i)
            if (qui_selection::is_selected(*sel, key(i))) out.insert(i);
        return out;
    }
    // Replaces the whole selection, so what the previous case of a table left behind does not leak
    // into the next one. An empty set clears it.
    void set_selected(const std::set<int>& items) {
        std::vector<K> keys;
        for (int i : items) keys.push_back(key(i));
        qui_selection::select_all(*sel, std::span<const K>(keys));
    }
    // One pass over the items in `drawn` (all by default).
    void pass(std::vector<int> drawn = {0, 1, 2, 3}) {
        frame([&](qui::Context& ctx) {
            qui_selection::begin_items(ctx, *sel);
            for (int i : drawn) {
                const uint64_t id = qui::get_id_int(ctx, uint64_t(i));
                // update_item is passed no rectangle, and no widget has laid one out here, so the
                // item's square is put into last_rect by hand before the call.
                ctx.last_rect = item_rect(i);
                qui::update_widget(ctx, id, item_rect(i), 0);
                qui_selection::update_item(ctx, *sel, key(i));
            }
            // Closes the pass once the drawn items have reported themselves; an item left out of
            // `drawn` loses its selection.
            qui_selection::end_items(ctx, *sel);
        });
    }
    void hold(std::initializer_list<Key> keys) {
        for (Key k : keys) d.key_down(k);
    }
    void let_go(std::initializer_list<Key> keys) {
        for (Key k : keys) d.key_up(k);
    }
    // The move, the press and the release each get their own frame, so the item is already under
    // the mouse when the button goes down. Calls pass() with all items, since a missing one would
    // drop out.
    void click(int x, int y, qui::Mouse_Button b = qui::Mouse_Button::Left) {
        d.move(x, y);
        pass();
        d.press(b);
        pass();
        d.release(b);
        pass();
    }
    // Drags from (x0, y0) to (x1, y1) with a frame at the midpoint, so the band is seen growing.
    // For the band from (10, 10) to (141, 70) that stop is (75, 40). The last frame handles the
    // release, after which selected() can be read.
    void box(int x0, int y0, int x1, int y1) {
        d.move(x0, y0);
        pass();
        d.press();
        pass();
        d.move((x0 + x1) / 2, (y0 + y1) / 2);
        pass();
        d.move(x1, y1);
        pass();
        d.release();
        pass();
    }

    // GoogleTest builds a new fixture for each test, so tests do not share this state, while the
    // cases inside one test do.
    std::unique_ptr<qui_selection::Selection<K>> sel = std::make_unique<qui_selection::Selection<K>>();
};

using Key_Types = ::testing::Types<uint64_t, Ref>;
TYPED_TEST_SUITE(Multi_Selection, Key_Types);

// Members are reached through `this->` because the base class depends on the type parameter and
// its names are not looked up otherwise.
TYPED_TEST(Multi_Selection, ClickRules) {
    struct Case {
        std::set<int> before;
        std::vector<Key> modifiers;
        int item;
        qui::Mouse_Button button;
        std::set<int> after;
    };
    // A plain click on an unselected item selects it alone, Ctrl toggles the item, and Shift
    // selects it alone even with Ctrl held. The right button keeps a selection that already
    // contains the item.
    const Case cases[] = {
        {{}, {}, 1, qui::Mouse_Button::Left, {1}},
        {{0, 2}, {}, 1, qui::Mouse_Button::Left, {1}},
        {{0, 1, 2}, {}, 1, qui::Mouse_Button::Left, {0, 1, 2}},  // kept, so that all can be dragged
        {{0, 1}, {Key::Left_Ctrl}, 1, qui::Mouse_Button::Left, {0}},
        {{0}, {Key::Left_Ctrl}, 2, qui::Mouse_Button::Left, {0, 2}},
        {{0, 1}, {Key::Left_Shift}, 2, qui::Mouse_Button::Left, {2}},
        {{0, 1}, {Key::Left_Ctrl, Key::Left_Shift}, 2, qui::Mouse_Button::Left, {2}},
        {{0, 1}, {}, 3, qui::Mouse_Button::Right, {3}},
        {{0, 1}, {}, 1, qui::Mouse_Button::Right, {0, 1}},
    };
    for (const Case& c : cases) {
        this->set_selected(c.before);
        for (Key k : c.modifiers) this->d.key_down(k);
        const Rect r = item_rect(c.item);
        this->click(r.x + 5, r.y + 5, c.button);
        // The modifiers come up after the release frame, so they are held for the whole click; the
        // extra pass handles the key-ups before the next case begins.
        for (Key k : c.modifiers) this->d.key_up(k);
        this->pass();
        EXPECT_EQ(this->selected(), c.after) << "item " << c.item << " with " << c.modifiers.size() << " modifiers";
    }
}

TYPED_TEST(Multi_Selection, Boxes) {
    struct Case {
        std::set<int> before;
        bool ctrl;
        Rect band;  // from (x, y) to (x + w, y + h); may run backwards
        std::set<int> after;
    };
    // The squares span x 20..60, 80..120, 140..180 and 200..240, all at y 20..60. Partial overlap
    // is enough: the first band ends at x 141, one pixel into item 2. The backward one covers x
    // 110..190 and so misses item 3.
    const Case cases[] = {
        {{0}, false, {10, 10, 131, 60}, {0, 1, 2}},
        {{0}, false, {10, 10, 130, 60}, {0, 1}},        // ends on item 2's left edge: touching is not inside
        {{3}, false, {190, 80, -80, -70}, {1, 2}},     // dragged up and to the left
                {{0, 1}, true, {90, 10, 80, 60}, {0, 2}},      // Ctrl inverts inside and keeps what is outside
        {{0, 1}, false, {10, 65, 300, 20}, {}},        // a box over nothing replaces the selection
    };
    for (const Case& c : cases) {
        this->set_selected(c.before);
        // Ctrl stays down until after the release frame. With {0, 1} selected and a band over
        // items 1 and 2, item 1 goes out, item 2 comes in and item 0 stays.
        if (c.ctrl) this->d.key_down(Key::Left_Ctrl);
        this->box(c.band.x, c.band.y, c.band.x + c.band.w, c.band.y + c.band.h);
        if (c.ctrl) this->d.key_up(Key::Left_Ctrl);
        this->pass();
        EXPECT_EQ(this->selected(), c.after) << "band at " << c.band.x << "," << c.band.y;
        EXPECT_FALSE(this->sel->box_active);
    }
    // Shift on empty space starts no band: nothing changes.
    this->set_selected({0, 1});
    this->d.key_down(Key::Left_Shift);
    // This drag crosses all four items, so a band that did start would change {0, 1}.
    this->box(10, 10, 300, 70);
    this->d.key_up(Key::Left_Shift);
    EXPECT_EQ(this->selected(), (std::set<int>{0, 1}));
}

TYPED_TEST(Multi_Selection, ItemsNotDrawnDropOutAndSelectAll) {
    this->set_selected({0, 1, 2});
    // Item 1 is not reported in this pass, so it leaves the selection; item 3 is drawn but was
    // never selected and stays out.
    this->pass({0, 2, 3});
    EXPECT_EQ(this->selected(), (std::set<int>{0, 2}));
    this->pass();
    EXPECT_EQ(this->selected(), (std::set<int>{0, 2})) << "a dropped item does not come back";
    // Items 0 and 2 are still selected here, so an empty span has to clear them rather than add
    // nothing.
    qui_selection::select_all(*this->sel, std::span<const TypeParam>());
    EXPECT_TRUE(qui_selection::get_selected_items(*this->sel).empty());
}

TYPED_TEST(Multi_Selection, PressedThenDragging) {
    const Rect r = item_rect(1);
    this->d.move(r.x + 5, r.y + 5);
    this->pass();
    this->d.press();
    this->pass();
    EXPECT_TRUE(this->sel->pressed);
    EXPECT_FALSE(this->sel->dragging) << "inside the drag protection";
    // Twenty pixels to the right is (105, 25), still inside item 1: the distance moved starts the
    // drag, not leaving the item.
    this->d.move(r.x + 25, r.y + 5);
    this->pass();
    EXPECT_TRUE(this->sel->dragging);
    this->d.release();
    this->pass();
    EXPECT_FALSE(this->sel->pressed);
    EXPECT_FALSE(this->sel->dragging);
}

// Drives the band by itself, without a selection behind it, through the two values the caller
// owns.
class Rubber_Band : public qui_test::Widget_Test {
protected:
    void step(bool with_item = false) {
        frame([&](qui::Context& ctx) {
            if (with_item) qui::update_widget(ctx, qui::get_id_string(ctx, "item"), {100, 100, 50, 50}, 0);
            qui::selection(ctx, &band->rect, &band->selecting);
        });
    }
    // The caller keeps this state between frames and passes pointers to it; holding it on the heap
    // keeps those addresses fixed for the whole test.
    struct Band {
        Rect rect;
        bool selecting = false;
    };
    std::unique_ptr<Band> band = std::make_unique<Band>();
};

TEST_F(Rubber_Band, StartsOnlyOnEmptySpaceWithoutShiftOrAlt) {
    struct Case {
        std::vector<Key> held;
        int x, y;  // the press; the item covers (100..150, 100..150)
        bool starts;
    };
    const Case cases[] = {{{}, 20, 20, true},
                          {{Key::Left_Ctrl}, 20, 20, true},
                          {{Key::Left_Shift}, 20, 20, false},
                          {{Key::Left_Alt}, 20, 20, false},
                          {{}, 120, 120, false}};
    for (const Case& c : cases) {
        for (Key k : c.held) d.key_down(k);
        d.move(c.x, c.y);
        step(true);
        d.press();
        step(true);
        // The band is on in the very frame of the press, before any movement.
        EXPECT_EQ(band->selecting, c.starts) << c.x << " with " << c.held.size() << " modifiers";
        d.release();
        for (Key k : c.held) d.key_up(k);
        step(true);
        EXPECT_FALSE(band->selecting);
    }
}

TEST_F(Rubber_Band, RectangleFadeAndRightButton) {
    d.move(200, 200);
    step();
    d.press();
    step();
    d.move(150, 120);
    step();
    EXPECT_TRUE(band->selecting);
    // Dragging from (200, 200) up and left to (150, 120) still gives a positive size: the corner
    // is the smaller x and y, with width 50 and height 80.
    EXPECT_EQ(band->rect, (Rect{150, 120, 50, 80}));
    const auto border = d.ui().style.color(qui::Color_Id::Selection_Border);
    EXPECT_FALSE(of_kind(prims(), Prim_Kind::Dashed_Line).empty());

    d.release();
    d.advance(0.1);
    step();
    EXPECT_FALSE(band->selecting);
    const auto dashes = of_kind(prims(), Prim_Kind::Dashed_Line);
    ASSERT_FALSE(dashes.empty()) << "still fading";
    // 0.1 s of a 0.2 s fade leaves half the border's alpha; the tolerance of 1 absorbs rounding to
    // a whole colour value.
    EXPECT_NEAR(dashes[0].color.a, border.a * 0.5, 1.0) << "half way through the fade";
    d.advance(0.15);
    step();
    EXPECT_TRUE(of_kind(prims(), Prim_Kind::Dashed_Line).empty()) << "gone after 0.2 s";

    // The right button during a drag ends the band.
    d.press();
    step();
    // The mouse has not moved since the last drag, so this band starts at (150, 120).
    d.move(260, 260);
    step();
    EXPECT_TRUE(band->selecting);
    // The left button is still down, so the right press alone has to end the band.
    d.press(qui::Mouse_Button::Right);
    step();
    EXPECT_FALSE(band->selecting);
}

class Reorderable_List : public qui_test::Widget_Test {
protected:
    // One frame of the list of five rows; records their rectangles.
    qui_reorderable::Result step() {
        qui_reorderable::Result result;
        frame([&](qui::Context& ctx) {
            qui_reorderable::begin(ctx, "rows", qui_test::remaining_body(ctx));
            rects.clear();
            for (int v : rows) {
                qui::button(ctx, std::to_string(v));
                // Taken straight after the button, while last_rect is still that row's rectangle.
                rects.push_back(ctx.last_rect);
                qui_reorderable::update_item(ctx);
            }
            // Reorders `rows` in place after the buttons were drawn, so in the frame of a drop
            // `rects` still describes the old order.
            result = qui_reorderable::end_and_move(ctx, std::span<int>(rows));
        });
        return result;
    }
    // Recognises the drop line by its colour alone, so any other rectangle in the accent colour
    // would count as one too.
    bool line_drawn() {
        for (const auto& p : of_kind(prims(), Prim_Kind::Rect))
            if (p.color == d.ui().style.color(qui::Color_Id::Accent)) return true;
        return false;
    }

    std::vector<int> rows{0, 1, 2, 3, 4};
    std::vector<Rect> rects;
};

TEST_F(Reorderable_List, DragsReportAndMove) {
    struct Case {
        int row;          // pressed row; 5 presses below the rows
        int over_row;     // row whose upper quarter the mouse is released over; 5 below the rows
        int x;            // release x
        bool moved;
        // `to` is a slot in the old order, counted before the row is taken out: from 1 to 4 puts
        // the row in front of row 4, at index 3, and slot 5 is the end. Both are 0 when nothing
        // moved.
        int64_t from, to;
        std::vector<int> after;
    };
    const Case cases[] = {
        {2, 0, 50, true, 2, 0, {2, 0, 1, 3, 4}},
        {0, 5, 50, true, 0, 5, {1, 2, 3, 4, 0}},
        {1, 1, 50, false, 0, 0, {0, 1, 2, 3, 4}},   // its own place
        {1, 2, 50, false, 0, 0, {0, 1, 2, 3, 4}},   // the slot right below itself
        {1, 4, 900, true, 1, 4, {0, 2, 3, 1, 4}},   // outside the list sideways: only y counts
        {5, 0, 50, false, 0, 0, {0, 1, 2, 3, 4}},   // a press below the rows
    };
    for (const Case& c : cases) {
        rows = {0, 1, 2, 3, 4};
        step();
        const Rect last = rects.back();
        auto point = [&](int row) {
            if (row < 5) return std::array<int, 2>{rects[size_t(row)].x + 10, rects[size_t(row)].y + 3};
            return std::array<int, 2>{last.x + 10, last.y + last.h + 30};
        };
        // Both points are fixed before the drag starts, because each step() refills `rects`.
        const auto from = point(c.row), to = point(c.over_row);
        d.move(from[0], from[1]);
        step();
        d.press();
        step();
        d.move(c.x, to[1]);
        step();
        // Checked while the button is still down: the line appears just for drops that would
        // change the order.
        EXPECT_EQ(line_drawn(), c.moved) << "row " << c.row << " over " << c.over_row;
        d.release();
        const qui_reorderable::Result r = step();
        EXPECT_EQ(r.moved, c.moved) << "row " << c.row << " over " << c.over_row;
        EXPECT_EQ(r.from, c.from);
        EXPECT_EQ(r.to, c.to);
        EXPECT_EQ(rows, c.after) << "row " << c.row << " over " << c.over_row;
        EXPECT_FALSE(step().moved) << "reported once";
    }
}

}  // namespace selection_test
}  // namespace
