// Lights and cameras: the point, spot and directional lights, and the
// cameras with their per-clip tracks of placement and field of view.

#include "qam/fbx/context.hpp"

#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace fbx {
namespace {

constexpr double DEGREES = 180.0 / 3.14159265358979323846;
constexpr double MM_PER_INCH = 25.4;
// The film back a camera has when the file states only one of its sides.
constexpr double DEFAULT_FILM_WIDTH_INCHES = 0.816, DEFAULT_FILM_HEIGHT_INCHES = 0.612;

// Linear search that passes over null entries. The first match wins, so nodes that share a name
// all get the same light or camera. Null means that no entry has the name.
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
    // The record is appended before it is filled, so the read writes it in place. The pointer
    // holds only while this vector does not grow, so the read must not append to the same vector.
    Record* record = records.emplace_back();
    if (!record) return ctx.m_logger.error(FBX_HERE(procedure), "Out of memory");
    Optional<String> unique = ctx.unique_name(kind, name.C_Str());
    if (!unique.has_value()) return ctx.m_logger.error(FBX_HERE(procedure), "Out of memory");
    record->name = std::move(*unique);
    if (announce) ctx.m_logger.info(FBX_HERE(procedure), "  %s", record->name);
    // A failed read costs only this one record: the function still returns true and the caller
    // goes on with the next node. False is returned only when the record or its name could not be
    // allocated, and the callers then give up.
    if (!read(*record)) {
        ctx.m_logger.warning(FBX_HERE(procedure), skipped, record->name);
        // The record is still the last one, so dropping the final element removes exactly it. This
        // comes after the warning, which needs the record's name.
        records.erase(records.size() - 1, 1);
    }
    return true;
}

}  // namespace

// Reads the whole file a second time to collect light and camera properties for take_attribute. It
// has to run before rd_lights and rd_cameras, which otherwise find no values of the file's own. It
// returns nothing because a failure here does not stop the import.
void Context::rd_file_attributes() {
    const aiScene* ai = ai_scene();
    if (!ai) return;
    const bool lights = (m_import_spot_lights || m_import_point_lights || m_import_directional_lights) && ai->mNumLights;
    const bool cameras = m_import_cameras && ai->mNumCameras;
    // The second read is skipped unless a wanted kind is present, as it needs a buffer the size of
    // the file.
    if (!lights && !cameras) return;
    try {
        std::vector<uint8_t> bytes(m_stream.size());
        m_stream.Seek(0, 0);
        if (m_stream.Read(bytes.data(), bytes.size()) != bytes.size()) return;
        // A false result is only logged; the lookups still use whatever m_file_attributes holds
        // afterwards.
        if (!read_file_attributes(bytes, m_file_attributes))
            m_logger.info(FBX_HERE("rd_file_attributes"), "Light and camera properties not all read from the file");
    } catch (const std::bad_alloc&) {
        // Drops anything half filled, so the readers fall back as if the file had given no
        // properties.
        m_file_attributes = {};
        m_logger.warning(FBX_HERE("rd_file_attributes"), "Out of memory reading the light and camera properties");
    }
}

// Hands out the property sets stored under a model name one after another, so that models with
// equal names each get their own. With two sets under "Lamp", the first call returns set 0, the
// second set 1 and the third null. Each call uses one up, so call it once per node and in a steady
// order. Lights and cameras are counted separately.
const Property_Values* Context::take_attribute(const aiNode* node, bool light) {
    const auto& by_model = light ? m_file_attributes.lights : m_file_attributes.cameras;
    const auto it = by_model.find(node->mName.C_Str());
    if (it == by_model.end()) return nullptr;
    size_t& taken = m_attributes_taken[light ? 0 : 1][it->first];
    return taken < it->second.size() ? &it->second[taken++] : nullptr;
}

