#include "qui/sdl/box_text.hpp"

#include <algorithm>
#include <vector>

namespace qui_sdl {
namespace {

bool continues_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The end of the character that starts at `at`.
size_t next_character(std::string_view text, size_t at) {
    ++at;
    while (at < text.size() && continues_character(text[at])) ++at;
    return at;
}

// Appends the lines of one paragraph (a line of the message without its
// break) to `lines`.
void wrap_paragraph(std::string_view paragraph, int32_t width, const Text_Width& width_of,
                    std::vector<std::string>& lines) {
    const auto fits = [&](std::string_view s) { return width_of(s) <= width; };
    std::string line;
    // Whether a word has been placed: spaces that lead the paragraph stay,
    // spaces where a line breaks go.
    bool opened = false;
    size_t at = 0;
    while (at < paragraph.size()) {
        const size_t word_at = std::min(paragraph.find_first_not_of(' ', at), paragraph.size());
        const std::string_view gap = paragraph.substr(at, word_at - at);
        const size_t word_end = std::min(paragraph.find(' ', word_at), paragraph.size());
        std::string_view word = paragraph.substr(word_at, word_end - word_at);
        at = word_end;
        std::string candidate = opened && line.empty() ? std::string() : line + std::string(gap);
        if (word.empty()) {
            // Spaces that end the paragraph stay where they fit.
            if (fits(candidate)) line = std::move(candidate);
            break;
        }
        candidate += word;
        opened = true;
        if (fits(candidate)) {
            line = std::move(candidate);
            continue;
        }
        if (!line.empty()) lines.push_back(std::move(line));
        // The word starts a line of its own; one wider than the room alone
        // is cut between characters, at least one character a line.
        while (!word.empty() && !fits(word)) {
            size_t cut = next_character(word, 0);
            for (size_t next = next_character(word, cut); next <= word.size() && fits(word.substr(0, next));
                 next = next_character(word, next))
                cut = next;
            lines.emplace_back(word.substr(0, cut));
            word.remove_prefix(cut);
        }
        line = std::string(word);
    }
    // A paragraph whose last word was all cut off has no line left over.
    if (!(opened && line.empty())) lines.push_back(std::move(line));
}

}  // namespace

std::string fit_box_text(std::string_view message, const Box_Text_Room& room, const Text_Width& width_of) {
    std::vector<std::string> lines;
    for (size_t at = 0;;) {
        const size_t end = std::min(message.find('\n', at), message.size());
        wrap_paragraph(message.substr(at, end - at), room.width, width_of, lines);
        if (end == message.size()) break;
        at = end + 1;
    }
    const size_t most = size_t(std::max(room.lines, 1));
    if (lines.size() > most) {
        lines.resize(most - 1);
        lines.emplace_back("...");
    }
    std::string out;
    for (const std::string& l : lines) {
        if (&l != &lines.front()) out += '\n';
        out += l;
    }
    return out;
}

}  // namespace qui_sdl
