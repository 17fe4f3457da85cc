#pragma once
// What a reader's asset is. A read that probes its format may meet any kind
// of file (a picture's path may name a volume), so its data is checked
// against the kind asked for before it is used as that type
// (`qam::read_as`).

#include <cstdint>

namespace qam {

enum class Asset_Kind : uint8_t {
    NONE = 0,      // a reader that states nothing (readers made by tests)
    IMAGE = 1,     // qam::Image
    VECTOR_FIELD,  // qam::FGA
    VOLUME,        // qam::Volume
    SCENE,         // qam::FBX_Scene
};

// The kind of a type's assets; each asset type's header states its own
// right after the type's definition.
template <class T>
inline constexpr Asset_Kind asset_kind_of = Asset_Kind::NONE;

}  // namespace qam
