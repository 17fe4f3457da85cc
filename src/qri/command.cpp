/*
 * Turns recording calls into fixed-layout binary records in one shared buffer and reads them back.
 * A recording call usually takes the record lock, reserves a zeroed record with
 * command_buffer_push, fills the payload at fixed byte offsets and then updates the statistics, so
 * a failed push leaves the counters alone. The _locked variants serve callers that already hold
 * the lock. Readers step through the records with command_buffer_next and decode by the same
 * offsets. Records keep raw pointers to transfers, promises, resources and source names, so these
 * must stay valid until the records have been read.
 */
#include "qri/context.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace qri {

// put and get copy values in native byte order and never swap, so the layout holds only on a
// little-endian host.
static_assert(std::endian::native == std::endian::little, "the command stream is little-endian in memory");

namespace {

// Indexed by the numeric value of Command_Kind, so the order must follow the enum. The same goes
// for PADDED_NAMES.
constexpr std::string_view DISPLAY_NAMES[COMMAND_KIND_COUNT] = {
    "Initialize", "Destroy", "Upload", "Download", "Debug", "Profile", "Caputre", "Dispatch", "Dispatch Indirect",
    "Draw", "Draw Indirect", "Blit", "Clear", "Record", "Replay", "Belt", "Generate Mipmaps",
};

constexpr std::string_view PADDED_NAMES[COMMAND_KIND_COUNT] = {
    "INITIALIZE       ", "DESTROY          ", "UPLOAD           ", "DOWNLOAD         ", "DEBUG            ",
    "PROFILE          ", "CAPTURE          ", "DISPATCH         ", "DISPATCH INDIRECT", "DRAW             ",
    "DRAW INDIRECT    ", "BLIT             ", "CLEAR            ", "RECORD           ", "REPLAY           ",
    "BELT             ", "GENERATE MIPMAPS ",
};

// Indexed by Value_Kind in declaration order. An entry out of place would change how many bytes
// uniform_value_bytes reserves and shift the uniform values after it in a record.
constexpr uint32_t VALUE_BITS[] = {
    32, 32, 32, 32, 32, 32, 32, 32,                 // samplers and images
    32, 32, 32,                                     // INT, UINT, FLOAT
    64, 96, 128, 64, 96, 128, 64, 96, 128,          // vectors
    128, 288, 512, 192, 192, 256, 256, 384, 384,    // matrices
    1,                                              // BOOL
};

// The static type of v decides how many bytes are written, which is why callers cast sizes and
// flags to an exact width: changing a field's type changes the stream layout. memcpy also allows
// addresses that are not aligned for T.
template <class T>
void put(uint8_t* at, const T& v) {
    std::memcpy(at, &v, sizeof v);
}
template <class T>
T get(const uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
void put_ptr(uint8_t* at, const void* p) { put(at, reinterpret_cast<uint64_t>(p)); }
// Stores pointer and length in 16 bytes, not the characters, so the text must outlive the record.
void put_string(uint8_t* at, std::string_view s) {
    put_ptr(at, s.data());
    put(at + 8, static_cast<int64_t>(s.size()));
}

// Takes 24 bytes. The storage and vertex encoders put their own fields directly behind it, at 24.
void encode_range(uint8_t* at, const Buffer_Range& r) {
    put_ptr(at, r.heap);
    put(at + 8, r.offset);
    put(at + 16, r.length);
}

// Writes each binding at `stride` bytes apart and their count at `count`.
template <class T, class F>
void encode_list(uint8_t* at, size_t stride, std::span<const T> items, uint8_t* count, F&& encode_one) {
    // The number of items is not checked here: callers must have limited it to the slots reserved
    // at `at`, or the writes run into the fields that follow.
    for (size_t i = 0; i < items.size(); ++i) encode_one(at + stride * i, items[i]);
    put(count, static_cast<int64_t>(items.size()));
}

// Fills one 48-byte slot: the range in 0..24, then three 8-byte fields.
void encode_storage(uint8_t* p, const Storage_Binding& b) {
    encode_range(p, b.buffer);
    put(p + 24, b.access);
    put(p + 32, b.offset);
    put(p + 40, b.size);
}

void encode_image(uint8_t* p, const Image_Binding& b) {
    put_ptr(p, b.texture);
    put(p + 8, b.level);
    put(p + 16, b.access);
}

// Fills 89 bytes of a 96-byte slot. The rest keeps the zeros from command_buffer_push.
void encode_texture(uint8_t* p, const Texture_Binding& b) {
    put_ptr(p, b.texture);
    put(p + 8, b.min_filter);
    put(p + 16, b.mag_filter);
    put(p + 24, b.mip_filter);
    for (size_t i = 0; i < 3; ++i) put(p + 32 + 8 * i, b.address[i]);
    put(p + 64, b.min_lod);
    put(p + 68, b.max_lod);
    for (size_t i = 0; i < 4; ++i) put(p + 72 + 4 * i, b.border[i]);
    p[88] = b.srgb ? 1 : 0;
}

// Takes 176 bytes: the range and offset up to 32, eight attribute slots of 16 bytes up to 160,
// then count and stride. All eight slots are written whatever the count says, so a reader needs
// attribute_count to know which ones matter.
void encode_vertex_input(uint8_t* at, const Vertex_Input& v) {
    encode_range(at, v.buffer);
    put(at + 24, v.offset);
    for (size_t i = 0; i < v.attributes.size(); ++i) {
        // The format fills one byte of its slot and the offset starts 8 bytes in. The gap stays
        // zero from the push.
        at[32 + 16 * i] = v.attributes[i].format;
        put(at + 32 + 16 * i + 8, v.attributes[i].offset);
    }
    put(at + 160, v.attribute_count);
    put(at + 168, v.stride);
}

// Only triangle lists add to the triangle count, with leftover vertices dropped: 10 vertices count
// as 3 triangles. The instance count does not enter into any of the figures. The caller holds the
// record lock.
void count_draw(Statistics& s, const Draw& d) {
    s.draws.current += 1;
    s.vertices.current += d.count;
    if (d.primitive == Primitive::TRIANGLE_LIST) s.triangles.current += d.count / 3;
}

}  // namespace

// A kind outside the table yields an empty view, so a damaged or unknown kind byte can still be
// logged.
std::string_view command_kind_display_name(Command_Kind kind) {
    const auto i = static_cast<size_t>(kind);
    return i < std::size(DISPLAY_NAMES) ? DISPLAY_NAMES[i] : std::string_view{};
}

std::string_view command_kind_padded_name(Command_Kind kind) {
    const auto i = static_cast<size_t>(kind);
    return i < std::size(PADDED_NAMES) ? PADDED_NAMES[i] : std::string_view{};
}

// Returns 0 for a kind outside the table; a negative value becomes a huge index and ends up there
// too.
uint32_t value_kind_bits(Value_Kind kind) {
    const auto i = static_cast<size_t>(kind);
    return i < std::size(VALUE_BITS) ? VALUE_BITS[i] : 0;
}

bool command_buffer_init(Command_Buffer& buffer) {
    // aligned_alloc wants a size that is a multiple of the alignment, which 32 MiB is for 16.
    // Memory from it must go back through std::free, as command_buffer_fini does.
    auto* data = static_cast<uint8_t*>(std::aligned_alloc(16, static_cast<size_t>(COMMAND_BUFFER_CAPACITY)));
    if (!data) {
        buffer = {};
        return false;
    }
    std::memset(data, 0, static_cast<size_t>(COMMAND_BUFFER_CAPACITY));
    buffer = {data, COMMAND_BUFFER_CAPACITY, 0};
    return true;
}

void command_buffer_fini(Command_Buffer& buffer) {
    std::free(buffer.data);
    // Clearing the pointer and the lengths makes later pushes return null and makes a second fini
    // harmless, since free accepts null.
    buffer = {};
}

uint8_t* command_buffer_push(Context& ctx, Command_Kind kind, int64_t payload_size, const Location& location) {
    Command_Buffer& b = ctx.commands;
    const int64_t size = command_record_size(payload_size);
    // Comparing with the remaining room, rather than adding size to length, keeps the test free of
    // overflow. The size is already rounded: a payload of 1 byte needs 64 + 16 = 80.
    if (!b.data || size > b.capacity - b.length) return nullptr;
    uint8_t* record = b.data + b.length;
    std::memset(record, 0, COMMAND_HEADER_SIZE);
    record[0] = static_cast<uint8_t>(kind);
    put(record + 8, size);
    put_string(record + 16, location.file);
    put(record + 32, location.line);
    put(record + 36, location.column);
    put_string(record + 40, location.procedure);
    // Encoders leave out unused fields and padding and count on reading zero there, for example
    // the length of a non-string resource or the data flag of a blit. The rounding bytes at the
    // end are cleared as well.
    std::memset(record + COMMAND_HEADER_SIZE, 0, static_cast<size_t>(size - COMMAND_HEADER_SIZE));
    b.length += size;
    return record + COMMAND_HEADER_SIZE;
}

const uint8_t* command_buffer_next(const Command_Buffer& buffer, const uint8_t* record) {
    // Each step relies on the size stored in the header, which is at least 64, so the walk moves
    // forward until it reaches length.
    const uint8_t* next = record ? record + command_size(record) : buffer.data;
    return buffer.data && next < buffer.data + buffer.length ? next : nullptr;
}

Command_Kind command_kind(const uint8_t* record) { return static_cast<Command_Kind>(record[0]); }
int64_t command_size(const uint8_t* record) { return get<int64_t>(record + 8); }

// The returned views point at the original strings, not into the command buffer.
Location command_location(const uint8_t* record) {
    auto str = [](const uint8_t* at) {
        return std::string_view(reinterpret_cast<const char*>(get<uint64_t>(at)), static_cast<size_t>(get<int64_t>(at + 8)));
    };
    return {str(record + 16), get<int32_t>(record + 32), get<int32_t>(record + 36), str(record + 40)};
}

// Takes 24 bytes: handle, length, tag. The length is written only for strings, and decode_resource
// reads it back under the same condition.
void encode_resource(uint8_t* at, const Resource& r) {
    put_ptr(at, r.handle);
    if (r.tag == Resource_Tag::STRING) put(at + 8, r.length);
    put(at + 16, static_cast<uint64_t>(r.tag));
}

Resource decode_resource(const uint8_t* at) {
    Resource r;
    r.tag = static_cast<Resource_Tag>(get<uint64_t>(at + 16));
    r.handle = reinterpret_cast<void*>(get<uint64_t>(at));
    if (r.tag == Resource_Tag::STRING) r.length = get<uint64_t>(at + 8);
    return r;
}

// Takes 48 bytes: up to 40 bytes of fields, then the variant index at 40. Alternatives without a
// branch here write just the index. That index is what decode_region switches on, so reordering
// the alternatives of Resource_Region breaks the decoder.
void encode_region(uint8_t* at, const Resource_Region& region) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Texture_Region>) {
                put(at, v.level);
            } else if constexpr (std::is_same_v<T, Texture_Subregion>) {
                put(at, v.level);
                // Offsets fill 8..20 and sizes 20..32, three 4-byte values each, which leaves the
                // face at 32.
                for (int i = 0; i < 3; ++i) {
                    put(at + 8 + 4 * i, v.offset[static_cast<size_t>(i)]);
                    put(at + 20 + 4 * i, v.size[static_cast<size_t>(i)]);
                }
                put(at + 32, static_cast<int64_t>(v.face));
            } else if constexpr (std::is_same_v<T, Heap_Subregion>) {
                put(at, v.offset);
                put(at + 8, v.suboffset);
                put(at + 16, v.length);
            } else if constexpr (std::is_same_v<T, Target_Region>) {
                // All eight entries are stored, ending at 32 where the count begins, whatever the
                // count is.
                for (size_t i = 0; i < 8; ++i) put(at + 4 * i, v.buffers[i]);
                put(at + 32, v.count);
            }
        },
        region);
    put(at + 40, static_cast<uint64_t>(region.index()));
}

