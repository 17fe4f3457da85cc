// Whole files, directories and path helpers over virtual paths.

#include "qio/native.hpp"
#include "qio/qio.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace qio {
namespace {

// The lock covers the lookup alone; callers use the returned mount and path after it is released,
// so the mount must stay in place until they are done.
std::optional<Resolved> resolve(Context& ctx, std::string_view path) {
    qts::Recursive_Guard g(ctx.mount_mutex);
    return find_mount_for_path_unlocked(ctx, path);
}

}  // namespace

std::optional<std::vector<uint8_t>> read_entire_file(Context& ctx, std::string_view path) {
    // A directory, device or pipe is never opened: its read would fail, not
    // end, or wait for a peer.
    if (!not_a_file(ctx, path).empty()) {
        // not_a_file reports through its text and may leave errno stale, so the reason is set by
        // hand.
        errno = EINVAL;
        return std::nullopt;
    }
    Stream_Ptr s = stream_open_file(ctx, path, {File_Flag::READ}, Cache_Policy{4096, 256});
    if (!s) return std::nullopt;
    std::optional<std::vector<uint8_t>> bytes = stream_read_all(*s);
    // The result is ignored: the bytes are already collected and a read-only stream has nothing to
    // commit.
    stream_close(s);
    return bytes;
}

bool write_entire_file(Context& ctx, std::string_view path, std::span<const uint8_t> bytes, int* error) {
    int why = 0;
    const auto fail = [&](int e) {
        // The first cause wins: a saved write error, then the code passed in, then EIO, so a
        // failure never reports 0.
        if (error) *error = why != 0 ? why : e != 0 ? e : EIO;
        return false;
    };
    if (error) *error = 0;
    std::optional<Resolved> r = resolve(ctx, path);
    if (!r) return fail(ENOENT);
    if (r->mount == ctx.sys_mount) return native_save(*r->mount, r->path, bytes, why) || fail(why);
    // Other mounts (memory files, archives) commit at close, so the close's
    // result counts as much as the writes.
    Stream_Ptr s = stream_open_file_on(ctx, *r->mount, r->path, {File_Flag::WRITE, File_Flag::CREATE},
                                       Cache_Policy{4096, 256});
    if (!s) return fail(errno);
    const bool written = stream_write_all(*s, bytes);
    // Saved before the close, which may overwrite errno.
    if (!written) why = errno;
    const bool closed = stream_close(s);
    // If only the close failed, why is still 0 and the close's errno is reported.
    return (written && closed) || fail(errno);
}

std::optional<std::vector<Ent>> list(Context& ctx, std::string_view path) {
    std::optional<Resolved> r = resolve(ctx, path);
    if (!r) return std::nullopt;
    return mount_list(*r->mount, r->path);
}

bool remove(Context& ctx, std::string_view path) {
    std::optional<Resolved> r = resolve(ctx, path);
    return r && mount_remove(*r->mount, r->path);
}

// Makes each parent in turn, then the path itself: "a/b/c" makes "a", "a/b" and "a/b/c". Results
// are ignored, since a prefix that already exists is no reason to stop; callers learn of a real
// failure from their next operation.
void make_tree(Context& ctx, std::string_view path) {
    std::optional<Resolved> r = resolve(ctx, path);
    if (!r) return;
    const std::string& p = r->path;
    // Starts at 1 so that the leading slash of "/a/b" does not ask for an empty name.
    for (size_t i = 1; i < p.size(); ++i) {
        if (p[i] == '/') mount_mkdir(*r->mount, std::string_view(p).substr(0, i));
    }
    mount_mkdir(*r->mount, p);
}

bool exists(Context& ctx, std::string_view path) {
    std::optional<Resolved> r = resolve(ctx, path);
    return r && mount_query(*r->mount, r->path).has_value();
}

// Says why the path cannot be read as a plain file, or returns an empty view. Empty is no proof
// that a file is there: unresolved and missing paths give it too. The views point to string
// literals, so they stay valid.
std::string_view not_a_file(Context& ctx, std::string_view path) {
    std::optional<Resolved> r = resolve(ctx, path);
    if (!r) return {};
    if (r->mount == ctx.sys_mount) {
        struct stat st {};
        // stat follows links, so a link to a regular file counts as one.
        if (::stat(r->path.c_str(), &st) != 0) {
            // Links that lead back to themselves name nothing an open could
            // reach; any other failure (the path is not there) the open says.
            return errno == ELOOP ? "a loop of symbolic links" : std::string_view{};
        }
        if (S_ISREG(st.st_mode)) return {};
        if (S_ISDIR(st.st_mode)) return "a directory";
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
        if (S_ISFIFO(st.st_mode)) return "a pipe (FIFO)";
        if (S_ISSOCK(st.st_mode)) return "a socket";
        return "a special file";
    }
    const std::optional<Ent_Kind> kind = mount_query(*r->mount, r->path);
    if (kind == Ent_Kind::DIRECTORY) return "a directory";
    // The device mount's files never end ("null") or never repeat ("random").
    if (kind && r->mount->operations == &MOUNT_DEV) return "a device";
    return {};
}

