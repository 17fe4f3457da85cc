#pragma once
// The asset library: asynchronous reads and writes of asset files as
// task-system work, results shared by content and reference-counted, and the
// registry of format handlers.
//
// A caller submits a read or write of a virtual path (`read_file`,
// `write_file`) and gets a handle at once; one work item per request runs it
// on a worker; the caller polls `status` or blocks in `read` / `write`, and
// finally releases the handle exactly once with `dispose`, whose freeing runs
// later on a worker.
//
// A read hashes the file's bytes, the options word and the reader's name with
// XXH3-128; a read whose key is already loaded takes a reference on that
// asset instead of decoding the file again. A read whose key is being loaded
// never blocks for it: it is parked on that asset and queued again once the
// load has ended (the loader may well be waiting on its own tasks on this very
// thread, running queued work meanwhile).

#include "qam/asset_kind.hpp"
#include "qio/qio.hpp"
#include "qse/enum_names.hpp"
#include "qts/qts.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace qam {

struct Context;

// Options word of image reads.
inline constexpr uint64_t IMAGE_TO_GPU = 2;         // no three-channel layers (GPU upload form)
inline constexpr uint64_t IMAGE_OPTIMIZE_HDRI = 16;  // octahedral reprojection of large panoramas

// Clone flags of writes: share the caller's data instead of copying it; the
// data must then stay valid and unchanged until the write has ended.
inline constexpr uint64_t CLONE_SHARE = 1;

QSE_ENUM(Status, int64_t, PENDING = 0, NOT_FOUND = 1, UNSUPPORTED = 2, MALFORMED = 3, COMPLETED = 4,
         OUT_OF_MEMORY = 5, TIMED_OUT = 6)

// ---------------------------------------------------------------- handlers

// Reads what it needs from the stream's position (which advances); false
// when fewer bytes arrive or the stream has failed.
using Test_Proc = bool (*)(Context& ctx, qio::Stream& stream);
// Decodes the stream into a new asset; null on failure. `flags` is the
// request's options word.
using Read_Proc = void* (*)(Context& ctx, qio::Stream& stream, uint64_t flags);
using Free_Proc = void (*)(Context& ctx, void* data);
// True when the whole asset was written.
using Write_Proc = bool (*)(Context& ctx, qio::Stream& dst, void* data, uint64_t flags);
// The copy (or shared reference) of the caller's asset that the queued write
// works on; null when nothing can be handed over.
using Clone_Proc = void* (*)(Context& ctx, void* data, uint64_t clone_flags);

// An import handler. A handler whose format is not built yet has no `read`:
// its requests end UNSUPPORTED. A reader that decodes from the whole file in
// memory (through `read_whole`) sets `whole_file`: the request engine then
// reads the file once, hashes those bytes and hands them to `read_whole`.
// `kind` says what its `read` returns (an `Image`, a `Volume` ...).
struct Reader {
    std::string_view name;
    Test_Proc test = nullptr;
    Read_Proc read = nullptr;
    Free_Proc free = nullptr;
    bool whole_file = false;
    Asset_Kind kind = Asset_Kind::NONE;
};

// An export handler; without `write` (format not built yet) its requests end
// UNSUPPORTED and leave the destination untouched.
struct Writer {
    std::string_view name;
    Write_Proc write = nullptr;
    Clone_Proc clone = nullptr;
    Free_Proc free = nullptr;
};

// Append unless a handler of the same name exists (then false). Only `init`
// calls them, before any request.
bool register_reader_unlocked(Context& ctx, const Reader& reader);
bool register_writer_unlocked(Context& ctx, const Writer& writer);
// Exact-name lookups; null when no handler has the name.
const Reader* find_reader(const Context& ctx, std::string_view name);
const Writer* find_writer(const Context& ctx, std::string_view name);
// The reader for a freshly opened stream: the named reader when one has the
// name, else the first reader whose test accepts the stream (the stream is
// rewound before each test). Null when none does.
const Reader* select_reader(Context& ctx, qio::Stream& stream, std::string_view name);
// The test that always refuses: formats reached only by name.
bool no_test(Context& ctx, qio::Stream& stream);
// A reader's files as a message names them: "a PNG file", "an FBX file".
std::string format_file_words(std::string_view format);