Resource_Region decode_region(const uint8_t* at) {
    switch (get<uint64_t>(at + 40)) {
        case 1: return Heap_Region{};
        case 2: return Texture_Region{get<uint64_t>(at)};
        case 3: {
            Texture_Subregion s;
            s.level = get<uint64_t>(at);
            for (size_t i = 0; i < 3; ++i) {
                s.offset[i] = get<uint32_t>(at + 8 + 4 * i);
                s.size[i] = get<uint32_t>(at + 20 + 4 * i);
            }
            s.face = static_cast<TextureCM_Face>(get<int64_t>(at + 32));
            return s;
        }
        case 4: return Heap_Subregion{get<uint64_t>(at), get<uint64_t>(at + 8), get<uint64_t>(at + 16)};
        case 5: {
            Target_Region t;
            for (size_t i = 0; i < 8; ++i) t.buffers[i] = get<uint32_t>(at + 4 * i);
            t.count = get<int64_t>(at + 32);
            return t;
        }
        // Covers index 0, the empty region, as well as any index the switch does not know.
        default: return std::monostate{};
    }
}

bool record_initialize_locked(Context& ctx, Resource resource, Promise* promise, const Location& location) {
    uint8_t* p = command_buffer_push(ctx, Command_Kind::INITIALIZE, PAYLOAD_INITIALIZE, location);
    if (!p) return false;
    encode_resource(p, resource);
    put_ptr(p + 24, promise);
    ctx.statistics.initializations.current += 1;
    return true;
}

