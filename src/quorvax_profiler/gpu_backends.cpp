// The two GPU backends of the profiler: OpenGL timestamp queries and a null
// GPU with a settable clock for tests and headless runs.

#include "quorvax_profiler/profiler.hpp"

#include <epoxy/gl.h>

namespace quorvax_profiler {
namespace {

// These functions need a current OpenGL context on the calling thread; they ignore the data
// pointer, which gl_backend sets to null.
uint32_t gl_create_query(void*) {
    GLuint q = 0;
    glGenQueries(1, &q);
    return q;
}
void gl_delete_query(void*, uint32_t query) {
    const GLuint q = query;
    glDeleteQueries(1, &q);
}
// The GPU writes the time once the commands issued before it have finished, so the result arrives
// later and has to be polled.
void gl_query_timestamp(void*, uint32_t query) { glQueryCounter(query, GL_TIMESTAMP); }
bool gl_result_available(void*, uint32_t query) {
    GLint available = 0;
    glGetQueryObjectiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
    return available != 0;
}
// Reading a result that is not available yet makes the caller wait for the GPU.
uint64_t gl_result(void*, uint32_t query) {
    GLuint64 ns = 0;
    glGetQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
    return ns;
}
void gl_push_debug_group(void*, std::string_view name) {
    // The length is passed because a string_view need not end in a zero byte.
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(name.size()), name.data());
}
void gl_pop_debug_group(void*) { glPopDebugGroup(); }

// Ids start at 1, since the profiler takes 0 for "no query yet": id 1 is queries[0], while 0 and
// ids past the end give null.
Null_Gpu::Query* null_query(void* data, uint32_t query) {
    auto& gpu = *static_cast<Null_Gpu*>(data);
    return query >= 1 && query <= gpu.queries.size() ? &gpu.queries[query - 1] : nullptr;
}
uint32_t null_create_query(void* data) {
    auto& gpu = *static_cast<Null_Gpu*>(data);
    gpu.queries.push_back({0, false, true});
    return static_cast<uint32_t>(gpu.queries.size());
}
void null_delete_query(void* data, uint32_t query) {
    // Marked rather than erased, so that later ids keep matching their index.
    if (Null_Gpu::Query* q = null_query(data, query)) q->live = false;
}
void null_query_timestamp(void* data, uint32_t query) {
    auto& gpu = *static_cast<Null_Gpu*>(data);
    if (Null_Gpu::Query* q = null_query(data, query)) {
        // With clock 100 and tick 10, a begin and end pair reads 100 and 110, a duration of 10.
        // Under hold the time is stored but stays unavailable until release.
        q->time = gpu.clock;
        q->available = !gpu.hold;
    }
    gpu.clock += gpu.tick;
}
bool null_result_available(void* data, uint32_t query) {
    const Null_Gpu::Query* q = null_query(data, query);
    return q && q->available;
}
uint64_t null_result(void* data, uint32_t query) {
    const Null_Gpu::Query* q = null_query(data, query);
    return q ? static_cast<uint64_t>(q->time) : 0;
}
void null_push_debug_group(void* data, std::string_view name) {
    auto& gpu = *static_cast<Null_Gpu*>(data);
    gpu.debug_groups.emplace_back(name);
    ++gpu.debug_groups_pushed;
}
void null_pop_debug_group(void* data) {
    auto& gpu = *static_cast<Null_Gpu*>(data);
    if (!gpu.debug_groups.empty()) gpu.debug_groups.pop_back();
}

}  // namespace

Gpu_Backend gl_backend() {
    return {nullptr,          gl_create_query, gl_delete_query,     gl_query_timestamp,
            gl_result_available, gl_result,    gl_push_debug_group, gl_pop_debug_group};
}

// hold itself is unchanged, so timestamps taken later while it is set wait for another release.
void Null_Gpu::release() {
    for (Query& q : queries) q.available = true;
}

size_t Null_Gpu::live_queries() const {
    size_t n = 0;
    for (const Query& q : queries) n += q.live;
    return n;
}

// The backend keeps a pointer to gpu, which must outlive its use.
Gpu_Backend null_backend(Null_Gpu& gpu) {
    return {&gpu,          null_create_query, null_delete_query,     null_query_timestamp,
            null_result_available, null_result, null_push_debug_group, null_pop_debug_group};
}

}  // namespace quorvax_profiler
