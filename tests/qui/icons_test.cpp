// The built-in icon set, its registration, the atlas bake and the look-up
// by UI scale.

#include "asset_services.hpp"
#include "frame_driver.hpp"
#include "qui/icons.hpp"
#include "qui/renderer/image.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

namespace {
namespace icons_test {

using qui::Color_Id;
using qui::Icon_Scale;

// Width, height, bit depth and colour type from a PNG's IHDR.
struct Png_Header {
    uint32_t width = 0, height = 0;
    int depth = 0, color_type = 0;
};
// PNG stores integers with the high byte first, which is why u32 shifts the first byte up by 24.
// An 8-byte signature, a 4-byte length and the 4-byte chunk type come first, so width starts at
// byte 16, height at 20, and depth and colour type are bytes 24 and 25.
Png_Header png_header(std::span<const uint8_t> b) {
    const auto u32 = [&](size_t i) { return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3]; };
    // 33 bytes are the signature plus the whole IHDR chunk (8 + 4 + 4 + 13 + 4). Shorter input
    // gives an all-zero header instead of a read past the end.
    if (b.size() < 33) return {};
    return {u32(16), u32(20), b[24], b[25]};
}

TEST(Icons, TheBuiltInSetHoldsEveryNameAtBothScales) {
    const auto files = qui::builtin_icon_files();
    std::map<std::string_view, std::map<std::string_view, Png_Header>> by_name;  // name -> scale -> header
    std::set<std::string_view> aliases_used;
    for (const qui::Icon_File& f : files) {
        if (f.name == "aliases.txt") continue;
        const std::string_view n = f.name;
        // A name has four parts: icon, colour alias, scale and extension. In "a.accent.100.png"
        // the dots are at 1, 8 and 12, so the icon is "a", the alias is the 6 characters from 2
        // and the scale the 3 characters from 9.
        const size_t a = n.find('.'), b = n.find('.', a + 1), c = n.find('.', b + 1);
        ASSERT_NE(c, std::string_view::npos) << n;
        aliases_used.insert(n.substr(a + 1, b - a - 1));
        // The map's keys are views into the file names, not copies, so it must not outlive the
        // characters that `files` refers to.
        by_name[n.substr(0, a)][n.substr(b + 1, c - b - 1)] = png_header(f.bytes);
    }
    EXPECT_EQ(by_name.size(), 563u);
    for (const auto& [name, scales] : by_name) {
        // Two entries, together with the look-ups of "100" and "250" below, mean that an icon has
        // exactly these two scales; at() throws if one is absent.
        ASSERT_EQ(scales.size(), 2u) << name;
        const Png_Header h100 = scales.at("100"), h250 = scales.at("250");
        EXPECT_EQ(h100.depth, 8) << name;
        EXPECT_EQ(h100.color_type, 6) << name << ": RGBA";
        // lround takes halves away from zero, so a 14 pixel icon needs 35 pixels and an 11 pixel
        // one needs 28 (27.5 rounded up).
        EXPECT_EQ(h250.width, uint32_t(std::lround(h100.width * 2.5))) << name;
        EXPECT_EQ(h250.height, uint32_t(std::lround(h100.height * 2.5))) << name;
    }
    EXPECT_EQ(by_name.at("checkbox_true").at("100").width, 14u);
    EXPECT_EQ(by_name.at("checkbox_true").at("250").width, 35u);

    qui::Icons icons;
    qui::init_icons(icons, files);
    EXPECT_EQ(icons.png_data[0].size(), 563u);
    EXPECT_EQ(icons.png_data[1].size(), 563u);
    size_t pairs = 0;
    // An icon without a second layer maps to an empty string, as "home_screen_play2" does below,
    // so such entries are skipped. A second layer must itself be a registered icon.
    for (const auto& [name, second] : icons.layer2)
        if (!second.empty()) {
            ++pairs;
            EXPECT_TRUE(icons.png_data[0].contains(second)) << name;
        }
    EXPECT_EQ(pairs, 66u);
    EXPECT_EQ(icons.layer2.at("home_screen_play"), "home_screen_play2");
    EXPECT_EQ(icons.layer2.at("home_screen_play2"), "");
    using C3 = std::array<Color_Id, 3>;
    EXPECT_EQ(icons.colors.at("checkbox_true"), (C3{Color_Id::Accent, Color_Id::Accent, Color_Id::Accent}));
    EXPECT_EQ(icons.colors.at("add_button"), (C3{Color_Id::Icon1, Color_Id::Icon2, Color_Id::Icon3}));

    // Every alias line is well formed (init_icons would have stopped) and
    // there are 57 of them.
    const auto alias_file = std::find_if(files.begin(), files.end(), [](auto& f) { return f.name == "aliases.txt"; });
    // Must stay an ASSERT: the next line dereferences the iterator.
    ASSERT_NE(alias_file, files.end());
    const std::string text(alias_file->bytes.begin(), alias_file->bytes.end());
    // This counts newlines, so it equals the number of aliases only while each line, the last one
    // included, ends in a newline and none is blank.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 57);
}

TEST(Icons, EveryGeneratedPngPassesPngcheck) {
    pyr_test::Temp_Dir dir;
    std::string list;
    size_t n = 0;
    const auto write = [&](std::string name, std::span<const uint8_t> bytes) {
        const std::string path = dir / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before pngcheck opens the file.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // The quotes keep a path with spaces as one shell word; a path must not contain a single
        // quote itself.
        list += " '" + path + "'";
        ++n;
    };
    for (const qui::Icon_File& f : qui::builtin_icon_files())
        if (f.name.ends_with(".png")) write(std::string(f.name), f.bytes);
    write("placeholder.png", qui::placeholder_icon_png());
    write("shadow.png", qui::shadow_png());
    // Both scales of 563 icons plus the placeholder and the shadow make 1,128 files.
    EXPECT_EQ(n, 2u * 563u + 2u);
    // With -q pngcheck prints only errors, and 2>&1 adds the shell's own messages to the same
    // pipe. The tool has to be installed: without it the shell's exit status and its message fail
    // both checks below.
    FILE* p = ::popen(("pngcheck -q" + list + " 2>&1").c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (size_t got = std::fread(buf, 1, sizeof buf, p)) out.append(buf, got);
    // The pipe is read to its end first, so pngcheck can finish writing, and the text gathered
    // explains a non-zero status.
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_EQ(out, "");
    const Png_Header placeholder = png_header(qui::placeholder_icon_png());
    EXPECT_EQ(placeholder.width, 12u);
    EXPECT_EQ(placeholder.height, 12u);
    const Png_Header shadow = png_header(qui::shadow_png());
    EXPECT_EQ(shadow.width, 65u);
    EXPECT_EQ(shadow.height, 62u);
}

TEST(Icons, BrokenSetsStopWithTheirMessage) {
    const std::vector<uint8_t> png(qui::placeholder_icon_png().begin(), qui::placeholder_icon_png().end());
    // Returns a view without copying, so the text must outlive the icon set. Literals do, and
    // good_aliases is declared outside the loop that uses it.
    const auto text = [](std::string_view s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    const std::string good_aliases = "accent Accent Accent Accent\n";
    struct Case {
        std::vector<qui::Icon_File> files;
        const char* message;
    };
    // The messages are regular expressions, so a dot in a file name matches any character. The
    // duplicate case uses the alias "icon1", which good_aliases does not define, so it also
    // requires the duplicate to be reported before the unknown alias.
    const Case cases[] = {
        {{{"a.accent.100.png", png}}, "Missing aliases.txt"},
        {{{"aliases.txt", text("accent Accent Accent\n")}}, "aliases.txt line with fewer than 4 items"},
        {{{"aliases.txt", text("accent Accent Accent Accent Accent")}}, "aliases.txt line with more than 4 items"},
        {{{"aliases.txt", text("accent Accent Accent Nope\n")}}, "Invalid Color_Id: Nope"},
        {{{"aliases.txt", text(good_aliases)}, {"a.accent.png", png}}, "Bad number of items in filename: a.accent.png"},
        {{{"aliases.txt", text(good_aliases)}, {"a.other.100.png", png}}, "Invalid color alias in file a.other.100.png: other"},
        {{{"aliases.txt", text(good_aliases)}, {"a.accent.200.png", png}}, "Invalid scale in file a.accent.200.png: 200"},
        {{{"aliases.txt", text(good_aliases)}, {"a.accent.100.png", png}, {"a.icon1.100.png", png}},
         "Duplicate icon names: a.accent.100.png and a.icon1.100.png"},
    };
    for (const Case& c : cases) {
        qui::Icons icons;
        // The call runs in a child process, so the stop does not end the test run and the parent's
        // `icons` stays as it was.
        EXPECT_DEATH(qui::init_icons(icons, c.files), c.message);
    }
    // Empty lines, tabs and carriage returns are fine.
    qui::Icons icons;
    const std::vector<qui::Icon_File> ok = {{"aliases.txt", text("\n accent\tAccent Accent\r Accent \r\n\n")},
                                           {"a.accent.100.png", png}};
    qui::init_icons(icons, ok);
    // Colour 2 is the fourth item, which follows the carriage return in mid-line. It is found only
    // if "\r" separates items rather than ending the line or sticking to a name.
    EXPECT_EQ(icons.colors.at("a")[2], Color_Id::Accent);
}

TEST(Icons, AtlasPackingRows) {
    using S = std::array<int32_t, 2>;
    std::vector<S> offsets(3);
    // 1,002 + 1,046 + 1 reaches 2,049: the second icon starts the next row.
    const std::vector<S> two = {{1000, 20}, {1046, 20}};
    // One pixel above, between and below two rows of 20 gives 43. The second row therefore starts
    // at y = 1 + 20 + 1 = 22, and at x = 0, whereas the first row starts at x = 1.
    EXPECT_EQ(qui::pack_icon_atlas(two, offsets), 1 + 20 + 1 + 20 + 1);
    EXPECT_EQ(offsets[0], (S{1, 1}));
    EXPECT_EQ(offsets[1], (S{0, 22}));
    const std::vector<S> one_row = {{32, 32}, {16, 16}, {12, 12}};
    // Each icon is followed by a one pixel gap: x goes from 1 to 1 + 32 + 1 = 34 and then to 34 +
    // 16 + 1 = 51. The tallest icon sets the row height, so the atlas is 1 + 32 + 1 = 34 high.
    EXPECT_EQ(qui::pack_icon_atlas(one_row, offsets), 34);
    EXPECT_EQ(offsets[1], (S{34, 1}));
    EXPECT_EQ(offsets[2], (S{51, 1}));
    // Without icons just the two border rows remain.
    EXPECT_EQ(qui::pack_icon_atlas({}, {}), 2);
}

// Connects the driver's renderer to the asset services and to a backend that records textures, so
// that a test can read the baked atlas back as plain pixels.
class Bake : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without the services.
        ASSERT_TRUE(services.ok);
        services.attach(d.ui().renderer);
        d.ui().renderer.backend = &qui_test::capturing_backend();
        // The list of captured textures outlives a single test, so leftovers would upset the
        // counts and indices used below.
        qui_test::captured().clear();
    }
    // Declared before the driver and so destroyed after it: the renderer the services are attached
    // to goes away first.
    qui_test::Asset_Services services;
    qui_test::Frame_Driver d;
};

TEST_F(Bake, EveryIconLandsInTheAtlasWithoutOverlap) {
    qui::init_icons(d.ui().icons, qui::builtin_icon_files());
    ASSERT_NE(qui::bake_icons(d.ui()), nullptr);
    // Both scales share a single texture.
    ASSERT_EQ(qui_test::captured().size(), 1u);
    const qui_test::Captured_Texture& atlas = qui_test::captured()[0];
    EXPECT_EQ(atlas.label, "QUI: Icons");
    EXPECT_EQ(atlas.width, 2049);
    EXPECT_EQ(atlas.channels, qui_renderer::Channel_Kind::RGBA);
    ASSERT_EQ(atlas.pixels.size(), size_t(atlas.width) * size_t(atlas.height) * 4);

    // One byte per atlas pixel, 0 while no icon covers it. It finds overlaps first and then tells
    // which pixels must be transparent.
    std::vector<uint8_t> owner(size_t(atlas.width) * size_t(atlas.height), 0);
    size_t count = 0;
    for (size_t s = 0; s < 2; ++s) {
        const auto& map = d.ui().icons.texture_data[s];
        EXPECT_EQ(map.size(), 564u) << "563 icons and the placeholder";
        for (const auto& [name, icon] : map) {
            ++count;
            const Png_Header h = png_header(icon.png_data);
            ASSERT_EQ(icon.size[0], int32_t(h.width)) << name;
            ASSERT_EQ(icon.size[1], int32_t(h.height)) << name;
            // The bounds are checked before the loops below, which index `owner` without a check
            // of their own.
            ASSERT_GE(icon.offset[0], 0);
            ASSERT_LE(icon.offset[0] + icon.size[0], atlas.width) << name;
            ASSERT_LE(icon.offset[1] + icon.size[1], atlas.height) << name;
            EXPECT_DOUBLE_EQ(icon.uv1[0], icon.offset[0] / 2049.0);
            // Texture coordinates are pixel positions divided by the atlas size, and uv2 is the
            // edge just past the icon. An icon at x = 34 has uv1[0] = 34 / 2049.
            EXPECT_DOUBLE_EQ(icon.uv2[1], double(icon.offset[1] + icon.size[1]) / atlas.height);
            for (int32_t y = 0; y < icon.size[1]; ++y)
                for (int32_t x = 0; x < icon.size[0]; ++x) {
                    uint8_t& o = owner[size_t(icon.offset[1] + y) * size_t(atlas.width) + size_t(icon.offset[0] + x)];
                    // ASSERT leaves the test at the first shared pixel instead of reporting one
                    // failure per pixel.
                    ASSERT_EQ(o, 0) << name << " overlaps another icon";
                    o = 1;
                }
        }
    }
    EXPECT_EQ(count, 2u * 564u);
    // Pixels outside every icon stay transparent black, and an icon's pixels
    // are its decoded PNG.
    for (size_t i = 0; i < owner.size(); ++i) {
        if (owner[i]) continue;
        ASSERT_EQ(atlas.pixels[4 * i + 3], 0) << i;
    }
    for (const char* name : {"checkbox_true", "close", "home_screen_play2"}) {
        const qui::Icon& icon = d.ui().icons.texture_data[1].at(name);
        std::optional<qui_renderer::Image> img = qui_renderer::decode_image_from_data(d.ui().renderer, icon.png_data);
        ASSERT_TRUE(img);
        // Compared row by row because the strides differ: a decoded row is the icon's width times
        // 4 bytes, while an atlas row is 2,049 times 4.
        for (int32_t y = 0; y < icon.size[1]; ++y)
            ASSERT_EQ(0, std::memcmp(img->data.data() + size_t(y * icon.size[0]) * 4,
                                     atlas.pixels.data() + (size_t(icon.offset[1] + y) * 2049 + size_t(icon.offset[0])) * 4,
                                     size_t(icon.size[0]) * 4))
                << name << " row " << y;
        qui_renderer::destroy_image(*img);
    }
}

// Buttons shown side by side are told apart by their pictures: the window
// buttons' "restore" (shown while maximised) and "maximize", and the Node
// Graph's and Timeline's header buttons (centre on all nodes, on the
// selection, zoom to 1:1) beside each other and the section's search.
TEST(Icons, NeighbouringButtonsLookDifferent) {
    qui::Icons icons;
    qui::init_icons(icons, qui::builtin_icon_files());
    const std::pair<const char*, const char*> pairs[] = {
        {"restore", "maximize"},
        {"center_view", "center_view_selection"},
        {"default_zoom", "search"},
        {"default_zoom", "center_view"},
        {"center_view", "fitview"},
    };
    for (const auto& [first, second] : pairs)
        for (size_t s = 0; s < 2; ++s) {
            const auto a = icons.png_data[s].at(first), b = icons.png_data[s].at(second);
            // Compares the encoded files, so neither a bake nor a decoder is needed. The form with
            // four iterators also copes with files of different length.
            EXPECT_FALSE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << first << " and " << second << " at scale " << s;
        }
}

TEST_F(Bake, AnEmptySetStillHasThePlaceholderAndBadPngsBecomeIt) {
    const std::string aliases = "accent Accent Accent Accent\n";
    const std::vector<uint8_t> garbage = {1, 2, 3, 4, 5};
    const std::vector<qui::Icon_File> files = {
        {"aliases.txt", {reinterpret_cast<const uint8_t*>(aliases.data()), aliases.size()}}};
    qui::init_icons(d.ui().icons, files);
    ASSERT_NE(qui::bake_icons(d.ui()), nullptr);
    // The placeholder is 12 pixels high, and the border rows above and below make 14.
    EXPECT_EQ(qui_test::captured().back().height, 14);
    for (size_t s = 0; s < 2; ++s) EXPECT_TRUE(d.ui().icons.texture_data[s].contains("qui_placeholder"));

    qui::register_icon(d.ui().icons, "broken", Icon_Scale::x100, garbage, "", {});
    // Created before the bake so that the decoding message is caught.
    pyr_test::Log_Capture logs;
    ASSERT_NE(qui::bake_icons(d.ui()), nullptr);
    EXPECT_TRUE(logs.has("Icon broken could not be decoded"));
    // The icon keeps its own name and takes the placeholder's 12 by 12 size.
    EXPECT_EQ(d.ui().icons.texture_data[0].at("broken").size, (std::array<int32_t, 2>{12, 12}));
}

TEST_F(Bake, LookUpFollowsTheUiScale) {
    qui::init_icons(d.ui().icons, qui::builtin_icon_files());
    ASSERT_NE(qui::bake_icons(d.ui()), nullptr);
    using S = std::array<int32_t, 2>;
    // The size is the 100% size times the UI scale, rounded: 14 * 0.8 = 11.2 gives 11. Changing
    // the scale needs no new bake.
    for (auto [scale, side] : {std::pair{1.0, 14}, std::pair{0.8, 11}, std::pair{2.0, 28}, std::pair{2.5, 35}}) {
        d.ui().style.scale = scale;
        const qui::Icon_Lookup l = qui::get_icon_texture_data(d.ui(), "checkbox_true");
        ASSERT_TRUE(l.found) << scale;
        EXPECT_EQ(l.size, (S{side, side})) << scale;
    }
    d.ui().style.scale = 2.0;
    // At scale 2.0 the larger image is chosen, 35 pixels wide and shown at 28. The result points
    // into texture_data rather than at a copy.
    EXPECT_EQ(qui::get_icon_texture_data(d.ui(), "checkbox_true").icon,
              &d.ui().icons.texture_data[1].at("checkbox_true"));
    // An unknown name gives "not found" and a zero size, not the placeholder.
    const qui::Icon_Lookup missing = qui::get_icon_texture_data(d.ui(), "no_such_icon");
    EXPECT_FALSE(missing.found);
    EXPECT_EQ(missing.size, (S{0, 0}));
}

}  // namespace icons_test
}  // namespace