// The reader of a model file (a scene: "FBX", "ABC" or "OBJ"), chosen by
// what the file holds: binary or text FBX, an Alembic archive, OBJ text.
// Where the content names none of them, `format` (the reader the file's
// name suggests; empty: none) reads it, unless the registry's probes take
// it for another kind of file, which `other` then names ("PNG"). Never a
// reader of anything but a scene.
struct Scene_Reader_Choice {
    const Reader* reader = nullptr;
    std::string_view other;
};
Scene_Reader_Choice select_scene_reader(Context& ctx, qio::Stream& stream, std::string_view format);

// ---------------------------------------------------------------- records

struct Key128 {
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const Key128&) const = default;
};
struct Key128_Hash {
    size_t operator()(const Key128& k) const { return static_cast<size_t>(k.low ^ (k.high * 0x9E3779B97F4A7C15ull)); }
};

struct Resource_Private;

// A loaded asset shared by every read of the same content, options and reader.
struct Asset {
    std::atomic<int64_t> references{0};
    Key128 hash;
    void* data = nullptr;
    Free_Proc free = nullptr;
    const Reader* reader = nullptr;  // that made `data` (its kind and name); one of the context's
    std::string path;  // of the request that loaded it
    // While `loading`, one worker decodes; the requests that found the key
    // meanwhile are parked in `waiting` (linked through their
    // `next_waiting`) and queued again when the load ends, successful or
    // not. Both are guarded by `asset_mutex`.
    bool loading = false;
    Resource_Private* waiting = nullptr;
    bool shared = true;  // false: not in the map (its key could not be computed)
};

struct Future_Pool;

struct Future {
    Future_Pool* pool = nullptr;
    qts::Mutex mutex;
    qts::Cond cond;  // signalled when the status becomes final
    // Set while a worker holds the request, and briefly by a release: the
    // claim on the handle.
    std::atomic<uint8_t> pinned{0};
    std::atomic<Status> status{Status::PENDING};
};

inline constexpr size_t FUTURES_PER_POOL = 8192;

struct Future_Pool {
    Context* ctx = nullptr;
    Future futures[FUTURES_PER_POOL];
    uint32_t occupied[FUTURES_PER_POOL / 32] = {};
    int64_t count = 0;
};

struct Read {
    std::string path;
};
struct Read_Again {  // a read whose stream was not ready yet
    std::string result;
    qio::Stream* stream = nullptr;
};
struct Write {
    std::string path;
};
using Request = std::variant<std::monostate, Read, Read_Again, Write>;

// The opaque handle callers hold.
struct Resource {};

struct Resource_Private : Resource {
    Future* future = nullptr;
    Request request;
    uint64_t flags = 0;  // the options word
    qio::Cache_Policy cache_policy;
    std::string handler;  // the format name; empty: probe
    bool scene = false;   // a model file: `select_scene_reader`, `handler` only its name's suggestion
    // Write: the writer's copy until the write ends. Read that ended
    // COMPLETED: its Asset. Otherwise null.
    void* data = nullptr;
    Free_Proc free = nullptr;  // set while `data` is a writer's copy this resource must free
    // Not-ready retries: when the next attempt is due and the current delay.
    int64_t retry_due_ns = 0;
    int64_t retry_delay_ns = 0;
    std::atomic<bool> cancelled{false};  // released while waiting for its stream
    // A write that failed in the file system: the system's error number
    // (0: none, or the writer refused the data). Set before the final status.
    int error = 0;
    // A read that failed: the reader's own words for why, when it gave any.
    // Set before the final status.
    std::string failure;
    // A read that probes its format: the reader whose format the content is
    // (`content_reader`). Set before the final status.
    const Reader* content = nullptr;
    Resource_Private* next_waiting = nullptr;  // while parked on an asset being loaded
};

