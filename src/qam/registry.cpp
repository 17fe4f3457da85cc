// The handler tables and the choice of a reader or writer.

#include "qam/registry.hpp"

#include "qam/abc/format_abc.hpp"
#include "qam/format_exr.hpp"
#include "qam/format_fbx.hpp"
#include "qam/format_fga.hpp"
#include "qam/format_obj.hpp"
#include "qam/format_qim.hpp"
#include "qam/format_raw.hpp"
#include "qam/format_vdb.hpp"
#include "qam/image.hpp"
#include "qam/image_stb.hpp"
#include "qam/numeric.hpp"
#include "qse/qse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <cstring>

namespace qam {
namespace {

// Reads exactly `n` bytes at the position and compares them with `magic`.
bool magic_test(qio::Stream& s, std::string_view magic) {
    if (!s.ok) return false;
    uint8_t bytes[32];
    if (magic.size() > sizeof bytes || !qio::stream_read(s, bytes, magic.size())) return false;
    return std::memcmp(bytes, magic.data(), magic.size()) == 0;
}

using namespace std::string_view_literals;

// The volume code works on streams and volumes alone; these adapt it to the
// handler signatures. A read volume is owned, so the free releases it; a
// shared volume handed to a write stays the caller's.
void* vdb_read_untyped(Context&, qio::Stream& s, uint64_t) { return volume_read(s).release(); }
void vdb_free_untyped(Context&, void* data) { volume_free_untyped(data); }
bool vdb_write_untyped(Context&, qio::Stream& dst, void* data, uint64_t) {
    return data && volume_write(dst, *static_cast<const Volume*>(data));
}
void* vdb_clone_untyped(Context&, void* data, uint64_t flags) {
    return volume_clone(static_cast<Volume*>(data), flags & CLONE_SHARE);
}

// The whole-file readers decode from the file's bytes in memory; the last
// field is what each read makes.
constexpr Asset_Kind IMAGE = Asset_Kind::IMAGE;
constexpr Asset_Kind SCENE = Asset_Kind::SCENE;
const Reader readers[] = {
    {"PNG", png_test, image_read_stb_untyped, image_free_untyped, true, IMAGE},
    {"JPG", jpg_test, image_read_stb_untyped, image_free_untyped, true, IMAGE},
    {"HDR", hdr_test, image_read_stb_untyped, image_free_untyped, true, IMAGE},
    {"BMP", bmp_test, image_read_stb_untyped, image_free_untyped, true, IMAGE},
    {"EXR", exr_test, image_read_exr, image_free_untyped, false, IMAGE},
    {"QIM", qim_test, image_read_qim_untyped, image_free_untyped, true, IMAGE},
    {"FGA", no_test, fga_read_untyped, fga_free_untyped, true, Asset_Kind::VECTOR_FIELD},
    {"RAW", no_test, image_read_raw, image_free_untyped, false, IMAGE},
    {"TGA", tga_test, image_read_stb_untyped, image_free_untyped, true, IMAGE},
    {"VDB", vdb_test, vdb_read_untyped, vdb_free_untyped, false, Asset_Kind::VOLUME},
    {"ABC", abc_test, abc_read_untyped, abc_free_untyped, true, SCENE},
    {"FBX", fbx_test, fbx_read_untyped, fbx_free_untyped, false, SCENE},
    {"OBJ", no_test, obj_read_untyped, obj_free_untyped, true, SCENE},
};

const Writer writers[] = {
    {"PNG", image_write_png, image_clone_untyped, image_free_untyped},
    {"JPG", image_write_jpg, image_clone_untyped, image_free_untyped},
    {"HDR", image_write_hdr, image_clone_untyped, image_free_untyped},
    {"BMP", image_write_bmp, image_clone_untyped, image_free_untyped},
    {"EXR", image_write_exr, image_clone_untyped, image_free_untyped},
    {"QIM", image_write_qim_qio, image_clone_untyped, image_free_untyped},
    {"RAW", image_write_raw, image_clone_untyped, image_free_untyped},
    {"TGA", image_write_tga, image_clone_untyped, image_free_untyped},
    {"VDB", vdb_write_untyped, vdb_clone_untyped, vdb_free_untyped},
    {"FBX", fbx_write_untyped, fbx_clone_untyped, fbx_writer_free_untyped},
    {"OBJ", obj_write_untyped, fbx_clone_untyped, fbx_writer_free_untyped},
};

}  // namespace

std::span<const Reader> builtin_readers() { return readers; }
std::span<const Writer> builtin_writers() { return writers; }

bool no_test(Context&, qio::Stream&) { return false; }

std::string format_file_words(std::string_view format) {
    // "an" before the letters whose names begin with a vowel ("an FBX",
    // "an HDR"); RAW is said as a word.
    constexpr std::string_view vowel_sounds = "AEFHILMNOSX";
    const bool an = !format.empty() && vowel_sounds.find(format.front()) != std::string_view::npos;
    return fmt::format("{} {} file", an ? "an" : "a", format);
}

bool exr_test(Context&, qio::Stream& s) {
    uint32_t magic = 0;
    return read_numeric(s, magic) && magic == 20000630u;
}

bool qim_test(Context&, qio::Stream& s) {
    if (!s.ok) return false;
    std::array<uint8_t, 32> head;
    if (!qio::stream_read(s, head)) return false;
    qse::Reader r(head);
    if (!r.read().is<qse::Object>()) return false;
    if (!r.read().is_text("magic")) return false;
    return r.read().is_text(std::string_view("\0QIM", 4));
}

bool vdb_test(Context&, qio::Stream& s) { return vdb_test(s); }

bool abc_test(Context&, qio::Stream& s) { return magic_test(s, "Ogawa"); }

namespace {

// The text after a UTF-8 byte order mark and any blank lines and comments
// that start with `comment`.
std::string_view first_statement(std::string_view text, char comment) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    for (;;) {
        const size_t at = text.find_first_not_of(" \t\r\n\f\v");
        if (at == std::string_view::npos) return {};
        text.remove_prefix(at);
        if (text.front() != comment) return text;
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
}

// Text as editors write it: no byte below 32 but the blanks.
bool is_text(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
}

}  // namespace

bool looks_like_text_fbx(std::string_view head) {
    if (!is_text(head)) return false;
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    // The writers' first line: "; FBX 7.4.0 project file".
    const size_t first = head.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && head.substr(first).starts_with("; FBX")) return true;
    const std::string_view text = first_statement(head, ';');
    static constexpr std::string_view sections[] = {
        "FBXHeaderExtension", "FileId",  "CreationTime", "Creator",     "GlobalSettings", "Documents",
        "References",         "Definitions", "Objects",  "Connections", "Takes",
    };
    for (std::string_view name : sections) {
        if (!text.starts_with(name)) continue;
        const size_t colon = text.find_first_not_of(" \t", name.size());
        if (colon != std::string_view::npos && text[colon] == ':') return true;
    }
    return false;
}

