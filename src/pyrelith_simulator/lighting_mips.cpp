/*
 * Supplies the mip passes as no-ops: both program lookups give an empty optional for any argument,
 * and the passes leave the context and the particle context untouched.
 */
#include "pyrelith_simulator/lighting_mips.hpp"

namespace pyrelith_simulator {

std::optional<Program_Type> mip_reduction_convert_program(int64_t) { return std::nullopt; }
std::optional<Program_Type> mip_inject_colliders_program(int64_t) { return std::nullopt; }
void do_mip0(Context&, bool, bool, bool) {}
void do_mip_fill_accelerator(Context&) {}
void do_mip1(Context&) {}
void do_mip2(Context&) {}
void do_mip_inject_colliders(Context&, bool, bool, GPU_Particles_Context&) {}
void do_mip_bloom(Context&) {}
void do_set_value(Context&, Texture_Name, int64_t, float) {}

}  // namespace pyrelith_simulator
