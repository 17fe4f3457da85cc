// The OBJ reader (an edge-case table over small texts) and the OBJ writer
// (exact text, and files that assimp reads back when it is installed).

#include "fixture.hpp"

#include "qam/format_obj.hpp"
#include "support/log_capture.hpp"

#include <fmt/format.h>

#include <cmath>

namespace {
namespace obj_test {

using namespace qam_test;
using qam::FBX_Channel;
using qam::FBX_Vector;

const qam::FBX_Mesh& mesh_of(const qam::FBX_Scene& s, size_t i) { return s.models.at(0).meshes.at(i); }

qam::Obj_Read_Result parse(std::string_view text) { return qam::obj_parse(text); }

TEST(ObjReader, FacesCornersAndIndices) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<uint32_t> elements;  // of the first mesh
        size_t vertices;
    };
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    const Case cases[] = {
        {"quad as a fan", tri + "f 1 2 3 4\n", {0, 1, 2, 0, 2, 3}, 4},
        {"pentagon as a fan", tri + "v 2 2 2\nf 1 2 3 4 5\n", {0, 1, 2, 0, 2, 3, 0, 3, 4}, 5},
        {"negative indices", tri + "f -4 -3 -2\n", {0, 1, 2}, 3},
        {"plus signs", tri + "f +1 +2 +3\n", {0, 1, 2}, 3},
        {"trailing comment", tri + "f 1 2 3 # a comment\n", {0, 1, 2}, 3},
        {"comment right after a corner", tri + "f 1 2 3# a comment\n", {0, 1, 2}, 3},
        {"tabs between tokens", tri + "f\t1\t2 \t3\n", {0, 1, 2}, 3},
        {"reused corner", tri + "vt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 1/1/1\n", {0, 1, 0}, 2},
        {"slash after the normal", tri + "vn 0 0 1\nf 1//1/ 2//1/ 3//1/\n", {0, 1, 2}, 3},
        {"same position, two coordinates", tri + "vt 0 0\nvt 1 1\nf 1/1 1/2 2/1\n", {0, 1, 2}, 3},
        {"CRLF lines", "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nf 1 2 3\r\n", {0, 1, 2}, 3},
        {"two corners give no triangle, then one", tri + "f 1 2\nf 2 3 4\n", {1, 2, 3}, 4},
        {"underscores in indices", tri + "f 1 2 0_0_3\n", {0, 1, 2}, 3},
        {"other statements skipped", "mtllib a.mtl\n" + tri + "usemtl m\ns 1\nl 1 2\nvp 1 2\nf 1 2 3\n", {0, 1, 2}, 3},
    };
    for (const Case& c : cases) {
        const auto r = parse(c.text);
        ASSERT_TRUE(r.scene) << c.what << ": " << r.error;
        const auto& m = mesh_of(*r.scene, 0);
        EXPECT_EQ(m.elements, c.elements) << c.what;
        EXPECT_EQ(m.vertices->positions.size(), c.vertices) << c.what;
        EXPECT_EQ(m.vertices->normals.size(), c.vertices) << c.what;
        EXPECT_EQ(m.vertices->colors.size(), c.vertices) << c.what;
        EXPECT_EQ(m.vertices->uv_channels[0].size(), c.vertices) << c.what;
    }
}

