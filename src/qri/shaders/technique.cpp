/*
 * Turns the text of a technique file into a Technique and expands its configurations into compiled
 * programs. Reader takes the file line by line, checks each directive against the open section and
 * fills the Technique, while plain lines gather in a text buffer that becomes the section's source
 * when the next section opens or the file ends. Compiler then walks one configuration, switching
 * names on and off in a define table shared by all configurations of the technique, and
 * compile_one builds one program from the table's state at that moment. Reading must come before
 * compiling, and programs are found again by key through technique_configuration_select.
 */
#include "qri/shaders/technique.hpp"

#include <algorithm>
#include <charconv>

namespace qri {

namespace {

// The position of a word is cast straight to Technique_Configuration_Kind, so this order has to
// follow the enum.
constexpr std::string_view CONFIGURATION_KINDS[] = {"general", "variant", "permute", "sequence"};
// Indexed by Shader_Kind. The empty first word keeps the place of NONE, and find_word skips it, so
// no directive can open a NONE section.
constexpr std::string_view SHADER_KINDS[] = {"", "vertex", "fragment", "compute"};
// The position of a word is its bit number in Shader_Features: "subgroup_ballot" at position 2
// gives the bit value 4. Moving a word changes the bit it sets.
constexpr std::string_view FEATURES[] = {"subgroup_basic", "subgroup_vote", "subgroup_ballot", "subgroup_arithmetic",
                                         "subgroup_shuffle"};

// Returns the position of the word, or -1. Empty table entries never match, not even an empty
// word.
template <size_t N>
int64_t find_word(const std::string_view (&words)[N], std::string_view word) {
    for (size_t i = 0; i < N; ++i)
        if (!words[i].empty() && words[i] == word) return static_cast<int64_t>(i);
    return -1;
}

// `at_least` is the shortest length accepted for the whole name, prefix included. With "vs_" and 4
// a bare "vs_" is refused, while "u_" and 2 lets a bare "u_" through.
bool has_prefix(std::string_view name, std::string_view prefix, size_t at_least) {
    return name.size() >= at_least && name.starts_with(prefix);
}

// The whole text must be one decimal number: "12" and "-3" are read, while "+3", "12a", an empty
// text and a value outside int64_t give none.
std::optional<int64_t> parse_decimal(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The reading state of one technique file.
struct Reader {
    Technique& t;
    Preprocessor at;
    std::optional<Shader_Kind> open;  // the open section; none in the header
    std::string text;                 // the open section's lines so far
    bool named = false;

    // Needs an open section, as `open` is dereferenced without a test. line() runs placement()
    // before the methods that call this.
    Technique_Shader_Definition& section() { return *t.shaders[static_cast<size_t>(*open)]; }

    // Closes the open section by turning the gathered text into its source. The text is cleared so
    // that the next section does not begin with the lines of this one. `open` stays set, and
    // shader() then moves it on.
    bool flush() {
        if (!open) return report(at, "Expected shader");
        auto& definition = t.shaders[static_cast<size_t>(*open)];
        if (!definition) return report(at, "Missing shader");
        definition->source = source_fragment_init(text);
        text.clear();
        return true;
    }

    // Also prepares the maps. Since parse_pragma refuses other directives until a name was read,
    // the hash functions are in place before the first insertion; changing them later would lose
    // the entries already stored.
    bool name(std::string_view value) {
        if (named) return report(at, "Multiple name directives not allowed");
        named = true;
        t.name = value;
        t.file = {at.file->name, at.file->digest};
        t.configurations.hash = fnv1a32;
        // The prefix versions fit these two maps because uniform() only lets in names with "u_"
        // and buffer() only names with "b_". Configurations keep the plain hash over the whole
        // name.
        t.uniforms.hash = t.storage_buffers.hash = fnv1a32_after_prefix;
        t.uniforms.equal = t.storage_buffers.equal = key_equal_after_prefix;
        return true;
    }

    // Opens a new section. The previous one is flushed first, while `open` still names it;
    // otherwise its lines would end up in the new section.
    bool shader(std::string_view word) {
        if (open && !flush()) return false;
        const int64_t k = find_word(SHADER_KINDS, word);
        if (k < 0) return report(at, "Unknown shader kind \"{}\"", word);
        const auto kind = static_cast<Shader_Kind>(k);
        const auto& s = t.shaders;
        if (s[static_cast<size_t>(k)]) return report(at, "Duplicate shader \"{}\"", word);
        // Compute stands alone, and the test works in both directions: compute after a vertex or
        // fragment section is refused, and so is either of those after compute. A missing partner
        // of vertex or fragment can only be seen at the end, in finish().
        const bool raster = s[size_t(Shader_Kind::VERTEX)] || s[size_t(Shader_Kind::FRAGMENT)];
        if ((kind == Shader_Kind::COMPUTE && raster) || (kind != Shader_Kind::COMPUTE && s[size_t(Shader_Kind::COMPUTE)]))
            return report(at, "Technique with compute shader cannot have any other shaders");
        Technique_Shader_Definition d;
        d.kind = kind;
        d.filename = at.file->name;
        d.line = at.line;
        d.dependencies.reserve(16);
        d.inputs.reserve(8);
        d.outputs.reserve(8);
        t.shaders[static_cast<size_t>(k)] = std::move(d);
        open = kind;
        return true;
    }

    // The predicate is stored as text and plays no part in the duplicate test, so one module
    // cannot be imported twice in a section, even under predicates that exclude each other.
    bool import(std::string_view module, const std::string& predicate) {
        auto& deps = section().dependencies;
        if (std::any_of(deps.begin(), deps.end(), [&](const auto& d) { return d.name == module; }))
            return report(at, "Duplicate import \"{}\"", module);
        deps.push_back({std::string(module), predicate});
        return true;
    }

    bool uniform(std::string_view kind, std::string_view name, const std::string& predicate) {
        const std::optional<Value_Properties> properties = parse_uniform_kind(at, kind);
        if (!properties) return false;
        if (!has_prefix(name, "u_", 2)) return report(at, "Uniform name must begin with \"u_\"");
        if (t.uniforms.contains(name)) return report(at, "Duplicate uniform \"{}\"", name);
        // The index is the number of uniforms before this one, so the first gets 0, the second 1.
        // compile_one uses it as the slot in the program's uniform list.
        t.uniforms.insert(std::string(name), {std::string(name), predicate, *properties, t.uniforms.count, {}});
        return true;
    }

    // The uniform has to be declared on an earlier line, because its kind decides how the literal
    // is read. Samplers and images take an integer like INT does.
    bool initial(std::string_view name, std::string_view value) {
        Technique_Uniform_Definition* u = t.uniforms.find(name);
        if (!u) return report(at, "Uniform \"{}\" not declared\n", name);
        const Value_Kind k = u->properties.kind;
        if (value_kind_is_sampler(k) || value_kind_is_image(k) || k == Value_Kind::INT) {
            const std::optional<int64_t> v = parse_integer(value);
            if (!v) return report(at, "Malformed signed integer literal \"{}\"", value);
            // Going through uint32_t keeps the bit pattern: 4294967295 is stored as -1.
            u->initial = static_cast<int32_t>(static_cast<uint32_t>(*v));  // the low 32 bits
        } else if (k == Value_Kind::UINT) {
            const std::optional<uint64_t> v = parse_unsigned(value);
            if (!v) return report(at, "Malformed unsigned integer literal \"{}\"", value);
            // Higher bits are dropped here too, so 4294967296 is stored as 0.
            u->initial = static_cast<uint32_t>(*v);
        } else if (k == Value_Kind::FLOAT) {
            const std::optional<float> v = parse_float(value);
            if (!v) return report(at, "Malformed floating-point literal \"{}\"", value);
            u->initial = *v;
        } else if (k == Value_Kind::BOOL) {
            const std::optional<bool> v = parse_bool(value);
            if (!v) return report(at, "Malformed boolean literal \"{}\"", value);
            u->initial = *v;
        } else {
            return report(at, "Unimplemented");
        }
        return true;
    }

    bool nopack(std::string_view name) {
        Technique_Uniform_Definition* u = t.uniforms.find(name);
        if (!u) return report(at, "Uniform \"{}\" not declared\n", name);
        u->properties.nopack = true;
        return true;
    }

    bool buffer(std::string_view kind, std::string_view name, const std::string& predicate) {
        if (t.storage_buffers.contains(name)) return report(at, "Duplicate storage buffer \"{}\"", name);
        if (!has_prefix(name, "b_", 2)) return report(at, "Storage buffer name must begin with \"b_\"");
        const std::optional<Storage_Buffer_Definition> definition = parse_storage_buffer(at, kind);
        if (!definition) return false;
        t.storage_buffers.insert(std::string(name),
                                 {std::string(name), predicate, *definition, t.storage_buffers.count});
        return true;
    }

    // Adds one switch to a configuration declared earlier. The kind of the configuration decides
    // the prefix the name needs, and whether a third argument, the count, is read.
    bool specialize(std::span<const std::string_view> args) {
        const std::string_view configuration = args[0], name = args[1];
        Technique_Configuration* c = t.configurations.find(configuration);
        if (!c) return report(at, "Undefined configuration \"{}\" for specialization \"{}\"", configuration, name);
        std::optional<int64_t> count;
        switch (c->kind) {
            case Technique_Configuration_Kind::GENERAL:
                return report(at, "Cannot specialize general configuration: \"{}\"", configuration);
            case Technique_Configuration_Kind::VARIANT:
                if (!has_prefix(name, "USE_", 4)) return report(at, "Variant name must begin with \"USE_\"");
                break;
            case Technique_Configuration_Kind::PERMUTE:
                if (!has_prefix(name, "HAS_", 4)) return report(at, "Permute name must begin with \"HAS_\"");
                break;
            case Technique_Configuration_Kind::SEQUENCE:
                if (!has_prefix(name, "SEQ_", 4)) return report(at, "Sequence name must begin with \"SEQ_\"");
                if (!c->specializations.empty()) return report(at, "Sequence can only have a single specialization");
                // A negative or huge count would compile without end.
                count = parse_decimal(args[2]);
                if (!count || *count < 0 || *count > SEQUENCE_MAX_COUNT)
                    return report(at, "Sequence count: \"{}\" is invalid", args[2]);
                break;
        }
        if (std::find(c->specializations.begin(), c->specializations.end(), name) != c->specializations.end())
            return report(at, "Duplication specialization \"{}\" in configuration \"{}\"", name, configuration);
        // Tested before the name is added, so with a limit of 8 the eighth switch is taken and the
        // ninth refused. Eight switches already mean 256 programs.
        if (c->kind == Technique_Configuration_Kind::PERMUTE && c->specializations.size() >= PERMUTE_MAX_SWITCHES)
            return report(at, "Permute configuration \"{}\" can have at most {} specializations", configuration,
                          PERMUTE_MAX_SWITCHES);
        c->specializations.emplace_back(name);
        // For a SEQUENCE, keys[0] is the count and not the key of a program. Both sequences() and
        // capacity() read it from there.
        if (count) c->keys.push_back(static_cast<u128>(*count));
        return true;
    }

    bool configuration(std::string_view kind, std::string_view name) {
        const int64_t k = find_word(CONFIGURATION_KINDS, kind);
        if (k < 0) return report(at, "Unknown configuration kind: \"{}\"", kind);
        if (!has_prefix(name, "FOR_", 4)) return report(at, "Configuration names must begin with \"FOR_\"");
        if (t.configurations.contains(name)) return report(at, "Duplicate configuration: \"{}\"", name);
        Technique_Configuration c;
        c.kind = static_cast<Technique_Configuration_Kind>(k);
        c.name = name;
        c.specializations.reserve(16);
        c.keys.reserve(16);
        t.configurations.insert(std::string(name), std::move(c));
        return true;
    }

    // Handles inputs and outputs of the open section alike. Only the vertex outputs and fragment
    // outputs have a required prefix, and interpolation is refused at the two ends of the
    // pipeline, on vertex inputs and fragment outputs.
    bool inout(bool input, std::string_view spec, std::string_view name, const std::string& predicate) {
        Technique_Shader_Definition& d = section();
        const std::string_view what = input ? "input" : "output";
        if (!input && d.kind == Shader_Kind::VERTEX && !has_prefix(name, "vs_", 4))
            return report(at, "Vertex output name must begin with \"vs_\"");
        if (!input && d.kind == Shader_Kind::FRAGMENT && !has_prefix(name, "fs_", 4))
            return report(at, "Fragment output name must begin with \"fs_\"");
        auto& list = input ? d.inputs : d.outputs;
        const auto existing =
            std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == name; });
        if (existing != list.end()) return report(at, "Duplicate {} \"{}\"", what, name);
        const std::optional<InOut> kind = parse_inout(at, spec, what);
        if (!kind) return false;
        if (input && d.kind == Shader_Kind::VERTEX && kind->interpolant)
            return report(at, "Vertex input cannot be interpolated");
        if (!input && d.kind == Shader_Kind::FRAGMENT && kind->interpolant)
            return report(at, "Fragment output cannot be interpolated");
        int64_t& index = input ? d.input_index : d.output_index;
        // The index counts declarations per section and direction, whatever the predicate says
        // later. With three inputs of which the second is switched off, the others keep 0 and 2
        // and do not move up.
        list.emplace_back(std::string(name), Technique_Shader_InOut{kind->kind, kind->interpolant, predicate, index++});
        return true;
    }

