#version 440 core
// Light and shadow of the shapes and of the lit particles, added to the first
// lighting mip in place. Each mip texel covers 8 simulation positions; a
// shape covers the texel by 1/8 for each position less than 1.5 voxels inside
// its mask. Light-emitting colliders and every emitter add their emissive
// colour times that coverage; shadow-casting shapes (a collider only while it
// is dark) darken it by a ramp of their smallest distance from 2.0 to 1.5
// times the coverage; the particle colours of the 8 accumulation cells add
// their light. NaN is stored as 0.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#define SDF_STACK_SIZE COOL_COMPILE_TIME_CONSTANT0
#define DISTANCE_OPS_BINDING 0
#define DISTANCE_OPS_COLLIDE_BINDING 1
#define SDF_PARTICLES_BINDING 2
#define SDF_ANIMATED_MODELS
#define SHADOW_USAGE

layout(binding = 0) uniform sampler3D mip0_sampler;
layout(binding = 1) uniform sampler3D animation_sdf_velocity0;
layout(binding = 2) uniform sampler3D animation_sdf_velocity1;
layout(binding = 3) uniform sampler3D animation_sdf_velocity2;
layout(binding = 4) uniform sampler3D animation_sdf_velocity3;
layout(binding = 5) uniform sampler3D animation_mask0;
layout(binding = 6) uniform sampler3D animation_mask1;
layout(binding = 7) uniform sampler3D animation_mask2;
layout(binding = 8) uniform sampler3D animation_mask3;

layout(binding = 0) writeonly uniform image3D mip0_image;

layout(std430, binding = 3) readonly buffer Particle_Accumulation { uint accumulation[]; };

uniform float time_in_seconds;

#include "shaders/Common/collider.glinc"
#include "shaders/Common/collider_mask.glinc"
#include "shaders/Common/emitter_mask.glinc"

uniform uvec3 group_offset;
uniform int level;
uniform float shapes_shadowing_intensity;
uniform float shadowing_intensity;
uniform float shapes_emissive_intensity;
uniform float particles_contribution_to_scattering;
uniform int simulation_mode;
uniform ivec3 voxel_size;

const float INSIDE_DISTANCE = 1.5;

// 1 at or below 1.5, 0 at or above 2.0, smooth between.
float shadow_ramp(float d) {
    float t = clamp((d - 2.0) / (1.5 - 2.0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(id, imageSize(mip0_image)))) return;
    vec4 texel = texelFetch(mip0_sampler, id, 0);
    vec3 base = vec3(2 * id) + 0.5;

    vec3 light = vec3(0.0);
    float occlusion = 0.0;
    for (int i = 0; i < min(colliderCount, MAX_COLLIDERS); ++i) {
        float coverage = 0.0;
        float nearest = 1e9;
        for (int k = 0; k < 8; ++k) {
            float d = get_collider_mask(base + vec3(k & 1, (k >> 1) & 1, k >> 2), i);
            nearest = min(nearest, d);
            if (d < INSIDE_DISTANCE) coverage += 0.125;
        }
        if ((collider[i].flags & COLLIDER_FLAG_EMIT_LIGHT) != 0u)
            light += collider[i].collider_emissive * shapes_emissive_intensity * coverage;
        bool dark = length(collider[i].collider_emissive) < 0.1;
        if ((collider[i].flags & COLLIDER_FLAG_SHADOW_CASTER) != 0u && dark)
            occlusion = max(occlusion, shadow_ramp(nearest) * coverage);
    }
    for (int n = 0; n < min(emitterCount, MAX_EMITTERS); ++n) {
        float coverage = 0.0;
        float nearest = 1e9;
        for (int k = 0; k < 8; ++k) {
            vec3 p = base + vec3(k & 1, (k >> 1) & 1, k >> 2);
            float d = get_emitter_mask_noramp(p, emitter[n].start_shapes, emitter[n].num_shapes);
            nearest = min(nearest, d);
            if (d < INSIDE_DISTANCE) coverage += 0.125;
        }
        light += emitter[n].emitter_emissive * coverage;
        if ((emitter[n].flags & EMITTER_FLAG_SHADOW_CASTER) != 0u)
            occlusion = max(occlusion, shadow_ramp(nearest) * coverage);
    }
    if (particles_contribution_to_scattering > 0.0) {
        for (int k = 0; k < 8; ++k) {
            ivec3 q = 2 * id + ivec3(k & 1, (k >> 1) & 1, k >> 2);
            if (any(greaterThanEqual(q, voxel_size))) continue;
            uint cell = uint(q.x) + uint(q.y) * uint(voxel_size.x) + uint(q.z) * uint(voxel_size.x) * uint(voxel_size.y);
            if (cell >= uint(accumulation.length())) continue;  // a buffer cut short
            vec4 c = unpackUnorm4x8(accumulation[cell]);
            light += c.rgb * c.a * 64.0 * particles_contribution_to_scattering;
        }
    }
    vec4 r = vec4(max(texel.x * shadowing_intensity, occlusion * shapes_shadowing_intensity), texel.yzw + light);
    imageStore(mip0_image, id, mix(r, vec4(0.0), isnan(r)));
}
