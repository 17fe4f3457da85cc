// Fixed-function state, resource bindings and memory barriers of the GL
// backend, and the common preparation of draws and dispatches. Every GL call
// here is guarded by a comparison with what the backend last set.

#include "qri/gl/gl_state.hpp"

#include "qri/heap.hpp"
#include "qri/pool.hpp"
#include "qri/shaders/program.hpp"

#include <algorithm>
#include <cstring>

namespace qri {

namespace {

constexpr GLenum BLEND_FACTORS[] = {GL_ZERO,
                                    GL_ONE,
                                    GL_SRC_COLOR,
                                    GL_ONE_MINUS_SRC_COLOR,
                                    GL_DST_COLOR,
                                    GL_ONE_MINUS_DST_COLOR,
                                    GL_SRC_ALPHA,
                                    GL_ONE_MINUS_SRC_ALPHA,
                                    GL_DST_ALPHA,
                                    GL_ONE_MINUS_DST_ALPHA,
                                    GL_CONSTANT_COLOR,
                                    GL_CONSTANT_ALPHA,
                                    GL_ONE_MINUS_CONSTANT_ALPHA,
                                    GL_ONE_MINUS_CONSTANT_COLOR,
                                    GL_SRC_ALPHA_SATURATE};
constexpr GLenum BLEND_OPS[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
constexpr GLenum DEPTH_FUNCS[] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
constexpr GLenum STENCIL_FUNCS[] = {GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
constexpr GLenum STENCIL_OPS[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};
constexpr GLenum PRIMITIVES[] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_LINES, GL_POINTS};
constexpr GLenum BUFFER_TARGETS[] = {GL_DISPATCH_INDIRECT_BUFFER, GL_DRAW_INDIRECT_BUFFER, GL_PIXEL_PACK_BUFFER,
                                     GL_PIXEL_UNPACK_BUFFER};
constexpr GLenum HEAP_BARRIER_BITS[] = {GL_BUFFER_UPDATE_BARRIER_BIT, GL_COMMAND_BARRIER_BIT,
                                        GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT, GL_ELEMENT_ARRAY_BARRIER_BIT,
                                        GL_SHADER_STORAGE_BARRIER_BIT};

template <size_t N>
GLenum lut(const GLenum (&table)[N], uint8_t i) {
    return i < N ? table[i] : table[0];
}

void set_enabled(GL_State& s, GLenum cap, bool on) {
    if (on)
        s.gl.glEnable(cap);
    else
        s.gl.glDisable(cap);
}

bool bytes_differ(const void* a, const void* b, size_t n) { return std::memcmp(a, b, n) != 0; }

void apply_stencil_face_state_delta(GL_State& s, Stencil_Face_State& cached, const Stencil_Face_State& next,
                                    GLenum face) {
    if (cached.write_mask != next.write_mask) {
        s.gl.glStencilMaskSeparate(face, next.write_mask);
        cached.write_mask = next.write_mask;
    }
    if (cached.function != next.function || cached.reference != next.reference ||
        cached.compare_mask != next.compare_mask) {
        s.gl.glStencilFuncSeparate(face, lut(STENCIL_FUNCS, next.function), next.reference, next.compare_mask);
        cached.function = next.function;
        cached.reference = next.reference;
        cached.compare_mask = next.compare_mask;
    }
    if (cached.fail != next.fail || cached.depth_fail != next.depth_fail || cached.pass != next.pass) {
        s.gl.glStencilOpSeparate(face, lut(STENCIL_OPS, next.fail), lut(STENCIL_OPS, next.depth_fail),
                                 lut(STENCIL_OPS, next.pass));
        cached.fail = next.fail;
        cached.depth_fail = next.depth_fail;
        cached.pass = next.pass;
    }
}

}  // namespace

void apply_state_delta(GL_State& s, const Pipeline_State& n, int64_t color_target_count) {
    Pipeline_State& c = s.pipeline;
    // Scissor.
    if (bytes_differ(&c, &n, 20)) {
        if (c.scissor_enabled != n.scissor_enabled) {
            set_enabled(s, GL_SCISSOR_TEST, n.scissor_enabled != 0);
            c.scissor_enabled = n.scissor_enabled;
        }
        if (n.scissor_enabled && c.scissor != n.scissor) {
            s.gl.glScissor(n.scissor[0], n.scissor[1], n.scissor[2], n.scissor[3]);
            c.scissor = n.scissor;
        }
    }
    // Colour targets.
    const auto count = static_cast<size_t>(std::clamp<int64_t>(color_target_count, 0, 8));
    for (size_t i = 0; i < count; ++i) {
        Color_Target_State& ct = c.colors[i];
        const Color_Target_State& nt = n.colors[i];
        if (!bytes_differ(&ct, &nt, sizeof ct)) continue;
        const auto u = static_cast<GLuint>(i);
        if (ct.blend != nt.blend) {
            if (nt.blend)
                s.gl.glEnablei(GL_BLEND, u);
            else
                s.gl.glDisablei(GL_BLEND, u);
            ct.blend = nt.blend;
        }
        if (ct.write_mask != nt.write_mask) {
            s.gl.glColorMaski(u, nt.write_mask & 1, (nt.write_mask >> 1) & 1, (nt.write_mask >> 2) & 1,
                              (nt.write_mask >> 3) & 1);
            ct.write_mask = nt.write_mask;
        }
        if (nt.blend) {
            if (ct.src_color != nt.src_color || ct.dst_color != nt.dst_color || ct.src_alpha != nt.src_alpha ||
                ct.dst_alpha != nt.dst_alpha) {
                s.gl.glBlendFuncSeparatei(u, lut(BLEND_FACTORS, nt.src_color), lut(BLEND_FACTORS, nt.dst_color),
                                          lut(BLEND_FACTORS, nt.src_alpha), lut(BLEND_FACTORS, nt.dst_alpha));
                ct.src_color = nt.src_color;
                ct.dst_color = nt.dst_color;
                ct.src_alpha = nt.src_alpha;
                ct.dst_alpha = nt.dst_alpha;
            }
            if (ct.color_op != nt.color_op || ct.alpha_op != nt.alpha_op) {
                s.gl.glBlendEquationSeparatei(u, lut(BLEND_OPS, nt.color_op), lut(BLEND_OPS, nt.alpha_op));
                ct.color_op = nt.color_op;
                ct.alpha_op = nt.alpha_op;
            }
        }
        ct.srgb = nt.srgb;  // applied through the draw buffers, never a GL state call
    }
    // Depth.
    if (c.depth_test != n.depth_test) {
        set_enabled(s, GL_DEPTH_TEST, n.depth_test != 0);
        c.depth_test = n.depth_test;
    }
    if (bytes_differ(&c.depth_test, &n.depth_test, 12) && n.depth_test) {
        if (c.depth_write != n.depth_write) {
            s.gl.glDepthMask(n.depth_write ? GL_TRUE : GL_FALSE);
            c.depth_write = n.depth_write;
        }
        if (c.depth_function != n.depth_function) {
            s.gl.glDepthFunc(lut(DEPTH_FUNCS, n.depth_function));
            c.depth_function = n.depth_function;
        }
        if (c.depth_near != n.depth_near || c.depth_far != n.depth_far) {
            s.gl.glDepthRangef(n.depth_near, n.depth_far);
            c.depth_near = n.depth_near;
            c.depth_far = n.depth_far;
        }
    }
    // Rasteriser.
    if (bytes_differ(&c.front_face, &n.front_face, 3)) {
        if (c.cull_enabled != n.cull_enabled) {
            set_enabled(s, GL_CULL_FACE, n.cull_enabled != 0);
            c.cull_enabled = n.cull_enabled;
        }
        if (n.cull_enabled) {
            if (c.front_face != n.front_face) {
                if (n.front_face <= 1) s.gl.glFrontFace(n.front_face == 0 ? GL_CW : GL_CCW);
                c.front_face = n.front_face;
            }
            if (c.cull_face != n.cull_face) {
                if (n.cull_face <= 1) s.gl.glCullFace(n.cull_face == 0 ? GL_FRONT : GL_BACK);
                c.cull_face = n.cull_face;
            }
        }
    }
    // Stencil.
    if (bytes_differ(&c.stencil_front, &n.stencil_front, 26)) {
        if (c.stencil_test != n.stencil_test) {
            set_enabled(s, GL_STENCIL_TEST, n.stencil_test != 0);
            c.stencil_test = n.stencil_test;
        }
        c.stencil_reserved = n.stencil_reserved;
        if (n.stencil_test) {
            apply_stencil_face_state_delta(s, c.stencil_front, n.stencil_front, GL_FRONT);
            apply_stencil_face_state_delta(s, c.stencil_back, n.stencil_back, GL_BACK);
        }
    }
    // Viewports: the run of differing viewports up to the first empty one.
    int first = -1, counted = 0;
    for (int v = 0; v < 8; ++v) {
        const auto& nv = n.viewports[static_cast<size_t>(v)];
        if (nv == c.viewports[static_cast<size_t>(v)]) continue;
        if (nv[2] <= 0 || nv[3] <= 0) break;
        if (first < 0) first = v;
        ++counted;
    }
    if (counted == 1) {
        const auto& v = n.viewports[static_cast<size_t>(first)];
        s.gl.glViewportIndexedf(static_cast<GLuint>(first), v[0], v[1], v[2], v[3]);
        c.viewports = n.viewports;
    } else if (counted > 1) {
        s.gl.glViewportArrayv(static_cast<GLuint>(first), counted, n.viewports[static_cast<size_t>(first)].data());
        c.viewports = n.viewports;
    }
}

namespace {

void pixel_store(GL_State& s, int32_t& cached, GLenum name, int32_t value) {
    if (cached == value) return;
    s.gl.glPixelStorei(name, value);
    cached = value;
}

}  // namespace

void apply_pixel_unpack(GL_State& s, int32_t row_length, int32_t image_height) {
    pixel_store(s, s.unpack_alignment, GL_UNPACK_ALIGNMENT, 1);
    pixel_store(s, s.unpack_row_length, GL_UNPACK_ROW_LENGTH, row_length);
    pixel_store(s, s.unpack_image_height, GL_UNPACK_IMAGE_HEIGHT, image_height);
}

void apply_pixel_pack(GL_State& s, int32_t row_length, int32_t image_height) {
    pixel_store(s, s.pack_alignment, GL_PACK_ALIGNMENT, 1);
    pixel_store(s, s.pack_row_length, GL_PACK_ROW_LENGTH, row_length);
    pixel_store(s, s.pack_image_height, GL_PACK_IMAGE_HEIGHT, image_height);
}

// ---------------------------------------------------------------- bindings

void use_buffer_handle(GL_State& s, uint32_t buffer, int target) {
    if (target < 0 || target > 3) return;
    auto& slot = s.buffer_targets[static_cast<size_t>(target)];
    if (slot == buffer) return;
    if (s.debugger == GL_Debugger::NSIGHT && target <= DRAW_INDIRECT_TARGET) {
        // This debugger mishandles a buffer bound to both indirect targets.
        const int other = target == DISPATCH_INDIRECT_TARGET ? DRAW_INDIRECT_TARGET : DISPATCH_INDIRECT_TARGET;
        if (buffer != 0 && s.buffer_targets[static_cast<size_t>(other)] == buffer) {
            s.gl.glBindBuffer(BUFFER_TARGETS[other], 0);
            s.buffer_targets[static_cast<size_t>(other)] = 0;
        }
    }
    s.gl.glBindBuffer(BUFFER_TARGETS[target], buffer);
    slot = buffer;
}

void use_target_draw_buffers(GL_State& s, Target& target, const uint32_t* buffers, int64_t count, uint32_t srgb_mask) {
    const auto n = static_cast<size_t>(std::clamp<int64_t>(count, 0, 8));
    if (s.context && &target == s.context->swapchain_target) {
        const bool on = n > 0 && buffers[0] < 32 && ((srgb_mask >> buffers[0]) & 1) != 0;
        if (on != s.framebuffer_srgb) {
            set_enabled(s, GL_FRAMEBUFFER_SRGB, on);
            s.framebuffer_srgb = on;
        }
        return;
    }
    if (!s.framebuffer_srgb) {
        s.gl.glEnable(GL_FRAMEBUFFER_SRGB);
        s.framebuffer_srgb = true;
    }
    GL_Target& t = gl_target(&target);
    if (srgb_mask != t.srgb_mask) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t b = buffers[i];
            if (b >= 8 || b >= target.color_count) continue;
            if (((srgb_mask ^ t.srgb_mask) >> b & 1) == 0) continue;
            const Target_Attachment& a = target.colors[b];
            if (!a.texture) continue;
            const GL_Texture& gt = gl_texture(a.texture);
            const uint32_t name = (srgb_mask >> b & 1) && gt.srgb_view ? gt.srgb_view : gt.texture;
            if (a.layer)
                s.gl.glNamedFramebufferTextureLayer(t.framebuffer, GL_COLOR_ATTACHMENT0 + b, name,
                                                    static_cast<GLint>(a.level), static_cast<GLint>(*a.layer));
            else
                s.gl.glNamedFramebufferTexture(t.framebuffer, GL_COLOR_ATTACHMENT0 + b, name,
                                               static_cast<GLint>(a.level));
        }
        t.srgb_mask = srgb_mask;
    }
    std::array<GLenum, 8> draw{};
    for (size_t i = 0; i < n; ++i) draw[i] = GL_COLOR_ATTACHMENT0 + buffers[i];
    if (n == 1)
        s.gl.glNamedFramebufferDrawBuffer(t.framebuffer, draw[0]);
    else if (n > 1)
        s.gl.glNamedFramebufferDrawBuffers(t.framebuffer, static_cast<GLsizei>(n), draw.data());
    else
        s.gl.glNamedFramebufferDrawBuffer(t.framebuffer, GL_NONE);
    for (size_t i = 0; i < n; ++i) t.draw_buffers[i] = buffers[i];
    t.draw_buffer_count = static_cast<uint32_t>(n);
}

