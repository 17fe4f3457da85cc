// Mesh geometry: one triangulated mesh into welded vertex streams and
// triangle elements, and its blend-shape animation baked per clip.

#include "qam/fbx/context.hpp"

#include <assimp/scene.h>

#include <algorithm>
#include <string>

namespace fbx {
namespace {

// Turns one assimp mesh into the engine's streams in two passes. The first walks the triangle
// corners, gives each a position and the imported attributes, and either reuses an equal earlier
// vertex of the same control point or appends a new one, recording the choice in the element list.
// The second samples the blend-shape weights at every frame of every clip, moves the control
// points and writes one unwelded entry per corner. It depends on the first: it sizes its frames
// from the element list and copies attributes through the control-point map filled there. Both
// passes skip faces that are not triangles, which keeps their corner order the same.
Math::Vector vector_of(const aiVector3D& v, float w) { return {float(v.x), float(v.y), float(v.z), w}; }
Math::Vector vector_of(const aiColor4D& c) { return {float(c.r), float(c.g), float(c.b), float(c.a)}; }

// Equality is exact, with no tolerance, and includes w, so tangents that differ only in handedness
// stay apart. A corner holding a NaN is appended anew each time it is met.
bool same(const Math::Vector& a, const Math::Vector& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;  // a NaN never matches
}

}  // namespace

// The caller must supply control_point_mapping with one list per control point, since it is
// indexed here but not sized. A failure part way leaves the triangles read so far in the mesh.
bool Context::rd_mesh_data(const aiMesh* source, Mesh& mesh, Vector<Vector<uint32_t>>& control_point_mapping) {
    const Control_Points& points = m_control_points[source];
    int32_t polygons = 0;
    // Uses the same test as the main loop, so three times this count is exactly the number of
    // elements a complete read produces.
    for (unsigned f = 0; f < source->mNumFaces; ++f) polygons += source->mFaces[f].mNumIndices == 3;
    m_logger.info(FBX_HERE("rd_mesh_data"), "Mesh \"%s\" has %d polygons", mesh.name, polygons);

    Vertices& out = mesh.vertices;
    // The worst case is that nothing welds. Two triangles reserve 6 entries; if they share an edge
    // with equal attributes, they end as 6 elements but only 4 positions.
    const uint64_t most = 3 * uint64_t(polygons);
    if (!out.positions.reserve(most) || (m_import_model_normals && !out.normals.reserve(most)) ||
        (m_import_model_colors && !out.colors.reserve(most)) ||
        (m_import_model_tangents && !out.tangents.reserve(most)) || !mesh.elements.reserve(most))
        return m_logger.error(FBX_HERE("rd_mesh_data"), "Out of memory");
    if (polygons == 0) return true;

    // GetNumUVChannels counts the leading sets that are present, so any channel below this number
    // has coordinates to read.
    const unsigned channels = source->GetNumUVChannels();
    for (unsigned f = 0; f < source->mNumFaces; ++f) {
        const aiFace& face = source->mFaces[f];
        if (face.mNumIndices != 3) continue;  // points and lines left by the triangulation
        for (unsigned v = 0; v < 3; ++v) {
            const unsigned vertex = face.mIndices[v];
            // Checked before the index reaches any of the per-vertex arrays below, none of which
            // has a check of its own.
            if (vertex >= source->mNumVertices)
                return m_logger.error(FBX_HERE("rd_mesh_data"), "Mesh \"%s\" has broken topology and cannot be imported",
                                      mesh.name);
            const uint32_t control = points.of_vertex[vertex];
            const Math::Vector position = vector_of(source->mVertices[vertex], 1);
            // Computed even when normals are not imported, because the tangent's handedness needs
            // it. A mesh without normals gives zero for each corner, which compares equal and does
            // not hinder welding.
            const Math::Vector normal =
                source->mNormals ? Math::normalized3(vector_of(source->mNormals[vertex], 0)) : Math::ZERO;
            Math::Vector color = Math::ZERO;
            if (m_import_model_colors && source->mColors[0]) color = vector_of(source->mColors[0][vertex]);
            Math::Vector tangent = Math::ZERO;
            if (m_import_model_tangents) {
                const Math::Vector t =
                    source->mTangents ? Math::normalized3(vector_of(source->mTangents[vertex], 0)) : Math::ZERO;
                const Math::Vector b =
                    source->mBitangents ? Math::normalized3(vector_of(source->mBitangents[vertex], 0)) : Math::ZERO;
                // The sign tells whether the bitangent follows cross(normal, tangent). With normal
                // (0,0,1) and tangent (1,0,0) the cross product is (0,1,0), so a bitangent of
                // (0,-1,0) gives -1. Missing tangents or bitangents give a product of 0 and hence
                // +1.
                const float handedness = Math::dot3(Math::cross3(normal, t), b).x < 0 ? -1.0f : 1.0f;
                tangent = {t.x, t.y, t.z, handedness};
            }
            unsigned used = 0;
            if (m_import_model_uvs) {
                used = channels;
                if (channels > 4) {
                    m_logger.warning(FBX_HERE("rd_mesh_data"),
                                     "Mesh \"%s\" has too many UV channels (%d), only %d channels are supported. "
                                     "Continuing but ignoring the other channels",
                                     mesh.name, int32_t(channels), int32_t(4));
                    used = 4;
                }
            }

            // Weld with an earlier vertex of the same control point whose
            // position and imported attributes are equal (UVs not compared).
            Vector<uint32_t>& welded = control_point_mapping[control];
            // Signed and wider than an element index, so -1 cannot be mistaken for a real one.
            int64_t match = -1;
            for (uint32_t e : welded) {
                if (same(out.positions[e], position) && (!m_import_model_normals || same(out.normals[e], normal)) &&
                    (!m_import_model_colors || same(out.colors[e], color)) &&
                    (!m_import_model_tangents || same(out.tangents[e], tangent))) {
                    match = e;
                    break;
                }
            }
            if (match >= 0) {
                if (!mesh.elements.push_back(uint32_t(match)))
                    return m_logger.error(FBX_HERE("rd_mesh_data"), "Out of memory");
                mesh.control_index_to_welded_element.try_emplace(int32_t(control), uint32_t(match));
                continue;
            }
            // The index the new vertex will have, taken before the push. Every enabled stream
            // except the UVs must grow by one here, since the weld search reads them all at the
            // same index.
            const uint32_t e = uint32_t(out.positions.size());
            bool ok = mesh.elements.push_back(e) && out.positions.push_back(position);
            // try_emplace keeps an existing entry: a control point split into elements 3 and 7
            // stays mapped to 3. The vertex animation pass looks elements up through this map.
            mesh.control_index_to_welded_element.try_emplace(int32_t(control), e);
            ok = ok && (!m_import_model_normals || out.normals.push_back(normal));
            ok = ok && (!m_import_model_colors || out.colors.push_back(color));
            ok = ok && (!m_import_model_tangents || out.tangents.push_back(tangent));
            for (unsigned c = 0; ok && c < used; ++c) {
                const aiVector3D& uv = source->mTextureCoords[c][vertex];
                ok = out.uv_channels[c].push_back(FBX_Channel{float(uv.x), 1.0f - float(uv.y)});  // V flipped
            }
            // The element joins the weld list only after all its streams were written; otherwise a
            // later search could index a stream that lacks it.
            if (!ok || !welded.push_back(e)) return m_logger.error(FBX_HERE("rd_mesh_data"), "Out of memory");
        }
    }
    return true;
}

namespace {

// The morph tracks of a clip that drive `mesh`: keyed weights per target.
struct Morph_Weights {
    // Stays null when the clip has no track for the mesh. Every weight is then 0 and the frames
    // hold the rest shape.
    const aiMeshMorphAnim* track = nullptr;

