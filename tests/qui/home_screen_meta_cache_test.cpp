// The home screen's tag index over real project files on disk: files written
// by the project writer, damaged and foreign files, queueing one path per
// frame, and the tag comparison.

#include "qui/home_screen/meta_cache.hpp"

#include "graph/node.hpp"
#include "graph/registry.hpp"
#include "qio/qio.hpp"
#include "serialize/format.hpp"
#include "serialize/writer.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {
namespace home_screen_meta_cache_test {

namespace mc = qui_home_screen_meta_cache;
using Tags = std::vector<std::string>;

// A project file as the application writes it: an empty graph with the tag
// text in the header's tag reference (none when `tags` is empty).
std::string project_bytes(std::string_view tags) {
    graph::Registry registry;
    graph::Graph_Context graph{&registry};
    serialize::Project_Writer w = serialize::writer_prepare(false);
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) serialize::writer_start_writing(w);
        serialize::write_graph_context(w, graph);
        if (!tags.empty())
            serialize::write_header_reference(w, serialize::header_field::tags, serialize::write_string(w, tags));
    }
    EXPECT_TRUE(serialize::write_end_writing(w));
    return std::string(w.image.begin(), w.image.end());
}

void put_u32(std::string& bytes, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>(v >> (8 * k));
}

// A bare header with the given tag reference and `tail` after it.
std::string header_with(uint32_t offset, uint32_t length, std::string_view tail) {
    std::string b(mc::header_size, '\0');
    std::memcpy(b.data(), "Pyrelith", 8);
    put_u32(b, 112, offset);
    put_u32(b, 116, length);
    return b + std::string(tail);
}

class Meta_Cache_Test : public ::testing::Test {
protected:
    pyr_test::Temp_Dir tmp;
    qio::Context io;
    mc::Meta_Cache cache;

    void SetUp() override {
        io.sys_mount = qio::mount_unlocked(io, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE}, qio::MOUNT_SYS, {});
        ASSERT_NE(io.sys_mount, nullptr);
        cache.io = &io;
    }
    void TearDown() override {
        mc::delete_cache(cache);
        qio::fini(io);
    }

    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = tmp / name;
        pyr_test::write_file(path, bytes);
        return path;
    }
    // Asks, runs one frame's update, asks again.
    const Tags* load(const std::string& path) {
        EXPECT_EQ(mc::get_item(cache, path), nullptr);
        mc::update(cache);
        return mc::get_item(cache, path);
    }
};

TEST_F(Meta_Cache_Test, TagsOfAWrittenProjectArriveAfterOneUpdate) {
    const std::string path = file("a.pyr", project_bytes("smoke Fire explosion"));
    const Tags* tags = load(path);
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(*tags, (Tags{"smoke", "Fire", "explosion"}));
    EXPECT_TRUE(cache.pending.empty());
    EXPECT_TRUE(mc::item_contains_tag(tags, "fire"));
    EXPECT_TRUE(mc::item_contains_tag(tags, "SMOKE"));
    EXPECT_FALSE(mc::item_contains_tag(tags, "smok"));

    // The same path through a directory mount reads the same file.
    ASSERT_NE(qio::mount(io, "home", {qio::Mount_Flag::READ, qio::Mount_Flag::RECURSIVE}, qio::MOUNT_PATH,
                         {{qio::File_Flag::READ}, tmp.str()}),
              nullptr);
    const Tags* through_mount = load("home://a.pyr");
    ASSERT_NE(through_mount, nullptr);
    EXPECT_EQ(*through_mount, *tags);
}

// Every file ends up in `items` after one update, with the tags it really
// has or with none; nothing is left pending, and nothing is retried.
TEST_F(Meta_Cache_Test, DamagedForeignAndMissingFilesGetAnEmptyList) {
    const std::string real = project_bytes("a");
    std::string wrong_magic = project_bytes("fire smoke");
    wrong_magic[0] = 'p';
    std::string huge_length = project_bytes("fire smoke");
    put_u32(huge_length, 116, 0xFFFFFFFFu);
    std::string offset_past_end = project_bytes("fire smoke");
    put_u32(offset_past_end, 112, static_cast<uint32_t>(offset_past_end.size()) + 10);
    std::string wrapping = project_bytes("fire smoke");
    put_u32(wrapping, 112, 0xFFFFFFF0u);
    put_u32(wrapping, 116, 0x20u);

    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
        Tags expected;
    } cases[] = {
        {"missing", "", {}},
        {"text with the project extension", "just some notes, not a project\n", {}},
        {"shorter than a header", std::string("Pyrelith") + std::string(60, '\0'), {}},
        {"wrong magic", wrong_magic, {}},
        {"no tags", project_bytes(""), {}},
        {"tag length zero", header_with(128, 0, "fire"), {}},
        {"adjacent spaces", header_with(128, 11, "fire  smoke"), {"fire", "", "smoke"}},
        {"trailing space", header_with(128, 5, "fire "), {"fire", ""}},
        {"a lone space", header_with(128, 1, " "), {"", ""}},
        {"tag text past the end", header_with(128, 40, "fire smoke"), {}},
        {"tag length 0xFFFFFFFF", huge_length, {}},
        {"tag offset past the end", offset_past_end, {}},
        {"offset plus length wraps", wrapping, {}},
        {"tag text over 64 KiB", header_with(128, 64 * 1024 + 1, std::string(64 * 1024 + 1, 'x')), {}},
        {"tag text of 64 KiB", header_with(128, 64 * 1024, std::string(64 * 1024, 'x')), {std::string(64 * 1024, 'x')}},
        {"one real tag", real, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.bytes.empty() ? tmp / "missing.pyr" : file(std::string(c.name) + ".pyr", c.bytes);
        const Tags* tags = load(path);
        ASSERT_NE(tags, nullptr);
        EXPECT_EQ(*tags, c.expected);
        EXPECT_TRUE(cache.pending.empty());
        if (c.expected.empty()) {
            EXPECT_FALSE(mc::item_contains_tag(tags, "fire"));
        }
    }
    EXPECT_EQ(cache.items.size(), std::size(cases));
}

