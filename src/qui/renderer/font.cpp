/*
 * Turns UTF-8 text into glyph quads and widths. load_font opens a FreeType face and reads its
 * substitution table; text is then converted into the font's temporary glyph list, which renders
 * glyphs not seen before into shared atlas pages, and a pen walks that list to measure or draw.
 * The next conversion with the same font overwrites the list, so it must be used before that.
 * Fonts of several sizes can share a face, so the pixel size is set again before glyphs are loaded
 * or kerned. init_font_library comes first and fini_font_library last.
 */
#include "qui/renderer/font.hpp"

#include "qse/fatal.hpp"
#include "qts/log.hpp"
#include "qts/utf8.hpp"
#include "qui/draw.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_TAGS_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qui_renderer {
namespace {

// Reads GSUB values in the table's byte order; reads past the end give 0, so
// a damaged table yields empty structures instead of stray memory.
struct Table_Reader {
    // A view, not a copy: the table must outlive the reader.
    std::span<const uint8_t> bytes;
    bool big_endian = true;

    uint16_t u16(size_t at) const {
        if (at + 2 > bytes.size()) return 0;
        return big_endian ? uint16_t(bytes[at] << 8 | bytes[at + 1]) : uint16_t(bytes[at + 1] << 8 | bytes[at]);
    }
    uint32_t tag(size_t at) const {
        if (at + 4 > bytes.size()) return 0;
        // Read in stored order whatever big_endian says, to match tag_value, which puts the first
        // character in the top byte.
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    }
    // Nested tables are addressed from their own start, so the rest of the bytes is handed on. An
    // offset past the end gives an empty view, whose reads all yield 0.
    std::span<const uint8_t> from(size_t at) const { return at <= bytes.size() ? bytes.subspan(at) : std::span<const uint8_t>{}; }
    std::vector<uint16_t> u16s(size_t at, size_t count) const {
        std::vector<uint16_t> out(count);
        for (size_t i = 0; i < count; ++i) out[i] = u16(at + 2 * i);
        return out;
    }
};

uint32_t tag_value(std::string_view tag) {
    uint32_t v = 0;
    // A tag shorter than four characters is filled up with blanks, as font tables store it.
    for (size_t i = 0; i < 4; ++i) v = v << 8 | (i < tag.size() ? uint8_t(tag[i]) : uint8_t(' '));
    return v;
}

// 26.6 fixed point: the shift rounds down and the mask gives the remainder, which works for
// negative values too: -96 is -2 + 32/64 = -1.5.
float from_26_6(FT_Pos v) { return float(v >> 6) + float(v & 63) / 64.0f; }

// The size belongs to the face, and load_font shares one face between sizes, so this has to run
// before a font loads glyphs or asks for kerning.
void set_pixel_size(Font& font) { FT_Set_Pixel_Sizes(font.ft_face, 0, FT_UInt(font.character_height)); }

// The face's kerning between two glyphs in fractional pixels, unrounded:
// rounding it per pair would add up along a line as rounded advances did.
Vec2 pair_kerning(Font& font, uint16_t left, uint16_t right) {
    FT_Vector k{};
    // A FreeType error counts as no kerning.
    if (FT_Get_Kerning(font.ft_face, left, right, FT_KERNING_UNFITTED, &k) != 0) return {};
    return {from_26_6(k.x), from_26_6(k.y)};
}

// Takes in blanks, digits and ASCII punctuation as well as letters, and U+2000 to U+218F, where
// typographic quotes and dashes lie.
bool is_latin(char32_t r) { return r <= 0x24F || (r >= 0x2000 && r <= 0x218F); }

// With a line, the piece continues the line's pen and the result is what the piece added; without
// one, the text is measured from 0. The const is cast away because measuring fills the font's
// temporary list and may create glyphs.
double measure_for_toolkit(std::string_view text, const Font* font, Line_Measure* line) {
    if (!font) return 0;
    if (!line) return string_width_in_pixels(const_cast<Font&>(*font), text);
    const double before = line->pen.x;
    return double(measure_line_piece(const_cast<Font&>(*font), *line, text)) - before;
}

// Appends a blank page and returns a pointer that stays good when more pages follow, since the
// list holds owning pointers. Without a backend or context no texture is created: glyphs can still
// be rendered and measured.
Font_Atlas* create_atlas(Font_Library& lib) {
    auto atlas = std::make_unique<Font_Atlas>();
    atlas->library = &lib;
    atlas->pixels.assign(size_t(lib.atlas_width * lib.atlas_height * 4), 0);
    atlas->bitmap = Image{int32_t(lib.atlas_width), int32_t(lib.atlas_height), Channel_Kind::RGBA, atlas->pixels};
    Renderer& r = *lib.renderer;
    if (r.backend && r.ctx) atlas->texture = r.backend->texture_create(r.ctx, atlas->bitmap, Texture_Filter::LINEAR, Texture_Wrap::CLAMP, "");
    lib.atlases.push_back(std::move(atlas));
    return lib.atlases.back().get();
}

// Keeps one half-open row range that spans the changes since the last upload: rows 10-20 and then
// 40-50 give 10-50.
void mark_dirty(Font_Atlas& atlas, int32_t first, int32_t end) {
    if (end <= first) return;
    if (!atlas.dirty) {
        atlas.dirty_first_row = first;
        atlas.dirty_end_row = end;
    } else {
        atlas.dirty_first_row = std::min(atlas.dirty_first_row, first);
        atlas.dirty_end_row = std::max(atlas.dirty_end_row, end);
    }
    atlas.dirty = true;
}

// One-bit, grey and colour bitmaps all end up as white pixels with the coverage in alpha.
void copy_glyph_to_bitmap(Font_Atlas& atlas, const FT_Bitmap& bm, int32_t x0, int32_t y0) {
    if (bm.pixel_mode != FT_PIXEL_MODE_MONO && bm.pixel_mode != FT_PIXEL_MODE_GRAY &&
        bm.pixel_mode != FT_PIXEL_MODE_BGRA) {
        qts::log_warn("Font glyph bitmap in pixel mode {} is not supported; drawn blank", int(bm.pixel_mode));
        return;
    }
    const int32_t page_w = atlas.bitmap.width, page_h = atlas.bitmap.height;
    // A glyph wider than the page (or reaching past its bottom) is clipped to
    // the page: nothing is written beyond the row it belongs to.
    const int32_t cols = std::min<int32_t>(int32_t(bm.width), page_w - x0);
    const int32_t rows = std::min<int32_t>(int32_t(bm.rows), page_h - y0);
    if (cols <= 0 || rows <= 0 || !bm.buffer) return;
    const int32_t pitch = std::abs(bm.pitch);
    for (int32_t r = 0; r < rows; ++r) {
        const uint8_t* src = bm.buffer + size_t(pitch) * size_t(r);
        // Four bytes per pixel: in a page 512 wide, row 2, column 3 starts at byte (2 * 512 + 3) *
        // 4 = 4108.
        uint8_t* dst = atlas.pixels.data() + (size_t(y0 + r) * size_t(page_w) + size_t(x0)) * 4;
        for (int32_t c = 0; c < cols; ++c, dst += 4) {
            uint8_t a = 0;
            // Eight pixels to a byte, highest bit first: column 10 is bit 0x20 of byte 1.
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
                a = (src[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
            else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
                a = src[c];
            else  // colour glyphs: their coverage
                a = src[4 * c + 3];
            dst[0] = dst[1] = dst[2] = 255;
            dst[3] = a;
        }
    }
    mark_dirty(atlas, y0, y0 + rows);
}

// The first record wins when a tag occurs more than once. The result points into font.features, so
// that vector must not be resized while the font's feature pointers are in use.
Font_Feature* first_feature(Font& font, uint32_t tag) {
    for (Font_Feature& f : font.features)
        if (f.tag == tag) return &f;
    return nullptr;
}

// A missing, short or unknown table leaves the font without features, and its glyphs are then
// rendered when text first needs them.
void read_gsub(Font& font) {
    FT_ULong length = 0;
    // Called without a buffer, FreeType reports the table's length; the second call fetches the
    // bytes. The header fields used below end at byte 10.
    if (FT_Load_Sfnt_Table(font.ft_face, TTAG_GSUB, 0, nullptr, &length) != 0 || length < 10) return;
    std::vector<uint8_t> table(length);
    if (FT_Load_Sfnt_Table(font.ft_face, TTAG_GSUB, 0, table.data(), &length) != 0) return;
    // Assembled low byte first, so the value reveals the byte order: stored bytes 00 01 00 00 give
    // 0x100, which means big-endian.
    const uint32_t version = uint32_t(table[0]) | uint32_t(table[1]) << 8 | uint32_t(table[2]) << 16 | uint32_t(table[3]) << 24;
    if (version == 0x00000100)
        font.is_big_endian = true;
    else if (version == 0x00010000)
        font.is_big_endian = false;
    else
        return;
    const Table_Reader t{table, font.is_big_endian};
    const uint16_t feature_list = t.u16(6);
    const uint16_t lookup_list = t.u16(8);
    const uint16_t count = t.u16(feature_list);
    font.features.resize(count);
    for (uint16_t i = 0; i < count; ++i) {
        // After a 2-byte count come 6-byte records: a 4-byte tag and a 2-byte offset from the
        // start of the feature list. Record 2 begins 2 + 12 = 14 bytes in.
        const size_t record = size_t(feature_list) + 2 + 6 * size_t(i);
        font.features[i].tag = t.tag(record);
        const std::span<const uint8_t> data = t.from(size_t(feature_list) + t.u16(record + 4));
        // The copy runs to the end of the table, because the record does not give the feature's
        // length and `table` is gone when this function returns.
        font.features[i].tables_data.assign(data.begin(), data.end());
    }
    const std::span<const uint8_t> lookups = t.from(lookup_list);
    font.feature_small_caps = create_font_feature(font, "smcp", lookups);
    font.feature_ligatures = create_font_feature(font, "liga", lookups);
    font.feature_discretionary_ligatures = create_font_feature(font, "dlig", lookups);
    font.feature_swashes = create_font_feature(font, "swsh", lookups);
    font.feature_lining_numbers = create_font_feature(font, "lnum", lookups);
    font.feature_case_sensitive_forms = create_font_feature(font, "case", lookups);
    font.feature_small_caps_from_caps = create_font_feature(font, "c2sc", lookups);
    font.feature_superscript = create_font_feature(font, "sups", lookups);
    font.feature_subscript = create_font_feature(font, "subs", lookups);
    // Renders printable ASCII ahead of use. This needs the font's library, face and size, which
    // load_font sets before the call.
    for (char32_t r = 32; r <= 126; ++r) find_or_create_glyph_from_rune(font, r);
}

void add_glyph_to_temporaries(Font& font, Glyph_Data* g) {
    font.temp_glyphs.push_back(g);
    font.temp_glyphs_width_in_pixels += g->horizontal_advance;
}

}  // namespace

Font_Library* font_library(Renderer& r) { return static_cast<Font_Library*>(r.font_library); }

// If FreeType cannot start, the renderer is left as it was. On success it holds the library as a
// raw pointer that fini_font_library deletes, and the toolkit measures text through
// measure_for_toolkit.
bool init_font_library(Renderer& r, int64_t atlas_width, int64_t atlas_height) {
    auto lib = std::make_unique<Font_Library>();
    lib->renderer = &r;
    lib->atlas_width = atlas_width;
    lib->atlas_height = atlas_height;
    if (FT_Init_FreeType(&lib->ft_library) != 0) return false;
    lib->loaded_font_faces.reserve(32);
    lib->atlases.reserve(4);
    lib->fonts.reserve(16);
    lib->initialized = true;
    r.font_library = lib.release();
    qui::string_width_proc = measure_for_toolkit;
    return true;
}

void fini_font_library(Renderer& r) {
    Font_Library* lib = font_library(r);
    if (!lib) return;
    // Faces are closed once per map entry and not per font, because fonts share them, and before
    // the FreeType library that they belong to.
    for (auto& [key, face] : lib->loaded_font_faces) FT_Done_Face(face);
    lib->loaded_font_faces.clear();
    lib->fonts.clear();
    // Destroying page textures needs the backend and its context, so both must still be up when
    // this runs.
    for (auto& atlas : lib->atlases)
        if (atlas->texture && r.backend && r.ctx) r.backend->texture_destroy(r.ctx, atlas->texture);
    lib->atlases.clear();
    if (lib->ft_library) FT_Done_FreeType(lib->ft_library);
    delete lib;
    // A later call finds the null pointer and returns at once.
    r.font_library = nullptr;
}

// Sizes up to 32 stay as they are, with 1 as the least. Larger ones go to the nearest multiple of
// 4, at most 512, so that close sizes share a font: 33 becomes 32, 34 becomes 36 and 37 becomes
// 36.
int64_t quantize_font_size(int64_t size) {
    if (size <= 32) return std::max<int64_t>(size, 1);
    return std::min<int64_t>((size + 2) / 4 * 4, 512);
}

// Returns a font owned by the library, or null when there is no library or the face cannot be
// opened. Bytes passed in file_memory must stay valid until fini_font_library, because FreeType
// reads from them without copying.
Font* load_font(Renderer& r, std::string_view path, std::string_view name, int64_t size,
                std::span<const uint8_t> file_memory) {
    Font_Library* lib = font_library(r);
    if (!lib || !lib->initialized) return nullptr;
    // Has to come before the search, so that sizes which round alike, such as 32 and 33, find the
    // same font.
    size = quantize_font_size(size);
    for (const auto& f : lib->fonts)
        if (int64_t(f->character_height) == size && f->name == name) return f.get();

    auto font = std::make_unique<Font>();
    font->library = lib;
    font->path = path;
    font->name = name;
    font->file_memory = file_memory;
    font->character_height = float(size);
    font->glyph_lookup_by_rune.reserve(256);
    font->glyph_lookup_by_id.reserve(256);

    // The key has no size in it, so one file opened at several sizes yields several fonts on a
    // single face.
    const std::string key = fmt::format("{}/{}", path, name);
    auto it = lib->loaded_font_faces.find(key);
    if (it != lib->loaded_font_faces.end()) {
        font->ft_face = it->second;
    } else {
        FT_Face face = nullptr;
        const FT_Error err = !file_memory.empty()
                                 ? FT_New_Memory_Face(lib->ft_library, file_memory.data(), FT_Long(file_memory.size()), 0, &face)
                                 : FT_New_Face(lib->ft_library, key.c_str(), 0, &face);
        if (err != 0) {
            qts::log_error("Cannot open the font '{}' (FreeType error {})", key, int(err));
            return nullptr;
        }
        lib->loaded_font_faces.emplace(key, face);
        font->ft_face = face;
    }
    font->default_line_spacing = float(int16_t(font->ft_face->height) >> 6);
    FT_Select_Charmap(font->ft_face, FT_ENCODING_UNICODE);
    read_gsub(*font);
    lib->fonts.push_back(std::move(font));
    return lib->fonts.back().get();
}

// Format 1 lists glyph ids, format 2 gives ranges of them in 6-byte records. Null stands for an
// unknown format or an empty list, and substitutes nothing.
std::unique_ptr<Font_Coverage_Table> read_coverage_table(std::span<const uint8_t> bytes, bool big_endian) {
    const Table_Reader t{bytes, big_endian};
    const uint16_t format = t.u16(0);
    if (format == 1) {
        const uint16_t count = t.u16(2);
        if (count == 0) return nullptr;
        return std::make_unique<Font_Coverage_Table>(Font_Coverage_Format1{t.u16s(4, count)});
    }
    if (format == 2) {
        Font_Coverage_Format2 f2;
        const uint16_t count = t.u16(2);
        f2.range_records.resize(count);
        for (uint16_t i = 0; i < count; ++i)
            f2.range_records[i] = {t.u16(4 + 6 * size_t(i)), t.u16(6 + 6 * size_t(i)), t.u16(8 + 6 * size_t(i))};
        return std::make_unique<Font_Coverage_Table>(std::move(f2));
    }
    return nullptr;
}

// Maps a glyph to its place in the subtable's parallel arrays, or to -1 when it is not covered. A
// range from 10 to 14 that starts at index 3 puts glyph 12 at index 5.
int64_t coverage_index(const Font_Coverage_Table& table, uint16_t glyph_id) {
    if (const auto* f1 = std::get_if<Font_Coverage_Format1>(&table)) {
        auto it = std::find(f1->glyphs.begin(), f1->glyphs.end(), glyph_id);
        return it == f1->glyphs.end() ? -1 : int64_t(it - f1->glyphs.begin());
    }
    for (const Font_Range& r : std::get<Font_Coverage_Format2>(table).range_records)
        if (r.start <= glyph_id && glyph_id <= r.end) return int64_t(glyph_id) - r.start + r.start_coverage_index;
    return -1;
}

namespace {

// The glyph with coverage index `k`; 0 when none has it.
uint16_t covered_glyph(const Font_Coverage_Table& table, size_t k) {
    // Undoes coverage_index: with the range 10 to 14 starting at index 3, k = 5 gives glyph 12
    // again.
    if (const auto* f1 = std::get_if<Font_Coverage_Format1>(&table)) return k < f1->glyphs.size() ? f1->glyphs[k] : 0;
    const int64_t index = int64_t(k);
    for (const Font_Range& r : std::get<Font_Coverage_Format2>(table).range_records)
        if (r.start <= r.end && index >= r.start_coverage_index && index - r.start_coverage_index <= r.end - r.start)
            return uint16_t(r.start + (index - r.start_coverage_index));
    return 0;
}

// A subtable form this reader does not know substitutes nothing; the font
// is still used.
void skip_subtable(Font_Lookup_Subtable& sub, std::string_view tag, uint16_t lookup_type, uint16_t format) {
    // Without its coverage table the subtable is passed over by apply_ligatures.
    sub.coverage_table.reset();
    sub.variant = std::monostate{};
    qts::log_warn("Font feature '{}': lookup type {} subtable format {} is not supported; skipped", tag, lookup_type,
                  format);
}

}  // namespace

// Decodes a feature on the first request and returns it, or null when the font lacks it. Tables
// store offsets from their own start, so each step down, from lookup to subtable to ligature set,
// gets a reader of its own.
Font_Feature* create_font_feature(Font& font, std::string_view tag, std::span<const uint8_t> lookup_list) {
    Font_Feature* feature = first_feature(font, tag_value(tag));
    if (!feature) return nullptr;
    if (feature->expanded) return feature;
    feature->expanded = true;
    const bool be = font.is_big_endian;
    const Table_Reader ft{feature->tables_data, be};
    const uint16_t lookup_count = ft.u16(2);
    feature->lookup_lists = ft.u16s(4, lookup_count);
    feature->lookup_tables.resize(lookup_count);
    // Leaves before lookup_lists[0] is read below, which needs at least one entry.
    if (lookup_count == 0) return feature;

    const Table_Reader ll{lookup_list, be};
    const Table_Reader lookup{ll.from(ll.u16(2 + 2 * size_t(feature->lookup_lists[0]))), be};
    Font_Lookup_Table& table = feature->lookup_tables[0];
    table.lookup_type = lookup.u16(0);
    table.lookup_flags = lookup.u16(2);
    const uint16_t subtable_count = lookup.u16(4);
    table.subtables.resize(subtable_count);
    for (uint16_t s = 0; s < subtable_count; ++s) {
        const Table_Reader st{lookup.from(lookup.u16(6 + 2 * size_t(s))), be};
        Font_Lookup_Subtable& sub = table.subtables[s];
        const uint16_t format = st.u16(0);
        switch (table.lookup_type) {
        case 1:
            // Single substitution: format 1 holds one number to add to the covered ids, format 2 a
            // substitute for each coverage index.
            sub.coverage_table = read_coverage_table(st.from(st.u16(2)), be);
            if (format == 1)
                sub.variant = Font_Single_Subst_Format_1{st.u16(4)};
            else if (format == 2)
                sub.variant = Font_Single_Subst_Format_2{st.u16s(6, st.u16(4))};
            else
                skip_subtable(sub, tag, table.lookup_type, format);
            break;
        case 2: {
            sub.coverage_table = read_coverage_table(st.from(st.u16(2)), be);
            Font_Sequence_Table seq;
            seq.entries.resize(st.u16(4));
            // Entry e is the glyph sequence that replaces the glyph with coverage index e.
            for (size_t e = 0; e < seq.entries.size(); ++e) {
                const Table_Reader entry{st.from(st.u16(6 + 2 * e)), be};
                seq.entries[e].glyphs = entry.u16s(2, entry.u16(0));
            }
            sub.variant = std::move(seq);
            break;
        }
        case 4: {
            if (format != 1) {
                skip_subtable(sub, tag, table.lookup_type, format);
                break;
            }
            sub.coverage_table = read_coverage_table(st.from(st.u16(2)), be);
            Font_Sequence_Ligature_Sets ls;
            ls.sets.resize(st.u16(4));
            for (size_t k = 0; k < ls.sets.size(); ++k) {
                Font_Ligature_Set& set = ls.sets[k];
                // The set does not store its first glyph; its position k is the coverage index,
                // from which the glyph is recovered.
                set.glyph_id = sub.coverage_table ? covered_glyph(*sub.coverage_table, k) : 0;
                const Table_Reader lset{st.from(st.u16(6 + 2 * k)), be};
                set.ligatures.resize(lset.u16(0));
                for (size_t m = 0; m < set.ligatures.size(); ++m) {
                    const Table_Reader lig{lset.from(lset.u16(2 + 2 * m)), be};
                    set.ligatures[m].glyph_id_to_substitute = lig.u16(0);
                    const uint16_t components = lig.u16(2);
                    // The stored count includes the first glyph, which the coverage stands for, so
                    // a three-part ligature lists two ids. Without the test a count of 0 would
                    // turn into a huge size.
                    set.ligatures[m].components = lig.u16s(4, components > 0 ? components - 1 : 0);
                }
            }
            sub.variant = std::move(ls);
            break;
        }
        default:
            break;
        }
    }
    return feature;
}

// Returns a row with room for the glyph, opening one if needed, or null when the page is full.
// Nothing is reserved: the caller has to move line->x past the glyph.
Font_Line* find_line_in_atlas(Font_Atlas& atlas, int32_t width, int32_t height) {
    const int32_t W = atlas.bitmap.width, H = atlas.bitmap.height;
    for (auto& line : atlas.lines)
        if (line->height >= height && W - line->x >= width) return line.get();
    const int32_t remaining = H - atlas.line_cursor_y;
    if (remaining < height) return nullptr;
    auto line = std::make_unique<Font_Line>();
    line->atlas = &atlas;
    line->x = 0;
    line->y = atlas.line_cursor_y;
    // A tenth of spare height lets slightly taller glyphs join the row later: a glyph 20 high
    // opens a row of 22. Near the bottom the row takes what is left.
    line->height = std::min(height * 11 / 10, remaining);
    // One empty pixel row keeps glyphs of neighbouring rows apart when the page is sampled with
    // linear filtering.
    atlas.line_cursor_y = int16_t(atlas.line_cursor_y + line->height + 1);
    atlas.lines.push_back(std::move(line));
    return atlas.lines.back().get();
}

// Looks in the cache, then in the font's own face, then in the fallback fonts whose ranges hold
// the rune, in their order. When none has it, glyph 0 of this font stands in, which
// convert_to_temp_glyphs records as a failed conversion.
Glyph_Data* find_or_create_glyph_from_rune(Font& font, char32_t rune) {
    if (rune > 0) {
        auto it = font.glyph_lookup_by_rune.find(rune);
        if (it != font.glyph_lookup_by_rune.end()) return it->second;
    }
    set_pixel_size(font);
    uint16_t index = rune > 0 ? uint16_t(FT_Get_Char_Index(font.ft_face, rune)) : 0;
    if (index == 0) {
        for (const Font_Fallback_Ranges& fb : font.fallback_ranges) {
            if (fb.font == &font || !fb.font) continue;
            for (const auto& [first, last] : fb.ranges) {
                if (rune < first || rune > last) continue;
                set_pixel_size(*fb.font);
                const uint16_t i = uint16_t(FT_Get_Char_Index(fb.font->ft_face, rune));
                // The glyph is created and owned by the fallback font, so it is rendered at that
                // font's size.
                if (i != 0) return find_or_create_glyph_from_index(*fb.font, i, rune);
            }
        }
        // A fallback font may use the same face at another size, so this font's size is put back.
        set_pixel_size(font);
    }
    return find_or_create_glyph_from_index(font, index, rune);
}

// Renders a glyph into an atlas page the first time its id is asked for and returns the cached one
// after that. A glyph that fails to load is cached as well, with an empty bitmap, so it is not
// tried again.
Glyph_Data* find_or_create_glyph_from_index(Font& font, uint16_t index, char32_t rune) {
    auto it = font.glyph_lookup_by_id.find(index);
    if (it != font.glyph_lookup_by_id.end()) return it->second;
    FT_Face face = font.ft_face;
    // Ligature glyphs arrive without a rune, so the face's charmap is searched for one that maps
    // to this id. If there is none the rune stays 0, a key that find_or_create_glyph_from_rune
    // does not look up.
    if (rune == 0) {
        FT_UInt gi = 0;
        for (FT_ULong c = FT_Get_First_Char(face, &gi); gi != 0; c = FT_Get_Next_Char(face, c, &gi)) {
            if (gi == index) {
                rune = char32_t(c);
                break;
            }
        }
    }
    auto glyph = std::make_unique<Glyph_Data>();
    glyph->ch = rune;
    glyph->glyph_id = index;
    set_pixel_size(font);
    // Hinted only vertically: stems and the baseline snap to pixel rows while
    // the shapes keep the widths they were designed with. The advance is the
    // unhinted one in fractional pixels: hinted advances are whole pixels,
    // which at small sizes add or lose up to half a pixel per letter (a blank
    // of 1.25 px became 1, a letter of 2.6 px became 4), so words ran
    // together and opened up inside. The bitmap's own offset and size place
    // it, so the quad shows exactly the pixels rendered.
    FT_Bitmap bitmap{};
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER | FT_LOAD_COLOR) == 0) {
        // 16.16 fixed point: 170394 / 65536 is about 2.6 pixels.
        glyph->horizontal_advance = float(face->glyph->linearHoriAdvance) / 65536.0f;
        glyph->horizontal_bearing = float(face->glyph->bitmap_left);
        glyph->horizontal_ascent = float(face->glyph->bitmap_top);
        // Copies the description, not the pixels: the buffer belongs to FreeType's glyph slot and
        // lasts until the next glyph load, so it must be copied into the page before that.
        bitmap = face->glyph->bitmap;
    }
    Font_Library& lib = *font.library;
    Font_Line* line = nullptr;
    // A glyph larger than a page (damaged metrics, huge sizes) is clipped to
    // it, so a fresh page always has room.
    const int32_t want_w = std::min<int32_t>(int32_t(bitmap.width), int32_t(lib.atlas_width));
    const int32_t want_h = std::min<int32_t>(int32_t(bitmap.rows), int32_t(lib.atlas_height));
    glyph->width = float(want_w);
    glyph->height = float(want_h);
    // Pages are shared by all fonts of the library and tried from the oldest on, so a new one is
    // created when none of them has room.
    for (auto& page : lib.atlases)
        if ((line = find_line_in_atlas(*page, want_w, want_h))) break;
    if (!line) line = find_line_in_atlas(*create_atlas(lib), want_w, want_h);
    if (!line)
        qse::fatal("nil font_line!!!! {} {} {} {}", face->family_name ? face->family_name : "",
                   face->style_name ? face->style_name : "", bitmap.width, bitmap.rows);
    Font_Atlas& atlas = *line->atlas;
    glyph->atlas = &atlas;
    glyph->x0 = line->x;
    glyph->y0 = line->y;
    const float pw = float(atlas.bitmap.width), ph = float(atlas.bitmap.height);
    // Texture coordinates are fractions of the page: x0 128 and width 16 in a page 512 wide give
    // 0.25 to 0.28125.
    glyph->uv0 = {glyph->x0 / pw, glyph->y0 / ph};
    glyph->uv1 = {(glyph->x0 + glyph->width) / pw, (glyph->y0 + glyph->height) / ph};
    copy_glyph_to_bitmap(atlas, bitmap, line->x, line->y);
    // One empty column keeps neighbours apart under linear filtering. The cap at the page width
    // matters for a glyph wider than the page, whose full width would carry x past the edge.
    line->x = int16_t(std::min<int64_t>(int64_t(line->x) + bitmap.width + 1, atlas.bitmap.width));
    atlas.dirty = true;

