#version 440 core
// Darkens the light of the lighting volume by an occlusion cache (a volume
// written by the light pass in occlusion-cache mode): RGB times the cache,
// alpha kept. Bindings: texture 0 "shadow_sampler" the lighting volume,
// texture 1 "occlusion_cache_sampler", image 0 "shadow_image".
layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(binding = 0) uniform sampler3D shadow_sampler;
layout(binding = 1) uniform sampler3D occlusion_cache_sampler;
layout(binding = 0) writeonly uniform image3D shadow_image;

uniform uvec3 group_offset;

void main() {
    ivec3 id = ivec3((gl_WorkGroupID + group_offset) * gl_WorkGroupSize + gl_LocalInvocationID);
    if (any(greaterThanEqual(id, imageSize(shadow_image)))) return;
    vec4 colour = texelFetch(shadow_sampler, id, 0);
    float cache = texelFetch(occlusion_cache_sampler, id, 0).x;
    imageStore(shadow_image, id, vec4(colour.rgb * cache, colour.a));
}
