#pragma once
// Whether the words of the text a frame drew keep their spacing, read back
// from the decoded draw list (drawn_text.hpp): each glyph's pen position (its
// quad less its bitmap's offset) is compared with the advances the font file
// itself gives, scaled to the font's pixel size. Between two letters of a
// word the pen moves by the first letter's advance, across a blank by that
// and the blank's advance, each within a pixel: placing each glyph at its
// pen rounded once costs less than that, so a larger error means advances
// were rounded (their errors adding up), a blank was lost or a gap opened
// inside a word. And words never touch: a blank leaves an empty column
// between the last letter of one word and the first of the next.

#include "drawn_text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <string>

namespace main_test {

// The advance of glyph `id` as the font file designs it, in pixels at the
// font's size, and the pair kerning the same way.
inline double design_advance(const qui_renderer::Font& font, uint32_t id) {
    FT_Face face = font.ft_face;
    if (!face || face->units_per_EM == 0 || FT_Load_Glyph(face, id, FT_LOAD_NO_SCALE) != 0) return 0;
    return double(face->glyph->metrics.horiAdvance) * double(font.character_height) / double(face->units_per_EM);
}
inline double design_kerning(const qui_renderer::Font& font, uint32_t left, uint32_t right) {
    FT_Face face = font.ft_face;
    FT_Vector k{};
    if (!face || !FT_HAS_KERNING(face) || face->units_per_EM == 0 ||
        FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k) != 0)
        return 0;
    return double(k.x) * double(font.character_height) / double(face->units_per_EM);
}

struct Spacing_Report {
    std::string faults;  // one line each
    std::string texts;   // the texts checked, one a line
    int word_gaps = 0, letter_pairs = 0;
};

// Checks the runs of text drawn whole inside `area` in one font.
inline Spacing_Report spacing_faults(qui::Context& ui, Box area) {
    Spacing_Report out;
    for (const Drawn_Run& run : drawn_text(ui)) {
        const Box v = run.visible();
        if (v.empty() || run.box.x0 < area.x0 || run.box.y0 < area.y0 || run.box.x1 > area.x1 ||
            run.box.y1 > area.y1 || run.box.x1 > run.clip_box().x1 || run.box.x0 < run.clip_box().x0)
            continue;
        // The blanks before each glyph, from the run's text.
        std::vector<int> blanks;
        int pending = 0;
        for (char c : run.text) {
            if (c == ' ') {
                ++pending;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                blanks.push_back(pending);
                pending = 0;
            }
        }
        if (blanks.size() != run.glyphs.size()) continue;
        bool one_font = true;
        for (const Drawn_Glyph& g : run.glyphs) one_font = one_font && g.font && g.font == run.glyphs[0].font;
        if (!one_font || run.glyphs.size() < 2) continue;
        const qui_renderer::Font& font = *run.glyphs[0].font;
        const double blank = design_advance(font, FT_Get_Char_Index(font.ft_face, ' '));
        out.texts += run.text + "\n";
        for (size_t k = 1; k < run.glyphs.size(); ++k) {
            const Drawn_Glyph& a = run.glyphs[k - 1];
            const Drawn_Glyph& b = run.glyphs[k];
            const double pen_a = double(a.box.x0) - double(a.glyph->horizontal_bearing);
            const double pen_b = double(b.box.x0) - double(b.glyph->horizontal_bearing);
            const int n = blanks[k];
            // Blanks kern with nothing in the faces used; letters may.
            const double want = design_advance(font, a.glyph->glyph_id) + n * blank +
                                (n == 0 ? design_kerning(font, a.glyph->glyph_id, b.glyph->glyph_id) : 0.0);
            char line[256];
            if (std::fabs((pen_b - pen_a) - want) > 1.0 + 1e-3) {
                std::snprintf(line, sizeof line, "\"%s\": the pen moves %.0f px from glyph %zu to %zu, the font %.2f px\n",
                              run.text.c_str(), pen_b - pen_a, k - 1, k, want);
                out.faults += line;
            }
            if (n > 0) {
                ++out.word_gaps;
                if (b.box.x0 - a.box.x1 < 1.0f) {
                    std::snprintf(line, sizeof line, "\"%s\": words touch between glyphs %zu and %zu (%.0f px apart)\n",
                                  run.text.c_str(), k - 1, k, double(b.box.x0 - a.box.x1));
                    out.faults += line;
                }
            } else {
                ++out.letter_pairs;
            }
        }
    }
    return out;
}

}  // namespace main_test
