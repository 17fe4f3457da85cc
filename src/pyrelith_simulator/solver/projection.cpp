#include "pyrelith_simulator/solver/projection.hpp"

#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/shader_programs.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/setup/projection_recipe.hpp"
#include "pyrelith_simulator/solver/collision_preparation.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <fmt/format.h>

#include <algorithm>

namespace pyrelith_simulator {

namespace {

using T = Texture_Name;
using P = Program_Type;

// A scope label formatted without allocating; it must outlive its scope.
struct Label {
    std::array<char, 96> text{};
    size_t size = 0;
    Label() = default;
    template <typename... Args>
    explicit Label(fmt::format_string<Args...> format, Args&&... args) {
        set(format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void set(fmt::format_string<Args...> format, Args&&... args) {
        size = fmt::format_to_n(text.data(), text.size(), format, std::forward<Args>(args)...).size;
        size = std::min(size, text.size());
    }
    std::string_view view() const { return {text.data(), size}; }
};

struct Level_Chains {
    Texture_Name x, b, collision;
};
constexpr std::array<Level_Chains, 5> level_chains{{
    {T::Pressure, T::Divergence, T::Collision0},
    {T::X1, T::B1, T::Collision1},
    {T::X2, T::B2, T::Collision2},
    {T::X3, T::B3, T::Collision3},
    {T::X4, T::B4, T::Collision4},
}};

bool valid_level(int64_t level) { return level >= 0 && level < static_cast<int64_t>(level_chains.size()); }

const Texture_Swap_Chain& chain(const Context& ctx, Texture_Name name) { return ctx.textures[static_cast<size_t>(name)]; }

std::array<int32_t, 3> size_of(const Context& ctx, Texture_Name name) { return chain(ctx, name).size; }

std::array<uint32_t, 3> as_unsigned(std::array<int32_t, 3> s) {
    return {static_cast<uint32_t>(std::max(s[0], 0)), static_cast<uint32_t>(std::max(s[1], 0)),
            static_cast<uint32_t>(std::max(s[2], 0))};
}

// Stencil passes cover a 16x16x16 block per 8x8x8 work group. An odd size
// rounds up so the last layer of points is not left out.
std::array<uint32_t, 3> half_of(std::array<int32_t, 3> s) {
    std::array<uint32_t, 3> u = as_unsigned(s);
    return {(u[0] + 1) / 2, (u[1] + 1) / 2, (u[2] + 1) / 2};
}

// The corner SOR covers a block of `block`³ points per 8x4x4 work group.
std::array<uint32_t, 3> sor_invocations(std::array<int32_t, 3> s, uint32_t block) {
    std::array<uint32_t, 3> u = as_unsigned(s);
    const uint32_t x = 8, yz = 4;
    return {(u[0] + block - 1) / block * x, (u[1] + block - 1) / block * yz, (u[2] + block - 1) / block * yz};
}

// A level with fewer blocks of 16 than a machine has cores (the coarsest
// level of a 64³ grid is one block) is swept in blocks of 8: the same sweep,
// on eight times as many work groups.
constexpr uint32_t min_sor_blocks = 8;
bool sor_in_blocks_of_8(std::array<int32_t, 3> s) {
    const std::array<uint32_t, 3> u = as_unsigned(s);
    return uint64_t{(u[0] + 15) / 16} * ((u[1] + 15) / 16) * ((u[2] + 15) / 16) < min_sor_blocks;
}

void dispatch(Context& ctx, Program_Type program, std::array<uint32_t, 3> invocations) {
    execute_compute(ctx, program, invocations[0], invocations[1], invocations[2], true);
}

// Blocks of a coarse level that take the collider path: those on a blocked
// wall. Per axis the plain blocks are [lower, lower + upper), compared in
// unsigned arithmetic by the programs (a wall on a grid narrower than one
// block wraps, so every block there takes the collider path).
void set_work_group_bounds(Context& ctx, Program_Type program, std::array<int32_t, 3> size) {
    // Every sweep and residual program gets the bounds; not all read them.
    const Shared_Uniforms shared;
    const Simulation_Context& s = ctx.sim_ctx;
    const std::array<bool, 3> minus{s.blocking_minus_x, s.blocking_minus_y, s.blocking_floor};
    const std::array<bool, 3> plus{s.blocking_plus_x, s.blocking_plus_y, s.blocking_ceiling};
    std::array<uint32_t, 3> lower{}, upper{};
    for (size_t a = 0; a < 3; ++a) {
        const int64_t lo = minus[a] ? 1 : 0;
        lower[a] = static_cast<uint32_t>(lo);
        upper[a] = static_cast<uint32_t>(static_cast<int64_t>(size[a]) / 16 - (plus[a] ? 1 : 0) - lo);
    }
    set_uniform_u32x3(ctx, program, "u_wid_lower", lower);
    set_uniform_u32x3(ctx, program, "u_wid_upper", upper);
}

bool possible_level(const i64x3& n, int level) {
    const int64_t block = int64_t{1} << (level + 3);
    for (int64_t v : n)
        if (v < block || v % block > 1) return false;
    return true;
}

int64_t level_points(const i64x3& n, int level) {
    return (n[0] >> level) * (n[1] >> level) * (n[2] >> level);
}

constexpr int64_t min_coarse_points = 16384;

// The stencil passes that walk a z column per invocation cover a 16x16x16
// block per 16x16x1 work group.
std::array<uint32_t, 3> column_invocations(std::array<int32_t, 3> s) {
    std::array<uint32_t, 3> u = as_unsigned(s);
    return {(u[0] + 15) / 16 * 16, (u[1] + 15) / 16 * 16, (u[2] + 15) / 16};
}

// The open grid's column programs read the solution and the right-hand side
// through read-only image units 2 and 3 (llvmpipe inlines an image load; a
// texel fetch from a sampler looks the level up lane by lane).
void bind_open_column_reads(Context& ctx, Texture_Name x, Texture_Name b) {
    texture_bind_image_read_only(ctx, x, 2, 0);
    texture_bind_image_read_only(ctx, b, 3, 0);
}

// The R32F volume of even planes the open grid's corner sweep keeps between
// its two dispatches, grown when a level needs more.
uint32_t even_planes_texture(Context& ctx, std::array<int32_t, 3> size) {
    const std::array<int32_t, 3> need{size[0], size[1], (size[2] + 1) / 2};
    std::array<int32_t, 3>& have = ctx.sor_even_planes_size;
    if (ctx.sor_even_planes != 0 && need[0] <= have[0] && need[1] <= have[1] && need[2] <= have[2])
        return ctx.sor_even_planes;
    if (ctx.sor_even_planes != 0) glDeleteTextures(1, &ctx.sor_even_planes);
    for (size_t a = 0; a < 3; ++a) have[a] = std::max({have[a], need[a], 1});
    glCreateTextures(GL_TEXTURE_3D, 1, &ctx.sor_even_planes);
    glTextureParameteri(ctx.sor_even_planes, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(ctx.sor_even_planes, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTextureStorage3D(ctx.sor_even_planes, 1, GL_R32F, have[0], have[1], have[2]);
    return ctx.sor_even_planes;
}

// One over-relaxed corner sweep of an open grid: the even planes, then the
// odd ones, each a dispatch of column walks.
void sweep_open_corner_by_planes(Context& ctx, Texture_Name x, Texture_Name b, std::array<int32_t, 3> size) {
    const uint32_t even_planes = even_planes_texture(ctx, size);
    const Texture_Binding units[] = {{x, 0}, {b, 0}};
    const Texture_Binding images[] = {{x, 1}};
    bind_textures(ctx, units, images);
    bind_open_column_reads(ctx, x, b);
    glBindImageTexture(1, even_planes, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R32F);
    dispatch(ctx, P::Iterate_Corner_Open_SOR_Even, column_invocations(size));
    glBindImageTexture(4, even_planes, 0, GL_TRUE, 0, GL_READ_ONLY, GL_R32F);
    dispatch(ctx, P::Iterate_Corner_Open_SOR_Odd, column_invocations(size));
    rotate_texture_chain(ctx, x);
}

// A level of at most 16x16x16 points fits the shared memory of one work group.
bool fits_one_work_group(std::array<int32_t, 3> size) {
    return std::all_of(size.begin(), size.end(), [](int32_t v) { return v >= 1 && v <= 16; });
}

// All the sweeps of an open level that fits one work group in one dispatch of
// one work group (each sweep by planes is two dispatches, whose fixed cost is
// most of the time on a level this small). The result goes to the texture the
// sweeps' rotations would leave current, and the chain is rotated as often.
void sweep_open_corner_in_one_group(Context& ctx, Texture_Name x, Texture_Name b, std::array<int32_t, 3> size,
                                    float omega, int64_t iterations) {
    const P program = P::Iterate_Corner_Open_SOR_Group;
    set_uniform_f32(ctx, program, "omega", omega);
    set_uniform_i32x3(ctx, program, "size", size);
    set_uniform_i32(ctx, program, "iterations", static_cast<int32_t>(iterations));
    const Texture_Binding images[] = {{x, iterations}};
    bind_textures(ctx, {}, images);
    bind_open_column_reads(ctx, x, b);
    dispatch(ctx, program, {16, 16, 1});
    for (int64_t it = 0; it < iterations; ++it) rotate_texture_chain(ctx, x);
}

// The passes that walk a 2x2 quad of z columns per invocation cover a
// 16x16x16 block per 8x8x1 work group.
std::array<uint32_t, 3> quad_invocations(std::array<int32_t, 3> s) {
    std::array<uint32_t, 3> u = as_unsigned(s);
    return {(u[0] + 15) / 16 * 8, (u[1] + 15) / 16 * 8, (u[2] + 15) / 16};
}

void sweep(Context& ctx, Program_Type program, int64_t level, float omega, int64_t iterations) {
    const Level_Chains& c = level_chains[static_cast<size_t>(level)];
    do_projection_iterate(ctx, program, c.x, c.b, c.collision, level, omega, iterations);
}
void residual_and_restrict(Context& ctx, int64_t level) {
    const Level_Chains& fine = level_chains[static_cast<size_t>(level)];
    const Level_Chains& coarse = level_chains[static_cast<size_t>(level + 1)];
    do_projection_residual(ctx, fine.x, fine.b, fine.collision, fine.x, level);
    do_projection_restrict(ctx, fine.x, coarse.b, coarse.x, level);
}
void prolongate(Context& ctx, int64_t level) {
    do_projection_prolongate(ctx, level_chains[static_cast<size_t>(level)].x,
                             level_chains[static_cast<size_t>(level - 1)].x, level);
}

Program_Type relaxation_program(Projection_Iteration_Type type, double weight) {
    // A weight that is not a number takes the over-relaxed program.
    const bool plain = weight < 1.0;
    if (type == Projection_Iteration_Type::Vertex) return plain ? P::Iterate_Vertex_Collision : P::Iterate_Vertex_Collision_SOR;
    return plain ? P::Iterate_Corner_Collision : P::Iterate_Corner_Collision_SOR;
}

// Exchanges the current texture of the pressure chain with the accumulator.
// The current one is the texture the solve, gradient and correction used,
// whatever number of sweeps rotated the chain; taking position 0 instead would
// accumulate a stale texture after an odd number of rotations.
void exchange_pressure_and_accumulator(Context& ctx) {
    Texture_Swap_Chain& pressure = ctx.textures[static_cast<size_t>(T::Pressure)];
    Texture_Swap_Chain& accumulate = ctx.textures[static_cast<size_t>(T::Pressure_Accumulate)];
    std::span<const Handle> hp = chain_handles(pressure);
    std::span<const Handle> ha = chain_handles(accumulate);
    if (hp.empty() || ha.empty()) return;
    auto& current = const_cast<Handle&>(hp[static_cast<size_t>(pressure.current_index) % hp.size()]);
    std::swap(current, const_cast<Handle&>(ha[0]));
    pressure.current_handle = chain_handle_at(pressure, 0);
    accumulate.current_handle = chain_handle_at(accumulate, 0);
}

}  // namespace

int64_t multigrid_depth(const i64x3& n) {
    int64_t depth = 0;
    for (int level = 1; level <= 2; ++level)
        if (possible_level(n, level)) depth = level;
    if (depth == 2 && possible_level(n, 3)) {
        if (possible_level(n, 4) && level_points(n, 4) >= min_coarse_points) return 4;
        if (level_points(n, 3) >= min_coarse_points) return 3;
    }
    return depth;
}

void do_hourglass_filter(Context& ctx, float strength) {
    if (!(strength > 0.0f)) return;
    BEGIN_OPENGL_BLOCK("Hourglass Filter");
    const P program = P::Hourglass_Filter;
    const auto size = size_of(ctx, T::Velocity);
    set_uniform_f32(ctx, program, "hourglass_filter_strength", strength);
    set_uniform_i32x3(ctx, program, "size", size);
    const Texture_Binding units[] = {{T::Velocity, 0}};
    const Texture_Binding images[] = {{T::Velocity, 1}};
    bind_textures(ctx, units, images);
    dispatch(ctx, program, half_of(size));
    rotate_texture_chain(ctx, T::Velocity);
}

void do_divergence(Context& ctx, bool is_pre_divergence, bool initialize_pressure) {
    BEGIN_OPENGL_BLOCK("Divergence");
    const P program = P::Divergence;
    const auto size = size_of(ctx, T::Divergence);
    set_uniform_i32x3(ctx, program, "size", size);
    set_uniform_bool(ctx, program, "is_pre_divergence", is_pre_divergence);
    set_uniform_bool(ctx, program, "initialize_pressure", initialize_pressure);
    const Texture_Binding units[] = {{T::Velocity, 0}, {T::Extra_Divergence, 0}, {T::Collision0, 0}};
    const Texture_Binding images[] = {{T::Divergence, 0}, {T::Pressure, 0}};
    bind_textures(ctx, units, images);
    texture_bind_image_read_only(ctx, T::Velocity, 2, 0);
    texture_bind_image_read_only(ctx, T::Extra_Divergence, 3, 0);
    dispatch(ctx, program, column_invocations(size));
}

void do_projection_iterate(Context& ctx, Program_Type program, Texture_Name x, Texture_Name b, Texture_Name collision,
                           int64_t level, float omega, int64_t iterations) {
    // One set for every sweep program: the weight, the level and the size,
    // of which the plain (non-SOR) and open sweeps read a part.
    const Shared_Uniforms shared;
    const auto size = size_of(ctx, x);
    if (ctx.every_voxel_open && (program == P::Iterate_Corner_Collision_SOR || program == P::Iterate_Corner_Collision_SOR_8)) {
        const bool one_group = iterations > 1 && fits_one_work_group(size);
        const Label label("{} Level {} x{} ",
                          one_group ? "Iterate_Corner_Open_SOR_Group" : "Iterate_Corner_Open_SOR_Even/Odd", level,
                          iterations);
        BEGIN_OPENGL_BLOCK(label.view());
        if (one_group) {
            sweep_open_corner_in_one_group(ctx, x, b, size, omega, iterations);
            return;
        }
        for (P half : {P::Iterate_Corner_Open_SOR_Even, P::Iterate_Corner_Open_SOR_Odd}) {
            set_uniform_f32(ctx, half, "omega", omega);
            set_uniform_i32x3(ctx, half, "size", size);
        }
        for (int64_t it = 0; it < iterations; ++it) sweep_open_corner_by_planes(ctx, x, b, size);
        return;
    }
    if (program == P::Iterate_Corner_Collision_SOR && sor_in_blocks_of_8(size)) program = P::Iterate_Corner_Collision_SOR_8;
    if (ctx.every_voxel_open && program == P::Iterate_Vertex_Collision) program = P::Iterate_Vertex_Open;
    const Label label("{} Level {} x{} ", program_type_name(program), level, iterations);
    BEGIN_OPENGL_BLOCK(label.view());
    set_uniform_f32(ctx, program, "omega", omega);
    set_uniform_bool(ctx, program, "u_is_top_level", level == 0);
    if (program == P::Iterate_Vertex_Collision) set_uniform_u32x3(ctx, program, "size", as_unsigned(size));
    else set_uniform_i32x3(ctx, program, "size", size);
    if (program == P::Iterate_Corner_Collision || program == P::Iterate_Corner_Collision_SOR ||
        program == P::Iterate_Corner_Collision_SOR_8 || program == P::Iterate_Vertex_Collision ||
        program == P::Iterate_Vertex_Collision_SOR)
        set_work_group_bounds(ctx, program, size);

    const Texture_Binding units[] = {{x, 0}, {b, 0}, {collision, 0}, {T::Workgroup_Mask_16, 0}};
    for (int64_t it = 0; it < iterations; ++it) {
        if (program == P::Iterate_Vertex_Collision_SOR) {
            static constexpr std::array<std::array<int32_t, 3>, 8> colours{
                {{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 1, 0}, {0, 0, 1}}};
            const Texture_Binding images[] = {{x, 0}};
            bind_textures(ctx, units, images);
            for (const auto& offset : colours) {
                set_uniform_i32x3(ctx, program, "pass_offset", offset);
                dispatch(ctx, program, half_of(size));
            }
        } else {
            const Texture_Binding images[] = {{x, 1}};
            bind_textures(ctx, units, images);
            if (program == P::Iterate_Vertex_Open) bind_open_column_reads(ctx, x, b);
            if (program == P::Iterate_Corner_Collision_SOR) dispatch(ctx, program, sor_invocations(size, 16));
            else if (program == P::Iterate_Corner_Collision_SOR_8) dispatch(ctx, program, sor_invocations(size, 8));
            else if (program == P::Iterate_Vertex_Open) dispatch(ctx, program, quad_invocations(size));
            else dispatch(ctx, program, half_of(size));
            rotate_texture_chain(ctx, x);
        }
    }
}

void do_projection_residual(Context& ctx, Texture_Name x, Texture_Name b, Texture_Name collision, Texture_Name size_of_chain,
                            int64_t level) {
    // One set for the open and the collider residual, each reading a part.
    const Shared_Uniforms shared;
    const P program = ctx.every_voxel_open ? P::Residual_Corner_Open : P::Residual_Corner_Collision;
    const Label label("{} Level {}", program_type_name(program), level);
    BEGIN_OPENGL_BLOCK(label.view());
    const auto size = size_of(ctx, size_of_chain);
    set_uniform_i32x3(ctx, program, "size", size);
    set_work_group_bounds(ctx, program, size);
    set_uniform_bool(ctx, program, "u_is_top_level", level == 0);
    const Texture_Binding units[] = {{x, 0}, {b, 0}, {collision, 0}, {T::Workgroup_Mask_16, 0}};
    const Texture_Binding images[] = {{x, 1}};
    bind_textures(ctx, units, images);
    if (program == P::Residual_Corner_Open) bind_open_column_reads(ctx, x, b);
    dispatch(ctx, program, program == P::Residual_Corner_Open ? column_invocations(size) : half_of(size));
}

void do_projection_restrict(Context& ctx, Texture_Name fine_x, Texture_Name coarse_b, Texture_Name coarse_x,
                            int64_t level) {
    const Label label("Restrict Level {} -> {}", level, level + 1);
    BEGIN_OPENGL_BLOCK(label.view());
    const P program = P::Restrict_2x2x2;
    const Texture_Binding units[] = {{fine_x, 1}};
    const Texture_Binding images[] = {{coarse_b, 0}, {coarse_x, 0}};
    bind_textures(ctx, units, images);
    dispatch(ctx, program, as_unsigned(size_of(ctx, coarse_b)));
}

void do_projection_prolongate(Context& ctx, Texture_Name coarse_x, Texture_Name fine_x, int64_t level) {
    const Label label("Prolongate Level {} -> {}", level, level - 1);
    BEGIN_OPENGL_BLOCK(label.view());
    const P program = ctx.every_voxel_open ? P::Prolongate_Open : P::Prolongate_Single;
    const auto fine = size_of(ctx, fine_x);
    set_uniform_i32x3(ctx, program, "size", {fine[0] / 2, fine[1] / 2, fine[2] / 2});
    if (program == P::Prolongate_Single)
        set_uniform_i32(ctx, program, "u_bbox_collision_mask", static_cast<int32_t>(bbox_collision_mask(ctx.sim_ctx)));
    const Texture_Binding units[] = {{coarse_x, 0}, {fine_x, 0}};
    const Texture_Binding images[] = {{fine_x, 0}};
    bind_textures(ctx, units, images);
    if (program == P::Prolongate_Open) bind_open_column_reads(ctx, coarse_x, fine_x);
    dispatch(ctx, program, program == P::Prolongate_Open ? column_invocations(fine) : half_of(fine));
}

void do_gradient(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Gradient");
    const P program = ctx.every_voxel_open ? P::Gradient_Open : P::Gradient;
    const auto size = size_of(ctx, T::Velocity);
    set_uniform_i32x3(ctx, program, "size", size);
    const Texture_Binding units[] = {{T::Velocity, 0}, {T::Pressure, 0}, {T::Collision0, 0}, {T::Workgroup_Mask_8, 0}};
    const Texture_Binding images[] = {{T::Velocity, 0}};
    bind_textures(ctx, units, images);
    texture_bind_image_read_only(ctx, T::Velocity, 1, 0);
    texture_bind_image_read_only(ctx, T::Pressure, 2, 0);
    dispatch(ctx, program, column_invocations(size));
}

void do_pressure_correction(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Correction");
    const P program = P::Correct;
    const Texture_Binding units[] = {{T::Pressure_Accumulate, 0}, {T::Pressure, 0}};
    const Texture_Binding images[] = {{T::Pressure_Accumulate, 0}};
    bind_textures(ctx, units, images);
    dispatch(ctx, program, as_unsigned(size_of(ctx, T::Pressure)));
}

void do_multigrid(Context& ctx, int64_t pass) {
    const Simulation_Context& s = ctx.sim_ctx;
    const int64_t depth = multigrid_depth(s.num_voxels);
    const Multigrid_Pass work = multigrid_pass(s, pass);
    const int64_t cycles = work.cycles, sor = work.sor_iterations;
    const P smooth = s.smooth_omega < 1.0f ? P::Iterate_Corner_Collision : P::Iterate_Corner_Collision_SOR;
    const P solve = s.solve_omega < 1.0f ? P::Iterate_Corner_Collision : P::Iterate_Corner_Collision_SOR;
    auto smooth_sweeps = [](int64_t level) -> int64_t { return level == 0 ? 1 : 2; };

    for (int64_t c = 0; c < cycles; ++c) {
        const Label cycle("Cycle {}", c);
        BEGIN_OPENGL_BLOCK(cycle.view());
        {
            BEGIN_OPENGL_BLOCK("Descent");
            for (int64_t k = 0; k < depth; ++k) {
                const Label step("Level {} -> {}", k, k + 1);
                BEGIN_OPENGL_BLOCK(step.view());
                sweep(ctx, smooth, k, s.smooth_omega, smooth_sweeps(k));
                residual_and_restrict(ctx, k);
            }
        }
        {
            BEGIN_OPENGL_BLOCK("Solve");
            sweep(ctx, solve, depth, s.solve_omega, s.solve_iterations);
        }
        {
            BEGIN_OPENGL_BLOCK("Ascent");
            for (int64_t k = depth; k >= 1; --k) {
                const Label step("Level {} -> {}", k, k - 1);
                BEGIN_OPENGL_BLOCK(step.view());
                prolongate(ctx, k);
                sweep(ctx, smooth, k - 1, s.smooth_omega, smooth_sweeps(k - 1));
            }
        }
    }
    if (sor >= 1) sweep(ctx, P::Iterate_Corner_Collision_SOR, 0, s.sor_omega, sor);
    if (s.correction_iterations >= 1) sweep(ctx, P::Iterate_Vertex_Collision, 0, 0.5f, s.correction_iterations);
}

void do_multigrid_recipe(Context& ctx, std::span<const Multigrid_Node> block) {
    // Scopes opened on the way to coarser levels, closed on the way back and,
    // for a block that ends below the top level, at its end, so the GL debug
    // groups always balance.
    // Deeper than max_open (levels past the last one make no work) the
    // scopes are only counted.
    constexpr size_t max_open = 8;
    std::array<Label, max_open> open;
    size_t depth = 0;
    auto close_one = [&] {
        if (depth == 0) return;
        --depth;
        if (depth < max_open) quorvax_profiler::end_opengl_block(open[depth].view(), std::source_location::current());
    };

    for (size_t k = 0; k < block.size(); ++k) {
        const Multigrid_Node& n = block[k];
        if (k > 0) {
            const int64_t previous = block[k - 1].level;
            if (previous < n.level) {
                if (previous >= 0 && previous + 1 < static_cast<int64_t>(level_chains.size()))
                    residual_and_restrict(ctx, previous);
                if (depth < max_open) {
                    open[depth].set("Level {}", n.level);
                    quorvax_profiler::begin_opengl_block(open[depth].view(), std::source_location::current());
                }
                ++depth;
            } else if (previous > n.level) {
                close_one();
                if (previous >= 1 && valid_level(previous)) prolongate(ctx, previous);
            }
        }
        if (valid_level(n.level))
            sweep(ctx, relaxation_program(n.type, n.weight), n.level, static_cast<float>(n.weight), n.iterations);
    }
    while (depth > 0) close_one();
}

void do_projection(Context& ctx) {
    BEGIN_OPENGL_BLOCK("Projection");
    Simulation_Context& s = ctx.sim_ctx;
    const float strength = s.hourglass_filter_strength;
    const bool split = !(strength <= 100.0f);
    {
        BEGIN_OPENGL_BLOCK("Projection Intro");
        do_prepare_collision(ctx);
        do_hourglass_filter(ctx, split ? strength * 0.5f : strength);
    }
    {
        BEGIN_OPENGL_BLOCK("Projection Iterations");
        const int64_t count = projection_pass_count(s);
        for (int64_t p = 0; p < count; ++p) {
            const Label label("Projection {}", p);
            BEGIN_OPENGL_BLOCK(label.view());
            do_divergence(ctx, true, !s.reuse_pressure_solution || p > 0);
            {
                BEGIN_OPENGL_BLOCK("Multigrid");
                if (!s.projection_recipe.empty()) do_multigrid_recipe(ctx, s.projection_recipe[static_cast<size_t>(p)]);
                else do_multigrid(ctx, p);
            }
            do_gradient(ctx);
            if (p == 0) exchange_pressure_and_accumulator(ctx);
            else do_pressure_correction(ctx);
            if (p == count - 1) exchange_pressure_and_accumulator(ctx);
            if (!yield_to_host(ctx)) return;
        }
    }
    {
        BEGIN_OPENGL_BLOCK("Projection Outro");
        do_hourglass_filter(ctx, split ? strength * 0.5f : 0.0f);
        if (s.debug_data.in_debugger) {
            do_divergence(ctx, false, false);
            yield_to_host(ctx);
        }
    }
}

}  // namespace pyrelith_simulator
