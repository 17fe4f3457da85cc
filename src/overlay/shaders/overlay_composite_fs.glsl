#version 440 core
// The viewport image: the accumulated overlay over the simulation image in
// linear light; or, for the volume viewer, a slice of a 3D texture.
layout(binding = 0) uniform sampler2D image_sampler;
layout(binding = 1) uniform sampler2D overlay_sampler;
layout(binding = 2) uniform sampler3D volume_sampler;
layout(binding = 3) uniform usampler3D volume_sampler_uint;
uniform int render_viewport, render_overlay;
uniform vec2 pixel_ratio;
uniform float slice, scale, min_range, max_range;
uniform int slice_direction, as_uint, show_clipped, show_nan, show_inf, log_colors;
uniform ivec3 swizzles;
uniform vec3 clipped_color, nan_color, inf_color;
in vec2 v_uv;
out vec4 out_colour;

// One colour band per decade from 1e-7 to 1, each whitening towards the
// next decade.
vec3 log_colour(float v) {
    float l10 = log(abs(v)) / log(10.0);
    float f = floor(l10 + 7.0);
    float i = floor(255.0 * (l10 + 7.0 - f));
    if (f < 0.0) return vec3(0.0);
    if (f >= 8.0) return vec3(1.0);
    const vec3 bands[8] = vec3[8](vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(1, 1, 0), vec3(1, 0, 1),
                                  vec3(0, 1, 1), vec3(1, 0.5, 0), vec3(1, 1, 1));
    return mix(bands[int(f)], vec3(1.0), pow(i / 255.0, 2.2));
}

void main() {
    if (render_viewport != 0) {
        vec4 s = texture(image_sampler, v_uv);
        s.rgb = pow(max(s.rgb, vec3(0.0)), vec3(2.2));
        vec4 o = vec4(0.0);
        if (render_overlay != 0)
            o = texelFetch(overlay_sampler, ivec2(v_uv * vec2(textureSize(overlay_sampler, 0)) * pixel_ratio), 0);
        vec4 r = s * (1.0 - o.a) + o;
        out_colour = vec4(pow(max(r.rgb, vec3(0.0)), vec3(1.0 / 2.2)), 1.0);
        return;
    }
    vec3 uvw = vec3(v_uv, slice);
    if (slice_direction == 0) uvw = vec3(slice, v_uv.x, v_uv.y);
    else if (slice_direction == 1) uvw = vec3(v_uv.x, slice, v_uv.y);
    vec4 s = as_uint != 0 ? vec4(texture(volume_sampler_uint, uvw)) : texture(volume_sampler, uvw);
    if (show_nan != 0 && any(isnan(s))) {
        out_colour = vec4(nan_color, 1.0);
        return;
    }
    if (show_inf != 0 && any(isinf(s))) {
        out_colour = vec4(inf_color, 1.0);
        return;
    }
    vec3 rgb;
    if (log_colors == 0) {
        vec4 n = (s / scale - min_range) / (max_range - min_range);
        rgb = vec3(n[swizzles.x], n[swizzles.y], n[swizzles.z]);
    } else {
        rgb = log_colour(length(vec3(s[swizzles.x], s[swizzles.y], s[swizzles.z]) / scale));
    }
    if (show_clipped != 0 && (any(lessThan(rgb, vec3(0.0))) || any(greaterThan(rgb, vec3(1.0))))) rgb = clipped_color;
    out_colour = vec4(rgb, 1.0);
}
