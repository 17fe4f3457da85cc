#version 450 core
// One invocation per vorticle record: a record at the end of its life is
// spawned anew on the configured shape; a live one drifts with the flow, turns
// its axis towards the local curl and ages by one frame.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

#include "shaders/Common/vorticles.glinc"

layout(binding = 0) uniform sampler3D velocity;

uniform vec3 sim_size;
uniform float frame_duration;
uniform int frame_count;
uniform int vorticles_count;
uniform float vorticles_min_size, vorticles_max_size;
uniform float vorticles_min_velocity, vorticles_max_velocity;
uniform float vorticles_min_push_velocity, vorticles_max_push_velocity;
uniform float vorticles_min_life, vorticles_max_life;
uniform float vorticles_advection;
uniform float vorticles_damping;
uniform int vorticles_spawn_position_type;
uniform int vorticles_spawn_rotation_type;
uniform int vorticles_spawn_rotation_axis;
uniform vec3 vorticles_orientation_const;
uniform bool vorticles_invert_rotation_axis;
uniform bool vorticles_randomize_rotation_axis;
uniform vec3 vorticles_randomize_position;
uniform float vorticles_randomize_orientation;
uniform int vorticles_size_spreading;
uniform float vorticles_param0, vorticles_param1, vorticles_param2, vorticles_param3;
uniform vec3 vorticles_position;
uniform vec4 vorticles_rotation;  // quaternion (x, y, z, w)
uniform bool vorticles_surface;
uniform uvec3 group_offset;

const float PI = 3.14159265358979;
const vec3 Z = vec3(0.0, 0.0, 1.0);

// Integer hash to three values in [0, 1].
vec3 hash3(uint n) {
    n = (n << 13u) ^ n;
    n = n * (n * n * 15731u + 789221u) + 1376312589u;
    uvec3 k = uvec3(n * n, n * (n * 16807u), n * (n * 48271u));
    return vec3(k & uvec3(0x7fffffffu)) / float(0x7fffffff);
}

vec3 rotate(vec3 p, vec4 q) { return p + 2.0 * cross(q.xyz, cross(q.xyz, p) + q.w * p); }
vec3 place(vec3 p) { return rotate(p, vorticles_rotation) + vorticles_position; }
vec3 random_offset(vec3 r4) {
    return any(notEqual(vorticles_randomize_position, vec3(0.0))) ? 2.0 * r4 * vorticles_randomize_position : vec3(0.0);
}

