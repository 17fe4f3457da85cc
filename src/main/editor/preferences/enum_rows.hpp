#pragma once
// Dropdowns over an enumeration's values, shown by their prettified names
// in declaration order; the index chosen is the enumerator's value.

#include "qse/enum_names.hpp"
#include "qui/text_util.hpp"
#include "qui/widgets/menus.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pyrelith {

// The prettified names of an enumeration, made on first use and kept.
template <class E>
std::span<const std::string_view> pretty_names() {
    static const std::vector<std::string> owned = [] {
        std::vector<std::string> v;
        for (const qse::Enumerator& e : qse::enum_info<E>().enumerators) v.push_back(qui::prettify_name(e.name));
        return v;
    }();
    static const std::vector<std::string_view> views(owned.begin(), owned.end());
    return views;
}

template <class E>
qui::Widget_Result enum_dropdown(qui::Context& ctx, std::string_view label, E& value) {
    int64_t v = int64_t(value);
    const std::span<const std::string_view> names = pretty_names<E>();
    const qui::Widget_Result r = qui::dropdown(ctx, label, v, names);
    if (r & qui::CHANGED && v >= 0 && v < int64_t(names.size())) value = E(v);
    return r;
}

}  // namespace pyrelith
