/*
 * Draws wrapped markup paragraphs and a line-based markdown subset. For markup, a recursive parser
 * first flattens the text into a list of items: a style tag appends its font or colour, then its
 * content, then the previous style again. The drawing loop therefore needs no stack and applies
 * the items in order to one Formatted_Text_State, which carries the pen position and current style
 * from word to word. Items are views into the source text, which must stay alive until drawing
 * ends. Markdown skips the item list and sends each line to the ordinary text and layout calls.
 */
#include "qui/widgets/formatted_text.hpp"

#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/renderer/font.hpp"
#include "qui/shortcuts.hpp"
#include "qui/style.hpp"
#include "qui/text_util.hpp"
#include "qui/widget_draw.hpp"
#include "qui/widgets/buttons.hpp"
#include "qui/widgets/format.hpp"

#include <algorithm>
#include <cmath>

namespace qui {

using qui_renderer::Color;
using qui_renderer::Font;

namespace {

// Strips only the space character, so tabs and line feeds stay; the result is still a view into
// the same text.
std::string_view trim_spaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

void append_text(Markup_Parser& p, size_t from, size_t to) {
    // An empty range adds no item, so tags that touch leave nothing between them.
    if (to > from) p.items->emplace_back(p.text.substr(from, to - from));
}

// The content of a raw block up to its matching "}" (or the end), and the
// position after that brace.
std::string_view take_raw(Markup_Parser& p) {
    const size_t start = p.pos;
    // Counts the braces opened inside the content: for "a{b}c} d" the first "}" brings the depth
    // back to 0 and the second ends the block, giving "a{b}c". Tags inside are not parsed.
    int32_t depth = 0;
    while (p.pos < p.text.size()) {
        const char c = p.text[p.pos];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 0) {
                const std::string_view raw = p.text.substr(start, p.pos - start);
                ++p.pos;
                return raw;
            }
            --depth;
        }
        ++p.pos;
    }
    // Without a closing brace the block runs to the end of the text, and `pos` is left there,
    // which also stops the caller's loop.
    return p.text.substr(start);
}

// The depth raised here is what markup_process_block checks before it accepts another "$", so it
// bounds the recursion.
void nested(Context& ctx, Markup_Parser& p) {
    ++p.depth;
    markup_process_block(ctx, p);
    --p.depth;
}

// The parser tracks the font so that an inner block knows what to restore. "$b{a $h1{b} c}" yields
// bold, "a ", huge, "b", bold, " c" and the starting font.
void with_font(Context& ctx, Markup_Parser& p, Font* font) {
    Font* const previous = p.font;
    p.items->emplace_back(font);
    p.font = font;
    nested(ctx, p);
    p.font = previous;
    p.items->emplace_back(previous);
}

void with_color(Context& ctx, Markup_Parser& p, Color color) {
    const Color previous = p.color;
    p.items->emplace_back(color);
    p.color = color;
    nested(ctx, p);
    p.color = previous;
    p.items->emplace_back(previous);
}

// "#RRGGBB": the digits after the first character read in base 16 up to
// the first that is not one, low 24 bits kept.
Color parse_hex_color(std::string_view value) {
    // The first character is skipped unread. "#FF8000" gives 255, 128, 0; with more than six
    // digits the last six count, so "#11223344" keeps 0x223344.
    uint64_t v = 0;
    for (size_t i = 1; i < value.size(); ++i) {
        const char c = value[i];
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) break;
        v = (v << 4) | uint64_t(d);
    }
    v &= 0xFFFFFF;
    return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255};
}