    // Writes the line `count` times into the section, with each "$" replaced by the number of the
    // copy: a count of 2 with "x$;" gives "x0;" and "x1;". A count of zero or below is accepted
    // and writes nothing.
    bool repeat(std::string_view count_text, std::string_view line) {
        // A count that would flood the section is refused like a malformed one.
        const std::optional<int64_t> count = parse_integer(count_text);
        // An upper estimate for one copy; a line of 10 bytes counts as 104. The text already
        // gathered is added in the test below, so several repeats in one section share the same
        // limit. The test against REPEAT_MAX comes first and keeps the product small.
        const auto line_bytes = static_cast<int64_t>(line.size() * 8 + 24);  // "$" becomes up to 5 digits
        if (!count || *count > REPEAT_MAX ||
            (*count > 0 && static_cast<int64_t>(text.size()) + *count * line_bytes > REPEAT_MAX_BYTES))
            return report(at, "Malformed count \"{}\" in repeat directive", count_text);
        for (int64_t i = 0; i < *count; ++i) {
            // Each copy is indented to the current column of the reading position.
            text.append(static_cast<size_t>(at.column), ' ');
            for (char c : line) {
                if (c == '$')
                    text += std::to_string(i);
                else
                    text += c;
            }
            text += '\n';
        }
        return true;
    }

