/*
 * Takes the first model of a read scene into GPU buffers and animates it frame by frame. Each
 * uploaded model owns one range of the shared model buffer, holding its vertices, two sets of bone
 * matrices and its bone masks; a second shared buffer receives the transformed vertices of all
 * models. asset_update polls the read, uploads the result and rebuilds the per-clip data when
 * another clip is chosen, while asset_unimport gives everything back. In a frame
 * do_update_animations has to run before do_transform_models, which reads the matrices and block
 * offsets it leaves behind. The node types see a separate copy of the models, renewed by
 * publish_imported_models after a change.
 */
#include "pyrelith_simulator/models/models_gpu.hpp"

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/models/model_arena.hpp"
#include "qam/qam.hpp"
#include "qam/scene.hpp"
#include "qts/log.hpp"
#include "quorvax_profiler/profiler.hpp"
#include "qts/utf8.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace pyrelith_simulator {

namespace {

// Rounds up to a multiple of 256: 0 stays 0, 1 becomes 256, 256 stays and 257 becomes 512. OpenGL
// lets a device demand at most 256 as the alignment of a storage buffer range, so blocks padded
// this way can follow one another and each be bound alone.
constexpr int64_t round256(int64_t n) { return n % 256 == 0 ? n : n + 256 - n % 256; }

// The starting value for placements and bone matrices until an animation sets them.
f32x4x4 identity() { return nodes::mat4_identity(); }

// The product a * b, which applies b first and a second. Matrices are stored by column, so the
// entry at (row, col) sits at index col * 4 + row; swapping the arguments or the index order
// changes the placement of everything drawn.
f32x4x4 mat_mul(const f32x4x4& a, const f32x4x4& b) {
    f32x4x4 r{};
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            float s = 0;
            for (int k = 0; k < 4; ++k) s += a[k * 4 + row] * b[c * 4 + k];
            r[c * 4 + row] = s;
        }
    return r;
}

// The last column, m[12] to m[14], holds the translation and is scaled by v[3]: a vector with w =
// 1 is moved, one with w = 0 is only turned and scaled.
f32x4 mat_apply(const f32x4x4& m, const f32x4& v) {
    f32x4 r{};
    for (int row = 0; row < 4; ++row)
        r[row] = m[row] * v[0] + m[4 + row] * v[1] + m[8 + row] * v[2] + m[12 + row] * v[3];
    return r;
}

