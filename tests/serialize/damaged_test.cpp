// Damaged and hostile images: every header fault is refused with an error,
// and no image, however broken, crashes a read or touches memory it should
// not (these tests run under AddressSanitizer too).

#include "image_util.hpp"

#include <functional>
#include <random>

namespace {

using namespace serialize_test;
using serialize::Reader_Error;

class Damaged : public Project_Test {
protected:
    void SetUp() override {
        build_rich_graph(graph);
        image = write_bytes(graph);
        ASSERT_GT(image.size(), 1000u);
    }
    Bytes image;
};

TEST_F(Damaged, HeaderFaultsAreRefusedWithAnError) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        Reader_Error expected;
    };
    // Cases that change the header keep the hash valid, so that the check
    // under test is the one that catches them.
    auto patched = [](std::function<void(Bytes&)> f) {
        return [f](Bytes& b) {
            f(b);
            rehash(b);
        };
    };
    auto section_field = [](size_t s) { return s == 7 ? 92u : 28u + 8u * static_cast<uint32_t>(s); };
    std::vector<Case> cases = {
        {"empty", [](Bytes& b) { b.clear(); }, Reader_Error::Short_Read},
        {"27 bytes", [](Bytes& b) { b.resize(27); }, Reader_Error::Short_Read},
        {"28 bytes", [](Bytes& b) { b.resize(28); }, Reader_Error::Short_Read},
        {"header only", [](Bytes& b) { b.resize(128); }, Reader_Error::Short_Read},
        {"cut in half", [](Bytes& b) { b.resize(b.size() / 2); }, Reader_Error::Short_Read},
        {"last byte missing", [](Bytes& b) { b.pop_back(); }, Reader_Error::Short_Read},
        {"foreign magic", [](Bytes& b) { b[0] = 'Q'; }, Reader_Error::Invalid_Header},
        {"total size beyond the bytes", patched([](Bytes& b) { put_u32(b, 16, u32(b, 16) + 1); }),
         Reader_Error::Short_Read},
        {"total size 4 GiB - 1", [](Bytes& b) { put_u32(b, 16, 0xFFFFFFFFu); }, Reader_Error::Short_Read},
        {"total size smaller than the header", [](Bytes& b) { put_u32(b, 16, 100); }, Reader_Error::Invalid_Header},
        {"header size beyond the image", [](Bytes& b) { put_u32(b, 20, u32(b, 16) + 1); },
         Reader_Error::Invalid_Header},
        {"header size 4 GiB - 1", [](Bytes& b) { put_u32(b, 20, 0xFFFFFFFFu); }, Reader_Error::Invalid_Header},
        {"a body byte flipped", [](Bytes& b) { b[b.size() / 3] ^= 0x10; }, Reader_Error::Hash_Corruption},
        {"a record byte flipped", [](Bytes& b) { b[200] ^= 0x01; }, Reader_Error::Hash_Corruption},
        {"the hash flipped", [](Bytes& b) { b[24] ^= 0x80; }, Reader_Error::Hash_Corruption},
        {"version 2", patched([](Bytes& b) { put_u32(b, 12, 2); }), Reader_Error::Old_Format},
        {"node count 4 Gi - 1", patched([&](Bytes& b) { put_u32(b, section_field(0) + 4, 0xFFFFFFFFu); }),
         Reader_Error::Invalid_Header},
        {"key count one past the image",
         patched([&](Bytes& b) {
             put_u32(b, section_field(2) + 4, (u32(b, 16) - u32(b, section_field(2))) / 72 + 1);
         }),
         Reader_Error::Invalid_Header},
        // offset + count * size wraps to a small number in 32-bit arithmetic.
        {"node offset wraps", patched([&](Bytes& b) { put_u32(b, section_field(0), 0xFFFFFFF0u); }),
         Reader_Error::Invalid_Header},
        {"parameter count wraps",
         patched([&](Bytes& b) { put_u32(b, section_field(3) + 4, 0x038E38E4u); }),  // x 72 = 2^32 + 32
         Reader_Error::Invalid_Header},
        {"link count wraps", patched([&](Bytes& b) { put_u32(b, section_field(4) + 4, 0x08000001u); }),
         Reader_Error::Invalid_Header},
        {"section 7 wraps", patched([&](Bytes& b) { put_u32(b, section_field(7), 0xFFFFFFFFu); }),
         Reader_Error::Invalid_Header},
        {"index section wraps", patched([&](Bytes& b) { put_u32(b, section_field(6) + 4, 0x40000000u); }),
         Reader_Error::Invalid_Header},
        // The hash does not cover the header: a field that disagrees with
        // the records it describes is refused before anything is built.
        {"header size 124", patched([](Bytes& b) { put_u32(b, 20, 124); }), Reader_Error::Invalid_Header},
        {"the nodes one record later",
         patched([&](Bytes& b) { put_u32(b, section_field(0), u32(b, section_field(0)) + 56); }),
         Reader_Error::Invalid_Header},
        {"one parameter record more",
         patched([&](Bytes& b) { put_u32(b, section_field(3) + 4, u32(b, section_field(3) + 4) + 1); }),
         Reader_Error::Invalid_Header},
        {"the parameters one record earlier",
         patched([&](Bytes& b) { put_u32(b, section_field(3), u32(b, section_field(3)) - 72); }),
         Reader_Error::Invalid_Header},
        {"a section without its reserved record", patched([&](Bytes& b) { put_u32(b, section_field(6) + 4, 0); }),
         Reader_Error::Invalid_Header},
        {"section 7 one record longer (the blob starts later)",
         patched([&](Bytes& b) { put_u32(b, section_field(7) + 4, 2); }), Reader_Error::Invalid_Header},
        {"the extension 4 bytes earlier", patched([](Bytes& b) { put_u32(b, 108, u32(b, 108) - 4); }),
         Reader_Error::Invalid_Header},
        {"the extension's size word wrong", patched([](Bytes& b) { put_u32(b, u32(b, 108), 8); }),
         Reader_Error::Invalid_Header},
        {"the blob's reserved bytes written", patched([&](Bytes& b) { b[u32(b, section_field(7)) + 24 + 3] = 1; }),
         Reader_Error::Invalid_Header},
        {"the notes one byte longer", patched([](Bytes& b) { put_u32(b, 124, u32(b, 124) + 1); }),
         Reader_Error::Invalid_Header},
        {"the notes one byte shorter", patched([](Bytes& b) { put_u32(b, 124, u32(b, 124) - 1); }),
         Reader_Error::Invalid_Header},
        {"the notes past the image", patched([](Bytes& b) { put_u32(b, 124, 0xFFFFFFFFu); }),
         Reader_Error::Invalid_Header},
        {"the notes 8 bytes later", patched([](Bytes& b) { put_u32(b, 120, u32(b, 120) + 8); }),
         Reader_Error::Invalid_Header},
        {"a node's type name outside the blob",
         patched([&](Bytes& b) { put_u32(b, u32(b, section_field(0)) + 56 + 16, 130); }),
         Reader_Error::Invalid_Header},
    };
    for (const Case& c : cases) {
        Bytes b = image;
        c.damage(b);
        serialize::Project_Reader reader;
        EXPECT_EQ(serialize::reader_init_from_bytes(reader, b), c.expected) << c.what;
        auto r = serialize::reader_to_graph_context(reader, registry);
        EXPECT_FALSE(r.context) << c.what;
        EXPECT_NE(r.error, Reader_Error::None) << c.what;
    }
}

