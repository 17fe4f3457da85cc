// The debug window's rows over the headless frame driver, and the 64-byte
// file that keeps which of its sections are expanded between runs.

#include "qio/mount.hpp"
#include "qui/debug_panel/debug_panel.hpp"
#include "support/temp_dir.hpp"
#include "widget_fixture.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {
namespace debug_panel_test {

namespace fs = std::filesystem;
using qui_debug_panel::Debug_Panel_State;

// Reads through the standard library instead of the qio mounts, so a test sees the bytes as they
// stand on disk. A file that cannot be opened gives an empty vector, just as an empty file does; a
// test that must tell the two apart asks fs::exists.
std::vector<uint8_t> read_native(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file, since opening an ofstream for output truncates it: three bytes written
// over 64 leave three. The directory must exist already, because an ofstream does not create one.
void write_native(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class Debug_Panel : public qui_test::Widget_Test {
protected:
    Debug_Panel() {
        // The directory has to be there before a test puts a file into it with write_native, which
        // happens before the first frame in several of them.
        fs::create_directories(tmp / "exe");
        files.sys_mount = qio::mount_unlocked(files, "sys", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE},
                                              qio::MOUNT_SYS, {});
        files.exe_mount =
            qio::mount(files, "exe", {qio::Mount_Flag::READ, qio::Mount_Flag::WRITE, qio::Mount_Flag::RECURSIVE},
                       qio::MOUNT_PATH, {{qio::File_Flag::READ, qio::File_Flag::WRITE}, tmp / "exe"});
        d.ui().qio_ctx = &files;
        log.lines.clear();  // the mounts announce themselves
        // Each icon its own atlas spot, so a frame's icon quads tell which was drawn.
        const char* names[] = {"expand_cell", "minimize_cell", "checkbox_true", "checkbox_false"};
        for (int i = 0; i < 4; ++i) {
            qui::Icon icon;
            icon.id = names[i];
            icon.size = {10, 10};
            // The left edge is 0.1 times the icon's place counted from one, so expand_cell starts
            // at 0.1 and checkbox_false at 0.4. icons_drawn() turns that edge back into a name, so
            // both name tables must keep the same order.
            icon.uv1 = {0.1 * (i + 1), 0.5};
            icon.uv2 = {0.1 * (i + 1) + 0.05, 0.55};
            d.ui().icons.texture_data[0][names[i]] = icon;
        }
    }
    // This body runs before the members are destroyed, while `d` belongs to the base class and
    // outlives them. Clearing the pointer keeps the ui from holding the address of a dead
    // qio::Context.
    ~Debug_Panel() override {
        qui::run_finalizers(d.ui());  // while the file system still exists
        d.ui().qio_ctx = nullptr;
        qio::fini(files);
    }

    std::string state_file() const { return tmp / "exe/.debug_ui"; }

    // One frame of a debug window with `n` headers and a row under each
    // expanded one; records each header's row and result.
    void panel_frame(int n) {
        frame([&](qui::Context& ctx) {
            Debug_Panel_State& s = qui_debug_panel::begin(ctx, "exe://.debug_ui");
            state = &s;
            // Both lists are rebuilt on each call, since an expanded section adds a row and moves
            // the headers after it down. A top is taken before its header is drawn, so it is that
            // header's own upper edge.
            tops.assign(size_t(n), 0);
            open.assign(size_t(n), false);
            for (int i = 0; i < n; ++i) {
                tops[size_t(i)] = qui_test::remaining_body(ctx).y;
                open[size_t(i)] = qui_debug_panel::header(ctx, s, fmt::format("Section {}", i));
                if (open[size_t(i)]) qui_debug_panel::label_text(ctx, "Value", "{}", i);
            }
        });
    }
    // Clicks header `i` as laid out by the last frame (which must have drawn it).
    void click_header(int i, int n) {
        // Fifteen pixels below the top edge lies inside the header row. Arrival, press and release
        // get a frame each, and after the third `open` holds the outcome of the click. An index
        // past the headers of the last frame makes at() throw.
        const int32_t y = tops.at(size_t(i)) + 15;
        d.move(200, y);
        panel_frame(n);
        d.press();
        panel_frame(n);
        d.release();
        panel_frame(n);
    }
    std::vector<std::string> icons_drawn() {
        std::vector<std::string> out;
        for (const auto& q : qui_test::icon_quads(prims())) {
            // Rounding undoes the inexact tenths: a left edge stored as 0.30000001 gives 3,
            // checkbox_true. Slot 0 is a filler, because the fixture's edges start at one tenth.
            const int k = int(std::lround(q.uv0.x * 10));
            const char* names[] = {"?", "expand_cell", "minimize_cell", "checkbox_true", "checkbox_false"};
            out.push_back(k >= 1 && k <= 4 ? names[k] : "?");
        }
        return out;
    }

    // Declared before `files`, so it is destroyed after it and the directory outlives the mounts.
    pyr_test::Temp_Dir tmp;
    qio::Context files;
    // The state that begin() returned in the last frame that stored it here; null until then.
    Debug_Panel_State* state = nullptr;
    std::vector<int32_t> tops;
    std::vector<bool> open;
};

TEST_F(Debug_Panel, FirstRunStartsCollapsedAndAClickIsSavedAsByteOne) {
    panel_frame(3);
    EXPECT_EQ(open, (std::vector<bool>{false, false, false}));
    EXPECT_EQ(icons_drawn(), (std::vector<std::string>{"expand_cell", "expand_cell", "expand_cell"}));

    // The header reports the new state in the frame of the click, and keeps it.
    const int32_t y = tops[0] + 15;
    d.move(200, y);
    panel_frame(3);
    d.press();
    panel_frame(3);
    d.release();
    bool in_click_frame = false;
    // Drawn by hand so that header 0's return value is caught in the very frame of the release;
    // the panel_frame after it then shows that the state stays.
    frame([&](qui::Context& ctx) {
        Debug_Panel_State& s = qui_debug_panel::begin(ctx, "exe://.debug_ui");
        in_click_frame = qui_debug_panel::header(ctx, s, "Section 0");
        qui_debug_panel::header(ctx, s, "Section 1");
        qui_debug_panel::header(ctx, s, "Section 2");
    });
    EXPECT_TRUE(in_click_frame);
    panel_frame(3);
    EXPECT_EQ(open, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(icons_drawn().front(), "minimize_cell");
    EXPECT_FALSE(fs::exists(state_file())) << "written only at shutdown";

    qui::run_finalizers(d.ui());
    // Header 0 owns byte 0. The file has its full 64 bytes although three headers were drawn, and
    // the rest are zero.
    std::vector<uint8_t> expected(64, 0);
    expected[0] = 1;
    EXPECT_EQ(read_native(state_file()), expected);
    // gtest evaluates the message only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_F(Debug_Panel, ClickingAgainCollapsesAndHeadersMapToPositionsNotNames) {
    panel_frame(3);
    click_header(1, 3);
    EXPECT_EQ(open, (std::vector<bool>{false, true, false}));
    // Drawn in another order, the second header drawn takes byte 1 whatever its name.
    frame([&](qui::Context& ctx) {
        Debug_Panel_State& s = qui_debug_panel::begin(ctx, "exe://.debug_ui");
        // Section 0 comes second here and finds the byte that Section 1 opened, while Section 2
        // gets byte 0, which is still closed.
        open = {qui_debug_panel::header(ctx, s, "Section 2"), qui_debug_panel::header(ctx, s, "Section 0")};
    });
    EXPECT_EQ(open, (std::vector<bool>{false, true}));
    // The reordered frame left `tops` alone, so the positions are measured again before the next
    // click.
    panel_frame(3);
    click_header(1, 3);
    EXPECT_EQ(open, (std::vector<bool>{false, false, false}));
}

TEST_F(Debug_Panel, WindowNeverShownLeavesTheFileAlone) {
    write_native(state_file(), {7, 7, 7});
    // begin() is not called in this frame, so there is no state to save. A save would have turned
    // the three sevens into 64 bytes of 0 and 1.
    frame([](qui::Context&) {});
    qui::run_finalizers(d.ui());
    EXPECT_EQ(read_native(state_file()), (std::vector<uint8_t>{7, 7, 7}));
}

TEST_F(Debug_Panel, StateFileIsReadOnceAndNormalisedToZeroOrOne) {
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> file;
        std::vector<uint8_t> first_bytes;  // expected section_open[0..n)
        int open_count;                    // non-zero bytes over all 64
    };
    // Byte 63 is the last one the table holds. The ones at 64 and 99 lie past it and must be
    // ignored, which makes the expected count 1 and not 3.
    std::vector<uint8_t> long_file(100, 0);
    long_file[63] = 1;
    long_file[64] = 1;
    long_file[99] = 1;
    std::vector<uint8_t> ten(10, 1);
    // A short file fills the front of the table and leaves the rest zero, and a value above 1
    // loads as 1: bytes 0 1 2 255 become 0 1 1 1, three open.
    const Case cases[] = {
        {"missing", std::nullopt, {0, 0, 0, 0}, 0},
        {"empty", std::vector<uint8_t>{}, {0, 0, 0, 0}, 0},
        {"bytes 0 1 2 255", std::vector<uint8_t>{0, 1, 2, 255}, {0, 1, 1, 1}, 3},
        {"ten bytes", ten, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}, 10},
        {"long", long_file, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a ui of its own, because a ui reads the file once and a shared one would
        // keep the first case's bytes.
        qui_test::Frame_Driver driver;
        driver.ui().qio_ctx = &files;
        // The previous case leaves its file on disk; without this the missing case would hold only
        // while it runs first.
        fs::remove(state_file());
        if (c.file) write_native(state_file(), *c.file);
        Debug_Panel_State* s = nullptr;
        driver.frame([&](qui::Context& ctx) { s = &qui_debug_panel::begin(ctx, "exe://.debug_ui"); });
        ASSERT_NE(s, nullptr);
        for (size_t i = 0; i < c.first_bytes.size(); ++i) EXPECT_EQ(s->section_open[i], c.first_bytes[i]) << i;
        int count = 0;
        for (uint8_t b : s->section_open) count += b != 0;
        EXPECT_EQ(count, c.open_count);
        if (std::string(c.name) == "long") {
            EXPECT_EQ(s->section_open[63], 1);
        }

        // Read once: a later change of the file is not picked up.
        write_native(state_file(), std::vector<uint8_t>(64, 1));
        // For the ten-byte case the count must stay 10; a second read would make it 64 from the
        // file just written.
        driver.frame([&](qui::Context& ctx) { s = &qui_debug_panel::begin(ctx, "exe://.debug_ui"); });
        count = 0;
        for (uint8_t b : s->section_open) count += b != 0;
        EXPECT_EQ(count, c.open_count);

        // Whatever was read, shutdown writes exactly 64 bytes of 0 and 1.
        qui::run_finalizers(driver.ui());
        const std::vector<uint8_t> written = read_native(state_file());
        ASSERT_EQ(written.size(), 64u);
        for (uint8_t b : written) EXPECT_LE(b, 1);
        driver.ui().qio_ctx = nullptr;
    }
}

TEST_F(Debug_Panel, AStoredTwoShowsExpandedAndOneClickCollapsesIt) {
    write_native(state_file(), {2});
    // The 2 loads as 1, so a single click takes it to 0. Header 1 has no byte in the one-byte file
    // and starts collapsed.
    panel_frame(2);
    EXPECT_EQ(open, (std::vector<bool>{true, false}));
    click_header(0, 2);
    EXPECT_EQ(open, (std::vector<bool>{false, false}));
    qui::run_finalizers(d.ui());
    EXPECT_EQ(read_native(state_file()), std::vector<uint8_t>(64, 0));
}

TEST_F(Debug_Panel, HeadersBeyondTheTableStayCollapsedAndTouchNothing) {
    write_native(state_file(), std::vector<uint8_t>(64, 1));
    std::vector<bool> results;
    const auto body = [&](qui::Context& ctx) {
        Debug_Panel_State& s = qui_debug_panel::begin(ctx, "exe://.debug_ui");
        state = &s;
        results.clear();
        results.push_back(qui_debug_panel::header(ctx, s, "Last in the table"));
        // As if 63 more headers had been drawn before these.
        s.section_index = 63;
        // Takes index 63, the last byte, and moves the index to 64. The two headers after it get
        // 64 and 65, past the table, so they report collapsed and leave the index at 66.
        results.push_back(qui_debug_panel::header(ctx, s, "Sixty-fourth"));
        tops.assign(1, qui_test::remaining_body(ctx).y);
        results.push_back(qui_debug_panel::header(ctx, s, "Beyond"));
        results.push_back(qui_debug_panel::header(ctx, s, "Beyond too"));
    };
    frame(body);
    EXPECT_EQ(results, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(state->section_index, 66);
    EXPECT_EQ(icons_drawn(),
              (std::vector<std::string>{"minimize_cell", "minimize_cell", "expand_cell", "expand_cell"}));

    // A click on a header past the table changes no byte of the state.
    std::array<unsigned char, sizeof(Debug_Panel_State)> before{};
    // The comparison covers section_index as well. That works because each frame of this body sets
    // it to 63 and then draws three headers, ending at 66 again.
    std::memcpy(before.data(), state, sizeof before);
    d.move(200, tops[0] + 15);
    frame(body);
    d.press();
    frame(body);
    d.release();
    frame(body);
    EXPECT_EQ(results, (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(std::memcmp(before.data(), state, sizeof before), 0);
    qui::run_finalizers(d.ui());
    EXPECT_EQ(read_native(state_file()), std::vector<uint8_t>(64, 1));
}

TEST_F(Debug_Panel, AFailedWriteAtShutdownIsSilentAndKeepsWhatWasThere) {
    fs::create_directories(state_file());  // a directory where the file should go
    panel_frame(1);
    click_header(0, 1);
    EXPECT_TRUE(open[0]);
    // Anything logged while the panel was loading is dropped, so the check at the end concerns
    // shutdown alone.
    log.lines.clear();
    qui::run_finalizers(d.ui());
    EXPECT_TRUE(fs::is_directory(state_file()));
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_F(Debug_Panel, CheckboxRowFlipsItsBoolAndDrawsTheNewState) {
    bool value = true;
    int32_t top = 0;
    qui::Rect box;
    const auto body = [&](qui::Context& ctx) {
        top = qui_test::remaining_body(ctx).y;
        qui_debug_panel::label_checkbox(ctx, "Pause", &value);
        box = ctx.last_rect;
    };
    frame(body);
    EXPECT_EQ(icons_drawn(), std::vector<std::string>{"checkbox_true"});
    // The box takes the second column, past the 120-pixel label.
    EXPECT_EQ(box.y, top);
    EXPECT_GT(box.x, 120);
    d.move(box.x + 5, box.y + box.h / 2);
    frame(body);
    d.press();
    frame(body);
    d.release();
    frame(body);
    // The frame of the release has already flipped the bool and drawn the new icon; no further
    // frame is needed.
    EXPECT_FALSE(value);
    EXPECT_EQ(icons_drawn(), std::vector<std::string>{"checkbox_false"});
    // A click on the label column does nothing.
    d.move(box.x - 40, box.y + box.h / 2);
    frame(body);
    d.press();
    frame(body);
    d.release();
    frame(body);
    EXPECT_FALSE(value);
}

// Cut, not rounded: 1048575 bytes are 1023.999 KiB and read 1023.99, where rounding would give
// 1024.00. TiB is the last unit, so 2^50 bytes read 1024.00 TiB. The largest value reads
// 16777216.00, which fits arithmetic in double, where UINT64_MAX becomes 2^64.
TEST(Debug_Panel_Sizes, BytesAreCutToTwoDecimalsInBinaryUnits) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0.00 B"},
        {1023, "1023.00 B"},
        {1024, "1.00 KiB"},
        {1536, "1.50 KiB"},
        {1048575, "1023.99 KiB"},
        {1048576, "1.00 MiB"},
        {5ull << 30, "5.00 GiB"},
        {(1ull << 40) - 1, "1023.99 GiB"},
        {1ull << 50, "1024.00 TiB"},
        {UINT64_MAX, "16777216.00 TiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(qui_debug_panel::human_size_bytes(bytes), text) << bytes;
}

}  // namespace debug_panel_test
}  // namespace