// The inverse transpose of `m`: its cofactor matrix divided by the
// determinant. A singular matrix gives non-finite entries, as the shader's
// normalisation of a degenerate normal would anyway.
f32x4x4 inverse_transpose(const f32x4x4& m) {
    // Reads by row and column from the column-ordered array, in double because the products below
    // nearly cancel for flat or very small matrices.
    auto at = [&](int row, int col) { return static_cast<double>(m[col * 4 + row]); };
    // The determinant of the 3x3 matrix left after striking out one row and one column; i and j
    // count only the rows and columns that are kept.
    auto minor3 = [&](int skip_row, int skip_col) {
        double a[3][3];
        for (int r = 0, i = 0; r < 4; ++r) {
            if (r == skip_row) continue;
            for (int c = 0, j = 0; c < 4; ++c) {
                if (c == skip_col) continue;
                a[i][j++] = at(r, c);
            }
            ++i;
        }
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    double cof[4][4];
    double det = 0;
    // The signs alternate like a chessboard, starting with plus at (0, 0). A plain inverse would
    // transpose these cofactors; leaving them in place is what makes the result the inverse
    // transpose.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) cof[r][c] = ((r + c) % 2 ? -1.0 : 1.0) * minor3(r, c);
    // Expanding along the first row is enough, as the cofactors are at hand. For a matrix that
    // scales x by 2, the determinant is 2 and the first cofactor 1, so the x entry comes out as
    // 0.5.
    for (int c = 0; c < 4; ++c) det += at(0, c) * cof[0][c];
    f32x4x4 out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out[c * 4 + r] = static_cast<float>(cof[r][c] / det);
    return out;
}

nodes::Xform to_xform(const qam::FBX_Transform& t) {
    nodes::Xform x;
    x.translation = {t.translation.x, t.translation.y, t.translation.z, t.translation.w};
    // An all-zero rotation means "unrotated" in the scene records.
    if (t.rotation.x == 0 && t.rotation.y == 0 && t.rotation.z == 0 && t.rotation.w == 0)
        x.rotation = {0, 0, 0, 1};
    else
        x.rotation = {t.rotation.x, t.rotation.y, t.rotation.z, t.rotation.w};
    x.scale = {t.scale.x, t.scale.y, t.scale.z, t.scale.w};
    return x;
}

f32x4x4 transform_matrix(const qam::FBX_Transform& t) { return nodes::xform_to_mat(to_xform(t)); }

// Copies the samples as one flat list in the source's order. What a sample stands for depends on
// the owner: a mesh has one per frame, a skeleton one per bone in each frame, and a camera two per
// frame.
std::vector<Keyframe_Animation> copy_keyframe_animations(const std::vector<qam::FBX_Keyframe_Animation>& src) {
    std::vector<Keyframe_Animation> out;
    out.reserve(src.size());
    for (const qam::FBX_Keyframe_Animation& a : src) {
        Keyframe_Animation k;
        k.id = static_cast<uint64_t>(a.id);
        k.xforms.reserve(a.frames.size());
        for (const qam::FBX_Transform& f : a.frames) k.xforms.push_back(to_xform(f));
        out.push_back(std::move(k));
    }
    return out;
}

f32x4 vec(const qam::FBX_Vector& v) { return {v.x, v.y, v.z, v.w}; }

// Vertex `i` of the streams. Streams shorter than the positions read as
// absent: zero normal, white colour, no bone influence.
Model_Vertex make_vertex(const qam::FBX_Vertices& s, size_t i, bool skinned) {
    Model_Vertex v{};
    // The index is not checked here: it must lie inside the positions. validate_model has made
    // sure of that for index lists, and the other callers count only up to the stream's length.
    v.position = vec(s.positions[i]);
    if (i < s.normals.size()) v.normal = vec(s.normals[i]);
    v.color = i < s.colors.size() ? vec(s.colors[i]) : f32x4{1, 1, 1, 1};
    // The weights and indices of an unskinned mesh stay zero even when the streams carry some.
    if (skinned) {
        if (i < s.blend_weights.size()) v.bone_weights = s.blend_weights[i];
        if (i < s.blend_indices.size()) v.bone_indices = s.blend_indices[i];
    }
    return v;
}

// Grows the box by one point, placed by `m` first. The box must start inverted, so that the first
// point sets both of its ends.
void widen(AABB& b, const f32x4x4& m, const qam::FBX_Vector& p) {
    const f32x4 w = mat_apply(m, vec(p));
    for (int a = 0; a < 3; ++a) {
        b.min_extent[a] = std::min(b.min_extent[a], w[a]);
        b.max_extent[a] = std::max(b.max_extent[a], w[a]);
    }
}

bool finite(const qam::FBX_Vector& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// The first position of `positions` that is not a finite number, or -1.
int64_t first_non_finite(const std::vector<qam::FBX_Vector>& positions) {
    for (size_t v = 0; v < positions.size(); ++v) {
        const qam::FBX_Vector& p = positions[v];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return static_cast<int64_t>(v);
    }
    return -1;
}

// Why a scene's first model cannot be taken over as it stands; empty when it
// can. Indices must stay inside their vertex stream, and an index list must
// hold whole triangles, or the expanded triangle list would read past the
// streams or pair corners of different triangles. Positions and placements
// must be finite numbers: the model's bounds, and every transform fitted to
// them (scale to fit, the automatic pivot), would not be.
std::string validate_model(const qam::FBX_Model& model) {
    for (size_t i = 0; i < model.meshes.size(); ++i) {
        const qam::FBX_Mesh& mesh = model.meshes[i];
        const std::string name = mesh.name.empty() ? fmt::format("{}", i) : qts::quoted(mesh.name);
        // A mesh without a vertex stream counts as having none, so every index it lists is
        // refused.
        const size_t n = mesh.vertices ? mesh.vertices->positions.size() : 0;
        if (mesh.elements.size() % 3 != 0)
            return fmt::format("mesh {} has {} indices, which is not a whole number of triangles", name,
                               mesh.elements.size());
        // With 8 vertices the last valid index is 7; an index of 8 is already past them.
        for (uint32_t e : mesh.elements)
            if (e >= n) return fmt::format("mesh {} has index {} past its {} vertices", name, e, n);
        const qam::FBX_Transform& t = mesh.global_transform;
        if (!finite(t.translation) || !finite(t.rotation) || !finite(t.scale))
            return fmt::format("mesh {} is placed by a transform that is not a finite number", name);
        if (const int64_t v = mesh.vertices ? first_non_finite(mesh.vertices->positions) : -1; v >= 0)
            return fmt::format("mesh {} has vertex {} at a position that is not a finite number", name, v);
        // Animation frames widen the model's bounds just as the rest shape does, so their
        // positions have to be finite too. The message names the frame within its clip, not the
        // clip.
        for (size_t f = 0; f < mesh.vertex_animations.size(); ++f)
            for (size_t k = 0; k < mesh.vertex_animations[f].frames.size(); ++k)
                if (const int64_t v = first_non_finite(mesh.vertex_animations[f].frames[k].positions); v >= 0)
                    return fmt::format("mesh {} has vertex {} of animation frame {} at a position that is not a "
                                       "finite number",
                                       name, v, k);
    }
    return {};
}

// The vertex records a scene's first model takes in the model buffer (the
// three blocks of vertex-animated meshes included) and the transformed
// vertices it writes per frame, counted before anything is built.
struct Model_Counts {
    int64_t vertices = 0, transformed = 0;
};
Model_Counts count_model(const qam::FBX_Model& model) {
    Model_Counts c;
    for (const qam::FBX_Mesh& mesh : model.meshes) {
        if (!mesh.vertices) continue;
        // An index list is expanded to one record per corner, so its length counts and not the
        // number of positions. A cube of 8 positions and 36 indices takes 36 records; with a
        // vertex animation it takes 108, but still writes 36 transformed vertices. This has to
        // agree with what model_upload builds, or the limits are tested against the wrong size.
        const auto length =
            static_cast<int64_t>(mesh.elements.empty() ? mesh.vertices->positions.size() : mesh.elements.size());
        c.vertices += mesh.vertex_animations.empty() ? length : 3 * length;
        c.transformed += length;
    }
    return c;
}

// "183.1 MiB", "128 MiB", or bytes below one MiB.
std::string byte_size(int64_t bytes) {
    if (bytes < 1048576) return fmt::format("{} bytes", bytes);
    // Divides by a tenth of a MiB and rounds: 192000000 bytes give 1831 tenths, shown as 183.1
    // MiB, while 134217728 give 1280, a whole number shown as 128 MiB.
    const double tenths = std::round(static_cast<double>(bytes) / 104857.6);
    return std::fmod(tenths, 10.0) == 0.0 ? fmt::format("{:.0f} MiB", tenths / 10) : fmt::format("{:.1f} MiB", tenths / 10);
}

// The table the node types read, refreshed from the slots.
std::array<nodes::Imported_Model, max_models> g_published;

}  // namespace

// Any `k` may be asked for: one outside the table or an empty slot answers false.
bool model_uploaded(const Context& ctx, int k) {
    const Model* m = k >= 0 && k < max_models ? ctx.sim_ctx.models[static_cast<size_t>(k)] : nullptr;
    return m && m->uploaded;
}

// Tells where a model's transformed vertices lie: the shared buffer, the model's first vertex in
// it and the count, both in vertices and not in bytes. realloc_transformed_vertices_ssbo can
// replace the buffer and move the offset, so ask again after an import or a removal instead of
// keeping the result.
std::optional<Transformed_Model> transformed_model(const Context& ctx, int k) {
    if (!model_uploaded(ctx, k)) return std::nullopt;
    const Model& m = *ctx.sim_ctx.models[static_cast<size_t>(k)];
    if (m.vertices_transformed <= 0) return std::nullopt;
    return Transformed_Model{ctx.sim_ctx.ssbo_transformed_vertices, m.transformed_vertices_offset,
                             m.vertices_transformed, m.bounds};
}

// Packs the models back to back in slot order: models of 300 and 120 vertices start at 0 and 300
// and need 420 records. To be called whenever a slot is filled or emptied or its vertex count
// changes. A new buffer does not take over the old contents, which the next transform pass writes
// again.
void realloc_transformed_vertices_ssbo(Context& ctx) {
    Simulation_Context& sim = ctx.sim_ctx;
    int64_t running = 0;
    for (Model* m : sim.models) {
        if (!m) continue;
        m->transformed_vertices_offset = running;
        running += m->vertices_transformed;
    }
    const int64_t bytes = round256(running * static_cast<int64_t>(sizeof(Transformed_Vertex)));
    // Tested only after the loop, because the offsets can change while the rounded size stays the
    // same.
    if (bytes == sim.ssbo_transformed_vertices_size) return;
    if (sim.ssbo_transformed_vertices != 0) glDeleteBuffers(1, &sim.ssbo_transformed_vertices);
    sim.ssbo_transformed_vertices = make_storage_buffer(ctx, bytes, "ssbo_transformed_vertices");
    // The buffer may have been cut to the device's limit: keep its real size,
    // so that the transform skips the meshes that do not fit.
    const int64_t cap = ctx.options.max_buffer_bytes;
    sim.ssbo_transformed_vertices_size = cap > 0 ? std::min(bytes, cap) : bytes;
}

// The smaller of the device's storage block limit and the option's cap, where zero or less stands
// for unknown or unset. With neither given the result is zero or less, which
// model_buffer_limit_error takes as no limit.
int64_t model_storage_block_limit(const Context& ctx) {
    const int64_t block = ctx.limits.max_storage_block_bytes, cap = ctx.options.max_buffer_bytes;
    if (block > 0 && cap > 0) return std::min(block, cap);
    return block > 0 ? block : cap;
}

std::string model_buffer_limit_error(const Context& ctx, const Model& model, int64_t vertices,
                                     int64_t transformed) {
    // Offsets and lengths reach the programs as 32-bit counts.
    constexpr auto max_count = static_cast<int64_t>(std::numeric_limits<uint32_t>::max());
    // The model itself is left out of the sum, so that a count it may already carry is not added
    // to the new one.
    int64_t others = 0;
    for (const Model* m : ctx.sim_ctx.models)
        if (m && m != &model) others += m->vertices_transformed;
    // The counts are tested before any byte size is worked out. They are the only test when no
    // limit is known, and they keep the products below well inside 64 bits.
    if (vertices > max_count || others + transformed > max_count)
        return fmt::format("the model has {} vertices, more than this program can address", vertices);
    const int64_t limit = model_storage_block_limit(ctx);
    if (limit <= 0) return {};
    // Only the vertices are measured, not the bone data behind them, because the transform pass
    // binds the vertices as one range and the bone blocks as ranges of their own.
    const int64_t vertex_bytes = vertices * static_cast<int64_t>(sizeof(Model_Vertex));
    const int64_t transformed_bytes = round256((others + transformed) * static_cast<int64_t>(sizeof(Transformed_Vertex)));
    if (vertex_bytes > limit)
        return fmt::format("the model is too large for this device: its vertices need {} in one storage block and "
                           "the device allows {}",
                           byte_size(vertex_bytes), byte_size(limit));
    if (transformed_bytes > limit)
        return fmt::format("the model is too large for this device: the transformed vertices of the imported models "
                           "would need {} in one storage block and the device allows {}",
                           byte_size(transformed_bytes), byte_size(limit));
    return {};
}

// Checks the scene, builds the vertices in locals, fills the model, and only then reserves and
// writes its range. False with an empty `error` means there was nothing to upload, false with
// words in it means a refusal; asset_update treats the two differently. After a late failure the
// model is partly filled, so the caller has to drop it.
bool model_upload(Context& ctx, Model& model, const qam::FBX_Scene& scene, std::string& error) {
    BEGIN_BLOCK("model_upload");
    error.clear();
    if (scene.models.empty()) return false;
    const qam::FBX_Model& src = scene.models.front();
    if (std::string why = validate_model(src); !why.empty()) {
        error = std::move(why);
        return false;
    }
    // Refused before anything is built: a model past the device's limits
    // would stop the program when its buffers are made.
    const Model_Counts counts = count_model(src);
    if (std::string why = model_buffer_limit_error(ctx, model, counts.vertices, counts.transformed); !why.empty()) {
        error = std::move(why);
        return false;
    }

    std::vector<Model_Vertex> vertices;
    vertices.reserve(16);
    std::vector<Mesh> meshes(src.meshes.size());
    // Starts inverted, with the largest value as minimum and its negative as maximum, so the first
    // point replaces both.
    AABB bounds{{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                 std::numeric_limits<float>::max()},
                {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                 -std::numeric_limits<float>::max()}};
    int64_t transformed = 0;
    for (size_t i = 0; i < src.meshes.size(); ++i) {
        const qam::FBX_Mesh& sm = src.meshes[i];
        Mesh& mesh = meshes[i];
        mesh.id = i;
        mesh.vertex_anim = !sm.vertex_animations.empty();
        mesh.skinned = sm.skinned != 0;
        mesh.name = sm.name;
        mesh.global_transform = transform_matrix(sm.global_transform);
        // Both matrices start equal, so the mesh shows no motion before its first animated frame.
        mesh.curr_mat = mesh.prev_mat = mesh.global_transform;
        // The mesh offsets count vertex records from the model's start, not bytes from the start
        // of the buffer.
        mesh.curr_offset = static_cast<int64_t>(vertices.size());
        if (sm.vertices) {
            const qam::FBX_Vertices& s = *sm.vertices;
            // The bounds take in every position, also one that no index uses.
            for (const qam::FBX_Vector& p : s.positions) widen(bounds, mesh.global_transform, p);
            // Drawing uses no index buffer, so an index list is written out corner by corner: 0 1
            // 2 2 1 3 turns four positions into six records. A mesh without a list is taken as
            // corners already.
            if (sm.elements.empty())
                for (size_t v = 0; v < s.positions.size(); ++v) vertices.push_back(make_vertex(s, v, mesh.skinned));
            else
                for (uint32_t e : sm.elements) vertices.push_back(make_vertex(s, e, mesh.skinned));
        }
        mesh.length = static_cast<int64_t>(vertices.size()) - mesh.curr_offset;
        // A vertex-animated mesh gets three blocks of equal length: current, previous and a
        // scratch block for the later key. With 36 vertices at offset 100 the others start at 136
        // and 172 and the next mesh at 208.
        if (mesh.vertex_anim) {
            const auto at = static_cast<size_t>(mesh.curr_offset);
            const auto len = static_cast<size_t>(mesh.length);
            // The resize may move the array, so the blocks are found again by index and not by
            // iterators taken before.
            vertices.resize(vertices.size() + 2 * len);
            mesh.prev_offset = mesh.curr_offset + mesh.length;
            mesh.temp_offset = mesh.prev_offset + mesh.length;
            // The previous block starts as a copy of the rest shape. The scratch block stays zero
            // until do_update_animations fills it.
            std::copy_n(vertices.begin() + static_cast<ptrdiff_t>(at), len,
                        vertices.begin() + static_cast<ptrdiff_t>(at + len));
        } else {
            // With all three offsets on one block, the current and the previous shape are the same
            // vertices, and only matrices can give the mesh motion.
            mesh.prev_offset = mesh.temp_offset = mesh.curr_offset;
        }
        for (const qam::FBX_Vertex_Animation& va : sm.vertex_animations) {
            Vertex_Animation a;
            a.id = static_cast<uint64_t>(va.id);
            a.n_frames = static_cast<int64_t>(va.frames.size());
            // Kept only with one entry per frame. Otherwise it stays empty, and
            // do_update_animations treats all frames as having the same faces.
            if (va.topology.size() == va.frames.size()) a.topology = va.topology;
            const auto len = static_cast<size_t>(mesh.length);
            // The frames lie one after another, each `len` records long, so frame f starts at f *
            // len.
            a.vertices.resize(va.frames.size() * len);
            for (size_t f = 0; f < va.frames.size(); ++f) {
                const qam::FBX_Vertices& fr = va.frames[f];
                for (const qam::FBX_Vector& p : fr.positions) widen(bounds, mesh.global_transform, p);
                // Vertices past the mesh's length are dropped. Frames are read in stream order
                // without the index list, so they must list their corners in the order of the
                // expanded mesh.
                const size_t have = std::min(fr.positions.size(), len);
                for (size_t n = 0; n < have; ++n) a.vertices[f * len + n] = make_vertex(fr, n, mesh.skinned);
                // A short frame repeats its last vertex; an empty one leaves zeros.
                for (size_t n = have; n < len && have > 0; ++n) a.vertices[f * len + n] = a.vertices[f * len + have - 1];
            }
            mesh.vertex_animations.push_back(std::move(a));
        }
        mesh.keyframe_animations = copy_keyframe_animations(sm.keyframe_animations);
        // Counts from the model's own first transformed vertex; realloc_transformed_vertices_ssbo
        // supplies the model's place in the shared buffer.
        mesh.transformed_vertices_offset = transformed;
        transformed += mesh.length;
    }
    // No error is set, since a scene of cameras or clips alone is a valid import. Up to this point
    // the model has not been touched.
    if (vertices.empty()) return false;

    model.vertices = static_cast<int64_t>(vertices.size());
    model.meshes = std::move(meshes);
    model.vertices_transformed = transformed;
    model.bounds = bounds;
    model.curr_mat = model.prev_mat = identity();
    if (src.skeleton && !src.skeleton->bones.empty()) {
        const auto& bones = src.skeleton->bones;
        model.bones.resize(bones.size());
        for (size_t b = 0; b < bones.size(); ++b) {
            // A bone is known by its place in the list: the tracks, matrices and mask rows are all
            // indexed by it, and the mask maps use it as their key.
            model.bones[b] = Bone{b, bones[b].name, bones[b].inv_bind_pose, transform_matrix(bones[b].global_transform)};
        }
        model.bone_matrices.assign(bones.size(), identity());
        model.bone_masks.assign(bones.size(), f32x4{});
        model.skeleton_animations = copy_keyframe_animations(src.skeleton->animations);
    }

    const auto nb = static_cast<int64_t>(model.bones.size());
    // The range holds four blocks in order: vertices, current bone matrices, previous bone
    // matrices, bone masks. Each is padded to 256 so that the next starts on a multiple of 256
    // within the range.
    const int64_t vertex_bytes = round256(model.vertices * static_cast<int64_t>(sizeof(Model_Vertex)));
    const int64_t bone_bytes = round256(nb * 64);
    // A matrix takes 64 bytes and a mask row 16. For 10 bones the matrices need 640 bytes, padded
    // to 768 and held twice, and the masks 160, padded to 256: 1792 bytes behind the vertices. The
    // total is itself a multiple of 256, which keeps the start of the following range on one as
    // well.
    const int64_t total = vertex_bytes + 2 * bone_bytes + round256(nb * 16);
    const std::optional<uint64_t> offset = model_buffer_reserve(ctx, static_cast<uint64_t>(total));
    if (!offset) {
        // Never written anywhere: a failed reservation owns no range.
        error = "no room for the model in the model buffer";
        model.meshes.clear();
        model.bones.clear();
        return false;
    }
    model.vertices_offset = static_cast<int64_t>(*offset);
    model.bones_curr_offset = model.vertices_offset + vertex_bytes;
    model.bones_prev_offset = model.bones_curr_offset + bone_bytes;
    model.bones_mask_offset = model.bones_prev_offset + bone_bytes;
    // The handle is read from the context only now, because the reservation may have replaced the
    // buffer by a larger one. The bone blocks are not written here: matrices follow in
    // do_update_animations and masks in do_transform_models.
    glNamedBufferSubData(ctx.sim_ctx.ssbo_model, static_cast<GLintptr>(model.vertices_offset),
                         static_cast<GLsizeiptr>(vertices.size() * sizeof(Model_Vertex)), vertices.data());
    model.uploaded = true;
    // Needs vertices_transformed, set above, to give the model its place in the shared buffer.
    realloc_transformed_vertices_ssbo(ctx);
    return true;
}

// Readies the model and the cameras for one clip, or clears their clip data when `clip` is
// negative. Clips are matched by the id stored with each animation and not by its place in the
// list, as a mesh, skeleton or camera may lack some of the clips.
void asset_rebuild_clip_data(Asset& asset, int64_t clip) {
    Context& ctx = *asset.ctx;
    Model* model = asset.model_index >= 0 && asset.model_index < max_models
                       ? ctx.sim_ctx.models[static_cast<size_t>(asset.model_index)]
                       : nullptr;
    // A negative clip turns into a huge id here, so every use of `c` below comes after a test of
    // `clip`.
    const auto c = static_cast<uint64_t>(clip);
    if (model && model->uploaded) {
        // Cleared before the search: with no bone tracks, do_transform_models uses the static
        // program for skinned meshes as well.
        model->bone_tracks.clear();
        model->bone_xforms.clear();
        model->skeleton_frames = 0;
        if (clip >= 0) {
            const auto it = std::find_if(model->skeleton_animations.begin(), model->skeleton_animations.end(),
                                         [&](const Keyframe_Animation& a) { return a.id == c; });
            if (it != model->skeleton_animations.end()) {
                const size_t nb = model->bones.size();
                const size_t frames = it->xforms.size();
                // The list holds one transform per bone for each frame, so 120 transforms over 40
                // bones make 3 frames. The max keeps a model without bones from dividing by zero.
                model->skeleton_frames = static_cast<int64_t>(frames / std::max<size_t>(nb, 1));
                // Sized by the whole list, so samples left over after the last full frame stay
                // identity.
                model->bone_tracks.assign(frames, identity());
                model->bone_xforms.assign(frames, identity());
                for (size_t f = 0; f < static_cast<size_t>(model->skeleton_frames); ++f)
                    for (size_t b = 0; b < nb; ++b) {
                        const size_t i = f * nb + b;
                        const f32x4x4 x = nodes::xform_to_mat(it->xforms[i]);
                        model->bone_xforms[i] = x;
                        // The inverse bind pose takes a vertex from the rest shape into its bone's
                        // space, and the sampled transform places it from there. No parent bone is
                        // multiplied in, so the samples have to be complete placements already.
                        // The nodes get the plain transform, without the bind pose.
                        model->bone_tracks[i] = mat_mul(x, model->bones[b].inv_bind_pose);
                    }
            }
        }
        for (Mesh& mesh : model->meshes) {
            // Minus one means the mesh has no animation in this clip; do_update_animations then
            // leaves it at its rest placement.
            mesh.keyframe_anim_index = -1;
            mesh.vertex_anim_index = -1;
            if (clip < 0) continue;
            for (size_t i = 0; i < mesh.keyframe_animations.size(); ++i)
                if (mesh.keyframe_animations[i].id == c) {
                    mesh.keyframe_anim_index = static_cast<int64_t>(i);
                    break;
                }
            for (size_t i = 0; i < mesh.vertex_animations.size(); ++i)
                if (mesh.vertex_animations[i].id == c) {
                    mesh.vertex_anim_index = static_cast<int64_t>(i);
                    break;
                }
        }
    }
    // Cameras belong to the asset and not to the model slot, so they are handled even when no
    // model was kept.
    for (Animated_Camera& cam : asset.cameras) {
        cam.global_transforms.clear();
        cam.fovs.clear();
        if (clip < 0) continue;
        const auto it = std::find_if(cam.animations.begin(), cam.animations.end(),
                                     [&](const Keyframe_Animation& a) { return a.id == c; });
        if (it == cam.animations.end()) continue;
        // Camera samples come in pairs: the placement, then a record whose first translation value
        // is the field of view. Ten samples make five frames, and an odd one at the end is
        // ignored.
        const size_t n = it->xforms.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            cam.global_transforms.push_back(it->xforms[2 * i]);
            cam.fovs.push_back(it->xforms[2 * i + 1].translation[0]);
        }
    }
}

