// A message box's text laid out to fit the screen: lines no wider than the
// room as the box's font measures them, every word kept in order, the
// message's own breaks kept, a word too wide for a line cut between
// characters, and a message too long for the screen cut short visibly.

#include "qui/sdl/box_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace box_text_test {

using qui_sdl::Box_Text_Room;
using qui_sdl::fit_box_text;

// A font whose characters are one unit wide, but "W", three: the layout must
// use the widths it is given, not count characters.
int32_t width_of(std::string_view s) {
    int32_t w = 0;
    for (const char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) w += c == 'W' ? 3 : 1;
    return w;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
    lines.push_back(text.substr(at));
    return lines;
}

std::string without_breaks(std::string_view text) {
    std::string out;
    for (const char c : text)
        if (c != ' ' && c != '\n') out += c;
    return out;
}

TEST(BoxText, WrapsAtSpacesAndCutsOnlyWordsWiderThanALine) {
    struct Case {
        const char* what;
        std::string message;
        int32_t width;
        std::string fitted;
    };
    const Case cases[] = {
        {"breaks at the last space that fits", "The graphics driver lacks OpenGL 4.5.", 12,
         "The graphics\ndriver lacks\nOpenGL 4.5."},
        {"a message that fits stays as it is", "A fatal error occurred:\nGL error: x", 40,
         "A fatal error occurred:\nGL error: x"},
        {"the message's own breaks and empty lines stay", "first line\n\nsecond line", 6,
         "first\nline\n\nsecond\nline"},
        {"a path wider than a line is cut between characters", "at /very/long/path/file.cpp(12:3)", 10,
         "at\n/very/long\n/path/file\n.cpp(12:3)"},
        {"a cut never splits a character", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2,
         "\xC3\xA9\xC3\xA9\n\xC3\xA9\xC3\xA9\n\xC3\xA9"},
        {"widths come from the font", "WWW WW ab", 9, "WWW\nWW ab"},
        {"spaces that lead the message stay", "  indented text", 20, "  indented text"},
        {"a room narrower than one character still takes a character a line", "WW", 1, "W\nW"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_box_text(c.message, {c.width, 100}, width_of), c.fitted) << c.what;
}

// The message that ran off the screen, at widths down to its longest word's:
// no line is wider than the room, every word stays in order, whole, and no
// line could have taken the next line's first word.
TEST(BoxText, EveryLineFitsAndNothingIsLost) {
    const std::string message =
        "The graphics driver (llvmpipe (LLVM 15.0.6, 256 bits), which offers OpenGL 3.3 and GLSL 4.50) lacks what "
        "Pyrelith needs to run: OpenGL 4.5, GL_ARB_shader_viewport_layer_array. Please update the driver or use "
        "another graphics card.";
    for (const int32_t width : {36, 40, 61, 90}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const std::string fitted = fit_box_text(message, {width, 100}, width_of);
        EXPECT_EQ(without_breaks(fitted), without_breaks(message));
        const std::vector<std::string> lines = lines_of(fitted);
        EXPECT_GT(lines.size(), 1u);
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_LE(width_of(lines[i]), width) << "\"" << lines[i] << "\"";
            EXPECT_FALSE(lines[i].starts_with(' ') || lines[i].ends_with(' ')) << "\"" << lines[i] << "\"";
            if (i + 1 < lines.size()) {
                const std::string next_word = lines[i + 1].substr(0, lines[i + 1].find(' '));
                EXPECT_GT(width_of(lines[i] + " " + next_word), width) << "\"" << lines[i] << "\" could take more";
            }
        }
        // Read back with spaces for breaks, the words are the message's.
        std::string joined = fitted;
        for (char& ch : joined)
            if (ch == '\n') ch = ' ';
        EXPECT_EQ(joined, message);
    }
}

// A message with more lines than the screen holds keeps its first lines and
// ends with "..." on the last line there is room for.
TEST(BoxText, AMessageTooLongForTheScreenEndsWithAnEllipsis) {
    const std::string message = "one two three four five six";
    EXPECT_EQ(fit_box_text(message, {5, 3}, width_of), "one\ntwo\n...");
    EXPECT_EQ(fit_box_text(message, {5, 6}, width_of), "one\ntwo\nthree\nfour\nfive\nsix");
    EXPECT_EQ(fit_box_text(message, {5, 0}, width_of), "...");
}

}  // namespace box_text_test
}  // namespace
