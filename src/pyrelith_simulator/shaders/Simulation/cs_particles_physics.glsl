#version 440 core
// Integrates the particle pool, one invocation per trail group (the leader
// is the group's first record): damping, gravity, forces, colliders, the
// coupling with the simulated velocity, the box and ground behaviour,
// freezing and trails. Writes per record the camera-distance sort key
// (1 .. 255, -1 for a dead group).
//
// Bindings: textures 0 velocity, 2-5 voxelised model velocities, 6-9 their
// masks, 10 the vector field, 11 the baked curves; storage 0 pool, 1 sort
// keys, 2 emitters, 3 particle shapes, 4 force shapes, 5 collider shapes,
// 6 shape particles, 7 forces.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define PARTICLE_WORDS_BINDING 0
#define EMITTER_RECORDS_BINDING 2
#define PARTICLES_DISTANCE_OPS_BINDING 3
#define DISTANCE_OPS_BINDING 4
#define DISTANCE_OPS_COLLIDE_BINDING 5
#define SDF_PARTICLES_BINDING 6
#define FORCES_BINDING 7
#define INCLUDE_FORCE_MASK 1
#define FORCES_VECTOR_FIELD 1
#define SDF_ANIMATED_MODELS 1

layout(binding = 0) uniform sampler3D velocity_texture;
layout(binding = 2) uniform sampler3D animation_sdf_velocity0;
layout(binding = 3) uniform sampler3D animation_sdf_velocity1;
layout(binding = 4) uniform sampler3D animation_sdf_velocity2;
layout(binding = 5) uniform sampler3D animation_sdf_velocity3;
layout(binding = 6) uniform sampler3D animation_mask0;
layout(binding = 7) uniform sampler3D animation_mask1;
layout(binding = 8) uniform sampler3D animation_mask2;
layout(binding = 9) uniform sampler3D animation_mask3;
layout(binding = 10) uniform sampler3D vector_field_sampler;
layout(binding = 11) uniform sampler1DArray curves_texture;

uniform float time_in_seconds;

#include "shaders/Simulation/Includes/particle_access.glinc"
#include "shaders/Common/collider.glinc"
#include "shaders/Common/collider_mask.glinc"
#include "shaders/Simulation/Includes/forces.glinc"
#include "shaders/Common/particle_mask.glinc"

layout(std430, binding = 1) writeonly buffer Sort_Keys { int sort_keys[]; };

uniform vec3 min_bounds;
uniform vec3 max_bounds;
uniform float units_scale;
uniform int part_trail_group;
uniform int part_trail_folding;
uniform float part_trail_inertia;
uniform float part_trail_inverted_ramp;
uniform float part_trail_sphere_radius;
uniform float part_trail_sphere_stretch;
uniform int part_trail_type;
uniform float part_simulation_connected;
uniform int forces_count;
uniform float delta_time;
uniform vec3 camera_position_fixed;
uniform float min_dist;
uniform float inv_range_dist;
// Slots of the pool: the dispatch is rounded up to whole work groups.
uniform uint pool_size;
uniform uvec3 group_offset;

#define OOB_IGNORE 0
#define OOB_KILL 1
#define OOB_STOP 2
#define OOB_BOUNCE 3
#define TRAIL_FOLLOW 0
#define TRAIL_SPHERE 1

// Integer hash to three values in [0, 1] (the vorticles' hash).
vec3 hash3(uint n) {
    n = (n << 13u) ^ n;
    n = n * (n * n * 15731u + 789221u) + 1376312589u;
    uvec3 k = uvec3(n * n, n * (n * 16807u), n * (n * 48271u));
    return vec3(k & uvec3(0x7fffffffu)) / float(0x7fffffff);
}

uint hash11u(uint q) { return ((q * 1597334673u) ^ (q * 3812015801u)) * 1597334673u; }

// Same speed, direction jittered by the emitter's bounce randomisation.
vec3 randomize_velocity(vec3 v, uint leader, float lifetime, Emitter_Record E) {
    float l = length(v);
    uint ir = leader + hash11u(uint(int(time_in_seconds * 999.0)) + uint(E.seed) * 7151u);
    vec3 r = 2.0 * (hash3(ir + 7000u + uint(int(lifetime * 4096.0))) - 0.5);
    vec3 d = v + E.part_bounce_randomization * l * r;
    return length(d) > 0.0 ? l * normalize(d) : vec3(0.0);
}

float curve_at(int curve, float x) {
    if (curve < 0) return 1.0;
    float n = float(textureSize(curves_texture, 0).x);
    return texture(curves_texture, vec2((clamp(x, 0.0, 1.0) * (n - 1.0) + 0.5) / n, float(curve))).r;
}