namespace {

// What a failed read of a model file says to the user (the status name
// after it, for the log and reports).
std::string read_failure_words(qam::Status status, std::string_view reader_words) {
    // The reader's own words say more than the status: which part of a
    // damaged file, or that the reader never ran.
    if (!reader_words.empty()) {
        if (status == qam::Status::MALFORMED)
            return fmt::format("could not be read: the file is damaged: {} ({})", reader_words, qse::enum_name(status));
        if (status == qam::Status::OUT_OF_MEMORY)
            return fmt::format("could not be read: it needs more memory than an import may use: {}", reader_words);
        return fmt::format("could not be read: {}", reader_words);
    }
    std::string_view why;
    // The cases that return give the whole message; those that break only set the reason, which is
    // joined with the status name below.
    switch (status) {
        // Said as the import says a missing plain path, which it looks for
        // before reading; a mounted path ("://") is only found missing here.
        case qam::Status::NOT_FOUND: return "the file does not exist";
        case qam::Status::UNSUPPORTED: why = "not an FBX, Alembic or OBJ file"; break;
        case qam::Status::MALFORMED: why = "the file is damaged or cut short"; break;
        case qam::Status::OUT_OF_MEMORY: return "could not be read: it needs more memory than an import may use";
        case qam::Status::TIMED_OUT: return "could not be read: reading it takes longer than an import may take";
        default: return fmt::format("could not be read ({})", qse::enum_name(status));
    }
    return fmt::format("could not be read: {} ({})", why, qse::enum_name(status));
}

}  // namespace

