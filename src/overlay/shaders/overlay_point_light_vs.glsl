#version 440 core
#include "overlay_common.glinc"
// Point light: three great circles dashed beyond the outline, the outline
// as seen from the camera, a dashed drop to the ground and a ground cross.
uniform vec3 ground_position, light_pos;
uniform float light_r;
uniform mat4 M;
uniform int hover_mask;
out vec4 v_colour;
out vec2 v_st;
out vec3 v_world;
out vec3 v_model;
out float v_horizon;
flat out int v_kind;  // 0 plain, 1 ground drop, 2 great circle

void main() {
    vec4 v = vertices[gl_VertexID];
    int bits = vertex_bits(v);
    int i = line_index(v);
    vec3 a = line_vertices[i].xyz, b = line_vertices[i + 1].xyz;
    v_model = mix(a, b, stripe_along(v));
    v_kind = 0;
    v_horizon = -1.0;
    float d = length(cam_pos - light_pos);
    float r = light_r;
    float q = sqrt(d * d - r * r);
    float h = q * r / d;
    float z = q * h / r;
    vec3 c = normalize(light_pos - cam_pos);
    if (has(bits, 3)) {
        vec3 ax = abs(c.z) > 0.999999 ? vec3(1.0, 0.0, 0.0) : normalize(cross(c, vec3(0.0, 0.0, 1.0)));
        vec3 bx = normalize(cross(c, ax));
        vec3 centre = cam_pos + z * c;
        a = centre + h * (a.x * ax + a.y * bx);
        b = centre + h * (b.x * ax + b.y * bx);
    } else if (has(bits, 4)) {
        a = light_pos;
        b = vec3(light_pos.xy, ground_position.z);
        v_kind = 1;
    } else if (has(bits, 5)) {
        vec3 o = vec3(light_pos.xy, ground_position.z);
        a += o;
        b += o;
    } else {
        a = a * r + light_pos;
        b = b * r + light_pos;
        v_kind = 2;
    }
    gl_Position = world_stripe(a, b, v, true, 2.0, v_world);
    if (v_kind == 2) v_horizon = far_side(v_world, light_pos, r);
    v_colour = unpack_colour(line_vertices[i]);
    v_st = stripe_coords(v);
}
