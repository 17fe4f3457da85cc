/* The FBX bridge's C interface: the scene layouts,
 * the callback tables, the import flags and the four entry points. This one
 * header is shared by the bridge (src/qam/fbx) and the application side
 * (qam/format_fbx); it compiles as C11 and as C++.
 *
 * Every layout below is the head of a larger record. The bridge's record is
 * its owner object (a `Mesh` begins with an `FBX_Mesh`); the application's is
 * the mirror type `FBX_<Name>_Record`: the head and an opaque `padding` array
 * of the tail's size. Slices point at arrays of whole records, so their
 * element type is the record and their stride the record size. The sizes are
 * fixed (FBX_<NAME>_SIZE, _ALIGN, _PADDING); the bridge publishes its own in
 * `fbx_info` and the application checks them before every call. */
#ifndef PYRELITH_QAM_FBX_H
#define PYRELITH_QAM_FBX_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define FBX_ALIGNAS(n) alignas(n)
#define FBX_STATIC_ASSERT(c, m) static_assert(c, m)
#define FBX_ALIGNOF(t) alignof(t)
extern "C" {
#else
#define FBX_ALIGNAS(n) _Alignas(n)
#define FBX_STATIC_ASSERT(c, m) _Static_assert(c, m)
#define FBX_ALIGNOF(t) _Alignof(t)
#endif

#if defined(FBX_BRIDGE_BUILD)
#define FBX_API __attribute__((visibility("default")))
#else
#define FBX_API
#endif

/* ------------------------------------------------------------ record sizes */

#define FBX_ANIMATION_SIZE 64
#define FBX_ANIMATION_ALIGN 8
#define FBX_ANIMATION_PADDING 24
#define FBX_KEYFRAME_ANIMATION_SIZE 48
#define FBX_KEYFRAME_ANIMATION_ALIGN 8
#define FBX_KEYFRAME_ANIMATION_PADDING 24
#define FBX_VERTEX_ANIMATION_SIZE 48
#define FBX_VERTEX_ANIMATION_ALIGN 8
#define FBX_VERTEX_ANIMATION_PADDING 24
#define FBX_CAMERA_SIZE 160
#define FBX_CAMERA_ALIGN 16
#define FBX_CAMERA_PADDING 48
#define FBX_LIGHT_SIZE 160
#define FBX_LIGHT_ALIGN 16
#define FBX_LIGHT_PADDING 48
#define FBX_MESH_SIZE 720
#define FBX_MESH_ALIGN 16
#define FBX_MESH_PADDING 576
#define FBX_MODEL_SIZE 136
#define FBX_MODEL_ALIGN 8
#define FBX_MODEL_PADDING 112
#define FBX_SCENE_SIZE 168
#define FBX_SCENE_ALIGN 8
#define FBX_SCENE_PADDING 96
#define FBX_BONE_SIZE 144
#define FBX_BONE_ALIGN 16
#define FBX_BONE_PADDING 16
#define FBX_SKELETON_SIZE 80
#define FBX_SKELETON_ALIGN 8
#define FBX_SKELETON_PADDING 48
#define FBX_VERTICES_SIZE 400
#define FBX_VERTICES_ALIGN 8
#define FBX_VERTICES_PADDING 240

/* ------------------------------------------------------------ values */

/* Positions carry w = 1. */
typedef struct FBX_Vector {
    FBX_ALIGNAS(16) float x;
    float y, z, w;
} FBX_Vector;

/* Vector part x, y, z; scalar part w. */
typedef struct FBX_Quaternion {
    FBX_ALIGNAS(16) float x;
    float y, z, w;
} FBX_Quaternion;

/* A point p maps to translation + rotate(rotation, scale * p). */
typedef struct FBX_Transform {
    FBX_Vector translation;
    FBX_Quaternion rotation;
    FBX_Vector scale;
} FBX_Transform;

typedef struct FBX_Channel {
    float u, v;
} FBX_Channel;

typedef struct FBX_Range {
    float beg, end; /* seconds */
} FBX_Range;

typedef struct FBX_Blend_Weights {
    float w[4];
} FBX_Blend_Weights;

typedef struct FBX_Blend_Indices {
    uint32_t i[4];
} FBX_Blend_Indices;

/* Bytes, not NUL-terminated; len counts bytes. */
typedef struct FBX_String {
    char* data;
    int64_t len;
} FBX_String;

/* Every array that crosses the interface: {data, element count}. */
#define FBX_SLICE(T, Name) \
    typedef struct Name {  \
        T* data;           \
        int64_t len;       \
    } Name

struct FBX_Animation_Record;
struct FBX_Keyframe_Animation_Record;
struct FBX_Vertex_Animation_Record;
struct FBX_Camera_Record;
struct FBX_Light_Record;
struct FBX_Mesh_Record;
struct FBX_Model_Record;
struct FBX_Bone_Record;
struct FBX_Skeleton_Record;
struct FBX_Vertices_Record;

FBX_SLICE(FBX_Vector, FBX_Vector_Slice);
FBX_SLICE(FBX_Channel, FBX_Channel_Slice);
FBX_SLICE(FBX_Transform, FBX_Transform_Slice);
FBX_SLICE(uint32_t, FBX_U32_Slice);
FBX_SLICE(FBX_Blend_Weights, FBX_Blend_Weights_Slice);
FBX_SLICE(FBX_Blend_Indices, FBX_Blend_Indices_Slice);
FBX_SLICE(struct FBX_Animation_Record, FBX_Animation_Slice);
FBX_SLICE(struct FBX_Keyframe_Animation_Record, FBX_Keyframe_Animation_Slice);
FBX_SLICE(struct FBX_Vertex_Animation_Record, FBX_Vertex_Animation_Slice);
FBX_SLICE(struct FBX_Camera_Record, FBX_Camera_Slice);
FBX_SLICE(struct FBX_Light_Record, FBX_Light_Slice);
FBX_SLICE(struct FBX_Mesh_Record, FBX_Mesh_Slice);
FBX_SLICE(struct FBX_Model_Record, FBX_Model_Slice);
FBX_SLICE(struct FBX_Bone_Record, FBX_Bone_Slice);
FBX_SLICE(struct FBX_Vertices_Record, FBX_Vertices_Slice);

/* ------------------------------------------------------------ heads */

/* One array per vertex attribute, all indexed alike; empty = absent. */
typedef struct FBX_Vertices {
    FBX_Vector_Slice positions;   /* x, y, z, w = 1 */
    FBX_Vector_Slice tangents;    /* w = handedness +-1 */
    FBX_Vector_Slice normals;
    FBX_Vector_Slice colors;      /* r, g, b, a */
    FBX_Channel_Slice uv_channels[4];
    FBX_Blend_Weights_Slice blend_weights;
    FBX_Blend_Indices_Slice blend_indices;
} FBX_Vertices;

/* Frames: one transform per frame (a skeleton's: frame-major, per bone). */
typedef struct FBX_Keyframe_Animation {
    FBX_Transform_Slice frames;
    uint64_t id; /* index of the clip in FBX_Scene.animations */
} FBX_Keyframe_Animation;

typedef struct FBX_Vertex_Animation {
    FBX_Vertices_Slice frames; /* one vertex set per frame */
    uint64_t id;
} FBX_Vertex_Animation;

typedef struct FBX_Mesh {
    FBX_Transform global_transform;
    FBX_String name;
    FBX_String material;
    FBX_U32_Slice elements; /* three indices per triangle */
    FBX_Keyframe_Animation_Slice keyframe_animations;
    FBX_Vertex_Animation_Slice vertex_animations;
    struct FBX_Vertices_Record* vertices; /* never null in a scene from fbx_read */
    uint32_t skinned;
} FBX_Mesh;

typedef struct FBX_Bone {
    FBX_String name;
    FBX_Transform inv_bind_pose;
    FBX_Transform global_transform;
    int32_t parent; /* index into the bones, -1 for a root */
} FBX_Bone;

typedef struct FBX_Skeleton {
    FBX_Bone_Slice bones;
    FBX_Keyframe_Animation_Slice animations;
} FBX_Skeleton;

typedef struct FBX_Model {
    FBX_Mesh_Slice meshes;
    struct FBX_Skeleton_Record* skeleton; /* null when the model has none */
} FBX_Model;

enum { FBX_LIGHT_POINT = 0, FBX_LIGHT_DIRECTIONAL = 1, FBX_LIGHT_SPOT = 2 };

typedef struct FBX_Light {
    FBX_String name;
    FBX_Vector color; /* w = 0 */
    float intensity;
    int32_t type;
    union {
        struct {
            FBX_Vector position;
        } point;
        struct {
            FBX_Quaternion direction;
        } directional;
        struct {
            FBX_Vector position;
            FBX_Quaternion direction;
            float inner_angle;
            float outer_angle;
        } spot;
    } u;
    FBX_Keyframe_Animation_Slice animations;
} FBX_Light;

typedef struct FBX_Camera {
    FBX_String name;
    float film_dimensions[2];
    float fov;
    float near_plane;
    float far_plane;
    FBX_Transform global_transform;
    FBX_Keyframe_Animation_Slice animations;
} FBX_Camera;

typedef struct FBX_Animation {
    FBX_String name;
    float frame_rate; /* frames per second */
    uint32_t frame_count;
    FBX_Range time_range;
    float duration;
} FBX_Animation;

enum {
    FBX_UNIT_METRE = 0,
    FBX_UNIT_MILLIMETRE = 1,
    FBX_UNIT_CENTIMETRE = 2,
    FBX_UNIT_KILOMETRE = 3,
    FBX_UNIT_INCH = 4,
    FBX_UNIT_FOOT = 5
};

typedef struct FBX_Scene {
    FBX_Model_Slice models; /* from fbx_read: exactly one model */
    FBX_Light_Slice lights;
    FBX_Camera_Slice cameras;
    FBX_Animation_Slice animations;
    int32_t system_unit;
    int32_t ref_count; /* writes outstanding; fbx_read stores 0 */
} FBX_Scene;

/* ------------------------------------------------------------ records (application mirrors) */

#define FBX_RECORD(Head, PADDING)               \
    typedef struct Head##_Record {              \
        Head head;                              \
        unsigned char padding[PADDING];         \
    } Head##_Record

