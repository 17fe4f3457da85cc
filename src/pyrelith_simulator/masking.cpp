/*
 * Masking does nothing here, and the tier is 0 throughout.
 */
#include "pyrelith_simulator/masking.hpp"

namespace pyrelith_simulator {

int32_t masking_tier(int64_t) { return 0; }
void do_mask(Context&, bool, float, float) {}

}  // namespace pyrelith_simulator
