/*
 * Turns dense textures of half-float texels into the leaves of sparse grids, and works out the
 * matrices that place those grids in the world. tree_build runs three steps in a fixed order:
 * enumerate lists one work item per marked block and grid, fill has tasks make and fill the leaves
 * in parallel, and insert links them on the calling thread. The steps share the
 * Tree_Build_Context, whose thresholds, scales, mapping and grids must be set beforehand and stay
 * unchanged while tasks run. Each task writes only its own work item and leaf, apart from the
 * locked arena and the group's count. export_grid_transforms is independent of the build but
 * follows the same axis mapping.
 */
#include "qam/volume_build.hpp"

#include "color_gradient/half.hpp"
#include "qam/half.hpp"
#include "qse/bytes.hpp"

#include <algorithm>
#include <cmath>

namespace qam {

// axes[k] is the texture axis that exported axis k takes, and flip mirrors texture y. {0, 2, 1}
// swaps y and z. Both permutations used here are their own inverse, which export_grid_transforms
// relies on when it indexes by axes in either direction.
Axis_Mapping axis_mapping(Coordinate_System cs) {
    switch (cs) {
        case Coordinate_System::Y_Up_Left_Handed: return {{0, 2, 1}, false};
        case Coordinate_System::Y_Up_Right_Handed: return {{0, 2, 1}, true};
        case Coordinate_System::Z_Up_Left_Handed: return {{0, 1, 2}, true};
        case Coordinate_System::Z_Up_Right_Handed: return {{0, 1, 2}, false};
    }
    return {};
}

// Fills the per-channel threshold and scale that create_leaf_float applies as (value - threshold)
// * scale. With remap, the range minimum becomes the threshold and the scale is 1 / width, so a
// range of 1 to 5 gives a scale of 0.25 and a value of 3 is stored as 0.5. Without it, all four
// channels share one threshold and a scale of 1.
void tree_build_set_thresholds(Tree_Build_Context& ctx, bool remap, double threshold,
                               const std::array<Value_Range, 4>& ranges) {
    constexpr uint16_t ONE = 0x3C00, LARGEST = 0x7BFF;
    for (int c = 0; c < 4; ++c) {
        if (!remap) {
            ctx.thresholds[c] = color_gradient::f64_to_half(threshold);
            ctx.scales[c] = ONE;
            continue;
        }
        ctx.thresholds[c] = color_gradient::f64_to_half(ranges[c].min);
        const double width = ranges[c].max - ranges[c].min;
        uint16_t scale = ONE;
        // A zero, infinite or not-a-number width has no usable reciprocal, so the scale stays 1.
        if (width != 0 && std::isfinite(width)) {
            scale = color_gradient::f64_to_half(1.0 / width);
            // A very narrow range makes 1 / width overflow the half format: a width of 1e-6 would
            // need 1000000. The largest finite half takes the place of infinity, and the sign is
            // kept for ranges whose maximum lies below the minimum.
            if ((scale & 0x7FFF) == 0x7C00) scale = static_cast<uint16_t>((scale & 0x8000) | LARGEST);
        }
        ctx.scales[c] = scale;
    }
}

namespace {

// Rounds up, so a partly covered block counts: 9 voxels need 2 blocks, 0 voxels need none.
int64_t blocks(int64_t n) { return (n + 7) / 8; }
uint16_t channel(uint64_t texel, int64_t c) { return static_cast<uint16_t>(texel >> (16 * c)); }

void work_add(std::vector<Leaf_Work>& list, Tree_Build_Context& ctx, int64_t x, int64_t y, int64_t z,
              int64_t component, Grid* grid) {
    // The origin is in texture axis order, but its y already counts in the mirrored direction when
    // flip is set; for_each_voxel turns it back into a texel row. The leaf stays null until a task
    // makes it.
    list.push_back({&ctx, {x, y, z}, component, grid, nullptr});
}

// Visits the voxels of one block with the texel index (y mirrored when
// asked) and the voxel's index in the leaf: exported axis k takes texture
// axis axes[k], so texture axis a steps the leaf index by the weight (64, 8
// or 1) of the exported axis it becomes. The mask bit of a voxel has the
// same number as its value.
template <class F>
void for_each_voxel(const Tree_Build_Context& ctx, const std::array<int64_t, 3>& size, const Leaf_Work& w, F&& f) {
    int64_t e[3];
    // Cuts the block at the texture's edge: with a size of 20, the block at origin 16 visits 4
    // voxels along that axis, and the remaining ones stay inactive and zero.
    for (int a = 0; a < 3; ++a) e[a] = std::clamp<int64_t>(size[a] - w.origin[a], 0, 8);
    uint32_t stride[3];
    // With axes {0, 2, 1} the strides for texture x, y and z are 64, 1 and 8, so a step along
    // texture z moves the leaf index along exported y.
    for (int k = 0; k < 3; ++k) stride[ctx.mapping.axes[k]] = uint32_t{64} >> (3 * k);
    for (int64_t dz = 0; dz < e[2]; ++dz) {
        for (int64_t dy = 0; dy < e[1]; ++dy) {
            int64_t ty = w.origin[1] + dy;
            if (ctx.mapping.flip) ty = size[1] - 1 - ty;
            // Texels lie with x running fastest, then y, then z.
            const int64_t row = size[0] * (ty + size[1] * (w.origin[2] + dz)) + w.origin[0];
            const uint32_t base = static_cast<uint32_t>(dy) * stride[1] + static_cast<uint32_t>(dz) * stride[2];
            for (int64_t dx = 0; dx < e[0]; ++dx) f(row + dx, base + static_cast<uint32_t>(dx) * stride[0]);
        }
    }
}

// `at` is a byte offset, and the low byte goes first, whatever the byte order of the machine.
void store_half(Leaf_Node& leaf, size_t at, uint16_t h) {
    leaf.values[at] = static_cast<uint8_t>(h);
    leaf.values[at + 1] = static_cast<uint8_t>(h >> 8);
}
void activate(Leaf_Node& leaf, uint32_t i) { leaf.value_mask[i >> 6] |= uint64_t{1} << (i & 63); }

// The texel's velocity along exported axis k as stored: texture axis
// axes[k], negated where that axis is the mirrored texture y.
uint16_t velocity_half(const Tree_Build_Context& ctx, uint64_t texel, int k) {
    const uint32_t from = ctx.mapping.axes[k];
    uint16_t h = channel(texel, from);
    // Flipping the sign bit negates the half without a conversion, so no rounding takes place.
    if (ctx.mapping.flip && from == 1) h ^= 0x8000;
    return h;
}

// One velocity component into value slot `at` (bytes) of the leaf, in the
// grid's format. A 32-bit grid holds the scaled value as it is; a half grid
// holds it rounded to half, the product held at the largest finite half.
void store_velocity(const Tree_Build_Context& ctx, bool half, Leaf_Node& leaf, size_t at, uint64_t texel, int k) {
    const uint16_t h = velocity_half(ctx, texel, k);
    if (!half) {
        qse::store_le(leaf.values.data() + at, float(double(half_to_f32(h)) * ctx.velocity_scale));
        return;
    }
    // Copying the bits also keeps an infinity, which the clamp below would turn into 65504.
    if (ctx.velocity_scale == 1) return store_half(leaf, at, h);
    const double v = double(half_to_f32(h)) * ctx.velocity_scale;
    if (v != v) return store_half(leaf, at, h);  // not-a-number stays as it is
    // The product is limited before the conversion: 50000 at a scale of 2 is stored as 65504
    // instead of overflowing.
    store_half(leaf, at, f32_to_half(float(std::clamp(v, -65504.0, 65504.0))));  // 65504: the largest finite half
}

void finish(Leaf_Work& w) {
    Tree_Build_Context& ctx = *w.context;
    // Tasks end at the same time on different workers, so the count changes under the event's
    // mutex. This has to be a task's last use of its work item, because once the count reaches
    // zero the waiting thread may go on to tree_build_insert.
    qts::mutex_lock(ctx.group.event.mutex);
    --ctx.group.pending;
    qts::event_signal_pop(ctx.group.event);
}

// The frame of every leaf task: make the leaf, let `fill` write values and
// mask bits, derive count and box from the mask, report to the group.
template <class Fill>
void build_leaf(void* data, Fill&& fill) {
    auto& w = *static_cast<Leaf_Work*>(data);
    w.leaf = leaf_new(*w.grid);
    // When no leaf could be made the item keeps a null leaf, which tree_build_insert skips. The
    // task must still reach finish, or the pending count would never fall to zero.
    if (w.leaf) {
        fill(*w.context, w, *w.leaf);
        leaf_update_bounds(*w.leaf);
    }
    finish(w);
}

// For scalar work the component is both the texel channel to read and the index of its threshold
// and scale.
void create_leaf_float(void* data, int64_t) {
    build_leaf(data, [](const Tree_Build_Context& ctx, const Leaf_Work& w, Leaf_Node& leaf) {
        const float thr = half_to_f32(ctx.thresholds[w.component]);
        const float scale = half_to_f32(ctx.scales[w.component]);
        // With a scale of 1 the product is the rounded difference itself;
        // with a zero threshold as well, a stored value is the texel's own
        // half (a not-a-number still goes through the conversion).
        const bool unscaled = ctx.scales[w.component] == 0x3C00;
        const bool unchanged = unscaled && thr == 0.0f;
        for_each_voxel(ctx, ctx.scalar_size, w, [&](int64_t t, uint32_t i) {
            const uint16_t h = channel(ctx.scalar_texels[t], w.component);
            const float value = half_to_f32(h);
            // A value equal to the threshold is inactive too, and its slot keeps the zero it got
            // from the arena.
            if (thr >= value) return;  // not-a-number stays active
            uint16_t stored;
            if (unchanged && value == value) {
                stored = h;
            } else if (unscaled) {
                stored = f32_to_half(value - thr);
            } else {
                // Rounds to half twice, once after the subtraction and once after the scaling, so
                // the result can differ from a single rounding of the whole expression.
                stored = f32_to_half(half_to_f32(f32_to_half(value - thr)) * scale);
            }
            store_half(leaf, 2 * size_t{i}, stored);
            activate(leaf, i);
        });
    });
}

// Velocity has no threshold: each texel the block covers becomes active, even one at rest. The
// three components of a voxel lie side by side, so in a half grid component 1 of voxel 10 starts
// at byte 2 * (3 * 10 + 1) = 62.
void create_leaf_vec3(void* data, int64_t) {
    build_leaf(data, [](const Tree_Build_Context& ctx, const Leaf_Work& w, Leaf_Node& leaf) {
        const bool half = grid_format_is_half(w.grid->format);
        const size_t width = half ? 2 : 4;
        for_each_voxel(ctx, ctx.velocity_size, w, [&](int64_t t, uint32_t i) {
            const uint64_t texel = ctx.velocity_texels[t];
            for (int k = 0; k < 3; ++k) store_velocity(ctx, half, leaf, width * (3 * size_t{i} + size_t(k)), texel, k);
            activate(leaf, i);
        });
    });
}

void create_leaf_float3(void* data, int64_t) {
    build_leaf(data, [](const Tree_Build_Context& ctx, const Leaf_Work& w, Leaf_Node& leaf) {
        // The component is an exported axis, not a texel channel; velocity_half finds the matching
        // channel and sign.
        const int k = static_cast<int>(w.component);
        const bool half = grid_format_is_half(w.grid->format);
        const size_t width = half ? 2 : 4;
        for_each_voxel(ctx, ctx.velocity_size, w, [&](int64_t t, uint32_t i) {
            store_velocity(ctx, half, leaf, width * size_t{i}, ctx.velocity_texels[t], k);
            activate(leaf, i);
        });
    });
}

int64_t product(const std::array<int64_t, 3>& s) { return s[0] * s[1] * s[2]; }
bool size_ok(const std::array<int64_t, 3>& s) {
    // With at most 2^20 per axis, product stays within 2^60 and cannot overflow 64 bits.
    return s[0] >= 0 && s[1] >= 0 && s[2] >= 0 && s[0] <= (int64_t{1} << 20) && s[1] <= (int64_t{1} << 20) &&
           s[2] <= (int64_t{1} << 20);
}

}  // namespace

// Lists the leaves to build without making any. It walks the blocks of the velocity texture, and
// under each one the up * up * up finer scalar blocks. The velocity size therefore sets the extent
// of the walk even when no velocity is exported.
bool tree_build_enumerate(Tree_Build_Context& ctx, std::span<const uint8_t> scalar_mask,
                          std::span<const uint8_t> velocity_mask, bool export_velocity, bool single_velocity_grid) {
    // Cleared before any check, so a rejected call leaves no work from an earlier build behind.
    ctx.scalar_work.clear();
    ctx.velocity_work.clear();
    const auto& g = ctx.grids;
    const bool any_scalar = g[BUILD_DENSITY] || g[BUILD_TEMPERATURE] || g[BUILD_FUEL] || g[BUILD_FLAMES];
    const bool velocity = export_velocity && (single_velocity_grid
                                                  ? g[BUILD_VELOCITY] != nullptr
                                                  : g[BUILD_VELOCITY_X] && g[BUILD_VELOCITY_Y] && g[BUILD_VELOCITY_Z]);
    // Has to come before the block counts and products below, which rely on sizes that are not
    // negative and cannot overflow.
    if (!size_ok(ctx.scalar_size) || !size_ok(ctx.velocity_size) || ctx.up < 1) return false;
    const std::array<int64_t, 3> vb = {blocks(ctx.velocity_size[0]), blocks(ctx.velocity_size[1]),
                                       blocks(ctx.velocity_size[2])};
    const std::array<int64_t, 3> sb = {blocks(ctx.scalar_size[0]), blocks(ctx.scalar_size[1]),
                                       blocks(ctx.scalar_size[2])};
    // Masks and texels are measured only if some grid will use them, so an unused input may be
    // empty. The tasks index the texels without further checks.
    if (any_scalar && (static_cast<int64_t>(scalar_mask.size()) < product(sb) ||
                       static_cast<int64_t>(ctx.scalar_texels.size()) < product(ctx.scalar_size)))
        return false;
    if (velocity && (static_cast<int64_t>(velocity_mask.size()) < product(vb) ||
                     static_cast<int64_t>(ctx.velocity_texels.size()) < product(ctx.velocity_size)))
        return false;
    const bool flip = ctx.mapping.flip;
    const int64_t up = ctx.up;
    for (int64_t z = 0; z < vb[2]; ++z) {
        for (int64_t y = 0; y < vb[1]; ++y) {
            for (int64_t x = 0; x < vb[0]; ++x) {
                // The mask is read in mirrored order to match the texels. With 16 rows, block row
                // 0 reads texel rows 15 to 8, whose mask entry is in block row 1.
                if (velocity && velocity_mask[x + vb[0] * ((flip ? vb[1] - 1 - y : y) + vb[1] * z)] != 0) {
                    if (single_velocity_grid) {
                        work_add(ctx.velocity_work, ctx, 8 * x, 8 * y, 8 * z, 0, g[BUILD_VELOCITY]);
                    } else {
                        // Relies on the X, Y and Z slots being consecutive, so that c selects both
                        // the grid and the exported axis.
                        for (int c = 0; c < 3; ++c)
                            work_add(ctx.velocity_work, ctx, 8 * x, 8 * y, 8 * z, c, g[BUILD_VELOCITY_X + c]);
                    }
                }
                if (!any_scalar) continue;
                for (int64_t sz = 0; sz < up; ++sz) {
                    for (int64_t sy = 0; sy < up; ++sy) {
                        for (int64_t sx = 0; sx < up; ++sx) {
                            const int64_t b[3] = {up * x + sx, up * y + sy, up * z + sz};
                            // The scalar texture may end inside the last velocity block: with 5
                            // scalar blocks, 3 velocity blocks and up at 2, index 5 is skipped.
                            if (b[0] >= sb[0] || b[1] >= sb[1] || b[2] >= sb[2]) continue;
                            const int64_t by = flip ? sb[1] - 1 - b[1] : b[1];
                            const uint8_t m = scalar_mask[b[0] + sb[0] * (by + sb[1] * b[2])];
                            // Bits 1 and 2 count only together with bit 0 or bit 3. A mask of 2
                            // adds nothing, 3 adds density and temperature, and 12 adds fuel and
                            // flames, provided those grids exist.
                            const bool smoke_or_flames = m & 0x9;
                            auto add = [&](int c) { work_add(ctx.scalar_work, ctx, 8 * b[0], 8 * b[1], 8 * b[2], c, g[c]); };
                            if ((m & 1) && g[BUILD_DENSITY]) add(BUILD_DENSITY);
                            if (smoke_or_flames && (m & 2) && g[BUILD_TEMPERATURE]) add(BUILD_TEMPERATURE);
                            if (smoke_or_flames && (m & 4) && g[BUILD_FUEL]) add(BUILD_FUEL);
                            if ((m & 8) && g[BUILD_FLAMES]) add(BUILD_FLAMES);
                        }
                    }
                }
            }
        }
    }
    return true;
}

void tree_build_fill(qts::Context& tasks, Tree_Build_Context& ctx) {
    const size_t n = ctx.scalar_work.size() + ctx.velocity_work.size();
    if (n == 0) return;
    ctx.group.event.ctx = &tasks;
    // The full count must be in place before the first task is queued, as a task may finish while
    // others are still being added.
    ctx.group.pending = static_cast<int64_t>(n);
    // Tasks receive pointers into the work lists, so neither list may grow or be cleared until
    // group_wait returns.
    for (Leaf_Work& w : ctx.scalar_work) qts::queue(tasks, create_leaf_float, &w);
    for (Leaf_Work& w : ctx.velocity_work)
        qts::queue(tasks, w.grid == ctx.grids[BUILD_VELOCITY] ? create_leaf_vec3 : create_leaf_float3, &w);
    qts::group_wait(ctx.group);
}

// Runs on one thread because grid_link_leaf changes nodes and totals without a lock. The origin is
// reordered into exported axes here: with axes {0, 2, 1}, (8, 16, 24) is linked at (8, 24, 16).
void tree_build_insert(Tree_Build_Context& ctx) {
    const auto& ax = ctx.mapping.axes;
    for (auto* list : {&ctx.scalar_work, &ctx.velocity_work}) {
        for (Leaf_Work& w : *list) {
            if (!w.leaf) continue;
            grid_link_leaf(*w.grid, w.leaf, w.origin[ax[0]], w.origin[ax[1]], w.origin[ax[2]]);
            // Frees only the leaf record; its value bytes stay in the grid's arena until the grid
            // is destroyed.
            w.leaf.reset();  // a leaf whose slot was taken is dropped
        }
    }
}

// False means the inputs were rejected before any leaf was made. A leaf lost to a lack of memory
// or refused on linking does not change the result.
bool tree_build(qts::Context& tasks, Tree_Build_Context& ctx, std::span<const uint8_t> scalar_mask,
                std::span<const uint8_t> velocity_mask, bool export_velocity, bool single_velocity_grid) {
    if (!tree_build_enumerate(ctx, scalar_mask, velocity_mask, export_velocity, single_velocity_grid)) return false;
    tree_build_fill(tasks, ctx);
    tree_build_insert(ctx);
    return true;
}

// ---------------------------------------------------------------------------
// Transforms (column vectors, element (row r, column c) at [4c + r])

Matrix4 matrix_multiply(const Matrix4& a, const Matrix4& b) {
    Matrix4 out{};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a[4 * k + r] * b[4 * c + k];
            out[4 * c + r] = s;
        }
    return out;
}

