#pragma once
// The recorded command stream. Recording calls append self-describing
// records to the context's command buffer under its recording lock; once a
// frame `execute` hands the buffer to the backend's `submit`, which walks the
// records in order, and then empties it. The byte layout below (header,
// payload offsets, padding) is what every backend parses.
//
// Record: kind u8 at 0; size i64 at 8 (64 + payload rounded up to 16);
// location at 16 (file {pointer, length}, line i32 at 32, column i32 at 36,
// procedure {pointer, length} at 40); payload from 64.

#include "qri/pipeline_state.hpp"
#include "qri/resource.hpp"
#include "qri/texture.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qri {

struct Promise;
struct Transfer;
struct Buffer;
struct Heap;

enum class Command_Kind : uint8_t {
    INITIALIZE = 0,
    DESTROY = 1,
    UPLOAD = 2,
    DOWNLOAD = 3,
    DEBUG = 4,
    PROFILE = 5,
    CAPTURE = 6,
    DISPATCH = 7,
    DISPATCH_INDIRECT = 8,
    DRAW = 9,
    DRAW_INDIRECT = 10,
    BLIT = 11,
    CLEAR = 12,
    RECORD = 13,
    REPLAY = 14,
    BELT = 15,
    GENERATE_MIPMAPS = 16,
};
inline constexpr int COMMAND_KIND_COUNT = 17;

std::string_view command_kind_display_name(Command_Kind kind);
// The name in capitals with blanks for underscores, padded to 17 characters.
std::string_view command_kind_padded_name(Command_Kind kind);

inline constexpr int64_t COMMAND_HEADER_SIZE = 64;
inline constexpr int64_t COMMAND_BUFFER_CAPACITY = int64_t{32} << 20;

// Fixed payload sizes (before uniform values).
inline constexpr int64_t PAYLOAD_INITIALIZE = 32;
inline constexpr int64_t PAYLOAD_DESTROY = 24;
inline constexpr int64_t PAYLOAD_TRANSFER = 80;  // UPLOAD, DOWNLOAD
inline constexpr int64_t PAYLOAD_DEBUG = 24;
inline constexpr int64_t PAYLOAD_PROFILE = 16;
inline constexpr int64_t PAYLOAD_CAPTURE = 1;
inline constexpr int64_t PAYLOAD_DISPATCH = 2752;
inline constexpr int64_t PAYLOAD_DISPATCH_INDIRECT = 2768;
inline constexpr int64_t PAYLOAD_DRAW = 3472;
inline constexpr int64_t PAYLOAD_DRAW_INDIRECT = 3472;
inline constexpr int64_t PAYLOAD_BLIT = 152;
inline constexpr int64_t PAYLOAD_CLEAR = 216;
inline constexpr int64_t PAYLOAD_HANDLE = 8;  // RECORD, REPLAY, GENERATE_MIPMAPS
inline constexpr int64_t PAYLOAD_BELT = 32;

// Size of a record with `payload` bytes.
constexpr int64_t command_record_size(int64_t payload) { return COMMAND_HEADER_SIZE + ((payload + 15) & ~int64_t{15}); }

struct Command_Buffer {
    uint8_t* data = nullptr;  // 16-byte aligned; never grows or moves
    int64_t capacity = 0;
    int64_t length = 0;
};

bool command_buffer_init(Command_Buffer& buffer);
void command_buffer_fini(Command_Buffer& buffer);
// Appends one record; the caller holds the context's recording lock. The
// payload comes back zeroed. Null, with nothing written, when it does not fit.
uint8_t* command_buffer_push(Context& ctx, Command_Kind kind, int64_t payload_size, const Location& location);
// The record after `record` (the first one for null), or null at the end.
const uint8_t* command_buffer_next(const Command_Buffer& buffer, const uint8_t* record);

