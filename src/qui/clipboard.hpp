#pragma once
// The typed clipboard. The system clipboard holds text only: plain text goes
// there unchanged; any other value is stored as a fixed 16-character marker
// followed by base64 of its 8-byte type id (little-endian) and its bytes.
// Type ids are constants (FNV-1a-64 of a versioned name), the same in every
// run and build, so a value copied by one process pastes in another.

#include "qui/context.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qui {

inline constexpr std::string_view clipboard_marker = "PYRCLIP7Q4XVM2K9";

constexpr uint64_t clipboard_type_id(std::string_view versioned_name) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : versioned_name) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
    return h;
}
inline constexpr uint64_t CLIPBOARD_TEXT = clipboard_type_id("pyrelith.clipboard.text.v1");

struct Clipboard_Value {
    uint64_t type = CLIPBOARD_TEXT;
    std::vector<uint8_t> bytes;
};

// Text (type CLIPBOARD_TEXT) is passed through as it is.
void set_clipboard(Context& ctx, uint64_t type, std::span<const uint8_t> bytes);
// A marked text whose payload is not valid base64 or holds fewer than 8
// bytes is no typed value: it comes back as plain text.
Clipboard_Value get_clipboard(Context& ctx);
// Decodes at most 16 characters after the marker, so menus may ask every
// frame whether "Paste" applies.
uint64_t get_clipboard_type(Context& ctx);

}  // namespace qui
