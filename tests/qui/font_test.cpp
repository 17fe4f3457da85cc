// Fonts from the system's font packages through FreeType: loading and
// sharing of faces, the GSUB features, atlas packing and clipping, dirty-row
// uploads, text conversion with Latin fonts and ligatures, and measurement.

#include "qui/draw.hpp"
#include "qui/renderer/builtin_fonts.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"
#include "support/log_capture.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace {
namespace font_test {

using namespace qui_renderer;

bool owns(const Font& font, const Glyph_Data* g) {
    return std::any_of(font.glyphs.begin(), font.glyphs.end(), [&](const auto& p) { return p.get() == g; });
}

// Row uploads the backend was asked for.
struct Upload {
    int32_t first, count;
};
std::vector<Upload> g_uploads;
int g_whole_uploads = 0;
void record_rows(void*, Texture*, const Image&, int32_t first, int32_t count) { g_uploads.push_back({first, count}); }
void record_whole(void*, Texture*, const Image&) { ++g_whole_uploads; }

class Font_Test : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = BACKEND_NULL;
        backend_.texture_update_rows = record_rows;
        backend_.texture_update = record_whole;
        Backend_Options o;
        o.backend = "null";
        ASSERT_TRUE(init(r_, o));
        r_.backend = &backend_;
        g_uploads.clear();
        g_whole_uploads = 0;
    }
    void TearDown() override { fini(r_); }

    Font* load(qui::Font_Id id, int64_t size, std::string_view path = builtin_font_path) {
        const Builtin_Font& face = builtin_font(id);
        auto bytes = builtin_font_bytes(face);
        EXPECT_TRUE(bytes) << "missing " << face.system_file << " from " << face.package;
        if (!bytes) return nullptr;
        return load_font(r_, path, face.name, size, *bytes);
    }
    void small_atlases(int64_t w, int64_t h) {
        fini_font_library(r_);
        ASSERT_TRUE(init_font_library(r_, w, h));
    }

    Backend backend_{};
    Renderer r_;
};

TEST_F(Font_Test, FontsAreSharedByNameAndSizeAndFacesByKey) {
    Font* a = load(qui::Font_Id::Font, 14);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(load(qui::Font_Id::Font, 14), a);
    EXPECT_EQ(load(qui::Font_Id::Font, 14, "elsewhere"), a);  // the path is not compared
    Font* b = load(qui::Font_Id::Font, 15);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->ft_face, a->ft_face);
    EXPECT_EQ(font_library(r_)->loaded_font_faces.count("fonts/Roboto-Medium.ttf"), 1u);
    Font* mono = load(qui::Font_Id::Font_Mono, 14);
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->name, "RobotoMono-Medium.ttf");
    EXPECT_EQ(font_library(r_)->loaded_font_faces.count("fonts/RobotoMono-Medium.ttf"), 1u);
    EXPECT_EQ(font_library(r_)->fonts.size(), 3u);
}

TEST_F(Font_Test, LoadingPreparesAsciiAndFeatures) {
    for (qui::Font_Id id : {qui::Font_Id::Font, qui::Font_Id::Font_Bold, qui::Font_Id::Font_Mono}) {
        Font* f = load(id, 16);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->is_big_endian);
        for (char32_t r = 32; r <= 126; ++r) EXPECT_TRUE(f->glyph_lookup_by_rune.contains(r)) << f->name << " " << uint32_t(r);
    }
    Font* roboto = load(qui::Font_Id::Font, 16);
    ASSERT_NE(roboto->feature_ligatures, nullptr);
    EXPECT_TRUE(roboto->feature_ligatures->expanded);
    ASSERT_FALSE(roboto->feature_ligatures->lookup_tables.empty());
    EXPECT_EQ(roboto->feature_ligatures->lookup_tables[0].lookup_type, 4);
    EXPECT_EQ(roboto->feature_swashes, nullptr);
    // Features not asked for stay raw.
    for (const Font_Feature& f : roboto->features)
        if (&f != roboto->feature_ligatures && f.tag == roboto->feature_ligatures->tag) {
            EXPECT_FALSE(f.expanded);
        }
}

