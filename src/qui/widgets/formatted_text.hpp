#pragma once
// The application's own prose: an inline markup of "$tag{...}" blocks
// (colours, bold, headings, code, dimmed and non-breaking runs, links that
// open a web page or perform a command) word-wrapped to a cell, and a
// line-based markdown subset for release notes.
//
// Markup: "$name{content}" or "$name=value{content}"; blocks nest, braces
// inside content count. A "$" with no "{" after it is text; a "}" that
// closes nothing ends the block (at the top level, the rest is not shown).
// There is no escape character: text from outside the program is drawn
// with `literal`, and its links are limited by the shortcut-link policy.
// Blocks nest at most `markup_max_depth` deep; deeper tags show as text.

#include "qui/context.hpp"

#include <array>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace qui {

struct Formatted_Text_State;
using Formatted_Text_Callback = void (*)(Context& ctx, Formatted_Text_State& state, Rect rect);

struct Formatted_Text_Non_Breaking {
    std::string_view text;
};
struct Formatted_Text_Link {
    std::string_view text;
    std::string_view url;
};
// The items in their tag order: text broken into words, one-word text, a
// link, the font and the colour from here on, user values, an inline box
// (width, height) handed to the callback, the callback from here on.
using Formatted_Text_Item =
    std::variant<std::string_view, Formatted_Text_Non_Breaking, Formatted_Text_Link, qui_renderer::Font*,
                 qui_renderer::Color, uint64_t, void*, std::array<Unit, 2>, Formatted_Text_Callback>;

// Which "shortcut://" links a click may perform.
enum class Shortcut_Links : uint8_t { All, None, Listed };
struct Link_Policy {
    Shortcut_Links shortcuts = Shortcut_Links::All;
    std::span<const std::string_view> allowed_commands;  // with Listed
};

struct Formatted_Text_State {
    qui_renderer::Color color;
    qui_renderer::Font* font = nullptr;
    uint64_t user_int = 0;
    void* user_ptr = nullptr;
    Formatted_Text_Callback callback = nullptr;
    std::array<int32_t, 2> offset{};
    float baseline = 0;
    int32_t max_y = 0;
    const Link_Policy* links = nullptr;  // null: every link works
};

inline constexpr int32_t markup_max_depth = 32;

struct Markup_Parser {
    std::vector<Formatted_Text_Item>* items = nullptr;
    std::string_view text;
    size_t pos = 0;
    qui_renderer::Font* font = nullptr;
    qui_renderer::Color color;
    int32_t depth = 0;  // blocks open around `pos`
};

// Parses from `parser.pos` to the end of the text or the "}" ending the
// block, appending items.
void markup_process_block(Context& ctx, Markup_Parser& parser);
// The items of a whole text, starting in the style's Font and Text colour.
void markup_parse(Context& ctx, std::string_view text, std::vector<Formatted_Text_Item>& items);

// Places one word at `origin` + offset, wrapping at `width`.
void formatted_text_do_word(Context& ctx, Formatted_Text_State& state, std::array<int32_t, 2> origin, int32_t width,
                            std::string_view word);
// The callback of link words: a hand-cursor widget over the word, underlined
// while hovered; a click opens the URL or performs the "shortcut://" command.
void formatted_text_link_callback(Context& ctx, Formatted_Text_State& state, Rect rect);

struct Markup_Options {
    bool literal = false;  // the text is shown as it is, tags included
    Link_Policy links;
};
// The paragraph word-wrapped in the next cell; the layout grows to it.
void markup_text(Context& ctx, std::string_view text, const Markup_Options& options = {});

// Markdown lines ("# ", "## ", "### ", "- " bullets, "---", link lines of
// http, https, project and shortcut addresses with an optional "##label").
// Returns the path of a "project://" link clicked this frame, else empty.
// "shortcut://" links perform only what `links` allows (null: every command).
std::string_view basic_markdown_block(Context& ctx, std::string_view text, const Link_Policy* links = nullptr);

}  // namespace qui
