/*
 * Moves the particles of the shape particle nodes on the CPU and collides them with shapes in a
 * compute program. An update spawns, moves and removes particles node by node, then packs the
 * survivors of the active nodes into one shared list in voxel units. The program answers with one
 * feedback record per list entry, which is copied back onto the particle it belongs to and steers
 * that particle at the next update. So motion runs one step behind collision, and a node's list
 * must keep its order between packing and copying back.
 */
#include "pyrelith_simulator/particles/shape_particles.hpp"

#include "nodes/node_simulation.hpp"
#include "nodes/xform.hpp"
#include "pyrelith_simulator/gpu/uniform_types.hpp"
#include "pyrelith_simulator/setup/simulation_context.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "qts/utf8.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace pyrelith_simulator {

namespace {

using V3 = std::array<float, 3>;
using nodes::Node_Shape_Particles;
using nodes::Particle_CPU;
using nodes::Particles_Collision_Type;

// Limits both a single node's list and the shared list. It is signed so that a remaining room can
// be computed as a difference and clamped at zero afterwards.
constexpr auto max_particles = static_cast<int64_t>(nodes::max_shape_particles);

V3 add(V3 a, V3 b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 sub(V3 a, V3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 mul(V3 a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(V3 a, V3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float length(V3 a) { return std::sqrt(dot(a, a)); }
V3 cross(V3 a, V3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// A zero vector stays zero rather than turning into NaN.
V3 normalize(V3 a) {
    const float l = length(a);
    return l > 0 ? mul(a, 1.0f / l) : a;
}
V3 to_f32(const std::array<double, 3>& a) {
    return {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2])};
}
float lerp(double a, double b, float t) { return static_cast<float>(a + (b - a) * t); }
float lerp(const graph::Min_Max_Float& r, float t) { return lerp(r.min, r.max, t); }

// A double made safe for conversion to a 64-bit integer: NaN becomes 0 and
// the value is held within +-2^62.
int64_t clamped_trunc(double v) {
    // std::clamp would pass a NaN through, and converting one to an integer is undefined, so
    // non-finite values leave here.
    if (!std::isfinite(v)) return std::isnan(v) ? 0 : (v > 0 ? (int64_t{1} << 62) : -(int64_t{1} << 62));
    constexpr double limit = 4611686018427387904.0;  // 2^62
    return static_cast<int64_t>(std::clamp(v, -limit, limit));
}

// A whole-number parameter as a count in [0, hi].
int64_t clamped_count(double v, int64_t hi) {
    if (!(v > 0)) return 0;  // also NaN
    // The comparison comes before the cast, so a value too large for 64 bits is replaced by hi and
    // not converted. A value of 2.9 counts as 2.
    return v >= static_cast<double>(hi) ? hi : static_cast<int64_t>(v);
}

// Maps a life fraction to one of 256 curve entries, rounding down: 0.5 gives 127. NaN and negative
// fractions read entry 0, and fractions past the end of life read the last one.
size_t curve_index(float f) {
    if (!(f > 0)) return 0;
    if (f >= 1) return 255;
    return static_cast<size_t>(f * 255.0f);
}

// A disabled curve yields 1, so callers can multiply by the result without testing the switch
// themselves.
float curve_at(bool enabled, const std::array<float, 256>& values, float f) {
    return enabled ? values[curve_index(f)] : 1.0f;
}

// The initial local position of a new particle.
V3 spawn_position(const Node_Shape_Particles& node, const std::array<float, 15>& r) {
    switch (node.initial_pos_type) {
        case nodes::Particles_Initial_Position_Type::Sphere: {
            const V3 dir = normalize({2 * r[0] - 1, 2 * r[1] - 1, 2 * r[2] - 1});
            // The distance is uniform along the radius, not over the volume, so a filled sphere is
            // denser towards its centre.
            return mul(dir, static_cast<float>(node.pos_radius) * (node.pos_surface ? 1.0f : r[3]));
        }
        case nodes::Particles_Initial_Position_Type::Range: {
            V3 c{r[0], r[1], r[2]};
            // Moves the point onto a face of the box by snapping one coordinate, the first that is
            // the largest or the smallest. For (0.2, 0.6, 0.9) that is 0.2, which becomes 0. The
            // break keeps the other two coordinates as drawn, so the points spread over the face.
            if (node.pos_surface) {
                const float hi = std::max({c[0], c[1], c[2]}), lo = std::min({c[0], c[1], c[2]});
                for (float& v : c) {
                    if (v == hi || v == lo) {
                        v = v < 0.5f ? 0.0f : 1.0f;
                        break;
                    }
                }
            }
            // The range is a half extent: draws from 0 to 1 become positions from -range to +range
            // on each axis.
            return {(2 * c[0] - 1) * static_cast<float>(node.pos_range[0]),
                    (2 * c[1] - 1) * static_cast<float>(node.pos_range[1]),
                    (2 * c[2] - 1) * static_cast<float>(node.pos_range[2])};
        }
        default: return {0, 0, 0};
    }
}

// The initial local velocity of a new particle at local position p.
V3 spawn_velocity(const Node_Shape_Particles& node, const std::array<float, 15>& r, V3 p) {
    switch (node.initial_speed_type) {
        case nodes::Particles_Initial_Speed_Type::Velocity_Range: {
            V3 t{r[7], r[8], r[9]};
            // Replaces the draw by a point on the sphere of radius 0.5 around the middle of the
            // unit cube. A draw of (0.9, 0.5, 0.5) gives direction (1, 0, 0) and so t = (1, 0.5,
            // 0.5): full speed on x, the midpoint on y and z.
            if (node.extreme_speed) {
                const V3 d = normalize({r[7] - 0.5f, r[8] - 0.5f, r[9] - 0.5f});
                t = {(d[0] + 1) / 2, (d[1] + 1) / 2, (d[2] + 1) / 2};
            }
            return {lerp(node.min_speed[0], node.max_speed[0], t[0]), lerp(node.min_speed[1], node.max_speed[1], t[1]),
                    lerp(node.min_speed[2], node.max_speed[2], t[2])};
        }
        case nodes::Particles_Initial_Speed_Type::Velocity_Cone: {
            const V3 c = to_f32(node.cone_direction);
            // Builds two axes across the cone direction. For c = (0, 0, 1), a is (0, -1, 0), e1 is
            // (1, 0, 0) and e2 is (0, 1, 0). The direction is not normalized here, so its length
            // carries over into the speed.
            const V3 a = cross(c, {-c[2], c[0], c[1]});
            const V3 e1 = normalize(cross(c, a));
            const V3 e2 = cross(c, e1);
            const auto spread = static_cast<float>(node.cone_spread * nodes::deg_to_rad);
            // Interpolating the cosine, not the angle, spreads directions evenly over the cone's
            // cap. The spread is measured from the axis: at 60 degrees a draw of 0.5 gives a
            // cosine of 0.75, about 41 degrees off the axis.
            const float cos_t = std::cos(spread) + (1 - std::cos(spread)) * r[7];
            const float sin_t = std::sqrt(std::max(0.0f, 1 - cos_t * cos_t));
            const float phi = 2 * std::numbers::pi_v<float> * r[8];
            // The same draw sets angle and speed, so particles near the axis get speeds near
            // emit_max and those at the rim near emit_min.
            const float speed = lerp(node.emit_min, node.emit_max, r[7]);
            return mul(add(add(mul(c, cos_t), mul(e1, sin_t * std::sin(phi))), mul(e2, sin_t * std::cos(phi))), speed);
        }
        case nodes::Particles_Initial_Speed_Type::Velocity_From_Position: {
            const float l = length(p);
            // The velocity points away from the emitter's centre. A particle exactly at the centre
            // has no direction and starts at rest, which also avoids dividing by zero.
            return l != 0 ? mul(p, lerp(node.emit_min, node.emit_max, r[7]) / l) : V3{0, 0, 0};
        }
    }
    return {0, 0, 0};
}

void spawn(Node_Shape_Particles& node, int64_t n, float dt, Shape_Particles_Random& rng) {
    const nodes::Quatf q = nodes::quat_from_euler_degrees(node.transform.rotation);
    const nodes::Mat3f rot = nodes::mat3_from_quat(q);
    const V3 origin = to_f32(node.transform.position);
    constexpr float deg = std::numbers::pi_v<float> / 180.0f;
    for (int64_t i = 0; i < n; ++i) {
        // Fifteen numbers are drawn for each particle whatever the node's settings, and each
        // property reads its own fixed slots. Switching the position or speed type therefore does
        // not shift the numbers that later particles get.
        std::array<float, 15> r{};
        for (float& v : r) v = rng.next();
        Particle_CPU p;
        p.init_lifetime = lerp(node.life_range, r[4]);
        p.init_size = p.size = lerp(node.size_range, r[5]);
        p.dragging = lerp(node.dragging_pc_range, r[10]);
        // Turns degrees per second into radians per step. The step length is baked in at birth, so
        // a later change of dt does not alter the spin of existing particles.
        for (size_t a = 0; a < 3; ++a)
            p.rotational_speed[a] =
                lerp(node.min_init_rotation_speed[a], node.max_init_rotation_speed[a], r[12 + a]) * dt * deg;
        const V3 local = spawn_position(node, r);
        const V3 v = spawn_velocity(node, r, local);
        // Position is rotated and then shifted to the node's origin, while velocity, being a
        // direction, is only rotated. Both are in the simulation's space from here on.
        p.position = add(origin, nodes::mat3_apply(rot, local));
        p.velocity = mul(nodes::mat3_apply(rot, v), static_cast<float>(node.speed_scale));
        node.simulation_particles.push_back(p);
    }
}

// The test is strict: at exactly its lifetime a particle is no longer alive, yet remove_finished
// keeps it until its life exceeds that value.
bool alive(const Particle_CPU& p) { return p.current_life < p.init_lifetime; }

bool collides(Particles_Collision_Type t) {
    return t == Particles_Collision_Type::Collide || t == Particles_Collision_Type::Collide_and_Generate_Impacts;
}
bool kills(Particles_Collision_Type t) {
    return t == Particles_Collision_Type::Kill || t == Particles_Collision_Type::Kill_and_Generate_Impacts;
}
// Asked separately from collides and kills, because an impact accompanies either outcome.
bool makes_impacts(Particles_Collision_Type t) {
    return t == Particles_Collision_Type::Kill_and_Generate_Impacts ||
           t == Particles_Collision_Type::Collide_and_Generate_Impacts;
}

// Starts the impact at full intensity and overwrites an earlier one that may still be fading; a
// particle holds one impact at a time.
void record_impact(Particle_CPU& p, float stored_size, V3 at) {
    p.impact_intensity = 1;
    p.impact_stored_size = stored_size;
    p.impact_position = at;
}

// One step of motion of particle i of the node.
void move_particle(const Node_Shape_Particles& node, Particle_CPU& p, size_t i, const Shape_Particles_Frame& f,
                   int64_t base, V3 box_min, V3 box_max) {
    // The order matters: shape feedback first, then ageing, chaos, drag and the position step, and
    // the box faces last, so that they act on the final position of the step.
    const float dt = f.dt;
    // The impact fades linearly over about impact_decay seconds: with a decay of 0.5 and dt of 0.1
    // it loses 0.2 per step. The small addend keeps a decay of zero from dividing by zero.
    p.impact_intensity = std::max(0.0f, p.impact_intensity - dt / static_cast<float>(node.impact_decay + 0.0001));
    // The percentages become factors: friction 25 keeps 0.75 of the sliding speed, and bounce 50
    // returns 0.5 of the speed into the surface.
    const auto kf = static_cast<float>(1 - node.collisions_friction * 0.01);
    const auto kb = static_cast<float>(node.collisions_bounce * 0.01);
    float ch = static_cast<float>(node.chaos_range.max) * dt;
    // Taken before any change to the velocity, so impact size and life loss in this step depend on
    // the speed the particle arrived with.
    const float s = length(p.velocity);
    const float impact_size = (s * static_cast<float>(node.impact_velocity_scale_size * 0.01) + 1) * p.size;
    // Takes a percentage of the remaining life, less a part that grows with speed. With a
    // reduction of 50, 4 seconds left and a speed part of 1, it costs 1.5 seconds. The lower bound
    // stops fast particles from gaining life. It reads current_life when called, so a second hit
    // in one step works on what the first one left.
    const auto life_reduction = [&] {
        return std::max(0.0f, static_cast<float>(node.impact_life_reduction) *
                                  ((p.init_lifetime - p.current_life) -
                                   static_cast<float>(node.impact_velocity_scale_life_reduction * 0.01) * s) *
                                  0.01f);
    };
    const auto gravity = static_cast<float>(node.gravity);

    // Free flight. Expired particles that stay only for their fading impact also come here, so a
    // shape can no longer bounce them or restart their impact.
    if (!p.feedback_collision || p.init_lifetime <= p.current_life) {
        p.velocity[2] += gravity * dt;
        const float lf = p.current_life / (p.init_lifetime + 0.0001f);
        const float as = curve_at(node.advection_scale_by_life, node.advection_scale_life_values, lf);
        const float ts = curve_at(node.tightness_scale_by_life, node.tightness_scale_life_values, lf);
        const V3 fv = mul(p.feedback_velocity, static_cast<float>(node.advection * 0.01));
        const V3 w = add(p.velocity, mul(fv, as));
        const float t = static_cast<float>(node.tightness * 0.01) * ts;
        // Blends two ways of following the flow. At t = 0 the scaled flow is added to the
        // particle's own velocity. At t = 1 the velocity is replaced by fv / dt, so before chaos
        // and drag one step moves the particle by fv. This requires a dt above zero.
        p.velocity = add(mul(mul(fv, 1.0f / dt), t), mul(w, 1 - t));
    } else if (collides(node.collisions_shapes)) {
        const V3 n = p.feedback_normal;
        V3 v = p.velocity;
        v[2] += gravity * dt;
        const float d = dot(n, v);
        // Only a particle moving into the surface is bounced; one already leaving keeps its
        // velocity, without this step's gravity.
        if (d < 0) {
            // Splits the velocity into a part along the surface, slowed by friction, and a part
            // along the normal, reversed and damped. With v = (3, 0, -2), n = (0, 0, 1) and both
            // factors 0.5, the result is (1.5, 0, 1).
            p.velocity = add(mul(sub(v, mul(n, d)), kf), mul(n, -d * kb));
            p.position = p.feedback_position;
            p.current_life += life_reduction();
            if (makes_impacts(node.collisions_shapes)) record_impact(p, impact_size, p.feedback_position);
            // Adds the collider's share after the bounce, so friction and bounce do not reduce it.
            p.velocity =
                add(p.velocity, mul(p.feedback_velocity, static_cast<float>(node.collisions_transfer * 0.01) / dt));
        }
        // A particle touching a shape gets no chaos in this step, whether it bounced or was
        // already leaving.
        ch = 0;
    } else if (kills(node.collisions_shapes)) {
        // Set just past the lifetime because remove_finished needs life to exceed it, not merely
        // to reach it.
        p.current_life = p.init_lifetime + 0.0001f;
        if (makes_impacts(node.collisions_shapes)) record_impact(p, impact_size, p.feedback_position);
    }

    // Computed again because a collision may have changed the life, and before dt is added, so the
    // curves below see the age at the start of the step.
    const float lf = p.current_life / (p.init_lifetime + 0.0001f);
    p.current_life += dt;
    p.size = p.init_size * curve_at(node.size_scale_by_life, node.size_scale_life_values, lf);

    // Each particle gets its own generator, seeded from the step's base and its list index, so a
    // repeated time and seed give the same chaos. An index can change when finished particles are
    // removed. The unsigned sum wraps where a signed one would be undefined.
    Shape_Particles_Random chaos{static_cast<int64_t>(static_cast<uint64_t>(base) + 10u * static_cast<uint64_t>(i))};
    const float c0 = chaos.next(), c1 = chaos.next(), c2 = chaos.next();
    const float cs = ch * curve_at(node.chaos_scale_by_life, node.chaos_scale_life_values, lf);
    p.velocity = add(p.velocity, mul(V3{2 * c0 - 1, 2 * c1 - 1, 2 * c2 - 1}, cs));

    // Drag scales the whole velocity: a dragging of 1 with dt 0.1 and no curve leaves a factor of
    // 0.94.
    p.velocity = mul(p.velocity, 1 + p.dragging * -0.6f * dt *
                                         curve_at(node.drag_scale_by_life, node.drag_scale_life_values, lf));
    // Uses the velocity just updated, not the one from the start of the step.
    p.position = add(p.position, mul(p.velocity, dt));

    struct Face {
        Particles_Collision_Type type;
        size_t axis;
        bool plus;
    };
    const std::array<Face, 6> faces{{{node.collisions_z_minus, 2, false},
                                     {node.collisions_z_plus, 2, true},
                                     {node.collisions_y_minus, 1, false},
                                     {node.collisions_y_plus, 1, true},
                                     {node.collisions_x_minus, 0, false},
                                     {node.collisions_x_plus, 0, true}}};
    for (const Face& face : faces) {
        // Checked again for every face, so once a particle has expired or been killed by one face,
        // the remaining faces leave it alone.
        if (!alive(p)) continue;
        const size_t a = face.axis;
        // The wall is moved inwards by the particle's size, so its edge and not its centre stops
        // there: with a wall at 10 and size 1 the limit is 9.
        const float limit = face.plus ? box_max[a] - p.size : box_min[a] + p.size;
        const bool reached = face.plus ? p.position[a] >= limit : p.position[a] <= limit;
        if (!reached) continue;
        if (collides(face.type)) {
            p.current_life += life_reduction();
            // Taking the magnitude and choosing the sign by face sends the particle back inwards
            // even if it was already heading that way.
            const float speed = std::abs(p.velocity[a]) * kb;
            p.velocity[a] = face.plus ? -speed : speed;
            p.position[a] = limit;
            for (size_t o = 0; o < 3; ++o)
                if (o != a) p.velocity[o] *= kf;
            if (makes_impacts(face.type)) record_impact(p, impact_size, p.position);
        } else if (kills(face.type)) {
            p.current_life = p.init_lifetime + 0.0001f;
            if (makes_impacts(face.type)) record_impact(p, impact_size, p.position);
        }
    }
}

// Removes the particles whose life and impact are both over; order is not kept.
void remove_finished(std::vector<Particle_CPU>& list) {
    for (size_t i = 0; i < list.size();) {
        if (list[i].current_life > list[i].init_lifetime && list[i].impact_intensity <= 0) {
            // The last particle fills the gap, and i stays put because that particle has not been
            // tested yet.
            list[i] = list.back();
            list.pop_back();
        } else {
            ++i;
        }
    }
}

// The first enabled simulation node wins. Without one the result is null and the update ends
// before any particle changes.
const nodes::Node_Simulation* find_simulation_node(const graph::Graph_Context& graph) {
    for (const graph::Node* node : graph.nodes) {
        const auto* s = graph::node_cast<nodes::Node_Simulation>(node);
        if (s && !s->disabled && s->on) return s;
    }
    return nullptr;
}

}  // namespace

// Returns a number in [0, 1) from the low 32 bits of the state, then advances the state. From
// state 1 it computes 134775814 / 2^32, about 0.0314, and moves to state 2. The same starting
// state always gives the same sequence.
float Shape_Particles_Random::next() {
    const uint64_t y = static_cast<uint64_t>(state) * 134775813u;
    // The remainder keeps the sign of the dividend, as a truncating one does.
    const auto y1 = static_cast<int64_t>(y + 1);
    const int64_t m = y1 % (int64_t{1} << 32);
    const double r64 = static_cast<double>(m < 0 ? -m : m) * 0x1p-32;
    // Values within 2^-25 of 1 would round up to 1 in single precision.
    const float r = std::min(static_cast<float>(r64), std::nextafter(1.0f, 0.0f));
    const uint64_t x = static_cast<uint64_t>(state);
    // The multiplication wraps and the result is read as signed, so whether 1 is added depends on
    // the wrapped value, not simply on the size of the state.
    const auto nine_x = static_cast<int64_t>(x * 9u);
    // Because r stays below 1, the product is smaller in magnitude than the state and fits the
    // integer type.
    const auto step = static_cast<int64_t>(static_cast<double>(r) * static_cast<double>(state));
    state = static_cast<int64_t>(x + (nine_x >= 2 ? 1u : 0u) + static_cast<uint64_t>(step));
    return r;
}

// Counts time in sixtieths of a second and offsets it by the seed: 2 seconds with seed 1 give 120
// + 91273 = 91393. Nodes with equal seeds share a base. Clamped inputs and unsigned arithmetic
// keep extreme values defined.
int64_t shape_particles_seed_base(double simulation_time, double seed) {
    const auto ticks = static_cast<uint64_t>(clamped_trunc(simulation_time * 60.0));
    const auto s = static_cast<uint64_t>(clamped_trunc(seed));
    return static_cast<int64_t>(ticks + s * 91273u);
}

// Besides counting, this updates the node's emission state, so it must be called once per step.
// Particles that do not fit the room are lost, not postponed.
int64_t shape_particles_spawn_count(Node_Shape_Particles& node, float dt, int64_t room) {
    int64_t n = 0;
    switch (node.spawn_type) {
        case nodes::Particles_Spawn_Type::Continuous: {
            // The fraction left over is carried to the next step. A rate of 25 with dt 0.1 gives
            // 2.5, so 2 spawn and 0.5 is kept; the next step reaches 3.0 and spawns 3.
            const float a = static_cast<float>(node.spawn_rate) * dt + node.particles_emission_accumulation;
            if (!std::isfinite(a) || a < 0) {
                node.particles_emission_accumulation = 0;
                break;
            }
            const float whole = std::floor(a);
            node.particles_emission_accumulation = a - whole;
            n = clamped_count(whole, max_particles);
            break;
        }
        case nodes::Particles_Spawn_Type::Multi_Burst:
            // The countdown itself runs in step_shape_particles_node; here it is only tested and
            // restarted.
            if (node.time_before_next_burst <= 0) {
                n = clamped_count(node.burst_size.value, max_particles);
                node.time_before_next_burst = static_cast<float>(node.time_between_bursts);
            }
            break;
        case nodes::Particles_Spawn_Type::Single_Burst:
            if (!node.has_bursted) n = clamped_count(node.burst_size.value, max_particles);
            // Set even if the burst came out empty, so it is not retried until the step function
            // resets the flag.
            node.has_bursted = true;
            break;
    }
    const auto own_room = max_particles - static_cast<int64_t>(node.simulation_particles.size());
    // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
    // does not allow.
    return std::clamp<int64_t>(n, 0, std::max<int64_t>(0, std::min(own_room, room)));
}

// Returns how many particles were lost to the shared room alone. With 1000 particles of its own a
// node can add 24; if it wants 50 and the shared room is 10, it spawns 10 and returns 14.
int64_t step_shape_particles_node(Node_Shape_Particles& node, const Shape_Particles_Frame& frame, int64_t room) {
    const float dt = frame.dt;
    // Emission being off, or the first step, rearms both burst types. The negative countdown makes
    // a multi burst fire at once when emission resumes. This runs before the activity test, so
    // timers advance on inactive nodes too.
    if (!node.emission || frame.steps == 1) {
        node.has_bursted = false;
        node.particles_emission_accumulation = 0;
        node.time_before_next_burst = -dt;
    } else {
        node.time_before_next_burst -= dt;
    }
    // An inactive node is frozen: its particles stay in its list without moving or ageing.
    if (!node.shape_active) return 0;

    const int64_t base = shape_particles_seed_base(frame.simulation_time, node.seed.value);
    int64_t cut = 0;
    if (node.emission) {
        const auto own_room = max_particles - static_cast<int64_t>(node.simulation_particles.size());
        const int64_t wanted = shape_particles_spawn_count(node, dt, own_room);
        const int64_t n = std::min(wanted, std::max<int64_t>(0, room));
        cut = wanted - n;
        Shape_Particles_Random rng{base};
        // New particles are appended before the motion loop, so they already move in the step that
        // creates them.
        spawn(node, n, dt, rng);
    }

    const V3 zero = frame.zero_position_in_units;
    // The grid's box seen from the zero position: 100 voxels of 0.1 with the zero at 5 span -5 to
    // 5.
    const V3 box_min{-zero[0], -zero[1], -zero[2]};
    const V3 box_max{static_cast<float>(frame.num_voxels[0]) * frame.voxel_size - zero[0],
                     static_cast<float>(frame.num_voxels[1]) * frame.voxel_size - zero[1],
                     static_cast<float>(frame.num_voxels[2]) * frame.voxel_size - zero[2]};
    for (size_t i = 0; i < node.simulation_particles.size(); ++i)
        move_particle(node, node.simulation_particles[i], i, frame, base, box_min, box_max);
    remove_finished(node.simulation_particles);
    return cut;
}

Particle_GPU shape_particle_record(const Node_Shape_Particles& node, const Particle_CPU& p,
                                   const Shape_Particles_Frame& frame) {
    const float vs = frame.voxel_size;
    const V3 zero = frame.zero_position_in_units;
    Particle_GPU g{};
    // Converts units to voxels counted from the grid's corner: position 2 with the zero at 5 and
    // voxels of 0.1 becomes 70.
    g.position = mul(add(p.position, zero), 1.0f / vs);
    // A particle that is over but still showing its impact keeps its list entry, with a negative
    // size in place of its own.
    g.size = alive(p) ? p.size / vs : -10000.0f;
    g.velocity = mul(p.velocity, vs);
    g.current_life = p.current_life;
    constexpr double to_deg = nodes::rad_to_deg;
    g.rotational_speed = nodes::quat_from_euler_degrees(
        {p.rotational_speed[0] * to_deg, p.rotational_speed[1] * to_deg, p.rotational_speed[2] * to_deg});
    g.impact_position = mul(add(p.impact_position, zero), 1.0f / vs);
    g.impact_size =
        std::max(0.0f, static_cast<float>(node.impact_scale * 0.01) * p.impact_intensity * p.impact_stored_size) / vs;
    return g;
}

int64_t build_shape_particle_list(std::span<graph::Node* const> nodes, const Shape_Particles_Frame& frame,
                                  std::vector<Particle_GPU>& out, std::vector<std::string>& errors) {
    out.clear();
    int64_t k = 0;
    for (graph::Node* n : nodes) {
        auto* node = graph::node_cast<Node_Shape_Particles>(n);
        if (!node) continue;
        // Set even for nodes that add nothing, so the offset is where the node's entries start or
        // would start.
        node->particle_offset = static_cast<int32_t>(k);
        if (!node->shape_active || node->simulation_particles.empty()) continue;
        auto& list = node->simulation_particles;
        const int64_t room = max_particles - k;
        if (static_cast<int64_t>(list.size()) > room) {
            errors.push_back(fmt::format("At most {} shape particles are simulated in all: {} particles of {} "
                                         "were dropped",
                                         max_particles, static_cast<int64_t>(list.size()) - room,
                                         qts::quoted(node->label)));
            // Shortens the node's own list, not just the output, so that the feedback pass later
            // walks exactly the particles that were sent.
            list.resize(static_cast<size_t>(room));
        }
        for (const Particle_CPU& p : list) out.push_back(shape_particle_record(*node, p, frame));
        k += static_cast<int64_t>(list.size());
    }
    return k;
}

// Must visit nodes and skip them just as build_shape_particle_list does, since only the running
// index k ties a record to its particle.
void distribute_shape_particle_feedback(std::span<graph::Node* const> nodes,
                                        std::span<const Particle_GPU_Feedback> feedback,
                                        const Shape_Particles_Frame& frame) {
    const float vs = frame.voxel_size;
    const V3 zero = frame.zero_position_in_units;
    size_t k = 0;
    for (graph::Node* n : nodes) {
        auto* node = graph::node_cast<Node_Shape_Particles>(n);
        if (!node) continue;
        node->particle_offset = static_cast<int32_t>(k);
        if (!node->shape_active || node->simulation_particles.empty()) continue;
        for (Particle_CPU& p : node->simulation_particles) {
            // If the feedback is too short, the remaining particles keep what they received
            // earlier.
            if (k >= feedback.size()) return;
            const Particle_GPU_Feedback& f = feedback[k++];
            p.feedback_collision = f.collision > 0;
            p.feedback_velocity = mul(f.local_velocity, vs);
            p.feedback_normal = f.normal_at_collision;
            // Undoes the conversion made for the list: 70 voxels of 0.1 with the zero at 5 is
            // position 2 again.
            p.feedback_position = sub(mul(f.position, vs), zero);
        }
    }
}

// An empty result means no program fits the depth, and the caller then skips the GPU part.
std::optional<Program_Type> shape_particles_collision_program(int64_t max_depth) {
    switch (shape_stack_tier(max_depth)) {
        case 2: return Program_Type::Shapes_Particles_Collisions_2;
        case 4: return Program_Type::Shapes_Particles_Collisions_4;
        case 8: return Program_Type::Shapes_Particles_Collisions_8;
        case 16: return Program_Type::Shapes_Particles_Collisions_16;
        default: return std::nullopt;
    }
}

void run_shape_particles_collisions(Context& ctx, Program_Type program, int64_t count,
                                    std::vector<Particle_GPU_Feedback>& feedback) {
    Simulation_Context& sim = ctx.sim_ctx;
    count = std::clamp<int64_t>(count, 0, max_particles);
    set_uniform_i32(ctx, program, "particles_count", static_cast<int32_t>(count));
    set_uniform_f32(ctx, program, "time_in_seconds", static_cast<float>(sim.simulation_time));
    do_update_uniforms_colliders(ctx, program, sim.collision_uniforms);
    upload_storage_records(0, sim.ssbo_distance_fields_collider, sim.uniforms_distance_ops_colliders.data(),
                           sim.uniforms_distance_ops_colliders.size(), sizeof(Distance_Op));
    // The smaller of the two counts keeps the upload from reading past the end of the list.
    upload_storage_records(1, sim.ssbo_particles, sim.uniforms_particles.data(),
                           std::min(sim.uniforms_particles.size(), static_cast<size_t>(count)), sizeof(Particle_GPU));
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, sim.ssbo_particles_feedback);
    texture_bind_texture(ctx, Texture_Name::Velocity, 0, 0);
    texture_bind_texture(ctx, Texture_Name::Pressure, 1, 0);
    for (uint32_t i = 0; i < 4; ++i) {
        texture_bind_texture(ctx, animation_sdf_velocity_textures[i], 2 + i, 0);
        texture_bind_texture(ctx, animation_mask_textures[i], 6 + i, 0);
    }
    execute_compute(ctx, program, static_cast<uint32_t>(count), 1, 1, true);

    // Read back the whole block, but never more than the buffer holds.
    feedback.assign(static_cast<size_t>(max_particles), Particle_GPU_Feedback{});
    // Binding to an indexed point also sets the general binding, which the size query and the read
    // below work on.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, sim.ssbo_particles_feedback);
    GLint64 room = 0;
    glGetBufferParameteri64v(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &room);
    const int64_t bytes = std::min<int64_t>(shape_particles_feedback_bytes, std::max<GLint64>(room, 0));
    // Only whole records are read; entries beyond them keep the default values assigned above.
    const int64_t records = bytes / static_cast<int64_t>(sizeof(Particle_GPU_Feedback));
    if (records > 0)
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, records * static_cast<int64_t>(sizeof(Particle_GPU_Feedback)),
                           feedback.data());
}

void do_update_particles(Context& ctx, graph::Graph_Context& graph, std::vector<std::string>& errors) {
    BEGIN_OPENGL_BLOCK("Sim: Update Particles");
    const nodes::Node_Simulation* simulation = find_simulation_node(graph);
    if (!simulation) return;
    Simulation_Context& sim = ctx.sim_ctx;
    Shape_Particles_Frame frame;
    // The node's setting is a rate: 50 steps per second give a dt of 0.02.
    frame.dt = static_cast<float>(1.0 / usable_timestep(simulation->timestep));
    frame.steps = sim.steps;
    frame.simulation_time = sim.simulation_time;
    frame.voxel_size = sim.voxel_size;
    frame.num_voxels = sim.num_voxels;
    frame.zero_position_in_units = sim.zero_position_in_units;

    // The shared list has room for 1024 particles of all nodes together.
    int64_t total = 0;
    bool any = false;
    for (graph::Node* n : graph.nodes)
        if (auto* node = graph::node_cast<Node_Shape_Particles>(n)) {
            total += static_cast<int64_t>(node->simulation_particles.size());
            any = true;
        }
    for (graph::Node* n : graph.nodes) {
        auto* node = graph::node_cast<Node_Shape_Particles>(n);
        if (!node) continue;
        const auto before = static_cast<int64_t>(node->simulation_particles.size());
        // Nodes are served in graph order, so earlier ones have first claim on the room. Updating
        // the total by the net change lets particles removed in one node free space for the next.
        const int64_t cut = step_shape_particles_node(*node, frame, max_particles - total);
        total += static_cast<int64_t>(node->simulation_particles.size()) - before;
        if (cut > 0)
            errors.push_back(fmt::format("At most {} shape particles are simulated in all: {} spawned {} "
                                         "particles fewer",
                                         max_particles, qts::quoted(node->label), cut));
    }
    if (!any) return;

    const int64_t count = build_shape_particle_list(graph.nodes, frame, sim.uniforms_particles, errors);
    const std::optional<Program_Type> program =
        shape_particles_collision_program(sim.uniforms_distance_ops_colliders_max_depth);
    // The particles have already moved and the list is built by now. Only the feedback stays as it
    // was, and the next step uses it again.
    if (!program) return;
    static std::vector<Particle_GPU_Feedback> feedback;  // reused: the update runs every stepping frame
    run_shape_particles_collisions(ctx, *program, count, feedback);
    distribute_shape_particle_feedback(graph.nodes, feedback, frame);
}

}  // namespace pyrelith_simulator
