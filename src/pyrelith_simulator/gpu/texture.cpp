/*
 * Creates, resizes, copies, rotates and binds textures held in chains, where the textures of one
 * chain share a size and a format. Callers pick a texture by its offset from the chain's
 * current_index, and chain_handle_at wraps that offset into a GL name, so rotating a chain moves
 * only the index and no texels. A chain must have its handles before it is used, because
 * chain_handles stops the process on empty storage. While the context records a Pass_Reuse, the
 * bind and copy functions also note which handles are read and written; add_input_contents then
 * reads back the textures that were read but not written.
 */
#include "pyrelith_simulator/gpu/texture.hpp"

#include "pyrelith_simulator/gpu/context.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "qse/fatal.hpp"
#include "qts/log.hpp"

#include <epoxy/gl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace pyrelith_simulator {

namespace {

constexpr std::string_view texture_names[] = {
#define X(name) #name,
#include "pyrelith_simulator/gpu/texture_name.inc"
#undef X
};
static_assert(std::size(texture_names) == texture_name_count);

GLenum gl_target(Texture_Target t) { return texture_target_table[static_cast<size_t>(t)]; }

// Allocates level 0 of the texture bound to the chain's target, with no data.
void allocate_level0(const Texture_Swap_Chain& c) {
    // The chain's own fields supply every argument, so target, size, internal, format and type
    // must be set before the call. The null data pointer leaves the texels undefined until
    // something writes them.
    const auto& info = internal_texture_format_table[static_cast<size_t>(c.internal)];
    GLenum format = texture_format_table[static_cast<size_t>(c.format)];
    GLenum type = texture_type_table[static_cast<size_t>(c.type)];
    GLenum target = gl_target(c.target);
    auto internal = static_cast<GLint>(info.gl);
    switch (c.target) {
        case Texture_Target::Texture_1D:
            glTexImage1D(target, 0, internal, c.size[0], 0, format, type, nullptr);
            break;
        // An array's layer count takes the next size slot: size[1] holds the layers of a 1D array
        // and size[2] those of a 2D array.
        case Texture_Target::Texture_1D_Array:
        case Texture_Target::Texture_2D:
            glTexImage2D(target, 0, internal, c.size[0], c.size[1], 0, format, type, nullptr);
            break;
        case Texture_Target::Texture_2D_Array:
        case Texture_Target::Texture_3D:
            glTexImage3D(target, 0, internal, c.size[0], c.size[1], c.size[2], 0, format, type, nullptr);
            break;
    }
}

// Axes a texture does not have are stored as 0 and count as 1 here. Two textures of 64 x 32 x 0
// with 4-byte texels give 4 * 2 * 64 * 32 * 1 = 16,384 bytes. The product starts from a 64-bit
// value, so large volumes do not overflow 32 bits.
int64_t chain_bytes(const Texture_Swap_Chain& c, int64_t count, const std::source_location& where) {
    return texel_bytes(c.format, c.type, where) * count * std::max(c.size[0], 1) * std::max(c.size[1], 1) *
           std::max(c.size[2], 1);
}

// Indexes by the variant's active alternative, so the names must stay in the order of the
// variant's types.
std::string_view storage_variant_name(const Texture_Handle_Storage& s) {
    constexpr std::string_view names[] = {"nil",       "Single",   "Double",    "Triple",   "Quadruple",
                                          "Quintuple", "Sextuple", "Septuple", "slice"};
    return names[s.index()];
}

}  // namespace

std::string_view texture_name_text(Texture_Name name) {
    auto i = static_cast<size_t>(name);
    return i < texture_name_count ? texture_names[i] : std::string_view{};
}

// The span views the handles inside the chain and is no copy: it must not outlive the chain or a
// change of its storage variant. An empty variant is fatal, and the message gives the caller's
// function and line.
std::span<const Handle> chain_handles(const Texture_Swap_Chain& chain, const std::source_location& where) {
    if (std::holds_alternative<std::monostate>(chain.handle_storage_variant))
        qse::fatal("Incorrect type! Texture_Swap_Chain.handle_storage_variant must be a .Single, .Double, .Triple, "
                   ".Quadruple, .Quintuple, .Sextuple or .Septuple array, or a slice. Got {} {} {}:{}",
                   storage_variant_name(chain.handle_storage_variant), static_cast<const void*>(&chain),
                   where.function_name(), where.line());
    return std::visit(
        [](const auto& v) -> std::span<const Handle> {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::monostate>)
                return {};
            else
                return std::span<const Handle>(v.data(), v.size());
        },
        chain.handle_storage_variant);
}

