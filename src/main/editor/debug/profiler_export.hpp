#pragma once
// Writes one recorded profiler frame as tab-indented JSON for inspection
// outside the program, with the values the profiler window's tooltips show.

#include <cstdint>
#include <string>

#include "main/editor/debug/profiler_stats.hpp"
#include "qio/qio.hpp"

namespace pyrelith {

// Which trees to write (a set).
inline constexpr uint32_t profiler_export_cpu = 1u << 0;
inline constexpr uint32_t profiler_export_gpu = 1u << 1;

struct Profiler_Export_Result {
    std::string file_name;  // empty on failure
    bool ok = false;
};

// The frame the profiler window is viewing: from the last completed frame,
// back by the viewing offset but never past the oldest kept frame; null when
// that slot holds no frame.
const quorvax_profiler::Frame* profiler_viewed_frame();

// Appends one node object. `kind` 0 writes the CPU tree, 1 the GPU tree.
// With `first` set the opening brace carries no indentation (it follows a key).
void print_node(std::string& out, const quorvax_profiler::Profile_Node* node, int kind, int indent, bool first,
                const Profiler_Statistics& stats);

// The whole file text for `frame`.
std::string profiler_frame_json(const quorvax_profiler::Frame& frame, uint32_t trees, const Profiler_Statistics& stats,
                                int64_t queries_created, int64_t queries_expired);

// Writes the viewed frame into "profiler-pyrelith-utms-<ms since epoch>.json"
// in the working folder (the next free number where an export of the same
// millisecond took that name). The statistics are read, never updated.
Profiler_Export_Result profiler_export_to_json(qio::Context& files, uint32_t trees, const Profiler_Statistics& stats);

}  // namespace pyrelith
