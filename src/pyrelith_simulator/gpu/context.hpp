#pragma once
// The simulator's one GPU context: texture chains, storage buffers, samplers,
// framebuffers, the GPU programs and the bind caches. `init_context` fills it
// once at start-up on the thread that owns the OpenGL context.

#include "pyrelith_simulator/gpu/framebuffer.hpp"
#include "pyrelith_simulator/gpu/pass_reuse.hpp"
#include "pyrelith_simulator/gpu/shader.hpp"
#include "pyrelith_simulator/gpu/shader_programs.hpp"
#include "pyrelith_simulator/gpu/texture.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qio { struct Context; }
namespace qam { struct Context; }

namespace pyrelith_simulator {

// What the simulator writes to the splash screen while it compiles: progress
// from 0 to 1 and a flag that asks the splash thread to draw again.
struct Splash_Context {
    std::atomic<double> progress{0.0};
    std::atomic<bool> present{false};
};

// The GPU particle pool's bookkeeping and buffers, as far as the context
// creates them.
struct GPU_Particles_Context {
    int64_t pool_size = 0;
    int64_t sort_slices = 0;
    int64_t spawn_pool_size = 0;
    int64_t spawn_pool_count = 0;
    int64_t emitter_cnt = 0;
    int64_t soit_cooldown = 0;
    std::vector<bool> burst_status;
    // Particles each emitter record could not place because the pool was at
    // its largest, since the set-up last collected them (index as the records).
    std::vector<int64_t> dropped_particles;
    int64_t compact_blocks_cnt = 0;
    int64_t compact_blocks_current = 0;
    int64_t compact_new_particles = 0;
    int64_t compact_infinite_new_particle_counter = 0;
    int64_t compact_actual_block_size = 0;
    bool compact_resize_happened = false;
    void* compact_counter_fence = nullptr;  // GLsync after the last compaction, waited on before reading the counters

    uint32_t ssbo = 0;
    // Each slot's particle id (two words, low first), one slot per record of
    // `ssbo`: given at spawn from `compact_infinite_new_particle_counter`, so
    // never repeated within a simulation, and moved with its record.
    uint32_t ssbo_ids = 0;
    uint32_t ssbo_tmp = 0;
    uint32_t ssbo_limited = 0;
    uint32_t ssbo_display = 0;
    uint32_t ssbo_indices = 0;
    uint32_t ssbo_indices2 = 0;
    uint32_t ssbo_indirect = 0;
    uint32_t ssbo_emission_pool = 0;
    uint32_t ssbo_accumulation = 0;
    uint32_t ssbo_emitter = 0;
    uint32_t ssbo_counters_emission = 0;
    uint32_t ssbo_compact = 0;
    uint32_t ssbo_counter = 0;
    uint32_t* ssbo_counter_ptr = nullptr;  // persistent coherent mapping of the three counters
    uint32_t atomic_counter_compact = 0;