TEST_F(Font_Test, ShelfPacking) {
    Font_Atlas atlas;
    std::vector<uint8_t> px(100 * 100 * 4);
    atlas.bitmap = {100, 100, Channel_Kind::RGBA, px};
    Font_Line* l20 = find_line_in_atlas(atlas, 10, 20);
    ASSERT_NE(l20, nullptr);
    EXPECT_EQ(l20->height, 22);
    EXPECT_EQ(l20->y, 0);
    l20->x = 11;
    EXPECT_EQ(find_line_in_atlas(atlas, 10, 21), l20);
    EXPECT_EQ(find_line_in_atlas(atlas, 10, 22), l20);
    Font_Line* l23 = find_line_in_atlas(atlas, 10, 23);
    ASSERT_NE(l23, nullptr);
    EXPECT_NE(l23, l20);
    EXPECT_EQ(l23->y, 23);
    // A line too narrow for the glyph is passed over.
    l20->x = 95;
    EXPECT_NE(find_line_in_atlas(atlas, 10, 5), l20);
    // No room left below.
    EXPECT_EQ(find_line_in_atlas(atlas, 10, 60), nullptr);
}

TEST_F(Font_Test, GlyphRecordsAndMissingRunes) {
    Font* f = load(qui::Font_Id::Font, 20);
    Glyph_Data* a = find_or_create_glyph_from_rune(*f, 'A');
    EXPECT_GT(a->horizontal_advance, 5);
    EXPECT_GT(a->horizontal_ascent, 10);
    EXPECT_FLOAT_EQ(a->uv0[0], a->x0 / float(default_atlas_size));
    EXPECT_FLOAT_EQ(a->uv1[1], (a->y0 + a->height) / float(default_atlas_size));
    Glyph_Data* missing = find_or_create_glyph_from_rune(*f, U'\u4E2D');
    EXPECT_EQ(missing->glyph_id, 0);
    EXPECT_EQ(find_or_create_glyph_from_rune(*f, U'\u4E2D'), missing);
    Font* g = load(qui::Font_Id::Font, 21);
    Glyph_Data* a21 = find_or_create_glyph_from_rune(*g, 'A');
    EXPECT_NE(a21, a);
    EXPECT_TRUE(a21->x0 != a->x0 || a21->y0 != a->y0);
    // A fallback font listing itself is skipped; another one supplies the rune.
    Font* mono = load(qui::Font_Id::Font_Mono, 20);
    f->fallback_ranges.push_back({{{0x2500, 0x257F}}, f});
    f->fallback_ranges.push_back({{{0x2500, 0x257F}}, mono});
    Glyph_Data* box = find_or_create_glyph_from_rune(*f, U'\u2502');  // Roboto has no box drawing
    EXPECT_NE(box->glyph_id, 0);
    EXPECT_TRUE(owns(*mono, box));
}

TEST_F(Font_Test, AGlyphWiderThanThePageIsClippedToIt) {
    small_atlases(64, 512);
    Font* f = load(qui::Font_Id::Font_Bold, 100);
    ASSERT_NE(f, nullptr);
    Glyph_Data* dash = find_or_create_glyph_from_rune(*f, U'\u2014');  // an em dash: wide and flat
    ASSERT_GT(dash->horizontal_advance, 64);
    EXPECT_EQ(dash->width, 64) << "its quad shows the part the page holds";
    Font_Atlas& page = *dash->atlas;
    const Font_Line* line = nullptr;
    for (auto& l : page.lines)
        if (l->y == int16_t(dash->y0)) line = l.get();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(dash->x0, 0);
    EXPECT_EQ(line->x, 64);
    // Rows of the line under the bitmap, and the separating row, hold
    // nothing: no pixel ran past the end of a row into the next one.
    int lit = 0;
    for (int y = int(dash->y0); y <= std::min(int(dash->y0) + line->height, 511); ++y)
        for (int x = 0; x < 64; ++x) {
            const uint8_t a = page.pixels[(size_t(y) * 64 + size_t(x)) * 4 + 3];
            if (y >= int(dash->y0) + int(std::ceil(dash->height)) + 1) {
                ASSERT_EQ(a, 0) << x << "," << y;
            } else if (a) {
                ++lit;
            }
        }
    EXPECT_GT(lit, 64);
}

