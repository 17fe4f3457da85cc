/*
 * The kernel half size is 4 and the pass count 0 for any input; nothing is accumulated or
 * diffused.
 */
#include "pyrelith_simulator/diffusion.hpp"

namespace pyrelith_simulator {

int32_t diffusion_kernel_half_size(float) { return 4; }
int32_t diffusion_pass_count(float) { return 0; }
Diffusion_Due diffusion_accumulate(Simulation_Context&) { return {}; }
void do_diffusion(Context&) {}

}  // namespace pyrelith_simulator
