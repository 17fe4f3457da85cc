// The vertex stage of every interface primitive: the code is qui_vertex()
// (the module qui_vertex, compiled after this text).

uniform mat4 u_proj;

flat out uint vs_prim_kind;
out vec2 vs_position;
out vec2 vs_uv;
out vec4 vs_color;
flat out vec2 vs_position_origin;
flat out vec2 vs_size;
flat out vec4 vs_radii;
flat out float vs_thickness;
flat out uint vs_clip_mode;  // 0 none, 1 rectangle, 2 rounded rectangle
flat out vec4 vs_clip_rect;
flat out vec4 vs_clip_radii;
flat out int vs_sample_index;

void qui_vertex();

void main() { qui_vertex(); }