void invalidate_texture_units(GL_State& s, uint32_t texture) {
    if (texture == 0) return;
    for (size_t i = 0; i < 16; ++i) {
        if (s.texture_units[i] == texture) s.texture_units[i] = 0;
        for (uint32_t& k : s.texture_kind_units[i])
            if (k == texture) k = 0;
        if (s.image_units[i].texture == texture) s.image_units[i] = {};
    }
}

void sampler_evict(uint32_t sampler, void* state) {
    auto& s = *static_cast<GL_State*>(state);
    for (uint32_t& unit : s.sampler_units)
        if (unit == sampler) unit = 0;
    s.gl.glDeleteSamplers(1, &sampler);
}

void vertex_array_evict(uint32_t vertex_array, void* state) {
    auto& s = *static_cast<GL_State*>(state);
    if (s.vertex_array == vertex_array) s.vertex_array = 0;
    s.gl.glDeleteVertexArrays(1, &vertex_array);
}

namespace {

GLint wrap_mode(uint64_t address) {
    switch (address) {
        case 1: return GL_MIRRORED_REPEAT;
        case 2: return GL_CLAMP_TO_EDGE;
        case 3: return GL_CLAMP_TO_BORDER;
        default: return GL_REPEAT;
    }
}

uint32_t make_sampler(GL_State& s, const uint8_t* b) {
    GLuint sampler = 0;
    s.gl.glCreateSamplers(1, &sampler);
    const uint64_t min = get<uint64_t>(b + 8), mag = get<uint64_t>(b + 16), mip = get<uint64_t>(b + 24);
    static constexpr GLint MIN_FILTERS[2][3] = {{GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR},
                                                {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR}};
    s.gl.glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, MIN_FILTERS[min ? 1 : 0][std::min<uint64_t>(mip, 2)]);
    s.gl.glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag ? GL_LINEAR : GL_NEAREST);
    const GLenum wraps[] = {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R};
    bool border = false;
    for (size_t i = 0; i < 3; ++i) {
        const uint64_t a = get<uint64_t>(b + 32 + 8 * i);
        border = border || a == 3;
        s.gl.glSamplerParameteri(sampler, wraps[i], wrap_mode(a));
    }
    s.gl.glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, get<float>(b + 64));
    s.gl.glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, get<float>(b + 68));
    if (border) {
        std::array<float, 4> color{};
        std::memcpy(color.data(), b + 72, 16);
        s.gl.glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, color.data());
    }
    return sampler;
}

