#pragma once
// Rubber-band and multi-selection for immediate-mode lists and canvases.
//
// `qui::selection` tracks and draws the band dragged from empty space in an
// area; it is called after the area's own widgets, so a press on an item
// (which makes it the active widget) never starts one.
//
// `qui_selection::Selection<K>` keeps which items are selected across
// frames: click, Ctrl-click toggling, box selection (with Ctrl: inverting
// inside the box), select-all, and items not drawn in a pass dropped. Keys
// are identities only and are never dereferenced: K is any ordered value
// (64-bit ids, 16-byte item references). A pass, once per frame, is
// begin_items; for every visible item its widget, then update_item; then
// end_items while the area's clip is pushed.
//
// The sets are sorted vectors that keep their storage, so a pass allocates
// nothing once they have grown.

#include "qui/context.hpp"

#include <algorithm>
#include <span>
#include <vector>

namespace qui {

// Updates `rect` (window pixels) and `selecting` from the mouse and draws
// the band, fading out for 0.2 s after release. `rect` is the band's id, so
// it must not live on the stack.
void selection(Context& ctx, Rect* rect, bool* selecting);

}  // namespace qui

namespace qui_selection {

// A sorted set over a reused vector.
template <class K>
class Key_Set {
public:
    bool contains(const K& k) const { return std::binary_search(keys_.begin(), keys_.end(), k); }
    void insert(const K& k) {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), k);
        if (it == keys_.end() || k < *it) keys_.insert(it, k);
    }
    void erase(const K& k) {
        auto it = std::lower_bound(keys_.begin(), keys_.end(), k);
        if (it != keys_.end() && !(k < *it)) keys_.erase(it);
    }
    void clear() { keys_.clear(); }
    bool empty() const { return keys_.empty(); }
    size_t size() const { return keys_.size(); }
    std::span<const K> keys() const { return keys_; }
    void assign(const Key_Set& other) { keys_.assign(other.keys_.begin(), other.keys_.end()); }
    // Appends without keeping order; `settle` sorts and drops duplicates.
    void append_unsorted(const K& k) { keys_.push_back(k); }
    void settle() {
        std::sort(keys_.begin(), keys_.end());
        keys_.erase(std::unique(keys_.begin(), keys_.end(), [](const K& a, const K& b) { return !(a < b) && !(b < a); }),
                    keys_.end());
    }
    // Keeps only the keys `other` holds too.
    void keep_only(const Key_Set& other) {
        keys_.erase(std::remove_if(keys_.begin(), keys_.end(), [&](const K& k) { return !other.contains(k); }),
                    keys_.end());
    }

private:
    std::vector<K> keys_;
};

template <class K>
struct Selection {
    Key_Set<K> box_base;  // the selection when a Ctrl box began
    Key_Set<K> selected;
    Key_Set<K> touched;   // registered in the current pass (sorted at its end)
    bool box_was_active = false;
    bool box_active = false;  // written by the rubber band
    bool pressed = false;     // an item was pressed in this mouse press
    bool dragging = false;    // ... and the mouse left the drag protection since
    qui::Rect box_rect;       // written by the rubber band
    qui::Modifiers press_modifiers;  // held at the last left press
};

// The parts that only read the context.
namespace detail {
bool left_pressed(const qui::Context& ctx);
bool ctrl_alone(const qui::Context& ctx);
// The last widget was pressed this frame with the left or right button.
bool last_item_pressed(const qui::Context& ctx);
// Positive-area overlap; touching edges do not count.
bool overlaps(qui::Rect a, qui::Rect b);
// Drag state at the end of a pass.
void end_press(const qui::Context& ctx, bool& pressed, bool& dragging);
}  // namespace detail

template <class K>
bool is_selected(const Selection<K>& s, const K& k) {
    return s.selected.contains(k);
}

template <class K>
void select(Selection<K>& s, const K& k) {
    s.selected.insert(k);
}

template <class K>
void select_all(Selection<K>& s, std::span<const K> keys) {
    s.selected.clear();
    for (const K& k : keys) s.selected.append_unsorted(k);
    s.selected.settle();
}

// The selected keys in key order (not selection order).
template <class K>
std::span<const K> get_selected_items(const Selection<K>& s) {
    return s.selected.keys();
}

template <class K>
void purge_untouched_items(Selection<K>& s) {
    s.touched.settle();
    s.selected.keep_only(s.touched);
}

template <class K>
void begin_items(qui::Context& ctx, Selection<K>& s) {
    if (detail::left_pressed(ctx)) s.press_modifiers = ctx.io.modifiers;
    if (s.box_active) {
        if (!s.box_was_active) {
            s.box_base.clear();
            if (detail::ctrl_alone(ctx)) s.box_base.assign(s.selected);
        }
        s.selected.clear();
    }
    s.box_was_active = s.box_active;
    s.touched.clear();
}

// The click rule: a press on a selected item keeps the selection (so that
// several items can be dragged) unless Ctrl alone toggles it off; a press on
// an unselected item selects it alone, or adds it with Ctrl alone.
template <class K>
void press_item(qui::Context& ctx, Selection<K>& s, const K& k) {
    const bool ctrl = detail::ctrl_alone(ctx);
    if (s.selected.contains(k)) {
        if (ctrl) s.selected.erase(k);
    } else {
        if (!ctrl) s.selected.clear();
        s.selected.insert(k);
    }
    s.pressed = true;
}

// Registers the item whose widget was made last (ctx.last_id, last_rect).
template <class K>
void update_item(qui::Context& ctx, Selection<K>& s, const K& k) {
    s.touched.append_unsorted(k);
    if (detail::last_item_pressed(ctx)) press_item(ctx, s, k);
    if (s.box_active) {
        const bool inside = detail::overlaps(ctx.last_rect, s.box_rect);
        if (inside == s.box_base.contains(k)) s.selected.erase(k);
        else s.selected.insert(k);
    }
}

template <class K>
void end_items(qui::Context& ctx, Selection<K>& s) {
    qui::selection(ctx, &s.box_rect, &s.box_active);
    purge_untouched_items(s);
    detail::end_press(ctx, s.pressed, s.dragging);
}

}  // namespace qui_selection
