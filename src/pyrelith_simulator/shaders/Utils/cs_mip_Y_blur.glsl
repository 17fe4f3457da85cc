#version 440 core
// The scattering blur of one lighting mip level along Y: light (yzw) is
// spread up to R = round(radius) texels each way, attenuated by the density
// (x) met on the way: walking away from v, a = a * distance_attenuation +
// density, and a texel at distance i adds w_i * light * exp(-a * occlusion /
// radius) with w_i = smoothstep(radius + 1, 0, i) * radius; the sum is
// divided by the sum of the weights. R is held at 64 whatever the radius (the
// CPU holds the radius there too), and a radius of 0 (or NaN) leaves the light
// as it is. Texels past the edge are not walked.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D mip_sampler;
layout(binding = 1) uniform sampler3D voxel_sampler;  // bound with the blur, not read
layout(binding = 0) writeonly uniform image3D mip_image;

uniform uvec3 group_offset;
uniform float radius;
uniform float distance_attenuation;
uniform vec3 occlusion;

const int BLUR_AXIS = 1;
const float MAX_BLUR_RADIUS = 64.0;

// smoothstep from e0 down to e1 (e0 > e1), where the built-in is undefined.
float falling_step(float e0, float e1, float x) {
    float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    ivec3 size = imageSize(mip_image);
    if (any(greaterThanEqual(id, size))) return;
    vec4 centre = texelFetch(mip_sampler, id, 0);
    float r = radius > 0.0 ? min(radius, MAX_BLUR_RADIUS) : 0.0;
    vec3 light = centre.yzw;
    if (r > 0.0) {
        int R = int(round(r));
        ivec3 axis_step = ivec3(0);
        axis_step[BLUR_AXIS] = 1;
        vec3 k = occlusion / r;
        vec3 sum = vec3(0.0);
        float weights = 0.0;
        for (int dir = 1; dir >= -1; dir -= 2) {
            float a = 0.0;
            for (int i = dir > 0 ? 0 : 1; i <= R; ++i) {
                int at = id[BLUR_AXIS] + dir * i;
                if (at < 0 || at >= size[BLUR_AXIS]) break;
                vec4 t = texelFetch(mip_sampler, id + dir * i * axis_step, 0);
                a = a * distance_attenuation + t.x;
                float w = falling_step(r + 1.0, 0.0, float(i)) * r;
                sum += w * t.yzw * exp(-a * k);
                weights += w;
            }
        }
        if (weights > 0.0) light = sum / weights;
    }
    float density = centre.x;
    vec4 out_value = vec4(density, light);
    imageStore(mip_image, id, mix(out_value, vec4(0.0), isnan(out_value)));
}