// To be called again and again until the read is done. True comes back only from the call that
// took the scene over; a change of clip alone is carried out but returns false.
bool asset_update(Asset* asset) {
    if (!asset) return false;
    bool taken = false;
    if (asset->resource) {
        // While the read is pending, a change of clip waits as well.
        if (qam::status(asset->resource) == qam::Status::PENDING) return false;
        Context& ctx = *asset->ctx;
        const qam::Status status = qam::status(asset->resource);
        const auto* scene = qam::read_as<qam::FBX_Scene>(asset->resource);
        Model* model = asset->model_index >= 0 && asset->model_index < max_models
                           ? ctx.sim_ctx.models[static_cast<size_t>(asset->model_index)]
                           : nullptr;
        std::string why;
        bool keep_model = false;
        // Three outcomes: no scene gives the reader's reason, a scene with a model slot is
        // uploaded, and a scene without a slot goes on to its clips and cameras alone.
        if (!scene)
            why = read_failure_words(status, qam::read_failure(asset->resource));
        else if (model)
            keep_model = model_upload(ctx, *model, *scene, why);
        // A scene without a model or without vertices still gives its clips
        // and cameras; a refused one (`why`) gives nothing. Either way the
        // upload wrote nothing and the slot is given back.
        if (model && !keep_model) {
            // The slot is emptied before the shared buffer is laid out again, so the dropped model
            // is no longer counted. The index of -1 keeps later calls from touching a slot that
            // another asset may take.
            ctx.sim_ctx.models[static_cast<size_t>(asset->model_index)] = nullptr;
            delete model;
            asset->model_index = -1;
            realloc_transformed_vertices_ssbo(ctx);
        }
        if (!why.empty()) {
            asset->error = fmt::format("{}: {}", qts::quoted(asset->path), why);
            qts::log_warn("Import: {}", asset->error);
        } else {
            asset->error.clear();
            asset->animations.clear();
            asset->animation_names.clear();
            for (const qam::FBX_Animation& a : scene->animations) {
                // A negative frame count becomes 0 first, since a cast of -1 would give 4294967295
                // frames.
                asset->animations.push_back(
                    nodes::Animation_Clip{a.frame_rate, static_cast<uint32_t>(std::max<int64_t>(a.frame_count, 0)),
                                          a.duration});
                asset->animation_names.push_back(a.name);
            }
            asset->cameras.clear();
            for (const qam::FBX_Camera& c : scene->cameras) {
                Animated_Camera cam;
                cam.name = c.name;
                cam.film_dimensions = c.film_dimensions;
                cam.global_transform = to_xform(c.global_transform);
                cam.fov = c.fov;
                cam.near_plane = c.near_plane;
                cam.far_plane = c.far_plane;
                cam.animations = copy_keyframe_animations(c.animations);
                asset->cameras.push_back(std::move(cam));
            }
            // Also set for a scene of cameras alone, as the clip step below depends on it and not
            // on a model.
            asset->uploaded = true;
            taken = true;
            // A mesh without an index list (an Alembic mesh) is a list of
            // triangle corners, drawn as it stands.
            size_t meshes = 0, triangles = 0;
            for (const qam::FBX_Model& m : scene->models)
                for (const qam::FBX_Mesh& mesh : m.meshes) {
                    // With an index list the corners are its entries, without one the positions
                    // themselves. Twelve triangles are 36 corners either way.
                    const size_t corners = mesh.elements.empty() && mesh.vertices ? mesh.vertices->positions.size()
                                                                                   : mesh.elements.size();
                    // Adds 1 or 0: a mesh with fewer than three corners has no triangle and is not
                    // counted.
                    meshes += corners >= 3;
                    triangles += corners / 3;
                }
            // What the file holds that the import left out is counted here
            // and named after, each with why; how it took other parts is
            // said too.
            // A file of cameras alone loads them (each gives the node a
            // pin): the summary says so rather than "0 meshes".
            const uint64_t left = scene->left_out_count;
            const size_t cameras = scene->cameras.size();
            const std::string loaded =
                meshes == 0 && cameras > 0
                    ? fmt::format("{} camera{} and no mesh", cameras, cameras == 1 ? "" : "s")
                    : fmt::format("{} mesh{} ({} triangles)", meshes, meshes == 1 ? "" : "es", triangles);
            qts::log_info("Import: {}: loaded {}{}", qts::quoted(asset->path), loaded,
                          left == 0 ? std::string()
                                    : fmt::format("; {} {}{} left out", left, scene->left_out_unit, left == 1 ? "" : "s"));
            for (const std::string& remark : scene->remarks) qts::log_info("Import: {}: {}", qts::quoted(asset->path), remark);
            for (const std::string& words : scene->left_out) qts::log_warn("Import: {}: {}", qts::quoted(asset->path), words);
            // The list of words may be shorter than the count: 12 parts left out with 10 of them
            // named ends in "and 2 more".
            if (left > scene->left_out.size())
                qts::log_warn("Import: {}: and {} more {}{} left out", qts::quoted(asset->path),
                              left - scene->left_out.size(), scene->left_out_unit,
                              left - scene->left_out.size() == 1 ? " is" : "s are");
        }
        // The scene was read through this handle, so it is released only after the last use of
        // `scene`.
        qam::dispose(asset->resource);
        asset->resource = nullptr;
    }
    bool rebuilt = false;
    // Compares the requested index with the one last handled, so the tracks are rebuilt once per
    // change and not at every call.
    if (asset->uploaded && asset->curr_anim_index != asset->prev_anim_index) {
        asset->prev_anim_index = asset->curr_anim_index;
        const auto clips = static_cast<int64_t>(asset->animations.size());
        // An index past the end takes the last clip: 5 with three clips gives 2. Without clips the
        // result is -1, which clears the tracks.
        asset_rebuild_clip_data(*asset, std::min(asset->curr_anim_index, clips - 1));
        rebuilt = true;
    }
    // One publish covers both cases, and it comes last so that the copy holds the new tracks and
    // not the former ones.
    if (taken || rebuilt) publish_imported_models(*asset->ctx);
    return taken;
}