Handle chain_handle_at(const Texture_Swap_Chain& chain, int64_t offset, const std::source_location& where) {
    std::span<const Handle> h = chain_handles(chain, where);
    if (h.empty()) return 0;
    auto n = static_cast<int64_t>(h.size());
    // The remainder of a negative number is negative in C++, so n is added before the second
    // remainder. With n = 3, current_index 0 and offset -1: -1 % 3 = -1, then -1 + 3 = 2, so the
    // last texture is taken.
    return h[static_cast<size_t>(((chain.current_index + offset) % n + n) % n)];
}

// Components per texel times bytes per component: four components of 4 bytes make 16. Both enum
// values are range checked first because they index the tables directly.
int64_t texel_bytes(Texture_Format format, Texture_Type type, const std::source_location& where) {
    auto f = static_cast<int32_t>(format);
    auto t = static_cast<int32_t>(type);
    if (f < static_cast<int32_t>(Texture_Format::RI) || f > static_cast<int32_t>(Texture_Format::RGBA))
        qse::fatal_message("Unknown texture format.", where);
    if (t < 0 || t > static_cast<int32_t>(Texture_Type::Float)) qse::fatal_message("Unknown texture type.", where);
    return int64_t{texture_format_components[static_cast<size_t>(f)]} * texture_type_bytes[static_cast<size_t>(t)];
}

namespace {

template <size_t N>
Texture_Handle_Storage fixed_storage(const GLuint* names) {
    std::array<Handle, N> a{};
    for (size_t i = 0; i < N; ++i) a[i] = names[i];
    return a;
}

// The array type chosen here fixes the chain's length, which chain_handle_at and
// rotate_texture_chain use as their wrap-around modulus.
Texture_Handle_Storage storage_of(Swap_Chain_Size count, const GLuint* names) {
    switch (count) {
        case Swap_Chain_Size::Single: return fixed_storage<1>(names);
        case Swap_Chain_Size::Double: return fixed_storage<2>(names);
        case Swap_Chain_Size::Triple: return fixed_storage<3>(names);
        case Swap_Chain_Size::Quadruple: return fixed_storage<4>(names);
        case Swap_Chain_Size::Quintuple: return fixed_storage<5>(names);
        case Swap_Chain_Size::Sextuple: return fixed_storage<6>(names);
        case Swap_Chain_Size::Septuple: return fixed_storage<7>(names);
        case Swap_Chain_Size::None: break;
    }
    return std::monostate{};
}

}  // namespace

