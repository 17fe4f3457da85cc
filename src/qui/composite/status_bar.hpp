#pragma once
// The status bar's list of input hints: while drawing, panels append items
// ("MiddleClick" "Pan"; "Camera is Locked" with no text), and the main
// window draws the list once per frame after every panel ran, then empties
// it. The list keeps its storage when emptied, so filling it every frame
// allocates nothing once it has grown.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qui_status_bar {

struct Item {
    std::string_view label;  // the gesture or key: "Shift+Click"
    std::string_view text;   // what it does; empty when the label is a note
};

class Status_Bar {
public:
    // Views into the list's own copy; valid until the next add or clear.
    Item operator[](size_t i) const;
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void clear();

    void append(std::string_view label, std::string_view text);

private:
    struct Entry {
        uint32_t label_at, label_size, text_at, text_size;
    };
    std::string bytes_;  // every label and text, back to back
    std::vector<Entry> entries_;
};

// Appends a copy of the item, in order; a null list takes nothing.
void add_item(Status_Bar* bar, std::string_view label, std::string_view text);

}  // namespace qui_status_bar
