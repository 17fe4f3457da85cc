// The mount table, path resolution, and setting the context up and down.

#include "qio/qio.hpp"
#include "qts/utf8.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace qio {

std::string_view platform_path_name(Platform_Path p) {
    switch (p) {
        case Platform_Path::EXE: return "EXE";
        case Platform_Path::CWD: return "CWD";
        case Platform_Path::HOME: return "HOME";
    }
    // Reached only by a value outside the three enumerators, for instance an integer cast to the
    // type, so callers that log the name still get a printable string.
    return "?";
}

// ---------------------------------------------------------------------------
// Locked path operations on one mount

std::optional<Ent_Kind> mount_query(Mount& m, std::string_view path) {
    // Held for the whole backend call, as in the other mount_* wrappers here. The lock is
    // recursive, so a backend may come back through them for the same mount on the same thread.
    qts::Recursive_Guard g(m.lock);
    if (!m.operations->query) return std::nullopt;
    return m.operations->query(m, path);
}

std::optional<std::string> mount_abspath(Mount& m, std::string_view path) {
    qts::Recursive_Guard g(m.lock);
    if (!m.operations->abspath) return std::nullopt;
    return m.operations->abspath(m, path);
}

std::optional<std::vector<Ent>> mount_list(Mount& m, std::string_view path) {
    qts::Recursive_Guard g(m.lock);
    if (!m.operations->list) return std::nullopt;
    return m.operations->list(m, path);
}

bool mount_remove(Mount& m, std::string_view path) {
    qts::Recursive_Guard g(m.lock);
    // An operation the backend leaves null counts as a plain failure, so a backend need not supply
    // a stub for it.
    return m.operations->remove && m.operations->remove(m, path);
}

bool mount_rename(Mount& m, std::string_view old_path, std::string_view new_path) {
    qts::Recursive_Guard g(m.lock);
    return m.operations->rename && m.operations->rename(m, old_path, new_path);
}

bool mount_mkdir(Mount& m, std::string_view path) {
    qts::Recursive_Guard g(m.lock);
    return m.operations->mkdir && m.operations->mkdir(m, path);
}

bool mount_rmdir(Mount& m, std::string_view path) {
    qts::Recursive_Guard g(m.lock);
    return m.operations->rmdir && m.operations->rmdir(m, path);
}

// ---------------------------------------------------------------------------
// Mount table

Mount* mount(Context& ctx, std::string_view name, Mount_Flags flags, const Mount_Operations& ops,
             const Mount_Request& request) {
    qts::Recursive_Guard g(ctx.mount_mutex);
    return mount_unlocked(ctx, name, flags, ops, request);
}

// Takes no lock itself: mount() and mount_net() hold mount_mutex around it, while init() calls it
// directly. Returns null, with the table unchanged, when the name is taken or the backend's init
// fails.
Mount* mount_unlocked(Context& ctx, std::string_view name, Mount_Flags flags, const Mount_Operations& ops,
                      const Mount_Request& request) {
    // Resolution looks at aliases before labels, so a mount named like an alias could not be
    // reached by its name.
    if (ctx.mount_aliases.find(name) != ctx.mount_aliases.end()) return nullptr;
    for (const auto& m : ctx.mounts) {
        if (m->label == name) return nullptr;
    }
    if (!ops.init) return nullptr;
    // Runs before a record exists, so a failure needs no undoing. Success is the optional holding
    // a value; the pointer inside may itself be null.
    std::optional<void*> instance = ops.init(ctx, request);
    if (!instance) return nullptr;
    auto m = std::make_unique<Mount>();
    m->ctx = &ctx;
    // Only the address is kept, so the operations table has to outlive the mount.
    m->operations = &ops;
    m->flags = flags;
    m->instance = *instance;
    m->label = std::string(name);
    // The table owns the record through a unique_ptr, so this pointer stays valid when the vector
    // grows and moves its elements. It ends with the unmount.
    Mount* result = m.get();
    ctx.mounts.push_back(std::move(m));
    qts::log_info("Mounted '{}'", name);
    return result;
}

