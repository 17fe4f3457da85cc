#include "pyrelith_simulator/models/model_arena.hpp"

#include "pyrelith_simulator/gpu/context.hpp"
#include "qts/log.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

namespace pyrelith_simulator {

size_t arena_max_regions = std::numeric_limits<size_t>::max();

void arena_init(Arena& arena) {
    arena.regions.clear();
    arena.regions.reserve(16);
}

void arena_fini(Arena& arena) { std::vector<Arena_Region>().swap(arena.regions); }

bool arena_push(Arena& arena, const Arena_Region& region) {
    if (arena.regions.size() >= arena_max_regions) return false;
    try {
        arena.regions.push_back(region);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

Arena_Allocation arena_allocate(Arena& arena, uint64_t size) {
    std::vector<Arena_Region>& r = arena.regions;
    for (size_t i = 0; i < r.size(); ++i) {
        if (!r[i].free || r[i].size < size) continue;
        const Arena_Region taken = r[i];
        if (taken.size == size) {
            r[i].free = false;
            return {taken.offset, true};
        }
        // Split: the rest stays free directly behind the taken range. The
        // push may move the array, so the region is addressed by index.
        if (!arena_push(arena, Arena_Region{})) return {0, false};
        std::move_backward(r.begin() + static_cast<ptrdiff_t>(i) + 1, r.end() - 1, r.end());
        r[i] = Arena_Region{taken.offset, size, false};
        r[i + 1] = Arena_Region{taken.offset + size, taken.size - size, true};
        return {taken.offset, true};
    }
    const uint64_t offset = r.empty() ? 0 : r.back().offset + r.back().size;
    if (!arena_push(arena, Arena_Region{offset, size, false})) return {0, false};
    return {offset, true};
}

void arena_release(Arena& arena, uint64_t offset) {
    std::vector<Arena_Region>& r = arena.regions;
    const auto it = std::lower_bound(r.begin(), r.end(), offset,
                                     [](const Arena_Region& a, uint64_t o) { return a.offset < o; });
    if (it == r.end() || it->offset != offset) return;
    size_t i = static_cast<size_t>(it - r.begin());
    r[i].free = true;
    while (i > 0 && r[i - 1].free) {
        r[i - 1].size += r[i].size;
        r.erase(r.begin() + static_cast<ptrdiff_t>(i));
        --i;
    }
    if (i + 1 < r.size() && r[i + 1].free) {
        r[i + 1].offset = r[i].offset;
        r[i + 1].size += r[i].size;
        r.erase(r.begin() + static_cast<ptrdiff_t>(i));
    }
}

std::optional<uint64_t> model_buffer_reserve(Context& ctx, uint64_t size) {
    Simulation_Context& sim = ctx.sim_ctx;
    const Arena_Allocation a = arena_allocate(sim.model_arena, size);
    if (!a.ok) return std::nullopt;
    const uint64_t end = a.offset + size;
    // The buffer may hold less than the record says (created under a size
    // cap): what it really holds decides the growth and bounds the copy.
    auto current = static_cast<uint64_t>(std::max<int64_t>(sim.ssbo_model_size, 0));
    if (sim.ssbo_model != 0) {
        GLint64 real = 0;
        glGetNamedBufferParameteri64v(sim.ssbo_model, GL_BUFFER_SIZE, &real);
        current = std::min(current, static_cast<uint64_t>(std::max<GLint64>(real, 0)));
    } else {
        current = 0;
    }
    if (end < current) return a.offset;

    // Doubled at least once: a range ending exactly at the end grows it too.
    uint64_t grown = std::max<uint64_t>(current, 256);
    do grown *= 2;
    while (grown < end);
    GLuint buffer = 0;
    glCreateBuffers(1, &buffer);
    glNamedBufferData(buffer, static_cast<GLsizeiptr>(grown), nullptr, GL_STATIC_DRAW);
    // A growth the device cannot hold refuses the range and keeps the old
    // buffer, rather than going on with a buffer that has no storage.
    bool out_of_memory = false;
    for (GLenum e; (e = glGetError()) != GL_NO_ERROR;) {
        if (e == GL_OUT_OF_MEMORY)
            out_of_memory = true;
        else
            qts::log_error("OpenGL error 0x{:04x} while growing the model buffer", e);
    }
    if (out_of_memory) {
        glDeleteBuffers(1, &buffer);
        arena_release(sim.model_arena, a.offset);
        return std::nullopt;
    }
    const GLuint zero = 0;
    glClearNamedBufferData(buffer, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    // Only what the old buffer holds is copied: the new range itself has not
    // been written yet and may lie past the old end.
    if (sim.ssbo_model != 0) {
        for (const Arena_Region& r : sim.model_arena.regions) {
            if (r.free || r.offset >= current) continue;
            const uint64_t n = std::min(r.size, current - r.offset);
            glCopyNamedBufferSubData(sim.ssbo_model, buffer, static_cast<GLintptr>(r.offset),
                                     static_cast<GLintptr>(r.offset), static_cast<GLsizeiptr>(n));
        }
        glDeleteBuffers(1, &sim.ssbo_model);
    }
    sim.ssbo_model = buffer;
    sim.ssbo_model_size = static_cast<int64_t>(grown);
    return a.offset;
}

}  // namespace pyrelith_simulator