// Updates `cache[0..count)` to `names`; one unit changed binds it alone,
// several rebind the whole range in one call.
template <class One, class Many>
void bind_units(std::array<uint32_t, 16>& cache, const std::array<uint32_t, 16>& names, size_t count, One one,
                Many many) {
    size_t changed = 0, last = 0;
    for (size_t i = 0; i < count; ++i)
        if (cache[i] != names[i]) ++changed, last = i;
    if (changed == 1)
        one(static_cast<GLuint>(last), names[last]);
    else if (changed > 1)
        many(static_cast<GLsizei>(count), names.data());
    for (size_t i = 0; i < count; ++i) cache[i] = names[i];
}

}  // namespace

void bind_textures(GL_State& s, const uint8_t* bindings, int64_t count) {
    const auto n = static_cast<size_t>(std::clamp<int64_t>(count, 0, 16));
    std::array<uint32_t, 16> textures{}, samplers{};
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* b = bindings + 96 * i;
        Texture* t = get_ptr<Texture>(b);
        if (t) {
            const GL_Texture& gt = gl_texture(t);
            textures[i] = b[88] && gt.srgb_view ? gt.srgb_view : gt.texture;
            s.texture_kind_units[i][static_cast<size_t>(t->kind) & 3] = textures[i];
        }
        Sampler_Key key;
        std::memcpy(key.data(), b + 8, key.size());
        if (auto hit = s.samplers.find(key)) {
            samplers[i] = *hit;
        } else {
            samplers[i] = make_sampler(s, b);
            s.samplers.insert(key, samplers[i]);
        }
    }
    bind_units(
        s.texture_units, textures, n, [&](GLuint unit, uint32_t name) { s.gl.glBindTextureUnit(unit, name); },
        [&](GLsizei c, const uint32_t* names) { s.gl.glBindTextures(0, c, names); });
    bind_units(
        s.sampler_units, samplers, n, [&](GLuint unit, uint32_t name) { s.gl.glBindSampler(unit, name); },
        [&](GLsizei c, const uint32_t* names) { s.gl.glBindSamplers(0, c, names); });
}

