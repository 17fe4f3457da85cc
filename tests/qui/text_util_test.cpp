// Durations, wrapping, truncation, word search, display labels, the rune
// reader, and handing URLs and folders to the desktop without a shell.

#include "qio/process.hpp"
#include "qio/qio.hpp"
#include "qui/draw.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/font.hpp"
#include "qui/text_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace text_util_test {

using qui::Search_Range;

// Every rune is 10 pixels wide.
double ten_per_rune(std::string_view text, const qui_renderer::Font*, qui_renderer::Line_Measure*) {
    double w = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) w += 10;
    return w;
}

struct Fake_Widths {
    qui::String_Width_Proc saved = qui::string_width_proc;
    Fake_Widths() { qui::string_width_proc = ten_per_rune; }
    ~Fake_Widths() { qui::string_width_proc = saved; }
};

TEST(Text_Util, Durations) {
    struct Case {
        int64_t seconds, max_units;
        const char* text;
    } cases[] = {
        {3725, 2, "1 hour 2 minutes"}, {3605, 2, "1 hour 5 seconds"}, {3725, 1, "1 hour"},
        {86400, 2, "1 day"},           {-90, 2, "1 minute 30 seconds"}, {0, 2, "0 seconds"},
        {7322, 0, "2 hours"},          {59, 4, "59 seconds"},       {176461, 4, "2 days 1 hour 1 minute 1 second"},
    };
    for (const Case& c : cases) EXPECT_EQ(qui::time_remaining_to_string(c.seconds, c.max_units), c.text) << c.seconds;
    EXPECT_FALSE(qui::time_remaining_to_string(INT64_MIN, 1).empty());
}

TEST(Text_Util, WordWrap) {
    Fake_Widths fake;
    using Lines = std::vector<std::string_view>;
    struct Case {
        const char* text;
        int32_t width;
        Lines lines;
    } cases[] = {
        {"aa bb cc", 60, {"aa bb ", "cc"}},
        {"aa bb cc", 80, {"aa bb cc"}},
        {"ab\n", 100, {"ab\n", ""}},
        {"one\ntwo", 100, {"one\n", "two"}},
        {"abcdefghijkl", 50, {"", "abcdefghijkl"}},
        {"aaaa bbbbbbbbbb", 50, {"aaaa ", "bbbbbbbbbb"}},
        {"aaaa bbbbbbbbbb cc", 50, {"aaaa ", "bbbbbbbbbb ", "cc"}},
        {"", 50, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(qui::format_to_lines(nullptr, c.text, c.width), c.lines) << c.text;
}

TEST(Text_Util, Truncation) {
    Fake_Widths fake;
    std::string storage;
    const std::string_view fits = "short";
    std::string_view out = qui::truncate_string(nullptr, fits, 50, storage);
    EXPECT_EQ(out.data(), fits.data());  // the text itself, not a copy
    EXPECT_EQ(qui::truncate_string(nullptr, "abc def", 60, storage), "abc...");
    EXPECT_EQ(qui::truncate_string(nullptr, "abcdef", 30, storage), "...");
    // Narrower than the ellipsis: the dots that fit, never past the width.
    EXPECT_EQ(qui::truncate_string(nullptr, "abcdef", 20, storage), "..");
    EXPECT_EQ(qui::truncate_string(nullptr, "abcdef", 12, storage), ".");
    EXPECT_EQ(qui::truncate_string(nullptr, "abcdef", 9, storage), "");
    EXPECT_EQ(qui::truncate_string(nullptr, "héllo wörld", 80, storage), "héllo...");
    // An icon's empty label in a cell narrower than its padding stays empty.
    EXPECT_EQ(qui::truncate_string(nullptr, "", -4, storage), "");
}

// Every rune 10 pixels wide except U+200B (zero width), counting the bytes
// it was asked to measure.
int64_t measured_bytes = 0;
double counted_widths(std::string_view text, const qui_renderer::Font*, qui_renderer::Line_Measure*) {
    measured_bytes += int64_t(text.size());
    double w = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "\u200b") == 0) {
            i += 2;
            continue;
        }
        if ((uint8_t(text[i]) & 0xC0) != 0x80) w += 10;
    }
    return w;
}

