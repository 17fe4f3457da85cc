// The QIM container: exact bytes, references to repeated texts, and the
// reader's refusals.

#include "fixture.hpp"

#include "qam/format_qim.hpp"
#include "qse/qse.hpp"

#include <sys/mman.h>

namespace {
namespace qim_test {

using qam::Image_Format;
using namespace qam_test;

// Images are written to and read from real files through the QIM format, in both directions. Files
// to compare or decode come from three sources: bytes spelled out in hex, images encoded by the
// fixture, and files that Builder puts together pair by pair with qse::Writer. The last source can
// express contents that the tests expect the reader to refuse. Each decode leaves its outcome in
// the fixture's status, so a test must check it before decoding again.
class Qim : public Assets {
protected:
    std::string encode(const qam::Image& image) {
        const std::string file = path("x.qim");
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns one. After a failed write the test goes on with whatever the
        // file holds.
        EXPECT_EQ(write_image(file, const_cast<qam::Image&>(image), "QIM"), qam::Status::COMPLETED);
        return read_file(file);
    }
    // Reads bytes through a request (probing, or naming the format for files
    // shorter than the probe's 32 bytes); null when it fails.
    std::unique_ptr<qam::Image> decode(const std::vector<uint8_t>& bytes, const std::string& name = "y.qim",
                                       bool probe = true) {
        return read_image(put(name, std::string(bytes.begin(), bytes.end())), probe ? "" : "QIM", 0, status);
    }
    // Overwritten by decode; it describes the latest read only.
    qam::Status status = qam::Status::PENDING;
};

std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    // The step is one character for a separator and two for a byte, so the loop header has none.
    // Separators may stand only between whole bytes. Adjacent string literals join without a
    // space, which works because each one holds complete pairs.
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ' || text[i] == '\n') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

TEST_F(Qim, OneTexelFileIsExactlyTheseBytes) {
    auto image = one_layer(Image_Format::R_UNORM8, 1, 1, {0x7F});
    const std::string bytes = encode(*image);
    const std::vector<uint8_t> want = hex(
        "11"
        "0E 05 00 00 00 6D 61 67 69 63 0E 04 00 00 00 00 51 49 4D"
        "0E 07 00 00 00 76 65 72 73 69 6F 6E 05 00 05 00 00 00 00 00 00"
        "0E 06 00 00 00 6C 61 79 65 72 73 11"
        "0E 04 00 00 00 6D 61 69 6E 11"
        "0E 0A 00 00 00 64 69 6D 65 6E 73 69 6F 6E 73 06 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"
        "0E 06 00 00 00 66 6F 72 6D 61 74 0E 08 00 00 00 52 5F 55 4E 4F 52 4D 38"
        "0E 0A 00 00 00 69 6D 61 67 65 5F 64 61 74 61 0D 01 00 00 00 7F"
        "0E 08 00 00 00 6D 65 74 61 64 61 74 61 11 12"
        "12 12 12");
    // Checks the hand-typed table itself first, so a dropped or doubled byte shows up here and not
    // as a writer failure.
    ASSERT_EQ(want.size(), 158u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), want);

    // Decodes the expected bytes, not the writer's output, so the reader is tested even when the
    // writer is wrong.
    auto back = decode(want);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->layers.size(), 1u);
    EXPECT_EQ(back->layers[0]->name, "main");
    EXPECT_EQ(back->layers[0]->format, Image_Format::R_UNORM8);
    EXPECT_EQ(back->layers[0]->data[0], 0x7F);
}

