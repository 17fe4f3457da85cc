#version 440 core
// Lights a model fragment by the simulation's shadow and scattering volumes
// and writes its colour with the camera distance in voxels in alpha, so the
// shape display can merge the geometry by depth.

in vec3 world_position;
in vec3 vertex_normal;
in vec4 vertex_masks;
in vec3 vertex_color;

layout(binding = 0) uniform sampler3D shadow_sampler;
layout(binding = 1) uniform sampler3D mip0_sampler;

uniform vec3 center_pos;
uniform vec3 num_voxels;
uniform float to_voxel_scale;
uniform float lighting;
uniform float lighting_bias;
uniform float scattering_intensity;
uniform bool occlusion_pass;
uniform bool volumetric_shading;
uniform float shadow_scale;
uniform vec3 cam_p;
uniform vec3 albedo;
uniform float ground_height;
uniform float outside_brightness;
uniform float default_rendered_mask;
uniform vec4 rendered_masks;

layout(location = 0) out vec4 out_color;

void main() {
    vec3 p = world_position;
    if (p.z + center_pos.z < -ground_height) discard;
    vec4 masks = vertex_masks * rendered_masks;
    float m = max(default_rendered_mask, max(max(masks.x, masks.y), max(masks.z, masks.w)));
    if (m == 0.0) discard;

    vec3 uvw = (p + center_pos) * to_voxel_scale / num_voxels;
    vec3 scatter = texture(mip0_sampler, uvw).yzw;
    vec3 color = vertex_color;
    if (volumetric_shading) {
        vec3 c = uvw * shadow_scale + lighting_bias * vertex_normal * shadow_scale / num_voxels;
        vec3 light = mix(vec3(1.0), texture(shadow_sampler, c).rgb, lighting);
        vec3 box = abs(c / shadow_scale - 0.5);
        float inside = max(box.x, max(box.y, box.z)) <= 0.5 ? 1.0 : 0.0;
        vec3 outside = occlusion_pass ? vec3(outside_brightness, outside_brightness, 0.0) : vec3(outside_brightness);
        color = mix(outside, light, inside) * lighting * color;
    }
    color += scatter * scattering_intensity * vertex_color;
    out_color = vec4(color * albedo, length(cam_p - p) * to_voxel_scale * m);
}