    // Takes three numbers from 1 to UINT32_MAX. The section is only changed once all three have
    // been read.
    bool local_size(std::span<const std::string_view> args) {
        Local_Size size{};
        for (size_t i = 0; i < 3; ++i) {
            const std::optional<int64_t> v = parse_integer(args[i]);
            if (!v || *v <= 0 || *v > int64_t{UINT32_MAX}) return report(at, "Malformed 'local_size'");
            size[i] = static_cast<uint32_t>(*v);
        }
        section().local_size = size;
        return true;
    }

    bool feature(std::string_view name) {
        const int64_t f = find_word(FEATURES, name);
        if (f < 0) return report(at, "Unknown feature '{}'", name);
        Shader_Features& features = section().features;
        const Shader_Features bit = uint64_t{1} << f;
        if (features & bit) return report(at, "Duplicate feature \"{}\"", name);
        // Every feature brings subgroup_basic with it, so a file that asks for "subgroup_vote"
        // need not name the basic one as well.
        features |= bit | feature_bit(Shader_Feature::SUBGROUP_BASIC);
        return true;
    }

    // The name directive is handled ahead of the switch because it is the only one allowed while
    // `named` is false. Its case inside the switch is therefore not reached.
    bool parse_pragma(const Directive_Row& row, const Directive_Arguments& a) {
        const auto& args = a.args;
        if (row.kind == Directive_Kind::NAME) return name(args[0]);
        if (!named) return report(at, "Missing name directive in technique");
        switch (row.kind) {
            case Directive_Kind::NAME: return false;
            case Directive_Kind::SHADER: return shader(args[0]);
            case Directive_Kind::IMPORT: return import(args[0], a.predicate);
            case Directive_Kind::UNIFORM: return uniform(args[0], args[1], a.predicate);
            case Directive_Kind::INITIAL: return initial(args[0], args[1]);
            case Directive_Kind::NOPACK: return nopack(args[0]);
            case Directive_Kind::BUFFER: return buffer(args[0], args[1], a.predicate);
            case Directive_Kind::SPECIALIZE: return specialize(args);
            case Directive_Kind::CONFIGURATION: return configuration(args[0], args[1]);
            case Directive_Kind::INPUT: return inout(true, args[0], args[1], a.predicate);
            case Directive_Kind::OUTPUT: return inout(false, args[0], args[1], a.predicate);
            case Directive_Kind::REPEAT: return repeat(args[0], args[1]);
            case Directive_Kind::LOCAL_SIZE: return local_size(args);
            case Directive_Kind::FEATURE: return feature(args[0]);
        }
        return false;
    }

