#pragma once
// The Simulation node's lists of settings (nodes/solver_settings.hpp) in the
// simulator's records: the fields they declare in `Simulation_Context` and
// those fields' entries in its field list. The copies from the node, with
// their unit conversions, are in setting_units.hpp.

#include "nodes/solver_settings.hpp"

#define PYS_NO_SETTING(...)

// `type field;` for each setting of a list whose record is Simulation_Context.
#define PYS_SETTING_FIELD(at, name, row, type, field, ...) type field;
#define PYS_SETTING_FIELDS(LIST) LIST(PYS_SETTING_FIELD, PYS_NO_SETTING)

// The record field list's entries of those fields (record_fields.hpp).
#define PYS_SETTING_ENTRY(at, name, row, type, field, ...) PYS_F(field)
#define PYS_SETTING_ENTRIES(LIST) LIST(PYS_SETTING_ENTRY, PYS_NO_SETTING)
