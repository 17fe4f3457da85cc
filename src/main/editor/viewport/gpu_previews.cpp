/*
 * Runs the simulator's compute programs that fill the histogram buffer and the preview images, and
 * reads what an Import node's model holds. histogram_compute_pass writes counts to a shared buffer
 * and remembers what they were taken from; histogram_draw_pass turns one kind's part of that
 * buffer into an image, so the count has to come first. The import functions go through asset_of
 * and model_of, which give null where there is nothing loaded, and answer with empty values then.
 */
#include "main/editor/viewport/gpu_previews.hpp"

#include "main/editor/node_details/tags/histograms.hpp"
#include "nodes/node_import.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/models/import_assets.hpp"
#include "pyrelith_simulator/models/models_gpu.hpp"
#include "pyrelith_simulator/setup/setup_shapes.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pyrelith {

namespace ps = pyrelith_simulator;
using node_details::histogram_bin_size;
using node_details::histogram_bins;
using node_details::histogram_image_height;
using node_details::histogram_image_width;
using node_details::histogram_kind;
using node_details::histogram_kinds;
using node_details::histogram_zoom;
using node_details::Histogram_Count_Key;
using node_details::Histogram_Shared_State;

// ---------------------------------------------------------------- histograms

bool histogram_compute_pass(ps::Context& ctx, Histogram_Shared_State& s) {
    const ps::Texture_Swap_Chain& chain = ctx.textures[size_t(ps::Texture_Name::Advection)];
    if (!s.buffer || !chain.current_handle) return false;
    // Holds the inputs the count depends on. The volume's handle is part of it because the chain
    // can present another texture at the same step count.
    Histogram_Count_Key key;
    key.steps = ctx.sim_ctx.steps;
    key.size = chain.size;
    key.volume = ps::chain_handle_at(chain, 1);
    for (int32_t k = 0; k < histogram_kinds; ++k) key.bin_size[size_t(k)] = float(histogram_bin_size(s, k));
    // The buffer still holds the counts for these inputs, so the dispatch is saved. Any new input
    // of the count must join the key, or a stale histogram would stay on screen.
    if (s.has_count && key == s.counted) return false;

    const GLuint zero = 0;
    // Sets every bin to 0 so that none carries a number over from the previous count.
    glClearNamedBufferData(s.buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    ps::texture_bind_texture(ctx, ps::Texture_Name::Advection, 0, 1);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.buffer);
    ps::set_uniform_i32x3(ctx, ps::Program_Type::Histograms, "size", chain.size);
    ps::set_uniform_f32x4(ctx, ps::Program_Type::Histograms, "bin_size", key.bin_size);
    // A negative size is raised to 0 before the cast; -1 would otherwise turn into 4294967295.
    ps::execute_compute(ctx, ps::Program_Type::Histograms, uint32_t(std::max(chain.size[0], 0)),
                        uint32_t(std::max(chain.size[1], 0)), uint32_t(std::max(chain.size[2], 0)), true);
    s.counted = key;
    s.has_count = true;
    return true;
}

void histogram_draw_pass(ps::Context& ctx, const Histogram_Shared_State& s, uint32_t texture, int32_t kind,
                         double low, double high, bool log_y) {
    const ps::Texture_Swap_Chain& chain = ctx.textures[size_t(ps::Texture_Name::Advection)];
    if (!s.buffer || !texture) return;
    const int32_t k = histogram_kind(kind);
    // Multiplied as doubles, since 2048 cells a side already make more than an int32_t holds. This
    // is the count a bar would reach if all cells fell in one bin.
    double n = double(std::max(chain.size[0], 0)) * double(std::max(chain.size[1], 0)) *
               double(std::max(chain.size[2], 0));
    if (log_y) n = std::log10(n);
    const double zoom_y = histogram_zoom(s.view[size_t(k)][1]);
    const double bin = histogram_bin_size(s, k);
    glBindImageTexture(0, texture, 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.buffer);
    const ps::Program_Type p = ps::Program_Type::Histogram_Draw;
    // The kinds lie one after another in the buffer, histogram_bins entries each, so kind 2 starts
    // at 2 * histogram_bins.
    ps::set_uniform_i32(ctx, p, "bin_offset", k * histogram_bins);
    // What one pixel is worth, in bins across and in cells up. With 1280000 cells, a height of 128
    // and zoom 1 a pixel stands for 10000 cells, at zoom 2 for 5000. In log mode the vertical unit
    // is the power of ten.
    ps::set_uniform_f32x2(ctx, p, "pixel_to_hist",
                          {float(double(histogram_bins) / histogram_image_width),
                           float(n / (zoom_y * histogram_image_height))});
    // The shader gets the bounds in bins: a low of 0.5 with bins of 0.25 becomes 2.
    ps::set_uniform_f32x2(ctx, p, "bounds", {float(low / bin), float(high / bin)});
    ps::set_uniform_bool(ctx, p, "log_y", log_y);
    ps::execute_compute(ctx, p, histogram_image_width, histogram_image_height, 1, true);
}