    Glyph_Data* g = glyph.get();
    font.glyph_lookup_by_rune[rune] = g;
    font.glyph_lookup_by_id[index] = g;
    // font.glyphs owns the glyph. The maps and temporary lists hold plain pointers, which survive
    // growth of the vector because it stores owning pointers.
    font.glyphs.push_back(std::move(glyph));
    return g;
}

// Replaces glyphs in place from left to right, taking at each position the first ligature that
// matches in table order. For f, f, i and a ligature on f with components f, i, position 0 gets
// the joined glyph and the two after it are erased, leaving one.
void apply_ligatures(Font& latin, std::vector<Glyph_Data*>& run) {
    const Font_Feature* liga = latin.feature_ligatures;
    if (!liga) return;
    for (size_t p = 0; p + 1 < run.size(); ++p) {
        bool done = false;
        for (const Font_Lookup_Table& table : liga->lookup_tables) {
            for (const Font_Lookup_Subtable& sub : table.subtables) {
                if (!sub.coverage_table) continue;
                const auto* sets = std::get_if<Font_Sequence_Ligature_Sets>(&sub.variant);
                if (!sets) continue;
                const int64_t ci = coverage_index(*sub.coverage_table, run[p]->glyph_id);
                if (ci < 0 || size_t(ci) >= sets->sets.size()) continue;
                for (const Font_Ligature_Table& lig : sets->sets[size_t(ci)].ligatures) {
                    const size_t n = lig.components.size();
                    // Too few glyphs follow for this ligature; the test also keeps the comparison
                    // below inside the run.
                    if (run.size() - p - 1 < n) continue;
                    bool match = true;
                    for (size_t k = 0; k < n && match; ++k) match = run[p + 1 + k]->glyph_id == lig.components[k];
                    if (!match) continue;
                    Glyph_Data* g = find_or_create_glyph_from_index(latin, lig.glyph_id_to_substitute, 0);
                    g->ch = run[p]->ch;
                    run[p] = g;
                    run.erase(run.begin() + ptrdiff_t(p + 1), run.begin() + ptrdiff_t(p + 1 + n));
                    // The flag leads out of all three inner loops, so a position is replaced once
                    // and the search goes on at the next one.
                    done = true;
                    break;
                }
                if (done) break;
            }
            if (done) break;
        }
    }
}

