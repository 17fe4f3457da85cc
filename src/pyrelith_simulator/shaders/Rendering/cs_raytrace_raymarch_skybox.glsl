#version 440 core
// The sky behind the simulation: one invocation per pixel writes the sky
// colour with alpha 0. With "palette_only" the program instead updates the
// sky palette (texel (0,0) sun colour, texel (1,0) mean sky colour) from one
// invocation, before the lighting reads it: an empty palette (alpha 0, as
// after a reset) takes the current sky at once, a filled one moves 15 %
// toward it, so the lights and the ground follow changes smoothly.
//   texture unit 0: the sky palette (previous values)
//   image unit 0: the output; image unit 1: the sky palette
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Rendering/Includes/skybox.glinc"

layout(binding = 0) uniform sampler2D sky_palette_sampler;
layout(binding = 0) writeonly uniform image2D sky_image;
layout(binding = 1) writeonly uniform image2D sky_palette_image;

uniform float time_in_seconds;
uniform bool render_volume;
uniform bool palette_only;

void main() {
    ivec2 inv = ivec2(gl_GlobalInvocationID.xy);
    vec3 sun = sky_sun_direction();
    vec3 o = vec3(cam_pos.xy, max(cam_pos.z, 0.0));

    if (palette_only) {
        if (inv != ivec2(0)) return;
        vec3 sun_color, sky_mean;
        sky_palette_colors(o, sun, sun_color, sky_mean);
        vec4 old_sun = sky_finite(texelFetch(sky_palette_sampler, ivec2(0, 0), 0));
        vec4 old_sky = sky_finite(texelFetch(sky_palette_sampler, ivec2(1, 0), 0));
        float weight_sun = old_sun.a > 0.5 ? 0.15 : 1.0;
        float weight_sky = old_sky.a > 0.5 ? 0.15 : 1.0;
        imageStore(sky_palette_image, ivec2(0, 0), sky_finite(vec4(mix(old_sun.rgb, 0.3 * sun_color, weight_sun), 1.0)));
        imageStore(sky_palette_image, ivec2(1, 0), sky_finite(vec4(mix(old_sky.rgb, 2.0 * sky_mean, weight_sky), 1.0)));
        return;
    }

    ivec2 index = sky_pixel_index(inv);
    ivec2 size = imageSize(sky_image);
    if (any(greaterThanEqual(index, size))) return;
    Camera_Ray ray = camera_ray(vec2(index) + 0.5, vec2(size));
    imageStore(sky_image, index, vec4(sky_finite(sky_color(o, ray.dir, sun, true)), 0.0));
}
