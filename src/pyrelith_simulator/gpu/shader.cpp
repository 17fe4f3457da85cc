/*
 * Turns GLSL source texts into linked OpenGL programs, makes them current, sets their uniforms and
 * runs the compute ones. A source passes through the preprocessor, which expands includes and
 * constants and notes the work group size, then through compile and link jobs whose results land
 * in the program table of the context. Programs are built as a whole table up front or one at a
 * time on first use, and both ways share one build function. The uniform setters and the dispatch
 * go through the function that makes a program current, because that step may build it and so fill
 * in its handle, uniform map and local size. While a pass is being recorded for reuse, uniform
 * values and dispatches are noted in the record, and the dispatch itself is held back.
 */
#include "pyrelith_simulator/gpu/shader.hpp"

#include "pyrelith_simulator/gpu/context.hpp"
#include "qse/fatal.hpp"
#include "qts/log.hpp"
#include "qts/utf8.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <xxhash.h>

#include <algorithm>
#include <numeric>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace pyrelith_simulator {

namespace {

// Line ends are not in this set: a carriage return from a CRLF source stays part of its line.
constexpr std::string_view blanks = " \t\v\f";

std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Makes one pass from left to right and does not look again at text it has put in, so a
// replacement that contains `from` cannot loop.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out.append(to);
    }
    // `from` is not empty, so a hit moves `pos` past 0; a `pos` still at 0 means nothing matched
    // and the text can stay as it is.
    if (pos == 0) return;
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// The bytes of a file under the working directory, if it can be read.
std::optional<std::string> read_working_directory_file(std::string_view path) {
    // Binary mode keeps the bytes as stored, so that they can be compared by digest with the text
    // in the source table.
    std::ifstream in{std::string(path), std::ios::binary};
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    // GLSL knows no byte order mark; an editor may have saved one.
    bytes.erase(0, bytes.size() - qts::without_byte_order_mark(bytes).size());
    return bytes;
}

// Equal content counts as the same file wherever it was read from; the sizes need no separate
// comparison because the digest covers the whole text.
bool same_digest(std::string_view a, std::string_view b) {
    XXH128_hash_t ha = XXH3_128bits(a.data(), a.size());
    XXH128_hash_t hb = XXH3_128bits(b.data(), b.size());
    return XXH128_isEqual(ha, hb) != 0;
}

// Parses a local-size line's parenthesised list into `size`. Returns false
// (after logging "Malformed local_size" where that applies) on a bad line.
bool parse_local_size(std::string_view part, std::array<uint32_t, 3>& size) {
    // Takes the first opening and the last closing parenthesis. For "layout(local_size_x = 8,
    // local_size_y = 4) in;" the list becomes "local_size_x = 8, local_size_y = 4", which sets x
    // to 8 and y to 4 and leaves z as the caller had it.
    size_t open = part.find('(');
    size_t close = part.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        qts::log_error("Malformed local_size");
        return false;
    }
    std::string_view list = part.substr(open + 1, close - open - 1);
    while (true) {
        size_t comma = list.find(',');
        std::string_view piece = list.substr(0, comma);
        size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            qts::log_error("Malformed local_size");
            return false;
        }
        std::string_view key = trim(piece.substr(0, eq));
        std::string_view value = trim(piece.substr(eq + 1));
        // Any other key in the list makes the line malformed, so a local size cannot share its
        // parentheses with another layout qualifier.
        int axis = key == "local_size_x" ? 0 : key == "local_size_y" ? 1 : key == "local_size_z" ? 2 : -1;
        if (axis < 0) {
            qts::log_error("Malformed local_size");
            return false;
        }
        // Only plain decimal digits pass; a macro name or an expression fails here without a log
        // entry. At most ten digits keeps the value within 64 bits, so the 32-bit range check
        // below sees the true number.
        if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
        uint64_t n = std::strtoull(std::string(value).c_str(), nullptr, 10);
        if (n > UINT32_MAX) return false;
        // A size of 0 is stored as 1, since the group counts are later found by dividing by it.
        size[static_cast<size_t>(axis)] = n == 0 ? 1u : static_cast<uint32_t>(n);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return true;
}

}  // namespace

