#pragma once
// Text cut short to fit its cell ("Node De..."), and the ways the user still
// reads it. Every toolkit procedure that shortens a text (the widget text
// helpers, number boxes, wrapped text, placeholders) fits it through
// `fit_text`, which
// - shows the whole text in a tooltip once the pointer has rested on the cut
//   text for the tooltip delay: a widget's own tooltip then opens with the
//   whole text, else the toolkit opens one at the frame's end;
// - tells apart different texts that would read the same once cut: when
//   "Shapes Rendering" and "Shapes Masking" both came out as "Shap..." in
//   the previous frame, each now shows the words where it differs
//   ("S. Rend...", "S. Mask..."), and where two such forms read alike in
//   turn, the word where their texts differ keeps its letters up to there;
// - records, while a test records the frame, each drawn text with its whole
//   text and whether it was cut (test_state.hpp).
// Panels that shorten or leave out a text by rules of their own report it
// with `note_text`, and get the same tooltip.

#include "qui/types.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qui_renderer {
struct Font;
}

namespace qui {

struct Context;

// A context's record of the texts cut short (kept in `Context::cut_texts`).
struct Cut_Texts {
    // This frame: the cut text under the pointer (the last one drawn there)
    // and the part of its rectangle that is shown.
    bool pointed = false;
    Rect pointed_rect;
    std::string pointed_whole;
    // Where the pointer rests on a cut text, and since when: the rest goes
    // on while the pointer stays on a cut text drawn at the same place.
    bool resting = false;
    Rect rest_rect;
    double rest_since = 0;
    // A widget asked for a tooltip of its own over the pointed text: the
    // whole text goes there, not into a second tooltip.
    bool widget_tells = false;

    // This frame's cuts: hashes of what the plain cut shows and of the whole
    // text, and where the whole text is kept.
    struct Cut {
        uint64_t shown = 0, whole = 0;
        uint32_t text = 0;
    };
    std::vector<Cut> cuts;
    std::vector<std::string> wholes;  // strings reused from frame to frame
    size_t whole_count = 0;
    // The previous frame's cuts that read the same as a cut of another
    // text (one per text), ordered by what they show and then by their
    // texts; the texts in `alike_wholes`.
    std::vector<Cut> alike;
    std::vector<std::string> alike_wholes;
    // The same for the forms that tell texts apart: this frame's (`shown`
    // the form's first, initials-only hash, `text` where `wholes` keeps the
    // whole text), and the previous frame's that read alike for different
    // texts, which then keep more letters of the word where they differ
    // ("Fl. d. (*)", "Fu. d. (*)" for "Flames dissipation (*)" and "Fuel
    // dissipation (*)").
    std::vector<Cut> apart;
    std::vector<Cut> apart_alike;
};

struct Fitted {
    std::string_view text;  // what to draw
    // The bytes of the start of the text it shows before its ellipsis (the
    // whole size when it is not cut; 0 for a text told apart by its end).
    size_t kept = 0;
    bool cut = false;
};

// `text` as it fits in `width` pixels of `font` (truncate_string, or the
// form that tells it apart from a text cut alike), drawn in `rect`, built in
// `storage` when shortened. Notes the text as described above.
Fitted fit_text(Context& ctx, const qui_renderer::Font* font, std::string_view text, int32_t width, Rect rect,
                std::string& storage);
// Reports a text a panel drew as `shown` (cut, or left out: empty) of
// `whole` in `rect`; a text shown whole is recorded for tests only.
void note_text(Context& ctx, Rect rect, std::string_view shown, std::string_view whole);

// Frame end (the frame step calls it before the frame's bookkeeping): the
// rest on a cut text, its tooltip when no widget showed one, and the cuts
// that read alike for the next frame.
void cut_text_end_frame(Context& ctx);
// Whether the pointer is on a cut text inside `rect`, whose whole text is
// then in `whole` (the tooltip procedures put it first in their window).
bool pointed_cut_text(const Context& ctx, Rect rect, std::string_view& whole);

}  // namespace qui
