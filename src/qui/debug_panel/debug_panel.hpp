#pragma once
// Compact rows of the developer's debug window: collapsible section headers,
// dividers, "label ..... value" rows, check-box rows, and a byte-count
// formatter. Which headers are expanded is one byte per header, counted in
// drawing order within a frame, kept in `Debug_Panel_State` and saved as a
// 64-byte file at shutdown.

#include "qui/context.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qui_debug_panel {

inline constexpr size_t section_count = 64;

// Lives in the UI context's arena (per-id pointer under "#debug_obj"), so it
// must stay a plain record; `path` is heap-owned and freed by the finalizer.
struct Debug_Panel_State {
    std::array<uint8_t, section_count> section_open;  // non-zero: expanded
    int64_t section_index;                            // the next header's position this frame
    std::string* path;
    double last_time;
};

// The state, created (and its file read) on first use; `section_index` is
// reset to 0 on every call. Call once per frame before the first header.
Debug_Panel_State& begin(qui::Context& ctx, std::string_view path);

// The finalizer `begin` registers: writes `section_open` (64 bytes) as the
// whole file, ignoring failure, and frees the path.
void write_file_callback(qui::Context* ctx, void* udata);

// A full-width collapsible header 30 pixels high; true when the section is
// expanded, a click of this frame already applied. The next rows are 14
// pixels high.
bool header(qui::Context& ctx, Debug_Panel_State& state, std::string_view label);

void horizontal_divider(qui::Context& ctx);

// A dotted label and an already formatted value.
void label_value(qui::Context& ctx, std::string_view label, std::string_view value);

// A dotted label and the value formatted from `format` and its arguments.
template <class... Args>
void label_text(qui::Context& ctx, std::string_view label, fmt::format_string<Args...> format, Args&&... args) {
    fmt::basic_memory_buffer<char, 256> buf;
    fmt::format_to(std::back_inserter(buf), format, std::forward<Args>(args)...);
    label_value(ctx, label, std::string_view(buf.data(), buf.size()));
}

// A dotted label and a check box bound to `*value`.
void label_checkbox(qui::Context& ctx, std::string_view label, bool* value);

// The count in B, KiB, MiB, GiB or TiB with two decimals, cut (not rounded):
// 1048575 gives "1023.99 KiB".
std::string human_size_bytes(uint64_t bytes);

}  // namespace qui_debug_panel
