/*
 * Packs thumbnail frames into one shared texture with GPU blits and draws textured rectangles out
 * of it. After atlas_init has made the texture and two framebuffers, each
 * draw_single_frame_atlased claims a rectangle from a binary tree, copies one sheet cell into it
 * and draws that part. The root node sits inside the Atlas while its descendants come from the
 * caller's memory resource, so draws, atlas_reset and atlas_destroy must be given the same
 * resource.
 */
#include "main/editor/home/atlas.hpp"

#include "main/editor/home/thumbnail.hpp"
#include "qui/context.hpp"
#include "qui/draw.hpp"
#include "qui/renderer/backend.hpp"

#include <epoxy/gl.h>

#include <algorithm>

namespace qui_thumbnail {

namespace {

Atlas_Node* new_node(std::pmr::memory_resource& alloc, int32_t x, int32_t y, int32_t w, int32_t h) {
    void* p = alloc.allocate(sizeof(Atlas_Node), alignof(Atlas_Node));
    return new (p) Atlas_Node{nullptr, nullptr, x, y, w, h};
}

void free_node(Atlas_Node* node, std::pmr::memory_resource& alloc) {
    node->~Atlas_Node();
    alloc.deallocate(node, sizeof(Atlas_Node), alignof(Atlas_Node));
}

}  // namespace

bool atlas_init(Atlas& atlas, qui::Context& ui) {
    atlas = {};
    atlas.ui = &ui;
    qui_renderer::Renderer& r = ui.renderer;
    // A false return leaves atlas.texture null, which later turns draw_single_frame_atlased into a
    // no-op.
    if (!r.backend || !r.ctx) return false;
    const qui_renderer::Image image{atlas_side, atlas_side, qui_renderer::Channel_Kind::RGBA, {}};
    atlas.texture = r.backend->texture_create(r.ctx, image, qui_renderer::Texture_Filter::LINEAR,
                                              qui_renderer::Texture_Wrap::CLAMP, "Thumbnail atlas");
    if (!atlas.texture) return false;
    const auto name = GLuint(r.backend->texture_handle(r.ctx, atlas.texture));
    // A backend without GL textures (the headless one) gets no atlas:
    // nothing is blitted, the cards are still laid out.
    if (name == 0) {
        r.backend->texture_destroy(r.ctx, atlas.texture);
        atlas.texture = nullptr;
        return false;
    }
    glCreateFramebuffers(2, atlas.framebuffers.data());
    glNamedFramebufferTexture(atlas.framebuffers[0], GL_COLOR_ATTACHMENT0, name, 0);
    atlas.size = {atlas_side, atlas_side};
    atlas.root = {nullptr, nullptr, 0, 0, atlas_side, atlas_side};
    return true;
}

Atlas_Node* atlas_node_allocate(Atlas_Node* node, int32_t w, int32_t h, std::pmr::memory_resource& alloc) {
    // A node with children is taken, so the search goes on in its leftover space: the left subtree
    // by recursion, the right one by this loop.
    while (node->left || node->right) {
        if (node->left)
            if (Atlas_Node* found = atlas_node_allocate(node->left, w, h, alloc)) return found;
        if (!node->right) return nullptr;
        node = node->right;
    }
    if (w > node->w || h > node->h) return nullptr;
    const int32_t dw = node->w - w;
    const int32_t dh = node->h - h;
    // The cut leaves the larger leftover in one piece. A 320 x 180 request in the empty 4096 x
    // 4096 root has dw 3776 and dh 3916, so left becomes 3776 x 180 beside it and right 4096 x
    // 3916 below. An exact fit still gets two children, with no area, which mark the node as
    // taken.
    if (dw > dh) {
        node->left = new_node(alloc, node->x, node->y + h, w, dh);
        node->right = new_node(alloc, node->x + w, node->y, dw, node->h);
    } else {
        node->left = new_node(alloc, node->x + w, node->y, dw, h);
        node->right = new_node(alloc, node->x, node->y + h, node->w, dh);
    }
    // Shrunk only now, because the children's rectangles are computed from the old size.
    node->w = w;
    node->h = h;
    return node;
}

void node_destroy(Atlas_Node* node, std::pmr::memory_resource& alloc) {
    if (!node) return;
    if (node->left) {
        node_destroy(node->left, alloc);
        free_node(node->left, alloc);
        node->left = nullptr;
    }
    if (node->right) {
        node_destroy(node->right, alloc);
        free_node(node->right, alloc);
        node->right = nullptr;
    }
}

void atlas_reset(Atlas& atlas, std::pmr::memory_resource& alloc) {
    node_destroy(&atlas.root, alloc);
    atlas.root = {nullptr, nullptr, 0, 0, atlas.size[0], atlas.size[1]};
}

std::array<int32_t, 2> frame_cell(const Thumbnail& t, int32_t frame) {
    // Unused cells at the end of a sheet are left out and the frame number wraps both ways. With 4
    // columns, 3 rows and 10 frames, frame 11 becomes 1 in cell {1, 0}, and frame -1 becomes 9 in
    // cell {1, 2}.
    const int64_t n = std::min(t.columns * t.rows, t.frame_count);
    if (n < 2 || t.columns < 1) return {0, 0};
    int64_t f = frame % n;
    if (f < 0) f += n;
    return {int32_t(f % t.columns), int32_t(f / t.columns)};
}

void draw_single_frame_atlased(Atlas& atlas, qui::Rect target, const Thumbnail& t, int32_t frame,
                               std::pmr::memory_resource& alloc, double alpha) {
    if (!atlas.ui || !atlas.texture || !t.texture || !(t.flags & READY) || t.columns < 1 || t.rows < 1) return;
    const int64_t fw = t.width / t.columns;
    const int64_t fh = t.height / t.rows;
    if (fw < 1 || fh < 1 || fw > atlas.size[0] || fh > atlas.size[1]) return;
    Atlas_Node* node = atlas_node_allocate(&atlas.root, int32_t(fw), int32_t(fh), alloc);
    if (!node) return;
    const auto [column, row] = frame_cell(t, frame);
    qui_renderer::Renderer& r = atlas.ui->renderer;
    glNamedFramebufferTexture(atlas.framebuffers[1], GL_COLOR_ATTACHMENT0,
                              GLuint(r.backend->texture_handle(r.ctx, t.texture)), 0);
    // The claimed node is exactly fw x fh, so this copies texel for texel and GL_NEAREST loses
    // nothing.
    glBlitNamedFramebuffer(atlas.framebuffers[1], atlas.framebuffers[0], GLint(column * fw), GLint(row * fh),
                           GLint((column + 1) * fw), GLint((row + 1) * fh), node->x, node->y, node->x + node->w,
                           node->y + node->h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    qui_renderer::Texture_Id id{};
    if (!r.backend->texture_reference(r.ctx, atlas.texture, &id)) return;
    // Doubles, since integer division would turn the texture coordinates into 0 or 1.
    const double sw = atlas.size[0], sh = atlas.size[1];
    const auto a = uint8_t(std::clamp(alpha, 0.0, 1.0) * 255.0);
    qui::draw_rect_textured(*atlas.ui, target, id, {255, 255, 255, a}, {node->x / sw, node->y / sh},
                            {(node->x + node->w) / sw, (node->y + node->h) / sh});
}

void atlas_destroy(Atlas& atlas, std::pmr::memory_resource& alloc) {
    // The nodes must go first: the final assignment overwrites the root and with it the last links
    // to them.
    atlas_reset(atlas, alloc);
    if (atlas.ui && atlas.texture) {
        qui_renderer::Renderer& r = atlas.ui->renderer;
        if (r.backend) r.backend->texture_destroy(r.ctx, atlas.texture);
    }
    if (atlas.framebuffers[0] || atlas.framebuffers[1]) glDeleteFramebuffers(2, atlas.framebuffers.data());
    atlas = {};
}

}  // namespace qui_thumbnail