TEST_F(Font_Test, OnlyDirtyRowsAreUploaded) {
    Font* f = load(qui::Font_Id::Font, 18);
    Glyph_Data* a = find_or_create_glyph_from_rune(*f, 'a');
    Font_Atlas& page = *a->atlas;
    upload_atlas(page);
    ASSERT_EQ(g_uploads.size(), 1u);
    EXPECT_EQ(g_uploads[0].first, 0);
    EXPECT_LT(g_uploads[0].count, 200);  // the printable ASCII glyphs fill a few lines, not the page
    EXPECT_FALSE(page.dirty);
    upload_atlas(page);
    EXPECT_EQ(g_uploads.size(), 1u);  // clean pages are not sent
    Glyph_Data* e = find_or_create_glyph_from_rune(*f, U'é');
    ASSERT_EQ(e->atlas, &page);
    EXPECT_TRUE(page.dirty);
    EXPECT_LE(page.dirty_first_row, int(e->y0));
    EXPECT_GE(page.dirty_end_row, int(e->y0 + 1));
    EXPECT_EQ(g_whole_uploads, 0);
}

TEST_F(Font_Test, QuantisedZoomSizes) {
    struct Case {
        int64_t in, out;
    } cases[] = {{0, 1}, {14, 14}, {32, 32}, {33, 32}, {35, 36}, {37, 36}, {38, 40}, {5000, 512}};
    for (const Case& c : cases) EXPECT_EQ(quantize_font_size(c.in), c.out) << c.in;
    Font* a = load(qui::Font_Id::Font, 37);
    EXPECT_EQ(load(qui::Font_Id::Font, 36), a);
    EXPECT_EQ(a->character_height, 36);
}

TEST_F(Font_Test, Measurement) {
    Font* mono = load(qui::Font_Id::Font_Mono, 16);
    EXPECT_EQ(string_width_in_pixels(*mono, ""), 0);
    EXPECT_EQ(string_byte_index_at_offset(*mono, "", 10), 0u);
    const float adv = find_or_create_glyph_from_rune(*mono, 'a')->horizontal_advance;
    ASSERT_GT(adv, 4);
    EXPECT_FLOAT_EQ(string_width_in_pixels(*mono, "abc"), 3 * adv);
    struct Case {
        float x;
        size_t byte;
    } cases[] = {{0.4f * adv, 0}, {0.5f * adv, 0}, {0.6f * adv, 1}, {1.5f * adv, 1},
                 {2.9f * adv, 3}, {-0.7f * adv, 0}, {100 * adv, 3}};
    for (const Case& c : cases) EXPECT_EQ(string_byte_index_at_offset(*mono, "abc", c.x), c.byte) << c.x / adv;
    EXPECT_EQ(string_byte_index_at_offset(*mono, "éa", adv), 2u);

    Font* roboto = load(qui::Font_Id::Font, 16);
    convert_to_temp_glyphs(*roboto, "a\xFF" "b");
    ASSERT_EQ(roboto->temp_glyphs.size(), 3u);
    EXPECT_EQ(roboto->temp_glyphs[1]->ch, U'\uFFFD');
    convert_to_temp_glyphs(*roboto, "a\u4E2D");
    EXPECT_TRUE(roboto->glyph_conversion_failed);
    convert_to_temp_glyphs(*roboto, "ab");
    EXPECT_FALSE(roboto->glyph_conversion_failed);
    // A proportional face: "W" is wider than "i".
    EXPECT_GT(string_width_in_pixels(*roboto, "WWW"), string_width_in_pixels(*roboto, "iii") * 2);
}