    // Decides whether a directive may stand here, judged by the section open before it takes
    // effect. Without a section only header directives pass. Within one, a directive needs the
    // flag of that section, apart from "shader", which may always follow to begin the next.
    bool placement(const Directive_Row& row) {
        constexpr uint8_t SECTIONS = DIRECTIVE_VERTEX | DIRECTIVE_FRAGMENT | DIRECTIVE_COMPUTE;
        if (!open) {
            if (row.flags & DIRECTIVE_HEADER) return true;
            return report(at, "Pragma \"{}\" {} in a technique", row.name,
                          (row.flags & SECTIONS) ? "must proceed a shader" : "not allowed");
        }
        if (row.flags & DIRECTIVE_HEADER) {
            if (row.kind == Directive_Kind::SHADER || (row.flags & section_flag(*open))) return true;
            return report(at, "Pragma \"{}\" must preceed a shader in a technique", row.name);
        }
        if (row.flags & section_flag(*open)) return true;
        return report(at, "Pragma \"{}\" not allowed in {} shader", row.name, shader_kind_display_name(*open));
    }

    // One line of the file: read_line sorts it, and a line without a directive row is finished at
    // once. For a directive the number of arguments is checked first, then its place, and only
    // then does it act, so the methods can index their arguments freely.
    bool line(std::string_view l, Directive_Line& d, Directive_Arguments& a) {
        const Directive_Row* row = nullptr;
        if (!read_line(at, l, text, d, row)) return false;
        if (!row) return true;
        int64_t expected = row->arguments;
        // A SEQUENCE takes its count as an extra argument, so the configuration is looked up
        // before the count of arguments is checked. An unknown configuration keeps the usual
        // number and is reported by specialize().
        if (row->kind == Directive_Kind::SPECIALIZE && d.words.size() > 1) {
            const Technique_Configuration* c = t.configurations.find(d.words[1]);
            if (c && c->kind == Technique_Configuration_Kind::SEQUENCE) expected = 3;
        }
        if (!check_arguments(at, *row, std::span(d.words).subspan(1), expected, a)) return false;
        if (!placement(*row) || !parse_pragma(*row, a)) return false;
        // Runs after the directive has acted, so for "shader" the text belongs to the section just
        // opened, the previous one having been flushed.
        if (open) append_directive_comment(text, d);
        return true;
    }

