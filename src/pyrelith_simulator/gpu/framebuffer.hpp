#pragma once
// Framebuffer objects of the simulator's raster passes.

#include <cstdint>
#include <memory>
#include <span>

namespace pyrelith_simulator {

struct Framebuffer {
    uint32_t handle = 0;  // the OpenGL framebuffer name
};

// A framebuffer drawing to the given colour attachments, with no attachments
// yet; framebuffer 0 is bound again afterwards. Stops the process when the
// driver gives no framebuffer name.
uint32_t make_framebuffer(std::span<const uint32_t> draw_buffers);

// A GL_DEPTH_COMPONENT renderbuffer of the given size attached as the depth
// attachment of `framebuffer`; returns the renderbuffer name.
uint32_t attach_depth_renderbuffer(uint32_t framebuffer, int32_t width, int32_t height);

std::unique_ptr<Framebuffer> make_voxelization_framebuffer();

}  // namespace pyrelith_simulator