// Entered with `pos` just after the "{". Each branch must consume the block through its "}",
// because the caller resumes plain text at `pos`.
void apply_tag(Context& ctx, Markup_Parser& p, std::string_view name, std::string_view value) {
    const auto font = [&](Font_Id id) { with_font(ctx, p, style_font(ctx, id)); };
    if (name == "b" || name == "bold") return font(Font_Id::Font_Bold);
    if (name == "h1") return font(Font_Id::Font_Huge);
    if (name == "h2") return font(Font_Id::Font_Large);
    if (name == "h3") return font(Font_Id::Font2);
    if (name == "dim") return with_color(ctx, p, ctx.style.color(Color_Id::Text_Dim));
    if (name == "dimmer") return with_color(ctx, p, ctx.style.color(Color_Id::Dimmer));
    // Seven characters are the "#" and six digits; a shorter value falls through to the plain
    // nested parse at the end.
    if (name == "color" && value.size() >= 7) return with_color(ctx, p, parse_hex_color(value));
    if (name == "code") {
        Font* const previous = p.font;
        // p.font is left alone here: the content is taken raw, so no inner tag can need to restore
        // the mono font.
        p.items->emplace_back(style_font(ctx, Font_Id::Font_Mono));
        p.items->emplace_back(Formatted_Text_Non_Breaking{take_raw(p)});
        p.items->emplace_back(previous);
        return;
    }
    if (name == "nb") {
        p.items->emplace_back(Formatted_Text_Non_Breaking{take_raw(p)});
        return;
    }
    if (name == "link") {
        p.items->emplace_back(Formatted_Text_Link{take_raw(p), value});
        return;
    }
    // Unknown tags, and a colour too short to read, leave the style as it is.
    nested(ctx, p);
}

int32_t line_height_of(const Context& ctx, const Font* font) {
    return font ? int32_t(font->character_height * ctx.style.line_height) : 0;
}

// The step down uses the font in force at the break. The baseline is set here and not when the
// font changes, so words of different sizes on one line share it.
void new_line(const Context& ctx, Formatted_Text_State& s) {
    s.offset[0] = 0;
    s.offset[1] += line_height_of(ctx, s.font);
    s.baseline = s.font ? s.font->character_height : 0;
}

// A Listed command must equal an entry exactly, and an empty list allows none.
bool shortcut_allowed(const Link_Policy* policy, std::string_view command) {
    if (!policy) return true;
    switch (policy->shortcuts) {
        case Shortcut_Links::All: return true;
        case Shortcut_Links::None: return false;
        case Shortcut_Links::Listed:
            return std::find(policy->allowed_commands.begin(), policy->allowed_commands.end(), command) !=
                   policy->allowed_commands.end();
    }
    return false;
}

// At least one pixel: a scale of 1.5 rounds to 2, and 0.4 would round to 0 but gives 1.
int32_t thin_line(const Context& ctx) { return std::max(1, int32_t(std::lround(ctx.style.scale))); }

}  // namespace

void markup_process_block(Context& ctx, Markup_Parser& p) {
    // Counts plain braces in this block's text, which stay visible, whereas p.depth counts open
    // tags. `start` marks the first character not yet appended.
    int32_t depth = 0;
    size_t start = p.pos;
    const std::string_view t = p.text;
    while (p.pos < t.size()) {
        const char c = t[p.pos];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 0) {
                append_text(p, start, p.pos);
                ++p.pos;
                return;
            }
            --depth;
        } else if (c == '$' && p.depth < markup_max_depth) {
            // The next "{" ends the tag's head however far away it is: "$5 {x}" is read as an
            // unknown tag named "5" and shows only "x".
            const size_t brace = t.find('{', p.pos + 1);
            if (brace != std::string_view::npos) {
                std::string_view head = t.substr(p.pos + 1, brace - p.pos - 1), value;
                if (const size_t eq = head.find('='); eq != std::string_view::npos) {
                    value = trim_spaces(head.substr(eq + 1));
                    head = head.substr(0, eq);
                }
                // The text before the tag has to be appended first, since the order of the items
                // is the order of drawing.
                append_text(p, start, p.pos);
                p.pos = brace + 1;
                apply_tag(ctx, p, trim_spaces(head), value);
                start = p.pos;
                continue;
            }
        }
        ++p.pos;
    }
    append_text(p, start, p.pos);
}

void markup_parse(Context& ctx, std::string_view text, std::vector<Formatted_Text_Item>& items) {
    Markup_Parser p;
    p.items = &items;
    p.text = text;
    // The same font and colour that markup_text starts its state with, so no opening style items
    // are needed.
    p.font = style_font(ctx, Font_Id::Font);
    p.color = ctx.style.color(Color_Id::Text);
    markup_process_block(ctx, p);
}

