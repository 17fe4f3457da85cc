#version 440 core
// Shape particles meet the fluid and the colliders: per particle, the fluid
// velocity at its position and, when it lies within reach of a colliding
// collider, the point pushed back along its path, the collider's surface
// gradient and the collider's velocity. The CPU reads the records back and
// uses them in the next step's motion. One invocation per particle.
layout(local_size_x = 32, local_size_y = 1, local_size_z = 1) in;

#define DISTANCE_OPS_COLLIDE_BINDING 0
#define SDF_PARTICLES_BINDING 1
#define SDF_ANIMATED_MODELS
layout(binding = 0) uniform sampler3D velocity_sampler;
layout(binding = 1) uniform sampler3D pressure_sampler;
layout(binding = 2) uniform sampler3D animation_sdf_velocity0;
layout(binding = 3) uniform sampler3D animation_sdf_velocity1;
layout(binding = 4) uniform sampler3D animation_sdf_velocity2;
layout(binding = 5) uniform sampler3D animation_sdf_velocity3;
layout(binding = 6) uniform sampler3D animation_mask0;
layout(binding = 7) uniform sampler3D animation_mask1;
layout(binding = 8) uniform sampler3D animation_mask2;
layout(binding = 9) uniform sampler3D animation_mask3;
// Animated noise shapes are evaluated at this time.
uniform float time_in_seconds;
#include "shaders/Common/collider.glinc"
#include "shaders/Common/library_SDF_particles.glinc"
#include "shaders/Common/collider_mask.glinc"

struct Particle_GPU_feedback {
    vec3 position;
    float collision;
    vec3 normal_at_collision;
    float dummy1;
    vec3 local_velocity;
    float dummy2;
};

layout(std430, binding = 2) writeonly buffer Particles_feedback { Particle_GPU_feedback part_feedback[]; };

uniform int particles_count;
uniform uvec3 group_offset;

void main() {
    int index = int((gl_WorkGroupID.x + group_offset.x) * gl_WorkGroupSize.x + gl_LocalInvocationID.x);
    if (index >= particles_count) return;
    ShapeParticle p = part[index];

    Particle_GPU_feedback out_record;
    out_record.position = p.position;
    out_record.collision = 0.0;
    out_record.normal_at_collision = vec3(0.0);
    out_record.dummy1 = 0.0;
    out_record.local_velocity = texture(velocity_sampler, (p.position + 0.5) / vec3(textureSize(velocity_sampler, 0))).xyz;
    out_record.dummy2 = 0.0;

    vec3 q = p.position + 0.5;
    int count = min(colliderCount, MAX_COLLIDERS);
    for (int c = 0; c < count; ++c) {
        float width = 1.5 + p.size;
        int shape;
        vec3 extra_speed;
        float weight;
        float dist = get_collider_mask_closest(q, c, shape, extra_speed, weight);
        if (dist >= width || collider[c].collider_active <= 0.0 || weight <= 0.1) continue;
        vec3 velocity = (get_collider_velocity(q, c, shape) + extra_speed) * collider[c].velocity_transfer_volume;
        vec3 gradient = get_collider_gradient(q, c) * weight;
        if ((collider[c].flags & COLLIDER_FLAG_DO_COLLISIONS) != 0u) {
            vec3 v = p.velocity;
            out_record.position = p.position - (v / (length(v) + 0.0001)) * (width - dist);
            out_record.collision = 1.0;
            out_record.normal_at_collision = gradient;
            out_record.local_velocity = velocity;
        }
    }
    part_feedback[index] = out_record;
}
