// Texts the toolkit cuts short to fit their cells, over the headless frame
// driver with the real fonts: the whole text shows in a tooltip once the
// pointer has rested on a cut one (labels, buttons, tabs, list entries,
// values, wrapped words, placeholders left out), a text shown whole gets
// none, a widget's own tooltip opens with the whole text, different texts
// cut alike are told apart, and the state file of a driven test records
// each text with its whole and each tooltip with its text.

#include "widget_fixture.hpp"

#include "qui/cut_text.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/sdl/step.hpp"
#include "qui/test_state.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/menus.hpp"
#include "qui/widgets/numbers.hpp"
#include "qui/widgets/sections.hpp"
#include "qui/widgets/textbox.hpp"
#include "qui/widgets/tooltips.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {
namespace cut_text_test {

using qui::Rect;

class Cut_Text : public qui_test::Widget_Test {
protected:
    Cut_Text() { qui_sdl::record_for_tests(d.sdl, path); }

    const qui::Test_State& state() { return *d.ui().test_state; }
    std::vector<std::string> tooltip_texts() {
        std::vector<std::string> out;
        for (const auto& t : state().tooltips) out.push_back(t.text);
        return out;
    }
    // The last frame's text drawn from `whole`, null when none was.
    const qui::Test_State::Text* drawn(std::string_view whole) {
        for (const auto& t : state().texts)
            if (t.whole == whole) return &t;
        return nullptr;
    }
    // Letters drawn inside `r` in the last frame (blanks not counted).
    size_t letters_in(Rect r) {
        size_t n = 0;
        for (const auto& g : qui_test::glyphs(prims()))
            n += g.size.x > 0 && g.position.x >= float(r.x) && g.position.x + g.size.x <= float(r.x + r.w) &&
                 g.position.y >= float(r.y) && g.position.y + g.size.y <= float(r.y + r.h);
        return n;
    }
    // The pointer comes to (x, y) and stays: a frame as it arrives, one
    // `seconds` later.
    void rest(const std::function<void(qui::Context&)>& body, int32_t x, int32_t y, double seconds) {
        d.move(x, y);
        frame(body);
        d.advance(seconds);
        frame(body);
    }
    void leave(const std::function<void(qui::Context&)>& body) {
        d.move(395, 395);
        frame(body);
    }

    pyr_test::Temp_Dir tmp;
    std::string path = tmp / "state.txt";
};

size_t non_blank(std::string_view s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return c != ' '; }));
}

