#version 450 core
// Adds what the particles deposited to the velocity and the voxel data (and
// the upscaled voxel data). A voxel with nothing deposited is left exactly
// as it is. The temperature is kept as the larger of the two; the other
// values are added (fourth power of the stored bytes). In coloured-smoke
// mode the colour is mixed by the share of the new density.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D velocity_texture;
layout(binding = 1) uniform sampler3D voxel_texture;
layout(binding = 2) uniform sampler3D voxel_upscaled_texture;
layout(binding = 0) writeonly uniform image3D velocity_image;
layout(binding = 1) writeonly uniform image3D voxel_image;
layout(binding = 2) writeonly uniform image3D voxel_upscaled_image;
layout(std430, binding = 1) readonly buffer Accumulation { uint accumulation[]; };

uniform int upscale;
uniform int simulation_mode;
uniform ivec3 voxel_size;
uniform uvec3 group_offset;

#define SIMULATION_MODE_COLORED_SMOKE 1

vec4 take_up(vec4 data, vec4 u) {
    if (simulation_mode == SIMULATION_MODE_COLORED_SMOKE) {
        float d0 = data.x;
        data.x += u.x * u.x * u.x * u.x;
        data.yzw = mix(data.yzw, u.yzw, u.x / (d0 + u.x + 0.0001));
    } else {
        vec4 u4 = u * u * u * u;
        data.x += u4.x;
        data.z += u4.z;
        data.w += u4.w;
        data.y = max(data.y, u.y * 8000.0);
    }
    return data;
}

void main() {
    ivec3 p = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(p, voxel_size))) return;
    uint v = uint(p.x + p.y * voxel_size.x + p.z * voxel_size.x * voxel_size.y);
    uint w0 = accumulation[2u * v];
    uint w1 = accumulation[2u * v + 1u];
    if (w0 == 0u && w1 == 0u) return;

    vec4 d = unpackSnorm4x8(w0);
    vec4 velocity = texelFetch(velocity_texture, p, 0);
    velocity.xyz += d.xyz * d.w * 16.0 * 0.1;
    imageStore(velocity_image, p, velocity);

    vec4 u = unpackSnorm4x8(w1);
    imageStore(voxel_image, p, take_up(texelFetch(voxel_texture, p, 0), u));

    if (upscale > 1) {
        for (int c = 0; c < upscale; ++c)
            for (int b = 0; b < upscale; ++b)
                for (int a = 0; a < upscale; ++a) {
                    ivec3 q = upscale * p + ivec3(a, b, c);
                    imageStore(voxel_upscaled_image, q, take_up(texelFetch(voxel_upscaled_texture, q, 0), u));
                }
    }
}