FBX_RECORD(FBX_Animation, FBX_ANIMATION_PADDING);
FBX_RECORD(FBX_Keyframe_Animation, FBX_KEYFRAME_ANIMATION_PADDING);
FBX_RECORD(FBX_Vertex_Animation, FBX_VERTEX_ANIMATION_PADDING);
FBX_RECORD(FBX_Camera, FBX_CAMERA_PADDING);
FBX_RECORD(FBX_Light, FBX_LIGHT_PADDING);
FBX_RECORD(FBX_Mesh, FBX_MESH_PADDING);
FBX_RECORD(FBX_Model, FBX_MODEL_PADDING);
FBX_RECORD(FBX_Scene, FBX_SCENE_PADDING);
FBX_RECORD(FBX_Bone, FBX_BONE_PADDING);
FBX_RECORD(FBX_Skeleton, FBX_SKELETON_PADDING);
FBX_RECORD(FBX_Vertices, FBX_VERTICES_PADDING);

#define FBX_CHECK_RECORD(Head, NAME)                                                              \
    FBX_STATIC_ASSERT(sizeof(Head##_Record) == NAME##_SIZE, #Head " record size");                \
    FBX_STATIC_ASSERT(FBX_ALIGNOF(Head##_Record) == NAME##_ALIGN, #Head " record alignment");     \
    FBX_STATIC_ASSERT(sizeof(Head) + NAME##_PADDING == NAME##_SIZE, #Head " head size")

FBX_CHECK_RECORD(FBX_Animation, FBX_ANIMATION);
FBX_CHECK_RECORD(FBX_Keyframe_Animation, FBX_KEYFRAME_ANIMATION);
FBX_CHECK_RECORD(FBX_Vertex_Animation, FBX_VERTEX_ANIMATION);
FBX_CHECK_RECORD(FBX_Camera, FBX_CAMERA);
FBX_CHECK_RECORD(FBX_Light, FBX_LIGHT);
FBX_CHECK_RECORD(FBX_Mesh, FBX_MESH);
FBX_CHECK_RECORD(FBX_Model, FBX_MODEL);
FBX_CHECK_RECORD(FBX_Scene, FBX_SCENE);
FBX_CHECK_RECORD(FBX_Bone, FBX_BONE);
FBX_CHECK_RECORD(FBX_Skeleton, FBX_SKELETON);
FBX_CHECK_RECORD(FBX_Vertices, FBX_VERTICES);
FBX_STATIC_ASSERT(sizeof(FBX_Transform) == 48 && FBX_ALIGNOF(FBX_Transform) == 16, "FBX_Transform");

/* ------------------------------------------------------------ layout report */

typedef struct FBX_Trait {
    uint64_t size;    /* record size (slice stride) */
    uint64_t align;   /* record alignment */
    uint64_t padding; /* tail size: record size minus head size */
} FBX_Trait;

typedef struct FBX_Info {
    FBX_Trait animation;
    FBX_Trait keyframe_animation;
    FBX_Trait vertex_animation;
    FBX_Trait camera;
    FBX_Trait light;
    FBX_Trait mesh;
    FBX_Trait model;
    FBX_Trait scene;
    FBX_Trait bone;
    FBX_Trait skeleton;
    FBX_Trait vertices;
} FBX_Info;

FBX_STATIC_ASSERT(sizeof(FBX_Info) == 264, "FBX_Info");

/* ------------------------------------------------------------ callbacks */

typedef struct FBX_Location {
    const char* file;      /* NUL-terminated, "src/context.cpp" */
    const char* procedure; /* NUL-terminated, e.g. "rd_animations" */
    int32_t line;
} FBX_Location;

enum { FBX_LOG_ERROR = 0, FBX_LOG_WARNING = 1, FBX_LOG_INFO = 2, FBX_LOG_LEFT_OUT = 3 };
/* FBX_LOG_LEFT_OUT: content of the file that a read which succeeds leaves
 * out beside what it takes, one line per object naming it and what it is
 * ("Model "Wire" is left out: it holds lines, which are not imported"). The
 * application counts these lines and says them with the import's summary. */

/* The message is not NUL-terminated; the callee copies what it keeps. */
typedef struct FBX_Logger_Interface {
    void (*write)(void* context, int32_t level, const FBX_Location* location, FBX_String message);
} FBX_Logger_Interface;

/* Absolute offsets; the bridge keeps its own position. */
typedef struct FBX_Stream_Interface {
    uint64_t (*read_at)(void* context, void* destination, uint64_t size, uint64_t offset); /* 0 at end or failure */
    uint64_t (*write_at)(void* context, const void* source, uint64_t size, uint64_t offset);
    uint64_t (*stat)(void* context); /* total size; 0 when it cannot be had */
} FBX_Stream_Interface;

/* ------------------------------------------------------------ import flags (bit i = option i; 12 to 31 ignored) */

#define FBX_IMPORT_MODELS (UINT64_C(1) << 0)
#define FBX_IMPORT_MODEL_COLORS (UINT64_C(1) << 1)
#define FBX_IMPORT_MODEL_NORMALS (UINT64_C(1) << 2)
#define FBX_IMPORT_MODEL_TANGENTS (UINT64_C(1) << 3)
#define FBX_IMPORT_MODEL_UVS (UINT64_C(1) << 4)
#define FBX_IMPORT_MODEL_SKELETON (UINT64_C(1) << 5)
#define FBX_IMPORT_SPOT_LIGHTS (UINT64_C(1) << 6)
#define FBX_IMPORT_POINT_LIGHTS (UINT64_C(1) << 7)
#define FBX_IMPORT_DIRECTIONAL_LIGHTS (UINT64_C(1) << 8)
#define FBX_IMPORT_CAMERAS (UINT64_C(1) << 9)
#define FBX_IMPORT_ANIMATIONS (UINT64_C(1) << 10)
#define FBX_IMPORT_STRICT (UINT64_C(1) << 11)
#define FBX_IMPORT_ALL ((UINT64_C(1) << 12) - 1)
/* Bits 32 to 63: the memory, in MiB, the import may use (0: no limit). A file
 * one of whose arrays announces more is refused before anything is inflated:
 * an error naming the object and the array, then the error "Out of memory",
 * as when an allocation fails. */
#define FBX_IMPORT_MEMORY_SHIFT 32
#define FBX_IMPORT_MEMORY_MIB(mib) ((uint64_t)(mib) << FBX_IMPORT_MEMORY_SHIFT)

/* The end of the error with which fbx_read refuses a sound file that gives
 * no mesh when models are asked for and neither a mesh nor a camera comes of
 * it ("it holds lines (Geometry "Edges"): there is no mesh to import"): the
 * application says such a file as what it holds, not as damage. */
#define FBX_NO_MESH_TO_IMPORT ": there is no mesh to import"
/* ------------------------------------------------------------ entry points */

/* The record sizes of this bridge; one constant for the life of the process. */
FBX_API const FBX_Info* fbx_info(void);
/* Imports a scene through the stream; null on failure (reported through the
 * logger). Imports run one at a time (a process-wide mutex). */
FBX_API FBX_Scene* fbx_read(const FBX_Logger_Interface* logger_interface, void* logger_context,
                            const FBX_Stream_Interface* stream_interface, void* stream_context, uint64_t flags);
/* Exports `scene` (built by the caller) through the stream; writes its
 * records' tails and nothing else. Takes no lock; flags are not used. */
FBX_API bool fbx_write(const FBX_Logger_Interface* logger_interface, void* logger_context,
                       const FBX_Stream_Interface* stream_interface, void* stream_context, FBX_Scene* scene,
                       uint64_t flags);
/* Releases a scene made by fbx_read; null does nothing. */
FBX_API void fbx_free(FBX_Scene* scene);

#ifdef __cplusplus
}
#endif

#endif
