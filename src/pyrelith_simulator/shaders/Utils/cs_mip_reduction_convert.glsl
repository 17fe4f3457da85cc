#version 440 core
// The first lighting mip from the simulation volume, at half its resolution.
// Every mip texel v starts at simulation voxel s = 2v and averages the 27
// texels at s + 2d (d in {-1, 0, 1} per axis) as (smoke + fuel + flames,
// temperature, fuel, flames). Then, by "convert_mode":
//   1 (occlusion): y = the shadow of the shadow-casting colliders and
//     emitters at s (plus the occlusion the lit particles injected), z = 0,
//     w = x + y;
//   2 (scatter), 3 (six-point scatter): x = the smoke of s and its six axis
//     neighbours, yzw = light the flames emit plus a tenth of the direct light
//     from the shadow volume; Mip0_Ext gets half the ambient sum of a few
//     smoke taps around s (above it in mode 2, on the six axes in mode 3).
// Texels outside the volume count as empty. NaN is stored as 0.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

#define SDF_STACK_SIZE COOL_COMPILE_TIME_CONSTANT0
#define DISTANCE_OPS_BINDING 0
#define DISTANCE_OPS_COLLIDE_BINDING 1
#define SDF_PARTICLES_BINDING 2
#define SDF_ANIMATED_MODELS
#define SHADOW_USAGE

layout(binding = 0) uniform sampler3D voxel_sampler;  // smoke, temperature, fuel, flames
layout(binding = 1) uniform sampler3D shadow_sampler;
layout(binding = 2) uniform sampler1DArray gradients_sampler;
layout(binding = 3) uniform sampler3D animation_sdf_velocity0;
layout(binding = 4) uniform sampler3D animation_sdf_velocity1;
layout(binding = 5) uniform sampler3D animation_sdf_velocity2;
layout(binding = 6) uniform sampler3D animation_sdf_velocity3;
layout(binding = 7) uniform sampler3D animation_mask0;
layout(binding = 8) uniform sampler3D animation_mask1;
layout(binding = 9) uniform sampler3D animation_mask2;
layout(binding = 10) uniform sampler3D animation_mask3;

layout(binding = 0) writeonly uniform image3D mip0_image;
layout(binding = 1) writeonly uniform image3D mip0_adv_image;  // bound, written by the accelerator pass
layout(binding = 2) writeonly uniform image3D mip0_ext_image;

// The particle accumulation grid: section 0 packed RGBA8 colours, section 2
// occlusion counts in 16.16 fixed point, `voxel_count` words per section.
layout(std430, binding = 3) readonly buffer Particle_Accumulation { uint accumulation[]; };

uniform float time_in_seconds;

#include "shaders/Common/collider.glinc"
#include "shaders/Common/collider_mask.glinc"
#include "shaders/Common/emitter_mask.glinc"
#include "shaders/Common/volumetric_colors.glinc"

uniform uvec3 group_offset;
uniform int convert_mode;
uniform int simulation_mode;  // 0 combustion, 1 coloured smoke
uniform bool inject_occlusion;
uniform uint voxel_count;
uniform ivec3 voxel_size;
uniform float flames_contribution_scattering;
uniform float direct_contribution_scattering;
uniform int lighting_quality_multiplier;

const float MIP_NO_SHADOW = 1e9;

ivec3 g_res = ivec3(0);  // set first thing in main

vec4 voxel(ivec3 p) {
    if (any(lessThan(p, ivec3(0))) || any(greaterThanEqual(p, g_res))) return vec4(0.0);
    return texelFetch(voxel_sampler, p, 0);
}

// The smallest (distance + 1) over the shadow-casting shapes whose mask weight
// is above 0.1 at p; MIP_NO_SHADOW when there is none.
float shadow_caster_distance(vec3 p) {
    float best = MIP_NO_SHADOW;
    for (int i = 0; i < min(colliderCount, MAX_COLLIDERS); ++i) {
        if ((collider[i].flags & COLLIDER_FLAG_SHADOW_CASTER) == 0u) continue;
        float weight;
        float d = get_collider_mask(p, i, weight);
        if (weight > 0.1) best = min(best, d + 1.0);
    }
    for (int n = 0; n < min(emitterCount, MAX_EMITTERS); ++n) {
        if ((emitter[n].flags & EMITTER_FLAG_SHADOW_CASTER) == 0u) continue;
        int shape;
        vec3 speed;
        float d = get_emitter_mask_noramp(p, emitter[n].start_shapes, emitter[n].num_shapes, shape, speed);
        if (shape < 0) continue;
        float weight;
        signed_distance_DistanceOp(p, ops_emit[shape], false, speed, weight);
        if (weight > 0.1) best = min(best, d + 1.0);
    }
    return best;
}

