#include "pyrelith_simulator/particles_render.hpp"

namespace pyrelith_simulator {

Particles_Render_Settings particles_render_settings(Capture_Type, bool, bool hq) {
    Particles_Render_Settings s;
    s.program = hq ? Program_Type::Particles_Render_HQ : Program_Type::Particles_Render_LQ;
    return s;
}

void do_GPU_particles_sort(Context&) {}

void do_GPU_particles_render(Context&, const Particles_Render_Settings&, Texture_Name, int64_t,
                             const Particles_Render_Switches&) {}

void do_render_translucent_particles(Capture_Type, Context&, Texture_Name, Texture_Name, int64_t, int64_t,
                                     const Particles_Render_Switches&) {}

int64_t soit_storage_bytes(int32_t w, int32_t h) {
    const int64_t n = 32 * static_cast<int64_t>(w) * h / 64;
    return 64 * n + 4 * n;
}

void resize_SOIT_textures(Context&, int32_t, int32_t) {}

}  // namespace pyrelith_simulator