// Expands one source recursively. `includes` and `local_size` are shared by the whole recursion: a
// header is pasted at its first include only, and a local size line inside a header counts for the
// including shader. Any failure gives a result that is not ok, which each level hands up.
Preprocess_Result shader_preprocess(std::string_view filename, std::span<const int64_t> consts,
                                    Include_Set& includes, std::array<uint32_t, 3>& local_size,
                                    const Preprocess_Options& options) {
    // The name must be in the source table even when files are read from disk, so the working
    // directory can replace a known source but not add a new one.
    auto found = std::find_if(options.sources.begin(), options.sources.end(),
                              [&](const Shader_Source_File& f) { return f.name == filename; });
    if (found == options.sources.end()) {
        qts::log_error("Source {} not found", filename);
        return {};
    }
    std::string text;
    if (options.files_from_working_directory) {
        auto disk = read_working_directory_file(filename);
        // A disk copy with the same content is passed over, which limits the log entry to sources
        // that really differ.
        if (disk && !same_digest(*disk, found->text)) {
            qts::log_info("Shader source {} taken from the working directory", filename);
            text = std::move(*disk);
        }
    }
    // Falls back to the table's text when nothing was taken from disk, which includes an empty
    // file there.
    if (text.empty()) text.assign(found->text);

    // Constants go in before the lines are scanned, so a placeholder may stand in a local size
    // line: with consts {8}, "local_size_x = COOL_COMPILE_TIME_CONSTANT0" is parsed as 8. Headers
    // receive the same constants through the recursive call.
    for (size_t n = 0; n < consts.size(); ++n)
        replace_all(text, fmt::format("COOL_COMPILE_TIME_CONSTANT{}", n), fmt::format("{}", consts[n]));

    std::string out;
    out.reserve(text.size() + 64);
    std::string_view rest = text;
    while (true) {
        size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        size_t lead = line.find_first_not_of(blanks);
        std::string_view part = lead == std::string_view::npos ? std::string_view{} : line.substr(lead);
        if (part.size() >= 8 && part.starts_with("#include")) {
            // The path is whatever lies between the first and last quote of the line. One quote
            // alone gives equal positions and is refused.
            size_t first = line.find('"');
            size_t last = line.rfind('"');
            if (first == std::string_view::npos || first == last) {
                qts::log_error("Malformed include");
                return {};
            }
            std::string path{line.substr(first + 1, last - first - 1)};
            if (!includes.contains(path)) {
                // Inserted before descending, so two headers that include each other end the
                // recursion instead of repeating it.
                includes.insert(path);
                Preprocess_Result nested = shader_preprocess(path, consts, includes, local_size, options);
                if (!nested.ok) return {};
                // The expanded text replaces the include line, so lines reported by the driver
                // count within the expanded text and not within the file. A repeated include
                // leaves just an empty line.
                out += nested.text;
            }
        } else if (part.size() >= 6 && part.starts_with("layout") && part.find("local_size_") != std::string_view::npos) {
            // The size is noted for the dispatch arithmetic, while the line itself still goes to
            // the GLSL compiler, which needs it too.
            if (!parse_local_size(part, local_size)) return {};
            out += line;
        } else {
            out += line;
        }
        // Each line is closed with a newline, the last one included: "a\nb" becomes "a\nb\n", so
        // text pasted from a header cannot run into the line after it.
        out += '\n';
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    return {std::move(out), true};
}

// Hands the source to the driver but does not ask whether it compiled: `ok` here means that
// preprocessing worked and compilation was started. The compile status is read later in
// compile_programs, which lets several shaders compile at the same time.
Compiled_Shader shader_compile_file(uint32_t gl_kind, std::string_view filename, std::span<const int64_t> consts,
                                    const Preprocess_Options& options) {
    Include_Set includes;
    includes.reserve(8);
    // Axes that no layout line names keep a size of 1, which is also the GLSL default.
    std::array<uint32_t, 3> size{1, 1, 1};
    Preprocess_Result pre = shader_preprocess(filename, consts, includes, size, options);
    if (!pre.ok) return {};
    // Created only after preprocessing has succeeded, so the early return above leaves no GL
    // object behind.
    GLuint shader = glCreateShader(gl_kind);
    if (shader == 0) qse::fatal("The driver refused a shader object for \"{}\"", filename);
    const char* src = pre.text.data();
    // With an explicit length the driver does not look for a terminating zero.
    GLint length = static_cast<GLint>(pre.text.size());
    glShaderSource(shader, 1, &src, &length);
    glCompileShader(shader);
    // The expanded text is kept with the shader so that an error excerpt can show the lines the
    // driver counted.
    return {shader, size, std::string(filename), std::move(pre.text), true};
}

// Reads the number in the first pair of parentheses of the log: "0(57) : error" gives 57. Nothing
// is returned when the parentheses are missing or empty, or hold anything besides one number.
std::optional<int64_t> nvidia_failing_line(std::string_view log) {
    size_t open = log.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    size_t close = log.find(')', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string inner{log.substr(open + 1, close - open - 1)};
    if (inner.empty()) return std::nullopt;
    char* end = nullptr;
    // strtoll sets errno only on failure, so an older value must be cleared before the range check
    // below means anything.
    errno = 0;
    long long v = std::strtoll(inner.c_str(), &end, 0);
    if (errno != 0 || end == inner.c_str() || *end != '\0') return std::nullopt;
    return v;
}

// Formats the source with its lines numbered from 1, either whole or as a window around the
// failing line.
std::string shader_excerpt(std::string_view source, std::optional<int64_t> failing_line) {
    std::vector<std::string_view> lines;
    for (std::string_view rest = source;;) {
        size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        rest.remove_prefix(lf + 1);
    }
    // Drops the empty piece that follows a final newline. An empty source ends up with no lines
    // and gives an empty excerpt.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    int64_t first = 1, last = static_cast<int64_t>(lines.size());
    if (failing_line) {
        first = std::max<int64_t>(1, *failing_line - 4);
        last = std::min<int64_t>(last, *failing_line + 5);
    }
    std::string out;
    for (int64_t n = first; n <= last; ++n) {
        std::string_view text = lines[static_cast<size_t>(n - 1)];
        // The failing line gets a red number and bold text through terminal escape codes, so this
        // output is meant for a console.
        if (failing_line && n == *failing_line)
            out += fmt::format("\033[31m{: 4d} \033[0m | \033[1m{}\n\033[0m", n, text);
        else
            out += fmt::format("{: 4d}  | {}\n", n, text);
    }
    return out;
}

namespace {

// Remembers the answer to the vendor question, so the driver string is searched at the first
// failed shader only.
struct Shader_Error_Vendor {
    bool checked = false;
    bool nvidia = false;
};

// Logs the driver's message and prints the matching source excerpt to standard output. With no
// info log it returns before printing either.
void shader_error(const Compiled_Shader& shader) {
    GLint length = 0;
    glGetShaderiv(shader.handle, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return;
    // The length GL reports includes the terminating zero, which the loop below strips again.
    std::string log(static_cast<size_t>(length), '\0');
    glGetShaderInfoLog(shader.handle, length, nullptr, log.data());
    while (!log.empty() && log.back() == '\0') log.pop_back();
    static Shader_Error_Vendor vendor;
    if (!vendor.checked) {
        const char* v = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
        std::string_view s = v ? v : "";
        vendor.nvidia = s.find("NVIDIA") != std::string_view::npos || s.find("nvidia") != std::string_view::npos;
        vendor.checked = true;
    }
    qts::log_error("Shader \"{}\" failed to compile:\n{}", shader.filename, log);
    // The line is parsed only from NVIDIA's log format; with another vendor, or an unreadable log,
    // the excerpt is the whole expanded source.
    std::optional<int64_t> line = vendor.nvidia ? nvidia_failing_line(log) : std::nullopt;
    std::string excerpt = shader_excerpt(shader.source, line);
    std::fwrite(excerpt.data(), 1, excerpt.size(), stdout);
    std::fflush(stdout);
}

// Reports the info log of a program that failed to link. It reads the log GL already holds and
// runs no validation of its own.
void program_validate(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) return;
    std::string log(static_cast<size_t>(length), '\0');
    glGetProgramInfoLog(program, length, nullptr, log.data());
    while (!log.empty() && log.back() == '\0') log.pop_back();
    qts::log_error("\n{}", log);
}

// Lists the uniforms the linker kept; one that was optimised out has no entry, which
// uniform_location must tell apart from a misspelt name. GL reports an array under its first
// element, so `weights` is keyed as "weights[0]", with its element count in `size`.
Uniform_Map uniform_map(GLuint program) {
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    Uniform_Map map;
    map.reserve(static_cast<size_t>(std::max(count, 0)));
    for (GLint i = 0; i < count; ++i) {
        char name[256] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
        Uniform_Info info;
        // Members of uniform blocks get location -1 here, and GL ignores a glUniform call on that
        // location.
        info.location = glGetUniformLocation(program, name);
        info.size = size;
        info.kind = type;
        info.name.assign(name, static_cast<size_t>(length));
        map.emplace(info.name, info);
    }
    return map;
}

// A job starts in Compiling, enters Linking once its shaders are attached, and leaves the list
// when its program is stored.
enum class Compile_Job_State { Compiling = 0, Linking = 1 };

// One program under construction. A compute program uses the first shader slot, a raster program
// uses vertex then fragment, and handle 0 marks an unused slot. The job owns its GL objects but
// has no destructor, so a job given up must go through discard_job.
struct Program_Compile_Job {
    Program_Type program_type = Program_Type::Invalid;
    Compile_Job_State state = Compile_Job_State::Compiling;
    std::array<Compiled_Shader, 2> shaders{};
    GLuint program = 0;
};

void discard_job(Program_Compile_Job& job) {
    for (auto& s : job.shaders) {
        if (s.handle == 0) continue;
        // Shaders are attached exactly when the state becomes Linking. GL would put off deleting a
        // shader that is still attached, hence the detach first.
        if (job.state == Compile_Job_State::Linking) glDetachShader(job.program, s.handle);
        glDeleteShader(s.handle);
        s = {};
    }
    if (job.program) glDeleteProgram(job.program);
    // Cleared handles make a second call on the same job do nothing.
    job.program = 0;
}

void report_progress(Context& ctx, int64_t finished) {
    if (ctx.options.pump_events) ctx.options.pump_events();
    if (ctx.splash_ctx) {
        // The divisor is the size of the whole table, not the number of jobs, so empty or already
        // built entries keep the fraction below 1 at the end. With 120 program types, 30 finished
        // programs give 0.25.
        ctx.splash_ctx->progress.exchange(static_cast<double>(finished) / static_cast<double>(program_type_count));
        ctx.splash_ctx->present.exchange(true);
    }
}

bool shader_completed(GLuint shader) {
    // Preset to true, so a query that fails and writes nothing counts as completed; the blocking
    // status query then gives the real answer.
    GLint done = GL_TRUE;
    glGetShaderiv(shader, GL_COMPLETION_STATUS_ARB, &done);
    return done == GL_TRUE;
}

}  // namespace

// Builds the listed programs, or the whole table when `only` is empty, in two phases: start all
// compilations, then collect results and link. The first failure drops all unfinished jobs and
// returns false, while programs already stored in the context stay usable. With `parallel` the
// driver is polled for completion, so it must support the completion status query.
bool compile_programs(Context& ctx, bool parallel, std::span<const Program_Type> only) {
    std::vector<Program_Type> types;
    if (only.empty()) {
        for (size_t i = 0; i < program_type_count; ++i) types.push_back(static_cast<Program_Type>(i));
    } else {
        types.assign(only.begin(), only.end());
    }
    // Only a build of the whole table reports: one built on first use runs
    // inside a frame, where pumping events or logging would be out of place.
    const bool whole_table = only.empty();
    const Preprocess_Options pre{ctx.options.sources, ctx.options.shader_files_from_working_directory};
    std::vector<Program_Compile_Job> jobs;
    jobs.reserve(16);
    // A job that is not in the list yet has to be passed in, or its program and shaders would
    // leak; jobs in the list are released by the loop.
    auto fail = [&](Program_Compile_Job* failing) {
        if (failing) discard_job(*failing);
        for (auto& j : jobs) discard_job(j);
        jobs.clear();
        return false;
    };

    for (Program_Type type : types) {
        Program& entry = ctx.programs[static_cast<size_t>(type)];
        // Empty entries have nothing to build and a nonzero handle means already built, so a
        // repeated call builds just what is still lacking.
        if (std::holds_alternative<std::monostate>(entry) || program_handle(entry) != 0) continue;
        Program_Compile_Job job;
        job.program_type = type;
        job.program = glCreateProgram();
        if (job.program == 0) qse::fatal("The driver refused a program object for {}", program_type_name(type));
        if (auto* c = std::get_if<Program_Compute>(&entry)) {
            std::span<const int64_t> consts{c->consts.data(), static_cast<size_t>(c->consts_cnt)};
            job.shaders[0] = shader_compile_file(GL_COMPUTE_SHADER, c->filename_compute, consts, pre);
            if (!job.shaders[0].ok) return fail(&job);
        } else if (auto* r = std::get_if<Program_Raster>(&entry)) {
            std::span<const int64_t> consts{r->consts.data(), static_cast<size_t>(r->consts_cnt)};
            job.shaders[0] = shader_compile_file(GL_VERTEX_SHADER, r->filename_vertex, consts, pre);
            if (!job.shaders[0].ok) return fail(&job);
            job.shaders[1] = shader_compile_file(GL_FRAGMENT_SHADER, r->filename_fragment, consts, pre);
            if (!job.shaders[1].ok) return fail(&job);
        }
        // All jobs are queued before any status is read. A status query waits for the compiler, so
        // asking inside the loop above would make the shaders compile one after another.
        jobs.push_back(std::move(job));
    }

    timespec start{};
    clock_gettime(CLOCK_REALTIME, &start);
    int64_t finished = 0;
    while (!jobs.empty()) {
        // `i` moves on only when a job has to wait. A finished job is erased and the next one
        // slides into its place, so advancing then would skip it.
        for (size_t i = 0; i < jobs.size();) {
            Program_Compile_Job& job = jobs[i];
            if (job.state == Compile_Job_State::Compiling) {
                bool ready = true;
                // Completion is asked without blocking. In the serial case this is left out, and
                // the compile status query below waits for the driver instead.
                if (parallel)
                    for (auto& s : job.shaders)
                        if (s.handle && !shader_completed(s.handle)) ready = false;
                if (!ready) {
                    ++i;
                    continue;
                }
                for (auto& s : job.shaders) {
                    if (!s.handle) continue;
                    GLint ok = GL_FALSE;
                    glGetShaderiv(s.handle, GL_COMPILE_STATUS, &ok);
                    if (ok != GL_TRUE) {
                        shader_error(s);
                        return fail(nullptr);
                    }
                }
                // Attached only after all shaders of the job have compiled, so the Compiling state
                // reliably means nothing is attached.
                for (auto& s : job.shaders)
                    if (s.handle) glAttachShader(job.program, s.handle);
                glLinkProgram(job.program);
                job.state = Compile_Job_State::Linking;
                // Stored for execute_compute, which divides the requested invocations by it.
                if (auto* c = std::get_if<Program_Compute>(&ctx.programs[static_cast<size_t>(job.program_type)]))
                    c->local_size = job.shaders[0].local_size;
            }
            // A job that has just begun linking falls through to this check in the same round; if
            // the link still runs, the other jobs get their turn before it is asked again.
            if (parallel) {
                GLint done = GL_TRUE;
                glGetProgramiv(job.program, GL_COMPLETION_STATUS_ARB, &done);
                if (done != GL_TRUE) {
                    ++i;
                    continue;
                }
            }
            GLint linked = GL_FALSE;
            glGetProgramiv(job.program, GL_LINK_STATUS, &linked);
            if (linked != GL_TRUE) {
                program_validate(job.program);
                return fail(nullptr);
            }
            // The linked program keeps its own executable, so the shader objects can go. Resetting
            // the slot also releases the expanded source text.
            for (auto& s : job.shaders) {
                if (!s.handle) continue;
                glDetachShader(job.program, s.handle);
                glDeleteShader(s.handle);
                s = {};
            }
            // The entry is looked up again by type and takes over the program. Its nonzero handle
            // is what marks it as built, and erasing the job below does not delete the GL object.
            Program& entry = ctx.programs[static_cast<size_t>(job.program_type)];
            if (auto* c = std::get_if<Program_Compute>(&entry)) {
                c->uniforms = uniform_map(job.program);
                c->handle = job.program;
            } else if (auto* r = std::get_if<Program_Raster>(&entry)) {
                r->uniforms = uniform_map(job.program);
                r->handle = job.program;
            }
            jobs.erase(jobs.begin() + static_cast<std::ptrdiff_t>(i));
            ++finished;
            if (whole_table) report_progress(ctx, finished);
        }
    }
    if (!whole_table) return true;
    timespec end{};
    clock_gettime(CLOCK_REALTIME, &end);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 3.1 s gives 2000 ms
    // from the seconds and -800 ms from the rest, 1200 ms in all.
    double ms = static_cast<double>(end.tv_sec - start.tv_sec) * 1e3 + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e6;
    qts::log_info("Total processing time: {} ms", ms);
    return true;
}

// Builds one program if it is still lacking, waiting for the driver. Types out of range and empty
// entries are ignored, but a failed build ends in a fatal error, so callers need no check.
void ensure_program(Context& ctx, Program_Type type) {
    auto index = static_cast<size_t>(type);
    if (index >= program_type_count) return;
    const Program& p = ctx.programs[index];
    if (std::holds_alternative<std::monostate>(p) || program_handle(p) != 0) return;
    const Program_Type one[] = {type};
    if (!compile_programs(ctx, false, one)) qse::fatal("Shader compilation error");
}

// Makes the table entry of a compute program the build with these constants. Builds replaced
// earlier are kept aside with their GL programs, so switching back and forth compiles each set of
// constants once.
void select_program_consts(Context& ctx, Program_Type type, std::span<const int64_t> consts) {
    auto index = static_cast<size_t>(type);
    if (index >= program_type_count) return;
    const auto built_with = [&](const Program& p) {
        const auto* c = std::get_if<Program_Compute>(&p);
        // The count is compared first, so the element comparison stays within the stored
        // constants.
        return c && c->consts_cnt == static_cast<int64_t>(consts.size()) &&
               std::equal(consts.begin(), consts.end(), c->consts.begin());
    };
    Program& slot = ctx.programs[index];
    auto* current = std::get_if<Program_Compute>(&slot);
    // Leaves the entry alone when it is not a compute program, when the constants would not fit
    // its array, or when it already has them.
    if (!current || consts.size() > current->consts.size() || built_with(slot)) return;
    auto kept = std::find_if(ctx.program_builds_aside.begin(), ctx.program_builds_aside.end(),
                             [&](const auto& b) { return b.first == type && built_with(b.second); });
    if (kept != ctx.program_builds_aside.end()) {
        // The swap puts the current build in the place of the one taken out, so neither is lost
        // and the list does not grow.
        std::swap(slot, kept->second);
        return;
    }
    Program_Compute fresh;
    // Copied before the entry is moved away below, since `current` points into that entry. Handle,
    // uniforms and local size are not carried over, because they belong to the other build.
    fresh.filename_compute = current->filename_compute;
    std::copy(consts.begin(), consts.end(), fresh.consts.begin());
    fresh.consts_cnt = static_cast<int64_t>(consts.size());
    ctx.program_builds_aside.emplace_back(type, std::move(slot));
    slot = std::move(fresh);
    ensure_program(ctx, type);
}

// Converts invocations to work groups, rounding up: 100 invocations at a local size of 8 give (100
// + 7) / 8 = 13 groups. Zero invocations give zero groups.
std::array<uint64_t, 3> dispatch_group_counts(std::array<uint32_t, 3> invocations, std::array<uint32_t, 3> local_size) {
    std::array<uint64_t, 3> groups{};
    for (size_t a = 0; a < 3; ++a) {
        uint64_t size = std::max<uint32_t>(local_size[a], 1);
        // 64-bit: counts near 2^32 must not wrap around to a handful of groups.
        groups[a] = (uint64_t{invocations[a]} + size - 1) / size;
    }
    return groups;
}

// Makes the writes of a dispatch visible to later texture, image, storage, indirect command,
// transfer and framebuffer use. Vertex attribute and index fetches are not among these bits, so a
// pass that feeds those from a compute result needs a barrier of its own.
const uint32_t dispatch_barrier_bits =
    GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT |
    GL_ATOMIC_COUNTER_BARRIER_BIT | GL_COMMAND_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT |
    GL_TEXTURE_UPDATE_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT | GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT |
    GL_UNIFORM_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT;

// Makes a program current, building it first if programs are built on demand, and returns its
// handle, or 0 for a type out of range.
Handle use_program(Context& ctx, Program_Type program) {
    auto index = static_cast<size_t>(program);
    if (index >= program_type_count) return 0;
    // The driver builds a program at its first use, here and at the
    // dispatch or draw that follows: said for as long as it is the program
    // in use.
    const bool first_use = std::visit(
        [](auto& p) {
            // Sets the mark and reports true on the first call only; an alternative without such a
            // member counts as used.
            if constexpr (requires { p.used; }) return !std::exchange(p.used, true);
            return false;
        },
        ctx.programs[index]);
    // After the first use of program 5 the field reads 5 and stays so while 5 remains in use;
    // switching to an already used program 7 sets it to -1. Relaxed order is enough because only
    // this number is passed on, not other data.
    if (first_use)
        ctx.preparing_program.store(static_cast<int32_t>(index), std::memory_order_relaxed);
    else if (ctx.preparing_program.load(std::memory_order_relaxed) != static_cast<int32_t>(index))
        ctx.preparing_program.store(-1, std::memory_order_relaxed);
    if (!ctx.options.compile_all_programs) ensure_program(ctx, program);
    // Read after ensure_program, which may have just filled it in.
    Handle handle = program_handle(ctx.programs[index]);
    // Skips the GL call when nothing changes. This relies on `current_bound_program` matching the
    // GL state, so code that binds a program by other means must update it.
    if (handle != ctx.current_bound_program) {
        glUseProgram(static_cast<GLuint>(handle));
        ctx.current_bound_program = handle;
    }
    return handle;
}

// Finds a stride without a common factor with `count`, starting at about 0.618 of it, so that
// stepping by it modulo `count` visits each group once. For 10 the start is 6, which shares the
// factor 2, so the result is 7. Counts below 3 or above 65535 use 1, the plain order.
uint32_t work_group_spread_stride(uint64_t count) {
    if (count < 3 || count > 65535) return 1;
    // As the programs compute it: the product in single precision.
    auto s = static_cast<uint32_t>(static_cast<float>(count) * 0.6180339887f);
    const auto n = static_cast<uint32_t>(count);
    for (int k = 0; k < 64; ++k, ++s)
        if (std::gcd(s, n) == 1) return s;
    return 1;
}

// Runs a compute program over x, y and z invocations, not work groups. The group counts come from
// the program's local size.
void execute_compute(Context& ctx, Program_Type program, uint32_t x, uint32_t y, uint32_t z, bool barrier) {
    auto index = static_cast<size_t>(program);
    if (index >= program_type_count || !std::holds_alternative<Program_Compute>(ctx.programs[index]))
        qse::fatal("execute_compute: {} is not a compute program", program_type_name(program));
    use_program(ctx, program);
    // Taken after use_program, because a build on first use fills in the local size and the
    // uniforms read here.
    const auto& c = std::get<Program_Compute>(ctx.programs[index]);
    std::array<uint64_t, 3> groups = dispatch_group_counts({x, y, z}, c.local_size);
    // An empty range on any axis does nothing, and is not recorded either.
    if (groups[0] == 0 || groups[1] == 0 || groups[2] == 0) return;
    // While a pass is recorded, the program and its invocation counts are noted in place of a
    // dispatch. The barrier flag is not part of the record.
    if (Pass_Reuse* r = ctx.recording_reuse()) {
        const std::array<uint64_t, 4> call{static_cast<uint64_t>(program), x, y, z};
        r->add_value(call);
        return;
    }

    const auto& limit = ctx.limits.max_work_group_count;
    auto offset_uniform = c.uniforms.find(std::string_view{"group_offset"});
    bool split = groups[0] > limit[0] || groups[1] > limit[1] || groups[2] > limit[2];
    if (split && offset_uniform == c.uniforms.end())
        qts::log_error("{} needs {}x{}x{} work groups, more than the device dispatches at once, and has no group_offset",
                       program_type_name(program), groups[0], groups[1], groups[2]);
    // Covers the groups in blocks no larger than the device limit. With 100000 groups on one axis
    // and a limit of 65535, the blocks start at 0 and 65535 and hold 65535 and 34465 groups.
    for (uint64_t oz = 0; oz < groups[2]; oz += limit[2])
        for (uint64_t oy = 0; oy < groups[1]; oy += limit[1])
            for (uint64_t ox = 0; ox < groups[0]; ox += limit[0]) {
                // Set for an unsplit dispatch as well, where it is 0; otherwise the offset of the
                // last block of an earlier split dispatch would still apply.
                if (offset_uniform != c.uniforms.end())
                    glUniform3ui(offset_uniform->second.location, static_cast<GLuint>(ox), static_cast<GLuint>(oy),
                                 static_cast<GLuint>(oz));
                glDispatchCompute(static_cast<GLuint>(std::min<uint64_t>(groups[0] - ox, limit[0])),
                                  static_cast<GLuint>(std::min<uint64_t>(groups[1] - oy, limit[1])),
                                  static_cast<GLuint>(std::min<uint64_t>(groups[2] - oz, limit[2])));
            }
    // One barrier follows all blocks, so the blocks are not ordered among themselves. A caller
    // that passes false must see to the ordering before the results are read.
    if (barrier) glMemoryBarrier(dispatch_barrier_bits);
}

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text without its comments (each replaced by a blank).
std::string without_comments(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "//") == 0) {
            i = text.find('\n', i);
            if (i == std::string_view::npos) break;
        } else if (text.compare(i, 2, "/*") == 0) {
            const size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
            out += ' ';
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Debug builds check uniform names unless told otherwise; in other builds the environment variable
// has to be exactly "1".
bool uniform_checks_default() {
#ifndef NDEBUG
    return true;
#else
    const char* env = std::getenv("PYRELITH_CHECK_UNIFORMS");
    return env && std::string_view{env} == "1";
#endif
}

bool& uniform_checks_flag() {
    // Initialised at the first call, so a later change of the environment has no effect. The
    // setter writes through the returned reference.
    static bool on = uniform_checks_default();
    return on;
}

int shared_uniforms = 0;  // live Shared_Uniforms scopes
int record_uniforms = 0;  // of which for record fields

// The location of `name` in the program, made current first; nullopt when
// the program does not have the uniform: optimised out, or (a mistake,
// stopped here when checks are on) not declared at all.
std::optional<GLint> uniform_location(Context& ctx, Program_Type program, std::string_view name) {
    // Needed before both uses below: building the program fills its uniform map, and the glUniform
    // calls of the setters act on the current program.
    use_program(ctx, program);
    auto index = static_cast<size_t>(program);
    if (index >= program_type_count) return std::nullopt;
    const Uniform_Map& map = program_uniforms(ctx.programs[index]);
    auto it = map.find(name);
    if (it != map.end()) return it->second.location;
    // Reached only for names missing from the map, so the source search costs nothing for the
    // others. Inside a record scope a missing name is accepted, inside a shared scope some source
    // must declare it, and otherwise this very program must.
    if (uniform_checks_flag() && record_uniforms == 0 &&
        !(shared_uniforms > 0 ? any_source_declares_uniform(ctx, name) : program_declares_uniform(ctx, program, name)))
        qse::fatal("Uniform \"{}\" set on program {}, whose source does not declare it", name,
                   program_type_name(program));
    return std::nullopt;
}

}  // namespace

// Collects the declared names by scanning the text, without a GLSL parser. "uniform float a[4], b
// = max(1, 2), c;" is reduced to " float a, b , c" and yields a, b and c.
std::vector<std::string> declared_uniform_names(std::string_view source) {
    const std::string text = without_comments(source);
    std::vector<std::string> names;
    for (size_t at = text.find("uniform"); at != std::string::npos; at = text.find("uniform", at + 7)) {
        // Accepts the keyword as a whole word only, so names such as "my_uniform" or "uniforms"
        // are passed over.
        if ((at > 0 && is_name_char(text[at - 1])) || (at + 7 < text.size() && is_name_char(text[at + 7]))) continue;
        const size_t end = text.find(';', at);
        if (end == std::string::npos) break;
        // Drop array sizes and initialisers, then take the last identifier
        // of every comma-separated declarator.
        std::string decl;
        int depth = 0;
        bool initialiser = false;
        for (size_t i = at + 7; i < end; ++i) {
            const char c = text[i];
            if (c == '[' || c == '(') ++depth;
            // The closing bracket is skipped as well, and commas inside brackets do not end a
            // declarator.
            if (c == ']' || c == ')') { --depth; continue; }
            if (depth > 0) continue;
            if (c == '=') initialiser = true;
            if (c == ',') initialiser = false;
            if (!initialiser) decl += c;
        }
        size_t start = 0;
        while (start <= decl.size()) {
            // For each declarator, walks back from its end over blanks to the last identifier,
            // which leaves the type and any qualifiers in front of it.
            size_t comma = decl.find(',', start);
            if (comma == std::string::npos) comma = decl.size();
            size_t e = comma;
            while (e > start && !is_name_char(decl[e - 1])) --e;
            size_t b = e;
            while (b > start && is_name_char(decl[b - 1])) --b;
            if (b < e) names.emplace_back(decl.substr(b, e - b));
            start = comma + 1;
        }
    }
    // The callers look names up by binary search, so the list has to be sorted.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Loosens the name check for as long as the object lives. The counters let scopes nest, and a
// scope for record fields counts in both. They are shared by the whole process, so setter calls
// for any context are affected meanwhile.
Shared_Uniforms::Shared_Uniforms(bool record_fields) : record_fields_(record_fields) {
    ++shared_uniforms;
    if (record_fields_) ++record_uniforms;
}
Shared_Uniforms::~Shared_Uniforms() {
    --shared_uniforms;
    if (record_fields_) --record_uniforms;
}

bool uniform_name_checks() { return uniform_checks_flag(); }
void set_uniform_name_checks(bool on) { uniform_checks_flag() = on; }

// Looks in the source text instead of the linked program, so a uniform that the compiler optimised
// away still counts as declared.
bool program_declares_uniform(Context& ctx, Program_Type program, std::string_view name) {
    const auto index = static_cast<size_t>(program);
    if (index >= program_type_count) return false;
    std::array<std::string_view, 2> files{};
    std::span<const int64_t> consts;
    if (const auto* c = std::get_if<Program_Compute>(&ctx.programs[index])) {
        files[0] = c->filename_compute;
        consts = {c->consts.data(), static_cast<size_t>(c->consts_cnt)};
    } else if (const auto* r = std::get_if<Program_Raster>(&ctx.programs[index])) {
        files = {r->filename_vertex, r->filename_fragment};
        consts = {r->consts.data(), static_cast<size_t>(r->consts_cnt)};
    } else {
        return false;
    }
    // Built once per program text, on the first name a program lacks: the
    // setters pay nothing for the names it has. Keyed by the files' bytes, as
    // a test may hand its own source under a built-in file's name.
    static std::unordered_map<std::string, std::vector<std::string>> cache;
    // The constants are part of the key because they are written into the text that is searched,
    // so builds with different constants get separate entries.
    std::string key = fmt::format("{}", fmt::join(consts, ","));
    for (std::string_view file : files) {
        const auto source = std::find_if(ctx.options.sources.begin(), ctx.options.sources.end(),
                                         [&](const Shader_Source_File& f) { return f.name == file; });
        const std::string_view text = source == ctx.options.sources.end() ? std::string_view{} : source->text;
        key += fmt::format("|{}:{:x}", file, XXH3_64bits(text.data(), text.size()));
    }
    auto found = cache.find(key);
    if (found == cache.end()) {
        const Preprocess_Options pre{ctx.options.sources, ctx.options.shader_files_from_working_directory};
        std::string text;
        for (std::string_view file : files) {
            // A compute program has one file and leaves the second name empty.
            if (file.empty()) continue;
            // Each stage starts with an empty set, so a header used by both is expanded for each
            // of them, as when they are compiled.
            Include_Set includes;
            std::array<uint32_t, 3> size{1, 1, 1};
            text += shader_preprocess(file, consts, includes, size, pre).text;
        }
        found = cache.emplace(key, declared_uniform_names(text)).first;
    }
    // Cut down to the declared name: "lights[2].color" is looked up as "lights".
    const std::string_view base = name.substr(0, name.find_first_of("[."));
    return std::binary_search(found->second.begin(), found->second.end(), base);
}

// Searches the source texts as they stand, without expanding includes; headers are covered because
// they are entries of the same table.
bool any_source_declares_uniform(const Context& ctx, std::string_view name) {
    // Built once per source table (a test hands its own, whose first entries
    // are its sources).
    struct Table_Names {
        const Shader_Source_File* table = nullptr;
        size_t size = 0;
        const char* first_text = nullptr;
        std::vector<std::string> names;
    };
    static Table_Names cached;
    const std::span<const Shader_Source_File> sources = ctx.options.sources;
    const char* first_text = sources.empty() ? nullptr : sources.front().text.data();
    // The table is recognised by its address, its size and the address of its first text, not by
    // content, so changing a later text in place does not renew the list.
    if (cached.table != sources.data() || cached.size != sources.size() || cached.first_text != first_text) {
        cached = {sources.data(), sources.size(), first_text, {}};
        for (const Shader_Source_File& f : sources) {
            std::vector<std::string> names = declared_uniform_names(f.text);
            cached.names.insert(cached.names.end(), names.begin(), names.end());
        }
        // Each source's names arrive sorted, but joined together they are not, and the search
        // below needs one sorted list.
        std::sort(cached.names.begin(), cached.names.end());
        cached.names.erase(std::unique(cached.names.begin(), cached.names.end()), cached.names.end());
    }
    const std::string_view base = name.substr(0, name.find_first_of("[."));
    return std::binary_search(cached.names.begin(), cached.names.end(), base);
}

void set_uniform_f32(Context& ctx, Program_Type p, std::string_view name, float v) {
    // The setters share this order: the lookup makes the program current, the value is noted if a
    // pass is being recorded, and GL is called last. The record also learns whether the uniform
    // exists, and the GL call is made while recording too.
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, &v, sizeof v, l.has_value());
    if (l) glUniform1f(*l, v);
}
void set_uniform_f32x2(Context& ctx, Program_Type p, std::string_view name, std::array<float, 2> v) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, v.data(), sizeof v, l.has_value());
    if (l) glUniform2f(*l, v[0], v[1]);
}
void set_uniform_f32x3(Context& ctx, Program_Type p, std::string_view name, std::array<float, 3> v) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, v.data(), sizeof v, l.has_value());
    if (l) glUniform3f(*l, v[0], v[1], v[2]);
}
void set_uniform_f32x4(Context& ctx, Program_Type p, std::string_view name, std::array<float, 4> v) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, v.data(), sizeof v, l.has_value());
    if (l) glUniform4f(*l, v[0], v[1], v[2], v[3]);
}
void set_uniform_f32x4x4(Context& ctx, Program_Type p, std::string_view name, const std::array<float, 16>& m) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, m.data(), sizeof m, l.has_value());
    // Not transposed: the 16 values must already be in column order, the first four forming the
    // first column.
    if (l) glUniformMatrix4fv(*l, 1, GL_FALSE, m.data());
}
// The integer setter also serves samplers, whose texture unit GL accepts through this kind of
// call.
void set_uniform_i32(Context& ctx, Program_Type p, std::string_view name, int32_t v) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, &v, sizeof v, l.has_value());
    if (l) glUniform1i(*l, v);
}
void set_uniform_i32x2(Context& ctx, Program_Type p, std::string_view name, std::array<int32_t, 2> v) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, v.data(), sizeof v, l.has_value());
    if (l) glUniform2i(*l, v[0], v[1]);
}
void set_uniform_i32x3(Context& ctx, Program_Type p, std::string_view name, std::array<int32_t, 3> v) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, v.data(), sizeof v, l.has_value());
    if (l) glUniform3i(*l, v[0], v[1], v[2]);
}
void set_uniform_i32x4(Context& ctx, Program_Type p, std::string_view name, std::array<int32_t, 4> v) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, v.data(), sizeof v, l.has_value());
    if (l) glUniform4i(*l, v[0], v[1], v[2], v[3]);
}
void set_uniform_u32(Context& ctx, Program_Type p, std::string_view name, uint32_t v) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, &v, sizeof v, l.has_value());
    // GL refuses an unsigned value for a signed uniform and the other way round, so the setter has
    // to match the type declared in the shader.
    if (l) glUniform1ui(*l, v);
}
void set_uniform_u32x3(Context& ctx, Program_Type p, std::string_view name, std::array<uint32_t, 3> v) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, v.data(), sizeof v, l.has_value());
    if (l) glUniform3ui(*l, v[0], v[1], v[2]);
}
void set_uniform_bool(Context& ctx, Program_Type p, std::string_view name, bool v) {
    const auto l = uniform_location(ctx, p, name);
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, name, &v, sizeof v, l.has_value());
    // GL has no setter for booleans; a GLSL bool takes the integer 1 or 0.
    if (l) glUniform1i(*l, v ? 1 : 0);
}
// The name is fixed: this sets the four unsigned components of "init_value" in whichever program
// is given.
void set_uniform_u32x4(Context& ctx, Program_Type p, std::array<uint32_t, 4> v) {
    const auto l = uniform_location(ctx, p, "init_value");
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, "init_value", v.data(), sizeof v, l.has_value());
    if (l) glUniform4ui(*l, v[0], v[1], v[2], v[3]);
}
// For programs that declare "size" as signed integers while the caller holds unsigned ones. The
// record gets the unsigned values, GL the converted ones, which are equal up to 2147483647.
void set_uniform_i32x3_from_u32x3(Context& ctx, Program_Type p, std::array<uint32_t, 3> v) {
    const auto l = uniform_location(ctx, p, "size");
    if (Pass_Reuse* r = ctx.recording_reuse()) r->add_uniform(p, "size", v.data(), sizeof v, l.has_value());
    if (l)
        glUniform3i(*l, static_cast<GLint>(v[0]), static_cast<GLint>(v[1]), static_cast<GLint>(v[2]));
}

}  // namespace pyrelith_simulator
