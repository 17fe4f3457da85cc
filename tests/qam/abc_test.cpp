// Alembic archives: the SpookyHash digest, the Ogawa writer's bytes, particle
// caches (checked by the structural checker in abc/abc_check.py and read back
// by our reader), the reader's handling of other writers' files and of
// damaged ones, and the scene import from fixtures of abc/abc_fixtures.py.

#include "fixture.hpp"
#include "qam/abc/alembic.hpp"
#include "qam/abc/format_abc.hpp"
#include "qam/abc/particles.hpp"
#include "qam/abc/spooky.hpp"
#include "qam/format_obj.hpp"
#include "qio/qio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace {
namespace abc_test {

using namespace qam_test;
using alembic::Error;

const std::string TOOLS = PYR_ABC_TOOLS;

uint64_t u64_at(const std::vector<uint8_t>& b, size_t o) { return alembic::read_u64(b.data() + o); }
uint32_t u32_at(const std::vector<uint8_t>& b, size_t o) { return alembic::read_u32(b.data() + o); }
std::vector<uint8_t> file_bytes(const std::string& path) {
    const std::string s = read_file(path);
    return {s.begin(), s.end()};
}

TEST(Spooky, PublishedShortFormValues) {
    // The published 32-bit results (the low half of hash1, seed 0) for the
    // messages of bytes i + 128.
    const uint32_t expected[] = {0x6bf50919, 0x70de1d26, 0xa2b37298, 0x35bc5fbf, 0x8223b279, 0x5bcb315e};
    for (size_t len = 0; len < std::size(expected); ++len) {
        std::vector<uint8_t> m(len);
        for (size_t i = 0; i < len; ++i) m[i] = uint8_t(i + 128);
        EXPECT_EQ(uint32_t(alembic::spooky_hash128(m).hash1), expected[len]) << len;
    }
}

TEST(Spooky, BlockFormCoversEveryByteAndTheLength) {
    // From 192 bytes on the block form runs: a change of any byte, or a
    // trailing zero, changes the digest; equal inputs agree at any alignment.
    std::vector<uint8_t> m(300);
    for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(i * 31 + 7);
    const alembic::Spooky_Hash h = alembic::spooky_hash128(m);
    for (size_t at : {0u, 95u, 96u, 191u, 192u, 299u}) {
        std::vector<uint8_t> c = m;
        c[at] ^= 1;
        EXPECT_NE(alembic::spooky_hash128(c).hash1, h.hash1) << at;
    }
    std::vector<uint8_t> longer = m;
    longer.push_back(0);
    EXPECT_NE(alembic::spooky_hash128(longer).hash2, h.hash2);
    std::vector<uint8_t> shifted(m.size() + 1);
    std::memcpy(shifted.data() + 1, m.data(), m.size());
    const alembic::Spooky_Hash u = alembic::spooky_hash128(std::span(shifted).subspan(1));
    EXPECT_EQ(u.hash1, h.hash1);
    EXPECT_EQ(u.hash2, h.hash2);
}

class AbcFiles : public Assets {
protected:
    alembic::Particles_Sample sample(size_t n, uint32_t props, float shift = 0) {
        alembic::Particles_Sample s;
        s.properties = props;
        EXPECT_TRUE(alembic::particles_resize_sample(s, n));
        for (size_t i = 0; i < n; ++i) {
            s.ids[i] = 3 * i + 1;  // pool indices: not contiguous
            s.positions[i] = {float(i) + shift, -float(i) * 0.5f, 2.0f};
            s.velocities[i] = {0.25f, float(i), -1.0f};
            if (!s.colors.empty()) s.colors[i] = {0.1f, 0.2f, float(i)};
            if (!s.densities.empty()) s.densities[i] = 0.5f * float(i);
            if (!s.ages.empty()) s.ages[i] = 1.5f;
            if (!s.sizes.empty()) s.sizes[i] = 0.01f;
        }
        return s;
    }

    Command_Result check(const std::string& file) {
        return run("python3 " + quoted(TOOLS + "/abc_check.py") + " " + quoted(file) + " --points");
    }

    // A cache of `frames` equal samples, `written` of them written before finishing.
    std::string cache(const std::string& name, int64_t frames, int64_t written, uint32_t props, size_t n = 5) {
        alembic::Particle_Cache c;
        EXPECT_EQ(c.begin(files, path(name), 60, frames, props, ""), alembic::Particle_Cache_Status::Ok);
        for (int64_t f = 0; f < written; ++f)
            EXPECT_EQ(c.add_frame(sample(n, props, float(f))), alembic::Particle_Cache_Status::Ok);
        EXPECT_EQ(written < frames ? c.cancel() : c.finish(), alembic::Particle_Cache_Status::Ok);
        return path(name);
    }
};

TEST_F(AbcFiles, CacheStartsWithTheFixedLayout) {
    const std::vector<uint8_t> b = file_bytes(cache("g.abc", 1, 1, 0));
    ASSERT_GT(b.size(), 400u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 5), "Ogawa");
    EXPECT_EQ(b[5], 0xFF);
    EXPECT_EQ(b[6], 0x00);
    EXPECT_EQ(b[7], 0x01);
    EXPECT_EQ(u64_at(b, 8), 16u);
    EXPECT_EQ(u64_at(b, 16), 6u);
    const uint64_t D = alembic::DATA_BIT;
    const uint64_t slots[6] = {72 | D, 88 | D, 232, 104 | D, 176 | D, D};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(u64_at(b, 24 + 8 * i), slots[i]) << i;
    EXPECT_EQ(u64_at(b, 72), 4u);
    EXPECT_EQ(u32_at(b, 80), 0u);
    EXPECT_EQ(u32_at(b, 84), 0u);  // padding
    EXPECT_EQ(u64_at(b, 88), 4u);
    EXPECT_EQ(u32_at(b, 96), 10716u);
    EXPECT_EQ(u64_at(b, 104), 61u);
    EXPECT_EQ(std::string(b.begin() + 112, b.begin() + 173),
              "FramesPerTimeUnit=60.000000;_ai_AlembicVersion=Alembic 1.7.16");
    EXPECT_EQ(u64_at(b, 176), 48u);
    EXPECT_EQ(u32_at(b, 184), 1u);
    double tpc;
    const uint64_t bits = u64_at(b, 188 + 24);
    std::memcpy(&tpc, &bits, 8);
    EXPECT_EQ(tpc, 1.0 / 60);
    EXPECT_EQ(u64_at(b, 232), 3u);  // the top object's group

    // The top object's headers block (slot 2): "particles" and its metadata.
    const uint64_t headers = u64_at(b, 232 + 8 + 16) & ~D;
    EXPECT_EQ(u64_at(b, headers), 148u);
    EXPECT_EQ(u32_at(b, headers + 8), 9u);
    EXPECT_EQ(std::string(b.begin() + headers + 12, b.begin() + headers + 21), "particles");
    EXPECT_EQ(b[headers + 21], 0xFF);
    EXPECT_EQ(u32_at(b, headers + 22), 98u);
    // Its first digest covers the payload size and the records.
    std::vector<uint8_t> hashed(b.begin() + headers, b.begin() + headers + 8 + 116);
    uint8_t digest[16];
    alembic::spooky_digest(hashed, digest);
    EXPECT_EQ(std::memcmp(digest, b.data() + headers + 8 + 116, 16), 0);

    // The points object's properties compound: one 76-byte header for ".geom".
    const uint64_t points = u64_at(b, 232 + 8 + 8);
    EXPECT_EQ(u64_at(b, points), 2u);
    const uint64_t compound = u64_at(b, points + 8);
    EXPECT_EQ(u64_at(b, compound), 2u);
    const uint64_t geom_header = u64_at(b, compound + 16) & ~D;
    EXPECT_EQ(u64_at(b, geom_header), 76u);
    EXPECT_EQ(u32_at(b, geom_header + 8), 0xFF00008u);
    EXPECT_EQ(u32_at(b, geom_header + 12), 5u);
    EXPECT_EQ(u32_at(b, geom_header + 21), 59u);
}

