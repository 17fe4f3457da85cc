#version 450 core
// What the "gl" backend declares for both stages of the interface program.
// Each stage is compiled from this text, the stage's own (ui_vs.glsl or
// ui_fs.glsl: its inputs, outputs and main), then the modules the "qri"
// backend's technique imports too (qui_shapes and the stage's qui_vertex or
// qui_fragment, under src/qri/programs/modules/).

// The frame's primitive buffer: records of 32-bit words read as floats; u32
// fields (colours, texture ids, rounding and clip words) are their bits.
layout(std430, binding = 0) readonly buffer Buffer_float {
    float buffer_float[];
};
#define b_floats(index) buffer_float[(index)]
