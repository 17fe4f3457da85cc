#pragma once
// Masking: turns the simulated voxel field into the field that is rendered
// (volume post-process, border masks, modulations, density remapping) and
// writes it to the Advection chain's next texture; the simulation state is
// never changed.

#include "pyrelith_simulator/context.hpp"

#include <cstddef>
#include <cstdint>

namespace pyrelith_simulator {

// Binds `buffer` to storage binding `binding` and writes as many of the
// records at its start as it has room for (a list too long for the buffer
// is cut short rather than dropped whole or written past its end). An empty
// list writes nothing. Returns the records written.
int64_t upload_storage_records(uint32_t binding, uint32_t buffer, const void* records, size_t count,
                               size_t record_bytes);

// `full` picks the full programs (post-process, borders, shapes,
// modulations) over the minimal ones (density remap only).
void do_mask(Context& ctx, bool full, float time_in_seconds, float density_boost);

}  // namespace pyrelith_simulator
