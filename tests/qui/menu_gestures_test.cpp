// Every kind of menu under gestures that reach one slow frame whole, through
// the toolkit's input queue as the SDL layer feeds it: a move onto an entry
// with its press and release, and a press on an opener dragged onto an entry
// and released. The scene is laid out as the editor's: a strip of openers
// (a menu title whose menu holds a submenu, a dropdown, a row of tabs with a
// "..." overflow menu) over a canvas that is drawn after every menu and
// opens a context menu on a right click. Escape closes each kind.

#include "qui/interaction.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/sections.hpp"
#include "widget_fixture.hpp"

namespace {
namespace menu_gestures_test {

using namespace qui::widget_result;
using qui::Rect;

const std::vector<std::string_view> qualities = {"Fast", "Balanced", "Accurate"};
const std::vector<std::string_view> tabs = {"Scene", "Render", "Export", "Timeline"};

// What each entry answered, by name, over the frames of a gesture.
struct Answers {
    std::map<std::string, qui::Widget_Result> entries;
    int64_t quality = 0;
    int64_t tab = -1;
    qui::Widget_Result any(std::string_view name) const {
        const auto it = entries.find(std::string(name));
        return it == entries.end() ? 0 : it->second;
    }
};

class Menu_Gestures : public qui_test::Widget_Test {
protected:
    Menu_Gestures() {
        d.through_queue = true;
        d.ui().test_state = &record;
    }
    ~Menu_Gestures() override { d.ui().test_state = nullptr; }

    void entry(qui::Context& ctx, std::string_view name) { answers.entries[std::string(name)] |= qui::menu_item(ctx, name); }

    void body(qui::Context& ctx) {
        // The strip: a menu title, a dropdown and tabs too many for their cell.
        qui::layout_push_next(ctx, {10, 8, 50, 24});
        if (qui::dropdown_button(ctx, "Edit", {}, false) & SUBMITTED) qui::toggle_dropdown_menu(ctx, "Edit");
        if (qui::dropdown_menu(ctx, "Edit")) {
            const qui::Unit widths[] = {qui::Unit(-120)};
            qui::layout(ctx, widths, {});
            entry(ctx, "Undo");
            if (qui::submenu(ctx, "Recent")) {
                entry(ctx, "smoke.pyrel");
                entry(ctx, "fire.pyrel");
                qui::end_menu(ctx);
            }
            entry(ctx, "Quit");
            qui::end_menu(ctx);
        }
        qui::layout_push_next(ctx, {80, 8, 90, 24});
        if (qui::dropdown(ctx, "#quality", answers.quality, qualities) & SUBMITTED) answers.entries["#quality"] |= SUBMITTED;
        qui::push_layout(ctx, {200, 8, 110, 24});
        const auto [tab_result, tab] = qui::section_tab_group(ctx, "#tabs", tabs);
        if (tab_result & CHANGED) answers.tab = tab;
        qui::pop_layout(ctx);
        // The canvas's context menu, drawn before the canvas itself.
        if (qui::begin_window(ctx, "#canvas_menu", {0, 0}, {0, 0}, qui::menu_window_flags)) {
            const qui::Unit widths[] = {qui::Unit(-120)};
            const qui::Unit heights[] = {qui::Unit(qui::Size_Id::Menu_Item_Height)};
            qui::layout(ctx, widths, heights, true);
            entry(ctx, "Add Note");
            entry(ctx, "Paste");
            qui::end_window(ctx);
        }
        const uint64_t id = qui::get_id_string(ctx, "#canvas");
        canvas_id = id;
        if (qui::update_widget(ctx, id, canvas, 0) & RIGHT_CLICK) qui::open_popup(ctx, "#canvas_menu");
    }
    void step() {
        frame([&](qui::Context& ctx) { body(ctx); });
    }
    // Frames until the queue has been taken, and one more.
    void settle() {
        do step();
        while (qui::input_pending(d.ui().io));
        step();
    }

    // The widget of that name drawn in the last frame.
    std::optional<Rect> drawn(std::string_view name) const {
        for (const qui::Test_State::Widget& w : record.widgets)
            if (const auto it = record.labels.find(w.id); it != record.labels.end() && it->second == name)
                return w.rect;
        return std::nullopt;
    }
    static std::array<int32_t, 2> centre(Rect r) { return {r.x + r.w / 2, r.y + r.h / 2}; }
    // A click a frame apart from its move, as a slow hand makes it.
    void slow_click(std::array<int32_t, 2> p, qui::Mouse_Button b = qui::Mouse_Button::Left) {
        d.move(p[0], p[1]);
        settle();
        d.click(b);
        settle();
    }
    void rest_at(std::array<int32_t, 2> p) {
        d.move(p[0], p[1]);
        settle();
    }

