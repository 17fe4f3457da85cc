// The light and camera properties read from the file's own bytes: the same
// document as text FBX and as binary FBX 7.4 and 7.5 gives the same values,
// class defaults stand in where an attribute has none, and every cut of the
// bytes is read without a fault.

#include "qam/fbx/attributes.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace {
namespace fbx_attributes_test {

using fbx::File_Attributes;

// ---------------------------------------------------------------- a binary writer

struct Bin_Node {
    // The length goes out as a single byte, so a name must stay within 255 characters to be
    // written correctly.
    std::string name;
    // The held type picks the type letter in the file: int64_t becomes 'L', double 'D' and
    // std::string 'S'.
    std::vector<std::variant<int64_t, double, std::string>> values;
    std::vector<Bin_Node> children;
};

// Low byte first, whatever the host's byte order: version 7400 is 0x1CE8 and goes out in 4 bytes
// as E8 1C 00 00.
void put_number(std::vector<uint8_t>& out, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
// Overwrites bytes that are already in `out`, in the same low-byte-first order; it never grows the
// vector, so the caller must have made the room.
void patch(std::vector<uint8_t>& out, size_t at, uint64_t v, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

// Writes one node and, by recursion, its children. The header is three numbers of `word` bytes
// (end offset, value count, byte length of the values), then the name length and the name. Offsets
// count from the start of `out`, so `out` has to hold the file from its very first byte.
void put_node(std::vector<uint8_t>& out, const Bin_Node& n, size_t word) {
    const size_t start = out.size();
    // The three header numbers are known only once the content is written, so their place is held
    // with zeros and patched below.
    out.resize(start + 3 * word);
    out.push_back(uint8_t(n.name.size()));
    out.insert(out.end(), n.name.begin(), n.name.end());
    const size_t values_at = out.size();
    for (const auto& v : n.values) {
        if (const auto* i = std::get_if<int64_t>(&v)) {
            out.push_back('L');
            put_number(out, uint64_t(*i), 8);
        } else if (const auto* d = std::get_if<double>(&v)) {
            out.push_back('D');
            uint64_t bits;
            std::memcpy(&bits, d, 8);
            put_number(out, bits, 8);
        } else {
            const std::string& t = std::get<std::string>(v);
            out.push_back('S');
            put_number(out, t.size(), 4);
            out.insert(out.end(), t.begin(), t.end());
        }
    }
    patch(out, start + word, n.values.size(), word);
    // Must be taken before the children are appended, since the length covers the values alone.
    patch(out, start + 2 * word, out.size() - values_at, word);
    for (const Bin_Node& c : n.children) put_node(out, c, word);
    // A zeroed header closes a list of children: 13 bytes with 4-byte words, 25 with 8-byte words.
    // A node with neither values nor children gets one too; a node with values only does not.
    if (!n.children.empty() || n.values.empty()) out.insert(out.end(), 3 * word + 1, 0);
    // Comes last, so that the end offset also takes in the children and their closing record.
    patch(out, start, out.size(), word);
}

std::vector<uint8_t> binary_file(const std::vector<Bin_Node>& top, uint32_t version) {
    // Header numbers widen from 4 to 8 bytes at version 7500, which is why the tests write both
    // versions.
    const size_t word = version >= 7500 ? 8 : 4;
    std::vector<uint8_t> out;
    const char magic[] = "Kaydara FBX Binary  ";
    out.insert(out.end(), magic, magic + sizeof magic);  // with its NUL
    out.push_back(0x1A);
    out.push_back(0);
    // Ends the 27-byte file header: 21 for the magic with its NUL, 2 more, then 4 for the version.
    put_number(out, version, 4);
    for (const Bin_Node& n : top) put_node(out, n, word);
    // The top-level list is closed by the same zeroed record as a list of children.
    out.insert(out.end(), 3 * word + 1, 0);
    return out;
}

std::string binary_name(const std::string& name, const std::string& kind) {
    // The explicit length 2 keeps the separator whole, as it begins with a NUL. The name comes
    // first here, while the text form puts the kind first: "Model::Lamp".
    return name + std::string("\0\1", 2) + kind;
}

// ---------------------------------------------------------------- one document, two encodings

Bin_Node p(const std::string& name, std::vector<double> numbers) {
    // Four strings come before the numbers, as on the P lines of the text document.
    Bin_Node n{"P", {name, std::string("Number"), std::string(""), std::string("A")}, {}};
    for (double v : numbers) n.values.emplace_back(v);
    return n;
}

std::vector<Bin_Node> binary_document() {
    return {
        {"Definitions",
         {},
         {{"ObjectType",
           {std::string("NodeAttribute")},
           {{"PropertyTemplate", {std::string("FbxLight")}, {{"Properties70", {}, {p("Intensity", {250})}}}}}}}},
        {"Objects",
         {},
         {{"NodeAttribute",
           {int64_t(10), binary_name("Lamp", "NodeAttribute"), std::string("Light")},
           {{"Properties70", {}, {p("Color", {0.8, 0.7, 0.6})}}}},
          {"Model", {int64_t(11), binary_name("Lamp", "Model"), std::string("Light")}, {{"Vertices", {1.0, 2.0}, {}}}},
          {"NodeAttribute",
           {int64_t(20), binary_name("Cam", "NodeAttribute"), std::string("Camera")},
           {{"Properties70", {}, {p("FilmWidth", {1.417}), p("FilmHeight", {0.945})}}}},
          {"Model", {int64_t(21), binary_name("Film", "Model"), std::string("Camera")}, {}}}},
        {"Connections",
         {},
         {{"C", {std::string("OO"), int64_t(10), int64_t(11)}, {}},
          {"C", {std::string("OO"), int64_t(20), int64_t(21)}, {}}}},
    };
}

// Holds the same lights and cameras as binary_document(), plus syntax only text has: a comment, an
// array running over two lines, a bare T, an empty first value and an exponent (9.45e-1 is 0.945).
constexpr const char* text_document = R"(; FBX 7.4.0 project file
FBXHeaderExtension:  {
	FBXVersion: 7400
}
Definitions:  {
	ObjectType: "NodeAttribute" {
		Count: 2
		PropertyTemplate: "FbxLight" {
			Properties70:  {
				P: "Intensity", "Number", "", "A",250
			}
		}
	}
}
Objects:  {
	NodeAttribute: 10, "NodeAttribute::Lamp", "Light" {
		TypeFlags: "Light"
		Properties70:  {
			P: "Color", "Color", "", "A",0.8,0.7,0.6
		}
	}
	Model: 11, "Model::Lamp", "Light" {
		Vertices: *6 {
			a: 1,2,3,
			4,5,6
		}
		Shading: T
		Content: , "AAAA"
	}
	NodeAttribute: 20, "NodeAttribute::Cam", "Camera" {
		Properties70:  {
			P: "FilmWidth", "double", "Number", "",1.417
			P: "FilmHeight", "double", "Number", "",9.45e-1
		}
	}
	Model: 21, "Model::Film", "Camera" {
	}
}
Connections:  {
	C: "OO",10,11
	C: "OO",20,21
}
)";

// A failed ASSERT leaves only this function, so the caller goes on to its next encoding; `what`
// tells which one failed.
void expect_document(const File_Attributes& a, const std::string& what) {
    ASSERT_EQ(a.lights.count("Lamp"), 1u) << what;
    ASSERT_EQ(a.lights.at("Lamp").size(), 1u) << what;
    const fbx::Property_Values& lamp = a.lights.at("Lamp")[0];
    const std::vector<double>* color = fbx::attribute_value(&lamp, a.light_defaults, "Color", 3);
    ASSERT_NE(color, nullptr) << what;
    EXPECT_EQ(*color, (std::vector<double>{0.8, 0.7, 0.6})) << what;
    // Not on the light: its class default.
    const std::vector<double>* intensity = fbx::attribute_value(&lamp, a.light_defaults, "Intensity", 1);
    ASSERT_NE(intensity, nullptr) << what;
    EXPECT_EQ((*intensity)[0], 250) << what;
    EXPECT_EQ(fbx::attribute_value(&lamp, a.light_defaults, "Color", 4), nullptr) << what << ": too few numbers";
    // The camera attribute goes by the name of the model it is attached to.
    ASSERT_EQ(a.cameras.count("Film"), 1u) << what;
    EXPECT_EQ(a.cameras.count("Cam"), 0u) << what;
    const fbx::Property_Values& film = a.cameras.at("Film")[0];
    EXPECT_EQ(film.at("FilmWidth"), (std::vector<double>{1.417})) << what;
    EXPECT_EQ(film.at("FilmHeight"), (std::vector<double>{0.945})) << what;
    // Neither the camera nor any template in the document gives this property, so there is no
    // value to fall back on.
    EXPECT_EQ(fbx::attribute_value(&film, a.camera_defaults, "FilmSqueezeRatio", 1), nullptr) << what;
}

TEST(FbxAttributes, TextAndBinaryFilesGiveTheSameValues) {
    File_Attributes text;
    EXPECT_TRUE(fbx::read_file_attributes(
        {reinterpret_cast<const uint8_t*>(text_document), std::strlen(text_document)}, text));
    expect_document(text, "text");
    for (uint32_t version : {7400u, 7500u}) {
        File_Attributes binary;
        EXPECT_TRUE(fbx::read_file_attributes(binary_file(binary_document(), version), binary));
        expect_document(binary, "binary " + std::to_string(version));
    }
}

// A damaged file yields what was read before the damage, never a fault.
TEST(FbxAttributes, EveryCutOfTheBytesIsReadSafely) {
    const std::string text(text_document);
    for (const std::vector<uint8_t>& whole :
         {std::vector<uint8_t>(text.begin(), text.end()), binary_file(binary_document(), 7400),
          binary_file(binary_document(), 7500)}) {
        // Starts at the empty input and stops one byte short of the whole. The results go
        // unchecked, because the point is that each call returns.
        for (size_t n = 0; n < whole.size(); ++n) {
            const std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(n));
            File_Attributes a;
            fbx::read_file_attributes(cut, a);
        }
        // Offsets and lengths that point outside the file.
        std::vector<uint8_t> bad = whole;
        // Starts just past the binary header. Steps of 7 land on varying positions within the 4-
        // and 8-byte fields, and each round damages a fresh copy, so the damage does not add up.
        for (size_t at = 27; at + 4 <= bad.size(); at += 7) {
            std::vector<uint8_t> b = bad;
            b[at] = 0xFF;
            b[at + 1] = 0xFF;
            File_Attributes a;
            fbx::read_file_attributes(b, a);
        }
    }
    // Nested deeper than any file: refused, not read down the stack.
    std::string deep;
    // 100,000 levels in 400,000 bytes: a reader recursing once per brace without a limit would
    // need as many stack frames.
    for (int i = 0; i < 100000; ++i) deep += "A: {";
    File_Attributes a;
    EXPECT_FALSE(fbx::read_file_attributes({reinterpret_cast<const uint8_t*>(deep.data()), deep.size()}, a));
}

}  // namespace fbx_attributes_test
}  // namespace
