#pragma once
// A toolkit renderer backend whose textures are real GL textures, for tests
// that read back what a shader preview wrote. Every created texture stays in
// `gl_textures` (cleared by the test's set-up); `gl_destroys` counts deletes.

#include "qui/renderer/backend.hpp"

#include <epoxy/gl.h>

#include <memory>
#include <vector>

namespace main_test {

struct Gl_Texture {
    GLuint name = 0;
};
inline std::vector<std::unique_ptr<Gl_Texture>> gl_textures;
inline int gl_destroys = 0;

inline const qui_renderer::Backend& gl_texture_backend() {
    static qui_renderer::Backend b = [] {
        qui_renderer::Backend r = qui_renderer::BACKEND_NULL;
        r.texture_create = [](void*, const qui_renderer::Image& image, qui_renderer::Texture_Filter,
                              qui_renderer::Texture_Wrap, std::string_view) {
            auto t = std::make_unique<Gl_Texture>();
            glCreateTextures(GL_TEXTURE_2D, 1, &t->name);
            glTextureStorage2D(t->name, 1, GL_RGBA8, image.width, image.height);
            gl_textures.push_back(std::move(t));
            return reinterpret_cast<qui_renderer::Texture*>(gl_textures.back().get());
        };
        r.texture_destroy = [](void*, qui_renderer::Texture* t) {
            auto* g = reinterpret_cast<Gl_Texture*>(t);
            glDeleteTextures(1, &g->name);
            g->name = 0;
            ++gl_destroys;
        };
        r.texture_handle = [](void*, qui_renderer::Texture* t) { return uint64_t(reinterpret_cast<Gl_Texture*>(t)->name); };
        return r;
    }();
    return b;
}

}  // namespace main_test
