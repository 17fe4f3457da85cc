#pragma once
// The UI renderer and its interchangeable backends. A backend is a constant
// table of ten procedures chosen by name: "gl" draws with OpenGL 4.5, "null"
// draws nothing; names beginning with "qri-" select the render-interface
// backend, which records the frame as render-interface commands and hands
// the whole name ("qri-gl", "qri-debug", "qri-null") to the interface.
//
// Textures are referred to as a backend-owned `Texture*`, alive until
// destroyed, or as a `Texture_Id`, valid for the current frame only: 0 plain
// white, 1 the error colour, 2 + i the i-th distinct texture referenced or
// linked in the frame.

#include "qui/renderer/draw_list.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qui_renderer {

enum class Channel_Kind : int32_t { NONE = 0, R = 1, RG = 2, RGBA = 3, RF16 = 4, RGF16 = 5, RGBAF16 = 6 };
enum class Texture_Filter : int64_t { LINEAR = 0, NEAREST = 1 };
enum class Texture_Wrap : int64_t { CLAMP = 0, REPEAT = 1 };

// CPU-side pixels: rows tightly packed, the first row at v = 0.
struct Image {
    int32_t width = 0, height = 0;
    Channel_Kind channels = Channel_Kind::NONE;
    std::span<const uint8_t> data;
};

// Opaque: each backend decides what a Texture* points at.
struct Texture;

// What the GL backend needs of the window system: the window's GL context
// and buffer swaps. The SDL layer supplies SDL_GL_CreateContext and friends;
// headless tests supply an already current context.
struct Gl_Window_Api {
    void* (*create_context)(void* window) = nullptr;  // made current; nullptr on failure
    void (*delete_context)(void* gl_context) = nullptr;
    void (*swap_window)(void* window) = nullptr;
    // The window's drawable size in pixels, which exceeds its size on a
    // high-density display; the frame is drawn over all of it. Optional.
    void (*drawable_size)(void* window, int* width, int* height) = nullptr;
    // GL entry points by name, for backends that resolve their own ("qri-gl").
    // Optional: SDL's loader when absent.
    void* (*get_proc_address)(const char* name) = nullptr;
};

struct Backend_Options {
    void* window = nullptr;
    void* qts_ctx = nullptr;
    void* qio_ctx = nullptr;
    void* qam_ctx = nullptr;
    std::string backend = "gl";
    void* user = nullptr;
    const Gl_Window_Api* gl_window = nullptr;
    // Capacities of the draw list the backend will be given; the renderer
    // set-up fills them, so GPU buffers hold everything a list can carry.
    size_t vertex_capacity = qui_renderer::vertex_capacity;
    size_t primitive_capacity = qui_renderer::primitive_capacity;
};

struct Backend {
    const char* name;
    bool (*init)(const Backend_Options& options, void** instance);
    void (*fini)(void* ctx);
    bool (*begin)(void* ctx, const float clear_color[4], const uint32_t dimensions[2]);
    bool (*end)(void* ctx, Draw_List& draw_list);
    Texture* (*texture_create)(void* ctx, const Image& image, Texture_Filter filter, Texture_Wrap wrap,
                               std::string_view label);
    void (*texture_destroy)(void* ctx, Texture* texture);
    void (*texture_update)(void* ctx, Texture* texture, const Image& image);
    bool (*texture_reference)(void* ctx, Texture* texture, Texture_Id* id);
    uint64_t (*texture_handle)(void* ctx, Texture* texture);
    bool (*texture_link)(void* ctx, uint64_t handle, Texture_Id* id);
    // Optional: sends only rows [first_row, first_row + row_count) of the
    // image (font atlas pages change a few rows at a time).
    void (*texture_update_rows)(void* ctx, Texture* texture, const Image& image, int32_t first_row,
                                int32_t row_count) = nullptr;
};

extern const Backend BACKEND_NULL;
extern const Backend BACKEND_GL;
extern const Backend BACKEND_QRI;

// What the null backend keeps of the frames it was given, so headless runs
// can be inspected: it draws nothing.
struct Null_Frame_Record {
    int64_t frames_begun = 0;
    int64_t frames_ended = 0;
    float clear_color[4] = {};
    uint32_t dimensions[2] = {};
    int64_t last_vertex_count = 0;
    int64_t last_primitive_size = 0;
    std::vector<Draw_Command> last_commands;
};
// The record of a null backend instance (nullptr for other backends).
const Null_Frame_Record* null_frame_record(const Backend* backend, void* instance);

struct Renderer {
    void* qts_ctx = nullptr;
    void* qio_ctx = nullptr;
    void* qam_ctx = nullptr;
    const Backend* backend = nullptr;
    std::unique_ptr<Draw_List> draw_list;
    void* font_library = nullptr;  // the `Font_Library` (font.hpp)
    void* ctx = nullptr;           // the backend instance
    void* options_user = nullptr;
};

// The backend table a name selects, or nullptr: "gl", "null", or a name of at
// least four characters beginning with "qri-". Exact and case-sensitive.
const Backend* backend_by_name(std::string_view name);

// Sets up the renderer: backend by name (unknown names log "Unknown renderer
// backend: %s"), draw list, backend instance, font library. False when any step fails; the
// renderer is then left empty. `draw_list` may be given to use other
// capacities than the standard ones.
bool init(Renderer& r, const Backend_Options& options, std::unique_ptr<Draw_List> draw_list = nullptr);
void fini(Renderer& r);

}  // namespace qui_renderer
