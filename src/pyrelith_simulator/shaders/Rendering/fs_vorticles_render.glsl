#version 440 core
// A ring whose thickness grows with the angle and the spin, and red axis
// strips; alpha carries the distance from the camera in voxels.

in vec4 glyph_color;
in float glyph_distance;
in vec3 glyph_uvw;

layout(location = 0) out vec4 out_color;

void main() {
    vec2 c = glyph_uvw.xy * 0.5;
    float d = (0.5 - length(c)) * 2.0;
    float angle = atan(c.x, c.y);
    float r = -angle / 3.14;
    if (glyph_uvw.z <= 0.0 && (d < 0.01 || d > (0.1 - 0.1 * r) * glyph_color.a * 60.0)) discard;
    out_color = vec4(4.0 * glyph_color.rgb, glyph_distance);
    out_color.gb *= 1.0 - glyph_uvw.z;
}
