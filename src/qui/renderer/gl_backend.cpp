// The "gl" backend: the whole interface in one indexed draw per frame on
// OpenGL 4.5 with direct state access.

#include "qui/renderer/backend.hpp"
#include "qui/renderer/draw_runs.hpp"

#include "qts/log.hpp"
#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <string>
#include <vector>

namespace qui_renderer {

extern const char ui_common_glsl[];
extern const char ui_vs_glsl[];
extern const char ui_fs_glsl[];
extern const char qui_shapes_glsl[];
extern const char qui_vertex_glsl[];
extern const char qui_fragment_glsl[];

namespace {

// Created and linked textures share this table, so together they cannot exceed 128 at a time.
constexpr int texture_slots = 128;
// Distinct textures in one frame; their ids run from 2 to 17.
constexpr int max_referenced = 16;


// One slot of the texture table; a pointer to it, cast to Texture*, is the handle callers hold.
// `owned` marks textures made by gl_texture_create, which gl_texture_destroy deletes. A linked one
// belongs to the caller and keeps its slot until gl_end at the latest.
struct Texture_GL {
    GLuint handle = 0;
    bool owned = false;
};

struct Backend_GL {
    void* window = nullptr;
    const Gl_Window_Api* api = nullptr;
    void* gl_context = nullptr;
    GLuint vertex_array = 0;
    GLuint vertex_buffer = 0;
    GLuint primitive_buffer = 0;
    GLuint program = 0;         // every kind of primitive
    GLuint common_program = 0;  // all but the rare kinds (draw_runs.hpp)
    Texture_GL textures[texture_slots];
    std::bitset<texture_slots> textures_used;
    // Textures of the current frame in order of first use; entry i has id i + 2. The pointers aim
    // into `textures`, so the struct must not move.
    Texture_GL* referenced[max_referenced] = {};
    int64_t referenced_count = 0;
    uint32_t dimensions[2] = {};  // window units, what the interface is laid out in
    uint32_t viewport[2] = {};    // drawable pixels
    GLint u_proj_location = -1;
    GLint common_u_proj_location = -1;
    Rare_Spans rare_spans;  // reused per frame
    // The GPU buffers hold as many vertices and record bytes as the draw
    // list can carry, so a frame is never cut short on upload.
    size_t vertex_capacity = 0;     // entries
    size_t primitive_capacity = 0;  // bytes
};

struct Formats {
    GLenum internal, format, type;
};

// An internal format of 0 marks a kind without pixels; callers test for it before they allocate or
// upload.
Formats formats_of(Channel_Kind k) {
    switch (k) {
        case Channel_Kind::R: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
        case Channel_Kind::RG: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
        case Channel_Kind::RGBA: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
        case Channel_Kind::RF16: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
        case Channel_Kind::RGF16: return {GL_RG16F, GL_RG, GL_HALF_FLOAT};
        case Channel_Kind::RGBAF16: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
        case Channel_Kind::NONE: break;
    }
    return {0, 0, 0};
}

// Must agree with formats_of, as it decides how many bytes GL may read: RGBAF16 is four half
// floats of 2 bytes, so 8.
size_t bytes_per_pixel(Channel_Kind k) {
    switch (k) {
        case Channel_Kind::R: return 1;
        case Channel_Kind::RG: return 2;
        case Channel_Kind::RGBA: return 4;
        case Channel_Kind::RF16: return 2;
        case Channel_Kind::RGF16: return 4;
        case Channel_Kind::RGBAF16: return 8;
        case Channel_Kind::NONE: break;
    }
    return 0;
}

// The pixels of `image` when they cover the whole image; nullptr otherwise,
// so a short buffer is never read past its end.
const void* whole_image_data(const Image& image) {
    // Negative sizes count as 0, and the product is taken in size_t so that large images do not
    // overflow int. RGBA at 100 by 50 needs 100 * 50 * 4 = 20000 bytes; a longer buffer passes and
    // its tail is ignored.
    const size_t need = size_t(std::max(image.width, 0)) * size_t(std::max(image.height, 0)) *
                        bytes_per_pixel(image.channels);
    if (image.data.empty() || need == 0 || image.data.size() < need) return nullptr;
    return image.data.data();
}

// Each stage is the shared declarations (which carry the version line), the
// defines, the stage's own declarations and main, then the shape code and
// the stage's code, which the "qri" backend's technique imports as modules.
GLuint compile(GLenum stage, const char* text, const char* module, const char* defines = "") {
    GLuint shader = glCreateShader(stage);
    // GLSL wants the version line ahead of everything but comments and blanks, so the defines can
    // only follow the common text and have no effect on it.
    const char* texts[5] = {ui_common_glsl, defines, text, qui_shapes_glsl, module};
    glShaderSource(shader, 5, texts, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        std::string log(4096, '\0');
        GLsizei len = 0;
        glGetShaderInfoLog(shader, GLsizei(log.size()), &len, log.data());
        log.resize(size_t(len));
        qts::log_error("UI {} shader does not compile: {}", stage == GL_VERTEX_SHADER ? "vertex" : "fragment", log);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint link_program(const char* fragment_defines = "") {
    const GLuint vs = compile(GL_VERTEX_SHADER, ui_vs_glsl, qui_vertex_glsl);
    // The fragment stage is tried only after the vertex stage compiled, so on failure at most the
    // vertex shader is left to delete.
    const GLuint fs = vs ? compile(GL_FRAGMENT_SHADER, ui_fs_glsl, qui_fragment_glsl, fragment_defines) : 0;
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Attached shaders are only flagged here; GL frees them along with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        std::string log(4096, '\0');
        GLsizei len = 0;
        glGetProgramInfoLog(program, GLsizei(log.size()), &len, log.data());
        log.resize(size_t(len));
        qts::log_error("UI program does not link: {}", log);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Clears the table entry only. A texture that is to be deleted must be deleted before this call,
// which forgets its handle.
void free_slot(Backend_GL& b, int i) {
    b.textures_used.reset(size_t(i));
    b.textures[i] = {};
}

int slot_index(const Backend_GL& b, const Texture_GL* t) { return int(t - b.textures); }

int lowest_free_slot(const Backend_GL& b) {
    for (int i = 0; i < texture_slots; ++i)
        if (!b.textures_used.test(size_t(i))) return i;
    return -1;
}

// Also the cleanup path of gl_init, so it accepts a half-built backend: zero handles are skipped,
// and without a context no GL call is made.
void gl_fini(void* ctx) {
    auto* b = static_cast<Backend_GL*>(ctx);
    if (!b) return;
    for (int i = 0; i < texture_slots; ++i)
        if (b->textures_used.test(size_t(i)) && !b->textures[i].owned) free_slot(*b, i);
    b->referenced_count = 0;
    if (b->gl_context) {
        if (b->vertex_array) glDeleteVertexArrays(1, &b->vertex_array);
        if (b->vertex_buffer) glDeleteBuffers(1, &b->vertex_buffer);
        if (b->primitive_buffer) glDeleteBuffers(1, &b->primitive_buffer);
        if (b->program) glDeleteProgram(b->program);
        if (b->common_program) glDeleteProgram(b->common_program);
        if (b->api && b->api->delete_context) b->api->delete_context(b->gl_context);
    }
    delete b;
}

// A missing context or program tears everything down through gl_fini and leaves `*instance`
// unwritten. Nothing here makes the context current, so create_context must return with it current
// on this thread.
bool gl_init(const Backend_Options& options, void** instance) {
    auto* b = new Backend_GL();
    b->window = options.window;
    b->api = options.gl_window;
    if (!b->api || !b->api->create_context || !(b->gl_context = b->api->create_context(b->window))) {
        qts::log_error("The UI renderer could not create an OpenGL context");
        gl_fini(b);
        return false;
    }
    glCreateVertexArrays(1, &b->vertex_array);
    glBindVertexArray(b->vertex_array);
    b->vertex_capacity = std::max<size_t>(options.vertex_capacity, 1);
    // Rounded down to whole 4-byte words and kept at 16 or more, since GL refuses storage of size
    // 0: 1003 becomes 1000, and 0 becomes 16.
    b->primitive_capacity = std::max<size_t>(options.primitive_capacity & ~size_t(3), 16);
    glCreateBuffers(1, &b->vertex_buffer);
    // The size is fixed from here on; GL_DYNAMIC_STORAGE_BIT is what lets gl_end write with
    // glNamedBufferSubData.
    glNamedBufferStorage(b->vertex_buffer, GLsizeiptr(b->vertex_capacity * sizeof(Vertex)), nullptr,
                         GL_DYNAMIC_STORAGE_BIT);
    glCreateBuffers(1, &b->primitive_buffer);
    glNamedBufferStorage(b->primitive_buffer, GLsizeiptr(b->primitive_capacity), nullptr, GL_DYNAMIC_STORAGE_BIT);
    b->program = link_program();
    b->common_program = b->program ? link_program("#define FOR_COMMON\n") : 0;
    if (!b->program || !b->common_program) {
        gl_fini(b);
        return false;
    }
    for (GLuint program : {b->program, b->common_program}) {
        // glUniform1i acts on the program in use, hence the bind. Both programs sample unit 0, the
        // one draw_texture_runs binds; the location is -1 if a program has no active sampler of
        // that name.
        glUseProgram(program);
        const GLint texture_location = glGetUniformLocation(program, "u_texture");
        if (texture_location >= 0) glUniform1i(texture_location, 0);
    }
    b->u_proj_location = glGetUniformLocation(b->program, "u_proj");
    b->common_u_proj_location = glGetUniformLocation(b->common_program, "u_proj");
    b->rare_spans.reserve(max_rare_spans + 1);
    // Image rows carry no padding. With GL's default alignment of 4, a one-channel image 5 pixels
    // wide would be read at 8 bytes a row instead of 5.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    *instance = b;
    return true;
}

bool gl_begin(void* ctx, const float clear_color[4], const uint32_t dimensions[2]) {
    auto* b = static_cast<Backend_GL*>(ctx);
    b->dimensions[0] = dimensions[0];
    b->dimensions[1] = dimensions[1];
    // The interface is laid out in window units; on a high-density display
    // the viewport covers the larger drawable and the projection scales up.
    b->viewport[0] = dimensions[0];
    b->viewport[1] = dimensions[1];
    if (b->api && b->api->drawable_size && b->window) {
        int w = 0, h = 0;
        b->api->drawable_size(b->window, &w, &h);
        // A drawable size that is not positive is ignored, and the viewport keeps the window's
        // size.
        if (w > 0 && h > 0) b->viewport[0] = uint32_t(w), b->viewport[1] = uint32_t(h);
    }
    glEnable(GL_BLEND);
    glViewport(0, 0, GLsizei(b->viewport[0]), GLsizei(b->viewport[1]));
    glClearColor(clear_color[0], clear_color[1], clear_color[2], clear_color[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

// The program samples one texture: the frame is drawn in texture runs, the
// spans of rare kinds by the full program (draw_runs.hpp).
void draw_texture_runs(Backend_GL& b, const Draw_List& dl, size_t vertex_count) {
    auto texture_of = [&](Texture_Id id) -> GLuint {
        // Id 2 is referenced[0], id 3 is referenced[1] and so on. Ids 0 and 1, or one past this
        // frame's list, give handle 0, which leaves unit 0 empty.
        const int64_t slot = int64_t(id) - 2;
        return slot >= 0 && slot < b.referenced_count ? b.referenced[slot]->handle : 0;
    };
    for_each_draw_run(b.rare_spans, dl, vertex_count, [&](size_t from, size_t to, Texture_Id texture, bool full) {
        glBindTextureUnit(0, texture_of(texture));
        glUseProgram(full ? b.program : b.common_program);
        // The sorted vertices serve as the indices and the offset is in bytes, so a Vertex must be
        // exactly one 4-byte unsigned int: a run from 300 to 360 draws 60 indices starting at byte
        // 1200.
        glDrawElements(GL_TRIANGLES, GLsizei(to - from), GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(from * sizeof(Vertex)));
    });
}

bool gl_end(void* ctx, Draw_List& dl) {
    auto* b = static_cast<Backend_GL*>(ctx);
    {
        BEGIN_OPENGL_BLOCK("Render UI");
        glViewport(0, 0, GLsizei(b->viewport[0]), GLsizei(b->viewport[1]));
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);

        // Negative lengths count as 0, and each count is held to both the source array and the GPU
        // buffer, so neither copy runs past either end.
        const size_t vertex_count = std::min({size_t(std::max<int64_t>(dl.vertex_len, 0)), dl.vertex_buffer_len,
                                              b->vertex_capacity});
        const size_t primitive_bytes = std::min({size_t(std::max<int64_t>(dl.primitive_size, 0)),
                                                 dl.primitive_buffer_len, b->primitive_capacity});
        if (vertex_count > 0)
            glNamedBufferSubData(b->vertex_buffer, 0, GLsizeiptr(vertex_count * sizeof(Vertex)),
                                 dl.sorted_vertex_buffer.get());
        if (primitive_bytes > 0)
            glNamedBufferSubData(b->primitive_buffer, 0, GLsizeiptr(primitive_bytes), dl.primitive_words.get());

        const float w = float(b->dimensions[0]), h = float(b->dimensions[1]);
        // Column-major, from window units with y downwards to clip space. For 800 by 600, x = 0
        // gives -1 and x = 800 gives 2 - 1 = 1, while y = 0 gives 1 and y = 600 gives -2 + 1 = -1.
        const float proj[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1};
        glProgramUniformMatrix4fv(b->program, b->u_proj_location, 1, GL_FALSE, proj);
        glProgramUniformMatrix4fv(b->common_program, b->common_u_proj_location, 1, GL_FALSE, proj);
        glBindVertexArray(b->vertex_array);
        // The element buffer binding is stored in the bound vertex array, so that must be bound
        // first. No vertex attributes are set up: a draw gets its buffer data from the indices and
        // the records at storage binding 0.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, b->vertex_buffer);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, b->primitive_buffer);
        draw_texture_runs(*b, dl, vertex_count);
        if (b->api && b->api->swap_window) b->api->swap_window(b->window);

        // Linked textures last one frame. They are let go only after the draws, which read their
        // handles through `referenced`; that list is emptied as well, so no entry is left pointing
        // at a freed slot.
        for (int i = 0; i < texture_slots; ++i)
            if (b->textures_used.test(size_t(i)) && !b->textures[i].owned) free_slot(*b, i);
        b->referenced_count = 0;
    }
    return true;
}

// Returns a pointer into the slot table, or null when the table is full. After gl_texture_destroy
// the same slot, and so the same pointer, may go to another texture.
Texture* gl_texture_create(void* ctx, const Image& image, Texture_Filter filter, Texture_Wrap wrap, std::string_view) {
    auto* b = static_cast<Backend_GL*>(ctx);
    const int i = lowest_free_slot(*b);
    if (i < 0) return nullptr;
    b->textures_used.set(size_t(i));
    Texture_GL& t = b->textures[i];
    t.owned = true;
    glCreateTextures(GL_TEXTURE_2D, 1, &t.handle);
    const GLint f = filter == Texture_Filter::NEAREST ? GL_NEAREST : GL_LINEAR;
    glTextureParameteri(t.handle, GL_TEXTURE_MIN_FILTER, f);
    glTextureParameteri(t.handle, GL_TEXTURE_MAG_FILTER, f);
    const GLint wr = wrap == Texture_Wrap::REPEAT ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    glTextureParameteri(t.handle, GL_TEXTURE_WRAP_S, wr);
    glTextureParameteri(t.handle, GL_TEXTURE_WRAP_T, wr);
    const Formats fm = formats_of(image.channels);
    // A texture without a format or size gets no storage and samples as an
    // incomplete texture (black).
    if (fm.internal != 0 && image.width > 0 && image.height > 0) {
        glTextureStorage2D(t.handle, 1, fm.internal, image.width, image.height);
        // Without a full set of pixels the storage is still made, so gl_texture_update can fill it
        // later.
        if (const void* data = whole_image_data(image))
            glTextureSubImage2D(t.handle, 0, 0, 0, image.width, image.height, fm.format, fm.type, data);
    }
    return reinterpret_cast<Texture*>(&t);
}

// A linked texture only loses its slot; its GL name is left to whoever made it.
void gl_texture_destroy(void* ctx, Texture* texture) {
    auto* b = static_cast<Backend_GL*>(ctx);
    auto* t = reinterpret_cast<Texture_GL*>(texture);
    if (!t) return;
    if (t->owned && t->handle) glDeleteTextures(1, &t->handle);
    free_slot(*b, slot_index(*b, t));
}

// Writes from texel (0, 0) and never resizes: the storage is immutable, and GL rejects an image
// larger than it. A short buffer or a kind without a format changes nothing.
void gl_texture_update(void*, Texture* texture, const Image& image) {
    auto* t = reinterpret_cast<Texture_GL*>(texture);
    const Formats fm = formats_of(image.channels);
    const void* data = whole_image_data(image);
    if (!t || fm.internal == 0 || !data) return;
    glTextureSubImage2D(t->handle, 0, 0, 0, image.width, image.height, fm.format, fm.type, data);
}

void gl_texture_update_rows(void*, Texture* texture, const Image& image, int32_t first_row, int32_t row_count) {
    auto* t = reinterpret_cast<Texture_GL*>(texture);
    const Formats fm = formats_of(image.channels);
    const void* data = whole_image_data(image);
    if (!t || fm.internal == 0 || !data || first_row < 0 || row_count <= 0 || first_row + row_count > image.height)
        return;
    // `image` holds the whole picture, so the source starts at the first changed row: for RGBA 100
    // wide, row 3 begins at byte 100 * 4 * 3 = 1200.
    const size_t row_bytes = size_t(image.width) * bytes_per_pixel(image.channels);
    glTextureSubImage2D(t->handle, 0, 0, first_row, image.width, row_count, fm.format, fm.type,
                        static_cast<const uint8_t*>(data) + row_bytes * size_t(first_row));
}

// Gives a texture its id for this frame. Asking again for the same slot returns the same id and
// uses no further entry; the third distinct texture gets 4. Once 16 are listed, a new one gets id
// 0 and false.
bool reference_slot(Backend_GL& b, Texture_GL* t, Texture_Id* id) {
    for (int64_t i = 0; i < b.referenced_count; ++i)
        if (b.referenced[i] == t) {
            *id = Texture_Id(i + 2);
            return true;
        }
    if (b.referenced_count == max_referenced) {
        *id = 0;
        return false;
    }
    b.referenced[b.referenced_count] = t;
    *id = Texture_Id(b.referenced_count + 2);
    ++b.referenced_count;
    return true;
}

bool gl_texture_reference(void* ctx, Texture* texture, Texture_Id* id) {
    return reference_slot(*static_cast<Backend_GL*>(ctx), reinterpret_cast<Texture_GL*>(texture), id);
}

uint64_t gl_texture_handle(void*, Texture* texture) {
    auto* t = reinterpret_cast<Texture_GL*>(texture);
    return t ? t->handle : 0;
}

bool gl_texture_link(void* ctx, uint64_t handle, Texture_Id* id) {
    auto* b = static_cast<Backend_GL*>(ctx);
    const GLuint name = GLuint(handle & 0xFFFFFFFFu);
    // Used slots are searched first, owned ones included, so a handle linked twice in a frame, or
    // one made by gl_texture_create, keeps a single slot and id.
    int slot = -1;
    for (int i = 0; i < texture_slots && slot < 0; ++i)
        if (b->textures_used.test(size_t(i)) && b->textures[i].handle == name) slot = i;
    bool taken = false;
    if (slot < 0) {
        slot = lowest_free_slot(*b);
        if (slot < 0) {
            *id = 0;
            return false;
        }
        b->textures_used.set(size_t(slot));
        // Not owned, so gl_end frees the slot and the name itself is never deleted here.
        b->textures[slot] = {name, false};
        taken = true;
    }
    if (!reference_slot(*b, &b->textures[slot], id)) {
        // Only a slot taken by this call is given back; one found by the search may hold a created
        // texture still in use.
        if (taken) free_slot(*b, slot);
        *id = 0;
        return false;
    }
    return true;
}

}  // namespace

// The entries are positional and must follow the member order of Backend.
const Backend BACKEND_GL = {
    "gl",         gl_init,           gl_fini,           gl_begin,
    gl_end,       gl_texture_create, gl_texture_destroy, gl_texture_update,
    gl_texture_reference, gl_texture_handle, gl_texture_link, gl_texture_update_rows,
};

}  // namespace qui_renderer
