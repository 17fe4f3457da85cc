/*
 * Turns a module file into a record in one pass over its lines, and collects the import graph that
 * a sort later consumes. Reading stops at the first reported error and yields null. The graph walk
 * starts at one module, looks its imports up by name in the registry and records each edge in the
 * sorter it shares with its recursive calls.
 */
#include "qri/shaders/module.hpp"

namespace qri {

std::unique_ptr<Module> module_read(const File& file) {
    auto module = std::make_unique<Module>();
    Preprocessor at{&file, 0, 0};
    std::string text;
    text.reserve(16);
    Directive_Line line;
    Directive_Arguments arguments;
    bool named = false;
    const bool ok = for_each_line(file.text(), at, [&](std::string_view l) {
        const Directive_Row* row = nullptr;
        if (!read_line(at, l, text, line, row)) return false;
        if (!row) return true;
        // Fills `arguments`, so it has to pass before the first argument is read below.
        if (!check_arguments(at, *row, std::span(line.words).subspan(1), row->arguments, arguments)) return false;
        if (!(row->flags & DIRECTIVE_MODULE)) return report(at, "Pragma \"{}\" not allowed in a module", row->name);
        const std::string_view argument = arguments.args[0];
        if (row->kind == Directive_Kind::NAME) {
            if (named) return report(at, "Multiple name directives not allowed");
            named = true;
            module->name = argument;
            module->file = {file.name, file.digest};
            // Set before the first insert, because a key's slot comes from the hash; the rule that
            // the name directive precedes imports guarantees this order.
            module->imports.hash = fnv1a32;
        } else {
            // An import keeps no predicate: inside a module it is unconditional.
            if (!named) return report(at, "Missing name directive in module");
            if (module->imports.contains(argument)) return report(at, "Duplicate import \"{}\"", argument);
            module->imports.insert(std::string(argument), {});
        }
        append_directive_comment(text, line);
        return true;
    });
    if (!ok) return nullptr;
    if (!named) {
        report(at, "Missing name directive in module");
        return nullptr;
    }
    module->source = source_fragment_init(text);
    return module;
}

void Dependency_Sorter::add_key(std::string_view name) {
    if (entries.find(name) == entries.end()) entries.emplace(std::string(name), Entry{});
}

// If A imports B and C, A ends with 2 dependencies, and B and C each list A as a dependent. A
// self-import is refused before anything is recorded.
bool Dependency_Sorter::add_dependency(std::string_view importer, std::string_view imported) {
    if (importer == imported) return false;
    add_key(imported);
    Entry& target = entries.find(imported)->second;
    // A repeated edge must not raise the count again, or it would exceed the number of dependents
    // lists holding the importer.
    if (target.dependents.contains(importer)) return true;
    target.dependents.emplace(importer);
    add_key(importer);
    entries.find(importer)->second.dependencies += 1;
    return true;
}

bool resolve_module_dependencies(const Module_Map& modules, const Module& module, Dependency_Sorter& sorter) {
    sorter.add_key(module.name);
    // A module met again, through a second path or a cycle, is walked once.
    if (!sorter.walked.emplace(module.name).second) return true;
    bool ok = true;
    module.imports.each([&](std::string_view name, const Empty&) {
        // `each` cannot be stopped early, so the calls left after a failure do nothing.
        if (!ok) return;
        if (name == module.name) {
            ok = false;
            return;
        }
        sorter.add_dependency(module.name, name);
        // An import absent from the registry keeps its sorter entry and does not fail the walk.
        // Neither does a cycle: with A and B importing each other, both end with 1 dependency.
        const auto found = modules.find(name);
        if (found != modules.end() && !resolve_module_dependencies(modules, *found->second, sorter)) ok = false;
    });
    return ok;
}

}  // namespace qri