// A fault names its line and is MALFORMED; a sound text that holds no mesh
// says what it holds instead, and is UNSUPPORTED: nothing in it is damaged.
TEST(ObjReader, RefusalsNameTheLine) {
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // a part of the message
        qam::Status status = qam::Status::MALFORMED;
    };
    constexpr qam::Status nothing = qam::Status::UNSUPPORTED;
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 1 1 0\n";
    const Case cases[] = {
        {"position past the end", tri + "f 1 2 4\n", "line 4: position index 4 is out of range"},
        {"negative past the start", tri + "f -4 1 2\n", "line 4: position index -4"},
        {"normal out of range", tri + "vn 0 0 1\nf 1//2 2//1 3//1\n", "line 5: normal index 2"},
        {"coordinate before any", tri + "f 1/1 2/1 3/1\n", "line 4: texture coordinate index 1"},
        // Indices count from 1: 0 names nothing, in any slot and with any sign.
        {"position index 0", tri + "f 0 1 2\n", "line 4: position index 0 is out of range (indices start at 1)"},
        {"position index 0 last", tri + "f 1 2 0\n", "line 4: position index 0 is out of range"},
        {"position index -0", tri + "f -0 1 2\n", "line 4: position index -0 is out of range"},
        {"position index 0 written long", tri + "f 1 2 0_00\n", "line 4: position index 0_00 is out of range"},
        {"texture coordinate index 0", tri + "vt 0 0\nf 1/0/1 2/1/1 3/1/1\n",
         "line 5: texture coordinate index 0 is out of range (indices start at 1)"},
        {"normal index 0", tri + "vn 0 0 1\nf 1//0 2//1 3//1\n",
         "line 5: normal index 0 is out of range (indices start at 1)"},
        // A long index is quoted as written, never cut; one too long to
        // quote is said to be too large.
        {"a twenty-digit index", tri + "f 1 2 99999999999999999999\n",
         "line 4: position index 99999999999999999999 is out of range (3 read so far)"},
        {"a long negative index", tri + "f 1 2 -1_000_000_000_000_000\n",
         "line 4: position index -1_000_000_000_000_000 is out of range (3 read so far)"},
        {"an index of a hundred digits", tri + "f 1 2 " + std::string(100, '9') + "\n",
         "line 4: a position index of 100 characters is too large (3 read so far)"},
        // A character that does not print is quoted by its code, one that
        // does as it is, whole.
        {"escape in a face", tri + "f 1 2\x1b[2J 3\n", "line 4: unexpected character '\\x1b' in a face"},
        {"NUL in a face", tri + std::string("f 1 \0 3\n", 8), "line 4: unexpected character '\\x00' in a face"},
        {"DEL in a face", tri + "f 1 2\x7f\n", "line 4: unexpected character '\\x7f' in a face"},
        {"a byte that is not UTF-8", tri + "f 1 2 \xff\n", "line 4: unexpected character '\\xff' in a face"},
        {"a letter beyond ASCII", tri + "f 1 2 \xC3\xA9\n", "line 4: unexpected character '\xC3\xA9' in a face"},
        {"letter in a face", tri + "f 1 x 3\n", "line 4: unexpected character 'x'"},
        {"junk after a corner", tri + "f 1 2a 3\n", "line 4: unexpected character 'a'"},
        {"a lone sign", tri + "f 1 2 -\n", "line 4:"},
        // Only a statement starts a line: any other byte there is damage at
        // its line, never a reason to pass over the statement behind it.
        {"a second mark before a face", tri + "f 1 2 3\n\xEF\xBB\xBF" "f 1 2 3\n",
         "line 5: unexpected character '\\ufeff' (a byte order mark) at the start of a statement"},
        {"two marks at the start", "\xEF\xBB\xBF\xEF\xBB\xBF" + tri + "v 1 1 1\nf 1 2 3\n",
         "line 1: unexpected character '\\ufeff' (a byte order mark) at the start of a statement"},
        {"two marked files joined", "\xEF\xBB\xBFo a\n" + tri + "f 1 2 3\n\xEF\xBB\xBFo b\n" + tri + "f 4 5 6\n",
         "line 6: unexpected character '\\ufeff' (a byte order mark) at the start of a statement"},
        {"a mark after blanks", tri + " \t\xEF\xBB\xBF" "f 1 2 3\n", "line 4: unexpected character '\\ufeff'"},
        {"NUL before a statement", tri + std::string("\0f 1 2 3\n", 9),
         "line 4: unexpected character '\\x00' at the start of a statement"},
        {"escape before a statement", tri + "\x1b[0mf 1 2 3\n",
         "line 4: unexpected character '\\x1b' at the start of a statement"},
        {"DEL before a statement", tri + "\x7f" "f 1 2 3\n",
         "line 4: unexpected character '\\x7f' at the start of a statement"},
        {"a digit before a statement", tri + "1 f 1 2 3\n", "line 4: unexpected character '1' at the start"},
        {"a right-to-left override before a statement", tri + "\xE2\x80\xAE" "f 1 2 3\n",
         "line 4: unexpected character '\\u202e' at the start of a statement"},
        {"escape in a keyword", "v\x1b 0 0 0\n" + tri + "f 1 2 3\n",
         "line 1: unexpected character '\\x1b' in the keyword of a statement"},
        {"NUL after a keyword", tri + std::string("f\0 1 2 3\n", 9),
         "line 4: unexpected character '\\x00' in the keyword of a statement"},
        {"v alone", "v\n", "line 1: malformed 'v' line"},
        {"seven numbers", "v 1 2 3 4 5 6 7\n", "line 1:"},
        {"letter after a number", "v 1 2 3x\n", "line 1:"},
        {"exponent without digits", "v 1e 2 3\n", "line 1:"},
        {"hexadecimal without exponent", "v 0x1 2 3\n", "line 1:"},
        {"comment after a position", "v 1 2 3 # c\n", "line 1:"},
        {"partial infinity", "v 1 2 infin\n", "line 1:"},
        {"points only", tri, "it holds 3 vertices and no faces: there is no mesh to import", nothing},
        {"one point", "v 0 0 0\n", "it holds 1 vertex and no faces: there is no mesh to import", nothing},
        {"only comments", "# nothing\n\n   \n", "it holds no vertices and no faces: there is no mesh to import",
         nothing},
        {"empty", "", "the file is empty", nothing},
        {"blank", " \r\n\t\n", "the file is empty", nothing},
        {"faces too short", tri + "f 1 2\nf 3\n",
         "it holds 3 vertices and 2 faces, none with three corners: there is no mesh to import", nothing},
        // Sections without a triangle are no mesh, whatever names them.
        {"an object line alone", "o A\n", "it holds no vertices and no faces: there is no mesh to import", nothing},
        {"points in an object", "o part\n" + tri, "it holds 3 vertices and no faces: there is no mesh to import",
         nothing},
        {"points in groups", "g a\n" + tri + "g b\n\ng\n",
         "it holds 3 vertices and no faces: there is no mesh to import", nothing},
        {"short faces in objects", "o a\n" + tri + "f 1 2\no b\nf 3\n",
         "it holds 3 vertices and 2 faces, none with three corners: there is no mesh to import", nothing},
        // What the import leaves out is counted over every section by kind.
        {"lines only", tri + "o Wire\nl 1 2\nl 2 3\no Rim\nl 1 3\n",
         "it holds 3 vertices, 3 line statements (\"l\") and no faces: there is no mesh to import", nothing},
        {"lines, points, a curve and a short face", tri + "l 1 2\np 3\np 1\nf 1 2\ncurv 0 1 1 2\n",
         "it holds 3 vertices, 1 line statement (\"l\"), 2 point statements (\"p\"), 1 curve statement (\"curv\") "
         "and 1 face, none with three corners: there is no mesh to import",
         nothing},
    };
    for (const Case& c : cases) {
        const auto r = parse(c.text);
        EXPECT_FALSE(r.scene) << c.what;
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
        EXPECT_EQ(r.status, c.status) << c.what;
        // A sound text is said whole: nothing follows what it holds.
        if (c.status == nothing) {
            EXPECT_EQ(r.error, c.error) << c.what;
        }
    }
}

