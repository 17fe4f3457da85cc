#version 440 core
// The export progress preview: one capture (texture unit 0) turned into a
// displayable RGBA16F image (image unit 0) of the same size. "channels"
// picks the capture's channel for R, G, B and A; an alpha index of -1 means
// the capture has no meaningful alpha and the preview is opaque. Straight
// alpha is premultiplied before the result is composed over "bg_color"; a
// capture that is not gamma compressed (HDR) is encoded for display.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D capture_texture;
layout(binding = 0, rgba16f) writeonly uniform image2D preview_image;

uniform ivec2 size;
uniform ivec4 channels;
uniform vec3 bg_color;
uniform bool is_gamma_compressed;
uniform bool straight_alpha;
// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

float pick(vec4 texel, int index, float fallback) {
    return index < 0 ? fallback : texel[clamp(index, 0, 3)];
}

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(p, size))) return;
    vec4 texel = texelFetch(capture_texture, p, 0);
    vec3 rgb = vec3(pick(texel, channels.x, 0.0), pick(texel, channels.y, 0.0), pick(texel, channels.z, 0.0));
    float a = clamp(pick(texel, channels.w, 1.0), 0.0, 1.0);
    if (!is_gamma_compressed) rgb = pow(max(rgb, vec3(0.0)), vec3(1.0 / 2.2));
    if (straight_alpha) rgb *= a;
    vec3 bg = is_gamma_compressed ? bg_color : pow(max(bg_color, vec3(0.0)), vec3(1.0 / 2.2));
    imageStore(preview_image, p, vec4(rgb + bg * (1.0 - a), 1.0));
}