TEST_F(Font_Test, LatinFontRunsAndLigatures) {
    Font* mono = load(qui::Font_Id::Font_Mono, 16);
    Font* roboto = load(qui::Font_Id::Font, 16);
    mono->latin_font = roboto;

    // All-Latin text is taken from the Latin font, with its ligatures.
    // Roboto joins f+f+l and f+l; a lone pair of f stays two glyphs.
    convert_to_temp_glyphs(*mono, "waffle flow");
    EXPECT_EQ(mono->temp_glyphs.size(), 8u);
    for (const Glyph_Data* g : mono->temp_glyphs) EXPECT_TRUE(owns(*roboto, g));
    auto lig = std::find_if(mono->temp_glyphs.begin(), mono->temp_glyphs.end(),
                            [&](const Glyph_Data* g) { return g->ch == 'f' && g->glyph_id != roboto->glyph_lookup_by_rune['f']->glyph_id; });
    ASSERT_NE(lig, mono->temp_glyphs.end());  // a ligature glyph carries the rune of its first component

    convert_to_temp_glyphs(*mono, "off");
    EXPECT_EQ(mono->temp_glyphs.size(), 3u);

    // With ideographs the whole text stays with the font.
    convert_to_temp_glyphs(*mono, "waffle \u4E2D\u6587");
    EXPECT_EQ(mono->temp_glyphs.size(), 9u);
    for (const Glyph_Data* g : mono->temp_glyphs) EXPECT_TRUE(owns(*mono, g));

    // Always-Latin: the run of letters goes to the Latin font, in order.
    mono->use_other_font_for_latin_always = true;
    convert_to_temp_glyphs(*mono, "\u4E2D\u6587 abc \u4E2D\u6587");
    ASSERT_EQ(mono->temp_glyphs.size(), 9u);
    EXPECT_TRUE(owns(*mono, mono->temp_glyphs[0]));
    EXPECT_TRUE(owns(*mono, mono->temp_glyphs[2]));
    EXPECT_TRUE(owns(*roboto, mono->temp_glyphs[3]));
    EXPECT_TRUE(owns(*roboto, mono->temp_glyphs[5]));
    EXPECT_TRUE(owns(*mono, mono->temp_glyphs[6]));
    EXPECT_TRUE(owns(*mono, mono->temp_glyphs[8]));
}

}  // namespace font_test
}  // namespace