// Every procedure that shortens a text: resting on it opens a tooltip with
// the whole text after the delay and not before; leaving closes it.
TEST_F(Cut_Text, RestingOnACutWordShowsItWholeInATooltip) {
    int64_t mode = 0;
    int64_t tab = 0;
    double frames = 1000000;
    std::string search;
    const std::string_view modes[] = {"Premultiplied Alpha", "Straight Alpha"};
    const std::string_view tabs[] = {"Node Details"};
    struct Case {
        std::string name, whole;
        int32_t width;
        std::function<void(qui::Context&)> draw;
    };
    const Case cases[] = {
        {"label", "Alpha Blending Mode", 70, [&](qui::Context& ctx) { qui::label(ctx, "Alpha Blending Mode"); }},
        {"button", "Emissive Alpha Mode", 70, [&](qui::Context& ctx) { qui::button(ctx, "Emissive Alpha Mode"); }},
        {"dropdown value", "Premultiplied Alpha", 70,
         [&](qui::Context& ctx) { qui::dropdown(ctx, "#mode", mode, modes); }},
        {"tab", "Node Details", 70, [&](qui::Context& ctx) { qui::tab_group(ctx, "#tabs", tabs, {}, tab); }},
        {"list entry", "Volume Processing", 70,
         [&](qui::Context& ctx) { qui::treenode(ctx, "Volume Processing", {}, false, {}, {}, {}, qui::LEAF); }},
        {"wrapped word", "Supercalifragilistic", 70,
         [&](qui::Context& ctx) { qui::text(ctx, "Supercalifragilistic"); }},
        {"number", "1,000,000", 40,
         [&](qui::Context& ctx) { qui::number_box_f64(ctx, "#frames", frames, "f", 0, 1e9, "%'.0f"); }},
        {"placeholder", "Search", 40, [&](qui::Context& ctx) { qui::textbox(ctx, search, "Search"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Rect cell{40, 200, c.width, 24};
        const auto body = [&](qui::Context& ctx) {
            qui::layout_push_next(ctx, cell);
            c.draw(ctx);
        };
        leave(body);
        const qui::Test_State::Text* text = drawn(c.whole);
        ASSERT_NE(text, nullptr) << "recorded with its whole text";
        EXPECT_TRUE(text->cut);
        EXPECT_NE(text->shown, c.whole);

        const Rect at = text->rect;
        rest(body, at.x + at.w / 2, at.y + at.h / 2, 0.3);
        EXPECT_TRUE(tooltip_texts().empty()) << "not before the delay";
        d.advance(0.2);
        frame(body);
        ASSERT_EQ(tooltip_texts(), std::vector<std::string>{c.whole});
        const Rect tip = state().tooltips.front().rect;
        EXPECT_LT(tip.y + tip.h, at.y) << "above the text";
        frame(body);
        EXPECT_EQ(letters_in(state().tooltips.front().rect), non_blank(c.whole)) << "every letter drawn in it";

        leave(body);
        EXPECT_TRUE(tooltip_texts().empty()) << "gone once the pointer leaves";
    }
}

// No tooltip for a text shown whole, for a cut one another widget covers
// where the pointer is, nor while a button is held; after the press the
// delay starts again.
TEST_F(Cut_Text, NoTooltipForAWholeTextACoveredOneOrWhilePressed) {
    const auto whole = [&](qui::Context& ctx) {
        qui::layout_push_next(ctx, {40, 40, 300, 24});
        qui::label(ctx, "Alpha Blending Mode");
    };
    rest(whole, 100, 52, 2.0);
    EXPECT_TRUE(tooltip_texts().empty());
    ASSERT_NE(drawn("Alpha Blending Mode"), nullptr);
    EXPECT_FALSE(drawn("Alpha Blending Mode")->cut);
    EXPECT_EQ(drawn("Alpha Blending Mode")->shown, "Alpha Blending Mode");

    // A button drawn later over the right half of the cut label.
    const auto covered = [&](qui::Context& ctx) {
        qui::layout_push_next(ctx, {40, 40, 70, 24});
        qui::label(ctx, "Alpha Blending Mode");
        qui::layout_push_next(ctx, {80, 40, 30, 24});
        qui::button(ctx, "##over");
    };
    leave(covered);
    rest(covered, 95, 52, 2.0);
    EXPECT_TRUE(tooltip_texts().empty()) << "the button covers it there";
    rest(covered, 50, 52, 0.6);
    EXPECT_EQ(tooltip_texts(), std::vector<std::string>{"Alpha Blending Mode"}) << "uncovered on its left";

    const auto pressed = [&](qui::Context& ctx) {
        qui::layout_push_next(ctx, {40, 40, 70, 24});
        qui::button(ctx, "Emissive Alpha Mode");
    };
    leave(pressed);
    rest(pressed, 60, 52, 0.6);
    ASSERT_EQ(tooltip_texts(), std::vector<std::string>{"Emissive Alpha Mode"});
    d.press();
    frame(pressed);
    EXPECT_TRUE(tooltip_texts().empty()) << "pressing hides it";
    d.advance(1.0);
    frame(pressed);
    EXPECT_TRUE(tooltip_texts().empty()) << "not while held";
    d.release();
    frame(pressed);
    d.advance(0.3);
    frame(pressed);
    EXPECT_TRUE(tooltip_texts().empty()) << "the delay starts again";
    d.advance(0.2);
    frame(pressed);
    EXPECT_EQ(tooltip_texts(), std::vector<std::string>{"Emissive Alpha Mode"});
}

// A widget that shows a tooltip of its own over its cut label opens it with
// the whole label first: one tooltip, not two.
TEST_F(Cut_Text, AWidgetsOwnTooltipOpensWithTheWholeText) {
    const auto body = [&](qui::Context& ctx) {
        qui::layout_push_next(ctx, {40, 100, 70, 24});
        qui::button(ctx, "Toggle Panel Fullscreen");
        qui::tooltip_text(ctx, "Shows the panel alone");
    };
    leave(body);
    rest(body, 60, 112, 0.6);
    frame(body);
    ASSERT_EQ(tooltip_texts(), (std::vector<std::string>{"Toggle Panel Fullscreen", "Shows the panel alone"}));
    EXPECT_EQ(state().tooltips[0].rect, state().tooltips[1].rect) << "in one window";
    size_t open = 0;
    for (const auto& w : state().windows) open += w.z == 0xFFFFFF;
    EXPECT_EQ(open, 1u);
    EXPECT_EQ(letters_in(state().tooltips[0].rect),
              non_blank("Toggle Panel Fullscreen") + non_blank("Shows the panel alone"));
}

// Labels that read the same once cut ("Shap..." twice) are told apart from
// the next frame on, each still cut and each whole in its tooltip; alone
// again, a label is cut as before.
TEST_F(Cut_Text, TextsCutAlikeAreToldApart) {
    const std::vector<std::string> labels = {"Shapes Rendering", "Shapes Masking", "Invert Render Alpha",
                                             "Invert Shapes Alpha"};
    const qui_renderer::Font* font = qui::style_font(d.ui(), qui::Font_Id::Font);
    const int32_t width = qui::few_letters_width(font, "Shapes", 4) + qui::text_width_font("M", font) +
                          2 * d.ui().style.size(qui::Size_Id::Padding_X);
    size_t count = labels.size();
    const auto body = [&](qui::Context& ctx) {
        for (size_t i = 0; i < count; ++i) {
            qui::layout_push_next(ctx, {40, 40 + 30 * int32_t(i), width, 24});
            qui::label(ctx, labels[i]);
        }
    };
    const auto shown = [&] {
        std::vector<std::string> out;
        for (size_t i = 0; i < count; ++i) {
            const qui::Test_State::Text* t = drawn(labels[i]);
            out.push_back(t ? t->shown : std::string("(not drawn)"));
        }
        return out;
    };
    frame(body);
    const std::vector<std::string> first = shown();
    ASSERT_EQ(first[0], first[1]) << "the plain cuts read alike";
    ASSERT_EQ(first[2], first[3]);
    for (int pass = 0; pass < 3; ++pass) {
        frame(body);
        const std::vector<std::string> now = shown();
        EXPECT_EQ(std::set<std::string>(now.begin(), now.end()).size(), labels.size())
            << now[0] << " | " << now[1] << " | " << now[2] << " | " << now[3];
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_TRUE(drawn(labels[i])->cut) << labels[i];
            EXPECT_TRUE(now[i].ends_with("...")) << now[i];
        }
    }
    rest(body, 60, 40 + 30 + 12, 0.6);
    EXPECT_EQ(tooltip_texts(), std::vector<std::string>{"Shapes Masking"});

    count = 1;
    frame(body);
    frame(body);
    EXPECT_EQ(shown()[0], first[0]) << "cut as before once nothing reads like it";
}

// Texts told apart whose forms would read alike in turn: pairs that differ
// at their end and whose first words share an initial ("F. d. (*)" for
// both "Flames dissipation (*)" and "Fuel dissipation (*)") keep the
// letters where those differ, and every row reads apart.
TEST_F(Cut_Text, FormsThatTellTextsApartNeverReadAlike) {
    const std::vector<std::string> labels = {"Flames dissipation (*)", "Fuel dissipation (*)", "Flames dissipation (-)",
                                             "Fuel dissipation (-)", "Smoke dissipation (*)", "Smoke dissipation (-)"};
    const qui_renderer::Font* font = qui::style_font(d.ui(), qui::Font_Id::Font);
    const int32_t width = qui::text_width_font("Flames dis...", font) + 2 * d.ui().style.size(qui::Size_Id::Padding_X);
    const auto body = [&](qui::Context& ctx) {
        for (size_t i = 0; i < labels.size(); ++i) {
            qui::layout_push_next(ctx, {40, 40 + 30 * int32_t(i), width, 24});
            qui::label(ctx, labels[i]);
        }
    };
    for (int pass = 0; pass < 4; ++pass) frame(body);
    std::set<std::string> seen;
    for (const std::string& label : labels) {
        const qui::Test_State::Text* t = drawn(label);
        ASSERT_NE(t, nullptr) << label;
        EXPECT_TRUE(t->cut) << label;
        EXPECT_TRUE(seen.insert(t->shown).second) << "\"" << t->shown << "\" reads alike with another row";
        // The mark where the pair differs, and the word where the rows differ.
        EXPECT_NE(t->shown.find(label.substr(label.size() - 3)), std::string::npos) << t->shown;
        EXPECT_EQ(t->shown.substr(0, label[0] == 'S' ? 1 : 2), label.substr(0, label[0] == 'S' ? 1 : 2)) << t->shown;
    }
    // Stays so from frame to frame.
    frame(body);
    for (const std::string& label : labels) EXPECT_TRUE(seen.contains(drawn(label)->shown)) << label;
}

// In a cell of a few letters ("MMM..."), where even initials leave the
// words that differ no room: the forms start at those words after an
// ellipsis, and where those read alike too they start with the letters the
// texts first differ in.
TEST_F(Cut_Text, TextsToldApartInACellOfAFewLetters) {
    const std::vector<std::string> labels = {"X- wall offset", "X- wall width", "Y- wall offset", "Y- wall width",
                                             "Zero position on X", "Zero position on Y", "Temperature mask",
                                             "Temperature", "Smoke mask", "Smoke density", "Velocity mask",
                                             "Particle max limit", "Particles HQ rendering", "Particles scale",
                                             "Solid Wall +X", "Solid Wall -X", "Extend on X axis", "Extend on Y axis",
                                             "Collisions Z+ ceiling", "Collisions Y+ back", "Collisions X+ right",
                                             "Smoke weight", "Fuel weight", "Smoke emission", "Temperature emission"};
    const qui_renderer::Font* font = qui::style_font(d.ui(), qui::Font_Id::Font);
    const int32_t width = qui::text_width_font("MMM...", font) + 2 * d.ui().style.size(qui::Size_Id::Padding_X);
    const auto body = [&](qui::Context& ctx) {
        for (size_t i = 0; i < labels.size(); ++i) {
            qui::layout_push_next(ctx, {20 + 130 * int32_t(i / 12), 20 + 30 * int32_t(i % 12), width, 24});
            qui::label(ctx, labels[i]);
        }
    };
    for (int pass = 0; pass < 4; ++pass) frame(body);
    std::set<std::string> seen;
    for (const std::string& label : labels) {
        const qui::Test_State::Text* t = drawn(label);
        ASSERT_NE(t, nullptr) << label;
        EXPECT_TRUE(seen.insert(t->shown).second) << "\"" << t->shown << "\" of \"" << label << "\" reads alike with another row";
    }
}

// What a driven test reads: a line per text drawn, with its place, whether
// it was cut, what it shows and its whole text, and a line per tooltip.
TEST_F(Cut_Text, TheStateFileRecordsTextsAndTooltips) {
    const auto body = [&](qui::Context& ctx) {
        qui::layout_push_next(ctx, {40, 40, 70, 24});
        qui::label(ctx, "Alpha Blending Mode");
        qui::layout_push_next(ctx, {40, 80, 200, 24});
        qui::label(ctx, "Mode");
    };
    leave(body);
    rest(body, 60, 52, 0.6);
    const std::string text = pyr_test::read_file(path);
    // A line that begins with `head` and ends with `tail`.
    const auto has_line = [&](const std::string& head, const std::string& tail) {
        for (size_t at = 0; at < text.size();) {
            const size_t nl = std::min(text.find('\n', at), text.size());
            const std::string_view line(text.data() + at, nl - at);
            if (line.starts_with(head) && line.ends_with(tail)) return true;
            at = nl + 1;
        }
        return false;
    };
    const qui::Test_State::Text* cut = drawn("Alpha Blending Mode");
    ASSERT_NE(cut, nullptr);
    EXPECT_TRUE(has_line("text\t40\t40\t70\t24\t", "\tcut\t" + cut->shown + "\tAlpha Blending Mode")) << text;
    EXPECT_TRUE(has_line("text\t40\t80\t200\t24\t", "\twhole\tMode\tMode")) << text;
    const Rect tip = state().tooltips.at(0).rect;
    const std::string tip_at = "tooltip\t" + std::to_string(tip.x) + "\t" + std::to_string(tip.y) + "\t";
    EXPECT_TRUE(has_line(tip_at, "\tAlpha Blending Mode")) << text;
}

}  // namespace cut_text_test
}  // namespace
