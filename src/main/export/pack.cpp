/*
 * Turns mapped read-back tiles into finished image pixels, and decides where each capture lands
 * and when its batch and images are due. append_pack_jobs cuts every mapping of a tile into
 * independent blocks; pack_image runs one block as a task and counts it done, while the copying
 * itself is in pack_values, instantiated for 8-bit and half-float pixels. Jobs only borrow the
 * mapped slot and the image's pixels, so both must outlive the last job. The placement and count
 * functions work from the node's parameters alone and share round_count, so they agree on the
 * sheet's grid.
 */
#include "main/export/pack.hpp"

#include "nodes/node_render.hpp"
#include "qam/half.hpp"
#include "qse/bytes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pyrelith {

int64_t round_count(double value) {
    // Values past the 64-bit range saturate (a cast would be undefined);
    // NaN counts nothing.
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    // 2^63 is exact as a double while the largest int64_t is not, hence >= here; -2^63 itself
    // fits, hence < below.
    if (r >= 0x1p63) return std::numeric_limits<int64_t>::max();
    if (r < -0x1p63) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

uint8_t luminance_u8(uint8_t r, uint8_t g, uint8_t b) {
    const float gamma = 2.2f, inverse = 1.0f / 2.2f;
    // The 0 to 255 values need no scaling to 0 to 1: the inverse power brings the weighted sum
    // back to the same scale.
    const float linear = 0.2126f * std::pow(float(r), gamma) + 0.7152f * std::pow(float(g), gamma) +
                         0.0722f * std::pow(float(b), gamma);
    // The weights sum to 1 only up to rounding: without the small allowance a
    // white pixel would come out 254.
    return static_cast<uint8_t>(std::min(255.0f, std::trunc(std::pow(linear, inverse) + 1.0f / 1024.0f)));
}

uint16_t luminance_half(uint16_t r, uint16_t g, uint16_t b) {
    return qam::f32_to_half(0.2126f * qam::half_to_f32(r) + 0.7152f * qam::half_to_f32(g) +
                            0.0722f * qam::half_to_f32(b));
}

namespace {

template <class T>
void pack_values(const Pack_Job& job) {
    const T* src = reinterpret_cast<const T*>(job.source.data());
    T* dst = reinterpret_cast<T*>(job.destination.data());
    const uint32_t channels = static_cast<uint32_t>(job.channel_count);
    for (uint32_t r = 0; r < job.size[1]; ++r) {
        // Tiles are stored bottom row first, images top row first. In a tile 100 rows high, a
        // block at offset 64 starts at source row 35 and works down to 0. The arithmetic is
        // unsigned, so a block reaching outside the tile would wrap around.
        const uint32_t src_row = job.source_size[1] - 1 - job.source_offset[1] - r;
        for (uint32_t c = 0; c < job.size[0]; ++c) {
            const T* s = src + 4u * (job.source_offset[0] + c) + 4u * job.source_size[0] * src_row;
            T* d = dst + ((job.destination_offset[0] + c) + job.destination_size[0] * (job.destination_offset[1] + r)) *
                             channels;
            T lum{};
            if (job.luminance) {
                if constexpr (sizeof(T) == 1)
                    lum = luminance_u8(s[0], s[1], s[2]);
                else
                    lum = luminance_half(s[0], s[1], s[2]);
            }
            for (uint32_t k = 0; k < 4 && k < channels; ++k) {
                const int32_t m = job.channel_source[k];
                // An unmapped channel keeps what the image already holds, so another mapping can
                // fill it.
                if (m < 0) continue;
                d[k] = m == 3 ? lum : s[m];
            }
        }
    }
}

}  // namespace

void pack_block(const Pack_Job& job) {
    if (job.half)
        pack_values<uint16_t>(job);
    else
        pack_values<uint8_t>(job);
}

void pack_image(void* data, int64_t) {
    // append_pack_jobs leaves the completion null; it must be set, and its remaining count raised,
    // before the job is handed out.
    const Pack_Job& job = *static_cast<const Pack_Job*>(data);
    pack_block(job);
    Pack_Completion& done = *job.completion;
    // Notifying under the lock keeps the waiter from seeing the last decrement and discarding the
    // completion while cond is still in use.
    std::lock_guard lock(done.mutex);
    --done.remaining;
    done.cond.notify_one();
}

void append_pack_jobs(std::vector<Pack_Job>& jobs, const Readback_Copy& copy) {
    const Readback_Slot& slot = *copy.buffer;
    const uint32_t w = slot.width, h = slot.height;
    if (w < 1 || h < 1) return;
    for (const Export_Mapping& m : copy.mappings) {
        Export_Image& image = *m.image;
        // Rounds up so that a partial block is kept: a width of 130 gives blocks of 64, 64 and 2.
        for (uint32_t by = 0; by < (h + 63) / 64; ++by) {
            for (uint32_t bx = 0; bx < (w + 63) / 64; ++bx) {
                // Growing the vector can move earlier jobs, so take pointers to them only once the
                // list is complete.
                Pack_Job& j = jobs.emplace_back();
                j.source = {slot.mapped, static_cast<size_t>(std::max<int64_t>(slot.size, 0))};
                j.destination = {image.pixels.get(), static_cast<size_t>(image.byte_count())};
                j.source_size = {w, h};
                j.destination_size = {uint32_t(image.width), uint32_t(image.height)};
                j.source_offset = {64 * bx, 64 * by};
                j.destination_offset = {copy.x + 64 * bx, copy.y + 64 * by};
                j.size = {std::min(w - 64 * bx, 64u), std::min(h - 64 * by, 64u)};
                j.luminance = std::ranges::find(m.channel_source, 3) != m.channel_source.end();
                j.channel_source = m.channel_source;
                // With no destination the count is 0 and pack_values writes nothing.
                j.channel_count = image.destination ? image.destination->channel_count : 0;
                j.half = slot.half;
            }
        }
    }
}

std::optional<Depth_Grey_Range> depth_image_to_grey(std::span<uint8_t> pixels) {
    const size_t n = pixels.size() / 2;
    // The distance of value i, or -1 for none.
    const auto distance = [&](size_t i) {
        const float v = qam::half_to_f32(qse::load_le<uint16_t>(pixels.data() + 2 * i));
        return v > 0.0f && v < 1.0f ? double(v) * depth_range_far_cells : -1.0;
    };
    // The first pass finds the range before any pixel changes; the second can then work in place,
    // since each value depends only on itself and that range.
    double nearest = INFINITY, farthest = -INFINITY;
    for (size_t i = 0; i < n; ++i) {
        const double d = distance(i);
        if (d < 0) continue;
        nearest = std::min(nearest, d);
        farthest = std::max(farthest, d);
    }
    const bool any = nearest <= farthest;
    const double span = any ? farthest - nearest : 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = distance(i);
        uint16_t grey = 0;
        // With distances from 100 to 300, 200 becomes 65535 - 65534 * 0.5 = 32768. The scale ends
        // at 1 so that 0 stays free for no distance.
        if (d >= 0) grey = span > 0 ? uint16_t(std::lround(65535.0 - 65534.0 * (d - nearest) / span)) : 65535;
        qse::store_le(pixels.data() + 2 * i, grey);
    }
    if (!any) return std::nullopt;
    return Depth_Grey_Range{nearest, farthest};
}