// Makes the GL textures of one chain, all with the same shape and sampling settings, and records
// their names. A height or depth of 0 means that axis does not exist. The caller owns the textures
// and releases them with delete_texture_chain.
Texture_Swap_Chain make_texture_chain(Texture_Name name, Internal_Texture_Format internal, int32_t width,
                                      int32_t height, int32_t depth, bool linear, Texture_Addressing_Mode addressing,
                                      bool array, Swap_Chain_Size count) {
    Texture_Swap_Chain c;
    c.name = name;
    // The first positive size from the back decides the shape: 128 x 64 x 0 becomes a 2D texture,
    // or with `array` a 1D array of 64 layers. With both height and depth 0, `array` has no
    // effect.
    c.target = depth > 0    ? (array ? Texture_Target::Texture_2D_Array : Texture_Target::Texture_3D)
               : height > 0 ? (array ? Texture_Target::Texture_1D_Array : Texture_Target::Texture_2D)
                            : Texture_Target::Texture_1D;
    // Rows of uploaded data are taken as tightly packed. Under GL's default alignment of 4, a row
    // of five one-byte texels would be read as 8 bytes instead of 5.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    auto fi = static_cast<int32_t>(internal);
    // Value 0 is refused as well as anything past R32UI, before the number is used as a table
    // index.
    if (fi < 1 || fi > static_cast<int32_t>(Internal_Texture_Format::R32UI)) qse::fatal("Unknown texture format.");
    const auto& info = internal_texture_format_table[static_cast<size_t>(fi)];
    c.internal = internal;
    c.format = info.format;
    c.type = info.type;
    c.size = {width, height, depth};
    const auto n = static_cast<size_t>(count);
    // The enumerator's value is the number of textures; the upper bound is also the length of the
    // `names` array below.
    if (n < 1 || n > 7) qse::fatal("A texture chain holds 1 to 7 textures, not {}", n);

    GLuint names[7] = {};
    glGenTextures(static_cast<GLsizei>(n), names);
    GLenum target = gl_target(c.target);
    GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    auto wrap = static_cast<GLint>(texture_addressing_table[static_cast<size_t>(addressing)]);
    for (size_t i = 0; i < n; ++i) {
        if (names[i] == 0) qse::fatal("The driver gave no texture name for chain {}", texture_name_text(name));
        glBindTexture(target, names[i]);
        std::string label = fmt::format("PYS Texture: \"{}\" {}", texture_name_text(name), i);
        glObjectLabel(GL_TEXTURE, names[i], static_cast<GLsizei>(label.size()), label.data());
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
        // Needed for more than looks: GL's default minifying filter expects mipmaps, and with only
        // level 0 allocated the texture would be incomplete.
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
        // Wrapping is set only on axes with coordinates to wrap. The layer index of an array is
        // not one of them, so a 2D array gets no R mode and a 1D array no T mode.
        if (c.target == Texture_Target::Texture_3D) glTexParameteri(target, GL_TEXTURE_WRAP_R, wrap);
        if (c.target != Texture_Target::Texture_1D && c.target != Texture_Target::Texture_1D_Array)
            glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
        allocate_level0(c);
        glBindTexture(target, 0);
    }
    // data() can serve as a C string because each name in the table is a string literal and so
    // ends in a zero byte.
    check_gl_allocation(texture_name_text(name).data());
    c.data_size = chain_bytes(c, static_cast<int64_t>(n), std::source_location::current());
    c.current_handle = names[0];
    c.current_index = 0;
    c.handle_storage_variant = storage_of(count, names);
    qts::log_debug("{} {} {} {} {} {} {} {} {} {}", texture_name_text(name), width, height, depth, n, fi, linear,
                   static_cast<uint32_t>(addressing), array, std::span<const GLuint>(names, n));
    return c;
}

// A current_handle of 0 marks a chain as deleted or never made, so a second call does nothing. The
// old names stay in the storage variant; current_handle is what tells that they are gone.
void delete_texture_chain(Texture_Swap_Chain* chain) {
    if (chain->current_handle == 0) return;
    std::span<const Handle> h = chain_handles(*chain);
    GLuint names[16] = {};
    size_t n = std::min<size_t>(h.size(), 16);
    for (size_t i = 0; i < n; ++i) names[i] = static_cast<GLuint>(h[i]);
    glDeleteTextures(static_cast<GLsizei>(n), names);
    chain->size = {0, 0, 0};
    chain->current_handle = 0;
}

