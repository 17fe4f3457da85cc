#version 440 core
// Composites the translucent particle layer with the ray-marched image.
// Mode 0 (over the fluid): the particles are added to the fluid's colour
// (or the larger of the two per channel when rendering depth) and the
// alphas combine, keeping the sign of the fluid's alpha. Mode 1 (over fluid
// and background): the particles show through where the fluid is thin, and
// the alpha gets "enforce_blank_alpha" added (at most 1, its sign kept), as
// the volume adds it when it composites the background itself.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D source_texture;
layout(binding = 1) uniform sampler2D particles_texture;
layout(binding = 0) writeonly uniform image2D target_image;

uniform int mode;
uniform bool alpha_blend;
uniform bool rendering_depth;
uniform bool sixpoint_white_background;
uniform float enforce_blank_alpha;
uniform uvec3 group_offset;

float with_sign_of(float magnitude, float sign_source) {
    return uintBitsToFloat((floatBitsToUint(magnitude) & 0x7FFFFFFFu) | (floatBitsToUint(sign_source) & 0x80000000u));
}

void main() {
    ivec2 q = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(q, imageSize(target_image)))) return;
    vec4 c = texelFetch(source_texture, q, 0);
    vec4 p = texelFetch(particles_texture, q, 0);
    float a = abs(c.a);
    vec4 result;
    if (mode == 0) {
        vec3 color = c.rgb;
        if (sixpoint_white_background) {
            a = a + (1.0 - a) * p.a;
            if (a == 0.0) {
                color = vec3(1.0);
                a = 1.0;
            } else {
                color = max(c.rgb, vec3(0.0001)) / max(0.0001, a);
            }
        }
        result.rgb = rendering_depth ? max(p.rgb, color) : p.rgb + color;
        result.a = with_sign_of(a + (1.0 - a) * p.a, c.a);
    } else {
        result = vec4(p.rgb * (1.0 - a) + c.rgb, with_sign_of(min(1.0, a + enforce_blank_alpha), c.a));
    }
    imageStore(target_image, q, result);
}
