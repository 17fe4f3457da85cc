#version 440 core
#include "overlay_common.glinc"
// The simulation box: solid brackets one world unit long at the corners,
// faint edges between them, at a fixed depth.
uniform mat4 M;
uniform float manip_scale;
uniform vec3 bbox_size, manip_pos;
out vec4 v_colour;
out vec2 v_st;
flat out int v_fade;  // 0 bracket, 1 faint edge

vec3 split(vec3 p) {
    vec3 ratio = 2.0 / bbox_size;
    for (int k = 0; k < 3; ++k)
        if (abs(p[k]) != 1.0) p[k] *= 2.0 * (1.0 - ratio[k]);
    return p;
}

void main() {
    vec4 v = vertices[gl_VertexID];
    int i = line_index(v);
    vec3 a = transform(M, split(line_vertices[i].xyz)), b = transform(M, split(line_vertices[i + 1].xyz));
    v_colour = unpack_colour(line_vertices[i]);
    v_st = stripe_coords(v);
    gl_Position = vec4(0.0);
    bool bracket = v_colour.a == 1.0;
    v_fade = bracket ? 0 : 1;
    if (!clip_segment(a, b, true)) return;
    vec3 na = project(a), nb = project(b);
    if (bracket) {
        vec2 d = length(nb.xy - na.xy) > 0.0 ? normalize(nb.xy - na.xy) : vec2(0.0);
        na.xy -= d / res;
        nb.xy += d / res;
    }
    gl_Position = stripe_corner(na, nb, stripe_along(v), stripe_side(v), bracket ? 3.0 : 2.0);
    gl_Position.z = 0.5;
}
