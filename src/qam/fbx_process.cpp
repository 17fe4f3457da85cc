// FBX files read in a child process: the scene's byte form, the parent that
// feeds the child and reads its answer, and the child itself.

#include "qam/fbx_process.hpp"

#include "qam/format_fbx.hpp"
#include "qam/qam.hpp"
#include "qio/process.hpp"
#include "qse/fatal.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace qam {
namespace {

static_assert(std::endian::native == std::endian::little,
              "arrays of numbers are copied as their little-endian bytes");

// ---------------------------------------------------------------- byte form

// One procedure per record serves both directions: `Out` appends, `In`
// reads with every count checked against the bytes left.
struct Out {
    std::vector<uint8_t>& bytes;
    static constexpr bool reading = false;
    template <class T>
    void number(T& v) {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof v);
        std::memcpy(bytes.data() + at, &v, sizeof v);
    }
    // The count of a list; `min_size` (the least bytes an element takes)
    // serves the reader.
    size_t count(size_t n, size_t /*min_size*/) {
        uint64_t v = n;
        number(v);
        return n;
    }
    void text(std::string& s) {
        count(s.size(), 1);
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    template <class T>
    void block(std::vector<T>& v) {
        count(v.size(), sizeof(T));
        const auto* p = reinterpret_cast<const uint8_t*>(v.data());
        bytes.insert(bytes.end(), p, p + v.size() * sizeof(T));
    }
};

struct In {
    std::span<const uint8_t> bytes;
    size_t at = 0;
    bool ok = true;
    static constexpr bool reading = true;
    size_t left() const { return bytes.size() - at; }
    template <class T>
    void number(T& v) {
        if (!ok || left() < sizeof v) {
            ok = false;
            v = T{};
            return;
        }
        std::memcpy(&v, bytes.data() + at, sizeof v);
        at += sizeof v;
    }
    size_t count(size_t, size_t min_size) {
        uint64_t n = 0;
        number(n);
        if (!ok || n > left() / std::max<size_t>(min_size, 1)) {
            ok = false;
            return 0;
        }
        return size_t(n);
    }
    void text(std::string& s) {
        const size_t n = count(0, 1);
        s.assign(reinterpret_cast<const char*>(bytes.data() + at), n);
        at += n;
    }
    template <class T>
    void block(std::vector<T>& v) {
        const size_t n = count(0, sizeof(T));
        v.resize(n);
        // An empty vector may have no storage: memcpy takes no null pointer,
        // even for no bytes.
        if (n != 0) std::memcpy(static_cast<void*>(v.data()), bytes.data() + at, n * sizeof(T));
        at += n * sizeof(T);
    }
};

// The element types copied as blocks: numbers only, no padding.
static_assert(sizeof(FBX_Vector) == 16 && sizeof(FBX_Channel) == 8);
static_assert(sizeof(std::array<float, 4>) == 16 && sizeof(std::array<uint32_t, 4>) == 16);

template <class A> void code(A& a, FBX_Vector& v);
template <class A> void code(A& a, FBX_Transform& t);
template <class A> void code(A& a, FBX_Vertices& v);
template <class A> void code(A& a, FBX_Keyframe_Animation& k);
template <class A> void code(A& a, FBX_Vertex_Animation& k);
template <class A> void code(A& a, FBX_Mesh& m);
template <class A> void code(A& a, FBX_Bone& b);
template <class A> void code(A& a, FBX_Model& m);
template <class A> void code(A& a, FBX_Light& l);
template <class A> void code(A& a, FBX_Camera& c);
template <class A> void code(A& a, FBX_Animation& c);

template <class A, class T>
void each(A& a, std::vector<T>& list, size_t min_size) {
    const size_t n = a.count(list.size(), min_size);
    if constexpr (A::reading) list.resize(n);
    for (T& e : list) code(a, e);
}

template <class A, class T>
void optional(A& a, std::unique_ptr<T>& p) {
    uint8_t present = p ? 1 : 0;
    a.number(present);
    if constexpr (A::reading)
        if (present) p = std::make_unique<T>();
    if (p) code(a, *p);
}

template <class A> void code(A& a, FBX_Vector& v) {
    a.number(v.x);
    a.number(v.y);
    a.number(v.z);
    a.number(v.w);
}
template <class A> void code(A& a, FBX_Transform& t) {
    code(a, t.translation);
    code(a, t.rotation);
    code(a, t.scale);
}
template <class A> void code(A& a, FBX_Vertices& v) {
    a.block(v.positions);
    a.block(v.tangents);
    a.block(v.normals);
    a.block(v.colors);
    for (auto& channel : v.uv_channels) a.block(channel);
    a.block(v.blend_weights);
    a.block(v.blend_indices);
}
template <class A> void code(A& a, FBX_Keyframe_Animation& k) {
    a.number(k.id);
    each(a, k.frames, 48);
}
template <class A> void code(A& a, FBX_Vertex_Animation& k) {
    a.number(k.id);
    each(a, k.frames, 64);
}
template <class A> void code(A& a, FBX_Mesh& m) {
    code(a, m.global_transform);
    a.text(m.name);
    a.text(m.material);
    a.block(m.elements);
    each(a, m.keyframe_animations, 16);
    each(a, m.vertex_animations, 16);
    optional(a, m.vertices);
    a.number(m.skinned);
}
template <class A> void code(A& a, FBX_Bone& b) {
    a.text(b.name);
    for (float& f : b.inv_bind_pose) a.number(f);
    code(a, b.global_transform);
    a.number(b.parent);
}
template <class A> void code(A& a, FBX_Skeleton& s) {
    each(a, s.bones, 8);
    each(a, s.animations, 16);
}
template <class A> void code(A& a, FBX_Model& m) {
    each(a, m.meshes, 8);
    optional(a, m.skeleton);
}
template <class A> void code(A& a, FBX_Light& l) {
    a.text(l.name);
    code(a, l.global_transform);
    a.number(l.type);
    code(a, l.color);
    a.number(l.intensity);
    a.number(l.inner_angle);
    a.number(l.outer_angle);
    each(a, l.animations, 16);
}
template <class A> void code(A& a, FBX_Camera& c) {
    a.text(c.name);
    a.number(c.film_dimensions[0]);
    a.number(c.film_dimensions[1]);
    a.number(c.fov);
    a.number(c.near_plane);
    a.number(c.far_plane);
    code(a, c.global_transform);
    each(a, c.animations, 16);
}
template <class A> void code(A& a, FBX_Animation& c) {
    a.text(c.name);
    a.number(c.frame_rate);
    a.number(c.frame_count);
    a.number(c.time_range[0]);
    a.number(c.time_range[1]);
    a.number(c.duration);
}
template <class A> void code_scene(A& a, FBX_Scene& s) {
    each(a, s.models, 16);
    each(a, s.lights, 8);
    each(a, s.cameras, 8);
    each(a, s.animations, 8);
    a.number(s.system_unit);
}

// ---------------------------------------------------------------- records

enum Record : uint8_t { RECORD_LOG = 1, RECORD_SCENE = 2, RECORD_END = 3, RECORD_STARTED = 4 };
enum Outcome : uint8_t { OUTCOME_SCENE = 0, OUTCOME_REFUSED = 1, OUTCOME_OUT_OF_MEMORY = 2 };

// Exit statuses of the child, for the parent's log line.
constexpr int child_refused = 1;
constexpr int child_bad_arguments = 2;
constexpr int child_out_of_memory = 3;
constexpr int child_orphaned = 4;

constexpr uint64_t MiB = uint64_t(1) << 20;

// How often the parent looks whether the read is still wanted.
constexpr int64_t abandon_check_ns = 50'000'000;

// ---------------------------------------------------------------- the child

int output_fd = -1;  // the parent's pipe; standard output goes to standard error
bool out_of_memory = false;

// An allocation that fails is remembered before it throws: the bridge turns
// every exception into a plain refusal.
void on_out_of_memory() {
    out_of_memory = true;
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

bool write_all(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(output_fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool send(Record kind, std::span<const uint8_t> payload) {
    if (payload.size() > UINT32_MAX) return false;
    uint8_t head[5] = {kind};
    const auto n = uint32_t(payload.size());
    std::memcpy(head + 1, &n, 4);
    return write_all(head, sizeof head) && write_all(payload.data(), payload.size());
}

void send_log(int32_t level, FBX_String message) {
    std::vector<uint8_t> payload;
    payload.push_back(uint8_t(level));
    if (message.data && message.len > 0)
        payload.insert(payload.end(), message.data, message.data + std::min<int64_t>(message.len, 1 << 16));
    send(RECORD_LOG, payload);
}

void send_end(Outcome outcome) {
    const uint8_t b = outcome;
    send(RECORD_END, {&b, 1});
}

void child_log(void*, int32_t level, const FBX_Location*, FBX_String message) {
    if (level < FBX_LOG_ERROR || level > FBX_LOG_LEFT_OUT) return;
    // The bridge's own allocations fail without an exception and say so
    // with this error: the file needs more memory than the limit, not a
    // malformed file.
    if (level == FBX_LOG_ERROR && message.data && std::string_view(message.data, size_t(message.len)) == "Out of memory")
        out_of_memory = true;
    try {
        send_log(level, message);
    } catch (const std::bad_alloc&) {
    }
}

struct Memory_File {
    std::span<const uint8_t> bytes;
};
uint64_t memory_read_at(void* context, void* destination, uint64_t size, uint64_t offset) {
    const auto& f = *static_cast<const Memory_File*>(context);
    if (offset >= f.bytes.size()) return 0;
    const uint64_t n = std::min<uint64_t>(size, f.bytes.size() - offset);
    std::memcpy(destination, f.bytes.data() + offset, n);
    return n;
}
uint64_t memory_write_at(void*, const void*, uint64_t, uint64_t) { return 0; }
uint64_t memory_stat(void* context) { return static_cast<const Memory_File*>(context)->bytes.size(); }

const FBX_Logger_Interface CHILD_LOGGER = {child_log};
const FBX_Stream_Interface MEMORY_STREAM = {memory_read_at, memory_write_at, memory_stat};

std::optional<uint64_t> parse_u64(std::string_view s) {
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The address space the process has now, which the limit comes on top of:
// the program's libraries and arenas are not the file's doing.
uint64_t address_space_now() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long pages = 0;
    const int got = std::fscanf(f, "%llu", &pages);
    std::fclose(f);
    return got == 1 ? pages * uint64_t(::sysconf(_SC_PAGESIZE)) : 0;
}
#endif

void set_limits(uint64_t memory_bytes, uint64_t seconds) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (seconds > 0) {
        const rlimit cpu{seconds, seconds + 1};  // SIGXCPU, then SIGKILL
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer's shadow memory takes terabytes of address space.
    if (memory_bytes > 0) {
        const uint64_t total = address_space_now() + memory_bytes;
        const rlimit as{total, total};
        ::setrlimit(RLIMIT_AS, &as);
    }
#else
    (void)memory_bytes;
#endif
}

// ---------------------------------------------------------------- the parent

// How a child that gave no answer ended, as the words say it.
std::string ending_words(const qio::Process_End& end) {
    if (end.signal != 0) return fmt::format("it was ended by signal {}", end.signal);
    if (end.status < 0) return "waiting for it failed";
    return fmt::format("it ended with status {}", end.status);
}

struct Child_Output {
    qio::Process* process = nullptr;
    std::vector<uint8_t> out;
    std::string errors;  // standard error, for the log when the child dies
    uint64_t limit = 0;
    bool overflow = false;
};

void collect(void* user, int stream, std::string_view bytes) {
    auto& c = *static_cast<Child_Output*>(user);
    if (stream == 2) {
        c.errors.append(bytes.substr(0, std::min(bytes.size(), size_t(8192) - std::min<size_t>(c.errors.size(), 8192))));
        return;
    }
    if (c.overflow) return;
    if (c.out.size() + bytes.size() > c.limit) {
        // The answer outgrew what the child may hold: it is lying or broken.
        c.overflow = true;
        qio::process_terminate(c.process);
        return;
    }
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
}

// The child's words carry names from the file, which may hold any byte.
void log_child_line(uint8_t level, std::string_view raw) {
    const std::string text = qts::printable_text(raw);
    switch (level) {
    case FBX_LOG_ERROR: qts::log_error("FBX reader: {}", text); break;
    case FBX_LOG_WARNING: qts::log_warn("FBX reader: {}", text); break;
    default: qts::log_info("FBX reader: {}", text); break;
    }
}

}  // namespace

std::vector<uint8_t> encode_fbx_scene(const FBX_Scene& scene) {
    std::vector<uint8_t> bytes;
    Out out{bytes};
    // The writer only reads the scene.
    code_scene(out, const_cast<FBX_Scene&>(scene));
    return bytes;
}

std::unique_ptr<FBX_Scene> decode_fbx_scene(std::span<const uint8_t> bytes) {
    auto scene = std::make_unique<FBX_Scene>();
    In in{bytes};
    try {
        code_scene(in, *scene);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!in.ok || in.at != bytes.size()) return nullptr;
    return scene;
}

FBX_Reader_Limits fbx_reader_limits(const Context& ctx, uint64_t size) {
    FBX_Reader_Limits l;
    const uint64_t pages = uint64_t(std::max<long>(::sysconf(_SC_PHYS_PAGES), 0));
    const uint64_t machine = pages * uint64_t(std::max<long>(::sysconf(_SC_PAGESIZE), 0));
    const uint64_t scaled = size > (UINT64_MAX - 1024 * MiB) / 32 ? UINT64_MAX : 1024 * MiB + 32 * size;
    l.memory_bytes = ctx.fbx_reader_memory_bytes ? ctx.fbx_reader_memory_bytes
                                                 : (machine > 0 ? std::min(scaled, machine / 4 * 3) : scaled);
    l.seconds = ctx.fbx_reader_seconds ? ctx.fbx_reader_seconds : 60 + size / MiB;
    return l;
}

FBX_Scene* read_fbx_in_child(Context& ctx, std::span<const uint8_t> file, uint64_t flags) {
    if (!ctx.qio_ctx || ctx.fbx_reader.empty()) return nullptr;
    const FBX_Reader_Limits limits = fbx_reader_limits(ctx, file.size());
    std::vector<std::string> command = ctx.fbx_reader;
    command.push_back(std::string(fbx_reader_flag));
    command.push_back(std::to_string(flags));
    command.push_back(std::to_string(limits.memory_bytes));
    command.push_back(std::to_string(limits.seconds));
    command.push_back(std::to_string(::getpid()));
    errno = 0;
    const std::optional<qio::Process*> spawned =
        qio::process_spawn(*ctx.qio_ctx, command, ctx.qio_ctx->environment,
                           qio::Process_Flags{qio::Process_Flag::INHERIT_ENVIRONMENT});
    if (!spawned || !*spawned) {
        const std::string why = fmt::format("the FBX reader process could not start: {} ({})",
                                            errno ? std::strerror(errno) : "the system gave no reason",
                                            qts::printable_text(command[0]));
        qts::log_error("FBX reader: {}", why);
        reader_failed(Status::UNSUPPORTED, why);
        return nullptr;
    }
    qio::Process* p = *spawned;
    // The child reads its whole input before it writes anything.
    if (qio::Stream* in = qio::process_stdin(p); in && !file.empty()) qio::stream_write(*in, file.data(), file.size());
    qio::process_close_input(*p);

    Child_Output c;
    c.process = p;
    c.limit = limits.memory_bytes;
    const int64_t deadline = qts::monotonic_raw_ns() + int64_t(limits.seconds) * 1'000'000'000 + 1'000'000'000;
    // Read in slices, so that a read nobody wants any more (its request was
    // released, the program is stopping) ends the child within one slice
    // instead of leaving it to run into its limits.
    bool ended = false, dropped = false;
    for (;;) {
        const int64_t slice_end = std::min(deadline, qts::monotonic_raw_ns() + abandon_check_ns);
        ended = qio::process_read_until_exit(*p, collect, &c, slice_end);
        if (ended || slice_end >= deadline) break;
        if (read_abandoned(ctx)) {
            dropped = true;
            break;
        }
    }
    if (!ended) qio::process_terminate(p);
    const qio::Process_End end = qio::process_join_end(p);
    if (dropped) {
        qts::log_info("FBX reader: the read is no longer wanted; the reader process was stopped");
        return nullptr;
    }

    std::unique_ptr<FBX_Scene> scene;
    int outcome = -1;
    bool started = false;
    std::string last_error;  // the reader's own words, for a file it refused
    std::string last_named;  // the last of them that says more than "Out of memory"
    std::vector<std::string> left_out;  // content the read left out, for the scene
    In in{c.out};
    while (in.ok && in.left() >= 5) {
        uint8_t kind = 0;
        uint32_t size = 0;
        in.number(kind);
        in.number(size);
        if (!in.ok || size > in.left()) break;
        const std::span<const uint8_t> payload = in.bytes.subspan(in.at, size);
        in.at += size;
        if (kind == RECORD_STARTED) {
            started = true;
        } else if (kind == RECORD_LOG && !payload.empty()) {
            const std::string_view text(reinterpret_cast<const char*>(payload.data() + 1), payload.size() - 1);
            // Left-out content is said by the import with its summary.
            if (payload[0] == FBX_LOG_LEFT_OUT) {
                left_out.push_back(qts::printable_text(text));
                continue;
            }
            log_child_line(payload[0], text);
            if (payload[0] == FBX_LOG_ERROR) {
                last_error = qts::printable_text(text);
                if (text != "Out of memory") last_named = last_error;
            }
        } else if (kind == RECORD_SCENE && !scene) {
            scene = decode_fbx_scene(payload);
            if (!scene) qts::log_error("FBX reader: the reader process sent a scene that does not decode");
        } else if (kind == RECORD_END && payload.size() == 1) {
            outcome = payload[0];
            break;
        }
    }
    // The first line the child wrote to its standard error: an assertion's
    // words, or why a program that took the run refused it.
    const std::string said = qts::printable_text(std::string_view(c.errors).substr(0, c.errors.find('\n')));
    if (!ended) {
        qts::log_error("FBX reader: reading the file took longer than {} s; it was stopped", limits.seconds);
        reader_failed(Status::TIMED_OUT);
    } else if (c.overflow) {
        qts::log_error("FBX reader: the reader process answered with more than {} MiB; it was stopped",
                       limits.memory_bytes / MiB);
        reader_failed(Status::OUT_OF_MEMORY);
    } else if (outcome == OUTCOME_OUT_OF_MEMORY || (!end.signal && end.status == child_out_of_memory)) {
        qts::log_error("FBX reader: reading the file needs more than {} MiB of memory; it was refused",
                       limits.memory_bytes / MiB);
        // What the reader named (an array too large, a mesh it lost when
        // memory ran out) is what the import says.
        reader_failed(Status::OUT_OF_MEMORY, last_named);
    } else if (outcome < 0 && end.signal == SIGXCPU) {
        // The kernel's limit on processor time, which the child set itself.
        qts::log_error("FBX reader: the reader process ran out of its {} s of processor time (signal {})",
                       limits.seconds, end.signal);
        reader_failed(Status::TIMED_OUT);
    } else if (outcome < 0 && !started) {
        // The program never became a reader (it could not be run as one:
        // a wrapper such as a memory checker took the re-run, its
        // arguments were refused, its parent looked gone): the file was
        // never looked at.
        const std::string why = fmt::format("the FBX reader process could not start: {}{}{}", ending_words(end),
                                            said.empty() ? "" : ": ", said);
        qts::log_error("FBX reader: {}", why);
        reader_failed(Status::UNSUPPORTED, why);
    } else if (outcome < 0) {
        // The reader died while it read the file (a crash inside the reader
        // library, an assertion's abort, a kill from outside) or left
        // without its answer: the reader's failure on this file, not damage
        // the file is known to hold.
        std::string why;
        if (end.signal == SIGKILL)
            why = fmt::format("the FBX reader was killed while reading this file (signal {})", end.signal);
        else if (end.signal != 0)
            why = fmt::format("the FBX reader crashed on this file (signal {})", end.signal);
        else
            why = fmt::format("the FBX reader gave no answer for this file: {}", ending_words(end));
        if (!said.empty()) why += ": " + said;
        qts::log_error("FBX reader: {}", why);
        reader_failed(Status::UNSUPPORTED, why);
    } else if (outcome == OUTCOME_REFUSED && fbx_refused_for_no_mesh(last_error)) {
        // A sound file that gives no mesh, said as what it holds.
        reader_failed(Status::UNSUPPORTED, last_error);
    } else if (outcome == OUTCOME_REFUSED) {
        qts::log_error("FBX reader: the file could not be read");
        if (!last_error.empty()) reader_failed(Status::MALFORMED, last_error);
    } else if (outcome != OUTCOME_SCENE || !scene) {
        // The reader read the file; its answer is what failed.
        qts::log_error("FBX reader: the reader process's answer does not decode");
        reader_failed(Status::UNSUPPORTED, "the FBX reader's answer for this file does not decode");
    }
    if (outcome != OUTCOME_SCENE || !scene) return nullptr;
    add_left_out(*scene, left_out);
    return scene.release();
}

int fbx_reader_main(std::span<const std::string_view> args) {
    // Whatever anything prints goes to standard error; the answer has a
    // descriptor of its own.
    output_fd = ::dup(1);
    ::dup2(2, 1);
    ::signal(SIGPIPE, SIG_DFL);
    if (args.size() != 6 || args[1] != fbx_reader_flag || output_fd < 0) return child_bad_arguments;
    const std::optional<uint64_t> flags = parse_u64(args[2]);
    const std::optional<uint64_t> memory = parse_u64(args[3]);
    const std::optional<uint64_t> seconds = parse_u64(args[4]);
    const std::optional<uint64_t> parent = parse_u64(args[5]);
    if (!flags || !memory || !seconds || !parent) return child_bad_arguments;
    // Nobody reads the answer once the parent is gone, however it ended
    // (a crash, an _exit, a kill): the kernel ends this process with it. A
    // parent that died before the request took effect has already left this
    // process to another.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || uint64_t(::getppid()) != *parent) return child_orphaned;
    set_limits(*memory, *seconds);
    // From here on a failure is the file's (or its limits'): the parent
    // tells a reader that never started from one that read and failed.
    send(RECORD_STARTED, {});
    std::set_new_handler(on_out_of_memory);
    try {
        std::vector<uint8_t> file;
        uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            file.insert(file.end(), buffer, buffer + n);
        }
        assert_traits();
        Memory_File memory_file{file};
        // The bridge refuses, before inflating anything, an array that
        // announces more than this process may take.
        const uint64_t memory_mib = *memory == 0 ? 0 : std::max<uint64_t>(*memory / MiB, 1);
        const uint64_t read_flags = (*flags & 0xffffffffu) | FBX_IMPORT_MEMORY_MIB(memory_mib);
        ::FBX_Scene* c_scene = fbx_read(&CHILD_LOGGER, nullptr, &MEMORY_STREAM, &memory_file, read_flags);
        // An allocation that failed inside assimp may have been caught there
        // and cost a part of the scene (assimp drops the object and reads
        // on): the file needs more memory than the limit, whatever came back.
        if (out_of_memory) {
            fbx_free(c_scene);
            throw std::bad_alloc();
        }
        if (!c_scene) {
            send_end(OUTCOME_REFUSED);
            return child_refused;
        }
        std::unique_ptr<FBX_Scene> scene = scene_from_c(*c_scene);
        fbx_free(c_scene);
        file = {};
        if (!send(RECORD_SCENE, encode_fbx_scene(*scene))) return child_refused;
        send_end(OUTCOME_SCENE);
        return 0;
    } catch (const std::bad_alloc&) {
        send_end(OUTCOME_OUT_OF_MEMORY);
        return child_out_of_memory;
    }
}

}  // namespace qam
