/*
 * Packs hint labels and texts into one string and records offsets, not views, because growing the
 * string can move its storage; indexing turns the offsets back into views.
 */
#include "qui/composite/status_bar.hpp"

namespace qui_status_bar {

// `i` must be below `size()`; it is not range-checked.
Item Status_Bar::operator[](size_t i) const {
    const Entry& e = entries_[i];
    const std::string_view all = bytes_;
    return {all.substr(e.label_at, e.label_size), all.substr(e.text_at, e.text_size)};
}

void Status_Bar::clear() {
    bytes_.clear();
    entries_.clear();
}

void Status_Bar::append(std::string_view label, std::string_view text) {
    Entry e{};
    e.label_at = uint32_t(bytes_.size());
    e.label_size = uint32_t(label.size());
    bytes_ += label;
    e.text_at = uint32_t(bytes_.size());
    e.text_size = uint32_t(text.size());
    bytes_ += text;
    entries_.push_back(e);
}

void add_item(Status_Bar* bar, std::string_view label, std::string_view text) {
    if (bar) bar->append(label, text);
}

}  // namespace qui_status_bar