bool Context::rd_lights(Scene& scene) {
    if (!m_import_spot_lights && !m_import_point_lights && !m_import_directional_lights) return true;
    const aiScene* ai = ai_scene();
    Vector<const aiNode*> nodes;
    // A failed search counts as finding nothing: an error under strict import, otherwise a success
    // with no lights.
    if (!ai || !find_all_nodes_by_type_recursive(ai->mRootNode, Attribute_Type::Light, nodes) || nodes.empty()) {
        if (m_import_strict) return m_logger.error(FBX_HERE("rd_lights"), "Scene does not contain any lights");
        return true;
    }
    // Filtering comes first, so the logged count and the strict check cover only lights that will
    // be read.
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
    // Also reached when the scene has lights but the import flags exclude each of their types.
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
    // The result decides the branch: a set from the file is used unscaled, and null leads to the
    // estimate from assimp's colour.
    if (const Property_Values* own = take_attribute(node, true)) {
        // The file's colour and intensity as they stand, with the format's
        // defaults (white, 100) where neither the light nor its class says.
        const Property_Values& defaults = m_file_attributes.light_defaults;
        const std::vector<double>* color = attribute_value(own, defaults, "Color", 3);
        const std::vector<double>* intensity = attribute_value(own, defaults, "Intensity", 1);
        light.head.color = color ? FBX_Vector{float((*color)[0]), float((*color)[1]), float((*color)[2]), 0}
                                 : FBX_Vector{1, 1, 1, 0};
        light.head.intensity = intensity ? float((*intensity)[0]) : 100.0f;
    } else {
        // Not found in the file: assimp's colour times intensity (in
        // percent) is split again, its brightest channel taken as the
        // intensity.
        const float r = source.mColorDiffuse.r, g = source.mColorDiffuse.g, b = source.mColorDiffuse.b;
        // For example, (0.5, 0.25, 0) has brightest 0.5 and scale 2, giving colour (1, 0.5, 0) and
        // intensity 50.
        const float brightest = std::max({r, g, b});
        // A black light would divide by zero; it gets colour and intensity 0 instead.
        const float scale = brightest > 0 ? 1.0f / brightest : 0.0f;
        light.head.color = {r * scale, g * scale, b * scale, 0};
        light.head.intensity = brightest * 100.0f;
    }
    // Only the union member that matches the type is written, so a reader must check the type
    // first.
    switch (source.mType) {
    case aiLightSource_POINT:
        light.head.type = FBX_LIGHT_POINT;
        light.head.u.point.position = Math::to_c(global.translation);
        break;
    case aiLightSource_DIRECTIONAL:
        light.head.type = FBX_LIGHT_DIRECTIONAL;
        // The direction is the node's whole global rotation as a quaternion, not a direction
        // vector.
        light.head.u.directional.direction = Math::to_c(global.rotation);
        break;
    case aiLightSource_SPOT:
        light.head.type = FBX_LIGHT_SPOT;
        light.head.u.spot.position = Math::to_c(global.translation);
        light.head.u.spot.direction = Math::to_c(global.rotation);
        light.head.u.spot.inner_angle = float(source.mAngleInnerCone * DEGREES);
        light.head.u.spot.outer_angle = float(source.mAngleOuterCone * DEGREES);
        break;
    // rd_lights has already filtered out other types; should one arrive, false makes append_named
    // remove the record.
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
    // back (inches in the file, millimetres here) comes from the file's own
    // properties, and the field of view is the file's horizontal one. A
    // camera without a film back (most files carry none) takes 1920 x 1080
    // without a word; one whose film back is not positive, with a warning.
    camera.head.film_dimensions[0] = 1920;
    camera.head.film_dimensions[1] = 1080;
    // This may be null; the lookups below still run, so the camera defaults can supply a film
    // back.
    const Property_Values* own = take_attribute(node, false);
    const Property_Values& defaults = m_file_attributes.camera_defaults;
    const std::vector<double>* film_width = attribute_value(own, defaults, "FilmWidth", 1);
    const std::vector<double>* film_height = attribute_value(own, defaults, "FilmHeight", 1);
    const std::vector<double>* squeeze = attribute_value(own, defaults, "FilmSqueezeRatio", 1);
    // One side is enough, the other then taking its default. A width of 1 inch alone gives 25.4 by
    // 15.5448 mm, and a squeeze ratio of 2 widens that to 50.8. A squeeze ratio without either
    // side has no effect.
    if (film_width || film_height) {
        const double height = (film_height ? (*film_height)[0] : DEFAULT_FILM_HEIGHT_INCHES) * MM_PER_INCH;
        const double width =
            (film_width ? (*film_width)[0] : DEFAULT_FILM_WIDTH_INCHES) * (squeeze ? (*squeeze)[0] : 1.0) * MM_PER_INCH;
        if (height <= 0 || width <= 0) {
            m_logger.warning(FBX_HERE("rd_camera"),
                             "Camera \"%s\" has malformed dimensions. Continuing but assuming 1920x1080 dimensions.",
                             camera.name);
        } else {
            camera.head.film_dimensions[0] = float(width);
            camera.head.film_dimensions[1] = float(height);
        }
    }
    camera.head.global_transform = Math::to_c(in_metres(convert(node_global_transform(node))));
    const float fov = float(source.mHorizontalFOV * DEGREES);
    camera.head.fov = fov;
    // The clip planes are distances and so take the import scale, which the field of view does
    // not.
    camera.head.near_plane = float(double(m_scale) * source.mClipPlaneNear);
    camera.head.far_plane = float(double(m_scale) * source.mClipPlaneFar);

    // One track per clip at the same index, so scene.animations must be complete before cameras
    // are read. Without clips the camera has no tracks.
    if (!camera.animations.resize(scene.animations.size()))
        return m_logger.error(FBX_HERE("rd_camera"), "Out of memory");
    for (uint64_t a = 0; a < scene.animations.size(); ++a) {
        const FBX_Animation& clip = scene.animations[a].head;
        Keyframe_Animation& track = camera.animations[a];
        // Each frame takes two entries, placement at 2f and field of view at 2f + 1: three frames
        // fill six entries, with placements at 0, 2 and 4. The count is widened before doubling so
        // that it cannot wrap at 32 bits.
        if (!track.frames.resize(2 * uint64_t(clip.frame_count)))
            return m_logger.error(FBX_HERE("rd_camera"), "Out of memory");
        track.head.id = a;
        // At 24 frames per second from 1.0 s, the samples fall at about 1.0, 1.0417 and 1.0833 s.
        const float step = 1.0f / clip.frame_rate;
        float t = clip.time_range.beg;
        for (uint32_t f = 0; f < clip.frame_count; ++f, t += step) {
            track.frames[2 * f] = in_metres(convert(evaluate_global(node, a, double(t))));
            Math::Transform view;
            // The field of view in degrees travels in translation.x, so odd entries must not be
            // read as placements. It is the camera's fixed value, the same in every frame.
            view.translation = {fov, 0, 0, 1};
            track.frames[2 * f + 1] = view;
        }
    }
    return true;
}

}  // namespace fbx