    // Closes the last section, which no following "shader" directive has flushed, and then checks
    // what only the whole file can show: at least one configuration, and vertex and fragment
    // either both present or both absent.
    bool finish() {
        if (!flush()) {
            // A file without a name cannot have opened a section, so flush() has failed with
            // "Expected shader"; this adds the more useful reason.
            if (!named) report(at, "Missing name directive");
            return false;
        }
        if (t.configurations.count == 0) return report(at, "Technique requires at least one configuration");
        const bool vertex = t.shaders[size_t(Shader_Kind::VERTEX)].has_value();
        const bool fragment = t.shaders[size_t(Shader_Kind::FRAGMENT)].has_value();
        if (fragment && !vertex) return report(at, "Missing vertex shader to accompany fragment shader");
        if (vertex && !fragment) return report(at, "Missing fragment shader to accompany vertex shader");
        return true;
    }
};

}  // namespace

std::unique_ptr<Technique> technique_read(const File& file) {
    auto technique = std::make_unique<Technique>();
    Reader reader{*technique, {&file, 0, 0}, std::nullopt, {}, false};
    reader.text.reserve(16);
    // Both are kept outside the loop and handed to every line, so their storage can be used again.
    Directive_Line d;
    Directive_Arguments a;
    const bool ok = for_each_line(file.text(), reader.at, [&](std::string_view l) { return reader.line(l, d, a); });
    if (!ok || !reader.finish()) {
        technique_fini(*technique);
        return nullptr;
    }
    return technique;
}