void bind_images(GL_State& s, const uint8_t* bindings, int64_t count) {
    const auto n = static_cast<size_t>(std::clamp<int64_t>(count, 0, 16));
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* b = bindings + 24 * i;
        Texture* t = get_ptr<Texture>(b);
        if (!t) continue;
        const uint64_t access = get<uint64_t>(b + 16);
        const Image_Unit unit{gl_texture(t).texture, static_cast<uint32_t>(get<uint64_t>(b + 8)),
                              access == 1   ? GLenum{GL_READ_ONLY}
                              : access == 3 ? GLenum{GL_READ_WRITE}
                                            : GLenum{GL_WRITE_ONLY},
                              convert_texture_format(t->format).internal};
        if (unit == s.image_units[i]) continue;
        const bool layered = t->kind == Texture_Kind::TEXTURE_3D || t->kind == Texture_Kind::TEXTURE_CM;
        s.gl.glBindImageTexture(static_cast<GLuint>(i), unit.texture, static_cast<GLint>(unit.level),
                                layered ? GL_TRUE : GL_FALSE, 0, unit.access, unit.format);
        s.image_units[i] = unit;
    }
}

void bind_storage_buffers(GL_State& s, const uint8_t* bindings, int64_t count) {
    const auto n = static_cast<size_t>(std::clamp<int64_t>(count, 0, 16));
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* b = bindings + 48 * i;
        Heap* heap = get_ptr<Heap>(b);
        if (!heap) continue;
        const uint32_t buffer = gl_heap(heap).buffer;
        const uint64_t offset = get<uint64_t>(b + 8) + get<uint64_t>(b + 32);
        uint64_t size = get<uint64_t>(b + 40);
        if (s.device.vendor == Device_Vendor::INTEL) size = get<uint64_t>(b + 16) - get<uint64_t>(b + 32);
        Storage_Unit& unit = s.storage_units[i];
        if (unit.buffer == buffer && unit.offset == offset && unit.size >= size) continue;
        s.gl.glBindBufferRange(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(i), buffer,
                               static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size));
        unit = {buffer, offset, size};
    }
}

