/*
 * Checks the name and number tables behind the simulator's enumerations and the helpers that turn
 * enumerators into 32-bit flag words. One test walks the list from all_enumerations() and holds
 * each table to general rules; another pins single numbers that those rules would let drift. The
 * rest cover lookups that must find nothing and the two ways flags are stored, as bit numbers or
 * as ready masks. The tests share no state and can run in any order.
 */
#include "pyrelith_simulator/gpu/types_enums.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pyrelith_simulator {
namespace {
namespace enums_test {

// Project files store names and records store numbers: every enumerator must
// survive name -> number -> name, numbers must run from 0 without gaps (the
// shaders and stored records index by them), and names must be unique within
// their enumeration.
TEST(SimulationEnums, EveryEnumeratorRoundTripsByNameWithDenseNumbers) {
    std::set<std::string_view> type_names;
    for (const qse::Enum_Info* info : all_enumerations()) {
        SCOPED_TRACE(std::string(info->type_name));
        EXPECT_TRUE(type_names.insert(info->type_name).second) << "listed twice";
        std::set<std::string_view> names;
        // Compares addresses, not names, so enum_info must return the same object that the list
        // points to. This enumeration stores masks (1, 2, 4 and so on), so its values can't equal
        // their index.
        const bool masks = info == &qse::enum_info<Uniforms_Gradients_Flags>();
        for (int64_t i = 0; i < info->count(); ++i) {
            const qse::Enumerator& e = info->enumerators[static_cast<size_t>(i)];
            EXPECT_TRUE(names.insert(e.name).second) << e.name;
            if (!masks) {
                EXPECT_EQ(e.value, i) << e.name;
            }
            EXPECT_EQ(info->value_of(e.name), e.value);
            EXPECT_EQ(info->name_of(e.value), e.name);
        }
        // Only the layer travels as a signed 32-bit int; the flag words are
        // 32-bit; everything else is one byte.
        const std::string_view t = info->type_name;
        // The || chain binds tighter than ?:, so the whole chain is the condition: 4 bytes if one
        // part holds, else 1.
        const int expected_size = t == "Render_Layer" || t.starts_with("Advect_") || masks ? 4 : 1;
        EXPECT_EQ(info->size, expected_size);
        EXPECT_EQ(info->is_signed, t == "Render_Layer");
    }
    // Changes with the list: adding or removing an enumeration means updating this total.
    EXPECT_EQ(type_names.size(), 102u);
}

// Swapping two enumerators would still pass the round trip above, since names and numbers stay
// dense and unique. Fixed pairs catch such a renumbering.
TEST(SimulationEnums, NumbersThatCrossToShadersAndFiles) {
    struct Case {
        const qse::Enum_Info& info;
        std::string_view name;
        int64_t value;
    };
    const Case cases[] = {
        {qse::enum_info<Render_Layer>(), "Shapes_Shadow_RGB", 25},
        {qse::enum_info<Render_Layer>(), "SixPoints1", 23},
        {qse::enum_info<Capture_Type>(), "Sixpoint_TLR", 11},
        {qse::enum_info<Capture_Type>(), "Shapes_Alpha", 26},
        {qse::enum_info<Emit_Type>(), "Particle_System_Impact", 17},
        {qse::enum_info<Particle_Emission_Type>(), "Not_Allowed", 9},
        {qse::enum_info<Particle_Emission_Type>(), "Rounded_Cone", 15},
        {qse::enum_info<Masking_Source_Elements_Combustion>(), "Noise", 17},
        {qse::enum_info<Modulation_Source_Elements_Combustion>(), "Constant", 17},
        {qse::enum_info<Particles_Trail_Size>(), "_1024", 9},
        {qse::enum_info<Master_Scale>(), "X_10000", 8},
        {qse::enum_info<Tonemapping_Mode>(), "ACES_fitted", 9},
        {qse::enum_info<Draw_Mode>(), "No_Render", 3},
        {qse::enum_info<Uniforms_Gradients_Flags>(), "FIRE", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.info.type_name) + "::" + std::string(c.name));
        EXPECT_EQ(c.info.value_of(c.name), c.value);
    }
}

TEST(SimulationEnums, NamesAreExactAndUnknownValuesHaveNoName) {
    EXPECT_EQ(qse::enum_from_name<Capture_Type>("Sixpoint_BBF"), Capture_Type::Sixpoint_BBF);
    // Lookup neither folds case nor trims: a lower-case spelling or one trailing space gives
    // nullopt.
    EXPECT_EQ(qse::enum_from_name<Capture_Type>("sixpoint_bbf"), std::nullopt);
    EXPECT_EQ(qse::enum_from_name<Capture_Type>("Sixpoint_BBF "), std::nullopt);
    EXPECT_EQ(qse::enum_from_name<Render_Layer>(""), std::nullopt);
    // Shapes_Alpha is 26, so 27 has no enumerator. The result is an empty name, not a failure, and
    // the same holds for a negative layer.
    EXPECT_EQ(qse::enum_name(static_cast<Capture_Type>(27)), "");
    EXPECT_EQ(qse::enum_name(static_cast<Render_Layer>(-1)), "");
    EXPECT_EQ(qse::enum_name(Render_Layer::Derivative_Normal), "Derivative_Normal");
}

TEST(SimulationEnums, FlagSetsHoldBitNumbersAndGradientFlagsHoldMasks) {
    static_assert(flag_word(Advect_Collider_Flags::SHADOW_CASTER) == 2);
    static_assert(flag_word(Advect_Emitter_Flags::SHADOW_CASTER) == 2);
    // The enumerators are bit positions, and flag_word ors together 1 << position. The three here
    // occupy bits 0, 3 and 5: 1 + 8 + 32 = 41.
    constexpr uint32_t word = flag_word(Advect_Collider_Flags::SHOW_COLLIDER, Advect_Collider_Flags::DO_COLLISIONS,
                                        Advect_Collider_Flags::PARTICLE_COLLIDER);
    EXPECT_EQ(word, 0b101001u);
    EXPECT_TRUE(has_flag(word, Advect_Collider_Flags::DO_COLLISIONS));
    EXPECT_FALSE(has_flag(word, Advect_Collider_Flags::SHADOW_CASTER));
    EXPECT_EQ(flag_word(Advect_Simulation_Flags::_DISABLE_STICKY_COLLIDERS_DEPRECATED), 4u);

    EXPECT_EQ(static_cast<uint32_t>(Uniforms_Gradients_Flags::SMOKE), 1u);
    EXPECT_EQ(static_cast<uint32_t>(Uniforms_Gradients_Flags::FIRE), 2u);
    // Particle gradient i takes bit 2 + i for current and 7 + i for initial, so indices 0 to 4
    // fill bits 2 to 6 and 7 to 11.
    EXPECT_EQ(gradient_flag_particle_current(0), 1u << 2);
    EXPECT_EQ(gradient_flag_particle_current(4), 1u << 6);
    EXPECT_EQ(gradient_flag_particle_initial(0), 1u << 7);
    EXPECT_EQ(gradient_flag_particle_initial(4), 1u << 11);
    // A sixth particle gradient has no bit, and never spills into another.
    EXPECT_EQ(gradient_flag_particle_current(5), 0u);
    EXPECT_EQ(gradient_flag_particle_initial(5), 0u);
    // Without the range check, -1 would land on bit 6, which belongs to current gradient 4.
    EXPECT_EQ(gradient_flag_particle_initial(-1), 0u);
}

}  // namespace enums_test
}  // namespace
}  // namespace pyrelith_simulator
