/*
 * Records what a renderer uploads, so that tests can inspect it. make_backend() copies the null
 * backend and swaps in capture_create(), which appends size, channels, pixels and label to one
 * shared list and then lets the null backend create the texture. Nothing here empties that list; a
 * test that counts entries must clear it through captured().
 */
#include "asset_services.hpp"

namespace qui_test {
namespace {

std::vector<Captured_Texture> g_captured;

qui_renderer::Texture* capture_create(void* ctx, const qui_renderer::Image& image, qui_renderer::Texture_Filter filter,
                                      qui_renderer::Texture_Wrap wrap, std::string_view label) {
    g_captured.push_back({image.width, image.height, image.channels,
                          std::vector<uint8_t>(image.data.begin(), image.data.end()), std::string(label)});
    return qui_renderer::BACKEND_NULL.texture_create(ctx, image, filter, wrap, label);
}

qui_renderer::Backend make_backend() {
    qui_renderer::Backend b = qui_renderer::BACKEND_NULL;
    b.name = "capture";
    b.texture_create = capture_create;
    return b;
}

}  // namespace

const qui_renderer::Backend& capturing_backend() {
    static const qui_renderer::Backend b = make_backend();
    return b;
}

std::vector<Captured_Texture>& captured() { return g_captured; }

}  // namespace qui_test
