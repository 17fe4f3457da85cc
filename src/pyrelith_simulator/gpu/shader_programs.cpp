/*
 * Builds an empty program record from a table entry, and gives back a program's name, handle and
 * uniforms without the caller having to know which variant it holds.
 */
#include "pyrelith_simulator/gpu/shader_programs.hpp"

namespace pyrelith_simulator {

namespace {
constexpr std::string_view program_names[] = {
#define X(name) #name,
#include "pyrelith_simulator/gpu/program_type.inc"
#undef X
};
// A name is found at its enumerator's value, so the list expanded from program_type.inc must be
// exactly as long as the count that program_type_name checks against.
static_assert(std::size(program_names) == program_type_count);
}  // namespace

std::string_view program_type_name(Program_Type type) {
    auto i = static_cast<std::size_t>(type);
    return i < program_type_count ? program_names[i] : std::string_view{};
}

Program make_program(const Program_Template& t) {
    switch (t.kind) {
        case Program_Kind::Compute: {
            Program_Compute c;
            c.filename_compute = t.filename_compute_or_vertex;
            c.consts = t.consts;
            c.consts_cnt = t.consts_cnt;
            return c;
        }
        case Program_Kind::Raster: {
            Program_Raster r;
            r.filename_vertex = t.filename_compute_or_vertex;
            r.filename_fragment = t.filename_fragment;
            r.consts = t.consts;
            r.consts_cnt = t.consts_cnt;
            return r;
        }
        case Program_Kind::None: break;
    }
    return std::monostate{};
}

Handle program_handle(const Program& p) {
    if (auto* c = std::get_if<Program_Compute>(&p)) return c->handle;
    if (auto* r = std::get_if<Program_Raster>(&p)) return r->handle;
    return 0;
}

const Uniform_Map& program_uniforms(const Program& p) {
    // Shared by every program without a variant; static, so the returned reference stays valid
    // after the call.
    static const Uniform_Map none;
    if (auto* c = std::get_if<Program_Compute>(&p)) return c->uniforms;
    if (auto* r = std::get_if<Program_Raster>(&p)) return r->uniforms;
    return none;
}

}  // namespace pyrelith_simulator
