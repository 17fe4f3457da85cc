#pragma once
// The Add Node menu: every node type in one of sixteen categories. The graph
// editor shows a category of two or more types as a submenu titled with its
// label and icon, and the single type of a one-type category as a plain
// entry in the menu itself.

#include <array>
#include <span>
#include <string_view>

namespace pyrelith {

struct Menu_Category {
    std::string_view label;
    std::string_view icon;  // base name in the icon set
    // The node types in menu order, by the names the registry knows them by
    // (the node struct's name, as project files store it).
    std::span<const std::string_view> types;
};

// All 43 node types, each exactly once.
extern const std::array<Menu_Category, 16> menu_organization_table;
inline constexpr std::span<const Menu_Category> menu_organization{menu_organization_table};

}  // namespace pyrelith
