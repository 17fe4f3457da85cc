/*
 * Checks the descriptions that QSE_ENUM and QSE_ENUM_NAMES attach to an enum, and the lookups
 * built on them. Sparse has gaps and negative values, Mode is dense from 0, and Elsewhere is
 * declared first and described afterwards. The tests go from the raw description to typed lookups
 * by name or value, then to conversion from a qse::Value. They share no mutable state, so they can
 * run in any order.
 */
#include "qse/enum_names.hpp"
#include "qse/qse.hpp"

#include <gtest/gtest.h>

namespace sample {
// Next and Eleven have no initialiser and count on from their neighbour: -2 + 1 = -1 and 10 + 1 =
// 11.
QSE_ENUM(Sparse, int16_t, Low = -2, Next, Ten = 10, Eleven, Hex = 0x20)
QSE_ENUM(Mode, uint8_t, Bezier, Smooth)

enum class Elsewhere : uint64_t { A = 5, B = 7 };
QSE_ENUM_NAMES(Elsewhere, A, B)
}  // namespace sample

namespace {

TEST(QseEnumNames, DescriptionFollowsTheDeclaration) {
    const qse::Enum_Info& e = qse::enum_info<sample::Sparse>();
    EXPECT_EQ(e.type_name, "Sparse");
    EXPECT_EQ(e.size, 2);
    EXPECT_TRUE(e.is_signed);
    ASSERT_EQ(e.count(), 5);
    const std::pair<std::string_view, int64_t> expected[] = {
        {"Low", -2}, {"Next", -1}, {"Ten", 10}, {"Eleven", 11}, {"Hex", 32}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(e.enumerators[i].name, expected[i].first);
        EXPECT_EQ(e.enumerators[i].value, expected[i].second);
        // The position is the index in declaration order, not the value: 10 is found at position
        // 2.
        EXPECT_EQ(e.position_of(expected[i].second), static_cast<int64_t>(i));
    }
    EXPECT_EQ(static_cast<int>(sample::Sparse::Eleven), 11);

    const qse::Enum_Info& u = qse::enum_info<sample::Elsewhere>();
    EXPECT_EQ(u.size, 8);
    EXPECT_FALSE(u.is_signed);
    EXPECT_EQ(qse::enum_name(sample::Elsewhere::B), "B");
    EXPECT_EQ(qse::enum_from_name<sample::Elsewhere>("A"), sample::Elsewhere::A);
}

TEST(QseEnumNames, LookupIsExact) {
    EXPECT_EQ(qse::enum_from_name<sample::Mode>("Smooth"), sample::Mode::Smooth);
    EXPECT_FALSE(qse::enum_from_name<sample::Mode>("smooth"));
    EXPECT_FALSE(qse::enum_from_name<sample::Mode>("Smooth "));
    EXPECT_FALSE(qse::enum_from_name<sample::Mode>(""));
    EXPECT_EQ(qse::enum_name(static_cast<sample::Mode>(9)), "");
    // 3 lies in the gap between Next (-1) and Ten (10). The -1 returned here means no position; it
    // is not the value of Next.
    EXPECT_EQ(qse::enum_info<sample::Sparse>().position_of(3), -1);
}

TEST(QseEnumNames, ValueToEnumTakesNamesAndNumbersOfEnumerators) {
    EXPECT_EQ(qse::value_to_enum<sample::Mode>(qse::Value("Bezier")), sample::Mode::Bezier);
    EXPECT_FALSE(qse::value_to_enum<sample::Mode>(qse::Value("bezier")));
    EXPECT_EQ(qse::value_to_enum<sample::Mode>(qse::Value(int64_t{0})), sample::Mode::Bezier);
    EXPECT_EQ(qse::value_to_enum<sample::Mode>(qse::Value(int64_t{1})), sample::Mode::Smooth);
    EXPECT_EQ(qse::value_to_enum<sample::Sparse>(qse::Value(int64_t{-2})), sample::Sparse::Low);
    // Numbers outside the enumeration, or between sparse values, are refused.
    for (int64_t n : {int64_t{2}, int64_t{99}, int64_t{-1}, INT64_MIN, INT64_MAX})
        EXPECT_FALSE(qse::value_to_enum<sample::Mode>(qse::Value(n))) << n;
    EXPECT_FALSE(qse::value_to_enum<sample::Sparse>(qse::Value(int64_t{3})));
    EXPECT_FALSE(qse::value_to_enum<sample::Mode>(qse::Value(2.0)));
    EXPECT_FALSE(qse::value_to_enum<sample::Mode>(qse::Value()));
}

TEST(QseEnumNames, ValueTagNamesRoundTrip) {
    const qse::Enum_Info& e = qse::enum_info<qse::Value_Tag>();
    ASSERT_EQ(e.count(), 20);
    EXPECT_EQ(e.size, 1);
    // Both directions must agree for each tag, so two tags sharing a name or a value would fail
    // here.
    for (const qse::Enumerator& x : e.enumerators) {
        EXPECT_EQ(e.value_of(x.name), x.value);
        EXPECT_EQ(e.name_of(x.value), x.name);
    }
    EXPECT_EQ(static_cast<int>(qse::Value_Tag::LongInt), 19);
    EXPECT_EQ(qse::enum_name(qse::Value_Tag::String_Ref), "String_Ref");
}

}  // namespace