// Removes a mount and destroys its record, or leaves it in place while files are open on it.
// Nothing is returned, so a caller learns the outcome only from the table, and must not touch `m`
// again unless the mount was refused.
void unmount_unlocked(Context& ctx, Mount& m) {
    // Locked by hand instead of with a guard: the mutex lives inside the record destroyed below,
    // and a guard would unlock it after it is gone.
    qts::recursive_mutex_lock(m.lock);
    const uint64_t opened = m.statistics.opened_files.load();
    if (opened != 0) {
        std::fputs(fmt::format("Could not unmount '{}' as {} files are still opened on it", m.label, opened).c_str(),
                   stdout);
        std::fflush(stdout);
        qts::recursive_mutex_unlock(m.lock);
        return;
    }
    // Takes ownership out of the table before the backend's fini runs, so lookups no longer find
    // the mount, yet the record stays alive until its lock is released.
    std::unique_ptr<Mount> record;
    for (auto it = ctx.mounts.begin(); it != ctx.mounts.end(); ++it) {
        if (it->get() == &m) {
            record = std::move(*it);
            ctx.mounts.erase(it);
            break;
        }
    }
    if (!record) {  // not one of this context's mounts
        qts::recursive_mutex_unlock(m.lock);
        return;
    }
    // Aliases store the label as text, not a pointer. Left behind, they would block their names in
    // mount_unlocked and lead resolution to a label that is gone.
    for (auto it = ctx.mount_aliases.begin(); it != ctx.mount_aliases.end();) {
        if (it->second == m.label) {
            it = ctx.mount_aliases.erase(it);
        } else {
            ++it;
        }
    }
    if (m.operations->fini) m.operations->fini(ctx, m.instance);
    // These shortcuts are plain pointers into the table and would dangle once the record is
    // destroyed. Resolution relies on the null in sys_mount to fail cleanly.
    for (Mount** well_known : {&ctx.mem_mount, &ctx.dev_mount, &ctx.net_mount, &ctx.sys_mount, &ctx.exe_mount,
                               &ctx.cwd_mount, &ctx.home_mount}) {
        if (*well_known == &m) *well_known = nullptr;
    }
    // Must come before the reset, which destroys the mutex.
    qts::recursive_mutex_unlock(m.lock);
    record.reset();
}