// A byte order mark at the start is no part of the text: the first
// statement is read, and every face names the vertices it names without one.
TEST(ObjReader, AByteOrderMarkAtTheStartIsSkipped) {
    const std::string body = "v 1 2 3\nv 4 5 6\nv 7 8 9\nv 10 11 12\nf 1 2 3\n";
    for (const std::string& text : {"\xEF\xBB\xBF" + body, "\xEF\xBB\xBF# a comment\n" + body}) {
        const auto r = parse(text);
        ASSERT_TRUE(r.scene) << r.error;
        const auto& m = mesh_of(*r.scene, 0);
        EXPECT_EQ(m.elements, (std::vector<uint32_t>{0, 1, 2}));
        ASSERT_EQ(m.vertices->positions.size(), 3u);
        EXPECT_EQ(m.vertices->positions[0], (FBX_Vector{1, 2, 3, 1}));
        EXPECT_EQ(m.vertices->positions[1], (FBX_Vector{4, 5, 6, 1}));
        EXPECT_EQ(m.vertices->positions[2], (FBX_Vector{7, 8, 9, 1}));
    }
    // Sound only at the start: one that is sound without the mark reads the
    // same, a fault names the same line.
    const auto refused = parse("\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n");
    EXPECT_EQ(refused.error, "line 4: position index 4 is out of range (3 read so far)");
}

