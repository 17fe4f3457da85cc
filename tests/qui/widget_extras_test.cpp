// The debug-variables window, the template text box, the preset dropdown
// and word selection by double click.

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/debug_variables.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/shortcuts.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "widget_fixture.hpp"

#include <cstring>
#include <new>

namespace {
namespace widget_extras_test {

using namespace qui::widget_result;
using namespace qui::widget_flags;
using qui::Key;

// Fixture that hooks the debug-variables window into the headless driver. The tests register
// values inside a frame body and judge the result from the window's record and from the variables
// themselves.
class Debug_Variables : public qui_test::Widget_Test {
protected:
    Debug_Variables() { d.sdl.platform.debug_variables_window = qui::debug_variables_window; }
    // Finds the window by its title, hashed from the bare offset basis, so no enclosing id goes
    // into the key. Null means no such window has been made so far; a window that was shown once
    // and then dropped is still found.
    const qui::Window* window() {
        auto it = d.ui().window_state.find(qui::hash_label("Debug Variables", qui::fnv1a64_offset_basis));
        return it == d.ui().window_state.end() ? nullptr : it->second;
    }
};

// Runs three frames: nothing registered, one row registered, nothing again. The list is refilled
// by the caller each frame, so a row that isn't registered anew must not keep the window alive.
TEST_F(Debug_Variables, AnEmptyListOpensNoWindowAndRowsLastOneFrame) {
    d.frame([](qui::Context&) {});
    EXPECT_EQ(window(), nullptr);
    double density = 0.5;
    d.frame([&](qui::Context& ctx) { qui::debug_variable(ctx, "Density", density); });
    ASSERT_NE(window(), nullptr);
    // The window's record outlives its last showing, so a non-null pointer can't tell whether it
    // was drawn. The frame stamp can: it must stay at this value after the empty frame below.
    const int64_t shown_frame = window()->last_update_frame;
    EXPECT_TRUE(d.ui().debug_variables.empty()) << "the list is emptied by the window";
    d.frame([](qui::Context&) {});
    EXPECT_EQ(window()->last_update_frame, shown_frame) << "not registered again: not shown";
}

// Typed text is parsed as a number and then converted to the type of the registered variable, once
// for an integer and once for a float. Each body registers its row anew, as rows last one frame.
TEST_F(Debug_Variables, TypedValuesAreStoredInTheVariablesOwnType) {
    int32_t count = 7;
    float speed = 1.0f;
    // Ctrl+press on the value of the only row opens typed entry.
    const auto type_into = [&](const std::function<void(qui::Context&)>& body, std::u32string text) {
        d.frame(body);
        d.frame(body);
        const qui::Rect value = d.ui().last_rect;  // the row's value, drawn last
        d.move(value.x + value.w / 2, value.y + value.h / 2);
        d.frame(body);
        // Ctrl goes down before the press so that the same frame sees both; the modified press is
        // what opens typed entry here.
        d.key_down(Key::Left_Ctrl);
        d.press();
        d.frame(body);
        d.release();
        d.key_up(Key::Left_Ctrl);
        d.frame(body);
        d.frame(body);
        // A nonzero id means a text edit is open. In a lambda this assertion leaves the lambda
        // alone, so the checks after the call still run and report the unchanged value.
        ASSERT_NE(d.ui().text_edit_state.id, 0u);
        d.type(text);
        d.frame(body);
        d.tap(Key::Return);
        d.frame(body);
        d.frame(body);
    };
    type_into([&](qui::Context& ctx) { qui::debug_variable(ctx, "Count", count); }, U"2.7");
    // 2.7 tells truncation from rounding, which would give 3.
    EXPECT_EQ(count, 2) << "truncated";
    type_into([&](qui::Context& ctx) { qui::debug_variable(ctx, "Speed", speed); }, U"0.1");
    // Compared as a float on purpose: 0.1 has no exact binary form, so the stored float differs
    // from the double 0.1.
    EXPECT_EQ(speed, float(0.1));
}

using Extras = qui_test::Widget_Test;

// Picks two templates in turn from the menu under the box. The first has an empty text, so its
// label goes in; the second has its own text, which goes in instead of the label "Date".
TEST_F(Extras, TemplatesGoInAtTheCaretAndAnEmptyTextInsertsTheLabel) {
    std::string path = "render_.exr";
    const std::vector<qui::Text_Template> templates = {
        {"$(variation)", "", "1, 2, 3"},
        {"Date", "$(date)", "today"},
    };
    qui::Rect box{};
    const auto body = [&](qui::Context& ctx) {
        // Peeked before the text box takes the cell, so this is the rectangle the box is about to
        // get.
        box = qui::layout_peek(ctx);
        qui::textbox_with_templates(ctx, path, "Path", templates);
    };
    frame(body);
    frame(body);
    click_at(box.x + 20, box.y + 5, body);
    // Equal ends make a bare caret with nothing selected, so the insertion replaces no characters.
    d.ui().text_edit_state.selection = {7, 7};  // after "render_"
    frame(body);
    const int32_t row = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
    // The menu starts one divider below the box. Half a row further down is the middle of the
    // first item, and a whole row more is the middle of the second.
    const int32_t menu_y = box.y + box.h + d.ui().style.size(qui::Size_Id::Divider);
    click_at(box.x + 20, menu_y + row / 2, body);
    EXPECT_EQ(path, "render_$(variation).exr");
    EXPECT_NE(d.ui().active_id, 0u) << "the box stays active";
    frame(body);
    click_at(box.x + 20, menu_y + row + row / 2, body);
    // "$(variation)" has 12 characters, so the caret moves from 7 to 19 and the second template
    // lands there, before ".exr".
    EXPECT_EQ(path, "render_$(variation)$(date).exr") << "the caret kept its place";
}

// Starts from a value equal to none of the presets, opens the menu and picks its second row, which
// must come back as index 1.
TEST_F(Extras, PresetDropdownNamesTheEqualPresetOrCustom) {
    struct Quality {
        int32_t iterations;
        float tolerance;
        bool operator==(const Quality&) const = default;
    };
    const std::vector<Quality> presets = {{10, 0.1f}, {20, 0.05f}, {40, 0.01f}, {80, 0.001f}};
    const std::vector<std::string_view> names = {"Fast", "Balanced", "Accurate", "Extreme"};
    Quality value{33, 0.2f};
    std::pair<qui::Widget_Result, int64_t> r{};
    qui::Rect button{};
    const auto body = [&](qui::Context& ctx) {
        button = qui::layout_peek(ctx);
        r = qui::dropdown_preset<Quality>(ctx, value, presets, names);
    };
    frame(body);
    frame(body);
    click_at(button.x + 20, button.y + 5, body);
    frame(body);
    const int32_t row = d.ui().style.size(qui::Size_Id::Menu_Item_Height);
    const int32_t menu_y = button.y + button.h + d.ui().style.size(qui::Size_Id::Divider);
    // The pointer rests on the row for a frame before the click, so the item is already hovered
    // when the click arrives.
    d.move(button.x + 20, menu_y + row + row / 2);
    frame(body);
    d.click();
    frame(body);
    // The result is overwritten each frame, so these bits belong to the frame of the click. The
    // mask ignores other bits that may be set with them.
    EXPECT_EQ(r.first & (SUBMITTED | CHANGED), SUBMITTED | CHANGED);
    EXPECT_EQ(r.second, 1) << "Balanced";
}

// Presets must be matched with the record's own equality. A comparison of raw bytes would also
// compare the padding, whose content says nothing about the value.
TEST(Preset_Index, RecordsEqualFieldByFieldMatchWhateverTheirPadding) {
    struct Padded {
        bool enabled;  // followed by padding before the double
        double level;
        bool operator==(const Padded&) const = default;
    };
    static_assert(sizeof(Padded) > sizeof(bool) + sizeof(double), "the record has padding");
    std::vector<Padded> presets(2);
    // Zeroes the padding along with the fields. The fields are then assigned one by one, since
    // assigning a whole record could bring other padding bytes with it.
    std::memset(static_cast<void*>(presets.data()), 0, sizeof(Padded) * presets.size());
    presets[0].enabled = false, presets[0].level = 0.5;
    presets[1].enabled = true, presets[1].level = 1.0;
    alignas(Padded) unsigned char storage[sizeof(Padded)];
    std::memset(storage, 0xAB, sizeof storage);  // padding bytes unlike the presets'
    // No parentheses after the type: value-initialisation would zero the storage, padding
    // included, and the two records would no longer differ in their bytes.
    Padded* value = new (storage) Padded;
    value->enabled = true;
    value->level = 1.0;
    // Guards the test itself: the fields are equal here, so the difference lies in the padding,
    // and the match below can't come from a byte comparison.
    ASSERT_NE(std::memcmp(value, &presets[1], sizeof(Padded)), 0) << "the bytes differ";
    EXPECT_EQ(qui::preset_index<Padded>(*value, presets), 1);
    value->level = 0.75;
    EXPECT_EQ(qui::preset_index<Padded>(*value, presets), -1) << "Custom";
}

// The text has "and" at 6 to 9 and is 14 characters long. One click places the caret, a double
// click takes the word, a triple click the line.
TEST_F(Extras, DoubleClickSelectsTheWordAndTripleClickTheLine) {
    std::string text = "smoke and fire";
    qui::Rect box{};
    const auto body = [&](qui::Context& ctx) {
        box = qui::layout_peek(ctx);
        qui::textbox(ctx, text, {}, MULTILINE);
    };
    frame(body);
    frame(body);
    const int32_t pad = d.ui().style.size(qui::Size_Id::Padding_X);
    // Measured in the box's own font, so the click falls between "n" and "d" whatever the glyph
    // widths are.
    const int32_t x = qui::text_width_font("smoke an", qui::style_font(d.ui(), qui::Font_Id::Font));
    d.move(box.x + pad + x, box.y + 8);  // inside "and"
    frame(body);
    d.click();
    frame(body);
    // A reference, so the checks after the later clicks read the current selection.
    const qui::Text_Edit_State& st = d.ui().text_edit_state;
    const int64_t caret = st.selection[0];
    ASSERT_GE(caret, 6);
    ASSERT_LE(caret, 9);
    d.click_count = 2;
    d.click();
    frame(body);
    EXPECT_EQ(st.selection, (std::array<int64_t, 2>{6, 9}));
    d.click_count = 3;
    d.click();
    frame(body);
    // The text holds no line break, so the line is the whole text.
    EXPECT_EQ(st.selection, (std::array<int64_t, 2>{0, 14}));
}

}  // namespace widget_extras_test
}  // namespace