void formatted_text_do_word(Context& ctx, Formatted_Text_State& s, std::array<int32_t, 2> origin, int32_t width,
                            std::string_view word) {
    if (word.empty()) return;
    const int32_t w = text_width_font(word, s.font);
    const float ch = s.font ? s.font->character_height : 0;
    // Wrapping happens before the word is placed and never splits it. With a width of 100 and an
    // offset of 80, a word 30 wide moves to the next line.
    if (width < s.offset[0] + w) new_line(ctx, s);
    const int32_t x = origin[0] + s.offset[0], y = origin[1] + s.offset[1];
    if (s.font) draw_text(ctx, *s.font, word, s.color, {float(x), float(y) + s.baseline});
    // Called before the offset advances, with the rectangle the word was just drawn in.
    if (s.callback) s.callback(ctx, s, {x, y, w, int32_t(ch)});
    s.offset[0] += w;
    s.max_y = int32_t(ch) + s.offset[1];
}

void formatted_text_link_callback(Context& ctx, Formatted_Text_State& s, Rect rect) {
    const Formatted_Text_Link* link = static_cast<const Formatted_Text_Link*>(s.user_ptr);
    // The id is hashed from the position, so one link text used twice gives two widgets: x 40, y
    // 300 hashes 30000040.
    push_id_raw(ctx, hash_u64(uint64_t(int64_t(rect.x) + 100000 * int64_t(rect.y)), id_seed(ctx)));
    const uint64_t id = get_id_string(ctx, "#link");
    const int32_t t = thin_line(ctx);
    // The cell is three line widths taller than the word, so the underline, drawn two widths below
    // it and one thick, stays inside the clickable area.
    layout_push_next(ctx, {rect.x, rect.y, rect.w, rect.h + 3 * t});
    const Widget_Result r = update_widget(ctx, id, layout_next(ctx, true), HAND_CURSOR);
    if (ctx.hover_id == id || ctx.active_id == id) draw_rect(ctx, {rect.x, rect.y + rect.h + 2 * t, rect.w, t}, s.color);
    if ((r & LEFT_CLICK) && link) {
        const std::string_view url = link->url;
        if (url.starts_with("shortcut") && url.find(':') == 8) {
            const std::string_view command = url.size() > 11 ? url.substr(11) : std::string_view{};
            if (shortcut_allowed(s.links, command)) perform_shortcut(ctx, command);
        } else {
            open_url(ctx, url);
        }
    }
    pop_id(ctx);
}