// Gives every texture of the chain new storage under its existing GL name, so handles held
// elsewhere stay valid while the contents are lost. Returns false only if the size already
// matches; true also covers a refused size that fell back to the smallest one.
bool texture_change_size(Context& ctx, Texture_Name name, int32_t width, int32_t height, int32_t depth,
                         const std::source_location& where) {
    Texture_Swap_Chain& c = ctx.textures[static_cast<size_t>(name)];
    // After a refused resize c.size holds the fallback size, so asking for the refused size again
    // does not stop here but tries the allocation once more.
    if (c.size == std::array<int32_t, 3>{width, height, depth}) return false;
    // New storage: nothing computed into the old one stands.
    for (Pass_Reuse* r : ctx.reuses()) r->valid = false;
    std::span<const Handle> h = chain_handles(c, where);
    qts::log_debug("Changing {} from {} {} {} to {} {} {} from {} line {} {}", texture_name_text(name), c.size[0],
                   c.size[1], c.size[2], width, height, depth, where.function_name(), where.line(), h);
    c.size = {width, height, depth};
    // A size the driver cannot hold is the simulation's error, not the
    // process's end: the debug callback (which stops on any error) stays out
    // of these calls, and the error is read back here.
    const bool debug_output = glIsEnabled(GL_DEBUG_OUTPUT);
    if (debug_output) glDisable(GL_DEBUG_OUTPUT);
    const auto allocate = [&] {
        // Offsets count from current_index, yet 0 to n - 1 still reach each texture once: with
        // three textures and current_index 2 they pick 2, 0 and 1.
        for (size_t i = 0; i < h.size(); ++i) {
            texture_bind_texture(ctx, name, 0, static_cast<int64_t>(i));
            allocate_level0(c);
        }
        GLenum first = GL_NO_ERROR;
        // GL can hold several error flags, so they are drained until none is left; the first one
        // returned is reported.
        for (GLenum e; (e = glGetError()) != GL_NO_ERROR;)
            if (first == GL_NO_ERROR) first = e;
        return first;
    };
    if (const GLenum error = allocate(); error != GL_NO_ERROR) {
        ctx.allocation_error = fmt::format(
            "The GPU cannot hold the texture {} at {} x {} x {} ({}): the simulation stops until its size changes",
            texture_name_text(name), width, height, depth,
            error == GL_OUT_OF_MEMORY ? std::string("out of memory") : fmt::format("OpenGL error 0x{:04x}", error));
        qts::log_error("{}", ctx.allocation_error);
        // The chain keeps storage every pass can bind: the smallest of its shape.
        c.size = {1, height > 0 ? 1 : 0, depth > 0 ? 1 : 0};
        // The axes that were 0 stay 0, so the storage still fits the chain's target: a refused 2D
        // size becomes 1 x 1 x 0.
        allocate();
    }
    if (debug_output) glEnable(GL_DEBUG_OUTPUT);
    // Computed from c.size after a possible fallback, so it describes the storage asked for last
    // and not the refused size.
    c.data_size = chain_bytes(c, static_cast<int64_t>(h.size()), where);
    return true;
}

// Clears level 0 of the one texture at `offset`, not the whole chain. GL reads a single texel from
// `zero` and repeats it, so the buffer only has to be as large as one texel.
void texture_chain_clear(Texture_Swap_Chain* chain, int64_t offset) {
    static constexpr unsigned char zero[128] = {};
    Handle h = chain_handle_at(*chain, offset);
    glClearTexImage(static_cast<GLuint>(h), 0, texture_format_table[static_cast<size_t>(chain->format)],
                    texture_type_table[static_cast<size_t>(chain->type)], zero);
}

void texture_copy3D(Context& ctx, Texture_Name source, int64_t source_offset, Texture_Name target,
                    int64_t target_offset) {
    const Texture_Swap_Chain& s = ctx.textures[static_cast<size_t>(source)];
    const Texture_Swap_Chain& d = ctx.textures[static_cast<size_t>(target)];
    // Only textures with a third axis are copied; a chain with depth 0 is left alone without a
    // message.
    if (s.size[2] <= 0) return;
    // While recording, the copy is only noted, with its source as a read and its target as a
    // write. No GL copy is issued.
    if (Pass_Reuse* reuse = ctx.recording_reuse()) {
        const std::array<Handle, 2> copy{chain_handle_at(s, source_offset), chain_handle_at(d, target_offset)};
        reuse->add_value(copy);
        reuse->note_read(copy[0]);
        reuse->note_write(copy[1]);
        return;
    }
    ctx.written_outside(chain_handle_at(d, target_offset));
    // The extent comes from the source, so the target must be at least as large on each axis and
    // have a format GL accepts as copy compatible.
    glCopyImageSubData(static_cast<GLuint>(chain_handle_at(s, source_offset)), gl_target(s.target), 0, 0, 0, 0,
                       static_cast<GLuint>(chain_handle_at(d, target_offset)), gl_target(d.target), 0, 0, 0, 0,
                       s.size[0], s.size[1], s.size[2]);
}