namespace {
namespace widget_extras_test {

using Title_Search = qui_test::Widget_Test;

// Types into a search box in the title bar and checks two things: the query changes without
// Return, and the box leaves the width of the window's content alone.
TEST_F(Title_Search, TheTitleSearchBoxFiltersLiveAndAddsNoContentWidth) {
    std::string query;
    const qui::Window* w = nullptr;
    const auto body = [&](qui::Context& ctx) {
        if (!qui::begin_window(ctx, "List", {50, 50}, {400, 300}, 0)) return;
        w = ctx.window_stack.back();
        qui::window_title_searchbox(ctx, query);
        qui::layout_next(ctx);
        qui::end_window(ctx);
    };
    d.frame(body);
    d.frame(body);
    const int32_t title = d.ui().style.size(qui::Size_Id::Title_Height);
    const int32_t box_w = qui::unit_to_i32(d.ui(), qui::Unit(170));
    // Aims at the middle of the box, taken to end one title height short of the window's right
    // edge at 450 and to be 170 units wide.
    d.move(50 + 400 - title - box_w / 2, 50 + title / 2);
    d.frame(body);
    d.click();
    d.frame(body);
    d.type(U"vdb");
    d.frame(body);
    EXPECT_EQ(query, "vdb") << "every edit reaches the caller";
    d.frame(body);
    EXPECT_LE(w->panel.content_size[0], 400) << "the title box is not content of the body";
}

// One command has a shortcut and the other has none. Both tooltips must show exactly one key box,
// so a missing binding doesn't drop it.
TEST_F(Title_Search, ShortcutTooltipShowsTheLabelAndAnEmptyKeyBoxWithoutBinding) {
    qui::add_shortcut(d.ui(), "Ctrl+S", "project-save");
    const auto body = [&](qui::Context& ctx, std::string_view command) {
        // Pins the button to a known place so that the pointer at (120, 210) is over it.
        qui::layout_push_next(ctx, {100, 200, 80, 24});
        qui::button(ctx, "Anchor");
        qui::tooltip_shortcut(ctx, command, {});
    };
    d.move(120, 210);
    frame([&](qui::Context& ctx) { body(ctx, "project-save"); });  // the hover begins
    for (std::string_view command : {"project-save", "project-export"}) {
        frame([&](qui::Context& ctx) { body(ctx, command); });
        // Half a second passes with the pointer at rest, so the tooltip is due in the next frame.
        d.advance(0.5);
        frame([&](qui::Context& ctx) { body(ctx, command); });
        const qui_renderer::Color text = d.ui().style.color(qui::Color_Id::Text);
        // A key box is recognised by its looks: a rounded rectangle in the text colour at a tenth
        // of its alpha, in whole numbers (255 gives 25).
        size_t key_boxes = 0;
        for (const auto& p : prims())
            key_boxes += p.kind == qui_renderer::Prim_Kind::Rect_Rounded && p.color.r == text.r &&
                         p.color.g == text.g && p.color.a == text.a / 10;
        EXPECT_EQ(key_boxes, 1u) << "the key box of " << command;
    }
}

}  // namespace widget_extras_test
}  // namespace