TEST_F(AbcFiles, CachesPassTheStructuralChecker) {
    struct Case {
        const char* name;
        int64_t frames, written;
        uint32_t props;
        const char* samples;
    };
    const Case cases[] = {
        {"one.abc", 1, 1, 0, "samples=1 "},
        {"many.abc", 120, 120, alembic::PARTICLES_ALL, "samples=120 "},
        {"ages_sizes.abc", 3, 3, alembic::particles_bit(alembic::Particles_Property::AGES) |
                                     alembic::particles_bit(alembic::Particles_Property::SIZES), "samples=3 "},
        {"cancelled.abc", 10, 4, alembic::PARTICLES_ALL, "samples=4 "},
        {"cancelled_at_once.abc", 10, 0, alembic::PARTICLES_ALL, "samples=0 "},
    };
    for (const Case& c : cases) {
        const Command_Result r = check(cache(c.name, c.frames, c.written, c.props));
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.out;
        EXPECT_NE(r.out.find(c.samples), std::string::npos) << c.name << ": " << r.out;
    }
    // One archive per frame, as the export writes them.
    for (int f = 0; f < 3; ++f) {
        const Command_Result r = check(cache("frame_" + std::to_string(f) + ".abc", 1, 1, alembic::PARTICLES_ALL));
        EXPECT_EQ(r.status, 0) << r.out;
    }
    // An archive that was never finished is refused.
    std::vector<uint8_t> b = file_bytes(path("one.abc"));
    b[5] = 0;
    write_file(path("unfinished.abc"), std::string(b.begin(), b.end()));
    EXPECT_NE(check(path("unfinished.abc")).status, 0);
}

TEST_F(AbcFiles, ParticlesReadBackInEveryCoordinateSystem) {
    using CS = qam::Coordinate_System;
    const uint32_t all = alembic::PARTICLES_ALL;
    for (CS cs : {CS::Y_Up_Left_Handed, CS::Y_Up_Right_Handed, CS::Z_Up_Left_Handed, CS::Z_Up_Right_Handed}) {
        alembic::Particle_Cache c;
        const std::string file = path("rt" + std::to_string(int(cs)) + ".abc");
        // Samples of frames 5 and 7 at 24 frames per second.
        ASSERT_EQ(c.begin(files, file, 24, 2, all, "smoke", {5.0 / 24, 2.0 / 24}), alembic::Particle_Cache_Status::Ok);
        std::vector<alembic::Particles_Sample> frames;
        for (int f = 0; f < 2; ++f) {
            alembic::Particles_Sample s = sample(7 + f, all, float(f));
            for (auto& p : s.positions) p = alembic::particles_convert_axes(cs, p);
            for (auto& v : s.velocities) v = alembic::particles_convert_axes(cs, v);
            ASSERT_EQ(c.add_frame(s), alembic::Particle_Cache_Status::Ok);
            frames.push_back(std::move(s));
        }
        ASSERT_EQ(c.finish(), alembic::Particle_Cache_Status::Ok);

        const std::vector<uint8_t> b = file_bytes(file);
        alembic::Archive a;
        ASSERT_EQ(alembic::load_ogawa_archive_from_data(b, a), Error::None);
        ASSERT_EQ(a.root->children.size(), 1u);
        EXPECT_EQ(a.root->children[0].name, "smoke");
        const alembic::Object* points = a.root->children[0].object;
        const auto* geom = qam::find_compound_property(&points->properties, ".geom");
        const auto* P = qam::find_array_property(geom, "P");
        const auto* ids = qam::find_array_property(geom, ".pointIds");
        const auto* vel = qam::find_array_property(geom, ".velocities");
        const auto* bounds = qam::find_scalar_property(geom, ".selfBnds");
        const auto* arb = qam::find_compound_property(geom, ".arbGeomParams");
        ASSERT_TRUE(P && ids && vel && bounds && arb);
        ASSERT_EQ(P->size(), 2u);
        // Every property is sampled per frame, the attributes included.
        for (const auto& prop : arb->properties) EXPECT_EQ(prop.time_sampling_index, 1u) << prop.name;
        EXPECT_EQ(P->header->time_sampling, &a.time_samplings[1]);
        EXPECT_EQ(a.time_samplings[1].type.time_per_cycle, 2.0 / 24);
        EXPECT_EQ(a.time_samplings[1].sample_times, (std::vector<double>{5.0 / 24}));
        for (uint64_t f = 0; f < 2; ++f) {
            const alembic::Particles_Sample& s = frames[f];
            ASSERT_EQ(P->sample(f).dim(0), s.positions.size());
            ASSERT_EQ(P->sample(f).data.size(), 12 * s.positions.size());
            EXPECT_EQ(std::memcmp(P->sample(f).data.data(), s.positions.data(), 12 * s.positions.size()), 0);
            EXPECT_EQ(std::memcmp(vel->sample(f).data.data(), s.velocities.data(), 12 * s.velocities.size()), 0);
            ASSERT_EQ(ids->sample(f).dim(0), s.ids.size());
            for (size_t i = 0; i < s.ids.size(); ++i) EXPECT_EQ(alembic::read_u64(ids->sample(f).data.data() + 8 * i), s.ids[i]);
            const auto* density = qam::find_array_property(arb, "density");
            ASSERT_TRUE(density);
            EXPECT_EQ(std::memcmp(density->sample(f).data.data(), s.densities.data(), 4 * s.densities.size()), 0);
            const auto box = alembic::particles_bounds(s.positions);
            EXPECT_EQ(std::memcmp(bounds->sample(f).data.data(), box.data(), 48), 0);
        }
    }
    // The conversions themselves, from the simulation's Z-up right-handed
    // frame: up is its z; the left-handed systems mirror the third axis.
    EXPECT_EQ(alembic::particles_convert_axes(CS::Z_Up_Right_Handed, {1, 2, 3}), (alembic::Vec3f{1, 2, 3}));
    EXPECT_EQ(alembic::particles_convert_axes(CS::Z_Up_Left_Handed, {1, 2, 3}), (alembic::Vec3f{1, -2, 3}));
    EXPECT_EQ(alembic::particles_convert_axes(CS::Y_Up_Right_Handed, {1, 2, 3}), (alembic::Vec3f{1, 3, -2}));
    EXPECT_EQ(alembic::particles_convert_axes(CS::Y_Up_Left_Handed, {1, 2, 3}), (alembic::Vec3f{1, 3, 2}));
}

TEST_F(AbcFiles, EmptyFramesAndCancelledCachesAnnounceOnlyWhatTheyHold) {
    // A frame without particles: zero bounds, empty arrays whose dimensions hold 0.
    alembic::Particle_Cache c;
    ASSERT_EQ(c.begin(files, path("cut.abc"), 0, 6, 0, ""), alembic::Particle_Cache_Status::Ok);
    ASSERT_EQ(c.add_frame(sample(0, 0)), alembic::Particle_Cache_Status::Ok);
    ASSERT_EQ(c.add_frame(sample(4, 0)), alembic::Particle_Cache_Status::Ok);
    ASSERT_EQ(c.cancel(), alembic::Particle_Cache_Status::Ok);
    const std::vector<uint8_t> b = file_bytes(path("cut.abc"));
    alembic::Archive a;
    ASSERT_EQ(alembic::load_ogawa_archive_from_data(b, a), Error::None);
    EXPECT_EQ(a.max_samples[1], 2u);
    EXPECT_EQ(a.metadata->get("FramesPerTimeUnit"), "60.000000");  // a rate of 0 becomes 60
    const auto* geom = qam::find_compound_property(&a.root->children[0].object->properties, ".geom");
    for (const auto& p : geom->properties) {
        if (p.type != alembic::Property_Type::Compound) {
            EXPECT_EQ(p.next_sample_index, 2u) << p.name;
        }
    }
    const auto* bounds = qam::find_scalar_property(geom, ".selfBnds");
    EXPECT_EQ(bounds->sample(0).data.size(), 48u);
    for (size_t k = 0; k < 48; ++k) EXPECT_EQ(bounds->sample(0).data[k], 0);
    EXPECT_EQ(qam::find_array_property(geom, "P")->sample(0).dim(0), 0u);
    EXPECT_EQ(qam::find_array_property(geom, "P")->sample(1).dim(0), 4u);

    // Refusals: no frames, and a frame past the count.
    alembic::Particle_Cache r;
    EXPECT_EQ(r.begin(files, path("none.abc"), 60, 0, 0, "x"), alembic::Particle_Cache_Status::Refused);
    EXPECT_FALSE(r.is_open());
    ASSERT_EQ(r.begin(files, path("full.abc"), 60, 1, 0, "x"), alembic::Particle_Cache_Status::Ok);
    EXPECT_EQ(r.add_frame(sample(1, 0)), alembic::Particle_Cache_Status::Ok);
    EXPECT_EQ(r.add_frame(sample(1, 0)), alembic::Particle_Cache_Status::Refused);
    EXPECT_EQ(r.finish(), alembic::Particle_Cache_Status::Ok);
    EXPECT_EQ(r.finish(), alembic::Particle_Cache_Status::Not_Open);
    // A folder that cannot be made: the open fails and leaves nothing.
    write_file(path("blocker"), "x");
    EXPECT_EQ(r.begin(files, path("blocker/sub/c.abc"), 60, 1, 0, "x"), alembic::Particle_Cache_Status::Open_Failed);
}

