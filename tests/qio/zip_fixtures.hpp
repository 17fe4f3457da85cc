/*
 * Provides the tools, data and mounts that the archive tests are written against. The outside
 * checks, unzip_accepts and python_read, go through run() and judge an archive by a tool's exit
 * status and captured output. Zip_Builder fills the headers of an entry with help from crc_of and
 * raw_deflate, and bytes() then turns the entries into one archive string. The faulty backend
 * keeps its files in a Faulty_State that the test owns and reaches through the mount's instance
 * pointer, so a test can inspect or arm it while mounted. Tests derive from the fixture, which
 * mounts "mem" during SetUp and reads and writes entries through streams.
 */
#pragma once
// Helpers for the archive-mount tests: running the real `zip`, `unzip` and
// `python3` tools, building archives record by record (valid or broken on
// purpose), an in-memory backend whose writes and renames can be made to
// fail, and a fixture with the "mem" mount next to the usual ones.

#include "fixture.hpp"
#include "qio/zip.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

// Handed to posix_spawnp so that the tools inherit the test's environment. POSIX leaves it to the
// program to declare this variable.
extern char** environ;

namespace zip_test {

using namespace qio_test;
using qio::File_Flag;
using qio::File_Flags;

// ---------------------------------------------------------------------------
// External tools

struct Run_Result {
    int status = -1;     // exit status; -1 when the program could not run or was killed
    std::string output;  // standard output and standard error together
};

// Runs argv[0] from PATH with the argument vector as given (no shell), in
// `cwd` when not empty, with standard input from `stdin_path` when not empty.
inline Run_Result run(const std::vector<std::string>& argv, const std::string& cwd = {},
                      const std::string& stdin_path = {}) {
    Run_Result r;
    char out_name[] = "/tmp/zip_test_out_XXXXXX";
    // A file, not a pipe, takes the output: the parent can wait for the child first and read
    // afterwards, with no pipe buffer that could fill up and block both. O_CLOEXEC keeps this
    // descriptor out of the child, while the copies made by dup2 below stay open there. The name
    // is unlinked at once, so the file vanishes when its last descriptor closes.
    const int out_fd = mkostemp(out_name, O_CLOEXEC);
    if (out_fd < 0) return r;
    ::unlink(out_name);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 share one file offset, so the two outputs follow each other in the order
    // written and don't overwrite one another.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
    if (!stdin_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    } else {
        // A tool that asks a question reads end of file here and doesn't hang the test waiting on
        // a terminal.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // File actions run in the order added, so a relative `stdin_path` was already opened against
    // the parent's directory, not against `cwd`.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> args;
    // The pointers borrow from `argv`, which outlives the spawn. `argv` needs at least one
    // element, since args[0] names the program.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned == 0) {
        int status = 0;
        // A signal can interrupt the wait. Without the retry the output would be read while the
        // child may still be writing it.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    // The child's writes moved the shared file offset to the end, so a plain read() would return
    // nothing. pread with its own position starts from 0 and leaves that offset alone.
    while ((n = ::pread(out_fd, buf, sizeof buf, at)) > 0) {
        r.output.append(buf, static_cast<size_t>(n));
        at += n;
    }
    ::close(out_fd);
    return r;
}

// `unzip -t` accepts the archive.
inline ::testing::AssertionResult unzip_accepts(const std::string& archive) {
    const Run_Result r = run({"unzip", "-t", "-q", archive});
    if (r.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "unzip -t " << archive << " exited " << r.status << ":\n" << r.output;
}

// Python's zipfile: testzip() must find nothing wrong; returns the entries
// in central-directory order as name -> (method, bytes), or an error text.
struct Py_Entry {
    std::string name;
    // The number zipfile reports as compress_type: 0 for stored, 8 for deflated.
    int method = -1;
    std::string data;
    bool operator==(const Py_Entry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup. Printing the size and not the bytes keeps
// failure messages readable for binary entries.
inline void PrintTo(const Py_Entry& e, std::ostream* os) {
    *os << "{\"" << e.name << "\", method " << e.method << ", " << e.data.size() << " bytes}";
}

// Two digits make one byte: "4a6f" gives "Jo". A lone last digit is dropped, and std::stoi throws
// when a pair doesn't start with a hex digit.
inline std::string hex_decode(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

inline std::optional<std::vector<Py_Entry>> python_read(const std::string& archive, std::string* error = nullptr) {
    // Names and contents are printed as hex so that spaces, newlines and bytes that aren't valid
    // text can't break the format of one line per entry. A bad checksum exits with 3 and an
    // uncaught Python exception with 1, so both end up in the error branch below.
    static const char* script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    bad = z.testzip()\n"
        "    if bad is not None:\n"
        "        print('BAD', bad); sys.exit(3)\n"
        "    for i in z.infolist():\n"
        "        print(i.filename.encode('utf-8', 'surrogateescape').hex(), i.compress_type, z.read(i).hex())\n";
    const Run_Result r = run({"python3", "-c", script, archive});
    if (r.status != 0) {
        if (error) *error = r.output;
        return std::nullopt;
    }
    std::vector<Py_Entry> out;
    size_t pos = 0;
    while (pos < r.output.size()) {
        size_t eol = r.output.find('\n', pos);
        if (eol == std::string::npos) eol = r.output.size();
        const std::string line = r.output.substr(pos, eol - pos);
        pos = eol + 1;
        // The line "612e747874 8 6869" gives name "a.txt", method 8 and data "hi". An empty entry
        // still has its second space, so `b` is found and the data decodes to an empty string.
        // Lines with fewer than two spaces are skipped.
        const size_t a = line.find(' ');
        const size_t b = line.find(' ', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        out.push_back(
            {hex_decode(line.substr(0, a)), std::stoi(line.substr(a + 1, b - a - 1)), hex_decode(line.substr(b + 1))});
    }
    return out;
}

// Runs a Python snippet with the archive path as sys.argv[1].
inline Run_Result python(const std::string& code, const std::string& arg) { return run({"python3", "-c", code, arg}); }

// ---------------------------------------------------------------------------
// Content

inline std::string random_bytes(size_t n, uint32_t seed) {
    // The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every
    // platform and a failure can be repeated.
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xFF);
    return out;
}

// Text that DEFLATE shrinks well.
inline std::string compressible(size_t n) {
    std::string out;
    for (size_t i = 0; out.size() < n; ++i) out += "line " + std::to_string(i % 97) + " of smoke and fire\n";
    // The loop stops at or past `n`, so this cuts to the exact size, possibly in the middle of a
    // line.
    out.resize(n);
    return out;
}

// The inner call returns zlib's starting value. The length is cast to uInt, so the content must
// stay below 4 GiB.
inline uint32_t crc_of(std::string_view s) {
    return static_cast<uint32_t>(
        crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

inline std::string raw_deflate(std::string_view s, int level = 9) {
    z_stream z{};
    // Negative window bits select a bare DEFLATE stream without zlib's header and checksum, which
    // is the form a zip entry holds.
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete
    // the stream and no output loop is needed.
    std::string out(deflateBound(&z, static_cast<uLong>(s.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// ---------------------------------------------------------------------------
// Archives built record by record

struct Zip_Builder {
    struct Entry {
        std::string name;
        std::string payload;  // the bytes stored after the local header
        // The local and central records are kept apart and can be edited after add(), so a test
        // can make the two copies of method, checksum and sizes disagree.
        qio::Zip_Local_Header local;
        qio::Zip_Central_Record central;
        // Written after the name in both the local and the central record, whereas `comment` goes
        // into the central one only.
        std::string extra;
        std::string comment;
    };
    std::vector<Entry> entries;
    std::string comment;
    // Runs once the counts, sizes and offset are filled in, so it sees the correct values and its
    // changes are what gets encoded.
    std::function<void(qio::Zip_End_Record&)> end_hook;  // changes the end record before it is written

    // The returned reference points into `entries`, so the next add() may invalidate it. Finish
    // editing one entry before adding another.
    Entry& add(std::string name, std::string_view content, bool deflate = false, uint16_t time = 0x6000,
               uint16_t date = 0x5821) {
        Entry e;
        e.name = std::move(name);
        e.payload = deflate ? raw_deflate(content) : std::string(content);
        e.local.method = deflate ? qio::ZIP_METHOD_DEFLATE : qio::ZIP_METHOD_STORED;
        e.local.time = time;
        e.local.date = date;
        // The checksum and the uncompressed size describe the original content, while the
        // compressed size is that of the payload actually stored. For a stored entry the two sizes
        // are equal.
        e.local.crc32 = crc_of(content);
        e.local.compressed_size = static_cast<uint32_t>(e.payload.size());
        e.local.uncompressed_size = static_cast<uint32_t>(content.size());
        e.local.version_needed = 20;
        e.central.method = e.local.method;
        e.central.time = time;
        e.central.date = date;
        e.central.crc32 = e.local.crc32;
        e.central.compressed_size = e.local.compressed_size;
        e.central.uncompressed_size = e.local.uncompressed_size;
        e.central.version_made_by = 20;
        e.central.version_needed = 20;
        entries.push_back(std::move(e));
        return entries.back();
    }

    // Lengths are filled in from the strings unless a test set them (a
    // local or central name length of its own stays).
    std::string bytes() const {
        // Lays out the local records with their payloads, then the central directory, then the end
        // record and archive comment. The headers are changed in copies, so calling it again gives
        // the same bytes. With zip's 30-byte fixed local header, a first entry "a.txt" stored as
        // "hi" takes 30 + 5 + 2 = 37 bytes, so the second entry's offset is 37.
        std::string out;
        std::vector<uint32_t> offsets;
        for (const Entry& e : entries) {
            offsets.push_back(static_cast<uint32_t>(out.size()));
            qio::Zip_Local_Header l = e.local;
            // Zero means "not set", so a zero length can't be forced onto an entry that has a
            // name. The extra length below is overwritten in every case.
            if (l.name_length == 0) l.name_length = static_cast<uint16_t>(e.name.size());
            l.extra_length = static_cast<uint16_t>(e.extra.size());
            const auto b = l.encode();
            out.append(b.begin(), b.end());
            out += e.name + e.extra + e.payload;
        }
        const uint32_t central_offset = static_cast<uint32_t>(out.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            qio::Zip_Central_Record c = e.central;
            if (c.name_length == 0) c.name_length = static_cast<uint16_t>(e.name.size());
            c.extra_length = static_cast<uint16_t>(e.extra.size());
            c.comment_length = static_cast<uint16_t>(e.comment.size());
            // Zero again means "not set". That is harmless for the first entry, whose real offset
            // is 0, but a later entry can't be pointed at 0 this way.
            if (c.local_offset == 0) c.local_offset = offsets[i];
            const auto b = c.encode();
            out.append(b.begin(), b.end());
            out += e.name + e.extra + e.comment;
        }
        qio::Zip_End_Record end;
        end.disk_records = end.total_records = static_cast<uint16_t>(entries.size());
        // Must be taken before the end record is appended, or the size would include it.
        end.central_size = static_cast<uint32_t>(out.size() - central_offset);
        end.central_offset = central_offset;
        end.comment_length = static_cast<uint16_t>(comment.size());
        if (end_hook) end_hook(end);
        const auto b = end.encode();
        out.append(b.begin(), b.end());
        return out + comment;
    }
};

// ---------------------------------------------------------------------------
// A backend of in-memory files whose writes and renames can fail on request.

struct Faulty_State {
    // std::less<> allows find and count with a string_view without building a std::string.
    std::map<std::string, std::string, std::less<>> files;
    int64_t writes_before_failure = -1;  // write_at calls that still succeed; -1: never fail
    // Stays in force until the test clears it, unlike the write failure, which happens once.
    bool fail_rename = false;
    // Advances only while a write failure is armed. Set it back to 0 before arming another, or the
    // earlier writes count too.
    int64_t writes = 0;
};

// Holds the path and not the content, so each access looks the bytes up again. After a remove or
// rename, a handle still open on the old path gets a new empty file there.
struct Faulty_File {
    std::string path;
};

// The cast is unchecked: the mount must have been made with faulty_operations().
inline Faulty_State& faulty_of(qio::Mount& m) { return *static_cast<Faulty_State*>(m.instance); }

inline const qio::Mount_Operations& faulty_operations() {
    static const qio::Mount_Operations ops = {
        .name = "faulty",
        .init = [](qio::Context&, const qio::Mount_Request& r) -> std::optional<void*> {
            // The request carries the test's own Faulty_State as a void*, and a source of another
            // kind fails the mount. Since `fini` frees nothing, the state stays with the test,
            // must outlive the mount, and can be examined after unmounting.
            void* const* p = std::get_if<void*>(&r.source);
            if (!p) return std::nullopt;
            return *p;
        },
        .fini = [](qio::Context&, void*) {},
        .open = [](qio::Mount& m, std::string_view path, File_Flags flags) -> std::optional<qio::File> {
            Faulty_State& s = faulty_of(m);
            // CREATE also empties a file that already exists. Without it, a missing path fails to
            // open.
            if (flags.has(File_Flag::CREATE)) {
                s.files[std::string(path)].clear();
            } else if (!s.files.count(path)) {
                return std::nullopt;
            }
            return new Faulty_File{std::string(path)};
        },
        .temp = nullptr,
        .close =
            [](qio::Mount&, qio::File f) {
                delete static_cast<Faulty_File*>(f);
                return true;
            },
        .read_at = [](qio::Mount& m, qio::File f, void* dst, uint64_t size, uint64_t offset) -> uint64_t {
            const std::string& bytes = faulty_of(m).files[static_cast<Faulty_File*>(f)->path];
            // Checked before the subtraction below, which would wrap around for an offset past the
            // end. Reading 8 bytes at offset 6 of a 10-byte file returns 4.
            if (offset >= bytes.size()) return 0;
            const uint64_t n = std::min<uint64_t>(size, bytes.size() - offset);
            std::memcpy(dst, bytes.data() + offset, n);
            return n;
        },
        .write_at = [](qio::Mount& m, qio::File f, const void* src, uint64_t size, uint64_t offset) -> uint64_t {
            Faulty_State& s = faulty_of(m);
            // With writes_before_failure at 2, calls see `writes` as 0 and 1 and succeed, and the
            // third sees 2 and returns 0 without touching the file.
            if (s.writes_before_failure >= 0 && s.writes++ >= s.writes_before_failure) {
                s.writes_before_failure = -1;  // one failure, then writes work again
                return 0;
            }
            std::string& bytes = s.files[static_cast<Faulty_File*>(f)->path];
            // Growing fills the gap with zeros: 3 bytes written at offset 5 of an empty file leave
            // 8 bytes, the first five zero.
            if (bytes.size() < offset + size) bytes.resize(offset + size);
            std::memcpy(bytes.data() + offset, src, size);
            return size;
        },
        .stat = [](qio::Mount& m, qio::File f) -> std::optional<uint64_t> {
            return faulty_of(m).files[static_cast<Faulty_File*>(f)->path].size();
        },
        .truncate =
            [](qio::Mount& m, qio::File f, uint64_t size) {
                faulty_of(m).files[static_cast<Faulty_File*>(f)->path].resize(size);
                return true;
            },
        .flush = [](qio::Mount&, qio::File) { return true; },
        .ready = [](qio::Mount&, qio::File) { return true; },
        .reset = [](qio::Mount&, qio::File) {},
        .remove = [](qio::Mount& m, std::string_view path) { return faulty_of(m).files.erase(std::string(path)) > 0; },
        .rename =
            [](qio::Mount& m, std::string_view from, std::string_view to) {
                Faulty_State& s = faulty_of(m);
                auto it = s.files.find(from);
                // Both checks come before any change, so a failed rename leaves source and target
                // as they were.
                if (s.fail_rename || it == s.files.end()) return false;
                std::string bytes = std::move(it->second);
                // Erasing the source before storing the target lets a file be renamed onto itself
                // without losing its bytes. An existing target is replaced.
                s.files.erase(it);
                s.files[std::string(to)] = std::move(bytes);
                return true;
            },
        .list = nullptr,
        .mkdir = nullptr,
        .rmdir = nullptr,
        .query = [](qio::Mount& m, std::string_view path) -> std::optional<qio::Ent_Kind> {
            if (faulty_of(m).files.count(path)) return qio::Ent_Kind::FILE;
            return std::nullopt;
        },
        .abspath = nullptr,
    };
    return ops;
}

// ---------------------------------------------------------------------------
// The fixture

const File_Flags READ{File_Flag::READ};
const File_Flags RW_FLAGS{File_Flag::READ, File_Flag::WRITE};
const File_Flags RWC{File_Flag::READ, File_Flag::WRITE, File_Flag::CREATE};
const File_Flags WC{File_Flag::WRITE, File_Flag::CREATE};

class Zip : public Fs {
protected:
    qio::Mount* mem = nullptr;

    void SetUp() override {
        Fs::SetUp();
        // The context and the fixture share this one mount. If it is null, the assertion below
        // fails SetUp and GoogleTest skips the test body.
        mem = ctx.mem_mount = qio::mount(ctx, "mem", RW, qio::MOUNT_MEM, {});
        ASSERT_NE(mem, nullptr);
    }

    // Only for mounts whose instance is a Zip_Archive, as the cast isn't checked.
    static qio::Zip_Archive& archive(qio::Mount* m) { return *static_cast<qio::Zip_Archive*>(m->instance); }

    // Takes the pointer by reference and clears it, so a second call with the same variable does
    // nothing. The mount mutex is held across the unmount.
    void unmount(qio::Mount*& m) {
        if (!m) return;
        qts::Recursive_Guard g(ctx.mount_mutex);
        qio::unmount_unlocked(ctx, *m);
        m = nullptr;
    }

    // The whole content of an entry, read through the stream layer.
    std::optional<std::string> read(qio::Mount* m, std::string_view path) {
        qio::Stream_Ptr s = qio::stream_open_file_on(ctx, *m, path, READ);
        if (!s) return std::nullopt;
        auto bytes = qio::stream_read_all(*s);
        // Closed before the result is checked, so a failed read doesn't leave the stream open. An
        // empty entry returns an empty string, distinct from the nullopt of a failure.
        qio::stream_close(s);
        if (!bytes) return std::nullopt;
        return text_of(*bytes);
    }

    // Writes a whole entry through the stream layer; the close stores it.
    bool write(qio::Mount* m, std::string_view path, std::string_view content, File_Flags flags = WC) {
        qio::Stream_Ptr s = qio::stream_open_file_on(ctx, *m, path, flags);
        if (!s) return false;
        const bool written = qio::stream_write(*s, content.data(), content.size());
        // The close stands first so that it runs even after a failed write; the other order would
        // skip it and leave the stream open.
        return qio::stream_close(s) && written;
    }

    // Names of a directory in listing order, directories with a trailing "/".
    std::vector<std::string> names(qio::Mount* m, std::string_view dir) {
        std::vector<std::string> out;
        // A listing that fails gives an empty result, just like an empty directory, so a test that
        // must tell them apart should call mount_list itself.
        for (const qio::Ent& e : qio::mount_list(*m, dir).value_or(std::vector<qio::Ent>{})) {
            out.push_back(e.name + (e.kind == qio::Ent_Kind::DIRECTORY ? "/" : ""));
        }
        return out;
    }

    // Files left in a directory besides the ones named.
    static std::vector<std::string> leftovers(const std::string& dir, const std::vector<std::string>& expected) {
        std::vector<std::string> out;
        // Looks at one level only, subdirectories included by name, in no specified order. It
        // throws if the directory can't be opened.
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (std::find(expected.begin(), expected.end(), n) == expected.end()) out.push_back(n);
        }
        return out;
    }

    uint64_t sys_open_files() { return ctx.sys_mount->statistics.opened_files.load(); }
};

}  // namespace zip_test
