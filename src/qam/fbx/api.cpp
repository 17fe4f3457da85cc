// The four entry points, the only symbols the bridge exports.

#include "qam/fbx/context.hpp"

#include <memory>
#include <mutex>

namespace {

using namespace fbx;

constexpr FBX_Info INFO = {
    trait_of<Animation, FBX_Animation>(),
    trait_of<Keyframe_Animation, FBX_Keyframe_Animation>(),
    trait_of<Vertex_Animation, FBX_Vertex_Animation>(),
    trait_of<Camera, FBX_Camera>(),
    trait_of<Light, FBX_Light>(),
    trait_of<Mesh, FBX_Mesh>(),
    trait_of<Model, FBX_Model>(),
    trait_of<Scene, FBX_Scene>(),
    trait_of<Bone, FBX_Bone>(),
    trait_of<Skeleton, FBX_Skeleton>(),
    trait_of<Vertices, FBX_Vertices>(),
};

// Imports run one at a time, importer set-up and tear-down included.
std::mutex read_mutex;

}  // namespace

extern "C" {

FBX_API const FBX_Info* fbx_info(void) { return &INFO; }

FBX_API FBX_Scene* fbx_read(const FBX_Logger_Interface* logger_interface, void* logger_context,
                            const FBX_Stream_Interface* stream_interface, void* stream_context, uint64_t flags) {
    std::lock_guard lock(read_mutex);
    std::unique_ptr<Scene> scene;
    try {
        Context context(logger_interface, logger_context, stream_interface, stream_context);
        scene.reset(new Scene());
        if (!context.rd(flags, *scene)) return nullptr;  // the scene, then the context, are destroyed
        scene->expose();
    } catch (...) {
        // Memory exhaustion inside assimp: the context is gone, the lock is released.
        return nullptr;
    }
    return &scene.release()->head;
}

FBX_API bool fbx_write(const FBX_Logger_Interface* logger_interface, void* logger_context,
                       const FBX_Stream_Interface* stream_interface, void* stream_context, FBX_Scene* scene,
                       uint64_t) {
    if (!scene) return false;
    try {
        Context context(logger_interface, logger_context, stream_interface, stream_context);
        return context.wr(*Scene::of(scene));
    } catch (...) {
        return false;
    }
}

FBX_API void fbx_free(FBX_Scene* scene) {
    if (!scene) return;
    delete Scene::of(scene);
}

}  // extern "C"