TEST_F(Qim, SecondLayerRefersToTextsAlreadyWritten) {
    auto image = qam::image_new("ignored");
    // Both layers share a format and a metadata pair, so in the second one only its name and its
    // values for size and pixels are new.
    auto* a = qam::image_add_layer(*image, "main", Image_Format::RGBA_F16, 2, 1, {}, qam::Layer_Data_Mode::Copy);
    auto* b = qam::image_add_layer(*image, "depth", Image_Format::RGBA_F16, 1, 1, {}, qam::Layer_Data_Mode::Copy);
    qam::image_layer_add_metadata(*a, "TRANSFER", "HDRI_F32_TO_F16");
    qam::image_layer_add_metadata(*b, "TRANSFER", "HDRI_F32_TO_F16");
    const std::string s = encode(*image);
    const std::vector<uint8_t> bytes(s.begin(), s.end());
    // Walk the second layer: each key, the format name and the metadata are 0F references.
    auto offset_of_text = [&](std::string_view text) {
        // A text in full is the tag 0E, a four-byte length with the low byte first, then its
        // characters. One length byte and three zeros are enough for the short texts searched
        // here.
        const std::string needle = std::string("\x0E", 1) + std::string(1, char(text.size())) + std::string(3, '\0') +
                                   std::string(text);
        // The first match is the place where the text was written out, and the result is the
        // offset of its tag. A text that is absent gives npos.
        return s.find(needle);
    };
    const size_t depth = offset_of_text("depth");
    ASSERT_NE(depth, std::string::npos);
    qse::Reader r(bytes);
    // The reader spans the whole file and only its position moves, because references point back
    // to texts before the second layer.
    r.offset = int64_t(depth);
    EXPECT_TRUE(r.read().is_text("depth"));
    ASSERT_TRUE(r.read().is<qse::Object>());
    // The keys are listed in the order in which they must appear in the file; each pass consumes
    // one key and its value.
    for (std::string_view key : {"dimensions", "format", "image_data", "metadata"}) {
        // Taken before the read, which moves the offset past the item.
        const size_t at = size_t(r.offset);
        EXPECT_EQ(bytes[at], 0x0F) << key;
        uint32_t ref;
        // The reference can start at any offset, so its four bytes are copied out instead of being
        // read through a cast pointer.
        std::memcpy(&ref, &bytes[at + 1], 4);
        // A reference points just past the tag, at the length field: for a text whose tag is at
        // offset 40 it is 41.
        EXPECT_EQ(ref, offset_of_text(key) + 1) << key;
        EXPECT_TRUE(r.read().is_text(key));
        const size_t value_at = size_t(r.offset);
        const qse::Value v = r.read();
        if (key == "format") {
            EXPECT_EQ(bytes[value_at], 0x0F);
            EXPECT_TRUE(v.is_text("RGBA_F16"));
        }
        if (key == "metadata") {
            // Reading the value above only opened the metadata object, so the offset now stands at
            // its first key. The pair and the closing End are consumed here.
            EXPECT_EQ(bytes[size_t(r.offset)], 0x0F);
            EXPECT_TRUE(r.read().is_text("TRANSFER"));
            EXPECT_EQ(bytes[size_t(r.offset)], 0x0F);
            EXPECT_TRUE(r.read().is_text("HDRI_F32_TO_F16"));
            EXPECT_TRUE(r.read().is<qse::End>());
        }
    }

    auto back = decode(bytes);
    ASSERT_TRUE(back);
    // The name given to image_new does not survive the trip through the file.
    EXPECT_EQ(back->name, "");
    ASSERT_EQ(back->layers.size(), 2u);
    EXPECT_EQ(back->layers[1]->name, "depth");
    EXPECT_EQ(back->layers[1]->metadata.at("TRANSFER"), "HDRI_F32_TO_F16");
    EXPECT_EQ(encode(*back), s) << "byte-for-byte reproducible";
}