// ---- Compilation ------------------------------------------------------------

namespace {

// Expands one configuration. The define table is the working state: each expansion sets its
// switches, calls compile_one, and moves on. Programs are written into an array allocated
// beforehand to capacity(), with program_count as the next free place.
struct Compiler {
    Technique_Configuration& c;
    const Technique& t;
    const Module_Map& modules;
    Define_Table& defines;

    // Adds the name if the table lacks it.
    void set(const std::string& name, bool value) { defines[name] = value; }

    // The names a GENERAL, VARIANT or PERMUTE preamble defines: the table's
    // names in byte order that are on and belong to this configuration.
    std::vector<std::string_view> evaluate_values() const {
        std::vector<std::string_view> names;
        for (const auto& [name, on] : defines)
            if (on && (name == c.name ||
                       std::find(c.specializations.begin(), c.specializations.end(), name) != c.specializations.end()))
                names.push_back(name);
        return names;
    }

    // Builds the lines of defines put before a shader's source and counts them in `lines`, which
    // resolve_source is given. The first line names the shader kind and is always there, so the
    // count starts at 1.
    std::string preamble(Shader_Kind kind, std::optional<int64_t> sequence_index, int64_t& lines) const {
        std::string text = fmt::format("#define QVZ_SHADER_{} 1\n", shader_kind_name(kind));
        lines = 1;
        if (sequence_index) {
            const std::string& s = c.specializations[0];
            // A sequence program gets every name that is on, except its configuration's own. For
            // switch SEQ_N at index 3 that includes "#define SEQ_N 3" and "#define SEQ_N_3", the
            // switch carrying the index as its value.
            for (const auto& [name, on] : defines) {
                if (!on || name == c.name) continue;
                text += name == s ? fmt::format("#define {} {}\n", name, *sequence_index) : fmt::format("#define {}\n", name);
                ++lines;
            }
        } else {
            for (std::string_view name : evaluate_values()) {
                text += fmt::format("#define {}\n", name);
                ++lines;
            }
        }
        return text;
    }

    // Keeps the entries whose predicate holds under the current defines, with their declared
    // index. Once SHADER_INOUT_CAPACITY entries are in, further ones are left out without a
    // message.
    static void add_inouts(std::vector<Shader_InOut_Entry>& out,
                           const std::vector<std::pair<std::string, Technique_Shader_InOut>>& in,
                           const Define_Table& defines) {
        for (const auto& [name, io] : in) {
            if (!evaluate_predicate(io.predicate, defines)) continue;
            if (out.size() < SHADER_INOUT_CAPACITY) out.push_back({name, {io.kind, io.interpolant}, io.index});
        }
    }

