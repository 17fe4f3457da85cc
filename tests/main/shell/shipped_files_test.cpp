// The project files the build writes (the bundled example) read by the
// reader the editor's open and the command-line export share: whole, and
// with any single bit of their header flipped either refused as damaged or
// read as the same project. The templates and presets are read whole by
// the home screen's tests.

#include "shell_fixture.hpp"

#include "main/shell/project_ops.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace {
namespace shipped_files_test {

using Shipped_Files_Test = main_test::Shell_Test;

#ifdef PYR_BINARY_DIR
const std::string example_path = PYR_BINARY_DIR "/examples/example.pyrel";

// The file's hash covers its body, not its 128-byte header: every single
// bit of the example project's header flipped in turn is refused by the
// reader the editor's open and the command-line export share, or loads the
// same project (the reserved word and fields nothing depends on), whole and
// unedited. The editor's open says a refused one is damaged.
TEST_F(Shipped_Files_Test, EveryHeaderBitFlipOfTheExampleIsRefusedAsDamagedOrLoadsTheSameProject) {
    const std::string example = pyr_test::read_file(example_path);
    ASSERT_GT(example.size(), 128u);
    const auto bytes_of = [](const std::string& s) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    };
    const pyrelith::Project_Context ctx = pyrelith::project_context(*app);
    std::string base_issues;
    pyrelith::Load_Result base = pyrelith::load_project_from_bytes(ctx, bytes_of(example), &base_issues);
    ASSERT_TRUE(base.project);
    // The example itself loads whole.
    EXPECT_EQ(base.dropped, 0u);
    EXPECT_EQ(base_issues, "");
    EXPECT_FALSE(pyrelith::has_unsaved_changes(*base.project));
    const std::optional<std::vector<uint8_t>> written = pyrelith::serialize_project_to_bytes(ctx, *base.project);
    ASSERT_TRUE(written);
    size_t refused = 0;
    for (size_t bit = 0; bit < 128 * 8; ++bit) {
        std::string b = example;
        b[bit / 8] = char(uint8_t(b[bit / 8]) ^ uint8_t(1u << (bit % 8)));
        std::string issues;
        pyrelith::Load_Result r = pyrelith::load_project_from_bytes(ctx, bytes_of(b), &issues);
        if (!r.project) {
            EXPECT_NE(r.error, serialize::Reader_Error::None) << bit;
            ++refused;
            continue;
        }
        SCOPED_TRACE(testing::Message() << "bit " << bit % 8 << " of byte " << bit / 8);
        EXPECT_EQ(pyrelith::serialize_project_to_bytes(ctx, *r.project), written);
        EXPECT_EQ(issues, "");
        EXPECT_FALSE(pyrelith::has_unsaved_changes(*r.project));
    }
    EXPECT_GE(refused, 1024u - 64u);

    // The offset of the parameter records (byte 53) and of the node records
    // (byte 29): refused in words, the current project kept.
    const pyrelith::Project* before = app->session.project.get();
    for (const size_t at : {size_t{53}, size_t{29}}) {
        std::string b = example;
        b[at] = char(uint8_t(b[at]) ^ 0x04);
        const std::string path = tmp / "damaged.pyrel";
        pyr_test::write_file(path, b);
        EXPECT_FALSE(pyrelith::open_project_internal(*app, path)) << at;
        EXPECT_EQ(app->session.project.get(), before);
        EXPECT_EQ(app->editor.dialog_box.detail,
                  "The project \"" + path + "\" was unable to load.\n\n"
                  "The file is damaged: its header does not agree with its contents.")
            << at;
    }
}

#endif

}  // namespace shipped_files_test
}  // namespace