bool record_initialize(Context& ctx, Resource resource, Promise* promise, const Location& location) {
    auto lock = qts::mutex_guard(ctx.record_lock);
    return record_initialize_locked(ctx, resource, promise, location);
}

bool record_destroy_locked(Context& ctx, Resource resource, const Location& location) {
    uint8_t* p = command_buffer_push(ctx, Command_Kind::DESTROY, PAYLOAD_DESTROY, location);
    if (!p) return false;
    encode_resource(p, resource);
    ctx.statistics.destructions.current += 1;
    // Every tag other than NONE and STRING must come with a handle that points at a Resource_Info,
    // because the flag is written through that cast. It is set only after the push succeeded, so a
    // destroy that did not fit leaves the resource unmarked.
    if (resource.tag != Resource_Tag::NONE && resource.tag != Resource_Tag::STRING && resource.handle)
        static_cast<Resource_Info*>(resource.handle)->destroyed = true;
    ctx.destroy_list.push_back(resource);
    return true;
}

bool record_destroy(Context& ctx, Resource resource, const Location& location) {
    auto lock = qts::mutex_guard(ctx.record_lock);
    return record_destroy_locked(ctx, resource, location);
}

namespace {

// Shared by uploads and downloads, which differ only in the record kind and the counters. The
// record holds the address of `transfer`, not a copy, so the object must stay in place until the
// backend has read the record.
Promise* record_transfer(Context& ctx, Command_Kind kind, Transfer& transfer, Resource resource,
                         const Resource_Region& region, const Location& location) {
    auto lock = qts::mutex_guard(ctx.record_lock);
    // Room is tested before a promise is taken, so a full buffer cannot strand one. The lock is
    // held throughout, so the push below finds the same room: 64 + 80 = 144 bytes.
    if (command_record_size(PAYLOAD_TRANSFER) > ctx.commands.capacity - ctx.commands.length) return nullptr;
    Promise* promise = pool_allocate<Promise>(ctx.pools[POOL_PROMISE]);
    if (!promise) return nullptr;
    // Marked pending before the transfer or the record can lead anyone to it.
    promise->state.store(Promise_State::PENDING, std::memory_order_release);
    uint8_t* p = command_buffer_push(ctx, kind, PAYLOAD_TRANSFER, location);
    transfer.promise = promise;
    put_ptr(p, &transfer);
    encode_resource(p + 8, resource);
    encode_region(p + 32, region);
    if (kind == Command_Kind::UPLOAD) {
        ctx.statistics.uploads.current += 1;
        ctx.statistics.upload_bytes.current += transfer.length;
    } else {
        ctx.statistics.downloads.current += 1;
        ctx.statistics.download_bytes.current += transfer.length;
    }
    return promise;
}

}  // namespace