// Writes into the chain's current texture. Here `offset` is no chain position: it is the first row
// of a 2D upload or the first layer of a 3D one, so offset 10 with depth 1 replaces layer 10 of a
// volume.
void texture_chain_update_data(Context& ctx, Texture_Swap_Chain* chain, int64_t offset, int32_t width,
                               int32_t height, int32_t depth, const void* data) {
    texture_chain_bind_texture(ctx, chain, 0, 0);
    // With a buffer bound to this target GL would take `data` as an offset into that buffer
    // instead of a pointer to memory.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    GLenum target = gl_target(chain->target);
    GLenum format = texture_format_table[static_cast<size_t>(chain->format)];
    GLenum type = texture_type_table[static_cast<size_t>(chain->type)];
    auto o = static_cast<GLint>(offset);
    switch (chain->target) {
        case Texture_Target::Texture_1D:
            glTexSubImage1D(target, 0, 0, width, format, type, data);
            break;
        case Texture_Target::Texture_1D_Array:
        case Texture_Target::Texture_2D:
            glTexSubImage2D(target, 0, 0, o, width, height, format, type, data);
            break;
        case Texture_Target::Texture_2D_Array:
        case Texture_Target::Texture_3D:
            glTexSubImage3D(target, 0, 0, 0, o, width, height, depth, format, type, data);
            break;
    }
}

// Moves the current position one texture on and leaves the handles where they are. What was at
// offset 1 is now at offset 0, and the former current texture is at offset -1; in a chain of
// three, index 2 goes on to 0.
void rotate_texture_chain(Context& ctx, Texture_Name name) {
    Texture_Swap_Chain& c = ctx.textures[static_cast<size_t>(name)];
    std::span<const Handle> h = chain_handles(c);
    if (h.empty()) return;
    auto n = static_cast<int64_t>(h.size());
    c.current_index = ((c.current_index + 1) % n + n) % n;
    c.current_handle = h[static_cast<size_t>(c.current_index)];
}

namespace {
std::span<Handle> mutable_handles(Texture_Swap_Chain& c) {
    std::span<const Handle> h = chain_handles(c);
    // chain_handles only adds the const to its view; the chain itself is passed in as non-const,
    // so its handles may be written.
    return {const_cast<Handle*>(h.data()), h.size()};
}
}  // namespace

// Exchanges the first stored texture of `a` with slot `index` of `b`, moving contents between
// chains without copying texels. `index` is a storage slot and ignores current_index. Size and
// format stay with each chain, so both must describe textures of the same shape.
void swap_texture_chain_handles(Texture_Swap_Chain* a, Texture_Swap_Chain* b, int64_t index) {
    std::span<Handle> ha = mutable_handles(*a);
    std::span<Handle> hb = mutable_handles(*b);
    if (index < 0 || static_cast<size_t>(index) >= hb.size() || ha.empty())
        qse::fatal("swap_texture_chain_handles: index {} outside a chain of {}", index, hb.size());
    std::swap(ha[0], hb[static_cast<size_t>(index)]);
    // The exchanged slot may be the current one of either chain, so both cached current handles
    // are looked up again.
    a->current_handle = chain_handle_at(*a, 0);
    b->current_handle = chain_handle_at(*b, 0);
}

// Sizes the buffer for two 16-byte entries per `count` and fills it with zeros: a count of 1,000
// gives 2,000 entries in 32,000 bytes. A negative count or an unchanged size leaves the buffer as
// it is.
void resize_force_vector_ssbo(Simulation_Context* sim_ctx, int64_t count) {
    int64_t entries = 2 * count;
    if (sim_ctx->ssbo_vector_grid_size == entries || count < 0) return;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, sim_ctx->ssbo_vector_grid);
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(32 * count), nullptr, GL_STATIC_DRAW);
    const uint32_t zero = 0;
    glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    // Starts at -1, which no requested size can equal, so a query that writes nothing is not
    // mistaken for success.
    GLint64 size = -1;
    glGetBufferParameteri64v(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    check_gl_allocation("ssbo_vector_grid");
    // The size is recorded only for storage that was really made, so a
    // refused resize is tried again instead of being taken for done.
    if (size == static_cast<GLint64>(32 * count)) sim_ctx->ssbo_vector_grid_size = entries;
}

void texture_chain_bind_texture(Context& ctx, const Texture_Swap_Chain* chain, uint32_t unit, int64_t offset) {
    Handle h = chain_handle_at(*chain, offset);
    // Unit and handle both go into the record, so the same texture on another unit counts as a
    // different binding. Unlike a copy, the binding itself still goes ahead while recording.
    if (Pass_Reuse* reuse = ctx.recording_reuse()) {
        const std::array<Handle, 2> binding{unit, h};
        reuse->add_value(binding);
        reuse->note_read(h);
    }
    if (h == ctx.current_texture_unit_handle[unit]) return;
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(gl_target(chain->target), static_cast<GLuint>(h));
}

