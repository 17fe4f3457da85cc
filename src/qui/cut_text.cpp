#include "qui/cut_text.hpp"

#include "qts/utf8.hpp"
#include "qui/context.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/test_state.hpp"
#include "qui/text_util.hpp"
#include "qui/widgets/tooltips.hpp"
#include "qui/window.hpp"

#include <algorithm>
#include <functional>

namespace qui {
namespace {

uint64_t hash_of(std::string_view text) { return std::hash<std::string_view>{}(text); }

// What is kept of a cut text, to tell it from others and to read in its
// tooltip: its start. A label read from a file may hold a megabyte, and a
// cut text costs what its visible part costs, never a pass over all of it.
constexpr size_t kept_bytes = 4096;

Rect shown_part(const Context& ctx, Rect rect) {
    return ctx.clip_stack.empty() ? rect : rect_intersection(rect, ctx.clip_stack.back());
}

// Whether the shortened text shows a letter of the text: not nothing, not
// its ellipsis alone.
bool says_something(std::string_view shown) { return !shown.empty() && shown.find_first_not_of('.') != shown.npos; }

// The form of `text` that differs from texts it reads alike with when cut
// at the end: the words before the one where it first differs from the
// nearest of `others` shortened, and the rest ("S. Rend..." and
// "S. Mask..." for "Shapes Rendering" and "Shapes Masking"). The shortened
// words keep as many letters as the width allows ("Expr. 2"), at least
// their initials; where even that leaves fewer than three letters of the
// rest, the form starts with an ellipsis and the words it differs in
// ("...on X"). Where a form reads as the form of one of `clashing` (texts
// that differ earlier, "Fuel dissipation (*)" for "Flames dissipation
// (*)"), the shortened word where the two first differ keeps its letters
// up to that one ("Fl. d. (*)"). Empty when the texts differ in their
// first word, or when no form keeps three letters of the rest.
std::string_view told_apart(const qui_renderer::Font* font, std::string_view text, int32_t width,
                            const std::vector<std::string_view>& others,
                            const std::vector<std::string_view>& clashing, std::string& storage) {
    const auto common_start = [&](const std::vector<std::string_view>& texts) {
        size_t longest = 0;
        for (std::string_view other : texts) {
            const size_t n = std::min(text.size(), other.size());
            size_t common = 0;
            while (common < n && text[common] == other[common]) ++common;
            longest = std::max(longest, common);
        }
        return longest;
    };
    const size_t differs = common_start(others);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // The start of the word it differs in; where the other ends at a word's
    // end, the next word.
    size_t from = std::min(differs, text.size());
    if (from < text.size() && from > 0 && blank(text[from]) && !blank(text[from - 1]))
        while (from < text.size() && blank(text[from])) ++from;
    else
        while (from > 0 && !blank(text[from - 1])) --from;
    if (from == 0 || from == text.size()) return {};
    // Where the text first differs from a clashing one, at a letter's start.
    size_t clash = clashing.empty() ? text.size() : std::min(common_start(clashing), text.size());
    while (clash > 0 && clash < text.size() && (uint8_t(text[clash]) & 0xC0) == 0x80) --clash;
    const std::string_view rest = text.substr(from);
    const auto letters = [](std::string_view t) {
        size_t n = 0;
        for (size_t i = 0; i < t.size();) {
            const char32_t c = qts::decode_utf8(t, i);
            n += c != ' ' && c != '\t' && c != '.';
        }
        return n;
    };
    // Whether a form cut to the width keeps the rest up to the letter it
    // differs in (`through` bytes of it and one more) after `head` bytes of
    // shortened words, and three letters in all (a name's least).
    const size_t differs_at = std::min(differs, text.size()) > from ? std::min(differs, text.size()) - from : 0;
    // Three letters in all first (a name's least); where no form keeps
    // them, one that tells the texts apart with fewer.
    size_t least_letters = std::min<size_t>(3, letters(text));
    const auto keeps_rest = [&](std::string_view shown, size_t head, size_t through) {
        if (shown.size() <= head) return false;
        std::string_view kept = shown.substr(head);
        if (kept.ends_with("...")) kept.remove_suffix(3);
        return kept.size() > through && letters(kept) >= 1 && letters(shown) >= least_letters;
    };
    static thread_local std::string form;
    // The words before the rest, each shortened to `k` letters (the word
    // where a clashing text differs at least up to there); the longest
    // form that fits whole wins, else the initials cut at the end.
    const auto shortened = [&](size_t k) {
        form.clear();
        for (size_t i = 0; i < from;) {
            if (blank(text[i])) {
                ++i;
                continue;
            }
            size_t end = i;
            while (end < from && !blank(text[end])) ++end;
            size_t kept = i;
            for (size_t n = 0; n < k && kept < end; ++n) qts::decode_utf8(text, kept);
            if (clash >= i && clash < end && kept <= clash) {
                kept = clash;
                qts::decode_utf8(text, kept);
            }
            if (kept >= end)
                form.append(text.substr(i, end - i)).append(" ");
            else
                form.append(text.substr(i, kept - i)).append(". ");
            i = end;
        }
        return form.size();
    };
    size_t longest_word = 1;
    for (size_t i = 0, n = 0; i < from;) {
        const char c = text[i];
        qts::decode_utf8(text, i);
        n = blank(c) ? 0 : n + 1;
        longest_word = std::max(longest_word, n);
    }
    // At most six letters a word: a longer form hardly reads better, and
    // each try measures the text again.
    for (size_t k = std::min<size_t>(longest_word, 6); k >= 1; --k) {
        shortened(k);
        form.append(rest);
        const std::string_view shown = truncate_string(font, form, width, storage);
        if (shown == std::string_view(form)) return shown;
    }
    std::string_view lead;
    if (clash < from) {
        size_t start = clash, end = clash;
        while (start > 0 && !blank(text[start - 1])) --start;
        qts::decode_utf8(text, end);
        lead = text.substr(start, end - start);
    }
    for (int pass = 0; pass < 2; ++pass, least_letters = 1) {
        {
            const size_t head = shortened(1);
            form.append(rest);
            const std::string_view shown = truncate_string(font, form, width, storage);
            if (keeps_rest(shown, head, differs_at)) return shown;
        }
        // From an ellipsis: the most words before the rest that fit whole, else
        // the rest cut at the end; after the start of the word a clashing text
        // differs in, up to there ("X...off..." and "Y...off..." for "X- wall
        // offset" and "Y- wall offset").
        for (size_t p = 1; p <= from; ++p) {
            if (p < from && !(blank(text[p - 1]) && !blank(text[p]))) continue;
            if (p <= clash && !lead.empty()) continue;
            form.assign(lead).append("...").append(text.substr(p));
            const std::string_view shown = truncate_string(font, form, width, storage);
            if (shown == std::string_view(form)) return shown;
            if (p == from && !lead.empty()) {
                // Closest: the letter with a dot against the rest ("T.mask").
                static thread_local std::string tight;
                tight.assign(lead).append(".").append(rest);
                const std::string_view close = truncate_string(font, tight, width, storage);
                if (close == std::string_view(tight)) return close;
                const std::string_view again = truncate_string(font, form, width, storage);
                if (keeps_rest(again, lead.size() + 3, 0)) return again;
                continue;
            }
            if (p == from && keeps_rest(shown, 3, differs_at)) return shown;
        }
    }
    return {};
}

// The texts that read `shown_hash` in `list` (one of the last frame's lists
// of texts that read alike, their whole texts in `wholes`) nearest to
// `text` (other than itself): its neighbours in their order, which share
// the longest start with it. A long list cut alike ("Param..." a thousand
// times) costs a search per text, not a comparison with every other.
void alike_texts(const std::vector<Cut_Texts::Cut>& list, const std::vector<std::string>& wholes,
                 uint64_t shown_hash, std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    const auto whole = [&](const Cut_Texts::Cut& a) { return std::string_view(wholes[a.text]); };
    const auto by_shown = [](const Cut_Texts::Cut& a, const Cut_Texts::Cut& b) { return a.shown < b.shown; };
    const auto group = std::equal_range(list.begin(), list.end(), Cut_Texts::Cut{shown_hash, 0, 0}, by_shown);
    if (group.first == group.second) return;
    auto at = std::lower_bound(group.first, group.second, text,
                               [&](const Cut_Texts::Cut& a, std::string_view t) { return whole(a) < t; });
    if (at != group.first) out.push_back(whole(*(at - 1)));
    while (at != group.second && whole(*at) == text) ++at;
    if (at != group.second) out.push_back(whole(*at));
}

// The groups of `cuts` (this frame's) that read alike for more than one
// whole text, one entry per text, into `alike`, each group in the order of
// its texts (`wholes`, where the entries keep them).
void keep_alike(std::vector<Cut_Texts::Cut>& cuts, std::vector<Cut_Texts::Cut>& alike,
                const std::vector<std::string>& wholes) {
    std::sort(cuts.begin(), cuts.end(), [](const Cut_Texts::Cut& a, const Cut_Texts::Cut& b) {
        return a.shown != b.shown ? a.shown < b.shown : a.whole < b.whole;
    });
    alike.clear();
    for (size_t i = 0; i < cuts.size();) {
        size_t j = i + 1;
        while (j < cuts.size() && cuts[j].shown == cuts[i].shown) ++j;
        if (cuts[j - 1].whole != cuts[i].whole)
            for (size_t k = i; k < j; ++k)
                if (k == i || cuts[k].whole != cuts[k - 1].whole) alike.push_back(cuts[k]);
        i = j;
    }
    cuts.clear();
    std::sort(alike.begin(), alike.end(), [&](const Cut_Texts::Cut& a, const Cut_Texts::Cut& b) {
        return a.shown != b.shown ? a.shown < b.shown : wholes[a.text] < wholes[b.text];
    });
}

void point_at(Context& ctx, Rect rect, std::string_view whole) {
    Cut_Texts& c = ctx.cut_texts;
    if (!is_mouse_over(ctx, rect)) return;
    c.pointed = true;
    c.pointed_rect = shown_part(ctx, rect);
    const std::string_view head = utf8_prefix(whole, kept_bytes);
    c.pointed_whole.assign(head);
    if (head.size() < whole.size()) c.pointed_whole += "...";
}

}  // namespace

Fitted fit_text(Context& ctx, const qui_renderer::Font* font, std::string_view text, int32_t width, Rect rect,
                std::string& storage) {
    Fitted out;
    out.text = text;
    if (text.empty()) return out;
    out.text = font ? truncate_string(font, text, width, storage) : text;
    out.kept = text.size();
    if (out.text.size() == text.size() && out.text.data() == text.data()) {
        if (ctx.test_state) [[unlikely]]
            test_state_text(ctx, rect, text, text, false);
        return out;
    }
    out.cut = true;
    out.kept = out.text.size() >= 3 ? out.text.size() - 3 : 0;
    Cut_Texts& c = ctx.cut_texts;
    const std::string_view head = utf8_prefix(text, kept_bytes);
    const uint64_t shown_hash = hash_of(out.text), whole_hash = hash_of(head);
    // Kept for the next frame's look for texts cut alike (dots alone say
    // nothing, whatever they were cut from).
    if (says_something(out.text)) {
        if (c.whole_count == c.wholes.size()) c.wholes.emplace_back();
        c.wholes[c.whole_count].assign(head);
        c.cuts.push_back({shown_hash, whole_hash, uint32_t(c.whole_count++)});
    }
    if (!c.alike.empty() && says_something(out.text)) {
        static thread_local std::vector<std::string_view> others, clashing;
        static thread_local std::string apart;
        alike_texts(c.alike, c.alike_wholes, shown_hash, head, others);
        clashing.clear();
        const std::string_view first = others.empty() ? std::string_view() : told_apart(font, head, width, others, clashing, apart);
        if (!first.empty()) {
            // Kept by its first form, which stays the same whatever the
            // form drawn: the clash is seen again in the next frame.
            const uint64_t first_hash = hash_of(first);
            c.apart.push_back({first_hash, whole_hash, uint32_t(c.whole_count - 1)});
            storage.assign(first);
            if (!c.apart_alike.empty()) {
                alike_texts(c.apart_alike, c.alike_wholes, first_hash, head, clashing);
                if (!clashing.empty()) {
                    const std::string_view more = told_apart(font, head, width, others, clashing, apart);
                    if (!more.empty()) storage.assign(more);
                }
            }
            out.text = storage;
            out.kept = 0;
        }
    }
    point_at(ctx, rect, text);
    if (ctx.test_state) [[unlikely]]
        test_state_text(ctx, rect, out.text, text, true);
    return out;
}

void note_text(Context& ctx, Rect rect, std::string_view shown, std::string_view whole) {
    const bool cut = shown != whole;
    if (cut) point_at(ctx, rect, whole);
    if (ctx.test_state) [[unlikely]]
        test_state_text(ctx, rect, shown, whole, cut);
}

bool pointed_cut_text(const Context& ctx, Rect rect, std::string_view& whole) {
    const Cut_Texts& c = ctx.cut_texts;
    if (!c.pointed || rect_intersection(rect, c.pointed_rect).w <= 0) return false;
    whole = c.pointed_whole;
    return true;
}

void cut_text_end_frame(Context& ctx) {
    Cut_Texts& c = ctx.cut_texts;
    const Io& io = ctx.io;
    // The rest starts again when the pointer comes to another cut text and
    // at every press: pressing a widget hides its tooltip.
    if (!c.pointed || !io.mouse_down.empty() || !io.mouse_pressed.empty()) {
        c.resting = false;
    } else if (!c.resting || c.rest_rect != c.pointed_rect) {
        c.resting = true;
        c.rest_rect = c.pointed_rect;
        c.rest_since = ctx.current_time;
    }
    if (c.resting && !c.widget_tells && ctx.current_time - c.rest_since > tooltip_delay_seconds) {
        // Placed by the text's shown part, over the whole window.
        const Rect bounds = ctx.window_bounds;
        ctx.window_bounds = {0, 0, io.window_size[0], io.window_size[1]};
        const Rect last = ctx.last_rect;
        ctx.last_rect = c.pointed_rect;
        push_id_string(ctx, "#cut_text");
        tooltip_text(ctx, c.pointed_whole, {}, true, false);
        pop_id(ctx);
        ctx.last_rect = last;
        ctx.window_bounds = bounds;
    } else {
        // The window of an earlier rest's tooltip is closed (its fade and
        // size start again with the next).
        push_id_string(ctx, "#cut_text");
        if (Window* w = get_window_by_id(ctx, hash_label("#tooltip", id_seed(ctx)), NO_CREATE)) w->open = false;
        pop_id(ctx);
    }
    c.pointed = false;
    c.widget_tells = false;

    // Texts whose cuts read alike, and forms that tell texts apart but read
    // alike themselves, kept for the next frame's searches.
    keep_alike(c.cuts, c.alike, c.wholes);
    keep_alike(c.apart, c.apart_alike, c.wholes);
    std::swap(c.wholes, c.alike_wholes);
    c.whole_count = 0;
}

}  // namespace qui
