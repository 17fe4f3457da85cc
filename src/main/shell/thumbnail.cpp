/*
 * Picks the frame at which the project's thumbnail is taken and does the capture.
 * handle_automatic_thumbnail_creation asks automatic_thumbnail_due, which finds the Simulation and
 * Render nodes, works out the trigger frame and compares it with the simulation's present frame.
 * On an arrival the viewport is composited without gizmos, scaled down on the GPU, read back,
 * flipped and stored in the project. The flag automatic_thumbnail_taken, kept in the session,
 * carries the state between calls.
 */
#include "main/shell/thumbnail.hpp"

#include "graph/context.hpp"
#include "main/export/pack.hpp"
#include "main/project/project.hpp"
#include "main/shell/app.hpp"
#include "main/shell/viewport.hpp"
#include "nodes/node_render.hpp"
#include "nodes/node_simulation.hpp"
#include "pyrelith_simulator/gpu/context.hpp"
#include "qam/image.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pyrelith {

namespace {

constexpr int64_t frame_without_render_node = 120;
constexpr int32_t max_thumbnail_width = 400;

}  // namespace

int64_t automatic_thumbnail_trigger_frame(const nodes::Node_Render* r) {
    if (!r) return frame_without_render_node;
    // First frame 10, 100 frames and stride 2 give round(10 + 100 * 2 * 0.5) = 110.
    return round_count(r->first_frame.value + r->unbounded_num_frames.value * r->stride_frames.value * 0.5);
}

std::array<int32_t, 2> automatic_thumbnail_size(std::array<int64_t, 2> output) {
    if (output[0] <= 0 || output[1] <= 0) return {0, 0};
    const auto w = static_cast<int32_t>(std::min<int64_t>(output[0], max_thumbnail_width));
    // 1920x1080 gives 400x225; narrower outputs keep their width. The height is cut, not rounded,
    // so 1000x2 gives 400x0, which the caller has to reject.
    return {w, static_cast<int32_t>(double(w) * (double(output[1]) / double(output[0])))};
}

const nodes::Node_Simulation* thumbnail_simulation_node(const graph::Graph_Context& graph,
                                                        std::optional<uint64_t> active_id) {
    const nodes::Node_Simulation* only = nullptr;
    int64_t count = 0;
    for (const graph::Node* n : graph.nodes) {
        const auto* s = graph::node_cast<nodes::Node_Simulation>(n);
        if (!s) continue;
        // An active Simulation node wins at once, however many others there are; an active node of
        // another kind matches nothing here and leaves the choice to the count.
        if (active_id && s->id == *active_id) return s;
        ++count;
        only = s;
    }
    return count == 1 ? only : nullptr;
}

const nodes::Node_Render* thumbnail_render_node(const Project& project) {
    const nodes::Node_Render* last = nullptr;
    for (const graph::Node* n : project.graph->nodes) {
        const auto* r = graph::node_cast<nodes::Node_Render>(n);
        if (!r) continue;
        // The current node is taken even when disabled or off; that test only narrows the
        // fallback, where later nodes overwrite earlier ones.
        if (r->id == project.current_render_node_id) return r;
        if (!r->disabled && r->on) last = r;
    }
    return last;
}

bool automatic_thumbnail_due(App& app) {
    if (app.export_session.state.running || !app.session.project || !app.session.project->graph || !app.gpu.simulator) return false;
    const Project& project = *app.session.project;
    // Only the flipbook flag blocks a capture; a thumbnail taken here is stored with
    // thumbnail_ready alone, so a later arrival may replace it.
    if (project.thumbnail && (project.thumbnail->flags & thumbnail_flipbook)) return false;
    std::optional<uint64_t> active;
    if (project.graph->active_node_id != 0) active = project.graph->active_node_id;
    const nodes::Node_Simulation* sim = thumbnail_simulation_node(*project.graph, active);
    if (!sim) return false;
    const int64_t trigger = automatic_thumbnail_trigger_frame(thumbnail_render_node(project));
    const int64_t current = round_count(app.gpu.simulator->sim_ctx.simulation_time * sim->timestep);
    if (current != trigger) {
        // Being on any other frame re-arms the capture, so rewinding and reaching the trigger
        // again takes a new thumbnail.
        app.session.automatic_thumbnail_taken = false;
        return false;
    }
    if (app.session.automatic_thumbnail_taken) return false;
    app.session.automatic_thumbnail_taken = true;
    return true;
}

void handle_automatic_thumbnail_creation(App& app) {
    if (!automatic_thumbnail_due(app) || !app.gpu.viewport_render_state) return;
    const std::array<int64_t, 2> output{app.gpu.simulator->sim_ctx.output_size[0], app.gpu.simulator->sim_ctx.output_size[1]};
    const auto [w, h] = automatic_thumbnail_size(output);
    if (w <= 0 || h <= 0) return;
    Viewport_Render_State& viewport = *app.gpu.viewport_render_state;
    const GLuint source_texture = viewport.viewport_texture;
    const auto& final_image =
        app.gpu.simulator->textures[static_cast<size_t>(pyrelith_simulator::Texture_Name::Render_Final)];
    if (!source_texture || !final_image.current_handle) return;
    // The scene as rendered, without the gizmos the viewport draws over it:
    // composited again without them for the copy, then as the viewport shows it.
    render_viewport_textures(viewport, static_cast<uint32_t>(final_image.current_handle),
                             {int32_t(output[0]), int32_t(output[1])}, false);

    GLuint texture = 0;
    GLuint framebuffers[2] = {};
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, GL_RGBA8, w, h);
    glCreateFramebuffers(2, framebuffers);
    glNamedFramebufferTexture(framebuffers[0], GL_COLOR_ATTACHMENT0, source_texture, 0);
    glNamedFramebufferTexture(framebuffers[1], GL_COLOR_ATTACHMENT0, texture, 0);
    // The blit does the scaling, with linear filtering, so that only the small image has to be
    // read back from the GPU.
    glBlitNamedFramebuffer(framebuffers[0], framebuffers[1], 0, 0, GLint(output[0]), GLint(output[1]), 0, 0, w, h,
                           GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // Four bytes per RGBA8 pixel without padding: at 400x225 a row is 1600 bytes and the buffer
    // 360000.
    const size_t row = size_t(w) * 4;
    std::vector<uint8_t> pixels(row * size_t(h));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
    glDeleteFramebuffers(2, framebuffers);
    glDeleteTextures(1, &texture);
    render_viewport_textures(app);
    // GL rows run bottom to top; images top to bottom.
    for (int32_t k = 0; k < h / 2; ++k)
        std::swap_ranges(pixels.begin() + ptrdiff_t(size_t(k) * row), pixels.begin() + ptrdiff_t(size_t(k + 1) * row),
                         pixels.begin() + ptrdiff_t(size_t(h - 1 - k) * row));

    std::shared_ptr<qam::Image> image = qam::image_new("");
    if (!image || !qam::image_add_layer(*image, "main", qam::Image_Format::RGBA_UNORM8, uint32_t(w), uint32_t(h), pixels,
                                        qam::Layer_Data_Mode::Copy))
        return;
    // The project's thumbnail is touched only once the image is complete, so a failed layer leaves
    // the previous one in place.
    Project_Thumbnail t;
    t.flags = thumbnail_ready;
    t.image = std::move(image);
    app.session.project->thumbnail = std::move(t);
}

}  // namespace pyrelith
