// RAW pixel blocks and FGA vector fields: the layouts, the options word and
// the refusals.

#include "fixture.hpp"

#include "qam/format_fga.hpp"
#include "qam/format_raw.hpp"

#include <fmt/format.h>

namespace {
namespace raw_fga_test {

using qam::Image_Format;
using namespace qam_test;

// RAW and FGA files are read by naming their format, then compared with expected pixels, vectors
// or failure messages. Both fixtures follow one order: wait for the request, copy out what the
// test needs, and only then dispose of the resource. RAW reads take their size, pixel format and
// flags from a packed options word, while FGA reads take everything from the text. Tables of cases
// cover the refusals, each case with a file of its own.
class Raw : public Assets {
protected:
    // The read's first layer bytes and format, or nothing when it failed.
    struct Result {
        bool ok = false;
        // Meaningful only when ok is true; a failed read leaves this default in place.
        Image_Format format = Image_Format::SRGB;
        std::vector<uint8_t> bytes;
        std::string name;
    };
    Result read_raw(const std::string& file, qam::RAW_Options o) {
        qam::Resource* r = read_wait(file, "RAW", qam::raw_options(o));
        Result out;
        if (auto* image = static_cast<qam::Image*>(qam::read(r))) {
            out.ok = true;
            out.format = image->layers[0]->format;
            // Copied because the image is reached through the resource, which is disposed of
            // before the result is used.
            out.bytes.assign(image->layers[0]->data.begin(), image->layers[0]->data.end());
            out.name = image->name;
            EXPECT_EQ(image->layers.size(), 1u);
            EXPECT_EQ(image->layers[0]->name, "main");
        } else {
            // Every RAW refusal that passes through here must be MALFORMED, so the table needs no
            // status column.
            EXPECT_EQ(qam::status(r), qam::Status::MALFORMED);
        }
        qam::dispose(r);
        return out;
    }
};

std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    // Counts from 1, so the first bytes show both their position and any swap. Values wrap to 0 at
    // the 256th byte, beyond the sizes used here.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i + 1);
    return v;
}

TEST_F(Raw, OptionsWordPacksSizeFormatAndFlags) {
    const qam::RAW_Options o{0x1234, 0x5678, Image_Format::RGBA_F32, qam::RAW_TO_GPU | qam::RAW_SWAP_BYTES};
    // Four 16-bit fields from the low end: width 0x1234, height 0x5678, format 0x0011 and flags
    // 0x000A.
    EXPECT_EQ(qam::raw_options(o), 0x000A'0011'5678'1234ull);
    // Two overloads are at work: the inner call packs the options into a word and the outer one
    // unpacks it.
    const qam::RAW_Options back = qam::raw_options(qam::raw_options(o));
    EXPECT_EQ(back.w, o.w);
    EXPECT_EQ(back.h, o.h);
    EXPECT_EQ(back.format, o.format);
    EXPECT_EQ(back.flags, o.flags);
}

TEST_F(Raw, ReadTable) {
    struct Case {
        const char* what;
        size_t file_size;
        qam::RAW_Options options;
        bool ok;
        Image_Format format;
        std::vector<uint8_t> head;  // the first pixel bytes expected
    };
    // Sizes must match exactly: 4 x 2 texels of 16 bytes are 128, so 127 and 129 are both refused.
    // The GPU form turns three channels into four by adding 255 after each texel. Swapping works
    // within a sample, so 1 2 becomes 2 1 for 16-bit data, 1 2 3 4 becomes 4 3 2 1 for 32-bit
    // floats, and 8-bit data stays as it is.
    const Case cases[] = {
        {"RGBA_F32 4x2 exact", 128, {4, 2, Image_Format::RGBA_F32, 0}, true, Image_Format::RGBA_F32, {1, 2, 3, 4}},
        {"one byte short", 127, {4, 2, Image_Format::RGBA_F32, 0}, false, {}, {}},
        {"one byte long", 129, {4, 2, Image_Format::RGBA_F32, 0}, false, {}, {}},
        {"RGB_UNORM8 kept as is", 48, {4, 4, Image_Format::RGB_UNORM8, 0}, true, Image_Format::RGB_UNORM8, {1, 2, 3, 4}},
        {"RGB_UNORM8 in GPU form", 48, {4, 4, Image_Format::RGB_UNORM8, qam::RAW_TO_GPU}, true,
         Image_Format::RGBA_UNORM8, {1, 2, 3, 255, 4, 5, 6, 255}},
        {"R_UNORM16 swapped", 32, {4, 4, Image_Format::R_UNORM16, qam::RAW_SWAP_BYTES}, true,
         Image_Format::R_UNORM16, {2, 1, 4, 3}},
        {"RGBA_F32 swapped", 128, {4, 2, Image_Format::RGBA_F32, qam::RAW_SWAP_BYTES}, true, Image_Format::RGBA_F32,
         {4, 3, 2, 1, 8, 7, 6, 5}},
        {"RGBA_UNORM8 not swapped", 32, {4, 2, Image_Format::RGBA_UNORM8, qam::RAW_SWAP_BYTES}, true,
         Image_Format::RGBA_UNORM8, {1, 2, 3, 4}},
        {"format past the table", 32, {4, 2, static_cast<Image_Format>(30), 0}, false, {}, {}},
        {"format far past the table", 32, {4, 2, static_cast<Image_Format>(0xFFFF), 0}, false, {}, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto bytes = counting(c.file_size);
        const std::string file = put(fmt::format("r{}.raw", n++), std::string(bytes.begin(), bytes.end()));
        const Result r = read_raw(file, c.options);
        ASSERT_EQ(r.ok, c.ok) << c.what;
        // A refused case has no pixels to compare; read_raw has already checked its status.
        if (!r.ok) continue;
        EXPECT_EQ(r.format, c.format) << c.what;
        EXPECT_EQ(r.name, file) << c.what;
        // Guards the next line, which would otherwise step past the end of a short result.
        ASSERT_GE(r.bytes.size(), c.head.size());
        EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + long(c.head.size())), c.head) << c.what;
    }
}

TEST_F(Raw, WrittenBytesReadBackAndFlagsMakeSeparateAssets) {
    auto image = one_layer(Image_Format::RG_F16, 3, 2, counting(24));
    qam::image_layer_add_metadata(*image->layers[0], "k", "v");
    const std::string file = path("w.raw");
    ASSERT_EQ(write_image(file, *image, "RAW"), qam::Status::COMPLETED);
    // 3 x 2 texels of 4 bytes and nothing else: the file has no header, and the metadata added
    // above is not written.
    EXPECT_EQ(read_file(file).size(), 24u);
    qam::Resource* a = read_wait(file, "RAW", qam::raw_options({3, 2, Image_Format::RG_F16, 0}));
    // Flag 4 is neither RAW_TO_GPU nor RAW_SWAP_BYTES, which together make 0xA. It still changes
    // the options word, and that alone must give a separate image.
    qam::Resource* b = read_wait(file, "RAW", qam::raw_options({3, 2, Image_Format::RG_F16, 4}));
    auto* ia = static_cast<qam::Image*>(qam::read(a));
    auto* ib = static_cast<qam::Image*>(qam::read(b));
    ASSERT_TRUE(ia && ib);
    // Both resources are still held, so different addresses really mean two images and not memory
    // that was used again.
    EXPECT_NE(ia, ib);
    EXPECT_TRUE(std::ranges::equal(ia->layers[0]->data, counting(24)));
    EXPECT_TRUE(ia->layers[0]->metadata.empty());
    qam::dispose(a);
    qam::dispose(b);
    // An unnamed request never takes bytes for RAW.
    qam::Resource* probe = read_wait(file);
    EXPECT_EQ(qam::status(probe), qam::Status::UNSUPPORTED);
    qam::dispose(probe);
}

// ---------------------------------------------------------------- FGA

class Fga : public Assets {
protected:
    std::unique_ptr<qam::FGA> read_fga(const std::string& text) {
        const std::string file = put(fmt::format("f{}.fga", counter++), text);
        qam::Resource* r = read_wait(file, "FGA");
        std::unique_ptr<qam::FGA> copy;
        // The field is copied while the resource still holds it. A null read falls through to the
        // checks below, which expect a different status for empty text than for damaged text.
        if (auto* f = static_cast<qam::FGA*>(qam::read(r))) copy = std::make_unique<qam::FGA>(*f);
        else if (text.empty()) {
            // Said as what it is, not as damage.
            EXPECT_EQ(qam::status(r), qam::Status::UNSUPPORTED);
            EXPECT_EQ(qam::read_failure(r), "the file is empty");
        } else
            EXPECT_EQ(qam::status(r), qam::Status::MALFORMED);
        qam::dispose(r);
        return copy;
    }
    // Numbers the files within one test, so no case reads another's file. GoogleTest builds a new
    // fixture for each test, so it starts again at 0.
    int counter = 0;
};

TEST_F(Fga, SmallFieldReadsInFileOrder) {
    const std::string text = "2,1,1,\n0,0,0,\n1,1,1,\n1,0,0,\n0,1,0,\n";
    // Three spellings of one field: trailing commas, CRLF with no final newline, and blank lines
    // with spaces and missing commas. The last also ends a vector with ",,9": once the fourth
    // field is empty, what follows it is ignored.
    for (const std::string& variant : {text, std::string("2,1,1,\r\n0,0,0,\r\n1,1,1,\r\n1,0,0,\r\n0,1,0,"),
                                       std::string("\n2.0, 1 ,1\n\n 0,0,0\n1,1,1\n1,0,0,\n0,1,0,,9\n\n")}) {
        auto f = read_fga(variant);
        ASSERT_TRUE(f) << variant;
        EXPECT_EQ(f->num, (std::array<int64_t, 3>{2, 1, 1}));
        EXPECT_EQ(f->min_bounds, (std::array<float, 3>{0, 0, 0}));
        EXPECT_EQ(f->max_bounds, (std::array<float, 3>{1, 1, 1}));
        // Each cell takes four floats, its three numbers and then a 1, so two cells give eight.
        EXPECT_EQ(f->vectors, (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 1}));
    }
    auto big = read_fga("16, 16, 16,\n-50, -50, -50,\n50, 50, 50,\n" + [] {
        std::string s;
        // The literal minus sign and ".5" surround i % 3, so the third number is -0.5, -1.5 or
        // -2.5. For i = 4095 the remainder is 0, which gives the -0.5 checked below.
        for (int i = 0; i < 4096; ++i) s += fmt::format("{}, {}, -{}.5,\n", i, i % 7, i % 3);
        return s;
    }());
    ASSERT_TRUE(big);
    EXPECT_EQ(big->vectors.size(), 4096u * 4);
    // The last of 16 x 16 x 16 cells, at four floats per cell.
    EXPECT_EQ(big->vectors[4095 * 4], 4095.0f);
    EXPECT_EQ(big->vectors[4095 * 4 + 2], -0.5f);
    EXPECT_EQ(big->min_bounds[2], -50.0f);
}

