#version 440 core
// Initialises the particles one emitter adds in one step: one invocation per
// trail group, acting on the groups whose leader slot lies in
// [new_particles_emission_start, new_particles_emission_end]. Every random
// value is a function of the slot, the time and the emitter's seed, so a
// step replays identically. The variants differ only in the depth of the
// particle shape stack they can walk (COOL_COMPILE_TIME_CONSTANT0).
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#define GPU_PARTICLES_BINDING 0
#define PARTICLES_DISTANCE_OPS_BINDING 1
#define SDF_PARTICLES_BINDING 2
#define SDF_ANIMATED_MODELS
#define EMISSION_USAGE
layout(binding = 3) uniform sampler3D animation_sdf_velocity0;
layout(binding = 4) uniform sampler3D animation_sdf_velocity1;
layout(binding = 5) uniform sampler3D animation_sdf_velocity2;
layout(binding = 6) uniform sampler3D animation_sdf_velocity3;
layout(binding = 7) uniform sampler3D animation_mask0;
layout(binding = 8) uniform sampler3D animation_mask1;
layout(binding = 9) uniform sampler3D animation_mask2;
layout(binding = 10) uniform sampler3D animation_mask3;
uniform float time_in_seconds;

#include "shaders/Common/GPU_particles.glinc"
#include "shaders/Common/particle_mask.glinc"
#include "shaders/Common/library_noise.glinc"
#include "shaders/Common/library_SDF.glinc"
#include "shaders/Common/math.glinc"

layout(binding = 0) uniform sampler3D velocity_texture;
layout(binding = 1) uniform sampler1DArray gradient_texture;
layout(binding = 2) uniform sampler1DArray curves_texture;

// Transformed model vertices: 12 vec4 per triangle; entries 0, 1, 2 are the
// first vertex's position, velocity and mask weights, 4-6 the second's and
// 8-10 the third's.
layout(std430, binding = 3) readonly buffer Transformed_Vertices { vec4 transformed_vertices[]; };
// Each slot's particle id, two words (low first).
layout(std430, binding = 4) writeonly buffer Particle_Ids { uvec2 particle_ids[]; };

// Added to gl_WorkGroupID when a large dispatch is issued in parts.
uniform uvec3 group_offset;

uniform uint gradient_flags;
uniform int pool_size;
uniform vec3 spawn_position, spawn_previous_position, spawn_penultimate_position;
uniform vec4 spawn_rotation, spawn_previous_rotation, spawn_penultimate_rotation;
uniform float units_scale;
uniform int emission_count;
uniform int new_particles_emission_start;
uniform int new_particles_emission_end;
uniform uint new_particles_infinite;
// The id of the range's first slot (64 bits in two words); slot k of the
// range gets this id + k.
uniform uint first_id_low, first_id_high;
uniform int emitter_index;
uniform int emitter_seed;
uniform int start_shapes, num_shapes;
uniform vec3 min_bounds, max_bounds;
uniform float to_voxel_scale;
uniform int part_trail_group;
uniform int triangle_offset, triangle_count;

uniform float particles_alpha, clumped_size, particles_fading_probability, particles_time_rnd;
uniform float particles_inv_cycle_duration, particles_inv_noise_frequency;
uniform int emission_style, emission_cond, emission_type;
uniform float reference_velocity;
uniform int polygons_emission_mask;
uniform int entangled_count, clumped_count;
uniform vec3 emission_box_size;
uniform float emission_box_bevel;
uniform vec3 emission_ellipsoid_size;
uniform float emission_sphere_radius, emission_cylinder_radius, emission_cylinder_height, emission_tube_thickness;
uniform float emission_spiral_radius, emission_spiral_revolutions, emission_spiral_height, emission_spiral_pinching;
uniform float emission_torus_minor_radius, emission_torus_major_radius;
uniform bool emission_surface;
uniform float emission_jitter;
uniform bool inject_components, emit_frozen;

