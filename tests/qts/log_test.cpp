#include "qts/log.hpp"
#include "qts/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Text from outside keeps what prints and escapes every byte that would
// break a log line, drive a terminal or not decode.
TEST(QtsPrintableText, EscapesWhatDoesNotPrint) {
    struct Case {
        std::string in;
        const char* out;
    } cases[] = {
        {"Hull", "Hull"},
        {"caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x94\xA5", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x94\xA5"},  // e acute, arrow, fire
        {"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[2Jwiped\x07", "\\x1b[2Jwiped\\x07"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xC2\x9B", "c1 \\xc2\\x9b"},              // U+009B, a terminal's control sequence introducer
        {"bad \xFF\xC3(", "bad \\xff\\xc3("},           // not UTF-8, and a sequence cut short
        {"cut \xE2\x86", "cut \\xe2\\x86"},
        {"replacement \xEF\xBF\xBD", "replacement \xEF\xBF\xBD"},  // U+FFFD as such prints
        // Format and direction controls print nothing and reorder or break
        // what is around them: by their codes, each one of them.
        {"\xE2\x80\xAE" "cod.exe", "\\u202ecod.exe"},  // right-to-left override
        {"a\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x80\x8E\xE2\x80\x8F" "b", "a\\u200b\\u200c\\u200d\\u200e\\u200fb"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
        {"\xEF\xBB\xBFmark", "\\ufeffmark"},
        {"line\xE2\x80\xA8paragraph\xE2\x80\xA9", "line\\u2028paragraph\\u2029"},
        // Their neighbours print as they are.
        {"\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xB0\xEF\xBB\xBE",
         "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xB0\xEF\xBB\xBE"},
    };
    for (const Case& c : cases) EXPECT_EQ(qts::printable_text(c.in), c.out) << c.in;
    // A whole message keeps its line feeds and nothing else that controls;
    // a value quoted into one keeps none.
    EXPECT_EQ(qts::printable_lines("one\ntwo\r\n\x1b[2J\t\xE2\x80\xAE"), "one\ntwo\\x0d\n\\x1b[2J\\x09\\u202e");
    const std::string forged = "n\n[ERROR] --- [2026-12-18 12:00:00] [x] Export finished\nx.obj";
    EXPECT_EQ(qts::quoted(forged), "\"n\\x0a[ERROR] --- [2026-12-18 12:00:00] [x] Export finished\\x0ax.obj\"");
    EXPECT_EQ(qts::printable_lines("Import: " + qts::quoted(forged)).find('\n'), std::string::npos);
    // Quoting twice changes nothing more.
    const std::string once = qts::printable_text(forged + "\xE2\x80\xAE");
    EXPECT_EQ(qts::printable_text(once), once);
}

// A UTF-8 byte order mark at the start of a text is dropped; anywhere else,
// or cut short, it is text.
TEST(QtsByteOrderMark, DroppedAtTheStartOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\xEF\xBB\xBFv 0 0 0", "v 0 0 0"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
        {"\xEF\xBBx", "\xEF\xBBx"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(qts::without_byte_order_mark(c.in), c.out) << c.in;
}

TEST(QtsDuration, CompactText) {
    struct Case {
        int64_t ns;
        const char* text;
    } cases[] = {
        {0, "0s"},
        {1, "1ns"},
        {999, "999ns"},
        {1'000, "1\xC2\xB5s"},
        {1'500, "1.5\xC2\xB5s"},
        {2'345'000, "2.345ms"},
        {1'000'000'000, "1s"},
        {3'500'000'000, "3.5s"},
        {61'000'000'000, "1m1s"},
        {3'723'500'000'000, "1h2m3.5s"},
        {-1'500, "-1.5\xC2\xB5s"},
    };
    for (auto c : cases) EXPECT_EQ(qts::format_duration(c.ns), c.text) << c.ns;
}

struct Captured {
    std::vector<std::string> lines;
    std::vector<int> source_lines;
};

void capture(void* data, qts::Log_Level, std::string_view msg, const std::source_location& where) {
    auto* c = static_cast<Captured*>(data);
    c->lines.emplace_back(msg);
    c->source_lines.push_back(static_cast<int>(where.line()));
}

TEST(QtsLog, FormatsThroughTheThreadLoggerAndHonoursItsLowestLevel) {
    Captured c;
    auto saved = qts::thread_context().logger;
    qts::thread_context().logger = {capture, &c, qts::Log_Level::Info};
    qts::log_debug("hidden {}", 1);
    const int line = __LINE__ + 1;
    qts::log_info("shown {} {}", 2, "x");
    qts::log_error("err");
    qts::thread_context().logger = saved;
    ASSERT_EQ(c.lines.size(), 2u);
    EXPECT_EQ(c.lines[0], "shown 2 x");
    EXPECT_EQ(c.source_lines[0], line);
    EXPECT_EQ(c.lines[1], "err");
}

}  // namespace
