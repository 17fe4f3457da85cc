// Octahedral reprojection of large latitude-longitude panoramas.
//
// Each destination texel of the octahedral square is turned into a
// direction, the direction into longitude and latitude, and those into a
// bilinear tap of the panorama. The work is cut into 256 x 256 tiles that run
// as task-system work items.

#include "qam/image.hpp"

#include "qse/bytes.hpp"
#include "color_gradient/half.hpp"
#include "qts/qts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace qam {

// Picks the neighbour of a tap that falls off the panorama. Repeat takes the texel at the opposite
// edge, Clamp stays on the edge texel. The projection uses Repeat in x, because longitude closes
// on itself, and Clamp in y, because nothing lies beyond a pole.
enum class Wrap_Mode : uint64_t { Clamp = 0, Repeat = 1 };

struct Transfer_Sample {
    uint32_t source_width;
    uint32_t source_height;
    float x, y;      // in source texels, texel centres at integer + 0.5
    uint64_t index;  // destination texel
    uint32_t channels;
    Wrap_Mode wrap_x;
    Wrap_Mode wrap_y;
};

using Transfer_Proc = void (*)(uint8_t* destination, const uint8_t* source, const Transfer_Sample& sample);

// One tile of work, covering x0..x1 and y0..y1 with the ends excluded. The pointers are borrowed:
// the source layer, the output buffer and the group have to outlive the task. Tiles never overlap,
// so tasks write to one destination without a lock.
struct Transform_Task {
    uint32_t x0, y0, x1, y1;
    const uint8_t* source;
    uint8_t* destination;
    uint32_t source_width, source_height;
    uint32_t destination_width, destination_height;
    Transfer_Proc transfer;
    uint32_t channels;
    uint32_t projection;  // bit 0: octahedral
    Wrap_Mode wrap_x, wrap_y;
    qts::Task_Group* group;
};

