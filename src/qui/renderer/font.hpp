#pragma once
// Fonts of the UI renderer: one font library per renderer holding the
// FreeType library, the opened faces (one per face key "path/name", shared
// by every size), every loaded font (one per file name and pixel size) and
// the glyph atlas pages all fonts share. Glyphs are rasterised once per font
// into white RGBA with coverage in alpha and tinted when drawn.
//
// A font's GSUB table is cut into one raw record per feature; nine features
// are expanded into lookup structures, and standard ligatures are applied to
// runs of a font's Latin font.

#include "qui/renderer/backend.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

typedef struct FT_LibraryRec_* FT_Library;
typedef struct FT_FaceRec_* FT_Face;

namespace qui_renderer {

struct Font_Library;
struct Font_Atlas;

struct Glyph_Data {
    char32_t ch = 0;  // rune the glyph was made for; 0 when reached by index only
    uint16_t glyph_id = 0;
    float x0 = 0, y0 = 0;
    float width = 0, height = 0;
    std::array<float, 2> uv0{}, uv1{};
    float horizontal_bearing = 0;
    float horizontal_advance = 0;
    float horizontal_ascent = 0;
    Font_Atlas* atlas = nullptr;
};

// One shelf of an atlas page.
struct Font_Line {
    Font_Atlas* atlas = nullptr;
    int16_t x = 0;  // next free column
    int16_t y = 0;  // top row
    int32_t height = 0;
};

// One atlas page: RGBA pixels, a backend texture, shelf lines. Only the rows
// changed since the last upload are sent to the texture.
struct Font_Atlas {
    Font_Library* library = nullptr;
    Texture* texture = nullptr;
    std::vector<uint8_t> pixels;
    Image bitmap;  // over `pixels`
    int16_t line_cursor_y = 0;
    std::vector<std::unique_ptr<Font_Line>> lines;
    bool dirty = false;
    int32_t dirty_first_row = 0, dirty_end_row = 0;  // rows [first, end) changed
};

// --- GSUB structures -------------------------------------------------------------

struct Font_Single_Subst_Format_1 {
    uint16_t delta_glyph_id = 0;
};
struct Font_Single_Subst_Format_2 {
    std::vector<uint16_t> glyphs;
};
struct Font_Sequence_Table_Entry {
    std::vector<uint16_t> glyphs;
};
struct Font_Sequence_Table {
    std::vector<Font_Sequence_Table_Entry> entries;
};
struct Font_Ligature_Table {
    uint16_t glyph_id_to_substitute = 0;
    std::vector<uint16_t> components;  // after the first, in order
};
struct Font_Ligature_Set {
    uint16_t glyph_id = 0;
    std::vector<Font_Ligature_Table> ligatures;
};
struct Font_Sequence_Ligature_Sets {
    std::vector<Font_Ligature_Set> sets;
};
struct Font_Coverage_Format1 {
    std::vector<uint16_t> glyphs;
};
struct Font_Range {
    int32_t start = 0, end = 0, start_coverage_index = 0;
};
struct Font_Coverage_Format2 {
    std::vector<Font_Range> range_records;
};
using Font_Coverage_Table = std::variant<Font_Coverage_Format1, Font_Coverage_Format2>;

struct Font_Lookup_Subtable {
    std::unique_ptr<Font_Coverage_Table> coverage_table;
    std::variant<std::monostate, Font_Single_Subst_Format_1, Font_Single_Subst_Format_2, Font_Sequence_Table,
                 Font_Sequence_Ligature_Sets>
        variant;
};
struct Font_Lookup_Table {
    uint16_t lookup_type = 0;
    uint32_t lookup_flags = 0;
    std::vector<Font_Lookup_Subtable> subtables;
};
struct Font_Feature {
    uint32_t tag = 0;
    std::vector<uint8_t> tables_data;
    bool expanded = false;
    std::vector<uint16_t> lookup_lists;
    std::vector<Font_Lookup_Table> lookup_tables;
};

// The coverage index of a glyph, or -1 when the table does not cover it.
int64_t coverage_index(const Font_Coverage_Table& table, uint16_t glyph_id);

struct Font;
struct Font_Fallback_Ranges {
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive
    Font* font = nullptr;
};

struct Font {
    Font_Library* library = nullptr;
    std::span<const uint8_t> file_memory;  // borrowed, never copied
    std::string path;
    std::string name;
    Font* latin_font = nullptr;
    std::unordered_map<char32_t, Glyph_Data*> glyph_lookup_by_rune;
    std::unordered_map<uint16_t, Glyph_Data*> glyph_lookup_by_id;
    std::vector<std::unique_ptr<Glyph_Data>> glyphs;
    FT_Face ft_face = nullptr;
    float character_height = 0;
    float default_line_spacing = 0;
    float y_offset_for_latin_characters = 0;
    bool is_big_endian = false;
    bool use_other_font_for_latin_always = false;
    bool glyph_conversion_failed = false;
    std::vector<Font_Fallback_Ranges> fallback_ranges;
    std::vector<Font_Feature> features;
    Font_Feature* feature_small_caps = nullptr;
    Font_Feature* feature_ligatures = nullptr;
    Font_Feature* feature_discretionary_ligatures = nullptr;
    Font_Feature* feature_swashes = nullptr;
    Font_Feature* feature_lining_numbers = nullptr;
    Font_Feature* feature_case_sensitive_forms = nullptr;
    Font_Feature* feature_small_caps_from_caps = nullptr;
    Font_Feature* feature_superscript = nullptr;
    Font_Feature* feature_subscript = nullptr;
    std::vector<Glyph_Data*> temp_glyphs;
    float temp_glyphs_width_in_pixels = 0;
};

struct Font_Library {
    Renderer* renderer = nullptr;
    FT_Library ft_library = nullptr;
    bool initialized = false;
    std::unordered_map<std::string, FT_Face> loaded_font_faces;
    int64_t atlas_width = 4096;
    int64_t atlas_height = 4096;
    std::vector<std::unique_ptr<Font_Atlas>> atlases;
    std::vector<std::unique_ptr<Font>> fonts;
};

inline constexpr int64_t default_atlas_size = 4096;

// The renderer's font library (created by `init_font_library`), or nullptr.
Font_Library* font_library(Renderer& r);
// Sets the library up inside the renderer and installs the toolkit's text
// measurement. False when FreeType cannot start.
bool init_font_library(Renderer& r, int64_t atlas_width = default_atlas_size,
                       int64_t atlas_height = default_atlas_size);
// Faces, fonts, atlases (and their textures) and FreeType; part of
// `qui_renderer::fini`.
void fini_font_library(Renderer& r);

// Sizes of zoomed text are quantised so that zooming cannot create a font
// (and atlas space) for every pixel size: exact up to 32 pixels, then in
// steps of 4 (to nearest), at most 512.
int64_t quantize_font_size(int64_t size);

// The loaded font of this file name and (quantised) size, else a new one
// opened from `file_memory` (when not empty) or from the file "path/name".
// Nullptr when the face cannot be opened.
Font* load_font(Renderer& r, std::string_view path, std::string_view name, int64_t size,
                std::span<const uint8_t> file_memory);

Font_Feature* create_font_feature(Font& font, std::string_view tag, std::span<const uint8_t> lookup_list);
std::unique_ptr<Font_Coverage_Table> read_coverage_table(std::span<const uint8_t> bytes, bool big_endian);

Glyph_Data* find_or_create_glyph_from_rune(Font& font, char32_t rune);
Glyph_Data* find_or_create_glyph_from_index(Font& font, uint16_t index, char32_t rune);
Font_Line* find_line_in_atlas(Font_Atlas& atlas, int32_t width, int32_t height);

// Converts UTF-8 text into font.temp_glyphs (fallback and Latin fonts,
// ligatures of the Latin font).
void convert_to_temp_glyphs(Font& font, std::string_view text);
void flush_latin_font(Font& font);
// Applies a font's standard ligatures to a run of its glyphs.
void apply_ligatures(Font& latin_font, std::vector<Glyph_Data*>& run);

// The pen along a line of text. It moves in fractional pixels by the
// glyphs' advances (and pair kerning, added by the caller), and each glyph
// sits at the pen rounded once, so rounding never adds up along a line.
// Blanks keep at least their own width, and at least two pixels, between
// the ink of the words on either side: at the smallest sizes rounding the
// glyphs on both sides of a blank of a pixel and a quarter could otherwise
// close it, running the words together. A word pushed right takes the rest
// of the line with it, whole pixels, so its letters keep their spacing.
// Measuring walks the same pen, so what is measured is what is drawn.
struct Line_Pen {
    float x = 0;
    float ink_end = -std::numeric_limits<float>::infinity();  // right edge of the last glyph with ink
    float blanks = 0;  // the advances of the blanks since that glyph