    // Opens the menu holding `entry` the way a user gets there; the pointer
    // then rests on the canvas, which holds the hover, outside the menu.
    void open_for(std::string_view entry_name) {
        // Whatever an earlier case left open goes first.
        for (auto& [id, w] : d.ui().window_state)
            if (w->popup) w->open = false;
        settle();
        const std::string e(entry_name);
        if (e == "smoke.pyrel") {
            slow_click(centre(*drawn("Edit")));
            const Rect recent = *drawn("Recent");
            rest_at(centre(recent));
            for (int i = 0; i < 10 && !drawn("smoke.pyrel"); ++i) step();
            ASSERT_TRUE(drawn("smoke.pyrel")) << "hovering its entry opens the submenu";
            // Past the menu's right edge below the submenu: heading into it.
            rest_at({recent.x + recent.w + 8, 330});
        } else {
            if (e == "Undo" || e == "Quit")
                slow_click(centre(*drawn("Edit")));
            else if (e == "Accurate" || e == "Balanced")
                slow_click(centre(*drawn(qualities[size_t(answers.quality)])));
            else if (e == "Timeline" || e == "Export")
                slow_click(centre(*drawn("...")));
            else
                slow_click({300, 200}, qui::Mouse_Button::Right);
            // Off every widget, then onto the canvas, which takes the hover
            // afresh with the menu drawn before it.
            rest_at({390, 20});
            rest_at({380, 380});
        }
        ASSERT_TRUE(drawn(entry_name)) << entry_name << " is not shown";
        ASSERT_EQ(d.ui().hover_id, canvas_id) << "the canvas holds the hover before the gesture";
    }
    bool chosen(std::string_view entry_name) const {
        if (entry_name == "Accurate") return answers.quality == 2;
        if (entry_name == "Balanced") return answers.quality == 1;
        if (entry_name == "Timeline") return answers.tab == 3;
        if (entry_name == "Export") return answers.tab == 2;
        return (answers.any(entry_name) & SUBMITTED) != 0;
    }
    bool any_menu_shown() const {
        for (const qui::Test_State::Window& w : record.windows)
            if (w.popup) return true;
        return false;
    }

    qui::Test_State record;
    Answers answers;
    const Rect canvas{0, 40, 400, 360};
    uint64_t canvas_id = 0;
};

const char* const every_entry[] = {"Undo", "smoke.pyrel", "Accurate", "Timeline", "Paste"};

// The move onto the entry, the press and the release reach one frame: the
// entry is chosen and its menu closes, though the canvas drawn after the
// menu held the hover and the pointer came from another window.
TEST_F(Menu_Gestures, AMoveOntoAnEntryAndAClickInOneFrameChooseIt) {
    step();
    step();
    for (const char* name : every_entry) {
        SCOPED_TRACE(name);
        answers.entries.clear();
        open_for(name);
        if (HasFatalFailure()) return;
        const std::array<int32_t, 2> p = centre(*drawn(name));
        d.move(p[0], p[1]);
        d.click();
        settle();
        EXPECT_TRUE(chosen(name));
        EXPECT_FALSE(any_menu_shown()) << "choosing closes the menu";
    }
}

// A press on the opener dragged onto an entry and released, all in one
// frame: the menu the press opens already takes the pointer when the move
// arrives, so the release chooses the entry.
TEST_F(Menu_Gestures, APressOnTheOpenerDraggedOntoAnEntryInOneFrameChoosesIt) {
    step();
    step();
    struct Case {
        const char* opener;
        const char* entry;
    };
    for (const Case c : {Case{"Edit", "Quit"}, Case{"Fast", "Balanced"}, Case{"...", "Export"}}) {
        SCOPED_TRACE(c.entry);
        answers.entries.clear();
        // Where the entry lies, from the menu opened once and closed.
        const Rect opener = *drawn(c.opener);
        slow_click(centre(opener));
        ASSERT_TRUE(drawn(c.entry));
        const std::array<int32_t, 2> p = centre(*drawn(c.entry));
        d.tap(qui::Key::Escape);
        settle();
        ASSERT_FALSE(any_menu_shown());

        rest_at(centre(opener));
        d.press();
        d.move(p[0], p[1]);
        d.release();
        settle();
        EXPECT_TRUE(chosen(c.entry));
        EXPECT_FALSE(any_menu_shown());
    }
}

// Escape closes every kind of menu, a submenu with the menu it came from.
TEST_F(Menu_Gestures, EscapeClosesEveryKindOfMenu) {
    step();
    step();
    for (const char* name : every_entry) {
        SCOPED_TRACE(name);
        open_for(name);
        if (HasFatalFailure()) return;
        d.tap(qui::Key::Escape);
        settle();
        EXPECT_FALSE(any_menu_shown());
        EXPECT_FALSE(chosen(name)) << "closing chooses nothing";
    }
}

}  // namespace menu_gestures_test
}  // namespace