namespace {
namespace font_test {

// GSUB pieces written as 16-bit words in either byte order.
std::vector<uint8_t> bytes_of(const std::vector<uint16_t>& words, bool big_endian) {
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        if (big_endian)
            out.push_back(uint8_t(w >> 8)), out.push_back(uint8_t(w));
        else
            out.push_back(uint8_t(w)), out.push_back(uint8_t(w >> 8));
    }
    return out;
}

// A lookup list with one lookup of `type` whose single ligature subtable
// covers `first` and holds the ligatures {substitute, components after the
// first} in this order.
std::vector<uint16_t> ligature_lookup_list(uint16_t type, uint16_t first,
                                           const std::vector<std::pair<uint16_t, std::vector<uint16_t>>>& ligatures) {
    std::vector<uint16_t> set{uint16_t(ligatures.size())};
    uint16_t offset = uint16_t(2 + 2 * ligatures.size());
    std::vector<uint16_t> tables;
    for (const auto& [sub, rest] : ligatures) {
        set.push_back(offset);
        tables.push_back(sub);
        tables.push_back(uint16_t(rest.size() + 1));
        tables.insert(tables.end(), rest.begin(), rest.end());
        offset = uint16_t(offset + 4 + 2 * rest.size());
    }
    set.insert(set.end(), tables.begin(), tables.end());
    const uint16_t coverage = uint16_t(8 + 2 * set.size());
    std::vector<uint16_t> sub{1, coverage, 1, 8};
    sub.insert(sub.end(), set.begin(), set.end());
    sub.insert(sub.end(), {1, 1, first});
    std::vector<uint16_t> list{1, 4, type, 0, 1, 8};
    list.insert(list.end(), sub.begin(), sub.end());
    return list;
}

class Gsub_Test : public Font_Test {
protected:
    // Gives the font one "liga" feature made of `lookups` and expands it.
    Font_Feature* install(Font& font, const std::vector<uint16_t>& lookups, bool big_endian, int copies = 1) {
        font.is_big_endian = big_endian;
        font.features.clear();
        for (int i = 0; i < copies; ++i) {
            Font_Feature f;
            f.tag = 'l' << 24 | 'i' << 16 | 'g' << 8 | 'a';
            f.tables_data = bytes_of({0, 1, 0}, big_endian);
            font.features.push_back(std::move(f));
        }
        lookup_bytes_ = bytes_of(lookups, big_endian);
        font.feature_ligatures = create_font_feature(font, "liga", lookup_bytes_);
        return font.feature_ligatures;
    }
    uint16_t id(Font& f, char32_t r) { return find_or_create_glyph_from_rune(f, r)->glyph_id; }
    std::vector<uint8_t> lookup_bytes_;
};

TEST_F(Gsub_Test, LigaturesFormInRunOrder) {
    Font* f = load(qui::Font_Id::Font, 16);
    const uint16_t gf = id(*f, 'f'), gi = id(*f, 'i'), gx = id(*f, 'x');
    const uint16_t g_ff = id(*f, 'Q'), g_ffi = id(*f, 'R');
    ASSERT_NE(install(*f, ligature_lookup_list(4, gf, {{g_ff, {gf}}, {g_ffi, {gf, gi}}}), true, 3), nullptr);
    EXPECT_TRUE(f->features[0].expanded);
    EXPECT_FALSE(f->features[1].expanded);  // only the first record of a tag
    EXPECT_EQ(coverage_index(*f->feature_ligatures->lookup_tables[0].subtables[0].coverage_table, gf), 0);

    auto run_of = [&](std::u32string text) {
        std::vector<Glyph_Data*> run;
        for (char32_t r : text) run.push_back(find_or_create_glyph_from_rune(*f, r));
        apply_ligatures(*f, run);
        std::vector<uint16_t> ids;
        for (Glyph_Data* g : run) ids.push_back(g->glyph_id);
        return std::pair{ids, run};
    };
    // The first matching ligature of the set wins.
    EXPECT_EQ(run_of(U"ffi").first, (std::vector<uint16_t>{g_ff, gi}));
    EXPECT_EQ(run_of(U"f").first, (std::vector<uint16_t>{gf}));
    auto [ids, run] = run_of(U"xffx");
    EXPECT_EQ(ids, (std::vector<uint16_t>{gx, g_ff, gx}));
    EXPECT_EQ(run[1]->ch, U'f');  // the ligature carries its first rune

    install(*f, ligature_lookup_list(4, gf, {{g_ffi, {gi}}}), true);
    EXPECT_EQ(run_of(U"fix").first, (std::vector<uint16_t>{g_ffi, gx}));
}

TEST_F(Gsub_Test, ByteOrderAndOtherLookupTypes) {
    Font* f = load(qui::Font_Id::Font, 16);
    const auto list = ligature_lookup_list(4, 7, {{9, {8, 6}}, {10, {}}});
    for (bool be : {true, false}) {
        Font_Feature* feat = install(*f, list, be);
        ASSERT_NE(feat, nullptr);
        ASSERT_EQ(feat->lookup_tables.size(), 1u);
        const auto& sub = feat->lookup_tables[0].subtables.at(0);
        const auto& sets = std::get<Font_Sequence_Ligature_Sets>(sub.variant).sets;
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].glyph_id, 7);
        ASSERT_EQ(sets[0].ligatures.size(), 2u);
        EXPECT_EQ(sets[0].ligatures[0].glyph_id_to_substitute, 9);
        EXPECT_EQ(sets[0].ligatures[0].components, (std::vector<uint16_t>{8, 6}));
        EXPECT_TRUE(sets[0].ligatures[1].components.empty());
    }
    // A chaining-context lookup keeps its subtables empty and substitutes nothing.
    Font_Feature* chained = install(*f, ligature_lookup_list(6, id(*f, 'f'), {{id(*f, 'Q'), {id(*f, 'i')}}}), true);
    ASSERT_EQ(chained->lookup_tables[0].subtables.size(), 1u);
    EXPECT_EQ(chained->lookup_tables[0].subtables[0].coverage_table, nullptr);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(chained->lookup_tables[0].subtables[0].variant));
    std::vector<Glyph_Data*> run{find_or_create_glyph_from_rune(*f, 'f'), find_or_create_glyph_from_rune(*f, 'i')};
    apply_ligatures(*f, run);
    EXPECT_EQ(run.size(), 2u);
    // A damaged table (cut short) yields empty structures, not stray reads.
    auto cut = ligature_lookup_list(4, 7, {{9, {8, 6}}});
    cut.resize(8);
    EXPECT_NE(install(*f, cut, true), nullptr);
    EXPECT_EQ(create_font_feature(*f, "swsh", lookup_bytes_), nullptr);
}

