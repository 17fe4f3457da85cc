#version 440 core
// Full-weighting restriction of the fine residual (texture unit 0) to the next
// coarser level: one invocation per coarse point I over the 3x3x3 fine points
// around 2 I with weights (1, 2, 1) / 4 per axis. The coarse right-hand side is
// four times that (the coarse spacing is twice the fine one); the coarse
// solution starts at b / 9, one relaxation from zero, so no clearing pass runs.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;
#include "shaders/Simulation/Multigrid/multigrid.glinc"

layout(binding = 0) uniform sampler3D residual_tex;
layout(binding = 0) writeonly uniform image3D b_out;
layout(binding = 1) writeonly uniform image3D x_out;

void main() {
    ivec3 I = ivec3(work_group() * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(I, imageSize(b_out)))) return;
    float b = 0.0;
    if (all(greaterThan(I, ivec3(0)))) {
        ivec3 fine = textureSize(residual_tex, 0);
        for (int k = 0; k < 27; ++k) {
            ivec3 d = ivec3(k % 3, (k / 3) % 3, k / 9) - 1;
            ivec3 p = 2 * I + d;
            if (!inside(p, fine)) continue;
            ivec3 w = 2 - abs(d);
            b += float(w.x * w.y * w.z) * texelFetch(residual_tex, p, 0).r;
        }
        b *= 4.0 / 64.0;
    }
    b = pyr_finite_half(b);
    imageStore(b_out, I, vec4(b));
    imageStore(x_out, I, vec4(b / 9.0));
}
