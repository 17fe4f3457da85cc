#pragma once
// The text a frame drew, read back from its decoded draw list: each glyph
// quad is named by the rune its atlas cell was rasterised for (the font
// library's glyph caches), and neighbouring glyphs of one colour and clip on
// one line make a run. Tests check where text ends against its clip, against
// the screen and against other widgets' text and icons.

#include "qui/context.hpp"
#include "qui/renderer/decode.hpp"
#include "qui/renderer/font.hpp"
#include "qui/types.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace main_test {

struct Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return !(x1 > x0 && y1 > y0); }
    Box intersect(const Box& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    float area() const { return empty() ? 0.0f : (x1 - x0) * (y1 - y0); }
};

inline Box box_of(qui::Rect r) { return {float(r.x), float(r.y), float(r.x + r.w), float(r.y + r.h)}; }

struct Drawn_Glyph {
    char32_t rune = 0;
    Box box;
    size_t order = 0;  // place in the frame's drawing order
    // The font and glyph its atlas cell was rasterised for.
    const qui_renderer::Font* font = nullptr;
    const qui_renderer::Glyph_Data* glyph = nullptr;
    int blanks_before = 0;  // the blanks' empty quads drawn just before it
};

struct Drawn_Run {
    std::string text;  // UTF-8; blanks between glyphs as " "
    Box box;           // the glyph boxes together
    std::optional<qui_renderer::Decoded_Clip> clip;
    uint32_t clip_word = 0;
    qui_renderer::Color color;
    std::vector<Drawn_Glyph> glyphs;

    // The clip as a box (nothing clipped: everything).
    Box clip_box() const {
        if (!clip) return {-1e9f, -1e9f, 1e9f, 1e9f};
        return {clip->x, clip->y, clip->x + clip->w, clip->y + clip->h};
    }
    // What shows of the run: its box inside its clip.
    Box visible() const { return box.intersect(clip_box()); }
};

inline void append_utf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18)), s += char(0x80 | ((c >> 12) & 0x3F)), s += char(0x80 | ((c >> 6) & 0x3F)),
            s += char(0x80 | (c & 0x3F));
    }
}

// The runs of text of the frame just drawn, in the order they were drawn
// (depth first: windows on top come last).
inline std::vector<Drawn_Run> drawn_text(qui::Context& ui) {
    // Atlas cell (top-left uv and pixel size) to rune, over every font.
    struct Cell {
        char32_t rune;
        const qui_renderer::Font* font;
        const qui_renderer::Glyph_Data* glyph;
    };
    std::map<std::array<float, 4>, Cell> cells;
    if (qui_renderer::Font_Library* lib = qui_renderer::font_library(ui.renderer))
        for (const auto& f : lib->fonts)
            for (const auto& g : f->glyphs)
                if (g && g->width > 0 && g->height > 0)
                    cells.emplace(std::array<float, 4>{g->uv0[0], g->uv0[1], g->width, g->height},
                                  Cell{g->ch ? g->ch : char32_t(0xFFFD), f.get(), g.get()});
    std::vector<Drawn_Run> runs;
    int blank_pending = 0;
    const std::vector<qui_renderer::Decoded_Primitive> prims = qui_renderer::decode_draw_list(ui.draw_list(), true);
    for (size_t order = 0; order < prims.size(); ++order) {
        const qui_renderer::Decoded_Primitive& p = prims[order];
        // Glyphs are told from icons and pictures by their atlas cell alone:
        // texture ids depend on the backend and on what the frame referenced.
        if (p.kind != qui_renderer::Prim_Kind::Rect_Textured) continue;
        if (p.size.x <= 0 || p.size.y <= 0) {
            ++blank_pending;  // a blank's empty quad
            continue;
        }
        const auto it = cells.find({p.uv0.x, p.uv0.y, p.size.x, p.size.y});
        if (it == cells.end()) continue;  // a picture, not a letter
        const Drawn_Glyph g{it->second.rune,
                            {p.position.x, p.position.y, p.position.x + p.size.x, p.position.y + p.size.y},
                            order,
                            it->second.font,
                            it->second.glyph,
                            blank_pending};
        Drawn_Run* run = runs.empty() ? nullptr : &runs.back();
        const bool same_line = run && run->clip_word == p.clip_word && run->color == p.color &&
                               g.box.x0 >= run->glyphs.back().box.x0 - 0.5f && g.box.y0 < run->box.y1 &&
                               g.box.y1 > run->box.y0;
        if (!same_line) {
            runs.push_back({});
            run = &runs.back();
            run->clip = p.clip;
            run->clip_word = p.clip_word;
            run->color = p.color;
            run->box = g.box;
        } else if (blank_pending > 0 || g.box.x0 - run->glyphs.back().box.x1 > 0.25f * (run->box.y1 - run->box.y0)) {
            run->text += ' ';  // a blank's quad, or the gap a blank leaves
        }
        blank_pending = 0;
        append_utf8(run->text, g.rune);
        run->glyphs.push_back(g);
        run->box = {std::min(run->box.x0, g.box.x0), std::min(run->box.y0, g.box.y0), std::max(run->box.x1, g.box.x1),
                    std::max(run->box.y1, g.box.y1)};
    }
    return runs;
}

