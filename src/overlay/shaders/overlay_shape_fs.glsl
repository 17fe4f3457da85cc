#version 440 core
#include "overlay_fragment.glinc"
#include "overlay_rays.glinc"
// Shape outlines: the silhouette traced on the proxy cube, hidden line parts
// dashed. Everything shows in one colour.
uniform mat4 M_inv;
uniform vec3 scale, manip_pos, cam_pos, cam_f;
uniform float box_bevel;
uniform vec2 torus_radius;
uniform int shape_mode, use_ortho;
in vec4 v_colour;
in vec2 v_st;
in vec3 v_world;
in vec3 v_model;
flat in vec3 v_centre;
flat in int v_kind;
flat in int v_class;
flat in int v_circle;

const vec4 COL_SHAPE = vec4(89.0 / 255.0, 1.0, 200.0 / 255.0, 1.0);

float sd_round_box(vec3 p, vec3 b, float r) {
    vec3 q = abs(p) - b;
    return length(max(q, 0.0)) + min(max(q.x, max(q.y, q.z)), 0.0) - r;
}
float sd_capsule(vec3 p, float h, float r) {
    p.z -= clamp(p.z, -h, h);
    return length(p) - r;
}
float sd_cylinder(vec3 p, float r, float h) {
    vec2 d = abs(vec2(length(p.xy), p.z)) - vec2(r, h);
    return min(max(d.x, d.y), 0.0) + length(max(d, 0.0));
}
// Capped cone along z: radius ra at z = -h, rb at z = +h.
float sd_capped_cone(vec3 p, float h, float ra, float rb) {
    vec2 q = vec2(length(p.xy), p.z);
    vec2 k1 = vec2(rb, h), k2 = vec2(rb - ra, 2.0 * h);
    vec2 ca = vec2(q.x - min(q.x, q.y < 0.0 ? ra : rb), abs(q.y) - h);
    vec2 cb = q - k1 + k2 * clamp(dot(k1 - q, k2) / dot(k2, k2), 0.0, 1.0);
    float s = (cb.x < 0.0 && ca.y < 0.0) ? -1.0 : 1.0;
    return s * sqrt(min(dot(ca, ca), dot(cb, cb)));
}
// Rounded cone along z: radius r1 at the base (z = 0), r2 at height h.
float sd_round_cone(vec3 p, float r1, float r2, float h) {
    vec2 q = vec2(length(p.xy), p.z);
    float b = (r1 - r2) / h, a = sqrt(max(1.0 - b * b, 0.0));
    float k = dot(q, vec2(-b, a));
    if (k < 0.0) return length(q) - r1;
    if (k > a * h) return length(q - vec2(0.0, h)) - r2;
    return dot(q, vec2(a, b)) - r1;
}

float sdf(vec3 p) {
    vec3 s = scale;
    if (shape_mode == 2) return sd_round_box(p, s - 0.5 * box_bevel * 1.4142135623731, box_bevel);
    if (shape_mode == 3) return sd_capsule(p, s.z, s.x);
    if (shape_mode == 6) return sd_cylinder(p, s.x - box_bevel, s.z - box_bevel) - box_bevel;
    if (shape_mode == 8) return sd_capped_cone(p, s.z, s.x, box_bevel);
    return sd_round_cone(p, s.x, box_bevel, s.z);
}

// Sphere tracing: 64 steps, a hit below 0.004, a miss beyond the origin's
// distance plus the shape's size.
float trace(vec3 ro, vec3 rd) {
    float t = 0.0;
    float far = length(ro) + scale.x + scale.y + scale.z;
    for (int i = 0; i < 64; ++i) {
        float d = sdf(ro + rd * t);
        if (d < 0.004) return t;
        t += d;
        if (t > far * 2.0) break;
    }
    return -1.0;
}

float ray_sphere(vec3 ro, vec3 rd, float r) {
    float b = dot(ro, rd), c = dot(ro, ro) - r * r, h = b * b - c;
    if (h < 0.0) return -1.0;
    float t = -b - sqrt(h);
    if (t > 0.0) return t;
    t = -b + sqrt(h);
    return t > 0.0 ? t : -1.0;
}
float ray_box(vec3 ro, vec3 rd, vec3 b) {
    vec3 m = 1.0 / rd, n = m * ro, k = abs(m) * b;
    vec3 t1 = -n - k, t2 = -n + k;
    float tn = max(max(t1.x, t1.y), t1.z), tf = min(min(t2.x, t2.y), t2.z);
    if (tn > tf || tf < 0.0) return -1.0;
    return tn > 0.0 ? tn : tf;
}

// The hit distance in the shape's frame (-1 for a miss); `second` is the
// tube's inner cylinder.
float hit(vec3 ro, vec3 rd, bool second) {
    vec3 s = scale;
    if (shape_mode == 0) return ray_sphere(ro, rd, s.x);
    if (shape_mode == 1) return ray_box(ro, rd, s);
    if (shape_mode == 4) {
        float t = ray_torus(ro, rd, torus_radius.x, torus_radius.y);
        return t > 0.0 ? t : -1.0;
    }
    if (shape_mode == 5 || shape_mode == 7)
        return ray_capped_cylinder(ro, rd, vec3(0.0, 0.0, -s.z), vec3(0.0, 0.0, s.z), second ? s.x - box_bevel : s.x);
    if (shape_mode == 10) {
        float t = ray_sphere(ro / s, normalize(rd / s), 1.0);
        return t > 0.0 ? length((normalize(rd / s) * t) * s) : -1.0;
    }
    if (shape_mode == 11) {
        float t = ray_sphere(ro, rd, s.x);
        return t > 0.0 && (ro + rd * t).z >= 0.0 ? t : -1.0;
    }
    return trace(ro, rd);
}

