#pragma once
// Thumbnails: images turned into GPU textures for display without ever
// blocking a frame. Decoding runs on the task system through asset-library
// reads; `update` turns at most two finished reads into textures a frame.
// Thumbnails asked for by path are cached by path so a screen can ask for
// the same picture every frame; the cache is bounded, and a thumbnail asked
// for since the last update is never evicted (a screen showing many
// pictures must not evict and re-read them forever).
//
// A thumbnail may hold a sprite sheet: `columns` x `rows` frames in one
// image, `frame_count` of them valid, played at `frames_per_second`.
// Preview records come from files and are untrusted: `sanitize_grid` makes
// them safe once the image size is known.

#include <cstdint>
#include <list>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qam {
struct Context;
struct Resource;
}  // namespace qam
namespace qio {
struct Context;
}
namespace qts {
struct Context;
}
namespace qui_renderer {
struct Renderer;
struct Texture;
}  // namespace qui_renderer
namespace pyrelith {
struct Project_Thumbnail;
}

namespace qui_thumbnail {

enum class Thumbnail_Kind : int64_t { Project = 0, File = 1, Custom = 2 };

enum Thumbnail_Flag : uint16_t { READY = 1u << 0, FAILED = 1u << 1, MANUAL = 1u << 2, CACHED = 1u << 3 };

// Paths held in the cache before the oldest not asked for is evicted.
inline constexpr size_t cache_limit = 96;
// Textures made by one `update`.
inline constexpr int textures_per_update = 2;

struct Context;
// The preview read of a project file, written by a worker.
struct Project_Load;

struct Thumbnail {
    Context* owner = nullptr;
    std::pmr::memory_resource* allocator = nullptr;  // frees the record
    Thumbnail_Kind kind = Thumbnail_Kind::Custom;
    qam::Resource* request = nullptr;
    qui_renderer::Renderer* renderer = nullptr;
    qui_renderer::Texture* texture = nullptr;
    int64_t width = 0, height = 0;
    int64_t frame_count = 1;
    double frames_per_second = 60.0;
    int64_t columns = 1, rows = 1;
    uint16_t flags = 0;
    std::string path;  // File: the image's virtual path; Project: the project file's
    std::string memory_file;  // the copy of held bytes being read, removed with the thumbnail
    Project_Load* load = nullptr;  // Project: the preview read, until the record is freed
    // The update count when it was last asked for through the cache.
    uint64_t requested_at = 0;
};

struct Context {
    qio::Context* io = nullptr;
    qam::Context* assets = nullptr;
    qts::Context* tasks = nullptr;  // runs the project preview reads
    qui_renderer::Renderer* renderer = nullptr;
    std::vector<Thumbnail*> thumbnails;  // every live thumbnail, in creation order
    std::vector<Thumbnail*> pending;     // textures not made yet, in creation order
    std::unordered_map<std::string_view, Thumbnail*> by_path;  // keys are the thumbnails' own `path`
    uint64_t updates = 0;  // `update` calls so far
};

// The picture at `path`. With `cache`: a cached path gives its thumbnail
// when READY and nothing otherwise (nothing new is started); a new path is
// read and kept by the context. Without: the caller owns the result and
// disposes it.
Thumbnail* file(Context& ctx, std::string_view path, bool cache, std::pmr::memory_resource& alloc);
// The preview stored in the project file at `path`, read on a worker;
// always cached, like `file` with the cache flag set.
Thumbnail* project(Context& ctx, std::string_view path, std::pmr::memory_resource& alloc);
// Encoded image bytes the caller holds (copied at once: the caller may free
// them). Never cached; the caller owns the result.
Thumbnail* custom(Context& ctx, std::span<const uint8_t> bytes, std::pmr::memory_resource& alloc);
// A project's stored thumbnail (its encoded bytes and its grid); the caller
// owns the result. Nothing when the thumbnail holds no bytes.
Thumbnail* project_thumbnail(Context& ctx, const pyrelith::Project_Thumbnail& stored,
                             std::pmr::memory_resource& alloc);

// Once a frame: makes at most two textures of finished reads, marks failed
// reads FAILED, then trims the cache.
void update(Context& ctx);
// Frees a thumbnail of any kind (with the allocator it was made with); null
// is ignored.
void dispose(Thumbnail* thumbnail);
// Disposes every cached thumbnail.
void clear(Context& ctx);
void fini(Context& ctx);

// Columns in 1..width, rows in 1..height, frame count in [1, columns x rows]
// and frames per second finite in (0, 240]; anything else becomes one frame
// of the whole picture at 60 frames per second.
void sanitize_grid(Thumbnail& t);
// The frame shown at `seconds`: floor(seconds x fps) mod the frames the
// sheet holds (a signed floor and modulo, so negative times wrap too).
int32_t frame_at(const Thumbnail& t, double seconds);

}  // namespace qui_thumbnail