// ---------------------------------------------------------------- barriers

void heap_barrier_clear(GL_Heap& heap, Heap_Barrier barrier) {
    auto& list = heap.barriers[static_cast<size_t>(barrier)];
    list.clear();
    list.push_back({0, 0});
    list.push_back({UINT64_MAX, UINT64_MAX});
}

void heap_barrier_add(GL_Heap& heap, Byte_Range range) {
    for (auto& list : heap.barriers) {
        auto at = std::find_if(list.begin(), list.end(), [&](const Byte_Range& r) { return r.begin >= range.begin; });
        list.insert(at, range);
        size_t kept = 0;
        for (size_t i = 1; i < list.size(); ++i) {
            if (list[i].begin <= list[kept].end) {
                list[kept].end = std::max(list[kept].end, list[i].end);
            } else {
                list[++kept] = list[i];
            }
        }
        list.resize(kept + 1);
    }
}

bool heap_barrier_overlaps(const std::vector<Byte_Range>& list, Byte_Range r) {
    if (list.empty()) return false;
    auto it = std::upper_bound(list.begin(), list.end(), r.begin,
                               [](uint64_t v, const Byte_Range& x) { return v < x.begin; });
    auto overlaps = [&](const Byte_Range& x) { return std::max(x.begin, r.begin) < std::min(x.end, r.end); };
    if (it != list.end() && overlaps(*it)) return true;
    return it != list.begin() && overlaps(*(it - 1));
}

namespace {

bool range_hits(Heap* heap, Heap_Barrier kind, uint64_t begin, uint64_t length) {
    if (!heap) return false;
    return heap_barrier_overlaps(gl_heap(heap).barriers[static_cast<size_t>(kind)], {begin, begin + length});
}

}  // namespace

uint32_t apply_buffer_barriers(const uint8_t* storage, int64_t storage_count, const uint8_t* vertex_inputs,
                               int64_t vertex_input_count, const Transfer_Item* items, int64_t item_count,
                               const Buffer_Range* indirect, const Buffer_Range* elements) {
    uint32_t bits = 0;
    for (int64_t i = 0; i < storage_count; ++i) {
        const uint8_t* b = storage + 48 * i;
        if (range_hits(get_ptr<Heap>(b), STORAGE, get<uint64_t>(b + 8) + get<uint64_t>(b + 32), get<uint64_t>(b + 40)))
            bits |= GL_SHADER_STORAGE_BARRIER_BIT;
    }
    if (indirect && range_hits(indirect->heap, COMMAND, indirect->offset, indirect->length))
        bits |= GL_COMMAND_BARRIER_BIT;
    for (int64_t i = 0; i < vertex_input_count; ++i) {
        const uint8_t* v = vertex_inputs + 176 * i;
        if (range_hits(get_ptr<Heap>(v), VERTEX, get<uint64_t>(v + 8) + get<uint64_t>(v + 24), get<uint64_t>(v + 16)))
            bits |= GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT;
    }
    if (elements && range_hits(elements->heap, ELEMENT, elements->offset, elements->length))
        bits |= GL_ELEMENT_ARRAY_BARRIER_BIT;
    for (int64_t i = 0; i < item_count; ++i)
        if (range_hits(items[i].heap, UPDATE, items[i].offset, items[i].length)) bits |= GL_BUFFER_UPDATE_BARRIER_BIT;
    return bits;
}

void reset_heap_barriers(GL_State& s, uint32_t issued) {
    for (int k = 0; k < HEAP_BARRIER_COUNT; ++k)
        if (issued & HEAP_BARRIER_BITS[k])
            for (GL_Heap* h : s.heaps) heap_barrier_clear(*h, static_cast<Heap_Barrier>(k));
}

void update_heap_barriers(GL_State& s, const uint8_t* storage, int64_t storage_count, uint32_t issued) {
    reset_heap_barriers(s, issued);
    for (int64_t i = 0; i < storage_count; ++i) {
        const uint8_t* b = storage + 48 * i;
        Heap* heap = get_ptr<Heap>(b);
        if (!heap || (get<uint64_t>(b + 24) & 2) == 0) continue;
        const uint64_t begin = get<uint64_t>(b + 8) + get<uint64_t>(b + 32);
        heap_barrier_add(gl_heap(heap), {begin, begin + get<uint64_t>(b + 40)});
    }
}