// Works on the path within the mount, so no scheme appears in the result. "a/b/" gives "b", "///"
// gives "/", and an empty or unresolved path gives ".".
std::string path_basename(Context& ctx, std::string_view path) {
    std::optional<Resolved> r = resolve(ctx, path);
    std::string_view p = r ? std::string_view(r->path) : std::string_view{};
    if (p.empty()) return ".";
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (const size_t slash = p.rfind('/'); slash != std::string_view::npos) p = p.substr(slash + 1);
    if (p.empty()) return "/";
    return std::string(p);
}

std::string path_dirname(Context& ctx, std::string_view path) {
    std::optional<Resolved> r = resolve(ctx, path);
    auto directory_of = [](std::string_view p) {
        const size_t slash = p.rfind('/');
        // The slash is kept so that "/a" yields "/" and not "."; path_clean drops it elsewhere, so
        // "a/b" yields "a" and "a/b/" yields "a/b".
        return path_clean(slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash + 1));
    };
    if (!r) {
        // No mount to name: keep the text as written, scheme included.
        const std::string p = path_to_forward_slashes(path);
        const size_t sep = p.find("://");
        if (sep == std::string::npos) return directory_of(p);
        return p.substr(0, sep + 3) + directory_of(std::string_view(p).substr(sep + 3));
    }
    std::string dir = directory_of(r->path);
    if (r->mount == ctx.sys_mount) return dir;
    return r->mount->label + "://" + dir;
}

std::optional<std::string> path_absname(Context& ctx, std::string_view path) {
    std::optional<Resolved> r = resolve(ctx, path);
    if (!r) return std::nullopt;
    std::optional<std::string> abs = mount_abspath(*r->mount, r->path);
    if (!abs) return std::nullopt;
    if (r->mount == ctx.sys_mount) return abs;
    return r->mount->label + "://" + *abs;
}

// Works on the text alone, without looking at the file system: "a/./b/../c" becomes "a/c".
std::string path_clean(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    // The last element ends at path.size(), which sets i one past it and stops the loop; a
    // trailing slash merely adds an empty element, which is skipped.
    while (i <= path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view element = path.substr(i, end - i);
        i = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            // ".." cancels the name before it. With none to cancel, a relative path keeps it
            // ("../../a" is unchanged) and a rooted one drops it ("/../a" becomes "/a").
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(element);
            }
            continue;
        }
        parts.push_back(element);
    }
    if (parts.empty()) return rooted ? "/" : ".";
    std::string out;
    for (const std::string_view part : parts) {
        if (rooted || !out.empty()) out += '/';
        out += part;
    }
    return out;
}

// Appends name to base only if its text stays below base at every step: with base "d", "a/../b"
// gives "d/b", while "a/../../b" is refused at the second "..". The base itself is neither cleaned
// nor checked.
std::optional<std::string> path_join_confined(std::string_view base, std::string_view name) {
    // Native calls end a path at the first NUL, so they would see a different name from the one
    // checked here.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // Resolution reads "\" as "/", so it is a separator here too.
    const std::string n = path_to_forward_slashes(name);
    if (n.find("://") != std::string::npos) return std::nullopt;
    // Refused here because the loop below would skip the empty first element and take "/a" as "a".
    if (!n.empty() && n.front() == '/') return std::nullopt;
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i <= n.size()) {
        size_t end = n.find('/', i);
        if (end == std::string::npos) end = n.size();
        // The view is taken over n itself: n.substr would return a temporary string and leave
        // parts dangling.
        const std::string_view element = std::string_view(n).substr(i, end - i);
        i = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (parts.empty()) return std::nullopt;  // would climb above the base
            parts.pop_back();
            continue;
        }
        parts.push_back(element);
    }
    // "", "." and "a/.." name the base itself, not something in it.
    if (parts.empty()) return std::nullopt;
    std::string out(base);
    // An empty base gets no slash, which would turn "a" into the rooted "/a".
    if (!out.empty() && out.back() != '/') out += '/';
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += '/';
        out += parts[k];
    }
    return out;
}

}  // namespace qio
