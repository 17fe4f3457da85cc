// Animation clips: one per animation stack (assimp's animation), with its
// frame rate and key range, and the per-frame sampling of node transforms.
// assimp keeps keys, not curves: between keys the tracks are interpolated
// linearly (rotations spherically), whatever tangents the file gave.

#include "qam/fbx/context.hpp"

#include <assimp/metadata.h>
#include <assimp/scene.h>

#include <cmath>

namespace fbx {
namespace {

// FBX time unit, ticks in one second. Only the scene's TimeSpan values are divided by it; key
// times are divided by the clip's own rate instead.
constexpr double FBX_TICKS_PER_SECOND = 46186158000.0;

// Frames per second of the FBX time modes; 0 for the custom mode.
double mode_rate(int mode) {
    // Indexed by the mode number: mode 11 gives 24, mode 13 gives 23.976. The 0 at index 14 is the
    // custom mode, which scene_rate tests for.
    static constexpr double RATES[] = {30, 120, 100, 60, 50, 48, 30, 30, 29.97, 29.97, 25, 24,
                                       1000, 23.976, 0, 96, 72, 59.94};
    return mode >= 0 && mode < int(std::size(RATES)) ? RATES[mode] : 30;
}

// The result is above zero whatever the metadata holds, because callers divide by it. A custom
// mode without a usable custom rate ends at 24.
double scene_rate(const aiScene& scene) {
    // Stays 0 when the scene has no metadata or no such entry, which mode_rate turns into 30.
    int mode = 0;
    if (scene.mMetaData) scene.mMetaData->Get("FrameRate", mode);
    double rate = mode_rate(mode);
    if (rate == 0) {
        float custom = 0;
        double custom_d = 0;
        // assimp's Get succeeds only when the asked type matches the stored one, so float and
        // double are each tried.
        if (scene.mMetaData && scene.mMetaData->Get("CustomFrameRate", custom)) rate = custom;
        else if (scene.mMetaData && scene.mMetaData->Get("CustomFrameRate", custom_d)) rate = custom_d;
    }
    return rate > 0 ? rate : 24;
}

// A missing entry counts as 0, so a clip without keys in a scene without time spans runs from 0 to
// 0 and gets one frame.
int64_t timeline(const aiScene& scene, const char* key) {
    uint64_t ticks = 0;  // assimp stores the times as u64
    return scene.mMetaData && scene.mMetaData->Get(key, ticks) ? int64_t(ticks) : 0;
}

// Widens a range that the caller carries from one key list to the next. The first key met seeds
// it, so the initial zeros don't count: keys at 10 and 20 give 10 to 20, not 0 to 20. Keys need
// not be sorted.
template <class Key>
void key_range(const Key* keys, unsigned count, double& first, double& last, bool& any) {
    for (unsigned k = 0; k < count; ++k) {
        first = any ? std::min(first, keys[k].mTime) : keys[k].mTime;
        last = any ? std::max(last, keys[k].mTime) : keys[k].mTime;
        any = true;
    }
}

}  // namespace

// Must run before rd_keyframe_animations, which takes each clip's range, rate and frame count from
// the heads filled here.
bool Context::rd_animations(Scene& scene) {
    if (!m_import_animations) return true;
    const aiScene& ai = *ai_scene();
    const unsigned n = ai.mNumAnimations;
    if (!scene.animations.resize(n)) return m_logger.error(FBX_HERE("rd_animations"), "Out of memory");
    m_logger.info(FBX_HERE("rd_animations"), "Detected %d animations", int32_t(n));
    if (n > 0)
        m_logger.info(FBX_HERE("rd_animations"),
                      "Animation curves are sampled between their keys; their tangents are not read");
    // One channel map per clip, under the same index as scene.animations.
    m_channels.assign(n, {});
    for (unsigned a = 0; a < n; ++a) {
        const aiAnimation* stack = ai.mAnimations[a];
        if (!stack) return false;
        // try_emplace keeps the first channel when two name the same node.
        for (unsigned c = 0; c < stack->mNumChannels; ++c)
            if (stack->mChannels[c]) m_channels[a].try_emplace(stack->mChannels[c]->mNodeName.C_Str(), stack->mChannels[c]);

        Animation& clip = scene.animations[a];
        Optional<String> name = unique_name(FBX_NAME_ANIM, stack->mName.C_Str());
        if (!name.has_value()) return m_logger.error(FBX_HERE("rd_animations"), "Out of memory");
        clip.name = std::move(*name);

        // The key range in whole frames of the clip's rate.
        const double rate = stack->mTicksPerSecond > 0 ? stack->mTicksPerSecond : scene_rate(ai);
        double first = 0, last = 0;
        bool any = false;
        // Every channel widens the range, even one the map above passed over as a duplicate.
        for (unsigned c = 0; c < stack->mNumChannels; ++c) {
            const aiNodeAnim* t = stack->mChannels[c];
            if (!t) continue;
            key_range(t->mPositionKeys, t->mNumPositionKeys, first, last, any);
            key_range(t->mRotationKeys, t->mNumRotationKeys, first, last, any);
            key_range(t->mScalingKeys, t->mNumScalingKeys, first, last, any);
        }
        for (unsigned c = 0; c < stack->mNumMorphMeshChannels; ++c)
            if (const aiMeshMorphAnim* t = stack->mMorphMeshChannels[c]) key_range(t->mKeys, t->mNumKeys, first, last, any);
        FBX_Animation& head = clip.head;
        if (any) {
            // assimp's key times are ticks of the clip's rate: whole frames.
            const double beg = std::round(first), end = std::round(last);
            // Frames become seconds: keys from 0 to 48 at 24 fps give 0 to 2 s.
            head.time_range = {float(beg / rate), float(end / rate)};
            head.frame_rate = float(rate);
        } else {
            // No keys at all: the clip takes the scene's time span and rate.
            head.time_range = {float(double(timeline(ai, "TimeSpanStart")) / FBX_TICKS_PER_SECOND),
                               float(double(timeline(ai, "TimeSpanStop")) / FBX_TICKS_PER_SECOND)};
            head.frame_rate = float(scene_rate(ai));
        }
        // Keeps the duration, and so the frame count, from going negative when a time span is
        // stored backwards.
        if (head.time_range.beg > head.time_range.end) std::swap(head.time_range.beg, head.time_range.end);
        head.duration = head.time_range.end - head.time_range.beg;
        // 1 + the nearest whole number of frames (halves away from zero),
        // its low 32 bits; a span beyond any count gives one frame.
        const double frames = std::round(double(head.duration * head.frame_rate));
        // Both ends are sampled, hence the 1: 2 s at 24 fps gives 49 frames. The 9e18 bound keeps
        // the cast to int64_t and the addition in range.
        head.frame_count = std::isfinite(frames) && std::fabs(frames) < 9e18 ? uint32_t(1 + int64_t(frames)) : 1;
        m_logger.info(FBX_HERE("rd_animations"), "  %s (%fs @ %f fps)", clip.name, head.duration, head.frame_rate);
    }
    return true;
}

// Samples one node over every clip, giving one track per clip in clip order.
bool Context::rd_keyframe_animations(const aiNode* node, Scene& scene, Vector<Keyframe_Animation>& animations) {
    if (!m_import_animations) return true;
    if (!animations.resize(scene.animations.size()))
        return m_logger.error(FBX_HERE("rd_keyframe_animations"), "Out of memory");
    for (uint64_t a = 0; a < scene.animations.size(); ++a) {
        const FBX_Animation& clip = scene.animations[a].head;
        Keyframe_Animation& track = animations[a];
        if (!track.frames.resize(clip.frame_count))
            return m_logger.error(FBX_HERE("rd_keyframe_animations"), "Out of memory");
        // The id is the clip's index in scene.animations.
        track.head.id = a;
        const float step = 1.0f / clip.frame_rate;
        float t = clip.time_range.beg;
        // Frame 0 falls on the range's start and each later one a step on, so the 49th frame of a
        // 24 fps clip from 0 lies at about 2 s.
        for (uint32_t f = 0; f < clip.frame_count; ++f, t += step)
            track.frames[f] = in_metres(convert(evaluate_global(node, a, double(t))));
    }
    return true;
}

}  // namespace fbx
