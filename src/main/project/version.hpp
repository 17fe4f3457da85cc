#pragma once
// The program's version: what start-up logs, projects record as the version
// that saved them, the preferences file stores and "$(appversion)" expands
// to. Project files older than "1.1.0" are upgraded when loaded, so this text
// must never sort before that.

#include <string_view>

namespace pyrelith {

inline constexpr int version_major = 1;
inline constexpr int version_minor = 1;
inline constexpr int version_patch = 2;
inline constexpr std::string_view version_text = "1.1.2";

}  // namespace pyrelith