// A megabyte is shortened as its first words would be, and measured only
// about as far as the width reaches: no pass over the whole text per rune
// (which took minutes), whatever the runes are.
TEST(Text_Util, TruncatingLongTextMeasuresOnlyItsVisiblePart) {
    qui::String_Width_Proc saved = qui::string_width_proc;
    qui::string_width_proc = counted_widths;
    std::string storage, expected_storage;
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "smoke and fire ";
    struct Case {
        std::string text;
        int32_t width;
    } cases[] = {
        {huge, 200},
        {huge, 25},                                    // only "..." fits
        {std::string(1u << 20, 'x') + "tail", 500},    // no blank at all
        {"ab" + std::string(300000, '\xe2') + "cd", 90},  // a run of broken UTF-8
    };
    for (const Case& c : cases) {
        const std::string_view head = std::string_view(c.text).substr(0, 64);
        const std::string expected(qui::truncate_string(nullptr, head, c.width, expected_storage));
        measured_bytes = 0;
        EXPECT_EQ(qui::truncate_string(nullptr, c.text, c.width, storage), expected) << c.width;
        EXPECT_LT(measured_bytes, 20000) << c.width;
    }
    // Zero-width runes: the width is reached only at the end, so the text
    // is measured, but a few times, never once per rune.
    std::string blank_run;
    for (int i = 0; i < 100000; ++i) blank_run += "\u200b";
    blank_run += "abcdefghijklmnop";
    measured_bytes = 0;
    const std::string_view cut = qui::truncate_string(nullptr, blank_run, 100, storage);
    EXPECT_TRUE(cut.ends_with("abcdefg...")) << cut.substr(cut.size() - 12);
    EXPECT_LT(measured_bytes, int64_t(blank_run.size()) * 64);
    qui::string_width_proc = saved;
}

TEST(Text_Util, RealFontsWrapAndTruncateToTheirWidths) {
    qui_renderer::Renderer r;
    qui_renderer::Backend_Options o;
    o.backend = "null";
    ASSERT_TRUE(qui_renderer::init(r, o));
    const auto& face = qui_renderer::builtin_font(qui::Font_Id::Font);
    auto bytes = qui_renderer::builtin_font_bytes(face);
    ASSERT_TRUE(bytes);
    qui_renderer::Font* font = qui_renderer::load_font(r, qui_renderer::builtin_font_path, face.name, 14, *bytes);
    ASSERT_NE(font, nullptr);
    const std::string text = "Smoke rises from the burning fuel and cools as it spreads";
    const int32_t width = 120;
    const auto lines = qui::format_to_lines(font, text, width);
    ASSERT_GT(lines.size(), 2u);
    std::string joined;
    for (std::string_view l : lines) {
        joined += l;
        // Every line but its trailing blank fits.
        std::string_view trimmed = l.substr(0, l.find_last_not_of(' ') + 1);
        EXPECT_LE(qui::text_width_font(trimmed, font), width) << l;
    }
    EXPECT_EQ(joined, text);
    std::string storage;
    const std::string_view cut = qui::truncate_string(font, text, width, storage);
    EXPECT_TRUE(cut.ends_with("..."));
    EXPECT_LE(qui::text_width_font(cut, font), width);
    EXPECT_GT(qui::text_width_font(cut, font), width - 25);
    qui_renderer::fini(r);
}

