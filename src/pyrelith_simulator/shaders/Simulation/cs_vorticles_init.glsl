#version 450 core
// Empties the vorticle pool: every record at the end of its life, so the next
// update spawns all of them anew.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#include "shaders/Common/vorticles.glinc"

uniform uvec3 group_offset;

void main() {
    uint i = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    if (i >= uint(vorticles.length())) return;
    Vorticle v;
    v.position = vec3(0.0);
    v.size = 0.0;
    v.rotation_axis = vec3(0.0);
    v.rotation_velocity = 0.0;
    v.push_velocity = 0.0;
    v.lifetime = -1.0;
    v.current_lifetime = 1.0;
    v.advection_intensity = 0.0;
    vorticles[i] = v;
}