Promise* record_upload(Context& ctx, Transfer& transfer, Resource destination, const Resource_Region& region,
                       const Location& location) {
    return record_transfer(ctx, Command_Kind::UPLOAD, transfer, destination, region, location);
}

Promise* record_download(Context& ctx, Transfer& transfer, Resource source, const Resource_Region& region,
                         const Location& location) {
    return record_transfer(ctx, Command_Kind::DOWNLOAD, transfer, source, region, location);
}

bool record_blit_locked(Context& ctx, Resource source, Resource destination, const Resource_Region& source_region,
                        const Resource_Region& destination_region, std::optional<Blit_Target_Data> data,
                        const Location& location) {
    uint8_t* p = command_buffer_push(ctx, Command_Kind::BLIT, PAYLOAD_BLIT, location);
    if (!p) return false;
    // Two resources of 24 bytes and two regions of 48 put the optional data at 144.
    encode_resource(p, source);
    encode_resource(p + 24, destination);
    encode_region(p + 48, source_region);
    encode_region(p + 96, destination_region);
    if (data) {
        put(p + 144, data->attachments);
        // Tells a reader that attachments were given. Without data both words stay zero, so an
        // empty attachment set remains distinct from none at all.
        put(p + 148, uint32_t{1});
    }
    ctx.statistics.blits.current += 1;
    return true;
}

