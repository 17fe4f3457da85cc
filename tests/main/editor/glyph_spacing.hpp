#pragma once
// Whether the words of the text a frame drew keep their spacing, read back
// from the decoded draw list (drawn_text.hpp) and compared with the font
// file's own metrics (design units scaled to the font's pixel size):
// - within a word each glyph's pen (its quad less its bitmap's offset) lies
//   where the font's advances and kerning put it from the word's first
//   glyph, within a pixel: each glyph is placed at its pen rounded once, so
//   a larger error means advances were rounded and their errors added up;
// - no gap opens inside a word: two letters are at most a pixel further
//   apart than the font draws them;
// - words never touch: a blank leaves at least its own advance (in whole
//   pixels, at least one) between the ink of the words on either side.

#include "drawn_text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <cstdio>
#include <string>

namespace main_test {

// A glyph as the font file designs it, in pixels at the font's size: its
// advance and its ink's left and right edges from the pen.
struct Design_Glyph {
    double advance = 0, ink_left = 0, ink_right = 0;
};
inline Design_Glyph design_glyph(const qui_renderer::Font& font, uint32_t id) {
    FT_Face face = font.ft_face;
    if (!face || face->units_per_EM == 0 || FT_Load_Glyph(face, id, FT_LOAD_NO_SCALE) != 0) return {};
    const double k = double(font.character_height) / double(face->units_per_EM);
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    return {double(m.horiAdvance) * k, double(m.horiBearingX) * k, double(m.horiBearingX + m.width) * k};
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
        // The run's text with the blanks it drew (its empty quads), not
        // the gaps a reader might take for blanks.
        std::string text;
        for (const Drawn_Glyph& g : run.glyphs) {
            if (!text.empty()) text.append(size_t(g.blanks_before), ' ');
            append_utf8(text, g.rune);
        }
        bool one_font = true;
        for (const Drawn_Glyph& g : run.glyphs) one_font = one_font && g.font && g.font == run.glyphs[0].font;
        if (!one_font || run.glyphs.size() < 2) continue;
        const qui_renderer::Font& font = *run.glyphs[0].font;
        const double blank = design_glyph(font, FT_Get_Char_Index(font.ft_face, ' ')).advance;
        out.texts += text + "\n";
        char line[320];
        // The design pen of each glyph from the run's start, and the pen the
        // frame drew it at.
        double design_pen = 0, word_design = 0, word_drawn = 0;
        for (size_t k = 0; k < run.glyphs.size(); ++k) {
            const Drawn_Glyph& b = run.glyphs[k];
            const double drawn = double(b.box.x0) - double(b.glyph->horizontal_bearing);
            const Design_Glyph db = design_glyph(font, b.glyph->glyph_id);
            if (k > 0) {
                const Drawn_Glyph& a = run.glyphs[k - 1];
                const Design_Glyph da = design_glyph(font, a.glyph->glyph_id);
                const int n = b.blanks_before;
                const double a_pen = design_pen;
                design_pen += da.advance + n * blank +
                              (n == 0 ? design_kerning(font, a.glyph->glyph_id, b.glyph->glyph_id) : 0.0);
                const double gap = double(b.box.x0 - a.box.x1);
                if (n > 0) {
                    ++out.word_gaps;
                    const double least = std::max(1.0, std::floor(n * blank));
                    if (gap < least) {
                        std::snprintf(line, sizeof line,
                                      "\"%s\": %.0f px between the words at glyph %zu, a blank is %.2f px\n",
                                      text.c_str(), gap, k, blank);
                        out.faults += line;
                    }
                } else {
                    ++out.letter_pairs;
                    const double design_gap = (design_pen + db.ink_left) - (a_pen + da.ink_right);
                    if (gap > design_gap + 1.0 + 1e-3) {
                        std::snprintf(line, sizeof line,
                                      "\"%s\": a gap of %.0f px opens inside a word at glyph %zu, the font "
                                      "leaves %.2f px\n",
                                      text.c_str(), gap, k, design_gap);
                        out.faults += line;
                    }
                }
            }
            if (k == 0 || b.blanks_before > 0) {
                word_design = design_pen;
                word_drawn = drawn;
            } else if (std::fabs((drawn - word_drawn) - (design_pen - word_design)) > 1.0 + 1e-3) {
                std::snprintf(line, sizeof line,
                              "\"%s\": glyph %zu is drawn %.0f px from its word's first, the font puts it "
                              "%.2f px away\n",
                              text.c_str(), k, drawn - word_drawn, design_pen - word_design);
                out.faults += line;
            }
        }
    }
    return out;
}

}  // namespace main_test
