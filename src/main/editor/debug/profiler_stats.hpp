#pragma once
// What the profiler window keeps across frames about the blocks it has shown:
// per block path, the CPU and GPU durations of the last 128 profiled frames,
// and the clock spans of the trees it draws and exports.

#include <array>
#include <cstdint>
#include <unordered_map>

#include "quorvax_profiler/profiler.hpp"

namespace pyrelith {

inline constexpr uint32_t profiler_sample_count = 128;

struct Profile_Node_Statistics {
    std::array<int64_t, profiler_sample_count> cpu_samples{};  // ns, a ring
    std::array<int64_t, profiler_sample_count> gpu_samples{};  // ns, a ring
    uint32_t next_index = 0;  // slot of the latest sample
    uint32_t count = 0;       // samples held, at most 128
    uint64_t last_frame = 0;  // frame number of the latest sample
};

// Keyed by a block's path id (Profile_Node::instance_hash); entries are
// never removed.
using Profiler_Statistics = std::unordered_map<uint64_t, Profile_Node_Statistics>;
// path id -> node of the viewed frame.
using Profiler_Node_Map = std::unordered_map<uint64_t, quorvax_profiler::Profile_Node*>;

// The profiler window's state that outlives a frame.
struct Profiler_Ui_State {
    Profiler_Statistics global_statistics;
    uint64_t curr_node_id = 0;    // focused block, 0 when none
    int32_t node_track_kind = 0;  // 0: focus picked in a CPU tree, 1: in a GPU tree
};

inline uint64_t profile_path_id(const quorvax_profiler::Profile_Node& n) { return n.instance_hash; }
inline bool is_gpu_block(const quorvax_profiler::Profile_Node& n) { return n.gpu; }
// A thread root is neither kind of block.
inline bool is_cpu_block(const quorvax_profiler::Profile_Node& n) {
    return !n.gpu && n.event.kind == quorvax_profiler::Event_Kind::Begin_Block;
}

// Records `node` and all its descendants in `map` and, once per frame number,
// adds their durations to the statistics.
void add_nodes_to_map(Profiler_Statistics& stats, Profiler_Node_Map& map, quorvax_profiler::Profile_Node* node,
                      uint64_t frame_number);

struct Sample_Summary {
    int64_t mean_ns = 0;
    int64_t stddev_ns = 0;
};
// Mean (integer division) and standard deviation (truncated to ns) of the
// samples held; both 0 without samples.
Sample_Summary summarize_samples(const Profile_Node_Statistics& s, bool gpu);

// Earliest begin and latest end over the blocks of one kind in a subtree.
// With no such block: (INT64_MAX, INT64_MIN); a null node gives (0, 0).
struct Clock_Range {
    int64_t begin = 0;
    int64_t end = 0;
};
Clock_Range ui_profiler_cpu_clock_ranges(const quorvax_profiler::Profile_Node* node);
Clock_Range ui_profiler_gpu_clock_ranges(const quorvax_profiler::Profile_Node* node);
// end - begin when the range holds at least 1 ns, else 0. The empty range
// (INT64_MAX, INT64_MIN) would overflow a plain subtraction.
int64_t clock_range_length(Clock_Range r);

inline double ns_to_ms(int64_t ns) { return static_cast<double>(ns) / 1'000'000.0; }

}  // namespace pyrelith
