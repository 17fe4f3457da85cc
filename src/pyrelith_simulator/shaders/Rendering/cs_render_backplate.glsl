#version 440 core
// Composites the backplate image (unit 0) under the rendered image (unit 1,
// written back through image unit 0), fitting the image to the camera's
// aspect ratio inside the viewport's.
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D backplate_texture;
layout(binding = 1) uniform sampler2D render_texture;
layout(binding = 0) writeonly uniform image2D render_image;

uniform float cam_aspect_ratio;
uniform float tex_aspect_ratio;
uniform vec2 scale;
uniform vec2 size;
uniform bool straight_alpha;
uniform uvec3 group_offset;

void main() {
    ivec2 p = ivec2((gl_WorkGroupID.xy + group_offset.xy) * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
    if (any(greaterThanEqual(vec2(p), size))) return;
    vec2 uv = (vec2(p) + 0.5) / size;

    vec2 b = uv * scale - (scale - 1.0) / 2.0;
    b.y = 1.0 - b.y;
    if (cam_aspect_ratio < tex_aspect_ratio)
        b.y = (b.y - 0.5) * tex_aspect_ratio / cam_aspect_ratio + 0.5;  // the image spans the width
    else
        b.x = (b.x - 0.5) * cam_aspect_ratio / tex_aspect_ratio + 0.5;  // the image spans the height

    vec4 plate = texture(backplate_texture, b);
    vec4 s = clamp(texture(render_texture, uv), 0.0, 1.0);
    vec3 plate_linear = pow(plate.rgb, vec3(2.2));
    vec3 s_linear = pow(s.rgb, vec3(2.2));
    if (straight_alpha) plate_linear *= plate.a;

    vec3 rgb = pow(plate_linear * (1.0 - s.a) + s_linear, vec3(1.0 / 2.2));
    float a = plate.a * (1.0 - s.a) + s.a;
    imageStore(render_image, p, vec4(rgb, a));
}