// Something drawn, in drawing order: an icon, or an opaque rectangle that
// hides what was drawn before it.
struct Drawn_Box {
    Box box;  // inside its clip
    size_t order = 0;
    Box whole;  // before clipping
};

inline Box clipped(const qui_renderer::Decoded_Primitive& p) {
    Box b{p.position.x, p.position.y, p.position.x + p.size.x, p.position.y + p.size.y};
    if (p.clip) b = b.intersect({p.clip->x, p.clip->y, p.clip->x + p.clip->w, p.clip->y + p.clip->h});
    return b;
}

// The icon quads of the frame just drawn (the icon atlas is texture 2).
inline std::vector<Drawn_Box> drawn_icons(qui::Context& ui) {
    std::vector<Drawn_Box> out;
    const std::vector<qui_renderer::Decoded_Primitive> prims = qui_renderer::decode_draw_list(ui.draw_list(), true);
    for (size_t i = 0; i < prims.size(); ++i) {
        const qui_renderer::Decoded_Primitive& p = prims[i];
        if (p.kind != qui_renderer::Prim_Kind::Rect_Textured ||
            p.texture != qui_renderer::Texture_Id(qui::Texture_Id::Icons))
            continue;
        const Box b = clipped(p);
        if (!b.empty()) out.push_back({b, i, {p.position.x, p.position.y, p.position.x + p.size.x, p.position.y + p.size.y}});
    }
    return out;
}

// Opaque plain and rounded rectangles (window and panel backgrounds).
inline std::vector<Drawn_Box> drawn_covers(qui::Context& ui) {
    std::vector<Drawn_Box> out;
    const std::vector<qui_renderer::Decoded_Primitive> prims = qui_renderer::decode_draw_list(ui.draw_list(), true);
    for (size_t i = 0; i < prims.size(); ++i) {
        const qui_renderer::Decoded_Primitive& p = prims[i];
        if ((p.kind != qui_renderer::Prim_Kind::Rect && p.kind != qui_renderer::Prim_Kind::Rect_Rounded) ||
            p.color.a != 255)
            continue;
        const Box b = clipped(p);
        if (!b.empty()) out.push_back({b, i, b});
    }
    return out;
}