namespace {

constexpr uint32_t tile = 256;
// Serves both as the size above which a layer is converted and as the smallest side of the result,
// so an 8192 x 3000 layer becomes 4096 x 2048.
constexpr uint32_t optimise_above = 2048;

// Highlight compression of f32 panoramas: identity up to 10000, a quadratic
// that reaches 65440 at 654400, then flat, so values stay finite in half.
float compress_highlight(float v) {
    if (v <= 10000.0f) return v;
    if (v >= 654400.0f) return 65440.0f;
    // The curve meets both neighbours: at 10000 it gives 1734.02 + 8265.98 = 10000, at 654400
    // about 65440 with slope zero. That end lies below 65504, the largest finite half. NaN fails
    // both tests above and stays NaN.
    const float c1 = -1.3350929e-7f, c2 = 0.1747371f, c3 = 8265.98f;
    return (c1 * v + c2) * v + c3;
}

// The two columns and two rows of a bilinear tap; fx and fy are the weights of x1 and y1.
struct Taps {
    int32_t x0, y0, x1, y1;
    float fx, fy;
};

Taps taps(const Transfer_Sample& s) {
    // Texel centres sit at integer + 0.5, so the shift makes a position on a centre yield fraction
    // 0: x = 10.5 gives column 10 with fx = 0.
    const float sx = s.x - 0.5f, sy = s.y - 0.5f;
    Taps t;
    // floor, not a plain cast, which would round -0.25 to 0 and make the fraction negative.
    t.x0 = static_cast<int32_t>(std::floor(sx));
    t.y0 = static_cast<int32_t>(std::floor(sy));
    t.fx = sx - static_cast<float>(t.x0);
    t.fy = sy - static_cast<float>(t.y0);
    // Taken from the unwrapped x0, as the fractions are. With x = 0.25 and width 4096, x0 is -1,
    // fx is 0.75 and x1 is 0; only then does x0 wrap to 4095.
    t.x1 = t.x0 + 1;
    t.y1 = t.y0 + 1;
    const auto w = static_cast<int32_t>(s.source_width), h = static_cast<int32_t>(s.source_height);
    const bool rx = s.wrap_x == Wrap_Mode::Repeat, ry = s.wrap_y == Wrap_Mode::Repeat;
    if (t.x0 < 0) t.x0 = rx ? w - 1 : 0;
    if (t.x1 >= w) t.x1 = rx ? 0 : w - 1;
    if (t.y0 < 0) t.y0 = ry ? h - 1 : 0;
    if (t.y1 >= h) t.y1 = ry ? 0 : h - 1;
    // Positions far outside (not produced by the projection) stay in range.
    t.x0 = std::clamp(t.x0, 0, w - 1);
    t.x1 = std::clamp(t.x1, 0, w - 1);
    t.y0 = std::clamp(t.y0, 0, h - 1);
    t.y1 = std::clamp(t.y1, 0, h - 1);
    return t;
}

template <class Load>
float bilinear(const Taps& t, uint32_t w, uint32_t channels, uint32_t c, Load load) {
    // The component index is built in 64 bits so that it cannot wrap on a large panorama; the
    // loader scales it by its own component size.
    auto at = [&](int32_t x, int32_t y) { return load((uint64_t(y) * w + uint64_t(x)) * channels + c); };
    return at(t.x0, t.y0) * (1 - t.fx) * (1 - t.fy) + at(t.x1, t.y0) * t.fx * (1 - t.fy) +
           at(t.x0, t.y1) * (1 - t.fx) * t.fy + at(t.x1, t.y1) * t.fx * t.fy;
}

void transfer_f32(uint8_t* dst, const uint8_t* src, const Transfer_Sample& s) {
    const Taps t = taps(s);
    for (uint32_t c = 0; c < s.channels && c < 4; ++c) {
        // Blending comes before the highlight curve, so the taps mix as stored radiance and only
        // the result is compressed. Reads step 4 bytes and writes 2, which matches the F16 target
        // chosen in image_optimize_hdri.
        const float v = bilinear(t, s.source_width, s.channels, c,
                                 [src](uint64_t i) { return qse::load_le<float>(src + 4 * i); });
        qse::store_le<uint16_t>(dst + 2 * (s.index * s.channels + c), color_gradient::f32_to_half(compress_highlight(v)));
    }
}

void transfer_f16(uint8_t* dst, const uint8_t* src, const Transfer_Sample& s) {
    const Taps t = taps(s);
    for (uint32_t c = 0; c < s.channels && c < 4; ++c) {
        const float v = bilinear(t, s.source_width, s.channels, c, [src](uint64_t i) {
            return color_gradient::half_to_f32(qse::load_le<uint16_t>(src + 2 * i));
        });
        // No highlight curve is needed: a weighted mean of finite halves stays within their range.
        qse::store_le<uint16_t>(dst + 2 * (s.index * s.channels + c), color_gradient::f32_to_half(v));
    }
}

template <class T>
void transfer_integer(uint8_t* dst, const uint8_t* src, const Transfer_Sample& s) {
    const Taps t = taps(s);
    for (uint32_t c = 0; c < s.channels && c < 4; ++c) {
        const float v = bilinear(t, s.source_width, s.channels, c, [src](uint64_t i) {
            return static_cast<float>(qse::load_le<T>(src + sizeof(T) * i));
        });
        // The cast drops the fraction, so equal parts of 10 and 11 give 10. Stored codes are
        // blended as they are, without decoding SRGB first.
        qse::store_le<T>(dst + sizeof(T) * (s.index * s.channels + c), static_cast<T>(v));
    }
}

// Selected by the source kind. F32 is the one kind whose procedure writes another kind than it
// reads, so a change here has to go with the target format in image_optimize_hdri.
Transfer_Proc transfer_for(Component_Kind kind) {
    switch (kind) {
        case Component_Kind::F32: return transfer_f32;
        case Component_Kind::F16: return transfer_f16;
        case Component_Kind::UNORM8:
        case Component_Kind::U8: return transfer_integer<uint8_t>;
        case Component_Kind::UNORM16:
        case Component_Kind::U16: return transfer_integer<uint16_t>;
        case Component_Kind::U32: return transfer_integer<uint32_t>;
    }
    return nullptr;
}

float sign_of(float v) { return v > 0 ? 1.0f : v < 0 ? -1.0f : 0.0f; }

}  // namespace