// Builds a QIM file from a root Object's contents.
struct Builder {
    using Fields = std::function<void(qse::Writer&)>;
    qse::Writer w;
    // Leaves the root object open after its magic; callers add pairs until done closes it. Every
    // built file therefore has a valid start, and a refusal comes from what the case added.
    Builder() {
        w.begin_object();
        w.write("magic");
        // The length is given because the text begins with a zero byte, at which a plain C string
        // would end.
        w.write(std::string_view("\0QIM", 4));
    }
    // One "layers" pair holding the given layers.
    Builder& layers(const std::vector<std::pair<std::string_view, Fields>>& list) {
        w.write("layers");
        w.begin_object();
        for (const auto& [name, fields] : list) {
            w.write(name);
            w.begin_object();
            // Writes into the layer object opened just above, so the callback must close whatever
            // it opens itself and leave this object open.
            fields(w);
            w.end();
        }
        w.end();
        // Returned for chaining. Each call writes a separate "layers" pair, which is how a file
        // with two of them is made.
        return *this;
    }
    // Must be the last call, since it closes the root and takes the bytes out of the writer. They
    // are returned by value, so they outlive a temporary Builder.
    std::vector<uint8_t> done() {
        w.end();
        return w.take_data();
    }
};

// The fields of a layer: a w x h R_UNORM8 layer with its bytes.
Builder::Fields unorm8(int64_t x, int64_t y) {
    return [=](qse::Writer& w) {
        w.write("dimensions");
        w.write(qse::Int2{x, y});
        w.write("format");
        w.write("R_UNORM8");
        w.write("image_data");
        // A negative product would turn into an enormous size_t, so it is raised to 0. The bytes
        // always fit sides that are positive: 16385 x 1 gets 16385 of them, leaving the width as
        // the only reason to refuse.
        w.write(qse::Bytes{std::vector<uint8_t>(size_t(std::max<int64_t>(x * y, 0)), 1)});
    };
}

// A 2 x 2 R_F32 layer, with `more` written after its format.
Builder::Fields r_f32(const Builder::Fields& more) {
    // Captures a copy of the callback, since the caller's is usually a temporary that is gone
    // before the layer is written.
    return [=](qse::Writer& w) {
        w.write("dimensions");
        w.write(qse::Int2{2, 2});
        w.write("format");
        w.write("R_F32");
        more(w);
    };
}

