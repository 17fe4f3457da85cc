// The FBX bridge's import and export on files the tests make: scenes built
// as assimp scenes, written as text FBX by assimp or as binary FBX 7.4, read
// through fbx_read; and scenes written by fbx_write read back.

#include "fbx_fixtures.hpp"
#include "fbx_text_scene.hpp"
#include "qam/fbx/math.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>
#include <numbers>

namespace {
namespace fbx_import_test {

using namespace fbx_test;

constexpr uint64_t MESHES = FBX_IMPORT_MODELS | FBX_IMPORT_MODEL_NORMALS | FBX_IMPORT_MODEL_UVS;
constexpr uint64_t LIGHTS = FBX_IMPORT_POINT_LIGHTS | FBX_IMPORT_SPOT_LIGHTS | FBX_IMPORT_DIRECTIONAL_LIGHTS;

void expect_vector(const FBX_Vector& v, float x, float y, float z, float w, float tolerance, const std::string& what) {
    EXPECT_NEAR(v.x, x, tolerance) << what;
    EXPECT_NEAR(v.y, y, tolerance) << what;
    EXPECT_NEAR(v.z, z, tolerance) << what;
    EXPECT_NEAR(v.w, w, tolerance) << what;
}

FBX_Vector rotated(const FBX_Quaternion& q, float x, float y, float z) {
    const Math::Vector r = Math::rotate(Math::Quaternion{q.x, q.y, q.z, q.w}, Math::Vector{x, y, z, 0});
    return {r.x, r.y, r.z, r.w};
}

// ---------------------------------------------------------------- meshes

TEST(FbxImport, MeshesInTheImportsFrame) {
    struct Case {
        const char* what;
        bool binary;
        double unit;  // centimetres per file unit
        bool z_up;
        uint64_t flags;
        int64_t vertices, elements;
        float scale;               // of the instance (m_scale)
        float x, y, z;             // its translation, in metres
    };
    const Case cases[] = {
        {"text, metres, Z up, normals: 24 welded vertices", false, 100, true, MESHES, 24, 36, 1, 100, 0, 5},
        {"text, positions only: 8 vertices", false, 100, true, FBX_IMPORT_MODELS, 8, 36, 1, 100, 0, 5},
        {"binary FBX 7.4 alike", true, 100, true, MESHES, 24, 36, 1, 100, 0, 5},
        {"centimetres: scaled by 0.01", false, 1, true, MESHES, 24, 36, 0.01f, 1, 0, 0.05f},
        {"Y up: turned to Z up", false, 100, false, MESHES, 24, 36, 1, 100, -5, 0},
        {"binary, Y up in centimetres", true, 1, false, MESHES, 24, 36, 0.01f, 1, -0.05f, 0},
    };
    for (const Case& c : cases) {
        auto s = new_scene(c.unit, c.z_up);
        add_node(s->mRootNode, "Box", {100, 0, 5}, {add_mesh(*s, cube_mesh())});
        Read r(c.binary ? binary_fbx(*s) : text_fbx(*s), c.flags);
        ASSERT_NE(r.scene, nullptr) << c.what << "\n" << r.log.all();
        ASSERT_EQ(r.scene->models.len, 1) << c.what;
        ASSERT_EQ(r.model().meshes.len, 1) << c.what;
        const FBX_Mesh& m = r.mesh(0);
        EXPECT_EQ(str(m.name), "Box") << c.what;
        EXPECT_EQ(m.vertices->head.positions.len, c.vertices) << c.what;
        EXPECT_EQ(m.elements.len, c.elements) << c.what;
        EXPECT_EQ(m.vertices->head.normals.len, c.flags & FBX_IMPORT_MODEL_NORMALS ? c.vertices : 0) << c.what;
        const FBX_Transform& t = m.global_transform;
        expect_vector(t.translation, c.x, c.y, c.z, c.scale, 1e-4f, c.what);
        expect_vector(t.scale, c.scale, c.scale, c.scale, c.scale, 1e-6f, c.what);
        // Positions keep the file's values; every element names a vertex.
        float highest = 0;
        for (int64_t i = 0; i < m.vertices->head.positions.len; ++i) {
            const FBX_Vector& p = m.vertices->head.positions.data[i];
            EXPECT_EQ(p.w, 1) << c.what;
            highest = std::max({highest, p.x, p.y, p.z});
        }
        EXPECT_EQ(highest, 1) << c.what;
        for (int64_t i = 0; i < m.elements.len; ++i) EXPECT_LT(int64_t(m.elements.data[i]), c.vertices) << c.what;
        // A point of the cube's top lands above its bottom in Z-up space.
        const FBX_Vector up = rotated(t.rotation, 0, 0, 1);
        const FBX_Vector file_up = c.z_up ? up : rotated(t.rotation, 0, 1, 0);
        EXPECT_NEAR(file_up.z, 1, 1e-5f) << c.what;
        EXPECT_TRUE(r.log.has(FBX_LOG_INFO, "Mesh \"Box\" has 12 polygons")) << c.what;
        EXPECT_EQ(r.scene->system_unit, 0);
    }
}

TEST(FbxImport, EveryPlacementIsAnInstanceWithAUniqueName) {
    auto s = new_scene();
    const unsigned rock = add_mesh(*s, cube_mesh("Rock"));
    add_node(s->mRootNode, "Rock", {1, 0, 0}, {rock});
    aiNode* group = add_node(s->mRootNode, "Group", {0, 10, 0});
    add_node(group, "Rock", {2, 0, 0}, {rock});
    add_node(s->mRootNode, "Rock (1)", {3, 0, 0}, {rock});
    Read r(text_fbx(*s), MESHES);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    ASSERT_EQ(r.model().meshes.len, 3);
    EXPECT_TRUE(r.log.has(FBX_LOG_INFO, "Detected 1 meshes")) << r.log.all();
    const char* names[] = {"Rock", "Rock (1)", "Rock [1]"};
    const float x[] = {1, 2, 3}, y[] = {0, 10, 0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(str(r.mesh(i).name), names[i]);
        expect_vector(r.mesh(i).global_transform.translation, x[i], y[i], 0, 1, 1e-5f, names[i]);
        EXPECT_EQ(r.vertices(i).positions.len, 24);  // full copies
        if (i > 0) {
            EXPECT_NE(r.vertices(i).positions.data, r.vertices(0).positions.data);
        }
    }
}

TEST(FbxImport, HiddenMeshesAreLeftOut) {
    auto s = new_scene();
    const unsigned shared = add_mesh(*s, triangle("Shared"));
    add_node(s->mRootNode, "Hidden", {}, {shared});  // the mesh's first node
    add_node(s->mRootNode, "Shown", {}, {shared});
    add_node(s->mRootNode, "Kept", {}, {add_mesh(*s, cube_mesh())});
    std::string text = text_fbx(*s);
    const std::string model = "\"Model::Hidden\", \"Mesh\" {\n\t\tVersion: 232\n\t\tProperties70:  {\n";
    const size_t at = text.find(model);
    ASSERT_NE(at, std::string::npos);
    // Typed as a number: assimp passes it on (a property of the type
    // "Visibility" it drops).
    text.insert(at + model.size(), "\t\t\tP: \"Visibility\", \"double\", \"Number\", \"A\",0\n");
    Read r(text, MESHES);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    EXPECT_TRUE(r.log.has(FBX_LOG_INFO, "Mesh \"Hidden\" is disabled in the scene. Continuing but mesh is being ignored."))
        << r.log.all();
    EXPECT_TRUE(r.log.has(FBX_LOG_INFO, "Detected 1 meshes")) << r.log.all();
    ASSERT_EQ(r.model().meshes.len, 1);  // not under "Shown" either
    EXPECT_EQ(str(r.mesh(0).name), "Kept");
}

TEST(FbxImport, QuadsAreTriangulatedAndMissingNormalsGenerated) {
    auto s = new_scene();
    auto* quad = new aiMesh();
    quad->mName = "Quad";
    quad->mPrimitiveTypes = aiPrimitiveType_POLYGON;
    quad->mNumVertices = 4;
    quad->mVertices = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    quad->mNumFaces = 1;
    quad->mFaces = new aiFace[1];
    quad->mFaces[0].mNumIndices = 4;
    quad->mFaces[0].mIndices = new unsigned[4]{0, 1, 2, 3};
    add_node(s->mRootNode, "Quad", {}, {add_mesh(*s, quad)});
    const std::string file = text_fbx(*s);
    {
        Read r(file, MESHES);
        ASSERT_NE(r.scene, nullptr) << r.log.all();
        EXPECT_TRUE(r.log.has(FBX_LOG_INFO, "Triangulating mesh \"Quad\"")) << r.log.all();
        EXPECT_TRUE(r.log.has(FBX_LOG_INFO, "Generating normals for mesh \"Quad\"")) << r.log.all();
        EXPECT_EQ(r.mesh(0).elements.len, 6);
        EXPECT_EQ(r.vertices(0).positions.len, 4);  // one flat normal: fully welded
        expect_vector(r.vertices(0).normals.data[0], 0, 0, 1, 0, 1e-6f, "normal");
    }
    Read r(file, FBX_IMPORT_MODELS);
    ASSERT_NE(r.scene, nullptr);
    EXPECT_FALSE(r.log.has(FBX_LOG_INFO, "Generating normals for mesh \"Quad\""));
    EXPECT_EQ(r.vertices(0).normals.len, 0);
}

TEST(FbxImport, UvsAreFlippedAndDoNotSplitVertices) {
    auto s = new_scene();
    aiMesh* m = triangle_mesh("Pair", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3}, false);
    m->mNumUVComponents[0] = 2;
    m->mTextureCoords[0] = new aiVector3D[6]{{0.25f, 0.75f, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.5f, 0}, {1, 0, 0}, {1, 1, 0}};
    add_node(s->mRootNode, "Pair", {}, {add_mesh(*s, m)});
    Read r(text_fbx(*s), FBX_IMPORT_MODELS | FBX_IMPORT_MODEL_UVS);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    const FBX_Vertices& v = r.vertices(0);
    ASSERT_EQ(v.positions.len, 4);  // corner (0, 1) has two UVs but welds: the first one stays
    ASSERT_EQ(v.uv_channels[0].len, 4);
    EXPECT_EQ(v.uv_channels[1].len, 0);
    EXPECT_FLOAT_EQ(v.uv_channels[0].data[0].u, 0.25f);
    EXPECT_FLOAT_EQ(v.uv_channels[0].data[0].v, 0.25f);
    EXPECT_FLOAT_EQ(v.uv_channels[0].data[2].v, 0.0f);  // (0, 1) of the first triangle
}

// ---------------------------------------------------------------- skinning

TEST(FbxImport, SkinsGiveBonesPerMeshWithParentsAndFourWeights) {
    auto s = new_scene();
    // Hip > Knee > Foot; two triangles skinned to all three.
    aiNode* hip = add_node(s->mRootNode, "Hip", {0, 0, 1});
    aiNode* knee = add_node(hip, "Knee", {0, 0, -0.5f});
    add_node(knee, "Foot", {0, 0, -0.5f});
    for (const char* name : {"Left", "Right"}) {
        aiMesh* m = triangle(name);
        add_bone(m, "Hip", {{0, 1}}, {0, 0, 1});
        add_bone(m, "Knee", {{1, 1}}, {0, 0, 0.5f});
        add_bone(m, "Foot", {{2, 0.5f}, {1, 0}});
        add_node(s->mRootNode, name, {}, {add_mesh(*s, m)});
    }
    Read r(text_fbx(*s), MESHES);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    ASSERT_NE(r.model().skeleton, nullptr);
    const FBX_Skeleton& sk = r.model().skeleton->head;
    ASSERT_EQ(sk.bones.len, 6);
    // Bones come in the file's cluster order, one per cluster of each mesh.
    std::map<std::string, int> index;
    for (int b = 0; b < 6; ++b) index[str(sk.bones.data[b].head.name)] = b;
    for (const char* name : {"Hip", "Knee", "Foot", "Hip (1)", "Knee (1)", "Foot (1)"}) ASSERT_EQ(index.count(name), 1u) << name;
    EXPECT_LT(index["Foot"], 3);
    EXPECT_GE(index["Foot (1)"], 3);
    const std::pair<const char*, const char*> parents[] = {{"Hip", nullptr},          {"Knee", "Hip"},
                                                          {"Foot", "Knee"},          {"Hip (1)", nullptr},
                                                          {"Knee (1)", "Hip (1)"}, {"Foot (1)", "Knee (1)"}};
    for (const auto& [bone, parent] : parents)
        EXPECT_EQ(sk.bones.data[index[bone]].head.parent, parent ? index[parent] : -1) << bone;
    // The bind pose: the knee at z 0.5, its inverse taking it back to 0.
    expect_vector(sk.bones.data[index["Knee"]].head.global_transform.translation, 0, 0, 0.5f, 1, 1e-5f, "knee");
    expect_vector(sk.bones.data[index["Knee"]].head.inv_bind_pose.translation, 0, 0, -0.5f, 1, 1e-5f, "knee inverse");
    for (int64_t mesh = 0; mesh < 2; ++mesh) {
        const FBX_Vertices& v = r.vertices(mesh);
        const std::string suffix = mesh ? " (1)" : "";
        EXPECT_EQ(r.mesh(mesh).skinned, 1u);
        ASSERT_EQ(v.blend_indices.len, 3);
        const std::string bound[] = {"Hip" + suffix, "Knee" + suffix, "Foot" + suffix};
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(v.blend_indices.data[i].i[0], uint32_t(index[bound[i]]));  // skeleton-wide: 3 to 5 for the second
            EXPECT_EQ(v.blend_weights.data[i].w[0], 1.0f);                        // normalised; the weight 0 dropped
            EXPECT_EQ(v.blend_weights.data[i].w[1], 0.0f);
        }
    }
}

