// Menu entries for commands and web addresses, the divider, section frames,
// tab rows, tree rows and the panel selector over the headless frame driver.

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/test_state.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/sections.hpp"
#include "widget_fixture.hpp"

namespace {
namespace structure_widgets_test {

using namespace qui::widget_result;
using namespace qui::widget_flags;
using qui::Rect;
using qui_renderer::Prim_Kind;
using qui_test::of_kind;

using Structure = qui_test::Widget_Test;

void add_icons(qui::Context& ctx, std::initializer_list<const char*> names) {
    for (const char* name : names) qui_test::add_icon(ctx, name);
}

// Reduces each glyph to its position and the corner of its texture box, so two frames of text
// compare with ==. Equal lists mean the same glyphs in the same places and order; colour and size
// are not compared.
std::vector<std::array<float, 4>> glyph_boxes(const std::vector<qui_renderer::Decoded_Primitive>& all) {
    std::vector<std::array<float, 4>> out;
    for (const auto& g : qui_test::glyphs(all)) out.push_back({g.position.x, g.position.y, g.uv0.x, g.uv0.y});
    return out;
}

TEST_F(Structure, CommandEntryShowsTheFirstBindingAndPerformsTheCommand) {
    qui::add_shortcut(d.ui(), "Ctrl+N", "project-new");
    qui::add_shortcut(d.ui(), "Ctrl+Shift+N", "project-new");
    frame([](qui::Context&) {});
    // The reference frame spells the hint out by hand. Drawing the command entry in the same place
    // must then give an identical glyph list, which would differ if the second binding's text were
    // shown.
    frame([](qui::Context& ctx) { qui::menu_item(ctx, "New Project", "Ctrl+N"); });
    const auto expected = glyph_boxes(prims());
    frame([](qui::Context& ctx) { qui::menu_item_shortcut_with_label(ctx, "project-new", "New Project"); });
    EXPECT_EQ(glyph_boxes(prims()), expected) << "the hint is the first binding's key text";

    // Unbound: no hint; choosing still performs the command, exactly once.
    frame([](qui::Context& ctx) { qui::menu_item(ctx, "Save##unbound"); });
    // Both entries use the label "Save##unbound", so any difference between the two glyph lists
    // can only come from a hint.
    const auto bare = glyph_boxes(prims());
    qui::Widget_Result r = 0;
    bool performed = false;
    const auto entry = [&](qui::Context& ctx) {
        // Results are gathered with |= because the entry is drawn in several frames, and a plain
        // assignment would let a later frame wipe out the one that reported the click.
        r |= qui::menu_item_shortcut_with_label(ctx, "project-save", "Save##unbound");
        // Once performed is true the short circuit stops asking. The extra frame after the click
        // therefore does not query the command, and the direct call at the end of the test is the
        // one that shows nothing is left over.
        performed = performed || qui::performed_shortcut(ctx, "project-save");
    };
    Rect row;
    frame([&](qui::Context& ctx) {
        entry(ctx);
        // last_rect holds the latest cell only, so it is read straight after the entry, before
        // another widget can replace it.
        row = ctx.last_rect;
    });
    EXPECT_EQ(glyph_boxes(prims()), bare);
    click_at(row.x + 30, row.y + 5, entry);
    EXPECT_TRUE(r & SUBMITTED);
    EXPECT_TRUE(performed);
    frame(entry);
    EXPECT_FALSE(qui::performed_shortcut(d.ui(), "project-save")) << "consumed once";
}

TEST_F(Structure, ExternalLinkOpensTheAddressAndKeepsItsIconUntinted) {
    // The recorder has to exist before the click, since the test reads the spawned argument list
    // from it.
    qui_test::Spawn_Recorder recorder(d.ui());
    add_icons(d.ui(), {"external_link_small"});
    Rect entry;
    const auto body = [&](qui::Context& ctx) {
        qui::menu_item_external_link(ctx, "Documentation", "https://example.org/docs");
        entry = ctx.last_rect;
    };
    frame(body);
    const auto normal = qui_test::icon_quads(prims());
    ASSERT_EQ(normal.size(), 1u);
    // The icon's square is as wide as the entry is high, so its centre lies half the height in
    // from the right edge: 12 pixels for a 24-pixel entry.
    EXPECT_EQ(normal[0].position.x + normal[0].size.x / 2, float(entry.x + entry.w - entry.h / 2))
        << "centred in the square at the entry's right end";
    // Five pixels in from the right edge puts the mouse over the icon's own square, where a tint
    // would be most likely to show.
    d.move(entry.x + entry.w - 5, entry.y + 5);
    frame(body);
    EXPECT_EQ(qui_test::icon_quads(prims())[0].color, normal[0].color) << "hovering the entry does not tint the icon";
    // The click lands near the left end, far from the icon, so the whole entry has to act as the
    // link.
    click_at(entry.x + 10, entry.y + 5, body);
    ASSERT_EQ(qui_test::Spawn_Recorder::spawned().size(), 1u);
    EXPECT_EQ(qui_test::Spawn_Recorder::spawned()[0],
              (std::vector<std::string>{"xdg-open", "https://example.org/docs"}));
}

TEST_F(Structure, DividerIsSixPixelsAndEntriesAfterItHaveMenuItemHeight) {
    std::vector<Rect> rects;
    frame([&](qui::Context& ctx) {
        qui::menu_item(ctx, "One");
        rects.push_back(ctx.last_rect);
        qui::menu_item_divider(ctx);
        rects.push_back(ctx.last_rect);
        qui::menu_item(ctx, "Two");
        rects.push_back(ctx.last_rect);
    });
    const qui::Style& st = d.ui().style;
    EXPECT_EQ(rects[0].h, 24) << "the fixture's rows";
    EXPECT_EQ(rects[1].h, 6);
    // The first entry takes the row height the fixture set up, while the one after the divider
    // takes its height from the style.
    EXPECT_EQ(rects[2].h, st.size(qui::Size_Id::Menu_Item_Height));
    // Other rectangles may be drawn in the frame, so colour and thickness pick out candidates
    // first and one of them must sit at the centred height. A 2-pixel line in the 6-pixel row
    // starts (6 - 2) / 2 = 2 pixels down.
    bool line = false;
    for (const auto& p : of_kind(prims(), Prim_Kind::Rect))
        if (p.color == st.color(qui::Color_Id::Dimmer) && p.size.y == float(st.size(qui::Size_Id::Divider)))
            line = line || p.position.y == float(rects[1].y + (6 - st.size(qui::Size_Id::Divider)) / 2);
    EXPECT_TRUE(line) << "a Dimmer line centred in the divider row";
}

// --- section frame ----------------------------------------------------------------

class Section : public qui_test::Widget_Test {
protected:
    // Draws one frame holding a section and keeps its geometry in the members for the test to
    // read. After begin_section the next two layout cells are the title and then the body, so the
    // order of the two layout_next calls matters.
    qui::Section_Press draw(bool with_search = true) {
        qui::Section_Press p;
        frame([&](qui::Context& ctx) {
            cell = qui_test::remaining_body(ctx);
            p = qui::begin_section(ctx, "Graph", with_search ? &search : nullptr, buttons);
            title = qui::layout_next(ctx, true);
            body = qui::layout_next(ctx, true);
            // The box's id is its text's address under the section's id.
            qui::push_id_string(ctx, "Graph");
            // Rebuilds the search box's id the way the section makes it and compares it with the
            // active widget. The zero check keeps an unset active_id from counting as a match.
            search_active = ctx.active_id != 0 && ctx.active_id == qui::get_id_ptr(ctx, &search);
            // The id was pushed for the lookup alone and is popped again to keep the id stack
            // balanced.
            qui::pop_id(ctx);
        });
        return p;
    }
    // Kept as a member because the box's id comes from this string's address. A string local to
    // draw could move between frames, and the box would lose its identity and its text.
    std::string search;
    std::vector<qui::Section_Button> buttons{{"add_button", "Add"}, {"reset", ""}};
    Rect cell, title, body;
    bool search_active = false;
};

TEST_F(Section, HandleAndIconButtonsReportTheirIndexAndCellsFollow) {
    draw();
    draw();
    const int32_t strip = 24, right = cell.x + cell.w;
    EXPECT_EQ(title.y, cell.y);
    EXPECT_EQ(title.h, strip);
    EXPECT_EQ(title.x, cell.x + 18) << "after the drag handle";
    // With the search box closed the title ends 4 + 20 + 40 = 64 pixels before the cell's right
    // edge.
    EXPECT_EQ(title.x + title.w, right - 4 - 20 - 2 * 20) << "then the search button, two icon buttons, 4 pixels";
    EXPECT_EQ(body.y, cell.y + strip + d.ui().style.size(qui::Size_Id::Divider));
    EXPECT_EQ(body.y + body.h, cell.y + cell.h);

    // An idle section reports index 0, which is also the first button's index, so a caller must
    // look at pressed before using index.
    const auto p0 = draw();
    EXPECT_FALSE(p0.pressed);
    EXPECT_EQ(p0.index, 0);

    // Pressing the drag handle: on the press.
    d.move(cell.x + 9, cell.y + 12);
    // The move gets a frame of its own, so the press arrives with the mouse already resting on the
    // handle.
    draw();
    d.press();
    auto p = draw();
    EXPECT_TRUE(p.pressed);
    // The handle reports -1, which keeps it apart from the buttons, numbered from 0.
    EXPECT_EQ(p.index, -1);
    d.release();
    draw();

    // The second icon button: on the click.
    const int32_t second = right - 4 - 20 + 10;
    // The last button is 20 pixels wide and ends 4 pixels before the right edge, so its middle is
    // at right - 14. Being the rightmost of two, it has index 1.
    d.move(second, cell.y + 12);
    draw();
    d.press();
    // Unlike the handle, an icon button reports nothing while the mouse button is held; the report
    // comes in the frame after the release.
    EXPECT_FALSE(draw().pressed);
    d.release();
    p = draw();
    EXPECT_TRUE(p.pressed);
    EXPECT_EQ(p.index, 1);
}

TEST_F(Section, SearchStaysOpenWhileItHasTextAndClosesWhenEmptiedAndLeft) {
    draw();
    draw();
    const int32_t right = cell.x + cell.w;
    // Aims at the middle of the 20-pixel search button, which sits left of the two icon buttons: 4
    // + 40 + 10 = 54 pixels in from the right edge.
    d.move(right - 4 - 40 - 10, cell.y + 12);
    draw();
    d.click();
    draw();
    EXPECT_TRUE(search_active) << "opening gives the box the keyboard";
    draw();
    // The open box takes 172 pixels where the button took 20, so the title now ends 216 pixels
    // before the right edge instead of 64.
    EXPECT_EQ(title.x + title.w, right - 4 - 40 - 172) << "the box fills its 172-pixel column";
    // The box is never clicked itself. The text reaches it because opening it already made it the
    // active widget.
    d.type(U"smoke");
    draw();
    EXPECT_EQ(search, "smoke");

    // Leave the box: it stays open with text.
    d.move(200, 200);
    draw();
    d.click();
    draw();
    draw();
    EXPECT_FALSE(search_active);
    // The box is no longer active but its column is still there, so the text alone is keeping it
    // open.
    EXPECT_EQ(title.x + title.w, right - 4 - 40 - 172);

    // Empty it and leave again: the search button comes back.
    search.clear();
    // The string is emptied from outside while the box is inactive, so both conditions for closing
    // hold without any further input.
    draw();
    draw();
    EXPECT_EQ(title.x + title.w, right - 4 - 40 - 20);
}

TEST_F(Section, SearchCommandOpensTheBox) {
    draw();
    // The command is performed by name, with no binding and no mouse, so the section itself has to
    // answer it.
    qui::perform_shortcut(d.ui(), "search-section");
    draw();
    EXPECT_TRUE(search_active);
    draw();
    EXPECT_EQ(title.x + title.w, cell.x + cell.w - 4 - 40 - 172);
}

// --- tab rows -----------------------------------------------------------------------

class Tabs : public qui_test::Widget_Test {
protected:
    // Draws one frame with n tabs in a column of the given width and returns the widget's result
    // flags and selected index. A selected of -1 leaves the choice to what the widget has stored,
    // while 0 or more forces that tab.
    std::pair<qui::Widget_Result, int64_t> draw(size_t n, int32_t width, int64_t selected = -1) {
        names.clear();
        // The names are views into labels, which is not changed after construction, so they stay
        // valid between frames. An n above 14 would start again from the first label.
        for (size_t i = 0; i < n; ++i) names.push_back(labels[i % labels.size()]);
        std::pair<qui::Widget_Result, int64_t> r;
        frame([&](qui::Context& ctx) {
            const qui::Unit w[] = {qui::Unit(-width)};
            qui::layout(ctx, w, {}, true);
            r = qui::tab_group(ctx, "#tabs", names, infos, selected);
            // last_rect covers the whole block of tabs, every row and the gaps between them, not
            // only the last tab.
            block = ctx.last_rect;
        });
        return r;
    }
    // Runs before a test draws its first frame. Lowering the minimum width lets the labels decide
    // how wide a tab must be, and the wrap test works out its cell from that.
    Tabs() {
        // Narrow tabs, so that five fit in the test window.
        d.ui().style.size(qui::Size_Id::Min_Tab_Width) = 20;
        d.ui().style.size(qui::Size_Id::Max_Tab_Width) = 40;
    }
    std::vector<std::string> labels = {"A##0", "B##1", "C##2", "D##3",  "E##4",  "F##5",  "G##6",
                                       "H##7", "I##8", "J##9", "K##10", "L##11", "M##12", "N##13"};
    std::vector<std::string_view> names;
    // Matched to the tabs by index and may be shorter than names. It is empty unless a test fills
    // it.
    std::vector<qui::Tab_Info> infos;
    Rect block;
};

TEST_F(Tabs, ZeroTabsDrawNothingAndReturnMinusOne) {
    // A frame that only takes a cell gives the baseline count, so whatever the frame driver draws
    // by itself is not blamed on the empty tab row.
    frame([](qui::Context& ctx) { qui::layout_next(ctx, true); });
    const size_t empty = prims().size();
    const auto r = draw(0, 300);
    EXPECT_EQ(r.first, 0);
    // The index -1 tells "no tab" apart from the first tab, which is 0.
    EXPECT_EQ(r.second, -1);
    EXPECT_EQ(prims().size(), empty);
}

TEST_F(Tabs, RowsWrapAndTheSelectionIsLimitedAndKept) {
    const qui::Style& st = d.ui().style;
    const int32_t gap = st.size(qui::Size_Id::Divider);
    // Tabs share one width, so the widest label sets the space each of them needs.
    int32_t widest = 0;
    for (const auto& l : labels)
        widest = std::max(widest, qui::text_width_font(l, st.fonts[size_t(qui::Font_Id::Font)]));
    const int32_t need = std::max(st.size(qui::Size_Id::Min_Tab_Width), widest) +
                         2 * st.size(qui::Size_Id::Padding_X) + 24;
    // A cell that fits exactly five tabs per row.
    const int32_t width = 5 * (need + gap) - gap;
    // One gap is taken off per tab, although five tabs have only four gaps between them. With need
    // 50 and gap 1 the cell is 254 wide, 254 / 5 - 1 = 49, and the limit is max(40, 50) = 50, so
    // tabs come out 49 wide and the block 5 * 49 + 4 = 249.
    const int32_t tab_w = std::min(width / 5 - gap, std::max(st.size(qui::Size_Id::Max_Tab_Width), need));
    draw(14, width);
    draw(14, width);
    EXPECT_EQ(block.w, 5 * tab_w + 4 * gap);
    // Fourteen tabs at five per row make rows of 5, 5 and 4, hence three heights and two gaps.
    EXPECT_EQ(block.h, 3 * 24 + 2 * gap);

    // Tab 13 sits in row 2, column 3: press it.
    d.move(block.x + 3 * (tab_w + gap) + tab_w / 2, block.y + 2 * (24 + gap) + 12);
    // Rows and columns count from zero, so the tab under the mouse is 2 * 5 + 3 = 13.
    draw(14, width);
    d.press();
    auto r = draw(14, width);
    EXPECT_TRUE(r.first & CHANGED) << "on the press";
    EXPECT_EQ(r.second, 13);
    d.release();
    r = draw(14, width);
    // The flags describe a single frame: the change was reported on the press, and the release
    // adds nothing while the index stays.
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, 13) << "kept";

