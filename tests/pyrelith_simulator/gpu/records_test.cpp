#include "pyrelith_simulator/gpu/settings_hash.hpp"
#include "pyrelith_simulator/gpu/types_structs.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

namespace pyrelith_simulator {
namespace {
namespace records_test {

// Every record with a field list except Uniforms_Advect, whose embedded
// emitter list lies before `sim` in memory (checked on its own below).
using Records =
    std::tuple<Uniforms_Advect_Simulation, Uniforms_Advect_Emitter, Uniforms_Advect_Limited, Uniforms_Advect_Collider,
               Uniforms_Colliders, Uniforms_Gradients, Uniforms_Masking, Uniforms_Postprocess_Secondary,
               Uniforms_Postprocess, Uniforms_Raymarch, Directional_Light_Data, Point_Light_Data, Ambient_Light_Data,
               Spot_Light_Data, Skybox_Data, Ground_Data, Shading_Context, Color_Gradient_Data,
               Particles_Emitter_Data, Force, Distance_Op, Particle_GPU, GPU_Particle_Emitter, Multigrid_Node,
               Arena_Region, Arena, Particles_Data, Capture_Data, Debug_Data, Scene_Data, Backplate,
               Vector_Field_Data, Diffusion_State, Simulation_Context>;

template <class F>
void for_each_record(F&& f) {
    std::apply([&](auto... tag) { (f(tag), ...); }, Records{});
}

template <class R>
uint64_t hash_of(const R& r) {
    uint64_t h = fnv1_offset_basis;
    fold_settings(h, r);
    return h;
}

// A field list that misses a field, repeats one or leaves declaration order
// would silently leave settings out of the change hash: walk the listed
// fields through memory and allow between them only the padding their
// alignment explains.
TEST(SettingsRecords, FieldListsCoverEveryFieldInDeclarationOrder) {
    for_each_record([](auto tag) {
        using R = decltype(tag);
        SCOPED_TRACE(typeid(R).name());
        auto r = std::make_unique<R>();
        const auto* base = reinterpret_cast<const char*>(r.get());
        size_t end = 0;
        int count = 0;
        for_each_field(*r, [&](std::string_view name, const auto& field, bool) {
            using F = std::remove_cvref_t<decltype(field)>;
            const size_t offset = static_cast<size_t>(reinterpret_cast<const char*>(&field) - base);
            const size_t expected = (end + alignof(F) - 1) / alignof(F) * alignof(F);
            EXPECT_EQ(offset, expected) << name;
            end = offset + sizeof(F);
            ++count;
        });
        EXPECT_GT(count, 0);
        EXPECT_EQ((end + alignof(R) - 1) / alignof(R) * alignof(R), sizeof(R));
    });

    std::vector<std::string_view> names;
    Uniforms_Advect advect{};
    for_each_field(advect, [&](std::string_view name, const auto&, bool) { names.push_back(name); });
    EXPECT_EQ(names, (std::vector<std::string_view>{"sim", "emitter", "emitterCount"}));
    static_assert(sizeof(Uniforms_Advect) == sizeof(Uniforms_Advect_Limited) + sizeof(Uniforms_Advect_Simulation));
}

// Changes one value inside a field (the first element or sub-field of an
// aggregate, one more element of a list).
template <class T>
void perturb(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
        v = !v;
    } else if constexpr (std::is_arithmetic_v<T>) {
        v = static_cast<T>(v + 1);
    } else if constexpr (std::is_enum_v<T>) {
        v = static_cast<T>(static_cast<std::underlying_type_t<T>>(v) + 1);
    } else if constexpr (std::is_same_v<T, std::string>) {
        v += "x";
    } else if constexpr (std::is_pointer_v<T>) {
        static int somewhere;
        v = reinterpret_cast<T>(&somewhere);
    } else if constexpr (detail::Is_Std_Array<T>::value) {
        perturb(v[0]);
    } else if constexpr (detail::Is_Vector<T>::value) {
        v.emplace_back();
    } else {
        bool done = false;
        for_each_field(v, [&](std::string_view, auto& field, bool) {
            if (!done) perturb(field);
            done = true;
        });
    }
}

// The change hash sees a change of every field except the no_hash ones,
// field by field, through every record.
TEST(SettingsRecords, EveryHashedFieldChangesTheHashAndNoHashFieldsDoNot) {
    std::set<std::string> no_hash;
    for_each_record([&](auto tag) {
        using R = decltype(tag);
        const auto pristine = std::make_unique<R>();
        const uint64_t before = hash_of(*pristine);
        int count = 0;
        for_each_field(*pristine, [&](std::string_view, const auto&, bool) { ++count; });
        for (int k = 0; k < count; ++k) {
            auto changed = std::make_unique<R>();
            std::string name;
            bool hashed = false;
            int i = 0;
            for_each_field(*changed, [&](std::string_view n, auto& field, bool h) {
                if (i++ != k) return;
                perturb(field);
                name = n;
                hashed = h;
            });
            SCOPED_TRACE(std::string(typeid(R).name()) + "." + name);
            if (hashed) {
                EXPECT_NE(hash_of(*changed), before);
            } else {
                EXPECT_EQ(hash_of(*changed), before);
                no_hash.insert(name);
            }
        }
    });
    EXPECT_EQ(no_hash, (std::set<std::string>{"qam_ctx", "projection_recipe", "assets", "ssbo_advect_group_bounds",
                                              "ssbo_advect_group_bounds_size", "ssbo_extrapolation_blocks",
                                              "ssbo_extrapolation_blocks_size"}));
}

TEST(SettingsRecords, FrameAlternationAloneNeverCountsAsAChange) {
    auto sim = std::make_unique<Simulation_Context>();
    sim->uniforms_raymarch.smoke_density_scale = 0.5f;
    uint64_t even = fnv1_offset_basis;
    fold_simulation_settings(even, *sim);

    sim->frame_oddness = 1;
    sim->uniforms_raymarch.frame_oddness = 1;
    sim->uniforms_postprocess.frame_oddness = 1;
    uint64_t odd = fnv1_offset_basis;
    fold_simulation_settings(odd, *sim);
    EXPECT_EQ(odd, even);
    // Restored for the passes of the frame.
    EXPECT_EQ(sim->frame_oddness, 1);
    EXPECT_EQ(sim->uniforms_raymarch.frame_oddness, 1);
    EXPECT_EQ(sim->uniforms_postprocess.frame_oddness, 1);

    sim->uniforms_raymarch.smoke_density_scale = 0.25f;
    uint64_t changed = fnv1_offset_basis;
    fold_simulation_settings(changed, *sim);
    EXPECT_NE(changed, even);
}

TEST(SettingsRecords, FrameOddnessAlternatesInAllThreePlaces) {
    auto sim = std::make_unique<Simulation_Context>();
    std::vector<int32_t> uploaded;
    for (int frame = 0; frame < 4; ++frame) {
        advance_frame_oddness(*sim);
        EXPECT_EQ(sim->uniforms_postprocess.frame_oddness, sim->frame_oddness);
        uploaded.push_back(sim->uniforms_raymarch.frame_oddness);
    }
    EXPECT_EQ(uploaded, (std::vector<int32_t>{1, 0, 1, 0}));
}

TEST(SettingsRecords, HashFoldsValuesNotLayoutOrListLengths) {
    // FNV-1 itself: the empty input is the offset basis, "a" a known value.
    uint64_t h = fnv1_offset_basis;
    fnv1_fold_bytes(h, "a", 1);
    EXPECT_EQ(h, 0xaf63bd4c8601b7beull);

    // A string folds its text only: "ab" + "" equals "a" + "b".
    Backplate one{}, two{};
    one.filename = "ab";
    two.filename = "a";
    two.last_filepath = "b";
    EXPECT_EQ(hash_of(one), hash_of(two));

    // A light folds the active alternative's value; the alternatives differ
    // in content, so a point light and a directional light never collide
    // when both are zero.
    Shading_Context point{}, directional{};
    point.lights_data.push_back(Point_Light_Data{});
    directional.lights_data.push_back(Directional_Light_Data{});
    EXPECT_NE(hash_of(point), hash_of(directional));
    point.lights_data.clear();
    EXPECT_EQ(hash_of(point), hash_of(Shading_Context{}));
}

TEST(SettingsRecords, ShapeStackTiers) {
    const std::pair<int64_t, int> cases[] = {{0, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}, {9, 16}, {21, 16}, {22, 0}, {1000, 0}};
    for (auto [depth, tier] : cases) EXPECT_EQ(shape_stack_tier(depth), tier) << depth;
}

TEST(SettingsRecords, WeightingWordsHoldTwoHalfFloatsLowFirst) {
    EXPECT_EQ(pack_half2(1.0f, -2.0f), 0xC0003C00u);
    const auto back = unpack_half2(pack_half2(0.5f, 65504.0f));
    EXPECT_EQ(back[0], 0.5f);
    EXPECT_EQ(back[1], 65504.0f);
}

}  // namespace records_test
}  // namespace
}  // namespace pyrelith_simulator