// Ends an import at any stage and deletes the asset, so the caller's pointer is dead afterwards.
// The steps go from the inside out: the model's range, the model, the slots, and then the
// published copy.
void asset_unimport(Asset* asset) {
    if (!asset) return;
    // Not waited for: a read in flight sees its handle released and stops
    // (an FBX reader process is killed at once), and the handle is freed
    // once no worker holds it.
    if (asset->resource) {
        qam::dispose(asset->resource);
        asset->resource = nullptr;
    }
    if (asset->ctx) {
        Context& ctx = *asset->ctx;
        Simulation_Context& sim = ctx.sim_ctx;
        if (asset->model_index >= 0 && asset->model_index < max_models) {
            Model*& slot = sim.models[static_cast<size_t>(asset->model_index)];
            if (slot) {
                // Must come before the delete, which takes the offset with it. The vertices lie at
                // the start of the model's range, so their offset is the one the arena knows it
                // by. A model that was not uploaded owns no range, and its offset could name
                // another model's.
                if (slot->uploaded) arena_release(sim.model_arena, static_cast<uint64_t>(slot->vertices_offset));
                delete slot;
                slot = nullptr;
                realloc_transformed_vertices_ssbo(ctx);
            }
        }
        // Every slot that holds this asset is emptied, so none is left pointing at deleted memory.
        for (Asset*& a : sim.assets)
            if (a == asset) a = nullptr;
        // After the slots are emptied, so the nodes no longer see the removed model.
        publish_imported_models(ctx);
    }
    delete asset;
}