// Legal subtable forms the reader does not expand are skipped with a
// warning, and a ligature subtable may cover its first glyphs with ranges.
TEST_F(Gsub_Test, UnknownSubtableFormsAreSkippedAndRangeCoverageWorks) {
    Font* f = load(qui::Font_Id::Font, 16);
    const uint16_t gf = id(*f, 'f'), gi = id(*f, 'i'), g_fi = id(*f, 'Q');
    pyr_test::Log_Capture log;
    struct Case {
        const char* what;
        uint16_t type, format;
    } cases[] = {{"single substitution format 3", 1, 3}, {"ligature substitution format 2", 4, 2}};
    for (const Case& c : cases) {
        auto list = ligature_lookup_list(c.type, gf, {{g_fi, {gi}}});
        list[6] = c.format;  // the subtable's format word
        Font_Feature* feat = install(*f, list, true);
        ASSERT_NE(feat, nullptr) << c.what;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(feat->lookup_tables[0].subtables.at(0).variant)) << c.what;
    }
    EXPECT_EQ(log.count("is not supported; skipped"), 2u);

    // Coverage format 2: one range starting at f with coverage index 0.
    auto ranged = ligature_lookup_list(4, gf, {{g_fi, {gi}}});
    ranged.resize(ranged.size() - 3);
    ranged.insert(ranged.end(), {2, 1, gf, gf, 0});
    ASSERT_NE(install(*f, ranged, false), nullptr);
    std::vector<Glyph_Data*> run{find_or_create_glyph_from_rune(*f, 'f'), find_or_create_glyph_from_rune(*f, 'i')};
    apply_ligatures(*f, run);
    ASSERT_EQ(run.size(), 1u);
    EXPECT_EQ(run[0]->glyph_id, g_fi);
}

// Copies of a shipped font with bits flipped (in its GSUB table, where the
// reader's own parsing runs, and anywhere): each either loads and draws or
// is refused; none stops the program.
TEST_F(Font_Test, BitFlippedFontsLoadOrAreRefused) {
    const Builtin_Font& face = builtin_font(qui::Font_Id::Font);
    auto bytes = builtin_font_bytes(face);
    ASSERT_TRUE(bytes);
    const std::vector<uint8_t> original(bytes->begin(), bytes->end());
    auto be16 = [&](size_t at) { return uint32_t(original[at]) << 8 | original[at + 1]; };
    auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    size_t gsub = 0, gsub_len = 0;
    for (size_t i = 0, n = be16(4); i < n; ++i) {
        const size_t record = 12 + 16 * i;
        if (be32(record) == ('G' << 24 | 'S' << 16 | 'U' << 8 | 'B')) gsub = be32(record + 8), gsub_len = be32(record + 12);
    }
    ASSERT_GT(gsub_len, 100u);
    pyr_test::Log_Capture quiet;
    std::vector<std::vector<uint8_t>> copies;  // FreeType reads them while their fonts live
    copies.reserve(120);
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    int loaded = 0;
    for (int i = 0; i < 120; ++i) {
        std::vector<uint8_t>& copy = copies.emplace_back(original);
        const bool in_gsub = i < 100;
        for (int flip = 0; flip < 8; ++flip) {
            const size_t at = in_gsub ? gsub + next() % gsub_len : next() % copy.size();
            copy[at] ^= uint8_t(1u << (next() % 8));
        }
        Font* f = load_font(r_, builtin_font_path, "flipped-" + std::to_string(i), 12, copy);
        if (!f) continue;
        ++loaded;
        string_width_in_pixels(*f, "office flair ffi 0123");
        reset_draw_list(*r_.draw_list);
        add_text(r_, *f, "office flair", {255, 255, 255, 255}, {0, 20});
    }
    EXPECT_GT(loaded, 0);
}

}  // namespace font_test
}  // namespace

