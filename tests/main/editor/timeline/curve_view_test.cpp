// The curve-editor view and the key details: curves of the visible lanes,
// keys made on a curve, vertical drags, tangent handles, the value scale,
// vertical zoom and pan; the key menu's value and time editors, align and
// fit entries.

#include "keys_fixture.hpp"

#include "qui/interaction.hpp"
#include "qui/shortcuts.hpp"

#include <optional>
#include <string>

namespace timeline_keys_test {
namespace {
namespace curve_view_test {

using qui::Key;
using qui::Mouse_Button;

// A tooltip window drawn in the last frame, if any.
qui::Window* open_tooltip(qui::Context& ctx) {
    // A match must be open, sit at z 0xFFFFFF and have been updated in the current frame. The
    // frame check keeps a window that was drawn earlier and still has its entry in the table from
    // passing as a live tooltip, so a test has to run a frame after its input before it asks.
    for (auto& [id, w] : ctx.window_state)
        if (w && w->open && w->z_index == 0xFFFFFF && w->last_update_frame == ctx.current_frame) return w;
    return nullptr;
}

// Puts the shared key fixture into curve mode. Tests set keys up through key_at, make lanes
// visible with show(), run a frame, and then aim the mouse with time_x, value_y and key_centre.
// The curves share one area, so these tests pass row 0 to key_centre even for keys of the second
// lane shown.
class Curve_View : public Keys_Test {
protected:
    void SetUp() override {
        Keys_Test::SetUp();
        tc().curve_editor_mode = true;
        // Scroll 0 and zoom 1 are the base of the numbers the tests expect, such as the zoom of
        // 1.2 after one wheel step. A test that changes them reads the axis again through
        // axis_top() and axis_height().
        tc().scroll_y = 0;
        tc().zoom_y = 1;
    }
    void show(graph::Node* n, int64_t param, int64_t component = 0) {
        // Both steps are needed: the visible flag decides whether the lane's curve is drawn, and
        // the entry in rows is what the fixture hands to the area. A lane that is listed but
        // hidden would leave the editor empty.
        lane(n, param, component).visible = true;
        rows.push_back({n, param, component});
    }
};

// With no visible lane the area explains how to show curves.
TEST_F(Curve_View, NoVisibleLaneHintsAtTheEyeIcons) {
    frame();
    // 40 pixels left of the keys area lies outside the curve editor, so the hint must stay away
    // although no lane is visible yet.
    move_to({keys.x - 40, keys.y + 40});
    EXPECT_FALSE(open_tooltip(d.ui()));
    move_to({keys.x + 300, keys.y + 40});
    frame();
    EXPECT_TRUE(open_tooltip(d.ui())) << "over the empty curve editor";
    // The mouse stays where the hint was showing, so only the newly visible lane can be what
    // removes it.
    show(node, K_Level);
    frame();
    frame();
    EXPECT_FALSE(open_tooltip(d.ui())) << "a visible lane: no hint";
}

TEST_F(Curve_View, EmptyLaneDrawsItsValueAndShiftClickOnTheCurveMakesAKey) {
    node->level = 5;  // 0.5 of 0..10
    show(node, K_Level);
    frame();
    EXPECT_TRUE(lane(node, K_Level).keys.empty()) << "the flat line's key exists only while drawn";

    // Far from the curve (the value 0.5 sits at value_y(0.5)): nothing.
    d.key_down(Key::Left_Shift);
    // 40 pixels above the curve is too far to hit it, while the later click 10 pixels above does.
    // The reach for making a key therefore lies somewhere between the two distances.
    click_at({time_x(2), value_y(0.5) - 40});
    EXPECT_TRUE(lane(node, K_Level).keys.empty());
    // Near it: a key on the curve, at the mouse time.
    click_at({time_x(2), value_y(0.5) - 10});
    d.key_up(Key::Left_Shift);
    frame();
    ASSERT_EQ(lane(node, K_Level).keys.size(), 1u);
    const curve::Key& k = *lane(node, K_Level).keys[0];
    // One pixel is 1/140 s at 140 pixels per second, so the key may be off by the rounding of the
    // mouse position and no more.
    EXPECT_NEAR(k.position, 2, 1.0 / 140);
    EXPECT_DOUBLE_EQ(k.value, 0.5) << "the curve's value, not the mouse's";
    EXPECT_EQ(k.tangents[1].mode, curve::Tangent_Mode::Bezier);

    // A key on a flag is stepped.
    node->active = true;
    show(node, K_Active);
    frame();
    // A double click makes a key as Shift+click does, so no modifier is held here. The count stays
    // set on the driver and must go back to 1, or the clicks after it would count as double too.
    d.click_count = 2;
    // A flag that is on has the normalised value 1, the top of the axis. The click lands 3 pixels
    // below that line, within reach of the curve, and the key still gets exactly 1.
    click_at({time_x(1), value_y(1) + 3});
    d.click_count = 1;
    frame();
    ASSERT_EQ(lane(node, K_Active).keys.size(), 1u);
    EXPECT_EQ(lane(node, K_Active).keys[0]->tangents[1].mode, curve::Tangent_Mode::Constant);
    EXPECT_EQ(lane(node, K_Active).keys[0]->value, 1);
}

TEST_F(Curve_View, VerticalDragStopsAtTheTopAndKeepsDistances) {
    // The two keys belong to different parameters and start 0.3 apart in normalised value. The
    // drag has to move them as one group, whatever real ranges lie behind the values.
    curve::Key* a = key_at(node, K_Level, 0, 1, 0.8);
    curve::Key* b = key_at(node, K_Offset, 1, 2, 0.5);
    show(node, K_Level);
    show(node, K_Offset, 1);
    frame();
    click_at(key_centre(0, a));
    d.key_down(Key::Left_Ctrl);
    click_at(key_centre(0, b));
    // Ctrl is still down from adding b to the selection. Shift joins it before the press, and the
    // pair restricts the drag to the vertical.
    d.key_down(Key::Left_Shift);
    move_to(key_centre(0, b));
    d.press();
    frame();
    // The first 10 pixels only start the drag and do not count in the value. That is why b is
    // expected at 0.5 + 0.1 after the next move, with a tolerance of 1.5 pixels that 10 extra
    // pixels would exceed.
    move_by(0, -10);
    move_by(0, -axis_height() / 10);  // about 0.1 up
    EXPECT_NEAR(b->value, 0.6, 1.5 / axis_height());
    EXPECT_NEAR(a->value - b->value, 0.3, 1e-12);
    // This asks for a whole axis more, but a started at 0.8 and has only 0.2 left to the top. The
    // limit holds for the group: a ends at 1 and b at 0.5 + 0.2 = 0.7, not at 1 as well.
    move_by(0, -axis_height());
    d.release();
    frame();
    d.key_up(Key::Left_Shift);
    d.key_up(Key::Left_Ctrl);
    frame();
    EXPECT_DOUBLE_EQ(a->value, 1);
    EXPECT_NEAR(b->value, 0.7, 1e-12);
    EXPECT_EQ(a->position, 1) << "Ctrl+Shift: only vertically";
    EXPECT_EQ(b->position, 2);

    // Without modifiers the keys move both ways; down stops at 0.
    move_to(key_centre(0, b));
    d.press();
    frame();
    // Again the first move only starts the drag. The 70 pixels that follow are 0.5 s at 140 pixels
    // per second, which takes the keys from 1 and 2 to 1.5 and 2.5.
    move_by(10, 10);
    // Twice the axis height is far more than b can fall. b stops at 0 after 0.7, and a follows by
    // the same amount from 1 to 0.3.
    move_by(70, 2 * axis_height());
    d.release();
    frame();
    EXPECT_NEAR(b->value, 0, 1e-12);
    EXPECT_NEAR(a->value, 0.3, 1e-12);
    EXPECT_NEAR(a->position, 1.5, 1e-9);
    EXPECT_NEAR(b->position, 2.5, 1e-9);
}

// A lone selected key shows the handles of the segments that are Bézier
// as the curve evaluates them: by the outgoing mode of each segment's left
// key. Dragging a shown handle reshapes its tangent.
TEST_F(Curve_View, TangentHandlesFollowTheOutgoingModeOfTheLeftKey) {
    using M = curve::Tangent_Mode;
    // The modes of the left and the middle key, the side of the middle key whose handle is tried
    // (0 left, 1 right, also the index into tangents), and whether that handle should be there.
    struct Case {
        const char* what;
        M left_in, left_out, mid_in, mid_out;
        int side;
        bool shown;
    };
    // In both cases without a handle the incoming modes are Bezier and the outgoing ones Linear.
    // An editor that went by the incoming mode would show a handle there and fail, so the pairs
    // tell the two rules apart.
    const Case cases[] = {
        {"left handle: previous key's outgoing Bezier", M::Linear, M::Bezier, M::Linear, M::Linear, 0, true},
        {"no left handle: previous key's outgoing Linear", M::Bezier, M::Linear, M::Bezier, M::Linear, 0, false},
        {"right handle: own outgoing Bezier", M::Linear, M::Linear, M::Linear, M::Bezier, 1, true},
        {"no right handle: own outgoing Linear", M::Linear, M::Linear, M::Bezier, M::Linear, 1, false},
    };
    show(node, K_Level);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lane is reused for each case. The selection is emptied along with the keys so that
        // no id from the previous case is left over and the click below makes the middle key the
        // only one selected.
        curve::clear_keys_array(lane(node, K_Level).keys);
        tc().selection.selected.clear();
        curve::Key* left = key_at(node, K_Level, 0, 1, 0.5);
        curve::Key* mid = key_at(node, K_Level, 0, 2, 0.5);
        // The third key gives the middle one a segment on its right, so both sides could have a
        // handle. All three values are 0.5, which keeps the curve flat.
        key_at(node, K_Level, 0, 3, 0.5);
        left->tangents[0].mode = c.left_in, left->tangents[1].mode = c.left_out;
        mid->tangents[0].mode = c.mid_in, mid->tangents[1].mode = c.mid_out;
        mid->handle_type = curve::Tangent_Handle_Type::Free;
        // Horizontal handles 0.4 s long end 56 pixels left and right of the key at its own height.
        // Starting with a delta_value of 0 makes any change by the drag easy to see.
        mid->tangents[0].delta_time = -0.4, mid->tangents[0].delta_value = 0;
        mid->tangents[1].delta_time = 0.4, mid->tangents[1].delta_value = 0;
        frame();
        click_at(key_centre(0, mid));
        const auto centre = key_centre(0, mid);
        const int32_t dx = c.side == 0 ? -56 : 56;  // 0.4 s at 140 pixels per second
        move_to({centre[0] + dx, centre[1]});
        d.press();
        frame();
        // A handle has no starting distance as a key drag has: all 20 pixels count, and
        // delta_value becomes exactly 20 / axis_height().
        move_by(0, -20);
        d.release();
        frame();
        const curve::Tangent& t = mid->tangents[size_t(c.side)];
        if (c.shown) {
            EXPECT_NEAR(t.delta_value, 20.0 / axis_height(), 1e-9);
        } else {
            // With no handle under the mouse the same press and move must leave the stored tangent
            // alone, although it still holds a length of 0.4 s.
            EXPECT_EQ(t.delta_value, 0);
        }
    }
}

TEST_F(Curve_View, ValueScaleDivisionsAndLabels) {
    struct Zoom {
        double zoom;
        int32_t divisions;
    };
    // The count grows in steps of 6, 12, 24, 48 and 120 and not in proportion to the zoom. 1.24
    // still gives 6 while 1.3 gives 12, and from 16 on it stays at 120 even for a zoom of 1e9.
    for (const Zoom z : {Zoom{1, 6}, Zoom{1.24, 6}, Zoom{1.3, 12}, Zoom{2, 24}, Zoom{5, 48}, Zoom{16, 120},
                         Zoom{40, 120}, Zoom{1e9, 120}})
        EXPECT_EQ(pyrelith::timeline_value_scale_divisions(z.zoom), z.divisions) << z.zoom;

    struct Label {
        int64_t param;
        double f;
        const char* text;
    };
    // f is the normalised axis position. The offset runs from -10 to 30, so 0.25 reads -10 + 0.25
    // * 40 = 0, with the trailing space kept when there is no unit. Positions above 1 read as the
    // upper bound, a flag turns true at 0.5, and the enumeration runs from West at the bottom to
    // North at the top.
    const Label labels[] = {
        {K_Level, 0.5, "5 m"},      {K_Level, 1, "10 m"},      {K_Level, 2, "10 m"},
        {K_Offset, 0.25, "0 "},     {K_Offset, 0, "-10 "},     {K_Offset, 1, "30 "},
        {K_Active, 0.5, "true"},    {K_Active, 0.49, "false"}, {K_Heading, 1, "North"},
        {K_Heading, 0.6, "East"},   {K_Heading, 0, "West"},
    };
    // One string serves every call, so the label function has to replace its content; text
    // appended to the previous label would fail from the second entry on.
    std::string out;
    for (const Label& l : labels) {
        pyrelith::timeline_value_scale_label(*node, l.param, l.f, out);
        EXPECT_EQ(out, l.text) << l.param << " at " << l.f;
    }
}

// The lone selected key's parameter labels the axis, and stays the label
// source while the selection holds more than one key.
TEST_F(Curve_View, AxisFollowsTheLoneSelectedKey) {
    curve::Key* a = key_at(node, K_Level, 0, 1, 0.5);
    curve::Key* b = key_at(node, K_Active, 0, 2, 1);
    show(node, K_Level);
    show(node, K_Active);
    frame();
    click_at(key_centre(0, b));
    // One selected key sets both the node and the parameter of the axis. Both are remembered in
    // the timeline context, which is how they can outlast the selection that set them.
    EXPECT_EQ(tc().curve_editor_axis_node, node);
    EXPECT_EQ(tc().curve_editor_axis_param, K_Active);
    d.key_down(Key::Left_Ctrl);
    click_at(key_centre(0, a));
    d.key_up(Key::Left_Ctrl);
    frame();
    EXPECT_EQ(tc().curve_editor_axis_param, K_Active) << "two selected: kept";
    click_at({time_x(4), keys.y + 3});  // empty space clears the selection
    click_at(key_centre(0, a));
    EXPECT_EQ(tc().curve_editor_axis_param, K_Level);
}

TEST_F(Curve_View, VerticalZoomKeepsTheValueUnderTheMouseAndPanMovesIt) {
    show(node, K_Level);
    frame();
    const int32_t my = keys.y + keys.h / 3;
    move_to({keys.x + 200, my});
    // Inverts the axis mapping, where value 1 is at axis_top() and 0 lies axis_height() below. The
    // same formula after the zoom must give the same value, within two pixels because the axis is
    // measured in whole pixels.
    const double before = 1 - double(my - axis_top()) / axis_height();
    wheel = {0, 80};
    frame();
    EXPECT_NEAR(tc().zoom_y, 1 + 80.0 / 400, 1e-12);
    EXPECT_NEAR(1 - double(my - axis_top()) / axis_height(), before, 2.0 / axis_height());
    EXPECT_GT(tc().pixels_per_second, 140) << "no modifier on the curve editor zooms time too";

    const double scroll = tc().scroll_y;
    const int32_t h = axis_height();
    d.press(Mouse_Button::Middle);
    frame();
    move_by(0, 25);
    d.release(Mouse_Button::Middle);
    frame();
    // scroll_y counts in axis heights and not in pixels, so dragging down by 25 pixels takes 25 /
    // h from it. The height is read after the zoom, since the zoom changes it.
    EXPECT_NEAR(tc().scroll_y, scroll - 25.0 / h, 1e-12);

    // Zooming far out never flips the axis or zeroes it.
    for (int i = 0; i < 5; ++i) {
        // By the formula checked above, this step would be a factor of 1 - 100000 / 400 = -249.
        // The zoom has to stay above 0 instead, and five rounds show that it does not run down to
        // 0 or spoil the scroll either.
        wheel = {0, -100000};
        frame();
        EXPECT_GT(tc().zoom_y, 0);
        EXPECT_TRUE(std::isfinite(tc().scroll_y));
    }
}

// A curve editor too low for a value range takes no input.
TEST_F(Curve_View, NoInputWithoutHeight) {
    node->level = 5;
    show(node, K_Level);
    // Leaves the area no more than height(), so less than one pixel remains for the value range;
    // the assertion below makes sure of it. Turning pixels into values would divide by that
    // height.
    area.h = height();
    frame();
    ASSERT_LT(axis_height(), 1);
    d.key_down(Key::Left_Shift);
    click_at({time_x(2), keys.y + keys.h / 2});
    d.key_up(Key::Left_Shift);
    // The wheel and the middle button get the same test as the click: each would change zoom_y or
    // scroll_y in an editor of normal height, and here both keep the 1 and 0 from SetUp.
    wheel = {0, 100};
    frame();
    d.press(Mouse_Button::Middle);
    frame();
    move_by(0, 20);
    d.release(Mouse_Button::Middle);
    frame();
    EXPECT_TRUE(lane(node, K_Level).keys.empty());
    EXPECT_EQ(tc().zoom_y, 1);
    EXPECT_EQ(tc().scroll_y, 0);
}

// ---------------------------------------------------------------- key details

class Key_Details : public Keys_Test {
protected:
    // Right-clicks the key; the open menu's id and window.
    std::pair<uint64_t, qui::Window*> open_menu(size_t row, const curve::Key* k) {
        // The returned id is the seed from which callers hash the ids of the menu's entries. If no
        // popup opened, the window is null, so callers assert on it before using it.
        click_at(key_centre(row, k), Mouse_Button::Right);
        frame();
        auto m = open_popup();
        EXPECT_TRUE(m);
        return m ? *m : std::pair<uint64_t, qui::Window*>{0, nullptr};
    }
    // Moves down the window's middle until `id` is hovered.
    std::optional<std::array<int32_t, 2>> find(const qui::Window& w, uint64_t id) {
        // Steps of 3 pixels are finer than a menu row, so no entry is skipped. The search really
        // moves the mouse and leaves it on the entry found, which opens a submenu when that entry
        // has one.
        for (int32_t y = w.rect.y + 2; y < w.rect.y + w.rect.h; y += 3) {
            move_to({w.rect.x + w.rect.w / 2, y});
            if (d.ui().hover_id == id) return d.ui().io.mouse_pos;
        }
        return std::nullopt;
    }
    void choose_at(std::array<int32_t, 2> p) {
        move_to(p);
        // Press and release get a frame each so that the widget sees them as two events. The last
        // frame lets the result of the click take effect before the test looks at it.
        d.press();
        frame();
        d.release();
        frame();
        frame();
    }
};

// Typing a value beyond the bounds widens them to hold it; the parameter
// keeps the value it had, exactly.
TEST_F(Key_Details, TypedValueWidensBoundsAndLeavesTheParameter) {
    node->level = 5;
    curve::Key* k = key_at(node, K_Level, 0, 1, 0.2);
    rows = {{node, K_Level, 0}};
    frame();
    // Taken before the menu opens, because the menu's place is checked against the key: 68 pixels
    // left of the key's middle, with its top at the key's lower edge.
    const qui::Rect key = key_rect(0, k);
    const auto [id, w] = open_menu(0, k);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->rect.x, key.x + key.w / 2 - 68);
    EXPECT_EQ(w->rect.y, key.y + key.h);
    // The first row is the value slider: a click types into it.
    const int32_t row_h = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
    choose_at({w->rect.x + 40, w->rect.y + row_h / 2});
    d.type(U"50");
    frame();
    d.tap(Key::Return);
    frame();
    frame();
    EXPECT_EQ(node->level, 5);
    // The upper bound grows from 10 to the typed 50, and in the range 0 to 50 the key's normalised
    // value becomes 1. The node's own level must still be 5 and not 5 scaled along with the range.
    EXPECT_EQ(graph::get_parameter_bounds(*node, K_Level).upper, 50);
    EXPECT_DOUBLE_EQ(k->value, 1);
    EXPECT_DOUBLE_EQ(pyrelith::key_value_to_parameter_value(*node, K_Level, k->value), 50);
}

TEST_F(Key_Details, AlignLeftAndRightOnTheSelectedKeys) {
    curve::Key* a = key_at(node, K_Level, 0, 1, 0.1);
    curve::Key* b = key_at(node, K_Level, 0, 2, 0.5);
    curve::Key* c = key_at(node, K_Offset, 0, 4, 0.9);
    rows = {{node, K_Level, 0}, {node, K_Offset, 0}};
    frame();
    struct Case {
        const char* entry;
        double expect;
    };
    for (const Case& cs : {Case{"Left", 1}, Case{"Right", 4}}) {
        SCOPED_TRACE(cs.entry);
        // The entry of the previous round has moved all three keys to one time, so they are spread
        // out again. Left must then give the earliest time, 1, and Right the latest, 4.
        a->position = 1, b->position = 2, c->position = 4;
        tc().selection.selected.clear();
        frame();
        click_at(key_centre(0, a));
        d.key_down(Key::Left_Ctrl);
        click_at(key_centre(0, b));
        click_at(key_centre(1, c));
        d.key_up(Key::Left_Ctrl);
        frame();
        // Right-clicking a key that is already selected keeps all three selected; otherwise Align
        // would not be offered.
        const auto [id, w] = open_menu(1, c);
        ASSERT_TRUE(w);
        // Ids are nested: the Align entry is hashed from the menu's id, the submenu's window has
        // the entry's own id, and its rows are hashed from that in turn.
        const uint64_t align = qui::hash_label("Align", id);
        const auto at = find(*w, align);
        ASSERT_TRUE(at) << "three selected keys offer Align";
        frame();  // the submenu opens, then sizes itself to its rows
        frame();
        qui::Window* sub = qui::get_window_by_id(d.ui(), align, qui::NO_CREATE);
        ASSERT_TRUE(sub && sub->open);
        EXPECT_FALSE(find(*sub, qui::hash_label("Top", align))) << "Top is for the curve editor";
        // find() moved over the submenu: it is still open.
        const auto entry = find(*sub, qui::hash_label(cs.entry, align));
        ASSERT_TRUE(entry);
        choose_at(*entry);
        EXPECT_EQ(a->position, cs.expect);
        EXPECT_EQ(b->position, cs.expect);
        EXPECT_EQ(c->position, cs.expect);
        EXPECT_DOUBLE_EQ(c->value, 0.9) << "values stay";
    }
}

TEST_F(Key_Details, CutCopyDeleteEntriesPostTheirCommands) {
    curve::Key* a = key_at(node, K_Level, 0, 1, 0.1);
    key_at(node, K_Level, 0, 2, 0.5);
    rows = {{node, K_Level, 0}};
    frame();
    click_at(key_centre(0, a));
    const auto [id, w] = open_menu(0, a);
    ASSERT_TRUE(w);
    const uint64_t del = qui::hash_label(qui::get_command_label(d.ui(), "delete"), id);
    // The entry is looked up by the label registered for the delete command, so the test keeps
    // working when that label's wording changes.
    const auto at = find(*w, del);
    ASSERT_TRUE(at);
    choose_at(*at);
    EXPECT_EQ(times(node, K_Level), (std::vector<double>{2})) << "the lanes area ran the posted delete";
}


// The topmost open popup: the menu opened last.
qui::Window* top_popup(qui::Context& ctx) {
    // Nested lists are popups too, so the highest z-index wins. Null when no popup is open.
    qui::Window* top = nullptr;
    for (auto& [id, w] : ctx.window_state)
        if (w && w->open && w->popup && (!top || w->z_index > top->z_index)) top = w;
    return top;
}


TEST_F(Key_Details, EnumAndFlagKeysEditThroughTheirOwnWidgets) {
    curve::Key* e = key_at(node, K_Heading, 0, 1, 1.0);  // North
    curve::Key* f = key_at(node, K_Active, 0, 2, 0.5);   // counts as true
    rows = {{node, K_Heading, 0}, {node, K_Active, 0}};
    frame();
    const int32_t row_h = d.ui().style.size(qui::Size_Id::Menu_Item_Height);

    auto [id, w] = open_menu(0, e);
    ASSERT_TRUE(w);
    choose_at({w->rect.x + 40, w->rect.y + row_h / 2});  // the dropdown
    frame();
    qui::Window* list = top_popup(d.ui());
    ASSERT_TRUE(list && list != w);
    // The third item, "South", chosen with a click within one frame once
    // the list under the pointer has the hover.
    move_to({list->rect.x + list->rect.w / 2, list->rect.y + 2 * row_h + row_h / 2});
    frame();
    d.click();
    frame();
    frame();
    // The entries share the range 0 to 1 in equal bands from the top, and choosing one stores the
    // middle of its band. For the third of four that is 1 - 2.5 / 4 = 0.375, which reads back as
    // index 2.
    EXPECT_DOUBLE_EQ(e->value, 0.375);
    EXPECT_EQ(pyrelith::key_value_to_parameter_value(*node, K_Heading, e->value), 2);

    click_at({time_x(5), row_rect(1).y + 3});  // closes the menu
    frame();
    auto [fid, fw] = open_menu(1, f);
    ASSERT_TRUE(fw);
    choose_at({fw->rect.x + fw->rect.w / 2, fw->rect.y + row_h / 2});  // the check box, ticked at 0.5
    EXPECT_EQ(f->value, 0.0);
}

TEST_F(Key_Details, TooltipFrameRowNeedsTheSoleSimulation) {
    // Disables the simulations the graph already has, so that the test starts with none enabled.
    // Other nodes keep their state.
    for (graph::Node* n : graph().nodes) n->disabled = n->disabled || n->info->label == "Simulation";
    curve::Key* k = key_at(node, K_Level, 0, 1.5, 0.5);
    rows = {{node, K_Level, 0}};
    frame();
    auto tooltip_height = [&]() -> int32_t {
        // Leaving the key first ends the previous hover, so every measurement waits out the delay
        // anew and gets a tooltip built for the current graph. Returns -1 when none appears.
        move_to({keys.x + 700, area.y + area.h - 4});
        move_to(key_centre(0, k));
        d.advance(1.0);
        frame();
        frame();
        qui::Window* t = open_tooltip(d.ui());
        return t ? t->rect.h : -1;
    };
    ASSERT_EQ(pyrelith::single_enabled_simulation(graph()), nullptr);
    const int32_t none = tooltip_height();
    ASSERT_GT(none, 0) << "shown after the hover delay";
    add("Node_Simulation")->on = true;
    ASSERT_NE(pyrelith::single_enabled_simulation(graph()), nullptr);
    const int32_t one = tooltip_height();
    add("Node_Simulation")->on = true;
    const int32_t two = tooltip_height();
    EXPECT_GT(one, none) << "a Frame row";
    EXPECT_EQ(two, none) << "two simulations: no frame rate";
}

TEST_F(Key_Details, TooltipFollowsALoneDraggedKeyAtOnce) {
    curve::Key* a = key_at(node, K_Level, 0, 1, 0.5);
    curve::Key* b = key_at(node, K_Level, 0, 3, 0.5);
    rows = {{node, K_Level, 0}};
    frame();
    move_to(key_centre(0, a));
    d.press();
    frame();
    // The first move starts the drag and the second one moves the key. The clock is not advanced
    // in between, so a tooltip seen now cannot come from the hover delay.
    move_by(10, 0);
    move_by(14, 0);
    EXPECT_TRUE(open_tooltip(d.ui())) << "one key dragged: shown at once";
    d.release();
    frame();
    d.key_down(Key::Left_Ctrl);
    // The dragged key a is still selected, and Ctrl+click adds b. The same moves then drag two
    // keys, which gives the tooltip no single key to follow.
    click_at(key_centre(0, b));
    d.key_up(Key::Left_Ctrl);
    move_to(key_centre(0, b));
    d.press();
    frame();
    move_by(10, 0);
    move_by(14, 0);
    EXPECT_FALSE(open_tooltip(d.ui())) << "two selected: only after the delay";
    d.release();
    frame();
}
}  // namespace curve_view_test
}  // namespace
}  // namespace timeline_keys_test
