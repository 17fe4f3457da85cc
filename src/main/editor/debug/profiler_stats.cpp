/*
 * Feeds the rolling duration statistics of the profiler window and measures how much clock time a
 * tree covers. add_nodes_to_map walks a frame's tree, fills the caller's map and pushes samples
 * into the rings held in the caller's Profiler_Statistics, which summarize_samples reads later.
 * The two clock range functions share one templated walk and keep no state between calls.
 */
#include "main/editor/debug/profiler_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pyrelith {

using quorvax_profiler::Profile_Node;

void add_nodes_to_map(Profiler_Statistics& stats, Profiler_Node_Map& map, Profile_Node* node, uint64_t frame_number) {
    if (!node) return;
    const uint64_t id = profile_path_id(*node);
    map[id] = node;
    Profile_Node_Statistics& s = stats[id];
    // A path takes one sample per frame number, so walking the same frame again, or meeting the
    // same path twice in it, adds nothing. As last_frame starts at 0, a frame numbered 0 is not
    // sampled.
    if (s.last_frame < frame_number) {
        quorvax_profiler::update_profile_node(node);
        s.last_frame = frame_number;
        // Advanced before the write, so next_index names the newest sample; the first one lands in
        // slot 1.
        s.next_index = (s.next_index + 1) % profiler_sample_count;
        s.count = std::min(s.count + 1, profiler_sample_count);
        s.cpu_samples[s.next_index] = node->duration;
        s.gpu_samples[s.next_index] = node->gpu_duration;
    }
    for (Profile_Node* child = node->first_child; child; child = child->next)
        add_nodes_to_map(stats, map, child, frame_number);
}

Sample_Summary summarize_samples(const Profile_Node_Statistics& s, bool gpu) {
    const auto& samples = gpu ? s.gpu_samples : s.cpu_samples;
    const uint32_t n = std::min(s.count, profiler_sample_count);
    if (n == 0) return {};
    auto at = [&](uint32_t i) {
        // at(0) is the newest sample and a higher i goes back in time. Adding 128 first keeps the
        // unsigned subtraction from wrapping: next_index 2 and i 5 give slot 125.
        return samples[(s.next_index + profiler_sample_count - i) % profiler_sample_count];
    };
    int64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += at(i);
    const int64_t mean = sum / static_cast<int64_t>(n);
    double squares = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(mean - at(i));
        squares += d * d;
    }
    return {mean, static_cast<int64_t>(std::sqrt(squares / n))};
}

namespace {

template <bool Gpu>
void widen(const Profile_Node* node, Clock_Range& r) {
    const bool counts = Gpu ? is_gpu_block(*node) : is_cpu_block(*node);
    if (counts) {
        r.begin = std::min(r.begin, Gpu ? node->gpu_begin : node->begin);
        r.end = std::max(r.end, Gpu ? node->gpu_end : node->end);
    }
    // Blocks of either kind may sit below blocks of the other.
    for (const Profile_Node* child = node->first_child; child; child = child->next) widen<Gpu>(child, r);
}

template <bool Gpu>
Clock_Range clock_ranges(const Profile_Node* node) {
    if (!node) return {0, 0};
    // Starts inverted, so the first block that counts replaces both ends.
    Clock_Range r{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    widen<Gpu>(node, r);
    return r;
}

}  // namespace

Clock_Range ui_profiler_cpu_clock_ranges(const Profile_Node* node) { return clock_ranges<false>(node); }
Clock_Range ui_profiler_gpu_clock_ranges(const Profile_Node* node) { return clock_ranges<true>(node); }

int64_t clock_range_length(Clock_Range r) {
    if (r.begin >= r.end) return 0;
    // Computed unsigned: two far-apart stamps must not overflow either.
    const uint64_t d = static_cast<uint64_t>(r.end) - static_cast<uint64_t>(r.begin);
    return d > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                           : static_cast<int64_t>(d);
}

}  // namespace pyrelith
