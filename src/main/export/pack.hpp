#pragma once
// The CPU side of image exports that needs no GPU: copying read-back tiles
// into output images in blocks of at most 64 x 64 pixels (a flipbook cell or
// a whole sequence image, channels picked per output channel or replaced by
// the luminance), depth over the frame's range as 16-bit grey, the ring
// discipline of the read-back queue, where a flipbook frame lands on its
// sheet, and when a node's images are written.

#include "main/export/export_state.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace nodes {
struct Node_Render;
}

namespace pyrelith {

// Node parameters hold counts as f64: rounded to the nearest whole number,
// halves away from zero; saturated to the 64-bit range, NaN gives 0.
int64_t round_count(double value);

// What the waiting main thread and the packing jobs of one consumption share.
struct Pack_Completion {
    std::mutex mutex;
    std::condition_variable cond;
    int64_t remaining = 0;
};

struct Pack_Job {
    std::span<const uint8_t> source;   // the mapped tile: 4 values per pixel, bottom row first
    std::span<uint8_t> destination;    // the image's pixels
    std::array<uint32_t, 2> source_size{};
    std::array<uint32_t, 2> destination_size{};
    std::array<uint32_t, 2> source_offset{};       // counted from the tile's top row
    std::array<uint32_t, 2> destination_offset{};  // of the block's top-left pixel
    std::array<uint32_t, 2> size{};                // at most 64 x 64
    bool luminance = false;
    std::array<int32_t, 4> channel_source{-1, -1, -1, -1};
    int64_t channel_count = 0;
    bool half = false;
    Pack_Completion* completion = nullptr;
};

// BT.709 luminance of an 8-bit pixel through a 2.2 gamma, and of a
// half-float pixel without one.
uint8_t luminance_u8(uint8_t r, uint8_t g, uint8_t b);
uint16_t luminance_half(uint16_t r, uint16_t g, uint16_t b);

// Copies one block (no signalling).
void pack_block(const Pack_Job& job);
// The task-system procedure: copies the block, then counts it done under the
// completion's mutex and wakes the waiter.
void pack_image(void* job, int64_t worker);

// Appends the blocks of one copy, mapping by mapping, block row by block row.
// A tile of width or height 0 gives none.
void append_pack_jobs(std::vector<Pack_Job>& jobs, const Readback_Copy& copy);

// A Depth capture over the frame's own range is rendered with the node's
// range turned around (Depth Min this far, Depth Max 0), so each pixel holds
// its distance from the camera in cells divided by this; a ray that meets no
// smoke holds 1 (the ray-march's "no depth yet" distance) or 0.
inline constexpr float depth_range_far_cells = 10000.0f;

// The distances (cells) a depth image's grey 65535 and 1 stand for.
struct Depth_Grey_Range {
    double nearest = 0, farthest = 0;
};
// Turns a depth image over its frame's range, little-endian half floats as
// rendered above, into little-endian 16-bit grey in place: the nearest
// distance the image holds 65535, the farthest 1, linear in the distance in
// between (all 65535 when they are one), 0 where there is no distance (also
// for a value that is not a number). Empty when no pixel holds a distance.
std::optional<Depth_Grey_Range> depth_image_to_grey(std::span<uint8_t> pixels);

// Whether the oldest batch is consumed in this step: while export nodes
// remain, only once three batches have been issued; after that (or once no
// node remains) one batch per step until the ring is empty.
bool readback_should_consume(const Readback_Queue& queue, bool nodes_left);

// Where a capture goes and how it is rendered.
struct Capture_Placement {
    std::array<int32_t, 2> size{};     // pixels rendered and read back
    std::array<float, 2> size_f{};     // handed to the camera and the renderer
    std::array<float, 2> subpixel{};   // camera offset within a pixel
    std::array<int32_t, 2> origin{};   // in the output image, from the top-left
};
// Sequence: the sprite size at the origin. Flipbook: frame n's cell (columns
// left to right, rows from the top) on whole pixels, with the sub-pixel
// offset that makes the cells tile the sheet exactly.
Capture_Placement capture_placement(const nodes::Node_Render& node, int64_t exported_frames);

// The frames a Render node exports (a flipbook at most one sheet's cells).
int64_t render_node_frame_count(const nodes::Node_Render& node);

// A flipbook sheet is written with the batch that holds its last cell; a
// sequence with every batch.
bool render_images_due(const nodes::Node_Render& node, int64_t frame_index);

}  // namespace pyrelith