uint32_t apply_texture_barriers(GL_State& s, const uint8_t* textures, int64_t texture_count, const uint8_t* images,
                                int64_t image_count) {
    struct Use {
        GL_Texture* texture;
        uint8_t usage;
        uint8_t flags;
    };
    std::array<Use, 32> uses{};
    size_t n = 0;
    auto note = [&](Texture* t, uint8_t usage) {
        if (!t) return;
        GL_Texture* gt = &gl_texture(t);
        for (size_t i = 0; i < n; ++i)
            if (uses[i].texture == gt) {
                uses[i].usage |= usage;
                return;
            }
        uses[n++] = {gt, usage, gt->access};
    };
    for (int64_t i = 0; i < texture_count; ++i) note(get_ptr<Texture>(textures + 96 * i), 1);
    for (int64_t i = 0; i < image_count; ++i) {
        const uint8_t* b = images + 24 * i;
        const uint64_t access = get<uint64_t>(b + 16);
        note(get_ptr<Texture>(b), static_cast<uint8_t>(((access & 1) ? 1 : 0) | ((access & 2) ? 2 : 0)));
    }
    bool need_fetch = false, need_image = false;
    for (size_t i = 0; i < n; ++i) {
        need_fetch = need_fetch || ((uses[i].flags & 2) && (uses[i].usage & 1));
        need_image = need_image || ((uses[i].usage & 2) && uses[i].flags != 0);
    }
    uint32_t bits = 0;
    if (need_fetch) {
        bits |= GL_TEXTURE_FETCH_BARRIER_BIT;
        for (GL_Texture* t : s.written_set) t->access &= static_cast<uint8_t>(~2u);
        s.written_set.clear();
    }
    if (need_image) {
        bits |= GL_SHADER_IMAGE_ACCESS_BARRIER_BIT;
        for (GL_Texture* t : s.written_set) t->access &= static_cast<uint8_t>(~2u);
        for (GL_Texture* t : s.read_set) t->access &= static_cast<uint8_t>(~1u);
        s.written_set.clear();
        s.read_set.clear();
    }
    for (size_t i = 0; i < n; ++i) {
        const Use& u = uses[i];
        uint8_t f = u.usage & 1;
        if (!need_image) f |= u.flags & 1;
        f |= u.usage & 2;
        if (!need_image && !need_fetch) f |= u.flags & 2;
        u.texture->access = f;
        if (f & 1) s.read_set.insert(u.texture);
        if (f & 2) s.written_set.insert(u.texture);
    }
    return bits;
}

// ---------------------------------------------------------------- draws and dispatches

namespace {

constexpr int64_t DRAW_PROGRAM = 264, DRAW_TARGET = 288, DRAW_INPUTS = 296, DRAW_ELEMENTS = 648,
                  DRAW_PRIMITIVE = 680, DRAW_BUFFERS = 688, DRAW_BUFFER_COUNT = 720, DRAW_STORAGE = 728,
                  DRAW_STORAGE_COUNT = 1496, DRAW_IMAGES = 1504, DRAW_IMAGE_COUNT = 1888, DRAW_TEXTURES = 1896,
                  DRAW_TEXTURE_COUNT = 3432, DRAW_COUNTS = 3440;
constexpr int64_t DISPATCH_STORAGE = 24, DISPATCH_STORAGE_COUNT = 792, DISPATCH_IMAGES = 800,
                  DISPATCH_IMAGE_COUNT = 1184, DISPATCH_TEXTURES = 1192, DISPATCH_TEXTURE_COUNT = 2728;

Buffer_Range range_at(const uint8_t* at) { return {get_ptr<Heap>(at), get<uint64_t>(at + 8), get<uint64_t>(at + 16)}; }

void use_program(GL_State& s, const uint8_t* program_at) {
    auto* p = get_ptr<Program>(program_at);
    const uint32_t name = p ? gl_program(p).program : 0;
    if (name != s.current_program) {
        s.gl.glUseProgram(name);
        s.current_program = name;
    }
}

int64_t setup_attributes(GL_State& s, uint32_t array, const uint8_t* input, int64_t first, GLuint binding) {
    const int64_t count = std::clamp<int64_t>(get<int64_t>(input + 160), 0, 8);
    for (int64_t k = 0; k < count; ++k) {
        const uint8_t* a = input + 32 + 16 * k;
        const auto location = static_cast<GLuint>(first + k);
        s.gl.glEnableVertexArrayAttrib(array, location);
        s.gl.glVertexArrayAttribBinding(array, location, binding);
        s.gl.glVertexArrayAttribFormat(array, location, (a[0] & 3) + 1, GL_FLOAT, GL_TRUE, get<uint32_t>(a + 8));
    }
    if (binding == 1) s.gl.glVertexArrayBindingDivisor(array, 1, 1);
    return count;
}

}  // namespace

void do_command_dispatch_common(GL_State& s, const uint8_t* p, const Buffer_Range* indirect) {
    const int64_t textures = get<int64_t>(p + DISPATCH_TEXTURE_COUNT), images = get<int64_t>(p + DISPATCH_IMAGE_COUNT),
                  storage = get<int64_t>(p + DISPATCH_STORAGE_COUNT);
    bind_textures(s, p + DISPATCH_TEXTURES, textures);
    bind_images(s, p + DISPATCH_IMAGES, images);
    bind_storage_buffers(s, p + DISPATCH_STORAGE, storage);
    if (indirect && indirect->heap) use_buffer_handle(s, gl_heap(indirect->heap).buffer, DISPATCH_INDIRECT_TARGET);
    use_program(s, p);
    const uint32_t bits = apply_texture_barriers(s, p + DISPATCH_TEXTURES, textures, p + DISPATCH_IMAGES, images) |
                          apply_buffer_barriers(p + DISPATCH_STORAGE, storage, nullptr, 0, nullptr, 0,
                                                indirect && indirect->heap ? indirect : nullptr, nullptr);
    if (bits) s.gl.glMemoryBarrier(bits);
    update_heap_barriers(s, p + DISPATCH_STORAGE, storage, bits);
}