struct Context {
    qts::Context* qts_ctx = nullptr;
    qio::Context* qio_ctx = nullptr;

    qts::Mutex mutex;  // queue and the future pools
    std::vector<Resource_Private*> queue;
    std::vector<Future_Pool*> future_pools;

    qts::Mutex dispose_mutex;
    std::vector<Resource_Private*> disposed;
    bool dispose_pass_queued = false;

    qts::Mutex retry_mutex;
    qts::Cond retry_cond;  // wakes a retry pass early (shutdown)
    std::vector<Resource_Private*> retry;
    bool retry_pass_queued = false;
    // Set by `fini` once it has waited `unready_wait_ns`: streams that are
    // still not ready end their requests UNSUPPORTED instead of retrying.
    std::atomic<bool> abandon_unready{false};
    int64_t unready_wait_ns = int64_t(10) * 1000 * 1000 * 1000;
    // Set while `fini` runs: reads still in flight are no longer wanted.
    std::atomic<bool> stopping{false};

    qts::Mutex request_mutex;
    qts::Cond request_cond;
    std::atomic<uint64_t> request_count{0};  // submitted, neither finished nor withdrawn
    std::atomic<uint64_t> pass_count{0};     // dispose and retry passes queued or running

    qts::Mutex asset_mutex;  // assets, parked requests, and every reference count that reaches 0
    std::unordered_map<Key128, Asset*, Key128_Hash> assets;
    std::vector<Asset*> leaked;  // still referenced at shutdown: reported and kept

    // FBX files are read by a child process (fbx_process.hpp): the program
    // and its first arguments; empty: in this process. Fixed limits of one
    // read (0: from the file's size).
    std::vector<std::string> fbx_reader;
    uint64_t fbx_reader_memory_bytes = 0;
    uint64_t fbx_reader_seconds = 0;

    // Filled by init, never changed afterwards, so lookups take no lock.
    std::vector<Reader> readers;
    std::vector<Writer> writers;
};

// ---------------------------------------------------------------- lifecycle

// Points the context at the task system and file system, registers the
// readers and writers, and logs "Initialized QAM in %v" at debug level. A
// duplicate handler name tears the context down again (false, no log line).
bool init(Context& ctx, qts::Context* tasks, qio::Context* files);
// Waits until no request is outstanding (giving up on streams that stay not
// ready after `unready_wait_ns`), frees what was released, reports the assets
// still referenced on standard output and frees the context's storage.
void fini(Context& ctx);

// ---------------------------------------------------------------- requests

// Null (nothing queued) for an empty path or no memory. `format` names a
// reader, or is empty to probe the readers' tests.
Resource* read_file(Context& ctx, std::string_view path, std::string_view format, uint64_t options,
                    qio::Cache_Policy cache_policy = {});
// A model file, read by what it holds whatever its name says
// (`select_scene_reader`; `format` is the reader its name suggests): the
// asset of a completed read is always an `FBX_Scene`. A file that is no
// model fails UNSUPPORTED, and `read_failure` names what it is when a
// probe knows ("it is a PNG file, not an FBX, Alembic or OBJ file").
Resource* read_scene_file(Context& ctx, std::string_view path, std::string_view format, uint64_t options,
                          qio::Cache_Policy cache_policy = {});
// Encoders hand over their output in pieces of any size; pages of 1 MiB let
// the write-back reach the file in large blocks.
inline constexpr qio::Cache_Policy WRITE_CACHE_POLICY{uint64_t(1) << 20, 8};

