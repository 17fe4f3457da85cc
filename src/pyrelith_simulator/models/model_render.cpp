/*
 * Draws the imported models from vertices that a compute pass has already placed, so the transform
 * pass must have run earlier in the frame. The vertices are read from one shared storage buffer
 * rather than through vertex attributes. Uniforms are set once for each model, and a start offset
 * and a draw call follow for each mesh that has vertices. All of it goes through the context's
 * framebuffer into the Render_Opaque texture, which is cleared only when the caller's flag asks
 * for it.
 */
#include "pyrelith_simulator/models/model_render.hpp"

#include "pyrelith_simulator/models/models_gpu.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

namespace pyrelith_simulator {

namespace {

bool any_mask_shown(const Model& m) {
    if (m.default_rendered_mask) return true;
    for (bool b : m.rendered_masks)
        if (b) return true;
    return false;
}

void set_model_uniforms(Context& ctx, const Model& model, const Geometry_Render_Options& o) {
    const Simulation_Context& sim = ctx.sim_ctx;
    const Shading_Context& shading = ctx.shading_ctx;
    const auto p = Program_Type::Model_Render;
    const std::array<float, 3> n{static_cast<float>(sim.num_voxels[0]), static_cast<float>(sim.num_voxels[1]),
                                 static_cast<float>(sim.num_voxels[2])};
    set_uniform_f32x4x4(ctx, p, "pvm", sim.pvm_mat);
    set_uniform_f32x3(ctx, p, "center_pos", sim.zero_position_in_units);
    set_uniform_f32x3(ctx, p, "num_voxels", n);
    // The shader gets the reciprocal, so a voxel size of 0.5 units is passed as 2 voxels per unit.
    set_uniform_f32(ctx, p, "to_voxel_scale", 1.0f / sim.voxel_size);
    // unlit_black wins over lit: with both set the lighting is still 0.
    set_uniform_f32(ctx, p, "lighting", o.unlit_black ? 0.0f : (o.lit ? 1.0f : 0.0f));
    set_uniform_f32(ctx, p, "lighting_bias", model.lighting_bias * 3.267f);
    set_uniform_f32(ctx, p, "scattering_intensity", sim.uniforms_raymarch.scattering_intensity_shapes);
    set_uniform_bool(ctx, p, "occlusion_pass", o.occlusion_pass);
    set_uniform_bool(ctx, p, "volumetric_shading", model.volumetric_shading || o.force_volumetric_shading);
    // The test keeps a zero multiplier from dividing; a multiplier of 4 gives 0.25.
    set_uniform_f32(ctx, p, "shadow_scale",
                    sim.lighting_quality_multiplier > 0 ? 1.0f / static_cast<float>(sim.lighting_quality_multiplier) : 1.0f);
    std::array<float, 3> cam{};
    // The camera is held in voxels from the volume's centre. Adding half the size counts it from
    // the corner, and the rest turns it into units. With 128 voxels of 0.5 units, a camera at 0
    // comes to 32 before the zero position is taken off.
    for (size_t a = 0; a < 3; ++a) cam[a] = (sim.cam_pos[a] + n[a] / 2) * sim.voxel_size - sim.zero_position_in_units[a];
    set_uniform_f32x3(ctx, p, "cam_p", cam);
    std::array<float, 3> albedo = model.albedo;
    // White is tested first, so an occlusion pass stays white even when unlit_black is set.
    if (o.occlusion_pass || o.white_albedo)
        albedo = {1, 1, 1};
    else if (o.unlit_black)
        albedo = {0, 0, 0};
    set_uniform_f32x3(ctx, p, "albedo", albedo);
    set_uniform_f32(ctx, p, "ground_height", shading.has_ground ? shading.ground_data.ground_distance : 5000.0f);
    set_uniform_f32(ctx, p, "outside_brightness", o.dark_outside ? 0.0f : 1.0f);
    set_uniform_f32(ctx, p, "default_rendered_mask", model.default_rendered_mask ? 1.0f : 0.0f);
    std::array<float, 4> masks{};
    for (size_t k = 0; k < 4; ++k) masks[k] = model.rendered_masks[k] ? 1.0f : 0.0f;
    set_uniform_f32x4(ctx, p, "rendered_masks", masks);
}

}  // namespace

void do_render_geometry(Context& ctx, const Geometry_Render_Options& options, bool* opaque_cleared) {
    BEGIN_OPENGL_BLOCK("Render: Geometry");
    const Simulation_Context& sim = ctx.sim_ctx;
    const Texture_Swap_Chain& target = ctx.textures[static_cast<size_t>(Texture_Name::Render_Opaque)];
    glBindFramebuffer(GL_FRAMEBUFFER, ctx.framebuffer);
    glNamedFramebufferTexture(ctx.framebuffer, GL_COLOR_ATTACHMENT0, static_cast<GLuint>(target.current_handle), 0);
    glNamedFramebufferRenderbuffer(ctx.framebuffer, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ctx.depthbuffer);
    glViewport(0, 0, target.size[0], target.size[1]);
    // A null pointer means no clear at all: the models are then drawn over the colour and depth
    // already there.
    if (opaque_cleared != nullptr && !*opaque_cleared) {
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        *opaque_cleared = true;
    }
    glDisable(GL_SCISSOR_TEST);
    glEnable(GL_DEPTH_TEST);
    glBlendEquation(GL_FUNC_ADD);
    // One and zero replace the target's colour, so the alpha is stored as the shader wrote it and
    // not mixed.
    glBlendFunc(GL_ONE, GL_ZERO);
    glEnable(GL_BLEND);

    for (const Model* model : sim.models) {
        if (model == nullptr || !model->uploaded || !any_mask_shown(*model)) continue;
        // OpenGL refuses a range of zero bytes, so an empty buffer is bound whole.
        if (sim.ssbo_transformed_vertices_size > 0)
            glBindBufferRange(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_transformed_vertices, 0,
                              static_cast<GLsizeiptr>(sim.ssbo_transformed_vertices_size));
        else
            glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, sim.ssbo_transformed_vertices);
        texture_bind_texture(ctx, Texture_Name::Shadow, 0, 0);
        texture_bind_texture(ctx, Texture_Name::Mip0, 1, 0);
        use_program(ctx, Program_Type::Model_Render);
        set_model_uniforms(ctx, *model, options);
        // The animation passes wrote the vertices just before.
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
        // The core profile draws nothing without a bound vertex array, even when no attribute is
        // read. One empty array is made on first use and kept.
        if (ctx.vao == 0) glCreateVertexArrays(1, &ctx.vao);
        glBindVertexArray(ctx.vao);
        for (const Mesh& mesh : model->meshes) {
            if (mesh.length <= 0) continue;
            // The mesh's offset counts from its model and the model's from the shared buffer: 300
            // and 1200 start the mesh at vertex 1500.
            set_uniform_u32(ctx, Program_Type::Model_Render, "mesh_offset",
                            static_cast<uint32_t>(mesh.transformed_vertices_offset + model->transformed_vertices_offset));
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(mesh.length));
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace pyrelith_simulator