void spawn(inout Vorticle v, uint index) {
    uint e = (uint(frame_count) * 64u + index) % 50000u;
    vec3 r1 = hash3(e);
    vec3 r2 = hash3(50001u + e);
    vec3 r3 = hash3(100001u + e);
    vec3 r4 = hash3(150001u + e) - 0.5;
    vec3 r5 = hash3(200001u + e) - 0.5;

    // A count of 0 leaves every record inactive; keep the shapes finite anyway.
    float count = float(vorticles_count);
    float rel = vorticles_count > 0 ? float(index) / count : 0.0;
    float ref;
    switch (vorticles_size_spreading) {
    case 1: ref = rel; break;
    case 2: ref = 1.0 - rel; break;
    case 3: ref = 1.0 - abs(2.0 * rel - 1.0); break;
    case 4: ref = abs(2.0 * rel - 1.0); break;
    default: ref = r2.x; break;
    }

    vec3 primary = vec3(1, 0, 0), secondary = vec3(0, 1, 0), tertiary = vec3(0, 0, 1);
    vec3 pos, t;
    float size = mix(vorticles_min_size, vorticles_max_size, r2.x);
    switch (vorticles_spawn_position_type) {
    case 1: {  // box
        vec3 b = 2.0 * (r1 - 0.5);
        primary = normalize(b);
        secondary = cross(Z, primary);
        tertiary = cross(primary, secondary);
        if (vorticles_surface) {
            vec3 a = abs(b);
            if (a.x > a.y && a.x > a.z) {
                float s = sign(b.x);
                b.x = s;
                primary = vec3(s, 0, 0), secondary = vec3(0, s, 0), tertiary = vec3(0, 0, s);
            } else if (a.y > a.x && a.y > a.z) {
                float s = sign(b.y);
                b.y = s;
                primary = vec3(0, s, 0), secondary = vec3(0, 0, s), tertiary = vec3(s, 0, 0);
            } else if (a.z > a.x && a.z > a.y) {
                float s = sign(b.z);
                b.z = s;
                primary = vec3(0, 0, s), secondary = vec3(s, 0, 0), tertiary = vec3(0, s, 0);
            }
        }
        b *= vec3(vorticles_param0, vorticles_param1, vorticles_param2);
        b += random_offset(r4);
        t = b;
        pos = place(b);
        break;
    }
    case 2: {  // sphere
        vec3 u = normalize(2.0 * (r1 - 0.5));
        if (!vorticles_surface) u *= pow(r3.x, 0.33);
        vec3 p = u * vorticles_param0;
        t = p;
        pos = place(p) + random_offset(r4);
        primary = normalize(p);
        secondary = normalize(cross(Z, primary));
        tertiary = normalize(cross(primary, secondary));
        break;
    }
    case 3: {  // line
        vec3 p = vec3(0.0, 0.0, rel * vorticles_param0);
        t = p;
        pos = place(p) + random_offset(r4);
        primary = vec3(0, 0, 1), secondary = vec3(0, 1, 0), tertiary = vec3(1, 0, 0);
        size = mix(vorticles_min_size, vorticles_max_size, ref);
        break;
    }
    case 4: {  // spiral
        float a = 2.0 * PI * vorticles_param1 * rel;
        float a_previous = vorticles_count > 0 ? 2.0 * PI * vorticles_param1 * (float(index) - 1.0) / count : 0.0;
        float r = vorticles_param0 * mix(1.0, 1.0 - vorticles_param3, rel);
        vec3 p = vec3(sin(a), cos(a), 0.0) * r;
        p.z = vorticles_param2 * rel;
        p += random_offset(r4);
        t = p;
        pos = place(p);
        primary = normalize(p - vec3(sin(a_previous), cos(a_previous), 0.0) * r);
        secondary = normalize(cross(Z, primary));
        tertiary = normalize(cross(primary, secondary));
        size = mix(vorticles_min_size, vorticles_max_size, ref);
        break;
    }
    default: {  // fill the volume
        pos = r1 * sim_size;
        t = pos;
        primary = normalize(pos);
        secondary = cross(Z, primary);
        tertiary = cross(primary, secondary);
        break;
    }
    }

    switch (vorticles_spawn_rotation_type) {
    case 0: {
        vec3 o = vorticles_orientation_const / (length(vorticles_orientation_const) + 0.01);
        primary = secondary = tertiary = o;
        break;
    }
    case 2: {
        primary = t / (length(t) + 0.01);
        secondary = cross(Z, primary);
        secondary /= length(secondary) + 0.01;
        tertiary = cross(primary, secondary);
        tertiary /= length(tertiary) + 0.01;
        break;
    }
    case 3: {
        vec3 o = (r3 - 0.5) / (length(r3 - 0.5) + 0.01);
        primary = secondary = tertiary = o;
        break;
    }
    default: break;  // 1: the shape's own frame
    }

    vec3 axis = vorticles_spawn_rotation_axis == 0 ? primary
              : vorticles_spawn_rotation_axis == 1 ? secondary
              : vorticles_spawn_rotation_axis == 2 ? tertiary
              : vec3(1.0, 0.0, 0.0);
    bool random_flip = vorticles_randomize_rotation_axis && (r1.x + r1.y + r1.z < 1.5);
    if (vorticles_invert_rotation_axis != random_flip) axis = -axis;
    if (vorticles_randomize_orientation > 0.0) axis = normalize(axis - 2.0 * vorticles_randomize_orientation * r5);
    axis = rotate(axis, vorticles_rotation);

    v.position = pos;
    v.size = size;
    v.rotation_axis = axis;
    v.rotation_velocity = mix(vorticles_min_velocity, vorticles_max_velocity, r2.y) / (size + 0.01);
    v.push_velocity =
        mix(vorticles_min_push_velocity, vorticles_max_push_velocity, 0.333 * (r3.x + r3.y + r3.z)) / (size + 0.01);
    v.lifetime = mix(vorticles_min_life, vorticles_max_life, r2.z);
    v.current_lifetime = 0.0;
    v.advection_intensity = vorticles_advection;
}

vec3 velocity_at(ivec3 p) {
    return texelFetch(velocity, clamp(p, ivec3(0), textureSize(velocity, 0) - 1), 0).xyz;
}

void move(inout Vorticle v) {
    int h = max(1, int(v.size / 2.0));
    ivec3 c = ivec3(v.position + 0.5);
    vec3 E = velocity_at(c + ivec3(h, 0, 0)), W = velocity_at(c - ivec3(h, 0, 0));
    vec3 N = velocity_at(c + ivec3(0, h, 0)), S = velocity_at(c - ivec3(0, h, 0));
    vec3 U = velocity_at(c + ivec3(0, 0, h)), D = velocity_at(c - ivec3(0, 0, h));
    v.position += (E + W + N + S + U + D) / 6.0 * vorticles_advection * frame_duration * 60.0;
    vec3 curl = vec3((N.z - S.z) - (U.y - D.y), (U.x - D.x) - (E.z - W.z), (E.y - W.y) - (N.x - S.x));
    v.rotation_axis = mix(v.rotation_axis, curl, 1.0 - vorticles_damping);
    v.current_lifetime += frame_duration / v.lifetime;
}

void main() {
    uint index = (gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x;
    if (index >= uint(vorticles.length())) return;
    Vorticle v = vorticles[index];
    // Written so that a record whose age is not a number is respawned too.
    if (!(v.current_lifetime < 1.0))
        spawn(v, index);
    else
        move(v);
    vorticles[index] = v;
}
