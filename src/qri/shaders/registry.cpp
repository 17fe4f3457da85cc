/*
 * Fills the context's module and technique maps from the mounts, looks techniques up by name and
 * swaps in changed files while the program runs. Loading and reloading share templates in which
 * the record type selects the folder, reader and map. A reload first reads everything into
 * separate tables, then under the reload mutex sorts names into removed, changed and unchanged,
 * and updates modules before techniques, because techniques compile against the module map. The
 * maps hold raw owning pointers, so each erase is paired with a release.
 */
#include "qri/shaders/registry.hpp"

#include "qio/mount.hpp"
#include "qri/context.hpp"
#include "qri/shaders/module.hpp"
#include "qri/shaders/technique.hpp"
#include "qts/log.hpp"
#include "qts/qts.hpp"

#include <algorithm>
#include <set>

namespace qri {

namespace {

Module_Map& modules_of(Context& ctx) { return *ctx.modules; }
Technique_Map& techniques_of(Context& ctx) { return *ctx.techniques; }

void release(Module* m) { delete m; }
// technique_fini has to run before the delete, which is why records travel in Owned rather than in
// a plain unique_ptr.
void release(Technique* t) {
    technique_fini(*t);
    delete t;
}

// The unnamed pointer parameter here and in the helpers below only selects the overload; callers
// pass null and it is never read.
std::unique_ptr<Module> read_record(const File& f, Module*) { return module_read(f); }
std::unique_ptr<Technique> read_record(const File& f, Technique*) { return technique_read(f); }

Module_Map& registry(Context& ctx, Module*) { return *ctx.modules; }
Technique_Map& registry(Context& ctx, Technique*) { return *ctx.techniques; }

constexpr std::string_view folder_of(Module*) { return "modules"; }
constexpr std::string_view folder_of(Technique*) { return "techniques"; }

template <class T>
struct Owned_Deleter {
    void operator()(T* p) const { release(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Owned_Deleter<T>>;

// Registration of one folder of one mount, in the order the scan met the files.
template <class T>
bool load(Context& ctx, qio::Mount& mount) {
    File_List files;
    if (!files_read(*ctx.file_system, mount, folder_of(static_cast<T*>(nullptr)), files)) return false;
    // In an archive a name that is already registered is an error. In other mounts the later file
    // replaces the earlier record with a warning.
    const bool archive = mount.operations && mount.operations->name == "zip";
    constexpr bool is_module = std::is_same_v<T, Module>;
    constexpr std::string_view word = is_module ? "module" : "technique";
    auto& map = registry(ctx, static_cast<T*>(nullptr));
    for (const auto& file : files) {
        std::unique_ptr<T> read = read_record(*file, static_cast<T*>(nullptr));
        if (!read) return false;
        // From here an early return frees a technique through technique_fini, which the reader's
        // plain unique_ptr would not call.
        Owned<T> record(read.release());
        const auto existing = map.find(record->name);
        if (existing != map.end()) {
            if (archive) {
                qts::log_error("Duplicate {}: '{}'", word, record->name);
                return false;
            }
            qts::log_warn("Replacing duplicate {}: '{}' with one from '{}'", word, record->name, mount.label);
            release(existing->second);
            map.erase(existing);
        }
        qts::log_info("Loaded {}: '{}'", word, record->name);
        // The map takes over the raw pointer, and the local one is kept for compiling.
        T* registered = record.release();
        map.emplace(registered->name, registered);
        // Compiling reads the registered modules, so those a technique imports have to be loaded
        // before it.
        if constexpr (!is_module) {
            // A technique that fails to compile stays registered; `fini` frees it.
            if (!technique_compile(*registered, *ctx.modules)) return false;
        }
    }
    return true;
}

// ---- Hot reload --------------------------------------------------------------

template <class T>
using New_Table = std::map<std::string, Owned<T>, std::less<>>;

template <class T>
bool read_all(Context& ctx, New_Table<T>& table) {
    for (qio::Mount* mount : ctx.mounts) {
        File_List files;
        // One unreadable folder fails the whole read, and hot_reload then leaves both maps as they
        // are.
        if (!files_read(*ctx.file_system, *mount, folder_of(static_cast<T*>(nullptr)), files)) return false;
        for (const auto& file : files) {
            // A file that does not parse is left out: its reader logged why.
            std::unique_ptr<T> read = read_record(*file, static_cast<T*>(nullptr));
            if (!read) continue;
            // The name is moved to a local first because the order in which the arguments below
            // are evaluated is not fixed.
            std::string name = read->name;
            // The last file with a given name wins, so later mounts override earlier ones.
            table.insert_or_assign(std::move(name), Owned<T>(read.release()));
        }
    }
    return true;
}

// Whether `target` is reachable from `from` through imports; each module is
// searched once, so import cycles end the search.
bool reaches(const Module_Map& modules, const Module& from, std::string_view target,
             std::set<std::string, std::less<>>& visited) {
    // The walk has no way to stop early, so once this is set the remaining callbacks return at
    // once.
    bool found = false;
    from.imports.each([&](std::string_view name, const Empty&) {
        if (found) return;
        if (name == target) {
            found = true;
            return;
        }
        // With A importing B and B importing A, a search from A enters B, then A, and stops when
        // it meets B again.
        if (!visited.emplace(name).second) return;
        const auto m = modules.find(name);
        if (m != modules.end() && reaches(modules, *m->second, target, visited)) found = true;
    });
    return found;
}

struct Lists {
    // Names are copied, since the map entries they come from are erased while the lists are still
    // in use.
    std::vector<std::string> removed, changed, unchanged;
    void clear() { removed.clear(), changed.clear(), unchanged.clear(); }
};

bool contains(const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Names found only in `fresh` go into no list. The reload functions find them later as what is
// left in the table.
template <class T, class Map>
void classify(const Map& registered, const New_Table<T>& fresh, Lists& lists) {
    for (const auto& [name, record] : registered) {
        const auto found = fresh.find(name);
        if (found == fresh.end())
            lists.removed.push_back(name);
        else if (found->second->file == record->file)
            lists.unchanged.push_back(name);
        else
            lists.changed.push_back(name);
    }
}

void reload_modules(Context& ctx, New_Table<Module>& fresh, Lists& lists) {
    classify<Module>(modules_of(ctx), fresh, lists);
    // Every module from which a changed one is reachable is replaced too,
    // so that the techniques importing it are recompiled.
    std::vector<std::string> changed;
    // Runs before anything is erased, because the search follows the registered modules' imports.
    // If A imports B and B imports C, a change to C puts A, B and C on the list. Techniques can
    // then be matched by direct import alone, as an indirect one has its nearer module on the list
    // too.
    for (const std::string& name : lists.changed) {
        for (const auto& [other, module] : modules_of(ctx)) {
            if (other == name) continue;
            std::set<std::string, std::less<>> visited;
            // The test against `fresh` leaves out modules that are being removed, so each name on
            // the list has a new record to take. The duplicate test matters as well, because that
            // record can be taken only once.
            if (reaches(modules_of(ctx), *module, name, visited) && !contains(changed, other) && fresh.contains(other))
                changed.push_back(other);
        }
        if (!contains(changed, name)) changed.push_back(name);
    }
    for (const std::string& name : lists.removed) {
        qts::log_info("Module \"{}\" removed", name);
        const auto it = modules_of(ctx).find(name);
        release(it->second);
        modules_of(ctx).erase(it);
    }
    for (const std::string& name : changed) {
        qts::log_info("Module \"{}\" changed", name);
        const auto fresh_it = fresh.find(name);
        Module* next = fresh_it->second.release();
        // Taken out of the table so that the loop over added modules does not meet it again.
        fresh.erase(fresh_it);
        const auto it = modules_of(ctx).find(name);
        if (it != modules_of(ctx).end()) {
            release(it->second);
            // The old entry has to go first: emplace would keep an existing one and drop the new
            // pointer.
            modules_of(ctx).erase(it);
        }
        modules_of(ctx).emplace(name, next);
        // A technique importing it compiles again: its file now differs.
        for (auto& [technique_name, technique] : techniques_of(ctx))
            for (const auto& section : technique->shaders)
                if (section && std::any_of(section->dependencies.begin(), section->dependencies.end(),
                                           [&](const auto& d) { return d.name == name; }))
                    technique->file.digest = 0;
    }
    // Changed modules have left the table by now, so a name that is not unchanged is new.
    // Unchanged copies are freed with the table.
    for (auto& [name, module] : fresh) {
        if (contains(lists.unchanged, name)) continue;
        qts::log_info("Module \"{}\" added", name);
        modules_of(ctx).emplace(name, module.release());
    }
    // classify only appends, and the same lists serve the techniques next.
    lists.clear();
}

// replace_technique pairs programs by index, and this decides whether the pairing may go ahead.
// Different program counts are allowed there and cut to the smaller one.
bool configuration_matches(const Technique_Configuration& a, const Technique_Configuration& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case Technique_Configuration_Kind::GENERAL:
            return a.program_count > 0 && b.program_count > 0 &&
                   a.programs[0].technique_name == b.programs[0].technique_name;
        case Technique_Configuration_Kind::VARIANT: return a.specializations == b.specializations;
        case Technique_Configuration_Kind::PERMUTE: return a.keys == b.keys;
        case Technique_Configuration_Kind::SEQUENCE: return true;
    }
    return false;
}

constexpr Location RECOMPILE{__FILE__, __LINE__, 0, "technique_recompile"};

// Moves a recompiled technique into the registered record, which keeps its
// address, its name and its configurations; evaluated technique programs
// get the new programs as pending replacements.
void replace_technique(Context& ctx, Technique& registered, Technique& next) {
    technique_free_definitions(registered);
    // Brings the new digest along, so the next reload finds the technique unchanged, even if a
    // module change had set the old digest to 0.
    registered.file = std::move(next.file);
    registered.uniforms = std::move(next.uniforms);
    registered.storage_buffers = std::move(next.storage_buffers);
    registered.shaders = std::move(next.shaders);
    bool matching = true;
    registered.configurations.each([&](std::string_view name, Technique_Configuration& old) {
        // The walk cannot be stopped, so after the first mismatch the remaining configurations are
        // passed over. Those already handled keep their replacements.
        if (!matching) return;
        Technique_Configuration* fresh = next.configurations.find(name);
        if (!fresh || !configuration_matches(old, *fresh)) {
            matching = false;
            return;
        }
        const size_t shared = std::min(old.program_count, fresh->program_count);
        for (size_t i = 0; i < shared; ++i) {
            Technique_Program& tp = old.programs[i];
            Technique_Program& built = fresh->programs[i];
            auto lock = qts::mutex_guard(tp.lock);
            if (!tp.program) continue;
            // The pointer is overwritten below, so an earlier replacement still waiting has to be
            // destroyed now.
            if (tp.pending) destroy_program(*tp.pending, RECOMPILE);
            // The evaluation locks `built` itself, so built_lock can be taken only afterwards. On
            // a fresh record it starts the build and leaves the program in `pending`; if that
            // fails, null is passed on and the current program stays.
            technique_program_evaluate(ctx, built, RECOMPILE);
            auto built_lock = qts::mutex_guard(built.lock);
            tp.pending = built.pending;
            tp.promise = built.promise;
            tp.failed = false;
            // Ownership has passed to `tp`; with these cleared, a later technique_program_fini on
            // `built` finds nothing to destroy.
            built.program = built.pending = nullptr;
            built.promise = nullptr;
        }
    });
    technique_free_configurations(next);
}

void reload_techniques(Context& ctx, New_Table<Technique>& fresh, Lists& lists) {
    classify<Technique>(techniques_of(ctx), fresh, lists);
    for (const std::string& name : lists.removed) {
        qts::log_info("Technique \"{}\" removed", name);
        const auto it = techniques_of(ctx).find(name);
        release(it->second);
        techniques_of(ctx).erase(it);
    }
    for (const std::string& name : lists.changed) {
        qts::log_info("Technique \"{}\" changed", name);
        const auto fresh_it = fresh.find(name);
        // Owns the new record for this iteration. If it does not compile, it is freed here and the
        // registered one keeps its old file, so the next reload sees a difference and tries again.
        Owned<Technique> next = std::move(fresh_it->second);
        fresh.erase(fresh_it);
        // A technique that fails to compile keeps everything it had.
        if (!technique_compile(*next, modules_of(ctx))) continue;
        // Updates the record in place, so pointers handed out by find_technique stay valid across
        // a change, though not across a removal.
        replace_technique(ctx, *techniques_of(ctx).find(name)->second, *next);
    }
    for (auto& [name, technique] : fresh) {
        if (contains(lists.unchanged, name)) continue;
        // Added while running: no programs until the next start.
        qts::log_info("Technique \"{}\" added", name);
        techniques_of(ctx).emplace(name, technique.release());
    }
    lists.clear();
}

}  // namespace

bool load_modules(Context& ctx, qio::Mount& mount) { return load<Module>(ctx, mount); }
bool load_techniques(Context& ctx, qio::Mount& mount) { return load<Technique>(ctx, mount); }

Technique* find_technique(Context& ctx, std::string_view name) {
    // Keeps the lookup from meeting a map that a reload is halfway through changing.
    qts::mutex_lock(ctx.reload_event.mutex);
    Technique* found = nullptr;
    if (ctx.techniques) {
        const auto it = ctx.techniques->find(name);
        if (it != ctx.techniques->end()) found = it->second;
    }
    qts::mutex_unlock(ctx.reload_event.mutex);
    if (!found) qts::log_error("Could not find technique: '{}'\n", name);
    return found;
}

void hot_reload(Context& ctx) {
    New_Table<Module> modules;
    New_Table<Technique> techniques;
    // Reading and parsing happen before the mutex is taken, so lookups wait only for the swap.
    const bool read = read_all(ctx, modules) && read_all(ctx, techniques);
    qts::mutex_lock(ctx.reload_event.mutex);
    if (read) {
        Lists lists;
        // Modules go first: this step resets the digests of the techniques that import them, and
        // the next one compiles against the new modules.
        reload_modules(ctx, modules, lists);
        reload_techniques(ctx, techniques, lists);
    }
    // Cleared after a failed read too, or the reload would look as if it were still running.
    ctx.reload_running = false;
    qts::event_signal_pop(ctx.reload_event);
}

// `data` must be the Context, which has to outlive the job.
void hot_reload_job(void* data, int64_t) { hot_reload(*static_cast<Context*>(data)); }

}  // namespace qri