void do_draw_common(GL_State& s, const uint8_t* p, const Buffer_Range* indirect) {
    Pipeline_State state;
    std::memcpy(&state, p, sizeof state);
    const int64_t buffer_count = std::clamp<int64_t>(get<int64_t>(p + DRAW_BUFFER_COUNT), 0, 8);
    apply_state_delta(s, state, buffer_count);

    Vertex_Array_Key key;
    std::memcpy(key.data(), p + DRAW_INPUTS, key.size());
    const Buffer_Range elements = range_at(p + DRAW_ELEMENTS);
    uint32_t array = 0;
    if (auto hit = s.vertex_arrays.find(key)) {
        array = *hit;
    } else {
        s.gl.glCreateVertexArrays(1, &array);
        const uint8_t* in0 = p + DRAW_INPUTS;
        const uint8_t* in1 = p + DRAW_INPUTS + 176;
        int64_t next = 0;
        if (get_ptr<Heap>(in0)) next = setup_attributes(s, array, in0, 0, 0);
        if (get_ptr<Heap>(in1)) setup_attributes(s, array, in1, next, 1);
        for (GLuint b = 0; b < 2; ++b) {
            const uint8_t* in = p + DRAW_INPUTS + 176 * b;
            if (Heap* h = get_ptr<Heap>(in))
                s.gl.glVertexArrayVertexBuffer(array, b, gl_heap(h).buffer,
                                               static_cast<GLintptr>(get<uint64_t>(in + 8) + get<uint64_t>(in + 24)),
                                               static_cast<GLsizei>(get<uint64_t>(in + 168)));
        }
        if (elements.heap) s.gl.glVertexArrayElementBuffer(array, gl_heap(elements.heap).buffer);
        s.vertex_arrays.insert(key, array);
    }
    if (array != s.vertex_array) {
        s.gl.glBindVertexArray(array);
        s.vertex_array = array;
    }

    const int64_t textures = get<int64_t>(p + DRAW_TEXTURE_COUNT), images = get<int64_t>(p + DRAW_IMAGE_COUNT),
                  storage = get<int64_t>(p + DRAW_STORAGE_COUNT);
    bind_textures(s, p + DRAW_TEXTURES, textures);
    bind_images(s, p + DRAW_IMAGES, images);
    bind_storage_buffers(s, p + DRAW_STORAGE, storage);
    if (indirect && indirect->heap) use_buffer_handle(s, gl_heap(indirect->heap).buffer, DRAW_INDIRECT_TARGET);

    std::array<uint32_t, 8> buffers{};
    uint32_t srgb = 0;
    for (int64_t i = 0; i < buffer_count; ++i) {
        buffers[static_cast<size_t>(i)] = get<uint32_t>(p + DRAW_BUFFERS + 4 * i);
        if (state.colors[static_cast<size_t>(i)].srgb && buffers[static_cast<size_t>(i)] < 32)
            srgb |= 1u << buffers[static_cast<size_t>(i)];
    }
    Target* target = get_ptr<Target>(p + DRAW_TARGET);
    uint32_t bits = 0;
    if (target) {
        const uint32_t framebuffer = framebuffer_of(s, target);
        if (framebuffer != s.draw_framebuffer) {
            s.gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
            s.draw_framebuffer = framebuffer;
        }
        use_target_draw_buffers(s, *target, buffers.data(), buffer_count, srgb);
        for (int64_t i = 0; i < buffer_count; ++i) {
            const uint32_t b = buffers[static_cast<size_t>(i)];
            if (b < target->color_count && target->colors[b].texture &&
                target != (s.context ? s.context->swapchain_target : nullptr) &&
                (gl_texture(target->colors[b].texture).access & 2))
                bits |= GL_FRAMEBUFFER_BARRIER_BIT;
        }
    }
    use_program(s, p + DRAW_PROGRAM);
    bits |= apply_buffer_barriers(p + DRAW_STORAGE, storage, p + DRAW_INPUTS, 2, nullptr, 0,
                                  indirect && indirect->heap ? indirect : nullptr, elements.heap ? &elements : nullptr);
    bits |= apply_texture_barriers(s, p + DRAW_TEXTURES, textures, p + DRAW_IMAGES, images);
    if (bits) s.gl.glMemoryBarrier(bits);
    update_heap_barriers(s, p + DRAW_STORAGE, storage, bits);
}