    // The weight of target `index` at `ticks`, keys interpolated linearly;
    // a target a key does not name weighs 0 there.
    double at(unsigned index, double ticks) const {
        if (!track || track->mNumKeys == 0) return 0;
        auto weight = [&](const aiMeshMorphKey& key) {
            for (unsigned i = 0; i < key.mNumValuesAndWeights; ++i)
                if (key.mValues[i] == index) return key.mWeights[i];
            return 0.0;
        };
        const aiMeshMorphKey* keys = track->mKeys;
        // Times before the first key hold its weight, as times after the last key hold the last
        // one's.
        if (ticks <= keys[0].mTime) return weight(keys[0]);
        for (unsigned k = 1; k < track->mNumKeys; ++k) {
            // Reaching key k means ticks is not before key k-1, so the blend lies between 0 and 1.
            // Keys at 10 and 20 with weights 0.2 and 0.6 give 0.4 at tick 15.
            if (ticks < keys[k].mTime) {
                const double span = keys[k].mTime - keys[k - 1].mTime;
                const double blend = span > 0 ? (ticks - keys[k - 1].mTime) / span : 0;
                return weight(keys[k - 1]) + (weight(keys[k]) - weight(keys[k - 1])) * blend;
            }
        }
        return weight(keys[track->mNumKeys - 1]);
    }
};

}  // namespace

// Call after rd_mesh_data has succeeded for this mesh: the face indices are not checked again
// here. Skin weights reach the frames only if they are already in mesh.vertices.
bool Context::rd_mesh_vertex_animations(const aiMesh* source, Model&, Mesh& mesh, Scene& scene) {
    if (!m_import_animations) return true;
    const aiScene* ai = ai_scene();
    const Control_Points& points = m_control_points[source];
    const bool skinned = source->mNumBones > 0;

    // One target per blend-shape channel: assimp names a channel's shapes
    // after it, and of a channel with in-between shapes the last one counts.
    std::vector<unsigned> targets;
    // A later shape of the same name takes over the earlier one's slot. Shapes named Smile, Smile,
    // Blink leave targets {1, 2}, which are indices into mAnimMeshes and also what the weight keys
    // are searched for.
    for (unsigned i = 0; i < source->mNumAnimMeshes; ++i) {
        const aiAnimMesh* shape = source->mAnimMeshes[i];
        if (!shape) continue;
        bool replaced = false;
        for (unsigned& t : targets) {
            if (source->mAnimMeshes[t]->mName == shape->mName) {
                t = i;
                replaced = true;
            }
        }
        if (!replaced) targets.push_back(i);
    }
    if (targets.empty()) return true;  // point caches do not reach assimp: the mesh stays at rest

    // assimp names a mesh's weight track after the node that places it and
    // the mesh's place in that node ("Face*0").
    std::vector<std::string> track_names = {source->mName.C_Str()};
    const aiNode* node = m_first_node[source];
    for (unsigned i = 0; i < node->mNumMeshes; ++i)
        if (node->mMeshes[i] < ai->mNumMeshes && ai->mMeshes[node->mMeshes[i]] == source)
            track_names.push_back(std::string(node->mName.C_Str()) + "*" + std::to_string(i));

    for (uint64_t a = 0; a < scene.animations.size(); ++a) {
        const FBX_Animation& clip = scene.animations[a].head;
        m_logger.info(FBX_HERE("rd_mesh_vertex_animations"), "Baking %d frames of vertex animation for mesh \"%s\"",
                      clip.frame_count, mesh.name);
        Vertex_Animation* animation = mesh.vertex_animations.emplace_back();
        if (!animation || !animation->frames.resize(clip.frame_count))
            return m_logger.error(FBX_HERE("rd_mesh_vertex_animations"), "Out of memory");
        animation->head.id = a;

        Morph_Weights weights;
        // Clips are paired with assimp's animations by index, so both lists must keep the same
        // order. A clip past the end of assimp's list still gets its frames, at rest.
        const aiAnimation* track_clip = a < ai->mNumAnimations ? ai->mAnimations[a] : nullptr;
        for (unsigned c = 0; track_clip && c < track_clip->mNumMorphMeshChannels; ++c) {
            const aiMeshMorphAnim* track = track_clip->mMorphMeshChannels[c];
            if (track && std::find(track_names.begin(), track_names.end(), track->mName.C_Str()) != track_names.end()) {
                weights.track = track;
                break;
            }
        }
        // Without a rate in the file one tick counts as one frame: at 30 frames per second, 0.5 s
        // is tick 15.
        const double ticks_per_second =
            track_clip && track_clip->mTicksPerSecond > 0 ? track_clip->mTicksPerSecond : double(clip.frame_rate);

        const float step = 1.0f / clip.frame_rate;
        float t = clip.time_range.beg;
        std::vector<Math::Vector> animated(points.first_vertex.size());
        // One entry per triangle corner, not per welded vertex: a quad of 4 vertices and 6
        // elements takes 6 entries in every frame.
        const uint64_t entries = 3 * uint64_t(mesh.elements.size() / 3);
        for (uint32_t f = 0; f < clip.frame_count; ++f, t += step) {
            for (uint64_t c = 0; c < animated.size(); ++c) {
                // Each frame starts again from the rest position and every target adds its offset
                // from that same base, so neither the previous frame nor the order of targets
                // matters.
                const Math::Vector base = vector_of(source->mVertices[points.first_vertex[c]], 1);
                Math::Vector p = base;
                for (unsigned target : targets) {
                    const aiAnimMesh* shape = source->mAnimMeshes[target];
                    // A shape whose vertices do not match the mesh one to one cannot be indexed by
                    // the mesh's vertex numbers, so it adds nothing.
                    if (shape->mNumVertices != source->mNumVertices || !shape->mVertices) continue;
                    const float factor = float(weights.at(target, double(t) * ticks_per_second));
                    // With rest x = 2, shape x = 5 and weight 0.5 the result is 3.5. Both points
                    // have w = 1, so their difference has w = 0 and the sum remains a point.
                    p = p + (vector_of(shape->mVertices[points.first_vertex[c]], 1) - base) * factor;
                }
                animated[c] = p;
            }

            Vertices& frame = animation->frames[f];
            bool ok = frame.positions.resize(entries);
            ok = ok && (!m_import_model_tangents || frame.tangents.resize(entries));
            ok = ok && (!m_import_model_normals || frame.normals.resize(entries));
            ok = ok && (!m_import_model_colors || frame.colors.resize(entries));
            for (int c = 0; ok && m_import_model_uvs && c < 4; ++c) ok = frame.uv_channels[c].resize(entries);
            ok = ok && (!skinned || (frame.blend_weights.resize(entries) && frame.blend_indices.resize(entries)));
            if (!ok) return m_logger.error(FBX_HERE("rd_mesh_vertex_animations"), "Out of memory");

            // Runs over the corners in the order rd_mesh_data pushed elements, so entry k belongs
            // to the same corner as mesh.elements[k].
            uint64_t k = 0;
            for (unsigned p = 0; p < source->mNumFaces && k < entries; ++p) {
                const aiFace& face = source->mFaces[p];
                if (face.mNumIndices != 3) continue;
                for (unsigned v = 0; v < 3; ++v, ++k) {
                    const uint32_t control = points.of_vertex[face.mIndices[v]];
                    const uint32_t e = mesh.control_index_to_welded_element[int32_t(control)];
                    frame.positions[k] = animated[control];
                    // Only positions change from frame to frame; the other streams repeat the
                    // mesh's stored values.
                    if (m_import_model_tangents) frame.tangents[k] = mesh.vertices.tangents[e];
                    if (m_import_model_normals) frame.normals[k] = mesh.vertices.normals[e];
                    if (m_import_model_colors) frame.colors[k] = mesh.vertices.colors[e];
                    // Channels the mesh does not use are empty, so the size check must come before
                    // the read.
                    for (int c = 0; m_import_model_uvs && c < 4; ++c)
                        if (e < mesh.vertices.uv_channels[c].size())
                            frame.uv_channels[c][k] = mesh.vertices.uv_channels[c][e];
                    if (skinned && e < mesh.vertices.blend_weights.size()) {
                        frame.blend_weights[k] = mesh.vertices.blend_weights[e];
                        frame.blend_indices[k] = mesh.vertices.blend_indices[e];
                    }
                }
            }
        }
    }
    return true;
}

}  // namespace fbx