void markup_text(Context& ctx, std::string_view text, const Markup_Options& options) {
    // Reused from frame to frame: drawing a paragraph allocates nothing once
    // the list has grown to the longest text.
    static thread_local std::vector<Formatted_Text_Item> items;
    // The list still holds the previous call's views, whose text may be gone by now.
    items.clear();
    if (options.literal) items.emplace_back(text);
    else markup_parse(ctx, text, items);

    // Only the cell's position and width count: the layout grows to the
    // paragraph, not to the row's height.
    const Rect cell = layout_next(ctx, false);
    push_layout(ctx, cell);
    const std::array<int32_t, 2> origin{cell.x, cell.y};
    Font* const base_font = style_font(ctx, Font_Id::Font);
    Formatted_Text_State s;
    s.color = ctx.style.color(Color_Id::Text);
    s.font = base_font;
    s.baseline = base_font ? base_font->character_height : 0;
    s.links = &options.links;

    for (const Formatted_Text_Item& item : items) {
        if (const auto* str = std::get_if<std::string_view>(&item)) {
            std::string_view rest = *str;
            while (!rest.empty()) {
                const size_t space = rest.find(' ');
                // The space stays with the word before it, so "a b" becomes "a " and "b", and the
                // wrap test counts that space too.
                const size_t n = space == std::string_view::npos ? rest.size() : space + 1;
                std::string_view word = rest.substr(0, n);
                rest.remove_prefix(n);
                // Line feeds inside a word break the line: "a\n\nb" places "a", steps down twice
                // and places "b". The empty piece between draws nothing, but its line keeps its
                // height.
                for (bool first = true;; first = false) {
                    const size_t lf = word.find('\n');
                    if (!first) new_line(ctx, s);
                    formatted_text_do_word(ctx, s, origin, cell.w, word.substr(0, lf));
                    if (lf == std::string_view::npos) break;
                    word.remove_prefix(lf + 1);
                }
            }
        } else if (const auto* nb = std::get_if<Formatted_Text_Non_Breaking>(&item)) {
            formatted_text_do_word(ctx, s, origin, cell.w, nb->text);
        } else if (const auto* link = std::get_if<Formatted_Text_Link>(&item)) {
            void* const saved_ptr = s.user_ptr;
            const Formatted_Text_Callback saved_cb = s.callback;
            const Color saved_color = s.color;
            // The callback finds its link through user_ptr, so pointer, callback and colour are
            // swapped for this one word and then restored for the text after it.
            s.user_ptr = const_cast<Formatted_Text_Link*>(link);
            s.callback = formatted_text_link_callback;
            s.color = ctx.style.color(Color_Id::Accent);
            formatted_text_do_word(ctx, s, origin, cell.w, link->text);
            s.color = saved_color;
            s.user_ptr = saved_ptr;
            s.callback = saved_cb;
        } else if (const auto* f = std::get_if<Font*>(&item)) {
            s.font = *f;
        } else if (const auto* c = std::get_if<Color>(&item)) {
            s.color = *c;
        } else if (const auto* u = std::get_if<uint64_t>(&item)) {
            s.user_int = *u;
        } else if (const auto* ptr = std::get_if<void*>(&item)) {
            s.user_ptr = *ptr;
        } else if (const auto* cb = std::get_if<Formatted_Text_Callback>(&item)) {
            s.callback = *cb;
        } else if (const auto* box = std::get_if<std::array<Unit, 2>>(&item)) {
            const int32_t bw = unit_to_i32(ctx, (*box)[0]), bh = unit_to_i32(ctx, (*box)[1]);
            if (s.offset[0] + bw > cell.w) new_line(ctx, s);
            const float ch = base_font ? base_font->character_height : 0;
            const int32_t lh = line_height_of(ctx, base_font);
            // A box taller than the line is raised by half the excess: 30 high on a line of 20
            // moves up by 5.
            const Rect r{cell.x + s.offset[0],
                         cell.y + int32_t(s.baseline) + s.offset[1] - (bh - lh) / 2 -
                             int32_t(0.8 * ch * ctx.style.line_height),
                         bw, bh};
            if (s.callback) s.callback(ctx, s, r);
            s.offset[0] += bw + text_width_font(" ", s.font);
        }
    }

    // Claims a cell as high as the placed text, so that the enclosing layout learns the
    // paragraph's real height when the column ends.
    layout_push_next(ctx, {cell.x, cell.y, cell.w, s.max_y});
    layout_next(ctx, true);
    layout_end_column(ctx);  // the parent grows to the paragraph
}