// The text without its blanks (blanks are told only from the gaps between
// glyphs, which small sizes blur).
inline std::string without_blanks(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

// The words of a run as drawn: a blank's quad ends a word, and a list's
// bullet is no word.
inline std::vector<std::string> words_of(const Drawn_Run& run) {
    std::vector<std::string> words(1);
    for (const Drawn_Glyph& g : run.glyphs) {
        const bool bullet = g.rune == U'\u2022';
        if ((g.blanks_before > 0 || bullet) && !words.back().empty()) words.emplace_back();
        if (!bullet) append_utf8(words.back(), g.rune);
    }
    if (words.back().empty()) words.pop_back();
    return words;
}

// Where the words of lines as drawn part from the words a text holds,
// with a few words around on both sides; empty when they are the same
// words in the same order. A word may end in "..." only alone on its line,
// in a column too narrow for it: it then stands for the word it begins.
inline std::string word_mismatch(const std::vector<std::string>& expected,
                                 const std::vector<std::vector<std::string>>& lines) {
    std::vector<std::string> drawn;
    std::vector<bool> alone;
    for (const std::vector<std::string>& line : lines)
        for (const std::string& w : line) drawn.push_back(w), alone.push_back(line.size() == 1);
    size_t i = 0;
    for (; i < expected.size() && i < drawn.size(); ++i) {
        const std::string& w = drawn[i];
        const bool shortened_alone = alone[i] && w.ends_with("...") && expected[i].size() > w.size() - 3 &&
                                     expected[i].starts_with(std::string_view(w).substr(0, w.size() - 3));
        if (w != expected[i] && !shortened_alone) break;
    }
    if (i == expected.size() && i == drawn.size()) return "";
    const auto around = [&](const std::vector<std::string>& words) {
        std::string out;
        for (size_t k = i > 4 ? i - 4 : 0; k < std::min(words.size(), i + 5); ++k)
            out += (k == i ? " [" : " ") + words[k] + (k == i ? "]" : "");
        return out;
    };
    return "word " + std::to_string(i) + " of " + std::to_string(expected.size()) + ": the text has" + around(expected) +
           "\n  drawn:" + around(drawn) + " (" + std::to_string(drawn.size()) + " words drawn)";
}

// What breaks the rules of fitting text in the frame just drawn, one line
// each: a glyph cut by the side of its clip (text must be shortened,
// wrapped or left out instead; a pixel of anti-aliasing past the edge is
// allowed), a glyph over another text's glyph or over an icon (more than a
// quarter of the smaller box; not where something opaque drawn in between
// hides the lower one), a window drawn this frame outside the main window.
// Text clipped inside `exempt` (a canvas whose items may pass its edges
// and lie over one another) is left out, and so is text cut by the right
// edge of `sideways` (a panel whose fixed-width rows scroll sideways when it
// is narrower: their ends are reached by scrolling); `sideways_edge` is how
// far left of the panel's edge its clip may end (its vertical scrollbar).
inline std::string text_fit_faults(qui::Context& ui, Box exempt = {}, Box sideways = {}, float sideways_edge = 0) {
    std::string out;
    const auto number = [](float f) { return std::to_string(int(std::lround(f))); };
    const std::vector<Drawn_Run> all = drawn_text(ui);
    std::vector<const Drawn_Run*> runs;
    for (const Drawn_Run& r : all) {
        const Box c = r.clip_box();
        if (exempt.empty() || !(c.x0 >= exempt.x0 && c.y0 >= exempt.y0 && c.x1 <= exempt.x1 && c.y1 <= exempt.y1))
            runs.push_back(&r);
    }
    for (const Drawn_Run* r : runs) {
        const Box c = r->clip_box();
        const bool scrolls = !sideways.empty() && c.x0 >= sideways.x0 && c.y0 >= sideways.y0 && c.x1 <= sideways.x1 &&
                             c.y1 <= sideways.y1 && c.x1 >= sideways.x1 - sideways_edge - 1;
        for (const Drawn_Glyph& g : r->glyphs)
            if (!g.box.intersect(c).empty() && (g.box.x0 < c.x0 - 1 || (g.box.x1 > c.x1 + 1 && !scrolls))) {
                out += "cut by its clip: \"" + r->text + "\" " + number(r->box.x0) + ".." + number(r->box.x1) +
                       " in " + number(c.x0) + ".." + number(c.x1) + "\n";
                break;
            }
    }
    const std::vector<Drawn_Box> covers = drawn_covers(ui);
    // Whether `a` (drawn before `b`) overlaps `b` where nothing opaque drawn
    // in between hides it.
    const auto over = [&](const Box& a, size_t a_order, const Box& b, size_t b_order) {
        const Box shared = a.intersect(b);
        if (shared.area() <= 0.25f * std::min(a.area(), b.area())) return false;
        const size_t lo = std::min(a_order, b_order), hi = std::max(a_order, b_order);
        for (const Drawn_Box& c : covers)
            if (c.order > lo && c.order < hi && c.box.x0 <= shared.x0 && c.box.y0 <= shared.y0 &&
                c.box.x1 >= shared.x1 && c.box.y1 >= shared.y1)
                return false;
        return true;
    };
    const auto shown = [](const Drawn_Run& r, const Drawn_Glyph& g) { return g.box.intersect(r.clip_box()); };
    for (size_t i = 0; i < runs.size(); ++i)
        for (size_t j = i + 1; j < runs.size(); ++j) {
            if (runs[i]->visible().intersect(runs[j]->visible()).empty()) continue;
            bool hit = false;
            for (const Drawn_Glyph& a : runs[i]->glyphs)
                for (const Drawn_Glyph& b : runs[j]->glyphs)
                    hit = hit || over(shown(*runs[i], a), a.order, shown(*runs[j], b), b.order);
            if (hit) out += "text over text: \"" + runs[i]->text + "\" and \"" + runs[j]->text + "\"\n";
        }
    for (const Drawn_Box& icon : drawn_icons(ui))
        for (const Drawn_Run* r : runs) {
            if (r->visible().intersect(icon.box).empty()) continue;
            bool hit = false;
            for (const Drawn_Glyph& g : r->glyphs) hit = hit || over(shown(*r, g), g.order, icon.box, icon.order);
            if (hit)
                out += "text over an icon: \"" + r->text + "\" and the icon at " + number(icon.box.x0) + "," +
                       number(icon.box.y0) + "\n";
        }
    for (const auto& [id, w] : ui.window_state)
        if (w && w->open && w->last_update_frame == ui.current_frame) {
            const qui::Rect r = w->rect;
            if (r.x < 0 || r.y < 0 || r.x + r.w > ui.io.window_size[0] || r.y + r.h > ui.io.window_size[1])
                out += "a window outside the main window: " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                       std::to_string(r.w) + " x " + std::to_string(r.h) + "\n";
        }
    if (ui.draw_list().dropped_primitives > 0) out += "the draw list overflowed\n";
    return out;
}

}  // namespace main_test