    int64_t compact_particle_count = 0;
    int64_t compact_group_size = 0;
    int64_t first_free_particle = 0;
    bool force_do_physics = false;
    bool inject = false;
    std::array<float, 16> prev_pvm_mat{};  // the previous frame's projection-view-model matrix
    double prev_simulation_time = 0;
    std::array<int32_t, 3> ssbo_accumulation_size{};  // grid the accumulation buffer was made for
    // The last grid refused for the accumulation buffer (larger than one
    // storage block may be), so the refusal is reported once per grid.
    std::optional<std::array<int32_t, 3>> ssbo_accumulation_refused;
};

// Choices of the caller that do not change what the context is, only how
// much of it exists at once. Defaults are those of the application.
struct Context_Options {
    // A program is built the first time a pass uses it, so start-up costs
    // only what the project needs (a fresh machine compiles a few dozen
    // programs, not the whole table). When true, init_context compiles and
    // links every program (the runs that check the whole table).
    bool compile_all_programs = false;
    // Storage buffers larger than this are created at this size (0: no cap).
    // Tests use it to stay clear of the half gigabyte the full sizes take.
    int64_t max_buffer_bytes = 0;
    // A shader file under the working directory replaces the embedded one
    // (developer option; logged when it takes effect).
    bool shader_files_from_working_directory = false;
    // Passes that can build a program for the switches they draw with (the
    // volume ray-march) use those builds; tests turn it off to compare them
    // with the program that reads every switch from its uniforms.
    bool specialised_programs = true;
    // How the volume ray-march takes its occlusion: by cost (the per-frame
    // occlusion volume when the march would take more taps than the volume,
    // else twelve taps per sample), or one form always (tests compare the
    // two). The taps per sample need specialised_programs.
    enum class Occlusion_Form : uint8_t { By_Cost, Taps_Per_Sample, Volume };
    Occlusion_Form occlusion_form = Occlusion_Form::By_Cost;
    // The shader directory; tests may hand a table of their own.
    std::span<const Shader_Source_File> sources = shader_sources;
    // Pumps window-system events during long start-up work (none by default).
    void (*pump_events)() = nullptr;
};

// The device limits every dispatch is measured against.
struct Device_Limits {
    std::array<uint32_t, 3> max_work_group_count{65535, 65535, 65535};
    int64_t max_shared_memory_bytes = 32768;
    int64_t max_storage_block_bytes = 0;
    bool parallel_shader_compile = false;
    // Lanes per subgroup of compute programs and whether they offer
    // subgroup arithmetic (0 and false without the extension).
    int64_t subgroup_size = 0;
    bool subgroup_arithmetic = false;
    // The largest 2-D and 3-D texture side the driver takes.
    int64_t max_texture_size = 16384;
    int64_t max_3d_texture_size = 2048;
};

struct Context {
    std::array<Texture_Swap_Chain, texture_name_count> textures{};
    // The host's turn between the long passes of a step (`yield_to_host`),
    // where it may run frames of its own. False asks the step to stop: the
    // run is ending, and what the step has left undone stays so.
    bool (*yield)() = nullptr;
    // The host asked the step under way to stop; cleared by the host when it
    // begins a frame's step.
    bool stopping = false;
    // The program (a Program_Type) the driver may be building now, -1 for
    // none: set at its first use, where the driver compiles and links it
    // and, on a software rasteriser, builds its machine code at the first
    // dispatch or draw (a minute for a large one on a loaded machine, with
    // no frame drawn meanwhile); cleared when another program is used, at
    // a yield and at the frame's end. Read by other threads (the host says
    // why its window is frozen).
    std::atomic<int32_t> preparing_program{-1};
    uint32_t vao = 0;
    Handle current_bound_program = 0;
    std::array<Program, program_type_count> programs{};
    // Builds of programs with other constants than their slot's now holds
    // (select_program_consts).
    std::vector<std::pair<Program_Type, Program>> program_builds_aside;
    // The density (the first channel of the voxel field) alone, for the
    // volume ray-march's occlusion taps; made at the field's size when first
    // needed.
    Texture_Swap_Chain raymarch_occlusion_density{};
    // The march's occlusion sum per texel (R32F, the density's size plus a
    // margin), made from raymarch_occlusion_density before each march that
    // reads it.
    Texture_Swap_Chain raymarch_occlusion_volume{};
    // The coarse density (the first channel of Mip1) alone, for the ground's
    // shadow marches; made at Mip1's size when first needed.
    Texture_Swap_Chain ground_shadow_density{};
    // The density and shape shadow (the first two channels) of Mip0 .. Mip3
    // alone, for the light march's taps, then Mip1's w alone, for the light
    // passes' neighbourhood test; made at the mips' sizes when first needed.
    std::array<Texture_Swap_Chain, 5> light_march_mips{};
    std::array<Handle, 32> current_texture_unit_handle{};
    std::array<Handle, 32> current_image_unit_handle{};
    std::array<Sampler_Mode, 32> current_texture_unit_sampler_mode{};
    std::array<Handle, sampler_mode_count> sampler_handles{};
    Shading_Context shading_ctx{};
    Simulation_Context sim_ctx{};
    GPU_Particles_Context gpu_particles_ctx;
    uint32_t framebuffer = 0;
    uint32_t framebuffer5 = 0;
    uint32_t depthbuffer = 0;
    // Read framebuffer of the preview's copy into Render_Final; made on first use.
    uint32_t preview_copy_framebuffer = 0;
    std::unique_ptr<Framebuffer> voxelization_multiview_framebuffer;
    std::array<uint64_t, 2> hashes{};
    qio::Context* qio_ctx = nullptr;
    qam::Context* qam_ctx = nullptr;
    Splash_Context* splash_ctx = nullptr;

