#version 440 core
// The bloom's small levels, from "first_level" up to "level_count", in one
// work group: each level's 2x2 average of the level below, then the 7-tap
// blur along x into shared memory and along y back into the level. Every one
// of these levels would otherwise cost three dispatches of one or a few work
// groups, and on the software rasteriser each dispatch has a fixed cost that
// far exceeds the work of a small level; in one work group the steps follow
// each other behind barriers instead. The sums are the ones the per-level
// programs form (cs_bloom_select_color.glsl above level 0 and
// bloom_blur.glinc), in the same order. A level here holds at most 32 x 32
// texels (do_bloom picks the first level so), which the shared memory holds;
// the program then needs no more image units than the bloom has levels.
//   image units 0-5: each level's first texture
layout(local_size_x = 16, local_size_y = 16, local_size_z = 1) in;

#include "shaders/Common/color_spaces.glinc"

layout(binding = 0, rgba32f) coherent uniform image2D level_images[6];

const int MAX_TEXELS = 32 * 32;
shared vec4 blurred_rows[MAX_TEXELS];

uniform int first_level;
uniform int level_count;

const float BLOOM_WEIGHTS[7] = float[7](0.0205, 0.0855, 0.232, 0.324, 0.232, 0.0855, 0.0205);

void step_done() {
    memoryBarrierImage();
    barrier();
}

void main() {
    ivec2 lane = ivec2(gl_LocalInvocationID.xy);
    ivec2 stride = ivec2(gl_WorkGroupSize.xy);
    for (int level = max(first_level, 1); level < min(level_count, 6); ++level) {
        ivec2 size = imageSize(level_images[level]);
        ivec2 smax = imageSize(level_images[level - 1]) - 1;
        for (int y = lane.y; y < size.y; y += stride.y) {
            for (int x = lane.x; x < size.x; x += stride.x) {
                ivec2 src = 2 * ivec2(x, y);
                vec4 c00 = imageLoad(level_images[level - 1], min(src, smax));
                vec4 c10 = imageLoad(level_images[level - 1], min(src + ivec2(1, 0), smax));
                vec4 c01 = imageLoad(level_images[level - 1], min(src + ivec2(0, 1), smax));
                vec4 c11 = imageLoad(level_images[level - 1], min(src + ivec2(1, 1), smax));
                imageStore(level_images[level], ivec2(x, y), sanitize_color((c00 + c10 + c01 + c11) * 0.25));
            }
        }
        step_done();
        ivec2 last = size - 1;
        for (int y = lane.y; y < size.y; y += stride.y) {
            for (int x = lane.x; x < size.x; x += stride.x) {
                vec4 sum = vec4(0.0);
                float total = 0.0;
                for (int i = -3; i <= 3; ++i) {
                    float w = BLOOM_WEIGHTS[i + 3];
                    sum += w * imageLoad(level_images[level], clamp(ivec2(x + i, y), ivec2(0), last));
                    total += w;
                }
                blurred_rows[y * size.x + x] = sum / total;
            }
        }
        step_done();
        for (int y = lane.y; y < size.y; y += stride.y) {
            for (int x = lane.x; x < size.x; x += stride.x) {
                vec4 sum = vec4(0.0);
                float total = 0.0;
                for (int i = -3; i <= 3; ++i) {
                    float w = BLOOM_WEIGHTS[i + 3];
                    ivec2 q = clamp(ivec2(x, y + i), ivec2(0), last);
                    sum += w * blurred_rows[q.y * size.x + q.x];
                    total += w;
                }
                imageStore(level_images[level], ivec2(x, y), sum / total);
            }
        }
        step_done();
    }
}