namespace {

bool has_prefix_scheme(std::string_view line) {
    if (line.size() < 7) return false;
    for (std::string_view scheme : {"http://", "https://", "project://", "shortcut://"})
        if (line.starts_with(scheme)) return true;
    return false;
}

std::string_view markdown_link(Context& ctx, std::string_view line, int64_t index, const Link_Policy* links) {
    line = trim_spaces(line);
    std::string_view url = line, label = line;
    if (const size_t sep = line.find("##"); sep != std::string_view::npos) {
        url = line.substr(0, sep);
        label = line.substr(sep + 2);
        // Only the part between the first and second "##" is the label: "url##Guide##x" shows
        // "Guide". Without any "##" the address is its own label.
        if (const size_t next = label.find("##"); next != std::string_view::npos) label = label.substr(0, next);
    }
    push_color(ctx, Color_Id::Text, ctx.style.color(Color_Id::Accent));
    text(ctx, label, Font_Id::Font2);
    pop_color(ctx);
    Frame_Text id_label;
    // The line's index goes into the id, so the same link on two lines stays two widgets.
    id_label.append("#link:").format_number("%.0f", double(index));
    const uint64_t id = get_id_string(ctx, id_label.view());
    const Rect r = ctx.last_rect;
    const Widget_Result res = update_widget(ctx, id, r, HAND_CURSOR);
    if (ctx.hover_id == id || ctx.active_id == id) {
        const int32_t t = thin_line(ctx);
        // The whole of `r` takes the click, but the underline is only as wide as the label.
        draw_rect(ctx, {r.x, r.y + r.h - t, text_width_font(label, style_font(ctx, Font_Id::Font2)), t},
                  ctx.style.color(Color_Id::Accent));
    }
    if (!(res & LEFT_CLICK)) return {};
    // The caller has checked the scheme prefix, so a colon is present, and `colon` + 3 steps over
    // "://".
    const size_t colon = url.find(':');
    const std::string_view scheme = url.substr(0, colon);
    const std::string_view after = url.size() > colon + 3 ? url.substr(colon + 3) : std::string_view{};
    if (scheme == "http" || scheme == "https") open_url(ctx, url);
    else if (scheme == "shortcut") {
        if (shortcut_allowed(links, after)) perform_shortcut(ctx, after);
    }
    else if (scheme == "project") return after;
    return {};
}

}  // namespace

std::string_view basic_markdown_block(Context& ctx, std::string_view text_block, const Link_Policy* links) {
    std::string_view result;
    int64_t index = 0;
    std::string_view rest = text_block;
    // A last line without a line feed is still drawn, and a text ending in one draws an empty line
    // after it. `index` counts every line, not just links.
    for (bool more = true; more; ++index) {
        const size_t lf = rest.find('\n');
        const std::string_view line = rest.substr(0, lf);
        more = lf != std::string_view::npos;
        if (more) rest.remove_prefix(lf + 1);

        const size_t lead = line.find_first_not_of(' ');
        if (line.size() >= 2 && line.starts_with("# ")) {
            text(ctx, line.substr(2), Font_Id::Font_Huge);
        } else if (line.size() >= 3 && line.starts_with("## ")) {
            text(ctx, line.substr(3), Font_Id::Font_Large);
        } else if (line.size() >= 4 && line.starts_with("### ")) {
            text(ctx, line.substr(4), Font_Id::Font2_Bold);
        } else if (lead != std::string_view::npos && line.substr(lead).starts_with("- ")) {
            layout_begin_column(ctx, Unit(), Unit());
            push_size(ctx, Size_Id::Spacing_X, Unit(0));
            // Two leading spaces make one level of 22: four give 2 * 22 + 1 = 45. The + 1 keeps an
            // unindented bullet's first column from being Unit(0), the value used for the text
            // column.
            const Unit cols[] = {Unit(int32_t(lead / 2) * 22 + 1), Unit(16), Unit(0)};
            layout(ctx, cols, {}, true);
            // Takes the indent column and leaves it blank, so the bullet falls in the second
            // column and the text in the third.
            layout_next(ctx, true);
            text(ctx, " \u2022", Font_Id::Font2);
            text(ctx, line.substr(lead + 2), Font_Id::Font2);
            pop_size(ctx);
            layout_end_column(ctx);
        } else if (line.size() >= 3 && line.starts_with("---")) {
            const Rect cell = layout_next(ctx, true);
            const int32_t d = ctx.style.size(Size_Id::Divider);
            // Centres the rule in its row: in a cell 20 high, a divider of 2 starts 9 below the
            // top.
            draw_rect(ctx, {cell.x, cell.y + (cell.h - d) / 2, cell.w, d}, ctx.style.color(Color_Id::Dimmer));
        } else if (has_prefix_scheme(line)) {
            const std::string_view path = markdown_link(ctx, line, index, links);
            if (!path.empty()) result = path;
        } else {
            text(ctx, line, Font_Id::Font2);
        }
    }
    // A view into `text_block`, valid only as long as that text is.
    return result;
}

}  // namespace qui