// Statements the reader does not take go with their line, longer keywords
// and comments included, wherever they stand; the faces after them name the
// vertices they name.
TEST(ObjReader, StatementsItDoesNotTakeAreSkippedWhole) {
    const auto r = parse("mtllib a.mtl\n  # indented comment\nusemtl red\nv 1 2 3\ns off\nc_interp on\n"
                         "v 4 5 6\ncurv2 1 2\nv 7 8 9\ncstype bezier\nf 1 2 3\n\t#\x1b a comment holds anything\n");
    ASSERT_TRUE(r.scene) << r.error;
    const auto& m = mesh_of(*r.scene, 0);
    ASSERT_EQ(m.vertices->positions.size(), 3u);
    EXPECT_EQ(m.vertices->positions[0], (FBX_Vector{1, 2, 3, 1}));
    EXPECT_EQ(m.vertices->positions[2], (FBX_Vector{7, 8, 9, 1}));
}

// What the text holds beside its faces and the import leaves out is named,
// by kind of statement, with its section and the lines it lies on, and
// counted as parts of the text: lines and points in their own object or in
// the mesh's, a face of two corners, free-form curves and surfaces. A text
// of faces alone leaves nothing out.
TEST(ObjReader, WhatItLeavesOutBesideFacesIsNamedWhereItLies) {
    const auto r = parse(
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n"  // lines 1-4
        "f 1 2 3\nl 1 2\n"                          // 5-6: in the first, unnamed section
        "o Tri\nf 1 2 4\nl 1 2\np 4\nf 2 4\n"     // 7-11
        "o Wire\nl 1 2 4\nl 2 3\n"                 // 12-14
        "g Dots\np 1 2\n\np 3 # a comment\n"        // 15-18
        "o Freeform\ncurv 0 1 1 2\nsurf 0 1 0 1 1 2 3 4\nl 3 4\n");  // 19-22
    ASSERT_TRUE(r.scene) << r.error;
    const std::vector<std::string> said = {
        "1 line statement (\"l\") of \"Unnamed\", on line 6, is left out: lines are not imported",
        "1 line statement (\"l\") of \"Tri\", on line 9, is left out: lines are not imported",
        "1 point statement (\"p\") of \"Tri\", on line 10, is left out: points are not imported",
        "1 face of fewer than three corners of \"Tri\", on line 11, is left out: a face needs three corners to make "
        "a triangle",
        "2 line statements (\"l\") of \"Wire\", on lines 13 to 14, are left out: lines are not imported",
        "2 point statements (\"p\") of \"Dots\", on lines 16 to 18, are left out: points are not imported",
        "1 curve statement (\"curv\") of \"Freeform\", on line 20, is left out: free-form curves are not imported",
        "1 surface statement (\"surf\") of \"Freeform\", on line 21, is left out: free-form surfaces are not "
        "imported",
        "1 line statement (\"l\") of \"Freeform\", on line 22, is left out: lines are not imported",
    };
    EXPECT_EQ(r.scene->left_out, said);
    EXPECT_EQ(r.scene->left_out_count, said.size());
    EXPECT_EQ(r.scene->left_out_unit, "part");
    // The faces load as they did.
    EXPECT_EQ(mesh_of(*r.scene, 0).elements.size(), 3u);
    EXPECT_EQ(mesh_of(*r.scene, 1).elements.size(), 3u);

    // A section opened again under its name says its own lines.
    const auto again = parse("v 0 0 0\nv 1 0 0\nv 0 1 0\no A\nf 1 2 3\nl 1 2\no B\nl 2 3\no A\nl 1 3\n");
    ASSERT_TRUE(again.scene) << again.error;
    EXPECT_EQ(again.scene->left_out,
              (std::vector<std::string>{
                  "1 line statement (\"l\") of \"A\", on line 6, is left out: lines are not imported",
                  "1 line statement (\"l\") of \"B\", on line 8, is left out: lines are not imported",
                  "1 line statement (\"l\") of \"A\", on line 10, is left out: lines are not imported"}));

    const auto faces = parse("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_TRUE(faces.scene);
    EXPECT_EQ(faces.scene->left_out_count, 0u);
    EXPECT_TRUE(faces.scene->left_out.empty());
}

TEST(ObjReader, NumbersColoursAndAttributes) {
    const auto r = parse(
        "v 1 2 3 0.5 0.25 1\n"
        "v\t1e3 -INF nan\n"
        "v 1-2 +inFinity 0x1.8p1\n"
        "v 1_000 .5 -1.25E-2\n"
        "v 1e39 -1e-50 infinity\n"
        "vt 0.5\n"
        "vn 0 0 2\n"
        "f 1/1/1 2/1/1 3/1/1 4/1/1 5/1/1\n");
    ASSERT_TRUE(r.scene) << r.error;
    const auto& v = *mesh_of(*r.scene, 0).vertices;
    ASSERT_EQ(v.positions.size(), 5u);
    EXPECT_EQ(v.positions[0], (FBX_Vector{1, 2, 3, 1}));
    EXPECT_EQ(v.colors[0], (FBX_Vector{0.5f, 0.25f, 1, 1}));
    EXPECT_EQ(v.colors[1], (FBX_Vector{0, 0, 0, 1}));
    EXPECT_EQ(v.positions[1].x, 1000.0f);
    EXPECT_EQ(v.positions[1].y, -INFINITY);
    EXPECT_TRUE(std::isnan(v.positions[1].z));
    EXPECT_EQ(v.positions[2], (FBX_Vector{1, -2, INFINITY, 1}));
    EXPECT_EQ(v.colors[2].x, 3.0f) << "0x1.8p1";
    EXPECT_EQ(v.positions[3], (FBX_Vector{1000, 0.5f, -0.0125f, 1}));
    EXPECT_EQ(v.positions[4].x, INFINITY);
    EXPECT_EQ(v.positions[4].y, -0.0f);
    EXPECT_TRUE(std::signbit(v.positions[4].y));
    EXPECT_EQ(v.positions[4].z, INFINITY);
    EXPECT_EQ(v.uv_channels[0][0], (FBX_Channel{0.5f, 0}));
    // Normals from the file are kept as they are (not normalised), w 1.
    EXPECT_EQ(v.normals[0], (FBX_Vector{0, 0, 2, 1}));
}

TEST(ObjReader, GroupsAndObjects) {
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    {
        const auto r = parse(tri + "o my part  \nf 1 2 3\n");
        ASSERT_TRUE(r.scene);
        ASSERT_EQ(r.scene->models.size(), 1u);
        ASSERT_EQ(r.scene->models[0].meshes.size(), 2u);
        EXPECT_EQ(mesh_of(*r.scene, 0).name, "Unnamed");
        EXPECT_TRUE(mesh_of(*r.scene, 0).elements.empty());
        EXPECT_EQ(mesh_of(*r.scene, 1).name, "my part");
        EXPECT_EQ(mesh_of(*r.scene, 1).material, "Unnamed");
        EXPECT_EQ(mesh_of(*r.scene, 1).elements, (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(mesh_of(*r.scene, 1).global_transform.scale, (FBX_Vector{1, 1, 1, 0}));
    }
    {
        // Vertex numbering starts afresh in each group; the lists span the file.
        const auto r = parse(tri + "f 1 2 3\ng\nv 5 5 5\nf 4 -2 -3\ng\t\n");
        ASSERT_TRUE(r.scene) << r.error;
        // The last group, named "Unnamed.2", has no triangle and is dropped.
        ASSERT_EQ(r.scene->models[0].meshes.size(), 2u);
        EXPECT_EQ(mesh_of(*r.scene, 1).name, "Unnamed.1");
        EXPECT_EQ(mesh_of(*r.scene, 1).elements, (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(mesh_of(*r.scene, 1).vertices->positions[0], (FBX_Vector{5, 5, 5, 1}));
        EXPECT_EQ(mesh_of(*r.scene, 1).vertices->positions[1], (FBX_Vector{0, 1, 0, 1}));
    }
    {
        // Empty sections beside ones with faces keep their places (saved
        // projects name meshes by their place) and hold nothing.
        const auto r = parse("o A\n" + tri + "g B\nf 1 2 3\ng C\nf 1 2\no D\nf 3 2 1\ng\n");
        ASSERT_TRUE(r.scene) << r.error;
        const auto& meshes = r.scene->models[0].meshes;
        const std::vector<std::pair<std::string, size_t>> want = {
            {"Unnamed", 0}, {"A", 0}, {"B", 3}, {"C", 0}, {"D", 3}};
        ASSERT_EQ(meshes.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(meshes[i].name, want[i].first) << i;
            EXPECT_EQ(meshes[i].elements.size(), want[i].second) << i;
        }
    }
}

TEST(ObjReader, SmoothNormalsWhenACornerLacksOne) {
    // Two triangles of a square in the z = 0 plane plus a degenerate one.
    // Corner 1//1 and corner 1 are two vertices (0 and 3). Every vertex gets
    // (0, 0, 1); the degenerate triangle's own vertex has no face normal to
    // sum and stays zero instead of NaN.
    const auto r = parse(
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 5 5 5\nvn 0 0 3\n"
        "f 1//1 2 3\nf 1 3 4\nf 5 5 5\n");
    ASSERT_TRUE(r.scene) << r.error;
    const auto& v = *mesh_of(*r.scene, 0).vertices;
    ASSERT_EQ(v.normals.size(), 6u);
    EXPECT_EQ(v.normals[0], (FBX_Vector{0, 0, 1, 1})) << "the file's normal is the starting sum";
    for (int i = 1; i < 5; ++i) EXPECT_EQ(v.normals[i], (FBX_Vector{0, 0, 1, 0})) << i;
    EXPECT_EQ(v.normals[5], (FBX_Vector{0, 0, 0, 0}));

    const auto all = parse("v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 3\nf 1//1 2//1 3//1\n");
    ASSERT_TRUE(all.scene);
    EXPECT_EQ(mesh_of(*all.scene, 0).vertices->normals[1], (FBX_Vector{0, 0, 3, 1})) << "kept unchanged";
}

// ---------------------------------------------------------------- writer

qam::FBX_Mesh triangle_mesh(std::vector<FBX_Vector> positions, std::vector<uint32_t> elements = {0, 1, 2}) {
    qam::FBX_Mesh m;
    m.global_transform.scale = {1, 1, 1, 0};
    m.vertices = std::make_unique<qam::FBX_Vertices>();
    m.vertices->positions = std::move(positions);
    m.elements = std::move(elements);
    return m;
}

std::unique_ptr<qam::FBX_Scene> scene_of(std::vector<qam::FBX_Mesh> meshes) {
    auto s = std::make_unique<qam::FBX_Scene>();
    s->models.emplace_back().meshes = std::move(meshes);
    return s;
}

std::string text_of(const qam::FBX_Scene& s) {
    std::string text;
    EXPECT_TRUE(qam::obj_write_text(s, text));
    return text;
}

const std::vector<FBX_Vector> unit_tri = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};

TEST(ObjWriter, ExactText) {
    std::vector<qam::FBX_Mesh> one;
    one.push_back(triangle_mesh(unit_tri));
    EXPECT_EQ(text_of(*scene_of(std::move(one))), "v +0 +0 -0\nv +1 +0 -0\nv +0 +0 -1\nf 1 2 3\n");

    std::vector<qam::FBX_Mesh> moved;
    moved.push_back(triangle_mesh({{1, 2, 3, 1}, {0.1f, 1e20f, 1e-7f, 1}, {-2, 1.5f, 0, 1}}));
    moved[0].global_transform.scale = {2, 2, 2, 0};
    moved[0].global_transform.translation = {10, 0, 0, 0};
    EXPECT_EQ(text_of(*scene_of(std::move(moved))),
              "v +12 +6 -4\nv +10.2 +0.0000002 -200000000000000000000\nv +6 +0 -3\nf 1 2 3\n");

    // A quarter turn about z maps x to y: (1, 0, 0) is written as x 0, z 0, -y -1.
    std::vector<qam::FBX_Mesh> turned;
    turned.push_back(triangle_mesh(unit_tri));
    const float h = std::sqrt(0.5f);
    turned[0].global_transform.rotation = {0, 0, h, h};
    turned[0].vertices->normals = {{0, 0, 1, 1}, {0, 0, 2, 1}, {1, 0, 0, 1}};
    const std::string t = text_of(*scene_of(std::move(turned)));
    EXPECT_NE(t.find("vn +0 +1 -0\nvn +0 +1 -0\n"), std::string::npos) << t;
}

TEST(ObjWriter, StreamsDecideTheCornerForm) {
    struct Case {
        const char* what;
        bool uvs, normals;
        const char* face;
    };
    for (const Case& c : {Case{"positions", false, false, "f 1 2 3\n"}, Case{"uvs", true, false, "f 1/1 2/2 3/3\n"},
                          Case{"normals", false, true, "f 1//1 2//2 3//3\n"},
                          Case{"both", true, true, "f 1/1/1 2/2/2 3/3/3\n"}}) {
        std::vector<qam::FBX_Mesh> meshes;
        meshes.push_back(triangle_mesh(unit_tri));
        if (c.uvs) meshes[0].vertices->uv_channels[0] = {{0.5f, 0.25f}, {1, 0}, {0, 1}};
        if (c.normals) meshes[0].vertices->normals = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
        const std::string text = text_of(*scene_of(std::move(meshes)));
        EXPECT_NE(text.find(c.face), std::string::npos) << c.what << "\n" << text;
    }
}

TEST(ObjWriter, MismatchedStreamsWarnAndFill) {
    pyr_test::Log_Capture log;
    std::vector<qam::FBX_Mesh> meshes;
    meshes.push_back(triangle_mesh(unit_tri));
    auto& v = *meshes[0].vertices;
    v.colors = {{1, 0, 0, 1}, {0, 1, 0, 1}};
    v.uv_channels[0] = {{0.5f, 0.5f}, {1, 1}};
    v.uv_channels[2] = {{9, 9}, {9, 9}, {9, 9}};
    v.normals = {{0, 0, 1, 1}, {0, 0, 0, 1}, {0, 0, NAN, 1}};
    const std::string text = text_of(*scene_of(std::move(meshes)));
    EXPECT_TRUE(log.has("Mesh has 3 positions but 2 colors"));
    EXPECT_TRUE(log.has("Mesh has 2 UV channels. Only the first channel will be exported."));
    EXPECT_TRUE(log.has("Mesh has 3 positions but 2 UVs"));
    EXPECT_FALSE(log.has("normals"));
    EXPECT_EQ(text,
              "v +0 +0 -0 +1 +0 +0\nv +1 +0 -0 +0 +1 +0\nv +0 +0 -1 +0 +0 +0\n"
              "vt +0.5 +0.5\nvt +1 +1\nvt +0 +0\n"
              "vn +0 +1 -0\nvn +0 +0 -0\nvn +0 +0 -0\n"
              "f 1/1/1 2/2/2 3/3/3\n");
    EXPECT_EQ(text.find("NaN"), std::string::npos);
}

TEST(ObjWriter, EachKindOfLineIsNumberedApart) {
    // The first mesh has no normals; the second has. Its normal indices
    // count the vn lines written so far (none), not the positions.
    std::vector<qam::FBX_Mesh> meshes;
    meshes.push_back(triangle_mesh(unit_tri));
    meshes.push_back(triangle_mesh(unit_tri));
    meshes[1].vertices->normals = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}};
    meshes.push_back(triangle_mesh(unit_tri));
    meshes[2].vertices->normals = meshes[1].vertices->normals;
    const std::string text = text_of(*scene_of(std::move(meshes)));
    EXPECT_NE(text.find("f 1 2 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("f 4//1 5//2 6//3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("f 7//4 8//5 9//6\n"), std::string::npos) << text;
    // And the reader agrees: every corner of the last mesh finds its normal.
    const auto r = parse(text);
    ASSERT_TRUE(r.scene) << r.error;
}

TEST(ObjWriter, RefusedScenes) {
    std::string text;
    {
        std::vector<qam::FBX_Mesh> meshes;
        meshes.push_back(triangle_mesh(unit_tri, {0, 1, 2, 0}));
        EXPECT_FALSE(qam::obj_write_text(*scene_of(std::move(meshes)), text)) << "not whole triangles";
    }
    {
        std::vector<qam::FBX_Mesh> meshes;
        meshes.push_back(triangle_mesh(unit_tri, {0, 1, 3}));
        EXPECT_FALSE(qam::obj_write_text(*scene_of(std::move(meshes)), text)) << "element past the positions";
    }
    {
        std::vector<qam::FBX_Mesh> meshes;
        meshes.push_back(triangle_mesh(unit_tri));
        meshes[0].vertices.reset();
        EXPECT_FALSE(qam::obj_write_text(*scene_of(std::move(meshes)), text)) << "no vertices record";
    }
    qam::FBX_Scene empty;
    EXPECT_TRUE(qam::obj_write_text(empty, text));
    EXPECT_EQ(text, "");
}

class ObjFiles : public Assets {};

TEST_F(ObjFiles, WrittenFileReadsBackAndAssimpAgrees) {
    // Two meshes: a unit cube's two faces with normals and coordinates, and a
    // translated triangle without either.
    std::vector<qam::FBX_Mesh> meshes;
    meshes.push_back(triangle_mesh({{0, 0, 0, 1}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}}, {0, 1, 2, 0, 2, 3}));
    meshes[0].vertices->normals.assign(4, {0, 0, 1, 1});
    meshes[0].vertices->uv_channels[0] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    meshes.push_back(triangle_mesh(unit_tri));
    meshes[1].global_transform.translation = {0, 0, 4, 0};
    auto scene = scene_of(std::move(meshes));
    const std::string file = path("scene.obj");
    // The writer's clone shares the scene and counts the writes that hold it.
    EXPECT_EQ(qam::fbx_clone_untyped(ctx, scene.get(), qam::CLONE_SHARE), scene.get());
    EXPECT_EQ(scene->ref_count.load(), 1);
    EXPECT_EQ(qam::fbx_clone_untyped(ctx, scene.get(), 0), nullptr);
    qam::fbx_writer_free_untyped(ctx, scene.get());
    EXPECT_EQ(scene->ref_count.load(), 0);
    qam::Resource* w = qam::write_file(ctx, file, scene.get(), "OBJ", 0, qam::CLONE_SHARE);
    ASSERT_TRUE(qam::write(w));
    qam::dispose(w);
    ASSERT_TRUE(settle());
    EXPECT_EQ(scene->ref_count.load(), 0);
    // Without sharing there is nothing to write.
    qam::Resource* copy = qam::write_file(ctx, path("none.obj"), scene.get(), "OBJ", 0, 0);
    EXPECT_FALSE(copy && qam::write(copy));
    qam::dispose(copy);

    qam::Resource* r = read_wait(file, "OBJ");
    auto* back = static_cast<qam::FBX_Scene*>(qam::read(r));
    ASSERT_TRUE(back);
    // One mesh: the writer writes no group lines.
    ASSERT_EQ(back->models[0].meshes.size(), 1u);
    const auto& m = back->models[0].meshes[0];
    EXPECT_EQ(m.elements.size(), 9u);
    ASSERT_EQ(m.vertices->positions.size(), 7u);
    // (x, y, z) was written as (x, z, -y).
    EXPECT_EQ(m.vertices->positions[2], (FBX_Vector{1, 0, -1, 1}));
    EXPECT_EQ(m.vertices->positions[4], (FBX_Vector{0, 4, 0, 1}));
    EXPECT_EQ(m.vertices->normals[0], (FBX_Vector{0, 1, 0, 1}));
    EXPECT_EQ(m.vertices->uv_channels[0][2], (FBX_Channel{1, 1}));
    qam::dispose(r);

    if (run("command -v assimp").status != 0) GTEST_SKIP() << "assimp is not installed";
    const Command_Result info = run("assimp info " + quoted(file));
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("Faces:              3"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Minimum point      (0.000000 0.000000 -1.000000)"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Maximum point      (1.000000 4.000000 0.000000)"), std::string::npos) << info.out;
}

TEST_F(ObjFiles, ReaderIsReachedOnlyByName) {
    const std::string file = put("t.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n# padding to pass the probes....\n");
    qam::Resource* probe = read_wait(file);
    EXPECT_EQ(qam::status(probe), qam::Status::UNSUPPORTED);
    ASSERT_NE(qam::content_reader(probe), nullptr) << "no reader read it, but its text says what it is";
    EXPECT_EQ(qam::content_reader(probe)->name, "OBJ");
    qam::dispose(probe);
    qam::Resource* bad = read_wait(put("bad.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n"), "OBJ");
    EXPECT_EQ(qam::status(bad), qam::Status::MALFORMED);
    qam::dispose(bad);
}

// A refusal reaches the request with the reader's reason, by name and read
// as a model file alike: the line and what is wrong in it, or what a sound
// text without a mesh holds (not said as damage).
TEST_F(ObjFiles, ARefusalReachesTheRequestWithItsReason) {
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    struct Case {
        const char* name;
        std::string text;
        qam::Status status;
        std::string_view why;
    };
    const Case cases[] = {
        {"bad.obj", tri + "f 1 2 9\n", qam::Status::MALFORMED,
         "line 4: position index 9 is out of range (3 read so far)"},
        {"points.obj", tri, qam::Status::UNSUPPORTED, "it holds 3 vertices and no faces: there is no mesh to import"},
        {"cut.obj", tri + "v 1 -", qam::Status::MALFORMED, "line 4: malformed 'v' line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = put(c.name, c.text);
        qam::Resource* named = read_wait(file, "OBJ");
        qam::Resource* scene = qam::read_scene_file(ctx, file, "OBJ", 0);
        for (qam::Resource* r : {named, scene}) {
            EXPECT_EQ(qam::read(r), nullptr);
            EXPECT_EQ(qam::status(r), c.status);
            EXPECT_EQ(qam::read_failure(r), c.why);
            qam::dispose(r);
        }
    }
    EXPECT_TRUE(settle());
}

}  // namespace obj_test
}  // namespace