// ---------------------------------------------------------------- noise previews

uint32_t noise_seed_hash(double seed) { return (ps::wrap_to_u32(seed) * 1622647863u) >> 16; }

void run_preview_program(ps::Context& sim, Preview_Program preview, uint32_t image, int32_t width, int32_t height,
                         double time, const std::array<double, 10>& params) {
    if (!image || !sim.textures[size_t(ps::Texture_Name::Curve_Array_Texture)].current_handle) return;
    // Indexed by Preview_Program, so the order here must follow the enum's.
    static constexpr ps::Program_Type programs[] = {ps::Program_Type::Noise_Viewer,
                                                    ps::Program_Type::Noise_Force_Viewer,
                                                    ps::Program_Type::Noise_Viewer2};
    const ps::Program_Type program = programs[size_t(preview)];
    ps::texture_bind_texture(sim, ps::Texture_Name::Curve_Array_Texture, 0, 0);
    glBindImageTexture(0, GLuint(image), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
    ps::set_uniform_f32(sim, program, "time_in_seconds", float(time));
    ps::set_uniform_i32(sim, program, "width", width);
    ps::set_uniform_i32(sim, program, "height", height);
    // Room for the uniform names "p0" to "p9", one for each entry of `params`.
    char name[16];
    for (int i = 0; i < 10; ++i) {
        std::snprintf(name, sizeof name, "p%d", i);
        ps::set_uniform_f32(sim, program, name, float(params[size_t(i)]));
    }
    ps::execute_compute(sim, program, uint32_t(width), uint32_t(height), 1, true);
}

// ---------------------------------------------------------------- Import node

namespace {

const ps::Asset* asset_of(const nodes::Node_Import& node) {
    // The frame's Import-node update only ever hands the node simulator assets.
    return static_cast<const ps::Asset*>(node.asset);
}

// Null without an asset or its context, for an index outside the model slots, and for an empty
// slot. The callers need this one test before they touch a model.
const ps::Model* model_of(const ps::Asset* asset) {
    if (!asset || !asset->ctx || asset->model_index < 0 || asset->model_index >= ps::max_models) return nullptr;
    return asset->ctx->sim_ctx.models[static_cast<size_t>(asset->model_index)];
}

}  // namespace

Import_Model_Info import_model_info(const nodes::Node_Import& node) {
    Import_Model_Info info;
    const ps::Asset* asset = asset_of(node);
    if (!asset) return info;
    info.loaded = true;
    info.processing = asset->resource && !asset->uploaded;
    info.animations = asset->animations;
    info.animation_names = asset->animation_names;
    info.current_animation = asset->curr_anim_index;
    // The asset can be there before its model; the counts then stay 0 and has_model false.
    if (const ps::Model* model = model_of(asset)) {
        info.has_model = true;
        info.model_uploaded = model->uploaded;
        info.bone_count = model->bones.size();
        info.mesh_count = model->meshes.size();
    }
    return info;
}

// The name is a view into the bone, so it must not be kept beyond the frame.
Import_Model_Part import_model_bone(const nodes::Node_Import& node, size_t index) {
    const ps::Model* model = model_of(asset_of(node));
    if (!model || index >= model->bones.size()) return {};
    const ps::Bone& bone = model->bones[index];
    return {bone.id, bone.name, false};
}

Import_Model_Part import_model_mesh(const nodes::Node_Import& node, size_t index) {
    const ps::Model* model = model_of(asset_of(node));
    if (!model || index >= model->meshes.size()) return {};
    const ps::Mesh& mesh = model->meshes[index];
    return {mesh.id, mesh.name, mesh.skinned};
}

void import_model_fit(nodes::Node_Import& node, bool scale_and_center, bool auto_pivot) {
    const ps::Asset* asset = asset_of(node);
    if (!asset || (!scale_and_center && !auto_pivot)) return;
    // The simulator's functions look the asset up by node id, so a map of this one node is built
    // for them. It takes a mutable pointer, hence the cast.
    const ps::Import_Asset_Map assets = {{node.id, const_cast<ps::Asset*>(asset)}};
    // With both asked for, the fit runs before the pivot. The fit needs the asset's simulator
    // context and is skipped without it; the pivot does not.
    if (scale_and_center && asset->ctx) ps::import_node_scale_and_center_to_fit(*asset->ctx, assets, node);
    if (auto_pivot) ps::import_node_auto_pivot(assets, node);
}

}  // namespace pyrelith
