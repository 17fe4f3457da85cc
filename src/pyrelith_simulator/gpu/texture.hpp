#pragma once
// Texture chains: every GPU texture of the simulator is one of 1 to 7
// textures of identical shape used in rotation under one `Texture_Name`. A
// pass names a texture by chain and offset: the texture at
// (current_index + offset) mod length. Also the binding of chains to texture
// and image units.

#include "pyrelith_simulator/gpu/shader_programs.hpp"

#include <array>
#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>
#include <variant>

namespace pyrelith_simulator {

struct Context;
struct Pass_Reuse;
struct Simulation_Context;

enum class Texture_Name : uint16_t {
#define X(name) name,
#include "pyrelith_simulator/gpu/texture_name.inc"
#undef X
};
inline constexpr std::size_t texture_name_count = 91;
static_assert(static_cast<std::size_t>(Texture_Name::External) + 1 == texture_name_count);

// The enumerator's name ("Velocity"); "" outside the enumeration.
std::string_view texture_name_text(Texture_Name name);

inline constexpr std::array<Texture_Name, 4> animation_sdf_velocity_textures{
    Texture_Name::Animation_SDF_Velocity0, Texture_Name::Animation_SDF_Velocity1,
    Texture_Name::Animation_SDF_Velocity2, Texture_Name::Animation_SDF_Velocity3};
inline constexpr std::array<Texture_Name, 4> animation_mask_textures{
    Texture_Name::Animation_Mask0, Texture_Name::Animation_Mask1, Texture_Name::Animation_Mask2,
    Texture_Name::Animation_Mask3};

enum class Swap_Chain_Size : uint8_t {
    None = 0, Single = 1, Double = 2, Triple = 3, Quadruple = 4, Quintuple = 5, Sextuple = 6, Septuple = 7
};

enum class Texture_Target : uint32_t {
    Texture_1D = 0, Texture_1D_Array = 1, Texture_2D = 2, Texture_2D_Array = 3, Texture_3D = 4
};

enum class Texture_Format : int32_t { Invalid = 0, RI = 1, R = 2, RG = 3, RGB = 4, RGBA = 5 };

enum class Texture_Type : int32_t {
    Unsigned_Byte = 0, Byte = 1, Unsigned_Short = 2, Unsigned_Int = 3, Int = 4, Short = 5, Half_Float = 6, Float = 7
};

enum class Internal_Texture_Format : int32_t {
    Invalid = 0,
    R8, RG8, RGB8, RGBA8,
    R8_SNORM, RG8_SNORM, RGB8_SNORM, RGBA8_SNORM,
    R16F, RG16F, RGB16F, RGBA16F,
    R16_SNORM, RG16_SNORM, RGB16_SNORM, RGBA16_SNORM,
    R32F, RG32F, RGB32F, RGBA32F,
    R8UI, R32UI,
};

enum class Texture_Addressing_Mode : uint32_t { Wrap = 0, Mirrored = 1, Clamp = 2, Border = 3 };

enum class Sampler_Mode : int32_t {
    None = 0, Wrap_Nearest, Wrap_Linear, Mirrored_Nearest, Mirrored_Linear,
    Clamp_Nearest, Clamp_Linear, Border_Nearest, Border_Linear,
};
inline constexpr std::size_t sampler_mode_count = 9;

// The OpenGL values of the enumerations, indexed by enumerator.
inline constexpr std::array<uint32_t, 5> texture_target_table{0x0DE0, 0x8C18, 0x0DE1, 0x8C1A, 0x806F};
inline constexpr std::array<uint32_t, 6> texture_format_table{0, 0x8D94, 0x1903, 0x8227, 0x1907, 0x1908};
inline constexpr std::array<int32_t, 6> texture_format_components{0, 1, 1, 2, 3, 4};
inline constexpr std::array<uint32_t, 8> texture_type_table{0x1401, 0x1400, 0x1403, 0x1405, 0x1404, 0x1402, 0x140B, 0x1406};
inline constexpr std::array<int32_t, 8> texture_type_bytes{1, 1, 2, 4, 4, 2, 2, 4};
inline constexpr std::array<uint32_t, 4> texture_addressing_table{0x2901, 0x8370, 0x812F, 0x812D};

struct Internal_Format_Info {
    uint32_t gl = 0;
    Texture_Format format = Texture_Format::Invalid;
    Texture_Type type = Texture_Type::Unsigned_Byte;
};
inline constexpr std::array<Internal_Format_Info, 23> internal_texture_format_table{{
    {0, Texture_Format::Invalid, Texture_Type::Unsigned_Byte},
    {0x8229, Texture_Format::R, Texture_Type::Unsigned_Byte},
    {0x822B, Texture_Format::RG, Texture_Type::Unsigned_Byte},
    {0x8051, Texture_Format::RGB, Texture_Type::Unsigned_Byte},
    {0x8058, Texture_Format::RGBA, Texture_Type::Unsigned_Byte},
    {0x8F94, Texture_Format::R, Texture_Type::Byte},
    {0x8F95, Texture_Format::RG, Texture_Type::Byte},
    {0x8F96, Texture_Format::RGB, Texture_Type::Byte},
    {0x8F97, Texture_Format::RGBA, Texture_Type::Byte},
    {0x822D, Texture_Format::R, Texture_Type::Half_Float},
    {0x822F, Texture_Format::RG, Texture_Type::Half_Float},
    {0x881B, Texture_Format::RGB, Texture_Type::Half_Float},
    {0x881A, Texture_Format::RGBA, Texture_Type::Half_Float},
    {0x8F98, Texture_Format::R, Texture_Type::Short},
    {0x8F99, Texture_Format::RG, Texture_Type::Short},
    {0x8F9A, Texture_Format::RGB, Texture_Type::Short},
    {0x8F9B, Texture_Format::RGBA, Texture_Type::Short},
    {0x822E, Texture_Format::R, Texture_Type::Float},
    {0x8230, Texture_Format::RG, Texture_Type::Float},
    {0x8815, Texture_Format::RGB, Texture_Type::Float},
    {0x8814, Texture_Format::RGBA, Texture_Type::Float},
    {0x8232, Texture_Format::RI, Texture_Type::Unsigned_Byte},
    {0x8236, Texture_Format::RI, Texture_Type::Unsigned_Int},
}};

// The chain's textures: a fixed array of 1 to 7 handles (what
// make_texture_chain makes), or a list assembled by other code.
using Texture_Handle_Storage =
    std::variant<std::monostate, std::array<Handle, 1>, std::array<Handle, 2>, std::array<Handle, 3>,
                 std::array<Handle, 4>, std::array<Handle, 5>, std::array<Handle, 6>, std::array<Handle, 7>,
                 std::span<Handle>>;

struct Texture_Swap_Chain {
    Texture_Name name = Texture_Name::Invalid;
    Texture_Target target = Texture_Target::Texture_1D;
    Internal_Texture_Format internal = Internal_Texture_Format::Invalid;
    Texture_Format format = Texture_Format::Invalid;
    Texture_Type type = Texture_Type::Unsigned_Byte;
    std::array<int32_t, 3> size{};  // width, height, depth; 0 where the target has no such dimension
    int64_t data_size = 0;          // bytes of all textures of the chain
    Handle current_handle = 0;      // 0: the chain has no textures
    int64_t current_index = 0;
    Texture_Handle_Storage handle_storage_variant;
};

// The chain's handles; stops the process when the chain has no storage.
std::span<const Handle> chain_handles(const Texture_Swap_Chain& chain,
                                      const std::source_location& where = std::source_location::current());
// The handle at (current_index + offset) mod length.
Handle chain_handle_at(const Texture_Swap_Chain& chain, int64_t offset,
                       const std::source_location& where = std::source_location::current());

// Bytes of one texel of the chain's transfer format and type.
int64_t texel_bytes(Texture_Format format, Texture_Type type, const std::source_location& where = std::source_location::current());

Texture_Swap_Chain make_texture_chain(Texture_Name name, Internal_Texture_Format internal, int32_t width,
                                      int32_t height, int32_t depth, bool linear, Texture_Addressing_Mode addressing,
                                      bool array, Swap_Chain_Size count);
void delete_texture_chain(Texture_Swap_Chain* chain);
// Re-specifies every texture of the chain at the new size; false when the
// size is unchanged. A size the driver refuses (out of memory) sets
// `Context::allocation_error` and leaves the chain at 1 texel per side.
bool texture_change_size(Context& ctx, Texture_Name name, int32_t width, int32_t height, int32_t depth,
                         const std::source_location& where = std::source_location::current());
void texture_chain_clear(Texture_Swap_Chain* chain, int64_t offset);
// Adds the contents of the textures a dry run sampled and never wrote (the
// voxel field, the sky palette, the gradients) to its fingerprint.
void add_input_contents(Pass_Reuse& r);

void texture_copy3D(Context& ctx, Texture_Name source, int64_t source_offset, Texture_Name target,
                    int64_t target_offset);
void texture_chain_update_data(Context& ctx, Texture_Swap_Chain* chain, int64_t offset, int32_t width,
                               int32_t height, int32_t depth, const void* data);
void rotate_texture_chain(Context& ctx, Texture_Name name);
void swap_texture_chain_handles(Texture_Swap_Chain* a, Texture_Swap_Chain* b, int64_t index);

// The force-vector grid buffer holds two 16-byte entries per grid vector;
// reallocated (zero-filled) only when the entry count changes.
void resize_force_vector_ssbo(Simulation_Context* sim_ctx, int64_t count);

// Binding. Textures are bound for sampling on texture units, images write-only
// on image units; both by chain and offset.
struct Texture_Binding {
    Texture_Name name = Texture_Name::Invalid;
    int64_t offset = 0;
};

void texture_bind_texture(Context& ctx, Texture_Name name, uint32_t unit, int64_t offset);
void texture_chain_bind_texture(Context& ctx, const Texture_Swap_Chain* chain, uint32_t unit, int64_t offset);
void texture_bind_image(Context& ctx, Texture_Name name, uint32_t unit, int64_t offset);
void texture_chain_bind_image(Context& ctx, const Texture_Swap_Chain* chain, uint32_t unit, int64_t offset);
// Binds a chain's texture read-only on an image unit, for passes that read
// single texels with imageLoad: llvmpipe inlines an image load, while a
// texelFetch from a sampler goes through a function that looks the mip level
// up lane by lane (several times the cost per tap).
void texture_bind_image_read_only(Context& ctx, Texture_Name name, uint32_t unit, int64_t offset);
// For a program that reads what it wrote earlier in the same dispatch.
void texture_bind_image_read_write(Context& ctx, Texture_Name name, uint32_t unit, int64_t offset);
void bind_textures(Context& ctx, std::span<const Texture_Binding> textures, std::span<const Texture_Binding> images);

// Copies the first channel of `source` (its texture at `offset`) into `copy`,
// a one-channel R16F texture of the same size with border addressing, made
// (named `name`) or remade when the size changes; with `format` RG16F the
// first two channels. Passes whose filtered taps use only those channels read
// the copy: the software rasteriser filters every channel of a tap, so one or
// two channels instead of four make the taps much cheaper, with the same
// values and filter.
void copy_first_channel(Context& ctx, const Texture_Swap_Chain& source, int64_t offset, Texture_Name name,
                        Texture_Swap_Chain& copy, Internal_Texture_Format format = Internal_Texture_Format::R16F);

}  // namespace pyrelith_simulator