    // The pixel column of glyph `g`'s pen; moves the pen past the glyph.
    float place(const Glyph_Data& g);
};

float string_width_in_pixels(Font& font, std::string_view text);

// A line measured a piece at a time, as a word wrapper grows it word by
// word: the pen, and the last glyph for the kerning into the next piece.
struct Line_Measure {
    Line_Pen pen;
    int32_t last_glyph = -1;
};
// Measures `text` as the continuation of the line `m` holds and returns the
// line's width so far. Measured in pieces, a line comes to the width it has
// measured whole (`string_width_in_pixels`, what `add_text` advances): the
// blanks' spacing and the kerning across each join are the whole line's.
// (Glyphs are found rune by rune; a font with a separate Latin font finds
// its Latin runs over each piece, so pieces should end after a blank.)
float measure_line_piece(Font& font, Line_Measure& m, std::string_view text);
// The byte index of the glyph boundary nearest to `x` pixels from the start.
size_t string_byte_index_at_offset(Font& font, std::string_view text, float x);

// Sends the changed rows of an atlas page to its texture.
void upload_atlas(Font_Atlas& atlas);

// Draws text with its pen starting at `position` (the baseline); returns the
// advance width in pixels. A transparent colour only measures. Only glyphs
// inside the current clip rectangle are emitted; a text longer than one
// piece (4 KiB) is walked only until its pen has passed the clip's right
// edge (the advance then counts the pieces walked), so a megabyte of text
// costs what its visible part costs.
float add_text(Renderer& r, Font& font, std::string_view text, Color color, Vec2 position);

}  // namespace qui_renderer
