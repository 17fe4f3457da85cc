#include "qui/clipboard.hpp"

#include "color_gradient/base64.hpp"
#include "qts/utf8.hpp"

#include <cstring>

namespace qui {
namespace {

uint64_t read_u64_le(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool is_marked(std::string_view text) {
    return text.size() >= clipboard_marker.size() && text.substr(0, clipboard_marker.size()) == clipboard_marker;
}

// What the system clipboard holds, without a byte order mark at its start
// (text copied from a file some editors wrote begins with one).
std::string clipboard_text(Context& ctx) {
    if (!ctx.io.get_clipboard) return {};
    std::string text = ctx.io.get_clipboard(ctx.io.udata);
    text.erase(0, text.size() - qts::without_byte_order_mark(text).size());
    return text;
}

Clipboard_Value plain(std::string_view text) {
    return {CLIPBOARD_TEXT, std::vector<uint8_t>(text.begin(), text.end())};
}

}  // namespace

void set_clipboard(Context& ctx, uint64_t type, std::span<const uint8_t> bytes) {
    if (!ctx.io.set_clipboard) return;
    if (type == CLIPBOARD_TEXT) {
        ctx.io.set_clipboard(ctx.io.udata, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        return;
    }
    std::vector<uint8_t> payload(8 + bytes.size());
    for (int i = 0; i < 8; ++i) payload[size_t(i)] = uint8_t(type >> (8 * i));
    if (!bytes.empty()) std::memcpy(payload.data() + 8, bytes.data(), bytes.size());
    std::string text(clipboard_marker);
    text += color_gradient::base64_encode(payload);
    ctx.io.set_clipboard(ctx.io.udata, text);
}

Clipboard_Value get_clipboard(Context& ctx) {
    const std::string text = clipboard_text(ctx);
    if (!is_marked(text)) return plain(text);
    const auto payload = color_gradient::base64_decode(std::string_view(text).substr(clipboard_marker.size()));
    if (!payload || payload->size() < 8) return plain(text);
    return {read_u64_le(payload->data()), std::vector<uint8_t>(payload->begin() + 8, payload->end())};
}

uint64_t get_clipboard_type(Context& ctx) {
    const std::string text = clipboard_text(ctx);
    if (!is_marked(text)) return CLIPBOARD_TEXT;
    // 16 characters are 12 bytes, enough for the id: the payload itself,
    // tens of kilobytes for a copied graph, is never decoded here. A
    // shorter payload must be complete canonical base64 on its own.
    const std::string_view probe = std::string_view(text).substr(clipboard_marker.size(), 16);
    const auto head = color_gradient::base64_decode(probe);
    if (!head || head->size() < 8) return CLIPBOARD_TEXT;
    return read_u64_le(head->data());
}

}  // namespace qui