// Wrapping and drawing agree at every size and width: a line of several
// words is drawn whole (`qui::text` shortens a line that does not fit with
// "...", and the words cut off never reach the next line), and no line
// could have taken the next word. The smallest sizes are where the pen
// widens blanks to two pixels, and the capitals and quotes next to blanks
// are where the font kerns across them.
TEST(Text_Util, WrappedLinesAreDrawnWholeAtEverySizeAndWidth) {
    qui_renderer::Renderer r;
    qui_renderer::Backend_Options o;
    o.backend = "null";
    ASSERT_TRUE(qui_renderer::init(r, o));
    const std::string text =
        "The home screen lists recent projects, presets, templates, videos and guided tours as cards with "
        "animated previews, with sorting, a tag filter and search. \"AVA\" Tokyo, WAVE. T. Ty 'Yo' (Project "
        "Settings) 3rd Party Licenses and About.\nLinks in project notes would close the program.";
    std::string faults, storage;
    int lines_checked = 0, fault_count = 0;
    // The first few faults are named.
    const auto fault = [&](const std::string& what) {
        if (++fault_count <= 12) faults += what + "\n";
    };
    for (const qui::Font_Id id : {qui::Font_Id::Font, qui::Font_Id::Font_Bold}) {
        const auto& face = qui_renderer::builtin_font(id);
        auto bytes = qui_renderer::builtin_font_bytes(face);
        ASSERT_TRUE(bytes);
        for (const int size : {5, 6, 7, 9, 12, 14, 18, 35}) {
            qui_renderer::Font* font = qui_renderer::load_font(r, qui_renderer::builtin_font_path, face.name, size, *bytes);
            ASSERT_NE(font, nullptr);
            for (int32_t width = 30; width <= 420; width += 7) {
                const auto lines = qui::format_to_lines(font, text, width);
                std::string joined;
                for (size_t k = 0; k < lines.size(); ++k) {
                    joined += lines[k];
                    const std::string where = std::string(face.name) + " " + std::to_string(size) + " px in " +
                                              std::to_string(width) + ": \"" + std::string(lines[k]) + "\"";
                    std::string_view shown = lines[k];
                    while (!shown.empty() && (shown.back() == ' ' || shown.back() == '\n')) shown.remove_suffix(1);
                    ++lines_checked;
                    if (shown.find(' ') != std::string_view::npos &&
                        qui::truncate_string(font, shown, width, storage) != shown)
                        fault(where + " is drawn shortened");
                    // The line with the next word and its blank: too wide.
                    if (k + 1 == lines.size() || lines[k].ends_with('\n')) continue;
                    const std::string_view next = lines[k + 1];
                    const size_t blank = next.find_first_of(" \n");
                    const size_t end = blank == std::string_view::npos ? next.size() : blank + 1;
                    const std::string_view longer(lines[k].data(), lines[k].size() + end);
                    if (std::ceil(qui_renderer::string_width_in_pixels(*font, longer) - 1e-3) <= width)
                        fault(where + " had room for \"" + std::string(next.substr(0, end)) + "\"");
                }
                if (joined != text) fault(std::to_string(width) + " px: the lines do not make up the text");
            }
        }
    }
    EXPECT_GT(lines_checked, 1000);
    EXPECT_EQ(fault_count, 0) << faults;
    qui_renderer::fini(r);
}

TEST(Text_Util, SearchMatch) {
    auto m = qui::search_match("Smoke and FIRE", "Fire-smoke");
    EXPECT_TRUE(m.matched);
    EXPECT_EQ(m.ranges, (std::vector<Search_Range>{{0, 5}, {10, 14}}));
    EXPECT_FALSE(qui::search_match("Fire Sim", "fire ice").matched);
    m = qui::search_match("abab", "a ab");
    EXPECT_TRUE(m.matched);
    EXPECT_EQ(m.ranges, (std::vector<Search_Range>{{0, 2}, {2, 4}}));
    m = qui::search_match("anything", "-- !");
    EXPECT_TRUE(m.matched);
    EXPECT_TRUE(m.ranges.empty());
    // Non-ASCII bytes are kept and matched as they stand.
    m = qui::search_match("Glühen", "üh");
    EXPECT_EQ(m.ranges, (std::vector<Search_Range>{{2, 5}}));
}

TEST(Text_Util, PrettifyAndNextRune) {
    struct Case {
        const char* name;
        const char* label;
    } cases[] = {
        {"export_vdb", "Export Vdb"}, {"__hidden", "Hidden"}, {"a__b", "A  B"},
        {"HDR_mode", "HDR Mode"},     {"-x-", "X "},          {"project-new", "Project New"},
        {"élan vital", "Élan Vital"},
    };
    for (const Case& c : cases) EXPECT_EQ(qui::prettify_name(c.name), c.label) << c.name;

    std::string_view s = "a\xC3\xA9\xFFz";
    EXPECT_EQ(qui::next_rune(s), U'a');
    EXPECT_EQ(qui::next_rune(s), U'é');
    EXPECT_EQ(qui::next_rune(s), U'\uFFFD');
    EXPECT_EQ(s, "z");
    EXPECT_EQ(qui::next_rune(s), U'z');
    EXPECT_EQ(qui::next_rune(s), 0u);
    EXPECT_TRUE(s.empty());
}