// Reading a record's header.
Command_Kind command_kind(const uint8_t* record);
int64_t command_size(const uint8_t* record);
Location command_location(const uint8_t* record);
inline const uint8_t* command_payload(const uint8_t* record) { return record + COMMAND_HEADER_SIZE; }

// The uniform kinds as the shader directives name them; the command stream
// needs their sizes to lay out uniform values.
enum class Value_Kind : int64_t {
    SAMPLER1D, SAMPLER2D, SAMPLER3D, SAMPLERCM, IMAGE1D, IMAGE2D, IMAGE3D, IMAGECM,
    INT, UINT, FLOAT, IVEC2, IVEC3, IVEC4, UVEC2, UVEC3, UVEC4, VEC2, VEC3, VEC4,
    MAT2X2, MAT3X3, MAT4X4, MAT2X3, MAT3X2, MAT2X4, MAT4X2, MAT3X4, MAT4X3, BOOL,
};
uint32_t value_kind_bits(Value_Kind kind);
// Bytes one value of the kind occupies among a record's uniform values:
// (bits + 31) / 8, so a 32-bit scalar takes 7 bytes and a bool 4.
inline uint64_t uniform_value_bytes(Value_Kind kind) { return (value_kind_bits(kind) + 31) / 8; }

// One uniform value a DRAW carries; `bytes` holds at least
// uniform_value_bytes(kind) bytes.
struct Uniform_Value {
    uint32_t index = 0;  // 0..127
    Value_Kind kind = Value_Kind::INT;
    std::span<const uint8_t> bytes;
};

// Shared payload encodings.
struct Buffer_Range {
    Heap* heap = nullptr;  // null: nothing bound
    uint64_t offset = 0;
    uint64_t length = 0;
};
struct Storage_Binding {
    Buffer_Range buffer;
    uint64_t access = 0;  // bit 0 read, bit 1 write
    uint64_t offset = 0;
    uint64_t size = 0;
};
struct Image_Binding {
    Texture* texture = nullptr;
    uint64_t level = 0;
    uint64_t access = 0;
};
struct Texture_Binding {
    Texture* texture = nullptr;
    uint64_t min_filter = 0, mag_filter = 0, mip_filter = 0;
    std::array<uint64_t, 3> address{};
    float min_lod = 0, max_lod = 0;
    std::array<float, 4> border{};
    bool srgb = false;
};
struct Vertex_Attribute {
    uint8_t format = 0;  // 0..3: one to four floats
    uint32_t offset = 0;
};
struct Vertex_Input {
    Buffer_Range buffer;
    uint64_t offset = 0;
    std::array<Vertex_Attribute, 8> attributes{};
    int64_t attribute_count = 0;
    uint64_t stride = 0;
};
struct Element_Input {
    Buffer_Range buffer;
    uint8_t type = 0;  // 0 u16, 1 u32
};

enum class Primitive : uint8_t { TRIANGLE_LIST = 0, TRIANGLE_STRIP = 1, LINE_LIST = 2, POINT_LIST = 3 };

struct Draw {
    Pipeline_State pipeline = PIPELINE_STATE_DEFAULT;
    void* program = nullptr;
    Target* target = nullptr;
    std::array<Vertex_Input, 2> vertex_inputs{};  // per vertex, per instance
    Element_Input elements;
    Primitive primitive = Primitive::TRIANGLE_LIST;
    std::span<const uint32_t> draw_buffers;  // at most 8
    std::span<const Storage_Binding> storage;  // at most 16 each
    std::span<const Image_Binding> images;
    std::span<const Texture_Binding> textures;
    uint32_t count = 0;
    uint32_t first = 0;
    uint32_t instance_count = 0;
    int32_t base_vertex = 0;
    uint32_t base_instance = 0;
};

struct Dispatch {
    void* program = nullptr;
    std::span<const Storage_Binding> storage;  // at most 16 each
    std::span<const Image_Binding> images;
    std::span<const Texture_Binding> textures;
    std::array<uint32_t, 3> groups{};
};