// One tile: destination texel -> octahedral direction -> panorama position.
void image_layer_transform_process(void* data, int64_t) {
    auto& task = *static_cast<Transform_Task*>(data);
    const float W = static_cast<float>(task.source_width), H = static_cast<float>(task.source_height);
    const float Wd = static_cast<float>(task.destination_width), Hd = static_cast<float>(task.destination_height);
    constexpr double pi = std::numbers::pi;
    for (uint32_t y = task.y0; y < task.y1; ++y) {
        for (uint32_t x = task.x0; x < task.x1; ++x) {
            float sx = static_cast<float>(x) / Wd * W, sy = static_cast<float>(y) / Hd * H;
            float u = (sx + 0.5f) / W, v = (sy + 0.5f) / H;
            // Stretches the square slightly so that a border of about one texel falls outside
            // 0..1. With 8192 reduced to 4096, x = 0 gives px = -0.00018, x = 1 gives 0.00006 and
            // x = 4095 gives 1.00006.
            float px = u * Wd / (Wd - 2) - 1 / Wd;
            float py = v * Hd / (Hd - 2) - 1 / Hd;
            const float ax = std::floor(std::fabs(px - 0.5f) + 0.5f);
            const float ay = std::floor(std::fabs(py - 0.5f) + 0.5f);
            // ax and ay are 0 inside the square and 1 outside. Crossing one edge re-enters through
            // the same edge at the mirrored place: (-0.0001, 0.3) becomes (1.0001, 0.7), then
            // (0.0001, 0.7) after the fraction below. Past a corner both are 1 and the fraction
            // alone suffices, as all four corners are the same direction.
            if (ax != ay) {
                px = 1 - px;
                py = 1 - py;
            }
            const float fx = px - std::floor(px), fy = py - std::floor(py);
            const float hx = 2 * (fx - 0.5f), hy = 2 * (fy - 0.5f);
            const float z = 1 - std::fabs(hx) - std::fabs(hy);
            float dx = hx, dy = hy;
            // Outside the inner diamond lies the lower hemisphere, folded outwards. hx = 0.75, hy
            // = 0.5 gives z = -0.25 and unfolds to dx = 0.5, dy = 0.25.
            if (z < 0) {
                dx = (1 - std::fabs(hy)) * sign_of(hx);
                dy = (1 - std::fabs(hx)) * sign_of(hy);
            }
            // Cannot be zero: the absolute values of dx, dy and z add up to 1.
            const float n = std::sqrt(dx * dx + dy * dy + z * z);
            const float nx = dx / n, ny = dy / n, nz = z / n;
            // Negating nx puts the -x direction at longitude 0, the middle column, and the seam at
            // +x.
            const auto longitude = static_cast<float>(std::atan2(static_cast<double>(ny), -static_cast<double>(nx)));
            const auto latitude = static_cast<float>(std::asin(static_cast<double>(nz)));
            const float uu = (longitude + static_cast<float>(pi)) / static_cast<float>(2 * pi);
            const float vv = (latitude + static_cast<float>(pi / 2)) / static_cast<float>(pi);
            // Row 0 is the top of the panorama, hence 1 - vv: straight up (nz = 1) gives y = 0.
            Transfer_Sample s{task.source_width, task.source_height, uu * W, (1 - vv) * H,
                              uint64_t(y) * task.destination_width + x, task.channels, task.wrap_x, task.wrap_y};
            task.transfer(task.destination, task.source, s);
        }
    }
    // Must follow the last write, since the waiter then hands the buffer on and drops the task
    // list.
    qts::group_signal(*task.group);
}

bool image_optimize_hdri(Image& image, qts::Context& tasks) {
    for (auto& layer_ptr : image.layers) {
        Image_Layer& layer = *layer_ptr;
        if (layer.width <= optimise_above && layer.height <= optimise_above) continue;
        const uint32_t wd = std::max(layer.width / 2, optimise_above);
        const uint32_t hd = std::max(layer.height / 2, optimise_above);
        const Image_Format_Info& info = format_info(layer.format);
        Image_Format target = layer.format;
        if (info.kind == Component_Kind::F32 && !format_of(Component_Kind::F16, info.channels, target)) return false;
        Pixel_Buffer out = allocate_pixels(layer_byte_count(target, wd, hd));
        if (!out.ok) return false;

        // Rounds up so that a partial tile counts: a width of 2100 takes 9 tiles, the last 52
        // texels wide.
        const uint32_t tx_count = (wd + tile - 1) / tile, ty_count = (hd + tile - 1) / tile;
        qts::Task_Group group;
        group.event.ctx = &tasks;
        std::vector<Transform_Task> list;
        try {
            // With the room reserved here the pushes below neither throw nor move tasks.
            list.reserve(size_t(tx_count) * ty_count);
        } catch (const std::bad_alloc&) {
            std::free(out.bytes.data());
            return false;
        }
        for (uint32_t ty = 0; ty < ty_count; ++ty) {
            for (uint32_t tx = 0; tx < tx_count; ++tx) {
                const uint32_t x0 = tile * tx, y0 = tile * ty;
                list.push_back({x0, y0, std::min(x0 + tile, wd), std::min(y0 + tile, hd), layer.data.data(),
                                out.bytes.data(), layer.width, layer.height, wd, hd, transfer_for(info.kind),
                                static_cast<uint32_t>(info.channels), 1u, Wrap_Mode::Repeat, Wrap_Mode::Clamp,
                                &group});
            }
        }
        // Every task exists before the first runs, so the count is exact and
        // their addresses stay put.
        group.pending = static_cast<int64_t>(list.size());
        for (auto& task : list) qts::queue(tasks, image_layer_transform_process, &task);
        // The tasks read the old panorama, which image_layer_init frees, so all of them must be
        // done first.
        qts::group_wait(group);

        // A copy is needed because image_layer_init clears layer.name before it assigns the new
        // one.
        const std::string name = layer.name;
        if (!image_layer_init(layer, name, target, wd, hd, out.bytes, Layer_Data_Mode::Take)) {
            std::free(out.bytes.data());
            return false;
        }
        // Tags go on after the init, which empties the metadata.
        image_layer_add_metadata(layer, "TRANSFER", "HDRI_F32_TO_F16");
        image_layer_add_metadata(layer, "PROJECTION", "OCTAHEDRAL");
    }
    return true;
}

}  // namespace qam