// Moves the pending Latin run to the end of the main font's list. Ligatures are applied here
// because the run is now complete, and a match may need any glyph up to its end.
void flush_latin_font(Font& font) {
    if (!font.latin_font) return;
    Font& latin = *font.latin_font;
    if (latin.temp_glyphs.empty()) return;
    apply_ligatures(latin, latin.temp_glyphs);
    font.temp_glyphs.insert(font.temp_glyphs.end(), latin.temp_glyphs.begin(), latin.temp_glyphs.end());
    latin.temp_glyphs.clear();
    latin.temp_glyphs_width_in_pixels = 0;
}

// Fills font.temp_glyphs with the glyphs of the text. With use_other_font_for_latin_always, Latin
// stretches gather in the Latin font's own list and are merged back in text order; without it, the
// Latin font takes over when the whole text is Latin.
void convert_to_temp_glyphs(Font& font, std::string_view text) {
    font.glyph_conversion_failed = false;
    font.temp_glyphs.clear();
    font.temp_glyphs.reserve(text.size());
    if (font.latin_font) {
        font.latin_font->temp_glyphs.clear();
        font.latin_font->temp_glyphs.reserve(text.size());
    }
    if (text.empty()) return;
    font.temp_glyphs_width_in_pixels = 0;
    bool all_latin = true;
    size_t i = 0;
    while (i < text.size()) {
        const char32_t r = qts::decode_utf8(text, i);
        if (r == 0) continue;
        if (is_latin(r) && font.use_other_font_for_latin_always && font.latin_font) {
            Font& latin = *font.latin_font;
            bool own = false;
            // A letter, digit or quote opens a Latin run. Blanks and other punctuation stay in the
            // main font while no run is open.
            const bool word_start = (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') ||
                                    r == '\'' || r == '"';
            if (latin.temp_glyphs.empty() && !word_start) {
                own = true;
            } else if (!latin.temp_glyphs.empty() && r == ' ') {
                // `i` is already past the blank, so a copy looks one rune ahead without consuming
                // it. In "ab cd" the blank stays in the run; after "ab", with a non-Latin rune or
                // the end of the text next, it closes the run and is set in the main font.
                size_t j = i;
                const bool next_latin = j < text.size() && is_latin(qts::decode_utf8(text, j));
                if (!next_latin) {
                    flush_latin_font(font);
                    own = true;
                }
            }
            if (!own) {
                Glyph_Data* g = find_or_create_glyph_from_rune(latin, r);
                add_glyph_to_temporaries(latin, g);
                if (g->glyph_id == 0) latin.glyph_conversion_failed = true;
                continue;
            }
        } else if (font.latin_font) {
            // The open run goes out before this rune's glyph is appended, or the glyphs would
            // leave the order of the text.
            flush_latin_font(font);
        }
        Glyph_Data* g = find_or_create_glyph_from_rune(font, r);
        if (g) {
            add_glyph_to_temporaries(font, g);
            if (g->glyph_id == 0) font.glyph_conversion_failed = true;
            if (!is_latin(r)) all_latin = false;
        }
    }
    if (!font.latin_font) return;
    // This can be known at the end of the text at the earliest, so the glyphs of the first pass
    // are thrown away and the Latin font converts the whole text again. Text with one non-Latin
    // rune stays in the main font.
    if (all_latin && !font.use_other_font_for_latin_always) {
        Font& latin = *font.latin_font;
        convert_to_temp_glyphs(latin, text);
        font.temp_glyphs.clear();
        // The Latin font's own conversion is the run to flush.
        flush_latin_font(font);
        return;
    }
    flush_latin_font(font);
}

// Returns the whole-pixel x at which to draw the glyph and moves the pen on. The pen keeps its
// fraction, so rounding does not add up along a line. Advances of glyphs without ink gather in
// `blanks` until the next inked glyph.
float Line_Pen::place(const Glyph_Data& g) {
    float at = std::round(x);
    const bool ink = g.width > 0 && g.height > 0;
    if (ink && blanks > 0 && ink_end > -INFINITY) {
        // Keeps at least 2 pixels, or the rounded blank if that is more, between the ink on both
        // sides of a blank. With ink_end 20, a blank of 1.25, x 21.4 and no bearing, `at` is 21
        // but 22 is needed, so pen and glyph both move by 1.
        const float short_by = ink_end + std::max(2.0f, std::round(blanks)) - (at + g.horizontal_bearing);
        if (short_by > 0) {
            x += short_by;
            at += short_by;
        }
    }
    if (ink) {
        ink_end = at + g.horizontal_bearing + g.width;
        blanks = 0;
    } else {
        blanks += g.horizontal_advance;
    }
    x += g.horizontal_advance;
    return at;
}

namespace {

// Calls `at(k, x)` with the pen position after each glyph of the last
// conversion, walked as `add_text` walks it.
template <class F>
void walk_positions(Font& font, F at) {
    set_pixel_size(font);
    const bool kerning = FT_HAS_KERNING(font.ft_face);
    Line_Pen pen;
    for (size_t i = 0; i < font.temp_glyphs.size(); ++i) {
        // Added before the glyph is placed, because kerning moves the second glyph of a pair.
        if (i > 0 && kerning)
            pen.x += pair_kerning(font, font.temp_glyphs[i - 1]->glyph_id, font.temp_glyphs[i]->glyph_id).x;
        pen.place(*font.temp_glyphs[i]);
        at(i, pen.x);
    }
}

}  // namespace

float string_width_in_pixels(Font& font, std::string_view text) {
    Line_Measure m;
    return measure_line_piece(font, m, text);
}

// Returns the pen position of the line so far, not the width of this piece. `m` carries the pen
// and the last glyph on, so a line measured in pieces is kerned across the joins. A piece without
// glyphs changes nothing.
float measure_line_piece(Font& font, Line_Measure& m, std::string_view text) {
    convert_to_temp_glyphs(font, text);
    if (font.temp_glyphs.empty()) return m.pen.x;
    set_pixel_size(font);
    const bool kerning = FT_HAS_KERNING(font.ft_face);
    for (const Glyph_Data* g : font.temp_glyphs) {
        if (m.last_glyph >= 0 && kerning) m.pen.x += pair_kerning(font, uint16_t(m.last_glyph), g->glyph_id).x;
        m.pen.place(*g);
        m.last_glyph = g->glyph_id;
    }
    return m.pen.x;
}

size_t string_byte_index_at_offset(Font& font, std::string_view text, float x) {
    convert_to_temp_glyphs(font, text);
    size_t best = 0;
    // Starts with the distance to the left edge. The strict comparison below keeps the earlier
    // boundary on a tie: with glyph ends at 10 and 20, x = 5 leaves `best` at 0 and x = 6 makes it
    // 1.
    float best_distance = std::fabs(x);
    walk_positions(font, [&](size_t k, float pos) {
        const float d = std::fabs(pos - x);
        if (d < best_distance) {
            best_distance = d;
            best = k + 1;
        }
    });
    size_t byte = 0;
    for (size_t k = 0; k < best && byte < text.size(); ++k) qts::decode_utf8(text, byte);
    return std::min(byte, text.size());
}

// Brings the texture up to date with the glyphs rendered since the last upload. A backend without
// texture_update_rows gets the whole page, the others the first changed row and the number of
// rows.
void upload_atlas(Font_Atlas& atlas) {
    if (!atlas.dirty) return;
    Renderer& r = *atlas.library->renderer;
    if (atlas.texture && r.backend && r.ctx) {
        if (r.backend->texture_update_rows) {
            r.backend->texture_update_rows(r.ctx, atlas.texture, atlas.bitmap, atlas.dirty_first_row,
                                           atlas.dirty_end_row - atlas.dirty_first_row);
        } else {
            r.backend->texture_update(r.ctx, atlas.texture, atlas.bitmap);
        }
    }
    atlas.dirty = false;
    atlas.dirty_first_row = atlas.dirty_end_row = 0;
}

namespace {

// Texts longer than this are converted and walked a piece at a time, so
// that drawing stops where the visible area ends instead of converting all
// of a megabyte first.
constexpr size_t text_piece_bytes = 4096;

bool is_continuation_byte(char c) { return (uint8_t(c) & 0xC0) == 0x80; }

// The end of the piece of `text` starting at `from`: all of it when short,
// else just after a blank in the second half of a piece (kerning and
// ligatures never span a blank), else at a rune start.
size_t piece_end(std::string_view text, size_t from) {
    if (text.size() - from <= text_piece_bytes) return text.size();
    const size_t end = from + text_piece_bytes;
    const size_t blank = text.rfind(' ', end - 1);
    // Holding out for the second half keeps pieces from getting very short: from 0, a blank counts
    // from byte 2048 on.
    if (blank != std::string_view::npos && blank >= from + text_piece_bytes / 2) return blank + 1;
    size_t at = end;
    // A UTF-8 rune has at most three continuation bytes, so three steps back reach its start: a
    // three-byte rune at 4094 moves the cut from 4096 to 4094. Staying above `from` makes each
    // piece at least one byte long, which the loop in add_text needs to advance.
    for (int i = 0; i < 3 && at > from + 1 && is_continuation_byte(text[at]); ++i) --at;
    return at;
}

// The part of the window a text can show in: the current clip rectangle,
// or everything when primitives are not clipped.
struct Visible_Area {
    float x0 = -INFINITY, y0 = -INFINITY, x1 = INFINITY, y1 = INFINITY;
    bool bounded = false;
    // Merely touching an edge does not count. An empty quad strictly inside the area passes, which
    // lets blanks through.
    bool shows(Vec2 p, float w, float h) const { return p.x < x1 && p.x + w > x0 && p.y < y1 && p.y + h > y0; }
};

Visible_Area visible_area(const Draw_List& dl) {
    const std::optional<Clip_Rect> c = current_clip_rect(dl);
    if (!c) return {};
    return {c->x, c->y, c->x + c->w, c->y + c->h, true};
}

}  // namespace

// Draws one line of text whose baseline starts at `position` and returns how far the pen got from
// there. The clip is read from the draw list, so it must be pushed before the call. When a text of
// several pieces leaves the visible area, the walk ends early and the result covers just the
// pieces walked.
float add_text(Renderer& r, Font& font, std::string_view text, Color color, Vec2 position) {
    // Fully transparent text emits no quads but still gets its width, which callers may need for
    // layout.
    if (color.a == 0) return string_width_in_pixels(font, text);
    if (text.empty()) return 0;
    Draw_List& dl = *r.draw_list;
    const Visible_Area area = visible_area(dl);
    // Past this pen position nothing more can show (a glyph's bearing and
    // kerning reach back less than a character height); glyphs stacked in
    // one place (zero advances) are cut off after one per visible column.
    const float pen_end = area.x1 + std::max(font.character_height, 1.0f);
    // The upper limit keeps the conversion to an integer valid when the area is infinite or huge.
    // A clip 200 wide allows 200 + 64 = 264 glyphs.
    const float columns = area.x1 - area.x0 > 0 ? std::min(area.x1 - area.x0, 1.0e6f) : 0.0f;
    const int64_t most_glyphs = area.bounded ? int64_t(columns) + 64 : INT64_MAX;
    int64_t drawn = 0;
    Line_Pen pen{std::round(position.x)};
    float pen_y = std::round(position.y);
    Texture* last_texture = nullptr;
    Texture_Id id = 0;
    int32_t previous_glyph = -1;  // the last glyph of the previous piece, for kerning across pieces
    for (size_t from = 0; from < text.size();) {
        // The walk stops between pieces once nothing more can show: a text
        // of one piece is measured whole, as it always was.
        if (from > 0 && (pen.x > pen_end || drawn >= most_glyphs)) break;
        const size_t to = piece_end(text, from);
        convert_to_temp_glyphs(font, text.substr(from, to - from));
        from = to;
        set_pixel_size(font);
        const bool kerning = FT_HAS_KERNING(font.ft_face);
        const auto kern = [&](uint16_t left, uint16_t right) {
            const Vec2 k = pair_kerning(font, left, right);
            // Both parts stay added to the pen. pen_y keeps its fraction and is rounded where a
            // glyph is placed, so small vertical kerning does not get lost.
            pen.x += k.x;
            pen_y += k.y;
        };
        const auto& glyphs = font.temp_glyphs;
        if (previous_glyph >= 0 && !glyphs.empty() && kerning) kern(uint16_t(previous_glyph), glyphs[0]->glyph_id);
        for (size_t i = 0; i < glyphs.size(); ++i) {
            const Glyph_Data& g = *glyphs[i];
            // A glyph that cannot be drawn still moves the pen.
            const Vec2 origin{pen.place(g) + g.horizontal_bearing, std::round(pen_y) - g.horizontal_ascent};
            // Comes after `origin` is fixed, so it moves the next glyph and not this one.
            if (i + 1 < glyphs.size() && kerning) kern(g.glyph_id, glyphs[i + 1]->glyph_id);
            if (!g.atlas || !g.atlas->texture) continue;
            Font_Atlas& atlas = *g.atlas;
            if (atlas.bitmap.width < 2 || atlas.bitmap.height < 2) continue;
            // Glyphs outside the visible area and glyphs past the cap emit
            // nothing. Blanks still emit their empty quad: readers of the
            // draw list tell words apart by them.
            if (!area.shows(origin, g.width, g.height) || drawn >= most_glyphs) continue;
            // The conversion has already rendered the whole piece into its pages, so the first
            // visible glyph of a page sends all new rows; later calls return at once until another
            // glyph is rendered.
            upload_atlas(atlas);
            // The id is asked for again when the page changes, not for each glyph. A different id
            // makes add_glyph_rect start a new draw command.
            if (atlas.texture != last_texture) {
                id = 0;
                r.backend->texture_reference(r.ctx, atlas.texture, &id);
                last_texture = atlas.texture;
            }
            add_glyph_rect(dl, id, color, origin, {g.width, g.height}, {g.uv0[0], g.uv0[1]}, {g.uv1[0], g.uv1[1]});
            ++drawn;
        }
        // A piece that yields no glyphs breaks the chain, so the next piece starts without
        // kerning.
        previous_glyph = glyphs.empty() ? -1 : int32_t(glyphs.back()->glyph_id);
    }
    return pen.x - position.x;
}

}  // namespace qui_renderer