// Does nothing when the alias is taken or the target is not the label of a present mount. A target
// that is itself an alias is turned down, so resolution needs just one alias lookup per step.
void register_mount_alias(Context& ctx, std::string_view alias, std::string_view target) {
    qts::Recursive_Guard g(ctx.mount_mutex);
    if (ctx.mount_aliases.find(alias) != ctx.mount_aliases.end()) return;
    if (ctx.mount_aliases.find(target) != ctx.mount_aliases.end()) return;
    for (const auto& m : ctx.mounts) {
        if (m->label == target) {
            ctx.mount_aliases.emplace(std::string(alias), std::string(target));
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Resolution

std::string path_to_forward_slashes(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

std::optional<Resolved> find_mount_for_path_unlocked(Context& ctx, std::string_view path) {
    // A recursive mount hands back a path that is resolved again; directory
    // mounts hand back native paths, so real chains are one or two steps.
    // The bound only stops a backend that keeps pointing at itself.
    std::string current = path_to_forward_slashes(path);
    for (int depth = 0; depth < 32; ++depth) {
        const size_t sep = current.find("://");
        if (sep == std::string::npos) {
            if (!ctx.sys_mount) return std::nullopt;
            return Resolved{ctx.sys_mount, std::move(current)};
        }
        std::string_view scheme = std::string_view(current).substr(0, sep);
        // From here `scheme` may view the alias table instead of `current`. Either way it is used
        // up before `current` is reassigned.
        if (auto alias = ctx.mount_aliases.find(scheme); alias != ctx.mount_aliases.end()) scheme = alias->second;
        Mount* found = nullptr;
        for (const auto& m : ctx.mounts) {
            if (m->label == scheme) {
                found = m.get();
                break;
            }
        }
        if (!found) return std::nullopt;
        std::string rest = current.substr(sep + 3);
        if (found->flags.has(Mount_Flag::RECURSIVE)) {
            if (auto abs = mount_abspath(*found, rest)) {
                current = path_to_forward_slashes(*abs);
                continue;
            }
            // The file may not exist yet: anchor the rest at the mount's root.
            auto root = mount_abspath(*found, ".");
            if (!root) return std::nullopt;
            current = path_to_forward_slashes(*root + "/" + rest);
            continue;
        }
        // Drops one trailing slash, so "a/b/" becomes "a/b", but keeps a lone "/". Paths without a
        // scheme return earlier and keep theirs.
        if (rest.size() > 1 && rest.back() == '/') rest.pop_back();
        return Resolved{found, std::move(rest)};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Start-up and shutdown

namespace {

// Fills the environment from the block the kernel keeps for the process: NAME=value entries,
// separated by zero bytes. It needs the "sys" mount, and a failed read just leaves the table as it
// was.
void read_environment(Context& ctx) {
    if (!ctx.sys_mount) return;
    Stream_Ptr s = stream_open_file_on(ctx, *ctx.sys_mount, "/proc/self/environ", {File_Flag::READ});
    if (!s) return;
    std::optional<std::vector<uint8_t>> bytes = stream_read_all(*s);
    stream_close(s);
    if (!bytes) return;
    std::string_view all(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    while (!all.empty()) {
        const size_t end = all.find('\0');
        // For a last entry without a terminator `end` is npos: substr then takes all that remains,
        // and the next line empties `all` to end the loop.
        std::string_view entry = all.substr(0, end);
        all = end == std::string_view::npos ? std::string_view{} : all.substr(end + 1);
        const size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;  // not a variable
        // Splits at the first '=', so "A=b=c" stores "b=c" under "A". When a name appears twice
        // the later entry wins.
        ctx.environment.insert_or_assign(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
}

// Directory of the running program without a trailing slash, or an empty string when the link
// cannot be read.
std::string read_exe_directory() {
    std::string buf(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    // readlink writes no terminator, so the length comes from its result. On the next line find
    // gives npos when there is no zero byte, and min then keeps the full size.
    buf.resize(static_cast<size_t>(n));
    buf.resize(std::min(buf.size(), buf.find('\0')));
    const size_t slash = buf.rfind('/');
    return slash == std::string::npos ? std::string{} : buf.substr(0, slash);
}

std::string read_working_directory() {
    std::string buf(4096, '\0');
    for (;;) {
        if (getcwd(buf.data(), buf.size())) {
            buf.resize(buf.find('\0'));
            return buf;
        }
        // ERANGE means the buffer was too small: it grows by 4096 bytes and the call is repeated.
        // Any other error gives an empty string.
        if (errno != ERANGE) return {};
        buf.resize(buf.size() + 4096);
    }
}

std::string data_home(const Context& ctx) {
    // An empty variable counts as unset, as the XDG base directory rules ask. With HOME=/home/u
    // the fallback is /home/u/.local/share.
    if (auto it = ctx.environment.find("XDG_DATA_HOME"); it != ctx.environment.end() && !it->second.empty()) {
        return it->second;
    }
    auto home = ctx.environment.find("HOME");
    if (home == ctx.environment.end()) {
        qts::log(qts::Log_Level::Fatal, "No $HOME environment found");
        std::fputs("No $HOME environment found\n", stderr);
        // _Exit runs no destructors or exit handlers and need not flush stdio, so buffered output
        // has to be written out here.
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
    return home->second + "/.local/share";
}

}  // namespace

// Cuts at the first '/', '?' or '#', then drops any user part: "user@host:8080/a?b" gives
// "host:8080". The port stays in the result.
std::string_view net_host(std::string_view mount_path) {
    std::string_view host = mount_path.substr(0, mount_path.find_first_of("/?#"));
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    return host;
}

// Gives the host when network access is off and the path resolves to the "net" mount. An empty
// result means no refusal from here, which also covers paths that resolve to nothing.
std::optional<std::string> net_path_refused(Context& ctx, std::string_view path) {
    if (ctx.net_allowed.load() || path.find("://") == std::string_view::npos) return std::nullopt;
    qts::Recursive_Guard g(ctx.mount_mutex);
    const std::optional<Resolved> r = find_mount_for_path_unlocked(ctx, path);
    if (!r || !r->mount || r->mount != ctx.net_mount) return std::nullopt;
    return std::string(net_host(r->path));
}

Mount* mount_net(Context& ctx) {
    // register_mount_alias locks the same mutex again below, which works only because it is
    // recursive. Holding it throughout keeps other threads from seeing "net" without its aliases.
    qts::Recursive_Guard g(ctx.mount_mutex);
    const Mount_Operations& net = ctx.net_operations ? *ctx.net_operations : MOUNT_NET_UNAVAILABLE;
    ctx.net_mount = mount_unlocked(ctx, "net", {Mount_Flag::READ}, net, ctx.net_request);
    if (!ctx.net_mount) {
        qts::log_error("Could not mount 'net': web paths (http://, https://) cannot be opened");
        return nullptr;
    }
    register_mount_alias(ctx, "http", "net");
    register_mount_alias(ctx, "https", "net");
    return ctx.net_mount;
}

bool init(Context& ctx, qts::Context* tasks) {
    const int64_t start = qts::monotonic_raw_ns();
    ctx.qts_ctx = tasks;
    // Pipes (child processes) and sockets report a closed peer as a failed
    // write; the signal that would come with it must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    const Mount_Flags rw{Mount_Flag::READ, Mount_Flag::WRITE};

    // The order matters: "dev" opens its random device through "sys". Each mount is tried only if
    // the one before succeeded, so testing mem_mount alone covers all three.
    ctx.sys_mount = mount_unlocked(ctx, "sys", rw, MOUNT_SYS, {});
    if (ctx.sys_mount) ctx.dev_mount = mount_unlocked(ctx, "dev", rw, MOUNT_DEV, {});
    if (ctx.dev_mount) ctx.mem_mount = mount_unlocked(ctx, "mem", rw, MOUNT_MEM, {});
    if (!ctx.mem_mount) {
        fini(ctx);
        return false;
    }

    // Has to follow "sys", which it reads through, and precede data_home and
    // register_dialog_providers, which look up variables in the table it fills.
    read_environment(ctx);
    ctx.platform_paths[static_cast<size_t>(Platform_Path::EXE)] = read_exe_directory();
    ctx.platform_paths[static_cast<size_t>(Platform_Path::CWD)] = read_working_directory();
    ctx.platform_paths[static_cast<size_t>(Platform_Path::HOME)] = data_home(ctx);
    for (Platform_Path p : {Platform_Path::EXE, Platform_Path::CWD, Platform_Path::HOME}) {
        qts::log_info("Detected path {} = {}", platform_path_name(p),
                      qts::printable_text(ctx.platform_paths[static_cast<size_t>(p)]));
    }

    // RECURSIVE makes resolution pass the backend's answer through the lookup again, so these
    // paths end on the mount that holds the native file.
    const Mount_Flags dir_flags{Mount_Flag::READ, Mount_Flag::WRITE, Mount_Flag::RECURSIVE};
    auto mount_directory = [&](std::string_view name, std::string root) {
        return mount_unlocked(ctx, name, dir_flags, MOUNT_PATH,
                              Mount_Request{{File_Flag::READ, File_Flag::WRITE}, std::move(root)});
    };
    const auto& paths = ctx.platform_paths;
    if (!(ctx.exe_mount = mount_directory("exe", paths[static_cast<size_t>(Platform_Path::EXE)])) ||
        !(ctx.cwd_mount = mount_directory("cwd", paths[static_cast<size_t>(Platform_Path::CWD)])) ||
        !(ctx.home_mount = mount_directory(
              "home", fmt::format("{}/Quorvax/{}", paths[static_cast<size_t>(Platform_Path::HOME)], "pyrelith")))) {
        fini(ctx);
        return false;
    }

    // Without "net" only web paths fail; everything else goes on working.
    mount_net(ctx);
    ctx.process_provider = &PROCESS_PROVIDER_POSIX;
    register_dialog_providers(ctx);

    qts::log_debug("Initialized QIO in {}", qts::format_duration(qts::monotonic_raw_ns() - start));
    return true;
}

// Also the clean-up for a failed init, so it has to cope with a partly filled table. Going
// backwards lets "dev" close its stream on "sys" before "sys" is asked to go.
void fini(Context& ctx) {
    {
        qts::Recursive_Guard g(ctx.mount_mutex);
        // Last mounted goes first. A mount that refuses (files still open)
        // stays in place and the walk goes on with the one before it.
        size_t i = ctx.mounts.size();
        while (i > 0) {
            // Suppose i is 5 and the unmount removes two of five records: i drops to 4 with only
            // three left, and indexing would run past the end. Clamping to 3 resumes at the last
            // one.
            if (i > ctx.mounts.size()) {  // a backend's fini unmounted others
                i = ctx.mounts.size();
                continue;
            }
            unmount_unlocked(ctx, *ctx.mounts[i - 1]);
            // Steps down whether or not the mount went, so one that refuses is passed over instead
            // of being tried forever.
            --i;
        }
        if (ctx.mounts.empty()) ctx.mounts.shrink_to_fit();
    }
    release_dialog_providers(ctx);
    ctx.mount_aliases.clear();
    ctx.environment.clear();
    for (auto& p : ctx.platform_paths) p.clear();
}

}  // namespace qio
