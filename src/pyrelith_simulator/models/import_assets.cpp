/*
 * Ties Import nodes to heap-allocated assets through a map keyed by node id, which the lookups
 * here go through. A reimport retires the old asset, claims list and model slots, starts the read
 * and then publishes the new asset in both the map and the node. The load state is derived from
 * the node and its asset rather than stored. The two layout operations need an uploaded model and
 * edit only the current transform, whereas the settings copy carries the node's values into the
 * model.
 */
#include "pyrelith_simulator/models/import_assets.hpp"

#include "nodes/node_import.hpp"
#include "nodes/transform_control.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qam/qam.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <cmath>

namespace pyrelith_simulator {

// The length test also keeps `size() - 4` from wrapping. The views returned point at literals, so
// they outlive both `suffix` and the caller's path.
std::string_view import_reader_for_path(std::string_view path) {
    if (path.size() < 4 || path[path.size() - 4] != '.') return {};
    std::string suffix(path.substr(path.size() - 3));
    for (char& c : suffix)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (suffix == "fbx") return "FBX";
    if (suffix == "abc") return "ABC";
    return suffix == "obj" ? std::string_view("OBJ") : std::string_view();
}

namespace {

// A native path that names nothing (or runs through a file): said as a
// missing file rather than as a format nothing recognised, which is all the
// read could report.
bool is_missing_native_file(std::string_view path) {
    // URL-like paths are not native files, so they skip the stat and go on to the reader.
    if (path.find("://") != std::string_view::npos) return false;
    struct stat st {};
    // Other stat failures, such as a denied permission, do not count as missing and are left to
    // the read. The copy into a string supplies the terminating null that stat needs.
    return ::stat(std::string(path).c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

Asset* import_node_get_asset(const Import_Asset_Map& assets, const nodes::Node_Import& node) {
    const auto it = assets.find(node.id);
    return it == assets.end() ? nullptr : it->second;
}

void import_node_reimport(Context& ctx, Import_Asset_Map& assets, nodes::Node_Import& node) {
    if (node.filename.empty()) return;
    Simulation_Context& sim = ctx.sim_ctx;

    // The asset list entry: the old asset's, else the first free one, else a new one.
    size_t entry = sim.assets.size();
    if (Asset* old = import_node_get_asset(assets, node)) {
        // The index has to be taken while `old` is still in the list, because unimporting clears
        // the entry.
        const auto it = std::find(sim.assets.begin(), sim.assets.end(), old);
        if (it != sim.assets.end()) entry = static_cast<size_t>(it - sim.assets.begin());
        // The map and the node let go of the old asset before it is unimported, so neither is left
        // pointing at it.
        assets.erase(node.id);
        node.asset = nullptr;
        asset_unimport(old);  // clears its entry
    }
    // `entry` still equals the size when there was no old asset or it was not listed. If no entry
    // is free, the distance to `end()` is already the index that push_back creates; it is computed
    // first because push_back may invalidate `it`.
    if (entry == sim.assets.size()) {
        const auto it = std::find(sim.assets.begin(), sim.assets.end(), nullptr);
        entry = static_cast<size_t>(it - sim.assets.begin());
        if (it == sim.assets.end()) sim.assets.push_back(nullptr);
    }

    auto* asset = new Asset();
    sim.assets[entry] = asset;
    asset->ctx = &ctx;
    asset->path = node.filename;

    uint64_t options = import_read_options_without_model;
    // The first empty slot is filled at once, which reserves it before the read begins. With every
    // slot taken, the options stay at the ones without a model.
    for (size_t k = 0; k < sim.models.size(); ++k) {
        if (sim.models[k]) continue;
        auto* model = new Model();
        model->asset = asset;
        sim.models[k] = model;
        asset->model_index = static_cast<int64_t>(k);
        options = import_read_options_with_model;
        break;
    }
    // The host check comes before the file test, so a refused path is not even passed to stat.
    std::optional<std::string> refused_host;
    if (ctx.qam_ctx && ctx.qam_ctx->qio_ctx) refused_host = qio::net_path_refused(*ctx.qam_ctx->qio_ctx, node.filename);
    if (refused_host) {
        asset->error = fmt::format(
            "{}: reading from the network host {} is not allowed (allow network paths with the preference "
            "\"allow_network_paths\" or, for a command-line run, \"--allow-network\")",
            qts::quoted(node.filename), qts::quoted(*refused_host));
        qts::log_warn("Import: {}", asset->error);
    } else if (is_missing_native_file(node.filename)) {
        asset->error = qts::quoted(node.filename) + ": the file does not exist";
        qts::log_warn("Import: {}", asset->error);
    } else if (ctx.qam_ctx) {
        // A path that names no file (a pipe, a device, a directory) or an
        // empty file is said as such by the read, which never opens the
        // former.
        asset->resource = qam::read_scene_file(*ctx.qam_ctx, node.filename, import_reader_for_path(node.filename),
                                               options, qio::Cache_Policy{4096, 256});
    }
    // Catches a read that returned nothing and a context without `qam_ctx`, while keeping a more
    // specific message set above.
    if (!asset->resource && asset->error.empty()) asset->error = qts::quoted(node.filename) + ": could not be read";
    asset->curr_anim_index = asset->prev_anim_index = -1;

    assets[node.id] = asset;
    // The node starts afresh even if the asset already carries an error; with no resource and no
    // upload, `import_node_load_state` still reports Failed.
    node.failed = false;
    node.error.clear();
    node.asset = asset;
}

Import_Load_State import_node_load_state(const nodes::Node_Import& node) {
    if (node.filename.empty()) return Import_Load_State::Empty;
    if (node.failed) return Import_Load_State::Failed;
    // The post-frame reloads start a node without an asset.
    const auto* asset = static_cast<const Asset*>(node.asset);
    // A resource still held means the load is in progress, so it must be released before Loaded or
    // Failed can be reported from the asset.
    if (!asset || asset->resource) return Import_Load_State::Loading;
    return asset->uploaded ? Import_Load_State::Loaded : Import_Load_State::Failed;
}

namespace {

bool finite(const std::array<double, 3>& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The model of the node's asset, once uploaded.
const Model* uploaded_model(const Context* ctx, const Import_Asset_Map& assets, const nodes::Node_Import& node) {
    const Asset* asset = import_node_get_asset(assets, node);
    // The index may be out of range when no model slot was free, so it is checked before it is
    // used on the slot array.
    if (!asset || asset->model_index < 0 || asset->model_index >= max_models) return nullptr;
    // Callers without a context, such as `import_node_auto_pivot`, use the one the asset was given
    // at reimport.
    const Context& c = ctx ? *ctx : *asset->ctx;
    const Model* model = c.sim_ctx.models[static_cast<size_t>(asset->model_index)];
    return model && model->uploaded ? model : nullptr;
}

}  // namespace

void import_node_scale_and_center_to_fit(const Context& ctx, const Import_Asset_Map& assets,
                                         nodes::Node_Import& node) {
    const Model* model = uploaded_model(&ctx, assets, node);
    if (!model) return;
    const Simulation_Context& sim = ctx.sim_ctx;
    // The bounds are measured at a scale of 100 percent, so `fit` below is the whole new scale and
    // not a correction to the old one.
    nodes::Node_Import_Transform unit = node.curr_xform;
    unit.master_scale = nodes::Master_Scale::X_1;
    unit.scale = 100;
    const nodes::Trs trs = nodes::node_import_xform_to_trs(unit);
    const nodes::Mat4f m = nodes::xform_to_mat(nodes::Xform{{trs.translation[0], trs.translation[1], trs.translation[2], 0},
                                                            trs.rotation,
                                                            {trs.scale[0], trs.scale[1], trs.scale[2], 0}});
    f32x3 lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    // Each bit of `corner` picks the minimum or maximum on one axis: 5 (binary 101) takes max x,
    // min y, max z. All eight are needed because a rotation can make any of them the outermost.
    for (int corner = 0; corner < 8; ++corner) {
        const f32x3 p{(corner & 1) ? model->bounds.max_extent[0] : model->bounds.min_extent[0],
                      (corner & 2) ? model->bounds.max_extent[1] : model->bounds.min_extent[1],
                      (corner & 4) ? model->bounds.max_extent[2] : model->bounds.min_extent[2]};
        for (int r = 0; r < 3; ++r) {
            // The matrix is column-major, with the translation in elements 12 to 14.
            const float v = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
            lo[r] = std::min(lo[r], v);
            hi[r] = std::max(hi[r], v);
        }
    }
    f32x3 d{}, c{}, e{};
    float fit = INFINITY;
    for (int a = 0; a < 3; ++a) {
        d[a] = hi[a] - lo[a];
        c[a] = (lo[a] + hi[a]) / 2;
        e[a] = static_cast<float>(sim.num_voxels[a]) * sim.voxel_size;
        // The tightest axis decides: a box of 10 on each side and extents of 2, 5 and 4 give
        // ratios 5, 2 and 2.5, so `fit` is 2. An axis of zero extent divides to infinity and loses
        // to the others.
        fit = std::min(fit, e[a] / d[a]);
    }
    // A flat or empty model has no finite fit.
    if (!std::isfinite(fit) || fit <= 0) return;
    std::array<double, 3> position{};
    for (int a = 0; a < 3; ++a) {
        const float h = d[a] * fit / 2;
        // The centre must stay `h` from both walls: in a box of 10, a scaled size of 4 allows 2 to
        // 8, so a zero position of 0 becomes 2. On the tightest axis rounding can swap the two
        // limits, and std::clamp requires them in order.
        const float lo_t = std::min(h, e[a] - h), hi_t = std::max(h, e[a] - h);
        const float target = std::clamp(sim.zero_position_in_units[a], lo_t, hi_t);
        position[a] = static_cast<double>(target - (fit * c[a] + sim.zero_position_in_units[a]));
    }
    // Splits `fit` into a power of ten, where index 4 stands for 1, and a percentage. A fit of 25
    // gives index 5 and scale 250; 0.03 gives index 2 and scale 300. Beyond the clamped indices
    // the percentage absorbs the rest.
    const int m10 = std::clamp(static_cast<int>(std::floor(std::log(fit) / 2.3025851f)) + 4, 0, 8);
    const double scale = static_cast<double>(fit) / std::pow(10.0, m10 - 4) * 100.0;
    // Extents past the float range give no placement: the node keeps its own.
    if (!std::isfinite(scale) || !finite(position)) return;
    node.curr_xform.position = position;
    node.curr_xform.master_scale = static_cast<nodes::Master_Scale>(m10);
    node.curr_xform.scale = scale;
}

// Changing the pivot alone would shift the model by the scaled, rotated pivot difference, so the
// position takes up that same amount. With no rotation, a factor of 2 and a pivot going from 0 to
// -4, the position moves by 8.
void import_node_auto_pivot(const Import_Asset_Map& assets, nodes::Node_Import& node) {
    const Model* model = uploaded_model(nullptr, assets, node);
    if (!model) return;
    nodes::Node_Import_Transform& x = node.curr_xform;
    std::array<double, 3> pivot{};
    // The pivot is the negated centre: bounds from 2 to 6 give -4. Summing in double keeps large
    // float extents from overflowing.
    for (int a = 0; a < 3; ++a)
        pivot[a] = -(static_cast<double>(model->bounds.min_extent[a]) + model->bounds.max_extent[a]) / 2;
    const double s = nodes::master_scale_factor(x.master_scale) * x.scale * 0.01;
    const nodes::Quatf r = nodes::quat_from_euler_degrees(x.rotation);
    const nodes::Vec3f moved = nodes::quat_rotate(
        r, {static_cast<float>(s * (x.pivot[0] - pivot[0])), static_cast<float>(s * (x.pivot[1] - pivot[1])),
            static_cast<float>(s * (x.pivot[2] - pivot[2]))});
    // Works on a copy so that position and pivot are either both replaced or both kept.
    std::array<double, 3> position = x.position;
    for (int a = 0; a < 3; ++a) position[a] += moved[a];
    // A pivot that cannot be reached in finite numbers leaves the node as it is.
    if (!finite(position) || !finite(pivot)) return;
    x.position = position;
    x.pivot = pivot;
}

namespace {

f32x4x4 placement(const nodes::Node_Import_Transform& x) {
    const nodes::Trs t = nodes::node_import_xform_to_trs(x);
    return nodes::xform_to_mat(nodes::Xform{{t.translation[0], t.translation[1], t.translation[2], 0},
                                            t.rotation,
                                            {t.scale[0], t.scale[1], t.scale[2], 0}});
}

}  // namespace

void import_node_copy_settings(Model& model, const nodes::Node_Import& node, bool show_shapes) {
    model.albedo = {static_cast<float>(node.albedo.r), static_cast<float>(node.albedo.g),
                    static_cast<float>(node.albedo.b)};
    model.volumetric_shading = node.volumetric_shading;
    model.lighting_bias = static_cast<float>(node.lighting_bias);
    // The model has one thickness for both uses, so the larger of the two wins.
    model.thickness_collision = static_cast<float>(std::max(node.thickness_collision, node.thickness_emission));
    // Masks are matched by index, so the node's mask arrays must be at least as long as the
    // model's.
    for (size_t i = 0; i < model.masks.size(); ++i) {
        Model_Mask& m = model.masks[i];
        m.mode = node.mask_modes[i];
        m.meshes = node.mask_meshes[i];
        m.bones = node.mask_bones[i];
        m.colors = node.mask_colors[i];
        for (size_t c = 0; c < 4; ++c) m.refs[c] = static_cast<float>(node.mask_refs[i][c]);
    }
    model.loop_animation = node.loop_animation;
    model.override_fps = node.override_fps;
    model.frame_rate = static_cast<float>(node.fps);
    model.frame_offset = static_cast<float>(node.frame_offset);
    model.duration_offset = static_cast<float>(node.duration_offset);
    // Both matrices come from the same conversion, so equal transforms give equal matrices and no
    // apparent motion between frames.
    model.curr_mat = placement(node.curr_xform);
    model.prev_mat = placement(node.prev_xform);
    // When the node is not drawn, the default mask and all four others are switched off; otherwise
    // `render_all` governs only the default one.
    const bool drawn = !node.disabled && node.on && show_shapes;
    model.default_rendered_mask = drawn && node.render_all;
    model.rendered_masks = drawn ? node.rendered_masks : std::array<bool, 4>{};
}

void import_assets_clear(Import_Asset_Map& assets) {
    // Entries are dropped together after the loop, so nothing is erased from the map while it is
    // being iterated.
    for (auto& [id, asset] : assets) asset_unimport(asset);
    assets.clear();
}

}  // namespace pyrelith_simulator
