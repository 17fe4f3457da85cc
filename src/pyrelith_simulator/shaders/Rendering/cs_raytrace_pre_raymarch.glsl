#version 440 core
// Empty-space accelerator of the volume ray-march, one invocation per pixel
// of the quarter-size accelerator image: the distance along the camera ray
// from where the march starts to the end of the first step that meets a
// non-empty voxel (front), and from the box exit back towards the camera to
// the end of the first non-empty step (back). Rays that miss the box or meet
// nothing store 1e6; with the volume hidden every pixel stores 1e9.
//   texture unit 0: the empty-space mip (red > 0 where the volume is not empty)
//   image unit 0: the accelerator image (front, back, front, back)
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

layout(binding = 0) uniform sampler3D mip0_adv_sampler;
layout(binding = 0) writeonly uniform image2D raytrace_image;

// The camera of the ray-march block, in voxels relative to the box centre.
uniform vec3 cam_f, cam_r, cam_u, cam_pos;
uniform bool use_orthographic;
uniform float orthographic_width;
// Base-grid voxels per upscaled voxel (1 / upscale).
uniform float scaling;

uniform float time_in_seconds;
uniform bool render_volume;
uniform float upscale;
uniform vec2 image_size;
uniform vec3 volume_size;
uniform vec2 camera_pixel_offset;

const float NOTHING = 1e6;
const float HIDDEN = 1e9;

void main() {
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(raytrace_image)))) return;
    if (!render_volume) {
        imageStore(raytrace_image, pixel, vec4(HIDDEN));
        return;
    }

    vec2 uv = (vec2(pixel) + camera_pixel_offset) / max(image_size, vec2(1e-6));
    vec2 ndc = 2.0 * uv - 1.0;
    vec3 dir, origin;
    if (use_orthographic) {
        dir = normalize(cam_f);
        origin = cam_pos + (cam_r * ndc.x + cam_u * ndc.y) * orthographic_width;
    } else {
        dir = normalize(cam_f + cam_r * ndc.x + cam_u * ndc.y);
        origin = cam_pos;
    }

    vec3 box = volume_size * (scaling > 0.0 ? scaling : 1.0);
    vec3 o = origin + box * 0.5;
    vec3 lo = vec3(0.5), hi = box - 0.5;
    float t_entry = -1e30, t_exit = 1e30;
    for (int a = 0; a < 3; ++a) {
        if (abs(dir[a]) < 1e-12) {
            // Parallel to this slab: inside it for the whole ray, or never.
            if (o[a] < lo[a] || o[a] > hi[a]) t_entry = 1e30;
            continue;
        }
        float ta = (lo[a] - o[a]) / dir[a], tb = (hi[a] - o[a]) / dir[a];
        t_entry = max(t_entry, min(ta, tb));
        t_exit = min(t_exit, max(ta, tb));
    }
    vec3 entry = o + dir * t_entry;
    if (!(t_entry <= t_exit) || any(lessThan(entry, lo - 0.01)) || any(greaterThan(entry, hi + 0.01))) {
        imageStore(raytrace_image, pixel, vec4(NOTHING));
        return;
    }

    // A perspective camera inside the box starts at itself.
    float start_t = use_orthographic ? t_entry : max(t_entry, 0.0);
    float span = t_exit - t_entry;
    vec3 start = o + dir * start_t;
    vec3 to_texcoord = vec3(upscale) / max(volume_size, vec3(1.0));

    float front = NOTHING;
    for (float t = 0.0;;) {
        vec3 m = start + dir * (t + 0.5);
        float v = textureLod(mip0_adv_sampler, m * to_texcoord, 0.0).r;
        t += 1.0;
        if (t >= span) break;
        if (v > 0.0) {
            front = t;
            break;
        }
    }

    vec3 exit_point = o + dir * t_exit;
    ivec3 last_texel = textureSize(mip0_adv_sampler, 0) - 1;
    float back = NOTHING;
    for (float t = 0.0;;) {
        vec3 m = exit_point - dir * (t + 0.5);
        ivec3 texel = clamp(ivec3(m * upscale * 0.5), ivec3(0), last_texel);
        float v = texelFetch(mip0_adv_sampler, texel, 0).r;
        t += 1.0;
        if (v > 0.0) {
            back = t;
            break;
        }
        if (t >= span) break;
    }

    imageStore(raytrace_image, pixel, vec4(front, back, front, back));
}
