// The fragment stage of every interface primitive: the coverage is
// qui_fragment() (the module qui_fragment, compiled after this text), times
// the primitive's texture colour.

// The one texture of this draw: the backend splits the frame where the
// textured primitives change texture and binds each run's texture here, so
// no fragment chooses among samplers.
uniform sampler2D u_texture;

flat in uint vs_prim_kind;
in vec2 vs_position;
in vec2 vs_uv;
in vec4 vs_color;
flat in vec2 vs_position_origin;
flat in vec2 vs_size;
flat in vec4 vs_radii;
flat in float vs_thickness;
flat in uint vs_clip_mode;  // 0 none, 1 rectangle, 2 rounded rectangle
flat in vec4 vs_clip_rect;
flat in vec4 vs_clip_radii;
flat in int vs_sample_index;

layout(location = 0) out vec4 fs_color;

// Texture ids 0 (white) and 1 (the error colour) need no texture; any other
// id is the one bound for this draw.
vec4 sample_texture(int index, vec2 uv) {
    if (index >= 2) return textureLod(u_texture, uv, 0.0);
    return index == 1 ? vec4(1.0, 0.0, 0.0, 1.0) : vec4(1.0);
}

vec4 qui_fragment();

void main() { fs_color = qui_fragment() * sample_texture(vs_sample_index, vs_uv); }