void texture_bind_texture(Context& ctx, Texture_Name name, uint32_t unit, int64_t offset) {
    // Lets a list of bindings leave a gap: the unit keeps whatever it had.
    if (name == Texture_Name::Invalid) return;
    texture_chain_bind_texture(ctx, &ctx.textures[static_cast<size_t>(name)], unit, offset);
}

void texture_chain_bind_image(Context& ctx, const Texture_Swap_Chain* chain, uint32_t unit, int64_t offset) {
    Handle h = chain_handle_at(*chain, offset);
    if (Pass_Reuse* reuse = ctx.recording_reuse()) {
        // The third value tells the kinds of access apart: 1 is write only here, while
        // bind_image_for_reading records 2 for read only and 3 for read and write.
        const std::array<Handle, 3> binding{unit, h, 1};
        reuse->add_value(binding);
        reuse->note_write(h);
    }
    // Comes before the early return below, because a dispatch writes the texture even when the
    // image unit already holds it and no GL call is needed.
    ctx.written_outside(h);
    if (h == ctx.current_image_unit_handle[unit]) return;
    // GL_TRUE binds all layers of a volume or array, so one image unit reaches the whole texture.
    glBindImageTexture(unit, static_cast<GLuint>(h), 0, GL_TRUE, 0, GL_WRITE_ONLY,
                       internal_texture_format_table[static_cast<size_t>(chain->internal)].gl);
}

void texture_bind_image(Context& ctx, Texture_Name name, uint32_t unit, int64_t offset) {
    texture_chain_bind_image(ctx, &ctx.textures[static_cast<size_t>(name)], unit, offset);
}

namespace {

// An image binding that the program reads, and with `write` also writes,
// outside the chains' write bookkeeping of texture_chain_bind_image.
void bind_image_for_reading(Context& ctx, Texture_Name name, uint32_t unit, int64_t offset, bool write) {
    const Texture_Swap_Chain& chain = ctx.textures[static_cast<size_t>(name)];
    const Handle h = chain_handle_at(chain, offset);
    if (Pass_Reuse* reuse = ctx.recording_reuse()) {
        const std::array<Handle, 3> binding{unit, h, write ? Handle{3} : Handle{2}};
        reuse->add_value(binding);
        reuse->note_read(h);
        if (write) reuse->note_write(h);
    }
    if (write) ctx.written_outside(h);
    // Zeroed because texture_chain_bind_image skips a handle that matches this record. Without it,
    // a later write-only binding of the same texture would be skipped and the unit would keep the
    // access mode set here.
    ctx.current_image_unit_handle[unit] = 0;
    glBindImageTexture(unit, static_cast<GLuint>(h), 0, GL_TRUE, 0, write ? GL_READ_WRITE : GL_READ_ONLY,
                       internal_texture_format_table[static_cast<size_t>(chain.internal)].gl);
}

}  // namespace

void texture_bind_image_read_only(Context& ctx, Texture_Name name, uint32_t unit, int64_t offset) {
    bind_image_for_reading(ctx, name, unit, offset, false);
}

void texture_bind_image_read_write(Context& ctx, Texture_Name name, uint32_t unit, int64_t offset) {
    bind_image_for_reading(ctx, name, unit, offset, true);
}

// The position in each list is the unit number, counted separately for textures and images, so the
// order must match the units the program's shader reads and writes.
void bind_textures(Context& ctx, std::span<const Texture_Binding> textures, std::span<const Texture_Binding> images) {
    for (size_t i = 0; i < textures.size(); ++i)
        texture_bind_texture(ctx, textures[i].name, static_cast<uint32_t>(i), textures[i].offset);
    for (size_t i = 0; i < images.size(); ++i)
        texture_bind_image(ctx, images[i].name, static_cast<uint32_t>(i), images[i].offset);
}

// The contents of the dry run's inputs (textures it sampled and never wrote)
// are read back in slabs of at most `readback_bytes` (on a
// software rasteriser a copy from memory: a 64³ voxel field reads in about
// a millisecond), so the space they need does not grow with the grid.
static constexpr size_t readback_bytes = size_t{4} << 20;