void do_update_uniforms(GL_State& s, const Program& program, uint64_t mask_low, uint64_t mask_high,
                        const uint8_t* v) {
    const GLuint prog = gl_program(const_cast<Program*>(&program)).program;
    for (int i = 0; i < 128; ++i) {
        const bool set = i < 64 ? ((mask_low >> i) & 1) : ((mask_high >> (i - 64)) & 1);
        if (!set) continue;
        if (static_cast<size_t>(i) >= program.registers.size()) break;
        const Value_Kind k = program.registers[static_cast<size_t>(i)].kind;
        auto* f = reinterpret_cast<const GLfloat*>(v);
        auto* n = reinterpret_cast<const GLint*>(v);
        auto* u = reinterpret_cast<const GLuint*>(v);
        auto& gl = s.gl;
        switch (k) {
            case Value_Kind::UINT: gl.glProgramUniform1uiv(prog, i, 1, u); break;
            case Value_Kind::FLOAT: gl.glProgramUniform1fv(prog, i, 1, f); break;
            case Value_Kind::IVEC2: gl.glProgramUniform2iv(prog, i, 1, n); break;
            case Value_Kind::IVEC3: gl.glProgramUniform3iv(prog, i, 1, n); break;
            case Value_Kind::IVEC4: gl.glProgramUniform4iv(prog, i, 1, n); break;
            case Value_Kind::UVEC2: gl.glProgramUniform2uiv(prog, i, 1, u); break;
            case Value_Kind::UVEC3: gl.glProgramUniform3uiv(prog, i, 1, u); break;
            case Value_Kind::UVEC4: gl.glProgramUniform4uiv(prog, i, 1, u); break;
            case Value_Kind::VEC2: gl.glProgramUniform2fv(prog, i, 1, f); break;
            case Value_Kind::VEC3: gl.glProgramUniform3fv(prog, i, 1, f); break;
            case Value_Kind::VEC4: gl.glProgramUniform4fv(prog, i, 1, f); break;
            case Value_Kind::MAT2X2: gl.glProgramUniformMatrix2fv(prog, i, 1, GL_FALSE, f); break;
            case Value_Kind::MAT3X3: gl.glProgramUniformMatrix3fv(prog, i, 1, GL_FALSE, f); break;
            case Value_Kind::MAT4X4: gl.glProgramUniformMatrix4fv(prog, i, 1, GL_FALSE, f); break;
            case Value_Kind::MAT2X3: gl.glProgramUniformMatrix2x3fv(prog, i, 1, GL_FALSE, f); break;
            case Value_Kind::MAT3X2: gl.glProgramUniformMatrix3x2fv(prog, i, 1, GL_FALSE, f); break;
            case Value_Kind::MAT2X4: gl.glProgramUniformMatrix2x4fv(prog, i, 1, GL_FALSE, f); break;
            case Value_Kind::MAT4X2: gl.glProgramUniformMatrix4x2fv(prog, i, 1, GL_FALSE, f); break;
            case Value_Kind::MAT3X4: gl.glProgramUniformMatrix3x4fv(prog, i, 1, GL_FALSE, f); break;
            case Value_Kind::MAT4X3: gl.glProgramUniformMatrix4x3fv(prog, i, 1, GL_FALSE, f); break;
            default: gl.glProgramUniform1iv(prog, i, 1, n); break;  // samplers, images, INT, BOOL
        }
        v += uniform_value_bytes(k);
    }
}

void do_direct_draw(GL_State& s, const uint8_t* p) {
    const GLenum mode = PRIMITIVES[p[DRAW_PRIMITIVE] & 3];
    const auto count = static_cast<GLsizei>(get<uint32_t>(p + DRAW_COUNTS));
    const auto first = get<uint32_t>(p + DRAW_COUNTS + 4);
    const auto instances = static_cast<GLsizei>(get<uint32_t>(p + DRAW_COUNTS + 8));
    const int32_t base_vertex = get<int32_t>(p + DRAW_COUNTS + 12);
    const uint32_t base_instance = get<uint32_t>(p + DRAW_COUNTS + 16);
    const Buffer_Range elements = range_at(p + DRAW_ELEMENTS);
    const int selector = (base_vertex != 0 ? 1 : 0) | (base_instance != 0 ? 2 : 0) | (instances != 0 ? 4 : 0) |
                         (elements.heap ? 8 : 0);
    const bool wide = p[DRAW_ELEMENTS + 24] != 0;
    const GLenum type = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    const void* offset = reinterpret_cast<const void*>(
        static_cast<uintptr_t>(elements.offset + uint64_t{first} * (wide ? 4 : 2)));
    auto& gl = s.gl;
    switch (selector) {
        case 0: gl.glDrawArrays(mode, static_cast<GLint>(first), count); break;
        case 4: gl.glDrawArraysInstanced(mode, static_cast<GLint>(first), count, instances); break;
        case 6:
            gl.glDrawArraysInstancedBaseInstance(mode, static_cast<GLint>(first), count, instances, base_instance);
            break;
        case 8: gl.glDrawElements(mode, count, type, offset); break;
        case 9: gl.glDrawElementsBaseVertex(mode, count, type, offset, base_vertex); break;
        case 12: gl.glDrawElementsInstanced(mode, count, type, offset, instances); break;
        case 13: gl.glDrawElementsInstancedBaseVertex(mode, count, type, offset, instances, base_vertex); break;
        case 14: gl.glDrawElementsInstancedBaseInstance(mode, count, type, offset, instances, base_instance); break;
        case 15:
            gl.glDrawElementsInstancedBaseVertexBaseInstance(mode, count, type, offset, instances, base_vertex,
                                                             base_instance);
            break;
        default: qts::log_error("Invalid draw: base vertex or base instance without what they apply to"); break;
    }
}

}  // namespace qri