// The writer's clone is made here, on the caller's thread; without
// CLONE_SHARE the caller may free its data as soon as this returns.
Resource* write_file(Context& ctx, std::string_view path, void* data, std::string_view format, uint64_t options,
                     uint64_t clone_flags, qio::Cache_Policy cache_policy = WRITE_CACHE_POLICY);

// Block until the status is final. `read` gives the asset's data when
// COMPLETED (valid until the handle is released), else null; `write` gives
// whether it COMPLETED. A null handle gives null / false at once.
void* read(Resource* resource);
bool write(Resource* resource);
// Once a read has COMPLETED: the reader that made its asset, whose name says
// what the file was ("VDB") and whose kind what the data is. Null before,
// or after a read that failed.
const Reader* read_reader(const Resource* resource);
// `read`, typed: the asset as a T, or null when the read failed or made
// something else (a read that probes may find a volume where a picture was
// expected; `read_reader` then says what it found). Never a cast of another
// kind of data.
template <class T>
T* read_as(Resource* resource) {
    // T's kind is declared beside its definition (`asset_kind_of`): the type
    // must be complete here, or the check would ask for no kind at all.
    static_assert(sizeof(T) > 0);
    void* data = read(resource);
    const Reader* reader = data ? read_reader(resource) : nullptr;
    if (!reader || reader->kind != asset_kind_of<std::remove_cv_t<T>>) return nullptr;
    return static_cast<T*>(data);
}
// Once a read that probes its format (none named) has ended: the reader
// whose format the file's content is, whether or not it could read it or
// made what was asked for: the reader whose probe took the file, or, for a
// text FBX or OBJ file (which no probe takes), the reader `read_scene_file`
// would choose. Lets a caller say what a file it cannot use is ("it is an
// OBJ file, not a picture"). Null before, for a write, a read that named its
// format or a scene read, and for content of no known format.
const Reader* content_reader(const Resource* resource);
// Without blocking: PENDING until the request has ended.
Status status(const Resource* resource);
// Once a write has ended without completing: why, as the system's error
// number (opening, writing, closing or renaming the file), or 0 when the
// system gave no reason (no writer, the encoder refused the data).
int write_error(const Resource* resource);
// Once a read has ended without completing: the reader's words for why
// ("the FBX reader process could not start: ..."), empty when it gave none.
std::string_view read_failure(const Resource* resource);
// The path the request was made for; empty for a null handle.
std::string_view request_path(const Resource* resource);
// Releases a handle (null is ignored); callable from any thread, once.
void dispose(Resource* resource);

// ---------------------------------------------------------------- whole-file reads for readers

// Up to `size` bytes at `offset` without moving the position. A read-only
// stream's page cache holds only clean copies of the file, so large reads go
// straight to the mount instead of costing one backend read per page.
uint64_t read_bulk_at(qio::Stream& stream, void* dst, uint64_t size, uint64_t offset);
// The whole stream from offset 0 into `out` (its capacity is reused; the
// position is left at the end); false when it cannot be read completely.
// Inside a reader with `whole_file`, the bytes the request engine read for
// the key are swapped into `out` instead of being read again.
bool read_whole(qio::Stream& stream, std::vector<uint8_t>& out);

// Called by a reader that is about to return null for a reason other than
// a malformed file (a memory or time limit reached): the request ends with
// that status instead of MALFORMED, so the caller can say why. `why`, when
// given, is what the request's `read_failure` says (the last one given), as
// one line (`qts::printable_text`).
void reader_failed(Status status, std::string_view why = {});

// Inside a reader: whether its read is no longer wanted, because its handle
// was released or the library is shutting down. A reader that takes long (a
// child process) looks now and then and gives up, failing the read. False
// outside a reader.
bool read_abandoned(const Context& ctx);

// ---------------------------------------------------------------- internals (tests)

Future* future_allocate(Context& ctx);  // `mutex` held
void future_free(Future* future);        // `mutex` held
bool resource_dispose(Context& ctx, Resource_Private* resource);

}  // namespace qam
