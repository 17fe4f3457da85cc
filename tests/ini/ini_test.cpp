/*
 * Checks the `ini` functions in both directions: text to sections and typed values, and values to
 * text. The reading tests load literal text, look up a section and ask it for keys with a default,
 * usually one that differs from the expected value so that a failed lookup shows. The writing
 * tests append lines to a string with `write_value`, compare the exact text, and often load it
 * again under a header added by hand, because `write_value` produces key lines and no headers.
 * Each test builds its own text and sections, so their order does not matter.
 */
#include "ini/ini.hpp"

#include "qio/qio.hpp"
#include "qts/utf8.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

namespace {

// Gives `<absent>` for a key that is not there, which keeps a missing key apart from an empty
// value in a comparison. The result is a view that owns no text, so callers hold `s` in a local
// while they compare.
std::string_view str(const ini::Sections& s, std::string_view section, std::string_view key) {
    return ini::get_string(ini::find_section(s, section), key, "<absent>");
}

TEST(IniRead, SectionsAndKeysAreFoundLowerCasedWithValuesKeepingTheirCase) {
    // Two line ends are CRLF and one is LF with a blank before it. Neither the carriage return nor
    // that blank may reach a name or a value.
    const auto s = ini::load_text("[Viewport]\r\nShow_Stats=TRUE\r\nTitle = Hello World \n");
    const ini::Section* vp = ini::find_section(s, "viewport");
    ASSERT_NE(vp, nullptr);
    EXPECT_TRUE(ini::get_bool(vp, "show_stats", false));
    // The getter folds the case of the key it is asked for, as the stored keys are already lower
    // case.
    EXPECT_TRUE(ini::get_bool(vp, "SHOW_STATS", false));
    EXPECT_EQ(ini::get_string(vp, "title", ""), "Hello World");
    EXPECT_EQ(s.count("viewport"), 1u);
}

TEST(IniRead, SeparatorRule) {
    // A blank followed by `=` wins over a bare `=` that stands earlier: `eq=1 = 2` splits into
    // `eq=1` and `2`. Where there is no such pair, the first `=` separates, as in `path=C:\x`.
    const auto s = ini::load_text(
        "[a]\n"
        "name = a = b\n"
        "path=C:\\x\n"
        "quoted=\"x = y\"\n"
        "spaced = \"p = q\"\n"
        "\"odd key = v\n"
        "eq=1 = 2\n");
    EXPECT_EQ(str(s, "a", "name"), "a = b");
    // Without quotes a backslash is an ordinary character, so Windows paths need no escaping.
    EXPECT_EQ(str(s, "a", "path"), "C:\\x");
    // The quote opens before " =", so the first "=" separates.
    EXPECT_EQ(str(s, "a", "quoted"), "x = y");
    // Here the blank and `=` come before the quote opens, so they separate, and the second pair
    // stays inside the value.
    EXPECT_EQ(str(s, "a", "spaced"), "p = q");
    // A quote at the very first position does not count.
    EXPECT_EQ(str(s, "a", "\"odd key"), "v");
    EXPECT_EQ(str(s, "a", "eq=1"), "2");
}

TEST(IniRead, CommentsBadLinesEmptyAndRepeatedSections) {
    const auto s = ini::load_text(
        "top = 1\n"
        "[one]\n"
        "a = 1\n"
        "   ; indented comment = x\n"
        "no separator here\n"
        "b = 2\n"
        "[two]\n"
        "gone = 1\n"
        "[]\n"
        "empty_section_key = 3\n"
        "[TWO] trailing text\n"
        "kept = 2\n"
        "[unclosed\n"
        "u = 4\n"
        "[one]\n"
        "a = 5\n"
        "a = 6");
    // A section named again goes on: the later value of a key set twice,
    // every other key of both parts.
    EXPECT_EQ(str(s, "one", "a"), "6");
    // `b` follows a comment and a line without a separator. Both are skipped without ending the
    // section.
    EXPECT_EQ(str(s, "one", "b"), "2");
    EXPECT_EQ(str(s, "two", "gone"), "1");
    EXPECT_EQ(str(s, "two", "kept"), "2");
    // `[]` names the empty section, the same one that holds `top` from before the first header.
    EXPECT_EQ(str(s, "", "empty_section_key"), "3");
    EXPECT_EQ(str(s, "", "top"), "1");
    // A header without its closing bracket still opens a section, named by the rest of the line.
    EXPECT_EQ(str(s, "unclosed", "u"), "4");
    EXPECT_EQ(ini::find_section(s, "missing"), nullptr);
    // Getters accept a null section and give the default, so the result of `find_section` can be
    // passed on unchecked.
    EXPECT_EQ(ini::get_int(nullptr, "a", 7), 7);
}

// There is no `[]` header here, so the unnamed section has to come from the leading key alone.
TEST(IniRead, KeysBeforeTheFirstHeaderAreKept) {
    const auto s = ini::load_text("top = 1\n[x]\n");
    EXPECT_EQ(str(s, "", "top"), "1");
}

TEST(IniRead, QuotedValuesAndEscapes) {
    struct Case {
        const char* line;
        const char* value;  // nullptr: the line is invalid and skipped
    } cases[] = {
        {"k = \"  two spaces  \"", "  two spaces  "},
        {"k = \"\"", ""},
        {"k = \"abc", "ab"},  // the last character is dropped whatever it is
        {"k = \"", nullptr},
        {"k = \"a\"b\"", nullptr},
        {"k = \"bad \\q escape\"", nullptr},
        {"k = \"trailing \\\"", nullptr},
        {"k = \"\\a\\b\\f\\n\\r\\t\\v\\\\\\'\\\"\"", "\a\b\f\n\r\t\v\\'\""},
        {"k = \"\\101\\x42\\u00e9\\U0001F600\"", "AB\xC3\xA9\xF0\x9F\x98\x80"},
        {"k = \"\\400\"", nullptr},
        {"k = \"\\xZZ\"", nullptr},
        {"k = \"\\uD800\"", nullptr},
        {"k = \"it's\"", "it's"},
    };
    for (const auto& c : cases) {
        // The valid first line makes a skipped line visible: `before` must survive, neither
        // replaced nor removed.
        const auto s = ini::load_text(std::string("[s]\nk = before\n") + c.line + "\n");
        EXPECT_EQ(str(s, "s", "k"), c.value ? c.value : "before") << c.line;
    }
}

TEST(IniGetters, Conversions) {
    const auto s = ini::load_text(
        "[n]\n"
        "hex = 0x1F\n"
        "under = 1_000\n"
        "bad = 12abc\n"
        "neg = -0b101\n"
        "plus = +0o17\n"
        "doz = 0z1b\n"
        "dec = 0d99\n"
        "bare_prefix = 0x\n"
        "lead_us = _1\n"
        "max = 9223372036854775807\n"
        "min = -9223372036854775808\n"
        "over = 9223372036854775808\n"
        "f = 2.5e3\n"
        "f2 = -.5\n"
        "f3 = +1.25\n"
        "fbad = 1.5x\n"
        "fempty =\n"
        "b1 = True\nb2 = f\nb3 = yes\nb4 = 0\n");
    const ini::Section* n = ini::find_section(s, "n");
    EXPECT_EQ(ini::get_int(n, "hex", -1), 31);
    // Underscores may group digits but may not lead the number, as `lead_us` shows below.
    EXPECT_EQ(ini::get_int(n, "under", -1), 1000);
    EXPECT_EQ(ini::get_int(n, "bad", -1), -1);
    // The sign comes before the base prefix: `-0b101` is minus 5.
    EXPECT_EQ(ini::get_int(n, "neg", -1), -5);
    EXPECT_EQ(ini::get_int(n, "plus", -1), 15);
    // `0z` is base 12, so `1b` is 12 + 11 = 23.
    EXPECT_EQ(ini::get_int(n, "doz", -1), 23);
    EXPECT_EQ(ini::get_int(n, "dec", -1), 99);
    EXPECT_EQ(ini::get_int(n, "bare_prefix", -1), -1);
    EXPECT_EQ(ini::get_int(n, "lead_us", -1), -1);
    EXPECT_EQ(ini::get_int(n, "max", -1), std::numeric_limits<int64_t>::max());
    // The magnitude of the minimum is one more than the maximum, so it cannot be read as a
    // positive int64_t and then negated.
    EXPECT_EQ(ini::get_int(n, "min", -1), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(ini::get_int(n, "over", -1), -1);
    EXPECT_EQ(ini::get_int(n, "absent", 42), 42);
    EXPECT_EQ(ini::get_f64(n, "f", 0), 2500.0);
    EXPECT_EQ(ini::get_f64(n, "f2", 0), -0.5);
    EXPECT_EQ(ini::get_f64(n, "f3", 0), 1.25);
    EXPECT_EQ(ini::get_f64(n, "fbad", 9), 9.0);
    EXPECT_EQ(ini::get_f64(n, "fempty", 9), 9.0);
    EXPECT_TRUE(ini::get_bool(n, "b1", false));
    EXPECT_FALSE(ini::get_bool(n, "b2", true));
    // `yes` is not a known word. Asking with both defaults proves that the answer is the default
    // and not a conversion.
    EXPECT_TRUE(ini::get_bool(n, "b3", true));
    EXPECT_FALSE(ini::get_bool(n, "b3", false));
    EXPECT_FALSE(ini::get_bool(n, "b4", true));
}

// Numbers no setting can hold give the default: a float that is not finite
// (from_chars reads "nan" and "inf"; 1e999 overflows) and an integer beyond
// 64 bits. The largest finite numbers still read.
TEST(IniGetters, NumbersThatCannotBeHeldGiveTheDefault) {
    struct Case {
        const char* text;
        double f64;     // get_f64 with default 7
        int64_t i64;    // get_int with default 7
    };
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    // 7 marks a refused text. The two getters differ at the integer limits: 9223372036854775808 is
    // one past int64_t but still a finite double. The hexadecimal entry is 2^64, too large for an
    // integer, and the float getter does not take it either.
    const Case cases[] = {
        {"nan", 7, 7},
        {"NaN", 7, 7},
        {"-nan", 7, 7},
        {"inf", 7, 7},
        {"+inf", 7, 7},
        {"-inf", 7, 7},
        {"infinity", 7, 7},
        {"1e999", 7, 7},
        {"-1e999", 7, 7},
        {"1.7976931348623157e308", std::numeric_limits<double>::max(), 7},
        {"9223372036854775807", 9223372036854775807.0, max},
        {"9223372036854775808", 9223372036854775808.0, 7},
        {"-9223372036854775809", -9223372036854775809.0, 7},
        {"0x10000000000000000", 7, 7},
        {"99999999999999999999999", 1e23, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto s = ini::load_text(std::string("[n]\nv = ") + c.text + "\n");
        const ini::Section* n = ini::find_section(s, "n");
        // NaN compares unequal to everything, so one that slipped through would fail here.
        EXPECT_EQ(ini::get_f64(n, "v", 7), c.f64);
        EXPECT_EQ(ini::get_int(n, "v", 7), c.i64);
    }
}

TEST(IniWrite, TypedValuesReadBack) {
    std::string out;
    EXPECT_TRUE(ini::write_value(out, "flag", true));
    // This is -(2^53 + 1), which a double cannot hold, so a detour through floating point would
    // change the last digit.
    EXPECT_TRUE(ini::write_value(out, "big", int64_t{-9007199254740993}));
    EXPECT_TRUE(ini::write_value(out, "small", int32_t{-7}));
    EXPECT_TRUE(ini::write_value(out, "third", 1.0 / 3.0));
    EXPECT_TRUE(ini::write_value(out, "tiny", 5e-324));
    EXPECT_TRUE(ini::write_value(out, "whole", 2.0));
    // A string literal converts to bool more readily than to a string view, so this guards against
    // `literal = true`.
    EXPECT_TRUE(ini::write_value(out, "literal", "plain text"));
    EXPECT_EQ(out,
              "flag = true\nbig = -9007199254740993\nsmall = -7\nthird = 0.3333333333333333\n"
              "tiny = 5e-324\nwhole = 2\nliteral = plain text\n");
    const auto s = ini::load_text("[Section]\n" + out);
    const ini::Section* sec = ini::find_section(s, "section");
    EXPECT_TRUE(ini::get_bool(sec, "flag", false));
    EXPECT_EQ(ini::get_int(sec, "big", 0), -9007199254740993);
    EXPECT_EQ(ini::get_int(sec, "small", 0), -7);
    // Compared without a tolerance: the written digits must give back the same double.
    EXPECT_EQ(ini::get_f64(sec, "third", 0), 1.0 / 3.0);
    EXPECT_EQ(ini::get_f64(sec, "tiny", 0), 5e-324);
    EXPECT_EQ(ini::get_f64(sec, "whole", 0), 2.0);
}

// `v` written as one line of UTF-8 text before a neighbour, and read back:
// the section holds exactly the two keys, `v` unchanged.
void expect_round_trip(std::string_view v) {
    std::string out;
    // A failed assertion leaves this helper but not the calling test, which goes on with its next
    // value.
    ASSERT_TRUE(ini::write_value(out, "key", v)) << v;
    ASSERT_TRUE(ini::write_value(out, "after", "sentinel"));
    EXPECT_TRUE(qts::valid_utf8(out)) << out;
    // One line end for each write; a raw line break inside `v` would make a third.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    const auto s = ini::load_text("[s]\n" + out);
    // One section also means that no empty unnamed section is added when the text starts with a
    // header.
    ASSERT_EQ(s.size(), 1u) << out;
    const ini::Section* sec = ini::find_section(s, "s");
    ASSERT_NE(sec, nullptr);
    EXPECT_EQ(sec->size(), 2u) << out;
    EXPECT_EQ(ini::get_string(sec, "key", "<absent>"), v) << out;
    EXPECT_EQ(ini::get_string(sec, "after", "<absent>"), "sentinel") << out;
}

// Every string must read back exactly as written, and no value can add keys
// or sections: after the round trip the section holds exactly the written key
// and its neighbour.
TEST(IniWrite, StringsRoundTripAndCannotInject) {
    // Written bare, many of these would change: outer blanks would be trimmed, an opening quote
    // would start a quoted value, and a line break would let the rest be read as headers or keys.
    const char* values[] = {
        "",
        "plain",
        "  two leading and trailing  ",
        " ",
        "\"starts with a quote",
        "\"fully quoted\"",
        "ends with quote\"",
        "x\n[evil]\ninjected = 1",
        "x\r\ninjected = 1",
        "x\rinjected = 1",
        "tab\there",
        "\t",
        "bell\a nul-less \x01 \x1f del \x7f",
        "back\\slash and \"quotes\" inside",
        "C:\\path\\to\\file",
        "; looks like a comment",
        "[looks like a section]",
        "a = b",
        "unicode \xC3\xA9\xE2\x82\xAC",
    };
    for (const char* v : values) expect_round_trip(v);
}

// Names from other systems: every byte 0x80-0xFF that starts no UTF-8
// character, broken sequences, control characters and long names. Each is
// written as one line of UTF-8 text (a byte that is not text would make the
// whole file unreadable as text) and reads back to the same bytes; plain
// UTF-8 is written as it is.
TEST(IniWrite, AnyBytesAreWrittenAsTextThatReadsBackTheSame) {
    std::vector<std::string> values;
    // `b` is an int because a byte-sized counter could never pass 0xFF to end the loop. In each of
    // the three forms the next byte, if there is one, is no continuation byte, so even a valid
    // lead byte stays broken.
    for (int b = 0x80; b <= 0xFF; ++b) {
        values.push_back(std::string("/home/u/caf") + char(b) + ".pyrel");
        values.push_back(std::string(1, char(b)));
        values.push_back(std::string(1, char(b)) + "\xC3\xA9");  // a stray byte before a character
    }
    for (int c = 1; c < 0x20; ++c) values.push_back(std::string("a") + char(c) + "b");
    values.push_back("del\x7f");
    // Among these are a character cut short, an overlong form, an encoded surrogate and a code
    // point above U+10FFFF.
    for (const char* broken : {"\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F\x98",
                               "x\xC3", "\x80\x80\x80", "\"\xff\"", "\\\xff\\", "\xff\n[evil]\ninjected = 1"})
        values.push_back(broken);
    // The `b` after the stray byte is itself a hex digit, so reading must not draw it into the
    // escape before it.
    values.push_back(std::string(5000, 'a') + "\xff" + std::string(3000, 'b'));
    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "\xE2\x82\xAC";
    values.push_back(long_text + "\xfe");
    for (const std::string& v : values) expect_round_trip(v);
    // Only the bytes that are not text are escaped.
    std::string out;
    ini::write_value(out, "name", "/home/u/caf\xe9 \xC3\xA9t\xC3\xA9.pyrel");
    // One bad byte puts the whole value in quotes, yet the valid characters around it stay
    // unescaped.
    EXPECT_EQ(out, "name = \"/home/u/caf\\xe9 \xC3\xA9t\xC3\xA9.pyrel\"\n");
    // Plain UTF-8, U+FFFD written as itself among it, needs no quotes.
    for (const char* plain : {"/home/u/\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.pyrel", "\xEF\xBF\xBD",
                              "C:\\path\\file"}) {
        // `write_value` appends, so the line before must be cleared.
        out.clear();
        ini::write_value(out, "name", plain);
        EXPECT_EQ(out, std::string("name = ") + plain + "\n");
    }
}

// Writing a value that was read back gives the same text, so repeated saves do not pile up quotes
// or escapes.
TEST(IniWrite, QuotedFormIsStable) {
    std::string out;
    ini::write_value(out, "pad", "  x  ");
    EXPECT_EQ(out, "pad = \"  x  \"\n");
    const auto s = ini::load_text("[s]\n" + out);
    std::string again;
    ini::write_value(again, "pad", ini::get_string(ini::find_section(s, "s"), "pad", ""));
    EXPECT_EQ(again, out);

    out.clear();
    ini::write_value(out, "ctl", "a\nb\x01");
    // A line feed has a short escape; 0x01 has none and takes the hexadecimal form.
    EXPECT_EQ(out, "ctl = \"a\\nb\\x01\"\n");
}

TEST(IniWrite, KeysThatCouldInjectAreRefused) {
    // Some of these would be read as something else, such as a header or a comment; outer blanks
    // would be trimmed, leaving a different key.
    const char* bad[] = {"a=b", "[section", "x][", ";comment", "a;b", "new\nline", "cr\r", "tab\t", "del\x7f", " [lead",
                         "", " ", " lead", "trail ", "  both  ", "caf\xe9", "\xC3"};
    for (const char* k : bad) {
        // Existing text shows that a refusal appends nothing, not even part of a line, for each
        // value type.
        std::string out = "unchanged";
        EXPECT_FALSE(ini::write_value(out, k, "v")) << k;
        EXPECT_FALSE(ini::write_value(out, k, true)) << k;
        EXPECT_FALSE(ini::write_value(out, k, int64_t{1})) << k;
        EXPECT_FALSE(ini::write_value(out, k, int32_t{1})) << k;
        EXPECT_FALSE(ini::write_value(out, k, 1.5)) << k;
        EXPECT_EQ(out, "unchanged") << k;
    }
    // A quote or a closing bracket is allowed after the first position. `quote"d = v` holds a
    // single `=`, so the quote cannot move the separator.
    const char* good[] = {"simple", "with space", "dots.and_underscores", "quote\"d", "close]"};
    for (const char* k : good) {
        std::string out;
        ASSERT_TRUE(ini::write_value(out, k, "v")) << k;
        const auto s = ini::load_text("[s]\n" + out);
        EXPECT_EQ(str(s, "s", k), "v") << k;
    }
}

// The key lines in the text's order, each with the header above it as
// written; what is no key line is not listed.
TEST(IniRead, KeyLinesComeInTheTextsOrder) {
    const std::vector<ini::Line> lines = ini::key_lines(
        "top=0\n[General]\nShow_Startup = true\n; comment\nno separator\n[Future Things] trailing\n"
        "  Wide = \"a \\x41\"  \r\n[General]\nshow_startup=false\n");
    // Four of the nine lines are key lines. The check also keeps the index into `expected` within
    // its bounds.
    ASSERT_EQ(lines.size(), 4u);
    // The columns are section, key, key as written, line and value. The line loses its outer
    // blanks but keeps quotes and escapes, while the value is decoded: `"a \x41"` becomes `a A`. A
    // repeated key is listed again, not merged.
    const std::array<std::array<std::string_view, 5>, 4> expected{{
        {"", "top", "top", "top=0", "0"},
        {"General", "show_startup", "Show_Startup", "Show_Startup = true", "true"},
        {"Future Things", "wide", "Wide", "Wide = \"a \\x41\"", "a A"},
        {"General", "show_startup", "show_startup", "show_startup=false", "false"},
    }};
    for (size_t i = 0; i < lines.size(); ++i) {
        const ini::Line& l = lines[i];
        // The outer parentheses keep the macro from splitting the braced list at its commas.
        EXPECT_EQ((std::array<std::string_view, 5>{l.section, l.key, l.key_text, l.text, l.value}), expected[i]) << i;
    }
}

TEST(IniRead, AcceptsBytes) {
    const std::string text = "[a]\nk = v\n";
    const auto s = ini::load_text(std::as_bytes(std::span(text.data(), text.size())));
    EXPECT_EQ(str(s, "a", "k"), "v");
}

TEST(IniRead, LoadsFilesThroughTheFileSystemAndFallsBackWhenUnreadable) {
    pyr_test::Temp_Dir tmp;
    qio::Context ctx;
    // The mount has to exist before `load_file` is given a path of the real file system.
    ctx.sys_mount = qio::mount_unlocked(ctx, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
    ASSERT_NE(ctx.sys_mount, nullptr);
    pyr_test::write_file(tmp / "config.ini", "[General]\nframe_limit = 30\n");
    const auto s = ini::load_file(ctx, tmp / "config.ini");
    EXPECT_EQ(ini::get_int(ini::find_section(s, "general"), "frame_limit", 60), 30);
    // A missing file gives no sections, so the getters fall back to their defaults without a
    // separate error path.
    EXPECT_TRUE(ini::load_file(ctx, tmp / "missing.ini").empty());
    qio::fini(ctx);
}

}  // namespace