TEST(FbxImport, SixInfluencesReduceToFour) {
    auto s = new_scene();
    aiMesh* m = triangle("Blob");
    const float weights[] = {0.3f, 0.1f, 0.2f, 0.1f, 0.2f, 0.1f};
    const char* joints[] = {"J0", "J1", "J2", "J3", "J4", "J5"};
    for (int j = 0; j < 6; ++j) {
        add_node(s->mRootNode, joints[j]);
        add_bone(m, joints[j], {{0, weights[j]}, {1, 1}, {2, 1}});
    }
    add_node(s->mRootNode, "Blob", {}, {add_mesh(*s, m)});
    Read r(text_fbx(*s), MESHES);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    const FBX_Vertices& v = r.vertices(0);
    ASSERT_EQ(v.blend_weights.len, 3);
    // The 0.3, 0.2, 0.2 and the last 0.1, in cluster order, normalised.
    const float kept[] = {0.375f, 0.25f, 0.25f, 0.125f};
    const uint32_t bones[] = {0, 2, 4, 5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(v.blend_weights.data[0].w[i], kept[i], 1e-6f) << i;
        EXPECT_EQ(v.blend_indices.data[0].i[i], bones[i]) << i;
    }
    EXPECT_TRUE(r.log.has(FBX_LOG_WARNING,
                          "Too many skinning influences (6) per bone in mesh \"Blob\". Continuing but influences have "
                          "been reduced to a maximum of 4 vertices per bone."))
        << r.log.all();
}

