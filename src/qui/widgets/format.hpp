#pragma once
// Short texts formatted for one widget call (labels, numbers, hints) in a
// fixed buffer on the stack, so drawing a frame allocates nothing. Longer
// texts are cut at the buffer's end.

#include <string_view>

namespace qui {

class Frame_Text {
public:
    Frame_Text& append(std::string_view s) {
        const size_t n = s.size() < capacity - size_ ? s.size() : capacity - size_;
        for (size_t i = 0; i < n; ++i) buf_[size_ + i] = s[i];
        size_ += n;
        buf_[size_] = 0;
        return *this;
    }
    // A caller-given format with one f64 argument (a widget's number format);
    // the "'" flag ("%'.0f") groups the whole part in threes: "15,000,000".
    Frame_Text& format_number(const char* format, double value);
    std::string_view view() const { return {buf_, size_}; }
    const char* c_str() const { return buf_; }
    void clear() { size_ = 0, buf_[0] = 0; }

    static constexpr size_t capacity = 511;

private:
    char buf_[capacity + 1] = {0};
    size_t size_ = 0;
};

}  // namespace qui
