// Each key of a frame goes to one owner, the innermost that wants it (an
// edit in progress, an open popup, the window under the pointer, the key
// bindings), over the headless frame driver: one Escape does one thing,
// the program's commands act past an edit and commit it, Tab moves the
// focus one field and never to one that is not drawn.

#include "qui/interaction.hpp"
#include "qui/key_routing.hpp"
#include "qui/layout.hpp"
#include "qui/shortcuts.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/textbox.hpp"
#include "widget_fixture.hpp"

#include <array>
#include <map>
#include <string>

namespace {
namespace key_routing_test {

using namespace qui::widget_result;
using namespace qui::window_flags;
using qui::Key;
using qui::Rect;

// "Details" (a value being edited, say) and "Prefs" beside it, both with a
// close button and a number box; a menu over Prefs while `menu` is set.
// Escape, Ctrl+S and H are bound to commands, counted as the frame's
// handlers consume them.
class Key_Routing : public qui_test::Widget_Test {
protected:
    Key_Routing() {
        qui::add_shortcut(d.ui(), "escape", "escape-command");
        qui::add_shortcut(d.ui(), "ctrl+s", "save");
        qui::add_shortcut(d.ui(), "h", "create-note");
    }

    void frame() {
        d.frame([&](qui::Context& ctx) {
            const auto one_box = [&](std::string_view title, Rect r, double& v, Rect& cell) {
                if (!qui::begin_window(ctx, title, {r.x, r.y}, {r.w, r.h}, NO_MOVE)) return false;
                qui::layout(ctx, {qui::Unit(-120)}, {qui::Unit(-24)}, true);
                qui::number_box_f64(ctx, "#value", v, "s", 0, 600, "%.0f");
                cell = ctx.last_rect;
                qui::end_window(ctx);
                return true;
            };
            details_open = one_box("Details", {20, 100, 220, 200}, radius, radius_box);
            prefs_open = one_box("Prefs", {300, 100, 300, 200}, interval, interval_box);
            if (menu) {
                if (opening) qui::open_popup(ctx, "##menu")->rect = {500, 110, 80, 40};
                opening = false;
                menu = qui::begin_window(ctx, "##menu", {500, 110}, {80, 40}, qui::menu_window_flags);
                if (menu) qui::end_window(ctx);
            }
            for (const char* command : {"escape-command", "save", "create-note"})
                while (qui::performed_shortcut(ctx, command)) ++performed[command];
        });
    }
    void click_on(Rect r) {
        d.move(r.x + r.w / 2, r.y + r.h / 2);
        frame();
        d.press();
        frame();
        d.release();
        frame();
        frame();
    }
    double radius = 2.5, interval = 60;
    Rect radius_box{}, interval_box{};
    bool details_open = false, prefs_open = false, menu = false, opening = false;
    std::map<std::string, int> performed;
};

// The innermost takes Escape alone: an edit in progress (ended with the
// value it had, wherever the pointer is), then an open menu, then the window
// under the pointer; the binding of Escape acts only where none of them is.
TEST_F(Key_Routing, OneEscapeDoesOneThing) {
    struct Case {
        const char* what;
        bool edit_radius, open_menu;
        std::array<int32_t, 2> pointer;
        bool prefs_open, menu_open;
        int command;
    };
    const Case cases[] = {
        {"an edit of Details, the pointer over Prefs", true, false, {450, 250}, true, false, 0},
        {"an edit of Details under a menu over Prefs", true, true, {450, 250}, true, true, 0},
        {"a menu over Prefs", false, true, {450, 250}, true, false, 0},
        {"nothing nearer than Prefs", false, false, {450, 250}, false, false, 0},
        {"the pointer over no window", false, false, {700, 500}, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        d.ui().window_state.clear();
        d.ui().active_id = 0;
        radius = 2.5;
        performed.clear();
        menu = false;
        frame();
        frame();
        if (c.edit_radius) {
            click_on(radius_box);
            ASSERT_NE(d.ui().text_edit_state.id, 0u) << "the radius is edited";
            d.type(U"3");
            frame();
        }
        menu = opening = c.open_menu;
        d.move(c.pointer[0], c.pointer[1]);
        frame();
        frame();
        d.tap(Key::Escape);
        frame();
        frame();
        EXPECT_EQ(radius, 2.5) << "Escape ends the edit with the value it had";
        EXPECT_EQ(d.ui().text_edit_state.id, 0u);
        EXPECT_EQ(prefs_open, c.prefs_open);
        EXPECT_EQ(menu, c.menu_open);
        EXPECT_TRUE(details_open);
        EXPECT_EQ(performed["escape-command"], c.command);
    }
}

// While a field has the keyboard the program's commands still act, and the
// edit ends committed first: digits typed and Ctrl+S within one slow frame
// are the value and a save. What the field types or edits with stays its
// own (H types "h"; an unbound chord ends nothing).
TEST_F(Key_Routing, ACommandActsPastAnEditAndCommitsIt) {
    frame();
    frame();
    click_on(interval_box);
    ASSERT_NE(d.ui().text_edit_state.id, 0u);
    d.type(U"45");
    d.key_down(Key::Left_Ctrl);
    d.tap(Key::K);  // bound to nothing
    d.key_up(Key::Left_Ctrl);
    frame();
    EXPECT_NE(d.ui().text_edit_state.id, 0u) << "an unbound chord leaves the edit alone";
    EXPECT_EQ(interval, 60);
    d.key_down(Key::Left_Ctrl);
    d.tap(Key::S);
    d.key_up(Key::Left_Ctrl);
    frame();
    frame();
    EXPECT_EQ(interval, 45) << "committed in the frame of the save";
    EXPECT_EQ(performed["save"], 1);
    EXPECT_EQ(d.ui().text_edit_state.id, 0u);
    EXPECT_EQ(d.ui().active_id, 0u);

    click_on(interval_box);
    d.key_down(Key::Left_Ctrl);
    d.tap(Key::A);
    d.key_up(Key::Left_Ctrl);
    d.tap(Key::H);
    d.type(U"h");
    frame();
    frame();
    EXPECT_EQ(performed["create-note"], 0) << "H typed into the field";
    EXPECT_EQ(d.ui().text_edit_state.text, "h");
    d.tap(Key::Return);
    frame();
    frame();
    EXPECT_EQ(interval, 45) << "\"h\" is no number: refused, the value kept";
}

// The window's close (the platform's quit) ends an edit committed too.
TEST_F(Key_Routing, AnEditEndsCommittedWhenTheProgramsWindowCloses) {
    frame();
    frame();
    click_on(interval_box);
    d.type(U"45");
    frame();
    qui::end_edit(d.ui());
    frame();
    EXPECT_EQ(interval, 45);
    EXPECT_EQ(d.ui().active_id, 0u);
}

// Tab moves the focus to the next field drawn and Shift+Tab to the one
// before, once per stroke (the field it lands on does not pass it on in the
// same frame); a field nothing of which is drawn is no stop, and one below
// the view is scrolled into it whole.
TEST(Tab_Focus, MovesOneFieldAtATimeOverTheFieldsDrawn) {
    qui_test::Frame_Driver d;
    qui_renderer::load_style_fonts(d.ui().renderer, d.ui().style);
    qui::Panel panel;
    std::array<double, 5> values{1, 2, 3, 4, 5};
    std::array<uint64_t, 5> ids{};
    std::array<Rect, 5> cells{};
    const auto frame = [&] {
        d.frame([&](qui::Context& ctx) {
            qui::push_layout(ctx, {0, 0, 800, 600});
            qui::begin_panel_raw(ctx, panel, 7, {0, 0, 300, 150}, 0);
            qui::layout(ctx, {qui::Unit(0)}, {qui::Unit(40)}, true);
            for (size_t i = 0; i < values.size(); ++i) {
                const std::string label = "#v" + std::to_string(i);
                ids[i] = qui::get_id_string(ctx, label);
                // The third field's cell is squeezed to nothing: not drawn.
                if (i == 2) qui::layout_push_next(ctx, {qui::layout_peek(ctx).x, qui::layout_peek(ctx).y, 0, 0});
                qui::number_box_f64(ctx, label, values[i], {}, 0, 100, "%.0f");
                cells[i] = ctx.last_rect;
            }
            qui::end_panel(ctx, 0);
            qui::pop_layout(ctx);
        });
    };
    const auto focused = [&]() -> int {
        for (size_t i = 0; i < ids.size(); ++i)
            if (d.ui().active_id == ids[i] && d.ui().text_edit_state.id == ids[i]) return int(i);
        return -1;
    };
    frame();
    frame();
    d.move(cells[0].x + 10, cells[0].y + 10);
    frame();
    d.click();
    frame();
    frame();
    ASSERT_EQ(focused(), 0);
    const auto tab = [&](bool back) {
        if (back) d.key_down(Key::Left_Shift);
        d.tap(Key::Tab);
        if (back) d.key_up(Key::Left_Shift);
        for (int i = 0; i < 20; ++i) frame();  // the focus lands, the scroll glides
        return focused();
    };
    EXPECT_EQ(tab(false), 1);
    EXPECT_EQ(tab(false), 3) << "the field not drawn is passed over";
    const Rect view{0, 0, 300, 150};
    EXPECT_GE(cells[3].y, view.y);
    EXPECT_LE(cells[3].y + cells[3].h, view.y + view.h) << "scrolled into view whole";
    EXPECT_EQ(tab(false), 4);
    EXPECT_EQ(tab(false), 0) << "past the last field the first";
    EXPECT_EQ(tab(true), 4) << "before the first the last";
    EXPECT_EQ(tab(true), 3);
    EXPECT_EQ(tab(true), 1);
    EXPECT_EQ(values, (std::array<double, 5>{1, 2, 3, 4, 5})) << "moving the focus changes no value";
}

}  // namespace key_routing_test
}  // namespace