// Rebuilds the whole table, where entry k stands for slot k. It copies names and complete tracks,
// so it is meant for changes and not for each frame. The current index of a mesh's animation goes
// along, so it must run after asset_rebuild_clip_data.
void publish_imported_models(Context& ctx) {
    for (size_t k = 0; k < g_published.size(); ++k) {
        nodes::Imported_Model& out = g_published[k];
        // Reset first, or an emptied slot would go on showing its former model.
        out = {};
        const Model* m = ctx.sim_ctx.models[k];
        if (!m) continue;
        out.uploaded = m->uploaded;
        for (const Mesh& mesh : m->meshes) {
            nodes::Imported_Mesh im;
            im.name = mesh.name;
            im.global_transform = mesh.global_transform;
            for (const Keyframe_Animation& a : mesh.keyframe_animations) im.keyframe_animations.push_back(a.xforms);
            im.keyframe_anim_index = mesh.keyframe_anim_index;
            out.meshes.push_back(std::move(im));
        }
        for (const Bone& b : m->bones) out.bones.push_back(nodes::Imported_Bone{b.name, b.global_transform});
        out.skeleton_frames = m->skeleton_frames;
        out.bone_xforms = m->bone_xforms;
    }
    nodes::set_imported_models(g_published);
}

// ---------------------------------------------------------------- per frame