uniform vec4 particles_initial_color;
uniform int particles_initial_color_type, particles_initial_temperature_type;
uniform float particles_max_speed, particles_noise_speed;
uniform int part_initial_velocity_type;
uniform vec3 part_cone_direction;
uniform bool part_cone_inherited;
uniform vec3 pos_force_offset, part_min_speed, part_max_speed;
uniform bool part_extreme_speed;
uniform float part_cone_spread, part_cone_filled, part_cone_rounding, part_emit_min, part_emit_max, part_speed_scale;
uniform float part_inject_smoke, part_inject_flames;
uniform int part_inject_temperature_ramp;
uniform float part_inject_temperature_min, part_inject_temperature_max, part_inject_fuel, part_inject_velocity;
uniform float particles_velocity_transfer, particles_force_rnd_coherent;
uniform float particles_bounciness_min, particles_bounciness_max, particles_friction_min, particles_friction_max;
uniform float particles_occlusion;
uniform float particles_size, particles_size_rnd, particles_mass, particles_mass_rnd;
uniform float particles_physics, particles_physics_rnd, particles_lifetime, particles_lifetime_rnd;


// Emission kinds, styles, conditions and value types.
#define EMISSION_POINT 0
#define EMISSION_BOX 1
#define EMISSION_SPHERE 2
#define EMISSION_ELLIPSOID 3
#define EMISSION_HEMISPHERE 4
#define EMISSION_CYLINDER 5
#define EMISSION_SPIRAL 6
#define EMISSION_TORUS 7
#define EMISSION_FROM_POLYGONS 8
#define EMISSION_ROUNDED_BOX 10
#define EMISSION_TUBE 11
#define EMISSION_CAPSULE 12
#define EMISSION_ROUNDED_CYLINDER 13
#define EMISSION_CONE 14
#define EMISSION_ROUNDED_CONE 15
#define STYLE_ENTANGLED 1
#define STYLE_CLUMPED 2
#define COND_VELOCITY_HIGHER 1
#define COND_VELOCITY_LOWER 2
#define COND_INSIDE_MASK 3
#define COND_OUTSIDE_MASK 4
#define VELOCITY_RANGE 1
#define VELOCITY_CONE 2
#define VELOCITY_FROM_POSITION 3

// Three values in [0, 1] from one unsigned integer (wrapping arithmetic).
vec3 hash31(uint q) {
    const uvec3 k = uvec3(1597334673u, 3812015801u, 2798796415u);
    uvec3 n = q * k;
    n = (n.x ^ n.y ^ n.z) * k;
    return vec3(n) * (1.0 / 4294967295.0);
}

vec3 catmull_rom(float t, vec3 p0, vec3 p1, vec3 p2, vec3 p3) {
    float t2 = t * t, t3 = t2 * t;
    return 0.5 * (2.0 * p1 + (p2 - p0) * t + (2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3) * t2 +
                  (3.0 * p1 - p0 - 3.0 * p2 + p3) * t3);
}

// Smoothly varying randoms: a spline through four hashes, g values apart.
vec3 spline_hash(uint n, uint g) {
    uint base = n / g;
    return catmull_rom(float(n % g) / float(g), hash31(base), hash31(base + 1u), hash31(base + 2u), hash31(base + 3u));
}

vec3 clumped_hash(uint n, uint g, float s) {
    return mix(hash31(n / g), vec3(0.5), s) + normalize(hash31(n) - 0.5) * s * 0.5;
}

bool is_sdf_shape(int t) {
    return t == EMISSION_ROUNDED_BOX || t == EMISSION_CAPSULE || t == EMISSION_ROUNDED_CYLINDER ||
           t == EMISSION_CONE || t == EMISSION_ROUNDED_CONE;
}

// The emission shape's signed distance (negative inside).
float shape_distance(vec3 p) {
    vec3 s = emission_box_size;
    float bevel = emission_box_bevel;
    switch (emission_type) {
        case EMISSION_ROUNDED_BOX: return sdf_box(p, s - vec3(bevel * sqrt(2.0))) - 2.0 * bevel;
        case EMISSION_CAPSULE: return sdf_capsule(p, vec3(0.0, 0.0, -s.x * 0.5), vec3(0.0, 0.0, s.x * 0.5), s.y);
        case EMISSION_ROUNDED_CYLINDER: return sdf_cylinder(p, s.x - s.z, s.y - s.z) - s.z;
        case EMISSION_CONE: return sdf_capped_cone(p, s.z, s.x, s.y);
        default: return sdf_rounded_cone(p, s.x, s.y, s.z);
    }
}

