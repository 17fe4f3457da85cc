// Changing a mounted archive: storing a written file, removing an entry by
// rebuilding the archive beside itself, and renaming as copy-then-remove.

#include "qio/zip.hpp"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

namespace qio {
namespace {

// Everything from the central directory to the end of the archive: the
// central records, the end record and the comment.
struct Archive_Tail {
    Zip_Footer footer;
    uint64_t size = 0;  // of the whole archive
    std::vector<uint8_t> bytes;

    uint64_t central_offset() const { return footer.record.central_offset; }
    std::span<const uint8_t> comment() const {
        return std::span(bytes).subspan(footer.offset - central_offset() + ZIP_END_SIZE, footer.record.comment_length);
    }
};

struct Central_Entry {
    Zip_Central_Record record;
    size_t begin = 0;   // within the tail's bytes
    size_t length = 0;  // 46 + name + extra field + comment
    std::string_view name;
};

bool read_tail(Stream& s, Archive_Tail& out) {
    const std::optional<Zip_Footer> footer = find_central_directory_footer(s);
    if (!footer) return false;
    const std::optional<uint64_t> size = stream_size(s);
    if (!size || footer->record.central_offset > footer->offset) return false;
    out.footer = *footer;
    out.size = *size;
    try {
        out.bytes.resize(*size - footer->record.central_offset);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return stream_seek(s, footer->record.central_offset) && stream_read(s, out.bytes.data(), out.bytes.size());
}

// Splits the tail into the end record's count of central records, each of
// which must lie before the end record.
bool split_central(const Archive_Tail& tail, std::vector<Central_Entry>& out) {
    const uint64_t limit = tail.footer.offset - tail.central_offset();
    uint64_t pos = 0;
    out.reserve(tail.footer.record.total_records);
    for (uint32_t i = 0; i < tail.footer.record.total_records; ++i) {
        if (pos + ZIP_CENTRAL_SIZE > limit) return false;
        Central_Entry e;
        e.record = Zip_Central_Record::decode(tail.bytes.data() + pos);
        if (e.record.signature != ZIP_CENTRAL_SIGNATURE) return false;
        e.begin = pos;
        e.length = ZIP_CENTRAL_SIZE + e.record.name_length + e.record.extra_length + e.record.comment_length;
        if (pos + e.length > limit) return false;
        e.name = std::string_view(reinterpret_cast<const char*>(tail.bytes.data() + pos + ZIP_CENTRAL_SIZE),
                                  e.record.name_length);
        out.push_back(e);
        pos += e.length;
    }
    return true;
}

// Makes everything written to the archive durable: the page cache written
// back, then the backend's own flush (fsync for native files).
bool sync_archive(Stream& s) {
    if (!stream_flush(s)) return false;
    if (!s.flags.has(File_Flag::CACHED)) return true;  // stream_flush already called the backend
    const Mount_Operations& ops = *s.mount->operations;
    return !ops.flush || ops.flush(*s.mount, s.file);
}

// Writes bytes with as few backend calls as possible, past the page cache,
// which must hold no pages (flushed before): a write that extends the file
// should leave it with either its old end or the new one.
bool write_direct(Stream& s, std::span<const uint8_t> bytes, uint64_t offset) {
    const Mount_Operations& ops = *s.mount->operations;
    if (!ops.write_at) return false;
    uint64_t done = 0;
    while (done < bytes.size()) {
        const uint64_t n = ops.write_at(*s.mount, s.file, bytes.data() + done, bytes.size() - done, offset + done);
        if (n == 0) return false;
        s.mount->statistics.wr_bytes.fetch_add(n);
        done += n;
    }
    if (s.flags.has(File_Flag::CACHED)) {
        s.cache.size = std::max(s.cache.size, offset + done);
        s.cache.backing_size = std::max(s.cache.backing_size, offset + done);
    }
    return true;
}

// Puts the archive's old tail back at the central directory offset and cuts
// the file to its old size, after a write-back failed half-way.
void restore_tail(Stream& s, const Archive_Tail& tail) {
    stream_reset(s);
    if (stream_seek(s, tail.central_offset())) stream_write(s, tail.bytes.data(), tail.bytes.size());
    const std::optional<uint64_t> size = stream_size(s);
    if (size && *size > tail.size) stream_truncate(s, tail.size);
    sync_archive(s);
    stream_reset(s);
}

std::string unique_suffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t x = (uint64_t(::getpid()) << 32) ^ counter.fetch_add(1) ^ uint64_t(qts::realtime_ns());
    x += 0x9e3779b97f4a7c15ull;  // splitmix64 finaliser
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    x ^= x >> 31;
    return fmt::format("{:012x}", x & 0xffffffffffffull);
}

// A new file beside the archive, on the archive's own mount, so that the
// finished file can be renamed over the archive (a rename cannot cross file
// systems, and the system's temporary directory is often another one).
struct Sibling {
    Stream_Ptr stream;
    std::string path;
};

std::optional<Sibling> create_sibling(Context& ctx, Mount& m, std::string_view archive_path) {
    const size_t slash = archive_path.rfind('/');
    const std::string_view dir =
        slash == std::string_view::npos ? std::string_view{} : archive_path.substr(0, slash + 1);
    const std::string_view base = slash == std::string_view::npos ? archive_path : archive_path.substr(slash + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = fmt::format("{}.{}.{}.tmp", dir, base.substr(0, 200), unique_suffix());
        bool taken = false;
        {
            qts::Recursive_Guard g(m.lock);
            taken = m.operations->query && m.operations->query(m, path).has_value();
        }
        if (taken) continue;
        // No page cache: the file is written once, front to back, and synced.
        Stream_Ptr s = stream_open_file_on(ctx, m, path, {File_Flag::WRITE, File_Flag::CREATE}, Cache_Policy{0, 0});
        if (!s) return std::nullopt;
        return Sibling{std::move(s), std::move(path)};
    }
    return std::nullopt;
}

void discard_sibling(Sibling& t) {
    Stream* s = t.stream.release();
    if (s) stream_cleanup(s, true);
}

bool write_bytes(Stream& s, std::span<const uint8_t> bytes) { return stream_write(s, bytes.data(), bytes.size()); }

}  // namespace

// ---------------------------------------------------------------------------
// Write-back

bool zip_write_unlocked(Zip_Archive& a, std::string_view name, Stream& content, int64_t mtime,
                        std::string_view comment) {
    if (!a.stream || !a.stream->flags.has(File_Flag::WRITE)) return false;
    if (comment.size() > 0xFFFF) return false;
    if (name.size() > ZIP_MAX_NAME || !zip_name_is_safe(name) || name.back() == '/') return false;
    // A directory keeps its name: no path may be a file and a directory at once.
    if (const Path_Tree_Node* node = a.tree.find(name); node && node->directory && !a.entries.contains(name)) {
        return false;
    }
    Stream& s = *a.stream;

    Archive_Tail tail;
    std::vector<Central_Entry> records;
    if (!read_tail(s, tail) || !split_central(tail, records)) {
        stream_reset(s);
        return false;
    }
    // The central records that stay: all but those of the same name, which
    // the new entry replaces.
    std::vector<uint8_t> kept;
    uint64_t kept_count = 0;
    for (const Central_Entry& r : records) {
        if (r.name == name) continue;
        kept.insert(kept.end(), tail.bytes.begin() + static_cast<ptrdiff_t>(r.begin),
                    tail.bytes.begin() + static_cast<ptrdiff_t>(r.begin + r.length));
        ++kept_count;
    }

    const std::optional<uint64_t> size = stream_size(content);
    if (!size) return false;

    // The new entry goes where the central directory starts: every entry's
    // data ends before it (checked when the archive was read).
    const uint64_t append = tail.central_offset();
    const uint64_t data_offset = append + ZIP_LOCAL_SIZE + name.size();
    const uint64_t new_central = data_offset + *size;
    const uint64_t central_size = kept.size() + ZIP_CENTRAL_SIZE + name.size() + comment.size();
    const uint64_t new_end = new_central + central_size + ZIP_END_SIZE + tail.comment().size();
    // Without ZIP64 no count may reach 0xFFFF and no size or offset 4 GiB.
    if (kept_count + 1 > ZIP_MAX_ENTRIES || *size > ZIP_MAX_32 || new_end > ZIP_MAX_32) return false;
    const std::optional<uint32_t> crc = stream_crc32(content);
    if (!crc) return false;

    const uint32_t dos = time_to_zip_time(mtime);
    Zip_Local_Header l;
    l.method = ZIP_METHOD_STORED;
    l.date = static_cast<uint16_t>(dos & 0xFFFF);
    l.time = static_cast<uint16_t>(dos >> 16);
    l.crc32 = *crc;
    l.compressed_size = l.uncompressed_size = static_cast<uint32_t>(*size);
    l.name_length = static_cast<uint16_t>(name.size());

    Zip_Central_Record c;
    c.method = l.method;
    c.time = l.time;
    c.date = l.date;
    c.crc32 = l.crc32;
    c.compressed_size = l.compressed_size;
    c.uncompressed_size = l.uncompressed_size;
    c.name_length = l.name_length;
    c.comment_length = static_cast<uint16_t>(comment.size());
    c.local_offset = static_cast<uint32_t>(append);

    Zip_End_Record end = tail.footer.record;
    end.disk_records = end.total_records = static_cast<uint16_t>(kept_count + 1);
    end.central_size = static_cast<uint32_t>(central_size);
    end.central_offset = static_cast<uint32_t>(new_central);

    const auto name_bytes = std::span(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    std::vector<uint8_t> new_tail;
    new_tail.reserve(central_size + ZIP_END_SIZE + tail.comment().size());
    new_tail.insert(new_tail.end(), kept.begin(), kept.end());
    const auto central = c.encode();
    new_tail.insert(new_tail.end(), central.begin(), central.end());
    new_tail.insert(new_tail.end(), name_bytes.begin(), name_bytes.end());
    new_tail.insert(new_tail.end(), comment.begin(), comment.end());
    const auto end_bytes = end.encode();
    new_tail.insert(new_tail.end(), end_bytes.begin(), end_bytes.end());
    new_tail.insert(new_tail.end(), tail.comment().begin(), tail.comment().end());

    // The live central directory is never overwritten before its successor
    // is durable, so a process killed at any point leaves a readable archive:
    //  1. a copy of the old directory goes beyond both the old end and the
    //     new one, in one write, and is synced: it is now the live one;
    //  2. the new entry and the new directory are written where the old
    //     directory stood (below the copy) and synced;
    //  3. the file is cut back to its new end, which drops the copy, and synced.
    // The copy starts on a page boundary: a write that stays within one page
    // is never cut short by a signal that kills the process, and most
    // directories fit one.
    constexpr uint64_t PAGE = 4096;
    const uint64_t copy_at = (std::max(tail.size, new_end) + PAGE - 1) / PAGE * PAGE;
    if (copy_at + tail.bytes.size() > ZIP_MAX_32) return false;
    std::vector<uint8_t> moved = tail.bytes;
    const uint64_t end_at = tail.footer.offset - tail.central_offset();
    Zip_End_Record moved_end = Zip_End_Record::decode(moved.data() + end_at);
    moved_end.central_offset = static_cast<uint32_t>(copy_at);
    const auto moved_end_bytes = moved_end.encode();
    std::copy(moved_end_bytes.begin(), moved_end_bytes.end(), moved.begin() + static_cast<ptrdiff_t>(end_at));

    if (!sync_archive(s)) {
        stream_reset(s);
        return false;
    }
    const bool written = write_direct(s, moved, copy_at) && sync_archive(s) && stream_seek(s, append) &&
                         write_bytes(s, l.encode()) && write_bytes(s, name_bytes) && stream_seek(content, 0) &&
                         stream_copy(s, content, *size) && write_bytes(s, new_tail) && sync_archive(s) &&
                         stream_truncate(s, new_end) && sync_archive(s);
    if (!written) {
        restore_tail(s, tail);
        return false;
    }

    Zip_Entry e;
    e.offset = static_cast<int64_t>(data_offset);
    e.compressed_size = e.uncompressed_size = static_cast<int64_t>(*size);
    e.deflated = false;
    e.mtime = mtime;
    e.crc32 = *crc;
    e.comment = std::string(comment);
    a.entries.insert_or_assign(std::string(name), std::move(e));
    a.tree.add(name, false);
    return true;
}

// ---------------------------------------------------------------------------
// Removal

bool zip_remove_unlocked(Zip_Archive& a, std::string_view path) {
    if (!a.stream || !a.tree.find(path)) return false;
    return zip_keep_only_unlocked(a, [&](std::string_view name) { return name != path; });
}

bool zip_keep_only_unlocked(Zip_Archive& a, const std::function<bool(std::string_view)>& keep) {
    if (!a.stream || !a.stream->flags.has(File_Flag::WRITE)) return false;
    Stream& s = *a.stream;
    Mount& m = *s.mount;
    Context& ctx = *a.ctx;
    const std::string archive_path = s.path;

    Archive_Tail tail;
    std::vector<Central_Entry> records;
    if (!read_tail(s, tail) || !split_central(tail, records)) {
        stream_reset(s);
        return false;
    }
    std::vector<const Central_Entry*> kept;
    std::vector<uint32_t> locals;  // the kept entries' local headers, in archive order
    for (const Central_Entry& r : records) {
        if (!keep(r.name)) continue;
        kept.push_back(&r);
        locals.push_back(r.record.local_offset);
    }
    std::sort(locals.begin(), locals.end());
    locals.erase(std::unique(locals.begin(), locals.end()), locals.end());

    // A native archive reached through a symbolic link is rebuilt beside the
    // link's target, so that the link stays a link; the rebuilt file gets the
    // permissions of the file it replaces.
    std::string rebuild_path = archive_path;
    std::optional<mode_t> mode;
    if (&m == ctx.sys_mount) {
        if (std::optional<std::string> real = mount_abspath(m, archive_path)) rebuild_path = std::move(*real);
        struct stat st;
        if (::stat(rebuild_path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    }
    std::optional<Sibling> t = create_sibling(ctx, m, rebuild_path);
    if (!t) return false;
    // A file system that cannot change permissions keeps its own.
    if (mode) (void)::chmod(t->path.c_str(), *mode);
    auto fail = [&] {
        discard_sibling(*t);
        stream_reset(s);
        return false;
    };

    // The kept local entries, back to back from offset 0, in their old order.
    std::unordered_map<uint32_t, uint32_t> moved;
    moved.reserve(locals.size());
    Stream& out = *t->stream;
    for (const uint32_t offset : locals) {
        Zip_Local_Header l;
        if (!stream_seek(s, offset) || !zip_read_local(s, l) || l.signature != ZIP_LOCAL_SIGNATURE) return fail();
        const uint64_t rest = uint64_t(l.name_length) + l.extra_length + l.data_size();
        if (uint64_t(offset) + ZIP_LOCAL_SIZE + rest > tail.central_offset()) return fail();
        const uint64_t at = stream_tell(out);
        moved.emplace(offset, static_cast<uint32_t>(at));
        if (!write_bytes(out, l.encode()) || !stream_copy(out, s, rest)) return fail();
    }
    // The kept central records, in their old order, pointing at the copies.
    const uint64_t new_central = stream_tell(out);
    uint64_t central_size = 0;
    for (const Central_Entry* r : kept) {
        Zip_Central_Record c = r->record;
        c.local_offset = moved.at(r->record.local_offset);
        const auto rest = std::span(tail.bytes).subspan(r->begin + ZIP_CENTRAL_SIZE, r->length - ZIP_CENTRAL_SIZE);
        if (!write_bytes(out, c.encode()) || !write_bytes(out, rest)) return fail();
        central_size += r->length;
    }
    Zip_End_Record end = tail.footer.record;
    end.disk_records = end.total_records = static_cast<uint16_t>(kept.size());
    end.central_size = static_cast<uint32_t>(central_size);
    end.central_offset = central_size == 0 ? 0 : static_cast<uint32_t>(new_central);
    if (!write_bytes(out, end.encode()) || !write_bytes(out, tail.comment()) || !stream_flush(out)) return fail();

    // Closed, then renamed over the archive: the old file is replaced in
    // one step, and stays as it was when anything before fails.
    Stream_Ptr finished = std::move(t->stream);
    if (!stream_close(finished)) {
        mount_remove(m, t->path);
        return false;
    }
    bool renamed;
    {
        qts::Recursive_Guard g(m.lock);
        renamed = m.operations->rename && m.operations->rename(m, t->path, rebuild_path);
        if (!renamed && m.operations->remove) m.operations->remove(m, t->path);
    }
    if (!renamed) return false;

    // Read the new archive into a fresh model before letting the old one go.
    // Should that fail, the old stream (still open on the replaced file)
    // keeps serving reads.
    Stream_Ptr fresh =
        stream_open_file_on(ctx, m, archive_path, {File_Flag::READ, File_Flag::WRITE}, Cache_Policy{4096, 256});
    Zip_Entries entries;
    Path_Tree tree;
    if (!fresh || !zip_read_directory(*fresh, entries, tree)) {
        stream_close(fresh);
        return false;
    }
    Stream_Ptr old = std::move(a.stream);
    a.stream = std::move(fresh);
    a.entries = std::move(entries);
    a.tree = std::move(tree);
    stream_close(old);
    return true;
}

// ---------------------------------------------------------------------------
// Rename

bool zip_rename(Zip_Archive& a, Mount& m, std::string_view old_path, std::string_view new_path) {
    if (m.operations != &MOUNT_ZIP || m.instance != &a) return false;
    {
        qts::Mutex_Guard g(a.mutex);
        if (!a.tree.find(old_path) || a.tree.find(new_path)) return false;
    }
    Context& ctx = *a.ctx;
    const Cache_Policy policy{4096, 256};
    Stream_Ptr src = stream_open_file_on(ctx, m, old_path, {File_Flag::READ}, policy);
    if (!src) return false;
    const std::optional<uint64_t> size = stream_size(*src);
    if (!size) {
        stream_close(src);
        return false;
    }
    Stream_Ptr dst = stream_open_file_on(ctx, m, new_path, {File_Flag::WRITE, File_Flag::CREATE}, policy);
    if (!dst) {
        stream_close(src);
        return false;
    }
    const bool copied = stream_copy(*dst, *src, *size);
    // Half a copy must not become an entry of the new name.
    if (!copied) static_cast<Zip_File*>(dst->file)->discard = true;
    stream_close(dst);
    stream_close(src);
    if (!copied) return false;
    {
        // The close cannot report a failed write-back; the old name goes
        // only once the new one is really stored.
        qts::Mutex_Guard g(a.mutex);
        if (a.entries.find(new_path) == a.entries.end()) return false;
    }
    return m.operations->remove(m, old_path);
}

}  // namespace qio
