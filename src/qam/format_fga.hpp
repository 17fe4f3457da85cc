#pragma once
// FGA vector fields: text with a line of three cell counts, a line for each
// corner of the field's box, then one line of three numbers per cell; the
// numbers of a line are separated by commas (a trailing comma is allowed).
// Read only, and only by name: the format has no magic.

#include "qam/qam.hpp"

#include <array>
#include <vector>

namespace qam {

struct FGA {
    std::array<int64_t, 3> num{};  // cells along each axis
    std::array<float, 3> min_bounds{};
    std::array<float, 3> max_bounds{};
    std::vector<float> vectors;  // x, y, z, w = 1 per cell, in file order
};
template <>
inline constexpr Asset_Kind asset_kind_of<FGA> = Asset_Kind::VECTOR_FIELD;

// The largest grid the reader accepts, per axis and in all: a count beyond
// these is refused before anything is allocated for it.
inline constexpr int64_t FGA_MAX_AXIS = 4096;
inline constexpr int64_t FGA_MAX_CELLS = int64_t(1) << 26;

// The reader refuses counts below 1 or beyond the limits, fractional counts,
// malformed lines, and a number of vector lines other than the cell count,
// each MALFORMED with its line and what is wrong ("line 4: "x" is not a
// number"), and text in a wide encoding or of blank lines only UNSUPPORTED
// ("it is UTF-16 text: ...", "the file is empty"), through `reader_failed`.
std::unique_ptr<FGA> fga_read(qio::Stream& stream);
void* fga_read_untyped(Context& ctx, qio::Stream& stream, uint64_t flags);
void fga_free_untyped(Context& ctx, void* data);

}  // namespace qam