    // The anisotropic Kuwahara sector table: built once per context, its
    // blurred copies rebuilt whenever the sharpness changes.
    bool k0_texture_loaded = false;
    float last_k0_sharpness = -1.0f;

    // Set by the collision preparation: no collider and no blocked side, so
    // every voxel of every level is open and the pressure solver may take its
    // collider-free programs. False until a preparation says otherwise.
    bool every_voxel_open = false;

    // The even planes of the open grid's over-relaxed corner sweep at full
    // precision, between its two dispatches: an R32F volume holding plane z
    // at z / 2, made on first use and grown to the largest level swept.
    uint32_t sor_even_planes = 0;
    std::array<int32_t, 3> sor_even_planes_size{};

    // The light passes' occupancy lattice (RGBA32F, lighting.cpp), made on
    // first use and remade when the lit volume's size changes.
    uint32_t occupancy_lattice = 0;
    std::array<int32_t, 3> occupancy_lattice_size{};
    // The empty-space mask's filtered taps, one per block corner (R32F, one
    // more than Mip0 per axis), for the occlusion Mip0 that fills the mask.
    uint32_t accelerator_corners = 0;
    std::array<int32_t, 3> accelerator_corners_size{};

    // A texture chain the driver could not hold (out of memory): the
    // simulation's error, shown among the set-up's errors. While it stands the
    // frame driver neither simulates nor renders; a change of the grid clears
    // it and tries again.
    std::string allocation_error;
    std::array<int64_t, 3> allocation_failed_grid{};
    int64_t allocation_failed_upscaling = 0;

    // The lighting volume and scattering mips of the last real lighting run,
    // kept while their inputs stay the same (lighting.cpp).
    Pass_Reuse lighting_reuse;
    // The viewport's sky and ground, kept in Render_Background while what
    // they read stays the same (viewport_background.cpp).
    Pass_Reuse sky_reuse, ground_reuse;

    // The sequences whose hooks the uniform, binding and dispatch calls feed.
    std::array<Pass_Reuse*, 3> reuses() { return {&lighting_reuse, &sky_reuse, &ground_reuse}; }
    // The one recording a dry run, if any.
    Pass_Reuse* recording_reuse() {
        for (Pass_Reuse* r : reuses())
            if (r->recording) return r;
        return nullptr;
    }
    // A write outside the sequences: each drops its key if `h` is an output.
    void written_outside(Handle h) {
        for (Pass_Reuse* r : reuses()) r->written_outside(h);
    }