// A process provider that records what it was asked to start.
std::vector<std::vector<std::string>> g_spawned;
std::optional<qio::Process*> record_spawn(qio::Context&, std::span<const std::string> command, const qio::Environment&,
                                          qio::Process_Flags flags) {
    EXPECT_TRUE(flags.has(qio::Process_Flag::DETACHED));
    g_spawned.emplace_back(command.begin(), command.end());
    return std::optional<qio::Process*>(std::in_place, nullptr);
}

TEST(Text_Util, UrlsAndFoldersGoToXdgOpenAsOneArgument) {
    qio::Process_Provider provider{};
    provider.name = "record";
    provider.spawn = record_spawn;
    qio::Context io;
    io.process_provider = &provider;
    g_spawned.clear();

    EXPECT_EQ(qui::open_url(io, "https://example.org/a b?q=\"x\"&y=$HOME`id`"), 0);
    EXPECT_EQ(qui::open_url(io, "MAILTO:someone@example.org"), 0);
    for (const char* refused : {"file:///etc/passwd", "-h", "--help", "javascript:alert(1)", "/usr/bin/xterm",
                                "http", "smb://host/share"})
        EXPECT_EQ(qui::open_url(io, refused), -1) << refused;
    ASSERT_EQ(g_spawned.size(), 2u);
    EXPECT_EQ(g_spawned[0], (std::vector<std::string>{"xdg-open", "https://example.org/a b?q=\"x\"&y=$HOME`id`"}));

    g_spawned.clear();
    const auto here = std::filesystem::current_path();
    EXPECT_TRUE(qui::open_dir_in_file_explorer(io, ""));
    EXPECT_FALSE(qui::open_dir_in_file_explorer(io, "/no/such/folder/$(reboot)"));
    ASSERT_EQ(g_spawned.size(), 1u);
    EXPECT_EQ(g_spawned[0], (std::vector<std::string>{"xdg-open", std::filesystem::canonical(here).string()}));
}

// Only an existing folder reaches the opener, and always as one absolute
// argument: a file, a FIFO or a dangling link is refused (a FIFO without
// being opened, which would block), a folder named like an option goes out
// as an absolute path, ".." is resolved.
TEST(Text_Util, OpenFolderOnlyForAnExistingFolder) {
    qio::Process_Provider provider{};
    provider.name = "record";
    provider.spawn = record_spawn;
    qio::Context io;
    io.process_provider = &provider;

    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("pyr_open_folder_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "-rf");
    fs::create_directories(root / "a b;$(id)");
    { std::ofstream(root / "file.txt") << "x"; }
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_directory_symlink(root / "-rf", root / "link_to_dir");
    fs::create_symlink(root / "missing", root / "dangling");
    const std::string canon = fs::canonical(root).string();

    struct Case {
        std::string path;
        std::string opened;  // empty: refused
    };
    const Case cases[] = {
        {(root / "-rf").string(), canon + "/-rf"},
        {(root / "a b;$(id)").string(), canon + "/a b;$(id)"},
        {(root / "-rf" / "..").string(), canon},
        {(root / "link_to_dir").string(), canon + "/-rf"},
        {(root / "file.txt").string(), ""},
        {(root / "fifo").string(), ""},
        {(root / "dangling").string(), ""},
        {"/dev/null", ""},
    };
    for (const Case& c : cases) {
        g_spawned.clear();
        EXPECT_EQ(qui::open_dir_in_file_explorer(io, c.path), !c.opened.empty()) << c.path;
        if (c.opened.empty()) {
            EXPECT_TRUE(g_spawned.empty()) << c.path;
        } else {
            ASSERT_EQ(g_spawned.size(), 1u) << c.path;
            EXPECT_EQ(g_spawned[0], (std::vector<std::string>{"xdg-open", c.opened})) << c.path;
        }
    }
    fs::remove_all(root);
}

}  // namespace text_util_test
}  // namespace