void do_update_animations(Context& ctx, double time) {
    Simulation_Context& sim = ctx.sim_ctx;
    for (Model* model : sim.models) {
        if (!model || !model->uploaded) continue;
        const nodes::Animation_Clip* clip = nullptr;
        // The index is limited to the last clip in the same way as in asset_update, so the timing
        // and the tracks come from the same clip. Without an asset or clips the pointer stays
        // null.
        if (const Asset* a = model->asset; a && a->curr_anim_index >= 0 && !a->animations.empty())
            clip = &a->animations[static_cast<size_t>(
                std::min<int64_t>(a->curr_anim_index, static_cast<int64_t>(a->animations.size()) - 1))];
        // Gives two frame numbers and the blend between them. They come from the clip's timing and
        // not from the tracks, so each use below limits them to the length of its own data.
        const nodes::Animation_Keys keys =
            nodes::compute_animation_interpolation(model->loop_animation, model->override_fps, clip, time,
                                                   model->frame_rate, model->frame_offset, model->duration_offset);
        const float t = keys.blend;

        for (Mesh& mesh : model->meshes) {
            // Last frame's matrix is saved before it is overwritten; the two together give the
            // mesh its motion. A mesh without an animation in this clip goes back to its rest
            // placement.
            mesh.prev_mat = mesh.curr_mat;
            mesh.curr_mat = mesh.global_transform;
            if (mesh.keyframe_anim_index < 0 ||
                mesh.keyframe_anim_index >= static_cast<int64_t>(mesh.keyframe_animations.size()))
                continue;
            const std::vector<nodes::Xform>& xf =
                mesh.keyframe_animations[static_cast<size_t>(mesh.keyframe_anim_index)].xforms;
            if (xf.empty()) continue;
            const auto c = static_cast<int64_t>(xf.size());
            const auto a = static_cast<size_t>(std::clamp<int64_t>(keys.key0, 0, c - 1));
            const auto b = static_cast<size_t>(std::clamp<int64_t>(keys.key1, 0, c - 1));
            mesh.curr_mat = nodes::xform_to_mat(nodes::xform_lerp(t, xf[a], xf[b]));
            // On the first animated frame the saved matrix is the rest placement, and the jump
            // from there to the pose would count as motion. Using the pose for both avoids that.
            if (!mesh.mats_swapped) mesh.prev_mat = mesh.curr_mat;
            mesh.mats_swapped = true;
        }

        const size_t nb = model->bones.size();
        if (nb > 0 && !model->bone_tracks.empty() && model->skeleton_frames != 0) {
            BEGIN_OPENGL_BLOCK("Animation: Update Bone Matrices");
            // The tracks cover the skeleton's sampled frames; keys past them
            // hold the last one rather than read outside the tracks.
            const int64_t last = std::min<int64_t>(model->skeleton_frames,
                                                   static_cast<int64_t>(model->bone_tracks.size() / nb)) - 1;
            const auto fa = static_cast<size_t>(std::clamp<int64_t>(keys.key0, 0, std::max<int64_t>(last, 0)));
            const auto fb = static_cast<size_t>(std::clamp<int64_t>(keys.key1, 0, std::max<int64_t>(last, 0)));
            for (size_t i = 0; i < nb; ++i) {
                const f32x4x4& ma = model->bone_tracks[fa * nb + i];
                const f32x4x4& mb = model->bone_tracks[fb * nb + i];
                // Blends the matrices entry by entry: with t = 0.25 an entry is three quarters of
                // the earlier key and one quarter of the later.
                for (size_t e = 0; e < 16; ++e) model->bone_matrices[i][e] = (1 - t) * ma[e] + t * mb[e];
            }
            // Swapping the offsets makes last frame's matrices the previous ones without a copy,
            // and the new ones overwrite the older block.
            std::swap(model->bones_curr_offset, model->bones_prev_offset);
            const auto bytes = static_cast<GLsizeiptr>(nb * sizeof(f32x4x4));
            // The first time, the previous block has not been written for this model, so it gets
            // the same matrices and the bones show no motion.
            if (!model->bones_swapped)
                glNamedBufferSubData(sim.ssbo_model, static_cast<GLintptr>(model->bones_prev_offset), bytes,
                                     model->bone_matrices.data());
            model->bones_swapped = true;
            glNamedBufferSubData(sim.ssbo_model, static_cast<GLintptr>(model->bones_curr_offset), bytes,
                                 model->bone_matrices.data());
        }

        for (Mesh& mesh : model->meshes) {
            if (!mesh.vertex_anim || mesh.vertex_anim_index < 0 ||
                mesh.vertex_anim_index >= static_cast<int64_t>(mesh.vertex_animations.size()) || mesh.length <= 0)
                continue;
            const Vertex_Animation& va = mesh.vertex_animations[static_cast<size_t>(mesh.vertex_anim_index)];
            const int64_t n = va.n_frames;
            if (n < 1) continue;
            BEGIN_OPENGL_BLOCK("Animation: Blend Vertex Cache");
            // The same exchange as for the bones: the shape shown last becomes the previous one.
            // The scratch block keeps its place.
            std::swap(mesh.curr_offset, mesh.prev_offset);
            const auto len = static_cast<size_t>(mesh.length);
            const auto bytes = static_cast<GLsizeiptr>(len * sizeof(Model_Vertex));
            const auto frame_a = static_cast<size_t>(std::clamp<int64_t>(keys.key0, 0, n - 1));
            const auto frame_b = static_cast<size_t>(std::clamp<int64_t>(keys.key1, 0, n - 1));
            // Frames of different faces have no corners in common: the earlier
            // is shown until the later one's time, and the step onto a new
            // topology gives its vertices no motion (the positions shown before
            // were corners of other faces).
            float subframe = t;
            uint32_t topology = 0;
            if (va.topology.size() == static_cast<size_t>(n)) {
                topology = va.topology[frame_a];
                if (va.topology[frame_b] != topology) subframe = 0;
            }
            // A negative shown_topology means nothing has been shown yet; that first step is
            // handled by vertices_swapped instead.
            const bool new_topology = mesh.shown_topology >= 0 && static_cast<uint32_t>(mesh.shown_topology) != topology;
            mesh.shown_topology = topology;
            // Turns an offset in vertices from the model's start into a byte position in the model
            // buffer. The model's own offset is in bytes already.
            const auto at = [&](int64_t vertex) {
                return static_cast<GLintptr>(model->vertices_offset + vertex * static_cast<int64_t>(sizeof(Model_Vertex)));
            };
            // The earlier key goes into the current block and the later into the scratch block.
            // The blended shape has to end up in the current block, as that is the one the
            // transform pass reads.
            glNamedBufferSubData(sim.ssbo_model, at(mesh.curr_offset), bytes, &va.vertices[frame_a * len]);
            glNamedBufferSubData(sim.ssbo_model, at(mesh.temp_offset), bytes, &va.vertices[frame_b * len]);
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_model, at(mesh.curr_offset), bytes);
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 1, sim.ssbo_model, at(mesh.temp_offset), bytes);
            set_uniform_u32(ctx, Program_Type::Animation_Blend_Vertex_Cache, "n_verts", static_cast<uint32_t>(len));
            set_uniform_f32(ctx, Program_Type::Animation_Blend_Vertex_Cache, "subframe", subframe);
            glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
            execute_compute(ctx, Program_Type::Animation_Blend_Vertex_Cache, static_cast<uint32_t>(len), 1, 1, true);
            // Has to follow the blend: the previous block then holds the very shape shown now, so
            // this step gives no motion.
            if (!mesh.vertices_swapped || new_topology)
                glCopyNamedBufferSubData(sim.ssbo_model, sim.ssbo_model, at(mesh.curr_offset), at(mesh.prev_offset),
                                         bytes);
            mesh.vertices_swapped = true;
        }
    }
}

