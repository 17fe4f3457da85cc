/* The interface header compiles as C11: its layouts and record sizes are
 * checked by the C compiler as well (the static assertions of fbx.h). */
#include "qam/fbx/fbx.h"

#include <stddef.h>

_Static_assert(offsetof(FBX_Mesh, vertices) == 128 && offsetof(FBX_Mesh, skinned) == 136, "FBX_Mesh offsets");
_Static_assert(offsetof(FBX_Light, u) == 48 && offsetof(FBX_Light, animations) == 96, "FBX_Light offsets");
_Static_assert(offsetof(FBX_Light, u.spot.inner_angle) == 80, "FBX_Light spot angles");
_Static_assert(offsetof(FBX_Camera, global_transform) == 48, "FBX_Camera offsets");
_Static_assert(offsetof(FBX_Bone, parent) == 112, "FBX_Bone offsets");
_Static_assert(offsetof(FBX_Animation, time_range) == 24 && offsetof(FBX_Animation, duration) == 32,
               "FBX_Animation offsets");
_Static_assert(offsetof(FBX_Scene, system_unit) == 64 && offsetof(FBX_Scene, ref_count) == 68, "FBX_Scene offsets");
_Static_assert(offsetof(FBX_Vertices, blend_indices) == 144, "FBX_Vertices offsets");
_Static_assert(sizeof(FBX_Location) == 24, "FBX_Location");

const FBX_Info* fbx_c_check_info(void);
const FBX_Info* fbx_c_check_info(void) { return fbx_info(); }