namespace {
namespace font_test {

TEST_F(Font_Test, TextDrawsOneQuadPerVisibleGlyph) {
    Font* f = load(qui::Font_Id::Font, 16);
    Draw_List& dl = *r_.draw_list;
    reset_draw_list(dl);
    const float width = string_width_in_pixels(*f, "Fire");
    // A transparent colour measures and draws nothing.
    EXPECT_FLOAT_EQ(add_text(r_, *f, "Fire", {255, 255, 255, 0}, {10.4f, 20}), width);
    EXPECT_EQ(dl.vertex_len, 0);
    EXPECT_EQ(add_text(r_, *f, "", {255, 255, 255, 255}, {10, 20}), 0);
    // The pen starts on a whole pixel; the result is measured from the
    // unrounded position.
    EXPECT_NEAR(add_text(r_, *f, "Fire", {255, 255, 255, 255}, {10.4f, 20}), width - 0.4f, 1e-4);
    EXPECT_EQ(dl.vertex_len, 4 * 6);
    reset_draw_list(dl);
    // A blank advances the pen and emits its empty quad.
    EXPECT_NEAR(add_text(r_, *f, "a b", {255, 255, 255, 255}, {0, 20}), string_width_in_pixels(*f, "a b"), 1e-4);
    EXPECT_EQ(dl.vertex_len, 3 * 6);
}

// At the small sizes of a 40 % UI (4 to 6 px) and at 12 px each letter of a
// word sits at the pen rounded once, the pen moving by the advances the font
// file gives (its design units scaled to the size): hinted advances are
// whole pixels and summed they lost blanks ("ExportMode") and opened gaps
// inside words ("Us er"). Between words a blank leaves at least its own
// width (whole pixels, at least one) of empty columns, and the text
// measures what it draws.
TEST_F(Font_Test, GlyphsSitAtThePenRoundedOnceAtEverySize) {
    const Color white{255, 255, 255, 255};
    for (int64_t size : {4, 5, 6, 12}) {
        Font* f = load(qui::Font_Id::Font, size);
        ASSERT_NE(f, nullptr);
        FT_Face face = f->ft_face;
        const auto design = [&](char32_t rune) {
            EXPECT_EQ(FT_Load_Char(face, FT_ULong(rune), FT_LOAD_NO_SCALE), 0);
            return double(face->glyph->metrics.horiAdvance) * double(size) / double(face->units_per_EM);
        };
        ASSERT_FALSE(FT_HAS_KERNING(face)) << "the face kerns: the expected pens below leave kerning out";
        const double blank = design(' ');
        for (std::string_view text : {"User Variables", "Export Mode", "Number of Frames", "Real-time", "Flipbook Size"}) {
            const std::string at = "\"" + std::string(text) + "\" at " + std::to_string(size) + " px";
            Draw_List& dl = *r_.draw_list;
            reset_draw_list(dl);
            const float advance = add_text(r_, *f, text, white, {10.3f, 20});
            EXPECT_NEAR(advance, string_width_in_pixels(*f, text) - 0.3f, 1e-3) << at;
            const std::vector<Decoded_Primitive> quads = decode_draw_list(dl);
            ASSERT_EQ(quads.size(), text.size()) << at;
            // Pens from the start, and how far the word's first letter was
            // drawn from its own (whole pixels, the same for the word).
            double pen = 0, word_shift = 0, ink_end = 0;
            for (size_t k = 0; k < text.size(); ++k) {
                const Glyph_Data* g = find_or_create_glyph_from_rune(*f, char32_t(text[k]));
                if (text[k] != ' ') {
                    const double drawn = quads[k].position.x - g->horizontal_bearing - 10;
                    if (k == 0 || text[k - 1] == ' ') {
                        word_shift = drawn - std::round(pen);
                        EXPECT_GE(word_shift, 0) << at << ": a word is never drawn left of its pen";
                        if (k > 0) {
                            EXPECT_GE(quads[k].position.x - ink_end, std::max(1.0, std::floor(blank)))
                                << at << ": the words before and after blank " << k - 1 << " touch";
                        }
                    } else {
                        EXPECT_NEAR(drawn - word_shift, pen, 0.5 + 1e-3) << "'" << text[k] << "' of " << at;
                    }
                    ink_end = quads[k].position.x + quads[k].size.x;
                }
                pen += design(char32_t(text[k]));
            }
        }
    }
}

// A megabyte of text drawn in a clip emits only the glyphs that show there
// (the rest would fill the draw list and blank every panel after it), walks
// only its first piece (4 KiB) once the pen is past the clip's right edge,
// and draws long texts exactly as wide as they measure.
TEST_F(Font_Test, TextEmitsOnlyTheGlyphsInsideItsClip) {
    Font* f = load(qui::Font_Id::Font, 16);
    Draw_List& dl = *r_.draw_list;
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "Smoke and fire ";
    const Clip_Rect clip{100, 0, 200, 40};
    const Color white{255, 255, 255, 255};
    const auto quads_in_clip = [&](float x, float y, std::string_view text) {
        reset_draw_list(dl);
        _internal_add_clip_rect(dl, clip);
        const float advance = add_text(r_, *f, text, white, {x, y});
        pop_clip_rect(dl);
        for (const Decoded_Primitive& p : decode_draw_list(dl)) {
            EXPECT_LT(p.position.x, clip.x + clip.w);
            EXPECT_GT(p.position.x + p.size.x, clip.x);
            EXPECT_LT(p.position.y, clip.y + clip.h);
            EXPECT_GT(p.position.y + p.size.y, clip.y);
        }
        return std::pair{dl.vertex_len / 6, advance};
    };
    const float first_piece = string_width_in_pixels(*f, std::string_view(huge).substr(0, 4096));
    // Starting left of the clip: the letters inside it, about 30 of them.
    auto [quads, advance] = quads_in_clip(10, 20, huge);
    EXPECT_GT(quads, 15);
    EXPECT_LT(quads, 60);
    // The advance counts the first piece, not the megabyte.
    EXPECT_GE(advance, 300 - 10);
    EXPECT_LE(advance, first_piece + 1);
    // Above or below the clip nothing is emitted.
    std::tie(quads, advance) = quads_in_clip(10, 400, huge);
    EXPECT_EQ(quads, 0);
    EXPECT_LE(advance, first_piece + 1);
    // Starting right of the clip: nothing.
    std::tie(quads, advance) = quads_in_clip(400, 20, huge);
    EXPECT_EQ(quads, 0);
    EXPECT_LE(advance, first_piece + 1);
    // A short text is measured whole wherever it is clipped.
    std::tie(quads, advance) = quads_in_clip(10, 20, huge.substr(0, 300));
    EXPECT_NEAR(advance, string_width_in_pixels(*f, huge.substr(0, 300)), 1e-3);
    // Runes that do not advance (a combining accent half a million times)
    // pile up in one place: at most one quad per column of the clip.
    std::string accents;
    for (int i = 0; i < 500000; ++i) accents += "\u0301";
    std::tie(quads, advance) = quads_in_clip(150, 20, "a" + accents);
    EXPECT_LE(quads, int64_t(clip.w) + 64 + 1);
    // Unclipped, a text drawn in several pieces is as wide as it measures
    // in one.
    const std::string long_text = huge.substr(0, 20000);
    reset_draw_list(dl);
    EXPECT_NEAR(add_text(r_, *f, long_text, white, {0, 20}), string_width_in_pixels(*f, long_text), 1.0);
}

}  // namespace font_test
}  // namespace

