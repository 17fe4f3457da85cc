// Backplate sequences: the file name of each frame and how many frames exist.
#include "pyrelith_simulator/render/backplate.hpp"

#include "qio/qio.hpp"
#include "qts/qts.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace pyrelith_simulator {
namespace {
namespace backplate_test {

TEST(Backplate, SequenceFileNames) {
    struct Case {
        const char* name;
        int64_t index;
        const char* path;
    };
    const Case cases[] = {
        {"plate_0010.png", 3, "plate_0013.png"},
        {"shot99.exr", 1, "shot100.exr"},
        {"0001.png", 1, "0002.png"},
        {"plate.png", 5, "plate.png"},
        {"a.b.png", 2, "a.b.png"},
        {"dir.v2/plate_7.png", 0, "dir.v2/plate_7.png"},
        {"frame_9.png", 1, "frame_10.png"},
        {"noextension", 0, "noextension"},  // a single picture
        {"plate_0001", 1, "plate_0001"},
        {"take2.d/plate", 1, "take2.d/plate"},  // a dot in a directory's name is no extension
        {"take2.d/plate_1.png", 1, "take2.d/plate_2.png"},
        {".png", 4, ".png"},
        {"99999999999999999999.png", 1, "99999999999999999999.png"},  // too long for a number: kept as text
    };
    for (const Case& c : cases) EXPECT_EQ(backplate_filepath(c.name, c.index), c.path) << c.name << " " << c.index;
}

class BackplateFiles : public ::testing::Test {
protected:
    pyr_test::Temp_Dir tmp;
    qts::Context tasks;
    qio::Context files;
    void SetUp() override {
        qts::init(tasks, {});
        files.qts_ctx = &tasks;
        files.sys_mount = qio::mount_unlocked(files, "sys", {qio::Mount_Flag::READ}, qio::MOUNT_SYS, {});
        ASSERT_TRUE(files.sys_mount);
    }
    void TearDown() override {
        qio::fini(files);
        qts::fini(tasks);
    }
    void touch(const std::string& name) { pyr_test::write_file(tmp / name, "x"); }
};

TEST_F(BackplateFiles, CountsTheFramesOnDisk) {
    for (const char* f : {"frame_9.png", "frame_10.png", "frame_12.png", "still.png", "s_01.png", "s_02.png",
                          "s_03.png", "still"})
        touch(f);
    struct Case {
        std::string name;
        int64_t count;
    };
    const Case cases[] = {
        {tmp / "frame_9.png", 2},  // frame_11 is missing: the sequence ends before it
        {tmp / "s_01.png", 3},
        {tmp / "s_02.png", 2},
        {tmp / "still.png", 1},  // no digits: one image
        {tmp / "missing_1.png", 0},
        {tmp / "noextension", 0},
        {tmp / "still", 1},  // a picture without an extension
        {"app://plates/anything.png", 1},  // a mounted source is not probed
    };
    for (const Case& c : cases) EXPECT_EQ(backplate_file_count(&files, c.name), c.count) << c.name;
}

}  // namespace backplate_test
}  // namespace
}  // namespace pyrelith_simulator