bool record_blit(Context& ctx, Resource source, Resource destination, const Resource_Region& source_region,
                 const Resource_Region& destination_region, std::optional<Blit_Target_Data> data,
                 const Location& location) {
    auto lock = qts::mutex_guard(ctx.record_lock);
    return record_blit_locked(ctx, source, destination, source_region, destination_region, data, location);
}

bool record_clear_locked(Context& ctx, Resource resource, const Resource_Region& region, const Clear_Value& value,
                         const Location& location) {
    uint8_t* p = command_buffer_push(ctx, Command_Kind::CLEAR, PAYLOAD_CLEAR, location);
    if (!p) return false;
    encode_resource(p, resource);
    encode_region(p + 24, region);
    std::memcpy(p + 72, value.bytes.data(), value.bytes.size());
    put(p + 88, value.tag);
    // Selects how the bytes from 72 on are read: 1 for a single value with its tag, 2 for the
    // target data written by the other overload.
    put(p + 212, uint32_t{1});
    ctx.statistics.clears.current += 1;
    return true;
}

bool record_clear(Context& ctx, Resource resource, const Resource_Region& region, const Clear_Value& value,
                  const Location& location) {
    auto lock = qts::mutex_guard(ctx.record_lock);
    return record_clear_locked(ctx, resource, region, value, location);
}