// A value for a CLEAR of a heap or texture region: 16 value bytes and the
// variant tag (1..41).
struct Clear_Value {
    std::array<uint8_t, 16> bytes{};
    uint32_t tag = 0;
};
// The u8 variant, the one a counter reset uses.
inline constexpr uint32_t CLEAR_VALUE_U8 = 8;
struct Clear_Target_Data {
    std::array<std::array<float, 4>, 8> colors{};
    float depth = 0;
    int16_t stencil = 0;
    uint32_t clears = 0;  // bit set of Target_Attachment_Kind
};
struct Blit_Target_Data {
    uint32_t attachments = 0;  // bit set of Target_Attachment_Kind
};

// Recording calls. Each takes the recording lock, appends its record, fills
// it and counts it; false (nothing recorded, counted or queued) when the
// buffer is full or a promise cannot be taken.
bool record_initialize(Context& ctx, Resource resource, Promise* promise, const Location& location = Location::here());
// Also marks the resource destroyed and queues it for release after the
// frame's submit.
bool record_destroy(Context& ctx, Resource resource, const Location& location = Location::here());
// Takes a promise for the transfer and names it in `transfer.promise`.
Promise* record_upload(Context& ctx, Transfer& transfer, Resource destination, const Resource_Region& region,
                       const Location& location = Location::here());
Promise* record_download(Context& ctx, Transfer& transfer, Resource source, const Resource_Region& region,
                         const Location& location = Location::here());
bool record_blit(Context& ctx, Resource source, Resource destination, const Resource_Region& source_region,
                 const Resource_Region& destination_region, std::optional<Blit_Target_Data> data,
                 const Location& location = Location::here());
bool record_clear(Context& ctx, Resource resource, const Resource_Region& region, const Clear_Value& value,
                  const Location& location = Location::here());
bool record_clear(Context& ctx, Resource resource, const Resource_Region& region, const Clear_Target_Data& data,
                  const Location& location = Location::here());
// `uniforms` in ascending index without repeats.
bool record_draw(Context& ctx, const Draw& draw, std::span<const Uniform_Value> uniforms,
                 const Location& location = Location::here());
bool record_dispatch(Context& ctx, const Dispatch& dispatch, std::span<const Uniform_Value> uniforms,
                     const Location& location = Location::here());
// Starts (true) or ends a frame capture in an attached frame debugger.
bool record_capture(Context& ctx, bool start, const Location& location = Location::here());

// Same as the recording calls but with the recording lock already held.
bool record_initialize_locked(Context& ctx, Resource resource, Promise* promise, const Location& location);
bool record_destroy_locked(Context& ctx, Resource resource, const Location& location);
bool record_blit_locked(Context& ctx, Resource source, Resource destination, const Resource_Region& source_region,
                        const Resource_Region& destination_region, std::optional<Blit_Target_Data> data,
                        const Location& location);
bool record_clear_locked(Context& ctx, Resource resource, const Resource_Region& region, const Clear_Value& value,
                         const Location& location);

// Payload encoders, exposed for backends and tests.
void encode_resource(uint8_t* at, const Resource& resource);
void encode_region(uint8_t* at, const Resource_Region& region);
Resource decode_resource(const uint8_t* at);
Resource_Region decode_region(const uint8_t* at);

inline Resource resource_of(Texture* t) { return {Resource_Tag::TEXTURE, t, 0}; }
inline Resource resource_of(Target* t) { return {Resource_Tag::TARGET, t, 0}; }
inline Resource resource_of(Heap* h) { return {Resource_Tag::HEAP, h, 0}; }

// The backend side of the trivial backends: completes the promises of
// UPLOAD, DOWNLOAD and INITIALIZE records with RESOLVED; no data moves.
void complete_promises_without_gpu(const Command_Buffer& buffer);

}  // namespace qri