// Each refusal says why: damage (MALFORMED) at its line, or what the file
// is (UNSUPPORTED): text in a wide encoding, nothing but blank lines.
TEST_F(Fga, Refusals) {
    const std::string header = "2,1,1,\n0,0,0,\n1,1,1,\n";
    const std::string field = header + "1,0,0\n0,1,0\n";
    const auto wide = [](const std::string& text, bool big_endian) {
        std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
        // Pads each ASCII character to two bytes, with the zero first for big-endian. The braces
        // matter: they list two characters, where parentheses would mean a count and a fill
        // character.
        for (const char c : text) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    using qam::Status;
    struct Case {
        const char* what;
        std::string text;
        Status status;
        // The full message, compared exactly, so a change of wording in the reader must be made
        // here too.
        std::string words;
    };
    const Case cases[] = {
        {"a vector more than the cells", header + "1,0,0\n0,1,0\n0,0,1\n", Status::MALFORMED,
         "line 6: a vector past the grid's 2 cells"},
        {"a vector fewer than the cells", header + "1,0,0\n", Status::MALFORMED,
         "it holds vectors for 1 of its 2 cells"},
        {"no vectors at all", header, Status::MALFORMED, "it holds vectors for 0 of its 2 cells"},
        {"only the count line", "1,1,1\n", Status::MALFORMED, "the file ends after its cell counts, before its box"},
        {"only the count and one corner", "1,1,1\n0,0,0\n", Status::MALFORMED,
         "the file ends before the second corner of its box"},
        {"empty text", "", Status::UNSUPPORTED, "the file is empty"},
        {"blank lines only", "\n\r\n\n", Status::UNSUPPORTED, "the file is empty"},
        {"a byte order mark only", "\xEF\xBB\xBF", Status::UNSUPPORTED, "the file is empty"},
        {"fractional count", "2.5,1,1\n0,0,0\n1,1,1\n1,0,0\n0,1,0\n", Status::MALFORMED,
         "line 1: the cell count 2.5 is not a whole number"},
        {"negative counts", "-1,-1,1\n0,0,0\n1,1,1\n1,0,0\n", Status::MALFORMED, "line 1: the cell count -1 is below 1"},
        {"zero count", "0,1,1\n0,0,0\n1,1,1\n", Status::MALFORMED, "line 1: the cell count 0 is below 1"},
        {"a count beyond an axis", "5000,1,1\n0,0,0\n1,1,1\n", Status::MALFORMED,
         "line 1: the cell count 5000 is past the largest, 4096"},
        {"a grid beyond the cell limit", "4096,4096,4096\n0,0,0\n1,1,1\n", Status::MALFORMED,
         "line 1: the grid of 4096 x 4096 x 4096 cells is past the largest, 67108864 cells"},
        {"a grid the file cannot fill", "100,100,1\n0,0,0\n1,1,1\n", Status::MALFORMED,
         "line 1: the grid of 10000 cells needs more vector lines than the rest of the file can hold"},
        // A value the number parser takes but no field can hold (it would
        // poison every cell it drives): in any spelling, in counts, corners
        // and vectors alike.
        {"a count that is not finite", "inf,1,1\n0,0,0\n1,1,1\n", Status::MALFORMED,
         "line 1: \"inf\" is not a finite number"},
        {"a corner that is not a number", "2,1,1\nnan,0,0\n1,1,1\n1,0,0\n0,1,0\n", Status::MALFORMED,
         "line 2: \"nan\" is not a finite number"},
        {"corners of infinities", "\n2,1,1\n-inf,-INF,-Infinity\n+inf,INFINITY,1\n1,0,0\n0,1,0\n", Status::MALFORMED,
         "line 3: \"-inf\" is not a finite number"},
        {"the far corner only", "2,1,1\n0,0,0\n1,1,+infinity\n1,0,0\n0,1,0\n", Status::MALFORMED,
         "line 3: \"+infinity\" is not a finite number"},
        {"a vector of not-a-numbers", header + "1,0,0\nnan,nan,nan\n", Status::MALFORMED,
         "line 5: \"nan\" is not a finite number"},
        {"a vector of infinities", header + "inf,-inf,0\n0,1,0\n", Status::MALFORMED,
         "line 4: \"inf\" is not a finite number"},
        {"spellings the parser takes", header + "0,1,0\n0,-NaN(7),0\n", Status::MALFORMED,
         "line 5: \"-NaN(7)\" is not a finite number"},
        {"its last value", header + "1,0,0\n0,1,NAN\n", Status::MALFORMED,
         "line 5: \"NAN\" is not a finite number"},
        {"non-empty fourth field", header + "1,2,3,4\n0,1,0\n", Status::MALFORMED,
         "line 4: it holds more than three numbers"},
        {"spaces instead of commas", header + "1 2 3\n0,1,0\n", Status::MALFORMED,
         "line 4: it holds 1 of the three numbers a line needs, separated by commas"},
        {"two fields", header + "1,2\n0,1,0\n", Status::MALFORMED,
         "line 4: it holds 2 of the three numbers a line needs, separated by commas"},
        {"not a number", header + "1,x,3\n0,1,0\n", Status::MALFORMED, "line 4: \"x\" is not a number"},
        {"number with trailing text", header + "1,2,3f\n0,1,0\n", Status::MALFORMED,
         "line 4: \"3f\" is not a number"},
        // Lines are counted as the file has them, blank ones included.
        {"after blank lines", "\n\n" + header + "1,0,0\n0,1,\n", Status::MALFORMED,
         "line 7: \"\" is not a number"},
        // Only the first mark is no part of the text; a second one is a
        // byte no number starts with, quoted by its codes.
        {"two byte order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + field, Status::MALFORMED,
         "line 1: \"\\xef\\xbb\\xbf2\" is not a number"},
        {"a control byte", header + "1,\x1b[2J,0\n0,1,0\n", Status::MALFORMED,
         "line 4: \"\\x1b[2J\" is not a number"},
        {"UTF-16 little-endian", wide(field, false), Status::UNSUPPORTED,
         "it is UTF-16 text: vector fields are read as UTF-8 text"},
        {"UTF-16 big-endian", wide(field, true), Status::UNSUPPORTED,
         "it is UTF-16 text: vector fields are read as UTF-8 text"},
        {"UTF-32", std::string("\xFF\xFE\0\0", 4) + std::string("2\0\0\0", 4), Status::UNSUPPORTED,
         "it is UTF-32 text: vector fields are read as UTF-8 text"},
    };
    for (const Case& c : cases) {
        // Adds the case's description to any failure below, which the plain comparisons would not
        // show.
        SCOPED_TRACE(c.what);
        const std::string file = put(fmt::format("r{}.fga", counter++), c.text);
        qam::Resource* r = read_wait(file, "FGA");
        EXPECT_EQ(qam::read(r), nullptr);
        EXPECT_EQ(qam::status(r), c.status);
        // Read before the resource is disposed of, since the message is asked of that resource.
        EXPECT_EQ(qam::read_failure(r), c.words);
        qam::dispose(r);
    }
    // A sound field after the same mark reads.
    EXPECT_TRUE(read_fga("\xEF\xBB\xBF" + field));
}

}  // namespace raw_fga_test
}  // namespace
