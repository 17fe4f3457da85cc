// Every kind of menu under gestures that reach one slow frame whole, through
// the toolkit's input queue as the SDL layer feeds it: a move onto an entry
// with its press and release, and a press on an opener dragged onto an entry
// and released. The scene is laid out as the editor's: a strip of openers
// (a menu title whose menu holds a submenu, a dropdown, a row of tabs with a
// "..." overflow menu) over a canvas that is drawn after every menu and
// opens a context menu on a right click. Escape closes each kind. A hand
// heading diagonally from a submenu's entry for an entry further down the
// submenu crosses the entries below its opener; however the frames cut its
// path, the submenu stays and the click chooses, and a click where such a
// way stops on a sibling chooses the sibling. The canvas menu also holds
// categories of rows that show a tooltip while hovered and close the menus
// themselves, crossed into on slow frames; and in a window too narrow for a
// submenu beside its menu, the submenu drawn over the menu takes the pointer
// wherever it is drawn.

#include "qui/interaction.hpp"
#include "qui/menu_aim.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/widgets/tooltips.hpp"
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
    std::map<std::string, int> added;  // clicks on the rows that add a node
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
    void node_row(qui::Context& ctx, std::string_view name) {
        const qui::Widget w = qui::widget(ctx, name, qui::HAND_CURSOR | qui::SQUARE);
        if (w.result & LEFT_CLICK) {
            for (qui::Window* win : ctx.window_stack)
                if (win->popup) win->open = false;
            answers.entries[std::string(name)] |= SUBMITTED;
            ++answers.added[std::string(name)];
        }
        if (ctx.hover_id == w.id) qui::tooltip_text(ctx, "Adds the node at the click.", {});
    }

    void body(qui::Context& ctx) {
        // The strip: a menu title, a dropdown and tabs too many for their cell.
        qui::layout_push_next(ctx, {10, 8, 50, 24});
        if (qui::dropdown_button(ctx, "Edit", {}, false) & SUBMITTED) qui::toggle_dropdown_menu(ctx, "Edit");
        if (qui::dropdown_menu(ctx, "Edit")) {
            const qui::Unit widths[] = {qui::Unit(-edit_width)};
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
            // Categories of rows that add a node, as the graph's canvas
            // menu has them: each row shows a tooltip while it holds the
            // hover, and closes the menus itself when clicked.
            if (qui::submenu(ctx, "Force")) {
                for (const char* name : {"Force: Line", "Force: Noise", "Force: Point", "Force: Vorticles"})
                    node_row(ctx, name);
                qui::end_menu(ctx);
            }
            node_row(ctx, "Collider");
            if (qui::submenu(ctx, "Light")) {
                for (const char* name : {"Light: Ambient", "Light: Point", "Light: Spot"}) node_row(ctx, name);
                qui::end_menu(ctx);
            }
            node_row(ctx, "Import");
            node_row(ctx, "Skybox");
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
            rest_at({20, 390});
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
    int32_t edit_width = 120;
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

// A press ends a crossing: a way that heads for the submenu but stops on a
// sibling without one (below the opener, or above it) and a click at once
// choose that sibling, whether the way reached one frame or a frame each.
TEST_F(Menu_Gestures_Diagonal, AClickWhereACrossingStopsChoosesTheEntryThere) {
    struct Case {
        const char* sibling;
        bool one_frame;
    };
    for (const Case c : {Case{"Quit", true}, Case{"Quit", false}, Case{"Undo", true}, Case{"Undo", false}}) {
        SCOPED_TRACE(std::string(c.sibling) + (c.one_frame ? " in one frame" : " a frame each"));
        answers.entries.clear();
        const Diagonal w = open_recent();
        if (HasFatalFailure()) return;
        const Rect undo = *drawn("Undo");
        // Undo's right end lies inside the way's triangle, above the opener.
        const std::array<int32_t, 2> end =
            c.sibling == std::string_view("Quit") ? w.over_quit : std::array<int32_t, 2>{undo.x + undo.w - 4, undo.y + undo.h / 2};
        const std::vector<std::array<int32_t, 2>> way =
            c.sibling == std::string_view("Quit") ? std::vector{w.over_export, end} : std::vector{end};
        for (const std::array<int32_t, 2> p : way) {
            move_at(p, 0.05);
            if (!c.one_frame) step();
        }
        if (!c.one_frame) {
            EXPECT_TRUE(open_window("Recent")) << "the way is a crossing: the submenu stays";
        }
        d.click();
        settle();
        EXPECT_TRUE(chosen(c.sibling));
        EXPECT_FALSE(chosen("steam.pyrel"));
        EXPECT_FALSE(any_menu_shown()) << "choosing closes the menus";
    }
}

// A window too narrow for the submenu on either side of its menu: Edit >
// Recent is drawn over the Edit menu itself, its entries over Recent,
// Export (which has a submenu of its own) and Quit.
class Menu_Gestures_Over : public Menu_Gestures {
protected:
    Menu_Gestures_Over() {
        d.ui().io.window_size = {300, 400};
        edit_width = 200;
    }
    std::optional<Rect> window_rect(std::string_view name) const {
        for (const qui::Test_State::Window& w : record.windows)
            if (const auto it = record.labels.find(w.id); it != record.labels.end() && it->second == name)
                return w.rect;
        return std::nullopt;
    }
};

// Rests on Recent's uncovered end, then goes to each part of each entry of
// the submenu over the menu (four steps in one frame, or a frame each) and
// clicks at once: that entry is chosen, and nothing of the menu beneath
// hovers, opens its submenu or acts.
TEST_F(Menu_Gestures_Over, ASubmenuOverItsMenuTakesThePointerWhereItIsDrawn) {
    step();
    step();
    int tries = 0;
    for (const char* name : {"smoke.pyrel", "fire.pyrel", "steam.pyrel"})
        for (const int part : {0, 1, 2})
            for (const bool one_frame : {true, false}) {
                SCOPED_TRACE(std::string(name) + " part " + std::to_string(part) + (one_frame ? " in one frame" : " a frame each"));
                answers.entries.clear();
                for (auto& [id, w] : d.ui().window_state)
                    if (w->popup) w->open = false;
                settle();
                slow_click(centre(*drawn("Edit")));
                const Rect recent = *drawn("Recent");
                const std::array<int32_t, 2> rest{recent.x + recent.w - 10, recent.y + recent.h / 2};
                rest_at(rest);
                for (int i = 0; i < 10 && !drawn(name); ++i) step();
                ASSERT_TRUE(drawn(name)) << "resting on the entry opens its submenu";
                const std::optional<Rect> sub = window_rect("Recent"), menu = window_rect("Edit");
                ASSERT_TRUE(sub && menu);
                ASSERT_LT(sub->x + sub->w, rest[0]) << "the submenu leaves the entry's end uncovered";
                ASSERT_LT(sub->x, menu->x + menu->w) << "the submenu lies over its menu";
                EXPECT_EQ(hovered(), "Recent");
                const Rect e = *drawn(name);
                const std::array<int32_t, 2> to{e.x + 3 + (e.w - 6) * part / 2, e.y + e.h / 2};
                for (int i = 1; i <= 4; ++i) {
                    d.advance(0.05);
                    d.move(rest[0] + (to[0] - rest[0]) * i / 4, rest[1] + (to[1] - rest[1]) * i / 4);
                    if (one_frame) continue;
                    step();
                    EXPECT_FALSE(open_window("Export")) << "the entry beneath opened its submenu, step " << i;
                }
                d.click();
                settle();
                EXPECT_TRUE(chosen(name));
                EXPECT_FALSE(chosen("Quit"));
                EXPECT_FALSE(chosen("PNG") || chosen("EXR"));
                EXPECT_FALSE(any_menu_shown()) << "choosing closes the menus";
                ++tries;
            }
    EXPECT_EQ(tries, 18);
}

// Every frame slow (0.8 s, as while a simulation plays on a busy machine):
// a rest on a category of the canvas menu, then four steps over 150 ms down
// to its lowest row, crossing the categories and rows below it, and a click
// at once. Wherever the first frame cuts the gesture (before it, after any
// step, between the press and the release), the row acts once and the menus
// close.
TEST_F(Menu_Gestures, CrossingGesturesIntoCategoriesActOnceOnSlowFrames) {
    constexpr double frame_time = 0.8;
    step();
    step();
    struct Case {
        const char* category;
        const char* row;
    };
    for (const Case c : {Case{"Force", "Force: Vorticles"}, Case{"Light", "Light: Spot"}})
        for (int cut = 0; cut <= 5; ++cut) {
            SCOPED_TRACE(std::string(c.row) + ", the first frame after event " + std::to_string(cut));
            answers = {};
            open_for("Paste");
            if (HasFatalFailure()) return;
            const Rect category = *drawn(c.category);
            const std::array<int32_t, 2> from = centre(category);
            d.move(from[0], from[1]);
            for (int i = 0; i < 3 || !drawn(c.row); ++i) {
                ASSERT_LT(i, 10) << "resting on the category opens its submenu";
                d.advance(frame_time);
                step();
            }
            const std::array<int32_t, 2> to = centre(*drawn(c.row));
            // The events at their own times; each frame starts where the
            // last one ended, 0.8 s later.
            const double t0 = d.time;
            double frame_at = t0;
            const auto slow_frame = [&] {
                d.time = std::max(frame_at, d.time) + 0.001;
                step();
                frame_at = d.time + frame_time;
            };
            for (int i = 1; i <= 4; ++i) {
                d.time = t0 + 0.05 * i;
                d.move(from[0] + (to[0] - from[0]) * i / 4, from[1] + (to[1] - from[1]) * i / 4);
                if (i == cut) slow_frame();
            }
            d.time = t0 + 0.16;
            d.press();
            if (cut == 5) slow_frame();
            d.release();
            for (int i = 0; i < 8; ++i) slow_frame();
            EXPECT_EQ(answers.added[c.row], 1) << "the row acts once";
            EXPECT_EQ(answers.added.size(), 1u) << "no other row acts";
            EXPECT_FALSE(any_menu_shown()) << "the menus close";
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
