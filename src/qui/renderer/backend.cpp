/*
 * Selects a backend table by name, builds a Renderer around it and tears it down again, and
 * supplies the backend that draws nothing. Set-up runs from table to draw list to backend instance
 * to font library, because the instance is sized from the list. The null procedures only update a
 * record in their instance, which null_frame_record exposes.
 */
#include "qui/renderer/backend.hpp"

#include "qui/renderer/font.hpp"

#include "qts/log.hpp"

namespace qui_renderer {
namespace {

// The null backend draws nothing; its instance remembers what it was given.
struct Null_Backend {
    Null_Frame_Record record;
};

// Every texture of the null backend is this one placeholder.
char null_texture_placeholder;

bool null_init(const Backend_Options&, void** instance) {
    *instance = new Null_Backend();
    return true;
}
void null_fini(void* ctx) { delete static_cast<Null_Backend*>(ctx); }
bool null_begin(void* ctx, const float clear_color[4], const uint32_t dimensions[2]) {
    Null_Frame_Record& r = static_cast<Null_Backend*>(ctx)->record;
    ++r.frames_begun;
    for (int i = 0; i < 4; ++i) r.clear_color[i] = clear_color[i];
    r.dimensions[0] = dimensions[0];
    r.dimensions[1] = dimensions[1];
    return true;
}
bool null_end(void* ctx, Draw_List& dl) {
    Null_Frame_Record& r = static_cast<Null_Backend*>(ctx)->record;
    ++r.frames_ended;
    r.last_vertex_count = dl.vertex_len;
    r.last_primitive_size = dl.primitive_size;
    // Copied, so the record keeps the commands after the list is reused or freed.
    r.last_commands.assign(dl.commands.begin(), dl.commands.end());
    return true;
}
// Textures share one non-null address, so they cannot be told apart by pointer and destroying one
// frees nothing.
Texture* null_texture_create(void*, const Image&, Texture_Filter, Texture_Wrap, std::string_view) {
    return reinterpret_cast<Texture*>(&null_texture_placeholder);
}
void null_texture_destroy(void*, Texture*) {}
void null_texture_update(void*, Texture*, const Image&) {}
bool null_texture_reference(void*, Texture*, Texture_Id* id) {
    *id = 0;
    return true;
}
uint64_t null_texture_handle(void*, Texture*) { return 0; }
bool null_texture_link(void*, uint64_t, Texture_Id* id) {
    *id = 0;
    return true;
}

}  // namespace

// Entries are positional and must follow the field order of Backend; texture_update_rows is left
// out and stays nullptr.
const Backend BACKEND_NULL = {
    "null",           null_init,           null_fini,          null_begin,
    null_end,         null_texture_create, null_texture_destroy, null_texture_update,
    null_texture_reference, null_texture_handle, null_texture_link,
};

const Null_Frame_Record* null_frame_record(const Backend* backend, void* instance) {
    // The address check must precede the cast, since only this table's instances are Null_Backend
    // objects.
    if (backend != &BACKEND_NULL || !instance) return nullptr;
    return &static_cast<Null_Backend*>(instance)->record;
}

const Backend* backend_by_name(std::string_view name) {
    if (name.size() >= 4 && name.starts_with("qri-")) return &BACKEND_QRI;
    if (name == "null") return &BACKEND_NULL;
    if (name == "gl") return &BACKEND_GL;
    return nullptr;
}

bool init(Renderer& r, const Backend_Options& options, std::unique_ptr<Draw_List> draw_list) {
    r.qts_ctx = options.qts_ctx;
    r.qio_ctx = options.qio_ctx;
    r.qam_ctx = options.qam_ctx;
    const Backend* backend = backend_by_name(options.backend);
    if (!backend) {
        qts::log_error("Unknown renderer backend: {}", options.backend);
        return false;
    }
    r.draw_list = draw_list ? std::move(draw_list) : create_draw_list();
    // The capacities come from the list in use, which may be the caller's own and differ from the
    // standard sizes.
    Backend_Options sized = options;
    sized.vertex_capacity = r.draw_list->vertex_buffer_len;
    sized.primitive_capacity = r.draw_list->primitive_buffer_len;
    void* instance = nullptr;
    if (!backend->init(sized, &instance)) {
        r = Renderer{};
        return false;
    }
    // Stored before the font step so that fini can release the instance when that step fails.
    r.backend = backend;
    r.ctx = instance;
    r.options_user = options.user;
    if (!init_font_library(r)) {
        qts::log_error("FreeType could not be initialised");
        fini(r);
        return false;
    }
    return true;
}

void fini(Renderer& r) {
    // Fonts go while the backend instance still exists. The final reset clears both pointers, so a
    // repeated call skips the backend's fini.
    fini_font_library(r);
    if (r.backend && r.ctx) r.backend->fini(r.ctx);
    r = Renderer{};
}

}  // namespace qui_renderer