    // Chosen by the caller of init_context and measured by it.
    Context_Options options;
    Device_Limits limits;
};

// Fills the caller's fresh context: buffers, programs, samplers, texture
// chains, framebuffers. Needs the OpenGL context current. Stops the process
// when a program does not build or the driver refuses an object.
void init_context(Context& ctx, Splash_Context* splash, const Context_Options& options = {},
                  qio::Context* qio_ctx = nullptr, qam::Context* qam_ctx = nullptr);

// What the driver offers of the few things the simulator cannot run
// without; every other feature past OpenGL 4.5 it uses where offered and
// does without elsewhere.
struct Driver_Capabilities {
    int64_t gl_version = 0;    // major * 10 + minor: 45 for OpenGL 4.5
    int64_t glsl_version = 0;  // 450 for GLSL 4.50
    std::vector<std::string> extensions;
};

// Reads them from the current OpenGL context, of any version.
Driver_Capabilities query_driver_capabilities();

// The requirements the driver falls short of, each named as the driver
// documents it ("OpenGL 4.5", "GLSL 4.50", an extension's name); empty when
// the simulator can run.
std::vector<std::string> missing_driver_capabilities(const Driver_Capabilities& caps);

// The message that tells the user which of them the driver lacks, naming the
// driver by its renderer and the versions it `offered`.
std::string missing_driver_capabilities_message(std::span<const std::string> missing, std::string_view renderer,
                                                const Driver_Capabilities& offered);
// The message for a driver that made no OpenGL context at all, with the
// window system's `reason`.
std::string no_gl_context_message(std::string_view reason);

// The chains of names 1 to 89 that were never created; printed to standard
// output (not fatal) by init_context. Returns the names found.
std::vector<Texture_Name> check_and_fix_textures(const Context& ctx);

// The message check_and_fix_textures prints for a list of names; empty for none.
std::string uninitialized_textures_message(std::span<const Texture_Name> names);

// Resets the vorticle pool: dispatches Vorticles_Init over the pool with
// ssbo_vorticles bound as storage buffer 0.
void init_vorticles(Context& ctx);

// Empties the particle pool at its current size: the compaction counters,
// carried emission fractions and dropped-particle counts to zero, every slot
// free. The particle stage's pool reset also shrinks a grown pool first.
void clear_particle_pool(Context& ctx);

// Entries of the particle emission pool (16 bytes each): as many as the
// device's storage-block limit allows, at most 20,971,520.
int64_t gpu_particles_emission_pool_entries(int64_t max_storage_block_bytes);

// Clears the program and bind caches; the frame driver calls it once per frame.
void reset_bind_caches(Context& ctx);

// The host's turn (`Context::yield`) between whole passes, each of which
// binds what it uses. False once the host asked the step to stop: the
// caller returns at once, and every later turn of the step is false without
// asking again (`Context::stopping`).
bool yield_to_host(Context& ctx);

// `Context::preparing_program`, for another thread: the program's name,
// empty when none is being prepared.
std::string_view program_being_prepared(const Context& ctx);

// A storage buffer of `bytes` (capped by the context's max_buffer_bytes),
// zero-filled, usage GL_STATIC_DRAW. Stops the process when the driver
// cannot allocate it. `what` names it in the report.
uint32_t make_storage_buffer(const Context& ctx, int64_t bytes, const char* what);

// Re-specifies an existing storage buffer in place at `bytes` (capped the
// same way), zero-filled: the handle, and every binding of it held
// elsewhere, stay valid.
void respecify_storage_buffer(const Context& ctx, uint32_t buffer, int64_t bytes, const char* what);

// Binds `buffer` to storage binding `binding` and writes as many of the
// records at its start as it has room for (a list too long for the buffer
// is cut short rather than dropped whole or written past its end). An empty
// list writes nothing. Returns the records written.
int64_t upload_storage_records(uint32_t binding, uint32_t buffer, const void* records, size_t count,
                               size_t record_bytes);

// The shape lists the shape-testing programs read, refilled from the
// simulation context: emitter shapes at storage binding 0, collider shapes
// at 1 and shape particles at 2.
void upload_shape_records(const Simulation_Context& sim);

// Stops the process with a report naming `what` when the driver has flagged
// an out-of-memory error since the last check; other errors are logged.
void check_gl_allocation(const char* what);

// Bytes textures may take now: the device's free memory when the driver
// tells it, else the memory the system has available (software renderers and
// shared memory), plus what the context's volume chains hold (a resize gives
// it back), bounded by the process's address-space and data limits.
int64_t texture_memory_budget(const Context& ctx);

}  // namespace pyrelith_simulator
