// The render-interface backend: the same draw list as the "gl" backend, but
// recorded as render-interface commands (a clear, two uploads, the draws, and
// texture creations, updates and destructions) that the interface's own
// backend ("qri-gl", "qri-debug" or "qri-null") carries out in `execute`.
//
// The frame is drawn as the "gl" backend draws it: texture runs and the
// spans without rare kinds by the technique's cheap configuration
// "FOR_COMMON", the spans holding rare kinds by the full "FOR_MAIN" with
// every texture of the frame bound (draw_runs.hpp). Until the cheap program
// is built, or when a technique replacing the built-in one lacks it, one
// draw of the full program carries the whole frame.

#include "qui/renderer/backend.hpp"
#include "qui/renderer/draw_runs.hpp"

#include "qri/context.hpp"
#include "qri/heap.hpp"
#include "qri/pool.hpp"
#include "qri/promise.hpp"
#include "qri/shaders/registry.hpp"
#include "qri/shaders/technique.hpp"
#include "qri/staging.hpp"
#include "qts/log.hpp"

#include <SDL.h>

#include <algorithm>
#include <bitset>
#include <cstring>

namespace qui_renderer {
namespace {

constexpr uint64_t buffer_bytes = 4'194'304;
constexpr int texture_slots = 128;
// The technique "qui" samples six textures (ids 2 to 7); a texture beyond
// them would sample as transparent black, so it is refused instead.
constexpr int max_referenced = 6;

struct Texture_QRI {
    qri::Texture* texture = nullptr;
    qri::Texture_Binding sampler;
    bool owned = false;
};

struct Backend_QRI {
    std::unique_ptr<qri::Context> qri_ctx = std::make_unique<qri::Context>();
    qri::GL_Platform platform;
    void* window = nullptr;
    const Gl_Window_Api* window_api = nullptr;
    qri::Technique_Program* technique_program = nullptr;  // "FOR_MAIN": every kind, six samplers
    qri::Technique_Program* common_program = nullptr;     // "FOR_COMMON", when the technique has it
    qri::Promise_Group promises;
    qri::Buffer* vertex_buffer = nullptr;
    qri::Buffer* primitive_buffer = nullptr;
    std::array<Texture_QRI, texture_slots> textures{};
    std::bitset<texture_slots> textures_used;
    std::array<Texture_QRI*, max_referenced> referenced{};
    int64_t referenced_count = 0;
    bool refused_this_frame = false;
    uint32_t dimensions[2] = {};  // as laid out (window units)
    // Reused every frame.
    std::vector<qri::Uniform_Value> uniforms;
    // A value takes (bits + 31) / 8 bytes of the record, more than its
    // register holds; the registers are copied into these first.
    std::vector<std::array<uint8_t, 80>> uniform_bytes;
    std::vector<qri::Texture_Binding> bindings;
    Rare_Spans rare_spans;
};

Backend_QRI& instance(void* ctx) { return *static_cast<Backend_QRI*>(ctx); }

qri::Texture_Format format_of(Channel_Kind k) {
    switch (k) {
        case Channel_Kind::R: return qri::Texture_Format::R_UNORM8;
        case Channel_Kind::RG: return qri::Texture_Format::RG_UNORM8;
        case Channel_Kind::RF16: return qri::Texture_Format::R_F16;
        case Channel_Kind::RGF16: return qri::Texture_Format::RG_F16;
        case Channel_Kind::RGBAF16: return qri::Texture_Format::RGBA_F16;
        default: return qri::Texture_Format::RGBA_UNORM8;
    }
}

// Sampler description: filter 0 nearest, 1 linear; address 0 repeat, 2
// clamp to edge; no mipmaps, levels of detail 0 to 1000.
qri::Texture_Binding sampler_of(Texture_Filter filter, Texture_Wrap wrap) {
    qri::Texture_Binding b;
    b.min_filter = b.mag_filter = filter == Texture_Filter::LINEAR ? 1 : 0;
    b.mip_filter = 0;
    b.address.fill(wrap == Texture_Wrap::REPEAT ? 0 : 2);
    b.min_lod = 0;
    b.max_lod = 1000;
    return b;
}

void free_slot(Backend_QRI& b, size_t i) {
    Texture_QRI& t = b.textures[i];
    if (t.owned && t.texture) (void)qri::record_destroy(*b.qri_ctx, qri::resource_of(t.texture));
    t = {};
    b.textures_used.reset(i);
}

void release_links(Backend_QRI& b) {
    for (size_t i = 0; i < texture_slots; ++i)
        if (b.textures_used.test(i) && !b.textures[i].owned) free_slot(b, i);
    b.referenced_count = 0;
    b.refused_this_frame = false;
}

void qri_fini(void* ctx) {
    auto* b = static_cast<Backend_QRI*>(ctx);
    if (b->qri_ctx->backend_state || b->qri_ctx->commands.data) {
        release_links(*b);
        if (b->vertex_buffer) qri::destroy_buffer(*b->vertex_buffer);
        if (b->primitive_buffer) qri::destroy_buffer(*b->primitive_buffer);
        qri::promise_group_fini(b->promises);
    }
    qri::fini(*b->qri_ctx);
    delete b;
}

bool qri_init(const Backend_Options& options, void** out) {
    auto* b = new Backend_QRI();
    qri::Descriptor d;
    d.debug = true;
    d.window = options.window;
    d.task_system = static_cast<qts::Context*>(options.qts_ctx);
    d.file_system = static_cast<qio::Context*>(options.qio_ctx);
    b->window = options.window;
    b->window_api = options.gl_window;
    if (const Gl_Window_Api* w = options.gl_window) {
        // The caller's window calls, so "qri-gl" runs where "gl" runs.
        b->platform.create_context = w->create_context;
        b->platform.delete_context = w->delete_context;
        b->platform.swap_window = w->swap_window;
        b->platform.window_size = w->drawable_size;
        b->platform.get_proc_address =
            w->get_proc_address ? w->get_proc_address : [](const char* name) { return SDL_GL_GetProcAddress(name); };
        d.gl_platform = &b->platform;
    }
    qri::Context& q = *b->qri_ctx;
    if (!qri::init(q, options.backend, d)) {
        qri_fini(b);
        return false;
    }
    qri::promise_group_init(b->promises);
    qri::Technique* technique = qri::find_technique(q, "qui");
    qri::Technique_Configuration* configuration = nullptr;
    if (technique) {
        auto lock = qts::mutex_guard(q.reload_event.mutex);
        configuration = technique->configurations.find("FOR_MAIN");
        if (configuration && configuration->program_count > 0) b->technique_program = &configuration->programs[0];
        const qri::Technique_Configuration* common = technique->configurations.find("FOR_COMMON");
        if (common && common->program_count > 0) b->common_program = &common->programs[0];
    }
    if (!b->technique_program) {
        qri_fini(b);
        return false;
    }
    b->vertex_buffer = qri::create_buffer(q, 0, buffer_bytes);
    b->primitive_buffer = qri::create_buffer(q, 0, buffer_bytes);
    if (!b->vertex_buffer || !b->primitive_buffer) {
        qri_fini(b);
        return false;
    }
    b->uniforms.reserve(128);
    b->uniform_bytes.resize(128);
    b->bindings.reserve(max_referenced);
    b->rare_spans.reserve(max_rare_spans + 1);
    *out = b;
    return true;
}

bool qri_begin(void* ctx, const float clear_color[4], const uint32_t dimensions[2]) {
    Backend_QRI& b = instance(ctx);
    qri::Context& q = *b.qri_ctx;
    b.dimensions[0] = dimensions[0];
    b.dimensions[1] = dimensions[1];
    // The frame covers the drawable, which exceeds the window's size on a
    // high-density display; the projection stays in window units.
    uint32_t size[2] = {dimensions[0], dimensions[1]};
    if (b.window_api && b.window_api->drawable_size && b.window) {
        int w = 0, h = 0;
        b.window_api->drawable_size(b.window, &w, &h);
        if (w > 0 && h > 0) size[0] = uint32_t(w), size[1] = uint32_t(h);
    }
    if (!q.swapchain_target || !q.swapchain_texture) return false;
    if (q.swapchain_target->size[0] != size[0] || q.swapchain_target->size[1] != size[1]) {
        q.swapchain_target->size = {size[0], size[1]};
        q.swapchain_texture->size = {size[0], size[1], 1};
        q.swapchain_texture->levels[0].extent = {size[0], size[1], 1};
    }
    qri::Clear_Target_Data clear;
    for (size_t i = 0; i < 4; ++i) clear.colors[0][i] = clear_color[i];
    clear.clears = 1u << static_cast<uint32_t>(qri::Target_Attachment_Kind::COLOR0);
    qri::Target_Region region;
    region.buffers[0] = 0;
    region.count = 1;
    (void)qri::record_clear(q, qri::resource_of(q.swapchain_target), region, clear);
    return true;
}

// Stages `bytes` of `data` into `buffer` and records its upload.
void upload(Backend_QRI& b, qri::Buffer& buffer, const void* data, size_t bytes) {
    const qri::Staged staged = qri::stage_buffer(buffer);
    if (!staged.transfer) return;
    const size_t n = std::min<size_t>(staged.length, bytes);
    if (n > 0) std::memcpy(staged.pointer, data, n);
    qri::Heap_Subregion region{buffer.offset, 0, n};
    qri::Promise* p = qri::record_upload(*b.qri_ctx, *staged.transfer, qri::resource_of(buffer.heap), region);
    qri::promise_group_add(b.promises, p);
}

// The projection into a program's `u_proj`, marked for upload only when it
// changed.
void set_projection(qri::Program& program, const float (&proj)[16]) {
    for (const qri::Uniform& u : program.uniforms) {
        if (u.name != "u_proj" || u.register_index < 0) continue;
        auto& data = program.registers[size_t(u.register_index)].data;
        if (std::memcmp(data.data(), proj, sizeof proj) != 0) {
            std::memcpy(data.data(), proj, sizeof proj);
            program.dirty |= qri::u128{1} << u.register_index;
        }
    }
}

// Texture bindings of a draw, in `b.bindings`: every texture referenced this
// frame at its unit (the full program), one run's texture at unit 0, or none.
std::span<const qri::Texture_Binding> all_textures(Backend_QRI& b) {
    b.bindings.clear();
    for (int64_t i = 0; i < b.referenced_count; ++i) {
        qri::Texture_Binding binding = b.referenced[size_t(i)]->sampler;
        binding.texture = b.referenced[size_t(i)]->texture;
        b.bindings.push_back(binding);
    }
    return b.bindings;
}
std::span<const qri::Texture_Binding> run_texture(Backend_QRI& b, size_t slot) {
    b.bindings.clear();
    qri::Texture_Binding binding = b.referenced[slot]->sampler;
    binding.texture = b.referenced[slot]->texture;
    b.bindings.push_back(binding);
    return b.bindings;
}
std::span<const qri::Texture_Binding> no_textures(Backend_QRI& b) {
    b.bindings.clear();
    return b.bindings;
}

// Records the draw of sorted vertices [first, end) with `program`; the
// registers that changed since its last draw travel with it.
void draw_range(Backend_QRI& b, qri::Program& program, std::span<const qri::Texture_Binding> textures, size_t first,
                size_t end, size_t primitive_bytes) {
    qri::Context& q = *b.qri_ctx;
    b.uniforms.clear();
    for (size_t i = 0; i < program.registers.size() && i < 128; ++i) {
        if (!((program.dirty >> i) & 1)) continue;
        const qri::Register& r = program.registers[i];
        auto& bytes = b.uniform_bytes[b.uniforms.size()];
        std::memcpy(bytes.data(), r.data.data(), r.data.size());
        b.uniforms.push_back({uint32_t(i), r.kind, bytes});
    }

    qri::Draw draw;
    qri::Color_Target_State& c = draw.pipeline.colors[0];
    c.blend = 1;
    c.src_color = c.src_alpha = qri::BLEND_SRC_ALPHA;
    c.dst_color = c.dst_alpha = qri::BLEND_ONE_MINUS_SRC_ALPHA;
    draw.pipeline.viewports[0] = {0, 0, float(q.swapchain_target->size[0]), float(q.swapchain_target->size[1])};
    draw.program = &program;
    draw.target = q.swapchain_target;
    const qri::Buffer& vb = *b.vertex_buffer;
    draw.elements = {{vb.heap, vb.offset, vb.length}, 1};
    const uint32_t draw_buffers[1] = {0};
    draw.draw_buffers = draw_buffers;
    const qri::Buffer& pb = *b.primitive_buffer;
    const qri::Storage_Binding storage{{pb.heap, pb.offset, pb.length}, 1, 0, primitive_bytes};
    draw.storage = {&storage, 1};
    draw.textures = textures;
    draw.first = uint32_t(first);
    draw.count = uint32_t(end - first);
    // Registers that did not travel (the buffer was full) go with the next draw.
    if (qri::record_draw(q, draw, b.uniforms)) program.dirty = 0;
}

bool qri_end(void* ctx, Draw_List& dl) {
    Backend_QRI& b = instance(ctx);
    qri::Context& q = *b.qri_ctx;
    qri::promise_group_poll(b.promises);

    const size_t vertex_count = std::min(size_t(std::max<int64_t>(dl.vertex_len, 0)), dl.vertex_buffer_len);
    const size_t vertex_bytes = std::min<size_t>(vertex_count * sizeof(Vertex), buffer_bytes);
    const size_t primitive_bytes =
        std::min({size_t(std::max<int64_t>(dl.primitive_size, 0)), dl.primitive_buffer_len, size_t(buffer_bytes)});
    upload(b, *b.vertex_buffer, dl.sorted_vertex_buffer.get(), vertex_bytes);
    upload(b, *b.primitive_buffer, dl.primitive_words.get(), primitive_bytes);

    const qri::Evaluation e = qri::technique_program_evaluate(q, *b.technique_program);
    const qri::Evaluation common =
        b.common_program ? qri::technique_program_evaluate(q, *b.common_program) : qri::Evaluation{};
    if (e.ready && e.program && vertex_count > 0) {
        const float w = float(b.dimensions[0]), h = float(b.dimensions[1]);
        const float proj[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, -1, 0, -1, 1, 0, 1};
        set_projection(*e.program, proj);
        if (common.ready && common.program) {
            set_projection(*common.program, proj);
            for_each_draw_run(b.rare_spans, dl, vertex_count, [&](size_t from, size_t to, Texture_Id texture, bool full) {
                if (full) return draw_range(b, *e.program, all_textures(b), from, to, primitive_bytes);
                const int64_t slot = int64_t(texture) - 2;
                const bool textured = slot >= 0 && slot < b.referenced_count;
                draw_range(b, *common.program, textured ? run_texture(b, size_t(slot)) : no_textures(b), from, to,
                           primitive_bytes);
            });
        } else {
            draw_range(b, *e.program, all_textures(b), 0, vertex_count, primitive_bytes);
        }
    }
    // A frame whose uploads found no room (the GPU still holds the staging
    // of earlier frames, as on a slow machine) has nothing pending and
    // presents nothing: the window keeps its last picture, and the loop goes
    // on. Only a present that failed ends it.
    qri::execute(q);
    release_links(b);
    return !q.present_failed;
}

qri::Texture* make_texture(Backend_QRI& b, const Image& image, std::string_view label) {
    qri::Context& q = *b.qri_ctx;
    auto lock = qts::mutex_guard(q.record_lock);
    qri::Pool& pool = qri::texture_pool(q, qri::Texture_Kind::TEXTURE_2D);
    auto* t = qri::pool_allocate<qri::Texture>(pool);
    if (!t) return nullptr;
    const std::array<uint32_t, 3> size{uint32_t(std::max(image.width, 1)), uint32_t(std::max(image.height, 1)), 1};
    if (!qri::texture_init(*t, q, size, format_of(image.channels), label) ||
        !qri::record_initialize_locked(q, qri::resource_of(t), nullptr, qri::Location::here())) {
        qri::resource_info_fini(t->info);
        qri::pool_free(pool, t);
        return nullptr;
    }
    return t;
}

void qri_texture_update(void* ctx, Texture* texture, const Image& image) {
    Backend_QRI& b = instance(ctx);
    auto* slot = reinterpret_cast<Texture_QRI*>(texture);
    if (!slot || !slot->texture || image.data.empty()) return;
    qri::Context& q = *b.qri_ctx;
    auto* transfer = [&]() -> qri::Transfer* {
        auto lock = qts::mutex_guard(q.record_lock);
        auto* t = qri::pool_allocate<qri::Transfer>(q.pools[qri::POOL_TRANSFER]);
        if (t && !qri::transfer_init(*t, slot->texture->bytes, q)) {
            qri::pool_free(q.pools[qri::POOL_TRANSFER], t);
            return nullptr;
        }
        return t;
    }();
    if (!transfer) return;
    std::memcpy(transfer->data(), image.data.data(), std::min<size_t>(transfer->length, image.data.size()));
    qri::promise_group_add(b.promises,
                           qri::record_upload(q, *transfer, qri::resource_of(slot->texture), qri::Texture_Region{0}));
}

Texture* qri_texture_create(void* ctx, const Image& image, Texture_Filter filter, Texture_Wrap wrap,
                            std::string_view label) {
    Backend_QRI& b = instance(ctx);
    qri::Texture* t = make_texture(b, image, label);
    if (!t) return nullptr;
    size_t i = 0;
    while (i < texture_slots && b.textures_used.test(i)) ++i;
    if (i == texture_slots) {
        (void)qri::record_destroy(*b.qri_ctx, qri::resource_of(t));
        return nullptr;
    }
    b.textures_used.set(i);
    b.textures[i] = {t, sampler_of(filter, wrap), true};
    auto* handle = reinterpret_cast<Texture*>(&b.textures[i]);
    if (!image.data.empty()) qri_texture_update(ctx, handle, image);
    return handle;
}

void qri_texture_destroy(void* ctx, Texture* texture) {
    Backend_QRI& b = instance(ctx);
    auto* slot = reinterpret_cast<Texture_QRI*>(texture);
    if (!slot) return;
    free_slot(b, size_t(slot - b.textures.data()));
}

bool reference(Backend_QRI& b, Texture_QRI* t, Texture_Id* id) {
    for (int64_t i = 0; i < b.referenced_count; ++i)
        if (b.referenced[size_t(i)] == t) {
            *id = Texture_Id(i + 2);
            return true;
        }
    if (b.referenced_count == max_referenced) {
        if (!b.refused_this_frame)
            qts::log_warn("More than {} textures in one frame; the rest are drawn untextured", max_referenced);
        b.refused_this_frame = true;
        *id = 0;
        return false;
    }
    b.referenced[size_t(b.referenced_count)] = t;
    *id = Texture_Id(b.referenced_count + 2);
    ++b.referenced_count;
    return true;
}

bool qri_texture_reference(void* ctx, Texture* texture, Texture_Id* id) {
    return reference(instance(ctx), reinterpret_cast<Texture_QRI*>(texture), id);
}

uint64_t qri_texture_handle(void*, Texture* texture) {
    auto* slot = reinterpret_cast<Texture_QRI*>(texture);
    return slot ? reinterpret_cast<uint64_t>(slot->texture) : 0;
}

bool qri_texture_link(void* ctx, uint64_t handle, Texture_Id* id) {
    Backend_QRI& b = instance(ctx);
    auto* texture = reinterpret_cast<qri::Texture*>(handle);
    for (size_t i = 0; i < texture_slots; ++i)
        if (b.textures_used.test(i) && b.textures[i].texture == texture) return reference(b, &b.textures[i], id);
    size_t i = 0;
    while (i < texture_slots && b.textures_used.test(i)) ++i;
    if (i == texture_slots) {
        *id = 0;
        return false;
    }
    b.textures_used.set(i);
    b.textures[i] = {texture, sampler_of(Texture_Filter::NEAREST, Texture_Wrap::CLAMP), false};
    if (!reference(b, &b.textures[i], id)) {
        free_slot(b, i);
        return false;
    }
    return true;
}

}  // namespace

const Backend BACKEND_QRI = {
    "qri",          qri_init,         qri_fini,           qri_begin,          qri_end,
    qri_texture_create, qri_texture_destroy, qri_texture_update, qri_texture_reference, qri_texture_handle,
    qri_texture_link,
};

}  // namespace qui_renderer