int distance_key(vec3 position) {
    float k = round((length(position - camera_position_fixed) - min_dist) * inv_range_dist * 254.0);
    return 1 + int(clamp(k, 0.0, 254.0));
}

// The k-th of n points spread evenly on the unit sphere.
vec3 fibonacci_point(uint k, uint n) {
    const float golden_angle = 2.39996323;
    float z = 1.0 - (2.0 * float(k) + 1.0) / float(n);
    float r = sqrt(max(0.0, 1.0 - z * z));
    float a = golden_angle * float(k);
    return vec3(r * cos(a), r * sin(a), z);
}

void main() {
    uint invocation = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    uint G = uint(max(part_trail_group, 1));
    uint L = invocation * G;
    if (L + G > pool_size) return;

    Particle p = load_particle(L);
    Particle before = p;
    float dt = delta_time * (1.0 - max(0.0, p.time_offset));
    p.time_offset = -1.0 + fract(p.time_offset);
    p.previous_position = p.position;

    vec3 extent = max_bounds - min_bounds;
    vec3 grid = vec3(textureSize(velocity_texture, 0));

    if (p.lifetime > 0.0) {
        Emitter_Record E = emitter_records[particle_emitter_index(p.packed_bits)];
        float mass_physics = p.mass * p.physics;
        float bounciness = float((p.packed_bits >> 16u) & 0xFFu) / 255.0;
        float sliding = float((p.packed_bits >> 24u) & 0xFFu) / 255.0;
        bool frozen = (p.packed_bits & PARTICLE_PACKED_FROZEN) != 0u;
        bool unfreeze = false;
        vec3 v = p.velocity;

        v *= 1.0 - min(1.0, E.part_velocity_damping * dt);
        v.z -= E.part_gravity_intensity * dt * mass_physics;

        vec3 c = (p.position - min_bounds) / extent;
        vec3 f = c * grid;

        vec3 F = vec3(0.0);
        if (forces_count > 0) {
            float speed = log2(length(v) + 1.0);
            float t = time_in_seconds + fract(p.time_offset) * delta_time;
            F = sum_forces(f + 0.5, 0, forces_count, t, vec3(0.0, 0.0, speed)).xyz;
        }
        v += F * dt * p.physics * units_scale * (1.0 - E.part_tightness);
        if (length(F) > E.part_unfreeze_min_particles_force) unfreeze = true;

        for (int ci = 0; ci < min(colliderCount, MAX_COLLIDERS); ++ci) {
            int shape;
            vec3 extra_speed;
            float weight;
            float s = get_collider_mask_closest(f + 0.5, ci, shape, extra_speed, weight);
            float e = (0.75 - s) / units_scale + 2.0 * p.size;
            if (collider[ci].collider_active <= 0.0 || weight <= 0.1 ||
                (collider[ci].flags & COLLIDER_FLAG_PARTICLE_COLLIDER) == 0u)
                continue;
            float r = E.part_colliders_repulsion_distance;
            if (e + r <= 0.0) continue;
            vec3 n = get_collider_gradient(f + 0.5, ci);
            vec3 collider_velocity =
                (get_collider_velocity(f + 0.5, ci, shape) + extra_speed) * collider[ci].velocity_transfer_particle;
            float l = length(v);
            vec3 bounce = -min(0.0, dot(n, v / (l + 0.0001))) * n * l;
            vec3 target = bounce * bounciness + (v + bounce) * sliding;
            target.z -= E.part_gravity_intensity * dt * mass_physics;
            target += 0.1 * collider_velocity;
            if ((E.flags & PARTICLES_EMITTER_FLAG_UNFREEZE_WITH_COLLISION) != 0) unfreeze = true;
            if (e > 0.0) {
                if (l > 0.0) p.position -= normalize(v) * e * 1.25;
                v = randomize_velocity(target, L, p.lifetime, E);
            } else {
                v += n * min(abs(e) / (r + 0.0001), 1.0) * E.part_colliders_repulsion_intensity;
            }
        }

        p.position += v * dt + F * dt * E.part_tightness * p.physics * units_scale;
        p.current_lifetime += dt;
        if (p.current_lifetime >= p.lifetime) p.lifetime = -1.0;
        p.display_size = p.size * curve_at(E.size_curve, p.current_lifetime / p.lifetime);

        c = (p.position - min_bounds) / extent;
        bool inside = all(lessThanEqual(abs(c - 0.5), vec3(0.5)));
        if (inside) {
            vec3 us = texture(velocity_texture, c).xyz * part_simulation_connected;
            if (length(us) > E.part_unfreeze_min_simulation_force) unfreeze = true;
            float follow = 1.0 - p.physics;
            v = mix(v, us * units_scale, follow * follow * follow);
        } else {
            bool bottom = c.z < 0.0;
            int behaviour = bottom ? E.part_ground_type : E.part_bound_type;
            bool born_now = before.current_lifetime == 0.0;
            bool kill = behaviour == OOB_KILL || ((behaviour == OOB_STOP || behaviour == OOB_BOUNCE) && born_now);
            if (kill) {
                p.lifetime = -1.0;
                p.position = vec3(1000000.0);
            } else if (behaviour == OOB_STOP) {
                if (bottom) p.position.z = min_bounds.z;
                else p.position = clamp(p.position, min_bounds, max_bounds);
                v = vec3(0.0);
            } else if (behaviour == OOB_BOUNCE) {
                if (bottom) {
                    p.position.z = min_bounds.z;
                    v *= vec3(sliding, sliding, -bounciness);
                } else {
                    p.position = clamp(p.position, min_bounds, max_bounds);
                    for (int a = 0; a < 3; ++a)
                        if (abs(c[a] - 0.5) > 0.5) {
                            v *= bounciness;
                            v[a] = -v[a];
                        }
                }
                v = randomize_velocity(v, L, p.lifetime, E);
            }
        }

        if (frozen && !unfreeze && (E.flags & PARTICLES_EMITTER_FLAG_UNFREEZE_WITH_MASK) != 0) {
            vec3 q = (p.position - min_bounds) / extent * grid;
            if (get_particles_mask(q, E.start_shape, E.num_shapes) < 0.0) unfreeze = true;
        }
        if (frozen && !unfreeze) {
            p.position = before.position;
            p.previous_position = before.previous_position;
            v = before.velocity;
            if ((E.flags & PARTICLES_EMITTER_FLAG_PAUSE_UNTIL_UNFREEZE) != 0) {
                p.lifetime = before.lifetime;
                p.current_lifetime = before.current_lifetime;
            }
        } else if (frozen) {
            p.packed_bits &= ~PARTICLE_PACKED_FROZEN;
        }

        p.velocity = v;
        store_particle(L, p);
        sort_keys[L] = distance_key(p.position);

        if (G > 1u && part_trail_type == TRAIL_SPHERE) {
            vec3 motion = p.position - p.previous_position;
            vec3 u = length(motion) > 0.0 ? normalize(motion) : vec3(0.0);
            float rho = part_trail_sphere_radius * p.display_size;
            float sigma = rho * max(1.0, rho > 0.0 ? part_trail_sphere_stretch * length(motion) / rho : 1.0);
            for (uint k = 1u; k < G; ++k) {
                vec3 q = fibonacci_point(k, G);
                float along = dot(u, q);
                Particle point = p;
                point.previous_position = vec3(particle_float(L + k, 16u), particle_float(L + k, 17u),
                                               particle_float(L + k, 18u));
                point.position = p.position + (q - along * u) * rho + u * along * sigma;
                store_particle(L + k, point);
                sort_keys[L + k] = distance_key(point.position);
            }
        } else {
            for (uint k = 1u; k < G; ++k)
                sort_keys[L + k] = distance_key(
                    vec3(particle_float(L + k, 0u), particle_float(L + k, 1u), particle_float(L + k, 2u)));
        }
    } else {
        for (uint k = 0u; k < G; ++k) sort_keys[L + k] = -1;
    }

    if (G > 1u && part_trail_type == TRAIL_FOLLOW) {
        uint S = uint(max(part_trail_folding, 1));
        uint M = max(1u, G / S);
        float ramp = part_trail_inverted_ramp;
        for (uint i = M - 1u; i >= 1u; --i) {
            Particle q = load_particle(L + i - 1u);
            float pace = (ramp + (float(i) / float(M)) * (1.0 - 2.0 * ramp)) * part_trail_inertia * dt;
            q.position += q.velocity * pace;
            store_particle(L + i, q);
            vec3 anchor = i == M - 1u ? q.position - q.velocity * dt
                                      : vec3(particle_float(L + i + 1u, 0u), particle_float(L + i + 1u, 1u),
                                             particle_float(L + i + 1u, 2u));
            for (uint t = 1u; t < S; ++t) {
                Particle copy = q;
                copy.position = mix(anchor, q.position, float(t) / float(S));
                store_particle(L + i + t * M, copy);
            }
        }
    }
    if (G > 1u) {
        float leader_lifetime = particle_lifetime(L);
        for (uint k = 1u; k < G; ++k) set_particle_lifetime(L + k, leader_lifetime);
    }
}
