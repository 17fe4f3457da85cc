/*
 * Assembles a stage's text from its imports, packs uniforms into registers and runs the life of a
 * permutation's program. technique_program_evaluate takes a pool slot, fills it with program_init,
 * lays it out with program_finalize, records the build and then writes the initial values; the
 * layout needs the uniform list, and the values need the layout. Later calls pass through
 * take_outcome, which turns a built `pending` program into the current one. The technique
 * program's lock guards these pointers, and the recording lock is taken inside it for pool access.
 */
#include "qri/shaders/program.hpp"

#include "qri/command.hpp"
#include "qri/context.hpp"
#include "qri/promise.hpp"
#include "qri/shaders/module.hpp"
#include "qri/shaders/technique.hpp"
#include "qts/log.hpp"

#include <algorithm>
#include <cstring>

namespace qri {

std::optional<std::string> resolve_source(const Technique_Shader_Definition& definition, const Define_Table& defines,
                                          const Module_Map& modules, int64_t lines_before) {
    // One sorter gathers the imports of the whole stage. Its entries are keyed by name, so a
    // module reached along two paths has one entry and its text appears once.
    Dependency_Sorter sorter;
    for (const Technique_Shader_Dependency& d : definition.dependencies) {
        const Eval_Result r = eval(d.predicate, defines);
        // An undeclared name does not stop the build. It reads as false, so "A || B" still imports
        // the module when only B is declared and on.
        if (r.error != Eval_Error::NONE && r.error != Eval_Error::UNDECLARED_IDENTIFIER) {
            log_predicate_error(d.predicate, r.error);
            return std::nullopt;
        }
        if (!r.value) continue;
        const auto found = modules.find(d.name);
        if (found == modules.end()) {
            qts::log_error("Dependency \"{}\" not found\n", d.name);
            return std::nullopt;
        }
        if (!resolve_module_dependencies(modules, *found->second, sorter)) {
            qts::log_error("Could not satisfy dependency \"{}\"\n", d.name);
            return std::nullopt;
        }
    }

    // Kahn's sort; both orderings are byte-wise, so the result depends on
    // neither the import order nor hashing.
    std::vector<std::string_view> order;
    // The views point at the keys of sorter.entries, so the sorter must stay alive and keep its
    // entries until the text is built.
    order.reserve(sorter.entries.size());
    for (const auto& [name, entry] : sorter.entries)
        if (entry.dependencies == 0) order.push_back(name);
    // The list is also the work queue and grows while it is walked. If B imports A, A starts with
    // a count of 0; visiting it drops B from 1 to 0 and appends B behind it.
    for (size_t i = 0; i < order.size(); ++i) {
        const auto& dependents = sorter.entries.find(order[i])->second.dependents;
        for (const std::string& d : dependents) {
            const auto it = sorter.entries.find(d);
            if (--it->second.dependencies == 0) order.push_back(it->first);
        }
    }
    bool cycle = false;
    // Members of a cycle never reach zero, and neither do modules that depend on one, so both are
    // logged here before the stage is given up.
    for (const auto& [name, entry] : sorter.entries)
        if (entry.dependencies > 0) {
            qts::log_error("Dependency \"{}\" forms a cycle\n", name);
            cycle = true;
        }
    if (cycle) return std::nullopt;

    std::string text;
    text.reserve(16);
    // Line numbers count from zero, and each section line takes one itself. With 10 lines in
    // front, a module of 5 lines is reported as [11, 16), and the next section's contents start at
    // 17.
    int64_t next = lines_before + 1;
    for (std::string_view name : order) {
        const auto found = modules.find(name);
        if (found == modules.end()) {
            qts::log_error("Dependency \"{}\" not found\n", name);
            return std::nullopt;
        }
        const Source_Fragment& s = found->second->source;
        text += fmt::format("// SECTION \"{}\" lines [{}, {})\n", name, next, next + s.lines);
        text += s.contents;
        next += s.lines + 1;
    }
    const Source_Fragment& own = definition.source;
    text += fmt::format("// SECTION \"main\" lines [{}, {}) derived from {} [{}, {})\n", next, next + own.lines,
                        definition.filename, definition.line, definition.line + own.lines - 1);
    text += own.contents;
    return text;
}

namespace {

// True for uniforms that must not share a register. program_finalize gives them one at offset 0
// and keeps the packer away from it.
bool has_own_register(const Value_Properties& p) {
    const Value_Kind k = p.kind;
    return value_kind_is_sampler(k) || value_kind_is_image(k) || value_kind_is_matrix(k) || k == Value_Kind::IVEC4 ||
           k == Value_Kind::UVEC4 || k == Value_Kind::VEC4 || p.nopack;
}

// Keeps `fills` parallel to the registers: entry i is the number of bits used in register i. It
// starts at 0, and the caller adds what it places there.
int64_t allocate_register(Program& program, std::vector<int64_t>& fills, Value_Kind kind,
                          const Value_Properties& properties) {
    const auto index = static_cast<int64_t>(program.registers.size());
    fills.push_back(0);
    Register& r = program.registers.emplace_back();
    r.kind = kind;
    r.properties = properties;
    return index;
}

// Indices from 128 up have no bit in the mask and are ignored; shifting by that much would be
// undefined.
void mark_dirty(Program& program, int64_t index) {
    if (index >= 0 && index < 128) program.dirty |= u128{1} << index;
}

}  // namespace

void program_finalize(Program& program) {
    std::vector<int64_t> fills;
    fills.reserve(16);
    std::vector<Uniform*> order;
    order.reserve(std::max<size_t>(16, program.uniforms.size()));
    // Each uniform points back at its program, and `order` points into the uniform list, so the
    // program must keep its address afterwards and the list must not grow during packing.
    for (Uniform& u : program.uniforms) {
        u.program = &program;
        order.push_back(&u);
    }
    // The sort is stable, so uniforms of equal size stay in declaration order and the same list
    // gives the same layout each time.
    std::stable_sort(order.begin(), order.end(), [](const Uniform* a, const Uniform* b) {
        return value_kind_bits(a->properties.kind) > value_kind_bits(b->properties.kind);
    });
    for (Uniform* u : order) {
        if (u->register_index == -1) continue;
        const int64_t bits = value_kind_bits(u->properties.kind);
        if (has_own_register(u->properties)) {
            Value_Properties own = u->properties;
            u->register_index = allocate_register(program, fills, u->properties.kind, own);
            u->offset = 0;
            // Marking the register full leaves no room in it for the first-fit search below, and
            // the shrinking pass skips it, so its kind stays that of the uniform.
            fills[static_cast<size_t>(u->register_index)] = bits;
            continue;
        }
        // First fit over all registers so far. With uniforms of 96, 64 and 32 bits and 128-bit
        // registers, the first goes to register 0, the second opens register 1, and the third
        // returns to register 0 at offset 96.
        int64_t chosen = -1;
        for (size_t r = 0; r < program.registers.size(); ++r)
            if (value_kind_bits(program.registers[r].kind) >= fills[r] + bits) {
                chosen = static_cast<int64_t>(r);
                break;
            }
        if (chosen < 0) chosen = allocate_register(program, fills, Value_Kind::UVEC4, {});
        u->register_index = chosen;
        u->offset = fills[static_cast<size_t>(chosen)];
        fills[static_cast<size_t>(chosen)] += bits;
    }
    // Each accepted candidate lowers the size the next one must stay within, so the order matters.
    // A fill of 64 bits rejects UINT, takes UVEC2 and then rejects UVEC3 and UVEC4 as larger.
    constexpr Value_Kind SHRINK[] = {Value_Kind::UINT, Value_Kind::UVEC2, Value_Kind::UVEC3, Value_Kind::UVEC4,
                                     Value_Kind::BOOL};
    for (size_t r = 0; r < program.registers.size(); ++r) {
        Register& reg = program.registers[r];
        if (fills[r] >= value_kind_bits(reg.kind)) continue;
        for (Value_Kind candidate : SHRINK) {
            const int64_t size = value_kind_bits(candidate);
            if (size >= fills[r] && size <= value_kind_bits(reg.kind)) reg.kind = candidate;
        }
    }
    program.is_compute = program.shaders[0].kind == Shader_Kind::COMPUTE;
    program.local_size = program.is_compute ? program.shaders[0].local_size : std::nullopt;
}

void program_fini(Program& program) {
    // Comes first because the assignment below overwrites `info`.
    resource_info_fini(program.info);
    program = Program{};
}

bool destroy_program(Program& program, const Location& location) {
    // The command holds the program's address, and the context comes from `info`, so this needs a
    // program that went through program_init.
    return record_destroy(*program.info.context, {Resource_Tag::PROGRAM, &program, 0}, location);
}

void technique_program_init(Technique_Program& tp, const Technique_Configuration& configuration,
                            const Define_Table& defines, const Technique& technique) {
    // A view of the technique's own string, so the technique must outlive `tp` and keep its name.
    tp.technique_name = technique.name;
    std::string label = technique.name + " [";
    bool first = true;
    // The table is sorted by name, and so is the list in the label. Technique "blur" with
    // configuration "FAST" and the switch "HDR" on gives "blur [FAST, HDR]"; with nothing on it is
    // "blur []".
    for (const auto& [name, on] : defines) {
        if (!on) continue;
        const bool own = name == configuration.name ||
                         std::find(configuration.specializations.begin(), configuration.specializations.end(),
                                   name) != configuration.specializations.end();
        if (!own) continue;
        if (!first) label += ", ";
        label += name;
        first = false;
    }
    label += "]";
    tp.label = std::move(label);
}

void technique_program_fini(Technique_Program& tp) {
    {
        auto lock = qts::mutex_guard(tp.lock);
        // Both can be set at once, while a replacement waits for its build.
        if (tp.program) destroy_program(*tp.program);
        if (tp.pending) destroy_program(*tp.pending);
        tp.program = tp.pending = nullptr;
        tp.promise = nullptr;
        tp.failed = false;
    }
    tp.technique_name = {};
    tp.shaders = {};
    tp.uniforms = {};
    tp.storage_buffers = {};
    tp.label = {};
}

namespace {

// The shader side of a new program, built from the technique program's
// copies; the caller owns the pool slot.
void program_init(Program& p, Context& ctx, Technique_Program& tp, Label* label, const Location& location) {
    p.info = {&ctx, label, location, false};
    p.shaders = tp.shaders;
    p.features = tp.shaders[0].features | tp.shaders[1].features;
    p.registers.reserve(16);
    p.uniforms.reserve(tp.uniforms.size());
    // Entry i matches tp.uniforms[i], which write_initial_values relies on. Index 0 only marks a
    // uniform as active until program_finalize assigns its register; -1 makes it skip the uniform.
    for (const Technique_Program_Uniform& u : tp.uniforms)
        p.uniforms.push_back({nullptr, u.definition.name, u.inactive ? -1 : 0, 0, u.definition.properties});
    // In binding order, so each buffer sits at its binding. A technique with
    // more buffers than a program takes can leave a binding beyond the list:
    // such a buffer keeps its binding and the list has no gap.
    p.storage_buffers.reserve(tp.storage_buffers.size());
    for (const Technique_Program_Storage_Buffer& b : tp.storage_buffers)
        p.storage_buffers.push_back({b.definition.name, b.definition.definition.kind, b.definition.definition.extent,
                                     b.definition.index});
    std::sort(p.storage_buffers.begin(), p.storage_buffers.end(),
              [](const Storage_Buffer& a, const Storage_Buffer& b) { return a.binding < b.binding; });
}

// Runs after program_finalize, since it needs registers and offsets. It touches only the CPU copy
// and marks the registers for upload.
void write_initial_values(Program& p, const Technique_Program& tp) {
    for (size_t i = 0; i < tp.uniforms.size() && i < p.uniforms.size(); ++i) {
        const Technique_Program_Uniform& u = tp.uniforms[i];
        const Uniform& target = p.uniforms[i];
        if (u.inactive || !u.definition.initial || target.register_index < 0) continue;
        Register& reg = p.registers[static_cast<size_t>(target.register_index)];
        const int64_t offset = target.offset;
        if (target.properties.kind == Value_Kind::BOOL) {
            const bool on = std::visit([](auto v) { return v != decltype(v){}; }, *u.definition.initial);
            // A BOOL occupies a single bit: offset 37 is bit 5 of byte 4. The other bits of the
            // byte belong to its neighbours and are kept.
            uint8_t& byte = reg.data[static_cast<size_t>(offset / 8)];
            const auto bit = static_cast<uint8_t>(1u << (offset % 8));
            byte = on ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
        } else {
            uint32_t word = 0;
            // Numbers keep their bit pattern and are not converted to the uniform's kind; a bool
            // becomes 1 or 0.
            std::visit(
                [&](auto v) {
                    if constexpr (std::is_same_v<decltype(v), bool>)
                        word = v ? 1u : 0u;
                    else
                        std::memcpy(&word, &v, sizeof word);
                },
                *u.definition.initial);
            // Writes one 32-bit word, so offset 96 fills bytes 12 to 15. The test keeps the copy
            // inside the register's 64 bytes.
            if (offset / 8 + 4 <= static_cast<int64_t>(reg.data.size()))
                std::memcpy(reg.data.data() + offset / 8, &word, sizeof word);
        }
        mark_dirty(p, target.register_index);
    }
}

// For a program whose INITIALIZE was not recorded, so the slot can go back at once without a
// DESTROY. Takes the recording lock itself; the caller must not hold it.
void release_program_slot(Context& ctx, Program* p) {
    program_fini(*p);
    std::destroy_at(p);
    auto lock = qts::mutex_guard(ctx.record_lock);
    pool_free(ctx.pools[POOL_PROGRAM], p);
}

// Takes the outcome of the pending program's build, once.
void take_outcome(Technique_Program& tp) {
    Promise_State expected = Promise_State::FAILED;
    // A current program stays in use when its replacement fails. Without one, `failed` makes later
    // evaluations return nothing instead of building again.
    if (tp.promise->state.compare_exchange_strong(expected, Promise_State::RELEASED)) {
        destroy_program(*tp.pending);
        tp.pending = nullptr;
        tp.promise = nullptr;
        tp.failed = true;
        return;
    }
    // The failed exchange above stored the actual state in `expected`, so it has to be set again.
    expected = Promise_State::RESOLVED;
    if (!tp.promise->state.compare_exchange_strong(expected, Promise_State::RELEASED)) return;
    Program& next = *tp.pending;
    if (tp.program) {
        const Program& old = *tp.program;
        // Values are carried over by register index and replace the initial ones; registers beyond
        // the shared count keep theirs.
        const size_t shared = std::min(old.registers.size(), next.registers.size());
        for (size_t i = 0; i < shared; ++i) {
            // Rounds up to whole 32-bit words: 1 bit copies 4 bytes, 96 bits copy 12. The cap is
            // the size of the register's storage.
            const size_t bytes = std::min<size_t>((value_kind_bits(old.registers[i].kind) + 31) / 32 * 4, 64);
            std::memcpy(next.registers[i].data.data(), old.registers[i].data.data(), bytes);
            mark_dirty(next, static_cast<int64_t>(i));
        }
        destroy_program(*tp.program);
    }
    tp.program = &next;
    tp.pending = nullptr;
    tp.promise = nullptr;
}

}  // namespace

Evaluation technique_program_evaluate(Context& ctx, Technique_Program& tp, const Location& location) {
    auto lock = qts::mutex_guard(tp.lock);
    // Taken first, so a build that has just finished is returned by this same call. A current
    // program then wins over a failed or pending replacement.
    if (tp.promise) take_outcome(tp);
    if (tp.program) return {tp.program, true};
    if (tp.failed) return {};
    if (tp.pending) return {tp.pending, false};

    Program* p;
    {
        auto record = qts::mutex_guard(ctx.record_lock);
        p = pool_allocate<Program>(ctx.pools[POOL_PROGRAM]);
    }
    if (!p) return {};
    // The label may renumber another one, which takes the recording lock.
    Label* label = create_label(ctx, tp.label, Resource_Tag::PROGRAM);
    if (!label) {
        release_program_slot(ctx, p);
        return {};
    }
    program_init(*p, ctx, tp, label, location);
    program_finalize(*p);
    bool recorded = false;
    {
        // One hold of the lock covers both the promise and the command that carries it. If
        // recording fails, the promise goes straight back to its pool.
        auto record = qts::mutex_guard(ctx.record_lock);
        Promise* promise = pool_allocate<Promise>(ctx.pools[POOL_PROMISE]);
        if (promise) {
            recorded = record_initialize_locked(ctx, {Resource_Tag::PROGRAM, p, 0}, promise, location);
            if (recorded)
                tp.promise = promise;
            else
                pool_free(ctx.pools[POOL_PROMISE], promise);
        }
    }
    // `tp` is still untouched here, so the next evaluation tries again from the start.
    if (!recorded) {
        release_program_slot(ctx, p);
        return {};
    }
    write_initial_values(*p, tp);
    tp.pending = p;
    tp.failed = false;
    return {};
}

}  // namespace qri
