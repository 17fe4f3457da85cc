#pragma once
// FBX files made in code: scenes built as assimp scenes and written by
// assimp's text FBX writer (edited where a file needs what that writer
// cannot write), or as binary FBX 7.4 through the test-side re-encoder.
// Used by the tests and by the fuzz target's seeds.

#include "qam/fbx/binary.hpp"

#include <assimp/Exporter.hpp>
#include <assimp/metadata.h>
#include <assimp/scene.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace fbx_test {

// ---------------------------------------------------------------- scenes in code

// A scene with a root node, one material and the given frame: `unit` in
// centimetres (FBX's UnitScaleFactor), Y up (assimp's default) or Z up.
inline std::unique_ptr<aiScene> new_scene(double unit = 100, bool z_up = true) {
    auto s = std::make_unique<aiScene>();
    s->mRootNode = new aiNode("RootNode");
    s->mMaterials = new aiMaterial*[1]{new aiMaterial()};
    s->mNumMaterials = 1;
    s->mMetaData = aiMetadata::Alloc(z_up ? 5 : 1);
    s->mMetaData->Set(0, "UnitScaleFactor", unit);
    if (z_up) {
        s->mMetaData->Set(1, "UpAxis", int32_t(2));
        s->mMetaData->Set(2, "FrontAxis", int32_t(1));
        s->mMetaData->Set(3, "FrontAxisSign", int32_t(-1));
        s->mMetaData->Set(4, "CoordAxis", int32_t(0));
    }
    return s;
}

template <class T>
void append(T**& items, unsigned& count, T* item) {
    T** grown = new T*[count + 1];
    for (unsigned i = 0; i < count; ++i) grown[i] = items[i];
    grown[count++] = item;
    delete[] items;
    items = grown;
}

inline aiNode* add_node(aiNode* parent, const char* name, aiVector3D at = {}, std::vector<unsigned> meshes = {}) {
    auto* n = new aiNode(name);
    n->mParent = parent;
    n->mTransformation = aiMatrix4x4::Translation(at, n->mTransformation);
    n->mNumMeshes = unsigned(meshes.size());
    if (!meshes.empty()) {
        n->mMeshes = new unsigned[meshes.size()];
        std::copy(meshes.begin(), meshes.end(), n->mMeshes);
    }
    append(parent->mChildren, parent->mNumChildren, n);
    return n;
}

inline unsigned add_mesh(aiScene& s, aiMesh* m) {
    append(s.mMeshes, s.mNumMeshes, m);
    return s.mNumMeshes - 1;
}

// Triangles over `points`, each corner its own vertex (as FBX polygon
// vertices), with per-face normals when asked.
inline aiMesh* triangle_mesh(const char* name, const std::vector<aiVector3D>& points,
                             const std::vector<unsigned>& corners, bool face_normals) {
    auto* m = new aiMesh();
    m->mName = name;
    m->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    m->mNumVertices = unsigned(corners.size());
    m->mVertices = new aiVector3D[corners.size()];
    if (face_normals) m->mNormals = new aiVector3D[corners.size()];
    m->mNumFaces = unsigned(corners.size() / 3);
    m->mFaces = new aiFace[m->mNumFaces];
    for (unsigned f = 0; f < m->mNumFaces; ++f) {
        const aiVector3D &a = points[corners[3 * f]], &b = points[corners[3 * f + 1]], &c = points[corners[3 * f + 2]];
        const aiVector3D normal = ((b - a) ^ (c - a)).Normalize();
        m->mFaces[f].mNumIndices = 3;
        m->mFaces[f].mIndices = new unsigned[3]{3 * f, 3 * f + 1, 3 * f + 2};
        for (unsigned v = 0; v < 3; ++v) {
            m->mVertices[3 * f + v] = points[corners[3 * f + v]];
            if (face_normals) m->mNormals[3 * f + v] = normal;
        }
    }
    return m;
}

// A unit cube: 8 corners, 12 triangles, outward face normals.
inline aiMesh* cube_mesh(const char* name = "Cube") {
    const std::vector<aiVector3D> p = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                       {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const std::vector<unsigned> corners = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                           2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5, 3, 0, 4, 3, 4, 7};
    return triangle_mesh(name, p, corners, true);
}

// One triangle.
inline aiMesh* triangle(const char* name = "Tri") {
    return triangle_mesh(name, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, true);
}

// Bone `name` over the listed vertices with one weight each; the mesh is
// bound with the joint at `bound_at` (its offset matrix undoes that).
inline void add_bone(aiMesh* m, const char* name, std::vector<std::pair<unsigned, float>> weights,
                     aiVector3D bound_at = {}) {
    auto* b = new aiBone();
    b->mName = name;
    aiMatrix4x4::Translation(-bound_at, b->mOffsetMatrix);
    b->mNumWeights = unsigned(weights.size());
    b->mWeights = new aiVertexWeight[weights.size()];
    for (size_t i = 0; i < weights.size(); ++i) b->mWeights[i] = {weights[i].first, weights[i].second};
    append(m->mBones, m->mNumBones, b);
}

