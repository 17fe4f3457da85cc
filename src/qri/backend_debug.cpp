// The two backends without a GPU: "qri-null" drops every record and
// "qri-debug" logs each one. Both complete the promises of the records they
// are given, so callers waiting on uploads and creations move on.

#include "qri/context.hpp"

namespace qri {

namespace {

bool trivial_init(void*, const Descriptor&) { return true; }
void trivial_fini(void*) {}
bool trivial_begin(void*) { return true; }
bool trivial_present(void*) { return true; }
Resource_Sizes trivial_sizes() { return {}; }
Device trivial_device(void*) { return {}; }
Api trivial_api(void*) { return {}; }

bool null_submit(void*, Command_Buffer& commands, Context&) {
    complete_promises_without_gpu(commands);
    return true;
}

bool debug_submit(void*, Command_Buffer& commands, Context&) {
    complete_promises_without_gpu(commands);
    for (const uint8_t* r = command_buffer_next(commands, nullptr); r; r = command_buffer_next(commands, r)) {
        const Location where = command_location(r);
        qts::log_warn("{}:{}:{} {}\n", where.file, where.line, where.column,
                      command_kind_display_name(command_kind(r)));
    }
    return true;
}

// The two tables differ in `begin` (absent for "qri-null") and `submit`.
constexpr Backend trivial_backend(bool (*begin)(void*), bool (*submit)(void*, Command_Buffer&, Context&)) {
    return {
        .init = trivial_init,
        .fini = trivial_fini,
        .begin = begin,
        .submit = submit,
        .present = trivial_present,
        .query_resource_sizes = trivial_sizes,
        .query_device = trivial_device,
        .query_api = trivial_api,
        .query_belt = nullptr,
    };
}

}  // namespace

const Backend BACKEND_NULL = trivial_backend(nullptr, null_submit);
const Backend BACKEND_DEBUG = trivial_backend(trivial_begin, debug_submit);

}  // namespace qri