bool readback_should_consume(const Readback_Queue& queue, bool nodes_left) {
    // The indices are compared as running totals, not ring positions: with 2 written and 0 read a
    // batch waits while nodes are left, with 3 written it is consumed.
    return queue.read_index < queue.write_index && (queue.write_index > 2 || !nodes_left);
}

Capture_Placement capture_placement(const nodes::Node_Render& node, int64_t n) {
    Capture_Placement p;
    if (node.export_mode == nodes::Export_Image_Mode::Sequence) {
        p.size = {int32_t(round_count(node.sizes.sprite_size.width.value)),
                  int32_t(round_count(node.sizes.sprite_size.height.value))};
        p.size_f = {float(p.size[0]), float(p.size[1])};
        return p;
    }
    if (node.export_mode != nodes::Export_Image_Mode::Flipbook) return p;
    const int64_t c = round_count(node.sizes.flipbook_col_row[0].value);
    const int64_t r = round_count(node.sizes.flipbook_col_row[1].value);
    // An empty grid returns a zero size, and guards the divisions below.
    if (c < 1 || r < 1) return p;
    const float cw = float(round_count(node.sizes.flipbook_size.width.value)) / float(c);
    const float ch = float(round_count(node.sizes.flipbook_size.height.value)) / float(r);
    // Frame n must stay below c * r, the cap render_node_frame_count applies; a larger one would
    // land below the sheet.
    const int64_t col = n % c, row = n / c;
    // Neighbouring cells compute their common edge from the same product, so no gap or overlap
    // arises. A sheet 102 wide with 4 columns has cells of 25.5, edges at 0, 25, 51, 76 and 102,
    // and widths of 25, 26, 25 and 26.
    const float x0 = std::floor(float(col) * cw), x1 = std::floor(float(col + 1) * cw);
    const float y0 = std::floor(float(row) * ch), y1 = std::floor(float(row + 1) * ch);
    p.size = {int32_t(x1) - int32_t(x0), int32_t(y1) - int32_t(y0)};
    p.size_f = {cw, ch};
    p.origin = {int32_t(x0), int32_t(y0)};
    // The vertical offset uses the row counted from the bottom, unlike the origin, which counts
    // from the top.
    const int64_t flipped = r - 1 - row;
    p.subpixel = {std::floor(float(col) * cw) - float(col) * cw + 0.5f,
                  std::floor(float(flipped) * ch) - float(flipped) * ch + 0.5f};
    return p;
}

int64_t render_node_frame_count(const nodes::Node_Render& node) {
    int64_t frames = round_count(node.unbounded_num_frames.value);
    if (node.export_mode == nodes::Export_Image_Mode::Flipbook)
        frames = std::min(frames, round_count(node.sizes.flipbook_col_row[0].value) *
                                      round_count(node.sizes.flipbook_col_row[1].value));
    return frames;
}

bool render_images_due(const nodes::Node_Render& node, int64_t frame_index) {
    // The count is capped by the frames as well as the cells, so a 4 by 4 sheet with 10 frames is
    // due at index 9, partly filled.
    if (node.export_mode == nodes::Export_Image_Mode::Flipbook) return frame_index >= render_node_frame_count(node) - 1;
    return node.export_mode == nodes::Export_Image_Mode::Sequence;
}

}  // namespace pyrelith