    EXPECT_EQ(draw(4, width, 7).second, 3) << "a forced selection past the end takes the last tab";
    // With no selection forced this time, the limited index is still in effect.
    EXPECT_EQ(draw(4, width).second, 3);
}

TEST_F(Tabs, OneTabAndNarrowCellsStillLayOutTabsOnePerRow) {
    auto r = draw(1, 300);
    EXPECT_EQ(r.second, 0);
    EXPECT_EQ(block.h, 24);
    // Both widths are smaller than one tab, so the number of whole tabs that fit is zero. The row
    // must still hold one, or the layout would have no tabs per row to work with.
    for (int32_t width : {1, 10}) {
        draw(3, width);
        // Taking a gap off a cell this narrow can leave zero or less, and the width must not turn
        // negative.
        EXPECT_GE(block.w, 0);
        EXPECT_EQ(block.h, 3 * 24 + 2 * d.ui().style.size(qui::Size_Id::Divider)) << "one tab per row at " << width;
    }
}

TEST_F(Tabs, InfosShowIconAndCountOnlyForTheirTabs) {
    add_icons(d.ui(), {"add_button"});
    // One info for two tabs: it belongs to the tab at index 0, and the second tab must be drawn
    // without one.
    infos = {{"add_button", 3, ""}};
    draw(2, 390);
    EXPECT_EQ(qui_test::icon_quads(prims()).size(), 1u) << "only the first tab has an icon";
}

TEST_F(Structure, SectionTabsSelectOnPressAndSizeToTheirText) {
    const std::vector<std::string_view> tabs = {"Scene", "Render", "Debug"};
    std::pair<qui::Widget_Result, int64_t> r;
    Rect cell;
    const auto body = [&](qui::Context& ctx) {
        cell = qui_test::remaining_body(ctx);
        r = qui::section_tab_group(ctx, "#viewport", tabs);
    };
    frame(body);
    frame(body);
    EXPECT_EQ(r.second, 0);
    const qui::Style& st = d.ui().style;
    // A section tab is as wide as its own text in the small bold font plus padding on both sides,
    // so the tabs differ in width.
    const int32_t scene_w = qui::text_width_font("Scene", st.fonts[size_t(qui::Font_Id::Font_Small_Bold)]) +
                            2 * st.size(qui::Size_Id::Padding_X);
    // The second tab starts one pixel after the first. With a 40-pixel text and 6 pixels of
    // padding, "Scene" is 52 wide and "Render" starts at 53.
    const int32_t render_x = scene_w + 1;
    d.move(cell.x + render_x + 5, cell.y + 12);
    frame(body);
    d.press();
    frame(body);
    EXPECT_TRUE(r.first & CHANGED);
    EXPECT_EQ(r.second, 1);
    d.release();
    frame(body);
    EXPECT_EQ(r.second, 1);
}

// A section too narrow for its tabs: tabs are shown whole, inside the
// title's cell (the header's icons beside it stay clear), as many as fit
// beside a "..." menu that holds the rest. The selected tab is always
// shown; choosing a tab from the menu selects it, and it takes a place in
// the row. Once the cell holds every tab the menu goes.
TEST_F(Structure, SectionTabsThatDoNotFitGoUnderAMenuAndTheSelectedOneStaysShown) {
    const std::vector<std::string_view> tabs = {"Node Details", "Favorites", "Timeline"};
    qui::Test_State record;
    // From here each frame notes its widgets and labels in record, which is how the test finds
    // tabs by name.
    d.ui().test_state = &record;
    // The body captures this by reference, so the test can widen the cell later while the group
    // keeps its id and its stored selection.
    int32_t cell_w = 130;
    Rect cell;
    std::pair<qui::Widget_Result, int64_t> r;
    const auto body = [&](qui::Context& ctx) {
        const Rect all = qui_test::remaining_body(ctx);
        cell = {all.x, all.y + 100, cell_w, 24};
        qui::push_layout(ctx, cell);
        r = qui::section_tab_group(ctx, "#narrow", tabs);
        qui::pop_layout(ctx);
    };
    // The widgets drawn with that name in the last frame.
    const auto drawn = [&](std::string_view name) {
        // Joins the drawn widgets to their labels by id and returns every match. A size of 1
        // therefore also shows that a tab is not in the row and in the menu at once.
        std::vector<Rect> out;
        for (const qui::Test_State::Widget& w : record.widgets)
            if (const auto it = record.labels.find(w.id); it != record.labels.end() && it->second == name)
                out.push_back(w.rect);
        return out;
    };
    const auto inside_cell = [&](Rect x) {
        // A tab and its menu entry carry the same label, so the position is what tells them apart.
        return x.x >= cell.x && x.x + x.w <= cell.x + cell.w && x.y >= cell.y && x.y + x.h <= cell.y + cell.h;
    };
    const auto glyphs_inside = [&] {
        // Looks at every glyph of the frame, including those of an open menu, so it is asked only
        // while the menu is closed.
        for (const auto& g : qui_test::glyphs(prims()))
            if (g.position.x < float(cell.x) || g.position.x + g.size.x > float(cell.x + cell.w)) return false;
        return true;
    };
    frame(body);
    frame(body);
    EXPECT_TRUE(glyphs_inside()) << "a glyph past the tabs' cell";
    ASSERT_EQ(drawn("Node Details").size(), 1u);
    EXPECT_TRUE(inside_cell(drawn("Node Details")[0]));
    EXPECT_TRUE(drawn("Favorites").empty());
    EXPECT_TRUE(drawn("Timeline").empty());
    ASSERT_EQ(drawn("...").size(), 1u);
    const Rect more = drawn("...")[0];
    EXPECT_TRUE(inside_cell(more));

    // The menu lists the other two; choosing "Timeline" selects it.
    click_at(more.x + more.w / 2, more.y + more.h / 2, body);
    frame(body);
    ASSERT_EQ(drawn("Favorites").size(), 1u) << "the menu is open";
    ASSERT_EQ(drawn("Timeline").size(), 1u);
    EXPECT_FALSE(inside_cell(drawn("Timeline")[0])) << "an entry of the menu, below the row";
    const Rect entry = drawn("Timeline")[0];
    click_at(entry.x + entry.w / 2, entry.y + entry.h / 2, body);
    // Here r is overwritten each frame, so the change has to be reported in the last frame that
    // click_at draws.
    EXPECT_TRUE(r.first & CHANGED);
    EXPECT_EQ(r.second, 2);
    frame(body);
    frame(body);
    EXPECT_EQ(r.second, 2);
    EXPECT_TRUE(glyphs_inside());
    ASSERT_EQ(drawn("Timeline").size(), 1u) << "the selected tab is shown in the row";
    EXPECT_TRUE(inside_cell(drawn("Timeline")[0]));
    EXPECT_TRUE(drawn("Favorites").empty()) << "the menu closed with the choice";
    EXPECT_EQ(drawn("...").size(), 1u);

    // A cell that holds every tab shows them all, and no menu.
    cell_w = 400;
    frame(body);
    frame(body);
    for (std::string_view t : tabs) {
        ASSERT_EQ(drawn(t).size(), 1u) << t;
        EXPECT_TRUE(inside_cell(drawn(t)[0])) << t;
    }
    EXPECT_TRUE(drawn("...").empty());
    EXPECT_EQ(r.second, 2);
    // The context belongs to the fixture and outlives record, so it must let go of the pointer
    // before the local is destroyed.
    d.ui().test_state = nullptr;
}

// A cell too narrow for the selected tab to show its first letters beside
// the "..." menu (a large scale on a small window) puts that tab under the
// menu too, instead of a tab that reads "..." beside the menu's own: at
// every width, each tab drawn reads whole or keeps three letters before
// its ellipsis, and a selected tab not drawn is an entry of the menu.
TEST_F(Structure, ASelectedTabThatWouldReadOnlyAnEllipsisGoesUnderTheMenu) {
    const std::vector<std::string_view> tabs = {"Node Details", "Favorites", "Timeline"};
    qui::Test_State record;
    d.ui().test_state = &record;
    int32_t cell_w = 0;
    Rect cell;
    const auto body = [&](qui::Context& ctx) {
        const Rect all = qui_test::remaining_body(ctx);
        cell = {all.x, all.y + 100, cell_w, 24};
        qui::push_layout(ctx, cell);
        // The first tab is forced in every frame, so it stays the selected one at each width,
        // whatever was clicked before.
        qui::section_tab_group(ctx, "#narrow", tabs, 0);
        qui::pop_layout(ctx);
    };
    // Counts the characters that are neither dots nor spaces, so "Nod..." gives 3 and a bare "..."
    // gives 0.
    const auto letters = [](std::string_view t) {
        int n = 0;
        for (char c : t) n += c != '.' && c != ' ';
        return n;
    };
    const auto drawn = [&](std::string_view name) {
        for (const qui::Test_State::Widget& w : record.widgets)
            if (const auto it = record.labels.find(w.id); it != record.labels.end() && it->second == name) return true;
        return false;
    };
    bool under = false, cut = false;
    // Steps through 61 widths, from 20 to 200 pixels. The body reads the loop variable by
    // reference, so each pass lays the same group out again.
    for (cell_w = 20; cell_w <= 200; cell_w += 3) {
        SCOPED_TRACE(std::to_string(cell_w) + " pixels");
        frame(body);
        frame(body);
        for (const qui::Test_State::Text& t : record.texts) {
            // Leaves out the menu button's own dots and any text that does not start at the top of
            // the tab row.
            if (t.whole == "..." || t.rect.y != cell.y) continue;
            EXPECT_TRUE(!t.cut || letters(t.shown) >= 3) << "\"" << t.whole << "\" reads \"" << t.shown << "\"";
            cut |= t.cut && t.whole == "Node Details";
        }
        // With the menu closed, a match means the tab is in the row, and this width has nothing
        // more to check.
        if (drawn("Node Details")) continue;
        under = true;
        ASSERT_TRUE(drawn("...")) << "the menu holds the selected tab";
        Rect more{};
        for (const qui::Test_State::Widget& w : record.widgets)
            if (const auto it = record.labels.find(w.id); it != record.labels.end() && it->second == "...") more = w.rect;
        // A button squeezed to no width gives the mouse nothing to hit, so its menu is not opened
        // at this width.
        if (more.w <= 0) continue;
        // Its entry in the open menu.
        click_at(more.x + more.w / 2, more.y + more.h / 2, body);
        frame(body);
        EXPECT_TRUE(drawn("Node Details")) << "an entry of the menu";
        // A press away from it closes the menu.
        d.move(cell.x + 300, cell.y - 60);
        // The point is beyond the widest cell and above the row. The menu has to be closed before
        // the next width, because its entry would otherwise be found by name and pass for a tab in
        // the row.
        frame(body);
        d.press();
        frame(body);
        d.release();
        frame(body);
    }
    // Both flags guard against an empty pass: the loop would also succeed if no width ever hid the
    // tab or cut its text.
    EXPECT_TRUE(under) << "some width puts the selected tab under the menu";
    EXPECT_TRUE(cut) << "some width shows the selected tab cut after its first letters";
    d.ui().test_state = nullptr;
}

TEST_F(Structure, TreeRowsToggleOnClickLeavesNeverOpenAndRightClickOpensThePopup) {
    // leaf_open starts as true so that the false expected below can only come from treenode.
    bool open = false, leaf_open = true;
    Rect row, leaf_row;
    qui::Window* popup = nullptr;
    const auto body = [&](qui::Context& ctx) {
        open = qui::treenode(ctx, "Emitters", "emitter", false, {}, {}, "node_menu");
        row = ctx.last_rect;
        // end_treenode is called only when treenode returned true, and the child is drawn between
        // the two.
        if (open) {
            qui::label(ctx, "child");
            qui::end_treenode(ctx);
        }
        leaf_open = qui::treenode(ctx, "Leaf", {}, true, {}, {}, {}, LEAF);
        leaf_row = ctx.last_rect;
        // The popup is found by hashing its name with the id seed of the level where the node was
        // declared, so the lookup comes after end_treenode. A window that does not exist yet gives
        // null.
        auto it = ctx.window_state.find(qui::hash_label("node_menu", qui::id_seed(ctx)));
        popup = it == ctx.window_state.end() ? nullptr : it->second;
    };
    frame(body);
    EXPECT_FALSE(open);
    EXPECT_FALSE(leaf_open) << "stored open by default, a leaf still reports closed";
    click_at(row.x + 50, row.y + 5, body);
    EXPECT_TRUE(open);
    frame(body);
    // The node and its child each take a 24-pixel row plus the spacing. With a spacing of 4 the
    // leaf starts 56 pixels below the node.
    EXPECT_EQ(leaf_row.y, row.y + 2 * (24 + d.ui().style.size(qui::Size_Id::Spacing_Y))) << "below the child";
    click_at(leaf_row.x + 50, leaf_row.y + 5, body);
    EXPECT_FALSE(leaf_open);

    // A right click opens the popup at the mouse and does not toggle.
    d.move(row.x + 60, row.y + 6);
    frame(body);
    d.click(qui::Mouse_Button::Right);
    frame(body);
    // Still open from the earlier left click, so the right click did not toggle it.
    EXPECT_TRUE(open);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->open);
    EXPECT_EQ(popup->rect.x, row.x + 60);
}

