#version 440 core
// One glyph per vorticle record: a disc across the axis and two thin strips
// along it. Records beyond the count are moved far out of view.

#include "shaders/Common/vorticles.glinc"

uniform mat4 M;
uniform mat4 PVM;
uniform vec3 cam_f, cam_u, cam_r;
uniform vec3 cam_pos;
uniform float display_scale;
uniform int particles_count;
uniform float to_voxel_scale;
uniform float voxel_size;
uniform vec3 center_pos;

out vec4 glyph_color;  // rgb shade, a = spin weighted by life
out float glyph_distance;
out vec3 glyph_uvw;

const vec3 corners[18] = vec3[18](
    vec3(-1, 0, 1), vec3(1, 0, 1), vec3(-1, 0, -1), vec3(1, 0, 1), vec3(-1, 0, -1), vec3(1, 0, -1),
    vec3(0, -1, 0.05), vec3(0, 1, 0.05), vec3(0, -1, -0.05), vec3(0, 1, 0.05), vec3(0, -1, -0.05), vec3(0, 1, -0.05),
    vec3(-0.05, 1, 0), vec3(0.05, 1, 0), vec3(-0.05, -1, 0), vec3(0.05, 1, 0), vec3(-0.05, -1, 0), vec3(0.05, -1, 0));
const vec3 uvws[18] = vec3[18](
    vec3(-1, 1, 0), vec3(1, 1, 0), vec3(-1, -1, 0), vec3(1, 1, 0), vec3(-1, -1, 0), vec3(1, -1, 0),
    vec3(-1, 1, 1), vec3(1, 1, 1), vec3(-1, -1, 1), vec3(1, 1, 1), vec3(-1, -1, 1), vec3(1, -1, 1),
    vec3(-1, 1, 1), vec3(1, 1, 1), vec3(-1, -1, 1), vec3(1, 1, 1), vec3(-1, -1, 1), vec3(1, -1, 1));

void main() {
    Vorticle v = vorticles[gl_InstanceID];
    float size = v.size * voxel_size * 0.75;
    vec3 centre = v.position * voxel_size - center_pos;
    vec3 forward = normalize(v.rotation_axis);

    glyph_color.a = v.rotation_velocity * vorticle_life_weight(v.current_lifetime);

    vec3 up = abs(dot(forward, vec3(0, 0, 1))) > 0.9 ? vec3(1, 0, 0) : vec3(0, 0, 1);
    vec3 right = normalize(cross(up, forward));
    up = cross(right, forward);

    vec3 p = corners[gl_VertexID % 18];
    vec3 local = p.x * right + p.y * forward + p.z * up;
    if (gl_InstanceID >= particles_count) local.y += 100000.0;
    vec3 world = local * size + centre;
    gl_Position = PVM * vec4(world, 1.0);

    glyph_color.rgb = vec3(clamp(1.5 - length(gl_Position.xyz) * 0.0025, 0.1, 1.0));
    glyph_distance = length(cam_pos - world) * to_voxel_scale;
    glyph_uvw = uvws[gl_VertexID % 18];
}
