#version 440 core
// The curl of the velocity by 2 x 2 x 2 differencing: each derivative is the
// mean difference between the four texels on the + side and the four on the
// - side of the cell that ends at texel i.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D velocity;
layout(binding = 0) writeonly uniform image3D vorticity;

uniform uvec3 group_offset;

void main() {
    ivec3 i = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(i, imageSize(vorticity)))) return;
    if (any(equal(i, ivec3(0)))) {
        imageStore(vorticity, i, vec4(0.0));
        return;
    }
    // d[axis] = sum(+ side) - sum(- side) of the velocity vector.
    vec3 dx = vec3(0.0), dy = vec3(0.0), dz = vec3(0.0);
    for (int c = 0; c < 2; ++c)
        for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a) {
                vec3 u = texelFetch(velocity, i - ivec3(1) + ivec3(a, b, c), 0).xyz;
                dx += (a == 1) ? u : -u;
                dy += (b == 1) ? u : -u;
                dz += (c == 1) ? u : -u;
            }
    dx *= 0.25;
    dy *= 0.25;
    dz *= 0.25;
    vec3 w = vec3(dy.z - dz.y, dz.x - dx.z, dx.y - dy.x);
    imageStore(vorticity, i, vec4(w, 0.0));
}
