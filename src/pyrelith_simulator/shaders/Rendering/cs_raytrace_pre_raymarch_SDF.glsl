#version 440 core
// Quarter-resolution pre-pass of the shape display: per coarse pixel, the
// distance along the ray from the box entry to the first shown shape, or
// 1e9 when the ray meets none.
#define RAYMARCHER_SDF_PRE
#include "shaders/Rendering/Includes/raytrace_raymarch_SDF.glinc"

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(raytrace_image)))) return;
    float result = SDF_DISPLAY_NOTHING;
    Sdf_Ray r = sdf_ray(vec2(pixel));
    if (sdf_anything_shown(false) && r.t_entry <= r.t_exit) {
        vec3 entry = r.origin + r.dir * r.t_entry;
        float length_inside = r.t_exit - r.t_entry;
        float dither = sdf_dither(pixel);
        float t = 0.0;
        float s = 0.1;
        while (true) {
            t += max(1.0, s);
            if (t > length_inside) break;
            vec3 q = entry + r.dir * t;
            Sdf_Sample hit = sdf_sample(q + r.dir * dither, q, 2.0);
            if (hit.kind >= 0) {
                result = t;
                break;
            }
            s = clamp(hit.value - 1.0, 0.0, 1.0) * 2.0;
        }
    }
    imageStore(raytrace_image, pixel, vec4(result));
}
