#pragma once
// The scene a new project starts from, for the end-to-end image and the
// render benchmark: every node at the value it gets when the user adds it,
// wired as a project is (simulation through a Volume node into the scene, a
// directional light lighting the shading and acting as the sky's sun, an
// atmosphere sky, a ground, a volume emitter with a sphere shape), on a 64³
// grid of the default box's width; and the set-up inputs of the project's
// default settings at one of the viewport's quality presets.

#include "main/project/render_quality.hpp"
#include "main/project/settings.hpp"
#include "nodes/node_emitter.hpp"
#include "nodes/node_lights.hpp"
#include "nodes/node_scene.hpp"
#include "nodes/node_shading.hpp"
#include "nodes/node_shapes.hpp"
#include "nodes/node_simulation.hpp"
#include "nodes/node_volume.hpp"
#include "pyrelith_simulator/frame/simulation_setup.hpp"

namespace pyr_test {

struct Default_Scene {
    nodes::Node_Scene* scene = nullptr;
    nodes::Node_Simulation* simulation = nullptr;
    nodes::Node_Volume* volume = nullptr;
    nodes::Node_Shading* shading = nullptr;
    nodes::Node_Light_Directional* sun = nullptr;
    nodes::Node_Skybox* sky = nullptr;
    nodes::Node_Ground* ground = nullptr;
    nodes::Node_Emitter* emitter = nullptr;
    nodes::Node_Shape_Primitive* sphere = nullptr;
};

// The grid of the default scene: the default box is 12.8 m wide at 0.1 m;
// here it is 64 voxels of 0.2 m, a cube standing on the ground.
inline constexpr int default_scene_grid = 64;
inline constexpr double default_scene_voxel = 0.2;

// `b` adds a node switched on at its defaults (`b.template add<T>()`) and
// links an output pin to an input pin by label (`b.link(from, out, to, in)`).
template <class Builder>
Default_Scene build_default_scene(Builder& b) {
    Default_Scene s;
    s.scene = b.template add<nodes::Node_Scene>();
    s.simulation = b.template add<nodes::Node_Simulation>();
    s.volume = b.template add<nodes::Node_Volume>();
    s.shading = b.template add<nodes::Node_Shading>();
    s.sun = b.template add<nodes::Node_Light_Directional>();
    s.sky = b.template add<nodes::Node_Skybox>();
    s.ground = b.template add<nodes::Node_Ground>();
    s.emitter = b.template add<nodes::Node_Emitter>();
    s.sphere = b.template add<nodes::Node_Shape_Primitive>();
    b.link(s.simulation, "Volume", s.volume, "Volume");
    b.link(s.volume, "Volume", s.scene, "Volume");
    b.link(s.shading, "Shading", s.scene, "Shading");
    b.link(s.sun, "Light", s.shading, "Lights");
    b.link(s.sky, "Skybox", s.scene, "Skybox");
    b.link(s.sun, "Light", s.sky, "Sun");
    b.link(s.ground, "Ground", s.scene, "Ground");
    b.link(s.emitter, "Emitter", s.simulation, "Emitters");
    b.link(s.sphere, "Shape", s.emitter, "Shapes");
    const graph::Integer count{static_cast<double>(default_scene_grid)};
    s.simulation->num_voxels = {count, count, count};
    s.simulation->voxel_size = default_scene_voxel;
    return s;
}

// The set-up inputs of a new project's settings (empty-space accelerators
// on) at a viewport quality preset, e.g. VIEWPORT_QUALITY_PRESETS[Medium];
// exports at the project's default export quality.
inline void use_quality(pyrelith_simulator::Setup_Inputs& in, const pyrelith::Render_Quality_Settings& viewport) {
    const pyrelith::Project_Settings project;
    const auto quality = [](const pyrelith::Render_Quality_Settings& q) {
        pyrelith_simulator::Render_Quality r;
        r.raymarch_tricubic = q.raymarch_tricubic;
        r.raymarch_tricubic_smoke = q.raymarch_tricubic_smoke;
        r.raymarch_tricubic_shadows = q.raymarch_tricubic_shadows;
        r.raymarch_tricubic_ambient = q.raymarch_tricubic_ambient;
        r.raymarch_HQgradients = q.raymarch_HQgradients;
        r.raymarch_dithering = q.raymarch_dithering;
        r.raymarch_tricubic_intensity = q.raymarch_tricubic_intensity;
        r.raymarch_step_len = q.raymarch_step_len;
        r.raymarch_dithering_intensity = q.raymarch_dithering_intensity;
        r.SDF_aa = q.SDF_aa;
        r.SOIT_quality = q.SOIT_quality;
        return r;
    };
    in.accelerator = project.accelerator;
    in.mip_accelerator = project.mip_accelerator;
    in.show_masking = project.show_masking;
    in.show_backplates = project.show_backplates;
    in.checkerboard_rendering = viewport.checkerboard_rendering;
    in.disable_checkerboard_part = viewport.disable_checkerboard_part;
    in.viewport_lighting_quality = viewport.lighting_quality;
    in.export_lighting_quality = project.export_quality.lighting_quality;
    in.render.viewport_quality = quality(viewport);
    in.render.export_quality = quality(project.export_quality);
    in.render.show_simulation = project.show_simulation;
    in.render.show_bbox = project.show_bbox;
    in.render.show_shapes = project.show_shapes;
    in.render.view_upscale = project.view_upscale;
}

}  // namespace pyr_test