float angle_u(vec3 m) { return atan(m.y, m.x) + atan(m.z, m.x) + atan(m.z, m.y); }
float dash(float u, float g) { return even(u / PI * 180.0 / g) ? 0.0 : 0.5; }

// The camera ray through world point p in the shape's frame.
void frame_ray(vec3 p, out vec3 lo, out vec3 ld, out float line_distance) {
    vec3 ro, rd;
    camera_ray(p, cam_pos, cam_f, use_ortho != 0, ro, rd);
    line_distance = length(p - ro);
    lo = (M_inv * vec4(ro, 1.0)).xyz;
    ld = normalize(mat3(M_inv) * rd);
}

float hit_at(vec3 p, bool second, out float line_distance) {
    vec3 lo, ld;
    frame_ray(p, lo, ld, line_distance);
    return hit(lo, ld, second);
}

// The rounded box seen along the camera ray through p, or from behind
// (`far`): whether it is hit, and the octant of the hit point.
bool box_octant(vec3 p, bool far, out vec3 octant, out vec3 point) {
    vec3 lo, ld;
    float ld_unused;
    frame_ray(p, lo, ld, ld_unused);
    if (far) {
        lo += ld * 2.0 * length(lo);
        ld = -ld;
    }
    float t = trace(lo, ld);
    point = lo + ld * t;
    octant = step(vec3(0.0), point);
    return t >= 0.0;
}

// Rounded box: its silhouette, and the edges hidden behind it (where the
// octant of the far side's hit changes within the pixel) dashed.
void rounded_box_proxy() {
    vec3 octant, point, o2, p2;
    bool centre = box_octant(v_world, false, octant, point);
    for (int k = 0; k < 4; ++k) {
        bool h = box_octant(sub_pixel_point(v_world, k), false, o2, p2);
        if (h != centre || (h && o2 != octant)) {
            emit(COL_SHAPE);
            return;
        }
    }
    if (!box_octant(v_world, true, octant, point)) discard;
    for (int k = 0; k < 4; ++k) {
        bool h = box_octant(sub_pixel_point(v_world, k), true, o2, p2);
        if (h && o2 != octant) {
            vec4 c = COL_SHAPE;
            c.a *= dash(angle_u(point), sqrt(length(manip_pos - cam_pos) / ((scale.x + scale.y + scale.z) / 3.0)));
            emit(c);
            return;
        }
    }
    discard;
}


void main() {
    vec4 c = COL_SHAPE;
    vec3 s = scale;
    float mean = (s.x + s.y + s.z) / 3.0;
    float camera_distance = length(manip_pos - cam_pos);
    if (shape_mode < 0 || shape_mode > 12) discard;
    if (v_kind != 2) {
        if (shape_mode == 1) discard;
        if (shape_mode == 2) {
            rounded_box_proxy();
            return;
        }
        bool second = v_kind == 1;
        float ld;
        bool centre = hit_at(v_world, second, ld) > 0.0;
        bool edge = false;
        for (int k = 0; k < 4; ++k) {
            vec3 p = sub_pixel_point(v_world, k);
            if ((hit_at(p, second, ld) > 0.0) != centre) edge = true;
        }
        if (!edge) discard;
        emit(c);
        return;
    }
    float line_distance;
    float t = hit_at(v_world, false, line_distance);
    bool hidden = t < 0.0 || line_distance - t > 0.5;
    vec3 m = v_model;
    int mode = shape_mode;
    if (mode == 1) {
        if (hidden) {
            float d = dot(1.0 + m, s);
            c.a *= even(4.0 * d) ? 0.5 : 0.0;
        }
    } else if (mode == 0 || mode == 11) {
        if (hidden && v_class == 0) c.a *= dash(angle_u(m), sqrt(camera_distance / s.x));
    } else if (mode == 3) {
        if (hidden) {
            float shift = v_class == 0 ? s.z / s.x : 1.0;
            vec3 q = vec3(m.xy, m.z - sign(m.z) * min(abs(m.z), shift));
            c.a *= dash(angle_u(q), sqrt(camera_distance / mean));
        }
    } else if (mode == 4) {
        if (v_circle == 0) {
            vec2 n = normalize(m.xy);
            c.a *= dash(atan(n.y, n.x), sqrt(camera_distance / mean));
        } else if (hidden) {
            vec3 q = m - v_centre;
            c.a *= dash(angle_u(q) * 0.5, sqrt(camera_distance / s.x));
        }
    } else if (mode == 5 || mode == 7 || mode == 8) {
        if (hidden && v_class == 0) c.a *= dash(atan(m.y, m.x), sqrt(camera_distance / mean));
    } else if (mode == 10) {
        c.a *= dash(angle_u(m), sqrt(camera_distance / mean));
    }
    c.a *= 1.0 - abs(v_st.y);
    emit(c);
}