// A clip whose keys for `node` are at the given frames (in seconds at
// `fps`, which is how assimp's writer takes key times), moving along x.
inline aiAnimation* add_clip(aiScene& s, const char* name, const char* node, std::vector<double> frames, double fps,
                             float x_per_frame = 1) {
    auto* a = new aiAnimation();
    a->mName = name;
    a->mTicksPerSecond = fps;
    // The writer ends the stack at whole seconds of the duration: past the last key.
    a->mDuration = (frames.back() / fps + 1) * fps;
    auto* c = new aiNodeAnim();
    c->mNodeName = node;
    c->mNumPositionKeys = unsigned(frames.size());
    c->mPositionKeys = new aiVectorKey[frames.size()];
    for (size_t i = 0; i < frames.size(); ++i)
        c->mPositionKeys[i] = aiVectorKey(frames[i] / fps, aiVector3D(float(frames[i]) * x_per_frame, 0, 0));
    c->mNumRotationKeys = 1;
    c->mRotationKeys = new aiQuatKey[1]{aiQuatKey(frames[0] / fps, aiQuaternion())};
    c->mNumScalingKeys = 1;
    c->mScalingKeys = new aiVectorKey[1]{aiVectorKey(frames[0] / fps, aiVector3D(1, 1, 1))};
    a->mNumChannels = 1;
    a->mChannels = new aiNodeAnim*[1]{c};
    append(s.mAnimations, s.mNumAnimations, a);
    return a;
}

// ---------------------------------------------------------------- files

// Empty when assimp's writer fails.
inline std::string text_fbx(const aiScene& s) {
    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(&s, "fbxa");
    std::string text = blob ? std::string(static_cast<const char*>(blob->data), blob->size) : std::string();
    if (text.ends_with("{\n")) text += "}\n";  // a scene without connections leaves their scope open
    return text;
}

// The same scene as binary FBX 7.4 (32-bit offsets).
inline std::string binary_fbx(const aiScene& s) {
    Assimp::Exporter exporter;
    const aiExportDataBlob* blob = exporter.ExportToBlob(&s, "fbx");
    std::vector<uint8_t> out;
    if (!blob || !fbx::seal_binary_fbx(static_cast<const uint8_t*>(blob->data), blob->size, out, 7400)) return {};
    return std::string(out.begin(), out.end());
}

// Adds objects and connections to a text FBX file of assimp's writer.
inline std::string with_objects(std::string text, const std::string& objects, const std::string& connections) {
    const size_t o = text.find("Objects:  {\n");
    if (o == std::string::npos) return {};
    text.insert(o + 12, objects);
    const size_t c = text.find("Connections:  {\n");
    if (c == std::string::npos) return {};
    text.insert(c + 16, connections);
    return text;
}

// A light or camera node: its attribute object and its model, placed at `x`
// on the x axis, below the root.
inline std::string light_objects(int id, const char* name, int type, double x, const char* extra = "") {
    return "\tNodeAttribute: " + std::to_string(id) + ", \"NodeAttribute::" + name +
           "\", \"Light\" {\n\t\tTypeFlags: \"Light\"\n\t\tGeometryVersion: 124\n\t\tProperties70:  {\n"
           "\t\t\tP: \"LightType\", \"enum\", \"\", \"\"," + std::to_string(type) +
           "\n\t\t\tP: \"Color\", \"Color\", \"\", \"A\",1,0.5,0\n\t\t\tP: \"Intensity\", \"Number\", \"\", \"A\",50\n" +
           extra + "\t\t}\n\t}\n\tModel: " + std::to_string(id + 1) + ", \"Model::" + name +
           "\", \"Light\" {\n\t\tVersion: 232\n\t\tProperties70:  {\n\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", "
           "\"\", \"A\"," + std::to_string(x) + ",0,0\n\t\t}\n\t}\n";
}
inline std::string camera_objects(int id, const char* name, double x) {
    return "\tNodeAttribute: " + std::to_string(id) + ", \"NodeAttribute::" + name +
           "\", \"Camera\" {\n\t\tTypeFlags: \"Camera\"\n\t\tGeometryVersion: 124\n\t\tProperties70:  {\n"
           "\t\t\tP: \"FieldOfView\", \"FieldOfView\", \"\", \"A\",40\n"
           "\t\t\tP: \"NearPlane\", \"double\", \"Number\", \"\",10\n"
           "\t\t\tP: \"FarPlane\", \"double\", \"Number\", \"\",5000\n\t\t}\n\t}\n\tModel: " +
           std::to_string(id + 1) + ", \"Model::" + name +
           "\", \"Camera\" {\n\t\tVersion: 232\n\t\tProperties70:  {\n\t\t\tP: \"Lcl Translation\", \"Lcl Translation\", "
           "\"\", \"A\"," + std::to_string(x) + ",0,0\n\t\t}\n\t}\n";
}
inline std::string attach(int id) {
    return "\tC: \"OO\", " + std::to_string(id) + ", " + std::to_string(id + 1) + "\n\tC: \"OO\", " +
           std::to_string(id + 1) + ", 0\n";
}

}  // namespace fbx_test