TEST_F(AbcFiles, AFailedWriteDeletesTheCache) {
    // A stream whose ok flag a failed write cleared: the close neither marks
    // the archive complete nor keeps it.
    for (bool fail : {false, true}) {
        const std::string file = path(fail ? "failed.abc" : "kept.abc");
        alembic::Particles_Writer w;
        qio::Stream_Ptr s = qio::stream_open_file(
            files, file, {qio::File_Flag::WRITE, qio::File_Flag::CREATE, qio::File_Flag::REMOVE_ON_FAILURE});
        ASSERT_TRUE(s);
        ASSERT_TRUE(alembic::particles_open_writer(w, std::move(s), 30, 3, 0, "p"));
        ASSERT_TRUE(alembic::particles_write_sample(w, sample(2, 0), 0));
        if (fail) w.stream->ok = false;
        EXPECT_EQ(alembic::particles_close_writer(w, 1), !fail);
        EXPECT_EQ(qio::exists(files, file), !fail);
        EXPECT_FALSE(w.stream);
        EXPECT_TRUE(alembic::particles_close_writer(w, 0));  // closing again is harmless
    }
    EXPECT_EQ(check(path("kept.abc")).status, 0) << check(path("kept.abc")).out;
}

TEST_F(AbcFiles, DamagedArchivesAreRefused) {
    const std::vector<uint8_t> good = file_bytes(cache("d.abc", 2, 2, alembic::PARTICLES_ALL, 3));
    alembic::Archive a;
    ASSERT_EQ(alembic::load_ogawa_archive_from_data(good, a), Error::None);
    // Every truncation fails.
    for (size_t n = 0; n < good.size(); ++n) {
        const std::vector<uint8_t> cut(good.begin(), good.begin() + n);
        alembic::Archive t;
        EXPECT_NE(alembic::load_ogawa_archive_from_data(cut, t), Error::None) << n;
    }
    // A flipped bit anywhere either still loads or fails; either way the
    // scene import returns without reading outside the bytes.
    size_t failures = 0;
    for (size_t i = 0; i < good.size(); ++i)
        for (int bit : {0, 5, 7}) {
            std::vector<uint8_t> bad = good;
            bad[i] ^= uint8_t(1 << bit);
            alembic::Archive t;
            failures += alembic::load_ogawa_archive_from_data(bad, t) != Error::None;
            (void)qam::abc_read_scene(bad);
        }
    EXPECT_GT(failures, good.size() / 4);

    struct Case {
        std::vector<uint8_t> bytes;
        Error error;
    };
    std::vector<uint8_t> header16(good.begin(), good.begin() + 16);
    std::vector<uint8_t> not_ogawa = good;
    not_ogawa[4] = 'b';
    std::vector<uint8_t> root_past = good;
    const uint64_t past = good.size() + 1;
    for (int k = 0; k < 8; ++k) root_past[8 + k] = uint8_t(past >> (8 * k));
    std::vector<uint8_t> old_library = good;
    old_library[96] = 0x0E, old_library[97] = 0x27;  // 9998
    std::vector<uint8_t> oldest_accepted = good;
    oldest_accepted[96] = 0x0F, oldest_accepted[97] = 0x27;  // 9999
    std::vector<uint8_t> five_children = good;
    five_children[16] = 5;
    std::vector<uint8_t> unfinished = good;
    unfinished[5] = 0;
    const Case cases[] = {
        {header16, Error::Invalid_File},
        {not_ogawa, Error::Unsupported_Format},
        {root_past, Error::Corrupted_Data},
        {old_library, Error::Invalid_Version},
        {oldest_accepted, Error::None},
        {five_children, Error::Invalid_Version},
        {unfinished, Error::None},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        alembic::Archive t;
        EXPECT_EQ(alembic::load_ogawa_archive_from_data(cases[i].bytes, t), cases[i].error) << i;
    }
}