    // Fills the next program of the list; nothing is kept on failure.
    bool compile_one(std::optional<int64_t> sequence_index) {
        Technique_Program& tp = c.programs[c.program_count];
        technique_program_init(tp, c, defines, t);
        for (Shader_Kind kind : {Shader_Kind::VERTEX, Shader_Kind::FRAGMENT, Shader_Kind::COMPUTE}) {
            const auto& definition = t.shaders[static_cast<size_t>(kind)];
            if (!definition) continue;
            int64_t lines = 0;
            std::string text = preamble(kind, sequence_index, lines);
            const std::optional<std::string> source = resolve_source(*definition, defines, modules, lines);
            if (!source || definition->kind == Shader_Kind::NONE || definition->kind == tp.shaders[0].kind ||
                definition->kind == tp.shaders[1].kind) {
                technique_program_fini(tp);
                return false;
            }
            Shader shader;
            shader.kind = definition->kind;
            shader.source = std::move(text) + *source;
            add_inouts(shader.inputs, definition->inputs, defines);
            add_inouts(shader.outputs, definition->outputs, defines);
            shader.local_size = definition->local_size;
            shader.features = definition->features;
            // The first section found takes place 0 and the second place 1, so a raster program
            // has vertex then fragment, and a compute program fills only place 0.
            tp.shaders[tp.shaders[0].kind == Shader_Kind::NONE ? 0 : 1] = std::move(shader);
        }
        // Sized up front because the map is not walked in declaration order as such; each uniform
        // goes to the slot of its index. One whose predicate is false keeps its slot and is only
        // marked, so slots agree between all programs of the technique.
        tp.uniforms.resize(std::min<size_t>(static_cast<size_t>(t.uniforms.count), TECHNIQUE_PROGRAM_UNIFORMS));
        t.uniforms.each([&](std::string_view, const Technique_Uniform_Definition& u) {
            const bool active = evaluate_predicate(u.predicate, defines);
            if (u.index >= 0 && static_cast<size_t>(u.index) < tp.uniforms.size())
                tp.uniforms[static_cast<size_t>(u.index)] = {u, !active};
        });
        tp.storage_buffers.reserve(TECHNIQUE_PROGRAM_STORAGE_BUFFERS);
        // Unlike uniforms, buffers are appended in the order the map yields them. Those switched
        // off are stored and marked too.
        t.storage_buffers.each([&](std::string_view, const Technique_Storage_Buffer_Definition& b) {
            const bool active = evaluate_predicate(b.predicate, defines);
            if (tp.storage_buffers.size() < TECHNIQUE_PROGRAM_STORAGE_BUFFERS) tp.storage_buffers.push_back({b, !active});
        });
        ++c.program_count;
        return true;
    }

    bool general() { return compile_one(std::nullopt); }

    // One program per switch, in declaration order, with just that switch of the configuration on.
    // Program i thus belongs to specialization i, which is why a variant's key is a plain index.
    bool variants() {
        for (const std::string& s : c.specializations) set(s, false);
        for (const std::string& s : c.specializations) {
            set(s, true);
            // The result is held until the switch is off again, so a failure does not leave it on.
            const bool ok = compile_one(std::nullopt);
            set(s, false);
            if (!ok) return false;
        }
        return true;
    }

    // Compiles every combination of switches. Bit m of the key is switch m: with HAS_A and HAS_B,
    // key 2 is A off and B on. Without switches `last` is 0 and one program with key 0 is made.
    bool permutations() {
        const size_t n = c.specializations.size();
        const uint64_t last = (uint64_t{1} << n) - 1;  // n is at most PERMUTE_MAX_SWITCHES
        for (uint64_t key = 0; key <= last; ++key) {
            for (size_t m = 0; m < n; ++m) set(c.specializations[m], (key >> m) & 1);
            if (!compile_one(std::nullopt)) return false;
            // Added only after the program was built, so keys[i] and programs[i] stay a pair for
            // the lookup.
            c.keys.push_back(key);
        }
        return true;
    }

    // Compiles `count` programs. The switch itself stays on throughout, while of the numbered
    // names exactly one is on at a time: with count 3, program 1 sees SEQ_N_0 off, SEQ_N_1 on and
    // SEQ_N_2 off.
    bool sequences() {
        // Without a switch there is no count: no programs.
        if (c.specializations.empty() || c.keys.empty()) return true;
        const std::string& s = c.specializations[0];
        const auto count = static_cast<int64_t>(c.keys[0]);
        set(s, true);
        std::vector<std::string> names;
        names.reserve(static_cast<size_t>(count));
        for (int64_t i = 0; i < count; ++i) {
            // All numbered names enter the table as off before the first program is compiled, so
            // even program 0 finds the later ones there.
            names.push_back(fmt::format("{}_{}", s, i));
            set(names.back(), false);
        }
        for (int64_t i = 0; i < count; ++i) {
            set(names[static_cast<size_t>(i)], true);
            const bool ok = compile_one(i);
            set(names[static_cast<size_t>(i)], false);
            if (!ok) {
                set(s, false);
                return false;
            }
        }
        set(s, false);
        return true;
    }

