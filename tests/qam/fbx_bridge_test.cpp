// The inside of the FBX bridge: its containers and scene tree,
// its maths, its logger and stream adapters, its context and the binary
// fixtures' re-encoder. Linked against the bridge's objects, not the library.

#include "fbx_fixtures.hpp"
#include "qam/fbx/context.hpp"

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace {
namespace fbx_bridge_test {

using namespace fbx;

// ---------------------------------------------------------------- containers

// Counts live objects, so destruction order and leaks show.
struct Counted {
    // Shared by the tests that use this type, so each of them sets it to zero before it creates
    // objects.
    static inline int alive = 0;
    // Values in the order the destructors ran. Temporaries and moved-from objects are recorded
    // too, so a test clears this just before the step it watches.
    static inline std::vector<int> destroyed;
    int value = 0;
    Counted() { ++alive; }
    explicit Counted(int v) : value(v) { ++alive; }
    // The source keeps its value and stays counted until its own destructor runs. Declaring only
    // the moves removes the copies, so a container of this type has to move its elements.
    Counted(Counted&& o) noexcept : value(o.value) { ++alive; }
    // Overwrites an object that already exists, so the live count does not change.
    Counted& operator=(Counted&& o) noexcept {
        value = o.value;
        return *this;
    }
    ~Counted() {
        --alive;
        destroyed.push_back(value);
    }
};

// The expected capacities follow next = 3 * (c + 1) / 2, rounded down, starting from 0. From 6,
// for example, 3 * 7 / 2 gives 10, and from 10, 3 * 11 / 2 gives 16.
TEST(FbxVector, CapacitiesFollowTheGrowthRule) {
    struct Case {
        uint64_t reserve;
        uint64_t capacity;
    };
    // The cases sit on the edges of the steps: 3 still fits in capacity 3, while 4 needs the next
    // step, 6. A reserve lands on the first capacity of the sequence that is large enough, not on
    // the number asked for.
    for (const Case c : {Case{1, 1}, Case{2, 3}, Case{3, 3}, Case{4, 6}, Case{6, 6}, Case{7, 10}, Case{11, 16},
                         Case{17, 25}}) {
        Vector<int> v;
        ASSERT_TRUE(v.reserve(c.reserve));
        EXPECT_EQ(v.m_capacity, c.capacity) << "reserve " << c.reserve;
        EXPECT_EQ(v.size(), 0u);
    }
    // Pushing one at a time passes through the same capacities.
    Vector<int> v;
    std::vector<uint64_t> seen;
    for (int i = 0; i < 17; ++i) {
        ASSERT_TRUE(v.push_back(i));
        // Only changes are kept, so 17 pushes leave six entries. The last one comes from the 17th
        // push, which finds all 16 places in use.
        if (seen.empty() || seen.back() != v.m_capacity) seen.push_back(v.m_capacity);
    }
    EXPECT_EQ(seen, (std::vector<uint64_t>{1, 3, 6, 10, 16, 25}));
    // An impossible size fails and leaves the vector as it was.
    EXPECT_FALSE(v.reserve(UINT64_MAX / 2));
    // Roughly 2^63 ints would need more bytes than 64 bits can count, so the refusal has to come
    // before the allocation or the stored capacity is touched.
    EXPECT_EQ(v.m_capacity, 25u);
    EXPECT_EQ(v.size(), 17u);
    EXPECT_EQ(v[16], 16);
}

// The values recorded by the destructors show which places were destroyed and in what order, and
// the live count shows that none was missed or destroyed twice.
TEST(FbxVector, EraseKeepsTheOrderAndDestroysTheTail) {
    Counted::alive = 0;
    {
        Vector<Counted> v;
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(v.push_back(Counted(i)));
        // Each temporary passed to push_back has already recorded its own destruction, so the list
        // is emptied to leave only what erase does.
        Counted::destroyed.clear();
        // The arguments are a first index and a count, so indices 2, 3 and 4 go. Moving 5, 6 and 7
        // down gives 0 1 5 6 7 5 6 7, because a moved-from element keeps its value. The last three
        // places are then surplus.
        v.erase(2, 3);
        std::vector<int> left;
        for (const Counted& c : v) left.push_back(c.value);
        EXPECT_EQ(left, (std::vector<int>{0, 1, 5, 6, 7}));
        // The last three places are destroyed, last first.
        EXPECT_EQ(Counted::destroyed, (std::vector<int>{7, 6, 5}));
        EXPECT_EQ(Counted::alive, 5);

        v.erase(4, 1);  // the last element
        ASSERT_EQ(v.size(), 4u);
        EXPECT_EQ(v[3].value, 6);
        v.erase(0, 4);
        EXPECT_TRUE(v.empty());
        EXPECT_EQ(Counted::alive, 0);
    }
    // The vector's own destructor has run by now. Destroying the erased places again would have
    // taken the count below zero.
    EXPECT_EQ(Counted::alive, 0);
}

// The two calls divide the work differently: grow_or_shrink_to handles storage and the elements
// beyond the new limit, while resize also constructs new elements and updates the size.
TEST(FbxVector, GrowOrShrinkLeavesTheSizeResizeSetsIt) {
    Counted::alive = 0;
    Vector<Counted> v;
    ASSERT_TRUE(v.resize(5));
    EXPECT_EQ(Counted::alive, 5);
    ASSERT_TRUE(v.grow_or_shrink_to(2));
    EXPECT_EQ(Counted::alive, 2);  // the tail is gone ...
    EXPECT_EQ(v.size(), 5u);       // ... but the size is the caller's to set
    // Until this is set, the size still counts three destroyed elements, and the next resize or
    // the destructor would treat them as live.
    v.m_size = 2;
    ASSERT_TRUE(v.resize(4));
    // The two survivors stay and two new elements are constructed, so 2 + 2 are alive.
    EXPECT_EQ(Counted::alive, 4);
    EXPECT_EQ(v.size(), 4u);
    v.pop_back();
    EXPECT_EQ(Counted::alive, 3);
    v.clear();
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_NE(v.m_data, nullptr);  // clear keeps the allocation
}

// The elements own memory themselves, so copying their bytes alone would leave two vectors sharing
// the same text. The loop below checks for equal contents at different addresses.
TEST(FbxVector, CopiesAreDeepAndSizedByTheGrowthRule) {
    Vector<String> names;
    for (const char* n : {"a", "bb", "ccc", "dddd", "eeeee"}) ASSERT_TRUE(names.emplace_back()->assign(n));
    auto copy = names.copy();
    // The optional separates a failed copy from a copy that is merely empty, as the second half of
    // the test shows.
    ASSERT_TRUE(copy.has_value());
    ASSERT_EQ(copy->size(), 5u);
    EXPECT_EQ(copy->m_capacity, 6u);  // the first capacity that holds 5
    for (uint64_t i = 0; i < 5; ++i) {
        EXPECT_TRUE((*copy)[i] == names[i]);
        EXPECT_NE((*copy)[i].data(), names[i].data());
    }
    Vector<int> empty;
    auto e = empty.copy();
    ASSERT_TRUE(e.has_value());
    // Copying an empty vector succeeds without allocating, so a null data pointer is a valid state
    // here.
    EXPECT_EQ(e->m_data, nullptr);
    EXPECT_EQ(e->m_capacity, 0u);
}

TEST(FbxString, AssignCompareAndTerminate) {
    String a, b;
    ASSERT_TRUE(a.assign("Box"));
    // With an explicit length only the first three characters are taken, so the exclamation mark
    // does not take part in the comparison.
    ASSERT_TRUE(b.assign("Box!", 3));
    EXPECT_TRUE(a == b);
    // The same length with a different last character, so comparing sizes alone would not tell the
    // two apart.
    ASSERT_TRUE(b.assign("Boy"));
    EXPECT_TRUE(a != b);
    String nul;
    // The explicit length carries the text past its embedded NUL, so all 5 bytes are kept.
    ASSERT_TRUE(nul.assign("ab\0cd", 5));
    EXPECT_EQ(nul.size(), 5u);
    // The terminator is added to a separate buffer, one longer than the string. An embedded NUL is
    // copied like any other character.
    Vector<char> z = nul.null_terminated();
    ASSERT_EQ(z.size(), 6u);
    EXPECT_EQ(z[5], '\0');
    EXPECT_EQ(std::memcmp(z.data(), "ab\0cd", 5), 0);
    String empty;
    // A null pointer counts as an empty text and is a success, so true here does not mean that
    // there were characters.
    EXPECT_TRUE(empty.assign(static_cast<const char*>(nullptr)));
    EXPECT_EQ(empty.size(), 0u);
}

// ---------------------------------------------------------------- scene tree

TEST(FbxModel, ExposePointsTheHeadsAtTheStorage) {
    // Owner vectors hold the data, and the heads beside them hold the pointers and lengths a C
    // caller reads. expose() fills the heads from the vectors all the way down the tree.
    Scene scene;
    Model* model = scene.models.emplace_back();
    ASSERT_NE(model, nullptr);
    Mesh* mesh = model->meshes.emplace_back();
    ASSERT_TRUE(mesh->name.assign("Cube"));
    ASSERT_TRUE(mesh->elements.resize(3));
    ASSERT_TRUE(mesh->vertices.positions.resize(3));
    ASSERT_TRUE(mesh->keyframe_animations.emplace_back()->frames.resize(2));
    FBX_Scene* head = scene.expose();

    ASSERT_EQ(head->models.len, 1);
    EXPECT_EQ(static_cast<void*>(head->models.data), static_cast<void*>(model));
    // This reference points into the storage of the models vector. It stays usable after the
    // second expose below only because no model is added in between.
    const FBX_Model& m = head->models.data[0].head;
    EXPECT_EQ(m.skeleton, nullptr);  // no skeleton: null
    ASSERT_EQ(m.meshes.len, 1);
    const FBX_Mesh& h = m.meshes.data[0].head;
    ASSERT_NE(h.vertices, nullptr);  // never null
    EXPECT_EQ(static_cast<void*>(h.vertices), static_cast<void*>(&mesh->vertices));
    EXPECT_EQ(h.vertices->head.positions.len, 3);
    EXPECT_EQ(static_cast<void*>(h.vertices->head.positions.data), static_cast<void*>(mesh->vertices.positions.data()));
    // The name is a pointer with a length, so it is read with its length and not as a
    // NUL-terminated text.
    EXPECT_EQ(std::string(h.name.data, size_t(h.name.len)), "Cube");
    EXPECT_EQ(h.material.len, 0);
    EXPECT_EQ(h.keyframe_animations.data[0].head.frames.len, 2);
    // Records are strided by the record size.
    EXPECT_EQ(sizeof(*m.meshes.data), size_t(FBX_MESH_SIZE));

    // Added after the first expose, so the model's head is brought up to date by another call
    // before it is read.
    model->skeleton.emplace();
    ASSERT_TRUE(model->skeleton->bones.emplace_back()->name.assign("hip", 3));
    scene.expose();
    ASSERT_NE(m.skeleton, nullptr);
    EXPECT_EQ(static_cast<void*>(m.skeleton), static_cast<void*>(model->skeleton.get()));
    // Nothing in the test sets a parent, so -1 is the value a new bone starts with.
    EXPECT_EQ(m.skeleton->head.bones.data[0].head.parent, -1);
    EXPECT_EQ(std::string(m.skeleton->head.bones.data[0].head.name.data, 3), "hip");
}

// The reverse direction: heads filled by a caller are turned into owner vectors that point at the
// caller's own arrays. Nothing may be copied, and nothing may be freed afterwards.
TEST(FbxModel, UnexposeAdoptsTheApplicationsArraysInTheTails) {
    // A scene as the application builds it: records with opaque tails.
    std::vector<FBX_Vector> positions(3, FBX_Vector{1, 2, 3, 1});
    std::vector<FBX_Blend_Weights> weights(3, FBX_Blend_Weights{{1, 0, 0, 0}});
    std::vector<uint32_t> elements{0, 1, 2};
    FBX_Vertices_Record vertices;
    // The fill puts nonsense into the tail, where the owner vectors will live, so unexpose cannot
    // rely on earlier contents there. The head is cleared separately, so fields not set below are
    // null or zero.
    std::memset(&vertices, 0xAB, sizeof vertices);
    vertices.head = {};
    vertices.head.positions = {positions.data(), 3};
    vertices.head.blend_weights = {weights.data(), 3};
    std::vector<FBX_Mesh_Record> meshes(2);
    std::memset(meshes.data(), 0xCD, meshes.size() * sizeof(FBX_Mesh_Record));
    char name[] = "Rock";
    // Both records share one name, one element array and one vertices record. That works only
    // because adoption neither frees nor changes those arrays.
    for (auto& r : meshes) {
        r.head = {};
        r.head.name = {name, 4};
        r.head.elements = {elements.data(), 3};
        r.head.vertices = &vertices;
    }
    FBX_Model_Record model;
    std::memset(&model, 0xEF, sizeof model);
    model.head = {{meshes.data(), 2}, nullptr};
    FBX_Scene_Record record;
    std::memset(&record, 0x11, sizeof record);
    record.head = {};
    record.head.models = {&model, 1};
    // A bitwise copy of the head, taken before the call so that a change to any pointer or length
    // would show.
    const FBX_Scene before = record.head;

    // No new scene is built here: the bridge's Scene is laid over the caller's record, which
    // therefore has to outlive every use of the pointer.
    Scene* scene = Scene::of(&record.head);
    scene->unexpose();
    EXPECT_EQ(std::memcmp(&before, &record.head, sizeof before), 0);  // the heads are not changed
    ASSERT_EQ(scene->models.size(), 1u);
    // The capacity is set to the exact length and not to a step of the growth rule, since the
    // caller's array has no spare places.
    EXPECT_EQ(scene->models.m_capacity, 1u);
    EXPECT_EQ(static_cast<void*>(scene->models.data()), static_cast<void*>(&model));
    EXPECT_TRUE(scene->lights.empty() && scene->cameras.empty() && scene->animations.empty());
    const Model& m = scene->models[0];
    EXPECT_FALSE(m.skeleton.has_value());
    ASSERT_EQ(m.meshes.size(), 2u);
    // The second mesh is checked and not the first, so a wrong stride between records would show
    // as well.
    const Mesh& mesh = m.meshes[1];
    EXPECT_EQ(mesh.name.view(), "Rock");
    EXPECT_EQ(mesh.name.data(), name);  // adopted, not copied
    EXPECT_EQ(mesh.elements.data(), elements.data());
    EXPECT_EQ(static_cast<const void*>(mesh.vertices.positions.data()), static_cast<const void*>(positions.data()));
    EXPECT_EQ(mesh.vertices.positions.m_capacity, 3u);
    // Blend data is not adopted: the owner vectors stay empty and the
    // application's head still describes its arrays.
    EXPECT_TRUE(mesh.vertices.blend_weights.empty());
    EXPECT_TRUE(mesh.vertices.blend_indices.empty());
    EXPECT_EQ(vertices.head.blend_weights.data, weights.data());
    EXPECT_TRUE(mesh.control_index_to_welded_element.empty());
    // Nothing is destroyed: the adopted storage stays the application's.
}

// Every nested vector gets its own storage, and the plain values kept only in the heads must come
// along too. The index map is left behind on purpose, as the expectation on the copy shows.
TEST(FbxModel, MeshCopyIsDeepWithAnEmptyMap) {
    Mesh mesh;
    ASSERT_TRUE(mesh.name.assign("Cube"));
    ASSERT_TRUE(mesh.material.assign("Stone"));
    ASSERT_TRUE(mesh.elements.push_back(7u));
    ASSERT_TRUE(mesh.vertices.positions.push_back(Math::Vector{1, 2, 3, 1}));
    Keyframe_Animation* k = mesh.keyframe_animations.emplace_back();
    ASSERT_TRUE(k->frames.push_back(Math::Transform{{5, 6, 7, 1}, {0, 0, 0, 1}, {2, 2, 2, 1}}));
    // The id lives only in the head, not in a vector, so it would be lost if just the owner
    // vectors were copied.
    k->head.id = 3;
    Vertex_Animation* va = mesh.vertex_animations.emplace_back();
    ASSERT_TRUE(va->frames.emplace_back()->normals.push_back(Math::Vector{0, 0, 1, 0}));
    mesh.head.skinned = 1;
    mesh.head.global_transform.translation = {4, 5, 6, 1};
    // Filled so that the empty map in the copy proves something.
    mesh.control_index_to_welded_element[12] = 3;

    auto copy = mesh.copy();
    ASSERT_TRUE(copy.has_value());
    Mesh& c = *copy;
    EXPECT_TRUE(c.name == mesh.name);
    EXPECT_NE(c.name.data(), mesh.name.data());
    EXPECT_TRUE(c.material == mesh.material);
    EXPECT_EQ(c.elements[0], 7u);
    EXPECT_NE(c.vertices.positions.data(), mesh.vertices.positions.data());
    EXPECT_EQ(c.vertices.positions[0].y, 2);
    EXPECT_EQ(c.keyframe_animations[0].head.id, 3u);
    EXPECT_EQ(c.keyframe_animations[0].frames[0].translation.z, 7);
    // Checked before expose() is called on the copy: the copied animation's head must already
    // point at the new frames, not at those of the source.
    EXPECT_EQ(c.keyframe_animations[0].head.frames.data, reinterpret_cast<FBX_Transform*>(c.keyframe_animations[0].frames.data()));
    EXPECT_EQ(c.vertex_animations[0].frames[0].normals[0].z, 1);
    EXPECT_EQ(c.head.skinned, 1u);
    EXPECT_EQ(c.head.global_transform.translation.y, 5);
    EXPECT_TRUE(c.control_index_to_welded_element.empty());
    // The vertices pointer is checked only after this call, which makes the head refer to the
    // copy's own vertices.
    c.expose();
    EXPECT_EQ(static_cast<void*>(c.head.vertices), static_cast<void*>(&c.vertices));
}

// ---------------------------------------------------------------- maths

constexpr float PI = std::numbers::pi_v<float>;

// Builds a unit quaternion from an axis of any length except zero, which would divide by zero.
// Half the angle goes in: a quarter turn about z gives sin(45 degrees) = 0.707 in z and the same
// in w.
Math::Quaternion axis_angle(float x, float y, float z, float angle) {
    const float l = std::sqrt(x * x + y * y + z * z), s = std::sin(angle / 2) / l;
    return {x * s, y * s, z * s, std::cos(angle / 2)};
}

// Compares lane by lane and does not stop the test, so one failure can show several lanes. The w
// check is turned off where points come out of a transform and only their position matters.
void expect_near(const Math::Vector& a, const Math::Vector& b, float tolerance, const char* what, bool with_w = true) {
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
    if (with_w) {
        EXPECT_NEAR(a.w, b.w, tolerance) << what;
    }
}

TEST(FbxMath, VectorNormalisationGuards) {
    struct Case {
        const char* what;
        Math::Vector in;
        bool four;
        Math::Vector out;
    };
    // A zero length gives zero and not NaN, yet there is no lower limit above zero: 1e-15 is still
    // divided by its own length and becomes 1. The three-lane form leaves w out of the length and
    // returns it as 0.
    const Case cases[] = {
        {"3-4-5 ignoring w", {3, 4, 0, 5}, false, {0.6f, 0.8f, 0, 0}},
        {"w only, four lanes", {0, 0, 0, 2}, true, {0, 0, 0, 1}},
        {"w only, three lanes: zero", {0, 0, 0, 2}, false, {0, 0, 0, 0}},
        {"zero", {0, 0, 0, 0}, true, {0, 0, 0, 0}},
        {"tiny is divided, no epsilon", {1e-15f, 0, 0, 0}, false, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const Math::Vector r = c.four ? Math::normalized4(c.in) : Math::normalized3(c.in);
        expect_near(r, c.out, 1e-6f, c.what);
    }
    // With an infinite length, plain division would give 1 / infinity = 0 in y. The expected
    // result is NaN in x, y and z alike, so the infinite case is handled as a whole.
    const Math::Vector inf = Math::normalized3({Math::INF_VALUE, 1, 0, 7});
    EXPECT_TRUE(std::isnan(inf.x) && std::isnan(inf.y) && std::isnan(inf.z));
    EXPECT_EQ(inf.w, 0);
    const Math::Vector inf4 = Math::normalized4({0, 0, 0, Math::INF_VALUE});
    EXPECT_TRUE(std::isnan(inf4.w) && std::isnan(inf4.x));
}

TEST(FbxMath, SignSelectAndCross) {
    // Minus zero counts as positive because it compares equal to zero. NaN fails every comparison
    // and so ends up with -1.
    const Math::Vector s = Math::sign({-0.0f, 0, -1, Math::QNAN_VALUE});
    EXPECT_EQ(s, (Math::Vector{1, 1, -1, -1}));
    // The third argument chooses per lane: zero of either sign takes the first vector, 1 and NaN
    // take the second. The sign bit of minus zero must not count.
    const Math::Vector sel = Math::select({1, 2, 3, 4}, {5, 6, 7, 8}, {0, -0.0f, 1, Math::QNAN_VALUE});
    EXPECT_EQ(sel, (Math::Vector{1, 2, 7, 8}));
    EXPECT_EQ(Math::cross3({1, 0, 0, 9}, {0, 1, 0, 9}), (Math::Vector{0, 0, 1, 0}));
    // The w inputs of 100 do not enter the sum, 4 + 10 + 18 = 32, but the result can be read from
    // the w lane all the same.
    EXPECT_EQ(Math::dot3({1, 2, 3, 100}, {4, 5, 6, 100}).w, 32);
    EXPECT_EQ(Math::dot4({1, 2, 3, 4}, {1, 1, 1, 1}).x, 10);
}

TEST(FbxMath, QuaternionInverseIsTheNormalisedConjugate) {
    // The first input is twice the second. Both give the same result because the conjugate is
    // divided by the length. A true inverse divides by the squared length and would differ by a
    // factor of two.
    const Math::Quaternion a = Math::inverted(Math::Quaternion{0.6f, -0.4f, 1.0f, 1.6f});
    const Math::Quaternion b = Math::inverted(Math::Quaternion{0.3f, -0.2f, 0.5f, 0.8f});
    expect_near(Math::to_vector(a), Math::to_vector(b), 1e-6f, "scaled inputs");
    const float l = std::sqrt(0.3f * 0.3f + 0.2f * 0.2f + 0.5f * 0.5f + 0.8f * 0.8f);
    expect_near(Math::to_vector(b), {-0.3f / l, 0.2f / l, -0.5f / l, 0.8f / l}, 1e-6f, "conjugate / length");
    // Unlike the vector case above, a quaternion this short is treated as having no direction and
    // gives zero.
    EXPECT_EQ(Math::to_vector(Math::inverted(Math::Quaternion{1e-8f, 0, 0, 0})), Math::ZERO);
    // A unit quaternion times its inverse is the identity.
    const Math::Quaternion q = axis_angle(1, 2, 3, 0.7f);
    expect_near(Math::to_vector(q * Math::inverted(q)), {0, 0, 0, 1}, 1e-6f, "q then q^-1");
}

TEST(FbxMath, RotationsAndHalfTurns) {
    // a, then b: rotating by the product equals rotating twice.
    const Math::Quaternion a = axis_angle(0, 0, 1, PI / 2), b = axis_angle(1, 0, 0, PI / 2);
    const Math::Vector p{1, 0, 0, 7};
    // Products read from left to right: a * b turns by a first. Swapping the factors would leave x
    // where it is under b and then turn it to y.
    const Math::Vector once = Math::rotate(a * b, p);
    expect_near(once, Math::rotate(b, Math::rotate(a, p)), 1e-6f, "a then b");
    expect_near(once, {0, 0, 1, 7}, 1e-6f, "x -> y -> z, w kept");

    // Matrices of half turns have trace -1: the diagonal branch still gives
    // the unit quaternion back (up to sign).
    for (const Math::Quaternion& q : {Math::Quaternion{1, 0, 0, 0}, Math::Quaternion{0, 1, 0, 0},
                                      Math::Quaternion{0, 0, 1, 0}, axis_angle(1, 1, 0, PI), axis_angle(1, 2, 3, 2.0f),
                                      axis_angle(0, 1, 1, 0.3f)}) {
        const Math::Matrix m(q);
        const Math::Quaternion r = Math::rotation(m);
        const Math::Vector v = Math::to_vector(r);
        EXPECT_NEAR(Math::length4(v).x, 1, 1e-6f);
        // q and -q describe the same rotation, so the dot product may come out as 1 or -1. Only
        // its absolute value is compared.
        const float d = std::fabs(Math::dot4(v, Math::to_vector(q)).x);
        EXPECT_NEAR(d, 1, 1e-5f) << q.x << " " << q.y << " " << q.z << " " << q.w;
        // The matrix rotates as the quaternion does.
        expect_near(Math::Vector{0.3f, -2, 5, 1} * m, Math::rotate(q, {0.3f, -2, 5, 1}), 1e-5f, "p x M");
    }
}

TEST(FbxMath, MatricesTranslationInverse) {
    // The arguments are rotation, translation and scale. The scale differs per axis, so simply
    // transposing the upper part would not invert this matrix.
    const Math::Matrix m(axis_angle(0, 1, 0, 0.4f), {1, 2, 3, 1}, {2, 3, 4, 1});
    // Points are row vectors multiplied from the left, so the translation sits in the last row.
    // Reading it back with translation() gives w as 0 instead of the 1 stored there.
    EXPECT_EQ(m.rows[3], (Math::Vector{1, 2, 3, 1}));
    EXPECT_EQ(Math::translation(m), (Math::Vector{1, 2, 3, 0}));
    const Math::Matrix id = m * Math::inverted(m);
    for (int r = 0; r < 4; ++r) {
        // Row r of the identity matrix: zeros everywhere, with lane r set to 1.
        Math::Vector e{};
        (&e.x)[r] = 1;
        expect_near(id.rows[r], e, 1e-5f, "M x M^-1");
    }
    const Math::Matrix t = Math::transposed(m);
    EXPECT_EQ(t.rows[0].w, m.rows[3].x);
}

TEST(FbxMath, TransformComposition) {
    struct Case {
        const char* what;
        Math::Transform a, b;
    };
    // Each transform is written as translation, rotation, scale. The scale of b is uniform in each
    // case because a * b has to fit into those three parts again. An uneven scale after a's
    // rotation could shear, which they cannot express.
    const Case cases[] = {
        {"positive scales",
         {{1, 2, 3, 1}, axis_angle(0, 0, 1, PI / 2), {1, 2, 3, 1}},
         {{0, -1, 4, 1}, axis_angle(1, 0, 0, PI / 6), {2, 2, 2, 1}}},
        {"negative x scale in a",
         {{1, 2, 3, 1}, axis_angle(0, 0, 1, PI / 2), {-1, 1, 1, 1}},
         {{0, -1, 4, 1}, axis_angle(1, 0, 0, PI / 6), {2, 2, 2, 1}}},
        {"negative uniform scale in b",
         {{0.5f, 0, 0, 1}, axis_angle(0, 1, 0, 0.3f), {1, 1, 1, 1}},
         {{0, 0, 1, 1}, axis_angle(1, 1, 0, 1.1f), {-3, -3, -3, 1}}},
    };
    for (const Case& c : cases) {
        // The product applies a first and then b, the same order as for quaternions and matrices.
        // The loop compares it with applying the two in turn.
        const Math::Transform ab = c.a * c.b;
        for (const Math::Vector& p : {Math::Vector{1, 0, 0, 1}, Math::Vector{0.3f, -2, 5, 1}}) {
            expect_near(ab * p, c.b * (c.a * p), 1e-4f, c.what, false);
        }
        // delta(from, to), then from, gives to.
        const Math::Transform d = Math::delta(c.a, ab);
        for (const Math::Vector& p : {Math::Vector{1, 0, 0, 1}, Math::Vector{0.3f, -2, 5, 1}}) {
            expect_near((d * c.a) * p, ab * p, 1e-4f, c.what, false);
        }
        // The inverse undoes a transform of uniform scale (b in every case).
        const Math::Vector p{0.3f, -2, 5, 1};
        // Only b is inverted, since its scale is uniform. The scale of 1, 2, 3 in the first a
        // would need an inverse with an uneven scale after the rotation.
        expect_near(Math::inverted(c.b) * (c.b * p), p, 1e-4f, c.what, false);
    }
}

TEST(FbxMath, TransformNormalisedTestsOnlyScaleX) {
    struct Case {
        float x;
        bool snapped;
    };
    // The limit lies between 0.00005 and 0.0002 away from 1, on both sides.
    for (const Case c : {Case{1.00005f, true}, Case{0.99995f, true}, Case{1.0002f, false}, Case{0.9998f, false}}) {
        Math::Transform t;
        // The y and z scales are far from 1, yet with x close enough to 1 all three become 1. A
        // scale like 1, 1.5, 0.5 therefore loses its y and z parts.
        t.scale = {c.x, 1.5f, 0.5f, 1};
        const Math::Transform n = Math::normalized(t);
        if (c.snapped) {
            EXPECT_EQ(n.scale, Math::ONE) << c.x;
        } else {
            EXPECT_EQ(n.scale, t.scale) << c.x;
        }
    }
}

// ---------------------------------------------------------------- logger

using fbx_test::Log_Sink;
using fbx_test::SINK_INTERFACE;

TEST(FbxLogger, FormatsLevelsAndLocations) {
    Log_Sink sink;
    Logger logger(&SINK_INTERFACE, &sink);
    String name;
    ASSERT_TRUE(name.assign("Cube\0Tail", 9));
    // The logging call has to stay on the very next line, or the line number checked below no
    // longer matches.
    const int line = __LINE__ + 1;
    logger.info(FBX_HERE("rd_all_meshes"), "Mesh \"%s\" has %d polygons", name, int32_t(12));
    logger.warning(FBX_HERE("rd_animations"), "  %s (%fs @ %f fps)", "Walk", 1.5f, 30.0f);
    // One return value serves callers that return bool and callers that return a pointer: it
    // converts to false and to null. A failing function can log and return in one statement.
    const bool failed = logger.error(FBX_HERE("rd"), "Out of memory");
    const void* null = logger.error(FBX_HERE("rd"), "Failed to import FBX: %s", "bad");
    EXPECT_FALSE(failed);
    EXPECT_EQ(null, nullptr);
    ASSERT_EQ(sink.lines.size(), 4u);
    EXPECT_EQ(sink.lines[0].level, FBX_LOG_INFO);
    EXPECT_EQ(sink.lines[0].text, "Mesh \"Cube\" has 12 polygons");  // cut at the embedded NUL
    // FBX_HERE reports this fixed source name and not the name of the test file, while the line
    // number is the real one of the call.
    EXPECT_EQ(sink.lines[0].file, "src/context.cpp");
    EXPECT_EQ(sink.lines[0].procedure, "rd_all_meshes");
    EXPECT_EQ(sink.lines[0].line, line);
    EXPECT_EQ(sink.lines[1].level, FBX_LOG_WARNING);
    EXPECT_EQ(sink.lines[1].text, "  Walk (1.500000s @ 30.000000 fps)");
    EXPECT_EQ(sink.lines[2].level, FBX_LOG_ERROR);
    EXPECT_EQ(sink.lines[2].text, "Out of memory");
    EXPECT_EQ(std::string_view(sink.lines[2].data, 13), "Out of memory");
    EXPECT_EQ(sink.lines[3].text, "Failed to import FBX: bad");
}

TEST(FbxLogger, AFailedFormattingIsDropped) {
    Log_Sink sink;
    Logger logger(&SINK_INTERFACE, &sink);
    // A width beyond INT_MAX: the C formatter reports a negative length.
    logger.info(FBX_HERE("rd"), "%2147483648d", int32_t(1));
    logger.error(FBX_HERE("rd"), "%s", "");  // empty text: nothing to log
    EXPECT_TRUE(sink.lines.empty());
    // The formatter itself reports the failure as an empty optional, and the logger then hands
    // nothing to the sink.
    EXPECT_FALSE(Logger::format("%2147483648d", int32_t(1)).has_value());
    String arg;
    ASSERT_TRUE(arg.assign("Cube"));
    EXPECT_FALSE(Logger::format("%s %2147483648d", arg, int32_t(1)).has_value());  // its copy is freed too
    auto ok = Logger::format("%s (%zu)", "Cube", uint64_t(2));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->view(), "Cube (2)");
    EXPECT_GT(ok->m_data.m_capacity, ok->size());  // room for the NUL
}

// ---------------------------------------------------------------- stream

// A 100-byte stream that records its calls.
struct Fake_Stream {
    std::string bytes = std::string(100, 'x');
    // Recorded before any range check, so requests at or past the end of the data show up too.
    std::vector<std::pair<uint64_t, uint64_t>> reads, writes;  // (size, offset)
    int stats = 0;
    static uint64_t read_at(void* c, void* dst, uint64_t size, uint64_t offset) {
        auto& s = *static_cast<Fake_Stream*>(c);
        s.reads.emplace_back(size, offset);
        // Without this check, an offset beyond the end would make the unsigned subtraction below
        // wrap around to a huge count.
        if (offset >= s.bytes.size()) return 0;
        // Clamps to what is left: 16 bytes asked for at offset 92 of 100 give min(16, 8) = 8.
        const uint64_t n = std::min<uint64_t>(size, s.bytes.size() - offset);
        std::memcpy(dst, s.bytes.data() + offset, n);
        return n;
    }
    static uint64_t write_at(void* c, const void* src, uint64_t size, uint64_t offset) {
        auto& s = *static_cast<Fake_Stream*>(c);
        s.writes.emplace_back(size, offset);
        // A write past the end makes the data longer first. Any gap between the old end and the
        // offset is filled with zero bytes.
        if (s.bytes.size() < offset + size) s.bytes.resize(offset + size);
        std::memcpy(s.bytes.data() + offset, src, size);
        return size;
    }
    static uint64_t stat(void* c) {
        auto& s = *static_cast<Fake_Stream*>(c);
        // Counted so that a test can tell when the adapter asked for the size.
        ++s.stats;
        return s.bytes.size();
    }
};
const FBX_Stream_Interface FAKE_INTERFACE{Fake_Stream::read_at, Fake_Stream::write_at, Fake_Stream::stat};

TEST(FbxStream, SeeksFromEveryOrigin) {
    struct Case {
        int64_t start;
        int64_t offset;
        int32_t origin;
        uint64_t position;
        int stats;
    };
    // Origins 0, 1 and 2 mean start, current position and end: -8 from the end of 100 bytes gives
    // 92. Other origins, here 3 and -1, leave the position at 50. Only the end needs the size, so
    // only those cases expect a stat call.
    const Case cases[] = {
        {50, -8, 2, 92, 1}, {50, 0, 2, 100, 1}, {50, 7, 0, 7, 0},
        {50, 7, 1, 57, 0},  {50, -7, 1, 43, 0}, {50, 3, 3, 50, 0},
        {50, 3, -1, 50, 0},
    };
    for (const Case& c : cases) {
        Fake_Stream fake;
        Stream s(&FAKE_INTERFACE, &fake);
        s.SetPosition(c.start);
        s.Seek(c.offset, c.origin);
        EXPECT_EQ(s.GetPosition(), int64_t(c.position)) << c.offset << " from " << c.origin;
        EXPECT_EQ(fake.stats, c.stats);
    }
    // assimp's view: an offset back from the end arrives as size_t.
    Fake_Stream fake;
    Stream s(&FAKE_INTERFACE, &fake);
    IO_Stream io(s);
    // As an unsigned number this offset is enormous. It has to be read as signed again for 100 - 8
    // = 92 to come out.
    EXPECT_EQ(io.Seek(size_t(-8), aiOrigin_END), aiReturn_SUCCESS);
    EXPECT_EQ(io.Tell(), 92u);
    EXPECT_EQ(io.FileSize(), 100u);
}

TEST(FbxStream, ReadsAndWritesAtThePosition) {
    Fake_Stream fake;
    Stream s(&FAKE_INTERFACE, &fake);
    char buffer[16];
    EXPECT_EQ(s.Read(buffer, 0), 0u);  // a 0-byte read still asks
    ASSERT_EQ(fake.reads.size(), 1u);
    EXPECT_EQ(fake.reads[0], (std::pair<uint64_t, uint64_t>{0, 0}));
    EXPECT_EQ(s.Write(buffer, 0), 0u);  // a 0-byte write does not
    EXPECT_TRUE(fake.writes.empty());

    s.Seek(92, 0);
    EXPECT_EQ(s.Read(buffer, 16), 8u);  // short at the end: the position moves by what came
    EXPECT_EQ(s.GetPosition(), 100);
    EXPECT_EQ(s.Read(buffer, 16), 0u);
    EXPECT_EQ(s.GetPosition(), 100);
    // The position is at the end, so this write extends the data from 100 to 103 bytes. The
    // element reads below count on that new size.
    EXPECT_EQ(s.Write("abc", 3), 3u);
    EXPECT_EQ(fake.writes.back(), (std::pair<uint64_t, uint64_t>{3, 100}));
    EXPECT_EQ(s.GetPosition(), 103);
    EXPECT_EQ(fake.bytes.substr(100), "abc");

    // assimp's elements: whole elements counted, a 0-size element asks for 0 bytes.
    IO_Stream io(s);
    // Leaves 103 - 96 = 7 bytes to read.
    s.SetPosition(96);
    EXPECT_EQ(io.Read(buffer, 4, 3), 1u);  // 7 bytes left: one whole element of 4
    EXPECT_EQ(io.Read(buffer, 0, 3), 0u);
    EXPECT_EQ(fake.reads.back().first, 0u);
    EXPECT_EQ(s.GetError(), 0);
}

// The two ids exclude each other: rd looks up a reader in the importer and leaves the writer at
// -1, and wr does the opposite. Before either call the stream is closed and both are -1.
TEST(FbxStream, ReaderAndWriterIds) {
    Fake_Stream fake;
    Stream s(&FAKE_INTERFACE, &fake);
    EXPECT_EQ(s.GetState(), Stream_State::Closed);
    EXPECT_EQ(s.GetReaderID(), -1);
    EXPECT_EQ(s.GetWriterID(), -1);
    Assimp::Importer importer;
    s.rd(importer);
    EXPECT_GE(s.GetReaderID(), 0);
    EXPECT_EQ(s.GetWriterID(), -1);
    EXPECT_EQ(s.GetState(), Stream_State::Open);
    Assimp::Exporter exporter;
    s.wr(exporter);
    EXPECT_GE(s.GetWriterID(), 0);
    EXPECT_EQ(s.GetReaderID(), -1);
    EXPECT_STREQ(exporter.GetExportFormatDescription(size_t(s.GetWriterID()))->id, "fbx");  // binary FBX
}

TEST(FbxStream, TheFileSystemOpensOnlyTheStream) {
    Fake_Stream fake;
    Stream s(&FAKE_INTERFACE, &fake);
    IO_System io(s);
    // The answer depends on the name and not on the disk, so a file that exists on the machine is
    // still reported as absent.
    EXPECT_FALSE(io.Exists("/etc/passwd"));
    EXPECT_EQ(io.Open("/etc/passwd", "rb"), nullptr);
    EXPECT_EQ(io.Open("other.fbx", "wb"), nullptr);
    // Moved away from the start first, so that the rewind done by Open can be seen.
    s.SetPosition(40);
    Assimp::IOStream* f = io.Open(IO_System::STREAM_NAME, "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Tell(), 0u);  // opening rewinds
    io.Close(f);
}

// ---------------------------------------------------------------- binary files

TEST(FbxBinary, SealedFilesOfTheExporterReadBack) {
    // A triangle through assimp's OBJ reader and its binary FBX writer.
    const std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    Assimp::Importer obj_reader;
    // Data in memory has no file name, so the last argument tells assimp which format to expect.
    const aiScene* triangle = obj_reader.ReadFileFromMemory(obj.data(), obj.size(), 0, "obj");
    ASSERT_NE(triangle, nullptr) << obj_reader.GetErrorString();
    Assimp::Exporter exporter;
    // The exporter owns the blob and the OBJ importer owns the scene, so both objects have to stay
    // alive while the raw bytes are in use.
    const aiExportDataBlob* blob = exporter.ExportToBlob(triangle, "fbx");
    ASSERT_NE(blob, nullptr) << exporter.GetErrorString();
    const auto* raw = static_cast<const uint8_t*>(blob->data);

    std::vector<uint8_t> sealed;
    ASSERT_TRUE(seal_binary_fbx(raw, blob->size, sealed));
    EXPECT_GT(sealed.size(), blob->size);
    // Whatever sealing adds comes to a multiple of 16 bytes, so the remainder is the same as
    // before.
    EXPECT_EQ(sealed.size() % 16, blob->size % 16);  // the footer is aligned again
    Assimp::Importer reader;
    const aiScene* back = reader.ReadFileFromMemory(sealed.data(), sealed.size(), 0, "fbx");
    ASSERT_NE(back, nullptr) << reader.GetErrorString();
    ASSERT_EQ(back->mNumMeshes, 1u);
    EXPECT_EQ(back->mMeshes[0]->mNumFaces, 1u);

    // Re-encoded as FBX 7.4: 32-bit offsets, and it still reads back.
    std::vector<uint8_t> v7400;
    ASSERT_TRUE(seal_binary_fbx(raw, blob->size, v7400, 7400));
    uint32_t version = 0;
    // The version is a little-endian 32-bit number after the 23 bytes of the file header. It is
    // not aligned there, hence the memcpy.
    std::memcpy(&version, v7400.data() + 23, 4);
    EXPECT_EQ(version, 7400u);
    // Node headers with 32-bit offsets are shorter than those with 64-bit ones, so the same
    // content takes less room.
    EXPECT_LT(v7400.size(), sealed.size());
    // The importer frees its previous scene when it reads again, so the earlier pointer from this
    // reader must not be used after this call.
    const aiScene* back_7400 = reader.ReadFileFromMemory(v7400.data(), v7400.size(), 0, "fbx");
    ASSERT_NE(back_7400, nullptr) << reader.GetErrorString();
    EXPECT_EQ(back_7400->mMeshes[0]->mNumFaces, 1u);

    // Sealing a sealed file changes nothing.
    std::vector<uint8_t> again;
    ASSERT_TRUE(seal_binary_fbx(sealed.data(), sealed.size(), again));
    EXPECT_EQ(again, sealed);
    // What is not a binary FBX file is refused.
    EXPECT_FALSE(seal_binary_fbx(sealed.data(), 300, again));  // cut inside a node
    const std::string text = "; FBX 7.5.0 project file\n";
    EXPECT_FALSE(seal_binary_fbx(reinterpret_cast<const uint8_t*>(text.data()), text.size(), again));
    std::vector<uint8_t> bad = sealed;
    // The first node starts at byte 27, right after the version, with its end offset, lowest byte
    // first. Three bytes of 0xff make that at least 16777215, far beyond this small file.
    bad[27] = 0xff;  // the first node's end beyond the file
    bad[28] = 0xff;
    bad[29] = 0xff;
    EXPECT_FALSE(seal_binary_fbx(bad.data(), bad.size(), again));
}

// ---------------------------------------------------------------- context


TEST(FbxContext, UniqueNames) {
    Fake_Stream fake;
    Log_Sink sink;
    Context ctx(&SINK_INTERFACE, &sink, &FAKE_INTERFACE, &fake);
    struct Case {
        int kind;
        const char* text;
        const char* name;
    };
    // One context serves all the cases, so their order matters: each name handed out affects later
    // ones. A text ending in a bracketed part has that pair turned into square brackets, which
    // keeps "Cube (1)" free for the counter. An empty and a null text share the name "Unnamed".
    const Case cases[] = {
        {FBX_NAME_MESH, "Cube", "Cube"},
        {FBX_NAME_MESH, "Cube", "Cube (1)"},
        {FBX_NAME_MESH, "Cube", "Cube (2)"},
        {FBX_NAME_MESH, "Cube (1)", "Cube [1]"},  // never the generated name
        {FBX_NAME_MESH, "Rock", "Rock"},
        {FBX_NAME_MESH, "Rock", "Rock (1)"},
        {FBX_NAME_MESH, "Rock (1)", "Rock [1]"},
        {FBX_NAME_MESH, "Rock [1]", "Rock [1] (1)"},
        {FBX_NAME_MESH, "", "Unnamed"},
        {FBX_NAME_MESH, nullptr, "Unnamed (1)"},
        {FBX_NAME_MESH, "a(b)c", "a(b)c"},  // the bracket is not last
        {FBX_NAME_MESH, "x)", "x)"},        // no opening bracket before it
        {FBX_NAME_MESH, "(()", "([]"},      // the last "(" only
        {FBX_NAME_LIGHT, "Cube", "Cube"},   // kinds apart
        {FBX_NAME_CAMERA, "Cube", "Cube"},
        {FBX_NAME_LIGHT, "Cube", "Cube (1)"},
        {FBX_NAME_ANIM, "", "Unnamed"},
    };
    for (const Case& c : cases) {
        auto name = ctx.unique_name(c.kind, c.text);
        ASSERT_TRUE(name.has_value()) << c.name;
        EXPECT_EQ(name->view(), c.name);
    }
    String s;
    ASSERT_TRUE(s.assign("Cube"));
    // The String and string_view forms share the counter with the C string form. Three plain
    // "Cube" meshes came before, so this one gets 3. The "Cube (1)" text and the lights and
    // cameras did not count towards it.
    EXPECT_EQ(ctx.unique_name(FBX_NAME_MESH, s)->view(), "Cube (3)");
    EXPECT_EQ(ctx.unique_name(FBX_NAME_MESH, std::string_view("Cube"))->view(), "Cube (4)");
    // The count is one past the last valid kind. It is refused with an empty optional, and the
    // next check shows that nothing is logged.
    EXPECT_FALSE(ctx.unique_name(FBX_NAME_COUNT, "Cube").has_value());
    EXPECT_TRUE(sink.lines.empty());
}

TEST(FbxContext, FlagBitsAboveElevenAreIgnored) {
    Fake_Stream fake;
    Log_Sink sink;
    Context ctx(&SINK_INTERFACE, &sink, &FAKE_INTERFACE, &fake);
    // The order of this list is the order of the flag bits, since entry i is compared with bit i
    // below.
    const bool* options[] = {&ctx.m_import_models,         &ctx.m_import_model_colors, &ctx.m_import_model_normals,
                             &ctx.m_import_model_tangents, &ctx.m_import_model_uvs,    &ctx.m_import_model_skeleton,
                             &ctx.m_import_spot_lights,    &ctx.m_import_point_lights, &ctx.m_import_directional_lights,
                             &ctx.m_import_cameras,        &ctx.m_import_animations,   &ctx.m_import_strict};
    for (int bit = 0; bit < 12; ++bit) {
        // Each bit is tried alone and again with all the bits outside the known set switched on.
        // Both must give the same options.
        for (uint64_t high : {uint64_t(0), ~uint64_t(FBX_IMPORT_ALL)}) {
            ctx.set_options((uint64_t(1) << bit) | high);
            for (int i = 0; i < 12; ++i) EXPECT_EQ(*options[i], i == bit) << "bit " << bit << " option " << i;
        }
    }
    // The last pass of the loop left one option on, so this also shows that set_options clears
    // what was set before.
    ctx.set_options(~uint64_t(FBX_IMPORT_ALL));
    for (const bool* o : options) EXPECT_FALSE(*o);
}

TEST(FbxContext, NodeSearchStopsAtAMatch) {
    Fake_Stream fake;
    Log_Sink sink;
    Context ctx(&SINK_INTERFACE, &sink, &FAKE_INTERFACE, &fake);
    // root -> a (mesh) -> b (mesh); root -> c -> d (mesh), e (camera) -> f (mesh)
    auto* scene = new aiScene();
    scene->mRootNode = new aiNode("root");
    // Appends a child by rebuilding the parent's array with one more place. The arrays come from
    // new[] because assimp's node destructor frees them with delete[].
    auto add = [](aiNode* parent, const char* name, unsigned meshes) {
        auto* n = new aiNode(name);
        n->mParent = parent;
        n->mNumMeshes = meshes;
        if (meshes) n->mMeshes = new unsigned[meshes]{0};
        aiNode** children = new aiNode*[parent->mNumChildren + 1];
        for (unsigned i = 0; i < parent->mNumChildren; ++i) children[i] = parent->mChildren[i];
        children[parent->mNumChildren] = n;
        delete[] parent->mChildren;
        parent->mChildren = children;
        ++parent->mNumChildren;
        return n;
    };
    aiNode* a = add(scene->mRootNode, "a", 1);
    add(a, "b", 1);
    aiNode* c = add(scene->mRootNode, "c", 0);
    aiNode* d = add(c, "d", 1);
    aiNode* e = add(c, "e", 0);
    add(e, "f", 1);
    scene->mNumCameras = 1;
    scene->mCameras = new aiCamera*[1]{new aiCamera()};
    // Assimp links a camera to its node by name alone, so this name is what makes node e a camera
    // node.
    scene->mCameras[0]->mName = "e";
    // The context owns the scene from here on and frees it with all its nodes. The node pointers
    // above stay valid as long as the context keeps it.
    ctx.m_scene.reset(scene);

    Vector<const aiNode*> found;
    EXPECT_TRUE(ctx.find_all_nodes_by_type_recursive(scene->mRootNode, Attribute_Type::Mesh, found));
    std::vector<std::string> names;
    for (const aiNode* n : found) names.emplace_back(n->mName.C_Str());
    // The search does not look below a match, but it does pass through nodes without a mesh: f is
    // reached through c and e.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "d", "f"}));  // b lies below a
    Vector<const aiNode*> cameras;
    EXPECT_TRUE(ctx.find_all_nodes_by_type_recursive(scene->mRootNode, Attribute_Type::Camera, cameras));
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0], e);
    Vector<const aiNode*> lights;
    // The result says whether anything was found, so a tree without lights gives false, just like
    // the null node below.
    EXPECT_FALSE(ctx.find_all_nodes_by_type_recursive(scene->mRootNode, Attribute_Type::Light, lights));
    EXPECT_FALSE(ctx.find_all_nodes_by_type_recursive(nullptr, Attribute_Type::Mesh, lights));

    // Global transforms compose from the root down; the conversion gives
    // the bridge's transform.
    a->mTransformation = aiMatrix4x4::Translation(aiVector3D(1, 0, 0), a->mTransformation);
    // Only the root and c lie above d, so c's shift must appear in d's global transform, while a's
    // shift along x must not.
    c->mTransformation = aiMatrix4x4::Translation(aiVector3D(0, 2, 0), c->mTransformation);
    d->mTransformation = aiMatrix4x4::RotationZ(PI / 2, d->mTransformation);
    aiMatrix4x4 scaling;
    // Assimp multiplies column vectors, so the scale on the right acts first and the quarter turn
    // after it.
    d->mTransformation *= aiMatrix4x4::Scaling(aiVector3D(2, 2, 2), scaling);
    const Math::Transform t = Context::convert(ctx.node_global_transform(d));
    expect_near(t.translation, {0, 2, 0, 1}, 1e-6f, "translation");
    expect_near(t.scale, {2, 2, 2, 1}, 1e-5f, "scale");
    // A quarter turn about z takes x to y. The rotation must come out free of the scale of 2, or
    // the result would be longer than 1.
    expect_near(Math::rotate(t.rotation, {1, 0, 0, 0}), {0, 1, 0, 0}, 1e-6f, "rotation");
}

// A hundred bytes of the letter x are not a model in any form, so the import has to fail inside
// assimp. The failure must reach the caller as false and as exactly one error line.
TEST(FbxContext, ReadingGarbageFailsThroughTheLogger) {
    Fake_Stream fake;
    Log_Sink sink;
    Context ctx(&SINK_INTERFACE, &sink, &FAKE_INTERFACE, &fake);
    Scene scene;
    EXPECT_FALSE(ctx.rd(FBX_IMPORT_ALL, scene));
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0].level, FBX_LOG_ERROR);
    EXPECT_EQ(sink.lines[0].procedure, "rd");
    EXPECT_TRUE(sink.lines[0].text.starts_with("Failed to import FBX: ")) << sink.lines[0].text;
    EXPECT_FALSE(fake.reads.empty());  // assimp read through the adapter
}

}  // namespace fbx_bridge_test
}  // namespace