TEST(AbcReader, MetadataIndexesAndTimeSamplings) {
    alembic::Archive a;
    auto text = [](std::string_view s) { return alembic::Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
    struct Meta_Case {
        std::string_view text;
        std::vector<std::pair<std::string_view, std::string_view>> entries;
    };
    const Meta_Case metas[] = {
        {"a=b;c", {{"a", "b"}, {"c", ""}}},
        {"a=1;a=2", {{"a", "1"}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"a=b;", {{"a", "b"}}},
        {"a=b;;c=d", {{"a", "b"}, {"", ""}, {"c", "d"}}},
    };
    for (const Meta_Case& m : metas) EXPECT_EQ(alembic::deserialize_metadata(a, text(m.text))->entries, m.entries) << m.text;

    const uint8_t indexed[] = {3, 'x', '=', 'y'};
    ASSERT_EQ(alembic::read_indexed_metadata(a, indexed), Error::None);
    ASSERT_EQ(a.indexed_metadata.size(), 2u);
    EXPECT_TRUE(a.indexed_metadata[0]->entries.empty());
    EXPECT_EQ(a.indexed_metadata[1]->get("x"), "y");
    alembic::Archive b;
    const uint8_t overrun[] = {5, 'a'};
    EXPECT_EQ(alembic::read_indexed_metadata(b, overrun), Error::Invalid_Metadata);

    auto record = [](uint32_t max, double tpc, std::vector<double> times) {
        std::vector<uint8_t> r(16 + 8 * times.size());
        std::memcpy(r.data(), &max, 4);
        std::memcpy(r.data() + 4, &tpc, 8);
        const uint32_t n = uint32_t(times.size());
        std::memcpy(r.data() + 12, &n, 4);
        if (n) std::memcpy(r.data() + 16, times.data(), 8 * n);
        return r;
    };
    std::vector<alembic::Time_Sampling> ts;
    std::vector<uint64_t> max;
    const std::vector<uint8_t> acyclic = record(7, alembic::ACYCLIC_TIME_PER_CYCLE, {0.5, 2.0});
    ASSERT_EQ(alembic::read_time_samples_and_max(acyclic, ts, max), Error::None);
    EXPECT_EQ(ts[0].type.num_samples_per_cycle, 4294967295u);
    EXPECT_EQ(ts[0].sample_times, (std::vector<double>{0.5, 2.0}));
    EXPECT_EQ(max[0], 7u);
    std::vector<alembic::Time_Sampling> ts2;
    EXPECT_EQ(alembic::read_time_samples_and_max(std::span(acyclic).first(15), ts2, max), Error::Corrupted_Data);
    EXPECT_EQ(alembic::read_time_samples_and_max(record(1, -1, {}), ts2, max), Error::Corrupted_Data);
    std::vector<uint8_t> short_times = record(1, 1, {1, 2});
    short_times.pop_back();
    EXPECT_EQ(alembic::read_time_samples_and_max(short_times, ts2, max), Error::Corrupted_Data);

    // References: 0 is the empty group or block; anything past the bytes fails.
    const uint8_t bytes[24] = {2, 0, 0, 0, 0, 0, 0, 0, 9};
    alembic::Group g;
    alembic::Bytes d;
    EXPECT_EQ(alembic::get_group_from_offset(bytes, 0, g), Error::None);
    EXPECT_TRUE(g.empty());
    EXPECT_EQ(alembic::get_group_from_offset(bytes, 8, g), Error::Corrupted_Data);  // 9 children
    EXPECT_EQ(alembic::get_group_from_offset(bytes, 0 | alembic::DATA_BIT, g), Error::Corrupted_Data);
    EXPECT_EQ(alembic::get_data_from_offset(bytes, alembic::DATA_BIT, d), Error::None);
    EXPECT_EQ(alembic::get_data_from_offset(bytes, 0 | alembic::DATA_BIT, d), Error::None);
    EXPECT_EQ(alembic::get_data_from_offset(bytes, 8 | alembic::DATA_BIT, d), Error::Corrupted_Data);
    EXPECT_EQ(alembic::get_data_from_offset(bytes, ~uint64_t(0), d), Error::Corrupted_Data);
}

TEST(AbcReader, PropertyHeaders) {
    alembic::Archive a;
    a.indexed_metadata.push_back(&a.metadata_store.emplace_back());
    auto u32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    // Scalar, u8 sizes (hint 0), Float32 x 2, index 0 metadata; count 5,
    // then the name "ab".
    const uint32_t scalar = 1 | (10u << 4) | (2u << 12);
    struct Case {
        uint32_t info;
        std::vector<uint8_t> rest;
        Error error;
        uint32_t count, first, last;
        std::string_view name;
    };
    const Case cases[] = {
        {scalar, {5, 2, 'a', 'b'}, Error::None, 5, 1, 4, "ab"},
        {scalar | (1u << 11), {5, 2, 'a', 'b'}, Error::None, 5, 0, 0, "ab"},           // constant
        {scalar | (1u << 9), {5, 2, 4, 2, 'a', 'b'}, Error::None, 5, 2, 4, "ab"},      // stated indexes
        {scalar, {0, 0}, Error::None, 0, 1, 4294967295u, ""},                          // no samples
        {scalar | (3u << 2), {}, Error::None, 0, 1, 4294967295u, ""},                  // hint 3: nothing stored
        {(scalar & ~0xF0u) | (15u << 4), {5, 2, 'a', 'b'}, Error::Corrupted_Data, 0, 0, 0, ""},
        {(15u << 4) | (0xFFu << 20), {2, 'a', 'b', 0}, Error::None, 0, 0, 0, "ab"},    // a compound ignores the pod
        {scalar, {5, 9, 'a', 'b'}, Error::Corrupted_Data, 0, 0, 0, ""},                // name past the block
        {scalar | (7u << 20), {5, 2, 'a', 'b'}, Error::Corrupted_Data, 0, 0, 0, ""},   // metadata index past the table
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::vector<uint8_t> b;
        u32(b, c.info);
        b.insert(b.end(), c.rest.begin(), c.rest.end());
        std::vector<alembic::Property> props;
        ASSERT_EQ(alembic::read_property_headers(a, b, props), c.error) << i;
        if (c.error != Error::None) continue;
        ASSERT_EQ(props.size(), 1u) << i;
        EXPECT_EQ(props[0].name, c.name) << i;
        if (props[0].type == alembic::Property_Type::Compound) continue;
        EXPECT_EQ(props[0].next_sample_index, c.count) << i;
        EXPECT_EQ(props[0].first_changed_index, c.first) << i;
        EXPECT_EQ(props[0].last_changed_index, c.last) << i;
    }
    // Stated indexes 2 and 4 of 5 samples: 0 and 1 read the first stored
    // block, 2 and 3 their own, 4 the last.
    alembic::Scalar_Property_Data d;
    d.first_changed = 2;
    d.last_changed = 4;
    const uint64_t expected[] = {0, 0, 1, 2, 3};
    for (uint64_t w = 0; w < 5; ++w) EXPECT_EQ(d.stored_index(w), expected[w]) << w;
}

// ---------------------------------------------------------------- transforms

const qam::Mat4 ID = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void expect_vector(const qam::FBX_Vector& v, float x, float y, float z, float w) {
    EXPECT_NEAR(v.x, x, 1e-5);
    EXPECT_NEAR(v.y, y, 1e-5);
    EXPECT_NEAR(v.z, z, 1e-5);
    EXPECT_NEAR(v.w, w, 1e-5);
}

TEST(AbcTransforms, MatricesBecomeSceneTransforms) {
    qam::FBX_Transform t;
    qam::matf64_to_xform(t, false, ID);
    expect_vector(t.translation, 0, 0, 0, 1);
    expect_vector(t.rotation, 0, 0, 0, 1);
    expect_vector(t.scale, 1, 1, 1, 0);
    qam::matf64_to_xform(t, true, ID);
    expect_vector(t.rotation, 0.5f, 0.5f, 0.5f, 0.5f);
    qam::Mat4 m = ID;
    m[12] = 1, m[13] = 2, m[14] = 3;
    qam::matf64_to_xform(t, false, m);
    expect_vector(t.translation, 1, -3, 2, 1);
    m = ID;
    m[0] = 2, m[5] = 3, m[10] = 4;
    qam::matf64_to_xform(t, false, m);
    expect_vector(t.scale, 2, 4, 3, 0);
    // A quarter turn about the archive's y is one about the scene's z.
    m = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    qam::matf64_to_xform(t, false, m);
    const float h = float(std::numbers::sqrt2 / 2);
    expect_vector(t.rotation, 0, 0, h, h);
    m = ID;
    m[0] = m[1] = m[2] = 0;  // a zero column: scale 0, no division
    qam::matf64_to_xform(t, false, m);
    EXPECT_EQ(t.scale.x, 0.0f);
}

// Where a scene transform puts point p: translation + rotate(rotation,
// scale * p), the order the renderer composes it in.
qam::FBX_Vector place(const qam::FBX_Transform& t, const qam::FBX_Vector& p) {
    const double x = p.x * t.scale.x, y = p.y * t.scale.y, z = p.z * t.scale.z;
    const double qx = t.rotation.x, qy = t.rotation.y, qz = t.rotation.z, qw = t.rotation.w;
    // v + 2w (q x v) + 2 q x (q x v)
    const double cx = qy * z - qz * y, cy = qz * x - qx * z, cz = qx * y - qy * x;
    const double dx = qy * cz - qz * cy, dy = qz * cx - qx * cz, dz = qx * cy - qy * cx;
    return {float(x + 2 * (qw * cx + dx) + t.translation.x), float(y + 2 * (qw * cy + dy) + t.translation.y),
            float(z + 2 * (qw * cz + dz) + t.translation.z), 1};
}

// Every matrix, mirrored or not, becomes a transform that places points as
// the matrix does (in the scene's axes: (x, y, z) -> (x, -z, y)): a mirror
// survives as a negative scale, never turned into a rotation; two mirrors
// are a half turn, with positive scales.
TEST(AbcTransforms, MirrorsSurviveAsNegativeScales) {
    const double c = std::cos(0.6), s = std::sin(0.6);
    struct Case {
        const char* what;
        qam::Mat4 m;  // column-major, column vectors, in the archive's axes
        bool mirrored;
    };
    const Case cases[] = {
        {"x mirrored", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, true},
        {"z mirrored, scaled and moved", {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, -4, 0, 1, 2, 3, 1}, true},
        {"every axis mirrored", {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}, true},
        {"turned about y, then y mirrored", {c, 0, s, 0, 0, -1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1}, true},
        {"x and y mirrored: a half turn", {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, false},
        {"turned about z", {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}, false},
    };
    const qam::FBX_Vector probes[] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {0.5f, -2, 3, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        qam::FBX_Transform t;
        qam::matf64_to_xform(t, false, k.m);
        EXPECT_EQ(t.scale.x * t.scale.y * t.scale.z < 0, k.mirrored);
        for (const qam::FBX_Vector& p : probes) {
            // The scene point p is the archive's (p.x, p.z, -p.y).
            const double a[3] = {p.x, p.z, -p.y};
            double w[3];
            for (int r = 0; r < 3; ++r) w[r] = k.m[r] * a[0] + k.m[4 + r] * a[1] + k.m[8 + r] * a[2] + k.m[12 + r];
            const qam::FBX_Vector got = place(t, p);
            EXPECT_NEAR(got.x, w[0], 1e-5);
            EXPECT_NEAR(got.y, -w[2], 1e-5);
            EXPECT_NEAR(got.z, w[1], 1e-5);
        }
    }
}

}  // namespace abc_test
}  // namespace

// ---------------------------------------------------------------- scene import

namespace {
namespace abc_test {

class AbcScene : public AbcFiles {
protected:
    std::vector<uint8_t> fixture() {
        const Command_Result r =
            run("python3 " + quoted(TOOLS + "/abc_fixtures.py") + " " + quoted(tmp.path().string()));
        EXPECT_EQ(r.status, 0) << r.out;
        return file_bytes(path("scene.abc"));
    }
};

qam::FBX_Vector cross(const qam::FBX_Vector& a, const qam::FBX_Vector& b, const qam::FBX_Vector& c) {
    const float ax = b.x - a.x, ay = b.y - a.y, az = b.z - a.z;
    const float bx = c.x - a.x, by = c.y - a.y, bz = c.z - a.z;
    return {ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx, 0};
}

// Every triangle of the list winds counter-clockwise seen from outside the
// cube around the origin, and carries that outward normal.
void expect_outward(const qam::FBX_Vertices& v) {
    ASSERT_EQ(v.positions.size() % 3, 0u);
    ASSERT_EQ(v.normals.size(), v.positions.size());
    for (size_t t = 0; t < v.positions.size(); t += 3) {
        const auto& p = v.positions;
        const qam::FBX_Vector n = cross(p[t], p[t + 1], p[t + 2]);
        const float cx = (p[t].x + p[t + 1].x + p[t + 2].x) / 3, cy = (p[t].y + p[t + 1].y + p[t + 2].y) / 3,
                    cz = (p[t].z + p[t + 1].z + p[t + 2].z) / 3;
        EXPECT_GT(n.x * cx + n.y * cy + n.z * cz, 0) << "triangle " << t / 3;
        const qam::FBX_Vector& stored = v.normals[t];
        EXPECT_GT(stored.x * cx + stored.y * cy + stored.z * cz, 0) << "normal " << t / 3;
    }
}

TEST_F(AbcScene, FixtureSceneImports) {
    const std::vector<uint8_t> bytes = fixture();
    ASSERT_EQ(run("python3 " + quoted(TOOLS + "/abc_check.py") + " " + quoted(path("scene.abc"))).status, 0);
    std::unique_ptr<qam::FBX_Scene> scene = qam::abc_read_scene(bytes);
    ASSERT_TRUE(scene);

    // Clip table: time sampling 1 at 24 fps for three samples.
    ASSERT_EQ(scene->animations.size(), 1u);
    EXPECT_EQ(scene->animations[0].name, "animation1");
    EXPECT_NEAR(scene->animations[0].frame_rate, 24, 1e-4);
    EXPECT_EQ(scene->animations[0].frame_count, 3);
    EXPECT_NEAR(scene->animations[0].time_range[1], 0.125, 1e-6);

    ASSERT_EQ(scene->models.size(), 1u);
    ASSERT_EQ(scene->models[0].meshes.size(), 1u);
    const qam::FBX_Mesh& cube = scene->models[0].meshes[0];
    EXPECT_EQ(cube.name, "cube");
    ASSERT_EQ(cube.vertex_animations.size(), 1u);
    const qam::FBX_Vertices& v = cube.vertex_animations[0].frames.at(0);
    EXPECT_EQ(v.positions.size(), 36u);
    EXPECT_EQ(v.colors, std::vector<qam::FBX_Vector>(36, {1, 1, 1, 1}));
    expect_outward(v);
    ASSERT_TRUE(cube.vertices);
    EXPECT_EQ(cube.vertices->positions, v.positions);

    // The same cube from an OBJ file winds the same way.
    std::string obj;
    const int pts[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                           {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (const auto& p : pts) obj += fmt::format("v {} {} {}\n", p[0], p[1], p[2]);
    obj += "f 5 6 7 8\nf 2 1 4 3\nf 6 2 3 7\nf 1 5 8 4\nf 8 7 3 4\nf 1 2 6 5\n";
    const qam::Obj_Read_Result o = qam::obj_parse(obj);
    ASSERT_TRUE(o.scene);
    const qam::FBX_Mesh& om = o.scene->models[0].meshes[0];
    qam::FBX_Vertices tri;
    for (uint32_t e : om.elements) tri.positions.push_back(om.vertices->positions[e]);
    for (size_t t = 0; t < tri.positions.size(); t += 3) {
        const auto n = cross(tri.positions[t], tri.positions[t + 1], tri.positions[t + 2]);
        for (int k = 0; k < 3; ++k) tri.normals.push_back(n);
    }
    expect_outward(tri);

    // The animated parent: one keyframe per sample, (x, y, z) -> (x, -z, y).
    // The mesh's own clip (its face counts' time sampling, the identity) holds them.
    ASSERT_EQ(cube.keyframe_animations.size(), 2u);
    const auto& frames = cube.keyframe_animations[0].frames;
    ASSERT_EQ(frames.size(), 3u);
    expect_vector(frames[0].translation, 0, 0, 0, 1);
    expect_vector(frames[1].translation, 1, -3, 2, 1);
    expect_vector(frames[2].translation, 2, -6, 4, 1);
    EXPECT_TRUE(cube.keyframe_animations[1].frames.empty());

    // The camera under the top object: identity transform, fov of 35 mm on 36 mm.
    ASSERT_EQ(scene->cameras.size(), 1u);
    const qam::FBX_Camera& cam = scene->cameras[0];
    EXPECT_EQ(cam.name, "cam");
    EXPECT_NEAR(cam.fov, 2 * std::atan2(36.0, 70.0) * 180 / std::numbers::pi, 1e-4);
    EXPECT_NEAR(cam.film_dimensions[0], 36, 1e-4);
    EXPECT_NEAR(cam.film_dimensions[1], 24, 1e-4);
    EXPECT_NEAR(cam.near_plane, 0.001f, 1e-7);
    EXPECT_EQ(cam.far_plane, 1000.0f);
    expect_vector(cam.global_transform.translation, 0, 0, 0, 1);
    ASSERT_EQ(cam.animations.size(), 2u);
    ASSERT_EQ(cam.animations[0].frames.size(), 2u);
    EXPECT_NEAR(cam.animations[0].frames[1].translation.x, cam.fov, 1e-5);
}

TEST_F(AbcScene, HugeSampleCountsOfSharedSamplesAreRefused) {
    // One stored block standing for 2^32 - 1 samples: every reader of it
    // works per sample, so the archive is refused rather than expanded.
    fixture();
    const std::vector<uint8_t> bytes = file_bytes(path("huge_count.abc"));
    alembic::Archive a;
    EXPECT_EQ(alembic::load_ogawa_archive_from_data(bytes, a), Error::Corrupted_Data);
    EXPECT_FALSE(qam::abc_read_scene(bytes));
}

TEST_F(AbcScene, ImportNodesReachTheReaderByProbeAndByName) {
    fixture();
    for (std::string_view format : {"", "ABC"}) {
        qam::Resource* r = qam::read_file(ctx, path("scene.abc"), format, 0);
        auto* scene = qam::read_as<qam::FBX_Scene>(r);
        ASSERT_TRUE(scene) << format;
        EXPECT_EQ(scene->models[0].meshes.size(), 1u);
        qam::dispose(r);
    }
    write_file(path("short.abc"), std::string("Ogawa\xff\x00\x01", 8) + std::string(8, '\0'));
    qam::Resource* bad = qam::read_file(ctx, path("short.abc"), "ABC", 0);
    qam::read(bad);
    EXPECT_EQ(qam::status(bad), qam::Status::MALFORMED);
    qam::dispose(bad);
}

// Every way a PolyMesh can be unreadable refuses the whole archive, naming
// the mesh by its object path and why, beside a sound cube that would have
// loaded: a model silently missing a part would be simulated wrongly. A
// type the import does not take is UNSUPPORTED (a sound file), the rest
// MALFORMED.
TEST_F(AbcScene, AnUnreadableMeshRefusesTheArchiveNamingItAndWhy) {
    fixture();
    using S = qam::Status;
    struct Case {
        std::string file;
        S status;
        std::string why;
    };
    const std::string bad = "PolyMesh \"/rig/bad\" cannot be read: ";
    const Case cases[] = {
        {"broken_mesh.abc", S::MALFORMED,
         "PolyMesh \"/broken\" cannot be read: its face counts (.faceCounts) have 2 values each, not 1"},
        {"meshes/index_past_positions.abc", S::MALFORMED, bad + "its face index 8 is past its 8 positions"},
        {"meshes/index_past_positions_in_the_second_sample.abc", S::MALFORMED,
         bad + "its face index 8 is past its 8 positions (in sample 2 of 2)"},
        {"meshes/fewer_indices_than_corners.abc", S::MALFORMED, bad + "its faces use 24 indices but 20 are stored"},
        {"meshes/int64_indices.abc", S::UNSUPPORTED,
         bad + "its face indices (.faceIndices) are int64 values, not 16- or 32-bit integers"},
        {"meshes/float16_positions.abc", S::UNSUPPORTED,
         bad + "its positions (P) are float16 values, not float32 or float64"},
        {"meshes/positions_of_two_values.abc", S::MALFORMED, bad + "its positions (P) have 2 values each, not 3"},
        {"meshes/more_position_samples.abc", S::MALFORMED, bad + "it has 1 face count samples but 2 position samples"},
        {"meshes/no_positions.abc", S::MALFORMED, bad + "it has no positions (P)"},
        {"meshes/no_geometry.abc", S::MALFORMED, bad + "it has no geometry (.geom)"},
        {"meshes/three_bad.abc", S::MALFORMED, bad + "it has no positions (P) (and 2 more meshes cannot be read)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (const bool scene_read : {false, true}) {
            qam::Resource* r = scene_read ? qam::read_scene_file(ctx, path(c.file), "ABC", 0)
                                          : qam::read_file(ctx, path(c.file), "ABC", 0);
            EXPECT_EQ(qam::read(r), nullptr);
            EXPECT_EQ(qam::status(r), c.status);
            EXPECT_EQ(qam::read_failure(r), c.why);
            qam::dispose(r);
        }
    }
}

// A subdivision surface is a polygon mesh to be smoothed: beside a polygon
// mesh, and alone, it is imported as its control mesh (said once), never
// dropped.
TEST_F(AbcScene, ASubdivisionSurfaceIsImportedAsItsControlMesh) {
    fixture();
    for (const char* file : {"subd_beside_mesh.abc", "subd_only.abc"}) {
        SCOPED_TRACE(file);
        qam::Resource* r = qam::read_scene_file(ctx, path(file), "ABC", 0);
        const auto* scene = qam::read_as<qam::FBX_Scene>(r);
        ASSERT_TRUE(scene) << qam::read_failure(r);
        const bool beside = std::string_view(file) == "subd_beside_mesh.abc";
        ASSERT_EQ(scene->models[0].meshes.size(), beside ? 2u : 1u);
        const qam::FBX_Mesh& body = scene->models[0].meshes.back();
        EXPECT_EQ(body.name, "body");
        ASSERT_TRUE(body.vertices);
        EXPECT_EQ(body.vertices->positions.size(), 36u);  // six quads as twelve triangles
        expect_outward(*body.vertices);
        EXPECT_EQ(scene->remarks,
                  std::vector<std::string>{"SubD \"/body\" is imported as its control mesh, not subdivided"});
        EXPECT_EQ(scene->left_out_count, 0u);
        qam::dispose(r);
    }
}

// Every object the import does not take is named with why, in the order
// the archive holds them, and counted; the mesh beside them loads.
TEST_F(AbcScene, ObjectsTheImportDoesNotTakeAreNamedWithWhy) {
    fixture();
    std::unique_ptr<qam::FBX_Scene> scene = qam::abc_read_scene(file_bytes(path("left_out.abc")));
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->models[0].meshes.size(), 1u);
    EXPECT_EQ(scene->models[0].meshes[0].vertices->positions.size(), 36u);
    const std::vector<std::string> said = {
        "FaceSet \"/cube/top\" is left out: face sets are not imported (their faces load with their mesh)",
        "Curve \"/hair\" is left out: curves are not imported",
        "NuPatch \"/patch\" is left out: NURBS patches are not imported",
        "Points \"/dust\" is left out: points are not imported",
        "Object \"/thing\" is left out: its schema \"AbcGeom_Mystery_v1\" is not one the import reads",
    };
    EXPECT_EQ(scene->left_out, said);
    EXPECT_EQ(scene->left_out_count, 5u);
    EXPECT_TRUE(scene->remarks.empty());
    // The scene of a camera, a cube and its transform leaves nothing out.
    EXPECT_EQ(qam::abc_read_scene(fixture())->left_out_count, 0u);
}

// A transform of any version of its schema places the meshes below it and
// is no content left out: its values as a scalar (one double per channel)
// or, as the format's library writes a transform of many channels, as an
// array; one that does not inherit stands in world space under its parent.
// Beside 20 transformed cubes, the one curve is what is named.
TEST_F(AbcScene, TransformsOfEverySchemaVersionPlaceTheirMeshes) {
    fixture();
    for (const int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        std::unique_ptr<qam::FBX_Scene> scene =
            qam::abc_read_scene(file_bytes(path(fmt::format("xform_v{}.abc", version))));
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->left_out, std::vector<std::string>{});
        EXPECT_EQ(scene->left_out_count, 0u);
        const auto& meshes = scene->models.at(0).meshes;
        ASSERT_EQ(meshes.size(), version == 3 ? 3u : 1u);
        // (x, y, z) -> (x, -z, y)
        expect_vector(meshes[0].global_transform.translation, 1, -3, 2, 1);
        if (version < 3) continue;
        EXPECT_EQ(meshes[1].name, "cube");
        expect_vector(meshes[1].global_transform.translation, 7, -9, 8, 1);  // not (8, -12, 10)
        expect_vector(meshes[2].global_transform.translation, 4, -6, 5, 1);
    }
    std::unique_ptr<qam::FBX_Scene> scene = qam::abc_read_scene(file_bytes(path("cubes_and_curve.abc")));
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->models.at(0).meshes.size(), 20u);
    for (size_t i = 0; i < 20; ++i)
        expect_vector(scene->models[0].meshes[i].global_transform.translation, float(i), 0, 0, 1);
    EXPECT_EQ(scene->left_out, std::vector<std::string>{"Curve \"/hair\" is left out: curves are not imported"});
    EXPECT_EQ(scene->left_out_count, 1u);
}

// An instance (an object standing for another, as the format's library
// writes `addChildInstance`) is its source's content placed where the
// instance stands: an instance of a mesh is a mesh named as the instance and
// placed by the instance's parents; an instance of a transform carries that
// transform and the meshes below it, named by the instance's path; a source
// path may pass through an instance. One that cannot be placed (a path that
// leads nowhere, a source that holds the instance) is named with why, and
// the rest loads. Instances of instances that double at every level stop at
// what the archive's instances may copy, each one left over named.
TEST_F(AbcScene, InstancesAreTheirSourcesPlacedWhereTheyStand) {
    fixture();
    std::unique_ptr<qam::FBX_Scene> scene = qam::abc_read_scene(file_bytes(path("instances.abc")));
    ASSERT_TRUE(scene);
    const auto& meshes = scene->models.at(0).meshes;
    struct Placed {
        std::string name;
        float x, y, z;  // its translation, in the scene's axes
    };
    const Placed expected[] = {
        {"src", 0, 0, 0}, {"srcCopy", 5, 0, 0}, {"cube", 0, 0, 5}, {"cube", 0, -7, 5}, {"viaInstance", 0, 0, 0}};
    ASSERT_EQ(meshes.size(), std::size(expected));
    for (size_t i = 0; i < meshes.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(meshes[i].name, expected[i].name);
        expect_vector(meshes[i].global_transform.translation, expected[i].x, expected[i].y, expected[i].z, 1);
        ASSERT_TRUE(meshes[i].vertices);
        EXPECT_EQ(meshes[i].vertices->positions, meshes[0].vertices->positions);  // the same cube
    }
    EXPECT_EQ(scene->left_out,
              (std::vector<std::string>{
                  "Instance \"/instHolder/lost\" is left out: its source \"/nothere\" leads to no object in the archive",
                  "Instance \"/loop/back\" is left out: its source \"/loop\" leads back to the instance itself"}));
    EXPECT_EQ(scene->left_out_count, 2u);

    const std::vector<uint8_t> doubling = file_bytes(path("instances_doubling.abc"));
    scene = qam::abc_read_scene(doubling);
    ASSERT_TRUE(scene);
    const size_t placed = scene->models.at(0).meshes.size();
    EXPECT_GT(placed, 64u);
    EXPECT_LT(placed, alembic::instance_budget(doubling.size()) / 4);
    ASSERT_FALSE(scene->left_out.empty());
    EXPECT_NE(scene->left_out[0].find("would pass the objects the archive's instances may place"),
              std::string::npos)
        << scene->left_out[0];
    EXPECT_GE(scene->left_out_count, scene->left_out.size());
}

// A matrix that mirrors its meshes places them mirrored: the wedge whose tip
// points +x in the archive points -x under a matrix of scale x -1, every
// corner the mirror image of the unmirrored one's, and its normals, carried
// to the scene as the renderer carries them (by the inverse transpose),
// still point out of the wedge.
TEST_F(AbcScene, AMirroringTransformPlacesItsMeshMirrored) {
    fixture();
    const auto world = [&](const std::string& file) {
        std::unique_ptr<qam::FBX_Scene> scene = qam::abc_read_scene(file_bytes(path(file)));
        EXPECT_TRUE(scene);
        qam::FBX_Vertices out;
        if (!scene || scene->models.at(0).meshes.size() != 1) return out;
        const qam::FBX_Mesh& m = scene->models[0].meshes[0];
        const qam::FBX_Transform& t = m.global_transform;
        for (size_t i = 0; i < m.vertices->positions.size(); ++i) {
            out.positions.push_back(place(t, m.vertices->positions[i]));
            // The inverse transpose of rotation and scale: the rotation of
            // the normal divided by the scale.
            const qam::FBX_Vector& n = m.vertices->normals[i];
            qam::FBX_Transform turn = t;
            turn.translation = {0, 0, 0, 1};
            turn.scale = {1, 1, 1, 0};
            out.normals.push_back(place(turn, {n.x / t.scale.x, n.y / t.scale.y, n.z / t.scale.z, 0}));
            out.normals.back().w = 0;
        }
        return out;
    };
    const qam::FBX_Vertices plain = world("wedge.abc"), mirrored = world("mirrored_wedge.abc");
    ASSERT_EQ(plain.positions.size(), 24u);  // two triangles and three quads
    ASSERT_EQ(mirrored.positions.size(), plain.positions.size());
    const auto tip = [](const qam::FBX_Vertices& v, bool most) {
        float x = v.positions[0].x;
        for (const auto& p : v.positions) x = most ? std::max(x, p.x) : std::min(x, p.x);
        return x;
    };
    EXPECT_NEAR(tip(plain, true), 1, 1e-6);
    EXPECT_NEAR(tip(plain, false), -1, 1e-6);
    EXPECT_NEAR(tip(mirrored, false), -1, 1e-6);  // the tip
    EXPECT_NEAR(tip(mirrored, true), 1, 1e-6);    // the base
    for (size_t i = 0; i < plain.positions.size(); ++i) {
        EXPECT_NEAR(mirrored.positions[i].x, -plain.positions[i].x, 1e-6) << i;
        EXPECT_NEAR(mirrored.positions[i].y, plain.positions[i].y, 1e-6) << i;
        EXPECT_NEAR(mirrored.positions[i].z, plain.positions[i].z, 1e-6) << i;
    }
    // Out of the wedge: away from its centroid, (-1/3, 0, 0) mirrored.
    for (const auto* v : {&plain, &mirrored}) {
        const float cx = v == &plain ? -1.0f / 3 : 1.0f / 3;
        for (size_t t = 0; t < v->positions.size(); t += 3) {
            const auto& p = v->positions;
            const float mx = (p[t].x + p[t + 1].x + p[t + 2].x) / 3 - cx, my = (p[t].y + p[t + 1].y + p[t + 2].y) / 3,
                        mz = (p[t].z + p[t + 1].z + p[t + 2].z) / 3;
            const qam::FBX_Vector& n = v->normals[t];
            EXPECT_GT(n.x * mx + n.y * my + n.z * mz, 0) << (v == &plain ? "plain " : "mirrored ") << t / 3;
        }
    }
}

// The reader recurses into the hierarchy and stops at a depth: a sound
// archive past it is refused as past that limit (sound, UNSUPPORTED) with
// how deep it is, never as damage; one level less loads. Compound
// properties nested past the limit are said likewise. A cycle of groups
// has no depth and stays damage.
TEST_F(AbcScene, AHierarchyDeeperThanTheReaderGoesIsSaidAsThatLimit) {
    fixture();
    // 255 transforms above the cube: the cube is the 256th level.
    std::unique_ptr<qam::FBX_Scene> loaded = qam::abc_read_scene(file_bytes(path("deep_255.abc")));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->models.at(0).meshes.size(), 1u);
    EXPECT_EQ(loaded->models[0].meshes[0].vertices->positions.size(), 36u);
    struct Case {
        const char* file;
        uint64_t levels;
        const char* words;
    };
    const Case cases[] = {
        {"deep_256.abc", 257, "its hierarchy is 257 levels deep, past the 256 the import reads"},
        {"deep_1000.abc", 1001, "its hierarchy is 1,001 levels deep, past the 256 the import reads"},
        // The objects within the limit, one mesh's compounds past theirs.
        {"deep_properties.abc", 0, "its properties nest more than 256 compounds deep, past the 256 the import reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> bytes = file_bytes(path(c.file));
        alembic::Archive a;
        EXPECT_EQ(alembic::load_ogawa_archive_from_data(bytes, a), Error::Too_Deep);
        EXPECT_EQ(a.levels, c.levels);
        qam::Abc_Refusal refusal;
        EXPECT_FALSE(qam::abc_read_scene(bytes, &refusal));
        EXPECT_EQ(refusal.status, qam::Status::UNSUPPORTED);
        EXPECT_EQ(refusal.why, c.words);
    }
    const std::vector<uint8_t> cycle = file_bytes(path("cycle.abc"));
    alembic::Archive a;
    EXPECT_EQ(alembic::load_ogawa_archive_from_data(cycle, a), Error::Corrupted_Data);
    qam::Abc_Refusal refusal;
    EXPECT_FALSE(qam::abc_read_scene(cycle, &refusal));
    EXPECT_EQ(refusal.why, "");
}

// A mesh whose faces change from sample to sample shows each sample with
// its own faces: every frame holds its own triangles, padded to the most
// any sample has with triangles collapsed onto one of its corners, and
// numbered by topology so that the animation does not blend unrelated
// corners. A mesh whose points move over faces stored once is a cache of
// one topology as before.
TEST_F(AbcScene, AMeshWhoseFacesChangeShowsEachSampleWithItsOwnFaces) {
    fixture();
    std::unique_ptr<qam::FBX_Scene> scene = qam::abc_read_scene(file_bytes(path("changing_topology.abc")));
    ASSERT_TRUE(scene);
    ASSERT_EQ(scene->models[0].meshes.size(), 2u);
    const qam::FBX_Mesh& liquid = scene->models[0].meshes[0];
    ASSERT_EQ(liquid.vertex_animations.size(), 1u);
    const qam::FBX_Vertex_Animation& va = liquid.vertex_animations[0];
    ASSERT_EQ(va.frames.size(), 3u);
    EXPECT_EQ(va.topology, (std::vector<uint32_t>{0, 1, 2}));
    for (size_t s = 0; s < 3; ++s) {
        SCOPED_TRACE(s);
        const qam::FBX_Vertices& f = va.frames[s];
        ASSERT_EQ(f.positions.size(), 9u);
        ASSERT_EQ(f.normals.size(), 9u);
        ASSERT_EQ(f.colors.size(), 9u);
        // Sample s holds s + 1 triangles of area, on the plane y = 0 (the
        // archive's z = 0), facing -y; the rest collapse onto a point.
        size_t real = 0;
        for (size_t t = 0; t < 9; t += 3) {
            const qam::FBX_Vector n = cross(f.positions[t], f.positions[t + 1], f.positions[t + 2]);
            const bool area = std::abs(n.y) > 1e-6f;
            real += area;
            if (area) {
                EXPECT_LT(n.y, 0);
                EXPECT_NEAR(f.normals[t].y, -1, 1e-6);
            } else {
                EXPECT_EQ(f.positions[t], f.positions[t + 1]);
                EXPECT_EQ(f.positions[t], f.positions[t + 2]);
            }
            for (size_t k = 0; k < 3; ++k) EXPECT_EQ(f.positions[t + k].y, 0);
        }
        EXPECT_EQ(real, s + 1);
    }
    ASSERT_TRUE(liquid.vertices);
    EXPECT_EQ(liquid.vertices->positions, va.frames[0].positions);
    EXPECT_EQ(scene->remarks,
              std::vector<std::string>{"PolyMesh \"/liquid\": its faces change over its 3 samples (1 to 3 triangles): "
                                       "each sample is shown with its own faces, held until the next"});

    const qam::FBX_Mesh& wave = scene->models[0].meshes[1];
    ASSERT_EQ(wave.vertex_animations.size(), 1u);
    EXPECT_TRUE(wave.vertex_animations[0].topology.empty());
    ASSERT_EQ(wave.vertex_animations[0].frames.size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        const auto& p = wave.vertex_animations[0].frames[s].positions;
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[0].y, -float(s));  // the archive's z rises: the scene's -y
    }
}

// An archive holding particles and no mesh (as the particle export writes
// it) is refused saying so, never loaded as an empty model; so is one
// holding nothing to import.
TEST_F(AbcScene, AParticleCacheIsSaidToHoldParticlesAndNoMesh) {
    const std::string particles = cache("particles.abc", 3, 3, 0, 6);
    qam::Resource* r = qam::read_scene_file(ctx, particles, "ABC", 0);
    EXPECT_EQ(qam::read(r), nullptr);
    EXPECT_EQ(qam::status(r), qam::Status::UNSUPPORTED);
    EXPECT_EQ(qam::read_failure(r),
              "it holds particles (1 points object \"/particles\", at most 6 points in a sample) and no mesh: there "
              "is no mesh to import");
    qam::dispose(r);
}

TEST(AbcLookups, TransformOperationsAndParents) {
    // Hand-built objects: a parent with five translations, a child with one.
    alembic::Archive a;
    auto scalar = [&](alembic::Compound_Property_Data& c, std::string_view name, alembic::Plain_Old_Data_Type pod,
                      uint8_t extent, std::vector<std::vector<uint8_t>>& store) {
        alembic::Property& p = c.properties.emplace_back();
        p.name = name;
        p.type = alembic::Property_Type::Scalar;
        p.data_type = {pod, extent};
        auto& d = p.data.emplace<alembic::Scalar_Property_Data>();
        d.num_samples = store.size();
        d.first_changed = 1;
        d.last_changed = uint32_t(store.size() - 1);
        for (auto& s : store) d.stored.push_back({{}, s});
        c.property_map[p.name] = c.properties.size() - 1;
    };
    auto f64s = [](std::vector<double> v) {
        std::vector<uint8_t> b(8 * v.size());
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    auto make = [&](alembic::Object& o, std::vector<std::vector<uint8_t>>& ops, std::vector<std::vector<uint8_t>>& vals,
                    uint8_t extent) {
        alembic::Property& x = o.properties.properties.emplace_back();
        x.name = ".xform";
        auto& c = x.data.emplace<alembic::Compound_Property_Data>();
        o.properties.property_map[".xform"] = 0;
        c.properties.reserve(2);
        scalar(c, ".ops", alembic::Plain_Old_Data_Type::Uint8, 1, ops);
        scalar(c, ".vals", alembic::Plain_Old_Data_Type::Float64, extent, vals);
        for (auto& p : c.properties) std::get<alembic::Scalar_Property_Data>(p.data).header = &p;
    };

    // Translate then rotate about X; a skipped code 0x7F takes no values.
    std::vector<std::vector<uint8_t>> ops1 = {{0x10, 0x7F, 0x40}};
    std::vector<std::vector<uint8_t>> vals1 = {f64s({1, 2, 3, 90}), f64s({0, 0, 0, 0}), f64s({5, 0, 0, 0})};
    alembic::Object o;
    make(o, ops1, vals1, 4);
    const std::vector<qam::Mat4> local = qam::read_local_xform(&o);
    ASSERT_EQ(local.size(), 3u);  // one set of codes for three value samples
    const qam::Mat4& m = local[0];
    EXPECT_NEAR(m[12], 1, 1e-12);
    EXPECT_NEAR(m[13], 2, 1e-12);
    EXPECT_NEAR(m[14], 3, 1e-12);
    EXPECT_NEAR(m[6], 1, 1e-12);   // y axis -> z
    EXPECT_NEAR(m[9], -1, 1e-12);  // z axis -> -y
    EXPECT_NEAR(local[2][12], 5, 1e-12);

    // An extent of 2: the translate's z reads 0.
    std::vector<std::vector<uint8_t>> ops2 = {{0x10}};
    std::vector<std::vector<uint8_t>> vals2 = {f64s({7, 8, 9})};
    alembic::Object child;
    make(child, ops2, vals2, 2);
    const std::vector<qam::Mat4> c2 = qam::read_local_xform(&child);
    ASSERT_EQ(c2.size(), 1u);
    EXPECT_EQ(c2[0][12], 7);
    EXPECT_EQ(c2[0][13], 8);
    EXPECT_EQ(c2[0][14], 0);

    // Codes past the extent read zeros: a scale then keeps only the
    // translation column, a matrix clears everything, the rest do nothing.
    struct Tail_Case {
        std::vector<uint8_t> codes;
        double m0, m12, m15;
    };
    const Tail_Case tails[] = {
        {{0x10, 0x00}, 0, 7, 1},
        {{0x10, 0x10, 0x40, 0x20}, 1, 7, 1},
        {{0x10, 0x00, 0x30, 0x10}, 0, 0, 0},
    };
    for (const Tail_Case& t : tails) {
        std::vector<std::vector<uint8_t>> ops_t = {t.codes};
        std::vector<std::vector<uint8_t>> vals_t = {f64s({7, 8, 9})};
        alembic::Object x;
        make(x, ops_t, vals_t, 3);
        const std::vector<qam::Mat4> r = qam::read_local_xform(&x);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0][0], t.m0);
        EXPECT_EQ(r[0][12], t.m12);
        EXPECT_EQ(r[0][15], t.m15);
    }

    // Parent of three samples, child of one: three products P[i] * L[0].
    child.parent = &o;
    const std::vector<qam::Mat4> g = qam::read_global_xform(&child);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_NEAR(g[2][12], 12, 1e-12);
    // Child of two under three: the child's own matrices.
    std::vector<std::vector<uint8_t>> vals3 = {f64s({1, 0}), f64s({2, 0})};
    alembic::Object two;
    make(two, ops2, vals3, 2);
    two.parent = &o;
    EXPECT_EQ(qam::read_global_xform(&two).size(), 2u);

    // Lookups by kind.
    EXPECT_FALSE(qam::find_scalar_property(&o.properties, ".xform"));
    EXPECT_TRUE(qam::find_compound_property(&o.properties, ".xform"));
    EXPECT_FALSE(qam::find_compound_property(nullptr, ".xform"));
}

}  // namespace abc_test
}  // namespace