// A path that names no file (a pipe, a device, a directory) gets an empty
// list and is never opened: a pipe's read would wait for a writer.
TEST_F(Meta_Cache_Test, APathThatIsNoFileGetsAnEmptyListUnopened) {
    const std::string fifo = tmp / "pipe.pyr";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const uint64_t opened = io.sys_mount->statistics.total_files.load();
    for (const std::string& path : {fifo, std::string("/dev/zero"), tmp.str()}) {
        const Tags* tags = load(path);
        ASSERT_NE(tags, nullptr) << path;
        EXPECT_TRUE(tags->empty()) << path;
    }
    EXPECT_EQ(io.sys_mount->statistics.total_files.load(), opened);
}

TEST_F(Meta_Cache_Test, TagTextIsReadAtItsOffset) {
    // The tag text sits after unrelated bytes, as the writer's blob does.
    std::string bytes = header_with(200, 9, std::string(72, 'z') + "fire heat" + "trailing");
    const Tags* tags = load(file("offset.pyr", bytes));
    ASSERT_NE(tags, nullptr);
    EXPECT_EQ(*tags, (Tags{"fire", "heat"}));
}

TEST_F(Meta_Cache_Test, APathAskedForManyTimesIsQueuedOnceAndLoadedOnce) {
    const std::string path = file("p.pyr", project_bytes("fire"));
    for (int frame = 0; frame < 5; ++frame) EXPECT_EQ(mc::get_item(cache, path), nullptr);
    EXPECT_EQ(cache.pending.size(), 1u);
    mc::update(cache);
    ASSERT_NE(mc::get_item(cache, path), nullptr);

    // Once loaded, the tags are kept: a changed file is not seen ...
    file("p.pyr", project_bytes("smoke"));
    mc::update(cache);
    EXPECT_EQ(*mc::get_item(cache, path), Tags{"fire"});
    EXPECT_TRUE(cache.pending.empty());

    // ... until the cache is cleared: then the path is absent, queued anew
    // and read afresh.
    mc::clear_cache(cache);
    EXPECT_TRUE(cache.items.empty());
    EXPECT_EQ(mc::get_item(cache, path), nullptr);
    EXPECT_EQ(cache.pending.size(), 1u);
    mc::update(cache);
    EXPECT_EQ(*mc::get_item(cache, path), Tags{"smoke"});

    // A failed file is not retried either, even once it becomes readable.
    const std::string late = tmp / "late.pyr";
    EXPECT_EQ(*load(late), Tags{});
    file("late.pyr", project_bytes("fire"));
    mc::update(cache);
    EXPECT_EQ(*mc::get_item(cache, late), Tags{});
}

TEST_F(Meta_Cache_Test, OnePathIsLoadedPerUpdate) {
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(file("f" + std::to_string(i) + ".pyr", project_bytes("t" + std::to_string(i))));
        mc::get_item(cache, paths.back());
    }
    mc::update(cache);  // an empty queue later must change nothing
    for (size_t frame = 1; frame <= paths.size(); ++frame) {
        EXPECT_EQ(cache.items.size(), frame);
        EXPECT_EQ(cache.pending.size(), paths.size() - frame);
        for (const auto& [path, tags] : cache.items) EXPECT_EQ(cache.pending.count(path), 0u);
        mc::update(cache);
    }
    EXPECT_EQ(cache.items.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        EXPECT_EQ(*mc::get_item(cache, paths[i]), Tags{"t" + std::to_string(i)});

    // Deleting leaves an empty cache that still works.
    mc::delete_cache(cache);
    EXPECT_TRUE(cache.items.empty() && cache.pending.empty());
    EXPECT_EQ(mc::get_item(cache, paths[0]), nullptr);
    mc::update(cache);
    EXPECT_EQ(*mc::get_item(cache, paths[0]), Tags{"t0"});
}

TEST(MetaCacheTags, ComparisonFoldsOnlyAsciiLetters) {
    const Tags stored = {"Fire", "", "Élan", "[x]", "\xff", "héat"};
    struct Case {
        const char* asked;
        bool found;
    } cases[] = {
        {"fire", true},
        {"FIRE", true},
        {"Fire", true},
        {"fir", false},
        {"fires", false},
        {"", true},                  // the empty tag between two spaces
        {"Élan", true},
        {"élan", false},             // non-ASCII letters compare exactly
        {"ÉLAN", true},
        {"{X}", false},              // '[' and '{' differ by the case bit but are no letters
        {"\xef\xbf\xbd", true},      // a malformed byte reads as U+FFFD
        {"\xfe", true},              // ... as does any other malformed byte
        {"HÉAT", false},
        {"hÉat", false},
        {"HéAT", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(mc::item_contains_tag(&stored, c.asked), c.found);
    }
    const Tags none;
    EXPECT_FALSE(mc::item_contains_tag(&none, ""));
    EXPECT_FALSE(mc::item_contains_tag(nullptr, "fire"));
}

}  // namespace home_screen_meta_cache_test
}  // namespace
