/*
 * Records what a frame drew and writes it out as lines of tab-separated text.
 * test_state_begin_frame empties the per-frame lists and maps and adds up the input, the hooks
 * then fill them while the UI is drawn, and write_test_state has to run before the next frame
 * begins. Widgets refer to names, labels and marks by id, and these are looked up only when
 * writing, so a panel may name a widget before or after it is drawn. Apart from name_for_tests and
 * mark_for_tests, the procedures need `test_state` to be set.
 */
#include "qui/test_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <tuple>
#include <utility>

namespace qui {
namespace {

// A field of a line: tabs and line breaks would split it.
void append_field(std::string& out, std::string_view text) {
    // One space for each replaced character, so the length stays the same.
    for (char c : text) out.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
}

// What a user sees of a label: its shown part, or the whole label when
// nothing of it is shown.
std::string_view shown_text(std::string_view label) {
    const std::string_view shown = label_text(label);
    return shown.empty() ? label : shown;
}

// The name of an id: the one a panel gave it, else the shown part of the
// label it was hashed from, else "#" and its hexadecimal value. With
// `whole`, the whole label instead of its shown part.
void append_name(const Test_State& s, std::string& out, uint64_t id, bool whole = false) {
    // Id 0 leaves the field empty; the caller still writes the tabs, so the columns keep their
    // places.
    if (id == 0) return;
    // A given name wins even with `whole`, so a named widget shows the same text as name and as
    // label.
    if (auto it = s.names.find(id); it != s.names.end())
        append_field(out, it->second);
    else if (auto l = s.labels.find(id); l != s.labels.end())
        append_field(out, whole ? std::string_view(l->second) : shown_text(l->second));
    else
        fmt::format_to(std::back_inserter(out), "#{:x}", id);
}

// Only the top clip is applied: one pushed with `intersect` has already been cut by those below
// it.
Rect clipped(const Context& ctx, Rect r) {
    if (ctx.clip_stack.empty()) return r;
    return rect_intersection(r, ctx.clip_stack.back());
}

}  // namespace

// A second name in the same frame replaces the first, while marks add up. Does nothing when not
// recording, so panels can call it unconditionally.
void name_for_tests(Context& ctx, uint64_t id, std::string_view name, std::string_view marks) {
    if (!ctx.test_state) return;
    ctx.test_state->names[id].assign(name);
    if (!marks.empty()) mark_for_tests(ctx, id, marks);
}

void mark_for_tests(Context& ctx, uint64_t id, std::string_view marks) {
    if (!ctx.test_state) return;
    std::string& m = ctx.test_state->marks[id];
    // "node" followed by "selected" becomes "node selected"; repeated words are not merged.
    if (!m.empty()) m += ' ';
    m += marks;
}

void test_state_label(Context& ctx, uint64_t id, std::string_view label) {
    // The first label wins: an id hashed again later in the frame (a lookup
    // of its state) names the same widget.
    ctx.test_state->labels.try_emplace(id, label);
}

namespace {

// The id and depth of the window being drawn in (0 and 0 outside any).
std::pair<uint64_t, int32_t> current_window(Context& ctx) {
    if (ctx.window_stack.empty()) return {0, 0};
    Test_State& s = *ctx.test_state;
    const qui::Window* win = ctx.window_stack.back();
    // The window stack holds records without their ids, so the id is searched for in
    // `window_state` once and then remembered by address.
    auto it = s.window_ids.find(win);
    if (it == s.window_ids.end())
        for (const auto& [wid, record] : ctx.window_state)
            if (record == win) it = s.window_ids.emplace(win, wid).first;
    // A window not found there gets id 0 but keeps its depth.
    return {it != s.window_ids.end() ? it->second : 0, win->z_index};
}

void record(Context& ctx, uint64_t id, Rect rect, Widget_Flags flags, bool panel) {
    Test_State& s = *ctx.test_state;
    const Rect r = clipped(ctx, rect);
    // What is clipped away entirely is not listed, so a listed widget has a visible part. One at y
    // 90, 20 high, under a clip ending at 100 is recorded 10 high.
    if (r.w <= 0 || r.h <= 0) return;
    Test_State::Widget w;
    w.id = id;
    w.rect = r;
    w.disabled = (flags & DISABLED) != 0;
    w.panel = panel;
    std::tie(w.window, w.z) = current_window(ctx);
    s.widgets.push_back(w);
}

}  // namespace

void test_state_widget(Context& ctx, uint64_t id, Rect rect, Widget_Flags flags) { record(ctx, id, rect, flags, false); }

// Passes no flags, so a panel is never recorded as disabled.
void test_state_panel(Context& ctx, uint64_t id, Rect rect) { record(ctx, id, rect, 0, true); }

void test_state_text(Context& ctx, Rect rect, std::string_view shown, std::string_view whole, bool cut) {
    const Rect r = clipped(ctx, rect);
    if (r.w <= 0 || r.h <= 0) return;
    Test_State::Text t;
    t.rect = r;
    std::tie(t.window, t.z) = current_window(ctx);
    t.cut = cut;
    // Copied, because the lines are written after the drawing code has returned.
    t.shown.assign(shown);
    t.whole.assign(whole);
    ctx.test_state->texts.push_back(std::move(t));
}

// Neither clipped nor tied to a window: the rectangle is recorded as given.
void test_state_tooltip(Context& ctx, Rect rect, std::string_view text) {
    ctx.test_state->tooltips.push_back({rect, std::string(text)});
}

void test_state_window(Context& ctx, uint64_t id, std::string_view label, const qui::Window& window, Rect shown,
                       bool modal) {
    Test_State& s = *ctx.test_state;
    // A window is known by its title, whatever else hashed its id first.
    s.labels[id].assign(label);
    // Kept even if the shown part is empty, unlike widgets and texts.
    s.windows.push_back({id, shown, window.z_index, window.popup, modal});
}

// Must run before the frame's first hook, or what that hook recorded is lost. Window ids, pointer
// frames and input counts carry over from frame to frame.
void test_state_begin_frame(Context& ctx) {
    Test_State& s = *ctx.test_state;
    const Io& io = ctx.io;
    s.widgets.clear();
    s.windows.clear();
    s.texts.clear();
    s.tooltips.clear();
    s.labels.clear();
    s.names.clear();
    s.marks.clear();
    // A frame without pointer samples takes no slot, so idle frames do not push out an earlier
    // gesture.
    if (!io.mouse_path.empty()) {
        Test_State::Pointer_Frame* f = nullptr;
        if (s.pointer_frames.size() < Test_State::pointer_frames_kept) {
            f = &s.pointer_frames.emplace_back();
        } else {
            // The list is full and becomes a ring: the 33rd frame overwrites slot 0 and makes slot
            // 1 the oldest.
            f = &s.pointer_frames[s.oldest_pointer_frame];
            s.oldest_pointer_frame = (s.oldest_pointer_frame + 1) % s.pointer_frames.size();
        }
        f->frame = ctx.current_frame;
        f->path.clear();
        for (const Pointer_Sample& p : io.mouse_path) f->path.push_back(p.pos);
    }
    // One bit for each button: two buttons pressed in the same frame add 2.
    s.presses += std::popcount(unsigned(io.mouse_pressed.bits));
    s.releases += std::popcount(unsigned(io.mouse_released.bits));
    // An event counts either as a key or as typed text, by the length of its text range: 3 to 7
    // adds 4.
    for (const Input_Event& e : io.input_events) {
        if (e.stroke.key != Key::Invalid)
            ++s.keys;
        else
            s.characters += int64_t(e.text_end) - int64_t(e.text_begin);
    }
}

// Appends to `out` without clearing it. The inserter holds the string rather than a position in
// it, so format_to and += can alternate.
void write_test_state(const Context& ctx, std::string& out) {
    const Test_State& s = *ctx.test_state;
    auto o = std::back_inserter(out);
    fmt::format_to(o, "mouse\t{}\t{}\n", ctx.io.mouse_pos[0], ctx.io.mouse_pos[1]);
    fmt::format_to(o, "input\t{}\t{}\t{}\t{}\n", s.presses, s.releases, s.keys, s.characters);
    out += "hover\t";
    append_name(s, out, ctx.hover_id);
    out += '\t';
    append_name(s, out, ctx.hover_id, true);
    out += "\nactive\t";
    // An active id with all bits set is written as an empty field, like 0, not as a hexadecimal
    // name.
    append_name(s, out, ctx.active_id == ~uint64_t(0) ? 0 : ctx.active_id);
    out += "\nfocus\t";
    const Text_Edit_State& edit = ctx.text_edit_state;
    // The edit state alone is not enough: its box must also be the active widget, otherwise the
    // focus line has no name or text.
    if (edit.id != 0 && ctx.active_id == edit.id) {
        append_name(s, out, edit.id);
        out += '\t';
        append_field(out, edit.text);
    }
    out += '\n';
    // "modal" takes precedence over "popup" when both are set.
    for (const Test_State::Window& w : s.windows) {
        fmt::format_to(o, "window\t{}\t{}\t{}\t{}\t{}\t{}\t", w.rect.x, w.rect.y, w.rect.w, w.rect.h, w.z,
                       w.modal ? "modal" : w.popup ? "popup" : "-");
        append_name(s, out, w.id);
        out += '\n';
    }
    for (const Test_State::Widget& w : s.widgets) {
        fmt::format_to(o, "{}\t{}\t{}\t{}\t{}\t{}\t", w.panel ? "panel" : "widget", w.rect.x, w.rect.y, w.rect.w,
                       w.rect.h, w.z);
        append_name(s, out, w.window);
        out += '\t';
        std::string marks;
        // Works on a copy, so "disabled" is added to the line and not to the stored marks: "tab
        // selected" becomes "tab selected disabled".
        if (auto it = s.marks.find(w.id); it != s.marks.end()) marks = it->second;
        if (w.disabled) marks += marks.empty() ? "disabled" : " disabled";
        append_field(out, marks.empty() ? std::string_view("-") : std::string_view(marks));
        out += '\t';
        append_name(s, out, w.id);
        out += '\t';
        append_name(s, out, w.id, true);
        out += '\n';
    }
    for (const Test_State::Text& t : s.texts) {
        fmt::format_to(o, "text\t{}\t{}\t{}\t{}\t{}\t", t.rect.x, t.rect.y, t.rect.w, t.rect.h, t.z);
        append_name(s, out, t.window);
        out += t.cut ? "\tcut\t" : "\twhole\t";
        append_field(out, t.shown);
        out += '\t';
        append_field(out, t.whole);
        out += '\n';
    }
    for (const Test_State::Tooltip& t : s.tooltips) {
        fmt::format_to(o, "tooltip\t{}\t{}\t{}\t{}\t", t.rect.x, t.rect.y, t.rect.w, t.rect.h);
        append_field(out, t.text);
        out += '\n';
    }
    // Starts at the oldest slot and wraps around: with 32 frames and the oldest at 1, the order is
    // 1 to 31, then 0. Until the ring is full the oldest is 0, which is plain order.
    for (size_t i = 0; i < s.pointer_frames.size(); ++i) {
        const Test_State::Pointer_Frame& f = s.pointer_frames[(s.oldest_pointer_frame + i) % s.pointer_frames.size()];
        fmt::format_to(o, "path\t{}", f.frame);
        for (const auto& [x, y] : f.path) fmt::format_to(o, "\t{},{}", x, y);
        out += '\n';
    }
}

}  // namespace qui
