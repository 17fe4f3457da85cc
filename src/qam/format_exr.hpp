#pragma once
// OpenEXR images through the OpenEXR core library, reading from and writing
// to qio streams through the library's custom-stream callbacks. Pixels are
// decoded straight into the layers and encoded straight from them.
//
// Reading: every group of channels sharing a name prefix (the text before
// the last ".") within one part becomes one layer; plain channel names form
// the group "main". A group needs the letters R; R, G; R, G, B; or R, G, B, A
// (or Y alone, read as one channel); other groups are left out. In a file of
// several parts the layers are named after their parts ("part" for plain
// channels, "part.prefix" otherwise). Scanline and tiled parts are read (the
// full-resolution level of tiled ones); channels of another pixel type than
// their group's first are converted to it.
//
// Writing: half, float and uint layers of one to four channels, PIZ
// compressed, either all in one part named "Pyrelith" (channels
// "layer.R" ..., plain names for the layer "main"; every layer must have the
// first layer's size) or, with EXR_MULTI_PART, one part per layer named after
// it with plain channel names.

#include "qam/qam.hpp"

namespace qam {

// Options word of an EXR write: one part per layer.
inline constexpr uint64_t EXR_MULTI_PART = 4;

void* image_read_exr(Context& ctx, qio::Stream& stream, uint64_t flags);
bool image_write_exr(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);

}  // namespace qam