// ---------------------------------------------------------------- animation

TEST(FbxImport, ClipsAreSampledPerFrameOverTheirKeys) {
    // A mesh below a joint that walks along x, skinned to it.
    auto s = new_scene();
    aiNode* walker = add_node(s->mRootNode, "Walker");
    aiMesh* m = triangle("Body");
    add_bone(m, "Walker", {{0, 1}, {1, 1}, {2, 1}});
    add_node(walker, "Body", {}, {add_mesh(*s, m)});
    add_clip(*s, "Walk", "Walker", {10, 60}, 24);
    Read r(text_fbx(*s), MESHES | FBX_IMPORT_ANIMATIONS);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    ASSERT_EQ(r.scene->animations.len, 1);
    const FBX_Animation& clip = r.scene->animations.data[0].head;
    EXPECT_EQ(str(clip.name), "Walk");
    EXPECT_FLOAT_EQ(clip.frame_rate, 24);
    EXPECT_NEAR(clip.time_range.beg, 10 / 24.0, 1e-5);
    EXPECT_NEAR(clip.time_range.end, 2.5, 1e-5);
    EXPECT_NEAR(clip.duration, 50 / 24.0, 1e-5);
    EXPECT_EQ(clip.frame_count, 51u);
    EXPECT_TRUE(r.log.has(FBX_LOG_INFO, "Detected 1 animations"));

    // The mesh's track: x runs from 10 to 60 with the frames.
    ASSERT_EQ(r.mesh(0).keyframe_animations.len, 1);
    const FBX_Keyframe_Animation& track = r.mesh(0).keyframe_animations.data[0].head;
    EXPECT_EQ(track.id, 0u);
    ASSERT_EQ(track.frames.len, 51);
    for (int f : {0, 25, 50}) EXPECT_NEAR(track.frames.data[f].translation.x, 10 + f, 1e-3f) << f;
    // The skeleton's: one bone, the same motion.
    const FBX_Skeleton& sk = r.model().skeleton->head;
    ASSERT_EQ(sk.animations.len, 1);
    ASSERT_EQ(sk.animations.data[0].head.frames.len, 51);
    EXPECT_NEAR(sk.animations.data[0].head.frames.data[50].translation.x, 60, 1e-3f);

    // Without the option: no clips, no tracks.
    Read none(text_fbx(*s), MESHES);
    ASSERT_NE(none.scene, nullptr);
    EXPECT_EQ(none.scene->animations.len, 0);
    EXPECT_EQ(none.mesh(0).keyframe_animations.len, 0);
    EXPECT_EQ(none.model().skeleton->head.animations.len, 0);
}

// A rotated node with a non-uniform scale keeps that scale, along its own
// axes, on every sampled frame of a clip that only moves it: a box stretched
// to twice its height in a Y-up file, lying on its back, sliding along x.
TEST(FbxImport, ClipsKeepTheStaticScaleOfARotatedNode) {
    auto s = new_scene(100, false);  // metres, Y up
    aiNode* box = add_node(s->mRootNode, "Box", {}, {add_mesh(*s, triangle())});
    const aiQuaternion lying(aiVector3D(1, 0, 0), float(std::numbers::pi / 2));
    const aiMatrix4x4 rotation(lying.GetMatrix());
    aiMatrix4x4 scale;
    aiMatrix4x4::Scaling(aiVector3D(1, 2, 1), scale);
    box->mTransformation = rotation * scale;
    // The clip moves the box; its rotation and scale keys hold the rest pose.
    aiNodeAnim& channel = *add_clip(*s, "Slide", "Box", {0, 10}, 24)->mChannels[0];
    channel.mRotationKeys[0].mValue = lying;
    channel.mScalingKeys[0].mValue = aiVector3D(1, 2, 1);
    Read r(text_fbx(*s), MESHES | FBX_IMPORT_ANIMATIONS);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    expect_vector(r.mesh(0).global_transform.scale, 1, 2, 1, 1, 1e-4f, "static scale");
    ASSERT_EQ(r.mesh(0).keyframe_animations.len, 1);
    const FBX_Keyframe_Animation& track = r.mesh(0).keyframe_animations.data[0].head;
    ASSERT_EQ(track.frames.len, 11);
    const FBX_Quaternion& q = r.mesh(0).global_transform.rotation;
    for (int64_t f = 0; f < track.frames.len; ++f) {
        const FBX_Transform& t = track.frames.data[f];
        expect_vector(t.scale, 1, 2, 1, 1, 1e-4f, "frame " + std::to_string(f));
        // The same orientation as at rest: the box's height stays where it was.
        const FBX_Vector up = rotated(t.rotation, 0, 2, 0), rest = rotated(q, 0, 2, 0);
        expect_vector(up, rest.x, rest.y, rest.z, 0, 1e-4f, "frame " + std::to_string(f));
    }
}