// Feeds the shape and texels of each input into the record. The barrier comes first so that image
// writes from earlier shaders are visible to the readback.
void add_input_contents(Pass_Reuse& r) {
    glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);
    if (r.readback.size() < readback_bytes) r.readback.resize(readback_bytes);
    for (const Handle h : r.reads) {
        // A texture the pass also writes is one of its results, so its contents are not taken as
        // input.
        if (std::find(r.writes.begin(), r.writes.end(), h) != r.writes.end()) continue;
        const auto name = static_cast<GLuint>(h);
        GLint w = 0, ht = 0, d = 0, internal = 0;
        glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_WIDTH, &w);
        glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_HEIGHT, &ht);
        glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_DEPTH, &d);
        glGetTextureLevelParameteriv(name, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
        // Added before the clamping below, so a change of size or internal format shows in the
        // record even where the bytes happen to agree.
        const std::array<int64_t, 4> shape{w, ht, d, internal};
        r.add_value(shape);
        w = std::max(w, 0);
        ht = std::max(ht, 1);
        d = std::max(d, 1);
        const bool integer = internal == GL_R8UI || internal == GL_R32UI || internal == GL_RG32UI ||
                             internal == GL_RGBA32UI || internal == GL_R16UI || internal == GL_RGBA8UI;
        // GL refuses to read integer texels through a non-integer format, hence the two cases.
        // Either way a texel arrives as four 32-bit values, which gives the 16 bytes per texel
        // used for `row`; such rows also need no padding.
        const GLenum format = integer ? GL_RGBA_INTEGER : GL_RGBA, type = integer ? GL_UNSIGNED_INT : GL_FLOAT;
        // Whole layers (of a volume or an array) or whole rows per slab.
        const size_t row = static_cast<size_t>(w) * 16;
        const bool layered = d > 1;
        const size_t unit = layered ? row * static_cast<size_t>(ht) : row;
        const GLint count = layered ? d : ht;
        // At least one layer or row per slab. A 256³ volume has layers of 256 * 256 * 16 bytes = 1
        // MiB, so 4 go into a slab and 64 slabs cover it; a 64³ volume fits in one.
        const GLint per_slab = static_cast<GLint>(std::max<size_t>(1, readback_bytes / std::max<size_t>(unit, 1)));
        // A single layer can exceed the slab size: 1024 x 1024 texels take 16 MiB. The buffer then
        // grows to hold that one layer.
        if (unit > r.readback.size()) r.readback.resize(unit);
        for (GLint first = 0; first < count; first += per_slab) {
            const GLint n = std::min(per_slab, count - first);
            const size_t bytes = unit * static_cast<size_t>(n);
            // `first` counts layers along z in a volume or array, and rows along y otherwise.
            if (layered)
                glGetTextureSubImage(name, 0, 0, 0, first, w, ht, n, format, type, static_cast<GLsizei>(bytes),
                                     r.readback.data());
            else
                glGetTextureSubImage(name, 0, 0, first, 0, w, n, 1, format, type, static_cast<GLsizei>(bytes),
                                     r.readback.data());
            r.add(r.readback.data(), bytes);
        }
    }
}

// Runs the Copy program from `source` into `copy`, a single texture kept by the caller and reused
// between calls. It is made again only if it has no texture yet or its size or internal format
// differs from what is wanted.
void copy_first_channel(Context& ctx, const Texture_Swap_Chain& source, int64_t offset, Texture_Name name,
                        Texture_Swap_Chain& copy, Internal_Texture_Format format) {
    if (copy.current_handle == 0 || copy.size != source.size || copy.internal != format) {
        // The old texture is released first, since assigning the new chain would lose its name.
        if (copy.current_handle) delete_texture_chain(&copy);
        copy = make_texture_chain(name, format, source.size[0], source.size[1], source.size[2], true,
                                  Texture_Addressing_Mode::Border, false, Swap_Chain_Size::Single);
    }
    texture_chain_bind_texture(ctx, &source, 0, offset);
    texture_chain_bind_image(ctx, &copy, 0, 0);
    execute_compute(ctx, Program_Type::Copy, static_cast<uint32_t>(source.size[0]), static_cast<uint32_t>(source.size[1]),
                    static_cast<uint32_t>(source.size[2]), false);
    // The dispatch was asked for no barrier of its own; this one covers just sampling `copy` as a
    // texture, so other kinds of access need their own.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

}  // namespace pyrelith_simulator