bool record_clear(Context& ctx, Resource resource, const Resource_Region& region, const Clear_Target_Data& data,
                  const Location& location) {
    auto lock = qts::mutex_guard(ctx.record_lock);
    uint8_t* p = command_buffer_push(ctx, Command_Kind::CLEAR, PAYLOAD_CLEAR, location);
    if (!p) return false;
    encode_resource(p, resource);
    encode_region(p + 24, region);
    // Eight colours of 16 bytes fill 72..200, so depth follows at 200.
    for (size_t c = 0; c < 8; ++c)
        for (size_t i = 0; i < 4; ++i) put(p + 72 + 16 * c + 4 * i, data.colors[c][i]);
    put(p + 200, data.depth);
    put(p + 204, data.stencil);
    put(p + 208, data.clears);
    put(p + 212, uint32_t{2});
    ctx.statistics.clears.current += 1;
    return true;
}

namespace {

// The byte length of ascending, unrepeated uniform values; nothing when they
// are not.
std::optional<uint64_t> uniform_bytes(std::span<const Uniform_Value> uniforms) {
    uint64_t bytes = 0;
    for (size_t i = 0; i < uniforms.size(); ++i) {
        const Uniform_Value& u = uniforms[i];
        // Strictly rising indices exclude duplicates, which would set one mask bit but store two
        // values. The size check guarantees that put_uniforms can copy the full length from each
        // span.
        if (u.index >= 128 || (i > 0 && u.index <= uniforms[i - 1].index) ||
            u.bytes.size() < uniform_value_bytes(u.kind))
            return std::nullopt;
        // A FLOAT takes (32 + 31) / 8 = 7 bytes and a VEC4 (128 + 31) / 8 = 19, so the two
        // together add 26.
        bytes += uniform_value_bytes(u.kind);
    }
    return bytes;
}

// Writes the values at `values` and the 128-bit mask at `mask_at`.
void put_uniforms(uint8_t* mask_at, uint8_t* values, std::span<const Uniform_Value> uniforms) {
    // Bit n of the mask says that uniform n is present: index 70 sets bit 6 of the second word.
    // The values follow in the same ascending order, packed without padding. The record stores
    // neither kinds nor offsets, so a reader must know each kind to find the next value.
    uint64_t mask[2] = {0, 0};
    for (const Uniform_Value& u : uniforms) {
        mask[u.index / 64] |= uint64_t{1} << (u.index % 64);
        const uint64_t n = uniform_value_bytes(u.kind);
        std::memcpy(values, u.bytes.data(), n);
        values += n;
    }
    put(mask_at, mask[0]);
    put(mask_at + 8, mask[1]);
}

}  // namespace

bool record_draw(Context& ctx, const Draw& draw, std::span<const Uniform_Value> uniforms, const Location& location) {
    // The limits match the fixed slots in the payload: 16 storage bindings of 48 bytes, for
    // instance, run from 728 to exactly 1496, where their count sits. Checking before the push
    // means a rejected draw leaves no record behind.
    if (draw.draw_buffers.size() > 8 || draw.storage.size() > 16 || draw.images.size() > 16 ||
        draw.textures.size() > 16)
        return false;
    // Measured before the push because the total is part of the record size.
    const auto value_bytes = uniform_bytes(uniforms);
    if (!value_bytes) return false;
    auto lock = qts::mutex_guard(ctx.record_lock);
    uint8_t* p =
        command_buffer_push(ctx, Command_Kind::DRAW, PAYLOAD_DRAW + static_cast<int64_t>(*value_bytes), location);
    if (!p) return false;
    // Copied as raw bytes, so a backend reads it with the same struct layout. It has to end by
    // 264, where the program pointer starts.
    std::memcpy(p, &draw.pipeline, sizeof draw.pipeline);
    put_ptr(p + 264, draw.program);
    put_ptr(p + 288, draw.target);
    // Two vertex inputs of 176 bytes: 296 + 176 = 472, and 472 + 176 = 648, where the element
    // range begins.
    encode_vertex_input(p + 296, draw.vertex_inputs[0]);
    encode_vertex_input(p + 472, draw.vertex_inputs[1]);
    encode_range(p + 648, draw.elements.buffer);
    p[648 + 24] = draw.elements.type;
    p[680] = static_cast<uint8_t>(draw.primitive);
    for (size_t i = 0; i < draw.draw_buffers.size(); ++i) put(p + 688 + 4 * i, draw.draw_buffers[i]);
    put(p + 720, static_cast<int64_t>(draw.draw_buffers.size()));
    encode_list(p + 728, 48, draw.storage, p + 1496, encode_storage);
    encode_list(p + 1504, 24, draw.images, p + 1888, encode_image);
    encode_list(p + 1896, 96, draw.textures, p + 3432, encode_texture);
    put(p + 3440, draw.count);
    put(p + 3444, draw.first);
    put(p + 3448, draw.instance_count);
    put(p + 3452, draw.base_vertex);
    put(p + 3456, draw.base_instance);
    // The mask sits inside the fixed part at 272, while the values start right behind it at
    // PAYLOAD_DRAW.
    put_uniforms(p + 272, p + PAYLOAD_DRAW, uniforms);
    count_draw(ctx.statistics, draw);
    return true;
}