TEST(FbxImport, BlendShapesBakeIntoVertexAnimations) {
    auto s = new_scene();
    aiMesh* m = triangle("Face");
    m->mNumAnimMeshes = 1;
    m->mAnimMeshes = new aiAnimMesh*[1]{new aiAnimMesh()};
    aiAnimMesh* smile = m->mAnimMeshes[0];
    smile->mName = "Smile";
    smile->mNumVertices = 3;
    smile->mVertices = new aiVector3D[3]{{0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
    add_node(s->mRootNode, "Face", {}, {add_mesh(*s, m)});
    add_clip(*s, "Talk", "Face", {0, 10}, 24, 0);
    std::string text = text_fbx(*s);
    // assimp's writer leaves out the shape's normals, without which its
    // reader drops the shape, and writes no weight curve: both added here.
    const std::string channel = object_id(text, "Deformer: (\\d+), \"SubDeformer::Smile\"");
    const std::string layer = object_id(text, "AnimationLayer: (\\d+),");
    const size_t at = text.find("\t\t} \n\t}", text.find("Blendshape::Smile"));
    ASSERT_NE(at, std::string::npos);
    text.insert(at + 5, "\t\tNormals: *9 {\n\t\t\ta: 0,0,0,0,0,0,0,0,0\n\t\t}\n");
    const std::string ticks_10 = std::to_string(int64_t(46186158000) * 10 / 24);
    text = with_objects(text,
                        "\tAnimationCurveNode: 4000001, \"AnimCurveNode::DeformPercent\", \"\" {\n\t\tProperties70:  {\n"
                        "\t\t\tP: \"d|DeformPercent\", \"Number\", \"\", \"A\",50\n\t\t}\n\t}\n"
                        "\tAnimationCurve: 4000002, \"AnimCurve::\", \"\" {\n\t\tDefault: 50\n\t\tKeyVer: 4009\n"
                        "\t\tKeyTime: *2 {\n\t\t\ta: 0," + ticks_10 + "\n\t\t}\n\t\tKeyValueFloat: *2 {\n\t\t\ta: 50,50\n\t\t}\n"
                        "\t\tKeyAttrFlags: *1 {\n\t\t\ta: 0\n\t\t}\n\t\tKeyAttrDataFloat: *4 {\n\t\t\ta: 0,0,0,0\n\t\t}\n"
                        "\t\tKeyAttrRefCount: *1 {\n\t\t\ta: 2\n\t\t}\n\t}\n",
                        "\tC: \"OO\", 4000001, " + layer + "\n\tC: \"OP\", 4000001, " + channel +
                            ", \"DeformPercent\"\n\tC: \"OP\", 4000002, 4000001, \"d|DeformPercent\"\n");
        Read r(text, MESHES | FBX_IMPORT_ANIMATIONS);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    ASSERT_EQ(r.mesh(0).vertex_animations.len, 1) << r.log.all();
    const FBX_Vertex_Animation& va = r.mesh(0).vertex_animations.data[0].head;
    EXPECT_EQ(va.id, 0u);
    ASSERT_EQ(va.frames.len, 11);
    EXPECT_TRUE(r.log.has(FBX_LOG_INFO, "Baking 11 frames of vertex animation for mesh \"Face\"")) << r.log.all();
    for (int f : {0, 5, 10}) {
        const FBX_Vertices& frame = va.frames.data[f].head;
        ASSERT_EQ(frame.positions.len, 3);
        ASSERT_EQ(frame.normals.len, 3);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(frame.positions.data[k].z, 1, 1e-5f) << "halfway, frame " << f;
        EXPECT_NEAR(frame.positions.data[1].x, 1, 1e-5f);
        expect_vector(frame.normals.data[0], 0, 0, 1, 0, 1e-6f, "rest normal");
    }
}

// ---------------------------------------------------------------- lights and cameras

// A text file an editor saved with a byte order mark reads as the same file
// without it: its meshes, its lights (read from the file's own text too)
// and what the reader logs.
TEST(FbxImport, ATextFileWithAByteOrderMarkReadsAsWithout) {
    auto s = new_scene(1);
    add_node(s->mRootNode, "Box", {100, 0, 5}, {add_mesh(*s, cube_mesh())});
    const std::string file =
        with_objects(text_fbx(*s), light_objects(2000001, "Bulb", 0, 100), attach(2000001));
    Read plain(file, MESHES | LIGHTS);
    Read marked("\xEF\xBB\xBF" + file, MESHES | LIGHTS);
    ASSERT_NE(plain.scene, nullptr) << plain.log.all();
    ASSERT_NE(marked.scene, nullptr) << marked.log.all();
    EXPECT_EQ(marked.log.all(), plain.log.all());
    ASSERT_EQ(marked.model().meshes.len, 1);
    const FBX_Vertices& a = plain.vertices(0);
    const FBX_Vertices& b = marked.vertices(0);
    ASSERT_EQ(b.positions.len, a.positions.len);
    for (int64_t i = 0; i < a.positions.len; ++i)
        EXPECT_EQ(std::memcmp(&a.positions.data[i], &b.positions.data[i], sizeof(FBX_Vector)), 0) << i;
    ASSERT_EQ(marked.mesh(0).elements.len, plain.mesh(0).elements.len);
    ASSERT_EQ(marked.scene->lights.len, 1);
    EXPECT_EQ(marked.scene->lights.data[0].head.intensity, plain.scene->lights.data[0].head.intensity);
}

TEST(FbxImport, LightsAndCameras) {
    auto s = new_scene(1);  // centimetres
    add_node(s->mRootNode, "Box", {}, {add_mesh(*s, triangle())});
    add_clip(*s, "Pan", "Box", {0, 4}, 24);
    const std::string angles =
        "\t\t\tP: \"InnerAngle\", \"Number\", \"\", \"A\",20\n\t\t\tP: \"OuterAngle\", \"Number\", \"\", \"A\",40\n";
    const std::string file = with_objects(
        text_fbx(*s),
        light_objects(2000001, "Bulb", 0, 100) + light_objects(2000011, "Spot", 2, 100, angles.c_str()) +
            light_objects(2000021, "Sun", 1, 0) + light_objects(2000031, "Panel", 3, 0) +
            camera_objects(3000001, "Cam", 100) + camera_objects(3000011, "Cam", 0),
        attach(2000001) + attach(2000011) + attach(2000021) + attach(2000031) + attach(3000001) + attach(3000011));

    Read r(file, MESHES | LIGHTS | FBX_IMPORT_CAMERAS | FBX_IMPORT_ANIMATIONS);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    ASSERT_EQ(r.scene->lights.len, 3);
    EXPECT_TRUE(r.log.has(FBX_LOG_WARNING, "Skipping unsupported light \"Panel\"")) << r.log.all();
    EXPECT_TRUE(r.log.has(FBX_LOG_INFO, "Detected 3 lights"));
    const FBX_Light& bulb = r.scene->lights.data[0].head;
    EXPECT_EQ(str(bulb.name), "Bulb");
    EXPECT_EQ(bulb.type, FBX_LIGHT_POINT);
    // Placed in metres like everything else: 100 cm is 1 m.
    expect_vector(bulb.u.point.position, 1, 0, 0, 0.01f, 1e-6f, "bulb");
    expect_vector(bulb.color, 1, 0.5f, 0, 0, 1e-6f, "colour");
    EXPECT_NEAR(bulb.intensity, 50, 1e-4f);
    const FBX_Light& spot = r.scene->lights.data[1].head;
    EXPECT_EQ(spot.type, FBX_LIGHT_SPOT);
    EXPECT_NEAR(spot.u.spot.inner_angle, 20, 1e-4f);  // degrees, as in the file
    EXPECT_NEAR(spot.u.spot.outer_angle, 40, 1e-4f);
    EXPECT_EQ(r.scene->lights.data[2].head.type, FBX_LIGHT_DIRECTIONAL);

    ASSERT_EQ(r.scene->cameras.len, 2);
    const FBX_Camera& cam = r.scene->cameras.data[0].head;
    EXPECT_EQ(str(cam.name), "Cam");
    EXPECT_EQ(str(r.scene->cameras.data[1].head.name), "Cam (1)");
    EXPECT_NEAR(cam.fov, 40, 1e-4f);
    EXPECT_NEAR(cam.near_plane, 0.1f, 1e-6f);
    EXPECT_NEAR(cam.far_plane, 50, 1e-4f);
    expect_vector(cam.global_transform.translation, 1, 0, 0, 0.01f, 1e-6f, "camera");
    EXPECT_EQ(cam.film_dimensions[0], 1920);
    EXPECT_EQ(cam.film_dimensions[1], 1080);
    // The file has no film back: nothing is malformed, so no warning.
    EXPECT_FALSE(r.log.has(FBX_LOG_WARNING,
                           "Camera \"Cam\" has malformed dimensions. Continuing but assuming 1920x1080 dimensions."))
        << r.log.all();
    // Per clip: pairs of placement and field of view; lights get a track too.
    ASSERT_EQ(cam.animations.len, 1);
    const FBX_Keyframe_Animation& track = cam.animations.data[0].head;
    ASSERT_EQ(track.frames.len, 10);  // 5 frames
    expect_vector(track.frames.data[8].translation, 1, 0, 0, 0.01f, 1e-6f, "camera track");
    expect_vector(track.frames.data[9].translation, 40, 0, 0, 1, 1e-4f, "field of view");
    ASSERT_EQ(bulb.animations.len, 1);
    EXPECT_EQ(bulb.animations.data[0].head.frames.len, 5);

    // Only point lights: one light, and no word on the others.
    Read points(file, FBX_IMPORT_POINT_LIGHTS);
    ASSERT_NE(points.scene, nullptr);
    EXPECT_EQ(points.scene->lights.len, 1);
    EXPECT_TRUE(points.log.has(FBX_LOG_INFO, "Detected 1 lights"));
    EXPECT_EQ(points.scene->cameras.len, 0);
}

// A light or camera whose attribute carries `properties` (P records).
std::string attribute_objects(int id, const char* name, const char* type, const std::string& properties) {
    return "\tNodeAttribute: " + std::to_string(id) + ", \"NodeAttribute::" + name + "\", \"" + type +
           "\" {\n\t\tTypeFlags: \"" + type + "\"\n\t\tProperties70:  {\n" + properties + "\t\t}\n\t}\n\tModel: " +
           std::to_string(id + 1) + ", \"Model::" + name + "\", \"" + type + "\" {\n\t\tVersion: 232\n\t}\n";
}

// assimp hands a light over as colour times intensity, and a camera without
// its film back: both are taken as the file states them.
TEST(FbxImport, LightsAndCamerasKeepTheFilesColourIntensityAndFilmBack) {
    auto s = new_scene(100);
    add_node(s->mRootNode, "Box", {}, {add_mesh(*s, triangle())});
    const std::string file = with_objects(
        text_fbx(*s),
        attribute_objects(2000001, "Lamp", "Light",
                          "\t\t\tP: \"LightType\", \"enum\", \"\", \"\",0\n"
                          "\t\t\tP: \"Color\", \"Color\", \"\", \"A\",0.8,0.8,0.8\n"
                          "\t\t\tP: \"Intensity\", \"Number\", \"\", \"A\",1000\n") +
            attribute_objects(2000011, "Default", "Light", "\t\t\tP: \"LightType\", \"enum\", \"\", \"\",0\n") +
            attribute_objects(3000001, "Film", "Camera",
                              "\t\t\tP: \"FilmWidth\", \"double\", \"Number\", \"\",1.417\n"
                              "\t\t\tP: \"FilmHeight\", \"double\", \"Number\", \"\",0.945\n"
                              "\t\t\tP: \"FilmSqueezeRatio\", \"double\", \"Number\", \"\",1\n") +
            attribute_objects(3000011, "Broken", "Camera", "\t\t\tP: \"FilmWidth\", \"double\", \"Number\", \"\",0\n"),
        attach(2000001) + attach(2000011) + attach(3000001) + attach(3000011));
    Read r(file, LIGHTS | FBX_IMPORT_CAMERAS);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    ASSERT_EQ(r.scene->lights.len, 2) << r.log.all();
    const FBX_Light& lamp = r.scene->lights.data[0].head;
    EXPECT_EQ(str(lamp.name), "Lamp");
    expect_vector(lamp.color, 0.8f, 0.8f, 0.8f, 0, 1e-6f, "the file's colour");
    EXPECT_NEAR(lamp.intensity, 1000, 1e-3f);
    // Neither colour nor intensity in the file: the format's white at 100.
    const FBX_Light& plain = r.scene->lights.data[1].head;
    expect_vector(plain.color, 1, 1, 1, 0, 1e-6f, "default colour");
    EXPECT_NEAR(plain.intensity, 100, 1e-4f);

    ASSERT_EQ(r.scene->cameras.len, 2) << r.log.all();
    const FBX_Camera& film = r.scene->cameras.data[0].head;
    EXPECT_EQ(str(film.name), "Film");
    EXPECT_NEAR(film.film_dimensions[0], 35.99f, 0.01f);  // 1.417 in
    EXPECT_NEAR(film.film_dimensions[1], 24.00f, 0.01f);  // 0.945 in
    EXPECT_FALSE(r.log.has(FBX_LOG_WARNING,
                           "Camera \"Film\" has malformed dimensions. Continuing but assuming 1920x1080 dimensions."));
    const FBX_Camera& broken = r.scene->cameras.data[1].head;
    EXPECT_EQ(broken.film_dimensions[0], 1920);
    EXPECT_EQ(broken.film_dimensions[1], 1080);
    EXPECT_TRUE(r.log.has(FBX_LOG_WARNING,
                          "Camera \"Broken\" has malformed dimensions. Continuing but assuming 1920x1080 dimensions."))
        << r.log.all();
}

TEST(FbxImport, TheStrictOptionFailsWhereDataIsMissing) {
    auto plain = new_scene();
    add_node(plain->mRootNode, "Box", {}, {add_mesh(*plain, triangle())});
    auto lamp_only = new_scene();
    const std::string area = with_objects(text_fbx(*lamp_only), light_objects(2000001, "Panel", 3, 0), attach(2000001));
    struct Case {
        const char* what;
        std::string file;
        uint64_t flags;
        const char* error;  // null: the import succeeds
    };
    const Case cases[] = {
        {"a mesh without skin", text_fbx(*plain), MESHES | FBX_IMPORT_STRICT, "No skinning data found for mesh \"Box\""},
        {"no mesh at all", text_fbx(*lamp_only), MESHES | FBX_IMPORT_STRICT, "Model doesn't contain a skeleton"},
        {"only an area light", area, LIGHTS | FBX_IMPORT_STRICT, "Scene does not contain any supported lights"},
        {"no light", text_fbx(*plain), LIGHTS | FBX_IMPORT_STRICT, "Scene does not contain any lights"},
        {"no camera", text_fbx(*plain), FBX_IMPORT_CAMERAS | FBX_IMPORT_STRICT, "Scene does not contain any cameras"},
        {"no animation", text_fbx(*plain), FBX_IMPORT_ANIMATIONS | FBX_IMPORT_STRICT, "Scene contains no animations"},
        {"not strict: all passed over", area, FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT & ~FBX_IMPORT_MODELS, nullptr},
    };
    for (const Case& c : cases) {
        Read r(c.file, c.flags);
        if (!c.error) {
            ASSERT_NE(r.scene, nullptr) << c.what << "\n" << r.log.all();
            EXPECT_EQ(r.scene->lights.len, 0) << c.what;
            continue;
        }
        EXPECT_EQ(r.scene, nullptr) << c.what;
        EXPECT_TRUE(r.log.has(FBX_LOG_ERROR, c.error)) << c.what << "\n" << r.log.all();
    }
}

TEST(FbxImport, OldAndBrokenFilesAreRefusedWithAMessage) {
    auto s = new_scene();
    add_node(s->mRootNode, "Box", {}, {add_mesh(*s, triangle())});
    std::string old = text_fbx(*s);
    const size_t at = old.find("FBXVersion: 7500");
    ASSERT_NE(at, std::string::npos);
    old.replace(at, 16, "FBXVersion: 6100");
    const std::string binary = binary_fbx(*s);
    struct Case {
        const char* what;
        std::string file;
        const char* start;   // of the message
        const char* reason;  // within the message
    };
    const Case cases[] = {
        {"FBX 6.1", old, "Failed to import FBX: ", "old format version"},
        // A binary file cut short is refused before the reader runs, saying
        // where.
        {"cut in half", binary.substr(0, binary.size() / 2), "The file cannot be read: it is cut short inside ",
         "(at byte "},
        {"the magic alone", "Kaydara FBX Binary  ", "Failed to import FBX: ", ""},
    };
    for (const Case& c : cases) {
        Read r(c.file, FBX_IMPORT_ALL);
        EXPECT_EQ(r.scene, nullptr) << c.what;
        ASSERT_EQ(r.log.lines.size(), 1u) << c.what << "\n" << r.log.all();
        EXPECT_EQ(r.log.lines[0].level, FBX_LOG_ERROR) << c.what;
        EXPECT_TRUE(r.log.lines[0].text.starts_with(c.start)) << c.what << "\n" << r.log.all();
        EXPECT_NE(r.log.lines[0].text.find(c.reason), std::string::npos) << c.what << "\n" << r.log.all();
    }
}

// A mesh assimp drops while it reads on (here a text file's vertex list
// that does not hold whole points) is named through its model, with
// assimp's words about the line inside it, and the file is refused: a
// model silently lacking a part would be used wrongly. Binary files are
// held to the same rule through the reader process (fbx_process_test.cpp).
TEST(FbxImport, AMeshTheReaderDropsIsNamedAndTheFileRefused) {
    auto s = new_scene();
    add_node(s->mRootNode, "Box", {}, {add_mesh(*s, triangle("Box"))});
    add_node(s->mRootNode, "Lid", {}, {add_mesh(*s, triangle("Lid"))});
    const std::string sound = text_fbx(*s);
    {
        Read r(sound, MESHES);
        ASSERT_NE(r.scene, nullptr) << r.log.all();
        EXPECT_EQ(r.model().meshes.len, 2);
    }
    std::string damaged = sound;
    const size_t list = damaged.find("a: ", damaged.find("Vertices: *9 {"));
    ASSERT_NE(list, std::string::npos);
    const size_t last = damaged.rfind(',', damaged.find('\n', list));
    damaged.erase(last, damaged.find('\n', list) - last);  // 8 numbers
    Read r(damaged, MESHES);
    EXPECT_EQ(r.scene, nullptr);
    std::vector<std::string> errors;
    for (const Logged& l : r.log.lines)
        if (l.level == FBX_LOG_ERROR) errors.push_back(l.text);
    ASSERT_EQ(errors.size(), 1u) << r.log.all();
    EXPECT_TRUE(errors[0].starts_with(
        "Geometry of Model \"Box\" cannot be read: the reader dropped it (FBX-Parser (TOK_KEY, line "))
        << errors[0];
    EXPECT_NE(errors[0].find("number of floats is not a multiple of three"), std::string::npos) << errors[0];
}

// A sound file that gives no mesh when models are asked for is refused
// saying what it holds instead (one error, ending in the words the
// application says it by), never read as an empty model: lines, points,
// geometry of another class, a polygon left open, geometry no model of the
// scene places (a link turned property-to-property), meshes only on hidden
// models, nothing at all; every kind named by its first geometry. A file
// of cameras still gives its cameras, and a read that asks for no models
// is no import of meshes.
TEST(FbxImport, AFileThatGivesNoMeshIsRefusedSayingWhatItHolds) {
    const auto scene_of = [](Text_Geometry g, std::string link = "OO", std::string root_link = "OO") {
        return text_scene({{std::move(g)},
                           {{20, "Part"}},
                           {{std::move(link), 10, 20}, {std::move(root_link), 20, 0}}});
    };
    const std::string tri = scene_of({10, "Tri", "Mesh", {{0, 1, 2}}});
    std::string open = tri;
    const size_t closing = open.find("a: 0,1,-3");
    ASSERT_NE(closing, std::string::npos);
    open.replace(closing, 9, "a: 0,1,2");
    std::string vertices_only = scene_of({10, "Verts", "Mesh", {{0, 1, 2}}});
    {
        const size_t at = vertices_only.find("\t\tPolygonVertexIndex:");
        vertices_only.erase(at, vertices_only.find("}\n", at) + 2 - at);
    }
    // Two geometries of lines and one of points, beside a mesh no model places.
    const std::string mixed = text_scene({{{10, "Edges", "Mesh", {{0, 1}, {1, 2}}},
                                           {11, "Rim", "Line", {{0, 1, 3, 2}}},
                                           {12, "Dots", "Mesh", {{0}, {5}}},
                                           {13, "Loose", "Mesh", {{0, 1, 2}}}},
                                          {{20, "A"}, {21, "B"}, {22, "C"}},
                                          {{"OO", 10, 20}, {"OO", 11, 21}, {"OO", 12, 22}, {"OO", 20, 0},
                                           {"OO", 21, 0}, {"OO", 22, 0}}});
    auto hidden_scene = new_scene();
    add_node(hidden_scene->mRootNode, "Box", {}, {add_mesh(*hidden_scene, cube_mesh("Box"))});
    std::string hidden = text_fbx(*hidden_scene);
    {
        const std::string model = "\"Model::Box\", \"Mesh\" {\n\t\tVersion: 232\n\t\tProperties70:  {\n";
        const size_t at = hidden.find(model);
        ASSERT_NE(at, std::string::npos);
        hidden.insert(at + model.size(), "\t\t\tP: \"Visibility\", \"double\", \"Number\", \"A\",0\n");
    }
    // Lines as assimp's binary writer writes them.
    auto line_scene = new_scene();
    {
        auto* m = new aiMesh();
        m->mName = "Wire";
        m->mPrimitiveTypes = aiPrimitiveType_LINE;
        m->mNumVertices = 3;
        m->mVertices = new aiVector3D[3]{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
        m->mNumFaces = 2;
        m->mFaces = new aiFace[2];
        for (unsigned f = 0; f < 2; ++f) {
            m->mFaces[f].mNumIndices = 2;
            m->mFaces[f].mIndices = new unsigned[2]{f, f + 1};
        }
        add_node(line_scene->mRootNode, "Wire", {}, {add_mesh(*line_scene, m)});
    }
    const std::string binary_lines = binary_fbx(*line_scene);
    ASSERT_FALSE(binary_lines.empty());
    struct Case {
        const char* what;
        std::string file;
        std::string holds;  // before ": there is no mesh to import"
    };
    const Case cases[] = {
        {"lines", scene_of({10, "Edges", "Mesh", {{0, 1}, {1, 2}, {2, 3}}}), "lines (Geometry \"Edges\")"},
        {"points", scene_of({10, "Dots", "Mesh", {{0}, {1}, {2}}}), "points (Geometry \"Dots\")"},
        {"vertices and no polygons", vertices_only, "points (Geometry \"Verts\": vertices and no polygons)"},
        {"a line geometry", scene_of({10, "Rim", "Line", {{0, 1, 3, 2}}}), "lines (Geometry \"Rim\")"},
        {"a geometry of another class", scene_of({10, "Tri", "Mesh2", {{0, 1, 2}}}),
         "a geometry of class \"Mesh2\", which is no mesh (Geometry \"Tri\")"},
        {"a polygon left open", open, "a polygon left open (Geometry \"Tri\": no negative index closes it)"},
        {"a geometry linked property to property", scene_of({10, "Tri", "Mesh", {{0, 1, 2}}}, "PP"),
         "geometry linked to nothing in the scene (Geometry \"Tri\")"},
        {"a model linked property to property", scene_of({10, "Tri", "Mesh", {{0, 1, 2}}}, "OO", "PP"),
         "geometry linked to nothing in the scene (Geometry \"Tri\")"},
        {"several kinds", mixed,
         "lines (Geometry \"Edges\" and 1 more), points (Geometry \"Dots\") and geometry linked to nothing in the "
         "scene (Geometry \"Loose\")"},
        {"a hidden mesh", hidden, "only hidden meshes (Geometry of Model \"Box\")"},
        {"nothing", text_scene({}), "no geometry"},
        {"binary lines", binary_lines, "lines (Geometry of Model \"Wire\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const uint64_t flags : {MESHES, FBX_IMPORT_ALL & ~FBX_IMPORT_STRICT}) {
            Read r(c.file, flags);
            EXPECT_EQ(r.scene, nullptr) << r.log.all();
            std::vector<std::string> errors;
            for (const Logged& l : r.log.lines)
                if (l.level == FBX_LOG_ERROR) errors.push_back(l.text);
            EXPECT_EQ(errors, std::vector<std::string>{"it holds " + c.holds + FBX_NO_MESH_TO_IMPORT})
                << r.log.all();
        }
        // Asked for no models, the file reads (as an Import node past the
        // four model slots reads it, for its clips and cameras).
        Read clips(c.file, FBX_IMPORT_CAMERAS | FBX_IMPORT_ANIMATIONS);
        EXPECT_NE(clips.scene, nullptr) << clips.log.all();
    }
    // Cameras alone are something to import.
    const std::string cameras = with_objects(text_fbx(*new_scene()), camera_objects(3000001, "Cam", 0), attach(3000001));
    Read r(cameras, MESHES | FBX_IMPORT_CAMERAS);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    EXPECT_EQ(r.scene->cameras.len, 1);
    EXPECT_EQ(r.model().meshes.len, 0);
}

// Geometries of lines or points beside a mesh are content the import leaves
// out: each is one left-out line naming the model that places it and what
// it holds (the reader's own info line stays), a line geometry among them;
// the mesh loads. So are the geometries assimp passes over without a word:
// vertices without polygons (as a curve or a point cloud exported as a mesh
// is written), a NURBS curve, a geometry of another class. A file of meshes
// alone leaves nothing out.
TEST(FbxImport, LinesAndPointsBesideAMeshAreSaidAsLeftOut) {
    Text_Geometry wire{15, "BezierCurve"};
    wire.vertices_only = true;
    const std::string file = text_scene({{{10, "Tri", "Mesh", {{0, 1, 2}}},
                                          {11, "Edges", "Mesh", {{0, 1}, {1, 2}}},
                                          {12, "Dots", "Mesh", {{0}, {5}}},
                                          {13, "Both", "Mesh", {{0, 1}, {4}}},
                                          {14, "Rim", "Line", {{0, 1, 3, 2}}},
                                          wire,
                                          {16, "Spline", "NurbsCurve"},
                                          {17, "Odd", "Mesh2"}},
                                         {{20, "Part"}, {21, "Wire"}, {22, "Sparks"}, {23, "Mixed"}, {24, "Hoop"},
                                          {25, "BezierWire"}, {26, "NurbsWire"}, {27, "Other"}},
                                         {{"OO", 10, 20}, {"OO", 11, 21}, {"OO", 12, 22}, {"OO", 13, 23},
                                          {"OO", 14, 24}, {"OO", 15, 25}, {"OO", 16, 26}, {"OO", 17, 27},
                                          {"OO", 20, 0}, {"OO", 21, 0}, {"OO", 22, 0}, {"OO", 23, 0},
                                          {"OO", 24, 0}, {"OO", 25, 0}, {"OO", 26, 0}, {"OO", 27, 0}}});
    Read r(file, MESHES);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    ASSERT_EQ(r.model().meshes.len, 1);
    EXPECT_EQ(str(r.mesh(0).name), "Part");
    std::vector<std::string> left_out;
    for (const Logged& l : r.log.lines)
        if (l.level == FBX_LOG_LEFT_OUT) left_out.push_back(l.text);
    std::sort(left_out.begin(), left_out.end());
    EXPECT_EQ(left_out, (std::vector<std::string>{
                            "Model \"BezierWire\" is left out: it holds 8 vertices and no polygons, which are not "
                            "imported",
                            "Model \"Hoop\" is left out: it holds lines, which are not imported",
                            "Model \"Mixed\" is left out: it holds lines and points, which are not imported",
                            "Model \"NurbsWire\" is left out: it holds NURBS, which are not imported",
                            "Model \"Other\" is left out: it holds a geometry of class \"Mesh2\", which the import "
                            "does not read",
                            "Model \"Sparks\" is left out: it holds points, which are not imported",
                            "Model \"Wire\" is left out: it holds lines, which are not imported",
                        }))
        << r.log.all();
    EXPECT_TRUE(r.log.has(FBX_LOG_INFO, "Mesh \"Wire\" contains no polygons. Continuing but mesh is being ignored."))
        << r.log.all();

    Read meshes(text_scene({{{10, "Tri", "Mesh", {{0, 1, 2}}}}, {{20, "Part"}}, {{"OO", 10, 20}, {"OO", 20, 0}}}),
                MESHES);
    ASSERT_NE(meshes.scene, nullptr) << meshes.log.all();
    for (const Logged& l : meshes.log.lines) EXPECT_NE(l.level, FBX_LOG_LEFT_OUT) << l.text;
}

// Text files assimp's reader would not survive are refused by name before
// it reads: a model among its own parents (it would recurse for ever) and
// scopes nested deeper than 1024 levels (it recurses once per level); 1000
// levels still read.
TEST(FbxImport, TextStructuresTheReaderCannotSurviveAreRefused) {
    auto s = new_scene();
    add_node(s->mRootNode, "Box", {}, {add_mesh(*s, triangle("Box"))});
    const std::string sound = text_fbx(*s);
    const std::string box = object_id(sound, "Model: (\\d+), \"Model::Box\"");
    const auto nested = [&](int levels) {
        std::string text = sound;
        std::string scopes;
        for (int k = 0; k < levels; ++k) scopes += "N: {";
        scopes.append(size_t(levels), '}');
        return text.insert(text.find("Objects:"), scopes + "\n");
    };
    struct Case {
        const char* what;
        std::string file;
        const char* error;  // null: it reads
    };
    const Case cases[] = {
        {"a model among its own parents", with_objects(sound, "", "\tC: \"OO\", " + box + ", " + box + "\n"),
         "Model \"Box\" cannot be read: it is among its own parents"},
        {"1100 levels", nested(1100), "The file cannot be read: its records are nested more than 1024 levels deep"},
        {"1000 levels", nested(1000), nullptr},
    };
    for (const Case& c : cases) {
        Read r(c.file, MESHES);
        if (!c.error) {
            ASSERT_NE(r.scene, nullptr) << c.what << "\n" << r.log.all();
            EXPECT_EQ(r.model().meshes.len, 1) << c.what;
            continue;
        }
        EXPECT_EQ(r.scene, nullptr) << c.what;
        EXPECT_TRUE(r.log.has(FBX_LOG_ERROR, c.error)) << c.what << "\n" << r.log.all();
    }
}

// ---------------------------------------------------------------- export

// A C scene as the application builds one: records with tails.
struct C_Mesh {
    std::vector<FBX_Vector> positions, normals, colors;
    std::vector<FBX_Channel> uvs;
    std::vector<uint32_t> elements;
    std::string name;
    FBX_Transform transform{{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
};

bool write(std::vector<C_Mesh>& meshes, int32_t unit, Bytes_Stream& out, Log_Sink& log) {
    std::vector<FBX_Vertices_Record> vertices(meshes.size());
    std::vector<FBX_Mesh_Record> records(meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i) {
        C_Mesh& m = meshes[i];
        vertices[i] = {};
        vertices[i].head.positions = {m.positions.data(), int64_t(m.positions.size())};
        vertices[i].head.normals = {m.normals.data(), int64_t(m.normals.size())};
        vertices[i].head.colors = {m.colors.data(), int64_t(m.colors.size())};
        vertices[i].head.uv_channels[0] = {m.uvs.data(), int64_t(m.uvs.size())};
        records[i] = {};
        records[i].head.global_transform = m.transform;
        records[i].head.name = {m.name.data(), int64_t(m.name.size())};
        records[i].head.elements = {m.elements.data(), int64_t(m.elements.size())};
        records[i].head.vertices = &vertices[i];
    }
    FBX_Model_Record model{};
    model.head.meshes = {records.data(), int64_t(records.size())};
    FBX_Scene_Record scene{};
    scene.head.models = {&model, 1};
    scene.head.system_unit = unit;
    return fbx_write(&SINK_INTERFACE, &log, &BYTES_INTERFACE, &out, &scene.head, 0);
}

C_Mesh hull() {
    C_Mesh m;
    m.name = "Hull";
    m.positions = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    m.normals = {{1, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}};
    m.uvs = {{0.25f, 0.75f}, {1, 0}, {0, 1}};
    m.colors = {{1, 0.5f, 0.25f, 1}, {0, 1, 0, 0.5f}, {0, 0, 1, 1}};
    m.elements = {0, 1, 2};
    return m;
}

TEST(FbxExport, ARoundTripKeepsPositionsNormalsUvsAndNames) {
    std::vector<C_Mesh> meshes = {hull(), hull()};
    const float h = std::numbers::sqrt2_v<float> / 2;
    meshes[1].transform.rotation = {0, 0, h, h};  // 90 degrees about z
    meshes[1].transform.translation = {5, 0, 0, 1};
    Bytes_Stream out;
    Log_Sink log;
    ASSERT_TRUE(write(meshes, FBX_UNIT_METRE, out, log)) << log.all();
    // Binary FBX 7.4: the magic, version 7400 in the header and in the header
    // extension's "FBXVersion" (one 32-bit integer property).
    ASSERT_TRUE(out.bytes.starts_with(std::string("Kaydara FBX Binary  \0\x1a\0", 23)));
    uint32_t version = 0;
    std::memcpy(&version, out.bytes.data() + 23, 4);
    EXPECT_EQ(version, 7400u);
    EXPECT_NE(out.bytes.find(std::string("FBXVersion" "I\xe8\x1c\0\0", 15)), std::string::npos);
    // Binary names are "name", 0x00 0x01, "class".
    EXPECT_NE(out.bytes.find(std::string("Hull\0\1Model", 11)), std::string::npos);
    EXPECT_NE(out.bytes.find(std::string("Hull (1)\0\1Model", 15)), std::string::npos);

    Read r(out.bytes, MESHES | FBX_IMPORT_MODEL_COLORS);
    ASSERT_NE(r.scene, nullptr) << r.log.all();
    ASSERT_EQ(r.model().meshes.len, 2);
    EXPECT_EQ(str(r.mesh(0).name), "Hull");
    ASSERT_EQ(r.vertices(0).colors.len, 3);
    expect_vector(r.vertices(0).colors.data[1], 0, 1, 0, 0.5f, 1e-6f, "colour");
    EXPECT_EQ(str(r.mesh(1).name), "Hull [1]");  // a name from the file never looks generated
    for (int64_t i = 0; i < 2; ++i) {
        // Baked to world space under an untransformed node, in metres.
        expect_vector(r.mesh(i).global_transform.translation, 0, 0, 0, 1, 1e-6f, "node");
        const FBX_Vertices& v = r.vertices(i);
        ASSERT_EQ(v.positions.len, 3);
        ASSERT_EQ(v.uv_channels[0].len, 3);
        EXPECT_NEAR(v.uv_channels[0].data[0].u, 0.25f, 1e-6f);
        EXPECT_NEAR(v.uv_channels[0].data[0].v, 0.75f, 1e-6f);  // V flipped out and back
    }
    expect_vector(r.vertices(0).positions.data[1], 1, 0, 0, 1, 1e-6f, "unrotated");
    expect_vector(r.vertices(0).normals.data[0], 1, 0, 0, 0, 1e-6f, "unrotated normal");
    expect_vector(r.vertices(1).positions.data[1], 5, 1, 0, 1, 1e-5f, "rotated");
    expect_vector(r.vertices(1).normals.data[0], 0, 1, 0, 0, 1e-6f, "rotated normal");

    // assimp's own tool reads the file too.
    const std::string path = ::testing::TempDir() + "fbx_round_trip.fbx";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(out.bytes.data(), 1, out.bytes.size(), f);
        std::fclose(f);
    }
    if (std::system("command -v assimp > /dev/null") == 0) {
        EXPECT_EQ(std::system(("assimp info " + path + " > /dev/null 2>&1").c_str()), 0);
    }
    std::remove(path.c_str());
}

TEST(FbxExport, UnitsScalesAndBrokenMeshes) {
    struct Case {
        const char* what;
        int32_t unit;
        FBX_Vector scale;
        bool cut_normals, bad_element, no_elements;
        bool ok;
        float unit_scale;        // m_scale of the re-import
        FBX_Vector normal;       // the first normal read back
    };
    const Case cases[] = {
        {"centimetres declared", FBX_UNIT_CENTIMETRE, {1, 1, 1, 1}, false, false, false, true, 0.01f, {1, 0, 0, 0}},
        {"unknown unit: metres", 7, {1, 1, 1, 1}, false, false, false, true, 1, {1, 0, 0, 0}},
        {"inches", FBX_UNIT_INCH, {1, 1, 1, 1}, false, false, false, true, 0.0254f, {1, 0, 0, 0}},
        // A diagonal normal under scale (2, 1, 1): the inverse transpose
        // leans it towards y.
        {"non-uniform scale", FBX_UNIT_METRE, {2, 1, 1, 1}, false, false, false, true, 1, {0.4472136f, 0.8944272f, 0, 0}},
        {"normals shorter than positions", FBX_UNIT_METRE, {1, 1, 1, 1}, true, false, false, false, 0, {}},
        {"an element past the positions", FBX_UNIT_METRE, {1, 1, 1, 1}, false, true, false, false, 0, {}},
        {"no elements: not written", FBX_UNIT_METRE, {1, 1, 1, 1}, false, false, true, true, 1, {}},
    };
    for (const Case& c : cases) {
        std::vector<C_Mesh> meshes = {hull()};
        meshes[0].transform.scale = c.scale;
        if (c.scale.x == 2) meshes[0].normals.assign(3, FBX_Vector{0.7071068f, 0.7071068f, 0, 0});
        if (c.cut_normals) meshes[0].normals.pop_back();
        if (c.bad_element) meshes[0].elements[2] = 3;
        if (c.no_elements) meshes[0].elements.clear();
        Bytes_Stream out;
        Log_Sink log;
        EXPECT_EQ(write(meshes, c.unit, out, log), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_TRUE(out.bytes.empty()) << c.what;
            ASSERT_EQ(log.lines.size(), 1u) << c.what;
            EXPECT_EQ(log.lines[0].level, FBX_LOG_ERROR);
            EXPECT_EQ(log.lines[0].text,
                      "Mesh \"Hull\" has an attribute stream or element beyond its 3 positions and cannot be exported")
                << c.what;
            continue;
        }
        Read r(out.bytes, MESHES);
        if (c.no_elements) {
            // A file without a mesh is refused as what it holds.
            EXPECT_EQ(r.scene, nullptr) << c.what;
            EXPECT_TRUE(r.log.has(FBX_LOG_ERROR, "it holds no geometry: there is no mesh to import"))
                << c.what << r.log.all();
            continue;
        }
        ASSERT_NE(r.scene, nullptr) << c.what << r.log.all();
        EXPECT_NEAR(r.mesh(0).global_transform.scale.x, c.unit_scale, 1e-7f) << c.what;
        expect_vector(r.vertices(0).normals.data[0], c.normal.x, c.normal.y, c.normal.z, 0, 1e-5f, c.what);
    }
}

}  // namespace fbx_import_test
}  // namespace