// A candidate position in the shape's box from a random vector in [0, 1]^3.
vec3 shape_candidate(vec3 r) {
    vec3 s = emission_box_size;
    vec3 c = 2.0 * (r - 0.5);
    switch (emission_type) {
        case EMISSION_ROUNDED_BOX: {
            float m = max(s.x, max(s.y, s.z));
            float k = 1.0 - clamp((emission_box_bevel - m) / (3.0 * m), 0.0, 1.0);
            return c * s * 2.0 * k;
        }
        case EMISSION_CAPSULE: return c * vec3(1.5 * s.x, 1.5 * s.x, 1.5 * (s.x + s.y));
        case EMISSION_ROUNDED_CYLINDER: {
            float m = max(s.x, s.y);
            float k = 1.0 - clamp((s.z - m) / (2.0 * m), 0.0, 1.0);
            return c * vec3(s.x, s.x, s.x + s.y) * k;
        }
        case EMISSION_CONE: {
            float m = max(s.x, s.y);
            return c * vec3(m, m, s.z);
        }
        default: {
            float m = max(s.x, s.y);
            return c * (vec3(m, m, s.z) + max(m, s.z));
        }
    }
}

bool shape_accepts(vec3 r) { return shape_distance(shape_candidate(r)) <= 0.0; }

// Rejection sampling of a signed-distance emission shape; false when no
// candidate was accepted.
bool sample_sdf_shape(uint R, uint f, out vec3 p) {
    bool found = false;
    vec3 r = vec3(0.5);
    if (emission_style == STYLE_ENTANGLED) {
        uint g = uint(max(entangled_count, 1));
        uint n = R + 20000u + f;
        vec3 controls[4];
        for (uint q = 0u; q < 4u; ++q) {
            controls[q] = vec3(0.5);
            for (uint i = 0u; i < 1000u; ++i) {
                vec3 candidate = hash31(n / g + 777u * i + q);
                controls[q] = candidate;
                if (shape_accepts(candidate)) {
                    found = true;
                    break;
                }
            }
        }
        p = shape_candidate(catmull_rom(float(n % g) / float(g), controls[0], controls[1], controls[2], controls[3]));
    } else if (emission_style == STYLE_CLUMPED) {
        uint g = uint(max(entangled_count, 1));
        for (uint i = 0u; i < 1000u && !found; ++i) {
            r = hash31(R / g + 20000u + f * 9979u + i * 7787u);
            found = shape_accepts(r);
        }
        p = shape_candidate(r) + normalize(hash31((R % g) + 30000u + f * 9979u) - 0.5) * clumped_size * 2.0;
    } else {
        for (uint i = 0u; i < 1000u && !found; ++i) {
            r = hash31(((R * 7129u + f) * 7151u + i) * 7159u + 20000u);
            found = shape_accepts(r);
        }
        p = shape_candidate(r);
    }
    if (emission_surface) {
        // Pull the point onto the surface along the distance gradient.
        p *= 1.5;
        const vec2 e = vec2(0.25, 0.0);
        for (int i = 0; i < 5; ++i) {
            vec3 grad = vec3(shape_distance(p + e.xyy) - shape_distance(p - e.xyy),
                             shape_distance(p + e.yxy) - shape_distance(p - e.yxy),
                             shape_distance(p + e.yyx) - shape_distance(p - e.yyx));
            float len = length(grad);
            if (len > 0.0) p -= grad / len * shape_distance(p);
        }
    }
    return found;
}

float curve_value(int curve, float x) {
    float n = float(textureSize(curves_texture, 0).x);
    return texture(curves_texture, vec2((clamp(x, 0.0, 1.0) * (n - 1.0) + 0.5) / n, float(curve))).r;
}

vec4 gradient_value(int row, float x) {
    float n = float(textureSize(gradient_texture, 0).x);
    return texture(gradient_texture, vec2((clamp(x, 0.0, 1.0) * (n - 1.0) + 0.5) / n, float(row)));
}

