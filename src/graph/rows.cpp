/*
 * Builds parameter and pin descriptions from compact table-like calls. `row` fills one description
 * from its columns, the chained methods amend that temporary and pass it on, and `rows` flattens
 * single rows and groups into one list. Nothing is validated here; paths and defaults are checked
 * when the node type is registered.
 */
#include "graph/rows.hpp"

namespace graph {

// Returns a reference to the same temporary, so a chain must be consumed or copied within its full
// expression.
Row&& Row::tip(std::string_view text) && {
    description = text;
    return std::move(*this);
}

Row&& Row::sublabels(std::initializer_list<std::string_view> labels) && {
    // Qualified because this method hides the field of the same name; `limits` below does
    // likewise.
    Parameter_Info::sublabels.assign(labels.begin(), labels.end());
    return std::move(*this);
}

Row&& Row::enum_name(int64_t position, std::string_view text) && {
    enum_names[position] = text;
    return std::move(*this);
}

Row&& Row::limits(double lower, double upper) && {
    // Replaces the limits given as the last column of `row`.
    Parameter_Info::limits = {lower, upper};
    return std::move(*this);
}

Row row(std::string_view path, std::string_view label, Default_Value default_value, Range bounds,
        std::string_view unit, Bounds_Mode clamp, double exponent, Parameter_Flags flags, Range limits) {
    Row r;
    r.name = path;
    r.label = label;
    r.unit = unit;
    r.bounds = bounds;
    r.bounds_mode = clamp;
    r.power = exponent;
    // Flags are separate bits: No_Override | Enum_Selector is 3 and sets both fields.
    r.no_override = (flags & No_Override) != 0;
    r.enum_selector = (flags & Enum_Selector) != 0;
    r.default_value = std::move(default_value);
    r.Parameter_Info::limits = limits;
    return r;
}

std::vector<Parameter_Info> rows(std::initializer_list<Row_Item> items) {
    std::vector<Parameter_Info> out;
    // Initializer list elements are const, so descriptions are copied. A row, a group of six and a
    // row give eight entries, the group at positions 1 to 6.
    for (const Row_Item& item : items) out.insert(out.end(), item.items.begin(), item.items.end());
    return out;
}

Pin_Info pin(std::string_view label, std::string_view description, std::vector<Type_Id> compatible_types,
             bool singleton) {
    Pin_Info p;
    p.label = label;
    p.description = description;
    p.compatible_types = std::move(compatible_types);
    p.singleton = singleton;
    return p;
}

std::vector<Parameter_Info> transform_control_rows(bool rotation_offset) {
    std::vector<Parameter_Info> group = rows({
        row("parent_control", "Import control", false)
            .tip("If checked, this node's transform can be controlled by another node (for example by an Import "
                 "node)."),
        row("position_offset", "Position offset", f64s(0, 0, 0), {-50, 50}, "m")
            .tip("Additional world space position offset to the position from the control pin."),
        row("rotation_offset", "Rotation offset", f64s(0, 0, 0), {-360, 360}, "°")
            .tip("Additional world space rotation offset to the rotation from the control pin."),
        row("position_inherit", "Position Inherit", bools(true, true, true))
            .tip("Specify which position components to inherit."),
        row("rotation_inherit", "Rotation Inherit", bools(true, true, true))
            .tip("Specify which rotation components to inherit."),
        row("scale_inherit", "Scale Inherit", bools(true, true, true)).tip("Specify which scale components to inherit."),
    });
    // Removes by position: rotation_offset is the third row, so adding or moving rows before it
    // means changing this index. Five rows remain.
    if (!rotation_offset) group.erase(group.begin() + 2);
    return group;
}

}  // namespace graph
