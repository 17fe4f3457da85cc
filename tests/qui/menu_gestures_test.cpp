// Every kind of menu under gestures that reach one slow frame whole, through
// the toolkit's input queue as the SDL layer feeds it: a move onto an entry
// with its press and release, and a press on an opener dragged onto an entry
// and released. The scene is laid out as the editor's: a strip of openers
// (a menu title whose menu holds a submenu, a dropdown, a row of tabs with a
// "..." overflow menu) over a canvas that is drawn after every menu and
// opens a context menu on a right click. Escape closes each kind. A hand
// heading diagonally from a submenu's entry for an entry further down the
// submenu crosses the entries below its opener; however the frames cut its
// path, the submenu stays and the click chooses.

#include "qui/interaction.hpp"
#include "qui/menu_aim.hpp"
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
                entry(ctx, "steam.pyrel");
                qui::end_menu(ctx);
            }
            // A sibling with a submenu of its own, and a plain one, below.
            if (qui::submenu(ctx, "Export")) {
                entry(ctx, "PNG");
                entry(ctx, "EXR");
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
    // The window of that name drawn in the last frame and still open.
    bool open_window(std::string_view name) {
        for (const qui::Test_State::Window& w : record.windows)
            if (const auto it = record.labels.find(w.id); it != record.labels.end() && it->second == name)
                return d.ui().window_state.at(w.id)->open;
        return false;
    }
    std::string hovered() {
        const auto it = record.labels.find(d.ui().hover_id);
        return it == record.labels.end() ? std::string() : it->second;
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

// Edit > Recent open, the pointer resting on its entry near the menu's
// right edge; where each part of a diagonal way to "steam.pyrel" (two rows
// down, in the submenu) lies.
struct Diagonal {
    std::array<int32_t, 2> rest, over_export, over_quit, target;
};

class Menu_Gestures_Diagonal : public Menu_Gestures {
protected:
    Diagonal open_recent() {
        for (auto& [id, w] : d.ui().window_state)
            if (w->popup) w->open = false;
        settle();
        slow_click(centre(*drawn("Edit")));
        const Rect recent = *drawn("Recent");
        rest_at({recent.x + recent.w - 30, recent.y + recent.h / 2});
        for (int i = 0; i < 10 && !drawn("steam.pyrel"); ++i) step();
        EXPECT_TRUE(drawn("steam.pyrel")) << "resting on the entry opens its submenu";
        // A hand rests on the entry as long as it likes before it heads off.
        d.advance(2 * qui::menu_aim_rest);
        step();
        const Rect exp = *drawn("Export"), quit = *drawn("Quit");
        // Both siblings are crossed near the menu's right edge, inside the
        // triangle from the entry to the submenu's near edge.
        return {{recent.x + recent.w - 30, recent.y + recent.h / 2},
                {exp.x + exp.w - 10, exp.y + exp.h / 2},
                {quit.x + quit.w - 4, quit.y + quit.h / 2},
                centre(*drawn("steam.pyrel"))};
    }
    void move_at(std::array<int32_t, 2> p, double after) {
        d.advance(after);
        d.move(p[0], p[1]);
    }
    // The submenu shows, the siblings take nothing and nothing is chosen.
    void expect_kept(const std::string& when) {
        EXPECT_TRUE(open_window("Recent")) << when;
        EXPECT_FALSE(open_window("Export")) << when << ": the sibling opened its submenu";
        EXPECT_NE(hovered(), "Export") << when;
        EXPECT_NE(hovered(), "Quit") << when;
        EXPECT_FALSE(answers.any("Quit") & SUBMITTED) << when;
    }
};

// One slow frame takes the way from the entry over both siblings; its last
// position is over a sibling. The submenu stays, and the next frame's move
// onto the entry with a click (the click in the very frame the pointer
// first reaches it) chooses it.
TEST_F(Menu_Gestures_Diagonal, AWayOverSiblingsWithinOneSlowFrameKeepsTheSubmenu) {
    const Diagonal w = open_recent();
    if (HasFatalFailure()) return;
    move_at(w.over_export, 0.05);
    move_at(w.over_quit, 0.05);
    step();
    expect_kept("a frame that ends over the sibling");
    step();
    expect_kept("the frame after it");
    move_at(w.target, 0.05);
    d.click();
    settle();
    EXPECT_TRUE(chosen("steam.pyrel"));
    EXPECT_FALSE(chosen("Quit"));
    EXPECT_FALSE(any_menu_shown());
}

// The same way one position per frame, and the whole gesture in one frame.
TEST_F(Menu_Gestures_Diagonal, AWayOverSiblingsOverSeveralFramesOrOneKeepsTheSubmenu) {
    for (const bool one_frame : {false, true}) {
        SCOPED_TRACE(one_frame ? "in one frame" : "a frame each");
        answers.entries.clear();
        const Diagonal w = open_recent();
        if (HasFatalFailure()) return;
        for (const std::array<int32_t, 2> p : {w.over_export, w.over_quit, w.target}) {
            move_at(p, 0.05);
            if (one_frame) continue;
            step();
            if (p != w.target) expect_kept("over a sibling");
        }
        d.click();
        settle();
        EXPECT_TRUE(chosen("steam.pyrel"));
        EXPECT_FALSE(any_menu_shown());
    }
}

// Off the way the siblings act at once: straight down from the entry onto
// its sibling, a rest on the sibling longer than a crossing may rest (by
// the events' times inside one frame, or by frames that take no move),
// and a way that heads away first (within one frame: its last position
// alone would look on the way).
TEST_F(Menu_Gestures_Diagonal, OffTheWayTheSiblingTakesThePointer) {
    enum class Way { Straight_Down, Rest_In_One_Frame, Rest_Over_Frames, Away_Then_Over };
    for (const Way way : {Way::Straight_Down, Way::Rest_In_One_Frame, Way::Rest_Over_Frames, Way::Away_Then_Over}) {
        SCOPED_TRACE(int(way));
        const Diagonal w = open_recent();
        if (HasFatalFailure()) return;
        const std::array<int32_t, 2> below{w.rest[0], w.over_export[1]};
        switch (way) {
        case Way::Straight_Down: move_at(below, 0.05); break;
        case Way::Rest_In_One_Frame:
            move_at(w.over_export, 0.05);
            move_at({w.over_export[0], w.over_export[1] + 1}, qui::menu_aim_rest + 0.1);
            break;
        case Way::Rest_Over_Frames:
            move_at(w.over_export, 0.05);
            step();
            EXPECT_TRUE(open_window("Recent")) << "on its way";
            for (int i = 0; i < 3; ++i) {
                d.advance(qui::menu_aim_rest / 2);
                step();
            }
            break;
        case Way::Away_Then_Over:
            // Up onto "Undo", then down to where the way would have passed.
            move_at({w.rest[0], 2 * w.rest[1] - w.over_export[1]}, 0.05);
            move_at(w.over_export, 0.05);
            break;
        }
        settle();
        step();
        EXPECT_EQ(hovered(), "Export");
        EXPECT_TRUE(open_window("Export")) << "the sibling's submenu opens";
        EXPECT_FALSE(open_window("Recent")) << "and the one left behind closes";
    }
}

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
