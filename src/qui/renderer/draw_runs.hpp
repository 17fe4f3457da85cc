#pragma once
// How a backend cuts the frame's sorted vertices into draws that a cheap
// program can carry.
//
// Texture runs: a cheap program samples one texture, so the frame is drawn
// in runs. A run grows over every command that is untextured (ids 0 and 1
// need no texture) or uses the run's texture, and a command with another
// texture starts the next run. Untextured primitives never split the frame;
// a frame of labels and backgrounds is one draw per font page.
//
// Rare kinds: the hue ring, HSV gradients, dashed and anti-aliased lines
// have costly fragment code and few frames hold many of them. A software
// rasteriser runs the code of every kind for every fragment, so the spans of
// the frame without them are drawn by a program compiled without their
// code; the spans holding them go to the full program.

#include "qui/renderer/draw_list.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace qui_renderer {

// Past this many spans of rare kinds (lines between many small widgets), the
// whole frame is drawn by the full program rather than in many small draws.
inline constexpr size_t max_rare_spans = 64;

inline bool rare_kind(Vertex v) {
    const Prim_Kind k = vertex_kind(v);
    return k == Prim_Kind::Vertex_HSV || k == Prim_Kind::Color_Ring || k == Prim_Kind::Dashed_Line ||
           k == Prim_Kind::Line_AA;
}

// [first vertex, end) of the spans holding a rare kind; reused every frame
// (reserve max_rare_spans + 1 entries once).
using Rare_Spans = std::vector<std::pair<size_t, size_t>>;

// Finds the spans of rare kinds in the first `count` sorted vertices; false
// when there are too many to draw apart (the whole frame is then one span).
inline bool find_rare_spans(Rare_Spans& spans, const Draw_List& dl, size_t count) {
    spans.clear();
    const Vertex* v = dl.sorted_vertex_buffer.get();
    size_t i = 0;
    while (i < count) {
        while (i < count && !rare_kind(v[i])) ++i;
        if (i == count) break;
        const size_t first = i;
        while (i < count && rare_kind(v[i])) ++i;
        if (spans.size() == max_rare_spans) {
            spans.assign(1, {0, count});
            return false;
        }
        spans.emplace_back(first, i);
    }
    return true;
}

// Calls draw(first, end, texture, full) for every piece of the first
// `vertex_count` vertices, in order: `texture` is the run's texture id (0
// when the run is untextured), `full` whether the piece holds rare kinds.
template <class Draw>
void for_each_draw_run(Rare_Spans& spans, const Draw_List& dl, size_t vertex_count, Draw&& draw) {
    find_rare_spans(spans, dl, vertex_count);
    const auto draw_span = [&](size_t first, size_t end, Texture_Id texture) {
        const auto piece = [&](size_t from, size_t to, bool full) {
            if (to > from) draw(from, to, texture, full);
        };
        size_t at = first;
        for (const auto& [rare_first, rare_end] : spans) {
            if (rare_end <= at) continue;
            if (rare_first >= end) break;
            piece(at, std::max(at, rare_first), false);
            const size_t stop = std::min(rare_end, end);
            piece(std::max(at, rare_first), stop, true);
            at = stop;
        }
        piece(at, end, false);
    };
    size_t run_start = 0, run_end = 0;
    Texture_Id run_texture = 0;
    const auto flush = [&] {
        if (run_end > run_start) draw_span(run_start, run_end, run_texture);
        run_start = run_end;
        run_texture = 0;
    };
    for (const Draw_Command& c : dl.commands) {
        if (c.texture >= 2 && run_texture >= 2 && c.texture != run_texture) flush();
        if (c.texture >= 2) run_texture = c.texture;
        run_end = std::min<size_t>(size_t(c.vertex_offset) + c.vertex_count, vertex_count);
    }
    run_end = vertex_count;
    flush();
}

}  // namespace qui_renderer