// The mean occlusion count of the eight accumulation cells at c .. c + 1.
float particle_occlusion(ivec3 c) {
    uint total = 0u;
    for (int k = 0; k < 8; ++k) {
        ivec3 q = c + ivec3(k & 1, (k >> 1) & 1, k >> 2);
        if (any(greaterThanEqual(q, voxel_size))) continue;
        uint cell = uint(q.x) + uint(q.y) * uint(voxel_size.x) + uint(q.z) * uint(voxel_size.x) * uint(voxel_size.y);
        uint word = 2u * voxel_count + cell;
        // A grid larger than the buffer could hold was cut short: no reads past its end.
        if (word < uint(accumulation.length())) total += accumulation[word];
    }
    return float(total) * (0.125 / 65536.0);
}

vec4 finite_or_zero(vec4 v) { return mix(v, vec4(0.0), isnan(v)); }

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(id, imageSize(mip0_image)))) return;
    g_res = textureSize(voxel_sampler, 0);
    ivec3 s = 2 * id;

    vec4 raw = vec4(0.0);
    for (int k = 0; k < 27; ++k) {
        ivec3 d = ivec3(k % 3, (k / 3) % 3, k / 9) - 1;
        raw += voxel(s + 2 * d);
    }
    raw /= 27.0;
    vec4 out_value = vec4(raw.x + raw.z + raw.w, raw.y, raw.z, raw.w);

    if (convert_mode == 1) {
        float d = shadow_caster_distance(vec3(s));
        float y = clamp((d - 1.25) / (-0.5 - 1.25), 0.0, 1.0);
        out_value.z = 0.0;
        out_value.w = out_value.x + y;
        if (inject_occlusion) y += particle_occlusion(s);
        out_value.y = y;
    } else {
        vec3 light = vec3(0.0);
        if (simulation_mode == 0) {
            vec4 fire = vc_fire_color(raw.y, raw.y, raw.x, raw.w, 0.0);
            light = 10.0 * fire.rgb * (1.0 - clamp(raw.x, 0.0, 1.0)) * flames_contribution_scattering;
        }
        ivec3 shadow_texel = s / max(lighting_quality_multiplier, 1);
        vec3 direct = max(texelFetch(shadow_sampler, shadow_texel, 0).rgb, vec3(0.0));
        light += 0.1 * direct_contribution_scattering * direct;
        float smoke = voxel(s).x;
        for (int a = 0; a < 3; ++a) {
            ivec3 e = ivec3(0);
            e[a] = 1;
            smoke += voxel(s + e).x + voxel(s - e).x;
        }
        out_value = vec4(max(smoke / 7.0, 0.0), light);

        float ambient = 0.0;
        if (convert_mode == 3) {
            const ivec3 taps[6] = ivec3[6](ivec3(0, 0, 5), ivec3(0, 0, -5), ivec3(0, 5, 0), ivec3(0, -5, 0),
                                           ivec3(5, 0, 0), ivec3(-5, 0, 0));
            for (int i = 0; i < 6; ++i) ambient += max(voxel(s + 2 * taps[i]).x, 0.0);
        } else {
            const ivec3 taps[8] = ivec3[8](ivec3(0, 0, 1), ivec3(0, 0, 2), ivec3(0, 0, 6), ivec3(0, 0, 16),
                                           ivec3(6, 6, 12), ivec3(6, -6, 12), ivec3(-6, 6, 12), ivec3(-6, -6, 12));
            for (int i = 0; i < 8; ++i) ambient += max(voxel(s + 2 * taps[i]).x, 0.0);
        }
        imageStore(mip0_ext_image, id, finite_or_zero(vec4(0.5 * ambient)));
    }
    imageStore(mip0_image, id, finite_or_zero(out_value));
}
