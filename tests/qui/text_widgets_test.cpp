// Markup parsing and layout, link clicks, the markdown block, the fuzzy
// match and the searchable list over the headless frame driver with the
// real fonts.

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/renderer/font.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/formatted_text.hpp"
#include "qui/widgets/searchable_list.hpp"
#include "widget_fixture.hpp"

#include <string>

namespace {
namespace text_widgets_test {

using namespace qui::widget_result;
using namespace qui::widget_flags;
using qui::Font_Id;
using qui::Key;
using qui::Rect;
using qui_renderer::Color;

// Fixture that turns parsed markup into short strings, so a test can list the expected items as
// plain text and a mismatch prints readably. The frame driver `d` comes from the base class and
// supplies the style that fonts and colours are resolved against.
class Markup : public qui_test::Widget_Test {
protected:
    // Tries the variant's alternatives one by one and prefixes the value with its kind: "s:" text,
    // "nb:" unbreakable text, "link:" label and address, "f:" font, "c:" colour.
    std::string describe(const qui::Formatted_Text_Item& item) {
        const qui::Style& st = d.ui().style;
        if (auto* s = std::get_if<std::string_view>(&item)) return "s:" + std::string(*s);
        if (auto* nb = std::get_if<qui::Formatted_Text_Non_Breaking>(&item)) return "nb:" + std::string(nb->text);
        if (auto* l = std::get_if<qui::Formatted_Text_Link>(&item))
            return "link:" + std::string(l->text) + "|" + std::string(l->url);
        if (auto* f = std::get_if<qui_renderer::Font*>(&item)) {
            static const char* names[] = {"font",       "bold",      "font2", "font2_bold", "small", "small_bold",
                                          "large",      "large_bold", "huge",  "huge_bold",  "mono"};
            // Fonts are recognised by pointer, and the slot index in the style's table picks the
            // name. `names` must therefore keep the order of the font ids and have an entry for
            // each, or the lookup names the wrong font or reads past the array.
            for (size_t i = 0; i < qui::font_id_count; ++i)
                if (st.fonts[i] == *f) return std::string("f:") + names[i];
            return "f:?";
        }
        if (auto* c = std::get_if<Color>(&item))
            return "c:" + std::to_string(c->r) + "," + std::to_string(c->g) + "," + std::to_string(c->b) + "," +
                   std::to_string(c->a);
        return "other";
    }
    // Runs the parser and describes the items while `text` is still alive. The result owns its
    // strings, so it may outlive the markup.
    std::vector<std::string> parse(std::string_view text) {
        std::vector<qui::Formatted_Text_Item> items;
        qui::markup_parse(d.ui(), text, items);
        std::vector<std::string> out;
        for (const auto& i : items) out.push_back(describe(i));
        return out;
    }
    // Writes a style colour exactly as `describe` does, so expected items follow the current style
    // instead of repeating its numbers.
    std::string color_text(qui::Color_Id id) {
        const Color c = d.ui().style.color(id);
        return "c:" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
               std::to_string(c.a);
    }
};

TEST_F(Markup, ParserTable) {
    // Closing a colour block emits the colour that was in force around it. At the outermost level
    // that is the style's text colour, so this string ends the colour cases below.
    const std::string text = color_text(qui::Color_Id::Text);
    struct Case {
        std::string markup;
        std::vector<std::string> items;
    };
    // A style tag yields one item on opening and another on closing that restores the state around
    // it; an unclosed tag is restored at the end of the text. `$code` keeps its content as a
    // single unbreakable piece, inner tags included. Balanced braces without a tag stay text, but
    // a stray "}" ends the output. An unknown tag loses its name and keeps its content. A colour
    // of three digits sets nothing and restores nothing, whereas six characters that are not hex
    // digits give opaque black.
    const std::vector<Case> cases = {
        {"Press $b{Save} now", {"s:Press ", "f:bold", "s:Save", "f:font", "s: now"}},
        {"$color=#FF0000{red $b{bold red}} plain",
         {"c:255,0,0,255", "s:red ", "f:bold", "s:bold red", "f:font", text, "s: plain"}},
        {"$h1{A}$h2{B}$h3{C}", {"f:huge", "s:A", "f:font", "f:large", "s:B", "f:font", "f:font2", "s:C", "f:font"}},
        {"$dim{a}$dimmer{b}",
         {color_text(qui::Color_Id::Text_Dim), "s:a", text, color_text(qui::Color_Id::Dimmer), "s:b", text}},
        {"$code{a $b{x}}", {"f:mono", "nb:a $b{x}", "f:font"}},
        {"$nb{keep together} x", {"nb:keep together", "s: x"}},
        {"$link = shortcut://project-save {Save}", {"link:Save|shortcut://project-save"}},
        {"costs $5 only", {"s:costs $5 only"}},
        {"shown } hidden $b{x}", {"s:shown "}},
        {"a {nested} brace", {"s:a {nested} brace"}},
        {"$color=#FF0{short} after", {"s:short", "s: after"}},
        {"$color=#GG0000{g}", {"c:0,0,0,255", "s:g", text}},
        {"$frobnicate{plain}", {"s:plain"}},
        {"$b{open to the end", {"f:bold", "s:open to the end", "f:font"}},
        {"$code{unclosed", {"f:mono", "nb:unclosed", "f:font"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.markup), c.items) << c.markup;
}

TEST_F(Markup, NestingDeeperThan32ShowsTheTagAsText) {
    std::string deep;
    for (int i = 0; i < 33; ++i) deep += "$b{";
    deep += "x";
    for (int i = 0; i < 33; ++i) deep += "}";
    const auto items = parse(deep);
    // 32 blocks open bold; 31 of them restore the bold around them, the
    // outermost the regular font.
    EXPECT_EQ(std::count(items.begin(), items.end(), "f:bold"), 32 + 31);
    EXPECT_EQ(std::count(items.begin(), items.end(), "f:font"), 1);
    // The 33rd tag stays text together with its own closing brace, so the remaining 32 braces
    // still pair up with the 32 open blocks.
    EXPECT_NE(std::find(items.begin(), items.end(), "s:$b{x}"), items.end());

    // A chain far deeper than any stack allows is parsed flat.
    std::string hostile;
    for (int i = 0; i < 200000; ++i) hostile += "$b{";
    const auto flat = parse(hostile);
    // None of these blocks is closed in the text, yet the count equals that of the balanced chain:
    // reaching the end closes the 32 open blocks, and 31 of those closings restore bold.
    EXPECT_EQ(std::count(flat.begin(), flat.end(), "f:bold"), 32 + 31);
}

TEST_F(Markup, WordsWrapAtTheCellWidthAndTheLayoutGrowsToTheText) {
    qui_renderer::Font* font = d.ui().style.fonts[size_t(Font_Id::Font)];
    const int32_t lh = int32_t(font->character_height * d.ui().style.line_height);
    const int32_t ch = int32_t(font->character_height);
    struct Case {
        std::string text;
        int32_t width;
        int32_t lines;
    };
    // Half the width of the long word forces it onto a line of its own, which gives three lines:
    // "a", the word, "b".
    const int32_t wide = qui::text_width_font("unbreakablelongword", font);
    for (const Case& c : std::vector<Case>{{"one line", 300, 1},
                                           {"one\ntwo", 300, 2},
                                           {"one\n\nthree", 300, 3},
                                           {"a unbreakablelongword b", wide / 2, 3},
                                           // Too wide even for a line of its own: the first line stays empty.
                                           {"$nb{never broken here} x", 40, 3}}) {
        Rect para, next;
        frame([&](qui::Context& ctx) {
            const qui::Unit w[] = {qui::Unit(-c.width)};
            qui::layout(ctx, w, {}, true);
            qui::markup_text(ctx, c.text);
            para = ctx.last_rect;
            next = qui::layout_next(ctx, true);
        });
        // Lines are `lh` apart, but the last one adds only its character height. Three lines are
        // thus 2 * lh + ch high, with no line gap left under the text.
        EXPECT_EQ(para.h, (c.lines - 1) * lh + ch) << c.text;
        // The cell after the paragraph starts one vertical spacing below it, which holds only if
        // the layout row took on the height of the wrapped text.
        EXPECT_EQ(next.y, para.y + para.h + d.ui().style.size(qui::Size_Id::Spacing_Y)) << c.text;
    }
}

TEST_F(Markup, WordPlacementWrapsAndReportsEachWordsBox) {
    qui::Formatted_Text_State s;
    s.font = d.ui().style.fonts[size_t(Font_Id::Font)];
    s.baseline = s.font->character_height;
    // Static, so that the callback can reach it without a capture. It outlives the test body for
    // the same reason and is cleared before use.
    static std::vector<Rect> boxes;
    boxes.clear();
    s.callback = [](qui::Context&, qui::Formatted_Text_State&, Rect r) { boxes.push_back(r); };
    // The width includes the trailing blank, so a line of 2 * w holds exactly two words and the
    // third has to wrap.
    const int32_t w = qui::text_width_font("word ", s.font);
    frame([&](qui::Context& ctx) {
        for (int i = 0; i < 3; ++i) qui::formatted_text_do_word(ctx, s, {10, 20}, 2 * w, "word ");
        qui::formatted_text_do_word(ctx, s, {10, 20}, 2 * w, "");
    });
    ASSERT_EQ(boxes.size(), 3u) << "an empty word places nothing";
    const int32_t lh = int32_t(s.font->character_height * d.ui().style.line_height);
    EXPECT_EQ(boxes[0], (Rect{10, 20, w, int32_t(s.font->character_height)}));
    EXPECT_EQ(boxes[1].x, 10 + w);
    EXPECT_EQ(boxes[2], (Rect{10, 20 + lh, w, int32_t(s.font->character_height)}));
    // `max_y` counts from the paragraph's origin, not from the top of the window: the second
    // line's offset plus one character height, without the 20 of the start position.
    EXPECT_EQ(s.max_y, lh + int32_t(s.font->character_height));
}

// The first glyph drawn in the accent colour at or after index `skip`.
std::optional<std::array<int32_t, 2>> accent_glyph(const std::vector<qui_renderer::Decoded_Primitive>& all,
                                                   Color accent, size_t skip) {
    size_t seen = 0;
    // `seen` advances only on glyphs of the accent colour, because the colour test comes first.
    // The centre of the glyph is returned rather than its corner, so that a click there lands on
    // the link.
    for (const auto& g : qui_test::glyphs(all))
        if (g.color == accent && seen++ == skip)
            return std::array<int32_t, 2>{int32_t(g.position.x + g.size.x / 2), int32_t(g.position.y + g.size.y / 2)};
    // Fewer than `skip` + 1 accent glyphs were drawn. Tests also use this to show that no link was
    // made.
    return std::nullopt;
}

TEST_F(Markup, LinkClicksPerformOneCommandOrOpenOneAddress) {
    qui_test::Spawn_Recorder recorder(d.ui());
    qui::Markup_Options options;
    int performed = 0;
    const std::string text = "Start $link=shortcut://project-new{New} or $link=https://example.org/help{Help}";
    // `options` is captured by reference, so changing it between clicks takes effect in the next
    // frame without a new body.
    const auto body = [&](qui::Context& ctx) {
        qui::markup_text(ctx, text, options);
        if (qui::performed_shortcut(ctx, "project-new")) ++performed;
    };
    frame(body);
    frame(body);
    const Color accent = d.ui().style.color(qui::Color_Id::Accent);
    const auto all = prims();
    // Glyphs are counted across both links: "New" takes 0 to 2, so 3 is the "H" of "Help". Both
    // positions are measured once and reused for the later clicks, as the text stays the same.
    const auto new_link = accent_glyph(all, accent, 0), help_link = accent_glyph(all, accent, 3);
    ASSERT_TRUE(new_link && help_link);

    click_at((*new_link)[0], (*new_link)[1], body);
    // One more frame without input shows that the click performed the command once and does not
    // repeat it.
    frame(body);
    EXPECT_EQ(performed, 1);
    EXPECT_TRUE(qui_test::Spawn_Recorder::spawned().empty()) << "a shortcut link opens nothing";

    click_at((*help_link)[0], (*help_link)[1], body);
    EXPECT_EQ(performed, 1);
    ASSERT_EQ(qui_test::Spawn_Recorder::spawned().size(), 1u);
    EXPECT_EQ(qui_test::Spawn_Recorder::spawned()[0],
              (std::vector<std::string>{"xdg-open", "https://example.org/help"}));

    // Text from outside the program: shortcut links off, or only listed ones.
    options.links.shortcuts = qui::Shortcut_Links::None;
    click_at((*new_link)[0], (*new_link)[1], body);
    EXPECT_EQ(performed, 1);
    const std::string_view harmless[] = {"project-new"};
    options.links = {qui::Shortcut_Links::Listed, harmless};
    // The same click now counts again, from 1 to 2, because "project-new" is on the list. With
    // only "project-save" listed, the count below stays at 2.
    click_at((*new_link)[0], (*new_link)[1], body);
    EXPECT_EQ(performed, 2);
    const std::string_view other[] = {"project-save"};
    options.links = {qui::Shortcut_Links::Listed, other};
    click_at((*new_link)[0], (*new_link)[1], body);
    EXPECT_EQ(performed, 2);
}

TEST_F(Markup, LinksToAnythingButWebAddressesOpenNothing) {
    qui_test::Spawn_Recorder recorder(d.ui());
    const Color accent = d.ui().style.color(qui::Color_Id::Accent);
    // `mailto:` is accepted by `qui::open_url` itself, so its refusal here belongs to markup
    // links. "shortcutx:y" merely starts like the shortcut scheme and must not pass as one.
    for (const char* url : {"file:///etc/passwd", "mailto:a@example.org", "-h", "javascript:alert(1)", "shortcutx:y"}) {
        const std::string text = std::string("$link=") + url + "{go}";
        const auto body = [&](qui::Context& ctx) { qui::markup_text(ctx, text); };
        frame(body);
        frame(body);
        const auto link = accent_glyph(prims(), accent, 0);
        // A refused address is still drawn as a link in the accent colour; only the click has no
        // effect.
        ASSERT_TRUE(link) << url;
        click_at((*link)[0], (*link)[1], body);
    }
    EXPECT_TRUE(qui_test::Spawn_Recorder::spawned().empty());
}

TEST_F(Markup, LiteralTextShowsTagsAsWritten) {
    qui::Markup_Options literal;
    literal.literal = true;
    const std::string tagged = "$link=shortcut://quit{Quit}";
    frame([&](qui::Context& ctx) { qui::markup_text(ctx, tagged, literal); });
    const Color accent = d.ui().style.color(qui::Color_Id::Accent);
    EXPECT_FALSE(accent_glyph(prims(), accent, 0)) << "no link is made";
    // Parsed as a link, the text would draw just the four letters of "Quit". More than eight
    // glyphs means that the tag itself is on screen.
    EXPECT_GT(qui_test::glyphs(prims()).size(), std::string("shortcut").size());
}

TEST_F(Markup, MarkdownHeadingsBulletsDividersAndLinks) {
    qui_test::Spawn_Recorder recorder(d.ui());
    const std::string doc = "# Release\n  - fixed\n---\nhttps://example.org/notes##Open\nproject://demo/fire.pyrel##Fire\n"
                            "shortcut://x\nplain";
    std::string_view chosen;
    Rect origin;
    const auto body = [&](qui::Context& ctx) {
        // Taken before the block is laid out, so it is the area the block starts in; the positions
        // and the divider width below are checked against it.
        origin = qui_test::remaining_body(ctx);
        chosen = qui::basic_markdown_block(ctx, doc);
    };
    frame(body);
    frame(body);
    const qui::Style& st = d.ui().style;
    const auto all = prims();
    const auto g = qui_test::glyphs(all);
    // The heading ("Release") is in the huge font: taller than the rest.
    float heading = 0, rest = 0;
    // The first seven glyphs are the letters of "Release", since the "#" marker is not drawn. The
    // tallest glyph of each group is kept.
    for (size_t i = 0; i < g.size(); ++i) (i < 7 ? heading : rest) = std::max(i < 7 ? heading : rest, g[i].size.y);
    EXPECT_GT(heading, rest);

    // The bullet row: 23 pixels of indent, the 16-pixel bullet cell, the text.
    const Color text = st.color(qui::Color_Id::Text);
    float item_x = 1e9f;
    const float row_y = float(origin.y + st.size(qui::Size_Id::Height)) ;
    // Keeps the leftmost text-coloured glyph in a band of 40 pixels below the heading row. The
    // checks accept it from 23 up to, but not including, 23 + 16 + 16 = 55 pixels from the left
    // edge.
    for (const auto& q : g)
        if (q.color == text && q.position.y > row_y && q.position.y < row_y + 40) item_x = std::min(item_x, q.position.x);
    EXPECT_GE(item_x, float(origin.x + 23));
    EXPECT_LT(item_x, float(origin.x + 23 + 16 + 16));

    // The divider line.
    bool divider = false;
    for (const auto& p : qui_test::of_kind(all, qui_renderer::Prim_Kind::Rect))
        divider = divider || (p.color == st.color(qui::Color_Id::Dimmer) && p.size.x == float(origin.w));
    EXPECT_TRUE(divider);

    // Only the labels of the link lines are shown, in the accent colour.
    const Color accent = st.color(qui::Color_Id::Accent);
    size_t accent_count = 0;
    for (const auto& q : g) accent_count += q.color == accent;
    // 4 + 4 + 12 = 20 glyphs. An address shown beside its label would raise the count.
    EXPECT_EQ(accent_count, std::string("OpenFireshortcut://x").size());

    const auto open = accent_glyph(all, accent, 0), fire = accent_glyph(all, accent, 4);
    click_at((*open)[0], (*open)[1], body);
    ASSERT_EQ(qui_test::Spawn_Recorder::spawned().size(), 1u);
    EXPECT_EQ(qui_test::Spawn_Recorder::spawned()[0][1], "https://example.org/notes");
    d.move((*fire)[0], (*fire)[1]);
    frame(body);
    d.press();
    frame(body);
    d.release();
    // `chosen` is assigned anew in each frame, so the frame that handles the release must be the
    // last one drawn before the check.
    frame(body);
    EXPECT_EQ(chosen, "demo/fire.pyrel");
    // The count is still that of the web link: a project link is handed to the caller without its
    // scheme and starts no process.
    EXPECT_EQ(qui_test::Spawn_Recorder::spawned().size(), 1u);
}

// --- fuzzy match and the searchable list -------------------------------------------------

TEST(Fuzzy_Match, ScoresAndRanges) {
    struct Case {
        std::string query, text;
        bool matched;
        int64_t score;
        std::vector<qui::Search_Range> ranges;
    };
    // Ranges are half-open byte offsets, and neighbouring hits merge into one. The two-byte "É" at
    // the end of "CAFÉ" is therefore {3, 5}, and it matches "é" regardless of case. A blank in the
    // query is skipped, so "s v" matches "sv". A higher score is the better match.
    const std::vector<Case> cases = {
        {"sv", "Save", true, -15, {{0, 1}, {2, 3}}},
        {"sv", "Show Velocity", true, -45, {{0, 1}, {5, 6}}},
        {"SA", "save", true, 4, {{0, 2}}},
        {"s v", "sv", true, 8, {{0, 2}}},
        {"é", "CAFÉ", true, -35, {{3, 5}}},
        {"q", "Save", false, 0, {}},
        {"sav", "sa", false, 0, {}},
    };
    for (const Case& c : cases) {
        std::vector<qui::Search_Range> ranges;
        const qui::Fuzzy_Score f = qui::fuzzy_match(c.query, c.text, ranges);
        EXPECT_EQ(f.matched, c.matched) << c.query << " in " << c.text;
        // Without a match only the flag is compared; score and ranges are not checked.
        if (!c.matched) continue;
        EXPECT_EQ(f.score, c.score) << c.query << " in " << c.text;
        EXPECT_EQ(ranges, c.ranges) << c.query << " in " << c.text;
    }
}

// Fixture that draws the searchable list in a window of its own. The items, the search text and
// the window pointer live here because they have to persist from one frame to the next.
class Palette : public qui_test::Widget_Test {
protected:
    // Draws one frame, which consumes the input queued on `d`, and returns what the list reported
    // in it. While the window is closed the body is skipped and the result stays at its default.
    qui::Searchable_List_Result draw() {
        qui::Searchable_List_Result r;
        d.frame([&](qui::Context& ctx) {
            if (!qui::begin_window(ctx, "Palette", {40, 40}, {300, 300}, 0)) return;
            // Kept so that tests can read or set `open` after the frame, even once the list has
            // closed its window.
            window = ctx.window_stack.back();
            const qui::Unit fill[] = {qui::Unit(0)};
            qui::layout(ctx, fill, fill, true);  // the body fills the window
            r = qui::searchable_list_window_body(ctx, "#items", items, true, &search);
            qui::end_window(ctx);
        });
        return r;
    }
    // Opens the window and lets its first 0.1 s pass.
    void open() {
        // A window first drawn after frame 2 counts as just opened.
        d.frame();
        d.frame();
        draw();
        d.advance(0.2);
        draw();
    }
    std::vector<qui::Searchable_List_Item> items = {
        {"Show Velocity", "", 1}, {"Save", "Ctrl+S", 2}, {"Smoke", "", 3}, {"Sparks", "", 4}, {"Slice", "", 5}};
    std::string search;
    qui::Window* window = nullptr;
};

TEST_F(Palette, TypingRanksAndEnterChoosesTheFirstMatch) {
    search = "left over";
    open();
    EXPECT_TRUE(search.empty()) << "reset on opening";
    // Typing and key taps only queue input; the following `draw` applies it. The query is drawn
    // before Return is tapped, so the choice is made from the list already ranked.
    d.type(U"sv");
    draw();
    EXPECT_EQ(search, "sv");
    d.tap(Key::Return);
    const auto r = draw();
    ASSERT_TRUE(r.chosen);
    // "Show Velocity" comes first in `items`, but "sv" scores -45 there and -15 in "Save", so the
    // ranking has to reorder them.
    EXPECT_EQ(r.item.value, 2u) << "Save outranks Show Velocity";
    EXPECT_FALSE(window->open);
}

TEST_F(Palette, ArrowsWrapAndAQueryWithoutMatchesChoosesNothing) {
    open();
    d.tap(Key::Up);
    draw();
    d.tap(Key::Return);
    auto r = draw();
    ASSERT_TRUE(r.chosen);
    EXPECT_EQ(r.item.value, 5u) << "Up from the first wraps to the last";

    // Choosing an item closed the window, so it has to be opened again by hand.
    window->open = true;
    d.tap(Key::Escape);
    draw();
    draw();
    // None of the five labels contains a "z", so this query leaves no row to choose.
    d.type(U"zz");
    draw();
    d.tap(Key::Return);
    r = draw();
    EXPECT_FALSE(r.chosen);
}

TEST_F(Palette, EscapeClosesWhenNothingIsActiveAndAClickChooses) {
    open();
    // The point is still inside the window, which spans 40 to 340 on both axes, so the click
    // reaches the window without hitting a row.
    d.move(200, 320);  // below the rows: the search box lets go
    draw();
    d.click();
    EXPECT_FALSE(draw().chosen);
    EXPECT_TRUE(window->open);
    d.tap(Key::Escape);
    draw();
    EXPECT_FALSE(window->open);

    // Reopened: a click on the third row chooses it.
    window->open = true;
    open();
    const int32_t row_h = d.ui().style.size(qui::Size_Id::Height);
    const int32_t title = d.ui().style.size(qui::Size_Id::Title_Height);
    // Adds up what lies above the first row: the window's top at 40, the title bar, the padding,
    // the search box and the spacing under it.
    const int32_t first_row = 40 + title + d.ui().style.size(qui::Size_Id::Content_Padding_Y) + row_h +
                              d.ui().style.size(qui::Size_Id::Spacing_Y);
    // Two whole rows and a half further down is the middle of the third row.
    d.move(150, first_row + 2 * row_h + row_h / 2);
    draw();
    d.click();
    const auto r = draw();
    ASSERT_TRUE(r.chosen);
    EXPECT_EQ(r.item.value, 3u);
}

TEST_F(Palette, EqualScoresKeepTheItemsOrder) {
    // The labels are deliberately out of alphabetical order: "Emit B" must win as the first item,
    // which sorting ties by name would break.
    items = {{"Emit B", "", 1}, {"Emit A", "", 2}, {"Emit C", "", 3}};
    open();
    d.type(U"emit");
    draw();
    d.tap(Key::Return);
    EXPECT_EQ(draw().item.value, 1u);
}

TEST_F(Palette, TheSelectedRowIsScrolledIntoView) {
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("Preset " + std::to_string(i));
    items.clear();
    for (int i = 0; i < 40; ++i) items.push_back({names[size_t(i)], "", uint64_t(i)});
    open();
    // Finds the list's panel by rebuilding its id: the window's label is hashed first, and that
    // hash seeds the one for "#items". Both labels must match those used in `draw`, or another id
    // is looked up.
    const auto list_scroll = [&] {
        const uint64_t window = qui::hash_label("Palette", qui::fnv1a64_offset_basis);
        return qui::get_panel_by_id(d.ui(), qui::hash_label("#items", window))->scroll[1];
    };
    EXPECT_EQ(list_scroll(), 0);
    d.tap(Key::Up);  // wraps to the last row, far below the list's end
    draw();
    draw();
    EXPECT_GT(list_scroll(), 0);
    d.tap(Key::Down);  // and back to the first
    // The scroll offset is read after two frames, here as after the Up key.
    draw();
    draw();
    EXPECT_EQ(list_scroll(), 0);
    d.tap(Key::Return);
    EXPECT_EQ(draw().item.value, 0u);
}

}  // namespace text_widgets_test
}  // namespace