TEST_F(Structure, PanelSelectorCountsEntriesAcrossGroupsAndHidesIconsEqualToLabels) {
    const qui::Panel_Selector_Entry general[] = {{"General", "settings"}, {"Interface", "Interface"}};
    const qui::Panel_Selector_Entry other[] = {{"Export", "export"}};
    // The spans only refer to the two arrays, which must stay alive for as long as frames are
    // drawn.
    const std::span<const qui::Panel_Selector_Entry> groups[] = {general, other};
    int64_t selected = -1;
    Rect cell;
    // "Interface" is registered as an icon too, so its absence from the frame comes from the name
    // matching the label and not from a missing icon.
    add_icons(d.ui(), {"settings", "export", "Interface"});
    const auto body = [&](qui::Context& ctx) {
        cell = qui_test::remaining_body(ctx);
        selected = qui::panel_selector(ctx, groups);
    };
    frame(body);
    frame(body);
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(qui_test::icon_quads(prims()).size(), 2u) << "\"Interface\" has no icon";
    const qui::Style& st = d.ui().style;
    // Height of the first group: two entries, each followed by a divider. With 24 and 1 pixels
    // that is 50, and the second group starts one spacing lower.
    const int32_t first_group = 2 * (st.size(qui::Size_Id::Menu_Item_Height) + st.size(qui::Size_Id::Divider));
    d.move(cell.x + 50, cell.y + first_group + st.size(qui::Size_Id::Spacing_Y) + 5);
    frame(body);
    d.press();
    frame(body);
    // The index runs on across groups: two entries in the first group plus position 0 in the
    // second gives 2.
    EXPECT_EQ(selected, 2) << "the first entry of the second group, on the press";
    d.release();
    frame(body);
    EXPECT_EQ(selected, 2);
}

}  // namespace structure_widgets_test
}  // namespace