bool looks_like_obj_text(std::string_view head) {
    if (!is_text(head)) return false;
    const std::string_view text = first_statement(head, '#');
    // The keyword ends at a blank or the line's (or the file's) end.
    const std::string_view keyword = text.substr(0, text.find_first_of(" \t\r\n"));
    if (keyword.empty()) return false;
    static constexpr std::string_view statements[] = {
        "v", "vt", "vn", "vp", "f", "l", "p", "o", "g", "s", "mg", "mtllib", "usemtl",
    };
    return std::find(std::begin(statements), std::end(statements), keyword) != std::end(statements);
}

namespace {

// Back to the start; a probe that read past the end of a short file failed
// only itself.
bool rewind(qio::Stream& s) {
    qio::stream_reset(s);
    return qio::stream_seek(s, 0);
}

// The stream's first bytes, up to SCENE_HEAD_BYTES; nullopt when they
// cannot be read. A file with no size to tell (under /proc) is read until a
// read gives nothing.
std::optional<std::string> scene_head(qio::Stream& s) {
    if (!rewind(s)) return std::nullopt;
    const std::optional<uint64_t> size = qio::stream_size(s);
    if (!size) {
        std::string head(SCENE_HEAD_BYTES, '\0');
        size_t got = 0;
        while (got < head.size()) {
            const uint64_t n = qio::stream_read_at(s, head.data() + got, head.size() - got, got);
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        head.resize(got);
        return rewind(s) ? std::optional<std::string>(std::move(head)) : std::nullopt;
    }
    std::string head(static_cast<size_t>(std::min<uint64_t>(*size, SCENE_HEAD_BYTES)), '\0');
    if (!qio::stream_read(s, head.data(), head.size())) return std::nullopt;
    return head;
}

const Reader* text_reader_of(Context& ctx, std::string_view head) {
    const Reader* fbx = find_reader(ctx, "FBX");
    if (fbx && looks_like_text_fbx(head)) return fbx;
    const Reader* obj = find_reader(ctx, "OBJ");
    if (obj && looks_like_obj_text(head)) return obj;
    return nullptr;
}

}  // namespace

const Reader* text_scene_reader(Context& ctx, qio::Stream& s) {
    const std::optional<std::string> head = scene_head(s);
    return head ? text_reader_of(ctx, *head) : nullptr;
}

Scene_Reader_Choice select_scene_reader(Context& ctx, qio::Stream& s, std::string_view format) {
    const Reader* fbx = find_reader(ctx, "FBX");
    const Reader* abc = find_reader(ctx, "ABC");
    const Reader* obj = find_reader(ctx, "OBJ");
    // Each probe from the start.
    const auto probe = [&](const Reader* r) { return r && r->test && rewind(s) && r->test(ctx, s); };
    // The reader starts at the beginning.
    const auto chosen = [&](const Reader* r) { return rewind(s) ? Scene_Reader_Choice{r} : Scene_Reader_Choice{}; };
    // The formats' own magic first, then what text files begin with.
    if (probe(fbx)) return chosen(fbx);
    if (probe(abc)) return chosen(abc);
    const std::optional<std::string> head = scene_head(s);
    if (!head) return {};
    if (const Reader* text = text_reader_of(ctx, *head)) return chosen(text);
    // Content another reader knows: said as what it is rather than read as
    // the model its name merely suggests.
    for (const Reader& r : ctx.readers)
        if (&r != fbx && &r != abc && &r != obj && probe(&r)) return {nullptr, r.name};
    const Reader* named = format.empty() ? nullptr : find_reader(ctx, format);
    if (!named || (named != fbx && named != abc && named != obj)) return {};
    return chosen(named);
}

bool register_reader_unlocked(Context& ctx, const Reader& reader) {
    if (find_reader(ctx, reader.name)) return false;
    try {
        ctx.readers.push_back(reader);
    } catch (const std::bad_alloc&) {
        // The format is simply missing; start-up goes on.
    }
    return true;
}

bool register_writer_unlocked(Context& ctx, const Writer& writer) {
    if (find_writer(ctx, writer.name)) return false;
    try {
        ctx.writers.push_back(writer);
    } catch (const std::bad_alloc&) {
    }
    return true;
}

const Reader* find_reader(const Context& ctx, std::string_view name) {
    for (const Reader& r : ctx.readers)
        if (r.name == name) return &r;
    return nullptr;
}

const Writer* find_writer(const Context& ctx, std::string_view name) {
    for (const Writer& w : ctx.writers)
        if (w.name == name) return &w;
    return nullptr;
}

const Reader* select_reader(Context& ctx, qio::Stream& s, std::string_view name) {
    // A request that names its format gets that reader, whatever the bytes
    // look like (a RAW block may well begin with "BM").
    if (!name.empty()) {
        if (const Reader* named = find_reader(ctx, name)) {
            return qio::stream_seek(s, 0) ? named : nullptr;
        }
    }
    for (const Reader& r : ctx.readers) {
        // A probe that read past the end clears the ok flag and ends the search.
        if (!s.ok || !qio::stream_seek(s, 0)) return nullptr;
        if (r.test && r.test(ctx, s)) return &r;
    }
    return nullptr;
}

}  // namespace qam