// The position along a colour or temperature ramp by the value type.
float ramp_position(int type, vec3 a0, vec3 a, vec3 P, vec3 I) {
    float t = time_in_seconds;
    switch (type) {
        case 1: return a0.z;
        case 2: return (a.y + 1.0) * 0.5;
        case 3: return (a.x + 1.0) * 0.5;
        case 4: return abs(noise_in4D_out1D(P * particles_inv_noise_frequency, t * particles_noise_speed));
        case 5: return fract(t * particles_inv_cycle_duration);
        case 6: return abs(mod(t * particles_inv_cycle_duration, 2.0) - 1.0);
        case 7: return particles_max_speed != 0.0 ? clamp(length(I) / particles_max_speed, 0.0, 1.0) : 0.0;
        default: return 0.0;
    }
}

vec3 grid_uvw(vec3 P) { return (P - min_bounds) / (max_bounds - min_bounds); }

void main() {
    uint x = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    int group = max(part_trail_group, 1);
    int index = int(x) * group;
    if (index < new_particles_emission_start || index > new_particles_emission_end) return;
    if (uint(index + group) > uint(particles.length())) return;

    // Where in the step's motion this particle is born.
    int k = index - new_particles_emission_start;
    if (k < 0) k += pool_size;
    float rel = abs(mod(float(k) / float(max(emission_count, 1)), 1.0));
    vec3 cur_pos = mix(spawn_previous_position, spawn_position, rel);
    vec3 prev_pos = mix(spawn_penultimate_position, spawn_previous_position, rel);
    vec4 cur_rot = mix(spawn_previous_rotation, spawn_rotation, rel);
    vec4 prev_rot = mix(spawn_penultimate_rotation, spawn_previous_rotation, rel);

    uint f = uint(int(time_in_seconds * 60.0));
    uint R = new_particles_infinite + uint(k) + f + uint(emitter_seed) * 7151u;
    vec3 a0 = hash31(R + 10000u);
    vec3 a = 2.0 * a0 - 1.0;
    vec3 b = hash31(R + 15000u);
    vec3 c = hash31(R + 25000u);
    vec3 d = hash31(R + 35000u);

    vec3 u1, u2, u2c;
    if (emission_style == STYLE_ENTANGLED) {
        uint g = uint(max(entangled_count, 1));
        u1 = spline_hash(R + 20000u + f, g);
        u2 = u2c = spline_hash(R + 30000u + f, g);
    } else if (emission_style == STYLE_CLUMPED) {
        uint g = uint(max(clumped_count, 1));
        u1 = clumped_hash(R + 20000u + f, g, clumped_size);
        u2 = u2c = clumped_hash(R + 30000u + f, g, clumped_size);
    } else {
        u1 = hash31(R + 20000u + f);
        u2 = hash31(R + 30000u + f);
        u2c = 0.5 + 0.5 * noise_in3D_out3D(u1 * 4.0);
    }

    bool keep = true;
    vec3 p = vec3(0.0);
    vec3 L, P, Q;
    bool placed = false;
    switch (emission_type) {
        case EMISSION_BOX: {
            vec3 bb = 2.0 * (u1 - 0.5);
            if (emission_surface) {
                vec3 m = abs(bb);
                if (m.x > m.y && m.x > m.z)
                    bb.x = sign(bb.x);
                else if (m.y > m.x && m.y > m.z)
                    bb.y = sign(bb.y);
                else
                    bb.z = sign(bb.z);
            }
            p = bb * emission_box_size;
            break;
        }
        case EMISSION_SPHERE:
        case EMISSION_ELLIPSOID:
        case EMISSION_HEMISPHERE: {
            vec3 n = normalize(u1 - 0.5);
            if (!emission_surface) n *= pow(u2.x, 0.33);
            if (emission_type == EMISSION_HEMISPHERE) n.z = abs(n.z);
            p = n * (emission_type == EMISSION_ELLIPSOID ? emission_ellipsoid_size : vec3(emission_sphere_radius));
            break;
        }
        case EMISSION_CYLINDER:
        case EMISSION_TUBE: {
            vec3 n = normalize(vec3(u1.x - 0.5, u1.y - 0.5, 0.0));
            float radius = emission_cylinder_radius;
            if (!emission_surface) {
                if (emission_type == EMISSION_CYLINDER)
                    n *= sqrt(u2.x);
                else if (radius != 0.0)
                    n *= u2.x * emission_tube_thickness / radius + (radius - emission_tube_thickness) / radius;
            }
            p = n * radius;
            p.z = (u1.z - 0.5) * emission_cylinder_height;
            break;
        }
        case EMISSION_SPIRAL: {
            float t = u1.x;
            float theta = 2.0 * PYR_PI * emission_spiral_revolutions * t;
            p = vec3(sin(theta), cos(theta), 0.0) * emission_spiral_radius * mix(1.0, 1.0 - emission_spiral_pinching, t);
            p.z = emission_spiral_height * t;
            break;
        }
        case EMISSION_TORUS: {
            float theta = 2.0 * PYR_PI * u1.x, phi = 2.0 * PYR_PI * u1.y;
            float rho = emission_surface ? emission_torus_minor_radius : emission_torus_minor_radius * sqrt(u1.z);
            float ring = emission_torus_major_radius + rho * cos(phi);
            p = vec3(ring * cos(theta), ring * sin(theta), rho * sin(phi));
            break;
        }
        case EMISSION_FROM_POLYGONS: {
            placed = true;
            if (triangle_count <= 0) {
                keep = false;
                L = P = Q = cur_pos;
                break;
            }
            int tri = int(abs(a.x) * float(triangle_count)) + triangle_offset;
            tri = min(tri, triangle_offset + triangle_count - 1);
            vec3 w = vec3(b.x, b.y, 0.0);
            if (w.x + w.y > 1.0) w.xy = 1.0 - w.xy;
            w.z = 1.0 - w.x - w.y;
            int base = tri * 12;
            if (base + 11 >= transformed_vertices.length()) {
                keep = false;
                L = P = Q = cur_pos;
                break;
            }
            P = w.x * transformed_vertices[base].xyz + w.y * transformed_vertices[base + 4].xyz +
                w.z * transformed_vertices[base + 8].xyz;
            vec4 m = w.x * transformed_vertices[base + 2] + w.y * transformed_vertices[base + 6] +
                     w.z * transformed_vertices[base + 10];
            if (polygons_emission_mask > 0 && m[clamp(polygons_emission_mask - 1, 0, 3)] <= 0.0) keep = false;
            vec3 vel = (w.x * transformed_vertices[base + 1].xyz + w.y * transformed_vertices[base + 5].xyz +
                        w.z * transformed_vertices[base + 9].xyz) /
                       (to_voxel_scale != 0.0 ? to_voxel_scale : 1.0);
            Q = P - vel;
            P -= rel * vel;
            Q -= rel * vel;
            L = P;
            break;
        }
        default:
            if (is_sdf_shape(emission_type)) keep = sample_sdf_shape(R, f, p);
            break;
    }
    if (!placed) {
        L = quat_rotate(cur_rot, p);
        P = L + cur_pos;
        Q = quat_rotate(prev_rot, p) + prev_pos;
    }

    vec3 I = (P - Q) * units_scale;

    vec3 jitter_dir = 2.0 * (d - 0.5);
    if (dot(jitter_dir, jitter_dir) > 0.0)
        P += normalize(jitter_dir) * sqrt(fract((d.x + d.y + d.z) * 15.0)) * emission_jitter;

    vec3 V = vec3(0.0);
    if (part_initial_velocity_type == VELOCITY_RANGE) {
        vec3 rho = mix(c, u2c, particles_force_rnd_coherent);
        if (part_extreme_speed && dot(rho, rho) > 0.0) rho = normalize(rho);
        V = quat_rotate(spawn_rotation, (part_min_speed + rho * (part_max_speed - part_min_speed)) * part_speed_scale);
    } else if (part_initial_velocity_type == VELOCITY_CONE || part_initial_velocity_type == VELOCITY_FROM_POSITION) {
        float rho = mix(c.x, u2c.y, particles_force_rnd_coherent);
        float speed = part_emit_min + rho * (part_emit_max - part_emit_min);
        if (part_initial_velocity_type == VELOCITY_CONE) {
            float cs = cos(part_cone_spread);
            float z = mix(c.z, c.x, part_cone_rounding) * part_cone_filled * part_cone_filled * (1.0 - cs) + cs;
            float phi = c.y * 4.0 * PYR_PI;
            vec3 D = part_cone_inherited ? I : part_cone_direction;
            if (all(equal(D, vec3(0.0)))) {
                keep = false;
            } else {
                vec3 t = cross(D, vec3(-D.z, D.x, D.y));
                vec3 t2 = cross(D, t);
                t2 = dot(t2, t2) > 0.0 ? normalize(t2) : t2;
                t = cross(D, t2);
                float s = sqrt(max(1.0 - z * z, 0.0));
                V = quat_rotate(spawn_rotation,
                                (s * cos(phi) * t + s * sin(phi) * t2 + z * D) * speed * part_speed_scale);
            }
        } else if (any(notEqual(P, vec3(0.0)))) {
            vec3 dir = L - pos_force_offset;
            float len = length(dir);
            if (len > 0.0) V = part_speed_scale * speed * dir / len;
        }
    }

    if (emission_cond == COND_VELOCITY_HIGHER) {
        keep = keep && length(I) > reference_velocity;
    } else if (emission_cond == COND_VELOCITY_LOWER) {
        keep = keep && length(I) < reference_velocity;
    } else if (emission_cond == COND_INSIDE_MASK || emission_cond == COND_OUTSIDE_MASK) {
        vec3 grid = grid_uvw(P) * vec3(textureSize(velocity_texture, 0));
        float dist = get_particles_mask(grid, start_shapes, num_shapes);
        keep = keep && (emission_cond == COND_INSIDE_MASK ? dist < 0.0 : dist > 0.0);
    }
    V += I * particles_velocity_transfer;

    if (particles_time_rnd > 0.0)
        P += particles_time_rnd * texture(velocity_texture, grid_uvw(P)).xyz * 0.1 * a.z;

    GPU_particle rec;
    rec.position = P;
    rec.previous_position = P;
    float size = particles_size * (1.0 + a.y * particles_size_rnd);
    rec.size_timeoffset = packHalf2x16(vec2(size, rel));
    gpu_particle_set_velocity_fuel(rec, V, clamp(part_inject_fuel, 0.0, 1.0));
    rec.mass_physics = packHalf2x16(vec2(particles_mass * (1.0 + a.y * particles_mass_rnd),
                                         particles_physics * (1.0 + a.x * particles_physics_rnd)));
    rec.smoke_flames = packHalf2x16(clamp(vec2(part_inject_smoke, part_inject_flames), 0.0, 1.0));

    float h = clamp(ramp_position(particles_initial_temperature_type, a0, a, P, I), 1.0 / 256.0, 255.0 / 256.0);
    float temperature = mix(part_inject_temperature_min, part_inject_temperature_max,
                            clamp(curve_value(part_inject_temperature_ramp, h), 0.0, 1.0));
    rec.temperature_velocityscale = packHalf2x16(vec2(temperature, clamp(part_inject_velocity, 0.0, 1.0)));

    vec4 color = particles_initial_color;
    if (particles_initial_color_type != 0) {
        int row = 7 + emitter_index;
        if (emitter_index >= 0 && emitter_index < 5 && (gradient_flags & (1u << uint(row))) != 0u)
            color = gradient_value(row, ramp_position(particles_initial_color_type, a0, a, P, I));
    }
    gpu_particle_set_color(rec, vec4(color.rgb, color.a * particles_alpha));
    gpu_particle_set_display_color(rec, vec4(0.0));

    uint data = uint(emitter_index) & GPU_PARTICLE_EMITTER_MASK;
    if (a0.x >= particles_fading_probability) data |= GPU_PARTICLE_ACTIVE_BIT;
    if (inject_components) data |= GPU_PARTICLE_INJECT_BIT;
    if (emit_frozen) data |= GPU_PARTICLE_FROZEN_BIT;
    rec.packed_bounciness_sliding =
        gpu_particle_pack_word(data, mix(particles_bounciness_min, particles_bounciness_max, b.z),
                               1.0 - mix(particles_friction_min, particles_friction_max, b.y));
    rec.lifetime = keep ? particles_lifetime * (1.0 + a.x * particles_lifetime_rnd) : -1.0;
    rec.current_lifetime = 0.0;
    rec.occlusion_displaysize = packHalf2x16(vec2(particles_occlusion, 0.0));

    for (int i = 0; i < group; ++i) {
        particles[index + i] = rec;
        uint carry;
        uint low = uaddCarry(first_id_low, uint(k + i), carry);
        if (uint(index + i) < uint(particle_ids.length())) particle_ids[index + i] = uvec2(low, first_id_high + carry);
    }
}