// Runs one compute pass per mesh, from the model buffer into the mesh's part of the
// transformed-vertex buffer. It takes the matrices and offsets as do_update_animations left them
// and also evaluates the four masks, per bone and per mesh.
void do_transform_models(Context& ctx) {
    Simulation_Context& sim = ctx.sim_ctx;
    BEGIN_OPENGL_BLOCK("Animation: Transform Vertices");
    for (size_t k = 0; k < sim.models.size(); ++k) {
        Model* model = sim.models[k];
        if (!model || !model->uploaded) continue;
        static constexpr std::string_view scopes[max_models] = {"Model 0", "Model 1", "Model 2", "Model 3"};
        BEGIN_OPENGL_BLOCK(scopes[k]);
        const size_t nb = model->bones.size();
        std::fill(model->bone_masks.begin(), model->bone_masks.end(), f32x4{});
        for (size_t i = 0; i < nb; ++i)
            for (size_t c = 0; c < 4; ++c) {
                const Model_Mask& m = model->masks[c];
                const auto it = m.bones.find(i);
                // A mask that is not in bone mode switches every bone on, leaving the choice to
                // the mesh mask. In bone mode a bone missing from the map counts as off.
                const bool on = m.mode != Model_Mask_Mode::Bones || (it != m.bones.end() && it->second);
                model->bone_masks[i][c] = on ? 1.0f : 0.0f;
            }
        if (nb >= 1)
            glNamedBufferSubData(sim.ssbo_model, static_cast<GLintptr>(model->bones_mask_offset),
                                 static_cast<GLsizeiptr>(nb * sizeof(f32x4)), model->bone_masks.data());
        // At time zero there is no earlier frame, so the current matrix and the current vertices
        // stand in for the previous ones.
        const bool at_start = sim.simulation_time == 0.0;
        const f32x4x4& model_prev = at_start ? model->curr_mat : model->prev_mat;

        for (const Mesh& mesh : model->meshes) {
            // A mesh without vertices dispatches nothing, and none writes
            // past the transformed-vertex buffer.
            const int64_t first = mesh.transformed_vertices_offset + model->transformed_vertices_offset;
            if (mesh.length <= 0 ||
                (first + mesh.length) * static_cast<int64_t>(sizeof(Transformed_Vertex)) > sim.ssbo_transformed_vertices_size)
                continue;
            // A skinned mesh without tracks for the chosen clip falls back to the static program
            // and is drawn in its rest shape.
            const bool animated = mesh.skinned && !model->bone_tracks.empty() && nb > 0;
            const Program_Type p =
                animated ? Program_Type::Animation_Transform_Vertex_Animated : Program_Type::Animation_Transform_Vertex_Static;
            // The whole vertex block of the model is bound, so the mesh offsets passed below count
            // from the model's first vertex.
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_model, static_cast<GLintptr>(model->vertices_offset),
                              static_cast<GLsizeiptr>(model->vertices * static_cast<int64_t>(sizeof(Model_Vertex))));
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 1, sim.ssbo_transformed_vertices, 0,
                              static_cast<GLsizeiptr>(sim.ssbo_transformed_vertices_size));
            if (animated) {
                const auto bones = static_cast<GLsizeiptr>(nb * sizeof(f32x4x4));
                glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 2, sim.ssbo_model,
                                  static_cast<GLintptr>(model->bones_curr_offset), bones);
                glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 3, sim.ssbo_model,
                                  static_cast<GLintptr>(model->bones_prev_offset), bones);
                glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 4, sim.ssbo_model,
                                  static_cast<GLintptr>(model->bones_mask_offset),
                                  static_cast<GLsizeiptr>(nb * sizeof(f32x4)));
            }
            f32x4 color_mask{}, mesh_mask{};
            static constexpr const char* weight_names[4] = {"color_weight0", "color_weight1", "color_weight2",
                                                            "color_weight3"};
            static constexpr const char* ref_names[4] = {"ref0", "ref1", "ref2", "ref3"};
            for (size_t c = 0; c < 4; ++c) {
                const Model_Mask& m = model->masks[c];
                f32x4 w{};
                bool any = false;
                for (size_t i = 0; i < 4; ++i) {
                    w[i] = m.colors[i] ? 1.0f : 0.0f;
                    any = any || m.colors[i];
                }
                set_uniform_f32x4(ctx, p, weight_names[c], w);
                set_uniform_f32x4(ctx, p, ref_names[c], m.refs);
                // A mask with none of its four colours chosen is marked as not using colour at
                // all.
                color_mask[c] = any ? 1.0f : 0.0f;
                if (m.mode == Model_Mask_Mode::Bones) {
                    // In bone mode only skinned meshes take part, and the bone masks decide from
                    // there. Otherwise a mesh has to be listed by its id and switched on.
                    mesh_mask[c] = mesh.skinned ? 1.0f : 0.0f;
                } else {
                    const auto it = m.meshes.find(mesh.id);
                    mesh_mask[c] = it != m.meshes.end() && it->second ? 1.0f : 0.0f;
                }
            }
            set_uniform_f32x4(ctx, p, "color_mask", color_mask);
            set_uniform_f32x4(ctx, p, "mesh_mask", mesh_mask);
            // The bone matrices already place a skinned vertex, so the mesh's own matrix is left
            // out for it. Other meshes are placed by the mesh matrix first and the model matrix
            // second.
            const f32x4x4 curr = animated ? model->curr_mat : mat_mul(model->curr_mat, mesh.curr_mat);
            const f32x4x4 prev = animated ? model_prev : mat_mul(model_prev, mesh.prev_mat);
            set_uniform_f32x4x4(ctx, p, "curr_model_matrix", curr);
            set_uniform_f32x4x4(ctx, p, "prev_model_matrix", prev);
            // Normals need the inverse transpose to stay at right angles to the surface when the
            // scale differs between axes.
            set_uniform_f32x4x4(ctx, p, "normal_matrix", inverse_transpose(curr));
            set_uniform_f32(ctx, p, "to_voxel_scale", 1.0f / sim.voxel_size);
            set_uniform_u32(ctx, p, "mesh_curr_offset", static_cast<uint32_t>(mesh.curr_offset));
            set_uniform_u32(ctx, p, "mesh_prev_offset",
                            static_cast<uint32_t>(at_start ? mesh.curr_offset : mesh.prev_offset));
            set_uniform_u32(ctx, p, "mesh_length", static_cast<uint32_t>(mesh.length));
            set_uniform_u32(ctx, p, "transformed_vertices_offset", static_cast<uint32_t>(first));
            glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
            execute_compute(ctx, p, static_cast<uint32_t>(mesh.length), 1, 1, true);
        }
    }
}

}  // namespace pyrelith_simulator