namespace {
namespace font_test {

// Text drawn by the toolkit goes to its window's depth even when another
// window drew last: after sorting, the text of the lower window comes first.
TEST(Toolkit_Text, TextIsDrawnAtTheCurrentWindowsDepth) {
    auto ctx = qui::create_context();
    Backend_Options o;
    o.backend = "null";
    ASSERT_TRUE(init(ctx->renderer, o));
    const Builtin_Font& face = builtin_font(qui::Font_Id::Font);
    auto bytes = builtin_font_bytes(face);
    ASSERT_TRUE(bytes);
    Font* f = load_font(ctx->renderer, builtin_font_path, face.name, 16, *bytes);
    ASSERT_NE(f, nullptr);
    Draw_List& dl = ctx->draw_list();
    reset_draw_list(dl);
    qui::Window front, back;
    front.z_index = 5;
    back.z_index = 1;
    ctx->window_stack = {&front};
    qui::draw_rect(*ctx, {0, 0, 10, 10}, {255, 0, 0, 255});
    ctx->window_stack = {&back};
    qui::draw_text(*ctx, *f, "Ab", {255, 255, 255, 255}, {0, 20});
    ASSERT_GE(dl.commands.size(), 2u);
    EXPECT_EQ(dl.commands.back().z_index, 1);
    sort_draw_commands(dl);
    // The glyph quads first, the front window's rectangle last.
    EXPECT_EQ(vertex_kind(dl.sorted_vertices().front()), Prim_Kind::Rect_Textured);
    EXPECT_EQ(vertex_kind(dl.sorted_vertices().back()), Prim_Kind::Rect);
    fini(ctx->renderer);
}

}  // namespace font_test
}  // namespace