// Every single bit of the header flipped in turn (the hash left as it is,
// as a damaged file would have it): each is refused, or the image reads
// back as the same graph (the bits nothing depends on).
TEST_F(Damaged, EveryHeaderBitFlipIsRefusedOrReadsTheSameGraph) {
    size_t refused = 0;
    for (size_t bit = 0; bit < 128 * 8; ++bit) {
        Bytes b = image;
        b[bit / 8] ^= uint8_t(1u << (bit % 8));
        auto r = read_bytes(b, registry);
        if (!r.context) {
            EXPECT_NE(r.error, Reader_Error::None) << bit;
            ++refused;
            continue;
        }
        EXPECT_EQ(write_bytes(*r.context), image) << "bit " << bit % 8 << " of byte " << bit / 8;
    }
    // Only the reserved word (bytes 8 to 11) and the shell's fields that a
    // graph image leaves zero may read back.
    EXPECT_GE(refused, 1024u - 32u - 3 * 64u);
}

// Every byte changed in turn, with the hash switched off so that the damage
// reaches the reader: any outcome but a crash or a bad access is fine, and a
// graph that loads can be updated and (sampled) written again.
TEST_F(Damaged, EveryByteFlippedLoadsOrFailsCleanly) {
    Bytes base = image;
    put_u32(base, 24, 0);
    size_t loaded = 0;
    for (size_t i = 0; i < base.size(); ++i) {
        if (i >= 24 && i < 28) continue;
        // Inverting a byte reaches every field kind: counts and offsets
        // become huge, tags unknown, texts garbled, numbers NaN or huge.
        {
            Bytes b = base;
            b[i] ^= 0xFF;
            auto r = read_bytes(b, registry);
            if (!r.context) continue;
            ++loaded;
            graph::update_graph(*r.context, 0.25);
            if (i % 8 == 0) {
                auto again = serialize::write_graph_context_to_bytes(*r.context, false);
                ASSERT_TRUE(again.has_value()) << i;
            }
        }
    }
    EXPECT_GT(loaded, base.size() / 2);
}

TEST_F(Damaged, RandomDamageAndTruncationLoadOrFailCleanly) {
    std::mt19937_64 rng(20240611);
    Bytes base = image;
    put_u32(base, 24, 0);
    for (int round = 0; round < 3000; ++round) {
        Bytes b = base;
        const int writes = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < writes; ++k) {
            const size_t at = 28 + rng() % (b.size() - 28);
            switch (rng() % 4) {
            case 0: b[at] = static_cast<uint8_t>(rng()); break;
            case 1: if (at + 4 <= b.size()) put_u32(b, at, static_cast<uint32_t>(rng())); break;
            case 2: if (at + 4 <= b.size()) put_u32(b, at, 0xFFFFFFFFu - static_cast<uint32_t>(rng() % 256)); break;
            default: if (at + 4 <= b.size()) put_u32(b, at, static_cast<uint32_t>(rng() % b.size())); break;
            }
        }
        if (rng() % 4 == 0) {
            b.resize(128 + rng() % (b.size() - 128));
            put_u32(b, 16, static_cast<uint32_t>(b.size()));
        }
        auto r = read_bytes(b, registry);
        if (r.context) graph::update_graph(*r.context, 1.0);
    }
}

}  // namespace
