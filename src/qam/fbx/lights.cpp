// Lights and cameras: the point, spot and directional lights, and the
// cameras with their per-clip tracks of placement and field of view.

#include "qam/fbx/context.hpp"

#include <assimp/scene.h>

#include <algorithm>
#include <cmath>

namespace fbx {
namespace {

constexpr double DEGREES = 180.0 / 3.14159265358979323846;

template <class T>
const T* by_name(T** items, unsigned count, const aiString& name) {
    for (unsigned i = 0; i < count; ++i)
        if (items[i] && items[i]->mName == name) return items[i];
    return nullptr;
}

// Appends a record named uniquely in `kind` after `name` and reads it; a
// record that cannot be read is skipped with a warning and removed again.
template <class Record, class Read>
bool append_named(Context& ctx, Vector<Record>& records, int kind, const aiString& name, const char* procedure,
                  const char* skipped, bool announce, Read read) {
    Record* record = records.emplace_back();
    if (!record) return ctx.m_logger.error(FBX_HERE(procedure), "Out of memory");
    Optional<String> unique = ctx.unique_name(kind, name.C_Str());
    if (!unique.has_value()) return ctx.m_logger.error(FBX_HERE(procedure), "Out of memory");
    record->name = std::move(*unique);
    if (announce) ctx.m_logger.info(FBX_HERE(procedure), "  %s", record->name);
    if (!read(*record)) {
        ctx.m_logger.warning(FBX_HERE(procedure), skipped, record->name);
        records.erase(records.size() - 1, 1);
    }
    return true;
}

}  // namespace

bool Context::rd_lights(Scene& scene) {
    if (!m_import_spot_lights && !m_import_point_lights && !m_import_directional_lights) return true;
    const aiScene* ai = ai_scene();
    Vector<const aiNode*> nodes;
    if (!ai || !find_all_nodes_by_type_recursive(ai->mRootNode, Attribute_Type::Light, nodes) || nodes.empty()) {
        if (m_import_strict) return m_logger.error(FBX_HERE("rd_lights"), "Scene does not contain any lights");
        return true;
    }
    Vector<const aiNode*> kept;
    for (const aiNode* node : nodes) {
        const aiLight* light = by_name(ai->mLights, ai->mNumLights, node->mName);
        switch (light->mType) {
        case aiLightSource_POINT:
            if (m_import_point_lights && !kept.push_back(node)) return m_logger.error(FBX_HERE("rd_lights"), "Out of memory");
            break;
        case aiLightSource_DIRECTIONAL:
            if (m_import_directional_lights && !kept.push_back(node))
                return m_logger.error(FBX_HERE("rd_lights"), "Out of memory");
            break;
        case aiLightSource_SPOT:
            if (m_import_spot_lights && !kept.push_back(node)) return m_logger.error(FBX_HERE("rd_lights"), "Out of memory");
            break;
        default:  // area and volume lights
            m_logger.warning(FBX_HERE("rd_lights"), "Skipping unsupported light \"%s\"", light->mName);
            break;
        }
    }
    if (kept.empty()) {
        if (m_import_strict) return m_logger.error(FBX_HERE("rd_lights"), "Scene does not contain any supported lights");
        return true;
    }
    m_logger.info(FBX_HERE("rd_lights"), "Detected %zu lights", uint64_t(kept.size()));
    for (const aiNode* node : kept) {
        const aiLight& source = *by_name(ai->mLights, ai->mNumLights, node->mName);
        if (!append_named(*this, scene.lights, FBX_NAME_LIGHT, source.mName, "rd_lights",
                          "Skipping light \"%s\" due to errors", false,
                          [&](Light& light) { return rd_light(node, source, scene, light); }))
            return false;
    }
    return true;
}

bool Context::rd_light(const aiNode* node, const aiLight& source, Scene& scene, Light& light) {
    // Placed in metres like every other transform of the import.
    const Math::Transform global = in_metres(convert(node_global_transform(node)));
    // assimp hands over the colour times the intensity (in percent); the
    // brightest channel is taken as the intensity, so a file colour whose
    // brightest channel is 1 comes back exactly.
    const float r = source.mColorDiffuse.r, g = source.mColorDiffuse.g, b = source.mColorDiffuse.b;
    const float brightest = std::max({r, g, b});
    const float scale = brightest > 0 ? 1.0f / brightest : 0.0f;
    light.head.color = {r * scale, g * scale, b * scale, 0};
    light.head.intensity = brightest * 100.0f;
    switch (source.mType) {
    case aiLightSource_POINT:
        light.head.type = FBX_LIGHT_POINT;
        light.head.u.point.position = Math::to_c(global.translation);
        break;
    case aiLightSource_DIRECTIONAL:
        light.head.type = FBX_LIGHT_DIRECTIONAL;
        light.head.u.directional.direction = Math::to_c(global.rotation);
        break;
    case aiLightSource_SPOT:
        light.head.type = FBX_LIGHT_SPOT;
        light.head.u.spot.position = Math::to_c(global.translation);
        light.head.u.spot.direction = Math::to_c(global.rotation);
        light.head.u.spot.inner_angle = float(source.mAngleInnerCone * DEGREES);
        light.head.u.spot.outer_angle = float(source.mAngleOuterCone * DEGREES);
        break;
    default: return false;
    }
    return rd_keyframe_animations(node, scene, light.animations);
}

bool Context::rd_cameras(Scene& scene) {
    if (!m_import_cameras) return true;
    const aiScene* ai = ai_scene();
    Vector<const aiNode*> nodes;
    if (!ai || !find_all_nodes_by_type_recursive(ai->mRootNode, Attribute_Type::Camera, nodes) || nodes.empty()) {
        if (m_import_strict) return m_logger.error(FBX_HERE("rd_cameras"), "Scene does not contain any cameras");
        return true;
    }
    m_logger.info(FBX_HERE("rd_cameras"), "Detected %zu cameras", uint64_t(nodes.size()));
    for (const aiNode* node : nodes) {
        const aiCamera& source = *by_name(ai->mCameras, ai->mNumCameras, node->mName);
        if (!append_named(*this, scene.cameras, FBX_NAME_CAMERA, source.mName, "rd_cameras",
                          "Skipping camera \"%s\" due to errors", true,
                          [&](Camera& camera) { return rd_camera(node, source, scene, camera); }))
            return false;
    }
    return true;
}

bool Context::rd_camera(const aiNode* node, const aiCamera& source, Scene& scene, Camera& camera) {
    // assimp keeps neither the film back nor the aperture mode: the film
    // size is the one used for a malformed film back, and the field of view
    // the file's horizontal one. Nothing says the film back was malformed
    // (most files carry none), so there is no warning.
    camera.head.film_dimensions[0] = 1920;
    camera.head.film_dimensions[1] = 1080;
    camera.head.global_transform = Math::to_c(in_metres(convert(node_global_transform(node))));
    const float fov = float(source.mHorizontalFOV * DEGREES);
    camera.head.fov = fov;
    camera.head.near_plane = float(double(m_scale) * source.mClipPlaneNear);
    camera.head.far_plane = float(double(m_scale) * source.mClipPlaneFar);

    if (!camera.animations.resize(scene.animations.size()))
        return m_logger.error(FBX_HERE("rd_camera"), "Out of memory");
    for (uint64_t a = 0; a < scene.animations.size(); ++a) {
        const FBX_Animation& clip = scene.animations[a].head;
        Keyframe_Animation& track = camera.animations[a];
        if (!track.frames.resize(2 * uint64_t(clip.frame_count)))
            return m_logger.error(FBX_HERE("rd_camera"), "Out of memory");
        track.head.id = a;
        const float step = 1.0f / clip.frame_rate;
        float t = clip.time_range.beg;
        for (uint32_t f = 0; f < clip.frame_count; ++f, t += step) {
            track.frames[2 * f] = in_metres(convert(evaluate_global(node, a, double(t))));
            Math::Transform view;
            view.translation = {fov, 0, 0, 1};
            track.frames[2 * f + 1] = view;
        }
    }
    return true;
}

}  // namespace fbx