    // Must match the number of programs the expansion makes, as compile_one writes without a
    // bounds test. A PERMUTE with 3 switches needs 8 places, a VARIANT with 3 needs 3.
    size_t capacity() const {
        switch (c.kind) {
            case Technique_Configuration_Kind::GENERAL: return 1;
            case Technique_Configuration_Kind::VARIANT: return c.specializations.size();
            case Technique_Configuration_Kind::PERMUTE: return size_t{1} << c.specializations.size();
            case Technique_Configuration_Kind::SEQUENCE:
                return c.specializations.empty() || c.keys.empty() ? 0 : static_cast<size_t>(c.keys[0]);
        }
        return 0;
    }
};

}  // namespace

bool technique_configuration_compile(Technique_Configuration& configuration, const Technique& technique,
                                     const Module_Map& modules, Define_Table& defines) {
    Compiler compiler{configuration, technique, modules, defines};
    configuration.programs = std::make_unique<Technique_Program[]>(compiler.capacity());
    configuration.program_count = 0;
    // permutations() appends its keys, so older ones have to go first. A SEQUENCE must keep its
    // keys, because they hold the count read from the file.
    if (configuration.kind == Technique_Configuration_Kind::PERMUTE) configuration.keys.clear();
    // On only while this configuration is compiled, and switched off again below even after a
    // failure, so that predicates of the next configuration do not see it as active.
    defines[configuration.name] = true;
    bool ok = false;
    switch (configuration.kind) {
        case Technique_Configuration_Kind::GENERAL: ok = compiler.general(); break;
        case Technique_Configuration_Kind::VARIANT: ok = compiler.variants(); break;
        case Technique_Configuration_Kind::PERMUTE: ok = compiler.permutations(); break;
        case Technique_Configuration_Kind::SEQUENCE: ok = compiler.sequences(); break;
    }
    defines[configuration.name] = false;
    return ok;
}

bool technique_compile(Technique& technique, const Module_Map& modules) {
    if (technique.configurations.count == 0) return false;
    // One table serves all configurations. Their names are entered as off first, so each is known
    // to the table while the others are compiled.
    Define_Table defines;
    technique.configurations.each([&](std::string_view name, const Technique_Configuration&) {
        defines.emplace(std::string(name), false);
    });
    bool ok = true;
    technique.configurations.each([&](std::string_view, Technique_Configuration& c) {
        // After a failure the walk goes on, but the remaining configurations are skipped.
        if (ok) ok = technique_configuration_compile(c, technique, modules, defines);
    });
    return ok;
}

// GENERAL knows only key 0. VARIANT and SEQUENCE use the key as an index, so a key of
// program_count or more gives null. PERMUTE searches the stored keys, also bounded by
// program_count. The result points into the configuration's array and lasts as long as that does.
Technique_Program* technique_configuration_select(const Technique_Configuration& configuration, u128 key) {
    switch (configuration.kind) {
        case Technique_Configuration_Kind::GENERAL:
            return key == 0 && configuration.program_count > 0 ? &configuration.programs[0] : nullptr;
        case Technique_Configuration_Kind::VARIANT:
        case Technique_Configuration_Kind::SEQUENCE:
            return key < configuration.program_count ? &configuration.programs[static_cast<size_t>(key)] : nullptr;
        case Technique_Configuration_Kind::PERMUTE:
            for (size_t i = 0; i < configuration.keys.size() && i < configuration.program_count; ++i)
                if (configuration.keys[i] == key) return &configuration.programs[i];
            return nullptr;
    }
    return nullptr;
}

// Each program is finished before the map is cleared, since the programs live in arrays owned by
// the configurations.
void technique_free_configurations(Technique& technique) {
    technique.configurations.each([](std::string_view, Technique_Configuration& c) {
        for (Technique_Program& tp : c.program_list()) technique_program_fini(tp);
    });
    technique.configurations.clear();
}

// Leaves the configurations and their programs in place.
void technique_free_definitions(Technique& technique) {
    technique.storage_buffers.clear();
    technique.uniforms.clear();
    technique.shaders = {};
}

// Leaves an empty technique behind. technique_read also uses it on one that was only partly read,
// where no programs exist yet and the program lists are empty.
void technique_fini(Technique& technique) {
    technique_free_definitions(technique);
    technique_free_configurations(technique);
    technique.name.clear();
    technique.file = {};
}

}  // namespace qri
