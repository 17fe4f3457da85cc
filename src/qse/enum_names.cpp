/*
 * Answers lookups by scanning the enumerators from the front, which needs no sorted or gapless
 * values.
 */
#include "qse/enum_names.hpp"

namespace qse {

std::optional<int64_t> Enum_Info::value_of(std::string_view name) const {
    for (const Enumerator& e : enumerators)
        if (e.name == name) return e.value;
    return std::nullopt;
}

std::string_view Enum_Info::name_of(int64_t value) const {
    for (const Enumerator& e : enumerators)
        if (e.value == value) return e.name;
    return {};
}

// Position and value differ under explicit values: with A = 4, B = 7, value 7 gives 1.
int64_t Enum_Info::position_of(int64_t value) const {
    for (size_t i = 0; i < enumerators.size(); ++i)
        if (enumerators[i].value == value) return static_cast<int64_t>(i);
    return -1;
}

}  // namespace qse
