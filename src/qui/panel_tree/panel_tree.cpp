#include "qui/panel_tree/panel_tree.hpp"

#include "color_gradient/base64.hpp"
#include "color_gradient/half.hpp"
#include "qts/log.hpp"
#include "qui/draw.hpp"
#include "qui/interaction.hpp"
#include "qui/layout.hpp"
#include "qui/test_state.hpp"
#include "qts/utf8.hpp"

#include <algorithm>
#include <cmath>

namespace qui_panel_tree {
namespace {

constexpr uint16_t half_of_one_half = 0x3800;

size_t at(Handle h) { return 5 * size_t(h) + 1; }

void write_node(Tree& t, Handle h, const Node_View& n) {
    uint8_t* p = t.bytes.data() + at(h);
    if (n.kind == Kind::Leaf) {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(n.id >> (8 * i));
    } else if (n.kind == Kind::Empty) {
        p[0] = p[1] = p[2] = p[3] = 0;
    } else {
        p[0] = n.first;
        p[1] = n.second;
        p[2] = uint8_t(n.split);
        p[3] = uint8_t(n.split >> 8);
    }
    p[4] = uint8_t(n.kind);
}

void clear_node(Tree& t, Handle h) {
    for (size_t i = 0; i < 5; ++i) t.bytes[at(h) + i] = 0;
}

bool is_split(Kind k) { return k == Kind::Horizontal_Split || k == Kind::Vertical_Split; }
bool valid_handle(Handle h) { return h >= 1 && h <= max_nodes; }

// The lowest free handle other than `taken`; 0 when none.
Handle free_handle(const Tree& t, Handle taken) {
    for (Handle h = 1; h <= max_nodes; ++h)
        if (h != taken && t.bytes[at(h) + 4] == 0) return h;
    return 0;
}

// A valid tree has at most 63 nodes, each visited once; the budget keeps a
// tree corrupted in memory (a split that is its own child) from recursing
// without end.
void process_node(qui::Context& ctx, Tree& t, State& s, Handle h, int& budget) {
    if (--budget < 0) return;
    qui::push_id_raw(ctx, qui::get_id_int(ctx, h));
    const Node_View n = node(t, h);
    if (n.kind == Kind::Leaf) {
        const qui::Rect cell = qui::layout_next(ctx, true);
        if (s.handle_count < s.handles.size()) s.handles[s.handle_count++] = {n.id, h};
        s.rects[h] = cell;
        s.visible[h] = true;
        if (qui::is_mouse_over(ctx, cell)) s.hovered = h;
    } else if (is_split(n.kind)) {
        if (is_hidden(t, s, n.first)) {
            process_node(ctx, t, s, n.second, budget);
        } else if (is_hidden(t, s, n.second)) {
            process_node(ctx, t, s, n.first, budget);
        } else {
            double ratio = color_gradient::half_to_f64(n.split);
            qui_panel_tree::hvsplit(ctx, "", false, &ratio, n.kind == Kind::Vertical_Split, 0.5);
            Node_View changed = n;
            changed.split = color_gradient::f64_to_half(ratio);
            write_node(t, h, changed);
            process_node(ctx, t, s, n.first, budget);
            process_node(ctx, t, s, n.second, budget);
        }
    }
    qui::pop_id(ctx);
}

}  // namespace

Node_View node(const Tree& t, Handle h) {
    if (!valid_handle(h)) return {};
    const uint8_t* p = t.bytes.data() + at(h);
    Node_View n;
    n.kind = p[4] <= 3 ? Kind(p[4]) : Kind::Empty;
    if (n.kind == Kind::Leaf) {
        n.id = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    } else if (is_split(n.kind)) {
        n.first = p[0];
        n.second = p[1];
        n.split = uint16_t(p[2] | p[3] << 8);
    }
    return n;
}

Handle State::handle_of(Id id) const {
    for (size_t i = 0; i < handle_count; ++i)
        if (handles[i].first == id) return handles[i].second;
    return 0;
}

bool State::is_id_hidden(Id id) const {
    for (size_t i = 0; i < hidden_count; ++i)
        if (hidden[i].first == id) return hidden[i].second;
    return false;
}

void State::set_hidden(Id id, bool value) {
    for (size_t i = 0; i < hidden_count; ++i)
        if (hidden[i].first == id) {
            hidden[i].second = value;
            return;
        }
    if (hidden_count < hidden.size()) hidden[hidden_count++] = {id, value};
}

std::string dump_string(const Tree& t) {
    size_t n = tree_bytes;
    size_t last = 0;
    for (size_t i = 1; i < tree_bytes; ++i)
        if (t.bytes[i] != 0) last = i;
    if (last != 0) n = last + 1;
    return color_gradient::base64_encode(std::span<const uint8_t>(t.bytes.data(), n));
}

bool load_string(Tree& out, std::string_view text, std::span<const Id> expected) {
    const auto decoded = color_gradient::base64_decode(text);
    if (!decoded || decoded->size() > tree_bytes) return false;
    Tree t;
    std::copy(decoded->begin(), decoded->end(), t.bytes.begin());

    // Walk from the root with an explicit stack: every node reached once
    // (a second visit is a cycle or a second parent), so a hostile string
    // cannot make the walk recurse or loop.
    std::array<bool, max_nodes + 1> seen{};
    std::array<Handle, max_nodes + 1> stack{};
    size_t depth = 0;
    std::array<size_t, max_nodes> leaf_count_by_expected{};
    if (!valid_handle(root(t))) return false;
    stack[depth++] = root(t);
    while (depth > 0) {
        const Handle h = stack[--depth];
        if (!valid_handle(h) || seen[h]) return false;
        seen[h] = true;
        const uint8_t kind = t.bytes[at(h) + 4];
        if (kind == uint8_t(Kind::Leaf)) {
            const Id id = node(t, h).id;
            const auto it = std::find(expected.begin(), expected.end(), id);
            if (it == expected.end()) return false;
            const size_t k = size_t(it - expected.begin());
            if (k >= leaf_count_by_expected.size() || ++leaf_count_by_expected[k] > 1) return false;
        } else if (kind == uint8_t(Kind::Horizontal_Split) || kind == uint8_t(Kind::Vertical_Split)) {
            const Node_View n = node(t, h);
            if (!std::isfinite(color_gradient::half_to_f64(n.split))) return false;
            if (!valid_handle(n.first) || !valid_handle(n.second) || n.first == n.second) return false;
            stack[depth++] = n.first;
            if (depth > max_nodes) return false;
            stack[depth++] = n.second;
        } else {
            return false;  // empty node or unknown kind inside the tree
        }
    }
    for (size_t k = 0; k < expected.size(); ++k)
        if (k >= leaf_count_by_expected.size() || leaf_count_by_expected[k] != 1) return false;
    for (Handle h = 1; h <= max_nodes; ++h)
        if (!seen[h] && t.bytes[at(h) + 4] != 0) return false;  // a node outside the tree
    out = t;
    return true;
}

Tree default_tree() {
    Tree t;
    t.bytes[0] = 1;
    write_node(t, 1, {Kind::Leaf, 0, 0, 0, panel_id("viewport")});
    split_leaf_from_id(t, 1, 2, panel_id("graph"));       // viewport 3 | graph 2
    split_leaf_from_id(t, 3, 3, panel_id("timeline"));    // below the viewport
    split_leaf_from_id(t, 2, 3, panel_id("parameters"));  // below the graph
    return t;
}

Tree load_string_or_default(std::string_view text) {
    std::array<Id, default_panel_names.size()> ids{};
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = panel_id(default_panel_names[i]);
    Tree t;
    if (load_string(t, text, ids)) return t;
    if (!text.empty()) qts::log_warn("Invalid panel layout {}; using the default layout", qts::quoted(text));
    return default_tree();
}

bool split_leaf_from_id(Tree& t, Handle a, int side, Id id) {
    if (!valid_handle(a) || t.bytes[at(a) + 4] == 0 || side < 0 || side > 3) return false;
    const Handle d = free_handle(t, 0);
    const Handle g = d ? free_handle(t, d) : 0;
    if (!d || !g) return false;
    write_node(t, d, {Kind::Leaf, 0, 0, 0, id});
    for (size_t i = 0; i < 5; ++i) t.bytes[at(g) + i] = t.bytes[at(a) + i];
    Node_View split;
    split.split = half_of_one_half;
    split.kind = (side == 0 || side == 2) ? Kind::Horizontal_Split : Kind::Vertical_Split;
    split.first = side < 2 ? d : g;
    split.second = side < 2 ? g : d;
    write_node(t, a, split);
    return true;
}

Handle find_parent(const Tree& t, Handle start, Handle child) {
    // Depth-first with an explicit stack bounded by the node count, so a
    // malformed tree cannot recurse without end.
    std::array<Handle, max_nodes + 1> stack{};
    size_t depth = 0;
    stack[depth++] = start;
    int visits = 0;
    while (depth > 0 && visits++ <= int(max_nodes)) {
        const Handle a = stack[--depth];
        const Node_View n = node(t, a);
        if (!is_split(n.kind)) continue;
        if (n.first == child || n.second == child) return a;
        if (depth + 2 > stack.size()) break;
        stack[depth++] = n.second;  // searched after the first child's subtree
        stack[depth++] = n.first;
    }
    return 0;
}

bool remove_leaf(Tree& t, Handle x) {
    if (node(t, x).kind != Kind::Leaf) return false;
    const Handle p = find_parent(t, root(t), x);
    if (!p) return false;
    const Node_View pn = node(t, p);
    const Handle s = pn.first == x ? pn.second : pn.first;
    for (size_t i = 0; i < 5; ++i) t.bytes[at(p) + i] = t.bytes[at(s) + i];
    clear_node(t, x);
    clear_node(t, s);
    return true;
}

bool is_hidden(const Tree& t, const State& s, Handle h) {
    // Bounded like the walks: a valid tree is at most 63 nodes deep.
    const Node_View n = node(t, h);
    if (n.kind == Kind::Leaf) return s.is_id_hidden(n.id);
    if (!is_split(n.kind)) return false;
    std::array<Handle, max_nodes + 1> stack{};
    size_t depth = 0;
    stack[depth++] = h;
    int visits = 0;
    while (depth > 0) {
        if (visits++ > int(max_nodes)) return false;
        const Node_View m = node(t, stack[--depth]);
        if (m.kind == Kind::Leaf) {
            if (!s.is_id_hidden(m.id)) return false;
        } else if (is_split(m.kind)) {
            if (depth + 2 > stack.size()) return false;
            stack[depth++] = m.first;
            stack[depth++] = m.second;
        }
    }
    return true;
}

void begin(qui::Context& ctx, Tree& t, State& s) {
    s.hovered = 0;
    s.visible = {};
    s.handle_count = 0;
    int budget = int(max_nodes);
    if (valid_handle(root(t))) process_node(ctx, t, s, root(t), budget);
}

namespace {

// The whole remaining layout body, taken as one cell.
qui::Rect take_body(qui::Context& ctx) {
    const qui::Unit fill[] = {qui::Unit(0)};
    qui::layout(ctx, fill, fill, true);
    return qui::layout_next(ctx, true);
}

// The divider at `pos` across the cell, then both parts queued so that the
// next layout_next gives the first part, the one after it the second.
void draw_and_queue(qui::Context& ctx, qui::Rect cell, int32_t pos, bool vertical) {
    using qui::Rect;
    const int32_t d = ctx.style.size(qui::Size_Id::Divider);
    const Rect divider = vertical ? Rect{cell.x, cell.y + pos, cell.w, d} : Rect{cell.x + pos, cell.y, d, cell.h};
    qui::draw_rect(ctx, divider, ctx.style.color(qui::Color_Id::Divider));
    // Queued last first.
    if (vertical) {
        qui::layout_push_next(ctx, {cell.x, cell.y + pos + d, cell.w, cell.h - pos - d});
        qui::layout_push_next(ctx, {cell.x, cell.y, cell.w, pos});
    } else {
        qui::layout_push_next(ctx, {cell.x + pos + d, cell.y, cell.w - pos - d, cell.h});
        qui::layout_push_next(ctx, {cell.x, cell.y, pos, cell.h});
    }
}

struct Grab {
    bool dragging = false;   // held with exactly the left button this frame
    double moved = 0;        // pixels along the axis since the press
    bool double_click = false;
};

// The 8-pixel grab zone centred on the divider: `start` is remembered when
// the zone is pressed and handed back in `io.active_in_value` while it is
// dragged. The zone reaches past the line into the parts beside it, which
// are drawn later: what they draw there (a node, a check box, a row) takes
// the pointer, the zone only what is left.
Grab grab_zone(qui::Context& ctx, uint64_t id, qui::Rect cell, int32_t pos, bool vertical, double& start,
               double current) {
    using namespace qui;
    const int32_t g = unit_to_i32(ctx, Unit(8));
    const Rect zone =
        vertical ? Rect{cell.x, cell.y + pos - g / 2, cell.w, g} : Rect{cell.x + pos - g / 2, cell.y, g, cell.h};
    const Widget_Result res = update_widget(ctx, id, zone, GRAB_ZONE);
    Io& io = ctx.io;
    if (res & ACTIVATED) io.active_in_value = {current, current};
    start = io.active_in_value[0];
    Grab grab;
    if (ctx.active_id == id && io.mouse_down == Mouse_Buttons{Mouse_Button::Left}) {
        const size_t axis = vertical ? 1 : 0;
        grab.dragging = true;
        grab.moved = double(io.mouse_pos[axis] - io.mouse_pressed_pos[axis]);
        io.pressed_panel = nullptr;
    }
    grab.double_click = (res & LEFT_CLICK) && io.click_count == 2;
    if (ctx.hover_id == id || ctx.active_id == id)
        io.mouse_cursor = vertical ? Mouse_Cursor::Vertical_Resize : Mouse_Cursor::Horizontal_Resize;
    return grab;
}

// Style pixels of a size given at scale 1, rounded as layout units are.
int32_t scaled_px(const qui::Context& ctx, double size) {
    if (!(size > 0)) return 0;
    return std::max<int32_t>(1, int32_t(std::lround(std::min(size * ctx.style.scale, 1e9))));
}

}  // namespace

double hvsplit(qui::Context& ctx, std::string_view label, bool far_side, double* ratio, bool vertical, double size) {
    using namespace qui;
    const Rect cell = take_body(ctx);
    const uint64_t id = get_id_string(ctx, label);
    // The docking layout's dividers have no label: a test knows them by
    // what they divide.
    if (label.empty() && ctx.test_state) [[unlikely]]
        name_for_tests(ctx, id, vertical ? "#row divider" : "#column divider");
    double r = ratio ? *ratio : get_state(ctx, id, Basic::of_f64(size)).f;

    const int32_t t = vertical ? cell.h : cell.w;
    const int32_t d = ctx.style.size(Size_Id::Divider);
    int32_t pos = 0;
    if (std::abs(size) > 1) {
        const int32_t s = unit_to_i32(ctx, Unit(int32_t(size)));
        pos = far_side ? t - s : s;
    } else {
        pos = int32_t(std::clamp(r, 0.05, 0.95) * t) - d;
    }
    if (!(size > 1)) {
        double start = r;
        const Grab grab = grab_zone(ctx, id, cell, pos, vertical, start, r);
        // Kept at the limit it is drawn at: an overshoot remembered here
        // would be a dead zone at the next drag.
        if (grab.dragging && t != 0) r = std::clamp(start + grab.moved / double(t), 0.05, 0.95);
        if (grab.double_click) r = size;
        if (std::isfinite(r)) set_state(ctx, id, Basic::of_f64(r));
    }
    draw_and_queue(ctx, cell, pos, vertical);
    if (ratio) *ratio = r;
    return r;
}

int32_t hvsplit_sized(qui::Context& ctx, std::string_view label, bool far_side, bool vertical,
                      const Sized_Split& split) {
    using namespace qui;
    const Rect cell = take_body(ctx);
    const uint64_t id = get_id_string(ctx, label);
    double stored = get_state(ctx, id, Basic::of_f64(split.size)).f;
    if (!std::isfinite(stored)) stored = split.size;

    const int32_t t = vertical ? cell.h : cell.w;
    const int32_t d = ctx.style.size(Size_Id::Divider);
    // Where the first part may end: each part keeps its minimum; in a cell
    // too small for both the first part wins, and nothing leaves the cell.
    const int32_t room = std::max(0, t - d);
    const int32_t lo = std::min(scaled_px(ctx, split.min_first), room);
    const int32_t hi = std::max(lo, room - scaled_px(ctx, split.min_second));
    const auto unclamped_pos = [&](double size) {
        const int32_t s = scaled_px(ctx, size);
        return far_side ? t - s : s;
    };
    const auto pos_of = [&](double size) { return std::clamp(unclamped_pos(size), lo, hi); };
    const auto size_of = [&](int32_t pos) { return double(far_side ? t - pos : pos) / ctx.style.scale; };
    const int32_t pos = pos_of(stored);

    // A drag starts from the size as drawn, so a size remembered beyond a
    // limit of this cell leaves no dead zone.
    double start = stored;
    Rect along = cell;
    (vertical ? along.w : along.h) += std::max(0, split.grab_reach);
    const Grab grab = grab_zone(ctx, id, along, pos, vertical, start, size_of(pos));
    if (grab.dragging && ctx.style.scale > 0) {
        const double wanted = start + (far_side ? -grab.moved : grab.moved) / ctx.style.scale;
        const int32_t at = pos_of(wanted);
        // Stored as drawn when a limit stopped it, else exactly where the
        // pointer put it.
        stored = at == unclamped_pos(wanted) ? wanted : size_of(at);
    }
    if (grab.double_click) stored = split.size;
    if (std::isfinite(stored)) set_state(ctx, id, Basic::of_f64(stored));
    draw_and_queue(ctx, cell, pos, vertical);
    return pos;
}

}  // namespace qui_panel_tree
