#pragma QVZ name qui
// The user interface: every primitive of the frame's draw list. The stages'
// code is the modules qui_vertex and qui_fragment, which the "gl" interface
// backend compiles too; this technique declares what they read and write,
// and samples the textures.
#pragma QVZ configuration general FOR_MAIN
// The spans of a frame without the rare kinds (hue rings, HSV gradients,
// dashed and anti-aliased lines), drawn one texture run at a time: their
// fragment code is left out, and the run's texture is bound to unit 0. A
// software rasteriser runs the code of every kind and every sampler for
// every fragment, so this program costs a fraction of the full one.
#pragma QVZ configuration general FOR_COMMON
#pragma QVZ buffer float[] b_floats
#pragma QVZ uniform mat4x4 u_proj
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler0
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler1
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler2
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler3
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler4
#pragma QVZ uniform sampler2D(rgba_unorm8) u_sampler5
#pragma QVZ initial u_sampler0 0
#pragma QVZ initial u_sampler1 1
#pragma QVZ initial u_sampler2 2
#pragma QVZ initial u_sampler3 3
#pragma QVZ initial u_sampler4 4
#pragma QVZ initial u_sampler5 5

#pragma QVZ shader vertex
#pragma QVZ output uint(flat) vs_prim_kind
#pragma QVZ output vec2 vs_position
#pragma QVZ output vec2 vs_uv
#pragma QVZ output vec4 vs_color
#pragma QVZ output vec2(flat) vs_position_origin
#pragma QVZ output vec2(flat) vs_size
#pragma QVZ output vec4(flat) vs_radii
#pragma QVZ output float(flat) vs_thickness
#pragma QVZ output uint(flat) vs_clip_mode
#pragma QVZ output vec4(flat) vs_clip_rect
#pragma QVZ output vec4(flat) vs_clip_radii
#pragma QVZ output int(flat) vs_sample_index
#pragma QVZ import qui_vertex

void main() { qui_vertex(); }

#pragma QVZ shader fragment
#pragma QVZ input uint(flat) vs_prim_kind
#pragma QVZ input vec2 vs_position
#pragma QVZ input vec2 vs_uv
#pragma QVZ input vec4 vs_color
#pragma QVZ input vec2(flat) vs_position_origin
#pragma QVZ input vec2(flat) vs_size
#pragma QVZ input vec4(flat) vs_radii
#pragma QVZ input float(flat) vs_thickness
#pragma QVZ input uint(flat) vs_clip_mode
#pragma QVZ input vec4(flat) vs_clip_rect
#pragma QVZ input vec4(flat) vs_clip_radii
#pragma QVZ input int(flat) vs_sample_index
#pragma QVZ output vec4 fs_color
#pragma QVZ import qui_fragment

// Texture ids 0 (white) and 1 (the error colour) need no texture; ids 2 to 7
// are the frame's textures bound to the six samplers; any other id is white.
// A common span's draw binds the one texture of its run to unit 0.
vec4 sample_texture(int index, vec2 uv) {
#ifdef FOR_COMMON
    if (index >= 2) return textureLod(u_sampler0, uv, 0.0);
    return index == 1 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(1.0);
#else
    switch (index) {
        case 1: return vec4(1.0, 0.0, 0.0, 1.0);
        case 2: return textureLod(u_sampler0, uv, 0.0);
        case 3: return textureLod(u_sampler1, uv, 0.0);
        case 4: return textureLod(u_sampler2, uv, 0.0);
        case 5: return textureLod(u_sampler3, uv, 0.0);
        case 6: return textureLod(u_sampler4, uv, 0.0);
        case 7: return textureLod(u_sampler5, uv, 0.0);
        default: return vec4(1.0);
    }
#endif
}

void main() { fs_color = qui_fragment() * sample_texture(vs_sample_index, vs_uv); }
