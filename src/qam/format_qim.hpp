#pragma once
// QIM, the library's own lossless container for a whole layered image: one
// tagged-value-stream Object holding "magic" (00 51 49 4D), "version" 1280
// and "layers", an Object of the layers by name, each with "dimensions",
// "format" (the pixel format's enumerator name), "image_data" and
// "metadata". The image's own name is not stored.

#include "qam/qam.hpp"

namespace qam {

inline constexpr int64_t QIM_VERSION = 1280;

void* image_read_qim_untyped(Context& ctx, qio::Stream& stream, uint64_t flags);
// Refuses a layer of 4 GiB or more, whose byte count the container cannot hold.
bool image_write_qim_qio(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);

}  // namespace qam
