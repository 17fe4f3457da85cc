#pragma once
// Shape particles: the small CPU particle systems of the Shape Particles
// nodes. Once per stepping frame every node spawns, moves and removes its
// particles; the living ones are gathered into one shared list of
// `Particle_GPU` records that the shape stacks read; a GPU pass samples the
// fluid velocity at each particle and tests it against the colliders, and
// its results come back as feedback for the next step's motion.
//
// The shared list and the feedback buffer hold `max_shape_particles` (1024)
// records for all nodes together: spawning stops at that total, and a node
// whose particles would not fit is trimmed, both with a graph error.

#include "graph/node.hpp"
#include "nodes/node_shape_particles.hpp"
#include "pyrelith_simulator/gpu/context.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pyrelith_simulator {

// What the collision pass writes per particle (std430, 48 bytes).
struct Particle_GPU_Feedback {
    f32x3 position;  // voxel coordinates, pushed out of a colliding collider
    float collision;
    f32x3 normal_at_collision;
    float dummy1;
    f32x3 local_velocity;  // voxel units
    float dummy2;
};
static_assert(sizeof(Particle_GPU_Feedback) == 48);

// Bytes of the two shared particle buffers.
inline constexpr int64_t shape_particles_buffer_bytes = 65536;
inline constexpr int64_t shape_particles_feedback_bytes = 49152;

// The settings of the simulation one update works in.
struct Shape_Particles_Frame {
    float dt = 1.0f / 60.0f;  // seconds per step
    int64_t steps = 0;        // 1 on the first step after a reset
    double simulation_time = 0;
    float voxel_size = 1;
    i64x3 num_voxels{};
    f32x3 zero_position_in_units{};
};

// The particles' deterministic generator: a 64-bit state advanced by a
// linear congruential step; each draw gives a value in [0, 1). Arithmetic
// wraps (unsigned), so any state is valid.
struct Shape_Particles_Random {
    int64_t state = 0;
    float next();
};

// The generator's starting state for a node: the frame's time in 1/60 s
// ticks plus the node's seed times 91273. Non-finite or huge inputs are
// clamped before they become integers.
int64_t shape_particles_seed_base(double simulation_time, double seed);

// Particles a node spawns this step (spawn bookkeeping included), given the
// room left in the shared list; never negative.
int64_t shape_particles_spawn_count(nodes::Node_Shape_Particles& node, float dt, int64_t room);

// Burst bookkeeping, spawning (at most `room` particles), motion and removal
// of one node for one step. Returns the number of particles a full spawn
// would have added beyond `room` (0 when nothing was cut).
int64_t step_shape_particles_node(nodes::Node_Shape_Particles& node, const Shape_Particles_Frame& frame,
                                  int64_t room);

// One record of the shared list for a particle.
Particle_GPU shape_particle_record(const nodes::Node_Shape_Particles& node, const nodes::Particle_CPU& p,
                                   const Shape_Particles_Frame& frame);

// Rebuilds `out` from the active nodes in order, setting each node's
// `particle_offset`. A node whose particles do not fit the remaining room is
// trimmed to it (with a message in `errors`), so that every node's count and
// offset stay within the buffers. Returns the record count.
int64_t build_shape_particle_list(std::span<graph::Node* const> nodes, const Shape_Particles_Frame& frame,
                                  std::vector<Particle_GPU>& out, std::vector<std::string>& errors);

// Stores the collision pass's results in the particles of the active nodes
// (records beyond `feedback` are left alone).
void distribute_shape_particle_feedback(std::span<graph::Node* const> nodes,
                                        std::span<const Particle_GPU_Feedback> feedback,
                                        const Shape_Particles_Frame& frame);

// The collision program for the deepest collider stack; none when the
// stacks are too deep for every tier (the pass is then skipped).
std::optional<Program_Type> shape_particles_collision_program(int64_t max_depth);

// Runs the collision pass over the first `count` records of
// `sim.uniforms_particles` (already uploaded or not) and reads the feedback
// back into `feedback` (resized to the buffer's 1024 records, zeroed first).
void run_shape_particles_collisions(Context& ctx, Program_Type program, int64_t count,
                                    std::vector<Particle_GPU_Feedback>& feedback);

// The whole update of a stepping frame: every Shape Particles node of the
// graph, the shared list, the GPU pass and the feedback. Nothing happens
// without an enabled Simulation node. Messages about the shared capacity
// go to `errors`.
void do_update_particles(Context& ctx, graph::Graph_Context& graph, std::vector<std::string>& errors);

}  // namespace pyrelith_simulator
