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
// nearest of `others` shortened to their initials, and that cut at the end
// as usual ("S. Rend..." and "S. Mask..." for "Shapes Rendering" and
// "Shapes Masking"). Empty when the texts differ in their first word, or
// when that form does not keep a letter of the word that differs.
std::string_view told_apart(const qui_renderer::Font* font, std::string_view text, int32_t width,
                            const std::vector<std::string_view>& others, std::string& storage) {
    size_t differs = 0;
    for (std::string_view other : others) {
        const size_t n = std::min(text.size(), other.size());
        size_t common = 0;
        while (common < n && text[common] == other[common]) ++common;
        differs = std::max(differs, common);
    }
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    size_t from = std::min(differs, text.size());
    while (from > 0 && !blank(text[from - 1])) --from;
    if (from == 0 || from == text.size()) return {};
    static thread_local std::string initials;
    initials.clear();
    for (size_t i = 0; i < from;) {
        if (blank(text[i])) {
            ++i;
            continue;
        }
        size_t next = i;
        qts::decode_utf8(text, next);
        initials.append(text.substr(i, next - i)).append(". ");
        while (i < from && !blank(text[i])) ++i;
    }
    const size_t abbreviated = initials.size();
    initials.append(text.substr(from));
    const std::string_view shown = truncate_string(font, initials, width, storage);
    if (shown.size() != initials.size() && shown.size() < abbreviated + 1 + 3) return {};
    return shown;
}

// The texts that read `shown_hash` when cut in the last frame nearest to
// `text` (other than itself): its neighbours in their order, which share
// the longest start with it. A long list cut alike ("Param..." a thousand
// times) costs a search per text, not a comparison with every other.
void alike_texts(const Cut_Texts& c, uint64_t shown_hash, std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    const auto whole = [&](const Cut_Texts::Cut& a) { return std::string_view(c.alike_wholes[a.text]); };
    const auto by_shown = [](const Cut_Texts::Cut& a, const Cut_Texts::Cut& b) { return a.shown < b.shown; };
    const auto group = std::equal_range(c.alike.begin(), c.alike.end(), Cut_Texts::Cut{shown_hash, 0, 0}, by_shown);
    if (group.first == group.second) return;
    auto at = std::lower_bound(group.first, group.second, text,
                               [&](const Cut_Texts::Cut& a, std::string_view t) { return whole(a) < t; });
    if (at != group.first) out.push_back(whole(*(at - 1)));
    while (at != group.second && whole(*at) == text) ++at;
    if (at != group.second) out.push_back(whole(*at));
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
        static thread_local std::vector<std::string_view> others;
        alike_texts(c, shown_hash, head, others);
        if (!others.empty()) {
            static thread_local std::string apart;
            const std::string_view distinct = told_apart(font, head, width, others, apart);
            if (!distinct.empty()) {
                storage.assign(distinct);
                out.text = storage;
                out.kept = 0;
            }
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

    // Texts whose cuts read alike: those of the frame sorted by what they
    // show, groups holding more than one whole text kept for the next.
    std::sort(c.cuts.begin(), c.cuts.end(), [](const Cut_Texts::Cut& a, const Cut_Texts::Cut& b) {
        return a.shown != b.shown ? a.shown < b.shown : a.whole < b.whole;
    });
    c.alike.clear();
    for (size_t i = 0; i < c.cuts.size();) {
        size_t j = i + 1;
        while (j < c.cuts.size() && c.cuts[j].shown == c.cuts[i].shown) ++j;
        if (c.cuts[j - 1].whole != c.cuts[i].whole)
            for (size_t k = i; k < j; ++k)
                if (k == i || c.cuts[k].whole != c.cuts[k - 1].whole) c.alike.push_back(c.cuts[k]);
        i = j;
    }
    c.cuts.clear();
    std::swap(c.wholes, c.alike_wholes);
    c.whole_count = 0;
    // Each group in the order of its texts, for the next frame's searches.
    std::sort(c.alike.begin(), c.alike.end(), [&](const Cut_Texts::Cut& a, const Cut_Texts::Cut& b) {
        return a.shown != b.shown ? a.shown < b.shown : c.alike_wholes[a.text] < c.alike_wholes[b.text];
    });
}

}  // namespace qui