TEST_F(Qim, ReaderTable) {
    struct Case {
        const char* what;
        std::function<void(Builder&)> build;
        int layers;  // -1: refused
    };
    const Case cases[] = {
        {"empty root", [](Builder&) {}, 0},
        {"version 1281",
         [](Builder& b) {
             b.w.write("version");
             b.w.write(int64_t(1281));
         },
         -1},
        {"version text",
         [](Builder& b) {
             b.w.write("version");
             b.w.write("1280");
         },
         -1},
        {"two layers pairs add up", [](Builder& b) { b.layers({{"a", unorm8(1, 1)}}).layers({{"b", unorm8(1, 1)}}); },
         2},
        {"repeated layer name", [](Builder& b) { b.layers({{"a", unorm8(1, 1)}, {"a", unorm8(1, 1)}}); }, -1},
        {"16385 wide", [](Builder& b) { b.layers({{"a", unorm8(16385, 1)}}); }, -1},
        {"0 x 5", [](Builder& b) { b.layers({{"a", unorm8(0, 5)}}); }, -1},
        {"an empty layer object is 0 x 0", [](Builder& b) { b.layers({{"a", [](qse::Writer&) {}}}); }, 1},
        {"unknown format",
         [](Builder& b) {
             b.layers({{"a", [](qse::Writer& w) {
                            // Differs from the valid name RGBA_F16 only in case, so names must
                            // match exactly.
                            w.write("format");
                            w.write("rgba_f16");
                        }}});
         },
         -1},
        {"bytes of the wrong length",
         [](Builder& b) {
             b.layers({{"a", r_f32([](qse::Writer& w) {
                            w.write("image_data");
                            // A 2 x 2 layer of four-byte texels needs 16 bytes; this is one short.
                            w.write(qse::Bytes{std::vector<uint8_t>(15)});
                        })}});
         },
         -1},
        {"dimensions of the wrong kind",
         [](Builder& b) {
             b.layers({{"a", [](qse::Writer& w) {
                            w.write("dimensions");
                            w.write(qse::Int3{1, 1, 1});
                        }}});
         },
         -1},
        {"metadata value not a text",
         [](Builder& b) {
             b.layers({{"a", [](qse::Writer& w) {
                            w.write("metadata");
                            w.begin_object();
                            w.write("k");
                            w.write(int64_t(1));
                            w.end();
                        }}});
         },
         -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        Builder b;
        c.build(b);
        // The format is named for every case, so the short files are judged by the reader and not
        // by the probe.
        auto image = decode(b.done(), fmt::format("t{}.qim", n++), false);
        if (c.layers < 0) {
            EXPECT_FALSE(image) << c.what;
            // A sound picture past the largest side is refused as too
            // large, not as damage.
            const bool too_large = c.what == std::string_view("16385 wide");
            EXPECT_EQ(status, too_large ? qam::Status::UNSUPPORTED : qam::Status::MALFORMED) << c.what;
        } else {
            ASSERT_TRUE(image) << c.what;
            EXPECT_EQ(int(image->layers.size()), c.layers) << c.what;
        }
    }

    // Without "image_data" a layer is zeros; unknown keys are skipped.
    auto z = decode(Builder()
                        .layers({{"z", r_f32([](qse::Writer& w) {
                                      w.write("unknown");
                                      w.write(int64_t(3));
                                  })}})
                        .done(),
                    "z.qim", false);
    ASSERT_TRUE(z);
    // 2 x 2 texels of 4 bytes, sized from the dimensions and format alone.
    EXPECT_EQ(z->layers[0]->data.size(), 16u);
    EXPECT_TRUE(std::ranges::all_of(z->layers[0]->data, [](uint8_t v) { return v == 0; }));

    // A later metadata pair with a key already seen replaces its value.
    auto meta = decode(Builder()
                           .layers({{"m", [](qse::Writer& w) {
                                         // Runs the callback on the spot, so its three pairs land
                                         // in the same layer object as the metadata that follows.
                                         unorm8(1, 1)(w);
                                         w.write("metadata");
                                         w.begin_object();
                                         w.write("k");
                                         w.write("first");
                                         w.write("k");
                                         w.write("second");
                                         w.end();
                                     }}})
                           .done(),
                       "m.qim");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->layers[0]->metadata.at("k"), "second");

    // Cut anywhere inside, the file is refused, never half read.
    const std::string whole = encode(*one_layer(Image_Format::RGBA_UNORM8, 3, 2, std::vector<uint8_t>(24, 9)));
    // Starting at 33 leaves the 32 bytes that probing needs, so the refusals concern the cut and
    // not a short probe. Steps of 7 sample the cuts, and the whole length is excluded.
    for (size_t len = 33; len < whole.size(); len += 7) {
        EXPECT_FALSE(decode(std::vector<uint8_t>(whole.begin(), whole.begin() + long(len)), "cut.qim")) << len;
    }
}

TEST_F(Qim, LayerTooLargeForItsLengthFieldIsRefusedBeforeWriting) {
    // 65536 x 65536 bytes: one more than a 32-bit count can say. The pages are
    // only reserved; the writer must refuse before it touches them.
    const size_t n = size_t(1) << 32;
    void* pages = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    auto image = qam::image_new("");
    // Borrow makes the layer use the mapped pages in place; copying would touch all 4 GiB.
    ASSERT_TRUE(qam::image_add_layer(*image, "main", Image_Format::R_UNORM8, 65536, 65536,
                                     {static_cast<uint8_t*>(pages), n}, qam::Layer_Data_Mode::Borrow));
    qio::Stream_Ptr s = qio::stream_open_file(files, path("big.qim"), {qio::File_Flag::WRITE, qio::File_Flag::CREATE});
    ASSERT_TRUE(s);
    EXPECT_FALSE(qam::image_write_qim_qio(ctx, *s, image.get(), 0));
    // A size that cannot be read counts as 1, so the check fails instead of passing by accident.
    EXPECT_EQ(qio::stream_size(*s).value_or(1), 0u);
    qio::stream_close(s);
    // The image goes first, because its layer still points into the pages about to be unmapped.
    image.reset();
    ::munmap(pages, n);
}

}  // namespace qim_test
}  // namespace