std::optional<Matrix4> matrix_inverse(const Matrix4& m) {
    // Gauss-Jordan elimination with partial pivoting on [m | I].
    double a[4][8];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[4 * c + r];
            a[r][c + 4] = r == c ? 1 : 0;
        }
    for (int c = 0; c < 4; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
        // Written as a negated comparison so that a not-a-number pivot is rejected along with one
        // that is practically zero.
        if (!(std::abs(a[pivot][c]) > 1e-300)) return std::nullopt;
        std::swap(a[c], a[pivot]);
        // Taken before the loop, which overwrites a[c][c] with 1; f below is copied for the same
        // reason.
        const double inv = 1.0 / a[c][c];
        for (double& v : a[c]) v *= inv;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            const double f = a[r][c];
            for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
        }
    }
    Matrix4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[4 * c + r] = a[r][c + 4];
    return out;
}

namespace {
Matrix4 diagonal(double x, double y, double z) { return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}; }
}  // namespace

std::optional<Export_Transforms> export_grid_transforms(const Export_Transform_Input& in) {
    const auto& ax = in.mapping.axes;
    const double U = in.units;
    Matrix4 C = MATRIX4_IDENTITY;
    if (in.import_transform) {
        const auto m_inv = matrix_inverse(*in.import_transform);
        if (!m_inv) return std::nullopt;
        double s[3] = {1, 1, 1};
        // s is indexed by exported axis, and ax[1] is the exported axis that texture y becomes.
        if (in.mapping.flip) s[ax[1]] = -1;
        Matrix4 A{};
        // Row i gets its single entry in column ax[i], so A takes a vector from texture axes to
        // exported axes.
        for (int i = 0; i < 3; ++i) A[4 * ax[i] + i] = s[i];
        A[15] = 1;
        Matrix4 A_inv{};  // a signed permutation: the inverse is the transpose
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) A_inv[4 * c + r] = A[4 * r + c];
        const Matrix4 S = diagonal(U, U, U), S_inv = diagonal(1 / U, 1 / U, 1 / U);
        // Read from right to left: remove the units, go back to texture axes, undo the import
        // transform, return to exported axes and apply the units again.
        C = matrix_multiply(S, matrix_multiply(A, matrix_multiply(*m_inv, matrix_multiply(A_inv, S_inv))));
    }
    double t[3];
    const double zp[3] = {in.zero_position[0], in.zero_position[1], in.zero_position[2]};
    for (int i = 0; i < 3; ++i) t[ax[i]] = -zp[i];
    // On the mirrored axis the grid starts at the negated far end of the texture. With 128 voxels
    // of 0.5 and a zero position of 20, the unmirrored span -20 to 44 becomes -44 to 20, so the
    // start is 20 - 64 = -44.
    if (in.mapping.flip) t[ax[1]] = zp[1] - static_cast<double>(in.num_voxels[1]) * in.voxel_size;
    Matrix4 T = MATRIX4_IDENTITY;
    for (int i = 0; i < 3; ++i) T[12 + i] = U * t[i];
    const double W = in.voxel_size * U;
    // A scalar voxel is `up` times smaller than a velocity voxel: a size of 0.5 with units of 100
    // and up at 2 gives W = 50 and w = 25. Both results share CT, so voxel 0 of either grid starts
    // at the same point.
    const double w = W / static_cast<double>(in.up);
    const Matrix4 CT = matrix_multiply(C, T);
    return Export_Transforms{matrix_multiply(CT, diagonal(w, w, w)), matrix_multiply(CT, diagonal(W, W, W))};
}

}  // namespace qam