bool record_dispatch(Context& ctx, const Dispatch& dispatch, std::span<const Uniform_Value> uniforms,
                     const Location& location) {
    // The same slot limits as in record_draw, but the bindings start at 24 here, so the offsets of
    // the two payloads are not interchangeable.
    if (dispatch.storage.size() > 16 || dispatch.images.size() > 16 || dispatch.textures.size() > 16) return false;
    const auto value_bytes = uniform_bytes(uniforms);
    if (!value_bytes) return false;
    auto lock = qts::mutex_guard(ctx.record_lock);
    uint8_t* p = command_buffer_push(ctx, Command_Kind::DISPATCH, PAYLOAD_DISPATCH + static_cast<int64_t>(*value_bytes),
                                     location);
    if (!p) return false;
    put_ptr(p, dispatch.program);
    encode_list(p + 24, 48, dispatch.storage, p + 792, encode_storage);
    encode_list(p + 800, 24, dispatch.images, p + 1184, encode_image);
    encode_list(p + 1192, 96, dispatch.textures, p + 2728, encode_texture);
    for (size_t i = 0; i < 3; ++i) put(p + 2736 + 4 * i, dispatch.groups[i]);
    // The mask takes 8..24, between the program pointer and the first storage slot.
    put_uniforms(p + 8, p + PAYLOAD_DISPATCH, uniforms);
    ctx.statistics.dispatches.current += 1;
    return true;
}

bool record_capture(Context& ctx, bool start, const Location& location) {
    auto lock = qts::mutex_guard(ctx.record_lock);
    uint8_t* p = command_buffer_push(ctx, Command_Kind::CAPTURE, PAYLOAD_CAPTURE, location);
    if (!p) return false;
    p[0] = start ? 1 : 0;
    return true;
}

// Transfer records lead to their promise through the Transfer they point at, so that object must
// still exist. INITIALIZE records hold the promise directly at 24, and it may be null when nobody
// waits. Other kinds are passed over. The records themselves are not changed, so the buffer can be
// walked again afterwards, as debug_submit does.
void complete_promises_without_gpu(const Command_Buffer& buffer) {
    for (const uint8_t* r = command_buffer_next(buffer, nullptr); r; r = command_buffer_next(buffer, r)) {
        const Command_Kind kind = command_kind(r);
        const uint8_t* p = command_payload(r);
        Promise* promise = nullptr;
        if (kind == Command_Kind::UPLOAD || kind == Command_Kind::DOWNLOAD) {
            if (auto* t = reinterpret_cast<Transfer*>(get<uint64_t>(p))) promise = t->promise;
        } else if (kind == Command_Kind::INITIALIZE) {
            promise = reinterpret_cast<Promise*>(get<uint64_t>(p + 24));
        }
        if (promise) promise_complete(*promise, Promise_State::RESOLVED);
    }
}

}  // namespace qri
