#version 440 core
// Lights the particles from the volume, one invocation per trail group: the
// leader samples the shadow volume and the volume's emission at its grid
// position (outside the grid: fully lit, no emission), its colour is
// modulated by its emitter, lit, faded near the end of its life and stored
// as the display colour of every record of the group (negative when the
// emitter does not inject light), together with the camera-distance sort
// keys (1 .. 255; -1 for a dead group).
//
// Bindings: textures 0 shadow volume, 1 gradient rows, 2 first lighting mip;
// storage 0 pool, 1 sort keys, 2 emitters.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define PARTICLE_WORDS_BINDING 0
#define EMITTER_RECORDS_BINDING 2
#include "shaders/Simulation/Includes/particle_access.glinc"

layout(binding = 0) uniform sampler3D shadow_texture;
layout(binding = 1) uniform sampler1DArray gradients_texture;
layout(binding = 2) uniform sampler3D mip0_texture;
layout(std430, binding = 1) writeonly buffer Sort_Keys { int sort_keys[]; };

uniform uint gradient_flags;
uniform vec3 min_bounds;
uniform vec3 max_bounds;
uniform float lighting_quality_multiplier;
uniform vec4 particles_modulation_color;
uniform float emissive_injection;
uniform int part_trail_group;
uniform int part_trail_folding;
uniform int part_trail_type;
uniform float part_trail_inverted_ramp;
uniform float part_trail_color_attenuation;
uniform float delta_time;
uniform vec3 camera_position_fixed;
uniform vec3 camera_forward;
uniform float min_dist;
uniform float inv_range_dist;
uniform uint pool_size;
uniform uvec3 group_offset;

#define FILTER_UNIFORM 0
#define FILTER_OVER_LIFE 1
#define FILTER_OVER_SIZE 2
#define FILTER_OVER_SPEED 3
#define GRADIENT_COLOR_OVER_LIFE_BIT 2u
#define TRAIL_FOLLOW 0

int distance_key(vec3 position) {
    float d = clamp((length(position - camera_position_fixed) - min_dist) * inv_range_dist, 0.0, 1.0);
    return 1 + int(round(d * 254.0));
}

vec4 gradient_row(uint row, float x) {
    float n = float(textureSize(gradients_texture, 0).x);
    return texture(gradients_texture, vec2((clamp(x, 0.0, 1.0) * (n - 1.0) + 0.5) / n, float(row)));
}

// The emitter's colour modulation for this particle: its colour-over-life
// gradient when it has one, else its modulation colour, both weighted by
// where the particle's life, size or speed lies between the filter bounds.
vec4 modulation(Particle p, Emitter_Record E, uint emitter) {
    float x = 0.0;
    if (E.particles_color_filter_type == FILTER_OVER_LIFE) x = p.current_lifetime / max(p.lifetime, 1e-6);
    else if (E.particles_color_filter_type == FILTER_OVER_SIZE) x = p.display_size;
    else if (E.particles_color_filter_type == FILTER_OVER_SPEED) x = length(p.velocity);
    float span = E.particles_filter_max - E.particles_filter_min;
    float t = abs(span) > 1e-6 ? clamp((x - E.particles_filter_min) / span, 0.0, 1.0) : 0.0;
    if (emitter < 5u && (gradient_flags & (1u << (GRADIENT_COLOR_OVER_LIFE_BIT + emitter))) != 0u)
        return gradient_row(GRADIENT_COLOR_OVER_LIFE_BIT + emitter, t);
    if (E.particles_color_filter_type == FILTER_UNIFORM) return E.particles_modulation_color;
    return mix(vec4(1.0), E.particles_modulation_color, t);
}

float end_of_life_fade(float age, float attenuation) {
    return attenuation > 0.0 ? clamp((1.0 - age) / attenuation, 0.0, 1.0) : 1.0;
}

void main() {
    uint invocation = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    uint G = uint(max(part_trail_group, 1));
    uint L = invocation * G;
    if (L + G > pool_size) return;

    Particle p = load_particle(L);
    if (!(p.lifetime > 0.0)) {
        for (uint k = 0u; k < G; ++k) sort_keys[L + k] = -1;
        return;
    }
    uint emitter = particle_emitter_index(p.packed_bits);
    Emitter_Record E = emitter_records[emitter];

    vec3 c = (p.position - min_bounds) / (max_bounds - min_bounds);
    bool inside = all(lessThanEqual(abs(c - 0.5), vec3(0.5)));
    vec3 light = vec3(1.0);
    vec3 emission = vec3(0.0);
    if (inside) {
        light = texture(shadow_texture, c).rgb * lighting_quality_multiplier;
        emission = texture(mip0_texture, c).rgb;
    }

    vec4 color = p.color * modulation(p, E, emitter) * particles_modulation_color;
    if ((E.flags & PARTICLES_EMITTER_FLAG_EMISSIVE) != 0) color.rgb *= 1.0 + E.particles_color_boost;
    if ((E.flags & PARTICLES_EMITTER_FLAG_LIT) != 0) color.rgb *= light + 2.0 * emission;
    else color.rgb *= emissive_injection;

    float age = clamp(p.current_lifetime / p.lifetime, 0.0, 1.0);
    color.a *= end_of_life_fade(age, E.alpha_att);
    color.rgb *= end_of_life_fade(age, E.color_att);
    color = max(color, vec4(0.0));
    // Particles that give no light to the volume carry their colour negated.
    if ((E.flags & PARTICLES_EMITTER_FLAG_INJECT_LIGHT) == 0) color = -max(color, vec4(1e-7));

    uint S = uint(max(part_trail_folding, 1));
    uint M = max(1u, G / S);
    for (uint k = 0u; k < G; ++k) {
        vec4 d = color;
        if (G > 1u && part_trail_type == TRAIL_FOLLOW) {
            // Along the trail the colour fades towards its tail.
            float along = float(k % M) / float(M);
            float ramp = mix(along, 1.0 - along, clamp(part_trail_inverted_ramp, 0.0, 1.0));
            d *= 1.0 - clamp(part_trail_color_attenuation, 0.0, 1.0) * ramp;
        }
        set_particle_halves(L + k, 10u, d.rg);
        set_particle_halves(L + k, 11u, d.ba);
        vec2 od = particle_halves(L + k, 15u);
        set_particle_halves(L + k, 15u, vec2(E.particles_occlusion, od.y));
        sort_keys[L + k] = distance_key(vec3(particle_float(L + k, 0u), particle_float(L + k, 1u), particle_float(L + k, 2u)));
    }
}
